// The automatic match levels: runs of failed identifications raise the match and update levels,
// successes bring them back, and the run counters move as the template update expects.
#include <string>
#include <vector>

#include "state/vx_alg_infor.h"
#include "front/vx_auto_level.h"
#include "state/vx_front_state.h"
#include "test_support/vx_front_fixture.h"

namespace auto_level_test {

namespace {

// Base and upper levels are distinct for match (10, 13) and update (16, 21), so each expected
// level shows which of the two was installed.
constexpr uint8_t kBase = 10, kUpper = 13, kBaseUpd = 16, kUpperUpd = 21;

// One table row: the library settings for the run, the step string, and the state the run must end
// in.
struct LevelCase {
  const char* name;
  // Copied into gAlgInfor.adjustMatch, algoMode and icInfo before any step runs.
  uint8_t adjust, mode, chip;
  // w weak failure (value 3), x failure of value 7, s strong failure (value 11), S success,
  // H the forced upper match level; a digit repeats the following step.
  std::string steps;
  // The expected farLevel, updateFarLevel, recallEn, failure run count and success run count after
  // the last step.
  uint8_t far, upd, recall, fails, successes;
  size_t lastStepLines;  // log lines of the last step
};

// Expands run-length counts. "7wS" becomes seven 'w' then 'S', and "10x" becomes ten 'x', because
// digits accumulate as a decimal number. A digit must be followed by a step letter, and a count of
// 0 drops the letter.
std::string Expand(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] >= '0' && s[i] <= '9') {
      size_t j = i;
      int n = 0;
      while (s[j] >= '0' && s[j] <= '9') n = n * 10 + (s[j++] - '0');
      out.append(static_cast<size_t>(n), s[j]);
      // Moves to the repeated letter, so the loop's increment steps past it.
      i = j;
    } else {
      out.push_back(s[i]);
    }
  }
  // The expanded string has one character per update call.
  return out;
}

class AutoLevelTest : public vxtest::FrontTest, public ::testing::WithParamInterface<LevelCase> {
 protected:
  // Every case starts from the same level record and the same base FAR levels, so no case depends
  // on one run before.
  void SetUp() override {
    FrontTest::SetUp();
    gAutoMatchLevel = ST_AutoMatchLevel{6, 6, 0, 0, 0, kBase, kUpper, kBase, kBaseUpd, kUpperUpd, 1};
    gAlgInfor.farLevel = kBase;
    gAlgInfor.updateFarLevel = kBaseUpd;
  }
};

TEST_P(AutoLevelTest, RunsMoveTheLevels) {
  const LevelCase& c = GetParam();
  gAlgInfor.adjustMatch = c.adjust;
  gAlgInfor.algoMode = c.mode;
  gAlgInfor.icInfo = c.chip;
  // A non-zero update run count lets the final check see a failure reset it to 0.
  gAutoMatchLevel.continueSucessUpdateNum = 4;
  const std::string steps = Expand(c.steps);
  size_t before = 0;
  for (size_t i = 0; i < steps.size(); ++i) {
    // Taken at every step, so after the loop it holds the log size just before the last step.
    before = LogTexts().size();
    switch (steps[i]) {
      // A failure passes -2 with its value (3, 7 or 11). A success passes 0 and 0.
      case 'w': VxUpdateAutoMatchLevel(-2, 3); break;
      case 'x': VxUpdateAutoMatchLevel(-2, 7); break;
      case 's': VxUpdateAutoMatchLevel(-2, 11); break;
      case 'S': VxUpdateAutoMatchLevel(0, 0); break;
      case 'H': VxSetHighMatchLevel(); break;
      // An unknown letter in a table row fails the case instead of being skipped.
      default: FAIL() << "step " << steps[i];
    }
  }
  EXPECT_EQ(gAlgInfor.farLevel, c.far);
  EXPECT_EQ(gAlgInfor.updateFarLevel, c.upd);
  EXPECT_EQ(gAutoMatchLevel.recallEn, c.recall);
  EXPECT_EQ(gAutoMatchLevel.continueFailMatchNum, c.fails);
  EXPECT_EQ(gAutoMatchLevel.continueSucessMatchNum, c.successes);
  // Only the last step's lines are counted. For example, the sixth weak failure logs 2 lines
  // although the levels stay at base, and the first logs none.
  EXPECT_EQ(LogTexts().size() - before, c.lastStepLines);
  // Checked only with adjustment on and at least one failure step in the run.
  if (c.adjust == 1 && steps.find_first_of("wxs") != std::string::npos) {
    EXPECT_EQ(gAutoMatchLevel.continueSucessUpdateNum, 0) << "a failure ends the update run";
  }
}

// Read across the rows: mode 0 raises both levels and clears recall at the seventh weak failure.
// Mode 4 on chip 10 raises the update level at 5 failures, clears recall at 10, raises the match
// level at 20, and stops counting at 20.
const LevelCase kLevelCases[] = {
    {"Off", 0, 0, 8, "9w", kBase, kBaseUpd, 1, 0, 0, 0},
    {"OffForcedHigh", 0, 0, 8, "H", kBase, kBaseUpd, 1, 0, 0, 0},
    {"FirstWeakFailureSilent", 1, 0, 8, "w", kBase, kBaseUpd, 1, 1, 0, 0},
    {"SixWeakKeepBase", 1, 0, 8, "6w", kBase, kBaseUpd, 1, 6, 0, 2},
    {"SeventhRaisesBoth", 1, 0, 8, "7w", kUpper, kUpperUpd, 0, 7, 0, 2},
    {"BeyondTheLimitNothing", 1, 0, 8, "8w", kUpper, kUpperUpd, 0, 7, 0, 0},
    {"StrongFailureReturnsBase", 1, 0, 8, "7ws", kBase, kBaseUpd, 1, 0, 0, 0},
    {"SevenIsStrongOffChip10", 1, 4, 8, "7wx", kBase, kBaseUpd, 1, 0, 0, 0},
    {"Mode4FourKeepUpdate", 1, 4, 10, "4x", kBase, kBaseUpd, 1, 4, 0, 2},
    {"Mode4FiveRaiseUpdate", 1, 4, 10, "5x", kBase, kUpperUpd, 1, 5, 0, 2},
    {"Mode4NineKeepRecall", 1, 4, 10, "9x", kBase, kUpperUpd, 1, 9, 0, 2},
    {"Mode4TenRecallOff", 1, 4, 10, "10x", kBase, kUpperUpd, 0, 10, 0, 2},
    {"Mode4NineteenKeepMatch", 1, 4, 10, "19w", kBase, kUpperUpd, 0, 19, 0, 2},
    {"Mode4TwentyRaiseMatch", 1, 4, 10, "20w", kUpper, kUpperUpd, 0, 20, 0, 2},
    {"Mode4CapsAtTwenty", 1, 4, 10, "25w", kUpper, kUpperUpd, 0, 20, 0, 2},
    {"SuccessAfterFailuresRestores", 1, 0, 8, "7wS", kBase, kBaseUpd, 1, 0, 1, 0},
    {"WeakAfterSuccessRestartsCount", 1, 0, 8, "7wSw", kBase, kBaseUpd, 1, 1, 0, 0},
    {"ForcedHigh", 1, 0, 8, "SH", kUpper, kBaseUpd, 0, 0, 1, 0},
    {"SuccessBelowLimitKeepsHigh", 1, 0, 8, "SH5S", kUpper, kBaseUpd, 0, 0, 6, 2},
    {"SuccessLimitLowers", 1, 0, 8, "SH6S", kBase, kBaseUpd, 0, 0, 7, 2},
    {"BeyondSuccessLimitNothing", 1, 0, 8, "SH6SHS", kUpper, kBaseUpd, 0, 0, 7, 0},
};

// Each case's name becomes the test's suffix, so names must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, AutoLevelTest, ::testing::ValuesIn(kLevelCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace auto_level_test

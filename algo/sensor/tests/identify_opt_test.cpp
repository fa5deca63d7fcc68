// Identify optimisation levels: the rules, their record steps and the per-finger reset.
#include <array>
#include <string>
#include <vector>

#include "match/vx_far_table.h"
#include "state/vx_match_cfg.h"
#include "sensor/vx_identify_opt.h"
#include "test_support/vx_test.h"

namespace identify_opt_test {

namespace {

using History = std::array<int32_t, VX_OPT_HISTORY>;

// Fixture that reads and seeds the global identify statistics directly, so each test can set
// histories and compare them whole as fixed-size arrays that gtest can print.
class IdentifyOpt : public vxtest::AlgoTest {
 protected:
  // Histories, success counts and the FAR level are global and outlive a test, so both SetUp and
  // TearDown reset them; FAR level 15 gives the level-7 threshold T = 8, entry 15 of
  // gFarLevelScoreTable.
  void SetUp() override {
    vxtest::AlgoTest::SetUp();
    VxResetIdentifyOptimize();
    VxCfgSetFarLevel(15);
  }
  void TearDown() override {
    VxResetIdentifyOptimize();
    VxCfgSetFarLevel(15);
    vxtest::AlgoTest::TearDown();
  }
  // Copies finger f's row of the shared history into an array so EXPECT_EQ compares all
  // VX_OPT_HISTORY entries at once.
  static History Finger(int f) {
    History h;
    for (int i = 0; i < VX_OPT_HISTORY; ++i) h[i] = g_vxIdentifyStat.fingerScore[f][i];
    return h;
  }
  static History Global() {
    History h;
    for (int i = 0; i < VX_OPT_HISTORY; ++i) h[i] = g_vxIdentifyStat.globalScore[i];
    return h;
  }
  // Writes straight into the shared state, bypassing the library, to set up the history a rule
  // sees before its call.
  static void SetFinger(int f, const History& h) {
    for (int i = 0; i < VX_OPT_HISTORY; ++i) g_vxIdentifyStat.fingerScore[f][i] = h[i];
  }
  static void SetGlobal(const History& h) {
    for (int i = 0; i < VX_OPT_HISTORY; ++i) g_vxIdentifyStat.globalScore[i] = h[i];
  }
};

// Each case runs one velt_OptimizeIdentify call for finger 1 and checks the return value, out, and
// both histories afterwards; gate is the first byte of the record passed in.
TEST_F(IdentifyOpt, RuleTable) {
  struct Case {
    const char* name;
    uint8_t level, a, b;
    History finger1, global;  // histories before (finger 1 is the finger of the call)
    uint32_t score;
    uint8_t gate;
    int32_t ret;
    History finger1After, globalAfter;
  };
  // f's entries sum to 18, so its integer mean is 3, below a = 4 in the level-4 case, while
  // {5,1,7,6,1} sums to 20 and passes; g sums to 24 (mean 4 < 5) and {5,5,6,5,4} to 25 (mean 5).
  const History f = {5, 0, 7, 6, 0};
  const History g = {4, 5, 6, 5, 4};
  const std::vector<Case> cases = {
      {"level 0 is off", 0, 5, 70, f, g, 9, 10, -1, f, g},
      {"level 8 is off", 8, 5, 70, f, g, 9, 10, -1, f, g},
      {"level 1 three above 0, score 4", 1, 5, 70, f, g, 4, 50, 0, {4, 5, 0, 7, 6}, g},
      {"level 1 score 3", 1, 5, 70, f, g, 3, 50, -1, {3, 5, 0, 7, 6}, g},
      {"level 1 gate at b", 1, 5, 70, f, g, 4, 70, -1, {4, 5, 0, 7, 6}, g},
      {"level 1 two above 0", 1, 5, 70, {5, 0, 7, 0, 0}, g, 9, 50, -1, {9, 5, 0, 7, 0}, g},
      {"level 2 global count", 2, 5, 70, {}, {1, 1, 1, 0, 0}, 4, 50, 0, {}, {4, 1, 1, 1, 0}},
      {"level 3 global mean 4 < a 5", 3, 5, 70, f, g, 4, 10, -1, f, {4, 4, 5, 6, 5}},
      {"level 3 global mean 5", 3, 5, 70, f, {5, 5, 6, 5, 4}, 4, 10, 0, f, {4, 5, 5, 6, 5}},
      {"level 4 finger mean 3 < a 4", 4, 4, 70, f, g, 4, 10, -1, {4, 5, 0, 7, 6}, g},
      {"level 4 finger mean 4", 4, 4, 70, {5, 1, 7, 6, 1}, g, 4, 10, 0, {4, 5, 1, 7, 6}, g},
      {"level 5 gate 80 uses the global mean with 100", 5, 5, 70, {}, {5, 5, 5, 5, 5}, 4, 80, 0, {}, {4, 5, 5, 5, 5}},
      {"level 5 gate 100 refused even so", 5, 5, 70, {}, {5, 5, 5, 5, 5}, 4, 100, -1, {}, {4, 5, 5, 5, 5}},
      {"level 5 gate below b uses the finger count", 5, 5, 70, f, g, 4, 50, 0, {4, 5, 0, 7, 6}, g},
      {"level 6 gate 80 uses the finger mean with 100", 6, 5, 70, {5, 5, 5, 5, 5}, g, 4, 80, 0, {4, 5, 5, 5, 5}, g},
      {"level 6 gate below b uses the global count", 6, 5, 70, f, g, 4, 50, 0, f, {4, 4, 5, 6, 5}},
      {"level 7 score 7 at T 8", 7, 5, 70, f, g, 7, 200, 0, f, g},
      {"level 7 score 6 at T 8", 7, 5, 70, f, g, 6, 0, -1, f, g},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every call shifts a history, so each case starts from a full reset before its level and
    // seeds are applied.
    VxResetIdentifyOptimize();
    velt_SetOptimizeIdentifyLevel(c.level, c.a, c.b);
    SetFinger(1, c.finger1);
    SetGlobal(c.global);
    uint8_t gate[5] = {c.gate, 1, 2, 3, 4};
    // The 0xEE sentinel shows whether the call wrote out: on acceptance out must become 1, on
    // refusal it must stay 0xEE.
    uint8_t out = 0xEE;
    EXPECT_EQ(velt_OptimizeIdentify(c.score, 1, gate, &out), c.ret);
    EXPECT_EQ(out, c.ret == 0 ? 1 : 0xEE);
    EXPECT_EQ(Finger(1), c.finger1After);
    EXPECT_EQ(Global(), c.globalAfter);
    // Finger 0 was zeroed by the reset, so any non-zero entry there would mean the call touched a
    // finger other than the one given.
    EXPECT_EQ(Finger(0), History{}) << "other fingers untouched";
  }
}

TEST_F(IdentifyOpt, NullRecordsAreRefusedAndRecordNothing) {
  velt_SetOptimizeIdentifyLevel(1, 5, 70);
  SetFinger(1, {5, 0, 7, 6, 0});
  uint8_t gate = 10;
  uint8_t out = 0xEE;
  // Each null record must be refused before anything is recorded or logged, which the checks that
  // follow confirm.
  EXPECT_EQ(velt_OptimizeIdentify(9, 1, nullptr, &out), -1);
  EXPECT_EQ(velt_OptimizeIdentify(9, 1, &gate, nullptr), -1);
  EXPECT_EQ(out, 0xEE);
  EXPECT_EQ(Finger(1), (History{5, 0, 7, 6, 0}));
  EXPECT_TRUE(LogTexts().empty());
  using RuleFn = int32_t (*)(uint32_t, uint32_t, uint8_t*, uint8_t*);
  // Levels 0 to 6 are also called directly, each with one null argument at a time.
  for (RuleFn rule : {velt_OptimizeIdentifyLevel0, velt_OptimizeIdentifyLevel1, velt_OptimizeIdentifyLevel2,
                      velt_OptimizeIdentifyLevel3, velt_OptimizeIdentifyLevel4, velt_OptimizeIdentifyLevel5,
                      velt_OptimizeIdentifyLevel6}) {
    EXPECT_EQ(rule(9, 1, nullptr, &out), -1);
    EXPECT_EQ(rule(9, 1, &gate, nullptr), -1);
  }
  EXPECT_EQ(Finger(1), (History{5, 0, 7, 6, 0}));
  EXPECT_EQ(Global(), History{});
}

TEST_F(IdentifyOpt, PerFingerRecordStep) {
  // Finger f starts as {f+1, f+1, 0, 0, 0}, so a shift is easy to see: the newest entry is index 0
  // and the oldest drops off the end.
  for (int f = 0; f < VX_OPT_FINGERS; ++f) SetFinger(f, {f + 1, f + 1, 0, 0, 0});
  uint8_t gate = 90;  // refused: only the record matters here
  uint8_t out = 0;
  // A non-zero score moves and records the given finger only.
  velt_OptimizeIdentifyLevel0(6, 2, &gate, &out);
  EXPECT_EQ(Finger(2), (History{6, 3, 3, 0, 0}));
  EXPECT_EQ(Finger(1), (History{2, 2, 0, 0, 0}));
  // Finger 255 (no match) moves every finger; a non-zero score is recorded for none.
  velt_OptimizeIdentifyLevel3(6, VX_OPT_NO_FINGER, &gate, &out);
  EXPECT_EQ(Finger(2), (History{0, 6, 3, 3, 0}));
  EXPECT_EQ(Finger(4), (History{0, 5, 5, 0, 0}));
  // A score of 0 clears the newest entry of every finger, after moving the given one.
  SetFinger(0, {7, 7, 7, 7, 7});
  // Finger 3's {0,4,4,0,0} shifts to {0,0,4,4,0}; finger 0 is not shifted, only its head 7 is
  // zeroed.
  velt_OptimizeIdentifyLevel0(0, 3, &gate, &out);
  EXPECT_EQ(Finger(3), (History{0, 0, 4, 4, 0}));
  EXPECT_EQ(Finger(0), (History{0, 7, 7, 7, 7}));
  EXPECT_EQ(Finger(2), (History{0, 6, 3, 3, 0}));
  // A finger outside 0..4 and not 255 moves nothing.
  velt_OptimizeIdentifyLevel0(5, 9, &gate, &out);
  EXPECT_EQ(Finger(2), (History{0, 6, 3, 3, 0}));
  EXPECT_EQ(Global(), History{}) << "the per-finger rules never touch the global history";
  // The global rules record the score whatever the finger, 0 included.
  velt_OptimizeIdentifyLevel1(5, 9, &gate, &out);
  velt_OptimizeIdentifyLevel2(0, VX_OPT_NO_FINGER, &gate, &out);
  EXPECT_EQ(Global(), (History{0, 5, 0, 0, 0}));
}

TEST_F(IdentifyOpt, Level7SuccessCountAndFarLevel) {
  velt_SetOptimizeIdentifyLevel(7, 5, 70);
  uint8_t gate = 255;
  uint8_t out = 0;
  // Forty accepted calls for finger 2 must leave its count at VX_OPT_SUCCESS_CAP, not 40.
  for (int i = 0; i < 40; ++i) velt_OptimizeIdentify(3, 2, &gate, &out);
  EXPECT_EQ(g_vxIdentifyStat.successCount[2], VX_OPT_SUCCESS_CAP);
  velt_OptimizeIdentify(0, 3, &gate, &out);
  EXPECT_EQ(g_vxIdentifyStat.successCount[3], 0) << "a zero score is no success";
  // At FAR level 15, entry 15 of the table gives machScoreThr 8; the expected log text names
  // Level6 even though this call runs at level 7.
  EXPECT_EQ(LogTexts().front(), "veltrix-lib:velt_OptimizeIdentifyLevel6...enter, farLevel = 15, machScoreThr = 8\n");
  // FAR level 20: T = 12.
  VxCfgSetFarLevel(20);
  EXPECT_EQ(velt_OptimizeIdentify(10, 1, &gate, &out), -1);
  EXPECT_EQ(velt_OptimizeIdentify(11, 1, &gate, &out), 0);
  EXPECT_EQ(Global(), History{});
}

TEST_F(IdentifyOpt, ResetClearsOneFingerAndItsGlobalEntry) {
  for (int f = 0; f < VX_OPT_FINGERS; ++f) {
    SetFinger(f, {9, 9, 9, 9, 9});
    g_vxIdentifyStat.successCount[f] = 4;
  }
  SetGlobal({1, 2, 3, 4, 5});
  // Resetting finger 2 zeroes its history, its success count and global entry 2, so {1,2,3,4,5}
  // becomes {1,2,0,4,5}.
  velt_ResetFingerIdentifyStat(2);
  EXPECT_EQ(Finger(2), History{});
  EXPECT_EQ(g_vxIdentifyStat.successCount[2], 0);
  EXPECT_EQ(Global(), (History{1, 2, 0, 4, 5}));
  EXPECT_EQ(Finger(1), (History{9, 9, 9, 9, 9}));
  EXPECT_EQ(g_vxIdentifyStat.successCount[1], 4);
  // Finger 5 and VX_OPT_NO_FINGER are outside 0..4 and must leave every statistic as it was.
  velt_ResetFingerIdentifyStat(5);
  velt_ResetFingerIdentifyStat(VX_OPT_NO_FINGER);
  EXPECT_EQ(Global(), (History{1, 2, 0, 4, 5}));
  // Changing the level clears nothing; the full reset clears all and restores 0 / 5 / 70.
  velt_SetOptimizeIdentifyLevel(3, 1, 1);
  EXPECT_EQ(Finger(1), (History{9, 9, 9, 9, 9}));
  VxResetIdentifyOptimize();
  EXPECT_EQ(Finger(1), History{});
  EXPECT_EQ(g_vxOptimizeIdentify.level, 0);
  EXPECT_EQ(g_vxOptimizeIdentify.a, 5);
  EXPECT_EQ(g_vxOptimizeIdentify.b, 70);
}

TEST(FarTable, MatchStepTable) {
  // Entry i is the step for FAR level i; entries 15 and 20 give the thresholds 8 and 12 that the
  // level-7 test relies on.
  const std::vector<uint8_t> want = {0, 0, 0, 0,  1,  2,  3,  4,  4,  4,  4,  5,  5,  6, 7,
                                     8, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
  EXPECT_EQ(std::vector<uint8_t>(gFarLevelScoreTable, gFarLevelScoreTable + VX_FAR_LEVEL_COUNT), want);
  EXPECT_EQ(VxCfgFarLevel(), 15);
}

}  // namespace

}  // namespace identify_opt_test

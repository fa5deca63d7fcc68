// The tips entries as enrollment calls them: which enrolled sub-templates a sample is compared with,
// the judgement each entry applies, their refusals and log lines. The matcher is scripted (score
// and pose per reference record).
#include <cmath>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "front/vx_enroll_tips.h"
#include "front/vx_setters.h"
#include "match/vx_sub_template.h"
#include "match/vx_verify_two_template.h"
#include "test_support/vx_template_fixture.h"

namespace enroll_tips_entries_test {

// One scripted matcher answer for a reference sub-template: the score the comparison returns and
// the pose it writes back.
struct Reply {
  int32_t score;
  ST_HMatrix pose;
};
// Keyed by the reference pointer the entry passes as the matcher's second argument. Slot(i) keys
// address enrolled sub-templates, and other_ keys the explicit pair forms.
std::map<const ST_SubTemplate*, Reply> gScript;
// Every reference the matcher was asked about, in call order. Tests clear it between rows so that
// each row sees only its own comparisons.
std::vector<const ST_SubTemplate*> gCalls;
// Each comparison's mode and flag packed as mode * 10 + flag; mode 1 with flag 1 is stored as 11.
std::vector<int> gModes;

// An unscripted reference answers 0 and leaves *pose untouched. A score of 0 is below the 8 a
// match needs, so every judgement reads it as no match.
int32_t Scripted(const ST_SubTemplate*, const ST_SubTemplate* tmpl, ST_HMatrix* pose, uint8_t mode, uint8_t flag) {
  gCalls.push_back(tmpl);
  gModes.push_back(mode * 10 + flag);
  const auto it = gScript.find(tmpl);
  if (it == gScript.end()) return 0;
  *pose = it->second.pose;
  return it->second.score;
}

// Each read advances the clock by 7, so a comparison timed between two reads always logs a cost of
// 7 ms.
uint32_t gClock = 0;
uint32_t Clock() { return gClock += 7; }

// On a 100 x 20 frame a shift of d columns leaves 100 - d percent of the grid inside.
ST_HMatrix Shift(float dx, double degrees = 0.0) {
  // The row-major 3x3 matrix is the identity with dx in the x-translation slot. The angle field is
  // stored in radians, converted from degrees.
  ST_HMatrix h{{1.0f, 0.0f, dx, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f}, 0.0f};
  h.angle = static_cast<float>(degrees * std::numbers::pi / 180.0);
  return h;
}
// The score of 40 is above the match threshold. The pose shifts by 100 - percent columns, so that
// percent of a 100-wide frame stays inside: for example, Overlapping(65, 5) shifts 35 columns.
Reply Overlapping(int32_t percent, double degrees) { return {40, Shift(static_cast<float>(100 - percent), degrees)}; }

class TipsEntriesTest : public vxtest::TemplateTest {
 protected:
  // The globals live at namespace scope and outlive each test, so they are cleared here. The
  // matcher in place before the test is kept in saved_ so it can be put back later.
  void SetUp() override {
    TemplateTest::SetUp();
    Init(100, 20);
    VxSetAlgFarLevel(15);  // a match needs 8
    gScript.clear();
    gCalls.clear();
    gModes.clear();
    saved_ = VxSetTwoTemplateMatcher(Scripted);
    sample_ = VxCreateSubTemplate();
    other_ = VxCreateSubTemplate();
    ASSERT_NE(sample_, nullptr);
    ASSERT_NE(other_, nullptr);
  }
  // Destroys the two sub-templates and restores the saved matcher before the base teardown runs.
  // This keeps later tests off the scripted matcher.
  void TearDown() override {
    VxDestroySubTemplate(sample_);
    VxDestroySubTemplate(other_);
    VxSetTwoTemplateMatcher(saved_);
    TemplateTest::TearDown();
  }
  // Address of sub-template i in finger 0's enrolled template, the same pointer the entries hand
  // to the matcher.
  static const ST_SubTemplate* Slot(uint32_t i) { return &gEnrolledTemplate[0]->subtemplates[i]; }
  static std::vector<int32_t> SlotsCompared() {
    std::vector<int32_t> out;
    // Turns each recorded reference into its slot number by pointer difference from slot 0.
    for (const ST_SubTemplate* t : gCalls) out.push_back(static_cast<int32_t>(t - Slot(0)));
    return out;
  }
  // Compares whole lines, so the expected text must include its trailing newline.
  bool Logged(const std::string& line) const {
    for (const std::string& t : LogTexts())
      if (t == line) return true;
    return false;
  }

  ST_SubTemplate* sample_ = nullptr;
  ST_SubTemplate* other_ = nullptr;

 private:
  VxTwoTemplateMatcher saved_ = nullptr;
};

TEST_F(TipsEntriesTest, DispatcherWindowPicksTheSubTemplatesAndTheJudgement) {
  // Slots 0..5: what each comparison would measure. 55 % at 5 degrees is -2 for the plain
  // judgement (angle below 10) but 0 for the graded one (band (40, 60] needs 3).
  gScript[Slot(0)] = Overlapping(90, 0);  // -1
  gScript[Slot(1)] = Overlapping(55, 5);  // plain -2, graded 0
  gScript[Slot(2)] = Overlapping(30, 0);  // 0
  gScript[Slot(3)] = Overlapping(65, 5);  // -2 both (graded band (60, 70] needs 6)
  // A score of 3 is below 8, so this slot is judged as no match.
  gScript[Slot(4)] = {3, Shift(0)};       // no match: 0
  struct Row {
    const char* what;
    uint32_t tips;
    int32_t index;
    std::vector<int32_t> compared;
    int32_t ret;
  };
  // Low 16 bits of tips are the window size W, high bits the variant. An index of n means n
  // sub-templates are enrolled, so the latest is slot n - 1. A walk stops at the first nonzero
  // answer: with W 3 at index 5, graded, slot 2 gives 0 and slot 3 stops it with -2.
  const Row rows[] = {
      {"W 3 at index 2: both stored, stop at the first -1", 3, 2, {0}, -1},
      {"W 3 at index 3, plain", 3, 3, {0}, -1},
      {"W 2 at index 3, plain", 2, 3, {1}, -2},
      {"W 2 at index 3, graded", 0x20002, 3, {1, 2}, 0},
      {"W 1 at index 5: the latest only", 1, 5, {4}, 0},
      {"W 3 at index 5, graded", 0x20003, 5, {2, 3}, -2},
      {"V 1, W 1 below the index: sub-template W + 1", 0x10001, 5, {1}, -2},
      {"V 1, W above the index: the latest", 0x10009, 3, {2}, 0},
      {"index 0 compares nothing", 3, 0, {}, 0},
      {"W 0 compares nothing", 0, 4, {}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    gCalls.clear();
    // The arguments after the index are finger 0, lower bound 40, upper bound 80, then 0 and an
    // angle threshold of 10.
    EXPECT_EQ(VxEnrollTipsTemplate(row.tips, sample_, 0, row.index, 40, 80, 0, 10), row.ret);
    EXPECT_EQ(SlotsCompared(), row.compared);
  }
  for (int m : gModes) EXPECT_EQ(m, 11) << "tips compare in mode 1 with flag 1";
}

// v1 judges rotation first, v2 plain and v3 graded. Each is called with k = 3, which makes slot 2
// the reference for each of them.
TEST_F(TipsEntriesTest, EachEntryJudgesAsItsVariant) {
  struct Row {
    const char* what;
    Reply reply;
    int32_t v1, v2, v3;
  };
  const Row rows[] = {
      {"at the lower bound", Overlapping(40, 0), -2, 0, 0},  // rotation first: 0 degrees
      {"at the upper bound", Overlapping(80, 30), -1, -1, -1},
      {"in band, turned enough", Overlapping(65, 12), 0, 0, 0},
      {"65 % at 5 degrees", Overlapping(65, 5), -2, -2, -2},
      {"55 % at 5 degrees", Overlapping(55, 5), -2, -2, 0},
      {"rotation first ignores the lower bound", Overlapping(20, 2), -2, 0, 0},
      {"no match", {7, Shift(0)}, 0, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    gScript[Slot(2)] = row.reply;
    EXPECT_EQ(VxEnrollTipsTemplate_v1(sample_, 0, 3, 40, 80, 0, 10), row.v1);
    EXPECT_EQ(VxEnrollTipsTemplate_v2(sample_, 0, 3, 40, 80, 0, 10), row.v2);
    EXPECT_EQ(VxEnrollTipsTemplate_v3(sample_, 0, 3, 40, 80, 0, 10), row.v3);
    gScript[other_] = row.reply;  // the pair forms: plain and graded on an explicit pair
    EXPECT_EQ(VxSlideEnrollTipsTemplate_v1(other_, sample_, 40, 80, 0, 10), row.v2);
    EXPECT_EQ(VxSlideEnrollTipsTemplate_v2(other_, sample_, 40, 80, 0, 10), row.v3);
  }
}

TEST_F(TipsEntriesTest, AllTemplatesAndSlideDispatcher) {
  gScript[Slot(0)] = Overlapping(30, 20);
  gScript[Slot(1)] = Overlapping(50, 3);  // -2 rotation first
  gScript[Slot(2)] = Overlapping(90, 20);
  // Slot 0 is turned 20 degrees, which is enough, so it answers 0 and the walk continues. Slot 1
  // then answers -2 and stops it, so slot 2 is never compared.
  EXPECT_EQ(VxEnrollTipsAllTemplate(sample_, 0, 3, 40, 80, 0, 10), -2);
  EXPECT_EQ(SlotsCompared(), (std::vector<int32_t>{0, 1}));
  gCalls.clear();
  EXPECT_EQ(VxEnrollTipsAllTemplate(sample_, 0, 0, 40, 80, 0, 10), 0);
  EXPECT_TRUE(gCalls.empty());

  // The slide form compares the same pair at every step of its window; variant 1 is graded there.
  gScript[other_] = Overlapping(55, 5);
  struct Row {
    uint32_t tips;
    int32_t index;
    size_t steps;
    int16_t ret;
  };
  // Each row is {tips, index, steps, ret}. At 55 % and 5 degrees the plain judgement stops after
  // one step with -2, while the graded variants answer 0 and run the whole window. For example,
  // 0x10003 at index 5 runs 3 steps.
  const Row rows[] = {{3, 5, 1, -2}, {0x10003, 5, 3, 0}, {0x20002, 5, 2, 0}, {3, 2, 1, -2}, {3, 0, 0, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << row.tips << " at " << std::dec << row.index);
    gCalls.clear();
    EXPECT_EQ(VxSlideEnrollTipsTemplate(row.tips, row.index, sample_, other_, 40, 80, 10), row.ret);
    EXPECT_EQ(gCalls.size(), row.steps);
    for (const ST_SubTemplate* t : gCalls) EXPECT_EQ(t, other_);
  }
}

// The refused calls run while the row vector is built, so their log lines already exist when the
// loop checks them. A Row's want defaults to -1, and only an enroll_index of 0 answers 0.
TEST_F(TipsEntriesTest, RefusalsAndTheirLines) {
  struct Row {
    const char* what;
    int32_t ret;
    std::string line;
    int32_t want = -1;
  };
  const std::vector<Row> rows = {
      {"v1 null", VxEnrollTipsTemplate_v1(nullptr, 0, 1, 40, 80, 0, 10),
       "veltrix-lib:VxEnrollTipsTemplate_v1...veltTemplate = NULL, return = -1, leave\n"},
      {"v2 null", VxEnrollTipsTemplate_v2(nullptr, 0, 1, 40, 80, 0, 10),
       "veltrix-lib:VxEnrollTipsTemplate_v2...veltTemplate = NULL, leave\n"},
      {"v3 null", VxEnrollTipsTemplate_v3(nullptr, 0, 1, 40, 80, 0, 10),
       "veltrix-lib:VxEnrollTipsTemplate_v3...veltTemplate = NULL, leave\n"},
      {"dispatcher null", VxEnrollTipsTemplate(1, nullptr, 0, 3, 40, 80, 0, 10),
       "veltrix-lib:VxEnrollTipsTemplate...veltTemplate = NULL, leave\n"},
      {"slide null sample", VxSlideEnrollTipsTemplate(1, 3, nullptr, other_, 40, 80, 10),
       "veltrix-lib:VxSlideEnrollTipsTemplate...veltTemplate or veltSample = NULL, leave\n"},
      {"slide v1 null template", VxSlideEnrollTipsTemplate_v1(nullptr, sample_, 40, 80, 0, 10),
       "veltrix-lib:VxSlideEnrollTipsTemplate_v1...veltTemplate or veltSample = NULL, leave\n"},
      {"slide v2 null sample", VxSlideEnrollTipsTemplate_v2(other_, nullptr, 40, 80, 0, 10),
       "veltrix-lib:VxSlideEnrollTipsTemplate_v2...veltTemplate or veltSample = NULL, leave\n"},
      {"finger 5", VxEnrollTipsTemplate_v2(sample_, 5, 1, 40, 80, 0, 10),
       "veltrix-lib:VxEnrollTipsTemplate_v2...finger_id(= 5) error, leave\n"},
      {"k past the slots", VxEnrollTipsTemplate_v3(sample_, 0, 97, 40, 80, 0, 10),
       "veltrix-lib:VxEnrollTipsTemplate_v3...enroll_index(= 97) error, leave\n"},
      {"k 0", VxEnrollTipsTemplate_v2(sample_, 0, 0, 40, 80, 0, 10),
       "veltrix-lib:VxEnrollTipsTemplate_v2...enroll_index = 0, leave\n", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(row.ret, row.want);
    EXPECT_TRUE(Logged(row.line)) << row.line;
  }
  // Nothing is scripted here and gCalls starts empty, so any matcher call made by a refused entry
  // would show up in this list.
  EXPECT_TRUE(gCalls.empty()) << "a refused call compares nothing";
}

// Tips 1 at index 1 goes through the plain entry, which logs as _v2. Slot 0 at 65 % and 5 degrees
// gives -2.
TEST_F(TipsEntriesTest, LinesNameTheEntryAndTimeTheComparison) {
  gScript[Slot(0)] = Overlapping(65, 5);
  // The clock hook and timing print are turned on only around the one call, and turned off again
  // before checking. The log is cleared after enabling them, so only the call's own lines remain.
  VxSetClockHook(Clock);
  VxSetPrintFuncTime(1);
  log_.Clear();
  EXPECT_EQ(VxEnrollTipsTemplate(1, sample_, 0, 1, 40, 80, 0, 10), -2);
  VxSetPrintFuncTime(0);
  VxSetClockHook(nullptr);
  const std::vector<std::string> want = {
      "VxEnrollTipsTemplate_v2...VxVerifyTwoTemplate cost time = 7 ms",
      "veltrix-lib:VxEnrollTipsTemplate_v2...DeltaAng = 5, angThr = 10, DeltaOverlap = 65, overlapThr = 80\n",
      "veltrix-lib:VxEnrollTipsTemplate_v2...DeltaAng(= 5) < Threshold(= 10), ret = -2, no need enroll\n",
      "veltrix-lib:VxEnrollTipsTemplate...ret = -2, tpl_index = 1\n",
      "veltrix-lib:VxEnrollTipsTemplate...overlap area, ret = -2, leave\n",
  };
  for (const std::string& line : want) {
    bool found = false;
    // Matches by prefix, so the cost-time line may be checked without its trailing text.
    for (const std::string& t : LogTexts()) found |= t.rfind(line, 0) == 0;
    EXPECT_TRUE(found) << line;
  }
}

}  // namespace enroll_tips_entries_test

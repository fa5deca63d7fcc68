// Enrollment tips: the rounded overlap share, the judgements of one measured comparison and the
// window of enrolled sub-templates a sample is compared with.
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "front/vx_enroll_tips.h"
#include "state/vx_match_cfg.h"
#include "test_support/vx_subtemplate_builder.h"
#include "test_support/vx_test.h"

namespace enroll_tips_test {

using vxtest::ScopedImageSize;

class EnrollTipsTest : public vxtest::AlgoTest {
 protected:
  void SetUp() override {
    AlgoTest::SetUp();
    savedFar_ = VxCfgFarLevel();
    VxCfgSetFarLevel(15);  // a match needs a score of 8
  }
  void TearDown() override {
    VxCfgSetFarLevel(savedFar_);
    AlgoTest::TearDown();
  }
  uint8_t savedFar_ = 0;
};

// x' = x + dx, y' = y + dy, with the rotation the matcher reported given separately in degrees:
// the judgements take the overlap from the matrix and DeltaAng from the angle.
ST_HMatrix Shift(float dx, float dy = 0.0f, double degrees = 0.0) {
  ST_HMatrix h{};
  h.m[0] = 1.0f;
  h.m[2] = dx;
  h.m[4] = 1.0f;
  h.m[5] = dy;
  h.m[8] = 1.0f;
  h.angle = static_cast<float>(degrees * std::numbers::pi / 180.0);
  return h;
}

TEST_F(EnrollTipsTest, RoundedOverlapShare) {
  struct Case {
    uint32_t cols, rows;
    ST_HMatrix pose;
    int32_t share;
  };
  const Case cases[] = {
      {96, 96, Shift(0), 100},      {96, 96, Shift(24), 75},       // a quarter of the width
      {96, 96, Shift(-24), 76},                                    // -0.5 truncates toward zero: column 23 stays
      {96, 96, Shift(0.5f), 98},                                   // the last column rounds onto x' = 96: 95 x 100 / 96
      {40, 196, Shift(0, 49), 75},  {40, 196, Shift(-0.4f), 100},  // -0.4 + 0.5 truncates to 0: still inside
      {40, 196, Shift(-0.6f), 100},                                // -0.1 truncates toward zero: column 0 stays
      {40, 196, Shift(-1.6f), 97},                                 // column 0 falls out: 39 x 100 / 40
      {96, 96, Shift(96), 0},
  };
  for (const Case& c : cases) {
    ScopedImageSize size(c.cols, c.rows);
    EXPECT_EQ(VxCalImageOverlap_v1(&c.pose), c.share) << c.cols << "x" << c.rows << " dx " << c.pose.m[2];
  }
  ScopedImageSize size(96, 96);
  EXPECT_EQ(VxCalImageOverlap_v1(nullptr), 0);
  EXPECT_EQ(VxRoundedOverlapCount(nullptr), 0u);
  log_.Clear();
  const ST_HMatrix id = Shift(0);
  VxCalImageOverlap_v1(&id);
  EXPECT_EQ(LogTexts(), std::vector<std::string>{"veltrix-lib:VxCalImageOverlap_v1..matchArea = 100\n"});
}

TEST_F(EnrollTipsTest, DeltaAngleRoundsHalfAwayFromZeroOnTheMagnitude) {
  const std::pair<double, int32_t> cases[] = {{0.0, 0},     {2.4999, 2},  {2.5001, 3},   {-2.5001, 3},
                                              {-2.4999, 2}, {179.6, 180}, {-9.5001, 10}, {10.0, 10}};
  for (auto [deg, want] : cases) EXPECT_EQ(VxTipsDeltaAngle(Shift(0, 0, deg)), want) << deg;
}

struct JudgeCase {
  int32_t score;
  int32_t overlap;  // percent of a 100 x 100 grid, made by a column shift
  double degrees;
  int32_t plain, graded, rotationFirst;
};

// Bounds 40, 80, angle 10 (the library's defaults): graded bands (40, 60], (60, 70], (70, 80)
// with thresholds 3, 6, 10.
TEST_F(EnrollTipsTest, JudgementsAtTheDefaultBounds) {
  ScopedImageSize size(100, 100);
  const VxTipsBounds bounds{40, 80, 10};
  const JudgeCase cases[] = {
      // no match: below the score of match FAR level 15, whatever the geometry
      {7, 100, 0, 0, 0, 0},
      {0, 60, 0, 0, 0, 0},
      // lower bound is inclusive: enroll
      {8, 40, 0, 0, 0, -2},
      {8, 40, 20, 0, 0, 0},
      // upper bound refuses
      {8, 80, 30, -1, -1, -1},
      {8, 100, 0, -1, -1, -2},
      {8, 79, 10, 0, 0, 0},
      // in the band: rotation decides
      {8, 65, 5, -2, -2, -2},
      {8, 55, 5, -2, 0, -2},
      {8, 55, 3, -2, 0, -2},
      {8, 55, 2, -2, -2, -2},
      {8, 61, 5, -2, -2, -2},
      {8, 61, 6, -2, 0, -2},
      {8, 75, 9, -2, -2, -2},
      {8, 41, 9, -2, 0, -2},
      {8, 60, 12, 0, 0, 0},
  };
  for (const JudgeCase& c : cases) {
    const ST_HMatrix pose = Shift(static_cast<float>(100 - c.overlap), 0, c.degrees);
    SCOPED_TRACE(::testing::Message() << "score " << c.score << " overlap " << c.overlap << " deg " << c.degrees);
    EXPECT_EQ(VxTipsJudgePlain("P", c.score, pose, bounds), c.plain);
    EXPECT_EQ(VxTipsJudgeGraded("G", c.score, pose, bounds), c.graded);
    EXPECT_EQ(VxTipsJudgeRotationFirst("R", c.score, pose, bounds), c.rotationFirst);
  }
}

// Other bounds: the band closing at the upper bound sets the number of bands.
TEST_F(EnrollTipsTest, GradedBandsFollowTheUpperBound) {
  ScopedImageSize size(100, 100);
  struct Case {
    VxTipsBounds bounds;
    int32_t overlap;
    double degrees;
    int32_t want;
  };
  const Case cases[] = {
      // 40, 95, angle 10: bounds 40 60 70 80 90 95, five bands, thresholds 2 4 6 8 10
      {{40, 95, 10}, 50, 1, -2},
      {{40, 95, 10}, 50, 2, 0},
      {{40, 95, 10}, 85, 7, -2},
      {{40, 95, 10}, 85, 8, 0},
      {{40, 95, 10}, 92, 9, -2},
      // 40, 70: bounds 40 60 70, two bands, thresholds 5 and 10
      {{40, 70, 10}, 60, 4, -2},
      {{40, 70, 10}, 60, 5, 0},
      {{40, 70, 10}, 69, 9, -2},
      // the stored window of the long sensor: 40, 70, 10
      {{40, 70, 10}, 70, 90, -1},
  };
  for (const Case& c : cases) {
    const ST_HMatrix pose = Shift(static_cast<float>(100 - c.overlap), 0, c.degrees);
    EXPECT_EQ(VxTipsJudgeGraded("G", 8, pose, c.bounds), c.want)
        << c.bounds.upper << " overlap " << c.overlap << " deg " << c.degrees;
  }
}

TEST_F(EnrollTipsTest, JudgementLogsNameTheirEntry) {
  ScopedImageSize size(100, 100);
  const VxTipsBounds bounds{40, 80, 10};
  log_.Clear();
  VxTipsJudgePlain("VxEnrollTipsTemplate_v2", 8, Shift(35, 0, 5), bounds);
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{
                            "veltrix-lib:VxEnrollTipsTemplate_v2...DeltaAng = 5, angThr = 10, DeltaOverlap = 65, "
                            "overlapThr = 80\n",
                            "veltrix-lib:VxEnrollTipsTemplate_v2...DeltaAng(= 5) < Threshold(= 10), ret = -2, no "
                            "need enroll\n"}));
  log_.Clear();
  VxTipsJudgeGraded("VxEnrollTipsTemplate_v3", 3, Shift(0), bounds);
  EXPECT_EQ(LogTexts(),
            std::vector<std::string>{"veltrix-lib:VxEnrollTipsTemplate_v3...NO Mach, ret = 0, need enroll\n"});
  log_.Clear();
  VxTipsJudgeRotationFirst("VxEnrollTipsTemplate_v1", 9, Shift(25, 0, 12), bounds);
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{
                            "veltrix-lib:VxEnrollTipsTemplate_v1...Mach score = 9, DeltaAng = 12, Threshold = 10\n",
                            "veltrix-lib:VxEnrollTipsTemplate_v1...DeltaOverlap( = 75.00) < Threshold( = 80), ret = "
                            "0\n"}));
}

// A scripted comparison: records each k asked for and answers from a table by k.
struct Script {
  std::vector<int32_t> answerByK;  // index k; missing entries answer 0
  std::vector<int32_t> ks;
  std::vector<bool> graded;
  static int32_t Compare(void* ctx, int32_t k, bool graded) {
    auto* s = static_cast<Script*>(ctx);
    s->ks.push_back(k);
    s->graded.push_back(graded);
    return k >= 0 && static_cast<size_t>(k) < s->answerByK.size() ? s->answerByK[k] : 0;
  }
};

TEST_F(EnrollTipsTest, WindowOfComparedSubTemplates) {
  struct Case {
    uint32_t setting;
    int32_t index;
    bool singleAllowed;
    std::vector<int32_t> answers;
    std::vector<int32_t> ks;
    bool graded;
    int32_t ret;
  };
  const Case cases[] = {
      {1, 0, true, {}, {}, false, 0},                                 // nothing enrolled: nothing compared
      {1, 5, true, {}, {5}, false, 0},                                // the default: the latest only
      {3, 2, true, {}, {1, 2}, false, 0},                             // W past the count: sub-templates 0 and 1
      {3, 2, true, {0, -1, -2}, {1}, false, -1},                      // the first -1 stops
      {3, 7, true, {0, 0, 0, 0, 0, 0, 0, -1}, {5, 6, 7}, false, -1},  // the W latest, oldest first
      {3, 7, true, {0, 0, 0, 0, 0, -2, 0, 0}, {5}, false, -2},
      {(2u << 16) | 2u, 4, true, {}, {3, 4}, true, 0},   // graded
      {(1u << 16) | 1u, 5, true, {}, {2}, false, 0},     // single: sub-template W
      {(1u << 16) | 5u, 3, true, {}, {3}, false, 0},     // single: the last one
      {(1u << 16) | 1u, 0, true, {}, {0}, false, 0},     // single at index 0: the entry answers 0
      {(1u << 16) | 2u, 4, false, {}, {3, 4}, true, 0},  // the slide form: no single variant
      {0, 4, true, {}, {}, false, 0},                    // an empty window
  };
  for (const Case& c : cases) {
    Script s{c.answers, {}, {}};
    const int32_t ret = VxTipsWalkWindow("W", c.setting, c.index, c.singleAllowed, &Script::Compare, &s);
    SCOPED_TRACE(::testing::Message() << "setting " << c.setting << " index " << c.index);
    EXPECT_EQ(ret, c.ret);
    EXPECT_EQ(s.ks, c.ks);
    for (bool g : s.graded) EXPECT_EQ(g, c.graded);
  }
}

}  // namespace enroll_tips_test

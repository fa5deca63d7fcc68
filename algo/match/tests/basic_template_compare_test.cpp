// Two records of the short extraction (VxGetTemplateBasic) compared in the host adapter's
// configuration, on 56 x 56 (a small sensor) and 96 x 96 windows of 101_1, as the slide flows and
// their overlap test (VxIsGetRequiredImage) do.
//
// The short extraction writes no valid mask, so its records keep the all-zero mask of
// VxInitSubTemplate. Keypoints, pairing and the consensus pose work on both sizes; every score
// then rests on the near-identity test (|angle| < 0.08, |shift| < 8, > 90 % coverage), whose
// foreign-body comparison ignores the masks:
//   - 96 x 96: the plain uniform measure compares every pixel, U = ov[0], the score stays m;
//   - 56 x 56: the small-sensor measure still requires valid neighbours, U = 0 < 0.85 ov[0],
//     the pair is taken for a foreign body and scores 0, even a frame against itself.
// Off the near-identity path the binary check honours the masks: no overlap, r = 0, score 0 on
// both sizes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "match/vx_image_overlap.h"
#include "match/vx_sub_template.h"
#include "match/tests/vx_match_prints.h"
#include "state/vx_match_cfg.h"
#include "match/vx_match_records.h"
#include "match/vx_pose.h"
#include "match/vx_template_extract.h"
#include "match/vx_verify_two_template.h"
#include "test_support/vx_adapter_sequence.h"
#include "test_support/vx_subtemplate_builder.h"

namespace basic_template_compare_test {

using vxtest::OwnedSubTemplate;

class BasicTemplateCompareTest : public vxtest::ConfiguredLibraryTest {
 protected:
  void TearDown() override {
    VxClearMatchDetail(&gMatchDetail);
    vxtest::ConfiguredLibraryTest::TearDown();
  }

  // The short extraction of the size x size window of 101_1 at (top, left).
  static OwnedSubTemplate Extract(int32_t top, int32_t left, int32_t size) {
    OwnedSubTemplate t;
    EXPECT_EQ(VxInitSubTemplate(t.get()), 0);
    vxtest::Plane<uint8_t> work = vxtest::PrintWindow(top, left, size, size);
    EXPECT_EQ(VxGetTemplateBasic(work.ptr(), t.get()), 0);
    return t;
  }
};

struct Case {
  uint8_t size;
  int32_t rowShift;  // the sample window lies this many rows below the template's
  bool scores;       // the score keeps the consensus count (else 0)
  int32_t overlap;   // VxIsGetRequiredImage(template, sample, 60)
};

TEST_F(BasicTemplateCompareTest, ScoresOnlyOnTheNearIdentityPathAndNeverOnTheSmallSensor) {
  const Case cases[] = {
      {96, 0, true, 0},  {96, 4, true, 0},  {96, 10, false, 2},  // 10 rows: off the near-identity path
      {56, 0, false, 2}, {56, 4, false, 2}, {56, 10, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " x " + std::to_string(c.size) + ", shift " + std::to_string(c.rowShift));
    ASSERT_EQ(Configure(c.size, c.size), 0);
    ASSERT_EQ(VxCfgSmallSensor(), c.size == 56 ? 1 : 0);
    const int32_t top = 150 - c.size / 2, left = 150 - c.size / 2;
    OwnedSubTemplate tmpl = Extract(top, left, c.size), sample = Extract(top + c.rowShift, left, c.size);
    // The extractor's cap of 50 keypoints is reached and no valid pixel is recorded.
    EXPECT_EQ(sample.get()->N[0] + sample.get()->N[1], 50);
    EXPECT_EQ(VxCountTemplateArea(sample.get()), 0);

    ST_HMatrix H{};
    const int32_t score = VxVerifyTwoTemplate(sample.get(), tmpl.get(), &H, 0, 0);
    const auto m = static_cast<int32_t>(gMatchDetail.matchNum);
    // The consensus holds most keypoints and the pose is the shift, on both sizes.
    EXPECT_GE(m, 30);
    EXPECT_NEAR(H.m[5], static_cast<float>(c.rowShift), 0.5f);
    EXPECT_NEAR(H.m[2], 0.0f, 0.5f);
    EXPECT_EQ(gMatchDetail.regionSize, 0u);  // the masks-honoured comparison overlaps nowhere
    EXPECT_EQ(score, c.scores ? m : 0);
    if (c.rowShift == 0) {
      EXPECT_EQ(m, 50);
    }
    EXPECT_EQ(VxIsGetRequiredImage(tmpl.get(), sample.get(), 60), c.overlap);
  }
}

// The loss on the small sensor is the missing mask alone: with every pixel marked valid the same
// 56 x 56 records match themselves with every keypoint.
TEST_F(BasicTemplateCompareTest, SmallSensorRecordsWithAValidMaskMatchThemselves) {
  ASSERT_EQ(Configure(56, 56), 0);
  OwnedSubTemplate a = Extract(122, 122, 56), b = Extract(122, 122, 56);
  ST_HMatrix H{};
  ASSERT_EQ(VxVerifyTwoTemplate(a.get(), b.get(), &H, 0, 0), 0);
  for (ST_SubTemplate* t : {a.get(), b.get()}) std::memset(t->templatePixValid, 0xFF, t->maskBufSize);
  EXPECT_EQ(VxVerifyTwoTemplate(a.get(), b.get(), &H, 0, 0), 50);
  EXPECT_EQ(VxIsGetRequiredImage(b.get(), a.get(), 60), 0);
}

}  // namespace basic_template_compare_test

// Identification with the real matcher on windows of the bundled FVC2002 DB3_B prints, in the host's
// two sensor configurations: a finger enrolled from windows of two impressions accepts windows of a
// third impression that overlap it and refuses windows of other fingers.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "state/vx_front_state.h"
#include "match/vx_sub_template.h"
#include "front/vx_template_store.h"
#include "match/tests/vx_match_prints.h"
#include "state/vx_match_cfg.h"
#include "match/vx_match_records.h"
#include "match/vx_pose.h"
#include "match/vx_template_extract.h"
#include "match/vx_verify_by_template.h"
#include "match/vx_verify_two_template.h"
#include "state/vx_quality_cfg.h"
#include "test_support/vx_adapter_sequence.h"
#include "test_support/vx_subtemplate_builder.h"

namespace verify_by_template_windows_test {

struct Sensor {
  const char* name;
  uint8_t cols, rows;
  std::vector<int32_t> enrollLefts, enrollTops;  // window grid of the enrolled impressions
  std::vector<int32_t> sampleLefts, sampleTops;  // window grid of the third impression
  int genuineFloor;                              // accepted samples, as measured when written
};

const Sensor kSensors[] = {
    {"96x96", 96, 96, {78, 102, 126}, {78, 102, 126}, {90, 114}, {90, 114}, 4},
    {"40x196", 40, 196, {132, 140}, {20, 52, 84}, {124, 136, 148}, {4, 36, 68, 100}, 12},
};

// Displacement of impression 2 against impression 1 of finger 101 (see the two-template window
// tests): the point (x, y) of impression 1 lies at (x, y - 4) of impression 2; impression 3 lies
// where impression 1 does.
constexpr int32_t kSecondDy = -4;

class IdentifyWindowsTest : public vxtest::ConfiguredLibraryTest, public ::testing::WithParamInterface<Sensor> {
 protected:
  void TearDown() override {
    VxSetAlgFlow(0);
    VxClearMatchDetail(&gMatchDetail);
    vxtest::ConfiguredLibraryTest::TearDown();
  }

  int32_t ExtractInto(const vxtest::Plane<uint8_t>& frame, ST_SubTemplate* out) {
    vxtest::Plane<uint8_t> work = frame;
    return VxGetTemplate(work.ptr(), out, nullptr);
  }

  // Finger 0 from windows of impressions 1 and 2 of finger 101: slot 0 is the reference; every
  // other window that matches one already placed in its frame is placed there too, the others are
  // their own references.
  void EnrollFinger() {
    const Sensor& s = GetParam();
    ST_VeltEnrollTemplate* finger = gEnrolledTemplate[0];
    uint16_t n = 0;
    VxSetAlgFlow(1);
    for (int impression : {1, 2})
      for (int32_t top : s.enrollTops)
        for (int32_t left : s.enrollLefts) {
          const int32_t dy = impression == 2 ? kSecondDy : 0;
          ST_SubTemplate* sub = &finger->subtemplates[n];
          ASSERT_EQ(
              ExtractInto(vxtest::CutWindow(vxtest::Impression(101, impression), top + dy, left, s.rows, s.cols), sub),
              0);
          sub->refIndex = n;
          sub->refPose = kVxIdentityPose;
          // Placed through the first earlier window in the reference's group that it matches.
          for (uint16_t m = 0; m < n; ++m) {
            const ST_SubTemplate* earlier = &finger->subtemplates[m];
            ST_HMatrix H{};
            if (earlier->refIndex != 0 || VxVerifyTwoTemplate(sub, earlier, &H, 0, 1) <= 0) continue;
            sub->refIndex = 0;
            VxComposeHMatrix(&sub->refPose, &H, &earlier->refPose);
            break;
          }
          ++n;
        }
    finger->currentSubtemplatesNum = n;
    finger->validFlg = 1;
    VxSetAlgFlow(2);
  }

  struct Outcome {
    int32_t result;
    uint16_t fingerId;
    uint16_t crossCount;
    uint16_t crossCode;
  };
  Outcome Identify(const vxtest::Plane<uint8_t>& frame) {
    vxtest::OwnedSubTemplate sample;
    EXPECT_EQ(VxInitSubTemplate(sample.get()), 0);
    EXPECT_EQ(ExtractInto(frame, sample.get()), 0);
    EXPECT_EQ(gVeltTempupdateInfor->imageArea, VxSampleFrameArea());  // extraction writes the sample's area
    EXPECT_GT(gVeltTempupdateInfor->imageArea, 0);
    uint16_t fid = 0, update = 0;
    ST_HMatrix pose{};
    const int32_t r = VxVerifyByTemplate(sample.get(), &fid, &update, &pose, 1);
    return Outcome{r, fid, gVeltMachInfo.crossCheckCount, gVeltMachInfo.crossCheckCode};
  }
};

TEST_P(IdentifyWindowsTest, AcceptsTheFingersThirdImpressionAndRefusesOtherFingers) {
  const Sensor& s = GetParam();
  ASSERT_EQ(Configure(s.cols, s.rows), 0);
  ASSERT_EQ(VxCfgImageCols(), s.cols);
  EnrollFinger();
  int linked = 0;
  for (uint16_t i = 1; i < gEnrolledTemplate[0]->currentSubtemplatesNum; ++i)
    linked += gEnrolledTemplate[0]->subtemplates[i].refIndex == 0;
  EXPECT_GE(linked, 1);

  int accepted = 0, checked = 0;
  std::string outcomes;
  for (int32_t top : s.sampleTops)
    for (int32_t left : s.sampleLefts) {
      const Outcome o = Identify(vxtest::CutWindow(vxtest::Impression(101, 3), top, left, s.rows, s.cols));
      EXPECT_TRUE(o.result == 0 || o.result < 0);
      if (o.result == 0) {
        ++accepted;
        EXPECT_EQ(o.fingerId, 0);
        if (o.crossCount > 0) {
          ++checked;
          EXPECT_NE(o.crossCode, 10);
          EXPECT_NE(o.crossCode, 0);
        }
      }
      outcomes += std::to_string(o.result) + "/" + std::to_string(o.crossCount) + " ";
    }
  std::printf("%s: %d accepted (%d after a cross check): %s\n", s.name, accepted, checked, outcomes.c_str());
  EXPECT_GE(accepted, s.genuineFloor) << outcomes;
  if (VxCfgMulTemplateCrossCheckEn() == 1) {
    EXPECT_GE(checked, 1) << outcomes;
  }

  std::string impostors;
  for (int f = 102; f <= 108; ++f) {
    const Outcome o =
        Identify(vxtest::CutWindow(vxtest::Impression(f, 1), 150 - s.rows / 2, 150 - s.cols / 2, s.rows, s.cols));
    EXPECT_NE(o.result, 0) << "finger " << f;
    EXPECT_EQ(o.fingerId, 255) << "finger " << f;
    impostors += std::to_string(o.result) + " ";
  }
  std::printf("%s impostors: %s\n", s.name, impostors.c_str());
}

INSTANTIATE_TEST_SUITE_P(HostSensors, IdentifyWindowsTest, ::testing::ValuesIn(kSensors),
                         [](const ::testing::TestParamInfo<Sensor>& info) {
                           return std::string(info.param.cols == 96 ? "Square96" : "Strip40x196");
                         });

}  // namespace verify_by_template_windows_test

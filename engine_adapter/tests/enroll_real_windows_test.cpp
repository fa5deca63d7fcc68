// Enrollment of real touches: windows cut at small shifts and turns from three impressions of one
// finger (FVC2002 DB3_B, finger 101), run through hostmatcher's algorithm bridge as the engine
// drives it (its quality gate, its tips windows by sample count and its position and force rules),
// with the real extraction and matcher.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "front/vx_config.h"
#include "front/vx_enroll_image.h"
#include "front/vx_resources.h"
#include "front/vx_setters.h"
#include "match/vx_sub_template.h"
#include "front/vx_template_store.h"
#include "tests/real_library_road.h"

namespace enroll_real_windows_test {

struct Touch {
  int impression;
  float dx, dy, degrees;
};
// Touches around the middle of the print, as a user's successive placements.
const Touch kTouches[] = {
    {1, 0, 0, 0},      {1, 10, -8, 4}, {2, -12, 10, -6}, {1, 6, 14, 8}, {3, 0, 0, 0},     {2, 14, -4, 3},
    {3, -10, -12, -4}, {1, -16, 4, 6}, {2, 4, 18, -8},   {3, 12, 8, 5}, {1, 20, -16, -3}, {2, -6, -18, 7},
};

struct SensorSet {
  uint8_t cols, rows;
};

class EnrollRealWindowsTest : public hmtest::RealLibraryRoadTest, public testing::WithParamInterface<SensorSet> {
 protected:
  void SetUp() override {
    RealLibraryRoadTest::SetUp();
    ASSERT_EQ(Configure(GetParam().cols, GetParam().rows), 0);
    for (const Touch& t : kTouches)
      touches_.push_back(
          hmtest::PrintTouch(101, t.impression, GetParam().cols, GetParam().rows, t.dx, t.dy, t.degrees));
  }
  static const ST_VeltEnrollTemplate& Finger(uint16_t f = 0) { return *gEnrolledTemplate[f]; }
  // The touch of the best quality: it passes the enrollment's quality gate.
  std::vector<uint8_t> BestTouch() {
    size_t best = 0;
    uint32_t bestQuality = 0;
    for (size_t n = 0; n < touches_.size(); ++n) {
      std::vector<uint8_t> pixels(touches_[n]);
      const Gate g = Quality(pixels);
      if (g.result.quality > bestQuality) {
        bestQuality = g.result.quality;
        best = n;
      }
    }
    EXPECT_GE(bestQuality, gVeltConfigInfo->imageQualityScore);
    return touches_[best];
  }

  std::vector<std::vector<uint8_t>> touches_;
};

// The touches offered until the engine has its samples: each step's answer is one the engine knows,
// the library holds exactly the positions the bridge wrote (a forced sample's position is taken
// again by the next sample unless it was the fourth forced attempt), an added sub-template never
// lowers the coverage, and the touches of one finger join groups.
TEST_P(EnrollRealWindowsTest, AdapterRoadBuildsOneConsistentTemplate) {
  uint32_t lastCoverage = 0, firstCoverage = 0;
  uint16_t before = 0;
  const Enrollment e = Enroll(touches_, [&](const Offer& o, const Enrollment& so) {
    SCOPED_TRACE(testing::Message() << "window " << o.touch);
    std::printf("window %2zu: quality %3u area %3u cond %3u%s\n", o.touch, o.gate.result.quality,
                o.gate.result.coverage, o.gate.result.humdity, o.gate.passed() ? "" : " (gate refuses)");
    if (!o.gate.passed()) return;
    const int32_t info = o.result.acquired_info;
    std::printf("  enroll %d, acquired %d%s, count %d, coverage %u\n", o.rc, info, o.normal ? "" : " (forced call)",
                Finger().currentSubtemplatesNum, Finger().coverage);
    EXPECT_EQ(o.rc, 0) << "no system error";
    EXPECT_TRUE(info == 0 || info == kAcquiredPlacementHint || info == kAcquiredNotUsed) << info;
    if (o.normal) {
      EXPECT_TRUE(o.counted) << "a sample the normal call took counts";
    }
    EXPECT_EQ(Finger().currentSubtemplatesNum, so.positions.size()) << "the library holds the positions written";
    if (Finger().currentSubtemplatesNum > before) {
      EXPECT_GE(Finger().coverage, lastCoverage) << "an added sub-template never lowers the coverage";
    }
    before = Finger().currentSubtemplatesNum;
    if (firstCoverage == 0) firstCoverage = Finger().coverage;
    lastCoverage = Finger().coverage;
  });
  const uint16_t count = Finger().currentSubtemplatesNum;
  EXPECT_GE(e.counted, 4u) << "most real touches of one finger are accepted";
  EXPECT_GT(lastCoverage, firstCoverage);
  bool linked = false;
  for (uint16_t i = 0; i < count; ++i) {
    const ST_SubTemplate& t = Finger().subtemplates[i];
    ASSERT_LT(t.refIndex, count) << i;
    EXPECT_EQ(Finger().subtemplates[t.refIndex].refIndex, t.refIndex) << i << "'s group reference heads its group";
    linked |= t.refIndex != i;
  }
  EXPECT_TRUE(linked) << "touches of one finger join groups";
}

// The library's finger 1 holds the finger already: the normal entry finds it (-7) and stores nothing;
// the bridge's enroll_image keeps the sample by the forced call at the same position, answers the
// placement hint and does not count it.
TEST_P(EnrollRealWindowsTest, AnEnrolledFingerIsFoundAndTheForcedCallStoresIt) {
  // Finger 1 holds the finger already (another touch first, then this one).
  std::vector<uint8_t> pixels = BestTouch();
  std::vector<uint8_t> other(touches_[touches_[0] == pixels ? 1 : 0]);
  ASSERT_EQ(velt_ForceEnrollByImage(1, 0, other.data()), 0);
  ASSERT_EQ(velt_ForceEnrollByImage(1, 1, pixels.data()), 0);
  ASSERT_EQ(VxSetTplValidFlag(1), 0);
  ASSERT_EQ(gVeltConfigInfo->duplicateCheckEn, 1);
  std::vector<uint8_t> sample = pixels;
  EXPECT_EQ(velt_EnrollByImage(0, 0, sample.data()), -7);
  EXPECT_EQ(Finger().currentSubtemplatesNum, 0);

  const Enrollment e = Enroll({pixels});
  ASSERT_EQ(e.offers.size(), 1u);
  const Offer& o = e.offers[0];
  ASSERT_TRUE(o.gate.passed());
  EXPECT_EQ(o.rc, 0);
  EXPECT_EQ(o.result.acquired_info, kAcquiredPlacementHint);
  EXPECT_FALSE(o.normal);
  EXPECT_TRUE(o.stored);
  EXPECT_FALSE(o.counted);
  EXPECT_EQ(o.position, 0);
  EXPECT_EQ(Finger().currentSubtemplatesNum, 1);
  EXPECT_EQ(algo_->forced_offset, 0) << "the next sample takes the same position";
}

TEST_P(EnrollRealWindowsTest, TheSameTouchTwiceIsRefusedByTheTips) {
  gVeltConfigInfo->duplicateCheckEn = 0;
  velt_SetEnrollmentTipsParameter(40, 80, 0, 10);
  std::vector<uint8_t> pixels = BestTouch();
  ASSERT_EQ(velt_EnrollByImage(0, 0, pixels.data()), 0);
  EXPECT_EQ(velt_EnrollByImage(0, 1, pixels.data()), -6);
  EXPECT_EQ(std::memcmp(g_fp_image_buf->g_forceEnrollBuf, g_fp_image_buf->g_fpImageBuf, g_fp_image_buf->size), 0);
  EXPECT_EQ(Finger().currentSubtemplatesNum, 1);
}

INSTANTIATE_TEST_SUITE_P(Sensors, EnrollRealWindowsTest, testing::Values(SensorSet{96, 96}, SensorSet{40, 196}),
                         [](const testing::TestParamInfo<SensorSet>& info) {
                           return std::to_string(info.param.cols) + "x" + std::to_string(info.param.rows);
                         });

}  // namespace enroll_real_windows_test

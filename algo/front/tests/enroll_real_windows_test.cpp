// Enrollment of real touches: windows cut at small shifts and turns from three impressions of one
// finger (FVC2002 DB3_B, finger 101), run through the library as the host adapter configures and
// drives it (its quality gate, its tips windows and its position and force rules), with the real
// extraction and matcher.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "front/vx_config.h"
#include "front/vx_enroll_image.h"
#include "front/vx_quality_entries.h"
#include "front/vx_resources.h"
#include "front/vx_setters.h"
#include "match/vx_sub_template.h"
#include "front/vx_template_store.h"
#include "test_support/vx_adapter_sequence.h"
#include "test_support/vx_print_windows.h"

namespace {

using vxtest::Plane;

struct Touch {
  int impression;
  float dx, dy, degrees;
};
// Touches around the middle of the print, as a user's successive placements.
const Touch kTouches[] = {
    {1, 0, 0, 0},    {1, 10, -8, 4},  {2, -12, 10, -6}, {1, 6, 14, 8},   {3, 0, 0, 0},   {2, 14, -4, 3},
    {3, -10, -12, -4}, {1, -16, 4, 6}, {2, 4, 18, -8},  {3, 12, 8, 5},   {1, 20, -16, -3}, {2, -6, -18, 7},
};

// Each touch reloads its impression's bitmap and cuts a rows-by-cols window. The window is centred
// at the print's middle plus dx and dy and turned by the touch's degrees, so element n of the
// result is touch n of kTouches.
std::vector<Plane<uint8_t>> Touches(int32_t rows, int32_t cols) {
  std::vector<Plane<uint8_t>> out;
  for (const Touch& t : kTouches) {
    const Plane<uint8_t> print =
        vxtest::LoadFingerprint("fingerprints/fvc2002-db3b/101_" + std::to_string(t.impression) + ".bmp");
    out.push_back(vxtest::PrintWindow(print, rows, cols, print.cols / 2.0f + t.dx, print.rows / 2.0f + t.dy, t.degrees));
  }
  return out;
}

using vxtest::AdapterEnrollment;

// Fields are in cols-then-rows order, so SensorSet{40, 196} is 40 columns by 196 rows.
struct SensorSet {
  uint8_t cols, rows;
};

class EnrollRealWindowsTest : public vxtest::ConfiguredLibraryTest, public testing::WithParamInterface<SensorSet> {
 protected:
  // Configure must succeed before the touches are cut, because the window size comes from the same
  // sensor parameters; a failed ASSERT here stops the test before its body runs.
  void SetUp() override {
    ConfiguredLibraryTest::SetUp();
    ASSERT_EQ(Configure(GetParam().cols, GetParam().rows), 0);
    touches_ = Touches(GetParam().rows, GetParam().cols);
  }
  // This dereferences the library's slot pointer directly, so it relies on Configure having set up
  // finger f.
  static const ST_VeltEnrollTemplate& Finger(uint16_t f = 0) { return *gEnrolledTemplate[f]; }
  // The touch of the best quality: it passes the enrollment's quality gate.
  std::vector<uint8_t> BestTouch() {
    // Each touch is copied because the quality call takes a writable pointer. The strict > keeps
    // the earliest of equal qualities, and if every quality is 0, touch 0 is returned.
    size_t best = 0;
    uint8_t bestQuality = 0;
    for (size_t n = 0; n < touches_.size(); ++n) {
      std::vector<uint8_t> pixels(touches_[n].data);
      uint8_t quality = 0, area = 0, cond = 0;
      velt_SendImageAndGetQualityAreaCond(pixels.data(), &quality, &area, &cond);
      if (quality > bestQuality) {
        bestQuality = quality;
        best = n;
      }
    }
    EXPECT_GE(bestQuality, gVeltConfigInfo->imageQualityScore);
    return touches_[best].data;
  }

  std::vector<Plane<uint8_t>> touches_;
};

TEST_P(EnrollRealWindowsTest, AdapterRoadBuildsOneConsistentTemplate) {
  const vxtest::AdapterSettings s = vxtest::AdapterSettings::ForSensor(GetParam().cols, GetParam().rows);
  AdapterEnrollment adapter(s);
  uint32_t lastCoverage = 0, firstCoverage = 0, sample = 0;
  for (size_t n = 0; n < touches_.size(); ++n) {
    SCOPED_TRACE(testing::Message() << "window " << n);
    std::vector<uint8_t> pixels(touches_[n].data);
    // Gate gets the window index n, while Offer gets the count of touches that passed the gate, so
    // the two numbers differ once a touch is gated out.
    if (!AdapterEnrollment::Gate(pixels.data(), static_cast<int>(n))) continue;
    const uint16_t before = Finger().currentSubtemplatesNum;
    const auto [r, f] = adapter.Offer(pixels.data(), sample++);
    std::printf("  enroll %d, forced %d, count %d, coverage %u\n", r, f, Finger().currentSubtemplatesNum,
                Finger().coverage);
    EXPECT_TRUE(r == 0 || r == -2 || r == -3 || r == -4 || r == -5 || r == -6 || r == -7) << r;
    EXPECT_TRUE(f == 1 || f == 0 || f == -2 || f == -3 || f == -5) << f;
    // The adapter's count of written positions must track the finger's sub-template count after
    // every offer, whether the offer was accepted or forced.
    EXPECT_EQ(Finger().currentSubtemplatesNum, adapter.PositionsWritten());
    if (Finger().currentSubtemplatesNum > before) {
      EXPECT_GE(Finger().coverage, lastCoverage) << "an added sub-template never lowers the coverage";
    }
    // This stays 0 until the first offer that leaves a nonzero coverage, so the growth check below
    // compares against that first coverage.
    if (firstCoverage == 0) firstCoverage = Finger().coverage;
    lastCoverage = Finger().coverage;
  }
  const uint16_t count = Finger().currentSubtemplatesNum;
  // This requires at least 4 of the 12 touches to be accepted.
  EXPECT_GE(adapter.Accepted(), 4u) << "most real touches of one finger are accepted";
  EXPECT_GT(lastCoverage, firstCoverage);
  bool linked = false;
  // Every group reference must lie below the count and point at a slot that references itself, so
  // groups are one level deep. The flag is set if any slot points somewhere other than itself.
  for (uint16_t i = 0; i < count; ++i) {
    const ST_SubTemplate& t = Finger().subtemplates[i];
    ASSERT_LT(t.refIndex, count) << i;
    EXPECT_EQ(Finger().subtemplates[t.refIndex].refIndex, t.refIndex) << i << "'s group reference heads its group";
    linked |= t.refIndex != i;
  }
  EXPECT_TRUE(linked) << "touches of one finger join groups";
}

TEST_P(EnrollRealWindowsTest, AnEnrolledFingerIsFoundAndTheForcedCallStoresIt) {
  // Finger 1 holds the finger already (another touch first, then this one).
  std::vector<uint8_t> pixels = BestTouch();
  // This uses touch 0 as the other touch unless touch 0 holds the same pixels as the best one, in
  // which case touch 1 is used.
  std::vector<uint8_t> other(touches_[touches_[0].data == pixels ? 1 : 0].data);
  ASSERT_EQ(velt_ForceEnrollByImage(1, 0, other.data()), 0);
  ASSERT_EQ(velt_ForceEnrollByImage(1, 1, pixels.data()), 0);
  ASSERT_EQ(VxSetTplValidFlag(1), 0);
  ASSERT_EQ(gVeltConfigInfo->duplicateCheckEn, 1);
  // Finger 1 was force-enrolled with this same image and marked valid, so the duplicate check
  // refuses it with -7 and finger 0 stays empty; the forced call then stores it regardless.
  EXPECT_EQ(velt_EnrollByImage(0, 0, pixels.data()), -7);
  EXPECT_EQ(Finger().currentSubtemplatesNum, 0);
  EXPECT_EQ(velt_ForceEnrollByImage(0, 0, pixels.data()), 0);
  EXPECT_EQ(Finger().currentSubtemplatesNum, 1);
}

TEST_P(EnrollRealWindowsTest, TheSameTouchTwiceIsRefusedByTheTips) {
  // The duplicate check is off, so a second identical touch cannot end at -7 and the tips rule is
  // the one that refuses it.
  gVeltConfigInfo->duplicateCheckEn = 0;
  velt_SetEnrollmentTipsParameter(40, 80, 0, 10);
  std::vector<uint8_t> pixels = BestTouch();
  ASSERT_EQ(velt_EnrollByImage(0, 0, pixels.data()), 0);
  EXPECT_EQ(velt_EnrollByImage(0, 1, pixels.data()), -6);
  // After the refusal, the forced-enroll buffer holds the same bytes as the image buffer.
  EXPECT_EQ(std::memcmp(g_fp_image_buf->g_forceEnrollBuf, g_fp_image_buf->g_fpImageBuf, g_fp_image_buf->size), 0);
  EXPECT_EQ(Finger().currentSubtemplatesNum, 1);
}

INSTANTIATE_TEST_SUITE_P(Sensors, EnrollRealWindowsTest, testing::Values(SensorSet{96, 96}, SensorSet{40, 196}),
                         [](const testing::TestParamInfo<SensorSet>& info) {
                           // The uint8_t fields promote to int in std::to_string, giving names
                           // such as "96x96" and "40x196".
                           return std::to_string(info.param.cols) + "x" + std::to_string(info.param.rows);
                         });

}  // namespace

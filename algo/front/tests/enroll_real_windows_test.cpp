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
#include "front/vx_sub_template.h"
#include "front/vx_template_store.h"
#include "test_support/vx_adapter_sequence.h"

namespace {

using vxtest::Plane;

// A rows x cols window of print centred at (cx, cy) and turned by degrees, bilinear.
Plane<uint8_t> Window(const Plane<uint8_t>& print, int32_t rows, int32_t cols, float cx, float cy, float degrees) {
  Plane<uint8_t> w(rows, cols);
  const float a = degrees * std::numbers::pi_v<float> / 180.0f;
  const float c = std::cos(a), s = std::sin(a);
  for (int32_t y = 0; y < rows; ++y) {
    for (int32_t x = 0; x < cols; ++x) {
      const float dx = static_cast<float>(x) - cols / 2.0f, dy = static_cast<float>(y) - rows / 2.0f;
      const float sx = cx + c * dx - s * dy, sy = cy + s * dx + c * dy;
      const int32_t x0 = static_cast<int32_t>(std::floor(sx)), y0 = static_cast<int32_t>(std::floor(sy));
      const float fx = sx - x0, fy = sy - y0;
      auto at = [&print](int32_t r, int32_t q) -> float {
        r = std::clamp(r, 0, print.rows - 1);
        q = std::clamp(q, 0, print.cols - 1);
        return print.at(r, q);
      };
      const float v = (1 - fy) * ((1 - fx) * at(y0, x0) + fx * at(y0, x0 + 1)) +
                      fy * ((1 - fx) * at(y0 + 1, x0) + fx * at(y0 + 1, x0 + 1));
      w.at(y, x) = static_cast<uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f));
    }
  }
  return w;
}

struct Touch {
  int impression;
  float dx, dy, degrees;
};
// Touches around the middle of the print, as a user's successive placements.
const Touch kTouches[] = {
    {1, 0, 0, 0},    {1, 10, -8, 4},  {2, -12, 10, -6}, {1, 6, 14, 8},   {3, 0, 0, 0},   {2, 14, -4, 3},
    {3, -10, -12, -4}, {1, -16, 4, 6}, {2, 4, 18, -8},  {3, 12, 8, 5},   {1, 20, -16, -3}, {2, -6, -18, 7},
};

std::vector<Plane<uint8_t>> Touches(int32_t rows, int32_t cols) {
  std::vector<Plane<uint8_t>> out;
  for (const Touch& t : kTouches) {
    const Plane<uint8_t> print =
        vxtest::LoadFingerprint("fingerprints/fvc2002-db3b/101_" + std::to_string(t.impression) + ".bmp");
    out.push_back(Window(print, rows, cols, print.cols / 2.0f + t.dx, print.rows / 2.0f + t.dy, t.degrees));
  }
  return out;
}

// The host adapter's enrollment of one finger in slot 0: its sample gate, its tips window by
// sample index and its position and force rules.
class AdapterEnrollment {
 public:
  explicit AdapterEnrollment(const vxtest::AdapterSettings& s) : s_(s) {}

  // The adapter's quality gate while enrolling: true when the sample may be offered.
  static bool Gate(uint8_t* pixels, int n) {
    uint8_t quality = 0, area = 0, cond = 0;
    velt_SendImageAndGetQualityAreaCond(pixels, &quality, &area, &cond);
    const bool pass = area >= 60 && cond >= 20 && quality >= 30 && area >= 15 && cond >= 10 && quality >= 20;
    std::printf("window %2d: quality %3d area %3d cond %3d%s\n", n, quality, area, cond, pass ? "" : " (gate refuses)");
    return pass;
  }

  // One accepted sample (the adapter's enroll_image): the results of the normal and the forced call
  // (1 when the forced one was not made).
  std::pair<int32_t, int32_t> Offer(uint8_t* pixels, uint32_t sampleIndex) {
    uint32_t minArea = s_.enroll_minArea_threshold, maxArea = s_.enroll_maxArea_threshold;
    uint8_t angle = s_.enroll_angle_threshold;
    if (s_.enroll_max_templates < 17) {  // Area1..3 = 100, maxArea1..3 = 70
      minArea = 100;
      maxArea = 70;
      angle = sampleIndex >= 11 ? 5 : 10;
    }
    velt_SetEnrollmentTipsParameter(minArea, maxArea, s_.enroll_delta_threshold, angle);
    const uint16_t position = static_cast<uint16_t>(accepted_ + forcedOffset_);
    const int32_t r = velt_EnrollByImage(0, position, pixels);
    if (r == 0) {
      ++accepted_;
      written_.insert(position);
      return {r, 1};
    }
    if (r != -7 && r != -6 && r != -3) return {r, 1};
    ++forcedOffset_;
    ++forcedAttempts_;
    const int32_t f = velt_ForceEnrollByImage(0, position, pixels);
    if (f == 0) {
      written_.insert(position);
      if (forcedAttempts_ < 4) --forcedOffset_;
    } else if (f != -1) {
      --forcedOffset_;
      --forcedAttempts_;
    }
    return {r, f};
  }

  size_t PositionsWritten() const { return written_.size(); }
  uint32_t Accepted() const { return accepted_; }

 private:
  vxtest::AdapterSettings s_;
  uint32_t accepted_ = 0, forcedOffset_ = 0, forcedAttempts_ = 0;
  std::set<uint16_t> written_;
};

struct SensorSet {
  uint8_t cols, rows;
};

class EnrollRealWindowsTest : public vxtest::ConfiguredLibraryTest, public testing::WithParamInterface<SensorSet> {
 protected:
  void SetUp() override {
    ConfiguredLibraryTest::SetUp();
    ASSERT_EQ(Configure(GetParam().cols, GetParam().rows), 0);
    touches_ = Touches(GetParam().rows, GetParam().cols);
  }
  static const ST_VeltEnrollTemplate& Finger(uint16_t f = 0) { return *gEnrolledTemplate[f]; }
  // The touch of the best quality: it passes the enrollment's quality gate.
  std::vector<uint8_t> BestTouch() {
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
    if (!AdapterEnrollment::Gate(pixels.data(), static_cast<int>(n))) continue;
    const uint16_t before = Finger().currentSubtemplatesNum;
    const auto [r, f] = adapter.Offer(pixels.data(), sample++);
    std::printf("  enroll %d, forced %d, count %d, coverage %u\n", r, f, Finger().currentSubtemplatesNum,
                Finger().coverage);
    EXPECT_TRUE(r == 0 || r == -2 || r == -3 || r == -4 || r == -5 || r == -6 || r == -7) << r;
    EXPECT_TRUE(f == 1 || f == 0 || f == -2 || f == -3 || f == -5) << f;
    EXPECT_EQ(Finger().currentSubtemplatesNum, adapter.PositionsWritten());
    if (Finger().currentSubtemplatesNum > before) {
      EXPECT_GE(Finger().coverage, lastCoverage) << "an added sub-template never lowers the coverage";
    }
    if (firstCoverage == 0) firstCoverage = Finger().coverage;
    lastCoverage = Finger().coverage;
  }
  const uint16_t count = Finger().currentSubtemplatesNum;
  EXPECT_GE(adapter.Accepted(), 4u) << "most real touches of one finger are accepted";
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

TEST_P(EnrollRealWindowsTest, AnEnrolledFingerIsFoundAndTheForcedCallStoresIt) {
  // Finger 1 holds the finger already (another touch first, then this one).
  std::vector<uint8_t> pixels = BestTouch();
  std::vector<uint8_t> other(touches_[touches_[0].data == pixels ? 1 : 0].data);
  ASSERT_EQ(velt_ForceEnrollByImage(1, 0, other.data()), 0);
  ASSERT_EQ(velt_ForceEnrollByImage(1, 1, pixels.data()), 0);
  ASSERT_EQ(VxSetTplValidFlag(1), 0);
  ASSERT_EQ(gVeltConfigInfo->duplicateCheckEn, 1);
  EXPECT_EQ(velt_EnrollByImage(0, 0, pixels.data()), -7);
  EXPECT_EQ(Finger().currentSubtemplatesNum, 0);
  EXPECT_EQ(velt_ForceEnrollByImage(0, 0, pixels.data()), 0);
  EXPECT_EQ(Finger().currentSubtemplatesNum, 1);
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

}  // namespace

// Grey boundaries (histogram and sigma), the contrast stretch and the local normalisation.
#include <cstdint>
#include <string>
#include <vector>

#include "image/vx_grey_stretch.h"
#include "image/vx_mean_std.h"
#include "image/tests/test_helpers.h"
#include "test_support/vx_test.h"

namespace grey_stretch_test {

namespace {

using vxtest::Enter;
using vxtest::Leave;
using vxtest::Plane;
using vxtest::Texts;

// A 1-row plane of the given samples, every one masked unless listed in `unmasked`.
struct Samples {
  std::vector<int32_t> values;
  std::vector<uint8_t> mask;
  void Add(int32_t v, int times = 1, uint8_t m = 1) {
    values.insert(values.end(), times, v);
    mask.insert(mask.end(), times, m);
  }
  int32_t cols() const { return static_cast<int32_t>(values.size()); }
};

// 200 masked samples {0, 1, 196 x 200, 398, 399}: min 0, range 399, every sample whole in its own
// bin (weight 399 each) and the half-per-cent weight T = 399.
Samples QuirkFixture() {
  Samples s;
  s.Add(0);
  s.Add(1);
  s.Add(200, 196);
  s.Add(398);
  s.Add(399);
  return s;
}

class BoundaryTest : public vxtest::AlgoTest {};

using BoundaryFn = void (*)(const int32_t*, const uint8_t*, int32_t, int32_t, int32_t*, int32_t*);

struct BoundaryCase {
  const char* name;
  Samples s;
  int32_t upper, lower;
};

void ExpectBounds(BoundaryFn bounds, const std::vector<BoundaryCase>& cases) {
  for (const BoundaryCase& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t upper = -1, lower = -1;
    bounds(c.s.values.data(), c.s.mask.data(), 1, c.s.cols(), &upper, &lower);
    EXPECT_EQ(upper, c.upper);
    EXPECT_EQ(lower, c.lower);
  }
}

// Kept as tuned: walking down from bin 399, bin 398 is the first whose running weight passes T;
// T lies at the bin's start, so the walk steps back to 397 (a lower value), not up to 399.
TEST_F(BoundaryTest, HistogramUpperWalkStepsBackToJMinusOne) {
  const Samples s = QuirkFixture();
  int32_t upper = -1, lower = -1;
  VxGetBoundaryByHist(s.values.data(), s.mask.data(), 1, s.cols(), &upper, &lower);
  EXPECT_EQ(upper, 397);  // (397 * 399 + 200) / 399
  EXPECT_EQ(lower, 0);    // bin 1 passes T, one step back to bin 0
  EXPECT_EQ(LogTexts(), (Texts{Enter("VxGetBoundaryByHist"), Leave("VxGetBoundaryByHist")}));
}

TEST_F(BoundaryTest, HistogramFixtures) {
  std::vector<BoundaryCase> cases;
  {
    // A sample at 2 of range 5 splits its weight 5 as 2 to bin 159 and 3 to bin 160
    // (t = 798 = 159 * 5 + 3). T = 5: bin 399 alone does not pass it, bin 160 does and T lies
    // at its start: index 159, upper = (159 * 5 + 200) / 399 = 2. Bin 0 (weight 990) passes at
    // once with T nearer its start: index -1, lower = (-5 + 200) / 399 + 0 = 0.
    Samples s;
    s.Add(0, 198);
    s.Add(2);
    s.Add(5);
    cases.push_back({"split weight", s, 2, 0});
  }
  {
    Samples s;
    s.Add(5, 3, 0);
    cases.push_back({"no masked sample: the range wraps to 1", s, 2147483647, 2147483647});
  }
  {
    Samples s;
    s.Add(77, 150);
    s.Add(1000, 3, 0);
    cases.push_back({"all masked equal: the histogram stays empty", s, 77, 77});
  }
  {
    // Two samples: min -100 range 300, T = 3. Bin 0 and bin 399 hold 300 each; both walks pass
    // at once with T nearer the bin's start: lower index -1 gives (-300 + 200) / 399 - 100,
    // upper index 398 gives (398 * 300 + 200) / 399 - 100 = 199.
    Samples s;
    s.Add(-100);
    s.Add(200);
    cases.push_back({"negative samples", s, 199, -100});
  }
  {
    // The upper walk ends at bin 1: bin 0 would pass T = 201 * 1000 / 200 = 1005 at once with T
    // near its start (index -1, upper -2); unvisited, no bin qualifies and the index is 0. The
    // lower walk starts at bin 0 and does take index -1: (-1000 + 200) / 399 = -2.
    Samples s;
    s.Add(0, 200);
    s.Add(1000);
    cases.push_back({"bin 0 is not on the upper walk", s, 0, -2});
  }
  ExpectBounds(VxGetBoundaryByHist, cases);
}

TEST_F(BoundaryTest, SigmaFixtures) {
  std::vector<BoundaryCase> cases;
  {
    Samples s;
    s.Add(10, 100);
    s.Add(5000, 50, 0);
    cases.push_back({"100 masked samples", s, 0, 0});
  }
  {
    Samples s;
    s.Add(50, 101);
    cases.push_back({"flat: plus and minus 3", s, 53, 47});
  }
  {
    // s = 1111, q = 22321, n = 101: mean = 1161 / 101 = 11, var = 22371 / 101 - 121 = 100.
    Samples s;
    s.Add(10, 100);
    s.Add(111);
    cases.push_back({"mean 11, deviation 10", s, 41, -19});
  }
  {
    const Samples s = QuirkFixture();
    // mean = 40098 / 200 = 200, var = 8157706 / 200 - 40000 = 788, trunc(sqrt) = 28.
    cases.push_back({"quirk fixture", s, 284, 116});
  }
  ExpectBounds(VxGetBoundaryBySigma, cases);
}

class ImageStrechTest : public vxtest::AlgoTest {};

TEST_F(ImageStrechTest, StretchesEverySampleBetweenTheTightestBounds) {
  Samples s = QuirkFixture();
  s.Add(150, 1, 0);    // unmasked, inside the bounds
  s.Add(-1000, 1, 0);  // unmasked, below
  s.Add(5000, 1, 0);   // unmasked, above
  // lo = max(lowerH 0, min 0, lowerS 116) = 116; hi = min(max 399, upperH 397, upperS 284) = 284.
  ASSERT_EQ(VxImageStrech(s.values.data(), s.mask.data(), 1, s.cols()), 0);
  auto stretched = [](int32_t p) { return std::clamp(((p - 116) * 255 + 84) / 168, 0, 255); };
  EXPECT_EQ(s.values[0], 0);
  EXPECT_EQ(s.values[2], 128);
  EXPECT_EQ(s.values[2], stretched(200));
  EXPECT_EQ(s.values[199], 255);
  EXPECT_EQ(s.values[200], 52);  // (34 * 255 + 84) / 168
  EXPECT_EQ(s.values[201], 0);
  EXPECT_EQ(s.values[202], 255);
  EXPECT_EQ(LogTexts(), (Texts{Enter("VxImageStrech"), Enter("VxGetBoundaryByHist"), Leave("VxGetBoundaryByHist"),
                               Enter("VxGetBoundaryBySigma"), Leave("VxGetBoundaryBySigma"), Leave("VxImageStrech")}));
}

TEST_F(ImageStrechTest, EmptyIntervalSetsEverySampleToOne) {
  struct Case {
    const char* name;
    Samples s;
  };
  std::vector<Case> cases;
  {
    Samples s;
    s.Add(9, 4, 0);
    cases.push_back({"no masked sample", s});
  }
  {
    Samples s;
    for (int i = 0; i < 100; ++i) s.Add(i * 3);
    s.Add(-50, 2, 0);
    cases.push_back({"100 masked samples: sigma bounds 0 and 0", s});
  }
  {
    Samples s;
    s.Add(120, 150);
    s.Add(3, 1, 0);
    cases.push_back({"more than 100, all equal", s});
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(VxImageStrech(c.s.values.data(), c.s.mask.data(), 1, c.s.cols()), 0);
    EXPECT_EQ(c.s.values, std::vector<int32_t>(c.s.values.size(), 1));
  }
}

TEST_F(ImageStrechTest, BadArgumentsLeaveThePlaneUntouched) {
  std::vector<int32_t> plane = {4, 5, 6, 7};
  const std::vector<int32_t> before = plane;
  const uint8_t mask[4] = {1, 1, 1, 1};
  struct Case {
    const char* name;
    int32_t* plane;
    const uint8_t* mask;
    int32_t rows, cols;
  };
  const Case cases[] = {{"null plane", nullptr, mask, 2, 2},
                        {"null mask", plane.data(), nullptr, 2, 2},
                        {"rows 0", plane.data(), mask, 0, 4},
                        {"cols 0", plane.data(), mask, 4, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    EXPECT_EQ(VxImageStrech(c.plane, c.mask, c.rows, c.cols), -1);
    EXPECT_EQ(LogTexts(), Texts{Enter("VxImageStrech")});
    EXPECT_EQ(plane, before);
  }
}

// ---- local normalisation ---------------------------------------------------------------------

// A 196 x 40 window (the small sensor's frame) cut from a bundled print.
Plane<uint16_t> SensorWindow(int32_t top, int32_t left) {
  const Plane<uint8_t> print = vxtest::LoadFingerprint("fingerprints/fvc2002-db3b/101_1.bmp");
  Plane<uint16_t> w(196, 40);
  for (int32_t y = 0; y < w.rows; ++y)
    for (int32_t x = 0; x < w.cols; ++x) w.at(y, x) = print.at(top + y, left + x);
  return w;
}

class LocalNormalizeTest : public vxtest::AlgoTest {};

// The steps as stated: mask below 255, local statistics, z-score in 1/4096 with a rounded
// truncating division, stretch over the mask, low 16 bits.
TEST_F(LocalNormalizeTest, IsTheStretchOfTheLocalZScores) {
  Plane<uint16_t> src = SensorWindow(40, 120);
  for (int32_t y = 0; y < 10; ++y) src.at(y, 5) = 255;  // a saturated streak
  for (int32_t win : {9, 13}) {
    SCOPED_TRACE(win);
    const int64_t n = static_cast<int64_t>(src.rows) * src.cols;
    std::vector<uint8_t> mask(n);
    for (int64_t i = 0; i < n; ++i) mask[i] = src.data[i] < 255;
    std::vector<int32_t> mean(n), dev(n), z(n);
    ASSERT_EQ(VxCalcMeanAndStd(src.ptr(), mask.data(), src.rows, src.cols, win, mean.data(), dev.data()), 0);
    for (int64_t i = 0; i < n; ++i)
      z[i] = dev[i] < 1 ? 0 : static_cast<int32_t>(((src.data[i] * 256LL - mean[i]) * 4096 + dev[i] / 2) / dev[i]);
    ASSERT_EQ(VxImageStrech(z.data(), mask.data(), src.rows, src.cols), 0);

    Plane<uint16_t> dst(src.rows, src.cols, 999);
    ASSERT_EQ(VxLocalNormalize(src.ptr(), src.rows, src.cols, win, dst.ptr()), 0);
    for (int64_t i = 0; i < n; ++i) ASSERT_EQ(dst.data[i], z[i]) << i;
    EXPECT_EQ(*std::max_element(dst.data.begin(), dst.data.end()), 255);
    EXPECT_EQ(*std::min_element(dst.data.begin(), dst.data.end()), 0);
  }
}

TEST_F(LocalNormalizeTest, SaturatedPlaneGivesAllOnes) {
  Plane<uint16_t> src(7, 13, 255);
  src.at(3, 3) = 300;
  Plane<uint16_t> dst(7, 13, 0);
  ASSERT_EQ(VxLocalNormalize(src.ptr(), 7, 13, 9, dst.ptr()), 0);
  EXPECT_EQ(dst.data, std::vector<uint16_t>(91, 1));
}

TEST_F(LocalNormalizeTest, TraceOrder) {
  const Plane<uint16_t> src = vxtest::RampPlane<uint16_t>(4, 6);
  Plane<uint16_t> dst(4, 6);
  ASSERT_EQ(VxLocalNormalize(src.ptr(), 4, 6, 3, dst.ptr()), 0);
  const std::string in = Enter("VxGetIntegGraph_32u"), out = Leave("VxGetIntegGraph_32u");
  EXPECT_EQ(LogTexts(), (Texts{Enter("VxLocalNormalize"), Enter("VxCalcMeanAndStd"), in, out, in, out, in, out,
                               Leave("VxCalcMeanAndStd"), Enter("VxImageStrech"), Enter("VxGetBoundaryByHist"),
                               Leave("VxGetBoundaryByHist"), Enter("VxGetBoundaryBySigma"),
                               Leave("VxGetBoundaryBySigma"), Leave("VxImageStrech"), Leave("VxLocalNormalize")}));
}

TEST_F(LocalNormalizeTest, BadArgumentsGiveMinusOneWithoutExitTrace) {
  uint16_t src[6] = {1, 2, 3, 4, 5, 6};
  uint16_t dst[6] = {9, 9, 9, 9, 9, 9};
  struct Case {
    const char* name;
    const uint16_t* src;
    uint16_t* dst;
    int32_t rows, cols;
  };
  const Case cases[] = {{"null src", nullptr, dst, 2, 3},
                        {"null dst", src, nullptr, 2, 3},
                        {"rows 0", src, dst, 0, 3},
                        {"cols 0", src, dst, 2, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    EXPECT_EQ(VxLocalNormalize(c.src, c.rows, c.cols, 9, c.dst), -1);
    EXPECT_EQ(LogTexts(), Texts{Enter("VxLocalNormalize")});
  }
  EXPECT_EQ(std::vector<uint16_t>(dst, dst + 6), std::vector<uint16_t>(6, 9));
}

TEST_F(LocalNormalizeTest, RefusedBuffersGiveMinusTwoOrThreeAndLeaveDst) {
  const Plane<uint16_t> src = vxtest::RandomPlane<uint16_t>(9, 14, 5, 0, 254);
  Plane<uint16_t> want(9, 14);
  ASSERT_EQ(VxLocalNormalize(src.ptr(), 9, 14, 9, want.ptr()), 0);
  int run = 0;
  const int faults = vxtest::ForEachAllocFailure([&] {
    ++run;
    Plane<uint16_t> dst(9, 14, 777);
    const int32_t ret = VxLocalNormalize(src.ptr(), 9, 14, 9, dst.ptr());
    if (!VxTestAllocFaultFired()) {
      EXPECT_EQ(ret, 0);
      EXPECT_EQ(dst, want);
      return;
    }
    // Its own four buffers first, then the four of the local statistics.
    EXPECT_EQ(ret, run <= 4 ? -2 : -3);
    EXPECT_EQ(dst.data, std::vector<uint16_t>(dst.data.size(), 777));
  });
  EXPECT_EQ(faults, 8);
}

TEST_F(LocalNormalizeTest, WorksFromTheMemoryPool) {
  const Plane<uint16_t> src = SensorWindow(60, 100);
  Plane<uint16_t> fromPool(196, 40), fromHeap(196, 40);
  vxtest::RunFromMemoryPool([&] { ASSERT_EQ(VxLocalNormalize(src.ptr(), 196, 40, 9, fromPool.ptr()), 0); });
  ASSERT_EQ(VxLocalNormalize(src.ptr(), 196, 40, 9, fromHeap.ptr()), 0);
  EXPECT_EQ(fromPool, fromHeap);
}

}  // namespace

}  // namespace grey_stretch_test

// Local stretch, quantisation and band filter: every step against a brute-force reference written
// from its formulas (direct window sums, direct min/max, per-pixel blur sums), the documented
// cases, and the blur against OpenCV on float copies.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "quality/vx_local_stretch.h"
#include "test_support/vx_test.h"
#include "test_support/vx_test_cv.h"
#include "image/vx_test_hooks.h"

namespace local_stretch_test {

namespace {

using vxtest::Plane;

class LocalStretchTest : public vxtest::AlgoTest {};

// ---- references -------------------------------------------------------------------------------

int Reflect(int p, int n) {
  // A single-sample axis maps every index to 0; otherwise the index is reflected without repeating
  // the edge, and the loop keeps reflecting until it lands inside, so offsets wider than the plane
  // still resolve. Example: p = 9, n = 5 gives 2 x 4 - 9 = -1, then 1.
  if (n == 1) return 0;
  while (p < 0 || p >= n) p = p < 0 ? -p : 2 * (n - 1) - p;
  return p;
}

// Gaussian weights around the centre tap (n - 1) / 2, summed in double, stored as float, then
// normalised, scaled to 16.16 fixed point and truncated toward zero, so each tap loses its
// fraction.
std::vector<int32_t> RefTaps(double s, int n) {
  const int c = (n - 1) / 2;
  std::vector<float> w(static_cast<size_t>(n));
  double sum = 0;
  for (int i = 0; i < n; ++i) {
    const double e = std::exp(-double((i - c) * (i - c)) / (2 * s * s));
    w[static_cast<size_t>(i)] = static_cast<float>(e);
    sum += e;
  }
  std::vector<int32_t> k;
  for (float v : w) k.push_back(static_cast<int32_t>(v * static_cast<float>(1.0 / sum) * 65536.0));
  return k;
}

// Separable brute force: h recomputes one horizontal pass per call (row and columns reflected,
// result shifted right by 16 and truncated), and the vertical pass reuses the symmetric tap k[half
// + t] for both rows y - t and y + t before a second truncating shift.
Plane<uint16_t> RefBlur(const Plane<uint16_t>& src, double s, int size) {
  const auto k = RefTaps(s, size);
  const int half = size / 2;
  auto h = [&](int y, int x) {
    uint32_t acc = 0;
    for (int t = 0; t < size; ++t)
      acc += uint32_t(k[t]) * src.at(Reflect(y, src.rows), Reflect(x - half + t, src.cols));
    return acc >> 16;
  };
  Plane<uint16_t> out(src.rows, src.cols);
  for (int y = 0; y < src.rows; ++y) {
    for (int x = 0; x < src.cols; ++x) {
      uint32_t acc = uint32_t(k[half]) * h(y, x);
      for (int t = 1; t <= half; ++t) acc += uint32_t(k[half + t]) * (h(y - t, x) + h(y + t, x));
      out.at(y, x) = static_cast<uint16_t>(acc >> 16);
    }
  }
  return out;
}

// The robust stretch in plain 64-bit arithmetic; false when it has no range.
bool RefStretch(const std::vector<int64_t>& v, const std::vector<bool>& m, std::vector<uint16_t>* out,
                int64_t* pLow = nullptr, int64_t* pHigh = nullptr) {
  // mn and mx bound the masked values from the ±2^24 sentinels, while pM starts at 0 and so never
  // falls below it; c, s and q count, sum and sum the squares of the masked values.
  int64_t mn = 1 << 24, mx = -(1 << 24), pm = 2147483392, pM = 0, c = 0, s = 0, q = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    if (!m[i]) continue;
    mn = std::min(mn, v[i]), mx = std::max(mx, v[i]);
    pm = std::min(pm, v[i]), pM = std::max(pM, v[i]);
    ++c, s += v[i], q += v[i] * v[i];
  }
  int64_t lo1 = 0, hi1 = 0;
  const int64_t d = pM - pm;
  // The percentile histogram exists only when the spread is at least 1. Each value splits its
  // weight d between bins b and b + 1 in proportion to its position. Example: d = 9, v - pm = 5
  // gives t = 1995, b = 221, f = 6, so 3 goes to bin 221 and 6 to bin 222.
  if (d >= 1) {
    std::vector<int64_t> h(400, 0);
    for (size_t i = 0; i < v.size(); ++i) {
      if (!m[i]) continue;
      const int64_t t = (v[i] - pm) * 399, b = t / d, f = t - b * d;
      // The top value has no bin above it and puts its whole weight into bin 399.
      if (b == 399) {
        h[399] += d;
      } else {
        h[b] += d - f;
        h[b + 1] += f;
      }
    }
    // target is 0.5% of the total weight d x c, truncated. Each walk stops at the first bin whose
    // running sum passes target and steps back one bin when target lies nearer that bin's start.
    // With ten values 0..9, target is 0, so the low walk stops at bin 0 and gives L = -1.
    const int64_t target = d * c * 5 / 1000;
    int64_t L = 399, H = 0, cum = 0;
    for (int k = 0; k < 400; cum += h[k], ++k)
      if (cum + h[k] > target) {
        L = k - ((target - cum) < (h[k] - target + cum) ? 1 : 0);
        break;
      }
    // The high walk runs the same test from bin 399 down to bin 1; if it never stops, H stays 0.
    cum = 0;
    for (int k = 399; k >= 1; cum += h[k], --k)
      if (cum + h[k] > target) {
        H = k - ((target - cum) < (h[k] - target + cum) ? 1 : 0);
        break;
      }
    // Bin indices go back to values with rounding: L x d / 400 + pm.
    lo1 = (L * d + 200) / 400 + pm;
    hi1 = (H * d + 200) / 400 + pm;
  }
  // The percentile bounds are reported before the other bounds are combined, so they can be
  // compared with VxMaskedPercentileRange on their own.
  if (pLow) *pLow = lo1, *pHigh = hi1;
  int64_t lo2 = 0, hi2 = 0;
  // Mean ± 3 sd bounds exist only for more than 100 masked values; otherwise both stay 0, and hi2
  // = 0 caps hi at 0, which leaves positive data with no range. Mean and mean square are rounded,
  // and sd is a truncated square root, 1 when the variance is not positive.
  if (c > 100) {
    const int64_t mean = (s + c / 2) / c, ms = (q + c / 2) / c;
    const int64_t sd = ms > mean * mean ? int64_t(std::sqrt(double(ms - mean * mean))) : 1;
    lo2 = mean - 3 * sd, hi2 = mean + 3 * sd;
  }
  // The tightest of the three lower and three upper bounds wins. Each value then maps to round((v
  // - lo) x 255 / range), clamped to 0..255.
  const int64_t lo = std::max({lo1, mn, lo2}), hi = std::min({mx, hi1, hi2}), range = hi - lo;
  if (range <= 0) return false;
  out->resize(v.size());
  for (size_t i = 0; i < v.size(); ++i)
    (*out)[i] = uint16_t(std::clamp<int64_t>(((v[i] - lo) * 255 + range / 2) / range, 0, 255));
  return true;
}

// For each pixel, the window is clipped to the plane and counts only values strictly between 0 and
// 255. The variance is (n q - s^2) / (n^2 + 1). With n above 1, the mean is rounded in 1/256 units
// and sd is the truncated root times 256. Otherwise the mean stays s x 256 and sd takes the
// variance, raised to 1 if 0. The z-score is scaled by 4096 and rounded, and 0 and 255 pixels are
// left out of the mask.
bool RefWhite(const Plane<uint16_t>& src, int r, std::vector<uint16_t>* out) {
  std::vector<int64_t> z;
  std::vector<bool> m;
  for (int y = 0; y < src.rows; ++y) {
    for (int x = 0; x < src.cols; ++x) {
      int64_t n = 0, s = 0, q = 0;
      for (int yy = std::max(0, y - r); yy <= std::min(src.rows - 1, y + r); ++yy)
        for (int xx = std::max(0, x - r); xx <= std::min(src.cols - 1, x + r); ++xx) {
          const int64_t v = src.at(yy, xx);
          if (v > 0 && v < 255) ++n, s += v, q += v * v;
        }
      const int64_t var = n * q >= s * s ? (n * q - s * s) / (n * n + 1) : 0;
      int64_t mean = s * 256, sd = var;
      if (n > 1) mean = (s * 256 + n / 2) / n, sd = int64_t(std::sqrt(double(var))) * 256;
      if (sd == 0) sd = 1;
      const int64_t v = src.at(y, x);
      z.push_back(((v * 256 - mean) * 4096 + sd / 2) / sd);
      m.push_back(v > 0 && v < 255);
    }
  }
  return RefStretch(z, m, out);
}

// The window is clipped to the plane, and d counts the levels mn..mx inclusive. Example: mn 10, mx
// 20, pixel 15 gives (5 x 256 + 5) / 11 = 116. A window with mx equal to mn maps to 255.
Plane<uint16_t> RefQuant(const Plane<uint16_t>& src, int r) {
  Plane<uint16_t> out(src.rows, src.cols);
  for (int y = 0; y < src.rows; ++y)
    for (int x = 0; x < src.cols; ++x) {
      int mn = 65535, mx = 0;
      for (int yy = std::max(0, y - r); yy <= std::min(src.rows - 1, y + r); ++yy)
        for (int xx = std::max(0, x - r); xx <= std::min(src.cols - 1, x + r); ++xx)
          mn = std::min<int>(mn, src.at(yy, xx)), mx = std::max<int>(mx, src.at(yy, xx));
      const int d = mx - mn + 1;
      out.at(y, x) = mx > mn ? uint16_t(((src.at(y, x) - mn) * 256 + d / 2) / d) : 255;
    }
  return out;
}

// A ridge-like 8-bit plane: a slanted wave plus noise, with a few 0 and 255 pixels.
Plane<uint16_t> Texture(int rows, int cols, uint32_t seed) {
  // The noise adds 0..40 on top of a wave of 110 ± 70, and the sum is clamped to 0..255.
  auto noise = vxtest::RandomPlane<uint16_t>(rows, cols, seed, 0, 40);
  Plane<uint16_t> p(rows, cols);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      const double v = 110 + 70 * std::sin(0.7 * x + 0.3 * y) + noise.at(y, x);
      p.at(y, x) = uint16_t(std::clamp(v, 0.0, 255.0));
      // Pixels where (7x + 3y) % 97 is 0 become 255 on odd columns and 0 on even ones, e.g. (0, 0)
      // becomes 0. These are the values every valid-pixel mask excludes.
      if ((x * 7 + y * 3) % 97 == 0) p.at(y, x) = (x % 2) ? 255 : 0;
    }
  return p;
}

// Shapes include the 13 x 7 and 7 x 13 planes, which hold fewer than 101 valid pixels and so never
// get mean ± 3 sd bounds.
const VxSize kSizes[] = {{40, 196}, {13, 7}, {7, 13}, {23, 45}, {11, 150}};

// ---- the blur ---------------------------------------------------------------------------------

TEST_F(LocalStretchTest, BlurEqualsTheFixedPointSums) {
  struct Case {
    int rows, cols, sigma, size;
  };
  // sigma is in 16.16 fixed point (0x60000 is 6.0, and 65535 is just under 1). The 1-row, 1-column
  // and 1 x 1 cases reach Reflect's single-sample branch.
  const Case cases[] = {
      {40, 196, 0x60000, 31}, {40, 196, 0x10000, 7}, {13, 7, 0x40000, 25},  {7, 13, 65535, 5},
      {1, 10, 0x60000, 31},   {10, 1, 0x60000, 31},  {10, 37, 0x60000, 31},  // rows <= half: reflected again
      {1, 1, 0x10000, 7},     {45, 23, 0x30000, 25}, {3, 5, 0x20000, 5},
  };
  for (const Case& c : cases) {
    // The seed comes from the shape, and values go up to 65280, i.e. 255 x 256.
    const auto src = vxtest::RandomPlane<uint16_t>(c.rows, c.cols, uint32_t(c.rows * 1000 + c.cols), 0, 65280);
    const auto want = RefBlur(src, double(float(c.sigma) / 65536.0f), c.size);
    // Filled with 1 beforehand, so any pixel the blur skipped would differ from the reference.
    Plane<uint16_t> out(c.rows, c.cols, 1);
    ASSERT_EQ(VxGaussianBlur_16u(src.ptr(), c.rows, c.cols, 0, c.sigma, c.size, 0, out.ptr()), 0);
    EXPECT_EQ(out, want) << c.rows << "x" << c.cols << " size " << c.size;
    // Passing the same buffer as source and destination must give the same plane as separate
    // buffers.
    auto inPlace = src;
    ASSERT_EQ(VxGaussianBlur_16u(inPlace.ptr(), c.rows, c.cols, 0, c.sigma, c.size, 0, inPlace.ptr()), 0);
    EXPECT_EQ(inPlace, want);
  }
  // sigma <= 0 with size 7 takes s = (3 - 1) x 0.3 + 0.8 = 1.4.
  const auto src = vxtest::RandomPlane<uint16_t>(13, 7, 5, 0, 65280);
  Plane<uint16_t> out(13, 7);
  ASSERT_EQ(VxGaussianBlur_16u(src.ptr(), 13, 7, 0, 0, 7, 0, out.ptr()), 0);
  EXPECT_EQ(out, RefBlur(src, 1.4, 7));
}

// On 8-bit values the truncated taps and the two truncating shifts stay within 2 of the exact
// float blur (on planes x 256 the truncation loss grows with the values).
TEST_F(LocalStretchTest, BlurIsWithinTwoOfOpenCv) {
  for (auto [rows, cols] : {std::pair{40, 196}, {96, 96}, {13, 7}}) {
    const auto src = vxtest::RandomPlane<uint16_t>(rows, cols, 9, 0, 255);
    for (auto [sigma, size] : {std::pair{6.0, 31}, {1.0, 7}, {4.0, 25}}) {
      Plane<uint16_t> out(rows, cols);
      ASSERT_EQ(VxGaussianBlur_16u(src.ptr(), rows, cols, 0, int(sigma * 65536), size, 0, out.ptr()), 0);
      cv::Mat f;
      vxtest::ToMat(src).convertTo(f, CV_32F);
      cv::Mat k = cv::getGaussianKernel(size, sigma, CV_32F), ref;
      // BORDER_REFLECT_101 is the same reflection as Reflect, so only tap rounding and the
      // truncating shifts separate the two results.
      cv::sepFilter2D(f, ref, CV_32F, k, k, cv::Point(-1, -1), 0, cv::BORDER_REFLECT_101);
      for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x)
          ASSERT_NEAR(out.at(y, x), ref.at<float>(y, x), 2.0)
              << rows << "x" << cols << " sigma " << sigma << " at " << y << "," << x;
    }
  }
}

TEST_F(LocalStretchTest, BlurArgumentsAndFailures) {
  const auto src = vxtest::RandomPlane<uint16_t>(6, 9, 3, 0, 65280);
  Plane<uint16_t> out(6, 9, 7);
  EXPECT_EQ(VxGaussianBlur_16u(nullptr, 6, 9, 0, 0x10000, 7, 0, out.ptr()), -1);
  EXPECT_EQ(VxGaussianBlur_16u(src.ptr(), 6, 9, 0, 0x10000, 7, 0, nullptr), -1);
  EXPECT_EQ(VxGaussianBlur_16u(src.ptr(), 0, 9, 0, 0x10000, 7, 0, out.ptr()), -1);
  EXPECT_EQ(VxGaussianBlur_16u(src.ptr(), 6, 0, 0, 0x10000, 7, 0, out.ptr()), -1);
  // All five refused calls above must leave out as it was, filled with 7.
  EXPECT_EQ(VxGaussianBlur_16u(src.ptr(), 6, 9, 0, 0x10000, 6, 0, out.ptr()), -1);  // even: no centre tap
  EXPECT_EQ(out, Plane<uint16_t>(6, 9, 7));
  // Sizes 1, 0 and -5 return -2, yet copy ends up equal to src.
  for (int size : {1, 0, -5}) {
    Plane<uint16_t> copy(6, 9, 7);
    EXPECT_EQ(VxGaussianBlur_16u(src.ptr(), 6, 9, 0, 0x10000, size, 0, copy.ptr()), -2);
    EXPECT_EQ(copy, src);
  }
  // A size too large to allocate gives -3, the same code the injected allocation failures below
  // must return.
  EXPECT_EQ(VxGaussianBlur_16u(src.ptr(), 6, 9, 0, 0x10000, 0x7FFFFFFF, 0, out.ptr()), -3);
  vxtest::ForEachAllocFailure([&] {
    Plane<uint16_t> o(6, 9, 7);
    const int32_t ret = VxGaussianBlur_16u(src.ptr(), 6, 9, 0, 0x10000, 7, 0, o.ptr());
    if (VxTestAllocFaultFired()) {
      EXPECT_EQ(ret, -3);
      EXPECT_EQ(o, Plane<uint16_t>(6, 9, 7));
    } else {
      EXPECT_EQ(ret, 0);
    }
  });
}

// ---- the stretches ----------------------------------------------------------------------------

TEST_F(LocalStretchTest, WhiteStretchEqualsDirectWindowSums) {
  int stretched = 0;
  for (const VxSize& s : kSizes) {
    for (int r : {9, 15, 2}) {
      const auto src = Texture(s.row, s.col, uint32_t(s.row + r));
      std::vector<uint16_t> want;
      Plane<uint16_t> out(s.row, s.col, 3);
      const int32_t ret = VxWhiteStrech(src.ptr(), s.row, s.col, r, out.ptr());
      // When the reference finds no range, the call must return -4 and leave out filled with 3.
      if (!RefWhite(src, r, &want)) {
        EXPECT_EQ(ret, -4);
        EXPECT_EQ(out, Plane<uint16_t>(s.row, s.col, 3));
        continue;
      }
      ASSERT_EQ(ret, 0) << s.row << "x" << s.col << " r " << r;
      EXPECT_EQ(out.data, want) << s.row << "x" << s.col << " r " << r;
      auto inPlace = src;
      ASSERT_EQ(VxWhiteStrech(inPlace.ptr(), s.row, s.col, r, inPlace.ptr()), 0);
      EXPECT_EQ(inPlace.data, want);
      ++stretched;
    }
  }
  // The three larger shapes with three radii each: 3 x 3 = 9 stretched cases.
  EXPECT_EQ(stretched, 9);  // 13 x 7 and 7 x 13 hold fewer than 101 valid pixels: -4
}

TEST_F(LocalStretchTest, NoSpreadGivesMinusFourAndLeavesDstUntouched) {
  struct Case {
    const char* what;
    Plane<uint16_t> src;
  };
  // Scaled to only 0 and 255, this plane has no valid pixel at all.
  Plane<uint16_t> binary = vxtest::RandomPlane<uint16_t>(20, 31, 4, 0, 1);
  for (auto& v : binary.data) v *= 255;
  Plane<uint16_t> few(20, 31, 0);
  // Every third index gets one of 100 values 20..119; the rest stay 0 and fall outside the mask
  // built below.
  for (int i = 0; i < 100; ++i) few.data[size_t(i * 3)] = uint16_t(i % 200 + 20);
  const Case cases[] = {
      {"only 0 and 255", binary},
      {"constant 77", Plane<uint16_t>(20, 31, 77)},
      {"constant 1", Plane<uint16_t>(20, 31, 1)},
  };
  for (const Case& c : cases) {
    Plane<uint16_t> out(20, 31, 9);
    EXPECT_EQ(VxWhiteStrech(c.src.ptr(), 20, 31, 9, out.ptr()), -4) << c.what;
    EXPECT_EQ(VxGaussBandFilter(c.src.ptr(), 20, 31, out.ptr()), -4) << c.what;
    EXPECT_EQ(out, Plane<uint16_t>(20, 31, 9)) << c.what;
  }
  // 100 valid values spread widely still have no mean -/+ 3 sd bounds (0, 0): the range crosses.
  std::vector<int32_t> plane(few.data.begin(), few.data.end());
  std::vector<uint8_t> mask(plane.size());
  for (size_t i = 0; i < plane.size(); ++i) mask[i] = plane[i] ? 255 : 0;
  auto copy = plane;
  // c = 100 is not above 100, so hi2 = 0 caps the range below lo and the stretch must refuse and
  // leave copy unchanged.
  EXPECT_EQ(VxMaskedRobustStretch(copy.data(), mask.data(), 20, 31, 0), -4);
  EXPECT_EQ(copy, plane);
  // Preset to 1, so the bounds call visibly writes its 0 results.
  int32_t hi = 1, lo = 1;
  EXPECT_EQ(VxMaskedMeanStdBounds(plane.data(), mask.data(), 20, 31, &hi, &lo), 0);
  EXPECT_EQ(hi, 0);
  EXPECT_EQ(lo, 0);
}

TEST_F(LocalStretchTest, PercentileRangeAndStretchOfRandomPlanes) {
  for (const VxSize& s : kSizes) {
    for (uint32_t seed : {1u, 2u, 3u}) {
      // Seed 3 reaches down to -500000, so the range's lower end is far below zero.
      const auto plane = vxtest::RandomPlane<int32_t>(s.row, s.col, seed, seed == 3 ? -500000 : -300, 70000);
      const auto maskBits = vxtest::RandomPlane<uint8_t>(s.row, s.col, seed + 7, 0, 3);
      std::vector<int64_t> v(plane.data.begin(), plane.data.end());
      std::vector<bool> m;
      std::vector<uint8_t> mask;
      // A nonzero mask byte becomes 255 in the function's mask and true in the reference's.
      for (uint8_t b : maskBits.data) m.push_back(b != 0), mask.push_back(b ? 255 : 0);
      std::vector<uint16_t> want;
      int64_t wantLow = 0, wantHigh = 0;
      const bool spread = RefStretch(v, m, &want, &wantLow, &wantHigh);
      int32_t high = 0, low = 0;
      ASSERT_EQ(VxMaskedPercentileRange(plane.ptr(), mask.data(), s.row, s.col, &high, &low), 0);
      EXPECT_EQ(low, wantLow);
      EXPECT_EQ(high, wantHigh);
      auto in = plane.data;
      // The return code follows the reference: 0 when a range exists, -4 otherwise.
      ASSERT_EQ(VxMaskedRobustStretch(in.data(), mask.data(), s.row, s.col, 0), spread ? 0 : -4);
      if (spread) {
        EXPECT_EQ(std::vector<uint16_t>(in.begin(), in.end()), want);
      }
    }
  }
  // Hand-made: ten values 0..9 each once: d = 9, target = 9 x 10 x 5 / 1000 = 0; the low walk
  // stops at bin 0 and steps below it (0 < h - 0), the high walk at bin 399 and steps to 398.
  std::vector<int32_t> ten = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  std::vector<uint8_t> all(10, 255);
  int32_t high = 0, low = 0;
  ASSERT_EQ(VxMaskedPercentileRange(ten.data(), all.data(), 2, 5, &high, &low), 0);
  // (-9 + 200) / 400 = 0 and (398 x 9 + 200) / 400 = 3782 / 400 = 9.
  EXPECT_EQ(low, (-1 * 9 + 200) / 400);
  EXPECT_EQ(high, (398 * 9 + 200) / 400);
  EXPECT_EQ(VxMaskedPercentileRange(nullptr, all.data(), 2, 5, &high, &low), -1);
}

// The reference scales each pixel by 256 and subtracts the wide blur (sigma 6, size 31) from the
// narrow one (sigma 1, size 7). It then stretches the signed difference over pixels strictly
// between 0 and 255.
TEST_F(LocalStretchTest, BandFilterEqualsNarrowMinusWideStretched) {
  for (const VxSize& s : kSizes) {
    const auto src = Texture(s.row, s.col, 77);
    Plane<uint16_t> p(s.row, s.col);
    std::vector<bool> m;
    for (size_t i = 0; i < src.data.size(); ++i)
      p.data[i] = uint16_t(src.data[i] * 256), m.push_back(src.data[i] > 0 && src.data[i] < 255);
    const auto wide = RefBlur(p, 6.0, 31), narrow = RefBlur(p, 1.0, 7);
    std::vector<int64_t> d;
    for (size_t i = 0; i < p.data.size(); ++i) d.push_back(int64_t(narrow.data[i]) - wide.data[i]);
    std::vector<uint16_t> want;
    Plane<uint16_t> out(s.row, s.col, 5);
    const int32_t ret = VxGaussBandFilter(src.ptr(), s.row, s.col, out.ptr());
    if (!RefStretch(d, m, &want)) {
      EXPECT_EQ(ret, -4);
      continue;
    }
    ASSERT_EQ(ret, 0);
    EXPECT_EQ(out.data, want) << s.row << "x" << s.col;
  }
}

// ---- quantisation ------------------------------------------------------------------------------

TEST_F(LocalStretchTest, QuantisationEqualsDirectMinMax) {
  for (const VxSize& s : kSizes) {
    // Radius 0 makes every window a single pixel, so the whole plane maps to 255.
    for (int r : {4, 9, 0}) {
      const auto src = Texture(s.row, s.col, uint32_t(r + 3));
      Plane<uint16_t> out(s.row, s.col);
      ASSERT_EQ(VxPreQuantiy(src.ptr(), s.row, s.col, r, out.ptr()), 0);
      EXPECT_EQ(out, RefQuant(src, r)) << s.row << "x" << s.col << " r " << r;
      auto inPlace = src;
      ASSERT_EQ(VxPreQuantiy(inPlace.ptr(), s.row, s.col, r, inPlace.ptr()), 0);
      EXPECT_EQ(inPlace, out);
    }
  }
  // min 10, max 20, pixel 15: (5 x 256 + 5) / 11 = 116; a flat window gives 255.
  Plane<uint16_t> p(1, 3);
  p.data = {10, 15, 20};
  Plane<uint16_t> out(1, 3);
  ASSERT_EQ(VxPreQuantiy(p.ptr(), 1, 3, 1, out.ptr()), 0);
  EXPECT_EQ(out.data[1], 116);
  const Plane<uint16_t> flat(4, 6, 90);
  Plane<uint16_t> fo(4, 6);
  ASSERT_EQ(VxPreQuantiy(flat.ptr(), 4, 6, 2, fo.ptr()), 0);
  EXPECT_EQ(fo, Plane<uint16_t>(4, 6, 255));
}

// Every public step under refused allocations: the live count comes back and dst is untouched;
// a refused min/max step is reported (-1), never an all-255 plane.
TEST_F(LocalStretchTest, RefusedMemoryLeavesDstUntouched) {
  // 17 x 29 still leaves enough valid pixels for both stretches to succeed when no allocation is
  // refused.
  const auto src = Texture(17, 29, 5);
  struct Case {
    const char* what;
    int32_t (*run)(const Plane<uint16_t>&, uint16_t*);
    int32_t failure;
  };
  const Case cases[] = {
      {"white stretch", [](const Plane<uint16_t>& s, uint16_t* d) { return VxWhiteStrech(s.ptr(), 17, 29, 9, d); }, -2},
      {"band filter", [](const Plane<uint16_t>& s, uint16_t* d) { return VxGaussBandFilter(s.ptr(), 17, 29, d); }, -2},
      {"quantisation", [](const Plane<uint16_t>& s, uint16_t* d) { return VxPreQuantiy(s.ptr(), 17, 29, 4, d); }, -1},
  };
  for (const Case& c : cases) {
    int faulted = vxtest::ForEachAllocFailure([&] {
      Plane<uint16_t> out(17, 29, 7);
      const int32_t ret = c.run(src, out.ptr());
      if (!VxTestAllocFaultFired()) {
        EXPECT_EQ(ret, 0) << c.what;
        return;
      }
      // The stretch cases accept either -2 or -3 as their allocation failure; quantisation must
      // give exactly -1.
      EXPECT_TRUE(ret == c.failure || (c.failure == -2 && ret == -3)) << c.what << " " << ret;
      EXPECT_EQ(out, Plane<uint16_t>(17, 29, 7)) << c.what;
    });
    // More than one refusal point is required, so each step must allocate several times.
    EXPECT_GT(faulted, 1) << c.what;
  }
  std::vector<uint32_t> mean(17 * 29), sd(17 * 29);
  std::vector<uint8_t> mask(17 * 29, 255);
  vxtest::ForEachAllocFailure([&] {
    // The masked mean/deviation form reports -2 on any refused allocation and 0 otherwise.
    const int32_t ret = VxLocalMeanStdMasked(src.ptr(), mask.data(), 17, 29, 9, mean.data(), sd.data());
    EXPECT_EQ(ret, VxTestAllocFaultFired() ? -2 : 0);
  });
}

TEST_F(LocalStretchTest, StandAloneFormsShareTheSteps) {
  // The mean/deviation planes with the white stretch's own mask give its z-scores' inputs.
  const auto src = Texture(13, 7, 2);
  std::vector<uint8_t> mask(src.data.size());
  for (size_t i = 0; i < mask.size(); ++i) mask[i] = src.data[i] > 0 && src.data[i] < 255 ? 255 : 0;
  std::vector<uint32_t> mean(src.data.size()), sd(src.data.size());
  ASSERT_EQ(VxLocalMeanStdMasked(src.ptr(), mask.data(), 13, 7, 3, mean.data(), sd.data()), 0);
  for (int y = 0; y < 13; ++y)
    for (int x = 0; x < 7; ++x) {
      int64_t n = 0, s = 0, q = 0;
      for (int yy = std::max(0, y - 3); yy <= std::min(12, y + 3); ++yy)
        for (int xx = std::max(0, x - 3); xx <= std::min(6, x + 3); ++xx)
          if (mask[size_t(yy * 7 + xx)]) {
            ++n;
            s += src.at(yy, xx);
            q += int64_t(src.at(yy, xx)) * src.at(yy, xx);
          }
      const int64_t var = n * q >= s * s ? (n * q - s * s) / (n * n + 1) : 0;
      // Every 7 x 7 window clipped to this plane must hold at least two valid pixels, so the
      // rounded mean formula applies everywhere.
      ASSERT_GT(n, 1);
      EXPECT_EQ(mean[size_t(y * 7 + x)], uint32_t((s * 256 + n / 2) / n));
      // The deviation plane holds the truncated root times 256, never below 1.
      EXPECT_EQ(sd[size_t(y * 7 + x)], std::max<uint32_t>(1, uint32_t(int64_t(std::sqrt(double(var))) * 256)));
    }
  // Reflection of indices, repeated; a single sample repeats itself.
  const int32_t reflect[][3] = {{-1, 5, 1}, {-4, 5, 4}, {-5, 5, 3}, {5, 5, 3},
                                {9, 5, 1},  {13, 5, 3}, {-3, 1, 0}, {30, 10, 6}};
  // Example: 30 of 10 reflects to 2 x 9 - 30 = -12, then 12, then 18 - 12 = 6.
  for (const auto& r : reflect) EXPECT_EQ(VxReflect101Index(r[0], r[1]), r[2]) << r[0] << " of " << r[1];
  // The integral plane is the image core's.
  std::vector<uint32_t> ones(6, 1), integral(12, 99);
  // The output has one more row and one more column than the input, with a leading zero row and
  // column. For a 2 x 3 plane of ones, cell (i, j) is i x j.
  ASSERT_EQ(VxIntegralPlane_32u(ones.data(), 2, 3, integral.data()), 0);
  EXPECT_EQ(integral, (std::vector<uint32_t>{0, 0, 0, 0, 0, 1, 2, 3, 0, 2, 4, 6}));
}

}  // namespace

}  // namespace local_stretch_test

// Window statistics: local means against OpenCV's window sums with the library's rounding, the
// extremum filters against OpenCV's erode and dilate, and the 11 x 11 mean and variance against
// a float emulation of its formula and a double-precision reference.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "image/vx_local_stats.h"
#include "test_support/vx_test.h"
#include "test_support/vx_test_cv.h"

namespace local_stats_test {

namespace {

using vxtest::Plane;

class LocalStatsTest : public vxtest::AlgoTest {};

// Window sums over the mirror border (edge repeated), exact in double.
template <class T>
cv::Mat CvWindowSums(const Plane<T>& src, int32_t rx, int32_t ry) {
  cv::Mat wide;
  // Widening to double lets boxFilter add raw window sums with no saturation or rounding, even for
  // the 16-bit and int32 planes.
  vxtest::ToMat(src).convertTo(wide, CV_64F);
  cv::Mat sums;
  // Passing normalize = false gives sums, not means. cv::Size takes width first, so rx spans
  // columns and ry spans rows. BORDER_REFLECT repeats the edge sample: a row a b c is read as b a
  // | a b c | c b.
  cv::boxFilter(wide, sums, CV_64F, cv::Size(2 * rx + 1, 2 * ry + 1), cv::Point(-1, -1), false, cv::BORDER_REFLECT);
  return sums;
}

// The library's mean of a window sum: float division, + 0.5 in double, truncation, clamp.
int64_t MeanOfSum(double sum, int64_t n, int64_t lo, int64_t hi) {
  // The sum goes to 64 bits, is cut to its low 32 bits and is read as signed, which copies a
  // wrapping 32-bit accumulator. For example, 3 x 2^30 = 3221225472 becomes 3221225472 - 2^32 =
  // -1073741824.
  const auto wrapped = static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(sum)));
  // The division is in float, so large sums lose the same low bits that they lose in the library.
  const float m = static_cast<float>(wrapped) / static_cast<float>(n);
  // Adding 0.5 and then truncating rounds half up for positive means but pulls negative means
  // toward zero. For example, -2.6 becomes -2.1 and then -2, and -2.4 becomes -1.9 and then -1.
  const auto v = static_cast<int64_t>(std::trunc(static_cast<double>(m) + 0.5));
  // This keeps the result inside the destination type's range, for example when 255 + 0.5
  // truncates back to 255.
  return std::clamp(v, lo, hi);
}

// The callee is called as fn(src, cols, rows, rx, ry, dst). S is the sample type and D is the
// output type, and the clamp bounds are those of D.
template <class S, class D>
void CompareMeans(const std::function<int32_t(const S*, int32_t, int32_t, int32_t, int32_t, D*)>& fn, S lo, S hi,
                  int64_t clampLo, int64_t clampHi) {
  // Each size gets the next seed, so every plane is different but the same on every run.
  uint32_t seed = 3;
  for (const VxSize& size : vxtest::kNonSquareSizes) {
    const Plane<S> src = vxtest::RandomPlane<S>(size.row, size.col, seed++, lo, hi);
    // Radius 0 makes each window a single column. A radius equal to the plane width checks windows
    // that reach past the whole plane through the mirror.
    for (int32_t rx : {0, 1, 2, 5, size.col}) {
      for (int32_t ry : {0, 1, 3, size.row}) {
        // The fixed radii 5 and 3 can be larger than a small plane's side. Such combinations are
        // skipped, because the library refuses them.
        if (rx > size.col || ry > size.row) continue;
        SCOPED_TRACE(testing::Message() << size.row << "x" << size.col << " rx " << rx << " ry " << ry);
        const cv::Mat sums = CvWindowSums(src, rx, ry);
        Plane<D> got(size.row, size.col);
        ASSERT_EQ(fn(src.ptr(), size.col, size.row, rx, ry, got.ptr()), 0);
        // The count is built in 64 bits, so full-plane radii cannot overflow it. For example, rx =
        // 2 and ry = 1 give 5 x 3 = 15.
        const int64_t n = static_cast<int64_t>(2 * rx + 1) * (2 * ry + 1);
        // Every pixel is compared, border pixels included, so any mirror mistake shows up.
        for (int32_t r = 0; r < size.row; ++r)
          for (int32_t c = 0; c < size.col; ++c)
            ASSERT_EQ(got.at(r, c), MeanOfSum(sums.at<double>(r, c), n, clampLo, clampHi)) << r << "," << c;
      }
    }
  }
}

TEST_F(LocalStatsTest, LocalMeansMatchOpenCvWindowSumsWithTheLibraryRounding) {
  // The 8- and 16-bit variants are checked over their full ranges. Their sums are never negative,
  // so only the rounding and the clamp matter.
  CompareMeans<uint8_t, uint8_t>(VxLocalMean_8u, 0, 255, 0, 255);
  CompareMeans<uint16_t, uint16_t>(VxLocalMean_16u, 0, 65535, 0, 65535);
  // Signed samples of ±100000 give negative window sums, which exercises the toward-zero behaviour
  // of the +0.5 truncation. The clamp bounds are the whole int32 range.
  CompareMeans<int32_t, int32_t>(VxLocalMeanInt_8u, -100000, 100000, INT32_MIN, INT32_MAX);
}

TEST_F(LocalStatsTest, IntegerMeansRoundNegativeValuesTowardZeroAndSumsWrap) {
  // A 1 x 5 window (N = 5) over a row whose window sums are known: sum / 5 = -2.6, -2.4, 2.4, 2.6.
  struct Case {
    int32_t sum;
    int32_t mean;
  };
  // Tracing each case through MeanOfSum: -13/5 = -2.6 gives -2.1 and then -2, and -12/5 = -2.4
  // gives -1.9 and then -1. 12/5 gives 2.9 and then 2, and 13/5 gives 3.1 and then 3. -1/5 gives
  // 0.3 and then 0, -3/5 = -0.6 gives -0.1 and then 0, and -8/5 = -1.6 gives -1.1 and then -1.
  const Case cases[] = {{-13, -2}, {-12, -1}, {12, 2}, {13, 3}, {-1, 0}, {-3, 0}, {-8, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sum);
    // Five samples that sum to c.sum, every window covering all of them through the mirror.
    Plane<int32_t> src(1, 5, 0);
    // Only the centre sample is nonzero, so the sum of the five samples is c.sum.
    src.at(0, 2) = c.sum;
    Plane<int32_t> got(1, 5);
    // The arguments are cols = 5, rows = 1, rx = 2 and ry = 0. The window at column 2 covers
    // columns 0..4 and needs no mirrored sample.
    ASSERT_EQ(VxLocalMeanInt_8u(src.ptr(), 5, 1, 2, 0, got.ptr()), 0);
    EXPECT_EQ(got.at(0, 2), c.mean);
  }
  // Window sums are taken modulo 2^32 and read as signed: 3 x 2^30 reads as -2^30.
  const Plane<int32_t> big(1, 3, 1 << 30);
  Plane<int32_t> got(1, 3);
  // Here rx = 1 over three samples of 2^30. The expected value repeats MeanOfSum on the wrapped
  // sum: a float quotient, then + 0.5 in double, then truncation.
  ASSERT_EQ(VxLocalMeanInt_8u(big.ptr(), 3, 1, 1, 0, got.ptr()), 0);
  EXPECT_EQ(got.at(0, 1), static_cast<int32_t>(std::trunc(static_cast<double>(-1073741824.0f / 3.0f) + 0.5)));
}

TEST_F(LocalStatsTest, ConstantPlanesAndZeroRadiiKeepThePlane) {
  for (const VxSize& size : vxtest::kNonSquareSizes) {
    SCOPED_TRACE(testing::Message() << size.row << "x" << size.col);
    const Plane<uint8_t> flat(size.row, size.col, 201);
    Plane<uint8_t> got(size.row, size.col);
    // Each radius is capped at the plane's side, so every size is accepted. A constant 201 divides
    // back exactly, so the mean equals the plane.
    ASSERT_EQ(VxLocalMean_8u(flat.ptr(), size.col, size.row, std::min(size.col, 4), std::min(size.row, 3), got.ptr()),
              0);
    EXPECT_EQ(got, flat);
    const Plane<uint16_t> flat16(size.row, size.col, 60001);
    Plane<uint16_t> got16(size.row, size.col);
    // The expression 1 % (size.row + 1) is 1 for every plane with at least one row.
    ASSERT_EQ(VxLocalMean_16u(flat16.ptr(), size.col, size.row, 1, 1 % (size.row + 1), got16.ptr()), 0);
    EXPECT_EQ(got16, flat16);
    const Plane<uint8_t> ramp = vxtest::RampPlane<uint8_t>(size.row, size.col);
    // With zero radii each window holds one sample, and that sample / 1 + 0.5 truncates back to
    // the sample.
    ASSERT_EQ(VxLocalMean_8u(ramp.ptr(), size.col, size.row, 0, 0, got.ptr()), 0);
    EXPECT_EQ(got, ramp);
    // In place.
    Plane<uint8_t> inPlace = ramp;
    Plane<uint8_t> expected(size.row, size.col);
    // The expected plane is computed out of place first. The in-place run must then avoid reading
    // samples it has already overwritten.
    ASSERT_EQ(VxLocalMean_8u(ramp.ptr(), size.col, size.row, 1, 0, expected.ptr()), 0);
    ASSERT_EQ(VxLocalMean_8u(inPlace.ptr(), size.col, size.row, 1, 0, inPlace.ptr()), 0);
    EXPECT_EQ(inPlace, expected);
  }
}

TEST_F(LocalStatsTest, LocalMeanRefusalsAndAllocationFailures) {
  const Plane<uint8_t> src = vxtest::RampPlane<uint8_t>(7, 13);
  Plane<uint8_t> dst(7, 13, 77);
  // Null pointers, a negative radius and radii larger than the plane's side all return -1. A
  // radius equal to the side is accepted, as CompareMeans shows.
  EXPECT_EQ(VxLocalMean_8u(nullptr, 13, 7, 1, 1, dst.ptr()), -1);
  EXPECT_EQ(VxLocalMean_8u(src.ptr(), 13, 7, 1, 1, nullptr), -1);
  EXPECT_EQ(VxLocalMean_8u(src.ptr(), 13, 7, -1, 1, dst.ptr()), -1);
  EXPECT_EQ(VxLocalMean_8u(src.ptr(), 13, 7, 14, 1, dst.ptr()), -1);  // wider than the plane
  EXPECT_EQ(VxLocalMean_8u(src.ptr(), 13, 7, 1, 8, dst.ptr()), -1);
  // The value 77 that was written into dst before the refused calls must survive them.
  EXPECT_EQ(dst, Plane<uint8_t>(7, 13, 77));
  // Each run fails a different allocation. The test expects exactly two faulted runs, each
  // returning -1 and not 0.
  const int faulted = vxtest::ForEachAllocFailure([&] {
    const int32_t rc = VxLocalMean_8u(src.ptr(), 13, 7, 2, 1, dst.ptr());
    EXPECT_EQ(rc, VxTestAllocFaultFired() ? -1 : 0);
  });
  EXPECT_EQ(faulted, 2);
}

// The clipped window extremes of a 16-bit plane, by brute force.
void ClippedExtremes(const Plane<uint16_t>& src, int32_t r, Plane<uint16_t>* mn, Plane<uint16_t>* mx) {
  *mn = Plane<uint16_t>(src.rows, src.cols);
  *mx = Plane<uint16_t>(src.rows, src.cols);
  // This is a brute-force reference that reads only samples inside the plane.
  for (int32_t y = 0; y < src.rows; ++y) {
    for (int32_t x = 0; x < src.cols; ++x) {
      // The starting values are the extreme opposites, so the first sample in the window replaces
      // both.
      uint16_t lo = 65535;
      uint16_t hi = 0;
      // The window is clipped to the plane, so no border value ever enters it. For example, r = 1
      // at (0, 0) visits rows 0..1 and columns 0..1 only.
      for (int32_t v = std::max(0, y - r); v <= std::min(src.rows - 1, y + r); ++v)
        for (int32_t u = std::max(0, x - r); u <= std::min(src.cols - 1, x + r); ++u) {
          lo = std::min(lo, src.at(v, u));
          hi = std::max(hi, src.at(v, u));
        }
      mn->at(y, x) = lo;
      mx->at(y, x) = hi;
    }
  }
}

// VxLocalMinMax_8u takes rows before cols, unlike the mean functions, and it is called here on
// 16-bit planes.
TEST_F(LocalStatsTest, ClippedMinMaxOfSixteenBitPlanes) {
  uint32_t seed = 11;
  for (const VxSize& size : vxtest::kNonSquareSizes) {
    const Plane<uint16_t> src = vxtest::RandomPlane<uint16_t>(size.row, size.col, seed++, 0, 65535);
    // Radius 45 is checked only against the brute force. OpenCV is used only up to r = 6.
    for (int32_t r : {0, 1, 2, 6, 45}) {
      SCOPED_TRACE(testing::Message() << size.row << "x" << size.col << " r " << r);
      Plane<uint16_t> mn(size.row, size.col);
      Plane<uint16_t> mx(size.row, size.col);
      ASSERT_EQ(VxLocalMinMax_8u(src.ptr(), size.row, size.col, r, mn.ptr(), mx.ptr()), 0);
      Plane<uint16_t> wantMin;
      Plane<uint16_t> wantMax;
      ClippedExtremes(src, r, &wantMin, &wantMax);
      ASSERT_EQ(mn, wantMin);
      ASSERT_EQ(mx, wantMax);
      // OpenCV's erode and dilate with their default border ignore the outside the same way.
      const cv::Mat kernel = cv::Mat::ones(2 * std::min(r, 200) + 1, 2 * std::min(r, 200) + 1, CV_8U);
      if (r <= 6) {
        cv::Mat e;
        cv::Mat d;
        cv::erode(vxtest::ToMat(src), e, kernel);
        cv::dilate(vxtest::ToMat(src), d, kernel);
        ASSERT_EQ(mn, vxtest::FromMat<uint16_t>(e));
        ASSERT_EQ(mx, vxtest::FromMat<uint16_t>(d));
      }
    }
  }
  // At a corner with r = 1 only the 2 x 2 corner block counts.
  Plane<uint16_t> p(3, 4, 500);
  // The 2 x 2 corner block holds 9, 700, 40 and 300, so its minimum is 9 and its maximum is 700.
  // The values 9000 at (0, 2) and 1 at (2, 2) lie just outside the r = 1 window at (0, 0). They
  // would change the result if the window were not clipped.
  p.at(0, 0) = 9;
  p.at(0, 1) = 700;
  p.at(1, 0) = 40;
  p.at(1, 1) = 300;
  p.at(2, 2) = 1;
  p.at(0, 2) = 9000;
  Plane<uint16_t> mn(3, 4);
  Plane<uint16_t> mx(3, 4);
  ASSERT_EQ(VxLocalMinMax_8u(p.ptr(), 3, 4, 1, mn.ptr(), mx.ptr()), 0);
  EXPECT_EQ(mn.at(0, 0), 9);
  EXPECT_EQ(mx.at(0, 0), 700);
  // A null output or a negative radius returns -1.
  EXPECT_EQ(VxLocalMinMax_8u(p.ptr(), 3, 4, 1, nullptr, mx.ptr()), -1);
  EXPECT_EQ(VxLocalMinMax_8u(p.ptr(), 3, 4, -1, mn.ptr(), mx.ptr()), -1);
}

// VxLocalMaxMin_u8 takes (src, cols, rows, rx, ry, max, min). Unlike the clipped variant, its
// mirror lets repeated edge samples count in the windows.
TEST_F(LocalStatsTest, MaxMinWithTheMirrorBorderMatchesOpenCv) {
  uint32_t seed = 21;
  for (const VxSize& size : vxtest::kNonSquareSizes) {
    const Plane<uint8_t> src = vxtest::RandomPlane<uint8_t>(size.row, size.col, seed++, 0, 255);
    for (int32_t rx : {0, 1, 3}) {
      for (int32_t ry : {0, 2}) {
        if (rx > size.col || ry > size.row) continue;
        SCOPED_TRACE(testing::Message() << size.row << "x" << size.col << " rx " << rx << " ry " << ry);
        // The kernel's Mat has 2ry + 1 rows and 2rx + 1 columns, matching the library's horizontal
        // and vertical radii.
        const cv::Mat kernel = cv::Mat::ones(2 * ry + 1, 2 * rx + 1, CV_8U);
        cv::Mat e;
        cv::Mat d;
        cv::erode(vxtest::ToMat(src), e, kernel, cv::Point(-1, -1), 1, cv::BORDER_REFLECT);
        cv::dilate(vxtest::ToMat(src), d, kernel, cv::Point(-1, -1), 1, cv::BORDER_REFLECT);
        Plane<uint8_t> mx(size.row, size.col);
        Plane<uint8_t> mn(size.row, size.col);
        ASSERT_EQ(VxLocalMaxMin_u8(src.ptr(), size.col, size.row, rx, ry, mx.ptr(), mn.ptr()), 0);
        ASSERT_EQ(mx, vxtest::FromMat<uint8_t>(d));
        ASSERT_EQ(mn, vxtest::FromMat<uint8_t>(e));
        // Either output may be left out.
        Plane<uint8_t> onlyMin(size.row, size.col);
        // When the max output is null, the min plane must still match the full run.
        ASSERT_EQ(VxLocalMaxMin_u8(src.ptr(), size.col, size.row, rx, ry, nullptr, onlyMin.ptr()), 0);
        ASSERT_EQ(onlyMin, mn);
      }
    }
  }
  Plane<uint8_t> out(3, 5, 9);
  const Plane<uint8_t> src(3, 5, 1);
  // Here rx = 6 is larger than the 5 columns, so the call is refused and the 9s in out stay as
  // they were.
  EXPECT_EQ(VxLocalMaxMin_u8(src.ptr(), 5, 3, 6, 0, out.ptr(), nullptr), -1);  // beyond the plane
  EXPECT_EQ(out, Plane<uint8_t>(3, 5, 9));
}

// Reflect without the edge, once (the plane is at least 6 samples each way).
int32_t Reflect(int32_t p, int32_t n) { return p < 0 ? -p : (p >= n ? 2 * n - p - 2 : p); }

// The 11 x 11 window sums of values and squares, exact, over the reflect border.
void WindowSums(const Plane<uint8_t>& src, int32_t y, int32_t x, int64_t* s, int64_t* s2) {
  *s = 0;
  *s2 = 0;
  // The window is 11 x 11, centred on (y, x).
  for (int32_t v = y - 5; v <= y + 5; ++v)
    for (int32_t u = x - 5; u <= x + 5; ++u) {
      // Reflect maps -1 to 1 and n to n - 2. With n = 6, offsets from -5 to 10 map into 0..5,
      // since 10 maps to 2·6 - 10 - 2 = 0. With n = 5, offset 9 would map to -1, which is why the
      // reflect needs 6 samples.
      const int64_t p = src.at(Reflect(v, src.rows), Reflect(u, src.cols));
      *s += p;
      *s2 += p * p;
    }
}

void CheckMeanVar(const Plane<uint8_t>& src) {
  Plane<float> mean(src.rows, src.cols);
  Plane<float> var(src.rows, src.cols);
  // The plane's sides are passed as uint16_t, columns first.
  ASSERT_EQ(VxLocalMeanVar_8u(src.ptr(), static_cast<uint16_t>(src.cols), static_cast<uint16_t>(src.rows), 0,
                              mean.ptr(), var.ptr()),
            0);
  for (int32_t y = 0; y < src.rows; ++y) {
    for (int32_t x = 0; x < src.cols; ++x) {
      int64_t s = 0;
      int64_t s2 = 0;
      WindowSums(src, y, x, &s, &s2);
      // The formula in single precision (the sums themselves are exact in float).
      const auto fs = static_cast<float>(s);
      // The largest sums are s = 121 x 255 = 30855 and s2 = 121 x 65025 = 7868025. Both are below
      // 2^24, so they are exact in float.
      const auto fs2 = static_cast<float>(s2);
      // The constant 0.008264462f is 1/121 in float. Exact equality requires the library to
      // multiply by this constant, not divide by 121.
      ASSERT_EQ(mean.at(y, x), fs * 0.008264462f) << y << "," << x;
      // The constant 6.887052586534992e-05 is 1/14520 = 1/(121 x 120). The products 121·s2 and s·s
      // can reach about 9.5e8, which is above 2^24 and so rounds in float. That is why the check
      // repeats this exact float order.
      ASSERT_EQ(var.at(y, x), (fs2 * 121.0f - fs * fs) * 6.887052586534992e-05f) << y << "," << x;
      // And the sample variance (divisor 121 x 120) it stands for, within float rounding.
      const double m = static_cast<double>(s) / 121.0;
      // The expression (s2 - 121 m²)/120 equals (121 s2 - s²)/(121 x 120), the same quantity as
      // the float formula.
      const double sampleVar = (static_cast<double>(s2) - 121.0 * m * m) / 120.0;
      ASSERT_NEAR(mean.at(y, x), m, 1e-4);
      // The tolerance grows with the largest 121 x 255² term, which covers float rounding of
      // products near 1e9.
      ASSERT_NEAR(var.at(y, x), sampleVar, 1e-6 * 121.0 * 65025.0 + 1.0);
    }
  }
}

TEST_F(LocalStatsTest, MeanAndSampleVarianceOverElevenByEleven) {
  uint32_t seed = 31;
  // The 6 x 6 plane is the smallest plane that the 5-sample reflect accepts.
  for (const VxSize& size : {VxSize{6, 6}, VxSize{7, 13}, VxSize{13, 7}, VxSize{40, 196}, VxSize{6, 30}}) {
    SCOPED_TRACE(testing::Message() << size.row << "x" << size.col);
    CheckMeanVar(vxtest::RandomPlane<uint8_t>(size.row, size.col, seed++, 0, 255));
  }
  // Larger than the 16-bit counts allowed: (300 + 10)^2 > 65535. The counts are 32-bit now.
  const Plane<uint8_t> print = vxtest::LoadFingerprint("fingerprints/fvc2002-db3b/101_1.bmp");
  CheckMeanVar(print);
  // A constant plane: variance 0, mean = value x 121 x (1/121 as a float).
  const Plane<uint8_t> flat(9, 17, 77);
  Plane<float> mean(9, 17);
  Plane<float> var(9, 17);
  ASSERT_EQ(VxLocalMeanVar_8u(flat.ptr(), 17, 9, 0, mean.ptr(), var.ptr()), 0);
  // The expected mean is written as the float product 77 x 121 x (1/121). That product need not be
  // exactly 77.
  EXPECT_EQ(mean, Plane<float>(9, 17, 77.0f * 121.0f * 0.008264462f));
  // Here s2 = 121 x 5929 and s = 9317. Both 121·s2 and s·s equal 86806489, so they round alike and
  // their difference is exactly 0.
  EXPECT_EQ(var, Plane<float>(9, 17, 0.0f));
}

TEST_F(LocalStatsTest, MeanVarRefusesWhatItCannotComputeAndReportsRefusedBuffers) {
  const Plane<uint8_t> src = vxtest::RampPlane<uint8_t>(7, 13);
  Plane<float> mean(7, 13, -5.0f);
  Plane<float> var(7, 13, -5.0f);
  const Plane<float> untouched(7, 13, -5.0f);
  // Each null pointer returns -1.
  EXPECT_EQ(VxLocalMeanVar_8u(nullptr, 13, 7, 0, mean.ptr(), var.ptr()), -1);
  EXPECT_EQ(VxLocalMeanVar_8u(src.ptr(), 13, 7, 0, nullptr, var.ptr()), -1);
  EXPECT_EQ(VxLocalMeanVar_8u(src.ptr(), 13, 7, 0, mean.ptr(), nullptr), -1);
  // The 5-sample reflect margin needs 6 samples each way.
  EXPECT_EQ(VxLocalMeanVar_8u(src.ptr(), 13, 5, 0, mean.ptr(), var.ptr()), -1);
  EXPECT_EQ(VxLocalMeanVar_8u(src.ptr(), 5, 7, 0, mean.ptr(), var.ptr()), -1);
  // After the -1 refusals, both outputs still hold their -5 fill.
  EXPECT_EQ(mean, untouched);
  EXPECT_EQ(var, untouched);
  const int faulted = vxtest::ForEachAllocFailure([&] {
    const int32_t rc = VxLocalMeanVar_8u(src.ptr(), 13, 7, 0, mean.ptr(), var.ptr());
    // A refused allocation returns -2, which is not the -1 used for bad arguments. The test
    // expects four faulted runs.
    EXPECT_EQ(rc, VxTestAllocFaultFired() ? -2 : 0);
  });
  EXPECT_EQ(faulted, 4);
}

}  // namespace

}  // namespace local_stats_test

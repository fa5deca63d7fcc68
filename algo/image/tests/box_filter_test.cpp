// Box sums and means of raw planes.
#include "image/vx_box_filter.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "test_support/vx_test.h"
#include "test_support/vx_test_cv.h"

namespace box_filter_test {

namespace {

using vxtest::Plane;

// Tests the box filters that work on raw row-major planes: the float mean, the 32-bit integer sums
// and means (which wrap), the zero-padded sums, the 16u and 11 x 11 fixed-window means, the
// clipped 7 x 7 mean and the local-mean subtraction. Results are compared with OpenCV's
// unnormalised boxFilter, run in double with BORDER_REFLECT_101 or BORDER_CONSTANT, or with
// references written here that follow the library's order of rounding exactly. Other tests check
// that bad arguments are refused with -1 while the destination and log stay untouched, and that
// each allocation failure maps to its own return code. One test checks that pooled memory is fully
// given back.
class BoxFilterTest : public vxtest::AlgoTest {};

// Window sums from OpenCV (unnormalised, in double) with the given border.
template <class T>
Plane<double> CvBoxSums(const Plane<T>& src, int32_t window, int border) {
  // Working in double keeps integer sums exact: even a 31 x 31 window of int32 samples stays below
  // 961 * 2^31 < 2^53.
  cv::Mat in;
  vxtest::ToMat(src).convertTo(in, CV_64F);
  cv::Mat out;
  // normalize=false yields sums; anchor (-1, -1) centres the window.
  cv::boxFilter(in, out, CV_64F, cv::Size(window, window), cv::Point(-1, -1), false, border);
  return vxtest::FromMat<double>(out);
}

// The sizes below take every kernel size up to 6 (rows and columns of at least 7).
const std::vector<VxSize> kSizes = {{7, 13}, {13, 7}, {40, 196}, {8, 9}};

TEST_F(BoxFilterTest, FloatMeanIsTheOpenCvSumOverTheArea) {
  uint32_t seed = 1;
  for (const VxSize& size : kSizes) {
    // Integer samples: the float running sums are exact, so the result is (float)sum / area.
    const auto ints = vxtest::RandomPlane<int32_t>(size.row, size.col, seed++, -300, 300);
    Plane<float> src(size.row, size.col);
    std::transform(ints.data.begin(), ints.data.end(), src.data.begin(), [](int32_t v) { return float(v); });
    for (int32_t ksize : {2, 3, 4, 5, 6}) {
      SCOPED_TRACE(testing::Message() << size.row << "x" << size.col << " ksize " << ksize);
      // Even sizes round up to the next odd window: ksize 4 and 5 both give 5.
      const int32_t window = 2 * (ksize >> 1) + 1;
      const Plane<double> sums = CvBoxSums(src, window, cv::BORDER_REFLECT_101);
      Plane<float> dst(size.row, size.col);
      ASSERT_EQ(VxBoxFilter_32f(src.ptr(), size.row, size.col, ksize, dst.ptr()), 0);
      // Exact equality holds because sums of at most 49 * 300 = 14700 are below 2^24, so every
      // float partial sum is exact.
      for (size_t i = 0; i < dst.data.size(); ++i)
        ASSERT_EQ(dst.data[i], static_cast<float>(sums.data[i]) / static_cast<float>(window * window)) << i;
    }
  }
}

// The running sums in the order that fixes the low bits: along the row s = s + (in - out), down
// the columns out = (bottom + colsum) / area, colsum = (bottom - top) + colsum. Written from the
// definition with OpenCV's reflected indices.
Plane<float> OrderedBoxMean(const Plane<float>& src, int32_t ksize) {
  // Radius; the window is 2r + 1 wide.
  const int32_t r = ksize >> 1;
  // Reflect-101 mirrors without repeating the edge: index -1 maps to 1, and cols maps to cols - 2.
  auto col = [&](int32_t x) { return cv::borderInterpolate(x, src.cols, cv::BORDER_REFLECT_101); };
  auto row = [&](int32_t y) { return cv::borderInterpolate(y, src.rows, cv::BORDER_REFLECT_101); };
  Plane<float> rs(src.rows, src.cols);
  for (int32_t y = 0; y < src.rows; ++y) {
    // The first window of a row is summed left to right across columns -r to r.
    float s = src.at(y, col(-r));
    for (int32_t i = 1; i <= 2 * r; ++i) s = s + src.at(y, col(i - r));
    rs.at(y, 0) = s;
    for (int32_t x = 1; x < src.cols; ++x) {
      // The entering sample minus the leaving one is computed first, then added to the running
      // sum; changing this grouping changes the low bits.
      s = s + (src.at(y, col(x + r)) - src.at(y, col(x - r - 1)));
      rs.at(y, x) = s;
    }
  }
  Plane<float> out(src.rows, src.cols);
  const auto area = static_cast<float>((2 * r + 1) * (2 * r + 1));
  for (int32_t x = 0; x < src.cols; ++x) {
    float c = 0.0f;
    // c holds the row sums of rows -r to r - 1, the first 2r rows of the window at y = 0.
    for (int32_t i = 0; i < 2 * r; ++i) c = c + rs.at(row(i - r), x);
    for (int32_t y = 0; y < src.rows; ++y) {
      const float bottom = rs.at(row(y + r), x);
      out.at(y, x) = (bottom + c) / area;
      // Drops row y - r and keeps the bottom, leaving rows y - r + 1 to y + r, the first 2r rows
      // of the next window.
      c = (bottom - rs.at(row(y - r), x)) + c;
    }
  }
  return out;
}

TEST_F(BoxFilterTest, FloatMeanFollowsTheRunningSumOrder) {
  // Magnitudes far apart make every rounding visible.
  auto src = vxtest::RandomPlane<float>(13, 40, 7, -1.0f, 1.0f);
  // Every third sample is scaled by 1e7, so small samples lose bits when they are added to large
  // sums.
  for (size_t i = 0; i < src.data.size(); i += 3) src.data[i] *= 1e7f;
  for (int32_t ksize : {3, 5, 11}) {
    Plane<float> dst(13, 40);
    ASSERT_EQ(VxBoxFilter_32f(src.ptr(), 13, 40, ksize, dst.ptr()), 0);
    const Plane<float> want = OrderedBoxMean(src, ksize);
    EXPECT_EQ(dst, want) << "ksize " << ksize;
    // The order matters: the exact means differ from it somewhere.
    const Plane<double> exact = CvBoxSums(src, 2 * (ksize >> 1) + 1, cv::BORDER_REFLECT_101);
    int differ = 0;
    for (size_t i = 0; i < want.data.size(); ++i)
      differ += want.data[i] != static_cast<float>(exact.data[i] / ((ksize | 1) * (ksize | 1)));
    EXPECT_GT(differ, 0);
  }
}

TEST_F(BoxFilterTest, KernelSizeRulesOfTheFloatMean) {
  const auto src = vxtest::RandomPlane<float>(6, 7, 3, -5.0f, 5.0f);
  Plane<float> four(6, 7), five(6, 7), one(6, 7);
  ASSERT_EQ(VxBoxFilter_32f(src.ptr(), 6, 7, 4, four.ptr()), 0);
  ASSERT_EQ(VxBoxFilter_32f(src.ptr(), 6, 7, 5, five.ptr()), 0);
  // ksize 4 rounds up to the same 5 x 5 window as 5.
  EXPECT_EQ(four, five);
  ASSERT_EQ(VxBoxFilter_32f(src.ptr(), 6, 7, 1, one.ptr()), 0);
  // A window of 1 returns each sample unchanged.
  EXPECT_EQ(one, src);

  // ksize must be below both sides.
  const Plane<float> p35(3, 5, 1.0f), p45(4, 5, 1.0f);
  Plane<float> d35(3, 5, -9.0f), d45(4, 5, -9.0f);
  // ksize 3 is not below 3 rows, so the call is refused and dst keeps its -9s.
  EXPECT_EQ(VxBoxFilter_32f(p35.ptr(), 3, 5, 3, d35.ptr()), -1);
  EXPECT_EQ(d35, Plane<float>(3, 5, -9.0f));
  EXPECT_EQ(VxBoxFilter_32f(p45.ptr(), 4, 5, 3, d45.ptr()), 0);
  // A constant plane of ones has a mean of 1 everywhere.
  EXPECT_EQ(d45, p45);
}

TEST_F(BoxFilterTest, IntegerSumsReflectAndWrap) {
  // The corner window of size 3 counts row and column 1 twice.
  Plane<int32_t> corner(4, 6, 0);
  corner.at(0, 0) = 1;
  corner.at(0, 1) = 10;
  corner.at(1, 0) = 100;
  corner.at(1, 1) = 1000;
  Plane<int32_t> sums(4, 6);
  // The last argument 0 asks for sums; 1, used below, asks for means.
  ASSERT_EQ(VxBoxFilter_32s(corner.ptr(), 4, 6, 3, sums.ptr(), 0), 0);
  // With reflect-101, rows -1 and column -1 become row and column 1, so the window at (0, 0)
  // covers rows {1, 0, 1} and columns {1, 0, 1}: 1 + 20 + 200 + 4000 = 4221.
  EXPECT_EQ(sums.at(0, 0), 1 + 2 * 10 + 2 * 100 + 4 * 1000);

  uint32_t seed = 20;
  for (const VxSize& size : kSizes) {
    // Large samples: the sums leave the 32-bit range and wrap.
    const auto src = vxtest::RandomPlane<int32_t>(size.row, size.col, seed++, INT32_MIN, INT32_MAX);
    for (int32_t ksize : {2, 3, 6}) {
      const int32_t window = 2 * (ksize >> 1) + 1;
      const Plane<double> want = CvBoxSums(src, window, cv::BORDER_REFLECT_101);
      Plane<int32_t> dst(size.row, size.col);
      ASSERT_EQ(VxBoxFilter_32s(src.ptr(), size.row, size.col, ksize, dst.ptr(), 0), 0);
      for (size_t i = 0; i < dst.data.size(); ++i) {
        // The double sum is exact; going through int64 and then uint32 keeps its low 32 bits, the
        // value that wrapping int32 sums end on.
        const auto wrapped = static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(want.data[i])));
        ASSERT_EQ(dst.data[i], wrapped) << i;
      }
    }
  }
}

TEST_F(BoxFilterTest, NormalisedIntegerMeanTruncatesTowardZero) {
  // A window sum of -10 over 9 samples gives -1 (not the floor, -2); +10 gives 1.
  Plane<int32_t> src(5, 7, 0);
  src.at(2, 2) = -10;
  src.at(2, 4) = 10;
  Plane<int32_t> dst(5, 7);
  ASSERT_EQ(VxBoxFilter_32s(src.ptr(), 5, 7, 3, dst.ptr(), 1), 0);
  // The window at (1, 1) spans rows and columns 0 to 2 and holds only the -10.
  EXPECT_EQ(dst.at(1, 1), -1);
  EXPECT_EQ(dst.at(1, 5), 1);
  EXPECT_EQ(dst.at(1, 3), 0);  // -10 + 10

  const auto rnd = vxtest::RandomPlane<int32_t>(13, 7, 9, -1000, 1000);
  const Plane<double> sums = CvBoxSums(rnd, 5, cv::BORDER_REFLECT_101);
  Plane<int32_t> mean(13, 7);
  ASSERT_EQ(VxBoxFilter_32s(rnd.ptr(), 13, 7, 5, mean.ptr(), 1), 0);
  // C++ integer division truncates toward zero, as the filter's mean does.
  for (size_t i = 0; i < mean.data.size(); ++i) EXPECT_EQ(mean.data[i], static_cast<int32_t>(sums.data[i]) / 25);
}

TEST_F(BoxFilterTest, ZeroPaddedSums) {
  const Plane<int32_t> ones(7, 13, 1);
  Plane<int32_t> dst(7, 13);
  // On a plane of ones, corners sum to 4, edges to 6 and the interior to 9.
  ASSERT_EQ(VxBoxSumZeroPad_32s(ones.ptr(), 7, 13, 3, dst.ptr()), 0);
  for (int32_t y = 0; y < 7; ++y)
    for (int32_t x = 0; x < 13; ++x) {
      const int32_t inRows = (y == 0 || y == 6) ? 2 : 3;
      const int32_t inCols = (x == 0 || x == 12) ? 2 : 3;
      EXPECT_EQ(dst.at(y, x), inRows * inCols) << y << "," << x;
    }

  uint32_t seed = 40;
  for (const VxSize& size : vxtest::kNonSquareSizes) {
    const auto src = vxtest::RandomPlane<int32_t>(size.row, size.col, seed++, -100000, 100000);
    // Windows larger than the plane too: everything outside counts 0. ksize 0 copies.
    for (int32_t ksize : {0, 1, 3, 4, 9, 31}) {
      SCOPED_TRACE(testing::Message() << size.row << "x" << size.col << " ksize " << ksize);
      const Plane<double> want = CvBoxSums(src, 2 * (ksize >> 1) + 1, cv::BORDER_CONSTANT);
      Plane<int32_t> out(size.row, size.col);
      ASSERT_EQ(VxBoxSumZeroPad_32s(src.ptr(), size.row, size.col, ksize, out.ptr()), 0);
      for (size_t i = 0; i < out.data.size(); ++i) ASSERT_EQ(out.data[i], static_cast<int32_t>(want.data[i])) << i;
    }
  }
}

// A kernel far larger than the plane sums the whole plane at every pixel; its padding is not
// sized by the kernel (a huge kernel was refused, or took gigabytes).
TEST_F(BoxFilterTest, ZeroPaddedSumsOfHugeKernelsHoldTheWholePlane) {
  const auto src = vxtest::RandomPlane<int32_t>(13, 7, 77, -1000, 1000);
  int32_t total = 0;
  // At most 91 samples of magnitude 1000, far within int32.
  for (int32_t v : src.data) total += v;
  for (int32_t ksize : {27, 1001, 256001, INT32_MAX - 3, INT32_MAX}) {
    SCOPED_TRACE(ksize);
    Plane<int32_t> out(13, 7);
    ASSERT_EQ(VxBoxSumZeroPad_32s(src.ptr(), 13, 7, ksize, out.ptr()), 0);
    for (int32_t v : out.data) ASSERT_EQ(v, total);
  }
}

TEST_F(BoxFilterTest, FixedWindowMeansRoundTheirOwnWay) {
  uint32_t seed = 60;
  for (const VxSize& size : {VxSize{12, 12}, VxSize{13, 40}, VxSize{40, 13}}) {
    SCOPED_TRACE(testing::Message() << size.row << "x" << size.col);
    // Each mean: its sample range, window, rounding term and the filter.
    auto check = [&](auto maxSample, int32_t window, uint32_t half, auto filter) {
      using T = decltype(maxSample);
      const auto src = vxtest::RandomPlane<T>(size.row, size.col, seed++, 0, maxSample);
      const Plane<double> sums = CvBoxSums(src, window, cv::BORDER_REFLECT_101);
      Plane<T> dst(size.row, size.col);
      ASSERT_EQ(filter(src.ptr(), size.row, size.col, 0, dst.ptr()), 0);
      // The areas are 81 and 121; the rounding terms 40 and 60 are half of each, rounded down, so
      // the mean rounds to the nearest integer (an odd area has no ties).
      const auto area = static_cast<uint32_t>(window * window);
      for (size_t i = 0; i < dst.data.size(); ++i)
        ASSERT_EQ(dst.data[i], (static_cast<uint32_t>(sums.data[i]) + half) / area) << i;
    };
    check(uint16_t{65535}, 9, 40, VxBoxFilter_16u);
    check(uint8_t{255}, 11, 60, VxBoxMean11x11_8u);
  }
  // Constant planes come back unchanged: (81c + 40) / 81 = c, (121c + 60) / 121 = c.
  for (uint16_t c : {0, 1, 254, 255}) {
    const Plane<uint8_t> p8(12, 15, static_cast<uint8_t>(c));
    Plane<uint8_t> d8(12, 15);
    ASSERT_EQ(VxBoxMean11x11_8u(p8.ptr(), 12, 15, 0, d8.ptr()), 0);
    EXPECT_EQ(d8, p8);
  }
  const Plane<uint16_t> p16(10, 11, 65535);
  Plane<uint16_t> d16(10, 11);
  ASSERT_EQ(VxBoxFilter_16u(p16.ptr(), 10, 11, 0, d16.ptr()), 0);
  EXPECT_EQ(d16, p16);
}

// The clipped 7 x 7 mean from its definition: the integer sum of the samples inside times the
// float 1/n.
Plane<float> ClippedMean7(const Plane<uint8_t>& src) {
  Plane<float> out(src.rows, src.cols);
  for (int32_t y = 0; y < src.rows; ++y)
    for (int32_t x = 0; x < src.cols; ++x) {
      int32_t sum = 0, n = 0;
      for (int32_t yy = std::max(0, y - 3); yy <= std::min(src.rows - 1, y + 3); ++yy)
        for (int32_t xx = std::max(0, x - 3); xx <= std::min(src.cols - 1, x + 3); ++xx) {
          sum += src.at(yy, xx);
          ++n;
        }
      // Multiplying by the float reciprocal rounds differently from dividing, and the filter must
      // match this form.
      out.at(y, x) = static_cast<float>(sum) * (1.0f / static_cast<float>(n));
    }
  return out;
}

TEST_F(BoxFilterTest, ClippedSevenBySevenMean) {
  uint32_t seed = 80;
  // Sizes from 4 to 13 clip the 7 x 7 window on one or both sides; the -1 fill shows any pixel
  // left unwritten.
  for (int32_t rows = 4; rows <= 9; ++rows)
    for (int32_t cols : {4, 5, 6, 7, 8, 13}) {
      const auto src = vxtest::RandomPlane<uint8_t>(rows, cols, seed++, 0, 255);
      Plane<float> dst(rows, cols, -1.0f);
      ASSERT_EQ(
          VxBoxMean7x7_8u32f(src.ptr(), static_cast<uint16_t>(rows), static_cast<uint16_t>(cols), 0, 0, dst.ptr()), 0);
      EXPECT_EQ(dst, ClippedMean7(src)) << rows << "x" << cols;
    }
  // 4 x 4: every window holds all 16 samples.
  const auto small = vxtest::RandomPlane<uint8_t>(4, 4, 99, 0, 255);
  Plane<float> mean(4, 4);
  ASSERT_EQ(VxBoxMean7x7_8u32f(small.ptr(), 4, 4, 0, 0, mean.ptr()), 0);
  int32_t total = 0;
  for (uint8_t v : small.data) total += v;
  EXPECT_EQ(mean, Plane<float>(4, 4, static_cast<float>(total) * 0.0625f));
  // A constant comes back, up to the rounding of 1/n (c * n * (1/n) can be one ulp off).
  const Plane<uint8_t> flat(40, 196, 201);
  Plane<float> flatMean(40, 196);
  ASSERT_EQ(VxBoxMean7x7_8u32f(flat.ptr(), 40, 196, 0, 0, flatMean.ptr()), 0);
  // The tolerance, about 4.0e-5, is roughly 2.6 float spacings at 201 (2^-16 ≈ 1.53e-5).
  for (float v : flatMean.data) ASSERT_NEAR(v, 201.0f, 201.0f * 2e-7f);
}

TEST_F(BoxFilterTest, SubtractedLocalMean) {
  const auto src = vxtest::RandomPlane<uint8_t>(13, 40, 5, 0, 255);
  Plane<float> dst(13, 40);
  ASSERT_EQ(VxSubLocalMean7x7_8u32f(src.ptr(), 13, 40, 0, dst.ptr()), 0);
  const Plane<float> mean = ClippedMean7(src);
  // Exact: each output is the sample minus the same clipped mean computed here.
  for (size_t i = 0; i < dst.data.size(); ++i) ASSERT_EQ(dst.data[i], static_cast<float>(src.data[i]) - mean.data[i]);

  // Too small for the 7 x 7 mean: -3, the destination untouched.
  const Plane<uint8_t> tiny(3, 3, 7);
  Plane<float> out(3, 3, -9.0f);
  // -3, not the -1 this function returns for bad arguments in BadArguments.
  EXPECT_EQ(VxSubLocalMean7x7_8u32f(tiny.ptr(), 3, 3, 0, out.ptr()), -3);
  EXPECT_EQ(out, Plane<float>(3, 3, -9.0f));
}

TEST_F(BoxFilterTest, CopyToPaddedLeavesTheMargins) {
  const auto src = vxtest::RandomPlane<int32_t>(3, 4, 1, -50, 50);
  // A 7 x 6 destination: margins of 2 rows above and below and 1 column left and right, all set to
  // 77.
  Plane<int32_t> dst(3 + 2 * 2, 4 + 2 * 1, 77);
  VxCopyToPadded_32f(src.ptr(), 3, 4, 2, 1, dst.ptr());
  for (int32_t y = 0; y < dst.rows; ++y)
    for (int32_t x = 0; x < dst.cols; ++x) {
      const bool inside = y >= 2 && y < 5 && x >= 1 && x < 5;
      // Only the interior is written; the margins keep 77.
      EXPECT_EQ(dst.at(y, x), inside ? src.at(y - 2, x - 1) : 77) << y << "," << x;
    }
}

TEST_F(BoxFilterTest, InPlaceEqualsSeparateBuffers) {
  const auto f = vxtest::RandomPlane<float>(13, 7, 1, -9.0f, 9.0f);
  const auto i32 = vxtest::RandomPlane<int32_t>(13, 7, 2, -99, 99);
  const auto u16 = vxtest::RandomPlane<uint16_t>(13, 17, 3, 0, 65535);
  const auto u8 = vxtest::RandomPlane<uint8_t>(13, 17, 4, 0, 255);
  // src is taken by value, so the in-place run overwrites only this copy; the separate-buffer
  // result is the reference.
  auto check = [](auto src, auto run) {
    auto separate = src;
    ASSERT_EQ(run(src.ptr(), separate.ptr()), 0);
    ASSERT_EQ(run(src.ptr(), src.ptr()), 0);
    EXPECT_EQ(src, separate);
  };
  check(f, [](const float* s, float* d) { return VxBoxFilter_32f(s, 13, 7, 5, d); });
  check(i32, [](const int32_t* s, int32_t* d) { return VxBoxFilter_32s(s, 13, 7, 3, d, 1); });
  check(i32, [](const int32_t* s, int32_t* d) { return VxBoxSumZeroPad_32s(s, 13, 7, 5, d); });
  check(u16, [](const uint16_t* s, uint16_t* d) { return VxBoxFilter_16u(s, 13, 17, 0, d); });
  check(u8, [](const uint8_t* s, uint8_t* d) { return VxBoxMean11x11_8u(s, 13, 17, 0, d); });
}

TEST_F(BoxFilterTest, BadArguments) {
  const Plane<float> f(13, 7, 1.0f);
  const Plane<int32_t> i(13, 7, 1);
  const Plane<uint16_t> u16(13, 13, 1);
  const Plane<uint8_t> u8(13, 13, 1);
  Plane<float> df(13, 7, -9.0f);
  Plane<int32_t> di(13, 7, -9);
  Plane<uint16_t> d16(13, 13, 9);
  Plane<uint8_t> d8(13, 13, 9);
  Plane<float> d7(13, 13, -9.0f);
  struct Case {
    const char* what;
    int32_t ret;
  };
  // All calls run while the vector is built, before any check.
  const std::vector<Case> cases = {
      {"32f null src", VxBoxFilter_32f(nullptr, 13, 7, 3, df.ptr())},
      {"32f null dst", VxBoxFilter_32f(f.ptr(), 13, 7, 3, nullptr)},
      {"32f rows 0", VxBoxFilter_32f(f.ptr(), 0, 7, 3, df.ptr())},
      {"32f cols 0", VxBoxFilter_32f(f.ptr(), 13, 0, 3, df.ptr())},
      {"32f ksize 0", VxBoxFilter_32f(f.ptr(), 13, 7, 0, df.ptr())},
      {"32f ksize = cols", VxBoxFilter_32f(f.ptr(), 13, 7, 7, df.ptr())},
      {"32f thin plane", VxBoxFilter_32f(f.ptr(), 1, 9, 1, df.ptr())},
      {"32s null src", VxBoxFilter_32s(nullptr, 13, 7, 3, di.ptr(), 0)},
      {"32s ksize = rows", VxBoxFilter_32s(i.ptr(), 7, 13, 7, di.ptr(), 1)},
      {"32s ksize -1", VxBoxFilter_32s(i.ptr(), 13, 7, -1, di.ptr(), 0)},
      {"zero pad null dst", VxBoxSumZeroPad_32s(i.ptr(), 13, 7, 3, nullptr)},
      {"zero pad rows 0", VxBoxSumZeroPad_32s(i.ptr(), 0, 7, 3, di.ptr())},
      {"zero pad cols -1", VxBoxSumZeroPad_32s(i.ptr(), 13, -1, 3, di.ptr())},
      {"zero pad ksize -3", VxBoxSumZeroPad_32s(i.ptr(), 13, 7, -3, di.ptr())},
      {"16u null src", VxBoxFilter_16u(nullptr, 13, 13, 0, d16.ptr())},
      {"16u rows 9", VxBoxFilter_16u(u16.ptr(), 9, 13, 0, d16.ptr())},
      {"16u cols 9", VxBoxFilter_16u(u16.ptr(), 13, 9, 0, d16.ptr())},
      {"11x11 null dst", VxBoxMean11x11_8u(u8.ptr(), 13, 13, 0, nullptr)},
      {"11x11 rows 11", VxBoxMean11x11_8u(u8.ptr(), 11, 13, 0, d8.ptr())},
      {"11x11 cols 11", VxBoxMean11x11_8u(u8.ptr(), 13, 11, 0, d8.ptr())},
      {"7x7 null src", VxBoxMean7x7_8u32f(nullptr, 13, 13, 0, 0, d7.ptr())},
      {"7x7 rows 3", VxBoxMean7x7_8u32f(u8.ptr(), 3, 13, 0, 0, d7.ptr())},
      {"7x7 cols 3", VxBoxMean7x7_8u32f(u8.ptr(), 13, 3, 0, 0, d7.ptr())},
      {"sub null dst", VxSubLocalMean7x7_8u32f(u8.ptr(), 13, 13, 0, nullptr)},
      {"sub rows 0", VxSubLocalMean7x7_8u32f(u8.ptr(), 0, 13, 0, d7.ptr())},
      {"sub cols -2", VxSubLocalMean7x7_8u32f(u8.ptr(), 13, -2, 0, d7.ptr())},
  };
  for (const Case& c : cases) EXPECT_EQ(c.ret, -1) << c.what;
  EXPECT_EQ(df, Plane<float>(13, 7, -9.0f));
  EXPECT_EQ(di, Plane<int32_t>(13, 7, -9));
  EXPECT_EQ(d16, Plane<uint16_t>(13, 13, 9));
  EXPECT_EQ(d8, Plane<uint8_t>(13, 13, 9));
  EXPECT_EQ(d7, Plane<float>(13, 13, -9.0f));
  // Refused arguments write nothing to the log.
  EXPECT_TRUE(log_.entries().empty());
}

TEST_F(BoxFilterTest, RefusedBuffersReturnMinus2) {
  const auto f = vxtest::RandomPlane<float>(13, 7, 1, -9.0f, 9.0f);
  const auto i32 = vxtest::RandomPlane<int32_t>(13, 7, 2, -99, 99);
  const auto u16 = vxtest::RandomPlane<uint16_t>(13, 17, 3, 0, 65535);
  const auto u8 = vxtest::RandomPlane<uint8_t>(13, 17, 4, 0, 255);
  // Each filter and the number of buffers it takes; a refusal leaves dst as it was.
  auto check = [](auto src, auto run, int buffers) {
    auto fill = src;
    // Filling the destination with 7 shows whether a refusal wrote anything.
    std::fill(fill.data.begin(), fill.data.end(), static_cast<typename decltype(fill.data)::value_type>(7));
    const int faults = vxtest::ForEachAllocFailure([&] {
      auto dst = fill;
      const int32_t ret = run(src.ptr(), dst.ptr());
      if (VxTestAllocFaultFired()) {
        EXPECT_EQ(ret, -2);
        EXPECT_EQ(dst, fill);
      } else {
        EXPECT_EQ(ret, 0);
      }
    });
    // The number of injected faults equals the number of buffers the filter allocates on a
    // successful run.
    EXPECT_EQ(faults, buffers);
  };
  check(
      f, [](const float* s, float* d) { return VxBoxFilter_32f(s, 13, 7, 3, d); }, 5);
  check(
      i32, [](const int32_t* s, int32_t* d) { return VxBoxFilter_32s(s, 13, 7, 3, d, 0); }, 5);
  check(
      i32, [](const int32_t* s, int32_t* d) { return VxBoxSumZeroPad_32s(s, 13, 7, 3, d); }, 2);
  check(
      u16, [](const uint16_t* s, uint16_t* d) { return VxBoxFilter_16u(s, 13, 17, 0, d); }, 5);
  check(
      u8, [](const uint8_t* s, uint8_t* d) { return VxBoxMean11x11_8u(s, 13, 17, 0, d); }, 5);

  // The 7 x 7 mean zeroes dst after its copy: a refusal of the copy leaves dst, later ones leave
  // it zeroed.
  int run = 0;
  const int faults = vxtest::ForEachAllocFailure([&] {
    ++run;
    Plane<float> dst(13, 17, 5.0f);
    const int32_t ret = VxBoxMean7x7_8u32f(u8.ptr(), 13, 17, 0, 0, dst.ptr());
    if (!VxTestAllocFaultFired()) {
      EXPECT_EQ(ret, 0);
      return;
    }
    EXPECT_EQ(ret, -2);
    // run counts calls of the body, so only the first fault sees dst still at 5.
    EXPECT_EQ(dst, Plane<float>(13, 17, run == 1 ? 5.0f : 0.0f));
  });
  EXPECT_EQ(faults, 3);
  // The subtraction: its own plane (-2), then each buffer of the mean (-3); dst untouched.
  run = 0;
  const int subFaults = vxtest::ForEachAllocFailure([&] {
    ++run;
    Plane<float> dst(13, 17, 5.0f);
    const int32_t ret = VxSubLocalMean7x7_8u32f(u8.ptr(), 13, 17, 0, dst.ptr());
    if (!VxTestAllocFaultFired()) {
      EXPECT_EQ(ret, 0);
      return;
    }
    EXPECT_EQ(ret, run == 1 ? -2 : -3);
    EXPECT_EQ(dst, Plane<float>(13, 17, 5.0f));
  });
  // One fault for the subtraction's own plane plus three for the mean's buffers.
  EXPECT_EQ(subFaults, 4);
}

TEST_F(BoxFilterTest, PoolBlocksGoBackInOrder) {
  const auto f = vxtest::RandomPlane<float>(40, 196, 1, -9.0f, 9.0f);
  Plane<float> want(40, 196);
  // The reference is computed before the pool is switched on.
  ASSERT_EQ(VxBoxFilter_32f(f.ptr(), 40, 196, 7, want.ptr()), 0);
  VxSetMemoryPoolFlag(1);
  ASSERT_EQ(VxInitMemoryPool(), 0);
  const VxMemPoolView before = VxTestMemoryPoolView();
  Plane<float> dst(40, 196);
  ASSERT_EQ(VxBoxFilter_32f(f.ptr(), 40, 196, 7, dst.ptr()), 0);
  const auto u8 = vxtest::RandomPlane<uint8_t>(40, 196, 2, 0, 255);
  Plane<float> sub(40, 196);
  ASSERT_EQ(VxSubLocalMean7x7_8u32f(u8.ptr(), 40, 196, 0, sub.ptr()), 0);
  EXPECT_EQ(dst, want);
  // The cursor returning to where it started shows every pool block taken by both filters was
  // given back.
  EXPECT_EQ(VxTestMemoryPoolView().cursor, before.cursor);
}

}  // namespace

}  // namespace box_filter_test

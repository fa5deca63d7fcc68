// Gaussian kernel, border rule and the separable 16.16 blurs of raw planes.
#include "image/vx_gaussian_blur.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "image/vx_filter_cores.h"
#include "image/tests/filter_references.h"
#include "test_support/vx_test.h"
#include "test_support/vx_test_cv.h"

namespace gaussian_blur_test {

namespace {

using vxtest::Plane;

class GaussianBlurTest : public vxtest::AlgoTest {};

// 16.16 taps the way the blurs take them from a float kernel.
std::vector<uint32_t> Q16Taps(int32_t n, double sigma) {
  std::vector<float> f(static_cast<size_t>(n));
  VxGetGaussianKernel(f.data(), n, sigma);
  std::vector<uint32_t> q;
  for (float t : f) q.push_back(vx_detail::TapQ16(t));
  return q;
}

// Integer brute force of the separable blur: every output from the definition, reflected
// indices from OpenCV, unsigned 32-bit sums shifted right by 16 after each pass, the vertical
// result cut to the sample type.
template <class T>
Plane<T> BruteBlur(const Plane<T>& src, const std::vector<uint32_t>& k) {
  const int32_t r = static_cast<int32_t>(k.size() / 2);
  Plane<uint32_t> mid(src.rows, src.cols);
  for (int32_t y = 0; y < src.rows; ++y)
    for (int32_t x = 0; x < src.cols; ++x) {
      uint32_t s = 0;
      for (int32_t i = -r; i <= r; ++i)
        s += k[static_cast<size_t>(i + r)] * src.at(y, cv::borderInterpolate(x + i, src.cols, cv::BORDER_REFLECT_101));
      mid.at(y, x) = s >> 16;
    }
  Plane<T> out(src.rows, src.cols);
  for (int32_t y = 0; y < src.rows; ++y)
    for (int32_t x = 0; x < src.cols; ++x) {
      uint32_t s = 0;
      for (int32_t i = -r; i <= r; ++i)
        s += k[static_cast<size_t>(i + r)] * mid.at(cv::borderInterpolate(y + i, src.rows, cv::BORDER_REFLECT_101), x);
      out.at(y, x) = static_cast<T>(s >> 16);
    }
  return out;
}

// OpenCV's float separable filter with the same 16.16 taps (as fractions), reflected border.
template <class T>
Plane<float> CvSepFilter(const Plane<T>& src, const std::vector<uint32_t>& k) {
  cv::Mat kernel(static_cast<int>(k.size()), 1, CV_32F);
  for (size_t i = 0; i < k.size(); ++i) kernel.at<float>(static_cast<int>(i)) = static_cast<float>(k[i] / 65536.0);
  cv::Mat in;
  vxtest::ToMat(src).convertTo(in, CV_32F);
  cv::Mat out;
  cv::sepFilter2D(in, out, CV_32F, kernel, kernel, cv::Point(-1, -1), 0, cv::BORDER_REFLECT_101);
  return vxtest::FromMat<float>(out);
}

template <class T>
float MaxAbsDiff(const Plane<T>& a, const Plane<float>& b) {
  float worst = 0;
  for (size_t i = 0; i < a.data.size(); ++i)
    worst = std::max(worst, std::abs(static_cast<float>(a.data[i]) - b.data[i]));
  return worst;
}

TEST_F(GaussianBlurTest, BorderReflect101) {
  struct Case {
    int32_t p;
    uint32_t n;
    int32_t want;
  };
  for (const Case& c : std::vector<Case>{{-1, 5, 1},
                                         {5, 5, 3},
                                         {-7, 5, 1},
                                         {3, 1, 0},
                                         {-2, 5, 2},
                                         {6, 5, 2},
                                         {0, 5, 0},
                                         {4, 5, 4},
                                         {-1, 2, 1},
                                         {2, 2, 0},
                                         {-5, 1, 0}}) {
    EXPECT_EQ(VxBorderReflect101(c.p, c.n), c.want) << "p " << c.p << " n " << c.n;
  }
  for (int32_t n = 1; n <= 9; ++n)
    for (int32_t p = -4 * n; p <= 4 * n; ++p)
      ASSERT_EQ(VxBorderReflect101(p, static_cast<uint32_t>(n)), cv::borderInterpolate(p, n, cv::BORDER_REFLECT_101))
          << "p " << p << " n " << n;
  // Far-away indices fold in one step, without overflow.
  EXPECT_EQ(VxBorderReflect101(INT32_MIN, 7), cv::borderInterpolate(INT32_MIN % 12, 7, cv::BORDER_REFLECT_101));
  EXPECT_EQ(VxBorderReflect101(INT32_MAX, 2), 1);
  EXPECT_EQ(VxBorderReflect101(-3, 0), 0);
}

// OpenCV 4.6 builds its kernel in soft-float (exp, sum and normalisation in software double over
// unrounded taps) and adds a binomial table for 9 taps without sigma; the steps here take the sum
// of the float-rounded taps. The two agree bit for bit on the fixed tables and to one ulp
// elsewhere (odd sizes); the 16.16 taps the blurs use almost never differ.
TEST_F(GaussianBlurTest, KernelAgreesWithOpenCv) {
  for (int32_t n : {1, 3, 5, 7, 9, 11, 13, 19, 25, 31, 99}) {
    for (double sigma : {-1.0, 0.0, 0.3, 0.8, 1.0, 1.2489996, 1.6, 2.5, 4.0, 9.75}) {
      if (n == 9 && sigma <= 0) continue;  // OpenCV's extra table
      std::vector<float> k(static_cast<size_t>(n), -1.0f);
      VxGetGaussianKernel(k.data(), n, sigma);
      const cv::Mat want = cv::getGaussianKernel(n, sigma, CV_32F);
      for (int32_t i = 0; i < n; ++i) {
        const float got = k[static_cast<size_t>(i)];
        const float cv = want.at<float>(i);
        if (n <= 7 && sigma <= 0) {
          ASSERT_EQ(std::memcmp(&got, &cv, sizeof got), 0) << "n " << n << " tap " << i;
        } else {
          ASSERT_LE(std::abs(got - cv), std::nextafter(cv, 2.0f) - cv)
              << "n " << n << " sigma " << sigma << " tap " << i;
        }
      }
    }
  }
}

// Every size, even ones included (OpenCV 4.6 makes the two middle taps of an even kernel equal
// to the centre value, so it is no reference there), against the normalised Gaussian in long
// double.
TEST_F(GaussianBlurTest, KernelFollowsTheGaussian) {
  for (int32_t n : {2, 4, 6, 8, 9, 10, 16, 33}) {
    for (double sigma : {0.0, 0.7, 1.6, 5.0}) {
      std::vector<float> k(static_cast<size_t>(n));
      VxGetGaussianKernel(k.data(), n, sigma);
      const long double s = sigma > 0 ? sigma : ((n - 1) * 0.5 - 1) * 0.3 + 0.8;
      std::vector<long double> g;
      long double sum = 0;
      for (int32_t i = 0; i < n; ++i) {
        const long double x = i - (n - 1) * 0.5L;
        g.push_back(std::exp(-x * x / (2 * s * s)));
        sum += g.back();
      }
      for (int32_t i = 0; i < n; ++i) {
        const auto want = static_cast<float>(g[static_cast<size_t>(i)] / sum);
        EXPECT_LE(std::abs(k[static_cast<size_t>(i)] - want), 2 * (std::nextafter(want, 2.0f) - want))
            << "n " << n << " sigma " << sigma << " tap " << i;
      }
    }
  }
}

TEST_F(GaussianBlurTest, KernelFixedTablesAndDefaultSigma) {
  float k[9];
  VxGetGaussianKernel(k, 3, -1.0);
  EXPECT_EQ(std::vector<float>(k, k + 3), (std::vector<float>{0.25f, 0.5f, 0.25f}));
  VxGetGaussianKernel(k, 7, 0.0);
  EXPECT_EQ(std::vector<float>(k, k + 7),
            (std::vector<float>{0.03125f, 0.109375f, 0.21875f, 0.28125f, 0.21875f, 0.109375f, 0.03125f}));
  // Size 9 has no table: sigma 0 computes with sigmaX = ((9-1)*0.5 - 1)*0.3 + 0.8 = 1.7.
  VxGetGaussianKernel(k, 9, 0.0);
  float with17[9];
  VxGetGaussianKernel(with17, 9, 1.7);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(k[i], with17[i], 1e-7f) << i;
  EXPECT_NE(k[4], 0.375f);
}

TEST_F(GaussianBlurTest, SixteenSixteenTapTable) {
  for (const vxtest::Q16TapCase& c : vxtest::kQ16TapCases)
    EXPECT_EQ(Q16Taps(3, c.sigma), c.taps) << "sigma " << c.sigma;
  // Halves go away from zero: 0.5 / 65536 becomes 1, not 0.
  EXPECT_EQ(vx_detail::TapQ16(0.5f / 65536.0f), 1u);
  EXPECT_EQ(vx_detail::TapQ16(1.5f / 65536.0f), 2u);
  EXPECT_EQ(vx_detail::TapQ16(2.5f / 65536.0f), 3u);
}

// The blurs against the integer brute force (the params's 16.16 taps written out for the 3-tap
// cases) and against OpenCV's float separable filter within 2.
TEST_F(GaussianBlurTest, Blur8uMatchesBruteForceAndOpenCv) {
  std::vector<vxtest::Q16TapCase> cases = vxtest::kQ16TapCases;
  cases.push_back({2.7, Q16Taps(3, 2.7f)});
  uint32_t seed = 1;
  for (const VxSize& size : vxtest::kNonSquareSizes) {
    const auto src = vxtest::RandomPlane<uint8_t>(size.row, size.col, seed++, 0, 255);
    for (const vxtest::Q16TapCase& c : cases) {
      SCOPED_TRACE(testing::Message() << size.row << "x" << size.col << " sigma " << c.sigma);
      const auto sigma = static_cast<float>(c.sigma);
      const Plane<uint8_t> want = BruteBlur(src, c.taps);
      const Plane<float> cv = CvSepFilter(src, c.taps);
      vxtest::ForEachIsa([&] {
        Plane<uint8_t> dst(size.row, size.col, 0xEE);
        ASSERT_EQ(VxGaussianBlur_8u(src.ptr(), size.row, size.col, 0, sigma, 0, dst.ptr()), 0);
        EXPECT_EQ(dst, want);
        EXPECT_LE(MaxAbsDiff(dst, cv), 2.0f);
      });
    }
  }
}

// The 16-bit passes (every tap below 1.0) and the 32-bit ones (a tap of 1.0, sigma 0.01) give the
// previous form's bytes, on the AVX2 and the SSE2 forms, into another buffer and in place: the
// exported row and column passes over the reflected plane, on fingerprint windows of both sensor
// shapes and random planes of odd sizes (widths either side of the 8 and 16 outputs of a vector,
// one and two rows, one column).
TEST_F(GaussianBlurTest, Blur8uEqualsThePreviousPassesOnFingerprintWindows) {
  std::vector<Plane<uint8_t>> planes = vxtest::FingerprintWindows(96, 96);
  for (Plane<uint8_t>& w : vxtest::FingerprintWindows(40, 196)) planes.push_back(std::move(w));
  uint32_t seed = 5;
  for (const auto& [rows, cols] :
       {std::pair{17, 33}, std::pair{33, 1}, std::pair{1, 1}, std::pair{2, 7}, std::pair{3, 8}, std::pair{4, 9},
        std::pair{5, 15}, std::pair{1, 16}, std::pair{6, 17}, std::pair{2, 31}, std::pair{3, 32}})
    planes.push_back(vxtest::RandomPlane<uint8_t>(rows, cols, seed++, 0, 255));
  for (const Plane<uint8_t>& src : planes) {
    for (const float sigma : {-1.0f, 0.8f, 2.7f, 0.01f}) {
      SCOPED_TRACE(testing::Message() << src.rows << "x" << src.cols << " sigma " << sigma);
      float taps[3];
      VxGetGaussianKernel(taps, 3, sigma);
      const uint32_t k[3] = {vx_detail::TapQ16(taps[0]), vx_detail::TapQ16(taps[1]), vx_detail::TapQ16(taps[2])};
      Plane<uint32_t> mid(src.rows, src.cols);
      std::vector<uint8_t> line(static_cast<size_t>(src.cols) + 2);
      for (int32_t y = 0; y < src.rows; ++y) {
        for (int32_t x = -1; x <= src.cols; ++x)
          line[static_cast<size_t>(x + 1)] = src.at(y, VxBorderReflect101(x, static_cast<uint32_t>(src.cols)));
        VxConvRow3_8u32s(line.data(), src.cols, k, 0, &mid.at(y, 0));
      }
      Plane<uint8_t> want(src.rows, src.cols);
      for (int32_t y = 0; y < src.rows; ++y) {
        uint32_t* rows3[3];
        for (int32_t i = 0; i < 3; ++i)
          rows3[i] = &mid.at(VxBorderReflect101(y - 1 + i, static_cast<uint32_t>(src.rows)), 0);
        VxConvCol3_32s8u(rows3, src.cols, k, 0, &want.at(y, 0));
      }
      vxtest::ForEachIsa([&] {
        Plane<uint8_t> got(src.rows, src.cols);
        ASSERT_EQ(VxGaussianBlur_8u(src.ptr(), src.rows, src.cols, 0, sigma, 0, got.ptr()), 0);
        ASSERT_EQ(got, want);
        Plane<uint8_t> inPlace = src;
        ASSERT_EQ(VxGaussianBlur_8u(inPlace.ptr(), src.rows, src.cols, 0, sigma, 0, inPlace.ptr()), 0);
        ASSERT_EQ(inPlace, want);
      });
      if (HasFatalFailure()) return;
    }
  }
}

// Taps the Gaussian never gives still take the integer passes: unequal outer taps (the passes
// cannot share them), and the largest taps below 1.0, whose column sums leave more than 8 bits
// after the shift (the low 8 are kept).
TEST_F(GaussianBlurTest, Blur8uWithUnequalAndLargestNarrowTaps) {
  const std::vector<std::vector<uint32_t>> kernels = {{20000, 30000, 15536}, {65535, 65535, 65535}, {1, 65535, 0}};
  uint32_t seed = 40;
  for (const auto& [rows, cols] : {std::pair{40, 196}, std::pair{7, 13}, std::pair{3, 33}}) {
    const auto src = vxtest::RandomPlane<uint8_t>(rows, cols, seed++, 0, 255);
    for (const std::vector<uint32_t>& k : kernels) {
      SCOPED_TRACE(testing::Message() << rows << "x" << cols << " taps " << k[0] << " " << k[1] << " " << k[2]);
      const Plane<uint8_t> want = BruteBlur(src, k);
      vxtest::ForEachIsa([&] {
        Plane<uint8_t> got(rows, cols);
        ASSERT_EQ(vx_detail::GaussianBlur3Planes(src.ptr(), rows, cols, k.data(), got.ptr(), VxBlocks::kPool), 0);
        EXPECT_EQ(got, want);
      });
    }
  }
}

TEST_F(GaussianBlurTest, Blur16uMatchesBruteForceAndOpenCv) {
  struct Case {
    int32_t ksize;
    float sigma;
  };
  const std::vector<Case> cases = {{3, 1.0f}, {2, 0.8f},  {5, 1.0f},  {4, 1.6f}, {7, -1.0f},
                                   {9, 0.0f}, {19, 1.0f}, {31, 4.5f}, {0, 1.0f}, {1, 3.0f}};
  uint32_t seed = 11;
  for (const VxSize& size : vxtest::kNonSquareSizes) {
    const auto src = vxtest::RandomPlane<uint16_t>(size.row, size.col, seed++, 0, 65535);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << size.row << "x" << size.col << " ksize " << c.ksize << " sigma " << c.sigma);
      const auto taps = Q16Taps(2 * (c.ksize >> 1) + 1, c.sigma);
      Plane<uint16_t> dst(size.row, size.col, 0xEEEE);
      ASSERT_EQ(VxGaussianBlur_32f(src.ptr(), size.row, size.col, c.ksize, c.sigma, nullptr, dst.ptr()), 0);
      EXPECT_EQ(dst, BruteBlur(src, taps));
      EXPECT_LE(MaxAbsDiff(dst, CvSepFilter(src, taps)), 2.0f);
    }
  }
}

TEST_F(GaussianBlurTest, FixedKernelIsUsedAsGivenAndSumsWrap) {
  const auto src = vxtest::RandomPlane<uint16_t>(13, 7, 5, 0, 65535);
  struct Case {
    std::vector<int32_t> kernel;
  };
  // {1, 2, 1} / 4 in 16.16; a kernel whose sums pass 2^32 (they wrap, then shift logically: an
  // arithmetic shift of a negative 32-bit value would differ); an identity 5-tap kernel.
  for (const Case& c :
       std::vector<Case>{{{16384, 32768, 16384}}, {{40000000, 70000, 40000000}}, {{0, 0, 65536, 0, 0}}}) {
    const auto n = static_cast<int32_t>(c.kernel.size());
    std::vector<uint32_t> taps(c.kernel.begin(), c.kernel.end());
    Plane<uint16_t> dst(13, 7);
    // sigma is ignored when a kernel is given.
    ASSERT_EQ(VxGaussianBlur_32f(src.ptr(), 13, 7, n, 123.0f, c.kernel.data(), dst.ptr()), 0);
    EXPECT_EQ(dst, BruteBlur(src, taps)) << "taps " << taps[0] << ", " << taps[1];
  }
  Plane<uint16_t> copy(13, 7);
  const std::vector<int32_t> identity = {0, 0, 65536, 0, 0};
  ASSERT_EQ(VxGaussianBlur_32f(src.ptr(), 13, 7, 5, 1.0f, identity.data(), copy.ptr()), 0);
  EXPECT_EQ(copy, src);
}

TEST_F(GaussianBlurTest, PassFunctionsKeepLowBitsOfTheShiftedSum) {
  // A column of 1000 through {1/4, 1/2, 1/4}: the 8-bit pass keeps the low byte of 1000 (232).
  std::vector<uint32_t> row(4, 1000);
  uint32_t* rows[3] = {row.data(), row.data(), row.data()};
  const uint32_t k[3] = {16384, 32768, 16384};
  uint8_t out8[4] = {};
  VxConvCol3_32s8u(rows, 4, k, 0, out8);
  EXPECT_EQ(out8[0], 232);
  // 16-bit: 70000 becomes 70000 - 65536.
  std::vector<uint32_t> big(300, 70000);
  uint32_t* bigRows[3] = {big.data(), big.data(), big.data()};
  std::vector<uint16_t> out16(300);
  VxConvCol_32s16u(bigRows, 300, k, 3, out16.data());
  EXPECT_EQ(out16[0], 70000 - 65536);
  EXPECT_EQ(out16[299], 70000 - 65536);
  // Row passes: sums wrap in 32 bits before the logical shift.
  const uint8_t line8[5] = {255, 255, 255, 255, 255};
  const uint32_t wide[3] = {0x01000000u, 0x01000000u, 0x01000000u};
  uint32_t out32[3];
  VxConvRow3_8u32s(line8, 3, wide, 0, out32);
  EXPECT_EQ(out32[0], static_cast<uint32_t>(3u * 255u * 0x01000000u) >> 16);
}

TEST_F(GaussianBlurTest, SingleBrightPixel) {
  Plane<uint8_t> src(7, 9, 0);
  src.at(3, 4) = 255;
  Plane<uint8_t> dst(7, 9, 0xEE);
  ASSERT_EQ(VxGaussianBlur_8u(src.ptr(), 7, 9, 0, -1.0f, 0, dst.ptr()), 0);
  Plane<uint8_t> want(7, 9, 0);
  want.at(3, 4) = 63;
  for (auto [dy, dx] : {std::pair{-1, 0}, {1, 0}, {0, -1}, {0, 1}}) want.at(3 + dy, 4 + dx) = 31;
  for (auto [dy, dx] : {std::pair{-1, -1}, {-1, 1}, {1, -1}, {1, 1}}) want.at(3 + dy, 4 + dx) = 15;
  EXPECT_EQ(dst, want);
}

TEST_F(GaussianBlurTest, ConstantPlanesAndTheTruncatingPasses) {
  struct Case {
    float sigma;
    uint8_t want;  // a constant 255 plane after the blur
  };
  // Taps summing to 65535 lose one step per pass; 65536 and 65537 keep 255.
  for (const Case& c : std::vector<Case>{{1.0f, 253}, {1.6f, 255}, {-1.0f, 255}, {0.8f, 255}}) {
    for (const VxSize& size : {VxSize{1, 1}, VxSize{4, 11}}) {
      const Plane<uint8_t> src(size.row, size.col, 255);
      Plane<uint8_t> dst(size.row, size.col);
      ASSERT_EQ(VxGaussianBlur_8u(src.ptr(), size.row, size.col, 0, c.sigma, 0, dst.ptr()), 0);
      EXPECT_EQ(dst, Plane<uint8_t>(size.row, size.col, c.want)) << "sigma " << c.sigma;
    }
  }
  const Plane<uint16_t> src16(5, 8, 65535);
  Plane<uint16_t> dst16(5, 8);
  ASSERT_EQ(VxGaussianBlur_32f(src16.ptr(), 5, 8, 3, 1.0f, nullptr, dst16.ptr()), 0);
  EXPECT_EQ(dst16, Plane<uint16_t>(5, 8, 65533));
}

TEST_F(GaussianBlurTest, KernelSizeRules) {
  const auto src = vxtest::RandomPlane<uint16_t>(40, 196, 3, 0, 65535);
  auto run = [&](int32_t ksize) {
    Plane<uint16_t> dst(40, 196);
    EXPECT_EQ(VxGaussianBlur_32f(src.ptr(), 40, 196, ksize, 1.3f, nullptr, dst.ptr()), 0) << ksize;
    return dst;
  };
  EXPECT_EQ(run(4), run(5));
  EXPECT_EQ(run(18), run(19));
  // 0 and 1 copy through the kernel {65536}.
  EXPECT_EQ(run(0), src);
  EXPECT_EQ(run(1), src);
  // 99 is the largest size the 100-tap kernel holds; the plane is smaller than the kernel, the
  // border reflects again and again.
  const auto small = vxtest::RandomPlane<uint16_t>(7, 13, 4, 0, 65535);
  Plane<uint16_t> dst(7, 13);
  ASSERT_EQ(VxGaussianBlur_32f(small.ptr(), 7, 13, 99, 20.0f, nullptr, dst.ptr()), 0);
  EXPECT_EQ(dst, BruteBlur(small, Q16Taps(99, 20.0)));
}

TEST_F(GaussianBlurTest, BadArgumentsLeaveTheDestination) {
  const Plane<uint8_t> src8(7, 13, 9);
  const Plane<uint16_t> src16(7, 13, 9);
  Plane<uint8_t> dst8(7, 13, 0xEE);
  Plane<uint16_t> dst16(7, 13, 0xEEEE);
  const int32_t kernel[101] = {};
  struct Case {
    const char* what;
    int32_t ret8;
    int32_t ret16;
  };
  auto blur8 = [&](const uint8_t* s, int32_t rows, int32_t cols, uint8_t* d) {
    return VxGaussianBlur_8u(s, rows, cols, 0, 1.0f, 0, d);
  };
  auto blur16 = [&](const uint16_t* s, int32_t rows, int32_t cols, int32_t ksize, uint16_t* d) {
    return VxGaussianBlur_32f(s, rows, cols, ksize, 1.0f, nullptr, d);
  };
  EXPECT_EQ(blur8(nullptr, 7, 13, dst8.ptr()), -1);
  EXPECT_EQ(blur8(src8.ptr(), 7, 13, nullptr), -1);
  EXPECT_EQ(blur8(src8.ptr(), 0, 13, dst8.ptr()), -1);
  EXPECT_EQ(blur8(src8.ptr(), 7, 0, dst8.ptr()), -1);
  EXPECT_EQ(blur8(src8.ptr(), -7, 13, dst8.ptr()), -1);
  EXPECT_EQ(blur16(nullptr, 7, 13, 3, dst16.ptr()), -1);
  EXPECT_EQ(blur16(src16.ptr(), 7, 13, 3, nullptr), -1);
  EXPECT_EQ(blur16(src16.ptr(), 0, 13, 3, dst16.ptr()), -1);
  EXPECT_EQ(blur16(src16.ptr(), 7, 0, 3, dst16.ptr()), -1);
  EXPECT_EQ(blur16(src16.ptr(), 7, 13, -1, dst16.ptr()), -1);
  // A kernel size of 100 would need 101 taps in the 100-tap kernel: refused, not overflowed.
  EXPECT_EQ(blur16(src16.ptr(), 7, 13, 100, dst16.ptr()), -1);
  EXPECT_EQ(VxGaussianBlur_32f(src16.ptr(), 7, 13, 100, 1.0f, kernel, dst16.ptr()), -1);
  EXPECT_EQ(blur16(src16.ptr(), 7, 13, INT32_MAX, dst16.ptr()), -1);
  EXPECT_EQ(dst8, Plane<uint8_t>(7, 13, 0xEE));
  EXPECT_EQ(dst16, Plane<uint16_t>(7, 13, 0xEEEE));
  EXPECT_EQ(VxGetSafeAllocCount(), baseline_);
  EXPECT_TRUE(log_.entries().empty());
}

TEST_F(GaussianBlurTest, InPlaceEqualsSeparateBuffers) {
  const auto src8 = vxtest::RandomPlane<uint8_t>(13, 7, 21, 0, 255);
  Plane<uint8_t> want8(13, 7);
  ASSERT_EQ(VxGaussianBlur_8u(src8.ptr(), 13, 7, 0, 1.6f, 0, want8.ptr()), 0);
  Plane<uint8_t> inPlace8 = src8;
  ASSERT_EQ(VxGaussianBlur_8u(inPlace8.ptr(), 13, 7, 0, 1.6f, 0, inPlace8.ptr()), 0);
  EXPECT_EQ(inPlace8, want8);

  const auto src16 = vxtest::RandomPlane<uint16_t>(13, 7, 22, 0, 65535);
  Plane<uint16_t> want16(13, 7);
  ASSERT_EQ(VxGaussianBlur_32f(src16.ptr(), 13, 7, 5, 1.0f, nullptr, want16.ptr()), 0);
  Plane<uint16_t> inPlace16 = src16;
  ASSERT_EQ(VxGaussianBlur_32f(inPlace16.ptr(), 13, 7, 5, 1.0f, nullptr, inPlace16.ptr()), 0);
  EXPECT_EQ(inPlace16, want16);
}

TEST_F(GaussianBlurTest, RefusedWorkBufferReturnsMinus2AndLeavesTheDestination) {
  const auto src8 = vxtest::RandomPlane<uint8_t>(7, 13, 31, 0, 255);
  const auto src16 = vxtest::RandomPlane<uint16_t>(7, 13, 32, 0, 65535);
  const int faults8 = vxtest::ForEachAllocFailure([&] {
    Plane<uint8_t> dst(7, 13, 0xEE);
    const int32_t ret = VxGaussianBlur_8u(src8.ptr(), 7, 13, 0, 1.0f, 0, dst.ptr());
    if (VxTestAllocFaultFired()) {
      EXPECT_EQ(ret, -2);
      EXPECT_EQ(dst, Plane<uint8_t>(7, 13, 0xEE));
    } else {
      EXPECT_EQ(ret, 0);
    }
  });
  EXPECT_EQ(faults8, 4);  // border table, line, row pointers, intermediate plane
  const int faults16 = vxtest::ForEachAllocFailure([&] {
    Plane<uint16_t> dst(7, 13, 0xEEEE);
    const int32_t ret = VxGaussianBlur_32f(src16.ptr(), 7, 13, 5, 1.0f, nullptr, dst.ptr());
    if (VxTestAllocFaultFired()) {
      EXPECT_EQ(ret, -2);
      EXPECT_EQ(dst, Plane<uint16_t>(7, 13, 0xEEEE));
    } else {
      EXPECT_EQ(ret, 0);
    }
  });
  EXPECT_EQ(faults16, 4);
}

TEST_F(GaussianBlurTest, WorkBuffersComeFromThePoolWhenItIsOn) {
  const auto src = vxtest::RandomPlane<uint16_t>(40, 196, 41, 0, 65535);
  Plane<uint16_t> want(40, 196);
  ASSERT_EQ(VxGaussianBlur_32f(src.ptr(), 40, 196, 5, 1.0f, nullptr, want.ptr()), 0);
  VxSetMemoryPoolFlag(1);
  ASSERT_EQ(VxInitMemoryPool(), 0);
  const VxMemPoolView before = VxTestMemoryPoolView();
  const uint32_t heapBlocks = VxGetSafeAllocCount();
  Plane<uint16_t> dst(40, 196);
  ASSERT_EQ(VxGaussianBlur_32f(src.ptr(), 40, 196, 5, 1.0f, nullptr, dst.ptr()), 0);
  Plane<uint8_t> dst8(40, 196);
  const Plane<uint8_t> src8(40, 196, 77);
  ASSERT_EQ(VxGaussianBlur_8u(src8.ptr(), 40, 196, 0, 1.6f, 0, dst8.ptr()), 0);
  EXPECT_EQ(dst, want);
  EXPECT_EQ(dst8, src8);
  // Every block went back, last first: the pool is where it was, the heap untouched.
  EXPECT_EQ(VxTestMemoryPoolView().cursor, before.cursor);
  EXPECT_EQ(VxTestMemoryPoolView().freeSpace, before.freeSpace);
  EXPECT_EQ(VxGetSafeAllocCount(), heapBlocks);
}

}  // namespace

}  // namespace gaussian_blur_test

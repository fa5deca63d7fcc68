// Fixed-point convolutions: an integer reference written from the 16.16 formula must match
// exactly, and OpenCV's float filter2D (a correlation too, with the mirror border) within 1.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "image/vx_filter2d.h"
#include "test_support/vx_test.h"
#include "test_support/vx_test_cv.h"

namespace filter2d_test {

namespace {

using vxtest::Plane;

class Filter2DTest : public vxtest::AlgoTest {};

// Mirror with the edge repeated: -1-k reads k, n+k reads n-1-k.
int32_t Mirror(int32_t p, int32_t n) { return p < 0 ? -1 - p : (p >= n ? 2 * n - 1 - p : p); }

// The convolution by its formula: taps truncated from c x 65536 in float, window anchored at
// (kw/2, kh/2) reaching up and left first, products kept to their low 32 bits (signed), summed
// in 64 bits, rounded half away from zero.
template <class S>
Plane<int64_t> Reference(const Plane<S>& src, const std::vector<float>& kernel, int32_t kw, int32_t kh) {
  std::vector<int64_t> taps;
  for (float c : kernel) taps.push_back(static_cast<int64_t>(std::trunc(c * 65536.0f)));
  Plane<int64_t> out(src.rows, src.cols);
  for (int32_t y = 0; y < src.rows; ++y) {
    for (int32_t x = 0; x < src.cols; ++x) {
      int64_t s = 0;
      for (int32_t ky = 0; ky < kh; ++ky)
        for (int32_t kx = 0; kx < kw; ++kx)
          s += static_cast<int32_t>(static_cast<uint32_t>(
              static_cast<int64_t>(src.at(Mirror(y + ky - kh / 2, src.rows), Mirror(x + kx - kw / 2, src.cols))) *
              taps[static_cast<size_t>(ky * kw + kx)]));
      const int64_t mag = ((s < 0 ? -s : s) + 32768) / 65536;
      out.at(y, x) = s > 0 ? mag : -mag;
    }
  }
  return out;
}

template <class S>
cv::Mat CvFiltered(const Plane<S>& src, const std::vector<float>& kernel, int32_t kw, int32_t kh) {
  cv::Mat wide;
  vxtest::ToMat(src).convertTo(wide, CV_64F);
  cv::Mat k(kh, kw, CV_32F, const_cast<float*>(kernel.data()));
  cv::Mat k64;
  k.convertTo(k64, CV_64F);
  cv::Mat out;
  cv::filter2D(wide, out, CV_64F, k64, cv::Point(-1, -1), 0, cv::BORDER_REFLECT);
  return out;
}

struct Shape {
  int32_t kw;
  int32_t kh;
};
// Odd, even and mixed sizes; both-even ones are refused and tested apart.
const Shape kShapes[] = {{3, 3}, {7, 7}, {2, 3}, {3, 2}, {4, 1}, {1, 4}, {5, 1}, {1, 3}, {5, 3}, {6, 5}};

std::vector<float> RandomKernel(int32_t n, uint32_t seed) {
  const Plane<float> k = vxtest::RandomPlane<float>(1, n, seed, -0.6f, 0.9f);
  return k.data;
}

template <class S, class D>
void CompareBoth(const std::function<int32_t(const S*, int32_t, int32_t, const float*, int32_t, int32_t, D*)>& fn, S lo,
                 S hi, int64_t clampLo, int64_t clampHi, bool withOpenCv = true) {
  uint32_t seed = 50;
  for (const VxSize& size : vxtest::kNonSquareSizes) {
    const Plane<S> src = vxtest::RandomPlane<S>(size.row, size.col, seed++, lo, hi);
    for (const Shape& k : kShapes) {
      if (k.kw / 2 > size.col || k.kh / 2 > size.row) continue;
      SCOPED_TRACE(testing::Message() << size.row << "x" << size.col << " kernel " << k.kw << "x" << k.kh);
      const std::vector<float> kernel = RandomKernel(k.kw * k.kh, seed++);
      Plane<D> got(size.row, size.col);
      ASSERT_EQ(fn(src.ptr(), size.col, size.row, kernel.data(), k.kw, k.kh, got.ptr()), 0);
      const Plane<int64_t> want = Reference(src, kernel, k.kw, k.kh);
      const cv::Mat cv = CvFiltered(src, kernel, k.kw, k.kh);
      for (int32_t r = 0; r < size.row; ++r) {
        for (int32_t c = 0; c < size.col; ++c) {
          ASSERT_EQ(got.at(r, c), std::clamp(want.at(r, c), clampLo, clampHi)) << r << "," << c;
          if (!withOpenCv) continue;
          const double cvValue =
              std::clamp(cv.at<double>(r, c), static_cast<double>(clampLo), static_cast<double>(clampHi));
          ASSERT_NEAR(static_cast<double>(got.at(r, c)), cvValue, 1.0) << r << "," << c;
        }
      }
    }
  }
}

TEST_F(Filter2DTest, GenericMembersMatchTheFormulaExactlyAndOpenCvWithinOne) {
  CompareBoth<uint8_t, uint8_t>(VxFilter2D_8u, 0, 255, 0, 255);
  CompareBoth<uint8_t, int32_t>(VxFilter2D_u8s32, 0, 255, INT32_MIN, INT32_MAX);
  // Truncated taps differ from OpenCV's by up to |sample| / 65536 each: within 1 for samples of
  // pixel size; larger samples are checked against the formula alone.
  CompareBoth<int32_t, int32_t>(VxFilter2D_s32, -255, 255, INT32_MIN, INT32_MAX);
  CompareBoth<int32_t, int32_t>(VxFilter2D_s32, -30000, 30000, INT32_MIN, INT32_MAX, false);
}

TEST_F(Filter2DTest, ProductsKeepTheirLow32Bits) {
  // 40000 x 1.0 (tap 65536) is 2621440000, beyond 32 bits signed: the product wraps negative.
  const Plane<int32_t> src(3, 4, 40000);
  const std::vector<float> centre = {0.0f, 1.0f, 0.0f};
  Plane<int32_t> out(3, 4);
  ASSERT_EQ(VxFilter2D_s32(src.ptr(), 4, 3, centre.data(), 3, 1, out.ptr()), 0);
  const int64_t wrapped = static_cast<int32_t>(static_cast<uint32_t>(40000u * 65536u));
  EXPECT_EQ(out, Plane<int32_t>(3, 4, static_cast<int32_t>(-((-wrapped + 32768) >> 16))));
  EXPECT_EQ(out, vxtest::FromMat<int32_t>(cv::Mat(3, 4, CV_32S, cv::Scalar(-25536))));
}

TEST_F(Filter2DTest, ThreeByThreeSixteenBitClampsTo255) {
  uint32_t seed = 90;
  for (const VxSize& size : vxtest::kNonSquareSizes) {
    SCOPED_TRACE(testing::Message() << size.row << "x" << size.col);
    const Plane<uint16_t> src = vxtest::RandomPlane<uint16_t>(size.row, size.col, seed++, 0, 400);
    const std::vector<float> kernel = RandomKernel(9, seed++);
    Plane<uint16_t> got(size.row, size.col);
    // The two 32-bit arguments are not read.
    ASSERT_EQ(VxFilter3x3_16u(src.ptr(), size.col, size.row, kernel.data(), 12345, -7, got.ptr()), 0);
    const Plane<int64_t> want = Reference(src, kernel, 3, 3);
    for (size_t i = 0; i < got.data.size(); ++i) ASSERT_EQ(got.data[i], std::clamp<int64_t>(want.data[i], 0, 255)) << i;
  }
  // Input above 255 never gives more than 255.
  const Plane<uint16_t> bright(4, 6, 1000);
  const std::vector<float> identity = {0, 0, 0, 0, 1, 0, 0, 0, 0};
  Plane<uint16_t> got(4, 6);
  ASSERT_EQ(VxFilter3x3_16u(bright.ptr(), 6, 4, identity.data(), 0, 0, got.ptr()), 0);
  EXPECT_EQ(got, Plane<uint16_t>(4, 6, 255));
}

TEST_F(Filter2DTest, WorkedValues) {
  // 1/9 becomes 7281 (trunc of 7281.78); a 3 x 3 box over 100 gives 100 (100.49 in 65536 units).
  const std::vector<float> box(9, 1.0f / 9.0f);
  const Plane<uint8_t> hundred(5, 8, 100);
  Plane<uint8_t> got(5, 8);
  ASSERT_EQ(VxFilter2D_8u(hundred.ptr(), 8, 5, box.data(), 3, 3, got.ptr()), 0);
  EXPECT_EQ(got, hundred);
  EXPECT_EQ(static_cast<int32_t>(std::trunc(box[0] * 65536.0f)), 7281);

  // 1 x 1 of 1.0 copies for the 8-bit member; negative sums give 0 there.
  const float one = 1.0f;
  const Plane<uint8_t> ramp = vxtest::RampPlane<uint8_t>(5, 8);
  ASSERT_EQ(VxFilter2D_8u(ramp.ptr(), 8, 5, &one, 1, 1, got.ptr()), 0);
  EXPECT_EQ(got, ramp);
  const float minusOne = -1.0f;
  ASSERT_EQ(VxFilter2D_8u(ramp.ptr(), 8, 5, &minusOne, 1, 1, got.ptr()), 0);
  EXPECT_EQ(got, Plane<uint8_t>(5, 8, 0));

  // Window sums of exactly -1.0 and -1.5 give -1 and -2 (halves away from zero).
  const Plane<int32_t> minus(3, 4, -1);
  Plane<int32_t> out(3, 4);
  const std::vector<float> centre1 = {0.0f, 1.0f, 0.0f};
  const std::vector<float> centre15 = {0.0f, 1.5f, 0.0f};
  ASSERT_EQ(VxFilter2D_s32(minus.ptr(), 4, 3, centre1.data(), 3, 1, out.ptr()), 0);
  EXPECT_EQ(out, Plane<int32_t>(3, 4, -1));
  ASSERT_EQ(VxFilter2D_s32(minus.ptr(), 4, 3, centre15.data(), 3, 1, out.ptr()), 0);
  EXPECT_EQ(out, Plane<int32_t>(3, 4, -2));

  // At (0, 0) a 3 x 3 kernel counts row 0 and column 0 twice: ones over 1 at (0, 0), else 0.
  Plane<int32_t> spot(4, 5, 0);
  spot.at(0, 0) = 1;
  const std::vector<float> ones(9, 1.0f);
  Plane<int32_t> sums(4, 5);
  ASSERT_EQ(VxFilter2D_s32(spot.ptr(), 5, 4, ones.data(), 3, 3, sums.ptr()), 0);
  EXPECT_EQ(sums.at(0, 0), 4);
  EXPECT_EQ(sums.at(1, 1), 1);
  EXPECT_EQ(sums.at(0, 2), 0);
}

TEST_F(Filter2DTest, KernelSizesAndArgumentsRefused) {
  const Plane<uint8_t> src = vxtest::RampPlane<uint8_t>(5, 8);
  const Plane<int32_t> src32 = vxtest::RampPlane<int32_t>(5, 8);
  const std::vector<float> k(64, 0.1f);
  Plane<uint8_t> d8(5, 8, 42);
  Plane<int32_t> d32(5, 8, 42);
  struct Case {
    const char* what;
    std::function<int32_t()> call;
    int32_t rc;
  };
  const Case cases[] = {
      {"8u 2x2", [&] { return VxFilter2D_8u(src.ptr(), 8, 5, k.data(), 2, 2, d8.ptr()); }, -1},
      {"8u 4x6", [&] { return VxFilter2D_8u(src.ptr(), 8, 5, k.data(), 4, 6, d8.ptr()); }, -1},
      {"s32 2x2", [&] { return VxFilter2D_s32(src32.ptr(), 8, 5, k.data(), 2, 2, d32.ptr()); }, -1},
      {"s32 1x1", [&] { return VxFilter2D_s32(src32.ptr(), 8, 5, k.data(), 1, 1, d32.ptr()); }, -1},
      {"u8s32 1x1", [&] { return VxFilter2D_u8s32(src.ptr(), 8, 5, k.data(), 1, 1, d32.ptr()); }, -1},
      {"u8s32 2x2", [&] { return VxFilter2D_u8s32(src.ptr(), 8, 5, k.data(), 2, 2, d32.ptr()); }, -1},
      {"8u 0 wide", [&] { return VxFilter2D_8u(src.ptr(), 8, 5, k.data(), 0, 3, d8.ptr()); }, -1},
      {"8u null kernel", [&] { return VxFilter2D_8u(src.ptr(), 8, 5, nullptr, 3, 3, d8.ptr()); }, -1},
      {"8u null src", [&] { return VxFilter2D_8u(nullptr, 8, 5, k.data(), 3, 3, d8.ptr()); }, -1},
      {"16u null dst", [&] { return VxFilter3x3_16u(nullptr, 8, 5, k.data(), 0, 0, nullptr); }, -1},
      // Margins wider than the plane would read outside it.
      {"8u 13 rows over 5", [&] { return VxFilter2D_8u(src.ptr(), 8, 5, k.data(), 1, 13, d8.ptr()); }, -1},
      {"s32 19 cols over 8", [&] { return VxFilter2D_s32(src32.ptr(), 8, 5, k.data(), 19, 1, d32.ptr()); }, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(), c.rc);
  }
  EXPECT_EQ(d8, Plane<uint8_t>(5, 8, 42));
  EXPECT_EQ(d32, Plane<int32_t>(5, 8, 42));
  // 2 x 3 is accepted, and an empty plane is nothing to do.
  EXPECT_EQ(VxFilter2D_8u(src.ptr(), 8, 5, k.data(), 2, 3, d8.ptr()), 0);
  EXPECT_EQ(VxFilter2D_8u(src.ptr(), 0, 0, k.data(), 3, 3, d8.ptr()), 0);
}

TEST_F(Filter2DTest, RefusedWorkingBuffersGiveMinusTwoAndLeaveTheOutputAlone) {
  const Plane<uint16_t> src = vxtest::RampPlane<uint16_t>(5, 8);
  const std::vector<float> k(9, 0.2f);
  Plane<uint16_t> dst(5, 8, 999);
  const int faulted = vxtest::ForEachAllocFailure([&] {
    const int32_t rc = VxFilter3x3_16u(src.ptr(), 8, 5, k.data(), 0, 0, dst.ptr());
    if (VxTestAllocFaultFired()) {
      EXPECT_EQ(rc, -2);
      EXPECT_EQ(dst, Plane<uint16_t>(5, 8, 999));
    } else {
      EXPECT_EQ(rc, 0);
    }
  });
  EXPECT_EQ(faulted, 2);
}

TEST_F(Filter2DTest, InPlaceGivesTheSameAsAnotherBuffer) {
  const Plane<uint8_t> src = vxtest::RandomPlane<uint8_t>(13, 7, 5, 0, 255);
  const std::vector<float> k = RandomKernel(15, 6);
  Plane<uint8_t> apart(13, 7);
  ASSERT_EQ(VxFilter2D_8u(src.ptr(), 7, 13, k.data(), 5, 3, apart.ptr()), 0);
  Plane<uint8_t> inPlace = src;
  ASSERT_EQ(VxFilter2D_8u(inPlace.ptr(), 7, 13, k.data(), 5, 3, inPlace.ptr()), 0);
  EXPECT_EQ(inPlace, apart);
}

}  // namespace

}  // namespace filter2d_test

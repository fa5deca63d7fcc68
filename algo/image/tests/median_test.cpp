// Median and order statistics: the middle value against std::nth_element, the median filter
// against OpenCV's medianBlur on a plane padded with the reflect rule, the cross median and the
// five-element sort against brute force.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "image/vx_median.h"
#include "test_support/vx_test.h"
#include "test_support/vx_test_cv.h"

namespace median_test {

namespace {

using vxtest::Plane;

class MedianTest : public vxtest::AlgoTest {};

TEST_F(MedianTest, MiddleValueIsTheElementOfRankHalfN) {
  struct Case {
    std::vector<float> data;
    float want;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {{1, 2, 3, 4, 5, 6, 7, 8}, 5},
      {{8, 3, 6, 1, 7, 2, 5, 4}, 5},
      {{3, 1, 2}, 2},
      {{-4.5f}, -4.5f},
      {{2, 2, 1, 2}, 2},
      {{0.5f, -0.5f}, 0.5f},
      // A NaN never counts as smaller: it stays where the passes leave it.
      {{nan, 1, 2}, 1},
  };
  for (const Case& c : cases) {
    float out = -99.0f;
    const std::vector<float> before = c.data;
    ASSERT_EQ(GetMiddleValue(c.data.data(), static_cast<uint32_t>(c.data.size()), &out), 0);
    EXPECT_EQ(out, c.want);
    EXPECT_EQ(std::memcmp(c.data.data(), before.data(), before.size() * sizeof(float)), 0);  // not modified
  }
  // Against nth_element, with ties.
  std::mt19937 gen(5);
  for (uint32_t n = 1; n <= 40; ++n) {
    std::vector<float> v(n);
    for (float& x : v) x = static_cast<float>(gen() % 9) - 4.0f;
    float out = 0;
    ASSERT_EQ(GetMiddleValue(v.data(), n, &out), 0);
    std::nth_element(v.begin(), v.begin() + n / 2, v.end());
    ASSERT_EQ(out, v[n / 2]) << n;
  }
}

TEST_F(MedianTest, MiddleValueReportsWhatItCouldNotCompute) {
  // Failures are errors, never 0 with *out left stale.
  const std::vector<float> data = {4, 1, 3};
  float out = -99.0f;
  EXPECT_EQ(GetMiddleValue(nullptr, 8, &out), -1);
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{"veltrix-lib:GetMiddleValue...pData == NULL\n"}));
  EXPECT_EQ(GetMiddleValue(data.data(), 0, &out), -1);
  EXPECT_EQ(GetMiddleValue(data.data(), 3, nullptr), -1);
  EXPECT_EQ(out, -99.0f);
  const int faulted = vxtest::ForEachAllocFailure([&] {
    out = -99.0f;
    const int32_t rc = GetMiddleValue(data.data(), 3, &out);
    EXPECT_EQ(rc, VxTestAllocFaultFired() ? -2 : 0);
    EXPECT_EQ(out, VxTestAllocFaultFired() ? -99.0f : 3.0f);
  });
  EXPECT_EQ(faulted, 1);
}

// OpenCV's median of a plane padded by r with the reflect rule, cropped back.
Plane<uint8_t> CvMedian(const Plane<uint8_t>& src, int32_t r) {
  if (r == 0) return src;
  cv::Mat padded;
  cv::copyMakeBorder(vxtest::ToMat(src), padded, r, r, r, r, cv::BORDER_REFLECT_101);
  cv::Mat out;
  cv::medianBlur(padded, out, 2 * r + 1);
  return vxtest::FromMat<uint8_t>(out(cv::Rect(r, r, src.cols, src.rows)).clone());
}

TEST_F(MedianTest, MedianFilterMatchesOpenCvOnAReflectPaddedPlane) {
  uint32_t seed = 60;
  for (const VxSize& size : {VxSize{7, 13}, VxSize{13, 7}, VxSize{40, 196}, VxSize{2, 9}, VxSize{9, 2}}) {
    // Random noise, and a few grey levels for long runs of ties.
    for (const auto& [lo, hi] : {std::pair<uint8_t, uint8_t>{0, 255}, std::pair<uint8_t, uint8_t>{100, 103}}) {
      const Plane<uint8_t> src = vxtest::RandomPlane<uint8_t>(size.row, size.col, seed++, lo, hi);
      for (int32_t r : {0, 1, 2, 3, 6}) {
        if (r > 0 && (r >= size.row || r >= size.col)) continue;
        SCOPED_TRACE(testing::Message() << size.row << "x" << size.col << " r " << r << " lo " << int(lo));
        Plane<uint8_t> got(size.row, size.col, 7);
        ASSERT_EQ(VxMedianFilter_u8(src.ptr(), static_cast<uint16_t>(size.col), static_cast<uint16_t>(size.row),
                                    static_cast<uint16_t>(r), got.ptr()),
                  0);
        ASSERT_EQ(got, CvMedian(src, r));
      }
    }
  }
}

// The 3 x 3 exchange network on real fingerprint windows of both sensor shapes.
TEST_F(MedianTest, ThreeByThreeMedianOfFingerprintWindows) {
  for (const auto& [rows, cols] : {std::pair{96, 96}, std::pair{40, 196}, std::pair{41, 97}}) {
    for (const Plane<uint8_t>& window : vxtest::FingerprintWindows(rows, cols)) {
      Plane<uint8_t> got(rows, cols);
      ASSERT_EQ(VxMedianFilter_u8(window.ptr(), static_cast<uint16_t>(cols), static_cast<uint16_t>(rows), 1, got.ptr()),
                0);
      EXPECT_EQ(got, CvMedian(window, 1)) << rows << "x" << cols;
    }
  }
}

TEST_F(MedianTest, MedianFilterSmallCases) {
  // One salt pixel in a flat plane disappears; at the border the reflected samples vote.
  Plane<uint8_t> salt(5, 8, 20);
  salt.at(2, 3) = 255;
  Plane<uint8_t> got(5, 8);
  ASSERT_EQ(VxMedianFilter_u8(salt.ptr(), 8, 5, 1, got.ptr()), 0);
  EXPECT_EQ(got, Plane<uint8_t>(5, 8, 20));
  // A bright column 1: at column 0 the reflected column 1 joins, so 6 of 9 samples are bright.
  Plane<uint8_t> column(4, 6, 0);
  for (int32_t r = 0; r < 4; ++r) column.at(r, 1) = 200;
  Plane<uint8_t> filtered(4, 6);
  ASSERT_EQ(VxMedianFilter_u8(column.ptr(), 6, 4, 1, filtered.ptr()), 0);
  EXPECT_EQ(filtered.at(0, 0), 200);
  EXPECT_EQ(filtered.at(3, 0), 200);
  EXPECT_EQ(filtered.at(2, 2), 0);
  // In place.
  Plane<uint8_t> inPlace = vxtest::RandomPlane<uint8_t>(9, 11, 4, 0, 255);
  const Plane<uint8_t> want = CvMedian(inPlace, 2);
  ASSERT_EQ(VxMedianFilter_u8(inPlace.ptr(), 11, 9, 2, inPlace.ptr()), 0);
  EXPECT_EQ(inPlace, want);
}

TEST_F(MedianTest, MedianFilterReportsFailures) {
  const Plane<uint8_t> src = vxtest::RampPlane<uint8_t>(5, 8);
  Plane<uint8_t> dst(5, 8, 9);
  const Plane<uint8_t> untouched(5, 8, 9);
  EXPECT_EQ(VxMedianFilter_u8(nullptr, 8, 5, 1, dst.ptr()), -3);
  EXPECT_EQ(VxMedianFilter_u8(src.ptr(), 8, 5, 1, nullptr), -3);
  EXPECT_EQ(VxMedianFilter_u8(src.ptr(), 0, 5, 1, dst.ptr()), 0);  // empty: nothing to do
  // A window reaching beyond the reflection of the plane would read outside it.
  EXPECT_EQ(VxMedianFilter_u8(src.ptr(), 8, 5, 5, dst.ptr()), -1);
  EXPECT_EQ(VxMedianFilter_u8(src.ptr(), 5, 8, 5, dst.ptr()), -1);
  EXPECT_EQ(dst, untouched);
  // The padded plane, and for windows above 3 x 3 the two histograms.
  for (const auto& [r, blocks] : {std::pair{1, 1}, std::pair{2, 3}}) {
    const int faulted = vxtest::ForEachAllocFailure([&, r = r] {
      const int32_t rc = VxMedianFilter_u8(src.ptr(), 8, 5, static_cast<uint16_t>(r), dst.ptr());
      if (VxTestAllocFaultFired()) {
        EXPECT_EQ(rc, -2);
        EXPECT_EQ(dst, untouched);
      } else {
        EXPECT_EQ(rc, 0);
      }
    });
    EXPECT_EQ(faulted, blocks);
    dst = untouched;
  }
}

TEST_F(MedianTest, CrossMedian) {
  // Brute force with the border rule: a missing neighbour takes the opposite one.
  const auto reference = [](const Plane<uint8_t>& p) {
    Plane<uint8_t> out(p.rows, p.cols);
    for (int32_t y = 0; y < p.rows; ++y)
      for (int32_t x = 0; x < p.cols; ++x) {
        const int32_t l = x > 0 ? x - 1 : 1;
        const int32_t r = x < p.cols - 1 ? x + 1 : p.cols - 2;
        const int32_t u = y > 0 ? y - 1 : 1;
        const int32_t d = y < p.rows - 1 ? y + 1 : p.rows - 2;
        std::vector<uint8_t> v = {p.at(y, x), p.at(y, l), p.at(y, r), p.at(u, x), p.at(d, x)};
        std::sort(v.begin(), v.end());
        out.at(y, x) = v[2];
      }
    return out;
  };
  uint32_t seed = 70;
  for (const VxSize& size : {VxSize{2, 2}, VxSize{7, 13}, VxSize{13, 7}, VxSize{40, 196}}) {
    const Plane<uint8_t> src = vxtest::RandomPlane<uint8_t>(size.row, size.col, seed++, 0, 255);
    Plane<uint8_t> got(size.row, size.col);
    ASSERT_EQ(VxCrossMedian_u8(src.ptr(), static_cast<uint16_t>(size.col), static_cast<uint16_t>(size.row), got.ptr()),
              0);
    EXPECT_EQ(got, reference(src)) << size.row << "x" << size.col;
  }
  // A one-pixel line survives, an isolated pixel does not; the corner reads its right and lower
  // neighbours twice.
  Plane<uint8_t> p(6, 7, 10);
  for (int32_t x = 0; x < 7; ++x) p.at(3, x) = 90;
  p.at(1, 2) = 250;
  Plane<uint8_t> got(6, 7);
  ASSERT_EQ(VxCrossMedian_u8(p.ptr(), 7, 6, got.ptr()), 0);
  for (int32_t x = 0; x < 7; ++x) EXPECT_EQ(got.at(3, x), 90);
  EXPECT_EQ(got.at(1, 2), 10);
  Plane<uint8_t> corner(3, 3, 0);
  corner.at(0, 1) = 50;
  corner.at(1, 0) = 60;
  ASSERT_EQ(VxCrossMedian_u8(corner.ptr(), 3, 3, got.ptr()), 0);
  EXPECT_EQ(got.at(0, 0), 50);  // {0, 50, 50, 60, 60}
  EXPECT_EQ(VxCrossMedian_u8(p.ptr(), 1, 6, got.ptr()), -1);
  EXPECT_EQ(VxCrossMedian_u8(nullptr, 7, 6, got.ptr()), -1);
}

TEST_F(MedianTest, ShellSort5SortsLikeStdSort) {
  const std::vector<std::array<int32_t, 5>> cases = {
      {5, 4, 3, 2, 1}, {1, 1, 1, 1, 1}, {-3, 7, -3, 0, 2}, {INT32_MAX, INT32_MIN, 0, -1, 1}, {2, 1, 2, 1, 2}};
  for (auto v : cases) {
    auto want = v;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(VxShellSort5(v.data()), 0);
    EXPECT_EQ(v, want);
  }
  std::mt19937 gen(3);
  for (int i = 0; i < 200; ++i) {
    std::array<int32_t, 5> v;
    for (auto& x : v) x = static_cast<int32_t>(gen() % 7) - 3;
    auto want = v;
    std::sort(want.begin(), want.end());
    VxShellSort5(v.data());
    ASSERT_EQ(v, want);
  }
  EXPECT_EQ(VxShellSort5(nullptr), -1);
}

}  // namespace

}  // namespace median_test

// Q12 bilinear resize of raw planes.
#include "image/vx_resize_bilinear.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "test_support/vx_test.h"
#include "test_support/vx_test_cv.h"

namespace resize_bilinear_test {

using vxtest::Plane;

class ResizeBilinearTest : public vxtest::AlgoTest {};

// The Q12 formula pixel by pixel, in 64-bit integers.
template <class T>
Plane<T> BruteResize(const Plane<T>& src, int32_t dstRows, int32_t dstCols) {
  struct Axis {
    int64_t first, w0, w1;
  };
  auto axis = [](int64_t i, int64_t srcLen, int64_t dstLen) -> Axis {
    const int64_t s = (2 * i + 1) * srcLen * 2048 / dstLen - 2048;
    if (s < 0) return {0, 4096, 0};
    if ((s >> 12) > srcLen - 2) return {srcLen - 2, 0, 4096};
    return {s >> 12, 4096 - (s & 4095), s & 4095};
  };
  Plane<T> out(dstRows, dstCols);
  for (int32_t i = 0; i < dstRows; ++i) {
    const Axis v = axis(i, src.rows, dstRows);
    for (int32_t j = 0; j < dstCols; ++j) {
      const Axis h = axis(j, src.cols, dstCols);
      const auto r = static_cast<int32_t>(v.first);
      const auto c = static_cast<int32_t>(h.first);
      const int64_t a = src.at(r, c), b = src.at(r, c + 1), d = src.at(r + 1, c), e = src.at(r + 1, c + 1);
      out.at(i, j) = static_cast<T>(((b * v.w0 + e * v.w1) * h.w1 + (d * v.w1 + a * v.w0) * h.w0 + (1 << 23)) >> 24);
    }
  }
  return out;
}

template <class T>
Plane<float> CvLinear(const Plane<T>& src, int32_t dstRows, int32_t dstCols) {
  cv::Mat in, out;
  vxtest::ToMat(src).convertTo(in, CV_32F);
  cv::resize(in, out, cv::Size(dstCols, dstRows), 0, 0, cv::INTER_LINEAR);
  return vxtest::FromMat<float>(out);
}

template <class T>
int32_t Resize(const Plane<T>& src, Plane<T>& dst) {
  if constexpr (sizeof(T) == 1)
    return VxResizeBilinear_8u(src.ptr(), static_cast<uint32_t>(src.rows), static_cast<uint32_t>(src.cols), dst.ptr(),
                               dst.rows, dst.cols);
  else
    return VxResizeBilinear_16u(src.ptr(), static_cast<uint32_t>(src.rows), static_cast<uint32_t>(src.cols), dst.ptr(),
                                dst.rows, dst.cols);
}

struct SizePair {
  VxSize src, dst;
};
// Enlarging, shrinking, identity and mixed, on non-square planes; 40 x 196 -> 60 x 294 is the
// 3/2 enlargement of the small sensor's frame.
// Rows of 16 to 20 samples and widths either side of the vector blocks put the last vector loads
// at the end of the row; 5 x 300 -> 9 x 613 runs over three column chunks; 20 x 200 -> 10 x 17
// spreads each block's samples too wide for the vector form; shrinking 100 columns to 20 .. 22
// puts some blocks' last sample exactly one past the vector's reach and others just inside.
const std::vector<SizePair> kPairs = {
    {{40, 196}, {60, 294}}, {{60, 294}, {40, 196}}, {{7, 13}, {13, 7}},  {{13, 7}, {31, 5}},   {{2, 2}, {9, 4}},
    {{2, 9}, {1, 1}},       {{4, 6}, {2, 6}},       {{5, 3}, {5, 3}},    {{96, 96}, {64, 48}}, {{3, 300}, {7, 2}},
    {{3, 16}, {4, 23}},     {{6, 17}, {2, 33}},     {{2, 20}, {5, 31}},  {{5, 300}, {9, 613}}, {{20, 200}, {10, 17}},
    {{9, 33}, {9, 33}},     {{4, 100}, {3, 20}},    {{4, 100}, {3, 21}}, {{4, 100}, {3, 22}},
};

TEST_F(ResizeBilinearTest, ExactAgainstTheQ12FormulaAndNearOpenCv) {
  uint32_t seed = 1;
  for (const SizePair& p : kPairs) {
    SCOPED_TRACE(testing::Message() << p.src.row << "x" << p.src.col << " -> " << p.dst.row << "x" << p.dst.col);
    // Within 1 of OpenCV for 8 bits. The Q12 positions are off by less than 1/4096 of a pixel on
    // each axis: with 16-bit samples that moves a value by up to 2 * 65535 / 4096, plus rounding.
    auto check = [&](auto maxSample, float tolerance) {
      using T = decltype(maxSample);
      const auto src = vxtest::RandomPlane<T>(p.src.row, p.src.col, seed++, 0, maxSample);
      const Plane<T> want = BruteResize(src, p.dst.row, p.dst.col);
      const Plane<float> cv = CvLinear(src, p.dst.row, p.dst.col);
      vxtest::ForEachIsa([&] {
        Plane<T> dst(p.dst.row, p.dst.col, static_cast<T>(0xEEEE));
        ASSERT_EQ(Resize(src, dst), 0);
        EXPECT_EQ(dst, want);
        for (size_t i = 0; i < dst.data.size(); ++i) ASSERT_LE(std::abs(dst.data[i] - cv.data[i]), tolerance) << i;
      });
    };
    check(uint8_t{255}, 1.0f);
    check(uint16_t{65535}, 33.0f);
  }
}

// Fingerprint windows through the small sensor's 3/2 enlargement and back, and a shrink of the
// square window: the per-pixel formula's bytes, on the AVX2 and the SSE2 forms.
TEST_F(ResizeBilinearTest, FingerprintWindowsMatchTheQ12Formula) {
  for (const auto& [rows, cols, outRows, outCols] :
       {std::array{40, 196, 60, 294}, std::array{96, 96, 57, 71}, std::array{96, 96, 192, 192}}) {
    for (const Plane<uint8_t>& src : vxtest::FingerprintWindows(rows, cols)) {
      const Plane<uint8_t> want = BruteResize(src, outRows, outCols);
      vxtest::ForEachIsa([&] {
        Plane<uint8_t> dst(outRows, outCols);
        ASSERT_EQ(Resize(src, dst), 0);
        EXPECT_EQ(dst, want) << rows << "x" << cols << " -> " << outRows << "x" << outCols;
      });
    }
  }
}

TEST_F(ResizeBilinearTest, WorkedCases) {
  // The same size reproduces the plane.
  const auto src = vxtest::RandomPlane<uint8_t>(7, 13, 3, 0, 255);
  Plane<uint8_t> same(7, 13);
  ASSERT_EQ(Resize(src, same), 0);
  EXPECT_EQ(same, src);

  // Halving four rows: rows 0 and 1 blend half and half, rows 2 and 3 likewise; 0 and 1 give 1
  // (the half rounds up).
  Plane<uint8_t> four(4, 3);
  const uint8_t rows[4] = {0, 1, 100, 51};
  for (int32_t r = 0; r < 4; ++r)
    for (int32_t c = 0; c < 3; ++c) four.at(r, c) = rows[r];
  Plane<uint8_t> two(2, 3);
  ASSERT_EQ(Resize(four, two), 0);
  EXPECT_EQ(two.at(0, 0), 1);
  EXPECT_EQ(two.at(1, 0), 76);  // (100 + 51) / 2 = 75.5 -> 76

  // Doubling two rows: row 0 fully, 3/4 + 1/4, 1/4 + 3/4, row 1 fully.
  Plane<uint16_t> pair(2, 5);
  for (int32_t c = 0; c < 5; ++c) {
    pair.at(0, c) = 0;
    pair.at(1, c) = 4000;
  }
  Plane<uint16_t> quad(4, 5);
  ASSERT_EQ(Resize(pair, quad), 0);
  for (int32_t c = 0; c < 5; ++c) {
    EXPECT_EQ(quad.at(0, c), 0);
    EXPECT_EQ(quad.at(1, c), 1000);
    EXPECT_EQ(quad.at(2, c), 3000);
    EXPECT_EQ(quad.at(3, c), 4000);
  }

  // A 16-bit plane of 65535 stays 65535 at every size (the 64-bit sums do not overflow).
  const Plane<uint16_t> white(5, 7, 65535);
  for (VxSize size : {VxSize{1, 1}, VxSize{5, 7}, VxSize{11, 3}, VxSize{40, 196}}) {
    Plane<uint16_t> out(size.row, size.col);
    ASSERT_EQ(Resize(white, out), 0);
    EXPECT_EQ(out, Plane<uint16_t>(size.row, size.col, 65535)) << size.row << "x" << size.col;
  }
}

TEST_F(ResizeBilinearTest, EmptyDestinationsAndRefusedSources) {
  const auto src = vxtest::RandomPlane<uint8_t>(7, 13, 4, 0, 255);
  std::vector<uint8_t> dst(64, 0xEE);
  EXPECT_EQ(VxResizeBilinear_8u(src.ptr(), 7, 13, dst.data(), 0, 5), 0);
  EXPECT_EQ(VxResizeBilinear_8u(src.ptr(), 7, 13, dst.data(), -3, 5), 0);
  EXPECT_EQ(VxResizeBilinear_8u(src.ptr(), 7, 13, dst.data(), 5, 0), 0);
  EXPECT_EQ(VxResizeBilinear_8u(src.ptr(), 7, 13, dst.data(), 5, -1), 0);
  EXPECT_EQ(dst, std::vector<uint8_t>(64, 0xEE));
  EXPECT_TRUE(log_.entries().empty());

  // Fewer than two source rows or columns: the interpolation would read past the plane.
  std::vector<uint16_t> dst16(64, 0xEEEE);
  const uint16_t line[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  struct Case {
    int32_t ret;
    const char* log;
  };
  const std::vector<Case> cases = {
      {VxResizeBilinear_8u(src.ptr(), 1, 13, dst.data(), 4, 4),
       "veltrix-lib:VxResizeBilinear_8u...(srcRows < 2) || (srcCols < 2)\n"},
      {VxResizeBilinear_8u(src.ptr(), 7, 1, dst.data(), 4, 4),
       "veltrix-lib:VxResizeBilinear_8u...(srcRows < 2) || (srcCols < 2)\n"},
      {VxResizeBilinear_8u(src.ptr(), 0, 0, dst.data(), 4, 4),
       "veltrix-lib:VxResizeBilinear_8u...(srcRows < 2) || (srcCols < 2)\n"},
      {VxResizeBilinear_16u(line, 1, 9, dst16.data(), 3, 3),
       "veltrix-lib:VxResizeBilinear_16u...(srcRows < 2) || (srcCols < 2)\n"},
      {VxResizeBilinear_16u(line, 9, 1, dst16.data(), 3, 3),
       "veltrix-lib:VxResizeBilinear_16u...(srcRows < 2) || (srcCols < 2)\n"},
      {VxResizeBilinear_8u(nullptr, 7, 13, dst.data(), 4, 4),
       "veltrix-lib:VxResizeBilinear_8u...(src == NULL) || (dst == NULL)\n"},
      {VxResizeBilinear_16u(line, 3, 3, nullptr, 4, 4),
       "veltrix-lib:VxResizeBilinear_16u...(src == NULL) || (dst == NULL)\n"},
  };
  ASSERT_EQ(log_.entries().size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].ret, -1) << i;
    EXPECT_EQ(log_.entries()[i].text, cases[i].log) << i;
  }
  EXPECT_EQ(dst, std::vector<uint8_t>(64, 0xEE));
  EXPECT_EQ(dst16, std::vector<uint16_t>(64, 0xEEEE));
}

TEST_F(ResizeBilinearTest, LargeSizesDoNotOverflowThePositions) {
  // srcCols * dstCols beyond 2^19 would overflow 32-bit Q12 positions; the 64-bit positions keep
  // the formula exact.
  const auto src = vxtest::RandomPlane<uint8_t>(2, 3000, 5, 0, 255);
  Plane<uint8_t> dst(3, 2900);
  ASSERT_EQ(Resize(src, dst), 0);
  EXPECT_EQ(dst, BruteResize(src, 3, 2900));
}

}  // namespace resize_bilinear_test

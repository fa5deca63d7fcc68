// Box mean, local-threshold binarisations and the 3 x 3 smoothing modes: the box mean against
// OpenCV's reflect-101 window sums, the binarisations against brute force over the library's own
// mean planes, the modes against their parts.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "image/vx_local_stats.h"
#include "image/vx_local_threshold.h"
#include "image/vx_median.h"
#include "image/vx_numeric.h"
#include "test_support/vx_test.h"
#include "test_support/vx_test_cv.h"

namespace local_threshold_test {

namespace {

using vxtest::Plane;

// This fixture has no members of its own; all its state comes from vxtest::AlgoTest.
class LocalThresholdTest : public vxtest::AlgoTest {};

// OpenCV's window sums (reflect 101), then the single-precision truncating mean.
Plane<uint8_t> ReferenceBoxMean(const Plane<uint8_t>& src, int r) {
  cv::Mat in, sums;
  vxtest::ToMat(src).convertTo(in, CV_64F);
  // BORDER_REFLECT_101 does not repeat the edge: a b c is read as b | a b c | b. This differs from
  // the border used in local_stats_test.
  cv::boxFilter(in, sums, CV_64F, cv::Size(2 * r + 1, 2 * r + 1), cv::Point(-1, -1), false, cv::BORDER_REFLECT_101);
  // The reference multiplies by a float reciprocal instead of dividing, to match the library.
  const float f = 1.0f / static_cast<float>((2 * r + 1) * (2 * r + 1));
  Plane<uint8_t> out(src.rows, src.cols);
  for (int y = 0; y < src.rows; ++y)
    for (int x = 0; x < src.cols; ++x) {
      // The mean is truncated, not rounded. For example, 899 x (1/9) = 99.89 becomes 99.
      const int v = static_cast<int>(static_cast<float>(sums.at<double>(y, x)) * f);
      out.at(y, x) = static_cast<uint8_t>(std::min(255, std::max(0, v)));
    }
  return out;
}

// VxBoxMean_u8 takes cols before rows, while VxBoxMeanMirror_8u takes rows before cols. Both must
// give the same plane.
TEST_F(LocalThresholdTest, BoxMeanIsTheTruncatedReflectWindowSumInBothArgumentOrders) {
  uint32_t seed = 3;
  for (const VxSize& size : std::vector<VxSize>{{7, 13}, {13, 7}, {40, 196}, {196, 40}, {2, 9}}) {
    const Plane<uint8_t> src = vxtest::RandomPlane<uint8_t>(size.row, size.col, seed++, 0, 255);
    // A reflect-101 window of radius r needs r ≤ side - 1. A 2 x 9 plane therefore tests only r =
    // 0 and r = 1.
    const int maxR = std::min(size.row, size.col) - 1;
    for (int r : {0, 1, 2, 3, 6, 19}) {
      if (r > maxR) continue;
      // The two outputs are filled with different values, 7 and 9, so a pixel left unwritten would
      // make them differ.
      Plane<uint8_t> colsFirst(size.row, size.col, 7), rowsFirst(size.row, size.col, 9);
      ASSERT_EQ(VxBoxMean_u8(src.ptr(), size.col, size.row, r, colsFirst.ptr()), 0);
      ASSERT_EQ(VxBoxMeanMirror_8u(src.ptr(), size.row, size.col, r, rowsFirst.ptr()), 0);
      EXPECT_EQ(colsFirst, ReferenceBoxMean(src, r)) << size.row << "x" << size.col << " r " << r;
      EXPECT_EQ(rowsFirst, colsFirst) << size.row << "x" << size.col << " r " << r;
    }
  }
}

TEST_F(LocalThresholdTest, BoxMeanEdgeCases) {
  const Plane<uint8_t> ramp = vxtest::RampPlane<uint8_t>(7, 13);
  Plane<uint8_t> out(7, 13);
  // With r = 0 each sum is one sample, and sample x 1.0f is exact.
  ASSERT_EQ(VxBoxMean_u8(ramp.ptr(), 13, 7, 0, out.ptr()), 0);
  EXPECT_EQ(out, ramp);  // r = 0 copies

  const Plane<uint8_t> flat(7, 13, 200);
  ASSERT_EQ(VxBoxMeanMirror_8u(flat.ptr(), 7, 13, 1, out.ptr()), 0);
  EXPECT_EQ(out, flat);  // 200 x 9 x (1/9) truncates to 200

  Plane<uint8_t> dip(5, 6, 100);
  dip.at(2, 3) = 99;  // window sum 899 around it
  out = Plane<uint8_t>(5, 6);
  ASSERT_EQ(VxBoxMean_u8(dip.ptr(), 6, 5, 1, out.ptr()), 0);
  // The window at (2, 4) spans columns 3..5, so it also contains the 99, and 899/9 truncates to
  // 99.
  EXPECT_EQ(out.at(2, 3), 99);
  EXPECT_EQ(out.at(2, 4), 99);
  // The window at (0, 0) mirrors rows and columns 1 and never reaches (2, 3), so it sums to 900.
  EXPECT_EQ(out.at(0, 0), 100);

  // In place.
  Plane<uint8_t> inPlace = vxtest::RandomPlane<uint8_t>(9, 11, 8, 0, 255);
  // The reference is taken before the in-place call overwrites the plane.
  const Plane<uint8_t> want = ReferenceBoxMean(inPlace, 2);
  ASSERT_EQ(VxBoxMean_u8(inPlace.ptr(), 11, 9, 2, inPlace.ptr()), 0);
  EXPECT_EQ(inPlace, want);
}

TEST_F(LocalThresholdTest, PaddedPlanesOfMoreThan65535BytesAreCountedInFull) {
  // 302 x 232 padded bytes: a 16-bit count would wrap to a buffer far too small.
  const Plane<uint8_t> src = vxtest::RandomPlane<uint8_t>(300, 230, 12, 0, 255);
  Plane<uint8_t> mean(300, 230), smooth(300, 230), median(300, 230);
  // With r = 1 the padded plane has one row and one column added on each side, giving 302 x 232 =
  // 70064.
  ASSERT_EQ(VxBoxMean_u8(src.ptr(), 230, 300, 1, mean.ptr()), 0);
  EXPECT_EQ(mean, ReferenceBoxMean(src, 1));
  ASSERT_EQ(VxMedianFilter_u8(src.ptr(), 230, 300, 1, median.ptr()), 0);
  // VxSmooth3x3_u8 takes rows before cols. Mode 2 must equal the 3 x 3 mean of the median plane.
  ASSERT_EQ(VxSmooth3x3_u8(src.ptr(), 300, 230, 2, smooth.ptr()), 0);
  EXPECT_EQ(smooth, ReferenceBoxMean(median, 1));
}

TEST_F(LocalThresholdTest, BoxMeanRefusesWindowsTheReflectionCannotServe) {
  const Plane<uint8_t> src = vxtest::RampPlane<uint8_t>(4, 9);
  struct Case {
    const uint8_t* src;
    uint16_t cols, rows, r;
    bool nullDst;
  };
  // The cases are a null source, a null destination, r larger than side - 1 in either argument
  // order, r larger than both sides, and an empty plane.
  const Case cases[] = {
      {nullptr, 9, 4, 1, false},   {src.ptr(), 9, 4, 1, true},
      {src.ptr(), 9, 4, 4, false}, {src.ptr(), 4, 9, 4, false},  // cols 4: r = 4 reads past the reflection
      {src.ptr(), 9, 4, 9, false}, {src.ptr(), 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    Plane<uint8_t> dst(4, 9, 33);
    EXPECT_EQ(VxBoxMean_u8(c.src, c.cols, c.rows, c.r, c.nullDst ? nullptr : dst.ptr()), -1) << c.r;
    // The same case goes to the rows-first function with the sides swapped back, so both functions
    // see the same plane.
    EXPECT_EQ(VxBoxMeanMirror_8u(c.src, c.rows, c.cols, c.r, c.nullDst ? nullptr : dst.ptr()), -1) << c.r;
    // The value 33 written into dst before the refused calls must survive them.
    EXPECT_EQ(dst, Plane<uint8_t>(4, 9, 33));
  }
}

TEST_F(LocalThresholdTest, RefusedBuffersLeaveEveryDestinationUntouched) {
  const Plane<uint8_t> src = vxtest::RandomPlane<uint8_t>(13, 7, 4, 0, 255);
  using Run = std::function<int32_t(uint8_t*)>;
  const std::vector<std::pair<const char*, Run>> runs = {
      {"box", [&](uint8_t* d) { return VxBoxMean_u8(src.ptr(), 7, 13, 2, d); }},
      {"meanbin", [&](uint8_t* d) { return VxLocalMeanBin_u8(src.ptr(), 7, 13, 0, 1, 0, d); }},
      {"sauvola", [&](uint8_t* d) { return VxSauvolaBin_u8(src.ptr(), 7, 13, 0, 0, 0.2f, d); }},
      {"mode1", [&](uint8_t* d) { return VxSmooth3x3_u8(src.ptr(), 13, 7, 1, d); }},
      {"mode2", [&](uint8_t* d) { return VxSmooth3x3_u8(src.ptr(), 13, 7, 2, d); }},
      {"mode3", [&](uint8_t* d) { return VxSmooth3x3_u8(src.ptr(), 13, 7, 3, d); }},
  };
  for (const auto& [name, run] : runs) {
    Plane<uint8_t> clean(13, 7, 1);
    // A run without faults gives the reference for the runs that succeed.
    ASSERT_EQ(run(clean.ptr()), 0) << name;
    const int faults = vxtest::ForEachAllocFailure([&] {
      Plane<uint8_t> dst(13, 7, 1);
      const int32_t rc = run(dst.ptr());
      if (VxTestAllocFaultFired()) {
        // A refused buffer returns -2 or -3 and leaves the destination exactly as it was filled.
        EXPECT_TRUE(rc == -2 || rc == -3) << name << " " << rc;
        EXPECT_EQ(dst, Plane<uint8_t>(13, 7, 1)) << name;
      } else {
        EXPECT_EQ(rc, 0) << name;
        EXPECT_EQ(dst, clean) << name;
      }
    });
    // Each path must take at least two allocations that the fault helper can refuse.
    EXPECT_GE(faults, 2) << name;
  }
}

TEST_F(LocalThresholdTest, LocalMeanBinComparesWithTheMeanPlusOffset) {
  const Plane<uint8_t> flat(6, 11, 90);
  Plane<uint8_t> dst(6, 11);
  // The arguments are (src, cols, rows, keep, r, offset, dst). A pixel equal to its mean passes,
  // because the comparison is ≥.
  ASSERT_EQ(VxLocalMeanBin_u8(flat.ptr(), 11, 6, 1, 1, 0, dst.ptr()), 0);
  EXPECT_EQ(dst, Plane<uint8_t>(6, 11, 255));  // equal to its mean passes
  // With keep = 0 the plane is inverted to 165, and 165 ≥ 165 + 1 fails.
  ASSERT_EQ(VxLocalMeanBin_u8(flat.ptr(), 11, 6, 0, 1, 1, dst.ptr()), 0);
  EXPECT_EQ(dst, Plane<uint8_t>(6, 11, 0));
  // A keep value of 2 is refused, and so is r = 6 on a plane with 6 rows.
  EXPECT_EQ(VxLocalMeanBin_u8(flat.ptr(), 11, 6, 2, 1, 0, dst.ptr()), -1);
  EXPECT_EQ(VxLocalMeanBin_u8(flat.ptr(), 11, 6, 0, 6, 0, dst.ptr()), -1);

  // Brute force over the box mean of the (inverted) plane, both keep modes, signed offsets.
  for (const VxSize& size : std::vector<VxSize>{{9, 23}, {23, 9}}) {
    const Plane<uint8_t> src = vxtest::RandomPlane<uint8_t>(size.row, size.col, 11, 0, 255);
    for (uint8_t keep : {0, 1})
      for (int32_t offset : {-7, 0, 5}) {
        Plane<uint8_t> v = src;
        if (keep == 0)
          for (auto& p : v.data) p = static_cast<uint8_t>(255 - p);
        const Plane<uint8_t> mean = ReferenceBoxMean(v, 2);
        Plane<uint8_t> out(size.row, size.col);
        ASSERT_EQ(VxLocalMeanBin_u8(src.ptr(), size.col, size.row, keep, 2, offset, out.ptr()), 0);
        for (size_t i = 0; i < v.data.size(); ++i)
          ASSERT_EQ(out.data[i], v.data[i] >= mean.data[i] + offset ? 255 : 0) << i;
      }
  }
}

TEST_F(LocalThresholdTest, SauvolaMatchesAFloatBruteForceOverTheLocalStatistics) {
  for (const VxSize& size : std::vector<VxSize>{{12, 30}, {30, 12}}) {
    // The samples are kept inside 30..220, away from 0 and 255.
    const Plane<uint8_t> src = vxtest::RandomPlane<uint8_t>(size.row, size.col, 21, 30, 220);
    Plane<uint8_t> inv = src;
    for (auto& p : inv.data) p = static_cast<uint8_t>(255 - p);
    Plane<float> m(size.row, size.col), s2(size.row, size.col);
    // The statistics come from the inverted plane, because Sauvola thresholds 255 - p.
    ASSERT_EQ(VxLocalMeanVar_8u(inv.ptr(), size.col, size.row, 0, m.ptr(), s2.ptr()), 0);
    for (float k : {0.0f, 0.2f, 0.5f, -0.3f}) {
      Plane<uint8_t> out(size.row, size.col);
      // The arguments 7 and 99 do not enter the reference formula.
      ASSERT_EQ(VxSauvolaBin_u8(src.ptr(), size.col, size.row, 7, 99, k, out.ptr()), 0);
      for (size_t i = 0; i < out.data.size(); ++i) {
        // This is Sauvola's threshold m(1 + k(s/R - 1)) rearranged as s·m·k/R + m(1 - k), where R
        // = 128 and 0.0078125 is exactly 1/128.
        const float t = std::sqrt(s2.data[i]) * (m.data[i] * (k * 0.0078125f)) + m.data[i] * (1.0f - k);
        // A pixel is 255 only where the threshold is strictly above the inverted sample.
        ASSERT_EQ(out.data[i], t > static_cast<float>(inv.data[i]) ? 255 : 0) << k << " " << i;
        if (k == 0.0f) {
          // When k = 0 the threshold reduces to the local mean.
          ASSERT_EQ(out.data[i], m.data[i] > inv.data[i] ? 255 : 0);
        }
      }
    }
  }
  const Plane<uint8_t> flat(8, 14, 77);
  Plane<uint8_t> out(8, 14, 5);
  // The inverted plane is a constant 178, so its variance is 0 and the threshold is about 0.7 x
  // 178 ≈ 124.6, which is below 178. Every pixel is therefore 0.
  ASSERT_EQ(VxSauvolaBin_u8(flat.ptr(), 14, 8, 0, 0, 0.3f, out.ptr()), 0);
  EXPECT_EQ(out, Plane<uint8_t>(8, 14, 0));
  // Refusals write nothing: null pointers, and a plane too small for the 11 x 11 statistics.
  out = Plane<uint8_t>(8, 14, 5);
  EXPECT_EQ(VxSauvolaBin_u8(nullptr, 14, 8, 0, 0, 0.3f, out.ptr()), -1);
  EXPECT_EQ(VxSauvolaBin_u8(flat.ptr(), 14, 8, 0, 0, 0.3f, nullptr), -1);
  // A plane with 5 rows is too small for the statistics and returns -3, not the -1 used for null
  // pointers.
  EXPECT_EQ(VxSauvolaBin_u8(flat.ptr(), 14, 5, 0, 0, 0.3f, out.ptr()), -3);
  EXPECT_EQ(out, Plane<uint8_t>(8, 14, 5));
}

TEST_F(LocalThresholdTest, SmoothingModes) {
  for (const VxSize& size : std::vector<VxSize>{{7, 13}, {13, 7}, {40, 196}}) {
    const Plane<uint8_t> src = vxtest::RandomPlane<uint8_t>(size.row, size.col, 31, 0, 255);
    const Plane<uint8_t> mean = ReferenceBoxMean(src, 1);
    // Modes 0, 1, 7, 0x11 and 255 must all give the plain 3 x 3 mean.
    for (uint8_t mode : {0, 1, 7, 0x11, 255}) {
      Plane<uint8_t> out(size.row, size.col);
      ASSERT_EQ(VxSmooth3x3_u8(src.ptr(), size.row, size.col, mode, out.ptr()), 0);
      EXPECT_EQ(out, mean) << int(mode);
    }
    // Mode 2: the reflect median, then the mean of it; in place too.
    Plane<uint8_t> median(size.row, size.col);
    // VxMedianFilter_u8 takes cols before rows, and its radius is 1.
    ASSERT_EQ(VxMedianFilter_u8(src.ptr(), size.col, size.row, 1, median.ptr()), 0);
    Plane<uint8_t> inPlace = src;
    ASSERT_EQ(VxSmooth3x3_u8(inPlace.ptr(), size.row, size.col, 2, inPlace.ptr()), 0);
    EXPECT_EQ(inPlace, ReferenceBoxMean(median, 1));
  }
  // Mode 2 removes an isolated bright pixel completely.
  Plane<uint8_t> spot(6, 9, 40);
  // The bright pixel is away from every edge, so each 3 x 3 window holds it at most once and the
  // median is 40. The mean of 40 is 40.
  spot.at(3, 4) = 250;
  Plane<uint8_t> out(6, 9);
  ASSERT_EQ(VxSmooth3x3_u8(spot.ptr(), 6, 9, 2, out.ptr()), 0);
  EXPECT_EQ(out, Plane<uint8_t>(6, 9, 40));
  // Mode 3 on levels 10 and 20 only: the mean plane keeps 10 and 20 far from the edge between
  // them, then 0 and 253 or 254 (g = 254 / 10 in single precision).
  Plane<uint8_t> steps(6, 12, 10);
  for (int y = 0; y < 6; ++y)
    for (int x = 6; x < 12; ++x) steps.at(y, x) = 20;
  Plane<uint8_t> stretched(6, 12);
  ASSERT_EQ(VxSmooth3x3_u8(steps.ptr(), 6, 12, 3, stretched.ptr()), 0);
  for (int y = 0; y < 6; ++y) {
    EXPECT_EQ(stretched.at(y, 0), 0);
    // Truncating 10 x (254/10 in float) gives 253 or 254, depending on how the factor rounds.
    EXPECT_TRUE(stretched.at(y, 11) == 253 || stretched.at(y, 11) == 254) << int(stretched.at(y, 11));
  }
  const Plane<uint8_t> flat(6, 12, 120);
  // A flat mean plane has a range of 0, so the stretch sends every pixel to 0.
  ASSERT_EQ(VxSmooth3x3_u8(flat.ptr(), 6, 12, 3, stretched.ptr()), 0);
  EXPECT_EQ(stretched, Plane<uint8_t>(6, 12, 0));
}

TEST_F(LocalThresholdTest, SmoothingRefusesWhatTheReflectBorderCannotServe) {
  // A side of 1 would read a reflection beyond the plane; null pointers; nothing is written.
  const Plane<uint8_t> line = vxtest::RampPlane<uint8_t>(1, 9);
  for (uint8_t mode : {1, 2, 3}) {
    Plane<uint8_t> dst(1, 9, 66);
    // Either side being 1 is refused, and the same holds for each null pointer.
    EXPECT_EQ(VxSmooth3x3_u8(line.ptr(), 1, 9, mode, dst.ptr()), -1);
    EXPECT_EQ(VxSmooth3x3_u8(line.ptr(), 9, 1, mode, dst.ptr()), -1);
    EXPECT_EQ(VxSmooth3x3_u8(nullptr, 1, 9, mode, dst.ptr()), -1);
    EXPECT_EQ(VxSmooth3x3_u8(line.ptr(), 1, 9, mode, nullptr), -1);
    EXPECT_EQ(dst, Plane<uint8_t>(1, 9, 66));
    // Zero rows succeed with nothing to do and write nothing.
    EXPECT_EQ(VxSmooth3x3_u8(line.ptr(), 0, 9, mode, dst.ptr()), 0);  // empty: nothing to do
    EXPECT_EQ(dst, Plane<uint8_t>(1, 9, 66));
  }
}

TEST_F(LocalThresholdTest, StretchTo254) {
  struct Case {
    std::vector<uint8_t> in, want;
  };
  // The output is (x - min) x g, truncated, with g = 254/(max - min) in float. For {10, 20, 15}, g
  // = 25.4, so 15 maps to 5 x 25.4 = 127.
  const Case cases[] = {
      {{10, 20, 15}, {0, 254, 127}},
      {{0, 255, 1}, {0, 254, 0}},  // g = 254 / 255: 1 x g truncates to 0
      {{7, 7, 7, 7}, {0, 0, 0, 0}},
      {{9}, {0}},  // fewer than two bytes
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out(c.in.size(), 99);
    // The same bytes are passed as one row and as one column, and the two calls must agree.
    VxStretchTo254_u8(c.in.data(), 1, static_cast<uint16_t>(c.in.size()), out.data());
    EXPECT_EQ(out, c.want);
    std::vector<uint8_t> inPlace = c.in;
    VxStretchTo254_u8(inPlace.data(), static_cast<uint16_t>(c.in.size()), 1, inPlace.data());
    EXPECT_EQ(inPlace, c.want);
  }
  // A factor that rounds down in single precision sends the maximum to 253.
  int seen253 = 0;
  for (int range = 1; range < 255; ++range) {
    std::vector<uint8_t> in = {0, static_cast<uint8_t>(range)}, out(2);
    VxStretchTo254_u8(in.data(), 1, 2, out.data());
    ASSERT_TRUE(out[1] == 254 || out[1] == 253);
    // The reference repeats the library's float product, so a factor that rounds down gives 253.
    ASSERT_EQ(out[1], static_cast<uint8_t>(static_cast<float>(range) * (254.0f / static_cast<float>(range))));
    seen253 += out[1] == 253;
  }
  // At least one range from 1 to 254 must produce 253.
  EXPECT_GT(seen253, 0);
}

}  // namespace

}  // namespace local_threshold_test

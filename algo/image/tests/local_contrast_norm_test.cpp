// Local contrast normalisation and its plane utilities: the pad against OpenCV's replicate
// border, the binomial smoothing against filter2D, the 11 x 11 box mean against boxFilter sums,
// the normalisation on constant planes (the clamped variance and the saturated mean), its
// symmetry under transposition on non-square planes, and a real print.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "image/vx_local_contrast_norm.h"
#include "image/tests/vx_print_window96.h"
#include "image/tests/test_helpers.h"
#include "test_support/vx_test.h"
#include "test_support/vx_test_cv.h"

namespace local_contrast_norm_test {

namespace {

using vxtest::Plane;
using vxtest::Transposed;

class LocalContrastNormTest : public vxtest::AlgoTest {};

TEST_F(LocalContrastNormTest, CentredReplicatePad) {
  Plane<uint8_t> src(2, 2);
  src.data = {1, 2, 3, 4};
  Plane<uint8_t> dst(4, 4, 0);
  VxPadCenterReplicate_8u(src.ptr(), 2, 2, dst.ptr(), 4, 4);
  EXPECT_EQ(dst.data, (std::vector<uint8_t>{1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4}));
  // w = 3 into 6: ox = 1, columns 4 and 5 both take the last pixel; the extra row goes below.
  Plane<uint8_t> row(1, 3);
  row.data = {7, 8, 9};
  Plane<uint8_t> wide(2, 6, 0);
  VxPadCenterReplicate_8u(row.ptr(), 3, 1, wide.ptr(), 6, 2);
  EXPECT_EQ(wide.data, (std::vector<uint8_t>{7, 7, 8, 9, 9, 9, 7, 7, 8, 9, 9, 9}));
  // Even differences: OpenCV's replicate border.
  for (const VxSize& size : std::vector<VxSize>{{7, 13}, {13, 7}, {1, 9}, {9, 1}}) {
    const Plane<uint8_t> s = vxtest::RandomPlane<uint8_t>(size.row, size.col, 3, 0, 255);
    for (const auto& [py, px] : std::vector<std::pair<int, int>>{{0, 0}, {5, 5}, {2, 7}}) {
      Plane<uint8_t> d(size.row + 2 * py, size.col + 2 * px, 0);
      VxPadCenterReplicate_8u(s.ptr(), size.col, size.row, d.ptr(), d.cols, d.rows);
      cv::Mat want;
      cv::copyMakeBorder(vxtest::ToMat(s), want, py, py, px, px, cv::BORDER_REPLICATE);
      EXPECT_EQ(d, vxtest::FromMat<uint8_t>(want)) << size.row << "x" << size.col;
    }
  }
  // A destination smaller than the source, or null pointers: nothing.
  Plane<uint8_t> small(2, 2, 5);
  VxPadCenterReplicate_8u(dst.ptr(), 4, 4, small.ptr(), 2, 2);
  VxPadCenterReplicate_8u(nullptr, 4, 4, small.ptr(), 2, 2);
  VxPadCenterReplicate_8u(dst.ptr(), 0, 1, small.ptr(), 2, 2);  // no source sample to replicate
  EXPECT_EQ(small, Plane<uint8_t>(2, 2, 5));
}

TEST_F(LocalContrastNormTest, BinomialSmoothing) {
  for (const VxSize& size : std::vector<VxSize>{{7, 13}, {13, 7}, {40, 196}}) {
    const Plane<uint8_t> src = vxtest::RandomPlane<uint8_t>(size.row, size.col, 5, 0, 255);
    Plane<uint8_t> dst(size.row, size.col);
    VxSmooth3x3_8u(src.ptr(), dst.ptr(), size.col, size.row);
    cv::Mat in, sums;
    vxtest::ToMat(src).convertTo(in, CV_32F);
    const cv::Mat kernel = (cv::Mat_<float>(3, 3) << 1, 2, 1, 2, 4, 2, 1, 2, 1);
    cv::filter2D(in, sums, CV_32F, kernel);
    for (int y = 0; y < size.row; ++y)
      for (int x = 0; x < size.col; ++x) {
        const bool border = y == 0 || x == 0 || y == size.row - 1 || x == size.col - 1;
        const int want = border ? src.at(y, x) : static_cast<int>(sums.at<float>(y, x)) >> 4;
        ASSERT_EQ(dst.at(y, x), want) << y << "," << x;
      }
    Plane<uint8_t> inPlace = src;
    EXPECT_EQ(VxSmooth3x3InPlace_8u(inPlace.ptr(), size.col, size.row), 1);
    EXPECT_EQ(inPlace, dst);
  }
  // A 2-row plane is copied; src == dst writes nothing.
  const Plane<uint8_t> two = vxtest::RandomPlane<uint8_t>(2, 9, 6, 0, 255);
  Plane<uint8_t> out(2, 9, 1);
  VxSmooth3x3_8u(two.ptr(), out.ptr(), 9, 2);
  EXPECT_EQ(out, two);
  Plane<uint8_t> same = vxtest::RandomPlane<uint8_t>(5, 5, 7, 0, 255);
  const Plane<uint8_t> before = same;
  VxSmooth3x3_8u(same.ptr(), same.ptr(), 5, 5);
  EXPECT_EQ(same, before);
  EXPECT_EQ(VxSmooth3x3InPlace_8u(nullptr, 5, 5), -1);
  const int faults = vxtest::ForEachAllocFailure([&] {
    Plane<uint8_t> p = before;
    const int32_t rc = VxSmooth3x3InPlace_8u(p.ptr(), 5, 5);
    if (VxTestAllocFaultFired()) {
      EXPECT_EQ(rc, -1);
      EXPECT_EQ(p, before);
    } else {
      EXPECT_EQ(rc, 1);
    }
  });
  EXPECT_EQ(faults, 1);
}

TEST_F(LocalContrastNormTest, BoxMean11) {
  Plane<uint32_t> ones(13, 17, 1), whites(12, 11, 255);
  ASSERT_EQ(VxBoxMean11_32u(ones.ptr(), 17, 13, 0), 0);
  ASSERT_EQ(VxBoxMean11_32u(whites.ptr(), 11, 12, 0), 0);
  for (int y = 0; y < 13; ++y)
    for (int x = 0; x < 17; ++x) {
      const bool inside = y >= 5 && y < 8 && x >= 5 && x < 12;
      ASSERT_EQ(ones.at(y, x), inside ? 1u : 0u) << y << "," << x;  // (121 x 17) >> 11
    }
  EXPECT_EQ(whites.at(5, 5), 256u);  // (30855 x 17) >> 11
  EXPECT_EQ(whites.at(6, 5), 256u);
  EXPECT_EQ(whites.at(4, 5), 0u);
  // Window sums: OpenCV's box sums at every position 5 from the border.
  for (const VxSize& size : std::vector<VxSize>{{11, 30}, {30, 11}, {24, 19}}) {
    const Plane<uint32_t> src = vxtest::RandomPlane<uint32_t>(size.row, size.col, 9, 0, 65025);
    Plane<uint32_t> p = src;
    ASSERT_EQ(VxBoxMean11_32u(p.ptr(), size.col, size.row, 0), 0);
    cv::Mat in(size.row, size.col, CV_64F), sums;
    for (int y = 0; y < size.row; ++y)
      for (int x = 0; x < size.col; ++x) in.at<double>(y, x) = src.at(y, x);
    cv::boxFilter(in, sums, CV_64F, cv::Size(11, 11), cv::Point(-1, -1), false);
    for (int y = 0; y < size.row; ++y)
      for (int x = 0; x < size.col; ++x) {
        const bool inside = y >= 5 && y < size.row - 5 && x >= 5 && x < size.col - 5;
        const auto s = static_cast<uint32_t>(sums.at<double>(y, x));
        ASSERT_EQ(p.at(y, x), inside ? (s * 17u) >> 11 : 0u) << y << "," << x;
      }
  }
  // Under 11 x 11 the window does not fit: refused, plane untouched.
  for (const VxSize& size : std::vector<VxSize>{{10, 30}, {30, 10}}) {
    Plane<uint32_t> p(size.row, size.col, 3);
    EXPECT_EQ(VxBoxMean11_32u(p.ptr(), size.col, size.row, 0), -1);
    EXPECT_EQ(p, Plane<uint32_t>(size.row, size.col, 3));
  }
  EXPECT_EQ(VxBoxMean11_32u(nullptr, 11, 11, 0), -1);
  vxtest::ForEachAllocFailure([&] {
    Plane<uint32_t> p(12, 14, 3);
    const int32_t rc = VxBoxMean11_32u(p.ptr(), 14, 12, 0);
    if (VxTestAllocFaultFired()) {
      EXPECT_EQ(rc, -1);
      EXPECT_EQ(p, Plane<uint32_t>(12, 14, 3));
    }
  });
}

TEST_F(LocalContrastNormTest, ConstantPlanes) {
  struct Case {
    uint8_t level, want;
    const char* why;
  };
  const Case cases[] = {
      {0, 0, "g = 0, so k = 0"},
      {100, 100, "M = 100, E - M^2 about 0.0044 x 100^2: k = 5 and P - M = 0"},
      {227, 227, "the last level whose 11 x 11 mean truncates to itself"},
      // M = 241 but E = 57853 < 241^2: no variance, k = 5, out = 5 x (240 - 241) + 241. Left to
      // wrap, the variance would be near 2^32 and out would stay 240.
      {240, 236, "clamped variance"},
      // M = 256 saturates at 255, so P - M = 0. Kept to 8 bits it would read 0, with k = 0.8 the
      // output would fall to 203.
      {255, 255, "saturated mean"},
  };
  for (const Case& c : cases) {
    Plane<uint8_t> plane(9, 14, c.level);
    ASSERT_EQ(VxLocalContrastNorm_8u(plane.ptr(), 14, 9, 0, 0.8f), 0) << c.why;
    EXPECT_EQ(plane, Plane<uint8_t>(9, 14, c.want)) << c.why;
    Plane<uint8_t> viaDefault(14, 9, c.level);
    ASSERT_EQ(VxLocalContrastNormDefault(viaDefault.ptr(), 9, 14, 0), 0);
    EXPECT_EQ(viaDefault, Plane<uint8_t>(14, 9, c.want)) << c.why;
  }
}

TEST_F(LocalContrastNormTest, TransposedPlaneGivesTheTransposedResult) {
  // Every step is symmetric in rows and columns (the byte sum is exact in single precision at
  // this size), so a width and height swapped anywhere shows here.
  for (const VxSize& size : std::vector<VxSize>{{9, 23}, {1, 30}, {40, 12}}) {
    const Plane<uint8_t> src = vxtest::RandomPlane<uint8_t>(size.row, size.col, 13, 30, 220);
    Plane<uint8_t> a = src, b = Transposed(src);
    ASSERT_EQ(VxLocalContrastNorm_8u(a.ptr(), size.col, size.row, 0, 0.8f), 0);
    ASSERT_EQ(VxLocalContrastNorm_8u(b.ptr(), size.row, size.col, 0, 0.8f), 0);
    EXPECT_EQ(Transposed(b), a) << size.row << "x" << size.col;
    EXPECT_NE(a, src);
  }
}

TEST_F(LocalContrastNormTest, RefusalsLeaveThePlaneUntouched) {
  const Plane<uint8_t> src = vxtest::RandomPlane<uint8_t>(9, 14, 17, 0, 255);
  Plane<uint8_t> clean = src;
  ASSERT_EQ(VxLocalContrastNorm_8u(clean.ptr(), 14, 9, 0, 0.8f), 0);
  const int faults = vxtest::ForEachAllocFailure([&] {
    Plane<uint8_t> p = src;
    const int32_t rc = VxLocalContrastNorm_8u(p.ptr(), 14, 9, 0, 0.8f);
    EXPECT_EQ(rc, VxTestAllocFaultFired() ? -1 : 0);
    EXPECT_EQ(p, VxTestAllocFaultFired() ? src : clean);
  });
  EXPECT_EQ(faults, 5);  // three planes and the two box means' working planes
  Plane<uint8_t> p = src;
  EXPECT_EQ(VxLocalContrastNorm_8u(nullptr, 14, 9, 0, 0.8f), -1);
  EXPECT_EQ(VxLocalContrastNorm_8u(p.ptr(), 0, 9, 0, 0.8f), -1);
  EXPECT_EQ(p, src);
}

TEST_F(LocalContrastNormTest, RaisesTheLocalContrastOfARealPrint) {
  Plane<uint8_t> window = vxtest::PrintWindow96();
  const double before = vxtest::MeanLocalStd9(window);
  ASSERT_EQ(VxLocalContrastNormDefault(window.ptr(), 96, 96, 0), 0);
  const double after = vxtest::MeanLocalStd9(window);
  std::printf(
      "VxLocalContrastNorm_8u (gain 0.8) on a 96 x 96 FVC2002 DB3_B window: mean 9 x 9 local std %.2f -> %.2f\n",
      before, after);
  EXPECT_GT(after, before);
}

}  // namespace

}  // namespace local_contrast_norm_test

// Curved-surface removal: the column-mean subtraction on hand-computed frames in both
// orientations, the whole chain against its stages (the triangular high-pass against OpenCV's
// filter2D), and the refusals that leave dst unwritten.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "image/vx_clahe.h"
#include "image/vx_curved_surface.h"
#include "image/vx_local_threshold.h"
#include "image/tests/test_helpers.h"
#include "test_support/vx_test.h"
#include "test_support/vx_test_cv.h"

namespace curved_surface_test {

namespace {

using vxtest::Plane;
using vxtest::Transposed;

class CurvedSurfaceTest : public vxtest::AlgoTest {};

TEST_F(CurvedSurfaceTest, ColumnMeansAreSubtractedAndScaled) {
  // Column 0: mean 205, range 10; column 1: range -1 (equal values), searched with its full 300.
  // lo = -5, hi = 300: -5 x 255 / 305 = -4.18 rounds to -4 and wraps to 252.
  Plane<uint16_t> src(2, 2);
  src.data = {200, 300, 210, 300};
  Plane<uint8_t> dst(2, 2, 9), mask(2, 2, 9);
  ASSERT_EQ(VxRemoveCurveSurf(src.ptr(), 2, 2, dst.ptr(), mask.ptr()), 0);
  EXPECT_EQ(dst.data, (std::vector<uint8_t>{252, 255, 4, 255}));
  EXPECT_EQ(mask.data, (std::vector<uint8_t>{1, 1, 1, 1}));

  // 2 x 3 and its transpose: columns 0 and 1 have means 210 and 245, column 2 nothing bright.
  // F = -10, -5 / 10, 5 with lo -10, hi 10: scale 12.75 gives -127.5, -63.75, 127.5, 63.75.
  Plane<uint16_t> wide(2, 3);
  wide.data = {200, 240, 100, 220, 250, 100};
  Plane<uint8_t> wd(2, 3), wm(2, 3);
  ASSERT_EQ(VxRemoveCurveSurf(wide.ptr(), 2, 3, wd.ptr(), wm.ptr()), 0);
  EXPECT_EQ(wd.data, (std::vector<uint8_t>{128, 192, 255, 128, 64, 255}));
  EXPECT_EQ(wm.data, (std::vector<uint8_t>{1, 1, 0, 1, 1, 0}));
  // The transpose is another frame: its columns are the rows of the first.
  const Plane<uint16_t> tall = Transposed(wide);  // columns {200, 240, 100} and {220, 250, 100}
  Plane<uint8_t> td(3, 2), tm(3, 2);
  ASSERT_EQ(VxRemoveCurveSurf(tall.ptr(), 3, 2, td.ptr(), tm.ptr()), 0);
  // Column 0: mean 220, F -20, 20; column 1: mean 235, F -15, 15; lo -20, hi 20, scale 6.375
  // gives -127.5, -95.625 / 127.5, 95.625; row 2 is not bright.
  EXPECT_EQ(td.data, (std::vector<uint8_t>{128, 160, 128, 96, 255, 255}));
  EXPECT_EQ(tm.data, Transposed(wm).data);

  // No bright sample: the mask is all 0, hi - lo is negative and dst is all 0.
  const Plane<uint16_t> dark(3, 5, 150);
  Plane<uint8_t> dd(3, 5, 9), dm(3, 5, 9);
  ASSERT_EQ(VxRemoveCurveSurf(dark.ptr(), 3, 5, dd.ptr(), dm.ptr()), 0);
  EXPECT_EQ(dd, Plane<uint8_t>(3, 5, 0));
  EXPECT_EQ(dm, Plane<uint8_t>(3, 5, 0));
}

TEST_F(CurvedSurfaceTest, ColumnMeansRefusals) {
  const Plane<uint16_t> src(3, 5, 300);
  Plane<uint8_t> dst(3, 5, 9), mask(3, 5, 9);
  EXPECT_EQ(VxRemoveCurveSurf(nullptr, 3, 5, dst.ptr(), mask.ptr()), -1);
  EXPECT_EQ(VxRemoveCurveSurf(src.ptr(), 3, 5, nullptr, mask.ptr()), -1);
  EXPECT_EQ(VxRemoveCurveSurf(src.ptr(), 3, 5, dst.ptr(), nullptr), -1);
  EXPECT_EQ(VxRemoveCurveSurf(src.ptr(), 0, 5, dst.ptr(), mask.ptr()), -1);
  EXPECT_EQ(VxRemoveCurveSurf(src.ptr(), 3, -1, dst.ptr(), mask.ptr()), -1);
  EXPECT_TRUE(LogTexts().empty());
  const int faults = vxtest::ForEachAllocFailure([&] {
    Plane<uint8_t> d(3, 5, 9), m(3, 5, 9);
    log_.Clear();
    const int32_t rc = VxRemoveCurveSurf(src.ptr(), 3, 5, d.ptr(), m.ptr());
    if (VxTestAllocFaultFired()) {
      EXPECT_EQ(rc, -2);
      EXPECT_EQ(d, Plane<uint8_t>(3, 5, 9));
      EXPECT_EQ(m, Plane<uint8_t>(3, 5, 9));
      ASSERT_FALSE(LogTexts().empty());
      EXPECT_EQ(LogTexts().back(), "veltrix-lib:VxRemoveCurveSurf...colsDiff malloc fail, ret = -2\n");
    } else {
      EXPECT_EQ(rc, 0);
    }
  });
  EXPECT_EQ(faults, 3);
}

// A frame of side n: a bright background that bends across the columns, a pattern of ridges, and
// a dark corner below 200.
Plane<uint16_t> CurvedFrame(int n) {
  Plane<uint16_t> f(n, n);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const double bend = 0.4 * (x - n / 2.0) * (x - n / 2.0);
      const double ridge = 60.0 * std::sin(0.9 * y + 0.4 * x);
      f.at(y, x) = static_cast<uint16_t>(y < 4 && x < 6 ? 120 : 400 + bend + ridge);
    }
  return f;
}

void MaskTo255(const Plane<uint8_t>& mask, Plane<uint8_t>& plane) {
  for (size_t i = 0; i < plane.data.size(); ++i)
    if (mask.data[i] == 0) plane.data[i] = 255;
}

// The chain stage by stage, the high-pass through OpenCV: the 11 x 11 weights (1..6..1) squared
// out, mirror border with the edge repeated (BORDER_REFLECT), less the centre's 36.
Plane<uint8_t> ReferenceChain(const Plane<uint16_t>& src) {
  const int n = src.rows;
  Plane<uint8_t> diff(n, n), mask(n, n), r(n, n);
  EXPECT_EQ(VxRemoveCurveSurf(src.ptr(), n, n, diff.ptr(), mask.ptr()), 0);
  EXPECT_EQ(VxBoxMean_u8(diff.ptr(), n, n, 1, r.ptr()), 0);
  MaskTo255(mask, r);
  cv::Mat w1(11, 1, CV_64F);
  for (int k = 0; k < 11; ++k) w1.at<double>(k) = k <= 5 ? k + 1 : 11 - k;
  cv::Mat in, s;
  vxtest::ToMat(r).convertTo(in, CV_64F);
  cv::filter2D(in, s, CV_64F, w1 * w1.t(), cv::Point(-1, -1), 0, cv::BORDER_REFLECT);
  std::vector<float> g(static_cast<size_t>(n) * n);
  float gmin = 102400.0f;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const double t = s.at<double>(y, x) - 36.0 * r.at(y, x);
      const float v = static_cast<float>(r.at(y, x)) - static_cast<float>(t) * 0.00052083336f;
      g[static_cast<size_t>(y) * n + x] = v;
      gmin = std::min(gmin, v);
    }
  for (size_t i = 0; i < g.size(); ++i) {
    const float v = g[i] - gmin;
    if (v >= 0.0f && v <= 255.0f) r.data[i] = static_cast<uint8_t>(std::trunc(v + 0.5f));
  }
  MaskTo255(mask, r);
  const Plane<uint8_t> beforeClahe = r;
  const int32_t rc = VxCLAHEPadded(r.ptr(), n, n, 0, 0, 0, 0, 0, 0.04f);
  EXPECT_EQ(rc == 0, (n % 24) % 2 == 0) << n;
  if (rc != 0) {
    EXPECT_EQ(r, beforeClahe);
  }
  MaskTo255(mask, r);
  return r;
}

TEST_F(CurvedSurfaceTest, ChainFollowsItsStages) {
  // 48 mod 24 is even: the equalisation runs. 25 mod 24 is odd: it refuses and is skipped.
  // 264: the one-pixel padded plane has 266 x 266 > 65535 bytes.
  for (int n : {48, 25, 8, 264}) {
    const Plane<uint16_t> src = CurvedFrame(n);
    Plane<uint8_t> dst(n, n, 7);
    ASSERT_EQ(DealCurveSurfData(src.ptr(), n, n, dst.ptr()), 0) << n;
    EXPECT_EQ(dst, ReferenceChain(src)) << n;
  }
  // No bright pixel: every stage ends by setting the pixels of mask 0 to 255.
  const Plane<uint16_t> dark(24, 24, 100);
  Plane<uint8_t> dst(24, 24, 7);
  ASSERT_EQ(DealCurveSurfData(dark.ptr(), 24, 24, dst.ptr()), 0);
  EXPECT_EQ(dst, Plane<uint8_t>(24, 24, 255));
}

TEST_F(CurvedSurfaceTest, ChainRefusalsWriteNothing) {
  const Plane<uint16_t> src = CurvedFrame(48);
  const Plane<uint16_t> wide(24, 48, 300);
  struct Case {
    const char* why;
    const uint16_t* src;
    int rows, cols;
  };
  const Case cases[] = {
      {"null", nullptr, 48, 48},
      {"rows 0", src.ptr(), 0, 0},
      {"not square", wide.ptr(), 24, 48},
      {"not square", wide.ptr(), 48, 24},
      {"too small for the pads", src.ptr(), 7, 7},
  };
  for (const Case& c : cases) {
    Plane<uint8_t> dst(48, 48, 7);
    EXPECT_EQ(DealCurveSurfData(c.src, c.rows, c.cols, dst.ptr()), -1) << c.why;
    EXPECT_EQ(dst, Plane<uint8_t>(48, 48, 7)) << c.why;
  }
  EXPECT_EQ(DealCurveSurfData(src.ptr(), 48, 48, nullptr), -1);

  Plane<uint8_t> clean(48, 48);
  ASSERT_EQ(DealCurveSurfData(src.ptr(), 48, 48, clean.ptr()), 0);
  vxtest::ForEachAllocFailure([&] {
    Plane<uint8_t> dst(48, 48, 7);
    log_.Clear();
    const int32_t rc = DealCurveSurfData(src.ptr(), 48, 48, dst.ptr());
    if (rc != 0) {
      EXPECT_EQ(rc, -2);
      EXPECT_EQ(dst, Plane<uint8_t>(48, 48, 7));
      ASSERT_FALSE(LogTexts().empty());
      EXPECT_EQ(LogTexts().back(), "veltrix-lib:DealCurveSurfData...meanImg malloc fail, ret = -2\n");
    } else if (!VxTestAllocFaultFired()) {
      EXPECT_EQ(dst, clean);
    }
  });
}

}  // namespace

}  // namespace curved_surface_test

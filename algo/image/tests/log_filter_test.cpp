// The mirrored border extension of 16-bit planes and the Laplacian-of-Gaussian filter.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "image/vx_lap_gauss9.h"
#include "image/vx_log_filter.h"
#include "image/vx_minmax_norm.h"
#include "image/tests/test_helpers.h"
#include "test_support/vx_test.h"
#include "test_support/vx_test_cv.h"

namespace log_filter_test {

namespace {

using vxtest::Enter;
using vxtest::Leave;
using vxtest::Plane;
using vxtest::Texts;

class BorderExtentionTest : public vxtest::AlgoTest {};

TEST_F(BorderExtentionTest, TwoByThreeFixture) {
  const uint16_t src[] = {1, 2, 3, 4, 5, 6};
  // The destination holds (2 + 2·1) x (3 + 2·2) = 4 x 7 = 28 cells.
  std::vector<uint16_t> dst(28, 0);
  VxBorderExtention(src, 2, 3, 1, 2, dst.data());
  // The edge is repeated: row 1 2 3 becomes 2 1 | 1 2 3 | 3 2. Each margin row copies the nearest
  // source row.
  EXPECT_EQ(dst, (std::vector<uint16_t>{2, 1, 1, 2, 3, 3, 2,  //
                                        2, 1, 1, 2, 3, 3, 2,  //
                                        5, 4, 4, 5, 6, 6, 5,  //
                                        5, 4, 4, 5, 6, 6, 5}));
  // A successful call logs only its entry and its exit.
  EXPECT_EQ(LogTexts(), (Texts{Enter("VxBorderExtention"), Leave("VxBorderExtention")}));
}

TEST_F(BorderExtentionTest, MatchesOpenCvReflectUpToMarginsAsWideAsThePlane) {
  struct Case {
    int32_t rows, cols, padRows, padCols;
  };
  // The cases cover margins equal to the plane's sides, zero margins, single-row and single-column
  // planes, and margins on one axis only.
  const Case cases[] = {{7, 13, 5, 5}, {13, 7, 5, 5},  {98, 20, 5, 5}, {9, 1, 3, 1}, {1, 9, 1, 4},
                        {7, 13, 0, 0}, {7, 13, 7, 13}, {4, 6, 0, 6},   {5, 5, 5, 0}, {196, 40, 7, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rows << "x" << c.cols << " pad " << c.padRows << "," << c.padCols);
    const Plane<uint16_t> src = vxtest::RandomPlane<uint16_t>(c.rows, c.cols, c.rows * 7 + c.cols, 0, 65535);
    // The 0xABCD fill makes any cell left unwritten show up in the comparison.
    Plane<uint16_t> dst(c.rows + 2 * c.padRows, c.cols + 2 * c.padCols, 0xABCD);
    VxBorderExtention(src.ptr(), c.rows, c.cols, c.padRows, c.padCols, dst.ptr());
    cv::Mat want;
    cv::copyMakeBorder(vxtest::ToMat(src), want, c.padRows, c.padRows, c.padCols, c.padCols, cv::BORDER_REFLECT);
    EXPECT_EQ(dst, vxtest::FromMat<uint16_t>(want));
  }
}

// The mirror reads margin cells it has not filled yet once a margin is wider than the plane, and
// writes past a plane sized for negative margins: such requests are refused untouched.
TEST_F(BorderExtentionTest, OversizedOrBadRequestsAreRefused) {
  const Plane<uint16_t> src = vxtest::RampPlane<uint16_t>(3, 4);
  struct Case {
    const char* name;
    const uint16_t* src;
    int32_t rows, cols, padRows, padCols;
    bool nullDst;
  };
  const Case cases[] = {{"rows margin above rows", src.ptr(), 3, 4, 4, 1, false},
                        {"cols margin above cols", src.ptr(), 3, 4, 1, 5, false},
                        {"negative margin", src.ptr(), 3, 4, -1, 1, false},
                        {"negative cols margin", src.ptr(), 3, 4, 1, -2, false},
                        {"no rows", src.ptr(), 0, 4, 0, 0, false},
                        {"no cols", src.ptr(), 3, 0, 0, 0, false},
                        {"null src", nullptr, 3, 4, 1, 1, false},
                        {"null dst", src.ptr(), 3, 4, 1, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log is cleared so that each case's trace is checked on its own.
    log_.Clear();
    std::vector<uint16_t> dst(200, 0xABCD);
    VxBorderExtention(c.src, c.rows, c.cols, c.padRows, c.padCols, c.nullDst ? nullptr : dst.data());
    EXPECT_EQ(dst, std::vector<uint16_t>(200, 0xABCD));
    // A refusal logs its entry and an input-error line, but no exit.
    EXPECT_EQ(LogTexts(), (Texts{Enter("VxBorderExtention"), "veltrix-lib:[VxBorderExtention]...input error\n"}));
  }
}

// ---- Laplacian of Gaussian ------------------------------------------------------------------

class LogFilterTest : public vxtest::AlgoTest {};

// A 196 x 40 window (the small sensor's frame) cut from a bundled print, widened to 16 bits.
Plane<uint16_t> SensorWindow() {
  const Plane<uint8_t> print = vxtest::LoadFingerprint("fingerprints/fvc2002-db3b/101_1.bmp");
  Plane<uint16_t> w(196, 40);
  for (int32_t y = 0; y < w.rows; ++y)
    for (int32_t x = 0; x < w.cols; ++x) w.at(y, x) = print.at(70 + y, 140 + x);
  return w;
}

// Float copy, Laplacian (scale 1), Gaussian (sigma 1), rescale to 0..255, 255 - f truncated.
TEST_F(LogFilterTest, IsTheInvertedRescaleOfTheBlurredLaplacian) {
  const Plane<uint16_t> src = SensorWindow();
  const int32_t rows = src.rows, cols = src.cols;
  Plane<float> f(rows, cols);
  for (size_t i = 0; i < f.data.size(); ++i) f.data[i] = src.data[i];
  // Both steps run in place on the float plane, with the arguments (src, rows, cols, 0, scale or
  // sigma, dst).
  ASSERT_EQ(VxLaplacian9x9_32f(f.ptr(), rows, cols, 0, 1.0f, f.ptr()), 0);
  ASSERT_EQ(VxGaussianBlur9x9_32f(f.ptr(), rows, cols, 0, 1.0f, f.ptr()), 0);
  VxNormalize_32f(f.ptr(), rows, cols, 0.0f, 255.0f, f.ptr());

  Plane<uint16_t> dst(rows, cols, 7);
  ASSERT_EQ(VxLogFilter(src.ptr(), rows, cols, 0, dst.ptr()), 0);
  // The result is 255 minus the normalised value, truncated to uint16_t.
  for (size_t i = 0; i < dst.data.size(); ++i) ASSERT_EQ(dst.data[i], static_cast<uint16_t>(255.0f - f.data[i])) << i;
  // After min-max scaling, the minimum and the maximum must both be reached.
  EXPECT_EQ(*std::min_element(dst.data.begin(), dst.data.end()), 0);
  EXPECT_EQ(*std::max_element(dst.data.begin(), dst.data.end()), 255);

  // OpenCV's operators give the same picture within a grey level.
  cv::Mat in, lap, blur;
  vxtest::ToMat(src).convertTo(in, CV_32F);
  // OpenCV's Laplacian here uses aperture 9, scale 1, delta 0 and BORDER_REFLECT_101.
  cv::Laplacian(in, lap, CV_32F, 9, 1.0, 0, cv::BORDER_REFLECT_101);
  cv::GaussianBlur(lap, blur, cv::Size(9, 9), 1.0, 1.0, cv::BORDER_REFLECT_101);
  cv::normalize(blur, blur, 0.0, 255.0, cv::NORM_MINMAX);
  for (int32_t y = 0; y < rows; ++y)
    for (int32_t x = 0; x < cols; ++x) ASSERT_NEAR(dst.at(y, x), 255.0f - blur.at<float>(y, x), 1.0f) << y << "," << x;

  // In place gives the same.
  Plane<uint16_t> inPlace = src;
  // The in-place run must equal the out-of-place run.
  ASSERT_EQ(VxLogFilter(inPlace.ptr(), rows, cols, 0, inPlace.ptr()), 0);
  EXPECT_EQ(inPlace, dst);
}

TEST_F(LogFilterTest, ConstantPlaneGivesAll255AndTraces) {
  const Plane<uint16_t> src(7, 13, 1000);
  Plane<uint16_t> dst(7, 13, 0);
  ASSERT_EQ(VxLogFilter(src.ptr(), 7, 13, 0, dst.ptr()), 0);
  // The Laplacian of a constant plane is 0 everywhere, so the normalised plane is 0 and 255 - 0
  // gives 255.
  EXPECT_EQ(dst.data, std::vector<uint16_t>(91, 255));
  EXPECT_EQ(LogTexts(),
            (Texts{Enter("VxLogFilter"), Enter("VxNormalize_32f"), Leave("VxNormalize_32f"), Leave("VxLogFilter")}));
}

TEST_F(LogFilterTest, NullPlanesGiveMinusOneAndAllocateNothing) {
  Plane<uint16_t> plane(6, 6, 3);
  EXPECT_EQ(VxLogFilter(plane.ptr(), 6, 6, 0, nullptr), -1);
  EXPECT_EQ(VxLogFilter(nullptr, 6, 6, 0, plane.ptr()), -1);
  // The allocation count stays at the fixture's baseline, so nothing was allocated before the
  // refusal.
  EXPECT_EQ(VxGetSafeAllocCount(), baseline_);
  // Each refusal logs an entry and no exit.
  EXPECT_EQ(LogTexts(), (Texts{Enter("VxLogFilter"), Enter("VxLogFilter")}));
  EXPECT_EQ(plane.data, std::vector<uint16_t>(36, 3));
}

TEST_F(LogFilterTest, FailedStepsAreMappedAndLeaveDst) {
  // Four rows: the Laplacian refuses the plane.
  const Plane<uint16_t> thin = vxtest::RampPlane<uint16_t>(4, 9);
  Plane<uint16_t> dst(4, 9, 7);
  // The Laplacian's refusal maps to -3, and the filter still logs its exit.
  EXPECT_EQ(VxLogFilter(thin.ptr(), 4, 9, 0, dst.ptr()), -3);
  EXPECT_EQ(dst.data, std::vector<uint16_t>(36, 7));
  EXPECT_EQ(LogTexts(), (Texts{Enter("VxLogFilter"), Leave("VxLogFilter")}));

  // Refused buffers: the work plane (-2), the Laplacian's thirteen (-3), the blur's five (-4).
  const Plane<uint16_t> src = vxtest::RampPlane<uint16_t>(8, 11);
  int run = 0;
  const int faults = vxtest::ForEachAllocFailure([&] {
    ++run;
    Plane<uint16_t> out(8, 11, 7);
    const int32_t ret = VxLogFilter(src.ptr(), 8, 11, 0, out.ptr());
    if (!VxTestAllocFaultFired()) return;
    // The variable run counts the lambda's calls. Call 1 fails the work plane, calls 2 to 14 fail
    // the Laplacian's buffers, and calls 15 to 19 fail the blur's.
    EXPECT_EQ(ret, run == 1 ? -2 : run <= 14 ? -3 : -4);
    EXPECT_EQ(out.data, std::vector<uint16_t>(88, 7));
  });
  // Adding 1 + 13 + 5 gives the 19 faulted runs that the test expects.
  EXPECT_EQ(faults, 19);
}

}  // namespace

}  // namespace log_filter_test

// Local contrast enhancement, the Lee filter and grey-mean subtraction.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "image/vx_box_filter.h"
#include "image/vx_contrast_enhance.h"
#include "image/vx_gaussian_blur.h"
#include "image/vx_minmax_norm.h"
#include "image/tests/test_helpers.h"
#include "test_support/vx_test.h"
#include "test_support/vx_test_cv.h"

namespace contrast_enhance_test {

namespace {

using vxtest::Enter;
using vxtest::Leave;
using vxtest::Plane;
using vxtest::Texts;

// A 196 x 40 window (the small sensor's frame) cut from a bundled print.
Plane<uint8_t> SensorWindow(const char* file, int32_t top, int32_t left) {
  // The window must lie inside the print: rows top to top + 195 and columns left to left + 39 are
  // read with no clamping here.
  const Plane<uint8_t> print = vxtest::LoadFingerprint(file);
  Plane<uint8_t> w(196, 40);
  for (int32_t y = 0; y < w.rows; ++y)
    for (int32_t x = 0; x < w.cols; ++x) w.at(y, x) = print.at(top + y, left + x);
  return w;
}

// Reflect-border mean of a float plane, in double precision from OpenCV's window sums.
cv::Mat BoxMean(const cv::Mat& plane, int win) {
  cv::Mat in, sum;
  plane.convertTo(in, CV_64F);
  // With normalisation off, boxFilter gives each pixel its window sum, and dividing by win * win
  // makes it the mean. For example, win 7 divides by 49. REFLECT_101 mirrors the border without
  // repeating the edge pixel.
  cv::boxFilter(in, sum, CV_64F, cv::Size(win, win), cv::Point(-1, -1), false, cv::BORDER_REFLECT_101);
  return sum / double(win * win);
}

// (v - min) * 250 / range truncated, in double precision.
std::vector<int> Rescale250(const std::vector<double>& v) {
  const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  std::vector<int> out;
  // Flat input, where the range is below 1e-6, maps every value to 0. Otherwise int() truncates
  // the non-negative product, so lo 10, hi 60 and x 35 give 25 * 250 / 50 = 125.
  for (double x : v) out.push_back(*hi - *lo >= 1e-6 ? int((x - *lo) * 250.0 / (*hi - *lo)) : 0);
  return out;
}

// How far two byte planes differ: the largest difference and how many pixels differ at all.
struct Diff {
  int max = 0;
  int count = 0;
};
// got must hold at least want.size() bytes. A pixel counts toward count when its error is anything
// other than 0.
Diff Compare(const std::vector<uint8_t>& got, const std::vector<int>& want) {
  Diff d;
  for (size_t i = 0; i < want.size(); ++i) {
    const int e = std::abs(int(got[i]) - want[i]);
    d.max = std::max(d.max, e);
    d.count += e != 0;
  }
  return d;
}

class LocalContrastTest : public vxtest::AlgoTest {};

// The steps in double precision over OpenCV's window sums: agreement to a grey level, and
// exactly on nearly every pixel.
TEST_F(LocalContrastTest, MatchesADoublePrecisionReferenceOnSensorFrames) {
  // Two prints, each with its own window offset, so the reference is checked on two textures.
  for (const auto& [file, top, left] : {std::tuple{"fingerprints/fvc2002-db3b/101_1.bmp", 50, 130},
                                        std::tuple{"fingerprints/fvc2000-db4b/101_1.bmp", 60, 100}}) {
    SCOPED_TRACE(file);
    Plane<uint8_t> img = SensorWindow(file, top, left);
    Plane<uint8_t> blurred(img.rows, img.cols);
    // The reference starts from the blurred plane. On a small plane the enhancement fails after
    // its blur and leaves exactly this blurred plane behind.
    ASSERT_EQ(VxGaussianBlur_8u(img.ptr(), img.rows, img.cols, 0, -1.0f, 0, blurred.ptr()), 0);
    const cv::Mat x = vxtest::ToMat(blurred);
    cv::Mat xd;
    x.convertTo(xd, CV_64F);
    // The local variance comes from these two 7 x 7 means as E[x²] - m².
    const cv::Mat mean = BoxMean(xd, 7), meanSq = BoxMean(xd.mul(xd), 7);
    int64_t sum = 0;
    for (uint8_t v : blurred.data) sum += v;
    // The mean grey is an integer quotient, so the division truncates. The product is then taken
    // in float before widening, which keeps float's rounding of 0.2. For example, a mean of 123
    // gives a gain of about 24.6.
    const double gain = double(float(sum / int64_t(blurred.data.size())) * 0.2f);
    std::vector<double> s;
    for (int y = 0; y < img.rows; ++y)
      for (int c = 0; c < img.cols; ++c) {
        const double m = mean.at<double>(y, c), d = meanSq.at<double>(y, c) - m * m;
        // Rounding can make E[x²] - m² slightly negative on near-flat windows, so the variance is
        // clamped to 0 before the root.
        const double sd = d > 0 ? std::sqrt(d) : 0.0;
        const double v = xd.at<double>(y, c);
        // The floor of 1 on sd keeps the gain bounded where the window is flat. There v equals m,
        // so the added term vanishes anyway.
        s.push_back(gain / std::max(1.0, sd) * (v - m) + v);
      }
    const std::vector<int> want = Rescale250(s);

    ASSERT_EQ(VxLocalContrastEnhance(img.ptr(), img.rows, img.cols), 0);
    const Diff d = Compare(img.data, want);
    EXPECT_LE(d.max, 1);
    // The window has 196 * 40 = 7840 pixels, so fewer than 78 may differ at all.
    EXPECT_LT(d.count, int(want.size()) / 100);
    // Rescaling to 0..250 sends the smallest value to 0 and the largest to 250, so both ends must
    // be reached.
    EXPECT_EQ(*std::max_element(img.data.begin(), img.data.end()), 250);
    EXPECT_EQ(*std::min_element(img.data.begin(), img.data.end()), 0);
  }
  // The log gets one Enter/Leave pair per call, and there were two calls.
  EXPECT_EQ(LogTexts(), (Texts{Enter("VxLocalContrastEnhance"), Leave("VxLocalContrastEnhance"),
                               Enter("VxLocalContrastEnhance"), Leave("VxLocalContrastEnhance")}));
}

TEST_F(LocalContrastTest, ConstantPlaneBecomesZero) {
  Plane<uint8_t> img(12, 9, 140);
  ASSERT_EQ(VxLocalContrastEnhance(img.ptr(), 12, 9), 0);
  // A flat plane has no range to stretch, so all 12 * 9 = 108 pixels become 0 rather than staying
  // 140.
  EXPECT_EQ(img.data, std::vector<uint8_t>(108, 0));
}

// Below 8 x 8 the 7 x 7 box mean refuses the plane: -4, and the plane stays blurred.
TEST_F(LocalContrastTest, SmallPlaneFailsInTheBoxMeanAndStaysBlurred) {
  // Each size has one side at 7, which is enough for the refusal whichever side it is.
  for (const VxSize size : {VxSize{7, 20}, VxSize{20, 7}, VxSize{7, 7}}) {
    SCOPED_TRACE(testing::Message() << size.row << "x" << size.col);
    // The log is cleared before each size, so the expected texts describe this call alone.
    log_.Clear();
    Plane<uint8_t> img = vxtest::RampPlane<uint8_t>(size.row, size.col);
    Plane<uint8_t> blurred(size.row, size.col);
    // The blur alone succeeds at these sizes. That gives the plane the failed call is expected to
    // leave in img.
    ASSERT_EQ(VxGaussianBlur_8u(img.ptr(), size.row, size.col, 0, -1.0f, 0, blurred.ptr()), 0);
    EXPECT_EQ(VxLocalContrastEnhance(img.ptr(), size.row, size.col), -4);
    EXPECT_EQ(img, blurred);
    EXPECT_EQ(LogTexts(), (Texts{Enter("VxLocalContrastEnhance"),
                                 "veltrix-lib:VxLocalContrastEnhance...VxBoxFilter_32f(1) = -1, ret = -4\n",
                                 Leave("VxLocalContrastEnhance")}));
  }
}

TEST_F(LocalContrastTest, BadPlanes) {
  // A null source logs only the Enter line and the error, with no Leave.
  EXPECT_EQ(VxLocalContrastEnhance(nullptr, 10, 10), -1);
  EXPECT_EQ(LogTexts(),
            (Texts{Enter("VxLocalContrastEnhance"), "veltrix-lib:VxLocalContrastEnhance...src = NULL, ret = -1\n"}));
  log_.Clear();
  // No rows: the blur refuses the plane.
  uint8_t byte = 9;
  EXPECT_EQ(VxLocalContrastEnhance(&byte, 0, 5), -3);
  // The single byte is untouched because the blur refuses before anything is written.
  EXPECT_EQ(byte, 9);
  EXPECT_EQ(LogTexts(), (Texts{Enter("VxLocalContrastEnhance"),
                               "veltrix-lib:VxLocalContrastEnhance...VxGaussianBlur_8u() = -1, ret = -3\n",
                               Leave("VxLocalContrastEnhance")}));
}

// A refused buffer gives -2 whichever step asked for it: the two work planes, the blur's, and
// the box means' (which report their own -2).
TEST_F(LocalContrastTest, EveryRefusedBufferGivesMinusTwo) {
  const Plane<uint8_t> src = vxtest::RandomPlane<uint8_t>(10, 12, 4, 0, 255);
  Plane<uint8_t> want = src;
  // want is the result of a run in which no allocation fails, and it is compared with every run
  // where no fault fired.
  ASSERT_EQ(VxLocalContrastEnhance(want.ptr(), 10, 12), 0);
  int run = 0;
  std::vector<std::string> lines;
  // The lambda runs once per injected allocation failure, and faults is the number of such runs.
  const int faults = vxtest::ForEachAllocFailure([&] {
    ++run;
    log_.Clear();
    Plane<uint8_t> img = src;
    const int32_t ret = VxLocalContrastEnhance(img.ptr(), 10, 12);
    if (!VxTestAllocFaultFired()) {
      EXPECT_EQ(img, want);
      return;
    }
    EXPECT_EQ(ret, -2);
    const Texts texts = LogTexts();
    ASSERT_GE(texts.size(), 3u);
    // The line just before Leave is the error that ended the call.
    lines.push_back(texts[texts.size() - 2]);
    // The first two faults hit the two work planes, which are taken before the blur writes into
    // img.
    if (run <= 2) {
      EXPECT_EQ(img, src) << "nothing written before the blur";
    }
  });
  // More than two faults means that at least one failure past the two work planes was reached.
  ASSERT_GT(faults, 2);
  EXPECT_EQ(lines.front(), "veltrix-lib:VxLocalContrastEnhance...malloc err, ret = -2\n");
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "veltrix-lib:VxLocalContrastEnhance...VxGaussianBlur_8u() = -2, ret = -2\n"),
            lines.end());
  EXPECT_NE(
      std::find(lines.begin(), lines.end(), "veltrix-lib:VxLocalContrastEnhance...VxBoxFilter_32f(1) = -2, ret = -2\n"),
      lines.end());
  // The second box mean is the last allocation, so its failure ends the list.
  EXPECT_EQ(lines.back(), "veltrix-lib:VxLocalContrastEnhance...VxBoxFilter_32f(2) = -2, ret = -2\n");
}

TEST_F(LocalContrastTest, WorksFromTheMemoryPool) {
  const Plane<uint8_t> src = SensorWindow("fingerprints/fvc2002-db3b/101_1.bmp", 20, 20);
  Plane<uint8_t> fromPool = src, fromHeap = src;
  vxtest::RunFromMemoryPool([&] { ASSERT_EQ(VxLocalContrastEnhance(fromPool.ptr(), 196, 40), 0); });
  ASSERT_EQ(VxLocalContrastEnhance(fromHeap.ptr(), 196, 40), 0);
  // The pool and the heap must give the same bytes.
  EXPECT_EQ(fromPool, fromHeap);
}

// ---- Lee filter ------------------------------------------------------------------------------

class LeeFilterTest : public vxtest::AlgoTest {};

// With no noise every pixel keeps its own value (k = 1), flat windows included (0 / 0 is taken
// as trusting the pixel), so the result is the plain rescale of the input.
TEST_F(LeeFilterTest, NoNoiseKeepsEachPixelBeforeTheRescale) {
  Plane<uint8_t> img = vxtest::RandomPlane<uint8_t>(20, 30, 6, 10, 200);
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 12; ++x) img.at(y, x) = 90;  // a flat band
  // With noise 0, k = v / v = 1, so the filter returns its input and the expected result is just
  // its rescale.
  std::vector<double> v(img.data.begin(), img.data.end());
  const std::vector<int> want = Rescale250(v);
  ASSERT_EQ(VxLeeFilter(img.ptr(), 20, 30, 5, 0.0f), 0);
  const Diff d = Compare(img.data, want);
  // Exact agreement is required here, not the one-grey-level tolerance of the reference test.
  EXPECT_EQ(d.max, 0);
}

TEST_F(LeeFilterTest, MatchesADoublePrecisionReference) {
  Plane<uint8_t> img = SensorWindow("fingerprints/fvc2000-db4b/101_1.bmp", 40, 110);
  cv::Mat xd;
  vxtest::ToMat(img).convertTo(xd, CV_64F);
  const float noise = 400.0f;
  const cv::Mat mean = BoxMean(xd, 5), meanSq = BoxMean(xd.mul(xd), 5);
  std::vector<double> s;
  for (int y = 0; y < img.rows; ++y)
    for (int c = 0; c < img.cols; ++c) {
      // k = v / (v + 400) weighs the pixel against its 5 x 5 mean. For example, v = 400 gives k =
      // 0.5, the midpoint of the two, and v = 0 gives the mean alone.
      const double m = mean.at<double>(y, c), v = meanSq.at<double>(y, c) - m * m, k = v / (v + noise);
      s.push_back(xd.at<double>(y, c) * k + (1 - k) * m);
    }
  const std::vector<int> want = Rescale250(s);
  ASSERT_EQ(VxLeeFilter(img.ptr(), img.rows, img.cols, 5, noise), 0);
  const Diff d = Compare(img.data, want);
  EXPECT_LE(d.max, 1);
  // Fewer than 78 of the 7840 pixels may differ at all.
  EXPECT_LT(d.count, int(want.size()) / 100);
  EXPECT_EQ(LogTexts(), (Texts{Enter("VxLeeFilter"), Leave("VxLeeFilter")}));
}

TEST_F(LeeFilterTest, Failures) {
  EXPECT_EQ(VxLeeFilter(nullptr, 10, 10, 3, 1.0f), -1);
  // A null plane returns before any Leave line is logged.
  EXPECT_EQ(LogTexts(), Texts{Enter("VxLeeFilter")});

  Plane<uint8_t> img = vxtest::RampPlane<uint8_t>(6, 20);
  const Plane<uint8_t> before = img;
  EXPECT_EQ(VxLeeFilter(img.ptr(), 6, 20, 7, 1.0f), -3);  // the window must be below both sides
  EXPECT_EQ(img, before);

  int run = 0;
  vxtest::ForEachAllocFailure([&] {
    ++run;
    Plane<uint8_t> p = before;
    const int32_t ret = VxLeeFilter(p.ptr(), 6, 20, 3, 1.0f);
    if (!VxTestAllocFaultFired()) return;
    // Failures in the first two allocations return -2. Later ones come back as -3, and in every
    // case the plane is left as it was.
    EXPECT_EQ(ret, run <= 2 ? -2 : -3);
    EXPECT_EQ(p, before);
  });
}

// ---- grey-mean subtraction -------------------------------------------------------------------

class GrayMeanSubTest : public vxtest::AlgoTest {};

TEST_F(GrayMeanSubTest, IsTheRescaledBandPass) {
  Plane<uint8_t> img = SensorWindow("fingerprints/fvc2002-db3b/101_1.bmp", 80, 150);
  // The steps over the library's own box mean and rescale, bit for bit.
  Plane<float> a(img.rows, img.cols), b(img.rows, img.cols);
  // a and b start as float copies of the plane. Each is then overwritten in place by its own box
  // mean.
  for (size_t i = 0; i < img.data.size(); ++i) a.data[i] = b.data[i] = img.data[i];
  ASSERT_EQ(VxBoxFilter_32f(a.ptr(), img.rows, img.cols, 3, a.ptr()), 0);
  ASSERT_EQ(VxBoxFilter_32f(b.ptr(), img.rows, img.cols, 11, b.ptr()), 0);
  // b becomes the 3 x 3 mean minus the 11 x 11 mean, a band-pass, which is normalised into 0..254.
  for (size_t i = 0; i < b.data.size(); ++i) b.data[i] = a.data[i] - b.data[i];
  Plane<uint8_t> want(img.rows, img.cols);
  VxNormalize_32f_2_8u(b.ptr(), img.rows, img.cols, 0.0f, 254.0f, want.ptr());

  // And a double-precision band-pass from OpenCV's window sums, within a grey level.
  cv::Mat xd;
  vxtest::ToMat(img).convertTo(xd, CV_64F);
  const cv::Mat band = BoxMean(xd, 3) - BoxMean(xd, 11);
  double lo, hi;
  cv::minMaxLoc(band, &lo, &hi);

  log_.Clear();
  ASSERT_EQ(VxGrayMeanSub(img.ptr(), img.rows, img.cols), 0);
  EXPECT_EQ(img, want);
  for (int y = 0; y < img.rows; ++y)
    for (int x = 0; x < img.cols; ++x)
      ASSERT_NEAR(img.at(y, x), (band.at<double>(y, x) - lo) * 254.0 / (hi - lo), 1.0) << y << "," << x;
  // The normalisation is logged nested inside VxGrayMeanSub, so it runs as a step of that call.
  EXPECT_EQ(LogTexts(), (Texts{Enter("VxGrayMeanSub"), Enter("VxNormalize_32f_2_8u"), Leave("VxNormalize_32f_2_8u"),
                               Leave("VxGrayMeanSub")}));
}

TEST_F(GrayMeanSubTest, Failures) {
  EXPECT_EQ(VxGrayMeanSub(nullptr, 20, 20), -1);
  EXPECT_EQ(LogTexts(), Texts{Enter("VxGrayMeanSub")});

  // 10 rows: the 11 x 11 mean refuses the plane and img is left as it was.
  Plane<uint8_t> img = vxtest::RampPlane<uint8_t>(10, 20);
  const Plane<uint8_t> before = img;
  EXPECT_EQ(VxGrayMeanSub(img.ptr(), 10, 20), -1);
  EXPECT_EQ(img, before);

  // 14 x 16 is large enough for the 11 x 11 mean, so only the injected faults make the call fail.
  const Plane<uint8_t> src = vxtest::RampPlane<uint8_t>(14, 16);
  int run = 0;
  vxtest::ForEachAllocFailure([&] {
    ++run;
    Plane<uint8_t> p = src;
    const int32_t ret = VxGrayMeanSub(p.ptr(), 14, 16);
    if (!VxTestAllocFaultFired()) return;
    EXPECT_EQ(ret, -2) << "run " << run;
    // A fault at any allocation returns -2 and leaves the plane unwritten.
    EXPECT_EQ(p, src);
  });
}

}  // namespace

}  // namespace contrast_enhance_test

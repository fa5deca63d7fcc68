// Frequency-domain filters: the masks against a naive ellipse test on the spectrum centred by
// VxFFTShift, the border filter against OpenCV's DFT, the frame filter against its parts, and the
// size, null-pointer and allocation failures.
#include <opencv2/core.hpp>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "image/vx_dft.h"
#include "image/vx_local_threshold.h"
#include "image/vx_frequency_filters.h"
#include "test_support/vx_test.h"
#include "test_support/vx_test_cv.h"

namespace frequency_filters_test {

namespace {

using vxtest::Plane;
using Spectrum = std::vector<VxComplex>;

class SpectrumFilterTest : public vxtest::AlgoTest {};

// Element k holds (k + 1, -k): every element non-zero and distinct.
Spectrum Numbered(int rows, int cols) {
  Spectrum s(static_cast<size_t>(rows) * cols);
  for (size_t k = 0; k < s.size(); ++k) s[k] = VxComplex{static_cast<float>(k + 1), -static_cast<float>(k)};
  return s;
}

bool Same(const Spectrum& a, const Spectrum& b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k)
    if (a[k].re != b[k].re || a[k].im != b[k].im) return false;
  return true;
}

bool IsZero(const VxComplex& z) { return z.re == 0.0f && z.im == 0.0f; }

// Centred (y, x) of a spectrum in the natural order.
VxComplex CentredAt(const Spectrum& s, int rows, int cols, int y, int x) {
  Spectrum c = s;
  VxFFTShift(c.data(), rows, cols);
  return c[static_cast<size_t>(y) * cols + x];
}

// Naive mask: shift, keep (or clear) the points inside the band and the ellipse, shift back.
Spectrum NaiveMask(Spectrum s, int rows, int cols, float ratio, bool keepInside) {
  if (ratio > 1.4f) return s;
  const int hr = rows / 2, hc = cols / 2;
  const int a = ratio < 1.0f ? static_cast<int>(static_cast<float>(hr) * ratio) : hr;
  const int b = ratio < 1.0f ? static_cast<int>(static_cast<float>(hc) * ratio) : hc;
  VxFFTShift(s.data(), rows, cols);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      const bool inBand = std::abs(y - hr) <= a && std::abs(x - hc) <= b;
      const long long lhs = 1LL * (x - hc) * (x - hc) * a * a + 1LL * (y - hr) * (y - hr) * b * b;
      const bool inside = inBand && lhs <= 1LL * a * a * b * b;
      if (inside != keepInside) s[static_cast<size_t>(y) * cols + x] = VxComplex{0, 0};
    }
  VxIFFTShift(s.data(), rows, cols);
  return s;
}

TEST_F(SpectrumFilterTest, MasksMatchANaiveEllipseTestInBothArgumentOrders) {
  for (const VxSize& size : std::vector<VxSize>{{96, 96}, {64, 128}, {128, 64}, {7, 13}, {13, 7}}) {
    const int rows = size.row, cols = size.col;
    for (float ratio : {0.0f, 0.2f, 0.5f, 0.99f, 1.0f, 1.2f, 1.4f, 1.5f}) {
      const Spectrum src = Numbered(rows, cols);
      Spectrum low = src, lowWH = src, high = src;
      ASSERT_EQ(VxSpectrumLowPass(low.data(), rows, cols, ratio), 0);
      ASSERT_EQ(VxSpectrumLowPassWH(lowWH.data(), cols, rows, ratio), 0);
      ASSERT_EQ(VxSpectrumHighPass(high.data(), cols, rows, ratio), 0);
      EXPECT_TRUE(Same(low, NaiveMask(src, rows, cols, ratio, true))) << rows << "x" << cols << " " << ratio;
      EXPECT_TRUE(Same(lowWH, low)) << rows << "x" << cols << " " << ratio;
      EXPECT_TRUE(Same(high, NaiveMask(src, rows, cols, ratio, false))) << rows << "x" << cols << " " << ratio;
    }
    const Spectrum src = Numbered(rows, cols);
    Spectrum band = src;
    ASSERT_EQ(VxSpectrumBandPass(band.data(), cols, rows, 0.2f, 0.6f), 0);
    EXPECT_TRUE(Same(band, NaiveMask(NaiveMask(src, rows, cols, 0.6f, true), rows, cols, 0.2f, false)));
  }
}

TEST_F(SpectrumFilterTest, MaskGeometry) {
  const Spectrum src = Numbered(96, 96);
  auto at = [](const Spectrum& s, int rows, int cols, int y, int x) { return CentredAt(s, rows, cols, y, x); };
  // Ratio 1.5: off. Ratio 1.2: the corners outside the circle of radius 48 around (48, 48) go.
  Spectrum s = src;
  ASSERT_EQ(VxSpectrumLowPass(s.data(), 96, 96, 1.5f), 0);
  EXPECT_TRUE(Same(s, src));
  ASSERT_EQ(VxSpectrumLowPass(s.data(), 96, 96, 1.2f), 0);
  EXPECT_TRUE(IsZero(at(s, 96, 96, 0, 0)));
  EXPECT_TRUE(IsZero(at(s, 96, 96, 14, 14)));  // 34^2 + 34^2 > 48^2
  EXPECT_FALSE(IsZero(at(s, 96, 96, 48, 0)));
  EXPECT_FALSE(IsZero(at(s, 96, 96, 0, 48)));
  EXPECT_FALSE(IsZero(at(s, 96, 96, 15, 15)));  // 33^2 + 33^2 <= 48^2
  // Ratio 0.5 keeps the disc of radius 24; the high-pass clears it, boundary and zero frequency included.
  Spectrum low = src, high = src;
  ASSERT_EQ(VxSpectrumLowPass(low.data(), 96, 96, 0.5f), 0);
  ASSERT_EQ(VxSpectrumHighPass(high.data(), 96, 96, 0.5f), 0);
  for (const auto& [y, x, inside] : std::vector<std::tuple<int, int, bool>>{
           {48, 72, true}, {48, 73, false}, {24, 48, true}, {23, 48, false}, {48, 48, true}, {31, 31, false}}) {
    EXPECT_EQ(!IsZero(at(low, 96, 96, y, x)), inside) << y << "," << x;
    EXPECT_EQ(IsZero(at(high, 96, 96, y, x)), inside) << y << "," << x;
  }
  EXPECT_TRUE(IsZero(high[0]));
  // 64 x 128 at 1.0 keeps the ellipse of vertical semi-axis 32 and horizontal 64, like 0.99.
  const Spectrum wide = Numbered(64, 128);
  for (float ratio : {1.0f, 0.99f}) {
    Spectrum w = wide;
    ASSERT_EQ(VxSpectrumLowPass(w.data(), 64, 128, ratio), 0);
    const int a = ratio == 1.0f ? 32 : 31, b = ratio == 1.0f ? 64 : 63;
    EXPECT_FALSE(IsZero(at(w, 64, 128, 32 - a, 64)));
    EXPECT_FALSE(IsZero(at(w, 64, 128, 32, 64 - b)));
    EXPECT_TRUE(IsZero(at(w, 64, 128, 32 - a, 64 - b)));
    EXPECT_TRUE(IsZero(at(w, 64, 128, 32 - a / 2 - 4, 64 - b + 2)));
  }
}

TEST_F(SpectrumFilterTest, MagnitudeThresholdAndPowerWeight) {
  const Spectrum src = Numbered(9, 14);
  Spectrum s = src;
  ASSERT_EQ(VxSpectrumMagnitudeThreshold(s.data(), 9, 14, 0.0f), 0);
  EXPECT_TRUE(Same(s, src));
  ASSERT_EQ(VxSpectrumMagnitudeThreshold(s.data(), 9, 14, 1e9f), 0);
  EXPECT_TRUE(Same(s, Spectrum(src.size(), VxComplex{0, 0})));
  // Factor 1: exactly the elements below the mean magnitude go.
  s = src;
  ASSERT_EQ(VxSpectrumMagnitudeThreshold(s.data(), 9, 14, 1.0f), 0);
  double sum = 0;
  for (const auto& z : src) sum += std::sqrt(static_cast<double>(z.re * z.re + z.im * z.im));
  for (size_t k = 0; k < src.size(); ++k) {
    const double m = std::sqrt(static_cast<double>(src[k].re * src[k].re + src[k].im * src[k].im));
    EXPECT_EQ(IsZero(s[k]), m < sum / src.size()) << k;
  }

  // Power weighting: w = (L / max L)^exponent with L = ln(|z| + 1).
  const Spectrum small = {{3, 4}, {0, 0}, {0.5f, 0}, {-6, 8}};
  Spectrum out(4, VxComplex{9, 9});
  ASSERT_EQ(VxSpectrumPowerWeight(small.data(), 2, 2, 1.0f, out.data()), 0);
  const float top = std::log(11.0f);
  EXPECT_FLOAT_EQ(out[0].re, 3 * std::log(6.0f) / top);
  EXPECT_TRUE(IsZero(out[1]));
  EXPECT_FLOAT_EQ(out[2].re, 0.5f * std::log(1.5f) / top);
  EXPECT_EQ(out[3].re, -6.0f);
  EXPECT_EQ(out[3].im, 8.0f);
  Spectrum inPlace = small;
  ASSERT_EQ(VxSpectrumPowerWeight(inPlace.data(), 1, 4, 2.0f, inPlace.data()), 0);
  EXPECT_FLOAT_EQ(inPlace[0].im, 4 * std::pow(std::log(6.0f) / top, 2.0f));
}

TEST_F(SpectrumFilterTest, BorderClearKeepsTheCorners) {
  Spectrum tiny = Numbered(2, 2);
  ASSERT_EQ(VxSpectrumClearBorder(tiny.data(), 2, 2), 0);
  EXPECT_TRUE(Same(tiny, Numbered(2, 2)));
  Spectrum s = Numbered(4, 5);  // columns first: 5 columns, 4 rows
  ASSERT_EQ(VxSpectrumClearBorder(s.data(), 5, 4), 0);
  const char* want[] = {"KZZZK", "ZKKKZ", "ZKKKZ", "KZZZK"};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(IsZero(s[y * 5 + x]), want[y][x] == 'Z') << y << "," << x;
}

TEST_F(SpectrumFilterTest, MagnitudeImageAndMinMaxScale) {
  // 1 x 2: centred order puts element 1 first. m = {5, 0}; sum / 2 > 2, so D = 4 and d = 4.
  Spectrum s = {{0, 0}, {3, 4}};
  uint8_t dst[2] = {7, 7};
  ASSERT_EQ(VxSpectrumMagnitudeImage_8u(s.data(), 2, 1, dst), 0);
  EXPECT_EQ(dst[0], 255);  // 5 x 255 / 4 is capped
  EXPECT_EQ(dst[1], 0);
  EXPECT_TRUE(Same(s, Spectrum{{0, 0}, {3, 4}}));  // the spectrum is left in the natural order
  // 2 x 2 of magnitudes 1, 2, 3, 4 (natural): centred order 4, 3, 2, 1; sum 10 / 4 <= 4, d = 4.
  Spectrum q = {{1, 0}, {0, 2}, {-3, 0}, {0, -4}};
  uint8_t img[4];
  ASSERT_EQ(VxSpectrumMagnitudeImage_8u(q.data(), 2, 2, img), 0);
  EXPECT_EQ(std::vector<uint8_t>(img, img + 4), (std::vector<uint8_t>{191, 127, 63, 0}));

  struct Case {
    std::vector<float> src;
    float lo, hi;
    std::vector<uint8_t> want;
  };
  const Case cases[] = {
      {{0.0f, 0.5f, 1.0f}, 0, 255, {0, 127, 255}},
      {{2.0f, 2.0f, 2.0f}, 10, 20, {10, 10, 10}},  // flat: scale 0
      {{-1.0f, 1.0f, 0.0f}, 0, 600, {0, 88, 44}},  // 600 and 300 keep their low 8 bits
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out(c.src.size(), 1);
    VxScaleMinMax_32f8u(c.src.data(), 1, static_cast<int32_t>(c.src.size()), c.lo, c.hi, out.data());
    EXPECT_EQ(out, c.want);
  }
  std::vector<uint8_t> untouched(3, 1);
  VxScaleMinMax_32f8u(cases[0].src.data(), 0, 3, 0, 255, untouched.data());
  VxScaleMinMax_32f8u(nullptr, 1, 3, 0, 255, untouched.data());
  EXPECT_EQ(untouched, std::vector<uint8_t>(3, 1));
}

// OpenCV's DFT with the border of the spectrum cleared, real parts as bytes.
Plane<uint8_t> ReferenceBorderFilter(const Plane<uint8_t>& src) {
  cv::Mat in, spectrum, back;
  vxtest::ToMat(src).convertTo(in, CV_32F);
  cv::dft(in, spectrum, cv::DFT_COMPLEX_OUTPUT);
  const int rows = src.rows, cols = src.cols;
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      const bool corner = (y == 0 || y == rows - 1) && (x == 0 || x == cols - 1);
      const bool edge = y == 0 || y == rows - 1 || x == 0 || x == cols - 1;
      if (edge && !corner) spectrum.at<cv::Vec2f>(y, x) = cv::Vec2f(0, 0);
    }
  // The cleared border is not conjugate-symmetric: a complex inverse, of which the real parts count.
  cv::dft(spectrum, back, cv::DFT_INVERSE | cv::DFT_SCALE | cv::DFT_COMPLEX_OUTPUT);
  Plane<uint8_t> out(rows, cols);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      const float v = back.at<cv::Vec2f>(y, x)[0];
      out.at(y, x) = v > 255.0f ? 255 : (v < 0.0f ? 0 : static_cast<uint8_t>(v));
    }
  return out;
}

TEST_F(SpectrumFilterTest, BorderFilterMatchesOpenCvWithinOneLevel) {
  for (const VxSize& size : std::vector<VxSize>{{12, 20}, {20, 12}, {2, 2}}) {
    const Plane<uint8_t> src = vxtest::RandomPlane<uint8_t>(size.row, size.col, 41, 0, 255);
    Plane<uint8_t> dst(size.row, size.col);
    ASSERT_EQ(VxFFTBorderFilter_8u(src.ptr(), size.col, size.row, dst.ptr()), 0);
    const Plane<uint8_t> want = ReferenceBorderFilter(src);
    for (size_t i = 0; i < dst.data.size(); ++i) ASSERT_LE(std::abs(dst.data[i] - want.data[i]), 1) << i;
  }
  // No source: a zero spectrum, so zeros.
  Plane<uint8_t> dst(5, 6, 9);
  ASSERT_EQ(VxFFTBorderFilter_8u(nullptr, 6, 5, dst.ptr()), 0);
  EXPECT_EQ(dst, Plane<uint8_t>(5, 6, 0));
}

TEST_F(SpectrumFilterTest, FrameFilter) {
  const Plane<uint8_t> src = vxtest::RandomPlane<uint8_t>(24, 40, 51, 20, 230);
  // Code 0: nothing, whatever the pointers.
  Plane<uint8_t> img = src, out(24, 40, 3);
  EXPECT_EQ(FFTFilter(img.ptr(), 0, 24, 40, 0.5f, out.ptr()), 0);
  EXPECT_EQ(FFTFilter(nullptr, 0, 24, 40, 0.5f, nullptr), 0);
  EXPECT_EQ(img, src);
  EXPECT_EQ(out, Plane<uint8_t>(24, 40, 3));
  EXPECT_TRUE(LogTexts().empty());

  // 0x11 with ratio 2.0: no mask, img goes through the transforms (within 1) and out is its mean.
  ASSERT_EQ(FFTFilter(img.ptr(), 0x11, 24, 40, 2.0f, out.ptr()), 0);
  for (size_t i = 0; i < img.data.size(); ++i) ASSERT_LE(std::abs(img.data[i] - src.data[i]), 1) << i;
  Plane<uint8_t> mean(24, 40);
  ASSERT_EQ(VxBoxMean_u8(img.ptr(), 40, 24, 1, mean.ptr()), 0);
  EXPECT_EQ(out, mean);
  EXPECT_EQ(LogTexts(),
            (std::vector<std::string>{"veltrix-lib:FFTFilter..image fft filter finish! filter = 17\n",
                                      "veltrix-lib:FFTFilter..image filter enhance finish! filter = 17\n"}));

  // 0x12 with ratio 0.3: img is the inverse of the low-passed spectrum.
  img = src;
  ASSERT_EQ(FFTFilter(img.ptr(), 0x12, 24, 40, 0.3f, out.ptr()), 0);
  Spectrum spectrum(24 * 40);
  ASSERT_EQ(VxForwardDFT_8u(src.ptr(), 24, 40, spectrum.data()), 0);
  ASSERT_EQ(VxSpectrumLowPass(spectrum.data(), 24, 40, 0.3f), 0);
  Plane<uint8_t> lowPassed(24, 40);
  ASSERT_EQ(VxInverseDFT_8u(spectrum.data(), 24, 40, lowPassed.ptr()), 0);
  EXPECT_EQ(img, lowPassed);

  // Any other non-zero code only smooths into out.
  img = src;
  log_.Clear();
  ASSERT_EQ(FFTFilter(img.ptr(), 0x02, 24, 40, 0.3f, out.ptr()), 0);
  Plane<uint8_t> mode2(24, 40);
  ASSERT_EQ(VxSmooth3x3_u8(src.ptr(), 24, 40, 2, mode2.ptr()), 0);
  EXPECT_EQ(img, src);
  EXPECT_EQ(out, mode2);
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{"veltrix-lib:FFTFilter..image filter enhance finish! filter = 2\n"}));
}

TEST_F(SpectrumFilterTest, BadInputIsRefusedAndWritesNothing) {
  // 256 x 256 reaches the 65536-element limit; 255 x 257 stays below it.
  Spectrum big(256 * 256, VxComplex{1, 1});
  const Spectrum bigCopy = big;
  Plane<uint8_t> bytes(256, 256, 4);
  EXPECT_EQ(VxSpectrumLowPass(big.data(), 256, 256, 0.5f), -1);
  EXPECT_EQ(VxSpectrumLowPassWH(big.data(), 256, 256, 0.5f), -1);
  EXPECT_EQ(VxSpectrumHighPass(big.data(), 256, 256, 0.5f), -1);
  EXPECT_EQ(VxSpectrumBandPass(big.data(), 256, 256, 0.2f, 0.5f), -1);
  EXPECT_EQ(VxSpectrumMagnitudeThreshold(big.data(), 256, 256, 2.0f), -1);
  EXPECT_EQ(VxSpectrumPowerWeight(big.data(), 256, 256, 2.0f, big.data()), -1);
  EXPECT_EQ(VxSpectrumClearBorder(big.data(), 256, 256), -1);
  EXPECT_EQ(VxSpectrumMagnitudeImage_8u(big.data(), 256, 256, bytes.ptr()), -1);
  EXPECT_EQ(VxFFTBorderFilter_8u(bytes.ptr(), 256, 256, bytes.ptr()), -1);
  EXPECT_EQ(FFTFilter(bytes.ptr(), 0x11, 256, 256, 0.5f, bytes.ptr()), -1);
  EXPECT_TRUE(Same(big, bigCopy));
  EXPECT_EQ(bytes, Plane<uint8_t>(256, 256, 4));
  Spectrum justBelow = Numbered(255, 257);
  EXPECT_EQ(VxSpectrumLowPass(justBelow.data(), 255, 257, 0.5f), 0);

  // Null pointers: a clear error, the band-pass included.
  Spectrum s = Numbered(4, 4);
  uint8_t plane[16] = {};
  EXPECT_EQ(VxSpectrumLowPass(nullptr, 4, 4, 0.5f), -1);
  EXPECT_EQ(VxSpectrumLowPassWH(nullptr, 4, 4, 0.5f), -1);
  EXPECT_EQ(VxSpectrumHighPass(nullptr, 4, 4, 0.5f), -1);
  EXPECT_EQ(VxSpectrumBandPass(nullptr, 4, 4, 0.2f, 0.5f), -1);
  EXPECT_EQ(VxSpectrumMagnitudeThreshold(nullptr, 4, 4, 1.0f), -1);
  EXPECT_EQ(VxSpectrumPowerWeight(nullptr, 4, 4, 1.0f, s.data()), -1);
  EXPECT_EQ(VxSpectrumPowerWeight(s.data(), 4, 4, 1.0f, nullptr), -1);
  EXPECT_EQ(VxSpectrumClearBorder(nullptr, 4, 4), -1);
  EXPECT_EQ(VxSpectrumMagnitudeImage_8u(nullptr, 4, 4, plane), -1);
  EXPECT_EQ(VxSpectrumMagnitudeImage_8u(s.data(), 4, 4, nullptr), -1);
  EXPECT_EQ(FFTFilter(nullptr, 0x11, 4, 4, 0.5f, plane), -1);
  EXPECT_EQ(FFTFilter(plane, 0x11, 4, 4, 0.5f, nullptr), -1);
  EXPECT_TRUE(Same(s, Numbered(4, 4)));
}

TEST_F(SpectrumFilterTest, RefusedBuffersAreReportedAndGivenBack) {
  const Plane<uint8_t> src = vxtest::RandomPlane<uint8_t>(12, 20, 61, 0, 255);
  const Spectrum spectrum = Numbered(12, 20);
  // Functions whose every refusal is reported with their output untouched.
  const std::vector<std::pair<const char*, std::function<int32_t(Spectrum&, Plane<uint8_t>&)>>> runs = {
      {"threshold", [](Spectrum& s, Plane<uint8_t>&) { return VxSpectrumMagnitudeThreshold(s.data(), 12, 20, 1.0f); }},
      {"power", [](Spectrum& s, Plane<uint8_t>&) { return VxSpectrumPowerWeight(s.data(), 12, 20, 1.5f, s.data()); }},
      {"image", [](Spectrum& s, Plane<uint8_t>& d) { return VxSpectrumMagnitudeImage_8u(s.data(), 20, 12, d.ptr()); }},
      {"border", [&](Spectrum&, Plane<uint8_t>& d) { return VxFFTBorderFilter_8u(src.ptr(), 20, 12, d.ptr()); }},
  };
  for (const auto& [name, run] : runs) {
    Spectrum cleanSpectrum = spectrum;
    Plane<uint8_t> clean(12, 20, 5);
    ASSERT_EQ(run(cleanSpectrum, clean), 0) << name;
    vxtest::ForEachAllocFailure([&] {
      Spectrum s = spectrum;
      Plane<uint8_t> d(12, 20, 5);
      const int32_t rc = run(s, d);
      if (!VxTestAllocFaultFired()) {
        EXPECT_EQ(rc, 0);
        EXPECT_TRUE(Same(s, cleanSpectrum)) << name;
        EXPECT_EQ(d, clean) << name;
      } else if (rc != 0) {
        EXPECT_TRUE(Same(s, spectrum)) << name;
        EXPECT_EQ(d, Plane<uint8_t>(12, 20, 5)) << name;
      } else {
        // The border filter's forward transform may be refused: the spectrum is then zero.
        EXPECT_STREQ(name, "border");
        EXPECT_EQ(d, Plane<uint8_t>(12, 20, 0));
      }
    });
  }
  // FFTFilter: a refused spectrum is reported with img and out untouched; later refusals skip a
  // step (img keeps its value) and out is at most not smoothed.
  vxtest::ForEachAllocFailure([&] {
    Plane<uint8_t> img = src, out(12, 20, 5);
    const int32_t rc = FFTFilter(img.ptr(), 0x11, 12, 20, 0.5f, out.ptr());
    if (rc != 0) {
      EXPECT_EQ(rc, -1);
      EXPECT_EQ(img, src);
      EXPECT_EQ(out, Plane<uint8_t>(12, 20, 5));
    }
  });
}

}  // namespace

}  // namespace frequency_filters_test

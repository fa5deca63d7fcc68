// Scale-space smoothing: the box pass, the level blur's cascades, the level difference, the exact
// Gaussian smooths with built-in and generated kernels, and a whole scale space of a fingerprint.
#include "image/vx_scale_space.h"
#include "image/vx_scale_space_build.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "image/tests/filter_references.h"
#include "image/vx_resize_bilinear.h"
#include "test_support/vx_test.h"
#include "test_support/vx_test_cv.h"

namespace scale_space_test {

namespace {

using vxtest::ImagePtr;
using vxtest::Plane;

class ScaleSpaceTest : public vxtest::AlgoTest {
 protected:
  void TearDown() override {
    VxFreeGaussKernelSet();
    vxtest::AlgoTest::TearDown();
  }
};

// ---- references --------------------------------------------------------------------------------

// 1/n rounded to six decimals, as float.
double Recip6(int32_t n) { return static_cast<float>(std::round(1e6 / n) / 1e6); }

// The box mean of the samples inside the image, in double, times the six-decimal reciprocal.
Plane<double> NaiveBox(const Plane<double>& in, int32_t k) {
  if (k < 2) return in;
  const int32_t r = k >> 1;
  Plane<double> out(in.rows, in.cols);
  for (int32_t y = 0; y < in.rows; ++y)
    for (int32_t x = 0; x < in.cols; ++x) {
      double sum = 0;
      int32_t n = 0;
      for (int32_t yy = std::max(0, y - r); yy <= std::min(in.rows - 1, y + r); ++yy)
        for (int32_t xx = std::max(0, x - r); xx <= std::min(in.cols - 1, x + r); ++xx) {
          sum += in.at(yy, xx);
          ++n;
        }
      out.at(y, x) = sum * Recip6(n);
    }
  return out;
}

// The cascades of the level blur, as the detector's tables give them (levels 6 and 7: none).
std::vector<uint16_t> ExpectedWidths(uint8_t mode, int32_t level) {
  if (level > 5) return {};
  if (mode == 0) {
    if (level == 0) return {3, 3, 3, 3};
    if (level == 1) return {3, 3, 3, 5};
    return {3, 3, 5};
  }
  if (mode == 16) {
    if (level == 0 || level == 5) return {};
    if (level == 1) return {3, 3, 3, 5};
    return {3, 3, 5};
  }
  if (level == 0) return {3, 3, 3, 3};
  if (level <= 2) return {3, 3, 3};
  return {3, 3, 5};
}

// The level blur in double: src keeps the even-length prefix of the passes, the result has all.
Plane<double> NaivePyrBlur(Plane<double>* src, uint8_t mode, int32_t level) {
  const auto widths = ExpectedWidths(mode, level);
  Plane<double> a = *src;
  for (size_t j = 0; j < widths.size(); ++j) {
    a = NaiveBox(a, widths[j]);
    if (j % 2 == 1) *src = a;
  }
  return a;
}

template <class T>
Plane<double> ToDouble(const Plane<T>& p) {
  Plane<double> out(p.rows, p.cols);
  std::copy(p.data.begin(), p.data.end(), out.data.begin());
  return out;
}

Plane<float> ImagePlane(const VxImage* image) { return vxtest::PlaneFromImage<float>(*image); }

double MaxAbsDiff(const Plane<float>& a, const Plane<double>& b) {
  double worst = 0;
  for (size_t i = 0; i < a.data.size(); ++i) worst = std::max(worst, std::abs(a.data[i] - b.data[i]));
  return worst;
}

// ---- box pass ----------------------------------------------------------------------------------

uint8_t BoxPass(const Plane<float>& src, Plane<float>* dst, uint16_t k) {
  const ImagePtr in = vxtest::ImageFromPlane(src);
  ImagePtr out = vxtest::ImageFromPlane(*dst);
  const uint8_t ok = VxBoxBlurPass_32f(in.get(), out.get(), k);
  *dst = ImagePlane(out.get());
  return ok;
}

TEST_F(ScaleSpaceTest, BoxPassCountsTheSamplesInside) {
  // One sample of 1e6 in a corner: the corner averages 4 samples (0.25), the next ones along the
  // edges 6 (0.166667, not 1/6), the one inside 9 (0.111111).
  Plane<float> src(7, 13, 0.0f);
  src.at(0, 0) = 1e6f;
  Plane<float> dst(7, 13);
  ASSERT_EQ(BoxPass(src, &dst, 3), 1);
  EXPECT_EQ(dst.at(0, 0), 250000.0f);
  EXPECT_EQ(dst.at(0, 1), 1e6f * 0.166667f);
  EXPECT_EQ(dst.at(1, 0), 1e6f * 0.166667f);
  EXPECT_EQ(dst.at(1, 1), 1e6f * 0.111111f);
  EXPECT_EQ(dst.at(2, 2), 0.0f);
  // The 5-wide window at the corner holds 3 x 3 samples, next to it 3 x 4.
  ASSERT_EQ(BoxPass(src, &dst, 5), 1);
  EXPECT_EQ(dst.at(0, 0), 1e6f * 0.111111f);
  EXPECT_EQ(dst.at(0, 1), 1e6f * 0.083333f);
  EXPECT_EQ(dst.at(2, 2), 1e6f * 0.04f);
}

TEST_F(ScaleSpaceTest, BoxPassMatchesTheNaiveMean) {
  uint32_t seed = 1;
  for (VxSize size : {VxSize{7, 13}, VxSize{13, 7}, VxSize{5, 5}, VxSize{40, 196}, VxSize{3, 9}}) {
    const auto src = vxtest::RandomPlane<float>(size.row, size.col, seed++, 0.0f, 255.0f);
    for (uint16_t k : {2, 3, 4, 5, 9}) {
      if (2 * (k >> 1) >= std::min(size.row, size.col)) continue;
      SCOPED_TRACE(testing::Message() << size.row << "x" << size.col << " k " << k);
      Plane<float> dst(size.row, size.col);
      ASSERT_EQ(BoxPass(src, &dst, k), 1);
      EXPECT_LT(MaxAbsDiff(dst, NaiveBox(ToDouble(src), k)), 1e-3);
    }
  }
  // A constant stays constant up to the six-decimal reciprocals (12 * 0.083333 = 0.999996).
  Plane<float> flat(9, 11, 200.0f), out(9, 11);
  ASSERT_EQ(BoxPass(flat, &out, 5), 1);
  for (float v : out.data) EXPECT_NEAR(v, 200.0f, 200.0f * 1e-5f);
}

// The box pass's float running sums in the order that fixes its low bits: the column sums start
// with rows 0..r, then take c = c + (entering - leaving) (or only one of the two near the top and
// bottom); along each row s starts with column sums 0..r, then s = s + (entering - leaving), and
// each output is s times the reciprocal of its count.
Plane<float> OrderedBoxPass(const Plane<float>& in, int32_t k) {
  const int32_t r = k >> 1;
  std::vector<float> c(static_cast<size_t>(in.cols));
  for (int32_t x = 0; x < in.cols; ++x) {
    c[static_cast<size_t>(x)] = in.at(0, x);
    for (int32_t y = 1; y <= r; ++y) c[static_cast<size_t>(x)] += in.at(y, x);
  }
  Plane<float> out(in.rows, in.cols);
  for (int32_t y = 0; y < in.rows; ++y) {
    for (int32_t x = 0; y > 0 && x < in.cols; ++x) {
      float& v = c[static_cast<size_t>(x)];
      const bool enters = y + r < in.rows, leaves = y - r - 1 >= 0;
      if (enters && leaves)
        v = v + (in.at(y + r, x) - in.at(y - r - 1, x));
      else if (enters)
        v += in.at(y + r, x);
      else if (leaves)
        v -= in.at(y - r - 1, x);
    }
    const int32_t rowsIn = std::min(in.rows - 1, y + r) - std::max(0, y - r) + 1;
    float s = c[0];
    for (int32_t x = 1; x <= r; ++x) s += c[static_cast<size_t>(x)];
    for (int32_t x = 0; x < in.cols; ++x) {
      const bool enters = x > 0 && x + r < in.cols, leaves = x - r - 1 >= 0;
      if (enters && leaves)
        s = s + (c[static_cast<size_t>(x + r)] - c[static_cast<size_t>(x - r - 1)]);
      else if (enters)
        s += c[static_cast<size_t>(x + r)];
      else if (leaves)
        s -= c[static_cast<size_t>(x - r - 1)];
      const int32_t colsIn = std::min(in.cols - 1, x + r) - std::max(0, x - r) + 1;
      out.at(y, x) = s * static_cast<float>(Recip6(rowsIn * colsIn));
    }
  }
  return out;
}

TEST_F(ScaleSpaceTest, BoxPassFollowsTheRunningSumOrder) {
  // Magnitudes far apart make every rounding visible.
  for (VxSize size : {VxSize{13, 40}, VxSize{40, 13}, VxSize{5, 7}, VxSize{60, 294}}) {
    auto src = vxtest::RandomPlane<float>(size.row, size.col, 17, -1.0f, 1.0f);
    for (size_t i = 0; i < src.data.size(); i += 5) src.data[i] *= 3e6f;
    for (uint16_t k : {3, 5}) {
      Plane<float> dst(size.row, size.col);
      ASSERT_EQ(BoxPass(src, &dst, k), 1);
      EXPECT_EQ(dst, OrderedBoxPass(src, k)) << size.row << "x" << size.col << " k " << k;
    }
  }
}

TEST_F(ScaleSpaceTest, BoxPassFormsKeepTheRunningSumOrder) {
  // The AVX2 form runs eight rows at a time and leaves the rest to the four-row and one-row
  // passes: heights around multiples of eight, widths below and around a vector's eight columns.
  for (VxSize size :
       {VxSize{8, 5}, VxSize{9, 13}, VxSize{15, 8}, VxSize{17, 40}, VxSize{31, 17}, VxSize{64, 70}, VxSize{196, 60}}) {
    auto src = vxtest::RandomPlane<float>(size.row, size.col, 23, -1.0f, 1.0f);
    for (size_t i = 0; i < src.data.size(); i += 7) src.data[i] *= 3e6f;
    for (uint16_t k : {3, 5}) {
      const Plane<float> expected = OrderedBoxPass(src, k);
      vxtest::ForEachIsa([&] {
        Plane<float> dst(size.row, size.col);
        ASSERT_EQ(BoxPass(src, &dst, k), 1);
        EXPECT_EQ(dst, expected) << size.row << "x" << size.col << " k " << k;
      });
    }
  }
}

TEST_F(ScaleSpaceTest, BoxPassCopiesBelowTwoAndRefusesUnfitImages) {
  const auto src = vxtest::RandomPlane<float>(7, 13, 3, -9.0f, 9.0f);
  for (uint16_t k : {0, 1}) {
    Plane<float> dst(7, 13, 5.0f);
    ASSERT_EQ(BoxPass(src, &dst, k), 1);
    EXPECT_EQ(dst, src);
  }
  const ImagePtr a = vxtest::ImageFromPlane(src);
  ImagePtr b = vxtest::MakeImage(7, 13, DEPTH_32F);
  ImagePtr other = vxtest::MakeImage(7, 12, DEPTH_32F);
  ImagePtr bytes = vxtest::MakeImage(7, 13, DEPTH_8U);
  ImagePtr narrow = vxtest::MakeImage(7, 4, DEPTH_32F), narrowOut = vxtest::MakeImage(7, 4, DEPTH_32F);
  ImagePtr low = vxtest::MakeImage(2, 13, DEPTH_32F), lowOut = vxtest::MakeImage(2, 13, DEPTH_32F);
  ImagePtr wide = vxtest::MakeImage(3, 16384, DEPTH_32F), wideOut = vxtest::MakeImage(3, 16384, DEPTH_32F);
  struct Case {
    const char* what;
    const VxImage* src;
    VxImage* dst;
    uint16_t k;
  };
  const std::vector<Case> cases = {
      {"null source", nullptr, b.get(), 3},
      {"null destination", a.get(), nullptr, 3},
      {"sizes differ", a.get(), other.get(), 3},
      {"8-bit destination", a.get(), bytes.get(), 3},
      {"in place", b.get(), b.get(), 3},
      {"width not above the window", narrow.get(), narrowOut.get(), 5},
      {"height not above the window", low.get(), lowOut.get(), 3},
      {"window of 121 samples", a.get(), b.get(), 11},
      {"16384 columns", wide.get(), wideOut.get(), 3},
  };
  for (const Case& c : cases) EXPECT_EQ(VxBoxBlurPass_32f(c.src, c.dst, c.k), 0) << c.what;
  EXPECT_EQ(ImagePlane(b.get()), Plane<float>(7, 13, 0.0f));
  EXPECT_EQ(log_.entries().size(), cases.size());

  ImagePtr fresh = vxtest::MakeImage(7, 13, DEPTH_32F);
  const int faults = vxtest::ForEachAllocFailure([&] {
    const uint8_t ok = VxBoxBlurPass_32f(a.get(), fresh.get(), 3);
    EXPECT_EQ(ok, VxTestAllocFaultFired() ? 0 : 1);
    if (!ok) {
      EXPECT_EQ(ImagePlane(fresh.get()), Plane<float>(7, 13, 0.0f));
    }
  });
  EXPECT_EQ(faults, 1);  // the column sums
}

// ---- level blur ----------------------------------------------------------------------------

TEST_F(ScaleSpaceTest, LevelBlurPassTable) {
  const auto start = vxtest::RandomPlane<float>(13, 40, 7, 0.0f, 255.0f);
  for (uint8_t mode : {0, 16, 4, 1, 255}) {
    for (uint16_t level = 0; level <= 7; ++level) {
      SCOPED_TRACE(testing::Message() << "mode " << int{mode} << " level " << level);
      ImagePtr src = vxtest::ImageFromPlane(start);
      ImagePtr dst = vxtest::MakeImage(13, 40, DEPTH_32F);
      ASSERT_EQ(VxPyrBlur_32f(src.get(), dst.get(), level, mode), 1);

      // Exactly the passes of the table, alternating src -> scratch -> src.
      const auto widths = ExpectedWidths(mode, level);
      Plane<float> prefix = start, all = start;
      for (size_t j = 0; j < widths.size(); ++j) {
        Plane<float> next(13, 40);
        ASSERT_EQ(BoxPass(all, &next, widths[j]), 1);
        all = next;
        if (j % 2 == 1) prefix = all;
      }
      EXPECT_EQ(ImagePlane(dst.get()), all);
      EXPECT_EQ(ImagePlane(src.get()), prefix);

      // And the box means they stand for.
      Plane<double> naiveSrc = ToDouble(start);
      const Plane<double> naive = NaivePyrBlur(&naiveSrc, mode, level);
      EXPECT_LT(MaxAbsDiff(ImagePlane(dst.get()), naive), 5e-4);
      EXPECT_LT(MaxAbsDiff(ImagePlane(src.get()), naiveSrc), 5e-4);

      // dst may be src: it ends with every pass.
      ImagePtr same = vxtest::ImageFromPlane(start);
      ASSERT_EQ(VxPyrBlur_32f(same.get(), same.get(), level, mode), 1);
      EXPECT_EQ(ImagePlane(same.get()), all);
    }
  }
}

TEST_F(ScaleSpaceTest, LevelBlurRefusesLevelsAboveSevenAndUnfitImages) {
  const auto start = vxtest::RandomPlane<float>(13, 40, 8, 0.0f, 255.0f);
  ImagePtr src = vxtest::ImageFromPlane(start);
  ImagePtr dst = vxtest::ImageFromPlane(Plane<float>(13, 40, -1.0f));
  ImagePtr other = vxtest::MakeImage(40, 13, DEPTH_32F);
  ImagePtr bytes = vxtest::MakeImage(13, 40, DEPTH_8U);
  EXPECT_EQ(VxPyrBlur_32f(src.get(), dst.get(), 8, 0), 0);
  EXPECT_EQ(VxPyrBlur_32f(src.get(), dst.get(), 65535, 4), 0);
  EXPECT_EQ(VxPyrBlur_32f(src.get(), other.get(), 1, 0), 0);
  EXPECT_EQ(VxPyrBlur_32f(src.get(), bytes.get(), 1, 0), 0);
  EXPECT_EQ(VxPyrBlur_32f(nullptr, dst.get(), 1, 0), 0);
  EXPECT_EQ(VxPyrBlur_32f(src.get(), nullptr, 1, 0), 0);
  EXPECT_EQ(ImagePlane(src.get()), start);
  EXPECT_EQ(ImagePlane(dst.get()), Plane<float>(13, 40, -1.0f));
  // A level whose passes do not fit the image reports the failure as well.
  ImagePtr tiny = vxtest::ImageFromPlane(Plane<float>(4, 9, 1.0f));
  ImagePtr tinyOut = vxtest::MakeImage(4, 9, DEPTH_32F);
  EXPECT_EQ(VxPyrBlur_32f(tiny.get(), tinyOut.get(), 2, 0), 0);
}

TEST_F(ScaleSpaceTest, LevelBlurReportsEveryFailedAllocation) {
  // A failed level must not pass as an image: every refused block gives 0, dst untouched.
  const auto start = vxtest::RandomPlane<float>(13, 40, 9, 0.0f, 255.0f);
  ImagePtr src = vxtest::ImageFromPlane(start);
  ImagePtr dst = vxtest::MakeImage(13, 40, DEPTH_32F);
  const int faults = vxtest::ForEachAllocFailure([&] {
    const uint8_t ok = VxPyrBlur_32f(src.get(), dst.get(), 1, 0);
    EXPECT_EQ(ok, VxTestAllocFaultFired() ? 0 : 1);
    if (!ok) {
      EXPECT_EQ(ImagePlane(dst.get()), Plane<float>(13, 40, 0.0f));
    }
  });
  // The scratch image (header and pixels), then a column sum per pass.
  EXPECT_EQ(faults, 2 + 4);
}

// ---- level difference ----------------------------------------------------------------------

TEST_F(ScaleSpaceTest, SubtractionIsTheLessBlurredMinusTheMore) {
  const auto pa = vxtest::RandomPlane<float>(7, 13, 10, -50.0f, 50.0f);
  const auto pb = vxtest::RandomPlane<float>(7, 13, 11, -50.0f, 50.0f);
  const ImagePtr a = vxtest::ImageFromPlane(pa), b = vxtest::ImageFromPlane(pb);
  ImagePtr d = vxtest::MakeImage(7, 13, DEPTH_32F), e = vxtest::MakeImage(7, 13, DEPTH_32F);
  VxSubImage_32f(a.get(), b.get(), d.get());
  VxSubImage_32f(b.get(), a.get(), e.get());
  const auto pd = ImagePlane(d.get()), pe = ImagePlane(e.get());
  for (size_t i = 0; i < pd.data.size(); ++i) {
    EXPECT_EQ(pd.data[i], pb.data[i] - pa.data[i]);
    EXPECT_EQ(pe.data[i], -pd.data[i]);
  }
  VxSubImage_32f(a.get(), a.get(), d.get());
  EXPECT_EQ(ImagePlane(d.get()), Plane<float>(7, 13, 0.0f));
  EXPECT_TRUE(log_.entries().empty());

  // A null image, or a b or dst smaller than a: an error line, nothing written.
  ImagePtr smaller = vxtest::MakeImage(7, 12, DEPTH_32F);
  ImagePtr out = vxtest::ImageFromPlane(Plane<float>(7, 13, 3.0f));
  VxSubImage_32f(nullptr, b.get(), out.get());
  VxSubImage_32f(a.get(), nullptr, out.get());
  VxSubImage_32f(a.get(), b.get(), nullptr);
  VxSubImage_32f(a.get(), smaller.get(), out.get());
  VxSubImage_32f(a.get(), b.get(), smaller.get());
  EXPECT_EQ(ImagePlane(out.get()), Plane<float>(7, 13, 3.0f));
  EXPECT_EQ(ImagePlane(smaller.get()), Plane<float>(7, 12, 0.0f));
  EXPECT_EQ(log_.entries().size(), 5u);
}

// ---- Gaussian smooths ----------------------------------------------------------------------

// The smooth of a single 1.0 in the middle of a 41 x 43 image.
Plane<float> ImpulseResponse(int32_t level, bool fromSet, int32_t* ret = nullptr) {
  Plane<float> src(41, 43, 0.0f);
  src.at(20, 21) = 1.0f;
  const ImagePtr in = vxtest::ImageFromPlane(src);
  ImagePtr out = vxtest::MakeImage(41, 43, DEPTH_32F);
  const int32_t r =
      fromSet ? VxGaussianSmoothSet(in.get(), out.get(), level) : VxGaussianSmooth(in.get(), out.get(), level);
  if (ret != nullptr) *ret = r;
  return ImagePlane(out.get());
}

// Width of the impulse response along its centre row: the kernel size.
int32_t Support(const Plane<float>& response) {
  int32_t n = 0;
  for (int32_t x = 0; x < response.cols; ++x) n += response.at(20, x) != 0.0f;
  return n;
}

// The smooth in double: the truncated kernel of the level, normalised, only the taps inside
// near the borders (renormalised by their weight).
Plane<double> NaiveSmooth(const Plane<double>& in, double sigma, int32_t size) {
  const int32_t h = (size - 1) / 2;
  std::vector<double> k;
  for (int32_t i = 0; i < size; ++i) k.push_back(std::exp(-(i - h) * (i - h) / (2 * sigma * sigma)));
  Plane<double> rows(in.rows, in.cols), out(in.rows, in.cols);
  for (int32_t y = 0; y < in.rows; ++y)
    for (int32_t x = 0; x < in.cols; ++x) {
      double s = 0, w = 0;
      for (int32_t t = 0; t < size; ++t)
        if (x - h + t >= 0 && x - h + t < in.cols) {
          s += k[static_cast<size_t>(t)] * in.at(y, x - h + t);
          w += k[static_cast<size_t>(t)];
        }
      rows.at(y, x) = s / w;
    }
  for (int32_t y = 0; y < in.rows; ++y)
    for (int32_t x = 0; x < in.cols; ++x) {
      double s = 0, w = 0;
      for (int32_t t = 0; t < size; ++t)
        if (y - h + t >= 0 && y - h + t < in.rows) {
          s += k[static_cast<size_t>(t)] * rows.at(y - h + t, x);
          w += k[static_cast<size_t>(t)];
        }
      out.at(y, x) = s / w;
    }
  return out;
}

const double kLevelSigma[6] = {std::sqrt(1.6 * 1.6 - 1),
                               1.6 * std::sqrt(std::pow(2.0, 2.0 / 3) - 1),
                               1.6 * std::pow(2.0, 1.0 / 3) * std::sqrt(std::pow(2.0, 2.0 / 3) - 1),
                               1.6 * std::pow(2.0, 2.0 / 3) * std::sqrt(std::pow(2.0, 2.0 / 3) - 1),
                               1.6 * 2.0 * std::sqrt(std::pow(2.0, 2.0 / 3) - 1),
                               1.6 * std::pow(2.0, 4.0 / 3) * std::sqrt(std::pow(2.0, 2.0 / 3) - 1)};
const int32_t kLevelSize[6] = {9, 9, 11, 13, 15, 19};

TEST_F(ScaleSpaceTest, BuiltInSmoothKernels) {
  for (int32_t level = 0; level < 6; ++level) {
    const auto response = ImpulseResponse(level, false);
    EXPECT_EQ(Support(response), kLevelSize[level]) << level;
  }
  // The coefficient at distance 1 (the response is the outer product of the normalised kernel).
  struct Case {
    int32_t level;
    float first;
  };
  for (const Case& c : std::vector<Case>{{0, 0.7257767f}, {1, 0.7171267f}, {5, 0.9489816f}}) {
    const auto response = ImpulseResponse(c.level, false);
    EXPECT_NEAR(response.at(20, 22) / response.at(20, 21), c.first, 3e-7f) << c.level;
    EXPECT_NEAR(response.at(21, 21) / response.at(20, 21), c.first, 3e-7f) << c.level;
  }
}

TEST_F(ScaleSpaceTest, SmoothMatchesTheGaussianAndOpenCvInside) {
  const auto src = vxtest::RandomPlane<float>(40, 56, 12, 0.0f, 255.0f);
  const ImagePtr in = vxtest::ImageFromPlane(src);
  for (int32_t level = 0; level < 6; ++level) {
    SCOPED_TRACE(level);
    ImagePtr out = vxtest::MakeImage(40, 56, DEPTH_32F);
    ASSERT_EQ(VxGaussianSmooth(in.get(), out.get(), level), 0);
    const auto got = ImagePlane(out.get());
    EXPECT_LT(MaxAbsDiff(got, NaiveSmooth(ToDouble(src), kLevelSigma[level], kLevelSize[level])), 2e-3);

    const int32_t size = kLevelSize[level];
    const int32_t h = size / 2;
    cv::Mat kernel(size, 1, CV_32F);
    double sum = 0;
    for (int32_t i = 0; i < size; ++i)
      sum += std::exp(-(i - h) * (i - h) / (2 * kLevelSigma[level] * kLevelSigma[level]));
    for (int32_t i = 0; i < size; ++i)
      kernel.at<float>(i) =
          static_cast<float>(std::exp(-(i - h) * (i - h) / (2 * kLevelSigma[level] * kLevelSigma[level])) / sum);
    cv::Mat cvOut;
    cv::sepFilter2D(vxtest::ToMat(src), cvOut, CV_32F, kernel, kernel, cv::Point(-1, -1), 0, cv::BORDER_REFLECT_101);
    for (int32_t y = h; y < 40 - h; ++y)
      for (int32_t x = h; x < 56 - h; ++x) ASSERT_NEAR(got.at(y, x), cvOut.at<float>(y, x), 2e-3) << y << "," << x;
  }
  // A constant stays constant, borders included.
  const ImagePtr flat = vxtest::ImageFromPlane(Plane<float>(13, 7, 80.0f));
  ImagePtr flatOut = vxtest::MakeImage(13, 7, DEPTH_32F);
  ASSERT_EQ(VxGaussianSmooth(flat.get(), flatOut.get(), 5), 0);
  for (float v : ImagePlane(flatOut.get()).data) EXPECT_NEAR(v, 80.0f, 80.0f * 1e-6f);
}

TEST_F(ScaleSpaceTest, SmoothFailures) {
  const ImagePtr in = vxtest::ImageFromPlane(vxtest::RandomPlane<float>(7, 13, 13, 0.0f, 9.0f));
  ImagePtr out = vxtest::ImageFromPlane(Plane<float>(7, 13, -1.0f));
  ImagePtr other = vxtest::MakeImage(7, 12, DEPTH_32F);
  struct Case {
    int32_t ret;
    std::string log;
  };
  const std::vector<Case> cases = {
      {VxGaussianSmooth(in.get(), out.get(), -1), "veltrix-lib:VxGaussianSmooth...ksize < 3\n"},
      {VxGaussianSmooth(in.get(), out.get(), 6), "veltrix-lib:VxGaussianSmooth...ksize < 3\n"},
      {VxGaussianSmoothSet(in.get(), out.get(), 0), "veltrix-lib:VxGaussianSmooth...ksize < 3\n"},
      {VxGaussianSmooth(nullptr, out.get(), 0), "veltrix-lib:VxGaussianSmooth...(src == NULL) || (dst == NULL)\n"},
      {VxGaussianSmooth(in.get(), other.get(), 0), "veltrix-lib:VxGaussianSmooth...image size or depth error\n"},
  };
  ASSERT_EQ(LogTexts().size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].ret, -1) << i;
    EXPECT_EQ(LogTexts()[i], cases[i].log) << i;
  }
  EXPECT_EQ(ImagePlane(out.get()), Plane<float>(7, 13, -1.0f));

  const std::vector<std::string> messages = {"veltrix-lib:VxGaussianSmooth...pKernel == NULL\n",
                                             "veltrix-lib:VxGaussianSmooth...pImg == NULL\n",
                                             "veltrix-lib:VxGaussianSmooth...pTemp == NULL\n"};
  int run = 0;
  const int faults = vxtest::ForEachAllocFailure([&] {
    log_.Clear();
    const int32_t ret = VxGaussianSmooth(in.get(), out.get(), 2);
    if (!VxTestAllocFaultFired()) {
      EXPECT_EQ(ret, 0);
      return;
    }
    EXPECT_EQ(ret, -1);
    ASSERT_EQ(LogTexts().size(), 2u);  // the allocator's line, then the smooth's
    EXPECT_EQ(LogTexts()[1], messages[static_cast<size_t>(run++)]);
  });
  EXPECT_EQ(faults, 3);
}

TEST_F(ScaleSpaceTest, GeneratedKernelSet) {
  EXPECT_EQ(VxInitGaussKernelSet(1, 3, 1.6f, 0.5f), -1);
  EXPECT_EQ(VxInitGaussKernelSet(1, 6, 0.0f, 0.5f), -1);
  EXPECT_EQ(VxInitGaussKernelSet(1, 6, -1.6f, 0.5f), -1);
  EXPECT_EQ(VxInitGaussKernelSet(1, 6, 1.6f, 0.0f), -1);
  EXPECT_EQ(VxGetSafeAllocCount(), baseline_);

  // Six kernels from sigma 1.6 over a doubled image with sigma0 0.5: the built-in sizes, and
  // (s_0 = 1.249) nearly the built-in blurs.
  ASSERT_EQ(VxInitGaussKernelSet(1, 6, 1.6f, 0.5f), 0);
  ImagePtr in = vxtest::ImageFromPlane(vxtest::RandomPlane<float>(13, 40, 14, 0.0f, 255.0f));
  for (int32_t level = 0; level < 6; ++level) {
    int32_t ret = 0;
    EXPECT_EQ(Support(ImpulseResponse(level, true, &ret)), kLevelSize[level]) << level;
    EXPECT_EQ(ret, 0);
    ImagePtr a = vxtest::MakeImage(13, 40, DEPTH_32F), b = vxtest::MakeImage(13, 40, DEPTH_32F);
    ASSERT_EQ(VxGaussianSmooth(in.get(), a.get(), level), 0);
    ASSERT_EQ(VxGaussianSmoothSet(in.get(), b.get(), level), 0);
    const auto pa = ImagePlane(a.get()), pb = ImagePlane(b.get());
    for (size_t i = 0; i < pa.data.size(); ++i) ASSERT_NEAR(pa.data[i], pb.data[i], 2e-3) << level;
  }
  in.reset();
  int32_t ret = 0;
  ImpulseResponse(6, true, &ret);
  EXPECT_EQ(ret, -1);  // no kernel 6

  // Without doubling s_0 = sqrt(1.6^2 - 0.5^2) = 1.52: 6 * 1.52 + 1 = 10.1 -> 11 taps. Replacing
  // the set frees the old one.
  ASSERT_EQ(VxInitGaussKernelSet(0, 6, 1.6f, 0.5f), 0);
  EXPECT_EQ(Support(ImpulseResponse(0, true)), 11);
  // Sigma not above 2 sigma0 on a doubled image: kernel 0 has one tap (a "ksize < 3" smooth).
  for (float sigma : {1.0f, 0.9f}) {
    ASSERT_EQ(VxInitGaussKernelSet(1, 5, sigma, 0.5f), 0);
    log_.Clear();
    ImpulseResponse(0, true, &ret);
    EXPECT_EQ(ret, -1) << sigma;
    EXPECT_EQ(LogTexts(), std::vector<std::string>{"veltrix-lib:VxGaussianSmooth...ksize < 3\n"});
    ImpulseResponse(1, true, &ret);
    EXPECT_EQ(ret, 0);
  }
  VxFreeGaussKernelSet();
  VxFreeGaussKernelSet();
  ImpulseResponse(0, true, &ret);
  EXPECT_EQ(ret, -1);
  EXPECT_EQ(VxGetSafeAllocCount(), baseline_);

  // A refused block frees the whole set.
  const int faults = vxtest::ForEachAllocFailure([&] {
    const int32_t r = VxInitGaussKernelSet(1, 6, 1.6f, 0.5f);
    if (VxTestAllocFaultFired()) {
      EXPECT_EQ(r, -2);
      EXPECT_EQ(VxGetSafeAllocCount(), baseline_);
    } else {
      EXPECT_EQ(r, 0);
    }
    VxFreeGaussKernelSet();
  });
  EXPECT_EQ(faults, 2 + 6);
}

// ---- a whole scale space -------------------------------------------------------------------

// The build of the keypoint detector in double: the cubic doubling (taps outside dropped,
// renormalised), the box cascades with their half-blurred sources, 2:1 decimation, differences.
std::vector<std::vector<Plane<double>>> NaiveDog(const Plane<uint8_t>& frame, const VxScaleSpaceParams& params) {
  Plane<double> base = ToDouble(frame);
  if (params.doubled) base = vxtest::CubicDouble(base);
  base = NaivePyrBlur(&base, params.pyrMode, 0);
  const int32_t levels = params.intervals + 3;
  std::vector<std::vector<Plane<double>>> gauss(static_cast<size_t>(params.octaves));
  for (int32_t o = 0; o < params.octaves; ++o) {
    auto& g = gauss[static_cast<size_t>(o)];
    if (o == 0) {
      g.push_back(base);
    } else {
      const Plane<double>& from = gauss[static_cast<size_t>(o - 1)][static_cast<size_t>(params.intervals)];
      Plane<double> half(from.rows / 2, from.cols / 2);
      for (int32_t y = 0; y < half.rows; ++y)
        for (int32_t x = 0; x < half.cols; ++x) half.at(y, x) = from.at(2 * y, 2 * x);
      g.push_back(half);
    }
    for (int32_t i = 1; i < levels; ++i) {
      Plane<double> next = NaivePyrBlur(&g[static_cast<size_t>(i - 1)], params.pyrMode, i);
      g.push_back(next);
    }
  }
  std::vector<std::vector<Plane<double>>> dog(static_cast<size_t>(params.octaves));
  for (int32_t o = 0; o < params.octaves; ++o)
    for (int32_t i = 0; i + 1 < levels; ++i) {
      const auto& a = gauss[static_cast<size_t>(o)][static_cast<size_t>(i)];
      const auto& b = gauss[static_cast<size_t>(o)][static_cast<size_t>(i + 1)];
      Plane<double> d(a.rows, a.cols);
      for (size_t k = 0; k < d.data.size(); ++k) d.data[k] = a.data[k] - b.data[k];
      dog[static_cast<size_t>(o)].push_back(d);
    }
  return dog;
}

Plane<uint8_t> Window(const Plane<uint8_t>& image, int32_t rows, int32_t cols) {
  Plane<uint8_t> out(rows, cols);
  const int32_t top = (image.rows - rows) / 2, left = (image.cols - cols) / 2;
  for (int32_t y = 0; y < rows; ++y)
    for (int32_t x = 0; x < cols; ++x) out.at(y, x) = image.at(top + y, left + x);
  return out;
}

TEST_F(ScaleSpaceTest, DifferencesOfGaussiansOfAFingerprint) {
  struct Case {
    const char* what;
    Plane<uint8_t> frame;
    VxScaleSpaceParams params;
  };
  const auto synthetic = vxtest::LoadFingerprint("fingerprints/fvc2000-db4b/101_1.bmp");
  const auto capacitive = vxtest::LoadFingerprint("fingerprints/fvc2002-db3b/101_1.bmp");
  ASSERT_FALSE(synthetic.data.empty());
  ASSERT_FALSE(capacitive.data.empty());
  // The small sensor's road: the 40 x 196 frame enlarged by 3/2 with the Q12 resize.
  const auto narrow = Window(capacitive, 40, 196);
  Plane<uint8_t> enlarged(60, 294);
  ASSERT_EQ(VxResizeBilinear_8u(narrow.ptr(), 40, 196, enlarged.ptr(), 60, 294), 0);
  const std::vector<Case> cases = {
      {"96 x 96, doubled, mode 4, two octaves", Window(synthetic, 96, 96), {true, 4, 2, 3}},
      {"96 x 96 capacitive, doubled, mode 4", Window(capacitive, 96, 96), {true, 4, 2, 3}},
      {"40 x 196 at 3/2, mode 16, one octave", enlarged, {false, 16, 1, 3}},
      {"56 x 56, doubled, mode 0", Window(synthetic, 56, 56), {true, 0, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VxScaleSpace space{};
    ASSERT_EQ(VxBuildScaleSpace(c.frame.ptr(), c.frame.rows, c.frame.cols, &c.params, &space), 0);
    const auto want = NaiveDog(c.frame, c.params);
    ASSERT_EQ(static_cast<size_t>(space.octaves), want.size());
    for (size_t o = 0; o < want.size(); ++o) {
      ASSERT_EQ(static_cast<size_t>(space.levels - 1), want[o].size());
      for (size_t i = 0; i < want[o].size(); ++i) {
        const auto got = ImagePlane(space.dog[o][i]);
        ASSERT_EQ(got.rows, want[o][i].rows);
        ASSERT_EQ(got.cols, want[o][i].cols);
        double peak = 0;
        for (float v : got.data) peak = std::max(peak, std::abs(static_cast<double>(v)));
        EXPECT_LT(MaxAbsDiff(got, want[o][i]), 5e-3) << "octave " << o << " level " << i;
        // A blur level with passes leaves a real difference; mode 16's top level has none.
        if (!(c.params.pyrMode == 16 && i == 4)) {
          EXPECT_GT(peak, 0.5) << "octave " << o << " level " << i;
        }
      }
    }
    VxReleaseScaleSpace(&space);
  }
}

// A workspace built again for frames of the same shape writes into the images it has: the same
// images, the same bits as a fresh build; a new shape replaces them; the release frees them all
// (the fixture checks that no block stays alive).
TEST_F(ScaleSpaceTest, RepeatedBuildsReuseTheWorkspace) {
  const auto print = vxtest::LoadFingerprint("fingerprints/fvc2000-db4b/101_1.bmp");
  ASSERT_FALSE(print.data.empty());
  const VxScaleSpaceParams params{true, 4, 2, 3};
  const auto first = Window(print, 96, 96);
  const Plane<uint8_t> second = vxtest::RandomPlane<uint8_t>(96, 96, 5, 0, 255);
  VxScaleSpace fresh{};
  ASSERT_EQ(VxBuildScaleSpace(second.ptr(), 96, 96, &params, &fresh), 0);

  VxScaleSpace space{};
  ASSERT_EQ(VxBuildScaleSpace(first.ptr(), 96, 96, &params, &space), 0);
  const VxImage* top = space.dog[1][4];
  const VxImage* scratch = space.scratch[0];
  const uint32_t live = VxGetSafeAllocCount();
  ASSERT_EQ(VxBuildScaleSpace(second.ptr(), 96, 96, &params, &space), 0);
  EXPECT_EQ(VxGetSafeAllocCount(), live);
  EXPECT_EQ(space.dog[1][4], top);
  EXPECT_EQ(space.scratch[0], scratch);
  for (int32_t o = 0; o < 2; ++o)
    for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(ImagePlane(space.dog[o][i]), ImagePlane(fresh.dog[o][i]));

  const auto narrow = Window(print, 40, 60);
  ASSERT_EQ(VxBuildScaleSpace(narrow.ptr(), 40, 60, &params, &space), 0);
  EXPECT_EQ(space.dog[0][0]->width, 120);
  EXPECT_EQ(space.dog[1][0]->height, 40);

  const VxScaleSpaceParams tooMany{true, 4, VX_SCALE_MAX_OCTAVES + 1, 3};
  EXPECT_EQ(VxBuildScaleSpace(narrow.ptr(), 40, 60, &tooMany, &space), -1);
  EXPECT_EQ(VxBuildScaleSpace(nullptr, 40, 60, &params, &space), -1);
  VxReleaseScaleSpace(&space);
  VxReleaseScaleSpace(&fresh);
  VxReleaseScaleSpace(nullptr);
}

}  // namespace

}  // namespace scale_space_test

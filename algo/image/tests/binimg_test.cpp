// Binary images and binarisation: the bit accessors, the building blocks against OpenCV and
// brute-force references written from the formulas, both binarisations on fingerprint windows,
// the failure tables with every allocation refused in turn, and the diagnostic dumps.
#include <unistd.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "image/vx_binimg.h"
#include "test_support/vx_test.h"
#include "test_support/vx_test_cv.h"

namespace binimg_test {

using vxtest::Plane;
using Texts = std::vector<std::string>;
namespace fs = std::filesystem;

// Fixture for every test here; the dump tests below extend it with a scratch folder.
class BinImgTest : public vxtest::AlgoTest {
 protected:
  // Clears the enhancement hook after each test, so that a hook installed by one prep test cannot
  // change the binarisation of a later test; done before the base teardown runs.
  void TearDown() override {
    VxSetImPrepare(nullptr);
    AlgoTest::TearDown();
  }
};

// ---- references written from the formulas ---------------------------------------------------

int32_t Mirror(int32_t p, int32_t n) { return p < 0 ? -1 - p : (p >= n ? 2 * n - 1 - p : p); }
// Reflect skips the edge pixel while Mirror above repeats it: for n = 5, Reflect maps -1 to 1 and
// 5 to 3, Mirror maps -1 to 0 and 5 to 4. The second binarisation's reference uses Reflect,
// everything else Mirror.
int32_t Reflect(int32_t p, int32_t n) { return p < 0 ? -p : (p >= n ? 2 * n - 2 - p : p); }

// Odd-sized Gaussian mask normalised to sum 1. The size is 6 sigma rounded half up, truncated
// through uint16_t and made odd with |1: sigma 0.8 gives 4.8 + 0.5 = 5.3, so 5; 0.25 gives 2 | 1 =
// 3; 0.05 gives 0 | 1 = 1; 2.0 gives 12 | 1 = 13.
std::vector<float> RefMask(float sigma) {
  // The mask is compared for exact equality below, so the float operations here keep a fixed
  // order: the exponent factor is -1 / (2 sigma^2), built as (sigma + sigma) * sigma.
  const float c = -1.0f / ((sigma + sigma) * sigma);
  const float six = 6.0f * sigma;
  const auto size = static_cast<int32_t>(static_cast<uint16_t>(std::trunc(six + 0.5f))) | 1;
  const int32_t r = size / 2;
  std::vector<float> m(static_cast<size_t>(size));
  // The centre weight is exp(0) = 1 before scaling; the sum starts at 1 and adds each right-hand
  // weight twice, once for itself and once for its mirror on the left.
  m[r] = 1.0f;
  float sum = 1.0f;
  for (int32_t i = r + 1; i < size; ++i) {
    const auto d = static_cast<float>(i - r);
    m[i] = std::exp(d * c * d);
    sum = sum + (m[i] + m[i]);
  }
  // The centre and the right half are scaled by the reciprocal of the sum, and each scaled weight
  // is copied to its mirror index 2r - i (for r = 2, index 3 goes to 1 and 4 to 0).
  const float inv = 1.0f / sum;
  m[r] = m[r] * inv;
  for (int32_t i = r + 1; i < size; ++i) {
    m[i] = inv * m[i];
    m[2 * r - i] = m[i];
  }
  return m;
}

// Separable smoothing with the mirror border, rows first: pairs of samples added as integers,
// the column pass adding pairs of row results, centre weight first, then the pairs outside in.
Plane<float> RefGauss(const Plane<uint8_t>& src, float sigma) {
  // Mask index k for k < r holds the weight at distance r - k, so k = 0 is the outermost pair; the
  // loops below therefore add pairs from the outside in after the centre.
  const std::vector<float> m = RefMask(sigma);
  const int32_t r = static_cast<int32_t>(m.size()) / 2;
  const int32_t h = src.rows;
  const int32_t w = src.cols;
  // Float intermediate holding the row pass, read by the column pass with the same mirror border.
  Plane<float> across(h, w);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      // Both uint8_t samples of a pair are promoted to int and added before the one conversion to
      // float, as the formula comment above describes.
      float t = static_cast<float>(src.at(y, x)) * m[r];
      for (int32_t k = 0; k < r; ++k)
        t = t + static_cast<float>(src.at(y, Mirror(x - r + k, w)) + src.at(y, Mirror(x + r - k, w))) * m[k];
      across.at(y, x) = t;
    }
  Plane<float> out(h, w);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      float d = across.at(y, x) * m[r];
      for (int32_t k = 0; k < r; ++k)
        d = d + (across.at(Mirror(y + r - k, h), x) + across.at(Mirror(y - r + k, h), x)) * m[k];
      out.at(y, x) = d;
    }
  return out;
}

// Range normalisation over the (2r+1)^2 window with the mirror border.
Plane<float> RefQuanti(const Plane<float>& src, int32_t r, bool flatTest) {
  // Brute-force reference: for each pixel, the minimum and maximum over the whole mirrored window,
  // then the pixel rescaled to [0, 1] within that range.
  Plane<float> out(src.rows, src.cols);
  for (int32_t y = 0; y < src.rows; ++y)
    for (int32_t x = 0; x < src.cols; ++x) {
      float mx = -INFINITY;
      float mn = INFINITY;
      for (int32_t v = y - r; v <= y + r; ++v)
        for (int32_t u = x - r; u <= x + r; ++u) {
          mx = std::max(mx, src.at(Mirror(v, src.rows), Mirror(u, src.cols)));
          mn = std::min(mn, src.at(Mirror(v, src.rows), Mirror(u, src.cols)));
        }
      const float v = src.at(y, x);
      // With flatTest a range of 1e-6 or less keeps the input value; the negated > also keeps it
      // when the range is NaN. Without flatTest a flat window divides 0 by 0 and yields NaN.
      out.at(y, x) = (flatTest && !(std::fabs(mx - mn) > 1e-6)) ? v : (v - mn) / (mx - mn);
    }
  return out;
}

// Bits of a binary image of w x h pixels, as 0/1 values in pixel order.
std::vector<uint8_t> Bits(const uint64_t* words, int32_t n) {
  std::vector<uint8_t> out(static_cast<size_t>(n));
  // Bit i lives in word i >> 6 at position i & 63, least significant first: pixel 70 is bit 6 of
  // word 1.
  for (int32_t i = 0; i < n; ++i) out[static_cast<size_t>(i)] = static_cast<uint8_t>((words[i >> 6] >> (i & 63)) & 1);
  return out;
}

// Strictly above 0.5 gives 1, so a value of exactly 0.5 gives 0.
std::vector<uint8_t> Threshold(const Plane<float>& q) {
  std::vector<uint8_t> out;
  for (float v : q.data) out.push_back(v > 0.5f ? 1 : 0);
  return out;
}

// First binarisation from the formulas: smoothing with sigma 0.8, range normalisation over 11 x 11
// windows (r = 5) with the flat test, then the 0.5 threshold.
std::vector<uint8_t> RefBinImg(const Plane<uint8_t>& img) { return Threshold(RefQuanti(RefGauss(img, 0.8f), 5, true)); }

// Second binarisation from the formulas: a 3 x 3 median with the reflect border, inverted as 255
// minus the median, then per-pixel sum and sum of squares over the reflected 11 x 11 window of the
// inverted plane.
std::vector<uint8_t> RefBinImgV2(const Plane<uint8_t>& img) {
  const int32_t h = img.rows;
  const int32_t w = img.cols;
  Plane<uint8_t> inv(h, w);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      std::vector<uint8_t> v;
      for (int32_t dy = -1; dy <= 1; ++dy)
        for (int32_t dx = -1; dx <= 1; ++dx) v.push_back(img.at(Reflect(y + dy, h), Reflect(x + dx, w)));
      // Nine samples sorted, so v[4] is the median.
      std::sort(v.begin(), v.end());
      inv.at(y, x) = static_cast<uint8_t>(255 - v[4]);
    }
  std::vector<uint8_t> out;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      int64_t s = 0;
      int64_t s2 = 0;
      for (int32_t v = y - 5; v <= y + 5; ++v)
        for (int32_t u = x - 5; u <= x + 5; ++u) {
          const int64_t p = inv.at(Reflect(v, h), Reflect(u, w));
          s += p;
          s2 += p * p;
        }
      const float fs = static_cast<float>(s);
      const float mean = fs * 0.008264462f;
      // The variance term is 121 times the sum of squares minus the squared sum, scaled by a fixed
      // constant; the products are formed in float from the 64-bit integer sums.
      const float var = (static_cast<float>(s2) * 121.0f - fs * fs) * 6.887052586534992e-05f;
      const float sd = std::sqrt(var);
      // The threshold is 0.9 times the mean plus the standard deviation weighted by a fraction of
      // the mean. The bit is 1 where the threshold exceeds the inverted pixel, so a pixel whose
      // inverted value equals the threshold gives 0.
      const float t = sd * (mean * 0.00078125f) + mean * 0.9f;
      out.push_back(t > static_cast<float>(inv.at(y, x)) ? 1 : 0);
    }
  return out;
}

// Fingerprint windows: a touch covers a small part of the finger.
Plane<uint8_t> Window(int32_t rows, int32_t cols, int32_t top, int32_t left) {
  // The block from (top, left) of rows x cols must lie inside the loaded print; the copy does no
  // bounds checks of its own.
  const Plane<uint8_t> print = vxtest::LoadFingerprint("fingerprints/fvc2002-db3b/101_1.bmp");
  Plane<uint8_t> out(rows, cols);
  for (int32_t y = 0; y < rows; ++y)
    for (int32_t x = 0; x < cols; ++x) out.at(y, x) = print.at(top + y, left + x);
  return out;
}

// ---- bit accessors ---------------------------------------------------------------------------

TEST_F(BinImgTest, BitAccessors) {
  // Index 63 is the top bit of word 0 and index 64 is bit 0 of word 1. The array length is counted
  // in words, so 128 is the first index past two words.
  uint64_t words[2] = {0, 0};
  EXPECT_EQ(VxSetBitValue(words, 63, 2, 1), 0);
  EXPECT_EQ(VxSetBitValue(words, 64, 2, 7), 0);  // any non-zero value sets
  EXPECT_EQ(words[0], uint64_t{1} << 63);
  EXPECT_EQ(words[1], 1u);
  uint8_t v = 9;
  EXPECT_EQ(VxGetBitValue(words, 63, 2, &v), 0);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(VxGetBitValue(words, 62, 2, &v), 0);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(VxSetBitValue(words, 64, 2, 0), 0);
  EXPECT_EQ(words[1], 0u);
  // Successful accesses write nothing to the log.
  EXPECT_TRUE(LogTexts().empty());
  // Failures: arrLen 0, an index past the array, a null array; nothing read or written.
  v = 9;
  EXPECT_EQ(VxGetBitValue(words, 0, 0, &v), 65535);
  EXPECT_EQ(VxGetBitValue(words, 128, 2, &v), 65535);
  EXPECT_EQ(VxGetBitValue(nullptr, 0, 2, &v), 65535);
  // v still holds 9: none of the three refused reads stored into it.
  EXPECT_EQ(v, 9);
  EXPECT_EQ(VxSetBitValue(words, 0, 0, 1), 65535);
  EXPECT_EQ(VxSetBitValue(words, 128, 2, 1), 65535);
  EXPECT_EQ(VxSetBitValue(nullptr, 0, 2, 1), 65535);
  EXPECT_EQ(words[0], uint64_t{1} << 63);
  EXPECT_EQ(words[1], 0u);
  // Each refusal logs one line: three for the getter, then three for the setter, in call order.
  const Texts get(3, "veltrix-lib:VxGetBitValue...!pArr || index >= arrLen\n");
  const Texts set(3, "veltrix-lib:VxSetBitValue...!pArr || index >= arrLen\n");
  Texts want = get;
  want.insert(want.end(), set.begin(), set.end());
  EXPECT_EQ(LogTexts(), want);

  uint64_t* owned = reinterpret_cast<uint64_t*>(VxSafeAlloc(16));
  // Releasing frees the array and nulls the caller's pointer; a second release of the null pointer
  // still returns 0.
  EXPECT_EQ(VxReleaseBitImage(&owned), 0);
  EXPECT_EQ(owned, nullptr);
  EXPECT_EQ(VxReleaseBitImage(&owned), 0);
}

// ---- building blocks -------------------------------------------------------------------------

TEST_F(BinImgTest, GaussianMaskSizesAndWeights) {
  struct Case {
    float sigma;
    uint16_t size;
  };
  // Expected sizes follow the rounding traced in RefMask.
  for (const Case c : {Case{0.8f, 5}, Case{0.25f, 3}, Case{0.05f, 1}, Case{1.5f, 9}, Case{2.0f, 13}}) {
    SCOPED_TRACE(c.sigma);
    uint16_t size = 0;
    float* mask = nullptr;
    ASSERT_EQ(VxGenConvMask(&c.sigma, &size, &mask), 0);
    ASSERT_EQ(size, c.size);
    const std::vector<float> want = RefMask(c.sigma);
    // The library mask must equal the reference bit for bit, not just within a tolerance.
    EXPECT_EQ(std::vector<float>(mask, mask + size), want);
    // The same Gaussian OpenCV makes, up to float rounding.
    const cv::Mat cvKernel = cv::getGaussianKernel(size, c.sigma, CV_64F);
    // The OpenCV kernel is computed in double, so agreement is only asked to 2e-7.
    for (uint16_t i = 0; i < size; ++i) EXPECT_NEAR(mask[i], cvKernel.at<double>(i), 2e-7) << i;
    // A mask passed in is freed first.
    ASSERT_EQ(VxGenConvMask(&c.sigma, &size, &mask), 0);
    // Only the second mask is freed here; the first was released inside the second call.
    VxSafeFree(mask);
  }
  // A refused mask: size written, the old mask freed, null handed back.
  const float sigma = 0.8f;
  uint16_t size = 0;
  // A live mask is passed in so the failure path is seen to free it. The refused allocation is the
  // first one the call makes, yet the size 5 is already written.
  float* mask = reinterpret_cast<float*>(VxSafeAlloc(8));
  VxTestFailNthAlloc(1);
  EXPECT_EQ(VxGenConvMask(&sigma, &size, &mask), 65535);
  EXPECT_EQ(size, 5);
  EXPECT_EQ(mask, nullptr);
  EXPECT_EQ(LogTexts().back(), "veltrix-lib:VxGenConvMask...pTemp == NULL\n");
}

TEST_F(BinImgTest, BorderFillsMatchOpenCvReflect) {
  uint32_t seed = 400;
  for (const VxSize& size : {VxSize{7, 13}, VxSize{13, 7}, VxSize{40, 196}, VxSize{1, 9}}) {
    const Plane<uint8_t> p8 = vxtest::RandomPlane<uint8_t>(size.row, size.col, seed++, 0, 255);
    const Plane<float> p32 = vxtest::RandomPlane<float>(size.row, size.col, seed++, -5.0f, 5.0f);
    vxtest::ImagePtr img8 = vxtest::ImageFromPlane(p8);
    vxtest::ImagePtr img32 = vxtest::ImageFromPlane(p32);
    for (const auto& [kh, kw] : {std::pair<uint16_t, uint16_t>{5, 5}, {2, 3}, {0, 11}, {3, 0}, {11, 11}}) {
      // Cases whose half-kernel exceeds the plane are skipped; for 1 x 9, kernel height 5 would
      // need 2 rows of border from a single row. Even kernels pad k >> 1 on each side, so 2 pads
      // by 1, and 0 pads nothing.
      if ((kh >> 1) > size.row || (kw >> 1) > size.col) continue;
      SCOPED_TRACE(testing::Message() << size.row << "x" << size.col << " kh " << kh << " kw " << kw);
      const int py = kh >> 1;
      const int px = kw >> 1;
      cv::Mat want8;
      cv::Mat want32;
      // BORDER_REFLECT repeats the edge pixel, like Mirror.
      cv::copyMakeBorder(vxtest::ToMat(p8), want8, py, py, px, px, cv::BORDER_REFLECT);
      cv::copyMakeBorder(vxtest::ToMat(p32), want32, py, py, px, px, cv::BORDER_REFLECT);
      VxImage* out = nullptr;
      ASSERT_EQ(VxImgBoundFill_8u(img8.get(), kh, kw, &out), 0);
      vxtest::ImagePtr own8(out);
      EXPECT_EQ(vxtest::PlaneFromImage<uint8_t>(*out), vxtest::FromMat<uint8_t>(want8));
      // Into an image passed in.
      ASSERT_EQ(VxImgBoundFill_8u(img8.get(), kh, kw, &out), 0);
      EXPECT_EQ(out, own8.get());
      // Reset so that the float fill allocates a fresh image owned by own32.
      out = nullptr;
      ASSERT_EQ(VxImgBoundFill_32f(img32.get(), kh, kw, &out), 0);
      vxtest::ImagePtr own32(out);
      EXPECT_EQ(vxtest::PlaneFromImage<float>(*out), vxtest::FromMat<float>(want32));
    }
  }
}

TEST_F(BinImgTest, BorderFillRefusals) {
  vxtest::ImagePtr img8 = vxtest::ImageFromPlane(vxtest::RampPlane<uint8_t>(4, 6));
  vxtest::ImagePtr img32 = vxtest::MakeImage(4, 6, DEPTH_32F);
  // A 3 x 3 kernel pads 4 x 6 to 6 x 8, so this 4 x 6 output has the wrong size and is refused
  // with "input error".
  vxtest::ImagePtr wrongSize = vxtest::MakeImage(4, 6, DEPTH_8U);
  VxImage* out = nullptr;
  EXPECT_EQ(VxImgBoundFill_8u(img32.get(), 3, 3, &out), 65535);
  EXPECT_EQ(VxImgBoundFill_32f(img8.get(), 3, 3, &out), 65535);
  EXPECT_EQ(VxImgBoundFill_8u(img8.get(), 10, 3, &out), 65535);  // 5 rows of border from 4
  // out stays null through all three refusals before it: nothing was allocated.
  EXPECT_EQ(out, nullptr);
  out = wrongSize.get();
  EXPECT_EQ(VxImgBoundFill_8u(img8.get(), 3, 3, &out), 65535);
  EXPECT_EQ(LogTexts(), (Texts{"veltrix-lib:VxImgBoundFill_8u...DEPTH_8U != pSrc->depth\n",
                               "veltrix-lib:VxImgBoundFill_32f...DEPTH_32F != pSrc->depth\n",
                               "veltrix-lib:VxImgBoundFill_8u...border larger than the image\n",
                               "veltrix-lib:VxImgBoundFill_8u...input error\n"}));
}

TEST_F(BinImgTest, GaussianSmoothingMatchesTheReference) {
  uint32_t seed = 410;
  for (const VxSize& size : {VxSize{7, 13}, VxSize{13, 7}, VxSize{40, 196}, VxSize{3, 5}}) {
    for (const float sigma : {0.8f, 0.25f, 0.5f}) {
      SCOPED_TRACE(testing::Message() << size.row << "x" << size.col << " sigma " << sigma);
      const Plane<uint8_t> p = vxtest::RandomPlane<uint8_t>(size.row, size.col, seed++, 0, 255);
      vxtest::ImagePtr img = vxtest::ImageFromPlane(p);
      const Plane<float> want = RefGauss(p, sigma);
      // Runs the lambda once per instruction-set path the helper selects, so each path must give
      // the reference bits.
      vxtest::ForEachIsa([&] {
        // The smoothing overwrites its output pointer whatever it held, unlike the border fills,
        // which reuse a non-null output.
        VxImage* out = reinterpret_cast<VxImage*>(0x1);  // not looked at
        ASSERT_EQ(VxGaussImg(img.get(), sigma, &out), 0);
        vxtest::ImagePtr own(out);
        EXPECT_EQ(out->depth, DEPTH_32F);
        // Exact float equality with RefGauss: the library must add in the same order as the
        // reference.
        EXPECT_EQ(vxtest::PlaneFromImage<float>(*out), want);
      });
    }
  }
  // A float source fails in the border fill: both messages.
  vxtest::ImagePtr f = vxtest::MakeImage(8, 8, DEPTH_32F);
  VxImage* out = nullptr;
  // Cleared so that only the two failure lines of this call are compared: the inner refusal first,
  // then the smoothing's own.
  log_.Clear();
  EXPECT_EQ(VxGaussImg(f.get(), 0.8f, &out), 65535);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(LogTexts(), (Texts{"veltrix-lib:VxImgBoundFill_8u...DEPTH_8U != pSrc->depth\n",
                               "veltrix-lib:VxGaussImg...VxImgBoundFill_8u != 0\n"}));
}

TEST_F(BinImgTest, ConvolutionChecksAnOutputPassedIn) {
  // A 9 x 12 padded input with a 5-wide mask gives a 5 x 8 output (4 fewer each way). An output
  // passed in must match that size and be float.
  vxtest::ImagePtr padded = vxtest::MakeImage(9, 12, DEPTH_8U);
  const uint16_t size = 5;
  const std::vector<float> mask = RefMask(0.8f);
  vxtest::ImagePtr right = vxtest::MakeImage(5, 8, DEPTH_32F);
  vxtest::ImagePtr wrong = vxtest::MakeImage(5, 9, DEPTH_32F);
  vxtest::ImagePtr wrongDepth = vxtest::MakeImage(5, 8, DEPTH_8U);
  VxImage* out = right.get();
  EXPECT_EQ(VxGenConvImg(padded.get(), &size, mask.data(), &out), 0);
  out = wrong.get();
  EXPECT_EQ(VxGenConvImg(padded.get(), &size, mask.data(), &out), 65535);
  out = wrongDepth.get();
  EXPECT_EQ(VxGenConvImg(padded.get(), &size, mask.data(), &out), 65535);
  // The two refused outputs each log the same line.
  EXPECT_EQ(LogTexts(), (Texts{2, "veltrix-lib:VxGenConvImg...input error\n"}));
}

TEST_F(BinImgTest, RangeNormalisationMatchesTheReference) {
  uint32_t seed = 420;
  for (const VxSize& size : {VxSize{7, 13}, VxSize{13, 7}, VxSize{40, 196}, VxSize{11, 11}}) {
    // Random values with flat patches, so that flat and sloped windows both occur.
    Plane<float> p = vxtest::RandomPlane<float>(size.row, size.col, seed++, 0.0f, 1.0f);
    // The top-left quarter is set to 0.25, so windows fully inside it are flat and take the
    // flat-test branch.
    for (int32_t y = 0; y < size.row / 2; ++y)
      for (int32_t x = 0; x < size.col / 2; ++x) p.at(y, x) = 0.25f;
    vxtest::ImagePtr img = vxtest::ImageFromPlane(p);
    for (int32_t r : {1, 3, 5}) {
      if (r > size.row || r > size.col) continue;
      SCOPED_TRACE(testing::Message() << size.row << "x" << size.col << " r " << r);
      // VxQuantiImg is checked against the flat-test reference and VxQuantiImg_v2 against the form
      // without it.
      const Plane<float> want = RefQuanti(p, r, true);
      const Plane<float> want2 = RefQuanti(p, r, false);
      vxtest::ForEachIsa([&] {
        VxImage* out = nullptr;
        ASSERT_EQ(VxQuantiImg(img.get(), r, &out), 0);
        vxtest::ImagePtr own(out);
        EXPECT_EQ(vxtest::PlaneFromImage<float>(*out), want);
        VxImage* out2 = nullptr;
        ASSERT_EQ(VxQuantiImg_v2(img.get(), r, &out2), 0);
        vxtest::ImagePtr own2(out2);
        const Plane<float> got2 = vxtest::PlaneFromImage<float>(*out2);
        for (size_t i = 0; i < got2.data.size(); ++i) {
          // NaN never compares equal to itself, so NaN cells are matched by isnan instead of
          // ASSERT_EQ.
          if (std::isnan(want2.data[i]))
            ASSERT_TRUE(std::isnan(got2.data[i])) << i;  // a flat window: 0 / 0
          else
            ASSERT_EQ(got2.data[i], want2.data[i]) << i;
        }
      });
    }
  }
  // A range of 1e-6 or less keeps the value itself (not 0); a range of 2e-6 does not.
  for (const auto& [step, keeps] : {std::pair{5e-7f, true}, std::pair{2e-6f, false}}) {
    // On a 6 x 6 plane with r = 5 every mirrored window covers the whole plane, so each range is
    // exactly the step at (0, 0). A step of 5e-7 is within 1e-6, so 0.5 is kept; 2e-6 exceeds it,
    // so (0.5 - 0.5) / 2e-6 = 0.
    Plane<float> p(6, 6, 0.5f);
    p.at(0, 0) = 0.5f + step;
    vxtest::ImagePtr img = vxtest::ImageFromPlane(p);
    VxImage* out = nullptr;
    ASSERT_EQ(VxQuantiImg(img.get(), 5, &out), 0);
    vxtest::ImagePtr own(out);
    EXPECT_EQ(vxtest::PlaneFromImage<float>(*out).at(3, 3), keeps ? 0.5f : 0.0f) << step;
  }
}

// The previous scalar form of the range normalisation: column extremes rescanned for every output
// row, then running row extremes that rescan when the extreme leaves the window.
Plane<float> ScalarQuanti(const Plane<float>& src, int32_t r, bool flatTest) {
  // side = 2r is the window span minus one; the plane is padded by r on every side with the mirror
  // border, so padded (y + r, x + r) is source (y, x).
  const int32_t side = 2 * r, pw = src.cols + side;
  Plane<float> p(src.rows + side, pw);
  for (int32_t y = 0; y < p.rows; ++y)
    for (int32_t x = 0; x < pw; ++x) p.at(y, x) = src.at(Mirror(y - r, src.rows), Mirror(x - r, src.cols));
  std::vector<float> colMax(static_cast<size_t>(pw)), colMin(static_cast<size_t>(pw));
  Plane<float> out(src.rows, src.cols);
  for (int32_t y = 0; y < src.rows; ++y) {
    // For each output row, every padded column's extremes over padded rows y to y + side are
    // computed afresh. A value above the running maximum cannot also be below the minimum, so the
    // else is enough.
    for (int32_t c = 0; c < pw; ++c) {
      float mx = p.at(y, c), mn = mx;
      for (int32_t k = 1; k <= side; ++k) {
        const float v = p.at(y + k, c);
        if (v > mx)
          mx = v;
        else if (v < mn)
          mn = v;
      }
      colMax[static_cast<size_t>(c)] = mx;
      colMin[static_cast<size_t>(c)] = mn;
    }
    // Extreme of side + 1 consecutive column entries starting at from: the full horizontal window.
    const auto rescan = [&](const std::vector<float>& v, int32_t from, bool max) {
      float m = v[static_cast<size_t>(from)];
      for (int32_t j = from + 1; j <= from + side; ++j)
        if (max ? v[static_cast<size_t>(j)] > m : v[static_cast<size_t>(j)] < m) m = v[static_cast<size_t>(j)];
      return m;
    };
    float mx = 0.0f, mn = 0.0f;
    for (int32_t x = 0; x < src.cols; ++x) {
      const auto at = [](const std::vector<float>& v, int32_t i) { return v[static_cast<size_t>(i)]; };
      // The first column of each row scans its window in full; later columns update incrementally.
      if (x == 0) {
        mx = rescan(colMax, 0, true);
        mn = rescan(colMin, 0, false);
      } else {
        // If the entering column x + side beats the maximum, it is taken. Otherwise, if the
        // leaving column x - 1 held the maximum (>= catches ties), the window [x, x + side] is
        // rescanned. The minimum mirrors this with the comparisons reversed.
        if (at(colMax, x + side) > mx)
          mx = at(colMax, x + side);
        else if (at(colMax, x - 1) >= mx)
          mx = rescan(colMax, x, true);
        if (at(colMin, x + side) < mn)
          mn = at(colMin, x + side);
        else if (at(colMin, x - 1) <= mn)
          mn = rescan(colMin, x, false);
      }
      const float v = p.at(y + r, x + r);
      const float range = mx - mn;
      // The same 1e-6 flat rule as RefQuanti, with the range widened to double before the
      // comparison.
      out.at(y, x) = flatTest && !(static_cast<double>(std::fabs(range)) > 1e-6) ? v : (v - mn) / range;
    }
  }
  return out;
}

// The separable window extremes give the bits of the previous form, on the AVX2 and the baseline
// builds of the loops: smoothed fingerprint windows of both sensor shapes at several places, and
// random planes of odd sizes with flat patches.
TEST_F(BinImgTest, RangeNormalisationEqualsThePreviousScalarForm) {
  // Smoothed fingerprint windows of both shapes give realistic float input; the random planes
  // below add odd sizes and a flat patch of 17 over a third of the rows and half the columns.
  std::vector<Plane<float>> planes;
  for (const auto& [rows, cols] : {std::pair{96, 96}, std::pair{40, 196}})
    for (const Plane<uint8_t>& window : vxtest::FingerprintWindows(rows, cols)) {
      const vxtest::ImagePtr img = vxtest::ImageFromPlane(window);
      VxImage* smooth = nullptr;
      ASSERT_EQ(VxGaussImg(img.get(), 0.8f, &smooth), 0);
      const vxtest::ImagePtr own(smooth);
      planes.push_back(vxtest::PlaneFromImage<float>(*smooth));
    }
  uint32_t seed = 430;
  for (const auto& [rows, cols] : {std::pair{11, 11}, std::pair{13, 37}, std::pair{37, 13}, std::pair{23, 9}}) {
    Plane<float> p = vxtest::RandomPlane<float>(rows, cols, seed++, 0.0f, 255.0f);
    for (int32_t y = 0; y < rows / 3; ++y)
      for (int32_t x = 0; x < cols / 2; ++x) p.at(y, x) = 17.0f;
    planes.push_back(p);
  }
  for (const Plane<float>& p : planes) {
    const vxtest::ImagePtr img = vxtest::ImageFromPlane(p);
    for (const int32_t r : {1, 3, 5}) {
      if (r > p.rows || r > p.cols) continue;
      SCOPED_TRACE(testing::Message() << p.rows << "x" << p.cols << " r " << r);
      for (const bool flatTest : {true, false}) {
        const Plane<float> want = ScalarQuanti(p, r, flatTest);
        vxtest::ForEachIsa([&] {
          VxImage* out = nullptr;
          // flatTest selects the function: VxQuantiImg keeps flat values, VxQuantiImg_v2 divides
          // them.
          ASSERT_EQ(flatTest ? VxQuantiImg(img.get(), r, &out) : VxQuantiImg_v2(img.get(), r, &out), 0);
          const vxtest::ImagePtr own(out);
          const Plane<float> got = vxtest::PlaneFromImage<float>(*out);
          // memcmp compares bit patterns, so -0 against +0 or differing NaN payloads also fail.
          ASSERT_EQ(std::memcmp(got.ptr(), want.ptr(), sizeof(float) * got.data.size()), 0);
        });
        // Stops at the first fatal mismatch instead of repeating it for every later plane.
        if (HasFatalFailure()) return;
      }
    }
  }
}

// ---- VxGenBinImg -----------------------------------------------------------------------------

TEST_F(BinImgTest, BinariseFingerprintWindowsLikeTheReference) {
  struct Case {
    const char* what;
    Plane<uint8_t> img;
  };
  const Case cases[] = {
      {"96 x 96 window", Window(96, 96, 100, 100)},
      {"40 x 196 window", Window(196, 40, 50, 130)},
      {"196 x 40 window", Window(40, 196, 130, 50)},
      {"7 x 13 noise", vxtest::RandomPlane<uint8_t>(7, 13, 1, 0, 255)},
      {"13 x 5 ramp", vxtest::RampPlane<uint8_t>(13, 5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vxtest::ImagePtr img = vxtest::ImageFromPlane(c.img);
    const int32_t n = c.img.rows * c.img.cols;
    const std::vector<uint8_t> want = RefBinImg(c.img);
    const auto ones = std::count(want.begin(), want.end(), 1);
    // Checks the reference itself: between a fifth and four fifths ones, so a constant result
    // cannot pass by accident.
    EXPECT_GT(ones, n / 5);  // a picture with both kinds of bits, not a flat answer
    EXPECT_LT(ones, 4 * n / 5);
    vxtest::ForEachIsa([&] {
      uint64_t* words = nullptr;
      uint16_t count = 0;
      ASSERT_EQ(VxGenBinImg(img.get(), &words, &count), 0);
      // One bit per pixel, rounded up to whole words: 7 x 13 = 91 pixels take 2 words.
      EXPECT_EQ(count, (n + 63) / 64);
      EXPECT_EQ(Bits(words, n), want);
      // Past the last pixel the array it allocated is zero.
      if (n % 64 != 0) {
        // For 91 pixels, bits 27 to 63 of word 1 must be zero. The 96 x 96 window fills exactly
        // 144 words and skips this check.
        EXPECT_EQ(words[count - 1] >> (n % 64), 0u);
      }
      VxReleaseBitImage(&words);
    });
  }
}

TEST_F(BinImgTest, BinariseWorkedCases) {
  // 100 x 100: 10,000 pixels in 157 words.
  vxtest::ImagePtr big = vxtest::ImageFromPlane(Window(100, 100, 0, 0));
  uint64_t* words = nullptr;
  uint16_t count = 0;
  ASSERT_EQ(VxGenBinImg(big.get(), &words, &count), 0);
  // 10,000 / 64 = 156.25, so 157 words.
  EXPECT_EQ(count, 157);
  VxReleaseBitImage(&words);
  // Constant images are flat everywhere: the bit is the grey value itself above 0.5.
  for (const uint8_t grey : {0, 1, 200}) {
    vxtest::ImagePtr flat = vxtest::ImageFromPlane(Plane<uint8_t>(9, 14, grey));
    ASSERT_EQ(VxGenBinImg(flat.get(), &words, &count), 0);
    // Smoothing a constant plane gives the constant again and every window is flat, so the value
    // itself meets the 0.5 threshold: grey 1 gives 1.0 and a bit, grey 0 gives none.
    EXPECT_EQ(Bits(words, 9 * 14), std::vector<uint8_t>(9 * 14, grey >= 1 ? 1 : 0)) << int(grey);
    VxReleaseBitImage(&words);
  }
  // A caller's array is written in place; bits past the last pixel keep their ones.
  vxtest::ImagePtr img = vxtest::ImageFromPlane(vxtest::RandomPlane<uint8_t>(7, 9, 3, 0, 255));
  // One word of ones for 7 x 9 = 63 pixels. Bit 63 lies past the last pixel and stays set here,
  // unlike in VxGenBinImg_v2, which clears it.
  std::vector<uint64_t> mine(1, ~uint64_t{0});
  words = mine.data();
  ASSERT_EQ(VxGenBinImg(img.get(), &words, &count), 0);
  EXPECT_EQ(words, mine.data());
  EXPECT_EQ(count, 1);
  EXPECT_EQ(mine[0] >> 63, 1u);
  // The same seed regenerates the same plane for the reference.
  EXPECT_EQ(Bits(mine.data(), 63), RefBinImg(vxtest::RandomPlane<uint8_t>(7, 9, 3, 0, 255)));
}

TEST_F(BinImgTest, ImagesBeyondSixteenBitPixelIndexesAreRefused) {
  // 65,536 pixels and more cannot be indexed by the 16-bit bit index: refused up front, word
  // count 0, nothing written, nothing allocated.
  for (const auto& [rows, cols] : {std::pair{256, 256}, std::pair{257, 256}, std::pair{1, 70000}}) {
    // 256 x 256 = 65,536 and 257 x 256 are just over the limit; 1 x 70,000 is over it in a single
    // row.
    vxtest::ImagePtr img = vxtest::MakeImage(rows, cols, DEPTH_8U);
    uint64_t marker = 0x1234;
    uint64_t* words = &marker;
    uint16_t count = 77;
    log_.Clear();
    const uint32_t before = VxGetSafeAllocCount();
    EXPECT_EQ(VxGenBinImg(img.get(), &words, &count), 65535);
    EXPECT_EQ(VxGetSafeAllocCount(), before);
    EXPECT_EQ(count, 0);
    // The marker word is untouched, so the caller's array is neither written nor replaced.
    EXPECT_EQ(marker, 0x1234u);
    EXPECT_EQ(LogTexts(), (Texts{"veltrix-lib:VxGenBinImg...width * height > 65535\n"}));
    count = 77;
    // The prep entry point applies the same limit and also zeroes the count.
    EXPECT_EQ(VxGenBinImgPrep(img.get(), &words, &count), 65535);
    EXPECT_EQ(count, 0);
  }
  // 65,535 pixels are fine.
  vxtest::ImagePtr img = vxtest::ImageFromPlane(vxtest::RandomPlane<uint8_t>(5, 13107, 1, 0, 255));
  uint64_t* words = nullptr;
  uint16_t count = 0;
  ASSERT_EQ(VxGenBinImg(img.get(), &words, &count), 0);
  EXPECT_EQ(count, 1024);
  VxReleaseBitImage(&words);
}

// Whether every text of `want` appears in `got`, in order.
bool Contains(const Texts& got, const Texts& want) {
  // Ordered subsequence match: the search resumes after each hit, so a text listed twice must
  // occur twice.
  auto it = got.begin();
  for (const std::string& w : want) {
    it = std::find(it, got.end(), w);
    if (it == got.end()) return false;
    ++it;
  }
  return true;
}

// Expected outcome of the run that refuses one allocation: the return code and messages that must
// appear in order, other lines allowed between them.
struct FailureRow {
  int32_t rc;
  Texts messages;  // appear in this order among the run's messages
};

// Runs body once per allocation with it refused and checks each run against its row.
void CheckFailureTable(vxtest::LogCapture& log, const std::vector<FailureRow>& rows,
                       const std::function<int32_t(uint64_t**, uint16_t*)>& body) {
  // Counts the runs in which the refusal actually fired, and indexes the table.
  size_t run = 0;
  // The helper runs the lambda with each allocation refused in turn. Its returned count must equal
  // the table length, so the table needs one row per allocation the body makes.
  const int faulted = vxtest::ForEachAllocFailure([&] {
    log.Clear();
    uint64_t* words = nullptr;
    // A non-zero preset, so a body can tell whether the count was written.
    uint16_t count = 0xBEEF;
    const int32_t rc = body(&words, &count);
    // When the refused index lies past the body's last allocation, nothing fails: the call must
    // succeed and its array is freed.
    if (!VxTestAllocFaultFired()) {
      EXPECT_EQ(rc, 0);
      VxReleaseBitImage(&words);
      return;
    }
    SCOPED_TRACE(testing::Message() << "refused allocation " << run + 1);
    EXPECT_EQ(words, nullptr);  // an array it allocated is not handed out
    // Stops before reading past the table if the body makes more allocations than rows.
    ASSERT_LT(run, rows.size());
    EXPECT_EQ(rc, rows[run].rc);
    EXPECT_TRUE(Contains(log.texts(), rows[run].messages)) << testing::PrintToString(log.texts());
    ++run;
  });
  EXPECT_EQ(static_cast<size_t>(faulted), rows.size());
}

// Outer lines of VxGenBinImg, shared by this table and the dump test.
const std::string kGaussFailed = "veltrix-lib:VxGenBinImg...VxGaussImg != 0\n";
const std::string kQuantiFailed = "veltrix-lib:VxGenBinImg...VxQuantiImg != 0\n";

TEST_F(BinImgTest, BinariseFailureTable) {
  vxtest::ImagePtr img = vxtest::ImageFromPlane(vxtest::RandomPlane<uint8_t>(9, 14, 5, 0, 255));
  const std::string mask = "veltrix-lib:VxGaussImg...VxGenConvMask != 0\n";
  const std::string pad8 = "veltrix-lib:VxGaussImg...VxImgBoundFill_8u != 0\n";
  const std::string conv = "veltrix-lib:VxGaussImg...VxGenConvImg != 0\n";
  const std::string pad32 = "veltrix-lib:VxQuantiImg...VxImgBoundFill_32f != 0\n";
  // Fourteen allocations in call order: the word array, the mask, the padded byte image (header,
  // then pixels), four convolution buffers, the normalisation's output image (two allocations,
  // only the outer line), the padded float image, and the max and min buffers.
  const std::vector<FailureRow> rows = {
      {65535, {"veltrix-lib:VxGenBinImg...pRet == NULL\n"}},
      {65535, {"veltrix-lib:VxGenConvMask...pTemp == NULL\n", mask, kGaussFailed}},
      {65535, {"veltrix-lib:VxImgBoundFill_8u...NULL == pRet\n", pad8, kGaussFailed}},  // header
      {65535, {"veltrix-lib:VxImgBoundFill_8u...NULL == pRet\n", pad8, kGaussFailed}},  // pixels
      {65535, {"veltrix-lib:VxGenConvImg...pDstTemp == NULL\n", conv, kGaussFailed}},
      {65535, {"veltrix-lib:VxGenConvImg...pDstTemp == NULL\n", conv, kGaussFailed}},
      {65535, {"veltrix-lib:VxGenConvImg...pSrcTemp == NULL\n", conv, kGaussFailed}},
      {65535, {"veltrix-lib:VxGenConvImg...pSrcTemp == NULL\n", conv, kGaussFailed}},
      {65535, {kQuantiFailed}},  // output image: no message of its own
      {65535, {kQuantiFailed}},
      {65535, {"veltrix-lib:VxImgBoundFill_32f...pRet == NULL\n", pad32, kQuantiFailed}},
      {65535, {"veltrix-lib:VxImgBoundFill_32f...pRet == NULL\n", pad32, kQuantiFailed}},
      {65535, {"veltrix-lib:VxQuantiImg...pBuffMax == NULL\n", kQuantiFailed}},
      {65535, {"veltrix-lib:VxQuantiImg...pBuffMin == NULL\n", kQuantiFailed}},
  };
  CheckFailureTable(log_, rows, [&](uint64_t** words, uint16_t* count) {
    const int32_t rc = VxGenBinImg(img.get(), words, count);
    // 9 x 14 = 126 pixels need (126 + 63) / 64 = 2 words. The count is written even when the first
    // allocation is refused.
    EXPECT_EQ(*count, 2);  // written before anything else
    return rc;
  });
}

// ---- VxGenBinImg_v2 --------------------------------------------------------------------------

TEST_F(BinImgTest, SecondBinarisationMatchesTheReference) {
  struct Case {
    const char* what;
    Plane<uint8_t> img;
  };
  const Case cases[] = {
      {"56 x 56 window", Window(56, 56, 120, 120)},
      {"50 x 52 window", Window(50, 52, 30, 200)},
      {"13 x 40 noise", vxtest::RandomPlane<uint8_t>(13, 40, 2, 0, 255)},
      {"40 x 13 ramp", vxtest::RampPlane<uint8_t>(40, 13)},
      {"6 x 6", vxtest::RandomPlane<uint8_t>(6, 6, 3, 0, 255)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vxtest::ImagePtr img = vxtest::ImageFromPlane(c.img);
    const int32_t n = c.img.rows * c.img.cols;
    // A caller's array full of ones: the bits past the last pixel are cleared.
    std::vector<uint64_t> mine(static_cast<size_t>((n + 63) / 64), ~uint64_t{0});
    uint64_t* words = mine.data();
    uint16_t count = 0;
    ASSERT_EQ(VxGenBinImg_v2(img.get(), &words, &count), 0);
    EXPECT_EQ(count, (n + 63) / 64);
    const std::vector<uint8_t> want = RefBinImgV2(c.img);
    EXPECT_EQ(Bits(words, n), want);
    const auto ones = std::count(want.begin(), want.end(), 1);
    // Reference sanity bounds for this binarisation: between a tenth and nine tenths ones.
    EXPECT_GT(ones, n / 10);
    EXPECT_LT(ones, 9 * n / 10);
    if (n % 64 != 0) {
      EXPECT_EQ(mine.back() >> (n % 64), 0u);
    }
  }
  // All equal 3 x 3 neighbourhoods: the median is the image. Uniformly white: no bit.
  vxtest::ImagePtr white = vxtest::ImageFromPlane(Plane<uint8_t>(20, 30, 255));
  uint64_t* words = nullptr;
  uint16_t count = 0;
  ASSERT_EQ(VxGenBinImg_v2(white.get(), &words, &count), 0);
  EXPECT_EQ(Bits(words, 600), std::vector<uint8_t>(600, 0));
  VxReleaseBitImage(&words);
}

TEST_F(BinImgTest, SecondBinarisationRefusesPlanesBeyondItsSignedCount) {
  // 32,768 pixels and more wrapped the signed 16-bit count into a tiny allocation.
  for (const auto& [rows, cols] : {std::pair{128, 256}, std::pair{181, 182}, std::pair{256, 256}}) {
    vxtest::ImagePtr img = vxtest::MakeImage(rows, cols, DEPTH_8U);
    uint64_t* words = nullptr;
    uint16_t count = 77;
    log_.Clear();
    EXPECT_EQ(VxGenBinImg_v2(img.get(), &words, &count), 65535);
    // The array stays null and the count keeps 77: this function leaves both untouched when it
    // refuses, whereas VxGenBinImg zeroes the count.
    EXPECT_EQ(words, nullptr);
    EXPECT_EQ(count, 77);
    EXPECT_EQ(LogTexts(), (Texts{"veltrix-lib:VxGenBinImg_v2...width * height > 32767\n"}));
  }
  // 32,767 pixels are fine.
  vxtest::ImagePtr img = vxtest::ImageFromPlane(vxtest::RandomPlane<uint8_t>(7, 4681, 4, 0, 255));
  uint64_t* words = nullptr;
  uint16_t count = 0;
  ASSERT_EQ(VxGenBinImg_v2(img.get(), &words, &count), 0);
  EXPECT_EQ(count, 512);
  VxReleaseBitImage(&words);
}

TEST_F(BinImgTest, SecondBinarisationFailureTable) {
  vxtest::ImagePtr img = vxtest::ImageFromPlane(vxtest::RandomPlane<uint8_t>(9, 14, 6, 0, 255));
  std::vector<FailureRow> rows;
  // Return codes group the allocations into three stages: 65534 for the first five (the fourth
  // logs under the VxGenBinImg name), 65533 for the last seven.
  for (int i = 0; i < 3; ++i) rows.push_back({65534, {}});                // A, B, C
  rows.push_back({65534, {"veltrix-lib:VxGenBinImg...pRet == NULL\n"}});  // word array
  rows.push_back({65534, {}});                                            // the 3 x 3 median's padded plane
  for (int i = 0; i < 7; ++i) rows.push_back({65533, {}});                // I, M, V, mean-variance buffers
  CheckFailureTable(log_, rows,
                    [&](uint64_t** words, uint16_t* count) { return VxGenBinImg_v2(img.get(), words, count); });
  // Too small for the 11 x 11 statistics: 65533.
  vxtest::ImagePtr small = vxtest::ImageFromPlane(vxtest::RandomPlane<uint8_t>(5, 9, 7, 0, 255));
  uint64_t* words = nullptr;
  uint16_t count = 0;
  EXPECT_EQ(VxGenBinImg_v2(small.get(), &words, &count), 65533);
  EXPECT_EQ(words, nullptr);
}

// ---- VxGenBinImgPrep -------------------------------------------------------------------------

// Test stand-ins for the enhancement front end.
int g_prepareCalls = 0;
// Filled by CopyOnly to check which image the front end receives.
const VxImage* g_prepareSrc = nullptr;
// Copies the pixels unchanged and returns -1. The prep call still succeeds, so the hook's return
// value does not decide the result.
int32_t CopyOnly(const VxImage* src, VxImage* dst) {
  ++g_prepareCalls;
  g_prepareSrc = src;
  std::memcpy(dst->imageData, src->imageData, static_cast<size_t>(src->imageSize));
  return -1;  // the result is not looked at
}
// Inverts every pixel, so the expected bits must come from the inverted plane.
int32_t CopyInverted(const VxImage* src, VxImage* dst) {
  for (int32_t i = 0; i < src->imageSize; ++i) dst->imageData[i] = static_cast<uint8_t>(255 - src->imageData[i]);
  return 0;
}

TEST_F(BinImgTest, PrepBinarisesWhatTheFrontEndPrepared) {
  const Plane<uint8_t> p = Window(40, 52, 60, 60);
  vxtest::ImagePtr img = vxtest::ImageFromPlane(p);
  Plane<uint8_t> inverted = p;
  for (uint8_t& v : inverted.data) v = static_cast<uint8_t>(255 - v);
  // The prep path's reference uses r = 3 (7 x 7 windows) without the flat test, unlike
  // VxGenBinImg.
  const auto want = [](const Plane<uint8_t>& enhanced) {
    return Threshold(RefQuanti(RefGauss(enhanced, 0.8f), 3, false));
  };

  for (const auto& [prepare, source] :
       {std::pair<VxImPrepareFn, const Plane<uint8_t>*>{nullptr, &p}, {&CopyOnly, &p}, {&CopyInverted, &inverted}}) {
    VxSetImPrepare(prepare);
    g_prepareCalls = 0;
    // 40 x 52 = 2,080 pixels take 33 words, since 2,080 / 64 = 32.5.
    std::vector<uint64_t> mine(33, ~uint64_t{0});
    uint64_t* words = mine.data();
    uint16_t count = 0;
    ASSERT_EQ(VxGenBinImgPrep(img.get(), &words, &count), 0);
    EXPECT_EQ(count, 33);
    EXPECT_EQ(Bits(words, 40 * 52), want(*source));
    // 2,080 % 64 = 32, so bits 32 to 63 of the last word must be cleared from their initial ones.
    EXPECT_EQ(mine[32] >> (2080 % 64), 0u);  // cleared past the last pixel
    if (prepare == &CopyOnly) {
      EXPECT_EQ(g_prepareCalls, 1);
      // The hook is called once and receives the caller's image pointer itself.
      EXPECT_EQ(g_prepareSrc, img.get());
    }
  }
}

TEST_F(BinImgTest, PrepFailureTable) {
  vxtest::ImagePtr img = vxtest::ImageFromPlane(vxtest::RandomPlane<uint8_t>(9, 14, 8, 0, 255));
  const std::string gauss = "veltrix-lib:VxGenBinImg.........VxGaussImg != 0\n";
  const std::string quanti = "veltrix-lib:VxGenBinImg.........VxQuantiImg != 0\n";
  // Sixteen allocations: the word array, two temporaries of VxCreateImage (65534), seven inside
  // the smoothing (the count of rows two to eight of the first table), then six in the
  // normalisation. This path logs with a longer prefix and lists only the outer lines for the
  // smoothing.
  std::vector<FailureRow> rows = {
      {65535, {"veltrix-lib:VxGenBinImg.........pRet == NULL\n"}},
      {65534, {"veltrix-lib:VxCreateImage...tmp_u8 == NULL\n"}},
      {65534, {"veltrix-lib:VxCreateImage...tmp_u8 == NULL\n"}},
  };
  for (int i = 0; i < 7; ++i) rows.push_back({65535, {gauss}});
  rows.push_back({65535, {quanti}});
  rows.push_back({65535, {quanti}});
  rows.push_back({65535, {"veltrix-lib:VxGaussImg...VxImgBoundFill_32f != 0\n", quanti}});
  rows.push_back({65535, {"veltrix-lib:VxGaussImg...VxImgBoundFill_32f != 0\n", quanti}});
  rows.push_back({65535, {"veltrix-lib:VxGaussImg...pBuffMax == NULL\n", quanti}});
  rows.push_back({65535, {"veltrix-lib:VxGaussImg...pBuffMin == NULL\n", quanti}});
  CheckFailureTable(log_, rows,
                    [&](uint64_t** words, uint16_t* count) { return VxGenBinImgPrep(img.get(), words, count); });
}

// ---- dumps -----------------------------------------------------------------------------------

class BinImgDumpTest : public BinImgTest {
 protected:
  void SetUp() override {
    BinImgTest::SetUp();
    // Each test gets its own scratch folder with the two subfolders the dumps write into. folder_
    // ends in a slash, since the dump paths are built by appending to it.
    scratch_ = std::make_unique<vxtest::ScratchFolder>("vx_dump_test");
    dir_ = scratch_->path();
    fs::create_directories(dir_ / "binary2");
    fs::create_directories(dir_ / "binary_init");
    folder_ = dir_.string() + "/";
  }
  void TearDown() override {
    // The scratch folder is released before the base teardown runs.
    scratch_.reset();
    BinImgTest::TearDown();
  }
  size_t Files() const {
    size_t n = 0;
    // Counts regular files at any depth, so files in the subfolders count too.
    for (const auto& e : fs::recursive_directory_iterator(dir_)) n += e.is_regular_file() ? 1 : 0;
    return n;
  }
  std::unique_ptr<vxtest::ScratchFolder> scratch_;
  fs::path dir_;
  std::string folder_;
};

#ifndef NDEBUG

TEST_F(BinImgDumpTest, DumpsWriteWhatTheBinarisationsThreshold) {
  // 41 columns: rows of the written images are not a multiple of 4 bytes long.
  const Plane<uint8_t> p = Window(37, 41, 10, 10);
  vxtest::ImagePtr img = vxtest::ImageFromPlane(p);
  ASSERT_EQ(VxGenBinImgDump(img.get(), folder_.c_str(), "print"), 0);
  const std::vector<uint8_t> bits = RefBinImg(p);
  Plane<uint8_t> binary(37, 41);
  Plane<uint8_t> masked(37, 41);
  for (size_t i = 0; i < bits.size(); ++i) {
    binary.data[i] = bits[i] ? 255 : 0;
    // The second image keeps the grey value where the bit is set and writes 0 elsewhere.
    masked.data[i] = bits[i] ? p.data[i] : 0;
  }
  // VxGenBinImgDump writes the 0/255 bit image under binary2/ and the masked grey image beside it
  // as name_01c.bmp.
  EXPECT_EQ(vxtest::ReadGreyBmpReference(folder_ + "binary2/print.bmp", nullptr), binary);
  EXPECT_EQ(vxtest::ReadGreyBmpReference(folder_ + "print_01c.bmp", nullptr), masked);

  ASSERT_EQ(VxGenBinImgDump_v2(img.get(), folder_.c_str(), "print"), 0);
  const std::vector<uint8_t> bits2 = RefBinImgV2(p);
  Plane<uint8_t> flags(37, 41);
  for (size_t i = 0; i < bits2.size(); ++i) flags.data[i] = bits2[i] ? 255 : 0;
  // VxGenBinImgDump_v2 writes its 0/255 bits under binary_init/.
  EXPECT_EQ(vxtest::ReadGreyBmpReference(folder_ + "binary_init/print.bmp", nullptr), flags);
}

TEST_F(BinImgDumpTest, DumpPathsStayInTheFolderAndFitTheirBuffers) {
  vxtest::ImagePtr img = vxtest::ImageFromPlane(Window(20, 24, 10, 10));
  // The folder is padded with 'd' to 180 characters, plus the slash, so 181; folder_ must be
  // shorter than 180 for this to work.
  const std::string longFolder = folder_ + std::string(180 - folder_.size(), 'd') + "/";
  fs::create_directories(longFolder + "binary2");
  struct Case {
    const char* what;
    std::string folder;
    const char* name;
  };
  const Case cases[] = {
      {"name climbing out", folder_, "../escape"},
      {"name into a subfolder", folder_, "binary2/x"},
      {"backslash", folder_, "..\\escape"},
      {"empty name", folder_, ""},
      {"path of 200 characters", longFolder, "abcdefghijklmn"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint32_t before = VxGetSafeAllocCount();
    EXPECT_EQ(VxGenBinImgDump(img.get(), c.folder.c_str(), c.name), 65535);
    EXPECT_EQ(VxGenBinImgDump_v2(img.get(), c.folder.c_str(), c.name), 65535);
    // Refused names and paths allocate nothing, so the checks come before any work.
    EXPECT_EQ(VxGetSafeAllocCount(), before);
  }
  EXPECT_EQ(VxGenBinImgDump(img.get(), nullptr, "x"), 65535);
  EXPECT_EQ(VxGenBinImgDump(img.get(), folder_.c_str(), nullptr), 65535);
  EXPECT_EQ(Files(), 0u);
  // The climbing names created no file beside the scratch folder either.
  EXPECT_FALSE(fs::exists(dir_.parent_path() / "escape.bmp"));
  // 199 characters still fit: the longest path is folder + "binary2/" + name + ".bmp".
  const std::string name(199 - longFolder.size() - 12, 'n');
  EXPECT_EQ(VxGenBinImgDump(img.get(), longFolder.c_str(), name.c_str()), 0);
  // One successful dump writes two files: the binary image and the masked image.
  EXPECT_EQ(Files(), 2u);
}

TEST_F(BinImgDumpTest, DumpFailuresAreReported) {
  vxtest::ImagePtr img = vxtest::ImageFromPlane(Window(20, 24, 10, 10));
  // A folder without the subfolders: the files cannot be written.
  const std::string bare = (dir_ / "bare").string() + "/";
  fs::create_directories(bare);
  EXPECT_EQ(VxGenBinImgDump(img.get(), bare.c_str(), "x"), 65535);
  EXPECT_EQ(VxGenBinImgDump_v2(img.get(), bare.c_str(), "x"), 65535);
  // A float image fails in the smoothing, with the messages of VxGenBinImg.
  vxtest::ImagePtr f = vxtest::MakeImage(20, 24, DEPTH_32F);
  log_.Clear();
  EXPECT_EQ(VxGenBinImgDump(f.get(), folder_.c_str(), "x"), 65535);
  // A float source stops in the smoothing, and the last line is the one VxGenBinImg logs for it.
  EXPECT_EQ(LogTexts().back(), kGaussFailed);
  // The second dump's statistics need 6 samples each way.
  vxtest::ImagePtr small = vxtest::ImageFromPlane(vxtest::RandomPlane<uint8_t>(5, 9, 1, 0, 255));
  // The 11 x 11 statistics fail on 5 rows with the same 65533 as VxGenBinImg_v2.
  EXPECT_EQ(VxGenBinImgDump_v2(small.get(), folder_.c_str(), "x"), 65533);
  // None of the failed dumps left a file, not even in the bare folder.
  EXPECT_EQ(Files(), 0u);
}

#else

// Without debug builds both dumps are refused with 65535 and write nothing.
TEST_F(BinImgDumpTest, DumpsAreNotInReleaseBuilds) {
  vxtest::ImagePtr img = vxtest::ImageFromPlane(Window(20, 24, 10, 10));
  EXPECT_EQ(VxGenBinImgDump(img.get(), folder_.c_str(), "x"), 65535);
  EXPECT_EQ(VxGenBinImgDump_v2(img.get(), folder_.c_str(), "x"), 65535);
  EXPECT_EQ(Files(), 0u);
}

#endif

}  // namespace binimg_test

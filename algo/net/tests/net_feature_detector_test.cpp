// Version 0 of the non-finger detector: the perceptron's set selection and neuron, the feature
// building blocks against brute force, failures, sizes, and the shipped placeholder sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "image/vx_alloc.h"
#include "image/vx_median.h"
#include "image/vx_morph.h"
#include "image/vx_test_hooks.h"
#include "net/tests/net_test_util.h"
#include "net/vx_net_cfg.h"
#include "net/vx_net_weights.h"
#include "net/vx_nonfinger_feature.h"
#include "net/vx_nonfinger_mlp.h"

namespace net_feature_detector_test {

namespace {

using vxtest::Plane;

// ---- brute force -----------------------------------------------------------------------------

int32_t Reflect(int32_t i, int32_t n) { return i < 0 ? -i : i >= n ? 2 * n - 2 - i : i; }

// Median (rank n/2) and extremes of the (2r+1)^2 window, reflected once.
Plane<uint8_t> BruteWindow(const Plane<uint8_t>& s, int32_t r, int which /* 0 median, 1 min, 2 max */) {
  Plane<uint8_t> out(s.rows, s.cols);
  std::vector<uint8_t> v;
  for (int32_t y = 0; y < s.rows; ++y)
    for (int32_t x = 0; x < s.cols; ++x) {
      v.clear();
      for (int32_t dy = -r; dy <= r; ++dy)
        for (int32_t dx = -r; dx <= r; ++dx) v.push_back(s.at(Reflect(y + dy, s.rows), Reflect(x + dx, s.cols)));
      std::sort(v.begin(), v.end());
      // The sorted window has an odd size (9, 49 or 121 values), so index size/2 is the true
      // middle. For r = 1 that is element 4 of 9; front and back give the minimum and the maximum.
      out.at(y, x) = which == 0 ? v[v.size() / 2] : which == 1 ? v.front() : v.back();
    }
  return out;
}

Plane<uint8_t> BruteStretch(const Plane<uint8_t>& s) {
  // The stretch range comes from the 11 x 11 minimum and maximum, radius 5, with the same single
  // reflection as the filters.
  const Plane<uint8_t> lo = BruteWindow(s, 5, 1), hi = BruteWindow(s, 5, 2);
  Plane<uint8_t> out(s.rows, s.cols);
  for (size_t i = 0; i < s.data.size(); ++i) {
    const int32_t k = hi.data[i] - lo.data[i];
    // A flat window has no range to stretch, so the source value is kept unchanged rather than
    // divided by zero.
    if (k == 0) {
      out.data[i] = s.data[i];
      continue;
    }
    // The gain has special cases: a range of 2 uses 125, not 127.5. For example, with lo = 100 and
    // hi = 102, the value 101 gives 1 * 125 = 125 and the value 102 gives 250, the numbers
    // UniformImagesAndSmallRanges expects. A range of 3 falls to 255 / 3 = 85.
    const float r = k == 1 ? 255.0f : k == 2 ? 125.0f : k == 255 ? 1.0f : 255.0f / static_cast<float>(k);
    // s - lo is never negative, because lo is the minimum of a window that contains s. Adding 0.5
    // before truncation rounds to nearest, and std::min caps the result at 255.
    const int32_t v = static_cast<int32_t>(static_cast<float>(s.data[i] - lo.data[i]) * r + 0.5f);
    out.data[i] = static_cast<uint8_t>(std::min(v, 255));
  }
  return out;
}

// Co-occurrence counts of the four neighbours (ordered pairs), and the number of pairs.
std::vector<uint32_t> BruteCounts(const Plane<uint8_t>& s, uint32_t* pairs) {
  // Each value is reduced to one of 8 levels by >> 5, and the pair (a, b) lands in cell a * 8 + b.
  std::vector<uint32_t> c(64, 0);
  *pairs = 0;
  // The offsets go right, down-right, down and down-left, so each neighbouring pair is met once,
  // from its earlier pixel in raster order. Because no offset points up, yy never needs a check
  // against 0.
  const int32_t d[4][2] = {{0, 1}, {1, 1}, {1, 0}, {1, -1}};
  for (int32_t y = 0; y < s.rows; ++y)
    for (int32_t x = 0; x < s.cols; ++x)
      for (const auto& o : d) {
        const int32_t yy = y + o[0], xx = x + o[1];
        if (yy >= s.rows || xx < 0 || xx >= s.cols) continue;
        // The pair count comes to 4RC - 3(R + C) + 2 for R rows and C columns. For 12 x 12 that is
        // 576 - 72 + 2 = 506.
        ++c[static_cast<size_t>((s.at(y, x) >> 5) * 8 + (s.at(yy, xx) >> 5))];
        ++*pairs;
      }
  return c;
}

// Sobel magnitudes by their definition: classes 0-5, the sum and the count, in raster order.
std::vector<float> BruteGradient(const Plane<uint8_t>& s) {
  std::vector<float> out(7, 0.0f);
  uint32_t counts[6] = {}, n = 0;
  float sum = 0.0f;
  // Only full 3 x 3 windows are used, with their top-left corner at (y, x). Border pixels get no
  // padded magnitude.
  for (int32_t y = 0; y + 2 < s.rows; ++y)
    for (int32_t x = 0; x + 2 < s.cols; ++x) {
      // v sums a column with weights 1, 2, 1 and h sums a row the same way. gx is the right column
      // minus the left one, and gy is the bottom row minus the top one.
      auto v = [&](int32_t yy, int32_t xx) { return s.at(yy, xx) + 2 * s.at(yy + 1, xx) + s.at(yy + 2, xx); };
      auto h = [&](int32_t yy, int32_t xx) { return s.at(yy, xx) + 2 * s.at(yy, xx + 1) + s.at(yy, xx + 2); };
      const int32_t gx = v(y, x + 2) - v(y, x), gy = h(y + 2, x) - h(y, x);
      const float m = std::sqrt(static_cast<float>(gx * gx + gy * gy));
      // Only magnitudes strictly above 10 count, so exactly 10 is skipped, matching the {10.0f,
      // -1} case of the class table.
      if (!(m > 10.0f)) continue;
      const int32_t k = static_cast<int32_t>(m);
      // Classes use the truncated magnitude, so 99.99 becomes 99 and stays in class 0. The largest
      // possible magnitude is about 1020 * sqrt(2), roughly 1442, which falls in class 5.
      const int32_t c = k >= 800 ? 5 : k >= 600 ? 4 : k >= 400 ? 3 : k >= 200 ? 2 : k >= 100 ? 1 : 0;
      ++counts[c];
      ++n;
      sum += m;
    }
  // With no magnitude above 10, all seven outputs stay 0, and nothing is divided by zero.
  if (n == 0) return out;
  const float inv = 1.0f / static_cast<float>(n);
  // Outputs 0 to 5 are the share of counted pixels in each class, and output 6 is their mean
  // magnitude. Both are multiplied by the reciprocal, in raster order, because the test compares
  // them exactly.
  for (int32_t c = 0; c < 6; ++c) out[static_cast<size_t>(c)] = static_cast<float>(counts[c]) * inv;
  out[6] = sum * inv;
  return out;
}

// Seeded random planes and FVC2002 windows of a few shapes.
std::vector<Plane<uint8_t>> Samples() {
  // Seeds 1 to 3 make the planes repeatable. The third plane is limited to the levels 90 to 110,
  // so most of its co-occurrence mass falls in few cells. At most three FrameWindows windows are
  // appended, for six samples in all.
  std::vector<Plane<uint8_t>> s = {vxtest::RandomPlane<uint8_t>(12, 12, 1, 0, 255),
                                   vxtest::RandomPlane<uint8_t>(40, 29, 2, 0, 255),
                                   vxtest::RandomPlane<uint8_t>(23, 57, 3, 90, 110)};
  for (const Plane<uint8_t>& w : nettest::FrameWindows(40, 96))
    if (s.size() < 6) s.push_back(w);
  return s;
}

class NetFeatureTest : public nettest::NetTest {
 protected:
  // Every setter a test may touch is put back to chip 0, module 0, flag 0 and threshold 0.7 before
  // the base teardown, so the defaults checked by ParameterSetSelection hold for whichever test
  // runs next.
  void TearDown() override {
    VxNetCfgSetFeatureChipId(0);
    VxNetCfgSetModuleType(0);
    VxSetNonFingerFeatureThreshold(0, 0.7f);
    NetTest::TearDown();
  }
};

// ---- perceptron ------------------------------------------------------------------------------

TEST_F(NetFeatureTest, ParameterSetSelection) {
  // These checks confirm the state starts from the defaults that TearDown restores.
  EXPECT_EQ(gNonFingerFeatureFlag, 0);
  EXPECT_EQ(gNonFingerFeatureThreshold, 0.7f);
  EXPECT_EQ(VxNetCfgFeatureChipId(), 0);
  EXPECT_EQ(VxNetCfgModuleType(), 0);
  // In the listed cases, chip 8 picks by module and flag. Module 1 gives A, or B when the flag is
  // 1. Module 2 gives C. Modules 0, 3 and 5 give D, or E with flag 1. Chips 9 and 10 give F, and
  // the other chips shown give G.
  struct Case {
    uint16_t chip, module;
    uint8_t flag;
    const float* set;
  } cases[] = {
      {8, 1, 0, kVxMlpSetA}, {8, 1, 2, kVxMlpSetA},  {8, 1, 1, kVxMlpSetB},  {8, 2, 0, kVxMlpSetC},
      {8, 2, 1, kVxMlpSetC}, {8, 0, 0, kVxMlpSetD},  {8, 3, 0, kVxMlpSetD},  {8, 5, 0, kVxMlpSetD},
      {8, 0, 1, kVxMlpSetE}, {8, 5, 1, kVxMlpSetE},  {9, 0, 0, kVxMlpSetF},  {9, 1, 1, kVxMlpSetF},
      {9, 2, 0, kVxMlpSetF}, {10, 1, 0, kVxMlpSetF}, {10, 3, 1, kVxMlpSetF}, {0, 1, 1, kVxMlpSetG},
      {7, 2, 0, kVxMlpSetG}, {11, 0, 0, kVxMlpSetG}, {16, 1, 1, kVxMlpSetG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "chip " << c.chip << " module " << c.module << " flag " << int{c.flag});
    VxSetNonFingerFeatureChip(c.chip);
    VxSetNonFingerFeatureModule(c.module);
    // The first argument of the threshold setter carries the flag; the threshold itself stays at
    // 0.7.
    VxSetNonFingerFeatureThreshold(c.flag, 0.7f);
    // Pointers are compared, so the selection must return the table itself, not a copy.
    EXPECT_EQ(VxNonFingerMlpSet(), c.set);
  }
  // The sets differ, so the choice changes the result.
  EXPECT_NE(std::memcmp(kVxMlpSetA, kVxMlpSetB, sizeof(kVxMlpSetA)), 0);
}

TEST_F(NetFeatureTest, SetGHoldsTheGivenStandardisation) {
  if (!kVxNetWeightsArePlaceholders) GTEST_SKIP() << "built with real parameter sets";
  // Set G stores its 17 means at offsets 0 to 16 and its 17 standard deviations at offsets 17 to
  // 33.
  const float mean[17] = {1.57f, 0.67f,  0.81f, 9.12f, 0.38f, 2.3f,  0.55f, 0.25f,  0.19f,
                          0.01f, 117.5f, 0.13f, 0.24f, 0.38f, 0.18f, 0.06f, 291.68f};
  const float sd[17] = {0.76f, 0.09f,  0.28f, 4.59f, 0.14f, 0.8f,  0.29f, 0.14f, 0.17f,
                        0.04f, 64.03f, 0.07f, 0.08f, 0.08f, 0.08f, 0.05f, 73.29f};
  for (int i = 0; i < 17; ++i) {
    EXPECT_EQ(kVxMlpSetG[i], mean[i]) << i;
    EXPECT_EQ(kVxMlpSetG[17 + i], sd[i]) << i;
  }
  float f[17];
  std::copy(mean, mean + 17, f);
  // Raising feature 10 by one standard deviation makes (x - mean) / sd equal to 1 there and 0
  // everywhere else. EXPECT_FLOAT_EQ absorbs the rounding of the subtraction.
  f[10] += 64.03f;
  ASSERT_EQ(VxNonFingerFeatureNormalize(f), 0);
  for (int i = 0; i < 17; ++i) EXPECT_FLOAT_EQ(f[i], i == 10 ? 1.0f : 0.0f) << i;
  EXPECT_EQ(VxNonFingerFeatureNormalize(nullptr), -1);
}

TEST_F(NetFeatureTest, NeuronLimitsAndScore) {
  const float* set = VxNonFingerMlpSet();
  // The test takes the first-layer weights as starting at offset 34, right after the two 17-value
  // blocks, in 13 rows of 17. The 13 biases follow at 34 + 13 * 17.
  const float w0 = set[34];  // W1[0][0]
  ASSERT_NE(w0, 0.0f);
  const float bias = set[34 + 13 * 17];
  // A hidden sum near +-100 is limited to 45 first: exactly +-1.
  for (float target : {100.0f, -100.0f}) {
    // With a single input, x is chosen so that w0 * x + bias equals the target exactly, or very
    // nearly so.
    const float x = (target - bias) / w0;
    EXPECT_EQ(VxNonFingerMlpNeuron(&x, 1, 0, 0), target > 0 ? 1.0f : -1.0f);
    // The same input given to layer 1 only has to produce some non-zero value; its size is not
    // checked.
    EXPECT_EQ(VxNonFingerMlpNeuron(&x, 1, 0, 1) == 0.0f, false);
  }
  // The output neuron's e^s has no limit: a large sum overflows to infinity.
  const float w3 = set[34 + 13 * 17 + 13 + 13 * 13 + 13];
  // This makes the weighted input 200. e^s exceeds the float range once s passes about 88.7.
  const float big = 200.0f / w3;
  EXPECT_TRUE(std::isinf(VxNonFingerMlpNeuron(&big, 1, 0, 2)));
  // No inputs, another layer, a unit or count outside the table: 0.
  EXPECT_EQ(VxNonFingerMlpNeuron(nullptr, 17, 0, 0), 0.0f);
  // Layer 3 does not exist, unit 13 is past the 13 hidden units, unit 2 is refused in the output
  // layer, and a count of 18 is more than the 17 features.
  EXPECT_EQ(VxNonFingerMlpNeuron(&big, 1, 0, 3), 0.0f);
  EXPECT_EQ(VxNonFingerMlpNeuron(&big, 1, 13, 0), 0.0f);
  EXPECT_EQ(VxNonFingerMlpNeuron(&big, 1, 2, 2), 0.0f);
  EXPECT_EQ(VxNonFingerMlpNeuron(&big, 18, 0, 0), 0.0f);
  // Score: both outputs infinite give NaN, which is no finger; a score equal to the threshold is
  // no finger either.
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_TRUE(std::isnan(VxNonFingerMlpScore(inf, inf)));
  EXPECT_FALSE(VxNonFingerIsFinger(VxNonFingerMlpScore(inf, inf)));
  // The outputs 3 and 1 give 0.75, the first output's share of their sum.
  EXPECT_EQ(VxNonFingerMlpScore(3.0f, 1.0f), 0.75f);
  EXPECT_FALSE(VxNonFingerIsFinger(0.7f));
  // The smallest float above 0.7 already counts as a finger, so the test is strictly greater than.
  EXPECT_TRUE(VxNonFingerIsFinger(std::nextafter(0.7f, 1.0f)));
  // Re-scoring: the features kept, 0 above the threshold, 1 at it.
  float f[17];
  // Feeding the means as features makes every standardised input 0.
  std::copy(kVxMlpSetGMean, kVxMlpSetGMean + 17, f);
  float score = -1.0f;
  // Rescore returns 0 for a finger and leaves the features as they were passed, un-normalised, as
  // the next check on f[16] shows.
  EXPECT_EQ(VxNonFingerFeatureRescore(f, nullptr, &score), 0);
  EXPECT_EQ(f[16], 291.68f);
  EXPECT_GT(score, 0.99f);
  VxSetNonFingerFeatureThreshold(0, score);
  // Once the threshold equals the score, the same features are no finger, and Rescore returns 1.
  EXPECT_EQ(VxNonFingerFeatureRescore(f, nullptr, &score), 1);
  EXPECT_EQ(VxNonFingerFeatureRescore(nullptr, nullptr, &score), -1);
  EXPECT_EQ(VxNonFingerFeatureRescore(f, nullptr, nullptr), -1);
}

// ---- building blocks -------------------------------------------------------------------------

TEST_F(NetFeatureTest, BuildingBlocksEqualBruteForce) {
  for (const Plane<uint8_t>& s : Samples()) {
    SCOPED_TRACE(::testing::Message() << s.rows << " x " << s.cols);
    // The library takes uint16_t sizes, and the argument order differs between calls. The median,
    // co-occurrence and subsample calls take columns before rows, while erode, dilate, stretch,
    // gradient and the noise check take rows first.
    const auto rows = static_cast<uint16_t>(s.rows), cols = static_cast<uint16_t>(s.cols);
    Plane<uint8_t> got(s.rows, s.cols);
    // A radius of 1 is the 3 x 3 median; a radius of 3 on the next call is the 7 x 7 median.
    ASSERT_EQ(VxMedianFilter_u8(s.data.data(), cols, rows, 1, got.data.data()), 0);
    EXPECT_EQ(got.data, BruteWindow(s, 1, 0).data) << "3 x 3 median";
    ASSERT_EQ(VxMedianFilter_u8(s.data.data(), cols, rows, 3, got.data.data()), 0);
    EXPECT_EQ(got.data, BruteWindow(s, 3, 0).data) << "7 x 7 median";
    ASSERT_EQ(VxErode(s.data.data(), s.rows, s.cols, 0, 11, 11, got.data.data()), 0);
    EXPECT_EQ(got.data, BruteWindow(s, 5, 1).data) << "11 x 11 minimum";
    ASSERT_EQ(VxDilate(s.data.data(), s.rows, s.cols, 0, 11, 11, got.data.data()), 0);
    EXPECT_EQ(got.data, BruteWindow(s, 5, 2).data) << "11 x 11 maximum";
    ASSERT_EQ(VxLocalMinMaxStretch(s.data.data(), rows, cols, nullptr, got.data.data()), 0);
    EXPECT_EQ(got.data, BruteStretch(s).data) << "stretch";
    float P[64];
    ASSERT_EQ(VxGrayCooccurrence8(s.data.data(), cols, rows, nullptr, P), 0);
    uint32_t pairs = 0;
    const std::vector<uint32_t> counts = BruteCounts(s, &pairs);
    EXPECT_EQ(pairs, static_cast<uint32_t>(4 * s.cols * s.rows - 3 * (s.cols + s.rows) + 2));
    for (int i = 0; i < 64; ++i)
      EXPECT_EQ(P[i], static_cast<float>(counts[static_cast<size_t>(i)]) * (1.0f / static_cast<float>(pairs))) << i;
    float g[7];
    ASSERT_EQ(VxGradientHistogram(s.data.data(), rows, cols, nullptr, g), 0);
    const std::vector<float> want = BruteGradient(s);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(g[i], want[static_cast<size_t>(i)]) << "gradient " << i;
    // Co-occurrence features by their definitions, in double.
    float f3[3];
    ASSERT_EQ(VxCooccurrenceFeatures(P, nullptr, f3), 0);
    double contrast = 0, idm = 0, mean = 0;
    // The reference is summed in double over all 64 cells, with d the level difference.
    for (int i = 0; i < 8; ++i)
      for (int j = 0; j < 8; ++j) {
        const int d = std::abs(i - j);
        contrast += d * d * P[i * 8 + j];
        idm += P[i * 8 + j] / (1.0 + d * d);
        mean += d * P[i * 8 + j];
      }
    // Contrast can reach 49, so its tolerance scales with the value; the other two stay below 8
    // and use a fixed bound.
    EXPECT_NEAR(f3[0], contrast, 1e-5 * (1 + contrast));
    EXPECT_NEAR(f3[1], idm, 1e-6);
    EXPECT_NEAR(f3[2], mean, 1e-6);
    // Quarter image and the noise check.
    Plane<uint8_t> q(s.rows / 4, s.cols / 4);
    // The quarter image keeps every fourth pixel of every fourth row, starting at (0, 0), with no
    // averaging. Its sizes are truncated, so a 23 x 57 plane gives 5 x 14.
    ASSERT_EQ(VxSubsample4(s.data.data(), rows, cols, q.data.data()), 0);
    for (int32_t y = 0; y < q.rows; ++y)
      for (int32_t x = 0; x < q.cols; ++x) EXPECT_EQ(q.at(y, x), s.at(4 * y, 4 * x));
    const Plane<uint8_t> m7 = BruteWindow(s, 3, 0);
    uint32_t noisy = 0;
    for (size_t i = 0; i < s.data.size(); ++i) {
      const int d = s.data[i] - m7.data[i];
      // A pixel is noisy when it lies 1 to 28 below or 1 to 32 above its 7 x 7 median.
      noisy += (d >= -28 && d <= -1) || (d >= 1 && d <= 32);
    }
    // -3 comes back once noisy pixels reach 82%. For 144 pixels the bound is 118.08, so 119 or
    // more noisy pixels give -3.
    EXPECT_EQ(VxMedianNoiseCheck(s.data.data(), rows, cols),
              0.82f * static_cast<float>(s.data.size()) > static_cast<float>(noisy) ? 0 : -3);
  }
}

TEST_F(NetFeatureTest, UniformImagesAndSmallRanges) {
  const Plane<uint8_t> flat(30, 41, 137);
  Plane<uint8_t> out(30, 41);
  ASSERT_EQ(VxLocalMinMaxStretch(flat.data.data(), 30, 41, nullptr, out.data.data()), 0);
  EXPECT_EQ(out.data, flat.data);
  float P[64], f3[3], g[7];
  ASSERT_EQ(VxGrayCooccurrence8(flat.data.data(), 41, 30, nullptr, P), 0);
  ASSERT_EQ(VxCooccurrenceFeatures(P, nullptr, f3), 0);
  // A flat image puts every pair in one diagonal cell, where d = 0. Contrast and mean difference
  // are then 0, and the remaining statistic is the full mass of 1.
  EXPECT_EQ(f3[0], 0.0f);
  EXPECT_FLOAT_EQ(f3[1], 1.0f);
  EXPECT_EQ(f3[2], 0.0f);
  ASSERT_EQ(VxGradientHistogram(flat.data.data(), 30, 41, nullptr, g), 0);
  // No 3 x 3 window has a magnitude above 10, so all seven outputs are 0.
  for (float v : g) EXPECT_EQ(v, 0.0f);
  // A window spanning 2 levels: min + 1 and min + 2 become 125 and 250, min 0.
  Plane<uint8_t> two(20, 20, 100), stretched(20, 20);
  // The reflected 11 x 11 window of (0, 0) covers rows and columns 0 to 5, which include both
  // changed pixels. Its range is therefore 2, and 100 - 100 stretches to 0.
  two.at(3, 3) = 101;
  two.at(4, 4) = 102;
  ASSERT_EQ(VxLocalMinMaxStretch(two.data.data(), 20, 20, nullptr, stretched.data.data()), 0);
  EXPECT_EQ(stretched.at(3, 3), 125);
  EXPECT_EQ(stretched.at(4, 4), 250);
  EXPECT_EQ(stretched.at(0, 0), 0);
  EXPECT_EQ(stretched.at(19, 19), 100);  // its window holds only 100s
  // Magnitude classes.
  struct Class {
    float m;
    int32_t c;
  } classes[] = {{10.0f, -1}, {10.5f, 0},   {99.99f, 0}, {100.0f, 1},  {399.9f, 2}, {400.0f, 3},
                 {600.0f, 4}, {799.99f, 4}, {800.0f, 5}, {1442.0f, 5}, {0.0f, -1}};
  // Values up to and including 10 give -1. Above that, the class steps at truncated magnitudes of
  // 100, 200, 400, 600 and 800.
  for (const Class& c : classes) EXPECT_EQ(VxGradientMagnitudeClass(c.m), c.c) << c.m;
  // 64 x 80: the quarter image is 16 x 20 and its matrix is normalised by 1174.
  const Plane<uint8_t> img = vxtest::RandomPlane<uint8_t>(64, 80, 5, 0, 255);
  Plane<uint8_t> q(16, 20);
  ASSERT_EQ(VxSubsample4(img.data.data(), 64, 80, q.data.data()), 0);
  ASSERT_EQ(VxGrayCooccurrence8(q.data.data(), 20, 16, nullptr, P), 0);
  uint32_t pairs = 0;
  const std::vector<uint32_t> counts = BruteCounts(q, &pairs);
  // 1174 = 4 * 16 * 20 - 3 * (16 + 20) + 2.
  EXPECT_EQ(pairs, 1174u);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(P[i], static_cast<float>(counts[static_cast<size_t>(i)]) * (1.0f / 1174.0f));
}

TEST_F(NetFeatureTest, FurtherMeasuresAndEmptyInputs) {
  Plane<uint8_t> img(10, 10, 10);
  // The first 50 pixels become 244 and the rest stay 10, and neither value counts as valid.
  for (int i = 0; i < 50; ++i) img.data[static_cast<size_t>(i)] = 244;
  EXPECT_EQ(VxValidPixelPercent(img.data.data(), 10, 10), 0u);
  img.data[0] = 11;
  img.data[1] = 243;
  img.data[2] = 128;
  // The three changed pixels count, so 11 and 243 are inside the range and 10 and 244 are not.
  // Three of 100 pixels give 3 percent.
  EXPECT_EQ(VxValidPixelPercent(img.data.data(), 10, 10), 3u);
  // A null image returns all ones, while zero rows return 0.
  EXPECT_EQ(VxValidPixelPercent(nullptr, 10, 10), 0xFFFFFFFFu);
  EXPECT_EQ(VxValidPixelPercent(img.data.data(), 0, 10), 0u);
  // Noise check: a window that needs more than one reflection is refused.
  EXPECT_EQ(VxMedianNoiseCheck(img.data.data(), 3, 10), -1);
  EXPECT_EQ(VxMedianNoiseCheck(img.data.data(), 10, 3), -1);
  EXPECT_EQ(VxMedianNoiseCheck(img.data.data(), 0, 0), -1);
  EXPECT_EQ(VxMedianNoiseCheck(nullptr, 10, 10), -1);
  EXPECT_EQ(VxMedianNoiseCheck(img.data.data(), 4, 4), 0);
  const Plane<uint8_t> noise = vxtest::RandomPlane<uint8_t>(40, 40, 9, 100, 120);
  // Levels 100 to 120 leave most pixels a small, non-zero step from their median, above the 82%
  // bound.
  EXPECT_EQ(VxMedianNoiseCheck(noise.data.data(), 40, 40), -3);
  // Foreground mask, block coverage and the masked deviation.
  Plane<uint8_t> frame(20, 13, 250);  // 20 rows, 13 columns: blocks 8 + 5 wide, 8 + 8 + 4 high
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 8; ++x) frame.at(y, x) = static_cast<uint8_t>(100 + y);
  for (int32_t y = 8; y < 16; ++y)
    for (int32_t x = 8; x < 13; ++x) frame.at(y, x) = 50;  // a whole narrow block in the foreground
  Plane<uint8_t> mask(20, 13);
  // (0, 0) lies in the darker top-left block and is marked 255, while the bright corner (19, 12)
  // is not.
  VxForegroundMask(frame.data.data(), 20, 13, nullptr, mask.data.data());
  EXPECT_EQ(mask.at(0, 0), 255);
  EXPECT_EQ(mask.at(19, 12), 0);
  uint8_t area = 99;
  float blockMean = -1.0f;
  VxBlockCoverage(frame.data.data(), mask.data.data(), 13, 20, nullptr, &area, &blockMean);
  // Covered: the 8 x 8 block (mean 103.5, counted as 103). The 5 x 8 block is wholly in the mask
  // but, narrower than 8, counts its first row only: 5, not above 20.
  EXPECT_EQ(area, static_cast<uint8_t>(64 * 100 / 260));
  EXPECT_EQ(blockMean, 103.0f);
  // After the coverage call, the mask still marks the covered block and holds 0 at (8, 8) and (16,
  // 0).
  EXPECT_EQ(mask.at(0, 0), 255);
  EXPECT_EQ(mask.at(8, 8), 0);
  EXPECT_EQ(mask.at(16, 0), 0);
  float sd = -1.0f;
  VxMaskedStdDev(frame.data.data(), mask.data.data(), 20, 13, &sd);
  // This is the population deviation over the masked pixels, sqrt(E[x^2] - E[x]^2), computed in
  // double.
  double n = 0, s1 = 0, s2 = 0;
  for (size_t i = 0; i < frame.data.size(); ++i)
    if (mask.data[i] != 0) {
      n += 1;
      s1 += frame.data[i];
      s2 += frame.data[i] * frame.data[i];
    }
  EXPECT_NEAR(sd, std::sqrt(s2 / n - (s1 / n) * (s1 / n)), 1e-3);
  // Empty image or mask: area 0, mean 0, deviation 0; nothing divides by zero.
  std::fill(mask.data.begin(), mask.data.end(), 0);
  VxBlockCoverage(frame.data.data(), mask.data.data(), 13, 20, nullptr, &area, &blockMean);
  EXPECT_EQ(area, 0);
  EXPECT_EQ(blockMean, 0.0f);
  VxMaskedStdDev(frame.data.data(), mask.data.data(), 20, 13, &sd);
  EXPECT_EQ(sd, 0.0f);
  // Setting the outputs to 7 first shows that a zero-size call still writes them.
  area = 7;
  blockMean = 7.0f;
  VxBlockCoverage(frame.data.data(), mask.data.data(), 0, 0, nullptr, &area, &blockMean);
  EXPECT_EQ(area, 0);
  EXPECT_EQ(blockMean, 0.0f);
  const Plane<uint8_t> flat(6, 6, 77), all(6, 6, 1);
  VxMaskedStdDev(flat.data.data(), all.data.data(), 6, 6, &sd);
  EXPECT_EQ(sd, 0.0f);
}

// ---- the detector ----------------------------------------------------------------------------

TEST_F(NetFeatureTest, SizesThresholdAndArguments) {
  float score = -9.0f;
  // Sides of 12 and 257 are accepted on either axis, with 40 on the other. The call takes the
  // width first and then the height.
  for (int32_t side : {12, 257}) {
    const Plane<uint8_t> a = vxtest::RandomPlane<uint8_t>(side, 40, 11, 0, 255);
    const Plane<uint8_t> b = vxtest::RandomPlane<uint8_t>(40, side, 12, 0, 255);
    EXPECT_EQ(VxNonFingerFeaturePredict(a.data.data(), 40, static_cast<uint16_t>(side), &score), 0) << side;
    EXPECT_EQ(VxNonFingerFeaturePredict(b.data.data(), static_cast<uint16_t>(side), 40, &score), 0) << side;
  }
  const Plane<uint8_t> big = vxtest::RandomPlane<uint8_t>(258, 258, 13, 0, 255);
  for (uint16_t side : {0, 11, 258}) {
    score = -9.0f;
    const uint32_t live = VxGetSafeAllocCount();
    // Failing the first allocation, and then finding that no fault fired, proves that sizes 0, 11
    // and 258 are refused before any memory is requested. The unchanged live count and score show
    // that nothing leaks and nothing is written.
    VxTestFailNthAlloc(1);  // nothing may be asked for
    EXPECT_EQ(VxNonFingerFeaturePredict(big.data.data(), side, 40, &score), -1) << side;
    EXPECT_EQ(VxNonFingerFeaturePredict(big.data.data(), 40, side, &score), -1) << side;
    EXPECT_FALSE(VxTestAllocFaultFired());
    VxTestFailNthAlloc(0);
    EXPECT_EQ(VxGetSafeAllocCount(), live);
    EXPECT_EQ(score, -9.0f);
  }
  EXPECT_EQ(VxNonFingerFeaturePredict(nullptr, 40, 40, &score), -1);
  EXPECT_EQ(VxNonFingerFeaturePredict(big.data.data(), 40, 40, nullptr), -1);
  // A score equal to the threshold is no finger.
  const Plane<uint8_t> img = vxtest::RandomPlane<uint8_t>(64, 80, 14, 0, 255);
  ASSERT_EQ(VxNonFingerFeaturePredict(img.data.data(), 80, 64, &score), 0);
  // With the threshold equal to this frame's own score, the result is -5, yet the score is still
  // written out.
  VxSetNonFingerFeatureThreshold(0, score);
  float again = 0.0f;
  EXPECT_EQ(VxNonFingerFeaturePredict(img.data.data(), 80, 64, &again), -5);
  EXPECT_EQ(again, score);
}

TEST_F(NetFeatureTest, EveryRefusedAllocationGivesItsCode) {
  const Plane<uint8_t> img = vxtest::RandomPlane<uint8_t>(196, 40, 15, 0, 255);
  std::vector<int32_t> codes;
  // ForEachAllocFailure runs the body repeatedly and reports how many runs had an allocation
  // refused. On each refused run the score must stay untouched and the return code is collected; a
  // clean run must return 0.
  const int refused = vxtest::ForEachAllocFailure([&] {
    float score = -9.0f;
    const int32_t ret = VxNonFingerFeaturePredict(img.data.data(), 40, 196, &score);
    if (VxTestAllocFaultFired()) {
      EXPECT_EQ(score, -9.0f);
      codes.push_back(ret);
    } else {
      EXPECT_EQ(ret, 0);
    }
  });
  ASSERT_GT(refused, 8);
  std::vector<int32_t> kinds = codes;
  std::sort(kinds.begin(), kinds.end());
  kinds.erase(std::unique(kinds.begin(), kinds.end()), kinds.end());
  // Each code in the list must show up at least once, and no other code may. The first refused run
  // yields -2.
  EXPECT_EQ(kinds, (std::vector<int32_t>{-9, -7, -6, -4, -2}));
  EXPECT_EQ(codes.front(), -2);
}

TEST_F(NetFeatureTest, PlaceholdersReadEveryFrameAsAFinger) {
  if (!kVxNetWeightsArePlaceholders) GTEST_SKIP() << "built with real parameter sets";
  // With module and flag at their default of 0, the selection table gives set G for chip 0, D for
  // chip 8 and F for chip 9.
  for (uint16_t chip : {0, 8, 9}) {
    VxSetNonFingerFeatureChip(chip);
    for (const auto& [rows, cols] : {std::pair{96, 96}, std::pair{196, 40}})
      for (const Plane<uint8_t>& f : nettest::FrameWindows(rows, cols)) {
        SCOPED_TRACE(::testing::Message() << "chip " << chip << ", " << rows << " x " << cols);
        float score = 0.0f;
        EXPECT_EQ(
            VxNonFingerFeaturePredict(f.data.data(), static_cast<uint16_t>(cols), static_cast<uint16_t>(rows), &score),
            0);
        EXPECT_GT(score, 0.99f);
      }
  }
}

}  // namespace

}  // namespace net_feature_detector_test

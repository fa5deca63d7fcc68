// Column statistics, the vertical-stripe measure and the column normalisation.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "image/vx_col_stats.h"
#include "image/vx_minmax_norm.h"
#include "image/tests/test_helpers.h"
#include "test_support/vx_test.h"

namespace col_stats_test {

namespace {

using vxtest::Enter;
using vxtest::Leave;
using vxtest::Plane;
using vxtest::Texts;

// Holds one column profile pair, with a deviation and a mean per column, indexed by column.
struct Profiles {
  std::vector<float> std, mean;
};

class ColStatsTest : public vxtest::AlgoTest {
 protected:
  // Both outputs start filled with -5 so that a column the call never writes shows up as a
  // mismatch instead of passing by chance.
  Profiles Run(const Plane<uint8_t>& img, const Plane<uint8_t>& mask) {
    Profiles p{std::vector<float>(img.cols, -5.0f), std::vector<float>(img.cols, -5.0f)};
    EXPECT_EQ(VxCalcMeanDeviationInCol(img.ptr(), mask.ptr(), img.rows, img.cols, p.std.data(), p.mean.data()), 0);
    return p;
  }
};

// Worked values: column 0 has sum 30 and squares 500 over 2 pixels, so (1000 - 900) / 4 = 25 and
// deviation 5. Column 4 has (2 x 65025 - 255^2) / 4 = 16256 in integer division. A masked-out or
// zero-variance column reports deviation 1 and, when empty, mean 0.
TEST_F(ColStatsTest, HandFixtures) {
  // Columns: {10, 20} masked; empty; identical 7s; {10, 11} (mean 10, var 1/4 -> 0); {0, 255}.
  Plane<uint8_t> img(2, 5);
  img.data = {10, 99, 7, 10, 0,  //
              20, 99, 7, 11, 255};
  Plane<uint8_t> mask(2, 5, 1);
  mask.at(0, 1) = mask.at(1, 1) = 0;
  const Profiles p = Run(img, mask);
  EXPECT_EQ(p.std, (std::vector<float>{5.0f, 1.0f, 1.0f, 1.0f, std::sqrt(16256.0f)}));
  EXPECT_EQ(p.mean, (std::vector<float>{15.0f, 0.0f, 7.0f, 10.0f, 127.0f}));
  EXPECT_EQ(LogTexts(), (Texts{Enter("VxCalcMeanDeviationInCol"), Leave("VxCalcMeanDeviationInCol")}));
}

// The brute force is the reference rule: integer variance (q*n - s*s) / (n*n), a deviation of 1
// unless the variance exceeds 1, and the integer mean s / n.
TEST_F(ColStatsTest, MatchesPerColumnBruteForceUpToOneHundredColumns) {
  for (int32_t cols : {1, 7, 40, 100}) {
    SCOPED_TRACE(cols);
    const Plane<uint8_t> img = vxtest::RandomPlane<uint8_t>(31, cols, 11 + cols, 0, 255);
    Plane<uint8_t> mask = vxtest::RandomPlane<uint8_t>(31, cols, 3 + cols, 0, 3);
    // Random bytes 0..3 become 0 or 1, so roughly one pixel in four is excluded from its column.
    for (auto& m : mask.data) m = m != 0;  // mask bytes 0/1, about a quarter off
    const Profiles p = Run(img, mask);
    for (int32_t x = 0; x < cols; ++x) {
      std::vector<int64_t> v;
      for (int32_t y = 0; y < 31; ++y)
        if (mask.at(y, x)) v.push_back(img.at(y, x));
      const auto n = static_cast<int64_t>(v.size());
      int64_t s = 0, q = 0;
      for (int64_t a : v) s += a, q += a * a;
      // An empty column gives variance 0 here instead of dividing by zero, matching the deviation
      // 1 and mean 0 expected below.
      const int64_t var = n ? (q * n - s * s) / (n * n) : 0;
      EXPECT_EQ(p.std[x], var > 1 ? std::sqrt(static_cast<float>(var)) : 1.0f) << x;
      EXPECT_EQ(p.mean[x], n ? static_cast<float>(s / n) : 0.0f) << x;
    }
  }
}

// A column whose sum of squares passes 2^31 - 1 is reported with the low 32 bits; the statistics
// still come out.
TEST_F(ColStatsTest, LargeSumOfSquaresIsLoggedAndComputed) {
  // 34400 x 62500 is 2150000000, just above 2147483647. In 32 bits that reads as 2150000000 -
  // 4294967296 = -2144967296, the value in the log line.
  const int32_t rows = 34400;  // 34400 * 250^2 = 2150000000
  Plane<uint8_t> img(rows, 2, 250);
  Plane<uint8_t> mask(rows, 2, 1);
  // Column 1 keeps only ten pixels, so only column 0 crosses the limit and is logged; both columns
  // are constant, so both deviations clamp to 1.
  for (int32_t y = 0; y < rows; ++y) mask.at(y, 1) = y < 10;
  const Profiles p = Run(img, mask);
  EXPECT_EQ(p.std, (std::vector<float>{1.0f, 1.0f}));
  EXPECT_EQ(p.mean, (std::vector<float>{250.0f, 250.0f}));
  EXPECT_EQ(LogTexts(), (Texts{Enter("VxCalcMeanDeviationInCol"),
                               "veltrix-lib:[VxCalcMeanDeviationInCol]...sum2[0](= -2144967296) > 0x7fffffff\n",
                               Leave("VxCalcMeanDeviationInCol")}));
}

// The accumulators hold 100 columns: a wider frame is refused before anything is written.
TEST_F(ColStatsTest, MoreThanOneHundredColumnsAreRefused) {
  // With 101 columns the refusal happens before either output is touched, so both stay at -5 and
  // the log has an entry but no leave line.
  const Plane<uint8_t> img(3, 101, 50);
  const Plane<uint8_t> mask(3, 101, 1);
  std::vector<float> colStd(101, -5.0f), colMean(101, -5.0f);
  EXPECT_EQ(VxCalcMeanDeviationInCol(img.ptr(), mask.ptr(), 3, 101, colStd.data(), colMean.data()), -1);
  EXPECT_EQ(colStd, std::vector<float>(101, -5.0f));
  EXPECT_EQ(colMean, std::vector<float>(101, -5.0f));
  EXPECT_EQ(LogTexts(), (Texts{Enter("VxCalcMeanDeviationInCol"),
                               "veltrix-lib:VxCalcMeanDeviationInCol...cols = 101 > 100, ret = -1\n"}));

  log_.Clear();
  float out = -5.0f;
  // The masked chain gets the same refusal from the column step and reports 0.
  VxCalcVerticalDeviationMasked(img.ptr(), mask.ptr(), 3, 101, &out);
  EXPECT_EQ(out, 0.0f);
}

// ---- stripe measure --------------------------------------------------------------------------

struct StripeCase {
  const char* name;
  int32_t cols;
  // Exactly four values each; the helper writes them over the first and last four columns.
  std::vector<float> left, right;  // deviations of columns 0..3 and cols-4..cols-1
  // Applied to the seven columns centred on cols / 2.
  float middleStd;                 // deviation of the seven middle columns
  float middleMean;                // mean of the seven middle columns
  float want;
};

// Columns not set by the case get deviation 2 and mean 0, so only the sides and the middle band
// shape the result.
Profiles StripeProfiles(const StripeCase& c) {
  Profiles p{std::vector<float>(c.cols, 2.0f), std::vector<float>(c.cols, 0.0f)};
  const int32_t mid = c.cols / 2;
  for (int32_t i = mid - 3; i <= mid + 3; ++i) {
    p.std[i] = c.middleStd;
    p.mean[i] = c.middleMean;
  }
  // The sides are written after the middle band. With 7 columns the band covers the whole frame
  // and the side values overwrite it.
  for (int32_t i = 0; i < 4; ++i) {
    p.std[i] = c.left[i];
    p.std[c.cols - 4 + i] = c.right[i];
  }
  return p;
}

class StripeTest : public vxtest::AlgoTest {};

TEST_F(StripeTest, Table) {
  const std::vector<float> t20(4, 20.0f), t10(4, 10.0f), flat(4, 3.0f);
  // Where a side has a value of 6.0 or less it is left out. For example, the left side {20, 6, 10,
  // 1} averages 15 and the right side {8, 9, 0.5, 6} averages 8.5, and the expected 11.75 is the
  // mean of 15 and 8.5.
  const StripeCase cases[] = {
      {"even texture everywhere", 40, t10, t10, 10.0f, 200.0f, 0.0f},
      {"textured sides, flat bright middle", 40, t20, t20, 5.0f, 200.0f, 20.0f},
      {"middle not bright enough", 40, t20, t20, 5.0f, 150.0f, 0.0f},
      {"middle at 168 is bright", 40, t20, t20, 5.0f, 168.0f, 20.0f},
      {"middle too textured", 40, t20, t20, 31.0f, 200.0f, 0.0f},
      {"middle textured 30 is subtracted", 40, t20, t20, 30.0f, 200.0f, -10.0f},
      {"one side flat", 40, t20, flat, 5.0f, 200.0f, 0.0f},
      // Only values above 6.0 count: left = mean{20, 10} = 15, right = mean{8, 9} = 8.5.
      {"flat columns left out of a side",
       40,
       {20.0f, 6.0f, 10.0f, 1.0f},
       {8.0f, 9.0f, 0.5f, 6.0f},
       2.0f,
       200.0f,
       11.75f},
      {"seven columns: the middle is the whole frame", 7, t20, t20, 5.0f, 200.0f, 0.0f},
      {"odd width", 41, t20, {12.0f, 12.0f, 12.0f, 12.0f}, 4.0f, 180.0f, 16.0f},
      {"one hundred columns", 100, t20, t20, 5.0f, 200.0f, 20.0f},
  };
  // EXPECT_FLOAT_EQ allows for float rounding in the averages, such as 11.75 and 16.
  for (const StripeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Profiles p = StripeProfiles(c);
    EXPECT_FLOAT_EQ(VxCalcDeviation(p.std.data(), p.mean.data(), c.cols), c.want);
  }
}

TEST_F(StripeTest, FewerThanSevenColumnsAreRefused) {
  const std::vector<float> colStd(6, 20.0f), colMean(6, 200.0f);
  // Six columns cannot hold the seven-column middle band, so the measure returns 0 and logs no
  // leave line.
  EXPECT_EQ(VxCalcDeviation(colStd.data(), colMean.data(), 6), 0.0f);
  EXPECT_EQ(LogTexts(), (Texts{Enter("VxCalcDeviation"), "veltrix-lib:VxCalcDeviation...cols = 6 < 7, ret = 0\n"}));
}

TEST_F(StripeTest, MaskedChainOnAStripedFrame) {
  // Textured sides (alternating 150 / 250), a flat bright band in the middle.
  Plane<uint8_t> img(60, 40, 200);
  // Rows alternate 150 and 250 in the four outer columns on each side: mean 200, variance 2500,
  // deviation 50. The flat 200 middle has variance 0 and so reports deviation 1.
  for (int32_t y = 0; y < 60; ++y)
    for (int32_t x : {0, 1, 2, 3, 36, 37, 38, 39}) img.at(y, x) = (y % 2) ? 150 : 250;
  const Plane<uint8_t> mask(60, 40, 1);
  float out = -1.0f;
  VxCalcVerticalDeviationMasked(img.ptr(), mask.ptr(), 60, 40, &out);
  EXPECT_FLOAT_EQ(out, 50.0f);  // side deviation 50, middle 1.0 (not textured)
  EXPECT_EQ(LogTexts(), (Texts{Enter("VxCalcVerticalDeviationMasked"), Enter("VxCalcMeanDeviationInCol"),
                               Leave("VxCalcMeanDeviationInCol"), Enter("VxCalcDeviation"), Leave("VxCalcDeviation"),
                               Leave("VxCalcVerticalDeviationMasked")}));
}

// ---- column normalisation --------------------------------------------------------------------

class NormalizeAndEnhanceTest : public ColStatsTest {};

// The last log line of a successful normalisation, shared by the tests that check the whole log.
const std::string kNaeLeave0 = "veltrix-lib:[VxNormalizeAndEnhance]...leave, ret = 0\n";

// The z-score's division and the addition of 1e-6 are made in double: on this column the middle
// pixel's rescaled value is 49, where a single-precision division would give 50.
TEST_F(NormalizeAndEnhanceTest, ZScoreDividesInDouble) {
  // A single column of four pixels, small enough that the single- versus double-precision
  // difference decides the middle value.
  Plane<uint8_t> column(4, 1);
  column.data = {154, 219, 167, 178};
  ASSERT_EQ(VxNormalizeAndEnhance(column.ptr(), 4, 1), 0);
  EXPECT_EQ(column.data, (std::vector<uint8_t>{0, 250, 49, 92}));
}

// The steps as stated: column statistics of the pixels below 251, z-scores (difference in float,
// the rest in double), the 0..250 rescale, 254 for saturated pixels. Cut from a print with a
// saturated streak added.
TEST_F(NormalizeAndEnhanceTest, IsTheRescaledColumnZScore) {
  // The 196 x 40 cut from the print sits well inside the image. Column 7 then gets a streak of
  // values 251..255 in rows 50..59.
  const Plane<uint8_t> print = vxtest::LoadFingerprint("fingerprints/fvc2002-db3b/101_1.bmp");
  Plane<uint8_t> img(196, 40);
  for (int32_t y = 0; y < 196; ++y)
    for (int32_t x = 0; x < 40; ++x) img.at(y, x) = print.at(30 + y, 120 + x);
  for (int32_t y = 50; y < 60; ++y) img.at(y, 7) = 251 + (y % 5);

  // The reference mask keeps pixels below 251, the same pixels the function is expected to count
  // in its column statistics.
  Plane<uint8_t> mask(196, 40);
  for (size_t i = 0; i < img.data.size(); ++i) mask.data[i] = img.data[i] < 251;
  const Profiles p = Run(img, mask);
  Plane<float> z(196, 40);
  for (int32_t y = 0; y < 196; ++y)
    for (int32_t x = 0; x < 40; ++x)
      z.at(y, x) = float(double(float(img.at(y, x)) - p.mean[x]) / (double(p.std[x]) + 1e-6));
  Plane<uint8_t> want(196, 40);
  VxNormalize_32f_2_8u(z.ptr(), 196, 40, 0.0f, 250.0f, want.ptr());
  // Saturated pixels are not rescaled; they are forced to 254 after the 0..250 normalisation.
  for (size_t i = 0; i < want.data.size(); ++i)
    if (!mask.data[i]) want.data[i] = 254;

  // The reference statistics above wrote to the log, so it is cleared before the call whose log is
  // compared.
  log_.Clear();
  Plane<uint8_t> got = img;
  ASSERT_EQ(VxNormalizeAndEnhance(got.ptr(), 196, 40), 0);
  EXPECT_EQ(got, want);
  EXPECT_EQ(got.at(55, 7), 254);
  EXPECT_EQ(LogTexts(),
            (Texts{Enter("VxNormalizeAndEnhance"), Enter("VxCalcMeanDeviationInCol"), Leave("VxCalcMeanDeviationInCol"),
                   Enter("VxNormalize_32f_2_8u"), Leave("VxNormalize_32f_2_8u"), kNaeLeave0}));
}

// Every pixel is 255, so every column is empty under the below-251 rule and every output is 254.
TEST_F(NormalizeAndEnhanceTest, SaturatedFrameBecomesAll254) {
  Plane<uint8_t> img(12, 40, 255);
  ASSERT_EQ(VxNormalizeAndEnhance(img.ptr(), 12, 40), 0);
  EXPECT_EQ(img.data, std::vector<uint8_t>(480, 254));
}

// The column profiles are arrays of 100: 100 columns work, 101 are refused untouched.
TEST_F(NormalizeAndEnhanceTest, ColumnLimit) {
  // Inputs 0..250 over 100 columns; the rescale reaches its upper bound 250.
  Plane<uint8_t> wide = vxtest::RandomPlane<uint8_t>(5, 100, 1, 0, 250);
  ASSERT_EQ(VxNormalizeAndEnhance(wide.ptr(), 5, 100), 0);
  EXPECT_EQ(*std::max_element(wide.data.begin(), wide.data.end()), 250);

  log_.Clear();
  Plane<uint8_t> tooWide = vxtest::RandomPlane<uint8_t>(5, 101, 1, 0, 250);
  const Plane<uint8_t> before = tooWide;
  EXPECT_EQ(VxNormalizeAndEnhance(tooWide.ptr(), 5, 101), -1);
  EXPECT_EQ(tooWide, before);
  EXPECT_EQ(LogTexts(), (Texts{Enter("VxNormalizeAndEnhance"),
                               "veltrix-lib:VxNormalizeAndEnhance...cols = 101 > 100, ret = -1\n"}));
}

TEST_F(NormalizeAndEnhanceTest, NullAndRefusedBuffers) {
  // A null image is refused right after entry, with no leave line.
  EXPECT_EQ(VxNormalizeAndEnhance(nullptr, 10, 10), -1);
  EXPECT_EQ(LogTexts(), Texts{Enter("VxNormalizeAndEnhance")});

  const Plane<uint8_t> src = vxtest::RandomPlane<uint8_t>(9, 11, 2, 0, 255);
  // Each allocation the function requests is refused in turn. A refusal must return -2, leave the
  // image unchanged and still log the leave line.
  const int faults = vxtest::ForEachAllocFailure([&] {
    log_.Clear();
    Plane<uint8_t> img = src;
    const int32_t ret = VxNormalizeAndEnhance(img.ptr(), 9, 11);
    if (!VxTestAllocFaultFired()) return;
    EXPECT_EQ(ret, -2);
    EXPECT_EQ(img, src);
    EXPECT_EQ(LogTexts().back(), "veltrix-lib:[VxNormalizeAndEnhance]...leave, ret = -2\n");
  });
  // Exactly two allocation requests are made on this path.
  EXPECT_EQ(faults, 2);
}

}  // namespace

}  // namespace col_stats_test

// Quality variants: the chip dispatchers, the block-variance class tables bound by bound, the
// Harris forms, the supporting routines against naive and OpenCV references, the coverage check,
// the 8-bit-label region filters (rules and label room), real windows, and every failure path.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "quality/vx_quality_wrappers.h"
#include "image/vx_numeric.h"
#include "quality/tests/frames.h"
#include "quality/vx_quality.h"
#include "state/vx_quality_cfg.h"
#include "quality/vx_quality_variants.h"
#include "test_support/vx_test.h"
#include "test_support/vx_test_cv.h"

namespace quality_variants_test {

using qtest::Frame;
using vxtest::Plane;

// Each test may change the global chip id and image size. The fixture saves both when it is
// constructed and restores them in TearDown, so later tests start from the same configuration.
class QualityVariantsTest : public vxtest::AlgoTest {
 protected:
  void TearDown() override {
    VxCfgSetChipId(chip_);
    VxCfgSetImageSize(cols_, rows_);
    AlgoTest::TearDown();
  }
  // Captured at fixture construction, before any test body calls VxCfgSetChipId or
  // VxCfgSetImageSize.
  uint16_t chip_ = VxCfgChipId();
  uint32_t cols_ = VxCfgImageCols(), rows_ = VxCfgImageRows();
};

// Every score starts at 222, so a field the measure leaves alone stays distinguishable from a
// written 0. The defaulted == compares ret and all four scores.
struct Scores {
  int32_t ret = 0;
  uint8_t area = 222, quality = 222, cond = 222, contrast = 222;
  bool operator==(const Scores&) const = default;
};

// An all-zero mask with one bit per pixel, rounded up to whole bytes: 96 x 96 = 9216 pixels gives
// 1152 bytes, and 10 pixels give 2.
std::vector<uint8_t> NoBits(const Frame& f) { return std::vector<uint8_t>((f.data.size() + 7) / 8, 0); }

// ---- dispatchers -----------------------------------------------------------------------------

TEST_F(QualityVariantsTest, DispatchersChooseTheMeasureByChip) {
  const Frame f = qtest::Window96();
  for (uint16_t chip = 0; chip <= 16; ++chip) {
    SCOPED_TRACE(chip);
    VxCfgSetChipId(chip);
    // Chips 8..14 and 16 take a firmware measure, and of those all but 12 take the Ruber one. Chip
    // 12 is firmware but not Ruber; chips 15 and 0..7 are neither.
    const bool fw = (chip >= 8 && chip <= 14) || chip == 16;
    const bool ruber = fw && chip != 12;
    EXPECT_EQ(VxChipUsesFirmwareMeasure(chip), fw);
    EXPECT_EQ(VxChipUsesRuberMeasure(chip), ruber);
    for (const bool useRuber : {false, true}) {
      Scores got, want;
      std::vector<uint8_t> bits = NoBits(f), wantBits = NoBits(f);
      auto* dispatch = useRuber ? VxImgQualityDispatchRuber : VxImgQualityDispatch;
      got.ret = dispatch(f.ptr(), 96, 96, &got.area, &got.quality, &got.cond, &got.contrast, bits.data());
      // Each dispatcher falls back to the generic measure when its chip test fails. The firmware
      // references get a null mask, so wantBits stays clear and the dispatcher must leave bits
      // clear too.
      if (useRuber ? ruber : fw) {
        auto* measure = useRuber ? VxImgQuality_FW_Ruber : VxImgQuality_FW;
        // The firmware measures take contrast before cond, the reverse of the dispatcher's order.
        want.ret = measure(f.ptr(), 96, 96, &want.area, &want.quality, &want.contrast, &want.cond, nullptr);
      } else {
        want.ret = VxImgQuality_Other(f.ptr(), 96, 96, &want.area, &want.quality, &want.cond, wantBits.data());
      }
      // On the generic path want.contrast stays 222, so this also checks that the dispatcher does
      // not write contrast there.
      EXPECT_EQ(got, want);
      EXPECT_EQ(bits, wantBits);
    }
  }
}

TEST_F(QualityVariantsTest, FrontEndWrappersMeasureTheConfiguredSize) {
  // The wrappers take no dimensions, so the frame's 40 x 196 size is set in the configuration
  // first.
  const Frame f = qtest::Window40x196();
  VxCfgSetImageSize(40, 196);
  for (const uint16_t chip : {2, 9}) {
    VxCfgSetChipId(chip);
    // Every field, spare included, starts at 255 to show which ones the wrappers write.
    FpSensorImageInfo info{255, 255, 255, 255, 255}, inter{255, 255, 255, 255, 255};
    Scores want;
    std::vector<uint8_t> bits = NoBits(f), wantBits = NoBits(f);
    want.ret =
        VxImgQualityDispatch(f.ptr(), 40, 196, &want.area, &want.quality, &want.cond, &want.contrast, wantBits.data());
    // VxGetImageQuality has no mask argument; only the Inter form below fills one.
    ASSERT_EQ(VxGetImageQuality(f.ptr(), &info), want.ret);
    ASSERT_EQ(VxGetImageQualityInter(f.ptr(), bits.data(), &inter), want.ret);
    for (const auto& got : {info, inter}) {
      EXPECT_EQ(got.area, want.area);
      EXPECT_EQ(got.quality, want.quality);
      EXPECT_EQ(got.cond, want.cond);
      EXPECT_EQ(got.contrast, chip == 9 ? want.contrast : 255);  // the generic measure has none
      EXPECT_EQ(got.spare, 255);
    }
    EXPECT_EQ(bits, wantBits);
  }
  // Null image or null info fails with -1 before anything is measured.
  FpSensorImageInfo info{255, 255, 255, 255, 255};
  EXPECT_EQ(VxGetImageQualityInter(nullptr, nullptr, &info), -1);
  EXPECT_EQ(VxGetImageQualityInter(f.ptr(), nullptr, nullptr), -1);
  EXPECT_EQ(VxGetImageQuality(nullptr, &info), -1);
  // Both Inter failures log the same combined message, while the plain wrapper logs a generic
  // input error.
  EXPECT_EQ(LogTexts(),
            (std::vector<std::string>{
                "veltrix-lib:VxGetImageQualityInter...(pImageBuff == NULL) || (pFpSensorImageInfo == NULL)\n",
                "veltrix-lib:VxGetImageQualityInter...(pImageBuff == NULL) || (pFpSensorImageInfo == NULL)\n",
                "veltrix-lib:VxGetImageQuality...input error, ret = -1\n"}));
}

// ---- block-variance measures -----------------------------------------------------------------

// A 16 x 16 block whose population variance is exactly target / 128 (target = 128 x variance):
// pixels at 125 +- d (m1 pairs) and 125 +- e (m2 pairs), the rest at 125, with m1 d^2 + m2 e^2 =
// target. nullopt when no such split fits in 128 pairs.
std::optional<Frame> BlockWithVariance128(int64_t target) {
  // Tries d from 125 down and m1 from 0 up, then looks for an e whose square divides the
  // remainder. Each pair adds 2 x d^2 to the squared deviations over 256 pixels, so the variance
  // is target / 128 and the mean stays 125. Example: target 3840 (variance 30) with d = 125 allows
  // only m1 = 0. Then e = 8 divides, 3840 / 64 = 60 pairs, giving 60 pixels at 133 and 60 at 117.
  for (int64_t d = 125; d >= 1; --d)
    for (int64_t m1 = 0; m1 <= 128 && m1 * d * d <= target; ++m1) {
      const int64_t rest = target - m1 * d * d;
      // A remainder of 0 skips this loop and is handled below.
      for (int64_t e = 1; e <= 125 && rest > 0; ++e) {
        // Pairs must fit in 256 pixels, so m1 + m2 is at most 128.
        if (rest % (e * e) != 0 || m1 + rest / (e * e) > 128) continue;
        const int64_t m2 = rest / (e * e);
        Frame f(16, 16, 125);
        size_t i = 0;
        for (int64_t k = 0; k < m1; ++k) {
          f.data[i++] = static_cast<uint8_t>(125 + d);
          f.data[i++] = static_cast<uint8_t>(125 - d);
        }
        for (int64_t k = 0; k < m2; ++k) {
          f.data[i++] = static_cast<uint8_t>(125 + e);
          f.data[i++] = static_cast<uint8_t>(125 - e);
        }
        // The seed is the target, so the shuffle is repeatable while the pairs are spread over the
        // block.
        std::shuffle(f.data.begin(), f.data.end(), std::mt19937(static_cast<uint32_t>(target)));
        return f;
      }
      // The d pairs alone make the target, so no e pairs are needed and the frame is left
      // unshuffled.
      if (rest == 0) {
        Frame f(16, 16, 125);
        for (size_t i = 0; i < static_cast<size_t>(2 * m1); i += 2) {
          f.data[i] = static_cast<uint8_t>(125 + d);
          f.data[i + 1] = static_cast<uint8_t>(125 - d);
        }
        return f;
      }
    }
  return std::nullopt;
}

// The width argument is cols and the height is rows. With no mask vector a null pointer is passed.
Scores OtherV2(const Frame& f, std::vector<uint8_t>* bits = nullptr) {
  Scores s;
  s.ret = VxImgQuality_Other_v2(f.ptr(), static_cast<uint16_t>(f.cols), static_cast<uint16_t>(f.rows), &s.area,
                                &s.quality, &s.cond, &s.contrast, bits != nullptr ? bits->data() : nullptr);
  return s;
}

// The 6151 measure has no contrast output, so contrast keeps its 222.
Scores FW6151(const Frame& f, uint8_t* bits) {
  Scores s;
  s.ret = VxImgQuality_FW6151(f.ptr(), static_cast<uint16_t>(f.cols), static_cast<uint16_t>(f.rows), &s.area,
                              &s.quality, &s.cond, bits);
  return s;
}

TEST_F(QualityVariantsTest, BlockClassTablesBoundByBound) {
  // One 16 x 16 block: quality = its class weight x 10. Each bound once just below (variance
  // bound - 1/128) and once exactly on it.
  struct Row {
    // bound is the variance bound. below is the weight expected at bound - 1/128, and at is the
    // weight expected on the bound.
    int32_t bound;
    uint32_t below, at;
  };
  // Weights rise to 10 and fall again: for the generic table a variance in [1200, 2000) gives 10
  // and a variance of 2000 gives 8.
  const Row other[] = {{30, 0, 1},  {100, 1, 2},   {200, 2, 3},   {400, 3, 4},  {600, 4, 6},
                       {800, 6, 8}, {1200, 8, 10}, {2000, 10, 8}, {3200, 8, 6}, {5000, 6, 5}};
  const Row fw6151[] = {{50, 0, 1},   {100, 1, 2},   {200, 2, 3},   {400, 3, 4},  {600, 4, 6},
                        {1200, 6, 8}, {2400, 8, 10}, {4000, 10, 8}, {6000, 8, 6}, {8000, 6, 5}};
  for (const bool is6151 : {false, true}) {
    for (const Row& row : is6151 ? std::vector<Row>(std::begin(fw6151), std::end(fw6151))
                                 : std::vector<Row>(std::begin(other), std::end(other))) {
      for (const bool atBound : {false, true}) {
        SCOPED_TRACE(testing::Message() << (is6151 ? "6151 " : "other_v2 ") << row.bound
                                        << (atBound ? " at" : " below"));
        // A target one below 128 x bound gives a variance 1/128 under the bound. For example,
        // bound 30 gives target 3839.
        const auto block = BlockWithVariance128(128LL * row.bound - (atBound ? 0 : 1));
        ASSERT_TRUE(block.has_value());
        const uint32_t weight = atBound ? row.at : row.below;
        // The class function is checked directly with the same variance, as a float.
        EXPECT_EQ(
            VxBlockClassWeight((128.0f * static_cast<float>(row.bound) - (atBound ? 0.0f : 1.0f)) / 128.0f, is6151),
            weight);
        std::vector<uint8_t> bits = NoBits(*block);
        const Scores s = is6151 ? FW6151(*block, bits.data()) : OtherV2(*block);
        ASSERT_EQ(s.ret, 0);
        // With a single block the quality is its weight times 10: weight 6 gives 60.
        EXPECT_EQ(s.quality, weight * 10);
        // Every pixel is at most 125 + 125 = 250, below 251, so all are flagged and the area is
        // 100.
        EXPECT_EQ(s.area, 100);
        EXPECT_EQ(s.cond, 97);  // meanFg 125: (1 - 3 / 128) x 100
      }
    }
  }
}

TEST_F(QualityVariantsTest, BlockMeasureCropsCentredAndCountsFlaggedPixels) {
  // 20 rows by 35 columns: the crop is the 16 x 32 region from row 2, column 1. Outside it the
  // pixels change area and cond but not the quality.
  const auto block = BlockWithVariance128(128LL * 700);  // weight 6
  ASSERT_TRUE(block.has_value());
  // The fill of 250 is still flagged (below 251), so the border pixels count toward the area.
  Frame f(20, 35, 250);
  for (int32_t r = 0; r < 16; ++r)
    for (int32_t c = 0; c < 16; ++c) {
      f.at(2 + r, 1 + c) = block->at(r, c);
      f.at(2 + r, 17 + c) = 125;  // a flat block: weight 0, still counted
    }
  std::vector<uint8_t> bits = NoBits(f);
  const Scores s = OtherV2(f, &bits);
  ASSERT_EQ(s.ret, 0);
  // The two blocks have weights 6 and 0. Their mean weight of 3 times 10 gives 30.
  EXPECT_EQ(s.quality, 30);
  EXPECT_EQ(s.area, 100);
  // Saturated pixels are not flagged; a block needs 192 flagged pixels.
  Frame sparse = f;
  for (int32_t r = 0; r < 16; ++r)
    for (int32_t c = 0; c < 4; ++c) sparse.at(2 + r, 1 + c) = 255;  // 64 of 256: 192 left
  // 636 flagged of 700 gives 636 x 100 / 700 = 90 after truncation.
  EXPECT_EQ(OtherV2(sparse).area, static_cast<uint8_t>((700 - 64) * 100 / 700));
  sparse.at(2, 5) = 255;  // 191 left: the block no longer counts, only the flat one
  // Only the flat block is left, with weight 0.
  EXPECT_EQ(OtherV2(sparse).quality, 0);
  // The mask gets exactly the flagged pixels.
  for (size_t i = 0; i < f.data.size(); ++i) EXPECT_EQ((bits[i / 8] >> (i % 8)) & 1u, f.data[i] < 251 ? 1u : 0u);
}

TEST_F(QualityVariantsTest, BlankFramesAndBadInputs) {
  const Frame blank(48, 64, 255);
  std::vector<uint8_t> bits = NoBits(blank);
  // A fully saturated frame scores 0 everywhere, contrast included.
  EXPECT_EQ(OtherV2(blank), (Scores{0, 0, 0, 0, 0}));
  // The 6151 measure writes no contrast, so only that field stays 222.
  EXPECT_EQ(FW6151(blank, bits.data()), (Scores{0, 0, 0, 0, 222}));
  // Both Harris forms take contrast but no cond, so cond keeps 222.
  for (auto* harris : {VxImgQuality_FW_Harris, VxImgQuality_FW_DynHarris}) {
    Scores s;
    s.ret = harris(blank.ptr(), 64, 48, &s.area, &s.quality, &s.contrast, bits.data());
    EXPECT_EQ(s, (Scores{0, 0, 0, 222, 0}));
  }
  // All score outputs null with a mask given is accepted, and on a blank frame no mask bit is set.
  EXPECT_EQ(VxImgQuality_FW6155_Tasp_v2(blank.ptr(), 64, 48, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                        nullptr, nullptr, nullptr, bits.data()),
            0);
  EXPECT_EQ(bits, NoBits(blank));
  // The 6151 measure needs its mask; a null one writes nothing.
  const Frame f = qtest::Window96();
  // Without its mask the 6151 measure fails with -1 and writes no score.
  EXPECT_EQ(FW6151(f, nullptr), (Scores{-1, 222, 222, 222, 222}));
  Scores s;
  // Null image, zero width or a null contrast pointer each give -1.
  EXPECT_EQ(VxImgQuality_Other_v2(nullptr, 96, 96, &s.area, &s.quality, &s.cond, &s.contrast, nullptr), -1);
  EXPECT_EQ(VxImgQuality_Other_v2(f.ptr(), 0, 96, &s.area, &s.quality, &s.cond, &s.contrast, nullptr), -1);
  EXPECT_EQ(VxImgQuality_Other_v2(f.ptr(), 96, 96, &s.area, &s.quality, &s.cond, nullptr, nullptr), -1);
  // A null quality pointer fails, though a null mask is allowed for the Harris forms.
  EXPECT_EQ(VxImgQuality_FW_Harris(f.ptr(), 96, 96, &s.area, nullptr, &s.contrast, nullptr), -1);
  // The local means of the firmware steps need 12 rows; the dynamic thresholds do not.
  EXPECT_EQ(VxImgQuality_FW_Harris(f.ptr(), 96, 11, &s.area, &s.quality, &s.contrast, nullptr), -3);
  // With no mask either, the Tasp_v2 form fails with -1.
  EXPECT_EQ(VxImgQuality_FW6155_Tasp_v2(f.ptr(), 96, 96, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                        nullptr, nullptr, nullptr),
            -1);
  // None of the failing calls wrote into s.
  EXPECT_EQ(s, Scores{});
}

TEST_F(QualityVariantsTest, RealWindowsGoodHalfOffAndBlank) {
  const Frame good = qtest::Window96(), half = qtest::HalfOff(good), blank(96, 96, 255);
  using Measure = Scores (*)(const Frame&);
  // The lambdas capture nothing, so they convert to the plain Measure pointer.
  const std::vector<std::pair<const char*, Measure>> measures = {
      {"Other_v2", [](const Frame& f) { return OtherV2(f); }},
      {"FW6151",
       [](const Frame& f) {
         std::vector<uint8_t> bits = NoBits(f);
         return FW6151(f, bits.data());
       }},
      {"FW_Harris",
       [](const Frame& f) {
         Scores s;
         s.ret = VxImgQuality_FW_Harris(f.ptr(), 96, 96, &s.area, &s.quality, &s.contrast, nullptr);
         return s;
       }},
      {"FW_DynHarris",
       [](const Frame& f) {
         Scores s;
         s.ret = VxImgQuality_FW_DynHarris(f.ptr(), 96, 96, &s.area, &s.quality, &s.contrast, nullptr);
         return s;
       }},
      {"FW6155_Tasp_v2 (area = mask bits in percent)",
       [](const Frame& f) {
         std::vector<uint8_t> bits = NoBits(f);
         Scores s;
         s.ret = VxImgQuality_FW6155_Tasp_v2(f.ptr(), 96, 96, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                             nullptr, nullptr, nullptr, bits.data());
         uint32_t set = 0;
         for (uint8_t b : bits) set += static_cast<uint32_t>(__builtin_popcount(b));
         // The Tasp_v2 form reports no area here. The share of set mask bits over 9216 pixels
         // stands in for it.
         s.area = static_cast<uint8_t>(set * 100 / f.data.size());
         return s;
       }},
  };
  for (const auto& [name, measure] : measures) {
    const Scores g = measure(good), h = measure(half), b = measure(blank);
    // Printed for inspection; only the relations asserted below are checked.
    std::printf("%s: good area %d quality %d, half off area %d quality %d, blank area %d quality %d\n", name, g.area,
                g.quality, h.area, h.quality, b.area, b.quality);
    ASSERT_EQ(g.ret, 0) << name;
    ASSERT_EQ(h.ret, 0) << name;
    ASSERT_EQ(b.ret, 0) << name;
    EXPECT_EQ(b.area, 0) << name;
    // A blank frame's quality may be written as 0 or left at 222.
    EXPECT_EQ(b.quality == 222 ? 0 : b.quality, 0) << name;
    EXPECT_LT(h.area, g.area) << name;
    EXPECT_GT(g.area, 40) << name;
  }
}

// ---- supporting routines ---------------------------------------------------------------------

TEST_F(QualityVariantsTest, SmallRoutines) {
  struct {
    float x;
    int32_t want;
  } odd[] = {{4.7f, 5}, {6.2f, 7}, {5.0f, 5}, {0.3f, 1}, {8.99f, 9}};
  // The cases pin the rounding: even or fractional inputs move up to the next odd integer, for
  // example 6.2 gives 7 and 0.3 gives 1. An exact odd value such as 5.0 is kept.
  for (const auto& tc : odd) EXPECT_EQ(VxOddTrunc(tc.x), tc.want) << tc.x;

  const Frame f = vxtest::RampPlane<uint8_t>(13, 7);
  uint32_t hist[256];
  // Every bin is prefilled with 1 to show that the counts are added onto the table rather than
  // overwriting it.
  std::fill(std::begin(hist), std::end(hist), 1u);
  // The ramp has 13 rows and 7 columns; the call takes the width first.
  ASSERT_EQ(VxHist256_8u(f.ptr(), 7, 13, hist), 0);
  for (int32_t v = 0; v < 256; ++v)
    EXPECT_EQ(hist[v], 1u + static_cast<uint32_t>(std::count(f.data.begin(), f.data.end(), v)));
  EXPECT_EQ(VxHist256_8u(nullptr, 7, 13, hist), -1);
  EXPECT_EQ(VxHist256_8u(f.ptr(), 7, 13, nullptr), -1);

  Frame dark(10, 9, 251);
  for (int32_t i = 0; i < 31; ++i) dark.data[i * 2] = 250;
  // 250 counts as dark and 251 does not: 31 of 90 pixels gives 3100 / 90 = 34.
  EXPECT_EQ(VxDarkPercent_8u(dark.ptr(), 9, 10), 34);  // 31 x 100 / 90
  EXPECT_EQ(VxDarkPercent_8u(nullptr, 9, 10), -1);
  EXPECT_EQ(VxDarkPercent_8u(dark.ptr(), 0, 10), -1);
}

TEST_F(QualityVariantsTest, SobelTensorAndIntegralAgainstOpenCv) {
  for (const auto& size : vxtest::kNonSquareSizes) {
    SCOPED_TRACE(testing::Message() << size.row << " x " << size.col);
    const Frame f = vxtest::RandomPlane<uint8_t>(size.row, size.col, 9, 0, 255);
    const cv::Mat m = vxtest::ToMat(f);
    // The border keeps its prefill of -7, since the 3 x 3 kernel is only applied inside.
    Plane<int32_t> ixx(f.rows, f.cols, -7), iyy(f.rows, f.cols, -7), ixy(f.rows, f.cols, -7);
    ASSERT_EQ(VxSobelTensor(f.ptr(), f.rows, f.cols, ixx.ptr(), iyy.ptr(), ixy.ptr()), 0);
    cv::Mat gx, gy;
    cv::Sobel(m, gx, CV_32F, 1, 0, 3);
    cv::Sobel(m, gy, CV_32F, 0, 1, 3);
    for (int32_t r = 0; r < f.rows; ++r)
      for (int32_t c = 0; c < f.cols; ++c) {
        const bool border = r == 0 || c == 0 || r == f.rows - 1 || c == f.cols - 1;
        // The Sobel of 8-bit input is a whole number, so the float-to-int cast is exact.
        const auto x = static_cast<int32_t>(gx.at<float>(r, c)), y = static_cast<int32_t>(gy.at<float>(r, c));
        EXPECT_EQ(ixx.at(r, c), border ? -7 : (x * x) >> 8);
        EXPECT_EQ(iyy.at(r, c), border ? -7 : (y * y) >> 8);
        // The cross term uses the magnitude of the product before the shift by 8.
        EXPECT_EQ(ixy.at(r, c), border ? -7 : std::abs(x * y) >> 8);
      }
    // The table is one row and one column larger. Its first row and column match cv::integral's
    // zero border, and the prefill of 7 shows every entry is written.
    Plane<uint32_t> table(f.rows + 1, f.cols + 1, 7);
    // Argument order here is cols then rows, unlike VxSobelTensor's rows then cols.
    ASSERT_EQ(VxIntegral_8u(f.ptr(), f.cols, f.rows, table.ptr()), 0);
    cv::Mat sums;
    cv::integral(m, sums, CV_32S);
    Plane<uint32_t> want(f.rows + 1, f.cols + 1);
    for (int32_t r = 0; r <= f.rows; ++r)
      for (int32_t c = 0; c <= f.cols; ++c) want.at(r, c) = static_cast<uint32_t>(sums.at<int32_t>(r, c));
    EXPECT_EQ(table, want);
  }
  Plane<int32_t> p(3, 3);
  EXPECT_EQ(VxSobelTensor(nullptr, 3, 3, p.ptr(), p.ptr(), p.ptr()), -1);
  EXPECT_EQ(VxSobelTensor(Frame(3, 3).ptr(), 0, 3, p.ptr(), p.ptr(), p.ptr()), -1);
  EXPECT_EQ(VxIntegral_8u(nullptr, 3, 3, nullptr), -1);
}

TEST_F(QualityVariantsTest, CornerResponse) {
  // r = | |Ixx Iyy - Ixy^2| - k (Ixx + Iyy)^2 |, whole part, at most 255, written where not 0.
  struct Case {
    int32_t xx, yy, xy;
    float k;
    uint8_t want;
  } cases[] = {
      {10, 10, 0, 0.01f, 96},     // 100 - 0.01 x 400
      {10, 10, 10, 0.01f, 4},     // |0 - 4|
      {3, 2, 4, 0.04f, 9},        // |6 - 16| = 10, less 0.04 x 25
      {100, 100, 0, 0.01f, 255},  // 10000 - 400, capped
      {0, 0, 0, 0.01f, 7},        // 0: not written
      {1, 1, 1, 0.25f, 1},        // |0 - 0.25 x 4|
  };
  for (const auto& tc : cases) {
    uint8_t out = 7;
    // A 1 x 1 tensor so each case tests one response; out starts at 7 to show the unwritten case.
    ASSERT_EQ(VxCalResponse(&tc.xx, &tc.yy, &tc.xy, &out, 1, 1, tc.k), 0);
    EXPECT_EQ(out, tc.want) << tc.xx << " " << tc.yy << " " << tc.xy;
  }
  uint8_t out = 7;
  const int32_t one = 1;
  EXPECT_EQ(VxCalResponse(nullptr, &one, &one, &out, 1, 1, 0.01f), -1);
  EXPECT_EQ(LogTexts().back(), "veltrix-lib:VxCalResponse...input error, ret = -1\n");
}

TEST_F(QualityVariantsTest, DynThresholdAgainstNaiveClippedMeans) {
  const Frame f = qtest::Cut(qtest::Capacitive(), 50, 50, 23, 31);
  // The window radius is win / 2, so 4 behaves like 5. With 0 only the pixel itself is averaged:
  // the difference is 0, mode 1 gives all 0 and mode 0 gives all 1.
  for (const int32_t win : {0, 3, 4, 9}) {
    for (const int32_t mode : {1, 0}) {
      SCOPED_TRACE(testing::Message() << "win " << win << " mode " << mode);
      Frame out(f.rows, f.cols, 7);
      ASSERT_EQ(VxDynThreshold(f.ptr(), out.ptr(), f.cols, f.rows, win, 5, mode), 0);
      Frame want(f.rows, f.cols);
      for (int32_t r = 0; r < f.rows; ++r)
        for (int32_t c = 0; c < f.cols; ++c) {
          int32_t sum = 0, count = 0;
          // The window is clipped at the image edges, so the count shrinks at borders and corners
          // instead of padding.
          for (int32_t y = std::max(r - win / 2, 0); y <= std::min(r + win / 2, f.rows - 1); ++y)
            for (int32_t x = std::max(c - win / 2, 0); x <= std::min(c + win / 2, f.cols - 1); ++x) {
              sum += f.at(y, x);
              ++count;
            }
          // Integer division truncates the clipped mean before the difference is taken.
          const int32_t d = f.at(r, c) - sum / count;
          want.at(r, c) = (mode == 1 ? d >= 5 : d < 5) ? 1 : 0;
        }
      EXPECT_EQ(out, want);
    }
  }
  Frame out(f.rows, f.cols, 7);
  EXPECT_EQ(VxDynThreshold(nullptr, out.ptr(), f.cols, f.rows, 3, 5, 1), -1);
  // For each run in which an injected allocation failure fired, the call must return -2, leave the
  // output at its prefill and log the malloc error.
  vxtest::ForEachAllocFailure([&] {
    Frame o(f.rows, f.cols, 7);
    const int32_t ret = VxDynThreshold(f.ptr(), o.ptr(), f.cols, f.rows, 3, 5, 1);
    if (VxTestAllocFaultFired()) {
      EXPECT_EQ(ret, -2);
      EXPECT_EQ(o, Frame(f.rows, f.cols, 7));
      EXPECT_EQ(LogTexts().back(), "veltrix-lib:VxDynThreshold...malloc err, ret = -2\n");
    }
  });
}

TEST_F(QualityVariantsTest, LowRangeStretch) {
  // A low-contrast frame of 60 rows (100 .. 140 in rows 20 .. 39, a lone 90 first in row 20 that
  // raises the running maximum and so never counts as the minimum, 60 in the excluded rows).
  Frame f(60, 30);
  for (int32_t r = 0; r < 60; ++r)
    for (int32_t c = 0; c < 30; ++c) f.at(r, c) = static_cast<uint8_t>(r < 20 || r >= 40 ? 60 : 100 + (r * 7 + c) % 41);
  f.at(20, 0) = 90;
  Frame dst(60, 30, 7);
  ASSERT_EQ(VxLowRangeStretch_8u(f.ptr(), 60, 30, dst.ptr()), 0);
  // minimum 100, maximum 140: 100 -> 0, 120 -> (20 + 1e-5) x 251 / 40 rounded = 126, 140 -> 255,
  // and the pixels below the minimum -> 0.
  for (size_t i = 0; i < f.data.size(); ++i) {
    const int32_t p = f.data[i];
    const int32_t v = vx_rha((static_cast<float>(p - 100) + 0.00001f) * 251.0f / 40.0f);
    // Results above 250 become 255 and negatives 0. For example, 140 gives 40.00001 x 251 / 40,
    // which rounds to 251, so 255.
    EXPECT_EQ(dst.data[i], v > 250 ? 255 : std::max(v, 0)) << p;
  }
  // The 90 lies below the minimum of 100, so it maps to 0.
  EXPECT_EQ(dst.at(20, 0), 0);
  // Not written: a bright frame (lo far above twice the room above hi), 40 rows, a flat middle.
  Frame bright = f;
  // The maximum, 140 + 110 = 250, still fits in 8 bits, so nothing wraps.
  for (auto& v : bright.data) v = static_cast<uint8_t>(v + 110);
  Frame flatMiddle = f;
  for (int32_t r = 20; r < 40; ++r)
    for (int32_t c = 0; c < 30; ++c) flatMiddle.at(r, c) = 100;
  const Frame forty = qtest::Cut(f, 0, 0, 40, 30);
  for (const Frame* g : std::vector<const Frame*>{&bright, &flatMiddle, &forty}) {
    Frame out(g->rows, g->cols, 7);
    ASSERT_EQ(VxLowRangeStretch_8u(g->ptr(), g->rows, g->cols, out.ptr()), 0);
    EXPECT_EQ(out, Frame(g->rows, g->cols, 7));
  }
  EXPECT_EQ(VxLowRangeStretch_8u(nullptr, 60, 30, dst.ptr()), -1);
  EXPECT_EQ(VxLowRangeStretch_8u(f.ptr(), 0, 30, dst.ptr()), -1);
}

TEST_F(QualityVariantsTest, MedianCoverageCheck) {
  // Ridges of 4 pixels at 40 and 200: all dark, median deviation 80, block means about 120: 0.
  // The same with ridges at 0 and 120: block means about 60: 2. Flat 100: deviation 0: 2. Mostly
  // blank: 1.
  auto ridges = [](uint8_t a, uint8_t b) {
    Frame f(64, 72);
    for (int32_t r = 0; r < 64; ++r)
      for (int32_t c = 0; c < 72; ++c) f.at(r, c) = (c / 4) % 2 ? a : b;
    return f;
  };
  Frame mostlyBlank(64, 72, 255);
  // Only the top 24 of 64 rows carry ridges; the rest is blank at 255.
  for (int32_t r = 0; r < 24; ++r)
    for (int32_t c = 0; c < 72; ++c) mostlyBlank.at(r, c) = ridges(40, 200).at(r, c);
  struct Case {
    const char* name;
    Frame f;
    uint8_t minCoverage;
    int32_t want;
  };
  // Each case pairs a frame with a minimum coverage. The "200" case expects the same result as 80,
  // and "blank, 0 %" expects 1 even with no coverage required.
  const Case cases[] = {
      {"ridges", ridges(40, 200), 80, 0},         {"dark ridges", ridges(0, 120), 80, 2},
      {"flat", Frame(64, 72, 100), 80, 2},        {"mostly blank", mostlyBlank, 80, 1},
      {"mostly blank, 30 %", mostlyBlank, 30, 0}, {"mostly blank, 200 counts as 80", mostlyBlank, 200, 1},
      {"blank, 0 %", Frame(64, 72, 255), 0, 1},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(VxMedianCoverageCheck(tc.f.ptr(), static_cast<uint16_t>(tc.f.cols), static_cast<uint16_t>(tc.f.rows),
                                    tc.minCoverage),
              tc.want)
        << tc.name;
  }
  EXPECT_EQ(VxMedianCoverageCheck(nullptr, 72, 64, 80), -1);
  // A single row is rejected with -1.
  EXPECT_EQ(VxMedianCoverageCheck(mostlyBlank.ptr(), 72, 1, 80), -1);
  const Frame r = ridges(40, 200);
  vxtest::ForEachAllocFailure([&] {
    const int32_t ret = VxMedianCoverageCheck(r.ptr(), 72, 64, 80);
    // Each injected failure must give -2; otherwise the ridges give their usual 0.
    EXPECT_EQ(ret, VxTestAllocFaultFired() ? -2 : 0);
  });
}

// ---- 8-bit-label region filters --------------------------------------------------------------

void FillRect(Frame* m, int32_t top, int32_t left, int32_t h, int32_t w, uint8_t v = 1) {
  // Sets h rows from top and w columns from left to v, with no bounds checks.
  for (int32_t r = top; r < top + h; ++r)
    for (int32_t c = left; c < left + w; ++c) m->at(r, c) = v;
}
// A rectangle outline `thick` pixels wide.
void Hollow(Frame* m, int32_t top, int32_t left, int32_t h, int32_t w, int32_t thick) {
  FillRect(m, top, left, h, w);
  // Clearing the inner rectangle leaves a border `thick` pixels wide: 91 x 9 with thickness 2
  // leaves an 87 x 5 hole.
  FillRect(m, top + thick, left + thick, h - 2 * thick, w - 2 * thick, 0);
}

struct Shape {
  const char* name;
  void (*draw)(Frame*);  // drawn at rows 30.., columns 40..
  // Whether the _v1 and _v2 filters are each expected to keep the shape.
  bool keptV1, keptV2;
};

TEST_F(QualityVariantsTest, RegionFilterRules) {
  // Beside each shape a filled 25 x 25 square that every rule keeps.
  const Shape shapes[] = {
      {"2 x 25 bar (size 50)", [](Frame* m) { FillRect(m, 30, 40, 2, 25); }, true, true},
      {"2 x 24 bar (size 48)", [](Frame* m) { FillRect(m, 30, 40, 2, 24); }, false, false},
      {"19 x 19 square", [](Frame* m) { FillRect(m, 30, 40, 19, 19); }, false, false},
      {"19 x 20 rectangle", [](Frame* m) { FillRect(m, 30, 40, 19, 20); }, true, true},
      {"filled, 95 high", [](Frame* m) { FillRect(m, 30, 40, 95, 20); }, false, false},
      {"filled, 90 high", [](Frame* m) { FillRect(m, 30, 40, 90, 20); }, true, true},
      {"2 wide, 71 high", [](Frame* m) { FillRect(m, 30, 40, 71, 2); }, false, false},
      {"2 wide, 70 high", [](Frame* m) { FillRect(m, 30, 40, 70, 2); }, true, true},
      {"outline 9 wide, 91 high", [](Frame* m) { Hollow(m, 30, 40, 91, 9, 2); }, false, false},
      {"outline 9 wide, 90 high", [](Frame* m) { Hollow(m, 30, 40, 90, 9, 2); }, true, true},
      {"thick outline 14 wide, 151 high", [](Frame* m) { Hollow(m, 30, 40, 151, 14, 4); }, false, false},
      {"thick outline 14 wide, 150 high", [](Frame* m) { Hollow(m, 30, 40, 150, 14, 4); }, true, true},
      // All boundary, 91 high, 20 wide: only _v1's boundary-share rule.
      {"outline 20 wide, 91 high", [](Frame* m) { Hollow(m, 30, 40, 91, 20, 2); }, false, true},
      // A comb: 30 teeth on a 2-row bar, 30 tips, boundary 210: only _v2's tip rule.
      {"comb",
       [](Frame* m) {
         FillRect(m, 33, 40, 2, 60);
         for (int32_t c = 40; c < 100; c += 2) FillRect(m, 30, c, 3, 1);
       },
       true, false},
  };
  for (const auto& shape : shapes) {
    for (const bool v2 : {false, true}) {
      SCOPED_TRACE(testing::Message() << shape.name << (v2 ? " v2" : " v1"));
      // The square and the shape never touch, so they are judged as separate regions.
      Frame m(200, 120, 0);
      FillRect(&m, 2, 2, 25, 25);
      shape.draw(&m);
      Frame want(200, 120, 0);
      FillRect(&want, 2, 2, 25, 25);
      // The expected mask keeps the square and, when the rule keeps it, the same shape drawn
      // again.
      if (v2 ? shape.keptV2 : shape.keptV1) shape.draw(&want);
      uint16_t next = 0;
      auto* filter = v2 ? VxConnectedRegionStats_v2 : VxConnectedRegionStats_v1;
      ASSERT_EQ(filter(m.ptr(), 200, 120, 0, 0, 0, &next), 0);
      EXPECT_EQ(m, want);
      // The next label is 2 plus the number of regions found. Two regions give 4 whether or not
      // the shape is kept.
      EXPECT_EQ(next, 4);
    }
  }
}

TEST_F(QualityVariantsTest, RegionFilterClearsAllWhenNothingSurvives) {
  for (auto* filter : {VxConnectedRegionStats_v1, VxConnectedRegionStats_v2}) {
    Frame m(40, 50, 0);
    FillRect(&m, 5, 5, 10, 10);
    FillRect(&m, 20, 20, 3, 3);
    uint16_t next = 0;
    ASSERT_EQ(filter(m.ptr(), 40, 50, 0, 0, 0, &next), 0);
    // Both the 10 x 10 and the 3 x 3 regions are removed, so the mask ends all zero.
    EXPECT_EQ(m, Frame(40, 50, 0));
    EXPECT_EQ(next, 4);
    Frame empty(40, 50, 0);
    ASSERT_EQ(filter(empty.ptr(), 40, 50, 0, 0, 0, &next), 0);
    EXPECT_EQ(empty, Frame(40, 50, 0));
    // No regions leaves the next label at its start of 2.
    EXPECT_EQ(next, 2);
    EXPECT_EQ(filter(nullptr, 40, 50, 0, 0, 0, &next), -1);
    EXPECT_EQ(filter(m.ptr(), 40, 50, 0, 0, 0, nullptr), -1);
  }
}

TEST_F(QualityVariantsTest, RegionFilterHasRoomFor253Regions) {
  // The keeper first, then single-pixel specks: 252 specks are judged with it, the rest are left
  // as they are and the next label is 255; a second pass on the output judges the rest.
  for (const int32_t specks : {251, 252, 260}) {
    SCOPED_TRACE(specks);
    Frame m(60, 200, 0);
    FillRect(&m, 0, 0, 25, 25);
    // Specks sit two apart, 90 per row, so none touch. Columns run 10..188 and rows from 30 up.
    for (int32_t i = 0; i < specks; ++i) m.at(30 + 2 * (i / 90), 2 * (i % 90) + 10) = 1;
    uint16_t next = 0;
    ASSERT_EQ(VxConnectedRegionStats_v2(m.ptr(), 60, 200, 0, 0, 0, &next), 0);
    const auto left = std::count(m.data.begin(), m.data.end(), 1);
    // The keeper is 625 pixels. Specks beyond the 252nd stay set: 260 specks leave 8.
    EXPECT_EQ(left, 625 + std::max(specks - 252, 0));
    // The label is 2 + 1 + specks, capped at 255: 251 specks give 254, while 252 and 260 give 255.
    EXPECT_EQ(next, std::min(2 + 1 + specks, 255));
    ASSERT_EQ(VxConnectedRegionStats_v2(m.ptr(), 60, 200, 0, 0, 0, &next), 0);
    EXPECT_EQ(std::count(m.data.begin(), m.data.end(), 1), 625);
    // The second pass sees only the keeper and the leftover specks, and removes those specks. 260
    // specks give next = 3 + 8 = 11.
    EXPECT_EQ(next, 3 + std::max(specks - 252, 0));
  }
}

// ---- allocation failures ---------------------------------------------------------------------

TEST_F(QualityVariantsTest, AllocationFailuresWriteNothingAndGiveBackEveryBlock) {
  const Frame f = qtest::Window96();
  using Run = Scores (*)(const Frame&, uint8_t*);
  const std::vector<std::pair<const char*, Run>> runs = {
      {"Other_v2",
       [](const Frame& g, uint8_t* bits) {
         Scores s;
         s.ret = VxImgQuality_Other_v2(g.ptr(), 96, 96, &s.area, &s.quality, &s.cond, &s.contrast, bits);
         return s;
       }},
      {"FW6151", [](const Frame& g, uint8_t* bits) { return FW6151(g, bits); }},
      {"FW_Harris",
       [](const Frame& g, uint8_t* bits) {
         Scores s;
         s.ret = VxImgQuality_FW_Harris(g.ptr(), 96, 96, &s.area, &s.quality, &s.contrast, bits);
         return s;
       }},
      {"FW_DynHarris",
       [](const Frame& g, uint8_t* bits) {
         Scores s;
         s.ret = VxImgQuality_FW_DynHarris(g.ptr(), 96, 96, &s.area, &s.quality, &s.contrast, bits);
         return s;
       }},
      {"FW6155_Tasp_v2",
       [](const Frame& g, uint8_t* bits) {
         Scores s;
         s.ret = VxImgQuality_FW6155_Tasp_v2(g.ptr(), 96, 96, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                             nullptr, nullptr, nullptr, bits);
         return s;
       }},
      {"front-end wrapper, chip 2",
       [](const Frame& g, uint8_t* bits) {
         // The chip and size are set inside the run, because each run must see the same
         // configuration; the fixture restores it afterwards.
         VxCfgSetChipId(2);
         VxCfgSetImageSize(96, 96);
         // spare starts at 255 while the copied scores start at 222, matching Scores' sentinels.
         FpSensorImageInfo info{222, 222, 222, 222, 255};
         Scores s;
         s.ret = VxGetImageQualityInter(g.ptr(), bits, &info);
         s.area = info.area;
         s.quality = info.quality;
         s.cond = info.cond;
         s.contrast = info.contrast;
         return s;
       }},
      {"dispatch, chip 2",
       [](const Frame& g, uint8_t* bits) {
         VxCfgSetChipId(2);
         Scores s;
         s.ret = VxImgQualityDispatch(g.ptr(), 96, 96, &s.area, &s.quality, &s.cond, &s.contrast, bits);
         return s;
       }},
  };
  for (const auto& [name, run] : runs) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> wantBits = NoBits(f);
    // A run with no injected failure gives the reference scores and mask.
    const Scores want = run(f, wantBits.data());
    ASSERT_EQ(want.ret, 0);
    vxtest::ForEachAllocFailure([&] {
      std::vector<uint8_t> bits = NoBits(f);
      const Scores got = run(f, bits.data());
      if (VxTestAllocFaultFired()) {
        EXPECT_LT(got.ret, 0);
        // Scores{got.ret} keeps every score at 222, so a failing run must write no score at all.
        EXPECT_EQ(got, (Scores{got.ret}));
        EXPECT_EQ(bits, NoBits(f));
      } else {
        // A run whose injected failure did not fire must match the reference exactly.
        EXPECT_EQ(got, want);
        EXPECT_EQ(bits, wantBits);
      }
    });
  }
  Frame m(60, 80, 0);
  FillRect(&m, 5, 5, 25, 25);
  FillRect(&m, 40, 40, 5, 5);
  vxtest::ForEachAllocFailure([&] {
    Frame g = m;
    // next starts at 7 so that a failing call can be shown to leave it untouched.
    uint16_t next = 7;
    const int32_t ret = VxConnectedRegionStats_v1(g.ptr(), 60, 80, 0, 0, 0, &next);
    if (VxTestAllocFaultFired()) {
      EXPECT_EQ(ret, -2);
      // On failure the mask is left exactly as passed in.
      EXPECT_EQ(g, m);
      EXPECT_EQ(next, 7);
    } else {
      EXPECT_EQ(next, 4);
    }
  });
}

}  // namespace quality_variants_test

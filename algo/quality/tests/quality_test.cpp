// Frame quality measures: the chip table on blank frames, the corrections, the whole firmware
// measure against a step-by-step reference, real fingerprint windows through the host gate, the
// block-variance measure, and every failure path.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "quality/tests/frames.h"
#include "quality/vx_quality.h"
#include "state/vx_quality_cfg.h"
#include "quality/vx_region_stats.h"
#include "test_support/vx_synth.h"
#include "test_support/vx_test.h"
#include "test_support/vx_test_cv.h"

namespace quality_test {

using vxtest::Plane;
using Frame = Plane<uint8_t>;
using qtest::Capacitive;
using qtest::Cut;
using qtest::HalfOff;
using qtest::Synth;

// Each test may change the shared chip id through VxCfgSetChipId, so the fixture puts back the
// value seen when it was built; without this a later test would inherit the last chip set.
class QualityTest : public vxtest::AlgoTest {
 protected:
  void TearDown() override {
    // The restore comes before the base TearDown so the shared config is back to its starting chip
    // before any base-class checks run.
    VxCfgSetChipId(chip_);
    AlgoTest::TearDown();
  }
  // Read when the fixture is constructed, which is before the test body sets any chip.
  uint16_t chip_ = VxCfgChipId();
};

// The record as the front end fills it, every byte 255 first.
struct Scores {
  int32_t ret = 0;
  // Only area, quality, contrast and cond are passed to the measure, so spare stays 255 on every
  // path; a field still 255 after a failing call shows the measure left it untouched.
  FpSensorImageInfo info{255, 255, 255, 255, 255};
};

// The measure takes its chip from the shared config rather than from an argument, so the chip is
// set first; ruber picks the rubber-test instance, which has the same arguments.
Scores MeasureFW(const Frame& f, uint16_t chip, bool ruber = false) {
  VxCfgSetChipId(chip);
  Scores s;
  auto* fn = ruber ? VxImgQuality_FW_Ruber : VxImgQuality_FW;
  // Width (cols) is passed before height (rows), both narrowed to 16 bits; the last pointer is
  // passed as nullptr.
  s.ret = fn(f.ptr(), static_cast<uint16_t>(f.cols), static_cast<uint16_t>(f.rows), &s.info.area, &s.info.quality,
             &s.info.contrast, &s.info.cond, nullptr);
  return s;
}

// ---- references ------------------------------------------------------------------------------

int32_t Reflect101(int32_t p, int32_t n) {
  while (p < 0 || p >= n) p = p < 0 ? -p : 2 * n - 2 - p;
  // Mirrors about the first and last index without repeating them: with n = 10, p = -2 gives 2 and
  // p = 11 gives 2 * 10 - 2 - 11 = 7; the loop repeats while a mirrored index is still out of
  // range.
  return p;
}

// Marks a pixel 1 when it reaches the rounded mean of its centred 11 x 11 window (121 pixels,
// borders mirrored) plus offset; on a flat frame of 100, offset 5 gives all 0 and offset -3 gives
// all 1.
Frame NaiveLocalMeanOffset(const Frame& in, int32_t offset) {
  Frame out(in.rows, in.cols);
  for (int32_t r = 0; r < in.rows; ++r)
    for (int32_t c = 0; c < in.cols; ++c) {
      int32_t sum = 0;
      for (int32_t dy = -5; dy <= 5; ++dy)
        for (int32_t dx = -5; dx <= 5; ++dx) sum += in.at(Reflect101(r + dy, in.rows), Reflect101(c + dx, in.cols));
      // Adding 60, about half of 121, makes the integer division round to nearest: a sum of 12160
      // gives 100 rather than the truncated 100.49.
      out.at(r, c) = in.at(r, c) >= (sum + 60) / 121 + offset ? 1 : 0;
    }
  return out;
}

// Window extreme with the window starting kw / 2 (kh / 2) before the pixel, border reflected.
Frame NaiveMorph(const Frame& in, int32_t kw, int32_t kh, bool dilate) {
  // For an even size the window is off-centre: kw = 2 covers c - 1 and c, while kw = 5 covers c -
  // 2 to c + 2.
  Frame out(in.rows, in.cols);
  for (int32_t r = 0; r < in.rows; ++r)
    for (int32_t c = 0; c < in.cols; ++c) {
      // 0 and 255 are the neutral starting values for max and min over bytes.
      uint8_t v = dilate ? 0 : 255;
      for (int32_t y = r - kh / 2; y < r - kh / 2 + kh; ++y)
        for (int32_t x = c - kw / 2; x < c - kw / 2 + kw; ++x) {
          const uint8_t s = in.at(Reflect101(y, in.rows), Reflect101(x, in.cols));
          v = dilate ? std::max(v, s) : std::min(v, s);
        }
      out.at(r, c) = v;
    }
  return out;
}

// The firmware measure step by step (chip 8 with its labeller and ratio, chips 9 and 11 with the
// 9-rule labeller, other chips without a region step).
FpSensorImageInfo ReferenceFW(const Frame& f, uint16_t chip) {
  // Reference for the firmware measure, built only from the naive helpers above and the library
  // labellers and corrections.
  const size_t n = f.data.size();
  Frame valid(f.rows, f.cols);
  uint32_t n250 = 0;
  // n250 counts every pixel at or below 250 over the whole frame, before the border is cleared, so
  // the area below includes border pixels.
  for (size_t i = 0; i < n; ++i) n250 += valid.data[i] = f.data[i] <= 250;
  // The border strip of 6 rows at top and bottom and 2 columns at each side is not valid for the
  // masks.
  for (int32_t r = 0; r < f.rows; ++r)
    for (int32_t c = 0; c < f.cols; ++c)
      if (r < 6 || r >= f.rows - 6 || c < 2 || c >= f.cols - 2) valid.at(r, c) = 0;
  // Two thresholds over the same local mean: offset 5 marks weak ridges, offset 25 only the
  // strongest.
  Frame weak = NaiveLocalMeanOffset(f, 5), strong = NaiveLocalMeanOffset(f, 25);
  uint32_t nWeak = 0, nStrong = 0;
  for (size_t i = 0; i < n; ++i) {
    weak.data[i] &= valid.data[i];
    strong.data[i] &= valid.data[i];
    nWeak += weak.data[i];
    nStrong += strong.data[i];
  }
  // Contrast is the percentage of weak pixels that are also strong: 200 weak and 90 strong give
  // 45; with no weak pixel it is 0 instead of a division by zero.
  const uint32_t contrast = nWeak ? nStrong * 100 / nWeak : 0;
  // The valid mask is dilated 2 x 2 and then eroded 5 x 5; it serves only as the counting mask
  // below, while the labellers get the weak mask.
  valid = NaiveMorph(NaiveMorph(valid, 2, 2, true), 5, 5, false);
  // For chips with no region step, region and clean stay zero, so quality and cond come out 0
  // before correction.
  Frame region(f.rows, f.cols), clean(f.rows, f.cols);
  uint16_t ratio = 0;
  if (chip == 8) {
    // Chip 8's labeller gets zero thresholds and is the only one that writes ratio; other chips
    // leave ratio at 0.
    EXPECT_EQ(VxConnectedRegionStats_v5(weak.ptr(), f.rows, f.cols, 0, 0, 0, region.ptr(), clean.ptr(), &ratio), 0);
  } else if (chip == 9) {
    EXPECT_EQ(VxConnectedRegionStats_v3(weak.ptr(), f.rows, f.cols, 50, 20, 30, region.ptr(), clean.ptr()), 0);
  } else if (chip == 11) {
    EXPECT_EQ(VxConnectedRegionStats_v3(weak.ptr(), f.rows, f.cols, 40, 10, 25, region.ptr(), clean.ptr()), 0);
  }
  uint32_t base = 0, nRegion = 0, nClean = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!valid.data[i]) continue;
    base += weak.data[i];
    nRegion += region.data[i];
    nClean += clean.data[i];
  }
  // base is floored at 35% of n250: n250 = 1000 with base = 200 becomes 350, so a few weak pixels
  // cannot inflate the ratios.
  if (static_cast<float>(base) < 0.35f * static_cast<float>(n250)) base = static_cast<uint32_t>(0.35f * n250);
  // With base = 350 and nRegion = 280, quality is 28000 / 351 = 79; the + 1 keeps the result below
  // 100 when every base pixel is in a region.
  const uint32_t q = base ? nRegion * 100 / (base + 1) : 0;
  const uint32_t cond = base ? nClean * 100 / (base + 1) : 0;
  FpSensorImageInfo info{};
  // n is at most 65536 in these tests, so n250 * 100 stays well inside 32 bits.
  info.area = static_cast<uint8_t>(n250 * 100 / n);
  info.contrast = static_cast<uint8_t>(contrast);
  info.cond = static_cast<uint8_t>(cond);
  // Chip 8 corrects by its labeller ratio; every other chip, including those without a region
  // step, corrects by contrast and then cond.
  info.quality = chip == 8 ? VxQualityCorrectChip8(static_cast<uint8_t>(q), ratio)
                           : VxQualityCorrectByContrast(static_cast<uint8_t>(q), static_cast<uint8_t>(contrast),
                                                        static_cast<uint8_t>(cond));
  info.spare = 255;
  return info;
}

// Spare must still be the 255 the front end wrote.
void ExpectSameInfo(const FpSensorImageInfo& got, const FpSensorImageInfo& want) {
  EXPECT_EQ(got.quality, want.quality);
  EXPECT_EQ(got.area, want.area);
  EXPECT_EQ(got.cond, want.cond);
  EXPECT_EQ(got.contrast, want.contrast);
  EXPECT_EQ(got.spare, 255);
}

// ---- the chip table --------------------------------------------------------------------------

TEST_F(QualityTest, BlankFramePerChip) {
  // Every pixel above 250: nothing is valid. Chip 8's labeller leaves its ratio at 0; every other
  // chip takes the cond rule, 0 + 5.
  Frame blank(40, 196, 255);
  // Values 251 to 255 along a diagonal check that pixels just above 250 are also not counted;
  // column 5 * i reaches 195, the last column.
  for (int32_t i = 0; i < 40; ++i) blank.at(i, 5 * i) = static_cast<uint8_t>(251 + i % 5);
  struct Case {
    uint16_t chip;
    uint8_t quality;
  };
  const Case cases[] = {{8, 0}, {9, 5}, {10, 5}, {11, 5}, {12, 5}, {13, 5}, {14, 5}, {16, 5}, {2, 5}, {15, 5}};
  for (const auto& tc : cases) {
    for (const bool ruber : {false, true}) {
      // The 40 x 196 frame with the diagonal, plus plain blank frames of the other two shapes.
      for (const Frame& f : {blank, Frame(196, 40, 255), Frame(96, 96, 255)}) {
        SCOPED_TRACE(testing::Message() << "chip " << tc.chip << (ruber ? " ruber " : " ") << f.rows << " x "
                                        << f.cols);
        const Scores s = MeasureFW(f, tc.chip, ruber);
        ASSERT_EQ(s.ret, 0);
        EXPECT_EQ(s.info.area, 0);
        EXPECT_EQ(s.info.contrast, 0);
        EXPECT_EQ(s.info.cond, 0);
        EXPECT_EQ(s.info.quality, tc.quality);
        EXPECT_EQ(s.info.spare, 255);
      }
    }
  }
}

// Any side below 12 must fail with -3 and leave all four outputs at the 255 written before the
// call.
TEST_F(QualityTest, FewerThanTwelveRowsOrColumnsWritesNothing) {
  for (const VxSize size : {VxSize{11, 96}, VxSize{96, 11}, VxSize{11, 11}, VxSize{1, 40}}) {
    for (const uint16_t chip : {8, 9}) {
      SCOPED_TRACE(testing::Message() << size.row << " x " << size.col << " chip " << chip);
      const Scores s = MeasureFW(Frame(size.row, size.col, 120), chip);
      EXPECT_EQ(s.ret, -3);
      EXPECT_EQ(s.info.quality, 255);
      EXPECT_EQ(s.info.area, 255);
      EXPECT_EQ(s.info.cond, 255);
      EXPECT_EQ(s.info.contrast, 255);
    }
  }
}

TEST_F(QualityTest, Chip8CorrectionByRatio) {
  struct Case {
    uint16_t ratio;
    uint8_t quality, want;
  };
  // In the shown rows a quality at or below the band's threshold comes back unchanged (50 at
  // ratios 5 and 7, 70 at 10, 40 at 2), and ratios of 15 or more leave quality as it is.
  const Case cases[] = {
      {7, 73, 48},  {7, 61, 46},   {7, 60, 40},  {7, 51, 41},  {7, 50, 50},  // r = 7
      {8, 71, 68},  {10, 80, 71},  {14, 99, 78}, {10, 70, 70},               // 8..14 above 70
      {4, 57, 42},  {6, 51, 41},   {5, 50, 50},                              // 4..6 above 50
      {0, 47, 37},  {3, 99, 39},   {2, 40, 40},  {0, 0, 0},                  // 0..3 above 40
      {15, 90, 90}, {200, 99, 99},                                           // 15 and more
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(VxQualityCorrectChip8(tc.quality, tc.ratio), tc.want) << "r " << tc.ratio << " q " << int{tc.quality};
  }
}

TEST_F(QualityTest, OtherChipsCorrectByContrastThenCond) {
  struct Case {
    uint8_t quality, contrast, cond, want;
  };
  const Case cases[] = {
      {40, 80, 60, 55},   // m = 60 > 50 below 50: m - 5
      {40, 80, 20, 25},   // then cond < 30: cond + 5
      {40, 60, 60, 50},   // m = 50: m
      {60, 20, 60, 55},   // above 50 with m = 40 in 36..49: m + 15
      {60, 12, 60, 51},   // m = 36, the bottom of that range
      {60, 100, 60, 80},  // m = 80: m
      {51, 20, 60, 35},   // m = 35: m
      {50, 90, 60, 70},   // exactly 50: m
      {30, 40, 30, 35},   // cond 30 is not below 30
      {30, 40, 29, 34},  {0, 0, 0, 5},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(VxQualityCorrectByContrast(tc.quality, tc.contrast, tc.cond), tc.want)
        << int{tc.quality} << " " << int{tc.contrast} << " " << int{tc.cond};
  }
}

// ---- the firmware measure --------------------------------------------------------------------

TEST_F(QualityTest, LocalMeanOffsetMaskEqualsNaiveWindowSums) {
  // The seed grows with each case so every size and offset gets a different random frame.
  uint32_t seed = 3;
  for (const VxSize size : {VxSize{12, 12}, VxSize{13, 40}, VxSize{40, 13}, VxSize{196, 40}, VxSize{96, 96}}) {
    for (const int32_t offset : {5, 25, -3}) {
      SCOPED_TRACE(testing::Message() << size.row << " x " << size.col << " offset " << offset);
      const Frame f = vxtest::RandomPlane<uint8_t>(size.row, size.col, seed++, 0, 255);
      // The mask only holds 0 or 1, so a pixel the function fails to write keeps 9 and shows as a
      // mismatch.
      Frame out(size.row, size.col, 9);
      ASSERT_EQ(VxLocalMeanOffsetMask(f.ptr(), size.row, size.col, offset, out.ptr()), 0);
      EXPECT_EQ(out, NaiveLocalMeanOffset(f, offset));
    }
  }
  Frame out(11, 40, 9);
  const Frame f(11, 40, 1);
  // 11 rows, then 11 columns, are below the 12-pixel minimum and give -3; a null source gives -1.
  EXPECT_EQ(VxLocalMeanOffsetMask(f.ptr(), 11, 40, 5, out.ptr()), -3);
  EXPECT_EQ(VxLocalMeanOffsetMask(f.ptr(), 40, 11, 5, out.ptr()), -3);
  EXPECT_EQ(VxLocalMeanOffsetMask(nullptr, 40, 40, 5, out.ptr()), -1);
  // None of the three failing calls wrote to the output.
  EXPECT_EQ(out, Frame(11, 40, 9));
}

// Offsets at the ends of the 32-bit range compare without wrapping: nothing reaches mean +
// INT32_MAX, everything reaches mean + INT32_MIN.
TEST_F(QualityTest, LocalMeanOffsetMaskExtremeOffsets) {
  const Frame f = vxtest::RandomPlane<uint8_t>(13, 17, 8, 0, 255);
  // Each pair gives the offset and the value every mask pixel must take.
  for (const auto& [offset, all] : {std::pair{INT32_MAX, uint8_t{0}}, std::pair{INT32_MIN, uint8_t{1}}}) {
    Frame out(13, 17, 9);
    ASSERT_EQ(VxLocalMeanOffsetMask(f.ptr(), 13, 17, offset, out.ptr()), 0);
    EXPECT_EQ(out, Frame(13, 17, all)) << offset;
  }
}

TEST_F(QualityTest, FirmwareMeasureEqualsStepByStepReference) {
  std::vector<std::pair<std::string, Frame>> frames = {
      {"synthetic 96 x 96", Synth(96, 96, 10.0, 1)},
      {"synthetic 40 x 196", Synth(196, 40, 6.0, 2)},
      {"noise", vxtest::RandomPlane<uint8_t>(64, 80, 5, 0, 255)},
      {"capacitive 96 x 96", Cut(Capacitive(), 40, 160, 96, 96)},
      {"capacitive 40 x 196", Cut(Capacitive(), 40, 200, 196, 40)},
      {"capacitive half off", HalfOff(Cut(Capacitive(), 0, 120, 96, 96))},
  };
  for (const auto& [name, f] : frames) {
    // Chips 8, 9, 11 and 2 reach every branch of the reference: chip 8's own labeller, both
    // threshold sets of the 9-rule labeller, and no region step.
    for (const uint16_t chip : {8, 9, 11, 2}) {
      SCOPED_TRACE(testing::Message() << name << " chip " << chip);
      const Scores s = MeasureFW(f, chip);
      ASSERT_EQ(s.ret, 0);
      ExpectSameInfo(s.info, ReferenceFW(f, chip));
    }
  }
}

TEST_F(QualityTest, ChipsShareOrSkipTheRegionStep) {
  const Frame f = Cut(Capacitive(), 0, 160, 96, 96);
  const Scores nine = MeasureFW(f, 9);
  // A cond above 30 shows the labeller found clean regions in this window, so the equalities below
  // compare real labelling rather than two zero counts.
  ASSERT_GT(nine.info.cond, 30);
  // Chips 9, 10, 12, 13, 14 and 16 use the same labeller and thresholds.
  for (const uint16_t chip : {10, 12, 13, 14, 16}) {
    const Scores s = MeasureFW(f, chip);
    EXPECT_EQ(s.info.quality, nine.info.quality) << chip;
    EXPECT_EQ(s.info.cond, nine.info.cond) << chip;
  }
  // The rubber-test instance: chips 9..16 (not 12) label alike; chip 12 has no region step, so
  // nothing survives and the cond rule gives 5. Other chips passed in have none either.
  for (const uint16_t chip : {9, 10, 13, 14, 16}) {
    const Scores s = MeasureFW(f, chip, true);
    EXPECT_EQ(s.info.quality, nine.info.quality) << chip;
  }
  // Area and contrast do not depend on the region step, so they must match chip 9 even where that
  // step is skipped.
  for (const auto& [chip, ruber] : {std::pair<uint16_t, bool>{12, true}, {2, false}, {15, false}, {0, true}}) {
    const Scores s = MeasureFW(f, chip, ruber);
    EXPECT_EQ(s.info.cond, 0) << chip;
    EXPECT_EQ(s.info.quality, 5) << chip;
    EXPECT_EQ(s.info.area, nine.info.area);
    EXPECT_EQ(s.info.contrast, nine.info.contrast);
  }
  // Chip 8 labels with its own rules in both instances.
  EXPECT_EQ(MeasureFW(f, 8).info.quality, MeasureFW(f, 8, true).info.quality);
}

TEST_F(QualityTest, SyntheticRidgeFrameScoresWell) {
  for (const auto& [rows, cols] : {std::pair{96, 96}, std::pair{196, 40}}) {
    for (const uint16_t chip : {8, 9}) {
      SCOPED_TRACE(testing::Message() << rows << " x " << cols << " chip " << chip);
      // A synthetic ridge frame must pass on both shapes and both labellers.
      const Scores s = MeasureFW(Synth(rows, cols, 8.0, 7), chip);
      ASSERT_EQ(s.ret, 0);
      EXPECT_GT(s.info.quality, 50);
      EXPECT_GE(s.info.area, 95);  // the finger area covers the frame but for a few corners
      EXPECT_GT(s.info.contrast, 50);
    }
  }
  // A finger covering about half of the frame.
  vxtest::SynthFrameOptions o;
  o.halfRows = 0.45;
  o.halfCols = 0.35;
  // halfRows and halfCols are given as fractions of the frame, so the expected area is 100 x pi x
  // 0.45 x 0.35, about 49.5 percent.
  const Scores s = MeasureFW(vxtest::SynthFingerFrame(o), 9);
  EXPECT_GT(s.info.quality, 50);
  EXPECT_NEAR(s.info.area, 100 * 3.14159 * 0.45 * 0.35, 2);
}

TEST_F(QualityTest, RealWindowsThroughTheHostGate) {
  // Windows of a real capacitive print: a good touch, the same touch half off the sensor, and no
  // touch at all. The host gate accepts quality 50 and area 75 (general sensor, chip 8) or 70
  // (40 x 196, chip 9).
  struct Case {
    int32_t r0, c0, rows, cols;
    uint16_t chip;
    uint8_t minArea;
  };
  const Case cases[] = {
      {0, 120, 96, 96, 8, 75},  {0, 160, 96, 96, 8, 75},   {40, 160, 96, 96, 8, 75},
      {0, 200, 196, 40, 9, 70}, {40, 200, 196, 40, 9, 70}, {60, 170, 196, 40, 9, 70},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(testing::Message() << "window at " << tc.r0 << "," << tc.c0 << " chip " << tc.chip);
    const Frame good = Cut(Capacitive(), tc.r0, tc.c0, tc.rows, tc.cols);
    const Scores g = MeasureFW(good, tc.chip);
    const Scores h = MeasureFW(HalfOff(good), tc.chip);
    const Scores b = MeasureFW(Frame(tc.rows, tc.cols, 255), tc.chip);
    ASSERT_EQ(g.ret, 0);
    ASSERT_EQ(h.ret, 0);
    ASSERT_EQ(b.ret, 0);
    // The host gate: quality at least 50 and area at least the shape's minimum.
    auto accepted = [&](const Scores& s) { return s.info.quality >= 50 && s.info.area >= tc.minArea; };
    EXPECT_TRUE(accepted(g)) << "good: quality " << int{g.info.quality} << " area " << int{g.info.area};
    EXPECT_FALSE(accepted(h)) << "half off: quality " << int{h.info.quality} << " area " << int{h.info.area};
    EXPECT_FALSE(accepted(b));
    // Area and quality must fall from the good touch to half off to no touch.
    EXPECT_GT(g.info.area, h.info.area);
    EXPECT_GT(h.info.area, b.info.area);
    EXPECT_GT(h.info.quality, b.info.quality);
    EXPECT_GT(g.info.quality, b.info.quality);
  }
}

// 65536 pixels is one past the 16-bit range, so this frame checks that the area uses the full
// pixel total: 32768 of 65536 pixels are at or below 250, giving 50.
TEST_F(QualityTest, AreaCountsEveryPixelOfLargeFrames) {
  // 256 x 256 = 65536 pixels: top half finger-grey, bottom half 255.
  Frame f(256, 256, 255);
  for (int32_t r = 0; r < 128; ++r)
    for (int32_t c = 0; c < 256; ++c) f.at(r, c) = static_cast<uint8_t>(100 + (c % 8) * 10);
  const Scores s = MeasureFW(f, 9);
  ASSERT_EQ(s.ret, 0);
  EXPECT_EQ(s.info.area, 50);
}

// ---- firmware measure failures ---------------------------------------------------------------

TEST_F(QualityTest, FirmwareMeasureFailuresWriteNothing) {
  const Frame f = Synth(96, 96, 8.0, 3);
  // Sentinels that must survive every failing call below.
  uint8_t a = 1, q = 2, ct = 3, cd = 4;
  VxCfgSetChipId(9);
  EXPECT_EQ(VxImgQuality_FW(nullptr, 96, 96, &a, &q, &ct, &cd, nullptr), -1);
  EXPECT_EQ(VxImgQuality_FW(f.ptr(), 96, 96, nullptr, &q, &ct, &cd, nullptr), -1);
  EXPECT_EQ(VxImgQuality_FW(f.ptr(), 96, 96, &a, nullptr, &ct, &cd, nullptr), -1);
  EXPECT_EQ(VxImgQuality_FW(f.ptr(), 96, 96, &a, &q, nullptr, &cd, nullptr), -1);
  // The rubber instance also rejects a null cond pointer.
  EXPECT_EQ(VxImgQuality_FW_Ruber(f.ptr(), 96, 96, &a, &q, &ct, nullptr, nullptr), -1);
  EXPECT_EQ(std::vector<uint8_t>({a, q, ct, cd}), std::vector<uint8_t>({1, 2, 3, 4}));

  for (const uint16_t chip : {8, 9}) {
    SCOPED_TRACE(chip);
    // The result of an unfaulted run, which runs where no fault fired must match exactly.
    const Scores want = MeasureFW(f, chip);
    // Counts only the runs in which the injected fault fired.
    int run = 0;
    const int faults = vxtest::ForEachAllocFailure([&] {
      const Scores s = MeasureFW(f, chip);
      if (!VxTestAllocFaultFired()) {
        ExpectSameInfo(s.info, want.info);
        return;
      }
      // Its five planes first (-2), then the steps: the two mean masks, the dilation, the
      // erosion and the labeller (-3), contrast computed but not written.
      EXPECT_EQ(s.ret, ++run <= 5 ? -2 : -3) << "fault " << run;
      EXPECT_EQ(s.info.quality, 255);
      EXPECT_EQ(s.info.area, 255);
      EXPECT_EQ(s.info.cond, 255);
      EXPECT_EQ(s.info.contrast, 255);
    });
    // More than 10 faulting runs: the five planes plus the later steps, as the comment below
    // lists.
    EXPECT_GT(faults, 10);
  }
}

// ---- block-variance measure ------------------------------------------------------------------

struct OtherScores {
  int32_t ret = 0;
  uint8_t area = 255, quality = 255, cond = 255;
};

// This measure has no contrast output, so OtherScores has no contrast field; bits may be nullptr.
OtherScores MeasureOther(const Frame& f, uint8_t* bits) {
  OtherScores s;
  s.ret = VxImgQuality_Other(f.ptr(), static_cast<uint16_t>(f.cols), static_cast<uint16_t>(f.rows), &s.area, &s.quality,
                             &s.cond, bits);
  return s;
}

// Pixels whose 9 x 9 window, top-left corner at the pixel in the frame padded by mirroring
// (edge repeated), has 81 x sum of squares - sum^2 above 648000.
std::vector<bool> NaiveCounted(const Frame& f) {
  // Padding is 4 plus half the distance from rows to the multiple of 4 just above rows + 3: 96
  // rows give (100 - 96) / 2 + 4 = 6, and 13 rows give (16 - 13) / 2 + 4 = 5.
  const int32_t padRows = (((f.rows + 4) & ~3) - f.rows) / 2 + 4;
  const int32_t padCols = (((f.cols + 4) & ~3) - f.cols) / 2 + 4;
  cv::Mat padded;
  // BORDER_REFLECT repeats the edge pixel, matching the mirroring described above.
  cv::copyMakeBorder(vxtest::ToMat(f), padded, padRows, padRows, padCols, padCols, cv::BORDER_REFLECT);
  std::vector<bool> counted(f.data.size());
  for (int32_t r = 0; r < f.rows; ++r)
    for (int32_t c = 0; c < f.cols; ++c) {
      int64_t S = 0, Q = 0;
      for (int32_t y = r; y < r + 9; ++y)
        for (int32_t x = c; x < c + 9; ++x) {
          const int64_t v = padded.at<uint8_t>(y, x);
          S += v;
          Q += 81 * v * v;
        }
      // 81 x the sum of squares - sum^2 equals 6561 times the window variance, so the threshold is
      // a variance above about 98.8; bits are kept row-major.
      counted[static_cast<size_t>(r) * f.cols + c] = Q - S * S > 648000;
    }
  return counted;
}

TEST_F(QualityTest, BlockVarianceClasses) {
  // Each pair is a variance and the weight it must get; several class borders leave the weight
  // unchanged (400 to 799.9 is 4, 800 to 1999.9 is 5, 2000 to 4999.9 is 8).
  const std::pair<float, uint32_t> cases[] = {
      {0.0f, 0},    {29.99f, 0},  {30.0f, 1},   {99.9f, 1},   {100.0f, 2},   {199.9f, 2},    {200.0f, 3},  {399.9f, 3},
      {400.0f, 4},  {599.9f, 4},  {600.0f, 4},  {799.9f, 4},  {800.0f, 5},   {1199.9f, 5},   {1200.0f, 5}, {1999.9f, 5},
      {2000.0f, 8}, {3199.9f, 8}, {3200.0f, 8}, {4999.9f, 8}, {5000.0f, 10}, {65025.0f, 10},
  };
  for (const auto& [var, weight] : cases) EXPECT_EQ(VxQualityBlockWeight(var), weight) << var;
}

TEST_F(QualityTest, OtherMeasureFlatFrameGivesZeros) {
  for (const uint8_t value : {0, 128, 255}) {
    Frame f(96, 96, value);
    FpSensorImageInfo info{255, 255, 255, 255, 255};
    ASSERT_EQ(VxImgQuality_Other(f.ptr(), 96, 96, &info.area, &info.quality, &info.cond, nullptr), 0);
    EXPECT_EQ(info.area, 0);
    EXPECT_EQ(info.quality, 0);
    EXPECT_EQ(info.cond, 0);
    // This measure takes no contrast pointer, so contrast keeps its 255.
    EXPECT_EQ(info.contrast, 255);
  }
}

TEST_F(QualityTest, OtherMeasureCountsWindowVarianceBits) {
  uint32_t seed = 60;
  for (const VxSize size : {VxSize{96, 96}, VxSize{40, 64}, VxSize{64, 40}, VxSize{30, 45}, VxSize{13, 22}}) {
    SCOPED_TRACE(testing::Message() << size.row << " x " << size.col);
    Frame f = Synth(size.row, size.col, 5.0, seed++);
    // Flat patches so that some windows do not count.
    for (int32_t r = 0; r < size.row / 3; ++r)
      for (int32_t c = 0; c < size.col / 2; ++c) f.at(r, c) = 90;
    const size_t n = f.data.size();
    // Pixel i maps to bit i % 8 of byte i / 8, low bit first; the extra byte holds the last
    // partial byte.
    std::vector<uint8_t> bits(n / 8 + 1, 0);
    // In every size here bit 7 of the last byte lies past the last pixel, so the measure must keep
    // it as the caller set it.
    bits.back() |= 0x80;  // a bit of the caller's is kept
    const OtherScores s = MeasureOther(f, bits.data());
    ASSERT_EQ(s.ret, 0);
    const auto want = NaiveCounted(f);
    size_t count = 0;
    for (size_t i = 0; i < n; ++i) {
      EXPECT_EQ(((bits[i / 8] >> (i % 8)) & 1) != 0, want[i]) << i;
      count += want[i];
    }
    EXPECT_NE(bits.back() & 0x80, 0);
    // Area is the counted percentage, rounded down.
    EXPECT_EQ(s.area, count * 100 / n);
    EXPECT_GT(s.area, 0);
    // Without a caller mask the results are the same.
    const OtherScores t = MeasureOther(f, nullptr);
    EXPECT_EQ(t.area, s.area);
    EXPECT_EQ(t.quality, s.quality);
    EXPECT_EQ(t.cond, s.cond);
  }
}

TEST_F(QualityTest, OtherMeasureFailures) {
  const Frame f = Synth(96, 96, 5.0, 4);
  OtherScores s;
  EXPECT_EQ(VxImgQuality_Other(nullptr, 96, 96, &s.area, &s.quality, &s.cond, nullptr), -1);
  // Each failure also logs its message; back() is the latest line.
  EXPECT_EQ(LogTexts().back(), "veltrix-lib:VxImgQuality_Other...input error, ret = -1\n");
  EXPECT_EQ(VxImgQuality_Other(f.ptr(), 96, 96, &s.area, nullptr, &s.cond, nullptr), -1);
  // A zero width counts as an input error.
  EXPECT_EQ(VxImgQuality_Other(f.ptr(), 0, 96, &s.area, &s.quality, &s.cond, nullptr), -1);
  // A frame too small for the padding: the padding's own code comes back.
  const Frame tiny(3, 3, 100);
  // Only the sign is checked, since the code comes from the padding step.
  EXPECT_LT(MeasureOther(tiny, nullptr).ret, 0);
  EXPECT_EQ(LogTexts().back().rfind("veltrix-lib:VxImgQuality_Other...VxMirrorFill_u8 error, ret = ", 0), 0u);

  const OtherScores want = MeasureOther(f, nullptr);
  // Messages in the order the faults fire: the first allocation fails with -1, the four after it
  // with -2.
  const char* kTexts[] = {
      "veltrix-lib:VxImgQuality_Other...malloc error, ret = -1\n",
      "veltrix-lib:VxImgQuality_Other...extSrc malloc fail, ret = -2\n",
      "veltrix-lib:VxImgQuality_Other...malloc error, ret = -2\n",
      "veltrix-lib:VxImgQuality_Other...malloc error, ret = -2\n",
      "veltrix-lib:VxImgQuality_Other...malloc error, ret = -2\n",
  };
  int run = 0;
  const int faults = vxtest::ForEachAllocFailure([&] {
    // Cleared on every run so back() holds this run's message.
    log_.Clear();
    const OtherScores o = MeasureOther(f, nullptr);
    if (!VxTestAllocFaultFired()) {
      EXPECT_EQ(o.area, want.area);
      EXPECT_EQ(o.quality, want.quality);
      return;
    }
    EXPECT_EQ(o.ret, run == 0 ? -1 : -2);
    EXPECT_EQ(LogTexts().back(), kTexts[run]);
    EXPECT_EQ(o.area, 255);
    EXPECT_EQ(o.quality, 255);
    EXPECT_EQ(o.cond, 255);
    ++run;
  });
  // Exactly five allocations can fail, one message each.
  EXPECT_EQ(faults, 5);
}

}  // namespace quality_test

// Spatial smoothing: the separable passes against a naive triangle convolution, the band finder
// on hand-built histograms, the stretch gain, the settings it reads, failures.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "image/vx_numeric.h"
#include "state/vx_quality_cfg.h"
#include "quality/vx_spa_smooth.h"
#include "test_support/vx_test.h"
#include "test_support/vx_test_cv.h"

namespace spa_smooth_test {

namespace {

using vxtest::Plane;
using Frame = Plane<uint8_t>;

// Restores every setting the smoothing reads or writes.
class SpaSmoothTest : public vxtest::AlgoTest {
 protected:
  // Puts back every setting captured by the member initializers below. Those run when the fixture
  // is constructed, before the test body calls any setter, so one test's sizes, level or ratio
  // cannot carry into the next.
  void TearDown() override {
    VxCfgSetSpaRows(rows_);
    VxCfgSetSpaCols(cols_);
    VxCfgSetSpaLevel(level_);
    VxCfgSetSpaParam(param_);
    VxCfgSetSpaRatio(ratio_);
    VxCfgSetImageSize(imageCols_, imageRows_);
    AlgoTest::TearDown();
  }
  // VxSetSpaSize takes columns first and rows second, as SettersStoreColumnsBeforeRows checks.
  // VxSpaSmooth then reads size, level and ratio from the settings these calls write.
  void UseSize(const Frame& f, uint16_t level, float ratio) {
    VxSetSpaSize(static_cast<uint16_t>(f.cols), static_cast<uint16_t>(f.rows));
    VxSetSpaLevel(level);
    VxSetSpaRatio(ratio);
  }

  uint16_t rows_ = VxCfgSpaRows(), cols_ = VxCfgSpaCols(), level_ = VxCfgSpaLevel(), param_ = VxCfgSpaParam();
  float ratio_ = VxCfgSpaRatio();
  uint32_t imageCols_ = VxCfgImageCols(), imageRows_ = VxCfgImageRows();
};

// The smoothing by its definition: every output sums the (2L + 1)^2 window with weights
// (L + 1 - |dy|)(L + 1 - |dx|), indexes outside the frame mirrored with the edge repeated.
Frame NaiveSmooth(const Frame& in, int32_t L, float c) {
  // Reflects with the edge repeated. For n = 5, index -1 maps to 0, -2 to 1, 5 to 4 and 6 to 3. It
  // reflects only once, so offsets past n would still fall outside the frame; that is why callers
  // keep L no larger than either side.
  auto mirror = [](int32_t i, int32_t n) { return i < 0 ? -1 - i : (i >= n ? 2 * n - 1 - i : i); };
  std::vector<float> out(in.data.size());
  float minimum = 102400.0f;
  for (int32_t y = 0; y < in.rows; ++y)
    for (int32_t x = 0; x < in.cols; ++x) {
      // The weights sum to (L + 1)^4, which is 1296 for L = 5. With pixels up to 255 the sum stays
      // far inside int64.
      int64_t S = 0;
      for (int32_t dy = -L; dy <= L; ++dy)
        for (int32_t dx = -L; dx <= L; ++dx)
          S += static_cast<int64_t>(L + 1 - std::abs(dy)) * (L + 1 - std::abs(dx)) *
               in.at(mirror(y + dy, in.rows), mirror(x + dx, in.cols));
      const int64_t p = in.at(y, x);
      // Subtracting (L + 1)^2 * p removes the centre's own weight, leaving the weighted neighbour
      // sum, which is scaled by c and taken from the pixel. For a 0 pixel inside a 250 field with
      // L = 5: S = 250 * 1260 = 315000, and o = -315000 * 0.8 / 1200 = -210.
      const float o = static_cast<float>(p) - static_cast<float>(S - (L + 1) * (L + 1) * p) * c;
      out[static_cast<size_t>(y) * in.cols + x] = o;
      minimum = std::min(minimum, o);
    }
  Frame f(in.rows, in.cols);
  for (size_t i = 0; i < out.size(); ++i) {
    // Shifting by the running minimum makes the smallest output exactly 0. Values above 255
    // saturate, and since v is never negative, trunc(v + 0.5) rounds half up: 12.5 becomes 13.
    const float v = out[i] - minimum;
    f.data[i] = v > 255.0f ? 255 : static_cast<uint8_t>(std::trunc(v + 0.5f));
  }
  return f;
}

// The denominator is ((2L + 1)^2 - 1) * 2L. L = 5 gives 120 * 10 = 1200, L = 4 gives 80 * 8 = 640,
// and L = 1 gives 8 * 2 = 16, so c = 0.05.
float SpecCoefficient(int32_t L) { return 20.0f * 0.04f / static_cast<float>(((2 * L + 1) * (2 * L + 1) - 1) * 2 * L); }

// Takes the frame by value, so the caller's copy stays unstretched. EXPECT is used rather than
// ASSERT because ASSERT cannot return from a function that returns a Frame.
Frame Stretched(Frame f, float ratio) {
  EXPECT_TRUE(VxHistStretch_U8(f.ptr(), static_cast<int16_t>(f.rows), static_cast<int16_t>(f.cols), ratio));
  return f;
}

// ---- smoothing -------------------------------------------------------------------------------

TEST_F(SpaSmoothTest, FlatFrameEndsAtTwoEverywhere) {
  for (const VxSize size : {VxSize{64, 80}, VxSize{96, 96}, VxSize{196, 40}, VxSize{7, 13}}) {
    for (const uint8_t value : {0, 77, 250, 255}) {
      SCOPED_TRACE(testing::Message() << size.row << " x " << size.col << " of " << int{value});
      Frame f(size.row, size.col, value);
      UseSize(f, 5, 0.0f);
      // A flat input makes every smoothed value equal, so the minimum shift turns the frame to all
      // 0. The stretch then maps an all-zero frame to 2, as the 256 x 256 case below also shows.
      EXPECT_EQ(VxSpaSmooth(f.ptr()), 1);
      EXPECT_EQ(f, Frame(size.row, size.col, 2));
    }
  }
}

TEST_F(SpaSmoothTest, SeparablePassesEqualNaiveTriangleConvolution) {
  // The seed advances per case, so each size and level draws a different frame, and the draws are
  // the same on every run.
  uint32_t seed = 5;
  for (const VxSize size : {VxSize{7, 13}, VxSize{13, 7}, VxSize{40, 196}, VxSize{96, 96}, VxSize{5, 9}}) {
    for (const int32_t L : {5, 4, 2, 1}) {
      // Skips only levels larger than a side. The 5 x 9 case with L = 5 still runs, with the
      // padding equal to the height.
      if (L > size.row || L > size.col) continue;
      SCOPED_TRACE(testing::Message() << size.row << " x " << size.col << " L " << L);
      const Frame in = vxtest::RandomPlane<uint8_t>(size.row, size.col, seed++, 0, 255);
      Frame f = in;
      // The coefficient form takes size, level and coefficient as arguments and applies no
      // stretch, so it is compared with NaiveSmooth alone.
      ASSERT_TRUE(VxSpaSmoothCoef(f.ptr(), SpecCoefficient(L), static_cast<uint16_t>(size.row),
                                  static_cast<uint16_t>(size.col), static_cast<uint16_t>(L)));
      EXPECT_EQ(f, NaiveSmooth(in, L, SpecCoefficient(L)));
    }
  }
  // A frame exactly as small as the padding (L = rows) reflects its whole height.
  const Frame thin = vxtest::RandomPlane<uint8_t>(5, 11, 99, 0, 255);
  Frame f = thin;
  ASSERT_TRUE(VxSpaSmoothCoef(f.ptr(), SpecCoefficient(5), 5, 11, 5));
  EXPECT_EQ(f, NaiveSmooth(thin, 5, SpecCoefficient(5)));
}

TEST_F(SpaSmoothTest, SpaSmoothUsesSettingsLevelAndCoefficient) {
  // Level 5 (coefficient 0.8 / 1200) and level 4 (0.8 / 640, algorithm mode 3), each followed by
  // the stretch with the configured ratio.
  const Frame in = vxtest::RandomPlane<uint8_t>(40, 196, 21, 30, 220);
  // Level 5 is run with ratios 0 and 0.75, so the test separates the effect of the ratio from that
  // of the level.
  for (const auto& [level, ratio] : {std::pair{5, 0.0f}, std::pair{4, 0.0f}, std::pair{5, 0.75f}}) {
    SCOPED_TRACE(testing::Message() << "level " << level << " ratio " << ratio);
    Frame f = in;
    UseSize(f, static_cast<uint16_t>(level), ratio);
    ASSERT_EQ(VxSpaSmooth(f.ptr()), 1);
    EXPECT_EQ(f, Stretched(NaiveSmooth(in, level, SpecCoefficient(level)), ratio));
  }
}

TEST_F(SpaSmoothTest, SpanAbove255SaturatesWithTheSameShift) {
  // A 0 hole in a 250 field pulls the minimum to about -210; an isolated 250 far away then spans
  // about 460 and takes 255, while the flat 0 ground around it shifts to about 210.
  Frame in(40, 60, 0);
  for (int32_t r = 0; r < 20; ++r)
    for (int32_t c = 0; c < 20; ++c) in.at(r, c) = 250;
  // Nothing else in the hole's window of rows 5..15 and columns 5..15 differs from 250. It
  // therefore gets the frame's lowest value and shifts to 0.
  in.at(10, 10) = 0;
  in.at(30, 45) = 250;
  Frame f = in;
  ASSERT_TRUE(VxSpaSmoothCoef(f.ptr(), SpecCoefficient(5), 40, 60, 5));
  EXPECT_EQ(f, NaiveSmooth(in, 5, SpecCoefficient(5)));
  EXPECT_EQ(f.at(30, 45), 255);
  EXPECT_EQ(f.at(10, 10), 0);
  // Column 58 lies 13 columns from the isolated pixel, beyond L, and rows 25..35 are below the
  // field. Its window holds only zeros, so its raw value is 0 and the shift lifts it to about 210.
  EXPECT_GT(f.at(30, 58), 200);
  EXPECT_LT(f.at(30, 58), 220);
}

TEST_F(SpaSmoothTest, FixedFormsWriteTheirSettingsAndUseImageSize) {
  // Image size is set columns first: 40 columns by 196 rows, the same order TearDown restores it
  // in.
  VxCfgSetImageSize(40, 196);
  VxSetSpaLevel(3);
  VxSetSpaRatio(0.5f);
  const Frame in = vxtest::RandomPlane<uint8_t>(196, 40, 8, 0, 255);
  Frame f = in;
  VxSpaSmoothFixed(f.ptr());
  // The fixed form overwrites the level 3 and ratio 0.5 set above with 5 and 0. It takes its size
  // from the image size.
  EXPECT_EQ(VxCfgSpaLevel(), 5);
  EXPECT_EQ(VxCfgSpaRows(), 196);
  EXPECT_EQ(VxCfgSpaCols(), 40);
  EXPECT_EQ(VxCfgSpaRatio(), 0.0f);
  const Frame want = Stretched(NaiveSmooth(in, 5, SpecCoefficient(5)), 0.0f);
  EXPECT_EQ(f, want);
  Frame g = in;
  // VxSpaFilter reports success as 0 and a null frame as -1, unlike VxSpaSmooth, which reports 1
  // and 0.
  EXPECT_EQ(VxSpaFilter(g.ptr()), 0);
  EXPECT_EQ(g, want);
  EXPECT_EQ(VxSpaFilter(nullptr), -1);
}

TEST_F(SpaSmoothTest, SettersStoreColumnsBeforeRows) {
  VxSetSpaSize(80, 64);
  EXPECT_EQ(VxCfgSpaCols(), 80);
  EXPECT_EQ(VxCfgSpaRows(), 64);
  VxSetSpaLevel(4);
  EXPECT_EQ(VxCfgSpaLevel(), 4);
  VxSetSpaRatio(0.25f);
  EXPECT_EQ(VxCfgSpaRatio(), 0.25f);
}

TEST_F(SpaSmoothTest, ReflectPadEqualsOpenCvReflectBorder) {
  for (const VxSize size : {VxSize{7, 13}, VxSize{13, 7}, VxSize{5, 5}}) {
    // A pad of 0 is included; the result must then equal the frame itself.
    for (const uint16_t pad : {0, 1, 4, 5}) {
      if (pad > size.row || pad > size.col) continue;
      SCOPED_TRACE(testing::Message() << size.row << " x " << size.col << " pad " << pad);
      const Frame in = vxtest::RampPlane<uint8_t>(size.row, size.col);
      uint8_t* padded = nullptr;
      ASSERT_TRUE(
          VxReflectPad_u8(in.ptr(), &padded, static_cast<uint16_t>(size.row), static_cast<uint16_t>(size.col), pad));
      cv::Mat want;
      cv::copyMakeBorder(vxtest::ToMat(in), want, pad, pad, pad, pad, cv::BORDER_REFLECT);
      Frame got(size.row + 2 * pad, size.col + 2 * pad);
      std::copy(padded, padded + got.data.size(), got.data.begin());
      // The padded block belongs to the caller and is released here after copying.
      VxSafeFree(padded);
      EXPECT_EQ(got, vxtest::FromMat<uint8_t>(want));
    }
  }
  uint8_t* padded = nullptr;
  const Frame in(4, 9, 1);
  // A pad of 5 exceeds the 4 rows, so the call is refused. Next, a null source is refused too, and
  // neither call sets the output pointer.
  EXPECT_FALSE(VxReflectPad_u8(in.ptr(), &padded, 4, 9, 5));
  EXPECT_FALSE(VxReflectPad_u8(nullptr, &padded, 4, 9, 1));
  EXPECT_EQ(padded, nullptr);
  // Padded sides whose area does not fit 31 bits: 65537 x 65537 used to wrap to a 128 KiB block
  // that the fill overran from its second row on. Only the first rows of the frame exist here:
  // a refusal reads none of it.
  const Frame top(3, 65535, 8);
  // Padding adds 2 to each side, so 65535 rows become 65537. The next call, with pad 0 and 65534 x
  // 65535, checks that the size limit applies even when nothing is padded.
  EXPECT_FALSE(VxReflectPad_u8(top.ptr(), &padded, 65535, 65535, 1));
  EXPECT_FALSE(VxReflectPad_u8(top.ptr(), &padded, 65534, 65535, 0));
  EXPECT_EQ(padded, nullptr);
}

// ---- band finder and stretch -----------------------------------------------------------------

struct BoundsCase {
  // Each case lists only its nonzero bins. Its hi, lo and peak are the exact values
  // VxHistPeakBounds must write.
  const char* name;
  std::vector<std::pair<int32_t, uint32_t>> bins;  // (bin, count), others 0
  uint16_t hi, lo, peak;
};

// The main band used below: bins 81..179 at 100 with a peak of 1000 at 130.
std::vector<std::pair<int32_t, uint32_t>> BandBins() {
  std::vector<std::pair<int32_t, uint32_t>> bins;
  // 98 bins of 100 plus the peak's 1000 total 10800 pixels, which fills the 108 x 100 frame used
  // by the stretch test.
  for (int32_t b = 81; b <= 179; ++b) bins.push_back({b, b == 130 ? 1000u : 100u});
  return bins;
}

TEST_F(SpaSmoothTest, PeakBoundsOnHandBuiltHistograms) {
  const BoundsCase cases[] = {
      {"flat frame", {{0, 9216}}, 250, 1, 2},
      {"peak at 3, bin 1 holds one", {{3, 20}, {2, 5}, {1, 1}}, 250, 1, 3},
      {"peak at 3, bin 2 holds one", {{3, 20}, {2, 1}, {1, 5}}, 250, 2, 3},
      {"peak at 3, bins 1 and 2 fuller", {{3, 20}, {2, 5}, {1, 5}}, 250, 0, 3},
      {"no bin above 10", {{5, 10}, {2, 7}, {1, 3}, {250, 5}, {251, 3}, {252, 1}}, 252, 0, 2},
      {"no bin above 10, no low tail bin",
       {{5, 10}, {2, 7}, {1, 1}, {250, 2}, {251, 2}, {252, 2}, {253, 2}, {254, 2}},
       255,
       1,
       2},
      {"bin 2 of 60 is the peak", {{2, 60}, {5, 10}}, 6, 1, 2},
      {"a bin of 11 is a peak, one of 10 is not", {{5, 10}, {120, 11}}, 250, 4, 120},
      {"main band", BandBins(), 180, 80, 130},
      {"low tail falls back to bins 3..1",
       {{4, 50}, {5, 50}, {6, 50}, {7, 50}, {8, 500}, {9, 50}, {10, 50}, {11, 50}, {12, 50}, {3, 9}, {2, 4}},
       13,
       2,
       8},
      {"high tail falls back to bins 250..254",
       {{240, 1000},
        {241, 20},
        {242, 20},
        {243, 20},
        {244, 20},
        {245, 20},
        {246, 20},
        {247, 20},
        {248, 20},
        {249, 20},
        {250, 20},
        {251, 20},
        {252, 20},
        {253, 3},
        {254, 20}},
       253,
       239,
       240},
      {"peak at 250", {{250, 100}, {251, 50}}, 252, 249, 250},
      {"taller peak 51 bins on is not reached", {{50, 100}, {101, 200}}, 51, 49, 50},
      {"taller peak 50 bins on is found", {{50, 100}, {100, 200}}, 101, 49, 100},
      {"plateau takes its first bin", {{60, 30}, {61, 30}}, 250, 59, 60},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Zero-initialising the array gives every unlisted bin a count of 0.
    uint32_t hist[256] = {};
    for (auto [bin, count] : tc.bins) hist[bin] = count;
    uint16_t hi = 0, lo = 0, peak = 0;
    ASSERT_TRUE(VxHistPeakBounds(hist, 0, &hi, &lo, &peak));
    EXPECT_EQ(peak, tc.peak);
    EXPECT_EQ(lo, tc.lo);
    EXPECT_EQ(hi, tc.hi);
  }
}

TEST_F(SpaSmoothTest, PeakBoundsScratchFailureGivesNeighbourBounds) {
  uint32_t hist[256] = {};
  for (auto [bin, count] : BandBins()) hist[bin] = count;
  const int faults = vxtest::ForEachAllocFailure([&] {
    uint16_t hi = 0, lo = 0, peak = 0;
    // On failure the call returns false but still writes the peak, with hi and lo one bin on
    // either side of it.
    const bool ok = VxHistPeakBounds(hist, 0, &hi, &lo, &peak);
    EXPECT_EQ(ok, !VxTestAllocFaultFired());
    if (!ok) {
      EXPECT_EQ(peak, 130);
      EXPECT_EQ(hi, 131);
      EXPECT_EQ(lo, 129);
    }
  });
  // A count of 1 means the band finder has exactly one allocation that can fail.
  EXPECT_EQ(faults, 1);
}

TEST_F(SpaSmoothTest, StretchGainAndCentre) {
  // The main band (lo 80, hi 180) as a frame of 108 x 100 pixels.
  Frame f(108, 100);
  size_t i = 0;
  for (auto [bin, count] : BandBins())
    for (uint32_t k = 0; k < count; ++k) f.data[i++] = static_cast<uint8_t>(bin);
  ASSERT_EQ(i, f.data.size());

  // Ratio 0.75 over a band of 100 levels: gain 1.9125 around the band's middle, 130.
  const Frame g = Stretched(f, 0.75f);
  for (size_t k = 0; k < f.data.size(); ++k) {
    // The band runs from lo 80 to hi 180, whose middle is 130. Every pixel must match this formula
    // after clamping to 0..255.
    const float v = (static_cast<float>(f.data[k]) - 130.0f) * 1.9125f + 128.0f;
    ASSERT_EQ(g.data[k], static_cast<uint8_t>(std::clamp(vx_cvtt_i32(v), 0, 255))) << k;
  }
  auto at = [&](const Frame& out, uint8_t value) {
    // Finds the first input pixel holding the given value and returns the output pixel at the same
    // position.
    return out.data[std::find(f.data.begin(), f.data.end(), value) - f.data.begin()];
  };
  EXPECT_EQ(at(g, 81), 34);  // -93.7125 + 128
  EXPECT_EQ(at(g, 130), 128);
  EXPECT_EQ(at(g, 179), 221);  // 93.7125 + 128
  // Ratio 0 clamps the gain to 1: a pure shift by 128 - 130.
  const Frame shifted = Stretched(f, 0.0f);
  // The gain is 1, so each value moves by 128 - 130 = -2: 81 becomes 79 and 179 becomes 177.
  EXPECT_EQ(at(shifted, 81), 79);
  EXPECT_EQ(at(shifted, 179), 177);
  // A large ratio clamps the gain to 100.
  const Frame steep = Stretched(f, 100.0f);
  // With gain 100, 129 maps to -100 + 128 = 28 and 131 to 228. 81 falls to -4900 and clamps to 0.
  EXPECT_EQ(at(steep, 129), 28);
  EXPECT_EQ(at(steep, 131), 228);
  EXPECT_EQ(at(steep, 81), 0);
}

TEST_F(SpaSmoothTest, StretchCoversFramesOf65536PixelsAndMore) {
  // 256 x 256: every pixel is counted and stretched, the last rows included.
  Frame f(256, 256, 0);
  // 256 x 256 is 65536 pixels, so the histogram's single bin reaches 65536. The all-zero frame
  // still stretches to 2 everywhere.
  EXPECT_EQ(Stretched(f, 0.0f), Frame(256, 256, 2));
  EXPECT_FALSE(VxHistStretch_U8(nullptr, 4, 4, 0.0f));
  // A null frame and a negative row count are both refused.
  EXPECT_FALSE(VxHistStretch_U8(f.ptr(), -1, 4, 0.0f));
}

// ---- failures --------------------------------------------------------------------------------

TEST_F(SpaSmoothTest, AllocationFailureLeavesFrameUnchangedOrUnstretched) {
  const Frame in = vxtest::RandomPlane<uint8_t>(40, 196, 4, 40, 200);
  const Frame smoothed = NaiveSmooth(in, 5, SpecCoefficient(5));
  const Frame want = Stretched(smoothed, 0.0f);
  // run advances only on faulted runs, so it counts which allocation failed.
  int run = 0;
  const int faults = vxtest::ForEachAllocFailure([&] {
    Frame f = in;
    UseSize(f, 5, 0.0f);
    const uint8_t ok = VxSpaSmooth(f.ptr());
    if (!VxTestAllocFaultFired()) {
      EXPECT_EQ(ok, 1);
      EXPECT_EQ(f, want);
      return;
    }
    EXPECT_EQ(ok, 0);
    // Four working buffers of the smoothing, then the band finder's scratch.
    EXPECT_EQ(f, ++run <= 4 ? in : smoothed) << "fault " << run;
  });
  EXPECT_EQ(faults, 5);
}

TEST_F(SpaSmoothTest, RefusedInputsLeaveFrameUnchanged) {
  EXPECT_EQ(VxSpaSmooth(nullptr), 0);
  const Frame in = vxtest::RandomPlane<uint8_t>(4, 30, 1, 0, 255);
  Frame f = in;
  UseSize(f, 5, 0.0f);  // fewer rows than the padding
  EXPECT_EQ(VxSpaSmooth(f.ptr()), 0);
  // Level 0 is refused as well. The coefficient form then refuses a level of 5 on 4 rows and a
  // null frame.
  UseSize(f, 0, 0.0f);
  EXPECT_EQ(VxSpaSmooth(f.ptr()), 0);
  EXPECT_FALSE(VxSpaSmoothCoef(f.ptr(), 0.001f, 4, 30, 5));
  EXPECT_FALSE(VxSpaSmoothCoef(nullptr, 0.001f, 4, 30, 2));
  // None of the refused calls wrote to the frame.
  EXPECT_EQ(f, in);
}

}  // namespace

}  // namespace spa_smooth_test

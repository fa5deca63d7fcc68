// Histogram-threshold masks: flat frames, two-mode planes, the gap searches on crafted
// histograms, the clean-up windows, the whole chain against its parts, failures, and the
// stand-alone forms.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <tuple>
#include <utility>
#include <vector>

#include "quality/vx_hist_masks.h"
#include "test_support/vx_test.h"
#include "test_support/vx_test_cv.h"

namespace hist_masks_test {

namespace {

using vxtest::Plane;
using Frame = Plane<uint8_t>;

class HistMasksTest : public vxtest::AlgoTest {};

// 3 x 3 mean by definition, the border reflected without repeating the edge.
Frame NaiveMean3(const Frame& in) {
  auto reflect = [](int32_t i, int32_t n) { return i < 0 ? 1 : (i >= n ? n - 2 : i); };
  Frame out(in.rows, in.cols);
  for (int32_t r = 0; r < in.rows; ++r)
    for (int32_t c = 0; c < in.cols; ++c) {
      int32_t sum = 0;
      for (int32_t dy = -1; dy <= 1; ++dy)
        for (int32_t dx = -1; dx <= 1; ++dx) sum += in.at(reflect(r + dy, in.rows), reflect(c + dx, in.cols));
      out.at(r, c) = static_cast<uint8_t>(static_cast<float>(sum) * 0.11111111f);
    }
  return out;
}

// Pixels in three groups: dark values 10..30, bright values 120..140 (counts in the given ratio),
// and 30 outliers at 255, spread over the plane in a fixed shuffle.
Frame TwoModes(int32_t rows, int32_t cols, int32_t darkShare, uint32_t seed) {
  Frame f(rows, cols);
  const auto pick = vxtest::RandomPlane<uint8_t>(rows, cols, seed, 0, 99);
  const auto level = vxtest::RandomPlane<uint8_t>(rows, cols, seed + 1, 0, 20);
  for (size_t i = 0; i < f.data.size(); ++i)
    f.data[i] = static_cast<uint8_t>(pick.data[i] < darkShare ? 10 + level.data[i] : 120 + level.data[i]);
  for (size_t i = 0; i < 30; ++i) f.data[(i * 977) % f.data.size()] = 255;
  return f;
}

Frame Where(const Frame& f, bool (*keep)(uint8_t)) {
  Frame m(f.rows, f.cols);
  for (size_t i = 0; i < f.data.size(); ++i) m.data[i] = keep(f.data[i]) ? 1 : 0;
  return m;
}

// ---- masks -----------------------------------------------------------------------------------

TEST_F(HistMasksTest, FlatFrameGivesAllOnes) {
  for (const VxSize size : {VxSize{96, 96}, VxSize{7, 13}, VxSize{13, 7}, VxSize{1, 9}, VxSize{9, 1}}) {
    for (const uint8_t value : {0, 128, 255}) {
      SCOPED_TRACE(testing::Message() << size.row << " x " << size.col << " of " << int{value});
      const Frame f(size.row, size.col, value);
      Frame upper(size.row, size.col, 9), lower(size.row, size.col, 9);
      ASSERT_EQ(VxGetHistThresholdMasks(f.ptr(), size.row, size.col, upper.ptr(), lower.ptr()), 0);
      EXPECT_EQ(upper, Frame(size.row, size.col, 1));
      EXPECT_EQ(lower, Frame(size.row, size.col, 1));
    }
  }
}

TEST_F(HistMasksTest, UpperMaskOfTwoModes) {
  // Brighter mode tallest: the upper mask covers it (and the outliers), not the dark mode.
  const Frame bright = TwoModes(96, 100, 33, 1);
  Frame mask(96, 100, 9);
  ASSERT_EQ(VxHistUpperMask(bright.ptr(), 96, 100, mask.ptr()), 0);
  EXPECT_EQ(mask, Where(bright, [](uint8_t v) { return v >= 120; }));

  // Darker mode tallest: the gap's stop lies above the tallest bin and is refused, so the threshold
  // is 5 x range / 250 = 4.9 over the minimum 10: every pixel from 14 up.
  const Frame dark = TwoModes(96, 100, 67, 2);
  ASSERT_EQ(VxHistUpperMask(dark.ptr(), 96, 100, mask.ptr()), 0);
  EXPECT_EQ(mask, Where(dark, [](uint8_t v) { return v >= 14; }));
}

TEST_F(HistMasksTest, LowerMaskStopsBelowTheBrightOutliers) {
  // From the bright end the search stops at the bright mode's top: both modes are in the lower
  // mask, the outliers above the gap are not.
  for (const int32_t darkShare : {33, 67}) {
    SCOPED_TRACE(darkShare);
    const Frame f = TwoModes(96, 100, darkShare, 3);
    Frame mask(96, 100, 9);
    ASSERT_EQ(VxHistLowerMask(f.ptr(), 96, 100, mask.ptr()), 0);
    EXPECT_EQ(mask, Where(f, [](uint8_t v) { return v != 255; }));
  }
}

TEST_F(HistMasksTest, WholeChainIsMeanPassesAndCleanUps) {
  uint32_t seed = 30;
  for (const VxSize size : {VxSize{96, 96}, VxSize{40, 196}, VxSize{13, 7}, VxSize{2, 9}}) {
    SCOPED_TRACE(testing::Message() << size.row << " x " << size.col);
    Frame f = TwoModes(size.row, size.col, 45, seed++);
    const auto noise = vxtest::RandomPlane<uint8_t>(size.row, size.col, seed++, 0, 40);
    for (size_t i = 0; i < f.data.size(); ++i)
      f.data[i] = static_cast<uint8_t>(std::min(255, f.data[i] + noise.data[i]));
    const Frame mean = NaiveMean3(f);
    Frame wantUpper(size.row, size.col), wantLower(size.row, size.col);
    ASSERT_EQ(VxHistUpperMask(mean.ptr(), size.row, size.col, wantUpper.ptr()), 0);
    ASSERT_EQ(VxUpperMaskClean(wantUpper.ptr(), size.row, size.col), 0);
    ASSERT_EQ(VxHistLowerMask(mean.ptr(), size.row, size.col, wantLower.ptr()), 0);
    ASSERT_EQ(VxLowerMaskClean(wantLower.ptr(), size.row, size.col), 0);
    Frame upper(size.row, size.col), lower(size.row, size.col);
    ASSERT_EQ(VxGetHistThresholdMasks(f.ptr(), size.row, size.col, upper.ptr(), lower.ptr()), 0);
    EXPECT_EQ(upper, wantUpper);
    EXPECT_EQ(lower, wantLower);
  }
}

TEST_F(HistMasksTest, CleanUpsUseTheClippedWindowCount) {
  struct Case {
    const char* name;
    int32_t (*clean)(uint8_t*, int32_t, int32_t);
    std::vector<std::pair<int32_t, int32_t>> ones;  // set pixels of a 6 x 7 mask
    int32_t r, c;                                   // the pixel checked
    uint8_t want;
  };
  const Case cases[] = {
      // Corner (0, 0): its window is the 3 x 3 block, 9 pixels.
      {"upper: 0 corner with 5 of 9 becomes 1", VxUpperMaskClean, {{0, 1}, {0, 2}, {1, 0}, {1, 1}, {2, 2}}, 0, 0, 1},
      {"upper: 0 corner with 4 of 9 stays 0", VxUpperMaskClean, {{0, 1}, {0, 2}, {1, 0}, {1, 1}}, 0, 0, 0},
      {"upper: 1 corner with 3 of 9 (below 0.4) becomes 0", VxUpperMaskClean, {{0, 0}, {0, 1}, {1, 0}}, 0, 0, 0},
      {"upper: 1 corner with 4 of 9 stays 1", VxUpperMaskClean, {{0, 0}, {0, 1}, {1, 0}, {1, 1}}, 0, 0, 1},
      {"lower: 1 corner with 5 of 9 (at most 0.6) becomes 0",
       VxLowerMaskClean,
       {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 2}},
       0,
       0,
       0},
      {"lower: 1 corner with 6 of 9 stays 1",
       VxLowerMaskClean,
       {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 2}, {2, 1}},
       0,
       0,
       1},
      // Step (a) first drops the corner's thin neighbours, so step (b) finds nothing to fill.
      {"lower: 0 corner next to thin ones stays 0",
       VxLowerMaskClean,
       {{0, 1}, {0, 2}, {1, 0}, {1, 1}, {2, 2}},
       0,
       0,
       0},
      // Edge (0, 3): 3 rows x 5 columns = 15 pixels; 6 of 15 is exactly 0.4, not below it.
      {"upper: 1 edge pixel at exactly 0.4 stays 1",
       VxUpperMaskClean,
       {{0, 3}, {0, 4}, {1, 2}, {1, 3}, {2, 1}, {2, 5}},
       0,
       3,
       1},
      // Interior (3, 3): 25 pixels; 15 of 25 is exactly 0.6: dropped.
      {"lower: 1 interior pixel at exactly 0.6 becomes 0",
       VxLowerMaskClean,
       {{1, 1},
        {1, 2},
        {1, 3},
        {1, 4},
        {1, 5},
        {2, 1},
        {2, 2},
        {2, 3},
        {2, 4},
        {2, 5},
        {3, 1},
        {3, 2},
        {3, 3},
        {3, 4},
        {3, 5}},
       3,
       3,
       0},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Frame mask(6, 7);
    for (auto [r, c] : tc.ones) mask.at(r, c) = 1;
    ASSERT_EQ(tc.clean(mask.ptr(), 6, 7), 0);
    EXPECT_EQ(mask.at(tc.r, tc.c), tc.want);
  }
}

// The clean-ups against their definition: every window summed pixel by pixel, the mask read as it
// was before the step, on random masks of many shapes (1 x n and n x 1 included).
TEST_F(HistMasksTest, CleanUpsMatchTheirDefinitionOnRandomMasks) {
  const auto step = [](Frame& m, uint8_t from, auto test) {
    Frame out = m;
    for (int32_t r = 0; r < m.rows; ++r)
      for (int32_t c = 0; c < m.cols; ++c) {
        if (m.at(r, c) != from) continue;
        int32_t sum = 0, count = 0;
        for (int32_t y = std::max(r - 2, 0); y <= std::min(r + 2, m.rows - 1); ++y)
          for (int32_t x = std::max(c - 2, 0); x <= std::min(c + 2, m.cols - 1); ++x, ++count) sum += m.at(y, x);
        if (test(sum, count)) out.at(r, c) = from == 0 ? 1 : 0;
      }
    m = out;
  };
  const auto upper = [&](Frame& m) {
    step(m, 0, [](int32_t s, int32_t k) { return 10 * s >= 5 * k; });
    step(m, 1, [](int32_t s, int32_t k) { return 10 * s < 4 * k; });
  };
  const auto lower = [&](Frame& m) {
    step(m, 1, [](int32_t s, int32_t k) { return 10 * s <= 6 * k; });
    step(m, 0, [](int32_t s, int32_t k) { return 10 * s > 5 * k; });
  };
  uint32_t seed = 7;
  for (const auto& [rows, cols] : {std::pair{1, 1}, std::pair{1, 9}, std::pair{9, 1}, std::pair{2, 3}, std::pair{5, 5},
                                   std::pair{40, 196}, std::pair{96, 96}, std::pair{128, 80}}) {
    SCOPED_TRACE(testing::Message() << rows << "x" << cols);
    const Frame mask = vxtest::RandomPlane<uint8_t>(rows, cols, ++seed, 0, 1);
    Frame want = mask, got = mask;
    upper(want);
    ASSERT_EQ(VxUpperMaskClean(got.ptr(), rows, cols), 0);
    EXPECT_EQ(got, want);
    want = mask;
    got = mask;
    lower(want);
    ASSERT_EQ(VxLowerMaskClean(got.ptr(), rows, cols), 0);
    EXPECT_EQ(got, want);
  }
}

TEST_F(HistMasksTest, CleanUpsFillHolesAndDropSpecks) {
  // Holes in a field of 1s, inside and in the corner: both clean-ups fill them (the lower one in
  // its second step, after its first kept the field).
  for (auto clean : {VxUpperMaskClean, VxLowerMaskClean}) {
    Frame hole(9, 9, 1);
    hole.at(4, 4) = 0;
    hole.at(0, 0) = 0;
    ASSERT_EQ(clean(hole.ptr(), 9, 9), 0);
    EXPECT_EQ(hole, Frame(9, 9, 1));
    // A lone 1 in a field of 0s goes.
    Frame speck(9, 9, 0);
    speck.at(4, 4) = 1;
    ASSERT_EQ(clean(speck.ptr(), 9, 9), 0);
    EXPECT_EQ(speck, Frame(9, 9, 0));
  }
}

// ---- gap searches ----------------------------------------------------------------------------

struct GapCase {
  const char* name;
  std::vector<std::tuple<int32_t, int32_t, float>> blocks;  // bins first..last at a count
  int32_t start;
  float minSum;
  int32_t want;
};

std::vector<float> GapHistogram(const GapCase& tc) {
  std::vector<float> hist(250, 0.0f);
  for (auto [first, last, count] : tc.blocks)
    for (int32_t b = first; b <= last; ++b) hist[b] = count;
  return hist;
}

TEST_F(HistMasksTest, UpperGapSearch) {
  const GapCase cases[] = {
      // Windows from 10 are empty until the one reaching bin 40 (centre 37).
      {"stops at the first full window after the gap", {{40, 40, 100}, {100, 100, 500}}, 0, 70, 37},
      // Full windows up to 23, then six empty windows (24..29) and a stop at 30.
      {"six empty windows are enough", {{10, 20, 100}, {33, 33, 100}, {100, 100, 500}}, 0, 70, 30},
      // Five empty windows reset the run; the next stop is at 97.
      {"five empty windows are not", {{10, 20, 100}, {32, 32, 100}, {100, 100, 500}}, 0, 70, 97},
      {"a window below minSum is empty", {{40, 40, 69}, {100, 100, 500}}, 0, 70, 97},
      {"a stop above the tallest bin gives 0", {{10, 20, 100}, {15, 15, 500}, {40, 40, 100}}, 0, 70, 0},
      {"no stop gives start, refused as 0", {{100, 100, 500}}, 120, 70, 0},
      {"a stop above 200 gives 0", {{208, 208, 100}, {240, 240, 500}}, 0, 70, 0},
      // Bin 50 is inside the first window (start + 10), so it cannot end a gap.
      {"the search starts 10 bins after start", {{50, 50, 100}, {100, 100, 500}}, 40, 70, 97},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const auto hist = GapHistogram(tc);
    EXPECT_EQ(VxHistFindUpperGap(hist.data(), tc.start, tc.minSum), tc.want);
  }
}

TEST_F(HistMasksTest, LowerGapSearch) {
  const GapCase cases[] = {
      {"stops at the first full window below the gap", {{200, 200, 100}, {100, 100, 500}}, 250, 70, 203},
      {"a stop below 50 gives 250", {{40, 40, 100}, {10, 10, 500}}, 250, 70, 250},
      // The peak's windows stay below minSum; the stop at 154 lies below the peak at 200.
      {"a stop below the tallest bin gives 250", {{200, 200, 60}, {150, 152, 50}}, 250, 70, 250},
      {"no stop gives start, refused as 250", {{100, 100, 500}}, 80, 70, 250},
      // Full windows down to 177, then six empty windows (176..171) and a stop at 170.
      {"six empty windows are enough", {{180, 240, 100}, {167, 167, 100}, {60, 60, 500}}, 250, 70, 170},
      {"five empty windows are not", {{180, 240, 100}, {168, 168, 100}, {60, 60, 500}}, 250, 70, 63},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const auto hist = GapHistogram(tc);
    EXPECT_EQ(VxHistFindLowerGap(hist.data(), tc.start, tc.minSum), tc.want);
  }
}

TEST_F(HistMasksTest, BinSumAndSmoothing) {
  const float h[5] = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f};
  EXPECT_EQ(VxHistBinSum(h, 1, 3), 9.0f);
  EXPECT_EQ(VxHistBinSum(h, 3, 2), 0.0f);
  // The ends average the taps that exist: 3, 4 and then 5 of them.
  float s[6] = {6.0f, 0.0f, 0.0f, 0.0f, 0.0f, 12.0f};
  ASSERT_EQ(VxHistSmooth5(s, 6), 0);
  EXPECT_EQ(s[0], 2.0f);
  EXPECT_EQ(s[1], 1.5f);
  EXPECT_EQ(s[2], 1.2f);
  EXPECT_EQ(s[3], 12.0f / 5.0f);
  EXPECT_EQ(s[4], 3.0f);
  EXPECT_EQ(s[5], 4.0f);
}

TEST_F(HistMasksTest, BinFormsSmoothThreeTimesThenSearch) {
  // Two blocks far apart; the upper search from 0 finds the second, below the tallest bin.
  std::vector<float> hist(250, 0.0f);
  for (int32_t b = 5; b < 30; ++b) hist[b] = 100.0f;
  for (int32_t b = 120; b < 140; ++b) hist[b] = 200.0f;
  std::vector<float> smoothed = hist;
  for (int k = 0; k < 3; ++k) ASSERT_EQ(VxHistSmooth5(smoothed.data(), 250), 0);
  std::vector<float> upper = hist, lower = hist;
  const int32_t ut = VxHistUpperBin(upper.data());
  EXPECT_EQ(upper, smoothed);
  EXPECT_EQ(ut, VxHistFindUpperGap(smoothed.data(), 0, 70.0f));
  EXPECT_GT(ut, 100);
  EXPECT_LT(ut, 120);
  const int32_t lt = VxHistLowerBin(lower.data());
  EXPECT_EQ(lt, VxHistFindLowerGap(smoothed.data(), 250, 70.0f));
  EXPECT_GT(lt, 140);
  EXPECT_LT(lt, 150);
  EXPECT_EQ(VxHistUpperBin(nullptr), -1);
}

// ---- failures --------------------------------------------------------------------------------

TEST_F(HistMasksTest, FailuresReportAnErrorAndLeaveMasksAlone) {
  const Frame f = TwoModes(40, 196, 40, 9);
  Frame upper(40, 196, 7), lower(40, 196, 8);
  EXPECT_EQ(VxGetHistThresholdMasks(nullptr, 40, 196, upper.ptr(), lower.ptr()), -1);
  EXPECT_EQ(VxGetHistThresholdMasks(f.ptr(), 0, 196, upper.ptr(), lower.ptr()), -1);
  EXPECT_EQ(VxGetHistThresholdMasks(f.ptr(), 40, 196, nullptr, lower.ptr()), -1);
  EXPECT_EQ(VxHistUpperMask(f.ptr(), 40, -1, upper.ptr()), -1);
  const int faults = vxtest::ForEachAllocFailure([&] {
    Frame u(40, 196, 7), l(40, 196, 8);
    const int32_t ret = VxGetHistThresholdMasks(f.ptr(), 40, 196, u.ptr(), l.ptr());
    if (VxTestAllocFaultFired()) {
      EXPECT_EQ(ret, -2);
      EXPECT_EQ(u, Frame(40, 196, 7));
      EXPECT_EQ(l, Frame(40, 196, 8));
    } else {
      EXPECT_EQ(ret, 0);
    }
  });
  // Mean plane, padded copy, column sums, three mask buffers, and per pass: work plane, two
  // histograms and two smoothing buffers.
  EXPECT_EQ(faults, 16);
  EXPECT_EQ(upper, Frame(40, 196, 7));
}

// ---- stand-alone forms -----------------------------------------------------------------------

TEST_F(HistMasksTest, NormalisedHistogramScalesByRange) {
  float hist[256];
  const uint8_t flat[4] = {9, 9, 9, 9};
  ASSERT_EQ(VxHistNorm256(flat, 4, hist), 0);
  EXPECT_EQ(hist[0], 4.0f);
  const uint8_t spread[3] = {10, 60, 110};
  ASSERT_EQ(VxHistNorm256(spread, 3, hist), 0);
  EXPECT_EQ(hist[0], 1.0f);
  EXPECT_EQ(hist[127], 1.0f);  // 50 x 255 / 100.000001
  EXPECT_EQ(hist[254], 1.0f);  // 100 x 255 / 100.000001, just below 255
  EXPECT_EQ(VxHistNorm256(nullptr, 3, hist), -1);
}

TEST_F(HistMasksTest, WindowAndBoxMeans) {
  const Frame f = vxtest::RampPlane<uint8_t>(7, 13);
  EXPECT_FLOAT_EQ(VxWindowMean_8u(f.ptr(), 7, 13, 1, 2, 2, 3),
                  (f.at(1, 2) + f.at(1, 3) + f.at(2, 2) + f.at(2, 3)) / 4.0f);
  EXPECT_FLOAT_EQ(VxWindowMean_8u(f.ptr(), 7, 13, -5, -5, 0, 0), f.at(0, 0));
  EXPECT_EQ(VxWindowMean_8u(f.ptr(), 7, 13, 8, 0, 9, 3), 0.0f);

  for (const int32_t k : {0, 1, 3}) {
    SCOPED_TRACE(k);
    const Frame in = vxtest::RandomPlane<uint8_t>(7, 13, 50 + k, 0, 255);
    cv::Mat padded, sums;
    cv::copyMakeBorder(vxtest::ToMat(in), padded, k, k, k, k, cv::BORDER_REFLECT);
    cv::boxFilter(padded, sums, CV_64F, cv::Size(2 * k + 1, 2 * k + 1), cv::Point(-1, -1), false, cv::BORDER_CONSTANT);
    Frame want(7, 13);
    for (int32_t r = 0; r < 7; ++r)
      for (int32_t c = 0; c < 13; ++c)
        want.at(r, c) =
            static_cast<uint8_t>(static_cast<int32_t>(sums.at<double>(r + k, c + k)) / ((2 * k + 1) * (2 * k + 1)));
    Frame got = in;
    ASSERT_EQ(VxBoxMean_8u(got.ptr(), 7, 13, k, got.ptr()), 0);
    EXPECT_EQ(got, want);
  }
  Frame dst(7, 13);
  EXPECT_EQ(VxBoxMean_8u(f.ptr(), 7, 13, 8, dst.ptr()), -1);
}

TEST_F(HistMasksTest, LocalMinMaxStretch) {
  // A ramp along the columns: each window's extremes are its first and last columns.
  Frame ramp(3, 40);
  for (int32_t r = 0; r < 3; ++r)
    for (int32_t c = 0; c < 40; ++c) ramp.at(r, c) = static_cast<uint8_t>(50 + 2 * c + r);
  Frame out(3, 40);
  ASSERT_EQ(VxLocalMinMaxStretch_8u(ramp.ptr(), 3, 40, out.ptr()), 0);
  // Pixel (1, 20): window columns 13..27, rows 0..2: values 76..106, scanned row by row. Row 0
  // only raises the maximum, so its 76 never counts for the minimum; 77 (row 1) does.
  EXPECT_EQ(out.at(1, 20), (91 - 77) * 254 / (106 - 77));
  // A flat window copies the pixel.
  Frame flat(5, 5, 42);
  flat.at(4, 4) = 43;
  ASSERT_EQ(VxLocalMinMaxStretch_8u(flat.ptr(), 5, 5, flat.ptr()), 0);
  EXPECT_EQ(flat.at(2, 2), 42);
  EXPECT_EQ(flat.at(4, 4), 43);
  // The pixel that raised the maximum first lies below the minimum: clamped at 0.
  Frame two(1, 3);
  two.at(0, 0) = 10;
  two.at(0, 1) = 200;
  two.at(0, 2) = 100;
  Frame o2(1, 3);
  ASSERT_EQ(VxLocalMinMaxStretch_8u(two.ptr(), 1, 3, o2.ptr()), 0);
  EXPECT_EQ(o2.at(0, 0), 0);
  EXPECT_EQ(o2.at(0, 2), 0);  // (100 - 100) x 254 / 100
  EXPECT_EQ(o2.at(0, 1), 254);
}

TEST_F(HistMasksTest, LargeRegionPercent) {
  Frame mask(20, 50);
  for (int32_t r = 0; r < 10; ++r)
    for (int32_t c = 0; c < 11; ++c) mask.at(r, c) = 1;  // 110 pixels: counted
  for (int32_t r = 0; r < 10; ++r)
    for (int32_t c = 20; c < 30; ++c) mask.at(r, c) = 1;  // 100 pixels: not counted
  EXPECT_EQ(VxLargeRegionPercent(mask.ptr(), 20, 50), 110 * 100 / 1000);
  EXPECT_EQ(VxLargeRegionPercent(nullptr, 20, 50), -1);
  // Past the label limit: 800 specks before a 300-pixel block still count the block.
  Frame noisy(80, 80);
  for (int32_t r = 0; r < 40; r += 2)
    for (int32_t c = 0; c < 80; c += 2) noisy.at(r, c) = 1;
  for (int32_t r = 50; r < 60; ++r)
    for (int32_t c = 0; c < 30; ++c) noisy.at(r, c) = 1;
  EXPECT_EQ(VxLargeRegionPercent(noisy.ptr(), 80, 80), 300 * 100 / 6400);
}

}  // namespace

}  // namespace hist_masks_test

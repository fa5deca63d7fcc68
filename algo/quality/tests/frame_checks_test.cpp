// Window contrast stretch, the abnormal-frame tests, the white-region measure and the mode query:
// the stretch against a sorted-array percentile, the deviation gate table, the white blobs at the
// size bound and past the label limit, and every failure path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "state/vx_front_state.h"
#include "image/vx_numeric.h"
#include "quality/tests/frames.h"
#include "quality/vx_frame_checks.h"
#include "state/vx_quality_cfg.h"
#include "test_support/vx_test.h"

namespace frame_checks_test {

namespace {

using qtest::Frame;

class FrameChecksTest : public vxtest::AlgoTest {
 protected:
  void TearDown() override {
    VxCfgSetChipId(chip_);
    VxCfgSetAlgoMode(mode_);
    AlgoTest::TearDown();
  }
  uint16_t chip_ = VxCfgChipId();
  uint8_t mode_ = VxCfgAlgoMode();
};

bool Contains(const std::vector<std::string>& texts, const std::string& part) {
  return std::any_of(texts.begin(), texts.end(),
                     [&](const std::string& t) { return t.find(part) != std::string::npos; });
}

// ---- window stretch --------------------------------------------------------------------------

// lo and hi from the sorted window: lo one above the target-th darkest pixel, hi one below the
// target-th brightest (0 and 255 for a target of 0), with the targets taken from area.
struct Levels {
  int32_t lo, hi;
};
Levels SortedPercentile(std::vector<uint8_t> window, float area, float highFraction, float lowFraction) {
  std::sort(window.begin(), window.end());
  const auto lowTarget = static_cast<size_t>(vx_cvtt_i32(area * lowFraction));
  const auto highTarget = static_cast<size_t>(vx_cvtt_i32(area * highFraction));
  Levels l{0, 255};
  if (lowTarget > 0) l.lo = window[lowTarget - 1] == 255 ? 0 : window[lowTarget - 1] + 1;
  if (highTarget > 0) {
    const uint8_t v = window[window.size() - highTarget];
    l.hi = v == 0 ? 0 : v - 1;
  }
  return l;
}

// The stretch worked out directly from the window levels: the mapped window and the painted margin.
Frame ReferenceStretch(const Frame& src, int32_t mx, int32_t my, Levels l) {
  Frame out = src;
  const float scale = 255.0f / static_cast<float>(l.hi - l.lo);
  for (int32_t r = 0; r < src.rows; ++r)
    for (int32_t c = 0; c < src.cols; ++c) {
      if (r < my || r >= src.rows - my || c < mx || c >= src.cols - mx) {
        out.at(r, c) = static_cast<uint8_t>(l.hi / 2);
        continue;
      }
      const int32_t p = src.at(r, c);
      out.at(r, c) = p <= l.lo ? 0 : p >= l.hi ? 255 : static_cast<uint8_t>(vx_cvtt_i32((p - l.lo) * scale));
    }
  return out;
}

std::vector<uint8_t> WindowOf(const Frame& f, int32_t mx, int32_t my) {
  std::vector<uint8_t> w;
  for (int32_t r = my; r < f.rows - my; ++r)
    for (int32_t c = mx; c < f.cols - mx; ++c) w.push_back(f.at(r, c));
  return w;
}

int32_t Stretch(Frame* src, Frame* dst, int32_t mx, int32_t my, float high, float low) {
  return VxRoiContrastStretch(src->ptr(), static_cast<int16_t>(src->cols), static_cast<int16_t>(src->rows),
                              static_cast<int16_t>(mx), static_cast<int16_t>(my), dst->ptr(), high, low);
}

TEST_F(FrameChecksTest, StretchLevelsFollowTheSortedWindowWithCrowdedLevels) {
  // 1,200 pixels, four levels holding 200, 300, 400 and 300: counted in 8-bit bins, the 300s and
  // the 400 would wrap and move lo to 151 and hi to 19.
  Frame f(30, 40);
  for (size_t i = 0; i < f.data.size(); ++i) f.data[i] = i < 200 ? 20 : i < 500 ? 100 : i < 900 ? 150 : 220;
  std::shuffle(f.data.begin(), f.data.end(), std::mt19937(4));
  const Levels l = SortedPercentile(f.data, 1200.0f, 0.3f, 0.3f);
  ASSERT_EQ(l.lo, 101);
  ASSERT_EQ(l.hi, 149);
  Frame dst(30, 40, 9);
  ASSERT_EQ(Stretch(&f, &dst, 0, 0, 0.3f, 0.3f), 0);
  EXPECT_EQ(dst, ReferenceStretch(f, 0, 0, l));
}

TEST_F(FrameChecksTest, StretchTargetsComeFromTheFrameLessOneMargin) {
  // 20 columns by 10 rows, margins 2 and 1: the window is 16 x 8 = 128 pixels holding 0..127 once
  // each, but the targets come from (20 - 2) x (10 - 1) = 162: half of it is 81, so lo = 81.
  Frame f(10, 20, 250);
  int32_t v = 0;
  for (int32_t r = 1; r < 9; ++r)
    for (int32_t c = 2; c < 18; ++c) f.at(r, c) = static_cast<uint8_t>(v++);
  const Levels l = SortedPercentile(WindowOf(f, 2, 1), 162.0f, 0.1f, 0.5f);
  ASSERT_EQ(l.lo, 81);
  Frame dst(10, 20, 9);
  ASSERT_EQ(Stretch(&f, &dst, 2, 1, 0.1f, 0.5f), 0);
  EXPECT_EQ(dst, ReferenceStretch(f, 2, 1, l));
  // Margins 0: the targets come from the window's own size and nothing is painted.
  const Frame ramp = vxtest::RampPlane<uint8_t>(13, 7);
  Frame in = ramp, out(13, 7, 9);
  ASSERT_EQ(Stretch(&in, &out, 0, 0, 0.001f, 0.2f), 0);
  EXPECT_EQ(out, ReferenceStretch(ramp, 0, 0, SortedPercentile(ramp.data, 91.0f, 0.001f, 0.2f)));
  EXPECT_EQ(in, ramp);
}

TEST_F(FrameChecksTest, StretchOfFlatAndTwoLevelWindows) {
  // A flat window of 90 in place: lo = 91 and hi = 89 from targets above 0, every pixel at or
  // below lo gives 0, the margin gets 89 / 2.
  Frame flat(30, 20, 90);
  ASSERT_EQ(Stretch(&flat, &flat, 2, 3, 0.1f, 0.1f), 0);
  for (int32_t r = 0; r < 30; ++r)
    for (int32_t c = 0; c < 20; ++c) {
      const bool margin = r < 3 || r >= 27 || c < 2 || c >= 18;
      ASSERT_EQ(flat.at(r, c), margin ? 44 : 0) << r << "," << c;
    }
  // Levels 49 and 51 in equal parts: lo = hi = 50. Out of place the window maps to 0 and 255;
  // in place the window is first filled with 50 and so turns to 0. The margin is 25 both ways.
  Frame two(12, 10);
  for (int32_t r = 0; r < 12; ++r)
    for (int32_t c = 0; c < 10; ++c) two.at(r, c) = (r + c) % 2 ? 49 : 51;
  Frame out(12, 10, 9), in = two;
  ASSERT_EQ(Stretch(&two, &out, 1, 1, 0.2f, 0.2f), 0);
  ASSERT_EQ(Stretch(&in, &in, 1, 1, 0.2f, 0.2f), 0);
  for (int32_t r = 0; r < 12; ++r)
    for (int32_t c = 0; c < 10; ++c) {
      const bool margin = r < 1 || r >= 11 || c < 1 || c >= 9;
      EXPECT_EQ(out.at(r, c), margin ? 25 : (two.at(r, c) == 51 ? 255 : 0));
      EXPECT_EQ(in.at(r, c), margin ? 25 : 0);
    }
}

TEST_F(FrameChecksTest, StretchRefusesBadArgumentsWithoutWriting) {
  Frame f = vxtest::RampPlane<uint8_t>(10, 12);
  const Frame before = f;
  Frame dst(10, 12, 9);
  struct Case {
    bool nullSrc, nullDst;
    int16_t cols, rows, mx, my;
  } cases[] = {
      {true, false, 12, 10, 0, 0},  {false, true, 12, 10, 0, 0},   {false, false, 0, 10, 0, 0},
      {false, false, 12, 0, 0, 0},  {false, false, 12, 10, -1, 0}, {false, false, 12, 10, 0, -2},
      {false, false, 12, 10, 7, 0}, {false, false, 12, 10, 0, 6},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(VxRoiContrastStretch(tc.nullSrc ? nullptr : f.ptr(), tc.cols, tc.rows, tc.mx, tc.my,
                                   tc.nullDst ? nullptr : dst.ptr(), 0.001f, 0.001f),
              -1);
  }
  EXPECT_EQ(f, before);
  EXPECT_EQ(dst, Frame(10, 12, 9));
  // Margins of exactly half the side: an empty window, the whole frame painted.
  ASSERT_EQ(Stretch(&f, &dst, 6, 5, 0.001f, 0.001f), 0);
  EXPECT_EQ(dst, Frame(10, 12, 127));
}

// ---- deviation tests -------------------------------------------------------------------------

// 40 columns by 196 rows: four textured columns at each side (rows alternating 100 and 180), the
// rest flat 200: the column-stripe artefact of the narrow sensor.
Frame StripeArtefact() {
  Frame f(196, 40, 200);
  for (int32_t r = 0; r < 196; ++r)
    for (int32_t c : {0, 1, 2, 3, 36, 37, 38, 39}) f.at(r, c) = r % 2 ? 100 : 180;
  return f;
}

int32_t Deviation(const Frame& f, uint16_t chip) {
  VxCfgSetChipId(chip);
  return VxCalcVerticalDeviation(f.ptr(), static_cast<uint32_t>(f.rows), static_cast<uint32_t>(f.cols));
}

TEST_F(FrameChecksTest, DeviationGateTable) {
  // A band averaging exactly `level` over columns 5 .. cols - 6: 200 gives 0, 201 gives 2.
  auto band = [](int32_t rows, int32_t cols, uint8_t level) {
    Frame f(rows, cols, level);
    for (int32_t r = 0; r < rows; ++r) {
      f.at(r, 5) = static_cast<uint8_t>(level - 1);
      f.at(r, 6) = static_cast<uint8_t>(level + 1);
    }
    return f;
  };
  struct Case {
    const char* name;
    Frame frame;
    uint16_t chip;
    int32_t want;
  };
  const Case cases[] = {
      {"stripe artefact, chip 9", StripeArtefact(), 9, 1},
      {"stripe artefact, chip 10", StripeArtefact(), 10, 1},
      {"stripe artefact, chip 8 (not tested)", StripeArtefact(), 8, 0},
      {"band 200", band(60, 40, 200), 9, 0},
      {"band 201", band(60, 40, 201), 9, 2},
      {"band 230 on 37 rows", band(37, 40, 230), 9, 0},
      {"band 230 on 38 rows", band(38, 40, 230), 9, 2},
      {"band 230, chip 2", band(60, 40, 230), 2, 0},
      {"real 40 x 196", qtest::Window40x196(), 9, 0},
      {"real 40 x 196 lower", qtest::Cut(qtest::Capacitive(), 90, 120, 196, 40), 10, 0},
      {"real 40 x 196 right", qtest::Cut(qtest::Capacitive(), 20, 240, 196, 40), 9, 0},
  };
  for (const auto& tc : cases) {
    log_.Clear();
    EXPECT_EQ(Deviation(tc.frame, tc.chip), tc.want) << tc.name;
    EXPECT_EQ(Contains(LogTexts(), "VxCalcVerticalDeviation...enter"), tc.chip == 9 || tc.chip == 10) << tc.name;
  }
}

TEST_F(FrameChecksTest, BandRowsNeedAllFourEdgeColumnsValid) {
  // Rows whose edge columns are saturated do not bound the band: with only rows 10 .. 46 valid at
  // the edges (37 rows) there is no strip; with 10 .. 47 there is one.
  for (const int32_t last : {46, 47}) {
    Frame f(80, 30, 240);
    std::vector<uint8_t> valid(f.data.size(), 0);
    for (int32_t r = 10; r <= last; ++r)
      for (int32_t c : {0, 1, 28, 29}) valid[static_cast<size_t>(r) * 30 + c] = 1;
    // Only one edge column missing in row 5: not a bounding row.
    for (int32_t c : {0, 1, 28}) valid[5 * 30 + c] = 1;
    EXPECT_EQ(VxBrightStripTest(f.ptr(), valid.data(), 80, 30), last == 47 ? 2 : 0) << last;
  }
  EXPECT_EQ(VxBrightStripTest(nullptr, nullptr, 80, 30), 0);
  const Frame narrow(80, 10, 240);
  const std::vector<uint8_t> all(narrow.data.size(), 1);
  EXPECT_EQ(VxBrightStripTest(narrow.ptr(), all.data(), 80, 10), 0);
}

TEST_F(FrameChecksTest, WideFramesSkipTheColumnTestButNotTheBand) {
  // 120 columns: the column statistics refuse; the deviation counts as 0 with an error line, and
  // the bright band is still found.
  Frame wide(60, 120, 230);
  EXPECT_EQ(Deviation(wide, 9), 2);
  EXPECT_TRUE(Contains(LogTexts(), "VxCalcVerticalDeviation...cols = 120 above 100"));
  const std::vector<uint8_t> all(wide.data.size(), 1);
  EXPECT_EQ(VxCalcVerticalDeviationMask(wide.ptr(), all.data(), 60, 120), 0);
  // The mask form tests every chip and skips the band.
  const Frame s = StripeArtefact();
  const std::vector<uint8_t> valid(s.data.size(), 1);
  VxCfgSetChipId(2);
  EXPECT_EQ(VxCalcVerticalDeviationMask(s.ptr(), valid.data(), 196, 40), 1);
  const Frame b(60, 40, 230);
  EXPECT_EQ(VxCalcVerticalDeviationMask(b.ptr(), all.data(), 60, 40), 0);
  EXPECT_EQ(VxCalcVerticalDeviationMask(nullptr, valid.data(), 196, 40), 0);
  EXPECT_EQ(VxCalcVerticalDeviation(nullptr, 196, 40), 0);
  EXPECT_EQ(VxCalcVerticalDeviation(s.ptr(), 0, 40), 0);
}

TEST_F(FrameChecksTest, DeviationWithoutMemoryReportsANormalFrame) {
  const Frame s = StripeArtefact();
  VxCfgSetChipId(9);
  const int runs = vxtest::ForEachAllocFailure([&] {
    log_.Clear();
    const int32_t ret = VxCalcVerticalDeviation(s.ptr(), 196, 40);
    EXPECT_EQ(ret, VxTestAllocFaultFired() ? 0 : 1);
    if (VxTestAllocFaultFired()) {
      EXPECT_TRUE(Contains(LogTexts(), "VxCalcVerticalDeviation...valid map malloc fail"));
    }
  });
  EXPECT_EQ(runs, 1);
}

// ---- white regions ---------------------------------------------------------------------------

// A blob of `size` pixels at `level` on a background of 100: whole rows of 10, then the rest.
Frame Blob(int32_t size, uint8_t level, int32_t rows = 50, int32_t cols = 40) {
  Frame f(rows, cols, 100);
  for (int32_t i = 0; i < size; ++i) f.at(5 + i / 10, 5 + i % 10) = level;
  return f;
}

int32_t White(const Frame& f, uint8_t* out) {
  return VxGetWhiteAbnormal(f.ptr(), static_cast<uint16_t>(f.cols), static_cast<uint16_t>(f.rows), 0, 0, out);
}

TEST_F(FrameChecksTest, WhiteRegionsOfMoreThanAHundredPixelsCount) {
  struct Case {
    int32_t size;
    uint8_t level;
    uint8_t want;
  } cases[] = {
      {101, 220, 5},  // 101 x 100 / 2000
      {100, 220, 0}, {101, 201, 5}, {101, 249, 5}, {101, 200, 0}, {101, 250, 0}, {300, 230, 15},
  };
  for (const auto& tc : cases) {
    uint8_t out = 222;
    log_.Clear();
    ASSERT_EQ(White(Blob(tc.size, tc.level), &out), 0);
    EXPECT_EQ(out, tc.want) << tc.size << " at " << static_cast<int>(tc.level);
    EXPECT_EQ(LogTexts().back(),
              "veltrix-lib:VxGetWhiteAbnormal...white area = " + std::to_string(tc.want) + ", ret = 0\n");
  }
  // Two regions of 101 touching only at a corner stay apart and both count.
  Frame two = Blob(101, 220, 50, 40);
  for (int32_t i = 0; i < 101; ++i) two.at(16 + i / 10, 15 + i % 10) = 230;
  uint8_t out = 0;
  ASSERT_EQ(White(two, &out), 0);
  EXPECT_EQ(out, 10);
}

TEST_F(FrameChecksTest, WhiteRegionsPastTheLabelLimitCount) {
  // 720 single white pixels fill the labels first; a 20 x 20 block found after them is measured
  // all the same: 400 x 100 / 14400 = 2.
  Frame f(120, 120, 100);
  for (int32_t r = 0; r < 24; r += 2)
    for (int32_t c = 0; c < 120; c += 2) f.at(r, c) = 220;
  for (int32_t r = 90; r < 110; ++r)
    for (int32_t c = 50; c < 70; ++c) f.at(r, c) = 220;
  uint8_t out = 0;
  ASSERT_EQ(White(f, &out), 0);
  EXPECT_EQ(out, 2);
}

TEST_F(FrameChecksTest, WhiteMeasureFailures) {
  uint8_t out = 222;
  const Frame f = Blob(101, 220);
  EXPECT_EQ(VxGetWhiteAbnormal(nullptr, 40, 50, 0, 0, &out), -1);
  EXPECT_EQ(VxGetWhiteAbnormal(f.ptr(), 0, 50, 0, 0, &out), -1);
  EXPECT_EQ(VxGetWhiteAbnormal(f.ptr(), 40, 0, 0, 0, &out), -1);
  EXPECT_EQ(VxGetWhiteAbnormal(f.ptr(), 40, 50, 0, 0, nullptr), -1);
  EXPECT_EQ(out, 222);
  EXPECT_EQ(LogTexts().front(), "veltrix-lib:VxGetWhiteAbnormal...input err, ret = -1\n");
  // The white mask missing: -2, output untouched; the labelling buffers missing: -3, output 0.
  vxtest::ForEachAllocFailure([&] {
    log_.Clear();
    uint8_t got = 222;
    const int32_t ret = White(f, &got);
    if (!VxTestAllocFaultFired()) {
      EXPECT_EQ(ret, 0);
      EXPECT_EQ(got, 5);
    } else if (ret == -2) {
      EXPECT_EQ(got, 222);
      EXPECT_TRUE(Contains(LogTexts(), "veltrix-lib:VxGetWhiteAbnormal...malloc err, ret = -2\n"));
      EXPECT_EQ(LogTexts().back(), "veltrix-lib:VxGetWhiteAbnormal...white area = 0, ret = -2\n");
    } else {
      EXPECT_EQ(ret, -3);
      EXPECT_EQ(got, 0);
      EXPECT_TRUE(Contains(LogTexts(), "VxGetWhiteAbnormal...VxGetConnectedArea_v6_getWhiteAbnormal() = -2, ret = -3"));
    }
  });
}

TEST_F(FrameChecksTest, AlgoModeQueryAndRetryFlag) {
  for (uint8_t mode = 0; mode < 8; ++mode) {
    VxCfgSetAlgoMode(mode);
    EXPECT_EQ(VxIsAlgoMode45(), mode == 4 || mode == 5 ? 1 : 0) << static_cast<int>(mode);
  }
  EXPECT_EQ(VxImproveFeatureRetry(), 0);
  VxSetImproveFeatureRetry(1);
  EXPECT_EQ(VxImproveFeatureRetry(), 1);
  VxSetImproveFeatureRetry(0);
}

}  // namespace

}  // namespace frame_checks_test

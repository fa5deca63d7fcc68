// Further preprocessing: the smoothing with its range stretch (src never written, the configured
// size never read past the frame), the centre-window correlation, the invalid-area share, the
// local-mean flattening, the greying outside the masks (the quality mask sized from the frame) and
// the integer equalisation; every failure path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "quality/vx_quality_wrappers.h"
#include "image/vx_numeric.h"
#include "state/vx_match_cfg.h"
#include "quality/tests/frames.h"
#include "quality/vx_bad_pix.h"
#include "quality/vx_hist_masks.h"
#include "quality/vx_preprocess.h"
#include "state/vx_quality_cfg.h"
#include "quality/vx_spa_smooth.h"
#include "test_support/vx_test.h"

namespace preprocess_test {

using qtest::Frame;

class PreprocessTest : public vxtest::AlgoTest {
 protected:
  void TearDown() override {
    VxCfgSetChipId(chip_);
    VxCfgSetImageSize(cols_, rows_);
    VxCfgSetSpaEn(spaEn_);
    VxCfgSetSpaRows(spaRows_);
    VxCfgSetSpaCols(spaCols_);
    VxCfgSetSpaLevel(spaLevel_);
    VxCfgSetSpaRatio(spaRatio_);
    VxCfgSetBinImageEnhance(0);
    AlgoTest::TearDown();
  }
  uint16_t chip_ = VxCfgChipId();
  uint32_t cols_ = VxCfgImageCols(), rows_ = VxCfgImageRows();
  uint8_t spaEn_ = VxCfgSpaEn();
  uint16_t spaRows_ = VxCfgSpaRows(), spaCols_ = VxCfgSpaCols(), spaLevel_ = VxCfgSpaLevel();
  float spaRatio_ = VxCfgSpaRatio();
};

int32_t Reflect101(int32_t p, int32_t n) {
  while (p < 0 || p >= n) p = p < 0 ? -p : 2 * n - 2 - p;
  return p;
}

// ---- smoothing with the range stretch --------------------------------------------------------

// The stretch from the mean plane: largest and smallest of the clipped 15 x 15 window, naively.
Frame ReferenceRangeStretch(const Frame& mean, Frame dst) {
  for (int32_t r = 0; r < mean.rows; ++r)
    for (int32_t c = 0; c < mean.cols; ++c) {
      int32_t lo = 255, hi = 0;
      for (int32_t y = std::max(r - 7, 0); y <= std::min(r + 7, mean.rows - 1); ++y)
        for (int32_t x = std::max(c - 7, 0); x <= std::min(c + 7, mean.cols - 1); ++x) {
          lo = std::min<int32_t>(lo, mean.at(y, x));
          hi = std::max<int32_t>(hi, mean.at(y, x));
        }
      if (hi - lo > 1)
        dst.at(r, c) = static_cast<uint8_t>(
            vx_cvtt_i32(static_cast<float>(mean.at(r, c) - lo) * 254.0f / static_cast<float>(hi - lo)));
    }
  return dst;
}

Frame ReferenceSmooth(const Frame& src, const Frame& dst) {
  Frame smooth = src, mean(src.rows, src.cols);
  EXPECT_EQ(VxSpaFilterSized(smooth.ptr(), static_cast<uint16_t>(src.rows), static_cast<uint16_t>(src.cols)), 0);
  EXPECT_EQ(VxMeanImage3x3(smooth.ptr(), src.rows, src.cols, mean.ptr()), 0);
  return ReferenceRangeStretch(mean, dst);
}

TEST_F(PreprocessTest, SmoothStretchesTheMeanAndNeverWritesSrc) {
  const std::vector<Frame> frames = {qtest::Window96(), qtest::Window40x196(), qtest::Synth(50, 70, 8.0, 3)};
  for (const auto& f : frames) {
    SCOPED_TRACE(testing::Message() << f.rows << " x " << f.cols);
    VxCfgSetImageSize(static_cast<uint32_t>(f.cols), static_cast<uint32_t>(f.rows));
    const Frame src = f;
    Frame dst(f.rows, f.cols, 7);
    ASSERT_EQ(VxImageSmooth(src.ptr(), f.rows, f.cols, dst.ptr()), 0);
    EXPECT_EQ(src, f);
    EXPECT_EQ(dst, ReferenceSmooth(f, Frame(f.rows, f.cols, 7)));
    EXPECT_EQ(LogTexts().back(), "veltrix-lib:'VxImageSmooth' , ret = 0\n");
  }
}

TEST_F(PreprocessTest, SmoothUsesItsOwnSizeNotTheConfiguredOne) {
  // A configured size larger than the frame: nothing is read past the frame (AddressSanitizer),
  // and the result is the one at the frame's own size. The settings end as the spatial filter
  // leaves them.
  const Frame f = qtest::Cut(qtest::Capacitive(), 60, 60, 40, 50);
  VxCfgSetImageSize(96, 96);
  Frame want(40, 50, 7);
  ASSERT_EQ(VxImageSmooth(f.ptr(), 40, 50, want.ptr()), 0);
  VxCfgSetImageSize(200, 200);
  Frame dst(40, 50, 7);
  ASSERT_EQ(VxImageSmooth(f.ptr(), 40, 50, dst.ptr()), 0);
  EXPECT_EQ(dst, want);
  EXPECT_EQ(VxCfgSpaRows(), 200);
  EXPECT_EQ(VxCfgSpaCols(), 200);
  EXPECT_EQ(VxCfgSpaLevel(), 5);
  EXPECT_EQ(VxCfgSpaRatio(), 0.0f);
}

TEST_F(PreprocessTest, SmoothLeavesDstWhereTheRangeIsAtMostOne) {
  // A flat frame and one of two levels 1 apart: the mean's range is 0 or 1 everywhere.
  Frame twoLevels(30, 40, 120);
  for (int32_t r = 0; r < 30; ++r)
    for (int32_t c = 20; c < 40; ++c) twoLevels.at(r, c) = 121;
  for (const Frame& f : {Frame(30, 40, 120), twoLevels}) {
    VxCfgSetImageSize(40, 30);
    Frame dst(30, 40, 7);
    ASSERT_EQ(VxImageSmooth(f.ptr(), 30, 40, dst.ptr()), 0);
    Frame smooth = f, mean(30, 40);
    ASSERT_EQ(VxSpaFilterSized(smooth.ptr(), 30, 40), 0);
    ASSERT_EQ(VxMeanImage3x3(smooth.ptr(), 30, 40, mean.ptr()), 0);
    const auto [lo, hi] = std::minmax_element(mean.data.begin(), mean.data.end());
    ASSERT_LE(*hi - *lo, 1);
    EXPECT_EQ(dst, Frame(30, 40, 7));
  }
}

TEST_F(PreprocessTest, SmoothFailuresAndTheirLines) {
  const Frame f = qtest::Window96();
  Frame dst(96, 96, 7);
  struct Case {
    const uint8_t* src;
    uint8_t* dst;
    int32_t rows, cols, want;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {nullptr, dst.ptr(), 96, 96, -1, {"veltrix-lib:'VxImageSmooth' input error, ret = -1\n"}},
      {f.ptr(), nullptr, 96, 96, -1, {"veltrix-lib:'VxImageSmooth' input error, ret = -1\n"}},
      {f.ptr(), dst.ptr(), 0, 96, -1, {"veltrix-lib:'VxImageSmooth' input error, ret = -1\n"}},
      {f.ptr(), dst.ptr(), 96, -3, -1, {"veltrix-lib:'VxImageSmooth' input error, ret = -1\n"}},
      // Smaller than the smoothing's padding.
      {f.ptr(),
       dst.ptr(),
       3,
       96,
       -2,
       {"veltrix-lib:'VxImageSmooth' VxSpaFilter error, ret = -2\n", "veltrix-lib:'VxImageSmooth' , ret = -2\n"}},
      {f.ptr(),
       dst.ptr(),
       1,
       70000,
       -2,
       {"veltrix-lib:'VxImageSmooth' VxSpaFilter error, ret = -2\n", "veltrix-lib:'VxImageSmooth' , ret = -2\n"}},
  };
  for (const auto& tc : cases) {
    log_.Clear();
    EXPECT_EQ(VxImageSmooth(tc.src, tc.rows, tc.cols, tc.dst), tc.want);
    EXPECT_EQ(LogTexts(), tc.lines);
  }
  EXPECT_EQ(dst, Frame(96, 96, 7));
  VxCfgSetImageSize(96, 96);
  Frame want(96, 96, 7);
  ASSERT_EQ(VxImageSmooth(f.ptr(), 96, 96, want.ptr()), 0);
  vxtest::ForEachAllocFailure([&] {
    Frame out(96, 96, 7);
    const int32_t ret = VxImageSmooth(f.ptr(), 96, 96, out.ptr());
    EXPECT_EQ(out, VxTestAllocFaultFired() ? Frame(96, 96, 7) : want);
    EXPECT_EQ(ret == 0, !VxTestAllocFaultFired());
  });
}

// ---- centre-window correlation ---------------------------------------------------------------

float LoggedK(const std::vector<std::string>& texts) {
  for (const auto& t : texts) {
    const auto at = t.find("k3 = ");
    if (at != std::string::npos) return std::stof(t.substr(at + 5));
  }
  return NAN;
}

TEST_F(PreprocessTest, CoverAreaCorrelatesTheCentreWindows) {
  const Frame varied = vxtest::RandomPlane<uint8_t>(40, 30, 11, 0, 255);
  const Frame flat(40, 30, 90);
  struct Case {
    const char* name;
    const Frame &a, &b;
    float threshold;
    int32_t want;
  };
  const Case cases[] = {
      {"identical varied at 0.9", varied, varied, 0.9f, 1},
      {"flat first, varied second at 0", flat, varied, 0.0f, 0},
      {"varied first, flat second: counts as 1", varied, flat, 0.99f, 1},
      {"both flat: counts as 1", flat, flat, 0.99f, 1},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(VxCoverArea(tc.a.ptr(), tc.b.ptr(), 40, 30, 0, tc.threshold), tc.want) << tc.name;
  }
  // A finger that moved: a real window against itself shifted by 3 pixels.
  const Frame& print = qtest::Capacitive();
  const Frame here = qtest::Cut(print, 100, 100, 96, 96), moved = qtest::Cut(print, 103, 100, 96, 96);
  log_.Clear();
  EXPECT_EQ(VxCoverArea(here.ptr(), moved.ptr(), 96, 96, 0, 0.9f), 0);
  std::printf("correlation with the window moved by 3 rows: %f\n", LoggedK(LogTexts()));
  EXPECT_EQ(VxCoverArea(here.ptr(), here.ptr(), 96, 96, 0, 0.9f), 1);
  EXPECT_EQ(VxCoverArea(nullptr, here.ptr(), 96, 96, 0, 0.9f), -1);
  EXPECT_EQ(VxCoverArea(here.ptr(), nullptr, 96, 96, 0, 0.9f), -1);
  EXPECT_EQ(VxCoverArea(here.ptr(), here.ptr(), 0, 96, 0, 0.9f), -1);
  EXPECT_EQ(LogTexts().back(), "veltrix-lib:VxCoverArea...input = NULL\n");
}

TEST_F(PreprocessTest, CoverAreaWindowPlaceAndSide) {
  // The window: side 2h + 1, h = 5 from a smaller side of 11, else side / 2, less 1 for an even
  // side; top-left (rows / 2 - h, cols / 2 - h). Changes outside it do not count; one inverted
  // pixel on its corner does.
  struct Case {
    int32_t rows, cols, h;
  } cases[] = {{40, 30, 4}, {30, 41, 4}, {11, 60, 5}, {60, 13, 5}, {7, 20, 3}, {20, 4, 1}, {1, 5, 0}, {2, 9, 0}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(testing::Message() << tc.rows << " x " << tc.cols);
    const Frame a = vxtest::RandomPlane<uint8_t>(tc.rows, tc.cols, 5, 0, 255);
    const int32_t top = tc.rows / 2 - tc.h, left = tc.cols / 2 - tc.h, side = 2 * tc.h + 1;
    Frame outside = vxtest::RandomPlane<uint8_t>(tc.rows, tc.cols, 6, 0, 255);
    for (int32_t r = top; r < top + side; ++r)
      for (int32_t c = left; c < left + side; ++c) outside.at(r, c) = a.at(r, c);
    EXPECT_EQ(
        VxCoverArea(a.ptr(), outside.ptr(), static_cast<uint16_t>(tc.rows), static_cast<uint16_t>(tc.cols), 0, 0.9999f),
        1);
    if (side == 1) continue;
    Frame corner = a;
    corner.at(top, left) = static_cast<uint8_t>(a.at(top, left) < 128 ? 255 : 0);
    EXPECT_EQ(
        VxCoverArea(a.ptr(), corner.ptr(), static_cast<uint16_t>(tc.rows), static_cast<uint16_t>(tc.cols), 0, 0.9999f),
        0);
  }
}

// ---- invalid area and flattening -------------------------------------------------------------

TEST_F(PreprocessTest, InvalidAreaPercent) {
  struct Case {
    const char* name;
    Frame f;
    int32_t lo, hi;
  };
  Frame darkPatch(60, 80, 255);
  for (int32_t r = 20; r < 40; ++r)
    for (int32_t c = 30; c < 50; ++c) darkPatch.at(r, c) = 0;
  const Case cases[] = {
      {"all 0", Frame(60, 80, 0), 100, 100},
      {"all 255", Frame(60, 80, 255), 0, 0},
      {"real window", qtest::Window96(), 5, 15},
      // Only the 10 x 10 centres whose 11 x 11 window is all dark are flat and dark (one bright
      // pixel lifts the variance past 200); widened by 5 they give back the 20 x 20 patch.
      {"dark patch", darkPatch, 400 * 100 / 4800, 400 * 100 / 4800},
  };
  for (const auto& tc : cases) {
    const int32_t got =
        VxInvalidAreaPercent(tc.f.ptr(), static_cast<uint16_t>(tc.f.cols), static_cast<uint16_t>(tc.f.rows));
    std::printf("invalid area, %s: %d %%\n", tc.name, got);
    EXPECT_GE(got, tc.lo) << tc.name;
    EXPECT_LE(got, tc.hi) << tc.name;
  }
  const Frame small(5, 40, 0);
  EXPECT_EQ(VxInvalidAreaPercent(nullptr, 40, 40), -1);
  EXPECT_EQ(VxInvalidAreaPercent(small.ptr(), 40, 5), -1);  // too few rows for the 11 x 11 statistics
  EXPECT_EQ(VxInvalidAreaPercent(small.ptr(), 40, 1), -1);  // too few rows for the median
  EXPECT_EQ(VxInvalidAreaPercent(small.ptr(), 0, 5), -1);
  const Frame f = qtest::Window96();
  const int32_t want = VxInvalidAreaPercent(f.ptr(), 96, 96);
  vxtest::ForEachAllocFailure([&] {
    const int32_t got = VxInvalidAreaPercent(f.ptr(), 96, 96);
    EXPECT_EQ(got, VxTestAllocFaultFired() ? -2 : want);
  });
}

Frame ReferenceFlatten(const Frame& f) {
  std::vector<uint8_t> v(f.data.size());
  for (int32_t r = 0; r < f.rows; ++r)
    for (int32_t c = 0; c < f.cols; ++c) {
      uint32_t sum = 0;
      for (int32_t y = r - 5; y <= r + 5; ++y)
        for (int32_t x = c - 5; x <= c + 5; ++x) sum += f.at(Reflect101(y, f.rows), Reflect101(x, f.cols));
      const int32_t mean = std::clamp(vx_cvtt_i32(static_cast<float>(sum) * 0.008264462f), 0, 255);
      v[static_cast<size_t>(r) * f.cols + c] = static_cast<uint8_t>(f.at(r, c) - mean + 128);
    }
  const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  Frame out(f.rows, f.cols);
  if (*hi == *lo) return out;
  const auto scale = static_cast<float>(254.0 / (*hi - *lo));
  for (size_t i = 0; i < v.size(); ++i)
    out.data[i] = static_cast<uint8_t>(vx_cvtt_i32(static_cast<float>(v[i] - *lo) * scale + 0.5f));
  return out;
}

TEST_F(PreprocessTest, LocalMeanFlatten) {
  for (const Frame& f : {qtest::Window96(), qtest::Window40x196(), vxtest::RampPlane<uint8_t>(13, 7),
                         vxtest::RampPlane<uint8_t>(6, 17), Frame(20, 30, 77)}) {
    SCOPED_TRACE(testing::Message() << f.rows << " x " << f.cols);
    Frame g = f;
    ASSERT_EQ(VxLocalMeanFlatten(g.ptr(), static_cast<uint16_t>(f.cols), static_cast<uint16_t>(f.rows)), 0);
    EXPECT_EQ(g, ReferenceFlatten(f));
  }
  Frame uniform(20, 30, 77);
  ASSERT_EQ(VxLocalMeanFlatten(uniform.ptr(), 30, 20), 0);
  EXPECT_EQ(uniform, Frame(20, 30, 0));
  Frame small(5, 30, 9);
  EXPECT_EQ(VxLocalMeanFlatten(small.ptr(), 30, 5), -1);
  EXPECT_EQ(VxLocalMeanFlatten(small.ptr(), 5, 30), -1);
  EXPECT_EQ(VxLocalMeanFlatten(nullptr, 30, 30), -1);
  EXPECT_EQ(small, Frame(5, 30, 9));
  const Frame f = qtest::Window96();
  vxtest::ForEachAllocFailure([&] {
    Frame g = f;
    const int32_t ret = VxLocalMeanFlatten(g.ptr(), 96, 96);
    if (VxTestAllocFaultFired()) {
      EXPECT_TRUE(ret == -2 || ret == -3);
      EXPECT_EQ(g, f);
    } else {
      EXPECT_EQ(ret, 0);
    }
  });
}

// ---- greying outside the masks ---------------------------------------------------------------

// What the greying does, from the pieces it calls.
Frame ReferenceGrey(const Frame& f, uint8_t grey) {
  const size_t n = f.data.size();
  std::vector<uint8_t> bits((n + 7) / 8, 0);
  FpSensorImageInfo info{255, 255, 255, 255, 255};
  EXPECT_EQ(VxGetImageQualityInter(f.ptr(), bits.data(), &info), 0);
  uint64_t cQ = 0;
  for (uint8_t b : bits) cQ += static_cast<uint64_t>(__builtin_popcount(b));
  Frame a(f.rows, f.cols), b(f.rows, f.cols);
  EXPECT_EQ(VxGetHistThresholdMasks(f.ptr(), f.rows, f.cols, a.ptr(), b.ptr()), 0);
  uint64_t sB = 0, sAB = 0;
  for (size_t i = 0; i < n; ++i) {
    sB += b.data[i];
    sAB += a.data[i] && b.data[i];
  }
  Frame out = f;
  VxSetSpaSize(static_cast<uint16_t>(f.cols), static_cast<uint16_t>(f.rows));
  VxSetSpaLevel(5);
  VxSetSpaRatio(0.0f);
  VxSpaSmooth(out.ptr());
  const auto t9 = static_cast<uint64_t>(0.9 * static_cast<double>(n));
  const auto t2 = static_cast<uint64_t>(0.2 * static_cast<double>(n));
  const uint64_t gap = cQ > sAB ? cQ - sAB : sAB - cQ;
  if ((cQ >= t9 || sAB >= t9) && gap <= t2 && sB < t9)
    for (size_t i = 0; i < n; ++i)
      if (!(a.data[i] && b.data[i])) out.data[i] = grey;
  return out;
}

// Textured dark noise (20..120) with bright textured blocks (200..250) of side `side` every
// `period` pixels: the generic measure counts every pixel, the lower mask leaves the blocks out.
Frame BrightBlocks(int32_t period, int32_t side) {
  Frame f(96, 96);
  std::mt19937 gen(3);
  std::uniform_int_distribution<int32_t> dark(20, 120), bright(200, 250);
  for (int32_t r = 0; r < 96; ++r)
    for (int32_t c = 0; c < 96; ++c)
      f.at(r, c) = static_cast<uint8_t>(r % period < side && c % period < side ? bright(gen) : dark(gen));
  return f;
}

TEST_F(PreprocessTest, GreyOutsideMasksOnlyWhenTheMasksAgree) {
  // Blocks of 8 every 20: both masks hold 8,246 of 9,216 pixels, the measure counts all (within
  // 20 %), the lower mask stays below 90 %: greyed. Blocks of 12 every 22: the masks hold 6,464, too
  // far from the count. Chip 8's measure counts nothing: never greyed.
  struct Case {
    const char* name;
    Frame f;
    uint16_t chip;
  };
  const Case cases[] = {
      {"bright blocks, chip 2", BrightBlocks(20, 8), 2}, {"wide bright blocks, chip 2", BrightBlocks(22, 12), 2},
      {"bright blocks, chip 8", BrightBlocks(20, 8), 8}, {"real window, chip 2", qtest::Window96(), 2},
      {"real window, chip 8", qtest::Window96(), 8},
  };
  VxCfgSetImageSize(96, 96);
  int greyed = 0;
  for (const auto& tc : cases) {
    for (const uint8_t enhance : {0, 1}) {
      SCOPED_TRACE(testing::Message() << tc.name << " enhance " << static_cast<int>(enhance));
      VxCfgSetChipId(tc.chip);
      VxCfgSetBinImageEnhance(enhance);
      const Frame want = ReferenceGrey(tc.f, enhance ? 0 : 128);
      Frame smoothOnly = tc.f;
      VxSpaSmooth(smoothOnly.ptr());
      greyed += want != smoothOnly;
      Frame g = tc.f;
      VxGreyOutsideMasks(g.ptr(), 96, 96);
      EXPECT_EQ(g, want);
    }
  }
  EXPECT_EQ(greyed, 2);  // the first case, with both greys
  // The smoothing switch off: nothing happens.
  VxCfgSetSpaEn(0);
  Frame g = cases[0].f;
  VxGreyOutsideMasks(g.ptr(), 96, 96);
  EXPECT_EQ(g, cases[0].f);
}

TEST_F(PreprocessTest, GreyOutsideMasksSizesTheQualityMaskFromTheFrame) {
  // 128 x 128 with the generic measure: 2,048 mask bytes, not 1,153 (AddressSanitizer).
  const Frame f = qtest::Cut(qtest::Capacitive(), 80, 80, 128, 128);
  VxCfgSetChipId(2);
  VxCfgSetImageSize(128, 128);
  Frame g = f;
  VxGreyOutsideMasks(g.ptr(), 128, 128);
  EXPECT_EQ(g, ReferenceGrey(f, 128));
}

TEST_F(PreprocessTest, GreyOutsideMasksFailuresBeforeTheSmoothingKeepTheFrame) {
  const Frame f = BrightBlocks(20, 8);
  VxCfgSetChipId(2);
  VxCfgSetImageSize(96, 96);
  Frame want = f;
  VxGreyOutsideMasks(want.ptr(), 96, 96);
  ASSERT_NE(want, f);
  // Faults come in call order: the buffers, the quality measure, the masks, then the smoothing.
  // Every fault before the smoothing leaves the frame as it was.
  std::vector<bool> unchanged;
  vxtest::ForEachAllocFailure([&] {
    Frame g = f;
    VxGreyOutsideMasks(g.ptr(), 96, 96);
    if (VxTestAllocFaultFired())
      unchanged.push_back(g == f);
    else
      EXPECT_EQ(g, want);
  });
  ASSERT_GT(unchanged.size(), 4u);
  const auto firstChanged = std::find(unchanged.begin(), unchanged.end(), false);
  EXPECT_GE(firstChanged - unchanged.begin(), 4);
  EXPECT_TRUE(std::all_of(firstChanged, unchanged.end(), [](bool u) { return !u; }));
  VxGreyOutsideMasks(nullptr, 96, 96);
  Frame g = f;
  VxGreyOutsideMasks(g.ptr(), 0, 96);
  VxGreyOutsideMasks(g.ptr(), 96, 0);
  EXPECT_EQ(g, f);
}

// ---- equalisation ----------------------------------------------------------------------------

TEST_F(PreprocessTest, HistEqualizeByIntegerTable) {
  const Frame four = [] {
    Frame f(1, 4);
    f.data = {0, 0, 10, 255};
    return f;
  }();
  Frame out(1, 4, 9);
  VxHistEqualize_8u(four.ptr(), 1, 4, out.ptr());
  EXPECT_EQ(out.data, (std::vector<uint8_t>{127, 127, 191, 255}));
  const Frame f = qtest::Window40x196();
  Frame want(f.rows, f.cols);
  std::vector<uint32_t> below(256, 0);
  for (uint8_t v : f.data)
    for (int32_t k = v; k < 256; ++k) ++below[k];
  for (size_t i = 0; i < f.data.size(); ++i)
    want.data[i] =
        static_cast<uint8_t>(static_cast<int32_t>(below[f.data[i]] * 255) / static_cast<int32_t>(f.data.size()));
  Frame in = f;
  VxHistEqualize_8u(in.ptr(), f.rows, f.cols, in.ptr());
  EXPECT_EQ(in, want);
  Frame untouched(1, 4, 9);
  VxHistEqualize_8u(nullptr, 1, 4, untouched.ptr());
  VxHistEqualize_8u(four.ptr(), 0, 4, untouched.ptr());
  EXPECT_EQ(untouched, Frame(1, 4, 9));
}

}  // namespace preprocess_test

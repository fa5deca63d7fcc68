// Region labelling of the quality measures: the records against a breadth-first reference, the
// discard rules of the three labellers one rule at a time, the label limit on noisy masks, and
// the failure paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "quality/vx_region_stats.h"
#include "test_support/vx_test.h"

namespace region_stats_test {

namespace {

using vxtest::Plane;
using Mask = Plane<uint8_t>;

// ---- breadth-first reference -----------------------------------------------------------------

struct RefRegion {
  std::vector<std::pair<int32_t, int32_t>> pixels;  // (row, col), first one is the scan seed
  VxRegionStats stats{};
};

// Regions in order of their first pixel in scan order, each measured from its pixel list.
std::vector<RefRegion> ReferenceRegions(const Mask& mask) {
  Plane<int32_t> seen(mask.rows, mask.cols, 0);
  std::vector<RefRegion> regions;
  auto fg = [&](int32_t r, int32_t c) {
    return r >= 0 && r < mask.rows && c >= 0 && c < mask.cols && mask.at(r, c) != 0;
  };
  for (int32_t r = 0; r < mask.rows; ++r) {
    for (int32_t c = 0; c < mask.cols; ++c) {
      if (!fg(r, c) || seen.at(r, c)) continue;
      RefRegion reg;
      std::deque<std::pair<int32_t, int32_t>> queue{{r, c}};
      seen.at(r, c) = 1;
      while (!queue.empty()) {
        auto [y, x] = queue.front();
        queue.pop_front();
        reg.pixels.push_back({y, x});
        const int32_t nb[4][2] = {{y - 1, x}, {y + 1, x}, {y, x - 1}, {y, x + 1}};
        for (const auto& n : nb) {
          if (fg(n[0], n[1]) && !seen.at(n[0], n[1])) {
            seen.at(n[0], n[1]) = 1;
            queue.push_back({n[0], n[1]});
          }
        }
      }
      int32_t top = mask.rows, bottom = -1, left = mask.cols, right = -1;
      int32_t boundary = 0, openSum = 0, thin = 0, tips = 0;
      for (auto [y, x] : reg.pixels) {
        top = std::min(top, y);
        bottom = std::max(bottom, y);
        left = std::min(left, x);
        right = std::max(right, x);
        const bool up = !fg(y - 1, x), down = !fg(y + 1, x), lf = !fg(y, x - 1), rt = !fg(y, x + 1);
        const int32_t open = up + down + lf + rt;
        if (open > 0) {
          ++boundary;
          openSum += open;
        }
        if (open >= 3) ++tips;
        if (open == 2 && ((up && down) || (lf && rt))) ++thin;
      }
      VxRegionStats& s = reg.stats;
      s.height = bottom - top + 1;
      s.width = right - left + 1;
      s.size = static_cast<int32_t>(reg.pixels.size());
      s.boundary = boundary;
      s.elongation = static_cast<uint8_t>(std::max(s.height, s.width) / std::min(s.height, s.width));
      s.boundaryPercent = static_cast<uint8_t>(boundary * 100 / s.size);
      s.fillPercent = static_cast<uint8_t>(s.size * 100 / (s.height * s.width));
      s.openPerBoundary = boundary ? openSum * 100 / boundary : 0;
      s.thin = thin;
      s.tips = tips;
      s.thinTips = thin + tips;
      s.boundaryPerTip = tips ? boundary / tips : 0;
      regions.push_back(std::move(reg));
    }
  }
  return regions;
}

void ExpectSameStats(const VxRegionStats& got, const VxRegionStats& want, size_t index) {
  SCOPED_TRACE(testing::Message() << "region " << index);
  EXPECT_EQ(got.height, want.height);
  EXPECT_EQ(got.width, want.width);
  EXPECT_EQ(got.size, want.size);
  EXPECT_EQ(got.boundary, want.boundary);
  EXPECT_EQ(got.elongation, want.elongation);
  EXPECT_EQ(got.boundaryPercent, want.boundaryPercent);
  EXPECT_EQ(got.fillPercent, want.fillPercent);
  EXPECT_EQ(got.openPerBoundary, want.openPerBoundary);
  EXPECT_EQ(got.thin, want.thin);
  EXPECT_EQ(got.tips, want.tips);
  EXPECT_EQ(got.thinTips, want.thinTips);
  EXPECT_EQ(got.boundaryPerTip, want.boundaryPerTip);
}

// Collects the records of the regions found past the label limit.
uint8_t Collect(const VxRegionStats& s, void* context) {
  static_cast<std::vector<VxRegionStats>*>(context)->push_back(s);
  return VX_REGION_KEEP;
}

// ---- shapes ----------------------------------------------------------------------------------

void FillRect(Mask& m, int32_t r0, int32_t c0, int32_t h, int32_t w) {
  for (int32_t r = r0; r < r0 + h; ++r)
    for (int32_t c = c0; c < c0 + w; ++c) m.at(r, c) = 1;
}

// Two vertical lines h tall at columns c0 and c0 + w - 1, joined by a row at the top: a thin,
// loosely filled shape of bounding box h x w.
void DrawU(Mask& m, int32_t r0, int32_t c0, int32_t h, int32_t w) {
  FillRect(m, r0, c0, h, 1);
  FillRect(m, r0, c0 + w - 1, h, 1);
  FillRect(m, r0, c0, 1, w);
}

// A spine of 40 pixels with 20 teeth, 3 pixels long, under its even columns: 100 pixels, all on
// the boundary, 21 tips (teeth ends and the spine's right end), 59 thin pixels.
void DrawComb(Mask& m, int32_t r0, int32_t c0) {
  FillRect(m, r0, c0, 1, 40);
  for (int32_t c = 0; c < 40; c += 2) FillRect(m, r0 + 1, c0 + c, 3, 1);
}

// A block 10 x 30 with 12 one-pixel spikes on its top edge: boundary 76, 12 tips, no thin pixel.
void DrawSpikedBlock(Mask& m, int32_t r0, int32_t c0) {
  FillRect(m, r0 + 1, c0, 10, 30);
  for (int32_t k = 0; k < 12; ++k) m.at(r0, c0 + 2 + 2 * k) = 1;
}

class RegionStatsTest : public vxtest::AlgoTest {};

// ---- labelling pass --------------------------------------------------------------------------

TEST_F(RegionStatsTest, RecordsMatchBreadthFirstReferenceOnRandomMasks) {
  struct Case {
    int32_t rows, cols;
    int32_t percent;  // foreground share
  };
  const Case cases[] = {{1, 9, 50},    {9, 1, 50},   {7, 13, 40},  {13, 7, 60},
                        {40, 196, 45}, {96, 96, 55}, {50, 70, 70}, {33, 20, 30}};
  uint32_t seed = 11;
  size_t pastLimit = 0;
  for (const auto& tc : cases) {
    SCOPED_TRACE(testing::Message() << tc.rows << " x " << tc.cols << " at " << tc.percent << "%");
    const auto noise = vxtest::RandomPlane<uint8_t>(tc.rows, tc.cols, seed++, 0, 99);
    Mask mask(tc.rows, tc.cols);
    for (size_t i = 0; i < mask.data.size(); ++i) mask.data[i] = noise.data[i] < tc.percent;

    const auto want = ReferenceRegions(mask);
    Plane<uint16_t> labels(tc.rows, tc.cols);
    std::vector<VxRegionStats> table(VX_REGION_TABLE_SIZE);
    std::vector<VxRegionStats> overflow;
    int32_t last = 0, regions = 0;
    ASSERT_EQ(
        VxLabelRegions(mask.ptr(), tc.rows, tc.cols, labels.ptr(), table.data(), Collect, &overflow, &last, &regions),
        0);
    ASSERT_EQ(regions, static_cast<int32_t>(want.size()));
    const size_t labelled = std::min<size_t>(want.size(), VX_REGION_LAST_LABEL - 1);
    ASSERT_EQ(last, static_cast<int32_t>(labelled) + 1);
    ASSERT_EQ(overflow.size(), want.size() - labelled);
    pastLimit += overflow.size();
    for (size_t k = 0; k < want.size(); ++k) {
      const VxRegionStats& got = k < labelled ? table[k + 2] : overflow[k - labelled];
      ExpectSameStats(got, want[k].stats, k);
      // Every pixel of a labelled region carries its label; past the limit, the keep verdict.
      const uint16_t label = k < labelled ? static_cast<uint16_t>(k + 2) : VX_REGION_VERDICT_BASE;
      for (auto [r, c] : want[k].pixels) ASSERT_EQ(labels.at(r, c), label) << r << "," << c;
    }
    for (size_t i = 0; i < mask.data.size(); ++i) {
      if (mask.data[i] == 0) {
        ASSERT_EQ(labels.data[i], 0) << i;
      }
    }
  }
  EXPECT_GT(pastLimit, 0u) << "no case reaches the label limit";
}

TEST_F(RegionStatsTest, SinglePixelIsOneTipWithFourOpenSides) {
  Mask mask(5, 7);
  mask.at(2, 3) = 1;
  Plane<uint16_t> labels(5, 7);
  std::vector<VxRegionStats> table(VX_REGION_TABLE_SIZE);
  int32_t last = 0, regions = 0;
  ASSERT_EQ(VxLabelRegions(mask.ptr(), 5, 7, labels.ptr(), table.data(), nullptr, nullptr, &last, &regions), 0);
  ASSERT_EQ(last, 2);
  const VxRegionStats& s = table[2];
  EXPECT_EQ(s.size, 1);
  EXPECT_EQ(s.boundary, 1);
  EXPECT_EQ(s.openPerBoundary, 400);
  EXPECT_EQ(s.tips, 1);
  EXPECT_EQ(s.thin, 0);
  EXPECT_EQ(s.boundaryPerTip, 1);

  // Dropped by the size rule from both outputs whenever the minimum size is above 1.
  Mask region(5, 7, 9), clean(5, 7, 9);
  ASSERT_EQ(VxConnectedRegionStats_v3(mask.ptr(), 5, 7, 2, 0, 0, region.ptr(), clean.ptr()), 0);
  EXPECT_EQ(region, Mask(5, 7, 0));
  EXPECT_EQ(clean, Mask(5, 7, 0));
}

TEST_F(RegionStatsTest, NonBinaryMaskBytesCountAsForeground) {
  Mask ones(6, 8), other(6, 8);
  FillRect(ones, 1, 1, 3, 5);
  FillRect(other, 1, 1, 3, 5);
  other.at(2, 2) = 255;
  other.at(3, 4) = 7;
  Mask r1(6, 8), c1(6, 8), r2(6, 8), c2(6, 8);
  ASSERT_EQ(VxConnectedRegionStats_v3(ones.ptr(), 6, 8, 1, 0, 0, r1.ptr(), c1.ptr()), 0);
  ASSERT_EQ(VxConnectedRegionStats_v3(other.ptr(), 6, 8, 1, 0, 0, r2.ptr(), c2.ptr()), 0);
  EXPECT_EQ(r1, r2);
  EXPECT_EQ(c1, c2);
  EXPECT_EQ(r2.at(2, 2), 1);
}

// ---- discard rules ---------------------------------------------------------------------------

enum class Kept { kBoth, kRegionOnly, kCleanOnly, kNone };

// How the outputs treat the mask's regions: all kept or all dropped alike, per output.
Kept Outcome(const Mask& mask, const Mask& region, const Mask& clean) {
  int32_t fg = 0, inRegion = 0, inClean = 0;
  for (size_t i = 0; i < mask.data.size(); ++i) {
    if (mask.data[i] == 0) {
      EXPECT_EQ(region.data[i], 0) << i;
      EXPECT_EQ(clean.data[i], 0) << i;
      continue;
    }
    ++fg;
    inRegion += region.data[i];
    inClean += clean.data[i];
  }
  EXPECT_TRUE(inRegion == 0 || inRegion == fg) << "region output splits a region";
  EXPECT_TRUE(inClean == 0 || inClean == fg) << "clean output splits a region";
  if (inRegion && inClean) return Kept::kBoth;
  if (inRegion) return Kept::kRegionOnly;
  if (inClean) return Kept::kCleanOnly;
  return Kept::kNone;
}

struct ShapeCase {
  const char* name;
  void (*draw)(Mask&);
  int32_t minSize, minExtent, minBoundary;
  Kept v3;
  Kept v4;  // _v3's verdict unless the shape is tall (> 50) with more than 80 thin or tip pixels
  Kept v5;
};

// One region per case on a 170 x 70 frame; each shape meets the named rule and passes the rules
// before it (first matching rule decides).
const ShapeCase kShapes[] = {
    {"block 20x30 kept", [](Mask& m) { FillRect(m, 5, 5, 20, 30); }, 50, 20, 30, Kept::kBoth, Kept::kBoth, Kept::kBoth},
    // Line 1 x 40: size 40 < 50 (rule 1) though it would also meet rule 9.
    {"rule 1 size", [](Mask& m) { FillRect(m, 5, 5, 1, 40); }, 50, 20, 30, Kept::kNone, Kept::kNone, Kept::kNone},
    {"rule 2 extent", [](Mask& m) { FillRect(m, 5, 5, 15, 15); }, 50, 20, 30, Kept::kNone, Kept::kNone, Kept::kNone},
    // 6 x 6 block: boundary 20 < 30 with size and extent allowed by the thresholds (_v5 fixes 50).
    {"rule 3 boundary", [](Mask& m) { FillRect(m, 5, 5, 6, 6); }, 10, 5, 30, Kept::kNone, Kept::kNone, Kept::kNone},
    {"rule 4 filled and tall", [](Mask& m) { FillRect(m, 5, 5, 92, 20); }, 50, 20, 30, Kept::kNone, Kept::kNone,
     Kept::kNone},
    {"rule 5 streak 2 x 80", [](Mask& m) { FillRect(m, 5, 5, 80, 2); }, 50, 20, 30, Kept::kNone, Kept::kNone,
     Kept::kNone},
    {"rule 6 narrow 9 x 95", [](Mask& m) { DrawU(m, 5, 5, 95, 9); }, 50, 20, 30, Kept::kNone, Kept::kNone, Kept::kNone},
    {"rule 7 narrow 13 x 155", [](Mask& m) { DrawU(m, 5, 5, 155, 13); }, 50, 20, 30, Kept::kNone, Kept::kNone,
     Kept::kNone},
    {"just wide enough 15 x 155", [](Mask& m) { DrawU(m, 5, 5, 155, 15); }, 50, 20, 30, Kept::kRegionOnly, Kept::kNone,
     Kept::kRegionOnly},
    // Comb: 21 tips, boundary per tip 4: rule 8 of every set.
    {"rule 8 many tips", [](Mask& m) { DrawComb(m, 5, 5); }, 50, 20, 30, Kept::kNone, Kept::kNone, Kept::kNone},
    // Line 1 x 60: 60 thin or tip pixels on a boundary of 60: rule 9 drops it from the clean output.
    {"rule 9 thin line", [](Mask& m) { FillRect(m, 5, 5, 1, 60); }, 50, 20, 30, Kept::kRegionOnly, Kept::kRegionOnly,
     Kept::kRegionOnly},
    // Spiked block: 12 tips, boundary per tip 6: below 8 for the _v5 region rule, not 15 tips for
    // rule 8 and boundary / thinTips = 6 for rule 9.
    {"v5 region rule 8", [](Mask& m) { DrawSpikedBlock(m, 5, 5); }, 50, 20, 30, Kept::kBoth, Kept::kBoth,
     Kept::kCleanOnly},
    // Lines around the _v5 region rules 9 (boundary < 60) and 10 (62..99 with size <= 99).
    {"line 59", [](Mask& m) { FillRect(m, 5, 0, 1, 59); }, 50, 20, 30, Kept::kRegionOnly, Kept::kRegionOnly,
     Kept::kNone},
    {"line 61", [](Mask& m) { FillRect(m, 5, 0, 1, 61); }, 50, 20, 30, Kept::kRegionOnly, Kept::kRegionOnly,
     Kept::kRegionOnly},
    {"line 62", [](Mask& m) { FillRect(m, 5, 0, 1, 62); }, 50, 20, 30, Kept::kRegionOnly, Kept::kRegionOnly,
     Kept::kNone},
    {"vertical line 99", [](Mask& m) { FillRect(m, 5, 5, 99, 1); }, 50, 20, 30, Kept::kNone, Kept::kNone, Kept::kNone},
};

TEST_F(RegionStatsTest, DiscardRulesOneShapeAtATime) {
  for (const auto& tc : kShapes) {
    SCOPED_TRACE(tc.name);
    Mask mask(170, 70);
    tc.draw(mask);
    Mask region(170, 70, 5), clean(170, 70, 5);
    ASSERT_EQ(VxConnectedRegionStats_v3(mask.ptr(), 170, 70, tc.minSize, tc.minExtent, tc.minBoundary, region.ptr(),
                                        clean.ptr()),
              0);
    EXPECT_EQ(Outcome(mask, region, clean), tc.v3) << "_v3";
    region = clean = Mask(170, 70, 5);
    ASSERT_EQ(VxConnectedRegionStats_v4(mask.ptr(), 170, 70, tc.minSize, tc.minExtent, tc.minBoundary, region.ptr(),
                                        clean.ptr()),
              0);
    EXPECT_EQ(Outcome(mask, region, clean), tc.v4) << "_v4";
    region = clean = Mask(170, 70, 5);
    uint16_t ratio = 999;
    ASSERT_EQ(VxConnectedRegionStats_v5(mask.ptr(), 170, 70, 0, 0, 0, region.ptr(), clean.ptr(), &ratio), 0);
    EXPECT_EQ(Outcome(mask, region, clean), tc.v5) << "_v5";
  }
}

TEST_F(RegionStatsTest, HorizontalLongLineOfHundredIsKeptInRegionOutputOfV5) {
  // A line 1 x 100 (frame wide enough): size 100 is past rule 10's size limit.
  Mask mask(3, 120);
  FillRect(mask, 1, 5, 1, 100);
  Mask region(3, 120), clean(3, 120);
  uint16_t ratio = 0;
  ASSERT_EQ(VxConnectedRegionStats_v5(mask.ptr(), 3, 120, 0, 0, 0, region.ptr(), clean.ptr(), &ratio), 0);
  EXPECT_EQ(Outcome(mask, region, clean), Kept::kRegionOnly);
  EXPECT_EQ(ratio, 50);  // boundary 100 over 2 tips
}

TEST_F(RegionStatsTest, V5RatioSumsKeptRegionsAndIsZeroWhenAllAreDropped) {
  Mask mask(40, 150);
  FillRect(mask, 2, 0, 1, 60);    // kept: boundary 60, 2 tips
  FillRect(mask, 10, 0, 1, 100);  // kept: boundary 100, 2 tips
  DrawComb(mask, 20, 70);         // dropped
  Mask region(40, 150), clean(40, 150);
  uint16_t ratio = 0;
  ASSERT_EQ(VxConnectedRegionStats_v5(mask.ptr(), 40, 150, 0, 0, 0, region.ptr(), clean.ptr(), &ratio), 0);
  EXPECT_EQ(ratio, 160 / 4);

  Mask dropped(40, 150);
  DrawComb(dropped, 5, 5);
  FillRect(dropped, 20, 5, 2, 2);
  ratio = 77;
  ASSERT_EQ(VxConnectedRegionStats_v5(dropped.ptr(), 40, 150, 0, 0, 0, region.ptr(), clean.ptr(), &ratio), 0);
  EXPECT_EQ(ratio, 0);
  EXPECT_EQ(region, Mask(40, 150, 0));
}

TEST_F(RegionStatsTest, AllZeroMaskLeavesOutputsAndRatioUntouched) {
  const Mask mask(12, 20, 0);
  Mask region(12, 20, 7), clean(12, 20, 8);
  EXPECT_EQ(VxConnectedRegionStats_v3(mask.ptr(), 12, 20, 50, 20, 30, region.ptr(), clean.ptr()), 0);
  EXPECT_EQ(VxConnectedRegionStats_v4(mask.ptr(), 12, 20, 50, 20, 30, region.ptr(), clean.ptr()), 0);
  uint16_t ratio = 1234;
  EXPECT_EQ(VxConnectedRegionStats_v5(mask.ptr(), 12, 20, 50, 20, 30, region.ptr(), clean.ptr(), &ratio), 0);
  EXPECT_EQ(region, Mask(12, 20, 7));
  EXPECT_EQ(clean, Mask(12, 20, 8));
  EXPECT_EQ(ratio, 1234);
}

TEST_F(RegionStatsTest, V4TallThinRegionClearsEveryRegionEvenEarlierOnes) {
  Mask mask(100, 60);
  FillRect(mask, 0, 0, 20, 30);  // labelled first, kept by the _v3 rules
  FillRect(mask, 5, 50, 90, 1);  // 90 rows, thinTips 90: the kill rule
  Mask region(100, 60), clean(100, 60);
  ASSERT_EQ(VxConnectedRegionStats_v3(mask.ptr(), 100, 60, 50, 20, 30, region.ptr(), clean.ptr()), 0);
  EXPECT_EQ(region.at(0, 0), 1);
  EXPECT_EQ(region.at(50, 50), 0);  // rule 5 streak

  region = clean = Mask(100, 60, 3);
  ASSERT_EQ(VxConnectedRegionStats_v4(mask.ptr(), 100, 60, 50, 20, 30, region.ptr(), clean.ptr()), 0);
  EXPECT_EQ(region, Mask(100, 60, 0));
  EXPECT_EQ(clean, Mask(100, 60, 0));
}

// ---- label limit -----------------------------------------------------------------------------

// 900 isolated specks in the first 60 rows, then below them a kept block, a streak and a thin line.
Mask NoisyMask() {
  Mask mask(160, 60);
  for (int32_t r = 0; r < 60; r += 2)
    for (int32_t c = 0; c < 60; c += 2) mask.at(r, c) = 1;
  FillRect(mask, 62, 0, 20, 30);  // kept in both
  FillRect(mask, 62, 40, 80, 2);  // rule 5
  FillRect(mask, 150, 0, 1, 60);  // rule 9: region output only
  return mask;
}

TEST_F(RegionStatsTest, RegionsPastTheLabelLimitAreJudgedBySameRules) {
  const Mask mask = NoisyMask();
  Mask region(160, 60, 9), clean(160, 60, 9);
  ASSERT_EQ(VxConnectedRegionStats_v3(mask.ptr(), 160, 60, 50, 20, 30, region.ptr(), clean.ptr()), 0);
  Mask wantRegion(160, 60), wantClean(160, 60);
  FillRect(wantRegion, 62, 0, 20, 30);
  FillRect(wantClean, 62, 0, 20, 30);
  FillRect(wantRegion, 150, 0, 1, 60);
  EXPECT_EQ(region, wantRegion);  // no speck survives, whatever its label
  EXPECT_EQ(clean, wantClean);

  uint16_t ratio = 0;
  ASSERT_EQ(VxConnectedRegionStats_v5(mask.ptr(), 160, 60, 0, 0, 0, region.ptr(), clean.ptr(), &ratio), 0);
  EXPECT_EQ(region, wantRegion);
  EXPECT_EQ(clean, wantClean);
  // The block (boundary 96, no tips) and the line (boundary 60, 2 tips) are past the limit too.
  EXPECT_EQ(ratio, (96 + 60) / 2);

  // The kill rule counts a region past the limit as well.
  Mask killer = mask;
  FillRect(killer, 62, 50, 90, 1);
  ASSERT_EQ(VxConnectedRegionStats_v4(killer.ptr(), 160, 60, 50, 20, 30, region.ptr(), clean.ptr()), 0);
  EXPECT_EQ(region, Mask(160, 60, 0));
  EXPECT_EQ(clean, Mask(160, 60, 0));
}

// ---- failures --------------------------------------------------------------------------------

TEST_F(RegionStatsTest, NullArgumentsAreRefusedWithOutputsUntouched) {
  Mask mask(8, 8, 1), region(8, 8, 4), clean(8, 8, 4);
  uint16_t ratio = 3;
  EXPECT_EQ(VxConnectedRegionStats_v3(nullptr, 8, 8, 1, 1, 1, region.ptr(), clean.ptr()), -1);
  EXPECT_EQ(VxConnectedRegionStats_v3(mask.ptr(), 8, 8, 1, 1, 1, nullptr, clean.ptr()), -1);
  EXPECT_EQ(VxConnectedRegionStats_v4(mask.ptr(), 8, 8, 1, 1, 1, region.ptr(), nullptr), -1);
  EXPECT_EQ(VxConnectedRegionStats_v5(mask.ptr(), 8, 8, 1, 1, 1, region.ptr(), clean.ptr(), nullptr), -1);
  EXPECT_EQ(VxConnectedRegionStats_v5(mask.ptr(), 8, 8, 1, 1, 1, nullptr, clean.ptr(), &ratio), -1);
  EXPECT_EQ(region, Mask(8, 8, 4));
  EXPECT_EQ(clean, Mask(8, 8, 4));
  EXPECT_EQ(ratio, 3);
  int32_t last = 0, regions = 0;
  std::vector<uint16_t> labels(64);
  EXPECT_EQ(VxLabelRegions(mask.ptr(), 8, 8, labels.data(), nullptr, nullptr, nullptr, &last, &regions), -1);
}

TEST_F(RegionStatsTest, AllocationFailureLeavesOutputsAsTheyWere) {
  const Mask mask = NoisyMask();
  const int faults = vxtest::ForEachAllocFailure([&] {
    Mask region(160, 60, 6), clean(160, 60, 6);
    uint16_t ratio = 4321;
    const int32_t r5 = VxConnectedRegionStats_v5(mask.ptr(), 160, 60, 0, 0, 0, region.ptr(), clean.ptr(), &ratio);
    if (VxTestAllocFaultFired()) {
      EXPECT_EQ(r5, -2);
      EXPECT_EQ(region, Mask(160, 60, 6));
      EXPECT_EQ(clean, Mask(160, 60, 6));
      EXPECT_EQ(ratio, 4321);
    } else {
      EXPECT_EQ(r5, 0);
    }
  });
  EXPECT_EQ(faults, 5);  // label plane, record table, fill stack, two count arrays
  vxtest::ForEachAllocFailure([&] {
    Mask region(160, 60, 6), clean(160, 60, 6);
    const int32_t r3 = VxConnectedRegionStats_v3(mask.ptr(), 160, 60, 50, 20, 30, region.ptr(), clean.ptr());
    if (VxTestAllocFaultFired()) {
      EXPECT_EQ(r3, -2);
      EXPECT_EQ(region, Mask(160, 60, 6));
    }
  });
}

TEST_F(RegionStatsTest, PoolAllocationsAreGivenBackInReverseOrder) {
  // With the memory pool on, blocks must go back last-first; a wrong order trips the pool check.
  VxSetMemoryPoolFlag(1);
  ASSERT_EQ(VxInitMemoryPool(), 0);
  const Mask mask = NoisyMask();
  Mask region(160, 60), clean(160, 60);
  uint16_t ratio = 0;
  const auto before = VxTestMemoryPoolView();
  ASSERT_EQ(VxConnectedRegionStats_v5(mask.ptr(), 160, 60, 0, 0, 0, region.ptr(), clean.ptr(), &ratio), 0);
  const auto after = VxTestMemoryPoolView();
  EXPECT_EQ(after.cursor, before.cursor);
  EXPECT_EQ(after.freeSpace, before.freeSpace);
}

}  // namespace

}  // namespace region_stats_test

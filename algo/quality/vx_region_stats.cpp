/*
 * Splits a 0/1 mask into labelled regions, measures each one with the image core's fill, and
 * filters two copies of the mask by the verdicts of a rule set. VxLabelRegions marks the
 * foreground, relabels each region from 2 in scan order, and past the limit fills a region with a
 * pending label, judges it at once and paints the verdict over it. RunLabeller then judges the
 * labelled regions from the table and writes both outputs; the exported labellers differ only in
 * the rule set, which may keep state.
 */
#include "quality/vx_region_stats.h"

#include <algorithm>
#include <cstddef>

#include "image/vx_region.h"
#include "image/vx_block.h"

namespace {

// Label of the region being measured past the limit, until its verdict is painted.
constexpr uint16_t kPendingLabel = VX_REGION_LAST_LABEL + 1;

// The labelling fill of the image core measures each region; its record in this module's terms.
VxRegionStats FillAndMeasure(uint16_t* labels, int32_t rows, int32_t cols, uint16_t* stack, int32_t seedRow,
                             int32_t seedCol, uint16_t label) {
  VxRegionShape shape{};
  uint32_t count = 0;
  // The seed's column is passed before its row; the returned pixel count is not used, as size
  // comes from the shape.
  VxFloodFillStats_16u(labels, rows, cols, 0, seedCol, seedRow, label, stack, &count, &shape);
  VxRegionStats s{};
  s.height = shape.height;
  s.width = shape.width;
  s.size = shape.area;
  s.boundary = shape.boundary;
  s.elongation = shape.elongation;
  s.boundaryPercent = shape.boundaryPercent;
  s.fillPercent = shape.fillPercent;
  s.openPerBoundary = shape.openSidesPercent;
  s.thin = shape.bridges;
  s.tips = shape.thin;
  s.thinTips = shape.bridgesPlusThin;
  s.boundaryPerTip = shape.boundaryPerThin;
  return s;
}

// ---- discard rules ---------------------------------------------------------------------------

struct Thresholds {
  int32_t minSize;
  int32_t minExtent;
  int32_t minBoundary;
};

// Rules 1 to 7, common to every rule set.
bool ShapeRulesDrop(const VxRegionStats& s, const Thresholds& t) {
  if (s.size < t.minSize) return true;
  if (s.height < t.minExtent && s.width < t.minExtent) return true;
  if (s.boundary < t.minBoundary) return true;
  if (s.fillPercent > 90 && s.height > 90) return true;
  if (s.width < 3 && s.height > 70) return true;
  if (s.width < 10 && s.height > 90) return true;
  if (s.width < 15 && s.height > 150) return true;
  return false;
}

// Rule 9 of the clean output: many thin or tip pixels for the boundary.
bool ThinTipsRuleDrops(const VxRegionStats& s) { return s.thinTips > 10 && s.boundary / s.thinTips < 6; }

// A rule set judges every region, in label order, and may keep state over the regions.
struct RuleSet {
  virtual ~RuleSet() = default;
  virtual uint8_t Judge(const VxRegionStats& s) = 0;
  // True when the outputs must be cleared entirely whatever the verdicts.
  virtual bool ClearsAll() const { return false; }
};

struct RulesV3 : RuleSet {
  explicit RulesV3(const Thresholds& t) : t_(t) {}
  uint8_t Judge(const VxRegionStats& s) override {
    // A region failing a shape rule or the tips rule leaves both outputs; one failing only the
    // thin-tips rule leaves the clean output alone.
    if (ShapeRulesDrop(s, t_) || (s.tips > 15 && s.boundaryPerTip < 15))
      return VX_REGION_DROP_REGION | VX_REGION_DROP_CLEAN;
    if (ThinTipsRuleDrops(s)) return VX_REGION_DROP_CLEAN;
    return VX_REGION_KEEP;
  }
  Thresholds t_;
};

struct RulesV4 : RulesV3 {
  using RulesV3::RulesV3;
  uint8_t Judge(const VxRegionStats& s) override {
    // The flag never resets, so one matching region anywhere, even one judged during labelling,
    // clears both outputs; the verdicts themselves stay those of V3.
    if (s.height > 50 && s.thinTips > 80) killed_ = true;
    return RulesV3::Judge(s);
  }
  bool ClearsAll() const override { return killed_; }
  bool killed_ = false;
};

struct RulesV5 : RuleSet {
  uint8_t Judge(const VxRegionStats& s) override {
    static constexpr Thresholds kFixed{50, 20, 30};
    const bool shape = ShapeRulesDrop(s, kFixed);
    uint8_t verdict = VX_REGION_KEEP;
    // The clean and region verdicts are built separately from the same shape test, so a region can
    // leave one output and stay in the other.
    if (shape || (s.tips > 15 && s.boundaryPerTip < 7) || ThinTipsRuleDrops(s)) verdict |= VX_REGION_DROP_CLEAN;
    if (shape || (s.tips > 10 && s.boundaryPerTip < 8) || (s.boundary < 60 && s.thinTips > 10) ||
        (s.boundary >= 62 && s.boundary <= 99 && s.thinTips >= 21 && s.size <= 99)) {
      verdict |= VX_REGION_DROP_REGION;
    } else {
      // Only regions kept in the region output add to the sums.
      boundarySum_ = static_cast<uint16_t>(boundarySum_ + s.boundary);
      tipSum_ = static_cast<uint16_t>(tipSum_ + s.tips);
    }
    return verdict;
  }
  // Integer quotient: kept regions with boundaries 120 and 80 and 5 tips each give 200 / 10 = 20.
  uint16_t Ratio() const { return tipSum_ != 0 ? static_cast<uint16_t>(boundarySum_ / tipSum_) : 0; }
  uint16_t boundarySum_ = 0;
  uint16_t tipSum_ = 0;
};

// Adapter for the labelling callback: context must point at a RuleSet, so stateful sets also see
// the regions past the label limit.
uint8_t JudgeWith(const VxRegionStats& s, void* rules) { return static_cast<RuleSet*>(rules)->Judge(s); }

// Labels, judges and writes both outputs. Returns the labeller's result; *found tells whether
// the mask held a region (the outputs are written only then).
int32_t RunLabeller(const uint8_t* mask, int32_t rows, int32_t cols, uint8_t* regionMask, uint8_t* cleanMask,
                    RuleSet& rules, bool* found) {
  *found = false;
  if (mask == nullptr || regionMask == nullptr || cleanMask == nullptr) return -1;
  if (rows < 1 || cols < 1) return 0;
  const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  VxBlocks blocks(VxBlocks::kPool);
  auto* labels = blocks.Take<uint16_t>(n);
  auto* table = blocks.Take<VxRegionStats>(VX_REGION_TABLE_SIZE);
  if (labels == nullptr || table == nullptr) return -2;
  int32_t lastLabel = 0, regions = 0;
  if (VxLabelRegions(mask, rows, cols, labels, table, JudgeWith, &rules, &lastLabel, &regions) != 0) return -2;
  // An empty mask returns here with found false, leaving both outputs untouched.
  if (regions == 0) return 0;

  const auto entries = static_cast<size_t>(lastLabel) + 1;
  auto* regionCount = blocks.Take<int32_t>(entries);
  auto* cleanCount = blocks.Take<int32_t>(entries);
  if (regionCount == nullptr || cleanCount == nullptr) return -2;
  for (size_t i = 0; i < n; ++i) {
    // Counts serve only as keep flags: each used label has pixels, and the judging loop below
    // zeroes the flags of dropped regions.
    if (labels[i] <= lastLabel) {
      ++regionCount[labels[i]];
      ++cleanCount[labels[i]];
    }
  }
  for (int32_t l = VX_REGION_FIRST_LABEL; l <= lastLabel; ++l) {
    // Regions past the limit were judged during labelling, so a stateful rule set sees them before
    // these.
    const uint8_t verdict = rules.Judge(table[l]);
    if (verdict & VX_REGION_DROP_REGION) regionCount[l] = 0;
    if (verdict & VX_REGION_DROP_CLEAN) cleanCount[l] = 0;
  }
  // Read only after every verdict, since RulesV4's flag can be raised by any region.
  const bool clearAll = rules.ClearsAll();
  for (size_t i = 0; i < n; ++i) {
    const uint16_t l = labels[i];
    bool inRegion, inClean;
    if (l >= VX_REGION_VERDICT_BASE) {
      const auto verdict = static_cast<uint8_t>(l - VX_REGION_VERDICT_BASE);
      inRegion = (verdict & VX_REGION_DROP_REGION) == 0;
      inClean = (verdict & VX_REGION_DROP_CLEAN) == 0;
    } else {
      inRegion = regionCount[l] != 0;
      inClean = cleanCount[l] != 0;
    }
    // Any non-zero mask byte that is kept becomes 1; background stays 0 whatever the label-0 flags
    // hold.
    const bool fg = mask[i] != 0 && !clearAll;
    regionMask[i] = fg && inRegion ? 1 : 0;
    cleanMask[i] = fg && inClean ? 1 : 0;
  }
  *found = true;
  return 0;
}

}  // namespace

int32_t VxLabelRegions(const uint8_t* mask, int32_t rows, int32_t cols, uint16_t* labels, VxRegionStats* table,
                       VxRegionJudge judge, void* context, int32_t* lastLabel, int32_t* regions) {
  if (mask == nullptr || labels == nullptr || table == nullptr || lastLabel == nullptr || regions == nullptr) return -1;
  *lastLabel = VX_REGION_FIRST_LABEL - 1;
  *regions = 0;
  // Fill coordinates are 16-bit.
  if (rows > 65535 || cols > 65535) return -1;
  if (rows < 1 || cols < 1) return 0;
  const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  // Value 1 marks foreground not yet labelled, which is why labels start at 2; the scan seeds a
  // fill only at a pixel still holding 1.
  for (size_t i = 0; i < n; ++i) labels[i] = mask[i] != 0 ? 1 : 0;

  VxBlocks blocks(VxBlocks::kPool);
  // Room for a (column, row) pair per pixel: each pixel is pushed once, when it is labelled.
  auto* stack = blocks.Take<uint16_t>(2 * n);
  if (stack == nullptr) return -2;

  int32_t next = VX_REGION_FIRST_LABEL;
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t c = 0; c < cols; ++c) {
      if (labels[static_cast<size_t>(r) * cols + c] != 1) continue;
      ++*regions;
      if (next <= VX_REGION_LAST_LABEL) {
        table[next] = FillAndMeasure(labels, rows, cols, stack, r, c, static_cast<uint16_t>(next));
        ++next;
      } else {
        // The region is still filled, so none of its pixels seeds again, and judged at once;
        // without a judge it is kept.
        const VxRegionStats s = FillAndMeasure(labels, rows, cols, stack, r, c, kPendingLabel);
        const uint8_t verdict = judge != nullptr ? judge(s, context) : VX_REGION_KEEP;
        // Paint the verdict over the region: its rows start at the seed's, and no other pixel
        // holds the pending label.
        const auto code = static_cast<uint16_t>(VX_REGION_VERDICT_BASE + (verdict & 3u));
        for (size_t i = static_cast<size_t>(r) * cols + c; i < static_cast<size_t>(r + s.height) * cols; ++i)
          if (labels[i] == kPendingLabel) labels[i] = code;
      }
    }
  }
  *lastLabel = next - 1;
  return 0;
}

int32_t VxConnectedRegionStats_v3(const uint8_t* mask, int32_t rows, int32_t cols, int32_t minSize, int32_t minExtent,
                                  int32_t minBoundary, uint8_t* regionMask, uint8_t* cleanMask) {
  RulesV3 rules({minSize, minExtent, minBoundary});
  bool found;
  return RunLabeller(mask, rows, cols, regionMask, cleanMask, rules, &found);
}

int32_t VxConnectedRegionStats_v4(const uint8_t* mask, int32_t rows, int32_t cols, int32_t minSize, int32_t minExtent,
                                  int32_t minBoundary, uint8_t* regionMask, uint8_t* cleanMask) {
  RulesV4 rules({minSize, minExtent, minBoundary});
  bool found;
  return RunLabeller(mask, rows, cols, regionMask, cleanMask, rules, &found);
}

int32_t VxConnectedRegionStats_v5(const uint8_t* mask, int32_t rows, int32_t cols, int32_t /*minSize*/,
                                  int32_t /*minExtent*/, int32_t /*minBoundary*/, uint8_t* regionMask,
                                  uint8_t* cleanMask, uint16_t* boundaryPerTipOut) {
  if (boundaryPerTipOut == nullptr) return -1;
  RulesV5 rules;
  bool found;
  const int32_t ret = RunLabeller(mask, rows, cols, regionMask, cleanMask, rules, &found);
  if (ret == 0 && found) *boundaryPerTipOut = rules.Ratio();
  return ret;
}

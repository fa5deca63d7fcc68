/*
 * Decides the classifier cut for a match. VxClassifierCutFar unpacks both sub-templates' binary
 * and valid-pixel planes, measures their mismatch area under the pose and the keypoint hits from
 * VxKeypointHitRatio, and writes these into gMatchDetail. GateFor then uses icInfo, the two
 * qualities and the area to decide whether the rule table is consulted. The table's features come
 * from a copy of gMatchDetail, so every field must be filled before that copy is taken. The result
 * is 0 when the gate does not hold, 10 when it holds with no table or no hit, 11 for a hit kept by
 * the large-overlap rule, and -11 for a hit that is cut.
 */
#include "match/vx_classifier.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "state/vx_front_state.h"
#include "image/vx_log.h"
#include "image/vx_block.h"
#include "match/vx_match_records.h"
#include "match/vx_rule_tables.h"
#include "match/vx_template_geometry.h"
#include "state/vx_quality_cfg.h"

namespace {

// Counts keypoints over at most the first two lists. It gives 0 when the feature buffer is null,
// so the callers' loops never index a missing buffer.
uint32_t FeatureCount(const ST_SubTemplate* t) {
  uint32_t n = 0;
  for (uint32_t l = 0; l < t->listCount && l < 2; ++l) n += t->N[l];
  return t->pTemplateFeature == nullptr ? 0 : n;
}

// GateFor's decision for one icInfo value: whether the classifier runs, and whether a table hit
// may be kept.
struct Gate {
  bool holds;
  bool keepRule;       // a hit may be kept (11) under the large-overlap rule
  bool keepNeedsLowQ;  // chip 13: not when both qualities are high
  int32_t areaFloor;   // keep rule: regionAreaPct at least this
};

// An icInfo without a case never holds, so the cut result stays 0. Example for 9: qualities 55 and
// 58 with area 24 hold through lo > 50 and area < 26; with area 26 they do not hold.
Gate GateFor(uint16_t icInfo, int32_t qA, int32_t qB, int32_t area) {
  const int32_t lo = std::min(qA, qB);
  switch (icInfo) {
    case 8: return {(qA > 60 && qB > 60) || area < 20, false, false, 0};
    case 9:
    case 10: return {(qA > 60 && qB > 60) || area < 20 || (lo > 50 && area < 26), true, false, 20};
    case 11: return {(qA > 60 && qB > 60) || area < 20 || (lo > 50 && area < 26), false, false, 0};
    case 13: return {(qA > 60 && qB > 60) || area < 25 || (lo > 50 && area < 35), true, true, 25};
    case 14: return {(qA > 50 && qB > 50) || area < 25 || (lo > 40 && area < 35), false, false, 0};
    default: return {false, false, false, 0};
  }
}

}  // namespace

// Counts sample keypoints that, mapped by pose, land inside the frame and within less than 1 of
// some template keypoint on both axes. Each sample keypoint counts at most once. templateBits and
// sampleBits are only checked for null.
uint32_t VxKeypointHitRatio(const uint8_t* templateBits, const uint8_t* sampleBits, const ST_SubTemplate* sample,
                            const ST_SubTemplate* tmpl, const ST_HMatrix* pose, uint8_t* hitPct, uint16_t height,
                            uint16_t width) {
  if (templateBits == nullptr || sampleBits == nullptr || pose == nullptr || sample == nullptr || tmpl == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...input error\n", "VxGetUniformRegSizeAll");
    if (hitPct != nullptr) *hitPct = 0;
    return 0;
  }
  const uint32_t ns = FeatureCount(sample), nt = FeatureCount(tmpl);
  const float* m = pose->m;
  uint32_t inside = 0, hits = 0;
  for (uint32_t i = 0; i < ns; ++i) {
    const ST_Feature& k = sample->pTemplateFeature[i];
    const float x = m[0] * k.x + m[1] * k.y + m[2];
    const float y = m[3] * k.x + m[4] * k.y + m[5];
    if (!(x >= 0.0f && x <= static_cast<float>(width - 1) && y >= 0.0f && y <= static_cast<float>(height - 1)))
      continue;
    ++inside;
    for (uint32_t j = 0; j < nt; ++j) {
      const ST_Feature& g = tmpl->pTemplateFeature[j];
      if (std::fabs(g.x - x) < 1.0f && std::fabs(g.y - y) < 1.0f) {
        ++hits;
        break;
      }
    }
  }
  // Adding one to inside keeps the division defined: 20 hits of 39 inside give 2000 / 40 = 50.
  if (hitPct != nullptr) *hitPct = static_cast<uint8_t>(ns == 0 ? 0 : hits * 100 / (1 + inside));
  return hits;
}

void VxClassifierCutFar(const ST_SubTemplate* sample, const ST_SubTemplate* tmpl, const ST_HMatrix* pose,
                        uint16_t icInfo, int32_t height, int32_t width, int32_t* result) {
  // On this and every later early return, *result is left as it was.
  if (sample == nullptr || tmpl == nullptr || pose == nullptr || result == nullptr || height <= 0 || width <= 0) return;
  const int64_t n = static_cast<int64_t>(height) * width;
  VxBlocks work(VxBlocks::kPool);
  uint8_t* binB = work.Take<uint8_t>(n);
  uint8_t* binA = work.Take<uint8_t>(n);
  uint8_t* maskB = work.Take<uint8_t>(n);
  uint8_t* maskA = work.Take<uint8_t>(n);
  if (!work.ok()) return;
  const bool timing = VxTimingOn();
  const uint32_t start = timing ? VxGetClockHook()() : 0;
  const auto rows = static_cast<uint32_t>(height), cols = static_cast<uint32_t>(width);
  VxUnpackBitMask(tmpl->templateBinDiscr, rows, cols, binB);
  VxUnpackBitMask(sample->templateBinDiscr, rows, cols, binA);
  VxUnpackBitMask(tmpl->templatePixValid, rows, cols, maskB);
  VxUnpackBitMask(sample->templatePixValid, rows, cols, maskA);
  uint16_t diffRegionSize = 0, overlapRows = 0;
  // A failing mismatch measurement returns before gMatchDetail is touched.
  if (VxCalcMismatchArea(binB, binA, maskB, maskA, pose->m, height, width, &diffRegionSize, &overlapRows) != 0) return;
  gMatchDetail.overlapRows = overlapRows;
  gMatchDetail.diffRegionSize = diffRegionSize;

  uint8_t hitPct = 0;
  const uint32_t hits = VxKeypointHitRatio(tmpl->templateBinDiscr, sample->templateBinDiscr, sample, tmpl, pose,
                                           &hitPct, static_cast<uint16_t>(height), static_cast<uint16_t>(width));
  gMatchDetail.pointHitNum = static_cast<uint8_t>(std::min<uint32_t>(hits, 255));
  gMatchDetail.pointHitPct = hitPct;
  const int32_t matchNum = static_cast<int32_t>(gMatchDetail.matchNum);
  const int32_t area = gMatchDetail.regionAreaPct;
  // The plus one avoids a division by zero when the area is 0.
  gMatchDetail.matchPerArea = matchNum * 100 / (area + 1);
  // The per-row size is truncated to a byte. For example, regionSize 2000 over 100 rows gives 20,
  // which fails the keep test ratio < 18.
  const int32_t perRow = overlapRows != 0 ? static_cast<int32_t>(gMatchDetail.regionSize) / overlapRows : 0;
  gMatchDetail.regionPerRow = static_cast<uint8_t>(perRow);
  const uint8_t ratio = gMatchDetail.regionPerRow;

  const int32_t qA = sample->quality, qB = tmpl->quality;
  const Gate gate = GateFor(icInfo, qA, qB, area);
  int32_t code = 0;
  if (gate.holds) {
    code = 10;
    VxRuleTableId table;
    if (VxClassifierTableFor(icInfo, VxCfgAlgoMode(), &table)) {
      // The features are read from a snapshot taken after every field above is set.
      const ST_MatchDetail copy = gMatchDetail;
      int32_t features[VX_RULE_FEATURES] = {};
      VxClassifierFeatures(&copy, features);
      int32_t hit = 0;
      VxClassifierSearch(table, features, 1, &hit);
      if (hit == 1) {
        // With keepNeedsLowQ (icInfo 13), a hit is not kept when one quality is at least 70 and
        // the other at least 60.
        const bool bothHigh = std::max(qA, qB) >= 70 && std::min(qA, qB) >= 60;
        const bool keep = gate.keepRule && copy.regionAgreePct > 80 && copy.overlapRows > 90 && ratio < 18 &&
                          area >= gate.areaFloor && !(gate.keepNeedsLowQ && bothHigh);
        code = keep ? 11 : -11;
      }
    }
  }
  if (timing) {
    VX_LOG(VX_LOG_WARN, "%s...classifierOn cost time = %d ms", "VxClassifierCutFar",
           static_cast<int32_t>(VxGetClockHook()() - start));
  }
  *result = code;
}

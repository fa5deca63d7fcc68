/*
 * Decides how well a sample sub-template matches one enrolled sub-template and returns a score
 * compared against the FAR threshold T, or a negative error. VxVerifyTwoTemplate either hands the
 * call to an installed matcher or runs VxVerifyTwoTemplateDirect. The direct path first pairs
 * descriptors list by list (VxPairDescriptors), then drops duplicate pairs and gives each pair a
 * rotation bin (VxCleanPairs). It then finds the best consensus pose over windows of adjacent
 * rotation bins and measures binary agreement under that pose. Last, VxMatchDecision applies
 * binary scoring, recall, the chip rule, the classifier cut and the rescues. Along the way
 * gMatchDetail, gVeltMachInfo, maxMatchNum and gWeakMatchPool are rewritten, so calls must not
 * overlap.
 */
#include "match/vx_verify_two_template.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "state/vx_front_state.h"
#include "match/vx_image_overlap.h"
#include "image/vx_block.h"
#include "image/vx_log.h"
#include "image/vx_numeric.h"
#include "image/vx_pose_angle.h"
#include "match/vx_alt_matcher.h"
#include "match/vx_classifier.h"
#include "match/vx_far_table.h"
#include "match/vx_pair_search.h"
#include "state/vx_match_cfg.h"
#include "match/vx_pose.h"
#include "match/vx_ransac.h"
#include "match/vx_second_stage.h"
#include "match/vx_template_geometry.h"
#include "match/vx_uniform_region.h"
#include "state/vx_quality_cfg.h"

namespace {

// Function name printed in every log line of this file.
const char kName[] = "VxVerifyTwoTemplate";
constexpr float kPi = 3.14159265358979f;
constexpr uint32_t kCap = VX_MATCH_DETAIL_POINTS;  // 170

// Margin tables indexed by best >> 5, so best 0..256 selects entry 0..8. AcceptPair needs best >=
// 160, so only entries 5..8 ever decide. Example in mode 0: best 200 selects entry 6 (margin 3),
// so the runner-up must be below 197.
const uint8_t kMarginsMode0[9] = {64, 64, 64, 12, 8, 6, 3, 2, 1};
const uint8_t kMarginsMode234[9] = {64, 64, 64, 2, 2, 2, 2, 1, 1};
const uint8_t kMarginsOther[9] = {64, 64, 64, 12, 8, 6, 2, 2, 1};

// Overlap fractions of the image area. OverlapIndex turns a measured overlap into an index 0..7,
// and that index picks the agreement limits from kTableA and kTableB.
const float kOverlapSteps[8] = {0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 1.0f};
const float kTableA[8] = {0.85f, 0.82f, 0.81f, 0.76f, 0.75f, 0.74f, 0.73f, 0.72f};
const float kTableB[8] = {0.78f, 0.75f, 0.74f, 0.70f, 0.67f, 0.66f, 0.65f, 0.65f};

// Matcher installed by VxSetTwoTemplateMatcher; while it is null, VxVerifyTwoTemplate runs the
// direct path.
VxTwoTemplateMatcher gInstalledMatcher = nullptr;

// best (0..256) against the runner-up: the margin of best's band, or the two rules of mode 4.
inline bool AcceptPair(uint32_t best, uint32_t second, const uint8_t* margins, bool mode4) {
  // Example in mode 4 with margins {.., 2, 2, 2, 2, 1, 1}: best 195 against second 194 fails the
  // band rule, because 195 - 2 is not above 194. The mode-4 rule also fails, because 194 is not
  // below 194. Best 221 is accepted whatever the runner-up.
  if (best >= 160 && static_cast<int32_t>(best) - margins[best >> 5] > static_cast<int32_t>(second)) return true;
  return mode4 && ((best >= 190 && best - 1 > second) || best >= 221);
}

// True in the identification flows; many records in gVeltMachInfo are written only there.
bool IdentifyFlow() {
  const int32_t f = VxAlgFlow();
  return f == 2 || f == 4 || f == 5;
}

// A sub-template whose sizes describe its buffers for the configured image.
bool DescribesBuffers(const ST_SubTemplate* t, uint32_t cols, uint32_t rows) {
  // Every buffer must exist and there must be exactly two feature lists. Otherwise
  // VxVerifyTwoTemplateDirect returns -1.
  if (t->pTemplateFeature == nullptr || t->templateBinDiscr == nullptr || t->templatePixValid == nullptr) return false;
  if (t->listCount != 2) return false;
  // The counts must fit the buffer; a larger buffer (a cross template's holds 250) is fine.
  if (t->featBufSize < (static_cast<uint32_t>(t->N[0]) + t->N[1]) * sizeof(ST_Feature)) return false;
  // Binary and mask buffers must have exactly the sizes the configured image needs, because the
  // measures and the unpacking read whole images from them.
  return t->binBufSize == VxBinBufSizeFor(cols, rows) && t->maskBufSize == VxMaskBufSizeFor(cols, rows);
}

// Views the packed binary image as 64-bit words for the uniform-region measures.
const uint64_t* Bits(const ST_SubTemplate* t) { return reinterpret_cast<const uint64_t*>(t->templateBinDiscr); }

using UniformMeasure = int32_t (*)(const uint64_t*, const uint64_t*, const uint8_t*, const uint8_t*, const ST_HMatrix*,
                                   uint16_t, uint16_t, uint16_t*, uint8_t, uint8_t, uint16_t*);

// The binary comparison of the template (target) with the sample (source); counter 5 is cleared
// before every call because the measure only accumulates it.
int32_t CompareBinary(const ST_SubTemplate* sample, const ST_SubTemplate* tmpl, const ST_HMatrix* pose, int32_t margin,
                      uint8_t ignoreMasks, uint16_t ov[6], uint16_t* U) {
  // The small-sensor setting selects the _v2 measure. The template goes first, the sample second,
  // and rows are passed before cols.
  const UniformMeasure measure = VxCfgSmallSensor() != 0 ? VxGetUniformRegSizeAll_v2 : VxGetUniformRegSizeAll;
  for (int i = 0; i < 6; ++i) ov[i] = 0;
  return measure(Bits(tmpl), Bits(sample), tmpl->templatePixValid, sample->templatePixValid, pose,
                 static_cast<uint16_t>(VxCfgImageRows()), static_cast<uint16_t>(VxCfgImageCols()), ov,
                 static_cast<uint8_t>(margin), ignoreMasks, U);
}

// Absolute orientation difference folded into 0..pi for inputs in -pi..pi. Example: 3.0 against
// -3.0 gives 6.0, which folds to about 0.283.
float OriDistance(float a, float b) {
  float d = std::fabs(a - b);
  if (d > kPi) d = 2.0f * kPi - d;
  return d;
}

// The pose stage's working memory: the five pair buffers, then the window copies; released
// together (last first) when the call ends.
struct PairBuffers {
  // All pairs from pairing: template side here, sample side in samplePointPos.
  ST_MatchPoint* tempPointPos = nullptr;
  ST_MatchPoint* samplePointPos = nullptr;
  // One rotation window's copy, which VxRansacNew reads.
  ST_MatchPoint* tempPos = nullptr;
  ST_MatchPoint* samplePos = nullptr;
  // Inlier indices into tempPos/samplePos, written by VxRansacNew.
  uint16_t* matchIndex = nullptr;
};

// Pairs equal to an earlier pair in all four coordinates (float equality) get the sample side
// (-1, -1); pairs whose sample side is already negative take no part. Equality of non-NaN floats is
// an equivalence once -0 is read as +0, so a pair is marked exactly when the first pair of its class
// comes before it: the table holds those first pairs. A coordinate that is NaN equals nothing.
void MarkDuplicatePairs(const ST_MatchPoint* tmplSide, ST_MatchPoint* sampleSide, uint32_t n) {
  constexpr uint32_t kSlots = 1024;
  // Above 512 pairs, the 1024-slot table would be more than half full. Below that, linear probing
  // always reaches an empty slot.
  if (n > kSlots / 2) {
    // Too many for the table: every pair against every later one.
    for (uint32_t i = 0; i < n; ++i) {
      if (sampleSide[i].x < 0.0f || sampleSide[i].y < 0.0f) continue;
      for (uint32_t j = i + 1; j < n; ++j) {
        if (sampleSide[j].x < 0.0f || sampleSide[j].y < 0.0f) continue;
        if (sampleSide[j].x == sampleSide[i].x && sampleSide[j].y == sampleSide[i].y &&
            tmplSide[j].x == tmplSide[i].x && tmplSide[j].y == tmplSide[i].y) {
          sampleSide[j].x = -1.0f;
          sampleSide[j].y = -1.0f;
        }
      }
    }
    return;
  }
  // Stores the index plus one, so 0 can mean an empty slot; n is at most 512 here, so the value
  // fits in 16 bits.
  uint16_t slots[kSlots] = {};  // first pair of a class + 1; 0 empty
  for (uint32_t j = 0; j < n; ++j) {
    const ST_MatchPoint& s = sampleSide[j];
    const ST_MatchPoint& t = tmplSide[j];
    if (s.x < 0.0f || s.y < 0.0f) continue;
    if (std::isnan(s.x) || std::isnan(s.y) || std::isnan(t.x) || std::isnan(t.y)) continue;
    // Adding +0 turns -0 into +0, so floats that compare equal have equal bits and hash alike.
    const float key[4] = {s.x + 0.0f, s.y + 0.0f, t.x + 0.0f, t.y + 0.0f};  // -0 becomes +0
    uint32_t h = 0;
    for (const float k : key) {
      uint32_t bits;
      std::memcpy(&bits, &k, sizeof bits);
      // Mixes the bits of each of the four coordinates into one hash.
      h = (h ^ bits) * 0x9E3779B1u;
    }
    // Folds the high half into the low bits, masks to 1024 slots, and then probes linearly.
    for (h = (h ^ (h >> 16)) & (kSlots - 1);; h = (h + 1) & (kSlots - 1)) {
      if (slots[h] == 0) {
        slots[h] = static_cast<uint16_t>(j + 1);
        break;
      }
      const uint32_t i = slots[h] - 1u;
      // A slot holding a different class is passed over, and probing continues.
      if (sampleSide[i].x == s.x && sampleSide[i].y == s.y && tmplSide[i].x == t.x && tmplSide[i].y == t.y) {
        sampleSide[j].x = -1.0f;
        sampleSide[j].y = -1.0f;
        break;
      }
    }
  }
}

// The rotation windows: window k (1..17) holds the kept pairs of bins k - 1 and k in kept order.
// Pairs are listed bin by bin once; a window merges its two lists.
class RotationWindows {
 public:
  // Windows 1..17; window k covers rotation bins k - 1 and k, so each inner bin lies in two
  // windows.
  static constexpr uint16_t kWindows = 17;

  // False when there are more pairs than the lists hold (the caller filters each window itself).
  bool Index(const ST_MatchPoint* sampleSide, uint32_t kept) {
    // More than 2048 pairs do not fit order_, so the caller scans all pairs for each window
    // instead.
    if (kept > kMaxPairs) return false;
    uint32_t count[kBins + 1] = {};
    // Counting sort by bin. Bins above 17 are left out, so they appear in no window.
    for (uint32_t i = 0; i < kept; ++i)
      if (sampleSide[i].rotBin < kBins) ++count[sampleSide[i].rotBin];
    start_[0] = 0;
    // start_[b] is where bin b begins in order_, and start_[b + 1] is where it ends.
    for (uint32_t b = 0; b < kBins; ++b) start_[b + 1] = static_cast<uint16_t>(start_[b] + count[b]);
    uint16_t at[kBins];
    std::memcpy(at, start_, sizeof at);
    for (uint32_t i = 0; i < kept; ++i) {
      const uint16_t bin = sampleSide[i].rotBin;
      // Ascending i within each bin, so both halves of a window are sorted lists.
      if (bin < kBins) order_[at[bin]++] = static_cast<uint16_t>(i);
    }
    return true;
  }

  // Number of pairs in bins k - 1 and k together.
  uint32_t Size(uint16_t k) const { return static_cast<uint32_t>(start_[k + 1] - start_[k - 1]); }

  // Copies window k of both sides into tmplOut and sampleOut; returns its size.
  uint16_t Copy(uint16_t k, const ST_MatchPoint* tmplSide, const ST_MatchPoint* sampleSide, ST_MatchPoint* tmplOut,
                ST_MatchPoint* sampleOut) const {
    const uint16_t* a = order_ + start_[k - 1];
    const uint16_t* aEnd = order_ + start_[k];
    const uint16_t* b = aEnd;
    const uint16_t* bEnd = order_ + start_[k + 1];
    uint16_t n = 0;
    while (a != aEnd || b != bEnd) {
      // Merging the two ascending index lists restores kept order, so the window matches what the
      // fallback scan in VxVerifyTwoTemplateDirect builds.
      const uint16_t i = (b == bEnd || (a != aEnd && *a < *b)) ? *a++ : *b++;
      tmplOut[n] = tmplSide[i];
      sampleOut[n] = sampleSide[i];
      ++n;
    }
    return n;
  }

 private:
  static constexpr uint32_t kBins = kWindows + 1;  // bins 0..17; a larger bin is in no window
  static constexpr uint32_t kMaxPairs = 2048;
  uint16_t start_[kBins + 1] = {};
  uint16_t order_[kMaxPairs];
};

bool IsNearIdentity(int32_t m, int32_t thrA, const ST_HMatrix* H, uint32_t cols, uint32_t rows) {
  // Applies only with the foreign-body setting on and a consensus of at least thrA.
  if (VxCfgForeignBodyAttackEn() == 0 || m < thrA) return false;
  // The pose must be almost the identity: rotation below 0.08 rad and both translations below 8
  // pixels.
  if (!(std::fabs(H->angle) < 0.08f && std::fabs(H->m[2]) < 8.0f && std::fabs(H->m[5]) < 8.0f)) return false;
  const uint64_t count = VxPoseInsideCount(H->m, cols, rows, true);
  // More than 90% of the image pixels must be counted by VxPoseInsideCount for H.
  return static_cast<float>(count) / static_cast<float>(cols * rows) > 0.9f;
}

// Returns the last k, counting up from 0, for which measured exceeds trunc(area *
// kOverlapSteps[k]); it stops at the first k that fails. Example: area 10000 and measured 5500
// pass 3000, 4000 and 5000 but fail 6000, giving 2. Failing step 0 also gives 0.
int32_t OverlapIndex(uint32_t measured, uint32_t area) {
  int32_t idx = 0;
  for (int k = 0; k < 8; ++k) {
    if (!(static_cast<float>(measured) > std::trunc(static_cast<float>(area) * kOverlapSteps[k]))) break;
    idx = k;
  }
  return idx;
}

// Largest and smallest of the four counters ov[1..4]. Their spread, times 4, is compared with 8.5%
// of ov[0].
void QuarterRange(const uint16_t ov[6], uint32_t* qmax, uint32_t* qmin) {
  *qmax = *std::max_element(ov + 1, ov + 5);
  *qmin = *std::min_element(ov + 1, ov + 5);
}

// With zeroFirst and recall mode 0 the score drops to 0. Otherwise it drops by one, but never
// below 1. Example: 7 becomes 6, and 1 stays 1.
int32_t Lower(int32_t s, uint8_t recallMode, bool zeroFirst) {
  if (zeroFirst && recallMode == 0) s = 0;
  return s > 1 ? s - 1 : s;
}

// Default binary scoring; returns the score and clears *recall where the agreement is poor.
int32_t ScoreBinaryDefault(int32_t S, const VxPoseStageState& st, uint32_t area, float f, uint8_t* recall) {
  // This path indexes by counter 5, while mode 3 indexes by ov[0].
  const int32_t idx = OverlapIndex(st.ov[5], area);
  // Agreement ratio; the +1 keeps an empty overlap finite.
  const float r2 = static_cast<float>(st.U) / (static_cast<float>(st.ov[0]) + 1.0f);
  if (IdentifyFlow()) {
    gVeltMachInfo.ration = r2;
    gVeltMachInfo.uniformSize = st.U;
    gVeltMachInfo.overlapsize = st.ov[0];
  }
  // Weak agreement scales the score. Example: S 20, r2 0.7, f 1 gives 20 * 1.11 * 0.7 = 15.54,
  // truncated to 15.
  if (r2 * f < 0.82f) S = vx_cvtt_i32(std::trunc(static_cast<float>(S) * 1.11f * r2 * f));
  if (kTableA[idx] > r2) *recall = 0;
  if (r2 * f < 0.82f) {
    uint32_t qmax, qmin;
    QuarterRange(st.ov, &qmax, &qmin);
    const uint16_t spreadLimit = static_cast<uint16_t>(vx_cvtt_i32(static_cast<float>(st.ov[0]) * 0.085f));
    if (4 * (qmax - qmin) > spreadLimit) *recall = 0;
    if (0.8f * static_cast<float>(st.ov[0]) > static_cast<float>(4 * qmax)) *recall = 0;
  }
  // Same effect as Lower with zeroFirst: 0 in recall mode 0, else one less, but never below 1.
  if (kTableB[idx] > r2) S = st.recallMode == 0 ? 0 : (S > 1 ? S - 1 : S);
  if (r2 * f < 0.6f) S = st.recallMode == 0 ? 0 : (S > 1 ? S - 1 : S);
  // Recall only runs from a score of at least 5.
  if (S < 5) *recall = 0;
  if (IdentifyFlow()) gVeltMachInfo.binScore = static_cast<uint32_t>(S);
  return S;
}

// Binary scoring of algorithm mode 3. r3 has no +1 in its divisor, so an empty overlap gives an
// IEEE infinity or NaN: it is only compared, never converted.
int32_t ScoreBinaryMode3(int32_t S, const VxPoseStageState& st, uint32_t area, float f, uint8_t* recall, float* w) {
  *w = static_cast<float>(st.ov[0]) / static_cast<float>(area) - 0.25f;
  // Overlap below a quarter of the image gives weight 0. Each failed test below multiplies the
  // weight by 0.6. Example: overlap 0.75 of the area gives 0.5, and two failed tests leave 0.18.
  if (*w < 1e-6f) *w = 0.0f;
  const int32_t idx = OverlapIndex(st.ov[0], area);
  const float r3 = static_cast<float>(st.U) / static_cast<float>(st.ov[0]);
  if (IdentifyFlow()) {
    gVeltMachInfo.ration = r3;
    gVeltMachInfo.uniformSize = st.U;
    gVeltMachInfo.overlapsize = st.ov[0];
  }
  if (r3 * f < 0.82f) {
    // The product is finite here (a comparison with NaN or infinity is false above 0.82).
    S = vx_cvtt_i32(std::trunc(static_cast<float>(S) * 1.11f * r3 * f));
    if (S < 0) S = 0;
  }
  if (kTableA[idx] > r3) {
    *w *= 0.6f;
    *recall = 0;
    // Unlike the default path, mode 3 only decrements here and never zeroes.
    S = Lower(S, st.recallMode, false);
  }
  // Mode 3 checks the spread whatever the agreement; the default path checks it only when r2 * f
  // is below 0.82.
  uint32_t qmax, qmin;
  QuarterRange(st.ov, &qmax, &qmin);
  const uint16_t spreadLimit = static_cast<uint16_t>(vx_cvtt_i32(static_cast<float>(st.ov[0]) * 0.085f));
  if (4 * (qmax - qmin) > spreadLimit) {
    *recall = 0;
    S = Lower(S, st.recallMode, false);
    *w *= 0.6f;
  }
  if (0.8f * static_cast<float>(st.ov[0]) > static_cast<float>(4 * qmax)) {
    *w *= 0.6f;
    *recall = 0;
  }
  if (kTableB[idx] > r3) {
    *w *= 0.6f;
    S = Lower(S, st.recallMode, true);
  }
  if (r3 * f < 0.6f) {
    *w *= 0.6f;
    S = Lower(S, st.recallMode, true);
  }
  // Mode 3 needs a score of 8 before recall runs, not 5.
  if (S < 8) *recall = 0;
  if (IdentifyFlow()) gVeltMachInfo.binScore = static_cast<uint32_t>(S);
  return S;
}

// Recounts the sample keypoints that land on a template keypoint of the same list under H.
int32_t Recall(const ST_SubTemplate* sample, const ST_SubTemplate* tmpl, const ST_HMatrix* H, uint32_t cols,
               uint32_t rows) {
  // n counts every match found, including those past kCap that are not recorded.
  uint32_t n = 0;
  uint32_t sOff = 0, tOff = 0;
  const float* a = H->m;
  for (int l = 0; l < 2; ++l) {
    for (uint32_t i = 0; i < sample->N[l]; ++i) {
      const ST_Feature& s = sample->pTemplateFeature[sOff + i];
      bool seen = false;
      // gMatchDetail's points are overwritten from index 0 by this pass. The check skips a sample
      // coordinate already matched in this pass, among the recorded pairs.
      for (uint32_t k = 0; k < std::min(n, kCap) && !seen; ++k)
        seen = gMatchDetail.samplePoints[k].x == s.x && gMatchDetail.samplePoints[k].y == s.y;
      if (seen) continue;
      const float X = a[0] * s.x + a[1] * s.y + a[2];
      const float Y = a[3] * s.x + a[4] * s.y + a[5];
      // Only sample keypoints that H maps inside the image can match.
      if (!(X >= 0.0f && X < static_cast<float>(cols) && Y >= 0.0f && Y < static_cast<float>(rows))) continue;
      // Sample orientation rotated by the pose angle and wrapped back into -pi..pi.
      float ang = s.orientation - H->angle;
      if (ang > kPi) ang -= 2.0f * kPi;
      if (ang < -kPi) ang += 2.0f * kPi;
      for (uint32_t j = 0; j < tmpl->N[l]; ++j) {
        const ST_Feature& t = tmpl->pTemplateFeature[tOff + j];
        // The first template keypoint of the same list that lies within 1.5 pixels on each axis
        // and within 0.2 rad is taken.
        if (!(std::fabs(t.x - X) < 1.5f && std::fabs(t.y - Y) < 1.5f && OriDistance(ang, t.orientation) <= 0.2f))
          continue;
        if (n < kCap) {
          gMatchDetail.tmplPoints[n] = VxPointOri{t.x, t.y, t.orientation};
          gMatchDetail.samplePoints[n] = VxPointOri{s.x, s.y, s.orientation};
        }
        ++n;
        break;
      }
    }
    sOff += sample->N[l];
    tOff += tmpl->N[l];
  }
  return static_cast<int32_t>(n);
}

// Saturates to the int16 range used by the rule vector.
int16_t ToI16(int32_t v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }

// The geometric rescue (recall mode 1, classifier on, icInfo 9). Returns the rescue code.
uint32_t GeometricRescue(VxPoseStageState& st, const ST_SubTemplate* sample, const ST_SubTemplate* tmpl,
                         const ST_HMatrix* H, int32_t T, int32_t* S) {
  const uint32_t cols = VxCfgImageCols(), rows = VxCfgImageRows();
  uint8_t** p = st.planes;
  // Returns code 0 with the score unchanged when any of the four unpacked planes is missing.
  if (p[0] == nullptr || p[1] == nullptr || p[2] == nullptr || p[3] == nullptr) return 0;
  // 1. Hull of the kept template points.
  uint32_t hullArea = 0;
  {
    VxBlocks blocks(VxBlocks::kPool);
    int32_t* pts = blocks.Take<int32_t>(2 * (st.keptNum + 1));
    int32_t* hull = blocks.Take<int32_t>(2 * (st.keptNum + 1));
    // If the pool refuses the memory, hullArea stays 0, and the second accept route then cannot
    // pass.
    if (blocks.ok()) {
      for (uint32_t i = 0; i < st.keptNum; ++i) {
        pts[2 * i] = st.keptTmplInt[i][0];
        pts[2 * i + 1] = st.keptTmplInt[i][1];
      }
      uint32_t hullCount = 0;
      VxConvexHull(pts, st.keptNum, hull, &hullCount, &hullArea);
    }
  }
  // 2. Unpacked planes: template binary, sample binary, template mask, sample mask.
  VxUnpackBitMask(tmpl->templateBinDiscr, rows, cols, p[0]);
  VxUnpackBitMask(sample->templateBinDiscr, rows, cols, p[1]);
  VxUnpackBitMask(tmpl->templatePixValid, rows, cols, p[2]);
  VxUnpackBitMask(sample->templatePixValid, rows, cols, p[3]);
  // 3. Orientation spread of the sample keypoints in the common valid area.
  float spread = 0.0f;
  float h6[6];
  std::memcpy(h6, H->m, sizeof(h6));
  {
    VxBlocks blocks(VxBlocks::kPool);
    // Room for every sample keypoint plus one; if refused, spread stays 0.
    auto* scratch = blocks.Take<VxPointOri>(static_cast<int64_t>(sample->N[0]) + sample->N[1] + 1);
    uint16_t kept = 0;
    if (blocks.ok()) VxKeypointOriVariance(sample, p[3], p[2], h6, scratch, &kept, &spread);
  }
  // 4. Affine fit of the kept pairs and two refinements from H.
  float ha[6];
  // Affine transform fitted to the kept inlier pairs, together with its own mask agreement ra.
  VxFitAffine(&st.keptSample[0][0], &st.keptTmpl[0][0], st.keptNum, ha);
  uint16_t counts[2] = {};
  const float ra =
      VxCalcMaskOverlap(p[2], p[0], p[3], p[1], static_cast<int32_t>(rows), static_cast<int32_t>(cols), ha, counts);
  float h2[6] = {}, h3[6] = {};
  float r2 = 0.0f, r3 = 0.0f;
  VxRefineAffineByKeypoints(tmpl, sample, p[2], p[3], p[0], p[1], h6, h2, &r2);
  // The second refinement starts from the first one's result.
  VxRefineAffineByKeypoints(tmpl, sample, p[2], p[3], p[0], p[1], h2, h3, &r3);
  // 5. Pixels mapped outside marked in the sample's plane; branch points of its complement.
  float ratioH = 0.0f;
  uint32_t percent = 0, branches = 0;
  VxCalcMaskOverlapEx(p[2], p[0], p[3], p[1], static_cast<int32_t>(rows), static_cast<int32_t>(cols), h6, &ratioH,
                      &percent, &branches);
  // 6. The pose of the largest agreement.
  const float* best = h6;
  // Candidates are H (agreement st.r), the fit and the two refinements. Only a strictly larger
  // agreement replaces the current one, so ties keep the earlier pose.
  float rb = st.r;
  if (ra > rb) {
    best = ha;
    rb = ra;
  }
  if (r2 > rb) {
    best = h2;
    rb = r2;
  }
  if (r3 > rb) {
    best = h3;
    rb = r3;
  }
  // Improvement of the chosen pose over the pose-stage agreement.
  const float gain = rb - st.r;
  float rotation = 0.0f, shear = 0.0f, sx = 0.0f, sy = 0.0f;
  VxCalcMatrixInfo(best, &rotation, &shear, &sx, &sy);
  // 7.-9. The rule vector and the two accept tables.
  int16_t v[6] = {ToI16(st.m),
                  ToI16(st.ov[0]),
                  ToI16(static_cast<int32_t>(std::min<uint32_t>(hullArea, 32767))),
                  ToI16(vx_rha_i32(rb * 100.0f)),
                  ToI16(vx_rha_i32(gain * 100.0f)),
                  ToI16(vx_rha_i32(spread * 100.0f))};
  // The first route needs equal-enough scales, limited shear and acceptance by rule table 0. It
  // lifts the score exactly to T.
  if (VxRescuePoseShapeOk(sx, sy, shear) && VxRuleTableAccept(v, 0)) {
    *S = T;
    return 21;
  }
  // The second route swaps agreement and branch count into the vector, at positions 3 and 4, for
  // rule table 1.
  if (*S < T && st.r > 0.76f && branches >= 6 && st.ov[0] >= 1000 && hullArea >= 100) {
    v[3] = ToI16(vx_rha_i32(st.r * 100.0f));
    v[4] = ToI16(static_cast<int32_t>(std::min<uint32_t>(branches, 32767)));
    if (VxRuleTableAccept(v, 1)) {
      *S = T;
      return 22;
    }
  }
  return 0;
}

// The second stage; true when it raised the score (rescue code 1).
bool SecondStage(VxPoseStageState& st, const ST_SubTemplate* sample, const ST_SubTemplate* tmpl, const ST_HMatrix* H,
                 int32_t T, const VxDecisionOptions& options, int32_t* S) {
  // Runs only when more than 65% of the overlap agrees and the overlap covers more than 30% of the
  // image.
  if (gMatchDetail.regionAgreePct > 65 && gMatchDetail.regionAreaPct > 30) {
    int32_t nearNum = 0, nearSim = 0, inlierSim = 0, newNum = 0, newSim = 0, newStrongNum = 0, done = 0;
    uint8_t coveragePct = 0;
    VxSecondStageRepair(st.winTmpl, st.winSample, st.winIndex, st.winSize, st.winConsensus, H, sample, tmpl,
                        static_cast<int32_t>(VxCfgImageRows()), static_cast<int32_t>(VxCfgImageCols()), &nearNum,
                        &nearSim, &inlierSim, &newNum, &newSim, &newStrongNum, &coveragePct, &done);
    // Repair must finish, with more than 9 near pairs, coverage above 30%, and a new similarity
    // above 180 or none at all.
    if (done == 1 && nearNum > 9 && gMatchDetail.regionAgreePct > 65 && coveragePct > 30 &&
        (newSim > 180 || newSim == 0) && gMatchDetail.regionAreaPct > 30) {
      // Features are taken from a copy, so gMatchDetail itself stays unchanged.
      const ST_MatchDetail copy = gMatchDetail;
      int32_t features[VX_RULE_FEATURES] = {};
      VxRescueFeatures(&copy, features);
      // Options may supply their own veto table; otherwise the default veto is used. A covered
      // feature vector blocks the rescue.
      const bool covered = options.vetoTable != nullptr ? VxSecondStageVetoCoversTable(*options.vetoTable, features)
                                                        : VxSecondStageVetoCovers(features);
      if (!covered) {
        *S = T;
        return true;
      }
    }
  }
  return false;
}

}  // namespace

// Mode 0 has its own table, modes 2..4 share one, and every other mode uses kMarginsOther.
const uint8_t* VxPairingMargins(uint8_t algoMode) {
  if (algoMode == 0) return kMarginsMode0;
  if (algoMode >= 2 && algoMode <= 4) return kMarginsMode234;
  return kMarginsOther;
}

// Pairs each sample feature with the most similar template feature of the same list. Pairs the
// margin test refuses are dropped. The result is at most one pair per sample feature, so buffers
// of N + 1 suffice.
uint32_t VxPairDescriptors(const ST_SubTemplate* sample, const ST_SubTemplate* tmpl, uint8_t algoMode,
                           ST_MatchPoint* tmplSide, ST_MatchPoint* sampleSide) {
  const uint8_t* margins = VxPairingMargins(algoMode);
  const bool mode4 = algoMode == 4;
  uint32_t n = 0;
  uint32_t sOff = 0, tOff = 0;
  for (int l = 0; l < 2; ++l) {
    const uint32_t ns = sample->N[l], nt = tmpl->N[l];
    const ST_Feature* tl = tmpl->pTemplateFeature + tOff;
    // The whole list searched at once where the processor counts bits eight words a step.
    constexpr uint32_t kWideMax = 512;
    uint32_t wideBest[kWideMax], wideSecond[kWideMax], widePartner[kWideMax];
    // VxPairSearchWide may decline, and lists longer than 512 are never tried there; both cases
    // fall back to the scalar search.
    const bool wide = ns <= kWideMax &&
                      VxPairSearchWide(sample->pTemplateFeature + sOff, ns, tl, nt, wideBest, wideSecond, widePartner);
    // An empty template list pairs nothing from that list.
    for (uint32_t i = 0; i < ns && nt > 0; ++i) {
      const ST_Feature& s = sample->pTemplateFeature[sOff + i];
      uint32_t best = 0, second = 0, partner = 0;
      if (wide) {
        best = wideBest[i];
        second = wideSecond[i];
        partner = widePartner[i];
      } else {
        uint64_t sw[4];
        std::memcpy(sw, s.descriptor, sizeof(sw));
        bool any = false;
        for (uint32_t j = 0; j < nt; ++j) {
          uint64_t tw[4];
          std::memcpy(tw, tl[j].descriptor, sizeof(tw));
          const uint32_t sim = VxEqualBitsWords(sw, tw);
          // A strict comparison keeps the first partner on a tie. The tied value then becomes the
          // runner-up, so the margin test refuses it.
          if (!any || sim > best) {
            second = best;
            best = sim;
            partner = j;
            any = true;
          } else if (sim > second) {
            second = sim;
          }
        }
      }
      // With one template feature, best equals second. Only mode 4's rule for best >= 221 can then
      // accept it.
      if (nt == 1) second = best;
      if (!AcceptPair(best, second, margins, mode4)) continue;
      const ST_Feature& t = tl[partner];
      // The similarity is stored on the sample side.
      sampleSide[n] = ST_MatchPoint{s.x, s.y, s.orientation, 0, static_cast<uint16_t>(best)};
      tmplSide[n] = ST_MatchPoint{t.x, t.y, t.orientation, 0, 0};
      ++n;
    }
    sOff += sample->N[l];
    tOff += tmpl->N[l];
  }
  return n;
}

// Drops duplicate pairs, and any pair whose sample x or y is not above 0 (this includes the -1
// marks and NaN). The rest is compacted in place, in order. The return value is the kept count.
uint32_t VxCleanPairs(ST_MatchPoint* tmplSide, ST_MatchPoint* sampleSide, uint32_t n) {
  MarkDuplicatePairs(tmplSide, sampleSide, n);
  uint32_t kept = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (!(sampleSide[i].x > 0.0f && sampleSide[i].y > 0.0f)) continue;
    const float d = OriDistance(sampleSide[i].ori, tmplSide[i].ori);
    // The difference times 5.729578 gives tens of degrees, truncated to a bin. Example: 0.5 rad
    // gives 2.86, so bin 2.
    const uint16_t bin = static_cast<uint16_t>(std::max(0, vx_cvtt_i32(d * 5.729578f)));
    sampleSide[kept] = sampleSide[i];
    tmplSide[kept] = tmplSide[i];
    sampleSide[kept].rotBin = bin;
    tmplSide[kept].rotBin = bin;
    ++kept;
  }
  return kept;
}

bool VxPairAccepted(uint32_t best, uint32_t second, uint8_t algoMode) {
  // Bests above 256 are refused, because best >> 5 would then read past the nine-entry tables.
  return best <= 256 && AcceptPair(best, second, VxPairingMargins(algoMode), algoMode == 4);
}

bool VxRescuePoseShapeOk(float scaleX, float scaleY, float shear) {
  return std::fabs(scaleX - scaleY) < 0.12f && shear < 3.0f;
}

int32_t VxMatchDecision(VxPoseStageState& st, const ST_SubTemplate* sample, const ST_SubTemplate* tmpl,
                        const ST_HMatrix* H, const VxDecisionOptions& options) {
  const uint32_t cols = VxCfgImageCols(), rows = VxCfgImageRows();
  const uint32_t area = cols * rows;
  const uint8_t farLevel = VxCfgFarLevel();
  // FAR levels outside the table give T 0.
  const int32_t T = farLevel < VX_FAR_LEVEL_COUNT ? gFarLevelScoreTable[farLevel] : 0;
  // Example: st.thrA 6, st.thrB 15 and T 10 give thrA 6 and thrB 15. T 4 lowers thrA to 4, and T
  // 20 raises thrB to 20.
  const int32_t thrA = std::min(st.thrA, T);
  const int32_t thrB = std::max(st.thrB, T);
  const int32_t m = st.m;
  int32_t S = m;
  uint8_t recall = 0;
  float w = 0.0f;
  const float f = VxCfgBinImageEnhance() == 1 ? 0.9875f : 1.0f;

  // 1.-3. Near-identity guard, path choice, second comparison and foreign-body test.
  const bool near = IsNearIdentity(m, thrA, H, cols, rows);
  // Binary scoring applies from thrA up. Above thrB it applies only in recall mode 0; otherwise S
  // stays m. Example: m 12 with thresholds 6 and 15 is binary-scored.
  const bool binaryScoring = !near && m >= thrA && (m < thrB || st.recallMode == 0);
  // A second comparison is needed only for a near pose, which ignores masks, or when m is 0. With
  // m above 0 the pose stage has already filled st.ov and st.U. Both templates must have the same
  // binary word count.
  if ((near || (binaryScoring && m == 0)) && sample->binWordCount == tmpl->binWordCount) {
    const int32_t ret = CompareBinary(sample, tmpl, H, st.margin, near ? 1 : 0, st.ov, &st.U);
    if (ret != 0) {
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...VxGetUniformRegSizeAll() malloc fail, ret = %d\n", kName, ret);
      return ret;
    }
  }
  if (near) {
    // A near-identity pose with under 85% uniform agreement is treated as a foreign body, and the
    // score becomes 0.
    if (static_cast<float>(st.U) < 0.85f * static_cast<float>(st.ov[0])) {
      S = 0;
      if (T == 0) ++gForeignBodyCnt;
      VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...after foreignBody, m = %d\n", kName, 0);
    }
  } else if (binaryScoring) {
    recall = st.recallMode;
    S = VxCfgAlgoMode() == 3 ? ScoreBinaryMode3(S, st, area, f, &recall, &w)
                             : ScoreBinaryDefault(S, st, area, f, &recall);
    gVeltMachInfo.matchScore = S;
    VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...after BinCheck, m = %d, uniformSize = %d, overLapSize[0] = %d\n", kName, S,
           static_cast<int32_t>(st.U), static_cast<int32_t>(st.ov[0]));
  }

  // 6. After the binary stage.
  if (static_cast<int32_t>(gVeltMachInfo.ransacScore) < thrA && gVeltMachInfo.ration < 0.72f)
    gVeltMachInfo.matchScore = 0;
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...after foreignBody and BinCheck, m = %d\n", kName, S);
  if (IdentifyFlow()) gVeltMachInfo.recallEn = recall;
  const int32_t sBin = S;

  // 7. Recall.
  if (recall == 1) {
    const int32_t n = Recall(sample, tmpl, H, cols, rows);
    // Gain of the recount over the consensus, truncated to 8 bits.
    gMatchDetail.recallGain = static_cast<uint8_t>(n - m);
    VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...after Recall, m = %d\n", kName, n);
    S = n;
    // In mode 3, only the weighted part of the gain counts. Example: sBin 10, n 30 and w 0.3 give
    // 10 + 6 = 16.
    if (VxCfgAlgoMode() == 3 && n > sBin) S = sBin + vx_cvtt_i32(std::trunc(static_cast<float>(n - sBin) * w));
  } else {
    gMatchDetail.recallGain = 0;
  }

  // 8. Records.
  gMatchDetail.callTag = VxMatchCallTag();
  // Truncated to 8 bits in the record.
  gMatchDetail.recallScore = static_cast<uint8_t>(S);

  // 9. The rule of chip 10.
  if (VxGetIcInfo() == 10 && sample->quality > 80 && tmpl->quality > 80) {
    // Uses the recorded overlap and matchScore, not S. More than 60% overlap needs a matchScore of
    // 9; more than 50% needs 8.
    const float ovs = static_cast<float>(gVeltMachInfo.overlapsize);
    if (ovs > 0.6f * static_cast<float>(area) && gVeltMachInfo.matchScore < 9) {
      S = 0;
    } else if (ovs > 0.5f * static_cast<float>(area) && gVeltMachInfo.matchScore < 8) {
      S = 0;
    }
  }

  // 10. Classifier cut.
  if (VxCfgClassifierOn() == 1) {
    int32_t result = 0;
    // The classifier runs only for scores that reach T with fewer than 15 consensus pairs.
    // Otherwise the result stays 0.
    if (S >= T && gMatchDetail.matchNum < 15)
      VxClassifierCutFar(sample, tmpl, H, VxGetIcInfo(), static_cast<int32_t>(rows), static_cast<int32_t>(cols),
                         &result);
    gMatchDetail.classifierResult = result;
    if (result < 0) {
      // A negative classifier result caps the score at 1.
      if (S > 1) S = 1;
      if (IdentifyFlow()) ++gClassifierCutCnt;
    }
  }

  // 11.-13. Geometric rescue and second stage.
  if (st.recallMode == 1 && VxCfgClassifierOn() == 1 && VxGetIcInfo() == 9) {
    uint32_t code = 0;
    // Rescue is tried only below T, with consensus from 5 to 49 and agreement above 0.6.
    if (S < T && m >= 5 && st.r > 0.6f && m < 50) {
      VxBlocks planes(VxBlocks::kPool);
      // Planes are taken from the pool only when the state has none. They are cleared again
      // afterwards, so the state holds no pointers into released blocks.
      const bool take = st.planesOnDemand && st.planes[0] == nullptr;
      if (take)
        for (int i = 0; i < 4; ++i) st.planes[i] = planes.Take<uint8_t>(static_cast<int64_t>(cols) * rows);
      if (planes.ok()) code = GeometricRescue(st, sample, tmpl, H, T, &S);
      if (take)
        for (int i = 0; i < 4; ++i) st.planes[i] = nullptr;
      // A refused plane allocation ends the decision with -2.
      if (!planes.ok()) return -2;
    }
    gMatchDetail.rescueCode = code;
    // The second stage runs only in identification flows, still below T, with a window of more
    // than 5 consensus pairs.
    if (IdentifyFlow() && S < T && st.winConsensus > 5 && st.winTmpl != nullptr &&
        SecondStage(st, sample, tmpl, H, T, options, &S))
      gMatchDetail.rescueCode = 1;
  }
  return S;
}

// Returns the previous matcher, so a caller can restore it.
VxTwoTemplateMatcher VxSetTwoTemplateMatcher(VxTwoTemplateMatcher matcher) {
  const VxTwoTemplateMatcher before = gInstalledMatcher;
  gInstalledMatcher = matcher;
  return before;
}

int32_t VxVerifyTwoTemplate(const ST_SubTemplate* sample, const ST_SubTemplate* tmpl, ST_HMatrix* H, uint8_t recallMode,
                            uint8_t altArg) {
  if (gInstalledMatcher != nullptr) return gInstalledMatcher(sample, tmpl, H, recallMode, altArg);
  return VxVerifyTwoTemplateDirect(sample, tmpl, H, recallMode, altArg);
}

int32_t VxVerifyTwoTemplateDirect(const ST_SubTemplate* sample, const ST_SubTemplate* tmpl, ST_HMatrix* H,
                                  uint8_t recallMode, uint8_t altArg) {
  // 1. Entry.
  if (VxCfgAltMatcherEn() == 1) {
    // The 3x3 pose is reset to affine, with angle 0, before the alternative matcher gets it.
    if (H != nullptr) {
      H->m[6] = 0.0f;
      H->m[7] = 0.0f;
      H->m[8] = 1.0f;
      H->angle = 0.0f;
    }
    return VxVerifyTwoTemplate_v2(sample, tmpl, H, recallMode, altArg);
  }
  // Cleared first, so an early -1 or -2 still leaves no stale detail.
  VxClearMatchDetail(&gMatchDetail);
  const bool timing = VxTimingOn();
  const uint32_t t0 = timing ? VxGetClockHook()() : 0;
  const uint32_t cols = VxCfgImageCols(), rows = VxCfgImageRows();
  VxPoseStageState st;
  st.recallMode = recallMode;
  // With the enhanced binary image, comparisons use margin 2.
  st.margin = VxCfgBinImageEnhance() == 1 ? 2 : 0;
  // A 56x56 image lowers the consensus threshold to 5; VxMatchDecision may lower it further to T.
  st.thrA = (cols == 56 && rows == 56) ? 5 : 6;
  st.thrB = 15;
  // Null arguments or buffers that do not fit the configured image return -1.
  if (sample == nullptr || tmpl == nullptr || H == nullptr || !DescribesBuffers(sample, cols, rows) ||
      !DescribesBuffers(tmpl, cols, rows))
    return -1;
  const uint8_t algoMode = VxCfgAlgoMode();
  const int32_t N = sample->N[0] + sample->N[1];

  VxBlocks blocks(VxBlocks::kPool);
  st.planesOnDemand = true;
  PairBuffers b;
  const char* missing = nullptr;
  // Allocations stop at the first refusal. That buffer's name is logged, and the call returns -2.
  if ((b.tempPointPos = blocks.Take<ST_MatchPoint>(N + 1)) == nullptr)
    missing = "tempPointPos";
  else if ((b.samplePointPos = blocks.Take<ST_MatchPoint>(N + 1)) == nullptr)
    missing = "samplePointPos";
  else if ((b.tempPos = blocks.Take<ST_MatchPoint>(N + 1)) == nullptr)
    missing = "tempPos";
  else if ((b.samplePos = blocks.Take<ST_MatchPoint>(N + 1)) == nullptr)
    missing = "samplePos";
  else if ((b.matchIndex = blocks.Take<uint16_t>(N + 1)) == nullptr)
    missing = "matchIndex";
  if (missing != nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...%s == NULL\n", kName, missing);
    return -2;
  }
  // Windows are kept only where the second stage could later run: classifier on, icInfo 9, and an
  // identification flow.
  const bool keepWindow = VxCfgClassifierOn() == 1 && VxGetIcInfo() == 9 && IdentifyFlow();
  ST_MatchPoint* winTmpl = nullptr;
  ST_MatchPoint* winSample = nullptr;
  uint16_t* winIndex = nullptr;
  if (keepWindow) {
    winTmpl = blocks.Take<ST_MatchPoint>(kCap);
    winSample = blocks.Take<ST_MatchPoint>(kCap + N);
    winIndex = blocks.Take<uint16_t>(kCap);
    if (!blocks.ok()) return -2;
  }

  // 2.-3. Pairing and cleaning.
  const uint32_t paired = VxPairDescriptors(sample, tmpl, algoMode, b.tempPointPos, b.samplePointPos);
  const uint32_t kept = VxCleanPairs(b.tempPointPos, b.samplePointPos, paired);
  if (IdentifyFlow()) gVeltMachInfo.pointNum = kept;
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...before ransac....pointNum = %d\n", kName, static_cast<int32_t>(kept));
  const uint32_t t1 = timing ? VxGetClockHook()() : 0;

  // 4. Consensus pose over rotation windows.
  const VxRansacForm form = VxRansacFormForSettings();
  int32_t best = 0;
  RotationWindows windows;
  const bool indexed = windows.Index(b.samplePointPos, kept);
  for (uint16_t k = 1; k <= RotationWindows::kWindows; ++k) {
    uint16_t n = 0;
    if (indexed) {
      // Fewer than four pairs cannot give a RANSAC pose, so such windows are skipped without
      // copying.
      if (windows.Size(k) < 4) continue;
      n = windows.Copy(k, b.tempPointPos, b.samplePointPos, b.tempPos, b.samplePos);
    } else {
      // Fallback scan for more than 2048 pairs. It builds the same window, in kept order.
      for (uint32_t i = 0; i < kept; ++i) {
        const uint16_t bin = b.samplePointPos[i].rotBin;
        if (bin != k && bin != k - 1) continue;
        b.tempPos[n] = b.tempPointPos[i];
        b.samplePos[n] = b.samplePointPos[i];
        ++n;
      }
    }
    if (n < 4) continue;
    ST_HMatrix est = kVxIdentityPose;
    // c is the inlier count of the window's pose; -2 reports refused memory inside RANSAC.
    const int32_t c = VxRansacNew(b.tempPos, b.samplePos, n, &est, b.matchIndex, form);
    if (c == -2) {
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...VxRansacAngle_32f() malloc fail, ret = %d\n", kName, c);
      return -2;
    }
    // Only a strictly larger consensus replaces the pose, so the earliest window with the most
    // inliers wins. If no window finds an inlier, H keeps the caller's value and m is 0.
    if (c <= best) continue;
    best = c;
    *H = est;
    // Inliers beyond kCap are counted in c but not recorded.
    const uint32_t cap = std::min<uint32_t>(static_cast<uint32_t>(c), kCap);
    for (uint32_t i = 0; i < cap; ++i) {
      const ST_MatchPoint& tp = b.tempPos[b.matchIndex[i]];
      const ST_MatchPoint& sp = b.samplePos[b.matchIndex[i]];
      gMatchDetail.tmplPoints[i] = VxPointOri{tp.x, tp.y, tp.ori};
      gMatchDetail.samplePoints[i] = VxPointOri{sp.x, sp.y, sp.ori};
    }
    // The whole winning window is kept, capped at kCap, together with its inlier indices for the
    // second stage.
    if (keepWindow) {
      const uint16_t size = static_cast<uint16_t>(std::min<uint32_t>(n, kCap));
      std::memcpy(winTmpl, b.tempPos, size * sizeof(ST_MatchPoint));
      std::memcpy(winSample, b.samplePos, size * sizeof(ST_MatchPoint));
      std::memcpy(winIndex, b.matchIndex, size * sizeof(uint16_t));
      st.winSize = size;
      st.winConsensus = static_cast<int32_t>(cap);
    }
    VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...in ransac....maxMatchNum = %d\n", kName, c);
    maxMatchNum = cap;
    // The kept pairs feed the hull and the affine fit of GeometricRescue. A window with too many
    // inliers leaves the pairs of an earlier winning window, if any.
    if (cap < VX_KEPT_PAIRS_MAX) {
      st.keptNum = static_cast<uint16_t>(cap);
      for (uint32_t i = 0; i < cap; ++i) {
        const ST_MatchPoint& tp = b.tempPos[b.matchIndex[i]];
        const ST_MatchPoint& sp = b.samplePos[b.matchIndex[i]];
        st.keptSample[i][0] = sp.x;
        st.keptSample[i][1] = sp.y;
        st.keptTmpl[i][0] = tp.x;
        st.keptTmpl[i][1] = tp.y;
        st.keptTmplInt[i][0] = static_cast<int16_t>(vx_rha_i32(tp.x));
        st.keptTmplInt[i][1] = static_cast<int16_t>(vx_rha_i32(tp.y));
      }
    }
    // For weak consensus (1..14 inliers), the pool receives the sample inliers and their template
    // partners mapped into the sample frame by the inverse pose.
    if (cap >= 1 && cap <= 14 && gWeakMatchPool != nullptr) {
      ST_HMatrix inv;
      VxInverseHMatrix(&inv, H);
      for (uint32_t i = 0; i < cap; ++i) {
        const ST_MatchPoint& tp = b.tempPos[b.matchIndex[i]];
        const ST_MatchPoint& sp = b.samplePos[b.matchIndex[i]];
        gWeakMatchPool->scratchSamplePoints[i] = VxPoint2f{sp.x, sp.y};
        gWeakMatchPool->scratchTmplPoints[i] =
            VxPoint2f{inv.m[0] * tp.x + inv.m[1] * tp.y + inv.m[2], inv.m[3] * tp.x + inv.m[4] * tp.y + inv.m[5]};
      }
    }
  }
  const int32_t m = best;
  st.m = m;
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...after ransac, m = %d\n", kName, m);
  // The pool's count is reset here and set again below only for a weak but well-agreeing match (m
  // under 15, r above 0.7).
  if (gWeakMatchPool != nullptr) gWeakMatchPool->scratchCount = 0;

  // 5. First binary comparison.
  if (m > 0) {
    const int32_t ret = CompareBinary(sample, tmpl, H, st.margin, 0, st.ov, &st.U);
    if (ret != 0) {
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...VxGetUniformRegSizeAll() malloc fail, ret = %d\n", kName, ret);
      return ret;
    }
    // Agreement ratio; for example, U 900 and ov[0] 999 give 0.9.
    st.r = static_cast<float>(st.U) / static_cast<float>(st.ov[0] + 1);
    // The overlap share is only reported, on a trace line: measured only when that line is written.
    if (VxLogWrites(VX_LOG_TRACE)) VxCalImageOverlap(H);
    if (m < 15 && st.r > 0.7f && gWeakMatchPool != nullptr) {
      gWeakMatchPool->scratchCount = static_cast<uint32_t>(m);
      gWeakMatchPool->scratchRatio = st.r;
    }
  }

  // 6. Records after the pose stage.
  gMatchDetail.regionSize = st.ov[0];
  gMatchDetail.matchNum = static_cast<uint32_t>(m);
  gMatchDetail.regionAgreePct = static_cast<uint8_t>(vx_cvtt_i32(st.r * 100.0f));
  // Overlap as a percentage of the image; the +1 keeps the divisor above 0.
  gMatchDetail.regionAreaPct = static_cast<uint8_t>(static_cast<uint32_t>(st.ov[0]) * 100u / (cols * rows + 1));
  const int32_t flow = VxAlgFlow();
  // Flow 1 and the identification flows record the pose-stage values. The quarter spread is added
  // only in identification flows.
  if (flow == 1 || IdentifyFlow()) {
    gVeltMachInfo.ransacScore = static_cast<uint32_t>(m);
    gVeltMachInfo.matchScore = m;
    gVeltMachInfo.binScore = 0;
    gVeltMachInfo.uniformSize = st.U;
    gVeltMachInfo.overlapsize = st.ov[0];
    gVeltMachInfo.ration = st.r;
    gVeltMachInfo.uniformSizeMaxValue = 0;
    gVeltMachInfo.uniformSizeMinValue = 0;
    gVeltMachInfo.minMaxRatio = 0.0f;
    if (IdentifyFlow()) {
      uint32_t qmax, qmin;
      QuarterRange(st.ov, &qmax, &qmin);
      gVeltMachInfo.uniformSizeMaxValue = qmax;
      gVeltMachInfo.uniformSizeMinValue = qmin;
      gVeltMachInfo.minMaxRatio = 4.0f * static_cast<float>(qmax) / static_cast<float>(st.ov[0] + 1);
    }
  }
  if (timing) {
    const uint32_t t2 = VxGetClockHook()();
    VX_LOG(VX_LOG_WARN, "%s...CalBoolDescriDist cost time = %d ms", kName, static_cast<int32_t>(t1 - t0));
    VX_LOG(VX_LOG_WARN, "%s...VxRansacNew cost time = %d ms", kName, static_cast<int32_t>(t2 - t1));
  }

  // The decision chain.
  st.winTmpl = winTmpl;
  st.winSample = winSample;
  st.winIndex = winIndex;
  const int32_t score = VxMatchDecision(st, sample, tmpl, H);
  // A negative result is an error code from the decision chain; it is passed on without the final
  // logs.
  if (score < 0) return score;
  if (timing) VX_LOG(VX_LOG_WARN, "%s...total cost time = %d ms", kName, static_cast<int32_t>(VxGetClockHook()() - t0));
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...leave, match score = %d\n", kName, score);
  return score;
}

/*
 * An alternative two-template matcher, plus the bin-check scoring and match-info accessors.
 * VxVerifyTwoTemplate_v2 drives the chain: VxPairBestTwo finds each sample keypoint's best and
 * second-best template descriptor, VxPairFilter keeps clear winners, VxTripletAffineConsensus fits
 * a pose from consistent triplets, and mask overlap, refits and VxRefineAffineByKeypoints may
 * improve that pose. VxAltScaleScore then scales the consensus count, and VxAltScoreVerdict may
 * cut it to 1. Frame size, mode, chip and flow are read from the configuration on every call.
 * Under some flows the results are written to the shared globals gVeltMachInfo, gAltMatchStats and
 * gMatchDetail and to the two counters.
 */
#include "match/vx_alt_matcher.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "state/vx_front_state.h"
#include "image/vx_alloc.h"
#include "image/vx_numeric.h"
#include "image/vx_pose_angle.h"
#include "image/vx_block.h"
#include "state/vx_match_cfg.h"
#include "match/vx_pose.h"
#include "match/vx_rule_tables.h"
#include "match/vx_template_geometry.h"
#include "state/vx_quality_cfg.h"

// Counts comparisons that VxVerifyTwoTemplate_v2 zeroed by its foreign-body test; it is
// incremented there and never reset in this file.
uint32_t gForeignBodyCnt = 0;
// Counts rule-table rejections in VxAltScoreVerdict, incremented only when the flow is 2, 4 or 5.
uint32_t gClassifierCutCnt = 0;
// Statistics of the latest VxVerifyTwoTemplate_v2 call, written only when FlowRecords holds for
// the current flow.
ST_AltMatchStats gAltMatchStats = {};

namespace {

// kPi and the band edges are in radians; the band 0.2617..2.8799 covers about 15 to 165 degrees of
// a half turn.
constexpr float kPi = 3.1415927f;
constexpr float kSpreadLow = 0.2617f, kSpreadHigh = 2.8799f;

// Counts the keypoints of the first two lists only, since every walk here stops at l < 2; a null
// template or feature buffer counts as 0.
uint32_t Total(const ST_SubTemplate* t) {
  if (t == nullptr || t->pTemplateFeature == nullptr) return 0;
  uint32_t n = 0;
  for (uint32_t l = 0; l < t->listCount && l < 2; ++l) n += t->N[l];
  return n;
}

// First buffer position and length of list l.
uint32_t ListStart(const ST_SubTemplate* t, uint32_t l) { return l == 0 ? 0 : t->N[0]; }
// List 1 starts right after list 0 in one buffer; a list the template lacks has length 0, so the
// fixed two-list loops skip it.
uint32_t ListLen(const ST_SubTemplate* t, uint32_t l) { return l < t->listCount && l < 2 ? t->N[l] : 0; }

struct Pt {
  float x, y;
};

// Applies a row-major 2x3 affine: x' = m0*x + m1*y + m2, y' = m3*x + m4*y + m5.
Pt Map(const float m[6], float x, float y) { return {m[0] * x + m[1] * y + m[2], m[3] * x + m[4] * y + m[5]}; }

// The flows whose calls write the shared match-info globals.
bool FlowRecords(int32_t flow) { return flow == 1 || flow == 2 || flow == 4 || flow == 5; }

// Orientation sets of the spread measure; variance of the chosen one.
struct Spread {
  // Two running sets: the orientation folded into [0, pi), and that value turned a quarter turn.
  // Each keeps only angles strictly inside the band, so angles near the wrap at 0/pi never enter a
  // set's variance.
  double sum1 = 0, sq1 = 0, sum2 = 0, sq2 = 0;
  uint32_t n1 = 0, n2 = 0;
  void Add(float o) {
    float a = o;
    // A negative orientation is moved up by pi so both directions of the same line count alike.
    if (a < 0.0f) a += kPi;
    if (a > kSpreadLow && a < kSpreadHigh) {
      sum1 += a;
      sq1 += static_cast<double>(a) * a;
      ++n1;
    }
    // Example: o = 0 gives a = 0 (outside the band, dropped) but b = pi/2 (inside, kept), so a
    // horizontal orientation still adds to set 2.
    float b = o + kPi / 2.0f;
    if (b < 0.0f)
      b += kPi;
    else if (b > kPi)
      b -= kPi;
    if (b > kSpreadLow && b < kSpreadHigh) {
      sum2 += b;
      sq2 += static_cast<double>(b) * b;
      ++n2;
    }
  }
  // Uses set 2 when it has at least 10 angles and more than set 1, else set 1 with at least 10,
  // else 0. The formula (n*sq - sum^2)/n^2 is the mean of squares minus the squared mean; ten
  // equal angles give 0.
  float Variance() const {
    const auto var = [](double sum, double sq, uint32_t n) {
      const double dn = n;
      return static_cast<float>((dn * sq - sum * sum) / (dn * dn));
    };
    if (n2 >= 10 && n2 > n1) return var(sum2, sq2, n2);
    if (n1 >= 10) return var(sum1, sq1, n1);
    return 0.0f;
  }
};

// Masks are row-major with `cols` bytes per row; the callers check x and y against the frame
// first.
bool MaskAt(const uint8_t* mask, int32_t x, int32_t y, int32_t cols) {
  return mask[static_cast<size_t>(y) * static_cast<size_t>(cols) + static_cast<size_t>(x)] != 0;
}

// The shared walk of the overlap statistics: keypoints of `from` (lists [l0, l1)) kept when their
// rounded image lies in the frame and both masks hold; hits (when `to` is given) within 1.5.
void OverlapWalk(const ST_SubTemplate* from, const ST_SubTemplate* to, const uint8_t* ownMask, const uint8_t* otherMask,
                 const float pose[6], VxPointOri* scratch, uint16_t* kept, uint16_t* hits, float* spread) {
  // Frame bounds come from the configured image size, so the masks must be rows x cols.
  const int32_t rows = static_cast<int32_t>(VxCfgImageRows()), cols = static_cast<int32_t>(VxCfgImageCols());
  uint32_t nKept = 0, nHits = 0;
  Spread s;
  for (uint32_t l = 0; l < 2; ++l) {
    const uint32_t start = ListStart(from, l), len = ListLen(from, l);
    for (uint32_t i = 0; i < len; ++i) {
      const ST_Feature& f = from->pTemplateFeature[start + i];
      // A keypoint at the same position (within 1e-6) as one already kept is skipped, so repeated
      // keypoints count once.
      bool dup = false;
      for (uint32_t j = 0; j < nKept && !dup; ++j)
        dup = std::fabs(scratch[j].x - f.x) < 1e-6f && std::fabs(scratch[j].y - f.y) < 1e-6f;
      if (dup) continue;
      const Pt p = Map(pose, f.x, f.y);
      // Both the mapped and the own position are rounded with vx_rha_i32 before the frame and mask
      // lookups.
      const int32_t px = vx_rha_i32(p.x), py = vx_rha_i32(p.y);
      const int32_t fx = vx_rha_i32(f.x), fy = vx_rha_i32(f.y);
      // Both the mapped point and the point itself must fall inside the frame before either mask
      // is read.
      if (px < 0 || px >= cols || py < 0 || py >= rows) continue;
      if (fx < 0 || fx >= cols || fy < 0 || fy >= rows) continue;
      // The keypoint must lie in its own valid mask and land in the other side's valid mask under
      // the pose.
      if (!MaskAt(ownMask, fx, fy, cols) || !MaskAt(otherMask, px, py, cols)) continue;
      // scratch receives one entry per kept keypoint, so it needs room for Total(from) entries.
      scratch[nKept++] = VxPointOri{f.x, f.y, f.orientation};
      s.Add(f.orientation);
      if (to == nullptr) continue;
      // Hits are searched only in the same list of `to`, so keypoints of different lists never
      // match.
      const uint32_t ts = ListStart(to, l), tl = ListLen(to, l);
      for (uint32_t j = 0; j < tl; ++j) {
        const ST_Feature& g = to->pTemplateFeature[ts + j];
        // A hit is a box test, within 1.5 pixels on each axis; the break counts at most one hit
        // per kept keypoint.
        if (std::fabs(g.x - p.x) < 1.5f && std::fabs(g.y - p.y) < 1.5f) {
          ++nHits;
          break;
        }
      }
    }
  }
  *kept = static_cast<uint16_t>(nKept);
  // hits is optional, which is what lets VxKeypointOriVariance pass null.
  if (hits != nullptr) *hits = static_cast<uint16_t>(nHits);
  *spread = s.Variance();
}

// Binary agreement of the sample onto the template under T, per pixel rounded half away from zero.
float PixelAgreement(const uint8_t* tmplMask, const uint8_t* sampleMask, const uint8_t* tmplBin,
                     const uint8_t* sampleBin, const float T[6], int32_t rows, int32_t cols) {
  uint32_t counted = 0, agree = 0;
  for (int32_t y = 0; y < rows; ++y)
    for (int32_t x = 0; x < cols; ++x) {
      const size_t i = static_cast<size_t>(y) * static_cast<size_t>(cols) + static_cast<size_t>(x);
      // Only pixels in the sample's valid mask are considered; T carries each one into template
      // coordinates.
      if (sampleMask[i] == 0) continue;
      const Pt r = Map(T, static_cast<float>(x), static_cast<float>(y));
      const int32_t rx = vx_rha_i32(r.x), ry = vx_rha_i32(r.y);
      // Mapped pixels outside the frame or outside the template mask are not counted at all, so
      // they lower neither side of the ratio.
      if (rx < 0 || rx >= cols || ry < 0 || ry >= rows) continue;
      const size_t j = static_cast<size_t>(ry) * static_cast<size_t>(cols) + static_cast<size_t>(rx);
      if (tmplMask[j] == 0) continue;
      ++counted;
      // Agreement means both bits are zero or both are nonzero.
      if ((sampleBin[i] != 0) == (tmplBin[j] != 0)) ++agree;
    }
  // Returns 0 when nothing overlaps. Example: 100 counted pixels with 80 agreeing gives 0.8.
  return counted == 0 ? 0.0f : static_cast<float>(agree) / static_cast<float>(counted);
}

}  // namespace

// Each result holds two alternative limit sets, and VxAltPosePasses accepts a pose meeting either
// of them. Triplet fits get the tighter sets, and mode 4 gets looser ones in both cases.
VxAffineLimits VxAltPoseLimits(bool forTriplets) {
  const bool mode4 = VxCfgAlgoMode() == 4;
  if (forTriplets)
    return mode4 ? VxAffineLimits{0.12f, 0.12f, 3.5f, 0.1f, 0.1f, 5.0f}
                 : VxAffineLimits{0.08f, 0.06f, 3.5f, 0.08f, 0.06f, 3.5f};
  return mode4 ? VxAffineLimits{0.16f, 0.16f, 3.5f, 0.1f, 0.1f, 8.0f}
               : VxAffineLimits{0.1f, 0.08f, 3.5f, 0.1f, 0.08f, 3.5f};
}

bool VxAltPosePasses(const float pose[6], const VxAffineLimits& lim) {
  float rotation = 0.0f, shear = 0.0f, sx = 0.0f, sy = 0.0f;
  // VxCalcMatrixInfo splits the pose into rotation, shear and the two scale terms; rotation is not
  // limited here.
  VxCalcMatrixInfo(pose, &rotation, &shear, &sx, &sy);
  const auto passes = [&](float scale, float diff, float shearLimit) {
    // Written so that a NaN anywhere fails the test.
    return std::fabs(sx) < scale && std::fabs(sy) < scale && std::fabs(sx - sy) < diff && shear < shearLimit;
  };
  // Example: a pose that fails the first set's shear limit can still pass through the second set.
  return passes(lim.scaleA, lim.diffA, lim.shearA) || passes(lim.scaleB, lim.diffB, lim.shearB);
}

// For each sample keypoint, keeps the highest and second-highest descriptor similarity over
// template keypoints of the same list, plus their buffer positions. Slot k runs over both lists,
// so it equals the keypoint's buffer position. sims and positions need 2*Total(sample) entries.
// With an empty template list both results stay 0 at position 0. A value equal to the best does
// not displace it but can become the second.
void VxPairBestTwo(const ST_SubTemplate* sample, const ST_SubTemplate* tmpl, uint16_t* sims, uint16_t* positions,
                   uint16_t* count) {
  if (sample == nullptr || tmpl == nullptr || sims == nullptr || positions == nullptr || count == nullptr) return;
  uint32_t k = 0;
  if (Total(sample) != 0 && tmpl->pTemplateFeature != nullptr) {
    for (uint32_t l = 0; l < 2; ++l) {
      const uint32_t ss = ListStart(sample, l), sl = ListLen(sample, l);
      const uint32_t ts = ListStart(tmpl, l), tl = ListLen(tmpl, l);
      for (uint32_t i = 0; i < sl; ++i, ++k) {
        uint32_t best = 0, second = 0, bestPos = 0, secondPos = 0;
        const uint32_t* d = sample->pTemplateFeature[ss + i].descriptor;
        for (uint32_t j = 0; j < tl; ++j) {
          // Higher similarity is taken as better, since only larger values replace best.
          const uint32_t s = VxDescriptorSimilarity(d, tmpl->pTemplateFeature[ts + j].descriptor);
          if (s > best) {
            second = best;
            secondPos = bestPos;
            best = s;
            bestPos = ts + j;
          } else if (s > second) {
            second = s;
            secondPos = ts + j;
          }
        }
        // Similarities and positions are stored narrowed to 16 bits.
        sims[2 * k] = static_cast<uint16_t>(best);
        sims[2 * k + 1] = static_cast<uint16_t>(second);
        positions[2 * k] = static_cast<uint16_t>(bestPos);
        positions[2 * k + 1] = static_cast<uint16_t>(secondPos);
      }
    }
  }
  *count = static_cast<uint16_t>(k);
}

// A ratio test keeps sample slot k only when best > 159 and best*num > second*den, that is best
// above second*60/59, or second*50/49 when strict. Example with 59/60: best 200 and second 197
// give 11800 > 11820, which fails. Best 200 and second 196 give 11800 > 11760, which passes. Kept
// candidates come out sorted by best, descending.
void VxPairFilter(const ST_SubTemplate* sample, const uint16_t* sims, const uint16_t* positions, uint16_t count,
                  ST_AltCandidate* candidates, uint16_t* candidateCount) {
  if (sample == nullptr || sims == nullptr || positions == nullptr || candidates == nullptr ||
      candidateCount == nullptr)
    return;
  const uint16_t ic = VxGetIcInfo();
  // The stricter ratio applies only in mode 5 on chips 12 and 16.
  const bool strict = VxCfgAlgoMode() == 5 && (ic == 12 || ic == 16);
  const uint32_t num = strict ? 49 : 59, den = strict ? 50 : 60;
  // Slots past Total(sample) are ignored, because slot k is read as sample buffer position k
  // below.
  const uint32_t n = std::min<uint32_t>(count, Total(sample));
  uint32_t held = 0;
  for (uint32_t k = 0; k < n; ++k) {
    const uint32_t b = sims[2 * k], s = sims[2 * k + 1];
    if (!(b > 159 && b * num > s * den)) continue;
    const ST_Feature& f = sample->pTemplateFeature[k];
    // Two sample keypoints at the same position share one candidate; the later one replaces it
    // only with a strictly higher best.
    bool same = false;
    for (uint32_t c = 0; c < held && !same; ++c) {
      const ST_Feature& g = sample->pTemplateFeature[candidates[c].samplePos];
      if (std::fabs(g.x - f.x) < 1e-6f && std::fabs(g.y - f.y) < 1e-6f) {
        same = true;
        if (b > candidates[c].best)
          candidates[c] = {static_cast<uint16_t>(k), positions[2 * k], static_cast<uint16_t>(b),
                           static_cast<uint16_t>(s)};
      }
    }
    if (same) continue;
    const ST_AltCandidate cand{static_cast<uint16_t>(k), positions[2 * k], static_cast<uint16_t>(b),
                               static_cast<uint16_t>(s)};
    // When the candidate table is full, a new pair replaces the weakest one only if its best is
    // strictly higher; weaker pairs are dropped.
    if (held == VX_ALT_MAX_CANDIDATES) {
      uint32_t weakest = 0;
      for (uint32_t c = 1; c < held; ++c)
        if (candidates[c].best < candidates[weakest].best) weakest = c;
      if (b > candidates[weakest].best) candidates[weakest] = cand;
    } else {
      candidates[held++] = cand;
    }
  }
  // Bubble sort, descending by best; equal entries are never swapped, so ties keep their earlier
  // order.
  for (uint32_t pass = 0; pass + 1 < held; ++pass)
    for (uint32_t c = 0; c + 1 < held; ++c)
      if (candidates[c].best < candidates[c + 1].best) std::swap(candidates[c], candidates[c + 1]);
  *candidateCount = static_cast<uint16_t>(held);
}

// Searches triplets i<j<k of the pairs A[p]->B[p]. A triplet is fitted only when its pairwise
// squared distances agree within a factor of 0.833..1.2 and its orientation changes are each
// within kOriLimit of their mean. The fitted affine must pass the triplet limits. It is scored by
// the pairs whose orientation change is near that mean and whose squared residual is below 4.5.
// The best count wins, with ties going to a mean error lower by more than 0.01.
void VxTripletAffineConsensus(const VxPointOri* A, const VxPointOri* B, uint16_t n, float pose[6],
                              uint8_t flags[VX_ALT_MAX_CANDIDATES], uint16_t* best) {
  if (A == nullptr || B == nullptr || pose == nullptr || flags == nullptr || best == nullptr) return;
  const uint32_t m = std::min<uint32_t>(n, VX_ALT_MAX_CANDIDATES);
  // Outputs are cleared first, so with no accepted triplet the pose is all zeros and *best is 0.
  std::memset(pose, 0, 6 * sizeof(float));
  std::memset(flags, 0, VX_ALT_MAX_CANDIDATES);
  *best = 0;
  const VxAffineLimits lim = VxAltPoseLimits(true);
  const auto sq = [](const VxPointOri* P, uint32_t i, uint32_t j) {
    const float dx = P[i].x - P[j].x, dy = P[i].y - P[j].y;
    return dx * dx + dy * dy;
  };
  const auto distOk = [&](uint32_t i, uint32_t j) {
    const float a = sq(A, i, j), b = sq(B, i, j);
    // On squared distances, the 0.833..1.2 band allows about 9 percent difference in length; each
    // pair's distance is checked in A and in B.
    return 0.833333f * b < a && a < 1.2f * b;
  };
  // kOriLimit is pi/12 radians, that is 15 degrees.
  constexpr float kOriLimit = 0.26179937f;
  uint32_t bestCount = 0;
  float bestMean = 0.0f;
  uint8_t trial[VX_ALT_MAX_CANDIDATES];
  for (uint32_t i = 0; i + 2 < m; ++i)
    for (uint32_t j = i + 1; j + 1 < m; ++j) {
      // The (i, j) distance test is done before the k loop so that a failing pair skips all its
      // triplets.
      if (!distOk(i, j)) continue;
      for (uint32_t k = j + 1; k < m; ++k) {
        const float ai = A[i].ori - B[i].ori, aj = A[j].ori - B[j].ori, ak = A[k].ori - B[k].ori;
        const float mean = (ai + aj + ak) * 0.333333f;
        if (!(std::fabs(ai - mean) < kOriLimit && std::fabs(aj - mean) < kOriLimit && std::fabs(ak - mean) < kOriLimit))
          continue;
        if (!distOk(i, k) || !distOk(j, k)) continue;
        const float src[6] = {A[i].x, A[i].y, A[j].x, A[j].y, A[k].x, A[k].y};
        const float dst[6] = {B[i].x, B[i].y, B[j].x, B[j].y, B[k].x, B[k].y};
        float T[6];
        VxFitAffine(src, dst, 3, T);
        if (!VxAltPosePasses(T, lim)) continue;
        uint32_t count = 0;
        float errSum = 0.0f;
        for (uint32_t p = 0; p < m; ++p) {
          trial[p] = 0;
          if (!(std::fabs((A[p].ori - B[p].ori) - mean) <= kOriLimit)) continue;
          const Pt q = Map(T, A[p].x, A[p].y);
          const float e = (B[p].x - q.x) * (B[p].x - q.x) + (B[p].y - q.y) * (B[p].y - q.y);
          // A squared residual below 4.5 means the mapped point lies within about 2.12 pixels of
          // its partner.
          if (!(e < 4.5f)) continue;
          trial[p] = 1;
          ++count;
          errSum += e;
        }
        const float errMean = count == 0 ? 0.0f : errSum / static_cast<float>(count);
        // A triplet with no inliers never replaces the stored pose, so an all-zero result is kept
        // in that case.
        if (count > bestCount || (count == bestCount && count > 0 && errMean < bestMean - 0.01f)) {
          bestCount = count;
          bestMean = errMean;
          std::memcpy(pose, T, sizeof(T));
          std::memcpy(flags, trial, m);
          // Reaching 20 inliers ends the search at once with that pose.
          if (bestCount >= 20) {
            *best = static_cast<uint16_t>(bestCount);
            return;
          }
        }
      }
    }
  *best = static_cast<uint16_t>(bestCount);
}

// Maps each sample keypoint by pose. Keypoints landing strictly inside the frame are paired with
// the first template keypoint of the same list within a 3-pixel box, which is the first found and
// not the nearest. At most 100 pairs are taken. With at least 8 pairs it least-squares fits a new
// affine into refined and scores it with PixelAgreement. Otherwise, or on null input, refined and
// agreement are left untouched, so callers preset them.
void VxRefineAffineByKeypoints(const ST_SubTemplate* tmpl, const ST_SubTemplate* sample, const uint8_t* tmplMask,
                               const uint8_t* sampleMask, const uint8_t* tmplBin, const uint8_t* sampleBin,
                               const float pose[6], float refined[6], float* agreement) {
  if (tmpl == nullptr || sample == nullptr || tmplMask == nullptr || sampleMask == nullptr || tmplBin == nullptr ||
      sampleBin == nullptr || pose == nullptr || refined == nullptr || agreement == nullptr ||
      tmpl->pTemplateFeature == nullptr || sample->pTemplateFeature == nullptr)
    return;
  const int32_t rows = static_cast<int32_t>(VxCfgImageRows()), cols = static_cast<int32_t>(VxCfgImageCols());
  constexpr uint32_t kMaxPairs = 100;
  float src[2 * kMaxPairs], dst[2 * kMaxPairs];
  uint32_t pairs = 0;
  for (uint32_t l = 0; l < 2 && pairs < kMaxPairs; ++l) {
    const uint32_t ss = ListStart(sample, l), sl = ListLen(sample, l);
    const uint32_t ts = ListStart(tmpl, l), tl = ListLen(tmpl, l);
    for (uint32_t i = 0; i < sl && pairs < kMaxPairs; ++i) {
      const ST_Feature& s = sample->pTemplateFeature[ss + i];
      const Pt p = Map(pose, s.x, s.y);
      if (!(p.x > 0.0f && p.x < static_cast<float>(cols) && p.y > 0.0f && p.y < static_cast<float>(rows))) continue;
      for (uint32_t j = 0; j < tl; ++j) {
        const ST_Feature& t = tmpl->pTemplateFeature[ts + j];
        if (std::fabs(t.x - p.x) < 3.0f && std::fabs(t.y - p.y) < 3.0f) {
          src[2 * pairs] = s.x;
          src[2 * pairs + 1] = s.y;
          dst[2 * pairs] = t.x;
          dst[2 * pairs + 1] = t.y;
          ++pairs;
          break;
        }
      }
    }
  }
  // Below 8 pairs the outputs keep the caller's values; VxVerifyTwoTemplate_v2 presets zeros,
  // which then fail its improvement test.
  if (pairs < 8) return;
  float T[6];
  VxFitAffine(src, dst, static_cast<int32_t>(pairs), T);
  std::memcpy(refined, T, sizeof(T));
  *agreement = PixelAgreement(tmplMask, sampleMask, tmplBin, sampleBin, T, rows, cols);
}

// counts[0] receives the kept sample keypoints and counts[1] those with a template hit; scratch
// needs Total(sample) entries. On null input nothing is written.
void VxKeypointOverlapStats(const ST_SubTemplate* sample, const ST_SubTemplate* tmpl, const uint8_t* sampleMask,
                            const uint8_t* tmplMask, const float pose[6], VxPointOri* scratch, uint16_t counts[2],
                            float* spread) {
  if (sample == nullptr || tmpl == nullptr || sampleMask == nullptr || tmplMask == nullptr || pose == nullptr ||
      scratch == nullptr || counts == nullptr || spread == nullptr || sample->pTemplateFeature == nullptr ||
      tmpl->pTemplateFeature == nullptr)
    return;
  OverlapWalk(sample, tmpl, sampleMask, tmplMask, pose, scratch, &counts[0], &counts[1], spread);
}

// The same walk as the overlap statistics without the hit search, giving only the kept count and
// the orientation spread.
void VxKeypointOriVariance(const ST_SubTemplate* t, const uint8_t* ownMask, const uint8_t* otherMask,
                           const float pose[6], VxPointOri* scratch, uint16_t* kept, float* spread) {
  if (t == nullptr || ownMask == nullptr || otherMask == nullptr || pose == nullptr || scratch == nullptr ||
      kept == nullptr || spread == nullptr || t->pTemplateFeature == nullptr)
    return;
  OverlapWalk(t, nullptr, ownMask, otherMask, pose, scratch, kept, nullptr, spread);
}

// Links keypoints of a and b one-to-one under pose (a to b) and its inverse (b to a), then reports
// linked percentages. Returns -1 on null or empty input, -2 when the status bytes cannot be taken,
// and 0 otherwise. ratios holds three groups (list 0, list 1, both). Each group has linked over
// linked-plus-unlinked for a, for b, and for both sides. A ratio is -1 when its denominator is 0.
int32_t VxKeypointCorrespondence(const ST_SubTemplate* a, const ST_SubTemplate* b, uint32_t width, uint32_t height,
                                 const ST_HMatrix* pose, float ratios[9]) {
  if (a == nullptr || b == nullptr || pose == nullptr || ratios == nullptr || Total(a) == 0 || Total(b) == 0) return -1;
  enum : uint8_t { kDuplicate = 1, kLinked = 2, kOverlap = 4 };
  // One status byte per keypoint holds the flag bits; the flag logic needs every byte to start at
  // zero.
  VxBlocks work(VxBlocks::kHeapWiped);
  uint8_t* sa = work.Take<uint8_t>(Total(a));
  uint8_t* sb = work.Take<uint8_t>(Total(b));
  if (!work.ok()) return -2;
  ST_HMatrix inverse;
  VxInverseHMatrix(&inverse, pose);
  // Within a list, a keypoint within 0.5 pixels on both axes of an earlier non-duplicate is marked
  // duplicate and skipped by every later step.
  const auto markDuplicates = [](const ST_SubTemplate* t, uint8_t* st) {
    for (uint32_t l = 0; l < 2; ++l) {
      const uint32_t s = ListStart(t, l), n = ListLen(t, l);
      for (uint32_t i = 1; i < n; ++i)
        for (uint32_t j = 0; j < i; ++j) {
          if (st[s + j] & kDuplicate) continue;
          const ST_Feature& p = t->pTemplateFeature[s + i];
          const ST_Feature& q = t->pTemplateFeature[s + j];
          if (std::fabs(p.x - q.x) < 0.5f && std::fabs(p.y - q.y) < 0.5f) {
            st[s + i] |= kDuplicate;
            break;
          }
        }
    }
  };
  markDuplicates(a, sa);
  markDuplicates(b, sb);
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  // Maps every free keypoint of `from` (list l), marks its overlap and links it with the nearest
  // free keypoint of `to`.
  const auto linkPass = [&](const ST_SubTemplate* from, uint8_t* sf, const ST_SubTemplate* to, uint8_t* st,
                            const float* m, uint32_t l) {
    const uint32_t fs = ListStart(from, l), fn = ListLen(from, l);
    const uint32_t ts = ListStart(to, l), tn = ListLen(to, l);
    for (uint32_t i = 0; i < fn; ++i) {
      if (sf[fs + i] & (kDuplicate | kLinked)) continue;
      const ST_Feature& f = from->pTemplateFeature[fs + i];
      const Pt p = Map(m, f.x, f.y);
      // Overlap means the mapped point lies at least 3 pixels inside the width x height frame;
      // only such unlinked points count against the ratios.
      if (p.x >= 3.0f && p.x <= w - 3.0f && p.y >= 3.0f && p.y <= h - 3.0f) sf[fs + i] |= kOverlap;
      int32_t nearest = -1;
      float nearestD = 0.0f;
      for (uint32_t j = 0; j < tn; ++j) {
        if (st[ts + j] & (kDuplicate | kLinked)) continue;
        const ST_Feature& g = to->pTemplateFeature[ts + j];
        const float d = (g.x - p.x) * (g.x - p.x) + (g.y - p.y) * (g.y - p.y);
        // Greedy nearest search over still-free keypoints; results depend on keypoint order, since
        // a link made earlier removes both points.
        if (nearest < 0 || d < nearestD) {
          nearest = static_cast<int32_t>(j);
          nearestD = d;
        }
      }
      if (nearest < 0) continue;
      const ST_Feature& g = to->pTemplateFeature[ts + static_cast<uint32_t>(nearest)];
      // A link needs squared distance below 8 and both axis offsets below 2 pixels.
      if (nearestD < 8.0f && std::fabs(g.x - p.x) < 2.0f && std::fabs(g.y - p.y) < 2.0f) {
        sf[fs + i] |= kLinked;
        st[ts + static_cast<uint32_t>(nearest)] |= kLinked;
      }
    }
  };
  for (uint32_t l = 0; l < 2; ++l) {
    linkPass(a, sa, b, sb, pose->m, l);
    // The reverse pass only tries keypoints left free by the forward pass, and marks overlap for
    // b's free keypoints.
    linkPass(b, sb, a, sa, inverse.m, l);
  }
  uint32_t L[3] = {}, ua[3] = {}, ub[3] = {};
  const auto tally = [](const ST_SubTemplate* t, const uint8_t* st, uint32_t l, uint32_t* linked, uint32_t* unlinked) {
    const uint32_t s = ListStart(t, l), n = ListLen(t, l);
    for (uint32_t i = 0; i < n; ++i) {
      if (st[s + i] & kDuplicate) continue;
      if (st[s + i] & kLinked) {
        if (linked != nullptr) ++*linked;
      } else if (st[s + i] & kOverlap) {
        ++*unlinked;
      }
    }
  };
  for (uint32_t l = 0; l < 2; ++l) {
    tally(a, sa, l, &L[l], &ua[l]);
    // Links are one-to-one, so a's linked count also equals b's, and only a is tallied for L.
    tally(b, sb, l, nullptr, &ub[l]);
    L[2] += L[l];
    ua[2] += ua[l];
    ub[2] += ub[l];
  }
  const auto ratio = [](uint32_t linked, uint32_t den) {
    // Example: L = 30, ua = 10, ub = 20 gives 75, 60 and 50.
    return den == 0 ? -1.0f : static_cast<float>(linked * 100) / static_cast<float>(den);
  };
  for (uint32_t g = 0; g < 3; ++g) {
    ratios[3 * g] = ratio(L[g], ua[g] + L[g]);
    ratios[3 * g + 1] = ratio(L[g], ub[g] + L[g]);
    ratios[3 * g + 2] = ratio(L[g], ua[g] + ub[g] + L[g]);
  }
  return 0;
}

// Scales the consensus count by the best overlap ratio when that ratio is below the mode limit
// (0.81 in mode 4, else 0.83). Example: consensus 10 at ratio 0.7 gives 7, while at 0.9 it stays
// 10.
int32_t VxAltScaleScore(int32_t consensus, float bestRatio) {
  const float limit = VxCfgAlgoMode() == 4 ? 0.81f : 0.83f;
  return bestRatio < limit ? vx_rha_i32(static_cast<float>(consensus) * bestRatio) : consensus;
}

// Only scores 6..11 can change, and 1 is the rejection value. A 6 is raised to 7 in mode 4 when
// all the listed conditions hold, and otherwise returned as is. A 7 or 8 is rejected on a small
// area, a small area with low spread, or a hull under 100. Scores up to 9 with a large area but
// low ratio are rejected. Last, the chip and mode choose a rule table that may reject.
int32_t VxAltScoreVerdict(const VxAltVerdictInput& in) {
  const uint8_t mode = VxCfgAlgoMode();
  int32_t score = in.score;
  if (score < 6 || score > 11) return score;
  if (score < 7) {
    const bool raise = mode == 4 && in.consensus >= 6 && in.bestRatio > 0.84f && in.areaPct >= 23 &&
                       (in.meanBest > 215 || in.spread > 0.03f) && in.hullArea > 100;
    if (!raise) return score;
    score = 7;
  }
  if ((score == 7 || score == 8) && ((in.areaPct <= 20 && in.spread < 0.03f) || in.areaPct <= 15 || in.hullArea < 100))
    return 1;
  // Example: score 8 with areaPct 86 returns 1, whatever the ratio.
  if ((score <= 9 && in.areaPct >= 75 && in.bestRatio < 0.76f) || (score <= 8 && in.areaPct >= 85)) return 1;
  if (VxCfgClassifierOn() == 0) return score;
  const uint16_t ic = VxGetIcInfo();
  uint32_t rejectMode = 0;
  if (ic == 10 && mode == 4)
    rejectMode = 1;
  else if (ic == 14 && mode == 5)
    rejectMode = 2;
  else if (ic == 16 && mode == 5)
    rejectMode = 3;
  else if (ic == 12 && mode == 5)
    rejectMode = 4;
  if (rejectMode == 0) return score;
  // The rule table sees integers: consensus, hits, ratio and spread scaled by 100 and rounded,
  // area percent and branch count.
  const int16_t v[6] = {static_cast<int16_t>(in.consensus),
                        static_cast<int16_t>(in.hits),
                        static_cast<int16_t>(vx_rha_i32(in.bestRatio * 100.0f)),
                        static_cast<int16_t>(in.areaPct),
                        static_cast<int16_t>(vx_rha_i32(in.spread * 100.0f)),
                        static_cast<int16_t>(in.branches)};
  if (!VxRuleTableReject(v, rejectMode)) return score;
  const int32_t flow = VxAlgFlow();
  if (flow == 2 || flow == 4 || flow == 5) ++gClassifierCutCnt;
  return 1;
}

// Full comparison: pairs, consensus, mask-based pose choice, score scaling, foreign-body test and
// verdict; the last two arguments are unused. Returns -1 on null input and -2 when a scratch block
// is refused or the hull or branch count fails. Otherwise it returns the verdict or scaled score
// and writes the chosen pose.
int32_t VxVerifyTwoTemplate_v2(const ST_SubTemplate* sample, const ST_SubTemplate* tmpl, ST_HMatrix* pose,
                               uint8_t /*recallMode*/, int32_t /*altArg*/) {
  if (sample == nullptr || tmpl == nullptr || pose == nullptr) return -1;
  const int32_t rows = static_cast<int32_t>(VxCfgImageRows()), cols = static_cast<int32_t>(VxCfgImageCols());
  const VxAffineLimits limits = VxAltPoseLimits(false);
  const uint32_t ns = Total(sample);
  const int64_t plane = static_cast<int64_t>(rows) * cols;

  // All working buffers come from one block set and are released with it on return.
  VxBlocks work(VxBlocks::kPool);
  // The best-two table has room for every sample keypoint.
  uint16_t* sims = work.Take<uint16_t>(2 * static_cast<int64_t>(std::max<uint32_t>(ns, 1)));
  uint16_t* positions = work.Take<uint16_t>(2 * static_cast<int64_t>(std::max<uint32_t>(ns, 1)));
  VxPointOri* scratch = work.Take<VxPointOri>(std::max<uint32_t>(ns, 1));
  // Four rows x cols byte planes are unpacked from the templates' packed bit masks.
  uint8_t* tmplBin = work.Take<uint8_t>(plane);
  uint8_t* sampleBin = work.Take<uint8_t>(plane);
  uint8_t* tmplMask = work.Take<uint8_t>(plane);
  uint8_t* sampleMask = work.Take<uint8_t>(plane);
  if (!work.ok()) return -2;

  uint16_t count = 0, n = 0;
  ST_AltCandidate cand[VX_ALT_MAX_CANDIDATES];
  VxPairBestTwo(sample, tmpl, sims, positions, &count);
  VxPairFilter(sample, sims, positions, count, cand, &n);
  VxPointOri A[VX_ALT_MAX_CANDIDATES], B[VX_ALT_MAX_CANDIDATES];
  // Candidate i becomes the point pair A[i] -> B[i] in sample and template coordinates.
  for (uint16_t i = 0; i < n; ++i) {
    const ST_Feature& s = sample->pTemplateFeature[cand[i].samplePos];
    const ST_Feature& t = tmpl->pTemplateFeature[cand[i].tmplPos];
    A[i] = {s.x, s.y, s.orientation};
    B[i] = {t.x, t.y, t.orientation};
  }
  float T1[6];
  uint8_t flags[VX_ALT_MAX_CANDIDATES];
  uint16_t c = 0;
  VxTripletAffineConsensus(A, B, n, T1, flags, &c);
  // Before any mask stage the score is the raw consensus count.
  int32_t score = c;

  // Statistics of the flagged candidates.
  uint32_t k = 0, strong = 0, sumBest = 0, sumSecond = 0;
  float srcPts[2 * VX_ALT_MAX_CANDIDATES], dstPts[2 * VX_ALT_MAX_CANDIDATES];
  int32_t hullPts[2 * VX_ALT_MAX_CANDIDATES];
  for (uint16_t i = 0; i < n; ++i) {
    if (!flags[i]) continue;
    // Strong means best at least 221 and best above second*20/19.
    if (cand[i].best >= 221 && cand[i].best * 19u > cand[i].second * 20u) ++strong;
    sumBest += cand[i].best;
    sumSecond += cand[i].second;
    srcPts[2 * k] = A[i].x;
    srcPts[2 * k + 1] = A[i].y;
    dstPts[2 * k] = B[i].x;
    dstPts[2 * k + 1] = B[i].y;
    hullPts[2 * k] = vx_rha_i32(B[i].x);
    hullPts[2 * k + 1] = vx_rha_i32(B[i].y);
    ++k;
  }
  // Means are rounded to nearest: best sum 1000 over 3 inliers gives (1000 + 1) / 3 = 333.
  const uint32_t meanBest = k == 0 ? 0 : (sumBest + k / 2) / k;
  const uint32_t meanGap = k == 0 ? 0 : (sumBest - sumSecond + k / 2) / k;

  float bestPose[6];
  std::memcpy(bestPose, T1, sizeof(T1));
  float bestRatio = 0.0f, spread = 0.0f;
  uint32_t o1 = 0, areaPct = 0, hullArea = 0, branches = 0, hitPct = 0;
  uint16_t counts[2] = {0, 0};
  int32_t result = score;
  int32_t step9Score = score;
  bool failed = false;
  // A single-pass loop, so every break jumps to the shared pose and record writing below.
  do {
    // With fewer than 6 consensus pairs the mask stages are skipped; the pose stays T1 and the
    // result is the count.
    if (c < 6) break;
    const auto r = static_cast<uint32_t>(rows), cc = static_cast<uint32_t>(cols);
    VxUnpackBitMask(tmpl->templateBinDiscr, r, cc, tmplBin);
    VxUnpackBitMask(sample->templateBinDiscr, r, cc, sampleBin);
    VxUnpackBitMask(tmpl->templatePixValid, r, cc, tmplMask);
    VxUnpackBitMask(sample->templatePixValid, r, cc, sampleMask);
    uint16_t ov[2] = {0, 0};
    // The ratio of T1 starts the comparison, and ov[0] and ov[1] feed the area percentage and the
    // foreign-body test.
    bestRatio = VxCalcMaskOverlap(tmplMask, tmplBin, sampleMask, sampleBin, rows, cols, T1, ov);
    o1 = ov[0];
    const uint32_t o2 = ov[1];
    const uint32_t size = static_cast<uint32_t>(plane);
    // areaPct is rounded to nearest: a 96x96 frame (9216 pixels) with o1 = 4608 gives 50.
    areaPct = (o1 * 100 + size / 2) / size;
    float T2[6];
    // Refits on all k inlier pairs. T2 replaces the pose only if it passes the limits and raises
    // the ratio.
    VxFitAffine(srcPts, dstPts, static_cast<int32_t>(k), T2);
    uint16_t ov2[2];
    const float ratio2 = VxCalcMaskOverlap(tmplMask, tmplBin, sampleMask, sampleBin, rows, cols, T2, ov2);
    if (VxAltPosePasses(T2, limits) && ratio2 > bestRatio) {
      std::memcpy(bestPose, T2, sizeof(T2));
      bestRatio = ratio2;
    }
    float T3[6] = {0, 0, 0, 0, 0, 0}, ratio3 = 0.0f;
    // The keypoint refit starts from the best pose so far, which may already be T2.
    VxRefineAffineByKeypoints(tmpl, sample, tmplMask, sampleMask, tmplBin, sampleBin, bestPose, T3, &ratio3);
    if (VxAltPosePasses(T3, limits) && ratio3 > bestRatio) {
      std::memcpy(bestPose, T3, sizeof(T3));
      bestRatio = ratio3;
    }
    score = VxAltScaleScore(c, bestRatio);
    step9Score = score;
    result = score;
    // A pose with almost no translation (under 8 pixels each way) is zeroed and counted when the
    // second overlap count covers over 90 percent of the frame yet the ratio is below 0.82.
    if (VxCfgForeignBodyAttackEn() != 0 && std::fabs(bestPose[2]) < 8.0f && std::fabs(bestPose[5]) < 8.0f &&
        static_cast<float>(o2) > 0.9f * static_cast<float>(size) && bestRatio < 0.82f) {
      ++gForeignBodyCnt;
      result = 0;
      break;
    }
    // Scores outside 6..11 skip the verdict and are returned as scaled.
    if (score < 6 || score > 11) break;
    // The verdict for scores 6..11.
    int32_t hull[2 * VX_ALT_MAX_CANDIDATES];
    uint32_t hullCount = 0;
    if (VxConvexHull(hullPts, static_cast<int32_t>(k), hull, &hullCount, &hullArea) != 0) {
      failed = true;
      break;
    }
    VxKeypointOverlapStats(sample, tmpl, sampleMask, tmplMask, bestPose, scratch, counts, &spread);
    if (counts[0] != 0) hitPct = (counts[1] * 100u + counts[0] / 2u) / counts[0];
    // Sample pixels whose mapped position leaves the frame are set to 1 in the sample bitmap
    // before branch points are counted.
    for (int32_t y = 0; y < rows; ++y)
      for (int32_t x = 0; x < cols; ++x) {
        const Pt p = Map(bestPose, static_cast<float>(x), static_cast<float>(y));
        const int32_t px = vx_rha_i32(p.x), py = vx_rha_i32(p.y);
        if (px < 0 || px >= cols || py < 0 || py >= rows) sampleBin[static_cast<size_t>(y) * cols + x] = 1;
      }
    if (VxCountBranchPoints(sampleBin, r, cc, &branches) != 0) {
      failed = true;
      break;
    }
    VxAltVerdictInput in{};
    in.score = score;
    in.consensus = c;
    in.bestRatio = bestRatio;
    in.areaPct = areaPct;
    in.meanBest = meanBest;
    in.spread = spread;
    in.hullArea = hullArea;
    in.hits = counts[1];
    in.branches = branches;
    result = VxAltScoreVerdict(in);
  } while (false);
  // Results are not recorded in this case either.
  if (failed) return -2;  // a refused scratch block: the pose stays as the caller set it

  float rotation = 0.0f, shear = 0.0f, sx = 0.0f, sy = 0.0f;
  VxCalcMatrixInfo(bestPose, &rotation, &shear, &sx, &sy);
  // Rotation is moved into (-180, 180] degrees and stored in radians through the factor pi/180.
  if (rotation > 180.0f) rotation -= 360.0f;
  *pose = ST_HMatrix{{bestPose[0], bestPose[1], bestPose[2], bestPose[3], bestPose[4], bestPose[5], 0.0f, 0.0f, 1.0f},
                     rotation * 0.017453292f};

  if (FlowRecords(VxAlgFlow())) {
    gVeltMachInfo.ransacScore = c;
    // The recorded scores are the scaled score before the verdict, so a verdict of 1 or a
    // foreign-body 0 is not recorded here.
    gVeltMachInfo.binScore = static_cast<uint32_t>(step9Score);
    gVeltMachInfo.matchScore = step9Score;
    gVeltMachInfo.recallScore = counts[1];
    gVeltMachInfo.uniformSize = 0;
    gVeltMachInfo.overlapsize = o1;
    gVeltMachInfo.ration = bestRatio;
    gAltMatchStats = ST_AltMatchStats{c,
                                      counts[1],
                                      static_cast<uint16_t>(areaPct),
                                      static_cast<uint16_t>(hullArea),
                                      static_cast<uint16_t>(hitPct),
                                      static_cast<uint16_t>(vx_rha_i32(spread * 100.0f)),
                                      static_cast<uint16_t>(branches),
                                      static_cast<uint16_t>(strong),
                                      static_cast<uint16_t>(meanBest),
                                      static_cast<uint16_t>(meanGap)};
    gMatchDetail.callTag = VxMatchCallTag();
  }
  return result;
}

namespace {

// Reworks a score from the uniform-to-overlap ratio uniformSize/(overlap+1). Below 0.82 the score
// is scaled by 1.11*r and the flag is cleared if the quarters are uneven. The flag is also cleared
// when the ratio is below kFirst of the region's band. A cleared flag (also one cleared on entry)
// sets the score to 0, and low ratios take off up to two more points. A final score below
// flagLimit clears the flag.
int32_t BinCheck(int32_t score, uint32_t regionSize, uint32_t uniformSize, uint32_t overlap, const uint32_t quarters[4],
                 uint8_t* flag, int32_t flagLimit, float* penalty) {
  if (quarters == nullptr || flag == nullptr) return score;
  static constexpr float kFractions[8] = {0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 1.0f};
  static constexpr float kFirst[8] = {0.85f, 0.82f, 0.81f, 0.76f, 0.75f, 0.74f, 0.73f, 0.72f};
  static constexpr float kSecond[8] = {0.78f, 0.75f, 0.74f, 0.7f, 0.67f, 0.66f, 0.65f, 0.65f};
  const float frame = static_cast<float>(VxCfgImageCols()) * static_cast<float>(VxCfgImageRows());
  uint32_t band = 0;
  for (uint32_t i = 0; i < 8; ++i)
    if (static_cast<float>(regionSize) > kFractions[i] * frame) band = i;
  const float ratio = static_cast<float>(uniformSize) / static_cast<float>(overlap + 1);
  const int32_t flow = VxAlgFlow();
  if (flow == 2 || flow == 4 || flow == 5) {
    gVeltMachInfo.uniformSize = uniformSize;
    gVeltMachInfo.overlapsize = overlap;
    gVeltMachInfo.ration = ratio;
  }
  // With binary enhancement on, only the scaling and the 0.6 test use a ratio lowered by 1.25
  // percent; the band tables use the plain ratio.
  const float r = VxCfgBinImageEnhance() == 1 ? ratio * 0.9875f : ratio;
  int failed = 0;
  if (r < 0.82f) {
    score = vx_cvtt_i32(static_cast<float>(score) * 1.11f * r);
    const uint32_t largest = *std::max_element(quarters, quarters + 4);
    const uint32_t smallest = *std::min_element(quarters, quarters + 4);
    // The quarters fail when four times their range exceeds 8.5 percent of the overlap, or when
    // the largest quarter is under 20 percent of the overlap.
    if (4.0f * static_cast<float>(largest - smallest) >
            static_cast<float>(vx_cvtt_i32(static_cast<float>(overlap) * 0.085f)) ||
        static_cast<float>(overlap) * 0.8f > 4.0f * static_cast<float>(largest)) {
      *flag = 0;
      ++failed;
    }
  }
  if (ratio < kFirst[band]) {
    *flag = 0;
    ++failed;
  }
  if (*flag == 0) score = 0;
  if (ratio < kSecond[band] && score > 1) --score;
  if (r < 0.6f && score > 1) --score;
  if (score < flagLimit) *flag = 0;
  // binScore is written whatever the flow, unlike the three fields above.
  gVeltMachInfo.binScore = static_cast<uint32_t>(score);
  if (penalty != nullptr) {
    // Penalty is the region's share of the frame above 0.25, times 0.6 per failed test. Example:
    // 75 percent with one failure gives 0.5 * 0.6 = 0.3.
    float p = std::max(static_cast<float>(regionSize) / frame - 0.25f, 0.0f);
    for (int i = 0; i < failed; ++i) p *= 0.6f;
    *penalty = p;
  }
  return score;
}

}  // namespace

// First variant: the flag survives down to score 5 and no penalty is produced.
int32_t VxBinCheckScore(int32_t score, uint32_t regionSize, uint32_t uniformSize, uint32_t overlap,
                        const uint32_t quarters[4], uint8_t* flag) {
  return BinCheck(score, regionSize, uniformSize, overlap, quarters, flag, 5, nullptr);
}

// Second variant: the flag needs a score of at least 8, and the penalty is returned.
int32_t VxBinCheckScore_v2(int32_t score, uint32_t regionSize, uint32_t uniformSize, uint32_t overlap,
                           const uint32_t quarters[4], uint8_t* flag, float* penalty) {
  return BinCheck(score, regionSize, uniformSize, overlap, quarters, flag, 8, penalty);
}

void VxGetMatchInfo(ST_VeltMachInfo* out) {
  // Copies the shared match info as it stands after the latest recording call.
  if (out != nullptr) *out = gVeltMachInfo;
}

void VxAffineFrom3Pairs(const float src[6], const float dst[6], float T[6]) {
  if (src == nullptr || dst == nullptr || T == nullptr) return;
  // Three pairs fix an affine exactly, so this is the least-squares fit with no spare points.
  VxFitAffine(src, dst, 3, T);
}

int32_t VxQuarterSpread(const uint32_t quarters[4], uint32_t overlap) {
  if (quarters == nullptr) return -1;
  const uint32_t largest = *std::max_element(quarters, quarters + 4);
  const uint32_t smallest = *std::min_element(quarters, quarters + 4);
  // Records only for flows 2, 4 and 5. The stored ratio is 4 * largest / (overlap + 1); with no
  // null input the return is always 0.
  if (FlowRecords(VxAlgFlow()) && VxAlgFlow() != 1) {
    gVeltMachInfo.uniformSizeMaxValue = largest;
    gVeltMachInfo.uniformSizeMinValue = smallest;
    gVeltMachInfo.minMaxRatio = static_cast<float>(4 * largest) / static_cast<float>(overlap + 1);
  }
  return 0;
}

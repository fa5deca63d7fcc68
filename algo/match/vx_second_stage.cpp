/*
 * Measures how well a pose from the consensus explains two sub-templates, using looser tests than
 * the consensus did. VxSecondStageRepair runs the steps in order: near-pair statistics, re-pairing
 * of unpaired sample keypoints, coverage of the common valid area, and the consensus similarity
 * mean. Each later step runs only if the earlier gates pass. The steps share the samplePts array,
 * to which re-pairing appends entries. The results always end up in the global gMatchDetail for
 * the rescue rules. VxImageRigidSearch is a separate image-level comparison built on mask shape
 * and rotation overlap helpers.
 */
#include "match/vx_second_stage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "image/vx_alloc.h"
#include "image/vx_block.h"
#include "match/vx_pose.h"
#include "match/vx_template_geometry.h"

namespace {

// Single-precision π and 2π, used to wrap orientation differences into [−π, π].
constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;

// A point after mapping through a pose; x is the column and y the row.
struct Mapped {
  float x, y;
};

// Applies the first two rows of the 3x3 pose, which is an affine map with no perspective divide.
Mapped Apply(const ST_HMatrix* pose, float x, float y) {
  const float* m = pose->m;
  return {m[0] * x + m[1] * y + m[2], m[3] * x + m[4] * y + m[5]};
}

// The right and bottom edges are exclusive, so truncating an inside point always gives a valid
// pixel index.
bool Inside(float x, float y, int32_t width, int32_t height) {
  return x >= 0.0f && x < static_cast<float>(width) && y >= 0.0f && y < static_cast<float>(height);
}

}  // namespace

// Pairs are matched by index: templatePts[i] and samplePts[i] form pair i.
void VxNearPairStats(const ST_MatchPoint* templatePts, const ST_MatchPoint* samplePts, uint16_t pairNum,
                     const ST_HMatrix* pose, int32_t* nearNum, int32_t* nearSim) {
  if (templatePts == nullptr || samplePts == nullptr || pose == nullptr || nearNum == nullptr || nearSim == nullptr)
    return;
  int32_t count = 0, sum = 0;
  for (uint16_t i = 0; i < pairNum; ++i) {
    const Mapped p = Apply(pose, samplePts[i].x, samplePts[i].y);
    // Example: a sample point mapped to (10, 10) against a template point at (13, 14) gives 3 + 4
    // = 7, which is below 8, so the pair counts as near.
    if (std::fabs(p.x - templatePts[i].x) + std::fabs(p.y - templatePts[i].y) < 8.0f) {
      ++count;
      sum += samplePts[i].sim;
    }
  }
  *nearNum = count;
  *nearSim = count == 0 ? 0 : sum / count;
}

// consensusIndex entries must be valid indices into samplePts; the mean is truncated by unsigned
// division.
int32_t VxInlierSimMean(const ST_MatchPoint* samplePts, const uint16_t* consensusIndex, int32_t consensusNum) {
  if (samplePts == nullptr || consensusIndex == nullptr || consensusNum <= 0) return 0;
  uint32_t sum = 0;
  // Example: similarities 200, 150 and 171 sum to 521, and the mean is 521 / 3 = 173.
  for (int32_t j = 0; j < consensusNum; ++j) sum += samplePts[consensusIndex[j]].sim;
  return static_cast<int32_t>(sum / static_cast<uint32_t>(consensusNum));
}

// samplePts must have room for pairNum entries plus every sample keypoint scanned, since a pairing
// is appended at samplePts[count]. Appended entries get x and y only; their sim field is not
// written.
void VxRepairUnpaired(ST_MatchPoint* samplePts, uint16_t pairNum, const ST_HMatrix* pose, const ST_SubTemplate* sample,
                      const ST_SubTemplate* tmpl, int32_t height, int32_t width, int32_t* newNum, int32_t* newSim,
                      int32_t* newStrongNum) {
  if (samplePts == nullptr || pose == nullptr || sample == nullptr || tmpl == nullptr || newNum == nullptr ||
      newSim == nullptr || newStrongNum == nullptr || sample->pTemplateFeature == nullptr ||
      tmpl->pTemplateFeature == nullptr)
    return;
  // count grows as pairings are appended, so the "already paired" scan below also sees this call's
  // own additions.
  uint32_t count = pairNum;
  int32_t added = 0, strong = 0;
  uint32_t simSum = 0;
  uint32_t sampleStart = 0, tmplStart = 0;
  // At most two keypoint lists are scanned. They are stored back to back in pTemplateFeature,
  // hence the running start offsets.
  const uint32_t lists = sample->listCount < 2 ? sample->listCount : 2;
  for (uint32_t list = 0; list < lists; ++list) {
    const ST_Feature* tl = tmpl->pTemplateFeature + tmplStart;
    // A template with fewer lists gives tn = 0 for the missing list, so its sample keypoints find
    // no partner.
    const uint32_t tn = list < tmpl->listCount ? tmpl->N[list] : 0;
    for (uint32_t i = 0; i < sample->N[list]; ++i) {
      const ST_Feature& k = sample->pTemplateFeature[sampleStart + i];
      bool paired = false;
      // A keypoint counts as paired when its exact coordinates already appear among samplePts.
      for (uint32_t j = 0; j < count && !paired; ++j) paired = samplePts[j].x == k.x && samplePts[j].y == k.y;
      if (paired) continue;
      const Mapped p = Apply(pose, k.x, k.y);
      if (!Inside(p.x, p.y, width, height)) continue;
      // Removes the pose rotation from the sample orientation and wraps it once. Example:
      // orientation 3.0 and pose angle −1.0 give 4.0, which wraps to 4.0 − 6.2832 = −2.2832.
      float d = k.orientation - pose->angle;
      if (d > kPi)
        d -= kTwoPi;
      else if (d < -kPi)
        d += kTwoPi;
      // Takes the first template keypoint in list order that passes both tests, then breaks, so
      // each sample keypoint is paired at most once.
      for (uint32_t j = 0; j < tn; ++j) {
        const ST_Feature& g = tl[j];
        // The test is strict on each axis separately, so it accepts a 5 x 5 pixel box around the
        // mapped point rather than a circle.
        if (!(std::fabs(g.x - p.x) < 2.5f && std::fabs(g.y - p.y) < 2.5f)) continue;
        float dOri = std::fabs(d - g.orientation);
        // The absolute difference may reach 2π; folding gives the shorter way round the circle, at
        // most π.
        if (dOri > kPi) dOri = kTwoPi - dOri;
        if (!(dOri <= 0.4f)) continue;
        const uint32_t s = VxDescriptorSimilarity(k.descriptor, g.descriptor);
        simSum += s;
        // Strong means a descriptor similarity above 190. It is counted in addition to being added
        // to the mean.
        if (s > 190) ++strong;
        // The stored coordinates are the unmapped sample coordinates, which match the paired test
        // above.
        samplePts[count].x = k.x;
        samplePts[count].y = k.y;
        ++count;
        ++added;
        break;
      }
    }
    // The offsets advance by the list lengths whether or not anything was paired.
    sampleStart += sample->N[list];
    tmplStart += tn;
  }
  *newNum = added;
  *newSim = added == 0 ? 0 : static_cast<int32_t>(simSum / static_cast<uint32_t>(added));
  *newStrongNum = strong;
}

// height and width describe both masks and the frame the pose maps into.
int32_t VxMatchCoverage(const ST_SubTemplate* sample, const ST_SubTemplate* tmpl, int32_t pairNum,
                        const ST_MatchPoint* templatePts, const ST_MatchPoint* samplePts, const ST_HMatrix* pose,
                        int32_t height, int32_t width, uint8_t* coveragePct) {
  if (sample == nullptr || tmpl == nullptr || templatePts == nullptr || samplePts == nullptr || pose == nullptr ||
      coveragePct == nullptr || sample->templatePixValid == nullptr || tmpl->templatePixValid == nullptr ||
      height <= 0 || width <= 0)
    return -1;
  // Three byte planes of height x width pixels are taken from one wiped heap block, so marks
  // starts all zero.
  const int64_t n = static_cast<int64_t>(height) * width;
  // work owns the planes; they are released when it goes out of scope at return.
  VxBlocks work(VxBlocks::kHeapWiped);
  uint8_t* tmask = work.Take<uint8_t>(n);
  uint8_t* smask = work.Take<uint8_t>(n);
  uint8_t* marks = work.Take<uint8_t>(n);
  // If any Take fails, the call returns before *coveragePct is written.
  if (!work.ok()) return -2;
  VxUnpackBitMask(tmpl->templatePixValid, static_cast<uint32_t>(height), static_cast<uint32_t>(width), tmask);
  VxUnpackBitMask(sample->templatePixValid, static_cast<uint32_t>(height), static_cast<uint32_t>(width), smask);
  // The inverse pose carries template pixels back into the sample frame for the common-area test.
  ST_HMatrix inverse;
  VxInverseHMatrix(&inverse, pose);
  // Row-major pixel index, widened to size_t before multiplying.
  const auto at = [width](int32_t x, int32_t y) { return static_cast<size_t>(y) * static_cast<size_t>(width) + x; };

  // pairNum here is the caller's count, so entries appended by VxRepairUnpaired are ignored unless
  // the caller passes a larger count.
  for (int32_t i = 0; i < pairNum; ++i) {
    const float tx = templatePts[i].x, ty = templatePts[i].y, sx = samplePts[i].x, sy = samplePts[i].y;
    if (!Inside(tx, ty, width, height) || !Inside(sx, sy, width, height)) continue;
    const size_t tAt = at(static_cast<int32_t>(tx), static_cast<int32_t>(ty));
    // Both ends of the pair must lie on valid pixels of their own masks, checked at truncated
    // coordinates.
    if (tmask[tAt] == 0 || smask[at(static_cast<int32_t>(sx), static_cast<int32_t>(sy))] == 0) continue;
    const Mapped p = Apply(pose, sx, sy);
    if (!Inside(p.x, p.y, width, height)) continue;
    // The mark sits on the template point, not on the mapped sample point.
    if (std::fabs(tx - p.x) + std::fabs(ty - p.y) <= 8.0f) marks[tAt] = 1;
  }
  // Grow every mark over its 15 x 15 window; grown pixels carry 2 so they do not grow further.
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      // Only original marks grow. Pixels set to 2 are skipped, so growth never chains, even though
      // the scan meets them later.
      if (marks[at(x, y)] != 1) continue;
      for (int32_t v = std::max(0, y - 7); v <= std::min(height - 1, y + 7); ++v)
        for (int32_t u = std::max(0, x - 7); u <= std::min(width - 1, x + 7); ++u)
          if (marks[at(u, v)] == 0) marks[at(u, v)] = 2;
    }
  // total counts the common valid area and hit counts the part of it that carries any mark.
  uint32_t total = 0, hit = 0;
  for (int32_t r = 0; r < height; ++r)
    for (int32_t c = 0; c < width; ++c) {
      if (tmask[at(c, r)] == 0) continue;
      // q is the sample-frame position of template pixel (c, r); it is truncated to index smask.
      const Mapped q = Apply(&inverse, static_cast<float>(c), static_cast<float>(r));
      if (!Inside(q.x, q.y, width, height)) continue;
      if (smask[at(static_cast<int32_t>(q.x), static_cast<int32_t>(q.y))] == 0) continue;
      ++total;
      if (marks[at(c, r)] != 0) ++hit;
    }
  *coveragePct = static_cast<uint8_t>(total == 0 ? 0 : hit * 100 / total);
  return 0;
}

// Every output pointer must be non-null. Outputs that a skipped step would set keep the values the
// caller zeroed them to.
void VxSecondStageRepair(const ST_MatchPoint* templatePts, ST_MatchPoint* samplePts, const uint16_t* consensusIndex,
                         uint16_t pairNum, int32_t consensusNum, const ST_HMatrix* pose, const ST_SubTemplate* sample,
                         const ST_SubTemplate* tmpl, int32_t height, int32_t width, int32_t* nearNum, int32_t* nearSim,
                         int32_t* inlierSim, int32_t* newNum, int32_t* newSim, int32_t* newStrongNum,
                         uint8_t* coveragePct, int32_t* done) {
  if (nearNum == nullptr || nearSim == nullptr || inlierSim == nullptr || newNum == nullptr || newSim == nullptr ||
      newStrongNum == nullptr || coveragePct == nullptr || done == nullptr)
    return;
  // Each step below returns early on its own null inputs, leaving its outputs untouched.
  VxNearPairStats(templatePts, samplePts, pairNum, pose, nearNum, nearSim);
  // Re-pairing runs only when at least 10 pairs are near under the pose.
  if (*nearNum >= 10) {
    VxRepairUnpaired(samplePts, pairNum, pose, sample, tmpl, height, width, newNum, newSim, newStrongNum);
    // A mean new similarity of 1..180 stops here; a mean of 0 (nothing re-paired) or above 180
    // goes on to coverage.
    if (!(*newSim > 0 && *newSim < 181)) {
      VxMatchCoverage(sample, tmpl, pairNum, templatePts, samplePts, pose, height, width, coveragePct);
      // The coverage return code is not checked. A refused work plane leaves *coveragePct as the
      // caller set it, which blocks this step unless it was already 31 or more.
      if (*coveragePct >= 31 && samplePts != nullptr && consensusIndex != nullptr) {
        *inlierSim = VxInlierSimMean(samplePts, consensusIndex, consensusNum);
        *done = 1;
      }
    }
  }
  // These copies happen on every path once the outputs are valid, even when an early gate stopped
  // the repair.
  gMatchDetail.nearNum = *nearNum;
  gMatchDetail.newNum = *newNum;
  gMatchDetail.coveragePct = *coveragePct;
  gMatchDetail.inlierSim = *inlierSim;
  gMatchDetail.nearSim = *nearSim;
  gMatchDetail.newSim = *newSim;
  gMatchDetail.newStrongNum = *newStrongNum;
}

// imgA and imgB are rows x cols 8-bit frames stored row-major.
int32_t VxImageRigidSearch(const uint8_t* imgA, const uint8_t* imgB, int32_t rows, int32_t cols, int32_t range,
                           uint32_t shapeLimit, float* best) {
  if (imgA == nullptr || imgB == nullptr || best == nullptr || rows <= 0 || cols <= 0) return -1;
  const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  size_t below = 0;
  for (size_t i = 0; i < n; ++i) below += imgA[i] < 251 ? 1 : 0;
  // Integer form of "below is less than 60 % of n". Example: n = 100 and below = 59 give 590 <
  // 600, so the result is 1.
  if (below * 10 < n * 6) return 1;
  uint32_t shape = 0;
  const int32_t shapeCode = VxMaskShapeFeatures(imgA, rows, cols, &shape);
  if (shapeCode != 0) return shapeCode;
  // The shape measure's own non-zero code is returned first; only a successful measure is compared
  // with shapeLimit.
  if (shape > shapeLimit) return 2;
  return VxBestRotationOverlap(imgA, imgB, rows, cols, range, best);
}

// Forwards the flag unchanged to the allocator.
void VxSetPoolFlag(uint8_t on) { VxSetMemoryPoolFlag(on); }

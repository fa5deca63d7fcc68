/*
 * Decides whether a low-scoring accepted match is confirmed or contradicted by the other
 * sub-templates of the matched one's reference group. For each candidate, VxTemplate2TemplateMatch
 * derives the sample-to-candidate pose from the stored reference poses and measures the overlap
 * polygons. It cuts sample and candidate down to their common part with VxInitCrossTemplate,
 * counts the valid overlapping pixels and runs one or two inner comparisons. A ladder of numbered
 * rules then turns these numbers into a confirmation, a contradiction or a skip. The scratch
 * contours and the two cross templates are owned by scope guards and reused for every candidate,
 * so each is refilled before it is read.
 */
#include "match/vx_cross_check.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "state/vx_front_state.h"
#include "image/vx_block.h"
#include "image/vx_log.h"
#include "image/vx_numeric.h"
#include "match/vx_contour.h"
#include "match/vx_match_records.h"
#include "match/vx_pose.h"
#include "match/vx_uniform_region.h"
#include "match/vx_verify_two_template.h"

namespace {

// Name printed in the check's log lines.
const char kName[] = "VxTemplate2TemplateMatch";

// Releases a contour when it goes out of scope.
class ScopedContour {
 public:
  // Capacity is the most intersection points the contour can take; PoseOverlap treats a contour
  // with null points as having no room and writes nothing.
  explicit ScopedContour(uint32_t capacity) : c_(VxInitContours(capacity)) {}
  // Frees on every exit path of the check, including its early -1 and -2 returns.
  ~ScopedContour() { VxFreeContours(&c_); }
  // Copying is deleted so two guards never free the same contour.
  ScopedContour(const ScopedContour&) = delete;
  ScopedContour& operator=(const ScopedContour&) = delete;
  VxContour* get() { return &c_; }
  const VxContour& operator*() const { return c_; }

 private:
  VxContour c_;
};

// Releases a cross template when it goes out of scope.
class ScopedCrossTemplate {
 public:
  // Holds null when allocation fails; the check tests get() before any use.
  ScopedCrossTemplate() : t_(VxSafeAllocTemplateForCopy()) {}
  ~ScopedCrossTemplate() { VxDestroySubTemplate(t_); }
  ScopedCrossTemplate(const ScopedCrossTemplate&) = delete;
  ScopedCrossTemplate& operator=(const ScopedCrossTemplate&) = delete;
  ST_SubTemplate* get() const { return t_; }

 private:
  ST_SubTemplate* t_;
};

// R ∩ pose(R) into the contour (when it has room); the intersection's result, or -1 without room.
int32_t PoseOverlap(const ST_HMatrix* pose, int32_t width, int32_t height, VxContour* c) {
  // No room in the contour: -1, and c is left as it was.
  if (c->points == nullptr) return -1;
  float rect[8], posed[8];
  // The two quads, eight floats each, are intersected into c, and that call's return is passed
  // through unchanged.
  VxPoseOverlapQuads(pose, width, height, rect, posed);
  return VxCalcInterSectionContour(rect, posed, c);
}

// The score of one inner comparison: the inlier count of the call when it matched.
int32_t InnerScore(const ST_SubTemplate* sample, const ST_SubTemplate* tmpl, ST_HMatrix* pose) {
  // Mode 1, flag 1; the pose found is written into pose.
  const int32_t s = VxVerifyTwoTemplate(sample, tmpl, pose, 1, 1);
  // A positive return means matched, and the score taken is then the global maxMatchNum the call
  // leaves behind; zero and negative returns pass through, so callers can tell s == 0 from s < 0.
  return s > 0 ? static_cast<int32_t>(maxMatchNum) : s;
}

// Where a pose puts a feature: x' = m0·x + m1·y + m2, y' = m3·x + m4·y + m5.
inline void MapFeature(const float* m, const ST_Feature& f, float* x, float* y) {
  *x = m[0] * f.x + m[1] * f.y + m[2];
  *y = m[3] * f.x + m[4] * f.y + m[5];
}

// The feature buffer holds the features its counts say.
bool HoldsFeatures(const ST_SubTemplate* t) {
  // The counts are summed in 32 bits so they cannot wrap before the comparison; both lists lie
  // back to back in one buffer.
  const uint32_t n = static_cast<uint32_t>(t->N[0]) + t->N[1];
  // Empty lists need no buffer; otherwise the buffer must exist and hold at least n records, e.g.
  // 250 features need 250 * sizeof(ST_Feature) bytes.
  return n == 0 || (t->pTemplateFeature != nullptr && n * sizeof(ST_Feature) <= t->featBufSize);
}

}  // namespace

ST_SubTemplate* VxSafeAllocTemplateForCopy() {
  ST_SubTemplate* t = VxCreateSubTemplate();
  if (t != nullptr) {
    // Counts start at zero so the template holds no features until VxInitCrossTemplate fills it.
    t->N[0] = 0;
    t->N[1] = 0;
    t->pTemplateFeature = reinterpret_cast<ST_Feature*>(VxSafeAlloc(static_cast<int32_t>(VX_CROSS_FEATURE_BYTES)));
    if (t->pTemplateFeature != nullptr) {
      // This size marks the buffer as a cross template's; VxInitCrossTemplate refuses any dst
      // whose featBufSize differs.
      t->featBufSize = VX_CROSS_FEATURE_BYTES;
      return t;
    }
  }
  VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...VxSafeAlloc() == NULL\n", "VxSafeAllocTemplateForCopy");
  // Reached on either failure; releases whatever was built before it.
  VxDestroySubTemplate(t);
  return nullptr;
}

int32_t VxInitCrossTemplate(const ST_SubTemplate* src, const ST_HMatrix* pose, int32_t width, int32_t height,
                            ST_SubTemplate* dst) {
  // Every check runs before dst is touched, so a -1 leaves dst as it was.
  if (src == nullptr || pose == nullptr || dst == nullptr || src->pTemplateFeature == nullptr ||
      dst->pTemplateFeature == nullptr || !HoldsFeatures(src) || dst->featBufSize != VX_CROSS_FEATURE_BYTES)
    return -1;
  // The images are copied into buffers made for the configured frame: the sizes must agree.
  if (src->templateBinDiscr == nullptr || src->templatePixValid == nullptr || dst->templateBinDiscr == nullptr ||
      dst->templatePixValid == nullptr || src->binBufSize != dst->binBufSize || src->maskBufSize != dst->maskBufSize)
    return -1;

  const float* m = pose->m;
  // The margins widen the window so features just outside the image still qualify; with |m0| = 0.5
  // the x margin is trunc(5 / 0.5) = 10, and with |m0| <= 0.2 it stays 5, which keeps 5 / |m0|
  // from growing without bound.
  const float am0 = std::fabs(m[0]), am1 = std::fabs(m[1]);
  const int32_t mx = static_cast<double>(am0) <= 0.2 ? 5 : vx_cvtt_i32(5.0f / am0);
  const int32_t my = static_cast<double>(am1) <= 0.2 ? 5 : vx_cvtt_i32(5.0f / am1);

  // dst's own buffers are saved first because the struct copy below would point dst at src's
  // buffers, and the copies that follow would then write into src.
  ST_Feature* features = dst->pTemplateFeature;
  uint8_t* bin = dst->templateBinDiscr;
  uint8_t* mask = dst->templatePixValid;
  *dst = *src;
  dst->pTemplateFeature = features;
  dst->templateBinDiscr = bin;
  dst->templatePixValid = mask;
  // Restored as well, since the struct copy took src's value.
  dst->featBufSize = VX_CROSS_FEATURE_BYTES;
  // The sizes were checked equal above, so each copy fits dst's buffer.
  std::memcpy(bin, src->templateBinDiscr, src->binBufSize);
  std::memcpy(mask, src->templatePixValid, src->maskBufSize);

  // kept counts stored features over both lists; inside counts every qualifying one, dropped ones
  // included; from walks src's buffer, where the second list starts right after the first list's
  // N[0] records.
  uint32_t kept = 0, inside = 0, from = 0;
  for (int list = 0; list < 2; ++list) {
    uint8_t keptInList = 0;
    for (uint32_t k = 0; k < src->N[list]; ++k, ++from) {
      ST_Feature f;
      std::memcpy(&f, &src->pTemplateFeature[from], sizeof(f));
      float x, y;
      MapFeature(m, f, &x, &y);
      // The x window includes width + mx, but the y window excludes height + my.
      if (!(static_cast<float>(-mx) <= x && x <= static_cast<float>(width + mx) && static_cast<float>(-my) <= y &&
            y < static_cast<float>(height + my)))
        continue;
      ++inside;
      // Past the limit, features still raise inside so the overflow can be logged.
      if (kept == VX_CROSS_MAX_FEATURES) continue;  // the buffer is full: the rest are dropped
      std::memcpy(&features[kept], &f, sizeof(f));
      ++kept;
      ++keptInList;
    }
    // Each list gets the count that survived from it, so dst keeps the same back-to-back layout;
    // at most 250, which fits the uint8_t.
    dst->N[list] = keptInList;
  }
  if (inside > VX_CROSS_MAX_FEATURES)
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...leak out of range\n", "VxInitCrossTemplate");
  return 0;
}

int32_t VxCountValidOverlapPixels(const uint8_t* mask, int32_t width, int32_t height, const ST_HMatrix* pose) {
  if (mask == nullptr || pose == nullptr || width <= 0 || height <= 0 ||
      static_cast<int64_t>(width) * height > static_cast<int64_t>(VX_UNIFORM_MAX_PIXELS))
    return -1;
  // Both tables are indexed by rows and by columns, so they span the longer side.
  const int32_t n = std::max(width, height);
  VxBlocks blocks;
  // A[i] = i·M0 and B[i] = i·M1 in 16.16 fixed point, so each pixel costs lookups and adds rather
  // than multiplications; products wrap instead of overflowing.
  int32_t* A = blocks.Take<int32_t>(n);
  int32_t* B = blocks.Take<int32_t>(n);
  // Refused scratch memory gives -1.
  if (!blocks.ok()) return -1;
  const float* m = pose->m;
  // Coefficients are truncated to 16.16; only m0, m1, m2 and m5 are read, and the pose is treated
  // as a rotation with y' built from -m1 and m0.
  const int32_t M0 = vx_cvtt_i32(m[0] * 65536.0f), M1 = vx_cvtt_i32(m[1] * 65536.0f);
  const int32_t M2 = vx_cvtt_i32(m[2] * 65536.0f), M5 = vx_cvtt_i32(m[5] * 65536.0f);
  for (int32_t i = 0; i < n; ++i) {
    A[i] = vx_wrap_mul_i32(i, M0);
    B[i] = vx_wrap_mul_i32(i, M1);
  }
  int32_t count = 0;
  uint32_t k = 0;
  for (int32_t r = 0; r < height; ++r) {
    for (int32_t c = 0; c < width; ++c, ++k) {
      // x' = m0·c + m1·r + m2; the arithmetic shift floors to whole pixels.
      const int32_t x = vx_wrap_add_i32(vx_wrap_add_i32(A[c], B[r]), M2) >> 16;
      // y' = m0·r - m1·c + m5; with the identity pose x' = c and y' = r, so every valid pixel
      // falls in the window and all are counted.
      const int32_t y = vx_wrap_add_i32(vx_wrap_sub_i32(A[r], B[c]), M5) >> 16;
      // k runs through the mask in row-major order, one bit per pixel.
      if (-4 < x && x <= width + 3 && -4 < y && y <= height + 3 && VxMaskBit(mask, k)) ++count;
    }
  }
  return count;
}

int32_t VxSelectBorderFeatures(ST_SubTemplate* tpl, int32_t width, int32_t height, const ST_HMatrix* pose) {
  // Nothing is changed when it returns -1.
  if (tpl == nullptr || pose == nullptr || !HoldsFeatures(tpl)) return -1;
  const float* m = pose->m;
  // The border band is 5 pixels deep on every side.
  const float right = static_cast<float>(width - 5), bottom = static_cast<float>(height - 5);
  // to never passes from, so compacting in place only overwrites records already read.
  uint32_t to = 0, from = 0;
  for (int list = 0; list < 2; ++list) {
    uint8_t keptInList = 0;
    const uint32_t count = tpl->N[list];
    for (uint32_t k = 0; k < count; ++k, ++from) {
      ST_Feature f;
      std::memcpy(&f, &tpl->pTemplateFeature[from], sizeof(f));
      float x, y;
      MapFeature(m, f, &x, &y);
      // Only strictly interior features are dropped; on a 160-wide image right is 155, so x' = 3
      // or x' = 157 keeps a feature, while x' = 80 with y' = 80 does not.
      if (!(x <= 5.0f || x >= right || y <= 5.0f || y >= bottom)) continue;
      std::memcpy(&tpl->pTemplateFeature[to++], &f, sizeof(f));
      ++keptInList;
    }
    // The counts shrink to what was kept; records past the new total are left as they were.
    tpl->N[list] = keptInList;
  }
  return 0;
}

float VxCalcRelativeOverlapRatio(const ST_HMatrix* predicted, const ST_HMatrix* measured, int32_t height,
                                 int32_t width) {
  if (predicted == nullptr || measured == nullptr) return -1.0f;
  const float* A = predicted->m;
  const float* B = measured->m;
  // a and b form the rotation part of predicted composed with the inverse of measured, both taken
  // as rotations; for equal poses a = cos² + sin² = 1 and b = 0.
  const float a = A[0] * B[0] + A[1] * B[1];
  const float b = A[0] * B[3] + A[1] * B[4];
  ST_HMatrix d = kVxIdentityPose;
  d.m[0] = a;
  d.m[1] = b;
  // The translation of the residual motion; for equal poses it is zero, so d becomes the identity.
  d.m[2] = A[2] - (a * B[2] + b * B[5]);
  d.m[3] = -b;
  d.m[4] = a;
  d.m[5] = A[5] - (a * B[5] - b * B[2]);
  // The overlap area is divided by the full image area, so full agreement gives slightly under 1.
  return VxCalcPoseOverlapArea(&d, width, height) / static_cast<float>(width * height);
}

ST_SubTemplate* VxCloneSubTemplate(const ST_SubTemplate* src) {
  if (src == nullptr) return nullptr;
  ST_SubTemplate* t = VxCreateSubTemplate();
  if (t == nullptr) return nullptr;
  // A failed copy destroys the new sub-template, so the caller owns a result only on success.
  if (VxSubTemplateCopy(t, src) != 0) {
    VxDestroySubTemplate(t);
    return nullptr;
  }
  return t;
}

int32_t VxCrossNoop() { return 0; }

int32_t VxTemplate2TemplateMatch(const ST_SubTemplate* sample, const ST_VeltEnrollTemplate* enrolled,
                                 const uint8_t order[VX_MAX_SUBTEMPLATES], int32_t height, int32_t width,
                                 const ST_CrossCheckInfo* info, int16_t* code) {
  // The guards are built before the argument check so they are freed on every return; c1 and c2
  // receive quad intersections, and c3 receives the intersection of those two.
  ScopedContour c1(VX_QUAD_INTERSECTION_POINTS), c2(VX_QUAD_INTERSECTION_POINTS), c3(VX_CONVEX_INTERSECTION_POINTS);
  if (sample == nullptr || enrolled == nullptr || order == nullptr || info == nullptr || code == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...input err\n", kName);
    return -1;
  }
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...img_area = %d\n", kName, width * height);
  const bool timing = VxTimingOn();
  // The clock hook is read only when timing is on, and read again at the end for the cost log.
  const uint32_t t0 = timing ? VxGetClockHook()() : 0;

  ST_HMatrix hm;
  // c1 is the overlap of the image with its image under the inverse of matchPose, and coinArea1 is
  // its area.
  VxInverseHMatrix(&hm, &info->matchPose);
  const int32_t rc = PoseOverlap(&hm, width, height, c1.get());
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...VxCalcInterSectionContour() = %d\n", kName, rc);
  const float coinArea1 = VxCalcContourArea(*c1);
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...coinArea1 = %f\n", kName, static_cast<double>(coinArea1));

  // Two cross templates are shared by all candidates; if either cannot be allocated, the check
  // returns -2 with *code untouched.
  ScopedCrossTemplate crossCand, crossSample;
  if (crossCand.get() == nullptr || crossSample.get() == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...VxSafeAlloc() == NULL, ret = %d\n", kName, -2);
    return -2;
  }

  int32_t decision = 0;
  // Starts from the caller's preset code, so that code is written back unchanged when no rule
  // fires.
  int16_t result = *code;
  // Candidates left undecided; two or more without a confirmation make the result 2.
  int32_t multinums = 0;
  const int32_t count = std::min<int32_t>(enrolled->currentSubtemplatesNum, VX_MAX_SUBTEMPLATES);
  const float matchScore = static_cast<float>(info->matchScore);
  // All 96 order entries are read; entries at or beyond count, or equal to the matched index, are
  // skipped, and a repeated index is visited again.
  for (uint32_t i = 0; i < VX_MAX_SUBTEMPLATES; ++i) {
    const int32_t j = order[i];
    if (j >= count || j == info->matchIndex) continue;
    const ST_SubTemplate* cand = &enrolled->subtemplates[j];
    if (cand->refIndex != info->refIndex) continue;  // another reference group

    ST_HMatrix hc, hcs;
    // hc maps the sample to the candidate: a candidate that is its group's reference uses refPose
    // directly; any other composes refPose with the inverse of its own refPose.
    if (j == cand->refIndex) {
      hc = info->refPose;
    } else {
      ST_HMatrix toCand;
      VxInverseHMatrix(&toCand, &cand->refPose);
      VxComposeHMatrix(&hc, &info->refPose, &toCand);
    }
    VxInverseHMatrix(&hcs, &hc);

    // c2 is the image overlap under the inverse of hc, and its return value is not checked.
    PoseOverlap(&hcs, width, height, c2.get());
    float area2 = VxCalcContourArea(*c2);
    // Skips predicted overlaps of 800 square pixels or less, and a NaN area.
    if (!(area2 > 800.0f)) continue;
    float shortSide = 0.0f, longSide = 0.0f;
    // shortSide is compared with 15 by several rules below.
    VxCalcContourEquivRect(*c2, &area2, &shortSide, &longSide);
    float inter = 0.0f;
    // inter stays 0 unless both polygons have at least three points; ratio is the share of area2
    // that c1 also covers.
    if ((*c1).count > 2 && (*c2).count > 2) VxIntersectConvexContoursCore(*c1, *c2, c3.get(), &inter);
    const float ratio = inter / area2;

    // A cross template that could not be filled would hold the previous candidate's parts.
    if (VxInitCrossTemplate(cand, &hcs, width, height, crossCand.get()) != 0 ||
        VxInitCrossTemplate(sample, &hc, width, height, crossSample.get()) != 0)
      continue;
    // For each side, the valid mask pixels that land near the other's image under the predicted
    // pose.
    const int32_t nCand = VxCountValidOverlapPixels(cand->templatePixValid, width, height, &hcs);
    const int32_t nSample = VxCountValidOverlapPixels(sample->templatePixValid, width, height, &hc);
    if (nCand < 0 || nSample < 0) continue;  // not counted: no evidence either way
    // Fewer than 400 such pixels on either side is too little to compare.
    if (nCand < 400 || nSample < 400) continue;

    ST_HMatrix pose1 = {}, pose2 = {};
    // The first comparison uses the full cross templates, and pose1 receives the measured pose.
    const int32_t s1 = InnerScore(crossSample.get(), crossCand.get(), &pose1);
    int32_t s2 = 0;
    int16_t rule = 0;
    // More than 12 inliers confirm outright.
    if (s1 > 12) {
      rule = 11;
    } else if (inter > 0.0f && s1 > 0) {
      // crossSample is narrowed in place to its border features; VxInitCrossTemplate refills it
      // for the next candidate, so the narrowing does not carry over.
      VxSelectBorderFeatures(crossSample.get(), width, height, &info->matchPose);
      s2 = InnerScore(crossSample.get(), crossCand.get(), &pose2);
      if (s2 > 6) {
        rule = 11;
      } else if (s2 > 0) {
        // u is the union of the two overlap areas. E.g. area2 2000, coinArea1 3000 and inter 1000
        // give 12u = 48000; with s2 = 5 and matchScore 15, 1000·5 + 15·3000 = 50000 exceeds it, so
        // rule 21 fires.
        const float u = area2 + coinArea1 - inter;
        if ((area2 - inter) * static_cast<float>(s2) + matchScore * coinArea1 > 12.0f * u ||
            (coinArea1 - inter) * matchScore + static_cast<float>(s1) * area2 > 12.0f * u) {
          rule = 21;
        } else {
          const double r2 = VxCalcRelativeOverlapRatio(&hc, &pose2, height, width);
          if (r2 < 0.7) {  // the measured pose contradicts the prediction: final
            decision = -1;
            break;
          }
          // The more is already covered, the closer the poses must agree: ratio 0.3 with r2 0.9
          // gives 41; with no band met, rule stays 0 and the fallback below runs.
          if (ratio < 0.23f && r2 > 0.8)
            rule = 31;
          else if (ratio >= 0.23f && ratio < 0.45f && r2 > 0.87)
            rule = 41;
          else if (ratio >= 0.45f && r2 > 0.95)
            rule = 51;
        }
      }
    }
    // Fallback for every path that set no rule, including s1 <= 0 and inter == 0.
    if (rule == 0) {
      const float uncovered = area2 - inter;
      // Too few valid pixels for the part the matched sub-template does not cover: area2 3000 and
      // inter 200 leave 2800, so nCand 500 is below 700 and takes this branch.
      if (static_cast<float>(nCand) < 0.25f * uncovered || static_cast<float>(nSample) < 0.25f * uncovered) {
        // Rule 61 needs a matched second comparison and almost no intersection; otherwise the
        // candidate is skipped and not counted as undecided.
        if (s2 > 0 && inter < 1.0f)
          rule = 61;
        else
          continue;
      } else if (ratio > 0.7f) {
        // A mostly covered candidate is skipped without counting.
        continue;
      } else {
        const double r1 = VxCalcRelativeOverlapRatio(&hc, &pose1, height, width);
        // Rule 71 applies only to samples with quality below 55.
        if (sample->quality < 55 && s1 >= 5 && ratio < 0.2f && r1 > 0.85) {
          rule = 71;
        } else if (s1 >= 6) {
          rule = 81;
        } else if (s1 == 0) {
          // No match counts as undecided only when the overlap's short side exceeds 15.
          if (shortSide > 15.0f) ++multinums;
          continue;
        } else if (s1 < 0) {
          ++multinums;
          continue;
        } else {
          // Only exactly 5 inliers with almost no intersection enter this sub-ladder; r1 between
          // 0.7 and 0.9 there leaves rule 0 for the checks below.
          if (s1 == 5 && inter < 0.1f) {
            if (shortSide <= 15.0f && r1 > 0.8)
              rule = 91;
            else if (r1 > 0.9)
              rule = 101;
            else if (r1 < 0.7) {
              decision = -1;  // pending: a later candidate's confirmation overrides it
              continue;
            }
          }
          if (rule == 0) {
            if (shortSide < 15.0f && r1 > 0.8)
              rule = 111;
            else if (shortSide <= 15.0f && ratio < 0.3f)
              rule = 121;
            else {
              ++multinums;
              continue;
            }
          }
        }
      }
    }
    // Every path that reaches here has set a nonzero rule; the first confirmation ends the loop
    // and overrides a pending -1.
    decision = 1;
    result = rule;
    break;
  }
  // A contradiction, final or pending, takes precedence over the undecided count.
  if (decision == -1) {
    result = VX_CROSS_CODE_CONTRADICTED;
  } else if (multinums >= 2 && decision != 1) {
    decision = 2;
    result = VX_CROSS_CODE_UNDECIDED;
  }
  *code = result;
  // Logged at warning level whenever timing is on, together with the undecided count.
  if (timing)
    VX_LOG(VX_LOG_WARN, "%s... cost time = %d ms, multinums is = %d", kName, static_cast<int>(VxGetClockHook()() - t0),
           multinums);
  return decision;
}

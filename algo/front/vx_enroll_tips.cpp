/*
 * Decides during enrollment whether a new sample adds enough to be kept: the sample is compared
 * with an enrolled sub-template or a given one, the resulting pose is turned into a rotation in
 * degrees and an overlap share of the frame, and a judge checks them against bounds. The plain
 * judge applies an overlap band then a fixed angle; the graded one scales the angle threshold by
 * the overlap band; the rotation-first one checks the angle then an overlap percent.
 * AgainstEnrolled and OnPair wrap a judge with argument checks, and VxTipsWalkWindow runs a
 * compare callback over a window of indexes with a context struct. Results: 0 enroll, -1 too much
 * overlap or bad input, -2 too little rotation.
 */
#include "front/vx_enroll_tips.h"

#include <cmath>
#include <numbers>

#include "match/vx_image_overlap.h"
#include "front/vx_setters.h"
#include "match/vx_sub_template.h"
#include "image/vx_log.h"
#include "image/vx_numeric.h"
#include "match/vx_far_table.h"
#include "state/vx_match_cfg.h"
#include "match/vx_verify_two_template.h"
#include "state/vx_quality_cfg.h"

namespace {

// Widened to 64 bits so later products with a percent bound cannot overflow.
uint64_t GridPoints() { return static_cast<uint64_t>(VxCfgImageCols()) * VxCfgImageRows(); }

int32_t Share(uint32_t count) { return VxImageOverlapShare(count); }

// Below the score the match FAR level asks for, the two frames are not the same place.
bool IsMatch(int32_t score) {
  const uint8_t level = VxCfgFarLevel();
  // A level past the table reads its last entry.
  const int32_t need = gFarLevelScoreTable[level < VX_FAR_LEVEL_COUNT ? level : VX_FAR_LEVEL_COUNT - 1];
  return score >= need;
}

// The overlap bounds both plain and graded judgements apply first: 0 at or below the lower bound,
// -1 at or above the upper one (logged with the entry's upperText), 1 inside the band.
constexpr const char* kPlainUpperText =
    "veltrix-lib:%s...DeltaOverlap( = %d) >= Threshold(= %d), ret = -1, no need enroll\n";
constexpr const char* kGradedUpperText =
    "veltrix-lib:%s...DeltaOverlap( = %d) >= Threshold( = %d), ret = -1, no need enroll\n";

int32_t OutsideBand(const char* name, int32_t overlap, const VxTipsBounds& b, const char* upperText) {
  // Both bounds are inclusive: an overlap equal to lower means enroll, equal to upper means no
  // need.
  if (overlap <= static_cast<int64_t>(b.lower)) {
    VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...DeltaOverlap( = %d) <= %d, ret = 0, need enroll\n", name, overlap,
           static_cast<int32_t>(b.lower));
    return 0;
  }
  if (overlap >= static_cast<int64_t>(b.upper)) {
    VX_LOG(VX_LOG_INFO, upperText, name, overlap, static_cast<int32_t>(b.upper));
    return -1;
  }
  return 1;
}

// What every judgement starts from; a comparison that is no match is logged with noMatchText.
struct Measured {
  bool match;
  int32_t ang;
  uint32_t count;
};
constexpr const char* kNoMatchEnrollText = "veltrix-lib:%s...NO Mach, ret = 0, need enroll\n";
constexpr const char* kNoMatchLeaveText = "veltrix-lib:%s...NO Mach, ret = 0, leave\n";

Measured Measure(const char* name, int32_t score, const ST_HMatrix& pose, const char* noMatchText) {
  if (!IsMatch(score)) {
    VX_LOG(VX_LOG_INFO, noMatchText, name);
    // A sample that does not match any enrolled place counts as new, so callers return 0; angle
    // and overlap are only measured on a match.
    return {false, 0, 0};
  }
  return {true, VxTipsDeltaAngle(pose), VxRoundedOverlapCount(&pose)};
}

}  // namespace

// The pose maps pixel (x, y) to (m0 x + m1 y + m2, m3 x + m4 y + m5); after adding 0.5 and
// applying vx_cvtt_i32 each image is counted when it lies inside the configured frame, visiting
// all W x H pixels.
uint32_t VxRoundedOverlapCount(const ST_HMatrix* pose) {
  if (pose == nullptr) return 0;
  const uint32_t cols = VxCfgImageCols(), rows = VxCfgImageRows();
  const float* m = pose->m;
  uint32_t count = 0;
  for (uint32_t y = 0; y < rows; ++y) {
    const float fy = static_cast<float>(y);
    for (uint32_t x = 0; x < cols; ++x) {
      const float fx = static_cast<float>(x);
      const int32_t xm = vx_cvtt_i32(m[0] * fx + m[1] * fy + m[2] + 0.5f);
      const int32_t ym = vx_cvtt_i32(m[3] * fx + m[4] * fy + m[5] + 0.5f);
      if (xm >= 0 && static_cast<uint32_t>(xm) < cols && ym >= 0 && static_cast<uint32_t>(ym) < rows) ++count;
    }
  }
  return count;
}

int32_t VxCalImageOverlap_v1(const ST_HMatrix* pose) {
  // A null pose gives share 0 without scanning.
  const int32_t share = pose == nullptr ? 0 : Share(VxRoundedOverlapCount(pose));
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s..matchArea = %d\n", "VxCalImageOverlap_v1", share);
  return share;
}

int32_t VxTipsDeltaAngle(const ST_HMatrix& pose) {
  // Absolute pose angle converted from radians to degrees, e.g. pi/6 gives 30.0 before vx_rha_i32.
  return vx_rha_i32(std::fabs(static_cast<double>(pose.angle)) * 180.0 / std::numbers::pi);
}

int32_t VxTipsJudgePlain(const char* name, int32_t score, const ST_HMatrix& pose, const VxTipsBounds& b) {
  const Measured mm = Measure(name, score, pose, kNoMatchEnrollText);
  if (!mm.match) return 0;
  const int32_t ang = mm.ang, overlap = Share(mm.count);
  VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...DeltaAng = %d, angThr = %d, DeltaOverlap = %d, overlapThr = %d\n", name, ang,
         b.angle, overlap, static_cast<int32_t>(b.upper));
  if (const int32_t r = OutsideBand(name, overlap, b, kPlainUpperText); r != 1) return r;
  // A sample inside the overlap band that turned less than the angle bound adds too little to
  // keep.
  if (ang < b.angle) {
    VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...DeltaAng(= %d) < Threshold(= %d), ret = -2, no need enroll\n", name, ang,
           b.angle);
    return -2;
  }
  VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...DeltaAng(= %d) > Threshold(= %d), ret = 0, need enroll\n", name, ang, b.angle);
  return 0;
}

int32_t VxTipsJudgeGraded(const char* name, int32_t score, const ST_HMatrix& pose, const VxTipsBounds& b) {
  const Measured mm = Measure(name, score, pose, kNoMatchEnrollText);
  if (!mm.match) return 0;
  const int32_t ang = mm.ang, overlap = Share(mm.count);
  // Band bounds; the first one not below the upper bound becomes the upper bound and closes the bands.
  int64_t bound[6] = {b.lower, 60, 70, 80, 90, 100};
  int32_t bands = 5;
  for (int32_t i = 1; i < 6; ++i) {
    if (bound[i] >= static_cast<int64_t>(b.upper)) {
      bound[i] = b.upper;
      bands = i;
      break;
    }
  }
  int32_t threshold = b.angle;
  for (int32_t j = 1; j <= bands; ++j) {
    if (overlap > bound[j - 1] && overlap <= bound[j]) {
      // Integer division: angle 20 with overlap 72 in (70, 80] gives 20 * 3 / 4 = 15; overlap 55
      // in (50, 60] gives 5.
      threshold = b.angle * j / bands;
      break;
    }
  }
  VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...DeltaAng = %d, Threshold = %d\n", name, ang, threshold);
  // The threshold is worked out before the band check, so out-of-band overlaps only log the full
  // angle.
  if (const int32_t r = OutsideBand(name, overlap, b, kGradedUpperText); r != 1) return r;
  if (ang < threshold) {
    VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...DeltaAng( = %d) < Threshold( = %d), ret = -2, no need enroll\n", name, ang,
           threshold);
    return -2;
  }
  VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...DeltaAng( = %d) > Threshold( = %d), ret = 0, need enroll\n", name, ang,
         threshold);
  return 0;
}

int32_t VxTipsJudgeRotationFirst(const char* name, int32_t score, const ST_HMatrix& pose, const VxTipsBounds& b) {
  const Measured mm = Measure(name, score, pose, kNoMatchLeaveText);
  if (!mm.match) return 0;
  const int32_t ang = mm.ang;
  // Rotation is checked first here and there is no lower overlap bound.
  if (ang < b.angle) {
    VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...matchPointNum, DeltaAng( = %d) < Threshold( = %d), ret = -2, leave\n", name,
           ang, b.angle);
    return -2;
  }
  VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...Mach score = %d, DeltaAng = %d, Threshold = %d\n", name, score, ang, b.angle);
  const uint64_t grid = GridPoints();
  const uint32_t count = mm.count;
  // The percent is only for the log; the grid == 0 guard avoids a division by zero there.
  const double percent = grid == 0 ? 0.0 : static_cast<double>(count) * 100.0 / static_cast<double>(grid);
  // Compared in integers: grid 10000 and upper 80 give 7999 x 100 = 799900 < 800000, so 0; 8000
  // gives -1.
  if (static_cast<uint64_t>(count) * 100u < grid * b.upper) {
    VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...DeltaOverlap( = %3.2f) < Threshold( = %d), ret = 0\n", name, percent,
           static_cast<int32_t>(b.upper));
    return 0;
  }
  VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...DeltaOverlap( = %3.2f) > Threshold( = %d), ret = -1\n", name, percent,
         static_cast<int32_t>(b.upper));
  return -1;
}

int32_t VxTipsWalkWindow(const char* name, uint32_t tipsSetting, int32_t enrollIndex, bool singleAllowed,
                         VxTipsCompareFn compare, void* ctx) {
  // Low byte is the window length, the top 16 bits the variant.
  const int32_t window = static_cast<int32_t>(tipsSetting & 0xFFu);
  const uint32_t variant = tipsSetting >> 16;
  int32_t ret = 0;
  if (singleAllowed && variant == 1) {
    // Single-compare variant: window 3 with enrollIndex 7 compares index 4; when window is not
    // below enrollIndex it compares enrollIndex.
    const int32_t k = window < enrollIndex ? window + 1 : enrollIndex;
    ret = compare(ctx, k, false);
    VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...ret = %d, tpl_index = %d\n", name, ret, k);
  } else {
    // The last window indexes ending at enrollIndex and never below 1: window 3, enrollIndex 7
    // gives 5, 6, 7; enrollIndex 2 gives 1, 2; window 0 compares nothing and returns 0.
    const int32_t first = enrollIndex >= window ? enrollIndex - window + 1 : 1;
    for (int32_t k = first < 1 ? 1 : first; k <= enrollIndex; ++k) {
      // A non-zero variant selects the graded compare; the walk stops at the first negative
      // result.
      ret = compare(ctx, k, variant != 0);
      VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...ret = %d, tpl_index = %d\n", name, ret, k);
      if (ret < 0) break;
    }
  }
  VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...overlap area, ret = %d, leave\n", name, ret);
  return ret;
}

namespace {

using Judge = int32_t (*)(const char*, int32_t, const ST_HMatrix&, const VxTipsBounds&);

// The measure every entry takes: the matcher's score and the sample's pose in the reference.
int32_t Compare(const char* name, const ST_SubTemplate* sample, const ST_SubTemplate* ref, ST_HMatrix* pose) {
  // Timed so that the matcher's cost is logged under the entry's name.
  const uint32_t start = VxGetTimeHook();
  const int32_t score = VxVerifyTwoTemplate(sample, ref, pose, 1, 1);
  VxLogCostTime(name, "...VxVerifyTwoTemplate", start);
  return score;
}

constexpr const char* kNullSampleText = "veltrix-lib:%s...veltTemplate = NULL, leave\n";

int32_t AgainstEnrolled(const char* name, Judge judge, const char* nullText, const ST_SubTemplate* sample,
                        uint16_t fingerId, int32_t k, const VxTipsBounds& bounds) {
  if (sample == nullptr) {
    VX_LOG(VX_LOG_ERROR, nullText, name);
    return -1;
  }
  if (fingerId >= VX_MAX_FINGERS || gEnrolledTemplate[fingerId] == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...finger_id(= %d) error, leave\n", name, static_cast<int32_t>(fingerId));
    return -1;
  }
  // Index 0 means there is nothing enrolled to compare with, so the sample is kept.
  if (k == 0) {
    VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...enroll_index = 0, leave\n", name);
    return 0;
  }
  if (k < 0 || k > static_cast<int32_t>(VX_MAX_SUBTEMPLATES)) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...enroll_index(= %d) error, leave\n", name, k);
    return -1;
  }
  ST_HMatrix pose{};
  // k is one-based: k compares the sample with slot k - 1, so k up to 96 reaches slot 95.
  const int32_t score = Compare(name, sample, &gEnrolledTemplate[fingerId]->subtemplates[k - 1], &pose);
  return judge(name, score, pose, bounds);
}

int32_t OnPair(const char* name, Judge judge, const ST_SubTemplate* tmpl, const ST_SubTemplate* sample,
               const VxTipsBounds& bounds) {
  if (tmpl == nullptr || sample == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...veltTemplate or veltSample = NULL, leave\n", name);
    return -1;
  }
  ST_HMatrix pose{};
  const int32_t score = Compare(name, sample, tmpl, &pose);
  return judge(name, score, pose, bounds);
}

struct EnrolledWindow {
  const ST_SubTemplate* sample;
  uint16_t fingerId;
  VxTipsBounds bounds;
};

int32_t CompareEnrolled(void* ctx, int32_t k, bool graded) {
  const auto* w = static_cast<const EnrolledWindow*>(ctx);
  // The third bound argument is passed as 0; graded picks the v3 entry, otherwise v2.
  return graded
             ? VxEnrollTipsTemplate_v3(w->sample, w->fingerId, k, w->bounds.lower, w->bounds.upper, 0, w->bounds.angle)
             : VxEnrollTipsTemplate_v2(w->sample, w->fingerId, k, w->bounds.lower, w->bounds.upper, 0, w->bounds.angle);
}

struct PairWindow {
  const ST_SubTemplate* tmpl;
  const ST_SubTemplate* sample;
  VxTipsBounds bounds;
};

int32_t ComparePair(void* ctx, int32_t, bool graded) {
  // The window index is not used, so every step compares the same pair again.
  const auto* w = static_cast<const PairWindow*>(ctx);
  return graded
             ? VxSlideEnrollTipsTemplate_v2(w->tmpl, w->sample, w->bounds.lower, w->bounds.upper, 0, w->bounds.angle)
             : VxSlideEnrollTipsTemplate_v1(w->tmpl, w->sample, w->bounds.lower, w->bounds.upper, 0, w->bounds.angle);
}

}  // namespace

int32_t VxEnrollTipsTemplate_v2(const ST_SubTemplate* sample, uint16_t fingerId, int32_t k, uint32_t lower,
                                uint32_t upper, uint32_t, uint8_t angle) {
  return AgainstEnrolled("VxEnrollTipsTemplate_v2", VxTipsJudgePlain, kNullSampleText, sample, fingerId, k,
                         {lower, upper, angle});
}

int32_t VxEnrollTipsTemplate_v3(const ST_SubTemplate* sample, uint16_t fingerId, int32_t k, uint32_t lower,
                                uint32_t upper, uint32_t, uint8_t angle) {
  return AgainstEnrolled("VxEnrollTipsTemplate_v3", VxTipsJudgeGraded, kNullSampleText, sample, fingerId, k,
                         {lower, upper, angle});
}

int32_t VxEnrollTipsTemplate_v1(const ST_SubTemplate* sample, uint16_t fingerId, int32_t k, uint32_t lower,
                                uint32_t upper, uint32_t, uint8_t angle) {
  // Uses the rotation-first judge and its own null-sample text.
  return AgainstEnrolled("VxEnrollTipsTemplate_v1", VxTipsJudgeRotationFirst,
                         "veltrix-lib:%s...veltTemplate = NULL, return = -1, leave\n", sample, fingerId, k,
                         {lower, upper, angle});
}

int32_t VxEnrollTipsTemplate(uint32_t tipsSetting, const ST_SubTemplate* sample, uint16_t fingerId, int32_t enrollIndex,
                             uint32_t lower, uint32_t upper, uint32_t, uint8_t angle) {
  static constexpr const char* kName = "VxEnrollTipsTemplate";
  // The sample is checked once here; finger id and index are checked in each compare of the walk.
  if (sample == nullptr) {
    VX_LOG(VX_LOG_ERROR, kNullSampleText, kName);
    return -1;
  }
  EnrolledWindow w{sample, fingerId, {lower, upper, angle}};
  return VxTipsWalkWindow(kName, tipsSetting, enrollIndex, true, CompareEnrolled, &w);
}

int16_t VxEnrollTipsAllTemplate(const ST_SubTemplate* sample, uint16_t fingerId, int32_t count, uint32_t lower,
                                uint32_t upper, uint32_t reserved, uint8_t angle) {
  int32_t ret = 0;
  // Slots 1..count in order, stopping at the first negative result; a count of 0 or less returns
  // 0.
  for (int32_t k = 1; k <= count; ++k) {
    ret = VxEnrollTipsTemplate_v1(sample, fingerId, k, lower, upper, reserved, angle);
    if (ret < 0) break;
  }
  return static_cast<int16_t>(ret);
}

int32_t VxSlideEnrollTipsTemplate_v1(const ST_SubTemplate* tmpl, const ST_SubTemplate* sample, uint32_t lower,
                                     uint32_t upper, uint32_t, uint8_t angle) {
  return OnPair("VxSlideEnrollTipsTemplate_v1", VxTipsJudgePlain, tmpl, sample, {lower, upper, angle});
}

int32_t VxSlideEnrollTipsTemplate_v2(const ST_SubTemplate* tmpl, const ST_SubTemplate* sample, uint32_t lower,
                                     uint32_t upper, uint32_t, uint8_t angle) {
  return OnPair("VxSlideEnrollTipsTemplate_v2", VxTipsJudgeGraded, tmpl, sample, {lower, upper, angle});
}

int16_t VxSlideEnrollTipsTemplate(uint32_t tipsSetting, int32_t enrollIndex, const ST_SubTemplate* sample,
                                  const ST_SubTemplate* tmpl, uint32_t lower, uint32_t upper, uint8_t angle) {
  static constexpr const char* kName = "VxSlideEnrollTipsTemplate";
  if (tmpl == nullptr || sample == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...veltTemplate or veltSample = NULL, leave\n", kName);
    return -1;
  }
  PairWindow w{tmpl, sample, {lower, upper, angle}};
  // The walker's int32 result is narrowed to int16, as in VxEnrollTipsAllTemplate.
  return static_cast<int16_t>(VxTipsWalkWindow(kName, tipsSetting, enrollIndex, false, ComparePair, &w));
}

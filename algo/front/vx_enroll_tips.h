// Enrollment tips: does a new touch bring anything the enrolled sub-templates do not already hold?
//
// A touch that lands where an earlier one landed, at nearly the same angle, adds no area; the
// user should rather move or turn the finger. Each comparison is measured by the matcher (a score
// and the pose of the sample in the enrolled sub-template's frame) and judged here:
//   DeltaAng      |pose angle| in whole degrees, rounded half away from zero;
//   DeltaOverlap  share (percent, integer division) of the configured image grid, every point, not
//                 only valid pixels, whose rounded mapped position (+0.5, truncated) stays inside.
// Results: 0 enroll it, -1 the overlap reaches the upper bound, -2 the overlap is in the band but
// the rotation is below the angle threshold. A score below gFarLevelScoreTable at the match FAR
// level is no match and always answers 0.
#pragma once

#include <cstdint>

#include "state/vx_template.h"

struct VxTipsBounds {
  uint32_t lower;  // DeltaOverlap at or below it: enroll
  uint32_t upper;  // DeltaOverlap at or above it: refuse with -1
  uint8_t angle;   // angle threshold, degrees
};

// Grid points (x, y) of the configured image whose mapping x' = trunc(m0·x + m1·y + m2 + 0.5),
// y' = trunc(m3·x + m4·y + m5 + 0.5) (single precision, each point evaluated directly) lies in
// [0, columns) x [0, rows). 0 for a null pose.
uint32_t VxRoundedOverlapCount(const ST_HMatrix* pose);

// The rounded overlap share: VxRoundedOverlapCount x 100 / (columns x rows), integer division.
// Logs "veltrix-lib:VxCalImageOverlap_v1..matchArea = %d\n". 0 for a null pose or an empty image.
int32_t VxCalImageOverlap_v1(const ST_HMatrix* pose);

// |pose.angle| x 180 / pi rounded to the nearest integer, ties away from zero.
int32_t VxTipsDeltaAngle(const ST_HMatrix& pose);

// The judgements of one measured comparison; name is the entry whose log lines they write.
// Plain: overlap <= lower -> 0; >= upper -> -1; DeltaAng < angle -> -2; else 0.
int32_t VxTipsJudgePlain(const char* name, int32_t score, const ST_HMatrix& pose, const VxTipsBounds& bounds);
// Graded: as plain, but the angle threshold of band j (1..n) of the bounds lower, 60, 70, 80, 90,
// 100 (the first not below the upper bound replaced by it, its position being n) is
// angle x j / n; an overlap past the bands keeps the plain threshold.
int32_t VxTipsJudgeGraded(const char* name, int32_t score, const ST_HMatrix& pose, const VxTipsBounds& bounds);
// Rotation first: DeltaAng < angle -> -2; else count x 100 < columns x rows x upper -> 0, else -1.
// The lower bound is not used.
int32_t VxTipsJudgeRotationFirst(const char* name, int32_t score, const ST_HMatrix& pose, const VxTipsBounds& bounds);

// One comparison of a window walk: compare with enrolled sub-template k (counted from 1), graded
// or plain, and return its judgement.
using VxTipsCompareFn = int32_t (*)(void* ctx, int32_t k, bool graded);

// The window of the tips setting (low 8 bits W, bits 16-31 the variant V) at enrollIndex:
//   V = 1 (when singleAllowed): one plain comparison with k = W + 1 when W < enrollIndex, else
//         k = enrollIndex;
//   otherwise k runs over the W latest, max(1, enrollIndex - W + 1) .. enrollIndex, oldest first,
//         plain when V = 0, graded else, stopping at the first negative result.
// Returns the last result (0 when nothing was compared). Logs each step as
// "veltrix-lib:%s...ret = %d, tpl_index = %d\n" and the end as
// "veltrix-lib:%s...overlap area, ret = %d, leave\n" with the given name.
int32_t VxTipsWalkWindow(const char* name, uint32_t tipsSetting, int32_t enrollIndex, bool singleAllowed,
                         VxTipsCompareFn compare, void* ctx);

// ---- the entries: each compares through VxVerifyTwoTemplate (mode 1, flag 1) -------------------
// Sub-template k (counted from 1) of a finger is slot k - 1. A null sample gives -1 (logged);
// so do a finger id above 4, a finger not made and k above 96; k = 0 gives 0 with
// "veltrix-lib:%s...enroll_index = 0, leave\n". reserved is not used.

// Plain judgement (VxTipsJudgePlain) of the sample against sub-template k.
int32_t VxEnrollTipsTemplate_v2(const ST_SubTemplate* sample, uint16_t fingerId, int32_t k, uint32_t lower,
                                uint32_t upper, uint32_t reserved, uint8_t angle);
// Graded judgement (VxTipsJudgeGraded).
int32_t VxEnrollTipsTemplate_v3(const ST_SubTemplate* sample, uint16_t fingerId, int32_t k, uint32_t lower,
                                uint32_t upper, uint32_t reserved, uint8_t angle);
// Rotation-first judgement (VxTipsJudgeRotationFirst); a null sample logs
// "veltrix-lib:%s...veltTemplate = NULL, return = -1, leave\n".
int32_t VxEnrollTipsTemplate_v1(const ST_SubTemplate* sample, uint16_t fingerId, int32_t k, uint32_t lower,
                                uint32_t upper, uint32_t reserved, uint8_t angle);
// The window of the tips setting (VxTipsWalkWindow, single comparison allowed) at enrollIndex,
// each step _v2 (variant 0 or 1) or _v3.
int32_t VxEnrollTipsTemplate(uint32_t tipsSetting, const ST_SubTemplate* sample, uint16_t fingerId, int32_t enrollIndex,
                             uint32_t lower, uint32_t upper, uint32_t reserved, uint8_t angle);
// _v1 against sub-templates 1..count in turn, stopping at the first negative result.
int16_t VxEnrollTipsAllTemplate(const ST_SubTemplate* sample, uint16_t fingerId, int32_t count, uint32_t lower,
                                uint32_t upper, uint32_t reserved, uint8_t angle);

// The slide-enrollment forms on an explicit pair: _v1 judges plainly, _v2 graded; the dispatcher
// walks the window without the single-comparison variant, passing the same pair at every step.
// Either sub-template null: -1 with "veltrix-lib:%s...veltTemplate or veltSample = NULL, leave\n".
int32_t VxSlideEnrollTipsTemplate_v1(const ST_SubTemplate* tmpl, const ST_SubTemplate* sample, uint32_t lower,
                                     uint32_t upper, uint32_t reserved, uint8_t angle);
int32_t VxSlideEnrollTipsTemplate_v2(const ST_SubTemplate* tmpl, const ST_SubTemplate* sample, uint32_t lower,
                                     uint32_t upper, uint32_t reserved, uint8_t angle);
int16_t VxSlideEnrollTipsTemplate(uint32_t tipsSetting, int32_t enrollIndex, const ST_SubTemplate* sample,
                                  const ST_SubTemplate* tmpl, uint32_t lower, uint32_t upper, uint8_t angle);

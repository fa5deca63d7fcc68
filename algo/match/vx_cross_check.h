// The multi-template cross check: identification's second look at a low-scoring accepted match.
//
// The enrolled geometry says where every sub-template of a finger lies relative to the reference
// sub-template of its group, so the match pose predicts where the sample lies on every other
// sub-template of the matched one's group. For each such candidate the check cuts the sample and
// the candidate down to their predicted common part (the cross templates), compares those with
// VxVerifyTwoTemplate and weighs the result against the predicted overlap polygons
// (match/vx_contour.h).
//
//   result  code                                meaning
//    1      11, 21, ..., 121                    confirmed by the rule of that number
//   -1      -31                                 contradicted
//    2      12                                  no rule fired, two or more candidates undecided
//    0      unchanged (the caller presets 10)   no rule fired
//   -1      unchanged                           a null argument
//   -2      unchanged                           a cross template could not be allocated
//
// The check reads the sample and the enrolled template and never writes them. Its inner
// comparisons overwrite the match globals (gVeltMachInfo, gMatchDetail, maxMatchNum); saving and
// restoring them is the caller's business.
#pragma once

#include <cstdint>

#include "match/vx_sub_template.h"
#include "state/vx_template.h"

// The matched candidate identification hands to the cross check (ST_MatchCandidate is the same
// record under identification's name). The check reads refIndex, matchIndex, matchScore, refPose
// and matchPose.
struct ST_CrossCheckInfo {
  uint8_t refIndex;      // low byte of the matched sub-template's refIndex
  uint8_t matchIndex;    // index of the matched sub-template in its finger
  int32_t score;         // score of the candidate
  int32_t matchScore;    // gVeltMachInfo.matchScore after the candidate's comparison
  int32_t reserved0;     // not written by identification
  int32_t overlapsize;   // gVeltMachInfo.overlapsize
  float ration;          // gVeltMachInfo.ration
  int32_t reserved1;     // not written by identification
  ST_HMatrix refPose;    // sample -> the reference sub-template's frame
  ST_HMatrix matchPose;  // sample -> the matched sub-template (as the comparison found it)
};
using ST_MatchCandidate = ST_CrossCheckInfo;

// A cross template's feature buffer: 250 features.
inline constexpr uint32_t VX_CROSS_FEATURE_BYTES = 11000;
inline constexpr uint32_t VX_CROSS_MAX_FEATURES = VX_CROSS_FEATURE_BYTES / sizeof(ST_Feature);

// The code identification presets, and the code of a contradiction.
inline constexpr int16_t VX_CROSS_CODE_NONE = 10;
inline constexpr int16_t VX_CROSS_CODE_CONTRADICTED = -31;
inline constexpr int16_t VX_CROSS_CODE_UNDECIDED = 12;

// The check. order holds the finger's sub-template indices in priority order (96 entries; the
// first min(currentSubtemplatesNum, 96) are visited); height and width are the image size; *code
// receives the decision's code. -1 (code untouched) when sample, enrolled, order, info or code is
// null; -2 (code untouched) when a cross template cannot be allocated. A candidate whose valid
// pixels cannot be counted is passed over.
int32_t VxTemplate2TemplateMatch(const ST_SubTemplate* sample, const ST_VeltEnrollTemplate* enrolled,
                                 const uint8_t order[VX_MAX_SUBTEMPLATES], int32_t height, int32_t width,
                                 const ST_CrossCheckInfo* info, int16_t* code);

// A new cross template: image buffers for the configured frame size, no features, an
// 11000-byte feature buffer (featBufSize 11000). Null (logged) when memory is refused. Release it
// with VxDestroySubTemplate.
ST_SubTemplate* VxSafeAllocTemplateForCopy();

// Fills the cross template dst from src: every field of src but the three buffer pointers and
// featBufSize, the binary image and the mask, and the features of src that the pose puts within
// the window -mx <= x' <= width + mx, -my <= y' < height + my (margins 5, or 5/|m0| and 5/|m1|
// when those exceed 0.2), at most 250 of them in their order ("leak out of range" is logged when
// more qualify; the rest are dropped). 0; -1 when src, pose or dst is null, either has no feature
// buffer, dst's feature buffer is not a cross template's, or the image or mask sizes differ (dst
// untouched).
int32_t VxInitCrossTemplate(const ST_SubTemplate* src, const ST_HMatrix* pose, int32_t width, int32_t height,
                            ST_SubTemplate* dst);

// Valid pixels of the mask (width x height) whose position under the pose, taken as a rotation with
// translation in 16.16 fixed point, lies in -4 < x' <= width + 3, -4 < y' <= height + 3. -1 for a
// null argument, a size that is not positive or above 65,535 pixels, or refused scratch memory.
int32_t VxCountValidOverlapPixels(const uint8_t* mask, int32_t width, int32_t height, const ST_HMatrix* pose);

// Keeps in place (in order, list by list) only the features that the pose puts within 5 pixels of
// the border of a width x height image or outside it; N[0] and N[1] receive the numbers kept. 0;
// -1 when tpl or pose is null.
int32_t VxSelectBorderFeatures(ST_SubTemplate* tpl, int32_t width, int32_t height, const ST_HMatrix* pose);

// Agreement of a predicted and a measured pose (both sample -> candidate, taken as rotations with
// translation): the overlap of the image with its image under the residual motion, over the image
// area ((width-1)(height-1)/(width·height) when they agree). -1 when either pose is null.
float VxCalcRelativeOverlapRatio(const ST_HMatrix* predicted, const ST_HMatrix* measured, int32_t height,
                                 int32_t width);

// A new sub-template holding a deep copy of src; null when src is null or memory is refused
// (nothing left allocated). Release it with VxDestroySubTemplate.
ST_SubTemplate* VxCloneSubTemplate(const ST_SubTemplate* src);

// Does nothing; 0.
int32_t VxCrossNoop();

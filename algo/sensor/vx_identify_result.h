// Why an identification failed: both entries re-examine the frames the enroll image list holds
// (a failed press identify leaves its frames there), record per-frame values in the frame info
// buffer, drop unusable frames and frames that repeat their predecessor (the list keeps the
// survivors), and refine the failure.
//
//   velt_GetIdentifyResultInfo      result 0 returns 0 at once. Each frame measured before and
//                                   after the optional contrast stretch and filter enhancement
//                                   (records: area and quality of the first measure, cond of the
//                                   second); a second-measure area below 10 drops the frame. One
//                                   frame left: non-finger, physical area, quality, cond, wet and
//                                   area decide. Two or more: the short extractions of the first
//                                   and last frame (a failed one gives -3), their overlap with
//                                   slideVerifySpeedThr recorded as the pair (2, r), and the
//                                   verdict measured on slot 7 (the best frame the identify kept).
//   velt_GetIdentifyResultInfo_v2   every result examined. Frames of area below 10 dropped; one
//                                   frame left: VxNonFingerFeaturePredict, then the dirty-finger
//                                   thresholds (dirtyQuality, dirtyCond, dirtyEn). Two or more:
//                                   the dirty filter over every frame but the last, with the
//                                   maxima; none passes: the maxima decide; one: non-finger or -2;
//                                   more: the slide-speed check pair by pair over the survivors
//                                   (the last frame included), the first too fast gives -8.
//
// Results: -2 the frames look normal (a plain mismatch); -3 quality, cond or wet; -4 area; -5 not
// a finger (only with identifyNonFingerDetect on); -8 too fast or no usable frame; the given
// result when a record or the work buffer cannot be had. Both end with the valid-index trailer
// (verifyAreaThr's low byte, verifyQualityScore). The wet percentage is compared with
// slideCountThr signed; a failed measure is not wet.
#pragma once

#include <cstdint>

int32_t velt_GetIdentifyResultInfo(int32_t result);
int32_t velt_GetIdentifyResultInfo_v2(int32_t result);

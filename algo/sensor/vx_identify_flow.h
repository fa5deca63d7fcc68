// Sensor-driven identification: velt_Identify runs the slide identify (slide modes 1 to 5) or the
// press identify (every other mode) over the frames the host places in slot 0, matches against
// every enrolled finger and feeds the result to the automatic match level.
//
// The press identify takes one frame per attempt: the first is in slot 0 at the call, each later
// one comes from the host's finger-status callback (front/vx_setters.h), which answers 0 once the
// finger has left the sensor. Per attempt: intake (sensor/vx_frame_intake.h), finger-movement test
// over the call's frames, quality and area gates (both 0 while forceIdentifyEn is not 0, so the
// default setting 1 lets every frame through), extraction, the overlap test against the first
// valid frame (skipped for rescanOverlapAreaThr 99 or more), matching, the improve-feature and
// enhanced retries, and the fake-finger check after a match or after the last failed attempt.
// A failed call then re-derives its code from the call's best frames; the identify extra hook
// sees the result, and the identify optimisation (sensor/vx_identify_opt.h) may accept a weak
// match.
//
// The slide identify takes no new frame between its attempts (it re-examines slot 3 as the host
// or a slide capture left it) and runs no fake-finger check. Its area gate needs an area strictly
// above verifyAreaThr.
//
// Results: 0 a match (*fingerId its slot, *updated its update flag); -1 a null argument (nothing
// changed), a record or buffer that could not be had, or a failed diagnostic measure of the extra
// hook (never turning a match into -1); -2 no match; -3 quality or cond below its threshold; -4
// area too small; -5 not a finger or the frame could not be measured; -20 a fake finger (outputs
// 255 and 0). The slide identify may also return the code of a failed extraction.
//
// Out of memory is -1 and never turns into another code: a failed extraction for want of memory,
// a bad-pixel repair that failed, a record that could not be created. The identify optimisation
// runs only for 0, -2, -3 and -4, so a fake-finger rejection, a not-a-finger verdict, -8 and -1
// are never turned into a match.
//
// Frames kept for the result information: after a failed press identify the call's frames stay in
// the enroll image list, marked as identification frames (sensor/vx_flow_frames.h); the list is
// emptied at entry and after a match.
#pragma once

#include <cstdint>

int32_t velt_Identify(uint8_t* fingerId, uint8_t* updated);
int32_t velt_SildeIdentify(uint8_t* fingerId, uint8_t* updated);
int32_t velt_NoneSlideIdentify(uint8_t* fingerId, uint8_t* updated);

// 1 when the first and the latest frame of the enroll image list correlate above slideScale (the
// finger did not move); 0 when they do not or the list holds fewer than three frames; -1 when a
// work buffer cannot be had.
int32_t velt_CheckIdentifyImageMove();

// The overlap percentage of the last press identify's match pose (0 without a match score).
// Writes it through out when out is not null; returns it.
uint32_t velt_GetLastIdentifyValue(uint32_t* out);
void velt_ClearLastIdentifyValue();
// The automatic match-level update with the first value of the last match result pair and the
// best score, then that value back to -2 (for hosts that identify through velt_IdentifyByImage).
void velt_UpdateMatchLevelAfterIdentify();

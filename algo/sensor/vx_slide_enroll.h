// Slide enrollment: velt_Enroll runs one of these for slide modes 1 to 7 (V1 .. V7), each with
// velt_Enroll's arguments. A slide is one pass of the finger over a small sensor; the capture keeps
// the run in the saved sensor-image list, and the variant keeps a few well-spread frames of it.
//
//   V1  slide capture, pruning, up to min(oneSlideEnrollMaxTpls, remaining) frames chosen evenly
//       over the run and stored; the duplicate check runs once, on the first frame that extracts.
//       A positive result is the number stored.
//   V2  V1, and before the selection every frame that correlates with slot 3 (VxCoverArea result
//       exactly 1) is dropped; each stored frame is copied into slot 3.
//   V3  the frame in slot 0: quality, non-finger, quality and area gates (no cond gate), then the
//       tips check before the duplicate check; one sub-template stored. Never kept as the sample.
//   V4  the frame in slot 0: gates as V3, the short extraction, the movement test against the kept
//       sample (tips mode non-zero and a kept sample; overlap at or above slideEnrollArealapThr:
//       -6 with slot 3 in slot 5), the duplicate check; the frame is collected into the enroll
//       image list and becomes the kept sample.
//   V5  slide capture and pruning; the first survivor's movement and duplicate checks; one
//       survivor is collected (result 2 while two or more sub-templates remain, else 1: a
//       progress step, not a frame count); a slow slide (first and last survivors overlap by
//       slideEnrollSpeedThr or more) collects the last survivor (1); a fast slide gives -8, or with
//       fastSlideAccept collects up to remaining survivors chosen evenly (their number). The saved
//       list is left as the capture and pruning left it.
//   V6  slide capture; per frame a record in the frame info buffer; frames of area 0 and repeated
//       frames dropped; one frame takes the physical-area / quality / cond / area-with-wet chain;
//       otherwise the frames that pass quality, cond and area: none gives the verdict of the
//       first/last overlap and the best frame, one is taken, two or more take the last after the
//       speed test against the one before (-8). The sample passes the non-finger, tips (-6, the
//       frame in slot 5) and duplicate checks and is stored; it becomes the kept sample, and the
//       enroll image list collects it. The frame info buffer ends with the valid-index trailer.
//   V7  V6 without frame info records, non-finger checks at each step, and when no frame passes:
//       -5, -3, -4 or -2 from the run's best quality and area. A final speed pass over consecutive
//       frames of the rescan list turns -1 (no record or work frame), -8, -6, -7 and the -2 of
//       the failed-filter path into -8 when a pair is judged too fast.
//
// remaining = enrollMaxTpl - enrollIndex, 0 once the index has reached the limit. The duplicate
// check never runs out of memory silently: VxVerifyByTemplate answering -2 ends the call with -1
// and nothing is stored. The wet test compares the wet percentage with slideCountThr signed; a
// failed measure is not wet. V6 and V7 refuse a configured frame above 25,600 bytes with -1.
//
// Results: 0 / positive as above; -1 no record, no work frame, no frame after pruning or out of
// memory; -2 storing failed (V7 also: no frame passed although the best quality and area were
// enough); -3 quality, cond or wet (V6, V7: also a failed extraction); -4 area; -5 capture failed or
// not a finger; -6 the finger should move; -7 already enrolled; -8 too fast or nothing usable;
// another value is the failed extraction's code. Out of memory in an extraction is -1.
//
// Kept so on purpose: V7's final pass also turns a tips refusal (-6) or a
// duplicate (-7) into -8 (nothing is stored either way) and leaves the -2 of a failed store alone;
// a failed V6 or V7 keeps its stage-2 frames in the rescan list.
#pragma once

#include <cstdint>

int32_t velt_SlideEnroll_V1(uint16_t fingerId, uint8_t enrollIndex, uint8_t* out);
int32_t velt_SlideEnroll_V2(uint16_t fingerId, uint8_t enrollIndex, uint8_t* out);
int32_t velt_SlideEnroll_V3(uint16_t fingerId, uint8_t enrollIndex, uint8_t* out);
int32_t velt_SlideEnroll_V4(uint16_t fingerId, uint8_t enrollIndex, uint8_t* out);
int32_t velt_SlideEnroll_V5(uint16_t fingerId, uint8_t enrollIndex, uint8_t* out);
int32_t velt_SlideEnroll_V6(uint16_t fingerId, uint8_t enrollIndex, uint8_t* out);
int32_t velt_SlideEnroll_V7(uint16_t fingerId, uint8_t enrollIndex, uint8_t* out);

// Sensor-driven enrollment: velt_Enroll adds what one touch yields to a finger's enrolled template.
// In press mode (slide modes 0 and 8 and above) the host places the touch's frame in slot 0 and
// calls velt_Enroll with the finger id and the number of sub-templates stored so far; slide modes
// 1 to 7 run the slide variants V1 to V7 (sensor/vx_slide_enroll.h).
//
// The press enrollment: intake (sensor/vx_frame_intake.h), the frame's record in the frame info
// buffer, the non-finger check (enrollNonFingerDetect), the gates (quality below imageQualityScore
// gives -4 when the area is below enrollAreaThr too, else -3; area below enrollAreaThr -4; cond
// below validCondScale -3; values equal to a threshold pass), extraction (the sample becomes the
// kept sample), the duplicate check (duplicateCheckEn) and the tips check (enrollmentTipsEn; a
// refusal keeps slot 0 in slot 5 and gives -6), then the sub-template is stored.
//
// Results: 0 stored; -1 a null argument, no library, or out of memory anywhere (a failed bad-pixel
// repair, an extraction or a duplicate check without memory: nothing is stored then); -2 storing
// failed; -3 quality or cond too low; -4 area too small; -5 not a finger or the frame could not be
// measured; -6 the finger should move (the frame is kept for velt_ForceEnroll); -7 the finger is
// already enrolled; another negative value is the failed extraction's code.
//
// Kept so on purpose:
//   - a forced enrollment runs no quality, liveness, duplicate or tips check and needs no earlier
//     -6: it stores whatever frame is in slot 0 (slot 5 in slide modes 6 and 7);
//   - velt_CancelEnroll(f) clears finger f's whole template, also a finished one.
//
// Each call leaves its summary in gEnrollResultInfo (front/vx_enroll_results.h): velt_Enroll the
// quality record, enrollRet, finger, index, count, feature counts and the failed flag (byte 5);
// velt_ForceEnroll forceEnrollRet and the same fields but the quality record.
#pragma once

#include <cstdint>

int32_t velt_Enroll(uint16_t fingerId, uint8_t enrollIndex, uint8_t* out);
int32_t velt_NoneSlideEnroll(uint16_t fingerId, uint8_t enrollIndex, uint8_t* out);

// Stores slot 0 (restored from slot 5 first in slide modes 6 and above) without any gate.
int32_t velt_ForceEnroll(uint16_t fingerId, uint8_t enrollIndex, uint8_t* out);
// Extraction and storing of slot 0; afterwards the rescan list holds exactly slot 5 when image save
// is on, else nothing. 0; -1 no record (or out of memory); -2 storing failed; -3 no slot 0;
// another negative value is the failed extraction's code.
int32_t velt_NoneSlideForceEnroll(uint16_t fingerId, uint8_t enrollIndex, uint8_t* out);

// Appends slot 5 to the enroll image list; always 0 (the finger id is not used).
int32_t velt_SlideForceEnroll(uint16_t fingerId, uint8_t enrollIndex);
// Stores every frame of the enroll image list as a new template of the finger (the first stored
// frame restarts it at index 0); frames whose extraction fails are skipped. The number stored, or
// the last failure (-1 an empty list or no record; -2 storing failed; an extraction's code). The
// list and the image-template list are emptied and the kept sample freed on every path.
int32_t velt_SlideEnrollAllImage(uint16_t fingerId);

// The tips verdict for the kept sample (0 without one).
int32_t velt_EnrollTipsTemplate(uint32_t tipsMode, int16_t fingerId, int16_t enrollIndex, uint32_t lower,
                                uint32_t upper, uint32_t reserved, uint8_t angle);
// Frees the kept sample, empties the enroll, image-template and rescan lists and clears the
// finger's template. 0, or -2 for a finger id above 4 (the lists emptied all the same).
int32_t velt_CancelEnroll(uint16_t fingerId);

// Identification of a frame the host supplies against the enrolled fingers.
#pragma once

#include <cstdint>

// image: cols x rows 8-bit pixels, copied. mode: the flow stage code while identifying (the host
// engine passes 2). *fingerId receives 255 unless a finger matched, then its slot (0..4);
// *updated 0 unless a finger matched, then the low byte of the match's update flag. 0 on a match,
// else a failure code.
int32_t velt_IdentifyByImage(uint8_t* image, uint8_t mode, uint8_t* fingerId, uint8_t* updated);

// The test entry: identification of a frame against the enrolled fingers with the configured
// gates always, the identify non-finger check, no extra buffer and no failure classification.
// 0 matched; -2 no match (or a repair failure); -1 null image or an uninitialised library; -3, -4,
// -5 the gates; a failed extraction's own code. Every result goes into the last match result pair.
int32_t velt_Identify_frr_far(uint8_t* image);

// The quality step of the frame entries on frame (slot 0): the firmware-quality hook's answer when
// it returns 0 or more with no value 255 (else a warning naming `name`), otherwise the library's
// measure. The last-frame quality, area and cond bytes are written. The measure's result.
struct FpSensorImageInfo;
int32_t VxFrameQuality(const char* name, uint8_t* frame, FpSensorImageInfo* info);

// Consecutive frames the abnormal-frame test flagged (shared with the sensor-driven identify).
extern uint32_t gVeltAbnormalImageCnt;

// Identification of a frame the host supplies against the enrolled fingers.
#pragma once

#include <cstdint>

// image: cols x rows 8-bit pixels, copied. mode: the flow stage code while identifying (the host
// engine passes 2). *fingerId receives 255 unless a finger matched, then its slot (0..4);
// *updated 0 unless a finger matched, then the low byte of the match's update flag. 0 on a match,
// else a failure code.
int32_t velt_IdentifyByImage(uint8_t* image, uint8_t mode, uint8_t* fingerId, uint8_t* updated);

// Consecutive frames the abnormal-frame test flagged (shared with the sensor-driven identify).
extern uint32_t gVeltAbnormalImageCnt;

// Enrollment of a frame the host supplies: the gates, the extraction and the link into a finger's
// enrolled template, with the summary left in gEnrollResultInfo (front/vx_enroll_results.h).
#pragma once

#include <cstdint>

#include "state/vx_template.h"

// Runs one frame (cols x rows 8-bit pixels, copied) through the enrollment gates and, when all
// pass, adds its sub-template to finger fingerId at position enrollIndex (the count the host has
// stored for this enrollment; 0 starts a new one). 0 on success, else a failure code.
int32_t velt_EnrollByImage(uint16_t fingerId, uint16_t enrollIndex, uint8_t* image);

// The same with only the repair, the quality step and the extraction: the non-finger, threshold,
// duplicate and tips gates are skipped.
int32_t velt_ForceEnrollByImage(uint16_t fingerId, uint16_t enrollIndex, uint8_t* image);

// The kept sample sub-template of the sensor-driven enrollment (the last press or test enrollment
// sample); null when there is none. Both entries above release it at their start.
extern ST_SubTemplate* gKeptSampleTemplate;
// Destroys the kept sample and clears the pointer.
void VxReleaseKeptSample();

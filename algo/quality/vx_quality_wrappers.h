// The front end's quality wrappers: the measure of a frame chosen by chip id, over the configured
// frame size (state/vx_quality_cfg.h), written into the frame's quality record.
#pragma once

#include <cstdint>

#include "quality/vx_quality.h"

// The measure of VxImgQualityDispatch (quality/vx_quality_variants.h) over the configured size.
// Chip ids 8 to 14 and 16: VxImgQuality_FW (area, quality, contrast, cond); every other chip id:
// VxImgQuality_Other (area, quality, cond; contrast untouched). Returns the measure's result, or
// -1 for a null pointer.
int32_t VxGetImageQuality(const uint8_t* image, FpSensorImageInfo* info);

// The rubber-test form: VxImgQualityDispatchRuber over the configured size, same null check.
int32_t VxGetImageQualityRuber(const uint8_t* image, FpSensorImageInfo* info);

// The same choice; the packed bit mask (may be null) goes to VxImgQuality_Other only, which sets
// the bits of the pixels it counts.
int32_t VxGetImageQualityInter(const uint8_t* image, uint8_t* mask, FpSensorImageInfo* info);

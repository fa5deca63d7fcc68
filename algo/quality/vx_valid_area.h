// Valid area of a frame: the share of the frame that a finger covers with texture.
//
// The local-variance segmentation marks the pixels that are neither textured (9 x 9 local
// deviation above a threshold) nor dark (below 128): the blank sensor. The valid-area measure
// counts those and the saturated pixels (251 and above) as invalid.
//
// Frames and masks are rows x cols bytes, row-major, no row gap.
#pragma once

#include <cstdint>

// mask = 1 where the pixel is neither textured nor dark, else 0. The 9 x 9 means of the frame and
// of its squares come from 16-bit planes ((sum + 40) / 81, border reflected without repeating the
// edge); a pixel is textured when mean of squares - mean^2 (single precision) exceeds
// varThreshold^2. The textured-or-dark region is eroded 11 x 11 and dilated 3 x 3 before the
// complement is taken. reserved is not read. Returns 0; -1 (null image or mask); -2 (the planes
// are not available); -3 / -4 (the first / second box mean failed: fewer than 10 rows or columns,
// or its working rows not available); -5 (erosion failed); -6 (dilation failed). The mask is
// untouched by -1 to -4 and incomplete after -5 and -6.
int32_t VxSegmentByLocalVar_getValidArea(const uint8_t* image, int32_t rows, int32_t cols, int32_t reserved,
                                         float varThreshold, uint8_t* mask);

// *validPercent = 100 - (pixels the segmentation (threshold 9.0) marks or of 251 and above) x 100 /
// (rows x cols). Returns 0; -1 (null image or output); -2 (an empty frame, one too large, or the
// mask not available); -3 (the segmentation failed). *validPercent is written only on success.
// The front end's valid-area entry calls this with the configured frame size.
int32_t VxValidAreaOfFrame(const uint8_t* image, uint32_t rows, uint32_t cols, uint8_t* validPercent);

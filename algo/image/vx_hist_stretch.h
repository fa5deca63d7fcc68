// Linear grey-level stretches of 8-bit planes and images, the histograms they are built on, and
// plots of a histogram or a 256-entry mapping.
#pragma once

#include <cstdint>

#include "image/vx_image.h"

// Min-max stretch of the inner region (rows and columns border .. size - border - 1) of a raw
// width x height plane: lo and hi are its extremes; an inner sample v gives 0 at or below lo, 255
// at or above hi, else trunc((v - lo) x (255.0f / (hi - lo))), and every inner sample is hi when
// the region is flat. The frame outside the inner region is set to hi / 2. 0; -1 for a null
// pointer, a size below 1, or a border outside the image (negative, or not below width and
// height); dst is then untouched.
int32_t VxInnerStretch_8u(const uint8_t* src, int16_t width, int16_t height, int16_t border, uint8_t* dst);

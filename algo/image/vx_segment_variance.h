// Foreground segmentation of 8-bit frames by local grey-level variance.
#pragma once

#include <cstdint>

// mask = 1 where the variance of the 9 x 9 neighbourhood (reflect border, means rounded to whole
// grey levels) exceeds sdThreshold^2, else 0; then a 7 x 7 erosion and a 5 x 5 dilation in place.
// Planes are raw (row-major, rows packed), sizes rows first; the fourth argument is not read.
// 0; -1 when src or mask is null or rows or cols is below 10; -2 when a work plane or a box
// step's buffer cannot be had; otherwise the failing erosion's or dilation's result.
int32_t VxSegmentByLocalVariance(const uint8_t* src, int32_t rows, int32_t cols, int32_t unused, float sdThreshold,
                                 uint8_t* mask);

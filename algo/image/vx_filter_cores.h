// Code shared by the separable filters and their logged variants (the Gaussian and box filters
// of raw planes). Internal to the library.
#pragma once

#include <cstdint>

#include "image/vx_block.h"

namespace vx_detail {

// The 16.16 tap of a float tap: rha(tap * 65536.0f), the product in single precision.
uint32_t TapQ16(float tap);

// The 3 x 3 blur of an 8-bit plane with the given 16.16 taps, after the caller's checks: a 2-entry
// column border table, a line of cols + 2 bytes, rows + 2 row pointers and the intermediate rows
// (three 16-bit rows in turn when every tap is below 1.0, else the rows x cols 32-bit plane),
// taken in that order from source. 0, or -2 when a buffer is refused (dst untouched).
int32_t GaussianBlur3Planes(const uint8_t* src, int32_t rows, int32_t cols, const uint32_t* k, uint8_t* dst,
                            VxBlocks::Source source);

// The reflect-border float box mean (window 2*(ksize>>1)+1, float division by its area) after the
// caller's checks, without a shortcut for a 1 x 1 window. 0, or -2 when a buffer is refused (dst
// untouched).
int32_t ReflectBoxMean32f(const float* src, int32_t rows, int32_t cols, int32_t ksize, float* dst,
                          VxBlocks::Source source);

}  // namespace vx_detail

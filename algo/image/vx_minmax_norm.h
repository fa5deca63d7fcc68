// Min-max normalisation of planes: the smallest sample goes to the bottom of a target range and
// the largest to its top (as far as single-precision rounding allows). Planes are raw, row-major
// and packed; sizes come rows first. dst may be src (same element type): the extremes are found
// before anything is written. Null planes or a size below 1 leave dst as it was.
#pragma once

#include <cstdint>

// f32 plane onto lo..hi.
void VxNormalize_32f(const float* src, int32_t rows, int32_t cols, float lo, float hi, float* dst);

// u16 plane onto 0..255; the two float arguments are not read.
void VxNormalize_16u(const uint16_t* src, int32_t rows, int32_t cols, float unusedLo, float unusedHi, uint16_t* dst);

// f32 plane onto lo..hi, each result truncated to a 32-bit integer of which the low 8 bits are
// stored. Bad arguments also log "input error".
void VxNormalize_32f_2_8u(const float* src, int32_t rows, int32_t cols, float lo, float hi, uint8_t* dst);

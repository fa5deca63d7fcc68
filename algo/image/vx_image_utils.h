// Image clone and small numeric utilities: a deep copy of an image record, float floor and
// ceiling by half-away rounding, a size constructor, the index of the largest 16-bit value, an
// integer CORDIC arctangent in whole degrees, a float-to-byte range stretch, the extremes of a
// byte array and a cumulative-histogram threshold.
#pragma once

#include <cstdint>

#include "image/vx_image.h"

// A new record with src's header and, when src has pixels, a copy of its imageSize bytes (no
// pixel block otherwise). Null on failure.
VxImage* VxCloneImage(const VxImage* src);

// v rounded half away from zero, then corrected by one toward -inf (floor) or +inf (ceil).
int32_t VxFloor(float v);
int32_t VxCeil(float v);

VxSize VxMakeSize(uint32_t row, uint32_t col);

// Index of the largest of s[0..n-1] (signed); the first occurrence wins; 0 when n <= 1.
uint32_t VxMaxValueIndex(const int16_t* s, uint16_t n);

// Angle of (x, y) in whole degrees, -180..180, by 13 CORDIC steps in units of 1/4096 radian.
// (0, 0) gives 180.
int32_t VxCordicAtan2(int32_t y, int32_t x);

// Maps the a x b floats of src linearly onto 0..255 by their minimum and maximum (255 everywhere
// when they are equal). -1 when src or dst is null, else 0.
int32_t VxStretchToU8_32f(const float* src, uint32_t a, uint32_t b, uint8_t* dst);

// Minimum and maximum of a x b bytes; returns the maximum. Fewer than two bytes: both src[0].
uint32_t VxMinMax_u8(const uint8_t* src, uint16_t a, uint16_t b, uint8_t* min, uint8_t* max);

// *level = first grey level at which the cumulative count of hist[256] reaches count, 256 when it
// never does. bins is not read. -3 when hist or level is null, else 0.
int32_t VxHistThreshold(const uint32_t* hist, uint32_t bins, uint16_t* level, uint32_t count);

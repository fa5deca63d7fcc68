// The large-frame enhancement pipeline and its pieces: two passes of white stretch (radius 15),
// half-size patch texture repair guided by the stretched plane, min-max stretch and doubling back,
// the first pass normalised by its envelopes and blended into the working copy. Planes are u16,
// row-major, stride = cols, holding 8-bit values.
#pragma once

#include <cstdint>

// 0; -1 null pointers or a side below 1; -2 memory short; -3 white stretch failed; -4 half size
// below 1; -5 texture repair failed; -8 envelope normalisation failed. dst written on success only.
int32_t VxImageEnhanceBig(const uint16_t* src, int32_t rows, int32_t cols, uint16_t* dst);

// Bilinear resampling with 12-bit fractions (the image core's VxResizeBilinear_16u). -1 for null
// pointers or sides below 1 (and -1 when the core refuses).
int32_t VxResizeBilinearQ12_16u(const uint16_t* src, int32_t rows, int32_t cols, int32_t newRows, int32_t newCols,
                                uint16_t* dst);

// Non-local-means repair over the shifts dy 1..20, dx -20..20 outside the inner 10-step block:
// 15 x 15 patch distances of B (mean (sum + 112) / 225, weighted by the exponential table at
// round(d x 256 / 1600) while d < 3200), each weight given to both pixels of a pair, weight 3 for
// the pixel itself; dst = round(256 x the weighted mean of A). Patch sums are 32-bit: B must hold
// 8-bit values. 0; -1 null pointers, sides below 1, or memory short.
int32_t VxPatchTextureRepair(const uint16_t* a, const uint16_t* b, int32_t rows, int32_t cols, uint16_t* dst);

// Copy into (rows + 14) x (cols + 14) with a 7-sample mirrored border (edge repeated, repeated as
// often as a small plane needs).
void VxMirrorPad7_16u(const uint16_t* src, int32_t rows, int32_t cols, uint16_t* dst);

// dst = (a - b)^2 per pixel, all three planes at the given stride.
void VxSquaredDiff_16u(const uint16_t* a, const uint16_t* b, int32_t rows, int32_t cols, int32_t stride, uint32_t* dst);

// (v - min) x 255 / (max - min), the divisor 255 when max <= min. 0; -1 bad arguments.
int32_t VxMinMaxStretch_16u(const uint16_t* src, int32_t rows, int32_t cols, int32_t, uint16_t* dst);

// Doubling: even (y, x) the half pixel, odd column the mean (>> 1) of left and right, odd row of
// upper and lower, both odd the mean (>> 2) of four; indices past the half plane take its last
// row or column.
void VxUpsample2x_16u(const uint16_t* half, int32_t hr, int32_t hc, int32_t rows, int32_t cols, uint16_t* dst);

// dst = (65 a + 35 b + 50) / 100. 0; -1 bad arguments.
int32_t VxBlendPlanes_16u(const uint16_t* a, const uint16_t* b, int32_t rows, int32_t cols, int32_t, int32_t,
                          uint16_t* dst);

// Plain copy. 0; -1 for null planes, a negative side or a null check argument.
int32_t VxCopyPlane_16u(const uint16_t* src, uint16_t* dst, int32_t rows, int32_t cols, int32_t, const void* check);

// Truncating box mean of 8-bit planes, the local-threshold binarisations built on it, and the
// 3 x 3 smoothing modes (mean, median then mean, both then a stretch to 0..254).
//
// Planes are raw: row-major, rows packed (stride = cols). Each function says in which order it
// takes the two sizes. Working buffers come from VxSafeAlloc and go back on every path; a refused
// buffer leaves the destination untouched. None of these functions logs.
#pragma once

#include <cstdint>

// dst = the (2r+1) x (2r+1) window mean of every pixel, reflect border (edge not repeated):
// running u32 column sums, the window sum S slid along each row in single precision, then
// trunc(S x f) with f = 1 / (2r+1)^2 in single precision, clamped to 0..255. r = 0 copies.
// Note the order: cols, then rows. dst may be src. 0; -1 for a null pointer or a window the
// reflection cannot serve (r >= rows or r >= cols, so also an empty plane); -2 when a working
// buffer is refused.
int32_t VxBoxMean_u8(const uint8_t* src, uint16_t cols, uint16_t rows, uint16_t r, uint8_t* dst);

// The same computation with the sizes rows first.
int32_t VxBoxMeanMirror_8u(const uint8_t* src, uint16_t rows, uint16_t cols, uint16_t r, uint8_t* dst);

// dst = 255 where the pixel v (255 - p when keep is 0, p when keep is 1) is at least its box mean
// (VxBoxMean_u8 of the v plane) plus offset, else 0; compared as floats, mean + offset formed as
// an integer. Note the order: cols, then rows. 0; -1 for a null pointer, keep above 1 or a window
// the box mean refuses; -2 when a working buffer is refused (dst untouched).
int32_t VxLocalMeanBin_u8(const uint8_t* src, uint16_t cols, uint16_t rows, uint8_t keep, uint16_t r, int32_t offset,
                          uint8_t* dst);

// dst = 255 where T > v, else 0, with v = 255 - p, m and s2 the 11 x 11 mean and variance of the
// v plane (VxLocalMeanVar_8u) and T = sqrt(s2) x (m x (k x 0.0078125)) + m x (1 - k) in single
// precision, in that order (a negative s2 gives a NaN root and 0). The two unnamed arguments have
// no effect. Note the order: cols, then rows. 0; -1 for a null pointer; -2 when a working buffer
// is refused; -3 when the local statistics fail (a plane under 6 x 6 among others). dst is
// written only on success.
int32_t VxSauvolaBin_u8(const uint8_t* src, uint16_t cols, uint16_t rows, uint8_t, uint64_t, float k, uint8_t* dst);

// 3 x 3 smoothing selected by mode: 2 = median (VxMedianFilter_u8, r = 1) then mean; 3 = as 2,
// then VxStretchTo254_u8; any other mode = mean (VxBoxMean_u8, r = 1). Note the order: rows,
// then cols. dst may be src. 0 (also for an empty plane, which writes nothing); -1 for a null
// pointer or a side of 1, which the reflect border cannot serve; -2 when a working buffer is
// refused (dst untouched).
int32_t VxSmooth3x3_u8(const uint8_t* src, uint16_t rows, uint16_t cols, uint8_t mode, uint8_t* dst);

// Over n = a x b bytes with extremes min and max: dst = trunc((p - min) x g) with
// g = 254 / (max - min) formed once in single precision (so the maximum maps to 254 or 253); all
// 0 when n < 2 or the plane is flat. src may be dst. Nothing for a null pointer.
void VxStretchTo254_u8(const uint8_t* src, uint16_t a, uint16_t b, uint8_t* dst);

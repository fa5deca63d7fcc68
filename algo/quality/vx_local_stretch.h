// Normalisation steps of the orientation-guided enhancement chain, over 16-bit planes holding
// 8-bit values (row-major, stride = cols):
//   VxWhiteStrech       local z-score over a square window of the pixels strictly inside 1..254,
//                       then the masked robust stretch of the z-scores to 0..255;
//   VxPreQuantiy        local min-max quantisation to 0..255;
//   VxGaussianBlur_16u  separable Gaussian blur in 16.16 fixed point;
//   VxGaussBandFilter   narrow minus wide blur of the plane x 256, robustly stretched.
// The robust stretch bounds the masked values by the 0.5 % percentiles of a soft 400-bin histogram,
// the masked extremes and mean -/+ 3 sd, then maps the bounds to 0..255 (every pixel, clamped).
// Working memory comes from VxSafeAlloc and is released before return.
#pragma once

#include <cstdint>

int32_t VxWhiteStrech(const uint16_t* src, int32_t rows, int32_t cols, int32_t radius, uint16_t* dst);

// A window whose maximum is not above its minimum gives 255. -1 for a null pointer, a negative
// side or radius, or a refused working plane (dst untouched). src may equal dst.
int32_t VxPreQuantiy(const uint16_t* src, int32_t rows, int32_t cols, int32_t radius, uint16_t* dst);

// sigma in 16.16; size odd. -1 for null pointers, sides below 1 or an even size above 1; -2 for
// size <= 1 (dst receives a copy); -3 when memory is short (dst untouched). Borders reflect without
// repeating the edge, as often as needed, in both directions. src may equal dst.
int32_t VxGaussianBlur_16u(const uint16_t* src, int32_t rows, int32_t cols, int32_t, int32_t sigma, int32_t size,
                           int32_t, uint16_t* dst);

int32_t VxGaussBandFilter(const uint16_t* src, int32_t rows, int32_t cols, uint16_t* dst);

// Low and high 0.5 % percentiles of the masked values (mask non-zero counts); both 0 when the
// masked values do not spread. 0; -1 for null pointers or negative sides (nothing written).
int32_t VxMaskedPercentileRange(const int32_t* plane, const uint8_t* mask, int32_t rows, int32_t cols, int32_t* high,
                                int32_t* low);

// Integral plane of (rows + 1) x (cols + 1) wrapping u32 sums, first row and column 0.
int32_t VxIntegralPlane_32u(const uint32_t* src, int32_t rows, int32_t cols, uint32_t* integral);

// Local mean (1/256 grey levels) and deviation over the clipped window of the pixels whose mask
// byte is non-zero. 0; -1 bad arguments; -2 memory short.
int32_t VxLocalMeanStdMasked(const uint16_t* src, const uint8_t* mask, int32_t rows, int32_t cols, int32_t radius,
                             uint32_t* mean, uint32_t* sd);

// The masked robust stretch in place (values 0..255 left in the plane). 0; -1 bad arguments;
// -4 no spread (plane untouched).
int32_t VxMaskedRobustStretch(int32_t* plane, const uint8_t* mask, int32_t rows, int32_t cols, int32_t);

// mean -/+ 3 sd of the masked values (sd 1 when the variance is not positive); both 0 for 100
// masked pixels or fewer. 0; -1 for null pointers or negative sides.
int32_t VxMaskedMeanStdBounds(const int32_t* plane, const uint8_t* mask, int32_t rows, int32_t cols, int32_t* high,
                              int32_t* low);

// Index of p on a line of n samples, reflected without repeating the edge, as often as needed.
int32_t VxReflect101Index(int32_t index, int32_t n);

// out[x] = (sum over t of kernel[t] x row[x + t]) >> 16 for x < count (row holds count + size - 1
// samples), unsigned 32-bit sums.
void VxBlurRows_16u(const uint16_t* row, int32_t count, const int32_t* kernel, int32_t size, uint32_t* out);

// Vertical pass of one row of a plane of stride cols whose rows size / 2 above and below are
// readable: out[x] = (k[h] p[x] + sum over t = 1..h of k[h + t] (p[x - t cols] + p[x + t cols])) >> 16.
void VxBlurCols_16u(const uint32_t* plane, int32_t cols, const int32_t* kernel, int32_t size, uint16_t* out);

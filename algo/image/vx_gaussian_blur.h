// Gaussian kernel and separable Gaussian blurs of raw planes in 16.16 fixed point.
//
// Raw planes are row-major with rows packed tightly (stride = width in samples); sizes are passed
// rows first, then columns. Borders reflect without repeating the edge sample (VxBorderReflect101).
// A float kernel tap t becomes the 16.16 tap rha(t * 65536.0f) (single precision, halves away from
// zero); the taps need not sum to exactly 65536 (sigma 1.0 gives 65535, sigma 0.8 gives 65537).
// Both passes truncate (an unsigned, wrapping 32-bit sum shifted right by 16), so a constant 255
// plane blurred with taps summing to 65535 comes out as 253. None of these functions logs.
#pragma once

#include <cstdint>

// Index of p on a line of n samples, the border reflected without repeating the edge: -1 -> 1,
// -2 -> 2, n -> n-2, n+1 -> n-3, repeated until inside. n of 1 (or 0) gives 0.
int32_t VxBorderReflect101(int32_t p, uint32_t n);

// n float taps of a Gaussian that sum to 1: the fixed binomial tables for odd n <= 7 when
// sigma <= 0, otherwise exp(scale * x * x) in double stored as float and normalised by the
// double sum of the stored taps (sigma <= 0 takes ((n-1)*0.5 - 1)*0.3 + 0.8). kernel holds n floats.
void VxGetGaussianKernel(float* kernel, int32_t n, double sigma);

// 3 x 3 blur of an 8-bit plane (kernel from sigma, the two unnamed arguments are not read). dst may
// be src. 0; -1 for a null plane or rows/cols below 1; -2 when a work buffer cannot be allocated
// (dst untouched).
int32_t VxGaussianBlur_8u(const uint8_t* src, int32_t rows, int32_t cols, int32_t, float sigma, int32_t, uint8_t* dst);

// Maximum number of taps of VxGaussianBlur_32f's kernel.
inline constexpr int32_t VX_GAUSS_MAX_TAPS = 100;

// n x n blur of a plane of unsigned 16-bit samples (the suffix is historical), n = 2*(ksize>>1)+1:
// an even ksize takes the next odd size, 0 and 1 copy. fixedKernel, when given, holds the n 16.16
// taps (symmetric) and sigma is ignored. dst may be src. 0; -1 for a null plane, rows/cols below
// 1, or a ksize outside 0..99 (the kernel holds at most 100 taps); -2 when a work buffer cannot be
// allocated (dst untouched).
int32_t VxGaussianBlur_32f(const uint16_t* src, int32_t rows, int32_t cols, int32_t ksize, float sigma,
                           const int32_t* fixedKernel, uint16_t* dst);

// Pass functions. Sums are unsigned 32-bit with wrap-around, shifts logical.
// out[x] = (k0*line[x] + k1*line[x+1] + k2*line[x+2]) >> 16; line holds cols + 2 samples.
void VxConvRow3_8u32s(const uint8_t* line, int32_t cols, const uint32_t* k, int32_t, uint32_t* out);
// out[x] = low byte of (k0*r0[x] + k1*r1[x] + k2*r2[x]) >> 16 with r_i = rowPtrs[i].
void VxConvCol3_32s8u(uint32_t* const* rowPtrs, int32_t cols, const uint32_t* k, int32_t, uint8_t* out);
// out[x] = (sum of k[i]*line[x+i], i < n) >> 16; line holds cols + n - 1 samples.
void VxConvRow_16u32s(const uint16_t* line, int32_t cols, const uint32_t* k, int32_t n, uint32_t* out);
// out[x] = low 16 bits of (sum of k[i]*rowPtrs[i][x], i < n) >> 16.
void VxConvCol_32s16u(uint32_t* const* rowPtrs, int32_t cols, const uint32_t* k, int32_t n, uint16_t* out);

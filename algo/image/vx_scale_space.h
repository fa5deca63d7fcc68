// Scale-space smoothing of DEPTH_32F images for the keypoint detector: the box pass, the level
// blur (a cascade of 3- and 5-wide box passes per level and scale-space mode), the level
// difference, and two exact separable Gaussian blurs of the same levels (built-in kernels, or a
// kernel set generated at run time and kept as module state).
#pragma once

#include <cstdint>

#include "image/vx_image.h"

// Highest level VxPyrBlur_32f accepts; levels 6 and 7 have no passes (the source is copied).
inline constexpr uint16_t VX_PYR_MAX_LEVEL = 7;

// One box-mean pass of width 2(k >> 1) + 1 from src into dst (two distinct DEPTH_32F images of
// the same size): near the borders the exact mean of the samples inside the image, through float
// running sums and the reciprocal of the sample count taken from a table of 1/n to six decimals.
// k < 2 copies. 1 on success; 0 when the column-sum buffer cannot be allocated, and (with a
// VX_LOG_ERROR log line) for a null or unfit image pair, a width of 16384 or more, a side not larger
// than the window (2r), or a window of more than 89 samples.
uint8_t VxBoxBlurPass_32f(const VxImage* src, VxImage* dst, uint16_t k);

// Blurs src for pyramid level 0..7 by the box cascade of mode 0, mode 16 or any other mode. The
// passes alternate src -> scratch -> src, so src ends blurred by the even-length prefix of the
// passes; the last result is copied into dst (the same size and depth as src; dst may be src).
// 1 on success; 0 when the scratch image cannot be created or a pass fails (dst not written, src
// possibly half-way through the cascade), and for null or unfit images or a level above 7. The
// caller must check the result: a failed level is no image.
uint8_t VxPyrBlur_32f(VxImage* src, VxImage* dst, uint16_t level, uint8_t mode);
// The same with the caller's scratch image (the same size and depth as src, distinct from src and
// dst), so that repeated blurs of one size allocate nothing.
uint8_t VxPyrBlurScratch_32f(VxImage* src, VxImage* dst, uint16_t level, uint8_t mode, VxImage* scratch);

// dst = b - a for each of a's imageSize / 4 floats. A null image, or b or dst smaller than a, logs
// an error line and writes nothing.
void VxSubImage_32f(const VxImage* a, const VxImage* b, VxImage* dst);

// Separable Gaussian blur of a DEPTH_32F image into dst (same size) with the built-in kernel of
// level 0..5 (9, 9, 11, 13, 15, 19 taps). Near the borders only the taps inside count and the
// sum is divided by their weight. 0; -1 with a VX_LOG_ERROR line on failure (a level outside 0..5 is a
// kernel of fewer than 3 taps).
int32_t VxGaussianSmooth(const VxImage* src, VxImage* dst, int32_t level);

// The same blur with kernel number level of the generated set.
int32_t VxGaussianSmoothSet(const VxImage* src, VxImage* dst, int32_t level);

// Most kernels a generated set holds.
inline constexpr uint32_t VX_GAUSS_KERNEL_SET_MAX = 64;

// Replaces the generated set by n kernels: s_0 = sqrt(sigma^2 - (doubled ? 4 sigma0^2 : sigma0^2)),
// s_1 = sigma sqrt(k^2 - 1) and s_i = s_(i-1) k with k = 2^(1/(n-3)); size_i = trunc(6 s_i + 1) | 1
// as 16 bits, half-kernel h(0) = 1, h(d) = exp(-0.5 d^2 / s_i^2). -1 when n < 4,
// n > VX_GAUSS_KERNEL_SET_MAX, sigma <= 0 or sigma0 <= 0 (the set is kept then); -2 when an
// allocation fails (the set is then freed); 0 otherwise.
int32_t VxInitGaussKernelSet(uint8_t doubled, uint32_t n, float sigma, float sigma0);

// Frees the generated set; safe when there is none.
void VxFreeGaussKernelSet();

// The float box mean and the 3 x 3 Gaussian blur of the non-linear contrast stretch: they compute
// what VxBoxFilter_32f and VxGaussianBlur_8u compute, with their own allocation (VxSafeAlloc,
// zero-filled again after allocation and overwritten with zeros before it is freed), a VX_LOG_ERROR log
// line when a buffer is refused, and a kernel built on a series exponential. Raw planes, rows
// first.
#pragma once

#include <cstdint>

// e^x as p * t: p = 2.718281 multiplied trunc(x) times (its reciprocal for negative x), t the
// ninth-order series at the fraction, in double. Beyond the 32-bit range of trunc(x) the result
// is the limit (0 or infinity); NaN gives NaN.
double VxExpTaylor(double x);

// The three taps of a Gaussian from VxExpTaylor: {0.25, 0.5, 0.25} for sigma <= 0, otherwise
// {E(s), 1, E(s)} with s = -0.5 / sigma^2, normalised by their double sum.
void VxGetGaussianKernel3(float* kernel, double sigma);

// Reflect-border float box mean, window 2*(ksize>>1)+1 (ksize 0 and 1 copy through the same
// steps). dst may be src. 0; -1 for a null plane, rows/cols below 1, a negative ksize, or
// ksize >= rows or ksize >= cols; -2 when a buffer is refused (logged, dst untouched).
int32_t VxImgBoxFilter(const float* src, int32_t rows, int32_t cols, int32_t ksize, float* dst);

// 3 x 3 blur of an 8-bit plane with the kernel of VxGetGaussianKernel3 in 16.16 (the two unnamed
// arguments are not read). dst may be src. 0; -1 for a null plane or rows/cols below 1; -2 when a
// buffer is refused (logged, dst untouched).
int32_t VxImgGaussianblur(const uint8_t* src, int32_t rows, int32_t cols, int32_t, float sigma, int32_t, uint8_t* dst);

// Gabor kernel bank and orientation-guided Gabor filtering.
//
// Every pixel is filtered with the kernel of the bank whose orientation matches the local ridge
// angle of an orientation map (one byte per pixel, degrees 0..180, the image's layout). Taps that
// fall outside the image are skipped and the result is divided by the sum of the taps used, so a
// uniform image keeps its value up to the border.
#pragma once

#include <cstdint>

struct VxGaborParam {
  float gamma;      // aspect ratio
  float sigma;      // Gaussian width, pixels
  float theta;      // orientation, radians (taken in 0..pi)
  float psi;        // phase, radians
  uint32_t lambda;  // wavelength, pixels
  int32_t half;     // kernel half-size
};

// One kernel: size x size single-precision coefficients, row-major, in a VxSafeAlloc block owned
// by the record (null when it has none).
struct VxGaborKernel {
  uint16_t size;
  float* coef;
};

// Fills one kernel (size 2 half + 1, normalised to sum 1), freeing the record's previous block
// first. -1 when kernel or param is null or half is negative; -2 when the coefficient block is
// refused (the record then has no block); 0 otherwise.
int32_t GenGaborFilter(const VxGaborParam* param, VxGaborKernel* kernel);

// Bank index of an angle in whole degrees for a bank whose orientations are step degrees apart.
// The angle (signed) is wrapped into 0..180; 0 covers the angles within step / 2 of 0 and of 180.
int32_t VxGaborAngleIndex(uint32_t angle, float step);

// General filter: n kernels of size 2 half + 1, theta k x pi / n, psi 0. -1 for a null pointer,
// gamma or sigma not above 0.001, n or lambda 0 or half below 1; -2 when an allocation fails.
// dst may be src.
int32_t AutoGaborFilter(const uint8_t* src, const uint8_t* orient, uint16_t rows, uint16_t cols, float gamma,
                        float sigma, uint8_t n, uint32_t lambda, int32_t half, uint8_t* dst);

// The fixed bank of 12 kernels of 7 x 7 (15-degree steps, wavelength 5) with a 16-bit output.
// The three unnamed arguments are ignored. Codes as AutoGaborFilter.
int32_t AutoGaborFilter16Core(const uint8_t* src, const uint8_t* orient, uint16_t rows, uint16_t cols, float gamma,
                              float sigma, int32_t, int32_t, int32_t, uint16_t* dst);

// The filtering pass the filters share: pixel (y, x) takes kernel
// VxGaborAngleIndex(orient + 90, step) of bank (count kernels, all of one size), sums
// num = pixel x coefficient and den = coefficient over the taps inside the image (rows outer),
// keeps the source pixel when num is exactly 0 and otherwise writes num / den clamped to 0..255
// (or 0..65535) and truncated. Works on a copy of src, so dst may be src (8-bit form). -1 for a
// null pointer, an empty bank or one of more than 256 kernels, or a kernel without coefficients;
// -2 when the copy is refused.
int32_t VxGaborBankFilter_8u(const uint8_t* src, const uint8_t* orient, int32_t rows, int32_t cols,
                             const VxGaborKernel* bank, int32_t count, float step, uint8_t* dst);
int32_t VxGaborBankFilter_16u(const uint8_t* src, const uint8_t* orient, int32_t rows, int32_t cols,
                              const VxGaborKernel* bank, int32_t count, float step, uint16_t* dst);

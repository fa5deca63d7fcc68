// Frequency-domain filters of 8-bit frames: elliptic low-, high- and band-pass masks on a
// spectrum, a magnitude threshold, a power-law weighting, a border clear, a magnitude image for
// display, and FFTFilter, which chains the transform, the low-pass and the 3 x 3 smoothing modes.
//
// Spectra are complex planes (image/vx_dft.h) in the natural order, zero frequency at element
// (0, 0); the masks are defined on the centred spectrum (the order VxFFTShift gives, centre
// (rows >> 1, cols >> 1)) and leave the plane in the natural order. Every function handles planes
// of fewer than 65536 elements and refuses larger ones with -1. Note the argument orders: each
// function says whether it takes rows or columns first. None of these functions logs, except
// FFTFilter's two level-4 lines.
#pragma once

#include <cstdint>

#include "image/vx_dft.h"

// The ellipse of a ratio, for a rows x cols spectrum. Below 1.0 the semi-axes are
// trunc((rows >> 1) x ratio) and trunc((cols >> 1) x ratio) in single precision; from 1.0 to 1.4
// they are the half sizes; above 1.4 the mask is off. The band is rows hr - a .. hr + a and columns
// hc - b .. hc + b, clipped to the plane; (y, x) is inside when
// (x - hc)^2 a^2 + (y - hr)^2 b^2 <= a^2 b^2.
//
// Low-pass: clears everything outside the band and the band's elements outside the ellipse.
// 0 (also when ratio > 1.4: nothing changes); -1 for a null spectrum or a plane too large.
int32_t VxSpectrumLowPass(VxComplex* spectrum, uint16_t rows, uint16_t cols, float ratio);
int32_t VxSpectrumLowPassWH(VxComplex* spectrum, uint16_t cols, uint16_t rows, float ratio);
// High-pass: clears the band's elements inside the ellipse, boundary included. Results as above.
int32_t VxSpectrumHighPass(VxComplex* spectrum, uint16_t cols, uint16_t rows, float ratio);
// The low-pass with outerRatio, then the high-pass with innerRatio (each skipped above 1.4).
// 0; -1 for a null spectrum or a plane too large.
int32_t VxSpectrumBandPass(VxComplex* spectrum, uint16_t cols, uint16_t rows, float innerRatio, float outerRatio);

// Clears every element whose magnitude m (the double square root of the single-precision
// re^2 + im^2) is below mean(m) x factor. 0; -1 for a null spectrum, a plane too large or a
// refused magnitude buffer (spectrum untouched).
int32_t VxSpectrumMagnitudeThreshold(VxComplex* spectrum, uint16_t rows, uint16_t cols, float factor);

// out = w x spectrum with L = logf(sqrtf(re^2 + im^2) + 1), M = the largest L (at least 0) and
// w = powf(L x (1.0 / M) in double precision, exponent). out may be spectrum. 0; -1 for a null pointer
// or a plane too large; -2 when the log buffer is refused (out untouched).
int32_t VxSpectrumPowerWeight(const VxComplex* spectrum, uint16_t rows, uint16_t cols, float exponent, VxComplex* out);

// Clears the first and last element of rows 1 .. rows-2 and elements 1 .. cols-2 of the first and
// last row; the four corners keep their values. 0; -1 for a null plane or a plane too large.
int32_t VxSpectrumClearBorder(VxComplex* plane, uint16_t cols, uint16_t rows);

// dst (rows x cols bytes, centred order) = min(255, (m - min m) x 255 / d) truncated, m the
// magnitudes of the centred spectrum, d = rows x cols doubled (with D squared) while
// sum(m) / D > D. 0; -1 for a null pointer, a plane too large or a refused magnitude buffer
// (dst untouched).
int32_t VxSpectrumMagnitudeImage_8u(VxComplex* spectrum, uint16_t cols, uint16_t rows, uint8_t* dst);

// The forward transform of src (zero spectrum when src is null or the transform cannot run), the
// border cleared, and when dst is given the inverse written as bytes (above 255 gives 255, below 0
// gives 0, others truncated). 0; -1 for a plane too large or a refused spectrum or inverse buffer
// (dst untouched).
int32_t VxFFTBorderFilter_8u(const uint8_t* src, uint16_t cols, uint16_t rows, uint8_t* dst);

// dst = trunc((src - min) x scale + lo), low 8 bits, with scale = (1 / (max - min), or 0 when
// max - min is below 1e-6) x (hi - lo). Nothing for a null pointer or a size below 1.
void VxScaleMinMax_32f8u(const float* src, int32_t rows, int32_t cols, float lo, float hi, uint8_t* dst);

// Frame filter by code. Codes 0x10..0x1F: img is replaced by the inverse transform of its
// low-passed spectrum (VxSpectrumLowPass with ratio; ratio above 1.4 keeps everything) and copied
// to out. Every non-zero code then writes VxSmooth3x3_u8(img, mode = code) into out. Code 0 does
// nothing. 0; -1 for a null plane (non-zero code), a plane too large, or a refused spectrum.
int32_t FFTFilter(uint8_t* img, uint8_t code, uint16_t rows, uint16_t cols, float ratio, uint8_t* out);

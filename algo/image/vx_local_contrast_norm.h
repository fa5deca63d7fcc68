// Local contrast normalisation of 8-bit planes and the small plane utilities it is built from:
// centring a plane in a larger one with edge replication, a 3 x 3 binomial smoothing and an
// 11 x 11 box mean of 32-bit planes. Planes are raw: row-major, rows packed (stride = width).
// None of these functions logs.
#pragma once

#include <cstdint>

// Centres src (width x height) in dst (dstWidth x dstHeight) at ox = (dstWidth - width) / 2,
// oy = (dstHeight - height) / 2 (an odd difference puts the extra column or row on the right or
// bottom); the margins replicate the nearest edge sample. Nothing for a null pointer, an empty
// source or a destination smaller than the source.
void VxPadCenterReplicate_8u(const uint8_t* src, int32_t width, int32_t height, uint8_t* dst, int32_t dstWidth,
                             int32_t dstHeight);

// dst = src, then every interior pixel = (4 c + 2 (N + S + E + W) + the four diagonals) >> 4 of
// src; the border keeps its values, and a plane under 3 x 3 is only copied. src and dst must
// differ: nothing is written otherwise (or for a null pointer or a negative size).
void VxSmooth3x3_8u(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height);

// VxSmooth3x3_8u of the plane into itself through a copy. 1; -1 for a null plane or a refused
// copy (plane untouched).
int32_t VxSmooth3x3InPlace_8u(uint8_t* plane, int32_t width, int32_t height);

// In place: every position at least 5 samples from the border becomes (S x 17) >> 11, S the u32
// sum of its 11 x 11 window (17 / 2048 standing for 1 / 121); the 5-sample border becomes 0. The
// fourth argument is not read. 0; -1 for a null plane, a plane under 11 x 11 or a refused working
// plane (plane untouched).
int32_t VxBoxMean11_32u(uint32_t* plane, int32_t width, int32_t height, int32_t);

// In place: the plane padded by 5 (replicated), smoothed (VxSmooth3x3_8u), min-max rescaled to
// 0..255, then every pixel out = trunc(k (P - M) + M) clamped to 0..255, with M the 11 x 11 mean
// (VxBoxMean11_32u, saturated at 255), E the mean of squares, s = sqrt(max(E - M^2, 0)) and
// k = min(g / max(s, 0.0001), 5), g = gain x the plane's mean (single precision); finally smoothed
// again. The fourth argument is not read. 0; -1 for a null plane, an empty one or a refused working
// buffer (plane untouched: it is written only in the last two steps).
int32_t VxLocalContrastNorm_8u(uint8_t* plane, uint32_t width, uint32_t height, int32_t, float gain);

// VxLocalContrastNorm_8u with gain 0.8.
int32_t VxLocalContrastNormDefault(uint8_t* plane, uint32_t width, uint32_t height, int32_t);

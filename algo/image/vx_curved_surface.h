// Flattening of 16-bit sensor frames whose bright background is not level (a curved surface):
// each column's mean over its bright pixels is subtracted and the differences scaled into bytes,
// then smoothed, high-passed against a wide triangular neighbourhood and equalised by CLAHE.
//
// Planes are raw: row-major, rows packed (stride = cols). Bright means 200 or more.
#pragma once

#include <cstdint>

// mask = 1 where src >= 200, else 0. Per column, over its bright pixels (single precision): the
// mean, and the range max - min (max from 0.0, min from 4096.0); a column without a range above
// 0.0001 has mean 0 and range -1. Every bright pixel less its column mean gives F, lo and hi its
// extremes (from 8192 and -8192). When hi - lo >= 0.00001: dst = 255 where the mask is 0 or the
// column's range is not positive, else the low 8 bits of rha(255 / (hi - lo) x F) (negatives
// wrap: -4 is stored as 252); otherwise dst is all 0. Any rows x cols shape. 0; -1 for a null
// pointer or a size below 1; -2 when a buffer is refused (logged; dst and mask untouched).
int32_t VxRemoveCurveSurf(const uint16_t* src, int32_t rows, int32_t cols, uint8_t* dst, uint8_t* mask);

// The whole chain on a square frame of side n, into dst (n x n bytes): VxRemoveCurveSurf; the
// 3 x 3 box mean (VxBoxMean_u8); the triangular high-pass R - T / 1920 (T the neighbours' sum
// under the 11 x 11 weights (1..6..1) x (1..6..1), mirror border with the edge repeated) lifted by
// its minimum and rounded where it falls in 0..255; VxCLAHEPadded at clip 0.04 (skipped when the
// padded side does not suit the 12 x 12 grid, as for an odd n mod 24). After each stage the pixels
// of mask 0 are set to 255. 0; -1 for a null pointer, a size below 8, above 65535, or rows != cols;
// -2 when any buffer is refused (logged; dst untouched).
int32_t DealCurveSurfData(const uint16_t* src, int32_t rows, int32_t cols, uint8_t* dst);

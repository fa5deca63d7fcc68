// Median and order statistics.
#pragma once

#include <cstdint>

// Stores the element of rank n / 2 (ranks from 0, ascending) of data[0..n-1] in *out: the median
// for odd n, the upper middle value for even n (the fifth smallest of eight). The input is not
// modified; a NaN never counts as smaller. Result 0; -1 for a null pointer (a null data array
// also logs) or n = 0 or n too large for the working copy, -2 when the working copy is refused;
// *out is written only on success.
int32_t GetMiddleValue(const float* data, uint32_t n, float* out);

// Median of the (2r+1) x (2r+1) window around each pixel, reflect border (edge not repeated), by
// sliding histograms. Note the order: cols, then rows. dst may be src. Result 0 (also for an
// empty plane, which writes nothing); -1 when the window reaches beyond the plane's reflection
// (r >= rows or r >= cols) or the plane is too large for the working buffers; -2 when a working
// buffer is refused (dst untouched); -3 for a null pointer.
int32_t VxMedianFilter_u8(const uint8_t* src, uint16_t cols, uint16_t rows, uint16_t r, uint8_t* dst);

// Median of the five samples centre, left, right, up and down; a neighbour missing at the
// border is replaced by the one on the opposite side. Result 0; -1 for a null pointer or a plane
// with fewer than 2 rows or columns.
int32_t VxCrossMedian_u8(const uint8_t* src, uint16_t cols, uint16_t rows, uint8_t* dst);

// Sorts five integers ascending in place (Shell sort, gaps 2 then 1). Result 0; -1 for null.
int32_t VxShellSort5(int32_t values[5]);

// Square-window sums and means over raw planes (row-major, rows packed tightly, rows first then
// columns). For a kernel size ksize the window is (2r+1) x (2r+1) with r = ksize >> 1 (an even
// ksize takes the next odd size). Borders reflect without repeating the edge (VxBorderReflect101),
// pad with zeros, or clip (only the samples inside count) as each function says.
//
// Work buffers come from VxSafeAllocInMemBlock and go back on every path. Argument errors give -1
// before anything is allocated; a refused buffer gives -2 with the destination untouched. None of
// these functions logs.
#pragma once

#include <cstdint>

// Reflect-border mean: the window sum (a running float sum along the row, then down the columns,
// in the order that fixes the low bits) divided by (float)((2r+1)^2). ksize 1 copies. dst may be
// src. -1 for a null plane, rows/cols/ksize below 1, or ksize >= rows or ksize >= cols.
int32_t VxBoxFilter_32f(const float* src, int32_t rows, int32_t cols, int32_t ksize, float* dst);

// Reflect-border window sum of 32-bit integers (wrapping), or with normalise set the sum divided by
// (2r+1)^2, truncated toward zero. ksize 1 copies. Checks as VxBoxFilter_32f. dst may be src.
int32_t VxBoxFilter_32s(const int32_t* src, int32_t rows, int32_t cols, int32_t ksize, int32_t* dst, uint8_t normalise);

// Zero-padded window sum (samples outside the plane count as 0). dst may be src. -1 for a null
// plane, rows or cols below 1 or a negative ksize.
int32_t VxBoxSumZeroPad_32s(const int32_t* src, int32_t rows, int32_t cols, int32_t ksize, int32_t* dst);

// 9 x 9 reflect-border mean, (sum + 40) / 81. dst may be src. -1 for a null plane or rows/cols
// below 10. The fourth argument is not read.
int32_t VxBoxFilter_16u(const uint16_t* src, int32_t rows, int32_t cols, int32_t, uint16_t* dst);

// 11 x 11 reflect-border mean, (sum + 60) / 121. dst may be src. -1 for a null plane or rows/cols
// below 12. The fourth argument is not read.
int32_t VxBoxMean11x11_8u(const uint8_t* src, int32_t rows, int32_t cols, int32_t, uint8_t* dst);

// 7 x 7 mean over the window clipped to the plane: the float window sum times the float 1/n for
// the n samples inside. Works on a private copy of src; dst is zeroed before the other buffers
// are taken. -1 for a null plane or rows/cols below 4. The two unnamed arguments are not read.
int32_t VxBoxMean7x7_8u32f(const uint8_t* src, uint16_t rows, uint16_t cols, int32_t, int32_t, float* dst);

// dst = src - the clipped 7 x 7 mean. -1 for a null plane or rows/cols below 1; -2 when the mean
// plane cannot be allocated; -3 when VxBoxMean7x7_8u32f fails (dst untouched).
int32_t VxSubLocalMean7x7_8u32f(const uint8_t* src, int16_t rows, int16_t cols, int32_t, float* dst);

// Copies the rows x cols plane of 32-bit samples into a plane of stride cols + 2*padCols, row y to
// row y + padRows at column padCols. The margins are left as they are.
void VxCopyToPadded_32f(const void* src, int32_t rows, int32_t cols, int32_t padRows, int32_t padCols, void* dst);

// Further 8-bit preprocessing and frame comparison: a smoothing with a local range stretch, the
// centre-window correlation of two frames, the invalid-area share, a local-mean flattening, the
// greying of what the extraction masks leave out, and an integer histogram equalisation.
//
// Frames are 8-bit, row-major, no row gap. Note the argument orders: each function states its own.
#pragma once

#include <cstdint>

// Smooths a working copy of src (the spatial filter at this frame's size, quality/vx_spa_smooth.h),
// takes its 3 x 3 mean (border reflected without repeating the edge) and, per pixel, the largest and
// smallest mean of the 15 x 15 window clipped to the frame: where they differ by more than 1, dst =
// trunc((mean - smallest) x 254 / (largest - smallest)) in single precision; elsewhere dst is not
// written. src is never written. Returns 0; -1 (null pointer, rows or cols below 1); -2 (the
// smoothing failed: a frame smaller than its padding or over 65535 on a side, or no memory); -3 (the
// working planes not available); -4 (the 3 x 3 mean failed: fewer than 2 rows or columns).
int32_t VxImageSmooth(const uint8_t* src, int32_t rows, int32_t cols, uint8_t* dst);

// Pearson correlation k of the centre windows of two frames (side 2h + 1, h = 5 when min(rows, cols)
// is 11 or more, else min / 2, less 1 for an even min), in single precision from integer sums. A
// flat first window gives k = 1 when the second is flat too, else 0; a flat second window alone
// gives 1. Returns 1 when k > threshold, else 0; -1 for a null frame or an empty size. The fifth
// argument is not read.
int32_t VxCoverArea(const uint8_t* first, const uint8_t* second, uint16_t rows, uint16_t cols, int32_t,
                    float threshold);

// Percent of the frame that is invalid: on the 3 x 3 median of the frame, the 11 x 11 local mean
// and variance; a pixel with mean below 60 and variance below 200 is invalid, and so is every
// pixel within 5 rows and columns of it. Returns 0..100; -1 (null frame, or fewer than 2 rows or
// columns); -2 (a working buffer not available); or the failure code of VxLocalMeanVar_8u (-1
// for fewer than 6 rows or columns).
int32_t VxInvalidAreaPercent(const uint8_t* frame, uint16_t cols, uint16_t rows);

// In place: v = (p - mean + 128) mod 256 with the 11 x 11 mean (border reflected without repeating
// the edge, trunc(sum x 0.008264462) in single precision), then v stretched to 0..254 by its own
// minimum and range (trunc((v - min) x scale + 0.5)); a flat v gives all 0. Returns 0; -1 (null
// frame, fewer than 6 rows or columns); -2 (the mean plane not available); -3 (the bordered copy
// or the column sums not available). The frame is untouched on failure.
int32_t VxLocalMeanFlatten(uint8_t* frame, uint16_t cols, uint16_t rows);

// When the smoothing switch is on: measures the frame with VxGetImageQualityInter (its counted
// pixels, cQ), builds the histogram-threshold masks A and B (sB set in B, sAB set in both),
// smooths the frame (spatial smoothing at this size, level 5, ratio 0) and, when cQ or sAB reaches
// 90 % of the frame, |cQ - sAB| is at most 20 % and sB stays below 90 %, turns every pixel not set
// in both masks grey (0 with the enhanced binarisation on, else 128). A failed allocation, quality
// measure or mask step leaves the frame unchanged.
void VxGreyOutsideMasks(uint8_t* frame, int32_t cols, uint32_t rows);

// dst = table[src] with table[v] = (pixels <= v) x 255 / (rows x cols). Nothing for a null pointer
// or a size below 1. dst may be src.
void VxHistEqualize_8u(const uint8_t* src, int32_t rows, int32_t cols, uint8_t* dst);

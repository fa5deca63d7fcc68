// Whole-frame tools around identification: the window contrast stretch, the abnormal-frame tests
// (column deviation and bright horizontal band), the white-region measure and the algorithm-mode
// query. The improve-feature retry flag lives with the front end's state (state/vx_front_state.h).
//
// Frames are 8-bit, row-major, no row gap; valid maps hold one byte per pixel (non-zero = valid).
#pragma once

#include <cstdint>

// Stretches the window of columns marginX .. cols - marginX - 1 and rows marginY .. rows -
// marginY - 1 of src into dst (which may be src) between two levels of its histogram, then paints
// the margin of dst with hi / 2. With area = (cols - marginX) x (rows - marginY) (the product, not
// the window's own size), lo is the first level at which the count of darker window pixels reaches
// trunc(area x lowFraction), hi the first level from the bright end at which the count of
// brighter ones reaches trunc(area x highFraction). When hi equals lo the window of dst is filled
// with hi before the mapping, so a flat window stretched in place becomes 0. Mapping: 0 at or
// below lo, 255 at or above hi, else trunc((p - lo) x 255 / (hi - lo)) in single precision.
// Returns 0; -1 (null src or dst, cols or rows below 1, a negative margin or a margin above half
// its side), nothing written then.
int32_t VxRoiContrastStretch(uint8_t* src, int16_t cols, int16_t rows, int16_t marginX, int16_t marginY, uint8_t* dst,
                             float highFraction, float lowFraction);

// 0 normal or not tested, 1 column deviation above 6.0, 2 bright band (VxBrightStripTest). Only
// chip ids 9 and 10 are tested, over the pixels below 251. A frame wider than the column
// statistics allow counts as deviation 0 (logged) and goes on to the band test. A null frame, an
// empty one or a missing valid map reports 0 (logged): the caller reads any other value as
// abnormal.
int32_t VxCalcVerticalDeviation(const uint8_t* image, uint32_t rows, uint32_t cols);

// Bright horizontal band: between the first and the last row whose valid-map bytes at columns 0,
// 1, cols - 2 and cols - 1 are all set, 36-row strips every 10 rows over columns 5 .. cols - 6;
// 2 when the largest integer mean of a strip (all its pixels, valid or not) is 201 or more, else
// 0. Fewer than 37 rows between the two, fewer than 11 columns or a null pointer give 0.
int32_t VxBrightStripTest(const uint8_t* image, const uint8_t* valid, int32_t rows, int32_t cols);

// The column-deviation test with the caller's valid map, for every chip, without the band test:
// 1 when the deviation exceeds 6.0, else 0 (also for a frame wider than the column statistics
// allow, or a null pointer).
uint8_t VxCalcVerticalDeviationMask(const uint8_t* image, const uint8_t* valid, uint32_t rows, uint32_t cols);

// *whitePercent = the share, in percent of the frame, of the 4-connected regions of 101 pixels or
// more among the pixels 201 <= p < 250. Returns 0; -1 (null image or output, zero size; nothing
// written); -2 (the white mask not available); -3 (the labelling buffers not available). The
// output is 0 after -3. The two unnamed arguments are not read.
int32_t VxGetWhiteAbnormal(const uint8_t* image, uint16_t cols, uint16_t rows, int32_t, int32_t, uint8_t* whitePercent);

// 1 when the algorithm mode is 4 or 5, else 0.
uint8_t VxIsAlgoMode45();

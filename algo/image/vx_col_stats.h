// Column statistics of 8-bit frames over a mask, the vertical-stripe measure built on them, and
// the column normalisation of narrow frames.
//
// Planes are raw: row-major, rows packed (stride = cols), sizes passed rows first. The column
// accumulators are fixed arrays of VX_COL_STATS_MAX_COLS entries: wider frames are refused.
#pragma once

#include <cstdint>

inline constexpr int32_t VX_COL_STATS_MAX_COLS = 100;

// Per column, over the pixels whose mask byte is set: colStd[x] (whole-pixel deviation, 1.0 when
// it is at most 1 or the column is empty) and colMean[x] (truncated mean, 0 when empty). Note the
// order: deviation first. 0; -1 when cols exceeds 100 (nothing written). Pointers not tested.
int32_t VxCalcMeanDeviationInCol(const uint8_t* img, const uint8_t* mask, int32_t rows, int32_t cols, float* colStd,
                                 float* colMean);

// The stripe measure of the two profiles: the mean textured deviation (above 6) of the four
// columns at each side less that of the seven middle columns, 0 unless both sides are textured,
// the middle not (at most 30) and bright (mean at least 168). Needs cols >= 7: fewer gives 0.
float VxCalcDeviation(const float* colStd, const float* colMean, int32_t cols);

// *out = VxCalcDeviation of the profiles of VxCalcMeanDeviationInCol over the given mask; 0 when
// either refuses the column count.
void VxCalcVerticalDeviationMasked(const uint8_t* img, const uint8_t* mask, int32_t rows, int32_t cols, float* out);

// In place: every pixel becomes its column z-score (over pixels below 251), rescaled to 0..250;
// pixels of 251 and more become 254. 0; -1 when img is null or cols exceeds 100; -2 when a work
// buffer cannot be had.
int32_t VxNormalizeAndEnhance(uint8_t* img, int32_t rows, int32_t cols);

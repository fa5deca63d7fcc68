// Histogram-threshold masks: an 8-bit frame split by thresholds found in its own grey-level
// histogram. The upper mask holds the pixels at or above the first histogram mode that follows a
// gap above the dark end; the lower mask the pixels at or below the threshold of the mirror-image
// search from the bright end. Both are cleaned with a 5 x 5 majority rule.
//
// Planes and masks are rows x cols bytes, row-major; masks hold 0 or 1.
#pragma once

#include <cstdint>

// Both masks of the frame: 3 x 3 mean (border reflected without repeating the edge), the two
// histogram passes on it, then the clean-ups. Returns 0; -1 for a null pointer or rows or cols
// below 1; -2 when a working buffer cannot be allocated or a pass fails. On failure both masks
// keep what they held.
int32_t VxGetHistThresholdMasks(const uint8_t* image, int32_t rows, int32_t cols, uint8_t* upperMask,
                                uint8_t* lowerMask);

// The two passes on a plane: mask = 1 where plane - min is at or above (upper) / at or below
// (lower) the histogram threshold. Return 0, -1 (null pointer, rows or cols below 1), -2 (a
// working buffer missing; mask untouched).
int32_t VxHistUpperMask(const uint8_t* plane, int32_t rows, int32_t cols, uint8_t* mask);
int32_t VxHistLowerMask(const uint8_t* plane, int32_t rows, int32_t cols, uint8_t* mask);

// Sum of bins first..last inclusive (single precision, in bin order); 0 when first > last.
float VxHistBinSum(const float* hist, int32_t first, int32_t last);

// Gap searches on a 250-bin histogram. A stop is the first 7-bin window whose sum reaches minSum
// after more than five windows in a row below it. Upper: windows from start + 10 up; the result
// (start without a stop) is 0 when above the tallest bin, equal to start or above 200. Lower:
// windows from start - 10 down; the result is 250 when below the tallest bin, equal to start or
// below 50.
int32_t VxHistFindUpperGap(const float* hist250, int32_t start, float minSum);
int32_t VxHistFindLowerGap(const float* hist250, int32_t start, float minSum);

// ---- stand-alone forms of the steps ----------------------------------------------------------

// 256-bin histogram of count bytes after scaling them to 0..255 by their own minimum and range
// (scale in double precision). Returns 0, -1 for a null pointer or count below 1.
int32_t VxHistNorm256(const uint8_t* data, int32_t count, float* hist);
// One 5-tap moving mean over count floats in place (fewer taps at the ends). Returns 0, -1 (null
// or count below 1), -2 (no temporary buffer; data untouched).
int32_t VxHistSmooth5(float* data, int32_t count);
// The threshold bin of the upper / lower pass from a 250-bin histogram, smoothed three times in
// place first. A bin index, or -2 when the smoothing buffer is missing, -1 for a null histogram.
int32_t VxHistUpperBin(float* hist250);
int32_t VxHistLowerBin(float* hist250);
// The clean-ups in place: upper: 0 pixels whose 5 x 5 window (clipped) mean is at least 0.5
// become 1, then 1 pixels whose mean is below 0.4 become 0; lower: 1 pixels with mean at most 0.6
// become 0, then 0 pixels with mean above 0.5 become 1. Returns 0, -1, -2 (no copy buffer).
int32_t VxUpperMaskClean(uint8_t* mask, int32_t rows, int32_t cols);
int32_t VxLowerMaskClean(uint8_t* mask, int32_t rows, int32_t cols);
// Mean of the plane over rows top..bottom and columns left..right (inclusive, clipped); 0 when
// the clipped rectangle is empty or the plane null.
float VxWindowMean_8u(const uint8_t* plane, int32_t rows, int32_t cols, int32_t top, int32_t left, int32_t bottom,
                      int32_t right);
// Mean over the (2k + 1)-sided window of a copy padded by mirroring with the edge repeated,
// truncated. dst may be src. Returns 0, -1 (null pointer, size below 1, k negative or larger than
// the frame), -2 (allocation).
int32_t VxBoxMean_8u(const uint8_t* src, int32_t rows, int32_t cols, int32_t k, uint8_t* dst);
// Per pixel, the minimum and maximum of its 15 x 15 window clipped to the frame, scanned row by row
// with a pixel that raises the maximum not considered for the minimum (from 255 and 0); where they
// differ by more than 1 the pixel becomes (p - min) x 254 / (max - min), at least 0, else it is
// copied. dst may be src. Returns 0, -1, -2.
int32_t VxLocalMinMaxStretch_8u(const uint8_t* src, int32_t rows, int32_t cols, uint8_t* dst);
// Share, in percent of the frame, of the 4-connected regions of more than 100 pixels. A percent,
// -1 (null mask, size below 1), -2 (allocation).
int32_t VxLargeRegionPercent(const uint8_t* mask, int32_t rows, int32_t cols);

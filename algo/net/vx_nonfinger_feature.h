// Version 0 of the non-finger detector: 17 texture and gradient features of an 8-bit image
// (co-occurrence of the locally stretched and the quarter image, Sobel magnitude classes of the
// 3 x 3 median and the quarter image) scored by the feature perceptron (vx_nonfinger_mlp.h), and
// five further measures of the same family. Windows that reach outside the image read it
// reflected without repeating the edge. Images are rows x cols bytes, row by row.
#pragma once

#include <cstdint>

// The features in their order: 0-2 contrast, inverse difference moment and difference mean of the
// stretched image's co-occurrence; 3-5 the same of the quarter image; 6-9 shares of magnitude
// classes 0-3 of the median image and 10 their mean; 11-15 classes 0-4 of the quarter image and 16
// their mean.
struct ST_NonFingerFeature {
  float v[17];
};

// 0 finger (score above gNonFingerFeatureThreshold), -5 not a finger (score stored in both
// cases); failures leave the score alone: -1 null image or score, or rows or cols outside 12..257
// (nothing allocated); -2 a working image or the median's buffers refused; -4 the stretch failed;
// -9 a co-occurrence matrix failed; -6 the co-occurrence features' work arrays refused; -7 a
// gradient histogram's work planes refused. Everything taken is freed before any return.
int32_t VxNonFingerFeaturePredict(const uint8_t* image, uint16_t cols, uint16_t rows, float* score);

// Each pixel mapped through the min and max of its 11 x 11 window: x when they are equal, else
// int((x - min) * R[max - min] + 0.5) in single precision (255 when that reaches 256), R[k] =
// 255 / k but R[1] = 255, R[2] = 125, R[255] = 1. 0; -1 null pointer or an empty image; -2 a
// working plane refused.
int32_t VxLocalMinMaxStretch(const uint8_t* src, uint16_t rows, uint16_t cols, void* reserved, uint8_t* dst);
// 8 x 8 co-occurrence of q = v >> 5 over the right, lower-right, lower and lower-left neighbours
// (ordered pairs), normalised by the number of pairs. 0; -1 null pointer; -2 the quantised copy
// refused. A plane with no pair gives all zeros.
int32_t VxGrayCooccurrence8(const uint8_t* src, uint16_t width, uint16_t height, void* reserved, float* P);
// out3 = contrast, inverse difference moment, difference mean of P. 0; -1 null pointer; -4 the
// work arrays refused.
int32_t VxCooccurrenceFeatures(const float* P, void* reserved, float* out3);
// Sobel magnitudes without border; only m > 10 counts. out7 = shares of classes 0-4 (integer part
// 0-99, 100-199, 200-399, 400-599, 600-799) and of 800 or more, then the mean magnitude; all 0
// when nothing counts. 0; -1 null pointer; -2 the work planes refused.
int32_t VxGradientHistogram(const uint8_t* src, uint16_t rows, uint16_t cols, void* reserved, float* out7);
// The class of one magnitude in the histogram above: -1 not counted (m <= 10), 0-4, or 5 (800 or more).
int32_t VxGradientMagnitudeClass(float m);
// dst[y][x] = src[4y][4x] for y < rows / 4, x < cols / 4 (dst is (rows / 4) x (cols / 4)). 0; -1
// null pointer.
int32_t VxSubsample4(const uint8_t* src, uint16_t rows, uint16_t cols, uint8_t* dst);

// Percentage of pixels valued 11..243 (unsigned); 0xFFFFFFFF for a null image, 0 for an empty one.
uint32_t VxValidPixelPercent(const uint8_t* image, uint16_t rows, uint16_t cols);
// 0 when fewer than 82 % of the pixels differ from their 7 x 7 median by -28..-1 or 1..32, else
// -3 (noise-like); -1 null image or fewer than 4 rows or columns; -2 a working plane refused.
int32_t VxMedianNoiseCheck(const uint8_t* image, uint16_t rows, uint16_t cols);
// mask = 255 where the pixel is below 220, else 0.
void VxForegroundMask(const uint8_t* image, uint16_t rows, uint16_t cols, void* reserved, uint8_t* mask);
// Over 8 x 8 blocks: a block with more than half its pixels set in the mask (a block narrower than
// 8 counts its first row only) is covered (mask 255, else 0). areaPercent = covered pixels in
// percent; blockMean = mean of the integer block means of the covered blocks (0 when none).
void VxBlockCoverage(const uint8_t* image, uint8_t* mask, uint16_t cols, uint16_t rows, void* reserved,
                     uint8_t* areaPercent, float* blockMean);
// Standard deviation of the pixels whose mask byte is set (0 when none).
void VxMaskedStdDev(const uint8_t* image, const uint8_t* mask, uint16_t rows, uint16_t cols, float* stdDev);

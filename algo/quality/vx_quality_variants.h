// Older and sensor-specific quality measures, the chip dispatchers, their supporting routines and
// the 8-bit-label region filters.
//
// Frames are 8-bit, row-major, no row gap; note each function's size order (width and height for
// the measures, rows and columns for most routines). Packed bit masks hold pixel i in bit i % 8 of
// byte i / 8; the measures only set bits. Results: 0 success, -1 bad input, -2 no memory, -3 a
// step failed, unless a function says otherwise; outputs are written only on success.
#pragma once

#include <cstdint>

// True for the chip ids measured by the firmware-variant measure: 8 to 14 and 16.
bool VxChipUsesFirmwareMeasure(uint16_t chipId);
// True for the chip ids measured by its rubber-test form: 8, 9, 10, 11, 13, 14 and 16.
bool VxChipUsesRuberMeasure(uint16_t chipId);

// By the chip id: VxImgQuality_FW (the mask not passed) or VxImgQuality_Other (contrast not
// written, the mask passed). Returns the measure's result.
int32_t VxImgQualityDispatch(const uint8_t* image, uint16_t width, uint16_t height, uint8_t* area, uint8_t* quality,
                             uint8_t* cond, uint8_t* contrast, uint8_t* mask);
// The same with VxImgQuality_FW_Ruber for the chip ids of VxChipUsesRuberMeasure.
int32_t VxImgQualityDispatchRuber(const uint8_t* image, uint16_t width, uint16_t height, uint8_t* area,
                                  uint8_t* quality, uint8_t* cond, uint8_t* contrast, uint8_t* mask);

// Block-variance measure over the pixels below 251: area = trunc(flagged x 100.0 / n); cond =
// trunc((1 - |meanFg - 128| x 0.0078125) x 100) with meanFg the integer mean of the flagged
// pixels (0 without any); contrast = 0; quality = (sum of class weights) x 10 / blocks over the
// 16 x 16 blocks of the centred crop to multiples of 16 that hold at least 192 flagged pixels,
// classed by the variance of those (0 without such a block). The mask (may be null) gets the bits
// of the flagged pixels.
int32_t VxImgQuality_Other_v2(const uint8_t* image, uint16_t width, uint16_t height, uint8_t* area, uint8_t* quality,
                              uint8_t* cond, uint8_t* contrast, uint8_t* mask);
// The same measure with the class bounds of the 6151 sensor and no contrast; the mask is
// required (null: -1, nothing written).
int32_t VxImgQuality_FW6151(const uint8_t* image, uint16_t width, uint16_t height, uint8_t* area, uint8_t* quality,
                            uint8_t* cond, uint8_t* mask);
// Class weight of a 16 x 16 block by its variance: VxImgQuality_Other_v2's bounds (30, 100, 200,
// 400, 600, 800, 1200, 2000, 3200, 5000) or, with fw6151, those of VxImgQuality_FW6151 (50, 100,
// 200, 400, 600, 1200, 2400, 4000, 6000, 8000); weights 0 below the first, then 1, 2, 3, 4, 6, 8,
// 10, 8, 6, 5.
uint32_t VxBlockClassWeight(float blockVar, bool fw6151);

// Writes only the bit mask: pixels of 250 or less (eroded 5 x 5) inside the corner mask (Harris
// response, k = 0.01, above 20, dilated 8 x 8). The nine arguments between height and mask are
// not read.
int32_t VxImgQuality_FW6155_Tasp_v2(const uint8_t* image, uint16_t width, uint16_t height, const void*, const void*,
                                    const void*, const void*, const void*, const void*, const void*, const void*,
                                    const void*, uint8_t* mask);

// The earlier firmware-variant measure: VxImgQuality_FW's first steps without clearing the side
// columns (contrast written), the weak plane filtered by VxConnectedRegionStats_v2 (a second pass
// when the first ran out of labels), the corner mask (Harris response, k = 0.01, above 5,
// dilated 8 x 8); over the valid pixels inside the corner mask: area = their count x 100 / n,
// base = those in the weak plane (at least trunc(0.35 x pixels of 250 or less)), quality = those
// in the surviving regions x 100 / (base + 1). The mask (may be null) gets the bits of the valid
// pixels inside the corner mask. cond is not part of this measure.
int32_t VxImgQuality_FW_Harris(const uint8_t* image, uint16_t width, uint16_t height, uint8_t* area, uint8_t* quality,
                               uint8_t* contrast, uint8_t* mask);
// The same with the weak and strong planes of VxDynThreshold over 3 x 3 (5 and 25 above the local
// mean), the contrast share over the whole frame, VxConnectedRegionStats_v1, and no floor.
int32_t VxImgQuality_FW_DynHarris(const uint8_t* image, uint16_t width, uint16_t height, uint8_t* area,
                                  uint8_t* quality, uint8_t* contrast, uint8_t* mask);

// ---- supporting routines ---------------------------------------------------------------------

// The integer part of x with its lowest bit set: 4.7 gives 5, 6.2 gives 7.
int32_t VxOddTrunc(float x);
// Adds the count of each grey level to hist (not cleared). 0; -1 for a null image or table.
int32_t VxHist256_8u(const uint8_t* image, uint16_t width, uint16_t height, uint32_t* hist);
// With t = 10 % of the pixels (rounded): lo = grey levels from 0 needed to reach t (0 when levels
// 0..250 hold fewer), hi = the level, counting down from 250, at which the top t pixels are
// reached (250 when they hold fewer). Only when lo < (250 - hi) x 2 and there are more than 40
// rows: the minimum and maximum without the first and last 20 rows (a pixel that raises the
// running maximum is not considered for the minimum); when minimum < maximum every pixel becomes
// (p - minimum + 0.00001) x 251 / (maximum - minimum) rounded, 255 above 250 and 0 below 0.
// Otherwise dst is not written. dst may be image. 0; -1 for a null pointer or an empty size.
int32_t VxLowRangeStretch_8u(const uint8_t* image, int32_t rows, int32_t cols, uint8_t* dst);
// Percent of pixels below 251 (integer division); -1 for a null image or a zero size.
int32_t VxDarkPercent_8u(const uint8_t* image, uint16_t width, uint16_t height);
// For every pixel off the frame border, with gx, gy the 3 x 3 Sobel derivatives: Ixx = gx^2 >> 8,
// Iyy = gy^2 >> 8, Ixy = |gx gy| >> 8; border pixels are not written. 0; -1 for a null pointer or
// a size below 1.
int32_t VxSobelTensor(const uint8_t* image, int32_t rows, int32_t cols, int32_t* Ixx, int32_t* Iyy, int32_t* Ixy);
// out = min(255, trunc(| |Ixx Iyy - Ixy^2| - k (Ixx + Iyy)^2 |)) in single precision, written only
// where it is not 0. 0; -1 (logged) for a null pointer or a size below 1.
int32_t VxCalResponse(const int32_t* Ixx, const int32_t* Iyy, const int32_t* Ixy, uint8_t* out, int32_t rows,
                      int32_t cols, float k);
// d = pixel - (integer mean over the rows and columns within win / 2 of the pixel, clipped); mode
// 1: out = 1 where d >= thr, other modes out = 1 where d < thr; else 0. 0; -1 for a null pointer
// or a size below 1; -2 (logged) when the integral table is not available.
int32_t VxDynThreshold(const uint8_t* image, uint8_t* out, int32_t cols, int32_t rows, int32_t win, int32_t thr,
                       int32_t mode);
// Integral image: (height + 1) rows of (width + 1) entries, first row and column zero. 0; -1 for
// a null pointer.
int32_t VxIntegral_8u(const uint8_t* image, int32_t width, int32_t height, uint32_t* table);
// On the 3 x 3 median (border reflected without repeating the edge): pixels below 220 are dark;
// 8 x 8 blocks (smaller at the right and bottom) more than half dark are covered. 1 when the
// covered pixels are below minCoverage percent of the frame (above 100 counts as 80; no covered
// pixel counts as too little); 2 when the median values of the covered pixels have a standard
// deviation below 27 or above 100, or the covered blocks' mean values average below 80; else 0.
// -1 for a null image or fewer than 2 rows or columns; -2 when a buffer is not available.
int32_t VxMedianCoverageCheck(const uint8_t* image, uint16_t width, uint16_t height, uint8_t minCoverage);

// ---- 8-bit-label region filters -------------------------------------------------------------

// The region labelling of the quality labellers (quality/vx_region_stats.h) with room for 253
// regions only: the first 253 regions in scan order are judged, those after them are left in the
// mask as they are, and *nextLabel receives the label that would come next (255 once the room is
// used up; the caller can run the filter again on its output). A judged region is cleared when
// (any rule): size < 50; height and width both < 20; boundary < 30; fillPercent > 90 and height >
// 90; width < 3 and height > 70; width < 10 and height > 90; width < 15 and height > 150; _v1
// adds boundaryPercent > 50 and height > 90, _v2 adds tips > 15 and boundaryPerTip < 15. When no
// region is found or none survives, the whole mask is cleared. The mask (0/1 bytes) is filtered
// in place. The three unnamed arguments are not read. 0; -1 (null pointer, empty size); -2 (a
// working buffer not available; the mask untouched).
int32_t VxConnectedRegionStats_v1(uint8_t* mask, int32_t rows, int32_t cols, int32_t, int32_t, int32_t,
                                  uint16_t* nextLabel);
int32_t VxConnectedRegionStats_v2(uint8_t* mask, int32_t rows, int32_t cols, int32_t, int32_t, int32_t,
                                  uint16_t* nextLabel);

// Saturated sensor pixels (value 255): detection into a bad-pixel map, and repair in place from
// the unsaturated pixels around each one.
//
// Frames are 8-bit, row-major, rows x cols with no row gap. Note the argument orders: the
// detector takes rows first, the repair takes the column count first.
#pragma once

#include <cstdint>

// Window sides tried by the repair, in order (only the first two are read), ending with 0.
inline constexpr int32_t kVxBadPixWindowSizes[17] = {3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31, 33, 0};
// A window refills a pixel when more than this share of it is unsaturated.
inline constexpr float kVxBadPixMinFreeShare = 0.5f;

// Bad-pixel map (one byte per pixel, 1 usable, 0 bad): 0 where the 3 x 3 mean (border reflected
// without repeating the edge) is 255, i.e. all nine pixels are saturated, then every such zero
// widened to the 5 x 5 square around it. Returns 0; -1 for a null frame or map or fewer than 2
// rows or columns; -2 when the mean plane or the bordered copy cannot be allocated (map
// untouched); -3 when the widening copy cannot be allocated (the map holds the marks unwidened).
int32_t VxBadPixselDetect(const uint8_t* frame, uint16_t rows, uint16_t cols, uint8_t* map);

// 3 x 3 mean of the frame (border reflected without repeating the edge): trunc(sum x 0.11111111)
// in single precision, clamped to 0..255. Returns 0; -1 for a null pointer or fewer than 2 rows
// or columns; -2 when the bordered copy cannot be allocated (mean untouched).
int32_t VxMeanImage3x3(const uint8_t* frame, int32_t rows, int32_t cols, uint8_t* mean);

// Refills, in place, every saturated pixel whose 3 x 3 window (else 5 x 5 window), clipped to the
// frame, is more than half unsaturated, with the truncated mean of the window's unsaturated
// pixels. Windows count every pixel of the clipped window, edge rows and columns included, and a
// mean below 1 refills with 0. Returns 0, -1 (null frame), -2 (allocation; frame untouched).
int32_t VxBadPixRepair(uint8_t* frame, uint16_t cols, uint16_t rows);

// Widening on its own: every zero of the map, as it was on entry, clears the square of side
// 2 x radius + 1 around it (clipped to the frame). Returns 0, -1 (null map), -2 (allocation).
int32_t VxErosion(uint8_t* map, uint16_t cols, uint16_t rows, uint16_t radius);

// ---- steps of the repair ---------------------------------------------------------------------
// They check nothing but the row count (rows below 1 does nothing) and report nothing.

// Inclusive count integral: integral(r, c) = pixels equal to value in rows 0..r, columns 0..c.
void VxMaskCountIntegral(const uint8_t* mask, uint32_t value, int32_t rows, int32_t cols, uint32_t* integral);
// For every pixel whose mask equals value: the first side s of sizeList[0..1] whose clipped s x s
// window holds more than minFreeShare of pixels not equal to value, or 0. Other entries of
// windowSizes are not touched.
void VxMaskedWindowSearch(const uint8_t* mask, uint32_t value, const uint32_t* integral, int32_t* windowSizes,
                          const int32_t* sizeList, int32_t rows, int32_t cols, float minFreeShare);
// For every pixel with a positive window size: the truncated mean of the frame pixels other than
// skipValue in its clipped window, into refill (left as it was when the window has none).
void VxMaskedWindowMean(const uint8_t* frame, uint8_t* refill, const int32_t* windowSizes, int32_t rows, int32_t cols,
                        int32_t unused, uint32_t skipValue);

// ---- further forms of the repair steps -------------------------------------------------------

// Element (r, c), or 0 outside the plane.
uint32_t VxIntegralAt(const uint32_t* data, int32_t rows, int32_t cols, int32_t r, int32_t c);
// Pixel (r, c), or -1 outside the plane.
int32_t VxPixelAt_8u(const uint8_t* data, int32_t rows, int32_t cols, int32_t r, int32_t c);
// Count of mask pixels and pixel area of the (2 half + 1)-sided window around (r, c), clipped.
void VxWindowCountArea(const uint32_t* integral, int32_t half, int32_t rows, int32_t cols, int32_t r, int32_t c,
                       uint32_t* count, uint32_t* area);
// The window search for one pixel: its window side, or 0.
int32_t VxMaskedWindowPick(const uint32_t* integral, const int32_t* sizeList, int32_t rows, int32_t cols, int32_t r,
                           int32_t c, float minFreeShare);
// mask = 1 where the pixel equals value, else 0.
void VxMaskFromValue(const uint8_t* src, uint8_t* mask, int32_t rows, int32_t cols, uint32_t value);
// Sum and count of the pixels other than skipValue in the (2 half + 1)-sided window around
// (r, c), clipped to the frame.
void VxMaskedWindowSum(const uint8_t* frame, int32_t rows, int32_t cols, int32_t r, int32_t c, int32_t half,
                       uint32_t skipValue, float* sum, float* count);
// Passes over the window sizes: a pixel whose entry is 3 gets the truncated mean of the other-
// than-skip pixels of its 3 x 3 window (when there is one) into refill; then every entry of 2 or
// more is lowered by 2; the passes repeat while a pass met an entry above 4.
void VxMaskedRefillPasses(const uint8_t* frame, uint8_t* refill, int32_t* windowSizes, int32_t rows, int32_t cols,
                          int32_t unused, uint32_t skipValue);
// frame = newValue where the mask equals value.
void VxSetWhereMask(uint8_t* frame, const uint8_t* mask, int32_t rows, int32_t cols, uint32_t value, uint8_t newValue);
// dst = src where src is not 0.
void VxCopyNonZero(const uint8_t* src, uint8_t* dst, int32_t rows, int32_t cols);
// The repair on a saturation mask the caller built (255 = saturated) with caller buffers
// (integral, windowSizes zero-filled, refill); the frame pixels with a window take the refill.
void VxBadPixRepairCore(uint8_t* frame, const uint8_t* mask, uint32_t* integral, int32_t* windowSizes, uint8_t* refill,
                        const int32_t* sizeList, int32_t rows, int32_t cols, int32_t unused1, int32_t unused2,
                        float minFreeShare);
// Integral and search for any mask value, then each refill written straight into the frame in
// row order, so refills made earlier count in later windows.
void VxBadPixRepairInPlace(uint8_t* frame, const uint8_t* mask, uint32_t* integral, int32_t* windowSizes,
                           const int32_t* sizeList, int32_t rows, int32_t cols, uint32_t maskValue, uint32_t skipValue,
                           float minFreeShare);
// Integral and search, then the refill passes with the frame as source and target.
void VxBadPixRepairIterative(uint8_t* frame, const uint8_t* mask, uint32_t* integral, int32_t* windowSizes,
                             const int32_t* sizeList, int32_t rows, int32_t cols, uint32_t maskValue,
                             uint32_t skipValue, float minFreeShare);

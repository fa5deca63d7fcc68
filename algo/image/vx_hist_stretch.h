// Linear grey-level stretches of 8-bit planes and images, the histograms they are built on, and
// plots of a histogram or a 256-entry mapping.
#pragma once

#include <cstdint>

#include "image/vx_image.h"

// Min-max stretch of the inner region (rows and columns border .. size - border - 1) of a raw
// width x height plane: lo and hi are its extremes; an inner sample v gives 0 at or below lo, 255
// at or above hi, else trunc((v - lo) x (255.0f / (hi - lo))), and every inner sample is hi when
// the region is flat. The frame outside the inner region is set to hi / 2. 0; -1 for a null
// pointer, a size below 1, or a border outside the image (negative, or not below width and
// height); dst is then untouched.
int32_t VxInnerStretch_8u(const uint8_t* src, int16_t width, int16_t height, int16_t border, uint8_t* dst);

// The stretch rule of the functions below, for bounds lo and hi: with d = hi - lo,
// out = ((v - lo) x 255 + (d >> 1)) / d in signed 32-bit arithmetic (truncating division,
// arithmetic shift), clamped to 0..255; every output is 255 when lo equals hi.

// Stretch of a raw width x height plane between bounds read from its histogram smoothed twice by
// [1 2 1] / 4 (arithmetic shifts), with T = trunc(width x height x fraction) in single precision:
// lo is the level where the cumulative count from 0 passes T (the nearer of it and the level
// before); hi comes from the top: past the levels counted under 2, past the levels above 0.8 T,
// then down until the counts added (levels of T or more stepped over) exceed T. Both walks stop at
// levels 0 and 255. dst may be src. 0; -1 for a null pointer.
int32_t VxHistClipStretch_8u(const uint8_t* src, uint16_t width, uint16_t height, float fraction, uint8_t* dst);

// *dst (created when null) = src stretched between its minimum and maximum. 0; -1 when src or dst
// is null or *dst has another size; -2 when the destination cannot be created (*dst stays null).
int32_t VxStretchMinMax_8u(const VxImage* src, VxImage** dst);

// dst = src (a raw width x height plane) stretched between the lowest and highest levels that
// occur. An empty plane writes nothing. 0; -1 for a null pointer.
int32_t VxStretchHistRange_8u(const uint8_t* src, uint16_t width, uint16_t height, uint8_t* dst);

// Clears hist[0 .. hi - lo] first, then counts every byte v with lo <= v <= hi of a DEPTH_8U image
// in hist[v - lo]. 0; -1 for a null image or histogram (nothing cleared without a histogram); -2
// for another depth; -3 for an image without pixels.
int32_t VxCalcHist_8u(const VxImage* img, uint32_t* hist, uint32_t lo, int32_t hi);

// White bars of hist[0 .. bins-1] into *dst (height rows by width columns, created black when
// null), scaled to the largest count (1 when none is positive) in 8.8 fixed point; only pixels at 0
// become 255. 0; -1 when hist is null, bins is 0 or *dst has another size; -2 when the destination
// cannot be created (*dst stays null).
int32_t VxDrawHistogram(const int32_t* hist, int32_t width, int32_t height, int32_t bins, VxImage** dst);

// A plot of a 256-entry mapping into *dst (height rows by width columns, created when null): the
// curve rows at 100, then the identity line drawn over it at 128. 0; -1 when table or dst is null
// or *dst has another size; -2 when the destination cannot be created (*dst stays null).
int32_t VxDrawCurve256(const int32_t* table, int32_t width, int32_t height, VxImage** dst);

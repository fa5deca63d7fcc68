// Spatial smoothing before keypoint search: each pixel loses a fixed share of the triangle-
// weighted mean around it, the frame is shifted so that its minimum is 0, and a histogram
// stretch moves its main grey-level band to the middle of the 8-bit range.
//
// The window has half-width L (spaLevel): weights 1, 2, ..., L + 1, ..., 2, 1 along each axis,
// centre weight (L + 1)^2, over a copy padded by reflection with the edge repeated (a b c | c b a).
// out = p - (S - (L + 1)^2 p) c, with c = P x 0.04 / (((2L + 1)^2 - 1) x 2L) in single precision.
#pragma once

#include <cstdint>

// Smooths the spaRows x spaCols frame in place with the smoothing settings, then stretches it
// with spaRatio. 1 when both steps succeeded; 0 for a null frame, a level below 1, a failed
// allocation or a frame smaller than the padding (frame unchanged), or a failed stretch (frame
// smoothed, unstretched).
uint8_t VxSpaSmooth(uint8_t* frame);

// Histogram stretch in place: the band [lo, hi] of VxHistPeakBounds is centred on 128 with gain
// ratio x 255 / (hi - lo) clamped to [1, 100] (ratio 0 only shifts). false for a null frame, a
// size below 1 or a failed band search.
bool VxHistStretch_U8(uint8_t* frame, int16_t rows, int16_t cols, float ratio);

// The frame's main band in a 256-bin histogram: the tallest local maximum (above 10) among bins
// 2..252 found before 50 bins pass without a taller one, then the tail bounds below and above it.
// false only when the scratch array cannot be allocated (hi, lo then peak + 1, peak - 1).
bool VxHistPeakBounds(const uint32_t* hist, int32_t unused, uint16_t* hi, uint16_t* lo, uint16_t* peak);

// The smoothing with explicit size, window half-width and coefficient (c used as given), without
// the stretch. true after smoothing; false for a null frame, a failed allocation or a frame
// smaller than the padding.
bool VxSpaSmoothCoef(uint8_t* frame, float c, uint16_t rows, uint16_t cols, uint16_t L);
// Sets spaLevel 5, spaRows and spaCols to the configured image size and spaRatio 0, then smooths
// and stretches as VxSpaSmooth does.
void VxSpaSmoothFixed(uint8_t* frame);
// VxSpaSmoothFixed with a result: 0, or -1 for a null frame, a failed allocation or a failed
// stretch.
int32_t VxSpaFilter(uint8_t* frame);
// VxSpaFilter on a rows x cols frame: the settings are left as VxSpaFilter leaves them (level 5,
// the configured image size, ratio 0), but the smoothing and the stretch use the given size.
int32_t VxSpaFilterSized(uint8_t* frame, uint16_t rows, uint16_t cols);

// The padded copy the smoothing works on: (rows + 2 pad) x (cols + 2 pad) bytes allocated here
// (owned by the caller, VxSafeFree), reflected with the edge repeated. false for a null argument,
// a pad larger than the frame, a padded size the allocator cannot take (2^31 bytes or more) or a
// failed allocation.
bool VxReflectPad_u8(const uint8_t* frame, uint8_t** padded, uint16_t rows, uint16_t cols, uint16_t pad);

void VxSetSpaSize(uint16_t cols, uint16_t rows);
void VxSetSpaLevel(uint16_t L);
void VxSetSpaRatio(float ratio);

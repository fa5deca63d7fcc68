// Robust grey boundaries of 32-bit planes, the contrast stretch built on them and the local
// normalisation of 16-bit planes (local z-scores, then the stretch).
//
// Planes are raw: row-major, rows packed (stride = cols), sizes passed rows first. Mask bytes:
// non-zero = the pixel counts for the statistics.
#pragma once

#include <cstdint>

// Grey values below which and above which half a per cent of the masked samples lie, read from a
// soft 400-bin histogram of the masked range. Note the order: upper first. Pointers not tested.
void VxGetBoundaryByHist(const int32_t* src, const uint8_t* mask, int32_t rows, int32_t cols, int32_t* upper,
                         int32_t* lower);

// Mean of the masked samples plus and minus three whole standard deviations (plus and minus 3
// for a flat set); 0 and 0 with 100 or fewer masked samples. Upper first. Pointers not tested.
void VxGetBoundaryBySigma(const int32_t* src, const uint8_t* mask, int32_t rows, int32_t cols, int32_t* upper,
                          int32_t* lower);

// Maps the whole plane, in place, linearly onto 0..255 between the tighter of the two boundary
// pairs and the masked extremes; all 1 when that interval is empty. 0; -1 for a null pointer or
// a size below 1 (plane untouched).
int32_t VxImageStrech(int32_t* plane, const uint8_t* mask, int32_t rows, int32_t cols);

// dst = the stretched local z-scores of src over win x win windows, counting pixels below 255.
// 0; -1 for a null pointer or a size or window below 1; -2 when a work buffer cannot be had; -3
// when the local statistics fail; -4 when the stretch fails. dst is written only on success.
int32_t VxLocalNormalize(const uint16_t* src, int32_t rows, int32_t cols, int32_t win, uint16_t* dst);

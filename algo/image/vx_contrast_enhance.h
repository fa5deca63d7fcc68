// In-place enhancements of 8-bit planes built on the float box mean: local contrast enhancement,
// the Lee adaptive noise filter and grey-mean subtraction (a band-pass).
//
// Planes are raw: row-major, rows packed (stride = cols), sizes passed rows first.
#pragma once

#include <cstdint>

// Blurs the plane (3 x 3, kernel 1/4 1/2 1/4), then amplifies each pixel's difference from its
// 7 x 7 mean by (a fifth of the plane's mean grey) / (the local deviation, at least 1) and
// rescales the result to 0..250. 0; -1 when img is null; -2 when a work plane or a step's buffer
// cannot be had; -3 when the blur fails otherwise; -4 when a box mean fails otherwise (the plane
// is then left blurred).
int32_t VxLocalContrastEnhance(uint8_t* img, int32_t rows, int32_t cols);

// The Lee filter over win x win windows with the noise variance noise (grey levels squared),
// rescaled to 0..250. Where both the local variance and noise are 0 the pixel keeps its value.
// 0; -1 when img is null; -2 when a work plane cannot be had; -3 when a box mean fails.
int32_t VxLeeFilter(uint8_t* img, int32_t rows, int32_t cols, int32_t win, float noise);

// The 3 x 3 mean less the 11 x 11 mean, rescaled to 0..254. 0; -1 when img is null; -2 when a
// work plane cannot be had; otherwise a failing box mean's own result (img untouched).
int32_t VxGrayMeanSub(uint8_t* img, int32_t rows, int32_t cols);

// Window statistics over raw planes (rows packed tightly, sizes passed as arguments): local mean,
// local minimum and maximum, and the 11 x 11 local mean and variance.
#pragma once

#include <cstdint>

// Local means over a (2rx+1) x (2ry+1) window centred on each pixel, mirror border (edge
// repeated): the window sum S over an integral image, m = S / N in single precision, then
// trunc(double(m) + 0.5) (so negative means round toward zero), clamped as the name says (no
// clamp for the 32-bit form). Note the order: cols, then rows. dst may be src. Result 0; -1 for a
// null pointer, a negative size or radius, a radius beyond the plane (rx > cols, ry > rows), a
// plane too large for the working buffers, or a refused working buffer.
int32_t VxLocalMeanInt_8u(const int32_t* src, int32_t cols, int32_t rows, int32_t rx, int32_t ry, int32_t* dst);
int32_t VxLocalMean_8u(const uint8_t* src, int32_t cols, int32_t rows, int32_t rx, int32_t ry, uint8_t* dst);
int32_t VxLocalMean_16u(const uint16_t* src, int32_t cols, int32_t rows, int32_t rx, int32_t ry, uint16_t* dst);

// Minimum and maximum of a 16-bit plane over the (2r+1)^2 window clipped at the plane's border,
// separable (rows first). Note the order: rows, then cols; the minimum plane comes first.
// Result 0; -1 for a null pointer, a negative radius or size, or a refused working buffer.
int32_t VxLocalMinMax_8u(const uint16_t* src, int32_t rows, int32_t cols, int32_t r, uint16_t* minPlane,
                         uint16_t* maxPlane);

// Maximum and minimum of an 8-bit plane over the (2rx+1) x (2ry+1) window, mirror border (edge
// repeated). Either output may be null and is then skipped. Result 0; -1 for a null source, a
// negative size or radius, a radius beyond the plane, or a refused padded buffer.
int32_t VxLocalMaxMin_u8(const uint8_t* src, int32_t cols, int32_t rows, int32_t rx, int32_t ry, uint8_t* maxPlane,
                         uint8_t* minPlane);

// Mean and sample variance over the 11 x 11 window, reflect border (edge not repeated), from
// running column sums: mean = S * (1/121), variance = (S2 * 121 - S * S) * (1/14520), in single
// precision. The third size argument has no effect. Result 0; -1 for a null pointer or a plane the
// window cannot reflect into (fewer than 6 rows or columns) or too large for the working buffers;
// -2 when a working buffer is refused.
int32_t VxLocalMeanVar_8u(const uint8_t* src, uint16_t cols, uint16_t rows, uint16_t unused, float* mean,
                          float* variance);

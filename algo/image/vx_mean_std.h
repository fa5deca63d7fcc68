// Integral images of 32-bit planes and the masked local mean and deviation of 16-bit planes.
//
// Planes are raw: row-major, rows packed (stride = cols), sizes passed rows first.
#pragma once

#include <cstdint>

// dst receives the (rows + 1) x (cols + 1) integral image (stride cols + 1): row 0 and column 0
// are 0, dst(y + 1, x + 1) is the sum of src over rows 0..y and columns 0..x, wrapping modulo
// 2^32. With rows < 1 only the first row is written. No pointer is tested.
void VxGetIntegGraph_32s(const int32_t* src, int32_t rows, int32_t cols, int32_t* dst);
void VxGetIntegGraph_32u(const uint32_t* src, int32_t rows, int32_t cols, uint32_t* dst);

// Local mean and deviation of src over the win x win window centred on each pixel (half-width
// win / 2, clipped to the plane), counting only pixels whose mask byte is set (0 or 1). Both
// results are in units of 1/256: the mean rounded, the deviation a whole grey level times 256 and
// never below 1. A window without masked pixels gets mean 0 and repeats the deviation written for
// the previous pixel (0 before any). Returns 0; -1 when a pointer is null, a size negative or the
// window below 1 (nothing written); -2 when a work buffer cannot be had.
int32_t VxCalcMeanAndStd(const uint16_t* src, const uint8_t* mask, int32_t rows, int32_t cols, int32_t win,
                         int32_t* mean, int32_t* std);

// 9 x 9 Laplacian and Gaussian blur of float planes: separable operators over a border reflected
// without repeating the edge (4 samples each side).
//
// Planes are raw: row-major, rows packed (stride = cols), sizes passed rows first.
#pragma once

#include <cstdint>

// d = the second-difference kernel {1, 4, 4, -4, -10, -4, 4, 4, 1} and s = the binomial smoothing
// kernel {1, 8, 28, 56, 70, 56, 28, 8, 1}. 0; -2 when the work buffer cannot be had.
int32_t VxGetLaplacianKernels9(int32_t d[9], int32_t s[9]);

// out[x] = line[x] k[0] + ... + line[x + 8] k[8], in single precision in tap order; line holds
// cols + 8 samples. The fourth argument is not read.
void VxConvRow9_32f(const float* line, int32_t cols, const float* k, int32_t unused, float* out);

// out[x] = rowPtrs[0][x] k[0] + ... + rowPtrs[8][x] k[8], likewise.
void VxConvCol9_32f(const float* const* rowPtrs, int32_t cols, const float* k, int32_t unused, float* out);

// dst = (d2/dx2 + d2/dy2 of src, each the second difference along one axis smoothed along the
// other) * scale. dst may be src. 0; -1 when a pointer is null, rows < 5 (the top and bottom
// borders reflect four rows) or cols < 1; -2 when a buffer cannot be had (dst untouched).
int32_t VxLaplacian9x9_32f(const float* src, int32_t rows, int32_t cols, int32_t unused, float scale, float* dst);

// dst = src blurred by the 9-tap Gaussian of sigma (1.7 when sigma <= 0) along rows, then
// columns. dst may be src. 0; -1 when a pointer is null or a size below 1; -2 when a buffer
// cannot be had (dst untouched).
int32_t VxGaussianBlur9x9_32f(const float* src, int32_t rows, int32_t cols, int32_t unused, float sigma, float* dst);

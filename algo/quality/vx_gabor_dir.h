// Orientation-adaptive filters of the enhancement chain and the half-size orientation estimates
// they steer by. Planes are row-major with stride = width. Argument orders differ by function:
// AutoGaborFilter16 and the orientation estimates take (rows, cols), VxGaussDirConvol
// (width, height), VxBlockRidgeOrient (half plane, cols, rows), VxRotateImage_8u (cols, rows).
// Angle maps hold whole degrees per byte: the ridge orientation 0..179 (gradient direction plus
// 90), the gradient direction 1..180; x to the right, y downwards. With an odd side the last row
// or column of a full-size map is not written.
#pragma once

#include <cstdint>

// 12 oriented 7 x 7 Gabor kernels (sigma 1.9, wavelength 5) steered by the ridge orientation of
// the min-max stretched plane at half size. 0; -1 null pointer or a side outside 1..65535; -2
// memory short (dst untouched).
int32_t AutoGaborFilter16(const uint8_t* src, int32_t rows, int32_t cols, uint16_t* dst);

// 14 elongated Gaussian kernels (anisotropy a, radius r, spread) steered by the half-size
// gradient direction. src may equal dst. 0; -1 memory short for the bank or the map; -2 memory
// short for the in-place temporary (plane unchanged); -3 null pointer, a side below 1 or a
// negative radius (nothing allocated).
int32_t VxGaussDirConvol(const uint16_t* src, int32_t width, int32_t height, float anisotropy, int32_t radius,
                         float spread, uint16_t* dst);

// Directional kernel of a gradient direction m (above 180 reduced by 180): 0 for m <= 7 or
// m > 173, else 1 + (m - 7) / 14 (14-degree bins: kernel 13 is never chosen).
int32_t VxDirKernelIndex(uint32_t m);

// Gradient direction map (1..180) in 2 x 2 blocks over the first 2 (rows >> 1) rows and
// 2 (cols >> 1) columns of map (stride cols). 0; -1 memory short or a radius the local mean
// refuses (map untouched).
int32_t VxGradOrientHalf(const uint16_t* src, int32_t rows, int32_t cols, int32_t radius, uint8_t* map);

// Ridge orientation (0..179) of a half-size plane over dense 27 x 27 Sobel windows, written as
// 2 x 2 blocks into map (row stride mapStride).
void VxBlockRidgeOrient(const uint8_t* half, int32_t cols, int32_t rows, uint8_t* map, int32_t mapStride);

// 2 x 2 down-sampling into hh x hw: border rows and columns copied, the interior [1 2 1]^2 >> 4.
// Nothing is written unless 1 <= hh <= rows / 2 and 1 <= hw <= cols / 2.
void VxHalfSample_16u(const uint16_t* src, int32_t rows, int32_t cols, int32_t hh, int32_t hw, int32_t, uint16_t* dst);
void VxHalfSample_8u(const uint8_t* src, int32_t rows, int32_t cols, int32_t hh, int32_t hw, int32_t, uint8_t* dst);

struct VxDirGaussParam {
  float anisotropy;
  float spread;
  float angle;  // radians
  int32_t radius;
};
struct VxDirGaussKernel {
  int32_t size;
  float* weights;  // VxSafeAlloc block owned by the entry
};
// One directional kernel, replacing the entry's old weights. -1 null entry or param, negative
// radius; -2 memory short (the entry then has no weights); 0.
int32_t VxGenDirGaussKernel(const VxDirGaussParam* param, VxDirGaussKernel* kernel);

// Sobel products x 16 of the interior of a half plane: P1 = 2 gx gy, P2 = gx^2 - gy^2 (both
// zeroed first).
void VxGradProducts_16u(const uint16_t* half, int32_t rows, int32_t cols, int32_t* p1, int32_t* p2);
// Half the angle of (P2, P1) in degrees, rounded; 0 stored as 180.
void VxDoubleAngleToDegrees(const int32_t* p1, const int32_t* p2, int32_t rows, int32_t cols, uint8_t* angles);
// A square half plane of n x n angles into 2 x 2 blocks of map (stride cols).
void VxUpsampleOrient2x(const uint8_t* half, int32_t, int32_t n, int32_t, int32_t cols, int32_t, int32_t, uint8_t* map);
// (v - min) x 255 / (max - min) in place when max > min.
void VxMinMaxNormalize_8u(uint8_t* plane, int32_t rows, int32_t cols);
// dst = floor(255 x (pixels <= value) / N + 0.5) in double. 0; -1 null pointer or negative side.
int32_t VxEqualizeHist_8u(const uint8_t* src, int32_t rows, int32_t cols, uint8_t* dst);
// Rotation about the centre by forward bilinear splatting in 1/1024 units. 0; -1 memory short or
// bad arguments (dst untouched).
int32_t VxRotateImage_8u(const uint8_t* src, int32_t cols, int32_t rows, float angle, uint8_t* dst);

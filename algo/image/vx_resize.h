// Resizing of VxImage records: the depth dispatch VxResize with its nearest-neighbour 8-bit branch
// and its 2:1 float decimation, the separable 2x float doubling of the keypoint detector, a 2 x 2
// averaging halver and the cubic-convolution weights (a = -0.75). Failures are VX_LOG_ERROR lines of
// the library log.
#pragma once

#include <cstdint>

#include "image/vx_image.h"

// Depth dispatch: DEPTH_8U -> VxResize_8u, DEPTH_32F -> VxResize_32f. -1 for a null image; 2 (a
// positive value) for any other source depth. dst exists already with the size wanted.
int32_t VxResize(const VxImage* src, VxImage* dst);

// Nearest neighbour: sx = (float)(srcWidth / (double)dstWidth), sy likewise; destination (x, y)
// takes source (trunc(x * sx), trunc(y * sy)), products in single precision. Rows are addressed by
// each image's row stride. 0 (also for a negative destination size, nothing written); -2 when an
// image is not DEPTH_8U; -1 for a null pixel buffer, an empty source or a destination width or
// height of 0.
int32_t VxResize_8u(const VxImage* src, VxImage* dst);

// 2:1 decimation: dst(x, y) = src(2x, 2y); the destination is half the source, rounded either way.
// 0 (also for a negative destination size, nothing written); -2 when an image is not DEPTH_32F;
// -1 for a null pixel buffer, a destination width or height of 0, or a destination larger than
// half the source (2(dstWidth - 1) >= srcWidth, or the same for the heights).
int32_t VxResize_32f(const VxImage* src, VxImage* dst);

// Separable doubling of a DEPTH_32F image into a DEPTH_32F destination of exactly twice its width
// and height: 4-tap cubic convolution at quarter positions (27, 225, 67, 9)/256, the three
// outermost outputs of every row and column dropping the taps outside and rescaling by 1.2929,
// 0.9046 and 0.966. 1 on success; 0 (dst untouched) when the working image cannot be created or
// the images are unfit (null, wrong depth, a source below 3 x 3 or wider than 32767, a destination
// not exactly twice the source).
uint8_t VxUpsample2x_32f(const VxImage* src, VxImage* dst);

// A new image of half the width and height with each 2 x 2 block averaged (in the order
// (((tr + tl) + bl) + br) * 0.25, single precision). Null when src or its pixels are null, when
// src is not DEPTH_32F, when a side is odd, or when the image cannot be created.
VxImage* VxHalveAverage_32f(const VxImage* src);

// The four cubic-convolution weights (a = -0.75) of the samples at distances 1 + x, x, 1 - x and
// 2 - x. A null coeffs logs and returns.
void VxInterpolateCubic(float x, float* coeffs);

// Small-kernel 2-D filtering of raw planes in 16.16 fixed point.
//
// The kernel is kh rows of kw floats, row-major; each coefficient c becomes the tap
// trunc(c * 65536.0f) (product in single precision, truncated toward zero). The source is padded
// with the mirror rule (edge repeated) by kh >> 1 rows and kw >> 1 columns, and the kernel is
// applied without flipping (a correlation): out(y, x) = sum over ky, kx of
// padded(y + ky, x + kx) * tap(ky, kx), products in 32 bits summed in 64. An even size reaches
// one sample further up or left. Sums are rounded half away from zero: (s + 32768) >> 16 for
// s > 0, -((-s + 32768) >> 16) otherwise. Note the order: cols, then rows. dst may be src.
//
// Results: 0; -1 for a kernel size the member refuses, a null pointer, a negative size, a kernel
// whose margin exceeds the plane (kw >> 1 > cols or kh >> 1 > rows) or a plane too large for the
// working buffers; -2 when a working buffer is refused. An empty plane writes nothing and gives 0.
#pragma once

#include <cstdint>

// Clamped to 0..255. Refuses kw and kh both even.
int32_t VxFilter2D_8u(const uint8_t* src, int32_t cols, int32_t rows, const float* kernel, int32_t kw, int32_t kh,
                      uint8_t* dst);
// A fixed 3 x 3 kernel over a 16-bit plane, clamped to 0..255 (not 65535). The two 32-bit
// arguments are not read.
int32_t VxFilter3x3_16u(const uint16_t* src, int32_t cols, int32_t rows, const float* kernel, int32_t unused1,
                        int32_t unused2, uint16_t* dst);
// Not clamped. Refuse kw and kh both even, and the 1 x 1 kernel.
int32_t VxFilter2D_s32(const int32_t* src, int32_t cols, int32_t rows, const float* kernel, int32_t kw, int32_t kh,
                       int32_t* dst);
int32_t VxFilter2D_u8s32(const uint8_t* src, int32_t cols, int32_t rows, const float* kernel, int32_t kw, int32_t kh,
                         int32_t* dst);

// Fixed-point bilinear resize of raw planes (rows packed tightly, rows first).
//
// Sampling at pixel centres: destination row i sits at source position
// q = ((2i + 1) * srcRows * 2048) / dstRows (Q12, truncated), s = q - 2048 from the centre of row 0;
// above the first centre the first row takes weight 4096, at or below the last centre the last
// row does; otherwise rows s >> 12 and the next with weights 4096 - f and f (f = s & 4095). The
// columns likewise. With a, b the top-left and top-right samples and d, e the bottom ones:
//   dst = ((b*top + e*bottom)*right + (d*bottom + a*top)*left + 2^23) >> 24
// (rounded half up), in unsigned 32-bit arithmetic for 8 bits and 64-bit for 16 bits. The
// positions are computed in 64 bits, so large sizes do not overflow.
//
// Result 0 (nothing is written when dstRows or dstCols is below 1); -1 with a VX_LOG_ERROR log line,
// nothing written, for a null plane or fewer than two source rows or columns (the interpolation
// always reads a sample and its successor on each axis). src and dst must not overlap.
#pragma once

#include <cstdint>

int32_t VxResizeBilinear_8u(const uint8_t* src, uint32_t srcRows, uint32_t srcCols, uint8_t* dst, int32_t dstRows,
                            int32_t dstCols);
int32_t VxResizeBilinear_16u(const uint16_t* src, uint32_t srcRows, uint32_t srcCols, uint16_t* dst, int32_t dstRows,
                             int32_t dstCols);

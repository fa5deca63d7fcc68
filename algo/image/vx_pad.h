// Border padding of raw planes and the integral image.
//
// A raw plane is a row-major array with rows packed tightly (stride = cols samples). A padded
// plane of a rows x cols plane has padRows rows above and below and padCols columns left and
// right: (rows + 2 padRows) x (cols + 2 padCols) samples, source sample (y, x) at
// (y + padRows, x + padCols). The caller allocates it. Border rules, for a position outside
// 0..n-1 (k >= 0):
//   mirror, edge repeated:    -1-k takes k,    n+k takes n-1-k   (.. c1 c0 | c0 c1 ..)
//   reflect, edge not repeated: -1-k takes k+1, n+k takes n-2-k  (.. c2 c1 | c0 c1 ..)
//   replicate:                every margin sample takes the nearest edge sample.
//
// The fills return 0, or -1 for a null pointer, a negative size or a margin the rule cannot fill
// from the plane (mirror: a margin wider than the plane; reflect: a margin of at least the
// plane's size; replicate: a margin around an empty plane). Nothing is written then.
#pragma once

#include <cstdint>

int32_t VxMirrorFill_u8(const uint8_t* src, int32_t rows, int32_t cols, int32_t padRows, int32_t padCols, uint8_t* dst);
int32_t VxMirrorFill_s32(const int32_t* src, int32_t rows, int32_t cols, int32_t padRows, int32_t padCols,
                         int32_t* dst);
// Widening mirror fills: every sample is zero-extended to 32 bits as it is copied.
int32_t VxMirrorFill_u8u32(const uint8_t* src, int32_t rows, int32_t cols, int32_t padRows, int32_t padCols,
                           int32_t* dst);
int32_t VxMirrorFill_u16u32(const uint16_t* src, int32_t rows, int32_t cols, int32_t padRows, int32_t padCols,
                            int32_t* dst);

int32_t VxReplicateFill_u8(const uint8_t* src, int32_t rows, int32_t cols, int32_t padRows, int32_t padCols,
                           uint8_t* dst);
// Note the order: columns of margin before rows of margin.
int32_t VxReplicateFill_u16(const uint16_t* src, uint16_t rows, uint16_t cols, uint16_t padCols, uint16_t padRows,
                            uint16_t* dst);

// The same margin pad on all four sides; reflect rule (the edge is not repeated).
int32_t VxReflectFill_u8(const uint8_t* src, uint16_t rows, uint16_t cols, uint16_t pad, uint8_t* dst);

// Integral image of a rows x cols 32-bit plane (note the order: cols, then rows) into
// (rows + 1) x (cols + 1) entries of stride cols + 1: entry (y, x) is the sum of the samples in
// rows 0..y-1 and columns 0..x-1, modulo 2^32. Row 0 and column 0 are not written: pass a
// zero-filled buffer. Nothing happens for rows < 1 or a null pointer.
void VxIntegral_s32(const int32_t* src, int32_t cols, int32_t rows, uint32_t* dst);

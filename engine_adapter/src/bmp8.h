// 8-bit grey bitmaps of the regression dump: the 14-byte file header, a 40-byte information header,
// a 256-entry grey palette (entry i = i, i, i, 0), then the rows from the last image row up, each
// padded with zeros to the stride (the width rounded up to a multiple of 4).
#pragma once

#include <cstdint>
#include <cstdio>

inline constexpr uint32_t kBmp8PixelOffset = 14 + 40 + 1024;

// Bytes of one stored row.
constexpr uint64_t bmp8_stride(uint32_t width) { return (static_cast<uint64_t>(width) + 3) & ~uint64_t{3}; }

// Writes a packed top-down width x height plane as a bitmap. 0, or -1 when a write fails.
int bmp8_write(std::FILE* file, const uint8_t* pixels, uint32_t width, uint32_t height);

enum class Bmp8Status {
  kOk,
  kBadHeader,  // not "BM", not 8 bits, compressed, top-down rows or rows outside the file
  kTooBig,     // width x height exceeds the caller's buffer
  kShort,      // the file ends inside its headers or its rows
};

// Reads a bitmap by its own header (width, height, pixel offset, rows padded to 4 bytes) into a
// packed top-down width x height plane. The buffer is written only on kOk.
Bmp8Status bmp8_read(std::FILE* file, uint8_t* buffer, uint32_t bufferSize);

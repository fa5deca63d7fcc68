// Uncompressed BMP files: any image written, 8-bit grey ones read back.
//
// Written files hold the 14-byte file header, a 40-byte information header, a grey palette of 256
// entries for DEPTH_8U, then the rows from the last image row up to row 0, rowBytes each:
// rowBytes = ((width * depth) >> 3) + 3 rounded down to a multiple of 4.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/vx_image.h"

// Result 0; -1 for a null pointer or an image record whose rows cannot be written (a negative
// size, a depth code whose rowBytes is negative or beyond the row stride, missing pixels); -2 when
// the file cannot be opened for writing; -3 when writing or closing it fails.
int32_t VxSaveBmp(const char* path, const VxImage* img);

// A new DEPTH_8U image from an uncompressed 8-bit BMP file with rows stored bottom-up, read from
// the pixel-data offset the header gives, each stored row padded to a multiple of 4 bytes. Null
// on any failure: no file, a header that is not an uncompressed 8-bit BMP, a width or height below
// 1, a file shorter than its header and rows, or a refused image.
VxImage* VxLoadBmp8u(const char* path);

// Wraps a packed width x height 8-bit plane in an image and writes it with VxSaveBmp. Nothing is
// done for a null pointer or when the image cannot be created.
void VxSaveRawAsBmp(const char* path, uint16_t width, uint16_t height, const uint8_t* pixels);

// Where the rows of an 8-bit BMP file lie.
struct VxBmp8uLayout {
  int32_t width;
  int32_t height;
  uint32_t pixelOffset;  // byte offset of the first stored row (the image's last row)
  uint32_t rowBytes;     // bytes per stored row: width rounded up to a multiple of 4
};

// The header check VxLoadBmp8u makes: header holds the file's first bytes (at least the 54 of the
// file and information headers), fileLength the length of the whole file. 0 and *layout filled
// when the file is an uncompressed 8-bit BMP of at least one bottom-up row of at least one pixel
// whose rows fit the file; -1 otherwise (*layout untouched).
inline constexpr size_t VX_BMP_HEADER_BYTES = 54;
int32_t VxParseBmp8uHeader(const uint8_t* header, size_t headerLen, uint64_t fileLength, VxBmp8uLayout* layout);

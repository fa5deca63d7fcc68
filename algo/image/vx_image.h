// The library's image record: a header describing a plane of one depth and the pixel buffer it
// owns. Rows start widthStep bytes apart (the row's bytes rounded up to a multiple of 4).
#pragma once

#include <cstdint>

struct VxSize {
  int32_t row;  // rows (height)
  int32_t col;  // columns (width)
};

struct VxImage {
  uint32_t depth;      // depth code, below
  int32_t width;       // columns
  int32_t height;      // rows
  int32_t imageSize;   // widthStep * height bytes
  int32_t widthStep;   // bytes from one row to the next
  uint8_t* imageData;  // VxSafeAlloc block of imageSize bytes, or null
};

// Depth codes: bits per pixel; the top bit marks signed integers.
inline constexpr uint32_t DEPTH_SIGN = 0x80000000u;
inline constexpr uint32_t DEPTH_1U = 1;
inline constexpr uint32_t DEPTH_8U = 8;
inline constexpr uint32_t DEPTH_16U = 16;
inline constexpr uint32_t DEPTH_32F = 32;
inline constexpr uint32_t DEPTH_64F = 64;
inline constexpr uint32_t DEPTH_8S = DEPTH_SIGN | 8;
inline constexpr uint32_t DEPTH_16S = DEPTH_SIGN | 16;
inline constexpr uint32_t DEPTH_32S = DEPTH_SIGN | 32;

VxImage* VxInitImageHeader(VxImage* image, const VxSize* size, uint32_t depth);
VxImage* VxCreateImageHeader(const VxSize* size, uint32_t depth);
void VxCreateImageData(VxImage* image);
VxImage* VxCreateImage(const VxSize* size, uint32_t depth);
void VxReleaseImageData(VxImage* image);
void VxReleaseImageHeader(VxImage** image);
void VxReleaseImage(VxImage** image);

// The library's image record: a header describing a plane of one depth and the pixel buffer it
// owns. Rows start widthStep bytes apart (the row's bytes rounded up to a multiple of 4).
#pragma once

#include <cstddef>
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

// The rows of an image record as samples of T, checked once: the one way to reach an image's
// pixels. The view is usable (ok()) when the record is there, its sides are not negative, a row
// holds width samples of T within widthStep bytes, every row lies inside the imageSize bytes, and
// the pixel buffer is there (it may be null only for an empty plane). A function that reads or
// writes through a record refuses it with its error code when the view is not ok; the depth is
// checked by the caller where it matters.
//
//   const VxRows<const float> in(src);
//   if (!in.ok() || src->depth != DEPTH_32F) return -1;
//   const float* row = in[y];
template <class T>
class VxRows {
 public:
  explicit VxRows(const VxImage* image) {
    if (image == nullptr || image->width < 0 || image->height < 0 || image->widthStep < 0) return;
    const int64_t rowBytes = static_cast<int64_t>(image->width) * static_cast<int64_t>(sizeof(T));
    const int64_t step = image->widthStep;
    if (step < rowBytes || step * image->height > image->imageSize) return;
    if (image->imageData == nullptr && image->width != 0 && image->height != 0) return;
    data_ = image->imageData;
    step_ = step;
    width_ = image->width;
    height_ = image->height;
    ok_ = true;
  }
  bool ok() const { return ok_; }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  // Row y (0 <= y < height()) of a view that is ok.
  T* operator[](int64_t y) const { return reinterpret_cast<T*>(data_ + static_cast<ptrdiff_t>(y * step_)); }

 private:
  uint8_t* data_ = nullptr;
  int64_t step_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  bool ok_ = false;
};

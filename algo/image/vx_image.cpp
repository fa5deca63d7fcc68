/*
 * Creates, fills and releases VxImage records: a header with the plane's size, depth code and
 * padded row stride, plus an optional pixel block of imageSize bytes. VxInitImageHeader derives
 * widthStep and imageSize and refuses sizes whose totals do not fit 32 bits. VxCreateImage builds
 * a header through NewHeader and then its block through VxCreateImageData, freeing the header when
 * the block fails. The release functions clear each pointer before freeing what it held.
 */
#include "image/vx_image.h"

#include <cstring>

#include "image/vx_alloc.h"
#include "image/vx_log.h"

namespace {

// Accepts exactly the eight depth codes of the header; any other value fails header setup.
bool IsDepthCode(uint32_t depth) {
  switch (depth) {
    case DEPTH_1U:
    case DEPTH_8U:
    case DEPTH_16U:
    case DEPTH_32F:
    case DEPTH_64F:
    case DEPTH_8S:
    case DEPTH_16S:
    case DEPTH_32S: return true;
    default: return false;
  }
}

// Takes a header and fills it; on any failure the header is freed again.
VxImage* NewHeader(const VxSize* size, uint32_t depth) {
  auto* image = reinterpret_cast<VxImage*>(VxSafeAlloc(sizeof(VxImage)));
  if (image == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxCreateImageHeader...img == NULL\n");
    return nullptr;
  }
  if (VxInitImageHeader(image, size, depth) == nullptr) {
    VxSafeFree(image);
    return nullptr;
  }
  return image;
}

}  // namespace

VxImage* VxInitImageHeader(VxImage* image, const VxSize* size, uint32_t depth) {
  if (image == nullptr || size == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxInitImageHeader...(image == NULL) || (pSize == NULL)\n");
    return nullptr;
  }
  // Zeroed before the checks, so a refused header carries zero sizes and a null imageData.
  std::memset(image, 0, sizeof *image);
  if (size->col < 0 || size->row < 0) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxInitImageHeader...pSize->col < 0 || pSize->row < 0\n");
    return nullptr;
  }
  if (!IsDepthCode(depth)) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxInitImageHeader...depth error\n");
    return nullptr;
  }
  // The row's bits are counted in 64 bits: in 32 bits they wrap for very wide rows (2^29 8-bit
  // or 2^27 float columns) and give a tiny stride. A width that would wrap is refused, so every
  // accepted width has the stride of the 32-bit rule.
  const uint64_t rowBits = static_cast<uint64_t>(size->col) * (depth & ~DEPTH_SIGN) + 7;
  if (rowBits > UINT32_MAX) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxInitImageHeader...(SINT64)image->imageSize != imageSizeTmp\n");
    return nullptr;
  }
  // Bytes per row rounded up to a multiple of 4: 10 columns at 8 bits give 87 / 8 = 10, then 12;
  // 10 columns at 1 bit give 17 / 8 = 2, then 4.
  const uint32_t widthStep = (static_cast<uint32_t>(rowBits) / 8 + 3) & ~3u;
  image->width = size->col;
  image->depth = depth;
  image->height = size->row;
  image->widthStep = static_cast<int32_t>(widthStep);
  const int64_t imageSize = static_cast<int64_t>(widthStep) * size->row;
  // The size is stored through a 32-bit truncation; comparing it back with the 64-bit product
  // refuses planes whose byte count does not fit an int32_t.
  image->imageSize = static_cast<int32_t>(static_cast<uint32_t>(imageSize));
  if (static_cast<int64_t>(image->imageSize) != imageSize) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxInitImageHeader...(SINT64)image->imageSize != imageSizeTmp\n");
    return nullptr;
  }
  return image;
}

VxImage* VxCreateImageHeader(const VxSize* size, uint32_t depth) {
  if (size == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxCreateImageHeader...pSize == NULL\n");
    return nullptr;
  }
  return NewHeader(size, depth);
}

void VxCreateImageData(VxImage* image) {
  if (image == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxCreateImageData...img == NULL\n");
    return;
  }
  // An existing block is not replaced, so it is neither leaked nor reallocated.
  if (image->imageData != nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxCreateImageData...img->imageData != 0\n");
    return;
  }
  // Rechecks the header, which may have been changed after VxInitImageHeader, so the block matches
  // widthStep x height.
  const int64_t imageSize = static_cast<int64_t>(image->widthStep) * image->height;
  if (static_cast<int64_t>(image->imageSize) != imageSize) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxCreateImageData...(SINT64)img->imageSize != imageSizeTmp\n");
    return;
  }
  image->imageData = VxSafeAlloc(image->imageSize);
}

VxImage* VxCreateImage(const VxSize* size, uint32_t depth) {
  if (size == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxCreateImage...pSize == NULL\n");
    return nullptr;
  }
  VxImage* image = NewHeader(size, depth);
  if (image == nullptr) return nullptr;
  VxCreateImageData(image);
  // VxCreateImageData signals failure only by leaving imageData null; the header is freed here so
  // the caller has nothing to release.
  if (image->imageData == nullptr) {
    VxSafeFree(image);
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...img->imageData malloc fail\n", "VxCreateImage");
    return nullptr;
  }
  return image;
}

void VxReleaseImageData(VxImage* image) {
  if (image == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxReleaseImageData...img == NULL\n");
    return;
  }
  uint8_t* data = image->imageData;
  // Cleared before the free, so the record does not keep a pointer to the freed block.
  image->imageData = nullptr;
  VxSafeFree(data);
}

void VxReleaseImageHeader(VxImage** image) {
  if (image == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxReleaseImageHeader...image == NULL\n");
    return;
  }
  VxImage* header = *image;
  if (header == nullptr) return;
  *image = nullptr;
  VxSafeFree(header);
}

void VxReleaseImage(VxImage** image) {
  if (image == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxReleaseImage...image == NULL\n");
    return;
  }
  // With a null *image the data step is skipped and the header step returns at once.
  if (*image != nullptr) VxReleaseImageData(*image);
  VxReleaseImageHeader(image);
}

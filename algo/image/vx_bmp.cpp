/*
 * Writes any image record as an uncompressed BMP file and reads uncompressed 8-bit BMP files back
 * into new DEPTH_8U images. VxSaveBmp fills both headers in one zeroed byte array, adds a grey
 * palette for DEPTH_8U, then writes the rows from the last image row up. VxLoadBmp8u measures the
 * file, lets VxParseBmp8uHeader check the header against that length and give the row layout, then
 * reads each stored row bottom-up and skips its padding. VxSaveRawAsBmp copies a packed plane into
 * an image and hands it to VxSaveBmp.
 */
#include "image/vx_bmp.h"

#include <cstdio>
#include <cstring>

#include "image/vx_block.h"
#include "image/vx_numeric.h"

namespace {

constexpr uint32_t kFileHeaderBytes = 14;
constexpr uint32_t kInfoHeaderBytes = 40;
constexpr uint32_t kPaletteBytes = 1024;

// Fields are little-endian and are assembled byte by byte, so the result does not depend on the
// host's byte order.
uint32_t ReadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
uint32_t ReadU16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8); }

void PutU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
void PutU16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// Closes the file; false when the close reports an error.
bool Close(std::FILE* f) { return std::fclose(f) == 0; }

}  // namespace

int32_t VxSaveBmp(const char* path, const VxImage* img) {
  if (path == nullptr || img == nullptr) return -1;
  // rowBytes as the format defines it (signed 32-bit product, arithmetic shift). A depth code
  // with the sign bit makes it negative, and no depth code may make it exceed the stride: those
  // rows cannot be written from the image.
  const int32_t rowBytes =
      static_cast<int32_t>((vx_wrap_mul_i32(img->width, static_cast<int32_t>(img->depth)) >> 3) + 3) & ~3;
  // For example, width 10 at depth 8 gives (80 >> 3) + 3 = 13, rounded down to 12 bytes per row,
  // so a 10 x 5 image writes 60 bytes of rows.
  const int64_t dataBytes = static_cast<int64_t>(rowBytes) * img->height;
  // The stride product is taken in 64 bits so this check cannot wrap; imageData may be null only
  // when there are no row bytes to write.
  if (img->width < 0 || img->height < 0 || rowBytes < 0 || rowBytes > img->widthStep ||
      static_cast<int64_t>(img->widthStep) * img->height > img->imageSize ||
      (dataBytes > 0 && img->imageData == nullptr))
    return -1;
  const bool grey = img->depth == DEPTH_8U;
  const uint32_t offBits = kFileHeaderBytes + kInfoHeaderBytes + (grey ? kPaletteBytes : 0);

  std::FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return -2;
  // Zero-filled so the fields not set below (compression at offset 30, resolutions, colour counts)
  // stay 0, which marks the file as uncompressed.
  uint8_t header[kFileHeaderBytes + kInfoHeaderBytes] = {};
  header[0] = 0x42;
  header[1] = 0x4D;
  PutU32(header + 2, offBits + static_cast<uint32_t>(dataBytes));
  PutU32(header + 10, offBits);
  PutU32(header + 14, kInfoHeaderBytes);
  PutU32(header + 18, static_cast<uint32_t>(img->width));
  PutU32(header + 22, static_cast<uint32_t>(img->height));
  PutU16(header + 26, 1);
  PutU16(header + 28, img->depth & 0xFFFFu);
  PutU32(header + 34, static_cast<uint32_t>(dataBytes));
  bool ok = std::fwrite(header, 1, sizeof header, f) == sizeof header;
  if (grey) {
    uint8_t palette[kPaletteBytes];
    // Each palette entry is blue, green, red, reserved, so level i shows as the grey (i, i, i).
    for (uint32_t i = 0; i < 256; ++i) {
      palette[4 * i] = palette[4 * i + 1] = palette[4 * i + 2] = static_cast<uint8_t>(i);
      palette[4 * i + 3] = 0;
    }
    ok = ok && std::fwrite(palette, 1, sizeof palette, f) == sizeof palette;
  }
  // BMP rows are stored bottom-up; the loop stops at the first short write.
  for (int32_t y = img->height - 1; ok && y >= 0; --y)
    ok = std::fwrite(VxRows<const uint8_t>(img)[y], 1, static_cast<size_t>(rowBytes), f) ==
         static_cast<size_t>(rowBytes);
  // The close runs even after a failed write so the handle is never left open, and a failed close
  // alone also gives -3.
  ok = Close(f) && ok;
  return ok ? 0 : -3;
}

int32_t VxParseBmp8uHeader(const uint8_t* header, size_t headerLen, uint64_t fileLength, VxBmp8uLayout* layout) {
  // The length check comes first because the fields read below reach up to byte 33 of the header.
  if (header == nullptr || layout == nullptr || headerLen < VX_BMP_HEADER_BYTES) return -1;
  if (header[0] != 0x42 || header[1] != 0x4D) return -1;
  const uint64_t offBits = ReadU32(header + 10);
  const uint64_t infoBytes = ReadU32(header + 14);
  const auto width = static_cast<int32_t>(ReadU32(header + 18));
  const auto height = static_cast<int32_t>(ReadU32(header + 22));
  const uint32_t bitCount = ReadU16(header + 28);
  const uint32_t compression = ReadU32(header + 30);
  // Information headers of 40 bytes and their longer successors share these fields; the pixel
  // rows start at offBits, after the headers (and the palette, which is not applied).
  if (infoBytes < kInfoHeaderBytes || bitCount != 8 || compression != 0) return -1;
  // A negative height would mean rows stored top-down; an empty image has no pixels to give.
  if (width < 1 || height < 1) return -1;
  // Pixel data must start after both headers, whose length the header itself gives.
  if (offBits < kFileHeaderBytes + infoBytes) return -1;
  const uint64_t rowBytes = (static_cast<uint64_t>(width) + 3) & ~uint64_t{3};
  // offBits is compared with fileLength before the subtraction so it cannot wrap; the product of
  // two 32-bit values fits in 64 bits.
  if (offBits > fileLength || rowBytes * static_cast<uint64_t>(height) > fileLength - offBits) return -1;
  layout->width = width;
  layout->height = height;
  layout->pixelOffset = static_cast<uint32_t>(offBits);
  layout->rowBytes = static_cast<uint32_t>(rowBytes);
  return 0;
}

VxImage* VxLoadBmp8u(const char* path) {
  if (path == nullptr) return nullptr;
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return nullptr;
  VxImageHolder image;
  uint8_t header[VX_BMP_HEADER_BYTES];
  VxBmp8uLayout layout{};
  bool ok = std::fseek(f, 0, SEEK_END) == 0;
  // ftell gives -1 on failure, which the next line rejects.
  const long length = ok ? std::ftell(f) : -1;
  ok = length >= 0 && std::fseek(f, 0, SEEK_SET) == 0 && std::fread(header, 1, sizeof header, f) == sizeof header &&
       VxParseBmp8uHeader(header, sizeof header, static_cast<uint64_t>(length), &layout) == 0 &&
       std::fseek(f, static_cast<long>(layout.pixelOffset), SEEK_SET) == 0;
  if (ok) {
    const VxSize size{layout.height, layout.width};
    *image.out() = VxCreateImage(&size, DEPTH_8U);
    ok = static_cast<bool>(image);
  }
  // Between 0 and 3 bytes, since rowBytes is the width rounded up to a multiple of 4; layout
  // starts zeroed, so pad is 0 when parsing failed.
  const size_t pad = layout.rowBytes - static_cast<uint32_t>(layout.width);
  for (int32_t y = layout.height - 1; ok && y >= 0; --y) {
    uint8_t skipped[3];
    ok = std::fread(VxRows<uint8_t>(image.get())[y], 1, static_cast<size_t>(layout.width), f) ==
             static_cast<size_t>(layout.width) &&
         std::fread(skipped, 1, pad, f) == pad;
  }
  // On failure the holder releases the partly read image when it goes out of scope.
  std::fclose(f);
  return ok ? image.release() : nullptr;
}

void VxSaveRawAsBmp(const char* path, uint16_t width, uint16_t height, const uint8_t* pixels) {
  if (path == nullptr || pixels == nullptr) return;
  // VxSize takes the height first, then the width.
  const VxSize size{height, width};
  VxImageHolder image(VxCreateImage(&size, DEPTH_8U));
  if (!image) return;
  // Row by row: the image's rows are 4-byte aligned, the plane's are packed.
  for (int32_t y = 0; y < height; ++y)
    std::memcpy(VxRows<uint8_t>(image.get())[y], pixels + static_cast<size_t>(y) * width, width);
  VxSaveBmp(path, image.get());
}

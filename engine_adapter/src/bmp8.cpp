/*
 * Writes and reads 8-bit grey bitmaps as packed top-down planes, using little-endian helpers for
 * the header fields. bmp8_write builds the headers and palette in one buffer, then writes the rows
 * from the last one up, each padded to the stride. bmp8_read checks the header against the file's
 * length and the caller's buffer size. It then reads every stored row at the header's offset and
 * flips them into the buffer.
 */
#include "src/bmp8.h"

#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kFileHeaderBytes = 14;
constexpr uint32_t kInfoHeaderBytes = 40;

// Low byte first: put32 writes two halves, so 0x00000436 becomes 36 04 00 00.
void put16(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}
void put32(uint8_t* at, uint32_t value) {
  put16(at, value);
  put16(at + 2, value >> 16);
}
uint32_t get16(const uint8_t* at) { return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8); }
uint32_t get32(const uint8_t* at) { return get16(at) | (get16(at + 2) << 16); }

}  // namespace

int bmp8_write(std::FILE* file, const uint8_t* pixels, uint32_t width, uint32_t height) {
  const uint64_t stride = bmp8_stride(width);
  const uint64_t imageBytes = stride * height;
  // The file-size field is 32 bits and also holds the headers and palette, so larger images are
  // refused before anything is written.
  if (file == nullptr || (imageBytes != 0 && pixels == nullptr) || imageBytes > 0xFFFFFFFFu - kBmp8PixelOffset) {
    return -1;
  }
  uint8_t head[kBmp8PixelOffset] = {};
  head[0] = 'B';
  head[1] = 'M';
  put32(head + 2, kBmp8PixelOffset + static_cast<uint32_t>(imageBytes));
  put32(head + 10, kBmp8PixelOffset);
  put32(head + 14, kInfoHeaderBytes);
  put32(head + 18, width);
  put32(head + 22, height);
  put16(head + 26, 1);
  put16(head + 28, 8);
  put32(head + 34, static_cast<uint32_t>(imageBytes));
  uint8_t* palette = head + kFileHeaderBytes + kInfoHeaderBytes;
  // Each palette entry is four bytes; the fourth stays zero from the header's zero initialisation.
  for (uint32_t i = 0; i < 256; ++i) palette[4 * i] = palette[4 * i + 1] = palette[4 * i + 2] = static_cast<uint8_t>(i);
  if (std::fwrite(head, 1, sizeof head, file) != sizeof head) return -1;

  // Only width bytes are copied into the row each time, so the padding stays zero (width 5: stride
  // 8, three zero bytes).
  std::vector<uint8_t> row(static_cast<std::size_t>(stride), 0);
  // Counts from height-1 down to 0, so the last image row is written first; height 0 writes no
  // rows.
  for (uint32_t y = height; y-- > 0;) {
    if (width != 0) std::memcpy(row.data(), pixels + static_cast<std::size_t>(y) * width, width);
    if (std::fwrite(row.data(), 1, row.size(), file) != row.size()) return -1;
  }
  return 0;
}

Bmp8Status bmp8_read(std::FILE* file, uint8_t* buffer, uint32_t bufferSize) {
  if (file == nullptr || buffer == nullptr) return Bmp8Status::kBadHeader;
  uint8_t head[kFileHeaderBytes + kInfoHeaderBytes];
  // The file's length is needed so the row range can be checked before the row buffer is
  // allocated.
  if (std::fseek(file, 0, SEEK_END) != 0) return Bmp8Status::kShort;
  const long length = std::ftell(file);
  if (length < 0 || std::fseek(file, 0, SEEK_SET) != 0) return Bmp8Status::kShort;
  if (std::fread(head, 1, sizeof head, file) != sizeof head) return Bmp8Status::kShort;

  const uint32_t offset = get32(head + 10);
  const uint32_t infoBytes = get32(head + 14);
  const auto width = static_cast<int32_t>(get32(head + 18));
  const auto height = static_cast<int32_t>(get32(head + 22));
  // Field 28 is the bit count and field 30 the compression. A negative height (top-down rows) is
  // caught through the int32 cast.
  if (head[0] != 'B' || head[1] != 'M' || infoBytes < kInfoHeaderBytes || get16(head + 28) != 8 ||
      get32(head + 30) != 0 || width < 0 || height < 0 || offset < uint64_t{kFileHeaderBytes} + infoBytes) {
    return Bmp8Status::kBadHeader;
  }
  const uint64_t stride = bmp8_stride(static_cast<uint32_t>(width));
  // The arithmetic is 64-bit so that offset plus rows cannot wrap past the length check.
  if (static_cast<uint64_t>(offset) + stride * static_cast<uint64_t>(height) > static_cast<uint64_t>(length)) {
    return Bmp8Status::kShort;
  }
  const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  if (pixels > bufferSize) return Bmp8Status::kTooBig;

  // Read whole, then place: a read that fails half way leaves the caller's buffer as it was.
  std::vector<uint8_t> rows(static_cast<std::size_t>(stride * static_cast<uint64_t>(height)));
  if (std::fseek(file, static_cast<long>(offset), SEEK_SET) != 0 ||
      std::fread(rows.data(), 1, rows.size(), file) != rows.size()) {
    return Bmp8Status::kShort;
  }
  for (int32_t y = 0; y < height; ++y) {
    // Rows are stored bottom-up, so output row y comes from stored row height-1-y.
    const uint8_t* stored = rows.data() + static_cast<std::size_t>(height - 1 - y) * stride;
    std::memcpy(buffer + static_cast<std::size_t>(y) * static_cast<std::size_t>(width), stored,
                static_cast<std::size_t>(width));
  }
  return Bmp8Status::kOk;
}

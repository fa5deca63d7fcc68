// An independent reference reader of the 8-bit grey BMP files of the test data, written apart from
// the library's own BMP code (image/vx_bmp.h) so that the tests can check one against the other.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "test_support/vx_test.h"

namespace vxtest {

namespace {

// Little-endian readers; the callers have already checked that the bytes exist.
uint32_t U16(const std::vector<uint8_t>& b, size_t at) { return b[at] | (b[at + 1] << 8); }
uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// Stores the reason only when the caller passed an error string.
std::optional<Plane<uint8_t>> Fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return std::nullopt;
}

}  // namespace

// The fixed fields sit at their BMP offsets in the 14-byte file header and the 40-byte info
// header, so 54 bytes are checked before any field is read.
std::optional<Plane<uint8_t>> ParseGreyBmpReference(const std::vector<uint8_t>& b, std::string* error) {
  constexpr size_t kFileHeader = 14;
  if (b.size() < kFileHeader + 40) return Fail(error, "shorter than the BMP headers");
  if (b[0] != 'B' || b[1] != 'M') return Fail(error, "no BM signature");
  const uint64_t pixelOffset = U32(b, 10);
  const uint32_t infoSize = U32(b, 14);
  const int32_t width = static_cast<int32_t>(U32(b, 18));
  const int32_t rawHeight = static_cast<int32_t>(U32(b, 22));
  const uint32_t bitCount = U16(b, 28);
  const uint32_t compression = U32(b, 30);
  uint32_t paletteCount = U32(b, 46);
  if (infoSize < 40) return Fail(error, "unsupported info header");
  if (bitCount != 8) return Fail(error, "not 8 bits per pixel");
  if (compression != 0) return Fail(error, "compressed");
  // INT32_MIN is refused because negating it for a top-down file would overflow. The 65536 limits
  // keep stride times height far inside 64 bits.
  if (width <= 0 || rawHeight == 0 || rawHeight == INT32_MIN) return Fail(error, "bad dimensions");
  if (width > (1 << 16) || rawHeight > (1 << 16) || rawHeight < -(1 << 16)) return Fail(error, "too large");
  // A colour count of 0 means the full 256 entries of an 8-bit palette.
  if (paletteCount == 0) paletteCount = 256;
  if (paletteCount > 256) return Fail(error, "bad palette size");
  const uint64_t paletteAt = kFileHeader + static_cast<uint64_t>(infoSize);
  if (paletteAt + 4ull * paletteCount > b.size()) return Fail(error, "truncated palette");
  uint8_t grey[256] = {};
  for (uint32_t i = 0; i < paletteCount; ++i) {
    const size_t e = paletteAt + 4 * i;
    // Each 4-byte entry holds blue, green, red and a spare byte. All three colours must match, and
    // their value becomes the grey level for that index.
    if (b[e] != b[e + 1] || b[e] != b[e + 2]) return Fail(error, "palette is not grey");
    grey[i] = b[e];
  }
  const bool bottomUp = rawHeight > 0;
  const int32_t height = bottomUp ? rawHeight : -rawHeight;
  // Rows are padded to a multiple of 4 bytes: width 250 gives stride 252.
  const uint64_t stride = (static_cast<uint64_t>(width) + 3) & ~3ull;
  if (pixelOffset + stride * height > b.size()) return Fail(error, "truncated pixel data");
  Plane<uint8_t> plane(height, width);
  for (int32_t r = 0; r < height; ++r) {
    // A positive height stores the bottom row first, so plane row r comes from file row height - 1
    // - r.
    const size_t row = pixelOffset + stride * static_cast<uint64_t>(bottomUp ? height - 1 - r : r);
    for (int32_t c = 0; c < width; ++c) {
      const uint8_t index = b[row + c];
      if (index >= paletteCount) return Fail(error, "pixel outside the palette");
      plane.at(r, c) = grey[index];
    }
  }
  return plane;
}

}  // namespace vxtest

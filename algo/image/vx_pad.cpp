/*
 * Builds padded copies of raw planes under three border rules and computes a 32-bit integral
 * image. Each fill first checks its sizes against what its rule can read from the plane, then
 * hands the copy to VxPadPlane. The destination row it passes is cols + 2 padCols samples long,
 * with equal margins on opposite sides. The integral image is a separate loop of running row sums
 * and does not use the padding code.
 */
#include "image/vx_pad.h"

#include <cstddef>
#include <cstring>

#include "image/vx_border.h"

namespace {

// Mirror with the edge repeated. Requires 0 <= padRows <= rows and 0 <= padCols <= cols.
template <class S, class D>
int32_t MirrorFill(const S* src, int32_t rows, int32_t cols, int32_t padRows, int32_t padCols, D* dst) {
  // Mirror reads at most padRows samples inward from an edge, so a margin equal to the plane's
  // side is accepted: with rows 3 and padRows 3, the three margin rows above read rows 2, 1 and 0.
  if (src == nullptr || dst == nullptr || rows < 0 || cols < 0 || padRows < 0 || padCols < 0 || padRows > rows ||
      padCols > cols)
    return -1;
  VxPadPlane(src, cols, rows, cols, dst, static_cast<ptrdiff_t>(cols) + 2 * static_cast<ptrdiff_t>(padCols),
             {padRows, padRows, padCols, padCols}, VxBorderRule::kMirror);
  return 0;
}

// Replicate. A margin needs at least one sample to copy in its direction.
template <class T>
int32_t ReplicateFill(const T* src, int32_t rows, int32_t cols, int32_t padRows, int32_t padCols, T* dst) {
  // A zero margin is accepted around an empty plane; only a non-zero margin needs an edge sample
  // to copy.
  if (src == nullptr || dst == nullptr || rows < 0 || cols < 0 || padRows < 0 || padCols < 0 ||
      (padRows > 0 && rows == 0) || (padCols > 0 && cols == 0))
    return -1;
  VxPadPlane(src, cols, rows, cols, dst, static_cast<ptrdiff_t>(cols) + 2 * static_cast<ptrdiff_t>(padCols),
             {padRows, padRows, padCols, padCols}, VxBorderRule::kReplicate);
  return 0;
}

}  // namespace

int32_t VxMirrorFill_u8(const uint8_t* src, int32_t rows, int32_t cols, int32_t padRows, int32_t padCols,
                        uint8_t* dst) {
  return MirrorFill(src, rows, cols, padRows, padCols, dst);
}

int32_t VxMirrorFill_s32(const int32_t* src, int32_t rows, int32_t cols, int32_t padRows, int32_t padCols,
                         int32_t* dst) {
  return MirrorFill(src, rows, cols, padRows, padCols, dst);
}

int32_t VxMirrorFill_u8u32(const uint8_t* src, int32_t rows, int32_t cols, int32_t padRows, int32_t padCols,
                           int32_t* dst) {
  return MirrorFill(src, rows, cols, padRows, padCols, dst);
}

int32_t VxMirrorFill_u16u32(const uint16_t* src, int32_t rows, int32_t cols, int32_t padRows, int32_t padCols,
                            int32_t* dst) {
  return MirrorFill(src, rows, cols, padRows, padCols, dst);
}

int32_t VxReplicateFill_u8(const uint8_t* src, int32_t rows, int32_t cols, int32_t padRows, int32_t padCols,
                           uint8_t* dst) {
  return ReplicateFill(src, rows, cols, padRows, padCols, dst);
}

// The 16-bit sizes widen to int32, and padCols and padRows are put back into the template's order.
int32_t VxReplicateFill_u16(const uint16_t* src, uint16_t rows, uint16_t cols, uint16_t padCols, uint16_t padRows,
                            uint16_t* dst) {
  return ReplicateFill(src, rows, cols, padRows, padCols, dst);
}

int32_t VxReflectFill_u8(const uint8_t* src, uint16_t rows, uint16_t cols, uint16_t pad, uint8_t* dst) {
  // Reflection reads pad samples beyond the edge sample: the plane needs pad + 1 of them.
  if (src == nullptr || dst == nullptr || (pad > 0 && (pad >= rows || pad >= cols))) return -1;
  // A pad of 0 skips the size test, so an empty plane with no margin is still passed on. Example:
  // rows 3, pad 2 reads rows 2 and 1 above row 0; pad 3 would need row 3 and is refused.
  VxPadPlane(src, cols, rows, cols, dst, static_cast<ptrdiff_t>(cols) + 2 * pad, {pad, pad, pad, pad},
             VxBorderRule::kReflect101);
  return 0;
}

void VxIntegral_s32(const int32_t* src, int32_t cols, int32_t rows, uint32_t* dst) {
  if (src == nullptr || dst == nullptr || rows < 1 || cols < 1) return;
  // Each output row holds cols + 1 entries. Output row y + 1 is the row above plus the running sum
  // of source row y, so rows must be done top to bottom.
  const int64_t w = static_cast<int64_t>(cols) + 1;
  for (int32_t y = 0; y < rows; ++y) {
    const int32_t* in = src + static_cast<ptrdiff_t>(static_cast<int64_t>(y) * cols);
    const uint32_t* above = dst + static_cast<ptrdiff_t>(y * w);
    uint32_t* out = dst + static_cast<ptrdiff_t>((y + 1) * w);
    uint32_t s = 0;
    for (int32_t x = 0; x < cols; ++x) {
      // Sums wrap modulo 2^32 in unsigned arithmetic. Example: source rows {1, 2} and {3, 4} give
      // output rows 1 3 and 4 10 after their unwritten column 0.
      s += static_cast<uint32_t>(in[x]);
      out[x + 1] = above[x + 1] + s;
    }
  }
}

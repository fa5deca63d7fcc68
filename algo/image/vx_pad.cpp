#include "image/vx_pad.h"

#include <cstddef>
#include <cstring>

namespace {

// Pointer to row y of a padded plane of width w.
template <class T>
T* RowOf(T* plane, int64_t y, int64_t w) {
  return plane + static_cast<ptrdiff_t>(y * w);
}

// The three steps shared by the fills: copy the rows into place, fill the side margins of every
// image row with sideFill, then fill the top and bottom margin rows with rowFill (whole padded
// rows, margins included, so the corners follow the rows).
template <class S, class D, class SideFill, class RowFill>
void PadPlane(const S* src, int32_t rows, int32_t cols, int32_t padRows, int32_t padCols, D* dst,
              SideFill sideFill, RowFill rowFill) {
  const int64_t w = static_cast<int64_t>(cols) + 2 * static_cast<int64_t>(padCols);
  for (int32_t y = 0; y < rows; ++y) {
    const S* in = src + static_cast<ptrdiff_t>(static_cast<int64_t>(y) * cols);
    D* out = RowOf(dst, padRows + static_cast<int64_t>(y), w) + padCols;
    for (int32_t x = 0; x < cols; ++x) out[x] = static_cast<D>(in[x]);
    sideFill(in, out);
  }
  for (int32_t k = 0; k < padRows; ++k) rowFill(k, w);
}

// Mirror with the edge repeated. Requires 0 <= padRows <= rows and 0 <= padCols <= cols.
template <class S, class D>
int32_t MirrorFill(const S* src, int32_t rows, int32_t cols, int32_t padRows, int32_t padCols, D* dst) {
  if (src == nullptr || dst == nullptr || rows < 0 || cols < 0 || padRows < 0 || padCols < 0 ||
      padRows > rows || padCols > cols)
    return -1;
  PadPlane(
      src, rows, cols, padRows, padCols, dst,
      [&](const S* in, D* out) {
        for (int32_t k = 0; k < padCols; ++k) {
          out[-1 - k] = static_cast<D>(in[k]);
          out[cols + k] = static_cast<D>(in[cols - 1 - k]);
        }
      },
      [&](int32_t k, int64_t w) {
        const size_t bytes = static_cast<size_t>(w) * sizeof(D);
        std::memcpy(RowOf(dst, padRows - 1 - k, w), RowOf(dst, padRows + k, w), bytes);
        std::memcpy(RowOf(dst, static_cast<int64_t>(padRows) + rows + k, w),
                    RowOf(dst, static_cast<int64_t>(padRows) + rows - 1 - k, w), bytes);
      });
  return 0;
}

// Replicate. A margin needs at least one sample to copy in its direction.
template <class T>
int32_t ReplicateFill(const T* src, int32_t rows, int32_t cols, int32_t padRows, int32_t padCols, T* dst) {
  if (src == nullptr || dst == nullptr || rows < 0 || cols < 0 || padRows < 0 || padCols < 0 ||
      (padRows > 0 && rows == 0) || (padCols > 0 && cols == 0))
    return -1;
  PadPlane(
      src, rows, cols, padRows, padCols, dst,
      [&](const T* in, T* out) {
        for (int32_t k = 0; k < padCols; ++k) {
          out[-1 - k] = in[0];
          out[cols + k] = in[cols - 1];
        }
      },
      [&](int32_t k, int64_t w) {
        const size_t bytes = static_cast<size_t>(w) * sizeof(T);
        std::memcpy(RowOf(dst, k, w), RowOf(dst, padRows, w), bytes);
        std::memcpy(RowOf(dst, static_cast<int64_t>(padRows) + rows + k, w),
                    RowOf(dst, static_cast<int64_t>(padRows) + rows - 1, w), bytes);
      });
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

int32_t VxMirrorFill_u16u32(const uint16_t* src, int32_t rows, int32_t cols, int32_t padRows,
                            int32_t padCols, int32_t* dst) {
  return MirrorFill(src, rows, cols, padRows, padCols, dst);
}

int32_t VxReplicateFill_u8(const uint8_t* src, int32_t rows, int32_t cols, int32_t padRows, int32_t padCols,
                           uint8_t* dst) {
  return ReplicateFill(src, rows, cols, padRows, padCols, dst);
}

int32_t VxReplicateFill_u16(const uint16_t* src, uint16_t rows, uint16_t cols, uint16_t padCols,
                            uint16_t padRows, uint16_t* dst) {
  return ReplicateFill(src, rows, cols, padRows, padCols, dst);
}

int32_t VxReflectFill_u8(const uint8_t* src, uint16_t rows, uint16_t cols, uint16_t pad, uint8_t* dst) {
  // Reflection reads pad samples beyond the edge sample: the plane needs pad + 1 of them.
  if (src == nullptr || dst == nullptr || (pad > 0 && (pad >= rows || pad >= cols))) return -1;
  const int32_t p = pad;
  const int32_t r = rows;
  const int32_t c = cols;
  PadPlane(
      src, r, c, p, p, dst,
      [&](const uint8_t* in, uint8_t* out) {
        for (int32_t k = 0; k < p; ++k) {
          out[-1 - k] = in[k + 1];
          out[c + k] = in[c - 2 - k];
        }
      },
      [&](int32_t k, int64_t w) {
        const size_t bytes = static_cast<size_t>(w);
        std::memcpy(RowOf(dst, p - 1 - k, w), RowOf(dst, p + 1 + k, w), bytes);
        std::memcpy(RowOf(dst, p + r + k, w), RowOf(dst, p + r - 2 - k, w), bytes);
      });
  return 0;
}

void VxIntegral_s32(const int32_t* src, int32_t cols, int32_t rows, uint32_t* dst) {
  if (src == nullptr || dst == nullptr || rows < 1 || cols < 1) return;
  const int64_t w = static_cast<int64_t>(cols) + 1;
  for (int32_t y = 0; y < rows; ++y) {
    const int32_t* in = src + static_cast<ptrdiff_t>(static_cast<int64_t>(y) * cols);
    const uint32_t* above = RowOf(dst, y, w);
    uint32_t* out = RowOf(dst, static_cast<int64_t>(y) + 1, w);
    uint32_t s = 0;
    for (int32_t x = 0; x < cols; ++x) {
      s += static_cast<uint32_t>(in[x]);
      out[x + 1] = above[x + 1] + s;
    }
  }
}

#include "image/vx_resize_bilinear.h"

#include <algorithm>

#include "image/vx_log.h"

namespace {

// One axis of the mapping: the first of the two source samples and their Q12 weights.
struct AxisTap {
  int64_t index;
  uint32_t near;  // weight of sample index (top / left)
  uint32_t far;   // weight of sample index + 1 (bottom / right)
};

AxisTap MapAxis(int64_t i, uint32_t srcLen, int32_t dstLen) {
  const int64_t q = ((2 * i + 1) * int64_t{srcLen} * 2048) / dstLen;
  const int64_t s = q - 2048;
  if (s < 0) return {0, 4096, 0};
  const int64_t first = s >> 12;
  const auto f = static_cast<uint32_t>(s & 4095);
  if (first <= int64_t{srcLen} - 2) return {first, 4096 - f, f};
  return {int64_t{srcLen} - 2, 0, 4096};
}

constexpr int32_t kChunk = 256;

template <class T, class Acc>
int32_t ResizeBilinear(const char* name, const T* src, uint32_t srcRows, uint32_t srcCols, T* dst, int32_t dstRows,
                       int32_t dstCols) {
  if (src == nullptr || dst == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...(src == NULL) || (dst == NULL)\n", name);
    return -1;
  }
  if (srcRows < 2 || srcCols < 2) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...(srcRows < 2) || (srcCols < 2)\n", name);
    return -1;
  }
  AxisTap cols[kChunk];
  for (int32_t x0 = 0; x0 < dstCols; x0 += kChunk) {
    const int32_t len = std::min(kChunk, dstCols - x0);
    for (int32_t j = 0; j < len; ++j) cols[j] = MapAxis(x0 + j, srcCols, dstCols);
    for (int32_t i = 0; i < dstRows; ++i) {
      const AxisTap row = MapAxis(i, srcRows, dstRows);
      const Acc top = row.near;
      const Acc bottom = row.far;
      const T* upper = src + row.index * srcCols;
      const T* lower = upper + srcCols;
      T* out = dst + int64_t{i} * dstCols + x0;
      for (int32_t j = 0; j < len; ++j) {
        const int64_t c = cols[j].index;
        const Acc a = upper[c], b = upper[c + 1], d = lower[c], e = lower[c + 1];
        const Acc left = cols[j].near;
        const Acc right = cols[j].far;
        out[j] = static_cast<T>(((b * top + e * bottom) * right + (d * bottom + a * top) * left + 8388608u) >> 24);
      }
    }
  }
  return 0;
}

}  // namespace

int32_t VxResizeBilinear_8u(const uint8_t* src, uint32_t srcRows, uint32_t srcCols, uint8_t* dst, int32_t dstRows,
                            int32_t dstCols) {
  return ResizeBilinear<uint8_t, uint32_t>("VxResizeBilinear_8u", src, srcRows, srcCols, dst, dstRows, dstCols);
}

int32_t VxResizeBilinear_16u(const uint16_t* src, uint32_t srcRows, uint32_t srcCols, uint16_t* dst,
                             int32_t dstRows, int32_t dstCols) {
  return ResizeBilinear<uint16_t, uint64_t>("VxResizeBilinear_16u", src, srcRows, srcCols, dst, dstRows, dstCols);
}

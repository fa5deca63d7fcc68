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

AxisTap TapAt(int64_t q, uint32_t srcLen) {
  const int64_t s = q - 2048;
  if (s < 0) return {0, 4096, 0};
  const int64_t first = s >> 12;
  const auto f = static_cast<uint32_t>(s & 4095);
  if (first <= int64_t{srcLen} - 2) return {first, 4096 - f, f};
  return {int64_t{srcLen} - 2, 0, 4096};
}

// The taps of positions i, i + 1, ...: q = ((2i + 1) * srcLen * 2048) / dstLen kept as a quotient
// and remainder that step without a division.
class AxisWalker {
 public:
  AxisWalker(int64_t i, uint32_t srcLen, int32_t dstLen) : srcLen_(srcLen), d_(dstLen) {
    const int64_t n = (2 * i + 1) * int64_t{srcLen} * 2048;
    const int64_t step = 2 * int64_t{srcLen} * 2048;
    q_ = n / d_;
    r_ = n % d_;
    stepQ_ = step / d_;
    stepR_ = step % d_;
  }
  AxisTap Tap() const { return TapAt(q_, srcLen_); }
  void Next() {
    q_ += stepQ_;
    r_ += stepR_;
    if (r_ >= d_) {
      r_ -= d_;
      ++q_;
    }
  }

 private:
  uint32_t srcLen_;
  int64_t d_;
  int64_t q_ = 0, r_ = 0, stepQ_ = 0, stepR_ = 0;
};

constexpr int32_t kChunk = 256;

// Two blended rows down: out[j] = (upper[j] * top + lower[j] * bottom + 2^23) >> 24 in Acc.
// Integer arithmetic, so the 8-bit form is also built for AVX2 (picked at load time).
template <class T, class Acc>
void BlendDown(const Acc* upper, const Acc* lower, Acc top, Acc bottom, int32_t len, T* out) {
  for (int32_t j = 0; j < len; ++j) out[j] = static_cast<T>((upper[j] * top + lower[j] * bottom + 8388608u) >> 24);
}

[[gnu::target_clones("avx2", "default")]] void BlendDown8u(const uint32_t* upper, const uint32_t* lower,
                                                           uint32_t top, uint32_t bottom, int32_t len, uint8_t* out) {
  BlendDown(upper, lower, top, bottom, len, out);
}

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
  if (dstRows < 1 || dstCols < 1) return 0;
  // The four products a*top*left + b*top*right + d*bottom*left + e*bottom*right are summed in
  // Acc, where sums wrap alike in any order: each source row is first blended across (h = a*left +
  // b*right, once per source row and column chunk), then two blended rows down, a loop that
  // vectorises.
  int64_t colIndex[kChunk];
  Acc colNear[kChunk];
  Acc colFar[kChunk];
  Acc upperLine[kChunk];
  Acc lowerLine[kChunk];
  const auto blendAcross = [&](const T* in, int32_t len, Acc* line) {
    for (int32_t j = 0; j < len; ++j) {
      const T* at = in + colIndex[j];
      line[j] = Acc{at[0]} * colNear[j] + Acc{at[1]} * colFar[j];
    }
  };
  for (int32_t x0 = 0; x0 < dstCols; x0 += kChunk) {
    const int32_t len = std::min(kChunk, dstCols - x0);
    AxisWalker across(x0, srcCols, dstCols);
    for (int32_t j = 0; j < len; ++j, across.Next()) {
      const AxisTap tap = across.Tap();
      colIndex[j] = tap.index;
      colNear[j] = tap.near;
      colFar[j] = tap.far;
    }
    int64_t have = -2;  // the source row in upperLine
    AxisWalker down(0, srcRows, dstRows);
    for (int32_t i = 0; i < dstRows; ++i, down.Next()) {
      const AxisTap row = down.Tap();
      if (row.index == have + 1) {
        std::copy(lowerLine, lowerLine + len, upperLine);
        blendAcross(src + (row.index + 1) * srcCols, len, lowerLine);
      } else if (row.index != have) {
        blendAcross(src + row.index * srcCols, len, upperLine);
        blendAcross(src + (row.index + 1) * srcCols, len, lowerLine);
      }
      have = row.index;
      const Acc top = row.near;
      const Acc bottom = row.far;
      T* out = dst + int64_t{i} * dstCols + x0;
      if constexpr (sizeof(T) == 1)
        BlendDown8u(upperLine, lowerLine, top, bottom, len, out);
      else
        BlendDown(upperLine, lowerLine, top, bottom, len, out);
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

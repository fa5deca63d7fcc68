#include "image/vx_resize_bilinear.h"

#include <algorithm>
#include <optional>

#include "image/vx_isa.h"
#include "image/vx_log.h"

#if VX_ISA_X86
#include <immintrin.h>
#endif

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
// Integer arithmetic, so the 8-bit form is also compiled for AVX2 (the same loop, vectorised for
// it) and picked by vx_detail::UseAvx2().
template <class T, class Acc>
[[gnu::always_inline]] inline void BlendDown(const Acc* upper, const Acc* lower, Acc top, Acc bottom, int32_t len,
                                             T* out) {
  for (int32_t j = 0; j < len; ++j) out[j] = static_cast<T>((upper[j] * top + lower[j] * bottom + 8388608u) >> 24);
}

void BlendDown8u(const uint32_t* upper, const uint32_t* lower, uint32_t top, uint32_t bottom, int32_t len,
                 uint8_t* out) {
  BlendDown(upper, lower, top, bottom, len, out);
}

#if VX_ISA_X86
[[gnu::target("avx2")]] void BlendDown8uAvx2(const uint32_t* upper, const uint32_t* lower, uint32_t top,
                                             uint32_t bottom, int32_t len, uint8_t* out) {
  BlendDown(upper, lower, top, bottom, len, out);
}
#endif

// One source row blended across for outputs from .. to - 1: line[j] = a * near + b * far, with a
// and b the samples at index[j] and the next.
template <class T, class Acc>
void BlendAcross(const T* in, const int64_t* index, const Acc* near, const Acc* far, int32_t from, int32_t to,
                 Acc* line) {
  for (int32_t j = from; j < to; ++j) {
    const T* at = in + index[j];
    line[j] = Acc{at[0]} * near[j] + Acc{at[1]} * far[j];
  }
}

#if VX_ISA_X86
// The blend across of 8-bit rows in AVX2, for the column taps of one chunk. Outputs go in blocks
// of eight; each 128-bit half of a block serves four outputs whose two samples lie within the 16
// bytes from the half's first sample (base). A byte shuffle sets each pair side by side as
// 16-bit values and one multiply-add with the weights gives a * near + b * far, the same 32-bit
// value as the scalar form (at most 255 * 4096). Blocks whose samples spread wider (strong
// shrinking) or whose 16 bytes would run past the row, and the last outputs, take the scalar form.
class AcrossAvx2 {
 public:
  AcrossAvx2(const int64_t* index, const uint32_t* near, const uint32_t* far, int32_t len, uint32_t srcCols)
      : index_(index), near_(near), far_(far), len_(len) {
    blocks_ = len / 8;
    for (int32_t k = 0; k < blocks_; ++k) {
      vector_[k] = true;
      for (int32_t half = 0; half < 2; ++half) {
        const int32_t j0 = 8 * k + 4 * half;
        const int64_t base = index[j0];
        base_[k][half] = base;
        if (base + 16 > int64_t{srcCols}) vector_[k] = false;
        for (int32_t p = 0; p < 4; ++p) {
          const int64_t at = index[j0 + p] - base;
          if (at < 0 || at + 1 > 15) vector_[k] = false;
          uint8_t* m = &shuffle_[k][16 * half + 4 * p];
          m[0] = static_cast<uint8_t>(at & 15);
          m[1] = 0x80;
          m[2] = static_cast<uint8_t>((at + 1) & 15);
          m[3] = 0x80;
          weights_[k][2 * (4 * half + p)] = static_cast<int16_t>(near[j0 + p]);
          weights_[k][2 * (4 * half + p) + 1] = static_cast<int16_t>(far[j0 + p]);
        }
      }
    }
  }

  [[gnu::target("avx2")]] void Blend(const uint8_t* in, uint32_t* line) const {
    for (int32_t k = 0; k < blocks_; ++k) {
      if (!vector_[k]) {
        BlendAcross(in, index_, near_, far_, 8 * k, 8 * k + 8, line);
        continue;
      }
      const __m256i bytes = _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + base_[k][1])),
                                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + base_[k][0])));
      const __m256i pairs =
          _mm256_shuffle_epi8(bytes, _mm256_load_si256(reinterpret_cast<const __m256i*>(shuffle_[k])));
      const __m256i sums = _mm256_madd_epi16(pairs, _mm256_load_si256(reinterpret_cast<const __m256i*>(weights_[k])));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(line + 8 * k), sums);
    }
    BlendAcross(in, index_, near_, far_, 8 * blocks_, len_, line);
  }

 private:
  const int64_t* index_;
  const uint32_t* near_;
  const uint32_t* far_;
  int32_t len_;
  int32_t blocks_ = 0;
  alignas(32) uint8_t shuffle_[kChunk / 8][32] = {};
  alignas(32) int16_t weights_[kChunk / 8][16] = {};
  int64_t base_[kChunk / 8][2] = {};
  bool vector_[kChunk / 8] = {};
};
#endif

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
#if VX_ISA_X86
  const bool avx2 = sizeof(T) == 1 && vx_detail::UseAvx2();
  std::optional<AcrossAvx2> avx2Across;
  [[maybe_unused]] const auto blendDown8u = avx2 ? &BlendDown8uAvx2 : &BlendDown8u;
#else
  [[maybe_unused]] const auto blendDown8u = &BlendDown8u;
#endif
  int32_t len = 0;
  const auto blendAcross = [&](const T* in, Acc* line) {
#if VX_ISA_X86
    if constexpr (sizeof(T) == 1) {
      if (avx2Across) {
        avx2Across->Blend(in, line);
        return;
      }
    }
#endif
    BlendAcross<T, Acc>(in, colIndex, colNear, colFar, 0, len, line);
  };
  for (int32_t x0 = 0; x0 < dstCols; x0 += kChunk) {
    len = std::min(kChunk, dstCols - x0);
    AxisWalker across(x0, srcCols, dstCols);
    for (int32_t j = 0; j < len; ++j, across.Next()) {
      const AxisTap tap = across.Tap();
      colIndex[j] = tap.index;
      colNear[j] = tap.near;
      colFar[j] = tap.far;
    }
#if VX_ISA_X86
    if constexpr (sizeof(T) == 1) {
      if (avx2) avx2Across.emplace(colIndex, colNear, colFar, len, srcCols);
    }
#endif
    int64_t have = -2;  // the source row in upper
    Acc* upper = upperLine;
    Acc* lower = lowerLine;
    AxisWalker down(0, srcRows, dstRows);
    for (int32_t i = 0; i < dstRows; ++i, down.Next()) {
      const AxisTap row = down.Tap();
      if (row.index == have + 1) {
        std::swap(upper, lower);
        blendAcross(src + (row.index + 1) * srcCols, lower);
      } else if (row.index != have) {
        blendAcross(src + row.index * srcCols, upper);
        blendAcross(src + (row.index + 1) * srcCols, lower);
      }
      have = row.index;
      const Acc top = row.near;
      const Acc bottom = row.far;
      T* out = dst + int64_t{i} * dstCols + x0;
      if constexpr (sizeof(T) == 1)
        blendDown8u(upper, lower, top, bottom, len, out);
      else
        BlendDown(upper, lower, top, bottom, len, out);
    }
  }
  return 0;
}

}  // namespace

int32_t VxResizeBilinear_8u(const uint8_t* src, uint32_t srcRows, uint32_t srcCols, uint8_t* dst, int32_t dstRows,
                            int32_t dstCols) {
  return ResizeBilinear<uint8_t, uint32_t>("VxResizeBilinear_8u", src, srcRows, srcCols, dst, dstRows, dstCols);
}

int32_t VxResizeBilinear_16u(const uint16_t* src, uint32_t srcRows, uint32_t srcCols, uint16_t* dst, int32_t dstRows,
                             int32_t dstCols) {
  return ResizeBilinear<uint16_t, uint64_t>("VxResizeBilinear_16u", src, srcRows, srcCols, dst, dstRows, dstCols);
}

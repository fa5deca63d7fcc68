#include "match/vx_uniform_region.h"

#include <algorithm>
#include <bit>

#include <cstring>

#include "image/vx_block.h"
#include "image/vx_isa.h"
#include "image/vx_log.h"
#include "image/vx_numeric.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define VX_UNIFORM_LANES 1
#endif
#if VX_ISA_X86
#include <immintrin.h>
#endif

namespace {

const char kAllInputError[] = "veltrix-lib:VxGetUniformRegSizeAll...input error\n";

inline bool Bit(const uint64_t* bits, uint32_t i) { return ((bits[i >> 6] >> (i & 63u)) & 1u) != 0; }
inline bool MaskBit(const uint8_t* mask, uint32_t i) { return ((mask[i >> 3] >> (i & 7u)) & 1u) != 0; }

// The per-call tables of the whole-image measures.
struct PoseTables {
  float* t0 = nullptr;           // i·m0 by repeated addition
  float* t1 = nullptr;           // i·m1
  uint16_t* rowStart = nullptr;  // r·cols
  float m2 = 0.0f;
  float m5 = 0.0f;

  int32_t X(uint32_t r, uint32_t c) const { return vx_rha_i32(t0[c] + t1[r] + m2); }
  int32_t Y(uint32_t r, uint32_t c) const { return vx_rha_i32((t0[r] - t1[c]) + m5); }
};

bool ArgumentsOk(const uint64_t* targetBits, const uint64_t* sourceBits, const uint8_t* targetMask,
                 const uint8_t* sourceMask, const ST_HMatrix* pose, uint16_t rows, uint16_t cols,
                 const uint16_t* overLapSize, uint8_t ignoreMasks, const uint16_t* uniformSize) {
  if (targetBits == nullptr || sourceBits == nullptr || pose == nullptr || uniformSize == nullptr ||
      overLapSize == nullptr)
    return false;
  if (ignoreMasks == 0 && (targetMask == nullptr || sourceMask == nullptr)) return false;
  return static_cast<uint32_t>(rows) * cols <= VX_UNIFORM_MAX_PIXELS;
}

// Takes the flag array and the tables; false (with the flag refusal logged) when any is refused.
bool TakeScratch(VxBlocks& blocks, const ST_HMatrix* pose, uint16_t rows, uint16_t cols, uint8_t** flags,
                 PoseTables* t) {
  *flags = blocks.Take<uint8_t>(static_cast<int64_t>(rows) * cols);
  if (*flags == nullptr) {
    VX_LOG(VX_LOG_ERROR, kAllInputError);
    return false;
  }
  const uint32_t n = std::max(rows, cols);
  t->t0 = blocks.Take<float>(n);
  t->t1 = blocks.Take<float>(n);
  t->rowStart = blocks.Take<uint16_t>(rows);
  if (!blocks.ok()) return false;
  const float m0 = pose->m[0], m1 = pose->m[1];
  for (uint32_t i = 1; i < n; ++i) {
    t->t0[i] = t->t0[i - 1] + m0;
    t->t1[i] = t->t1[i - 1] + m1;
  }
  for (uint32_t r = 0; r < rows; ++r) t->rowStart[r] = static_cast<uint16_t>(r * cols);
  t->m2 = pose->m[2];
  t->m5 = pose->m[5];
  return true;
}

// Counters 1..4 from the flags of the comparison sequence; returns their sum.
uint16_t CountQuarters(const uint8_t* flags, uint16_t overLapSize[6]) {
  const uint32_t n = overLapSize[0];
  const uint32_t quarter = n >> 2, half = n >> 1;
  const uint32_t bounds[5] = {0, quarter, half, half + quarter, n};
  uint32_t total = 0;
  for (int q = 0; q < 4; ++q) {
    uint32_t agree = 0;
    for (uint32_t i = bounds[q]; i < bounds[q + 1]; ++i) agree += flags[i];
    overLapSize[q + 1] = static_cast<uint16_t>(agree);
    total += agree;
  }
  return static_cast<uint16_t>(total);
}

inline bool InWindow(int32_t v, int32_t margin, int32_t side) { return v >= margin && v < side - margin; }

// The run of row r, columns c0 .. c0 + len - 1 (len 1..64), mapped: bit k of the result set when
// column c0 + k maps inside the margin window, dst[k] its target position then (0 otherwise). The
// positions follow the table formula; with lanes four columns a step, each lane the same additions
// and the same rounding (half away from zero; a value outside the 32-bit range or NaN gives
// INT32_MIN either way, which no window holds).
uint64_t MapRun(const PoseTables& t, uint32_t r, uint32_t c0, uint32_t len, int32_t margin, int32_t cols, int32_t rows,
                uint32_t* dst, bool lanes) {
  uint64_t inside = 0;
  uint32_t k = 0;
#ifdef VX_UNIFORM_LANES
  if (lanes) {
    const __m128 t1r = _mm_set1_ps(t.t1[r]), t0r = _mm_set1_ps(t.t0[r]);
    const __m128 m2 = _mm_set1_ps(t.m2), m5 = _mm_set1_ps(t.m5);
    const __m128 half = _mm_set1_ps(0.5f), minusHalf = _mm_set1_ps(-0.5f), zero = _mm_setzero_ps();
    const __m128i low = _mm_set1_epi32(margin - 1), highX = _mm_set1_epi32(cols - margin);
    const __m128i highY = _mm_set1_epi32(rows - margin), width = _mm_set1_epi32(cols);
    const auto round = [&](__m128 v) {
      const __m128 up = _mm_cmpge_ps(v, zero);
      return _mm_cvttps_epi32(_mm_add_ps(v, _mm_or_ps(_mm_and_ps(up, half), _mm_andnot_ps(up, minusHalf))));
    };
    for (; k + 4 <= len; k += 4) {
      const __m128i x = round(_mm_add_ps(_mm_add_ps(_mm_loadu_ps(t.t0 + c0 + k), t1r), m2));
      const __m128i y = round(_mm_add_ps(_mm_sub_ps(t0r, _mm_loadu_ps(t.t1 + c0 + k)), m5));
      // margin <= v < side - margin, as v > margin - 1 and side - margin > v.
      const __m128i in = _mm_and_si128(_mm_and_si128(_mm_cmpgt_epi32(x, low), _mm_cmpgt_epi32(highX, x)),
                                       _mm_and_si128(_mm_cmpgt_epi32(y, low), _mm_cmpgt_epi32(highY, y)));
      // Inside, y * cols is below 65536: the low 16-bit product of each lane is the whole product.
      const __m128i at = _mm_add_epi32(_mm_mullo_epi16(_mm_and_si128(y, in), width), _mm_and_si128(x, in));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k), at);
      inside |= static_cast<uint64_t>(_mm_movemask_ps(_mm_castsi128_ps(in))) << k;
    }
  }
#else
  (void)lanes;
#endif
  for (; k < len; ++k) {
    const int32_t x = t.X(r, c0 + k), y = t.Y(r, c0 + k);
    const bool in = InWindow(x, margin, cols) && InWindow(y, margin, rows);
    dst[k] = in ? static_cast<uint32_t>(y) * static_cast<uint32_t>(cols) + static_cast<uint32_t>(x) : 0u;
    if (in) inside |= uint64_t{1} << k;
  }
  return inside;
}

// Bits i .. i + len - 1 (len 1..64) of a byte array, bit i of byte i / 8 first, as bits 0 .. len - 1
// (higher bits unspecified). Reads only the bytes holding them; the 64-bit images are read as the
// bytes they are stored in (least significant first).
uint64_t RunBits(const uint8_t* bytes, uint32_t i, uint32_t len) {
  const uint32_t first = i >> 3, last = (i + len - 1) >> 3, shift = i & 7u;
  uint64_t v = 0;
  for (uint32_t b = first; b <= last && b < first + 8; ++b) v |= static_cast<uint64_t>(bytes[b]) << (8 * (b - first));
  v >>= shift;
  if (last == first + 8) v |= static_cast<uint64_t>(bytes[last]) << (64 - shift);  // shift > 0 here
  return v;
}

// Appends the agreement flag of each compared position of a run (inside the window and, when
// kMasks, both mask bits set) at flags[*compared]. The flag is written for every position and kept
// only when the position is compared.
template <bool kMasks>
void CompareRun(uint64_t inside, const uint32_t* dst, uint32_t len, uint32_t src0, const uint64_t* targetBits,
                const uint64_t* sourceBits, const uint8_t* targetMask, const uint8_t* sourceMask, uint8_t* flags,
                uint32_t* compared) {
  const uint64_t srcBits = RunBits(reinterpret_cast<const uint8_t*>(sourceBits), src0, len);
  uint64_t use = inside;
  if constexpr (kMasks) use &= RunBits(sourceMask, src0, len);
  uint32_t n = *compared;
  for (uint32_t k = 0; k < len; ++k) {
    const uint32_t d = dst[k];
    uint32_t used = static_cast<uint32_t>(use >> k);
    if constexpr (kMasks) used &= static_cast<uint32_t>(MaskBit(targetMask, d));
    flags[n] = static_cast<uint8_t>(
        ((static_cast<uint32_t>(srcBits >> k) ^ static_cast<uint32_t>(Bit(targetBits, d))) & 1u) ^ 1u);
    n += used & 1u;
  }
  *compared = n;
}

#if VX_ISA_X86
// The compared positions' agreement kept as bits: bit i of the stream is flag i of the comparison
// sequence, so the quarters are counted a word at a time. The target's bits and mask are read eight
// positions a step (copies with room for the four-byte reads of the last positions), each run's
// agreement bits packed down to its compared positions (BMI2).
constexpr uint32_t kStreamPixels = VX_UNIFORM_MAX_PIXELS;

// Bits k < len of the eight-position groups of a run: bit k of *bits is the target bit at dst[k],
// of *mask the target mask bit there (dst[k] is 0 where the run maps outside: the caller drops it).
[[gnu::target("avx2")]] void TargetRunBits(const uint32_t* dst, uint32_t len, const uint8_t* bits, const uint8_t* mask,
                                           uint64_t* outBits, uint64_t* outMask) {
  const __m256i seven = _mm256_set1_epi32(7), one = _mm256_set1_epi32(1);
  uint64_t b = 0, m = 0;
  uint32_t k = 0;
  for (; k + 8 <= len; k += 8) {
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + k));
    const __m256i byte = _mm256_srli_epi32(d, 3), shift = _mm256_and_si256(d, seven);
    const __m256i wb = _mm256_i32gather_epi32(reinterpret_cast<const int*>(bits), byte, 1);
    const __m256i wm = _mm256_i32gather_epi32(reinterpret_cast<const int*>(mask), byte, 1);
    const __m256i vb = _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_srlv_epi32(wb, shift), one), one);
    const __m256i vm = _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_srlv_epi32(wm, shift), one), one);
    b |= static_cast<uint64_t>(_mm256_movemask_ps(_mm256_castsi256_ps(vb))) << k;
    m |= static_cast<uint64_t>(_mm256_movemask_ps(_mm256_castsi256_ps(vm))) << k;
  }
  for (; k < len; ++k) {
    b |= static_cast<uint64_t>(MaskBit(bits, dst[k])) << k;
    m |= static_cast<uint64_t>(MaskBit(mask, dst[k])) << k;
  }
  *outBits = b;
  *outMask = m;
}

// Appends the agreement of a run's compared positions (used) to the stream at bit *compared.
[[gnu::target("bmi2")]] void AppendRun(uint64_t agree, uint64_t used, uint64_t* stream, uint32_t* compared) {
  if (used == 0) return;
  const uint64_t packed = _pext_u64(agree, used);
  const uint32_t n = *compared, count = static_cast<uint32_t>(std::popcount(used)), at = n & 63u;
  stream[n >> 6] |= packed << at;
  if (at != 0 && at + count > 64) stream[(n >> 6) + 1] |= packed >> (64 - at);
  *compared = n + count;
}

// Counters 1..4 from the stream; returns their sum.
uint16_t CountStreamQuarters(const uint64_t* stream, uint16_t overLapSize[6]) {
  const uint32_t n = overLapSize[0];
  const uint32_t quarter = n >> 2, half = n >> 1;
  const uint32_t bounds[5] = {0, quarter, half, half + quarter, n};
  const auto ones = [stream](uint32_t from, uint32_t to) {  // set bits in [from, to)
    uint32_t c = 0;
    while (from < to) {
      const uint32_t w = from >> 6, at = from & 63u, take = std::min<uint32_t>(64 - at, to - from);
      const uint64_t bits = stream[w] >> at;
      c += static_cast<uint32_t>(std::popcount(take == 64 ? bits : bits & ((uint64_t{1} << take) - 1)));
      from += take;
    }
    return c;
  };
  uint32_t total = 0;
  for (int q = 0; q < 4; ++q) {
    const uint32_t agree = ones(bounds[q], bounds[q + 1]);
    overLapSize[q + 1] = static_cast<uint16_t>(agree);
    total += agree;
  }
  return static_cast<uint16_t>(total);
}
#endif

int32_t UniformAll(const uint64_t* targetBits, const uint64_t* sourceBits, const uint8_t* targetMask,
                   const uint8_t* sourceMask, const ST_HMatrix* pose, uint16_t rows, uint16_t cols,
                   uint16_t overLapSize[6], uint8_t margin, uint8_t ignoreMasks, uint16_t* uniformSize, bool lanes) {
  if (!ArgumentsOk(targetBits, sourceBits, targetMask, sourceMask, pose, rows, cols, overLapSize, ignoreMasks,
                   uniformSize)) {
    VX_LOG(VX_LOG_ERROR, kAllInputError);
    return -1;
  }
  *uniformSize = 0;
  VxBlocks blocks(VxBlocks::kPool);
  uint8_t* flags = nullptr;
  PoseTables t;
  if (!TakeScratch(blocks, pose, rows, cols, &flags, &t)) return -2;

  for (int q = 0; q < 5; ++q) overLapSize[q] = 0;
  // Every position's flag is written at the sequence's end and kept only when it was compared.
  uint32_t compared = 0, inside = 0;
  const bool masks = ignoreMasks == 0;
  constexpr uint32_t kRun = 64;
  uint32_t dst[kRun];
  // Maps every run of every row and hands it to compareRun(inside bits, first position, length).
  const auto eachRun = [&](auto compareRun) {
    for (uint32_t r = 0; r < rows; ++r) {
      for (uint32_t c0 = 0; c0 < cols; c0 += kRun) {
        const uint32_t len = std::min<uint32_t>(kRun, cols - c0);
        const uint64_t in = MapRun(t, r, c0, len, margin, cols, rows, dst, lanes);
        inside += static_cast<uint32_t>(std::popcount(in));
        compareRun(in, t.rowStart[r] + c0, len);
      }
    }
    overLapSize[5] = static_cast<uint16_t>(overLapSize[5] + inside);
    overLapSize[0] = static_cast<uint16_t>(compared);
  };
#if VX_ISA_X86
  const uint32_t pixels = static_cast<uint32_t>(rows) * cols;
  // The stream lives in the flag array (one byte a position holds its bits when there are 128 or more).
  if (lanes && pixels >= 128 && vx_detail::UseAvx2()) {  // the AVX2 form includes BMI2
    alignas(32) uint8_t tBits[kStreamPixels / 8 + 16];
    alignas(32) uint8_t tMask[kStreamPixels / 8 + 16];
    const uint32_t bytes = (pixels + 7) / 8;
    std::memcpy(tBits, targetBits, bytes);
    std::memset(tBits + bytes, 0, 8);
    if (masks) {
      std::memcpy(tMask, targetMask, bytes);
    } else {
      std::memset(tMask, 0xFF, bytes);
    }
    std::memset(tMask + bytes, 0, 8);
    auto* stream = reinterpret_cast<uint64_t*>(flags);
    eachRun([&](uint64_t in, uint32_t src0, uint32_t len) {
      uint64_t use = in;
      if (masks && use != 0) use &= RunBits(sourceMask, src0, len);
      if (use == 0) return;
      uint64_t tb = 0, tm = 0;
      TargetRunBits(dst, len, tBits, tMask, &tb, &tm);
      const uint64_t agree = ~(RunBits(reinterpret_cast<const uint8_t*>(sourceBits), src0, len) ^ tb);
      AppendRun(agree, use & tm, stream, &compared);
    });
    *uniformSize = CountStreamQuarters(stream, overLapSize);
    return 0;
  }
#endif
  eachRun([&](uint64_t in, uint32_t src0, uint32_t len) {
    if (masks)
      CompareRun<true>(in, dst, len, src0, targetBits, sourceBits, targetMask, sourceMask, flags, &compared);
    else
      CompareRun<false>(in, dst, len, src0, targetBits, sourceBits, targetMask, sourceMask, flags, &compared);
  });
  *uniformSize = CountQuarters(flags, overLapSize);
  return 0;
}

}  // namespace

int32_t VxGetUniformRegSizeAll(const uint64_t* targetBits, const uint64_t* sourceBits, const uint8_t* targetMask,
                               const uint8_t* sourceMask, const ST_HMatrix* pose, uint16_t rows, uint16_t cols,
                               uint16_t overLapSize[6], uint8_t margin, uint8_t ignoreMasks, uint16_t* uniformSize) {
  return UniformAll(targetBits, sourceBits, targetMask, sourceMask, pose, rows, cols, overLapSize, margin, ignoreMasks,
                    uniformSize, true);
}

int32_t VxGetUniformRegSizeAllPortable(const uint64_t* targetBits, const uint64_t* sourceBits,
                                       const uint8_t* targetMask, const uint8_t* sourceMask, const ST_HMatrix* pose,
                                       uint16_t rows, uint16_t cols, uint16_t overLapSize[6], uint8_t margin,
                                       uint8_t ignoreMasks, uint16_t* uniformSize) {
  return UniformAll(targetBits, sourceBits, targetMask, sourceMask, pose, rows, cols, overLapSize, margin, ignoreMasks,
                    uniformSize, false);
}

int32_t VxGetUniformRegSizeAll_v2(const uint64_t* targetBits, const uint64_t* sourceBits, const uint8_t* targetMask,
                                  const uint8_t* sourceMask, const ST_HMatrix* pose, uint16_t rows, uint16_t cols,
                                  uint16_t overLapSize[6], uint8_t margin, uint8_t ignoreMasks, uint16_t* uniformSize) {
  // The neighbour tests read both masks whatever ignoreMasks says.
  if (!ArgumentsOk(targetBits, sourceBits, targetMask, sourceMask, pose, rows, cols, overLapSize, 0, uniformSize)) {
    VX_LOG(VX_LOG_ERROR, kAllInputError);
    return -1;
  }
  *uniformSize = 0;
  VxBlocks blocks(VxBlocks::kHeap);
  uint8_t* flags = nullptr;
  PoseTables t;
  if (!TakeScratch(blocks, pose, rows, cols, &flags, &t)) return -2;

  for (int q = 0; q < 5; ++q) overLapSize[q] = 0;
  uint16_t compared = 0;
  const int32_t nr = rows, nc = cols;
  for (int32_t r = 0; r < nr; ++r) {
    for (int32_t c = 0; c < nc; ++c) {
      const uint32_t src = static_cast<uint32_t>(t.rowStart[r]) + static_cast<uint32_t>(c);
      if (ignoreMasks == 0 && !MaskBit(sourceMask, src)) continue;
      const int32_t x = t.X(static_cast<uint32_t>(r), static_cast<uint32_t>(c));
      if (!InWindow(x, margin, nc)) continue;
      const int32_t y = t.Y(static_cast<uint32_t>(r), static_cast<uint32_t>(c));
      if (!InWindow(y, margin, nr)) continue;
      if (ignoreMasks == 0 && !MaskBit(targetMask, static_cast<uint32_t>(t.rowStart[y]) + static_cast<uint32_t>(x)))
        continue;
      uint32_t near = 0, agree = 0;
      for (int32_t rr = std::max(r - 1, 0); rr <= std::min(r + 1, nr - 1); ++rr) {
        for (int32_t cc = std::max(c - 1, 0); cc <= std::min(c + 1, nc - 1); ++cc) {
          const uint32_t s = static_cast<uint32_t>(t.rowStart[rr]) + static_cast<uint32_t>(cc);
          if (!MaskBit(sourceMask, s)) continue;
          const int32_t xx = t.X(static_cast<uint32_t>(rr), static_cast<uint32_t>(cc));
          if (xx < 0 || xx >= nc) continue;
          const int32_t yy = t.Y(static_cast<uint32_t>(rr), static_cast<uint32_t>(cc));
          if (yy < 0 || yy >= nr) continue;
          const uint32_t d = static_cast<uint32_t>(t.rowStart[yy]) + static_cast<uint32_t>(xx);
          if (!MaskBit(targetMask, d)) continue;
          ++near;
          if (Bit(sourceBits, s) == Bit(targetBits, d)) ++agree;
        }
      }
      flags[compared++] = (near > 0 && static_cast<float>(agree) >= 0.75f * static_cast<float>(near)) ? 1 : 0;
    }
  }
  overLapSize[0] = compared;
  *uniformSize = CountQuarters(flags, overLapSize);
  return 0;
}

int16_t VxGetUniformRegSize(const uint64_t* targetBits, const uint64_t* sourceBits, const ST_HMatrix* pose,
                            uint16_t words, uint16_t centreRow, uint16_t centreCol, uint16_t radius, uint16_t rows,
                            uint16_t cols, uint16_t* count) {
  if (targetBits == nullptr || sourceBits == nullptr || pose == nullptr || count == nullptr ||
      static_cast<uint32_t>(rows) * cols < static_cast<uint32_t>(centreRow) * centreCol) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxGetUniformRegSize...input error\n");
    return -1;
  }
  const float* m = pose->m;
  uint16_t compared = 0, agreeing = 0;
  const int32_t side = radius;
  for (int32_t dy = -side; dy < side; ++dy) {
    for (int32_t dx = -side; dx < side; ++dx) {
      const uint16_t y = static_cast<uint16_t>(centreRow + dy);
      const uint16_t x = static_cast<uint16_t>(centreCol + dx);
      if (y >= rows || x >= cols) continue;
      const float fx = static_cast<float>(x), fy = static_cast<float>(y);
      const uint16_t tx = static_cast<uint16_t>(vx_rha_i32(m[0] * fx + m[1] * fy + m[2]));
      const uint16_t ty = static_cast<uint16_t>(vx_rha_i32(m[3] * fx + m[4] * fy + m[5]));
      if (tx >= cols || ty >= rows) continue;
      ++compared;
      const uint16_t dst = static_cast<uint16_t>(cols * ty + tx);
      const uint16_t src = static_cast<uint16_t>(cols * y + x);
      if ((dst >> 6) >= words || (src >> 6) >= words) {
        VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxGetBitValue...!pArr || index >= arrLen\n");
        VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxGetUniformRegSize...VxGetBitValue != 0\n");
        *count = compared;
        return -1;
      }
      if (Bit(sourceBits, src) == Bit(targetBits, dst)) ++agreeing;
    }
  }
  *count = compared;
  return static_cast<int16_t>(agreeing);
}

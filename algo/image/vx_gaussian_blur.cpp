#include "image/vx_gaussian_blur.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "image/vx_border.h"
#include "image/vx_filter_cores.h"
#include "image/vx_isa.h"
#include "image/vx_numeric.h"

#if VX_ISA_X86
#include <immintrin.h>
#endif

namespace {

// The 3 x 3 passes when every tap is below 1.0 (k < 65536, as for every sigma but the tiniest):
// a row sum stays below 3 * 65535 * 255 < 2^26, so the intermediate values are below 2^10 and
// fit 16 bits, and each product is a 16 x 16 -> 32-bit multiply. The sums and shifts are those of
// VxConvRow3_8u32s and VxConvCol3_32s8u. Integer arithmetic: every instruction set gives the same
// bits, so each pass is also compiled for AVX2 (the same loop, vectorised for it) and picked by
// vx_detail::UseAvx2().
[[gnu::always_inline]] inline void Row3NarrowLoop(const uint8_t* line, int32_t cols, const uint16_t* k, uint16_t* out) {
  const uint32_t k0 = k[0], k1 = k[1], k2 = k[2];
  for (int32_t x = 0; x < cols; ++x)
    out[x] = static_cast<uint16_t>((k0 * line[x] + k1 * line[x + 1] + k2 * line[x + 2]) >> 16);
}

[[gnu::always_inline]] inline void Col3NarrowLoop(const uint16_t* r0, const uint16_t* r1, const uint16_t* r2,
                                                  int32_t cols, const uint16_t* k, uint8_t* out) {
  const uint32_t k0 = k[0], k1 = k[1], k2 = k[2];
  for (int32_t x = 0; x < cols; ++x) out[x] = static_cast<uint8_t>((k0 * r0[x] + k1 * r1[x] + k2 * r2[x]) >> 16);
}

void Row3Narrow(const uint8_t* line, int32_t cols, const uint16_t* k, uint16_t* out) {
  Row3NarrowLoop(line, cols, k, out);
}

void Col3Narrow(const uint16_t* r0, const uint16_t* r1, const uint16_t* r2, int32_t cols, const uint16_t* k,
                uint8_t* out) {
  Col3NarrowLoop(r0, r1, r2, cols, k, out);
}

#if VX_ISA_X86
[[gnu::target("avx2")]] void Row3NarrowAvx2(const uint8_t* line, int32_t cols, const uint16_t* k, uint16_t* out) {
  Row3NarrowLoop(line, cols, k, out);
}

[[gnu::target("avx2")]] void Col3NarrowAvx2(const uint16_t* r0, const uint16_t* r1, const uint16_t* r2, int32_t cols,
                                            const uint16_t* k, uint8_t* out) {
  Col3NarrowLoop(r0, r1, r2, cols, k, out);
}
#endif

#if VX_ISA_X86
// The narrow passes again for a symmetric kernel (k[0] = k[2], as every Gaussian has): the outer
// samples a and c share their tap, and s = a + c and b fit 16 bits (row pass s <= 510, column
// pass s <= 1528), so (k[0] s + k[1] b) >> 16 is taken from 16-bit products, exactly (the sum is
// below 2^28). The same bytes as Row3Narrow and Col3Narrow on every instruction set; the AVX2
// forms run where the processor has them. A row that is not a whole number of vectors ends with
// a vector that overlaps the one before (the outputs are written again with the same values).

// The SSE2 forms by multiply-adds: each tap k is used as the signed k - 32768 and 32768 (s + b)
// is added back.
__m128i SymTaps(const uint16_t* k) {
  const auto signedTap = [](uint16_t t) { return static_cast<uint32_t>(static_cast<uint16_t>(t - 32768u)); };
  return _mm_set1_epi32(static_cast<int32_t>(signedTap(k[0]) | signedTap(k[1]) << 16));
}

// (k0 s + k1 b) >> 16 for the eight 32-bit sums of 16-bit s (outer pair) and b (middle), in
// order: the low four, then the high four.
inline void SymSums(__m128i s, __m128i b, __m128i taps, __m128i* lo, __m128i* hi) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i back = _mm_add_epi16(s, b);
  *lo =
      _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(s, b), taps), _mm_slli_epi32(_mm_unpacklo_epi16(back, zero), 15));
  *hi =
      _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(s, b), taps), _mm_slli_epi32(_mm_unpackhi_epi16(back, zero), 15));
  *lo = _mm_srli_epi32(*lo, 16);
  *hi = _mm_srli_epi32(*hi, 16);
}

// The AVX2 forms take both halves of each 32-bit product (16 sums per instruction, no widening):
// (k0 s + k1 b) >> 16 = high(k0 s) + high(k1 b) + the carry out of low(k0 s) + low(k1 b).
[[gnu::target("avx2")]] inline __m256i SymSums16(__m256i s, __m256i b, __m256i k0, __m256i k1) {
  const __m256i low0 = _mm256_mullo_epi16(s, k0);
  const __m256i lows = _mm256_add_epi16(low0, _mm256_mullo_epi16(b, k1));
  // No carry when the wrapped sum of the low halves is not below the first of them.
  const __m256i noCarry = _mm256_cmpeq_epi16(_mm256_min_epu16(lows, low0), low0);
  const __m256i highs = _mm256_add_epi16(_mm256_mulhi_epu16(s, k0), _mm256_mulhi_epu16(b, k1));
  return _mm256_add_epi16(highs, _mm256_add_epi16(noCarry, _mm256_set1_epi16(1)));
}

// Row pass: out[x] = (k0 (line[x] + line[x + 2]) + k1 line[x + 1]) >> 16 (below 2^10).
void Row3SymSse2(const uint8_t* line, int32_t cols, const uint16_t* k, uint16_t* out) {
  const __m128i taps = SymTaps(k);
  const __m128i zero = _mm_setzero_si128();
  const auto load = [&](int32_t at) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(line + at)), zero);
  };
  if (cols < 8) {
    Row3Narrow(line, cols, k, out);
    return;
  }
  for (int32_t x = 0;; x = std::min(x + 8, cols - 8)) {
    __m128i lo, hi;
    SymSums(_mm_add_epi16(load(x), load(x + 2)), load(x + 1), taps, &lo, &hi);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packs_epi32(lo, hi));
    if (x + 8 >= cols) break;
  }
}

[[gnu::target("avx2")]] inline __m256i Load16Bytes(const uint8_t* p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

[[gnu::target("avx2")]] inline __m256i Load16Words(const uint16_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

[[gnu::target("avx2")]] void Row3SymAvx2(const uint8_t* line, int32_t cols, const uint16_t* k, uint16_t* out) {
  if (cols < 16) {
    Row3SymSse2(line, cols, k, out);
    return;
  }
  const __m256i k0 = _mm256_set1_epi16(static_cast<int16_t>(k[0]));
  const __m256i k1 = _mm256_set1_epi16(static_cast<int16_t>(k[1]));
  for (int32_t x = 0;; x = std::min(x + 16, cols - 16)) {
    const __m256i sums = SymSums16(_mm256_add_epi16(Load16Bytes(line + x), Load16Bytes(line + x + 2)),
                                   Load16Bytes(line + x + 1), k0, k1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), sums);
    if (x + 16 >= cols) break;
  }
}

// Column pass: out[x] = the low 8 bits of (k0 (r0[x] + r2[x]) + k1 r1[x]) >> 16.
void Col3SymSse2(const uint16_t* r0, const uint16_t* r1, const uint16_t* r2, int32_t cols, const uint16_t* k,
                 uint8_t* out) {
  const __m128i taps = SymTaps(k);
  const __m128i low8 = _mm_set1_epi32(0xFF);
  const auto load = [](const uint16_t* r, int32_t at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + at));
  };
  if (cols < 8) {
    Col3Narrow(r0, r1, r2, cols, k, out);
    return;
  }
  for (int32_t x = 0;; x = std::min(x + 8, cols - 8)) {
    __m128i lo, hi;
    SymSums(_mm_add_epi16(load(r0, x), load(r2, x)), load(r1, x), taps, &lo, &hi);
    const __m128i words = _mm_packs_epi32(_mm_and_si128(lo, low8), _mm_and_si128(hi, low8));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(words, words));
    if (x + 8 >= cols) break;
  }
}

[[gnu::target("avx2")]] void Col3SymAvx2(const uint16_t* r0, const uint16_t* r1, const uint16_t* r2, int32_t cols,
                                         const uint16_t* k, uint8_t* out) {
  if (cols < 16) {
    Col3SymSse2(r0, r1, r2, cols, k, out);
    return;
  }
  const __m256i k0 = _mm256_set1_epi16(static_cast<int16_t>(k[0]));
  const __m256i k1 = _mm256_set1_epi16(static_cast<int16_t>(k[1]));
  const __m256i low8 = _mm256_set1_epi16(0xFF);
  for (int32_t x = 0;; x = std::min(x + 16, cols - 16)) {
    const __m256i words = _mm256_and_si256(
        SymSums16(_mm256_add_epi16(Load16Words(r0 + x), Load16Words(r2 + x)), Load16Words(r1 + x), k0, k1), low8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                     _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1)));
    if (x + 16 >= cols) break;
  }
}
#endif

using Row3Fn = void (*)(const uint8_t*, int32_t, const uint16_t*, uint16_t*);
using Col3Fn = void (*)(const uint16_t*, const uint16_t*, const uint16_t*, int32_t, const uint16_t*, uint8_t*);

// The narrow passes for these taps on this processor.
void PickNarrowPasses(const uint16_t* k, Row3Fn* row, Col3Fn* col) {
  *row = &Row3Narrow;
  *col = &Col3Narrow;
#if VX_ISA_X86
  const bool avx2 = vx_detail::UseAvx2();
  if (k[0] != k[2]) {
    if (avx2) {
      *row = &Row3NarrowAvx2;
      *col = &Col3NarrowAvx2;
    }
    return;
  }
  *row = avx2 ? &Row3SymAvx2 : &Row3SymSse2;
  *col = avx2 ? &Col3SymAvx2 : &Col3SymSse2;
#else
  (void)k;
#endif
}

// Binomial kernels of the odd sizes up to 7, used when no sigma is given.
constexpr float kSmallGaussian[4][7] = {
    {1.0f},
    {0.25f, 0.5f, 0.25f},
    {0.0625f, 0.25f, 0.375f, 0.25f, 0.0625f},
    {0.03125f, 0.109375f, 0.21875f, 0.28125f, 0.21875f, 0.109375f, 0.03125f},
};

// Column passes accumulate this many outputs at a time in a 32-bit line on the stack.
constexpr int32_t kChunk = 256;

}  // namespace

namespace vx_detail {

uint32_t TapQ16(float tap) { return static_cast<uint32_t>(vx_rha_i32(tap * 65536.0f)); }

int32_t GaussianBlur3Planes(const uint8_t* src, int32_t rows, int32_t cols, const uint32_t* k, uint8_t* dst,
                            VxBlocks::Source source) {
  // Taps below 1.0 (every sigma but the tiniest) keep the rows smoothed across in 16 bits, and
  // three such rows in turn serve the column pass; other taps keep the whole 32-bit plane.
  const bool narrow = k[0] < 65536 && k[1] < 65536 && k[2] < 65536;
  const int64_t midBytes = narrow ? 3 * 2 * int64_t{cols} : 4 * int64_t{rows} * cols;
  VxBlocks buffers(source);
  auto* border = buffers.Take<int32_t>(2);
  auto* line = border != nullptr ? buffers.Take<uint8_t>(int64_t{cols} + 2) : nullptr;
  auto* rowPtrs = line != nullptr ? buffers.Take<uint32_t*>(int64_t{rows} + 2) : nullptr;
  auto* mid = rowPtrs != nullptr ? reinterpret_cast<uint32_t*>(buffers.Take<uint8_t>(midBytes)) : nullptr;
  if (mid == nullptr) return -2;

  const auto ucols = static_cast<uint32_t>(cols);
  const auto urows = static_cast<uint32_t>(rows);
  border[0] = VxBorderReflect101(-1, ucols);
  border[1] = VxBorderReflect101(cols, ucols);
  const auto across = [&](int32_t y) {
    const uint8_t* row = src + int64_t{y} * cols;
    line[0] = row[border[0]];
    std::memcpy(line + 1, row, static_cast<size_t>(cols));
    line[cols + 1] = row[border[1]];
    return line;
  };
  // Row pointer i serves intermediate row reflect(i - 1): row r of the narrow passes lives in
  // 16-bit slot r % 3.
  const auto midRow = [&](int64_t y) {
    return narrow ? reinterpret_cast<uint32_t*>(reinterpret_cast<uint16_t*>(mid) + (y % 3) * cols) : mid + y * cols;
  };
  rowPtrs[0] = midRow(VxBorderReflect101(-1, urows));
  for (int32_t y = 0; y < rows; ++y) rowPtrs[y + 1] = midRow(y);
  rowPtrs[rows + 1] = midRow(VxBorderReflect101(rows, urows));

  if (!narrow) {
    // The whole source goes into the intermediate plane before dst is written: dst may be src.
    for (int32_t y = 0; y < rows; ++y) VxConvRow3_8u32s(across(y), cols, k, 0, midRow(y));
    for (int32_t y = 0; y < rows; ++y) VxConvCol3_32s8u(rowPtrs + y, cols, k, 0, dst + int64_t{y} * cols);
    return 0;
  }
  const uint16_t k16[3] = {static_cast<uint16_t>(k[0]), static_cast<uint16_t>(k[1]), static_cast<uint16_t>(k[2])};
  Row3Fn row3 = nullptr;
  Col3Fn col3 = nullptr;
  PickNarrowPasses(k16, &row3, &col3);
  const auto slot = [&](int64_t i) { return reinterpret_cast<const uint16_t*>(rowPtrs[i]); };
  // The row pass runs one row ahead of the column pass. Output row y reads rows y - 1 .. y + 1
  // (reflected at the ends), all in the slots; source rows below y + 1 are still unread when
  // output row y is written, so dst may be src.
  int32_t ready = 0;
  for (int32_t y = 0; y < rows; ++y) {
    for (const int32_t need = std::min(y + 2, rows); ready < need; ++ready)
      row3(across(ready), cols, k16, reinterpret_cast<uint16_t*>(midRow(ready)));
    col3(slot(y), slot(y + 1), slot(y + 2), cols, k16, dst + int64_t{y} * cols);
  }
  return 0;
}

}  // namespace vx_detail

int32_t VxBorderReflect101(int32_t p, uint32_t n) {
  return n == 0 ? 0 : static_cast<int32_t>(VxBorderIndex(p, n, VxBorderRule::kReflect101));
}

void VxGetGaussianKernel(float* kernel, int32_t n, double sigma) {
  if (kernel == nullptr || n < 1) return;
  const float* fixed = (n % 2 == 1 && n <= 7 && sigma <= 0) ? kSmallGaussian[n >> 1] : nullptr;
  const double sigmaX = sigma > 0 ? sigma : ((n - 1) * 0.5 - 1) * 0.3 + 0.8;
  const double scale2X = -0.5 / (sigmaX * sigmaX);
  double sum = 0;
  for (int32_t i = 0; i < n; ++i) {
    const double x = i - (n - 1) * 0.5;
    const double t = fixed != nullptr ? static_cast<double>(fixed[i]) : std::exp(scale2X * x * x);
    kernel[i] = static_cast<float>(t);
    sum += kernel[i];
  }
  sum = 1. / sum;
  for (int32_t i = 0; i < n; ++i) kernel[i] = static_cast<float>(kernel[i] * sum);
}

int32_t VxGaussianBlur_8u(const uint8_t* src, int32_t rows, int32_t cols, int32_t, float sigma, int32_t, uint8_t* dst) {
  if (src == nullptr || dst == nullptr || rows < 1 || cols < 1) return -1;
  float taps[3];
  VxGetGaussianKernel(taps, 3, sigma);
  const uint32_t k[3] = {vx_detail::TapQ16(taps[0]), vx_detail::TapQ16(taps[1]), vx_detail::TapQ16(taps[2])};
  return vx_detail::GaussianBlur3Planes(src, rows, cols, k, dst, VxBlocks::kPool);
}

int32_t VxGaussianBlur_32f(const uint16_t* src, int32_t rows, int32_t cols, int32_t ksize, float sigma,
                           const int32_t* fixedKernel, uint16_t* dst) {
  if (src == nullptr || dst == nullptr || rows < 1 || cols < 1) return -1;
  // The kernel holds VX_GAUSS_MAX_TAPS taps: ksize 100 would make 101.
  if (ksize < 0 || ksize >= VX_GAUSS_MAX_TAPS) return -1;
  const int32_t r = ksize >> 1;
  const int32_t n = 2 * r + 1;

  VxBlocks buffers(VxBlocks::kPool);
  auto* border = buffers.Take<int32_t>(2 * r);
  auto* line = border != nullptr ? buffers.Take<uint16_t>(int64_t{cols} + 2 * r) : nullptr;
  auto* rowPtrs = line != nullptr ? buffers.Take<uint32_t*>(int64_t{rows} + 2 * r) : nullptr;
  auto* mid = rowPtrs != nullptr ? buffers.Take<uint32_t>(int64_t{rows} * cols) : nullptr;
  if (mid == nullptr) return -2;

  uint32_t k[VX_GAUSS_MAX_TAPS];
  if (fixedKernel != nullptr) {
    for (int32_t i = 0; i < n; ++i) k[i] = static_cast<uint32_t>(fixedKernel[i]);
  } else {
    float taps[VX_GAUSS_MAX_TAPS];
    VxGetGaussianKernel(taps, n, sigma);
    for (int32_t i = 0; i < n; ++i) k[i] = vx_detail::TapQ16(taps[i]);
  }

  const auto ucols = static_cast<uint32_t>(cols);
  const auto urows = static_cast<uint32_t>(rows);
  int32_t* left = border;
  int32_t* right = border + r;
  auto midRow = [&](int64_t y) { return mid + y * cols; };
  for (int32_t i = 0; i < r; ++i) {
    left[i] = VxBorderReflect101(i - r, ucols);
    right[i] = VxBorderReflect101(cols + i, ucols);
    rowPtrs[i] = midRow(VxBorderReflect101(i - r, urows));
    rowPtrs[rows + r + i] = midRow(VxBorderReflect101(rows + i, urows));
  }
  for (int32_t y = 0; y < rows; ++y) rowPtrs[r + y] = midRow(y);

  // The whole source goes into the intermediate plane before dst is written: dst may be src.
  for (int32_t y = 0; y < rows; ++y) {
    const uint16_t* row = src + int64_t{y} * cols;
    for (int32_t i = 0; i < r; ++i) {
      line[i] = row[left[i]];
      line[r + cols + i] = row[right[i]];
    }
    std::memcpy(line + r, row, sizeof(uint16_t) * static_cast<size_t>(cols));
    VxConvRow_16u32s(line, cols, k, n, midRow(y));
  }
  for (int32_t y = 0; y < rows; ++y) VxConvCol_32s16u(rowPtrs + y, cols, k, n, dst + int64_t{y} * cols);
  return 0;
}

void VxConvRow3_8u32s(const uint8_t* line, int32_t cols, const uint32_t* k, int32_t, uint32_t* out) {
  const uint32_t k0 = k[0], k1 = k[1], k2 = k[2];
  for (int32_t x = 0; x < cols; ++x) out[x] = (k0 * line[x] + k1 * line[x + 1] + k2 * line[x + 2]) >> 16;
}

void VxConvCol3_32s8u(uint32_t* const* rowPtrs, int32_t cols, const uint32_t* k, int32_t, uint8_t* out) {
  const uint32_t k0 = k[0], k1 = k[1], k2 = k[2];
  const uint32_t* r0 = rowPtrs[0];
  const uint32_t* r1 = rowPtrs[1];
  const uint32_t* r2 = rowPtrs[2];
  for (int32_t x = 0; x < cols; ++x) out[x] = static_cast<uint8_t>((k0 * r0[x] + k1 * r1[x] + k2 * r2[x]) >> 16);
}

void VxConvRow_16u32s(const uint16_t* line, int32_t cols, const uint32_t* k, int32_t n, uint32_t* out) {
  // Tap by tap over the whole row: the sum wraps the same way in any order.
  std::fill(out, out + std::max(cols, 0), 0u);
  for (int32_t i = 0; i < n; ++i) {
    const uint32_t ki = k[i];
    const uint16_t* in = line + i;
    for (int32_t x = 0; x < cols; ++x) out[x] += ki * in[x];
  }
  for (int32_t x = 0; x < cols; ++x) out[x] >>= 16;
}

void VxConvCol_32s16u(uint32_t* const* rowPtrs, int32_t cols, const uint32_t* k, int32_t n, uint16_t* out) {
  uint32_t acc[kChunk];
  for (int32_t x0 = 0; x0 < cols; x0 += kChunk) {
    const int32_t len = std::min(kChunk, cols - x0);
    std::fill(acc, acc + len, 0u);
    for (int32_t i = 0; i < n; ++i) {
      const uint32_t ki = k[i];
      const uint32_t* in = rowPtrs[i] + x0;
      for (int32_t x = 0; x < len; ++x) acc[x] += ki * in[x];
    }
    for (int32_t x = 0; x < len; ++x) out[x0 + x] = static_cast<uint16_t>(acc[x] >> 16);
  }
}

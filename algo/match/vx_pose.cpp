#include "match/vx_pose.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "image/vx_isa.h"
#include "image/vx_numeric.h"
#include "state/vx_match_cfg.h"
#include "state/vx_quality_cfg.h"

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kTwoPi = 6.28318530717959f;

}  // namespace

void VxComposeHMatrix(ST_HMatrix* out, const ST_HMatrix* first, const ST_HMatrix* second) {
  if (out == nullptr || first == nullptr || second == nullptr) return;
  assert(out != first && out != second && "VxComposeHMatrix writes element by element");
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      float sum = 0.0f;
      for (int k = 0; k < 3; ++k) sum += second->m[r * 3 + k] * first->m[k * 3 + c];
      out->m[r * 3 + c] = sum;
    }
  }
  float angle = first->angle + second->angle;
  if (angle > kPi) {
    angle -= kTwoPi;
  } else if (angle <= -kPi) {
    angle += kTwoPi;
  }
  out->angle = angle;
}

void VxInverseHMatrix(ST_HMatrix* out, const ST_HMatrix* in) {
  if (out == nullptr || in == nullptr) return;
  assert(out != in && "VxInverseHMatrix writes element by element");
  const float a = in->m[0], b = in->m[1], tx = in->m[2];
  const float d = in->m[3], e = in->m[4], ty = in->m[5];
  if (VxCfgAltMatcherEn() == 1) {
    const float det = a * e - b * d;
    if (std::fabs(static_cast<double>(det)) < 1e-6) {
      for (int i = 0; i < 6; ++i) out->m[i] = in->m[i];
    } else {
      const float k = 1.0f / det;
      out->m[0] = e * k;
      out->m[1] = -b * k;
      out->m[2] = (b * ty - tx * e) * k;
      out->m[3] = -d * k;
      out->m[4] = a * k;
      out->m[5] = (d * tx - ty * a) * k;
    }
  } else {
    out->m[0] = a;
    out->m[1] = -b;
    out->m[2] = b * ty - tx * e;
    out->m[3] = -d;
    out->m[4] = e;
    out->m[5] = d * tx - a * ty;
  }
  out->m[6] = in->m[6];
  out->m[7] = in->m[7];
  out->m[8] = in->m[8];
  out->angle = -in->angle;
}

int32_t VxCountTemplateArea(const ST_SubTemplate* t) {
  if (t == nullptr || t->templatePixValid == nullptr) return 0;
  const uint32_t rows = VxCfgImageRows();
  const uint32_t cols = VxCfgImageCols();
  if (rows < 1) return 0;
  // Bits 0 .. rows x cols - 1 of the mask, row after row without a gap: whole words, then the rest.
  const uint64_t bits = static_cast<uint64_t>(rows) * cols;
  const uint8_t* mask = t->templatePixValid;
  int64_t count = 0;
  uint64_t i = 0;
  for (; i + 64 <= bits; i += 64) {
    uint64_t word;
    std::memcpy(&word, mask + i / 8, sizeof word);
    count += std::popcount(word);
  }
  for (; i < bits; ++i) count += VxMaskBit(mask, static_cast<uint32_t>(i)) ? 1 : 0;
  return static_cast<int32_t>(count);
}

namespace {

// Where pixels (x0 + i, y) of a row land for i < n: land[i] = y'·cols + x', or -1 outside the frame,
// with x' = int16(cvtt(trunc(y·m1 + x·m0 + m2 + 0.5))) and y' = cvtt(trunc(x·m3 + y·m4 + m5 + 0.5)),
// each float operation rounded as written (rowX = y·m1, rowY = y·m4).
struct RowLanding {
  float m0, m2, m3, m5, rowX, rowY;
  int32_t cols, rows;
  int32_t At(int32_t x) const {
    const float fx = static_cast<float>(x);
    const int32_t xt = static_cast<int16_t>(vx_cvtt_i32(vx_trunc_add_half(rowX + fx * m0 + m2)));
    if (xt < 0 || xt >= cols) return -1;
    const int32_t yt = vx_cvtt_i32(vx_trunc_add_half(fx * m3 + rowY + m5));
    if (yt < 0 || yt >= rows) return -1;
    return yt * cols + xt;
  }
};

void LandBaseline(const RowLanding& r, int32_t x0, int32_t n, int32_t* land) {
  for (int32_t i = 0; i < n; ++i) land[i] = r.At(x0 + i);
}

#if VX_ISA_X86
// Eight pixels a step with the operations of RowLanding::At: the sums in the same order, trunc by
// rounding toward zero, the conversion's out-of-range answer INT32_MIN as vx_cvtt_i32's. inside
// receives the lanes that land in the frame, at their positions (y'·cols + x').
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i Land8(const RowLanding& r, int32_t x, __m256i* inside) {
  const __m256 m0 = _mm256_set1_ps(r.m0), m2 = _mm256_set1_ps(r.m2), m3 = _mm256_set1_ps(r.m3);
  const __m256 m5 = _mm256_set1_ps(r.m5), rowX = _mm256_set1_ps(r.rowX), rowY = _mm256_set1_ps(r.rowY);
  const __m256 half = _mm256_set1_ps(0.5f);
  const __m256i cols = _mm256_set1_epi32(r.cols), rows = _mm256_set1_epi32(r.rows);
  const __m256i none = _mm256_set1_epi32(-1);
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256 fx = _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(x), lanes));
  const __m256 sx = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(rowX, _mm256_mul_ps(fx, m0)), m2), half);
  const __m256 sy = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(fx, m3), rowY), m5), half);
  __m256i xt = _mm256_cvttps_epi32(_mm256_round_ps(sx, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC));
  xt = _mm256_srai_epi32(_mm256_slli_epi32(xt, 16), 16);
  const __m256i yt = _mm256_cvttps_epi32(_mm256_round_ps(sy, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC));
  *inside = _mm256_and_si256(_mm256_and_si256(_mm256_cmpgt_epi32(xt, none), _mm256_cmpgt_epi32(cols, xt)),
                             _mm256_and_si256(_mm256_cmpgt_epi32(yt, none), _mm256_cmpgt_epi32(rows, yt)));
  return _mm256_add_epi32(_mm256_mullo_epi32(yt, cols), xt);
}

// The overlap bits of pixels x0 .. x0 + n - 1 of a row (n a multiple of 8), eight a step: bit i of
// hits[i / 8] for pixel x0 + i that lands in the frame on a valid pixel of a and is valid in b.
// aMask and bMask are the masks with at least three readable bytes after their last pixel's byte.
// Pixels before `from` or from `to` on (columns of the row) land outside the frame and are not landed.
[[gnu::target("avx2")]] void HitsAvx2(const RowLanding& r, int32_t x0, int32_t n, uint32_t rowStart,
                                      const uint8_t* aMask, const uint8_t* bMask, int32_t from, int32_t to,
                                      uint8_t* hits) {
  const __m256i seven = _mm256_set1_epi32(7), one = _mm256_set1_epi32(1);
  for (int32_t i = 0; i < n; i += 8) {
    if (x0 + i + 8 <= from || x0 + i >= to) {
      hits[i / 8] = 0;
      continue;
    }
    const uint32_t src = rowStart + static_cast<uint32_t>(i);
    uint32_t bWord;
    std::memcpy(&bWord, bMask + (src >> 3), sizeof bWord);
    const auto bBits = static_cast<uint8_t>(bWord >> (src & 7u));
    if (bBits == 0) {
      hits[i / 8] = 0;
      continue;
    }
    __m256i inside;
    const __m256i landed = Land8(r, x0 + i, &inside);
    const __m256i at = _mm256_and_si256(landed, inside);  // 0 where outside
    const __m256i words = _mm256_i32gather_epi32(reinterpret_cast<const int*>(aMask), _mm256_srli_epi32(at, 3), 1);
    const __m256i bit = _mm256_and_si256(_mm256_srlv_epi32(words, _mm256_and_si256(at, seven)), one);
    const __m256i hit = _mm256_and_si256(_mm256_cmpeq_epi32(bit, one), inside);
    hits[i / 8] = static_cast<uint8_t>(_mm256_movemask_ps(_mm256_castsi256_ps(hit)) & bBits);
  }
}
#endif

// The largest frame whose masks the overlap copies onto the stack for its eight-pixel steps.
constexpr uint32_t kPaddedMaskPixels = 160 * 160;

// Narrows [*from, *to) to the columns x for which lo < a·x + b < hi may hold (exact arithmetic, with
// the bounds widened by slack and a column either side); the rest surely fail it.
void ClipColumns(double a, double b, double lo, double hi, double* from, double* to) {
  if (a == 0.0) {
    if (!(b > lo && b < hi)) *to = *from;
    return;
  }
  double x1 = (lo - b) / a, x2 = (hi - b) / a;
  if (x1 > x2) std::swap(x1, x2);
  *from = std::max(*from, std::floor(x1) - 1.0);
  *to = std::min(*to, std::ceil(x2) + 2.0);
}

// The columns of row y outside of which no pixel lands in the frame: x' = trunc(rowX + x·m0 + m2 +
// 0.5) in [0, cols) needs the sum in (-1, cols), likewise y'. The sums are computed in single
// precision, whose rounding the slack covers while the coefficients are moderate (a pose outside
// that gets the whole row: its coordinates may also wrap at 16 bits).
void LandingColumns(const RowLanding& r, int32_t* from, int32_t* to) {
  *from = 0;
  *to = r.cols;
  const float big = 4096.0f;
  if (!(std::fabs(r.m0) <= 4.0f && std::fabs(r.m3) <= 4.0f && std::fabs(r.rowX) <= big && std::fabs(r.m2) <= big &&
        std::fabs(r.rowY) <= big && std::fabs(r.m5) <= big))
    return;
  constexpr double kSlack = 0.25;
  double lo = 0.0, hi = r.cols;
  ClipColumns(r.m0, static_cast<double>(r.rowX) + r.m2 + 0.5, -1.0 - kSlack, r.cols + kSlack, &lo, &hi);
  ClipColumns(r.m3, static_cast<double>(r.rowY) + r.m5 + 0.5, -1.0 - kSlack, r.rows + kSlack, &lo, &hi);
  if (!(lo < hi)) {
    *to = 0;
    return;
  }
  *from = static_cast<int32_t>(std::max(lo, 0.0));
  *to = static_cast<int32_t>(std::min(hi, static_cast<double>(r.cols)));
}

// True when none of the n bits of a packed mask from bit `from` on is set.
bool NoneSet(const uint8_t* mask, uint32_t from, uint32_t n) {
  uint32_t i = from;
  const uint32_t end = from + n;
  for (; i < end && (i & 7u) != 0; ++i)
    if (VxMaskBit(mask, i)) return false;
  for (; i + 64 <= end; i += 64) {
    uint64_t word;
    std::memcpy(&word, mask + i / 8, sizeof word);
    if (word != 0) return false;
  }
  for (; i + 8 <= end; i += 8)
    if (mask[i / 8] != 0) return false;
  for (; i < end; ++i)
    if (VxMaskBit(mask, i)) return false;
  return true;
}

// Calls mark(src) for each pixel src = y·cols + x of b whose mapped position lies on a valid pixel of a
// (the rule of VxAccumulateOverlap), row-major: where the pixels of a run of a row land first (the
// AVX2 form where the processor has it, the same positions either way), then the masks. A row of b
// without a valid pixel is passed over (nothing of it can be marked). With AVX2
// eight pixels are landed and tested a step (their hits as one byte), and markEight(src, bits) takes
// them: bit i for pixel src + i.
template <class Mark, class MarkEight>
void ForEachOverlapPixel(const ST_SubTemplate* a, const ST_SubTemplate* b, const ST_HMatrix* pose, int32_t rows,
                         int32_t cols, Mark mark, MarkEight markEight) {
  constexpr int32_t kRun = 256;
  const float* m = pose->m;
#if VX_ISA_X86
  const uint32_t pixels = static_cast<uint32_t>(rows) * static_cast<uint32_t>(cols);
  if (vx_detail::UseAvx2() && pixels <= kPaddedMaskPixels) {
    // The masks with room for the four-byte reads of the last pixels.
    alignas(32) uint8_t aMask[kPaddedMaskPixels / 8 + 8] = {};
    alignas(32) uint8_t bMask[kPaddedMaskPixels / 8 + 8] = {};
    std::memcpy(aMask, a->templatePixValid, (pixels + 7) / 8);
    std::memcpy(bMask, b->templatePixValid, (pixels + 7) / 8);
    uint8_t hits[kRun / 8];
    for (int32_t y = 0; y < rows; ++y) {
      if (NoneSet(bMask, static_cast<uint32_t>(y * cols), static_cast<uint32_t>(cols))) continue;
      const float fy = static_cast<float>(y);
      const RowLanding row{m[0], m[2], m[3], m[5], fy * m[1], fy * m[4], cols, rows};
      int32_t from = 0, to = 0;
      LandingColumns(row, &from, &to);
      for (int32_t x0 = 0; x0 < cols; x0 += kRun) {
        const int32_t n = std::min(kRun, cols - x0);
        const int32_t whole = n & ~7;
        const auto rowStart = static_cast<uint32_t>(y * cols + x0);
        HitsAvx2(row, x0, whole, rowStart, aMask, bMask, from, to, hits);
        for (int32_t g = 0; g < whole / 8; ++g)
          if (hits[g] != 0) markEight(rowStart + 8u * static_cast<uint32_t>(g), hits[g]);
        for (int32_t i = whole; i < n; ++i) {
          const int32_t at = row.At(x0 + i);
          const uint32_t src = rowStart + static_cast<uint32_t>(i);
          if (at >= 0 && VxMaskBit(bMask, src) && VxMaskBit(aMask, static_cast<uint32_t>(at))) mark(src);
        }
      }
    }
    return;
  }
#endif
  int32_t at[kRun];
  for (int32_t y = 0; y < rows; ++y) {
    if (NoneSet(b->templatePixValid, static_cast<uint32_t>(y * cols), static_cast<uint32_t>(cols))) continue;
    const float fy = static_cast<float>(y);
    const RowLanding row{m[0], m[2], m[3], m[5], fy * m[1], fy * m[4], cols, rows};
    for (int32_t x0 = 0; x0 < cols; x0 += kRun) {
      const int32_t n = std::min(kRun, cols - x0);
      LandBaseline(row, x0, n, at);
      const auto rowStart = static_cast<uint32_t>(y * cols + x0);
      for (int32_t i = 0; i < n; ++i) {
        if (at[i] < 0) continue;
        const uint32_t src = rowStart + static_cast<uint32_t>(i);
        if (VxMaskBit(b->templatePixValid, src) && VxMaskBit(a->templatePixValid, static_cast<uint32_t>(at[i])))
          mark(src);
      }
    }
  }
}

}  // namespace

void VxAccumulateOverlap(const ST_SubTemplate* a, const ST_SubTemplate* b, const ST_HMatrix* pose, uint8_t* map,
                         uint32_t* newCount, uint32_t* overlapCount) {
  if (a == nullptr || b == nullptr || pose == nullptr || map == nullptr) return;
  if (overlapCount != nullptr) *overlapCount = 0;
  const int32_t rows = static_cast<int32_t>(VxCfgImageRows());
  const int32_t cols = static_cast<int32_t>(VxCfgImageCols());
  if (rows < 1 || a->templatePixValid == nullptr || b->templatePixValid == nullptr) return;
  const auto mark = [&](uint32_t src) {
    if (map[src] == 0 && newCount != nullptr) ++*newCount;
    map[src] = 1;
    if (overlapCount != nullptr) ++*overlapCount;
  };
  ForEachOverlapPixel(a, b, pose, rows, cols, mark, [&](uint32_t src, uint32_t eight) {
    for (; eight != 0; eight &= eight - 1) mark(src + static_cast<uint32_t>(std::countr_zero(eight)));
  });
}

bool VxOverlapBits(const ST_SubTemplate* a, const ST_SubTemplate* b, const ST_HMatrix* pose, uint64_t* bits) {
  if (a == nullptr || b == nullptr || pose == nullptr || bits == nullptr) return false;
  const int32_t rows = static_cast<int32_t>(VxCfgImageRows());
  const int32_t cols = static_cast<int32_t>(VxCfgImageCols());
  if (rows < 1 || a->templatePixValid == nullptr || b->templatePixValid == nullptr) return false;
  ForEachOverlapPixel(
      a, b, pose, rows, cols, [bits](uint32_t src) { bits[src >> 6] |= uint64_t{1} << (src & 63u); },
      [bits](uint32_t src, uint32_t eight) {
        // The eight bits may straddle two words; the second is touched only for a pixel it holds.
        bits[src >> 6] |= static_cast<uint64_t>(eight) << (src & 63u);
        if ((src & 63u) > 56u && (eight >> (64u - (src & 63u))) != 0)
          bits[(src >> 6) + 1] |= eight >> (64u - (src & 63u));
      });
  return true;
}

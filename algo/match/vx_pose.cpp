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
// rounding toward zero, the conversion's out-of-range answer INT32_MIN as vx_cvtt_i32's.
[[gnu::target("avx2")]] void LandAvx2(const RowLanding& r, int32_t x0, int32_t n, int32_t* land) {
  const __m256 m0 = _mm256_set1_ps(r.m0), m2 = _mm256_set1_ps(r.m2), m3 = _mm256_set1_ps(r.m3);
  const __m256 m5 = _mm256_set1_ps(r.m5), rowX = _mm256_set1_ps(r.rowX), rowY = _mm256_set1_ps(r.rowY);
  const __m256 half = _mm256_set1_ps(0.5f);
  const __m256i cols = _mm256_set1_epi32(r.cols), rows = _mm256_set1_epi32(r.rows);
  const __m256i none = _mm256_set1_epi32(-1);
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 fx = _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(x0 + i), lanes));
    const __m256 sx = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(rowX, _mm256_mul_ps(fx, m0)), m2), half);
    const __m256 sy = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(fx, m3), rowY), m5), half);
    __m256i xt = _mm256_cvttps_epi32(_mm256_round_ps(sx, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC));
    xt = _mm256_srai_epi32(_mm256_slli_epi32(xt, 16), 16);
    const __m256i yt = _mm256_cvttps_epi32(_mm256_round_ps(sy, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC));
    const __m256i inside =
        _mm256_and_si256(_mm256_and_si256(_mm256_cmpgt_epi32(xt, none), _mm256_cmpgt_epi32(cols, xt)),
                         _mm256_and_si256(_mm256_cmpgt_epi32(yt, none), _mm256_cmpgt_epi32(rows, yt)));
    const __m256i at = _mm256_add_epi32(_mm256_mullo_epi32(yt, cols), xt);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(land + i), _mm256_blendv_epi8(none, at, inside));
  }
  for (; i < n; ++i) land[i] = r.At(x0 + i);
}
#endif

// Calls mark(src) for each pixel src = y·cols + x of b whose mapped position lies on a valid pixel of a
// (the rule of VxAccumulateOverlap), row-major: where the pixels of a run of a row land first (the
// AVX2 form where the processor has it, the same positions either way), then the masks.
template <class Mark>
void ForEachOverlapPixel(const ST_SubTemplate* a, const ST_SubTemplate* b, const ST_HMatrix* pose, int32_t rows,
                         int32_t cols, Mark mark) {
  constexpr int32_t kRun = 256;
  const float* m = pose->m;
  void (*land)(const RowLanding&, int32_t, int32_t, int32_t*) = &LandBaseline;
#if VX_ISA_X86
  if (vx_detail::UseAvx2()) land = &LandAvx2;
#endif
  int32_t at[kRun];
  for (int32_t y = 0; y < rows; ++y) {
    const float fy = static_cast<float>(y);
    const RowLanding row{m[0], m[2], m[3], m[5], fy * m[1], fy * m[4], cols, rows};
    for (int32_t x0 = 0; x0 < cols; x0 += kRun) {
      const int32_t n = std::min(kRun, cols - x0);
      land(row, x0, n, at);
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
  ForEachOverlapPixel(a, b, pose, rows, cols, [&](uint32_t src) {
    if (map[src] == 0 && newCount != nullptr) ++*newCount;
    map[src] = 1;
    if (overlapCount != nullptr) ++*overlapCount;
  });
}

bool VxOverlapBits(const ST_SubTemplate* a, const ST_SubTemplate* b, const ST_HMatrix* pose, uint64_t* bits) {
  if (a == nullptr || b == nullptr || pose == nullptr || bits == nullptr) return false;
  const int32_t rows = static_cast<int32_t>(VxCfgImageRows());
  const int32_t cols = static_cast<int32_t>(VxCfgImageCols());
  if (rows < 1 || a->templatePixValid == nullptr || b->templatePixValid == nullptr) return false;
  ForEachOverlapPixel(a, b, pose, rows, cols, [bits](uint32_t src) { bits[src >> 6] |= uint64_t{1} << (src & 63u); });
  return true;
}

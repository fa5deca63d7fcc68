#include "image/vx_morph.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "image/vx_block.h"
#include "image/vx_border.h"
#include "image/vx_isa.h"

#if VX_ISA_X86
#include <immintrin.h>
#endif

namespace {

// Comparisons of the two operations: Beats is the strict test for an entering sample, Holds the
// one a rescan uses (a later position holding the extreme wins, so it stays longest).
struct MaxOp {
  static uint8_t Pick(uint8_t a, uint8_t b) { return a > b ? a : b; }
#if VX_ISA_X86
  static __m128i Pick16(__m128i a, __m128i b) { return _mm_max_epu8(a, b); }
  [[gnu::target("avx2")]] static __m256i Pick32(__m256i a, __m256i b) { return _mm256_max_epu8(a, b); }
#endif
  static bool Beats(uint8_t a, uint8_t b) { return a > b; }
  static bool Holds(uint8_t a, uint8_t b) { return a >= b; }
};
struct MinOp {
  static uint8_t Pick(uint8_t a, uint8_t b) { return a < b ? a : b; }
#if VX_ISA_X86
  static __m128i Pick16(__m128i a, __m128i b) { return _mm_min_epu8(a, b); }
  [[gnu::target("avx2")]] static __m256i Pick32(__m256i a, __m256i b) { return _mm256_min_epu8(a, b); }
#endif
  static bool Beats(uint8_t a, uint8_t b) { return a < b; }
  static bool Holds(uint8_t a, uint8_t b) { return a <= b; }
};

template <class Op>
void RowStep(const uint8_t* padded, int32_t count, int32_t kw, uint8_t* out) {
  if (padded == nullptr || out == nullptr) return;
  uint8_t m = 0;
  int32_t c = 0;
  for (int32_t x = 0; x < count; ++x) {
    if (x == 0 || c == 0) {
      m = padded[x];
      c = 0;
      for (int32_t k = 1; k < kw; ++k) {
        if (Op::Holds(padded[x + k], m)) {
          m = padded[x + k];
          c = k;
        }
      }
    } else {
      const uint8_t e = padded[x + kw - 1];
      if (Op::Beats(e, m)) {
        m = e;
        c = kw - 1;
      } else {
        --c;
      }
    }
    out[x] = m;
  }
}

template <class Op>
void ColStep(const uint8_t* top, int32_t cols, uint32_t kh, uint8_t* dstRow, uint8_t* current, uint32_t* counters) {
  if (top == nullptr || dstRow == nullptr || current == nullptr || counters == nullptr) return;
  if (kh == 0) kh = 1;  // an empty window leaves the column as it is, like a window of one row
  const uint8_t* entering = top + static_cast<ptrdiff_t>(kh - 1) * cols;
  for (int32_t x = 0; x < cols; ++x) {
    uint8_t m = current[x];
    uint32_t c = counters[x];
    if (c != 0) {
      --c;
      const uint8_t e = entering[x];
      if (Op::Beats(e, m)) {
        m = e;
        c = kh - 1;
      }
    } else {
      const uint8_t* p = top + x;
      m = *p;
      for (uint32_t k = 1; k < kh; ++k) {
        p += cols;
        if (Op::Holds(*p, m)) {
          m = *p;
          c = k;
        }
      }
    }
    current[x] = m;
    counters[x] = c;
    dstRow[x] = m;
  }
}

// d[i] = Op::Pick(a[i], b[i]) for i = 0 .. n - 1, first element first: d may be a while b lies
// ahead of a in the same buffer (each vector is loaded before any store reaches it). Integer
// picks give the same bytes on every instruction set; the AVX2 form runs where the processor has
// it.
template <class Op>
void PickBaseline(uint8_t* d, const uint8_t* a, const uint8_t* b, int64_t n) {
  int64_t i = 0;
#if VX_ISA_X86
  for (; i + 16 <= n; i += 16) {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), Op::Pick16(va, vb));
  }
#endif
  for (; i < n; ++i) d[i] = Op::Pick(a[i], b[i]);
}

#if VX_ISA_X86
template <class Op>
[[gnu::target("avx2")]] void PickAvx2(uint8_t* d, const uint8_t* a, const uint8_t* b, int64_t n) {
  int64_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
    const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), Op::Pick32(va, vb));
  }
  PickBaseline<Op>(d + i, a + i, b + i, n - i);
}
#endif

using PickFn = void (*)(uint8_t*, const uint8_t*, const uint8_t*, int64_t);

template <class Op>
PickFn PickFor() {
#if VX_ISA_X86
  if (vx_detail::UseAvx2()) return &PickAvx2<Op>;
#endif
  return &PickBaseline<Op>;
}

// In place: line[x] becomes the extreme of line[x .. x + len - 1] for x = 0 .. n - len. Windows
// double (1, 2, 4, ...) and the last step joins two overlapping windows; each step reads entries
// ahead of the one it writes.
void LineExtremes(PickFn pick, uint8_t* line, int64_t n, int32_t len) {
  int32_t have = 1;
  while (have < len) {
    const int32_t step = 2 * have <= len ? have : len - have;
    pick(line, line, line + step, n - have - step + 1);
    have += step;
  }
}

// The same down the n rows of a plane whose rows are width bytes apart, in place except for the
// last step, which writes the first cols columns of the first n - len + 1 rows' results to out
// (rows cols apart). Columns do not mix, so the in-place steps run over the plane as one line.
void PlaneExtremes(PickFn pick, uint8_t* plane, int64_t n, int64_t width, int32_t cols, int32_t len, uint8_t* out) {
  const auto row = [&](int64_t y) { return plane + static_cast<ptrdiff_t>(y * width); };
  int32_t have = 1;
  while (true) {
    const int32_t step = 2 * have <= len ? have : len - have;
    const int64_t valid = n - have - step + 1;
    if (have + step >= len) {
      for (int64_t y = 0; y < valid; ++y) pick(out + static_cast<ptrdiff_t>(y * cols), row(y), row(y + step), cols);
      return;
    }
    pick(plane, plane, row(step), valid * width);
    have += step;
  }
}

template <class Op>
int32_t Morph(const uint8_t* src, int32_t rows, int32_t cols, int32_t kw, int32_t kh, uint8_t* dst) {
  if (src == nullptr || dst == nullptr || rows < 1 || cols < 1 || kw < 0 || kh < 0 || kw > VX_MORPH_MAX_KSIZE ||
      kh > VX_MORPH_MAX_KSIZE)
    return -1;
  const int32_t a = kw / 2;
  const int32_t b = kh / 2;
  const int32_t lenX = kw < 1 ? 1 : kw;
  const int32_t lenY = kh < 1 ? 1 : kh;
  // One plane holds the source with its margins on all four sides: rows b .. b + rows - 1 are the
  // padded source rows, width bytes apart.
  const int64_t width = static_cast<int64_t>(cols) + 2 * static_cast<int64_t>(a);
  const int64_t planeRows = static_cast<int64_t>(rows) + 2 * static_cast<int64_t>(b);
  const int64_t count = VxPlaneCount(planeRows, width);
  if (!VxFitsAlloc(count)) return -1;
  VxBlocks blocks(VxBlocks::kPool);
  auto* margins = blocks.Take<int32_t>(2 * static_cast<int64_t>(a));
  auto* plane = margins != nullptr ? blocks.Take<uint8_t>(count) : nullptr;
  if (plane == nullptr) return -2;
  const auto planeRow = [&](int64_t y) { return plane + static_cast<ptrdiff_t>(y * width); };

  // Horizontal pass. The window of output x starts at padded x (source x - a); an even window
  // reaches one sample further left. The padded rows are one line: a window that runs past the
  // end of its row into the next starts beyond column cols - 1 and is never read.
  for (int32_t i = 0; i < a; ++i) {
    margins[i] = static_cast<int32_t>(VxBorderIndex(static_cast<int64_t>(i) - a, cols, VxBorderRule::kReflect101));
    margins[a + i] =
        static_cast<int32_t>(VxBorderIndex(static_cast<int64_t>(cols) + i, cols, VxBorderRule::kReflect101));
  }
  for (int32_t y = 0; y < rows; ++y) {
    const uint8_t* in = src + static_cast<ptrdiff_t>(static_cast<int64_t>(y) * cols);
    uint8_t* padded = planeRow(static_cast<int64_t>(b) + y);
    for (int32_t i = 0; i < a; ++i) {
      padded[i] = in[margins[i]];
      padded[static_cast<int64_t>(a) + cols + i] = in[margins[a + i]];
    }
    std::memcpy(padded + a, in, static_cast<size_t>(cols));
  }
  const PickFn pick = PickFor<Op>();
  LineExtremes(pick, planeRow(b), static_cast<int64_t>(rows) * width, lenX);
  // Vertical margins, reflected the same way (the first cols columns are all the vertical pass
  // reads).
  for (int32_t i = 0; i < b; ++i) {
    std::memcpy(planeRow(i), planeRow(b + VxBorderIndex(static_cast<int64_t>(i) - b, rows, VxBorderRule::kReflect101)),
                static_cast<size_t>(cols));
    std::memcpy(planeRow(static_cast<int64_t>(b) + rows + i),
                planeRow(b + VxBorderIndex(static_cast<int64_t>(rows) + i, rows, VxBorderRule::kReflect101)),
                static_cast<size_t>(cols));
  }
  // Vertical pass; every source sample has been read, so dst may be src. The windows start at
  // plane rows 0 .. rows - 1 (an even window reaches one row further up) and span the first
  // rows + lenY - 1 rows.
  const int64_t spanned = static_cast<int64_t>(rows) + lenY - 1;
  if (lenY == 1) {
    for (int32_t y = 0; y < rows; ++y)
      std::memcpy(dst + static_cast<ptrdiff_t>(static_cast<int64_t>(y) * cols), planeRow(static_cast<int64_t>(b) + y),
                  static_cast<size_t>(cols));
    return 0;
  }
  PlaneExtremes(pick, plane, spanned, width, cols, lenY, dst);
  return 0;
}

}  // namespace

int32_t VxDilate(const uint8_t* src, int32_t rows, int32_t cols, int32_t /*unused*/, int32_t kw, int32_t kh,
                 uint8_t* dst) {
  return Morph<MaxOp>(src, rows, cols, kw, kh, dst);
}

int32_t VxErode(const uint8_t* src, int32_t rows, int32_t cols, int32_t /*unused*/, int32_t kw, int32_t kh,
                uint8_t* dst) {
  return Morph<MinOp>(src, rows, cols, kw, kh, dst);
}

void VxRowMax_8u(const uint8_t* paddedRow, int32_t count, int32_t kw, uint8_t* out) {
  RowStep<MaxOp>(paddedRow, count, kw, out);
}

void VxRowMin_8u(const uint8_t* paddedRow, int32_t count, int32_t kw, uint8_t* out) {
  RowStep<MinOp>(paddedRow, count, kw, out);
}

void VxColMaxStep_8u(const uint8_t* windowTop, int32_t cols, uint32_t kh, uint8_t* dstRow, uint8_t* current,
                     uint32_t* counters) {
  ColStep<MaxOp>(windowTop, cols, kh, dstRow, current, counters);
}

void VxColMinStep_8u(const uint8_t* windowTop, int32_t cols, uint32_t kh, uint8_t* dstRow, uint8_t* current,
                     uint32_t* counters) {
  ColStep<MinOp>(windowTop, cols, kh, dstRow, current, counters);
}

int32_t VxGenStructElement(uint8_t* mask, int32_t width, int32_t height, int32_t shape) {
  if (mask == nullptr || width < 2 || height < 2) return 0;
  int32_t r = 0;
  int32_t c = 0;
  if (shape == 2) {
    r = height / 2;
    c = width / 2;
  }
  const double inv = r == 0 ? 0.0 : 1.0 / (static_cast<double>(r) * r);
  for (int32_t i = 0; i < height; ++i) {
    int32_t j1 = 0;
    int32_t j2 = 0;
    if (shape == 0) {
      j2 = width;
    } else if (shape == 1) {
      if (i == height / 2) {
        j2 = width;
      } else {
        j1 = width / 2;
        j2 = j1 + 1;
      }
    } else {
      const int32_t dy = i - r;
      if (std::abs(dy) <= r) {
        const auto dx = static_cast<int32_t>(
            c * std::sqrt(static_cast<double>(static_cast<int64_t>(r) * r - static_cast<int64_t>(dy) * dy) * inv));
        j1 = std::max(c - dx, 0);
        j2 = std::min(c + dx + 1, width);
      }
    }
    uint8_t* row = mask + static_cast<ptrdiff_t>(static_cast<int64_t>(i) * width);
    for (int32_t j = 0; j < width; ++j) row[j] = (j >= j1 && j < j2) ? 1 : 0;
  }
  return 0;
}

void VxDilateMask15(const uint8_t* mask, int32_t rows, int32_t cols, int32_t /*unused1*/, int32_t /*unused2*/,
                    uint8_t* out) {
  if (mask == nullptr || out == nullptr || rows < 1 || cols < 1) return;
  const auto at = [cols](int32_t y, int32_t x) { return static_cast<ptrdiff_t>(static_cast<int64_t>(y) * cols + x); };
  for (int32_t y = 0; y < rows; ++y) {
    for (int32_t x = 0; x < cols; ++x) {
      if (mask[at(y, x)] != 1) continue;
      for (int32_t v = std::max(y - 7, 0); v <= std::min(y + 7, rows - 1); ++v)
        for (int32_t u = std::max(x - 7, 0); u <= std::min(x + 7, cols - 1); ++u)
          if (out[at(v, u)] == 0) out[at(v, u)] = 2;
    }
  }
  const int64_t n = static_cast<int64_t>(rows) * cols;
  for (int64_t i = 0; i < n; ++i)
    if (out[i] > 1) out[i] = 1;
}

#include "image/vx_morph.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "image/vx_block.h"

namespace {

// Comparisons of the two operations: Beats is the strict test for an entering sample, Holds the
// one a rescan uses (a later position holding the extreme wins, so it stays longest).
struct MaxOp {
  static bool Beats(uint8_t a, uint8_t b) { return a > b; }
  static bool Holds(uint8_t a, uint8_t b) { return a >= b; }
};
struct MinOp {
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
void ColStep(const uint8_t* top, int32_t cols, uint32_t kh, uint8_t* dstRow, uint8_t* current,
             uint32_t* counters) {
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

// Reflect without the edge, repeated until inside 0..n-1.
int64_t Reflect101(int64_t p, int64_t n) {
  if (n == 1) return 0;
  while (p < 0 || p >= n) p = p < 0 ? -p : 2 * n - p - 2;
  return p;
}

template <class Op>
int32_t Morph(const uint8_t* src, int32_t rows, int32_t cols, int32_t kw, int32_t kh, uint8_t* dst) {
  if (src == nullptr || dst == nullptr || rows < 1 || cols < 1 || kw < 0 || kh < 0) return -1;
  const int32_t a = kw / 2;
  const int32_t b = kh / 2;
  const int64_t rowLen = static_cast<int64_t>(cols) + 2 * static_cast<int64_t>(a);
  const int64_t midRows = static_cast<int64_t>(rows) + 2 * static_cast<int64_t>(b);
  const int64_t mid = VxPlaneCount(midRows, cols);
  if (!VxFitsAlloc(rowLen) || !VxFitsAlloc(mid) || !VxFitsAlloc(8 * static_cast<int64_t>(a)) ||
      !VxFitsAlloc(4 * static_cast<int64_t>(cols)))
    return -1;
  VxPoolBlock<int32_t> margins;
  VxPoolBlock<uint8_t> padded;
  VxPoolBlock<uint8_t> inter;
  VxPoolBlock<uint32_t> counters;
  VxPoolBlock<uint8_t> current;
  if (!margins.Allocate(2 * static_cast<int64_t>(a)) || !padded.Allocate(rowLen) || !inter.Allocate(mid) ||
      !counters.Allocate(cols) || !current.Allocate(cols))
    return -2;

  // Horizontal pass into rows b .. b + rows - 1 of the intermediate plane.
  for (int32_t i = 0; i < a; ++i) {
    margins[i] = static_cast<int32_t>(Reflect101(static_cast<int64_t>(i) - a, cols));
    margins[a + i] = static_cast<int32_t>(Reflect101(static_cast<int64_t>(cols) + i, cols));
  }
  const auto interRow = [&](int64_t y) { return inter.get() + static_cast<ptrdiff_t>(y * cols); };
  for (int32_t y = 0; y < rows; ++y) {
    const uint8_t* in = src + static_cast<ptrdiff_t>(static_cast<int64_t>(y) * cols);
    uint8_t* p = padded.get();
    for (int32_t i = 0; i < a; ++i) {
      p[i] = in[margins[i]];
      p[static_cast<int64_t>(a) + cols + i] = in[margins[a + i]];
    }
    std::memcpy(p + a, in, static_cast<size_t>(cols));
    RowStep<Op>(p, cols, kw, interRow(static_cast<int64_t>(b) + y));
  }
  // Vertical margins, reflected the same way.
  for (int32_t i = 0; i < b; ++i) {
    std::memcpy(interRow(i), interRow(b + Reflect101(static_cast<int64_t>(i) - b, rows)),
                static_cast<size_t>(cols));
    std::memcpy(interRow(static_cast<int64_t>(b) + rows + i),
                interRow(b + Reflect101(static_cast<int64_t>(rows) + i, rows)), static_cast<size_t>(cols));
  }
  // Vertical pass; every source sample has been read, so dst may be src.
  for (int32_t y = 0; y < rows; ++y)
    ColStep<Op>(interRow(y), cols, static_cast<uint32_t>(kh), dst + static_cast<ptrdiff_t>(static_cast<int64_t>(y) * cols),
                current.get(), counters.get());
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

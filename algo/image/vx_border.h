// Border rules and the one padding core of the library.
//
// A position p outside 0..n-1 takes the sample of VxBorderIndex(p, n, rule):
//   kMirror      edge repeated       .. c1 c0 | c0 c1 ..   (-1 takes 0, n takes n-1)
//   kReflect101  edge not repeated   .. c2 c1 | c0 c1 ..   (-1 takes 1, n takes n-2)
//   kReplicate   the nearest edge    .. c0 c0 | c0 c1 ..
// Mirror and reflect repeat periodically for margins wider than the plane (a single sample
// reflects onto itself), so every position has its sample in O(1).
//
// VxPadPlane copies a plane into the middle of a larger one and fills the four margins by a rule
// (like OpenCV's copyMakeBorder): every pad or bordered copy of the library goes through it.
//
//   VxPadPlane(src, cols, rows, cols, dst, cols + 2 * px, {py, py, px, px}, VxBorderRule::kMirror);
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

enum class VxBorderRule : uint8_t { kMirror, kReflect101, kReplicate };

// The source position 0..n-1 that position p takes (n >= 1).
inline int64_t VxBorderIndex(int64_t p, int64_t n, VxBorderRule rule) {
  if (p >= 0 && p < n) return p;
  if (rule == VxBorderRule::kReplicate || n == 1) return p < 0 ? 0 : n - 1;
  if (rule == VxBorderRule::kMirror) {
    // Period 2n: -1-k takes k.
    const int64_t period = 2 * n;
    int64_t q = p % period;
    if (q < 0) q += period;
    return q < n ? q : period - 1 - q;
  }
  // Reflect101: period 2n-2, even in p.
  const int64_t period = 2 * n - 2;
  int64_t q = (p < 0 ? -p : p) % period;
  return q < n ? q : period - q;
}

struct VxMargins {
  int32_t top;
  int32_t bottom;
  int32_t left;
  int32_t right;
};

// Copies the rows x cols plane src (rows srcStride samples apart) into dst (rows dstStride samples
// apart) at row m.top, column m.left, each sample converted to D, then fills the margins by rule:
// the sides of every copied row first, then the top and bottom rows as whole padded rows (so the
// corners follow the rows). dst needs rows + m.top + m.bottom rows of at least
// m.left + cols + m.right samples. The caller checks the arguments: rows, cols >= 1 and margins
// >= 0. src and dst must not overlap.
template <class S, class D>
void VxPadPlane(const S* src, ptrdiff_t srcStride, int32_t rows, int32_t cols, D* dst, ptrdiff_t dstStride, VxMargins m,
                VxBorderRule rule) {
  const auto row = [&](int64_t y) { return dst + static_cast<ptrdiff_t>(y) * dstStride; };
  for (int32_t y = 0; y < rows; ++y) {
    const S* in = src + static_cast<ptrdiff_t>(y) * srcStride;
    D* out = row(m.top + static_cast<int64_t>(y)) + m.left;
    for (int32_t x = 0; x < cols; ++x) out[x] = static_cast<D>(in[x]);
    for (int32_t k = 1; k <= m.left; ++k) out[-k] = out[VxBorderIndex(-k, cols, rule)];
    for (int32_t k = 0; k < m.right; ++k)
      out[cols + k] = out[VxBorderIndex(static_cast<int64_t>(cols) + k, cols, rule)];
  }
  const size_t bytes =
      sizeof(D) * (static_cast<size_t>(m.left) + static_cast<size_t>(cols) + static_cast<size_t>(m.right));
  for (int32_t k = 1; k <= m.top; ++k) std::memcpy(row(m.top - k), row(m.top + VxBorderIndex(-k, rows, rule)), bytes);
  for (int32_t k = 0; k < m.bottom; ++k)
    std::memcpy(row(m.top + static_cast<int64_t>(rows) + k),
                row(m.top + VxBorderIndex(static_cast<int64_t>(rows) + k, rows, rule)), bytes);
}

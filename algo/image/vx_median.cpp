#include "image/vx_median.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "image/vx_block.h"
#include "image/vx_log.h"
#include "image/vx_pad.h"

namespace {

// Index of the smallest value among v[from..n-1]; a later index wins only when strictly smaller.
uint32_t IndexOfMin(const float* v, uint32_t from, uint32_t n) {
  uint32_t m = from;
  for (uint32_t j = from + 1; j < n; ++j)
    if (v[j] < v[m]) m = j;
  return m;
}

// A 256-bin histogram of a window with its median m (the smallest level whose cumulative count
// reaches t) and c, the count of samples at or below m.
struct MedianHistogram {
  uint32_t bins[256];
  int32_t m;
  uint32_t c;

  void Add(uint8_t v) {
    ++bins[v];
    if (v <= m) ++c;
  }
  void Remove(uint8_t v) {
    --bins[v];
    if (v <= m) --c;
  }
  // Moves m to the median again after samples entered and left.
  void Settle(uint32_t t) {
    if (c < t) {
      while (c < t) c += bins[++m];
      return;
    }
    while (bins[m] == 0) --m;
    while (c >= t) c -= bins[m--];
    c += bins[++m];
  }
};

// The 3 x 3 medians of one output row from the three padded rows around it: the fifth smallest of
// nine by a 19-step exchange network of min and max, across the row so that it vectorises.
void Median3x3Row(const uint8_t* up, const uint8_t* mid, const uint8_t* down, int64_t cols, uint8_t* out) {
  for (int64_t x = 0; x < cols; ++x) {
    uint8_t p[9] = {up[x], up[x + 1], up[x + 2], mid[x], mid[x + 1], mid[x + 2], down[x], down[x + 1], down[x + 2]};
    const auto sort = [&p](int a, int b) {
      const uint8_t lo = p[a] < p[b] ? p[a] : p[b];
      const uint8_t hi = p[a] < p[b] ? p[b] : p[a];
      p[a] = lo;
      p[b] = hi;
    };
    sort(1, 2);
    sort(4, 5);
    sort(7, 8);
    sort(0, 1);
    sort(3, 4);
    sort(6, 7);
    sort(1, 2);
    sort(4, 5);
    sort(7, 8);
    sort(0, 3);
    sort(5, 8);
    sort(4, 7);
    sort(3, 6);
    sort(1, 4);
    sort(2, 5);
    sort(4, 7);
    sort(4, 2);
    sort(6, 4);
    sort(4, 2);
    out[x] = p[4];
  }
}

}  // namespace

int32_t GetMiddleValue(const float* data, uint32_t n, float* out) {
  if (data == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:GetMiddleValue...pData == NULL\n");
    return -1;
  }
  if (out == nullptr || n == 0) return -1;
  VxBlocks blocks;
  if (!VxFitsAlloc(static_cast<int64_t>(n) * 4)) return -1;
  float* v = blocks.Take<float>(n);
  if (v == nullptr) return -2;
  std::memcpy(v, data, static_cast<size_t>(n) * sizeof(float));
  // Pass i drops the minimum of v[i..n-1]: the value at i takes its place.
  for (uint32_t i = 0; i < n / 2; ++i) v[IndexOfMin(v, i, n)] = v[i];
  *out = v[IndexOfMin(v, n / 2, n)];
  return 0;
}

int32_t VxMedianFilter_u8(const uint8_t* src, uint16_t cols, uint16_t rows, uint16_t r, uint8_t* dst) {
  if (src == nullptr || dst == nullptr) return -3;
  if (cols == 0 || rows == 0) return 0;
  if (r > 0 && (r >= rows || r >= cols)) return -1;
  const int64_t side = 2 * static_cast<int64_t>(r) + 1;
  const int64_t w = static_cast<int64_t>(cols) + 2 * r;
  const int64_t h = static_cast<int64_t>(rows) + 2 * r;
  VxBlocks blocks;
  if (!VxFitsAlloc(w * h)) return -1;
  // r = 1 (the small sensors' binarisation) takes the exchange network, larger windows the
  // sliding histograms.
  uint8_t* padded = blocks.Take<uint8_t>(w * h);
  auto* down = padded != nullptr && r != 1 ? blocks.Take<MedianHistogram>(1) : nullptr;
  auto* across = down != nullptr ? blocks.Take<MedianHistogram>(1) : nullptr;
  if (padded == nullptr || (r != 1 && across == nullptr)) return -2;
  VxReflectFill_u8(src, rows, cols, r, padded);
  if (r == 1) {
    for (int64_t y = 0; y < rows; ++y) {
      const uint8_t* up = padded + static_cast<ptrdiff_t>(y * w);
      Median3x3Row(up, up + w, up + 2 * w, cols, dst + static_cast<ptrdiff_t>(y * cols));
    }
    return 0;
  }

  const auto at = [&](int64_t y, int64_t x) { return padded[static_cast<size_t>(y * w + x)]; };
  const uint32_t t = static_cast<uint32_t>((side * side) >> 1) + 1;
  MedianHistogram& col0 = *down;
  MedianHistogram& row = *across;
  for (int64_t y = 0; y < side; ++y)
    for (int64_t x = 0; x < side; ++x) ++col0.bins[at(y, x)];
  col0.m = -1;
  col0.c = 0;
  col0.Settle(t);

  for (int64_t y = 0; y < rows; ++y) {
    if (y > 0) {
      for (int64_t x = 0; x < side; ++x) {
        col0.Remove(at(y - 1, x));
        col0.Add(at(y - 1 + side, x));
      }
      col0.Settle(t);
    }
    uint8_t* out = dst + static_cast<ptrdiff_t>(y * cols);
    out[0] = static_cast<uint8_t>(col0.m);
    row = col0;
    for (int64_t x = 1; x < cols; ++x) {
      for (int64_t k = 0; k < side; ++k) {
        row.Remove(at(y + k, x - 1));
        row.Add(at(y + k, x - 1 + side));
      }
      row.Settle(t);
      out[x] = static_cast<uint8_t>(row.m);
    }
  }
  return 0;
}

int32_t VxCrossMedian_u8(const uint8_t* src, uint16_t cols, uint16_t rows, uint8_t* dst) {
  if (src == nullptr || dst == nullptr || cols < 2 || rows < 2) return -1;
  const auto at = [&](int32_t y, int32_t x) { return src[static_cast<ptrdiff_t>(y) * cols + x]; };
  for (int32_t y = 0; y < rows; ++y) {
    const int32_t up = y > 0 ? y - 1 : y + 1;
    const int32_t down = y + 1 < rows ? y + 1 : y - 1;
    for (int32_t x = 0; x < cols; ++x) {
      const int32_t left = x > 0 ? x - 1 : x + 1;
      const int32_t right = x + 1 < cols ? x + 1 : x - 1;
      int32_t five[5] = {at(y, x), at(y, left), at(y, right), at(up, x), at(down, x)};
      VxShellSort5(five);
      dst[static_cast<ptrdiff_t>(y) * cols + x] = static_cast<uint8_t>(five[2]);
    }
  }
  return 0;
}

int32_t VxShellSort5(int32_t values[5]) {
  if (values == nullptr) return -1;
  for (int32_t gap : {2, 1}) {
    for (int32_t i = gap; i < 5; ++i) {
      const int32_t v = values[i];
      int32_t j = i;
      for (; j >= gap && values[j - gap] > v; j -= gap) values[j] = values[j - gap];
      values[j] = v;
    }
  }
  return 0;
}

/*
 * Computes per-pixel statistics over rectangular windows. Local means go through a mirror-padded
 * 32-bit copy and its integral image. Local minima and maxima come either from a separable pass
 * clipped to the plane or from a brute-force scan of a mirror-padded copy. An 11 x 11 mean and
 * variance come from running column and window sums over a reflect-padded copy. Each function
 * checks its arguments and working buffers before writing any output. The three mean entry points
 * differ only in sample type, fill routine and output clamp.
 */
#include "image/vx_local_stats.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "image/vx_block.h"
#include "image/vx_numeric.h"
#include "image/vx_pad.h"

namespace {

// The local mean family: mirror pad into a 32-bit plane, integral, four reads per pixel.
template <class S, class D, class Fill>
int32_t LocalMean(const S* src, int32_t cols, int32_t rows, int32_t rx, int32_t ry, D* dst, Fill fill, int64_t lo,
                  int64_t hi) {
  if (src == nullptr || dst == nullptr || cols < 0 || rows < 0 || rx < 0 || ry < 0 || rx > cols || ry > rows) return -1;
  const int64_t w = static_cast<int64_t>(cols) + 2 * static_cast<int64_t>(rx);
  const int64_t h = static_cast<int64_t>(rows) + 2 * static_cast<int64_t>(ry);
  // The integral has one more row and column than the padded plane; its byte size is checked
  // before any buffer is taken.
  const int64_t cells = VxPlaneCount(w + 1, h + 1);
  if (cells < 0 || !VxFitsAlloc(cells * 4)) return -1;
  VxBlocks blocks;
  int32_t* padded = blocks.Take<int32_t>(w * h);
  uint32_t* integral = padded != nullptr ? blocks.Take<uint32_t>(cells) : nullptr;
  if (integral == nullptr) return -1;
  // Both radii are below the padded sides, so the window count fits too.
  const int64_t n = (2 * static_cast<int64_t>(rx) + 1) * (2 * static_cast<int64_t>(ry) + 1);
  // The fill takes rows before cols and the vertical radius before the horizontal one.
  fill(src, rows, cols, ry, rx, padded);
  VxIntegral_s32(padded, static_cast<int32_t>(w), static_cast<int32_t>(h), integral);

  const float count = static_cast<float>(n);
  const int64_t iw = w + 1;
  const uint32_t* in = integral;
  for (int32_t y = 0; y < rows; ++y) {
    // Integral rows y and y + 2ry + 1 bound padded rows y..y + 2ry, which are image rows y - ry ..
    // y + ry; columns x and x + 2rx + 1 bound the window in the same way.
    const uint32_t* top = in + static_cast<ptrdiff_t>(y * iw);
    const uint32_t* bottom = in + static_cast<ptrdiff_t>((y + 2 * static_cast<int64_t>(ry) + 1) * iw);
    D* out = dst + static_cast<ptrdiff_t>(static_cast<int64_t>(y) * cols);
    for (int32_t x = 0; x < cols; ++x) {
      const int64_t right = x + 2 * static_cast<int64_t>(rx) + 1;
      // The four reads combine in wrapping unsigned arithmetic and are then read as int32, so the
      // window sum is exact whenever it fits in int32, negative int32 samples included.
      const auto sum = static_cast<int32_t>(bottom[right] - top[right] - bottom[x] + top[x]);
      const float m = static_cast<float>(sum) / count;
      // Adding 0.5 before the truncating conversion rounds non-negative means to nearest: in a 3 x
      // 3 window a sum of 100 gives 11.1, hence 11, and a sum of 104 gives 11.6, hence 12.
      const int64_t v = vx_cvtt_i32(static_cast<double>(m) + 0.5);
      out[x] = static_cast<D>(std::clamp(v, lo, hi));
    }
  }
  return 0;
}

}  // namespace

int32_t VxLocalMeanInt_8u(const int32_t* src, int32_t cols, int32_t rows, int32_t rx, int32_t ry, int32_t* dst) {
  return LocalMean(src, cols, rows, rx, ry, dst, VxMirrorFill_s32, INT32_MIN, INT32_MAX);
}

int32_t VxLocalMean_8u(const uint8_t* src, int32_t cols, int32_t rows, int32_t rx, int32_t ry, uint8_t* dst) {
  return LocalMean(src, cols, rows, rx, ry, dst, VxMirrorFill_u8u32, 0, 255);
}

int32_t VxLocalMean_16u(const uint16_t* src, int32_t cols, int32_t rows, int32_t rx, int32_t ry, uint16_t* dst) {
  return LocalMean(src, cols, rows, rx, ry, dst, VxMirrorFill_u16u32, 0, 65535);
}

// No padding here: windows are clipped at the plane's edges, and rows come before cols in the
// arguments.
int32_t VxLocalMinMax_8u(const uint16_t* src, int32_t rows, int32_t cols, int32_t r, uint16_t* minPlane,
                         uint16_t* maxPlane) {
  if (src == nullptr || minPlane == nullptr || maxPlane == nullptr || rows < 0 || cols < 0 || r < 0) return -1;
  const int64_t n = static_cast<int64_t>(rows) * cols;
  VxBlocks blocks;
  uint16_t* rowMin = blocks.Take<uint16_t>(n);
  uint16_t* rowMax = rowMin != nullptr ? blocks.Take<uint16_t>(n) : nullptr;
  if (rowMax == nullptr) return -1;
  const auto at = [cols](int32_t y, int32_t x) { return static_cast<ptrdiff_t>(static_cast<int64_t>(y) * cols + x); };
  // The row pass keeps the min and max over x - r .. x + r; the column pass then takes those over
  // y - r .. y + r, which equals the clipped square. With r = 1 at x = 0, only columns 0 and 1 are
  // read.
  for (int32_t y = 0; y < rows; ++y) {
    for (int32_t x = 0; x < cols; ++x) {
      const int32_t x0 = x > r ? x - r : 0;
      const int32_t x1 = static_cast<int32_t>(std::min<int64_t>(cols - 1, static_cast<int64_t>(x) + r));
      uint16_t mn = src[at(y, x0)];
      uint16_t mx = mn;
      for (int32_t i = x0 + 1; i <= x1; ++i) {
        mn = std::min(mn, src[at(y, i)]);
        mx = std::max(mx, src[at(y, i)]);
      }
      rowMin[at(y, x)] = mn;
      rowMax[at(y, x)] = mx;
    }
  }
  for (int32_t x = 0; x < cols; ++x) {
    for (int32_t y = 0; y < rows; ++y) {
      const int32_t y0 = y > r ? y - r : 0;
      const int32_t y1 = static_cast<int32_t>(std::min<int64_t>(rows - 1, static_cast<int64_t>(y) + r));
      uint16_t mn = rowMin[at(y0, x)];
      uint16_t mx = rowMax[at(y0, x)];
      for (int32_t i = y0 + 1; i <= y1; ++i) {
        mn = std::min(mn, rowMin[at(i, x)]);
        mx = std::max(mx, rowMax[at(i, x)]);
      }
      minPlane[at(y, x)] = mn;
      maxPlane[at(y, x)] = mx;
    }
  }
  return 0;
}

int32_t VxLocalMaxMin_u8(const uint8_t* src, int32_t cols, int32_t rows, int32_t rx, int32_t ry, uint8_t* maxPlane,
                         uint8_t* minPlane) {
  if (src == nullptr || cols < 0 || rows < 0 || rx < 0 || ry < 0 || rx > cols || ry > rows) return -1;
  const int64_t w = static_cast<int64_t>(cols) + 2 * static_cast<int64_t>(rx);
  const int64_t h = static_cast<int64_t>(rows) + 2 * static_cast<int64_t>(ry);
  VxBlocks blocks;
  uint8_t* padded = blocks.Take<uint8_t>(VxPlaneCount(w, h));
  if (padded == nullptr) return -1;
  // Padded position (y, x) is the window's top-left corner, image position (y - ry, x - rx).
  VxMirrorFill_u8(src, rows, cols, ry, rx, padded);
  for (int32_t y = 0; y < rows; ++y) {
    for (int32_t x = 0; x < cols; ++x) {
      const uint8_t* block = padded + static_cast<ptrdiff_t>(y * w + x);
      uint8_t mx = block[0];
      uint8_t mn = block[0];
      for (int64_t i = 0; i <= 2 * static_cast<int64_t>(ry); ++i) {
        const uint8_t* line = block + static_cast<ptrdiff_t>(i * w);
        for (int64_t j = 0; j <= 2 * static_cast<int64_t>(rx); ++j) {
          mx = std::max(mx, line[j]);
          mn = std::min(mn, line[j]);
        }
      }
      const auto at = static_cast<ptrdiff_t>(static_cast<int64_t>(y) * cols + x);
      // Either output may be null; that plane is then not written.
      if (maxPlane != nullptr) maxPlane[at] = mx;
      if (minPlane != nullptr) minPlane[at] = mn;
    }
  }
  return 0;
}

int32_t VxLocalMeanVar_8u(const uint8_t* src, uint16_t cols, uint16_t rows, uint16_t /*unused*/, float* mean,
                          float* variance) {
  constexpr int32_t kRadius = 5;
  constexpr int32_t kSide = 2 * kRadius + 1;
  if (src == nullptr || mean == nullptr || variance == nullptr) return -1;
  // The reflect margin of 5 needs 6 samples in each direction.
  if (rows <= kRadius || cols <= kRadius) return -1;
  const int64_t w = static_cast<int64_t>(cols) + 2 * kRadius;
  const int64_t h = static_cast<int64_t>(rows) + 2 * kRadius;
  // Checks the byte size of the largest plane, the int32 squares.
  if (!VxFitsAlloc(w * h * 4)) return -1;
  VxBlocks blocks;
  uint8_t* padded = blocks.Take<uint8_t>(w * h);
  int32_t* squares = padded != nullptr ? blocks.Take<int32_t>(w * h) : nullptr;
  int32_t* colSum = squares != nullptr ? blocks.Take<int32_t>(w) : nullptr;
  int32_t* colSum2 = colSum != nullptr ? blocks.Take<int32_t>(w) : nullptr;
  if (colSum2 == nullptr) return -2;
  VxReflectFill_u8(src, rows, cols, kRadius, padded);
  // Squares are at most 65025, and window sums of them stay below 121 x 65025 < 2^24, so the float
  // sums below hold them exactly.
  for (int64_t i = 0; i < w * h; ++i) squares[i] = static_cast<int32_t>(padded[i]) * padded[i];

  const auto paddedRow = [&](int64_t y) { return padded + static_cast<ptrdiff_t>(y * w); };
  const auto squareRow = [&](int64_t y) { return squares + static_cast<ptrdiff_t>(y * w); };
  // colSum starts as the sum over padded rows 0..10, the window rows of image row 0.
  for (int64_t y = 0; y < kSide; ++y) {
    for (int64_t c = 0; c < w; ++c) {
      colSum[c] += paddedRow(y)[c];
      colSum2[c] += squareRow(y)[c];
    }
  }
  for (int32_t y = 0; y < rows; ++y) {
    float s = 0.0f;
    float s2 = 0.0f;
    for (int32_t c = 0; c < kSide; ++c) {
      s += static_cast<float>(colSum[c]);
      s2 += static_cast<float>(colSum2[c]);
    }
    float* meanRow = mean + static_cast<ptrdiff_t>(static_cast<int64_t>(y) * cols);
    float* varRow = variance + static_cast<ptrdiff_t>(static_cast<int64_t>(y) * cols);
    for (int32_t x = 0;; ++x) {
      // 0.008264462 is 1 / 121 and the variance factor is 1 / 121^2, so the variance is s2 / 121 -
      // (s / 121)^2. A flat window of 10s has s = 1210, s2 = 12100 and variance 0.
      meanRow[x] = s * 0.008264462f;
      varRow[x] = (s2 * 121.0f - s * s) * 6.887052586534992e-05f;
      // The break comes before the slide: at x = cols - 1 the slide would read colSum[cols + 10],
      // one past the w entries.
      if (x + 1 >= cols) break;
      s = s - static_cast<float>(colSum[x]) + static_cast<float>(colSum[x + kSide]);
      s2 = s2 - static_cast<float>(colSum2[x]) + static_cast<float>(colSum2[x + kSide]);
    }
    // The last row likewise skips moving the column sums, which would read padded row h; otherwise
    // row y leaves and row y + 11 enters.
    if (y + 1 < rows) {
      const uint8_t* enter = paddedRow(static_cast<int64_t>(y) + kSide);
      const uint8_t* leave = paddedRow(y);
      const int32_t* enter2 = squareRow(static_cast<int64_t>(y) + kSide);
      const int32_t* leave2 = squareRow(y);
      for (int64_t c = 0; c < w; ++c) {
        colSum[c] += enter[c] - leave[c];
        colSum2[c] += enter2[c] - leave2[c];
      }
    }
  }
  return 0;
}

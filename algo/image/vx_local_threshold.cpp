/*
 * Box means over reflect-padded 8-bit planes, with the binarisations and smoothings built on them.
 * VxBoxMean_u8 is the core: VxLocalMeanBin_u8 thresholds against it, and VxSmooth3x3_u8 runs it
 * with r = 1 (after a median for modes 2 and 3, then VxStretchTo254_u8 for mode 3).
 * VxSauvolaBin_u8 uses the 11 x 11 mean and variance instead. Functions that take working planes
 * check ok() on their VxBlocks before writing dst.
 */
#include "image/vx_local_threshold.h"

#include <cmath>
#include <cstring>

#include "image/vx_block.h"
#include "image/vx_image_utils.h"
#include "image/vx_local_stats.h"
#include "image/vx_median.h"
#include "image/vx_numeric.h"
#include "image/vx_pad.h"

int32_t VxBoxMean_u8(const uint8_t* src, uint16_t cols, uint16_t rows, uint16_t r, uint8_t* dst) {
  if (src == nullptr || dst == nullptr || r >= rows || r >= cols) return -1;
  const int32_t w = cols;
  const int32_t h = rows;
  const int32_t span = 2 * static_cast<int32_t>(r) + 1;
  const int32_t pw = w + 2 * r;
  // Sizes in 32 bits: a padded plane of more than 65535 bytes is common.
  VxBlocks blocks;
  // The padded plane has 2r extra rows and columns, so the window of output row y covers padded
  // rows y..y+2r and that of column x covers padded columns x..x+2r.
  uint8_t* padded = blocks.Take<uint8_t>(static_cast<int64_t>(h + 2 * r) * pw);
  uint32_t* colSums = blocks.Take<uint32_t>(pw);
  if (!blocks.ok()) return -2;
  VxReflectFill_u8(src, rows, cols, r, padded);

  // The column sums start as the first span padded rows, the vertical window of output row 0.
  uint32_t* sums = colSums;
  for (int32_t k = 0; k < span; ++k) {
    const uint8_t* row = padded + static_cast<ptrdiff_t>(k) * pw;
    for (int32_t x = 0; x < pw; ++x) sums[x] += row[x];
  }
  const float f = 1.0f / static_cast<float>(span * span);
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* out = dst + static_cast<ptrdiff_t>(y) * w;
    float s = 0.0f;
    // The row's window sum starts as the first span column sums; the loop then slides it one
    // column at a time. For example, r = 1 with nine pixels summing to 100 gives 100 x (1/9),
    // which truncates to 11.
    for (int32_t k = 0; k < span; ++k) s += static_cast<float>(sums[k]);
    for (int32_t x = 0;; ++x) {
      const int32_t v = vx_cvtt_i32(s * f);
      out[x] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
      // Breaking before the slide keeps sums[x + span] inside the pw entries: at x = w - 1 it
      // would index pw.
      if (x + 1 == w) break;
      s = s - static_cast<float>(sums[x]);
      s = s + static_cast<float>(sums[x + span]);
    }
    // The same break on the last row keeps padded row y + span, which would be row h + 2r, from
    // being read.
    if (y + 1 == h) break;
    const uint8_t* enter = padded + static_cast<ptrdiff_t>(y + span) * pw;
    const uint8_t* leave = padded + static_cast<ptrdiff_t>(y) * pw;
    // Moving down one row adds padded row y + span and drops row y. The dropped row is part of the
    // sum, so the unsigned result stays exact.
    for (int32_t x = 0; x < pw; ++x) sums[x] = sums[x] + enter[x] - leave[x];
  }
  return 0;
}

int32_t VxBoxMeanMirror_8u(const uint8_t* src, uint16_t rows, uint16_t cols, uint16_t r, uint8_t* dst) {
  return VxBoxMean_u8(src, cols, rows, r, dst);
}

int32_t VxLocalMeanBin_u8(const uint8_t* src, uint16_t cols, uint16_t rows, uint8_t keep, uint16_t r, int32_t offset,
                          uint8_t* dst) {
  if (src == nullptr || dst == nullptr || keep > 1 || r >= rows || r >= cols) return -1;
  const int64_t n = static_cast<int64_t>(rows) * cols;
  VxBlocks blocks;
  uint8_t* work = blocks.Take<uint8_t>(n);
  uint8_t* mean = blocks.Take<uint8_t>(n);
  if (!blocks.ok()) return -2;
  // Inverting with keep 0 makes the test pick pixels that are dark against their neighbourhood.
  for (int64_t i = 0; i < n; ++i) work[i] = keep == 0 ? static_cast<uint8_t>(255 - src[i]) : src[i];
  const int32_t rc = VxBoxMean_u8(work, cols, rows, r, mean);
  if (rc != 0) return rc;
  for (int64_t i = 0; i < n; ++i) {
    // For example, a mean of 100 and an offset of -10 give a limit of 90, so v = 95 yields 255 and
    // v = 85 yields 0.
    const int64_t limit = static_cast<int64_t>(mean[i]) + offset;
    dst[i] = static_cast<float>(work[i]) >= static_cast<float>(limit) ? 255 : 0;
  }
  return 0;
}

int32_t VxSauvolaBin_u8(const uint8_t* src, uint16_t cols, uint16_t rows, uint8_t, uint64_t, float k, uint8_t* dst) {
  if (src == nullptr || dst == nullptr) return -1;
  const int64_t n = static_cast<int64_t>(rows) * cols;
  VxBlocks blocks;
  uint8_t* inverted = blocks.Take<uint8_t>(n);
  float* mean = blocks.Take<float>(n);
  float* variance = blocks.Take<float>(n);
  if (!blocks.ok()) return -2;
  for (int64_t i = 0; i < n; ++i) inverted[i] = static_cast<uint8_t>(255 - src[i]);
  // The statistics come from the inverted plane, the same one compared against the threshold
  // below.
  if (VxLocalMeanVar_8u(inverted, cols, rows, 0, mean, variance) != 0) return -3;
  // kk is k / 128, so T = m x (1 + k x (s / 128 - 1)). For example, m = 100, s2 = 4096 and k = 0.5
  // give s = 64 and T = 64 x 0.390625 + 50 = 75, so v = 70 yields 255.
  const float kk = k * 0.0078125f;
  const float rest = 1.0f - k;
  for (int64_t i = 0; i < n; ++i) {
    const float m = mean[i];
    const float t = std::sqrt(variance[i]) * (m * kk) + m * rest;
    dst[i] = t > static_cast<float>(inverted[i]) ? 255 : 0;
  }
  return 0;
}

int32_t VxSmooth3x3_u8(const uint8_t* src, uint16_t rows, uint16_t cols, uint8_t mode, uint8_t* dst) {
  if (src == nullptr || dst == nullptr) return -1;
  // An empty plane succeeds with nothing written. This check comes ahead of the side-1 check,
  // because a side of 1 is one the r = 1 reflection cannot serve.
  if (rows == 0 || cols == 0) return 0;
  if (rows == 1 || cols == 1) return -1;
  if (mode != 2 && mode != 3) return VxBoxMean_u8(src, cols, rows, 1, dst);
  // The median goes to a private plane so that dst is written only once the mean has its buffers.
  VxBlocks blocks;
  uint8_t* median = blocks.Take<uint8_t>(static_cast<int64_t>(rows) * cols);
  if (!blocks.ok()) return -2;
  int32_t rc = VxMedianFilter_u8(src, cols, rows, 1, median);
  if (rc == 0) rc = VxBoxMean_u8(median, cols, rows, 1, dst);
  // Any failure other than -1 from either step becomes -2.
  if (rc != 0) return rc == -1 ? -1 : -2;
  // The stretch runs in place on dst, after the mean.
  if (mode == 3) VxStretchTo254_u8(dst, rows, cols, dst);
  return 0;
}

void VxStretchTo254_u8(const uint8_t* src, uint16_t a, uint16_t b, uint8_t* dst) {
  if (src == nullptr || dst == nullptr) return;
  const int64_t n = static_cast<int64_t>(a) * b;
  uint8_t lo = 0, hi = 0;
  if (n > 0) VxMinMax_u8(src, a, b, &lo, &hi);
  // A flat plane would divide by zero in g, so it becomes all zeros, as does a single pixel.
  if (n < 2 || lo == hi) {
    std::memset(dst, 0, static_cast<size_t>(n));
    return;
  }
  // For example, lo = 10 and hi = 137 give g = 2, so 10 maps to 0 and 137 maps to 254.
  const float g = 254.0f / static_cast<float>(hi - lo);
  for (int64_t i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>(vx_cvtt_i32(static_cast<float>(src[i] - lo) * g));
}

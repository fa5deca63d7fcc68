#include "image/vx_grey_stretch.h"

#include <algorithm>
#include <cmath>

#include "image/vx_log.h"
#include "image/vx_mean_std.h"
#include "image/vx_numeric.h"
#include "image/vx_block.h"

namespace {

constexpr int32_t kBins = 400;

// 32-bit signed division truncating toward zero, with the one overflowing quotient wrapped
// instead of trapping.
int32_t DivTrunc32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<int64_t>(a) / static_cast<int64_t>(b));
}

// The histogram boundary of a bin index: (index * range + 200) / 399 + min, 32-bit.
int32_t BinValue(int32_t index, int32_t range, int32_t min) {
  return vx_wrap_add_i32(DivTrunc32(vx_wrap_add_i32(vx_wrap_mul_i32(index, range), 200), 399), min);
}

// The first bin, walking from `from` by `step` down to (not past) `last`, at which the running
// weight passes t; one bin back when t lies nearer the bin's start. 0 when no bin qualifies.
int32_t WalkToWeight(const int64_t* hist, int32_t from, int32_t last, int32_t step, int64_t t) {
  int64_t c = 0;
  for (int32_t i = from;; i += step) {
    if (c + hist[i] > t) return t - c < c + hist[i] - t ? i - 1 : i;
    c += hist[i];
    if (i == last) return 0;
  }
}

}  // namespace

void VxGetBoundaryByHist(const int32_t* src, const uint8_t* mask, int32_t rows, int32_t cols, int32_t* upper,
                         int32_t* lower) {
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...enter\n", __func__);
  *upper = 0;
  *lower = 0;
  const int64_t n = static_cast<int64_t>(rows) * cols;
  int32_t min = INT32_MAX;
  int32_t max = INT32_MIN;
  int32_t count = 0;
  for (int64_t i = 0; i < n; ++i) {
    if (mask[i] == 0) continue;
    min = std::min(min, src[i]);
    max = std::max(max, src[i]);
    ++count;
  }
  // With no masked sample the range wraps to 1 and the histogram stays empty.
  const int32_t range = vx_wrap_sub_i32(max, min);

  int64_t hist[kBins] = {};
  if (range > 0) {
    for (int64_t i = 0; i < n; ++i) {
      if (mask[i] == 0) continue;
      const int64_t t = vx_wrap_mul_i32(vx_wrap_sub_i32(src[i], min), kBins - 1);
      const int64_t b = t / range;
      const int64_t f = t - b * range;
      const auto bin = static_cast<int32_t>(std::clamp<int64_t>(b, 0, kBins - 1));
      hist[bin] += range - f;
      hist[bin < kBins - 1 ? bin + 1 : bin] += f;
    }
  }
  const int64_t t = static_cast<int64_t>(count) * range / 200;

  *lower = BinValue(WalkToWeight(hist, 0, kBins - 1, 1, t), range, min);
  // Kept as tuned: the downward walk also steps back to j - 1 (toward the lower values) when t
  // lies nearer the start of the walk's bin, and bin 0 is never visited.
  *upper = BinValue(WalkToWeight(hist, kBins - 1, 1, -1, t), range, min);
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...leave\n", __func__);
}

void VxGetBoundaryBySigma(const int32_t* src, const uint8_t* mask, int32_t rows, int32_t cols, int32_t* upper,
                          int32_t* lower) {
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...enter\n", __func__);
  const int64_t n = static_cast<int64_t>(rows) * cols;
  int64_t s = 0;
  int64_t q = 0;
  int64_t count = 0;
  for (int64_t i = 0; i < n; ++i) {
    if (mask[i] == 0) continue;
    const int64_t v = src[i];
    s += v;
    q += v * v;
    ++count;
  }
  if (count <= 100) {
    *upper = 0;
    *lower = 0;
  } else {
    const int64_t mean = (s + (count >> 1)) / count;
    const int64_t var = (q + (count >> 1)) / count - mean * mean;
    const auto m = static_cast<int32_t>(mean);
    int32_t spread = 3;
    if (var > 0) {
      const float root = std::sqrt(static_cast<float>(static_cast<int32_t>(var)));
      spread = vx_wrap_mul_i32(3, vx_cvtt_i32(root));
    }
    *lower = vx_wrap_sub_i32(m, spread);
    *upper = vx_wrap_add_i32(m, spread);
  }
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...leave\n", __func__);
}

int32_t VxImageStrech(int32_t* plane, const uint8_t* mask, int32_t rows, int32_t cols) {
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...enter\n", __func__);
  if (plane == nullptr || mask == nullptr || rows < 1 || cols < 1) return -1;

  const int64_t n = static_cast<int64_t>(rows) * cols;
  int32_t maxV = INT32_MIN;
  int32_t minV = INT32_MAX;
  for (int64_t i = 0; i < n; ++i) {
    if (mask[i] == 0) continue;
    maxV = std::max(maxV, plane[i]);
    minV = std::min(minV, plane[i]);
  }
  int32_t upperH, lowerH, upperS, lowerS;
  VxGetBoundaryByHist(plane, mask, rows, cols, &upperH, &lowerH);
  VxGetBoundaryBySigma(plane, mask, rows, cols, &upperS, &lowerS);
  const int32_t lo = std::max({lowerH, minV, lowerS});
  const int32_t hi = std::min({maxV, upperH, upperS});

  if (hi > lo) {
    const int32_t width = vx_wrap_sub_i32(hi, lo);
    for (int64_t i = 0; i < n; ++i) {
      const int32_t num = vx_wrap_add_i32(vx_wrap_mul_i32(vx_wrap_sub_i32(plane[i], lo), 255), width >> 1);
      plane[i] = std::clamp(DivTrunc32(num, width), 0, 255);
    }
  } else {
    std::fill(plane, plane + n, 1);
  }
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...leave\n", __func__);
  return 0;
}

int32_t VxLocalNormalize(const uint16_t* src, int32_t rows, int32_t cols, int32_t win, uint16_t* dst) {
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...enter\n", __func__);
  if (src == nullptr || dst == nullptr || rows < 1 || cols < 1 || win < 1) return -1;

  const int64_t n = static_cast<int64_t>(rows) * cols;
  int32_t result = 0;
  VxBlocks blocks(VxBlocks::kPool);
  uint8_t* mask = blocks.Take<uint8_t>(n);
  int32_t* mean = blocks.Take<int32_t>(n);
  int32_t* deviation = blocks.Take<int32_t>(n);
  int32_t* z = blocks.Take<int32_t>(n);
  if (!blocks.ok()) {
    result = -2;
  } else {
    for (int64_t i = 0; i < n; ++i) mask[i] = src[i] < 255 ? 1 : 0;
    if (VxCalcMeanAndStd(src, mask, rows, cols, win, mean, deviation) != 0) {
      result = -3;
    } else {
      // Local z-score in units of 1/4096, 32-bit as the stretch expects.
      for (int64_t i = 0; i < n; ++i) {
        const int32_t d = deviation[i];
        if (d < 1) {
          z[i] = 0;
          continue;
        }
        const int32_t centred = vx_wrap_sub_i32(vx_wrap_mul_i32(src[i], 256), mean[i]);
        z[i] = DivTrunc32(vx_wrap_add_i32(vx_wrap_mul_i32(centred, 4096), d >> 1), d);
      }
      if (VxImageStrech(z, mask, rows, cols) != 0) {
        result = -4;
      } else {
        for (int64_t i = 0; i < n; ++i) dst[i] = static_cast<uint16_t>(z[i]);
      }
    }
  }
  blocks.ReleaseAll();
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...leave\n", __func__);
  return result;
}

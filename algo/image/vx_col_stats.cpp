/*
 * Computes the mean and standard deviation of each column of an 8-bit image over the pixels a mask
 * selects. VxCalcDeviation compares the textured deviation of the four outer columns on each side
 * with that of the seven middle columns. VxNormalizeAndEnhance standardises each column by the
 * statistics of its pixels below 251, rescales the result to 0..250 and marks the excluded pixels
 * 254. Column arrays live on the stack, so widths above VX_COL_STATS_MAX_COLS are refused.
 */
#include "image/vx_col_stats.h"

#include <cmath>

#include "image/vx_log.h"
#include "image/vx_minmax_norm.h"
#include "image/vx_block.h"

namespace {

// A column's deviation must exceed this to count as textured, both in the averages and in the edge
// test.
constexpr float kTextured = 6.0f;

// Mean of those of v[from..to] that exceed the texture level; 0 when none does.
float TexturedMean(const float* v, int32_t from, int32_t to) {
  float sum = 0.0f;
  int32_t n = 0;
  for (int32_t i = from; i <= to; ++i) {
    if (v[i] > kTextured) {
      sum += v[i];
      ++n;
    }
  }
  return n > 0 ? sum / static_cast<float>(n) : 0.0f;
}

}  // namespace

int32_t VxCalcMeanDeviationInCol(const uint8_t* img, const uint8_t* mask, int32_t rows, int32_t cols, float* colStd,
                                 float* colMean) {
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...enter\n", __func__);
  if (cols > VX_COL_STATS_MAX_COLS) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...cols = %d > %d, ret = %d\n", __func__, cols, VX_COL_STATS_MAX_COLS, -1);
    return -1;
  }
  int64_t sum[VX_COL_STATS_MAX_COLS] = {};
  int64_t sumSq[VX_COL_STATS_MAX_COLS] = {};
  int64_t count[VX_COL_STATS_MAX_COLS] = {};
  for (int32_t y = 0; y < rows; ++y) {
    const int64_t row = static_cast<int64_t>(y) * cols;
    for (int32_t x = 0; x < cols; ++x) {
      if (mask[row + x] == 0) continue;
      const int64_t v = img[row + x];
      sum[x] += v;
      sumSq[x] += v * v;
      count[x] += 1;
    }
  }
  for (int32_t x = 0; x < cols; ++x) {
    if (count[x] == 0) {
      colMean[x] = 0.0f;
      colStd[x] = 1.0f;
      continue;
    }
    // Computes the population variance (n Σv² - (Σv)²) / n² in integers, truncated. Example:
    // values 10, 12, 14 give (1320 - 1296) / 9 = 2, so std is 1.414 and the mean is 12.
    const auto var =
        static_cast<float>(static_cast<int32_t>((sumSq[x] * count[x] - sum[x] * sum[x]) / (count[x] * count[x])));
    // This only logs; the stored statistics are unaffected.
    if (sumSq[x] > INT32_MAX) {
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:[%s]...sum2[%d](= %d) > 0x7fffffff\n", __func__, x,
             static_cast<int32_t>(sumSq[x]));
    }
    // The floor of 1 keeps the later division by the deviation bounded.
    colStd[x] = var <= 1.0f ? 1.0f : std::sqrt(var);
    colMean[x] = static_cast<float>(static_cast<int32_t>(sum[x]) / static_cast<int32_t>(count[x]));
  }
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...leave\n", __func__);
  return 0;
}

float VxCalcDeviation(const float* colStd, const float* colMean, int32_t cols) {
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...enter\n", __func__);
  // The middle band reads columns cols / 2 - 3 .. cols / 2 + 3.
  if (cols < 7) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...cols = %d < 7, ret = 0\n", __func__, cols);
    return 0.0f;
  }
  const float left = TexturedMean(colStd, 0, 3);
  // For 20 columns, c is 10 and the middle band is columns 7..13.
  const int32_t c = cols / 2;
  const float middle = TexturedMean(colStd, c - 3, c + 3);
  float middleSum = 0.0f;
  for (int32_t i = c - 3; i <= c + 3; ++i) middleSum += colMean[i];
  const float middleMean = middleSum / 7.0f;
  const float right = TexturedMean(colStd, cols - 4, cols - 1);

  float d = 0.0f;
  // Example: edge deviations 10 and 14 against a middle of 8 give d = 12 - 8 = 4.
  if (left > kTextured && right > kTextured) d = (right + left) * 0.5f - middle;
  if (middle > 30.0f || middleMean < 168.0f) d = 0.0f;
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...leave\n", __func__);
  return d;
}

void VxCalcVerticalDeviationMasked(const uint8_t* img, const uint8_t* mask, int32_t rows, int32_t cols, float* out) {
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...enter\n", __func__);
  float colStd[VX_COL_STATS_MAX_COLS];
  float colMean[VX_COL_STATS_MAX_COLS];
  *out = VxCalcMeanDeviationInCol(img, mask, rows, cols, colStd, colMean) == 0 ? VxCalcDeviation(colStd, colMean, cols)
                                                                               : 0.0f;
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...leave\n", __func__);
}

int32_t VxNormalizeAndEnhance(uint8_t* img, int32_t rows, int32_t cols) {
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...enter\n", __func__);
  if (img == nullptr) return -1;
  if (cols > VX_COL_STATS_MAX_COLS) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...cols = %d > %d, ret = %d\n", __func__, cols, VX_COL_STATS_MAX_COLS, -1);
    return -1;
  }
  const int64_t n = static_cast<int64_t>(rows) * cols;
  int32_t result = 0;
  VxBlocks blocks(VxBlocks::kPool);
  uint8_t* mask = blocks.Take<uint8_t>(n);
  float* f = blocks.Take<float>(n);
  if (!blocks.ok()) {
    result = -2;
  } else {
    for (int64_t i = 0; i < n; ++i) {
      // Levels 251 and above are left out of the statistics and marked afterwards.
      mask[i] = img[i] < 251 ? 1 : 0;
      f[i] = static_cast<float>(img[i]);
    }
    float colStd[VX_COL_STATS_MAX_COLS];
    float colMean[VX_COL_STATS_MAX_COLS];
    // The only failure of this call is the width check already passed above, so its result is not
    // read.
    VxCalcMeanDeviationInCol(img, mask, rows, cols, colStd, colMean);
    for (int32_t y = 0; y < rows; ++y) {
      float* row = f + static_cast<int64_t>(y) * cols;
      for (int32_t x = 0; x < cols; ++x)
        row[x] = static_cast<float>(static_cast<double>(row[x] - colMean[x]) / (static_cast<double>(colStd[x]) + 1e-6));
    }
    VxNormalize_32f_2_8u(f, rows, cols, 0.0f, 250.0f, img);
    // Saturated pixels are marked apart from the rescaled range.
    for (int64_t i = 0; i < n; ++i)
      if (mask[i] == 0) img[i] = 254;
  }
  // Both the success path and the refused-buffer path release the buffers here.
  blocks.ReleaseAll();
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:[%s]...leave, ret = %d\n", __func__, result);
  return result;
}

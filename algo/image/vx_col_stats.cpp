#include "image/vx_col_stats.h"

#include <cmath>

#include "image/vx_log.h"

namespace {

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
    const auto var = static_cast<float>(static_cast<int32_t>((sumSq[x] * count[x] - sum[x] * sum[x]) / (count[x] * count[x])));
    if (sumSq[x] > INT32_MAX) {
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:[%s]...sum2[%d](= %d) > 0x7fffffff\n", __func__, x,
             static_cast<int32_t>(sumSq[x]));
    }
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
  const int32_t c = cols / 2;
  const float middle = TexturedMean(colStd, c - 3, c + 3);
  float middleSum = 0.0f;
  for (int32_t i = c - 3; i <= c + 3; ++i) middleSum += colMean[i];
  const float middleMean = middleSum / 7.0f;
  const float right = TexturedMean(colStd, cols - 4, cols - 1);

  float d = 0.0f;
  if (left > kTextured && right > kTextured) d = (right + left) * 0.5f - middle;
  if (middle > 30.0f || middleMean < 168.0f) d = 0.0f;
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...leave\n", __func__);
  return d;
}

void VxCalcVerticalDeviationMasked(const uint8_t* img, const uint8_t* mask, int32_t rows, int32_t cols, float* out) {
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...enter\n", __func__);
  float colStd[VX_COL_STATS_MAX_COLS];
  float colMean[VX_COL_STATS_MAX_COLS];
  *out = VxCalcMeanDeviationInCol(img, mask, rows, cols, colStd, colMean) == 0
             ? VxCalcDeviation(colStd, colMean, cols)
             : 0.0f;
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...leave\n", __func__);
}

/*
 * Holds 8-bit preprocessing passes, each taking its working planes from its own VxBlocks.
 * VxImageSmooth chains the spatial filter, a 3 x 3 mean and the clipped 15 x 15 minimum and
 * maximum of ClippedMinMax into a local range stretch. VxLocalMeanFlatten builds its 11 x 11 mean
 * from sliding column sums over a reflected border. VxGreyOutsideMasks reads the quality mask and
 * the histogram masks before it smooths, so its greying test reflects the unsmoothed frame.
 * VxCoverArea, VxInvalidAreaPercent and VxHistEqualize_8u are single-pass measures or value maps.
 */
#include "quality/vx_preprocess.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "quality/vx_quality_wrappers.h"
#include "image/vx_block.h"
#include "image/vx_border.h"
#include "image/vx_local_stats.h"
#include "image/vx_log.h"
#include "image/vx_median.h"
#include "image/vx_morph.h"
#include "image/vx_numeric.h"
#include "state/vx_match_cfg.h"
#include "quality/vx_bad_pix.h"
#include "quality/vx_hist_masks.h"
#include "state/vx_quality_cfg.h"
#include "quality/vx_spa_smooth.h"

namespace {

// Row-major index computed in size_t, so a large rows x cols product does not overflow int.
size_t At(int32_t r, int32_t c, int32_t cols) { return static_cast<size_t>(r) * cols + c; }

// Largest and smallest of the (2 half + 1)-sided window clipped to the plane, rows then columns.
void ClippedMinMax(const uint8_t* plane, int32_t rows, int32_t cols, int32_t half, uint8_t* rowMin, uint8_t* rowMax,
                   uint8_t* outMin, uint8_t* outMax) {
  // The first pass leaves rowMin and rowMax holding each row's horizontal extremes. The second
  // pass combines up to half rows above and below, so the result is the square window clipped to
  // the plane. Example: half = 7 at column 3 reads columns 0..10 only.
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < cols; ++c) {
      const uint8_t* row = plane + At(r, 0, cols);
      const int32_t first = std::max(c - half, 0), last = std::min(c + half, cols - 1);
      const auto [lo, hi] = std::minmax_element(row + first, row + last + 1);
      rowMin[At(r, c, cols)] = *lo;
      rowMax[At(r, c, cols)] = *hi;
    }
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < cols; ++c) {
      uint8_t lo = 255, hi = 0;
      for (int32_t y = std::max(r - half, 0); y <= std::min(r + half, rows - 1); ++y) {
        lo = std::min(lo, rowMin[At(y, c, cols)]);
        hi = std::max(hi, rowMax[At(y, c, cols)]);
      }
      outMin[At(r, c, cols)] = lo;
      outMax[At(r, c, cols)] = hi;
    }
}

}  // namespace

int32_t VxImageSmooth(const uint8_t* src, int32_t rows, int32_t cols, uint8_t* dst) {
  static constexpr char kName[] = "VxImageSmooth";
  if (src == nullptr || dst == nullptr || rows < 1 || cols < 1) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:'%s' input error, ret = -1\n", kName);
    return -1;
  }
  const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  int32_t ret = 0;
  VxBlocks blocks;
  // The smoothing runs on a copy at this frame's size: src stays as the caller gave it.
  auto* smooth = rows > 65535 || cols > 65535 ? nullptr : blocks.Take<uint8_t>(n);
  if (smooth != nullptr) std::memcpy(smooth, src, n);
  if (smooth == nullptr || VxSpaFilterSized(smooth, static_cast<uint16_t>(rows), static_cast<uint16_t>(cols)) != 0) {
    ret = -2;
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:'%s' VxSpaFilter error, ret = %d\n", kName, ret);
  } else {
    auto* mean = blocks.Take<uint8_t>(n);
    auto* rowMin = blocks.Take<uint8_t>(n);
    auto* rowMax = blocks.Take<uint8_t>(n);
    auto* lo = blocks.Take<uint8_t>(n);
    auto* hi = blocks.Take<uint8_t>(n);
    if (!blocks.ok()) {
      ret = -3;
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:'%s' VxSafeAlloc error, ret = %d\n", kName, ret);
    } else if (VxMeanImage3x3(smooth, rows, cols, mean) != 0) {
      ret = -4;
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:'%s' VxMeanImage error, ret = %d\n", kName, ret);
    } else {
      // half = 7 gives the 15 x 15 window.
      ClippedMinMax(mean, rows, cols, 7, rowMin, rowMax, lo, hi);
      for (size_t i = 0; i < n; ++i) {
        const int32_t range = hi[i] - lo[i];
        // A range of 0 or 1 leaves dst as it was. Example: mean 100 between 80 and 120 gives 20 x
        // 254 / 40 = 127.
        if (range > 1)
          dst[i] = static_cast<uint8_t>(
              vx_cvtt_i32(static_cast<float>(mean[i] - lo[i]) * 254.0f / static_cast<float>(range)));
      }
    }
  }
  VX_LOG(VX_LOG_INFO, "veltrix-lib:'%s' , ret = %d\n", kName, ret);
  return ret;
}

int32_t VxCoverArea(const uint8_t* first, const uint8_t* second, uint16_t rows, uint16_t cols, int32_t,
                    float threshold) {
  static constexpr char kName[] = "VxCoverArea";
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...enter\n", kName);
  if (first == nullptr || second == nullptr || rows == 0 || cols == 0) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...input = NULL\n", kName);
    return -1;
  }
  const int32_t m = std::min(rows, cols);
  // Example: a minimum side of 11 gives h = 5 and side 11; 10 gives h = 4 and side 9; 7 gives 3
  // and 7; 2 gives 0 and 1. The window stays centred and inside the frame.
  int32_t h = m >= 11 ? 5 : m / 2;
  if (m % 2 == 0) h -= 1;
  const int32_t top = rows / 2 - h, left = cols / 2 - h, side = 2 * h + 1;
  int64_t sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
  for (int32_t r = top; r < top + side; ++r)
    for (int32_t c = left; c < left + side; ++c) {
      const int64_t a = first[At(r, c, cols)], b = second[At(r, c, cols)];
      sa += a;
      sb += b;
      saa += a * a;
      sbb += b * b;
      sab += a * b;
    }
  const int64_t count = static_cast<int64_t>(side) * side;
  // The integer sums make the flatness test exact: count x sum of squares equals the squared sum
  // only when every value in the window is the same.
  const bool firstFlat = count * saa == sa * sa, secondFlat = count * sbb == sb * sb;
  float k = 1.0f;
  if (firstFlat || secondFlat) {
    if (firstFlat && !secondFlat) k = 0.0f;
    VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...k1 = %f\n", kName, static_cast<double>(k));
  } else {
    const float nf = static_cast<float>(count), fa = static_cast<float>(sa), fb = static_cast<float>(sb);
    // These are the covariance and variances multiplied by the count; the common factor cancels in
    // k.
    const float cov = static_cast<float>(sab) - fa * fb / nf;
    const float va = static_cast<float>(saa) - fa * fa / nf, vb = static_cast<float>(sbb) - fb * fb / nf;
    k = cov / std::sqrt(va * vb);
    VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...k2 = %f\n", kName, static_cast<double>(k));
  }
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...k3 = %f, thr = %f\n", kName, static_cast<double>(k),
         static_cast<double>(threshold));
  return k > threshold ? 1 : 0;
}

int32_t VxInvalidAreaPercent(const uint8_t* frame, uint16_t cols, uint16_t rows) {
  if (frame == nullptr || rows < 2 || cols < 2) return -1;
  const size_t n = static_cast<size_t>(rows) * cols;
  VxBlocks blocks;
  auto* median = blocks.Take<uint8_t>(n);
  auto* mean = blocks.Take<float>(n);
  auto* variance = blocks.Take<float>(n);
  if (!blocks.ok()) return -2;
  // Note the cols, rows argument order. A median failure other than -2 is reported as -1.
  const int32_t filtered = VxMedianFilter_u8(frame, cols, rows, 1, median);
  if (filtered != 0) return filtered == -2 ? -2 : -1;
  const int32_t stats = VxLocalMeanVar_8u(median, cols, rows, 0, mean, variance);
  if (stats != 0) return stats;
  // The median plane becomes the invalid marks, then every mark widened to 11 x 11.
  for (size_t i = 0; i < n; ++i) median[i] = mean[i] < 60.0f && variance[i] < 200.0f ? 1 : 0;
  if (VxDilate(median, rows, cols, 0, 11, 11, median) != 0) return -2;
  size_t invalid = 0;
  for (size_t i = 0; i < n; ++i) invalid += median[i];
  // Example: 2500 marked pixels of 10000 give 25; the percentage is truncated.
  return static_cast<int32_t>(invalid * 100 / n);
}

int32_t VxLocalMeanFlatten(uint8_t* frame, uint16_t cols, uint16_t rows) {
  if (frame == nullptr || rows < 6 || cols < 6) return -1;
  // The bordered plane has 5 extra pixels on each side, so its row length bw is w + 10.
  const int32_t h = rows, w = cols, bw = w + 10;
  const size_t n = static_cast<size_t>(h) * w;
  VxBlocks blocks;
  auto* mean = blocks.Take<uint8_t>(n);
  if (mean == nullptr) return -2;
  auto* bordered = blocks.Take<uint8_t>(static_cast<size_t>(h + 10) * bw);
  auto* colSums = blocks.Take<uint32_t>(static_cast<size_t>(bw));
  if (!blocks.ok()) return -3;
  VxPadPlane(frame, w, h, w, bordered, bw, VxMargins{5, 5, 5, 5}, VxBorderRule::kReflect101);
  // Column sums start over bordered rows 0..10, which is the window of output row 0.
  for (int32_t x = 0; x < bw; ++x) {
    colSums[x] = 0;
    for (int32_t y = 0; y < 11; ++y) colSums[x] += bordered[At(y, x, bw)];
  }
  for (int32_t r = 0; r < h; ++r) {
    if (r > 0)
      for (int32_t x = 0; x < bw; ++x) colSums[x] += bordered[At(r + 10, x, bw)] - bordered[At(r - 1, x, bw)];
    uint32_t sum = 0;
    for (int32_t x = 0; x < 11; ++x) sum += colSums[x];
    for (int32_t c = 0; c < w; ++c) {
      if (c > 0) sum += colSums[c + 10] - colSums[c - 1];
      // 0.008264462 is about 1 / 121, one over the window's pixel count; the clamp bounds the
      // truncated mean to 0..255.
      mean[At(r, c, w)] = static_cast<uint8_t>(std::clamp(vx_cvtt_i32(static_cast<float>(sum) * 0.008264462f), 0, 255));
    }
  }
  // The offsets from the mean, wrapped to 8 bits, then stretched by their own range.
  uint8_t lo = 255, hi = 0;
  for (size_t i = 0; i < n; ++i) {
    // Example: pixel 10 with mean 200 gives -62, which wraps to 194.
    mean[i] = static_cast<uint8_t>(frame[i] - mean[i] + 128);
    lo = std::min(lo, mean[i]);
    hi = std::max(hi, mean[i]);
  }
  if (hi == lo) {
    std::memset(frame, 0, n);
    return 0;
  }
  // Example: lo 100 and hi 227 give a scale of 2, so v = hi maps to 254 and v = lo maps to 0.
  const auto scale = static_cast<float>(254.0 / static_cast<double>(hi - lo));
  for (size_t i = 0; i < n; ++i)
    frame[i] = static_cast<uint8_t>(vx_cvtt_i32(static_cast<float>(mean[i] - lo) * scale + 0.5f));
  return 0;
}

void VxGreyOutsideMasks(uint8_t* frame, int32_t cols, uint32_t rows) {
  if (VxCfgSpaEn() != 1 || frame == nullptr || cols < 1 || rows < 1 || cols > 65535 || rows > 65535) return;
  // Grey is 0 when the enhanced binarisation is on, else 128.
  const uint8_t grey = VxCfgBinImageEnhance() == 1 ? 0 : 128;
  const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  // The quality measure works over the configured frame size: the bit mask covers that and this.
  const size_t measured = std::max(n, static_cast<size_t>(VxCfgImageRows()) * VxCfgImageCols());
  const size_t maskBytes = (measured + 7) / 8;
  VxBlocks blocks;
  auto* upper = blocks.Take<uint8_t>(n);
  auto* lower = blocks.Take<uint8_t>(n);
  auto* counted = blocks.Take<uint8_t>(maskBytes);
  if (!blocks.ok()) return;
  FpSensorImageInfo info{255, 255, 255, 255, 255};
  if (VxGetImageQualityInter(frame, counted, &info) != 0) return;
  uint64_t cQ = 0;
  // cQ is the number of set bits in the quality mask.
  for (size_t i = 0; i < maskBytes; ++i) cQ += static_cast<uint64_t>(std::popcount(counted[i]));
  if (VxGetHistThresholdMasks(frame, static_cast<int32_t>(rows), cols, upper, lower) != 0) return;
  uint64_t sB = 0, sAB = 0;
  for (size_t i = 0; i < n; ++i) {
    // sB counts pixels set in the lower mask; sAB counts pixels set in both masks.
    sB += lower[i] != 0;
    sAB += upper[i] != 0 && lower[i] != 0;
  }
  VxSetSpaSize(static_cast<uint16_t>(cols), static_cast<uint16_t>(rows));
  VxSetSpaLevel(5);
  VxSetSpaRatio(0.0f);
  // The frame is smoothed whether or not the greying below follows.
  VxSpaSmooth(frame);
  const double pixels = static_cast<double>(n);
  // Example: n = 10000 gives t9 = 9000 and t2 = 2000. Then cQ 9200, sAB 9100 and sB 8900 satisfy
  // the test, and the frame is greyed.
  const auto t9 = static_cast<uint64_t>(0.9 * pixels), t2 = static_cast<uint64_t>(0.2 * pixels);
  const uint64_t gap = cQ > sAB ? cQ - sAB : sAB - cQ;
  if ((cQ >= t9 || sAB >= t9) && gap <= t2 && sB < t9)
    for (size_t i = 0; i < n; ++i)
      if (upper[i] == 0 || lower[i] == 0) frame[i] = grey;
}

void VxHistEqualize_8u(const uint8_t* src, int32_t rows, int32_t cols, uint8_t* dst) {
  if (src == nullptr || dst == nullptr || rows < 1 || cols < 1) return;
  const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  uint64_t hist[256] = {};
  for (size_t i = 0; i < n; ++i) ++hist[src[i]];
  uint8_t table[256];
  uint64_t below = 0;
  for (int32_t v = 0; v < 256; ++v) {
    below += hist[v];
    // Example: values {0, 0, 1, 2} give table entries 127, 191 and 255. The highest value present
    // maps to 255, because below has reached n by then.
    table[v] = static_cast<uint8_t>(below * 255 / n);
  }
  // The table is complete before any write, so dst may be src.
  for (size_t i = 0; i < n; ++i) dst[i] = table[src[i]];
}

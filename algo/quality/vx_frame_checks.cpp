/*
 * Whole-frame quality checks on 8-bit frames: a windowed contrast stretch, an abnormal-frame test,
 * and the share of large white regions. VxCalcVerticalDeviation gates on the configured chip id,
 * builds a valid map of pixels below 251, and passes it to the column-deviation helper. Only if
 * that deviation is 6.0 or less does it go on to VxBrightStripTest. VxCalcVerticalDeviationMask
 * runs only the deviation half, with the caller's map. Scratch memory comes from a local VxBlocks
 * in each call, so only the configuration read through VxCfgChipId and VxCfgAlgoMode is shared
 * between calls.
 */
#include "quality/vx_frame_checks.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "image/vx_block.h"
#include "image/vx_col_stats.h"
#include "image/vx_log.h"
#include "image/vx_numeric.h"
#include "state/vx_quality_cfg.h"
#include "quality/vx_region_stats.h"

int32_t VxRoiContrastStretch(uint8_t* src, int16_t cols, int16_t rows, int16_t marginX, int16_t marginY, uint8_t* dst,
                             float highFraction, float lowFraction) {
  if (src == nullptr || dst == nullptr || cols < 1 || rows < 1 || marginX < 0 || marginY < 0 || 2 * marginX > cols ||
      2 * marginY > rows)
    return -1;
  const int32_t w = cols, h = rows, mx = marginX, my = marginY;
  // at forms the flat index in size_t, so row x w is never multiplied in int.
  auto at = [w](int32_t r, int32_t c) { return static_cast<size_t>(r) * w + c; };

  // Window histogram in 32-bit bins: a grey level may hold far more than 255 pixels.
  uint32_t hist[256] = {};
  for (int32_t r = my; r < h - my; ++r)
    for (int32_t c = mx; c < w - mx; ++c) ++hist[src[at(r, c)]];
  // Example: 100 x 80 with margins 10 and 8 gives area 90 x 72 = 6480, while the window holds 80 x
  // 64 = 5120 pixels; lowFraction 0.01 then gives lowTarget trunc(64.8) = 64.
  const float area = static_cast<float>(w - mx) * static_cast<float>(h - my);
  const int64_t lowTarget = vx_cvtt_i32(area * lowFraction);
  const int64_t highTarget = vx_cvtt_i32(area * highFraction);
  int32_t lo = 0, hi = 0;
  int64_t lowSum = 0, highSum = 0;
  bool lowDone = false, highDone = false;
  // One loop walks both ends: level v feeds the dark sum and level 255 - v the bright sum. A cut
  // is taken at the first level reached after its sum already meets the target, so it lies one
  // past the last level added. Example: lowTarget 64 with hist[0] = 50 and hist[1] = 20 gives sums
  // 50, then 70, and lo = 2. A target that is never met leaves its cut at 0.
  for (int32_t v = 0; v < 256; ++v) {
    if (!lowDone) {
      if (lowSum < lowTarget) {
        lowSum += hist[v];
      } else {
        lo = v;
        lowDone = true;
      }
    }
    if (!highDone) {
      if (highSum < highTarget) {
        highSum += hist[255 - v];
      } else {
        hi = 255 - v;
        highDone = true;
      }
    }
  }

  // When dst is src, this prefill rewrites the source, so every window pixel then reads hi and
  // maps to 0. With separate buffers the loop below overwrites the prefill: pixels at or below lo
  // become 0 and the rest 255.
  if (hi == lo)
    for (int32_t r = my; r < h - my; ++r) std::memset(dst + at(r, mx), hi, static_cast<size_t>(w - 2 * mx));
  // The scaled branch needs lo < p < hi, so it runs only when hi > lo. With hi <= lo every pixel
  // takes one of the two clamped branches, and the 0.0 is never used.
  const float scale = hi != lo ? 255.0f / static_cast<float>(hi - lo) : 0.0f;
  for (int32_t r = my; r < h - my; ++r)
    for (int32_t c = mx; c < w - mx; ++c) {
      const int32_t p = src[at(r, c)];
      uint8_t out;
      if (p <= lo)
        out = 0;
      else if (p >= hi)
        out = 255;
      else
        out = static_cast<uint8_t>(vx_cvtt_i32(static_cast<float>(p - lo) * scale));
      dst[at(r, c)] = out;
    }

  // The margins are painted after the window. The top and bottom strips are filled first, then the
  // left and right column strips over every row, repainting the corners. Example: hi 221 gives
  // grey 110.
  const auto grey = static_cast<uint8_t>(hi / 2);
  for (int32_t r = 0; r < my; ++r) {
    std::memset(dst + at(r, 0), grey, static_cast<size_t>(w));
    std::memset(dst + at(h - 1 - r, 0), grey, static_cast<size_t>(w));
  }
  for (int32_t r = 0; r < h; ++r)
    for (int32_t c = 0; c < mx; ++c) dst[at(r, c)] = dst[at(r, w - 1 - c)] = grey;
  return 0;
}

namespace {

// The column deviation of the frame over the valid map, between its enter and leave lines; 0,
// logged, when the frame is wider than the column statistics allow.
float ColumnDeviation(const char* name, const uint8_t* image, const uint8_t* valid, int32_t rows, int32_t cols) {
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...enter\n", name);
  float d = 0.0f;
  // With more columns than the column statistics take, d stays 0. The callers read that as within
  // the 6.0 limit.
  if (cols > VX_COL_STATS_MAX_COLS)
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...cols = %d above %d, deviation not measured\n", name, cols,
           VX_COL_STATS_MAX_COLS);
  else
    VxCalcVerticalDeviationMasked(image, valid, rows, cols, &d);
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...leave\n", name);
  return d;
}

// The sides arrive unsigned but the helpers take int32_t, so each side must fit before it is cast.
bool SidesFitInt(uint32_t rows, uint32_t cols) { return rows <= INT32_MAX && cols <= INT32_MAX; }

}  // namespace

int32_t VxCalcVerticalDeviation(const uint8_t* image, uint32_t rows, uint32_t cols) {
  static constexpr char kName[] = "VxCalcVerticalDeviation";
  // The count is formed in 64 bits so rows x cols cannot wrap before the zero test.
  const uint64_t n = static_cast<uint64_t>(rows) * cols;
  if (image == nullptr || n == 0 || !SidesFitInt(rows, cols)) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...input error, not tested\n", kName);
    return 0;
  }
  VxBlocks blocks;
  auto* valid = blocks.Take<uint8_t>(n);
  if (valid == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...valid map malloc fail, not tested\n", kName);
    return 0;
  }
  // Pixels at 251 and above are left out of both the deviation and the band test. The map is
  // filled before the chip gate below.
  for (uint64_t i = 0; i < n; ++i) valid[i] = image[i] < 251 ? 1 : 0;
  const uint16_t chip = VxCfgChipId();
  // Any chip other than 9 or 10 reports 0, the same as a normal frame.
  if (chip != 9 && chip != 10) return 0;
  const auto r = static_cast<int32_t>(rows), c = static_cast<int32_t>(cols);
  // A deviation above 6.0 returns 1 without running the band test, so a frame that would fail both
  // reports 1.
  if (ColumnDeviation(kName, image, valid, r, c) > 6.0f) return 1;
  return VxBrightStripTest(image, valid, r, c);
}

int32_t VxBrightStripTest(const uint8_t* image, const uint8_t* valid, int32_t rows, int32_t cols) {
  // At least 11 columns keep the strip width cols - 10 at 1 or more after the 5-column trims on
  // each side.
  if (image == nullptr || valid == nullptr || rows < 1 || cols < 11) return 0;
  auto edgesValid = [&](int32_t r) {
    const uint8_t* m = valid + static_cast<size_t>(r) * cols;
    return m[0] != 0 && m[1] != 0 && m[cols - 2] != 0 && m[cols - 1] != 0;
  };
  // If no row has all four edge bytes valid, top and bottom both stay 0, and the span test below
  // returns 0.
  int32_t top = 0, bottom = 0;
  for (int32_t r = 0; r < rows; ++r)
    if (edgesValid(r)) {
      top = r;
      break;
    }
  for (int32_t r = rows - 1; r >= 0; --r)
    if (edgesValid(r)) {
      bottom = r;
      break;
    }
  // Strips start at s from top while s < bottom - 36, every 10 rows, and each covers s .. s + 35.
  // Example: top 10, bottom 60 gives strips at rows 10..45 and 20..55, so row bottom itself is
  // never read.
  if (top >= bottom - 36) return 0;
  const int32_t width = cols - 10;
  int64_t best = 0;
  for (int32_t s = top; s < bottom - 36; s += 10) {
    int64_t sum = 0;
    for (int32_t r = s; r < s + 36; ++r) {
      const uint8_t* row = image + static_cast<size_t>(r) * cols;
      for (int32_t c = 5; c < cols - 5; ++c) sum += row[c];
    }
    // The mean is an integer division over 36 x width pixels, invalid ones included. Example: cols
    // 100 gives width 90 and a divisor of 3240.
    best = std::max(best, sum / (36 * static_cast<int64_t>(width)));
  }
  return best >= 201 ? 2 : 0;
}

uint8_t VxCalcVerticalDeviationMask(const uint8_t* image, const uint8_t* valid, uint32_t rows, uint32_t cols) {
  if (image == nullptr || valid == nullptr || !SidesFitInt(rows, cols)) return 0;
  // There is no chip gate and no valid map built here: the caller's map is used as given.
  const float d = ColumnDeviation("VxCalcVerticalDeviationMask", image, valid, static_cast<int32_t>(rows),
                                  static_cast<int32_t>(cols));
  return d > 6.0f ? 1 : 0;
}

namespace {

// Sizes of the regions of 101 pixels or more found past the label limit.
uint8_t CountLargeWhite(const VxRegionStats& stats, void* context) {
  // context is the uint64_t total of VxGetWhiteAbnormal, and regions of 101 pixels or more add
  // their size. Each region gets VX_REGION_KEEP.
  if (stats.size >= 101) *static_cast<uint64_t*>(context) += static_cast<uint32_t>(stats.size);
  return VX_REGION_KEEP;
}

}  // namespace

int32_t VxGetWhiteAbnormal(const uint8_t* image, uint16_t cols, uint16_t rows, int32_t, int32_t,
                           uint8_t* whitePercent) {
  static constexpr char kName[] = "VxGetWhiteAbnormal";
  if (image == nullptr || whitePercent == nullptr || rows == 0 || cols == 0) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...input err, ret = -1\n", kName);
    return -1;
  }
  const size_t n = static_cast<size_t>(rows) * cols;
  int32_t ret = 0;
  VxBlocks blocks;
  auto* white = blocks.Take<uint8_t>(n);
  if (white == nullptr) {
    ret = -2;
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...malloc err, ret = %d\n", kName, ret);
  } else {
    // The white band is 201 <= p < 250; levels 250 and above count as not white.
    for (size_t i = 0; i < n; ++i) white[i] = image[i] >= 201 && image[i] < 250 ? 1 : 0;
    *whitePercent = 0;
    auto* labels = blocks.Take<uint16_t>(n);
    auto* table = blocks.Take<VxRegionStats>(VX_REGION_TABLE_SIZE);
    uint64_t large = 0;
    int32_t lastLabel = 1, regions = 0;
    // blocks.ok() covers the white mask, labels and table together, so a failed take becomes the
    // -2 that turns into ret -3.
    const int32_t labelled =
        !blocks.ok() ? -2
                     : VxLabelRegions(white, rows, cols, labels, table, CountLargeWhite, &large, &lastLabel, &regions);
    if (labelled != 0) {
      ret = -3;
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...VxGetConnectedArea_v6_getWhiteAbnormal() = %d, ret = %d\n", kName,
             labelled, ret);
    } else if (regions > 0) {
      // Labels VX_REGION_FIRST_LABEL .. lastLabel add their large sizes to those the callback
      // already added. The share is floor(large x 100 / n). Example: 3000 large pixels in 200 x
      // 150 = 30000 gives 10.
      for (int32_t l = VX_REGION_FIRST_LABEL; l <= lastLabel; ++l)
        if (table[l].size >= 101) large += static_cast<uint32_t>(table[l].size);
      *whitePercent = static_cast<uint8_t>(large * 100 / n);
    }
  }
  // The logged area is 0 unless ret is 0, so *whitePercent is not read after -1 or -2.
  VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...white area = %d, ret = %d\n", kName, ret == 0 ? *whitePercent : 0, ret);
  return ret;
}

uint8_t VxIsAlgoMode45() {
  const uint8_t mode = VxCfgAlgoMode();
  return mode == 4 || mode == 5 ? 1 : 0;
}

/*
 * Computes two frame-quality measures and the helpers they share. QualityFW takes the valid area,
 * the weak and strong masks, the count of pixels up to 250 and the contrast from VxFwBasePlanes.
 * It then runs a connected-region step chosen by chip id and ruber flag, and turns the region and
 * clean counts inside the valid area into quality and condition shares before a chip-specific
 * correction. VxImgQuality_Other instead marks pixels whose 9 x 9 window varies enough, scores the
 * spread of those variations and a weighted count of 8 x 8 block variances, and blends the two.
 */
#include "quality/vx_quality.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "image/vx_log.h"
#include "image/vx_morph.h"
#include "image/vx_numeric.h"
#include "image/vx_pad.h"
#include "image/vx_block.h"
#include "image/vx_border.h"
#include "state/vx_quality_cfg.h"
#include "quality/vx_quality_variants.h"
#include "quality/vx_region_stats.h"

namespace {

// Index of p reflected into 0..n-1 without repeating the edge (-k reads k, n-1+k reads n-1-k).
int32_t Reflect101(int32_t p, int32_t n) {
  return static_cast<int32_t>(VxBorderIndex(p, n, VxBorderRule::kReflect101));
}

size_t CountOf(int32_t rows, int32_t cols) { return static_cast<size_t>(rows) * static_cast<size_t>(cols); }

// ---- firmware-variant measure ----------------------------------------------------------------

enum class RegionStep { kNone, kV3, kV3Loose, kV4, kV4Loose, kV5 };

// Chip 8 always uses v5 and chip 11 the looser thresholds. Chip 12 with ruber, and any chip not
// listed, run no region step.
RegionStep StepFor(uint16_t chip, bool ruber) {
  if (chip == 8) return RegionStep::kV5;
  if (chip == 11) return ruber ? RegionStep::kV4Loose : RegionStep::kV3Loose;
  switch (chip) {
    case 9:
    case 10:
    case 13:
    case 14:
    case 16: return ruber ? RegionStep::kV4 : RegionStep::kV3;
    case 12: return ruber ? RegionStep::kNone : RegionStep::kV3;
    default: return RegionStep::kNone;
  }
}

// kNone returns 0 and writes nothing. Only the v5 step receives ratio.
int32_t RunRegionStep(RegionStep step, const uint8_t* weak, int32_t rows, int32_t cols, uint8_t* region, uint8_t* clean,
                      uint16_t* ratio) {
  switch (step) {
    case RegionStep::kV3: return VxConnectedRegionStats_v3(weak, rows, cols, 50, 20, 30, region, clean);
    case RegionStep::kV3Loose: return VxConnectedRegionStats_v3(weak, rows, cols, 40, 10, 25, region, clean);
    case RegionStep::kV4: return VxConnectedRegionStats_v4(weak, rows, cols, 50, 20, 30, region, clean);
    case RegionStep::kV4Loose: return VxConnectedRegionStats_v4(weak, rows, cols, 40, 10, 25, region, clean);
    case RegionStep::kV5: return VxConnectedRegionStats_v5(weak, rows, cols, 50, 20, 30, region, clean, ratio);
    case RegionStep::kNone: break;
  }
  return 0;
}

int32_t QualityFW(const uint8_t* image, uint16_t width, uint16_t height, uint8_t* areaOut, uint8_t* qualityOut,
                  uint8_t* contrastOut, uint8_t* condOut, bool ruber) {
  if (image == nullptr || areaOut == nullptr || qualityOut == nullptr || contrastOut == nullptr || condOut == nullptr)
    return -1;
  const int32_t rows = height, cols = width;
  // Every pixel counts, however large the frame.
  const size_t n = CountOf(rows, cols);
  VxBlocks blocks;
  auto* valid = blocks.Take<uint8_t>(n);
  auto* weak = blocks.Take<uint8_t>(n);
  auto* strong = blocks.Take<uint8_t>(n);
  auto* region = blocks.Take<uint8_t>(n);
  auto* clean = blocks.Take<uint8_t>(n);
  // Any missing plane returns -2 before an output is written; outputs are written only on full
  // success.
  if (valid == nullptr || weak == nullptr || strong == nullptr || region == nullptr || clean == nullptr) return -2;

  uint32_t n250 = 0, contrast = 0;
  if (VxFwBasePlanes(image, rows, cols, 0, valid, weak, strong, &n250, &contrast) != 0) return -3;
  // 7. Region step by chip.
  const uint16_t chip = VxCfgChipId();
  uint16_t ratio = 0;
  if (RunRegionStep(StepFor(chip, ruber), weak, rows, cols, region, clean, &ratio) != 0) return -3;
  // 8-11.
  uint32_t base = 0, nRegion = 0, nClean = 0;
  for (size_t i = 0; i < n; ++i) {
    // Only pixels still valid after the closing and shrinking count in all three sums.
    if (valid[i] == 0) continue;
    base += weak[i];
    nRegion += region[i];
    nClean += clean[i];
  }
  // Example: n250 = 1000 and 200 weak valid pixels give a base of 350.
  const float floor = 0.35f * static_cast<float>(n250);
  if (static_cast<float>(base) < floor) base = static_cast<uint32_t>(vx_cvtt_i32(floor));
  uint32_t quality = 0, cond = 0;
  if (base != 0) {
    // Example: base 1000 and nRegion 600 give 60000 / 1001 = 59.
    quality = nRegion * 100 / (base + 1);
    cond = nClean * 100 / (base + 1);
  }
  // n250 is counted over the whole frame before the edges are cleared, so area is its share of all
  // pixels.
  const uint32_t area = n != 0 ? static_cast<uint32_t>(static_cast<uint64_t>(n250) * 100 / n) : 0;
  // 12. Chip correction.
  uint8_t corrected;
  if (chip == 8) {
    // Chip 8 corrects with the ratio written by the v5 region step.
    corrected = VxQualityCorrectChip8(static_cast<uint8_t>(quality), ratio);
  } else {
    corrected = VxQualityCorrectByContrast(static_cast<uint8_t>(quality), static_cast<uint8_t>(contrast),
                                           static_cast<uint8_t>(cond));
  }
  *contrastOut = static_cast<uint8_t>(contrast);
  *condOut = static_cast<uint8_t>(cond);
  *areaOut = static_cast<uint8_t>(area);
  *qualityOut = corrected;
  return 0;
}

// ---- block-variance measure ------------------------------------------------------------------

}  // namespace

// Example: a variance of 450 gives 4. The 400..800 and 2000..5000 spans each share one weight;
// below 30 gives 0 and 5000 or more gives 10.
uint32_t VxQualityBlockWeight(float var) {
  if (var < 30.0f) return 0;
  if (var < 100.0f) return 1;
  if (var < 200.0f) return 2;
  if (var < 400.0f) return 3;
  if (var < 600.0f) return 4;
  if (var < 800.0f) return 4;
  if (var < 1200.0f) return 5;
  if (var < 2000.0f) return 5;
  if (var < 3200.0f) return 8;
  if (var < 5000.0f) return 8;
  return 10;
}

namespace {

// ((v + 4) with the two low bits cleared) - v: the frame side rounded up past a multiple of 4.
int32_t PadOf(int32_t v) { return (((v + 4) & ~3) - v) / 2 + 4; }

}  // namespace

uint8_t VxQualityCorrectChip8(uint8_t quality, uint16_t ratio) {
  const int32_t q = quality;
  // Example: ratio 10 and quality 80 give 80 - 9 = 71. A quality of 70 or less is kept.
  if (ratio >= 8 && ratio <= 14) return static_cast<uint8_t>(q > 70 ? q - 3 * (ratio - 7) : q);
  if (ratio == 7) {
    // Example: at ratio 7, quality 63 gives 45 + 3 = 48.
    if (q > 60) return static_cast<uint8_t>(45 + q % 5);
    if (q > 50) return static_cast<uint8_t>(40 + q % 5);
    return quality;
  }
  if (ratio >= 4 && ratio <= 6) return static_cast<uint8_t>(q > 50 ? 40 + q % 5 : q);
  // Example: ratio 3 and quality 57 give 30 + 7 = 37.
  if (ratio <= 3) return static_cast<uint8_t>(q > 40 ? 30 + q % 10 : q);
  // Ratios above 14 leave the quality unchanged.
  return quality;
}

uint8_t VxQualityCorrectByContrast(uint8_t quality, uint8_t contrast, uint8_t cond) {
  const int32_t m = (quality + contrast) / 2;
  int32_t q;
  if (quality > 50) {
    // Example: quality 60 and contrast 30 give m = 45, which is raised to 60.
    q = (m >= 36 && m <= 49) ? m + 15 : m;
  } else if (quality == 50) {
    q = m;
  } else {
    q = m > 50 ? m - 5 : m;
  }
  // A condition below 30 overrides every case above. Example: cond 20 gives 25.
  if (cond < 30) q = cond + 5;
  return static_cast<uint8_t>(q);
}

int32_t VxLocalMeanOffsetMask(const uint8_t* image, int32_t rows, int32_t cols, int32_t offset, uint8_t* out) {
  if (image == nullptr || out == nullptr) return -1;
  // A too-small frame returns -3, the same code as a failed rowSums allocation below.
  if (rows < 12 || cols < 12) return -3;
  const size_t n = CountOf(rows, cols);
  VxBlocks blocks;
  auto* mean = blocks.Take<uint8_t>(n);
  if (mean == nullptr) return -2;
  auto* rowSums = blocks.Take<int32_t>(n);
  if (rowSums == nullptr) return -3;
  // Horizontal sliding sums of 11 per row, then vertical sliding sums of 11 per column.
  for (int32_t r = 0; r < rows; ++r) {
    const uint8_t* src = image + static_cast<size_t>(r) * cols;
    int32_t* dst = rowSums + static_cast<size_t>(r) * cols;
    int32_t s = 0;
    // A row's first window covers reflected columns -5..5; each step right adds column c + 5 and
    // drops column c - 6.
    for (int32_t k = -5; k <= 5; ++k) s += src[Reflect101(k, cols)];
    dst[0] = s;
    for (int32_t c = 1; c < cols; ++c) {
      s += src[Reflect101(c + 5, cols)] - src[Reflect101(c - 6, cols)];
      dst[c] = s;
    }
  }
  for (int32_t c = 0; c < cols; ++c) {
    auto at = [&](int32_t r) { return rowSums[static_cast<size_t>(Reflect101(r, rows)) * cols + c]; };
    int32_t s = 0;
    for (int32_t k = -5; k <= 5; ++k) s += at(k);
    for (int32_t r = 0; r < rows; ++r) {
      if (r > 0) s += at(r + 5) - at(r - 6);
      // (s + 60) / 121 rounds to the nearest mean. Example: s = 12160 gives 100, and s = 12161
      // gives 101.
      mean[static_cast<size_t>(r) * cols + c] = static_cast<uint8_t>((s + 60) / 121);
    }
  }
  // The comparison is done in int64, so any offset, negative ones included, cannot overflow.
  for (size_t i = 0; i < n; ++i) out[i] = image[i] >= int64_t{mean[i]} + offset ? 1 : 0;
  return 0;
}

int32_t VxFwBasePlanes(const uint8_t* image, int32_t rows, int32_t cols, uint32_t flags, uint8_t* valid, uint8_t* weak,
                       uint8_t* strong, uint32_t* n250Out, uint32_t* contrastOut) {
  if (image == nullptr || valid == nullptr || weak == nullptr || strong == nullptr || n250Out == nullptr ||
      contrastOut == nullptr || rows < 1 || cols < 1)
    return -1;
  const size_t n = CountOf(rows, cols);
  // 1-2. Pixels of 250 or less, counted over the whole frame, then cleared near the edges.
  uint32_t n250 = 0;
  for (size_t i = 0; i < n; ++i) {
    valid[i] = image[i] <= 250 ? 1 : 0;
    n250 += valid[i];
  }
  for (int32_t r = 0; r < rows; ++r) {
    uint8_t* row = valid + static_cast<size_t>(r) * cols;
    // Six rows at the top and bottom are cleared, and two columns on each side unless
    // VX_FW_KEEP_SIDE_COLUMNS is set. With 12 rows or fewer the whole plane is cleared.
    if (r < 6 || r >= rows - 6) {
      std::memset(row, 0, static_cast<size_t>(cols));
    } else if ((flags & VX_FW_KEEP_SIDE_COLUMNS) == 0) {
      for (int32_t c = 0; c < std::min(2, cols); ++c) row[c] = 0;
      for (int32_t c = std::max(cols - 2, 0); c < cols; ++c) row[c] = 0;
    }
  }
  // 3-5. The weak and strong planes inside the valid area and the contrast share: of the valid
  // area, or of the whole frame for the dynamic thresholds.
  const bool dynamic = (flags & VX_FW_DYN_THRESHOLD) != 0;
  if (dynamic) {
    // VxDynThreshold takes cols before rows.
    if (VxDynThreshold(image, weak, cols, rows, 3, 5, 1) != 0) return -3;
    if (VxDynThreshold(image, strong, cols, rows, 3, 25, 1) != 0) return -3;
  } else {
    if (VxLocalMeanOffsetMask(image, rows, cols, 5, weak) != 0) return -3;
    if (VxLocalMeanOffsetMask(image, rows, cols, 25, strong) != 0) return -3;
  }
  uint32_t nWeak = 0, nStrong = 0;
  for (size_t i = 0; i < n; ++i) {
    // Dynamic counts are taken before the masks are cleared outside the valid area, so they cover
    // the whole frame. Static counts are taken after, so they cover the valid area only.
    if (dynamic) {
      nWeak += weak[i];
      nStrong += strong[i];
    }
    if (valid[i] == 0) weak[i] = strong[i] = 0;
    if (!dynamic) {
      nWeak += weak[i];
      nStrong += strong[i];
    }
  }
  // 6. The valid area closed a little and shrunk.
  if (VxDilate(valid, rows, cols, 0, 2, 2, valid) != 0) return -3;
  if (VxErode(valid, rows, cols, 0, 5, 5, valid) != 0) return -3;
  *n250Out = n250;
  *contrastOut = nWeak != 0 ? nStrong * 100 / nWeak : 0;
  return 0;
}

int32_t VxImgQuality_FW(const uint8_t* image, uint16_t width, uint16_t height, uint8_t* area, uint8_t* quality,
                        uint8_t* contrast, uint8_t* cond, const void* /*reserved*/) {
  // Both entry points differ only in the ruber flag passed on; the reserved pointer is not read.
  return QualityFW(image, width, height, area, quality, contrast, cond, false);
}

int32_t VxImgQuality_FW_Ruber(const uint8_t* image, uint16_t width, uint16_t height, uint8_t* area, uint8_t* quality,
                              uint8_t* contrast, uint8_t* cond, const void* /*reserved*/) {
  return QualityFW(image, width, height, area, quality, contrast, cond, true);
}

int32_t VxImgQuality_Other(const uint8_t* image, uint16_t width, uint16_t height, uint8_t* areaOut, uint8_t* qualityOut,
                           uint8_t* condOut, uint8_t* validBits) {
  static constexpr char kName[] = "VxImgQuality_Other";
  if (image == nullptr || areaOut == nullptr || qualityOut == nullptr || condOut == nullptr || width == 0 ||
      height == 0) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...input error, ret = -1\n", kName);
    return -1;
  }
  const int32_t w = width, h = height;
  const size_t n = CountOf(h, w);
  VxBlocks blocks;
  // The bit plane is the caller's, or n / 8 + 1 allocated bytes. Bits are only ever set here, so
  // bits already set stay set and count in the block pass.
  uint8_t* bits = validBits;
  if (bits == nullptr) {
    bits = blocks.Take<uint8_t>(n / 8 + 1);
    if (bits == nullptr) {
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...malloc error, ret = -1\n", kName);
      return -1;
    }
  }
  // Mirror padding with the edge repeated; the window sums use the padded plane's own layout.
  const int32_t padRows = PadOf(h), padCols = PadOf(w);
  const int32_t pw = w + 2 * padCols;
  auto* padded = blocks.Take<uint8_t>(static_cast<size_t>(h + 2 * padRows) * pw);
  if (padded == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...extSrc malloc fail, ret = %d\n", kName, -2);
    return -2;
  }
  const int32_t fill = VxMirrorFill_u8(image, h, w, padRows, padCols, padded);
  if (fill != 0) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...VxMirrorFill_u8 error, ret = %d\n", kName, fill);
    return fill;
  }
  auto* squares = blocks.Take<uint32_t>(static_cast<size_t>(h + 2 * padRows) * pw);
  auto* colS = blocks.Take<uint32_t>(static_cast<size_t>(pw));
  auto* colQ = blocks.Take<uint32_t>(static_cast<size_t>(pw));
  if (squares == nullptr || colS == nullptr || colQ == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...malloc error, ret = %d\n", kName, -2);
    return -2;
  }
  const size_t paddedCount = static_cast<size_t>(h + 2 * padRows) * pw;
  for (size_t i = 0; i < paddedCount; ++i) squares[i] = static_cast<uint32_t>(padded[i]) * padded[i];

  // 9 x 9 windows with their top-left corner at padded (r, c): column sums over padded rows
  // r..r+8, slid down one row at a time, then a running sum over 9 columns.
  for (int32_t x = 0; x < pw; ++x) {
    colS[x] = colQ[x] = 0;
    for (int32_t k = 0; k < 9; ++k) {
      colS[x] += padded[static_cast<size_t>(k) * pw + x];
      colQ[x] += squares[static_cast<size_t>(k) * pw + x];
    }
  }
  uint32_t count = 0;
  float s1 = 0.0f, s2 = 0.0f;
  for (int32_t r = 0; r < h; ++r) {
    if (r > 0) {
      for (int32_t x = 0; x < pw; ++x) {
        colS[x] += padded[static_cast<size_t>(r + 8) * pw + x] - padded[static_cast<size_t>(r - 1) * pw + x];
        colQ[x] += squares[static_cast<size_t>(r + 8) * pw + x] - squares[static_cast<size_t>(r - 1) * pw + x];
      }
    }
    uint32_t S = 0, Q = 0;
    for (int32_t k = 0; k < 9; ++k) {
      S += colS[k];
      Q += colQ[k];
    }
    for (int32_t c = 0; c < w; ++c) {
      if (c > 0) {
        S += colS[c + 8] - colS[c - 1];
        Q += colQ[c + 8] - colQ[c - 1];
      }
      // d = 81 Q - S x S is 81 times the window's sum of squared deviations from its mean, exact
      // in integers.
      const uint32_t d = 81u * Q - S * S;
      if (d > 648000u) {
        const size_t i = static_cast<size_t>(r) * w + c;
        // Pixel i is bit i % 8 of byte i / 8.
        bits[i / 8] = static_cast<uint8_t>(bits[i / 8] | (1u << (i % 8)));
        ++count;
        const float x = static_cast<float>(d) * 0.000154321f;
        s1 += x;
        s2 += x * x;
      }
    }
  }

  // Example: 2000 marked pixels of 10000 give 20. With an area of 0 all three outputs are 0.
  const uint32_t area = static_cast<uint32_t>(static_cast<uint64_t>(count) * 100 / n);
  if (area == 0) {
    *areaOut = 0;
    *qualityOut = 0;
    *condOut = 0;
    return 0;
  }
  // Coefficient of variation of x over all n pixels (uncounted ones as 0).
  const float nf = static_cast<float>(n);
  // This is the squared coefficient of variation of x over all n pixels: the variance with the n /
  // (n - 1) correction, divided by the squared mean.
  const float radicand = (nf * s2 - s1 * s1) * nf / ((nf - 1.0f) * (s1 * s1));
  // Example: a coefficient of 1 gives 100 / 2 = 50. A negative radicand gives 0.
  const uint32_t contrastScore =
      radicand < 0.0f ? 0u : static_cast<uint32_t>(vx_cvtt_i32(100.0f / (std::sqrt(radicand) + 1.0f))) & 0xFFu;

  // 8 x 8 block variances of the counted pixels.
  const int32_t bw = w / 8, bh = h / 8;
  uint32_t weighted = 0;
  for (int32_t by = 0; by < bh; ++by) {
    for (int32_t bx = 0; bx < bw; ++bx) {
      int64_t k = 0, sum = 0, sumSq = 0;
      for (int32_t y = by * 8; y < by * 8 + 8; ++y)
        for (int32_t x = bx * 8; x < bx * 8 + 8; ++x) {
          const size_t i = static_cast<size_t>(y) * w + x;
          if ((bits[i / 8] >> (i % 8)) & 1u) {
            ++k;
            sum += image[i];
            sumSq += image[i] * image[i];
          }
        }
      if (k > 0)
        weighted += VxQualityBlockWeight(static_cast<float>(sumSq * k - sum * sum) / static_cast<float>(k * k));
    }
  }
  // The block count is scaled by the marked share. Example: 100 blocks with an area of 50 give
  // 200.
  const int32_t blocksPerArea = bw * bh * 100 / static_cast<int32_t>(area);
  const auto cond = static_cast<uint32_t>(
      vx_cvtt_i32(static_cast<float>(weighted) * 10.0f / static_cast<float>(blocksPerArea)) & 0xFF);
  // t rises to 100 at cond 50 and falls back to 0 at cond 100.
  const int32_t t = cond <= 50 ? 2 * static_cast<int32_t>(cond) : 2 * (100 - static_cast<int32_t>(cond));
  // Example: cond 40 and contrastScore 50 give 0.1 x 80 + 0.9 x 50 = 53.
  const int32_t quality = vx_cvtt_i32(0.1 * t + 0.9 * contrastScore);
  *areaOut = static_cast<uint8_t>(area);
  *qualityOut = static_cast<uint8_t>(quality);
  *condOut = static_cast<uint8_t>(cond);
  return 0;
}

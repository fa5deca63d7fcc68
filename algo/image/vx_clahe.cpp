/*
 * Equalises 8-bit images region by region: VxCLAHE counts each region's histogram through the
 * level table, then smooths, clips and maps it into a cumulative table held in one shared block.
 * It then walks the image in (nrX + 1) x (nrY + 1) blocks and rewrites each pixel in place from
 * the four nearest tables. Every table is built before any pixel changes, because the histograms
 * read the same image the walk overwrites. The padded entry points mirror-pad a copy so the grid
 * gives even region sides, equalise the copy and copy its centre back.
 */
#include "image/vx_clahe.h"

#include <cmath>
#include <cstring>

#include "image/vx_block.h"
#include "image/vx_numeric.h"
#include "image/vx_pad.h"

namespace {

constexpr uint32_t kBins = 256;

// Block i of the interpolation walk along an axis of n regions of the given size: half regions at
// both ends, blending the first region with itself and the last with itself.
struct Span {
  uint32_t size, first, second;
};
// Example with n 4 regions of size 8: i 0 gives 4 lines from region 0 alone, i 1..3 give 8 lines
// blending regions i-1 and i, and i 4 gives 4 lines from region 3. That is 32 lines in all, which
// covers the axis exactly only when size is even.
Span SpanOf(uint32_t i, uint32_t n, uint32_t size) {
  if (i == 0) return {size / 2, 0, 0};
  if (i == n) return {size / 2, n - 1, n - 1};
  return {size, i - 1, i};
}

uint32_t RhaU32(float v) { return static_cast<uint32_t>(vx_rha_i32(v)); }

// Padded planes larger than this are refused before any request.
bool PlaneFits(int64_t rows, int64_t cols) { return VxFitsAlloc(VxPlaneCount(rows, cols)); }

}  // namespace

void VxClaheMakeLut(uint8_t* lut, uint8_t min, uint8_t max, uint32_t nrBins) {
  if (lut == nullptr) return;
  if (min > max) {
    std::memset(lut, 0, kBins);
    return;
  }
  // Example: min 64, max 191 and 256 bins give factor 256 / 128 = 2, so level 64 goes to bin 0 and
  // level 191 to bin 254. With 256 bins, (max - min) x factor stays below 256, so the mask changes
  // nothing.
  const uint32_t factor = nrBins / (static_cast<uint32_t>(max - min) + 1);
  for (uint32_t g = 0; g < kBins; ++g) {
    const uint32_t level = g < min ? min : (g > max ? max : g);
    lut[g] = static_cast<uint8_t>(((level - min) * factor) & 0xFFu);
  }
}

void VxClaheMakeHistogram(const uint8_t* region, uint32_t xres, uint32_t sizeX, uint32_t sizeY, uint32_t nrBins,
                          const uint8_t* lut, uint32_t* hist) {
  if (region == nullptr || lut == nullptr || hist == nullptr) return;
  std::memset(hist, 0, sizeof(uint32_t) * nrBins);
  for (uint32_t y = 0; y < sizeY; ++y) {
    const uint8_t* row = region + static_cast<size_t>(y) * xres;
    for (uint32_t x = 0; x < sizeX; ++x) {
      const uint32_t bin = lut[row[x]];
      if (bin < nrBins) ++hist[bin];
    }
  }
}

int32_t VxSmoothHistogram3(uint32_t* hist) {
  if (hist == nullptr) return -1;
  VxBlocks blocks;
  uint32_t* copy = blocks.Take<uint32_t>(kBins);
  if (!blocks.ok()) return -2;
  // The running sum reads neighbours that the loop has already overwritten in hist, so it reads a
  // copy instead; bins 0 and 255 keep their counts.
  std::memcpy(copy, hist, sizeof(uint32_t) * kBins);
  const uint32_t* c = copy;
  float s = static_cast<float>(c[0]) + static_cast<float>(c[1]) + static_cast<float>(c[2]);
  for (uint32_t i = 1; i + 1 < kBins; ++i) {
    // Slides the window by dropping c[i-2] and adding c[i+1]. Example: counts 3, 6, 9 give 18, and
    // 18 x 0.33333334f rounds to 6.
    if (i > 1) s = s - static_cast<float>(c[i - 2]) + static_cast<float>(c[i + 1]);
    hist[i] = RhaU32(s * 0.33333334f);
  }
  return 0;
}

void VxClaheClipHistogram(uint32_t* hist, uint32_t nrBins, uint32_t clipLimit) {
  if (hist == nullptr || nrBins == 0) return;
  const int64_t limit = clipLimit;
  int64_t excess = 0;
  for (uint32_t i = 0; i < nrBins; ++i)
    if (hist[i] > clipLimit) excess += hist[i] - limit;
  // Each bin at or below the limit takes at most incr, and incr x nrBins is at most the excess, so
  // the excess stays non-negative through this pass.
  const int64_t incr = excess / nrBins;
  // Signed: when the excess is too large for the bins (incr above the limit), every bin not above
  // the limit is filled to it instead of being pushed past it.
  const int64_t upper = limit - incr;
  for (uint32_t i = 0; i < nrBins; ++i) {
    const int64_t bin = hist[i];
    if (bin > limit) {
      hist[i] = clipLimit;
    } else if (bin > upper) {
      excess -= limit - bin;
      hist[i] = clipLimit;
    } else {
      hist[i] = static_cast<uint32_t>(bin + incr);
      excess -= incr;
    }
  }
  while (excess > 0) {
    int64_t placed = 0;
    for (uint32_t start = 0; start < nrBins && excess > 0; ++start) {
      // With 40 left over and 256 bins the step is 6, so bins 0, 6, 12 and so on take one each;
      // the next start offset then reaches bins that were skipped.
      const int64_t step = excess >= nrBins ? 1 : nrBins / excess;
      for (int64_t b = start; b < nrBins && excess > 0; b += step) {
        if (hist[b] < clipLimit) {
          ++hist[b];
          --excess;
          ++placed;
        }
      }
    }
    if (placed == 0) break;  // every bin is at the limit: the rest cannot be placed
  }
}

void VxClaheMapHistogram(uint32_t* hist, uint8_t min, uint8_t max, uint32_t nrBins, uint32_t nrPixels) {
  if (hist == nullptr) return;
  // Example: range 0..255 and a 64-pixel region give scale 255 / 64, so a cumulative count of 64
  // maps to 255. The cap holds the table at max if the total passes nrPixels.
  const float scale = static_cast<float>(max - min) / static_cast<float>(nrPixels);
  uint64_t sum = 0;
  for (uint32_t b = 0; b < nrBins; ++b) {
    sum += hist[b];
    const uint32_t v = RhaU32(static_cast<float>(sum) * scale + static_cast<float>(min));
    hist[b] = v > max ? max : v;
  }
}

void VxClaheInterpolate(uint8_t* region, uint32_t xres, const uint32_t* mapLU, const uint32_t* mapRU,
                        const uint32_t* mapLB, const uint32_t* mapRB, uint32_t subX, uint32_t subY,
                        const uint8_t* lut) {
  if (region == nullptr || mapLU == nullptr || mapRU == nullptr || mapLB == nullptr || mapRB == nullptr ||
      lut == nullptr || subX == 0 || subY == 0)
    return;
  // The weights (subX-x)(subY-y), x(subY-y), (subX-x)y and xy add up to subX x subY, so
  // multiplying by inv turns v into a weighted mean. Example: with 4 x 4 at x 1, y 0, the result
  // is 0.75 LU + 0.25 RU.
  const float inv = 1.0f / static_cast<float>(subX * subY);
  for (uint32_t y = 0; y < subY; ++y) {
    uint8_t* row = region + static_cast<size_t>(y) * xres;
    const uint32_t yCoef = y;
    const uint32_t yInv = subY - y;
    for (uint32_t x = 0; x < subX; ++x) {
      const uint32_t xCoef = x;
      const uint32_t xInv = subX - x;
      const uint32_t b = lut[row[x]];
      const uint32_t v = yInv * (xInv * mapLU[b] + xCoef * mapRU[b]) + yCoef * (xInv * mapLB[b] + xCoef * mapRB[b]);
      row[x] = static_cast<uint8_t>(RhaU32(static_cast<float>(v) * inv));
    }
  }
}

int32_t VxCLAHE(uint8_t* img, uint32_t xres, uint32_t yres, uint8_t min, uint8_t max, uint32_t nrX, uint32_t nrY,
                uint32_t nrBins, float clip) {
  if (img == nullptr || nrX < 2 || nrY < 2 || xres % nrX != 0 || yres % nrY != 0 || !(clip < 1.0f)) return -1;
  if (nrBins == 0) nrBins = kBins;
  const uint32_t xsize = xres / nrX;
  const uint32_t ysize = yres / nrY;
  // The smoothing reads 256 bins; the table's divisor needs min <= max; the border half regions
  // and the walk below need even region sides.
  if (nrBins != kBins || min > max || xsize == 0 || ysize == 0 || xsize % 2 != 0 || ysize % 2 != 0) return -1;
  VxBlocks blocks;
  // Holds one nrBins table per region, with region (ry, rx) at offset (ry x nrX + rx) x nrBins.
  // Each histogram is built in place and becomes that region's mapping table.
  uint32_t* maps = blocks.Take<uint32_t>(static_cast<int64_t>(nrX) * nrY * nrBins);
  if (!blocks.ok()) return -2;

  const uint32_t nrPixels = xsize * ysize;
  // Example: a 16 x 16 region with 256 bins gives c0 = 1; clip 0.01 adds rha(2.55) = 3, for a
  // limit of 4.
  const auto c0 = static_cast<uint32_t>(std::ceil(static_cast<float>(nrPixels) / static_cast<float>(nrBins)));
  const uint32_t clipLimit = c0 + RhaU32(static_cast<float>(nrPixels - c0) * clip);
  uint8_t lut[kBins];
  VxClaheMakeLut(lut, min, max, nrBins);

  for (uint32_t ry = 0; ry < nrY; ++ry)
    for (uint32_t rx = 0; rx < nrX; ++rx) {
      uint32_t* hist = maps + (static_cast<size_t>(ry) * nrX + rx) * nrBins;
      const uint8_t* region = img + static_cast<size_t>(ry) * ysize * xres + static_cast<size_t>(rx) * xsize;
      VxClaheMakeHistogram(region, xres, xsize, ysize, nrBins, lut, hist);
      VxSmoothHistogram3(hist);  // a refused copy only skips the smoothing of this region
      VxClaheClipHistogram(hist, nrBins, clipLimit);
      VxClaheMapHistogram(hist, min, max, nrBins, nrPixels);
    }

  // Block widths along a row add up to xres (4 + 8 + 8 + 8 + 4 for four regions of 8), so one row
  // of blocks moves pos by one line; the step below adds the rest of the block row's height.
  uint8_t* pos = img;
  for (uint32_t yi = 0; yi <= nrY; ++yi) {
    const Span sy = SpanOf(yi, nrY, ysize);
    for (uint32_t xi = 0; xi <= nrX; ++xi) {
      const Span sx = SpanOf(xi, nrX, xsize);
      auto map = [&](uint32_t y, uint32_t x) { return maps + (static_cast<size_t>(y) * nrX + x) * nrBins; };
      VxClaheInterpolate(pos, xres, map(sy.first, sx.first), map(sy.first, sx.second), map(sy.second, sx.first),
                         map(sy.second, sx.second), sx.size, sy.size, lut);
      pos += sx.size;
    }
    pos += static_cast<size_t>(sy.size - 1) * xres;
  }
  return 0;
}

int32_t VxMirrorPad_8u(const uint8_t* src, uint16_t width, uint16_t height, uint16_t pad, uint8_t* dst) {
  // The fill takes height before width and applies the same pad to both axes.
  return VxMirrorFill_u8(src, height, width, pad, pad, dst);
}

namespace {

// Pads img by padY rows and padX columns (mirror, edge repeated), equalises the copy and copies
// the centre back. 0, -1 (a pad wider than the image), -2 (refused copy) or -4 (VxCLAHE failed).
int32_t ClaheOnPaddedCopy(uint8_t* img, uint32_t width, uint32_t height, uint32_t padX, uint32_t padY, uint8_t min,
                          uint8_t max, uint32_t nrX, uint32_t nrY, uint32_t nrBins, float clip) {
  const int64_t pw = static_cast<int64_t>(width) + 2 * static_cast<int64_t>(padX);
  const int64_t ph = static_cast<int64_t>(height) + 2 * static_cast<int64_t>(padY);
  if (padX > width || padY > height || !PlaneFits(ph, pw) || width > INT32_MAX || height > INT32_MAX) return -1;
  VxBlocks blocks;
  uint8_t* padded = blocks.Take<uint8_t>(ph * pw);
  if (!blocks.ok()) return -2;
  if (VxMirrorFill_u8(img, static_cast<int32_t>(height), static_cast<int32_t>(width), static_cast<int32_t>(padY),
                      static_cast<int32_t>(padX), padded) != 0)
    return -1;
  if (VxCLAHE(padded, static_cast<uint32_t>(pw), static_cast<uint32_t>(ph), min, max, nrX, nrY, nrBins, clip) != 0)
    return -4;
  // Copies row y back from padded row y + padY at column padX, using the padded stride pw.
  for (uint32_t y = 0; y < height; ++y)
    std::memcpy(img + static_cast<size_t>(y) * width, padded + static_cast<size_t>(y + padY) * pw + padX, width);
  return 0;
}

// The pad of one axis for a grid of n regions.
uint32_t GridPad(uint32_t size, uint32_t n) {
  const uint32_t rem = size % n;
  if (rem == 0) return 0;
  // Example: size 100 with 8 regions gives rem 4 and pad 2, and 104 / 8 = 13 is an odd side, so
  // pad grows to 6 and 112 / 8 = 14.
  uint64_t pad = rem / 2;
  if (((static_cast<uint64_t>(size) + 2 * pad) / n) % 2 != 0) pad += n / 2;
  return pad > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(pad);
}

}  // namespace

int32_t VxCLAHEPadded(uint8_t* img, uint32_t width, uint32_t height, uint8_t, int16_t, int32_t, uint64_t, uint32_t,
                      float clip) {
  if (img == nullptr || !(clip < 1.0f)) return -1;
  // Example: height 100 gives 100 mod 24 = 4 and pad 10, for a padded height of 120, which is ten
  // lines per region.
  const uint32_t pad = 12 - ((height % 24) >> 1);
  const int32_t rc = ClaheOnPaddedCopy(img, width, height, pad, pad, 0, 255, 12, 12, 256, clip);
  // Null image and clip were already checked above, so a -1 here means the padding failed.
  return rc == -1 ? -4 : rc;
}

int32_t VxCLAHEPaddedGrid(uint8_t* img, uint32_t width, uint32_t height, uint8_t min, uint8_t max, uint32_t nrX,
                          uint32_t nrY, uint32_t nrBins, float clip) {
  if (img == nullptr) return -1;
  if (nrX < 8) nrX = 8;
  if (nrY < 8) nrY = 8;
  const uint32_t padX = GridPad(width, nrX);
  const uint32_t padY = GridPad(height, nrY);
  if (padX == 0 && padY == 0) return VxCLAHE(img, width, height, min, max, nrX, nrY, nrBins, clip) == 0 ? 0 : -4;
  return ClaheOnPaddedCopy(img, width, height, padX, padY, min, max, nrX, nrY, nrBins, clip);
}

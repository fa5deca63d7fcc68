/*
 * Gathers the alternative frame-quality measures and the routines they are built from. The
 * dispatchers read the configured chip id on every call and route to the firmware or Ruber measure
 * or to VxImgQuality_Other. The block-variance forms share one routine that flags pixels below 251
 * and weights the variances of 16 x 16 blocks. The Harris forms start from VxFwBasePlanes, run the
 * weak plane through an 8-bit-label region filter, and count only pixels inside a dilated corner
 * mask built by VxSobelTensor then VxCalResponse. Working planes come from a local VxBlocks per
 * call, and apart from the chip id nothing is read from or kept in shared state.
 */
#include "quality/vx_quality_variants.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "image/vx_block.h"
#include "image/vx_log.h"
#include "image/vx_median.h"
#include "image/vx_morph.h"
#include "image/vx_numeric.h"
#include "quality/vx_quality.h"
#include "state/vx_quality_cfg.h"
#include "quality/vx_region_stats.h"

namespace {

// Row-major index with no row gap, computed in size_t so that large frames do not overflow int32
// arithmetic.
size_t At(int32_t r, int32_t c, int32_t cols) { return static_cast<size_t>(r) * cols + c; }

// Sets pixel i's bit (bit i % 8 of byte i / 8) by OR, so bits already set by the caller are kept.
void SetBit(uint8_t* bits, size_t i) { bits[i / 8] = static_cast<uint8_t>(bits[i / 8] | (1u << (i % 8))); }

}  // namespace

// ---- dispatchers -----------------------------------------------------------------------------

bool VxChipUsesFirmwareMeasure(uint16_t chipId) { return (chipId >= 8 && chipId <= 14) || chipId == 16; }

// The firmware chips minus chip 12, so chip 12 goes to VxImgQuality_Other through the Ruber
// dispatcher but to VxImgQuality_FW through the plain one.
bool VxChipUsesRuberMeasure(uint16_t chipId) { return VxChipUsesFirmwareMeasure(chipId) && chipId != 12; }

// The parameter order here is cond then contrast, while the firmware measures take contrast then
// cond; the calls below swap them back. contrast is left untouched on the VxImgQuality_Other path,
// and mask is ignored on the firmware path.
int32_t VxImgQualityDispatch(const uint8_t* image, uint16_t width, uint16_t height, uint8_t* area, uint8_t* quality,
                             uint8_t* cond, uint8_t* contrast, uint8_t* mask) {
  if (VxChipUsesFirmwareMeasure(VxCfgChipId()))
    return VxImgQuality_FW(image, width, height, area, quality, contrast, cond, nullptr);
  return VxImgQuality_Other(image, width, height, area, quality, cond, mask);
}

int32_t VxImgQualityDispatchRuber(const uint8_t* image, uint16_t width, uint16_t height, uint8_t* area,
                                  uint8_t* quality, uint8_t* cond, uint8_t* contrast, uint8_t* mask) {
  if (VxChipUsesRuberMeasure(VxCfgChipId()))
    return VxImgQuality_FW_Ruber(image, width, height, area, quality, contrast, cond, nullptr);
  return VxImgQuality_Other(image, width, height, area, quality, cond, mask);
}

// ---- block-variance measures -----------------------------------------------------------------

uint32_t VxBlockClassWeight(float blockVar, bool fw6151) {
  // Ascending lower bounds of the ten variance classes; FW6151 uses the second, higher set.
  static constexpr float kOther[10] = {30, 100, 200, 400, 600, 800, 1200, 2000, 3200, 5000};
  static constexpr float k6151[10] = {50, 100, 200, 400, 600, 1200, 2400, 4000, 6000, 8000};
  // Weights rise to 10 for mid-range variance and fall again for the highest classes.
  static constexpr uint32_t kWeights[10] = {1, 2, 3, 4, 6, 8, 10, 8, 6, 5};
  const float* bounds = fw6151 ? k6151 : kOther;
  uint32_t weight = 0;
  // Keeps the weight of the last bound reached and stops at the first bound missed. Example with
  // kOther: 700 passes 30 through 600 but not 800, so index 4 and weight 6; anything below 30
  // gives 0.
  for (int32_t i = 0; i < 10 && blockVar >= bounds[i]; ++i) weight = kWeights[i];
  return weight;
}

namespace {

// contrastOut and mask are optional here; each public wrapper insists on one of them. No output is
// written before every step has succeeded.
int32_t BlockVarianceMeasure(const char* name, const uint8_t* image, uint16_t width, uint16_t height, uint8_t* areaOut,
                             uint8_t* qualityOut, uint8_t* condOut, uint8_t* contrastOut, uint8_t* mask, bool fw6151) {
  if (image == nullptr || areaOut == nullptr || qualityOut == nullptr || condOut == nullptr || width == 0 ||
      height == 0)
    return -1;
  const int32_t w = width, h = height;
  const size_t n = static_cast<size_t>(w) * h;
  VxBlocks blocks;
  auto* flags = blocks.Take<uint8_t>(n);
  if (flags == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...cropFlag malloc fail, ret = %d\n", name, -2);
    return -2;
  }
  // 1-2. Flagged pixels, area and condition.
  uint64_t flagged = 0, sum = 0;
  for (size_t i = 0; i < n; ++i) {
    // Pixels below 251 count as covered; the same test VxDarkPercent_8u uses.
    flags[i] = image[i] < 251 ? 1 : 0;
    flagged += flags[i];
    sum += flags[i] != 0 ? image[i] : 0;
  }
  // Area is the covered share truncated: 4608 of 9216 pixels gives 50.
  const auto area = static_cast<uint32_t>(vx_cvtt_i32(static_cast<float>(flagged) * 100.0f / static_cast<float>(n)));
  const int32_t meanFg = flagged != 0 ? static_cast<int32_t>(sum / flagged) : 0;
  // cond is 100 at a covered mean of 128 and drops by 100 / 128 per level of distance; a mean of
  // 64 gives (1 - 0.5) x 100 = 50, and means of 0 or 255 give 0.
  const auto cond =
      static_cast<uint32_t>(vx_cvtt_i32((1.0f - static_cast<float>(std::abs(meanFg - 128)) * 0.0078125f) * 100.0f));
  // 3-5. 16 x 16 blocks of the centred crop to multiples of 16.
  const int32_t ch = h - h % 16, cw = w - w % 16, top = (h % 16) / 2, left = (w % 16) / 2;
  // The crop is centred: a width of 100 keeps 96 columns starting at column 2, and leftover rows
  // and columns are never examined.
  uint32_t weighted = 0, counted = 0;
  for (int32_t by = top; by < top + ch; by += 16)
    for (int32_t bx = left; bx < left + cw; bx += 16) {
      // Only covered pixels enter a block's count, sum and sum of squares.
      int64_t k = 0, s = 0, sq = 0;
      for (int32_t y = by; y < by + 16; ++y)
        for (int32_t x = bx; x < bx + 16; ++x) {
          const size_t i = At(y, x, w);
          if (flags[i] == 0) continue;
          ++k;
          s += image[i];
          sq += image[i] * image[i];
        }
      // A block is scored only when at least 192 of its 256 pixels (75%) are covered.
      if (k < 192) continue;
      ++counted;
      // (k x sq - s^2) / k^2 is the population variance of the block's covered pixels; int64 keeps
      // the products exact.
      weighted += VxBlockClassWeight(static_cast<float>(sq * k - s * s) / static_cast<float>(k * k), fw6151);
    }
  // The mean weight times 10, at most 100 because no weight exceeds 10. Weights 10, 8 and 6 give
  // 24 x 10 / 3 = 80; no scored block gives 0. A scored block of weight 0 still lowers the mean.
  const uint32_t quality = counted != 0 ? weighted * 10 / counted : 0;
  // 6. The flagged pixels into the mask.
  if (mask != nullptr)
    for (size_t i = 0; i < n; ++i)
      if (flags[i] != 0) SetBit(mask, i);
  *areaOut = static_cast<uint8_t>(area);
  *qualityOut = static_cast<uint8_t>(quality);
  *condOut = static_cast<uint8_t>(cond);
  // This measure has no contrast, so a given contrast pointer receives 0.
  if (contrastOut != nullptr) *contrastOut = 0;
  return 0;
}

}  // namespace

// contrast is required here, although it only ever receives 0.
int32_t VxImgQuality_Other_v2(const uint8_t* image, uint16_t width, uint16_t height, uint8_t* area, uint8_t* quality,
                              uint8_t* cond, uint8_t* contrast, uint8_t* mask) {
  if (contrast == nullptr) return -1;
  return BlockVarianceMeasure("VxImgQuality_Other_v2", image, width, height, area, quality, cond, contrast, mask,
                              false);
}

// mask is required here and the higher FW6151 class bounds are used; contrast is not part of this
// form.
int32_t VxImgQuality_FW6151(const uint8_t* image, uint16_t width, uint16_t height, uint8_t* area, uint8_t* quality,
                            uint8_t* cond, uint8_t* mask) {
  if (mask == nullptr) return -1;
  return BlockVarianceMeasure("VxImgQuality_FW6151", image, width, height, area, quality, cond, nullptr, mask, true);
}

// ---- Harris forms ----------------------------------------------------------------------------

namespace {

// Corner mask of the frame: Harris response (k = 0.01) above minResponse, dilated 8 x 8.
// 0; -2 (planes not available); -3 (a step failed).
int32_t CornerMask(const uint8_t* image, int32_t rows, int32_t cols, int32_t minResponse, uint8_t* corner) {
  const size_t n = static_cast<size_t>(rows) * cols;
  VxBlocks blocks;
  auto* ixx = blocks.Take<int32_t>(n);
  auto* iyy = blocks.Take<int32_t>(n);
  auto* ixy = blocks.Take<int32_t>(n);
  if (!blocks.ok()) return -2;
  // VxCalResponse writes only non-zero responses, so this clearing is what leaves zero-response
  // pixels at 0.
  std::memset(corner, 0, n);
  if (VxSobelTensor(image, rows, cols, ixx, iyy, ixy) != 0) return -3;
  if (VxCalResponse(ixx, iyy, ixy, corner, rows, cols, 0.01f) != 0) return -3;
  // Responses are saturated at 255, so minResponse must be below 255 for any pixel to pass; the
  // test is strict.
  for (size_t i = 0; i < n; ++i) corner[i] = corner[i] > minResponse ? 1 : 0;
  // The dilation runs in place on the thresholded plane.
  return VxDilate(corner, rows, cols, 0, 8, 8, corner) == 0 ? 0 : -3;
}

int32_t HarrisMeasure(const uint8_t* image, uint16_t width, uint16_t height, uint8_t* areaOut, uint8_t* qualityOut,
                      uint8_t* contrastOut, uint8_t* mask, bool dynamic) {
  if (image == nullptr || areaOut == nullptr || qualityOut == nullptr || contrastOut == nullptr || width == 0 ||
      height == 0)
    return -1;
  const int32_t rows = height, cols = width;
  const size_t n = static_cast<size_t>(rows) * cols;
  VxBlocks blocks;
  auto* valid = blocks.Take<uint8_t>(n);
  auto* weak = blocks.Take<uint8_t>(n);
  auto* strong = blocks.Take<uint8_t>(n);
  auto* regions = blocks.Take<uint8_t>(n);
  auto* corner = blocks.Take<uint8_t>(n);
  if (!blocks.ok()) return -2;
  // 1. The first steps of the firmware measure, side columns kept.
  uint32_t n250 = 0, contrast = 0;
  // Side columns are always kept in these forms; only the dynamic form switches the base planes to
  // VxDynThreshold.
  const uint32_t flags = VX_FW_KEEP_SIDE_COLUMNS | (dynamic ? VX_FW_DYN_THRESHOLD : 0u);
  // Any failure of the base planes, including an input error, is reported as -3.
  if (VxFwBasePlanes(image, rows, cols, flags, valid, weak, strong, &n250, &contrast) != 0) return -3;
  // 2. Region filter on a copy of the weak plane, once more when it ran out of labels.
  std::memcpy(regions, weak, n);
  // The dynamic form judges regions with the v1 rules (boundary share and height), the static form
  // with the v2 rules (tips and boundary per tip).
  auto* filter = dynamic ? VxConnectedRegionStats_v1 : VxConnectedRegionStats_v2;
  uint16_t next = 0;
  if (filter(regions, rows, cols, 0, 0, 0, &next) != 0) return -2;
  // A next label of 255 means labels past 254 were left unjudged; a second pass relabels the
  // already thinned plane so those regions are judged too. Any filter failure, input errors
  // included, becomes -2.
  if (next >= 255 && filter(regions, rows, cols, 0, 0, 0, &next) != 0) return -2;
  // 3. Corner mask.
  const int32_t cornered = CornerMask(image, rows, cols, 5, corner);
  // CornerMask's own code (-2 or -3) is passed through.
  if (cornered != 0) return cornered;
  // 4. Counts over the valid pixels inside the corner mask.
  uint32_t inside = 0, base = 0, kept = 0;
  for (size_t i = 0; i < n; ++i) {
    // Only pixels that are both valid and inside the corner mask count toward area, base and kept.
    if (valid[i] == 0 || corner[i] == 0) continue;
    ++inside;
    base += weak[i];
    // The filter only clears pixels of the weak plane, so kept never exceeds the unfloored base.
    kept += regions[i];
  }
  if (!dynamic) {
    const float floor = 0.35f * static_cast<float>(n250);
    // In the static form base is raised to 35% of the pixels of 250 or less. Example: n250 = 8000
    // lifts a base of 2000 to 2800, and kept = 1400 then gives 1400 x 100 / 2801 = 49.
    if (static_cast<float>(base) < floor) base = static_cast<uint32_t>(vx_cvtt_i32(floor));
  }
  // 5. The bit mask.
  if (mask != nullptr)
    for (size_t i = 0; i < n; ++i)
      if (valid[i] != 0 && corner[i] != 0) SetBit(mask, i);
  *areaOut = static_cast<uint8_t>(static_cast<uint64_t>(inside) * 100 / n);
  *qualityOut = static_cast<uint8_t>(static_cast<uint64_t>(kept) * 100 / (static_cast<uint64_t>(base) + 1));
  *contrastOut = static_cast<uint8_t>(contrast);
  // The + 1 in the divisor prevents division by zero and keeps quality below 100, since kept is at
  // most base. All outputs and the mask bits are written only once every step has succeeded.
  return 0;
}

}  // namespace

// Static Harris form: fixed offsets for the base planes, the v2 region rules and the 35% floor on
// the base.
int32_t VxImgQuality_FW_Harris(const uint8_t* image, uint16_t width, uint16_t height, uint8_t* area, uint8_t* quality,
                               uint8_t* contrast, uint8_t* mask) {
  return HarrisMeasure(image, width, height, area, quality, contrast, mask, false);
}

// Dynamic Harris form: VxDynThreshold planes, the v1 region rules and no floor on the base.
int32_t VxImgQuality_FW_DynHarris(const uint8_t* image, uint16_t width, uint16_t height, uint8_t* area,
                                  uint8_t* quality, uint8_t* contrast, uint8_t* mask) {
  return HarrisMeasure(image, width, height, area, quality, contrast, mask, true);
}

// The nine untyped parameters are not read; the only output is the bit mask of pixels that are
// valid and cornered.
int32_t VxImgQuality_FW6155_Tasp_v2(const uint8_t* image, uint16_t width, uint16_t height, const void*, const void*,
                                    const void*, const void*, const void*, const void*, const void*, const void*,
                                    const void*, uint8_t* mask) {
  if (image == nullptr || mask == nullptr || width == 0 || height == 0) return -1;
  const int32_t rows = height, cols = width;
  const size_t n = static_cast<size_t>(rows) * cols;
  VxBlocks blocks;
  auto* valid = blocks.Take<uint8_t>(n);
  auto* corner = blocks.Take<uint8_t>(n);
  if (!blocks.ok()) return -2;
  for (size_t i = 0; i < n; ++i) valid[i] = image[i] <= 250 ? 1 : 0;
  // Unlike VxFwBasePlanes, there is no edge clearing and no dilation: pixels of 250 or less are
  // eroded 5 x 5 in place.
  if (VxErode(valid, rows, cols, 0, 5, 5, valid) != 0) return -3;
  // The response threshold of 20 is stricter than the 5 used by the Harris forms.
  const int32_t cornered = CornerMask(image, rows, cols, 20, corner);
  if (cornered != 0) return cornered;
  for (size_t i = 0; i < n; ++i)
    if (valid[i] != 0 && corner[i] != 0) SetBit(mask, i);
  return 0;
}

// ---- supporting routines ---------------------------------------------------------------------

int32_t VxOddTrunc(float x) { return vx_cvtt_i32(x) | 1; }

int32_t VxHist256_8u(const uint8_t* image, uint16_t width, uint16_t height, uint32_t* hist) {
  if (image == nullptr || hist == nullptr) return -1;
  const size_t n = static_cast<size_t>(width) * height;
  // Adds to hist without clearing it, so the caller must supply 256 zeroed counters or want counts
  // accumulated across calls.
  for (size_t i = 0; i < n; ++i) ++hist[image[i]];
  return 0;
}

int32_t VxLowRangeStretch_8u(const uint8_t* image, int32_t rows, int32_t cols, uint8_t* dst) {
  if (image == nullptr || dst == nullptr || rows < 1 || cols < 1) return -1;
  const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  uint64_t hist[256] = {};
  for (size_t i = 0; i < n; ++i) ++hist[image[i]];
  // One tenth of the pixels, rounded: 9216 pixels give 922.
  const uint64_t t = (n + 5) / 10;
  int32_t lo = 0, hi = 250;
  uint64_t cum = 0;
  // lo is one above the first value whose running dark-side count reaches the tenth; values
  // 251..255 enter neither scan.
  for (int32_t v = 0; v <= 250; ++v) {
    cum += hist[v];
    if (cum >= t) {
      lo = v + 1;
      break;
    }
  }
  cum = 0;
  for (int32_t v = 250; v >= 0; --v) {
    cum += hist[v];
    if (cum >= t) {
      hi = v;
      break;
    }
  }
  // Stretches only frames of more than 40 rows whose dark tail is narrow against the bright one:
  // lo = 30 and hi = 200 pass because 30 < 2 x 50. Otherwise dst is not written, so the caller
  // must have it filled already.
  if (!(lo < (250 - hi) * 2 && rows > 40)) return 0;
  int32_t mn = 255, mx = 0;
  // The minimum and maximum come from every row except the first and last 20.
  for (size_t i = At(20, 0, cols); i < At(rows - 20, 0, cols); ++i) {
    if (image[i] > mx)
      mx = image[i];
    else if (image[i] < mn)
      mn = image[i];
  }
  // A band with no spread leaves dst unwritten, as above.
  if (mn >= mx) return 0;
  const auto range = static_cast<float>(mx - mn);
  for (size_t i = 0; i < n; ++i) {
    // Maps mn toward 0 and mx to 251, which the clamp below turns into 255; pixels outside the
    // band clamp to 0 or 255.
    const float v = (static_cast<float>(image[i] - mn) + 0.00001f) * 251.0f / range;
    const int32_t r = vx_rha(v);
    dst[i] = static_cast<uint8_t>(r > 250 ? 255 : std::max(r, 0));
  }
  return 0;
}

int32_t VxDarkPercent_8u(const uint8_t* image, uint16_t width, uint16_t height) {
  if (image == nullptr || width == 0 || height == 0) return -1;
  const size_t n = static_cast<size_t>(width) * height;
  size_t dark = 0;
  for (size_t i = 0; i < n; ++i) dark += image[i] < 251 ? 1 : 0;
  // Share of pixels below 251, truncated toward zero.
  return static_cast<int32_t>(dark * 100 / n);
}

int32_t VxSobelTensor(const uint8_t* image, int32_t rows, int32_t cols, int32_t* Ixx, int32_t* Iyy, int32_t* Ixy) {
  if (image == nullptr || Ixx == nullptr || Iyy == nullptr || Ixy == nullptr || rows < 1 || cols < 1) return -1;
  // Border rows and columns are skipped, so their tensor entries are never written here.
  for (int32_t r = 1; r < rows - 1; ++r)
    for (int32_t c = 1; c < cols - 1; ++c) {
      auto p = [&](int32_t dy, int32_t dx) { return static_cast<int32_t>(image[At(r + dy, c + dx, cols)]); };
      const int32_t gx = p(-1, 1) + 2 * p(0, 1) + p(1, 1) - p(-1, -1) - 2 * p(0, -1) - p(1, -1);
      const int32_t gy = p(1, -1) + 2 * p(1, 0) + p(1, 1) - p(-1, -1) - 2 * p(-1, 0) - p(-1, 1);
      const size_t i = At(r, c, cols);
      // Shifting by 8 keeps the squares small: the largest gradient, 1020, squares to 1040400 and
      // shifts to 4064.
      Ixx[i] = (gx * gx) >> 8;
      Iyy[i] = (gy * gy) >> 8;
      // Ixy is taken as an absolute value before shifting.
      Ixy[i] = std::abs(gx * gy) >> 8;
    }
  return 0;
}

int32_t VxCalResponse(const int32_t* Ixx, const int32_t* Iyy, const int32_t* Ixy, uint8_t* out, int32_t rows,
                      int32_t cols, float k) {
  if (Ixx == nullptr || Iyy == nullptr || Ixy == nullptr || out == nullptr || rows < 1 || cols < 1) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...input error, ret = %d\n", "VxCalResponse", -1);
    return -1;
  }
  const size_t n = static_cast<size_t>(rows) * cols;
  for (size_t i = 0; i < n; ++i) {
    const int64_t det = static_cast<int64_t>(Ixx[i]) * Iyy[i] - static_cast<int64_t>(Ixy[i]) * Ixy[i];
    const auto trace = static_cast<float>(static_cast<int64_t>(Ixx[i]) + Iyy[i]);
    // Absolute value of |det| - k x trace^2. Example: Ixx = Iyy = 10 and Ixy = 0 give 100 - 0.01 x
    // 400 = 96.
    const float r = std::fabs(static_cast<float>(std::llabs(det)) - k * (trace * trace));
    const int32_t v = r >= 255.0f ? 255 : vx_cvtt_i32(r);
    // Zero responses leave out unchanged, so out must already be cleared.
    if (v != 0) out[i] = static_cast<uint8_t>(v);
  }
  return 0;
}

int32_t VxIntegral_8u(const uint8_t* image, int32_t width, int32_t height, uint32_t* table) {
  if (image == nullptr || table == nullptr || width < 0 || height < 0) return -1;
  // The table is (height + 1) x (width + 1); its first row and first column stay 0.
  const int32_t tw = width + 1;
  std::memset(table, 0, sizeof(uint32_t) * static_cast<size_t>(tw));
  for (int32_t r = 0; r < height; ++r) {
    uint32_t rowSum = 0;
    table[At(r + 1, 0, tw)] = 0;
    for (int32_t c = 0; c < width; ++c) {
      rowSum += image[At(r, c, width)];
      // Each entry is the sum of the image above and to the left of it: for the 2 x 2 image 1, 2 /
      // 3, 4, the entry at [2][2] is 10.
      table[At(r + 1, c + 1, tw)] = table[At(r, c + 1, tw)] + rowSum;
    }
  }
  return 0;
}

// cols comes before rows here, the reverse of most routines in this file.
int32_t VxDynThreshold(const uint8_t* image, uint8_t* out, int32_t cols, int32_t rows, int32_t win, int32_t thr,
                       int32_t mode) {
  if (image == nullptr || out == nullptr || rows < 1 || cols < 1 || win < 0) return -1;
  VxBlocks blocks;
  auto* table = blocks.Take<uint32_t>(static_cast<size_t>(rows + 1) * static_cast<size_t>(cols + 1));
  if (table == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...malloc err, ret = %d\n", "VxDynThreshold", -2);
    return -2;
  }
  VxIntegral_8u(image, cols, rows, table);
  const int32_t half = win / 2, tw = cols + 1;
  for (int32_t r = 0; r < rows; ++r) {
    // The window is clipped at the borders, so count shrinks there: with win 3 the pixel at (0, 0)
    // averages a 2 x 2 window of 4. An even win of 4 gives half 2 and a 5-wide window.
    const int32_t y0 = std::max(r - half, 0), y1 = std::min(r + half, rows - 1) + 1;
    for (int32_t c = 0; c < cols; ++c) {
      const int32_t x0 = std::max(c - half, 0), x1 = std::min(c + half, cols - 1) + 1;
      const uint32_t sum =
          table[At(y1, x1, tw)] - table[At(y0, x1, tw)] - table[At(y1, x0, tw)] + table[At(y0, x0, tw)];
      const auto count = static_cast<uint32_t>((y1 - y0) * (x1 - x0));
      const int32_t d = image[At(r, c, cols)] - static_cast<int32_t>(sum / count);
      // Mode 1 marks pixels at least thr above their integer window mean; every other mode marks
      // pixels less than thr above it.
      out[At(r, c, cols)] = (mode == 1 ? d >= thr : d < thr) ? 1 : 0;
    }
  }
  return 0;
}

int32_t VxMedianCoverageCheck(const uint8_t* image, uint16_t width, uint16_t height, uint8_t minCoverage) {
  if (image == nullptr || width < 2 || height < 2) return -1;
  // minCoverage above 100 falls back to 80.
  if (minCoverage > 100) minCoverage = 80;
  const int32_t w = width, h = height;
  const size_t n = static_cast<size_t>(w) * h;
  VxBlocks blocks;
  auto* median = blocks.Take<uint8_t>(n);
  if (median == nullptr) return -2;
  const int32_t filtered = VxMedianFilter_u8(image, width, height, 1, median);
  // A median failure other than -2 is reported as -1.
  if (filtered != 0) return filtered == -2 ? -2 : -1;
  uint64_t coveredPixels = 0, coveredBlocks = 0, sum = 0, sumSq = 0;
  float blockMeans = 0.0f;
  for (int32_t by = 0; by < h; by += 8)
    for (int32_t bx = 0; bx < w; bx += 8) {
      const int32_t bh = std::min(8, h - by), bw = std::min(8, w - bx);
      uint32_t dark = 0, s = 0, sq = 0;
      for (int32_t y = by; y < by + bh; ++y)
        for (int32_t x = bx; x < bx + bw; ++x) {
          const uint32_t v = median[At(y, x, w)];
          dark += v < 220 ? 1 : 0;
          s += v;
          sq += v * v;
        }
      const auto count = static_cast<uint32_t>(bh * bw);
      // An 8 x 8 block (smaller along the right and bottom edges) counts only when more than half
      // of its median pixels are below 220.
      if (dark * 2 <= count) continue;
      coveredPixels += count;
      ++coveredBlocks;
      sum += s;
      sumSq += sq;
      blockMeans += static_cast<float>(s) / static_cast<float>(count);
    }
  // 1 means too little coverage: 100 covered 64-pixel blocks of a 96 x 96 frame give 6400 x 100 /
  // 9216 = 69, below the default 80.
  if (coveredPixels == 0 || coveredPixels * 100 / n < minCoverage) return 1;
  const double mean = static_cast<double>(sum) / static_cast<double>(coveredPixels);
  const double variance = static_cast<double>(sumSq) / static_cast<double>(coveredPixels) - mean * mean;
  const double deviation = std::sqrt(std::max(variance, 0.0));
  // 2 means the spread of the covered pixels is outside 27..100 or their mean block mean is below
  // 80; 0 means the frame passed both checks.
  if (deviation < 27.0 || deviation > 100.0 || blockMeans / static_cast<float>(coveredBlocks) < 80.0f) return 2;
  return 0;
}

// ---- 8-bit-label region filters --------------------------------------------------------------

namespace {

// Labels 2..254: the 253 regions an 8-bit label plane has room for.
constexpr int32_t kLastByteLabel = 254;

// A region is removed when any rule holds: under 50 pixels, both sides under 20, boundary under
// 30, over 90% filled and taller than 90, or thin and tall, such as 5 wide and 95 tall.
bool ClearedByCommonRules(const VxRegionStats& s) {
  return s.size < 50 || (s.height < 20 && s.width < 20) || s.boundary < 30 || (s.fillPercent > 90 && s.height > 90) ||
         (s.width < 3 && s.height > 70) || (s.width < 10 && s.height > 90) || (s.width < 15 && s.height > 150);
}

// The mask is labelled into a 16-bit plane with a stats table, and a labelling failure code is
// passed through unchanged. Only labels up to 254 are judged.
int32_t ByteLabelFilter(uint8_t* mask, int32_t rows, int32_t cols, uint16_t* nextLabel, bool v2) {
  if (mask == nullptr || nextLabel == nullptr || rows < 1 || cols < 1) return -1;
  const size_t n = static_cast<size_t>(rows) * cols;
  VxBlocks blocks;
  auto* labels = blocks.Take<uint16_t>(n);
  auto* table = blocks.Take<VxRegionStats>(VX_REGION_TABLE_SIZE);
  if (!blocks.ok()) return -2;
  int32_t lastLabel = 1, regions = 0;
  const int32_t labelled = VxLabelRegions(mask, rows, cols, labels, table, nullptr, nullptr, &lastLabel, &regions);
  if (labelled != 0) return labelled;
  // nextLabel, written below, is lastLabel + 1 capped at 255: with lastLabel 300, labels 255..300
  // are not judged and keep their mask values.
  const int32_t last = std::min(lastLabel, kLastByteLabel);
  bool keep[kLastByteLabel + 1] = {};
  bool anyKept = false;
  for (int32_t l = VX_REGION_FIRST_LABEL; l <= last; ++l) {
    const VxRegionStats& s = table[l];
    bool cleared = ClearedByCommonRules(s);
    if (v2)
      cleared = cleared || (s.tips > 15 && s.boundaryPerTip < 15);
    else
      cleared = cleared || (s.boundaryPercent > 50 && s.height > 90);
    keep[l] = !cleared;
    anyKept = anyKept || keep[l];
  }
  *nextLabel = static_cast<uint16_t>(std::min(lastLabel + 1, kLastByteLabel + 1));
  // When no judged region survives, including when there were none, the whole mask is zeroed, even
  // regions past label 254.
  if (!anyKept) {
    std::memset(mask, 0, n);
    return 0;
  }
  // Judged regions keep 1 or become 0; regions past the room stay as they are.
  for (size_t i = 0; i < n; ++i)
    if (labels[i] >= VX_REGION_FIRST_LABEL && labels[i] <= last) mask[i] = keep[labels[i]] ? 1 : 0;
  return 0;
}

}  // namespace

// The three integer parameters are not read; the extra rule clears regions whose boundary share is
// over 50 and whose height is over 90.
int32_t VxConnectedRegionStats_v1(uint8_t* mask, int32_t rows, int32_t cols, int32_t, int32_t, int32_t,
                                  uint16_t* nextLabel) {
  return ByteLabelFilter(mask, rows, cols, nextLabel, false);
}

// The three integer parameters are not read; the extra rule clears regions with more than 15 tips
// and fewer than 15 boundary pixels per tip.
int32_t VxConnectedRegionStats_v2(uint8_t* mask, int32_t rows, int32_t cols, int32_t, int32_t, int32_t,
                                  uint16_t* nextLabel) {
  return ByteLabelFilter(mask, rows, cols, nextLabel, true);
}

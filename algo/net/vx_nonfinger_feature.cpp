// Non-finger feature extraction. The medians are VxMedianFilter_u8 (sliding histograms, reflect
// border without the edge repeated); the 11 x 11 window minimum and maximum of the local stretch are
// VxErode and VxDilate, which read the same border.
#include "net/vx_nonfinger_feature.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "image/vx_block.h"
#include "image/vx_median.h"
#include "image/vx_morph.h"
#include "net/vx_nonfinger_mlp.h"

namespace {

// Accepted range for both rows and cols of the predictor, inclusive; at 12 the quarter image is 3
// x 3, still one Sobel window.
constexpr int32_t kMinSide = 12, kMaxSide = 257;

// R[k]: the stretch factor of a window spanning k levels.
struct StretchTable {
  float r[256];
  // Entries 3..254 are 255 / k, e.g. r[10] = 25.5; entry 0 is never read because equal minimum and
  // maximum take the copy path.
  StretchTable() {
    r[0] = 0.0f;
    r[1] = 255.0f;
    r[2] = 125.0f;
    for (int32_t k = 3; k < 255; ++k) r[k] = 255.0f / static_cast<float>(k);
    r[255] = 1.0f;
  }
};

// Magnitude classes by integer part 0..799.
struct ClassTable {
  uint8_t c[800];
  ClassTable() {
    // Classes split the integer part at 100, 200, 400 and 600, so c[150] = 1 and c[399] = 2; 800
    // and above are class 5 in the caller.
    for (int32_t k = 0; k < 800; ++k) c[k] = k < 100 ? 0 : k < 200 ? 1 : k < 400 ? 2 : k < 600 ? 3 : 4;
  }
};

}  // namespace

int32_t VxLocalMinMaxStretch(const uint8_t* src, uint16_t rows, uint16_t cols, void* /*reserved*/, uint8_t* dst) {
  if (src == nullptr || dst == nullptr || rows == 0 || cols == 0) return -1;
  static const StretchTable kR;
  const int64_t n = static_cast<int64_t>(rows) * cols;
  VxBlocks blocks;
  uint8_t* lo = blocks.Take<uint8_t>(n);
  uint8_t* hi = blocks.Take<uint8_t>(n);
  if (!blocks.ok()) return -2;
  if (VxErode(src, rows, cols, 0, 11, 11, lo) != 0 || VxDilate(src, rows, cols, 0, 11, 11, hi) != 0) return -2;
  for (int64_t i = 0; i < n; ++i) {
    const int32_t x = src[i], mn = lo[i], mx = hi[i];
    if (mx == mn) {
      dst[i] = static_cast<uint8_t>(x);
      continue;
    }
    // Example: x = 95 in a window spanning 90..100 gives int(5 * 25.5 + 0.5) = 128; the clamp
    // below keeps the result a byte.
    const int32_t v = static_cast<int32_t>(static_cast<float>(x - mn) * kR.r[mx - mn] + 0.5f);
    dst[i] = static_cast<uint8_t>(v >= 256 ? 255 : v);
  }
  return 0;
}

// Each pixel is counted against four forward neighbours, so every 8-connected adjacent pair is
// counted once, as (this pixel, neighbour).
int32_t VxGrayCooccurrence8(const uint8_t* src, uint16_t width, uint16_t height, void* /*reserved*/, float* P) {
  if (src == nullptr || P == nullptr) return -1;
  const int32_t w = width, h = height;
  VxBlocks blocks;
  uint8_t* q = blocks.Take<uint8_t>(static_cast<int64_t>(w) * h + 1);
  if (!blocks.ok()) return -2;
  for (int32_t i = 0; i < w * h; ++i) q[i] = static_cast<uint8_t>(src[i] >> 5);
  uint32_t count[64] = {};
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const int32_t a = q[y * w + x] * 8;
      if (x + 1 < w) ++count[a + q[y * w + x + 1]];
      if (y + 1 < h) {
        if (x + 1 < w) ++count[a + q[(y + 1) * w + x + 1]];
        ++count[a + q[(y + 1) * w + x]];
        if (x > 0) ++count[a + q[(y + 1) * w + x - 1]];
      }
    }
  // Right pairs h(w - 1), lower w(h - 1), each diagonal (w - 1)(h - 1); e.g. a 2 x 2 plane has 2 +
  // 2 + 1 + 1 = 6, and a 1 x 1 plane has 0.
  const int64_t pairs = 4LL * w * h - 3LL * (w + h) + 2;
  const float inv = pairs > 0 ? 1.0f / static_cast<float>(pairs) : 0.0f;  // no pair: all zeros
  for (int32_t i = 0; i < 64; ++i) P[i] = static_cast<float>(count[i]) * inv;
  return 0;
}

// Built from the distribution Pd of level differences d = |i - j|; a matrix with all its mass on
// the diagonal gives contrast 0, inverse moment equal to that mass, and difference mean 0.
int32_t VxCooccurrenceFeatures(const float* P, void* /*reserved*/, float* out3) {
  if (P == nullptr || out3 == nullptr) return -1;
  // Four 8-float work arrays: Pd, d, d^2 and the weights 1 / (1 + d^2).
  VxBlocks blocks;
  float* pd = blocks.Take<float>(32);
  if (!blocks.ok()) return -4;
  float* d1 = pd + 8;
  float* d2 = pd + 16;
  float* idm = pd + 24;
  for (int32_t d = 0; d < 8; ++d) {
    pd[d] = 0.0f;
    d1[d] = static_cast<float>(d);
    d2[d] = static_cast<float>(d * d);
    idm[d] = 1.0f / static_cast<float>(1 + d * d);
  }
  float inverse = 0.0f;
  for (int32_t i = 0; i < 8; ++i)
    for (int32_t j = 0; j < 8; ++j) {
      const int32_t d = i > j ? i - j : j - i;
      pd[d] += P[i * 8 + j];
      inverse += P[i * 8 + j] * idm[d];
    }
  float contrast = 0.0f, mean = 0.0f;
  for (int32_t d = 0; d < 8; ++d) {
    contrast += d2[d] * pd[d];
    mean += d1[d] * pd[d];
  }
  out3[0] = contrast;
  out3[1] = inverse;
  out3[2] = mean;
  return 0;
}

int32_t VxGradientMagnitudeClass(float m) {
  static const ClassTable kClass;
  // The negated test also sends NaN to -1, so a NaN magnitude is never counted.
  if (!(m > 10.0f)) return -1;
  const float k = std::floor(m);
  // Example: m = 10.5 floors to 10 and is class 0; m = 250.7 floors to 250 and is class 2.
  return k >= 800.0f ? 5 : kClass.c[static_cast<int32_t>(k)];
}

int32_t VxGradientHistogram(const uint8_t* src, uint16_t rows, uint16_t cols, void* /*reserved*/, float* out7) {
  if (src == nullptr || out7 == nullptr) return -1;
  const int32_t h = rows, w = cols;
  const int64_t n = static_cast<int64_t>(w) * h + 1;
  VxBlocks blocks;
  uint16_t* V = blocks.Take<uint16_t>(n);
  uint16_t* H = blocks.Take<uint16_t>(n);
  if (!blocks.ok()) return -2;
  // V holds the vertical [1 2 1] sum of rows y..y+2 at row y, H the horizontal one at column x;
  // sums reach at most 4 x 255 = 1020, within 16 bits.
  for (int32_t y = 0; y + 2 < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      V[y * w + x] = static_cast<uint16_t>(src[y * w + x] + 2 * src[(y + 1) * w + x] + src[(y + 2) * w + x]);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x + 2 < w; ++x)
      H[y * w + x] = static_cast<uint16_t>(src[y * w + x] + 2 * src[y * w + x + 1] + src[y * w + x + 2]);
  uint32_t counts[6] = {};
  uint32_t counted = 0;
  float sum = 0.0f;
  for (int32_t y = 0; y + 2 < h; ++y)
    for (int32_t x = 0; x + 2 < w; ++x) {
      // Smoothed values two apart give the Sobel derivatives of the 3 x 3 window whose top-left
      // corner is (y, x).
      const int32_t gx = V[y * w + x + 2] - V[y * w + x];
      const int32_t gy = H[(y + 2) * w + x] - H[y * w + x];
      const float m = std::sqrt(static_cast<float>(gx * gx + gy * gy));
      const int32_t c = VxGradientMagnitudeClass(m);
      if (c < 0) continue;
      sum += m;
      ++counts[c];
      ++counted;
    }
  // Shares and mean are over counted magnitudes only; with none counted all seven outputs become
  // 0.
  const float inv = counted > 0 ? 1.0f / static_cast<float>(counted) : 0.0f;
  for (int32_t c = 0; c < 6; ++c) out7[c] = static_cast<float>(counts[c]) * inv;
  out7[6] = sum * inv;
  return 0;
}

int32_t VxSubsample4(const uint8_t* src, uint16_t rows, uint16_t cols, uint8_t* dst) {
  if (src == nullptr || dst == nullptr) return -1;
  // Rows and columns that do not fill a 4 x 4 cell are dropped, e.g. 30 rows give 7.
  const int32_t qr = rows / 4, qc = cols / 4;
  for (int32_t y = 0; y < qr; ++y)
    for (int32_t x = 0; x < qc; ++x) dst[y * qc + x] = src[4 * y * cols + 4 * x];
  return 0;
}

// The stretched image feeds the full-size co-occurrence and, subsampled, both quarter measures;
// the median feeds the full-size gradient histogram. The matrix and hist buffers are reused, so
// each result is copied into f before the next call overwrites it.
int32_t VxNonFingerFeaturePredict(const uint8_t* image, uint16_t cols, uint16_t rows, float* score) {
  if (image == nullptr || score == nullptr) return -1;
  if (rows < kMinSide || rows > kMaxSide || cols < kMinSide || cols > kMaxSide) return -1;
  const int64_t n = static_cast<int64_t>(rows) * cols;
  VxBlocks blocks;
  uint8_t* median = blocks.Take<uint8_t>(n);
  uint8_t* quarter = blocks.Take<uint8_t>(n / 4);
  uint8_t* stretched = blocks.Take<uint8_t>(n);
  float* matrix = blocks.Take<float>(64);
  float* f = blocks.Take<float>(17);
  if (!blocks.ok()) return -2;
  float hist[7];
  if (VxMedianFilter_u8(image, cols, rows, 1, median) != 0) return -2;
  if (VxLocalMinMaxStretch(median, rows, cols, nullptr, stretched) != 0) return -4;
  if (VxGrayCooccurrence8(stretched, cols, rows, nullptr, matrix) != 0) return -9;
  if (VxCooccurrenceFeatures(matrix, nullptr, f) != 0) return -6;
  if (VxGradientHistogram(median, rows, cols, nullptr, hist) != 0) return -7;
  // Only classes 0 to 3 and the mean of the full-size histogram become features; classes 4 and 5
  // are dropped.
  std::memcpy(f + 6, hist, 4 * sizeof(float));
  f[10] = hist[6];
  const uint16_t qr = static_cast<uint16_t>(rows / 4), qc = static_cast<uint16_t>(cols / 4);
  VxSubsample4(stretched, rows, cols, quarter);
  if (VxGrayCooccurrence8(quarter, qc, qr, nullptr, matrix) != 0) return -9;
  if (VxCooccurrenceFeatures(matrix, nullptr, f + 3) != 0) return -6;
  if (VxGradientHistogram(quarter, qr, qc, nullptr, hist) != 0) return -7;
  std::memcpy(f + 11, hist, 5 * sizeof(float));
  f[16] = hist[6];
  *score = VxNonFingerFeatureScore(f);
  return VxNonFingerIsFinger(*score) ? 0 : -5;
}

// ---- further measures ------------------------------------------------------------------------

uint32_t VxValidPixelPercent(const uint8_t* image, uint16_t rows, uint16_t cols) {
  if (image == nullptr) return 0xFFFFFFFFu;
  const uint32_t n = static_cast<uint32_t>(rows) * cols;
  if (n == 0) return 0;
  uint32_t count = 0;
  for (uint32_t i = 0; i < n; ++i) count += image[i] >= 11 && image[i] <= 243;
  // Widened because count * 100 passes 32 bits beyond about 42.9 million pixels; e.g. 150 valid of
  // 200 pixels gives 75.
  return static_cast<uint32_t>(static_cast<uint64_t>(count) * 100 / n);
}

int32_t VxMedianNoiseCheck(const uint8_t* image, uint16_t rows, uint16_t cols) {
  if (image == nullptr || rows < 4 || cols < 4) return -1;  // the 7 x 7 window needs one reflection
  const int64_t n = static_cast<int64_t>(rows) * cols;
  VxBlocks blocks;
  uint8_t* median = blocks.Take<uint8_t>(n);
  if (!blocks.ok()) return -2;
  const int32_t ret = VxMedianFilter_u8(image, cols, rows, 3, median);
  if (ret != 0) return ret == -2 ? -2 : -1;
  uint32_t count = 0;
  for (int64_t i = 0; i < n; ++i) {
    const int32_t d = image[i] - median[i];
    // The band is not symmetric, -28..-1 below and 1..32 above the median; equal values never
    // count.
    count += (d >= -28 && d <= -1) || (d >= 1 && d <= 32);
  }
  // Example: with 1000 pixels, 900 in the band answer -3 and 500 answer 0.
  return 0.82f * static_cast<float>(n) > static_cast<float>(count) ? 0 : -3;
}

void VxForegroundMask(const uint8_t* image, uint16_t rows, uint16_t cols, void* /*reserved*/, uint8_t* mask) {
  if (image == nullptr || mask == nullptr) return;
  const int64_t n = static_cast<int64_t>(rows) * cols;
  for (int64_t i = 0; i < n; ++i) mask[i] = image[i] < 220 ? 255 : 0;
}

void VxBlockCoverage(const uint8_t* image, uint8_t* mask, uint16_t cols, uint16_t rows, void* /*reserved*/,
                     uint8_t* areaPercent, float* blockMean) {
  // Cleared first so every early return below leaves 0 when the pointer is present.
  if (areaPercent != nullptr) *areaPercent = 0;
  if (image == nullptr || mask == nullptr || areaPercent == nullptr || blockMean == nullptr) return;
  const int32_t w = cols, h = rows;
  const int32_t bx = (w + 7) / 8, by = (h + 7) / 8;
  if (w == 0 || h == 0) {
    *blockMean = 0.0f;  // no block: nothing covered
    return;
  }
  VxBlocks blocks;
  float* means = blocks.Take<float>(static_cast<int64_t>(bx) * by);
  if (!blocks.ok()) return;
  int64_t coveredPixels = 0, meanSum = 0;
  int32_t covered = 0;
  for (int32_t y0 = 0; y0 < h; y0 += 8)
    for (int32_t x0 = 0; x0 < w; x0 += 8) {
      const int32_t bw = std::min(8, w - x0), bh = std::min(8, h - y0);
      const int32_t countRows = bw < 8 ? 1 : bh;
      int32_t set = 0;
      for (int32_t y = y0; y < y0 + countRows; ++y)
        for (int32_t x = x0; x < x0 + bw; ++x) set += mask[y * w + x] != 0;
      // Half is taken of the full clipped block, e.g. a full 8 x 8 block needs 33 set pixels.
      const bool isCovered = set > bw * bh / 2;
      int64_t sum = 0;
      for (int32_t y = y0; y < y0 + bh; ++y)
        for (int32_t x = x0; x < x0 + bw; ++x) {
          // The caller's mask is overwritten with the block verdict, so afterwards it holds only
          // whole covered blocks.
          mask[y * w + x] = isCovered ? 255 : 0;
          sum += image[y * w + x];
        }
      if (isCovered) {
        const float mean = static_cast<float>(sum) / static_cast<float>(bw * bh);
        means[covered] = mean;
        // Each block mean is truncated before summing, e.g. covered means 100.9 and 50.4 give
        // meanSum 150 and blockMean 75.
        meanSum += static_cast<int64_t>(mean);
        coveredPixels += bw * bh;
        ++covered;
      }
    }
  *blockMean = covered > 0 ? static_cast<float>(meanSum) * (1.0f / static_cast<float>(covered)) : 0.0f;
  *areaPercent = static_cast<uint8_t>(coveredPixels * 100 / (static_cast<int64_t>(w) * h));
}

void VxMaskedStdDev(const uint8_t* image, const uint8_t* mask, uint16_t rows, uint16_t cols, float* stdDev) {
  if (image == nullptr || mask == nullptr || stdDev == nullptr) return;
  const int64_t total = static_cast<int64_t>(rows) * cols;
  uint64_t n = 0, sum = 0, sumSq = 0;  // 64 bits: a full 16-bit plane overflows 32
  for (int64_t i = 0; i < total; ++i)
    if (mask[i] != 0) {
      ++n;
      sum += image[i];
      sumSq += static_cast<uint64_t>(image[i]) * image[i];
    }
  if (n == 0) {
    *stdDev = 0.0f;
    return;
  }
  const float mean = static_cast<float>(static_cast<double>(sum) * (1.0 / static_cast<double>(n)));
  const float meanSq = static_cast<float>(static_cast<double>(sumSq) * (1.0 / static_cast<double>(n)));
  const float var = meanSq - mean * mean;
  *stdDev = std::sqrt(var > 0.0f ? var : 0.0f);  // rounding may leave a tiny negative for a flat region
}

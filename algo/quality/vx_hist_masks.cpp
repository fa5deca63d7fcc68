/*
 * Histogram-threshold masks of a grey plane and the single steps behind them.
 * VxGetHistThresholdMasks takes a 3 x 3 reflected mean first, then runs two passes through one
 * routine. Each pass shifts the plane to start at 0 and stretches it into a 256-bin histogram,
 * which it smooths. It then copies 250 bins from an offset and searches for a gap, which gives a
 * threshold bin. That bin is scaled back to a level: the upper mask keeps pixels at or above it,
 * the lower mask pixels at or below. Each mask then gets two 5 x 5 flip steps, and PassRule holds
 * all that differs between the passes.
 */
#include "quality/vx_hist_masks.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "image/vx_numeric.h"
#include "image/vx_block.h"
#include "quality/vx_region_stats.h"

namespace {

constexpr int32_t kBins = 256;
constexpr int32_t kCut = 250;

size_t Count(int32_t rows, int32_t cols) { return static_cast<size_t>(rows) * static_cast<size_t>(cols); }

// One 5-tap moving mean from src into dst.
void Smooth5(const float* src, float* dst, int32_t count) {
  // Windows clip at both ends and divide by the taps used, so bin 0 averages three values.
  for (int32_t i = 0; i < count; ++i) {
    float sum = 0.0f, taps = 0.0f;
    for (int32_t j = std::max(i - 2, 0); j <= std::min(i + 2, count - 1); ++j) {
      sum += src[j];
      taps += 1.0f;
    }
    dst[i] = sum / taps;
  }
}

// passes moving means in place with one temporary buffer; false when it is missing.
bool SmoothPasses(float* data, int32_t count, int32_t passes) {
  VxBlocks blocks;
  auto* temp = blocks.Take<float>(static_cast<size_t>(count));
  if (temp == nullptr) return false;
  for (int32_t p = 0; p < passes; ++p) {
    // Each pass copies the data out first, so every mean reads unmodified neighbours.
    std::memcpy(temp, data, sizeof(float) * static_cast<size_t>(count));
    Smooth5(temp, data, count);
  }
  return true;
}

// What sets the two passes apart.
struct PassRule {
  int32_t cutFirst;  // first bin of hist256 in hist250
  int32_t lowLast;   // sLow = bins 0..lowLast, sHigh = lowLast + 1..249
  bool upper;
  int32_t start;  // start when the test holds
  // Used together with a minSum of 70 when the balance test fails.
  int32_t fallbackStart;
  // Bins added to a threshold below 250 before it is scaled back to a level.
  int32_t k;
};
// Upper: hist250 is bins 5..254 of hist256, searched upward. Lower: hist250 is bins 0..249,
// searched downward.
constexpr PassRule kUpper{5, 74, true, 75, 0, 5};
constexpr PassRule kLower{0, 179, false, 180, 250, 15};

// Steps 5 to 7 of a pass on a smoothed hist250: the threshold bin.
int32_t ThresholdBin(const float* hist250, const PassRule& rule) {
  const float sLow = VxHistBinSum(hist250, 0, rule.lowLast);
  const float sHigh = VxHistBinSum(hist250, rule.lowLast + 1, kCut - 1);
  // The upper pass needs sLow > 0.8 sHigh and the lower sHigh > 0.8 sLow. Either way minSum then
  // becomes 84 sLow / sHigh. Example: sLow 600, sHigh 400 gives 126.
  const bool holds = rule.upper ? sLow > 0.8f * sHigh : sHigh > 0.8f * sLow;
  int32_t start = rule.fallbackStart;
  float minSum = 70.0f;
  if (holds) {
    start = rule.start;
    minSum = static_cast<float>(static_cast<double>(84.0f * sLow) / (static_cast<double>(sHigh) + 0.000001));
  }
  return rule.upper ? VxHistFindUpperGap(hist250, start, minSum) : VxHistFindLowerGap(hist250, start, minSum);
}

int32_t HistPass(const uint8_t* plane, int32_t rows, int32_t cols, uint8_t* mask, const PassRule& rule) {
  if (plane == nullptr || mask == nullptr || rows < 1 || cols < 1) return -1;
  const size_t n = Count(rows, cols);
  VxBlocks blocks;
  auto* work = blocks.Take<uint8_t>(n);
  auto* hist256 = blocks.Take<float>(kBins);
  auto* hist250 = blocks.Take<float>(kCut);
  if (work == nullptr || hist256 == nullptr || hist250 == nullptr) return -2;

  // Shifting by the minimum makes work start at 0, and range is its largest value.
  const uint8_t low = *std::min_element(plane, plane + n);
  uint8_t range = 0;
  for (size_t i = 0; i < n; ++i) {
    work[i] = static_cast<uint8_t>(plane[i] - low);
    range = std::max(range, work[i]);
  }
  // The small addend keeps a flat plane (range 0) from dividing by zero, and all its pixels land
  // in bin 0.
  const float scale = 255.0f / (static_cast<float>(range) + 0.000001f);
  for (size_t i = 0; i < n; ++i) hist256[vx_cvtt_i32(static_cast<float>(work[i]) * scale) & 0xFF] += 1.0f;
  if (!SmoothPasses(hist256, kBins, 2)) return -2;
  std::memcpy(hist250, hist256 + rule.cutFirst, sizeof(float) * kCut);
  if (!SmoothPasses(hist250, kCut, 2)) return -2;

  const int32_t t = ThresholdBin(hist250, rule);
  // A bin below 250 is shifted by k, capped at 250, and scaled by range / 250. The 250 that a
  // failed lower search returns is scaled by range / 255 instead. Example: range 200 and lower t
  // 120 give 135 x 200 / 250 = 108; t 250 gives 196.
  const float thr = t < kCut ? static_cast<float>(std::min(t + rule.k, kCut) * range) / 250.0f
                             : static_cast<float>(t * range) / 255.0f;
  const auto threshold = static_cast<uint8_t>(vx_cvtt_i32(thr) & 0xFF);
  // The masks compare the shifted values work, not the plane, with the threshold.
  for (size_t i = 0; i < n; ++i) mask[i] = (rule.upper ? work[i] >= threshold : work[i] <= threshold) ? 1 : 0;
  return 0;
}

// The scratch a clean-up takes: the copy of the mask, then (at an even offset) one row of window
// column sums.
size_t ColSumsOffset(int32_t rows, int32_t cols) { return (Count(rows, cols) + 1) & ~size_t{1}; }
size_t CleanScratch(int32_t rows, int32_t cols) {
  return ColSumsOffset(rows, cols) + sizeof(uint16_t) * static_cast<size_t>(cols);
}

// One clean-up step: pixels equal to from whose clipped 5 x 5 window mean passes the test become
// the other value. Reads mask as it was, writes through scratch (CleanScratch bytes), then copies
// back. The tests compare the exact mean sum / count with the decimal thresholds. A row's window
// column sums are made once and each window adds five of them.
template <class Test>
void CleanStep(uint8_t* mask, uint8_t* scratch, int32_t rows, int32_t cols, uint8_t from, Test test) {
  const size_t n = Count(rows, cols);
  uint8_t* copy = scratch;
  auto* colSums = reinterpret_cast<uint16_t*>(scratch + ColSumsOffset(rows, cols));
  std::memcpy(copy, mask, n);
  for (int32_t r = 0; r < rows; ++r) {
    // Windows clip at the edges, so near a border the pixel count passed to the test shrinks with
    // the window.
    const int32_t y0 = std::max(r - 2, 0), y1 = std::min(r + 2, rows - 1);
    const uint8_t* first = mask + static_cast<size_t>(y0) * cols;
    for (int32_t c = 0; c < cols; ++c) colSums[c] = first[c];
    for (int32_t y = y0 + 1; y <= y1; ++y) {
      const uint8_t* line = mask + static_cast<size_t>(y) * cols;
      for (int32_t c = 0; c < cols; ++c) colSums[c] = static_cast<uint16_t>(colSums[c] + line[c]);
    }
    const int32_t height = y1 - y0 + 1;
    for (int32_t c = 0; c < cols; ++c) {
      const size_t i = static_cast<size_t>(r) * cols + c;
      // Only pixels holding from are tested. Decisions read mask, not copy, so one flip cannot
      // sway its neighbours within the same step.
      if (mask[i] != from) continue;
      const int32_t x0 = std::max(c - 2, 0), x1 = std::min(c + 2, cols - 1);
      int32_t sum = 0;
      for (int32_t x = x0; x <= x1; ++x) sum += colSums[x];
      // Example: an interior 0 with 13 of its 25 window pixels set gives 130 >= 125, so the first
      // CleanUpper step sets it to 1.
      if (test(sum, height * (x1 - x0 + 1))) copy[i] = from == 0 ? 1 : 0;
    }
  }
  std::memcpy(mask, copy, n);
}

void CleanUpper(uint8_t* mask, uint8_t* scratch, int32_t rows, int32_t cols) {
  // Clear pixels are filled before set ones are removed, and the second step sees the filled mask.
  CleanStep(mask, scratch, rows, cols, 0, [](int32_t s, int32_t k) { return 10 * s >= 5 * k; });  // >= 0.5
  CleanStep(mask, scratch, rows, cols, 1, [](int32_t s, int32_t k) { return 10 * s < 4 * k; });   // < 0.4
}

void CleanLower(uint8_t* mask, uint8_t* scratch, int32_t rows, int32_t cols) {
  // The lower mask first clears set pixels whose window is at most 60 percent set, then sets clear
  // pixels above 50 percent.
  CleanStep(mask, scratch, rows, cols, 1, [](int32_t s, int32_t k) { return 10 * s <= 6 * k; });  // <= 0.6
  CleanStep(mask, scratch, rows, cols, 0, [](int32_t s, int32_t k) { return 10 * s > 5 * k; });   // > 0.5
}

template <class Clean>
int32_t CleanInPlace(uint8_t* mask, int32_t rows, int32_t cols, Clean clean) {
  if (mask == nullptr || rows < 1 || cols < 1) return -1;
  VxBlocks blocks;
  auto* scratch = blocks.Take<uint8_t>(CleanScratch(rows, cols));
  if (scratch == nullptr) return -2;
  clean(mask, scratch, rows, cols);
  return 0;
}

int32_t BinFromHist(float* hist250, const PassRule& rule) {
  if (hist250 == nullptr) return -1;
  // Three smoothing passes here against two in HistPass, and the caller's histogram is smoothed in
  // place.
  if (!SmoothPasses(hist250, kCut, 3)) return -2;
  return ThresholdBin(hist250, rule);
}

// First bin with the largest count.
int32_t TallestBin(const float* hist250) {
  return static_cast<int32_t>(std::max_element(hist250, hist250 + kCut) - hist250);
}

// The gap search from bin first in direction step: the centre of the first 7-bin window (clipped
// to the histogram) whose sum reaches minSum after more than five windows in a row below it;
// start when there is none.
int32_t GapStop(const float* hist250, int32_t start, int32_t first, int32_t step, float minSum) {
  int32_t run = 0;
  // run counts consecutive windows below minSum. A window reaching it returns only after more than
  // five below, else the run restarts. Example: going upward from 85, windows 85..90 below and 91
  // above return 91.
  for (int32_t i = first; i >= 0 && i < kCut; i += step) {
    if (VxHistBinSum(hist250, std::max(0, i - 3), std::min(kCut - 1, i + 3)) >= minSum) {
      if (run > 5) return i;
      run = 0;
    } else {
      ++run;
    }
  }
  return start;
}

// Adds up the sizes of the large regions found past the label limit.
uint8_t CountLarge(const VxRegionStats& s, void* total) {
  // total points at the int64_t of VxLargeRegionPercent, and regions over 100 pixels add their
  // size.
  if (s.size > 100) *static_cast<int64_t*>(total) += s.size;
  return VX_REGION_KEEP;
}

}  // namespace

float VxHistBinSum(const float* hist, int32_t first, int32_t last) {
  float sum = 0.0f;
  for (int32_t i = first; i <= last; ++i) sum += hist[i];
  return sum;
}

int32_t VxHistFindUpperGap(const float* hist250, int32_t start, float minSum) {
  const int32_t result = GapStop(hist250, start, start + 10, +1, minSum);
  // The search starts 10 bins above start. A result past the tallest bin, equal to start or above
  // 200 becomes 0.
  if (result > TallestBin(hist250) || result == start || result > 200) return 0;
  return result;
}

int32_t VxHistFindLowerGap(const float* hist250, int32_t start, float minSum) {
  // The search starts 10 bins below start, capped at bin 246. A result before the tallest bin,
  // equal to start or below 50 becomes 250.
  const int32_t result = GapStop(hist250, start, std::min(start - 10, kCut - 4), -1, minSum);
  if (result < TallestBin(hist250) || result == start || result < 50) return kCut;
  return result;
}

int32_t VxHistUpperMask(const uint8_t* plane, int32_t rows, int32_t cols, uint8_t* mask) {
  return HistPass(plane, rows, cols, mask, kUpper);
}

int32_t VxHistLowerMask(const uint8_t* plane, int32_t rows, int32_t cols, uint8_t* mask) {
  return HistPass(plane, rows, cols, mask, kLower);
}

int32_t VxGetHistThresholdMasks(const uint8_t* image, int32_t rows, int32_t cols, uint8_t* upperMask,
                                uint8_t* lowerMask) {
  if (image == nullptr || upperMask == nullptr || lowerMask == nullptr || rows < 1 || cols < 1) return -1;
  const size_t n = Count(rows, cols);
  VxBlocks blocks;
  auto* mean = blocks.Take<uint8_t>(n);
  if (mean == nullptr) return -2;
  {
    // 3 x 3 mean with the border reflected without repeating the edge (a one-pixel plane reflects
    // onto itself).
    const int32_t pc = cols + 2;
    VxBlocks scratch;
    auto* padded = scratch.Take<uint8_t>(static_cast<size_t>(rows + 2) * pc);
    auto* colSums = scratch.Take<uint32_t>(static_cast<size_t>(pc));
    if (padded == nullptr || colSums == nullptr) return -2;
    // -1 maps to 1 and size to size - 2. Example: a 4-column row pads as c1 c0 c1 c2 c3 c2.
    auto reflect = [](int32_t i, int32_t size) { return size == 1 ? 0 : (i < 0 ? 1 : (i >= size ? size - 2 : i)); };
    for (int32_t y = -1; y <= rows; ++y) {
      const uint8_t* src = image + static_cast<size_t>(reflect(y, rows)) * cols;
      uint8_t* dst = padded + static_cast<size_t>(y + 1) * pc;
      for (int32_t x = -1; x <= cols; ++x) dst[x + 1] = src[reflect(x, cols)];
    }
    for (int32_t r = 0; r < rows; ++r) {
      const uint8_t* top = padded + static_cast<size_t>(r) * pc;
      for (int32_t x = 0; x < pc; ++x) colSums[x] = top[x] + top[x + pc] + top[x + 2 * pc];
      // The running sum holds three column sums: it adds the column entering at c + 2 and drops
      // column c after each pixel.
      uint32_t sum = colSums[0] + colSums[1];
      for (int32_t c = 0; c < cols; ++c) {
        sum += colSums[c + 2];
        const int32_t m = vx_cvtt_i32(static_cast<float>(sum) * 0.11111111f);
        mean[static_cast<size_t>(r) * cols + c] = static_cast<uint8_t>(std::clamp(m, 0, 255));
        sum -= colSums[c];
      }
    }
  }
  auto* upper = blocks.Take<uint8_t>(n);
  auto* lower = blocks.Take<uint8_t>(n);
  auto* scratch = blocks.Take<uint8_t>(CleanScratch(rows, cols));
  if (upper == nullptr || lower == nullptr || scratch == nullptr) return -2;
  // The upper pass and its clean-up finish before the lower pass reuses the same scratch.
  int32_t ret = VxHistUpperMask(mean, rows, cols, upper);
  if (ret != 0) return ret;
  CleanUpper(upper, scratch, rows, cols);
  ret = VxHistLowerMask(mean, rows, cols, lower);
  if (ret != 0) return ret;
  CleanLower(lower, scratch, rows, cols);
  // Outputs are written only after both passes succeed, so an error return leaves both masks
  // untouched.
  std::memcpy(upperMask, upper, n);
  std::memcpy(lowerMask, lower, n);
  return 0;
}

// ---- stand-alone forms -----------------------------------------------------------------------

int32_t VxHistNorm256(const uint8_t* data, int32_t count, float* hist) {
  if (data == nullptr || hist == nullptr || count < 1) return -1;
  const auto [lowIt, highIt] = std::minmax_element(data, data + count);
  const uint8_t low = *lowIt;
  // Same stretch as the passes, but in double, with hist zeroed here. Example: values 10..60 give
  // a scale of about 5.1, so 35 lands in bin 127.
  const double scale = 255.0 / (static_cast<double>(*highIt - low) + 0.000001);
  std::fill(hist, hist + kBins, 0.0f);
  for (int32_t i = 0; i < count; ++i) hist[vx_cvtt_i32((data[i] - low) * scale) & 0xFF] += 1.0f;
  return 0;
}

int32_t VxHistSmooth5(float* data, int32_t count) {
  if (data == nullptr || count < 1) return -1;
  return SmoothPasses(data, count, 1) ? 0 : -2;
}

int32_t VxHistUpperBin(float* hist250) { return BinFromHist(hist250, kUpper); }
int32_t VxHistLowerBin(float* hist250) { return BinFromHist(hist250, kLower); }

int32_t VxUpperMaskClean(uint8_t* mask, int32_t rows, int32_t cols) {
  return CleanInPlace(mask, rows, cols, CleanUpper);
}
int32_t VxLowerMaskClean(uint8_t* mask, int32_t rows, int32_t cols) {
  return CleanInPlace(mask, rows, cols, CleanLower);
}

float VxWindowMean_8u(const uint8_t* plane, int32_t rows, int32_t cols, int32_t top, int32_t left, int32_t bottom,
                      int32_t right) {
  if (plane == nullptr) return 0.0f;
  // The window is clipped to the plane. Example: rows 0..-1 after clipping, or a null plane, give
  // 0.
  top = std::max(top, 0);
  left = std::max(left, 0);
  bottom = std::min(bottom, rows - 1);
  right = std::min(right, cols - 1);
  if (top > bottom || left > right) return 0.0f;
  uint32_t sum = 0;
  for (int32_t y = top; y <= bottom; ++y)
    for (int32_t x = left; x <= right; ++x) sum += plane[static_cast<size_t>(y) * cols + x];
  return static_cast<float>(sum) / static_cast<float>((bottom - top + 1) * (right - left + 1));
}

int32_t VxBoxMean_8u(const uint8_t* src, int32_t rows, int32_t cols, int32_t k, uint8_t* dst) {
  if (src == nullptr || dst == nullptr || rows < 1 || cols < 1 || k < 0 || k > rows || k > cols) return -1;
  const int32_t pc = cols + 2 * k;
  VxBlocks blocks;
  auto* padded = blocks.Take<uint8_t>(static_cast<size_t>(rows + 2 * k) * pc);
  if (padded == nullptr) return -2;
  // Reflects with the edge repeated, so -1 maps to 0 and size to size - 1. Keeping k at most each
  // side keeps the index inside.
  auto mirror = [](int32_t i, int32_t size) { return i < 0 ? -1 - i : (i >= size ? 2 * size - 1 - i : i); };
  for (int32_t y = -k; y < rows + k; ++y)
    for (int32_t x = -k; x < cols + k; ++x)
      padded[static_cast<size_t>(y + k) * pc + (x + k)] =
          src[static_cast<size_t>(mirror(y, rows)) * cols + mirror(x, cols)];
  const uint32_t area = static_cast<uint32_t>((2 * k + 1) * (2 * k + 1));
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < cols; ++c) {
      uint32_t sum = 0;
      for (int32_t y = r; y <= r + 2 * k; ++y)
        for (int32_t x = c; x <= c + 2 * k; ++x) sum += padded[static_cast<size_t>(y) * pc + x];
      // Truncated mean of the (2k + 1)^2 window, so k = 0 copies src.
      dst[static_cast<size_t>(r) * cols + c] = static_cast<uint8_t>(sum / area);
    }
  return 0;
}

int32_t VxLocalMinMaxStretch_8u(const uint8_t* src, int32_t rows, int32_t cols, uint8_t* dst) {
  if (src == nullptr || dst == nullptr || rows < 1 || cols < 1) return -1;
  const size_t n = Count(rows, cols);
  VxBlocks blocks;
  auto* out = blocks.Take<uint8_t>(n);
  if (out == nullptr) return -2;
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < cols; ++c) {
      int32_t lo = 255, hi = 0;
      for (int32_t y = std::max(r - 7, 0); y <= std::min(r + 7, rows - 1); ++y)
        for (int32_t x = std::max(c - 7, 0); x <= std::min(c + 7, cols - 1); ++x) {
          const int32_t v = src[static_cast<size_t>(y) * cols + x];
          if (v > hi) {
            hi = v;
          } else if (v < lo) {
            lo = v;
          }
        }
      const size_t i = static_cast<size_t>(r) * cols + c;
      // Over a clipped 15 x 15 window, a span of 0 or 1 keeps the pixel, else (src - lo) x 254 /
      // span. Example: lo 40, hi 140 and src 90 give 127.
      out[i] = hi - lo > 1 ? static_cast<uint8_t>(std::max((src[i] - lo) * 254 / (hi - lo), 0)) : src[i];
    }
  // Results are built in a separate buffer, so dst may be src.
  std::memcpy(dst, out, n);
  return 0;
}

int32_t VxLargeRegionPercent(const uint8_t* mask, int32_t rows, int32_t cols) {
  if (mask == nullptr || rows < 1 || cols < 1) return -1;
  const size_t n = Count(rows, cols);
  VxBlocks blocks(VxBlocks::kPool);
  auto* labels = blocks.Take<uint16_t>(n);
  auto* table = blocks.Take<VxRegionStats>(VX_REGION_TABLE_SIZE);
  if (labels == nullptr || table == nullptr) return -2;
  int64_t total = 0;
  int32_t last = 0, regions = 0;
  // The callback adds regions over 100 pixels found past the label limit, and the table loop adds
  // the labelled ones. Example: 250 large pixels in 50 x 40 = 2000 give 12.
  if (VxLabelRegions(mask, rows, cols, labels, table, CountLarge, &total, &last, &regions) != 0) return -2;
  for (int32_t l = VX_REGION_FIRST_LABEL; l <= last; ++l)
    if (table[l].size > 100) total += table[l].size;
  return static_cast<int32_t>(total * 100 / static_cast<int64_t>(n));
}

/*
 * Normalises 16-bit planes that hold 8-bit values. Several steps end in RobustStretch, which first
 * bounds the masked values and then maps every pixel linearly to 0..255. The bounds come from
 * soft-histogram percentiles, the masked extremes and mean -/+ 3 sd, always read from the whole
 * plane before any write. The white stretch first turns pixels into local z-scores, using masked
 * window sums from three integral planes. The band filter subtracts two fixed-point Gaussian
 * blurs. Each entry point takes all its working memory from one VxBlocks and checks ok() once
 * before any step runs.
 */
#include "quality/vx_local_stretch.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "image/vx_block.h"
#include "image/vx_gaussian_blur.h"
#include "image/vx_local_stats.h"
#include "image/vx_mean_std.h"

namespace {

using i128 = __int128;

// 400 bins: positions are scaled by 399, so only the largest value lands exactly on bin 399.
constexpr int kBins = 400;

// Any non-zero mask byte counts; the callers in this file use 255.
bool Counts(const uint8_t* mask, int64_t i) { return mask[i] != 0; }

// The masked values' mean -/+ 3 sd; both 0 for 100 masked values or fewer. Sums are kept wider
// than 64 bits so that no plane of 32-bit values can overflow them.
void MeanStdBounds(const int32_t* v, const uint8_t* mask, int64_t n, int64_t* lo2, int64_t* hi2) {
  int64_t c = 0;
  i128 s = 0, q = 0;
  for (int64_t i = 0; i < n; ++i) {
    if (!Counts(mask, i)) continue;
    ++c;
    s += v[i];
    q += static_cast<i128>(v[i]) * v[i];
  }
  *lo2 = *hi2 = 0;
  // With 100 or fewer masked values both bounds stay 0, so in RobustStretch hi is at most 0 and lo
  // at least 0, and the stretch returns -4.
  if (c <= 100) return;
  // Rounded division, e.g. s = 1005, c = 200 gives (1005 + 100) / 200 = 5.
  const i128 mean = (s + c / 2) / c;
  const i128 meanSquare = (q + c / 2) / c;
  // sd starts at 1 so that zero variance still leaves a band of -/+ 3 around the mean.
  int64_t sd = 1;
  // Variance from the rounded moments, with the square root truncated: mean 10 and mean square 125
  // give sd 5, so the bounds are -5..25.
  if (meanSquare > mean * mean) sd = static_cast<int64_t>(std::sqrt(static_cast<double>(meanSquare - mean * mean)));
  *lo2 = static_cast<int64_t>(mean) - 3 * sd;
  *hi2 = static_cast<int64_t>(mean) + 3 * sd;
}

// Soft 400-bin histogram percentiles (0.5 % of the weight from each end).
void PercentileRange(const int32_t* v, const uint8_t* mask, int64_t n, int64_t* low, int64_t* high) {
  *low = *high = 0;
  int64_t mn = 2147483392, mx = 0, c = 0;
  for (int64_t i = 0; i < n; ++i) {
    if (!Counts(mask, i)) continue;
    ++c;
    mn = std::min<int64_t>(mn, v[i]);
    mx = std::max<int64_t>(mx, v[i]);
  }
  const int64_t d = mx - mn;
  // All masked values are equal, or none are masked: both results stay 0.
  if (d < 1) return;
  i128 h[kBins] = {};
  for (int64_t i = 0; i < n; ++i) {
    if (!Counts(mask, i)) continue;
    // Each value spreads a weight of d over two neighbouring bins in proportion to its position.
    // With d = 10 and v - mn = 3, t = 1197, bin 119, frac 7, so bin 119 gets 3 and bin 120 gets 7.
    const int64_t t = (v[i] - mn) * 399;
    const int64_t bin = t / d;
    const int64_t frac = t - bin * d;
    // Only v == mx gives bin 399 (frac 0), so its whole weight d goes to the last bin.
    if (bin <= 398) {
      h[bin] += d - frac;
      h[bin + 1] += frac;
    } else {
      h[399] += d;
    }
  }
  // The total weight is d x c, so target is 0.5 % of it: c = 1000 and d = 10 give 50.
  const i128 target = static_cast<i128>(d) * c * 5 / 1000;
  int64_t lowBin = 399;
  i128 cum = 0;
  for (int k = 0; k < kBins; ++k) {
    if (cum + h[k] > target) {
      // The bin that pushes the running sum past target is kept, or k - 1 is taken when target
      // lies nearer the weight below that bin than the weight through it.
      lowBin = (target - cum) < (h[k] - target + cum) ? k - 1 : k;
      break;
    }
    cum += h[k];
  }
  int64_t highBin = 0;
  cum = 0;
  // The same search from the top; the result stays 0 if bins 399..1 never exceed target.
  for (int k = kBins - 1; k >= 1; --k) {
    if (cum + h[k] > target) {
      highBin = (target - cum) < (h[k] - target + cum) ? k - 1 : k;
      break;
    }
    cum += h[k];
  }
  // The bin-to-value step divides by 400 (the positions were scaled by 399).
  *low = (lowBin * d + 200) / 400 + mn;
  *high = (highBin * d + 200) / 400 + mn;
}

// The robust stretch: -4 when the bounds leave no range, else every value mapped by put(i, out).
template <class Put>
int32_t RobustStretch(const int32_t* v, const uint8_t* mask, int64_t n, Put put) {
  // If no value is masked, mn stays above mx, so lo exceeds hi and the function returns -4.
  int64_t mn = 16777216, mx = -16777216;
  for (int64_t i = 0; i < n; ++i) {
    if (!Counts(mask, i)) continue;
    mn = std::min<int64_t>(mn, v[i]);
    mx = std::max<int64_t>(mx, v[i]);
  }
  int64_t pLow = 0, pHigh = 0, lo2 = 0, hi2 = 0;
  PercentileRange(v, mask, n, &pLow, &pHigh);
  MeanStdBounds(v, mask, n, &lo2, &hi2);
  // lo is the tightest of the three lower bounds and hi the tightest of the upper ones.
  const int64_t lo = std::max({pLow, mn, lo2});
  const int64_t hi = std::min({mx, pHigh, hi2});
  const int64_t range = hi - lo;
  // Returns before any pixel is written, so the output keeps its old contents.
  if (static_cast<double>(range) <= 0.00001) return -4;
  for (int64_t i = 0; i < n; ++i) {
    // Rounded linear map. With lo = 10, hi = 110 and v = 60: (50 x 255 + 50) / 100 = 128.
    const int64_t out = ((v[i] - lo) * 255 + (range >> 1)) / range;
    // Every pixel is written, masked or not; values outside lo..hi clamp to 0 or 255.
    put(i, static_cast<int32_t>(std::clamp<int64_t>(out, 0, 255)));
  }
  return 0;
}

bool BadPlane(const void* a, const void* b, int32_t rows, int32_t cols) {
  return a == nullptr || b == nullptr || rows < 1 || cols < 1;
}

// Kernel of the fixed-point blur: f64 weights stored as f32, scaled by (f32)(1 / f64 sum).
void BlurWeights(float sigma, int32_t n, float* w) {
  const int32_t c = (n - 1) / 2;
  // A sigma of 0 or less falls back to (c - 1) x 0.3 + 0.8; size 7 gives c = 3 and s = 1.4.
  const double s = sigma > 0.0f ? static_cast<double>(sigma) : (c - 1) * 0.3 + 0.8;
  double sum = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    const double e = std::exp(-static_cast<double>((i - c) * (i - c)) / (2.0 * s * s));
    w[i] = static_cast<float>(e);
    sum += e;
  }
  // The scale is rounded to float before it is applied, so the weights may sum to slightly other
  // than 1.
  const float scale = static_cast<float>(1.0 / sum);
  for (int32_t i = 0; i < n; ++i) w[i] *= scale;
}

// Steps 1..3 of the white stretch: window count, mean and deviation, into mean and sd.
void LocalMeanStd(const uint16_t* src, const uint8_t* mask, int32_t rows, int32_t cols, int32_t r, uint32_t* planes,
                  uint32_t* mean, uint32_t* sd) {
  // planes holds three n-word inputs followed by three (rows + 1) x (cols + 1) integrals, the size
  // MeanStdPlaneWords gives.
  const int64_t n = int64_t{rows} * cols;
  const int64_t in = int64_t{rows + 1} * (cols + 1);
  uint32_t* cnt = planes;
  uint32_t* val = cnt + n;
  uint32_t* sq = val + n;
  uint32_t* icnt = sq + n;
  uint32_t* ival = icnt + in;
  uint32_t* isq = ival + in;
  for (int64_t i = 0; i < n; ++i) {
    const bool m = mask[i] != 0;
    cnt[i] = m ? 1u : 0u;
    val[i] = m ? src[i] : 0u;
    sq[i] = m ? uint32_t{src[i]} * src[i] : 0u;
  }
  VxGetIntegGraph_32u(cnt, rows, cols, icnt);
  VxGetIntegGraph_32u(val, rows, cols, ival);
  VxGetIntegGraph_32u(sq, rows, cols, isq);
  const int64_t stride = cols + 1;
  for (int32_t y = 0; y < rows; ++y) {
    // The window spans y - r..y + r clipped to the frame; y1 and x1 are exclusive integral
    // indices.
    const int64_t y0 = std::max(y - r, 0), y1 = std::min<int64_t>(int64_t{y} + r + 1, rows);
    for (int32_t x = 0; x < cols; ++x) {
      const int64_t x0 = std::max(x - r, 0), x1 = std::min<int64_t>(int64_t{x} + r + 1, cols);
      auto box = [&](const uint32_t* p) {
        // The u32 cast undoes wrap-around in the integral, so any box sum that fits in 32 bits
        // comes out exact.
        return int64_t{static_cast<uint32_t>(p[y1 * stride + x1] - p[y0 * stride + x1] - p[y1 * stride + x0] +
                                             p[y0 * stride + x0])};
      };
      const int64_t wn = box(icnt), s = box(ival), q = box(isq);
      int64_t var = 0;
      // The + 1 keeps wn = 0 from dividing by zero. Values 10 and 20 give wn = 2, s = 30, q = 500,
      // var = 100 / 5 = 20, sd = 4 x 256 and mean = 15 x 256.
      if (wn * q >= s * s) var = (wn * q - s * s) / (wn * wn + 1);
      int64_t m, d;
      // With one masked value var is 0, and with none s and var are 0, so mean is the value x 256
      // or 0.
      if (wn > 1) {
        m = (s * 256 + wn / 2) / wn;
        d = static_cast<int64_t>(std::sqrt(static_cast<double>(var))) * 256;
      } else {
        m = s * 256;
        d = var;
      }
      // sd is never 0, so the z-score division in VxWhiteStrech cannot divide by zero.
      if (d == 0) d = 1;
      mean[int64_t{y} * cols + x] = static_cast<uint32_t>(m);
      sd[int64_t{y} * cols + x] = static_cast<uint32_t>(d);
    }
  }
}

int64_t MeanStdPlaneWords(int32_t rows, int32_t cols) {
  return 3 * int64_t{rows} * cols + 3 * int64_t{rows + 1} * (cols + 1);
}

}  // namespace

// An empty line maps every index to 0.
int32_t VxReflect101Index(int32_t index, int32_t n) {
  return n < 1 ? 0 : VxBorderReflect101(index, static_cast<uint32_t>(n));
}

int32_t VxIntegralPlane_32u(const uint32_t* src, int32_t rows, int32_t cols, uint32_t* integral) {
  VxGetIntegGraph_32u(src, rows, cols, integral);
  return 0;
}

int32_t VxMaskedPercentileRange(const int32_t* plane, const uint8_t* mask, int32_t rows, int32_t cols, int32_t* high,
                                int32_t* low) {
  // Zero sides are accepted: with no values the range is empty and both outputs are written as 0.
  if (plane == nullptr || mask == nullptr || high == nullptr || low == nullptr || rows < 0 || cols < 0) return -1;
  int64_t lo = 0, hi = 0;
  PercentileRange(plane, mask, int64_t{rows} * cols, &lo, &hi);
  *low = static_cast<int32_t>(lo);
  *high = static_cast<int32_t>(hi);
  return 0;
}

int32_t VxMaskedMeanStdBounds(const int32_t* plane, const uint8_t* mask, int32_t rows, int32_t cols, int32_t* high,
                              int32_t* low) {
  if (plane == nullptr || mask == nullptr || high == nullptr || low == nullptr || rows < 0 || cols < 0) return -1;
  int64_t lo = 0, hi = 0;
  MeanStdBounds(plane, mask, int64_t{rows} * cols, &lo, &hi);
  *low = static_cast<int32_t>(std::clamp<int64_t>(lo, INT32_MIN, INT32_MAX));
  *high = static_cast<int32_t>(std::clamp<int64_t>(hi, INT32_MIN, INT32_MAX));
  return 0;
}

// The last argument is unused.
int32_t VxMaskedRobustStretch(int32_t* plane, const uint8_t* mask, int32_t rows, int32_t cols, int32_t) {
  if (BadPlane(plane, mask, rows, cols)) return -1;
  // The bounds are read from the whole plane before the first value changes.
  return RobustStretch(plane, mask, int64_t{rows} * cols, [plane](int64_t i, int32_t v) { plane[i] = v; });
}

int32_t VxLocalMeanStdMasked(const uint16_t* src, const uint8_t* mask, int32_t rows, int32_t cols, int32_t radius,
                             uint32_t* mean, uint32_t* sd) {
  if (BadPlane(src, mask, rows, cols) || mean == nullptr || sd == nullptr || radius < 0) return -1;
  VxBlocks blocks;
  auto* planes = blocks.Take<uint32_t>(MeanStdPlaneWords(rows, cols));
  if (!blocks.ok()) return -2;
  LocalMeanStd(src, mask, rows, cols, radius, planes, mean, sd);
  return 0;
}

int32_t VxWhiteStrech(const uint16_t* src, int32_t rows, int32_t cols, int32_t radius, uint16_t* dst) {
  if (BadPlane(src, dst, rows, cols) || radius < 0) return -1;
  const int64_t n = int64_t{rows} * cols;
  VxBlocks blocks;
  auto* mask = blocks.Take<uint8_t>(n);
  auto* planes = blocks.Take<uint32_t>(MeanStdPlaneWords(rows, cols));
  auto* mean = blocks.Take<uint32_t>(n);
  auto* sd = blocks.Take<uint32_t>(n);
  auto* z = blocks.Take<int32_t>(n);
  if (!blocks.ok()) return -2;
  // Only pixels strictly inside 1..254 feed the local statistics and the stretch bounds.
  for (int64_t i = 0; i < n; ++i) mask[i] = (src[i] > 0 && src[i] < 255) ? 255 : 0;
  LocalMeanStd(src, mask, rows, cols, radius, planes, mean, sd);
  for (int64_t i = 0; i < n; ++i) {
    const int64_t s = sd[i];
    // The numerator and sd are both in 1/256 grey levels, so z is in 1/4096 sd. src 20, mean 15 x
    // 256 and sd 1024 give 5120, i.e. 1.25 sd.
    z[i] = static_cast<int32_t>(((int64_t{src[i]} * 256 - int64_t{mean[i]}) * 4096 + s / 2) / s);
  }
  // z is computed for every pixel, but only the masked ones set the bounds.
  return RobustStretch(z, mask, n, [dst](int64_t i, int32_t v) { dst[i] = static_cast<uint16_t>(v); });
}

int32_t VxPreQuantiy(const uint16_t* src, int32_t rows, int32_t cols, int32_t radius, uint16_t* dst) {
  if (src == nullptr || dst == nullptr || rows < 0 || cols < 0 || radius < 0) return -1;
  const int64_t n = int64_t{rows} * cols;
  VxBlocks blocks;
  auto* mn = blocks.Take<uint16_t>(n);
  auto* mx = blocks.Take<uint16_t>(n);
  // An allocation failure also reports -1.
  if (!blocks.ok()) return -1;
  if (n == 0) return 0;
  // A non-zero status from the min-max step gives -1.
  if (VxLocalMinMax_8u(src, rows, cols, radius, mn, mx) != 0) return -1;
  for (int64_t i = 0; i < n; ++i) {
    if (mx[i] <= mn[i]) {
      dst[i] = 255;
      continue;
    }
    // Dividing by range + 1 keeps the result below 256 for src within mn..mx: mn 10, mx 20, src 20
    // gives 2565 / 11 = 233.
    const int64_t d = int64_t{mx[i]} - mn[i] + 1;
    dst[i] = static_cast<uint16_t>(((int64_t{src[i]} - mn[i]) * 256 + d / 2) / d);
  }
  return 0;
}

void VxBlurRows_16u(const uint16_t* row, int32_t count, const int32_t* kernel, int32_t size, uint32_t* out) {
  for (int32_t x = 0; x < count; ++x) {
    uint32_t acc = 0;
    // row must hold count + size - 1 samples; both kernel and result are in 16.16.
    for (int32_t t = 0; t < size; ++t) acc += static_cast<uint32_t>(kernel[t]) * row[x + t];
    out[x] = acc >> 16;
  }
}

void VxBlurCols_16u(const uint32_t* plane, int32_t cols, const int32_t* kernel, int32_t size, uint16_t* out) {
  const int32_t half = size >> 1;
  for (int32_t x = 0; x < cols; ++x) {
    // Only kernel[half..] is read: the kernel is taken as symmetric, and rows above and below are
    // read at negative and positive offsets.
    uint32_t acc = static_cast<uint32_t>(kernel[half]) * plane[x];
    for (int32_t t = 1; t <= half; ++t) {
      const int64_t off = int64_t{t} * cols;
      acc += static_cast<uint32_t>(kernel[half + t]) * (plane[x - off] + plane[x + off]);
    }
    out[x] = static_cast<uint16_t>(acc >> 16);
  }
}

int32_t VxGaussianBlur_16u(const uint16_t* src, int32_t rows, int32_t cols, int32_t, int32_t sigma, int32_t size,
                           int32_t, uint16_t* dst) {
  if (BadPlane(src, dst, rows, cols) || (size > 1 && size % 2 == 0)) return -1;
  const int64_t n = int64_t{rows} * cols;
  if (size <= 1) {
    std::memmove(dst, src, static_cast<size_t>(n) * sizeof(uint16_t));
    // memmove because src may equal dst.
    return -2;
  }
  const int32_t half = size >> 1;
  VxBlocks blocks;
  auto* w = blocks.Take<float>(size);
  auto* k = blocks.Take<int32_t>(size);
  auto* ext = blocks.Take<uint16_t>(int64_t{cols} + 2 * int64_t{half});
  // h holds half padding rows above and below the rows of horizontal results.
  auto* h = blocks.Take<uint32_t>((int64_t{rows} + 2 * int64_t{half}) * cols);
  if (!blocks.ok()) return -3;
  BlurWeights(static_cast<float>(sigma) / 65536.0f, size, w);
  // Weights are truncated to 16.16 integers, so the kernel sums to at most about 65536.
  for (int32_t t = 0; t < size; ++t) k[t] = static_cast<int32_t>(static_cast<double>(w[t]) * 65536.0);
  // Horizontal pass: all of src is read before dst is written.
  uint32_t* mid = h + int64_t{half} * cols;
  for (int32_t y = 0; y < rows; ++y) {
    const uint16_t* row = src + int64_t{y} * cols;
    for (int64_t p = -half; p < int64_t{cols} + half; ++p) {
      ext[p + half] = row[VxReflect101Index(static_cast<int32_t>(p), cols)];
    }
    VxBlurRows_16u(ext, cols, k, size, mid + int64_t{y} * cols);
  }
  // Border rows, reflected as often as needed (a plane of few rows stays inside).
  for (int32_t i = 1; i <= half; ++i) {
    std::memcpy(mid - int64_t{i} * cols, mid + int64_t{VxReflect101Index(-i, rows)} * cols, sizeof(uint32_t) * cols);
    std::memcpy(mid + (int64_t{rows} - 1 + i) * cols, mid + int64_t{VxReflect101Index(rows - 1 + i, rows)} * cols,
                sizeof(uint32_t) * cols);
  }
  // src was read in full by the horizontal pass, so dst may alias it.
  for (int32_t y = 0; y < rows; ++y) VxBlurCols_16u(mid + int64_t{y} * cols, cols, k, size, dst + int64_t{y} * cols);
  return 0;
}

int32_t VxGaussBandFilter(const uint16_t* src, int32_t rows, int32_t cols, uint16_t* dst) {
  if (BadPlane(src, dst, rows, cols)) return -1;
  const int64_t n = int64_t{rows} * cols;
  VxBlocks blocks;
  auto* mask = blocks.Take<uint8_t>(n);
  auto* p = blocks.Take<uint16_t>(n);
  auto* wide = blocks.Take<uint16_t>(n);
  auto* narrow = blocks.Take<uint16_t>(n);
  auto* d = blocks.Take<int32_t>(n);
  if (!blocks.ok()) return -2;
  for (int64_t i = 0; i < n; ++i) {
    mask[i] = (src[i] > 0 && src[i] < 255) ? 255 : 0;
    p[i] = static_cast<uint16_t>(src[i] * 256u);  // 8-bit values: src above 255 wraps
  }
  // Wide blur: sigma 6.0, 31 taps; narrow: sigma 1.0, 7 taps.
  if (VxGaussianBlur_16u(p, rows, cols, 0, 0x60000, 31, 0, wide) != 0) return -3;
  if (VxGaussianBlur_16u(p, rows, cols, 0, 0x10000, 7, 0, narrow) != 0) return -3;
  // The difference may be negative, hence int32.
  for (int64_t i = 0; i < n; ++i) d[i] = int32_t{narrow[i]} - int32_t{wide[i]};
  return RobustStretch(d, mask, n, [dst](int64_t i, int32_t v) { dst[i] = static_cast<uint16_t>(v); });
}

/*
 * Implements the spectrum masks and measures, plus FFTFilter, which chains the transform, the
 * low-pass and the smoothing. The masks never move data. Centred maps each centred coordinate to
 * its natural element, EllipseOf turns a ratio into semi-axes and a clipped band, and ApplyMask
 * clears every element its keep predicate rejects. The magnitude-based functions first gather
 * values into a VxBlocks buffer and only then write, so every element is measured before any is
 * changed.
 */
#include "image/vx_frequency_filters.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "image/vx_block.h"
#include "image/vx_local_threshold.h"
#include "image/vx_log.h"
#include "image/vx_numeric.h"

namespace {

constexpr int64_t kMaxElements = 65536;

// The product is taken in 64 bits and the limit is exclusive: 256 x 256 is refused, while 255 x
// 257 = 65535 passes.
bool TooLarge(uint16_t rows, uint16_t cols) { return static_cast<int64_t>(rows) * cols >= kMaxElements; }

// The centred order is a circular shift of the natural one by (rows >> 1, cols >> 1): the element
// at centred (y, x) is the natural element returned here. Masks address it directly, so they never
// depend on a temporary plane.
struct Centred {
  int32_t rows, cols, hr, hc;
  Centred(uint16_t r, uint16_t c) : rows(r), cols(c), hr(r >> 1), hc(c >> 1) {}
  int64_t Natural(int32_t y, int32_t x) const {
    // Example with rows = 5 (hr = 2): centred row 2 is natural row 0, and centred row 0 is natural
    // row 3. Adding rows keeps the operand of % non-negative.
    const int32_t ny = (y - hr + rows) % rows;
    const int32_t nx = (x - hc + cols) % cols;
    return static_cast<int64_t>(ny) * cols + nx;
  }
};

struct Ellipse {
  int32_t a = 0, b = 0;     // row and column semi-axes
  // The defaults give an empty band.
  int32_t y0 = 0, y1 = -1;  // band rows, inclusive, clipped
  int32_t x0 = 0, x1 = -1;  // band columns, inclusive, clipped
  bool Inside(const Centred& c, int32_t y, int32_t x) const {
    const int64_t dx = x - c.hc;
    const int64_t dy = y - c.hr;
    const int64_t aa = static_cast<int64_t>(a) * a;
    const int64_t bb = static_cast<int64_t>(b) * b;
    // The cross-multiplied form of (dx / b)^2 + (dy / a)^2 <= 1, with no division. With a = b = 2
    // on an 8 x 8 plane (hr = hc = 4), (5, 4) gives 4 <= 16 and is inside, while (6, 5) gives 20
    // and is not.
    return dx * dx * aa + dy * dy * bb <= aa * bb;
  }
  bool InBand(int32_t y, int32_t x) const { return y >= y0 && y <= y1 && x >= x0 && x <= x1; }
};

// The caller has checked that ratio <= 1.4.
Ellipse EllipseOf(const Centred& c, float ratio) {
  Ellipse e;
  // Every ratio from 1.0 to 1.4 gives the same ellipse.
  if (ratio < 1.0f) {
    e.a = vx_cvtt_i32(static_cast<float>(c.hr) * ratio);
    e.b = vx_cvtt_i32(static_cast<float>(c.hc) * ratio);
  } else {
    e.a = c.hr;
    e.b = c.hc;
  }
  e.y0 = std::max(c.hr - e.a, 0);
  // Clipping matters for even sizes: rows = 8 with a = hr = 4 gives hr + a = 8, which is clipped
  // to 7.
  e.y1 = std::min(c.hr + e.a, c.rows - 1);
  e.x0 = std::max(c.hc - e.b, 0);
  e.x1 = std::min(c.hc + e.b, c.cols - 1);
  return e;
}

// Clears every element of the centred plane for which keep(y, x, ellipse) is false.
template <class Keep>
void ApplyMask(VxComplex* spectrum, uint16_t rows, uint16_t cols, float ratio, Keep keep) {
  const Centred c(rows, cols);
  const Ellipse e = EllipseOf(c, ratio);
  for (int32_t y = 0; y < c.rows; ++y)
    for (int32_t x = 0; x < c.cols; ++x)
      if (!keep(c, e, y, x)) spectrum[c.Natural(y, x)] = VxComplex{0.0f, 0.0f};
}

int32_t LowPass(VxComplex* spectrum, uint16_t rows, uint16_t cols, float ratio) {
  if (spectrum == nullptr || TooLarge(rows, cols)) return -1;
  // The null and size checks come first, so an oversized plane gives -1 even when the mask would
  // be off.
  if (ratio > 1.4f || rows == 0 || cols == 0) return 0;
  ApplyMask(spectrum, rows, cols, ratio, [](const Centred& c, const Ellipse& e, int32_t y, int32_t x) {
    return e.InBand(y, x) && e.Inside(c, y, x);
  });
  return 0;
}

int32_t HighPass(VxComplex* spectrum, uint16_t rows, uint16_t cols, float ratio) {
  if (spectrum == nullptr || TooLarge(rows, cols)) return -1;
  if (ratio > 1.4f || rows == 0 || cols == 0) return 0;
  ApplyMask(spectrum, rows, cols, ratio, [](const Centred& c, const Ellipse& e, int32_t y, int32_t x) {
    // The exact complement of the low-pass predicate, so a low-pass and a high-pass with one ratio
    // split the plane between them.
    return !(e.InBand(y, x) && e.Inside(c, y, x));
  });
  return 0;
}

// The double square root of the single-precision squared magnitude.
double Magnitude(const VxComplex& z) {
  const float sq = z.re * z.re + z.im * z.im;
  return std::sqrt(static_cast<double>(sq));
}

}  // namespace

int32_t VxSpectrumLowPass(VxComplex* spectrum, uint16_t rows, uint16_t cols, float ratio) {
  return LowPass(spectrum, rows, cols, ratio);
}

int32_t VxSpectrumLowPassWH(VxComplex* spectrum, uint16_t cols, uint16_t rows, float ratio) {
  return LowPass(spectrum, rows, cols, ratio);
}

int32_t VxSpectrumHighPass(VxComplex* spectrum, uint16_t cols, uint16_t rows, float ratio) {
  return HighPass(spectrum, rows, cols, ratio);
}

// The two calls' results are not read; the checks here already cover every case in which they
// would give -1.
int32_t VxSpectrumBandPass(VxComplex* spectrum, uint16_t cols, uint16_t rows, float innerRatio, float outerRatio) {
  if (spectrum == nullptr || TooLarge(rows, cols)) return -1;
  LowPass(spectrum, rows, cols, outerRatio);
  HighPass(spectrum, rows, cols, innerRatio);
  return 0;
}

int32_t VxSpectrumMagnitudeThreshold(VxComplex* spectrum, uint16_t rows, uint16_t cols, float factor) {
  if (spectrum == nullptr || TooLarge(rows, cols)) return -1;
  const int64_t n = static_cast<int64_t>(rows) * cols;
  if (n == 0) return 0;
  VxBlocks blocks;
  double* m = blocks.Take<double>(n);
  if (!blocks.ok()) return -1;
  double sum = 0.0;
  // The magnitudes are kept so the second loop compares against the mean of the untouched values.
  // A factor of 0 gives limit 0 and clears nothing.
  for (int64_t k = 0; k < n; ++k) {
    m[k] = Magnitude(spectrum[k]);
    sum += m[k];
  }
  const double limit = sum / static_cast<double>(n) * static_cast<double>(factor);
  for (int64_t k = 0; k < n; ++k)
    if (m[k] < limit) spectrum[k] = VxComplex{0.0f, 0.0f};
  return 0;
}

int32_t VxSpectrumPowerWeight(const VxComplex* spectrum, uint16_t rows, uint16_t cols, float exponent, VxComplex* out) {
  if (spectrum == nullptr || out == nullptr || TooLarge(rows, cols)) return -1;
  const int64_t n = static_cast<int64_t>(rows) * cols;
  if (n == 0) return 0;
  VxBlocks blocks;
  float* logs = blocks.Take<float>(n);
  if (!blocks.ok()) return -2;
  // Every L is at least log(1) = 0, so starting top at 0 does not change the maximum.
  float top = 0.0f;
  for (int64_t k = 0; k < n; ++k) {
    const VxComplex z = spectrum[k];
    logs[k] = std::log(std::sqrt(z.re * z.re + z.im * z.im) + 1.0f);
    top = std::max(top, logs[k]);
  }
  const double inv = 1.0 / static_cast<double>(top);
  for (int64_t k = 0; k < n; ++k) {
    // The element with the largest L gets a weight of about 1, whatever the exponent.
    const float w = std::pow(static_cast<float>(static_cast<double>(logs[k]) * inv), exponent);
    const VxComplex z = spectrum[k];
    // The logs come from their own buffer and spectrum[k] is read before out[k] is written, which
    // is what lets out alias spectrum.
    out[k] = VxComplex{w * z.re, w * z.im};
  }
  return 0;
}

int32_t VxSpectrumClearBorder(VxComplex* plane, uint16_t cols, uint16_t rows) {
  if (plane == nullptr || TooLarge(rows, cols)) return -1;
  if (rows == 0 || cols == 0) return 0;
  const VxComplex zero{0.0f, 0.0f};
  // Starting at 1 and stopping before the last index leaves the four corners; for a 2 x 2 plane
  // neither loop runs.
  for (int32_t y = 1; y + 1 < rows; ++y) {
    plane[static_cast<int64_t>(y) * cols] = zero;
    plane[static_cast<int64_t>(y) * cols + cols - 1] = zero;
  }
  for (int32_t x = 1; x + 1 < cols; ++x) {
    plane[x] = zero;
    plane[static_cast<int64_t>(rows - 1) * cols + x] = zero;
  }
  return 0;
}

int32_t VxSpectrumMagnitudeImage_8u(VxComplex* spectrum, uint16_t cols, uint16_t rows, uint8_t* dst) {
  if (spectrum == nullptr || dst == nullptr || TooLarge(rows, cols)) return -1;
  const int64_t n = static_cast<int64_t>(rows) * cols;
  if (n == 0) return 0;
  VxBlocks blocks;
  double* m = blocks.Take<double>(n);
  if (!blocks.ok()) return -1;
  const Centred c(rows, cols);
  double sum = 0.0;
  // A starting value above any magnitude of a finite float.
  double lowest = 1.7e308;
  // m is filled in centred order, row by row, so dst comes out centred; k fits in int32_t because
  // n < 65536.
  for (int32_t y = 0, k = 0; y < c.rows; ++y)
    for (int32_t x = 0; x < c.cols; ++x, ++k) {
      m[k] = Magnitude(spectrum[c.Natural(y, x)]);
      sum += m[k];
      lowest = std::min(lowest, m[k]);
    }
  double big = static_cast<double>(n);
  double d = big;
  // Example: n = 100 and sum = 50000 give 500 > 100, so big becomes 10000 and d 200; then 5 <=
  // 10000 ends the loop. Each byte is then (m - lowest) x 1.275, capped at 255.
  while (sum / big > big) {
    big = big * big;
    d = d + d;
  }
  for (int64_t k = 0; k < n; ++k) {
    const double v = std::min(255.0, (m[k] - lowest) * 255.0 / d);
    dst[k] = static_cast<uint8_t>(vx_cvtt_i32(v));
  }
  return 0;
}

int32_t VxFFTBorderFilter_8u(const uint8_t* src, uint16_t cols, uint16_t rows, uint8_t* dst) {
  if (TooLarge(rows, cols)) return -1;
  if (rows == 0 || cols == 0) return 0;
  VxBlocks blocks;
  VxComplex* spectrum = blocks.Take<VxComplex>(static_cast<int64_t>(rows) * cols);
  if (!blocks.ok()) return -1;
  if (src != nullptr) VxForwardDFT_8u(src, rows, cols, spectrum);  // a failure leaves it zero
  VxSpectrumClearBorder(spectrum, cols, rows);
  // Without dst only the forward transform and the border clear run, and their results are
  // dropped.
  if (dst != nullptr && VxInverseDFT_8u(spectrum, rows, cols, dst) != 0) return -1;
  return 0;
}

void VxScaleMinMax_32f8u(const float* src, int32_t rows, int32_t cols, float lo, float hi, uint8_t* dst) {
  if (src == nullptr || dst == nullptr || rows < 1 || cols < 1) return;
  const int64_t n = static_cast<int64_t>(rows) * cols;
  float mn = src[0];
  float mx = src[0];
  for (int64_t k = 1; k < n; ++k) {
    mn = std::min(mn, src[k]);
    mx = std::max(mx, src[k]);
  }
  const float span = mx - mn;
  // Example: lo = 0, hi = 255 and values 10..20 give scale 25.5, so 15 maps to trunc(127.5) = 127.
  // A flat plane gives scale 0 and every byte trunc(lo).
  const float scale = (static_cast<double>(span) < 1e-6 ? 0.0f : 1.0f / span) * (hi - lo);
  for (int64_t k = 0; k < n; ++k) dst[k] = static_cast<uint8_t>(vx_cvtt_i32((src[k] - mn) * scale + lo));
}

int32_t FFTFilter(uint8_t* img, uint8_t code, uint16_t rows, uint16_t cols, float ratio, uint8_t* out) {
  // Code 0 returns before the pointer checks, so null planes are accepted with it.
  if (code == 0) return 0;
  if (img == nullptr || out == nullptr || TooLarge(rows, cols)) return -1;
  const int64_t n = static_cast<int64_t>(rows) * cols;
  if (n == 0) return 0;
  // Only a high nibble of 0x1 selects the transform path; the whole code is still passed on as the
  // smoothing mode.
  if ((code & 0xF0) == 0x10) {
    VxBlocks blocks;
    VxComplex* spectrum = blocks.Take<VxComplex>(n);
    if (!blocks.ok()) return -1;
    // A transform that cannot run leaves img as it was; the smoothing below still runs.
    if (VxForwardDFT_8u(img, rows, cols, spectrum) == 0) {
      VxSpectrumLowPass(spectrum, rows, cols, ratio);
      // Its result is not read; VxInverseDFT_8u writes img only on success, so img keeps its old
      // contents otherwise.
      VxInverseDFT_8u(spectrum, rows, cols, img);
      std::memcpy(out, img, static_cast<size_t>(n));
      VX_LOG(VX_LOG_INFO, "veltrix-lib:%s..image fft filter finish! filter = %d\n", "FFTFilter", code);
    }
  }
  // Runs for every non-zero code, on img as the transform path left it.
  VxSmooth3x3_u8(img, rows, cols, code, out);
  VX_LOG(VX_LOG_INFO, "veltrix-lib:%s..image filter enhance finish! filter = %d\n", "FFTFilter", code);
  return 0;
}

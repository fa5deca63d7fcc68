/*
 * Runs every fixed-point filter declared in the header through the one template Filter. Filter
 * checks the arguments, turns the kernel into 16.16 taps, mirror-pads the source into a 32-bit
 * plane and correlates it pixel by pixel. The public functions differ only in three things: the
 * kernel-size rule, the fill routine that widens their source type into the padded plane, and the
 * range their rounded sums are clamped to.
 */
#include "image/vx_filter2d.h"

#include <algorithm>
#include <cstddef>

#include "image/vx_block.h"
#include "image/vx_numeric.h"
#include "image/vx_pad.h"

namespace {

// The kernel-size rule a public function applies; kFixed3x3 is used by the member that always
// passes 3 x 3.
enum class Sizes { kNotBothEven, kNotBothEvenNorOne, kFixed3x3 };

// True when the size is refused; sizes below 1 are refused under every rule.
bool KernelSizeRefused(Sizes rule, int32_t kw, int32_t kh) {
  if (kw < 1 || kh < 1) return true;
  switch (rule) {
    case Sizes::kNotBothEven: return kw % 2 == 0 && kh % 2 == 0;
    case Sizes::kNotBothEvenNorOne: return (kw % 2 == 0 && kh % 2 == 0) || (kw == 1 && kh == 1);
    case Sizes::kFixed3x3: return false;
  }
  return true;
}

// round(s / 65536), halves away from zero.
int64_t RoundQ16(int64_t s) { return s > 0 ? (s + 32768) >> 16 : -((-s + 32768) >> 16); }

template <class S, class D, class Fill>
int32_t Filter(const S* src, int32_t cols, int32_t rows, const float* kernel, int32_t kw, int32_t kh, D* dst,
               Sizes rule, Fill fill, int64_t lo, int64_t hi) {
  if (KernelSizeRefused(rule, kw, kh) || kernel == nullptr || src == nullptr || dst == nullptr || cols < 0 || rows < 0)
    return -1;
  if (rows == 0 || cols == 0) return 0;
  const int32_t padRows = kh >> 1;
  const int32_t padCols = kw >> 1;
  // Example: on a one-row plane kh = 3 gives padRows = 1 and passes, while kh = 5 gives padRows =
  // 2 > 1 and is refused.
  if (padRows > rows || padCols > cols) return -1;
  const int64_t w = static_cast<int64_t>(cols) + 2 * padCols;
  const int64_t h = static_cast<int64_t>(rows) + 2 * padRows;
  const int64_t cells = VxPlaneCount(w, h);
  const int64_t taps = VxPlaneCount(kw, kh);
  // Both working buffers hold 4-byte int32 values, so the sizes are checked in bytes before
  // anything is taken.
  if (!VxFitsAlloc(cells * 4) || !VxFitsAlloc(taps * 4)) return -1;
  VxBlocks blocks;
  int32_t* padded = blocks.Take<int32_t>(cells);
  // The tap buffer is taken only once the padded plane exists, so a null tap covers either
  // refusal.
  int32_t* tap = padded != nullptr ? blocks.Take<int32_t>(taps) : nullptr;
  if (tap == nullptr) return -2;

  // Example: 1/9 becomes trunc(7281.78) = 7281, and 0.5 becomes 32768.
  for (int64_t i = 0; i < taps; ++i) tap[i] = vx_cvtt_i32(kernel[i] * 65536.0f);
  fill(src, rows, cols, padRows, padCols, padded);

  for (int32_t y = 0; y < rows; ++y) {
    D* out = dst + static_cast<ptrdiff_t>(static_cast<int64_t>(y) * cols);
    for (int32_t x = 0; x < cols; ++x) {
      int64_t s = 0;
      for (int32_t ky = 0; ky < kh; ++ky) {
        // Row y + ky of the padded plane, from column x on; padded (y, x) is source (y - padRows,
        // x - padCols), so a 3 x 3 kernel is centred on source (y, x).
        const int32_t* line = padded + static_cast<ptrdiff_t>((y + ky) * w + x);
        const int32_t* t = tap + static_cast<ptrdiff_t>(static_cast<int64_t>(ky) * kw);
        for (int32_t kx = 0; kx < kw; ++kx) s += vx_wrap_mul_i32(line[kx], t[kx]);
      }
      // Example: s = 98304 (1.5) rounds to 2 and s = -98304 to -2. For the s32 members the bounds
      // are the int64 extremes, so only the cast to int32_t limits the value.
      out[x] = static_cast<D>(std::clamp(RoundQ16(s), lo, hi));
    }
  }
  return 0;
}

}  // namespace

int32_t VxFilter2D_8u(const uint8_t* src, int32_t cols, int32_t rows, const float* kernel, int32_t kw, int32_t kh,
                      uint8_t* dst) {
  return Filter(src, cols, rows, kernel, kw, kh, dst, Sizes::kNotBothEven, VxMirrorFill_u8u32, 0, 255);
}

int32_t VxFilter3x3_16u(const uint16_t* src, int32_t cols, int32_t rows, const float* kernel, int32_t /*unused1*/,
                        int32_t /*unused2*/, uint16_t* dst) {
  return Filter(src, cols, rows, kernel, 3, 3, dst, Sizes::kFixed3x3, VxMirrorFill_u16u32, 0, 255);
}

int32_t VxFilter2D_s32(const int32_t* src, int32_t cols, int32_t rows, const float* kernel, int32_t kw, int32_t kh,
                       int32_t* dst) {
  // Unclamped: the rounded sum is stored in 32 bits (it wraps only for sums beyond any pixel
  // data and kernel of ordinary size).
  return Filter(src, cols, rows, kernel, kw, kh, dst, Sizes::kNotBothEvenNorOne, VxMirrorFill_s32, INT64_MIN,
                INT64_MAX);
}

int32_t VxFilter2D_u8s32(const uint8_t* src, int32_t cols, int32_t rows, const float* kernel, int32_t kw, int32_t kh,
                         int32_t* dst) {
  return Filter(src, cols, rows, kernel, kw, kh, dst, Sizes::kNotBothEvenNorOne, VxMirrorFill_u8u32, INT64_MIN,
                INT64_MAX);
}

/*
 * Enhances large frames in two passes. Each pass white-stretches the working copy, halves both
 * planes and runs a non-local-means repair on the half plane, guided by the stretched one. It then
 * stretches the result to 0..255 and doubles it back. After the first pass the doubled plane is
 * envelope-normalised and blended into the working copy, so the second pass starts from that
 * mixture; the second pass's plane is stretched into dst. The other functions are the pieces, on
 * row-major u16 planes with stride = cols.
 */
#include "quality/vx_enhance_big.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "state/vx_front_state.h"
#include "image/vx_block.h"
#include "image/vx_border.h"
#include "image/vx_log.h"
#include "image/vx_mean_std.h"
#include "image/vx_resize_bilinear.h"
#include "quality/vx_enhance_chain.h"
#include "quality/vx_local_stretch.h"
#include "quality/vx_orient_envelope.h"
#include "quality/vx_ridge_enhance.h"

namespace {

// Patch half-width: the padded planes gain 7 samples on each side, so a 15 x 15 patch starting at
// padded (y, x) is centred on plane pixel (y, x).
constexpr int32_t kPad = 7;
constexpr int32_t kPatch = 2 * kPad + 1;

bool BadPlane(const void* a, const void* b, int32_t rows, int32_t cols) {
  return a == nullptr || b == nullptr || rows < 1 || cols < 1;
}

}  // namespace

void VxMirrorPad7_16u(const uint16_t* src, int32_t rows, int32_t cols, uint16_t* dst) {
  if (src == nullptr || dst == nullptr || rows < 1 || cols < 1) return;
  VxPadPlane(src, cols, rows, cols, dst, cols + 2 * kPad, VxMargins{kPad, kPad, kPad, kPad}, VxBorderRule::kMirror);
}

void VxSquaredDiff_16u(const uint16_t* a, const uint16_t* b, int32_t rows, int32_t cols, int32_t stride,
                       uint32_t* dst) {
  for (int32_t y = 0; y < rows; ++y) {
    for (int32_t x = 0; x < cols; ++x) {
      const int64_t i = int64_t{y} * stride + x;
      // The difference is formed in int32 and squared in uint32. Since |e| <= 65535, its square
      // stays below 2^32 and the modular product equals the true square.
      const auto e = static_cast<uint32_t>(int32_t{a[i]} - int32_t{b[i]});
      dst[i] = e * e;
    }
  }
}

int32_t VxPatchTextureRepair(const uint16_t* a, const uint16_t* b, int32_t rows, int32_t cols, uint16_t* dst) {
  if (BadPlane(a, b, rows, cols) || dst == nullptr) return -1;
  const int64_t bw = int64_t{cols} + 2 * kPad, bh = int64_t{rows} + 2 * kPad;
  const int64_t n = int64_t{rows} * cols;
  VxBlocks blocks;
  auto* pa = blocks.Take<uint16_t>(bh * bw);
  auto* pb = blocks.Take<uint16_t>(bh * bw);
  auto* diff = blocks.Take<uint32_t>(bh * bw);
  auto* integ = blocks.Take<uint32_t>((bh + 1) * (bw + 1));
  auto* ws = blocks.Take<int64_t>(n);
  auto* sum = blocks.Take<int64_t>(n);
  if (!blocks.ok()) return -1;
  VxMirrorPad7_16u(a, rows, cols, pa);
  VxMirrorPad7_16u(b, rows, cols, pb);
  // Each pixel starts with weight 3 for itself, so ws is never zero in the final division.
  for (int64_t i = 0; i < n; ++i) {
    ws[i] = 3;
    sum[i] = 3 * int64_t{a[i]};
  }
  const int64_t is = bw + 1;
  for (int32_t dy = 1; dy <= 20; ++dy) {
    for (int32_t dx = -20; dx <= 20; ++dx) {
      // Shifts inside the 10-step block are skipped. Only dy >= 1 is visited, because each pair
      // credits both pixels and so covers the opposite shift.
      if (dy <= 10 && std::abs(dx) <= 10) continue;
      if (dy >= rows || std::abs(dx) >= cols) continue;  // no pair inside the plane
      // Squared differences of B with its copy shifted by (dy, dx), where both lie in the pad.
      std::fill(diff, diff + bh * bw, 0u);
      // Row y of padded B is compared with row y + dy, over the columns where both x and x + dx
      // lie inside the padded width.
      for (int64_t y = 0; y + dy < bh; ++y) {
        const int64_t x0 = std::max<int64_t>(0, -dx), x1 = std::min<int64_t>(bw, bw - dx);
        if (x1 > x0) {
          VxSquaredDiff_16u(pb + y * bw + x0, pb + (y + dy) * bw + x0 + dx, 1, static_cast<int32_t>(x1 - x0),
                            static_cast<int32_t>(bw), diff + y * bw + x0);
        }
      }
      VxGetIntegGraph_32u(diff, static_cast<int32_t>(bh), static_cast<int32_t>(bw), integ);
      for (int32_t y = 0; y + dy < rows; ++y) {
        for (int32_t x = std::max(0, -dx); x < cols && x + dx < cols; ++x) {
          // Sum of the 15 x 15 block of diff at padded (y, x), read from four corners of the
          // integral image (stride bw + 1): the patch distance between p and its partner q.
          const uint32_t s = integ[(y + kPatch) * is + x + kPatch] - integ[int64_t{y} * is + x + kPatch] -
                             integ[(y + kPatch) * is + x] + integ[int64_t{y} * is + x];
          // Mean per sample, rounded: a sum of 4500 gives (4500 + 112) / 225 = 20.
          const int64_t d = (int64_t{s} + 112) / 225;
          if (d >= 3200) continue;
          // The table index is d x 256 / 1600, rounded: d = 20 gives (5120 + 800) / 1600 = 3, and
          // the largest kept d, 3199, gives 512.
          const int64_t w = VxExpWeightTable[(d * 256 + 800) / 1600];
          const int64_t p = int64_t{y} * cols + x;
          // q is the partner pixel dy rows down and dx columns across; the loop bounds keep it
          // inside the plane.
          const int64_t q = p + int64_t{dy} * cols + dx;
          ws[p] += w;
          sum[p] += w * a[q];
          ws[q] += w;
          sum[q] += w * a[p];
        }
      }
    }
  }
  // Adding half the total weight before dividing rounds the scaled mean.
  for (int64_t i = 0; i < n; ++i) dst[i] = static_cast<uint16_t>((256 * sum[i] + ws[i] / 2) / ws[i]);
  return 0;
}

int32_t VxResizeBilinearQ12_16u(const uint16_t* src, int32_t rows, int32_t cols, int32_t newRows, int32_t newCols,
                                uint16_t* dst) {
  if (BadPlane(src, dst, rows, cols) || newRows < 1 || newCols < 1) return -1;
  return VxResizeBilinear_16u(src, static_cast<uint32_t>(rows), static_cast<uint32_t>(cols), dst, newRows, newCols) == 0
             ? 0
             : -1;
}

int32_t VxMinMaxStretch_16u(const uint16_t* src, int32_t rows, int32_t cols, int32_t, uint16_t* dst) {
  if (BadPlane(src, dst, rows, cols)) return -1;
  const int64_t n = int64_t{rows} * cols;
  const auto [mn, mx] = std::minmax_element(src, src + n);
  const int64_t lo = *mn, hi = *mx;
  // A flat plane (max = min) divides by 255; every output is then 0, since each v - min is 0.
  const int64_t div = hi > lo ? hi - lo : 255;
  // Example: lo = 10, hi = 60, v = 35 gives 25 x 255 / 50 = 127.
  for (int64_t i = 0; i < n; ++i) dst[i] = static_cast<uint16_t>((src[i] - lo) * 255 / div);
  return 0;
}

void VxUpsample2x_16u(const uint16_t* half, int32_t hr, int32_t hc, int32_t rows, int32_t cols, uint16_t* dst) {
  if (half == nullptr || dst == nullptr || hr < 1 || hc < 1) return;
  auto h = [&](int32_t y, int32_t x) {
    // Indices are clamped to the last half row and column, so the final odd row or column of the
    // frame repeats the edge.
    return uint32_t{half[int64_t{std::min(y, hr - 1)} * hc + std::min(x, hc - 1)]};
  };
  for (int32_t y = 0; y < rows; ++y) {
    for (int32_t x = 0; x < cols; ++x) {
      const int32_t hy = y / 2, hx = x / 2;
      uint32_t v;
      if (y % 2 == 0 && x % 2 == 0) {
        v = h(hy, hx);
      } else if (y % 2 == 0) {
        v = (h(hy, hx) + h(hy, hx + 1)) >> 1;
      } else if (x % 2 == 0) {
        v = (h(hy, hx) + h(hy + 1, hx)) >> 1;
      } else {
        v = (h(hy, hx) + h(hy, hx + 1) + h(hy + 1, hx) + h(hy + 1, hx + 1)) >> 2;
      }
      dst[int64_t{y} * cols + x] = static_cast<uint16_t>(v);
    }
  }
}

int32_t VxBlendPlanes_16u(const uint16_t* a, const uint16_t* b, int32_t rows, int32_t cols, int32_t, int32_t,
                          uint16_t* dst) {
  if (BadPlane(a, b, rows, cols) || dst == nullptr) return -1;
  const int64_t n = int64_t{rows} * cols;
  // Example: a = 100, b = 200 gives (6500 + 7000 + 50) / 100 = 135.
  for (int64_t i = 0; i < n; ++i) dst[i] = static_cast<uint16_t>((65u * a[i] + 35u * b[i] + 50u) / 100u);
  return 0;
}

int32_t VxCopyPlane_16u(const uint16_t* src, uint16_t* dst, int32_t rows, int32_t cols, int32_t, const void* check) {
  if (src == nullptr || dst == nullptr || check == nullptr || rows < 0 || cols < 0) return -1;
  // memmove allows src and dst to overlap.
  std::memmove(dst, src, static_cast<size_t>(int64_t{rows} * cols) * sizeof(uint16_t));
  return 0;
}

int32_t VxImageEnhanceBig(const uint16_t* src, int32_t rows, int32_t cols, uint16_t* dst) {
  if (BadPlane(src, dst, rows, cols)) return -1;
  // Half sides round up: a 5 x 7 frame gives 3 x 4.
  const int32_t hr = (rows + 1) >> 1, hc = (cols + 1) >> 1;
  if (hr < 1 || hc < 1) return -4;
  const int64_t n = int64_t{rows} * cols, hn = int64_t{hr} * hc;
  VxBlocks blocks;
  auto* w = blocks.Take<uint16_t>(n);
  auto* s = blocks.Take<uint16_t>(n);
  auto* u = blocks.Take<uint16_t>(n);
  auto* hw = blocks.Take<uint16_t>(hn);
  auto* hs = blocks.Take<uint16_t>(hn);
  auto* t = blocks.Take<uint16_t>(hn);
  if (!blocks.ok()) return -2;
  // w is the working copy that the passes read and update; src itself is only read.
  std::memcpy(w, src, static_cast<size_t>(n) * sizeof(uint16_t));
  for (int pass = 0; pass < 2; ++pass) {
    if (VxWhiteStrech(w, rows, cols, 15, s) != 0) return -3;
    if (VxResizeBilinearQ12_16u(w, rows, cols, hr, hc, hw) != 0) return -2;
    if (VxResizeBilinearQ12_16u(s, rows, cols, hr, hc, hs) != 0) return -2;
    // The clock is read only with timing on, and the difference is logged only then.
    const uint32_t start = VxTimingOn() ? VxGetClockHook()() : 0;
    const int32_t repaired = VxPatchTextureRepair(hw, hs, hr, hc, t);
    if (VxTimingOn()) {
      VX_LOG(VX_LOG_WARN, "%s...VxTextureRepair cost time = %d ms", "VxImageEnhanceBig",
             static_cast<int32_t>(VxGetClockHook()() - start));
    }
    if (repaired != 0) return -5;
    // Stretched in place, so the repair output is brought to 0..255 before doubling.
    VxMinMaxStretch_16u(t, hr, hc, 0, t);
    VxUpsample2x_16u(t, hr, hc, rows, cols, u);
    if (pass == 0) {
      if (VxOrientEnvelopeNormalize(u, rows, cols, 0, 0, 0, u) != 0) return -8;
      // VxChainBlend gives the normalised plane weight 35 and the working copy 65; the second pass
      // stretches this mixture.
      for (int64_t i = 0; i < n; ++i) w[i] = VxChainBlend(u[i], w[i]);
    }
  }
  // u holds the second pass's doubled plane; unlike the first pass, it is neither normalised nor
  // blended before the final stretch.
  return VxMinMaxStretch_16u(u, rows, cols, 0, dst);
}

#include "quality/vx_ridge_enhance.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "image/vx_gaussian_blur.h"
#include "image/vx_grey_stretch.h"
#include "image/vx_log.h"
#include "image/vx_log_filter.h"
#include "image/vx_mean_std.h"
#include "image/vx_minmax_norm.h"
#include "image/vx_numeric.h"
#include "image/vx_pose_angle.h"
#include "image/vx_resize_bilinear.h"
#include "image/vx_block.h"

namespace {

// Smallest side of the enhancement chains: the half-size plane must take the repair's 5-cell
// mirrored border (which also leaves the bilinear resampler the two samples per axis it reads).
constexpr int32_t kMinEnhanceSide = 10;

// Neighbourhoods of (2 kHalf + 1)^2 cells, kHalf also being the width of the mirrored border.
// kDivisor = (2 kHalf + 1)^2 * 1600: a mean squared difference of 1600 per cell costs one step of
// the weight table, and distances from 2 * kDivisor on weigh nothing. Known at compile time, the
// division by it in the hot loop becomes a multiplication.
template <int32_t kHalf>
inline constexpr uint32_t kDivisor = static_cast<uint32_t>((2 * kHalf + 1) * (2 * kHalf + 1)) * 1600u;

// Non-local-means average of a with the neighbourhood distances of b over the offsets of Chebyshev
// distance radius / 2 + 1 up to radius. Only half of the offsets are visited (dy > 0, or dy = 0 and
// dx > 0): each weight goes to both pixels of the pair, which gives the same sums as visiting every
// offset from every pixel, at half the cost.
template <int32_t kHalf>
int32_t TextureRepairCore(const uint16_t* a, const uint16_t* b, int32_t rows, int32_t cols, int32_t radius,
                          uint16_t* out) {
  constexpr int32_t bd = kHalf;
  constexpr uint32_t divisor = kDivisor<kHalf>;
  if (a == nullptr || b == nullptr || out == nullptr || rows < bd || cols < bd) return -1;
  const int64_t bw = static_cast<int64_t>(cols) + 2 * bd;  // bordered stride
  const int64_t bh = static_cast<int64_t>(rows) + 2 * bd;
  const int64_t cells = bh * bw;

  VxBlocks blocks{VxBlocks::kPool};
  auto* pa = blocks.Take<uint16_t>(cells);
  auto* pb = blocks.Take<uint16_t>(cells);
  auto* diff = blocks.Take<uint32_t>(cells);
  auto* integ = blocks.Take<uint32_t>((bh + 1) * (bw + 1));
  auto* ws = blocks.Take<uint32_t>(cells);
  auto* sum = blocks.Take<uint32_t>(cells);
  if (!blocks.ok()) return -2;

  VxBorderExtention(a, rows, cols, bd, bd, pa);
  VxBorderExtention(b, rows, cols, bd, bd, pb);
  for (int64_t i = 0; i < cells; ++i) {
    ws[i] = 3;
    sum[i] = 3u * pa[i];
  }

  constexpr uint32_t limit = 2 * divisor;
  const int32_t skip = radius / 2;
  // Offsets as long as the plane or longer find no partner: the search stops there.
  const int32_t reach = std::min(radius, std::max(rows, cols) - 1);
  const int32_t span = 2 * bd;  // a neighbourhood spans span + 1 cells
  for (int32_t dy = 0; dy <= reach; ++dy) {
    for (int32_t dx = -reach; dx <= reach; ++dx) {
      if ((dy == 0 && dx <= 0) || std::max(dy, std::abs(dx)) <= skip) continue;
      // Image pixels p whose partner p + (dy, dx) is an image pixel too, in bordered coordinates.
      const int32_t r0 = bd, r1 = rows + bd - 1 - dy;
      const int32_t c0 = std::max(bd, bd - dx), c1 = std::min(cols + bd - 1, cols + bd - 1 - dx);
      if (r0 > r1 || c0 > c1) continue;
      const int32_t h = r1 - r0 + 1, w = c1 - c0 + 1;
      // Squared differences over the region widened by the border, then their integral.
      const int32_t dh = h + span, dw = w + span;
      for (int32_t i = 0; i < dh; ++i) {
        const uint16_t* p = pb + (r0 - bd + i) * bw + (c0 - bd);
        const uint16_t* q = p + dy * bw + dx;
        uint32_t* d = diff + static_cast<int64_t>(i) * dw;
        for (int32_t j = 0; j < dw; ++j) {
          const uint32_t e = static_cast<uint32_t>(p[j] - q[j]);
          d[j] = e * e;
        }
      }
      VxGetIntegGraph_32u(diff, dh, dw, integ);
      const int64_t is = dw + 1;
      for (int32_t i = 0; i < h; ++i) {
        const uint32_t* top = integ + i * is;
        const uint32_t* bottom = integ + (i + span + 1) * is;
        const int64_t row = (r0 + i) * bw;
        for (int32_t j = 0; j < w; ++j) {
          const uint32_t dist = bottom[j + span + 1] - top[j + span + 1] - bottom[j] + top[j];
          if (dist >= limit) continue;
          const uint32_t weight = VxExpWeightTable[(dist * 256u + divisor / 2) / divisor];
          if (weight == 0) continue;
          const int64_t p = row + c0 + j;
          const int64_t q = p + dy * bw + dx;
          ws[p] += weight;
          sum[p] += weight * pa[q];
          ws[q] += weight;
          sum[q] += weight * pa[p];
        }
      }
    }
  }

  // 256 x the weighted mean, rounded.
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t c = 0; c < cols; ++c) {
      const int64_t k = (r + bd) * bw + c + bd;
      uint32_t total = ws[k], s = sum[k];
      if (total <= 65536) {
        s = (s * 256u + total / 2) / total;
      } else {
        total >>= 8;
        s = (s + total / 2) / total;
      }
      out[static_cast<int64_t>(r) * cols + c] = static_cast<uint16_t>(s);
    }
  }
  return 0;
}

// One pass of the chains: B = the local normalisation of A, then A and B at half size, the texture
// repair of the half-size A guided by the half-size B into R, R stretched, and F = R at full size.
int32_t NormaliseAndRepair(const uint16_t* A, int32_t rows, int32_t cols, int32_t win, uint16_t* B, uint16_t* Ah,
                           uint16_t* Bh, uint16_t* R, uint16_t* F) {
  if (VxLocalNormalize(A, rows, cols, win, B) != 0) return -4;
  const int32_t hr = rows / 2, hc = cols / 2;
  // The sides are at least kMinEnhanceSide here, so the resamplers cannot refuse.
  VxResizeBilinear_16u(A, static_cast<uint32_t>(rows), static_cast<uint32_t>(cols), Ah, hr, hc);
  VxResizeBilinear_16u(B, static_cast<uint32_t>(rows), static_cast<uint32_t>(cols), Bh, hr, hc);
  if (VxTextureRepair_v2(Ah, Bh, hr, hc, 7, R) != 0) return -5;
  VxNormalize_16u(R, hr, hc, 0.0f, 0.0f, R);
  VxResizeBilinear_16u(R, static_cast<uint32_t>(hr), static_cast<uint32_t>(hc), F, rows, cols);
  return 0;
}

// The working planes of the chains: A and B full size, Ah, Bh and R half size, F full size.
struct ChainPlanes {
  ChainPlanes(int32_t rows, int32_t cols) {
    const int64_t n = static_cast<int64_t>(rows) * cols;
    const int64_t h = static_cast<int64_t>(rows / 2) * (cols / 2);
    A = blocks.Take<uint16_t>(n);
    B = blocks.Take<uint16_t>(n);
    Ah = blocks.Take<uint16_t>(h);
    Bh = blocks.Take<uint16_t>(h);
    R = blocks.Take<uint16_t>(h);
    F = blocks.Take<uint16_t>(n);
  }
  bool ok() const { return blocks.ok(); }

  VxBlocks blocks{VxBlocks::kPool};
  uint16_t *A = nullptr, *B = nullptr, *Ah = nullptr, *Bh = nullptr, *R = nullptr, *F = nullptr;
};

int32_t EnhanceV2(const uint16_t* src, int32_t rows, int32_t cols, uint16_t* dst) {
  if (src == nullptr || dst == nullptr || rows < kMinEnhanceSide || cols < kMinEnhanceSide) return -1;
  ChainPlanes w(rows, cols);
  if (!w.ok()) return -2;
  std::memcpy(w.A, src, sizeof(uint16_t) * static_cast<size_t>(rows) * static_cast<size_t>(cols));
  const int32_t r = NormaliseAndRepair(w.A, rows, cols, 9, w.B, w.Ah, w.Bh, w.R, w.F);
  if (r != 0) return r;
  VxNormalize_16u(w.F, rows, cols, 0.0f, 0.0f, dst);
  return 0;
}

// trunc(0.35 x enhanced + 0.65 x original) in single precision.
int32_t Blend(uint16_t enhanced, uint16_t original) {
  return vx_cvtt_i32(0.35f * static_cast<float>(enhanced) + 0.65f * static_cast<float>(original));
}

// 19-tap 16.16 Gaussian of the orientation field: nine taps centred, the others 0.
constexpr int32_t kOriKernel[19] = {0, 0, 0, 0, 0, 8, 290, 3538, 15858, 26145, 15858, 3538, 290, 8, 0, 0, 0, 0, 0};

}  // namespace

int32_t VxTextureRepair_v2(const uint16_t* a, const uint16_t* b, int32_t rows, int32_t cols, int32_t radius,
                           uint16_t* out) {
  (void)radius;
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...enter\n", __func__);
  const int32_t result = TextureRepairCore<5>(a, b, rows, cols, 7, out);
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...leave\n", __func__);
  return result;
}

int32_t VxTextureRepair(const uint16_t* a, const uint16_t* b, int32_t rows, int32_t cols, int32_t radius,
                        uint16_t* out) {
  return TextureRepairCore<7>(a, b, rows, cols, radius, out);
}

int32_t VxImageEnhance_16u_v2(const uint16_t* src, int32_t rows, int32_t cols, uint16_t* dst) {
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...enter\n", __func__);
  const int32_t result = EnhanceV2(src, rows, cols, dst);
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...leave\n", __func__);
  return result;
}

int32_t f6155_image_enhance(uint8_t* frame, uint32_t rows, uint32_t cols) {
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...enter\n", __func__);
  int32_t result = 0;
  const uint64_t n = static_cast<uint64_t>(rows) * cols;
  VxBlocks blocks{VxBlocks::kPool};
  uint16_t* wide = nullptr;
  if (frame == nullptr) {
    result = -1;
  } else if ((wide = blocks.Take<uint16_t>(static_cast<int64_t>(n))) == nullptr) {
    result = -2;
  } else {
    for (uint64_t i = 0; i < n; ++i) wide[i] = frame[i];
    // Sizes beyond the signed range are refused by the enhancement.
    const auto r = static_cast<int32_t>(std::min<uint32_t>(rows, INT32_MAX));
    const auto c = static_cast<int32_t>(std::min<uint32_t>(cols, INT32_MAX));
    if (VxImageEnhance_16u_v2(wide, r, c, wide) != 0) {
      result = -3;
    } else {
      for (uint64_t i = 0; i < n; ++i) frame[i] = static_cast<uint8_t>(Blend(wide[i], frame[i]));
    }
  }
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...leave\n", __func__);
  return result;
}

int32_t VxGetOriGraph(const uint16_t* img, int32_t rows, int32_t cols, int32_t, int32_t, uint16_t* orientation) {
  if (img == nullptr || orientation == nullptr || rows < 1 || cols < 1) return -1;
  const int64_t n = static_cast<int64_t>(rows) * cols;
  VxBlocks blocks{VxBlocks::kPool};
  uint16_t* g[3];  // gx^2, gy^2, gx gy
  for (uint16_t*& plane : g) plane = blocks.Take<uint16_t>(n);
  if (!blocks.ok()) return -2;
  uint16_t *gxx = g[0], *gyy = g[1], *gxy = g[2];
  VxGradientTensor_16u(img, rows, cols, gxx, gyy, gxy);
  for (uint16_t* plane : g)
    if (VxGaussianBlur_32f(plane, rows, cols, 19, 1.0f, kOriKernel, plane) != 0) return -3;
  for (int64_t i = 0; i < n; ++i) {
    const auto y = static_cast<float>(2 * (2 * static_cast<int32_t>(gxy[i]) - 65025));
    const auto x = static_cast<float>(static_cast<int32_t>(gxx[i]) - gyy[i]);
    const float angle = VxFastAtan2(y, x);
    int32_t o = vx_cvtt_i32(angle * 0.5f + 0.5f) - 90;
    if (o < 0) o += 180;
    orientation[i] = static_cast<uint16_t>(std::min(o, 179));
  }
  return 0;
}

int32_t VxDirectionalMax_16u(const uint16_t* img, const uint16_t* orientation, int32_t rows, int32_t cols, bool across,
                             const int8_t (*rowStep)[25], const int8_t (*colStep)[25], uint16_t* out) {
  if (img == nullptr || orientation == nullptr || out == nullptr || rows < 1 || cols < 1) return -1;
  for (int32_t y = 0; y < rows; ++y) {
    for (int32_t x = 0; x < cols; ++x) {
      const int64_t p = static_cast<int64_t>(y) * cols + x;
      int32_t a = orientation[p] % 180;
      if (across) a = a < 90 ? a + 90 : a - 90;
      uint16_t m = img[p];
      for (int32_t k = 0; k < 3; ++k) {
        const int32_t dr = rowStep[a][k], dc = colStep[a][k];
        for (const int32_t sign : {1, -1}) {
          const int32_t r = y + sign * dr, c = x + sign * dc;
          if (r >= 0 && r < rows && c >= 0 && c < cols) m = std::max(m, img[static_cast<int64_t>(r) * cols + c]);
        }
      }
      out[p] = m;
    }
  }
  return 0;
}

void VxGradientTensor_16u(const uint16_t* img, int32_t rows, int32_t cols, uint16_t* gxx, uint16_t* gyy,
                          uint16_t* gxy) {
  const int64_t n = static_cast<int64_t>(rows) * cols;
  // Outside the interior the gradient is taken as 0 (the cross term's zero is 32513).
  for (int64_t i = 0; i < n; ++i) {
    gxx[i] = 0;
    gyy[i] = 0;
    gxy[i] = 32513;
  }
  for (int32_t y = 1; y + 1 < rows; ++y) {
    for (int32_t x = 1; x + 1 < cols; ++x) {
      const int64_t p = static_cast<int64_t>(y) * cols + x;
      const int64_t gx = img[p + 1] - img[p - 1];
      const int64_t gy = img[p + cols] - img[p - cols];
      gxx[p] = static_cast<uint16_t>(gx * gx);
      gyy[p] = static_cast<uint16_t>(gy * gy);
      gxy[p] = static_cast<uint16_t>(static_cast<uint64_t>(gx * gy + 65026) >> 1);
    }
  }
}

void VxEnvelopeStretch_16u(const uint16_t* img, const uint16_t* upper, const uint16_t* lower, int64_t n,
                           uint16_t* out) {
  for (int64_t i = 0; i < n; ++i) {
    const int32_t u = upper[i], l = lower[i];
    if (u <= l) {
      out[i] = 0;
      continue;
    }
    const int32_t range = u - l;
    const int32_t v = std::clamp(static_cast<int32_t>(img[i]) - l, 0, range);
    out[i] = static_cast<uint16_t>((range / 2 + 255 * v) / range);
  }
}

int32_t VxTextureOriRepair(const uint16_t* img, const uint16_t* orientation, int32_t rows, int32_t cols, int32_t,
                           uint16_t* out) {
  return VxDirectionalMax_16u(img, orientation, rows, cols, false, VxDirRowStep, VxDirColStep, out);
}

int32_t VxTextureVetOriRepair(const uint16_t* img, const uint16_t* orientation, int32_t rows, int32_t cols, int32_t,
                              uint16_t* out) {
  return VxDirectionalMax_16u(img, orientation, rows, cols, true, VxDirRowStep, VxDirColStep, out);
}

int32_t VxOriRepair(const uint16_t* img, int32_t rows, int32_t cols, int32_t, int32_t, uint16_t* out) {
  if (img == nullptr || out == nullptr || rows < 1 || cols < 1) return -1;
  const int64_t n = static_cast<int64_t>(rows) * cols;
  VxBlocks blocks{VxBlocks::kPool};
  uint16_t* planes[4];  // orientation, scratch, upper and lower envelope
  for (uint16_t*& plane : planes) plane = blocks.Take<uint16_t>(n);
  if (!blocks.ok()) return -2;
  uint16_t *ori = planes[0], *tmp = planes[1], *upper = planes[2], *lower = planes[3];
  if (VxGetOriGraph(img, rows, cols, 0, 0, ori) != 0) return -3;
  // Upper envelope: the largest along the ridge, then across it. Lower: the same on the negative.
  VxTextureOriRepair(img, ori, rows, cols, 0, tmp);
  VxTextureVetOriRepair(tmp, ori, rows, cols, 0, upper);
  for (int64_t i = 0; i < n; ++i) lower[i] = static_cast<uint16_t>(65535 - img[i]);
  VxTextureOriRepair(lower, ori, rows, cols, 0, tmp);
  VxTextureVetOriRepair(tmp, ori, rows, cols, 0, lower);
  for (int64_t i = 0; i < n; ++i) lower[i] = static_cast<uint16_t>(65535 - lower[i]);
  for (uint16_t* e : {upper, lower})
    if (VxGaussianBlur_32f(e, rows, cols, 5, 1.0f, nullptr, e) != 0) return -4;
  VxEnvelopeStretch_16u(img, upper, lower, n, out);
  return 0;
}

int32_t VxImageEnhance_16u(const uint16_t* src, int32_t rows, int32_t cols, uint16_t* dst) {
  if (src == nullptr || dst == nullptr || rows < kMinEnhanceSide || cols < kMinEnhanceSide) return -1;
  ChainPlanes w(rows, cols);
  if (!w.ok()) return -2;
  const auto n = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  if (VxLogFilter(src, rows, cols, 0, w.A) != 0) return -3;
  int32_t r = NormaliseAndRepair(w.A, rows, cols, 13, w.B, w.Ah, w.Bh, w.R, w.F);
  if (r != 0) return r;
  // The envelope stretch is an improvement only: when it fails F goes on as it is.
  VxOriRepair(w.F, rows, cols, 0, 0, w.F);
  for (size_t i = 0; i < n; ++i) w.A[i] = static_cast<uint16_t>(Blend(w.F[i], w.A[i]));
  r = NormaliseAndRepair(w.A, rows, cols, 13, w.B, w.Ah, w.Bh, w.R, w.F);
  if (r != 0) return r;
  VxNormalize_16u(w.F, rows, cols, 0.0f, 0.0f, dst);
  return 0;
}

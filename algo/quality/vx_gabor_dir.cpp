/*
 * Orientation-steered smoothing and filtering for the enhancement chain, plus the plane tools
 * around it. Each filter entry first estimates one orientation per pixel of a half-size plane and
 * expands it into 2 x 2 blocks of a full-size byte map. It then runs a bank of precomputed
 * kernels, each pixel picking its kernel from the map. VxGaussDirConvol steers 14 elongated
 * Gaussians by the Sobel-product gradient direction of VxGradOrientHalf. AutoGaborFilter16 steers
 * 12 Gabor kernels by the windowed ridge orientation of VxBlockRidgeOrient. Scratch comes from
 * per-call VxBlocks, so calls share no state.
 */
#include "quality/vx_gabor_dir.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "image/vx_alloc.h"
#include "image/vx_block.h"
#include "image/vx_gabor.h"
#include "image/vx_local_stats.h"
#include "image/vx_log.h"
#include "image/vx_numeric.h"
#include "image/vx_oriented_bank.h"

namespace {

constexpr double kTwoPiF = 6.2831854820251465;  // 2 pi as a single-precision value
constexpr double kDegPerRad = 57.29578;
constexpr int kGaborCount = 12;
constexpr int kDirCount = 14;

template <class T>
void HalfSample(const T* src, int32_t rows, int32_t cols, int32_t hh, int32_t hw, T* dst) {
  // The half size may be smaller than rows / 2 or cols / 2, but not larger, so every source read
  // at 2y and 2x stays inside.
  if (hh < 1 || hw < 1 || hh > rows / 2 || hw > cols / 2) return;
  auto at = [&](int64_t y, int64_t x) { return uint32_t{src[y * cols + x]}; };
  for (int32_t y = 0; y < 2 * hh; y += 2) {
    // Border pass: the first and last half column copy source columns 0 and cols - 1 at even rows.
    // The first and last half rows copy even columns of source rows 0 and rows - 1.
    dst[int64_t{y / 2} * hw] = src[int64_t{y} * cols];
    dst[int64_t{y / 2} * hw + hw - 1] = src[int64_t{y} * cols + cols - 1];
  }
  for (int32_t x = 0; x < 2 * hw; x += 2) {
    dst[x / 2] = src[x];
    dst[int64_t{hh - 1} * hw + x / 2] = src[int64_t{rows - 1} * cols + x];
  }
  // Planes of 4 or fewer rows or columns keep only the border values.
  if (rows - 2 <= 2 || cols - 2 <= 2) return;
  // count covers even x from 2 upward with x + 1 still inside. Example: cols 10 gives count 3, so
  // x = 2, 4, 6, and half index 4 stays the border copy.
  const int32_t count = ((cols - 5) >> 1) + 1;
  for (int32_t y = 2; y < rows - 2; y += 2) {
    for (int32_t i = 0, x = 2; i < count; ++i, x += 2) {
      // The 1-2-1 by 1-2-1 weights sum to 16, so >> 4 is the truncated weighted mean. The sum
      // stays within 32 bits for 16-bit input.
      const uint32_t v = at(y - 1, x - 1) + at(y - 1, x + 1) + at(y + 1, x - 1) + at(y + 1, x + 1) +
                         2 * (at(y - 1, x) + at(y + 1, x) + at(y, x - 1) + at(y, x + 1)) + 4 * at(y, x);
      dst[int64_t{y / 2} * hw + x / 2] = static_cast<T>(v >> 4);
    }
  }
}

// 3 x 3 Sobel at (y, x) of a plane of stride cols.
template <class T>
void Sobel(const T* p, int32_t cols, int32_t y, int32_t x, int32_t* gx, int32_t* gy) {
  auto v = [&](int32_t dy, int32_t dx) { return int32_t{p[int64_t{y + dy} * cols + x + dx]}; };
  *gx = (v(-1, 1) + 2 * v(0, 1) + v(1, 1)) - (v(-1, -1) + 2 * v(0, -1) + v(1, -1));
  *gy = (v(1, -1) + 2 * v(1, 0) + v(1, 1)) - (v(-1, -1) + 2 * v(-1, 0) + v(-1, 1));
}

// trunc(phi x 57.29578 x 0.5 + 0.5) of atan2(a, b) taken into 0..2 pi.
int32_t HalfAngleDegrees(double a, double b) {
  // atan2 is moved into 0..2 pi, so half of it in degrees lies in 0..180, and + 0.5 before
  // truncation rounds. Example: a = 1, b = 0 gives pi / 2, which is 90 degrees, and the result 45.
  double phi = std::atan2(a, b);
  if (phi < 0) phi += kTwoPiF;
  return static_cast<int32_t>(phi * kDegPerRad * 0.5 + 0.5);
}

void WriteBlock(uint8_t* map, int64_t stride, int32_t y, int32_t x, uint8_t v) {
  // Writes the 2 x 2 block at full-size (2y, 2x) with the full-size stride. With an odd side, the
  // last row or column is never reached.
  uint8_t* p = map + int64_t{2 * y} * stride + 2 * x;
  p[0] = v;
  p[1] = v;
  p[stride] = v;
  p[stride + 1] = v;
}

void FillDirKernel(float* w, int32_t r, float a, float spread, float theta) {
  const float c = std::cos(theta);
  // s is sqrt(1 - c^2) and so never negative, which makes theta and -theta give the same kernel.
  const float s = std::sqrt(1.0f - c * c);
  const float rs = static_cast<float>(r) * spread;
  // The offset is rotated into (u, v), and a weights the u term, so a larger a narrows the kernel
  // along u. The weights are normalised to sum 1 afterwards, so coef only shapes the falloff.
  const float coef = (-0.5f / (rs * rs * 3.1415927f)) / (a * a + 1.0f);
  const int32_t size = 2 * r + 1;
  float sum = 0.0f;
  for (int32_t i = -r; i <= r; ++i) {
    for (int32_t j = -r; j <= r; ++j) {
      const float u = static_cast<float>(i) * c - static_cast<float>(j) * s;
      const float v = static_cast<float>(j) * c + static_cast<float>(i) * s;
      const float e = std::exp((a * a * u * u + v * v) * coef);
      w[(i + r) * size + (j + r)] = e;
      sum += e;
    }
  }
  const float inv = 1.0f / sum;
  for (int32_t k = 0; k < size * size; ++k) w[k] *= inv;
}

void FillGabor16Kernel(float* w, float theta) {
  const float c = std::cos(theta);
  const float s = std::sqrt(1.0f - c * c);
  float sum = 0.0f;
  for (int32_t i = -3; i <= 3; ++i) {
    for (int32_t j = -3; j <= 3; ++j) {
      const float u = static_cast<float>(i) * c - static_cast<float>(j) * s;
      const float v = static_cast<float>(j) * c + static_cast<float>(i) * s;
      // A Gaussian envelope times a cosine along the rotated v axis, normalised below so the 49
      // weights sum to 1.
      const float e = std::exp((v * v + u * u) * -0.13850416f) * std::cos(1.2566371f * v);
      w[(i + 3) * 7 + (j + 3)] = e;
      sum += e;
    }
  }
  const float inv = 1.0f / sum;
  for (int32_t k = 0; k < 49; ++k) w[k] *= inv;
}

// Steps 2 to 6 of the directional smoothing into out (not overlapping src).
int32_t DirConvolRun(const uint16_t* src, int32_t width, int32_t height, float a, int32_t r, float spread,
                     uint16_t* out) {
  const int32_t size = 2 * r + 1;
  VxBlocks blocks;
  auto* weights = blocks.Take<float>(int64_t{kDirCount} * size * size);
  auto* map = blocks.Take<uint8_t>(VxPlaneCount(width, height));
  if (!blocks.ok()) return -1;
  const float* kernels[kDirCount];
  float theta = 0.0f;
  for (int k = 0; k < kDirCount; ++k) {
    // The kernels lie back to back in one block of kDirCount x size x size floats, theta rising by
    // one fixed step per kernel.
    kernels[k] = weights + int64_t{k} * size * size;
    FillDirKernel(weights + int64_t{k} * size * size, r, a, spread, theta);
    theta += 0.22439947724342346f;
  }
  (void)VxGradOrientHalf(src, height, width, 2, map);  // a failure leaves kernel 0 everywhere
  // Each pixel at flat index at uses the kernel that VxDirKernelIndex gives for its map byte.
  VxOrientedBankPass(
      src, height, width, kernels, size, [map](int64_t at) { return VxDirKernelIndex(map[at]); }, 65535.0f, out);
  return 0;
}

}  // namespace

int32_t VxDirKernelIndex(uint32_t m) {
  // Directions 1..180 are used, with 180 and values near it sharing bin 0 with the smallest.
  // Example: m 8..20 gives 1, m 21..34 gives 2, m 50 gives 1 + 43 / 14 = 4, and m 175 gives 0.
  if (m > 180) m -= 180;
  return (m <= 7 || m > 173) ? 0 : 1 + static_cast<int32_t>((m - 7) / 14);
}

void VxHalfSample_16u(const uint16_t* src, int32_t rows, int32_t cols, int32_t hh, int32_t hw, int32_t, uint16_t* dst) {
  HalfSample(src, rows, cols, hh, hw, dst);
}

void VxHalfSample_8u(const uint8_t* src, int32_t rows, int32_t cols, int32_t hh, int32_t hw, int32_t, uint8_t* dst) {
  HalfSample(src, rows, cols, hh, hw, dst);
}

void VxGradProducts_16u(const uint16_t* half, int32_t rows, int32_t cols, int32_t* p1, int32_t* p2) {
  const int64_t n = int64_t{rows} * cols;
  // Zeroing first leaves the one-pixel border of both products at 0.
  std::fill(p1, p1 + n, 0);
  std::fill(p2, p2 + n, 0);
  for (int32_t y = 1; y + 1 < rows; ++y) {
    for (int32_t x = 1; x + 1 < cols; ++x) {
      int32_t gx, gy;
      Sobel(half, cols, y, x, &gx, &gy);
      // 32-bit products, wrapping for planes beyond 8-bit values (the Gabor output reaches 65535).
      gx = vx_wrap_mul_i32(gx, 16);
      gy = vx_wrap_mul_i32(gy, 16);
      p1[int64_t{y} * cols + x] = vx_wrap_mul_i32(vx_wrap_mul_i32(2, gx), gy);
      p2[int64_t{y} * cols + x] = vx_wrap_sub_i32(vx_wrap_mul_i32(gx, gx), vx_wrap_mul_i32(gy, gy));
    }
  }
}

void VxDoubleAngleToDegrees(const int32_t* p1, const int32_t* p2, int32_t rows, int32_t cols, uint8_t* angles) {
  const int64_t n = int64_t{rows} * cols;
  for (int64_t i = 0; i < n; ++i) {
    const int32_t t = HalfAngleDegrees(p1[i], p2[i]);
    // t can round to 0, for example when P1 is 0 and P2 positive. It is stored as 180, so angles
    // stay in 1..180, the range VxDirKernelIndex reads.
    angles[i] = static_cast<uint8_t>(t > 0 ? t : 180);
  }
}

void VxUpsampleOrient2x(const uint8_t* half, int32_t, int32_t n, int32_t, int32_t cols, int32_t, int32_t,
                        uint8_t* map) {
  // Only an n x n half plane is expanded; the unnamed arguments are not read.
  for (int32_t y = 0; y < n; ++y)
    for (int32_t x = 0; x < n; ++x) WriteBlock(map, cols, y, x, half[int64_t{y} * n + x]);
}

int32_t VxGradOrientHalf(const uint16_t* src, int32_t rows, int32_t cols, int32_t radius, uint8_t* map) {
  if (src == nullptr || map == nullptr) return -1;
  const int32_t hh = rows >> 1, hw = cols >> 1;
  const int64_t n = VxPlaneCount(hh, hw);
  VxBlocks blocks;
  auto* half = blocks.Take<uint16_t>(n);
  auto* p1 = blocks.Take<int32_t>(n);
  auto* p2 = blocks.Take<int32_t>(n);
  auto* angles = blocks.Take<uint8_t>(n);
  if (!blocks.ok()) return -1;
  // All allocations are made before this exit, so an empty half plane still returns -1 when they
  // fail.
  if (n == 0) return 0;
  VxHalfSample_16u(src, rows, cols, hh, hw, 0, half);
  VxGradProducts_16u(half, hh, hw, p1, p2);
  // Both products are averaged in place over the same radius before the angle is taken, so the
  // direction follows the averaged double-angle vector. Note the local mean takes (hw, hh).
  if (VxLocalMeanInt_8u(p1, hw, hh, radius, radius, p1) != 0) return -1;
  if (VxLocalMeanInt_8u(p2, hw, hh, radius, radius, p2) != 0) return -1;
  VxDoubleAngleToDegrees(p1, p2, hh, hw, angles);
  for (int32_t y = 0; y < hh; ++y)
    for (int32_t x = 0; x < hw; ++x) WriteBlock(map, cols, y, x, angles[int64_t{y} * hw + x]);
  return 0;
}

void VxBlockRidgeOrient(const uint8_t* half, int32_t cols, int32_t rows, uint8_t* map, int32_t mapStride) {
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t c = 0; c < cols; ++c) {
      int64_t sy = 0, sx = 0;
      // Each window reaches 13 half pixels each way, clipped to rows 1..rows - 2 and columns
      // 1..cols - 2, where Sobel has all its neighbours. Every output pixel sums its whole window
      // again.
      for (int32_t rr = std::max(r - 13, 1); rr <= std::min(r + 13, rows - 2); ++rr) {
        for (int32_t cc = std::max(c - 13, 1); cc <= std::min(c + 13, cols - 2); ++cc) {
          int32_t gx, gy;
          Sobel(half, cols, rr, cc, &gx, &gy);
          sy += int64_t{gx} * gx - int64_t{gy} * gy;
          sx += 2 * int64_t{gx} * gy;
        }
      }
      // Unlike VxDoubleAngleToDegrees, gx^2 - gy^2 goes first to atan2 and 2 gx gy second. The
      // half angle 0..180 minus 135, wrapped when not positive, gives t in 1..180, and 180 - t
      // gives the ridge angle in 0..179.
      int32_t t = HalfAngleDegrees(static_cast<double>(sy), static_cast<double>(sx)) - 135;
      if (t <= 0) t += 180;
      WriteBlock(map, mapStride, r, c, static_cast<uint8_t>(180 - t));
    }
  }
}

void VxMinMaxNormalize_8u(uint8_t* plane, int32_t rows, int32_t cols) {
  const int64_t n = VxPlaneCount(rows, cols);
  if (plane == nullptr || n <= 0) return;
  const auto [mn, mx] = std::minmax_element(plane, plane + n);
  const uint32_t lo = *mn, hi = *mx;
  // A flat plane is left unchanged. Example: min 40, max 240 and v 140 give 100 x 255 / 200 = 127.
  if (lo == hi) return;
  for (int64_t i = 0; i < n; ++i) plane[i] = static_cast<uint8_t>((plane[i] - lo) * 255u / (hi - lo));
}

int32_t VxEqualizeHist_8u(const uint8_t* src, int32_t rows, int32_t cols, uint8_t* dst) {
  const int64_t n = VxPlaneCount(rows, cols);
  if (src == nullptr || dst == nullptr || n < 0) return -1;
  if (n == 0) return 0;
  int64_t hist[256] = {};
  for (int64_t i = 0; i < n; ++i) ++hist[src[i]];
  uint8_t lut[256];
  int64_t cum = 0;
  for (int v = 0; v < 256; ++v) {
    cum += hist[v];
    // Each level maps to its rounded cumulative share, so the highest occupied level maps to 255.
    // Example: 30 of 100 pixels at or below v give floor(76.5 + 0.5) = 77.
    lut[v] = static_cast<uint8_t>(std::floor(255.0 * static_cast<double>(cum) / static_cast<double>(n) + 0.5));
  }
  for (int64_t i = 0; i < n; ++i) dst[i] = lut[src[i]];
  return 0;
}

int32_t VxRotateImage_8u(const uint8_t* src, int32_t cols, int32_t rows, float angle, uint8_t* dst) {
  const int64_t n = VxPlaneCount(rows, cols);
  if (src == nullptr || dst == nullptr || n < 0) return -1;
  VxBlocks blocks;
  auto* acc = blocks.Take<uint32_t>(n);
  if (!blocks.ok()) return -1;
  const float sn = std::sin(angle), cs = std::cos(angle);
  const int32_t cy = rows / 2, cx = cols / 2;
  // Forward splatting: each source pixel is rotated about (cy, cx) and its value is spread over
  // the four neighbours of that point, with bilinear weights in 1/1024 units.
  for (int32_t y = 0; y < rows; ++y) {
    for (int32_t x = 0; x < cols; ++x) {
      const auto dx = static_cast<float>(x - cx), dy = static_cast<float>(y - cy);
      const float fr = dx * sn + dy * cs + static_cast<float>(cy);
      const float fc = dx * cs - dy * sn + static_cast<float>(cx);
      // Points that fall fully outside are skipped. Points within one pixel of an edge still splat
      // into the neighbours that lie inside.
      if (!(fr > -1.0f && fr < static_cast<float>(rows) && fc > -1.0f && fc < static_cast<float>(cols))) continue;
      const auto r0 = static_cast<int32_t>(std::floor(fr)), c0 = static_cast<int32_t>(std::floor(fc));
      const auto wy = static_cast<uint32_t>((fr - static_cast<float>(r0)) * 1024.0f);
      const auto wx = static_cast<uint32_t>((fc - static_cast<float>(c0)) * 1024.0f);
      const uint32_t v = src[int64_t{y} * cols + x];
      const uint32_t w[4] = {(1024 - wy) * (1024 - wx) >> 10, (1024 - wy) * wx >> 10, wy * (1024 - wx) >> 10,
                             wy * wx >> 10};
      const int32_t rr[4] = {r0, r0, r0 + 1, r0 + 1}, cc[4] = {c0, c0 + 1, c0, c0 + 1};
      for (int k = 0; k < 4; ++k) {
        if (rr[k] < 0 || rr[k] >= rows || cc[k] < 0 || cc[k] >= cols) continue;
        acc[int64_t{rr[k]} * cols + cc[k]] += v * w[k];
      }
    }
  }
  // (acc + 512) >> 10 rounds the accumulated weights back to levels, and the result is capped at
  // 255.
  for (int64_t i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>(std::min<uint32_t>((acc[i] + 512) >> 10, 255));
  return 0;
}

int32_t VxGenDirGaussKernel(const VxDirGaussParam* param, VxDirGaussKernel* kernel) {
  // The radius is capped at 16383, so size stays below 32768 before bytes is computed in 64 bits.
  if (param == nullptr || kernel == nullptr || param->radius < 0 || param->radius > 16383) return -1;
  // The old weights are freed first, so a failed allocation leaves the entry with no weights
  // rather than stale ones.
  if (kernel->weights != nullptr) VxSafeFree(kernel->weights);
  kernel->weights = nullptr;
  kernel->size = 2 * param->radius + 1;
  const int64_t bytes = int64_t{kernel->size} * kernel->size * static_cast<int64_t>(sizeof(float));
  // The byte count must pass VxFitsAlloc before it is cast to int32_t for VxSafeAlloc.
  if (!VxFitsAlloc(bytes)) return -2;
  kernel->weights = reinterpret_cast<float*>(VxSafeAlloc(static_cast<int32_t>(bytes)));
  if (kernel->weights == nullptr) return -2;
  FillDirKernel(kernel->weights, param->radius, param->anisotropy, param->spread, param->angle);
  return 0;
}

int32_t VxGaussDirConvol(const uint16_t* src, int32_t width, int32_t height, float anisotropy, int32_t radius,
                         float spread, uint16_t* dst) {
  if (src == nullptr || dst == nullptr || width < 1 || height < 1 || radius < 0 || radius > 1000) return -3;
  // Separate buffers go straight to the run. In place needs a temporary, because each output reads
  // a window of src.
  if (src != dst) return DirConvolRun(src, width, height, anisotropy, radius, spread, dst);
  const int64_t n = VxPlaneCount(width, height);
  VxBlocks blocks;
  auto* tmp = blocks.Take<uint16_t>(n);
  if (!blocks.ok()) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s..._dst malloc fail, ret = %d\n", "VxGaussDirConvol", -2);
    return -2;
  }
  const int32_t ret = DirConvolRun(src, width, height, anisotropy, radius, spread, tmp);
  // dst is written only after a successful run, so a failure leaves the plane as it was.
  if (ret == 0) std::memcpy(dst, tmp, static_cast<size_t>(n) * sizeof(uint16_t));
  return ret;
}

int32_t AutoGaborFilter16(const uint8_t* src, int32_t rows, int32_t cols, uint16_t* dst) {
  if (src == nullptr || dst == nullptr || rows < 1 || cols < 1 || rows > 65535 || cols > 65535) return -1;
  const int64_t n = int64_t{rows} * cols;
  const int32_t hh = rows >> 1, hw = cols >> 1;
  VxBlocks blocks;
  auto* e = blocks.Take<uint8_t>(n);
  auto* half = blocks.Take<uint8_t>(int64_t{hh} * hw);
  auto* map = blocks.Take<uint8_t>(n);
  if (!blocks.ok()) return -2;
  // The min-max stretch works on a copy, so src is not changed.
  std::memcpy(e, src, static_cast<size_t>(n));
  VxMinMaxNormalize_8u(e, rows, cols);
  VxHalfSample_8u(e, rows, cols, hh, hw, 0, half);
  // half is hw wide and hh high, and the map is written in 2 x 2 blocks at stride cols.
  VxBlockRidgeOrient(half, hw, hh, map, cols);
  VxBlocks bankBlocks;
  auto* bank = bankBlocks.Take<VxGaborKernel>(kGaborCount);
  auto* weights = bankBlocks.Take<float>(kGaborCount * 49);
  if (!bankBlocks.ok()) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...GenGaborFilter malloc fail, ret = %d ;\n", "AutoGaborFilter16", -2);
    return -2;
  }
  float theta = 0.0f;
  for (int k = 0; k < kGaborCount; ++k) {
    // Each kernel is 7 wide and points at its own 49-weight slice of one shared block.
    bank[k] = VxGaborKernel{7, weights + k * 49};
    FillGabor16Kernel(bank[k].coef, theta);
    theta += 0.2617994f;
  }
  // The result is whatever the bank filter returns.
  return VxGaborBankFilter_16u(e, map, rows, cols, bank, kGaborCount, 15.000001f, dst);
}

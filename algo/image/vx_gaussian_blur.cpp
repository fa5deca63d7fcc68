#include "image/vx_gaussian_blur.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "image/vx_border.h"
#include "image/vx_filter_cores.h"
#include "image/vx_numeric.h"

namespace {

// The 3 x 3 passes when every tap is below 1.0 (k < 65536, as for every sigma but the tiniest):
// a row sum stays below 3 * 65535 * 255 < 2^26, so the intermediate values are below 2^10 and
// fit 16 bits, and each product is a 16 x 16 -> 32-bit multiply. The sums and shifts are those of
// VxConvRow3_8u32s and VxConvCol3_32s8u. Integer arithmetic: every instruction set gives the same
// bits, so each pass is also built for AVX2 and picked at load time where the processor has it.
[[gnu::target_clones("avx2", "default")]] void Row3Narrow(const uint8_t* line, int32_t cols, const uint16_t* k, uint16_t* out) {
  const uint32_t k0 = k[0], k1 = k[1], k2 = k[2];
  for (int32_t x = 0; x < cols; ++x)
    out[x] = static_cast<uint16_t>((k0 * line[x] + k1 * line[x + 1] + k2 * line[x + 2]) >> 16);
}

[[gnu::target_clones("avx2", "default")]] void Col3Narrow(const uint16_t* r0, const uint16_t* r1, const uint16_t* r2, int32_t cols, const uint16_t* k,
                uint8_t* out) {
  const uint32_t k0 = k[0], k1 = k[1], k2 = k[2];
  for (int32_t x = 0; x < cols; ++x) out[x] = static_cast<uint8_t>((k0 * r0[x] + k1 * r1[x] + k2 * r2[x]) >> 16);
}

// Binomial kernels of the odd sizes up to 7, used when no sigma is given.
constexpr float kSmallGaussian[4][7] = {
    {1.0f},
    {0.25f, 0.5f, 0.25f},
    {0.0625f, 0.25f, 0.375f, 0.25f, 0.0625f},
    {0.03125f, 0.109375f, 0.21875f, 0.28125f, 0.21875f, 0.109375f, 0.03125f},
};

// Column passes accumulate this many outputs at a time in a 32-bit line on the stack.
constexpr int32_t kChunk = 256;

}  // namespace

namespace vx_detail {

uint32_t TapQ16(float tap) { return static_cast<uint32_t>(vx_rha_i32(tap * 65536.0f)); }

int32_t GaussianBlur3Planes(const uint8_t* src, int32_t rows, int32_t cols, const uint32_t* k, uint8_t* dst,
                            VxBlocks::Source source) {
  VxBlocks buffers(source);
  auto* border = buffers.Take<int32_t>(2);
  auto* line = border != nullptr ? buffers.Take<uint8_t>(int64_t{cols} + 2) : nullptr;
  auto* rowPtrs = line != nullptr ? buffers.Take<uint32_t*>(int64_t{rows} + 2) : nullptr;
  auto* mid = rowPtrs != nullptr ? buffers.Take<uint32_t>(int64_t{rows} * cols) : nullptr;
  if (mid == nullptr) return -2;

  const auto ucols = static_cast<uint32_t>(cols);
  const auto urows = static_cast<uint32_t>(rows);
  border[0] = VxBorderReflect101(-1, ucols);
  border[1] = VxBorderReflect101(cols, ucols);
  auto midRow = [&](int64_t y) { return mid + y * cols; };
  rowPtrs[0] = midRow(VxBorderReflect101(-1, urows));
  for (int32_t y = 0; y < rows; ++y) rowPtrs[y + 1] = midRow(y);
  rowPtrs[rows + 1] = midRow(VxBorderReflect101(rows, urows));

  // The whole source goes into the intermediate plane before dst is written: dst may be src.
  const bool narrow = k[0] < 65536 && k[1] < 65536 && k[2] < 65536;
  const uint16_t k16[3] = {static_cast<uint16_t>(k[0]), static_cast<uint16_t>(k[1]), static_cast<uint16_t>(k[2])};
  // The narrow passes keep their 16-bit rows in the first half of each 32-bit row.
  const auto narrowRow = [&](const uint32_t* row) { return reinterpret_cast<uint16_t*>(const_cast<uint32_t*>(row)); };
  for (int32_t y = 0; y < rows; ++y) {
    const uint8_t* row = src + int64_t{y} * cols;
    line[0] = row[border[0]];
    std::memcpy(line + 1, row, static_cast<size_t>(cols));
    line[cols + 1] = row[border[1]];
    if (narrow)
      Row3Narrow(line, cols, k16, narrowRow(midRow(y)));
    else
      VxConvRow3_8u32s(line, cols, k, 0, midRow(y));
  }
  for (int32_t y = 0; y < rows; ++y) {
    uint8_t* out = dst + int64_t{y} * cols;
    if (narrow)
      Col3Narrow(narrowRow(rowPtrs[y]), narrowRow(rowPtrs[y + 1]), narrowRow(rowPtrs[y + 2]), cols, k16, out);
    else
      VxConvCol3_32s8u(rowPtrs + y, cols, k, 0, out);
  }
  return 0;
}

}  // namespace vx_detail

int32_t VxBorderReflect101(int32_t p, uint32_t n) {
  return n == 0 ? 0 : static_cast<int32_t>(VxBorderIndex(p, n, VxBorderRule::kReflect101));
}

void VxGetGaussianKernel(float* kernel, int32_t n, double sigma) {
  if (kernel == nullptr || n < 1) return;
  const float* fixed = (n % 2 == 1 && n <= 7 && sigma <= 0) ? kSmallGaussian[n >> 1] : nullptr;
  const double sigmaX = sigma > 0 ? sigma : ((n - 1) * 0.5 - 1) * 0.3 + 0.8;
  const double scale2X = -0.5 / (sigmaX * sigmaX);
  double sum = 0;
  for (int32_t i = 0; i < n; ++i) {
    const double x = i - (n - 1) * 0.5;
    const double t = fixed != nullptr ? static_cast<double>(fixed[i]) : std::exp(scale2X * x * x);
    kernel[i] = static_cast<float>(t);
    sum += kernel[i];
  }
  sum = 1. / sum;
  for (int32_t i = 0; i < n; ++i) kernel[i] = static_cast<float>(kernel[i] * sum);
}

int32_t VxGaussianBlur_8u(const uint8_t* src, int32_t rows, int32_t cols, int32_t, float sigma, int32_t,
                          uint8_t* dst) {
  if (src == nullptr || dst == nullptr || rows < 1 || cols < 1) return -1;
  float taps[3];
  VxGetGaussianKernel(taps, 3, sigma);
  const uint32_t k[3] = {vx_detail::TapQ16(taps[0]), vx_detail::TapQ16(taps[1]), vx_detail::TapQ16(taps[2])};
  return vx_detail::GaussianBlur3Planes(src, rows, cols, k, dst, VxBlocks::kPool);
}

int32_t VxGaussianBlur_32f(const uint16_t* src, int32_t rows, int32_t cols, int32_t ksize, float sigma,
                           const int32_t* fixedKernel, uint16_t* dst) {
  if (src == nullptr || dst == nullptr || rows < 1 || cols < 1) return -1;
  // The kernel holds VX_GAUSS_MAX_TAPS taps: ksize 100 would make 101.
  if (ksize < 0 || ksize >= VX_GAUSS_MAX_TAPS) return -1;
  const int32_t r = ksize >> 1;
  const int32_t n = 2 * r + 1;

  VxBlocks buffers(VxBlocks::kPool);
  auto* border = buffers.Take<int32_t>(2 * r);
  auto* line = border != nullptr ? buffers.Take<uint16_t>(int64_t{cols} + 2 * r) : nullptr;
  auto* rowPtrs = line != nullptr ? buffers.Take<uint32_t*>(int64_t{rows} + 2 * r) : nullptr;
  auto* mid = rowPtrs != nullptr ? buffers.Take<uint32_t>(int64_t{rows} * cols) : nullptr;
  if (mid == nullptr) return -2;

  uint32_t k[VX_GAUSS_MAX_TAPS];
  if (fixedKernel != nullptr) {
    for (int32_t i = 0; i < n; ++i) k[i] = static_cast<uint32_t>(fixedKernel[i]);
  } else {
    float taps[VX_GAUSS_MAX_TAPS];
    VxGetGaussianKernel(taps, n, sigma);
    for (int32_t i = 0; i < n; ++i) k[i] = vx_detail::TapQ16(taps[i]);
  }

  const auto ucols = static_cast<uint32_t>(cols);
  const auto urows = static_cast<uint32_t>(rows);
  int32_t* left = border;
  int32_t* right = border + r;
  auto midRow = [&](int64_t y) { return mid + y * cols; };
  for (int32_t i = 0; i < r; ++i) {
    left[i] = VxBorderReflect101(i - r, ucols);
    right[i] = VxBorderReflect101(cols + i, ucols);
    rowPtrs[i] = midRow(VxBorderReflect101(i - r, urows));
    rowPtrs[rows + r + i] = midRow(VxBorderReflect101(rows + i, urows));
  }
  for (int32_t y = 0; y < rows; ++y) rowPtrs[r + y] = midRow(y);

  // The whole source goes into the intermediate plane before dst is written: dst may be src.
  for (int32_t y = 0; y < rows; ++y) {
    const uint16_t* row = src + int64_t{y} * cols;
    for (int32_t i = 0; i < r; ++i) {
      line[i] = row[left[i]];
      line[r + cols + i] = row[right[i]];
    }
    std::memcpy(line + r, row, sizeof(uint16_t) * static_cast<size_t>(cols));
    VxConvRow_16u32s(line, cols, k, n, midRow(y));
  }
  for (int32_t y = 0; y < rows; ++y) VxConvCol_32s16u(rowPtrs + y, cols, k, n, dst + int64_t{y} * cols);
  return 0;
}

void VxConvRow3_8u32s(const uint8_t* line, int32_t cols, const uint32_t* k, int32_t, uint32_t* out) {
  const uint32_t k0 = k[0], k1 = k[1], k2 = k[2];
  for (int32_t x = 0; x < cols; ++x)
    out[x] = (k0 * line[x] + k1 * line[x + 1] + k2 * line[x + 2]) >> 16;
}

void VxConvCol3_32s8u(uint32_t* const* rowPtrs, int32_t cols, const uint32_t* k, int32_t, uint8_t* out) {
  const uint32_t k0 = k[0], k1 = k[1], k2 = k[2];
  const uint32_t* r0 = rowPtrs[0];
  const uint32_t* r1 = rowPtrs[1];
  const uint32_t* r2 = rowPtrs[2];
  for (int32_t x = 0; x < cols; ++x)
    out[x] = static_cast<uint8_t>((k0 * r0[x] + k1 * r1[x] + k2 * r2[x]) >> 16);
}

void VxConvRow_16u32s(const uint16_t* line, int32_t cols, const uint32_t* k, int32_t n, uint32_t* out) {
  // Tap by tap over the whole row: the sum wraps the same way in any order.
  std::fill(out, out + std::max(cols, 0), 0u);
  for (int32_t i = 0; i < n; ++i) {
    const uint32_t ki = k[i];
    const uint16_t* in = line + i;
    for (int32_t x = 0; x < cols; ++x) out[x] += ki * in[x];
  }
  for (int32_t x = 0; x < cols; ++x) out[x] >>= 16;
}

void VxConvCol_32s16u(uint32_t* const* rowPtrs, int32_t cols, const uint32_t* k, int32_t n, uint16_t* out) {
  uint32_t acc[kChunk];
  for (int32_t x0 = 0; x0 < cols; x0 += kChunk) {
    const int32_t len = std::min(kChunk, cols - x0);
    std::fill(acc, acc + len, 0u);
    for (int32_t i = 0; i < n; ++i) {
      const uint32_t ki = k[i];
      const uint32_t* in = rowPtrs[i] + x0;
      for (int32_t x = 0; x < len; ++x) acc[x] += ki * in[x];
    }
    for (int32_t x = 0; x < len; ++x) out[x0 + x] = static_cast<uint16_t>(acc[x] >> 16);
  }
}

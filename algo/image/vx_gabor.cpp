/*
 * Builds Gabor kernels and filters 8-bit planes with a bank of them, choosing one kernel for each
 * pixel from an orientation byte plane. FillCoefficients samples a Gaussian-windowed cosine on a
 * square grid and scales it to sum 1. RenewBlock gives each kernel its coefficient block from
 * VxSafeAlloc, and FreeBank returns those blocks. BankFilter checks the bank, copies the source
 * and hands the kernels to VxOrientedBankPass with a selector built on VxGaborAngleIndex;
 * AutoGaborFilter and AutoGaborFilter16Core build a temporary bank, filter with it and free it.
 */
#include "image/vx_gabor.h"

#include <cmath>
#include <cstring>

#include "image/vx_alloc.h"
#include "image/vx_block.h"
#include "image/vx_log.h"
#include "image/vx_oriented_bank.h"

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;
constexpr float kDegPerRad = 57.29578f;
// The fixed bank: 12 orientations 15 degrees apart, wavelength 5 (2 pi / 5 as one constant).
constexpr int kBank16Count = 12;
constexpr int kBank16Half = 3;
constexpr float kBank16ThetaStep = 0.2617994f;
constexpr float kBank16Wave = 1.2566371f;
constexpr float kBank16AngleStep = 15.000001f;

// Coefficients of one kernel in single precision, then scaled by 1 / sum. wave(yr) gives the
// cosine's argument without the phase.
template <class Wave>
void FillCoefficients(float* coef, int32_t half, float gamma, float sigma, float theta, float psi, Wave wave) {
  const float c = std::cos(theta);
  // s is |sin theta|, which equals sin theta for the angles from 0 to pi that the bank builders
  // pass.
  const float s = std::sqrt(1.0f - c * c);
  const int32_t size = 2 * half + 1;
  float sum = 0.0f;
  for (int32_t i = -half; i <= half; ++i) {
    for (int32_t j = -half; j <= half; ++j) {
      const float fi = static_cast<float>(i);
      const float fj = static_cast<float>(j);
      // i is the row offset and j the column offset; (xr, yr) is that offset rotated by theta, and
      // gamma scales the Gaussian along xr.
      const float xr = fi * c - fj * s;
      const float yr = fj * c + fi * s;
      const float g = std::exp(-0.5f * (gamma * gamma * xr * xr + yr * yr) / (sigma * sigma));
      const float v = g * std::cos(wave(yr) + psi);
      coef[(i + half) * size + (j + half)] = v;
      sum += v;
    }
  }
  // Dividing by the sum makes the coefficients total 1, up to rounding.
  const float inv = 1.0f / sum;
  for (int32_t k = 0; k < size * size; ++k) coef[k] *= inv;
}

// Sets size and a fresh coefficient block, freeing the previous one; false when it is refused.
bool RenewBlock(VxGaborKernel* kernel, int32_t half) {
  const int32_t size = 2 * half + 1;
  // size is set before the allocation, so after a refusal the kernel has the new size and a null
  // coef. On entry kernel->coef must be null or a VxSafeAlloc block.
  kernel->size = static_cast<uint16_t>(size);
  if (kernel->coef != nullptr) VxSafeFree(kernel->coef);
  kernel->coef = nullptr;
  const int64_t bytes = static_cast<int64_t>(size) * size * static_cast<int64_t>(sizeof(float));
  // Checked before the cast: half = 32767 gives size 65535 and about 1.7e10 bytes, beyond int32_t.
  if (!VxFitsAlloc(bytes)) return false;
  kernel->coef = reinterpret_cast<float*>(VxSafeAlloc(static_cast<int32_t>(bytes)));
  return kernel->coef != nullptr;
}

void FreeBank(VxGaborKernel* bank, int32_t count) {
  for (int32_t k = 0; k < count; ++k) {
    if (bank[k].coef != nullptr) VxSafeFree(bank[k].coef);
    bank[k].coef = nullptr;
  }
}

template <class Out>
int32_t BankFilter(const uint8_t* src, const uint8_t* orient, int32_t rows, int32_t cols, const VxGaborKernel* bank,
                   int32_t count, float step, Out* dst, float maxOut) {
  if (src == nullptr || orient == nullptr || dst == nullptr || bank == nullptr || count < 1 || rows < 0 || cols < 0) {
    return -1;
  }
  const int32_t size = bank[0].size;
  // The bound matches the 256-entry kernels array below.
  if (count > 256) return -1;
  for (int32_t k = 0; k < count; ++k) {
    if (bank[k].coef == nullptr || bank[k].size != size || size < 1) return -1;
  }
  const int64_t pixels = VxPlaneCount(rows, cols);
  if (pixels == 0) return 0;
  VxBlocks blocks;
  uint8_t* copy = blocks.Take<uint8_t>(pixels);
  if (!blocks.ok()) return -2;
  // The pass reads this copy, so writes to dst cannot change its input.
  std::memcpy(copy, src, static_cast<size_t>(pixels));
  const float* kernels[256];
  for (int32_t k = 0; k < count; ++k) kernels[k] = bank[k].coef;
  VxOrientedBankPass(
      copy, rows, cols, kernels, size,
      [&](int64_t at) {
        // Orientation bytes 0..255 are moved up by 90 degrees before binning, and indices outside
        // the bank are clamped to its ends.
        const int32_t k = VxGaborAngleIndex(static_cast<uint32_t>(orient[at]) + 90u, step);
        return k < 0 ? 0 : (k >= count ? count - 1 : k);
      },
      maxOut, dst);
  return 0;
}

}  // namespace

int32_t GenGaborFilter(const VxGaborParam* param, VxGaborKernel* kernel) {
  if (kernel == nullptr || param == nullptr || param->half < 0 || param->half > 32767) return -1;
  if (!RenewBlock(kernel, param->half)) return -2;
  const float lambda = static_cast<float>(param->lambda);
  FillCoefficients(kernel->coef, param->half, param->gamma, param->sigma, param->theta, param->psi,
                   [lambda](float yr) { return yr * kTwoPi / lambda; });
  return 0;
}

int32_t VxGaborAngleIndex(uint32_t angle, float step) {
  int64_t a = static_cast<int32_t>(angle);
  // Above 180: subtract 180 as often as needed, keeping 180 itself; below 0: add 180 until >= 0.
  if (a > 180) a = (a - 1) % 180 + 1;
  if (a < 0) a = (a % 180 + 180) % 180;
  const float v = static_cast<float>(a);
  const float h = step / 2.0f;
  // The first bin wraps around 0 and 180 degrees. With step 15, angles up to 7.5 and from 172.5 on
  // both give 0, and 100 gives trunc(92.5 / 15) + 1 = 7.
  if (v <= h || v >= 180.0f - h) return 0;
  return static_cast<int32_t>((v - h) / step) + 1;
}

int32_t VxGaborBankFilter_8u(const uint8_t* src, const uint8_t* orient, int32_t rows, int32_t cols,
                             const VxGaborKernel* bank, int32_t count, float step, uint8_t* dst) {
  return BankFilter(src, orient, rows, cols, bank, count, step, dst, 255.0f);
}

int32_t VxGaborBankFilter_16u(const uint8_t* src, const uint8_t* orient, int32_t rows, int32_t cols,
                              const VxGaborKernel* bank, int32_t count, float step, uint16_t* dst) {
  return BankFilter(src, orient, rows, cols, bank, count, step, dst, 65535.0f);
}

int32_t AutoGaborFilter(const uint8_t* src, const uint8_t* orient, uint16_t rows, uint16_t cols, float gamma,
                        float sigma, uint8_t n, uint32_t lambda, int32_t half, uint8_t* dst) {
  // The negated comparisons also refuse a NaN gamma or sigma.
  if (src == nullptr || orient == nullptr || dst == nullptr || !(gamma > 0.001f) || !(sigma > 0.001f) || n == 0 ||
      lambda == 0 || half < 1 || half > 32767) {
    return -1;
  }
  VxBlocks blocks;
  auto* bank = blocks.Take<VxGaborKernel>(n);
  if (!blocks.ok()) return -2;
  // n kernels spaced pi / n apart, starting at 0; theta is accumulated in single precision.
  const float thetaStep = kPi / static_cast<float>(n);
  float theta = 0.0f;
  for (int32_t k = 0; k < n; ++k) {
    const VxGaborParam p{gamma, sigma, theta, 0.0f, lambda, half};
    if (GenGaborFilter(&p, &bank[k]) != 0) {
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...GenGaborFilter malloc fail, ret = %d\n", "AutoGaborFilter", -2);
      FreeBank(bank, n);
      return -2;
    }
    theta += thetaStep;
  }
  // The same spacing in degrees, used for binning: for example, 15 for n = 12.
  const float step = (kPi / static_cast<float>(n)) * kDegPerRad;
  const int32_t ret = VxGaborBankFilter_8u(src, orient, rows, cols, bank, n, step, dst);
  FreeBank(bank, n);
  return ret;
}

// The three int32_t arguments are not read; the bank is always 12 kernels of 7 x 7.
int32_t AutoGaborFilter16Core(const uint8_t* src, const uint8_t* orient, uint16_t rows, uint16_t cols, float gamma,
                              float sigma, int32_t, int32_t, int32_t, uint16_t* dst) {
  if (src == nullptr || orient == nullptr || dst == nullptr || !(gamma > 0.001f) || !(sigma > 0.001f)) {
    return -1;
  }
  VxBlocks blocks;
  auto* bank = blocks.Take<VxGaborKernel>(kBank16Count);
  if (!blocks.ok()) return -2;
  float theta = 0.0f;
  for (int32_t k = 0; k < kBank16Count; ++k) {
    if (!RenewBlock(&bank[k], kBank16Half)) {
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...GenGaborFilter malloc fail, ret = %d ;\n", "AutoGaborFilter16", -2);
      FreeBank(bank, kBank16Count);
      return -2;
    }
    // The constant 2 pi / 5 takes the place of 2 pi / lambda, and kBank16Half = 3 gives 7 x 7
    // kernels.
    FillCoefficients(bank[k].coef, kBank16Half, gamma, sigma, theta, 0.0f, [](float yr) { return yr * kBank16Wave; });
    theta += kBank16ThetaStep;
  }
  // The 15-degree bin step matches kBank16ThetaStep (pi / 12 radians), so the bins line up with
  // the kernel orientations.
  const int32_t ret = VxGaborBankFilter_16u(src, orient, rows, cols, bank, kBank16Count, kBank16AngleStep, dst);
  FreeBank(bank, kBank16Count);
  return ret;
}

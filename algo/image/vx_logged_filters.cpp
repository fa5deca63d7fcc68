#include "image/vx_logged_filters.h"

#include <cmath>

#include "image/vx_filter_cores.h"
#include "image/vx_log.h"
#include "image/vx_numeric.h"

namespace {

constexpr double kSeriesE = 2.718281;

int32_t ReportRefusedBuffer(const char* name, int32_t ret) {
  VX_LOG(VX_LOG_ERROR, "veltrix-lib:'%s' malloc memory fail, ret = %d\n", name, ret);
  return ret;
}

}  // namespace

double VxExpTaylor(double x) {
  if (std::isnan(x)) return x;
  // trunc(x) must fit 32 bits; beyond, the power below is 0 or infinite anyway.
  if (!(x > -2147483649.0 && x < 2147483648.0)) return x > 0 ? HUGE_VAL : 0.0;
  const int32_t n = vx_cvtt_i32(x);
  const double f = x - n;

  // Once the power is infinite further factors leave it so: stopping there bounds the loop
  // without changing the result.
  const int64_t count = n >= 0 ? int64_t{n} : -int64_t{n};
  double p = 1.0;
  for (int64_t i = 0; i < count && !std::isinf(p); ++i) p *= kSeriesE;
  if (n < 0) p = 1.0 / p;

  // 1 + f + f^2/2! + ... + f^9/9!, each power from the previous one, added in order (halving by
  // division is exact, so f^2 * 0.5 and f^2 / 2 agree).
  constexpr double kFactorials[] = {2.0, 6.0, 24.0, 120.0, 720.0, 5040.0, 40320.0, 362880.0};
  double power = f;
  double t = 1.0 + f;
  for (double factorial : kFactorials) {
    power *= f;
    t += power / factorial;
  }
  return t * p;
}

void VxGetGaussianKernel3(float* kernel, double sigma) {
  if (kernel == nullptr) return;
  if (sigma <= 0) {
    kernel[0] = 0.25f;
    kernel[1] = 0.5f;
    kernel[2] = 0.25f;
    return;
  }
  const double scale = -0.5 / (sigma * sigma);
  const auto tap0 = static_cast<float>(VxExpTaylor(scale));
  const auto tap1 = static_cast<float>(VxExpTaylor(0.0));
  const auto tap2 = static_cast<float>(VxExpTaylor(scale));
  const double sum = (tap1 + (tap0 + 0.0)) + tap2;
  const double inv = 1 / sum;
  kernel[0] = static_cast<float>(tap0 * inv);
  kernel[1] = static_cast<float>(tap1 * inv);
  kernel[2] = static_cast<float>(tap2 * inv);
}

int32_t VxImgBoxFilter(const float* src, int32_t rows, int32_t cols, int32_t ksize, float* dst) {
  if (src == nullptr || dst == nullptr || rows < 1 || cols < 1) return -1;
  if (ksize < 0 || ksize >= rows || ksize >= cols) return -1;
  const int32_t ret = vx_detail::ReflectBoxMean32f(src, rows, cols, ksize, dst, VxBlocks::kHeapWiped);
  return ret == 0 ? 0 : ReportRefusedBuffer("VxImgBoxFilter", ret);
}

int32_t VxImgGaussianblur(const uint8_t* src, int32_t rows, int32_t cols, int32_t, float sigma, int32_t, uint8_t* dst) {
  if (src == nullptr || dst == nullptr || rows < 1 || cols < 1) return -1;
  float taps[3];
  VxGetGaussianKernel3(taps, sigma);
  const uint32_t k[3] = {vx_detail::TapQ16(taps[0]), vx_detail::TapQ16(taps[1]), vx_detail::TapQ16(taps[2])};
  const int32_t ret = vx_detail::GaussianBlur3Planes(src, rows, cols, k, dst, VxBlocks::kHeapWiped);
  return ret == 0 ? 0 : ReportRefusedBuffer("VxImgGaussianblur", ret);
}

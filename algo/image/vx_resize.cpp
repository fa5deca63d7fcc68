#include "image/vx_resize.h"

#include <cstring>
#include <initializer_list>

#include "image/vx_log.h"
#include "image/vx_numeric.h"

namespace {

// Cubic convolution weights (a = -0.75) at a quarter and three quarters of a pixel.
constexpr float kA = 0.10546875f;  // 27/256
constexpr float kB = 0.87890625f;  // 225/256
constexpr float kC = 0.26171875f;  // 67/256
constexpr float kD = 0.03515625f;  // 9/256
// Reciprocal sums of the kernels that lose taps at the borders: 256/198, 256/283, 256/265.
constexpr float kEdge1 = 1.2929f;
constexpr float kEdge2 = 0.9046f;
constexpr float kEdge3 = 0.966f;

bool ResizeArgsNull(const VxImage* src, const VxImage* dst) {
  if (src != nullptr && dst != nullptr) return false;
  VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxResize...(srcImg == NULL) || (dstImg == NULL)\n");
  return true;
}

// The checks of the two branches of VxResize, in order: null images (-1), the depth of both
// images (-2, no message: a float write into an 8-bit image would run past its rows), a zero
// destination side (-1), a negative one (0: nothing to write), an empty source or a missing pixel
// buffer (-1). 1 to go on.
int32_t CheckResizeBranch(const VxImage* src, const VxImage* dst, uint32_t depth) {
  if (ResizeArgsNull(src, dst)) return -1;
  if (src->depth != depth || dst->depth != depth) return -2;
  if (dst->width == 0 || dst->height == 0) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxResize...(widthDst == 0) || (heightDst == 0)\n");
    return -1;
  }
  if (dst->width < 0 || dst->height < 0) return 0;
  if (src->width <= 0 || src->height <= 0) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxResize...(widthSrc <= 0) || (heightSrc <= 0)\n");
    return -1;
  }
  const bool rowsOk = depth == DEPTH_8U ? VxRows<const uint8_t>(src).ok() && VxRows<uint8_t>(dst).ok()
                                        : VxRows<const float>(src).ok() && VxRows<float>(dst).ok();
  if (!rowsOk) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxResize...imageData == NULL\n");
    return -1;
  }
  return 1;
}

struct Term {
  float weight;
  const float* row;
};

// out[x] = ((0 + w0*r0[x]) + w1*r1[x]) + ..., then times scale when one is given: the vertical
// pass of the doubling, each destination row starting at 0 and taking its terms in order.
void CombineRows(float* out, int32_t cols, std::initializer_list<Term> terms, float scale = 0.0f) {
  for (int32_t x = 0; x < cols; ++x) out[x] = 0.0f;
  for (const Term& term : terms)
    for (int32_t x = 0; x < cols; ++x) out[x] += term.weight * term.row[x];
  if (scale != 0.0f)
    for (int32_t x = 0; x < cols; ++x) out[x] *= scale;
}

// Number of interior pairs of a doubled line of 2n samples.
int32_t InteriorPairs(int32_t n) { return 2 * n >= 7 ? ((2 * n - 7) >> 1) + 1 : 0; }

// The horizontal pass of the doubling: n samples p into 2n samples t, in the order written.
void DoubleRow(const float* p, int32_t n, float* t) {
  t[0] = (p[0] * kB - p[1] * kA) * kEdge1;
  t[1] = (p[1] * kC + p[0] * kB - p[2] * kD) * kEdge2;
  t[2] = (p[1] * kB + p[0] * kC - p[2] * kA) * kEdge3;
  const int32_t m = InteriorPairs(n);
  for (int32_t k = 0; k < m; ++k) {
    const float* q = p + k;
    t[3 + 2 * k] = q[1] * kB - q[0] * kA + q[2] * kC - q[3] * kD;
    t[4 + 2 * k] = q[1] * kC - q[0] * kD + q[2] * kB - q[3] * kA;
  }
  const float* q = p + m;
  t[3 + 2 * m] = (q[1] * kB - q[0] * kA + q[2] * kC) * kEdge3;
  t[4 + 2 * m] = (q[1] * kC - q[0] * kD + q[2] * kB) * kEdge2;
  t[5 + 2 * m] = (q[2] * kB - q[1] * kA) * kEdge1;
}

}  // namespace

int32_t VxResize(const VxImage* src, VxImage* dst) {
  if (ResizeArgsNull(src, dst)) return -1;
  if (src->depth == DEPTH_8U) return VxResize_8u(src, dst);
  if (src->depth == DEPTH_32F) return VxResize_32f(src, dst);
  VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxResize...srcImage depth not support!\n");
  return 2;
}

int32_t VxResize_8u(const VxImage* src, VxImage* dst) {
  const int32_t check = CheckResizeBranch(src, dst, DEPTH_8U);
  if (check != 1) return check;
  const auto sx = static_cast<float>(static_cast<double>(src->width) / static_cast<double>(dst->width));
  const auto sy = static_cast<float>(static_cast<double>(src->height) / static_cast<double>(dst->height));
  for (int32_t y = 0; y < dst->height; ++y) {
    // The float products stay below the source size; the bounds only guard against rounding.
    int32_t r = vx_cvtt_i32(static_cast<float>(y) * sy);
    if (r >= src->height) r = src->height - 1;
    const uint8_t* in = VxRows<uint8_t>(src)[r];
    uint8_t* out = VxRows<uint8_t>(dst)[y];
    for (int32_t x = 0; x < dst->width; ++x) {
      int32_t c = vx_cvtt_i32(static_cast<float>(x) * sx);
      if (c >= src->width) c = src->width - 1;
      out[x] = in[c];
    }
  }
  return 0;
}

int32_t VxResize_32f(const VxImage* src, VxImage* dst) {
  const int32_t check = CheckResizeBranch(src, dst, DEPTH_32F);
  if (check != 1) return check;
  if (2 * (int64_t{dst->width} - 1) >= src->width || 2 * (int64_t{dst->height} - 1) >= src->height) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxResize...dst larger than half of src\n");
    return -1;
  }
  for (int32_t y = 0; y < dst->height; ++y) {
    const float* in = VxRows<float>(src)[2 * int64_t{y}];
    float* out = VxRows<float>(dst)[y];
    for (int32_t x = 0; x < dst->width; ++x) out[x] = in[2 * x];
  }
  return 0;
}

uint8_t VxUpsample2x_32f(const VxImage* src, VxImage* dst) {
  if (src == nullptr || dst == nullptr || !VxRows<const float>(src).ok() || !VxRows<float>(dst).ok()) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxUpsample2x_32f...(src == NULL) || (dst == NULL)\n");
    return 0;
  }
  const int32_t w = src->width;
  const int32_t h = src->height;
  // The working image's sizes are 16-bit values; the kernels need three samples per line.
  if (src->depth != DEPTH_32F || dst->depth != DEPTH_32F || w < 3 || h < 3 || w > 32767 || h > 32767 ||
      dst->width != 2 * w || dst->height != 2 * h) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxUpsample2x_32f...image size or depth error\n");
    return 0;
  }
  const VxSize size{static_cast<uint16_t>(h), static_cast<uint16_t>(dst->width)};
  VxImage* work = VxCreateImage(&size, DEPTH_32F);
  if (work == nullptr) return 0;

  for (int32_t y = 0; y < h; ++y) DoubleRow(VxRows<float>(src)[y], w, VxRows<float>(work)[y]);

  const int32_t cols = dst->width;
  auto t = [&](int32_t k) { return VxRows<const float>(work)[k]; };
  auto out = [&](int32_t y) { return VxRows<float>(dst)[y]; };
  CombineRows(out(0), cols, {{kB, t(0)}, {-kA, t(1)}}, kEdge1);
  CombineRows(out(1), cols, {{kB, t(0)}, {kC, t(1)}, {-kD, t(2)}}, kEdge2);
  CombineRows(out(2), cols, {{kC, t(0)}, {kB, t(1)}, {-kA, t(2)}}, kEdge3);
  const int32_t m = InteriorPairs(h);
  for (int32_t k = 0; k < m; ++k) {
    CombineRows(out(3 + 2 * k), cols, {{-kA, t(k)}, {kB, t(k + 1)}, {kC, t(k + 2)}, {-kD, t(k + 3)}});
    CombineRows(out(4 + 2 * k), cols, {{-kD, t(k)}, {kC, t(k + 1)}, {kB, t(k + 2)}, {-kA, t(k + 3)}});
  }
  CombineRows(out(3 + 2 * m), cols, {{-kA, t(m)}, {kB, t(m + 1)}, {kC, t(m + 2)}}, kEdge3);
  CombineRows(out(4 + 2 * m), cols, {{-kD, t(m)}, {kC, t(m + 1)}, {kB, t(m + 2)}}, kEdge2);
  CombineRows(out(5 + 2 * m), cols, {{-kA, t(m + 1)}, {kB, t(m + 2)}}, kEdge1);

  VxReleaseImage(&work);
  return 1;
}

VxImage* VxHalveAverage_32f(const VxImage* src) {
  if (src == nullptr || !VxRows<const float>(src).ok()) return nullptr;
  // The samples are read as floats: any other depth would read past the rows.
  if (src->depth != DEPTH_32F || src->height % 2 != 0 || src->width % 2 != 0) return nullptr;
  const VxSize size{src->height / 2, src->width / 2};
  VxImage* dst = VxCreateImage(&size, src->depth);
  if (dst == nullptr) return nullptr;
  for (int32_t y = 0; y < size.row; ++y) {
    const float* upper = VxRows<const float>(src)[2 * int64_t{y}];
    const float* lower = VxRows<const float>(src)[2 * int64_t{y} + 1];
    float* out = VxRows<float>(dst)[y];
    for (int32_t x = 0; x < size.col; ++x)
      out[x] = (((upper[2 * x + 1] + upper[2 * x]) + lower[2 * x]) + lower[2 * x + 1]) * 0.25f;
  }
  return dst;
}

void VxInterpolateCubic(float x, float* coeffs) {
  if (coeffs == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxInterpolateCubic...coeffs == NULL\n");
    return;
  }
  const float u = 1.0f - x;
  const float u2 = u * u;
  coeffs[0] = (x * -0.75f) * u2;
  coeffs[1] = (x * x) * (x * 1.25f - 2.25f) + 1.0f;
  coeffs[2] = (u * 1.25f - 2.25f) * u2 + 1.0f;
  coeffs[3] = ((1.0f - coeffs[0]) - coeffs[1]) - coeffs[2];
}

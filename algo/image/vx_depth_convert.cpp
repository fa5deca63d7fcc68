/*
 * Converts VxImage records between depths. VxConvertTo8u creates an 8-bit image and copies or
 * min-max stretches into it. VxConvertScale maps bytes to floats by scale and shift,
 * VxFloatImage2U8 multiplies floats by 255 into bytes, and VxThresholdRange_8u builds a 255/0
 * mask. Rows are read through VxRows, whose ok() reports whether an image can be walked as the
 * given element type. Images created here sit in a VxImageHolder and reach the caller only through
 * release().
 */
#include "image/vx_depth_convert.h"

#include <cstring>

#include "image/vx_block.h"
#include "image/vx_log.h"
#include "image/vx_numeric.h"

namespace {

VxImage* NewU8Like(const VxImage* src) {
  const VxSize size{src->height, src->width};
  return VxCreateImage(&size, DEPTH_8U);
}

bool SameSize(const VxImage* a, const VxImage* b) { return a->width == b->width && a->height == b->height; }

// False when src does not describe a plane of T.
template <class T>
bool MinMaxTo8u(const VxImage* src, VxImage* out) {
  const VxRows<const T> in(src);
  const VxRows<uint8_t> to(out);
  if (!in.ok() || !to.ok()) return false;
  // Because hi starts at 0, an all-negative image still stretches up to 0. Example: values -10..-2
  // give lo -10 and hi 0, and -2 maps to trunc(8 x 255 / 10) = 204.
  double lo = 2147483647.0, hi = 0.0;
  for (int32_t y = 0; y < src->height; ++y) {
    const T* row = in[y];
    for (int32_t x = 0; x < src->width; ++x) {
      const auto v = static_cast<double>(row[x]);
      if (v < lo) lo = v;
      if (v > hi) hi = v;
    }
  }
  for (int32_t y = 0; y < src->height; ++y) {
    const T* row = in[y];
    uint8_t* o = to[y];
    for (int32_t x = 0; x < src->width; ++x)
      o[x] = static_cast<uint8_t>(vx_cvtt_i32((static_cast<double>(row[x]) - lo) * 255.0 / (hi - lo)) & 0xFF);
  }
  return true;
}

}  // namespace

VxImage* VxConvertTo8u(const VxImage* src) {
  if (src == nullptr) return nullptr;
  VxImageHolder out(NewU8Like(src));
  if (!out) return nullptr;
  bool ok = true;
  switch (src->depth) {
    case DEPTH_8U: {
      const VxRows<const uint8_t> in(src);
      const VxRows<uint8_t> to(out.get());
      ok = in.ok() && to.ok();
      // ok is tested in the loop condition, so nothing is copied when either image cannot be
      // walked as bytes.
      for (int32_t y = 0; ok && y < src->height; ++y) std::memcpy(to[y], in[y], static_cast<size_t>(src->width));
      break;
    }
    case DEPTH_16U: ok = MinMaxTo8u<uint16_t>(src, out.get()); break;
    case DEPTH_16S: ok = MinMaxTo8u<int16_t>(src, out.get()); break;
    case DEPTH_32S: ok = MinMaxTo8u<int32_t>(src, out.get()); break;
    case DEPTH_32F: ok = MinMaxTo8u<float>(src, out.get()); break;
    default: break;  // the new image stays all 0
  }
  // Only a successful conversion takes the image out of the holder. On failure the caller gets
  // null.
  return ok ? out.release() : nullptr;
}

void VxConvertScale(const VxImage* src, VxImage* dst, float scale, float shift) {
  if (src == nullptr || dst == nullptr || scale == 0.0f) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxConvertScale...(srcImg == NULL) || (dstImg == NULL) || (scale == 0)\n");
    return;
  }
  if (dst->width != src->width) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxConvertScale...dstImg->width != srcImg->width\n");
    return;
  }
  if (dst->height != src->height) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxConvertScale...dstImg->height != srcImg->height\n");
    return;
  }
  if (src->imageData == nullptr || dst->imageData == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxConvertScale...(srcImg->imageData == NULL) || (dstImg->imageData == NULL)\n");
    return;
  }
  const VxRows<const uint8_t> from(src);
  const VxRows<float> to(dst);
  if (dst->depth != DEPTH_32F || !from.ok() || !to.ok()) return;
  // Each output pixel depends only on its own input pixel, so the bottom-up row order does not
  // change the result for separate images.
  for (int32_t y = src->height - 1; y >= 0; --y) {
    const uint8_t* in = from[y];
    float* out = to[y];
    for (int32_t x = 0; x < src->width; ++x) {
      const float product = static_cast<float>(in[x]) * scale;
      out[x] = product + shift;
    }
  }
}

void VxFloatImage2U8(const VxImage* src, VxImage** dst) {
  if (src == nullptr || dst == nullptr || src->depth != DEPTH_32F) return;
  VxImageHolder created;
  if (*dst == nullptr) {
    *created.out() = NewU8Like(src);
    if (!created) return;
  }
  VxImage* out = created ? created.get() : *dst;
  if (created) *dst = created.release();  // stored even when a check below fails
  if (out->width != src->width) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxFloatImage2U8......dstImg->width != srcImg->width\n");
    return;
  }
  if (out->height != src->height) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxFloatImage2U8......dstImg->height != srcImg->height\n");
    return;
  }
  if (src->imageData == nullptr || out->imageData == nullptr) {
    VX_LOG(VX_LOG_ERROR,
           "veltrix-lib:VxFloatImage2U8......(srcImg->imageData == NULL) || (dstImg->imageData == NULL)\n");
    return;
  }
  const VxRows<const float> from(src);
  const VxRows<uint8_t> to(out);
  if (!from.ok() || !to.ok()) return;
  for (int32_t y = 0; y < src->height; ++y) {
    const float* in = from[y];
    uint8_t* o = to[y];
    // Example: 0.5 gives 127.5, truncated to 127.
    for (int32_t x = 0; x < src->width; ++x) o[x] = static_cast<uint8_t>(vx_cvtt_i32(in[x] * 255.0f) & 0xFF);
  }
}

int32_t VxThresholdRange_8u(const VxImage* src, VxImage** dst, int32_t lo, int32_t hi, uint8_t flag) {
  const VxRows<const uint8_t> from(src);
  if (dst == nullptr || !from.ok()) return -1;
  // An existing *dst is checked before anything is created. A same-sized image whose rows cannot
  // be walked as bytes also gives -2.
  if (*dst != nullptr && (!SameSize(*dst, src) || !VxRows<uint8_t>(*dst).ok())) return -2;
  VxImageHolder created;
  VxImage* out = *dst;
  if (out == nullptr) {
    *created.out() = NewU8Like(src);
    if (!created) return -3;
    out = created.get();
  }
  const VxRows<uint8_t> to(out);
  for (int32_t y = 0; y < src->height; ++y) {
    const uint8_t* in = from[y];
    uint8_t* o = to[y];
    // A non-zero flag, or lo above hi, makes every pixel 0.
    for (int32_t x = 0; x < src->width; ++x) o[x] = (flag == 0 && in[x] >= lo && in[x] <= hi) ? 255 : 0;
  }
  // A created image is stored only after it is filled. An existing *dst is written in place.
  if (created) *dst = created.release();
  return 0;
}

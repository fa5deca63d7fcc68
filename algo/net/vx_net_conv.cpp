// Convolution, zero padding, max and average pooling.
#include <cstring>

#include "net/vx_net_internal.h"

using vxnet::Bytes32;
using vxnet::Count;

namespace {

// Parameters a spatial layer cannot run with: refused before any division or write.
bool SpatialRecordOk(const NetLayerParam& r, bool conv) {
  // Stride, kernel and dilation must each be at least 1 and padding non-negative, because stride
  // is the divisor in OutExtent and the modulus in PoolPadded.
  if (r.stride_h < 1 || r.stride_w < 1 || r.kernel_h < 1 || r.kernel_w < 1 || r.dilation_h < 1 || r.dilation_w < 1 ||
      r.pad_h < 0 || r.pad_w < 0)
    return false;
  // Only convolutions check groups, since each output channel reads in_channels / groups inputs: 4
  // inputs in 2 groups pass, while 4 in 3 groups, or 0 groups, fail.
  if (conv && (r.groups < 1 || r.in_channels % r.groups != 0)) return false;
  return true;
}

// Output extent of a padded extent p (signed 32-bit, truncating division).
int32_t OutExtent(int32_t p, int32_t k, int32_t d, int32_t s) { return (p - d * (k - 1) - 1) / s + 1; }

// Padded extents and output shape of a convolution; the output record gets the shape.
void ConvGeometry(const ST_CnnLayInOut& in, const NetLayerParam& r, ST_CnnLayInOut* out, int32_t* pw, int32_t* ph) {
  *pw = in.width + 2 * r.pad_w;
  *ph = in.height + 2 * r.pad_h;
  // Side-net stem 1: height 120 with pad 1 gives 122, and kernel 5 with stride 3 gives (122 - 4 -
  // 1) / 3 + 1 = 40; width 40, pad 1, kernel 3 and stride 1 give 42, then 40. A kernel span wider
  // than the padded extent yields 0 or less, which Net_Conv2d_Infer refuses when it takes its
  // plane.
  out->width = static_cast<int16_t>(OutExtent(*pw, r.kernel_w, r.dilation_w, r.stride_w));
  out->height = static_cast<int16_t>(OutExtent(*ph, r.kernel_h, r.dilation_h, r.stride_h));
  // The output's channel count comes from the record, not from the input.
  out->channels = r.out_channels;
}

// Padded extents of a pooling layer, grown in ceil mode by the stride minus the remainder (a
// whole stride when it divides).
void PoolPadded(const ST_CnnLayInOut& in, const NetLayerParam& r, int32_t* pw, int32_t* ph) {
  *pw = in.width + 2 * r.pad_w;
  *ph = in.height + 2 * r.pad_h;
  // Ceil mode example: padded width 5, kernel 2 and stride 2 leave (5 - 1 - 1) % 2 = 1, so the
  // width grows to 6 and OutExtent gives 3 where floor mode gives 2.
  if (r.flag > 0) {
    *pw += r.stride_w - ((*pw - r.dilation_w * (r.kernel_w - 1) - 1) % r.stride_w);
    *ph += r.stride_h - ((*ph - r.dilation_h * (r.kernel_h - 1) - 1) % r.stride_h);
  }
}

// Takes a cleared pool block shaped w x h x c; -2 empty, -3 refused.
int32_t TakeShaped(ST_CnnLayInOut* t, int32_t w, int32_t h, int32_t c) {
  *t = vxnet::Shape(w, h, c);
  // The shape is written before the check, so the record carries its extents even when no block is
  // taken.
  if (w < 1 || h < 1 || c < 1) return -2;
  return Vx_SafeAlloc_ST_CnnLayInOut(t);
}

// One correlation with a kernel of fixed shape: tap offsets computed once, the sum in row-major
// tap order from the first product, as the general loop.
template <int KH, int KW>
void KernelFixed(const float* src, int32_t pw, float* dst, int32_t ow, int32_t oh, const NetLayerParam& r,
                 const float* kernel) {
  // Tap offsets are measured from the window's top-left cell in the padded plane; for 3 x 3,
  // dilation 1 and padded width 42 they are 0, 1, 2, 42, 43, 44, 84, 85, 86.
  int32_t off[KH * KW];
  float w[KH * KW];
  for (int ky = 0; ky < KH; ++ky)
    for (int kx = 0; kx < KW; ++kx) {
      off[ky * KW + kx] = ky * r.dilation_h * pw + kx * r.dilation_w;
      w[ky * KW + kx] = kernel[ky * KW + kx];
    }
  for (int32_t oy = 0; oy < oh; ++oy) {
    const float* row = src + static_cast<int64_t>(oy) * r.stride_h * pw;
    float* d = dst + static_cast<int64_t>(oy) * ow;
    for (int32_t ox = 0; ox < ow; ++ox) {
      const float* p = row + static_cast<int64_t>(ox) * r.stride_w;
      // The sum starts from the first product rather than 0 and adds in the same order as the
      // general loop, so both paths round identically.
      float s = p[off[0]] * w[0];
      for (int t = 1; t < KH * KW; ++t) s += p[off[t]] * w[t];
      d[ox] = s;
    }
  }
}

}  // namespace

// Copies each channel's rows of src into dst, shifted down by top and right by left; dst cells
// outside that window keep their contents, so the caller's block supplies the border.
int32_t Infer_padding_layInout(const ST_CnnLayInOut* src, ST_CnnLayInOut* dst, int32_t top, int32_t left) {
  if (src == nullptr || dst == nullptr || src->data == nullptr || dst->data == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s... address = NULL\n\n", __func__);
    return -1;
  }
  // The destination must hold the source at its offsets.
  if (src->width * src->height <= 0 || dst->width * dst->height <= 0 || src->channels != dst->channels || top < 0 ||
      left < 0 || src->width + left > dst->width || src->height + top > dst->height ||
      dst->byteSize < Count(*dst) * 4) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s... param is error\n\n", __func__);
    return -2;
  }
  // Plane sizes are held in 64 bits. A 40 x 120 source padded by 1 lands in a 42 x 122
  // destination, with its row y at row y + 1 starting at column 1.
  const int64_t sp = static_cast<int64_t>(src->width) * src->height;
  const int64_t dp = static_cast<int64_t>(dst->width) * dst->height;
  // The copy goes one row at a time because destination rows are wider than source rows.
  for (int32_t c = 0; c < src->channels; ++c)
    for (int32_t y = 0; y < src->height; ++y)
      std::memmove(dst->data + c * dp + static_cast<int64_t>(y + top) * dst->width + left,
                   src->data + c * sp + static_cast<int64_t>(y) * src->width, sizeof(float) * src->width);
  return 0;
}

// ---- convolution -----------------------------------------------------------------------------

int32_t Net_Conv2d_OutSize_Infer(const ST_CnnLayInOut* in, ST_CnnLayInOut* out, const NetLayerParam* rec,
                                 int32_t /*reserved*/, int32_t* bytes, int32_t allocate) {
  // Returns -1 for a null argument and -2 for a refused record; after these checks the output gets
  // its shape even when allocate is 0.
  if (in == nullptr || out == nullptr || rec == nullptr || bytes == nullptr) return -1;
  const NetLayerParam& r = *rec;
  if (!SpatialRecordOk(r, true)) return -2;
  int32_t pw, ph;
  // The byte count is the scratch Net_Conv2d_Infer takes, a padded input plus one output plane: 1
  // channel padded to 42 x 122 with a 40 x 40 output gives (5124 + 1600) * 4 = 26896.
  ConvGeometry(*in, r, out, &pw, &ph);
  *bytes = Bytes32((static_cast<int64_t>(in->channels) * ph * pw + static_cast<int64_t>(out->width) * out->height) * 4);
  return allocate != 0 ? Vx_SafeAlloc_ST_CnnLayInOut(out) : 0;
}

// Correlates one input channel of the padded block with one kernel of any shape, overwriting every
// cell of plane; plane's width and height set the output extent, and channel must lie within
// padded.
int32_t Net_Conv2d_Kernel_General(const ST_CnnLayInOut* padded, ST_CnnLayInOut* plane, int32_t channel,
                                  const NetLayerParam* rec, const float* kernel) {
  if (padded == nullptr || plane == nullptr || rec == nullptr || padded->data == nullptr || plane->data == nullptr ||
      kernel == nullptr)
    return -1;
  const NetLayerParam& r = *rec;
  const int32_t pw = padded->width;
  const float* src = padded->data + static_cast<int64_t>(channel) * padded->height * pw;
  for (int32_t oy = 0; oy < plane->height; ++oy)
    for (int32_t ox = 0; ox < plane->width; ++ox) {
      // The window for output (oy, ox) starts oy * stride_h rows and ox * stride_w columns into
      // the channel, and its taps step dilation_h rows and dilation_w columns.
      const float* p = src + static_cast<int64_t>(oy) * r.stride_h * pw + static_cast<int64_t>(ox) * r.stride_w;
      float s = 0.0f;
      for (int32_t ky = 0; ky < r.kernel_h; ++ky)
        for (int32_t kx = 0; kx < r.kernel_w; ++kx) {
          const float v =
              p[static_cast<int64_t>(ky) * r.dilation_h * pw + kx * r.dilation_w] * kernel[ky * r.kernel_w + kx];
          // The first product is assigned rather than added to zero, so the order of sums matches
          // KernelFixed.
          s = (ky == 0 && kx == 0) ? v : s + v;
        }
      plane->data[static_cast<int64_t>(oy) * plane->width + ox] = s;
    }
  return 0;
}

// The result matches the general routine. A (kernel_h, kernel_w) of 3 x 3, 5 x 3, 3 x 5, 7 x 5 or
// 1 x 1 runs an unrolled fixed-size loop, and any other shape is logged at detail level and run
// generally.
int32_t Net_Conv2d_Kernel(const ST_CnnLayInOut* padded, ST_CnnLayInOut* plane, int32_t channel,
                          const NetLayerParam* rec, const float* kernel) {
  if (padded == nullptr || plane == nullptr || rec == nullptr || padded->data == nullptr || plane->data == nullptr ||
      kernel == nullptr)
    return -1;
  const float* src = padded->data + static_cast<int64_t>(channel) * padded->height * padded->width;
  const int32_t kh = rec->kernel_h, kw = rec->kernel_w;
#define VX_NET_FIXED(H, W)                                                                         \
  if (kh == (H) && kw == (W)) {                                                                    \
    KernelFixed<H, W>(src, padded->width, plane->data, plane->width, plane->height, *rec, kernel); \
    return 0;                                                                                      \
  }
  VX_NET_FIXED(3, 3)
  VX_NET_FIXED(5, 3)
  VX_NET_FIXED(3, 5)
  VX_NET_FIXED(7, 5)
  VX_NET_FIXED(1, 1)
#undef VX_NET_FIXED
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%d-%d;\n", kw, kh);
  return Net_Conv2d_Kernel_General(padded, plane, channel, rec, kernel);
}

// Order: check the record against the input, write the output shape, check capacity, take a padded
// copy and a one-plane scratch, pad, accumulate each output channel, then report in *used the
// weight floats consumed. Returns -1 for null, -2 for a bad record or channel mismatch, -5 for a
// small output, -3 when scratch is refused and -4 when padding fails.
int32_t Net_Conv2d_Infer(const ST_CnnLayInOut* in, ST_CnnLayInOut* out, const NetLayerParam* rec, int32_t /*reserved*/,
                         const float* weights, int32_t* used) {
  if (in == nullptr || in->data == nullptr || out == nullptr || out->data == nullptr || rec == nullptr) return -1;
  const NetLayerParam& r = *rec;
  if (!SpatialRecordOk(r, true) || r.in_channels != in->channels) return -2;
  int32_t pw, ph;
  ConvGeometry(*in, r, out, &pw, &ph);
  const int32_t ow = out->width, oh = out->height;
  const int64_t need = Count(*out) * 4;
  // Capacity is checked before any scratch is taken, so -5 leaves nothing to release.
  if (out->byteSize < need) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:*** output is error %d, %d!\n", Bytes32(need), out->byteSize);
    return -5;
  }
  // Both scratch records start with a zero shape, so the releases at the end run on every later
  // path whichever take was refused.
  ST_CnnLayInOut padded = vxnet::Shape(0, 0, 0), plane = vxnet::Shape(0, 0, 0);
  int32_t ret = TakeShaped(&padded, pw, ph, in->channels) != 0 ? -3 : 0;
  if (ret == 0 && TakeShaped(&plane, ow, oh, 1) != 0) ret = -3;
  // Padding puts pad_h rows above and pad_w columns to the left; cells below and to the right hold
  // whatever the taken block holds.
  if (ret == 0 && Infer_padding_layInout(in, &padded, r.pad_h, r.pad_w) != 0) ret = -4;
  if (ret == 0) {
    // Weight layout: out_channels x g kernels of kernel_h x kernel_w floats, followed by one bias
    // per output channel when flag is non-zero.
    const int32_t g = r.in_channels / r.groups;
    const int32_t taps = r.kernel_h * r.kernel_w;
    const int64_t n = static_cast<int64_t>(ow) * oh;
    // The output is cleared because the bias and every input plane are added into it.
    std::memset(out->data, 0, static_cast<size_t>(need));
    const float* w = weights;
    const float* bias = weights + static_cast<int64_t>(r.out_channels) * g * taps;
    for (int32_t o = 0; o < r.out_channels; ++o) {
      float* op = out->data + o * n;
      if (r.flag != 0)
        for (int64_t i = 0; i < n; ++i) op[i] += bias[o];
      // Output o reads g consecutive inputs starting at (o % groups) * g. A depthwise layer with 4
      // inputs, 4 outputs and 4 groups has g = 1, so output 2 reads input 2.
      const int32_t first = (o % r.groups) * g;
      // w advances one kernel per input read, so the kernels are consumed in order across all
      // outputs.
      for (int32_t ic = first; ic < first + g; ++ic, w += taps) {
        Net_Conv2d_Kernel(&padded, &plane, ic, &r, w);
        for (int64_t i = 0; i < n; ++i) op[i] += plane.data[i];
      }
    }
    // This equals the floats read: 4 in, 8 out, 1 x 1, one group and no bias give 32; 1 in, 4 out,
    // 5 x 3 with bias give 60 + 4 = 64.
    const int64_t count =
        static_cast<int64_t>(r.in_channels) * r.out_channels * taps / r.groups + (r.flag != 0 ? r.out_channels : 0);
    *used = static_cast<int32_t>(count);
  }
  vxnet::Release(&plane);
  vxnet::Release(&padded);
  return ret;
}

// ---- pooling ---------------------------------------------------------------------------------

int32_t Net_MaxPool2d_OutSize_Infer(const ST_CnnLayInOut* in, ST_CnnLayInOut* out, const NetLayerParam* rec,
                                    int32_t /*reserved*/, int32_t* bytes, int32_t allocate) {
  // Returns -1 for a null argument; otherwise *bytes is zeroed first, so a refused record reports
  // no scratch.
  if (in == nullptr || out == nullptr || rec == nullptr || bytes == nullptr) return -1;
  *bytes = 0;
  if (!SpatialRecordOk(*rec, false)) return -2;
  int32_t pw, ph;
  PoolPadded(*in, *rec, &pw, &ph);
  *bytes = Bytes32(static_cast<int64_t>(in->channels) * ph * pw * 4);
  out->width = static_cast<int16_t>(OutExtent(pw, rec->kernel_w, rec->dilation_w, rec->stride_w));
  out->height = static_cast<int16_t>(OutExtent(ph, rec->kernel_h, rec->dilation_h, rec->stride_h));
  out->channels = in->channels;
  return allocate != 0 ? Vx_SafeAlloc_ST_CnnLayInOut(out) : 0;
}

// Average pooling takes the same scratch and output shape as max pooling.
int32_t Net_AvgPool2d_OutSize_Infer(const ST_CnnLayInOut* in, ST_CnnLayInOut* out, const NetLayerParam* rec,
                                    int32_t reserved, int32_t* bytes, int32_t allocate) {
  return Net_MaxPool2d_OutSize_Infer(in, out, rec, reserved, bytes, allocate);
}

namespace {

// Pools one channel of padded into the same channel of out, whose width and height set the extent.
template <bool kMax>
int32_t PoolKernel(const ST_CnnLayInOut* padded, ST_CnnLayInOut* out, int32_t channel, const NetLayerParam* rec) {
  if (padded == nullptr || out == nullptr || rec == nullptr || padded->data == nullptr || out->data == nullptr)
    return -1;
  const NetLayerParam& r = *rec;
  const int32_t pw = padded->width;
  const float* src = padded->data + static_cast<int64_t>(channel) * padded->height * pw;
  float* dst = out->data + static_cast<int64_t>(channel) * out->height * out->width;
  // The average divides by the full kernel area, padded cells included, so a 2 x 2 window divides
  // by 4.
  const float div = static_cast<float>(r.kernel_h * r.kernel_w);
  for (int32_t oy = 0; oy < out->height; ++oy)
    for (int32_t ox = 0; ox < out->width; ++ox) {
      // Adjacent taps: dilation enters only the output size.
      const float* p = src + static_cast<int64_t>(oy) * r.stride_h * pw + static_cast<int64_t>(ox) * r.stride_w;
      // Max starts at -1e7, so a window whose values all lie below that yields -1e7.
      float acc = kMax ? -1e7f : 0.0f;
      for (int32_t ky = 0; ky < r.kernel_h; ++ky)
        for (int32_t kx = 0; kx < r.kernel_w; ++kx) {
          const float v = p[static_cast<int64_t>(ky) * pw + kx];
          if (kMax) {
            if (v > acc) acc = v;
          } else {
            acc += v;
          }
        }
      dst[static_cast<int64_t>(oy) * out->width + ox] = kMax ? acc : acc / div;
    }
  return 0;
}

// Shared body of both pools: check the record, take and fill the padded scratch, set the output
// shape and check capacity, then pool every channel. *used is 0 because pooling reads no weights.
template <bool kMax>
int32_t Pool(const char* name, const ST_CnnLayInOut* in, ST_CnnLayInOut* out, const NetLayerParam* rec, int32_t* used) {
  if (in == nullptr || out == nullptr || out->data == nullptr || rec == nullptr) return -1;
  const NetLayerParam& r = *rec;
  if (!SpatialRecordOk(r, false)) return -2;
  int32_t pw, ph;
  PoolPadded(*in, r, &pw, &ph);
  ST_CnnLayInOut padded;
  // A refused take returns TakeShaped's code (-2 or the allocator's) at once, and only max pooling
  // logs it.
  int32_t ret = TakeShaped(&padded, pw, ph, in->channels);
  if (ret != 0) {
    if (kMax)
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s[%05d]...Vx_SafeAlloc_ST_CnnLayInOut(),ret = %d;\n\n", name, __LINE__, ret);
    return ret;
  }
  if (Infer_padding_layInout(in, &padded, r.pad_h, r.pad_w) != 0) ret = -4;
  if (ret == 0) {
    // The output extent comes from the padded extents, ceil-mode growth included.
    out->width = static_cast<int16_t>(OutExtent(pw, r.kernel_w, r.dilation_w, r.stride_w));
    out->height = static_cast<int16_t>(OutExtent(ph, r.kernel_h, r.dilation_h, r.stride_h));
    out->channels = in->channels;
    const int64_t need = Count(*out) * 4;
    if (out->byteSize < need) {
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s[%05d]...output is too small, %d, %d!\n", name, __LINE__, Bytes32(need),
             out->byteSize);
      ret = -5;
    }
  }
  if (ret == 0) {
    for (int32_t c = 0; c < in->channels; ++c) PoolKernel<kMax>(&padded, out, c, &r);
    *used = 0;
  }
  vxnet::Release(&padded);
  return ret;
}

}  // namespace

// Runs the max kernel on one channel of an already padded block.
int32_t Net_MaxPool2d_Kernel(const ST_CnnLayInOut* padded, ST_CnnLayInOut* out, int32_t channel,
                             const NetLayerParam* rec) {
  return PoolKernel<true>(padded, out, channel, rec);
}

int32_t Net_AvgPool2d_Kernel(const ST_CnnLayInOut* padded, ST_CnnLayInOut* out, int32_t channel,
                             const NetLayerParam* rec) {
  return PoolKernel<false>(padded, out, channel, rec);
}

// The weights and reserved arguments are ignored because max pooling reads no weights.
int32_t Net_MaxPool2d_Infer(const ST_CnnLayInOut* in, ST_CnnLayInOut* out, const NetLayerParam* rec,
                            int32_t /*reserved*/, const float* /*weights*/, int32_t* used) {
  return Pool<true>(__func__, in, out, rec, used);
}

int32_t Net_AvgPool2d_Infer(const ST_CnnLayInOut* in, ST_CnnLayInOut* out, const NetLayerParam* rec,
                            int32_t /*reserved*/, const float* /*weights*/, int32_t* used) {
  return Pool<false>(__func__, in, out, rec, used);
}

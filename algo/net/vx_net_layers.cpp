// Batch normalisation, the leaky rectifier, fully connected layers, adaptive average pooling,
// concatenation and the channel multiply.
#include <cstring>

#include "net/vx_net_internal.h"

using vxnet::Bytes32;
using vxnet::Count;

namespace {

// y = (x - p0[c]) * p1[c] + p2[c], in that order, over C planes of n values.
void Normalise(const float* x, float* y, int32_t channels, int64_t n, const float* p) {
  // The parameters form three consecutive blocks of C floats: the subtracted values, then the
  // multipliers, then the added values. For example, with C = 2, channel 1 uses p[1], p[3] and
  // p[5].
  for (int32_t c = 0; c < channels; ++c) {
    const float sub = p[c], mul = p[channels + c], add = p[2 * channels + c];
    for (int64_t i = 0; i < n; ++i) y[c * n + i] = (x[c * n + i] - sub) * mul + add;
  }
}

// Copies only the three dimensions; the destination's allocId, byteSize and data are kept.
void CopyShape(const ST_CnnLayInOut& from, ST_CnnLayInOut* to) {
  to->width = from.width;
  to->height = from.height;
  to->channels = from.channels;
}

// Takes a pool copy of the input's values; -2 empty, -3 refused.
int32_t TakeCopy(const ST_CnnLayInOut& in, ST_CnnLayInOut* copy) {
  *copy = vxnet::Shape(in.width, in.height, in.channels);
  // A pool block is taken only for a non-empty shape. On failure copy still has null data, so
  // vxnet::Release on it does nothing.
  const int32_t ret = (in.width < 1 || in.height < 1 || in.channels < 1) ? -2 : Vx_SafeAlloc_ST_CnnLayInOut(copy);
  if (ret == 0) std::memcpy(copy->data, in.data, static_cast<size_t>(Count(in)) * sizeof(float));
  return ret;
}

}  // namespace

int32_t Net_BatchNorm2d_Infer(const ST_CnnLayInOut* in, ST_CnnLayInOut* out, const NetLayerParam* /*rec*/,
                              int32_t /*reserved*/, const float* weights, int32_t* used) {
  if (in == nullptr || in->data == nullptr || out == nullptr) return -1;
  if (out->data == nullptr) return -2;
  // byteSize is in bytes, so it is compared against 4 bytes per value. The output then takes the
  // input's shape.
  if (out->byteSize < Count(*in) * 4) return -5;
  CopyShape(*in, out);
  Normalise(in->data, out->data, in->channels, static_cast<int64_t>(in->width) * in->height, weights);
  *used = 3 * in->channels;
  return 0;
}

int32_t Net_BatchNorm1d_Infer(const ST_CnnLayInOut* in, ST_CnnLayInOut* out, const NetLayerParam* /*rec*/,
                              int32_t /*reserved*/, const float* weights, int32_t* used) {
  if (in == nullptr || out == nullptr || in->data == nullptr || out->data == nullptr) return -1;
  // The 1d form accepts only 1x1 records with matching channel counts, and it normalises one value
  // per channel.
  if (in->width != 1 || in->height != 1 || out->width != 1 || out->height != 1 || in->channels != out->channels)
    return -2;
  Normalise(in->data, out->data, in->channels, 1, weights);
  *used = 3 * in->channels;
  return 0;
}

int32_t Net_LeakyReLU_Infer(const ST_CnnLayInOut* in, ST_CnnLayInOut* out, const NetLayerParam* /*rec*/,
                            int32_t /*reserved*/, const float* /*weights*/, int32_t* used) {
  if (in == nullptr || in->data == nullptr || out == nullptr) return -1;
  if (out->data == nullptr) return -2;
  const int64_t n = Count(*in);
  if (out->byteSize < n * 4) return -5;
  CopyShape(*in, out);
  for (int64_t i = 0; i < n; ++i) {
    const float x = in->data[i];
    // Negative inputs are scaled by 0.01; for example, -3 becomes -0.03 and 2 stays 2.
    out->data[i] = x < 0.0f ? x * 0.01f : x;
  }
  *used = 0;
  return 0;
}

// ---- fully connected -------------------------------------------------------------------------

int32_t Net_Linear_OutSize_Infer(const ST_CnnLayInOut* in, ST_CnnLayInOut* out, const NetLayerParam* rec,
                                 int32_t /*reserved*/, int32_t* bytes, int32_t allocate) {
  if (in == nullptr || out == nullptr || rec == nullptr || bytes == nullptr) return -1;
  *bytes = 0;
  // The flattened input count must equal in_channels, whatever its width, height and channel
  // split. For example, a 4x4x8 tensor fits in_channels 128.
  if (Count(*in) != rec->in_channels) return -2;
  *out = ST_CnnLayInOut{1, 1, rec->out_channels, out->allocId, out->byteSize, out->data};
  *bytes = rec->in_channels * 4;
  // A non-zero allocate also takes the output block from the pool.
  return allocate != 0 ? Vx_SafeAlloc_ST_CnnLayInOut(out) : 0;
}

int32_t Net_Linear_Infer(const ST_CnnLayInOut* in, ST_CnnLayInOut* out, const NetLayerParam* rec, int32_t /*reserved*/,
                         const float* weights, int32_t* used) {
  if (in == nullptr || in->data == nullptr || out == nullptr || rec == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s :code %d\n", __func__, __LINE__);
    return -1;
  }
  if (out->data == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...output has no data\n", __func__);
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s :code %d\n", __func__, __LINE__);
    return -1;
  }
  ST_CnnLayInOut copy = vxnet::Shape(0, 0, 0);
  const float* x = in->data;
  // When input and output share one block, the input is copied first. Otherwise writing
  // out->data[o] would overwrite values that later dot products still read.
  if (in->data == out->data) {
    const int32_t ret = TakeCopy(*in, &copy);
    if (ret != 0) {
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s[%05d]...Vx_SafeAlloc_ST_CnnLayInOut() is error,ret = %d;\n", __func__,
             __LINE__, ret);
      return ret;
    }
    x = copy.data;
  }
  const int64_t n = Count(*in);
  // The output shape is set before the checks, so it is updated even when -2 or -5 is returned.
  out->width = 1;
  out->height = 1;
  out->channels = rec->out_channels;
  int32_t ret = 0;
  if (n != rec->in_channels) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s :code %d;%d,%d\n\n", __func__, __LINE__, static_cast<int32_t>(n),
           static_cast<int32_t>(rec->in_channels));
    ret = -2;
  } else if (out->byteSize < static_cast<int64_t>(rec->out_channels) * 4) {
    ret = -5;
  } else {
    // The weights are out_channels rows of n values, followed by out_channels biases that are read
    // only when flag is non-zero. For example, with n = 128, 10 outputs and flag set, weights are
    // 0..1279, biases 1280..1289, and used is 1290.
    const float* bias = weights + static_cast<int64_t>(rec->out_channels) * n;
    for (int32_t o = 0; o < rec->out_channels; ++o) {
      const float* w = weights + o * n;
      float s = 0.0f;
      for (int64_t i = 0; i < n; ++i) s = s + x[i] * w[i];
      if (rec->flag != 0) s = s + bias[o];
      out->data[o] = s;
    }
    *used = rec->out_channels * static_cast<int32_t>(n) + (rec->flag != 0 ? rec->out_channels : 0);
  }
  // Release runs on every path after the copy step, including the -2 and -5 returns.
  vxnet::Release(&copy);
  return ret;
}

// ---- adaptive average pooling ----------------------------------------------------------------

namespace {

// The output size must lie between 1 and the input's (the window is in - out + 1).
bool AdaptiveSizeOk(const ST_CnnLayInOut& in, const NetLayerParam& r) {
  // kernel_w and kernel_h hold the output size, not a window size.
  return r.kernel_w >= 1 && r.kernel_h >= 1 && r.kernel_w <= in.width && r.kernel_h <= in.height;
}

}  // namespace

int32_t Net_AdaptiveAvgPool2d_OutSize_Infer(const ST_CnnLayInOut* in, ST_CnnLayInOut* out, const NetLayerParam* rec,
                                            int32_t /*reserved*/, int32_t* bytes, int32_t allocate) {
  if (in == nullptr || out == nullptr || rec == nullptr || bytes == nullptr) return -1;
  if (!AdaptiveSizeOk(*in, *rec)) return -2;
  out->width = rec->kernel_w;
  out->height = rec->kernel_h;
  out->channels = in->channels;
  *bytes = Bytes32(Count(*in) * 4);
  return allocate != 0 ? Vx_SafeAlloc_ST_CnnLayInOut(out) : 0;
}

int32_t Net_AdaptiveAvgPool2d_Infer(const ST_CnnLayInOut* in, ST_CnnLayInOut* out, const NetLayerParam* rec,
                                    int32_t /*reserved*/, const float* /*weights*/, int32_t* used) {
  if (in == nullptr || out == nullptr || rec == nullptr || in->data == nullptr || out->data == nullptr) return -1;
  if (!AdaptiveSizeOk(*in, *rec)) return -2;
  // Because the input is always copied, in and out may share one block.
  ST_CnnLayInOut copy;
  int32_t ret = TakeCopy(*in, &copy);
  if (ret != 0) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s[%05d]...Vx_SafeAlloc_ST_CnnLayInOut(),ret = %d;\n", __func__, __LINE__, ret);
    return ret;
  }
  const int32_t iw = in->width, ih = in->height, ch = in->channels;
  *used = 0;
  out->width = rec->kernel_w;
  out->height = rec->kernel_h;
  out->channels = static_cast<int16_t>(ch);
  if (out->byteSize < Count(*out) * 4) {
    ret = -4;
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s[%05d]...has error memory leak(),ret = %d;\n", __func__, __LINE__, ret);
  } else {
    const int32_t ow = out->width, oh = out->height;
    // The stride is 1 and the window is input minus output plus one. For example, width 7 pooled
    // to 1 gives one 7-wide window (a global average); 7 pooled to 3 gives 5-wide windows starting
    // at 0, 1 and 2.
    const int32_t wh = ih - oh + 1, ww = iw - ow + 1;
    const float div = static_cast<float>(wh * ww);
    for (int32_t c = 0; c < ch; ++c)
      for (int32_t oy = 0; oy < oh; ++oy)
        for (int32_t ox = 0; ox < ow; ++ox) {
          float s = 0.0f;
          for (int32_t y = oy; y < oy + wh; ++y)
            for (int32_t x = ox; x < ox + ww; ++x) s += copy.data[(static_cast<int64_t>(c) * ih + y) * iw + x];
          // Values are planar: each channel is a contiguous plane of oh x ow values.
          out->data[(static_cast<int64_t>(c) * oh + oy) * ow + ox] = s / div;
        }
  }
  vxnet::Release(&copy);
  return ret;
}

// ---- concatenation, channel multiply, same shape ---------------------------------------------

int32_t Net_My_cat_2_OutSize_Infer(const ST_CnnLayInOut* a, const ST_CnnLayInOut* b, ST_CnnLayInOut* out,
                                   const NetLayerParam* rec, int32_t /*reserved*/, int32_t* bytes) {
  if (a == nullptr || b == nullptr || out == nullptr || rec == nullptr || bytes == nullptr) return -1;
  // Only width and height must agree; the channel counts add up. No extra bytes are needed and
  // nothing is allocated here.
  if (a->width != b->width || a->height != b->height) return -2;
  out->width = a->width;
  out->height = a->height;
  out->channels = static_cast<int16_t>(a->channels + b->channels);
  *bytes = 0;
  return 0;
}

int32_t Net_My_cat_2_Infer(const ST_CnnLayInOut* a, const ST_CnnLayInOut* b, ST_CnnLayInOut* out,
                           const NetLayerParam* /*rec*/, int32_t /*reserved*/, const float* /*weights*/,
                           int32_t* used) {
  if (out == nullptr || out->data == nullptr || a == nullptr || b == nullptr) return -1;
  if (a->width != b->width || a->height != b->height) return -2;
  const int64_t na = Count(*a), nb = Count(*b);
  // Null input data and a too-small output share the code -1.
  if (a->data == nullptr || b->data == nullptr || out->byteSize < (na + nb) * 4) return -1;
  out->width = a->width;
  out->height = a->height;
  out->channels = static_cast<int16_t>(a->channels + b->channels);
  std::memcpy(out->data, a->data, static_cast<size_t>(na) * sizeof(float));
  // In planar layout b's planes can follow a's directly, with a's planes first.
  std::memcpy(out->data + na, b->data, static_cast<size_t>(nb) * sizeof(float));
  *used = 0;
  return 0;
}

int32_t Net_My_linear_mul_channel_OutSize_Infer(const ST_CnnLayInOut* x, const ST_CnnLayInOut* gate,
                                                ST_CnnLayInOut* out, const NetLayerParam* rec, int32_t /*reserved*/,
                                                int32_t* bytes) {
  if (x == nullptr || gate == nullptr || out == nullptr || rec == nullptr || bytes == nullptr) return -1;
  // gate must be a 1x1 vector holding one value per channel of x.
  if (gate->width != 1 || gate->height != 1 || gate->channels != x->channels) return -2;
  CopyShape(*x, out);
  *bytes = 0;
  return 0;
}

int32_t Net_My_linear_mul_channel_Infer(const ST_CnnLayInOut* x, const ST_CnnLayInOut* gate, ST_CnnLayInOut* out,
                                        const NetLayerParam* /*rec*/, int32_t /*reserved*/, const float* /*weights*/,
                                        int32_t* used) {
  if (out == nullptr || out->data == nullptr || x == nullptr || gate == nullptr || x->data == nullptr ||
      gate->data == nullptr)
    return -1;
  // Here the output shape must already equal x's, as set by the size pass; it is checked, not
  // rewritten.
  if (gate->width != 1 || gate->height != 1 || gate->channels != x->channels || out->width != x->width ||
      out->height != x->height || out->channels != x->channels || out->byteSize < Count(*x) * 4)
    return -2;
  const int64_t n = static_cast<int64_t>(x->width) * x->height;
  for (int32_t c = 0; c < x->channels; ++c) {
    const float g = gate->data[c];
    // Every value of channel c is multiplied by gate value c; for example, gate {2, 0.5} doubles
    // channel 0 and halves channel 1.
    for (int64_t i = 0; i < n; ++i) out->data[c * n + i] = x->data[c * n + i] * g;
  }
  *used = 0;
  return 0;
}

int32_t Net_SameShape_OutSize_Infer(const ST_CnnLayInOut* in, ST_CnnLayInOut* out, const NetLayerParam* rec,
                                    int32_t reserved, int32_t* bytes, int32_t allocate) {
  // A non-null rec with a non-zero reserved argument is refused. When rec is null, reserved is not
  // checked.
  if ((rec != nullptr && reserved != 0) || in == nullptr || out == nullptr || bytes == nullptr) return -1;
  CopyShape(*in, out);
  *bytes = 0;
  return allocate != 0 ? Vx_SafeAlloc_ST_CnnLayInOut(out) : 0;
}

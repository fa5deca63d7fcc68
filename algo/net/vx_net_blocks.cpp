// The Ghost module (with and without activation), the squeeze-and-excitation layer and the two
// Ghost bottlenecks. No residual connection anywhere.
#include "net/vx_net_internal.h"

using vxnet::Bytes32;
using vxnet::Count;
using vxnet::Release;
using vxnet::TensorBytes;

// ---- Ghost module ----------------------------------------------------------------------------

namespace {

// Shape pass of a Ghost module: rec[0] is the primary convolution from the input, rec[1] the cheap
// convolution on its result, and the two results are joined along channels. The byte need is the
// larger convolution need plus both intermediate tensors; two 8-channel 16 x 16 results add 2 x
// 2048 x 4 = 16384 bytes.
int32_t GhostModuleShape(const char* name, const ST_CnnLayInOut* in, ST_CnnLayInOut* out, const NetLayerParam* rec,
                         int32_t* bytes) {
  if (in == nullptr || out == nullptr || rec == nullptr || bytes == nullptr) {
    VX_NET_BAD_ARGS(name);
    return -1;
  }
  // Zero shapes, with allocate 0 below, so this pass takes nothing from the pool.
  ST_CnnLayInOut p = vxnet::Shape(0, 0, 0), g = vxnet::Shape(0, 0, 0);
  int32_t s1 = 0, s2 = 0;
  int32_t ret = Net_Conv2d_OutSize_Infer(in, &p, &rec[0], 0, &s1, 0);
  if (ret == 0) ret = Net_Conv2d_OutSize_Infer(&p, &g, &rec[1], 0, &s2, 0);
  if (ret != 0) {
    VX_NET_FAIL(name, Net_Conv2d_OutSize_Infer, ret);
    return ret;
  }
  // The cheap convolution must keep the primary result's plane size because the concatenation
  // joins them channel by channel; a mismatch is reported against the concatenation with -2.
  if (p.width != g.width || p.height != g.height) {
    VX_NET_FAIL(name, Net_My_cat_2_OutSize_Infer, -2);
    return -2;
  }
  out->width = p.width;
  out->height = p.height;
  out->channels = static_cast<int16_t>(p.channels + g.channels);
  *bytes = Bytes32(std::max({s1, s2, 0}) + (Count(p) + Count(g)) * 4);
  return 0;
}

// Forward pass: convolution, batch norm and, when activate is set, the leaky rectifier on each
// branch, then the concatenation into out; w walks the weights, advanced by each step's used
// count.
int32_t GhostModule(const char* name, bool activate, const ST_CnnLayInOut* in, ST_CnnLayInOut* out,
                    const NetLayerParam* rec, const float* weights, int32_t* used) {
  if (rec == nullptr) {
    VX_NET_FAIL(name, Net_Conv2d_OutSize_Infer, -1);
    return -1;
  }
  // Both records are initialised before any jump to done, so the releases there always see
  // initialised records.
  ST_CnnLayInOut p, g;
  Vx_Init_ST_CnnLayInOut(&p);
  Vx_Init_ST_CnnLayInOut(&g);
  int32_t b = 0, u = 0;
  const float* w = weights;
  // With allocate set, the shape pass also takes storage: p first, then g above it in the
  // stack-ordered pool; b only receives the byte figure.
  int32_t ret = Net_Conv2d_OutSize_Infer(in, &p, &rec[0], 0, &b, 1);
  if (ret == 0) ret = Net_Conv2d_OutSize_Infer(&p, &g, &rec[1], 0, &b, 1);
  if (ret != 0) {
    VX_NET_FAIL(name, Net_Conv2d_OutSize_Infer, ret);
    goto done;
  }
  // Every step below reads and writes its own tensor, or runs in place on a copy of the record.
#define VX_NET_STEP(op, ...)          \
  if ((ret = op(__VA_ARGS__)) != 0) { \
    VX_NET_FAIL(name, op, ret);       \
    goto done;                        \
  }
  {
    ST_CnnLayInOut t;
    VX_NET_STEP(Net_Conv2d_Infer, in, &p, &rec[0], 0, w, &u);
    w += u;
    // t copies the record so the normalisation runs in place, p being both source and target.
    t = p;
    VX_NET_STEP(Net_BatchNorm2d_Infer, &t, &p, nullptr, 0, w, &u);
    w += u;
    if (activate) {
      t = p;
      VX_NET_STEP(Net_LeakyReLU_Infer, &t, &p, nullptr, 0, w, &u);
    }
    VX_NET_STEP(Net_Conv2d_Infer, &p, &g, &rec[1], 0, w, &u);
    w += u;
    t = g;
    VX_NET_STEP(Net_BatchNorm2d_Infer, &t, &g, nullptr, 0, w, &u);
    w += u;
    if (activate) {
      t = g;
      VX_NET_STEP(Net_LeakyReLU_Infer, &t, &g, nullptr, 0, w, &u);
    }
    // The concatenation cannot run in place, so it reads p and g and writes the caller's out,
    // which must already hold data.
    VX_NET_STEP(Net_My_cat_2_Infer, &p, &g, out, nullptr, 0, w, &u);
  }
  *used = static_cast<int32_t>(w - weights);
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s, len = %d\n", name, *used);
done:
  // g was taken after p, so it goes back first.
  Release(&g);
  Release(&p);
  return ret;
}

}  // namespace

// Activation does not change shapes, so both variants share one shape pass.
int32_t Net_GhostModule_OutSize_Infer(const ST_CnnLayInOut* in, ST_CnnLayInOut* out, const NetLayerParam* rec,
                                      int32_t /*reserved*/, int32_t* bytes) {
  return GhostModuleShape(__func__, in, out, rec, bytes);
}

int32_t Net_GhostModule_v1_OutSize_Infer(const ST_CnnLayInOut* in, ST_CnnLayInOut* out, const NetLayerParam* rec,
                                         int32_t /*reserved*/, int32_t* bytes) {
  return GhostModuleShape(__func__, in, out, rec, bytes);
}

// true: a leaky rectifier after each branch's normalisation; the v1 variant below passes false and
// omits it.
int32_t Net_GhostModule_Infer(const ST_CnnLayInOut* in, ST_CnnLayInOut* out, const NetLayerParam* rec,
                              int32_t /*reserved*/, const float* weights, int32_t* used) {
  return GhostModule(__func__, true, in, out, rec, weights, used);
}

int32_t Net_GhostModule_v1_Infer(const ST_CnnLayInOut* in, ST_CnnLayInOut* out, const NetLayerParam* rec,
                                 int32_t /*reserved*/, const float* weights, int32_t* used) {
  return GhostModule(__func__, false, in, out, rec, weights, used);
}

// ---- squeeze and excitation ------------------------------------------------------------------

int32_t Net_SELayer_OutSize_Infer(const ST_CnnLayInOut* in, ST_CnnLayInOut* out, const NetLayerParam* rec,
                                  int32_t /*reserved*/, int32_t* bytes) {
  static const char* const name = __func__;
  // rec[0] pools, rec[1] and rec[2] are the two linear layers, and the gate scales the input per
  // channel, so the output keeps the input's shape.
  if (in == nullptr || out == nullptr || rec == nullptr || bytes == nullptr) {
    VX_NET_BAD_ARGS(name);
    return -1;
  }
  ST_CnnLayInOut a = vxnet::Shape(0, 0, 0);
  int32_t s = 0;
  int32_t ret = Net_AdaptiveAvgPool2d_OutSize_Infer(in, &a, &rec[0], 0, &s, 0);
  if (ret != 0) {
    VX_NET_FAIL(name, Net_AdaptiveAvgPool2d_OutSize_Infer, ret);
    return ret;
  }
  // The pooled element count must feed the first linear layer and its outputs the second; the
  // second's outputs must match the input channels, one gate value per channel. E.g. 16 channels
  // pooled to 1 x 1 give 16, then 16 -> 4 -> 16.
  if (Count(a) != rec[1].in_channels || rec[1].out_channels != rec[2].in_channels) {
    VX_NET_FAIL(name, Net_Linear_OutSize_Infer, -2);
    return -2;
  }
  if (in->channels != rec[2].out_channels) {
    VX_NET_FAIL(name, Net_My_linear_mul_channel_OutSize_Infer, -2);
    return -2;
  }
  // Scratch is the largest of the pool's need and each linear layer's input in bytes, with the
  // three intermediate tensors on top: in the 16 -> 4 -> 16 example, max(s, 64, 16) plus (16 + 4 +
  // 16) x 4 = 144 bytes.
  s = std::max({s, rec[1].in_channels * 4, rec[2].in_channels * 4});
  out->width = in->width;
  out->height = in->height;
  out->channels = in->channels;
  *bytes = Bytes32(s + (Count(a) + rec[1].out_channels + rec[2].out_channels) * 4);
  return 0;
}

// Forward pass: pool into a, two linear layers each followed by an in-place leaky rectifier, then
// the input scaled per channel by l2 into out.
int32_t Net_SELayer_Infer(const ST_CnnLayInOut* in, ST_CnnLayInOut* out, const NetLayerParam* rec, int32_t /*reserved*/,
                          const float* weights, int32_t* used) {
  static const char* const name = __func__;
  if (rec == nullptr) {
    VX_NET_FAIL(name, Net_AdaptiveAvgPool2d_OutSize_Infer, -1);
    return -1;
  }
  // All three records are initialised before any jump to done, so every release there sees an
  // initialised record whichever step fails.
  ST_CnnLayInOut a, l1, l2;
  Vx_Init_ST_CnnLayInOut(&a);
  Vx_Init_ST_CnnLayInOut(&l1);
  Vx_Init_ST_CnnLayInOut(&l2);
  int32_t b = 0, u = 0;
  const float* w = weights;
  // a, l1 and l2 are taken in this order and released in reverse at done.
  int32_t ret = Net_AdaptiveAvgPool2d_OutSize_Infer(in, &a, &rec[0], 0, &b, 1);
  if (ret != 0) {
    VX_NET_FAIL(name, Net_AdaptiveAvgPool2d_OutSize_Infer, ret);
    goto done;
  }
  ret = Net_Linear_OutSize_Infer(&a, &l1, &rec[1], 0, &b, 1);
  if (ret == 0) ret = Net_Linear_OutSize_Infer(&l1, &l2, &rec[2], 0, &b, 1);
  if (ret != 0) {
    VX_NET_FAIL(name, Net_Linear_OutSize_Infer, ret);
    goto done;
  }
  {
    ST_CnnLayInOut t;
    // in is read again by the final multiply, so no earlier step writes to it.
    VX_NET_STEP(Net_AdaptiveAvgPool2d_Infer, in, &a, &rec[0], 0, w, &u);
    VX_NET_STEP(Net_Linear_Infer, &a, &l1, &rec[1], 0, w, &u);
    w += u;
    t = l1;
    VX_NET_STEP(Net_LeakyReLU_Infer, &t, &l1, nullptr, 0, w, &u);
    VX_NET_STEP(Net_Linear_Infer, &l1, &l2, &rec[2], 0, w, &u);
    w += u;
    t = l2;
    VX_NET_STEP(Net_LeakyReLU_Infer, &t, &l2, nullptr, 0, w, &u);
    // The gate is the leaky rectifier's output, no sigmoid: a negative gate flips its channel.
    VX_NET_STEP(Net_My_linear_mul_channel_Infer, in, &l2, out, nullptr, 0, w, &u);
  }
  *used = static_cast<int32_t>(w - weights);
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s, len = %d\n", name, *used);
done:
  Release(&l2);
  Release(&l1);
  Release(&a);
  return ret;
}

// ---- bottlenecks -----------------------------------------------------------------------------

namespace {

// Both bottlenecks: Ghost module into the work tensor T, [strided depthwise convolution and its
// batch norm in place,] SE in place, Ghost module v1 into the output. strided selects the second
// kind (eight records instead of seven).
int32_t BottleneckShape(const char* name, bool strided, const ST_CnnLayInOut* in, ST_CnnLayInOut* out,
                        const NetLayerParam* rec, int32_t* bytes, int32_t* workBytes) {
  // bytes is zeroed first, so a caller that passed it sees 0 on any failure below.
  if (bytes != nullptr) *bytes = 0;
  if (in == nullptr || out == nullptr || rec == nullptr || bytes == nullptr) {
    VX_NET_BAD_ARGS(name);
    return -1;
  }
  // Record layout: Ghost module 0-1, the strided convolution at 2 when strided, SE the next three,
  // the Ghost module v1 the last two, so se + 3 starts the final module.
  const NetLayerParam* se = rec + (strided ? 3 : 2);
  ST_CnnLayInOut s1 = vxnet::Shape(0, 0, 0), s2 = s1, s3 = s1, o = s1;
  int32_t m1 = 0, mc = 0, m2 = 0, m3 = 0;
  int32_t ret = Net_GhostModule_OutSize_Infer(in, &s1, rec, 0, &m1);
  if (ret != 0) {
    VX_NET_FAIL(name, Net_GhostModule_OutSize_Infer, ret);
    return ret;
  }
  // Without the strided convolution, SE sees the first module's shape unchanged.
  s2 = s1;
  if (strided && (ret = Net_Conv2d_OutSize_Infer(&s1, &s2, &rec[2], 0, &mc, 0)) != 0) {
    VX_NET_FAIL(name, Net_Conv2d_OutSize_Infer, ret);
    return ret;
  }
  if ((ret = Net_SELayer_OutSize_Infer(&s2, &s3, se, 0, &m2)) != 0) {
    VX_NET_FAIL(name, Net_SELayer_OutSize_Infer, ret);
    return ret;
  }
  if ((ret = Net_GhostModule_v1_OutSize_Infer(&s3, &o, se + 3, 0, &m3)) != 0) {
    VX_NET_FAIL(name, Net_GhostModule_v1_OutSize_Infer, ret);
    return ret;
  }
  // The work tensor holds each of the three intermediate shapes in turn, so it is sized for the
  // largest.
  const int32_t t = std::max({TensorBytes(s1), TensorBytes(s2), TensorBytes(s3)});
  out->width = o.width;
  out->height = o.height;
  out->channels = o.channels;
  *bytes = Bytes32(static_cast<int64_t>(t) + std::max({m1, mc, m2, m3}));
  if (workBytes != nullptr) *workBytes = t;
  return 0;
}

// Forward pass: one work tensor holds every intermediate result, updated in place; only the final
// module writes to out.
int32_t Bottleneck(const char* name, bool strided, const ST_CnnLayInOut* in, ST_CnnLayInOut* out,
                   const NetLayerParam* rec, const float* weights, int32_t* used) {
  const NetLayerParam* se = rec + (strided ? 3 : 2);
  ST_CnnLayInOut work, shape = vxnet::Shape(0, 0, 0), t;
  Vx_Init_ST_CnnLayInOut(&work);
  int32_t b = 0, size = 0, u = 0;
  const float* w = weights;
  // The work tensor's size is that of its largest shape; only the bytes of the shape pass are
  // not needed here.
  int32_t ret = BottleneckShape(name, strided, in, &shape, rec, &b, &size);
  // Nothing has been taken from the pool yet, so a failed shape pass returns without a release.
  if (ret != 0) return ret;
  if ((ret = VxSafeAllocCnnInOut(&work, size)) != 0) {
    VX_NET_FAIL(name, VxSafeAllocCnnInOut, ret);
    return ret;
  }
  // The modules and the SE layer release their own tensors before returning, so work stays this
  // function's topmost block and its release at done keeps the stack order.
  VX_NET_STEP(Net_GhostModule_Infer, in, &work, rec, 0, w, &u);
  w += u;
  if (strided) {
    // The convolution and normalisation run in place on work, each given a fresh copy of its
    // record as input.
    t = work;
    VX_NET_STEP(Net_Conv2d_Infer, &t, &work, &rec[2], 0, w, &u);
    w += u;
    t = work;
    VX_NET_STEP(Net_BatchNorm2d_Infer, &t, &work, nullptr, 0, w, &u);
    w += u;
  }
  t = work;
  VX_NET_STEP(Net_SELayer_Infer, &t, &work, se, 0, w, &u);
  w += u;
  t = work;
  // The final module ends in a concatenation, which cannot run in place, so it writes to out
  // rather than to work.
  VX_NET_STEP(Net_GhostModule_v1_Infer, &t, out, se + 3, 0, w, &u);
  w += u;
  *used = static_cast<int32_t>(w - weights);
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s, len = %d\n", name, *used);
done:
  // Reached on success and after any failed step, so work is released on both paths.
  Release(&work);
  return ret;
}

}  // namespace

#undef VX_NET_STEP

// Public shape passes need no work size, hence the null pointer.
int32_t Net_GhostBottleneck_OutSize_Infer(const ST_CnnLayInOut* in, ST_CnnLayInOut* out, const NetLayerParam* rec,
                                          int32_t /*reserved*/, int32_t* bytes) {
  return BottleneckShape(__func__, false, in, out, rec, bytes, nullptr);
}

int32_t Net_GhostBottleneck_v1_OutSize_Infer(const ST_CnnLayInOut* in, ST_CnnLayInOut* out, const NetLayerParam* rec,
                                             int32_t /*reserved*/, int32_t* bytes) {
  return BottleneckShape(__func__, true, in, out, rec, bytes, nullptr);
}

// false: seven records, no strided convolution.
int32_t Net_GhostBottleneck_Infer(const ST_CnnLayInOut* in, ST_CnnLayInOut* out, const NetLayerParam* rec,
                                  int32_t /*reserved*/, const float* weights, int32_t* used) {
  return Bottleneck(__func__, false, in, out, rec, weights, used);
}

// true: eight records, with the strided convolution and its batch norm between the first module
// and SE.
int32_t Net_GhostBottleneck_v1_Infer(const ST_CnnLayInOut* in, ST_CnnLayInOut* out, const NetLayerParam* rec,
                                     int32_t /*reserved*/, const float* weights, int32_t* used) {
  return Bottleneck(__func__, true, in, out, rec, weights, used);
}

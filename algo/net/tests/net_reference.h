// Plain reference of the classifier engine for the tests and the benchmark: every layer, block
// and net written the straight way (direct loops from the input, no pool, no padded copies), in
// the engine's floating-point operation order, so the engine must equal it bit for bit.
#pragma once

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "net/vx_net.h"
#include "net/vx_net_defs.h"

namespace netref {

// Values are stored channel-major, at (ch * h + y) * w + x; with w = 4 and h = 3, at(1, 2, 3) is
// element (1 * 3 + 2) * 4 + 3 = 23.
struct Tensor {
  int32_t w = 0, h = 0, c = 0;
  std::vector<float> v;

  Tensor() = default;
  Tensor(int32_t width, int32_t height, int32_t channels)
      : w(width), h(height), c(channels), v(static_cast<size_t>(width) * height * channels, 0.0f) {}
  float& at(int32_t ch, int32_t y, int32_t x) { return v[(static_cast<size_t>(ch) * h + y) * w + x]; }
  float at(int32_t ch, int32_t y, int32_t x) const { return v[(static_cast<size_t>(ch) * h + y) * w + x]; }
  // The value at (y, x) of a zero-padded view: 0 outside the tensor.
  float padded(int32_t ch, int32_t y, int32_t x) const {
    // Only y and x are range-checked; ch must already be a valid channel. Conv and Pool rely on
    // this to index from minus the padding without building a padded copy.
    return y < 0 || x < 0 || y >= h || x >= w ? 0.0f : at(ch, y, x);
  }
};

// A weight cursor that refuses to read past the end of its array.
struct Weights {
  const float* p;
  size_t n;
  size_t pos = 0;
  // Weights are handed out strictly in call order, so the layers must be called in the same order
  // as the stream's layout. With n = 10 and pos = 8, take(3) throws and leaves pos at 8.
  const float* take(size_t k) {
    if (pos + k > n) throw std::out_of_range("weight stream too short");
    const float* r = p + pos;
    pos += k;
    return r;
  }
};

// p is the already padded extent, and integer division truncates. For 40 columns with pad 1,
// kernel 3, dilation 1 and stride 2: (42 - 2 - 1) / 2 + 1 = 20.
inline int32_t OutExtent(int32_t p, int32_t k, int32_t d, int32_t s) { return (p - d * (k - 1) - 1) / s + 1; }

// Bias first, then each input channel of the group (o mod groups) in order; each channel's sum
// over rows then columns of the kernel, from the first product.
inline Tensor Conv(const Tensor& in, const NetLayerParam& r, Weights& wts) {
  const int32_t ow = OutExtent(in.w + 2 * r.pad_w, r.kernel_w, r.dilation_w, r.stride_w);
  const int32_t oh = OutExtent(in.h + 2 * r.pad_h, r.kernel_h, r.dilation_h, r.stride_h);
  Tensor out(ow, oh, r.out_channels);
  // g is the number of input channels per group. Output o reads group o mod groups: with 8 inputs
  // and 2 groups, g = 4 and o = 3 reads channels 4 to 7.
  const int32_t g = r.in_channels / r.groups, taps = r.kernel_h * r.kernel_w;
  // The kernel block is out_channels x g x taps floats. A bias of out_channels floats follows it
  // only when flag is nonzero.
  const float* k = wts.take(static_cast<size_t>(r.out_channels) * g * taps);
  const float* bias = r.flag != 0 ? wts.take(r.out_channels) : nullptr;
  for (int32_t o = 0; o < r.out_channels; ++o)
    for (int32_t oy = 0; oy < oh; ++oy)
      for (int32_t ox = 0; ox < ow; ++ox) {
        float acc = 0.0f;
        if (bias != nullptr) acc += bias[o];
        for (int32_t j = 0; j < g; ++j) {
          const int32_t ic = (o % r.groups) * g + j;
          const float* kk = k + (static_cast<size_t>(o) * g + j) * taps;
          float s = 0.0f;
          for (int32_t ky = 0; ky < r.kernel_h; ++ky)
            for (int32_t kx = 0; kx < r.kernel_w; ++kx) {
              const float prod = in.padded(ic, oy * r.stride_h + ky * r.dilation_h - r.pad_h,
                                           ox * r.stride_w + kx * r.dilation_w - r.pad_w) *
                                 kk[ky * r.kernel_w + kx];
              // The first product is assigned rather than added to 0, so a sum whose products are
              // all -0.0f stays -0.0f (0.0f + -0.0f would give +0.0f).
              s = (ky == 0 && kx == 0) ? prod : s + prod;
            }
          // Each channel's partial sum is rounded on its own before it joins acc, which holds the
          // bias first.
          acc += s;
        }
        out.at(o, oy, ox) = acc;
      }
  return out;
}

// Max (from -1e7) or mean over adjacent taps of the zero-padded input; ceil mode adds zeros
// below and right.
inline Tensor Pool(const Tensor& in, const NetLayerParam& r, bool max) {
  int32_t pw = in.w + 2 * r.pad_w, ph = in.h + 2 * r.pad_h;
  if (r.flag > 0) {
    // Ceil mode always adds at least one stride. For pw = 11, kernel 3, dilation 1 and stride 2,
    // the remainder is 0, so pw becomes 13 and the output width is 6 instead of 5.
    pw += r.stride_w - ((pw - r.dilation_w * (r.kernel_w - 1) - 1) % r.stride_w);
    ph += r.stride_h - ((ph - r.dilation_h * (r.kernel_h - 1) - 1) % r.stride_h);
  }
  Tensor out(OutExtent(pw, r.kernel_w, r.dilation_w, r.stride_w), OutExtent(ph, r.kernel_h, r.dilation_h, r.stride_h),
             in.c);
  for (int32_t ch = 0; ch < in.c; ++ch)
    for (int32_t oy = 0; oy < out.h; ++oy)
      for (int32_t ox = 0; ox < out.w; ++ox) {
        // A window whose values are all below -1e7 yields -1e7. Zeros from padding also compete in
        // the max.
        float acc = max ? -1e7f : 0.0f;
        for (int32_t ky = 0; ky < r.kernel_h; ++ky)
          for (int32_t kx = 0; kx < r.kernel_w; ++kx) {
            const float v = in.padded(ch, oy * r.stride_h + ky - r.pad_h, ox * r.stride_w + kx - r.pad_w);
            if (max)
              acc = v > acc ? v : acc;
            else
              acc += v;
          }
        // The mean always divides by the full kernel area, padded zeros included.
        out.at(ch, oy, ox) = max ? acc : acc / static_cast<float>(r.kernel_h * r.kernel_w);
      }
  return out;
}

// Batch normalisation, 2d or 1d: (x - p0) * p1 + p2.
inline Tensor BatchNorm(const Tensor& in, Weights& wts) {
  // The stream holds three arrays of in.c floats: the value subtracted, then the multiplier, then
  // the offset.
  const float* p = wts.take(3 * static_cast<size_t>(in.c));
  Tensor out = in;
  for (int32_t ch = 0; ch < in.c; ++ch)
    for (int32_t y = 0; y < in.h; ++y)
      for (int32_t x = 0; x < in.w; ++x) out.at(ch, y, x) = (in.at(ch, y, x) - p[ch]) * p[in.c + ch] + p[2 * in.c + ch];
  return out;
}

// Negative values are scaled by 0.01 and all other values pass through unchanged.
inline Tensor LeakyReLU(const Tensor& in) {
  Tensor out = in;
  for (float& x : out.v)
    if (x < 0.0f) x = x * 0.01f;
  return out;
}

inline Tensor Linear(const Tensor& in, const NetLayerParam& r, Weights& wts) {
  // Any shape is accepted as long as its total count equals in_channels; it is read flat in
  // channel-major order.
  if (static_cast<int32_t>(in.v.size()) != r.in_channels) throw std::invalid_argument("linear input count");
  const float* w = wts.take(static_cast<size_t>(r.out_channels) * r.in_channels);
  const float* b = r.flag != 0 ? wts.take(r.out_channels) : nullptr;
  Tensor out(1, 1, r.out_channels);
  for (int32_t o = 0; o < r.out_channels; ++o) {
    float s = 0.0f;
    // Products are summed left to right, and the bias is added last, unlike Conv, which starts
    // from the bias.
    for (int32_t i = 0; i < r.in_channels; ++i) s = s + in.v[i] * w[static_cast<size_t>(o) * r.in_channels + i];
    if (b != nullptr) s = s + b[o];
    out.v[o] = s;
  }
  return out;
}

// Windows of in - out + 1, one step apart.
inline Tensor AdaptiveAvgPool(const Tensor& in, const NetLayerParam& r) {
  // The output size comes from the record's kernel fields. For 5 input columns and 2 output
  // columns, ww = 4, so the windows cover columns 0 to 3 and 1 to 4.
  Tensor out(r.kernel_w, r.kernel_h, in.c);
  const int32_t wh = in.h - out.h + 1, ww = in.w - out.w + 1;
  for (int32_t ch = 0; ch < in.c; ++ch)
    for (int32_t oy = 0; oy < out.h; ++oy)
      for (int32_t ox = 0; ox < out.w; ++ox) {
        float s = 0.0f;
        for (int32_t y = oy; y < oy + wh; ++y)
          for (int32_t x = ox; x < ox + ww; ++x) s += in.at(ch, y, x);
        out.at(ch, oy, ox) = s / static_cast<float>(wh * ww);
      }
  return out;
}

inline Tensor Cat(const Tensor& a, const Tensor& b) {
  // a and b must share w and h; with channel-major storage, concatenation just appends b's values
  // after a's.
  Tensor out(a.w, a.h, a.c + b.c);
  std::copy(a.v.begin(), a.v.end(), out.v.begin());
  std::copy(b.v.begin(), b.v.end(), out.v.begin() + static_cast<ptrdiff_t>(a.v.size()));
  return out;
}

inline Tensor MulChannel(const Tensor& x, const Tensor& gate) {
  Tensor out = x;
  for (int32_t ch = 0; ch < x.c; ++ch)
    for (int32_t y = 0; y < x.h; ++y)
      for (int32_t xx = 0; xx < x.w; ++xx) out.at(ch, y, xx) = x.at(ch, y, xx) * gate.v[ch];
  return out;
}

// ---- blocks ----------------------------------------------------------------------------------

inline Tensor GhostModule(const Tensor& in, const NetLayerParam* r, bool act, Weights& w) {
  // Two records are used, and the weights are taken in the order conv, batch norm, conv, batch
  // norm. The output has p.c + g.c channels.
  Tensor p = BatchNorm(Conv(in, r[0], w), w);
  if (act) p = LeakyReLU(p);
  Tensor g = BatchNorm(Conv(p, r[1], w), w);
  if (act) g = LeakyReLU(g);
  return Cat(p, g);
}

inline Tensor SELayer(const Tensor& in, const NetLayerParam* r, Weights& w) {
  const Tensor a = AdaptiveAvgPool(in, r[0]);
  const Tensor l1 = LeakyReLU(Linear(a, r[1], w));
  const Tensor l2 = LeakyReLU(Linear(l1, r[2], w));
  return MulChannel(in, l2);
}

inline Tensor GhostBottleneck(const Tensor& in, const NetLayerParam* r, Weights& w) {
  // Seven records are used: r[0..1] for the first ghost module, r[2..4] for SE (pool, linear,
  // linear), and r[5..6] for the second ghost module, which has no activation.
  const Tensor t = SELayer(GhostModule(in, r, true, w), r + 2, w);
  return GhostModule(t, r + 5, false, w);
}

inline Tensor GhostBottleneckV1(const Tensor& in, const NetLayerParam* r, Weights& w) {
  Tensor t = GhostModule(in, r, true, w);
  // The V1 form adds a conv with batch norm at r[2], which shifts SE to r[3..5] and the last ghost
  // module to r[6..7], eight records in all.
  t = BatchNorm(Conv(t, r[2], w), w);
  t = SELayer(t, r + 3, w);
  return GhostModule(t, r + 6, false, w);
}

// ---- nets ------------------------------------------------------------------------------------

inline std::vector<NetLayerParam> Records(const int16_t (*table)[VX_NET_RECORD_VALUES], int32_t count) {
  // Each row's twelve int16 values fill the NetLayerParam fields by position.
  std::vector<NetLayerParam> r(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i)
    r[i] = NetLayerParam{table[i][0], table[i][1], table[i][2], table[i][3], table[i][4],  table[i][5],
                         table[i][6], table[i][7], table[i][8], table[i][9], table[i][10], table[i][11]};
  return r;
}

// Every step's output of a net, in order (the last is the net's output).
inline std::vector<Tensor> Net(const VxNetDef& def, const Tensor& input, Weights& w) {
  const std::vector<NetLayerParam> recs = Records(def.records, def.recordCount);
  std::vector<Tensor> outs;
  Tensor x = input;
  for (int32_t i = 0; i < def.stepCount; ++i) {
    const VxNetStep& s = def.steps[i];
    // A negative record index gives a null pointer. Only the ops that dereference r need a valid
    // record; recs.at throws for an index past the table.
    const NetLayerParam* r = s.record >= 0 ? &recs.at(static_cast<size_t>(s.record)) : nullptr;
    switch (s.op) {
      case VX_NET_CONV: x = Conv(x, *r, w); break;
      case VX_NET_BATCHNORM2D:
      case VX_NET_BATCHNORM1D: x = BatchNorm(x, w); break;
      case VX_NET_LEAKYRELU: x = LeakyReLU(x); break;
      case VX_NET_BOTTLENECK: x = GhostBottleneck(x, r, w); break;
      case VX_NET_BOTTLENECK_V1: x = GhostBottleneckV1(x, r, w); break;
      case VX_NET_MAXPOOL: x = Pool(x, *r, true); break;
      case VX_NET_LINEAR: x = Linear(x, *r, w); break;
    }
    // A copy of every step's result is kept so that tests can compare intermediate outputs. An op
    // absent from the switch leaves x unchanged but still adds an entry.
    outs.push_back(x);
  }
  return outs;
}

}  // namespace netref

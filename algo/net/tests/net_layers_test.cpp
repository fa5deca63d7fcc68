// Convolution, padding, pooling, normalisation, activation, linear and channel layers: the
// figures of their contracts, the refusals, and bit-for-bit agreement with the plain reference.
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "net/tests/net_test_util.h"

namespace net_layers_test {

namespace {

using netref::Tensor;
using nettest::RandomTensor;
using nettest::RandomWeights;
using nettest::View;

using LayerFn = int32_t (*)(const ST_CnnLayInOut*, ST_CnnLayInOut*, const NetLayerParam*, int32_t, const float*,
                            int32_t*);

// Fills NetLayerParam in the order the constructor lists its fields: input channels, kernel height
// and width, output channels, then strides, dilations and paddings (height before width each
// time), groups and flag. The defaults give a stride-1, undilated, unpadded, single-group record
// with flag 0. Pooling records pass -1 for both channel counts.
NetLayerParam Rec(int16_t in, int16_t kh, int16_t kw, int16_t out, int16_t sh = 1, int16_t sw = 1, int16_t dh = 1,
                  int16_t dw = 1, int16_t ph = 0, int16_t pw = 0, int16_t groups = 1, int16_t flag = 0) {
  return NetLayerParam{in, kh, kw, out, sh, sw, dh, dw, ph, pw, groups, flag};
}

class NetLayerTest : public nettest::NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    // Every test starts with a pool sized 4 << 20; SameShapePass swaps it for one sized 1024.
    MakePool(4 << 20);
  }

  // Counts log entries that equal text exactly, trailing newline included.
  size_t CountLogs(const std::string& text) const {
    size_t n = 0;
    for (const std::string& t : LogTexts()) n += t == text;
    return n;
  }

  // Runs a one-input layer on `in`, out of place or in place (the input a copy of the output
  // record); the result as a plain tensor, `used` through the pointer.
  Tensor Run(LayerFn fn, const Tensor& in, const NetLayerParam* rec, const float* w, bool inPlace, int32_t* used,
             int32_t outBytes) {
    ST_CnnLayInOut src = Take(in);
    // In place, out copies src's record, so both share one data block and the layer reads and
    // writes the same floats.
    ST_CnnLayInOut out = inPlace ? src : TakeBytes(outBytes);
    if (inPlace && outBytes > src.byteSize) {
      // In place needs a block that holds both: a fresh one, filled with the input.
      out = TakeBytes(outBytes);
      CopyShape(src, &out);
      std::memcpy(out.data, src.data, static_cast<size_t>(src.byteSize));
    }
    // In place, the layer gets the output record as its input too, so it reads the copied data
    // whenever a fresh block was taken.
    ST_CnnLayInOut arg = out;
    if (!inPlace) arg = src;
    // -7 is not a weight count any layer reports, so a layer that never sets used leaves a visible
    // mark.
    int32_t u = -7;
    const int32_t ret = Call([&] { return fn(&arg, &out, rec, 0, w, &u); });
    EXPECT_EQ(ret, 0);
    *used = u;
    // The result is copied out before the blocks are freed. A failed call yields an empty tensor,
    // and the EXPECT above has already recorded the failure.
    Tensor result = ret == 0 ? View(out) : Tensor();
    // When out still shares src's block, freeing it as well would free that block twice.
    if (out.data != src.data) Vx_Free_ST_CnnLayInOut(&out);
    Vx_Free_ST_CnnLayInOut(&src);
    return result;
  }

  static void CopyShape(const ST_CnnLayInOut& from, ST_CnnLayInOut* to) {
    to->width = from.width;
    to->height = from.height;
    to->channels = from.channels;
  }
};

// Shapes must match before any element is compared. Elements are compared as bits, so -0 against 0
// and differing NaNs count as mismatches, and only the first mismatch is reported.
void ExpectBitEqual(const Tensor& want, const Tensor& got) {
  ASSERT_EQ(got.w, want.w);
  ASSERT_EQ(got.h, want.h);
  ASSERT_EQ(got.c, want.c);
  for (size_t i = 0; i < want.v.size(); ++i)
    if (std::memcmp(&want.v[i], &got.v[i], sizeof(float)) != 0) {
      ADD_FAILURE() << "element " << i << ": reference " << want.v[i] << ", engine " << got.v[i];
      return;
    }
}

// ---- figures ---------------------------------------------------------------------------------

struct ConvFigure {
  const char* what;
  Tensor in;
  NetLayerParam rec;
  // The expected output width, height and channels, the byte figure from the shape pass, and the
  // number of weights the layer consumes.
  int32_t ow, oh, oc, bytes, used;
};

TEST_F(NetLayerTest, ConvolutionShapesBytesAndWeightCounts) {
  // Bytes are the padded input over all channels plus one output plane, in floats times 4: 42*42 +
  // 40*40 = 3364 floats = 13456 bytes in the first case. The third case pads width by 1 only, so
  // it is 196*42 + 40*90, with height (196 - 4*(5 - 1) - 1) / 2 + 1 = 90. Weights are out * (in /
  // groups) * kh * kw, plus one per output channel when flag is 1, so the third case uses 4*1*5*3
  // + 4 = 64.
  const std::vector<ConvFigure> cases = {
      {"3x3 padding 1", Tensor(40, 40, 1), Rec(1, 3, 3, 8, 1, 1, 1, 1, 1, 1), 40, 40, 8, 13456, 72},
      {"depthwise stride 2", Tensor(40, 40, 4), Rec(4, 3, 3, 4, 2, 2, 1, 1, 1, 1, 4), 20, 20, 4,
       (4 * 42 * 42 + 400) * 4, 36},
      {"5x3 dilated 4, stride 2", Tensor(40, 196, 1), Rec(1, 5, 3, 4, 2, 1, 4, 1, 0, 1, 1, 1), 40, 90, 4,
       (196 * 42 + 3600) * 4, 64},
      {"groups 2", Tensor(7, 5, 4), Rec(4, 3, 3, 4, 1, 1, 1, 1, 1, 1, 2), 7, 5, 4, (4 * 7 * 9 + 35) * 4, 72},
  };
  for (const ConvFigure& c : cases) {
    SCOPED_TRACE(c.what);
    ST_CnnLayInOut shape{c.in.w == 0 ? int16_t{0} : static_cast<int16_t>(c.in.w),
                         static_cast<int16_t>(c.in.h),
                         static_cast<int16_t>(c.in.c),
                         -1,
                         0,
                         nullptr};
    ST_CnnLayInOut out;
    Vx_Init_ST_CnnLayInOut(&out);
    int32_t bytes = 0;
    // With the last argument 0, the shape pass sets only the shape and the byte count, and
    // out.data stays null.
    EXPECT_EQ(Net_Conv2d_OutSize_Infer(&shape, &out, &c.rec, 0, &bytes, 0), 0);
    EXPECT_EQ(out.width, c.ow);
    EXPECT_EQ(out.height, c.oh);
    EXPECT_EQ(out.channels, c.oc);
    EXPECT_EQ(bytes, c.bytes);
    EXPECT_EQ(out.data, nullptr);
    // Exactly used random weights are supplied, so the count the run reports must match the
    // figure.
    const std::vector<float> w = RandomWeights(static_cast<size_t>(c.used), 3);
    int32_t used = 0;
    const Tensor got = Run(Net_Conv2d_Infer, RandomTensor(c.in.w, c.in.h, c.in.c, 4), &c.rec, w.data(), false, &used,
                           c.ow * c.oh * c.oc * 4);
    EXPECT_EQ(used, c.used);
  }
}

// Which input channels feed each output channel: an impulse on one input channel at a time.
TEST_F(NetLayerTest, GroupOfOutputChannelIsItsIndexModuloGroups) {
  struct Case {
    NetLayerParam rec;
    std::vector<std::vector<int>> feeds;  // per input channel, the output channels it reaches
  };
  const std::vector<Case> cases = {
      {Rec(4, 3, 3, 4, 2, 2, 1, 1, 1, 1, 4), {{0}, {1}, {2}, {3}}},              // depthwise
      {Rec(4, 3, 3, 4, 1, 1, 1, 1, 1, 1, 2), {{0, 2}, {0, 2}, {1, 3}, {1, 3}}},  // groups 2: o mod 2
  };
  for (const Case& c : cases) {
    // Each output channel reads in/groups input channels through a 3 x 3 kernel: 4*1*9 = 36
    // weights for groups 4, and 4*2*9 = 72 for groups 2. All weights are 1.0f, so any connection
    // gives a nonzero output.
    const std::vector<float> w(static_cast<size_t>(4 * 4 / c.rec.groups * 9), 1.0f);
    for (int ic = 0; ic < 4; ++ic) {
      SCOPED_TRACE(::testing::Message() << "groups " << c.rec.groups << ", input channel " << ic);
      Tensor in(9, 7, 4);
      // Only channel ic is set to ones; every other input channel stays zero.
      for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x) in.at(ic, y, x) = 1.0f;
      int32_t used = 0;
      const Tensor out = Run(Net_Conv2d_Infer, in, &c.rec, w.data(), false, &used, 9 * 7 * 4 * 4);
      for (int oc = 0; oc < 4; ++oc) {
        float sum = 0.0f;
        for (int y = 0; y < out.h; ++y)
          for (int x = 0; x < out.w; ++x) sum += std::fabs(out.at(oc, y, x));
        // An output channel must be nonzero exactly when the table lists it for this input
        // channel. With groups 2, inputs 0 and 1 reach outputs 0 and 2, so output o draws on group
        // o mod 2.
        const bool fed = std::find(c.feeds[ic].begin(), c.feeds[ic].end(), oc) != c.feeds[ic].end();
        EXPECT_EQ(sum > 0.0f, fed) << "output channel " << oc;
      }
    }
  }
}

TEST_F(NetLayerTest, KernelWithoutFastPathLogsOncePerChannelPairAndEqualsTheSum) {
  // A 3 x 1 kernel (height 3, width 1) with height padding 1 keeps the 11 x 13 shape. 3 inputs
  // times 2 outputs times 3 taps gives 18 weights.
  const NetLayerParam rec = Rec(3, 3, 1, 2, 1, 1, 1, 1, 1, 0);
  const Tensor in = RandomTensor(11, 13, 3, 21);
  const std::vector<float> w = RandomWeights(18, 22);
  int32_t used = 0;
  log_.Clear();
  const Tensor got = Run(Net_Conv2d_Infer, in, &rec, w.data(), false, &used, 11 * 13 * 2 * 4);
  EXPECT_EQ(CountLogs("veltrix-lib:1-3;\n"), 6u);  // kernel_w then kernel_h, 2 x 3 pairs
  netref::Weights rw{w.data(), w.size()};
  // This path also has to equal the reference bit for bit.
  ExpectBitEqual(netref::Conv(in, rec, rw), got);
  // A 1 x 1 kernel with stride 2 takes input (2 oy, 2 ox).
  const NetLayerParam one = Rec(1, 1, 1, 1, 2, 2);
  const float k = 0.75f;
  const Tensor single = RandomTensor(11, 13, 1, 23);
  // The output is (11 - 1) / 2 + 1 = 6 wide and (13 - 1) / 2 + 1 = 7 high.
  const Tensor strided = Run(Net_Conv2d_Infer, single, &one, &k, false, &used, 6 * 7 * 4);
  ASSERT_EQ(strided.w, 6);
  ASSERT_EQ(strided.h, 7);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(strided.at(0, y, x), 0.0f + single.at(0, 2 * y, 2 * x) * k);
}

TEST_F(NetLayerTest, PoolingShapesCeilModeAndNegativeInput) {
  struct Case {
    const char* what;
    int32_t w, h;
    NetLayerParam rec;
    int32_t ow, oh;
  };
  // The two ceil cases both give 6 x 3, one more column than the floor count of 5 for width 10,
  // and 3 rows rather than 2 from height 4. The dilation case gives (10 - 3*(2 - 1) - 1) / 1 + 1 =
  // 7 per axis.
  const std::vector<Case> cases = {
      {"2x2 stride 2", 10, 10, Rec(-1, 2, 2, -1, 2, 2), 5, 5},
      {"1x2 stride 2", 10, 10, Rec(-1, 1, 2, -1, 2, 2), 5, 5},
      {"ceil, width 10", 10, 4, Rec(-1, 2, 2, -1, 2, 2, 1, 1, 0, 0, 1, 1), 6, 3},
      {"ceil, width 11", 11, 4, Rec(-1, 2, 2, -1, 2, 2, 1, 1, 0, 0, 1, 1), 6, 3},
      {"dilation only in the size", 10, 10, Rec(-1, 2, 2, -1, 1, 1, 3, 3), 7, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All negative: the true maxima come out, not the start value or a zero.
    const Tensor in = RandomTensor(c.w, c.h, 2, 31, -5.0f, -1.0f);
    int32_t used = -1;
    // Pooling takes no weights, so used must come back 0 rather than Run's -7.
    const Tensor got = Run(Net_MaxPool2d_Infer, in, &c.rec, nullptr, false, &used, c.ow * c.oh * 2 * 4);
    EXPECT_EQ(used, 0);
    ASSERT_EQ(got.w, c.ow);
    ASSERT_EQ(got.h, c.oh);
    ExpectBitEqual(netref::Pool(in, c.rec, true), got);
    for (int y = 0; y < c.oh; ++y) {
      if (c.rec.flag > 0) {
        // The sixth column: only added zeros (width 10), or the last column and a zero (11).
        EXPECT_EQ(got.at(0, y, 5), 0.0f);
        continue;
      }
      // -1e7f lies below every input in [-5, -1], so m ends at the true maximum of the window. The
      // check reads output column 1, whose window starts at column stride_w.
      float m = -1e7f;
      for (int ky = 0; ky < c.rec.kernel_h; ++ky)
        for (int kx = 0; kx < c.rec.kernel_w; ++kx)
          m = std::max(m, in.at(0, y * c.rec.stride_h + ky, c.rec.stride_w + kx));
      EXPECT_EQ(got.at(0, y, 1), m);
      EXPECT_LT(m, 0.0f);
    }
  }
}

TEST_F(NetLayerTest, PaddedMaxPoolingSeesZerosAndAverageCountsThem) {
  // Hand-worked, where torch differs: padding is zeros for both poolings.
  Tensor in(2, 2, 1);
  in.v = {-4.0f, -3.0f, -2.0f, -1.0f};
  // Kernel 2, stride 2 and padding 1 on a 2 x 2 input give a 2 x 2 output, each window covering
  // one real value and three zero pads. Max then gives 0 over the negative values. Average divides
  // by all 4 taps, so -4 becomes -1.
  const NetLayerParam rec = Rec(-1, 2, 2, -1, 2, 2, 1, 1, 1, 1);
  int32_t used = 0;
  const Tensor mx = Run(Net_MaxPool2d_Infer, in, &rec, nullptr, false, &used, 2 * 2 * 4);
  EXPECT_EQ(mx.v, (std::vector<float>{0.0f, 0.0f, 0.0f, 0.0f}));
  const Tensor av = Run(Net_AvgPool2d_Infer, in, &rec, nullptr, false, &used, 2 * 2 * 4);
  EXPECT_EQ(av.v, (std::vector<float>{-1.0f, -0.75f, -0.5f, -0.25f}));
}

TEST_F(NetLayerTest, LinearCountsShapesAndInPlaceCopy) {
  // A linear record carries its in and out features in the channel slots, with zero-sized kernels.
  // Flag 1 adds a bias per output, so 200*50 + 50 = 10050 weights.
  const NetLayerParam rec = Rec(200, 0, 0, 50, 0, 0, 1, 1, 0, 0, 1, 1);
  const std::vector<float> w = RandomWeights(10050, 41);
  int32_t used = 0;
  const Tensor in = RandomTensor(5, 5, 8, 42);
  // The 5 x 5 x 8 tensor flattens to the 200 inputs, and the output is 50 floats = 200 bytes.
  const Tensor got = Run(Net_Linear_Infer, in, &rec, w.data(), false, &used, 200);
  EXPECT_EQ(used, 10050);
  netref::Weights rw{w.data(), w.size()};
  ExpectBitEqual(netref::Linear(in, rec, rw), got);
  // 5 x 5 x 7: -2, the counts logged, the output shape already written.
  ST_CnnLayInOut small = Take(RandomTensor(5, 5, 7, 43)), out = TakeBytes(200);
  log_.Clear();
  EXPECT_EQ(Call([&] { return Net_Linear_Infer(&small, &out, &rec, 0, w.data(), &used); }), -2);
  EXPECT_EQ(out.width, 1);
  EXPECT_EQ(out.height, 1);
  EXPECT_EQ(out.channels, 50);
  bool counts = false;
  // The refusal log names the flattened count 175 (5*5*7) next to the expected 200.
  for (const std::string& t : LogTexts()) counts |= t.find(";175,200\n") != std::string::npos;
  EXPECT_TRUE(counts);
  // In place on a 1 x 1 x 50 vector: every input read from the pool copy, given back after.
  const NetLayerParam rec2 = Rec(50, 0, 0, 20, 0, 0, 1, 1, 0, 0, 1, 1);
  const Tensor vec = RandomTensor(1, 1, 50, 44);
  const Tensor inPlace = Run(Net_Linear_Infer, vec, &rec2, w.data(), true, &used, 200);
  // 50*20 + 20 = 1020 weights with the bias.
  EXPECT_EQ(used, 1020);
  netref::Weights rw2{w.data(), w.size()};
  ExpectBitEqual(netref::Linear(vec, rec2, rw2), inPlace);
}

TEST_F(NetLayerTest, ElementLayers) {
  // The leaky rectifier: -2 -> -0.02f, -0 and NaN copied.
  Tensor in(4, 1, 1);
  in.v = {-2.0f, -0.0f, std::numeric_limits<float>::quiet_NaN(), 3.0f};
  int32_t used = -1;
  // The activation takes no record and no weights, and reports 0 used.
  const Tensor r = Run(Net_LeakyReLU_Infer, in, nullptr, nullptr, false, &used, 16);
  EXPECT_EQ(used, 0);
  EXPECT_EQ(r.v[0], -0.02f);
  EXPECT_TRUE(std::signbit(r.v[1]) && r.v[1] == 0.0f);
  EXPECT_TRUE(std::isnan(r.v[2]));
  EXPECT_EQ(r.v[3], 3.0f);
  // Batch norm in place equals out of place; 3 C weights either way.
  const Tensor x = RandomTensor(13, 11, 5, 51);
  const std::vector<float> p = RandomWeights(15, 52, 2.0f);
  int32_t u1 = 0, u2 = 0;
  const Tensor a = Run(Net_BatchNorm2d_Infer, x, nullptr, p.data(), false, &u1, 13 * 11 * 5 * 4);
  const Tensor b = Run(Net_BatchNorm2d_Infer, x, nullptr, p.data(), true, &u2, 13 * 11 * 5 * 4);
  EXPECT_EQ(u1, 15);
  EXPECT_EQ(u2, 15);
  ExpectBitEqual(a, b);
  netref::Weights rw{p.data(), p.size()};
  ExpectBitEqual(netref::BatchNorm(x, rw), a);
  // Batch norm on vectors needs 1 x 1 tensors of equal channels.
  ST_CnnLayInOut v2 = Take(2, 1, 4), o2 = Take(2, 1, 4);
  EXPECT_EQ(Call([&] { return Net_BatchNorm1d_Infer(&v2, &o2, nullptr, 0, p.data(), &used); }), -2);
  ST_CnnLayInOut v1 = Take(1, 1, 4), o1 = Take(1, 1, 3);
  EXPECT_EQ(Call([&] { return Net_BatchNorm1d_Infer(&v1, &o1, nullptr, 0, p.data(), &used); }), -2);
}

TEST_F(NetLayerTest, AdaptivePoolingConcatenationAndChannelMultiply) {
  const Tensor x = RandomTensor(20, 20, 4, 61);
  int32_t used = -1;
  // Adaptive pooling takes its target height and width from the kernel fields, 1 x 1 here. A 1 x
  // 14 target above a 13-wide input is refused further down.
  const NetLayerParam one = Rec(-1, 1, 1, -1, 0, 0);
  // In place with 16 bytes, room for just the four channel means.
  const Tensor mean = Run(Net_AdaptiveAvgPool2d_Infer, x, &one, nullptr, true, &used, 16);
  EXPECT_EQ(used, 0);
  ExpectBitEqual(netref::AdaptiveAvgPool(x, one), mean);
  for (int c = 0; c < 4; ++c) {
    float s = 0.0f;
    // The expected mean is a float sum in plane order divided by 400. Exact equality needs the
    // layer to add in that same order.
    for (int i = 0; i < 400; ++i) s += x.v[c * 400 + i];
    EXPECT_EQ(mean.v[c], s / 400.0f);
  }
  // 3 x 3 to 2 x 2: 2 x 2 windows one step apart (hand-worked; torch's windows differ).
  Tensor small(3, 3, 1);
  small.v = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const NetLayerParam two = Rec(-1, 2, 2, -1, 0, 0);
  // The windows average to (1+2+4+5)/4 = 3 and (2+3+5+6)/4 = 4, then 6 and 7 on the lower row.
  const Tensor m2 = Run(Net_AdaptiveAvgPool2d_Infer, small, &two, nullptr, false, &used, 16);
  EXPECT_EQ(m2.v, (std::vector<float>{3.0f, 4.0f, 6.0f, 7.0f}));
  // Concatenation: a's planes then b's; widths 40 and 39 refused.
  const Tensor ta = RandomTensor(40, 40, 2, 62), tb = RandomTensor(40, 40, 2, 63);
  // out holds 40 x 40 x 4 floats, enough for the two 2-channel inputs stacked.
  ST_CnnLayInOut a = Take(ta), b = Take(tb), out = TakeBytes(40 * 40 * 4 * 4), narrow = Take(39, 40, 2);
  EXPECT_EQ(Call([&] { return Net_My_cat_2_Infer(&a, &b, &out, nullptr, 0, nullptr, &used); }), 0);
  ExpectBitEqual(netref::Cat(ta, tb), View(out));
  EXPECT_EQ(Call([&] { return Net_My_cat_2_Infer(&a, &narrow, &out, nullptr, 0, nullptr, &used); }), -2);
  // Channel multiply: each plane by its gate; a gate of the wrong length refused.
  const Tensor tx = RandomTensor(20, 20, 4, 64), tg = RandomTensor(1, 1, 4, 65);
  ST_CnnLayInOut xx = Take(tx), g4 = Take(tg), g3 = Take(1, 1, 3), y = Take(20, 20, 4);
  // The 1 x 1 x 4 gate scales each of the four 20 x 20 planes by its own value.
  EXPECT_EQ(Call([&] { return Net_My_linear_mul_channel_Infer(&xx, &g4, &y, nullptr, 0, nullptr, &used); }), 0);
  ExpectBitEqual(netref::MulChannel(tx, tg), View(y));
  EXPECT_EQ(Call([&] { return Net_My_linear_mul_channel_Infer(&xx, &g3, &y, nullptr, 0, nullptr, &used); }), -2);
  int32_t bytes = -1;
  NetLayerParam any = one;
  EXPECT_EQ(Net_My_linear_mul_channel_OutSize_Infer(&xx, &g3, &y, &any, 0, &bytes), -2);
  EXPECT_EQ(Net_My_cat_2_OutSize_Infer(&a, &narrow, &out, &any, 0, &bytes), -2);
}

TEST_F(NetLayerTest, SameShapePass) {
  ST_CnnLayInOut in{7, 5, 3, -1, 0, nullptr}, out;
  Vx_Init_ST_CnnLayInOut(&out);
  const NetLayerParam r = Rec(-1, 1, 1, -1);
  int32_t bytes = -1;
  EXPECT_EQ(Net_SameShape_OutSize_Infer(&in, &out, &r, 1, &bytes, 0), -1);  // a record with reserved set
  // A null record with the fourth argument 1 is accepted. The output copies the input shape, the
  // byte count is 0, and no data is attached.
  EXPECT_EQ(Net_SameShape_OutSize_Infer(&in, &out, nullptr, 1, &bytes, 0), 0);
  EXPECT_EQ(out.width, 7);
  EXPECT_EQ(out.height, 5);
  EXPECT_EQ(out.channels, 3);
  EXPECT_EQ(bytes, 0);
  EXPECT_EQ(out.data, nullptr);
  // With the last argument 1, the pass also attaches a block of 7*5*3*4 = 420 bytes.
  EXPECT_EQ(Net_SameShape_OutSize_Infer(&in, &out, &r, 0, &bytes, 1), 0);
  EXPECT_EQ(out.byteSize, 7 * 5 * 3 * 4);
  EXPECT_EQ(Net_SameShape_OutSize_Infer(&in, &out, &r, 0, &bytes, 1), -2);  // already has data
  ST_CnnLayInOut empty{0, 5, 3, -1, 0, nullptr}, eout;
  Vx_Init_ST_CnnLayInOut(&eout);
  // A zero width is refused with -2.
  EXPECT_EQ(Net_SameShape_OutSize_Infer(&empty, &eout, nullptr, 0, &bytes, 1), -2);
  ST_CnnLayInOut huge{100, 100, 100, -1, 0, nullptr}, hout;
  Vx_Init_ST_CnnLayInOut(&hout);
  // The pool is replaced by one sized 1024 before the oversized request.
  VxNetReleaseMemroyPool();
  MakePool(1024);
  // 100*100*100*4 bytes cannot come from that pool, so the pass returns -3.
  EXPECT_EQ(Net_SameShape_OutSize_Infer(&huge, &hout, nullptr, 0, &bytes, 1), -3);
}

// ---- refusals --------------------------------------------------------------------------------

struct Refusal {
  const char* what;
  int32_t code;
  std::function<int32_t(ST_CnnLayInOut* in, ST_CnnLayInOut* out)> call;
  const char* log;  // a text the refusal logs, or null
};

TEST_F(NetLayerTest, ParametersThatCannotRunAreRefusedBeforeAnyWrite) {
  // static, so the capture-free lambdas below can read it. 4096 floats of 0.5 cover every weight
  // count these cases need.
  static const std::vector<float> w(4096, 0.5f);
  // conv, convShape, pool and poolShape turn a record into a call with the common (in, out)
  // signature. The shape variants work on a copy of out with data cleared, because a shape pass on
  // an output that already has data returns -2 (see SameShapePass).
  auto conv = [](NetLayerParam r) {
    return [r](ST_CnnLayInOut* in, ST_CnnLayInOut* out) {
      int32_t u;
      return Net_Conv2d_Infer(in, out, &r, 0, w.data(), &u);
    };
  };
  auto convShape = [](NetLayerParam r) {
    return [r](ST_CnnLayInOut* in, ST_CnnLayInOut* out) {
      ST_CnnLayInOut s = *out;
      s.data = nullptr;
      int32_t b;
      return Net_Conv2d_OutSize_Infer(in, &s, &r, 0, &b, 0);
    };
  };
  auto pool = [](LayerFn fn, NetLayerParam r) {
    return [fn, r](ST_CnnLayInOut* in, ST_CnnLayInOut* out) {
      int32_t u;
      return fn(in, out, &r, 0, nullptr, &u);
    };
  };
  auto poolShape = [](NetLayerParam r) {
    return [r](ST_CnnLayInOut* in, ST_CnnLayInOut* out) {
      ST_CnnLayInOut s = *out;
      s.data = nullptr;
      int32_t b;
      return Net_MaxPool2d_OutSize_Infer(in, &s, &r, 0, &b, 0);
    };
  };
  // A valid 3 x 3 convolution from 3 to 2 channels with padding 1 on the 3-channel test input;
  // each conv case breaks one field of it.
  const NetLayerParam c3 = Rec(3, 3, 3, 2, 1, 1, 1, 1, 1, 1);
  // Overwrites the field-th int16_t of the record, counted in Rec's argument order: 0 input
  // channels, 1 and 2 kernel height and width, 3 output channels, 4 and 5 strides, 6 and 7
  // dilations, 8 and 9 paddings, 10 groups.
  auto with = [](NetLayerParam r, int field, int16_t v) {
    reinterpret_cast<int16_t*>(&r)[field] = v;
    return r;
  };
  const NetLayerParam p2 = Rec(-1, 2, 2, -1, 2, 2);
  // The same call with an output record that holds a single float.
  auto tiny = [](std::function<int32_t(ST_CnnLayInOut*, ST_CnnLayInOut*)> f) {
    return [f](ST_CnnLayInOut* in, ST_CnnLayInOut* out) {
      ST_CnnLayInOut small = *out;
      // Only the byte size shrinks. data still points at the full block, so any write past the
      // size check would show in the comparison below.
      small.byteSize = 4;
      return f(in, &small);
    };
  };
  // Each case gives the expected return code and, where not null, a text the log must contain. 64
  // output channels need 13*11*64 floats, more than out's 2*143*3 = 858, hence -5.
  const std::vector<Refusal> cases = {
      {"conv, in_channels 2 on 3 channels", -2, conv(with(c3, 0, 2)), nullptr},
      {"conv, stride 0", -2, conv(with(c3, 4, 0)), nullptr},
      {"conv, kernel 0", -2, conv(with(c3, 2, 0)), nullptr},
      {"conv, dilation 0", -2, conv(with(c3, 6, 0)), nullptr},
      {"conv, padding -1", -2, conv(with(c3, 9, -1)), nullptr},
      {"conv, groups 0", -2, conv(with(c3, 10, 0)), nullptr},
      {"conv, groups 2 on 3 channels", -2, conv(with(c3, 10, 2)), nullptr},
      {"conv shape, stride 0", -2, convShape(with(c3, 5, 0)), nullptr},
      {"conv shape, groups 0", -2, convShape(with(c3, 10, 0)), nullptr},
      {"conv, output too small", -5, conv(with(c3, 3, 64)), "veltrix-lib:*** output is error"},
      {"conv, output without data", -1,
       [&](ST_CnnLayInOut* in, ST_CnnLayInOut* out) {
         // The same valid record, but the output has no data block: -1.
         ST_CnnLayInOut empty = *out;
         empty.data = nullptr;
         int32_t u;
         return Net_Conv2d_Infer(in, &empty, &c3, 0, w.data(), &u);
       },
       nullptr},
      {"max pool, stride 0", -2, pool(Net_MaxPool2d_Infer, with(p2, 5, 0)), nullptr},
      {"max pool, kernel 0", -2, pool(Net_MaxPool2d_Infer, with(p2, 1, 0)), nullptr},
      {"max pool, dilation 0", -2, pool(Net_MaxPool2d_Infer, with(p2, 7, 0)), nullptr},
      {"max pool, padding -1", -2, pool(Net_MaxPool2d_Infer, with(p2, 8, -1)), nullptr},
      {"max pool shape, stride 0", -2, poolShape(with(p2, 4, 0)), nullptr},
      {"average pool, stride 0", -2, pool(Net_AvgPool2d_Infer, with(p2, 4, 0)), nullptr},
      {"average pool, output too small", -5, tiny(pool(Net_AvgPool2d_Infer, p2)), "output is too small"},
      {"max pool, output too small", -5, tiny(pool(Net_MaxPool2d_Infer, p2)), "output is too small"},
      {"adaptive pooling to 0 x 1", -2, pool(Net_AdaptiveAvgPool2d_Infer, Rec(-1, 0, 1, -1, 0, 0)), nullptr},
      {"adaptive pooling above the input", -2, pool(Net_AdaptiveAvgPool2d_Infer, Rec(-1, 1, 14, -1, 0, 0)), nullptr},
      {"adaptive pooling, output too small", -4, tiny(pool(Net_AdaptiveAvgPool2d_Infer, Rec(-1, 11, 13, -1, 0, 0))),
       "has error memory leak()"},
      {"adaptive shape, 0 x 0", -2,
       [](ST_CnnLayInOut* in, ST_CnnLayInOut* out) {
         // A 0 x 0 target is refused by the shape pass as well.
         const NetLayerParam r = Rec(-1, 0, 0, -1, 0, 0);
         int32_t b;
         return Net_AdaptiveAvgPool2d_OutSize_Infer(in, out, &r, 0, &b, 0);
       },
       nullptr},
      {"padding into a smaller destination", -2,
       [](ST_CnnLayInOut* in, ST_CnnLayInOut* out) {
         ST_CnnLayInOut dst = *out;
         // The 13 x 11 x 3 input is refused against a 14 x 12 x 3 destination with arguments 1 and
         // 2, and the next case refuses a -1 argument. Both log the same text.
         dst.width = 14;
         dst.height = 12;
         dst.channels = 3;
         return Infer_padding_layInout(in, &dst, 1, 2);
       },
       "param is error"},
      {"padding at a negative offset", -2,
       [](ST_CnnLayInOut* in, ST_CnnLayInOut* out) {
         ST_CnnLayInOut dst = *out;
         dst.width = 20;
         dst.height = 20;
         dst.channels = 3;
         return Infer_padding_layInout(in, &dst, -1, 0);
       },
       "param is error"},
      {"concatenation into too small an output", -1,
       [](ST_CnnLayInOut* in, ST_CnnLayInOut* out) {
         ST_CnnLayInOut small = *out;
         // One float short of both 13 x 11 x 3 inputs stacked.
         small.byteSize = 2 * 13 * 11 * 3 * 4 - 4;
         int32_t u;
         return Net_My_cat_2_Infer(in, in, &small, nullptr, 0, nullptr, &u);
       },
       nullptr},
      {"batch norm, output too small", -5, tiny([](ST_CnnLayInOut* in, ST_CnnLayInOut* out) {
         int32_t u;
         return Net_BatchNorm2d_Infer(in, out, nullptr, 0, w.data(), &u);
       }),
       nullptr},
      {"leaky rectifier, output too small", -5, tiny([](ST_CnnLayInOut* in, ST_CnnLayInOut* out) {
         int32_t u;
         return Net_LeakyReLU_Infer(in, out, nullptr, 0, nullptr, &u);
       }),
       nullptr},
      {"linear, output too small", -5, tiny([](ST_CnnLayInOut* in, ST_CnnLayInOut* out) {
         // 429 = 13*11*3, the flattened input, mapped to 2 outputs.
         const NetLayerParam r = Rec(429, 0, 0, 2, 0, 0);
         int32_t u;
         return Net_Linear_Infer(in, out, &r, 0, w.data(), &u);
       }),
       nullptr},
      {"linear, output without data", -1,
       [](ST_CnnLayInOut* in, ST_CnnLayInOut* out) {
         ST_CnnLayInOut empty = *out;
         empty.data = nullptr;
         const NetLayerParam r = Rec(429, 0, 0, 2, 0, 0);
         int32_t u;
         return Net_Linear_Infer(in, &empty, &r, 0, w.data(), &u);
       },
       ":code"},
  };
  // Null output or bytes pointers of the shape passes.
  const NetLayerParam lin = Rec(429, 0, 0, 2, 0, 0);
  std::vector<Refusal> all = cases;
  // which 0 passes a null output record and which 1 a null bytes pointer. Each of the seven shape
  // passes must return -1 for either.
  for (int which = 0; which < 2; ++which) {
    auto nul = [which](auto fn) {
      return [which, fn](ST_CnnLayInOut* in, ST_CnnLayInOut* out) {
        int32_t b = 0;
        return fn(in, which == 0 ? nullptr : out, which == 1 ? nullptr : &b);
      };
    };
    const char* tag = which == 0 ? "null output" : "null bytes";
    all.push_back(
        {tag, -1, nul([&](auto* in, auto* out, int32_t* b) { return Net_Conv2d_OutSize_Infer(in, out, &c3, 0, b, 0); }),
         nullptr});
    all.push_back({tag, -1, nul([&](auto* in, auto* out, int32_t* b) {
                     return Net_MaxPool2d_OutSize_Infer(in, out, &p2, 0, b, 0);
                   }),
                   nullptr});
    all.push_back({tag, -1, nul([&](auto* in, auto* out, int32_t* b) {
                     return Net_Linear_OutSize_Infer(in, out, &lin, 0, b, 0);
                   }),
                   nullptr});
    all.push_back({tag, -1, nul([&](auto* in, auto* out, int32_t* b) {
                     return Net_AdaptiveAvgPool2d_OutSize_Infer(in, out, &p2, 0, b, 0);
                   }),
                   nullptr});
    all.push_back({tag, -1, nul([&](auto* in, auto* out, int32_t* b) {
                     return Net_SameShape_OutSize_Infer(in, out, nullptr, 0, b, 0);
                   }),
                   nullptr});
    all.push_back({tag, -1, nul([&](auto* in, auto* out, int32_t* b) {
                     return Net_My_cat_2_OutSize_Infer(in, in, out, &lin, 0, b);
                   }),
                   nullptr});
    all.push_back({tag, -1, nul([&](auto* in, auto* out, int32_t* b) {
                     return Net_My_linear_mul_channel_OutSize_Infer(in, in, out, &lin, 0, b);
                   }),
                   nullptr});
  }
  for (const Refusal& c : all) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh input and output. before snapshots all of out, so any write by a
    // refused call is caught bit for bit.
    ST_CnnLayInOut in = Take(RandomTensor(13, 11, 3, 71));
    ST_CnnLayInOut out = Take(2, 13 * 11, 3);  // room for every valid result
    std::vector<float> before(out.data, out.data + 2 * 13 * 11 * 3);
    log_.Clear();
    EXPECT_EQ(Call([&] { return c.call(&in, &out); }), c.code);
    EXPECT_TRUE(nettest::BitEqual(before, out.data, before.size())) << "data written";
    if (c.log != nullptr) {
      bool found = false;
      for (const std::string& t : LogTexts()) found |= t.find(c.log) != std::string::npos;
      EXPECT_TRUE(found) << c.log;
    }
    Vx_Free_ST_CnnLayInOut(&out);
    Vx_Free_ST_CnnLayInOut(&in);
  }
}

// ---- against the plain reference -------------------------------------------------------------

TEST_F(NetLayerTest, ConvolutionEqualsReferenceInAndOutOfPlace) {
  const std::vector<NetLayerParam> recs = {
      Rec(3, 3, 3, 5, 1, 1, 1, 1, 1, 1, 1, 1),
      Rec(2, 5, 3, 4, 2, 1, 3, 1, 1, 1),
      Rec(1, 5, 3, 4, 3, 1, 1, 1, 1, 1),
      Rec(3, 3, 5, 2, 1, 2, 1, 2, 0, 2, 1, 1),
      Rec(2, 7, 5, 3, 1, 2, 1, 1, 3, 2, 1, 1),
      Rec(4, 1, 1, 6, 2, 2),
      Rec(4, 1, 1, 4, 1, 1),
      Rec(3, 3, 1, 2, 1, 1, 1, 1, 1, 0),
      Rec(4, 3, 3, 4, 2, 2, 1, 1, 1, 1, 4),
      Rec(4, 3, 3, 4, 1, 1, 1, 1, 1, 1, 2),
      Rec(2, 2, 4, 3, 2, 3, 2, 1, 2, 1, 1, 1),
  };
  uint32_t seed = 100;
  for (const NetLayerParam& r : recs) {
    SCOPED_TRACE(::testing::Message() << r.kernel_h << "x" << r.kernel_w << " groups " << r.groups << " stride "
                                      << r.stride_h << "," << r.stride_w);
    for (const auto& [sw, sh] : std::vector<std::pair<int32_t, int32_t>>{{11, 13}, {23, 19}}) {
      const Tensor in = RandomTensor(sw, sh, r.in_channels, ++seed);
      const std::vector<float> w = RandomWeights(1024, ++seed);
      netref::Weights rw{w.data(), w.size()};
      const Tensor want = netref::Conv(in, r, rw);
      const int32_t bytes = want.w * want.h * want.c * 4;
      int32_t u1 = 0, u2 = 0;
      ExpectBitEqual(want, Run(Net_Conv2d_Infer, in, &r, w.data(), false, &u1, bytes));
      // In place, the block must hold the larger of the input and the output.
      ExpectBitEqual(want, Run(Net_Conv2d_Infer, in, &r, w.data(), true, &u2, std::max(bytes, in.w * in.h * in.c * 4)));
      // The reference advances pos over every weight it reads, so the engine's used must equal
      // that position.
      EXPECT_EQ(u1, static_cast<int32_t>(rw.pos));
      EXPECT_EQ(u2, u1);
    }
  }
}

TEST_F(NetLayerTest, EveryFastKernelEqualsTheGeneralLoop) {
  struct Shape {
    int16_t kh, kw;
  };
  for (const Shape k : {Shape{3, 3}, Shape{5, 3}, Shape{3, 5}, Shape{7, 5}, Shape{1, 1}}) {
    for (int16_t stride : {1, 2}) {
      SCOPED_TRACE(::testing::Message() << k.kh << "x" << k.kw << " stride " << stride);
      // Stride s on the height axis and 3 - s on the width axis, dilation 2 on height only, and no
      // padding. For 3 x 3 with stride 1 that gives ow = (19 - 2 - 1) / 2 + 1 = 9 and oh = (25 - 4
      // - 1) / 1 + 1 = 21.
      const NetLayerParam r = Rec(1, k.kh, k.kw, 1, stride, static_cast<int16_t>(3 - stride), 2, 1);
      ST_CnnLayInOut padded = Take(RandomTensor(19, 25, 2, 200u + static_cast<uint32_t>(k.kh * 10 + k.kw)));
      const int32_t ow = (19 - (k.kw - 1) - 1) / r.stride_w + 1, oh = (25 - 2 * (k.kh - 1) - 1) / r.stride_h + 1;
      ST_CnnLayInOut fast = Take(ow, oh, 1), general = Take(ow, oh, 1);
      // 35 weights cover the largest kernel, 7 x 5.
      const std::vector<float> w = RandomWeights(35, 300);
      log_.Clear();
      EXPECT_EQ(Net_Conv2d_Kernel(&padded, &fast, 1, &r, w.data()), 0);
      // These kernel shapes must run without logging, unlike the 3 x 1 kernel earlier, which logs
      // per channel pair.
      EXPECT_TRUE(log_.entries().empty()) << "a fast path logged";
      EXPECT_EQ(Net_Conv2d_Kernel_General(&padded, &general, 1, &r, w.data()), 0);
      EXPECT_TRUE(nettest::BitEqual(std::vector<float>(general.data, general.data + ow * oh), fast.data,
                                    static_cast<size_t>(ow * oh)));
    }
  }
  ST_CnnLayInOut none;
  Vx_Init_ST_CnnLayInOut(&none);
  const NetLayerParam r = Rec(1, 3, 3, 1);
  // Records with no data are refused with -1.
  EXPECT_EQ(Net_Conv2d_Kernel(&none, &none, 0, &r, nullptr), -1);
}

TEST_F(NetLayerTest, PoolingAndVectorLayersEqualReference) {
  // The cases cover padding, ceil mode (flag 1), unequal strides on the two axes, and a dilated
  // height.
  const std::vector<NetLayerParam> pools = {
      Rec(-1, 2, 2, -1, 2, 2),
      Rec(-1, 1, 2, -1, 2, 2),
      Rec(-1, 3, 3, -1, 2, 2, 1, 1, 1, 1),
      Rec(-1, 3, 2, -1, 2, 3, 1, 1, 1, 0, 1, 1),
      Rec(-1, 2, 3, -1, 1, 2, 2, 1, 0, 1),
  };
  uint32_t seed = 500;
  for (const NetLayerParam& r : pools)
    for (bool inPlace : {false, true}) {
      SCOPED_TRACE(::testing::Message() << r.kernel_h << "x" << r.kernel_w << " ceil " << r.flag << " in place "
                                        << inPlace);
      const Tensor in = RandomTensor(13, 11, 3, ++seed);
      // Twice the input bytes, enough for every output here whether in place or not.
      const int32_t big = 13 * 11 * 3 * 4 * 2;
      int32_t u = 0;
      ExpectBitEqual(netref::Pool(in, r, true), Run(Net_MaxPool2d_Infer, in, &r, nullptr, inPlace, &u, big));
      ExpectBitEqual(netref::Pool(in, r, false), Run(Net_AvgPool2d_Infer, in, &r, nullptr, inPlace, &u, big));
    }
  const NetLayerParam ad = Rec(-1, 3, 4, -1, 0, 0);
  const Tensor x = RandomTensor(13, 11, 3, 600);
  int32_t u = 0;
  ExpectBitEqual(netref::AdaptiveAvgPool(x, ad),
                 Run(Net_AdaptiveAvgPool2d_Infer, x, &ad, nullptr, true, &u, 13 * 11 * 12));
  const Tensor vec = RandomTensor(1, 1, 9, 601);
  const std::vector<float> p = RandomWeights(27, 602, 2.0f);
  netref::Weights rw{p.data(), p.size()};
  // A 1 x 1 x 9 vector with three weights per channel uses 27.
  ExpectBitEqual(netref::BatchNorm(vec, rw), Run(Net_BatchNorm1d_Infer, vec, nullptr, p.data(), true, &u, 36));
  EXPECT_EQ(u, 27);
  ExpectBitEqual(netref::LeakyReLU(x), Run(Net_LeakyReLU_Infer, x, nullptr, nullptr, true, &u, 13 * 11 * 12));
}

}  // namespace

}  // namespace net_layers_test

// Ghost modules, the squeeze-and-excitation layer and the two Ghost bottlenecks.
#include <string>
#include <vector>

#include "net/tests/net_test_util.h"

namespace net_blocks_test {

namespace {

using netref::Tensor;
using nettest::RandomTensor;
using nettest::RandomWeights;
using nettest::View;

using BlockFn = int32_t (*)(const ST_CnnLayInOut*, ST_CnnLayInOut*, const NetLayerParam*, int32_t, const float*,
                            int32_t*);
using BlockShapeFn = int32_t (*)(const ST_CnnLayInOut*, ST_CnnLayInOut*, const NetLayerParam*, int32_t, int32_t*);
using RefFn = Tensor (*)(const Tensor&, const NetLayerParam*, netref::Weights&);

// The reference's third argument picks the form: true here for the Ghost module, false in
// RefGhostV1 for the v1 module.
Tensor RefGhost(const Tensor& in, const NetLayerParam* r, netref::Weights& w) {
  return netref::GhostModule(in, r, true, w);
}
Tensor RefGhostV1(const Tensor& in, const NetLayerParam* r, netref::Weights& w) {
  return netref::GhostModule(in, r, false, w);
}

// The back net's records: bottleneck at 1, strided bottleneck at 8.
const std::vector<NetLayerParam> kBack = netref::Records(kVxBackNetRecords, 28);

// Ties a block's inference, its shape pass and its reference to the index of its first record in
// kBack.
struct Block {
  const char* name;
  BlockFn fn;
  BlockShapeFn shape;
  RefFn ref;
  int first;  // first record in the back net's table
};

// The first indices follow the bottleneck layout: Ghost module at 1 and 2, SE at 3 with its linear
// layers at 4 and 5, and Ghost v1 at 6 and 7. The strided bottleneck at 8 adds a depthwise
// convolution at 10, so its SE sits at 11.
const Block kGhost{"Net_GhostModule_Infer", Net_GhostModule_Infer, Net_GhostModule_OutSize_Infer, RefGhost, 1};
const Block kSE{"Net_SELayer_Infer", Net_SELayer_Infer, Net_SELayer_OutSize_Infer, netref::SELayer, 3};
const Block kGhostV1{"Net_GhostModule_v1_Infer", Net_GhostModule_v1_Infer, Net_GhostModule_v1_OutSize_Infer, RefGhostV1,
                     6};
const Block kBottleneck{"Net_GhostBottleneck_Infer", Net_GhostBottleneck_Infer, Net_GhostBottleneck_OutSize_Infer,
                        netref::GhostBottleneck, 1};
const Block kBottleneckV1{"Net_GhostBottleneck_v1_Infer", Net_GhostBottleneck_v1_Infer,
                          Net_GhostBottleneck_v1_OutSize_Infer, netref::GhostBottleneckV1, 8};

class NetBlockTest : public nettest::NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    // 2 << 20 bytes; tests that need an exact pool release this one and size their own.
    MakePool(2 << 20);
  }

  bool Logged(const std::string& text) const {
    for (const std::string& t : LogTexts())
      if (t.find(text) != std::string::npos) return true;
    return false;
  }

  // Runs a block on `in` (in place: on a copy of the output record); checks it against the
  // reference bit for bit and returns the floats it used.
  int32_t RunAgainstReference(const Block& b, const Tensor& in, const std::vector<float>& w, bool inPlace) {
    const NetLayerParam* rec = &kBack[static_cast<size_t>(b.first)];
    // rw.pos advances as the reference reads weights, so after the call it is the float count the
    // block must report in used.
    netref::Weights rw{w.data(), w.size()};
    const Tensor want = b.ref(in, rec, rw);
    ST_CnnLayInOut src = Take(in);
    // In place, one buffer holds the input copy and then the result, so it takes the larger size:
    // a strided bottleneck from 40 x 40 x 8 to 20 x 20 x 8 gets max(3200, 12800) * 4 = 51200
    // bytes.
    const int32_t bytes = std::max(want.w * want.h * want.c, in.w * in.h * in.c) * 4;
    ST_CnnLayInOut out = TakeBytes(bytes);
    ST_CnnLayInOut arg = src;
    if (inPlace) {
      std::memcpy(out.data, src.data, static_cast<size_t>(src.byteSize));
      out.width = src.width;
      out.height = src.height;
      out.channels = src.channels;
      // In place, the same record is input and output, so the block reads the data it overwrites.
      arg = out;
    } else if (b.fn == Net_SELayer_Infer) {
      out.width = src.width;  // the channel multiply needs the output shaped already
      out.height = src.height;
      out.channels = src.channels;
    }
    // Starts at -1 so that a block that never writes the count fails the comparison, since the
    // reference count is never negative.
    int32_t used = -1;
    EXPECT_EQ(Call([&] { return b.fn(&arg, &out, rec, 0, w.data(), &used); }), 0);
    EXPECT_EQ(used, static_cast<int32_t>(rw.pos)) << "floats used";
    const Tensor got = View(out);
    EXPECT_EQ(got.w, want.w);
    EXPECT_EQ(got.h, want.h);
    EXPECT_EQ(got.c, want.c);
    EXPECT_TRUE(nettest::BitEqual(want.v, out.data, want.v.size())) << "differs from the reference";
    Vx_Free_ST_CnnLayInOut(&out);
    Vx_Free_ST_CnnLayInOut(&src);
    return used;
  }
};

// One case: input size, expected output size, floats consumed and the scratch bytes the shape pass
// reports.
struct Figure {
  const Block* block;
  int w, h, c;
  int ow, oh, oc;
  int used, bytes;
};

TEST_F(NetBlockTest, FiguresOnTheBackNetRecords) {
  // Both strided v1 rows use 186 floats because the weights do not depend on plane size, while the
  // reported bytes scale with area: 108800 / 4 = 27200 for a plane a quarter as large.
  const std::vector<Figure> cases = {
      {&kGhost, 40, 40, 8, 40, 40, 4, 46, 83200},          {&kSE, 40, 40, 4, 40, 40, 4, 16, 25640},
      {&kGhostV1, 40, 40, 4, 40, 40, 8, 76, 85824},        {&kBottleneck, 40, 40, 8, 40, 40, 8, 138, 111424},
      {&kBottleneckV1, 40, 40, 8, 20, 20, 8, 186, 108800}, {&kBottleneckV1, 20, 20, 8, 10, 10, 8, 186, 27200},
  };
  // 1024 floats, more than the 186 that the largest block reads.
  const std::vector<float> w = RandomWeights(1024, 7, 0.6f);
  uint32_t seed = 10;
  for (const Figure& f : cases) {
    SCOPED_TRACE(::testing::Message() << f.block->name << " on " << f.w << " x " << f.h << " x " << f.c);
    // Null data: the shape pass works from dimensions alone, and the check below confirms it
    // attaches no output data.
    ST_CnnLayInOut in{static_cast<int16_t>(f.w), static_cast<int16_t>(f.h), static_cast<int16_t>(f.c), -1, 0, nullptr};
    ST_CnnLayInOut out;
    Vx_Init_ST_CnnLayInOut(&out);
    int32_t bytes = -1;
    EXPECT_EQ(f.block->shape(&in, &out, &kBack[static_cast<size_t>(f.block->first)], 0, &bytes), 0);
    EXPECT_EQ(out.width, f.ow);
    EXPECT_EQ(out.height, f.oh);
    EXPECT_EQ(out.channels, f.oc);
    EXPECT_EQ(bytes, f.bytes);
    EXPECT_EQ(out.data, nullptr);
    // Each case runs out of place, then in place, on a fresh input seed.
    for (bool inPlace : {false, true}) {
      SCOPED_TRACE(inPlace ? "in place" : "out of place");
      EXPECT_EQ(RunAgainstReference(*f.block, RandomTensor(f.w, f.h, f.c, ++seed), w, inPlace), f.used);
    }
  }
}

// The block's own peak use of the pool stays within the bytes its shape pass reports.
TEST_F(NetBlockTest, ShapePassBytesCoverThePeak) {
  for (const Block* b : {&kGhost, &kSE, &kGhostV1, &kBottleneck, &kBottleneckV1}) {
    SCOPED_TRACE(b->name);
    // The SE layer and Ghost v1 take the 4-channel output of the Ghost module; the others take 8
    // channels.
    const int c = b == &kSE || b == &kGhostV1 ? 4 : 8;
    const NetLayerParam* rec = &kBack[static_cast<size_t>(b->first)];
    ST_CnnLayInOut shape{40, 40, static_cast<int16_t>(c), -1, 0, nullptr}, outShape;
    Vx_Init_ST_CnnLayInOut(&outShape);
    int32_t bytes = 0;
    ASSERT_EQ(b->shape(&shape, &outShape, rec, 0, &bytes), 0);
    VxNetReleaseMemroyPool();
    // The pool holds exactly the input, a 40 x 40 x 8 output and the reported bytes, e.g. 51200 +
    // 51200 + 83200 = 185600 for the Ghost module. Any use beyond the report is refused, so the
    // call fails.
    const int32_t io = 40 * 40 * c * 4 + 40 * 40 * 8 * 4;
    MakePool(io + bytes);
    // The output is taken at 40 x 40 so it fits either result size, then reshaped to the shape
    // pass's figures.
    ST_CnnLayInOut in = Take(RandomTensor(40, 40, c, 3)), out = Take(40, 40, outShape.channels);
    out.width = outShape.width;
    out.height = outShape.height;
    const std::vector<float> w = RandomWeights(512, 4);
    int32_t used = 0;
    EXPECT_EQ(Call([&] { return b->fn(&in, &out, rec, 0, w.data(), &used); }), 0);
  }
}

TEST_F(NetBlockTest, NegativeGateFlipsItsChannel) {
  const Tensor x = RandomTensor(40, 40, 4, 21, 0.1f, 1.0f);
  // First linear all +1 (positive vector), second: channel 0's row -1, the others +1.
  std::vector<float> w(16, 1.0f);
  // 4 channels with 16 floats and no biases means 2 hidden units: floats 0-7 are the first layer's
  // weights and 8-15 the second's, so w[8] and w[9] form channel 0's row.
  for (int i = 0; i < 2; ++i) w[8 + i] = -1.0f;
  ST_CnnLayInOut in = Take(x), out = Take(40, 40, 4);
  int32_t used = 0;
  EXPECT_EQ(Call([&] { return Net_SELayer_Infer(&in, &out, &kBack[3], 0, w.data(), &used); }), 0);
  EXPECT_EQ(used, 16);
  const Tensor y = View(out);
  // 1600 = 40 x 40: channel 0 fills indices 0-1599 and channel 1 starts at 1600.
  for (int i = 0; i < 1600; ++i) {
    ASSERT_LT(y.v[i], 0.0f) << i;             // flipped and shrunk by the rectifier's 0.01
    ASSERT_GT(y.v[1600 + i], x.v[1600 + i]);  // a positive gate above 1
  }
}

TEST_F(NetBlockTest, FailuresNameTheStepAndLeaveThePool) {
  // An SE layer whose first linear layer expects 5 inputs after pooling to 1 x 1 x 4.
  std::vector<NetLayerParam> se(kBack.begin() + 3, kBack.begin() + 6);
  // se[1] is the first linear layer (record 4); pooling leaves 4 values, so 5 expected inputs fail
  // its shape check with -2.
  se[1].in_channels = 5;
  const Tensor x = RandomTensor(40, 40, 4, 31);
  const std::vector<float> w = RandomWeights(1024, 32);
  ST_CnnLayInOut in = Take(x), out = Take(40, 40, 4);
  int32_t used = 77, bytes = 0;
  EXPECT_EQ(Call([&] { return Net_SELayer_Infer(&in, &out, se.data(), 0, w.data(), &used); }), -2);
  // A failing block leaves used as it was.
  EXPECT_EQ(used, 77);
  EXPECT_TRUE(Logged("veltrix-lib:Net_SELayer_Infer[")) << ::testing::PrintToString(LogTexts());
  EXPECT_TRUE(Logged("...Net_Linear_OutSize_Infer(),ret = -2;\n"));
  log_.Clear();
  ST_CnnLayInOut shaped = out;
  shaped.data = nullptr;
  EXPECT_EQ(Net_SELayer_OutSize_Infer(&in, &shaped, se.data(), 0, &bytes), -2);
  EXPECT_TRUE(Logged("veltrix-lib:Net_SELayer_OutSize_Infer["));
  EXPECT_TRUE(Logged("...Net_Linear_OutSize_Infer(),ret = -2;\n"));
  // Null arguments of the block shape passes.
  for (BlockShapeFn fn : {Net_GhostModule_OutSize_Infer, Net_GhostModule_v1_OutSize_Infer, Net_SELayer_OutSize_Infer,
                          Net_GhostBottleneck_OutSize_Infer, Net_GhostBottleneck_v1_OutSize_Infer}) {
    log_.Clear();
    // Each null argument on its own (record, output, byte count) gives -1.
    EXPECT_EQ(fn(&in, &shaped, nullptr, 0, &bytes), -1);
    EXPECT_EQ(fn(&in, nullptr, &kBack[1], 0, &bytes), -1);
    EXPECT_EQ(fn(&in, &shaped, &kBack[1], 0, nullptr), -1);
    EXPECT_TRUE(Logged("...input is erorr,ret = -1;\n\n"));
  }
  // Blocks without records.
  for (BlockFn fn : {Net_GhostModule_Infer, Net_GhostModule_v1_Infer, Net_SELayer_Infer}) {
    EXPECT_EQ(Call([&] { return fn(&in, &out, nullptr, 0, w.data(), &used); }), -1);
  }
}

TEST_F(NetBlockTest, BottleneckWithoutRoomForItsWorkTensorComputesNothing) {
  const Tensor x = RandomTensor(40, 40, 8, 41);
  const std::vector<float> w = RandomWeights(512, 42);
  for (const Block* b : {&kBottleneck, &kBottleneckV1}) {
    SCOPED_TRACE(b->name);
    VxNetReleaseMemroyPool();
    // A 40 x 40 x 8 input and output take 51200 bytes each and the work tensor 25600, so 127996
    // bytes leave the work tensor 4 bytes short.
    MakePool(2 * 51200 + 25600 - 4);  // input and output, the work tensor one float short
    ST_CnnLayInOut in = Take(x), out = Take(40, 40, 8);
    // 12800 = 40 x 40 x 8 floats are marked with 3.5, so any write before the refusal shows in the
    // count below.
    std::fill(out.data, out.data + 12800, 3.5f);
    int32_t used = 5;
    log_.Clear();
    EXPECT_EQ(Call([&] { return b->fn(&in, &out, &kBack[static_cast<size_t>(b->first)], 0, w.data(), &used); }), -4);
    EXPECT_EQ(used, 5);
    EXPECT_TRUE(Logged("...VxSafeAllocCnnInOut(),ret = -4;\n"));
    EXPECT_EQ(std::count(out.data, out.data + 12800, 3.5f), 12800) << "output written";
  }
}

// Every pool request of a block refused in turn: the block fails with the step's code and the
// pool is as before.
TEST_F(NetBlockTest, EveryRefusedPoolRequestFailsCleanly) {
  const Tensor x = RandomTensor(20, 20, 8, 51);
  const std::vector<float> w = RandomWeights(512, 52);
  for (const Block* b : {&kGhost, &kBottleneck, &kBottleneckV1}) {
    SCOPED_TRACE(b->name);
    ST_CnnLayInOut in = Take(x), out = Take(20, 20, 8);
    // Reruns the block with each pool request refused in turn and counts the refusals; a run where
    // no fault fires must succeed.
    const int refused = nettest::ForEachNetPoolFailure([&] {
      int32_t used = 0;
      log_.Clear();
      const int32_t ret =
          Call([&] { return b->fn(&in, &out, &kBack[static_cast<size_t>(b->first)], 0, w.data(), &used); });
      if (!VxTestNetAllocFaultFired()) {
        EXPECT_EQ(ret, 0);
        return;
      }
      // The work tensor is the only request refused with -4; tensors and scratch give -3.
      EXPECT_EQ(ret, Logged("VxSafeAllocCnnInOut(),ret") ? -4 : -3);
    });
    // The Ghost module makes more than 3 pool requests, the bottlenecks more than 10.
    EXPECT_GT(refused, b == &kGhost ? 3 : 10);
    Vx_Free_ST_CnnLayInOut(&out);
    Vx_Free_ST_CnnLayInOut(&in);
  }
}

}  // namespace

}  // namespace net_blocks_test

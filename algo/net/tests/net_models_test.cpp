// The side, back and 6151 nets: their step tables, shape passes, traces, failures, pool needs,
// and bit-for-bit agreement with the plain reference.
#include <string>
#include <vector>

#include "net/tests/net_test_util.h"
#include "net/vx_net_models.h"

namespace {

using netref::Tensor;
using nettest::RandomTensor;
using nettest::RandomWeights;

using ModelFn = int32_t (*)(const ST_CnnLayInOut*, ST_CnnLayInOut*, const int16_t*, int32_t, const float*, int32_t*);
using ShapeFn = int32_t (*)(const ST_CnnLayInOut*, ST_CnnLayInOut*, const int16_t*, int32_t, int32_t*, int32_t);

struct StepFigure {
  int w, h, c;
  int count;
};

struct Net {
  const char* what;
  const VxNetDef* def;
  ModelFn model;
  ShapeFn shape;
  int tableCount;
  int work, scratch, bytes, need;
  std::vector<StepFigure> steps;  // output shape and floats consumed per step
};

const std::vector<StepFigure> kHead = {{5, 5, 8, 0}, {1, 1, 50, 10050}, {1, 1, 50, 150}, {1, 1, 50, 0},
                                       {1, 1, 20, 1020}, {1, 1, 20, 60}, {1, 1, 20, 0}, {1, 1, 2, 42}};

std::vector<StepFigure> Steps(std::vector<StepFigure> stem) {
  const std::vector<StepFigure> body = {{40, 40, 8, 24}, {40, 40, 8, 0}, {40, 40, 8, 138}, {20, 20, 8, 186},
                                        {10, 10, 8, 186}, {10, 10, 8, 0}};
  stem.insert(stem.end(), body.begin(), body.end());
  stem.insert(stem.end(), kHead.begin(), kHead.end());
  return stem;
}

const std::vector<Net>& Nets() {
  static const std::vector<Net> nets = {
      {"side", &kVxSideNet, Net_Ghostnet_504kflops_SiderFinger_Infer, Net_Ghostnet_504kflops_SiderFinger_OutSize_Infer,
       348, 51200, 111424, 162624, 181832, Steps({{40, 40, 4, 60}, {40, 40, 8, 32}})},
      {"back", &kVxBackNet, Net_Ghostnet_504kflops_Infer, Net_Ghostnet_504kflops_OutSize_Infer, 336, 51200, 111424,
       162624, 169032, Steps({{40, 40, 8, 72}})},
      {"6151", &kVx6151Net, Net_Ghostnet_504kflops_fake_Infer, Net_Ghostnet_504kflops_fake_OutSize_Infer, 348, 57600,
       111424, 169024, 200392, Steps({{40, 90, 4, 64}, {40, 40, 8, 480}})},
  };
  return nets;
}

const int16_t* Table(const Net& n) { return &n.def->records[0][0]; }

ST_CnnLayInOut ShapeOnly(int w, int h) {
  return ST_CnnLayInOut{static_cast<int16_t>(w), static_cast<int16_t>(h), 1, -1, 0, nullptr};
}

class NetModelTest : public nettest::NetTest {
 protected:
  bool Logged(const std::string& text) const {
    for (const std::string& t : LogTexts())
      if (t.find(text) != std::string::npos) return true;
    return false;
  }

  // Input, output (by the shape pass) and a model run in the current pool; the result of the
  // first call that fails, or 0.
  int32_t RunNet(const Net& n, const Tensor& input, const std::vector<float>& w, Tensor* result, int32_t* used) {
    ST_CnnLayInOut in;
    Vx_Init_ST_CnnLayInOut(&in);
    in.width = static_cast<int16_t>(input.w);
    in.height = static_cast<int16_t>(input.h);
    in.channels = 1;
    int32_t ret = Vx_SafeAlloc_ST_CnnLayInOut(&in);
    if (ret != 0) return ret;
    std::memcpy(in.data, input.v.data(), input.v.size() * sizeof(float));
    ST_CnnLayInOut out;
    Vx_Init_ST_CnnLayInOut(&out);
    int32_t bytes = 0;
    ret = n.shape(&in, &out, Table(n), n.tableCount, &bytes, 1);
    if (ret == 0) {
      ret = Call([&] { return n.model(&in, &out, Table(n), n.tableCount, w.data(), used); });
      if (ret == 0 && result != nullptr) *result = nettest::View(out);
    }
    Vx_Free_ST_CnnLayInOut(&out);
    Vx_Free_ST_CnnLayInOut(&in);
    return ret;
  }
};

TEST_F(NetModelTest, StepTablesAndPoolFigures) {
  for (const Net& n : Nets()) {
    SCOPED_TRACE(n.what);
    EXPECT_EQ(n.def->stepCount, static_cast<int32_t>(n.steps.size()));
    // The step list against the Parts' tables: each step's output shape, first weight and count.
    const std::vector<float> w = RandomWeights(static_cast<size_t>(n.def->weightCount), 1);
    netref::Weights rw{w.data(), w.size()};
    Tensor x = RandomTensor(n.def->inputWidth, n.def->inputHeight, 1, 2, 0.0f, 1.0f);
    const std::vector<NetLayerParam> recs = netref::Records(n.def->records, n.def->recordCount);
    size_t first = 0;
    for (size_t i = 0; i < n.steps.size(); ++i) {
      SCOPED_TRACE(::testing::Message() << "step " << i + 1 << ", first weight " << first);
      const VxNetDef one{n.def->inferName, n.def->shapeName, n.def->records, n.def->recordCount,
                         n.def->steps + i, 1, 0, 0, 0, nullptr};
      x = netref::Net(one, x, rw).back();
      EXPECT_EQ(x.w, n.steps[i].w);
      EXPECT_EQ(x.h, n.steps[i].h);
      EXPECT_EQ(x.c, n.steps[i].c);
      EXPECT_EQ(rw.pos - first, static_cast<size_t>(n.steps[i].count));
      first = rw.pos;
    }
    EXPECT_EQ(static_cast<int32_t>(rw.pos), n.def->weightCount);
    // Shape pass: 1 x 1 x 2, T + S, nothing allocated.
    ST_CnnLayInOut in = ShapeOnly(n.def->inputWidth, n.def->inputHeight), out;
    Vx_Init_ST_CnnLayInOut(&out);
    int32_t bytes = 0;
    EXPECT_EQ(n.shape(&in, &out, Table(n), n.tableCount, &bytes, 0), 0);
    EXPECT_EQ(bytes, n.bytes);
    EXPECT_EQ(n.work + n.scratch, n.bytes);
    EXPECT_EQ(out.width * out.height, 1);
    EXPECT_EQ(out.channels, 2);
    EXPECT_EQ(out.data, nullptr);
    EXPECT_EQ(n.def->inputWidth * n.def->inputHeight * 4 + 8 + bytes, n.need);
  }
}

TEST_F(NetModelTest, ExactPoolNeedRunsAndOneByteLessFails) {
  for (const Net& n : Nets()) {
    SCOPED_TRACE(n.what);
    const std::vector<float> w = RandomWeights(static_cast<size_t>(n.def->weightCount), 3, 0.3f);
    const Tensor x = RandomTensor(n.def->inputWidth, n.def->inputHeight, 1, 4, 0.0f, 1.0f);
    MakePool(n.need);
    int32_t used = -1;
    log_.Clear();
    EXPECT_EQ(RunNet(n, x, w, nullptr, &used), 0);
    EXPECT_EQ(used, n.def->weightCount);
    EXPECT_TRUE(Logged(std::string("veltrix-lib:") + n.def->inferName + ", len = " + std::to_string(used) + "\n"));
    EXPECT_EQ(gNetBufferPool.used, 0);
    VxNetReleaseMemroyPool();
    MakePool(n.need - 1);
    used = -1;
    EXPECT_NE(RunNet(n, x, w, nullptr, &used), 0);
    EXPECT_EQ(used, -1);
    EXPECT_EQ(gNetBufferPool.used, 0);
    EXPECT_EQ(gNetBufferPool.liveCount, 0);
    VxNetReleaseMemroyPool();
  }
}

TEST_F(NetModelTest, SideShapePassTracesItsTenLines) {
  const Net& side = Nets()[0];
  ST_CnnLayInOut in = ShapeOnly(40, 120), out;
  Vx_Init_ST_CnnLayInOut(&out);
  int32_t bytes = 0;
  log_.Clear();
  ASSERT_EQ(side.shape(&in, &out, Table(side), 348, &bytes, 0), 0);
  std::vector<std::string> lines;
  for (const vxtest::LogEntry& e : log_.entries())
    if (e.text.find(".[Net_Ghostnet_504kflops_SiderFinger_OutSize_Infer][") != std::string::npos) lines.push_back(e.text);
  const char* ops[] = {"Net_Conv2d_OutSize_Infer", "Net_Conv2d_OutSize_Infer", "Net_GhostBottleneck_OutSize_Infer",
                       "Net_GhostBottleneck_v1_OutSize_Infer", "Net_GhostBottleneck_v1_OutSize_Infer",
                       "Net_MaxPool2d_OutSize_Infer", "Net_Linear_OutSize_Infer", "Net_Linear_OutSize_Infer",
                       "Net_Linear_OutSize_Infer"};
  const int step[] = {26896, 32000, 111424, 108800, 27200, 3200, 800, 200, 80};
  const int tensor[] = {25600, 51200, 51200, 51200, 51200, 51200, 51200, 51200, 51200};
  const int scratch[] = {26896, 32000, 111424, 111424, 111424, 111424, 111424, 111424, 111424};
  ASSERT_EQ(lines.size(), 10u) << ::testing::PrintToString(LogTexts());
  for (int i = 0; i < 9; ++i) {
    const std::string head = "veltrix-lib:" + std::to_string(i + 1) + ".[Net_Ghostnet_504kflops_SiderFinger_OutSize_Infer][";
    EXPECT_EQ(lines[i].rfind(head, 0), 0u) << lines[i];
    const std::string tail = std::string(ops[i]) + " buferSize = " + std::to_string(step[i]) +
                             ", max_net_need_buff = " + std::to_string(tensor[i]) +
                             ", maxbuffSize = " + std::to_string(scratch[i]) + "\n";
    EXPECT_NE(lines[i].find("]" + tail), std::string::npos) << lines[i];
  }
  EXPECT_EQ(lines[9].rfind("veltrix-lib:10.[Net_Ghostnet_504kflops_SiderFinger_OutSize_Infer][", 0), 0u);
  EXPECT_NE(lines[9].find("]retBufSize = 162624, buferSize = 51200, maxbuffSize = 111424\n"), std::string::npos);
  for (const vxtest::LogEntry& e : log_.entries())
    if (e.text.find("max_net_need_buff") != std::string::npos) {
      EXPECT_EQ(e.format.find("veltrix-lib:"), 0u);
    }
  // The back and 6151 passes say nothing.
  for (const Net* n : {&Nets()[1], &Nets()[2]}) {
    ST_CnnLayInOut nin = ShapeOnly(n->def->inputWidth, n->def->inputHeight);
    log_.Clear();
    ASSERT_EQ(n->shape(&nin, &out, Table(*n), n->tableCount, &bytes, 0), 0);
    EXPECT_TRUE(log_.entries().empty()) << ::testing::PrintToString(LogTexts());
  }
}

TEST_F(NetModelTest, AcceptedInputSizes) {
  struct Range {
    int w0, w1, h0, h1;
  };
  const Range side{37, 44, 111, 134}, back{37, 44, 33, 40};
  for (const auto& [net, range] : {std::pair{&Nets()[0], side}, std::pair{&Nets()[1], back}}) {
    SCOPED_TRACE(net->what);
    int accepted = 0;
    for (int w = 20; w <= 60; ++w)
      for (int h = 20; h <= 160; ++h) {
        ST_CnnLayInOut in = ShapeOnly(w, h), out;
        Vx_Init_ST_CnnLayInOut(&out);
        int32_t bytes = 0;
        const int32_t ret = net->shape(&in, &out, Table(*net), net->tableCount, &bytes, 0);
        const bool inside = w >= range.w0 && w <= range.w1 && h >= range.h0 && h <= range.h1;
        if (inside != (ret == 0)) ADD_FAILURE() << w << " x " << h << " gives " << ret;
        accepted += ret == 0;
      }
    EXPECT_EQ(accepted, 8 * (range.h1 - range.h0 + 1));
    log_.Clear();
  }
  // 6151: 40 x 195 gives the figures of 40 x 196.
  const Net& f = Nets()[2];
  for (int h : {195, 196}) {
    ST_CnnLayInOut in = ShapeOnly(40, h), out;
    Vx_Init_ST_CnnLayInOut(&out);
    int32_t bytes = 0;
    EXPECT_EQ(f.shape(&in, &out, Table(f), 348, &bytes, 0), 0);
    EXPECT_EQ(bytes, 169024);
  }
}

TEST_F(NetModelTest, FailuresBeforeAnyLayer) {
  struct Case {
    const Net* net;
    int w, h;
  };
  MakePool(1 << 20);
  const std::vector<float> w = RandomWeights(13000, 5);
  // Inputs that reach the first linear layer with other than 200 values: -2 from both operations,
  // nothing taken from the pool.
  for (const Case& c : {Case{&Nets()[0], 36, 120}, Case{&Nets()[0], 30, 120}, Case{&Nets()[1], 40, 41},
                        Case{&Nets()[2], 40, 120}}) {
    SCOPED_TRACE(::testing::Message() << c.net->what << " " << c.w << " x " << c.h);
    ST_CnnLayInOut in = Take(c.w, c.h, 1), out = Take(1, 1, 2), shaped;
    Vx_Init_ST_CnnLayInOut(&shaped);
    int32_t bytes = 0, used = 99;
    log_.Clear();
    VxTestFailNthNetAlloc(0);
    EXPECT_EQ(Call([&] { return c.net->model(&in, &out, Table(*c.net), 0, w.data(), &used); }), -2);
    EXPECT_EQ(VxTestNetPoolRequests(), 0u);
    EXPECT_EQ(used, 99);
    EXPECT_TRUE(Logged(std::string("veltrix-lib:") + c.net->def->inferName + "["));
    EXPECT_TRUE(Logged("...Net_Linear_OutSize_Infer(),ret = -2;\n"));
    log_.Clear();
    EXPECT_EQ(c.net->shape(&in, &shaped, Table(*c.net), 0, &bytes, 1), -2);
    EXPECT_EQ(VxTestNetPoolRequests(), 0u);
    EXPECT_TRUE(Logged(std::string("veltrix-lib:") + c.net->def->shapeName + "["));
    EXPECT_TRUE(Logged("...Net_Linear_OutSize_Infer(),ret = -2;\n"));
    Vx_Free_ST_CnnLayInOut(&out);
    Vx_Free_ST_CnnLayInOut(&in);
  }
  for (const Net& n : Nets()) {
    SCOPED_TRACE(n.what);
    ST_CnnLayInOut in = Take(n.def->inputWidth, n.def->inputHeight, 1), out = Take(1, 1, 2);
    int32_t bytes = 0, used = 99;
    // A null table: -1 from both, the model naming its first convolution's shape.
    log_.Clear();
    EXPECT_EQ(Call([&] { return n.model(&in, &out, nullptr, 0, w.data(), &used); }), -1);
    EXPECT_TRUE(Logged("...Net_Conv2d_OutSize_Infer(),ret = -1;\n"));
    EXPECT_EQ(n.shape(&in, &out, nullptr, 0, &bytes, 0), -1);
    EXPECT_TRUE(Logged("...input is erorr,ret = -1;\n\n"));
    EXPECT_EQ(n.shape(&in, nullptr, Table(n), 0, &bytes, 0), -1);
    EXPECT_EQ(n.shape(&in, &out, Table(n), 0, nullptr, 0), -1);
    // A pool without room for the working tensor: -4 before any layer.
    const int32_t room = gNetBufferPool.capacity - gNetBufferPool.used;
    int32_t id = 0;
    uint8_t* filler = VxNetSafeAlloc(room - n.work + 4, &id);
    ASSERT_NE(filler, nullptr);
    log_.Clear();
    VxTestFailNthNetAlloc(0);
    EXPECT_EQ(Call([&] { return n.model(&in, &out, Table(n), n.tableCount, w.data(), &used); }), -4);
    EXPECT_EQ(VxTestNetPoolRequests(), 1u);
    EXPECT_TRUE(Logged("...VxSafeAllocCnnInOut(),ret = -4;\n"));
    EXPECT_EQ(used, 99);
    EXPECT_EQ(VxNetFreeAlloc(filler, room - n.work + 4, id), 0);
    // Room for exactly T: the working tensor is taken, the first convolution's scratch is not.
    filler = VxNetSafeAlloc(room - n.work, &id);
    ASSERT_NE(filler, nullptr);
    VxTestFailNthNetAlloc(0);
    EXPECT_EQ(Call([&] { return n.model(&in, &out, Table(n), n.tableCount, w.data(), &used); }), -3);
    EXPECT_EQ(VxTestNetPoolRequests(), 2u);
    EXPECT_EQ(VxNetFreeAlloc(filler, room - n.work, id), 0);
    // A layer that fails: a two-channel input stops the first convolution (which reads no data
    // before it checks the channels).
    ST_CnnLayInOut two = in;
    two.channels = 2;
    log_.Clear();
    EXPECT_EQ(Call([&] { return n.model(&two, &out, Table(n), 0, w.data(), &used); }), -2);
    EXPECT_TRUE(Logged("...Net_Conv2d_Infer(),ret = -2;\n"));
    EXPECT_EQ(used, 99);
    Vx_Free_ST_CnnLayInOut(&out);
    Vx_Free_ST_CnnLayInOut(&in);
  }
}

// The table count is accepted and not consulted; the records are read up to the model's highest.
TEST_F(NetModelTest, TableCountIsNotConsulted) {
  MakePool(1 << 20);
  for (const Net& n : Nets()) {
    SCOPED_TRACE(n.what);
    const std::vector<float> w = RandomWeights(static_cast<size_t>(n.def->weightCount), 6, 0.3f);
    std::vector<int16_t> exact(Table(n), Table(n) + n.def->recordCount * 12);
    const Tensor x = RandomTensor(n.def->inputWidth, n.def->inputHeight, 1, 7, 0.0f, 1.0f);
    ST_CnnLayInOut in = Take(x), out = Take(1, 1, 2);
    std::vector<std::vector<float>> results;
    for (int32_t count : {0, 5, n.tableCount, 100000}) {
      int32_t used = 0;
      ASSERT_EQ(Call([&] { return n.model(&in, &out, exact.data(), count, w.data(), &used); }), 0);
      EXPECT_EQ(used, n.def->weightCount);
      results.emplace_back(out.data, out.data + 2);
    }
    for (const auto& r : results) EXPECT_EQ(r, results[0]);
    Vx_Free_ST_CnnLayInOut(&out);
    Vx_Free_ST_CnnLayInOut(&in);
  }
}

TEST_F(NetModelTest, NetsEqualTheReferenceBitForBit) {
  MakePool(1 << 20);
  uint32_t seed = 20;
  for (const Net& n : Nets()) {
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(::testing::Message() << n.what << " round " << round);
      const std::vector<float> w = RandomWeights(static_cast<size_t>(n.def->weightCount), ++seed, 0.4f);
      const Tensor x = RandomTensor(n.def->inputWidth, n.def->inputHeight, 1, ++seed, 0.0f, 1.0f);
      netref::Weights rw{w.data(), w.size()};
      const Tensor want = netref::Net(*n.def, x, rw).back();
      Tensor got;
      int32_t used = 0;
      ASSERT_EQ(RunNet(n, x, w, &got, &used), 0);
      EXPECT_EQ(used, static_cast<int32_t>(rw.pos));
      EXPECT_TRUE(nettest::BitEqual(want.v, got.v.data(), got.v.size()))
          << want.v[0] << " " << want.v[1] << " vs " << got.v[0] << " " << got.v[1];
    }
  }
}

// Every pool request of a run refused in turn: the run fails with that step's code, the pool is
// as it was and `used` untouched.
TEST_F(NetModelTest, EveryRefusedPoolRequestFailsTheRunCleanly) {
  for (const Net& n : Nets()) {
    SCOPED_TRACE(n.what);
    MakePool(n.need);
    const std::vector<float> w = RandomWeights(static_cast<size_t>(n.def->weightCount), 8, 0.3f);
    const Tensor x = RandomTensor(n.def->inputWidth, n.def->inputHeight, 1, 9, 0.0f, 1.0f);
    ST_CnnLayInOut in = Take(x), out = Take(1, 1, 2);
    const int refused = nettest::ForEachNetPoolFailure([&] {
      int32_t used = -9;
      log_.Clear();
      const int32_t ret = Call([&] { return n.model(&in, &out, Table(n), n.tableCount, w.data(), &used); });
      if (!VxTestNetAllocFaultFired()) {
        EXPECT_EQ(ret, 0);
        return;
      }
      EXPECT_EQ(ret, Logged("VxSafeAllocCnnInOut(),ret") ? -4 : -3);
      EXPECT_EQ(used, -9);
      EXPECT_TRUE(Logged(std::string("veltrix-lib:") + n.def->inferName + "["));
    });
    EXPECT_GT(refused, 30);
    Vx_Free_ST_CnnLayInOut(&out);
    Vx_Free_ST_CnnLayInOut(&in);
    VxNetReleaseMemroyPool();
  }
}

}  // namespace

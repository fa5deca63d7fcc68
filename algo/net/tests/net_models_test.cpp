// The classifier nets: their step tables, shape passes, traces, failures, pool needs,
// and bit-for-bit agreement with the plain reference.
#include <stdexcept>
#include <string>
#include <vector>

#include "net/tests/net_test_util.h"
#include "net/vx_net_models.h"

namespace net_models_test {

namespace {

using netref::Tensor;
using nettest::RandomTensor;
using nettest::RandomWeights;

using ModelFn = int32_t (*)(const ST_CnnLayInOut*, ST_CnnLayInOut*, const int16_t*, int32_t, const float*, int32_t*);
using ShapeFn = int32_t (*)(const ST_CnnLayInOut*, ST_CnnLayInOut*, const int16_t*, int32_t, int32_t*, int32_t);

// Expected result of one step of a net: the output tensor's width, height and channel count, and
// how many floats that step takes from the weight array.
struct StepFigure {
  int w, h, c;
  int count;
};

// One classifier under test: its definition, its model and shape-pass functions, the record count
// passed as the table count, and the pool figures the tests expect. Two checks tie the figures
// together: work plus scratch equals bytes, and need equals the input's float bytes plus 8 plus
// bytes. For side, 51200 + 111424 = 162624, and 40 * 120 * 4 + 8 + 162624 = 181832.
struct Net {
  const char* what;
  const VxNetDef* def;
  ModelFn model;
  ShapeFn shape;
  int tableCount;
  // work and scratch match the max_net_need_buff and maxbuffSize values in the shape-pass trace;
  // bytes is what the shape pass reports; need is the smallest pool that runs the whole model.
  int work, scratch, bytes, need;
  std::vector<StepFigure> steps;  // output shape and floats consumed per step
};

// The 504 kflops body after the stems on a w x h x 8 map: batch norm, rectifier, bottleneck, two
// strided bottlenecks (each halving both sides, rounding up), rectifier.
std::vector<StepFigure> Body(int w, int h) {
  // Each stride rounds up, so an odd side keeps its last column. For w = 40, aw = 20 and bw = 10;
  // for h = 30, ah = 15 and bh = 8.
  const int aw = (w + 1) / 2, ah = (h + 1) / 2, bw = (aw + 1) / 2, bh = (ah + 1) / 2;
  // The batch norm takes 3 floats per channel (24 for 8 channels), the rectifiers take none, and
  // the two strided bottlenecks take the same 186 each.
  return {{w, h, 8, 24}, {w, h, 8, 0}, {w, h, 8, 138}, {aw, ah, 8, 186}, {bw, bh, 8, 186}, {bw, bh, 8, 0}};
}

// Max pool to pw x ph x c, then linear, batch norm and rectifier per hidden width, the output linear.
std::vector<StepFigure> Head(int pw, int ph, int c, std::vector<int> widths) {
  // The pool step consumes no weights and fixes the flattened size that feeds the first linear
  // step.
  std::vector<StepFigure> s = {{pw, ph, c, 0}};
  int in = pw * ph * c;
  for (size_t i = 0; i < widths.size(); ++i) {
    const int o = widths[i];
    // A linear step consumes in * o + o floats. For a 5 x 5 x 8 pool and a width of 50, that is
    // 200 * 50 + 50 = 10050.
    s.push_back({1, 1, o, in * o + o});
    // The last width is the output linear, so it gets no batch norm or rectifier after it; the
    // batch norm takes 3 * o floats.
    if (i + 1 < widths.size()) {
      s.push_back({1, 1, o, 3 * o});
      s.push_back({1, 1, o, 0});
    }
    in = o;
  }
  return s;
}

std::vector<StepFigure> Join(std::vector<std::vector<StepFigure>> parts) {
  std::vector<StepFigure> all;
  // Parts are appended in order, so the step indices follow stem, then body, then head.
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The 40 x 40 x 8 body and 200-50-20-2 head after the given stems.
std::vector<StepFigure> Steps(std::vector<StepFigure> stem) {
  // Used by the nets whose stems end on 40 x 40 x 8 and whose head is 50-20-2. A 5 x 5 pool of 8
  // channels flattens to 200 values.
  return Join({stem, Body(40, 40), Head(5, 5, 8, {50, 20, 2})});
}

const std::vector<Net>& Nets() {
  // Built once on first use and returned by reference. The tests index this list by position: 0 is
  // side, 1 is back and 2 is 6151.
  static const std::vector<Net> nets = {
      {"side", &kVxSideNet, Net_Ghostnet_504kflops_SiderFinger_Infer, Net_Ghostnet_504kflops_SiderFinger_OutSize_Infer,
       348, 51200, 111424, 162624, 181832, Steps({{40, 40, 4, 60}, {40, 40, 8, 32}})},
      {"back", &kVxBackNet, Net_Ghostnet_504kflops_Infer, Net_Ghostnet_504kflops_OutSize_Infer, 336, 51200, 111424,
       162624, 169032, Steps({{40, 40, 8, 72}})},
      {"6151", &kVx6151Net, Net_Ghostnet_504kflops_fake_Infer, Net_Ghostnet_504kflops_fake_OutSize_Infer, 348, 57600,
       111424, 169024, 200392, Steps({{40, 90, 4, 64}, {40, 40, 8, 480}})},
      {"6157", &kVx6157Net, Net_Ghostnet_504kflops_6157fake_Infer, Net_Ghostnet_504kflops_6157fake_OutSize_Infer, 348,
       45056, 98240, 143296, 165832,
       Join({{{32, 88, 4, 36}, {32, 44, 8, 288}}, Body(32, 44), Head(3, 5, 8, {64, 32, 2})})},
      {"6158", &kVx6158Net, Net_Ghostnet_504kflops_6158fake_Infer, Net_Ghostnet_504kflops_6158fake_OutSize_Infer, 348,
       41472, 90496, 131968, 152712,
       Join({{{36, 72, 4, 36}, {36, 36, 8, 288}}, Body(36, 36), Head(4, 4, 8, {64, 32, 2})})},
      {"6159", &kVx6159Net, Net_Ghostnet_504kflops_6159fake_Infer, Net_Ghostnet_504kflops_6159fake_OutSize_Infer, 360,
       39168, 75616, 114784, 134376,
       Join({{{36, 68, 4, 36}, {36, 34, 4, 48}, {36, 30, 8, 480}}, Body(36, 30), Head(4, 4, 8, {64, 32, 2})})},
      {"6122", &kVx6122Net, Net_Ghostnet_504kflops_6122fake_Infer, Net_Ghostnet_504kflops_6122fake_OutSize_Infer, 360,
       64512, 111424, 175936, 196424, Steps({{56, 72, 4, 36}, {48, 56, 4, 240}, {40, 40, 8, 480}})},
      {"6132", &kVx6132Net, Net_Ghostnet_504kflops_6132fake_Infer, Net_Ghostnet_504kflops_6132fake_OutSize_Infer, 360,
       51200, 111424, 162624, 175176,
       Join({{{50, 50, 4, 36}, {44, 44, 4, 144}, {40, 40, 8, 288}}, Body(40, 40), Head(5, 5, 8, {32, 16, 2})})},
      {"6155", &kVx6155Net, Net_Ghostnet_504kflops_fake_6155_Infer, Net_Ghostnet_504kflops_fake_6155_OutSize_Infer, 360,
       50688, 100416, 151104, 176456,
       Join({{{36, 88, 4, 36}, {36, 44, 4, 48}, {36, 40, 8, 480}}, Body(36, 40), Head(4, 5, 8, {50, 20, 2})})},
      {"6113", &kVx6113Net, Net_Ghostnet_228kflops_6113fake_Infer, Net_Ghostnet_228kflops_6113fake_OutSize_Infer, 264,
       25600, 83200, 108800, 149768,
       Join({{{40, 40, 2, 30},
              {40, 40, 4, 72},
              {40, 40, 4, 12},
              {40, 40, 4, 0},
              {40, 40, 4, 92},
              {20, 20, 4, 0},
              {10, 10, 4, 140},
              {10, 10, 4, 0}},
             Head(5, 5, 4, {50, 20, 2})})},
  };
  return nets;
}

// Looks a net up by its short name; an unknown name throws std::invalid_argument carrying that
// name.
const Net& N(const std::string& what) {
  for (const Net& n : Nets())
    if (what == n.what) return n;
  throw std::invalid_argument(what);
}

// The records form one contiguous block of int16 values, 12 per record, and the model and shape
// functions take a pointer to the first one.
const int16_t* Table(const Net& n) { return &n.def->records[0][0]; }

// An input descriptor with no data buffer, one channel and only the given size set, so a shape
// pass can run without allocating the input.
ST_CnnLayInOut ShapeOnly(int w, int h) {
  return ST_CnnLayInOut{static_cast<int16_t>(w), static_cast<int16_t>(h), 1, -1, 0, nullptr};
}

class NetModelTest : public nettest::NetTest {
 protected:
  // Substring search over every captured log text, so callers can match a prefix or a fragment of
  // a line.
  bool Logged(const std::string& text) const {
    for (const std::string& t : LogTexts())
      if (t.find(text) != std::string::npos) return true;
    return false;
  }

  // Input, output (by the shape pass) and a model run in the current pool; the result of the
  // first call that fails, or 0.
  int32_t RunNet(const Net& n, const Tensor& input, const std::vector<float>& w, Tensor* result, int32_t* used) {
    // The input is taken from the current pool through Vx_SafeAlloc_ST_CnnLayInOut, so a too-small
    // pool can fail here before the model runs.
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
    // Passing 1 as the last argument lets the shape pass allocate the output buffer that the model
    // then writes into.
    ret = n.shape(&in, &out, Table(n), n.tableCount, &bytes, 1);
    if (ret == 0) {
      // The model runs inside Call, and its result is converted to a Tensor only on success and
      // only when a result is wanted.
      ret = Call([&] { return n.model(&in, &out, Table(n), n.tableCount, w.data(), used); });
      if (ret == 0 && result != nullptr) *result = nettest::View(out);
    }
    // Both buffers are freed on every path, output before input, so a failing call still returns
    // the pool to its starting use.
    Vx_Free_ST_CnnLayInOut(&out);
    Vx_Free_ST_CnnLayInOut(&in);
    return ret;
  }
};

TEST_F(NetModelTest, StepTablesAndPoolFigures) {
  for (const Net& n : Nets()) {
    SCOPED_TRACE(n.what);
    EXPECT_EQ(n.def->stepCount, static_cast<int32_t>(n.steps.size()));
    // Each step run alone by the reference walk against the step figures above: output shape, weights consumed.
    const std::vector<float> w = RandomWeights(static_cast<size_t>(n.def->weightCount), 1);
    netref::Weights rw{w.data(), w.size()};
    Tensor x = RandomTensor(n.def->inputWidth, n.def->inputHeight, 1, 2, 0.0f, 1.0f);
    const std::vector<NetLayerParam> recs = netref::Records(n.def->records, n.def->recordCount);
    size_t first = 0;
    for (size_t i = 0; i < n.steps.size(); ++i) {
      SCOPED_TRACE(::testing::Message() << "step " << i + 1 << ", first weight " << first);
      // A definition holding only step i. Because x and rw carry over between iterations, each
      // step starts from the previous step's output and weight position.
      const VxNetDef one{
          n.def->inferName, n.def->shapeName, n.def->records, n.def->recordCount, n.def->steps + i, 1, 0, 0, 0,
          nullptr};
      x = netref::Net(one, x, rw).back();
      EXPECT_EQ(x.w, n.steps[i].w);
      EXPECT_EQ(x.h, n.steps[i].h);
      EXPECT_EQ(x.c, n.steps[i].c);
      // The difference between positions is the number of floats this single step consumed.
      EXPECT_EQ(rw.pos - first, static_cast<size_t>(n.steps[i].count));
      first = rw.pos;
    }
    // After all steps the reference has read exactly the declared weight count.
    EXPECT_EQ(static_cast<int32_t>(rw.pos), n.def->weightCount);
    // Shape pass: 1 x 1 x 2, T + S, nothing allocated.
    ST_CnnLayInOut in = ShapeOnly(n.def->inputWidth, n.def->inputHeight), out;
    Vx_Init_ST_CnnLayInOut(&out);
    int32_t bytes = 0;
    // Passing 0 as the last argument makes this a sizing pass only; the check on out.data below
    // confirms nothing is allocated.
    EXPECT_EQ(n.shape(&in, &out, Table(n), n.tableCount, &bytes, 0), 0);
    EXPECT_EQ(bytes, n.bytes);
    EXPECT_EQ(n.work + n.scratch, n.bytes);
    EXPECT_EQ(out.width * out.height, 1);
    EXPECT_EQ(out.channels, 2);
    EXPECT_EQ(out.data, nullptr);
    // The need figure is derived from the input size: 4 bytes per input float, plus 8, plus the
    // shape-pass bytes.
    EXPECT_EQ(n.def->inputWidth * n.def->inputHeight * 4 + 8 + bytes, n.need);
  }
}

TEST_F(NetModelTest, ExactPoolNeedRunsAndOneByteLessFails) {
  for (const Net& n : Nets()) {
    SCOPED_TRACE(n.what);
    const std::vector<float> w = RandomWeights(static_cast<size_t>(n.def->weightCount), 3, 0.3f);
    const Tensor x = RandomTensor(n.def->inputWidth, n.def->inputHeight, 1, 4, 0.0f, 1.0f);
    // A pool of exactly need bytes must be enough for the input, the output and every step of the
    // run.
    MakePool(n.need);
    int32_t used = -1;
    log_.Clear();
    EXPECT_EQ(RunNet(n, x, w, nullptr, &used), 0);
    EXPECT_EQ(used, n.def->weightCount);
    // A successful run logs the model's name with the number of weights it consumed.
    EXPECT_TRUE(Logged(std::string("veltrix-lib:") + n.def->inferName + ", len = " + std::to_string(used) + "\n"));
    // After RunNet has freed both tensors, the pool's used count must be back to zero.
    EXPECT_EQ(gNetBufferPool.used, 0);
    VxNetReleaseMemroyPool();
    // One byte less must fail somewhere, and the failure must leave used untouched and no live
    // allocations behind.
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
  // 40 x 120 is the side net's input size, which gives the figures of the table below.
  ST_CnnLayInOut in = ShapeOnly(40, 120), out;
  Vx_Init_ST_CnnLayInOut(&out);
  int32_t bytes = 0;
  log_.Clear();
  // A sizing pass with no pool use; only its numbered trace lines are collected.
  ASSERT_EQ(side.shape(&in, &out, Table(side), 348, &bytes, 0), 0);
  std::vector<std::string> lines;
  for (const vxtest::LogEntry& e : log_.entries())
    if (e.text.find(".[Net_Ghostnet_504kflops_SiderFinger_OutSize_Infer][") != std::string::npos)
      lines.push_back(e.text);
  const char* ops[] = {"Net_Conv2d_OutSize_Infer",
                       "Net_Conv2d_OutSize_Infer",
                       "Net_GhostBottleneck_OutSize_Infer",
                       "Net_GhostBottleneck_v1_OutSize_Infer",
                       "Net_GhostBottleneck_v1_OutSize_Infer",
                       "Net_MaxPool2d_OutSize_Infer",
                       "Net_Linear_OutSize_Infer",
                       "Net_Linear_OutSize_Infer",
                       "Net_Linear_OutSize_Infer"};
  // buferSize per operation: the step's own buffer. The columns below are the running maxima, with
  // 51200 for the tensor and 111424 for scratch, and these are the side net's work and scratch
  // figures.
  const int step[] = {26896, 32000, 111424, 108800, 27200, 3200, 800, 200, 80};
  const int tensor[] = {25600, 51200, 51200, 51200, 51200, 51200, 51200, 51200, 51200};
  const int scratch[] = {26896, 32000, 111424, 111424, 111424, 111424, 111424, 111424, 111424};
  // Nine operation lines and one summary line; the whole log is printed if the count differs.
  ASSERT_EQ(lines.size(), 10u) << ::testing::PrintToString(LogTexts());
  for (int i = 0; i < 9; ++i) {
    const std::string head =
        "veltrix-lib:" + std::to_string(i + 1) + ".[Net_Ghostnet_504kflops_SiderFinger_OutSize_Infer][";
    // rfind with position 0 tests that the line starts with the numbered prefix.
    EXPECT_EQ(lines[i].rfind(head, 0), 0u) << lines[i];
    const std::string tail = std::string(ops[i]) + " buferSize = " + std::to_string(step[i]) +
                             ", max_net_need_buff = " + std::to_string(tensor[i]) +
                             ", maxbuffSize = " + std::to_string(scratch[i]) + "\n";
    EXPECT_NE(lines[i].find("]" + tail), std::string::npos) << lines[i];
  }
  EXPECT_EQ(lines[9].rfind("veltrix-lib:10.[Net_Ghostnet_504kflops_SiderFinger_OutSize_Infer][", 0), 0u);
  // The summary reports the total (work plus scratch) followed by the two maxima.
  EXPECT_NE(lines[9].find("]retBufSize = 162624, buferSize = 51200, maxbuffSize = 111424\n"), std::string::npos);
  for (const vxtest::LogEntry& e : log_.entries())
    if (e.text.find("max_net_need_buff") != std::string::npos) {
      // The prefix must be part of the format string itself, not passed in as an argument.
      EXPECT_EQ(e.format.find("veltrix-lib:"), 0u);
    }
  // The other passes, but the 6155's, say nothing.
  for (const Net& n : Nets()) {
    // Only the side and 6155 shape passes trace; every other net's pass must leave the log empty.
    if (n.def == &kVxSideNet || n.def == &kVx6155Net) continue;
    SCOPED_TRACE(n.what);
    ST_CnnLayInOut nin = ShapeOnly(n.def->inputWidth, n.def->inputHeight);
    log_.Clear();
    ASSERT_EQ(n.shape(&nin, &out, Table(n), n.tableCount, &bytes, 0), 0);
    EXPECT_TRUE(log_.entries().empty()) << ::testing::PrintToString(LogTexts());
  }
}

// The 6155 pass: ten step lines, the result, and its status last on every path.
TEST_F(NetModelTest, Fake6155ShapePassTracesItsTwelveLines) {
  const Net& n = N("6155");
  const std::string name = "Net_Ghostnet_504kflops_fake_6155_OutSize_Infer";
  auto traced = [&] {
    std::vector<std::string> lines;
    for (const vxtest::LogEntry& e : log_.entries())
      if (e.text.find(".[" + name + "][") != std::string::npos) lines.push_back(e.text);
    return lines;
  };
  // A pool is set up here only to confirm that a pass with 0 as the last argument makes no
  // requests from it.
  MakePool(1 << 16);
  // 36 x 176 is an input size this pass accepts; the Fail cases below use narrower or null
  // variants of it.
  ST_CnnLayInOut in = ShapeOnly(36, 176), out;
  Vx_Init_ST_CnnLayInOut(&out);
  int32_t bytes = 0;
  log_.Clear();
  ASSERT_EQ(n.shape(&in, &out, Table(n), 360, &bytes, 0), 0);
  EXPECT_EQ(VxTestNetPoolRequests(), 0u);
  EXPECT_EQ(gNetBufferPool.used, 0);
  const char* ops[] = {"Net_Conv2d_OutSize_Infer",
                       "Net_Conv2d_OutSize_Infer",
                       "Net_Conv2d_OutSize_Infer",
                       "Net_GhostBottleneck_OutSize_Infer",
                       "Net_GhostBottleneck_v1_OutSize_Infer",
                       "Net_GhostBottleneck_v1_OutSize_Infer",
                       "Net_MaxPool2d_OutSize_Infer",
                       "Net_Linear_OutSize_Infer",
                       "Net_Linear_OutSize_Infer",
                       "Net_Linear_OutSize_Infer"};
  // The scratch maximum ends at 100416 and the tensor maximum stays at 50688; these are the 6155
  // figures, and together they make the 151104 total.
  const int step[] = {39728, 58176, 32512, 100416, 97920, 24480, 2880, 640, 200, 80};
  const int tensor[] = {50688, 50688, 50688, 50688, 50688, 50688, 50688, 50688, 50688, 50688};
  const int scratch[] = {39728, 58176, 58176, 100416, 100416, 100416, 100416, 100416, 100416, 100416};
  std::vector<std::string> lines = traced();
  ASSERT_EQ(lines.size(), 12u) << ::testing::PrintToString(LogTexts());
  for (int i = 0; i < 10; ++i) {
    const std::string head = "veltrix-lib:" + std::to_string(i + 1) + ".[" + name + "][";
    EXPECT_EQ(lines[i].rfind(head, 0), 0u) << lines[i];
    const std::string tail = std::string("]") + ops[i] + " buferSize = " + std::to_string(step[i]) +
                             ", max_net_need_buff = " + std::to_string(tensor[i]) +
                             ", maxbuffSize = " + std::to_string(scratch[i]) + "\n";
    EXPECT_NE(lines[i].find(tail), std::string::npos) << lines[i];
  }
  EXPECT_EQ(lines[10].rfind("veltrix-lib:11.[" + name + "][", 0), 0u);
  EXPECT_NE(lines[10].find("]retBufSize = 151104, buferSize = 50688, maxbuffSize = 100416\n"), std::string::npos);
  EXPECT_EQ(lines[11].rfind("veltrix-lib:12.[" + name + "][", 0), 0u);
  // The twelfth line is the status, so each trace ends with the returned code.
  EXPECT_NE(lines[11].find("]ret = 0\n"), std::string::npos);
  // Failing paths still end with the status: a head that does not fit (the steps before it
  // traced), null arguments, and an output the pool cannot hold.
  struct Fail {
    int w, h;
    bool nullTable;
    size_t stepLines;
    int32_t code;
  };
  for (const Fail& f : {Fail{32, 176, false, 7, -2}, Fail{36, 176, true, 0, -1}}) {
    SCOPED_TRACE(::testing::Message() << f.w << " x " << f.h);
    ST_CnnLayInOut bad = ShapeOnly(f.w, f.h);
    log_.Clear();
    EXPECT_EQ(n.shape(&bad, &out, f.nullTable ? nullptr : Table(n), 360, &bytes, 0), f.code);
    lines = traced();
    ASSERT_EQ(lines.size(), f.stepLines + 1) << ::testing::PrintToString(LogTexts());
    EXPECT_EQ(lines.back().rfind("veltrix-lib:12.[" + name + "][", 0), 0u);
    EXPECT_NE(lines.back().find("]ret = " + std::to_string(f.code) + "\n"), std::string::npos);
  }
  int32_t id = 0;
  // Takes all remaining room so that the allocating shape pass below cannot get its output buffer.
  const int32_t room = gNetBufferPool.capacity - gNetBufferPool.used;
  uint8_t* all = VxNetSafeAlloc(room, &id);
  ASSERT_NE(all, nullptr);
  log_.Clear();
  // This run has the same size as the successful one above, so only the output allocation can
  // fail, and all eleven lines come before the status.
  const int32_t ret = n.shape(&in, &out, Table(n), 360, &bytes, 1);
  EXPECT_LT(ret, 0);
  lines = traced();
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_NE(lines.back().find("]ret = " + std::to_string(ret) + "\n"), std::string::npos);
  // On failure the output descriptor is left without data.
  EXPECT_EQ(out.data, nullptr);
  // Freeing the filler must succeed, which returns the pool to how it was for the next test.
  EXPECT_EQ(VxNetFreeAlloc(all, room, id), 0);
}

TEST_F(NetModelTest, AcceptedInputSizes) {
  struct Range {
    int w0, w1, h0, h1;
  };
  // Inclusive bounds: both nets accept widths 37 to 44; side accepts heights 111 to 134 and back
  // accepts heights 33 to 40.
  const Range side{37, 44, 111, 134}, back{37, 44, 33, 40};
  for (const auto& [net, range] : {std::pair{&Nets()[0], side}, std::pair{&Nets()[1], back}}) {
    SCOPED_TRACE(net->what);
    int accepted = 0;
    // The sweep covers sizes on both sides of each range, so rejections just outside it are
    // checked as well.
    for (int w = 20; w <= 60; ++w)
      for (int h = 20; h <= 160; ++h) {
        ST_CnnLayInOut in = ShapeOnly(w, h), out;
        Vx_Init_ST_CnnLayInOut(&out);
        int32_t bytes = 0;
        const int32_t ret = net->shape(&in, &out, Table(*net), net->tableCount, &bytes, 0);
        const bool inside = w >= range.w0 && w <= range.w1 && h >= range.h0 && h <= range.h1;
        // Reports every size where acceptance and the range disagree, in either direction.
        if (inside != (ret == 0)) ADD_FAILURE() << w << " x " << h << " gives " << ret;
        accepted += ret == 0;
      }
    // Eight widths times the height span; for side that is 8 * 24 = 192 accepted sizes.
    EXPECT_EQ(accepted, 8 * (range.h1 - range.h0 + 1));
    // The log is cleared because side's shape pass traces on every call of the sweep.
    log_.Clear();
  }
  // 6151: 40 x 195 gives the figures of 40 x 196.
  const Net& f = Nets()[2];
  for (int h : {195, 196}) {
    ST_CnnLayInOut in = ShapeOnly(40, h), out;
    Vx_Init_ST_CnnLayInOut(&out);
    int32_t bytes = 0;
    EXPECT_EQ(f.shape(&in, &out, Table(f), 348, &bytes, 0), 0);
    // 169024 is the 6151 bytes figure, so the odd height 195 rounds to the same layout as 196.
    EXPECT_EQ(bytes, 169024);
  }
}

// Other input sizes that still flatten to the head: the shape pass's bytes (0: not pinned) and a
// model run of the same shape.
TEST_F(NetModelTest, OtherInputSizesThatReachTheHead) {
  struct Case {
    const char* net;
    int w, h;
    int32_t bytes;
  };
  // A bytes value of 0 leaves that size's figure unchecked. Neighbouring heights such as 126 and
  // 127 share a figure, while 129 gives a larger one.
  std::vector<Case> cases = {{"6157", 32, 175, 143296}, {"6157", 32, 174, 143296}, {"6132", 57, 57, 0},
                             {"6122", 63, 80, 0},       {"6155", 35, 176, 0},      {"6155", 36, 175, 0},
                             {"6113", 80, 126, 108800}, {"6113", 80, 127, 108800}, {"6113", 80, 129, 111520}};
  // Every height from 120 to 135 at width 80 must also reach the 6113 head.
  for (int h = 120; h <= 135; ++h) cases.push_back({"6113", 80, h, 0});
  MakePool(1 << 20);
  for (const Case& c : cases) {
    const Net& n = N(c.net);
    SCOPED_TRACE(::testing::Message() << c.net << " " << c.w << " x " << c.h);
    ST_CnnLayInOut in = ShapeOnly(c.w, c.h), out;
    Vx_Init_ST_CnnLayInOut(&out);
    int32_t bytes = 0;
    // Each case must be accepted by the sizing pass and produce two output channels before the
    // model is run at that size.
    ASSERT_EQ(n.shape(&in, &out, Table(n), n.tableCount, &bytes, 0), 0);
    if (c.bytes != 0) {
      EXPECT_EQ(bytes, c.bytes);
    }
    EXPECT_EQ(out.channels, 2);
    const std::vector<float> w = RandomWeights(static_cast<size_t>(n.def->weightCount), 11, 0.3f);
    Tensor got;
    int32_t used = 0;
    // RunNet allocates from the 1 MiB pool set above, and the model must consume the full weight
    // count even at a non-default size.
    ASSERT_EQ(RunNet(n, RandomTensor(c.w, c.h, 1, 12, 0.0f, 1.0f), w, &got, &used), 0);
    EXPECT_EQ(used, n.def->weightCount);
  }
}

// The 6122 model function is the three-stem procedure: with the 6132 or the 6155 table, weights
// and input it gives that net's result, only its messages carry the 6122 name.
TEST_F(NetModelTest, The6122FunctionRunsTheOtherThreeStemTables) {
  MakePool(1 << 20);
  for (const char* other : {"6132", "6155"}) {
    const Net& n = N(other);
    SCOPED_TRACE(other);
    const std::vector<float> w = RandomWeights(static_cast<size_t>(n.def->weightCount), 13, 0.4f);
    const Tensor x = RandomTensor(n.def->inputWidth, n.def->inputHeight, 1, 14, 0.0f, 1.0f);
    // The input is made from x and the output is 1 x 1 x 2; both come from the test fixture's
    // Take, which this test frees at the end.
    ST_CnnLayInOut in = Take(x), out = Take(1, 1, 2);
    int32_t used = 0;
    // The net's own function gives the reference pair of outputs, which is copied before the 6122
    // function overwrites out.
    ASSERT_EQ(Call([&] { return n.model(&in, &out, Table(n), 360, w.data(), &used); }), 0);
    const std::vector<float> own(out.data, out.data + 2);
    log_.Clear();
    ASSERT_EQ(Call([&] { return Net_Ghostnet_504kflops_6122fake_Infer(&in, &out, Table(n), 360, w.data(), &used); }),
              0);
    EXPECT_EQ(used, n.def->weightCount);
    // The comparison is on bits, so the two functions must round identically, not just give close
    // values.
    EXPECT_TRUE(nettest::BitEqual(own, out.data, 2));
    EXPECT_TRUE(Logged("veltrix-lib:Net_Ghostnet_504kflops_6122fake_Infer, len = " + std::to_string(used)));
    Vx_Free_ST_CnnLayInOut(&out);
    Vx_Free_ST_CnnLayInOut(&in);
  }
}

TEST_F(NetModelTest, FailuresBeforeAnyLayer) {
  struct Case {
    const Net* net;
    int w, h;
  };
  MakePool(1 << 20);
  // One weight array, longer than any net needs, serves every case; the static_assert checks this
  // for the 6122 net.
  const std::vector<float> w = RandomWeights(13000, 5);
  static_assert(kVx6122Net.weightCount < 13000);
  // Inputs that reach the first linear layer with other than 200 values: -2 from both operations,
  // nothing taken from the pool.
  for (const Case& c :
       {Case{&N("side"), 36, 120}, Case{&N("side"), 30, 120}, Case{&N("back"), 40, 41}, Case{&N("6151"), 40, 120},
        Case{&N("6157"), 36, 144}, Case{&N("6157"), 32, 177}, Case{&N("6122"), 56, 56}, Case{&N("6132"), 64, 80},
        Case{&N("6155"), 32, 176}, Case{&N("6113"), 80, 119}}) {
    SCOPED_TRACE(::testing::Message() << c.net->what << " " << c.w << " x " << c.h);
    // shaped starts empty so that the allocating shape pass below has a fresh output to fill.
    ST_CnnLayInOut in = Take(c.w, c.h, 1), out = Take(1, 1, 2), shaped;
    Vx_Init_ST_CnnLayInOut(&shaped);
    int32_t bytes = 0, used = 99;
    log_.Clear();
    VxTestFailNthNetAlloc(0);
    // A mismatched flatten makes the model stop with -2 at its own sizing of the first linear
    // layer, before any pool request or weight read; used keeps its sentinel value of 99.
    EXPECT_EQ(Call([&] { return c.net->model(&in, &out, Table(*c.net), 0, w.data(), &used); }), -2);
    EXPECT_EQ(VxTestNetPoolRequests(), 0u);
    EXPECT_EQ(used, 99);
    EXPECT_TRUE(Logged(std::string("veltrix-lib:") + c.net->def->inferName + "["));
    EXPECT_TRUE(Logged("...Net_Linear_OutSize_Infer(),ret = -2;\n"));
    log_.Clear();
    // The shape pass with allocation enabled fails the same way, also without a pool request.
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
    // With a null table the model fails at its first convolution's sizing, and the shape pass
    // rejects its input as a whole; a null output or a null bytes pointer also gives -1.
    EXPECT_EQ(Call([&] { return n.model(&in, &out, nullptr, 0, w.data(), &used); }), -1);
    EXPECT_TRUE(Logged("...Net_Conv2d_OutSize_Infer(),ret = -1;\n"));
    EXPECT_EQ(n.shape(&in, &out, nullptr, 0, &bytes, 0), -1);
    EXPECT_TRUE(Logged("...input is erorr,ret = -1;\n\n"));
    EXPECT_EQ(n.shape(&in, nullptr, Table(n), 0, &bytes, 0), -1);
    EXPECT_EQ(n.shape(&in, &out, Table(n), 0, nullptr, 0), -1);
    // A pool without room for the working tensor: -4 before any layer.
    const int32_t room = gNetBufferPool.capacity - gNetBufferPool.used;
    int32_t id = 0;
    // Leaves work - 4 bytes free, which is 4 short of the working tensor, so the first request
    // fails and VxSafeAllocCnnInOut reports -4.
    uint8_t* filler = VxNetSafeAlloc(room - n.work + 4, &id);
    ASSERT_NE(filler, nullptr);
    log_.Clear();
    VxTestFailNthNetAlloc(0);
    EXPECT_EQ(Call([&] { return n.model(&in, &out, Table(n), n.tableCount, w.data(), &used); }), -4);
    // Exactly one pool request is made, and it is refused, so no layer runs and used stays 99.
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
    // -2 comes from the convolution layer itself, and used is not written when a layer fails.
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
    // The records are copied into a vector of exactly recordCount * 12 values, so the model reads
    // nothing outside this copy.
    std::vector<int16_t> exact(Table(n), Table(n) + n.def->recordCount * 12);
    const Tensor x = RandomTensor(n.def->inputWidth, n.def->inputHeight, 1, 7, 0.0f, 1.0f);
    ST_CnnLayInOut in = Take(x), out = Take(1, 1, 2);
    std::vector<std::vector<float>> results;
    // Counts from 0 up to 100000 are tried, including the other nets' record counts, and each run
    // must consume the same weights.
    for (int32_t count : {0, 5, 264, 348, 360, n.tableCount, 100000}) {
      int32_t used = 0;
      ASSERT_EQ(Call([&] { return n.model(&in, &out, exact.data(), count, w.data(), &used); }), 0);
      EXPECT_EQ(used, n.def->weightCount);
      results.emplace_back(out.data, out.data + 2);
    }
    // Every result must equal the first one, so the count has no effect on the output.
    for (const auto& r : results) EXPECT_EQ(r, results[0]);
    Vx_Free_ST_CnnLayInOut(&out);
    Vx_Free_ST_CnnLayInOut(&in);
  }
}

TEST_F(NetModelTest, NetsEqualTheReferenceBitForBit) {
  MakePool(1 << 20);
  // The seed increases before each use, so every round of every net draws new weights and a new
  // input.
  uint32_t seed = 20;
  for (const Net& n : Nets()) {
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(::testing::Message() << n.what << " round " << round);
      const std::vector<float> w = RandomWeights(static_cast<size_t>(n.def->weightCount), ++seed, 0.4f);
      const Tensor x = RandomTensor(n.def->inputWidth, n.def->inputHeight, 1, ++seed, 0.0f, 1.0f);
      netref::Weights rw{w.data(), w.size()};
      // The reference walk over the full definition; its last tensor is the expected output, and
      // rw.pos is the number of weights it read.
      const Tensor want = netref::Net(*n.def, x, rw).back();
      Tensor got;
      int32_t used = 0;
      ASSERT_EQ(RunNet(n, x, w, &got, &used), 0);
      // The model and the reference must consume the same number of weights.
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
    // Each net gets a pool of exactly its need, so any refusal makes a run fail.
    MakePool(n.need);
    const std::vector<float> w = RandomWeights(static_cast<size_t>(n.def->weightCount), 8, 0.3f);
    const Tensor x = RandomTensor(n.def->inputWidth, n.def->inputHeight, 1, 9, 0.0f, 1.0f);
    ST_CnnLayInOut in = Take(x), out = Take(1, 1, 2);
    // The lambda runs once for each pool request of a full run, with that request refused, and the
    // number of refused runs is returned.
    const int refused = nettest::ForEachNetPoolFailure([&] {
      int32_t used = -9;
      log_.Clear();
      const int32_t ret = Call([&] { return n.model(&in, &out, Table(n), n.tableCount, w.data(), &used); });
      // Runs where the injected fault did not fire must succeed.
      if (!VxTestNetAllocFaultFired()) {
        EXPECT_EQ(ret, 0);
        return;
      }
      // A refused input-tensor request reports -4 and a refused later request reports -3, and in
      // both cases used keeps its sentinel value.
      EXPECT_EQ(ret, Logged("VxSafeAllocCnnInOut(),ret") ? -4 : -3);
      EXPECT_EQ(used, -9);
      EXPECT_TRUE(Logged(std::string("veltrix-lib:") + n.def->inferName + "["));
    });
    // The model makes more than 30 pool requests, so every one of them gets tested.
    EXPECT_GT(refused, 30);
    Vx_Free_ST_CnnLayInOut(&out);
    Vx_Free_ST_CnnLayInOut(&in);
    // The pool is released so the next net starts with a pool sized to its own need.
    VxNetReleaseMemroyPool();
  }
}

}  // namespace

}  // namespace net_models_test

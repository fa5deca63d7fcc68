// One inference of each classifier net (side, back and the eight fake-finger nets): the engine's model function alone
// (pool pre-sized to the net's need, input prepared, output allocated, the PyTorch fixtures'
// weights) beside the plain reference of the tests, and beside libtorch (single thread, batch 1,
// eval) when the build found it. Counter pool_bytes: the net's pool need.
#include <benchmark/benchmark.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "net/tests/net_fixture_file.h"
#include "net/tests/net_reference.h"
#include "net/vx_net.h"
#include "net/vx_net_models.h"

#ifdef VX_BENCH_LIBTORCH
#include <torch/torch.h>
#endif

namespace {

using ModelFn = int32_t (*)(const ST_CnnLayInOut*, ST_CnnLayInOut*, const int16_t*, int32_t, const float*, int32_t*);
using ShapeFn = int32_t (*)(const ST_CnnLayInOut*, ST_CnnLayInOut*, const int16_t*, int32_t, int32_t*, int32_t);

// Each row ties a fixture file under VX_NET_FIXTURE_DIR to its net definition, its inference
// function and the shape function of the same net; the shape function sizes the pool that the
// inference function then runs in.
struct BenchNet {
  const char* file;
  const VxNetDef* def;
  ModelFn model;
  ShapeFn shape;
};

// The index into this array is the argument that VX_NET_BENCH gives each registration: 0 side, 1
// back, then the fake-finger nets in the macro's order. Reordering one without the other mislabels
// results.
const BenchNet kNets[] = {
    {"net_side.bin", &kVxSideNet, Net_Ghostnet_504kflops_SiderFinger_Infer,
     Net_Ghostnet_504kflops_SiderFinger_OutSize_Infer},
    {"net_back.bin", &kVxBackNet, Net_Ghostnet_504kflops_Infer, Net_Ghostnet_504kflops_OutSize_Infer},
    {"net_6151.bin", &kVx6151Net, Net_Ghostnet_504kflops_fake_Infer, Net_Ghostnet_504kflops_fake_OutSize_Infer},
    {"net_6157.bin", &kVx6157Net, Net_Ghostnet_504kflops_6157fake_Infer, Net_Ghostnet_504kflops_6157fake_OutSize_Infer},
    {"net_6158.bin", &kVx6158Net, Net_Ghostnet_504kflops_6158fake_Infer, Net_Ghostnet_504kflops_6158fake_OutSize_Infer},
    {"net_6159.bin", &kVx6159Net, Net_Ghostnet_504kflops_6159fake_Infer, Net_Ghostnet_504kflops_6159fake_OutSize_Infer},
    {"net_6122.bin", &kVx6122Net, Net_Ghostnet_504kflops_6122fake_Infer, Net_Ghostnet_504kflops_6122fake_OutSize_Infer},
    {"net_6132.bin", &kVx6132Net, Net_Ghostnet_504kflops_6132fake_Infer, Net_Ghostnet_504kflops_6132fake_OutSize_Infer},
    {"net_6155.bin", &kVx6155Net, Net_Ghostnet_504kflops_fake_6155_Infer,
     Net_Ghostnet_504kflops_fake_6155_OutSize_Infer},
    {"net_6113.bin", &kVx6113Net, Net_Ghostnet_228kflops_6113fake_Infer, Net_Ghostnet_228kflops_6113fake_OutSize_Infer},
};

// The fixture's weights and input; nullopt (and the benchmark skipped) when it cannot be read.
std::optional<nettest::NetFixture> Load(const BenchNet& n, benchmark::State& state) {
  std::string error;
  std::optional<nettest::NetFixture> f =
      nettest::ParseNetFixture(nettest::ReadFile(std::string(VX_NET_FIXTURE_DIR) + "/" + n.file), &error);
  // Skipping only marks the run; callers still get nullopt and must return before their timing
  // loop.
  if (!f) state.SkipWithError(("fixture " + std::string(n.file) + ": " + error).c_str());
  return f;
}

void BM_NetEngine(benchmark::State& state, int net) {
  const BenchNet& n = kNets[net];
  const std::optional<nettest::NetFixture> f = Load(n, state);
  if (!f) return;
  const netref::Tensor x = nettest::ImageInput(f->image, f->imageWidth, f->imageHeight);
  ST_CnnLayInOut in, out;
  Vx_Init_ST_CnnLayInOut(&in);
  Vx_Init_ST_CnnLayInOut(&out);
  in.width = static_cast<int16_t>(x.w);
  in.height = static_cast<int16_t>(x.h);
  in.channels = 1;
  int32_t bytes = 0;
  const int16_t* table = &n.def->records[0][0];
  // First shape pass, last argument 0: it leaves out's shape and the scratch byte count in bytes,
  // which the next line needs. The table goes in as a flat run of recordCount * 12 int16 values
  // starting at records[0][0].
  n.shape(&in, &out, table, n.def->recordCount * 12, &bytes, 0);
  // The pool must hold the one-channel float input (w * h * 4 bytes, e.g. 16384 for a 64 x 64
  // image), the output buffer and the layers' scratch.
  const int32_t need = x.w * x.h * 4 + Vx_Size_ST_CnnLayInOut(&out) + bytes;
  // The pool is global; any pool left by an earlier benchmark is dropped before one of this net's
  // size is made.
  VxNetReleaseMemroyPool();
  // Order matters: pool first, then the input buffer from it, then the second shape pass with last
  // argument 1. A nonzero result from any of the three skips the run.
  if (VxNetInitMemroyPool(need) != 0 || Vx_SafeAlloc_ST_CnnLayInOut(&in) != 0 ||
      n.shape(&in, &out, table, n.def->recordCount * 12, &bytes, 1) != 0) {
    state.SkipWithError("pool setup failed");
    // Releasing here too lets the next benchmark start without a pool.
    VxNetReleaseMemroyPool();
    return;
  }
  // The input is filled once outside the loop, so each iteration times only the model call.
  std::memcpy(in.data, x.v.data(), x.v.size() * sizeof(float));
  int32_t used = 0;
  for (auto _ : state) {
    // ClobberMemory keeps the model's writes to out from being treated as dead.
    benchmark::DoNotOptimize(n.model(&in, &out, table, n.def->recordCount * 12, f->weights.data(), &used));
    benchmark::ClobberMemory();
  }
  state.counters["pool_bytes"] = need;
  // Buffers are freed before the pool they came from is released.
  Vx_Free_ST_CnnLayInOut(&out);
  Vx_Free_ST_CnnLayInOut(&in);
  VxNetReleaseMemroyPool();
}

void BM_NetReference(benchmark::State& state, int net) {
  const BenchNet& n = kNets[net];
  const std::optional<nettest::NetFixture> f = Load(n, state);
  if (!f) return;
  const netref::Tensor x = nettest::ImageInput(f->image, f->imageWidth, f->imageHeight);
  for (auto _ : state) {
    // The weights view is rebuilt each pass inside the timed loop, so its setup is part of the
    // reference's measured time.
    netref::Weights w{f->weights.data(), f->weights.size()};
    // netref::Net returns every step's tensor; the last is the net's output.
    std::vector<netref::Tensor> steps = netref::Net(*n.def, x, w);
    benchmark::DoNotOptimize(steps.back().v.data());
  }
}

// Ten registrations per function, named by sensor or fake model and passing the matching kNets
// index.
#define VX_NET_BENCH(fn)              \
  BENCHMARK_CAPTURE(fn, side, 0);     \
  BENCHMARK_CAPTURE(fn, back, 1);     \
  BENCHMARK_CAPTURE(fn, fake6151, 2); \
  BENCHMARK_CAPTURE(fn, fake6157, 3); \
  BENCHMARK_CAPTURE(fn, fake6158, 4); \
  BENCHMARK_CAPTURE(fn, fake6159, 5); \
  BENCHMARK_CAPTURE(fn, fake6122, 6); \
  BENCHMARK_CAPTURE(fn, fake6132, 7); \
  BENCHMARK_CAPTURE(fn, fake6155, 8); \
  BENCHMARK_CAPTURE(fn, fake6113, 9)
VX_NET_BENCH(BM_NetEngine);
VX_NET_BENCH(BM_NetReference);

#ifdef VX_BENCH_LIBTORCH
// The same nets as torch operations on the fixture's weights (the layer semantics of the
// fixture generator: folded batch norm, leaky-rectifier gate, whole concatenation).
class TorchNet {
 public:
  TorchNet(const nettest::NetFixture& f, const VxNetDef& def) : f_(f), def_(def) {}

  // pos_ restarts at 0 on every call: weights are consumed strictly in step order, so the step
  // list must match the fixture's layout.
  torch::Tensor Run(torch::Tensor x) {
    pos_ = 0;
    const std::vector<NetLayerParam> r = netref::Records(def_.records, def_.recordCount);
    for (int32_t i = 0; i < def_.stepCount; ++i) {
      const VxNetStep& s = def_.steps[i];
      // A negative record index marks a step without parameters (batch norm, leaky rectifier).
      // Conv, max pool and linear dereference rec.
      const NetLayerParam* rec = s.record >= 0 ? &r[static_cast<size_t>(s.record)] : nullptr;
      switch (s.op) {
        case VX_NET_CONV: x = Conv(x, *rec); break;
        case VX_NET_BATCHNORM2D:
        case VX_NET_BATCHNORM1D: x = Bn(x); break;
        case VX_NET_LEAKYRELU: x = torch::leaky_relu(x, 0.01); break;
        // Record offsets: rec[0..1] first ghost with activation, rec[2..4] squeeze block,
        // rec[5..6] second ghost without activation. V1 inserts a convolution at rec[2] and a
        // batch norm, shifting the later blocks by one record.
        case VX_NET_BOTTLENECK: x = Ghost(Se(Ghost(x, rec, true), rec + 2), rec + 5, false); break;
        case VX_NET_BOTTLENECK_V1: x = Ghost(Se(Bn(Conv(Ghost(x, rec, true), rec[2])), rec + 3), rec + 6, false); break;
        case VX_NET_MAXPOOL:
          x = torch::max_pool2d(x, {rec->kernel_h, rec->kernel_w}, {rec->stride_h, rec->stride_w});
          break;
        case VX_NET_LINEAR: x = Linear(x, *rec); break;
      }
    }
    return x;
  }

 private:
  // The tensor is a view into the fixture's weights, with no copy, so the fixture must outlive it.
  // pos_ advances by the product of the shape: e.g. 16 outputs, 8 inputs, 1 group and a 3 x 3
  // kernel take 1152 floats.
  torch::Tensor Take(std::vector<int64_t> shape) {
    int64_t n = 1;
    for (int64_t d : shape) n *= d;
    torch::Tensor t = torch::from_blob(const_cast<float*>(f_.weights.data() + pos_), shape, torch::kFloat32);
    pos_ += static_cast<size_t>(n);
    return t;
  }
  torch::Tensor Conv(const torch::Tensor& x, const NetLayerParam& r) {
    torch::Tensor w = Take({r.out_channels, r.in_channels / r.groups, r.kernel_h, r.kernel_w});
    // A bias is read only when flag is nonzero; an undefined tensor tells conv2d there is none.
    torch::Tensor b = r.flag != 0 ? Take({r.out_channels}) : torch::Tensor();
    return torch::conv2d(x, w, b, {r.stride_h, r.stride_w}, {r.pad_h, r.pad_w}, {r.dilation_h, r.dilation_w}, r.groups);
  }
  torch::Tensor Bn(const torch::Tensor& x) {
    const int64_t c = x.size(1);
    std::vector<int64_t> shape(static_cast<size_t>(x.dim()), 1);
    shape[1] = c;
    // The folded batch norm uses three per-channel vectors in fixture order, shaped to broadcast
    // over dimension 1, giving (x - p0) * p1 + p2.
    torch::Tensor p0 = Take({c}).reshape(shape), p1 = Take({c}).reshape(shape), p2 = Take({c}).reshape(shape);
    return (x - p0) * p1 + p2;
  }
  torch::Tensor Linear(const torch::Tensor& x, const NetLayerParam& r) {
    torch::Tensor w = Take({r.out_channels, r.in_channels});
    torch::Tensor b = r.flag != 0 ? Take({r.out_channels}) : torch::Tensor();
    // The input is flattened to one row (batch 1), and the result is put back as 1 x out x 1 x 1
    // so later steps see four dimensions.
    return torch::linear(x.reshape({1, -1}), w, b).reshape({1, r.out_channels, 1, 1});
  }
  torch::Tensor Ghost(const torch::Tensor& x, const NetLayerParam* r, bool act) {
    torch::Tensor p = Bn(Conv(x, r[0]));
    if (act) p = torch::leaky_relu(p, 0.01);
    torch::Tensor g = Bn(Conv(p, r[1]));
    if (act) g = torch::leaky_relu(g, 0.01);
    // The primary and cheap outputs are joined along channels, e.g. 8 + 8 gives 16.
    return torch::cat({p, g}, 1);
  }
  torch::Tensor Se(const torch::Tensor& x, const NetLayerParam* r) {
    // The block averages each channel to 1 x 1 and runs two linear layers with leaky rectifiers;
    // the result scales x per channel by broadcasting.
    torch::Tensor a = torch::adaptive_avg_pool2d(x, {1, 1});
    torch::Tensor l1 = torch::leaky_relu(Linear(a, r[1]), 0.01);
    torch::Tensor l2 = torch::leaky_relu(Linear(l1, r[2]), 0.01);
    return x * l2;
  }

  // Held by reference: the fixture and definition must outlive the object, which BM_NetLibtorch's
  // locals do.
  const nettest::NetFixture& f_;
  const VxNetDef& def_;
  size_t pos_ = 0;
};

void BM_NetLibtorch(benchmark::State& state, int net) {
  const BenchNet& n = kNets[net];
  const std::optional<nettest::NetFixture> f = Load(n, state);
  if (!f) return;
  // One thread and no gradient tracking, matching single-thread, batch-1 eval inference.
  torch::set_num_threads(1);
  torch::NoGradGuard noGrad;
  const netref::Tensor x = nettest::ImageInput(f->image, f->imageWidth, f->imageHeight);
  // `in` wraps x's buffer without copying; x is declared first, so it outlives every use.
  torch::Tensor in = torch::from_blob(const_cast<float*>(x.v.data()), {1, 1, x.h, x.w}, torch::kFloat32);
  TorchNet model(*f, *n.def);
  for (auto _ : state) {
    torch::Tensor out = model.Run(in);
    benchmark::DoNotOptimize(out.data_ptr<float>());
  }
}
// Registered only when the build defines VX_BENCH_LIBTORCH.
VX_NET_BENCH(BM_NetLibtorch);
#endif

}  // namespace

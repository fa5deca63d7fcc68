// The non-finger check end to end with the built-in weights: predict_nonefinger_v2 per image (chip 8
// on 96 x 96 with the resize to 40 x 40; chip 9 on 196 rows x 40 columns resized to 120 x 40),
// beside the model function alone on the prepared input and the plain reference of the tests;
// and the start-up pair net_select_model_by_chip + net_init_model_v2 for chips 8 and 9.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "net/tests/net_reference.h"
#include "net/vx_net.h"
#include "net/vx_net_cfg.h"
#include "net/vx_net_models.h"
#include "net/vx_net_predict.h"
#include "net/vx_net_records.h"
#include "net/vx_net_weights.h"

namespace {

// One benchmarked sensor chip: code sets the chip type and seeds the test data, rows and cols give
// the raw image size passed to predict_nonefinger_v2, and def and weights drive the model-alone
// and reference runs.
struct Chip {
  uint8_t code;
  int32_t rows, cols;  // the sensor image
  const VxNetDef* def;
  const float* weights;
};

// The second argument of each BENCHMARK_CAPTURE indexes this array: 0 is chip 8, 1 is chip 9.
const Chip kChips[] = {{8, 96, 96, &kVxBackNet, kVxBackNetWeights}, {9, 196, 40, &kVxSideNet, kVxSideNetWeights1}};

// Pseudo-random bytes seeded by the chip code, so every run for one chip sees the same image.
std::vector<uint8_t> Image(const Chip& c) {
  std::vector<uint8_t> image(static_cast<size_t>(c.rows * c.cols));
  std::mt19937 gen(c.code);
  for (uint8_t& b : image) b = static_cast<uint8_t>(gen() & 0xff);
  return image;
}

// Returns the status of net_init_model_v2; the predict benchmark skips when it is nonzero.
int32_t StartUp(const Chip& c) {
  VxNetCfgSetSpiChipType(c.code);
  net_select_model_by_chip();
  return net_init_model_v2(c.code);
}

void BM_NonFingerPredict(benchmark::State& state, int chip) {
  const Chip& c = kChips[chip];
  if (StartUp(c) != 0) {
    state.SkipWithError("start-up failed");
    return;
  }
  const std::vector<uint8_t> image = Image(c);
  int32_t cls = 0;
  for (auto _ : state) benchmark::DoNotOptimize(predict_nonefinger_v2(image.data(), c.rows, c.cols, &cls));
  // Reported after the timed loop and before deinit, while the pool is still allocated.
  state.counters["pool_bytes"] = gNetBufferPool.capacity;
  net_deinit_model_v2();
}

// The same seed as Image, scaled to [0, 1] (byte 255 gives 1.0), shaped to the model's input.
netref::Tensor Input(const Chip& c) {
  netref::Tensor x(c.def->inputWidth, c.def->inputHeight, 1);
  std::mt19937 gen(c.code);
  for (float& v : x.v) v = static_cast<float>(gen() & 0xff) / 255.0f;
  return x;
}

void BM_NonFingerModelAlone(benchmark::State& state, int chip) {
  const Chip& c = kChips[chip];
  const netref::Tensor x = Input(c);
  ST_CnnLayInOut in, out;
  Vx_Init_ST_CnnLayInOut(&in);
  Vx_Init_ST_CnnLayInOut(&out);
  in.width = static_cast<int16_t>(x.w);
  in.height = static_cast<int16_t>(x.h);
  in.channels = 1;
  // The record table is passed as flat int16 values, 12 per record, so its length is recordCount *
  // 12.
  const int16_t* table = &c.def->records[0][0];
  int32_t bytes = 0;
  // Releasing first means the 300000-byte pool below starts from nothing, whatever earlier
  // benchmarks left.
  VxNetReleaseMemroyPool();
  if (VxNetInitMemroyPool(300000) != 0 || Vx_SafeAlloc_ST_CnnLayInOut(&in) != 0 ||
      VxNetModelOutSize(*c.def, &in, &out, table, c.def->recordCount * 12, &bytes, 1) != 0) {
    state.SkipWithError("pool setup failed");
    VxNetReleaseMemroyPool();
    return;
  }
  // The input is copied once; every iteration infers on the same data.
  std::copy(x.v.begin(), x.v.end(), in.data);
  int32_t used = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(VxNetModelInfer(*c.def, &in, &out, table, c.def->recordCount * 12, c.weights, &used));
    benchmark::ClobberMemory();
  }
  Vx_Free_ST_CnnLayInOut(&out);
  Vx_Free_ST_CnnLayInOut(&in);
  VxNetReleaseMemroyPool();
}

void BM_NonFingerReference(benchmark::State& state, int chip) {
  const Chip& c = kChips[chip];
  const netref::Tensor x = Input(c);
  for (auto _ : state) {
    // Building the weight view inside the loop times it together with the reference net.
    netref::Weights w{c.weights, static_cast<size_t>(c.def->weightCount)};
    std::vector<netref::Tensor> steps = netref::Net(*c.def, x, w);
    benchmark::DoNotOptimize(steps.back().v.data());
  }
}

void BM_NonFingerStartUp(benchmark::State& state, int chip) {
  const Chip& c = kChips[chip];
  for (auto _ : state) {
    // Deinit before each start-up, so every iteration times a full start-up from the uninitialised
    // state.
    net_deinit_model_v2();
    benchmark::DoNotOptimize(StartUp(c));
  }
  net_deinit_model_v2();
}

#define VX_NONFINGER_BENCH(fn)     \
  BENCHMARK_CAPTURE(fn, chip8, 0); \
  BENCHMARK_CAPTURE(fn, chip9, 1)
VX_NONFINGER_BENCH(BM_NonFingerPredict);
VX_NONFINGER_BENCH(BM_NonFingerModelAlone);
VX_NONFINGER_BENCH(BM_NonFingerReference);
VX_NONFINGER_BENCH(BM_NonFingerStartUp);

}  // namespace

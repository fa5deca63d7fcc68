// Allocation cost of the library: VxSafeAlloc / VxSafeFree of typical block sizes, and an image
// of a sensor frame created and released.
#include <benchmark/benchmark.h>

#include "image/vx_core.h"

namespace {

void BM_SafeAllocFree(benchmark::State& state) {
  const auto size = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    uint8_t* p = VxSafeAlloc(size);
    benchmark::DoNotOptimize(p);
    VxSafeFree(p);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
// 0, a 40-byte feature, a 96 x 96 frame, a 300 x 300 float plane.
BENCHMARK(BM_SafeAllocFree)->Arg(0)->Arg(40)->Arg(96 * 96)->Arg(300 * 300 * 4);

void BM_CreateReleaseImage(benchmark::State& state) {
  const VxSize size{static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1))};
  const auto depth = static_cast<uint32_t>(state.range(2));
  for (auto _ : state) {
    VxImage* image = VxCreateImage(&size, depth);
    benchmark::DoNotOptimize(image);
    VxReleaseImage(&image);
  }
}
BENCHMARK(BM_CreateReleaseImage)->Args({128, 80, DEPTH_8U})->Args({196, 40, DEPTH_32F});

}  // namespace

// Keypoint collection as the extractors do it: a default storage, a sequence of 1,000 40-byte
// working features pushed one by one, sorted by descending scale, and the storage released.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "image/vx_mem_storage.h"
#include "image/vx_seq_sort.h"

namespace {

struct Feature {
  int32_t x, y;
  float angle, response;
  float scale;  // byte offset 16: the sort key
  uint8_t rest[20];
};
static_assert(sizeof(Feature) == 40);

// Descending by scale, as the feature comparator orders keypoints.
int32_t ByScaleDescending(const void* a, const void* b, void*) {
  float sa, sb;
  std::memcpy(&sa, static_cast<const uint8_t*>(a) + 16, sizeof sa);
  std::memcpy(&sb, static_cast<const uint8_t*>(b) + 16, sizeof sb);
  return sb > sa ? 1 : (sa > sb ? -1 : 0);
}

void BM_AllocAndSortKeypoints(benchmark::State& state) {
  const auto n = static_cast<int32_t>(state.range(0));
  std::mt19937 rng(42);
  std::vector<Feature> features(static_cast<size_t>(n));
  for (Feature& f : features) {
    f = Feature{};
    f.x = static_cast<int32_t>(rng() % 196);
    f.y = static_cast<int32_t>(rng() % 40);
    f.scale = static_cast<float>(rng() % 64) * 0.125f;  // responses repeat, as quantised ones do
  }
  for (auto _ : state) {
    VxMemStorage* storage = VxCreateMemStorage(0);
    VxSeq* seq = VxCreateSeq(sizeof(VxSeq), sizeof(Feature), storage);
    for (const Feature& f : features) VxSeqPush(seq, &f);
    VxSeqSort(seq, ByScaleDescending, nullptr);
    benchmark::DoNotOptimize(VxGetSeqElem(seq, 0));
    VxReleaseMemStorage(&storage);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_AllocAndSortKeypoints)->Arg(1000);

}  // namespace

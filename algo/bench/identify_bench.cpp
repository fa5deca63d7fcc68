// One identification against ten enrolled fingers of 96 sub-templates each, as the host engine
// runs it: each finger's template goes into finger slot 0 in turn with the recent-match table
// emptied, and the search stops at the first finger that matches. The fingers are windows of the
// FVC2000 DB4_B prints (10 fingers x 8 impressions, ../shared/data/fingerprints; the benchmarks
// skip with a message without them): impressions 1-7 give each finger's 96 sub-templates, each
// placed in the frame of its impression's first window when it matches that window. The genuine
// sample is a window of the last finger's first impression a few pixels off an enrolled one, so the
// search runs through nine other fingers first; the impostor sample is a window of a bundled
// FVC2002 print, so every forward (and weak reverse) comparison of the ten fingers runs.
//
// Beside the time per identification: the comparisons made and the descriptor pairs they compare,
// the pairing stage alone over the same sub-template pairs, and the population-count limit for
// those pairs (XOR and popcount of every 256-bit pair over contiguous descriptors) in the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_matching.h"
#include "state/vx_front_state.h"
#include "match/vx_sub_template.h"
#include "front/vx_template_store.h"
#include "image/vx_bmp.h"
#include "image/vx_image.h"
#include "state/vx_match_cfg.h"
#include "match/vx_pose.h"
#include "match/vx_template_extract.h"
#include "match/vx_verify_by_template.h"
#include "match/vx_verify_two_template.h"
#include "state/vx_quality_cfg.h"

namespace {

constexpr int kFingers = 10;
constexpr int kEnrollImpressions = 7;

struct Sensor {
  vxbench::SensorSetup setup;
  uint8_t crossCheck;
  std::vector<int32_t> lefts, tops;  // enrollment window grid (up to 96 windows are kept)
  int32_t sampleLeft, sampleTop;     // the genuine sample: an enrolled window moved by (8, 6) or (6, 5)
};
const Sensor kSquare{vxbench::kSquareSensor, 0, {16, 64, 112}, {24, 72, 120, 168, 216}, 72, 126};
const Sensor kStrip{vxbench::kStripSensor, 1, {40, 70, 100, 130, 160}, {40, 84, 124}, 106, 89};

std::string SharedPrint(int finger, int impression) {
  return std::string(VX_BENCH_SHARED_PRINTS_DIR) + "/fvc2000-db4b/" + std::to_string(finger) + "_" +
         std::to_string(impression) + ".bmp";
}

// The window at (left, top) of a print into t; false when the print cannot be read, the window
// does not fit or extraction refuses it.
bool ExtractWindow(const std::string& path, int32_t left, int32_t top, const Sensor& s, ST_SubTemplate* t) {
  VxImage* img = VxLoadBmp8u(path.c_str());
  if (img == nullptr) return false;
  bool ok = left + static_cast<int32_t>(s.setup.cols) <= img->width &&
            top + static_cast<int32_t>(s.setup.rows) <= img->height;
  std::vector<uint8_t> frame(static_cast<size_t>(s.setup.cols) * s.setup.rows);
  if (ok) {
    const VxRows<const uint8_t> in(img);
    for (uint32_t y = 0; y < s.setup.rows; ++y)
      for (uint32_t x = 0; x < s.setup.cols; ++x)
        frame[y * s.setup.cols + x] = in[top + static_cast<int32_t>(y)][left + static_cast<int32_t>(x)];
  }
  VxReleaseImage(&img);
  return ok && VxGetTemplate(frame.data(), t, nullptr) == 0 && t->N[0] + t->N[1] > 0;
}

void Configure(const Sensor& s) {
  VxFreeAlgorithm();
  vxbench::ConfigureMatcher(s.setup);
  VxSetBaseFarLevel(s.setup.farLevel);
  VxCfgSetMulTemplateCrossCheckEn(s.crossCheck);
  VxInitAlgorithm();
}

// Counts the comparisons and remembers their sub-template pairs.
struct Tally {
  uint64_t comparisons = 0;
  uint64_t pairs = 0;
  // Pairs with this sample on either side are recorded (the cross check's own are not kept).
  const ST_SubTemplate* sample = nullptr;
  std::vector<std::pair<const ST_SubTemplate*, const ST_SubTemplate*>>* record = nullptr;
};
Tally gTally;

int32_t CountingMatcher(const ST_SubTemplate* a, const ST_SubTemplate* b, ST_HMatrix* H, uint8_t recall,
                        uint8_t altArg) {
  ++gTally.comparisons;
  gTally.pairs += static_cast<uint64_t>(a->N[0]) * b->N[0] + static_cast<uint64_t>(a->N[1]) * b->N[1];
  if (gTally.record != nullptr && (a == gTally.sample || b == gTally.sample)) gTally.record->emplace_back(a, b);
  return VxVerifyTwoTemplateDirect(a, b, H, recall, altArg);
}

// The enrolled fingers and the two samples of one sensor configuration (built once per run; the
// records live for the whole run).
struct Gallery {
  const Sensor* sensor = nullptr;
  std::vector<std::unique_ptr<ST_VeltEnrollTemplate>> fingers;
  ST_SubTemplate genuine{}, impostor{};
  bool ready = false;
};

bool BuildFinger(int finger, const Sensor& s, ST_VeltEnrollTemplate* out) {
  uint16_t n = 0;
  for (int imp = 1; imp <= kEnrollImpressions && n < VX_MAX_SUBTEMPLATES; ++imp) {
    const uint16_t first = n;
    for (int32_t top : s.tops)
      for (int32_t left : s.lefts) {
        if (n == VX_MAX_SUBTEMPLATES) break;
        ST_SubTemplate* t = &out->subtemplates[n];
        if (!ExtractWindow(SharedPrint(finger, imp), left, top, s, t)) continue;
        t->refIndex = n;
        t->refPose = kVxIdentityPose;
        ST_HMatrix H{};
        if (n != first && VxVerifyTwoTemplateDirect(t, &out->subtemplates[first], &H, 0, 1) > 0) {
          t->refIndex = first;
          t->refPose = H;
        }
        ++n;
      }
  }
  out->currentSubtemplatesNum = n;
  out->validFlg = 1;
  return n == VX_MAX_SUBTEMPLATES;
}

Gallery* GalleryFor(const Sensor& s, std::string* why) {
  static Gallery square, strip;
  Gallery& g = &s == &kSquare ? square : strip;
  Configure(s);
  if (g.ready) return &g;
  if (!std::filesystem::exists(SharedPrint(101, 1))) {
    *why = "FVC2000 DB4_B prints not found in " + std::string(VX_BENCH_SHARED_PRINTS_DIR) + "/fvc2000-db4b";
    return nullptr;
  }
  VxSetAlgFlow(1);
  for (int f = 0; f < kFingers; ++f) {
    auto rec = std::make_unique<ST_VeltEnrollTemplate>();
    std::memset(static_cast<void*>(rec.get()), 0, sizeof(*rec));
    for (ST_SubTemplate& t : rec->subtemplates) VxInitSubTemplate(&t);
    if (!BuildFinger(101 + f, s, rec.get())) {
      *why = "finger " + std::to_string(101 + f) + ": fewer than 96 windows extracted";
      return nullptr;
    }
    g.fingers.push_back(std::move(rec));
  }
  VxInitSubTemplate(&g.genuine);
  VxInitSubTemplate(&g.impostor);
  const std::string impostorPrint = std::string(VX_BENCH_DATA_DIR) + "/fingerprints/fvc2002-db3b/102_1.bmp";
  if (!ExtractWindow(SharedPrint(100 + kFingers, 1), s.sampleLeft, s.sampleTop, s, &g.genuine) ||
      !ExtractWindow(impostorPrint, 150 - static_cast<int32_t>(s.setup.cols) / 2,
                     150 - static_cast<int32_t>(s.setup.rows) / 2, s, &g.impostor)) {
    *why = "sample windows not extracted";
    return nullptr;
  }
  g.sensor = &s;
  g.ready = true;
  return &g;
}

// The host's identification: finger by finger in slot 0, recent matches emptied, first match wins.
int32_t IdentifyAll(Gallery& g, const ST_SubTemplate* sample) {
  ST_VeltEnrollTemplate* slot0 = gEnrolledTemplate[0];
  int32_t ret = -1;
  for (auto& finger : g.fingers) {
    gEnrolledTemplate[0] = finger.get();
    std::memset(gVeltMatchPriority, 0xFF, sizeof(*gVeltMatchPriority));
    std::memset(gVeltMatchPriority->count, 0, sizeof(gVeltMatchPriority->count));
    gVeltMatchPriority->total = 0;
    uint16_t fid = 0, update = 0;
    ST_HMatrix pose{};
    ret = VxVerifyByTemplate(sample, &fid, &update, &pose, 1);
    if (ret == 0) break;
  }
  gEnrolledTemplate[0] = slot0;
  return ret;
}

const Sensor& SensorOf(const benchmark::State& state) { return state.range(0) == 0 ? kSquare : kStrip; }

void BM_IdentifyTenFingers(benchmark::State& state) {
  std::string why;
  Gallery* g = GalleryFor(SensorOf(state), &why);
  if (g == nullptr) {
    state.SkipWithError(why.c_str());
    return;
  }
  const ST_SubTemplate* sample = state.range(1) == 0 ? &g->genuine : &g->impostor;
  VxSetAlgFlow(2);
  VxSetTwoTemplateMatcher(CountingMatcher);
  gTally = Tally{};
  int32_t ret = 0;
  for (auto _ : state) ret = IdentifyAll(*g, sample);
  VxSetTwoTemplateMatcher(nullptr);
  const double n = static_cast<double>(state.iterations());
  state.counters["result"] = ret;
  state.counters["comparisons"] = static_cast<double>(gTally.comparisons) / n;
  state.counters["descriptor_pairs"] = static_cast<double>(gTally.pairs) / n;
}
// Both sensors, genuine and impostor.
void SensorAndSample(benchmark::internal::Benchmark* b) {
  b->ArgNames({"strip", "impostor"})
      ->Args({0, 0})
      ->Args({0, 1})
      ->Args({1, 0})
      ->Args({1, 1})
      ->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_IdentifyTenFingers)->Apply(SensorAndSample);

// The sub-template pairs one identification compares.
std::vector<std::pair<const ST_SubTemplate*, const ST_SubTemplate*>> ComparedPairs(Gallery& g,
                                                                                   const ST_SubTemplate* sample) {
  std::vector<std::pair<const ST_SubTemplate*, const ST_SubTemplate*>> out;
  VxSetAlgFlow(2);
  VxSetTwoTemplateMatcher(CountingMatcher);
  gTally = Tally{};
  gTally.sample = sample;
  gTally.record = &out;
  IdentifyAll(g, sample);
  gTally.record = nullptr;
  VxSetTwoTemplateMatcher(nullptr);
  return out;
}

// The gallery of the state's sensor and the pairs its sample's identification compares; null (the
// benchmark skipped) without the prints.
Gallery* PairsFor(benchmark::State& state,
                  std::vector<std::pair<const ST_SubTemplate*, const ST_SubTemplate*>>* pairs) {
  std::string why;
  Gallery* g = GalleryFor(SensorOf(state), &why);
  if (g == nullptr) {
    state.SkipWithError(why.c_str());
    return nullptr;
  }
  *pairs = ComparedPairs(*g, state.range(1) == 0 ? &g->genuine : &g->impostor);
  return g;
}

double PairCount(const std::vector<std::pair<const ST_SubTemplate*, const ST_SubTemplate*>>& pairs) {
  double n = 0;
  for (const auto& [a, b] : pairs) n += static_cast<double>(a->N[0]) * b->N[0] + static_cast<double>(a->N[1]) * b->N[1];
  return n;
}

void PairCounters(benchmark::State& state,
                  const std::vector<std::pair<const ST_SubTemplate*, const ST_SubTemplate*>>& pairs) {
  state.counters["descriptor_pairs"] = PairCount(pairs);
  state.counters["ns_per_pair"] = benchmark::Counter(PairCount(pairs) * static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_IdentifyPairingStage(benchmark::State& state) {
  std::vector<std::pair<const ST_SubTemplate*, const ST_SubTemplate*>> pairs;
  Gallery* g = PairsFor(state, &pairs);
  if (g == nullptr) return;
  std::vector<ST_MatchPoint> a(512), b(512);
  for (auto _ : state)
    for (const auto& [s, t] : pairs)
      benchmark::DoNotOptimize(VxPairDescriptors(s, t, g->sensor->setup.mode, a.data(), b.data()));
  PairCounters(state, pairs);
}
BENCHMARK(BM_IdentifyPairingStage)->Apply(SensorAndSample);

// XOR and popcount of every same-list descriptor pair of the same sub-template pairs, the
// descriptors copied contiguous beforehand.
void BM_IdentifyPopcountLimit(benchmark::State& state) {
  std::vector<std::pair<const ST_SubTemplate*, const ST_SubTemplate*>> pairs;
  Gallery* g = PairsFor(state, &pairs);
  if (g == nullptr) return;
  struct Lists {
    std::vector<uint64_t> s[2], t[2];
  };
  using vxbench::DescriptorWords;
  std::vector<Lists> lists;
  for (const auto& [s, t] : pairs)
    lists.push_back(Lists{{DescriptorWords(s, 0, s->N[0]), DescriptorWords(s, s->N[0], s->N[1])},
                          {DescriptorWords(t, 0, t->N[0]), DescriptorWords(t, t->N[0], t->N[1])}});
  for (auto _ : state) {
    uint64_t acc = 0;
    for (const Lists& l : lists)
      acc += vxbench::PopcountAllPairs(l.s[0], l.t[0]) + vxbench::PopcountAllPairs(l.s[1], l.t[1]);
    benchmark::DoNotOptimize(acc);
  }
  PairCounters(state, pairs);
}
BENCHMARK(BM_IdentifyPopcountLimit)->Apply(SensorAndSample);

}  // namespace

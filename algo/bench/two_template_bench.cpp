// The two-template comparison: one comparison (a genuine and an impostor pair on both host
// sensors), the pairing stage alone beside the population-count limit (XOR and popcount of every
// 256-bit pair over contiguous descriptors, measured in the same run), and the uniform-region
// measure beside a plain per-pixel float mapping of the same pose.
#include <benchmark/benchmark.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_matching.h"
#include "bench/bench_windows.h"
#include "state/vx_front_state.h"
#include "match/vx_sub_template.h"
#include "state/vx_match_cfg.h"
#include "match/vx_template_extract.h"
#include "match/vx_uniform_region.h"
#include "match/vx_verify_two_template.h"
#include "state/vx_quality_cfg.h"

namespace {

using vxbench::SensorSetup;
// These are references to the shared sensor setups. MakePair picks one of them from the case's
// first argument.
const SensorSetup& kSquare = vxbench::kSquareSensor;
const SensorSetup& kStrip = vxbench::kStripSensor;
void Configure(const SensorSetup& s) { vxbench::ConfigureMatcher(s); }

// A sub-template of the window at (left, top) of a bundled print; the record is leaked on purpose
// (it lives for the whole run).
ST_SubTemplate* Extract(const char* print, int32_t left, int32_t top, const SensorSetup& s) {
  // The print name is relative to the fingerprints folder under the bench data directory.
  const std::string path = std::string(VX_BENCH_DATA_DIR) + "/fingerprints/" + print;
  VxImage* img = VxLoadBmp8u(path.c_str());
  // A missing print or a failed extraction ends the process, because no case can run without its
  // templates.
  if (img == nullptr) std::exit(1);
  const VxRows<const uint8_t> in(img);
  std::vector<uint8_t> frame(static_cast<size_t>(s.cols) * s.rows);
  // Copies the s.cols x s.rows window at (left, top) row by row into a packed frame. The window
  // must lie inside the print.
  for (uint32_t y = 0; y < s.rows; ++y)
    for (uint32_t x = 0; x < s.cols; ++x)
      frame[y * s.cols + x] = in[top + static_cast<int32_t>(y)][left + static_cast<int32_t>(x)];
  VxReleaseImage(&img);
  auto* t = new ST_SubTemplate{};
  VxInitSubTemplate(t);
  if (VxGetTemplate(frame.data(), t, nullptr) != 0) std::exit(1);
  return t;
}

// sample is compared against tmpl, and both records stay alive until the process ends.
struct Pair {
  ST_SubTemplate* sample;
  ST_SubTemplate* tmpl;
};

// arg 0: sensor (0 square, 1 strip); arg 1: 0 genuine (same print, moved by (7, 4)), 1 impostor.
Pair MakePair(const benchmark::State& state, const SensorSetup** setup) {
  const SensorSetup& s = state.range(0) == 0 ? kSquare : kStrip;
  *setup = &s;
  // The matcher is configured before extraction, so both templates are made with the chosen
  // sensor's settings.
  Configure(s);
  // Centres the window on pixel (150, 150) of the print. For example, a 40 x 196 window starts at
  // left 130, top 52.
  const int32_t left = 150 - static_cast<int32_t>(s.cols) / 2, top = 150 - static_cast<int32_t>(s.rows) / 2;
  ST_SubTemplate* tmpl = Extract("fvc2002-db3b/101_1.bmp", left, top, s);
  // The genuine sample is the same print moved 7 columns right and 4 rows down. The impostor is
  // print 102_1 at the same place.
  ST_SubTemplate* sample = state.range(1) == 0 ? Extract("fvc2002-db3b/101_1.bmp", left + 7, top + 4, s)
                                               : Extract("fvc2002-db3b/102_1.bmp", left, top, s);
  return {sample, tmpl};
}

void BM_VerifyTwoTemplate(benchmark::State& state) {
  const SensorSetup* s = nullptr;
  const Pair p = MakePair(state, &s);
  int32_t score = 0;
  for (auto _ : state) {
    // H is reset to the identity before every call, so each iteration starts from the same pose.
    ST_HMatrix H = kVxIdentityPose;
    score = VxVerifyTwoTemplate(p.sample, p.tmpl, &H, 1, 0);
    benchmark::DoNotOptimize(H);
  }
  // The score of the last iteration is shown beside the time.
  state.counters["score"] = score;
}
// Four cases: each sensor with a genuine pair and with an impostor pair.
BENCHMARK(BM_VerifyTwoTemplate)
    ->ArgNames({"strip", "impostor"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1});

// Only same-list pairs are counted: the sample's list 0 against the template's list 0, plus list 1
// against list 1. For example, 60 and 40 features against 50 and 30 give 60*50 + 40*30 = 4200
// pairs.
double PairsOf(const Pair& p) {
  return static_cast<double>(p.sample->N[0]) * p.tmpl->N[0] + static_cast<double>(p.sample->N[1]) * p.tmpl->N[1];
}

void BM_PairingStage(benchmark::State& state) {
  const SensorSetup* s = nullptr;
  const Pair p = MakePair(state, &s);
  // Both buffers hold the sample's total feature count plus one.
  std::vector<ST_MatchPoint> a(p.sample->N[0] + p.sample->N[1] + 1), b(a.size());
  for (auto _ : state) benchmark::DoNotOptimize(VxPairDescriptors(p.sample, p.tmpl, s->mode, a.data(), b.data()));
  // kIsRate together with kInvert turns pairs counted over all iterations into time per pair, so
  // this stage and the popcount limit can be read side by side.
  state.counters["ns_per_pair"] = benchmark::Counter(PairsOf(p) * static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PairingStage)->ArgNames({"strip", "impostor"})->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1});

// XOR and popcount of every same-list descriptor pair, descriptors copied contiguous beforehand.
void BM_PopcountLimit(benchmark::State& state) {
  const SensorSetup* s = nullptr;
  const Pair p = MakePair(state, &s);
  using vxbench::DescriptorWords;
  // List 0 is the first N[0] features and list 1 the next N[1]. Each list's descriptors are copied
  // into contiguous words.
  const std::vector<uint64_t> s0 = DescriptorWords(p.sample, 0, p.sample->N[0]);
  const std::vector<uint64_t> s1 = DescriptorWords(p.sample, p.sample->N[0], p.sample->N[1]);
  const std::vector<uint64_t> t0 = DescriptorWords(p.tmpl, 0, p.tmpl->N[0]);
  const std::vector<uint64_t> t1 = DescriptorWords(p.tmpl, p.tmpl->N[0], p.tmpl->N[1]);
  for (auto _ : state) {
    // Pairs only list 0 with list 0 and list 1 with list 1, the same pairs that PairsOf counts.
    const uint64_t acc = vxbench::PopcountAllPairs(s0, t0) + vxbench::PopcountAllPairs(s1, t1);
    benchmark::DoNotOptimize(acc);
  }
  state.counters["ns_per_pair"] = benchmark::Counter(PairsOf(p) * static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PopcountLimit)->ArgNames({"strip", "impostor"})->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1});

// The uniform measure of the genuine pair under a small turn, beside a plain per-pixel mapping.
void BM_UniformMeasure(benchmark::State& state) {
  const SensorSetup* s = nullptr;
  const Pair p = MakePair(state, &s);
  // A 0.1-radian turn together with the genuine pair's (7, 4) shift.
  const ST_HMatrix pose{{std::cos(0.1f), -std::sin(0.1f), 7.0f, std::sin(0.1f), std::cos(0.1f), 4.0f, 0, 0, 1}, 0.1f};
  uint16_t ov[6] = {};
  uint16_t U = 0;
  for (auto _ : state) {
    // The binary planes are read as 64-bit words, with the template first and the sample second.
    VxGetUniformRegSizeAll(reinterpret_cast<const uint64_t*>(p.tmpl->templateBinDiscr),
                           reinterpret_cast<const uint64_t*>(p.sample->templateBinDiscr), p.tmpl->templatePixValid,
                           p.sample->templatePixValid, &pose, static_cast<uint16_t>(s->rows),
                           static_cast<uint16_t>(s->cols), ov, 0, 0, &U);
    benchmark::DoNotOptimize(U);
  }
}
// Only the genuine pairs are measured, on both sensors.
BENCHMARK(BM_UniformMeasure)->ArgNames({"strip", "impostor"})->Args({0, 0})->Args({1, 0});

void BM_PlainFloatMapping(benchmark::State& state) {
  const SensorSetup* s = nullptr;
  const Pair p = MakePair(state, &s);
  // The same turn as the pose the uniform measure uses.
  const float c = std::cos(0.1f), sn = std::sin(0.1f);
  const auto* tb = reinterpret_cast<const uint64_t*>(p.tmpl->templateBinDiscr);
  const auto* sb = reinterpret_cast<const uint64_t*>(p.sample->templateBinDiscr);
  const int32_t cols = static_cast<int32_t>(s->cols), rows = static_cast<int32_t>(s->rows);
  for (auto _ : state) {
    uint32_t agree = 0;
    for (int32_t y = 0; y < rows; ++y)
      for (int32_t x = 0; x < cols; ++x) {
        // Maps the sample pixel (x, y) into template coordinates with rounding. For example, x =
        // 10, y = 0 gives X = lround(9.95 + 7) = 17 and Y = lround(0.998 + 4) = 5.
        const int32_t X =
            static_cast<int32_t>(std::lround(c * static_cast<float>(x) - sn * static_cast<float>(y) + 7.0f));
        const int32_t Y =
            static_cast<int32_t>(std::lround(sn * static_cast<float>(x) + c * static_cast<float>(y) + 4.0f));
        // Pixels that map outside the frame are skipped.
        if (X < 0 || X >= cols || Y < 0 || Y >= rows) continue;
        // i and j are bit indices into the planes: bit i lies in word i >> 6 at position i & 63,
        // so i = 130 is word 2, bit 2.
        const uint32_t i = static_cast<uint32_t>(y * cols + x), j = static_cast<uint32_t>(Y * cols + X);
        // Counts the pixels whose sample bit equals the bit at the mapped template position.
        agree += ((sb[i >> 6] >> (i & 63)) & 1) == ((tb[j >> 6] >> (j & 63)) & 1);
      }
    benchmark::DoNotOptimize(agree);
  }
}
BENCHMARK(BM_PlainFloatMapping)->ArgNames({"strip", "impostor"})->Args({0, 0})->Args({1, 0});

}  // namespace

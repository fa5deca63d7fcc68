// Identification as the host adapter drives it: one frame against one loaded record (genuine and
// impostor; the impostor runs the enhanced retry in the general set), the adapter's loop over N
// records (delete, import, reset, identify) beside the floor "extract once, match each record
// already loaded", and the template update adding and replacing at 96 sub-templates beside the
// same number of two-template comparisons. Records are enrolled from windows of the bundled
// prints; repetitions give the median and the 95th percentile.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/bench_windows.h"
#include "front/vx_config.h"
#include "front/vx_enroll_image.h"
#include "front/vx_identify_image.h"
#include "front/vx_match_results.h"
#include "front/vx_resources.h"
#include "front/vx_setters.h"
#include "match/vx_sub_template.h"
#include "front/vx_template_data.h"
#include "front/vx_template_store.h"
#include "front/vx_template_update.h"
#include "image/vx_bmp.h"
#include "image/vx_core.h"
#include "match/vx_template_extract.h"
#include "match/vx_verify_by_template.h"
#include "match/vx_verify_two_template.h"

namespace {

// A sensor setting for Configure: size (columns first), the chip id given to velt_set_icinfo, and
// the algorithm mode. General is 96 x 96 in mode 2; narrow is 40 x 196 in mode 4.
struct Road {
  uint8_t cols, rows, chip, mode;
};
constexpr Road kGeneral{96, 96, 8, 2};
constexpr Road kNarrow{40, 196, 9, 4};

// Picks from a sorted copy at index min(n - 1, floor(0.95 n)). With nine repetitions, 0.95 x 9 =
// 8.55 gives index 8, the largest value. With no samples it returns 0.
double P95(const std::vector<double>& v) {
  std::vector<double> s(v);
  std::sort(s.begin(), s.end());
  return s.empty() ? 0.0 : s[std::min(s.size() - 1, static_cast<size_t>(0.95 * static_cast<double>(s.size())))];
}

// Loads print finger_impression and cuts a window of the road's size centred on it, then shifted
// by dx, dy. For a 300-wide print and 96 columns, left = (300 - 96) / 2 + dx = 102 + dx. Returns
// an empty vector if the print cannot be loaded.
std::vector<uint8_t> Window(int finger, int impression, const Road& road, int dx, int dy) {
  const std::string path = std::string(VX_BENCH_DATA_DIR) + "/fingerprints/fvc2002-db3b/" + std::to_string(finger) +
                           "_" + std::to_string(impression) + ".bmp";
  VxImage* print = VxLoadBmp8u(path.c_str());
  if (print == nullptr) return {};
  const int top = (print->height - road.rows) / 2 + dy, left = (print->width - road.cols) / 2 + dx;
  std::vector<uint8_t> w =
      vxprint::CutWindow(vxbench::PrintOf(print), vxprint::WindowSpec::At(left, top, road.cols, road.rows));
  VxReleaseImage(&print);
  return w;
}

// Rebuilds the sensor resources from scratch, sets size, chip, mode and the 96-template limits,
// and only then initialises the algorithm. The configuration fields below are written after
// velt_InitFpAlg returns.
bool Configure(const Road& road) {
  velt_SensorResourceDestroy();
  if (velt_SensorResourceCreate() != 0) return false;
  velt_SetFpSensorColsRows(road.cols, road.rows);
  velt_set_icinfo(road.chip);
  velt_SetAlgoMode(road.mode);
  velt_SetFpAlgMaxTpl(96);
  velt_SetEnrollMaxTpl(96);
  if (velt_InitFpAlg() != 0) return false;
  VeltConfigInfo& c = *gVeltConfigInfo;
  // Filter enhancement is on only in mode 2, with condition 80. The enrollment checks for
  // non-fingers, duplicates and tips are all switched off.
  c.filterEnhanceEn = road.mode == 2 ? 1 : 0;
  c.filterEnhanceCond = 80;
  c.enrollNonFingerDetect = 0, c.duplicateCheckEn = 0, c.enrollmentTipsEn = 0;
  return true;
}

// A record of finger `finger`: eight force-enrolled windows of impression 1, exported.
std::vector<uint8_t> Record(int finger, const Road& road) {
  // Clears slot 0 so the record holds only the windows enrolled below.
  velt_DelFinger(0);
  for (uint16_t i = 0; i < 8; ++i) {
    // Shifts form a grid of -6, 0 and +6 in x and y, walked by i % 3 and i / 3. For example, i = 4
    // gives (0, 0) and i = 7 gives (0, +6); the ninth position (+6, +6) is never used.
    std::vector<uint8_t> w = Window(finger, 1, road, 6 * (i % 3) - 6, 6 * (i / 3) - 6);
    if (w.empty() || velt_ForceEnrollByImage(0, i, w.data()) != 0) return {};
  }
  VxSetTplValidFlag(0);
  // The export buffer is 1 MiB, the call is given 8 bytes less than that, and the blob is shrunk
  // to the reported size. Any failure returns an empty record, which the callers treat as a skip.
  std::vector<uint8_t> blob(0x100000);
  uint8_t type = 0;
  uint32_t size = 0;
  if (velt_GetTplDataWithin(0, &type, &size, blob.data(), 0x100000 - 8) != 0) return {};
  blob.resize(size);
  return blob;
}

// Empties slot 0 before importing, so each load replaces the previous record instead of adding to
// it.
bool Load(const std::vector<uint8_t>& record) {
  velt_DelFinger(0);
  return velt_IniAlgTplData(0, 'y', static_cast<uint32_t>(record.size()), record.data()) == 0;
}

// The record is finger 101, impression 1. The frame is impression 2 of finger 101 (genuine) or of
// 102 (impostor). The "result" counter keeps the return value of the last iteration.
void BM_IdentifyOneRecord(benchmark::State& state, const Road& road, bool genuine) {
  // The return works because SkipWithError returns void.
  if (!Configure(road)) return state.SkipWithError("no library");
  const std::vector<uint8_t> record = Record(101, road);
  const std::vector<uint8_t> frame = Window(genuine ? 101 : 102, 2, road, 0, 0);
  if (record.empty() || frame.empty() || !Load(record)) return state.SkipWithError("no record");
  int32_t last = 0;
  for (auto _ : state) {
    // A fresh copy on every iteration, so each identification starts from the same pixels.
    std::vector<uint8_t> image = frame;
    uint8_t fid = 0, updated = 0;
    velt_ResetMatchId();
    last = velt_IdentifyByImage(image.data(), 2, &fid, &updated);
    benchmark::DoNotOptimize(last);
  }
  state.counters["result"] = last;
  velt_SensorResourceDestroy();
}

// Builds records for fingers 102 to 108 and then, per iteration, loads, resets and identifies n
// times, cycling through the seven records. The frame is finger 101, so every comparison is an
// impostor. With n = 20, each record is loaded two or three times. Load's result is not checked.
void BM_AdapterLoop(benchmark::State& state, const Road& road) {
  if (!Configure(road)) return state.SkipWithError("no library");
  std::vector<std::vector<uint8_t>> fingers;
  for (int f = 102; f <= 108; ++f) fingers.push_back(Record(f, road));
  const std::vector<uint8_t> frame = Window(101, 2, road, 0, 0);
  const auto n = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    for (size_t r = 0; r < n; ++r) {
      Load(fingers[r % fingers.size()]);
      velt_ResetMatchId();
      std::vector<uint8_t> image = frame;
      uint8_t fid = 0, updated = 0;
      benchmark::DoNotOptimize(velt_IdentifyByImage(image.data(), 2, &fid, &updated));
    }
  }
  velt_SensorResourceDestroy();
}

// The floor: one extraction, then the matcher against a loaded record once per record.
void BM_ExtractOnceMatchEach(benchmark::State& state, const Road& road) {
  if (!Configure(road)) return state.SkipWithError("no library");
  const std::vector<uint8_t> record = Record(102, road);
  const std::vector<uint8_t> frame = Window(101, 2, road, 0, 0);
  if (record.empty() || !Load(record)) return state.SkipWithError("no record");
  ST_SubTemplate* sample = VxCreateSubTemplate();
  const auto n = state.range(0);
  for (auto _ : state) {
    std::vector<uint8_t> image = frame;
    VxGetTemplate(image.data(), sample, nullptr);
    gAlgFlow = 2;
    for (int64_t r = 0; r < n; ++r) {
      uint16_t fid = 0, update = 0;
      ST_HMatrix pose{};
      benchmark::DoNotOptimize(VxVerifyByTemplate(sample, &fid, &update, &pose, 1));
    }
    gAlgFlow = 0;
  }
  VxDestroySubTemplate(sample);
  velt_SensorResourceDestroy();
}

// Update at 96 sub-templates: `full` false adds the 96th, true replaces one of 96.
void BM_TemplateUpdate(benchmark::State& state, bool full) {
  const Road& road = kGeneral;
  if (!Configure(road)) return state.SkipWithError("no library");
  ST_VeltEnrollTemplate* finger = gEnrolledTemplate[0];
  ST_SubTemplate* sample = VxCreateSubTemplate();
  std::vector<uint8_t> w = Window(101, 1, road, 0, 0);
  if (VxGetTemplate(w.data(), sample, nullptr) != 0) return state.SkipWithError("no sample");
  for (uint16_t i = 0; i < 96; ++i) {
    VxSubTemplateCopy(&finger->subtemplates[i], sample);
    finger->subtemplates[i].refIndex = i;
  }
  finger->validFlg = 1;
  for (auto _ : state) {
    state.PauseTiming();
    finger->currentSubtemplatesNum = full ? 96 : 95;
    VxSubTemplateCopy(&gVeltTempupdateInfor->updateVerifyTemplate, sample);
    gVeltTempupdateInfor->state = 1;
    gVeltTempupdateInfor->fingerId = 0;
    state.ResumeTiming();
    benchmark::DoNotOptimize(VxTemplateUpdate(1, nullptr));
  }
  VxDestroySubTemplate(sample);
  velt_SensorResourceDestroy();
}

// The same number of comparisons as the update's 96 sub-templates: a window of print 101 against
// the same window shifted by (4, 4).
void BM_TwoTemplate96(benchmark::State& state) {
  if (!Configure(kGeneral)) return state.SkipWithError("no library");
  ST_SubTemplate* a = VxCreateSubTemplate();
  ST_SubTemplate* b = VxCreateSubTemplate();
  std::vector<uint8_t> w1 = Window(101, 1, kGeneral, 0, 0), w2 = Window(101, 1, kGeneral, 4, 4);
  VxGetTemplate(w1.data(), a, nullptr);
  VxGetTemplate(w2.data(), b, nullptr);
  for (auto _ : state) {
    for (int i = 0; i < 96; ++i) {
      ST_HMatrix pose{};
      benchmark::DoNotOptimize(VxVerifyTwoTemplate(a, b, &pose, 0, 1));
    }
  }
  VxDestroySubTemplate(a);
  VxDestroySubTemplate(b);
  velt_SensorResourceDestroy();
}

// Nine repetitions with only aggregates reported, plus a p95 statistic computed by P95, in
// milliseconds.
#define VX_PERCENTILES \
  Repetitions(9)->ReportAggregatesOnly(true)->ComputeStatistics("p95", P95)->Unit(benchmark::kMillisecond)

BENCHMARK_CAPTURE(BM_IdentifyOneRecord, general_genuine, kGeneral, true)->VX_PERCENTILES;
BENCHMARK_CAPTURE(BM_IdentifyOneRecord, general_impostor, kGeneral, false)->VX_PERCENTILES;
BENCHMARK_CAPTURE(BM_IdentifyOneRecord, narrow_genuine, kNarrow, true)->VX_PERCENTILES;
BENCHMARK_CAPTURE(BM_IdentifyOneRecord, narrow_impostor, kNarrow, false)->VX_PERCENTILES;
BENCHMARK_CAPTURE(BM_AdapterLoop, general, kGeneral)->Arg(1)->Arg(5)->Arg(10)->Arg(20)->VX_PERCENTILES;
BENCHMARK_CAPTURE(BM_ExtractOnceMatchEach, general, kGeneral)->Arg(1)->Arg(5)->Arg(10)->Arg(20)->VX_PERCENTILES;
BENCHMARK_CAPTURE(BM_TemplateUpdate, adding_at_96, false)->VX_PERCENTILES;
BENCHMARK_CAPTURE(BM_TemplateUpdate, replacing_at_96, true)->VX_PERCENTILES;
BENCHMARK(BM_TwoTemplate96)->VX_PERCENTILES;

}  // namespace

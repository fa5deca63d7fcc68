// Image enrollment per sample on the host's two roads (96 x 96 in algorithm mode 2, 40 x 196 in
// mode 4 with the bad-pixel repair), at enroll indices 0, 8 and 18 (the link compares the sample
// with every stored sub-template, so it grows with the index), beside template extraction alone on
// the same frame and settings (the floor). The quality, non-finger, duplicate and tips gates are
// off so that every sample is extracted and linked; the index is stored again on each iteration.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/bench_windows.h"
#include "front/vx_config.h"
#include "front/vx_enroll_image.h"
#include "front/vx_resources.h"
#include "front/vx_setters.h"
#include "match/vx_sub_template.h"
#include "image/vx_bmp.h"
#include "image/vx_core.h"
#include "state/vx_match_cfg.h"
#include "match/vx_template_extract.h"
#include "quality/vx_bad_pix.h"
#include "state/vx_quality_cfg.h"

namespace {

struct Road {
  uint8_t cols, rows;
  uint8_t chip, mode;
  float contrThr;
  uint16_t maxFeatures;
};
constexpr Road kGeneral{96, 96, 8, 2, 0.02f, 160};
constexpr Road kNarrow{40, 196, 9, 4, 0.04f, 200};

// Twenty touches: windows of the bundled 300 x 300 print at shifts of a few pixels.
std::vector<std::vector<uint8_t>> Touches(const Road& road) {
  std::vector<std::vector<uint8_t>> out;
  VxImage* print = VxLoadBmp8u(VX_BENCH_DATA_DIR "/fingerprints/fvc2002-db3b/101_1.bmp");
  if (print == nullptr) return out;
  for (int32_t i = 0; i < 20; ++i) {
    const int32_t top = 40 + 6 * (i % 5), left = 90 + 7 * (i / 5);
    out.push_back(
        vxprint::CutWindow(vxbench::PrintOf(print), vxprint::WindowSpec::At(left, top, road.cols, road.rows)));
  }
  VxReleaseImage(&print);
  return out;
}

bool Configure(const Road& road) {
  velt_SensorResourceDestroy();
  if (velt_SensorResourceCreate() != 0) return false;
  velt_SetFpSensorColsRows(road.cols, road.rows);
  velt_set_icinfo(road.chip);
  velt_SetAlgoMode(road.mode);
  velt_SetBadPixBitRef(road.mode == 4 ? 2 : 0);
  velt_SetEnrollMaxTpl(96);
  if (velt_InitFpAlg() != 0) return false;
  VxCfgSetContrThr(road.contrThr);
  VxCfgSetMaxFeatureNum(road.maxFeatures);
  VeltConfigInfo& c = *gVeltConfigInfo;
  c.imageQualityScore = 0;
  c.enrollAreaThr = 0;
  c.enrollNonFingerDetect = 0;
  c.duplicateCheckEn = 0;
  c.enrollmentTipsEn = 0;
  return true;
}

void BM_EnrollByImage(benchmark::State& state, const Road& road) {
  const auto index = static_cast<uint16_t>(state.range(0));
  std::vector<std::vector<uint8_t>> touches = Touches(road);
  if (touches.size() <= index || !Configure(road)) {
    state.SkipWithError("no frames or no library");
    return;
  }
  for (uint16_t i = 0; i < index; ++i) {
    if (velt_ForceEnrollByImage(0, i, touches[i].data()) != 0) {
      state.SkipWithError("the stored sub-templates could not be made");
      return;
    }
  }
  std::vector<uint8_t>& sample = touches[index];
  for (auto _ : state) {
    if (velt_EnrollByImage(0, index, sample.data()) != 0) {
      state.SkipWithError("enrollment refused the sample");
      break;
    }
  }
  state.counters["stored"] = gEnrolledTemplate[0]->currentSubtemplatesNum;
  velt_SensorResourceDestroy();
}
BENCHMARK_CAPTURE(BM_EnrollByImage, general_96x96_mode2, kGeneral)
    ->Arg(0)
    ->Arg(8)
    ->Arg(18)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_EnrollByImage, narrow_40x196_mode4, kNarrow)
    ->Arg(0)
    ->Arg(8)
    ->Arg(18)
    ->Unit(benchmark::kMicrosecond);

// The floor: the repair (mode 4) and the extraction of the same sample in the same settings.
void BM_EnrollExtractionOnly(benchmark::State& state, const Road& road) {
  std::vector<std::vector<uint8_t>> touches = Touches(road);
  if (touches.size() <= 18 || !Configure(road)) {
    state.SkipWithError("no frames or no library");
    return;
  }
  ST_SubTemplate* tpl = VxCreateSubTemplate();
  const FpSensorImageInfo info{70, 95, 40, 40, 0};
  std::vector<uint8_t> frame;
  for (auto _ : state) {
    frame = touches[18];
    if (road.mode == 4) VxBadPixRepair(frame.data(), road.cols, road.rows);
    if (VxGetTemplate(frame.data(), tpl, &info) != 0) {
      state.SkipWithError("extraction failed");
      break;
    }
  }
  VxDestroySubTemplate(tpl);
  velt_SensorResourceDestroy();
}
BENCHMARK_CAPTURE(BM_EnrollExtractionOnly, general_96x96_mode2, kGeneral)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_EnrollExtractionOnly, narrow_40x196_mode4, kNarrow)->Unit(benchmark::kMicrosecond);

}  // namespace

// The sensor-driven press identify with one attempt (the frame already in slot 0, the finger-status
// callback unused) beside the image-based identify on the same frame and the same store of 1 to 5
// enrolled fingers, in the same run, on the general sensor (96 x 96, chip 8, algorithm mode 2). The
// fingers are windows of the bundled FVC2002 DB3_B prints 101-105 (four each); the sample is a
// window of print 106, so every finger is searched. Logging is off and no get-time hook is set.
// The press identify adds its intake (rescan copy, quality measure, frame records) to the search.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_windows.h"
#include "front/vx_config.h"
#include "front/vx_identify_image.h"
#include "front/vx_resources.h"
#include "front/vx_setters.h"
#include "front/vx_template_store.h"
#include "image/vx_bmp.h"
#include "image/vx_core.h"
#include "sensor/vx_enroll_flow.h"
#include "sensor/vx_identify_flow.h"

namespace {

constexpr uint8_t kSide = 96;

std::vector<uint8_t> PrintWindow(const std::string& name, uint32_t left, uint32_t top) {
  std::vector<uint8_t> w;
  VxImage* print = VxLoadBmp8u((std::string(VX_BENCH_DATA_DIR "/fingerprints/fvc2002-db3b/") + name + ".bmp").c_str());
  if (print == nullptr) return w;
  if (left + kSide <= static_cast<uint32_t>(print->width) && top + kSide <= static_cast<uint32_t>(print->height))
    w = vxprint::CutWindow(vxbench::PrintOf(print), vxprint::WindowSpec::At(static_cast<int32_t>(left),
                                                                            static_cast<int32_t>(top), kSide, kSide));
  VxReleaseImage(&print);
  return w;
}

// The library with `fingers` fingers enrolled through the press enrollment; false on any failure.
bool Setup(int fingers) {
  velt_SensorResourceDestroy();
  if (velt_SensorResourceCreate() != 0) return false;
  velt_SetFpSensorColsRows(kSide, kSide);
  velt_set_icinfo(8);
  velt_SetAlgoMode(2);
  velt_SetImageRescanCnt(1);
  velt_SetForceIdentifyEnable(1);
  velt_EnrollmentDuplicateCheckEn(0);
  velt_SetEnrollmentTipsEn(0);
  velt_EnrollNonFingerDetect(0);
  velt_IdentifyNonFingerDetect(0);
  velt_SetImageQualityScore(0);
  velt_SetImageValidAreaScale(0.0f);
  velt_SetImageValidCondScale(0);
  if (velt_InitFpAlg() != 0) return false;
  velt_SetLogLevel(7);
  const uint32_t lefts[] = {40, 140, 40, 140}, tops[] = {30, 30, 150, 150};
  for (int f = 0; f < fingers; ++f) {
    for (uint8_t i = 0; i < 4; ++i) {
      const std::vector<uint8_t> w = PrintWindow(std::to_string(101 + f) + "_1", lefts[i], tops[i]);
      uint8_t out = 0;
      if (w.empty() || velt_CopyFrameToImageBuf(w.data(), static_cast<uint16_t>(w.size())) != 0 ||
          velt_Enroll(static_cast<uint16_t>(f), i, &out) != 0)
        return false;
    }
    if (VxSetTplValidFlag(static_cast<uint16_t>(f)) != 0) return false;
  }
  return true;
}

void BM_PressIdentifyOneAttempt(benchmark::State& state) {
  const std::vector<uint8_t> sample = PrintWindow("106_1", 100, 100);
  if (sample.empty() || !Setup(static_cast<int>(state.range(0)))) {
    state.SkipWithError("library or bundled prints not available");
    velt_SensorResourceDestroy();
    return;
  }
  for (auto _ : state) {
    velt_CopyFrameToImageBuf(sample.data(), static_cast<uint16_t>(sample.size()));
    uint8_t finger = 0, updated = 0;
    benchmark::DoNotOptimize(velt_Identify(&finger, &updated));
  }
  velt_SensorResourceDestroy();
}

void BM_IdentifyByImageSameStore(benchmark::State& state) {
  std::vector<uint8_t> sample = PrintWindow("106_1", 100, 100);
  if (sample.empty() || !Setup(static_cast<int>(state.range(0)))) {
    state.SkipWithError("library or bundled prints not available");
    velt_SensorResourceDestroy();
    return;
  }
  std::vector<uint8_t> frame(sample.size());
  for (auto _ : state) {
    frame = sample;
    uint8_t finger = 0, updated = 0;
    benchmark::DoNotOptimize(velt_IdentifyByImage(frame.data(), 2, &finger, &updated));
  }
  velt_SensorResourceDestroy();
}

BENCHMARK(BM_PressIdentifyOneAttempt)->DenseRange(1, 5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdentifyByImageSameStore)->DenseRange(1, 5)->Unit(benchmark::kMillisecond);

}  // namespace

// Slide enrollment mode 6 per slide of 50 frames on the 40 x 196 sensor (chip type 9, the host
// adapter's settings for that size, logging off), the simulated chip's timing off: the whole
// velt_Enroll call, and beside it its four phases, each run by itself on the same slide:
//   capture     the 50 frames through the imageRead hook into the saved sensor-image list;
//   measures    per frame the quality record, physical area, rescan copy, contrast stretch, pixel
//               sum and frame record, the repeated-frame scan, and the per-frame quality gate;
//   extraction  the templates of the last two frames and their overlap test;
//   enrollment  the duplicate check (one finger enrolled) and the store of the sample.
// The finger slides 3 rows per frame: the bench's imageRead hook moves the virtual clock on by the
// 10 ms frame time before the chip takes its window, so the frames differ without the chip's own
// waits. Per-iteration clean-up (the store, the lists, a fresh capture) is outside the timing.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "front/vx_config.h"
#include "front/vx_enroll_template.h"
#include "front/vx_image_list.h"
#include "match/vx_image_overlap.h"
#include "quality/vx_quality_wrappers.h"
#include "front/vx_resources.h"
#include "front/vx_setters.h"
#include "match/vx_sub_template.h"
#include "front/vx_template_store.h"
#include "image/vx_bmp.h"
#include "image/vx_core.h"
#include "match/vx_template_extract.h"
#include "platform/testing.h"
#include "quality/vx_frame_checks.h"
#include "sensor/vx_enroll_flow.h"
#include "sensor/vx_frame_info.h"
#include "sensor/vx_frame_intake.h"
#include "state/vx_sensor.h"
#include "sensor/vx_slide_steps.h"
#include "sim/finger_scene.h"
#include "sim/sensor_chip.h"
#include "sim/sensor_hooks.h"
#include "test_support/vx_adapter_sequence_table.h"

namespace {

constexpr uint8_t kCols = 40, kRows = 196, kFrames = 50;
constexpr uint32_t kFrameMs = 10;
constexpr size_t kBytes = size_t{kCols} * kRows;

sim::ImageReadFn gChipRead = nullptr;

int AdvancingRead(uint8_t* frame, uint32_t index) {
  plat::clock::advance(kFrameMs);
  return gChipRead(frame, index);
}

// The configured library, a chip showing finger 101 sliding 0.3 pixel/ms, every hook registered.
class SlideRig {
 public:
  SlideRig() : chip_(9), binding_(chip_) {
    VxImage* p = VxLoadBmp8u(VX_BENCH_DATA_DIR "/fingerprints/fvc2002-db3b/101_1.bmp");
    if (p == nullptr) return;
    print_.resize(static_cast<size_t>(p->width) * p->height);
    for (int r = 0; r < p->height; ++r)
      std::copy(p->imageData + r * p->widthStep, p->imageData + r * p->widthStep + p->width,
                print_.begin() + static_cast<size_t>(r) * p->width);
    width_ = p->width;
    height_ = p->height;
    VxReleaseImage(&p);
    Show(130);

    plat::clock::useVirtual(0);
    velt_SensorResourceDestroy();
    const vxtest::AdapterSettings d = vxtest::AdapterSettings::ForSensor(kCols, kRows);
    const VxLogCallback callback = nullptr;
    int32_t init = -1, ignored = 0;
#define VX_BENCH_CALL(entry, ...) \
  vxtest::RunAdapterCall(&entry,  \
                         std::string_view(#entry) == "velt_InitFpAlg" ? &init : &ignored __VA_OPT__(, ) __VA_ARGS__);
    VX_ADAPTER_SEQUENCE(VX_BENCH_CALL, d, callback)
#undef VX_BENCH_CALL
    if (init != 0) return;
    velt_EnrollNonFingerDetect(0);
    velt_IdentifyNonFingerDetect(0);
    velt_SetFakeFingerDetect(0, 0, d.fakeFingerDetectSensitivity);
    velt_SetSlideEnrollGetImageCnt(kFrames);
    if (velt_InitFpAlg() != 0) return;
    velt_SetLogLevel(7);
    velt_slide_set_useless_limit(3);
    velt_SetSlideEnrollEn(6);
    gVeltConfigInfo->enrollmentTipsEn = 0;
    gVeltConfigInfo->duplicateCheckEn = 1;

    chip_.setTiming(false);
    chip_.setWindow(kCols, kRows);
    const sim::SensorHooks h = sim::SensorBinding::hooks();
    gChipRead = h.imageRead;
    velt_register_image_read(&AdvancingRead);
    ready_ = EnrollOtherFinger();
  }
  ~SlideRig() {
    velt_register_image_read(nullptr);
    chip_.setScene(nullptr);
    velt_SensorResourceDestroy();
    plat::clock::useReal();
  }
  bool ready() const { return ready_; }

  // The slide from its start: the clock back at 0, the lists emptied, finger 0's store cleared.
  void Reset() {
    plat::clock::useVirtual(0);
    chip_.clearLog();
    velt_DestroyImage();
    velt_DestroyRescanImage();
    velt_DestroyEnrollImage();
    VxDelTpl(0);
  }
  // Saved frame i (1-based) of the last capture.
  std::vector<uint8_t> Saved(uint8_t i) const {
    std::vector<uint8_t> f(kBytes);
    if (!vxslide::LoadSaved(i, f.data())) f.clear();
    return f;
  }

 private:
  // Finger 1 from one slide further along the print, so the duplicate check has a finger to search.
  bool EnrollOtherFinger() {
    Show(180);
    Reset();
    uint8_t out = 0;
    const int32_t r = velt_Enroll(1, 0, &out);
    Show(130);
    return r == 0 && VxSetTplValidFlag(1) == 0;
  }
  // The slide at column col from row 30, the finger on from 0 ms until after the 50th frame.
  void Show(double col) {
    sim::Slide s;
    s.col = col;
    s.startRow = 30;
    s.endRow = 30 + 0.3 * (kFrames + 5) * kFrameMs;
    s.speed = 0.3;
    scene_ = std::make_unique<sim::FingerScene>(sim::SlideScene(print_, width_, height_, s));
    chip_.setScene(scene_.get());
  }

  sim::SensorChip chip_;
  sim::SensorBinding binding_;
  std::vector<uint8_t> print_;
  int width_ = 0, height_ = 0;
  std::unique_ptr<sim::FingerScene> scene_;
  bool ready_ = false;
};

#define SLIDE_ENROLL_BENCH(fn) BENCHMARK(fn)->Unit(benchmark::kMillisecond)

bool Usable(benchmark::State& state, const SlideRig& rig) {
  if (!rig.ready()) state.SkipWithError("library, chip or bundled print not available");
  return rig.ready();
}

// body once per iteration, after the rig's reset (and with capture a fresh capture) outside the
// timing.
template <class Body>
void Loop(benchmark::State& state, SlideRig& rig, bool capture, Body body) {
  for (auto _ : state) {
    state.PauseTiming();
    rig.Reset();
    if (capture) vxslide::Capture("bench");
    state.ResumeTiming();
    body();
  }
}

void BM_SlideEnrollV6Whole(benchmark::State& state) {
  SlideRig rig;
  if (!Usable(state, rig)) return;
  Loop(state, rig, false, [&] {
    uint8_t out = 0;
    const int32_t r = velt_Enroll(0, 0, &out);
    if (r != 0) state.SkipWithError("the slide was not enrolled");
  });
}
SLIDE_ENROLL_BENCH(BM_SlideEnrollV6Whole);

void BM_SlideEnrollV6Capture(benchmark::State& state) {
  SlideRig rig;
  if (!Usable(state, rig)) return;
  Loop(state, rig, false, [&] {
    if (vxslide::Capture("bench") != 0 || vxslide::SavedCount() != kFrames) state.SkipWithError("capture failed");
  });
}
SLIDE_ENROLL_BENCH(BM_SlideEnrollV6Capture);

void BM_SlideEnrollV6Measures(benchmark::State& state) {
  SlideRig rig;
  if (!Usable(state, rig)) return;
  const VeltConfigInfo& cfg = *gVeltConfigInfo;
  std::vector<uint8_t> a(kBytes), b(kBytes);
  Loop(state, rig, true, [&] {
    const uint8_t n = vxslide::SavedCount();
    for (uint8_t i = 1; i <= n; ++i) {
      vxslide::LoadSaved(i, a.data());
      const vxslide::Measures m = vxslide::Measure(a.data(), false);
      velt_SaveRescanImage(a.data());
      VxRoiContrastStretch(a.data(), kCols, kRows, static_cast<int16_t>(cfg.contrastEnhanceA),
                           static_cast<int16_t>(cfg.contrastEnhanceB), a.data(), 0.001f, 0.001f);
      velt_SetImageInfoBuf_v2(static_cast<uint8_t>(i - 1), m.info.area, m.info.quality, m.info.cond, m.physical,
                              velt_GetImagePixel(a.data()));
    }
    vxslide::MarkRepeated("bench", "4", vxslide::kSavedList, n, a.data(), b.data());
    for (uint8_t i = 1; i <= n; ++i) {
      vxslide::LoadSaved(i, a.data());
      FpSensorImageInfo info{};
      VxGetImageQuality(a.data(), &info);
      benchmark::DoNotOptimize(info);
    }
  });
}
SLIDE_ENROLL_BENCH(BM_SlideEnrollV6Measures);

void BM_SlideEnrollV6Extraction(benchmark::State& state) {
  SlideRig rig;
  if (!Usable(state, rig)) return;
  rig.Reset();
  vxslide::Capture("bench");
  const std::vector<uint8_t> before = rig.Saved(kFrames - 1), last = rig.Saved(kFrames);
  if (before.empty() || last.empty()) {
    state.SkipWithError("capture failed");
    return;
  }
  std::vector<uint8_t> w(kBytes);
  for (auto _ : state) {
    ST_SubTemplate* first = VxCreateSubTemplate();
    ST_SubTemplate* second = VxCreateSubTemplate();
    w = before;
    int32_t r = VxGetTemplate(w.data(), first, nullptr);
    w = last;
    r |= VxGetTemplate(w.data(), second, nullptr);
    const int32_t overlap = VxIsGetRequiredImage(first, second, gVeltConfigInfo->slideEnrollSpeedThr);
    if (r != 0) state.SkipWithError("extraction failed");
    benchmark::DoNotOptimize(overlap);
    VxDestroySubTemplate(first);
    VxDestroySubTemplate(second);
  }
}
SLIDE_ENROLL_BENCH(BM_SlideEnrollV6Extraction);

void BM_SlideEnrollV6Enrollment(benchmark::State& state) {
  SlideRig rig;
  if (!Usable(state, rig)) return;
  rig.Reset();
  vxslide::Capture("bench");
  std::vector<uint8_t> last = rig.Saved(kFrames);
  ST_SubTemplate* sample = VxCreateSubTemplate();
  if (last.empty() || sample == nullptr || VxGetTemplate(last.data(), sample, nullptr) != 0) {
    VxDestroySubTemplate(sample);
    state.SkipWithError("extraction failed");
    return;
  }
  last = rig.Saved(kFrames);
  Loop(state, rig, false, [&] {
    uint8_t out = 0;
    int32_t r = vxslide::DuplicateCheck("bench", sample, "%s duplicate %d\n");
    if (r == 0) r = VxEnrollByTemplate(sample, 0, 0, &out);
    velt_SaveEnrollImage(last.data());
    if (r != 0) state.SkipWithError("the sample was not stored");
  });
  VxDestroySubTemplate(sample);
}
SLIDE_ENROLL_BENCH(BM_SlideEnrollV6Enrollment);

}  // namespace

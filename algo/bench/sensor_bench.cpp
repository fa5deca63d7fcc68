// Frame reads through the simulated sensor chip (timing off): one frame per chip type and window,
// a plain copy of the same number of bytes beside it as the floor, and a 50-frame slide capture.
// The figures include the simulator's own work (cutting the window, encoding the frame, copying
// every reply), which a real bus replaces with its transfer time.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/bench_windows.h"
#include "front/vx_image_list.h"
#include "state/vx_sensor.h"
#include "sensor/vx_sensor_read.h"
#include "sensor/vx_sensor_slide.h"
#include "sim/finger_scene.h"
#include "sim/sensor_chip.h"
#include "sim/sensor_hooks.h"

namespace {

// The library's instances, a chip showing a fingerprint window, and every hook registered.
class Rig {
 public:
  Rig(uint8_t chipType, uint8_t cols, uint8_t rows, uint32_t tbm) : chip_(chipType), binding_(chip_) {
    const vxbench::Window w = vxbench::FingerprintWindows(rows, cols).front();
    scene_ = std::make_unique<sim::FingerScene>(w.pixels, w.cols, w.rows);
    velt_create_spi_instance();
    velt_create_slide_enroll_instance();
    velt_set_icinfo_spi(chipType);
    velt_spi_set_sensor_cols(cols);
    velt_spi_set_sensor_rows(rows);
    velt_spi_set_image_cols(cols);
    velt_spi_set_image_rows(rows);
    velt_spi_set_transfer_bytes_max(tbm);
    if (chipType == 4) {
      velt_spi_set_image_bit(0);
      chip_.setBaseTrailer({0, 0, 0, 1, 0, 0, 0, 0});
    }
    chip_.setTiming(false);
    chip_.setScene(scene_.get());
    chip_.setWindow(cols, rows);
    const sim::SensorHooks h = sim::SensorBinding::hooks();
    velt_register_image_read(h.imageRead);
    velt_register_spi_write_read(h.spiWriteRead);
    velt_register_pre_read(h.preRead);
    velt_register_read_start(h.readStart);
    velt_register_read_end(h.readEnd);
    velt_register_read_base(h.readBase);
  }
  ~Rig() {
    velt_DestroyImage();
    velt_register_image_read(nullptr);
    velt_register_spi_write_read(nullptr);
    velt_register_pre_read(nullptr);
    velt_register_read_start(nullptr);
    velt_register_read_end(nullptr);
    velt_register_read_base(nullptr);
    velt_free_slide_enroll_instance();
    velt_free_spi_instance();
  }
  // The chip's event log grows with every call: keep it short.
  void Trim() { chip_.clearLog(); }

 private:
  sim::SensorChip chip_;
  sim::SensorBinding binding_;
  std::unique_ptr<sim::FingerScene> scene_;
};

// Args: chip type, cols, rows, TransferBytesMax.
void BM_SensorFrameRead(benchmark::State& state) {
  const auto chip = static_cast<uint8_t>(state.range(0));
  const auto cols = static_cast<uint8_t>(state.range(1)), rows = static_cast<uint8_t>(state.range(2));
  Rig rig(chip, cols, rows, static_cast<uint32_t>(state.range(3)));
  std::vector<uint8_t> frame(2u * cols * rows);
  for (auto _ : state) {
    if (velt_fp_sensor_read_image(frame.data(), 0) != 0) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(frame.data());
    rig.Trim();
  }
  const uint32_t bytes = chip == 1 || chip == 2 || chip == 9 ? uint32_t{cols} * rows : 2u * cols * rows;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
}

// The floor: a plain copy of the bytes a frame read moves (args as above).
void BM_SensorFrameCopyFloor(benchmark::State& state) {
  const auto chip = static_cast<uint8_t>(state.range(0));
  const uint32_t pixels = static_cast<uint32_t>(state.range(1) * state.range(2));
  const uint32_t bytes = chip == 1 || chip == 2 || chip == 9 ? pixels : 2 * pixels;
  std::vector<uint8_t> src(bytes, 0x5A), dst(bytes);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), bytes);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
}

void FrameArgs(benchmark::internal::Benchmark* b) {
  for (int chip : {1, 2, 5, 9})
    for (auto [cols, rows] : {std::pair{96, 96}, std::pair{40, 196}})
      for (int tbm : {1014, 7752}) b->Args({chip, cols, rows, tbm});
  // Chip type 4 reads at most 5,120 samples: its own 64 x 80 window.
  for (int tbm : {1014, 7752}) b->Args({4, 64, 80, tbm});
}

BENCHMARK(BM_SensorFrameRead)->Apply(FrameArgs);
BENCHMARK(BM_SensorFrameCopyFloor)->Apply(FrameArgs);

// A 50-frame slide capture of the 6151 family (chip type 9), 40 x 196.
void BM_SensorSlideCapture6151(benchmark::State& state) {
  Rig rig(9, 40, 196, 7752);
  velt_slide_set_get_image_cnt(50);
  velt_slide_set_useless_limit(50);
  std::vector<uint8_t> frame(40 * 196);
  for (auto _ : state) {
    fw6151_SlideEnrollReadImage(frame.data());
    rig.Trim();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 50);
}
BENCHMARK(BM_SensorSlideCapture6151);

}  // namespace

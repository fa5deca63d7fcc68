// Template extraction per frame on the host's two roads (96 x 96 in algorithm mode 2, 40 x 196 in
// mode 4), the keypoint extractor alone on the same frames, the ring-pattern and single-scale
// extractors on them, and OpenCV's SIFT detector and descriptor on the same frames as the yardstick
// (on one thread). The extraction keeps its working planes for the next call of the same shape
// (image/vx_alloc.h, kept blocks): BM_GetTemplate is the steady cost, its first_call_ cases the
// first call after a configuration: the library let its kept blocks go (as its release does before
// a configuration), the process heap gave its free memory back to the system (malloc_trim) and the
// configuration made the extraction's planes ahead (VxPrepareExtraction, untimed like the
// detector's creation), beside BM_OpenCvSiftFirstCall, the first call of a newly created detector on
// memory trimmed the same way.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>

#include <malloc.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "bench/bench_windows.h"
#include "match/vx_sub_template.h"
#include "image/vx_bmp.h"
#include "image/vx_core.h"
#include "image/vx_resize_bilinear.h"
#include "match/vx_keypoints_v2.h"
#include "state/vx_match_cfg.h"
#include "match/vx_mfs_features.h"
#include "match/vx_ring_features.h"
#include "match/vx_template_extract.h"
#include "quality/vx_bad_pix.h"
#include "state/vx_quality_cfg.h"

namespace {

struct Road {
  uint32_t cols, rows;
  uint16_t chip;
  uint8_t mode;
  float contrThr;
  uint16_t maxFeatures;
};
constexpr Road kGeneral{96, 96, 8, 2, 0.02f, 160};
constexpr Road kNarrow{40, 196, 9, 4, 0.04f, 200};

// A window of the bundled 300 x 300 print.
std::vector<uint8_t> PrintWindow(uint32_t cols, uint32_t rows) {
  std::vector<uint8_t> out(static_cast<size_t>(cols) * rows, 128);
  VxImage* print = VxLoadBmp8u(VX_BENCH_DATA_DIR "/fingerprints/fvc2002-db3b/101_1.bmp");
  if (print == nullptr) return out;
  out = vxprint::CutWindow(vxbench::PrintOf(print),
                           vxprint::WindowSpec::At(100, 60, static_cast<int32_t>(cols), static_cast<int32_t>(rows)));
  VxReleaseImage(&print);
  return out;
}

void UseRoad(const Road& road) {
  VxCfgSetImageSize(road.cols, road.rows);
  VxCfgSetChipId(road.chip);
  VxCfgSetAlgoMode(road.mode);
  VxCfgSetContrThr(road.contrThr);
  VxCfgSetCurvThr(15);
  VxCfgSetMaxFeatureNum(road.maxFeatures);
  VxCfgSetSpaEn(1);
}

// firstCall: every call is the first after a configuration on fresh memory (see the top).
void BM_GetTemplate(benchmark::State& state, const Road& road, bool firstCall) {
  UseRoad(road);
  const std::vector<uint8_t> input = PrintWindow(road.cols, road.rows);
  ST_SubTemplate* tpl = VxCreateSubTemplate();
  const FpSensorImageInfo info{70, 95, 40, 40, 0};
  std::vector<uint8_t> frame(input.size());
  for (auto _ : state) {
    if (firstCall) {
      state.PauseTiming();
      VxReleaseKeptBlocks();
      malloc_trim(0);  // fresh memory, as in a process that has just started
      // The library's configuration makes the planes of its extraction ahead (velt_InitFpAlg).
      if (VxPrepareExtraction() != 0) state.SkipWithError("preparation failed");
      state.ResumeTiming();
    }
    frame = input;
    if (road.mode == 4)
      VxBadPixRepair(frame.data(), static_cast<uint16_t>(road.cols), static_cast<uint16_t>(road.rows));
    if (VxGetTemplate(frame.data(), tpl, &info) != 0) state.SkipWithError("extraction failed");
  }
  state.counters["features"] = tpl->N[0] + tpl->N[1];
  VxDestroySubTemplate(tpl);
}
BENCHMARK_CAPTURE(BM_GetTemplate, general_96x96_mode2, kGeneral, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_GetTemplate, narrow_40x196_mode4, kNarrow, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_GetTemplate, first_call_general_96x96_mode2, kGeneral, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_GetTemplate, first_call_narrow_40x196_mode4, kNarrow, true)->Unit(benchmark::kMicrosecond);

// The extractor alone: mode 2 on the frame (doubled, two octaves), mode 4 on its 3/2 enlargement.
void BM_GetMfsFeatures(benchmark::State& state, const Road& road) {
  UseRoad(road);
  std::vector<uint8_t> frame = PrintWindow(road.cols, road.rows);
  uint32_t cols = road.cols, rows = road.rows;
  if (road.mode == 4) {
    std::vector<uint8_t> big(static_cast<size_t>(cols * 3 / 2) * (rows * 3 / 2));
    VxResizeBilinear_8u(frame.data(), rows, cols, big.data(), static_cast<int32_t>(rows * 3 / 2),
                        static_cast<int32_t>(cols * 3 / 2));
    frame.swap(big);
    cols = cols * 3 / 2;
    rows = rows * 3 / 2;
  }
  const VxSize size{static_cast<int32_t>(rows), static_cast<int32_t>(cols)};
  VxImage* img = VxCreateImage(&size, DEPTH_8U);
  for (uint32_t r = 0; r < rows; ++r) std::memcpy(img->imageData + r * img->widthStep, &frame[r * cols], cols);
  ST_MfsParam p{};
  p.intvls = 3;
  p.sigma = 1.6f;
  p.contrThr = road.contrThr;
  p.curvThr = 15;
  p.imgDbl = road.mode == 4 ? 0 : 1;
  p.descrWidth = 4;
  p.descrHistBins = 8;
  p.img = img;
  p.octvs = road.mode == 4 ? 1 : 2;
  p.area = 100;
  p.codeMode = 1;
  p.resizeFlg = road.mode == 4 ? 1 : 0;
  p.resizeScale = road.mode == 4 ? 0.667f : 1.0f;
  int32_t counts[2] = {0, 0};
  for (auto _ : state) {
    VxCfgSetMaxFeatureNum(road.maxFeatures);
    ST_Feature* f1 = nullptr;
    ST_Feature* f2 = nullptr;
    if (VxGetMfsFeatures(&p, &f1, &f2, counts) != 0) state.SkipWithError("extraction failed");
    VxSafeFree(f1);
    VxSafeFree(f2);
  }
  state.counters["features"] = counts[0] + counts[1];
  VxReleaseImage(&img);
}
BENCHMARK_CAPTURE(BM_GetMfsFeatures, general_96x96_mode2, kGeneral)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_GetMfsFeatures, narrow_40x196_mode4, kNarrow)->Unit(benchmark::kMicrosecond);

// The other two extractors on the frames of the two roads, beside BM_GetMfsFeatures above: the
// ring-pattern extractor (algorithm mode 1) on the 96 x 96 frame with the mode-2 parameters, the
// single-scale extractor (mode 5) on the 40 x 196 frame.
using Extractor = int32_t (*)(const ST_MfsParam*, ST_Feature**, ST_Feature**, int32_t*);
void BM_OtherExtractor(benchmark::State& state, const Road& road, Extractor extract) {
  UseRoad(road);
  const std::vector<uint8_t> frame = PrintWindow(road.cols, road.rows);
  const VxSize size{static_cast<int32_t>(road.rows), static_cast<int32_t>(road.cols)};
  VxImage* img = VxCreateImage(&size, DEPTH_8U);
  img->widthStep = img->width;  // packed, as the single-scale extractor reads it
  std::memcpy(img->imageData, frame.data(), frame.size());
  ST_MfsParam p{};
  p.intvls = 3;
  p.sigma = 1.6f;
  p.contrThr = road.contrThr;
  p.curvThr = 15;
  p.imgDbl = 1;
  p.img = img;
  p.octvs = 2;
  p.area = 100;
  int32_t counts[2] = {0, 0};
  for (auto _ : state) {
    VxCfgSetMaxFeatureNum(road.maxFeatures);
    ST_Feature* f1 = nullptr;
    ST_Feature* f2 = nullptr;
    if (extract(&p, &f1, &f2, counts) != 0) state.SkipWithError("extraction failed");
    VxSafeFree(f1);
    VxSafeFree(f2);
  }
  state.counters["features"] = counts[0] + counts[1];
  VxReleaseImage(&img);
}
BENCHMARK_CAPTURE(BM_OtherExtractor, ring_pattern_96x96, kGeneral, VxGetMfbFeatures)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_OtherExtractor, single_scale_40x196, kNarrow, VxGetMfsFeatures_v2)->Unit(benchmark::kMicrosecond);

// OpenCV's SIFT (detector and descriptor, up to as many features) on the same frames.
void BM_OpenCvSift(benchmark::State& state, const Road& road) {
  cv::setNumThreads(1);
  std::vector<uint8_t> frame = PrintWindow(road.cols, road.rows);
  const cv::Mat img(static_cast<int>(road.rows), static_cast<int>(road.cols), CV_8UC1, frame.data());
  cv::Ptr<cv::SIFT> sift = cv::SIFT::create(road.maxFeatures);
  std::vector<cv::KeyPoint> keypoints;
  cv::Mat descriptors;
  for (auto _ : state) {
    keypoints.clear();
    sift->detectAndCompute(img, cv::noArray(), keypoints, descriptors);
    benchmark::DoNotOptimize(descriptors.data);
  }
  state.counters["features"] = static_cast<double>(keypoints.size());
}
BENCHMARK_CAPTURE(BM_OpenCvSift, general_96x96, kGeneral)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_OpenCvSift, narrow_40x196, kNarrow)->Unit(benchmark::kMicrosecond);

void BM_OpenCvSiftFirstCall(benchmark::State& state, const Road& road) {
  cv::setNumThreads(1);
  std::vector<uint8_t> frame = PrintWindow(road.cols, road.rows);
  const cv::Mat img(static_cast<int>(road.rows), static_cast<int>(road.cols), CV_8UC1, frame.data());
  std::vector<cv::KeyPoint> keypoints;
  for (auto _ : state) {
    state.PauseTiming();
    cv::Ptr<cv::SIFT> sift = cv::SIFT::create(road.maxFeatures);
    cv::Mat descriptors;
    keypoints.clear();
    malloc_trim(0);
    state.ResumeTiming();
    sift->detectAndCompute(img, cv::noArray(), keypoints, descriptors);
    benchmark::DoNotOptimize(descriptors.data);
    state.PauseTiming();
    sift.release();
    descriptors.release();
    state.ResumeTiming();
  }
  state.counters["features"] = static_cast<double>(keypoints.size());
}
BENCHMARK_CAPTURE(BM_OpenCvSiftFirstCall, general_96x96, kGeneral)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_OpenCvSiftFirstCall, narrow_40x196, kNarrow)->Unit(benchmark::kMicrosecond);

}  // namespace

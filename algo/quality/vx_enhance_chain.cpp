/*
 * Implements the orientation-guided enhancement chain. VxImPrepare copies an 8-bit frame and
 * sharpens and smooths it when it is small. It then smooths it directionally and hands a 16-bit
 * copy to VxPreThresholdProcess, writing each result back to dst. VxPreThresholdProcess runs
 * EnhanceStage and the band filter on the same input and blends the two. Each step keeps its
 * planes in a VxBlocks that frees them on every return, and durations are logged only with the
 * timing switch on.
 */
#include "quality/vx_enhance_chain.h"

#include <cstring>

#include "state/vx_front_state.h"
#include "image/vx_binimg.h"
#include "image/vx_block.h"
#include "image/vx_filter2d.h"
#include "image/vx_log.h"
#include "quality/vx_gabor_dir.h"
#include "quality/vx_local_stretch.h"
#include "quality/vx_orient_envelope.h"

namespace {

// Both kernels sum to 1, so flat areas keep their level.
constexpr float kSharpen[9] = {0, -1, 0, -1, 5, -1, 0, -1, 0};
constexpr float kSmooth[9] = {0.0625f, 0.0625f, 0.0625f, 0.0625f, 0.5f, 0.0625f, 0.0625f, 0.0625f, 0.0625f};
constexpr int32_t kSmallSide = 56;

// The clock is read only with timing on; otherwise Now and Since both give 0.
uint32_t Now() { return VxTimingOn() ? VxGetClockHook()() : 0; }
int32_t Since(uint32_t start) { return static_cast<int32_t>(Now() - start); }

// Step A3 from P into Q. 0; -1 memory; -3 Gabor; -2 directional smoothing.
int32_t TextureRepair(const uint16_t* p, int32_t rows, int32_t cols, uint16_t* q) {
  const int64_t n = int64_t{rows} * cols;
  VxBlocks blocks;
  auto* bytes = blocks.Take<uint8_t>(n);
  if (!blocks.ok()) return -1;
  // The Gabor filter takes bytes, so only the low 8 bits of each sample are kept.
  for (int64_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(p[i]);
  if (AutoGaborFilter16(bytes, rows, cols, q) != 0) return -3;
  // Both the directional smoothing and the quantisation write back into q.
  if (VxGaussDirConvol(q, cols, rows, 1.2f, 3, 0.1f, q) != 0) return -2;
  (void)VxPreQuantiy(q, rows, cols, 9, q);
  return 0;
}

// Steps A1 to A4 into e (sides checked by the caller). The codes of VxImageEnhanceSmall.
int32_t EnhanceStage(const uint16_t* src, int32_t rows, int32_t cols, uint16_t* e) {
  static const char* const kName = "VxImageEnhanceSmall";
  const int64_t n = int64_t{rows} * cols;
  const uint32_t stageStart = Now();
  VxBlocks blocks;
  auto* copy = blocks.Take<uint16_t>(n);
  auto* p = blocks.Take<uint16_t>(n);
  auto* q = blocks.Take<uint16_t>(n);
  if (!blocks.ok()) return -2;
  std::memcpy(copy, src, static_cast<size_t>(n) * sizeof(uint16_t));
  const bool timing = VxTimingOn();
  uint32_t start = Now();
  int32_t ret = VxWhiteStrech(copy, rows, cols, 9, p);
  if (timing) VX_LOG(VX_LOG_WARN, "%s...VxWhiteStrech x%d cost time = %d ms", kName, 1, Since(start));
  if (ret != 0) return -4;
  start = Now();
  // The quantisation's code alone decides failure; the smoothing after it runs in either case and
  // its code is not checked.
  ret = VxPreQuantiy(p, rows, cols, 4, p);
  (void)VxGaussDirConvol(p, cols, rows, 1.2f, 5, 0.1f, p);
  if (timing) VX_LOG(VX_LOG_WARN, "%s...VxPreQuantiy x%d cost time = %d ms", kName, 1, Since(start));
  if (ret != 0) return -5;
  start = Now();
  ret = TextureRepair(p, rows, cols, q);
  if (timing) VX_LOG(VX_LOG_WARN, "%s...VxGaborTextureRepair x%d cost time = %d ms", kName, 1, Since(start));
  if (ret != 0) return -7;
  (void)VxFilter3x3_16u(q, cols, rows, kSmooth, 0, 0, e);
  if (VxOrientEnvelopeNormalize(e, rows, cols, 0, 0, 0, e) != 0) return -8;
  if (timing) VX_LOG(VX_LOG_WARN, "%s...VxImageEnhance cost time = %d ms", kName, Since(stageStart));
  return 0;
}

int32_t PreThresholdRun(const uint16_t* src, int32_t rows, int32_t cols, uint16_t* dst) {
  const int64_t n = int64_t{rows} * cols;
  VxBlocks blocks;
  auto* e = blocks.Take<uint16_t>(n);
  auto* g = blocks.Take<uint16_t>(n);
  if (!blocks.ok()) return -2;
  // Any failure of the enhancement stage is reported as -3, whatever its own code.
  if (EnhanceStage(src, rows, cols, e) != 0) return -3;
  const uint32_t start = Now();
  if (VxGaussBandFilter(src, rows, cols, g) != 0) return -5;
  if (VxTimingOn()) {
    VX_LOG(VX_LOG_WARN, "%s...VxGaussBandFilter cost time = %d ms", "VxPreThresholdProcess", Since(start));
  }
  // Example: e = 200, g = 100 gives (7000 + 6500 + 50) / 100 = 135.
  for (int64_t i = 0; i < n; ++i) dst[i] = VxChainBlend(e[i], g[i]);
  return 0;
}

}  // namespace

int32_t VxGaborTextureRepair(const uint16_t* src, int32_t rows, int32_t cols, uint16_t* dst) {
  if (src == nullptr || dst == nullptr || rows < 1 || cols < 1) return -1;
  return TextureRepair(src, rows, cols, dst);
}

int32_t VxImageEnhanceSmall(const uint16_t* src, int32_t rows, int32_t cols, uint16_t* dst) {
  if (src == nullptr || dst == nullptr || rows < 1 || cols < 1) return -1;
  return EnhanceStage(src, rows, cols, dst);
}

int32_t VxPreThresholdProcess(const uint16_t* src, int32_t rows, int32_t cols, uint16_t* dst, void*) {
  if (src == nullptr || dst == nullptr || rows == 0 || cols == 0) return -1;
  // Zero sides have already been rejected with -1; negative sides get -3.
  if (rows < 0 || cols < 0) return -3;
  // With distinct planes the result goes straight to dst. When src is dst, it is built in tmp and
  // copied back only on success.
  if (src != dst) return PreThresholdRun(src, rows, cols, dst);
  const int64_t n = int64_t{rows} * cols;
  VxBlocks blocks;
  auto* tmp = blocks.Take<uint16_t>(n);
  if (!blocks.ok()) return -2;
  const int32_t ret = PreThresholdRun(src, rows, cols, tmp);
  if (ret == 0) std::memcpy(dst, tmp, static_cast<size_t>(n) * sizeof(uint16_t));
  return ret;
}

int32_t VxImPrepare(const VxImage* src, VxImage* dst) {
  const VxRows<const uint8_t> in(src);
  const VxRows<uint8_t> out(dst);
  if (!in.ok() || !out.ok() || src->depth != DEPTH_8U || dst->depth != DEPTH_8U || in.width() != out.width() ||
      in.height() != out.height()) {
    return -1;
  }
  const int32_t w = in.width(), h = in.height();
  // dst first receives a copy of src, so it holds the frame even when allocation fails below.
  for (int32_t y = 0; y < h; ++y) std::memmove(out[y], in[y], static_cast<size_t>(w));
  const int64_t n = int64_t{w} * h;
  // An empty frame stops after the copy.
  if (n == 0) return 0;
  VxBlocks blocks;
  auto* a = blocks.Take<uint16_t>(n);
  auto* b = blocks.Take<uint16_t>(n);
  auto* scratch = blocks.Take<uint8_t>(n * 4);
  auto* t = blocks.Take<uint8_t>(n);
  if (!blocks.ok()) return -1;
  for (int32_t y = 0; y < h; ++y) std::memcpy(t + int64_t{y} * w, in[y], static_cast<size_t>(w));
  const bool timing = VxTimingOn();
  uint32_t start = Now();
  // Only frames of at most 56 x 56 are sharpened and smoothed; larger ones go on unchanged.
  if (w <= kSmallSide && h <= kSmallSide) {
    (void)VxFilter2D_8u(t, w, h, kSharpen, 3, 3, t);
    (void)VxFilter2D_8u(t, w, h, kSmooth, 3, 3, t);
  }
  if (timing) VX_LOG(VX_LOG_WARN, "%s...VxConvole cost time = %d ms", "VxImPrepare", Since(start));
  for (int64_t i = 0; i < n; ++i) a[i] = t[i];
  (void)VxGaussDirConvol(a, w, h, 1.2f, 5, 0.1f, b);
  auto writeB = [&] {
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) out[y][x] = static_cast<uint8_t>(b[int64_t{y} * w + x]);
  };
  writeB();
  start = Now();
  (void)VxPreThresholdProcess(a, h, w, b, scratch);
  if (timing) VX_LOG(VX_LOG_WARN, "%s...VxPreThresholdProcess cost time = %d ms", "VxImPrepare", Since(start));
  writeB();
  return 0;
}

// Registers VxImPrepare with the image core as its enhancement hook.
void VxInstallImPrepare() { VxSetImPrepare(VxImPrepare); }

/*
 * Flattens a square 16-bit frame whose bright background is curved. VxRemoveCurveSurf marks the
 * pixels of 200 or more, subtracts each column's bright mean and scales the differences into
 * bytes. DealCurveSurfData passes that plane through a 3 x 3 box mean, a triangular high-pass and
 * CLAHE. After each stage it sets the pixels of mask 0 back to 255, and it writes dst only after
 * the last stage succeeds.
 */
#include "image/vx_curved_surface.h"

#include <cstring>

#include "image/vx_block.h"
#include "image/vx_clahe.h"
#include "image/vx_local_threshold.h"
#include "image/vx_log.h"
#include "image/vx_numeric.h"
#include "image/vx_pad.h"

int32_t VxRemoveCurveSurf(const uint16_t* src, int32_t rows, int32_t cols, uint8_t* dst, uint8_t* mask) {
  if (src == nullptr || dst == nullptr || mask == nullptr || rows < 1 || cols < 1) return -1;
  const int64_t n = VxPlaneCount(rows, cols);
  VxBlocks blocks;
  float* f = blocks.Take<float>(n);
  float* mean = blocks.Take<float>(cols);
  float* range = blocks.Take<float>(cols);
  if (!blocks.ok()) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...colsDiff malloc fail, ret = %d\n", "VxRemoveCurveSurf", -2);
    return -2;
  }
  for (int64_t i = 0; i < n; ++i) {
    f[i] = static_cast<float>(src[i]);
    // The mask is written here, before any column work, and every later loop uses it to choose
    // which pixels count.
    mask[i] = src[i] >= 200 ? 1 : 0;
  }
  for (int32_t x = 0; x < cols; ++x) {
    int32_t count = 0;
    float sum = 0.0f, mx = 0.0f, mn = 4096.0f;
    for (int32_t y = 0; y < rows; ++y) {
      const int64_t i = static_cast<int64_t>(y) * cols + x;
      if (mask[i] == 0) continue;
      ++count;
      sum += f[i];
      if (f[i] > mx) mx = f[i];
      if (f[i] < mn) mn = f[i];
    }
    // A column with no bright pixel, or with a single or flat bright value, gets range -1. Its dst
    // pixels later become 255 even where the mask is 1.
    if (count >= 1 && static_cast<double>(mx - mn) > 0.0001) {
      mean[x] = sum / static_cast<float>(count);
      range[x] = mx - mn;
    } else {
      mean[x] = 0.0f;
      range[x] = -1.0f;
    }
  }
  float lo = 8192.0f, hi = -8192.0f;
  for (int64_t i = 0; i < n; ++i) {
    if (mask[i] == 0) continue;
    // i % cols is the column of a row-major index: with cols 4, i 9 is column 1. A flat bright
    // column has mean 0, so its raw values reach lo and hi unchanged.
    f[i] = f[i] - mean[i % cols];
    if (f[i] < lo) lo = f[i];
    if (f[i] > hi) hi = f[i];
  }
  // With no bright pixel, lo stays 8192 and hi stays -8192, so hi - lo is -16384 and dst becomes
  // all 0. That includes the pixels of mask 0, which the other path sets to 255.
  if (!(static_cast<double>(hi - lo) >= 0.00001)) {
    std::memset(dst, 0, static_cast<size_t>(n));
    return 0;
  }
  // Example: hi - lo = 51 gives scale 5, so F = -2 becomes -10, stored as -10 & 0xFF = 246.
  const float scale = 255.0f / (hi - lo);
  for (int64_t i = 0; i < n; ++i) {
    if (mask[i] == 0 || range[i % cols] <= 0.0f)
      dst[i] = 255;
    else
      dst[i] = static_cast<uint8_t>(vx_rha_i32(scale * f[i]) & 0xFF);
  }
  return 0;
}

namespace {

constexpr int32_t kTriPad = 5;
// The 11 x 11 weight is the product of this row and the same column. The total is 36 x 36 = 1296,
// and the centre's share is 6 x 6 = 36.
constexpr uint32_t kTriWeights[11] = {1, 2, 3, 4, 5, 6, 5, 4, 3, 2, 1};

void WhereMaskIsZero(const uint8_t* mask, int64_t n, uint8_t* plane) {
  for (int64_t i = 0; i < n; ++i)
    if (mask[i] == 0) plane[i] = 255;
}

// R - T / 1920 with T the triangular-weighted sum of the neighbours (the centre weight 36 left
// out), lifted by its minimum and rounded where it falls in 0..255; other pixels keep their value.
// false when a buffer is refused (plane untouched).
bool TriangularHighPass(uint8_t* plane, int32_t n) {
  // Each side is padded by kTriPad, so output pixel (y, x) reads padded rows y..y+10 and columns
  // x..x+10.
  const int32_t pn = n + 2 * kTriPad;
  VxBlocks blocks;
  uint8_t* padded = blocks.Take<uint8_t>(static_cast<int64_t>(pn) * pn);
  uint32_t* vertical = blocks.Take<uint32_t>(static_cast<int64_t>(n) * pn);
  float* g = blocks.Take<float>(static_cast<int64_t>(n) * n);
  if (!blocks.ok()) return false;
  VxMirrorFill_u8(plane, n, n, kTriPad, kTriPad, padded);
  // Separable first pass: the vertical weighted sums are taken for all pn padded columns, but only
  // for the n output rows.
  for (int32_t y = 0; y < n; ++y)
    for (int32_t x = 0; x < pn; ++x) {
      uint32_t v = 0;
      for (int32_t k = 0; k < 11; ++k) v += kTriWeights[k] * padded[static_cast<size_t>(y + k) * pn + x];
      vertical[static_cast<size_t>(y) * pn + x] = v;
    }
  // The starting value is above any v, which is at most 255, so gmin ends as the true minimum.
  float gmin = 102400.0f;
  for (int32_t y = 0; y < n; ++y)
    for (int32_t x = 0; x < n; ++x) {
      uint32_t s = 0;
      for (int32_t k = 0; k < 11; ++k) s += kTriWeights[k] * vertical[static_cast<size_t>(y) * pn + x + k];
      const uint32_t centre = plane[static_cast<size_t>(y) * n + x];
      // s contains 36 x centre, so the unsigned subtraction cannot wrap. 0.00052083336 is 1 /
      // 1920.
      const uint32_t t = s - 36 * centre;
      const float v = static_cast<float>(centre) - static_cast<float>(t) * 0.00052083336f;
      g[static_cast<size_t>(y) * n + x] = v;
      if (v < gmin) gmin = v;
    }
  for (int64_t i = 0; i < static_cast<int64_t>(n) * n; ++i) {
    const float v = g[i] - gmin;
    // After lifting, v is never negative. Values above 255 keep the old pixel: a centre of 255
    // with dark neighbours and a gmin of -160 gives 415, which is not stored.
    if (v >= 0.0f && v <= 255.0f) plane[i] = static_cast<uint8_t>(vx_trunc_add_half(v));
  }
  return true;
}

// Every failing step of DealCurveSurfData reports through here as -2 with the same log line. This
// includes a failure inside VxRemoveCurveSurf or the box mean.
int32_t Refused() {
  VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...meanImg malloc fail, ret = %d\n", "DealCurveSurfData", -2);
  return -2;
}

}  // namespace

int32_t DealCurveSurfData(const uint16_t* src, int32_t rows, int32_t cols, uint8_t* dst) {
  // The smallest side whose pads (5 for the high-pass, up to 12 for the equalisation) the frame
  // can mirror.
  constexpr int32_t kMinSide = 8;
  // The upper bound keeps n within the uint16_t casts passed to VxBoxMean_u8.
  if (src == nullptr || dst == nullptr || rows < kMinSide || rows > 65535 || rows != cols) return -1;
  const int32_t n = rows;
  const int64_t count = static_cast<int64_t>(n) * n;
  VxBlocks blocks;
  uint8_t* mask = blocks.Take<uint8_t>(count);
  uint8_t* diff = blocks.Take<uint8_t>(count);
  uint8_t* result = blocks.Take<uint8_t>(count);
  if (!blocks.ok()) return Refused();
  if (VxRemoveCurveSurf(src, n, n, diff, mask) != 0) return Refused();
  if (VxBoxMean_u8(diff, static_cast<uint16_t>(n), static_cast<uint16_t>(n), 1, result) != 0) return Refused();
  // The box mean, the high-pass and the equalisation all alter the mask-0 pixels, so the 255 fill
  // is reapplied after each of them.
  WhereMaskIsZero(mask, count, result);
  if (!TriangularHighPass(result, n)) return Refused();
  WhereMaskIsZero(mask, count, result);
  const int32_t rc = VxCLAHEPadded(result, n, n, 0, 0, 0, 0, 0, 0.04f);
  // With an even n mod 24 the padded side is a multiple of 24, which the equalisation always
  // accepts: a failure there is a refused buffer. With an odd one it refuses the plane, and the
  // stage is skipped.
  if (rc == -2 || (rc != 0 && (n % 24) % 2 == 0)) return Refused();
  WhereMaskIsZero(mask, count, result);
  // dst is first touched here, so on any earlier return it keeps its contents.
  std::memcpy(dst, result, static_cast<size_t>(count));
  return 0;
}

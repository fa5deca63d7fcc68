/*
 * Spatial smoothing and a histogram stretch for 8-bit frames. Smooth pads the frame by reflection
 * and runs a separable triangle-weighted sum (vertical, then horizontal). It subtracts a share of
 * the neighbours' sum from each pixel and shifts the result so its minimum is 0. VxHistStretch_U8
 * then finds the main grey band with VxHistPeakBounds and centres it on 128. The public entry
 * points either read the shared spa settings or, in VxSpaFilterSized, overwrite level, size and
 * ratio before smoothing.
 */
#include "quality/vx_spa_smooth.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "image/vx_numeric.h"
#include "image/vx_block.h"
#include "image/vx_border.h"
#include "state/vx_quality_cfg.h"

namespace {

// Fills the padded plane, mirror with the edge repeated (pad at most the plane's sides).
void FillReflectPad(const uint8_t* frame, uint8_t* padded, int32_t rows, int32_t cols, int32_t pad) {
  // The padded stride is cols + 2 pad, and each side gets pad mirrored cells.
  VxPadPlane(frame, cols, rows, cols, padded, static_cast<ptrdiff_t>(cols) + 2 * pad, {pad, pad, pad, pad},
             VxBorderRule::kMirror);
}

// The smoothing and the shift to a zero minimum, in place. false (frame unchanged) for a null
// frame, a frame smaller than the padding or a failed allocation.
bool Smooth(uint8_t* frame, int32_t rows, int32_t cols, int32_t L, float c) {
  // The mirror needs L real rows and columns to reflect, so L may not exceed either side.
  if (frame == nullptr || rows < 1 || cols < 1 || L > rows || L > cols) return false;
  const int32_t side = 2 * L + 1;
  const int32_t pc = cols + 2 * L;
  const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  VxBlocks blocks;
  auto* out = blocks.Take<float>(n);
  auto* padded = blocks.Take<uint8_t>(static_cast<size_t>(rows + 2 * L) * static_cast<size_t>(pc));
  auto* vertical = blocks.Take<int32_t>(static_cast<size_t>(rows) * static_cast<size_t>(pc));
  auto* weights = blocks.Take<int32_t>(static_cast<size_t>(side));
  if (out == nullptr || padded == nullptr || vertical == nullptr || weights == nullptr) return false;
  FillReflectPad(frame, padded, rows, cols, L);
  // Triangle weights: for L = 2 (side 5) they are 1, 2, 3, 2, 1. Their outer product gives the 2-D
  // weight, with the centre at 3 x 3 = (L + 1)^2.
  for (int32_t k = 0; k < side; ++k) weights[k] = std::min(k + 1, side - k);

  // Vertical pass over the padded rows y .. y + 2L of every padded column.
  for (int32_t y = 0; y < rows; ++y) {
    int32_t* acc = vertical + static_cast<size_t>(y) * pc;
    for (int32_t k = 0; k < side; ++k) {
      const uint8_t* src = padded + static_cast<size_t>(y + k) * pc;
      for (int32_t x = 0; x < pc; ++x) acc[x] += weights[k] * src[x];
    }
  }
  // Horizontal pass, the output rule, and the minimum.
  const int64_t centre = static_cast<int64_t>(L + 1) * (L + 1);
  float minimum = 102400.0f;
  for (int32_t y = 0; y < rows; ++y) {
    const int32_t* acc = vertical + static_cast<size_t>(y) * pc;
    for (int32_t x = 0; x < cols; ++x) {
      int64_t S = 0;
      // The horizontal sum over the vertical sums gives the full 2-D weighted sum S in 64 bits.
      for (int32_t k = 0; k < side; ++k) S += static_cast<int64_t>(weights[k]) * acc[x + k];
      const int64_t p = frame[static_cast<size_t>(y) * cols + x];
      // Subtracting centre x p removes the pixel's own weight, so only the neighbours count. For L
      // = 2 they weigh 81 - 9 = 72 in total.
      const float o = static_cast<float>(p) - static_cast<float>(S - centre * p) * c;
      out[static_cast<size_t>(y) * cols + x] = o;
      minimum = std::min(minimum, o);
    }
  }
  // Every pixel takes the same shift; a span above 255 saturates at 255.
  for (size_t i = 0; i < n; ++i) {
    const float v = out[i] - minimum;
    // v is never negative after the shift; adding 0.5 before the truncating conversion rounds to
    // nearest.
    frame[i] = v > 255.0f ? 255 : static_cast<uint8_t>(vx_cvtt_i32(vx_trunc_add_half(v)));
  }
  return true;
}

float SmoothCoefficient(uint16_t P, int32_t L) {
  const int32_t side = 2 * L + 1;
  // For L = 5 the divisor is (121 - 1) x 2 x 5 = 1200, the constant VxSpaFilterSized uses.
  return static_cast<float>(P) * 0.04f / static_cast<float>((side * side - 1) * 2 * L);
}

}  // namespace

bool VxHistPeakBounds(const uint32_t* h, int32_t /*unused*/, uint16_t* hi, uint16_t* lo, uint16_t* peakOut) {
  // Peak: the tallest local maximum above 10, searching on while fewer than 50 bins follow it.
  uint32_t best = 10;
  // Peak stays at bin 2 when no bin beats 10. The loop reads h[i - 2 .. i + 2], so bins 0..254.
  int32_t peak = 2;
  bool found = false;
  int32_t counter = 0;
  for (int32_t i = 2; i <= 252; ++i) {
    if (h[i] > best && h[i] >= h[i - 1] && h[i] >= h[i + 1] && h[i] >= h[i - 2] && h[i] >= h[i + 2]) {
      peak = i;
      best = h[i];
      found = true;
      counter = 1;
    } else if (found && ++counter >= 51) {
      break;
    }
  }
  *peakOut = static_cast<uint16_t>(peak);
  int32_t high = peak + 1, low = peak - 1;
  *hi = static_cast<uint16_t>(high);
  *lo = static_cast<uint16_t>(low);

  // One percent of the peak, rounded.
  const auto r = static_cast<uint32_t>(vx_cvtt_i32(vx_trunc_add_half(static_cast<float>(h[peak]) * 0.01f)));
  if (peak > 4) {
    VxBlocks blocks;
    auto* runMax = blocks.Take<uint32_t>(static_cast<size_t>(peak));
    if (runMax == nullptr) return false;
    const uint32_t t1 = std::max(r, 3u), t2 = std::max(r, 2u);
    runMax[4] = h[4];
    // runMax[j] is the tallest bin in 4..j. It is non-decreasing, so low is the highest j whose
    // whole range 4..j stays under t1.
    for (int32_t j = 5; j < peak; ++j) runMax[j] = std::max(runMax[j - 1], h[j]);
    low = -1;
    for (int32_t j = peak - 1; j >= 4; --j) {
      if (runMax[j] < t1 && std::max(h[j - 1], h[j]) < t2) {
        low = j;
        break;
      }
    }
    // No such j: low is the highest of bins 3..1 at most max(r, 1), else 0.
    if (low < 0) {
      low = 0;
      for (int32_t i = 3; i >= 1; --i) {
        if (h[i] <= std::max(r, 1u)) {
          low = i;
          break;
        }
      }
    }
  } else {
    low = 0;
    for (int32_t i = peak - 1; i >= 1; --i) {
      if (h[i] <= 1) {
        low = i;
        break;
      }
    }
  }

  high = -1;
  uint32_t t = 1;
  if (peak < 249) {
    for (int32_t i = peak + 1; i <= 249; ++i) {
      // High is the first bin after the peak whose 5-bin window h[i .. i + 4] lies entirely below
      // r.
      if (*std::max_element(h + i, h + i + 5) < r) {
        high = i;
        break;
      }
    }
    t = std::max(r, 1u);
  }
  if (high < 0) {
    high = 255;
    // The fallback searches bins 250..254 (past the peak) for one at most t, else high = 255.
    for (int32_t c = std::max(peak + 1, 250); c <= 254; ++c) {
      if (h[c] <= t) {
        high = c;
        break;
      }
    }
  }
  *hi = static_cast<uint16_t>(high);
  *lo = static_cast<uint16_t>(low);
  return true;
}

bool VxHistStretch_U8(uint8_t* frame, int16_t rows, int16_t cols, float ratio) {
  if (frame == nullptr || rows < 1 || cols < 1) return false;
  const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  uint32_t hist[256] = {};
  for (size_t i = 0; i < n; ++i) ++hist[frame[i]];
  uint16_t hi = 0, lo = 0, peak = 0;
  if (!VxHistPeakBounds(hist, 0, &hi, &lo, &peak)) return false;
  // Top = lo + 1 when hi <= lo keeps the divisor positive.
  const int32_t top = hi > lo ? hi : lo + 1;
  // Example: lo 40, hi 200, ratio 1 gives gain 255 / 160 = 1.59 around mid 120, so 200 maps to
  // 255. Ratio 0 clamps the gain to 1, a pure shift.
  const float gain = std::clamp(ratio * 255.0f / static_cast<float>(top - lo), 1.0f, 100.0f);
  const float mid = static_cast<float>(lo + top) * 0.5f;
  for (size_t i = 0; i < n; ++i) {
    const int32_t v = vx_cvtt_i32((static_cast<float>(frame[i]) - mid) * gain + 128.0f);
    frame[i] = static_cast<uint8_t>(std::clamp(v, 0, 255));
  }
  return true;
}

uint8_t VxSpaSmooth(uint8_t* frame) {
  const uint16_t rows = VxCfgSpaRows(), cols = VxCfgSpaCols(), L = VxCfgSpaLevel();
  // Level 0 is rejected here; Smooth itself would accept it.
  if (frame == nullptr || L < 1) return 0;
  if (!Smooth(frame, rows, cols, L, SmoothCoefficient(VxCfgSpaParam(), L))) return 0;
  return VxHistStretch_U8(frame, static_cast<int16_t>(rows), static_cast<int16_t>(cols), VxCfgSpaRatio()) ? 1 : 0;
}

bool VxSpaSmoothCoef(uint8_t* frame, float c, uint16_t rows, uint16_t cols, uint16_t L) {
  return Smooth(frame, rows, cols, L, c);
}

int32_t VxSpaFilterSized(uint8_t* frame, uint16_t rows, uint16_t cols) {
  if (frame == nullptr) return -1;
  // These settings persist after the call, while the smoothing below uses the rows and cols
  // arguments.
  VxCfgSetSpaLevel(5);
  VxCfgSetSpaRows(static_cast<uint16_t>(VxCfgImageRows()));
  VxCfgSetSpaCols(static_cast<uint16_t>(VxCfgImageCols()));
  // Ratio 0 makes the stretch a shift of the band centre to 128.
  VxCfgSetSpaRatio(0.0f);
  if (!Smooth(frame, rows, cols, 5, static_cast<float>(VxCfgSpaParam()) * 0.04f / 1200.0f)) return -1;
  return VxHistStretch_U8(frame, static_cast<int16_t>(rows), static_cast<int16_t>(cols), VxCfgSpaRatio()) ? 0 : -1;
}

int32_t VxSpaFilter(uint8_t* frame) {
  return VxSpaFilterSized(frame, static_cast<uint16_t>(VxCfgImageRows()), static_cast<uint16_t>(VxCfgImageCols()));
}

void VxSpaSmoothFixed(uint8_t* frame) { VxSpaFilter(frame); }

bool VxReflectPad_u8(const uint8_t* frame, uint8_t** padded, uint16_t rows, uint16_t cols, uint16_t pad) {
  if (frame == nullptr || padded == nullptr || pad > rows || pad > cols) return false;
  const int64_t bytes = VxPlaneCount(int64_t{rows} + 2 * pad, int64_t{cols} + 2 * pad);
  // The byte count is checked before it is narrowed to int32 for VxSafeAlloc.
  if (!VxFitsAlloc(bytes)) return false;
  uint8_t* out = VxSafeAlloc(static_cast<int32_t>(bytes));
  if (out == nullptr) return false;
  FillReflectPad(frame, out, rows, cols, pad);
  *padded = out;
  return true;
}

// Takes cols first, unlike the rows-first order of the other sizes.
void VxSetSpaSize(uint16_t cols, uint16_t rows) {
  VxCfgSetSpaCols(cols);
  VxCfgSetSpaRows(rows);
}
void VxSetSpaLevel(uint16_t L) { VxCfgSetSpaLevel(L); }
void VxSetSpaRatio(float ratio) { VxCfgSetSpaRatio(ratio); }

/*
 * Builds touches for a small sensor from a larger print and replays the host adapter's enrollment
 * over them. Gate reads the library's quality figures for a sample. Offer keeps counters of
 * accepted samples, forced attempts and a position offset across calls, and these counters decide
 * where each sample is written.
 */
#include "test_support/vx_print_windows.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "front/vx_enroll_image.h"
#include "front/vx_quality_entries.h"
#include "front/vx_setters.h"

namespace vxtest {

Plane<uint8_t> PrintWindow(const Plane<uint8_t>& print, int32_t rows, int32_t cols, float cx, float cy, float degrees) {
  Plane<uint8_t> w(rows, cols);
  const float a = degrees * std::numbers::pi_v<float> / 180.0f;
  const float c = std::cos(a), s = std::sin(a);
  for (int32_t y = 0; y < rows; ++y) {
    for (int32_t x = 0; x < cols; ++x) {
      const float dx = static_cast<float>(x) - cols / 2.0f, dy = static_cast<float>(y) - rows / 2.0f;
      // Window pixel (x, y) samples the print at (cx, cy) plus its offset from the window centre,
      // turned by the angle; with no turn and cols 8, column 0 samples cx - 4 and column 4 samples
      // cx itself.
      const float sx = cx + c * dx - s * dy, sy = cy + s * dx + c * dy;
      const int32_t x0 = static_cast<int32_t>(std::floor(sx)), y0 = static_cast<int32_t>(std::floor(sy));
      const float fx = sx - x0, fy = sy - y0;
      auto at = [&print](int32_t r, int32_t q) -> float {
        r = std::clamp(r, 0, print.rows - 1);
        // Reads past the print repeat its edge pixels, so a window hanging off the print gets
        // smeared edges instead of reading out of bounds.
        q = std::clamp(q, 0, print.cols - 1);
        return print.at(r, q);
      };
      const float v = (1 - fy) * ((1 - fx) * at(y0, x0) + fx * at(y0, x0 + 1)) +
                      fy * ((1 - fx) * at(y0 + 1, x0) + fx * at(y0 + 1, x0 + 1));
      w.at(y, x) = static_cast<uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f));
    }
  }
  return w;
}

bool AdapterEnrollment::Gate(uint8_t* pixels, int label) {
  uint8_t quality = 0, area = 0, cond = 0;
  velt_SendImageAndGetQualityAreaCond(pixels, &quality, &area, &cond);
  // Passes only with area at least 60, condition at least 20 and quality at least 30.
  const bool pass = area >= 60 && cond >= 20 && quality >= 30 && area >= 15 && cond >= 10 && quality >= 20;
  if (label >= 0) {
    std::printf("window %2d: quality %3d area %3d cond %3d%s\n", label, quality, area, cond,
                pass ? "" : " (gate refuses)");
  }
  return pass;
}

std::pair<int32_t, int32_t> AdapterEnrollment::Offer(uint8_t* pixels, uint32_t sampleIndex) {
  uint32_t minArea = s_.enroll_minArea_threshold, maxArea = s_.enroll_maxArea_threshold;
  uint8_t angle = s_.enroll_angle_threshold;
  if (s_.enroll_max_templates < 17) {  // Area1..3 = 100, maxArea1..3 = 70
    minArea = 100;
    maxArea = 70;
    angle = sampleIndex >= 11 ? 5 : 10;
  }
  velt_SetEnrollmentTipsParameter(minArea, maxArea, s_.enroll_delta_threshold, angle);
  // The position is the accepted count plus the forced offset. A forced success within the first
  // three forced attempts undoes the offset, so the next sample reuses that position. From the
  // fourth attempt on, and after a forced result of -1, the offset stays, and later positions move
  // one further. Any other forced failure undoes both counters. For example, with accepted 2 and
  // offset 0, a normal result of -7 and a forced 0 write position 2, and the offset returns to 0.
  const uint16_t position = static_cast<uint16_t>(accepted_ + forcedOffset_);
  const int32_t r = velt_EnrollByImage(0, position, pixels);
  if (r == 0) {
    ++accepted_;
    written_.insert(position);
    return {r, 1};
  }
  if (r != -7 && r != -6 && r != -3) return {r, 1};
  ++forcedOffset_;
  ++forcedAttempts_;
  const int32_t f = velt_ForceEnrollByImage(0, position, pixels);
  if (f == 0) {
    written_.insert(position);
    if (forcedAttempts_ < 4) --forcedOffset_;
  } else if (f != -1) {
    --forcedOffset_;
    --forcedAttempts_;
  }
  return {r, f};
}

}  // namespace vxtest

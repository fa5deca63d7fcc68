// Frames shared by the library's benchmarks.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace vxbench {

// A touch: ridge rings inside an elliptical finger area over the empty sensor's 255, with a few
// saturated pixels and one saturated 3 x 3 block inside the finger.
inline std::vector<uint8_t> Touch(int32_t rows, int32_t cols) {
  std::vector<uint8_t> frame(static_cast<size_t>(rows) * cols, 255);
  for (int32_t y = 0; y < rows; ++y)
    for (int32_t x = 0; x < cols; ++x) {
      const double dy = (y - rows * 0.5) / (rows * 0.7), dx = (x - cols * 0.5) / (cols * 0.55);
      if (dy * dy + dx * dx > 1.0) continue;
      const double ring = std::hypot(y - rows * 0.4, x - cols * 0.5);
      frame[static_cast<size_t>(y) * cols + x] = static_cast<uint8_t>(120.0 + 80.0 * std::cos(0.785 * ring));
    }
  for (int32_t k = 0; k < 24; ++k) frame[(static_cast<size_t>(k) * 7919) % frame.size()] = 255;
  for (int32_t y = rows / 2; y < rows / 2 + 3; ++y)
    for (int32_t x = cols / 2; x < cols / 2 + 3; ++x) frame[static_cast<size_t>(y) * cols + x] = 255;
  return frame;
}

// The touch moved down by shift rows (the top rows repeat the first).
inline std::vector<uint8_t> Moved(int32_t rows, int32_t cols, int32_t shift) {
  const auto touch = Touch(rows, cols);
  std::vector<uint8_t> moved(touch.size());
  for (int32_t y = 0; y < rows; ++y)
    for (int32_t x = 0; x < cols; ++x)
      moved[static_cast<size_t>(y) * cols + x] = touch[static_cast<size_t>(std::max(y - shift, 0)) * cols + x];
  return moved;
}

}  // namespace vxbench

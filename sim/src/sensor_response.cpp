// The simulated sensor's response: tone of prints from other scanners and the fixed pattern (see sensor_response.h).
#include "sim/sensor_response.h"

#include <algorithm>
#include <cmath>

namespace sim {
namespace {

// Specks: centre as a share of the frame's width and height, radius in pixels.
struct Speck {
  double x, y, radius;
};
constexpr Speck kSpecks[] = {
    {0.12, 0.18, 2.0}, {0.33, 0.62, 1.5}, {0.71, 0.14, 2.5}, {0.86, 0.47, 1.5}, {0.52, 0.33, 2.0}, {0.22, 0.83, 2.0},
    {0.64, 0.77, 1.5}, {0.41, 0.09, 1.5}, {0.90, 0.88, 2.0}, {0.08, 0.52, 1.5}, {0.57, 0.55, 2.5}, {0.29, 0.38, 1.5},
};
// The scratch: a straight line between two points given as shares of the frame, of this half-width in pixels.
constexpr double kScratchFrom[2] = {0.10, 0.72}, kScratchTo[2] = {0.82, 0.22};
constexpr double kScratchHalfWidth = 0.8;

// The share of a pixel a mark of the given edge distance covers: 1 inside, 0 beyond half a pixel outside.
float Cover(double distanceOutside) { return static_cast<float>(std::clamp(0.5 - distanceOutside, 0.0, 1.0)); }

double SegmentDistance(double px, double py, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay;
  const double len2 = dx * dx + dy * dy;
  const double t = len2 > 0 ? std::clamp(((px - ax) * dx + (py - ay) * dy) / len2, 0.0, 1.0) : 0.0;
  return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

}  // namespace

bool InSensorRange(const Print& print, const Foreground& foreground) {
  for (int y = 0; y < print.height; ++y)
    for (int x = 0; x < print.width; ++x)
      if (print.pixels[static_cast<std::size_t>(y) * print.width + x] > kFingerLevelMax && foreground.at(x, y))
        return false;
  return true;
}

bool RenderOnSensor(Print& print) {
  const Foreground foreground = FindForeground(print);
  if (InSensorRange(print, foreground)) return false;
  int brightest = 0;
  for (int y = 0; y < print.height; ++y)
    for (int x = 0; x < print.width; ++x)
      if (foreground.at(x, y))
        brightest = std::max<int>(brightest, print.pixels[static_cast<std::size_t>(y) * print.width + x]);
  // Out of range means some foreground pixel lies above kFingerLevelMax, so brightest > 0.
  for (int y = 0; y < print.height; ++y)
    for (int x = 0; x < print.width; ++x) {
      std::uint8_t& p = print.pixels[static_cast<std::size_t>(y) * print.width + x];
      p = foreground.at(x, y) ? static_cast<std::uint8_t>((p * kFingerLevelMax + brightest / 2) / brightest)
                              : kEmptySensorLevel;
    }
  return true;
}

std::vector<float> FixedPatternMarks(int width, int height) {
  if (width <= 0 || height <= 0) return {};
  std::vector<float> marks(static_cast<std::size_t>(width) * height, 0.0f);
  const double ax = kScratchFrom[0] * width, ay = kScratchFrom[1] * height;
  const double bx = kScratchTo[0] * width, by = kScratchTo[1] * height;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const double px = x + 0.5, py = y + 0.5;
      float m = Cover(SegmentDistance(px, py, ax, ay, bx, by) - kScratchHalfWidth);
      for (const Speck& s : kSpecks) m = std::max(m, Cover(std::hypot(px - s.x * width, py - s.y * height) - s.radius));
      marks[static_cast<std::size_t>(y) * width + x] = m;
    }
  return marks;
}

bool ApplyFixedPattern(std::vector<std::uint8_t>& frame, int width, int height, double strength) {
  if (width <= 0 || height <= 0 || frame.size() != static_cast<std::size_t>(width) * height) return false;
  strength = std::clamp(strength, 0.0, 1.0);
  if (strength == 0.0) return true;
  const std::vector<float> marks = FixedPatternMarks(width, height);
  for (std::size_t i = 0; i < frame.size(); ++i)
    frame[i] = static_cast<std::uint8_t>(std::lround(frame[i] * (1.0 - strength * marks[i])));
  return true;
}

}  // namespace sim

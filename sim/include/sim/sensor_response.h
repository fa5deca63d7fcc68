// The simulated sensor's response: how this sensor renders a finger whose print was taken by another scanner, and
// the fixed pattern a worn sensor adds to every touch.
//
// Tone. The sensor reads a finger in grey levels 0 to kFingerLevelMax and the empty sensor (no finger) at
// kEmptySensorLevel; the library's quality measure takes anything brighter than kFingerLevelMax for the empty
// sensor. A print is in the sensor's range when its foreground (sim/print_window.h) holds no pixel above
// kFingerLevelMax: the sensor would give it as it is, and it stays unchanged, byte for byte. A print from a scanner
// that draws its valleys brighter (saturated white, say) is rendered the way this sensor would see the finger:
// every foreground pixel g becomes round(g x kFingerLevelMax / b), b the foreground's brightest level, so the
// valleys land at the top of the working range and the ridges keep their contrast; every background pixel becomes
// kEmptySensorLevel. LoadPrint applies it, so every print-made touch (fpctl's host unit, the host sensor stand-in
// behind it, fpeval) is what this sensor would give.
//
// Fixed pattern. Dirt, scratches and a residual print sit on the sensor, not on the finger: they appear at the same
// sensor pixels in every touch. The model is a fixed set of dark specks and one scratch, placed in proportion to the
// frame (the same places on every frame of one size); strength 0 is a clean sensor, 1 makes the marks black.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/print_window.h"

namespace sim {

inline constexpr std::uint8_t kFingerLevelMax = 250;
inline constexpr std::uint8_t kEmptySensorLevel = 255;

// True when the print's foreground holds no pixel above kFingerLevelMax (a print without foreground is in range).
bool InSensorRange(const Print& print, const Foreground& foreground);

// Renders the print as this sensor sees the finger (see above); a print in the sensor's range is left as it is.
// Returns true when the pixels were changed.
bool RenderOnSensor(Print& print);

// The sensor's fixed pattern of a width x height frame, as a darkening factor per pixel in [0, 1] (1: a full mark).
std::vector<float> FixedPatternMarks(int width, int height);

// Darkens the frame (width x height, row by row) by the fixed pattern: p becomes p x (1 - strength x mark).
// Strength is clamped to [0, 1]; 0 leaves the frame as it is. False (the frame untouched) when the frame does not
// hold width x height pixels.
bool ApplyFixedPattern(std::vector<std::uint8_t>& frame, int width, int height, double strength);

}  // namespace sim

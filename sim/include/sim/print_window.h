// Touches from prints: sensor-sized windows cut out of a whole 8-bit print, as a small sensor sees a finger.
//
// The print's foreground is the set of whole 12 x 12 blocks whose grey standard deviation is at least
// max(8, 0.4 x the 95th percentile of all block deviations), after one 3 x 3 majority pass (at least 5 of the 9
// blocks, those outside the grid counted as background) and with enclosed background holes filled. Partial blocks
// at the right and bottom edges are background.
//
// Window 0 is centred on the foreground's centroid (rounded, clamped inside the print). Each shifted window adds an
// offset drawn uniformly from [-kMaxShift, kMaxShift] on each axis to window 0's position, clamped inside the print,
// at a position not taken yet, and is kept when at least kLeastForeground of its pixels are foreground; at most
// kDrawsPerWindow draws are made for each wanted window. The draws are seeded from the seed, the print's file name
// (without its folder) and the window size, so the windows of a print do not depend on which other prints are cut
// or in which order, and two runs give the same windows.
//
// A loaded print is the finger as the simulated sensor renders it (sim/sensor_response.h): prints in the sensor's
// grey range are the file's pixels, prints from scanners that draw brighter are brought into its range.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "print_windows/vx_print_windows.h"

namespace sim {

inline constexpr int kForegroundBlock = 12;
inline constexpr int kMaxShift = 24;
inline constexpr double kLeastForeground = 0.75;
inline constexpr int kDrawsPerWindow = 50;

struct Print {
  std::string name;  // file name without its folder: part of the draw seed
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width x height, row 0 first

  // The print for the window cutter: vxprint::CutWindow(print.view(), vxprint::WindowSpec::At(x, y, w, h)) is the
  // window's pixels.
  vxprint::PrintView view() const { return {pixels.data(), width, height, width}; }
};

// Reads an 8-bit BMP print with the algorithm library's checked reader. False with a message (and print untouched)
// for a missing file or one that is not an uncompressed 8-bit BMP that holds its rows.
bool LoadPrint(const std::string& path, Print& print, std::string& error);

// Per-block foreground flags of a print: blocksX x blocksY whole blocks, row by row.
struct Foreground {
  int blocksX = 0;
  int blocksY = 0;
  std::vector<std::uint8_t> blocks;  // 1: foreground

  bool at(int x, int y) const;  // the pixel's block is foreground (false outside the whole blocks)
};
Foreground FindForeground(const Print& print);

struct WindowPos {
  int x = 0;  // left column
  int y = 0;  // top row
  bool operator==(const WindowPos&) const = default;
};

// Windows of width x height: window 0 first, then up to `shifted` shifted ones (fewer when the draws run out).
// Empty when the print is smaller than the window or has no foreground. maxShift and leastForeground replace
// kMaxShift and kLeastForeground.
std::vector<WindowPos> CutWindows(const Print& print, const Foreground& foreground, int width, int height, int shifted,
                                  std::uint64_t seed, int maxShift = kMaxShift,
                                  double leastForeground = kLeastForeground);

// The share of the window's pixels that are foreground.
double ForegroundShare(const Foreground& foreground, WindowPos pos, int width, int height);

// The path of a bundled print named "<finger>_<impression>" (FVC2002 DB3_B: fingers 101-108 impressions 1 and 2,
// fingers 101-104 impression 3, fingers 101 and 102 impressions 1-5; FVC2000 DB4_B: finger 109 impression 5, finger
// 110 impression 1); empty when no such print is bundled. A name held by both sets is the DB3_B print.
std::string BundledPrintPath(const std::string& fingerImpression);

}  // namespace sim

// Windows of whole prints, as a small sensor sees a touch: the one cutter of the tests, the benches,
// the simulated reader and the evaluation.
//
//   vxprint::PrintView   a print as its holder keeps it: rows of `width` grey samples, `stride`
//                        bytes apart (a packed plane, a BMP image, a simulated print).
//   vxprint::WindowSpec  a window of width x height: where it sits (its top-left corner, or its
//                        centre) and, optionally, the turn about its centre.
//   vxprint::CutWindow   the window's pixels, packed row by row. A straight window at whole pixels
//                        inside the print is a copy of the print's pixels; a turned one (or one
//                        reaching past the edges) is sampled bilinearly with the edges clamped and
//                        rounded to the nearest grey.
//   vxprint::GridWindows the corners of every window on a grid: from (0, 0), every `step` pixels
//                        across and down, those that lie inside the print, row by row.
//
// Dependency-free, below every user: the algorithm library never uses it; its tests and benches,
// sim/, fpctl and fpeval do.
#pragma once

#include <cstdint>
#include <vector>

namespace vxprint {

struct PrintView {
  const uint8_t* pixels = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  int32_t stride = 0;  // bytes from one row to the next
};

struct WindowAt {
  int32_t left = 0;
  int32_t top = 0;
  bool operator==(const WindowAt&) const = default;
};

struct WindowSpec {
  int32_t width = 0;
  int32_t height = 0;
  float centreX = 0;  // the window's centre in print pixels (the corner of pixel (0, 0) is 0)
  float centreY = 0;
  float degrees = 0;  // turned about the centre, counter-clockwise in image coordinates

  // A straight window whose top-left pixel is the print's (left, top).
  static WindowSpec At(int32_t left, int32_t top, int32_t width, int32_t height);
  // A window centred at (centreX, centreY), turned by degrees.
  static WindowSpec Centred(float centreX, float centreY, int32_t width, int32_t height, float degrees = 0);
};

// width x height pixels, row 0 first; empty for a window without pixels or a print without pixels.
std::vector<uint8_t> CutWindow(const PrintView& print, const WindowSpec& window);

std::vector<WindowAt> GridWindows(int32_t printWidth, int32_t printHeight, int32_t width, int32_t height, int32_t step);

}  // namespace vxprint

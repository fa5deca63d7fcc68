/*
 * Cuts a width x height window out of a grey print, and lists the top-left corners of windows laid
 * on a grid. A WindowSpec always holds a window by its centre and turn, so At turns a top-left
 * corner into a centre. CutWindow asks StraightInside whether the window is unturned, has a
 * whole-pixel corner and lies wholly inside the print. If so it copies rows through the stride; if
 * not it samples each pixel bilinearly with clamped coordinates. GridWindows works from sizes
 * alone and reads no pixels.
 */
#include "print_windows/vx_print_windows.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace vxprint {

WindowSpec WindowSpec::At(int32_t left, int32_t top, int32_t width, int32_t height) {
  // The centre is the corner plus half the size: At(4, 3, 9, 5) gives (8.5, 5.5), and
  // StraightInside gets the corner back as 8.5 - 4.5 = 4.
  return {width, height, static_cast<float>(left) + width / 2.0f, static_cast<float>(top) + height / 2.0f, 0};
}

WindowSpec WindowSpec::Centred(float centreX, float centreY, int32_t width, int32_t height, float degrees) {
  return {width, height, centreX, centreY, degrees};
}

namespace {

// The top-left corner of a straight window at whole pixels that lies inside the print; false otherwise.
bool StraightInside(const PrintView& print, const WindowSpec& w, WindowAt& at) {
  if (w.degrees != 0) return false;
  const float left = w.centreX - w.width / 2.0f, top = w.centreY - w.height / 2.0f;
  // A corner between pixels is not straight, so it falls through to sampling: Centred(14.5, 20, 8,
  // 6) has left 14.5 - 4 = 10.5.
  if (left != std::floor(left) || top != std::floor(top)) return false;
  // The window must end at or before the last column and row, so a 30 x 20 window at (0, 0) in a
  // 30 x 20 print still counts as inside.
  if (left < 0 || top < 0 || left + w.width > print.width || top + w.height > print.height) return false;
  at = {static_cast<int32_t>(left), static_cast<int32_t>(top)};
  return true;
}

}  // namespace

std::vector<uint8_t> CutWindow(const PrintView& print, const WindowSpec& w) {
  // Empty windows, a null buffer or a print without pixels return an empty vector before anything
  // is allocated.
  if (w.width <= 0 || w.height <= 0 || print.pixels == nullptr || print.width <= 0 || print.height <= 0) return {};
  const int32_t rows = w.height, cols = w.width;
  // The product is taken in size_t so that rows * cols cannot overflow int32_t.
  std::vector<uint8_t> out(static_cast<size_t>(rows) * static_cast<size_t>(cols));
  // Rows are found through the stride, not the width, so padding bytes between rows are never read
  // as pixels.
  const auto row = [&print](int32_t r) {
    return print.pixels + static_cast<size_t>(r) * static_cast<size_t>(print.stride);
  };

  WindowAt at;
  if (StraightInside(print, w, at)) {
    for (int32_t y = 0; y < rows; ++y)
      std::memcpy(out.data() + static_cast<size_t>(y) * cols, row(at.top + y) + at.left, static_cast<size_t>(cols));
    return out;
  }
  // Bilinear, edges clamped. At whole pixels without a turn the weights are 1 and 0, so the samples are the
  // print's own: the copy above is the same window, only faster.
  const float a = w.degrees * std::numbers::pi_v<float> / 180.0f;
  const float c = std::cos(a), s = std::sin(a);
  const auto px = [&](int32_t r, int32_t q) -> float {
    // Clamping the row and column makes samples past an edge repeat the border pixel: row 9 of an
    // 8-row print reads row 7.
    r = std::clamp(r, 0, print.height - 1);
    q = std::clamp(q, 0, print.width - 1);
    return row(r)[q];
  };
  for (int32_t y = 0; y < rows; ++y) {
    for (int32_t x = 0; x < cols; ++x) {
      // Offsets run from the window centre. For an unturned window sx = left + x, which is why the
      // copy path gives the same result.
      const float dx = static_cast<float>(x) - cols / 2.0f, dy = static_cast<float>(y) - rows / 2.0f;
      // Rotation about the centre: at 90 degrees sx is about cx - dy and sy about cy + dx, so
      // print columns become window rows.
      const float sx = w.centreX + c * dx - s * dy, sy = w.centreY + s * dx + c * dy;
      const int32_t x0 = static_cast<int32_t>(std::floor(sx)), y0 = static_cast<int32_t>(std::floor(sy));
      // x0 and y0 are floored, not truncated, so negative positions still get fractions in [0, 1).
      const float fx = sx - x0, fy = sy - y0;
      // On the ramp 2x at sx = 10.5, this gives 0.5 * 20 + 0.5 * 22 = 21.
      const float v = (1 - fy) * ((1 - fx) * px(y0, x0) + fx * px(y0, x0 + 1)) +
                      fy * ((1 - fx) * px(y0 + 1, x0) + fx * px(y0 + 1, x0 + 1));
      // Adding 0.5 before the conversion truncates to the nearest grey, and the clamp keeps the
      // result within 0..255.
      out[static_cast<size_t>(y) * cols + x] = static_cast<uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f));
    }
  }
  return out;
}

std::vector<WindowAt> GridWindows(int32_t printWidth, int32_t printHeight, int32_t width, int32_t height,
                                  int32_t step) {
  std::vector<WindowAt> out;
  // A step of zero or less would never move on, so it returns an empty list, as do sizes without
  // pixels.
  if (width <= 0 || height <= 0 || step <= 0) return out;
  // Only windows wholly inside the print are listed, rows outer and columns inner: a print 40
  // wide, windows 16 wide and a step of 10 give lefts 0, 10 and 20, because 30 + 16 > 40.
  for (int32_t top = 0; top + height <= printHeight; top += step)
    for (int32_t left = 0; left + width <= printWidth; left += step) out.push_back({left, top});
  return out;
}

}  // namespace vxprint

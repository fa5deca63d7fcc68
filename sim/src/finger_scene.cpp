/*
 * Models a finger resting on a stored print image, so that window() can cut out what a sensor of a
 * given size sees at a given millisecond. The finger's place comes from a list of non-overlapping
 * touches, each with its own origin and drift. When no touch was added, it comes instead from an
 * origin moved by velocity segments and instant jumps, with contact given as one down/lift
 * interval. SlideScene builds a scene of the second kind for a vertical slide with stops and a
 * jump. Setters only record data; each query recomputes the position from time zero.
 */
#include "sim/finger_scene.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace sim {

FingerScene::FingerScene(std::vector<std::uint8_t> print, int width, int height)
    : print_(std::move(print)), width_(width), height_(height) {
  // Both sizes are widened before multiplying, so a large product cannot overflow int. Extra bytes
  // past width*height are kept but never read.
  if (width < 0 || height < 0 || print_.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
    throw std::invalid_argument("FingerScene: print smaller than width x height");
}

void FingerScene::setOrigin(double ox, double oy) {
  ox_ = ox;
  oy_ = oy;
}

void FingerScene::moveFrom(std::uint64_t startMs, double vxPerMs, double vyPerMs) {
  segments_.push_back({startMs, vxPerMs, vyPerMs});
  // Segments stay ordered so offsetAt can treat each one as lasting until the next begins.
  // stable_sort keeps insertion order for equal starts, so the earlier one then spans zero time.
  std::stable_sort(segments_.begin(), segments_.end(),
                   [](const Segment& a, const Segment& b) { return a.startMs < b.startMs; });
}

// Jumps stay unsorted; offsetAt adds every jump already reached, in any order.
void FingerScene::jumpAt(std::uint64_t atMs, double dx, double dy) { jumps_.push_back({atMs, dx, dy}); }

void FingerScene::setContact(std::uint64_t downMs, std::uint64_t liftMs) {
  downMs_ = downMs;
  liftMs_ = liftMs;
}

void FingerScene::addTouch(const Touch& touch) {
  if (touch.liftMs <= touch.downMs) throw std::invalid_argument("FingerScene: touch lifted before it comes down");
  // Half-open intervals overlap only when each starts before the other ends, so a touch may come
  // down at the very millisecond another lifts.
  for (const Touch& t : touches_)
    if (touch.downMs < t.liftMs && t.downMs < touch.liftMs) throw std::invalid_argument("FingerScene: touches overlap");
  touches_.push_back(touch);
  std::sort(touches_.begin(), touches_.end(), [](const Touch& a, const Touch& b) { return a.downMs < b.downMs; });
}

int FingerScene::touchAt(std::uint64_t timeMs) const {
  for (std::size_t i = 0; i < touches_.size(); ++i)
    if (timeMs >= touches_[i].downMs && timeMs < touches_[i].liftMs) return static_cast<int>(i);
  return -1;
}

void FingerScene::offsetAt(std::uint64_t timeMs, int* x, int* y) const {
  if (!touches_.empty()) {
    const int i = touchAt(timeMs);
    // Outside every touch, the first touch's origin is used without drift; window() draws nothing
    // then, because touching() is false.
    const Touch& t = touches_[i < 0 ? 0 : i];
    const double ms = i < 0 ? 0.0 : static_cast<double>(timeMs - t.downMs);
    *x = static_cast<int>(std::floor(t.ox + t.driftXPerMs * ms + 1e-9));
    *y = static_cast<int>(std::floor(t.oy + t.driftYPerMs * ms + 1e-9));
    return;
  }
  double fx = ox_, fy = oy_;
  for (std::size_t i = 0; i < segments_.size(); ++i) {
    const std::uint64_t begin = segments_[i].startMs;
    // Sorted order means no later segment has started either. At a segment's own start it adds
    // zero ms.
    if (timeMs <= begin) break;
    // The last segment is open-ended. Example: segments at 0 (vy 0) and 50 (vy 0.1) give, at time
    // 80, 0.1*30 = 3 rows.
    const std::uint64_t end = i + 1 < segments_.size() ? std::min(timeMs, segments_[i + 1].startMs) : timeMs;
    const double ms = static_cast<double>(end - begin);
    fx += segments_[i].vx * ms;
    fy += segments_[i].vy * ms;
  }
  for (const Jump& j : jumps_)
    if (j.atMs <= timeMs) {
      fx += j.dx;
      fy += j.dy;
    }
  // A hair of slack so that 0.1 x 10 lands on 1, not 0.999...
  *x = static_cast<int>(std::floor(fx + 1e-9));
  *y = static_cast<int>(std::floor(fy + 1e-9));
}

bool FingerScene::touching(std::uint64_t timeMs) const {
  if (!touches_.empty()) return touchAt(timeMs) >= 0;
  return timeMs >= downMs_ && timeMs < liftMs_;
}

std::vector<std::uint8_t> FingerScene::window(int cols, int rows, std::uint64_t timeMs) const {
  // The buffer starts all 255, so a window with no contact, and any part lying off the print,
  // reads blank; negative sizes give an empty buffer.
  std::vector<std::uint8_t> out(
      static_cast<std::size_t>(std::max(cols, 0)) * static_cast<std::size_t>(std::max(rows, 0)), 255);
  if (!touching(timeMs)) return out;
  int x0 = 0, y0 = 0;
  offsetAt(timeMs, &x0, &y0);
  for (int r = 0; r < rows; ++r) {
    const int y = y0 + r;
    if (y < 0 || y >= height_) continue;
    for (int c = 0; c < cols; ++c) {
      const int x = x0 + c;
      if (x < 0 || x >= width_) continue;
      out[static_cast<std::size_t>(r) * cols + c] = print_[static_cast<std::size_t>(y) * width_ + x];
    }
  }
  return out;
}

FingerScene SlideScene(std::vector<std::uint8_t> print, int width, int height, const Slide& slide) {
  if (!(slide.speed > 0)) throw std::invalid_argument("SlideScene: the speed must be above 0");
  if (slide.endRow < slide.startRow) throw std::invalid_argument("SlideScene: the slide ends before it starts");
  // Truncated to whole ms; e.g. rows 10 to 310 at 0.5 rows/ms take 600 ms.
  std::uint64_t travel = static_cast<std::uint64_t>((slide.endRow - slide.startRow) / slide.speed);
  const auto jumped = static_cast<std::uint64_t>(slide.jumpRows / slide.speed);
  if (slide.jumpRows < 0 || jumped > travel)
    throw std::invalid_argument("SlideScene: the jump is longer than the slide");
  FingerScene scene(std::move(print), width, height);
  scene.setOrigin(slide.col, slide.startRow);
  // A still segment from 0 holds the finger at the start row until landMs.
  scene.moveFrom(0, 0, 0);
  scene.moveFrom(slide.landMs, 0, slide.speed);
  for (const auto& [at, length] : slide.stops) {
    scene.moveFrom(slide.landMs + at, 0, 0);
    scene.moveFrom(slide.landMs + at + length, 0, slide.speed);
    // Contact is stretched by each stop's length, so the full distance is still covered.
    travel += length;
  }
  if (slide.jumpRows != 0) {
    scene.jumpAt(slide.landMs + slide.jumpAfterMs, 0, slide.jumpRows);
    // The jump covers jumpRows at once, so contact ends jumped ms sooner.
    travel -= jumped;
  }
  scene.setContact(slide.landMs, slide.landMs + travel);
  return scene;
}

}  // namespace sim

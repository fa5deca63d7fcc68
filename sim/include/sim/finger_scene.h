// A finger on the sensor: an 8-bit print moving under the sensor's window on the platform clock.
//
// The print (width x height grey bytes, handed over by the caller) lies with its pixel (ox, oy)
// under the window's top-left pixel at time 0. From then on it moves in segments of constant
// velocity (pixels per millisecond; a velocity of 0 is a stop), each segment lasting until the next
// one starts, plus instant jumps. The finger touches the sensor from downMs until liftMs; outside
// that time, and wherever the window leaves the print, the sensor sees 255 (no ridge).
//
// A touch schedule replaces all of that: once a touch is added, the finger is down only during the
// scheduled touches, each placing the print at its own origin when it comes down and drifting from
// there at its own slow velocity until it is lifted.
#pragma once

#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace sim {

class FingerScene {
 public:
  static constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

  FingerScene(std::vector<std::uint8_t> print, int width, int height);

  // The print pixel under the window's top-left pixel at time 0.
  void setOrigin(double ox, double oy);
  // From startMs on, the window moves over the print by (vx, vy) pixels per millisecond, until the
  // next segment starts. Segments are kept in start order.
  void moveFrom(std::uint64_t startMs, double vxPerMs, double vyPerMs);
  // At atMs the window jumps by (dx, dy) pixels.
  void jumpAt(std::uint64_t atMs, double dx, double dy);
  // The finger is down from downMs until liftMs (default: always).
  void setContact(std::uint64_t downMs, std::uint64_t liftMs = kNever);

  // One placement of the print: (ox, oy) under the window's top-left pixel at downMs, drifting by
  // (driftX, driftY) pixels per millisecond until liftMs (exclusive).
  struct Touch {
    double ox = 0, oy = 0;
    std::uint64_t downMs = 0, liftMs = kNever;
    double driftXPerMs = 0, driftYPerMs = 0;
  };
  // Adds a touch to the schedule. std::invalid_argument for liftMs <= downMs or a touch that
  // overlaps one already scheduled (the scene is unchanged).
  void addTouch(const Touch& touch);
  // Index of the scheduled touch in contact at timeMs (schedule order by time), or -1.
  int touchAt(std::uint64_t timeMs) const;

  // The print position under the window's top-left pixel at timeMs (rounded down to a pixel; with a
  // schedule and no touch at timeMs, the first touch's origin).
  void offsetAt(std::uint64_t timeMs, int* x, int* y) const;
  bool touching(std::uint64_t timeMs) const;
  // The cols x rows window the sensor sees at timeMs.
  std::vector<std::uint8_t> window(int cols, int rows, std::uint64_t timeMs) const;

 private:
  struct Segment {
    std::uint64_t startMs;
    double vx, vy;
  };
  struct Jump {
    std::uint64_t atMs;
    double dx, dy;
  };
  std::vector<std::uint8_t> print_;
  int width_, height_;
  double ox_ = 0, oy_ = 0;
  std::vector<Segment> segments_;
  std::vector<Jump> jumps_;
  std::vector<Touch> touches_;  // in time order
  std::uint64_t downMs_ = 0, liftMs_ = kNever;
};

// A slide down the print, as a slide sensor sees it: the window's left edge over column col, its
// top at startRow when the finger lands at landMs, moving down speed rows per millisecond until the
// top reaches endRow, where the finger lifts. stops are (at, for) in milliseconds after the
// landing: the window rests that long and the lift comes that much later. A jump of jumpRows rows
// jumpAfterMs after the landing covers those rows at once (a too-fast frame): the lift comes the
// time they would have taken sooner.
struct Slide {
  double col = 0, startRow = 0, endRow = 0, speed = 0;
  std::uint64_t landMs = 0;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> stops;
  std::uint64_t jumpAfterMs = 0;
  double jumpRows = 0;
};
// The scene of slide over the print (width x height grey bytes). std::invalid_argument for a speed
// not above 0, an end row before the start row, or a jump longer than the slide.
FingerScene SlideScene(std::vector<std::uint8_t> print, int width, int height, const Slide& slide);

}  // namespace sim

/*
 * Builds a deterministic synthetic fingerprint frame: pixels inside an ellipse get rings around a
 * core point plus optional seeded Gaussian noise, capped at 250; blocks of 255 are painted last,
 * clipped to the frame.
 */
#include "test_support/vx_synth.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "image/vx_numeric.h"

namespace vxtest {

namespace {

// Standard normal samples by Box-Muller from raw 32-bit draws, so the sequence does not depend
// on the standard library's distributions.
class Normal {
 public:
  explicit Normal(uint32_t seed) : gen_(seed) {}
  double Next() {
    if (spare_) {
      spare_ = false;
      return second_;
    }
    // u1 lies strictly between 0 and 1, so the log stays finite; each pair of draws yields two
    // samples, and the second is kept for the next call.
    const double u1 = (static_cast<double>(gen_()) + 1.0) / 4294967297.0;
    const double u2 = static_cast<double>(gen_()) / 4294967296.0;
    const double radius = std::sqrt(-2.0 * std::log(u1));
    second_ = radius * std::sin(6.283185307179586 * u2);
    spare_ = true;
    return radius * std::cos(6.283185307179586 * u2);
  }

 private:
  std::mt19937 gen_;
  bool spare_ = false;
  double second_ = 0.0;
};

}  // namespace

Plane<uint8_t> SynthFingerFrame(const SynthFrameOptions& o) {
  Plane<uint8_t> frame(o.rows, o.cols, o.background);
  Normal normal(o.seed);
  const double cr = o.centreRow * o.rows, cc = o.centreCol * o.cols;
  const double hr = o.halfRows * o.rows, hc = o.halfCols * o.cols;
  const double kr = o.coreRow * o.rows, kc = o.coreCol * o.cols;
  // With ridge 40 and valley 200, mid is 120 and amp 80: the core gets 200, and half a period away
  // the cosine is -1, giving 40.
  const double mid = (o.ridge + o.valley) / 2.0, amp = (o.valley - o.ridge) / 2.0;
  for (int32_t r = 0; r < o.rows; ++r) {
    for (int32_t c = 0; c < o.cols; ++c) {
      const double dy = (r - cr) / hr, dx = (c - cc) / hc;
      if (dy * dy + dx * dx > 1.0) continue;
      const double dist = std::hypot(r - kr, c - kc);
      double v = mid + amp * std::cos(6.283185307179586 * dist / o.period);
      if (o.noise > 0.0) v += o.noise * normal.Next();
      // The 250 cap keeps finger pixels below the 255 used by the background and the saturated
      // blocks.
      frame.at(r, c) = static_cast<uint8_t>(std::clamp(vx_rha_i32(v), 0, 250));
    }
  }
  for (const SynthBlock& b : o.saturated)
    for (int32_t r = std::max(b.row, 0); r < std::min(b.row + b.height, o.rows); ++r)
      for (int32_t c = std::max(b.col, 0); c < std::min(b.col + b.width, o.cols); ++c) frame.at(r, c) = 255;
  return frame;
}

}  // namespace vxtest

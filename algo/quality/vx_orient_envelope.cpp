/*
 * Computes a per-pixel ridge orientation and an envelope-normalised plane from 16-bit input.
 * Orientation blurs the three gradient-tensor planes, then turns each pixel's tensor into whole
 * degrees 0..179 through the integer EnvelopeAtan2; VxStructOrient_16u returns that plane alone.
 * VxOrientEnvelopeNormalize feeds the same orientation to the along-then-across line maxima twice:
 * once on the values, and once on their complement, which gives the lower envelope. Both envelopes
 * are blurred before the stretch. All working planes of a call come from one VxBlocks and are
 * checked together before any is used.
 */
#include "quality/vx_orient_envelope.h"

#include <cstdlib>
#include <initializer_list>
#include <cstring>

#include "image/vx_block.h"
#include "quality/vx_local_stretch.h"
#include "quality/vx_ridge_enhance.h"

namespace {

struct LineTable {
  int8_t v[180][25];
};

// VxDirColStep with the 60-degree row rounded as the rule says (k cos 60 = k / 2: odd k go up).
LineTable MakeLineStepX() {
  LineTable t{};
  std::memcpy(t.v, VxDirColStep, sizeof(t.v));
  for (int k = 1; k <= 25; ++k) t.v[60][k - 1] = static_cast<int8_t>((k + 1) / 2);
  return t;
}

// Built once during static initialisation; VxLineStepX below refers to this table's array.
const LineTable gLineStepX = MakeLineStepX();

constexpr int32_t kPi = 12868;
constexpr int32_t kHalfPi = 6434;

// Four-round CORDIC arctangent in radians x 4096 (results within -13062..13062; the caller folds
// them). Right shifts of negative values are arithmetic, as g++ and clang define them.
int16_t EnvelopeAtan2(int32_t* yp, int32_t* xp) {
  const int64_t y = *yp, x = *xp;
  const int64_t ay = std::llabs(y), ax = std::llabs(x);
  // A zero y or x returns the axis angle at once and reports the other magnitude in *xp unscaled,
  // unlike the general path below.
  if (ay == 0) {
    *xp = static_cast<int32_t>(ax);
    return static_cast<int16_t>(x <= 0 ? kPi : 0);
  }
  if (ax == 0) {
    *xp = static_cast<int32_t>(ay);
    return static_cast<int16_t>(y <= 0 ? -kHalfPi : kHalfPi);
  }
  // The first rotation works on the absolute values, so the rounds stay in the first quadrant; the
  // signs of x and y come back only when the result is folded.
  int64_t X = ax + ay, Y = ay - ax;
  int32_t angle = 3217;
  // Once Y reaches exactly 0 the angle is final: later rounds still update X but add no more
  // steps.
  bool done = false;
  constexpr int32_t kSteps[3] = {1899, 1003, 509};
  for (int i = 1; i <= 3; ++i) {
    const int64_t x0 = X, y0 = Y;
    if (y0 == 0) {
      X = x0 + (y0 >> i);
      done = true;
      // The third round leaves Y alone because no later round reads it.
      if (i <= 2) Y = y0 - (x0 >> i);
    } else if (y0 < 0) {
      X = x0 - (y0 >> i);
      if (i <= 2) Y = y0 + (x0 >> i);
      if (!done) angle -= kSteps[i - 1];
    } else {
      X = x0 + (y0 >> i);
      if (i <= 2) Y = y0 - (x0 >> i);
      if (!done) angle += kSteps[i - 1];
    }
  }
  int32_t result;
  // With the rounds giving angle A: x <= 0 and y > 0 give kPi - A, x <= 0 and y <= 0 give A - kPi,
  // x > 0 and y < 0 give -A.
  if (x <= 0) {
    result = y > 0 ? kPi - angle : angle - kPi;
  } else {
    result = y < 0 ? -angle : angle;
  }
  *xp = static_cast<int32_t>((static_cast<uint32_t>(X) * 39898u + 32768u) >> 16);
  return static_cast<int16_t>(result);
}

bool Bad(const void* a, const void* b, int32_t rows, int32_t cols) {
  return a == nullptr || b == nullptr || rows < 1 || cols < 1;
}

// Steps 1-4 into orientation, with gxx, gyy, gxy as working planes. 0 or -3.
int32_t Orientation(const uint16_t* src, int32_t rows, int32_t cols, uint16_t* gxx, uint16_t* gyy, uint16_t* gxy,
                    uint16_t* orientation) {
  VxGradientTensor_16u(src, rows, cols, gxx, gyy, gxy);
  for (uint16_t* plane : {gxx, gyy, gxy}) {
    if (VxGaussianBlur_16u(plane, rows, cols, 0, 0x40000, 25, 0, plane) != 0) return -3;
  }
  const int64_t n = int64_t{rows} * cols;
  for (int64_t i = 0; i < n; ++i) {
    int32_t y = int32_t{gxy[i]} * 1024 - 33292800;
    int32_t x = (int32_t{gxx[i]} - int32_t{gyy[i]}) * 256;
    const int32_t a = EnvelopeAtan2(&y, &x);
    // Since kPi stands for 180 degrees, a x 90 / kPi is half the angle in degrees, and adding
    // kHalfPi before the truncating division rounds it. Example: a = 6434 gives 6434 x 91 / 12868
    // = 45 (45.5 truncated), then t = 135.
    int32_t t = (a * 90 + kHalfPi) / kPi + 90;
    // The two folds bring results outside 0..179 back by one half turn. Example: a = 13062 gives
    // 91 + 90 = 181, which is stored as 1.
    if (t < 0) t += 180;
    if (t > 179) t -= 180;
    orientation[i] = static_cast<uint16_t>(t);
  }
  return 0;
}

}  // namespace

const int8_t (&VxLineStepX)[180][25] = gLineStepX.v;
const int8_t (&VxLineStepY)[180][25] = VxDirRowStep;

#ifdef VX_TEST_HOOKS
int16_t VxTestEnvelopeAtan2(int32_t* y, int32_t* x) { return EnvelopeAtan2(y, x); }
#endif

// The fifth argument is not read. Along and Across differ only in the flag passed to
// VxDirectionalMax_16u, and both use the line step tables above.
int32_t VxLineMaxAlong_16u(const uint16_t* src, const uint16_t* orientation, int32_t rows, int32_t cols, int32_t,
                           uint16_t* dst) {
  return VxDirectionalMax_16u(src, orientation, rows, cols, false, VxLineStepY, VxLineStepX, dst);
}

int32_t VxLineMaxAcross_16u(const uint16_t* src, const uint16_t* orientation, int32_t rows, int32_t cols, int32_t,
                            uint16_t* dst) {
  return VxDirectionalMax_16u(src, orientation, rows, cols, true, VxLineStepY, VxLineStepX, dst);
}

int32_t VxStructOrient_16u(const uint16_t* src, int32_t, int32_t rows, int32_t cols, int32_t, int32_t,
                           uint16_t* orientation) {
  if (Bad(src, orientation, rows, cols)) return -1;
  const int64_t n = int64_t{rows} * cols;
  VxBlocks blocks;
  auto* gxx = blocks.Take<uint16_t>(n);
  auto* gyy = blocks.Take<uint16_t>(n);
  auto* gxy = blocks.Take<uint16_t>(n);
  // Orientation goes to the scratch plane ori first, so the caller's plane stays unchanged when a
  // blur fails.
  auto* ori = blocks.Take<uint16_t>(n);
  if (!blocks.ok()) return -2;
  if (Orientation(src, rows, cols, gxx, gyy, gxy, ori) != 0) return -3;
  std::memcpy(orientation, ori, static_cast<size_t>(n) * sizeof(uint16_t));
  return 0;
}

int32_t VxOrientEnvelopeNormalize(const uint16_t* src, int32_t rows, int32_t cols, int32_t, int32_t, int32_t,
                                  uint16_t* dst) {
  if (Bad(src, dst, rows, cols)) return -1;
  const int64_t n = int64_t{rows} * cols;
  VxBlocks blocks;
  auto* ori = blocks.Take<uint16_t>(n);
  auto* p = blocks.Take<uint16_t>(n);
  auto* tmp = blocks.Take<uint16_t>(n);
  auto* upper = blocks.Take<uint16_t>(n);
  auto* lower = blocks.Take<uint16_t>(n);
  auto* gxx = blocks.Take<uint16_t>(n);
  auto* gyy = blocks.Take<uint16_t>(n);
  auto* gxy = blocks.Take<uint16_t>(n);
  if (!blocks.ok()) return -2;
  // Working on the copy p lets dst be src, because dst is written only by the final stretch.
  std::memcpy(p, src, static_cast<size_t>(n) * sizeof(uint16_t));
  if (Orientation(p, rows, cols, gxx, gyy, gxy, ori) != 0) return -3;
  VxLineMaxAlong_16u(p, ori, rows, cols, 0, tmp);
  VxLineMaxAcross_16u(tmp, ori, rows, cols, 0, upper);
  // Complementing, taking the maxima and complementing back gives the smallest value along the
  // ridge and then across it.
  for (int64_t i = 0; i < n; ++i) lower[i] = static_cast<uint16_t>(65535 - p[i]);
  VxLineMaxAlong_16u(lower, ori, rows, cols, 0, tmp);
  VxLineMaxAcross_16u(tmp, ori, rows, cols, 0, lower);
  for (int64_t i = 0; i < n; ++i) lower[i] = static_cast<uint16_t>(65535 - lower[i]);
  for (uint16_t* e : {upper, lower}) {
    if (VxGaussianBlur_16u(e, rows, cols, 0, 65535, 5, 0, e) != 0) return -7;
  }
  VxEnvelopeStretch_16u(p, upper, lower, n, dst);
  return 0;
}

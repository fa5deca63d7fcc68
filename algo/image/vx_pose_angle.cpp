/*
 * Approximates the direction of a vector in degrees with a polynomial, then splits the linear part
 * of a 2 x 3 pose matrix into rotation, shear and column scales. The rotation comes from the angle
 * function.
 */
#include "image/vx_pose_angle.h"

#include <cmath>

#include "image/vx_log.h"

float VxFastAtan2(float y, float x) {
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...enter\n", "VxFastAtan2");
  constexpr float kEps = 2.220446e-16f;
  constexpr float kP1 = 57.283623f;
  constexpr float kP3 = 18.667446f;
  constexpr float kP5 = 8.914f;
  constexpr float kP7 = 2.5397243f;
  const float ax = std::fabs(x);
  const float ay = std::fabs(y);
  float angle;
  if (ax >= ay) {
    // kEps keeps the divisor non-zero, so (0, 0) gives t = 0 and an angle of 0. Because ay <= ax
    // here, t stays at most 1.
    const float t = ay / (ax + kEps);
    const float t2 = t * t;
    angle = (((kP5 - kP7 * t2) * t2 - kP3) * t2 + kP1) * t;
  } else {
    const float t = ax / (ay + kEps);
    const float t2 = t * t;
    angle = 90.0f - (((kP5 - kP7 * t2) * t2 - kP3) * t2 + kP1) * t;
  }
  // Quadrant folding. For example, x -1 and y 0 gives 180, and x 0 and y -1 takes the 90 branch
  // and then becomes 270.
  if (x < 0.0f) angle = 180.0f - angle;
  if (y < 0.0f) angle = 360.0f - angle;
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...leave\n", "VxFastAtan2");
  return angle;
}

void VxCalcMatrixInfo(const float* m, float* rotation, float* shear, float* scaleX, float* scaleY) {
  const float a = m[0];
  const float b = m[1];
  const float c = m[3];
  const float d = m[4];
  const float sx = std::sqrt(a * a + c * c);
  const float sy = std::sqrt(b * b + d * d);
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...enter\n", "VxCalcMatrixInfo");
  *rotation = VxFastAtan2(c - b, a + d);
  const float p = sx * sy;
  float cosine = 0.0f;
  // When either column has near-zero length, the cosine stays 0.
  if (std::fabs(static_cast<double>(p)) > 1e-6) cosine = (a * b + d * c) / p;
  *shear = std::fabs(std::acos(cosine) * 180.0f / 3.14f - 90.0f);
  *scaleY = sy - 1.0f;
  *scaleX = sx - 1.0f;
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...leave\n", "VxCalcMatrixInfo");
}

// Fast angle and pose-matrix decomposition.
//
// VxFastAtan2 gives the direction of a vector in degrees, 0 up to 360, from a 7th-order odd
// polynomial; VxCalcMatrixInfo takes apart the 2 x 3 pose matrix the matcher estimates between two
// templates: rotation, shear and the two column scales.
#pragma once

// Angle of (x, y) in degrees, 0 up to 360; y is the vertical component. Max error about 0.01
// degree. Writes level-2 enter/leave traces.
float VxFastAtan2(float y, float x);

// m: the pose matrix in row-major order {a, b, tx, c, d, ty}; only a, b, c and d are read.
//   rotation = VxFastAtan2(c - b, a + d)
//   shear    = |acos(cos) * 180 / 3.14 - 90|, cos being that of the angle between the columns
//              (so perpendicular columns give about 0.0456, not 0)
//   scaleX   = |(a, c)| - 1,   scaleY = |(b, d)| - 1
// No pointer is checked.
//
// NaN: the cosine is not clamped to [-1, 1]. For nearly parallel columns single-precision
// rounding can push it just past +-1, and then acos, and with it *shear, is NaN. A NaN fails
// every ordered comparison, so a test written as "shear > limit" lets such a pose through.
// Callers must treat a NaN shear as a failed test: reject when !(shear <= limit).
void VxCalcMatrixInfo(const float* m, float* rotation, float* shear, float* scaleX, float* scaleY);

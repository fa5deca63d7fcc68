// Orientation envelope normalisation of a 16-bit plane holding 8-bit values: the ridge orientation
// of every pixel from the smoothed gradient tensor (a coarse integer arctangent), an upper
// envelope (the largest value along the ridge, then across it), a lower envelope (the smallest,
// the same way), both smoothed, and every pixel rescaled to 0..255 between its two envelopes.
// Values above 255 overflow the 16-bit tensor planes (not widened: the chain holds 8-bit values).
#pragma once

#include <cstdint>

// Integer line steps for angle a (whole degrees 0..179) and step k (1..25): round(k cos a) and
// round(k sin a), exact halves away from zero. VxLineStepY is the ridge enhancement's
// VxDirRowStep; VxLineStepX differs from VxDirColStep at 60 degrees only (odd k give (k + 1) / 2).
extern const int8_t (&VxLineStepX)[180][25];
extern const int8_t (&VxLineStepY)[180][25];

// The three int32 arguments are not read. dst may be src and is written only on success.
// 0; -1 null src or dst, rows < 1 or cols < 1; -2 memory short; -3 a tensor blur failed; -7 an
// envelope blur failed.
int32_t VxOrientEnvelopeNormalize(const uint16_t* src, int32_t rows, int32_t cols, int32_t, int32_t, int32_t,
                                  uint16_t* dst);

// Orientation plane (degrees 0..179, the gradient direction plus 90) of the normalisation.
// 0; -1 bad arguments; -2 memory short; -3 a blur failed (orientation untouched).
int32_t VxStructOrient_16u(const uint16_t* src, int32_t, int32_t rows, int32_t cols, int32_t, int32_t,
                           uint16_t* orientation);

// The largest of src(p) and src(p +- step k), k = 1..3, along orientation(p) (Along) or across it
// (Across), positions outside the plane skipped. dst may not overlap src. 0; -1 bad arguments.
int32_t VxLineMaxAlong_16u(const uint16_t* src, const uint16_t* orientation, int32_t rows, int32_t cols, int32_t,
                           uint16_t* dst);
int32_t VxLineMaxAcross_16u(const uint16_t* src, const uint16_t* orientation, int32_t rows, int32_t cols, int32_t,
                            uint16_t* dst);

// Test hook (defined only in builds with the tests): the normalisation's four-round arctangent.
int16_t VxTestEnvelopeAtan2(int32_t* y, int32_t* x);

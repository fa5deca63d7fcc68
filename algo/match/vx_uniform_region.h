// Agreement of two binary ridge images under a pose.
//
// Each usable source (sample) pixel is carried by the pose into the target (enrolled) image and the
// two bits are compared. Only m0, m1, m2 and m5 of the pose are read by the whole-image measures:
// the pose is taken as a rotation with translation (m3 = -m1, m4 = m0).
//
//   x' = round(T0[c] + T1[r] + m2),  y' = round((T0[r] - T1[c]) + m5)
//
// where T0[i] = i·m0 and T1[i] = i·m1 are tabulated by repeated single-precision addition and round
// takes halves away from zero. Bit images: pixel i in bit i % 64 of 64-bit word i / 64; masks:
// pixel i in bit i % 8 of byte i / 8, set = usable.
//
// overLapSize (six u16 counters):
//   [0] positions compared          [1..4] agreeing positions of the four quarters of the
//   comparison sequence (raster order of the source; n/4 and n/2 by shifts, the last quarter takes
//   the remainder)                  [5] positions whose mapped position fell inside the margin
//   window (VxGetUniformRegSizeAll only; accumulated, the caller clears it).
// uniformSize = counters 1 + 2 + 3 + 4.
#pragma once

#include <cstdint>

#include "state/vx_template.h"

// The largest image the measures take: pixel indices are 16-bit.
inline constexpr uint32_t VX_UNIFORM_MAX_PIXELS = 65535;

// 0; -1 (logged "input error") when targetBits, sourceBits, pose, overLapSize or uniformSize is
// null, a mask is null while masks are honoured, or rows x cols exceeds VX_UNIFORM_MAX_PIXELS; -2
// when scratch memory is refused (the flag array's refusal is logged, the tables' is not). On -1
// and -2 the counters and uniformSize are as they were (uniformSize is 0 on -2).
// A position is compared when margin <= x' < cols - margin and margin <= y' < rows - margin and,
// unless ignoreMasks, both mask bits are set.
int32_t VxGetUniformRegSizeAll(const uint64_t* targetBits, const uint64_t* sourceBits, const uint8_t* targetMask,
                               const uint8_t* sourceMask, const ST_HMatrix* pose, uint16_t rows, uint16_t cols,
                               uint16_t overLapSize[6], uint8_t margin, uint8_t ignoreMasks, uint16_t* uniformSize);

// The same measure with the mapped positions computed one at a time (the reference of the lane
// form the measure above uses where the processor has 128-bit float lanes; same results).
int32_t VxGetUniformRegSizeAllPortable(const uint64_t* targetBits, const uint64_t* sourceBits,
                                       const uint8_t* targetMask, const uint8_t* sourceMask, const ST_HMatrix* pose,
                                       uint16_t rows, uint16_t cols, uint16_t overLapSize[6], uint8_t margin,
                                       uint8_t ignoreMasks, uint16_t* uniformSize);

// The neighbourhood variant: same arguments and results. A compared position agrees when, over the
// 3 x 3 source neighbourhood of (r, c) (inside the image, source mask set, mapped inside the image
// onto a set target mask bit — these mask tests apply even with ignoreMasks), at least 0.75 of the
// compared neighbours agree and at least one was compared. Counter 5 is never touched.
int32_t VxGetUniformRegSizeAll_v2(const uint64_t* targetBits, const uint64_t* sourceBits, const uint8_t* targetMask,
                                  const uint8_t* sourceMask, const ST_HMatrix* pose, uint16_t rows, uint16_t cols,
                                  uint16_t overLapSize[6], uint8_t margin, uint8_t ignoreMasks, uint16_t* uniformSize);

// Agreeing positions of the square window of side 2·radius about (centreRow, centreCol), under the
// full affine pose; *count receives the positions compared. Positions are in 16-bit unsigned
// arithmetic (left of or above the image wraps and fails the tests). -1 on a null argument, on
// rows x cols < centreRow x centreCol, or on a pixel index whose word is at or past words.
int16_t VxGetUniformRegSize(const uint64_t* targetBits, const uint64_t* sourceBits, const ST_HMatrix* pose,
                            uint16_t words, uint16_t centreRow, uint16_t centreCol, uint16_t radius, uint16_t rows,
                            uint16_t cols, uint16_t* count);

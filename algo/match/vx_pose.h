// Pose operations: composition, inversion, and the valid-area measures that work under a pose.
//
// Poses (ST_HMatrix, state/vx_template.h) carry sample coordinates into the template's frame. Every
// operation writes into a record the caller gives and does nothing when a pointer is null.
#pragma once

#include <cstdint>

#include "state/vx_template.h"

// out = the pose that applies first, then second: out.m = second.m x first.m (all nine elements)
// and out.angle = first.angle + second.angle brought back into (−π, π] by 2π. out must not be one
// of the inputs (checked by an assertion in debug builds).
void VxComposeHMatrix(ST_HMatrix* out, const ST_HMatrix* first, const ST_HMatrix* second);

// out = the inverse pose. With the alternative-matcher setting on, the general 2 x 3 affine
// inverse (a determinant below 1e-6 in magnitude copies the first two rows unchanged); otherwise
// the rigid inverse [a, −b, b·ty − tx·e; −d, e, d·tx − a·ty]. The third row is copied and the angle
// negated in both cases. out must not be in.
void VxInverseHMatrix(ST_HMatrix* out, const ST_HMatrix* in);

// Set bits of the sub-template's valid mask over the configured rows x columns; 0 for a null
// record, a record without a mask, or fewer than one row.
int32_t VxCountTemplateArea(const ST_SubTemplate* t);

// For each pixel (x, y) of b, row-major: x' = trunc(y·m1 + x·m0 + m2 + 0.5) taken to 16 bits and,
// when 0 <= x' < cols, y' = trunc(x·m3 + y·m4 + m5 + 0.5); when also 0 <= y' < rows and b's valid
// bit at (x, y) and a's at (x', y') are both set, map[y·cols + x] is raised to 1 (counted in
// *newCount when it was 0) and *overlapCount is raised. *overlapCount is set to 0 first, *newCount
// is not; either may be null. Nothing is done when a, b, pose or map is null or there are no rows.
// The frame size is the configured one; map holds one byte per pixel.
void VxAccumulateOverlap(const ST_SubTemplate* a, const ST_SubTemplate* b, const ST_HMatrix* pose, uint8_t* map,
                         uint32_t* newCount, uint32_t* overlapCount);

// The pixels VxAccumulateOverlap would mark, as bits: bit src % 64 of word src / 64 is set for each
// such pixel src = y·cols + x of b (bits already set stay set). False, with nothing set, where
// VxAccumulateOverlap does nothing (a null argument, no rows, a missing mask). bits holds
// ceil(cols x rows / 64) words.
bool VxOverlapBits(const ST_SubTemplate* a, const ST_SubTemplate* b, const ST_HMatrix* pose, uint64_t* bits);

// Bit i of a packed mask (pixel i in bit i % 8 of byte i / 8).
inline bool VxMaskBit(const uint8_t* mask, uint32_t i) { return ((mask[i >> 3] >> (i & 7u)) & 1u) != 0; }

// The share of the image grid that a pose keeps inside the image, and the two entries that first
// match a pair of sub-templates and then measure it.
#pragma once

#include <cstdint>

#include "state/vx_template.h"

// Grid points (x, y), 0 <= x < columns, 0 <= y < rows of the configured image, whose mapped
// position lies in [0, columns) x [0, rows). The mapped point is accumulated in single precision:
// each row starts from the previous row's start plus (m1, m4) (the first from (m2, m5)), each
// column adds (m0, m3); no rounding. 0 for a null pose or an empty image.
uint32_t VxImageOverlapCount(const ST_HMatrix* pose);

// Grid points (x, y), 0 <= x < cols, 0 <= y < rows, whose mapped position (m0 x + m1 y) + m2,
// (m3 x + m4 y) + m5, each product formed anew (no accumulation), lies in [0, cols) x [0, rows).
// lanes: four points a step where the processor has 128-bit float lanes (the same operations per
// point, so the same count).
uint64_t VxPoseInsideCount(const float m[6], uint32_t cols, uint32_t rows, bool lanes);

// count x 100 / (columns x rows), integer division; 0 for an empty image.
int32_t VxImageOverlapShare(uint32_t count);

// VxImageOverlapCount as a percentage (0..100, integer division). Logs
// "veltrix-lib:VxCalImageOverlap..matchArea = %d\n" at level 2. 0 for a null pose or an empty image.
int32_t VxCalImageOverlap(const ST_HMatrix* pose);

// Matches sample against ref (VxVerifyTwoTemplate mode 0, flag 0) and, when the score is above 0,
// gives VxCalImageOverlap of the pose found, else 0. -1 when either is null.
int32_t VxGetImageOverlap(const ST_SubTemplate* ref, const ST_SubTemplate* sample);

// Whether a new frame is worth keeping next to ref: 2 when the two do not match (score below 1);
// 0 when the overlap count reaches threshold percent of the grid (count x 100 >= threshold x
// columns x rows: nothing new); 1 otherwise. -1 when either is null.
int32_t VxIsGetRequiredImage(const ST_SubTemplate* ref, const ST_SubTemplate* sample, uint8_t threshold);

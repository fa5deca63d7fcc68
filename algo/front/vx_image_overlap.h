// The share of the image grid that a pose keeps inside the image.
#pragma once

#include <cstdint>

#include "match/vx_template.h"

// Percentage (0..100, integer division) of the grid points (x, y), 0 <= x < columns, 0 <= y < rows
// of the configured image, whose mapped position lies in [0, columns) x [0, rows). The mapped point
// is accumulated in single precision: each row starts from the previous row's start plus (m1, m4)
// (the first from (m2, m5)), each column adds (m0, m3); no rounding. Logs
// "veltrix-lib:VxCalImageOverlap..matchArea = %d\n" at level 2. 0 for a null pose or an empty image.
int32_t VxCalImageOverlap(const ST_HMatrix* pose);

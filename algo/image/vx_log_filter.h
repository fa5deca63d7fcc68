// Laplacian-of-Gaussian response of 16-bit planes and the mirrored border extension of 16-bit
// planes.
//
// Planes are raw: row-major, rows packed (stride = cols), sizes passed rows first.
#pragma once

#include <cstdint>

// dst = 255 - the 0..255 rescale of the 9 x 9 Laplacian of src blurred by the 9 x 9 Gaussian of
// sigma 1 (ridges come out bright). dst may be src. Needs at least 5 rows. The fourth argument is
// not read. 0; -1 when src or dst is null; -2 when the work plane cannot be had; -3 when the
// Laplacian fails; -4 when the blur fails.
int32_t VxLogFilter(const uint16_t* src, int32_t rows, int32_t cols, int32_t unused, uint16_t* dst);

// dst = the (rows + 2 padRows) x (cols + 2 padCols) plane holding src at (padRows, padCols), the
// margins mirrored with the edge repeated (... c b a | a b c ...), corners included. Margins
// wider than the plane, negative margins, empty planes and null pointers are refused with a
// VX_LOG_ERROR line and nothing written.
void VxBorderExtention(const uint16_t* src, int32_t rows, int32_t cols, int32_t padRows, int32_t padCols,
                       uint16_t* dst);

// Background removal and stretch of an 8-bit frame through the frequency domain.
#pragma once

#include <cstdint>

// dst = (src - its clipped 7 x 7 local mean), taken through a forward and an inverse 2-D DFT with
// nothing done to the spectrum, then stretched to 0..254 (truncated). A uniform frame gives all 0:
// a plane spanning no more than the rounding of its local mean counts as flat.
// Note the order: columns first. The two middle arguments are not read. dst may be src. Nothing
// is logged. 0; -1 for a null frame; -2 when the background-free or the spectrum plane cannot be
// had; -3 when a side is outside 1..32767, when the local mean's plane cannot be had or the mean
// fails (it needs 4 rows and 4 columns); -4 when the forward transform's input plane cannot be had
// or the transform fails; -6 when the inverse transform's output plane cannot be had. A failed
// inverse transform is not an error: the background-free plane is stretched as it is. dst is
// written only on success.
int32_t VxFilterEnhanceImage(const uint8_t* src, uint32_t cols, uint32_t rows, uint32_t, uint32_t, uint8_t* dst);

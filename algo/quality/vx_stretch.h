// Non-linear stretch: a frame replaced by a band-pass version of itself (3 x 3 mean minus 5 x 5
// mean) scaled to 0..250, equalised locally, lightly blurred, with its saturated pixels marked
// 254.
#pragma once

#include <cstdint>

// src and dst hold rows x cols bytes; dst may be src. Pixels above 250 in src end at 254.
// Returns 9 after a successful stretch (9, not 0); -1 (null src or dst); -2 (a working buffer or
// the equalisation's buffer cannot be allocated); -3 and -4 (the 3 x 3 / 5 x 5 box filter fails,
// for instance with fewer than 6 rows or columns); -5 (the blur fails; dst then holds the
// equalised plane). Every working buffer is cleared and released on every path.
int32_t VxNonLinearStretch_U8(const uint8_t* src, int32_t rows, int32_t cols, uint8_t* dst);

// The same for 16-bit frames, with the dark pixels (below 2 after scaling the frame to 0..255 by
// its own minimum and maximum) marked instead, and the output inverted: dst = 250 - v, at least 0,
// then 254 on the marked pixels.
int32_t VxNonLinearStretch(const uint16_t* src, int32_t rows, int32_t cols, uint8_t* dst);

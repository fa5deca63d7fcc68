// Grey morphology over raw 8-bit planes (rows packed tightly) and structuring elements.
//
// Window: kw columns by kh rows; output (x, y) covers source columns x - kw/2 .. x - kw/2 + kw - 1
// and rows y - kh/2 .. y - kh/2 + kh - 1, so an even size reaches one sample further left (up).
// Border: reflect without repeating the edge (-1 reads 1), applied repeatedly until the position
// falls inside (a single row or column reads itself everywhere).
#pragma once

#include <cstdint>

// Largest window side VxDilate and VxErode accept.
inline constexpr int32_t VX_MORPH_MAX_KSIZE = 255;

// Grey dilation (window maximum) and erosion (window minimum), separable. Note the order: rows,
// then cols. The fourth argument is not read. dst may be src. A size of 0 or 1 leaves that
// direction unchanged. Working buffers come from the pool-aware allocator. Result 0; -1 for a
// null pointer, rows or cols below 1, a negative window size or one above VX_MORPH_MAX_KSIZE, or
// a plane too large for the working buffers; -2 when a working buffer is refused (dst untouched).
int32_t VxDilate(const uint8_t* src, int32_t rows, int32_t cols, int32_t unused, int32_t kw, int32_t kh, uint8_t* dst);
int32_t VxErode(const uint8_t* src, int32_t rows, int32_t cols, int32_t unused, int32_t kw, int32_t kh, uint8_t* dst);

// The horizontal step: out[x] = extreme of paddedRow[x .. x + kw - 1] for x = 0 .. count-1.
void VxRowMax_8u(const uint8_t* paddedRow, int32_t count, int32_t kw, uint8_t* out);
void VxRowMin_8u(const uint8_t* paddedRow, int32_t count, int32_t kw, uint8_t* out);

// The vertical step for one output row: windowTop is the first of the kh window rows of a plane
// whose rows are cols bytes apart; current[x] and counters[x] carry the running extreme of column
// x and how long it stays in the window (both 0 before the first row). Writes dstRow[x].
void VxColMaxStep_8u(const uint8_t* windowTop, int32_t cols, uint32_t kh, uint8_t* dstRow, uint8_t* current,
                     uint32_t* counters);
void VxColMinStep_8u(const uint8_t* windowTop, int32_t cols, uint32_t kh, uint8_t* dstRow, uint8_t* current,
                     uint32_t* counters);

// Fills a width x height 0/1 mask row by row: shape 0 rectangle, 1 cross, 2 ellipse (half-widths
// truncated, not rounded), any other value a single 1 at (0, 0). Nothing is written when width or
// height is below 2. Result 0.
int32_t VxGenStructElement(uint8_t* mask, int32_t width, int32_t height, int32_t shape);

// 15 x 15 binary dilation of a 0/1 mask into out (which may be the mask): every pixel of out
// within 7 of a mask pixel equal to 1 becomes 1, and every out value above 1 becomes 1. The two
// arguments after cols are not read. Nothing is done for a null pointer or an empty plane.
void VxDilateMask15(const uint8_t* mask, int32_t rows, int32_t cols, int32_t unused1, int32_t unused2, uint8_t* out);

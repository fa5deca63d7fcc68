// Lomo tone curves: contrast enhancement of an 8-bit image by an S-shaped curve. The image is
// blurred with a box mean, the grey range and the mean level of the blurred image are measured
// from its histogram, and a logistic curve centred on that mean and scaled by that range is
// tabulated for the 256 levels and applied to the unblurred source.
//
// The curve at level v, for mean level mu, range w and steepness k:
//   y = 256 / (1 + e^(-((v - mu) / w) / k)),
// the two quotients in single precision, the power with e = 2.7182817 and the rest in double
// precision; the entry is min(255, trunc(y + 0.5)). mu = (sum H[v] v + T / 2) / T over lo..hi
// (T = sum H[v]), 127 when T is 0 or lo > hi.
//
// All three variants take (src, dst, k, r, ...): src is a DEPTH_8U image; when *dst is null a
// destination of src's size is created and stored in *dst on success. The blur is VxBoxMean_u8
// with radius r (a copy when r < 1). Results: 0; -1 when src or dst is null or the blur's window
// does not fit the image (r >= width or height), logged "...input image is not reliable"; -2 when
// *dst has another width or height (logged "...size not reliable"), or when the destination cannot
// be created or a working buffer is refused. On every failure nothing is written and a destination
// the call created is released (*dst stays null).
#pragma once

#include <cstdint>

#include "image/vx_image.h"

// lo = the lowest level present in the blurred image; hi = 255 when 255 is present, else the
// highest level present; with clipWhite set and 255 present, hi is the highest level present at or
// below 250. Levels lo..hi get the curve with w = hi - lo + 1, levels below lo 0, levels above hi
// repeat the entry of hi.
int32_t VxLomoU8Image(const VxImage* src, VxImage** dst, float k, uint32_t r, uint8_t clipWhite);

// percentile set: with c = trunc(n x 0.1f), hi is the first level from 255 down at which the count
// at or above it reaches c (0 if never), lo the first level from 0 up at which the count at or below
// it reaches c; percentile 0: lo and hi as VxLomoU8Image without clipWhite. When lo > 60, k becomes
// 0. Levels lo..hi: the curve (w = hi - lo + 1) when k > 0, else the ramp
// min(255, trunc(256 (v - lo) / (hi - lo + 1))) in single precision; others as VxLomoU8Image.
int32_t VxLomoU8Image_v2(const VxImage* src, VxImage** dst, float k, uint32_t r, uint8_t percentile);

// The histogram is smoothed twice by (1, 2, 1) / 4 over levels 1..254. p = the level in 201..255
// with the largest count P (a lower level takes over on a tie); when P > 0.2 n the limit L is the
// first level from p down (above 200) whose count is below both 0.2 n and 0.85 P, else 200; when
// P <= 0.2 n, L = 255. With c = trunc(0.1f x count of 0..L), hi is the first level from L down at
// which the count from it to L reaches c, lo the first level from 0 up at which the count at or
// below it reaches c. Every level gets the curve with w = max(hi - lo + 1, 50).
int32_t VxLomoU8Image_v3(const VxImage* src, VxImage** dst, float k, uint32_t r);

// The table of the last curve any variant applied (256 levels; all 0 before the first call).
const int32_t* VxLomoLastCurve();

// Per-pixel conversions between image depths and an 8-bit range mask. Images are VxImage records;
// rows are walked at their own widthStep.
#pragma once

#include <cstdint>

#include "image/vx_image.h"

// A new DEPTH_8U image of src's size. DEPTH_8U is copied. DEPTH_16U, DEPTH_16S, DEPTH_32S and
// DEPTH_32F samples v give the low 8 bits of trunc((v - lo) x 255 / (hi - lo)) in double precision,
// with lo the smallest sample (at most 2147483647) and hi the largest or 0, whichever is larger;
// a constant image gives the conversion of NaN, 0. Any other depth gives an all-0 image. Null when
// src is null or the image cannot be created.
VxImage* VxConvertTo8u(const VxImage* src);

// dst (DEPTH_32F) = (float)src (DEPTH_8U) x scale + shift, the product rounded before the sum.
// Logged and nothing written when src or dst is null or scale is 0, the widths or the heights
// differ, or a pixel buffer is null (in that order); also nothing, silently, when dst is not
// DEPTH_32F, whose rows could not hold the floats.
void VxConvertScale(const VxImage* src, VxImage* dst, float scale, float shift);

// *dst (DEPTH_8U, created when null; nothing when that fails) = the low 8 bits of
// trunc(src x 255) in single precision, without clamping (1.5 gives 126, -0.1 gives 231). Logged
// and nothing written when the widths or heights differ or a pixel buffer is null; nothing when
// src or dst is null or src is not DEPTH_32F.
void VxFloatImage2U8(const VxImage* src, VxImage** dst);

// *dst (DEPTH_8U, created when null) = 255 where lo <= v <= hi and flag is 0, else 0. 0; -1 when
// src or dst is null; -2 when *dst has another width or height; -3 when the destination cannot be
// created (*dst stays null).
int32_t VxThresholdRange_8u(const VxImage* src, VxImage** dst, int32_t lo, int32_t hi, uint8_t flag);

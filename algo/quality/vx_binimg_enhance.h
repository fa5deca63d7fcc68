// Binary image of a sub-template after enhancement: the enhancement chain (VxImPrepare), then the
// local-threshold steps of the image core's second binariser on the enhanced frame, a bit kept
// only where the enhanced pixel also reaches the frame's trimmed-mean level.
#pragma once

#include <cstdint>

#include "image/vx_image.h"

// words: the caller's array of at least ceil(N / 64) words, or null (allocated here, owned by the
// caller on success). wordCount is written once the working planes are had. Result: 0; 0xFFFE
// memory short (also the median's scratch) or more than 32,767 pixels (nothing written); 0xFFFD
// the inverted plane or the local statistics; 0xFFFF a null or unreadable argument, or a bit
// outside the array. On failure an array allocated here is released and *words is as passed.
uint16_t VxGenBinImgEnhance(const VxImage* frame, uint64_t** words, uint16_t* wordCount);

// dst = 0 where src is below the trimmed mean of the plane (the mean between the lowest and the
// highest 5 %, rounded; the upper bound when the two tails overlap), else 255. Always 0.
int32_t VxTrimmedMeanMask_8u(const uint8_t* src, int32_t width, int32_t height, uint8_t* dst);

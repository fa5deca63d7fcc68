// The orientation-guided enhancement chain: an 8-bit frame in, a contrast-normalised 8-bit frame
// whose ridges are repaired along their local orientation out.
//   VxImPrepare            VxImage frames: 3 x 3 sharpen and smooth for frames of at most 56 x 56,
//                          directional smoothing, then VxPreThresholdProcess.
//   VxPreThresholdProcess  16-bit planes of 8-bit values: the enhancement stage (white stretch,
//                          quantisation, directional smoothing, Gabor texture repair, envelope
//                          normalisation) blended 35 : 65 with the band filter of the input.
// With the timing switch on and a clock hook registered, the steps log their durations.
#pragma once

#include <cstdint>

#include "image/vx_image.h"

// src and dst: DEPTH_8U images of the same size, every row at its own stride. dst receives src,
// then the directional smoothing, then (when the chain succeeds) the chain's output. 0 (also when
// the chain fails); -1 for records that cannot be read or differ in size, or memory short (dst
// then holds the copy of src).
int32_t VxImPrepare(const VxImage* src, VxImage* dst);

// Installs VxImPrepare as the image core's enhancement hook (VxSetImPrepare); the front end's
// initialisation calls it.
void VxInstallImPrepare();

// The scratch argument is not used. src may equal dst; dst is written only on success.
// 0; -1 null src or dst, a side of 0; -2 memory short; -3 a negative side or the enhancement
// stage failed; -5 the band stage failed.
int32_t VxPreThresholdProcess(const uint16_t* src, int32_t rows, int32_t cols, uint16_t* dst, void* scratch);

// The enhancement stage alone. 0; -1 null pointers or a side below 1; -2 memory short; -4 white
// stretch failed; -5 quantisation failed; -7 Gabor texture repair failed; -8 envelope
// normalisation failed. dst is written in the last step (and then holds its output even when the
// normalisation fails).
int32_t VxImageEnhanceSmall(const uint16_t* src, int32_t rows, int32_t cols, uint16_t* dst);

// Gabor filter of src's low bytes, directional smoothing (radius 3), quantisation (radius 9).
// 0; -1 memory short or bad arguments; -3 Gabor filter failed; -2 directional smoothing failed.
int32_t VxGaborTextureRepair(const uint16_t* src, int32_t rows, int32_t cols, uint16_t* dst);

// (35 enhanced + 65 band + 50) / 100: the chain's blend.
inline uint16_t VxChainBlend(uint16_t enhanced, uint16_t band) {
  return static_cast<uint16_t>((35u * enhanced + 65u * band + 50u) / 100u);
}

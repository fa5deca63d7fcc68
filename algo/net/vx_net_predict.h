// Non-finger predictors: run the installed non-finger net (gNoneFingerNet) on an 8-bit image of
// rows x cols bytes. On success the result is 0, *cls the winning output (1 = not a finger) and
// gLastNetRate the score 1 - softmax(output)[0]. A record in a negative mode gives 0 with class 0
// and score 0 and runs nothing.
//
// Failures (class and score 0, every pool block given back): -1 null image or class, a mode-3 crop
// block refused or a resize that cannot run; -2 a mode-2 size that is empty or larger than the
// image, a centre cut larger than the image, or the shape pass's -2; -3 the pool refused the input;
// -6 a record that does not fit the model (vx_net_records.h); else the shape pass's or the model's
// code.
#pragma once

#include <cstdint>

int32_t predict_SiderChip_NoneFinger(const uint8_t* image, int32_t rows, int32_t cols, int32_t* cls);
int32_t predict_BackChip_NoneFinger(const uint8_t* image, int32_t rows, int32_t cols, int32_t* cls);
// By gNoneFingerChipCode: 3, 6, 8, 11 back-mounted; 9, 10, 13, 14, 16 side-mounted; any other code
// -1 with nothing touched.
int32_t predict_nonefinger_v2(const uint8_t* image, int32_t rows, int32_t cols, int32_t* cls);

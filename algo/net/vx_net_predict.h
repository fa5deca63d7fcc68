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

// Fake-finger predictors: run the installed fake-finger net (gFakeFingerNet) on an image of the
// member's exact size (rows x cols: 6151 196 x 40, 6155 176 x 36, 6158 144 x 36, 6157 176 x 32,
// 6159 136 x 36, 6122 80 x 64, 6132 56 x 56, 6113 128 x 80; the last three replace columns 0 and
// cols - 1 by columns 1 and cols - 2). Class -1 and score 0 are set first; on a complete run *cls
// is the winning output (1 = imitation) and gLastNetRate the imitation probability.
// Results: 0 run or skipped (another image size or no net: class -1, logged at information level);
// -1 null image or class (nothing written); -2 / -3 the input tensor cannot be made; -6 a record
// that does not fit the model; else the shape pass's or the model's code. The pool is as on entry.
int32_t predict_FW6151_FakeFinger(const uint8_t* image, int32_t rows, int32_t cols, int32_t* cls);
int32_t predict_FW6155_FakeFinger(const uint8_t* image, int32_t rows, int32_t cols, int32_t* cls);
int32_t predict_FW6158_FakeFinger(const uint8_t* image, int32_t rows, int32_t cols, int32_t* cls);
int32_t predict_FW6157_FakeFinger(const uint8_t* image, int32_t rows, int32_t cols, int32_t* cls);
int32_t predict_FW6159_FakeFinger(const uint8_t* image, int32_t rows, int32_t cols, int32_t* cls);
int32_t predict_FW6122_FakeFinger(const uint8_t* image, int32_t rows, int32_t cols, int32_t* cls);
int32_t predict_FW6132_FakeFinger(const uint8_t* image, int32_t rows, int32_t cols, int32_t* cls);
int32_t predict_FW6113_FakeFinger(const uint8_t* image, int32_t rows, int32_t cols, int32_t* cls);
// By gFakeFingerChipCode: 3, 8 -> 6122; 6, 11 -> 6132; 9 -> 6151; 10 -> 6155; 12 -> 6113;
// 13 -> 6158; 14 -> 6157; 16 -> 6159; any other code 0 with nothing written.
int32_t predict_fakefinger_v2(const uint8_t* image, int32_t rows, int32_t cols, int32_t* cls);

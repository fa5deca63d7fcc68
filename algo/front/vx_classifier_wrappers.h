// The front end's non-finger classifier calls: the installed net of the current chip code on a
// rows x cols frame. A failed prediction is logged and answers 0 (a finger); with timing on the
// time taken is logged.
#pragma once

#include <cstdint>

// The predicted class: 1 not a finger, 0 a finger or a failed prediction.
int32_t VxEnrollNonFingerPredict(const uint8_t* image, int32_t rows, int32_t cols);
int32_t VxIdentifyNonFingerPredict(const uint8_t* image, int32_t rows, int32_t cols);

// The front end's liveness classifier calls: the installed net of the current chip code on a
// rows x cols frame. A failed prediction is logged and answers 0 (a finger, not a fake); with timing
// on the time taken is logged.
#pragma once

#include <cstdint>

// The predicted class: 1 not a finger, 0 a finger or a failed prediction.
int32_t VxEnrollNonFingerPredict(const uint8_t* image, int32_t rows, int32_t cols);
int32_t VxIdentifyNonFingerPredict(const uint8_t* image, int32_t rows, int32_t cols);

// The fake-finger net of the fake-finger chip code: the predicted class (1 imitation, 0 real; -1
// when the frame is not the model's size or no net is installed). A failed prediction logs
// "veltrix-lib:VxFakeFingerPredict_Method2...predict_fakefinger_v2() err.= %d\n" and answers 0; a
// code without a fake-finger net answers 0 without predicting.
int32_t VxFakeFingerPredict_Method2(const uint8_t* image, int32_t rows, int32_t cols);

// The feature perceptron on the configured frame: 0 a finger, -5 not a finger, another negative on
// failure; -1 for a null image.
int32_t VxNonFingerFeatureCheck(const uint8_t* image);

// Quality and valid-area entry points: measure one frame (a supplied one, the working frame of
// slot 0, or a kept identification frame of slot 6 or 7) with VxGetImageQuality and judge or
// report the record. Measure lines log at information level, failures at error level.
//
// A frame that cannot be measured (missing, or the measure itself failed, for example for want of
// memory) gives the entry's failure value: -1, or 255 for the byte answers. The outputs then keep
// the values they were preset to; a failed measure never reads as a record that passes.
#pragma once

#include <cstdint>

// 0 when quality > qualityThr and area > areaThr (both strictly), else 255.
uint8_t velt_VerifyImagebuf(uint8_t* image, uint16_t qualityThr, uint16_t areaThr);

// Slot 0 against the enroll quality threshold: 0 when quality >= it, else -1. The pointer
// argument of the first is not read; velt_ImageQualityCheck logs as velt_ImageQuality.
int32_t velt_verify_image_quality_frr_far(uint8_t* ignored);
int32_t velt_ImageQuality();
int32_t velt_ImageQualityCheck();

// Slot 0's quality / area; 255 when it cannot be measured.
uint8_t velt_GetImageQuality();
uint8_t velt_GetImageArea();

// Measure image (the rubber-test form when that switch is 1). Outputs preset to 0 (255 for
// velt_SendImageAndGetImgInfo), then written. -1 for any null pointer (nothing written) or a failed
// measure; 0 otherwise.
int32_t velt_SendImageAndGetQualityArea(uint8_t* image, uint8_t* quality, uint8_t* area);
int32_t velt_SendImageAndGetQualityAreaCond(uint8_t* image, uint8_t* quality, uint8_t* area, uint8_t* cond);
int32_t velt_SendImageAndGetImgInfo(uint8_t* image, uint8_t* quality, uint8_t* area, uint8_t* cond, uint8_t* contrast);

// Slot 6 when which is 2, else slot 7: outputs preset to 0; 0 with quality and area written when
// the measure succeeds, else -1.
int32_t velt_GetIdentifyImageQualityArea(uint8_t which, uint8_t* quality, uint8_t* area);

// *validPercent = 100 - (pixels of blank sensor or above 250) x 100 / (columns x rows) of the
// configured frame. 0; -1 null src or output; -2 no working mask; -3 the segmentation failed.
// *validPercent is written only on success.
int32_t VxValidArea(uint8_t* src, uint8_t* validPercent);

// The prediction threshold (percent) of a liveness level: 60, 50, 40 for levels 0, 1, 2; every
// higher level uses 40, the strictest.
int32_t VxPredictionThreshold(uint8_t level);

// True when rate x 100, truncated, reaches the level's threshold: not a finger (or a fake).
bool VxPredictionRateReaches(float rate, uint8_t level);

// Non-finger prediction of a frame at the enroll (resp. identify) non-finger level of the
// configuration: with detector version 0 the feature perceptron's answer (0 finger, -5 not a
// finger, -1 null image, another negative on failure); otherwise the chip's net, 1 when its rate
// reaches the level's threshold, else 0 (a failed prediction is logged and reads as a finger).
// The shared net rate and the non-finger rate are 0 at entry; the latter takes the former's value
// at the end. -1 on an uninitialised library.
int32_t velt_EnrollNonFingerPredict(uint8_t* image);
int32_t velt_IdentifyNonFingerPredict(uint8_t* image);

// Fake-finger prediction of a frame at the configured fake-finger level: with fake-finger mode 2
// the chip's fake-finger net (VxFakeFingerPredict_Method2), 1 when its rate reaches the level's
// threshold, else 0; any other mode 0. The shared net rate and the fake-finger rate are 0 at entry;
// the latter takes the former's value at the end. -1 on an uninitialised library.
int32_t velt_FakeFingerPredict(uint8_t* image);

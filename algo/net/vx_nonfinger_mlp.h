// Feature perceptron of the non-finger detector: standardisation of the 17 image features and a
// 17-13-13-2 network (tanh hidden units, exponential outputs), with seven parameter sets chosen on
// every call by the chip id, the module type and gNonFingerFeatureFlag:
//   chip 8: module 1 -> A (flag 1: B); module 2 -> C; module 0 or 3 and above -> D (flag 1: E);
//   chip 9 or 10 -> F; any other chip -> G.
// The sets are build-time data (vx_net_weights.h; placeholders score every vector above 0.99).
#pragma once

#include <cstdint>

extern uint8_t gNonFingerFeatureFlag;     // 0 at load
extern float gNonFingerFeatureThreshold;  // 0.7f at load

// The chosen set's 478 floats (layout in vx_net_defs.h).
const float* VxNonFingerMlpSet();

// feature[i] = (feature[i] - mean[i]) / std[i], in place; 0, or -1 for a null array.
int32_t VxNonFingerFeatureNormalize(float* features);
// One unit of layer 0, 1 or 2: the index-order sum of count inputs times the unit's weights, plus
// its bias, in single precision; layers 0 and 1 tanh of the sum limited to +-45, layer 2 e^sum
// (no limit). 0.0 for null inputs, another layer, or a unit or count outside the layer's table.
float VxNonFingerMlpNeuron(const float* inputs, int32_t count, int32_t unit, uint32_t layer);
// o0 / (o1 + (o0 + 0)) in single precision: NaN when both outputs are infinite.
float VxNonFingerMlpScore(float o0, float o1);
// Finger when the score is strictly above gNonFingerFeatureThreshold (a NaN score is no finger).
bool VxNonFingerIsFinger(float score);
// The finger score of 17 raw features: o0 / (o1 + (o0 + 0)) of the standardised copy (NaN when
// both outputs are infinite). The features are not modified.
float VxNonFingerFeatureScore(const float* features);
// Stores the score; 1 when it is not above the threshold (no finger, NaN included), 0 above it,
// -1 for a null features or score pointer.
int32_t VxNonFingerFeatureRescore(const float* features, void* reserved, float* score);

void VxSetNonFingerFeatureChip(uint16_t chip);
void VxSetNonFingerFeatureModule(uint16_t module);
void VxSetNonFingerFeatureThreshold(uint8_t flag, float threshold);

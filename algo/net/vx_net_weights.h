// The built-in weight arrays of the classifier nets, generated at build time by
// data/vx_net_weightgen (placeholders by default, the files of FP_NET_WEIGHTS_DIR otherwise; see
// data/README.md).
#pragma once

#include "net/vx_net_defs.h"

extern const float kVxSideNetWeights1[kVxSideNet.weightCount];
extern const float kVxSideNetWeights2[kVxSideNet.weightCount];
extern const float kVxBackNetWeights[kVxBackNet.weightCount];
extern const float kVx6151NetWeights[kVx6151Net.weightCount];
extern const float kVx6157NetWeights[kVx6157Net.weightCount];
extern const float kVx6158NetWeights[kVx6158Net.weightCount];
extern const float kVx6159NetWeights[kVx6159Net.weightCount];
extern const float kVx6122NetWeights[kVx6122Net.weightCount];
extern const float kVx6132NetWeights[kVx6132Net.weightCount];
extern const float kVx6155NetWeights[kVx6155Net.weightCount];
extern const float kVx6113NetWeights[kVx6113Net.weightCount];
// The feature perceptron's parameter sets A to G (layout in vx_net_defs.h).
extern const float kVxMlpSetA[kVxMlpSetFloats];
extern const float kVxMlpSetB[kVxMlpSetFloats];
extern const float kVxMlpSetC[kVxMlpSetFloats];
extern const float kVxMlpSetD[kVxMlpSetFloats];
extern const float kVxMlpSetE[kVxMlpSetFloats];
extern const float kVxMlpSetF[kVxMlpSetFloats];
extern const float kVxMlpSetG[kVxMlpSetFloats];
// True when the arrays are the generated placeholders.
extern const bool kVxNetWeightsArePlaceholders;

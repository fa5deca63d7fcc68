/*
 * Scores the 17 non-finger features with a three-layer perceptron. VxNonFingerFeatureScore copies
 * and standardises the features, then feeds them one unit at a time through VxNonFingerMlpNeuron:
 * two tanh layers, then two exponential outputs. It turns the outputs into o0 / (o1 + o0). The
 * normalisation and every neuron call each re-read the parameter set from the shared chip id,
 * module type and flag, so changing those in the middle of one score would mix sets.
 */
#include "net/vx_nonfinger_mlp.h"

#include <algorithm>
#include <cmath>

#include "net/vx_net_cfg.h"
#include "net/vx_net_weights.h"

uint8_t gNonFingerFeatureFlag = 0;
float gNonFingerFeatureThreshold = 0.7f;

namespace {

constexpr int32_t kF = kVxMlpFeatures, kH = kVxMlpHidden, kO = kVxMlpOutputs;
// Offsets into one set: mean, std, then for each layer one weight row per unit followed by the
// biases; with 17, 13 and 2 they are 0, 17, 34, 255, 268, 437, 450, 476, ending at 478.
constexpr int32_t kMean = 0, kStd = kF, kW1 = 2 * kF, kB1 = kW1 + kH * kF, kW2 = kB1 + kH, kB2 = kW2 + kH * kH,
                  kW3 = kB2 + kH, kB3 = kW3 + kO * kH;
static_assert(kB3 + kO == kVxMlpSetFloats);

struct Layer {
  int32_t weights, bias, units, inputs;
};
constexpr Layer kLayers[3] = {{kW1, kB1, kH, kF}, {kW2, kB2, kH, kH}, {kW3, kB3, kO, kH}};

}  // namespace

const float* VxNonFingerMlpSet() {
  const uint16_t chip = VxNetCfgFeatureChipId();
  const uint16_t module = VxNetCfgModuleType();
  const bool flag = gNonFingerFeatureFlag == 1;
  if (chip == 8) {
    if (module == 1) return flag ? kVxMlpSetB : kVxMlpSetA;
    if (module == 2) return kVxMlpSetC;
    return flag ? kVxMlpSetE : kVxMlpSetD;
  }
  if (chip == 9 || chip == 10) return kVxMlpSetF;
  return kVxMlpSetG;
}

int32_t VxNonFingerFeatureNormalize(float* features) {
  if (features == nullptr) return -1;
  const float* set = VxNonFingerMlpSet();
  for (int32_t i = 0; i < kF; ++i) features[i] = (features[i] - set[kMean + i]) / set[kStd + i];
  return 0;
}

float VxNonFingerMlpNeuron(const float* inputs, int32_t count, int32_t unit, uint32_t layer) {
  if (inputs == nullptr || layer > 2) return 0.0f;
  const Layer& l = kLayers[layer];
  // A count below the layer's inputs sums only the first count weights of the unit's row.
  if (unit < 0 || unit >= l.units || count < 0 || count > l.inputs) return 0.0f;  // nothing outside the table
  const float* set = VxNonFingerMlpSet();
  const float* w = set + l.weights + unit * l.inputs;
  float s = 0.0f;
  for (int32_t i = 0; i < count; ++i) s += inputs[i] * w[i];
  s += set[l.bias + unit];
  if (layer == 2) return std::exp(s);
  // The sum is limited to +-45 before both exponentials so they stay finite; the quotient is tanh
  // of the limited sum.
  const float t = std::max(-45.0f, std::min(45.0f, s));
  const float e = std::exp(t), en = std::exp(-t);
  return (e - en) / (en + e);
}

float VxNonFingerFeatureScore(const float* features) {
  float x[kF];
  std::copy(features, features + kF, x);
  VxNonFingerFeatureNormalize(x);
  float h1[kH], h2[kH];
  for (int32_t j = 0; j < kH; ++j) h1[j] = VxNonFingerMlpNeuron(x, kF, j, 0);
  for (int32_t j = 0; j < kH; ++j) h2[j] = VxNonFingerMlpNeuron(h1, kH, j, 1);
  const float o0 = VxNonFingerMlpNeuron(h2, kH, 0, 2);
  const float o1 = VxNonFingerMlpNeuron(h2, kH, 1, 2);
  return VxNonFingerMlpScore(o0, o1);
}

// Example: o0 = 3 and o1 = 1 give 0.75, a finger at the 0.7 load threshold.
float VxNonFingerMlpScore(float o0, float o1) { return o0 / (o1 + (o0 + 0.0f)); }

bool VxNonFingerIsFinger(float score) { return score > gNonFingerFeatureThreshold; }

int32_t VxNonFingerFeatureRescore(const float* features, void* /*reserved*/, float* score) {
  if (features == nullptr || score == nullptr) return -1;
  *score = VxNonFingerFeatureScore(features);
  return VxNonFingerIsFinger(*score) ? 0 : 1;
}

// The setters only store values; the next VxNonFingerMlpSet call reads the new chip, module and
// flag.
void VxSetNonFingerFeatureChip(uint16_t chip) { VxNetCfgSetFeatureChipId(chip); }
void VxSetNonFingerFeatureModule(uint16_t module) { VxNetCfgSetModuleType(module); }
void VxSetNonFingerFeatureThreshold(uint8_t flag, float threshold) {
  gNonFingerFeatureFlag = flag;
  gNonFingerFeatureThreshold = threshold;
}

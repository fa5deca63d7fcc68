// Shared by the matching benchmarks: the host's two sensor settings of the matcher, and the
// population-count limit of descriptor pairing (XOR and popcount of every 256-bit pair of two
// descriptor lists held contiguous as four 64-bit words each).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "state/vx_front_state.h"
#include "state/vx_match_cfg.h"
#include "state/vx_template.h"
#include "state/vx_quality_cfg.h"

namespace vxbench {

struct SensorSetup {
  uint32_t cols, rows;
  uint16_t chip;
  uint8_t mode, farLevel;
  float contrThr;
  uint16_t maxFeatures;
};
inline constexpr SensorSetup kSquareSensor{96, 96, 8, 2, 15, 0.02f, 160};
inline constexpr SensorSetup kStripSensor{40, 196, 9, 4, 14, 0.04f, 200};

// Extraction and matching as the host sets them for the sensor, in the identification flow.
inline void ConfigureMatcher(const SensorSetup& s) {
  VxCfgSetImageSize(s.cols, s.rows);
  VxCfgSetChipId(s.chip);
  VxSetIcInfo(s.chip);
  VxCfgSetAlgoMode(s.mode);
  VxCfgSetContrThr(s.contrThr);
  VxCfgSetCurvThr(15);
  VxCfgSetMaxFeatureNum(s.maxFeatures);
  VxCfgSetSpaEn(1);
  VxCfgSetPyrMode(4);
  VxCfgSetFarLevel(s.farLevel);
  VxCfgSetForeignBodyAttackEn(1);
  VxCfgSetClassifierOn(1);
  VxCfgSetAltMatcherEn(0);
  VxCfgSetSmallSensor(0);
  VxCfgSetBinImageEnhance(0);
  VxSetAlgFlow(2);
}

// Descriptors of features from .. from + n - 1 of t, four words each.
inline std::vector<uint64_t> DescriptorWords(const ST_SubTemplate* t, uint32_t from, uint32_t n) {
  std::vector<uint64_t> w(static_cast<size_t>(n) * 4);
  for (uint32_t i = 0; i < n; ++i) std::memcpy(&w[i * 4], t->pTemplateFeature[from + i].descriptor, 32);
  return w;
}

// The summed differing bits of every pair of the two lists.
inline uint64_t PopcountAllPairs(const std::vector<uint64_t>& sw, const std::vector<uint64_t>& tw) {
  uint64_t acc = 0;
  for (size_t i = 0; i < sw.size(); i += 4)
    for (size_t j = 0; j < tw.size(); j += 4)
      acc += static_cast<uint64_t>(std::popcount(sw[i] ^ tw[j]) + std::popcount(sw[i + 1] ^ tw[j + 1]) +
                                   std::popcount(sw[i + 2] ^ tw[j + 2]) + std::popcount(sw[i + 3] ^ tw[j + 3]));
  return acc;
}

}  // namespace vxbench

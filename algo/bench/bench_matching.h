// Shared by the matching benchmarks: the host's two sensor settings of the matcher, the
// descriptors of a sub-template as words, and the population-count limit of descriptor pairing
// (bench/bench_popcount.h).
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "bench/bench_popcount.h"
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

}  // namespace vxbench

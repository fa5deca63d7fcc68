// The settings the host gives a sensor for template extraction, put back when the holder goes.
#pragma once

#include <cstdint>

#include "state/vx_front_state.h"
#include "state/vx_match_cfg.h"
#include "state/vx_quality_cfg.h"
#include "test_support/vx_subtemplate_builder.h"

namespace vxtest {

// Each member holds one setting through its getter and setter. Members are built in declaration
// order, whatever the initializer list says, and destroyed in reverse, so area is put back first
// and chip last.
struct ExtractionSettings {
  // Only these four values vary per holder. The other fourteen members keep the fixed values from
  // their default member initializers.
  ExtractionSettings(uint16_t chipId, uint8_t algoMode, float contrThr, uint16_t maxFeatures)
      : chip{VxCfgChipId, VxCfgSetChipId, chipId},
        mode{VxCfgAlgoMode, VxCfgSetAlgoMode, algoMode},
        contr{VxCfgContrThr, VxCfgSetContrThr, contrThr},
        maxNum{VxCfgMaxFeatureNum, VxCfgSetMaxFeatureNum, maxFeatures} {}

  ScopedSetting<uint16_t> chip;
  ScopedSetting<uint8_t> mode;
  ScopedSetting<float> contr;
  // Constructed between contr and maxNum, by declaration order, although the constructor's
  // initializer list does not name it.
  ScopedSetting<int32_t> curv{VxCfgCurvThr, VxCfgSetCurvThr, 15};
  ScopedSetting<uint16_t> maxNum;
  ScopedSetting<uint8_t> spa{VxCfgSpaEn, VxCfgSetSpaEn, 1};
  ScopedSetting<uint8_t> stretch{VxCfgImageStretch, VxCfgSetImageStretch, 0};
  ScopedSetting<uint8_t> badRef{VxCfgBadPixBitRef, VxCfgSetBadPixBitRef, 0};
  ScopedSetting<uint8_t> small{VxCfgSmallSensor, VxCfgSetSmallSensor, 0};
  ScopedSetting<uint8_t> binEnh{VxCfgBinImageEnhance, VxCfgSetBinImageEnhance, 0};
  ScopedSetting<uint8_t> retry{VxImproveFeatureRetry, VxSetImproveFeatureRetry, 0};
  ScopedSetting<uint8_t> pyr{VxCfgPyrMode, VxCfgSetPyrMode, 4};
  ScopedSetting<uint8_t> coding{VxCfgDescrCodeMode, VxCfgSetDescrCodeMode, 0};
  ScopedSetting<uint16_t> spaRows{VxCfgSpaRows, VxCfgSetSpaRows, 64};
  ScopedSetting<uint16_t> spaCols{VxCfgSpaCols, VxCfgSetSpaCols, 80};
  ScopedSetting<uint16_t> spaLevel{VxCfgSpaLevel, VxCfgSetSpaLevel, 5};
  ScopedSetting<float> spaRatio{VxCfgSpaRatio, VxCfgSetSpaRatio, 0.75f};
  // Declared last, so it is the first setting to be put back when the holder is destroyed.
  ScopedSetting<uint16_t> area{VxSampleFrameArea, VxSetSampleFrameArea, 0};
};

}  // namespace vxtest

#include "match/vx_match_cfg.h"

#include "image/vx_log.h"
#include "quality/vx_quality_cfg.h"

namespace {

// The member initialisers are the values every getter returns until some setter overwrites them.
struct MatchCfg {
  int32_t intvls = 3;
  float sigma = 1.6f;
  float contrThr = 0.02f;
  int32_t curvThr = 15;
  uint8_t farLevel = 15;
  uint8_t foreignBodyAttackEn = 0;
  uint8_t smallSensor = 0;
  // Default cap on kept features; VxSetMaxFeatureNum checks a new value against
  // VX_MAX_FEATURE_NUM_LIMIT, while VxCfgSetMaxFeatureNum stores it unchecked.
  uint16_t maxFeatureNum = 160;
  uint8_t multiAreaMatch = 0;
  uint8_t binImageEnhance = 0;
  uint8_t classifierOn = 0;
  uint8_t mulTemplateCrossCheckEn = 0;
  uint8_t adjustMatch = 1;
  uint8_t altMatcherEn = 0;
  uint8_t validPixFilterEn = 0;
  // Blur mode of the pyramid builders; the keypoint extractor in vx_mfs_features.cpp overwrites it
  // on every call, so this default only matters before the first extraction.
  uint8_t pyrMode = 4;
  uint8_t badPixRefEn = 0;
  uint8_t descrCodeMode = 0;
};
MatchCfg g_cfg;

}  // namespace

int32_t VxCfgIntvls() { return g_cfg.intvls; }
void VxCfgSetIntvls(int32_t value) { g_cfg.intvls = value; }
float VxCfgSigma() { return g_cfg.sigma; }
void VxCfgSetSigma(float value) { g_cfg.sigma = value; }
float VxCfgContrThr() { return g_cfg.contrThr; }
void VxCfgSetContrThr(float value) { g_cfg.contrThr = value; }
int32_t VxCfgCurvThr() { return g_cfg.curvThr; }
void VxCfgSetCurvThr(int32_t value) { g_cfg.curvThr = value; }
uint8_t VxCfgFarLevel() { return g_cfg.farLevel; }
void VxCfgSetFarLevel(uint8_t level) { g_cfg.farLevel = level; }
uint8_t VxCfgForeignBodyAttackEn() { return g_cfg.foreignBodyAttackEn; }
void VxCfgSetForeignBodyAttackEn(uint8_t on) { g_cfg.foreignBodyAttackEn = on; }
uint8_t VxCfgSmallSensor() { return g_cfg.smallSensor; }
void VxCfgSetSmallSensor(uint8_t on) { g_cfg.smallSensor = on; }
uint16_t VxCfgMaxFeatureNum() { return g_cfg.maxFeatureNum; }
// Stores any value, with no limit check; the extractor uses this form to impose its resized-frame
// cap.
void VxCfgSetMaxFeatureNum(uint16_t value) { g_cfg.maxFeatureNum = value; }
uint8_t VxCfgMultiAreaMatch() { return g_cfg.multiAreaMatch; }
void VxCfgSetMultiAreaMatch(uint8_t on) { g_cfg.multiAreaMatch = on; }
uint8_t VxCfgBinImageEnhance() { return g_cfg.binImageEnhance; }
void VxCfgSetBinImageEnhance(uint8_t on) { g_cfg.binImageEnhance = on; }
uint8_t VxCfgClassifierOn() { return g_cfg.classifierOn; }
void VxCfgSetClassifierOn(uint8_t on) { g_cfg.classifierOn = on; }
uint8_t VxCfgMulTemplateCrossCheckEn() { return g_cfg.mulTemplateCrossCheckEn; }
void VxCfgSetMulTemplateCrossCheckEn(uint8_t on) { g_cfg.mulTemplateCrossCheckEn = on; }
uint8_t VxCfgAdjustMatch() { return g_cfg.adjustMatch; }
void VxCfgSetAdjustMatch(uint8_t on) { g_cfg.adjustMatch = on; }
uint8_t VxCfgAltMatcherEn() { return g_cfg.altMatcherEn; }
void VxCfgSetAltMatcherEn(uint8_t on) { g_cfg.altMatcherEn = on; }
uint8_t VxCfgValidPixFilterEn() { return g_cfg.validPixFilterEn; }
// Stores the value as given; VxSetValidPixFilterEn is the form that folds any non-zero value to 1.
void VxCfgSetValidPixFilterEn(uint8_t value) { g_cfg.validPixFilterEn = value; }
uint8_t VxCfgPyrMode() { return g_cfg.pyrMode; }
void VxCfgSetPyrMode(uint8_t mode) { g_cfg.pyrMode = mode; }
uint8_t VxCfgBadPixRefEn() { return g_cfg.badPixRefEn; }
void VxCfgSetBadPixRefEn(uint8_t value) { g_cfg.badPixRefEn = value; }
uint8_t VxCfgDescrCodeMode() { return g_cfg.descrCodeMode; }
void VxCfgSetDescrCodeMode(uint8_t mode) { g_cfg.descrCodeMode = mode; }

// The chip id lives in the quality settings; these two functions only forward to them.
uint16_t VxGetIcInfo() { return VxCfgChipId(); }

// An id at or above VX_CHIP_ID_LIMIT is logged and dropped, and the previously set chip stays in
// force.
void VxSetIcInfo(uint16_t chipId) {
  if (chipId >= VX_CHIP_ID_LIMIT) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:There is no such chip!!\n");
    return;
  }
  VxCfgSetChipId(chipId);
}

// The check is inclusive: a value equal to VX_MAX_FEATURE_NUM_LIMIT is accepted, and a rejected
// value leaves the current cap unchanged.
void VxSetMaxFeatureNum(uint16_t value) {
  if (value > VX_MAX_FEATURE_NUM_LIMIT) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:The maximum feature num of setting is too large!\n");
    return;
  }
  g_cfg.maxFeatureNum = value;
}

uint16_t VxGetMaxFeatureNum() { return g_cfg.maxFeatureNum; }
// The default count is a compile-time constant and is independent of the cap stored in g_cfg.
uint32_t VxGetDefaultFeatureNum() { return VX_DEFAULT_FEATURE_NUM; }
// Normalises the switch, so for example 7 is stored as 1.
void VxSetValidPixFilterEn(uint8_t on) { g_cfg.validPixFilterEn = on != 0 ? 1 : 0; }
uint8_t VxGetValidPixFilterEn() { return g_cfg.validPixFilterEn; }
// Unlike the valid-pixel switch, this value is stored as given without folding.
void VxSetBadPixRefEn(uint8_t value) { g_cfg.badPixRefEn = value; }
uint8_t VxGetBadPixRefEn() { return g_cfg.badPixRefEn; }

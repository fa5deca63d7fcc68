// gAlgInfor and every accessor of the settings it holds.
#include "state/vx_alg_infor.h"

#include "image/vx_log.h"
#include "state/vx_match_cfg.h"
#include "state/vx_quality_cfg.h"

// Every field is named. C++ designated initialisers must follow member order, so a field moved in
// ST_AlgInfor must move here too.
const ST_AlgInfor kAlgInforAtLoad = {
    .intvls = 3,
    .curvThr = 15,
    .sigma = 1.6f,
    .contrThr = 0.02f,
    .imageCols = 96,
    .imageRows = 96,
    .enrollMaxTplCount = 16,
    .algMaxTplCount = 48,
    .farLevel = 15,
    .algoMode = 1,
    .improvedFrrEn = 0,
    .improvedLevel = 0,
    .updateOutsideEn = 1,
    .updateFarLevel = 16,
    .updateThreshold = 0,
    .updateAreaThreshold = 16,
    .templateBuffEn = 0,
    .templateExtraEn = 1,
    .spaEn = 1,
    .foreignBodyAttackEn = 0,
    .smallSensor = 0,
    .maxFeatureNumSet = 160,
    .badPixBitRef = 0,
    .multiAreaMatch = 0,
    .binImageEnhance = 0,
    .nonFingerDetect = 0,
    .fakeFingerDetect = 0,
    .imageStretch = 0,
    .classifierOn = 0,
    .negativeTemplateBuffEn = 0,
    .mulTemplateCrossCheckEn = 0,
    .adjustMatch = 1,
    .altMatcherEn = 0,
    .logLevel = 3,
    .sensorWord = {512, 0},
    .spaRows = 64,
    .spaCols = 80,
    .spaLevel = 5,
    .spaParam = 20,
    .spaRatio = 0.75f,
    .sensorWord2 = {512, 0},
    .icInfo = 2,
    .maxFeatureNum = 160,
    .validPixFilterEn = 0,
    .pyrMode = 4,
    .badPixRefEn = 0,
    .descrCodeMode = 0,
};

// Both objects live in this translation unit, source first, so the copy starts from the load
// values. Assigning kAlgInforAtLoad again restores every setting.
ST_AlgInfor gAlgInfor = kAlgInforAtLoad;

// ---- quality steps ---------------------------------------------------------------------------

uint16_t VxCfgChipId() { return gAlgInfor.icInfo; }
// Stores any id unchecked, unlike VxSetIcInfo, which refuses ids at or above VX_CHIP_ID_LIMIT.
void VxCfgSetChipId(uint16_t chipId) { gAlgInfor.icInfo = chipId; }
uint8_t VxCfgAlgoMode() { return gAlgInfor.algoMode; }
void VxCfgSetAlgoMode(uint8_t mode) { gAlgInfor.algoMode = mode; }
uint32_t VxCfgImageCols() { return gAlgInfor.imageCols; }
uint32_t VxCfgImageRows() { return gAlgInfor.imageRows; }
// Writes both sides together, with no check for zero or size.
void VxCfgSetImageSize(uint32_t cols, uint32_t rows) {
  gAlgInfor.imageCols = cols;
  gAlgInfor.imageRows = rows;
}
uint8_t VxCfgSpaEn() { return gAlgInfor.spaEn; }
void VxCfgSetSpaEn(uint8_t on) { gAlgInfor.spaEn = on; }
uint8_t VxCfgImageStretch() { return gAlgInfor.imageStretch; }
void VxCfgSetImageStretch(uint8_t on) { gAlgInfor.imageStretch = on; }
uint8_t VxCfgBadPixBitRef() { return gAlgInfor.badPixBitRef; }
void VxCfgSetBadPixBitRef(uint8_t value) { gAlgInfor.badPixBitRef = value; }
uint16_t VxCfgSpaRows() { return gAlgInfor.spaRows; }
uint16_t VxCfgSpaCols() { return gAlgInfor.spaCols; }
uint16_t VxCfgSpaLevel() { return gAlgInfor.spaLevel; }
uint16_t VxCfgSpaParam() { return gAlgInfor.spaParam; }
float VxCfgSpaRatio() { return gAlgInfor.spaRatio; }
// The spatial-smoothing setters store their values without range checks.
void VxCfgSetSpaRows(uint16_t rows) { gAlgInfor.spaRows = rows; }
void VxCfgSetSpaCols(uint16_t cols) { gAlgInfor.spaCols = cols; }
void VxCfgSetSpaLevel(uint16_t level) { gAlgInfor.spaLevel = level; }
void VxCfgSetSpaParam(uint16_t param) { gAlgInfor.spaParam = param; }
void VxCfgSetSpaRatio(float ratio) { gAlgInfor.spaRatio = ratio; }

// ---- extraction and matching -----------------------------------------------------------------

int32_t VxCfgIntvls() { return gAlgInfor.intvls; }
void VxCfgSetIntvls(int32_t value) { gAlgInfor.intvls = value; }
float VxCfgSigma() { return gAlgInfor.sigma; }
void VxCfgSetSigma(float value) { gAlgInfor.sigma = value; }
float VxCfgContrThr() { return gAlgInfor.contrThr; }
void VxCfgSetContrThr(float value) { gAlgInfor.contrThr = value; }
int32_t VxCfgCurvThr() { return gAlgInfor.curvThr; }
void VxCfgSetCurvThr(int32_t value) { gAlgInfor.curvThr = value; }
uint8_t VxCfgFarLevel() { return gAlgInfor.farLevel; }
void VxCfgSetFarLevel(uint8_t level) { gAlgInfor.farLevel = level; }
uint8_t VxCfgForeignBodyAttackEn() { return gAlgInfor.foreignBodyAttackEn; }
void VxCfgSetForeignBodyAttackEn(uint8_t on) { gAlgInfor.foreignBodyAttackEn = on; }
uint8_t VxCfgSmallSensor() { return gAlgInfor.smallSensor; }
void VxCfgSetSmallSensor(uint8_t on) { gAlgInfor.smallSensor = on; }
uint16_t VxCfgMaxFeatureNum() { return gAlgInfor.maxFeatureNum; }
// Bypasses the 300 cap and leaves maxFeatureNumSet untouched, unlike VxSetMaxFeatureNum.
void VxCfgSetMaxFeatureNum(uint16_t value) { gAlgInfor.maxFeatureNum = value; }
uint8_t VxCfgMultiAreaMatch() { return gAlgInfor.multiAreaMatch; }
void VxCfgSetMultiAreaMatch(uint8_t on) { gAlgInfor.multiAreaMatch = on; }
uint8_t VxCfgBinImageEnhance() { return gAlgInfor.binImageEnhance; }
void VxCfgSetBinImageEnhance(uint8_t on) { gAlgInfor.binImageEnhance = on; }
uint8_t VxCfgClassifierOn() { return gAlgInfor.classifierOn; }
void VxCfgSetClassifierOn(uint8_t on) { gAlgInfor.classifierOn = on; }
uint8_t VxCfgMulTemplateCrossCheckEn() { return gAlgInfor.mulTemplateCrossCheckEn; }
void VxCfgSetMulTemplateCrossCheckEn(uint8_t on) { gAlgInfor.mulTemplateCrossCheckEn = on; }
uint8_t VxCfgAdjustMatch() { return gAlgInfor.adjustMatch; }
void VxCfgSetAdjustMatch(uint8_t on) { gAlgInfor.adjustMatch = on; }
uint8_t VxCfgAltMatcherEn() { return gAlgInfor.altMatcherEn; }
void VxCfgSetAltMatcherEn(uint8_t on) { gAlgInfor.altMatcherEn = on; }
uint8_t VxCfgValidPixFilterEn() { return gAlgInfor.validPixFilterEn; }
// Stores any value, while VxSetValidPixFilterEn turns every non-zero value into 1.
void VxCfgSetValidPixFilterEn(uint8_t value) { gAlgInfor.validPixFilterEn = value; }
uint8_t VxCfgPyrMode() { return gAlgInfor.pyrMode; }
void VxCfgSetPyrMode(uint8_t mode) { gAlgInfor.pyrMode = mode; }
uint8_t VxCfgBadPixRefEn() { return gAlgInfor.badPixRefEn; }
void VxCfgSetBadPixRefEn(uint8_t value) { gAlgInfor.badPixRefEn = value; }
uint8_t VxCfgDescrCodeMode() { return gAlgInfor.descrCodeMode; }
void VxCfgSetDescrCodeMode(uint8_t mode) { gAlgInfor.descrCodeMode = mode; }

// Reads the same field as VxCfgChipId.
uint16_t VxGetIcInfo() { return gAlgInfor.icInfo; }

void VxSetIcInfo(uint16_t chipId) {
  // A refused id is logged, and icInfo keeps its previous value.
  if (chipId >= VX_CHIP_ID_LIMIT) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:There is no such chip!!\n");
    return;
  }
  gAlgInfor.icInfo = chipId;
}

// The one maximum-feature setter: maxFeatureNumSet records every value it is given; the
// extractors' cap takes only values up to 300.
void VxSetMaxFeatureNum(uint16_t value) {
  gAlgInfor.maxFeatureNumSet = value;
  // Example: 400 records maxFeatureNumSet = 400 but leaves maxFeatureNum as it was (160 at load).
  // The limit itself passes, because the test is strictly greater.
  if (value > VX_MAX_FEATURE_NUM_LIMIT) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:The maximum feature num of setting is too large!\n");
    return;
  }
  gAlgInfor.maxFeatureNum = value;
}

uint16_t VxGetMaxFeatureNum() { return gAlgInfor.maxFeatureNum; }
// A constant that does not read gAlgInfor, so it is unaffected by the maximum-feature setters.
uint32_t VxGetDefaultFeatureNum() { return VX_DEFAULT_FEATURE_NUM; }
void VxSetValidPixFilterEn(uint8_t on) { gAlgInfor.validPixFilterEn = on != 0 ? 1 : 0; }
uint8_t VxGetValidPixFilterEn() { return gAlgInfor.validPixFilterEn; }
// Writes the same field as VxCfgSetBadPixRefEn, with no normalisation.
void VxSetBadPixRefEn(uint8_t value) { gAlgInfor.badPixRefEn = value; }
uint8_t VxGetBadPixRefEn() { return gAlgInfor.badPixRefEn; }

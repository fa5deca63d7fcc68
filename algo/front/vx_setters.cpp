/*
 * The library's configuration entries. Setters write the configuration record (gVeltConfigInfo)
 * and, for many fields, a copy the stages read: gAlgInfor, the match levels, the net selection, or
 * the sensor, SPI and slide-enroll instances. Record setters go through Cfg, which first ends the
 * kept touch of identification and then refuses, with an error line, when no record exists.
 * Entries that write only gAlgInfor, a global or an instance skip Cfg, so they work with no record
 * and keep the touch. The getters at the end copy fixed texts and the SPI frame out to caller
 * buffers.
 */
#include "front/vx_setters.h"

#include <cstring>
#include <initializer_list>

#include "state/vx_alg_infor.h"
#include "front/vx_config.h"
#include "front/vx_identify_touch.h"
#include "match/vx_sub_template.h"
#include "image/vx_alloc.h"
#include "match/vx_far_table.h"
#include "state/vx_match_cfg.h"
#include "net/vx_net_cfg.h"
#include "net/vx_net_records.h"
#include "state/vx_sensor.h"
#include "state/vx_sensor_cmd.h"

uint16_t gVeltModuleType = 0;
uint16_t gVeltChipIdCopy = 2;
uint8_t gVeltFarLevelSet = 0;
uint8_t gVeltSlideFrameCnt = 0;
// Holds -2 in unsigned form (4294967294) in both entries until velt_SetLastIdentifyResult writes
// one value to both.
uint32_t gVeltLastIdentifyResult[2] = {static_cast<uint32_t>(-2), static_cast<uint32_t>(-2)};
uint8_t gVeltNonFingerFlag = 0;
// Replaced by velt_SetNonFingerLevel with 0.1 x (level + 1).
float gVeltNonFingerThr = 0.7f;
VxImageQualityCallback gVeltImageQualityCallback = nullptr;
VxFingerStatusCallback gVeltFingerStatusCallback = nullptr;
VxIdentifyExtraHook gVeltIdentifyExtraHook = nullptr;

namespace {

// The side limit of the sensor layer's frame. Sizes are checked as an area against 160 x 160 =
// 25600, and the SPI copy below is bounded by the same byte count.
constexpr uint32_t kImageSizeLimit = 160;

// The configuration record, or null after an error line naming the setter. A setter ends the kept
// touch of identification.
VeltConfigInfo* Cfg(const char* func) {
  // The touch is dropped before the null check, so even a refused setter ends it.
  VxDropTouch();
  if (gVeltConfigInfo == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...config = NULL\n", func);
  }
  return gVeltConfigInfo;
}

bool FarLevelValid(const char* func, uint8_t level) {
  // Levels 0 through VX_FAR_LEVEL_MAX pass; nothing is stored for a larger level.
  if (level <= VX_FAR_LEVEL_MAX) return true;
  VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...err: far level %d > %d\n", func, level, VX_FAR_LEVEL_MAX);
  return false;
}

// Any non-zero byte becomes 1, so for example 7 is stored as 1.
uint8_t Bool(uint8_t v) { return v != 0 ? 1 : 0; }

}  // namespace

// ---- inner setters -----------------------------------------------------------------------------

uint8_t VxSetAlgFarLevel(uint8_t level) {
  // An invalid level returns 255 and leaves the match levels untouched.
  if (!FarLevelValid("VxSetAlgFarLevel", level)) return 255;
  // Looked up before any store, so the base, lower and upper levels are written together from one
  // value.
  const uint8_t upper = VxFarUpperLevel(gFarLevelScoreTable, level);
  gAlgInfor.farLevel = level;
  gAutoMatchLevel.baseMatchLevel = level;
  gAutoMatchLevel.lowerMatchLevel = level;
  gAutoMatchLevel.upperMatchLevel = upper;
  // Setting the level also turns recall on.
  gAutoMatchLevel.recallEn = 1;
  return upper;
}

uint8_t VxSetUpdateFarLevel(uint8_t level) {
  // Same pattern as VxSetAlgFarLevel but using the update table; the lower level and recall are
  // left alone.
  if (!FarLevelValid("VxSetUpdateFarLevel", level)) return 255;
  const uint8_t upper = VxFarUpperLevel(gUpdateFarLevelTable, level);
  gAlgInfor.updateFarLevel = level;
  gAutoMatchLevel.baseUpdateLevel = level;
  gAutoMatchLevel.upperUpdateLevel = upper;
  return upper;
}

void VxSetEnrollMaxTpl(uint32_t count) { gAlgInfor.enrollMaxTplCount = static_cast<int32_t>(count); }
void VxSetFpAlgMaxTpl(uint32_t count) { gAlgInfor.algMaxTplCount = static_cast<int32_t>(count); }
void VxSetSpaEn(uint8_t on) { gAlgInfor.spaEn = on; }
uint8_t VxSetAlgoMode(uint8_t mode) {
  // Modes 0 to 5 are kept and any other becomes 1 (for example 9 is stored as 1). The stored mode
  // is returned.
  gAlgInfor.algoMode = mode < 6 ? mode : 1;
  return gAlgInfor.algoMode;
}
void VxSetForeignBodyAttackSwitch(uint8_t on) { gAlgInfor.foreignBodyAttackEn = Bool(on); }
void VxUpdateTemplateOutsideEn(uint8_t on) { gAlgInfor.updateOutsideEn = on; }
void VxSetValidBitRef(uint8_t on) { gAlgInfor.validPixFilterEn = Bool(on); }
void VxSetBadPixBitRef(uint8_t value) { gAlgInfor.badPixBitRef = value; }

void VxSetContrThrCurvThr(float contrThr, uint32_t curvThr) {
  // Both windows are open, so a value outside or on an edge leaves the field unchanged. A curvThr
  // of 30 is ignored while 29 is kept, and the size table's curvThr of 0 therefore never changes
  // it.
  if (contrThr > 0.001f && contrThr < 0.2f) gAlgInfor.contrThr = contrThr;
  const float k = static_cast<float>(curvThr);
  if (k > 10.0f && k < 30.0f) gAlgInfor.curvThr = static_cast<int32_t>(curvThr);
}

int32_t VxSetImageSize(int16_t cols, int16_t rows) {
  // The frame buffers of the sensor layer hold 160 x 160 bytes.
  if (cols <= 0 || rows <= 0 ||
      static_cast<int32_t>(cols) * rows > static_cast<int32_t>(kImageSizeLimit * kImageSizeLimit)) {
    // Only the area is limited: 200 x 100 = 20000 passes while 161 x 160 = 25760 is refused. The
    // product is taken in 32 bits, so two large int16 sides cannot overflow it.
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...err: image size %d x %d refused\n", "VxSetImageSize", cols, rows);
    return -1;
  }
  // Sub-templates and frame buffers are sized at initialisation: the size holds until destroy.
  if (gEnrolledTemplate[0] != nullptr &&
      (static_cast<uint32_t>(cols) != gAlgInfor.imageCols || static_cast<uint32_t>(rows) != gAlgInfor.imageRows)) {
    // Setting the size already in force is still accepted after init.
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...err: image size change after init refused\n", "VxSetImageSize");
    return -1;
  }
  gAlgInfor.imageCols = static_cast<uint32_t>(cols);
  gAlgInfor.imageRows = static_cast<uint32_t>(rows);
  // The non-finger net's input size follows the frame size.
  NoneFinger_SetNetInputSize(static_cast<uint32_t>(cols), static_cast<uint32_t>(rows));
  // Only the square sizes 56, 52 and 50 are flagged as small.
  gAlgInfor.smallSensor = (cols == rows && (cols == 56 || cols == 52 || cols == 50)) ? 1 : 0;
  return 0;
}

uint8_t VxGetAlgFarLevel() { return gAlgInfor.farLevel; }

void VxGetFarLevelAndScore(uint8_t* level, uint8_t* score) {
  // If either output is null nothing is written. A stored level beyond the table's maximum reports
  // a score of 0.
  if (level == nullptr || score == nullptr) return;
  *level = gAlgInfor.farLevel;
  *score = gAlgInfor.farLevel <= VX_FAR_LEVEL_MAX ? gFarLevelScoreTable[gAlgInfor.farLevel] : 0;
}

// Fills 16 bytes: intvls, curvThr, sigma and contrThr at offsets 0, 4, 8 and 12, each as its raw 4
// bytes. out must hold at least 16 bytes.
void VxGetAlgInfor(void* out) {
  if (out == nullptr) return;
  auto* p = static_cast<uint8_t*>(out);
  std::memcpy(p, &gAlgInfor.intvls, 4);
  std::memcpy(p + 4, &gAlgInfor.curvThr, 4);
  std::memcpy(p + 8, &gAlgInfor.sigma, 4);
  std::memcpy(p + 12, &gAlgInfor.contrThr, 4);
}

// ---- log ---------------------------------------------------------------------------------------

void velt_DebugInfoSwitch(uint8_t mode) {
  // The log entries bypass Cfg. They work with no record, keep the touch, and mirror into the
  // record only when it exists.
  VxSetLogMode(mode);
  if (gVeltConfigInfo != nullptr) gVeltConfigInfo->debugInfoSwitch = mode;
}
void velt_SetLogLevel(uint8_t level) {
  VxSetLogLevel(level);
  // The level is also kept in gAlgInfor, which exists without a record.
  gAlgInfor.logLevel = level;
  if (gVeltConfigInfo != nullptr) gVeltConfigInfo->logLevel = level;
}
void velt_SetLogCallback(VxLogCallback callback) { VxSetLogCallback(callback); }
void velt_PrintFuncTime(uint8_t flag) {
  VxSetPrintFuncTime(flag);
  if (gVeltConfigInfo != nullptr) gVeltConfigInfo->printFuncTime = flag;
}
void velt_SetGetTimeCallback(VxClockHook hook) { VxSetClockHook(hook); }

uint32_t VxGetTimeHook() {
  VxClockHook hook = VxGetClockHook();
  // Returns 0 when no clock hook is installed.
  return hook != nullptr ? hook() : 0;
}

void VxLogCostTime(const char* func, const char* step, uint32_t startMs) {
  // Nothing is read or logged while timing is off.
  if (!VxTimingOn()) return;
  const uint32_t now = VxGetTimeHook();
  // The difference is taken unsigned, so a clock that wrapped still gives the elapsed time: a
  // start of 4294967290 and a now of 6 give 12 ms.
  VX_LOG(VX_LOG_WARN, "%s%s cost time = %d ms\n", func, step, static_cast<int32_t>(now - startMs));
}

// ---- configuration setters ---------------------------------------------------------------------

// A setter that stores one value into one record field.
#define VX_RECORD_SETTER(name, type, field)               \
  void name(type value) {                                 \
    if (VeltConfigInfo* c = Cfg(#name)) c->field = value; \
  }

// #name gives Cfg the setter's own name for its error line. Nothing is range-checked, so the
// record keeps exactly what the caller passed.
VX_RECORD_SETTER(velt_VerifyQuicklyEn, uint8_t, verifyQuicklyEn)
VX_RECORD_SETTER(velt_SetFilterEnhanceEn, uint8_t, filterEnhanceEn)
VX_RECORD_SETTER(velt_SetEnrollmentTipsEn, uint32_t, enrollmentTipsEn)
VX_RECORD_SETTER(velt_SetImageQualityScore, uint8_t, imageQualityScore)
VX_RECORD_SETTER(velt_SetImageVerifyQualityScore, uint8_t, verifyQualityScore)
VX_RECORD_SETTER(velt_EnrollmentDuplicateCheckEn, uint8_t, duplicateCheckEn)
VX_RECORD_SETTER(velt_SetSlideEnrollAreaThreshold, uint16_t, slideEnrollAreaThr)
VX_RECORD_SETTER(velt_SetImageValidCondScale, uint16_t, validCondScale)
VX_RECORD_SETTER(velt_SetImageVerifyValidCondScale, uint16_t, verifyValidCondScale)
VX_RECORD_SETTER(velt_SetFilterEnhanceCond, uint8_t, filterEnhanceCond)
VX_RECORD_SETTER(velt_SetSlideCountThreshold, uint32_t, slideCountThr)
VX_RECORD_SETTER(velt_SetSlideIdentifyAreaThreshold, uint16_t, slideIdentifyAreaThr)
VX_RECORD_SETTER(velt_SetSlideIdentifyLowAreaThreshold, uint16_t, slideIdentifyLowAreaThr)
VX_RECORD_SETTER(velt_EnrollNonFingerDetect, uint8_t, enrollNonFingerDetect)
VX_RECORD_SETTER(velt_IdentifyNonFingerDetect, uint8_t, identifyNonFingerDetect)
VX_RECORD_SETTER(velt_SetImproveFeatureEn, uint8_t, improveFeatureEn)
VX_RECORD_SETTER(velt_SetAbnormalImgDetectMode, uint8_t, abnormalImgDetectMode)
VX_RECORD_SETTER(velt_SetReservedConfig, uint8_t, reservedConfig)
VX_RECORD_SETTER(velt_SetForceIdentifyEnable, uint8_t, forceIdentifyEn)
VX_RECORD_SETTER(velt_SetImageDataFlag, uint8_t, image_repeat_mode)
VX_RECORD_SETTER(velt_SetNormalImageRescanCnt, uint8_t, normalImageRescanCnt)
VX_RECORD_SETTER(velt_SetImageSaveEn, uint8_t, imageSaveEn)
VX_RECORD_SETTER(velt_SetOneSlideEnrollMaxTpls, uint8_t, oneSlideEnrollMaxTpls)
VX_RECORD_SETTER(velt_SetSlideEnrollArealapThreshold, uint8_t, slideEnrollArealapThr)
VX_RECORD_SETTER(velt_SetSlideEnrollSpeedThreshold, uint8_t, slideEnrollSpeedThr)
VX_RECORD_SETTER(velt_SetSlideVerifySpeedThreshold, uint8_t, slideVerifySpeedThr)
VX_RECORD_SETTER(velt_SetFastSlideAccept, uint8_t, fastSlideAccept)
VX_RECORD_SETTER(velt_SetSmallAreaImageUpdateEn, uint8_t, smallAreaImageUpdateEn)
VX_RECORD_SETTER(velt_SetSlideScale, float, slideScale)
VX_RECORD_SETTER(velt_SetImageNoiseFilter, uint8_t, imageNoiseFilter)
VX_RECORD_SETTER(velt_SetRuberTestEnable, uint8_t, ruberTestEn)

// A setter that stores into one record field and gives the stages their copy.
#define VX_MIRROR_SETTER(name, type, field, mirror) \
  void name(type value) {                           \
    if (VeltConfigInfo* c = Cfg(#name)) {           \
      c->field = value;                             \
      mirror;                                       \
    }                                               \
  }

VX_MIRROR_SETTER(velt_SetForeignBodyAttackSwitch, uint8_t, foreignBodyAttackEn, VxSetForeignBodyAttackSwitch(value))
VX_MIRROR_SETTER(velt_SpaEn, uint8_t, spaEn, VxSetSpaEn(value))
VX_MIRROR_SETTER(velt_SetImageStretchEn, uint8_t, imageStretchEn, gAlgInfor.imageStretch = value)
VX_MIRROR_SETTER(velt_SetClassifierOn, uint8_t, classifierOn, gAlgInfor.classifierOn = value)
VX_MIRROR_SETTER(velt_SetNegativeTemplateBuffEn, uint8_t, negativeTemplateBuffEn,
                 gAlgInfor.negativeTemplateBuffEn = value)
VX_MIRROR_SETTER(velt_SetMulTemplateCrossCheckEn, uint8_t, mulTemplateCrossCheckEn,
                 gAlgInfor.mulTemplateCrossCheckEn = value)
VX_MIRROR_SETTER(velt_SetAdjustMatchEn, uint8_t, adjustMatchEn, gAlgInfor.adjustMatch = value)
VX_MIRROR_SETTER(velt_UpdateTemplateOutsideEn, uint8_t, updateTemplateOutsideEn, VxUpdateTemplateOutsideEn(value))
VX_MIRROR_SETTER(velt_SetTemplateBuffEn, uint8_t, templateBuffEn, gAlgInfor.templateBuffEn = value)
VX_MIRROR_SETTER(velt_SetTemplateExtraEn, uint8_t, templateExtraEn, gAlgInfor.templateExtraEn = value)
VX_MIRROR_SETTER(velt_SetMultiAreaMatchEn, uint8_t, multiAreaMatchEn, gAlgInfor.multiAreaMatch = value)
VX_MIRROR_SETTER(velt_SetBinImageEnhance, uint8_t, binImageEnhance, gAlgInfor.binImageEnhance = value)
VX_MIRROR_SETTER(velt_SetAlgoMode, uint8_t, algoMode, VxSetAlgoMode(value))
VX_MIRROR_SETTER(velt_SetMemoryPoolEnable, uint8_t, memoryPoolEn, VxSetMemoryPoolFlag(value))
VX_MIRROR_SETTER(velt_SetImageRescanCnt, uint8_t, imageRescanCnt,
                 if (g_vxSlideEnrollObj != nullptr) g_vxSlideEnrollObj->rescanCnt = value)
VX_MIRROR_SETTER(velt_SetSlideEnrollEn, uint8_t, slide_enroll_en,
                 if (g_vxSlideEnrollObj != nullptr) g_vxSlideEnrollObj->slide_enroll_en = value)
VX_MIRROR_SETTER(velt_SetSlideEnrollOpt, uint8_t, slideEnrollOpt,
                 if (g_vxSlideEnrollObj != nullptr) g_vxSlideEnrollObj->slideEnrollOpt = value)
VX_MIRROR_SETTER(velt_SetBadPixBitRef, uint8_t, badPixBitRef, (VxSetBadPixBitRef(value), VxSetBadPixRefEn(value)))

void velt_SetEnrollMaxTpl(uint32_t count) {
  // Cfg runs first, so with no record neither the record nor the stage copy is written.
  if (VeltConfigInfo* c = Cfg(__func__)) {
    // The record keeps only the low byte while the stages get the full count: 300 is stored as 44
    // in the record and as 300 in gAlgInfor.
    c->enrollMaxTpl = static_cast<uint8_t>(count);
    VxSetEnrollMaxTpl(count);
  }
}

void velt_SetFpAlgMaxTpl(uint32_t count) {
  if (VeltConfigInfo* c = Cfg(__func__)) {
    c->algMaxTpl = static_cast<uint8_t>(count);
    VxSetFpAlgMaxTpl(count);
  }
}

void velt_SetImageValidAreaScale(float scale) {
  if (VeltConfigInfo* c = Cfg(__func__)) {
    c->validAreaScale = scale;
    // The threshold is scale x 100 truncated, so 0.655 gives 65. The scale itself is stored
    // unchanged.
    c->enrollAreaThr = static_cast<uint16_t>(static_cast<int32_t>(scale * 100.0f));
  }
}

void velt_SetImageVerifyValidAreaScale(float scale) {
  if (VeltConfigInfo* c = Cfg(__func__)) {
    c->verifyValidAreaScale = scale;
    c->verifyAreaThr = static_cast<uint16_t>(static_cast<int32_t>(scale * 100.0f));
  }
}

void velt_SetFilterEnhance(uint8_t on, uint8_t cond) {
  if (VeltConfigInfo* c = Cfg(__func__)) {
    c->filterEnhanceEn = on;
    c->filterEnhanceCond = cond;
  }
}

void velt_SetEnrollmentTipsParameter(uint32_t minArea, uint32_t maxArea, uint8_t delta, uint8_t angle) {
  if (VeltConfigInfo* c = Cfg(__func__)) {
    c->tipsMinArea = minArea;
    c->tipsMaxArea = maxArea;
    c->tipsDelta = delta;
    c->tipsAngle = angle;
  }
}

// Also the net selection's copy (the side-mounted net's weight set).
void velt_EnrollNonFingerDetectNet(uint8_t on) {
  if (VeltConfigInfo* c = Cfg(__func__)) {
    c->enrollNonFingerNet = on;
    // The net selection is updated only when the record is, so the two stay equal.
    VxNetCfgSetSideNetSet(on);
  }
}

void velt_IdentifyNonFingerDetectNet(uint8_t on) {
  // Any non-zero value is stored as 2, not 1.
  if (VeltConfigInfo* c = Cfg(__func__)) c->identifyNonFingerNet = on != 0 ? 2 : 0;
}

namespace {

void StoreNonFingerVer(const char* func, VeltConfigInfo* c, uint8_t ver) {
  // Versions above 1 are clamped to 1 with a warning, and the record and gAlgInfor get the same
  // clamped value.
  if (ver > 1) {
    VX_LOG(VX_LOG_WARN, "veltrix-lib:%s...err: ver > 1, set ver = 1\n", func);
    ver = 1;
  }
  c->nonFingerVer = ver;
  gAlgInfor.nonFingerDetect = ver;
}

void StoreFakeFingerMode(const char* func, VeltConfigInfo* c, uint8_t mode) {
  // Modes above 2 become 2; mode 2 is the one for which velt_FakeFingerPredict runs the
  // fake-finger net.
  if (mode > 2) {
    VX_LOG(VX_LOG_WARN, "veltrix-lib:%s...err: mode > 2, set mode = 2\n", func);
    mode = 2;
  }
  c->fakeFingerMode = mode;
  gAlgInfor.fakeFingerDetect = mode;
  // Also updates the net selection's copy, so all three places hold the clamped mode.
  VxNetCfgSetFakeFingerMode(mode);
}

}  // namespace

void velt_SetNonFingerDetectVer(uint8_t ver) {
  if (VeltConfigInfo* c = Cfg(__func__)) StoreNonFingerVer(__func__, c, ver);
}

void velt_SetNonFingerDetect(uint8_t ver, uint8_t second, uint8_t third) {
  if (VeltConfigInfo* c = Cfg(__func__)) {
    StoreNonFingerVer(__func__, c, ver);
    // Only the record's flag is written here; gVeltNonFingerFlag is set by velt_SetNonFingerLevel.
    c->nonFingerFlag = second;
    // The third argument is the identify level that velt_IdentifyNonFingerPredict reads.
    c->identifyNonFingerLevel = third;
  }
}

void velt_SetTrueFalseFingerDetect(uint8_t mode) {
  if (VeltConfigInfo* c = Cfg(__func__)) StoreFakeFingerMode(__func__, c, mode);
}

void velt_SetFakeFingerDetect(uint8_t mode, uint8_t method, uint8_t sensitivity) {
  if (VeltConfigInfo* c = Cfg(__func__)) {
    StoreFakeFingerMode(__func__, c, mode);
    c->fakeFingerMethod = method;
    c->fakeFingerSensitivity = sensitivity;
  }
}

void velt_SetNonFingerLevel(uint8_t flag, uint8_t level) {
  if (VeltConfigInfo* c = Cfg(__func__)) {
    c->nonFingerFlag = flag;
    gVeltNonFingerFlag = flag;
    c->enrollNonFingerLevel = level;
    // Levels 0 to 8 give 0.1 to 0.9 in steps of 0.1 (level 3 gives 0.4), and any higher level
    // gives 0.5. The raw level stored above is what velt_EnrollNonFingerPredict clamps for its own
    // threshold.
    gVeltNonFingerThr = level <= 8 ? 0.1f * static_cast<float>(level + 1) : 0.5f;
  }
}

// The entries from here to velt_SetSlideEnrollGetImageCnt skip Cfg. They write gAlgInfor, a
// global, or an instance when it exists.
void velt_SetValidBitRef(uint8_t on) { VxSetValidBitRef(on); }
void velt_SetModuleType(uint16_t type) { gVeltModuleType = type; }
void velt_SetUpdateTemplateThreshold(uint16_t thr) { gAlgInfor.updateThreshold = thr; }
void velt_SetUpdateTemplateAreaThreshold(uint16_t thr) { gAlgInfor.updateAreaThreshold = thr; }
void velt_SetImprovedFrrEn(uint8_t on) { gAlgInfor.improvedFrrEn = on; }
void velt_SetImprovedLevel(uint8_t level) { gAlgInfor.improvedLevel = level; }
void velt_SetIdentifyExtraHook(VxIdentifyExtraHook hook) { gVeltIdentifyExtraHook = hook; }
void velt_SetFingerStatusCallback(VxFingerStatusCallback callback) { gVeltFingerStatusCallback = callback; }
void velt_SetImageQualityCallback(VxImageQualityCallback callback) { gVeltImageQualityCallback = callback; }
void velt_SetLastIdentifyResult(uint32_t result) {
  gVeltLastIdentifyResult[0] = result;
  gVeltLastIdentifyResult[1] = result;
}

void velt_SetTransferBytesMax(uint32_t bytes) {
  // Without an SPI instance the value is dropped and nothing is logged.
  if (g_vxSpiObj == nullptr) return;
  g_vxSpiObj->TransferBytesMax = bytes;
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:velt_SetTransferBytesMax : %d\n", bytes);
}
void velt_SetHostFlagA(uint8_t value) {
  if (g_vxSpiObj != nullptr) g_vxSpiObj->hostFlagA = value;
}
void velt_SetHostFlagB(uint8_t value) {
  // Flag B goes to both the sensor instance and the SPI instance, each when it exists; flag C goes
  // only to the sensor.
  if (g_vxSensorObj != nullptr) g_vxSensorObj->hostFlagB = value;
  if (g_vxSpiObj != nullptr) g_vxSpiObj->hostFlagB = value;
}
void velt_SetHostFlagC(uint8_t value) {
  if (g_vxSensorObj != nullptr) g_vxSensorObj->hostFlagC = value;
}
void velt_InitStandardDeviationThr(uint32_t thr) {
  if (g_vxSlideEnrollObj != nullptr) g_vxSlideEnrollObj->stdDevThr = thr;
}
void velt_SetUselessLimit(uint8_t limit) {
  if (g_vxSlideEnrollObj != nullptr) g_vxSlideEnrollObj->uselessLimit = limit;
}
void velt_SetSlideEnrollGetImageCnt(uint8_t count) {
  // The global changes even without the slide-enroll instance. velt_InitFpAlg raises it to at
  // least the rescan count and sizes the frame info buffer from it, and a later change does not
  // resize that buffer.
  gVeltSlideFrameCnt = count;
  if (g_vxSlideEnrollObj != nullptr) g_vxSlideEnrollObj->getImageCnt = count;
}

void velt_SetRescanOverlapAreaThreshold(uint8_t thr) {
  // Values above 100 are stored as 100.
  if (VeltConfigInfo* c = Cfg(__func__)) c->rescanOverlapAreaThr = thr > 100 ? 100 : thr;
}

int32_t velt_SetMcuInterrupMode(uint8_t mode) {
  VeltConfigInfo* c = Cfg(__func__);
  // The only record setter here that reports a missing record, returning -1.
  if (c == nullptr) return -1;
  c->interrupt_mode = mode;
  return 0;
}

void velt_SetMLOGOEnhance(uint8_t on) {
  if (VeltConfigInfo* c = Cfg(__func__)) c->mlogoEnhance = Bool(on);
}

void velt_SetImageContrastEnhance(uint8_t on, uint8_t a, uint8_t b) {
  if (VeltConfigInfo* c = Cfg(__func__)) {
    c->contrastEnhanceEn = Bool(on);
    c->contrastEnhanceA = a;
    c->contrastEnhanceB = b;
  }
}

void velt_SetDirtyParameter(uint8_t enable, uint8_t quality, uint8_t cond) {
  if (VeltConfigInfo* c = Cfg(__func__)) {
    c->dirtyEn = enable;
    c->dirtyQuality = quality;
    c->dirtyCond = cond;
  }
}

// ---- computed setters --------------------------------------------------------------------------

void velt_SetImageBit(uint8_t bit) {
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:velt_SetImageBit: %d\n", bit);
  VeltConfigInfo* c = Cfg(__func__);
  if (c == nullptr) return;
  c->imageBit = bit;
  // The record is written first; the SPI layer is told only when its instance exists.
  if (g_vxSpiObj != nullptr) SetImageBit(bit);
}

void velt_set_icinfo(uint8_t id) {
  // The SPI instance's setter logs the id.
  if (g_vxSpiObj != nullptr) velt_set_icinfo_spi(id);
  // No record and no Cfg are involved. The chip id reaches the net selection, the kept copy and
  // the algorithm info even with no record, and the touch is kept.
  VxNetCfgSetSpiChipType(id);
  gVeltChipIdCopy = id;
  VxSetIcInfo(id);
}

namespace {

// Per-size tuning of the feature count, the contrast threshold and the curvature threshold.
struct SizeTuning {
  uint16_t maxFeatures;
  float contrThr;
  uint32_t curvThr;  // 0: left as it is
  bool direct;       // contrThr written without the window check
};

bool IsOneOf(uint32_t v, std::initializer_list<uint32_t> list) {
  for (uint32_t x : list)
    if (v == x) return true;
  return false;
}

// Sizes are checked in order and the first match wins. 96 x 96 sets the contrast directly, and 64
// x 128 matches the second group (0.02, 15). 112 x 48 falls to the pair of lists, which also logs
// the size, and 80 x 134 gets 200 features. Any other size, for example 100 x 100, gets 200
// features, 0.04 and 15.
SizeTuning TuningFor(uint32_t cols, uint32_t rows, bool* infoLine) {
  *infoLine = false;
  auto is = [&](uint32_t c, uint32_t r) { return cols == c && rows == r; };
  if (is(96, 96)) return {160, 0.08f, 0, true};
  if (is(64, 80) || is(64, 64) || is(64, 128) || is(80, 64) || is(80, 128) || is(128, 64) || is(128, 80) || is(88, 88))
    return {160, 0.02f, 15, false};
  if (is(56, 56)) return {160, 0.02f, 20, false};
  if (is(52, 52) || is(50, 50)) return {160, 0.01f, 20, false};
  if (IsOneOf(cols, {36, 40, 48, 112, 120, 128}) && IsOneOf(rows, {36, 40, 48, 112, 120, 128})) {
    *infoLine = true;
    return {160, 0.01f, 10, false};
  }
  if (is(80, 120) || is(80, 134) || is(134, 80)) return {200, 0.02f, 15, false};
  return {200, 0.04f, 15, false};
}

}  // namespace

void velt_SetFpSensorColsRows(uint8_t cols, uint8_t rows) {
  VeltConfigInfo* c = Cfg(__func__);
  if (c == nullptr) return;
  // The size is validated and stored in gAlgInfor first, so a refused size writes nothing to the
  // record or the instances. The arguments are bytes, so each side is at most 255.
  if (VxSetImageSize(cols, rows) != 0) return;
  c->cols = cols;
  c->rows = rows;
  if (g_vxSpiObj != nullptr) velt_set_image_size(cols, rows);
  if (g_vxSensorObj != nullptr) velt_sensor_set_cols_rows(cols, rows);
  bool infoLine = false;
  const SizeTuning t = TuningFor(cols, rows, &infoLine);
  if (infoLine) VX_LOG(VX_LOG_INFO, "veltrix-lib:Image size: %d x %d\n\n", cols, rows);
  // The direct form writes only the contrast threshold and skips the window check; the curvature
  // threshold is left as it is.
  if (t.direct) {
    gAlgInfor.contrThr = t.contrThr;
  } else {
    VxSetContrThrCurvThr(t.contrThr, t.curvThr);
  }
  // The feature count is set for every accepted size.
  VxSetMaxFeatureNum(t.maxFeatures);
}

void velt_SetAlgFarLevel(uint8_t level) {
  VeltConfigInfo* c = Cfg(__func__);
  // An invalid level leaves the record, the match levels and gVeltFarLevelSet unchanged.
  if (c == nullptr || !FarLevelValid(__func__, level)) return;
  c->algFarLevel = level;
  VxSetAlgFarLevel(level);
  gVeltFarLevelSet = 1;
}

void velt_SetUpdateTemplateFarLevel(uint8_t level) {
  VeltConfigInfo* c = Cfg(__func__);
  if (c == nullptr || !FarLevelValid(__func__, level)) return;
  c->updateFarLevel = level;
  VxSetUpdateFarLevel(level);
}

namespace {

int32_t SetNetParam(const char* func, const NetParamInfo* info, int32_t (*install)(const NetFunctionSt*, uint32_t)) {
  if (info == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...err: pNet = null, ret = -1\n", func);
    return -1;
  }
  // One byte longer than the field and zero-filled, so the version prints terminated even when it
  // uses all of the field's bytes.
  char version[sizeof(info->version) + 1] = {};
  std::memcpy(version, info->version, sizeof(info->version));
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...net version = %s\n", func, version);
  // The installer's result is returned as it is.
  return install(info->net, info->length);
}

}  // namespace

int32_t velt_SetNoneFingerNetParam(const NetParamInfo* info) {
  return SetNetParam(__func__, info, NoneFinger_NetStruct_Param_Set);
}

int32_t velt_SetFakeFingerNetParam(const NetParamInfo* info) {
  return SetNetParam(__func__, info, FakeFinger_NetStruct_Param_Set);
}

void velt_SetMcuStateCheckMode(uint8_t mode) {
  // Nothing is sent unless the sensor answers the alive check with 0.
  if (velt_sensor_alive_check() != 0) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:velt set mcu state check mode  failed:\n\n");
    return;
  }
  velt_mcu_set_state_check_mode(mode);
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:velt set mcu state check mode  %d:\n\n", mode);
}

// ---- getters -----------------------------------------------------------------------------------

void velt_GetAlgoApiVersion(uint8_t* buffer) {
  // Copies the 7-character text with its terminating null, 8 bytes, so the buffer must hold 8
  // bytes.
  if (buffer != nullptr) std::memcpy(buffer, "v1.5.7d", 8);
}

void velt_GetClassifierVersion(uint8_t* buffer) {
  static constexpr char kText[] = "Velt ALG fp_classify v2.2.3.0 Alpha";
  static_assert(sizeof(kText) - 1 == 35);
  // Copies the 35 characters without a terminating null, a length the assertion fixes.
  if (buffer != nullptr) std::memcpy(buffer, kText, 35);
}

// This is the per-side limit; the size setter checks the area, 160 x 160.
uint32_t velt_GetImageSizeLimit() { return kImageSizeLimit; }

int32_t velt_GetSpiImageBuf(uint8_t* buffer, uint32_t length) {
  if (buffer == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:input buffer = NULL\n");
    return -1;
  }
  // The SPI buffer holds 25,600 bytes; a longer request copies what there is.
  constexpr uint32_t kSpiBufBytes = 25600;
  // Copies min(length, 25600) bytes, so a request for 30000 gets 25600. With no SPI instance or
  // buffer nothing is copied, and 0 is still returned.
  if (g_vxSpiObj != nullptr && g_vxSpiObj->imageBuf != nullptr)
    std::memcpy(buffer, g_vxSpiObj->imageBuf, length < kSpiBufBytes ? length : kSpiBufBytes);
  return 0;
}

uint8_t velt_GetMcuInterruptMode() {
  const uint8_t mode = velt_fp_GetInterruptMode();
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:velt_GetMcuInterruptMode :%d\n\n", mode);
  return mode;
}

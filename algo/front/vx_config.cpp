/*
 * Owns the single heap configuration record gVeltConfigInfo and prints it back as a script of
 * setter calls. Create frees any earlier record, clears the update and template-input flags and
 * copies kDefaults in, so a pointer kept from an earlier Create must not be used after a later one
 * or after Free. VxFarUpperLevel picks, from a per-level table, the first higher level whose entry
 * is at least five above the given one. The listing reads the record, the SPI object and a few
 * other globals, and writes every line at info level.
 */
#include "front/vx_config.h"

#include <cstring>

#include "image/vx_alloc.h"
#include "image/vx_log.h"
#include "front/vx_setters.h"
#include "front/vx_template_update.h"
#include "state/vx_identify_stat.h"
#include "state/vx_sensor.h"

// Null until Create succeeds and again after Free; the listing reports config = NULL in that
// state.
VeltConfigInfo* gVeltConfigInfo = nullptr;
// Zeroed by each Create together with gVeltTemplateInputFlag.
uint8_t gVeltUpdateFlag = 0;

namespace {

// Starting values of every new record. C++ requires designated initializers in the declaration
// order of VeltConfigInfo, so a field added to the struct goes in the same place here; fields left
// out would be zero-initialized.
constexpr VeltConfigInfo kDefaults = {.cols = 80,
                                      .rows = 64,
                                      .moduleType = 0,
                                      .algoMode = 0,
                                      .enrollMaxTpl = 12,
                                      .algMaxTpl = 48,
                                      .imageQualityScore = 30,
                                      .verifyQualityScore = 30,
                                      .enrollmentTipsEn = 1,
                                      .tipsMinArea = 40,
                                      .tipsMaxArea = 80,
                                      .tipsDelta = 0,
                                      .tipsAngle = 10,
                                      .duplicateCheckEn = 0,
                                      .verifyQuicklyEn = 0,
                                      .spaEn = 1,
                                      .filterEnhanceEn = 0,
                                      .image_repeat_mode = 1,
                                      .imageRescanCnt = 2,
                                      .normalImageRescanCnt = 5,
                                      .rescanOverlapAreaThr = 80,
                                      .enrollAreaThr = 90,
                                      .validAreaScale = 0.9f,
                                      .slideEnrollAreaThr = 80,
                                      .verifyAreaThr = 30,
                                      .verifyValidAreaScale = 0.3f,
                                      .slideIdentifyAreaThr = 80,
                                      .slideIdentifyLowAreaThr = 50,
                                      .validCondScale = 20,
                                      .verifyValidCondScale = 30,
                                      .filterEnhanceCond = 50,
                                      .slideCountThr = 2,
                                      .dirtyEn = 75,
                                      .dirtyQuality = 50,
                                      .dirtyCond = 40,
                                      .interrupt_mode = 0,
                                      .imageBit = 0,
                                      .enrollNonFingerDetect = 0,
                                      .identifyNonFingerDetect = 0,
                                      .nonFingerVer = 0,
                                      .nonFingerFlag = 0,
                                      .enrollNonFingerLevel = 1,
                                      .identifyNonFingerLevel = 1,
                                      .enrollNonFingerNet = 0,
                                      .identifyNonFingerNet = 0,
                                      .fakeFingerMode = 0,
                                      .fakeFingerSensitivity = 0,
                                      .fakeFingerMethod = 0,
                                      .imageSaveEn = 0,
                                      .slide_enroll_en = 0,
                                      .slideEnrollOpt = 0,
                                      .oneSlideEnrollMaxTpls = 12,
                                      .slideEnrollArealapThr = 60,
                                      .slideEnrollSpeedThr = 60,
                                      .slideVerifySpeedThr = 60,
                                      .slideScale = 0.7f,
                                      .fastSlideAccept = 0,
                                      .smallAreaImageUpdateEn = 1,
                                      .algFarLevel = 14,
                                      .updateFarLevel = 15,
                                      .imageNoiseFilter = 0,
                                      .mlogoEnhance = 0,
                                      .contrastEnhanceEn = 0,
                                      .contrastEnhanceA = 0,
                                      .contrastEnhanceB = 0,
                                      .reservedConfig = 0,
                                      .forceIdentifyEn = 1,
                                      .badPixBitRef = 0,
                                      .foreignBodyAttackEn = 1,
                                      .multiAreaMatchEn = 0,
                                      .templateBuffEn = 0,
                                      .templateExtraEn = 1,
                                      .updateTemplateOutsideEn = 1,
                                      .imageStretchEn = 0,
                                      .binImageEnhance = 0,
                                      .classifierOn = 0,
                                      .improveFeatureEn = 0,
                                      .negativeTemplateBuffEn = 0,
                                      .mulTemplateCrossCheckEn = 0,
                                      .abnormalImgDetectMode = 0,
                                      .adjustMatchEn = 1,
                                      .debugInfoSwitch = 0,
                                      .logLevel = 6,
                                      .printFuncTime = 0,
                                      .memoryPoolEn = 0,
                                      .ruberTestEn = 0};

}  // namespace

// Indexed by FAR level: 0 up to index 8, then one more per level, reaching 20 at index 28.
const uint8_t gUpdateFarLevelTable[29] = {0, 0, 0, 0,  0,  0,  0,  0,  0,  1,  2,  3,  4,  5, 6,
                                          7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};

// Scans upward from level + 1 for the first index whose entry is at least table[level] + 5; none
// found gives VX_FAR_LEVEL_MAX, and a level above that limit gives 255. The table needs
// VX_FAR_LEVEL_MAX + 1 entries. With gUpdateFarLevelTable and level 10, table[10] is 2, so the
// scan stops at the first entry of 7, index 15, provided VX_FAR_LEVEL_MAX is at least 15; level 0
// stops at index 13.
uint8_t VxFarUpperLevel(const uint8_t* table, uint8_t level) {
  if (level > VX_FAR_LEVEL_MAX) return 255;
  for (int32_t i = level + 1; i <= VX_FAR_LEVEL_MAX; ++i) {
    // The sum is computed in int, so an entry near 255 cannot wrap around and match early.
    if (table[i] >= table[level] + 5) return static_cast<uint8_t>(i);
  }
  return VX_FAR_LEVEL_MAX;
}

VeltConfigInfo* velt_CreateVeltConfigInfoInstance() {
  // Freeing first makes a repeat call reset everything to defaults, and leaves gVeltConfigInfo
  // null if the allocation below fails.
  velt_FreeVeltConfigInfoInstance();
  gVeltUpdateFlag = 0;
  gVeltTemplateInputFlag = 0;
  // The whole-struct copy from kDefaults sets every member, so the raw block needs no zeroing.
  auto* info = reinterpret_cast<VeltConfigInfo*>(VxSafeAlloc(sizeof(VeltConfigInfo)));
  if (info == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:velt_CreateVeltConfigInfoInstance FAIL!\n");
    return nullptr;
  }
  *info = kDefaults;
  gVeltConfigInfo = info;
  return info;
}

void velt_FreeVeltConfigInfoInstance() {
  VxSafeFree(gVeltConfigInfo);
  // Clearing the pointer keeps the listing and a later Create from seeing freed memory.
  gVeltConfigInfo = nullptr;
}

namespace {

// One "veltrix-lib:name(v1, v2, ...);" line of the listing.
void ShowCall1(const char* name, int32_t a) { VX_LOG(VX_LOG_INFO, "veltrix-lib:%s(%d);\n", name, a); }
// Each value is passed as int32_t, so narrower fields and enums print through %d.
void ShowCall2(const char* name, int32_t a, int32_t b) { VX_LOG(VX_LOG_INFO, "veltrix-lib:%s(%d, %d);\n", name, a, b); }
void ShowCall3(const char* name, int32_t a, int32_t b, int32_t c) {
  VX_LOG(VX_LOG_INFO, "veltrix-lib:%s(%d, %d, %d);\n", name, a, b, c);
}
void ShowCall4(const char* name, int32_t a, int32_t b, int32_t c, int32_t d) {
  VX_LOG(VX_LOG_INFO, "veltrix-lib:%s(%d, %d, %d, %d);\n", name, a, b, c, d);
}

// Logs the version lines through one 64-byte heap buffer: velt_GetAlgoApiVersion fills it for the
// API line and it is zeroed before the last three; no line is logged if the allocation fails, and
// the buffer is freed at the end.
void ShowVersions() {
  auto* text = reinterpret_cast<char*>(VxSafeAlloc(64));
  if (text == nullptr) return;
  VX_LOG(VX_LOG_INFO, "veltrix-lib:algo_core_version                 = %s\n", text);
  velt_GetAlgoApiVersion(reinterpret_cast<uint8_t*>(text));
  VX_LOG(VX_LOG_INFO, "veltrix-lib:algo_api_version                  = %s\n", text);
  std::memset(text, 0, 64);
  VX_LOG(VX_LOG_INFO, "veltrix-lib:none_finger_version               = %s\n", text);
  VX_LOG(VX_LOG_INFO, "veltrix-lib:fake_finger_version               = %s\n", text);
  VX_LOG(VX_LOG_INFO, "veltrix-lib:classifier_version                = %s\n", text);
  VxSafeFree(text);
}

}  // namespace

// Prints the record as setter calls grouped into sections 1 to 9, then the NEON line and the
// versions. Most arguments come from the record, but some come from other globals and some are
// literals, so the listing does not show every field of the record.
void velt_ShowSensorConfig() {
  const VeltConfigInfo* c = gVeltConfigInfo;
  // Without a record only the error line is printed.
  if (c == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...config = NULL\n", "velt_ShowSensorConfig");
    return;
  }
  // Chip type comes from the SPI object, 0 when none exists.
  const int32_t chipType = g_vxSpiObj != nullptr ? g_vxSpiObj->chipType : 0;
  VX_LOG(VX_LOG_INFO, "veltrix-lib://............Sensor And Algo Config............\n");
  // The supported finger count is a literal, not a setting.
  VX_LOG(VX_LOG_INFO, "veltrix-lib:// Support Max Finger Number = %d\n", 5);

  VX_LOG(VX_LOG_INFO, "veltrix-lib:// 1. sensor config.\n");
  VX_LOG(VX_LOG_INFO, "veltrix-lib:velt_SensorResourceCreate();\n");
  // Cols print before rows, in the order the setter name gives.
  ShowCall2("velt_SetFpSensorColsRows", c->cols, c->rows);
  ShowCall1("velt_IcInfoSwitch", chipType);
  ShowCall1("velt_SetImageBit", c->imageBit);
  ShowCall1("velt_SetModuleType", c->moduleType);
  ShowCall1("velt_SetAlgoMode", c->algoMode);
  // The non-finger line prints nonFingerVer with the enroll and identify levels; the detect
  // switches and nets print in sections 2 and 3.
  ShowCall3("velt_SetNonFingerDetect", c->nonFingerVer, c->enrollNonFingerLevel, c->identifyNonFingerLevel);
  // Fake-finger arguments print in the order mode, method, sensitivity.
  ShowCall3("velt_SetFakeFingerDetect", c->fakeFingerMode, c->fakeFingerMethod, c->fakeFingerSensitivity);
  ShowCall1("velt_SetForeignBodyAttackSwitch", c->foreignBodyAttackEn);
  ShowCall1("velt_SpaEn", c->spaEn);
  ShowCall1("velt_SetBadPixBitRef", c->badPixBitRef);
  // Literal argument: this line reads the same whatever the record holds.
  VX_LOG(VX_LOG_INFO, "veltrix-lib:velt_SetValidBitRef(0);\n");
  ShowCall1("velt_SetTemplateExtraEn", c->templateExtraEn);
  ShowCall1("velt_SetAdjustMatchEn", c->adjustMatchEn);

  VX_LOG(VX_LOG_INFO, "veltrix-lib:// 2. enroll config.\n");
  ShowCall1("velt_SetSlideEnrollEn", c->slide_enroll_en);
  ShowCall1("velt_EnrollNonFingerDetect", c->enrollNonFingerDetect);
  ShowCall1("velt_EnrollNonFingerDetectNet", c->enrollNonFingerNet);
  ShowCall1("velt_EnrollmentDuplicateCheckEn", c->duplicateCheckEn);
  ShowCall1("velt_SetFpAlgMaxTpl", c->algMaxTpl);
  ShowCall1("velt_SetEnrollMaxTpl", c->enrollMaxTpl);
  // Float scales print with two decimals and are cast to double explicitly for the variadic call.
  VX_LOG(VX_LOG_INFO, "veltrix-lib:velt_SetImageValidAreaScale(%.2f);\n", static_cast<double>(c->validAreaScale));
  ShowCall1("velt_SetImageQualityScore", c->imageQualityScore);
  ShowCall1("velt_SetImageValidCondScale", c->validCondScale);
  ShowCall1("velt_SetEnrollmentTipsEn", static_cast<int32_t>(c->enrollmentTipsEn));
  ShowCall4("velt_SetEnrollmentTipsParameter", static_cast<int32_t>(c->tipsMinArea),
            static_cast<int32_t>(c->tipsMaxArea), c->tipsDelta, c->tipsAngle);

  VX_LOG(VX_LOG_INFO, "veltrix-lib:// 3 identify config.\n");
  ShowCall1("velt_IdentifyNonFingerDetect", c->identifyNonFingerDetect);
  ShowCall1("velt_IdentifyNonFingerDetectNet", c->identifyNonFingerNet);
  // FAR levels print with a (vx_far_t) cast in the text so the line reads as typed call source.
  VX_LOG(VX_LOG_INFO, "veltrix-lib:velt_SetAlgFarLevel((vx_far_t)%d);\n", c->algFarLevel);
  VX_LOG(VX_LOG_INFO, "veltrix-lib:velt_SetImageVerifyValidAreaScale(%.2f);\n",
         static_cast<double>(c->verifyValidAreaScale));
  ShowCall1("velt_SetImageVerifyQualityScore", c->verifyQualityScore);
  ShowCall1("velt_SetImageVerifyValidCondScale", c->verifyValidCondScale);
  ShowCall1("velt_SetImageRescanCnt", c->imageRescanCnt);
  ShowCall1("velt_SetNormalImageRescanCnt", c->normalImageRescanCnt);
  ShowCall1("velt_SetRescanOverlapAreaThreshold", c->rescanOverlapAreaThr);
  ShowCall1("velt_SetForceIdentifyEnable", c->forceIdentifyEn);
  ShowCall1("velt_SetMultiAreaMatchEn", c->multiAreaMatchEn);
  ShowCall1("velt_SetMulTemplateCrossCheckEn", c->mulTemplateCrossCheckEn);
  ShowCall1("velt_SetTemplateBuffEn", c->templateBuffEn);
  ShowCall1("velt_SetNegativeTemplateBuffEn", c->negativeTemplateBuffEn);
  ShowCall1("velt_SetClassifierOn", c->classifierOn);
  ShowCall1("velt_SetAbnormalImgDetectMode", c->abnormalImgDetectMode);

  VX_LOG(VX_LOG_INFO, "veltrix-lib:// 4. update config.\n");
  // The update FAR level prints the same way as algFarLevel.
  VX_LOG(VX_LOG_INFO, "veltrix-lib:velt_SetUpdateTemplateFarLevel((vx_far_t)%d);\n", c->updateFarLevel);
  ShowCall1("velt_UpdateTemplateOutsideEn", c->updateTemplateOutsideEn);
  ShowCall1("velt_SetSmallAreaImageUpdateEn", c->smallAreaImageUpdateEn);

  VX_LOG(VX_LOG_INFO, "veltrix-lib:// 5. image pre-process config.\n");
  ShowCall1("velt_SetBinImageEnhance", c->binImageEnhance);
  ShowCall3("velt_SetImageContrastEnhance", c->contrastEnhanceEn, c->contrastEnhanceA, c->contrastEnhanceB);
  ShowCall1("velt_SetImageStretchEn", c->imageStretchEn);
  VX_LOG(VX_LOG_INFO, "veltrix-lib:velt_FilterEnhance(%d, %d);\n", c->filterEnhanceEn, c->filterEnhanceCond);
  ShowCall1("velt_SetImproveFeatureEn", c->improveFeatureEn);

  VX_LOG(VX_LOG_INFO, "veltrix-lib:// 6. other config.\n");
  ShowCall1("velt_DebugInfoSwitch", c->debugInfoSwitch);
  ShowCall1("velt_SetLogLevel", c->logLevel);
  ShowCall1("velt_PrintFuncTime", c->printFuncTime);
  ShowCall1("velt_SetImageSaveEn", c->imageSaveEn);
  ShowCall1("velt_SetMcuInterrupMode", c->interrupt_mode);
  // Mode and transfer size are literals, not record fields.
  VX_LOG(VX_LOG_INFO, "veltrix-lib:velt_SetMcuStateCheckMode(1);\n");
  VX_LOG(VX_LOG_INFO, "veltrix-lib:velt_SetTransferBytesMax(7752);\n");
  // The slide frame count comes from gVeltSlideFrameCnt, not the record.
  ShowCall1("velt_SetSlideEnrollGetImageCnt", gVeltSlideFrameCnt);
  VX_LOG(VX_LOG_INFO, "veltrix-lib:velt_InitStandardDeviationThr(15 * 15);\n");
  ShowCall1("velt_SetOneSlideEnrollMaxTpls", c->oneSlideEnrollMaxTpls);
  ShowCall1("velt_SetSlideEnrollArealapThreshold", c->slideEnrollArealapThr);
  ShowCall1("velt_SetSlideEnrollSpeedThreshold", c->slideEnrollSpeedThr);
  ShowCall1("velt_SetSlideVerifySpeedThreshold", c->slideVerifySpeedThr);

  VX_LOG(VX_LOG_INFO, "veltrix-lib:// 7. invalid config.\n");
  ShowCall1("velt_SetImageNoiseFilter", c->imageNoiseFilter);
  ShowCall1("velt_SetMLOGOEnhance", c->mlogoEnhance);
  // Section 7 takes the optimize-identify values from g_vxOptimizeIdentify and prints the dirty,
  // quick-verify, improved-level and update-template lines as literals; the record's dirty and
  // verifyQuickly fields are not read.
  ShowCall3("velt_SetOptimizeIdentifyLevel", g_vxOptimizeIdentify.level, g_vxOptimizeIdentify.a,
            g_vxOptimizeIdentify.b);
  VX_LOG(VX_LOG_INFO, "veltrix-lib:velt_SetDirtyParameter(1, 20, 20);\n");
  VX_LOG(VX_LOG_INFO, "veltrix-lib:velt_VerifyQuicklyEn(1);\n");
  VX_LOG(VX_LOG_INFO, "veltrix-lib:velt_SetImprovedLevel(15);\n");
  VX_LOG(VX_LOG_INFO, "veltrix-lib:velt_SetImprovedFrrEn(1);\n");
  VX_LOG(VX_LOG_INFO, "veltrix-lib:velt_SetUpdateTemplateAreaThreshold(15);\n");
  VX_LOG(VX_LOG_INFO, "veltrix-lib:velt_SetUpdateTemplateThreshold(60);\n");

  VX_LOG(VX_LOG_INFO, "veltrix-lib:// 8. glob config and ai config.\n");
  ShowCall1("velt_SetRuberTestEnable", c->ruberTestEn);
  ShowCall1("velt_SetMemoryPoolEnable", c->memoryPoolEn);
  VX_LOG(VX_LOG_INFO, "veltrix-lib:velt_InitFpAlg();\n");

  VX_LOG(VX_LOG_INFO, "veltrix-lib:// 9. print config.\n");
  VX_LOG(VX_LOG_INFO, "veltrix-lib:velt_ShowSensorConfig();\n");
  VX_LOG(VX_LOG_INFO, "veltrix-lib://............end............\n");
  VX_LOG(VX_LOG_INFO, "veltrix-lib:neon config                       = NEON OFF\n");
  // Versions come last, after the end marker and the NEON line.
  ShowVersions();
}

// The library's configuration record, VeltConfigInfo.
//
// One instance, made with its defaults when the library's resources are created and reached
// through gVeltConfigInfo; the velt_ setters (front/vx_setters.h) write it and every stage reads
// it. velt_ShowSensorConfig prints it as the setter calls that would produce it.
#pragma once

#include <cstddef>
#include <cstdint>

struct VeltConfigInfo {
  uint32_t cols;                     // 80
  uint32_t rows;                     // 64
  uint8_t moduleType;                // 0: only printed
  uint8_t algoMode;                  // 0: the value given, unchanged
  uint8_t enrollMaxTpl;              // 12
  uint8_t algMaxTpl;                 // 48
  uint8_t imageQualityScore;         // 30: enroll quality threshold
  uint8_t verifyQualityScore;        // 30: identify quality threshold
  uint32_t enrollmentTipsEn;         // 1: low byte earlier sub-templates compared, upper half the version
  uint32_t tipsMinArea;              // 40
  uint32_t tipsMaxArea;              // 80
  uint8_t tipsDelta;                 // 0
  uint8_t tipsAngle;                 // 10
  uint8_t duplicateCheckEn;          // 0
  uint8_t verifyQuicklyEn;           // 0
  uint8_t spaEn;                     // 1
  uint8_t filterEnhanceEn;           // 0
  uint8_t image_repeat_mode;         // 1
  uint8_t imageRescanCnt;            // 2
  uint8_t normalImageRescanCnt;      // 5
  uint8_t rescanOverlapAreaThr;      // 80: at most 100
  uint16_t enrollAreaThr;            // 90: validAreaScale * 100, truncated
  float validAreaScale;              // 0.9
  uint16_t slideEnrollAreaThr;       // 80
  uint16_t verifyAreaThr;            // 30: verifyValidAreaScale * 100, truncated
  float verifyValidAreaScale;        // 0.3
  uint16_t slideIdentifyAreaThr;     // 80
  uint16_t slideIdentifyLowAreaThr;  // 50
  uint16_t validCondScale;           // 20: enroll cond threshold
  uint16_t verifyValidCondScale;     // 30: identify cond threshold
  uint16_t filterEnhanceCond;        // 50
  uint32_t slideCountThr;            // 2
  uint8_t dirtyEn;                   // 75
  uint8_t dirtyQuality;              // 50
  uint8_t dirtyCond;                 // 40
  uint8_t interrupt_mode;            // 0
  uint8_t imageBit;                  // 0
  uint8_t enrollNonFingerDetect;     // 0
  uint8_t identifyNonFingerDetect;   // 0
  uint8_t nonFingerVer;              // 0: at most 1
  uint8_t nonFingerFlag;             // 0: read by nothing
  uint8_t enrollNonFingerLevel;      // 1
  uint8_t identifyNonFingerLevel;    // 1
  uint8_t enrollNonFingerNet;        // 0
  uint8_t identifyNonFingerNet;      // 0: 2 when enabled
  uint8_t fakeFingerMode;            // 0: at most 2
  uint8_t fakeFingerSensitivity;     // 0
  uint8_t fakeFingerMethod;          // 0
  uint8_t imageSaveEn;               // 0
  uint8_t slide_enroll_en;           // 0
  uint8_t slideEnrollOpt;            // 0
  uint8_t oneSlideEnrollMaxTpls;     // 12
  uint8_t slideEnrollArealapThr;     // 60
  uint8_t slideEnrollSpeedThr;       // 60
  uint8_t slideVerifySpeedThr;       // 60
  float slideScale;                  // 0.7
  uint8_t fastSlideAccept;           // 0
  uint8_t smallAreaImageUpdateEn;    // 1
  uint8_t algFarLevel;               // 14
  uint8_t updateFarLevel;            // 15
  uint8_t imageNoiseFilter;          // 0
  uint8_t mlogoEnhance;              // 0
  uint8_t contrastEnhanceEn;         // 0
  uint8_t contrastEnhanceA;          // 0
  uint8_t contrastEnhanceB;          // 0
  uint8_t reservedConfig;            // 0: read by nothing
  uint8_t forceIdentifyEn;           // 1
  uint8_t badPixBitRef;              // 0
  uint8_t foreignBodyAttackEn;       // 1
  uint8_t multiAreaMatchEn;          // 0
  uint8_t templateBuffEn;            // 0
  uint8_t templateExtraEn;           // 1
  uint8_t updateTemplateOutsideEn;   // 1
  uint8_t imageStretchEn;            // 0
  uint8_t binImageEnhance;           // 0
  uint8_t classifierOn;              // 0
  uint8_t improveFeatureEn;          // 0
  uint8_t negativeTemplateBuffEn;    // 0
  uint8_t mulTemplateCrossCheckEn;   // 0
  uint8_t abnormalImgDetectMode;     // 0
  uint8_t adjustMatchEn;             // 1
  uint8_t debugInfoSwitch;           // 0: log mode
  uint8_t logLevel;                  // 6: the record's copy; the live level starts at 3
  uint8_t printFuncTime;             // 0
  uint8_t memoryPoolEn;              // 0
  uint8_t ruberTestEn;               // 0
};

// Byte offsets other records and the host rely on.
static_assert(sizeof(VeltConfigInfo) == 128);
static_assert(offsetof(VeltConfigInfo, imageQualityScore) == 12);
static_assert(offsetof(VeltConfigInfo, verifyQualityScore) == 13);
static_assert(offsetof(VeltConfigInfo, enrollmentTipsEn) == 16);
static_assert(offsetof(VeltConfigInfo, tipsMinArea) == 20);
static_assert(offsetof(VeltConfigInfo, tipsMaxArea) == 24);
static_assert(offsetof(VeltConfigInfo, tipsAngle) == 29);
static_assert(offsetof(VeltConfigInfo, duplicateCheckEn) == 30);
static_assert(offsetof(VeltConfigInfo, verifyQuicklyEn) == 31);
static_assert(offsetof(VeltConfigInfo, filterEnhanceEn) == 33);
static_assert(offsetof(VeltConfigInfo, enrollAreaThr) == 38);
static_assert(offsetof(VeltConfigInfo, verifyAreaThr) == 46);
static_assert(offsetof(VeltConfigInfo, verifyValidCondScale) == 58);
static_assert(offsetof(VeltConfigInfo, filterEnhanceCond) == 60);
static_assert(offsetof(VeltConfigInfo, enrollNonFingerDetect) == 73);
static_assert(offsetof(VeltConfigInfo, nonFingerVer) == 75);
static_assert(offsetof(VeltConfigInfo, identifyNonFingerLevel) == 78);
static_assert(offsetof(VeltConfigInfo, enrollNonFingerNet) == 79);
static_assert(offsetof(VeltConfigInfo, fakeFingerMode) == 81);
static_assert(offsetof(VeltConfigInfo, fakeFingerSensitivity) == 82);
static_assert(offsetof(VeltConfigInfo, contrastEnhanceEn) == 102);
static_assert(offsetof(VeltConfigInfo, contrastEnhanceA) == 103);
static_assert(offsetof(VeltConfigInfo, contrastEnhanceB) == 104);
static_assert(offsetof(VeltConfigInfo, forceIdentifyEn) == 106);
static_assert(offsetof(VeltConfigInfo, badPixBitRef) == 107);
static_assert(offsetof(VeltConfigInfo, templateExtraEn) == 111);
static_assert(offsetof(VeltConfigInfo, improveFeatureEn) == 116);
static_assert(offsetof(VeltConfigInfo, mulTemplateCrossCheckEn) == 118);
static_assert(offsetof(VeltConfigInfo, abnormalImgDetectMode) == 119);
static_assert(offsetof(VeltConfigInfo, ruberTestEn) == 125);

// The record, null until created.
extern VeltConfigInfo* gVeltConfigInfo;

// The process-wide update flag that template update reads; record creation clears it.
extern uint8_t gVeltUpdateFlag;

// Frees an existing record, makes a new one with the defaults and clears the update flag. The
// record, or null after "FAIL!" at error level (the old record is gone either way).
VeltConfigInfo* velt_CreateVeltConfigInfoInstance();
// Frees the record; the pointer becomes null.
void velt_FreeVeltConfigInfoInstance();

// ---- FAR levels --------------------------------------------------------------------------------
// A FAR level L selects a pair (L, U): U is the first level above L whose step-table value is at
// least table[L] + 5. Levels 0..28 are accepted; where no level qualifies (24..28) U is 28.
inline constexpr uint8_t VX_FAR_LEVEL_MAX = 28;

// The update step table: nine 0s, then 1..20.
extern const uint8_t gUpdateFarLevelTable[29];

// The upper level of L in table (29 entries); 255 for L above 28.
uint8_t VxFarUpperLevel(const uint8_t* table, uint8_t level);

// ---- listing -----------------------------------------------------------------------------------
// The record as setter calls, at information level. Nothing without a record.
void velt_ShowSensorConfig();

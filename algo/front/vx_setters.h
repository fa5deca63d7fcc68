// The front end's configuration setters and getters, the inner settings setters they call, and the
// public log setters.
//
// A velt_ setter writes the configuration record (front/vx_config.h) and, where the stages read a
// value of their own, the settings record gAlgInfor (state/vx_alg_infor.h) or the sensor
// instances (state/vx_sensor.h). Called before velt_SensorResourceCreate (no record), a setter
// logs "config = NULL" at error level and changes nothing; a setter with a result returns -1.
#pragma once

#include <cstdint>

#include "state/vx_front_state.h"
#include "image/vx_log.h"

// ---- library globals beside the records ------------------------------------------------------
extern uint16_t gVeltModuleType;             // 0
extern uint16_t gVeltChipIdCopy;             // 2: every chip id velt_set_icinfo is given
extern uint8_t gVeltFarLevelSet;             // 0: 1 once a FAR level was set
extern uint8_t gVeltSlideFrameCnt;           // 0: frames a rescan keeps
extern uint32_t gVeltLastIdentifyResult[2];  // -2, -2: the last match result pair
extern uint8_t gVeltNonFingerFlag;           // 0
extern float gVeltNonFingerThr;              // 0.7: non-finger score threshold

typedef int (*VxImageQualityCallback)(uint8_t* frame, uint8_t* quality, uint8_t* area, uint8_t* cond,
                                      uint8_t* contrast);
// The sensor-driven press identification's host functions: the finger status between two attempts
// (0 when the finger has left the sensor; otherwise the host has placed a new frame in slot 0), and
// the extra hook that sees each identification's result, the invalid-area percent of slot 0 and
// the first attempt's area, quality and cond (the last argument is 0).
typedef uint8_t (*VxFingerStatusCallback)(void);
typedef void (*VxIdentifyExtraHook)(int32_t result, int32_t invalidPercent, uint8_t area, uint8_t quality, uint8_t cond,
                                    uint8_t zero);
extern VxImageQualityCallback gVeltImageQualityCallback;
extern VxFingerStatusCallback gVeltFingerStatusCallback;
extern VxIdentifyExtraHook gVeltIdentifyExtraHook;

// ---- inner setters (settings only, never the configuration record) ---------------------------
// FAR levels 0..28; a level above 28 is refused with an error line, nothing changed, result 255.
// Otherwise the result is the upper level (28 when no level qualifies).
uint8_t VxSetAlgFarLevel(uint8_t level);
uint8_t VxSetUpdateFarLevel(uint8_t level);
void VxSetEnrollMaxTpl(uint32_t count);
void VxSetFpAlgMaxTpl(uint32_t count);
void VxSetSpaEn(uint8_t on);
uint8_t VxSetAlgoMode(uint8_t mode);  // 6 and above store 1; returns what it stored
void VxSetForeignBodyAttackSwitch(uint8_t on);
void VxUpdateTemplateOutsideEn(uint8_t on);
void VxSetValidBitRef(uint8_t on);
void VxSetBadPixBitRef(uint8_t value);
// contrThr only for 0.001 < c < 0.2, curvThr only for 10 < k < 30 (compared as float).
void VxSetContrThrCurvThr(float contrThr, uint32_t curvThr);
// Width, height, the classifiers' copy and the small-sensor flag (56, 52 and 50 squares). A side
// of 0 or less, or a frame above 160 x 160 pixels, is refused (error line, nothing changed);
// result 0 or -1.
int32_t VxSetImageSize(int16_t cols, int16_t rows);
uint8_t VxGetAlgFarLevel();
void VxGetFarLevelAndScore(uint8_t* level, uint8_t* score);
void VxGetAlgInfor(void* out);  // intvls, curvThr, sigma, contrThr: 16 bytes

// ---- log (public) --------------------------------------------------------------------------
void velt_DebugInfoSwitch(uint8_t mode);
void velt_SetLogLevel(uint8_t level);
void velt_SetLogCallback(VxLogCallback callback);
void velt_PrintFuncTime(uint8_t flag);
void velt_SetGetTimeCallback(VxClockHook hook);
// Reads the clock hook; 0 without one.
uint32_t VxGetTimeHook();
// "<func><step> cost time = %d ms" at warning level while timing is on, the time taken since
// startMs (VxGetTimeHook); step carries its own separator, e.g. ".........VxTemplateUpdate".
void VxLogCostTime(const char* func, const char* step, uint32_t startMs);

// ---- configuration setters ---------------------------------------------------------------------
void velt_SetEnrollMaxTpl(uint32_t count);
void velt_SetFpAlgMaxTpl(uint32_t count);
void velt_SetForeignBodyAttackSwitch(uint8_t on);
void velt_SetTransferBytesMax(uint32_t bytes);
void velt_SetHostFlagA(uint8_t value);
void velt_SetHostFlagB(uint8_t value);
void velt_SetHostFlagC(uint8_t value);
void velt_InitStandardDeviationThr(uint32_t thr);
void velt_SetIdentifyExtraHook(VxIdentifyExtraHook hook);
void velt_SetFingerStatusCallback(VxFingerStatusCallback callback);
void velt_SetImageQualityCallback(VxImageQualityCallback callback);
void velt_SetModuleType(uint16_t type);
void velt_VerifyQuicklyEn(uint8_t on);
void velt_SpaEn(uint8_t on);
void velt_SetFilterEnhanceEn(uint8_t on);
void velt_SetFilterEnhance(uint8_t on, uint8_t cond);
void velt_SetEnrollmentTipsEn(uint32_t value);
void velt_SetEnrollmentTipsParameter(uint32_t minArea, uint32_t maxArea, uint8_t delta, uint8_t angle);
void velt_SetImageQualityScore(uint8_t score);
void velt_SetImageVerifyQualityScore(uint8_t score);
void velt_EnrollmentDuplicateCheckEn(uint8_t on);
void velt_SetImageValidAreaScale(float scale);
void velt_SetSlideEnrollAreaThreshold(uint16_t thr);
void velt_SetImageValidCondScale(uint16_t cond);
void velt_SetImageVerifyValidCondScale(uint16_t cond);
void velt_SetFilterEnhanceCond(uint8_t cond);
void velt_SetSlideCountThreshold(uint32_t thr);
void velt_SetImageVerifyValidAreaScale(float scale);
void velt_SetSlideIdentifyAreaThreshold(uint16_t thr);
void velt_SetSlideIdentifyLowAreaThreshold(uint16_t thr);
void velt_EnrollNonFingerDetect(uint8_t on);
void velt_EnrollNonFingerDetectNet(uint8_t on);
void velt_IdentifyNonFingerDetect(uint8_t on);
void velt_IdentifyNonFingerDetectNet(uint8_t on);
void velt_SetNonFingerDetectVer(uint8_t ver);
// The second value goes to nonFingerFlag, which nothing reads (the enroll level keeps its value).
void velt_SetNonFingerDetect(uint8_t ver, uint8_t second, uint8_t third);
void velt_SetTrueFalseFingerDetect(uint8_t mode);
void velt_SetFakeFingerDetect(uint8_t mode, uint8_t method, uint8_t sensitivity);
void velt_SetNonFingerLevel(uint8_t flag, uint8_t level);
void velt_SetValidBitRef(uint8_t on);
void velt_SetBadPixBitRef(uint8_t value);
void velt_SetImproveFeatureEn(uint8_t on);
void velt_SetImageStretchEn(uint8_t on);
void velt_SetClassifierOn(uint8_t on);
void velt_SetAbnormalImgDetectMode(uint8_t mode);
void velt_SetNegativeTemplateBuffEn(uint8_t on);
void velt_SetMulTemplateCrossCheckEn(uint8_t on);
void velt_SetAdjustMatchEn(uint8_t on);
void velt_UpdateTemplateOutsideEn(uint8_t on);
void velt_SetReservedConfig(uint8_t value);
void velt_SetForceIdentifyEnable(uint8_t on);
void velt_SetAlgoMode(uint8_t mode);
void velt_SetUpdateTemplateThreshold(uint16_t thr);
void velt_SetUpdateTemplateAreaThreshold(uint16_t thr);
void velt_SetImprovedFrrEn(uint8_t on);
void velt_SetImprovedLevel(uint8_t level);
void velt_SetTemplateBuffEn(uint8_t on);
void velt_SetTemplateExtraEn(uint8_t on);
void velt_SetImageDataFlag(uint8_t mode);
void velt_SetImageRescanCnt(uint8_t count);
void velt_SetNormalImageRescanCnt(uint8_t count);
void velt_SetRescanOverlapAreaThreshold(uint8_t thr);  // at most 100
void velt_SetImageSaveEn(uint8_t on);
void velt_SetSlideEnrollEn(uint8_t value);
void velt_SetSlideEnrollOpt(uint8_t value);
void velt_SetOneSlideEnrollMaxTpls(uint8_t count);
void velt_SetSlideEnrollArealapThreshold(uint8_t thr);
void velt_SetSlideEnrollSpeedThreshold(uint8_t thr);
void velt_SetSlideVerifySpeedThreshold(uint8_t thr);
void velt_SetFastSlideAccept(uint8_t on);
void velt_SetSmallAreaImageUpdateEn(uint8_t on);
void velt_SetSlideEnrollGetImageCnt(uint8_t count);
void velt_SetUselessLimit(uint8_t limit);
void velt_SetSlideScale(float scale);
int32_t velt_SetMcuInterrupMode(uint8_t mode);
void velt_SetImageNoiseFilter(uint8_t value);
void velt_SetMLOGOEnhance(uint8_t on);
void velt_SetImageContrastEnhance(uint8_t on, uint8_t a, uint8_t b);
void velt_SetDirtyParameter(uint8_t enable, uint8_t quality, uint8_t cond);
void velt_SetMultiAreaMatchEn(uint8_t on);
void velt_SetBinImageEnhance(uint8_t on);
void velt_SetLastIdentifyResult(uint32_t result);
// The record's field and the memory-pool switch; takes effect at the next VxInitAlgorithm.
void velt_SetMemoryPoolEnable(uint8_t on);
void velt_SetRuberTestEnable(uint8_t on);

// ---- computed setters --------------------------------------------------------------------------
// Logs, stores imageBit, then asks the chip to switch (the SPI instance changes only when the chip
// answered).
void velt_SetImageBit(uint8_t bit);
// Chip type of the SPI instance = id; ids 0..16 become the chip id and its copy, 17 and above only
// the copy (error line).
void velt_set_icinfo(uint8_t id);
// Sets the size and tunes extraction for it. A side of 0 or a frame above 160 x 160 pixels is
// refused (error line, nothing changed).
void velt_SetFpSensorColsRows(uint8_t cols, uint8_t rows);
// Record field and the match (update) FAR levels; a level above 28 is refused (error line,
// nothing changed).
void velt_SetAlgFarLevel(uint8_t level);
void velt_SetUpdateTemplateFarLevel(uint8_t level);
// A host's net description: its version text, then the record and the record's length (32).
struct NetParamInfo {
  char version[32];  // 0-terminated within the 32 bytes, or cut there
  const struct NetFunctionSt* net;
  uint32_t length;
};
// Install the description's record as the non-finger (fake-finger) net: -1 (logged) for a null
// description, else what the net records' NetStruct setter answers (-1 null record, -2 length
// other than 32, -3 a record that does not fit the chip's model, or the pool's result).
int32_t velt_SetNoneFingerNetParam(const NetParamInfo* info);
int32_t velt_SetFakeFingerNetParam(const NetParamInfo* info);
// Alive check, then the mode to the controller; without host hooks the check fails (error line).
void velt_SetMcuStateCheckMode(uint8_t mode);

// ---- getters -----------------------------------------------------------------------------------
void velt_GetAlgoApiVersion(uint8_t* buffer);     // "v1.5.7d" and its 0 (8 bytes)
void velt_GetClassifierVersion(uint8_t* buffer);  // 35 characters, no terminator
uint32_t velt_GetImageSizeLimit();                // 160
int32_t velt_GetSpiImageBuf(uint8_t* buffer, uint32_t length);
uint8_t velt_GetMcuInterruptMode();

/*
 * Defines the front-end state globals and the accessors that extraction and matching use to read
 * and write them. The flow code and the feature counts are stored unsigned and handed out as
 * int32_t. VxSetSampleFrameArea also copies the area into the update sample record when one
 * exists.
 */
#include "state/vx_front_state.h"

#include "state/vx_template_records.h"

uint32_t gAlgFlow = 0;
uint8_t gMatchCallTag = 0;
uint8_t gImproveFeatureRetry = 0;
uint32_t maxNum = 0;
uint32_t minNum = 0;
uint16_t gSampleFrameArea = 0;
// The initialiser is positional: only the eighth field, baseMatchLevel, starts at 15, and every
// other field, recallEn included, starts at 0.
ST_AutoMatchLevel gAutoMatchLevel = {0, 0, 0, 0, 0, 0, 0, 15, 0, 0, 0};

namespace {
uint8_t gPrintFuncTime = 0;
VxClockHook gGetTimeHook = nullptr;
}  // namespace

int32_t VxAlgFlow() { return static_cast<int32_t>(gAlgFlow); }
void VxSetAlgFlow(int32_t flow) { gAlgFlow = static_cast<uint32_t>(flow); }
uint8_t VxMatchCallTag() { return gMatchCallTag; }
void VxSetMatchCallTag(uint8_t tag) { gMatchCallTag = tag; }
uint8_t VxRecallSwitch() { return gAutoMatchLevel.recallEn; }
void VxSetRecallSwitch(uint8_t on) { gAutoMatchLevel.recallEn = on; }
uint8_t VxContinueSucessMatchNum() { return gAutoMatchLevel.continueSucessMatchNum; }
void VxSetContinueSucessMatchNum(uint8_t count) { gAutoMatchLevel.continueSucessMatchNum = count; }
uint8_t VxBaseFarLevel() { return gAutoMatchLevel.baseMatchLevel; }
void VxSetBaseFarLevel(uint8_t level) { gAutoMatchLevel.baseMatchLevel = level; }
uint8_t VxPrintFuncTime() { return gPrintFuncTime; }
void VxSetPrintFuncTime(uint8_t on) { gPrintFuncTime = on; }
VxClockHook VxGetClockHook() { return gGetTimeHook; }
void VxSetClockHook(VxClockHook hook) { gGetTimeHook = hook; }
// Both conditions are needed: a switch of 1 with no hook registered gives false, and so does a
// registered hook with the switch at 0.
bool VxTimingOn() { return gPrintFuncTime == 1 && gGetTimeHook != nullptr; }
uint8_t VxImproveFeatureRetry() { return gImproveFeatureRetry; }
void VxSetImproveFeatureRetry(uint8_t on) { gImproveFeatureRetry = on; }
int32_t VxLastMaxFeatureNum() { return static_cast<int32_t>(maxNum); }
int32_t VxLastMinFeatureNum() { return static_cast<int32_t>(minNum); }
void VxSetLastFeatureNum(int32_t maxCount, int32_t minCount) {
  maxNum = static_cast<uint32_t>(maxCount);
  minNum = static_cast<uint32_t>(minCount);
}
uint16_t VxSampleFrameArea() { return gSampleFrameArea; }
void VxSetSampleFrameArea(uint16_t area) {
  gSampleFrameArea = area;
  // The null test lets the area be recorded before any update sample exists.
  if (gVeltTempupdateInfor != nullptr) gVeltTempupdateInfor->imageArea = area;
}

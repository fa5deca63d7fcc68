/*
 * Keeps the front end's shared flags, levels and counters in one file-local record, each field
 * reached only through its getter and setter. Values persist across calls until set again,
 * starting from the record's defaults: every field zero or null except the base FAR level, which
 * is 15.
 */
#include "front/vx_front_state.h"

namespace {

struct FrontState {
  int32_t algFlow = 0;
  uint8_t matchCallTag = 0;
  uint8_t recallSwitch = 0;
  uint8_t continueSucessMatchNum = 0;
  // Default 15 until VxSetBaseFarLevel changes it.
  uint8_t baseFarLevel = 15;
  uint8_t printFuncTime = 0;
  VxClockHook clockHook = nullptr;
  uint8_t improveFeatureRetry = 0;
  int32_t lastMaxFeatureNum = 0;
  int32_t lastMinFeatureNum = 0;
  uint16_t sampleFrameArea = 0;
};
FrontState g_state;

}  // namespace

int32_t VxAlgFlow() { return g_state.algFlow; }
void VxSetAlgFlow(int32_t flow) { g_state.algFlow = flow; }
uint8_t VxMatchCallTag() { return g_state.matchCallTag; }
void VxSetMatchCallTag(uint8_t tag) { g_state.matchCallTag = tag; }
uint8_t VxRecallSwitch() { return g_state.recallSwitch; }
void VxSetRecallSwitch(uint8_t on) { g_state.recallSwitch = on; }
uint8_t VxContinueSucessMatchNum() { return g_state.continueSucessMatchNum; }
void VxSetContinueSucessMatchNum(uint8_t count) { g_state.continueSucessMatchNum = count; }
uint8_t VxBaseFarLevel() { return g_state.baseFarLevel; }
void VxSetBaseFarLevel(uint8_t level) { g_state.baseFarLevel = level; }
uint8_t VxPrintFuncTime() { return g_state.printFuncTime; }
void VxSetPrintFuncTime(uint8_t on) { g_state.printFuncTime = on; }
VxClockHook VxGetClockHook() { return g_state.clockHook; }
void VxSetClockHook(VxClockHook hook) { g_state.clockHook = hook; }
// Timing is on only when the print flag is exactly 1 and a clock hook is installed; any other flag
// value, or a null hook, turns it off.
bool VxTimingOn() { return g_state.printFuncTime == 1 && g_state.clockHook != nullptr; }
uint8_t VxImproveFeatureRetry() { return g_state.improveFeatureRetry; }
void VxSetImproveFeatureRetry(uint8_t on) { g_state.improveFeatureRetry = on; }
int32_t VxLastMaxFeatureNum() { return g_state.lastMaxFeatureNum; }
int32_t VxLastMinFeatureNum() { return g_state.lastMinFeatureNum; }
// The two feature counts are only ever written together, through this one setter.
void VxSetLastFeatureNum(int32_t maxNum, int32_t minNum) {
  g_state.lastMaxFeatureNum = maxNum;
  g_state.lastMinFeatureNum = minNum;
}
uint16_t VxSampleFrameArea() { return g_state.sampleFrameArea; }
void VxSetSampleFrameArea(uint16_t area) { g_state.sampleFrameArea = area; }

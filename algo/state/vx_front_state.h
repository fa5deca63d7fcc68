// Front-end state that feature extraction and matching read or write.
//
// The records sit here, below every folder that reads them. Extraction, matching and the front end
// never write the flow code or the call tag directly: they go through the functions below. Each
// function gives its value at load.
#pragma once

#include <cstdint>

// The current flow: 1 image enrollment, 2 identification, 4 and 5 later identification attempts,
// 0 otherwise. Default 0.
int32_t VxAlgFlow();
void VxSetAlgFlow(int32_t flow);

// Tag of the current comparison: 0 forward, 1 reverse identification comparison; 10 and 11 the
// extra-buffer verification (forward, reverse). Default 0.
uint8_t VxMatchCallTag();
void VxSetMatchCallTag(uint8_t tag);

// The globals behind the accessors below (the accessors are the way in for extraction and
// matching).
extern uint32_t gAlgFlow;             // flow stage code
extern uint8_t gMatchCallTag;         // tag of the current comparison
extern uint8_t gImproveFeatureRetry;  // improve-feature pass
extern uint32_t maxNum;               // maxima count of the last extraction
extern uint32_t minNum;               // minima count of the last extraction
extern uint16_t gSampleFrameArea;     // the current sample's area word

// The automatic match-level state: limits, run counters and the levels the FAR-level setters and
// the automatic level updates move between.
struct ST_AutoMatchLevel {
  uint8_t failLimit;     // 6 after VxInitAlgorithm
  uint8_t successLimit;  // 6 after VxInitAlgorithm
  uint8_t continueFailMatchNum;
  uint8_t continueSucessMatchNum;
  uint8_t continueSucessUpdateNum;
  uint8_t lowerMatchLevel;
  uint8_t upperMatchLevel;
  uint8_t baseMatchLevel;  // 15 at load
  uint8_t baseUpdateLevel;
  uint8_t upperUpdateLevel;
  uint8_t recallEn;
};
extern ST_AutoMatchLevel gAutoMatchLevel;

// Recall byte of the adjust-match state: 1 after a FAR-level change, cleared by the identify
// retry flows. Default 0.
uint8_t VxRecallSwitch();
void VxSetRecallSwitch(uint8_t on);

// Consecutive successful matches (adjust-match state). Default 0.
uint8_t VxContinueSucessMatchNum();
void VxSetContinueSucessMatchNum(uint8_t count);

// The FAR level last given to the front end's FAR-level setter. Default 15 (the FAR level's).
uint8_t VxBaseFarLevel();
void VxSetBaseFarLevel(uint8_t level);

// Step timing: the switch (default 0) and the host's clock hook, milliseconds (default null; no
// flow of this system registers one). "cost time" lines are produced only while VxTimingOn().
typedef uint32_t (*VxClockHook)();
uint8_t VxPrintFuncTime();
void VxSetPrintFuncTime(uint8_t on);
VxClockHook VxGetClockHook();
void VxSetClockHook(VxClockHook hook);
// True when the switch is 1 and a clock hook is registered.
bool VxTimingOn();

// 1 only while identification re-extracts a frame for its improve-feature retry. Default 0.
uint8_t VxImproveFeatureRetry();
void VxSetImproveFeatureRetry(uint8_t on);

// Maxima and minima counts of the last extraction. Default 0, 0.
int32_t VxLastMaxFeatureNum();
int32_t VxLastMinFeatureNum();
void VxSetLastFeatureNum(int32_t maxNum, int32_t minNum);

// Frame-area word of the current sample (written by extraction). Default 0. The setter also writes
// the update sample's image area (gVeltTempupdateInfor, state/vx_template_records.h) when it exists.
uint16_t VxSampleFrameArea();
void VxSetSampleFrameArea(uint16_t area);

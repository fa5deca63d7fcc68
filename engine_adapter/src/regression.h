// The regression sample dump: a facility that collects test material (raw controller images, 8-bit
// bitmaps, marker files) under c:\ProgramData\veltrix. The engine slots call these entry points at
// fixed places; with the regression switch off (the default, and nothing sets it) they do nothing,
// except the marker files, which follow the registry value RegressionEnable.
//
// The dump's state (switch, finger number, capture index) is defined with the entry points; the
// engine slots write the finger number and the capture index.
#pragma once

#include <cstdint>

#include "platform/windows.h"

// Outcomes handed to the capture hook.
enum RegressionOutcome : uint32_t {
  kRegressionEnrollFailed = 0,
  kRegressionEnrollAccepted = 1,
  kRegressionIdentifyFailed = 2,
  kRegressionIdentifyMatched = 3,
};

// Marker kinds of vx_common_rwbmp_DeleteorEnrollFailCmd.
enum RegressionMarker : uint32_t {
  kRegressionMarkerCancel = 0,
  kRegressionMarkerDelete = 1,
};

extern uint8_t g_regression_switch;          // the dump's switch, 0
extern uint16_t g_regression_capture_index;  // capture index of the dump folder

// Attach: creates the dump root.
void vx_common_rwbmp_init();
// Attach: takes the dump folder and the capture index recorded in the index file.
void vx_common_rwbmp_GetSubDirection();
// AcceptSampleData (identify purpose, empty record list): a new time-stamped dump folder.
void vx_common_rwbmp_CreateSubDirection();
// Detach: records the capture index in the index file.
void vx_common_rwbmp_saveRegressioncaptureIndex();
// AcceptSampleData, IdentifyFeatureSet, UpdateEnrollment: one captured image and its outcome.
bool capture_done_hook(HANDLE sensor, uint32_t width, uint32_t height, const uint8_t* pixels,
                       RegressionOutcome outcome);
// DiscardEnrollment (CANCEL) and RefreshCache after a failed query (DELETE): an empty marker file.
void vx_common_rwbmp_DeleteorEnrollFailCmd(RegressionMarker kind);
// Not called by the engine: a raw controller image to a .bin file, the same with a caller-given
// name, an 8-bit image to a .bmp file, a .bmp file back into a top-down buffer.
int vx_common_rwbmp_saveRegressionRawdata(HANDLE sensor, uint32_t width, uint32_t height);
int vx_common_rwbmp_saveRegressionRawdataEx(HANDLE sensor, uint32_t width, uint32_t height, const char* name);
int vx_common_rwbmp_saveRegressionRawsamplesBMP(const char* name, const uint8_t* pixels, uint32_t width,
                                                uint32_t height);
int vx_common_rwbmp_readBmp(const char* path, uint8_t* buffer, uint32_t bufferSize);
// True when the DWORD RegressionEnable under the adapter's registry key is present and non-zero.
bool is_regression_enable();

// The prepared dump folder ("c:\ProgramData\veltrix\<stamp>"), empty while none is prepared.
const char* regression_dump_folder();
// Back to the state of a fresh process: switch off, no folder, counters and finger number 0 (tests).
void regression_reset();

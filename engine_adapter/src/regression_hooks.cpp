// The regression dump's entry points while the dump is not built: every call does nothing.
#include "regression.h"

// Starts at 0 and no code here changes it, so every entry point below stays inert.
uint8_t g_regression_switch = 0;
// Defined here beside the switch; the engine slots write it and no function in this file reads it.
uint32_t g_regression_finger = 0;
uint16_t g_regression_capture_index = 0;

void vx_common_rwbmp_init() {}
void vx_common_rwbmp_GetSubDirection() {}
void vx_common_rwbmp_CreateSubDirection() {}
void vx_common_rwbmp_saveRegressioncaptureIndex() {}
// Reports success for every captured image.
bool capture_done_hook(HANDLE, uint32_t, uint32_t, const uint8_t*, RegressionOutcome) { return true; }
void vx_common_rwbmp_DeleteorEnrollFailCmd(RegressionMarker) {}
// The three writers return 0 without writing a file.
int vx_common_rwbmp_saveRegressionRawdata(HANDLE, uint32_t, uint32_t) { return 0; }
int vx_common_rwbmp_saveRegressionRawdataEx(HANDLE, uint32_t, uint32_t, const char*) { return 0; }
int vx_common_rwbmp_saveRegressionRawsamplesBMP(const char*, const uint8_t*, uint32_t, uint32_t) { return 0; }
// The reader alone returns -1 and leaves the buffer untouched.
int vx_common_rwbmp_readBmp(const char*, uint8_t*, uint32_t) { return -1; }
// Returns false whatever the registry holds.
bool is_regression_enable() { return false; }

/*
 * Defines the logging globals that VX_LOG reads, with setters that overwrite each one unchecked.
 */
#include "image/vx_log.h"

uint8_t g_vxLogMode = 0;
int32_t g_vxLogLevel = 3;
VxLogCallback g_vxLogCallback = nullptr;

void VxSetLogMode(uint8_t mode) { g_vxLogMode = mode; }
void VxSetLogLevel(int32_t level) { g_vxLogLevel = level; }
void VxSetLogCallback(VxLogCallback callback) { g_vxLogCallback = callback; }

// Display, session and suspend notifications as the device start and stop use them. Thin for now: the display
// notification registers nothing, the hidden-window thread only waits for its quit message, the console session
// counts as unlocked and the Windows version is not read (so no named event is created).
#pragma once

#include <cstdint>

#include "CBiometricDevice.h"
#include "platform/windows.h"

NTSTATUS kq_PowerNotificationInit(CBiometricDevice* ctx);
NTSTATUS kq_PowerNotificationDeInit(CBiometricDevice* ctx);
// Starts the hidden-window thread (handle in the context).
NTSTATUS RegisterNullWindows(CBiometricDevice* ctx);
// Posts the hidden-window thread its quit message and waits until it has ended; the handle is closed and cleared.
// ReleaseHardware calls it before the context goes away.
void kq_null_window_stop(CBiometricDevice* ctx);
bool IsConsoleSessionLocked(CBiometricDevice* ctx);
bool GetNtVersionNumbers(CBiometricDevice* ctx, uint32_t* major, uint32_t* minor, uint32_t* build, uint32_t* revision);

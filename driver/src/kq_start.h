// The controller part of the device start and stop: PrepareHardware's wake-up, bring-up (up to 101 attempts) and
// the start-up of an application controller (touch latch, sensor reset, notifications, monitor thread), and the
// threads ReleaseHardware stops. The session and display handling they call: kq_power_notify.h.
#pragma once

#include <cstdint>

#include "platform/windows.h"
#include "src/CBiometricDevice.h"
#include "wdf/wdf.h"

inline constexpr int KQ_BRINGUP_ATTEMPTS = 101;
inline constexpr DWORD KQ_MONITOR_PERIOD_MS = 2000;
inline constexpr DWORD KQ_MONITOR_IDLE_MS = 10000;  // bulk inactivity before the monitor gives the device back

// The line the start logs for this Windows build and revision.
const char* kq_windows_version_line(uint32_t build, uint32_t revision);

// A driver thread that ReleaseHardware stops: its stop event (created when null, reset) and the thread running proc
// with the context; null (logged for func) when the thread cannot be created.
HANDLE kq_thread_start(LPTHREAD_START_ROUTINE proc, CBiometricDevice* ctx, HANDLE& stopEvent, const char* func);
// Sets the stop event, waits until the thread has ended, closes both handles and clears them. Nothing when the
// thread handle is null.
void kq_thread_stop(HANDLE& thread, HANDLE& stopEvent);

// Steps 8 to 10 of PrepareHardware. Returns the status of the last bring-up attempt (the start's result).
NTSTATUS kq_device_start_controller(CBiometricDevice* ctx, WDFDEVICE device);

// The monitor thread: gives a held stop-idle reference back when no bulk transfer came for 10 s and no capture is
// pending; leaves when the context is released or the device was surprise-removed.
DWORD WINAPI monitorThreadProc(LPVOID context);
// ReleaseHardware: tells the monitor thread to leave and waits for it; its handle is closed and cleared.
void kq_monitor_stop(CBiometricDevice* ctx);

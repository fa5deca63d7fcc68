// sensorwatch: the reader watchdog service. It tells the reader driver through the named event
// "Global\dururuViri_gEvent" when the system suspends, restarts a reader (setup class "Biometric", instance id with
// "VID_7C1E" or "VEN_VLX") that reports a device problem, and, when no reader is present after the display came
// on, resets the USB devices that enumerated without an identity ("VID_0000") and asks for the device tree to be
// enumerated again. It has no configuration: every constant is built in.
#pragma once

#include <cstdint>

#include "platform/windows.h"

inline constexpr const char* kSrvcServiceName = "DuruRuViri";
inline constexpr const WCHAR* kSrvcServiceNameW = u"DuruRuViri";
inline constexpr const WCHAR* kSrvcEventName = u"Global\\dururuViri_gEvent";
inline constexpr DWORD kSrvcServiceType = SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS;  // 0x110
inline constexpr DWORD kSrvcControlsAccepted =
    SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE | SERVICE_ACCEPT_SHUTDOWN;  // 7
inline constexpr DWORD kSrvcLoopMs = 2000;
inline constexpr DWORD kSrvcRestartPauseMs = 100;
inline constexpr DWORD kSrvcUnknownPauseMs = 200;
inline constexpr DWORD kSrvcUnknownSettleMs = 1000;
inline constexpr DWORD kSrvcRefreshWindowMs = 9999;
inline constexpr DWORD kSrvcStartGraceMs = 300;

// ChangeDeviceState's states.
inline constexpr int kSrvcEnable = 1;
inline constexpr int kSrvcDisable = 2;

// The program: logs its start and arguments; with "USER_MODE" in the first argument it sleeps forever; otherwise it
// registers the display-state and suspend/resume callbacks and runs the service dispatcher. Returns 0 when the
// dispatcher returns.
int SrvcMain(int argc, char** argv);

// The service's entry and control handler. Stop and shutdown report SERVICE_STOP_PENDING and wake the loop; the
// service ends its check in progress, removes its power registrations and reports SERVICE_STOPPED. Pause holds the
// device checks (SERVICE_PAUSED), continue lets them run again (SERVICE_RUNNING).
void WINAPI ServiceMain(DWORD argc, LPWSTR* argv);
void WINAPI ServiceCtrlHandler(DWORD control);

// Power callbacks (return 0).
ULONG CALLBACK DisplayStateCallback(PVOID context, ULONG type, PVOID setting);
ULONG CALLBACK SuspendResumeCallback(PVOID context, ULONG type, PVOID setting);

// True when a reader was found or an unidentified USB device was reset.
bool CheckReaderDevice();
// Enables (1) or disables (2) the device through the class installer; 0 or the system error code.
DWORD ChangeDeviceState(HDEVINFO deviceList, PSP_DEVINFO_DATA device, int state);

// Levels 0 and 1 are dropped; a line is at most 1023 characters, sent to the debugger output.
void SrvcLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

namespace sensorwatch {
// Back to the state of a fresh process: display off, no reset allowed, no debounce, no display-on tick, start tick
// now, no service status, nothing waiting to be enabled again.
void ResetState();
}  // namespace sensorwatch

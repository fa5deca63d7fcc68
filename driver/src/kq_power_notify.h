// Display, session and suspend notifications, the console lock state and the Windows version.
//
// Four channels, set up at start-up: the console display-state power notification (PowerNotificationCallback),
// a hidden window on its own thread for session changes (NullWindowProc), a thread waiting on the named suspend
// event "Global\dururuViri_gEvent" (PowerResumeThreadProc), and the console session's lock state
// (IsConsoleSessionLocked). Each change adjusts the driver-wide flags the capture thread reads and sends the
// controller the matching commands under the spi-mutex.
#pragma once

#include <cstdint>

#include "platform/windows.h"
#include "src/CBiometricDevice.h"

inline constexpr const char* KQ_SUSPEND_EVENT_NAME = "Global\\dururuViri_gEvent";
inline constexpr const char* KQ_NULL_WINDOW_CLASS = "MyWindowClass";
inline constexpr const char* KQ_NULL_WINDOW_TITLE = "MyWindow";
inline constexpr const char* KQ_NTDLL_PATH = "C:\\WINDOWS\\SYSTEM32\\NTDLL.DLL";

// Product version of the system's ntdll. False (outputs 0) when it has no version resource; true otherwise, with
// outputs 0 when the resource could not be read or queried. False with the outputs untouched when no memory.
bool GetNtVersionNumbers(CBiometricDevice* ctx, uint32_t* major, uint32_t* minor, uint32_t* build, uint32_t* revision);

// Display-state notification. Init always succeeds (a failure is logged); DeInit returns 0xC00000E5 on failure
// and nothing when no registration was obtained.
NTSTATUS kq_PowerNotificationInit(CBiometricDevice* ctx);
NTSTATUS kq_PowerNotificationDeInit(CBiometricDevice* ctx);
ULONG CALLBACK PowerNotificationCallback(PVOID context, ULONG type, PVOID setting);

// The hidden window and its thread.
NTSTATUS RegisterNullWindows(CBiometricDevice* ctx);
DWORD WINAPI RegisterNullWindowThread(LPVOID context);
LRESULT CALLBACK NullWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Ends the hidden-window thread: with the context's released flag set, wakes its message loop and joins it (at
// most timeoutMs), then closes the handle. Called by the release after it set the released flag.
void kq_NullWindowsStop(CBiometricDevice* ctx, DWORD timeoutMs = 5000);
DWORD WINAPI ResumeIdleThreadProc(LPVOID context);
// Starts a resume-idle thread for the context and keeps its handle.
void kq_resume_idle_thread_start(CBiometricDevice* ctx);
// Ends every resume-idle thread still running (they leave without touching the context) and joins them; called by
// the release before the context goes away.
void kq_resume_idle_threads_stop();

// The suspend event and its thread.
NTSTATUS RegisterPowerResume(CBiometricDevice* ctx);
DWORD WINAPI PowerResumeThreadProc(LPVOID context);
// Ends the RS thread: with the released flag set, sets the named event and joins the thread (at most timeoutMs),
// then closes the thread handle. The named event itself stays for the release to close.
void kq_PowerResumeStop(CBiometricDevice* ctx, DWORD timeoutMs = 5000);

// True when the console session is locked: query succeeded with data and the record is not (level 1 with session
// flags other than WTS_SESSIONSTATE_LOCK).
bool IsConsoleSessionLocked(CBiometricDevice* ctx);

// The notification context (set by RegisterNullWindows).
CBiometricDevice* kq_notification_context();
void kq_set_notification_context(CBiometricDevice* ctx);

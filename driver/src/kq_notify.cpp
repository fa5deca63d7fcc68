// Display, session and suspend notifications: the thin forms the device start and stop call.
#include "kq_notify.h"

#include "kq_start.h"

namespace {

// Handed to both kq_thread_start and kq_thread_stop; signalling it is what ends
// RegisterNullWindowThread.
HANDLE g_windowQuit = nullptr;  // the hidden window's quit message

// Creates no window: the thread only blocks until the quit handle is signalled.
DWORD WINAPI RegisterNullWindowThread(LPVOID) {
    WaitForSingleObject(g_windowQuit, INFINITE);
    return 0;
}

}  // namespace

// Both hooks do nothing and report success, so the start and stop paths never fail here.
NTSTATUS kq_PowerNotificationInit(CBiometricDevice*) { return STATUS_SUCCESS; }
NTSTATUS kq_PowerNotificationDeInit(CBiometricDevice*) { return STATUS_SUCCESS; }

NTSTATUS RegisterNullWindows(CBiometricDevice* ctx) {
    ctx->hiddenWindowThread =
        kq_thread_start(RegisterNullWindowThread, ctx, g_windowQuit, "CBiometricDevice::RegisterNullWindows");
    // A failed thread start leaves a null handle, and the fixed error status is returned instead
    // of success.
    return ctx->hiddenWindowThread != nullptr ? STATUS_SUCCESS : static_cast<NTSTATUS>(0xC00000E5u);
}

void kq_null_window_stop(CBiometricDevice* ctx) { kq_thread_stop(ctx->hiddenWindowThread, g_windowQuit); }

// Always false, so callers never see a locked session.
bool IsConsoleSessionLocked(CBiometricDevice*) { return false; }

// Zeros every output and reports failure, so callers get no version numbers.
bool GetNtVersionNumbers(CBiometricDevice*, uint32_t* major, uint32_t* minor, uint32_t* build, uint32_t* revision) {
    *major = *minor = *build = *revision = 0;
    return false;
}

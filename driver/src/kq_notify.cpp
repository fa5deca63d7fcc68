// Display, session and suspend notifications: the thin forms the device start and stop call.
#include "kq_notify.h"

#include "kq_drv_log.h"

namespace {

HANDLE g_windowQuit = nullptr;  // the hidden window's quit message

DWORD WINAPI RegisterNullWindowThread(LPVOID) {
    WaitForSingleObject(g_windowQuit, INFINITE);
    return 0;
}

}  // namespace

NTSTATUS kq_PowerNotificationInit(CBiometricDevice*) { return STATUS_SUCCESS; }
NTSTATUS kq_PowerNotificationDeInit(CBiometricDevice*) { return STATUS_SUCCESS; }

NTSTATUS RegisterNullWindows(CBiometricDevice* ctx) {
    constexpr const char* func = "CBiometricDevice::RegisterNullWindows";
    if (g_windowQuit == nullptr) g_windowQuit = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ResetEvent(g_windowQuit);
    ctx->hiddenWindowThread = CreateThread(nullptr, 0, RegisterNullWindowThread, ctx, 0, nullptr);
    if (ctx->hiddenWindowThread == nullptr) {
        KQ_DRV_ERR(func, "CreateThread(..) = '%x' failed.", static_cast<unsigned>(GetLastError()));
        return static_cast<NTSTATUS>(0xC00000E5u);
    }
    return STATUS_SUCCESS;
}

void kq_null_window_stop(CBiometricDevice* ctx) {
    if (ctx->hiddenWindowThread == nullptr) return;
    SetEvent(g_windowQuit);
    WaitForSingleObject(ctx->hiddenWindowThread, INFINITE);
    CloseHandle(ctx->hiddenWindowThread);
    ctx->hiddenWindowThread = nullptr;
    CloseHandle(g_windowQuit);
    g_windowQuit = nullptr;
}

bool IsConsoleSessionLocked(CBiometricDevice*) { return false; }

bool GetNtVersionNumbers(CBiometricDevice*, uint32_t* major, uint32_t* minor, uint32_t* build, uint32_t* revision) {
    *major = *minor = *build = *revision = 0;
    return false;
}

// Idle control.
#include "kq_idle.h"

#include "kq_CriticalSection.h"
#include "kq_drv_log.h"
#include "kq_drv_state.h"

namespace {

kq_CriticalSection g_stopIdleLock;
kq_CriticalSection g_resumeIdleLock;

// Holds one of the idle locks, counted in g_logSectionCount while held.
class IdleSection {
public:
    explicit IdleSection(kq_CriticalSection& cs) : lock_(cs) { ++g_logSectionCount; }
    ~IdleSection() { --g_logSectionCount; }
    IdleSection(const IdleSection&) = delete;
    IdleSection& operator=(const IdleSection&) = delete;

private:
    kq_CriticalSectionLock lock_;
};

WDFDEVICE deviceOf(const CBiometricDevice* ctx) {
    return ctx != nullptr ? static_cast<WDFDEVICE>(ctx->device) : nullptr;
}

bool mayResume(WDFDEVICE device) { return device != nullptr && g_stopIdleHeld && g_d0State == KQ_D0_IN; }

// Gives the reference back and waits (bounded) until the device has gone idle.
void resume(WDFDEVICE device, const char* enter, const char* leave) {
    DriverLog(2, KQ_DRV_TASK, "%s", enter);
    ResetEvent(g_hPowerTransitionEvent);
    --g_stopIdleCount;
    WdfDeviceResumeIdle(device);
    WaitForSingleObject(g_hPowerTransitionEvent, KQ_POWER_TRANSITION_WAIT_MS);
    g_stopIdleHeld = 0;
    DriverLog(2, KQ_DRV_TASK, "%s", leave);
}

}  // namespace

void vx_feature_iocontrol_StopIdle(CBiometricDevice* ctx) {
    IdleSection section(g_stopIdleLock);
    const WDFDEVICE device = deviceOf(ctx);
    if (device == nullptr || g_stopIdleHeld) return;
    DriverLog(2, KQ_DRV_TASK, "[Driver] I StopIdle===>");
    g_skipRestartCheck = 1;
    if (NT_SUCCESS(WdfDeviceStopIdle(device, TRUE))) {
        ++g_stopIdleCount;
        g_skipRestartCheck = 0;
        g_stopIdleHeld = 1;
    } else {
        KQ_DRV_ERR("vx_feature_iocontrol_StopIdle", "Stop idle fail");
    }
    DriverLog(2, KQ_DRV_TASK, "[Driver] I StopIdle<===");
}

void vx_feature_iocontrol_StopIdleEx(WDFDEVICE device) {
    IdleSection section(g_stopIdleLock);
    if (device == nullptr || g_stopIdleHeld || g_d0State != KQ_D0_OUT) return;
    DriverLog(2, KQ_DRV_TASK, "[Driver] I StopIdleEx===>");
    ResetEvent(g_hPowerTransitionEvent);
    g_skipRestartCheck = 1;
    if (NT_SUCCESS(WdfDeviceStopIdle(device, TRUE))) {
        WaitForSingleObject(g_hPowerTransitionEvent, KQ_POWER_TRANSITION_WAIT_MS);
        ++g_stopIdleCount;
        g_stopIdleHeld = 1;
        g_skipRestartCheck = 0;
    } else {
        KQ_DRV_ERR("vx_feature_iocontrol_StopIdleEx", "Stop idle fail");
        SetEvent(g_hPowerTransitionEvent);
        WaitForSingleObject(g_hPowerTransitionEvent, KQ_POWER_TRANSITION_WAIT_MS);
    }
    DriverLog(2, KQ_DRV_TASK, "[Driver] I StopIdleEx<===");
}

void ResumeIdle(CBiometricDevice* ctx) {
    IdleSection section(g_resumeIdleLock);
    if (mayResume(deviceOf(ctx))) resume(deviceOf(ctx), "[Driver] I ResumeIdle===>", "[Driver] I ResumeIdle<===");
}

void ResumeIdleEx(WDFDEVICE device) {
    IdleSection section(g_resumeIdleLock);
    if (mayResume(device)) resume(device, "[Driver] I ResumeIdleEx===>", "[Driver] I ResumeIdleEx<===");
}

void ResumeIdleWithPolicySetting(CBiometricDevice* ctx) {
    IdleSection section(g_resumeIdleLock);
    if (mayResume(deviceOf(ctx)))
        resume(deviceOf(ctx), "[Driver] I ResumeIdleWithPolicySetting===>",
               "[Driver] I ResumeIdleWithPolicySetting<===");
}

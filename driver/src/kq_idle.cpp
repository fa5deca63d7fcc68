// Idle control.
#include "src/kq_idle.h"

#include "common/kq_CriticalSection.h"
#include "src/kq_drv_log.h"
#include "src/kq_drv_state.h"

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

void kq_power_up_done() {
  ++g_powerUpCount;
  if (HANDLE transition = g_hPowerTransitionEvent.load()) SetEvent(transition);
}

// The event alone cannot tell: a power-up started by someone else (a remote wake) may end between the test for D0
// and the reset of the event, and its set would be lost. The count of power-ups ended decides; the event only wakes.
void kq_wait_power_up_since(uint32_t seen, DWORD ms) {
  const ULONGLONG deadline = GetTickCount64() + ms;
  while (g_powerUpCount.load() == seen) {
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) return;
    HANDLE transition = g_hPowerTransitionEvent.load();
    if (transition == nullptr) return;
    if (WaitForSingleObject(transition, static_cast<DWORD>(deadline - now)) != WAIT_OBJECT_0) return;
    if (g_powerUpCount.load() == seen) Sleep(1);  // set by a D0 exit: not the power-up waited for
  }
}

void vx_feature_iocontrol_StopIdleEx(WDFDEVICE device) {
  IdleSection section(g_stopIdleLock);
  // Taken before the test for D0: every power-up that ends after the device was seen out of D0 counts.
  const uint32_t seen = g_powerUpCount.load();
  if (device == nullptr || g_stopIdleHeld || g_d0State != KQ_D0_OUT) return;
  DriverLog(2, KQ_DRV_TASK, "[Driver] I StopIdleEx===>");
  ResetEvent(g_hPowerTransitionEvent);
  g_skipRestartCheck = 1;
  if (NT_SUCCESS(WdfDeviceStopIdle(device, TRUE))) {
    kq_wait_power_up_since(seen, KQ_POWER_TRANSITION_WAIT_MS);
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
    resume(deviceOf(ctx), "[Driver] I ResumeIdleWithPolicySetting===>", "[Driver] I ResumeIdleWithPolicySetting<===");
}

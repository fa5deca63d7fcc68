// The controller part of the device start and stop.
#include "src/kq_start.h"

#include <cstring>

#include "src/kq_bringup.h"
#include "src/kq_drv_log.h"
#include "src/kq_drv_state.h"
#include "src/kq_idle.h"
#include "src/kq_power_notify.h"
#include "src/kq_sc_cmd.h"
#include "src/kq_spi_mutex.h"
#include "src/kq_usb_target.h"

namespace {

constexpr const char* kPrepareHardware = "CBiometricDevice::WinbioDriverEvtDevicePrepareHardware";

// Ends the monitor thread's wait at once when ReleaseHardware stops it.
HANDLE g_monitorStop = nullptr;

// Step 10.5: the Windows version decides which notifications the driver uses.
void windowsVersionChecks(CBiometricDevice* ctx) {
  uint32_t major = 0, minor = 0, build = 0, revision = 0;
  // When the version query fails, nothing is logged and no power-resume registration is made.
  if (!GetNtVersionNumbers(ctx, &major, &minor, &build, &revision)) return;
  DriverLog(2, KQ_DRV_TASK, "[Driver] I Windows Version = %d.%d.%d.%d\n", static_cast<int>(major),
            static_cast<int>(minor), static_cast<int>(build), static_cast<int>(revision));
  DriverLog(2, KQ_DRV_TASK, "%s", kq_windows_version_line(build, revision));
  // Only builds above 26099 register for power resume: 26100 registers, 26099 does not.
  if (build > 26099) (void)RegisterPowerResume(ctx);
}

// Step 10: an application controller that got no firmware just now.
void applicationStart(CBiometricDevice* ctx, WDFDEVICE device) {
  {
    // Each step takes the spi-mutex in its own scope, so the notification and thread set-up
    // further down run without holding it. A finger status of 1 latches a touch.
    KqSpiLock lock;
    if (kq_sc_query_finger_status(ctx) == 1) g_touchLatched = 1;
  }
  // On an unlocked console with the display on, the latch is dropped again and the controller's
  // touch is cleared.
  if (!IsConsoleSessionLocked(ctx) && g_displayOn != 0) {
    g_touchLatched = 0;
    KqSpiLock lock;
    (void)kq_sc_ClearTouch(ctx);
  }
  {
    KqSpiLock lock;
    (void)kq_sc_Sensor_Initial(ctx);
    (void)kq_sc_CmdEnrollDiscard(ctx);
  }
  (void)kq_PowerNotificationInit(ctx);
  (void)RegisterNullWindows(ctx);
  windowsVersionChecks(ctx);
  (void)g_scUsbWRObj.DisableRemoteWake(device);

  // This is the last step, so the monitor starts only after the controller is set up. A null
  // handle is logged by kq_thread_start and stored as it is.
  ctx->monitorThread = kq_thread_start(monitorThreadProc, ctx, g_monitorStop, kPrepareHardware);
}

}  // namespace

NTSTATUS kq_device_start_controller(CBiometricDevice* ctx, WDFDEVICE device) {
  // Every bulk transfer powers the device up first when it has left D0 (not during the start: g_idleDevice is
  // set at its end).
  kq_usb_set_transfer_stop_idle(vx_feature_iocontrol_StopIdleEx);
  {
    KqSpiLock lock;
    (void)kq_sc_st_config_power_mode(ctx, KQ_POWER_MODE_WAKEUP);
  }

  NTSTATUS status = STATUS_UNSUCCESSFUL;
  // Each attempt holds the spi-mutex only for itself. The loop ends on success or on
  // STATUS_NO_SUCH_DEVICE and otherwise runs all 101 attempts, with status keeping the last
  // result.
  for (int attempt = 1; attempt <= KQ_BRINGUP_ATTEMPTS; ++attempt) {
    {
      KqSpiLock lock;
      status = kq_device_init_driver(ctx, device);
    }
    if (NT_SUCCESS(status)) {
      DriverLog(2, KQ_DRV_TASK, "[Driver] I Device init success");
      break;
    }
    KQ_DRV_ERR(kPrepareHardware, "kq_device_init_driver failed.");
    if (status == STATUS_NO_SUCH_DEVICE) break;
  }

  // Runs whatever the bring-up result was, but only when the version string contains "APP" and no
  // firmware was downloaded during this start.
  if (std::strstr(g_versionInfo.mcuVersion, "APP") != nullptr && ctx->firmwareDownloaded != 1)
    applicationStart(ctx, device);
  return status;
}

DWORD WINAPI monitorThreadProc(LPVOID context) {
  auto* ctx = static_cast<CBiometricDevice*>(context);
  for (;;) {
    // The unsigned subtraction keeps the elapsed time correct across a GetTickCount wrap. Clearing
    // g_monitorArmed makes the give-back happen once, until the next bulk read arms it again.
    if (g_monitorArmed != 0 && GetTickCount() - g_usbActivityTick > KQ_MONITOR_IDLE_MS && g_stopIdleCount > 0 &&
        ctx->m_pPendingCaptureDataRequest == nullptr) {
      DriverLog(2, KQ_DRV_TASK, "[Driver] I monitorThreadProc..");
      g_monitorArmed = 0;
      (void)g_scUsbWRObj.DisableRemoteWake(ctx->device);
      ResumeIdleWithPolicySetting(ctx);
    }
    // This check comes after the idle step, so a release seen here still lets one last idle check
    // run first.
    if (ctx->released != 0 || g_surpriseRemoved != 0) break;
    // Wakes every 2 s, or at once when kq_monitor_stop sets the event.
    WaitForSingleObject(g_monitorStop, KQ_MONITOR_PERIOD_MS);
  }
  DriverLog(2, KQ_DRV_TASK, "[Driver] I exit monitorThreadProc");
  return 0;
}

const char* kq_windows_version_line(uint32_t build, uint32_t revision) {
  // Build 19045 divides to 19 and is above 19044, so it gets the first line. Build 22621 with
  // revision 1928 gets the second line, and with revision 1927 the third.
  if (build / 1000 == 19 && build > 19044) return "[Driver] I WinVer >= Win10 22H2.";
  if (build > 22621 || (build == 22621 && revision > 1927)) return "[Driver] I WinVer > Win11 22H2.";
  return "[Driver] I WoT disable with ESS.";
}

HANDLE kq_thread_start(LPTHREAD_START_ROUTINE proc, CBiometricDevice* ctx, HANDLE& stopEvent, const char* func) {
  // The event is manual-reset, so once set it stays set for every wait of the thread. The reset
  // clears any signal left on a reused event so the new thread does not end at once.
  if (stopEvent == nullptr) stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ResetEvent(stopEvent);
  HANDLE thread = CreateThread(nullptr, 0, proc, ctx, 0, nullptr);
  if (thread == nullptr) KQ_DRV_ERR(func, "CreateThread(..) = '%x' failed.", static_cast<unsigned>(GetLastError()));
  return thread;
}

void kq_thread_stop(HANDLE& thread, HANDLE& stopEvent) {
  if (thread == nullptr) return;
  SetEvent(stopEvent);
  // Waits without a time-out, so the thread procedure has to watch the event to let this return.
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  thread = nullptr;
  CloseHandle(stopEvent);
  stopEvent = nullptr;
}

void kq_monitor_stop(CBiometricDevice* ctx) {
  // The thread must not outlive the context's release: a later start clears the released flag again.
  kq_thread_stop(ctx->monitorThread, g_monitorStop);
}

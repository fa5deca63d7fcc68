// Controller bring-up, sensor initialisation and recovery.
#include "src/kq_bringup.h"

#include <cstring>

#include "src/kq_drv_log.h"
#include "src/kq_drv_state.h"
#include "src/kq_sc_cmd.h"
#include "src/kq_sc_firmware.h"

namespace {

// Substring search in the controller's firmware version text as the last read stored it.
bool versionHas(const char* text) { return std::strstr(g_versionInfo.mcuVersion, text) != nullptr; }

NTSTATUS readVersion(CBiometricDevice* ctx, const char* func) {
  const NTSTATUS status = kq_sc_GetSCFirmwareVersion(ctx);
  if (!NT_SUCCESS(status)) KQ_DRV_ERR_TEXT(func, "kq_sc_GetSCFirmwareVersion failed.");
  return status;
}

}  // namespace

void kq_device_disable_Interrupt() { g_interruptEnabled = 0; }
void kq_device_enable_Interrupt() { g_interruptEnabled = 1; }

// Runs at device start. A version read failure is returned; every later problem still returns
// success and is shown by g_fpModuleReady or the log.
NTSTATUS kq_device_init_driver(CBiometricDevice* ctx, void* /*device*/) {
  constexpr const char* func = "CBiometricDevice::kq_device_init_driver";
  g_interruptEnabled = 1;
  NTSTATUS status = readVersion(ctx, func);
  if (!NT_SUCCESS(status)) return status;

  // Up to five firmware steps. A result of 1 marks the download done. A result of 0 stops without
  // one. Any other result re-reads the version after 100 ms and tries again, unless this was the
  // last attempt.
  for (int attempt = 1; attempt <= KQ_FW_ATTEMPTS; ++attempt) {
    Sleep(50);
    ctx->firmwareDownloaded = 0;
    const int r = kq_sc_local_DownloadSCFirmware(ctx);
    Sleep(500);
    if (r == 1) {
      ctx->firmwareDownloaded = 1;
      break;
    }
    if (r == 0 || attempt == KQ_FW_ATTEMPTS) break;
    Sleep(100);
    status = readVersion(ctx, func);
    if (!NT_SUCCESS(status)) return status;
  }

  // The text still shows the controller as it was before a download: a controller that was in its boot loader
  // comes back with its new application at the next start.
  if (versionHas("IAP")) {
    DriverLogAll(3, KQ_DRV_TASK, "[Driver] I In IAP, return init.");
    return STATUS_SUCCESS;
  }
  // Sets the controller kind from the version text. Unknown text only logs a warning and leaves
  // g_mcuKind as it was.
  if (versionHas("DE5401") || versionHas("GX")) {
    g_mcuKind = kMcuKindDe5401;
  } else if (versionHas("RTS")) {
    g_mcuKind = kMcuKindRts;
  } else {
    DriverLog(4, KQ_DRV_TASK, "[Driver] W unknow mcu");
  }
  // After a download in this start, the parameter check is skipped and the module is marked ready
  // directly.
  if (versionHas("APP") && ctx->firmwareDownloaded != 1) {
    // Without the sensor parameters the image size is unknown: the sensor stays not ready (the image read
    // refuses) until a recovery initialises it.
    status = kq_sc_check_parameters(ctx);
    if (!NT_SUCCESS(status)) {
      KQ_DRV_ERR(func, "kq_sc_check_parameters failed(%x), FP module not ready.", static_cast<unsigned>(status));
      g_fpModuleReady = 0;
      return STATUS_SUCCESS;
    }
  }
  g_fpModuleReady = 1;
  return STATUS_SUCCESS;
}

NTSTATUS kq_device_init(CBiometricDevice* ctx) {
  DriverLog(2, KQ_DRV_TASK, "[Driver] I TODO: re-power the fingerprint module...");
  DriverLogAll(3, KQ_DRV_TASK, "[Driver] I initializing the chip.");
  // The interrupt gate is closed only while the chip is set up, then reopened whatever the result.
  kq_device_disable_Interrupt();
  const NTSTATUS status = kq_sc_fp_chip_init(ctx);
  kq_device_enable_Interrupt();
  if (!NT_SUCCESS(status)) {
    KQ_DRV_ERR("CBiometricDevice::kq_device_init", "kq_sc_chip_init fail.");
    return KQ_STATUS_DEVICE_NOT_READY;
  }
  return STATUS_SUCCESS;
}

NTSTATUS on_device_died(CBiometricDevice* ctx) {
  constexpr const char* func = "CBiometricDevice::on_device_died";
  // Marked not ready for the whole recovery; it is set to 1 again only when an attempt passes the
  // health check.
  g_fpModuleReady = 0;
  NTSTATUS result = STATUS_SUCCESS;
  for (int attempt = 1; attempt <= KQ_RECOVERY_ATTEMPTS; ++attempt) {
    // Logs read "try again (n/5)" for attempts 1 to 5; the sixth and last failure is not logged.
    const int retries = KQ_RECOVERY_ATTEMPTS - 1;
    const bool retry = attempt < KQ_RECOVERY_ATTEMPTS;
    result = KQ_STATUS_HARDWARE_ERROR;
    if (!NT_SUCCESS(kq_device_init(ctx))) {
      if (retry)
        DriverLog(4, KQ_DRV_TASK, "[Driver] W kq_device_init(..) failed, try again (%d/%d).", attempt, retries);
      continue;
    }
    uint8_t woke = 0;
    const NTSTATUS health = kq_sc_check_health(ctx, &woke);
    if (!NT_SUCCESS(health)) {
      if (retry)
        DriverLog(4, KQ_DRV_TASK, "[Driver] W failed to restore from device error, try again (%d/%d).", attempt,
                  retries);
      continue;
    }
    // Only a sensor that the health check reports as woken is put back into sensor mode. A failure
    // there returns at once, without further attempts, and the module stays not ready.
    if (woke) {
      const NTSTATUS mode = kq_sc_config_device_mode(ctx, KQ_DEVICE_MODE_SENSOR);
      if (!NT_SUCCESS(mode)) {
        KQ_DRV_ERR_TEXT(func, "Enter sensor mode failed");
        return mode;
      }
    }
    g_fpModuleReady = 1;
    // Success returns the health check's own status.
    return health;
  }
  return result;
}

NTSTATUS kq_device_clean_level_interrupt(CBiometricDevice* ctx) {
  // A capture-free lambda converts to the KqDeviceStep function pointer.
  return kq_device_clean_level_interrupt_with(
      ctx, [](CBiometricDevice* c) { return kq_sc_config_device_mode(c, KQ_DEVICE_MODE_SENSOR); }, on_device_died);
}

NTSTATUS kq_device_clean_level_interrupt_with(CBiometricDevice* ctx, KqDeviceStep enterSensorMode,
                                              KqDeviceStep recover) {
  constexpr const char* func = "CBiometricDevice::kq_device_clean_level_interrupt";
  DriverLog(2, KQ_DRV_TASK, "[Driver] I cleaning interrupt...");
  NTSTATUS status = enterSensorMode(ctx);
  // The first call plus attempts 2 to 20 makes KQ_SENSOR_MODE_TRIES mode changes in all before any
  // recovery.
  for (int attempt = 2; !NT_SUCCESS(status) && attempt <= KQ_SENSOR_MODE_TRIES; ++attempt) {
    DriverLog(4, KQ_DRV_TASK, "[Driver] W <-:Enter sensor mode  failed, try again (%d/%d).", attempt,
              KQ_SENSOR_MODE_TRIES);
    status = enterSensorMode(ctx);
  }
  // A recovery before each further try, a bounded number of times: a sensor that recovers but never takes the
  // mode would keep the caller here for ever.
  for (int recovery = 1; !NT_SUCCESS(status) && recovery <= KQ_SENSOR_MODE_RECOVERIES; ++recovery) {
    // A recovery that fails ends the whole operation with its own status, with no more mode tries.
    const NTSTATUS restored = recover(ctx);
    if (!NT_SUCCESS(restored)) {
      KQ_DRV_ERR(func, "failed to restore from device error.");
      return restored;
    }
    status = enterSensorMode(ctx);
  }
  // Worst case: 20 plain tries plus 20 recoveries, each followed by one try, gives 40 mode changes
  // before this failure is returned.
  if (!NT_SUCCESS(status)) KQ_DRV_ERR(func, "sensor mode failed after %d recoveries.", KQ_SENSOR_MODE_RECOVERIES);
  return status;
}

// The operations of the device's start-up, USB target, idle control and bring-up that the request handlers, the
// capture thread and the notification threads call: the spi-mutex, the raw bulk transfers, the power policy, the
// idle references, the capture thread's polling gate and the controller recovery.
//
// One driver-wide table, g_driverOps, holding the driver's own operations (GetBiometricDevice, g_spiMutex,
// g_scUsbWRObj, the idle control of kq_idle.h, the gate and recovery of kq_bringup.h), so that a test can watch or
// replace one of them. kq_driver_ops_reset() puts the driver's own back.
#pragma once

#include <cstdint>

#include "platform/windows.h"
#include "src/CBiometricDevice.h"

struct KqDriverOps {
  // The device context of a framework device (WDFDEVICE); null when it has none.
  CBiometricDevice* (*contextOf)(void* device);
  // MutexObject::lock / unlock: the spi-mutex around every controller exchange.
  void (*spiLock)();
  void (*spiUnlock)();
  // UsbTarget::BulkWrite (1 s) and UsbTarget::BulkRead: raw transfers on the two bulk pipes.
  NTSTATUS (*bulkWrite)(const uint8_t* buffer, uint16_t length);
  NTSTATUS (*bulkRead)(uint8_t* buffer, uint16_t size, uint32_t seconds);
  // UsbTarget::SetPowerPolicy / DisableRemoteWake for a framework device (WDFDEVICE).
  NTSTATUS (*setPowerPolicy)(void* device);
  NTSTATUS (*disableRemoteWake)(void* device);
  // Idle control: ResumeIdle (context), ResumeIdleEx (framework device), ResumeIdleWithPolicySetting (context),
  // vx_feature_iocontrol_StopIdle (context).
  void (*resumeIdle)(CBiometricDevice* context);
  void (*resumeIdleEx)(void* device);
  void (*resumeIdleWithPolicySetting)(CBiometricDevice* context);
  void (*stopIdle)(CBiometricDevice* context);
  // kq_device_disable_Interrupt / kq_device_enable_Interrupt: the capture thread's polling gate.
  void (*disableInterrupt)();
  void (*enableInterrupt)();
  // CBiometricDevice::on_device_died and CBiometricDevice::kq_device_clean_level_interrupt.
  NTSTATUS (*onDeviceDied)(CBiometricDevice* context);
  NTSTATUS (*cleanLevelInterrupt)(CBiometricDevice* context);
};

extern KqDriverOps g_driverOps;

// Puts the stand-ins back.
void kq_driver_ops_reset();

// Holds the spi-mutex for its lifetime, through the table (KqSpiLock takes g_spiMutex directly).
class SpiMutexHold {
 public:
  SpiMutexHold() { g_driverOps.spiLock(); }
  ~SpiMutexHold() { g_driverOps.spiUnlock(); }
  SpiMutexHold(const SpiMutexHold&) = delete;
  SpiMutexHold& operator=(const SpiMutexHold&) = delete;
};

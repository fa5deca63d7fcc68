// The driver-wide operation table: the driver's own operations.
#include "src/kq_drv_ops.h"

#include "src/kq_bringup.h"
#include "src/kq_drv_state.h"
#include "src/kq_idle.h"
#include "src/kq_spi_mutex.h"
#include "src/kq_usb_target.h"

namespace {

CBiometricDevice* contextOf(void* device) {
  // A null device gives a null context without calling GetBiometricDevice.
  return device != nullptr ? GetBiometricDevice(static_cast<WDFDEVICE>(device)) : nullptr;
}
void spiLock() { g_spiMutex.lock(); }
void spiUnlock() { g_spiMutex.unlock(); }
// The qualified call picks UsbTarget's own BulkWrite and bypasses any override in the object's
// class.
NTSTATUS bulkWrite(const uint8_t* buffer, uint16_t length) { return g_scUsbWRObj.UsbTarget::BulkWrite(buffer, length); }
NTSTATUS bulkRead(uint8_t* buffer, uint16_t size, uint32_t seconds) {
  return g_scUsbWRObj.BulkRead(buffer, size, seconds);
}
// These adapters cast the table's untyped device pointer to WDFDEVICE for the USB target and idle
// calls.
NTSTATUS setPowerPolicy(void* device) { return g_scUsbWRObj.SetPowerPolicy(static_cast<WDFDEVICE>(device)); }
NTSTATUS disableRemoteWake(void* device) { return g_scUsbWRObj.DisableRemoteWake(static_cast<WDFDEVICE>(device)); }
void resumeIdleEx(void* device) { ResumeIdleEx(static_cast<WDFDEVICE>(device)); }

// Aggregate initialization is positional, so this list must keep the field order of KqDriverOps;
// ResumeIdle and the bring-up functions already match their field types and go in directly.
constexpr KqDriverOps kDefaults = {contextOf,
                                   spiLock,
                                   spiUnlock,
                                   bulkWrite,
                                   bulkRead,
                                   setPowerPolicy,
                                   disableRemoteWake,
                                   ResumeIdle,
                                   resumeIdleEx,
                                   ResumeIdleWithPolicySetting,
                                   vx_feature_iocontrol_StopIdle,
                                   kq_device_disable_Interrupt,
                                   kq_device_enable_Interrupt,
                                   on_device_died,
                                   kq_device_clean_level_interrupt};

}  // namespace

KqDriverOps g_driverOps = kDefaults;

// Copies the constexpr defaults over every entry, undoing any replacement a test made.
void kq_driver_ops_reset() { g_driverOps = kDefaults; }

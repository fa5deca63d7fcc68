// Controller bring-up at device start, sensor initialisation and recovery, and the interrupt gate of the capture
// thread.
#pragma once

#include "platform/windows.h"
#include "src/CBiometricDevice.h"

inline constexpr NTSTATUS KQ_STATUS_HARDWARE_ERROR = static_cast<NTSTATUS>(0xC0000483u);  // recovery gave up
inline constexpr int KQ_FW_ATTEMPTS = 5;              // firmware step of one bring-up
inline constexpr int KQ_RECOVERY_ATTEMPTS = 6;        // sensor initialisations of one recovery
inline constexpr int KQ_SENSOR_MODE_TRIES = 20;       // sensor-mode tries before recoveries start
inline constexpr int KQ_SENSOR_MODE_RECOVERIES = 20;  // recoveries, each followed by one more try, then failure

// Bring-up: reads the controller's firmware version, installs firmware when needed, sets the controller kind and
// reads the sensor parameters. Success also when it stopped at a boot-loader controller ("In IAP, return init.").
// device is the framework device (unused here).
NTSTATUS kq_device_init_driver(CBiometricDevice* ctx, void* device);
// Sensor initialisation with the interrupt gate closed; KQ_STATUS_DEVICE_NOT_READY on failure.
NTSTATUS kq_device_init(CBiometricDevice* ctx);
// Recovery: up to KQ_RECOVERY_ATTEMPTS initialisations with a health check; KQ_STATUS_HARDWARE_ERROR when all fail.
NTSTATUS on_device_died(CBiometricDevice* ctx);
// Puts the sensor in sensor mode, recovering it when the mode keeps failing; the failure once
// KQ_SENSOR_MODE_RECOVERIES recoveries did not help.
NTSTATUS kq_device_clean_level_interrupt(CBiometricDevice* ctx);
// The same with its two steps given: the sensor-mode change and the recovery (the plain form passes
// kq_sc_config_device_mode with sensor mode and on_device_died). Lets the retry and recovery bounds be checked
// although today's sensor-mode change cannot fail.
using KqDeviceStep = NTSTATUS (*)(CBiometricDevice* ctx);
NTSTATUS kq_device_clean_level_interrupt_with(CBiometricDevice* ctx, KqDeviceStep enterSensorMode,
                                              KqDeviceStep recover);

void kq_device_disable_Interrupt();
void kq_device_enable_Interrupt();

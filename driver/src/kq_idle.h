// Idle control: the driver keeps the reader powered while it needs the controller by holding one framework
// stop-idle reference at most, and gives it back afterwards.
//
// The stop-idle calls share one lock and the resume calls another; a stop and a resume may run at the same time.
// Each resume waits at most 10 s for the power transition that follows (g_hPowerTransitionEvent).
#pragma once

#include "platform/windows.h"
#include "src/CBiometricDevice.h"
#include "wdf/wdf.h"

inline constexpr DWORD KQ_POWER_TRANSITION_WAIT_MS = 10000;
inline constexpr uint8_t KQ_D0_IN = 0xAD;
inline constexpr uint8_t KQ_D0_OUT = 0xDA;

// Takes the reference (in D0 or not) when the context has a device and none is held.
void vx_feature_iocontrol_StopIdle(CBiometricDevice* ctx);
// Takes the reference only out of D0, then waits for the power-up to finish.
void vx_feature_iocontrol_StopIdleEx(WDFDEVICE device);
// The end of a power-up (self-managed I/O restart): counts it and sets g_hPowerTransitionEvent.
void kq_power_up_done();
// Waits at most `ms` for a power-up that ends after g_powerUpCount was `seen`, also one that has ended already.
void kq_wait_power_up_since(uint32_t seen, DWORD ms);
// Give the reference back, only in D0, then wait until the device has gone idle.
void ResumeIdle(CBiometricDevice* ctx);
void ResumeIdleEx(WDFDEVICE device);
void ResumeIdleWithPolicySetting(CBiometricDevice* ctx);

// The driver's skeleton: the entry point, device add and creation, the default queue, and the PnP and power
// callbacks. The device context is CBiometricDevice (CBiometricDevice.h).
//
// Start: PrepareHardware opens the USB pipes and installs the controller transport; D0 entry and the self-managed
// I/O restart check the controller on every return to D0. Stop: ReleaseHardware undoes PrepareHardware.
#pragma once

#include "platform/windows.h"
#include "src/CBiometricDevice.h"
#include "wdf/wdf.h"

// The biometric reader device interface {E2B5183A-99EA-4CC3-AD6B-80CA8D715B80}.
extern const GUID KQ_BIOMETRIC_READER_INTERFACE;

// Completion status of every control code the queue does not serve.
inline constexpr NTSTATUS KQ_STATUS_UNSERVED_CODE = static_cast<NTSTATUS>(0x80070001u);

// The driver's entry point (the only symbol the driver module exports).
extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PCUNICODE_STRING registryPath);

NTSTATUS WinbioDriverUmdfEvtDeviceAdd(WDFDRIVER driver, PWDFDEVICE_INIT deviceInit);
void WinbioDriverUmdfEvtDriverCleanup(WDFOBJECT driverObject);

// The default queue: parallel, not power-managed, one device-control callback.
NTSTATUS WinbioDriverUmdfQueueInitialize(WDFDEVICE device);
void WinbioDriverUmdfEvtIoDeviceControl(WDFQUEUE queue, WDFREQUEST request, std::size_t outputBufferLength,
                                        std::size_t inputBufferLength, ULONG ioControlCode);

// PnP and power callbacks (with the three members of CBiometricDevice).
NTSTATUS WinbioEvtDeviceD0Entry(WDFDEVICE device, WDF_POWER_DEVICE_STATE previousState);
NTSTATUS WinbioEvtDeviceD0Exit(WDFDEVICE device, WDF_POWER_DEVICE_STATE targetState);
NTSTATUS WinbioEvtDeviceReleaseHardware(WDFDEVICE device, WDFOBJECT resourcesTranslated);
void WinbioEvtDeviceSelfManagedIoCleanup(WDFDEVICE device);
NTSTATUS WinbioEvtDeviceSelfManagedIoInit(WDFDEVICE device);
NTSTATUS WinbioEvtDeviceSelfManagedIoSuspend(WDFDEVICE device);
void WinbioEvtDeviceSurpriseRemoval(WDFDEVICE device);

// The device context of the reader: the typed, zero-filled context of the framework device object.
// Plain data, no virtual operations; PrepareHardware initialises it.
#pragma once

#include <cstdint>

#include "platform/windows.h"
#include "wdf/wdf.h"

class ThreadMain;

inline constexpr std::size_t KQ_HWID_BYTES = 520;

struct CBiometricDevice {
  uint32_t deviceState;                     // WinBio sensor status: 4 busy, 3 ready, 0 after release
  WDFDEVICE device;                         // the framework device
  CRITICAL_SECTION pendingRequestLock;      // guards m_pPendingCaptureDataRequest
  CRITICAL_SECTION threadObjectLock;        // guards captureWorker
  WDFREQUEST m_pPendingCaptureDataRequest;  // the pending capture request or null
  void* captureOutput;                      // its WINBIO_CAPTURE_DATA output buffer
  uint8_t purpose;
  uint8_t previousPurpose;
  uint8_t matchSuccess;
  uint8_t identifyFailures;
  uint8_t captureThreadDone;
  uint8_t sensorHeight;  // rows, 128 until register 4 is read
  uint8_t sensorWidth;   // columns, 80 until register 3 is read
  uint16_t imageSize;    // width x height
  uint16_t chipId;       // register 5, as read
  uint8_t released;
  uint32_t firmwareDownloaded;
  uint8_t hlkTest;
  uint8_t rsMode;
  HANDLE namedEvent;
  HANDLE hiddenWindowThread;
  HANDLE rsThread;
  ThreadMain* captureWorker;
  HANDLE monitorThread;
  uint8_t hardwareId[KQ_HWID_BYTES];  // first hardware id, UTF-16

  // Device creation (device add) and the PnP/power callbacks that belong to the context (kq_driver.h).
  static NTSTATUS WinbioDriverUmdfCreateDevice(PWDFDEVICE_INIT deviceInit);
  static NTSTATUS WinbioDriverEvtDevicePrepareHardware(WDFDEVICE device, WDFOBJECT resourcesRaw,
                                                       WDFOBJECT resourcesTranslated);
  static NTSTATUS WinbioEvtDeviceSelfManagedIoStart(WDFDEVICE device);
  // Releases the context's handles and locks.
  void deInit();
};

WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(CBiometricDevice, GetBiometricDevice)

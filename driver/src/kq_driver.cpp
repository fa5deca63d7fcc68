// Driver entry, device creation, the default queue and the PnP/power callbacks.
#include "src/kq_driver.h"

#include <cstring>
#include <string>

#include "src/kq_drv_log.h"
#include "src/kq_drv_state.h"
#include "src/kq_idle.h"
#include "src/kq_ioctl_handlers.h"
#include "src/kq_power_notify.h"
#include "src/kq_sc_cmd.h"
#include "src/kq_spi_mutex.h"
#include "src/kq_start.h"
#include "src/kq_usb_target.h"

// Registered as the device's interface in WinbioDriverUmdfCreateDevice; a failed registration
// fails the device add.
const GUID KQ_BIOMETRIC_READER_INTERFACE = {
    0xE2B5183A, 0x99EA, 0x4CC3, {0xAD, 0x6B, 0x80, 0xCA, 0x8D, 0x71, 0x5B, 0x80}};

namespace {

constexpr const char* kCreateDevice = "CBiometricDevice::WinbioDriverUmdfCreateDevice";
constexpr const char* kPrepareHardware = "CBiometricDevice::WinbioDriverEvtDevicePrepareHardware";
// The rest of the field keeps the zeros contextInit wrote, so a long id read here is still
// followed by zero units.
constexpr ULONG kHardwareIdBytesRead = 260;  // of the 520-byte field
// The state from contextInit until the USB target is up; a failed target init returns with the
// device left in it. ReleaseHardware sets 0.
constexpr uint8_t kDeviceStateBusy = 4;
constexpr uint8_t kDeviceStateReady = 3;
// D0Entry writes kD0In first; D0Exit writes kD0Out only after its work, just before it sets the
// power transition event.
constexpr uint8_t kD0In = 0xAD;
constexpr uint8_t kD0Out = 0xDA;
constexpr uint8_t kD0EntryMark = 0xAC;
// While g_d0EntryMark holds this, SelfManagedIoStart does not set the capture wake event. The
// start clears the mark every time, so it covers one start at most.
constexpr uint8_t kDisplayOnAfterD0Entry = 0xCA;

void enterLine(const char* func) { DriverLog(2, KQ_DRV_TASK, "[Driver] I '%s' enter.", func); }
void leaveLine(const char* func) { DriverLog(2, KQ_DRV_TASK, "[Driver] I '%s' leave.", func); }

bool versionHas(const char* text) { return std::strstr(g_versionInfo.mcuVersion, text) != nullptr; }

// The first hardware id as text (the ids are plain ASCII; anything else shows as '?').
std::string hardwareIdText(const CBiometricDevice* ctx) {
  std::string text;
  // Two bytes make one little-endian UTF-16 unit, and i + 1 < KQ_HWID_BYTES keeps the pair inside
  // the field. The first zero unit ends the first id of the list. Example: bytes 0x55,0x00 give
  // unit 0x55, kept as 'U'; bytes 0xE9,0x00 give 0xE9, shown as '?'.
  for (std::size_t i = 0; i + 1 < KQ_HWID_BYTES; i += 2) {
    const unsigned unit = ctx->hardwareId[i] | (ctx->hardwareId[i + 1] << 8);
    if (unit == 0) break;
    text.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
  }
  return text;
}

// The handle is nulled even when it was null already, so a second deInit does not close it again.
void closeHandle(HANDLE& handle) {
  if (handle != nullptr) CloseHandle(handle);
  handle = nullptr;
}

// Sets and closes one of the driver-wide events.
void retireEvent(std::atomic<HANDLE>& event) {
  // Taken out of the global first, so later loads find none and skip it. It is set before it is
  // closed, so a thread already waiting on it returns.
  HANDLE handle = event.exchange(nullptr);
  if (handle == nullptr) return;
  SetEvent(handle);
  CloseHandle(handle);
}

// ---- The steps of PrepareHardware ----

// Step 1: the context as a start finds it.
void contextInit(CBiometricDevice* ctx) {
  ctx->deviceState = kDeviceStateBusy;
  ctx->m_pPendingCaptureDataRequest = nullptr;
  ctx->captureOutput = nullptr;
  ctx->captureWorker = nullptr;
  ctx->identifyFailures = 0;
  ctx->captureThreadDone = 0;
  ctx->matchSuccess = 0;
  ctx->purpose = 0;
  ctx->previousPurpose = 0;
  g_suspendMark = kSuspendMarkIdle;
  ctx->hlkTest = 0;
  ctx->released = 0;
  ctx->firmwareDownloaded = 0;
  ctx->rsMode = 0;
  g_surpriseRemoved = 0;
  std::memset(ctx->hardwareId, 0, sizeof ctx->hardwareId);
  ctx->namedEvent = nullptr;
  // Each PrepareHardware creates these and ReleaseHardware deletes them (deInit, spi-mutex
  // deinit), so the pair must run in that order.
  g_spiMutex.init();
  __kq_version_init__(ctx);
  InitializeCriticalSection(&ctx->pendingRequestLock);
  InitializeCriticalSection(&ctx->threadObjectLock);
}

// Step 2: the first hardware id; a failure leaves it empty and the start goes on.
void readHardwareId(CBiometricDevice* ctx, WDFDEVICE device) {
  ULONG length = 0;
  const NTSTATUS status =
      WdfDeviceQueryProperty(device, DevicePropertyHardwareID, kHardwareIdBytesRead, ctx->hardwareId, &length);
  // A failed query may have written part of the field; clearing it makes the log line show an
  // empty id.
  if (!NT_SUCCESS(status)) {
    std::memset(ctx->hardwareId, 0, sizeof ctx->hardwareId);
    KQ_DRV_ERR(kPrepareHardware, "Get hwid fail: 0x%x", static_cast<unsigned>(status));
  }
  DriverLog(2, KQ_DRV_TASK, "[Driver] I hwid: %s", hardwareIdText(ctx).c_str());
}

// Step 6: the capture wake event and the power transition event; a failure is logged and the start goes on.
void createEvents() {
  for (std::atomic<HANDLE>* event : {&g_hCaptureWakeEvent, &g_hPowerTransitionEvent}) {
    // Manual-reset and unsignalled: the capture thread resets the wake event itself before it
    // tests for the request. A failed creation stores null, and the users then skip the event
    // (waitWake falls back to 30 ms sleeps).
    HANDLE handle = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (handle == nullptr) KQ_DRV_ERR(kPrepareHardware, "CreateEvent fail 0x%x", static_cast<unsigned>(GetLastError()));
    // An event left from an earlier start is closed only after the new one is in place.
    HANDLE old = event->exchange(handle);
    if (old != nullptr) CloseHandle(old);
  }
}

// Step 7: the sensor size until the controller reports its own.
void defaultSensorSize(CBiometricDevice* ctx) {
  // BuildCaptureSample takes these as the image size of every sample completed before the
  // controller reports its own.
  ctx->sensorHeight = 128;
  ctx->sensorWidth = 80;
  ctx->chipId = 0;
}

}  // namespace

// ---- Driver ----

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PCUNICODE_STRING registryPath) {
  kq_event_register();
  DriverLogAll(3, KQ_DRV_TASK, "[Driver] I %s", KQ_DRIVER_VERSION);
  // Set before any device exists and never cleared here. The capture loop, the cancel routine and
  // D0Exit all test it.
  g_idleFeature = 1;
  KQ_DRV_TRACE(0, 0, "start tracing");

  WDF_DRIVER_CONFIG config;
  WDF_DRIVER_CONFIG_INIT(&config, WinbioDriverUmdfEvtDeviceAdd);
  WDF_OBJECT_ATTRIBUTES attributes;
  WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
  attributes.EvtCleanupCallback = WinbioDriverUmdfEvtDriverCleanup;
  const NTSTATUS status = WdfDriverCreate(driverObject, registryPath, &attributes, &config, WDF_NO_HANDLE);
  if (!NT_SUCCESS(status)) {
    KQ_DRV_ERR("DriverEntry", "WdfDriverCreate failed %x", static_cast<unsigned>(status));
    // The cleanup callback stops the trace only when the driver object exists, so a failed create
    // stops it here.
    KQ_DRV_TRACE(0, 0, "stop tracing");
  }
  return status;
}

void WinbioDriverUmdfEvtDriverCleanup(WDFOBJECT) {
  kq_event_unregister();
  KQ_DRV_TRACE(0, 0, "stop tracing");
}

NTSTATUS WinbioDriverUmdfEvtDeviceAdd(WDFDRIVER, PWDFDEVICE_INIT deviceInit) {
  return CBiometricDevice::WinbioDriverUmdfCreateDevice(deviceInit);
}

NTSTATUS CBiometricDevice::WinbioDriverUmdfCreateDevice(PWDFDEVICE_INIT deviceInit) {
  WDF_PNPPOWER_EVENT_CALLBACKS callbacks;
  WDF_PNPPOWER_EVENT_CALLBACKS_INIT(&callbacks);
  callbacks.EvtDeviceD0Entry = WinbioEvtDeviceD0Entry;
  callbacks.EvtDeviceD0Exit = WinbioEvtDeviceD0Exit;
  callbacks.EvtDevicePrepareHardware = CBiometricDevice::WinbioDriverEvtDevicePrepareHardware;
  callbacks.EvtDeviceReleaseHardware = WinbioEvtDeviceReleaseHardware;
  callbacks.EvtDeviceSelfManagedIoCleanup = WinbioEvtDeviceSelfManagedIoCleanup;
  // This does nothing, so the first start does not run the check in
  // WinbioEvtDeviceSelfManagedIoStart. That check runs only on restarts after a suspend.
  callbacks.EvtDeviceSelfManagedIoInit = WinbioEvtDeviceSelfManagedIoInit;
  callbacks.EvtDeviceSelfManagedIoSuspend = WinbioEvtDeviceSelfManagedIoSuspend;
  callbacks.EvtDeviceSelfManagedIoRestart = CBiometricDevice::WinbioEvtDeviceSelfManagedIoStart;
  callbacks.EvtDeviceSurpriseRemoval = WinbioEvtDeviceSurpriseRemoval;
  WdfDeviceInitSetPnpPowerEventCallbacks(deviceInit, &callbacks);

  WDF_OBJECT_ATTRIBUTES attributes;
  WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&attributes, CBiometricDevice);
  WDFDEVICE device = nullptr;
  NTSTATUS status = WdfDeviceCreate(&deviceInit, &attributes, &device);
  if (!NT_SUCCESS(status)) {
    KQ_DRV_ERR(kCreateDevice, "WdfDeviceCreate(..) = '%x' failed.", static_cast<unsigned>(status));
    return status;
  }
  status = WdfDeviceCreateDeviceInterface(device, &KQ_BIOMETRIC_READER_INTERFACE, nullptr);
  if (!NT_SUCCESS(status)) {
    KQ_DRV_ERR(kCreateDevice, "WdfDeviceCreateDeviceInterface(..) = '%x' failed.", static_cast<unsigned>(status));
    return status;
  }
  status = WinbioDriverUmdfQueueInitialize(device);
  if (!NT_SUCCESS(status)) {
    KQ_DRV_ERR(kCreateDevice, "WinbioDriverUmdfQueueInitialize(..) = '%x' failed.", static_cast<unsigned>(status));
    return status;
  }

  WDF_DEVICE_STATE state;
  WDF_DEVICE_STATE_INIT(&state);
  state.NotDisableable = WdfFalse;
  WdfDeviceSetDeviceState(device, &state);

  WDF_DEVICE_PNP_CAPABILITIES caps;
  WDF_DEVICE_PNP_CAPABILITIES_INIT(&caps);
  caps.Removable = WdfFalse;
  caps.Address = 0xFFFFFFFFu;
  caps.UINumber = 0xFFFFFFFFu;
  WdfDeviceSetPnpCapabilities(device, &caps);
  return STATUS_SUCCESS;
}

// The queue and the dispatch of the control codes: kq_ioctl_dispatch.cpp.

// ---- Hardware ----

NTSTATUS CBiometricDevice::WinbioDriverEvtDevicePrepareHardware(WDFDEVICE device, WDFOBJECT, WDFOBJECT) {
  CBiometricDevice* ctx = GetBiometricDevice(device);
  ctx->device = device;
  contextInit(ctx);
  readHardwareId(ctx, device);

  // On failure the start ends here, before the events exist and before g_idleDevice is set.
  const NTSTATUS status = g_scUsbWRObj.Init(device);
  if (!NT_SUCCESS(status)) {
    KQ_DRV_ERR_TEXT(kPrepareHardware, "UsbTarget init failed.");
    return status;
  }
  kq_sc_SetInterface(&g_scUsbWRObj);
  ctx->deviceState = kDeviceStateReady;
  createEvents();
  defaultSensorSize(ctx);
  const NTSTATUS started = kq_device_start_controller(ctx, device);
  // Set even when the controller start failed. The cancel routine takes the context's locks only
  // while this is non-null.
  g_idleDevice = device;
  return started;
}

NTSTATUS WinbioEvtDeviceReleaseHardware(WDFDEVICE device, WDFOBJECT) {
  CBiometricDevice* ctx = GetBiometricDevice(device);
  ctx->deviceState = 0;
  ctx->released = 1;
  kq_monitor_stop(ctx);
  // The pending request is completed before the wake event goes, so the woken capture thread finds
  // no request and leaves its loop.
  CompletePendingRequest(ctx, STATUS_CANCELLED, 0);
  if (HANDLE wake = g_hCaptureWakeEvent.load()) {
    SetEvent(wake);
    // The 60 ms pause gives a worker's thread time to run after the wake-up before the event is
    // retired.
    if (ctx->captureWorker != nullptr) Sleep(60);
  }
  // From here on waitWake sleeps 30 ms per wait, so the join in kq_capture_destroy_worker ends
  // once the thread sees g_captureRun cleared.
  retireEvent(g_hCaptureWakeEvent);
  kq_capture_destroy_worker(ctx);
  kq_PowerNotificationDeInit(ctx);
  {
    // An exchange in progress on another thread ends before the target goes.
    KqSpiLock lock;
    g_scUsbWRObj.Deinit();
  }
  kq_PowerResumeStop(ctx);
  kq_NullWindowsStop(ctx);
  kq_resume_idle_threads_stop();
  ctx->deInit();
  retireEvent(g_hPowerTransitionEvent);
  // Cleared after deInit deleted the critical sections; from here on a cancel completes its
  // request without taking them.
  g_idleDevice = nullptr;
  // Last, after the target's deinit no longer needs it under KqSpiLock.
  g_spiMutex.deinit();
  return STATUS_SUCCESS;
}

void CBiometricDevice::deInit() {
  captureOutput = nullptr;
  if (namedEvent != nullptr) {
    // Set before it is closed, so a thread still waiting on the named event returns.
    SetEvent(namedEvent);
    if (!CloseHandle(namedEvent))
      KQ_DRV_ERR("CBiometricDevice::deInit", "close hEvent fail 0x%x", static_cast<unsigned>(GetLastError()));
    namedEvent = nullptr;
  }
  closeHandle(hiddenWindowThread);
  closeHandle(rsThread);
  DeleteCriticalSection(&pendingRequestLock);
  DeleteCriticalSection(&threadObjectLock);
}

// ---- Power ----

NTSTATUS WinbioEvtDeviceD0Entry(WDFDEVICE device, WDF_POWER_DEVICE_STATE) {
  constexpr const char* kFunc = "WinbioEvtDeviceD0Entry";
  g_d0State = kD0In;
  enterLine(kFunc);
  g_d0EntryMark = kD0EntryMark;
  const POWER_ACTION action = WdfDeviceGetSystemPowerAction(device);
  // Only hibernation and shutdown are recorded; any other action leaves the earlier value.
  // powerWait does not let the device idle while one of these is the last.
  if (action == PowerActionHibernate || action == PowerActionShutdown) g_lastPowerAction = action;
  leaveLine(kFunc);
  return STATUS_SUCCESS;
}

NTSTATUS WinbioEvtDeviceD0Exit(WDFDEVICE device, WDF_POWER_DEVICE_STATE) {
  constexpr const char* kFunc = "WinbioEvtDeviceD0Exit";
  enterLine(kFunc);
  const POWER_ACTION action = WdfDeviceGetSystemPowerAction(device);
  if (action == PowerActionHibernate || action == PowerActionShutdown) {
    DriverLogAll(3, KQ_DRV_TASK, "[Driver] I System enter S4/S5");
    g_lastPowerAction = action;
  }
  // A touch while the screen is dark lets the capture thread run.
  if (g_idleFeature != 0 && g_displayOn == 0 && g_touchLatched != 0) {
    if (HANDLE wake = g_hCaptureWakeEvent.load()) SetEvent(wake);
  }
  // Ends the capture pass's wait of up to 20 × 10 ms that began when the suspend set
  // kSuspendMarkSuspending.
  g_suspendMark = kSuspendMarkIdle;
  leaveLine(kFunc);
  g_d0State = kD0Out;
  if (HANDLE transition = g_hPowerTransitionEvent.load()) SetEvent(transition);
  return STATUS_SUCCESS;
}

NTSTATUS WinbioEvtDeviceSelfManagedIoInit(WDFDEVICE) { return STATUS_SUCCESS; }

void WinbioEvtDeviceSelfManagedIoCleanup(WDFDEVICE) {}

NTSTATUS CBiometricDevice::WinbioEvtDeviceSelfManagedIoStart(WDFDEVICE device) {
  CBiometricDevice* ctx = GetBiometricDevice(device);
  NTSTATUS result = STATUS_SUCCESS;
  // g_skipRestartCheck is set by the capture loop before an enrollment resumes idle. It is cleared
  // here so it spares the check on this one restart only.
  if (g_inTransferStopIdle != 0 || g_skipRestartCheck != 0 || g_appTestMode != 0 || g_surpriseRemoved != 0) {
    // The driver brought the device up itself: the controller was fine a moment ago.
    g_skipRestartCheck = 0;
  } else {
    int awake;
    {
      KqSpiLock lock;
      awake = kq_sc_query_st_status();
    }
    if (awake != 0) {
      DriverLogAll(5, KQ_DRV_TASK, "[Driver] E Device is disconnected");
      // A nonzero answer counts as a lost controller. The restart fails only when the last USB
      // status was STATUS_NO_SUCH_DEVICE; otherwise it reports success.
      result = g_lastUsbStatus == STATUS_NO_SUCH_DEVICE ? STATUS_NO_SUCH_DEVICE : STATUS_SUCCESS;
    } else {
      uint8_t sso = 0;
      {
        KqSpiLock lock;
        const NTSTATUS status = kq_sc_WriteReadData(ctx, KQ_SC_CMD_HOST_SSO, &KQ_SC_HOST_SSO_READ, 1, &sso, 1);
        if (!NT_SUCCESS(status)) {
          KQ_DRV_ERR("CBiometricDevice::WinbioEvtDeviceSelfManagedIoStart", "Read Ess State fail %x",
                     static_cast<unsigned>(status));
          // A failed read counts as SSO state 0.
          sso = 0;
        }
      }
      g_ssoState = sso;
      DriverLog(2, KQ_DRV_TASK, "[Driver] I SSO state: %d", static_cast<int>(sso));
      // A finger present while SSO is not on is latched; readImageState clears the latch, and
      // D0Exit uses it to wake a dark-screen capture.
      if (g_touchLatched == 0 && g_ssoState != KQ_SC_SSO_STATE_ON) {
        KqSpiLock lock;
        if (kq_sc_query_finger_status(ctx) == 1) g_touchLatched = 1;
      }
      if (g_displayOn != 0) {
        KqSpiLock lock;
        (void)kq_sc_AntiMistouch(ctx, true);
      }
    }
  }
  // With the display on, each restart wakes the capture thread so it polls again, unless the mark
  // says otherwise.
  if (g_idleFeature != 0 && g_displayOn != 0 && g_d0EntryMark != kDisplayOnAfterD0Entry) {
    if (HANDLE wake = g_hCaptureWakeEvent.load()) SetEvent(wake);
  }
  g_d0EntryMark = 0;
  kq_power_up_done();
  return result;
}

NTSTATUS WinbioEvtDeviceSelfManagedIoSuspend(WDFDEVICE device) {
  CBiometricDevice* ctx = GetBiometricDevice(device);
  g_suspendMark = kSuspendMarkSuspending;
  // The suspend mark is set first, so the capture pass still waits; the controller is not touched
  // after a surprise removal.
  if (g_surpriseRemoved != 0) return STATUS_SUCCESS;
  // After a firmware download on an APP/IAP controller the flag is spent once, and this suspend
  // leaves anti-mistouch as it is.
  if ((versionHas("APP") || versionHas("IAP")) && ctx->firmwareDownloaded == 1) {
    ctx->firmwareDownloaded = 0;
  } else if (ctx->m_pPendingCaptureDataRequest == nullptr || g_displayOn == 0) {
    KqSpiLock lock;
    (void)kq_sc_AntiMistouch(ctx, false);
  }
  return STATUS_SUCCESS;
}

void WinbioEvtDeviceSurpriseRemoval(WDFDEVICE) {
  // The next SelfManagedIoStart also skips its controller check because of this flag.
  g_surpriseRemoved = 1;
  DriverLogAll(3, KQ_DRV_TASK, "[Driver] I device surprise removal");
}

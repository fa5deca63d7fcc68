// The reader's IOCTL surface: the one default queue and its dispatch by control code (codes in kq_ioctl.h), the
// WinBio payloads the handlers fill, and every handler. Each handler takes (request, device context) and completes
// its request exactly once, except that the capture request is kept pending until the capture thread, its cancel
// routine or the release completes it.
//
// Completions never report more bytes than the caller's output buffer holds (kq_complete_request).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/winbio.h"
#include "platform/windows.h"
#include "src/CBiometricDevice.h"
#include "src/kq_driver.h"
#include "wdf/wdf.h"

// ---- WinBio payloads (little-endian, byte offsets) ----
namespace kq::winbio {
// WINBIO_SENSOR_ATTRIBUTES.
inline constexpr std::size_t kAttributesSize = sizeof(WINBIO_SENSOR_ATTRIBUTES);
inline constexpr std::size_t kAttrVersion = offsetof(WINBIO_SENSOR_ATTRIBUTES, WinBioVersion);
inline constexpr std::size_t kAttrSensorType = offsetof(WINBIO_SENSOR_ATTRIBUTES, SensorType);
inline constexpr std::size_t kAttrSensorSubType = offsetof(WINBIO_SENSOR_ATTRIBUTES, SensorSubType);
inline constexpr std::size_t kAttrCapabilities = offsetof(WINBIO_SENSOR_ATTRIBUTES, Capabilities);
inline constexpr std::size_t kAttrManufacturer = offsetof(WINBIO_SENSOR_ATTRIBUTES, ManufacturerName);
inline constexpr std::size_t kAttrModel = offsetof(WINBIO_SENSOR_ATTRIBUTES, ModelName);
inline constexpr std::size_t kAttrSerial = offsetof(WINBIO_SENSOR_ATTRIBUTES, SerialNumber);
inline constexpr std::size_t kAttrFirmware = offsetof(WINBIO_SENSOR_ATTRIBUTES, FirmwareVersion);
inline constexpr std::size_t kAttrFormatEntries = offsetof(WINBIO_SENSOR_ATTRIBUTES, SupportedFormatEntries);
inline constexpr std::size_t kAttrFormat = offsetof(WINBIO_SENSOR_ATTRIBUTES, SupportedFormat);
inline constexpr std::size_t kNameUnits = WINBIO_MAX_STRING_LEN;

inline constexpr std::size_t kResetSize = sizeof(WINBIO_BLANK_PAYLOAD);
inline constexpr std::size_t kCalibrateSize = 16;
inline constexpr std::size_t kDiagnosticsSize = sizeof(WINBIO_DIAGNOSTICS);

// WINBIO_CAPTURE_PARAMETERS (input of the capture request).
inline constexpr std::size_t kCaptureParametersSize = sizeof(WINBIO_CAPTURE_PARAMETERS);
inline constexpr std::size_t kParamPurpose = offsetof(WINBIO_CAPTURE_PARAMETERS, Purpose);
inline constexpr std::size_t kParamOwner = offsetof(WINBIO_CAPTURE_PARAMETERS, Format.Owner);
inline constexpr std::size_t kParamType = offsetof(WINBIO_CAPTURE_PARAMETERS, Format.Type);
inline constexpr std::size_t kParamFlags = offsetof(WINBIO_CAPTURE_PARAMETERS, Flags);

// The capture output.
inline constexpr std::size_t kCaptureRequired = 162;  // the size announced to a short buffer
inline constexpr std::size_t kSampleSize = 158;
inline constexpr std::size_t kCaptureErrorSize = 24;
inline constexpr std::size_t kImageStateOffset = 156;

inline constexpr uint16_t kFormatOwner = WINBIO_ANSI_381_FORMAT_OWNER;
inline constexpr uint16_t kFormatType = WINBIO_ANSI_381_FORMAT_TYPE;

inline constexpr uint8_t kPurposeIdentify = WINBIO_PURPOSE_IDENTIFY;
inline constexpr uint8_t kPurposeEnroll = WINBIO_PURPOSE_ENROLL;

// WINBIO_SECURE_CONNECTION_PARAMS / _DATA.
inline constexpr std::size_t kSecureParamsSize = sizeof(WINBIO_SECURE_CONNECTION_PARAMS);
inline constexpr std::size_t kSecureFlags = offsetof(WINBIO_SECURE_CONNECTION_PARAMS, Flags);
inline constexpr std::size_t kSecureInData = offsetof(WINBIO_SECURE_CONNECTION_PARAMS, Data);
inline constexpr std::size_t kSecureDataSize = 3256;
inline constexpr std::size_t kSecureReply = sizeof(WINBIO_SECURE_CONNECTION_DATA);
inline constexpr std::size_t kSecureReplyConnect = 1152;
inline constexpr std::size_t kSecureReplyReconnect = 32;
inline constexpr std::size_t kSecureConnectIn = 97;
inline constexpr std::size_t kSecureCert1 = 1172;
inline constexpr std::size_t kSecureCert2 = 2139;
inline constexpr uint32_t kModelCertificateSize = 798;
inline constexpr uint32_t kCert1Size = 967;
inline constexpr uint32_t kCert2Size = 1114;

// AppUpdateFwRequest header: kind, size low u16, size high u16.
inline constexpr std::size_t kAppUpdateHeader = 5;
inline constexpr uint8_t kAppUpdateBootLoader = 0xAA;

// Builds the 158-byte capture sample for a sensor of width x height with the two imageState bytes: the state
// placement of plat::winbio (vendor block = image record + imageState) in a WINBIO_CAPTURE_DATA.
void BuildCaptureSample(uint8_t* out, uint16_t width, uint16_t height, const uint8_t imageState[2]);
}  // namespace kq::winbio

// ---- Queue and dispatch (WinbioDriverUmdfQueueInitialize, WinbioDriverUmdfEvtIoDeviceControl: kq_driver.h) ----

// Completes with the information capped at the request's output length.
void kq_complete_request(WDFREQUEST request, NTSTATUS status, std::size_t information);
// The request's output / input buffer of at least `minimum` bytes (its length in *length when given). On failure
// logs the retrieval error naming `func`, completes the request with that status and 0 bytes, and returns null.
uint8_t* kq_request_output(WDFREQUEST request, std::size_t minimum, std::size_t* length, const char* func);
uint8_t* kq_request_input(WDFREQUEST request, std::size_t minimum, std::size_t* length, const char* func);

// Number of IOCTL_BIOMETRIC_GET_SENSOR_STATUS requests since the last reset: g_statusQueryCount (kq_drv_state.h).

// ---- Informational codes ----
void OnGetAttributes(WDFREQUEST request, CBiometricDevice* ctx);
void OnReset(WDFREQUEST request, CBiometricDevice* ctx);
void OnCalibrate(WDFREQUEST request, CBiometricDevice* ctx);
void OnGetSensorStatus(WDFREQUEST request, CBiometricDevice* ctx);
void onCaptureEncryptedData(WDFREQUEST request, CBiometricDevice* ctx);

// ---- Capture ----
void OnCaptureData(WDFREQUEST request, CBiometricDevice* ctx);
void CaptureDateEvtRequestCancel(WDFREQUEST request);
// Builds the sample and completes the pending request with it (capture thread, spi-mutex held). True when idle is
// to be resumed now: the caller does so once it has let go of the spi-mutex, which the device's way out of D0 may
// need.
bool CompleteCaptureData(CBiometricDevice* ctx, const uint8_t imageState[2]);
// Completes the pending request unless its cancel has started; with a sample, copies it into the request's
// output first, under pendingRequestLock, once the request is known to be still ours.
void CompletePendingRequest(CBiometricDevice* ctx, NTSTATUS status, std::size_t count, const uint8_t* sample = nullptr,
                            std::size_t sampleLength = 0);
// Stops and joins the capture worker (threadObjectLock taken here). Safe without a worker.
void kq_capture_destroy_worker(CBiometricDevice* ctx);
// A client's exchange (pass-through or raw transfer) on the controller link: holds the spi-mutex for its lifetime and
// counts the take and the return in g_clientLinkTurns. A touch made while it held the link raised no wake-up (the
// exchange kept the device up) but stays latched in the controller: once the link is back, a capture thread asleep
// on the wake event is woken to ask the controller for the finger instead of waiting for the next touch.
class ClientLinkHold {
 public:
  explicit ClientLinkHold(CBiometricDevice* ctx);
  ~ClientLinkHold();
  ClientLinkHold(const ClientLinkHold&) = delete;
  ClientLinkHold& operator=(const ClientLinkHold&) = delete;

 private:
  CBiometricDevice* ctx_;
};

// ---- Pass-through and adapter notices ----
void onUsbBulkWriteRead(WDFREQUEST request, CBiometricDevice* ctx);
void onSPIWrite(WDFREQUEST request, CBiometricDevice* ctx);
void onSPIRead(WDFREQUEST request, CBiometricDevice* ctx);
void OnSensorActive(WDFREQUEST request, CBiometricDevice* ctx);
void OnSensorDeactive(WDFREQUEST request, CBiometricDevice* ctx);
void OnAdapterAlgMatchSuccess(WDFREQUEST request, CBiometricDevice* ctx);
void OnAdapterAlgMatch3Fail(WDFREQUEST request, CBiometricDevice* ctx);

// ---- Tool, version and secure connection ----
void OnGetSensorSize(WDFREQUEST request, CBiometricDevice* ctx);
void OnGetVersionInfo(WDFREQUEST request, CBiometricDevice* ctx);
void OnGetTestRst(WDFREQUEST request, CBiometricDevice* ctx);
void OnAppExit(WDFREQUEST request, CBiometricDevice* ctx);
void OnAppUpdateFw(WDFREQUEST request, CBiometricDevice* ctx);
void OnDownloadFw(WDFREQUEST request, CBiometricDevice* ctx);
void OnGetFPUID(WDFREQUEST request, CBiometricDevice* ctx);
void onGetSCUID(WDFREQUEST request, CBiometricDevice* ctx);
void onGetUpgradeSTCount(WDFREQUEST request, CBiometricDevice* ctx);
void onGetMkeysStateFromST(WDFREQUEST request, CBiometricDevice* ctx);
void OnScanImage(WDFREQUEST request, CBiometricDevice* ctx);
void OnCleanLevelInterrupt(WDFREQUEST request, CBiometricDevice* ctx);
void OnEnterHlkTest(WDFREQUEST request, CBiometricDevice* ctx);
void OnExitHlkTest(WDFREQUEST request, CBiometricDevice* ctx);
void onConnectSecure(WDFREQUEST request, CBiometricDevice* ctx);

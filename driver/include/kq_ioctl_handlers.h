// The reader's IOCTL surface: the one default queue and its dispatch by control code (codes in kq_ioctl.h), the
// WinBio payloads the handlers fill, and every handler. Each handler takes (request, device context) and completes
// its request exactly once, except that the capture request is kept pending until the capture thread, its cancel
// routine or the release completes it.
//
// Completions never report more bytes than the caller's output buffer holds (kq_complete_request).
#pragma once

#include <cstddef>
#include <cstdint>

#include "CBiometricDevice.h"
#include "kq_driver.h"
#include "platform/windows.h"
#include "wdf/wdf.h"

// ---- WinBio results ----
inline constexpr HRESULT WINBIO_E_UNSUPPORTED_DATA_FORMAT = static_cast<HRESULT>(0x8009800Cu);
inline constexpr HRESULT WINBIO_E_UNSUPPORTED_DATA_TYPE = static_cast<HRESULT>(0x8009800Du);
inline constexpr HRESULT WINBIO_E_UNSUPPORTED_PURPOSE = static_cast<HRESULT>(0x8009800Eu);
inline constexpr NTSTATUS WINBIO_E_DATA_COLLECTION_IN_PROGRESS = static_cast<NTSTATUS>(0x8009800Bu);

// ---- WinBio payloads (little-endian, byte offsets) ----
namespace kq::winbio {
// WINBIO_SENSOR_ATTRIBUTES.
inline constexpr std::size_t kAttributesSize = 1580;
inline constexpr std::size_t kAttrVersion = 8;          // {major, minor} u32
inline constexpr std::size_t kAttrSensorType = 16;
inline constexpr std::size_t kAttrSensorSubType = 20;
inline constexpr std::size_t kAttrCapabilities = 24;
inline constexpr std::size_t kAttrManufacturer = 28;    // 256 UTF-16 units each
inline constexpr std::size_t kAttrModel = 540;
inline constexpr std::size_t kAttrSerial = 1052;
inline constexpr std::size_t kAttrFirmware = 1564;      // {major, minor} u32
inline constexpr std::size_t kAttrFormatEntries = 1572;
inline constexpr std::size_t kAttrFormat = 1576;        // {owner, type} u16
inline constexpr std::size_t kNameUnits = 256;

inline constexpr std::size_t kResetSize = 8;
inline constexpr std::size_t kCalibrateSize = 16;
inline constexpr std::size_t kDiagnosticsSize = 20;

// WINBIO_CAPTURE_PARAMETERS (input of the capture request).
inline constexpr std::size_t kCaptureParametersSize = 32;
inline constexpr std::size_t kParamPurpose = 4;   // u8
inline constexpr std::size_t kParamOwner = 6;     // u16
inline constexpr std::size_t kParamType = 8;      // u16
inline constexpr std::size_t kParamFlags = 28;    // u8

// The capture output.
inline constexpr std::size_t kCaptureRequired = 162;  // the size announced to a short buffer
inline constexpr std::size_t kSampleSize = 158;
inline constexpr std::size_t kCaptureErrorSize = 24;
inline constexpr std::size_t kImageStateOffset = 156;

inline constexpr uint16_t kFormatOwner = 0x001B;
inline constexpr uint16_t kFormatType = 0x0401;

inline constexpr uint8_t kPurposeVerify = 1;
inline constexpr uint8_t kPurposeIdentify = 2;
inline constexpr uint8_t kPurposeEnroll = 4;

// WINBIO_SECURE_CONNECTION_PARAMS / _DATA.
inline constexpr std::size_t kSecureParamsSize = 108;
inline constexpr std::size_t kSecureFlags = 6;    // u16, bit 0: reconnect
inline constexpr std::size_t kSecureInData = 8;
inline constexpr std::size_t kSecureDataSize = 3256;
inline constexpr std::size_t kSecureReply = 20;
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

// Builds the 158-byte capture sample for a sensor of width x height with the two imageState bytes.
void BuildCaptureSample(uint8_t* out, uint16_t width, uint16_t height, const uint8_t imageState[2]);
}  // namespace kq::winbio

// ---- Queue and dispatch (WinbioDriverUmdfQueueInitialize, WinbioDriverUmdfEvtIoDeviceControl: kq_driver.h) ----

// Completes with the information capped at the request's output length.
void kq_complete_request(WDFREQUEST request, NTSTATUS status, std::size_t information);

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
// Builds the sample and completes the pending request with it (capture thread, spi-mutex held).
void CompleteCaptureData(CBiometricDevice* ctx, const uint8_t imageState[2]);
// Completes the pending request unless its cancel has started; with a sample, copies it into the request's
// output first, under pendingRequestLock, once the request is known to be still ours.
void CompletePendingRequest(CBiometricDevice* ctx, NTSTATUS status, std::size_t count,
                            const uint8_t* sample = nullptr, std::size_t sampleLength = 0);
// Stops and joins the capture worker (threadObjectLock taken here). Safe without a worker.
void kq_capture_destroy_worker(CBiometricDevice* ctx);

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

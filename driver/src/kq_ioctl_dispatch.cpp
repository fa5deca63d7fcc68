// The default queue, the dispatch by control code and the handlers of the informational codes.
#include <cstring>

#include "common/kq_ioctl.h"
#include "src/kq_drv_log.h"
#include "src/kq_drv_ops.h"
#include "src/kq_drv_state.h"
#include "src/kq_ioctl_handlers.h"
#include "src/kq_sc_cmd.h"

namespace {

using Handler = void (*)(WDFREQUEST, CBiometricDevice*);

// How a code is announced before its handler runs.
enum class Announce : uint8_t { None, Both3, Log2, UpdateFw };

// One row of the dispatch table: the control code looked up, the name printed by the announce
// logs, the handler that must complete the request, and how the call is announced.
struct Entry {
  DWORD code;
  const char* name;
  Handler handler;  // null: not served
  Announce announce;
};

// find searches these rows front to back, so if a code appeared twice only its first row would be
// used. A row whose handler is null is answered exactly like a code absent from the table: the
// dispatcher completes it with KQ_STATUS_UNSERVED_CODE.
constexpr Entry kTable[] = {
    {IOCTL_BIOMETRIC_GET_ATTRIBUTES, "IOCTL_BIOMETRIC_GET_ATTRIBUTES", OnGetAttributes, Announce::None},
    {IOCTL_BIOMETRIC_RESET, "IOCTL_BIOMETRIC_RESET", OnReset, Announce::None},
    {IOCTL_BIOMETRIC_CALIBRATE, "IOCTL_BIOMETRIC_CALIBRATE", OnCalibrate, Announce::None},
    {IOCTL_BIOMETRIC_GET_SENSOR_STATUS, "IOCTL_BIOMETRIC_GET_SENSOR_STATUS", OnGetSensorStatus, Announce::None},
    {IOCTL_BIOMETRIC_CAPTURE_DATA, "IOCTL_BIOMETRIC_CAPTURE_DATA", OnCaptureData, Announce::Both3},
    {IOCTL_BIOMETRIC_UPDATE_FIRMWARE, "IOCTL_BIOMETRIC_UPDATE_FIRMWARE", nullptr, Announce::None},
    {IOCTL_BIOMETRIC_GET_SUPPORTED_ALGORITHMS, "IOCTL_BIOMETRIC_GET_SUPPORTED_ALGORITHMS", nullptr, Announce::None},
    {IOCTL_BIOMETRIC_GET_INDICATOR, "IOCTL_BIOMETRIC_GET_INDICATOR", nullptr, Announce::None},
    {IOCTL_BIOMETRIC_SET_INDICATOR, "IOCTL_BIOMETRIC_SET_INDICATOR", nullptr, Announce::None},
    {IOCTL_BIOMETRIC_CONNECT_SECURE, "IOCTL_BIOMETRIC_CONNECT_SECURE", onConnectSecure, Announce::None},
    {IOCTL_BIOMETRIC_CAPTURE_ENCRYPTED_DATA, "IOCTL_BIOMETRIC_CAPTURE_ENCRYPTED_DATA", onCaptureEncryptedData,
     Announce::Log2},
    {IOCTL_BIOMETRIC_APP_UPDATE_FW, "IOCTL_BIOMETRIC_APP_UPDATE_FW", OnAppUpdateFw, Announce::UpdateFw},
    {IOCTL_BIOMETRIC_SENSOR_SIZE, "IOCTL_BIOMETRIC_SENSOR_SIZE", OnGetSensorSize, Announce::None},
    {IOCTL_BIOMETRIC_GET_VERSION_INFO, "IOCTL_BIOMETRIC_GET_VERSION_INFO", OnGetVersionInfo, Announce::None},
    {IOCTL_BIOMETRIC_GET_TEST_RESULT, "IOCTL_BIOMETRIC_GET_TEST_RESULT", OnGetTestRst, Announce::None},
    {IOCTL_BIOMETRIC_DOWNLOAD_FW, "IOCTL_BIOMETRIC_DOWNLOAD_FW", OnDownloadFw, Announce::None},
    {IOCTL_BIOMETRIC_APP_EXIT, "IOCTL_BIOMETRIC_APP_EXIT", OnAppExit, Announce::None},
    {IOCTL_BIOMETRIC_GET_FP_UID, "IOCTL_BIOMETRIC_GET_FP_UID", OnGetFPUID, Announce::None},
    {IOCTL_BIOMETRIC_SPI_WRITE, "IOCTL_BIOMETRIC_SPI_WRITE", onSPIWrite, Announce::Log2},
    {IOCTL_BIOMETRIC_SPI_READ, "IOCTL_BIOMETRIC_SPI_READ", onSPIRead, Announce::Log2},
    {IOCTL_BIOMETRIC_GET_SC_UID, "IOCTL_BIOMETRIC_GET_SC_UID", onGetSCUID, Announce::None},
    {IOCTL_BIOMETRIC_CLEAN_INTERRUPT, "IOCTL_BIOMETRIC_CLEAN_INTERRUPT", OnCleanLevelInterrupt, Announce::None},
    {IOCTL_BIOMETRIC_SCAN_IMAGE, "IOCTL_BIOMETRIC_SCAN_IMAGE", OnScanImage, Announce::None},
    {IOCTL_BIOMETRIC_SPI_WRITE_READ, "IOCTL_BIOMETRIC_SPI_WRITE_READ", onUsbBulkWriteRead, Announce::Log2},
    {IOCTL_BIOMETRIC_GET_UPGRADE_ST_COUNT, "IOCTL_BIOMETRIC_GET_UPGRADE_ST_COUNT", onGetUpgradeSTCount, Announce::None},
    {IOCTL_BIOMETRIC_GET_MKEYS_STATE, "IOCTL_BIOMETRIC_GET_MKEYS_STATE", onGetMkeysStateFromST, Announce::None},
    {IOCTL_BIOMETRIC_ENTER_HLK_TEST, "IOCTL_BIOMETRIC_ENTER_HLK_TEST", OnEnterHlkTest, Announce::None},
    {IOCTL_BIOMETRIC_EXIT_HLK_TEST, "IOCTL_BIOMETRIC_EXIT_HLK_TEST", OnExitHlkTest, Announce::None},
    {IOCTL_BIOMETRIC_ADAPTER_ACTIVE, "IOCTL_BIOMETRIC_ADAPTER_ACTIVE", OnSensorActive, Announce::Log2},
    {IOCTL_BIOMETRIC_ADAPTER_DEACTIVE, "IOCTL_BIOMETRIC_ADAPTER_DEACTIVE", OnSensorDeactive, Announce::Log2},
    {IOCTL_BIOMETRIC_ADAPTER_MATCH_3_FAIL, "IOCTL_BIOMETRIC_ADAPTER_MATCH_3_FAIL", OnAdapterAlgMatch3Fail,
     Announce::Log2},
    {IOCTL_BIOMETRIC_ADAPTER_MATCH_SUCCESS, "IOCTL_BIOMETRIC_ADAPTER_MATCH_SUCCESS", OnAdapterAlgMatchSuccess,
     Announce::Log2},
};

// Linear scan over the table; returns null for any code not listed, which the dispatcher treats as
// unserved.
const Entry* find(ULONG code) {
  for (const Entry& e : kTable)
    if (e.code == code) return &e;
  return nullptr;
}

// memcpy lets a value be written at any byte offset of the payload without alignment demands;
// values go out in the host's byte order.
void put16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, sizeof v); }
void put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, sizeof v); }

// Widens each char to one 16-bit unit by zero extension, writing at most kNameUnits - 1 units so
// one unit stays free for the terminator. Example: "000-000-000" fills units 0 to 10, and the zero
// unit goes to unit 11, which is bytes 22 and 23.
void putName(uint8_t* field, const char* text) {
  for (std::size_t i = 0; text[i] != '\0' && i + 1 < kq::winbio::kNameUnits; ++i)
    put16(field + 2 * i, static_cast<uint8_t>(text[i]));
  // the terminating unit: the buffer was not written there, so write it
  put16(field + 2 * std::strlen(text), 0);
}

// The blank WinBio payload {size, S_OK} in a zero-filled buffer of at least `size` bytes.
void blankPayload(WDFREQUEST request, std::size_t size, const char* func) {
  std::size_t length = 0;
  uint8_t* out = kq_request_output(request, size, &length, func);
  // A null buffer means kq_request_output has already completed the request with the retrieval
  // error, so only returning is left; completing it here would complete it twice.
  if (!out) return;
  // Clears the whole returned buffer, which may be longer than size. The status word at offset 4
  // therefore reads 0 (S_OK), and no bytes left over from the caller remain.
  std::memset(out, 0, length);
  put32(out, static_cast<uint32_t>(size));
  // Reports size bytes. Retrieval demanded at least that many, so the cap in kq_complete_request
  // leaves the count unchanged.
  kq_complete_request(request, STATUS_SUCCESS, size);
}

}  // namespace

// The framework fails the retrieval when the buffer is shorter than minimum. The size it reported
// is logged with the error, and *length receives the full size, which can exceed minimum.
uint8_t* kq_request_output(WDFREQUEST request, std::size_t minimum, std::size_t* length, const char* func) {
  void* buffer = nullptr;
  std::size_t size = 0;
  const NTSTATUS status = WdfRequestRetrieveOutputBuffer(request, minimum, &buffer, &size);
  if (!NT_SUCCESS(status)) {
    KQ_DRV_ERR(func, "WdfRequestRetrieveOutputBuffer failed(s:%x, len:%d).", static_cast<unsigned>(status),
               static_cast<int>(size));
    // Completing here is what lets every handler just return on null; after that the request is no
    // longer the caller's to touch.
    WdfRequestCompleteWithInformation(request, status, 0);
    return nullptr;
  }
  if (length) *length = size;
  return static_cast<uint8_t*>(buffer);
}

// Same contract as kq_request_output, for the input buffer; the logged error carries only the
// status.
uint8_t* kq_request_input(WDFREQUEST request, std::size_t minimum, std::size_t* length, const char* func) {
  void* buffer = nullptr;
  std::size_t size = 0;
  const NTSTATUS status = WdfRequestRetrieveInputBuffer(request, minimum, &buffer, &size);
  if (!NT_SUCCESS(status)) {
    KQ_DRV_ERR(func, "WdfRequestRetrieveInputBuffer failed(%x).", static_cast<unsigned>(status));
    WdfRequestCompleteWithInformation(request, status, 0);
    return nullptr;
  }
  if (length) *length = size;
  return static_cast<uint8_t*>(buffer);
}

// Example: information 64 with a 40-byte output buffer completes with 40. If the output buffer
// cannot be retrieved at all, the count becomes 0. A zero count skips the lookup.
void kq_complete_request(WDFREQUEST request, NTSTATUS status, std::size_t information) {
  if (information != 0) {
    void* buffer = nullptr;
    std::size_t length = 0;
    if (!NT_SUCCESS(WdfRequestRetrieveOutputBuffer(request, 0, &buffer, &length))) length = 0;
    if (information > length) information = length;
  }
  WdfRequestCompleteWithInformation(request, status, information);
}

NTSTATUS WinbioDriverUmdfQueueInitialize(WDFDEVICE device) {
  WDF_IO_QUEUE_CONFIG config;
  // Parallel dispatch: requests reach their handlers concurrently, so one handler can run while
  // another waits on the controller.
  WDF_IO_QUEUE_CONFIG_INIT_DEFAULT_QUEUE(&config, WdfIoQueueDispatchParallel);
  // All bits set is the framework's value for no limit on how many requests are presented at once.
  config.Settings.Parallel.NumberOfPresentedRequests = 0xFFFFFFFFu;
  config.AllowZeroLengthRequests = 0;
  config.EvtIoDeviceControl = WinbioDriverUmdfEvtIoDeviceControl;
  // With the idle feature the queue is not power-managed: handlers bring the controller up themselves.
  config.PowerManaged = g_idleFeature ? WdfFalse : WdfTrue;
  WDFQUEUE queue = nullptr;
  // Created as the device's default queue, so every device-control request goes through
  // WinbioDriverUmdfEvtIoDeviceControl.
  const NTSTATUS status = WdfIoQueueCreate(device, &config, WDF_NO_OBJECT_ATTRIBUTES, &queue);
  if (!NT_SUCCESS(status))
    KQ_DRV_ERR("WinbioDriverUmdfQueueInitialize", "WdfIoQueueCreate failed 0x%x", static_cast<unsigned>(status));
  return status;
}

void WinbioDriverUmdfEvtIoDeviceControl(WDFQUEUE queue, WDFREQUEST request, std::size_t, std::size_t,
                                        ULONG ioControlCode) {
  CBiometricDevice* ctx = g_driverOps.contextOf(WdfIoQueueGetDevice(queue));
  const Entry* entry = find(ioControlCode);
  // A missing device context is treated like an unknown code: the request is completed here and no
  // handler runs, so every handler can dereference ctx.
  if (entry == nullptr || entry->handler == nullptr || ctx == nullptr) {
    KQ_DRV_TRACE(0, 0, "unserved code 0x%x", ioControlCode);
    WdfRequestCompleteWithInformation(request, KQ_STATUS_UNSERVED_CODE, 0);
    return;
  }
  // Announcing only logs. Both3 goes to DriverLogAll at level 3, Log2 to DriverLog at level 2, and
  // UpdateFw logs a fixed line without the code's name.
  switch (entry->announce) {
    case Announce::Both3:
      DriverLogAll(3, KQ_DRV_TASK, "[Driver] I >>>>> %s: 0x%p. <<<<<", entry->name, static_cast<void*>(request));
      break;
    case Announce::Log2:
      DriverLog(2, KQ_DRV_TASK, "[Driver] I >>>>> %s: 0x%p. <<<<<", entry->name, static_cast<void*>(request));
      break;
    case Announce::UpdateFw: DriverLog(2, KQ_DRV_TASK, "[Driver] I  update_fw by app"); break;
    case Announce::None: break;
  }
  // From here the handler owns the request and must complete it or keep it pending; the dispatcher
  // does not touch it again.
  entry->handler(request, ctx);
}

// ---- Informational codes ----

void OnGetAttributes(WDFREQUEST request, CBiometricDevice*) {
  using namespace kq::winbio;
  // Fields are written at their offsets in the caller's buffer without zero-filling it first.
  uint8_t* out = kq_request_output(request, kAttributesSize, nullptr, "OnGetAttributes");
  if (!out) return;
  // Header: the payload size at offset 0 and S_OK (0) at offset 4.
  put32(out, kAttributesSize);
  put32(out + 4, 0);
  // WinBio version written as major 1, minor 0.
  put32(out + kAttrVersion, 1);
  put32(out + kAttrVersion + 4, 0);
  put32(out + kAttrSensorType, 8);
  put32(out + kAttrSensorSubType, 2);
  put32(out + kAttrCapabilities, 0x701);
  putName(out + kAttrManufacturer, "Veltrix Electronics Co.,Ltd");
  putName(out + kAttrModel, "Velt Fingerprint Driver");
  putName(out + kAttrSerial, "000-000-000");
  // Firmware version written as major 2, minor 1.
  put32(out + kAttrFirmware, 2);
  put32(out + kAttrFirmware + 4, 1);
  // One supported format entry: the ANSI 381 owner and type pair.
  put32(out + kAttrFormatEntries, 1);
  put16(out + kAttrFormat, kFormatOwner);
  put16(out + kAttrFormat + 2, kFormatType);
  kq_complete_request(request, STATUS_SUCCESS, kAttributesSize);
}

void OnReset(WDFREQUEST request, CBiometricDevice*) { blankPayload(request, kq::winbio::kResetSize, "OnReset"); }

void OnCalibrate(WDFREQUEST request, CBiometricDevice*) {
  blankPayload(request, kq::winbio::kCalibrateSize, "OnCalibrate");
}

void OnGetSensorStatus(WDFREQUEST request, CBiometricDevice* ctx) {
  std::size_t length = 0;
  uint8_t* out = kq_request_output(request, kq::winbio::kDiagnosticsSize, &length, "OnGetSensorStatus");
  if (!out) return;
  // Zero-fill first, so every diagnostic field not set below reads 0.
  std::memset(out, 0, length);
  put32(out, kq::winbio::kDiagnosticsSize);
  // The device state goes at offset 8, right after the size and status words.
  put32(out + 8, ctx->deviceState);
  // Counts every status query; the adapter notices and a committed enrollment reset it to 0.
  g_statusQueryCount += 1;
  // While the display is on and no match has been reported, each status poll sends the
  // anti-mistouch command again with the spi-mutex held for the block. Its result is ignored, and
  // the poll still succeeds.
  if (g_displayOn && !ctx->matchSuccess) {
    SpiMutexHold hold;
    (void)kq_sc_AntiMistouch(ctx, true);
  }
  kq_complete_request(request, STATUS_SUCCESS, kq::winbio::kDiagnosticsSize);
}

void onCaptureEncryptedData(WDFREQUEST request, CBiometricDevice*) {
  // Completes at once with 0 bytes and never retrieves a buffer, so the caller gets success with
  // an empty reply.
  WdfRequestCompleteWithInformation(request, STATUS_SUCCESS, 0);
}

// securecapture: the WinBio sensor adapter of the secure pipeline. It reaches the reader driver only through the
// standard biometric device controls on the pipeline's sensor handle, captures as one overlapped capture request
// that the driver keeps pending until a touch, and pushes the sample to the pipeline's engine adapter.
#pragma once

#include <cstddef>

#include "common/kq_DeviceIoControl.h"
#include "platform/winbio.h"

#define KQ_SENSOR_EXPORT __attribute__((visibility("default")))

// The adapter's identity in the framework's table.
inline constexpr GUID KQ_SECURECAPTURE_ADAPTER_ID{
    0xA545298C, 0xEC34, 0x4306, {0x84, 0x12, 0x83, 0x12, 0x5D, 0xCA, 0xFA, 0xE1}};

// Sizes of the adapter's buffers.
inline constexpr ULONG KQ_SENSOR_ATTRIBUTES_SIZE = sizeof(WINBIO_SENSOR_ATTRIBUTES);  // 1580
inline constexpr ULONG KQ_SENSOR_PROBE_SIZE = 4;
inline constexpr ULONG KQ_SENSOR_CAPTURE_FIXED_SIZE = WINBIO_CAPTURE_DATA_FIXED_SIZE;  // 24
// The sample starts this far into a capture result (after payload size, result, status, detail, sample size).
inline constexpr ULONG KQ_SENSOR_SAMPLE_OFFSET = offsetof(WINBIO_CAPTURE_DATA, CaptureData.Data);  // 20
// The largest capture buffer the adapter allocates for the driver. The driver's sample needs 162 bytes; a size
// far above that comes from a broken or hostile device and is refused rather than allocated.
inline constexpr ULONG KQ_SENSOR_MAX_CAPTURE_SIZE = 1u << 20;
inline constexpr ULONG KQ_SENSOR_SECURE_PARAMS_SIZE = sizeof(WINBIO_SECURE_CONNECTION_PARAMS);  // 108
inline constexpr ULONG KQ_SENSOR_SECURE_REPLY_SIZE = 3360;
inline constexpr SIZE_T KQ_SENSOR_EXTENDED_INFO_MIN = sizeof(WINBIO_EXTENDED_SENSOR_INFO);  // 1080

// The adapter's context, in the pipeline's sensor context field.
struct WINBIO_SENSOR_CONTEXT {
  OVERLAPPED Overlapped;  // the capture's; its event is manual-reset, created unsignalled at Attach
  PWINBIO_SENSOR_ATTRIBUTES AttributesBuffer;
  SIZE_T AttributesBufferSize;
  PWINBIO_CAPTURE_DATA CaptureBuffer;
  ULONG CaptureBufferSize;
  WINBIO_REGISTERED_FORMAT Format;  // 0/0 until the first capture
  WINBIO_UUID VendorFormat;
  PWINBIO_SECURE_CONNECTION_DATA SecureReply;  // the last secure-connection reply, or null
  // Bytes the driver returned for the last capture (0 while none finished); every read of the capture result is
  // bounded by it and by the buffer size.
  ULONG CaptureBytesReturned;
  // Null here. A sensor adapter built on this capture keeps its own state here and frees it before Detach.
  void* Extension;
};

// The 31 operations, in table order.
HRESULT SensorAdapterAttach(PWINBIO_PIPELINE Pipeline);
HRESULT SensorAdapterDetach(PWINBIO_PIPELINE Pipeline);
HRESULT SensorAdapterClearContext(PWINBIO_PIPELINE Pipeline);
HRESULT SensorAdapterQueryStatus(PWINBIO_PIPELINE Pipeline, PWINBIO_SENSOR_STATUS Status);
HRESULT SensorAdapterReset(PWINBIO_PIPELINE Pipeline);
HRESULT SensorAdapterSetMode(PWINBIO_PIPELINE Pipeline);
HRESULT SensorAdapterSetIndicatorStatus(PWINBIO_PIPELINE Pipeline);
HRESULT SensorAdapterGetIndicatorStatus(PWINBIO_PIPELINE Pipeline);
HRESULT SensorAdapterStartCapture(PWINBIO_PIPELINE Pipeline, WINBIO_BIR_PURPOSE Purpose, LPOVERLAPPED* Overlapped);
HRESULT SensorAdapterFinishCapture(PWINBIO_PIPELINE Pipeline, PWINBIO_REJECT_DETAIL RejectDetail);
HRESULT SensorAdapterExportSensorData(PWINBIO_PIPELINE Pipeline, PWINBIO_BIR* SampleBuffer, PSIZE_T SampleSize);
HRESULT SensorAdapterCancel(PWINBIO_PIPELINE Pipeline);
HRESULT SensorAdapterPushDataToEngine(PWINBIO_PIPELINE Pipeline, WINBIO_BIR_PURPOSE Purpose,
                                      WINBIO_BIR_DATA_FLAGS Flags, PWINBIO_REJECT_DETAIL RejectDetail);
HRESULT SensorAdapterControlUnit(PWINBIO_PIPELINE Pipeline, ULONG ControlCode, PUCHAR SendBuffer, SIZE_T SendBufferSize,
                                 PUCHAR ReceiveBuffer, SIZE_T ReceiveBufferSize, PSIZE_T ReceiveDataSize,
                                 PULONG OperationStatus);
HRESULT SensorAdapterControlUnitPrivileged(PWINBIO_PIPELINE Pipeline, ULONG ControlCode, PUCHAR SendBuffer,
                                           SIZE_T SendBufferSize, PUCHAR ReceiveBuffer, SIZE_T ReceiveBufferSize,
                                           PSIZE_T ReceiveDataSize, PULONG OperationStatus);
HRESULT SensorAdapterNotifyPowerChange(PWINBIO_PIPELINE Pipeline, ULONG PowerEventType);
HRESULT SensorAdapterPipelineInit(PWINBIO_PIPELINE Pipeline);
HRESULT SensorAdapterPipelineCleanup(PWINBIO_PIPELINE Pipeline);
HRESULT SensorAdapterActivate(PWINBIO_PIPELINE Pipeline);
HRESULT SensorAdapterDeactivate(PWINBIO_PIPELINE Pipeline);
HRESULT SensorAdapterQueryExtendedInfo(PWINBIO_PIPELINE Pipeline, PWINBIO_EXTENDED_SENSOR_INFO SensorInfo,
                                       SIZE_T SensorInfoSize);
HRESULT SensorAdapterQueryCalibrationFormats(PWINBIO_PIPELINE Pipeline);
HRESULT SensorAdapterSetCalibrationFormat(PWINBIO_PIPELINE Pipeline);
HRESULT SensorAdapterAcceptCalibrationData(PWINBIO_PIPELINE Pipeline);
HRESULT SensorAdapterAsyncImportRawBuffer(PWINBIO_PIPELINE Pipeline);
HRESULT SensorAdapterAsyncImportSecureBuffer(PWINBIO_PIPELINE Pipeline);
HRESULT SensorAdapterQueryPrivateSensorType(PWINBIO_PIPELINE Pipeline);
HRESULT SensorAdapterConnectSecure(PWINBIO_PIPELINE Pipeline, const WINBIO_SECURE_CONNECTION_PARAMS* ConnectionParams,
                                   PWINBIO_SECURE_CONNECTION_DATA* ConnectionData);
HRESULT SensorAdapterStartCaptureEx(PWINBIO_PIPELINE Pipeline);
HRESULT SensorAdapterStartNotifyWake(PWINBIO_PIPELINE Pipeline);
HRESULT SensorAdapterFinishNotifyWake(PWINBIO_PIPELINE Pipeline);

// The library's one export.
extern "C" KQ_SENSOR_EXPORT HRESULT WbioQuerySensorInterface(PWINBIO_SENSOR_INTERFACE* SensorInterface);

// securecapture's interface table under the adapter id `AdapterId`: the table of the securecapture library, and the
// base of a sensor adapter built on the same capture, which puts its own slots where it differs.
WINBIO_SENSOR_INTERFACE SecureCaptureSensorInterface(const GUID& AdapterId);

// The body of a library's interface query: the load-time hook once, then the table (E_POINTER without an output).
HRESULT SensorQueryInterface(PWINBIO_SENSOR_INTERFACE Table, PWINBIO_SENSOR_INTERFACE* SensorInterface);
BOOL SensorDllMain(HINSTANCE Module, DWORD Reason, LPVOID Reserved);

// securecapture: the sensor adapter of the secure pipeline (see securecapture.h).
//
// A capture runs as: StartCapture (status check, format and attributes on the first capture, a 4-byte size probe
// while no capture buffer exists, then the capture request, which must stay pending), the framework's wait on the
// OVERLAPPED event, FinishCapture (result, resize of a too-small buffer, sensor status), then PushDataToEngine or
// ExportSensorData. Every read of the driver's capture result is bounded by the bytes the driver returned and by
// the buffer the adapter owns.
#include "secure/securecapture.h"
#include "common/kq_dll.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// The process-wide secure-connection reply: the framework gets a pointer into it, valid until the next
// ConnectSecure.
alignas(8) UCHAR g_secureReply[KQ_SENSOR_SECURE_REPLY_SIZE];

// Sets the severity bit and the Win32 facility over the low 16 bits of the error. For example,
// ERROR_INVALID_DATA (13) gives 0x8007000D.
HRESULT HresultFromWin32(DWORD error) { return static_cast<HRESULT>(0x80070000u | (error & 0xFFFFu)); }

// explicit_bzero is a clear the compiler may not drop as a dead store, so capture data does not
// stay readable in freed memory. A null block is ignored.
void ZeroAndFree(void* block, std::size_t size) {
  if (!block) return;
  explicit_bzero(block, size);
  std::free(block);
}

WINBIO_SENSOR_CONTEXT* ContextOf(PWINBIO_PIPELINE pipeline) { return pipeline->SensorContext; }

// The common refusals, logged under the refusing operation's name.
#define NullPointer() (KQ_LOG_E("Null pointer."), E_POINTER)
// The macro expands at the call site, so the caller passes its own __func__ and the log names the
// refusing entry point.
#define InvalidState(func) (KQ_LOG_E_IN(func, "Invalid device state."), WINBIO_E_INVALID_DEVICE_STATE)

// Replaces the capture buffer by a zero-filled one of `size` bytes (at least the fixed part).
HRESULT ReplaceCaptureBuffer(WINBIO_SENSOR_CONTEXT* ctx, ULONG size) {
  // Even a driver-reported size below the fixed part gets a buffer that can hold the capture
  // header, so later header reads stay inside it.
  if (size < KQ_SENSOR_CAPTURE_FIXED_SIZE) size = KQ_SENSOR_CAPTURE_FIXED_SIZE;
  ZeroAndFree(ctx->CaptureBuffer, ctx->CaptureBufferSize);
  ctx->CaptureBuffer = static_cast<PWINBIO_CAPTURE_DATA>(std::calloc(1, size));
  // On failure the buffer is null and its size 0, which makes the next StartCapture probe the size
  // again.
  ctx->CaptureBufferSize = ctx->CaptureBuffer ? size : 0;
  ctx->CaptureBytesReturned = 0;
  return ctx->CaptureBuffer ? S_OK : E_OUTOFMEMORY;
}

// The bytes of the last capture result that can be read: what the driver returned, within the buffer.
ULONG ValidCaptureBytes(const WINBIO_SENSOR_CONTEXT* ctx) {
  if (!ctx->CaptureBuffer) return 0;
  // The smaller of the two, because the driver's count is not trusted to stay within the
  // allocation.
  return ctx->CaptureBytesReturned < ctx->CaptureBufferSize ? ctx->CaptureBytesReturned : ctx->CaptureBufferSize;
}

// True when the result's fixed part and its whole sample lie inside the valid bytes.
bool SampleInBounds(const WINBIO_SENSOR_CONTEXT* ctx) {
  const ULONG valid = ValidCaptureBytes(ctx);
  if (valid < KQ_SENSOR_CAPTURE_FIXED_SIZE) return false;
  // Comparing the sample size with the room left after the offset, instead of adding offset and
  // size, means a huge claimed Size cannot wrap around and pass.
  return ctx->CaptureBuffer->CaptureData.Size <= valid - KQ_SENSOR_SAMPLE_OFFSET;
}

// Reads the attributes into the context's buffer (allocated once).
HRESULT GetAttributes(PWINBIO_PIPELINE pipeline, WINBIO_SENSOR_CONTEXT* ctx) {
  // The buffer is allocated once with a fixed size and then reused by every later call.
  if (!ctx->AttributesBuffer) {
    ctx->AttributesBuffer = static_cast<PWINBIO_SENSOR_ATTRIBUTES>(std::calloc(1, KQ_SENSOR_ATTRIBUTES_SIZE));
    if (!ctx->AttributesBuffer) {
      KQ_LOG_E("out of memory");
      return E_OUTOFMEMORY;
    }
    ctx->AttributesBufferSize = KQ_SENSOR_ATTRIBUTES_SIZE;
  }
  DWORD returned = 0;
  // A synchronous request with no OVERLAPPED; the driver fills at most AttributesBufferSize bytes.
  if (!DeviceIoControl(pipeline->SensorHandle, IOCTL_BIOMETRIC_GET_ATTRIBUTES, nullptr, 0, ctx->AttributesBuffer,
                       static_cast<DWORD>(ctx->AttributesBufferSize), &returned, nullptr)) {
    const HRESULT hr = HresultFromWin32(GetLastError());
    KQ_LOG_E("DeviceIoControl(.., IOCTL_BIOMETRIC_GET_ATTRIBUTES, ..) = '%x' failed", static_cast<unsigned>(hr));
    return hr;
  }
  return S_OK;
}

// True when the attributes list the format among the entries that fit in the buffer.
bool AttributesSupport(const WINBIO_SENSOR_CONTEXT* ctx, const WINBIO_REGISTERED_FORMAT& format) {
  const auto* attributes = ctx->AttributesBuffer;
  constexpr std::size_t kFirst = offsetof(WINBIO_SENSOR_ATTRIBUTES, SupportedFormat);
  // The loop reads no further than the entries that fit after the fixed header. If the driver
  // claims 10 entries but only 3 fit, only 3 are compared.
  const std::size_t room = (ctx->AttributesBufferSize - kFirst) / sizeof(WINBIO_REGISTERED_FORMAT);
  const std::size_t count = attributes->SupportedFormatEntries < room ? attributes->SupportedFormatEntries : room;
  const auto* entries =
      reinterpret_cast<const WINBIO_REGISTERED_FORMAT*>(reinterpret_cast<const UCHAR*>(attributes) + kFirst);
  for (std::size_t i = 0; i < count; ++i) {
    if (entries[i].Owner == format.Owner && entries[i].Type == format.Type) return true;
  }
  return false;
}

// First capture: the engine's preferred format, then the attributes.
// Nothing is kept unless both steps succeed, so the next capture asks again.
HRESULT FixCaptureFormat(PWINBIO_PIPELINE pipeline, WINBIO_SENSOR_CONTEXT* ctx) {
  WINBIO_REGISTERED_FORMAT format{};
  WINBIO_UUID vendor{};
  HRESULT hr = WbioEngineQueryPreferredFormat(pipeline, &format, &vendor);
  if (SUCCEEDED(hr)) hr = GetAttributes(pipeline, ctx);
  if (FAILED(hr)) {
    KQ_LOG_E("_SensorAdapterGetAttributes(..) = '%x' failed", static_cast<unsigned>(hr));
    return hr;
  }
  // A preferred format the sensor does not list falls back to ANSI 381, while the engine's vendor
  // format is kept as it came.
  if (!AttributesSupport(ctx, format)) {
    format.Owner = WINBIO_ANSI_381_FORMAT_OWNER;
    format.Type = WINBIO_ANSI_381_FORMAT_TYPE;
  }
  // Format is set only here, after both calls succeeded; while it stays all-zero, StartCapture
  // calls this again.
  ctx->Format = format;
  ctx->VendorFormat = vendor;
  return S_OK;
}

// The capture buffer's size, asked of the driver with a 4-byte output.
HRESULT ProbeCaptureSize(PWINBIO_PIPELINE pipeline, WINBIO_SENSOR_CONTEXT* ctx, WINBIO_CAPTURE_PARAMETERS* params) {
  ULONG needed = 0;
  DWORD returned = 0;
  // The 4-byte output makes the driver answer with the size it needs instead of a sample. A
  // pending request is waited for at once, so this call blocks.
  BOOL ok = DeviceIoControl(pipeline->SensorHandle, IOCTL_BIOMETRIC_CAPTURE_DATA, params, sizeof(*params), &needed,
                            sizeof(needed), &returned, &ctx->Overlapped);
  if (!ok && GetLastError() == ERROR_IO_PENDING) {
    ok = GetOverlappedResult(pipeline->SensorHandle, &ctx->Overlapped, &returned, TRUE);
  }
  // Anything but exactly the probe size counts as invalid data even when the request itself
  // succeeded.
  if (!ok || returned != KQ_SENSOR_PROBE_SIZE) {
    const HRESULT hr = ok ? HresultFromWin32(ERROR_INVALID_DATA) : HresultFromWin32(GetLastError());
    KQ_LOG_E("GetOverlappedResult(..) = '%x' failed", static_cast<unsigned>(hr));
    return hr;
  }
  // The size is checked against the adapter's cap before any allocation, so a driver value cannot
  // make the adapter allocate an unbounded buffer.
  if (needed > KQ_SENSOR_MAX_CAPTURE_SIZE) {
    KQ_LOG_E("Capture size %u from the driver is out of range", needed);
    return WINBIO_E_INVALID_DEVICE_STATE;
  }
  if (FAILED(ReplaceCaptureBuffer(ctx, needed))) {
    KQ_LOG_E("Out of memory");
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT NotImplemented() { return E_NOTIMPL; }

}  // namespace

// The context is calloc'd, so its format is all-zero, it has no buffers, and its OVERLAPPED counts
// as completed until the first request.
HRESULT SensorAdapterAttach(PWINBIO_PIPELINE Pipeline) {
  if (!Pipeline) return NullPointer();
  // A second attach on the same pipeline is refused rather than leaking the first context.
  if (Pipeline->SensorContext) return InvalidState(__func__);
  auto* ctx = static_cast<WINBIO_SENSOR_CONTEXT*>(std::calloc(1, sizeof(WINBIO_SENSOR_CONTEXT)));
  // The event is manual-reset and starts unsignaled; every request on this context uses it through
  // ctx->Overlapped.
  if (ctx) ctx->Overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!ctx || !ctx->Overlapped.hEvent) {
    std::free(ctx);
    KQ_LOG_E("out of memory");
    return E_OUTOFMEMORY;
  }
  Pipeline->SensorContext = ctx;
  return S_OK;
}

HRESULT SensorAdapterDetach(PWINBIO_PIPELINE Pipeline) {
  if (!Pipeline) return NullPointer();
  auto* ctx = ContextOf(Pipeline);
  if (!ctx) return InvalidState(__func__);
  // Cancels through the pipeline's sensor interface before the wait below, so a pending capture
  // ends instead of blocking detach forever.
  WbioSensorCancel(Pipeline);
  // A cancelled request still writes its completion into the OVERLAPPED and the capture buffer: wait for it
  // before they are freed.
  if (!HasOverlappedIoCompleted(&ctx->Overlapped) && Pipeline->SensorHandle != INVALID_HANDLE_VALUE) {
    DWORD ignored = 0;
    GetOverlappedResult(Pipeline->SensorHandle, &ctx->Overlapped, &ignored, TRUE);
  }
  // The pipeline drops the context before it is freed, so nothing reaches the freed block through
  // the pipeline.
  Pipeline->SensorContext = nullptr;
  ZeroAndFree(ctx->CaptureBuffer, ctx->CaptureBufferSize);
  ZeroAndFree(ctx->AttributesBuffer, ctx->AttributesBufferSize);
  CloseHandle(ctx->Overlapped.hEvent);
  std::free(ctx);
  // Called once the context is gone; SensorDllMain calls kq_event_register.
  kq_event_unregister();
  return S_OK;
}

HRESULT SensorAdapterClearContext(PWINBIO_PIPELINE Pipeline) {
  if (!Pipeline) return NullPointer();
  auto* ctx = ContextOf(Pipeline);
  if (!ctx) return InvalidState(__func__);
  // The buffers and their sizes are kept, so the next capture skips the size probe. The chosen
  // format is kept as well.
  if (ctx->CaptureBuffer) std::memset(ctx->CaptureBuffer, 0, ctx->CaptureBufferSize);
  if (ctx->AttributesBuffer) std::memset(ctx->AttributesBuffer, 0, ctx->AttributesBufferSize);
  ctx->CaptureBytesReturned = 0;
  return S_OK;
}

HRESULT SensorAdapterQueryStatus(PWINBIO_PIPELINE Pipeline, PWINBIO_SENSOR_STATUS Status) {
  if (!Pipeline || !Status) return NullPointer();
  WINBIO_DIAGNOSTICS diagnostics{};
  DWORD returned = 0;
  if (!DeviceIoControl(Pipeline->SensorHandle, IOCTL_BIOMETRIC_GET_SENSOR_STATUS, nullptr, 0, &diagnostics,
                       sizeof(diagnostics), &returned, nullptr)) {
    const HRESULT hr = HresultFromWin32(GetLastError());
    KQ_LOG_E("DeviceIoControl(.., IOCTL_BIOMETRIC_GET_SENSOR_STATUS, ..) = '%x' failed", static_cast<unsigned>(hr));
    return hr;
  }
  *Status = diagnostics.SensorStatus;
  return S_OK;
}

HRESULT SensorAdapterReset(PWINBIO_PIPELINE Pipeline) {
  if (!Pipeline) return NullPointer();
  WINBIO_BLANK_PAYLOAD payload{};
  DWORD returned = 0;
  if (!DeviceIoControl(Pipeline->SensorHandle, IOCTL_BIOMETRIC_RESET, nullptr, 0, &payload, sizeof(payload), &returned,
                       nullptr)) {
    const HRESULT hr = HresultFromWin32(GetLastError());
    KQ_LOG_E("DeviceIoControl(.., IOCTL_BIOMETRIC_RESET, ..) = '%x' failed", static_cast<unsigned>(hr));
    return hr;
  }
  // Any nonzero WinBioHresult from the driver, whatever its value, becomes
  // WINBIO_E_DEVICE_FAILURE.
  return payload.WinBioHresult != 0 ? WINBIO_E_DEVICE_FAILURE : S_OK;
}

// Accepts every mode without touching the device.
HRESULT SensorAdapterSetMode(PWINBIO_PIPELINE) { return S_OK; }
HRESULT SensorAdapterSetIndicatorStatus(PWINBIO_PIPELINE) { return NotImplemented(); }
HRESULT SensorAdapterGetIndicatorStatus(PWINBIO_PIPELINE) { return NotImplemented(); }

HRESULT SensorAdapterStartCapture(PWINBIO_PIPELINE Pipeline, WINBIO_BIR_PURPOSE Purpose, LPOVERLAPPED* Overlapped) {
  // A missing purpose is refused the same way as a null pointer, with E_POINTER.
  if (!Pipeline || Purpose == WINBIO_NO_PURPOSE_AVAILABLE || !Overlapped) return NullPointer();
  auto* ctx = ContextOf(Pipeline);
  if (!ctx) return InvalidState(__func__);

  WINBIO_SENSOR_STATUS status = WINBIO_SENSOR_STATUS_UNKNOWN;
  HRESULT hr = SensorAdapterQueryStatus(Pipeline, &status);
  if (FAILED(hr)) {
    KQ_LOG_W("SensorAdapterQueryStatus(..) = '%x' failed", static_cast<unsigned>(hr));
    return hr;
  }
  // A sensor still not calibrated on the second query falls through to the READY check below and
  // ends as an invalid device state.
  if (status == WINBIO_SENSOR_NOT_CALIBRATED) {
    // Nothing here calibrates: the status is asked once more.
    hr = SensorAdapterQueryStatus(Pipeline, &status);
    if (FAILED(hr)) {
      KQ_LOG_W("Calibrate or queryStatus failed(%x)", static_cast<unsigned>(hr));
      return hr;
    }
  }
  if (status == WINBIO_SENSOR_BUSY) {
    KQ_LOG_W("The device is busy");
    return WINBIO_E_DEVICE_BUSY;
  }
  if (status != WINBIO_SENSOR_READY) {
    KQ_LOG_W("Invalid device state");
    return WINBIO_E_INVALID_DEVICE_STATE;
  }

  // An all-zero format means no format has been fixed yet; this holds after attach and after a
  // failed FixCaptureFormat.
  if (ctx->Format.Owner == 0 && ctx->Format.Type == 0) {
    hr = FixCaptureFormat(Pipeline, ctx);
    if (FAILED(hr)) return hr;
  }

  WINBIO_CAPTURE_PARAMETERS params{};
  params.PayloadSize = sizeof(params);
  params.Purpose = Purpose;
  params.Format = ctx->Format;
  params.VendorFormat = ctx->VendorFormat;
  params.Flags = WINBIO_DATA_FLAG_RAW;

  // Only a context with no capture buffer probes; otherwise the existing buffer is cleared so no
  // earlier sample survives into this capture.
  if (!ctx->CaptureBuffer) {
    hr = ProbeCaptureSize(Pipeline, ctx, &params);
    if (FAILED(hr)) return hr;
  } else {
    std::memset(ctx->CaptureBuffer, 0, ctx->CaptureBufferSize);
    if (ctx->AttributesBuffer) std::memset(ctx->AttributesBuffer, 0, ctx->AttributesBufferSize);
  }
  // With no bytes returned, every bounds check fails until FinishCapture records the driver's
  // count.
  ctx->CaptureBytesReturned = 0;

  DWORD returned = 0;
  // The whole owned buffer is offered. A driver needing more answers with only the 4-byte size,
  // which FinishCapture handles.
  const BOOL done = DeviceIoControl(Pipeline->SensorHandle, IOCTL_BIOMETRIC_CAPTURE_DATA, &params, sizeof(params),
                                    ctx->CaptureBuffer, ctx->CaptureBufferSize, &returned, &ctx->Overlapped);
  // The driver keeps the request pending until a touch. A touch that completes it before the call returns
  // leaves the OVERLAPPED completed and its event set: FinishCapture then collects it the same way.
  if (done || GetLastError() == ERROR_IO_PENDING) {
    *Overlapped = &ctx->Overlapped;
    // Also logged when the request completed at once (done is TRUE), since both cases hand out the
    // same OVERLAPPED.
    KQ_LOG_I("DeviceIoControl is ERROR_IO_PENDING");
    return S_OK;
  }
  hr = HresultFromWin32(GetLastError());
  KQ_LOG_E("DeviceIoControl(.., IOCTL_BIOMETRIC_CAPTURE_DATA, ..) = '%x' failed", static_cast<unsigned>(hr));
  return hr;
}

HRESULT SensorAdapterFinishCapture(PWINBIO_PIPELINE Pipeline, PWINBIO_REJECT_DETAIL RejectDetail) {
  if (!Pipeline || !RejectDetail) return NullPointer();
  auto* ctx = ContextOf(Pipeline);
  if (!ctx) return InvalidState(__func__);
  *RejectDetail = 0;

  DWORD returned = 0;
  // Blocks until the request started by StartCapture completes; TRUE makes the call wait rather
  // than report incomplete I/O.
  if (!GetOverlappedResult(Pipeline->SensorHandle, &ctx->Overlapped, &returned, TRUE)) {
    const DWORD error = GetLastError();
    switch (error) {
      case ERROR_GEN_FAILURE:
        KQ_LOG_E("Sensor fail 0x%x", static_cast<unsigned>(error));
        return WINBIO_E_DEVICE_FAILURE;
      case ERROR_OPERATION_ABORTED:
      case ERROR_CANCELLED: KQ_LOG_I("IO operation has cancelled"); return WINBIO_E_CANCELED;
      // No request to collect counts as success with nothing captured.
      case ERROR_NOT_FOUND: KQ_LOG_I("Cannot find a request to cancel"); return S_OK;
      default: KQ_LOG_E("Other error 0x%x", static_cast<unsigned>(error)); return HresultFromWin32(error);
    }
  }
  // Recorded before any check, so ValidCaptureBytes bounds every later read of this result.
  ctx->CaptureBytesReturned = returned;

  // A result of exactly the probe size holds the needed size instead of a sample. For example, a
  // 1000-byte buffer and a 5000-byte sample: the 4 bytes hold 5000, the buffer is replaced by 5000
  // zero bytes, this capture is reported bad, and the next StartCapture uses the bigger buffer
  // without probing.
  if (returned == KQ_SENSOR_PROBE_SIZE && ctx->CaptureBuffer && ctx->CaptureBufferSize >= KQ_SENSOR_PROBE_SIZE) {
    // The buffer was too small for the sample: the driver told the size it needs.
    ULONG needed = 0;
    std::memcpy(&needed, ctx->CaptureBuffer, sizeof(needed));
    if (needed > KQ_SENSOR_MAX_CAPTURE_SIZE) {
      // Keep the buffer: a size like this is no sample the driver makes.
      KQ_LOG_E("Capture size %u from the driver is out of range", needed);
      // Zeroing the count makes the kept buffer's contents unreadable to Export and Push.
      ctx->CaptureBytesReturned = 0;
      return WINBIO_E_BAD_CAPTURE;
    }
    if (FAILED(ReplaceCaptureBuffer(ctx, needed))) {
      KQ_LOG_E("Out of memory.");
      return E_OUTOFMEMORY;
    }
    KQ_LOG_W("Bad caputre.");
    // Reported as a bad capture even after a successful resize, so the framework asks for a new
    // capture.
    return WINBIO_E_BAD_CAPTURE;
  }
  if (!ctx->CaptureBuffer || ctx->CaptureBufferSize < KQ_SENSOR_CAPTURE_FIXED_SIZE) return InvalidState(__func__);

  PWINBIO_CAPTURE_DATA result = ctx->CaptureBuffer;
  if (!SampleInBounds(ctx)) {
    // A sample that claims more bytes than the driver delivered is refused whole.
    KQ_LOG_E("Malformed capture data: %u sample bytes in %u returned", result->CaptureData.Size,
             static_cast<unsigned>(returned));
    // Marking the result this way makes PushDataToEngine report a bad capture, and
    // ExportSensorData finds no data.
    result->CaptureData.Size = 0;
    result->WinBioHresult = WINBIO_E_BAD_CAPTURE;
    return WINBIO_E_BAD_CAPTURE;
  }
  // Only an accepted sample keeps the driver's own WinBioHresult; every other sensor status
  // overrides it.
  HRESULT hr = result->WinBioHresult;
  switch (result->SensorStatus) {
    case WINBIO_SENSOR_ACCEPT: KQ_LOG_I("The capture was acceptalbe."); break;
    case WINBIO_SENSOR_REJECT: hr = WINBIO_E_BAD_CAPTURE; break;
    case WINBIO_SENSOR_BUSY: hr = WINBIO_E_DEVICE_BUSY; break;
    default: hr = WINBIO_E_INVALID_DEVICE_STATE; break;
  }
  *RejectDetail = result->RejectDetail;
  // Stored back into the result so PushDataToEngine can tell a rejected capture from missing data.
  result->WinBioHresult = hr;
  return hr;
}

HRESULT SensorAdapterExportSensorData(PWINBIO_PIPELINE Pipeline, PWINBIO_BIR* SampleBuffer, PSIZE_T SampleSize) {
  if (!Pipeline || !SampleBuffer || !SampleSize) return NullPointer();
  auto* ctx = ContextOf(Pipeline);
  if (!ctx) return InvalidState(__func__);
  // An empty sample counts as no data, as does one outside the bytes the driver returned.
  if (!ctx->CaptureBuffer || ctx->CaptureBufferSize < KQ_SENSOR_CAPTURE_FIXED_SIZE ||
      ctx->CaptureBuffer->CaptureData.Size == 0 || !SampleInBounds(ctx)) {
    KQ_LOG_W("No capture data.");
    return WINBIO_E_NO_CAPTURE_DATA;
  }
  const ULONG size = ctx->CaptureBuffer->CaptureData.Size;
  // The caller gets its own copy, so later captures that clear or replace the buffer do not affect
  // it.
  void* copy = std::calloc(1, size);
  if (!copy) {
    KQ_LOG_E("Out of memory.");
    return E_OUTOFMEMORY;
  }
  std::memcpy(copy, ctx->CaptureBuffer->CaptureData.Data, size);
  *SampleBuffer = static_cast<PWINBIO_BIR>(copy);
  *SampleSize = size;
  return S_OK;
}

HRESULT SensorAdapterCancel(PWINBIO_PIPELINE Pipeline) {
  if (!Pipeline) return NullPointer();
  // A handle that was never opened is refused before CancelIoEx is tried.
  if (Pipeline->SensorHandle == INVALID_HANDLE_VALUE) return InvalidState(__func__);
  // A null OVERLAPPED cancels every request this process has pending on the sensor handle,
  // including the capture started by StartCapture.
  if (CancelIoEx(Pipeline->SensorHandle, nullptr)) {
    KQ_LOG_I("request cancel success");
    return S_OK;
  }
  const DWORD error = GetLastError();
  switch (error) {
    case ERROR_OPERATION_ABORTED:
    case ERROR_CANCELLED: KQ_LOG_E("cancel error 0x%x", static_cast<unsigned>(error)); return WINBIO_E_CANCELED;
    // Nothing was pending, so there was nothing to cancel and the call succeeds.
    case ERROR_NOT_FOUND: KQ_LOG_I("Cannot find a request to cancel"); return S_OK;
    case ERROR_GEN_FAILURE: KQ_LOG_E("Sensor fail 0x%x", static_cast<unsigned>(error)); return WINBIO_E_DEVICE_FAILURE;
    default: KQ_LOG_E("Other error 0x%x", static_cast<unsigned>(error)); return HresultFromWin32(error);
  }
}

HRESULT SensorAdapterPushDataToEngine(PWINBIO_PIPELINE Pipeline, WINBIO_BIR_PURPOSE Purpose,
                                      WINBIO_BIR_DATA_FLAGS /*Flags*/, PWINBIO_REJECT_DETAIL RejectDetail) {
  if (!Pipeline || !RejectDetail) return NullPointer();
  auto* ctx = ContextOf(Pipeline);
  if (!ctx) return InvalidState(__func__);
  PWINBIO_CAPTURE_DATA result = ctx->CaptureBuffer;
  if (!result || ctx->CaptureBufferSize < KQ_SENSOR_CAPTURE_FIXED_SIZE) {
    KQ_LOG_W("No capture data.");
    return WINBIO_E_NO_CAPTURE_DATA;
  }
  // The engine receives a pointer into the capture buffer, not a copy; the next StartCapture
  // clears or replaces that buffer.
  if (result->CaptureData.Size != 0 && result->SensorStatus == WINBIO_SENSOR_ACCEPT && SampleInBounds(ctx)) {
    return WbioEngineAcceptSampleData(Pipeline, reinterpret_cast<PWINBIO_BIR>(result->CaptureData.Data),
                                      static_cast<SIZE_T>(result->CaptureData.Size), Purpose, RejectDetail);
  }
  // A capture refused by FinishCapture passes its reject detail on; any other state is reported as
  // no data.
  if (result->WinBioHresult == WINBIO_E_BAD_CAPTURE) {
    *RejectDetail = result->RejectDetail;
    return WINBIO_E_BAD_CAPTURE;
  }
  KQ_LOG_W("No capture data.");
  return WINBIO_E_NO_CAPTURE_DATA;
}

HRESULT SensorAdapterControlUnit(PWINBIO_PIPELINE, ULONG, PUCHAR, SIZE_T, PUCHAR, SIZE_T, PSIZE_T, PULONG) {
  return NotImplemented();
}
HRESULT SensorAdapterControlUnitPrivileged(PWINBIO_PIPELINE, ULONG, PUCHAR, SIZE_T, PUCHAR, SIZE_T, PSIZE_T, PULONG) {
  return NotImplemented();
}

HRESULT SensorAdapterNotifyPowerChange(PWINBIO_PIPELINE Pipeline, ULONG PowerEventType) {
  if (!Pipeline) return NullPointer();
  // Only these three power events are accepted, and none of them acts on the device.
  switch (PowerEventType) {
    case WINBIO_POWER_EVENT_SUSPEND:
    case WINBIO_POWER_EVENT_STATUS_CHANGE:
    case WINBIO_POWER_EVENT_RESUME_AUTOMATIC: return S_OK;
    default: KQ_LOG_E("Invalid args."); return E_INVALIDARG;
  }
}

HRESULT SensorAdapterPipelineInit(PWINBIO_PIPELINE) { return S_OK; }
HRESULT SensorAdapterPipelineCleanup(PWINBIO_PIPELINE) { return S_OK; }
HRESULT SensorAdapterActivate(PWINBIO_PIPELINE) { return S_OK; }
HRESULT SensorAdapterDeactivate(PWINBIO_PIPELINE) { return S_OK; }

HRESULT SensorAdapterQueryExtendedInfo(PWINBIO_PIPELINE Pipeline, PWINBIO_EXTENDED_SENSOR_INFO SensorInfo,
                                       SIZE_T SensorInfoSize) {
  if (!Pipeline || !SensorInfo) return NullPointer();
  if (SensorInfoSize < KQ_SENSOR_EXTENDED_INFO_MIN) {
    KQ_LOG_E("Invalid args.");
    return E_INVALIDARG;
  }
  // Fixed answers that do not depend on the device; the caller's buffer must be at least
  // KQ_SENSOR_EXTENDED_INFO_MIN bytes.
  SensorInfo->GenericSensorCapabilities = 1;
  SensorInfo->Factor = WINBIO_TYPE_FINGERPRINT;
  SensorInfo->FingerprintCapabilities = 0;
  return S_OK;
}

HRESULT SensorAdapterQueryCalibrationFormats(PWINBIO_PIPELINE) { return NotImplemented(); }
HRESULT SensorAdapterSetCalibrationFormat(PWINBIO_PIPELINE) { return NotImplemented(); }
HRESULT SensorAdapterAcceptCalibrationData(PWINBIO_PIPELINE) { return NotImplemented(); }
HRESULT SensorAdapterAsyncImportRawBuffer(PWINBIO_PIPELINE) { return NotImplemented(); }
HRESULT SensorAdapterAsyncImportSecureBuffer(PWINBIO_PIPELINE) { return NotImplemented(); }
HRESULT SensorAdapterQueryPrivateSensorType(PWINBIO_PIPELINE) { return NotImplemented(); }

HRESULT SensorAdapterConnectSecure(PWINBIO_PIPELINE Pipeline, const WINBIO_SECURE_CONNECTION_PARAMS* ConnectionParams,
                                   PWINBIO_SECURE_CONNECTION_DATA* ConnectionData) {
  if (!Pipeline || !ConnectionParams || !ConnectionData) return NullPointer();
  auto* ctx = ContextOf(Pipeline);
  if (!ctx) return InvalidState(__func__);
  // Clearing the pointer and the reply first means a failed connect leaves no earlier reply
  // reachable.
  ctx->SecureReply = nullptr;
  std::memset(g_secureReply, 0, sizeof(g_secureReply));
  DWORD returned = 0;
  // The input length is the fixed KQ_SENSOR_SECURE_PARAMS_SIZE, not a size taken from the caller's
  // structure.
  if (!DeviceIoControl(Pipeline->SensorHandle, IOCTL_BIOMETRIC_CONNECT_SECURE,
                       const_cast<WINBIO_SECURE_CONNECTION_PARAMS*>(ConnectionParams), KQ_SENSOR_SECURE_PARAMS_SIZE,
                       g_secureReply, sizeof(g_secureReply), &returned, nullptr)) {
    const HRESULT hr = HresultFromWin32(GetLastError());
    KQ_LOG_E("DeviceIoControl(.., IOCTL_BIOMETRIC_CONNECT_SECURE, ...) = '%x' failed", static_cast<unsigned>(hr));
    return hr;
  }
  ctx->SecureReply = reinterpret_cast<PWINBIO_SECURE_CONNECTION_DATA>(g_secureReply);
  *ConnectionData = ctx->SecureReply;
  return S_OK;
}

HRESULT SensorAdapterStartCaptureEx(PWINBIO_PIPELINE) { return NotImplemented(); }
HRESULT SensorAdapterStartNotifyWake(PWINBIO_PIPELINE) { return NotImplemented(); }
HRESULT SensorAdapterFinishNotifyWake(PWINBIO_PIPELINE) { return NotImplemented(); }

WINBIO_SENSOR_INTERFACE SecureCaptureSensorInterface(const GUID& AdapterId) {
  // Positional initialisation: the entries must follow the member order of
  // WINBIO_SENSOR_INTERFACE, and a slot out of place would put the wrong function in it.
  WINBIO_SENSOR_INTERFACE table = {
      {6, 0},
      WINBIO_ADAPTER_TYPE_SENSOR,
      sizeof(WINBIO_SENSOR_INTERFACE),
      AdapterId,
      SensorAdapterAttach,
      SensorAdapterDetach,
      SensorAdapterClearContext,
      SensorAdapterQueryStatus,
      SensorAdapterReset,
      SensorAdapterSetMode,
      SensorAdapterSetIndicatorStatus,
      SensorAdapterGetIndicatorStatus,
      SensorAdapterStartCapture,
      SensorAdapterFinishCapture,
      SensorAdapterExportSensorData,
      SensorAdapterCancel,
      SensorAdapterPushDataToEngine,
      SensorAdapterControlUnit,
      SensorAdapterControlUnitPrivileged,
      SensorAdapterNotifyPowerChange,
      SensorAdapterPipelineInit,
      SensorAdapterPipelineCleanup,
      SensorAdapterActivate,
      SensorAdapterDeactivate,
      SensorAdapterQueryExtendedInfo,
      SensorAdapterQueryCalibrationFormats,
      SensorAdapterSetCalibrationFormat,
      SensorAdapterAcceptCalibrationData,
      SensorAdapterAsyncImportRawBuffer,
      SensorAdapterAsyncImportSecureBuffer,
      SensorAdapterQueryPrivateSensorType,
      SensorAdapterConnectSecure,
      SensorAdapterStartCaptureEx,
      SensorAdapterStartNotifyWake,
      SensorAdapterFinishNotifyWake,
  };
  return table;
}

HRESULT SensorQueryInterface(PWINBIO_SENSOR_INTERFACE Table, PWINBIO_SENSOR_INTERFACE* SensorInterface) {
  // Runs SensorDllMain once before the first log line, so logging is set up even if the loader
  // never called it.
  kq_dll_attach_once<SensorDllMain>();
  KQ_LOG_I("Implementing SensorAdapter interface version %d.%d", Table->Version.MajorVersion,
           Table->Version.MinorVersion);
  if (!SensorInterface) return NullPointer();
  *SensorInterface = Table;
  return S_OK;
}

BOOL SensorDllMain(HINSTANCE /*Module*/, DWORD Reason, LPVOID /*Reserved*/) {
  // Called for every reason, including detach, before the reason is examined.
  kq_event_register();
  if (Reason == DLL_PROCESS_ATTACH) {
    KQ_LOG_I("-----8<--DLL_PROCESS_ATTACH(PID:%d TID:%d)---", static_cast<int>(GetCurrentProcessId()),
             static_cast<int>(GetCurrentThreadId()));
    kq_log_init();
  } else if (Reason == DLL_PROCESS_DETACH) {
    KQ_LOG_I("----DLL_PROCESS_DETACH(PID:%d TID:%d)-->8-", static_cast<int>(GetCurrentProcessId()),
             static_cast<int>(GetCurrentThreadId()));
  }
  // Always TRUE, so loading never fails here.
  return TRUE;
}

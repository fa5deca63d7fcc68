// hostcapture's own slots (see hostcapture.h); everything of the capture itself is securecapture's.
#include "src/hostcapture.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>

#include "platform/winbio_sample.h"

namespace {

// Keeps only the low 16 bits of the Win32 code under the 0x8007 prefix; for example
// ERROR_GEN_FAILURE (31) becomes 0x8007001F, the value the failed-scan test expects from
// FinishCapture.
HRESULT HresultFromWin32(DWORD error) { return static_cast<HRESULT>(0x80070000u | (error & 0xFFFFu)); }

// Both macros are comma expressions: `return NullPointer();` logs first and then returns the code.
#define NullPointer() (KQ_LOG_E("Null pointer."), E_POINTER)
#define InvalidState(func) (KQ_LOG_E_IN(func, "Invalid device state."), WINBIO_E_INVALID_DEVICE_STATE)

void ForgetSample(HOST_SENSOR_STATE* state) {
  // The sample holds fingerprint pixels, so its bytes are zeroed before clear() drops them; the
  // empty check keeps explicit_bzero off a vector whose data() may be null.
  if (!state->Sample.empty()) explicit_bzero(state->Sample.data(), state->Sample.size());
  state->Sample.clear();
}

// Asks the driver for the sensor size (2 bytes: width, height). The size stays 0 x 0 on failure.
HRESULT ReadSensorSize(PWINBIO_PIPELINE pipeline, HOST_SENSOR_STATE* state) {
  UCHAR size[2] = {};
  DWORD returned = 0;
  if (!DeviceIoControl(pipeline->SensorHandle, IOCTL_BIOMETRIC_SENSOR_SIZE, nullptr, 0, size, sizeof(size), &returned,
                       nullptr)) {
    const HRESULT hr = HresultFromWin32(GetLastError());
    KQ_LOG_E("DeviceIoControl(.., IOCTL_BIOMETRIC_SENSOR_SIZE, ..) = '%x' failed", static_cast<unsigned>(hr));
    return hr;
  }
  // A short reply or a zero side is refused without touching state, so Width and Height stay 0,
  // which ScanImage reads as "ask again".
  if (returned != sizeof(size) || size[0] == 0 || size[1] == 0) {
    KQ_LOG_E("Sensor size %u x %u (%u bytes) from the driver is unusable", size[0], size[1],
             static_cast<unsigned>(returned));
    return WINBIO_E_INVALID_DEVICE_STATE;
  }
  state->Width = size[0];
  state->Height = size[1];
  KQ_LOG_I("Sensor size %u x %u", state->Width, state->Height);
  return S_OK;
}

// True when the last capture completed with an accepted touch.
bool CaptureAccepted(const WINBIO_SENSOR_CONTEXT* ctx) {
  const PWINBIO_CAPTURE_DATA result = ctx->CaptureBuffer;
  // The capture result's status fields are read only when both the buffer and the bytes the driver
  // returned cover the fixed part.
  return result && ctx->CaptureBufferSize >= KQ_SENSOR_CAPTURE_FIXED_SIZE &&
         ctx->CaptureBytesReturned >= KQ_SENSOR_CAPTURE_FIXED_SIZE && result->SensorStatus == WINBIO_SENSOR_ACCEPT &&
         result->WinBioHresult == S_OK;
}

// Reads the touch's pixels and builds the image sample.
HRESULT ScanImage(PWINBIO_PIPELINE pipeline, HOST_SENSOR_STATE* state) {
  if (state->Width == 0 || state->Height == 0) {
    const HRESULT hr = ReadSensorSize(pipeline, state);
    // Any failure to learn the size is reported as an invalid device state rather than as the
    // driver's code, and no scan is sent.
    if (FAILED(hr)) return WINBIO_E_INVALID_DEVICE_STATE;
  }
  // Both sides are UCHAR, so the product is at most 255 * 255 = 65025; an 80 x 128 sensor asks for
  // 10240 bytes.
  const DWORD size = static_cast<DWORD>(state->Width) * state->Height;
  std::vector<std::uint8_t> pixels(size);
  DWORD returned = 0;
  if (!DeviceIoControl(pipeline->SensorHandle, IOCTL_BIOMETRIC_SCAN_IMAGE, nullptr, 0, pixels.data(), size, &returned,
                       nullptr)) {
    const HRESULT hr = HresultFromWin32(GetLastError());
    KQ_LOG_E("DeviceIoControl(.., IOCTL_BIOMETRIC_SCAN_IMAGE, ..) = '%x' failed", static_cast<unsigned>(hr));
    return hr;
  }
  if (returned != size) {
    // The driver answers 0 bytes while another capture is pending; any short image is no touch to match.
    KQ_LOG_E("The scan returned %u of %u image bytes", static_cast<unsigned>(returned), static_cast<unsigned>(size));
    // A partial image is wiped before it is dropped, just as a full one is after use.
    explicit_bzero(pixels.data(), pixels.size());
    return WINBIO_E_BAD_CAPTURE;
  }
  // The sample is the image header, a 16-byte record and the pixels; for 80 x 128 the tests expect
  // a RecordLength of 56 + 10240 and a BlockLength of 16 + 10240.
  state->Sample = plat::winbio::BuildImageSample(plat::winbio::MakeAnsi381Image(state->Width, state->Height), pixels);
  explicit_bzero(pixels.data(), pixels.size());
  return S_OK;
}

}  // namespace

HOST_SENSOR_STATE* HostSensorStateOf(PWINBIO_PIPELINE Pipeline) {
  if (!Pipeline || !Pipeline->SensorContext) return nullptr;
  // A context that securecapture attached on its own leaves Extension null, so every host slot
  // refuses it instead of misreading it.
  return static_cast<HOST_SENSOR_STATE*>(Pipeline->SensorContext->Extension);
}

HRESULT HostSensorAttach(PWINBIO_PIPELINE Pipeline) {
  // Null and already-attached pipelines are refused here by securecapture's Attach before anything
  // is allocated.
  HRESULT hr = SensorAdapterAttach(Pipeline);
  if (FAILED(hr)) return hr;
  auto* state = new (std::nothrow) HOST_SENSOR_STATE{};
  if (!state) {
    // Undoing the base attach means no sensor context is ever left without host state.
    SensorAdapterDetach(Pipeline);
    KQ_LOG_E("out of memory");
    return E_OUTOFMEMORY;
  }
  Pipeline->SensorContext->Extension = state;
  // A reader that does not tell its size now is asked again before the first scan.
  (void)ReadSensorSize(Pipeline, state);
  return S_OK;
}

HRESULT HostSensorDetach(PWINBIO_PIPELINE Pipeline) {
  if (!Pipeline) return NullPointer();
  HOST_SENSOR_STATE* state = HostSensorStateOf(Pipeline);
  if (!state) return InvalidState(__func__);
  // Extension is cleared before securecapture's Detach runs, and that Detach also cancels a
  // pending capture. The state is wiped and freed afterwards, and the base result is returned.
  Pipeline->SensorContext->Extension = nullptr;
  const HRESULT hr = SensorAdapterDetach(Pipeline);
  ForgetSample(state);
  delete state;
  return hr;
}

HRESULT HostSensorClearContext(PWINBIO_PIPELINE Pipeline) {
  if (!Pipeline) return NullPointer();
  HOST_SENSOR_STATE* state = HostSensorStateOf(Pipeline);
  if (!state) return InvalidState(__func__);
  ForgetSample(state);
  return SensorAdapterClearContext(Pipeline);
}

HRESULT HostSensorStartCapture(PWINBIO_PIPELINE Pipeline, WINBIO_BIR_PURPOSE Purpose, LPOVERLAPPED* Overlapped) {
  // There is no state check: without host state, the base call returns the invalid-state error
  // itself. An older sample is wiped, so a push while the capture is pending finds none.
  if (HOST_SENSOR_STATE* state = HostSensorStateOf(Pipeline)) ForgetSample(state);
  return SensorAdapterStartCapture(Pipeline, Purpose, Overlapped);
}

HRESULT HostSensorFinishCapture(PWINBIO_PIPELINE Pipeline, PWINBIO_REJECT_DETAIL RejectDetail) {
  if (!Pipeline || !RejectDetail) return NullPointer();
  HOST_SENSOR_STATE* state = HostSensorStateOf(Pipeline);
  if (!state) return InvalidState(__func__);
  // The sample is wiped first, so a rejected, cancelled or failed capture never leaves the
  // previous touch behind.
  ForgetSample(state);
  HRESULT hr = SensorAdapterFinishCapture(Pipeline, RejectDetail);
  WINBIO_SENSOR_CONTEXT* ctx = Pipeline->SensorContext;
  // Rejected or cancelled captures return unchanged, with the base's reject detail; only an
  // accepted capture is scanned.
  if (hr != S_OK || !CaptureAccepted(ctx)) return hr;
  // The driver has completed the capture: its scan now reads the touch.
  hr = ScanImage(Pipeline, state);
  if (FAILED(hr)) {
    // Storing the scan's failure in the capture result lets PushDataToEngine answer
    // WINBIO_E_BAD_CAPTURE for a short scan. Zeroing the detail drops the driver's verdict.
    ctx->CaptureBuffer->WinBioHresult = hr;
    *RejectDetail = 0;
  }
  return hr;
}

HRESULT HostSensorExportSensorData(PWINBIO_PIPELINE Pipeline, PWINBIO_BIR* SampleBuffer, PSIZE_T SampleSize) {
  if (!Pipeline || !SampleBuffer || !SampleSize) return NullPointer();
  HOST_SENSOR_STATE* state = HostSensorStateOf(Pipeline);
  if (!state) return InvalidState(__func__);
  if (state->Sample.empty()) {
    KQ_LOG_W("No capture data.");
    return WINBIO_E_NO_CAPTURE_DATA;
  }
  // The copy belongs to the caller, who releases it with free, as the tests do.
  void* copy = std::calloc(1, state->Sample.size());
  if (!copy) {
    KQ_LOG_E("Out of memory.");
    return E_OUTOFMEMORY;
  }
  std::memcpy(copy, state->Sample.data(), state->Sample.size());
  *SampleBuffer = static_cast<PWINBIO_BIR>(copy);
  *SampleSize = state->Sample.size();
  return S_OK;
}

HRESULT HostSensorPushDataToEngine(PWINBIO_PIPELINE Pipeline, WINBIO_BIR_PURPOSE Purpose,
                                   WINBIO_BIR_DATA_FLAGS /*Flags*/, PWINBIO_REJECT_DETAIL RejectDetail) {
  if (!Pipeline || !RejectDetail) return NullPointer();
  HOST_SENSOR_STATE* state = HostSensorStateOf(Pipeline);
  if (!state) return InvalidState(__func__);
  // A present sample goes to the engine with the caller's purpose; Flags is ignored.
  if (!state->Sample.empty()) {
    return WbioEngineAcceptSampleData(Pipeline, reinterpret_cast<PWINBIO_BIR>(state->Sample.data()),
                                      static_cast<SIZE_T>(state->Sample.size()), Purpose, RejectDetail);
  }
  const WINBIO_SENSOR_CONTEXT* ctx = Pipeline->SensorContext;
  // Without a sample, only a capture result marked WINBIO_E_BAD_CAPTURE, whether rejected or
  // short-scanned, is reported as such, along with its stored reject detail. Any other case is
  // reported as no data.
  if (ctx->CaptureBuffer && ctx->CaptureBufferSize >= KQ_SENSOR_CAPTURE_FIXED_SIZE &&
      ctx->CaptureBuffer->WinBioHresult == WINBIO_E_BAD_CAPTURE) {
    *RejectDetail = ctx->CaptureBuffer->RejectDetail;
    return WINBIO_E_BAD_CAPTURE;
  }
  KQ_LOG_W("No capture data.");
  return WINBIO_E_NO_CAPTURE_DATA;
}

// The host pipeline has no secure connection.
HRESULT HostSensorConnectSecure(PWINBIO_PIPELINE, const WINBIO_SECURE_CONNECTION_PARAMS*,
                                PWINBIO_SECURE_CONNECTION_DATA*) {
  return E_NOTIMPL;
}

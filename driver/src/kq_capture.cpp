// The capture request, its cancellation and completion, and the capture thread.
//
// Ownership: the pending request belongs to whoever finds it in m_pPendingCaptureDataRequest under
// pendingRequestLock and unmarks it successfully (or, for the cancel routine, is handed it by the framework).
// Every byte written to its output is written under that lock by that owner, just before the completion; the
// capture thread builds its sample in a buffer of its own.
//
// The capture thread sleeps on g_hCaptureWakeEvent without a time-out. Whoever stops it clears g_captureRun and
// then sets the event; the thread resets the event before it tests for the pending request and tests
// g_captureRun after every wait, so that no wake-up is lost and a join always ends.
#include "src/kq_capture.h"

#include <cstring>

#include "platform/winbio_sample.h"
#include "src/kq_drv_log.h"
#include "src/kq_drv_ops.h"
#include "src/kq_drv_state.h"
#include "src/kq_ioctl_handlers.h"
#include "src/kq_power_notify.h"
#include "src/kq_sc_cmd.h"

namespace {

using namespace kq::winbio;

void put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, sizeof v); }
uint16_t get16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

bool requestPending(CBiometricDevice* ctx) {
  EnterCriticalSection(&ctx->pendingRequestLock);
  const bool pending = ctx->m_pPendingCaptureDataRequest != nullptr;
  LeaveCriticalSection(&ctx->pendingRequestLock);
  return pending;
}

void waitWake() {
  HANDLE wake = g_hCaptureWakeEvent;
  if (wake != nullptr)
    WaitForSingleObject(wake, INFINITE);
  else
    Sleep(30);
}

void resetWake() {
  if (HANDLE wake = g_hCaptureWakeEvent; wake != nullptr) ResetEvent(wake);
}

void setWake() {
  if (HANDLE wake = g_hCaptureWakeEvent; wake != nullptr) SetEvent(wake);
}

bool validPurpose(uint8_t p) { return p == 1 || p == 2 || p == 4 || p == 8 || p == 16 || p == 0x80; }
bool validFlags(uint8_t f) { return f == 1 || f == 2 || f == 4 || f == 8 || f == 0x20 || f == 0x40 || f == 0x80; }

// The stale-touch check of an identification (spi-mutex held): a finger already latched when the capture was
// requested is not its touch, and is dropped. The check wants the controller as it was at the request. When a
// client's exchange has had the link since then, the controller could not be asked at the request, and a finger it
// reports now may have come after it, during that exchange: it is dropped only when it is the latch the driver had
// seen already when the request came (and has not seen go since). What the driver reads after the request does not
// count: a power-up woken by the touch during the hold reads the finger register in its restart, possibly before
// this check, and that touch is the capture's. A touch made before the request that the driver never saw cannot be
// told from one made after it, and is kept.
void dropStaleTouch(CBiometricDevice* ctx) {
  const bool askedLate = g_clientLinkTurns != g_clientLinkAtRequest;
  const uint32_t seenAtRequest = g_touchSeenAtRequest;
  const bool seenBefore = seenAtRequest != 0 && g_touchSeen == seenAtRequest;
  if (kq_sc_query_finger_status(ctx) != 1) return;
  if (askedLate && !seenBefore) {
    DriverLog(2, KQ_DRV_TASK, "[Driver] I touch made while a client held the link, kept");
    return;
  }
  (void)kq_sc_ClearTouch(ctx);
}

DWORD WINAPI captureEntry(LPVOID parameter) {
  auto* worker = static_cast<ThreadMain*>(parameter);
  worker->ThreadProc(worker->context());
  return 0;
}

}  // namespace

// ---- The sample ----

void kq::winbio::BuildCaptureSample(uint8_t* out, uint16_t width, uint16_t height, const uint8_t imageState[2]) {
  plat::winbio::Ansi381Image image = plat::winbio::MakeAnsi381Image(width, height);
  image.header.CaptureDeviceId = 1;
  image.header.ImageAcquisitionLevel = 31;
  image.record.Position = 2;
  image.record.ImageQuality = 254;
  image.record.ImpressionType = 2;
  const auto sample = plat::winbio::BuildStateSample(image, {imageState, 2});
  const auto data = plat::winbio::BuildCaptureData(S_OK, WINBIO_SENSOR_ACCEPT, 0, sample);
  std::memset(out, 0, kSampleSize);
  std::memcpy(out, data.data(), data.size() < kSampleSize ? data.size() : kSampleSize);
}

// ---- Worker ----

ThreadMain::ThreadMain(CBiometricDevice* ctx) : ctx_(ctx) {
  g_captureRun = 1;
  thread_ = CreateThread(nullptr, 0, captureEntry, this, 0, &threadId_);
  if (thread_ == nullptr)
    KQ_DRV_ERR("ThreadMain::ThreadMain", "CreateThread(..) = '%x' failed.", static_cast<unsigned>(GetLastError()));
}

ThreadMain::~ThreadMain() {
  g_captureRun = 0;
  setWake();
  if (thread_ != nullptr) {
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
  }
}

ClientLinkHold::ClientLinkHold(CBiometricDevice* ctx) : ctx_(ctx) {
  g_driverOps.spiLock();
  ++g_clientLinkTurns;
}

ClientLinkHold::~ClientLinkHold() {
  // Counted before the wake-up: a thread that reset the event after this set still sees the count move.
  ++g_clientLinkTurns;
  g_driverOps.spiUnlock();
  if (requestPending(ctx_)) setWake();
}

void kq_capture_destroy_worker(CBiometricDevice* ctx) {
  EnterCriticalSection(&ctx->threadObjectLock);
  ThreadMain* worker = ctx->captureWorker;
  ctx->captureWorker = nullptr;
  delete worker;
  LeaveCriticalSection(&ctx->threadObjectLock);
}

// ---- The capture thread's loop ----

namespace {

// Times of the capture thread, in milliseconds.
constexpr DWORD kMatchHoldOffMs = 1500;  // an identification after a match on a locked console waits this long
constexpr DWORD kMatchHoldOffStepMs = 50;
constexpr uint64_t kWindowDisplayOffMs = 3000;  // the touch window: display off
constexpr uint64_t kWindowRtsMs = 100;          // display on, RTS controller
constexpr uint64_t kWindowMs = 10000;           // display on, other controllers
constexpr uint64_t kWindowAfterWakeMs = 5000;   // an identification's window once the thread was woken
constexpr uint64_t kWindowSlackMs = 40;         // a power wait this much longer than the window starts a new one
constexpr int kSuspendWaitSteps = 20;           // self-managed I/O suspended: up to 20 pauses of 10 ms
constexpr DWORD kSuspendWaitStepMs = 10;
constexpr DWORD kGateClosedPauseMs = 30;  // the polling gate is closed: pause before the next pass
constexpr DWORD kNoFingerPauseMs = 20;    // no finger: pause, link still held, before the next pass
constexpr uint64_t kPollOnAfterMs = 200;  // no finger this far into the window: the next pass polls on at once

// Where the capture thread stands between two passes of its loop.
enum class CaptureState {
  WaitForTouch,  // the next pass polls the controller for a finger
  PollOn,        // the same, but the pass starts at the window test (a poll found no finger late in the window)
  Touched,       // a finger was seen: the next pass reads its image state
  Completed,     // the request has its sample; idle is resumed once the thread has let go of the spi-mutex
  Leave,         // the thread ends
};

// One capture thread's run: the hold-off after a match, the step from enrollment to identification, the touch
// window, then passes until the request is completed or gone or the thread is stopped. Each pass tests for the
// request, lets the device idle when the window ran out or the display is off, waits for power, for the end of a
// suspend and for the polling gate, and then polls for a finger or reads the touch's image state.
class CaptureLoop {
 public:
  explicit CaptureLoop(CBiometricDevice* ctx) : ctx_(ctx) {}

  void run() {
    ctx_->captureThreadDone = 0;
    if (holdOffAfterMatch()) {
      leaveEnrollment();
      openWindow();
      while (g_captureRun && state_ != CaptureState::Completed && state_ != CaptureState::Leave) pass();
      // Outside the spi-mutex: the device's way out of D0 (its self-managed I/O suspend) may need it.
      if (state_ == CaptureState::Completed) {
        DriverLog(2, KQ_DRV_TASK, "[Driver] I resume idle in capture done");
        g_driverOps.resumeIdle(ctx_);
      }
    }
    if (g_captureCancelled && !g_displayOn) g_driverOps.resumeIdleEx(ctx_->device);
    ctx_->captureThreadDone = 1;
    g_captureCancelled = 0;
  }

 private:
  // An identification right after a match on a locked console waits up to 1500 ms while its request stays.
  // False when the request went meanwhile or the thread is being stopped.
  bool holdOffAfterMatch() {
    if (!(requestPending(ctx_) && ctx_->matchSuccess && ctx_->purpose == kPurposeIdentify &&
          IsConsoleSessionLocked(ctx_)))
      return true;
    ctx_->matchSuccess = 0;
    for (DWORD waited = 0; waited < kMatchHoldOffMs; waited += kMatchHoldOffStepMs) {
      if (!requestPending(ctx_)) {
        DriverLog(4, KQ_DRV_TASK, "[Driver] W capture request has canceled, exit thread");
        return false;
      }
      if (!g_captureRun) return false;
      Sleep(kMatchHoldOffStepMs);
    }
    return true;
  }

  // From enrollment to identification: drop the touch the enrollment left latched.
  void leaveEnrollment() {
    if (ctx_->previousPurpose != kPurposeEnroll || ctx_->purpose != kPurposeIdentify) return;
    ctx_->previousPurpose = kPurposeIdentify;
    SpiMutexHold hold;
    (void)kq_sc_ClearTouch(ctx_);
    if (!g_displayOn) (void)kq_sc_CmdEnrollDiscard(ctx_);
  }

  // The touch window by display and controller kind (with the display on, an identification first drops a stale
  // touch), and its start.
  void openWindow() {
    if (!g_displayOn) {
      window_ = kWindowDisplayOffMs;
    } else {
      if (!IsConsoleSessionLocked(ctx_) && ctx_->purpose == kPurposeIdentify) {
        SpiMutexHold hold;
        dropStaleTouch(ctx_);
      }
      window_ = g_mcuKind == kMcuKindRts ? kWindowRtsMs : kWindowMs;
    }
    windowStart_ = GetTickCount64();
    // The clients' link turns when the thread last had the link to ask for the finger: a client that held it since
    // may have hidden a touch, so the thread asks again instead of sleeping until the next one.
    linkSeen_ = g_clientLinkTurns;
  }

  // One pass: the request still there (not tested right after a late poll), the window, the power wait, the end
  // of a suspend, the request again, the polling gate; then a poll or the image state read.
  void pass() {
    if (state_ == CaptureState::PollOn) {
      state_ = CaptureState::WaitForTouch;
    } else if (!requestPending(ctx_)) {
      DriverLog(4, KQ_DRV_TASK, "[Driver] W capture request may be cancelled, exit thread");
      state_ = CaptureState::Leave;
      return;
    }
    if (state_ == CaptureState::WaitForTouch && (GetTickCount64() - windowStart_ > window_ || !g_displayOn)) {
      idleUntilWoken();
      if (state_ == CaptureState::Leave) return;
    }
    if (g_idleFeature && g_ssoState != KQ_SC_SSO_STATE_ON) {
      powerWait();
      if (state_ == CaptureState::Leave) return;
    }
    for (int i = 0; i < kSuspendWaitSteps && g_suspendMark == kSuspendMarkSuspending; ++i) Sleep(kSuspendWaitStepMs);
    if (!requestPending(ctx_)) {
      DriverLog(2, KQ_DRV_TASK, "[Driver] I Capture request completed!");
      state_ = CaptureState::Leave;
      return;
    }
    if (!g_interruptEnabled) {
      Sleep(kGateClosedPauseMs);
      return;
    }
    if (state_ == CaptureState::WaitForTouch)
      pollForTouch();
    else
      readImageState();
  }

  // The window ran out, or the display is off: let the device idle and sleep until woken, then open a new window.
  void idleUntilWoken() {
    DriverLog(2, KQ_DRV_TASK, "[Driver] I capture data resume idle");
    if (g_displayOn && requestPending(ctx_)) {
      DriverLog(2, KQ_DRV_TASK, "[Driver] I set power policy from wake");
      (void)g_driverOps.setPowerPolicy(ctx_->device);
    }
    if (!g_displayOn) {
      SpiMutexHold hold;
      (void)kq_sc_AntiMistouch(ctx_, false);
    }
    // Reset before idling: the device may go idle and a touch wake it again before the resume returns, and that
    // wake-up must stay set.
    resetWake();
    g_driverOps.resumeIdle(ctx_);
    if (ctx_->purpose == kPurposeEnroll) g_skipRestartCheck = 1;
    sleepOnWake();
    windowStart_ = GetTickCount64();
    if (!requestPending(ctx_)) {
      DriverLog(2, KQ_DRV_TASK, "[Driver] I Capture request completed after resume idle");
      state_ = CaptureState::Leave;
      return;
    }
    if (!g_captureRun) {
      state_ = CaptureState::Leave;
      return;
    }
    windowAfterWake();
    g_driverOps.stopIdle(ctx_);
  }

  // The device may be on its way out of D0. In the dark, with the adapter's one status query since its count was
  // reset, no touch waiting and no hibernation or shutdown under way, the thread lets it idle first.
  void powerWait() {
    if (!g_displayOn && g_statusQueryCount == 1 && !g_touchLatched && g_lastPowerAction != PowerActionHibernate &&
        g_lastPowerAction != PowerActionShutdown) {
      {
        SpiMutexHold hold;
        (void)kq_sc_AntiMistouch(ctx_, false);
      }
      resetWake();
      g_driverOps.resumeIdle(ctx_);
    }
    sleepOnWake();
    if (!g_captureRun) {
      state_ = CaptureState::Leave;
      return;
    }
    if (GetTickCount64() - windowStart_ > window_ + kWindowSlackMs) {
      windowStart_ = GetTickCount64();
      windowAfterWake();
    }
  }

  // Under the spi-mutex: is a finger on the sensor? One found sets the controller's ESS/SSO state back to 0 and
  // makes the thread touched; none, and the thread pauses with the link still held.
  void pollForTouch() {
    SpiMutexHold hold;
    if (!requestPending(ctx_)) {
      DriverLog(4, KQ_DRV_TASK, "[Driver] W capture request may be cancelled, exit thread");
      state_ = CaptureState::Leave;
      return;
    }
    if (g_lastUsbStatus == STATUS_NO_SUCH_DEVICE) {
      DriverLog(4, KQ_DRV_TASK, "[Driver] W no device");
      state_ = CaptureState::Leave;
      return;
    }
    linkSeen_ = g_clientLinkTurns;
    if (!ctx_->rsMode && kq_sc_query_finger_status(ctx_) == 1) {
      DriverLog(2, KQ_DRV_TASK, "[Driver] I Got finger touched.");
      const uint8_t sso[] = {KQ_SC_HOST_SSO_SET, 0};
      (void)kq_sc_WriteReadData(ctx_, KQ_SC_CMD_HOST_SSO, sso, sizeof sso, nullptr, 0);
      state_ = CaptureState::Touched;
      return;
    }
    Sleep(kNoFingerPauseMs);
    if (GetTickCount64() - windowStart_ > kPollOnAfterMs) state_ = CaptureState::PollOn;
  }

  // Touched: ask the controller for its verdict on the image and complete the request with it. A failed read goes
  // back to waiting for a touch.
  void readImageState() {
    SpiMutexHold hold;
    g_imageState[0] = g_imageState[1] = 0;
    const NTSTATUS status = kq_sc_GetImageStateFromDev(ctx_, g_imageState, sizeof g_imageState);
    DriverLogAll(3, KQ_DRV_TASK, "[Driver] I imageState: %d, %d", g_imageState[0], g_imageState[1]);
    if (!NT_SUCCESS(status)) {
      KQ_DRV_ERR("ThreadMain::ThreadProc", "kq_sc_GetImageStateFromDev failed(%x).", static_cast<unsigned>(status));
      state_ = CaptureState::WaitForTouch;
      return;
    }
    g_touchLatched = 0;
    state_ = g_captureRun && CompleteCaptureData(ctx_, g_imageState) ? CaptureState::Completed : CaptureState::Leave;
  }

  // Sleeps on the wake event, unless the thread is being stopped, the request is gone, or a client has had the
  // link since the thread last asked for the finger.
  void sleepOnWake() {
    if (g_captureRun && requestPending(ctx_) && g_clientLinkTurns == linkSeen_) waitWake();
  }

  void windowAfterWake() {
    if (ctx_->purpose == kPurposeIdentify) window_ = kWindowAfterWakeMs;
  }

  CBiometricDevice* ctx_;
  CaptureState state_ = CaptureState::WaitForTouch;
  uint64_t window_ = 0;  // ms
  uint64_t windowStart_ = 0;
  uint32_t linkSeen_ = 0;
};

}  // namespace

void ThreadMain::ThreadProc(CBiometricDevice* ctx) { CaptureLoop(ctx).run(); }

// ---- Completion ----

void CompletePendingRequest(CBiometricDevice* ctx, NTSTATUS status, std::size_t count, const uint8_t* sample,
                            std::size_t sampleLength) {
  EnterCriticalSection(&ctx->pendingRequestLock);
  auto request = static_cast<WDFREQUEST>(ctx->m_pPendingCaptureDataRequest);
  if (request != nullptr) {
    if (WdfRequestUnmarkCancelable(request) == STATUS_CANCELLED) {
      // The cancel routine owns it now.
      g_requestCancelled = 1;
    } else {
      if (sample != nullptr) {
        void* buffer = nullptr;
        std::size_t length = 0;
        if (NT_SUCCESS(WdfRequestRetrieveOutputBuffer(request, sampleLength, &buffer, &length))) {
          // A payload is written into a zero-filled buffer; the 4-byte size answer is written alone.
          if (sampleLength > sizeof(uint32_t)) std::memset(buffer, 0, length);
          std::memcpy(buffer, sample, sampleLength);
        }
      }
      kq_complete_request(request, status, count);
      DriverLogAll(3, KQ_DRV_TASK, "[Driver] I <<<<< Complete the request: 0x%p. >>>>>", static_cast<void*>(request));
      ctx->m_pPendingCaptureDataRequest = nullptr;
      ctx->captureOutput = nullptr;
    }
  }
  LeaveCriticalSection(&ctx->pendingRequestLock);
}

bool CompleteCaptureData(CBiometricDevice* ctx, const uint8_t imageState[2]) {
  uint8_t sample[kSampleSize];
  BuildCaptureSample(sample, ctx->sensorWidth, ctx->sensorHeight, imageState);
  // The touch goes to the client first: resuming idle may wait for the device to leave D0, and a cancel arriving
  // meanwhile must neither wait behind that nor take the touch already read.
  const bool resume = g_idleFeature && requestPending(ctx) && !g_adapterActive && !ctx->hlkTest;
  ctx->previousPurpose = ctx->purpose;
  g_usbFailCount = 0;
  CompletePendingRequest(ctx, STATUS_SUCCESS, kSampleSize, sample, sizeof sample);
  return resume;
}

// ---- The request and its cancellation ----

void OnCaptureData(WDFREQUEST request, CBiometricDevice* ctx) {
  constexpr const char* func = "CBiometricDevice::OnCaptureData";
  g_driverOps.disableInterrupt();
  DriverLog(2, KQ_DRV_TASK, "[Driver] I m_pPendingCaptureDataRequest = 0x%p, Request = 0x%p",
            ctx->m_pPendingCaptureDataRequest, static_cast<void*>(request));

  EnterCriticalSection(&ctx->pendingRequestLock);
  if (ctx->m_pPendingCaptureDataRequest != nullptr) {
    LeaveCriticalSection(&ctx->pendingRequestLock);
    DriverLog(4, KQ_DRV_TASK, "[Driver] W Already have a pending capture request, directly completed.");
    WdfRequestCompleteWithInformation(request, WINBIO_E_DATA_COLLECTION_IN_PROGRESS, 0);
    g_driverOps.enableInterrupt();
    return;
  }
  if (WdfRequestMarkCancelableEx(request, CaptureDateEvtRequestCancel) == STATUS_CANCELLED) {
    // Cancelled before it could be kept: it is ours to complete.
    LeaveCriticalSection(&ctx->pendingRequestLock);
    WdfRequestCompleteWithInformation(request, STATUS_CANCELLED, 0);
    g_driverOps.enableInterrupt();
    return;
  }
  ctx->m_pPendingCaptureDataRequest = request;
  g_clientLinkAtRequest = g_clientLinkTurns.load();
  g_touchSeenAtRequest = g_touchSeen.load();
  LeaveCriticalSection(&ctx->pendingRequestLock);

  (void)g_driverOps.setPowerPolicy(ctx->device);

  // Input and output are one buffer: the capture parameters are copied before anything is written.
  uint8_t params[kCaptureParametersSize];
  void* in = nullptr;
  void* out = nullptr;
  std::size_t inLength = 0;
  std::size_t outLength = 0;
  NTSTATUS status = WdfRequestRetrieveInputBuffer(request, kCaptureParametersSize, &in, &inLength);
  if (!NT_SUCCESS(status)) {
    KQ_DRV_ERR(func, "WdfRequestRetrieveInputBuffer failed(%x).", static_cast<unsigned>(status));
    CompletePendingRequest(ctx, status, 0);
    g_driverOps.enableInterrupt();
    return;
  }
  std::memcpy(params, in, sizeof params);
  status = WdfRequestRetrieveOutputBuffer(request, sizeof(uint32_t), &out, &outLength);
  if (!NT_SUCCESS(status)) {
    KQ_DRV_ERR(func, "WdfRequestRetrieveOutputBuffer failed(%x).", static_cast<unsigned>(status));
    CompletePendingRequest(ctx, status, 0);
    g_driverOps.enableInterrupt();
    return;
  }

  DriverLog(2, KQ_DRV_TASK, "[Driver] I RequiredBufferSize=0x%lx, outputBufferSize=0x%lx.",
            static_cast<unsigned long>(kCaptureRequired), static_cast<unsigned long>(outLength));
  if (outLength < kCaptureRequired) {
    uint8_t size[4];
    put32(size, kCaptureRequired);
    CompletePendingRequest(ctx, STATUS_SUCCESS, sizeof size, size, sizeof size);
    g_driverOps.enableInterrupt();
    return;
  }

  const uint8_t purpose = params[kParamPurpose];
  const uint16_t owner = get16(params + kParamOwner);
  const uint16_t type = get16(params + kParamType);
  const uint8_t flags = params[kParamFlags];
  uint8_t refusal[kCaptureErrorSize] = {};
  put32(refusal, kCaptureErrorSize);
  put32(refusal + 8, 6);
  DriverLog(2, KQ_DRV_TASK, "[Driver] I purpose 0x%lx, format type 0x%lx, format owner 0x%lx, data type 0x%lx.",
            static_cast<unsigned long>(purpose), static_cast<unsigned long>(type), static_cast<unsigned long>(owner),
            static_cast<unsigned long>(flags));
  HRESULT hr = S_OK;
  if (!validPurpose(purpose)) {
    hr = WINBIO_E_UNSUPPORTED_PURPOSE;
    KQ_DRV_ERR(func, "Does not support purpose: %d.", purpose);
  } else if (owner != kFormatOwner || type != kFormatType) {
    hr = WINBIO_E_UNSUPPORTED_DATA_FORMAT;
    KQ_DRV_ERR(func, "Does not support this format.");
  } else if (!validFlags(flags)) {
    hr = WINBIO_E_UNSUPPORTED_DATA_TYPE;
    KQ_DRV_ERR(func, "Does not support this data type.");
  }
  if (hr != S_OK) {
    put32(refusal + 4, static_cast<uint32_t>(hr));
    put32(refusal + 8, 3);
    CompletePendingRequest(ctx, STATUS_SUCCESS, sizeof refusal, refusal, sizeof refusal);
    g_driverOps.enableInterrupt();
    return;
  }

  ctx->purpose = purpose;
  kq_capture_destroy_worker(ctx);

  if (requestPending(ctx)) {
    if (g_requestCancelled) {
      // Left from a completion that lost to a cancel: this request still needs its thread.
      DriverLog(2, KQ_DRV_TASK, "[Driver] I Request has cancel, return funtion");
      g_requestCancelled = 0;
    }
    EnterCriticalSection(&ctx->threadObjectLock);
    ctx->captureWorker = new ThreadMain(ctx);
    LeaveCriticalSection(&ctx->threadObjectLock);
  }
  g_driverOps.enableInterrupt();
}

void CaptureDateEvtRequestCancel(WDFREQUEST request) {
  DriverLog(2, KQ_DRV_TASK, "[Driver] I CaptureDateEvtRequestCancel 0x%p", static_cast<void*>(request));
  if (request == nullptr) return;
  CBiometricDevice* ctx = g_driverOps.contextOf(WdfIoQueueGetDevice(WdfRequestGetIoQueue(request)));
  if (ctx == nullptr) {
    WdfRequestCompleteWithInformation(request, STATUS_CANCELLED, 0);
    return;
  }
  if (g_displayOn) g_statusQueryCount = 0;

  const bool started = g_idleDevice != nullptr;
  if (started) EnterCriticalSection(&ctx->pendingRequestLock);
  DriverLogAll(3, KQ_DRV_TASK, "[Driver] I ##### Cancelled:0x%p. #####", static_cast<void*>(request));
  bool resume = false;
  if (ctx->m_pPendingCaptureDataRequest == request) {
    ctx->m_pPendingCaptureDataRequest = nullptr;
    ctx->captureOutput = nullptr;
    resume = g_idleFeature && !g_adapterActive && !ctx->hlkTest;
  }
  WdfRequestCompleteWithInformation(request, STATUS_CANCELLED, 0);
  g_captureCancelled = 1;
  if (g_idleFeature) setWake();
  if (started) LeaveCriticalSection(&ctx->pendingRequestLock);
  // Idle is resumed once the request is completed and the lock free (the resume may wait for the device).
  if (resume) g_driverOps.resumeIdle(ctx);

  if (!g_idleFeature) return;
  if (started) EnterCriticalSection(&ctx->threadObjectLock);
  if (ctx->captureWorker != nullptr && !g_displayOn) {
    for (int i = 0; i < 100 && !ctx->captureThreadDone; ++i) Sleep(5);
    DriverLog(2, KQ_DRV_TASK, "[Driver] I Delete capture Thread!");
    ThreadMain* worker = ctx->captureWorker;
    ctx->captureWorker = nullptr;
    delete worker;
  }
  if (started) LeaveCriticalSection(&ctx->threadObjectLock);
}

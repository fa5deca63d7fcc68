// The default I/O queue, requests presented to it from client handles, and driver-created requests.
#include <cstring>

#include "src/wdf_internal.h"

namespace wdf::fx {

// ---- Endpoint: client handles of the device interface ----

Device* Endpoint::enter() {
  // Each successful enter counts one handler inside the device and must be paired with leave;
  // after detach it returns null, so no new work reaches the device.
  std::lock_guard<std::mutex> lock(mutex_);
  if (!device_) return nullptr;
  ++active_;
  return device_;
}

void Endpoint::leave() {
  std::lock_guard<std::mutex> lock(mutex_);
  --active_;
}

// Clearing the device first makes later enters fail; the wait below then lets handlers already
// inside finish.
void Endpoint::detach() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    device_ = nullptr;
  }
  // Drives the clock, or sleeps, until the active count is back to zero.
  DriveUntil([this] {
    std::lock_guard<std::mutex> lock(mutex_);
    return active_ == 0;
  });
}

// Returns the requests still tracked, that is, presented and not yet forgotten.
std::vector<Request*> Endpoint::outstanding() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Request*> out;
  for (auto& [io, r] : requests_) out.push_back(r);
  return out;
}

// Quiet means no handler is inside and no uncompleted request is marked cancelable or being
// cancelled; pending requests that are not marked do not count.
bool Endpoint::quiet() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (active_ != 0) return false;
  for (auto& [io, r] : requests_) {
    // The endpoint mutex is taken before a request mutex.
    std::lock_guard<std::mutex> requestLock(r->mutex);
    if (!r->completed && r->cancelState != Request::CancelState::None) return false;
  }
  return true;
}

void Endpoint::forget(Request* request) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Entries are keyed by the client io, so this must run while the request still holds its io; the
  // completion path calls it before moving io away.
  if (request->io) requests_.erase(request->io.get());
}

DWORD Endpoint::onOpen(plat::DeviceFile&) {
  Device* d = enter();
  if (!d) return ERROR_DEVICE_NOT_CONNECTED;
  // An open succeeds only while the device accepts requests.
  const bool ok = d->acceptsRequests();
  leave();
  return ok ? ERROR_SUCCESS : ERROR_DEVICE_NOT_CONNECTED;
}

void Endpoint::onIoControl(const std::shared_ptr<plat::IoRequest>& io) {
  Device* d = enter();
  if (!d) {
    io->complete(ERROR_DEVICE_NOT_CONNECTED, 0);
    return;
  }
  Queue* q = d->defaultQueue;
  NTSTATUS refuse = STATUS_SUCCESS;
  // Refusals are checked in order: device not accepting (no such device), no queue or no handler
  // (invalid request), then a request with zero input and output length unless the queue allows
  // it. Each is completed at once with the Win32 form; STATUS_NO_SUCH_DEVICE, for example, reaches
  // the client as ERROR_FILE_NOT_FOUND.
  if (!d->acceptsRequests()) {
    refuse = STATUS_NO_SUCH_DEVICE;
  } else if (!q || !q->config.EvtIoDeviceControl) {
    refuse = STATUS_INVALID_DEVICE_REQUEST;
  } else if (!q->config.AllowZeroLengthRequests && io->inputLength() == 0 && io->outputLength() == 0) {
    refuse = STATUS_INVALID_DEVICE_REQUEST;
  }
  if (!NT_SUCCESS(refuse)) {
    io->complete(Win32ErrorFromNtStatus(refuse), 0);
    leave();
    return;
  }
  // The request is parented to the queue and tracked by its io before the driver sees it, so a
  // cancel arriving during the callback can find it.
  auto* r = new Request();
  r->init(nullptr, q);
  r->io = io;
  r->queue = q;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_[io.get()] = r;
  }
  // The output length is passed before the input length, matching the EvtIoDeviceControl parameter
  // order.
  q->config.EvtIoDeviceControl(ToHandle<WDFQUEUE>(q), ToHandle<WDFREQUEST>(r), io->outputLength(), io->inputLength(),
                               io->code());
  // Leaving only after the callback returns makes detach wait for the driver's handler.
  leave();
}

void Endpoint::onCancel(const std::shared_ptr<plat::IoRequest>& io) {
  Request* r = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = requests_.find(io.get());
    // Cancels for unknown requests or after detach are dropped; the active count is raised under
    // the same lock as the lookup, so detach cannot finish while the cancel routine runs.
    if (it == requests_.end() || !device_) return;
    r = it->second;
    ++active_;
  }
  r->cancelFromClient();
  leave();
}

// ---- Requests ----

void Request::cancelFromClient() {
  // Only a Marked, uncompleted request moves to Cancelling, and only once. The routine is never
  // null here, because it is stored together with Marked and WdfRequestMarkCancelableEx rejects
  // null.
  PFN_WDF_REQUEST_CANCEL routine = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (completed || cancelState != CancelState::Marked) return;
    cancelState = CancelState::Cancelling;
    routine = cancelRoutine;
  }
  // Called outside the request mutex so that the routine can complete the request, which takes
  // that mutex.
  routine(ToHandle<WDFREQUEST>(this));
}

namespace {

Request* RequestOf(WDFREQUEST handle, const char* caller) {
  // The violation handler may return, so callers still get null back and must check it.
  auto* r = As<Request>(handle, Kind::Request);
  if (!r) Violation(std::string(caller) + ": not a request handle");
  return r;
}

NTSTATUS RetrieveBuffer(WDFREQUEST request, std::size_t minimum, PVOID* buffer, std::size_t* length, bool input,
                        const char* caller) {
  Request* r = RequestOf(request, caller);
  if (!r) return STATUS_INVALID_PARAMETER;
  if (!buffer) return STATUS_INVALID_PARAMETER;
  *buffer = nullptr;
  // Outputs are cleared first, so every failure leaves a null buffer and a zero length.
  if (length) *length = 0;
  {
    std::lock_guard<std::mutex> lock(r->mutex);
    if (r->completed) {
      Violation(std::string(caller) + " on a completed request");
      return STATUS_INVALID_DEVICE_STATE;
    }
  }
  // Driver-created requests have no client io and so no buffers.
  if (!r->io) return STATUS_INVALID_DEVICE_REQUEST;
  std::span<std::uint8_t> view = input ? r->io->inputBuffer() : r->io->outputBuffer();
  // An empty buffer fails even when the minimum is 0; with a minimum of 8 and a 4-byte buffer the
  // result is STATUS_BUFFER_TOO_SMALL.
  if (view.empty() || view.size() < minimum) return STATUS_BUFFER_TOO_SMALL;
  *buffer = view.data();
  if (length) *length = view.size();
  return STATUS_SUCCESS;
}

}  // namespace

}  // namespace wdf::fx

using namespace wdf::fx;

NTSTATUS WdfIoQueueCreate(WDFDEVICE device, PWDF_IO_QUEUE_CONFIG config, PWDF_OBJECT_ATTRIBUTES queueAttributes,
                          WDFQUEUE* queue) {
  auto* d = As<Device>(device, Kind::Device);
  if (!d || !config || config->Size != sizeof(WDF_IO_QUEUE_CONFIG)) return STATUS_INVALID_PARAMETER;
  // Only a default queue with parallel dispatch is supported, and a device gets just one.
  if (!config->DefaultQueue || config->DispatchType != WdfIoQueueDispatchParallel) return STATUS_NOT_IMPLEMENTED;
  if (d->defaultQueue) return STATUS_INVALID_DEVICE_STATE;
  auto* q = new Queue();
  if (NTSTATUS s = q->init(queueAttributes, d); !NT_SUCCESS(s)) {
    delete q;
    return s;
  }
  // The configuration is copied, so the driver's struct may go away after the call.
  q->config = *config;
  q->device = d;
  d->defaultQueue = q;
  if (queue) *queue = ToHandle<WDFQUEUE>(q);
  return STATUS_SUCCESS;
}

WDFDEVICE WdfIoQueueGetDevice(WDFQUEUE queue) {
  auto* q = As<Queue>(queue, Kind::Queue);
  return q ? ToHandle<WDFDEVICE>(q->device) : nullptr;
}

NTSTATUS WdfRequestRetrieveInputBuffer(WDFREQUEST request, std::size_t minimumRequiredSize, PVOID* buffer,
                                       std::size_t* length) {
  return RetrieveBuffer(request, minimumRequiredSize, buffer, length, true, "WdfRequestRetrieveInputBuffer");
}

NTSTATUS WdfRequestRetrieveOutputBuffer(WDFREQUEST request, std::size_t minimumRequiredSize, PVOID* buffer,
                                        std::size_t* length) {
  return RetrieveBuffer(request, minimumRequiredSize, buffer, length, false, "WdfRequestRetrieveOutputBuffer");
}

void WdfRequestCompleteWithInformation(WDFREQUEST request, NTSTATUS status, ULONG_PTR information) {
  Request* r = RequestOf(request, "WdfRequestCompleteWithInformation");
  if (!r) return;
  {
    std::lock_guard<std::mutex> lock(r->mutex);
    if (r->completed) {
      Violation("request completed twice");
      return;
    }
    if (r->driverCreated) {
      Violation("WdfRequestComplete on a driver-created request");
      return;
    }
    r->completed = true;
    r->status = status;
    // A request completed by its cancel routine keeps answering STATUS_CANCELLED to a late unmark.
    if (r->cancelState == Request::CancelState::Marked) r->cancelState = Request::CancelState::None;
  }
  // The device is reached through the request's queue; a request without a queue skips the
  // bookkeeping below.
  Device* d = r->queue ? r->queue->device : nullptr;
  // Must run before io is moved out, since forget looks the request up by its io.
  if (d && d->endpoint) d->endpoint->forget(r);
  // The byte count is clamped to 32 bits, e.g. 0x100000000 becomes 0xFFFFFFFF.
  const DWORD bytes = static_cast<DWORD>(std::min<ULONG_PTR>(information, 0xFFFFFFFFu));
  std::shared_ptr<plat::IoRequest> io = std::move(r->io);
  // The request object stays a while (without its buffers), so that a second completion or a late unmark is
  // answered rather than touching freed memory; the oldest completed requests go.
  if (d) {
    Request* oldest = nullptr;
    {
      std::lock_guard<std::mutex> lock(d->infoMutex);
      d->completedRequests.push_back(r);
      // At most kKeptCompletedRequests are kept per device; each completion beyond that deletes
      // the oldest, outside infoMutex.
      if (d->completedRequests.size() > kKeptCompletedRequests) {
        oldest = d->completedRequests.front();
        d->completedRequests.pop_front();
      }
    }
    if (oldest) DeleteObject(oldest);
  }
  // The client is answered last, after all bookkeeping, with the status converted to a Win32
  // error.
  if (io) io->complete(wdf::Win32ErrorFromNtStatus(status), bytes);
}

void WdfRequestComplete(WDFREQUEST request, NTSTATUS status) { WdfRequestCompleteWithInformation(request, status, 0); }

NTSTATUS WdfRequestGetStatus(WDFREQUEST request) {
  Request* r = RequestOf(request, "WdfRequestGetStatus");
  if (!r) return STATUS_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(r->mutex);
  return r->status;
}

WDFQUEUE WdfRequestGetIoQueue(WDFREQUEST request) {
  Request* r = RequestOf(request, "WdfRequestGetIoQueue");
  return r ? ToHandle<WDFQUEUE>(r->queue) : nullptr;
}

NTSTATUS WdfRequestMarkCancelableEx(WDFREQUEST request, PFN_WDF_REQUEST_CANCEL evtRequestCancel) {
  Request* r = RequestOf(request, "WdfRequestMarkCancelableEx");
  if (!r) return STATUS_INVALID_PARAMETER;
  if (!evtRequestCancel) return STATUS_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(r->mutex);
  if (r->completed || !r->io) {
    Violation("WdfRequestMarkCancelableEx on a completed or driver-created request");
    return STATUS_INVALID_DEVICE_STATE;
  }
  // A request already being cancelled, or whose client asked for cancel, is not marked;
  // STATUS_CANCELLED tells the driver to complete it itself.
  if (r->cancelState == Request::CancelState::Cancelling || r->io->cancelRequested()) return STATUS_CANCELLED;
  if (r->cancelState == Request::CancelState::Marked) {
    Violation("WdfRequestMarkCancelableEx on a request already marked cancelable");
    return STATUS_INVALID_DEVICE_STATE;
  }
  r->cancelState = Request::CancelState::Marked;
  r->cancelRoutine = evtRequestCancel;
  return STATUS_SUCCESS;
}

NTSTATUS WdfRequestUnmarkCancelable(WDFREQUEST request) {
  Request* r = RequestOf(request, "WdfRequestUnmarkCancelable");
  if (!r) return STATUS_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(r->mutex);
  // Marked goes back to None; Cancelling answers STATUS_CANCELLED because the cancel routine now
  // completes the request; a request not marked gets STATUS_INVALID_DEVICE_STATE.
  switch (r->cancelState) {
    case Request::CancelState::Marked: r->cancelState = Request::CancelState::None; return STATUS_SUCCESS;
    case Request::CancelState::Cancelling: return STATUS_CANCELLED;
    default: return STATUS_INVALID_DEVICE_STATE;
  }
}

BOOLEAN WdfRequestIsCanceled(WDFREQUEST request) {
  Request* r = RequestOf(request, "WdfRequestIsCanceled");
  if (!r) return 0;
  std::lock_guard<std::mutex> lock(r->mutex);
  // Counts as canceled when cancellation has begun or the client asked for it, even if the request
  // was never marked.
  return r->cancelState == Request::CancelState::Cancelling || (r->io && r->io->cancelRequested()) ? 1 : 0;
}

NTSTATUS WdfRequestCreate(PWDF_OBJECT_ATTRIBUTES requestAttributes, WDFIOTARGET ioTarget, WDFREQUEST* request) {
  if (!request) return STATUS_INVALID_PARAMETER;
  Object* target = FromHandle(ioTarget);
  // Only a USB device or pipe is accepted as target; with no target the request is parented to the
  // driver.
  if (target && target->kind != Kind::UsbDevice && target->kind != Kind::UsbPipe) return STATUS_INVALID_PARAMETER;
  HostImpl* host = CurrentHost();
  auto* r = new Request();
  if (NTSTATUS s = r->init(requestAttributes, target ? target : (host ? host->driver : nullptr)); !NT_SUCCESS(s)) {
    delete r;
    return s;
  }
  r->driverCreated = true;
  r->target = target;
  *request = ToHandle<WDFREQUEST>(r);
  return STATUS_SUCCESS;
}

NTSTATUS WdfRequestReuse(WDFREQUEST request, PWDF_REQUEST_REUSE_PARAMS reuseParams) {
  Request* r = RequestOf(request, "WdfRequestReuse");
  if (!r || !reuseParams || reuseParams->Size != sizeof(WDF_REQUEST_REUSE_PARAMS)) return STATUS_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(r->mutex);
  if (!r->driverCreated) return STATUS_INVALID_DEVICE_REQUEST;
  // Reuse is refused while the request is recorded as sent, and only resets the status.
  if (r->sentOn) return STATUS_INVALID_DEVICE_STATE;
  r->status = reuseParams->Status;
  return STATUS_SUCCESS;
}

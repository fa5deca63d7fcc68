// The USB target: the device model's interfaces and pipes, synchronous transfers with time-outs on the platform
// clock, pipe stop/start/reset and port reset.
#include <algorithm>
#include <chrono>
#include <thread>

#include "src/wdf_internal.h"

using namespace wdf::fx;

namespace {

// Any value outside the four listed enumerators falls through the switch and maps to
// WdfUsbPipeTypeInvalid.
WDF_USB_PIPE_TYPE PipeTypeOf(wdf::usb::PipeType t) {
  switch (t) {
    case wdf::usb::PipeType::Control: return WdfUsbPipeTypeControl;
    case wdf::usb::PipeType::Isochronous: return WdfUsbPipeTypeIsochronous;
    case wdf::usb::PipeType::Bulk: return WdfUsbPipeTypeBulk;
    case wdf::usb::PipeType::Interrupt: return WdfUsbPipeTypeInterrupt;
  }
  return WdfUsbPipeTypeInvalid;
}

// The INIT macro runs first so Size and every field not set below start from their initialised
// values; MaximumTransferSize is the same fixed figure for every pipe.
void FillPipeInfo(const UsbPipe& p, PWDF_USB_PIPE_INFORMATION info) {
  WDF_USB_PIPE_INFORMATION_INIT(info);
  info->MaximumPacketSize = p.description.maxPacketSize;
  info->EndpointAddress = p.description.endpointAddress;
  info->PipeType = PipeTypeOf(p.description.type);
  info->MaximumTransferSize = 0x100000;
}

// Relative time-out of the send options in ms (kNoTimeout without one). False for an absolute time-out.
bool TimeoutOf(const WDF_REQUEST_SEND_OPTIONS* options, std::uint64_t* ms) {
  *ms = wdf::usb::kNoTimeout;
  // No options, no time-out flag, or a zero Timeout all mean no time-out; a positive value is an
  // absolute time and is refused.
  if (!options || !(options->Flags & WDF_REQUEST_SEND_OPTION_TIMEOUT) || options->Timeout == 0) return true;
  if (options->Timeout > 0) return false;
  // Negating Timeout + 1 and adding 1 back keeps the most negative 64-bit value from overflowing.
  // For Timeout = -15000 (1.5 ms), units is 15000 and the next line rounds up to (15000 + 9999) /
  // 10000 = 2 ms.
  const auto units = static_cast<std::uint64_t>(-(options->Timeout + 1)) + 1;  // 100 ns units
  *ms = (units + 9999) / 10000;
  return true;
}

// Accepts a plain buffer or a Memory handle and yields the byte span a transfer reads or writes;
// any other descriptor type, or a null descriptor, is refused.
bool BufferOf(const WDF_MEMORY_DESCRIPTOR* d, std::span<std::uint8_t>* out) {
  if (!d) return false;
  if (d->Type == WdfMemoryDescriptorTypeBuffer) {
    // A null buffer is accepted only with length zero, which yields an empty span.
    if (!d->u.BufferType.Buffer && d->u.BufferType.Length) return false;
    *out = {static_cast<std::uint8_t*>(d->u.BufferType.Buffer), d->u.BufferType.Length};
    return true;
  }
  if (d->Type == WdfMemoryDescriptorTypeHandle) {
    auto* m = As<Memory>(d->u.HandleType.Memory, Kind::Memory);
    if (!m) return false;
    // Without Offsets the whole Memory object is used, going by size rather than bytes.size(),
    // since a zero-size Memory still holds one byte.
    std::size_t offset = 0, length = m->size;
    if (d->u.HandleType.Offsets) {
      offset = d->u.HandleType.Offsets->BufferOffset;
      if (offset > m->size) return false;
      // A BufferLength of zero means everything from the offset to the end. With size 16 and
      // offset 4 that gives 12 bytes; a BufferLength of 13 fails the next check, and an offset
      // equal to size yields an empty span.
      length = d->u.HandleType.Offsets->BufferLength ? d->u.HandleType.Offsets->BufferLength : m->size - offset;
      if (length > m->size - offset) return false;
    }
    *out = {m->bytes.data() + offset, length};
    return true;
  }
  return false;
}

// Holds a pipe busy for one transfer; refuses when the pipe is stopped.
class PipeUse {
 public:
  // The stopped check and the increment happen under one lock, so once stop() has set stopped, no
  // new transfer can add to inFlight and stop()'s wait can only count down.
  explicit PipeUse(UsbPipe* p) : p_(p) {
    std::lock_guard<std::mutex> lock(p_->mutex);
    ok_ = !p_->stopped;
    if (ok_) ++p_->inFlight;
  }
  // Only a use that was counted in the constructor gives its count back.
  ~PipeUse() {
    if (!ok_) return;
    std::lock_guard<std::mutex> lock(p_->mutex);
    --p_->inFlight;
  }
  bool ok() const { return ok_; }

 private:
  // The pipe whose inFlight count this object holds for its lifetime.
  UsbPipe* p_;
  bool ok_ = false;
};

// Binds a driver-created request to the transfer; refuses a request that is already in one.
class RequestUse {
 public:
  // A null request leaves ok_ true and binds nothing, so a transfer without a request goes ahead.
  // A request the driver did not create, or one already bound to a pipe, is refused.
  RequestUse(Request* r, UsbPipe* p) : r_(r) {
    if (!r_) return;
    std::lock_guard<std::mutex> lock(r_->mutex);
    if (!r_->driverCreated || r_->sentOn) {
      ok_ = false;
      r_ = nullptr;
      return;
    }
    r_->sentOn = p;
  }
  // Releases the binding on every return path. After an explicit finish() r_ is already null, so
  // this second call changes nothing.
  ~RequestUse() { finish(status_); }
  bool ok() const { return ok_; }
  // Clears sentOn and records the status under the request lock, so WdfRequestCancelSentRequest no
  // longer sees the request as sent.
  void finish(NTSTATUS status) {
    status_ = status;
    if (!r_) return;
    std::lock_guard<std::mutex> lock(r_->mutex);
    r_->sentOn = nullptr;
    r_->status = status;
    r_ = nullptr;
  }

 private:
  // The bound request, or null when nothing is bound or the binding has been released.
  Request* r_;
  bool ok_ = true;
  // The status the destructor records when finish() was never called explicitly.
  NTSTATUS status_ = STATUS_SUCCESS;
};

// Shared body of the synchronous read and write. It validates in this order: pipe, type and
// direction, buffer, time-out, packet size, request. It then binds the request, counts the pipe
// busy and hands the buffer to the device model. Interrupt pipes take the same bulkIn/bulkOut path
// as bulk pipes.
NTSTATUS Transfer(WDFUSBPIPE pipe, WDFREQUEST request, PWDF_REQUEST_SEND_OPTIONS options,
                  PWDF_MEMORY_DESCRIPTOR memoryDescriptor, PULONG bytes, bool in) {
  // Zeroed first, so every early return reports no bytes moved.
  if (bytes) *bytes = 0;
  auto* p = As<UsbPipe>(pipe, Kind::UsbPipe);
  if (!p) return STATUS_INVALID_PARAMETER;
  const auto type = p->description.type;
  if ((type != wdf::usb::PipeType::Bulk && type != wdf::usb::PipeType::Interrupt) || p->description.isIn() != in)
    return STATUS_INVALID_PARAMETER;
  std::span<std::uint8_t> buffer;
  if (!BufferOf(memoryDescriptor, &buffer)) return STATUS_INVALID_PARAMETER;
  std::uint64_t timeoutMs = 0;
  if (!TimeoutOf(options, &timeoutMs)) return STATUS_INVALID_PARAMETER;
  // For IN transfers the buffer must be a whole number of packets unless the check was switched
  // off. With maxPacketSize 64, a buffer of 128 bytes passes and one of 100 fails; a maxPacketSize
  // of 0 skips the check.
  if (in && !p->noMaxPacketCheck.load() && p->description.maxPacketSize &&
      buffer.size() % p->description.maxPacketSize != 0)
    return STATUS_INVALID_BUFFER_SIZE;
  Request* r = request ? As<Request>(request, Kind::Request) : nullptr;
  if (request && !r) return STATUS_INVALID_PARAMETER;
  // The request is bound before the pipe is counted busy. If the pipe then refuses, the request is
  // finished with the same status the caller gets.
  RequestUse use(r, p);
  if (!use.ok()) return STATUS_INVALID_DEVICE_STATE;
  PipeUse busy(p);
  if (!busy.ok()) {
    use.finish(STATUS_INVALID_DEVICE_STATE);
    return STATUS_INVALID_DEVICE_STATE;
  }
  wdf::usb::UsbDevice* model = p->target->model;
  const std::uint8_t ep = p->description.endpointAddress;
  const wdf::usb::TransferResult result =
      in ? model->bulkIn(ep, buffer, timeoutMs) : model->bulkOut(ep, std::span<const std::uint8_t>(buffer), timeoutMs);
  // The request is released before the byte count is written and the pipe's busy count is dropped
  // when busy goes out of scope.
  use.finish(result.status);
  // The count the model reports is clamped to the buffer size before it is narrowed to ULONG.
  if (bytes) *bytes = static_cast<ULONG>(std::min<std::size_t>(result.bytes, buffer.size()));
  return result.status;
}

}  // namespace

namespace wdf::fx {

// Setting stopped under the pipe lock comes before any cancel or wait, so PipeUse refuses new
// transfers from this point on.
void UsbPipe::stop(WDF_IO_TARGET_SENT_IO_ACTION action) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopped = true;
  }
  // With LeaveSentIoPending the call returns at once, without waiting for transfers already in
  // flight.
  if (action == WdfIoTargetLeaveSentIoPending) return;
  // No transfer starts on a stopped pipe, so the ones in flight only end. A transfer that had passed the stop
  // check but not yet reached the device when it was cancelled is cancelled again.
  for (;;) {
    // With any action other than CancelSentIo, the loop only polls inFlight every 200 microseconds
    // until it reaches zero.
    if (action == WdfIoTargetCancelSentIo) target->model->cancelPipe(description.endpointAddress);
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (inFlight == 0) return;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

// A pipe goes with its target: transfers still in flight are cancelled and waited for first.
void UsbPipe::onDelete() { stop(WdfIoTargetCancelSentIo); }

}  // namespace wdf::fx

// Builds the target from a snapshot of the model's description taken now. It creates one
// UsbInterface per described interface, parented to the target, and one UsbPipe per described
// pipe, parented to its interface. Handle indexes follow the description's order.
NTSTATUS WdfUsbTargetDeviceCreate(WDFDEVICE device, PWDF_OBJECT_ATTRIBUTES attributes, WDFUSBDEVICE* usbDevice) {
  auto* d = As<Device>(device, Kind::Device);
  if (!d || !usbDevice) return STATUS_INVALID_PARAMETER;
  // A device added without a USB model cannot have a USB target.
  if (!d->usbModel) return STATUS_NO_SUCH_DEVICE;
  auto* t = new UsbTarget();
  if (NTSTATUS s = t->init(attributes, d); !NT_SUCCESS(s)) {
    delete t;
    return s;
  }
  t->model = d->usbModel;
  t->description = d->usbModel->describe();
  for (const auto& idesc : t->description.interfaces) {
    auto* i = new UsbInterface();
    i->init(nullptr, t);
    for (const auto& pdesc : idesc.pipes) {
      auto* p = new UsbPipe();
      p->init(nullptr, i);
      // The pipe's target is set directly rather than through the object tree, since its parent is
      // the interface.
      p->target = t;
      p->description = pdesc;
      i->pipes.push_back(p);
    }
    t->interfaces.push_back(i);
  }
  *usbDevice = ToHandle<WDFUSBDEVICE>(t);
  return STATUS_SUCCESS;
}

NTSTATUS WdfUsbTargetDeviceRetrieveInformation(WDFUSBDEVICE usbDevice, PWDF_USB_DEVICE_INFORMATION information) {
  auto* t = As<UsbTarget>(usbDevice, Kind::UsbDevice);
  // Size must match exactly; a larger or smaller structure is refused.
  if (!t || !information || information->Size != sizeof(WDF_USB_DEVICE_INFORMATION)) return STATUS_INVALID_PARAMETER;
  // When the model marks its traits unreadable, the call fails and leaves the structure unchanged.
  if (!t->description.traitsReadable) return STATUS_UNSUCCESSFUL;
  information->UsbdVersionInformation.USBDI_Version = 0x600;
  information->UsbdVersionInformation.Supported_USB_Version = 0x200;
  information->Traits = t->description.traits;
  return STATUS_SUCCESS;
}

UCHAR WdfUsbTargetDeviceGetNumInterfaces(WDFUSBDEVICE usbDevice) {
  auto* t = As<UsbTarget>(usbDevice, Kind::UsbDevice);
  // An invalid handle reads as zero interfaces.
  return t ? static_cast<UCHAR>(t->interfaces.size()) : 0;
}

WDFUSBINTERFACE WdfUsbTargetDeviceGetInterface(WDFUSBDEVICE usbDevice, UCHAR interfaceIndex) {
  auto* t = As<UsbTarget>(usbDevice, Kind::UsbDevice);
  if (!t || interfaceIndex >= t->interfaces.size()) return nullptr;
  return ToHandle<WDFUSBINTERFACE>(t->interfaces[interfaceIndex]);
}

NTSTATUS WdfUsbTargetDeviceResetPortSynchronously(WDFUSBDEVICE usbDevice) {
  auto* t = As<UsbTarget>(usbDevice, Kind::UsbDevice);
  if (!t) return STATUS_INVALID_PARAMETER;
  // The model's own status is passed back unchanged.
  return t->model->resetPort();
}

WDFIOTARGET WdfUsbTargetDeviceGetIoTarget(WDFUSBDEVICE usbDevice) {
  auto* t = As<UsbTarget>(usbDevice, Kind::UsbDevice);
  // The target's handle doubles as its I/O target handle. WdfIoTargetStart accepts it, and
  // WdfIoTargetStop silently ignores it.
  return t ? ToHandle<WDFIOTARGET>(t) : nullptr;
}

BYTE WdfUsbInterfaceGetNumConfiguredPipes(WDFUSBINTERFACE usbInterface) {
  auto* i = As<UsbInterface>(usbInterface, Kind::UsbInterface);
  return i ? static_cast<BYTE>(i->pipes.size()) : 0;
}

WDFUSBPIPE WdfUsbInterfaceGetConfiguredPipe(WDFUSBINTERFACE usbInterface, UCHAR pipeIndex,
                                            PWDF_USB_PIPE_INFORMATION pipeInfo) {
  auto* i = As<UsbInterface>(usbInterface, Kind::UsbInterface);
  if (!i || pipeIndex >= i->pipes.size()) return nullptr;
  // Pipe information is filled only when the caller passed a structure; the handle is returned
  // either way.
  if (pipeInfo) FillPipeInfo(*i->pipes[pipeIndex], pipeInfo);
  return ToHandle<WDFUSBPIPE>(i->pipes[pipeIndex]);
}

void WdfUsbTargetPipeGetInformation(WDFUSBPIPE pipe, PWDF_USB_PIPE_INFORMATION pipeInformation) {
  auto* p = As<UsbPipe>(pipe, Kind::UsbPipe);
  if (p && pipeInformation) FillPipeInfo(*p, pipeInformation);
}

WDF_USB_PIPE_TYPE WdfUsbTargetPipeGetType(WDFUSBPIPE pipe) {
  auto* p = As<UsbPipe>(pipe, Kind::UsbPipe);
  return p ? PipeTypeOf(p->description.type) : WdfUsbPipeTypeInvalid;
}

BOOLEAN WdfUsbTargetPipeIsInEndpoint(WDFUSBPIPE pipe) {
  auto* p = As<UsbPipe>(pipe, Kind::UsbPipe);
  // An invalid handle gives 0 here and also from WdfUsbTargetPipeIsOutEndpoint.
  return p && p->description.isIn() ? 1 : 0;
}

BOOLEAN WdfUsbTargetPipeIsOutEndpoint(WDFUSBPIPE pipe) {
  auto* p = As<UsbPipe>(pipe, Kind::UsbPipe);
  return p && !p->description.isIn() ? 1 : 0;
}

void WdfUsbTargetPipeSetNoMaximumPacketSizeCheck(WDFUSBPIPE pipe) {
  // The flag is atomic because Transfer reads it without taking the pipe lock. Nothing here sets
  // it back to false.
  if (auto* p = As<UsbPipe>(pipe, Kind::UsbPipe)) p->noMaxPacketCheck.store(true);
}

WDFIOTARGET WdfUsbTargetPipeGetIoTarget(WDFUSBPIPE pipe) {
  auto* p = As<UsbPipe>(pipe, Kind::UsbPipe);
  return p ? ToHandle<WDFIOTARGET>(p) : nullptr;
}

NTSTATUS WdfUsbTargetPipeReadSynchronously(WDFUSBPIPE pipe, WDFREQUEST request, PWDF_REQUEST_SEND_OPTIONS options,
                                           PWDF_MEMORY_DESCRIPTOR memoryDescriptor, PULONG bytesRead) {
  return Transfer(pipe, request, options, memoryDescriptor, bytesRead, true);
}

NTSTATUS WdfUsbTargetPipeWriteSynchronously(WDFUSBPIPE pipe, WDFREQUEST request, PWDF_REQUEST_SEND_OPTIONS options,
                                            PWDF_MEMORY_DESCRIPTOR memoryDescriptor, PULONG bytesWritten) {
  return Transfer(pipe, request, options, memoryDescriptor, bytesWritten, false);
}

// The request and options are ignored, and the reset goes to the model whether or not the pipe is
// stopped.
NTSTATUS WdfUsbTargetPipeResetSynchronously(WDFUSBPIPE pipe, WDFREQUEST, PWDF_REQUEST_SEND_OPTIONS) {
  auto* p = As<UsbPipe>(pipe, Kind::UsbPipe);
  if (!p) return STATUS_INVALID_PARAMETER;
  return p->target->model->resetPipe(p->description.endpointAddress);
}

void WdfIoTargetStop(WDFIOTARGET ioTarget, WDF_IO_TARGET_SENT_IO_ACTION action) {
  // Only pipe handles are acted on; any other handle kind is ignored.
  if (auto* p = As<UsbPipe>(ioTarget, Kind::UsbPipe)) p->stop(action);
}

NTSTATUS WdfIoTargetStart(WDFIOTARGET ioTarget) {
  Object* o = FromHandle(ioTarget);
  if (!o) return STATUS_INVALID_PARAMETER;
  // A USB device target has no stopped state, so starting it always succeeds.
  if (o->kind == Kind::UsbDevice) return STATUS_SUCCESS;
  auto* p = As<UsbPipe>(ioTarget, Kind::UsbPipe);
  if (!p) return STATUS_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(p->mutex);
  // Clearing stopped lets new transfers through; transfers started or refused earlier are not
  // affected.
  p->stopped = false;
  return STATUS_SUCCESS;
}

// Returns 1 when the request was bound to a pipe at the moment sentOn was read. It then cancels
// through the model at that pipe's endpoint address.
BOOLEAN WdfRequestCancelSentRequest(WDFREQUEST request) {
  auto* r = As<Request>(request, Kind::Request);
  if (!r) return 0;
  UsbPipe* p = nullptr;
  {
    std::lock_guard<std::mutex> lock(r->mutex);
    // sentOn is read under the request lock, but the lock is released before the model is called.
    p = r->sentOn;
  }
  if (!p) return 0;
  p->target->model->cancelPipe(p->description.endpointAddress);
  return 1;
}

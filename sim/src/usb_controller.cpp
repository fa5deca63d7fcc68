/*
 * Simulates the USB side of the device for a host driver. Bulk OUT transfers go to the Controller,
 * and its replies wait in a timed queue until a bulk IN read collects them. The description, reply
 * queue, unplug, suspend and injected-failure flags, and cancel generations are all guarded by the
 * platform scheduler lock. A change that a blocked read must see bumps changes_ and notifies
 * waiters_. Log lines and HostPort calls are made after that lock is released, and the port
 * pointer has its own recursive mutex. Controller touches become remote-wake signals while the
 * device is suspended with wake armed.
 */
#include "sim/usb_controller.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/win_time.h"

namespace sim {

using wdf::usb::DeviceDescription;
using wdf::usb::PipeType;
using wdf::usb::TransferResult;

// Routes the Controller's touch notifications to onTouch; the destructor clears the observer so no
// callback into this object is left behind once it is gone.
UsbController::UsbController(Controller& controller) : controller_(controller), description_(DefaultDescription()) {
  controller_.setTouchObserver([this] { onTouch(); });
}

UsbController::~UsbController() { controller_.setTouchObserver(nullptr); }

// One interface with a bulk IN and a bulk OUT pipe of kMaxPacketSize, plus readable traits that
// advertise remote-wake capability.
DeviceDescription UsbController::DefaultDescription() {
  DeviceDescription d;
  wdf::usb::InterfaceDescription intf;
  intf.pipes.push_back({kBulkInEndpoint, PipeType::Bulk, kMaxPacketSize});
  intf.pipes.push_back({kBulkOutEndpoint, PipeType::Bulk, kMaxPacketSize});
  d.interfaces.push_back(intf);
  d.traitsReadable = true;
  d.traits = wdf::usb::kTraitRemoteWakeCapable;
  return d;
}

void UsbController::setDescription(DeviceDescription description) {
  auto lock = plat::sched::Lock();
  description_ = std::move(description);
}

// Returns a copy, so a later setDescription does not alter a description a caller already holds.
DeviceDescription UsbController::describe() {
  auto lock = plat::sched::Lock();
  return description_;
}

// Caller must hold the scheduler lock. A pipe matches only when both address and direction agree,
// so an IN endpoint checked as OUT is not found.
bool UsbController::hasPipe(std::uint8_t endpoint, bool in) const {
  for (const auto& intf : description_.interfaces)
    for (const auto& pipe : intf.pipes)
      if (pipe.endpointAddress == endpoint && pipe.isIn() == in) return true;
  return false;
}

// Caller must hold the scheduler lock. Bumping changes_ and notifying makes any blocked bulkIn
// re-check the queue instead of sleeping to its old deadline.
void UsbController::flushReplies() {
  replies_.clear();
  ++changes_;
  waiters_.notifyAll();
}

namespace {
// Eight upper-case hex digits, e.g. 0x102 becomes 00000102.
std::string Hex32(NTSTATUS status) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(status));
  return text;
}
}  // namespace

// Returns a result when the transfer is turned away and std::nullopt when it may go ahead. The
// order is unknown pipe, then unplugged, then injected failure, so only transfers that would
// otherwise proceed use up the failure count. Example: after failTransfers(2, s) the next two
// valid transfers get {s, 0} and the third goes through.
std::optional<TransferResult> UsbController::refuse(std::uint8_t endpoint, bool in,
                                                    std::span<const std::uint8_t> data) {
  NTSTATUS failure;
  {
    auto lock = plat::sched::Lock();
    if (!hasPipe(endpoint, in)) return TransferResult{STATUS_INVALID_PARAMETER, 0};
    if (unplugged_) return TransferResult{STATUS_NO_SUCH_DEVICE, 0};
    if (failuresLeft_ == 0) return std::nullopt;
    --failuresLeft_;
    failure = failureStatus_;
  }
  // Logged once the lock is released, with the OUT data (empty for IN).
  controller_.logEvent(std::string(in ? "IN" : "OUT") + " transfer failed (" + Hex32(failure) + ")", data);
  return TransferResult{failure, 0};
}

TransferResult UsbController::bulkOut(std::uint8_t endpoint, std::span<const std::uint8_t> data,
                                      std::uint64_t /*timeoutMs*/) {
  if (auto refused = refuse(endpoint, false, data)) return *refused;
  // The Controller is called without the scheduler lock and gets the whole OUT transfer, trailing
  // bytes included.
  Outcome outcome = controller_.exchange(data);
  if (outcome.reply) {
    auto lock = plat::sched::Lock();
    // Each reply is stamped with the tick at which it becomes readable; a delayMs of 0 makes it
    // readable at once.
    replies_.push_back({GetTickCount64() + outcome.delayMs, std::move(*outcome.reply)});
    ++changes_;
    waiters_.notifyAll();
  }
  // All bytes count as written whether or not the Controller replied.
  return {STATUS_SUCCESS, data.size()};
}

TransferResult UsbController::bulkIn(std::uint8_t endpoint, std::span<std::uint8_t> buffer, std::uint64_t timeoutMs) {
  if (auto refused = refuse(endpoint, true, {})) return *refused;
  std::string event;
  TransferResult result;
  {
    auto lock = plat::sched::Lock();
    const std::uint64_t start = GetTickCount64();
    // Saturates to kForever when start + timeoutMs would reach or pass it, so the sum cannot
    // overflow; with start 1000 and timeoutMs 500 the deadline is 1500.
    const std::uint64_t deadline =
        timeoutMs >= plat::sched::kForever - start ? plat::sched::kForever : start + timeoutMs;
    // Captured on entry: a cancelPipe during this call changes the value and ends the wait with
    // STATUS_CANCELLED, while later calls start from the new value.
    const std::uint64_t generation = cancelGeneration_[endpoint];
    for (;;) {
      // Unplug and cancel are checked before the queue, so they win even when a reply is ready.
      if (unplugged_) return {STATUS_NO_SUCH_DEVICE, 0};
      if (cancelGeneration_[endpoint] != generation) return {STATUS_CANCELLED, 0};
      const std::uint64_t now = GetTickCount64();
      // Only the front reply is considered, so replies leave in queue order even if a later one
      // has a shorter delay; one queue serves every IN endpoint.
      if (!replies_.empty() && replies_.front().readyAtMs <= now) {
        const std::vector<std::uint8_t>& bytes = replies_.front().bytes;
        // A longer reply is cut to the buffer and the rest is dropped with it: 100 reply bytes
        // into a 64-byte buffer give 64 and log "reply cut to 64 of 100 bytes".
        result.bytes = std::min(bytes.size(), buffer.size());
        std::memcpy(buffer.data(), bytes.data(), result.bytes);
        if (result.bytes < bytes.size())
          event = "reply cut to " + std::to_string(result.bytes) + " of " + std::to_string(bytes.size()) + " bytes";
        replies_.pop_front();
        break;
      }
      if (now >= deadline) return {STATUS_IO_TIMEOUT, 0};
      // Sleeps until the deadline, or until the front reply becomes ready if that is sooner; any
      // bump of changes_ also ends the wait.
      std::uint64_t wakeAt = deadline;
      if (!replies_.empty()) wakeAt = std::min(wakeAt, replies_.front().readyAtMs);
      const std::uint64_t seen = changes_;
      plat::sched::WaitList* lists[] = {&waiters_};
      plat::sched::Wait(lock, lists, wakeAt == plat::sched::kForever ? plat::sched::kForever : wakeAt - now,
                        [&] { return changes_ != seen; });
    }
  }
  if (!event.empty()) controller_.logEvent(event);
  return result;
}

// The endpoint is not validated and queued replies stay; only reads already waiting on this
// endpoint are ended.
void UsbController::cancelPipe(std::uint8_t endpoint) {
  auto lock = plat::sched::Lock();
  ++cancelGeneration_[endpoint];
  ++changes_;
  waiters_.notifyAll();
}

NTSTATUS UsbController::resetPipe(std::uint8_t endpoint) {
  bool flushed = false;
  {
    auto lock = plat::sched::Lock();
    // The direction comes from the endpoint address. Only an IN reset drops queued replies; an OUT
    // reset just validates the pipe.
    const bool in = wdf::usb::EndpointIsIn(endpoint);
    if (!hasPipe(endpoint, in)) return STATUS_INVALID_PARAMETER;
    if (unplugged_) return STATUS_NO_SUCH_DEVICE;
    if (in && !replies_.empty()) {
      flushReplies();
      flushed = true;
    }
  }
  if (flushed) controller_.logEvent("IN pipe reset: queued replies dropped");
  return STATUS_SUCCESS;
}

NTSTATUS UsbController::resetPort() {
  {
    auto lock = plat::sched::Lock();
    if (unplugged_) return STATUS_NO_SUCH_DEVICE;
    // Flushes even an empty queue, and the reset is logged in either case.
    flushReplies();
  }
  controller_.logEvent("port reset");
  return STATUS_SUCCESS;
}

// Only recorded here; onTouch reads both flags when deciding on a remote wake.
void UsbController::setSuspended(bool suspended, bool wakeArmed) {
  auto lock = plat::sched::Lock();
  suspended_ = suspended;
  wakeArmed_ = wakeArmed;
}

void UsbController::unplug() {
  {
    auto lock = plat::sched::Lock();
    // A second unplug returns before logging or notifying the port again. The wake-up below makes
    // blocked reads return STATUS_NO_SUCH_DEVICE.
    if (unplugged_) return;
    unplugged_ = true;
    ++changes_;
    waiters_.notifyAll();
  }
  controller_.logEvent("unplugged");
  // The port is called under portMutex_ but not the scheduler lock; as the mutex is recursive, a
  // port callback on this thread may re-enter attach or detach.
  std::lock_guard<std::recursive_mutex> lock(portMutex_);
  if (port_) port_->unplugged();
}

bool UsbController::isUnplugged() const {
  auto lock = plat::sched::Lock();
  return unplugged_;
}

void UsbController::failTransfers(std::uint32_t count, NTSTATUS status) {
  auto lock = plat::sched::Lock();
  // Replaces any remaining count rather than adding to it; 0 turns injection off.
  failuresLeft_ = count;
  failureStatus_ = status;
}

std::size_t UsbController::queuedReplies() const {
  auto lock = plat::sched::Lock();
  return replies_.size();
}

bool UsbController::isSuspended() const {
  auto lock = plat::sched::Lock();
  return suspended_;
}

bool UsbController::isWakeArmed() const {
  auto lock = plat::sched::Lock();
  return wakeArmed_;
}

std::uint32_t UsbController::remoteWakesSignalled() const {
  auto lock = plat::sched::Lock();
  return remoteWakes_;
}

void UsbController::attach(wdf::usb::HostPort* port) {
  std::lock_guard<std::recursive_mutex> lock(portMutex_);
  port_ = port;
}

void UsbController::detach() {
  std::lock_guard<std::recursive_mutex> lock(portMutex_);
  port_ = nullptr;
}

void UsbController::onTouch() {
  {
    auto lock = plat::sched::Lock();
    // A remote wake needs suspended, wake armed and still plugged in; the count rises under the
    // scheduler lock and the port is called after it is released.
    if (!suspended_ || !wakeArmed_ || unplugged_) return;
    ++remoteWakes_;
  }
  controller_.logEvent("remote wake");
  std::lock_guard<std::recursive_mutex> lock(portMutex_);
  if (port_) port_->remoteWake();
}

}  // namespace sim

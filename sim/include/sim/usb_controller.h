// The simulated controller as a USB device: one interface with a bulk OUT and a bulk IN pipe. Each OUT transfer is
// one request for the controller engine; its reply (if any) waits in the IN queue until its time has come on the
// platform clock, and each IN transfer takes one reply. Replies are not flushed by a new request: a late reply of an
// earlier command is what the next read gets.
//
// Transfer-level faults: unplug (every transfer then fails with STATUS_NO_SUCH_DEVICE and the host is told), and
// "the next N transfers fail" (OUT and IN counted together).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "sim/controller.h"
#include "wdf/usb_device.h"

namespace sim {

class UsbController final : public wdf::usb::UsbDevice {
 public:
  static constexpr std::uint8_t kBulkInEndpoint = 0x81;
  static constexpr std::uint8_t kBulkOutEndpoint = 0x02;
  static constexpr std::uint16_t kMaxPacketSize = 64;

  // The controller must outlive this object.
  explicit UsbController(Controller& controller);
  ~UsbController() override;

  Controller& controller() { return controller_; }

  // The default description: interface 0 with bulk IN 0x81 and bulk OUT 0x02 (64-byte packets), traits readable,
  // remote-wake capable. Tests may describe other layouts.
  static wdf::usb::DeviceDescription DefaultDescription();
  void setDescription(wdf::usb::DeviceDescription description);

  // ---- Faults ----
  // The device is gone: pending and later transfers end with STATUS_NO_SUCH_DEVICE; the host port is told once.
  void unplug();
  bool isUnplugged() const;
  // The next count transfers (OUT and IN) fail with status at once.
  void failTransfers(std::uint32_t count, NTSTATUS status = STATUS_UNSUCCESSFUL);

  // ---- Observation ----
  std::size_t queuedReplies() const;
  bool isSuspended() const;
  bool isWakeArmed() const;
  std::uint32_t remoteWakesSignalled() const;

  // ---- wdf::usb::UsbDevice ----
  void attach(wdf::usb::HostPort* port) override;
  void detach() override;
  wdf::usb::DeviceDescription describe() override;
  wdf::usb::TransferResult bulkOut(std::uint8_t endpoint, std::span<const std::uint8_t> data,
                                   std::uint64_t timeoutMs) override;
  wdf::usb::TransferResult bulkIn(std::uint8_t endpoint, std::span<std::uint8_t> buffer,
                                  std::uint64_t timeoutMs) override;
  void cancelPipe(std::uint8_t endpoint) override;
  NTSTATUS resetPipe(std::uint8_t endpoint) override;
  NTSTATUS resetPort() override;
  void setSuspended(bool suspended, bool wakeArmed) override;

 private:
  struct QueuedReply {
    std::uint64_t readyAtMs;
    std::vector<std::uint8_t> bytes;
  };
  bool hasPipe(std::uint8_t endpoint, bool in) const;
  // The checks every transfer starts with (endpoint, unplugged, an injected failure): the result when the
  // transfer ends there.
  std::optional<wdf::usb::TransferResult> refuse(std::uint8_t endpoint, bool in, std::span<const std::uint8_t> data);
  void flushReplies();  // scheduler lock held
  void onTouch();

  Controller& controller_;

  // Guarded by the scheduler lock (plat::sched::Lock), which the wait primitive needs.
  wdf::usb::DeviceDescription description_;
  std::deque<QueuedReply> replies_;
  std::map<std::uint8_t, std::uint64_t> cancelGeneration_;
  std::uint64_t changes_ = 0;  // bumped on every change an IN transfer waits for
  bool unplugged_ = false;
  std::uint32_t failuresLeft_ = 0;
  NTSTATUS failureStatus_ = STATUS_UNSUCCESSFUL;
  bool suspended_ = false;
  bool wakeArmed_ = false;
  std::uint32_t remoteWakes_ = 0;
  plat::sched::WaitList waiters_;

  // The host port; calls into it are made with portMutex_ held and no other lock.
  std::recursive_mutex portMutex_;
  wdf::usb::HostPort* port_ = nullptr;
};

}  // namespace sim

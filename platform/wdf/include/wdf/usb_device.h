// The wire between the framework's USB target and a USB device model.
//
// A device model (the simulated controller, or a small test device) implements UsbDevice; the framework's USB
// target calls it for every transfer, pipe and port operation. The device reaches the host through the HostPort it
// is given when attached: it signals remote wake (a touch while the device is suspended) and unplugging.
//
// Transfers are synchronous from the caller's point of view: bulkIn may block on the platform clock (use
// plat::sched::Wait, so that virtual time drives it) until data is there, the time-out passes, the pipe is
// cancelled, or the device is unplugged. Every call may come from any thread; a device model guards its own state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/kernel.h"
#include "platform/win_status.h"
#include "platform/win_types.h"

namespace wdf::usb {

enum class PipeType : std::uint8_t { Control, Isochronous, Bulk, Interrupt };

// Endpoint addresses carry the direction in bit 7 (set = IN, device to host).
constexpr bool EndpointIsIn(std::uint8_t address) { return (address & 0x80u) != 0; }

struct PipeDescription {
  std::uint8_t endpointAddress = 0;
  PipeType type = PipeType::Bulk;
  std::uint16_t maxPacketSize = 64;

  bool isIn() const { return EndpointIsIn(endpointAddress); }
};

struct InterfaceDescription {
  std::vector<PipeDescription> pipes;  // the configured pipes of the interface's active setting, in order
};

// USB device information traits.
inline constexpr std::uint32_t kTraitSelfPowered = 0x1;
inline constexpr std::uint32_t kTraitRemoteWakeCapable = 0x2;
inline constexpr std::uint32_t kTraitAtHighSpeed = 0x4;

struct DeviceDescription {
  std::vector<InterfaceDescription> interfaces;
  bool traitsReadable = true;  // false: the device information query fails
  std::uint32_t traits = 0;
};

// Time-out of a transfer in milliseconds of platform time; kNoTimeout waits without limit.
inline constexpr std::uint64_t kNoTimeout = plat::sched::kForever;

struct TransferResult {
  NTSTATUS status = STATUS_SUCCESS;
  std::size_t bytes = 0;  // bytes moved (for IN: written into the caller's buffer)
};

// What the device calls on the host side. Valid from attach until detach.
class HostPort {
 public:
  virtual ~HostPort() = default;
  // The device signals remote wake (for example a finger on the sensor). The host acts on it only while the
  // device is suspended with wake armed; otherwise it is ignored.
  virtual void remoteWake() = 0;
  // The device has been unplugged: the host starts surprise removal. Transfers from now on should fail with
  // STATUS_NO_SUCH_DEVICE.
  virtual void unplugged() = 0;
};

// What a USB device model implements.
class UsbDevice {
 public:
  virtual ~UsbDevice() = default;

  // The host binds to the device and lets it go. The port may be called from any thread between attach and
  // detach; detach must not return while a call to the port is still running (call the port under a lock of the
  // device's own that detach also takes), and the port is not called afterwards.
  virtual void attach(HostPort* port) = 0;
  virtual void detach() = 0;

  // Interfaces, pipes and traits. Called when the USB target is created.
  virtual DeviceDescription describe() = 0;

  // Bulk OUT: the device takes the bytes. Returns success with the byte count, STATUS_IO_TIMEOUT when it did not
  // take them in time, STATUS_CANCELLED when the pipe was cancelled meanwhile, STATUS_NO_SUCH_DEVICE when unplugged.
  virtual TransferResult bulkOut(std::uint8_t endpoint, std::span<const std::uint8_t> data,
                                 std::uint64_t timeoutMs) = 0;
  // Bulk IN: the device writes at most buffer.size() bytes. May block on the platform clock until data is there.
  // Same failure codes as bulkOut.
  virtual TransferResult bulkIn(std::uint8_t endpoint, std::span<std::uint8_t> buffer, std::uint64_t timeoutMs) = 0;

  // Ends every transfer in progress on the endpoint with STATUS_CANCELLED (pipe stop, cancelled request).
  virtual void cancelPipe(std::uint8_t endpoint) = 0;
  // Clears the endpoint's halt/toggle state. Success, or STATUS_NO_SUCH_DEVICE when unplugged.
  virtual NTSTATUS resetPipe(std::uint8_t endpoint) = 0;
  // Resets the port the device hangs on. Success, or STATUS_NO_SUCH_DEVICE when unplugged.
  virtual NTSTATUS resetPort() = 0;

  // The host suspends the device (selective suspend, or the device leaving D0) and resumes it. wakeArmed tells
  // whether the host listens for remote wake meanwhile. Devices that do not care ignore it.
  virtual void setSuspended(bool /*suspended*/, bool /*wakeArmed*/) {}
};

}  // namespace wdf::usb

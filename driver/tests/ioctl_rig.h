// The rig of the IOCTL tests: the driver (its entry point, device, queue, USB target and handlers) under the
// framework host, opened through the biometric reader interface as a client does, with the simulated controller on
// the bulk pipes, on the virtual clock. The spi-mutex holds and the power-policy calls are watched through
// g_driverOps; the idle control and the recovery are only recorded there (the rig keeps the device in D0 with a
// stop-idle reference of its own, and the bring-up's state is set as a finished bring-up leaves it).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/system_events.h"
#include "platform/testing.h"
#include "platform/windows.h"
#include "sim/template_store.h"
#include "sim/usb_controller.h"
#include "src/CBiometricDevice.h"
#include "src/kq_sc_link.h"
#include "wdf/host.h"

namespace rig {

using Bytes = std::vector<std::uint8_t>;

// Calls the driver made to the operations of other parts (idle, power policy, recovery), in order.
std::vector<std::string> opsCalls();
void clearOpsCalls();
std::size_t countOps(const std::string& name);

struct IoResult {
  BOOL ok = FALSE;
  DWORD error = 0;
  DWORD bytes = 0;
  Bytes out;
};

// An overlapped request in flight.
struct Pending {
  OVERLAPPED overlapped{};
  Bytes buffer;
  BOOL started = FALSE;
  DWORD startError = 0;
};

class Rig : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the device and opens a handle (overlapped-capable).
  void start();
  void stop();
  // A second, non-overlapped handle (closed by the caller).
  HANDLE openPlain();

  // One device control from a client thread while the clock runs.
  IoResult ioctl(DWORD code, const Bytes& in, DWORD outLength);
  // Starts an overlapped device control; check it with finished / result.
  std::unique_ptr<Pending> begin(DWORD code, const Bytes& in, DWORD outLength);
  bool finished(Pending& p);
  IoResult result(Pending& p);
  // Drives the clock until p finished (false after limitMs).
  bool waitFor(Pending& p, uint64_t limitMs);
  // CancelIoEx from a client thread while the clock runs.
  void cancel(Pending& p);
  // Runs fn on a platform thread while the clock runs; virtual milliseconds it took.
  uint64_t clocked(const std::function<void()>& fn, uint64_t limitMs = 600000);

  // Frames the controller saw ("OUT" entries), as command bytes; and the full log as text lines.
  std::vector<uint8_t> commandsSeen();
  std::vector<std::string> wire();
  std::size_t debugLines(const std::string& text) const;

  CBiometricDevice* context();

  sim::Controller controller;
  sim::UsbController usb{controller};
  sim::TemplateStore store{controller};
  std::unique_ptr<wdf::host::Host> host;
  wdf::host::Device* device = nullptr;
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::unique_ptr<plat::DebugCapture> debug;
};

// Capture parameters: purpose, format owner/type, flags.
Bytes captureParams(uint8_t purpose = 2, uint16_t owner = 0x001B, uint16_t type = 0x0401, uint8_t flags = 1);
// A pass-through request: time-out then the request frame of command and payload.
Bytes passThrough(uint8_t command, const Bytes& payload, uint16_t timeout = 1);
uint32_t u32(const Bytes& b, std::size_t offset);
uint16_t u16(const Bytes& b, std::size_t offset);

}  // namespace rig

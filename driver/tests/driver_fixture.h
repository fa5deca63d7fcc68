// The driver under the framework host, in-process, against the simulated controller on the virtual clock.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/testing.h"
#include "sim/controller.h"
#include "sim/usb_controller.h"
#include "src/CBiometricDevice.h"
#include "wdf/host.h"
#include "wdf/usb_device.h"

namespace drvtest {

inline const std::u16string kHardwareId = u"USB\\VID_7C1E&PID_0001&REV_0100";

// The wire between the framework and the simulated controller: passes everything on, records the buffer size of
// every IN transfer, and can make the controller look gone to the transfers (STATUS_NO_SUCH_DEVICE) without the
// host being told.
class WireTap : public wdf::usb::UsbDevice {
 public:
  explicit WireTap(wdf::usb::UsbDevice& inner) : inner_(inner) {}

  void attach(wdf::usb::HostPort* port) override { inner_.attach(port); }
  void detach() override { inner_.detach(); }
  wdf::usb::DeviceDescription describe() override { return inner_.describe(); }
  wdf::usb::TransferResult bulkOut(std::uint8_t endpoint, std::span<const std::uint8_t> data,
                                   std::uint64_t timeoutMs) override;
  wdf::usb::TransferResult bulkIn(std::uint8_t endpoint, std::span<std::uint8_t> buffer,
                                  std::uint64_t timeoutMs) override;
  void cancelPipe(std::uint8_t endpoint) override;
  NTSTATUS resetPipe(std::uint8_t endpoint) override;
  NTSTATUS resetPort() override;
  void setSuspended(bool suspended, bool wakeArmed) override { inner_.setSuspended(suspended, wakeArmed); }

  std::atomic<bool> gone{false};
  std::vector<std::size_t> inSizes() const;
  // Pipe and port operations in order: "cancel 81", "reset 02", "port reset".
  std::vector<std::string> ops() const;

 private:
  void record(std::string op);
  wdf::usb::UsbDevice& inner_;
  mutable std::mutex mutex_;
  std::vector<std::size_t> inSizes_;
  std::vector<std::string> ops_;
};

class DriverFixture : public ::testing::Test {
 protected:
  // Driver state reset, virtual clock; the controller is described without remote wake, so that the device
  // never idles unless a test asks for it (wakeCapable).
  void SetUp() override;
  void TearDown() override;

  // The controller can wake the host: the driver then arms selective suspend and the device idles.
  void wakeCapable();
  // Loads the driver (DriverEntry in-process, or the driver module) and adds a device; withUsb false: no USB
  // device behind it.
  void addDevice(std::vector<std::u16string> hardwareIds = {kHardwareId}, bool withUsb = true, bool module = false);
  // addDevice and start; the start must succeed. The controller's log then starts empty.
  void startDevice();
  CBiometricDevice* context() const;

  // Runs fn on a platform thread while driving the virtual clock; returns the virtual milliseconds it took.
  uint64_t clocked(const std::function<void()>& fn, uint64_t limitMs = 600000);
  // Runs every fn on its own platform thread at once, driving the clock until all have returned.
  void clockedTogether(const std::vector<std::function<void()>>& fns, uint64_t limitMs = 600000);

  // The frames of the controller's log: requests "> 02 00 01 34 35", replies "< 02 00 03 04 55 AA FE".
  std::vector<std::string> frames() const;
  // The requests alone, as "02 00 01 34 35".
  std::vector<std::string> requests() const;
  // Number of log events of the controller containing text.
  std::size_t events(const std::string& text) const;
  std::size_t logged(const std::string& text) const;

  sim::Controller controller;
  sim::UsbController usb{controller};
  WireTap tap{usb};
  std::unique_ptr<wdf::host::Host> host;
  wdf::host::Device* device = nullptr;
  plat::DebugCapture debug;
};

}  // namespace drvtest

// The driver's command layer over the simulated controller without the framework: a bulk pipe on the simulated
// USB device, the link protocol on it, and the firmware receiver. Time runs on the platform clock.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/testing.h"
#include "sim/controller.h"
#include "sim/firmware_receiver.h"
#include "sim/usb_controller.h"
#include "src/CBiometricDevice.h"
#include "src/kq_sc_link.h"

namespace drvtest {

class SimPipe : public ScBulkPipe {
 public:
  explicit SimPipe(sim::UsbController& usb) : usb_(usb) {}
  NTSTATUS BulkWrite(const uint8_t* buffer, uint16_t length) override;
  NTSTATUS BulkRead(uint8_t* buffer, uint16_t size, uint32_t seconds) override;

 private:
  sim::UsbController& usb_;
};

// One simulated reader: controller, its USB binding, firmware receiver and the driver-side transport. Installs the
// transport into the command layer while it lives.
struct SimReader {
  SimReader();
  ~SimReader();
  SimReader(const SimReader&) = delete;
  SimReader& operator=(const SimReader&) = delete;

  // Request frames the controller received with this command, in order.
  std::vector<std::vector<uint8_t>> framesOf(uint8_t command) const;
  // Commands of every request frame, in order.
  std::vector<uint8_t> commands() const;

  sim::Controller controller;
  sim::UsbController usb{controller};
  sim::FirmwareReceiver receiver{controller};
  SimPipe pipe{usb};
  ScPipeWRObj transport{pipe};
};

// Stores the hardware id as the framework gives it (UTF-16) in the context.
void setHardwareId(CBiometricDevice& ctx, const std::u16string& id);

// Fixture: driver-wide state reset, the virtual clock, a fresh simulated reader and a context whose hardware id
// names product 0D71.
class SimReaderTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A new reader in place of the current one.
  void freshReader();
  // The controller answers with the version text of this case; the driver reads it.
  void use(sim::VersionCase which);
  std::size_t logged(const std::string& text) const;

  plat::DebugCapture debug_;
  std::unique_ptr<SimReader> reader_;
  CBiometricDevice ctx_{};
  uint64_t elapsed_ = 0;  // virtual milliseconds of the last clocked call
};

}  // namespace drvtest

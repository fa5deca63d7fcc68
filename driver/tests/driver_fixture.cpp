// The driver under the framework host, in-process.
#include "tests/driver_fixture.h"

#include "platform/windows.h"
#include "src/kq_driver.h"
#include "src/kq_drv_state.h"
#include "tests/driver_test_support.h"

namespace drvtest {

// Once gone is set, the write fails with STATUS_NO_SUCH_DEVICE and zero bytes and never reaches
// the controller; otherwise it is passed through unchanged.
wdf::usb::TransferResult WireTap::bulkOut(std::uint8_t endpoint, std::span<const std::uint8_t> data,
                                          std::uint64_t timeoutMs) {
  if (gone) return {STATUS_NO_SUCH_DEVICE, 0};
  return inner_.bulkOut(endpoint, data, timeoutMs);
}

wdf::usb::TransferResult WireTap::bulkIn(std::uint8_t endpoint, std::span<std::uint8_t> buffer,
                                         std::uint64_t timeoutMs) {
  {
    // The size is recorded before the gone check, so a read that fails because the controller
    // looks gone still counts in inSizes.
    std::lock_guard<std::mutex> lock(mutex_);
    inSizes_.push_back(buffer.size());
  }
  // The lock is released before the transfer, so a read that blocks on the clock does not hold the
  // mutex against inSizes() or ops() called from the test thread.
  if (gone) return {STATUS_NO_SUCH_DEVICE, 0};
  return inner_.bulkIn(endpoint, buffer, timeoutMs);
}

void WireTap::record(std::string op) {
  std::lock_guard<std::mutex> lock(mutex_);
  ops_.push_back(std::move(op));
}

void WireTap::cancelPipe(std::uint8_t endpoint) {
  // The operation is logged before it is forwarded and whatever gone says, with the endpoint
  // printed by hex, as in "cancel 81".
  record("cancel " + hex(&endpoint, 1));
  inner_.cancelPipe(endpoint);
}

NTSTATUS WireTap::resetPipe(std::uint8_t endpoint) {
  record("reset " + hex(&endpoint, 1));
  return inner_.resetPipe(endpoint);
}

NTSTATUS WireTap::resetPort() {
  // The port reset is recorded as plain text, since it has no endpoint.
  record("port reset");
  return inner_.resetPort();
}

std::vector<std::string> WireTap::ops() const {
  // A copy is returned under the lock, so the test thread can read it while transfers on other
  // threads keep appending.
  std::lock_guard<std::mutex> lock(mutex_);
  return ops_;
}

std::vector<std::size_t> WireTap::inSizes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return inSizes_;
}

void DriverFixture::SetUp() {
  // The driver's globals are reset first, so no state from an earlier test reaches this one.
  kq_driver_state_reset();
  plat::clock::useVirtual(1000);
  wdf::usb::DeviceDescription description = sim::UsbController::DefaultDescription();
  // Only the remote-wake trait is cleared; every other part of the default description is kept.
  description.traits &= ~wdf::usb::kTraitRemoteWakeCapable;
  usb.setDescription(description);
}

void DriverFixture::TearDown() {
  // The host is destroyed before the real clock returns, so the driver's unload and cleanup still
  // run on the virtual clock.
  host.reset();
  plat::clock::useReal();
}

void DriverFixture::wakeCapable() { usb.setDescription(sim::UsbController::DefaultDescription()); }

void DriverFixture::addDevice(std::vector<std::u16string> hardwareIds, bool withUsb, bool module) {
  host = std::make_unique<wdf::host::Host>();
  std::string error;
  // The error text is only filled in by the module path; a failed ASSERT here returns from
  // addDevice alone, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
  ASSERT_EQ(module ? host->loadDriverModule(READERDRIVER_MODULE, &error) : host->loadDriver(DriverEntry),
            STATUS_SUCCESS)
      << error;
  wdf::host::DeviceConfig config;
  // The device is given the tap, not usb, so every transfer and pipe operation passes through
  // WireTap.
  config.usb = withUsb ? &tap : nullptr;
  config.hardwareIds = std::move(hardwareIds);
  ASSERT_EQ(host->addDevice(config, &device), STATUS_SUCCESS);
}

void DriverFixture::startDevice() {
  ASSERT_NO_FATAL_FAILURE(addDevice());
  ASSERT_EQ(device->start(), STATUS_SUCCESS);
  controller.clearLog();  // the start's own exchanges (wake-up, bring-up, sensor reset) are the start tests' business
}

CBiometricDevice* DriverFixture::context() const { return GetBiometricDevice(device->handle()); }

uint64_t DriverFixture::clocked(const std::function<void()>& fn, uint64_t limitMs) { return runClocked(fn, limitMs); }

void DriverFixture::clockedTogether(const std::vector<std::function<void()>>& fns, uint64_t limitMs) {
  std::vector<std::unique_ptr<Thread>> threads;
  // Every thread is started before the clock is driven, so the functions run at the same time
  // instead of one after another.
  for (const auto& fn : fns) threads.push_back(std::make_unique<Thread>(fn));
  plat::clock::advanceUntil(
      [&] {
        for (const auto& thread : threads)
          if (!thread->done()) return false;
        return true;
      },
      limitMs);
  // The Thread objects are destroyed before returning, whether or not limitMs ran out first.
  threads.clear();
}

std::vector<std::string> DriverFixture::frames() const {
  std::vector<std::string> out;
  // Event entries are skipped, so the list alternates between requests and replies.
  for (const sim::LogEntry& entry : controller.log()) {
    if (entry.kind == sim::LogEntry::Kind::Out) out.push_back("> " + hex(entry.bytes));
    if (entry.kind == sim::LogEntry::Kind::In) out.push_back("< " + hex(entry.bytes));
  }
  return out;
}

std::vector<std::string> DriverFixture::requests() const {
  std::vector<std::string> out;
  for (const sim::LogEntry& entry : controller.log())
    if (entry.kind == sim::LogEntry::Kind::Out) out.push_back(hex(entry.bytes));
  return out;
}

std::size_t DriverFixture::events(const std::string& text) const {
  std::size_t n = 0;
  for (const sim::LogEntry& entry : controller.log())
    if (entry.kind == sim::LogEntry::Kind::Event && entry.text.find(text) != std::string::npos) ++n;
  return n;
}

std::size_t DriverFixture::logged(const std::string& text) const { return countLines(debug, text); }

}  // namespace drvtest

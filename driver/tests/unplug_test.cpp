// The device leaves while clients use it: stop, surprise removal and a pulled cable, each twice, while client
// threads send pass-through exchanges and raw reads and a capture request is pending. Under the sanitizers nothing
// may touch a released USB request or pipe, the framework sees no broken rule (the default handler aborts), no call
// hangs, the pending capture is completed, and the next start serves again.
#include <atomic>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "common/kq_ioctl.h"
#include "platform/testing.h"
#include "sim/controller.h"
#include "sim/usb_controller.h"
#include "src/kq_driver.h"
#include "src/kq_drv_ops.h"
#include "src/kq_drv_state.h"
#include "tests/driver_test_support.h"
#include "tests/ioctl_rig.h"
#include "wdf/host.h"

namespace unplug_test {

namespace {

using Bytes = std::vector<uint8_t>;

// One reader on the cable: a replug is a new one.
struct Reader {
  Reader() {
    wdf::usb::DeviceDescription description = sim::UsbController::DefaultDescription();
    description.traits &= ~wdf::usb::kTraitRemoteWakeCapable;  // stays in D0: the traffic decides the timing
    usb.setDescription(description);
  }
  sim::Controller controller;
  sim::UsbController usb{controller};
};

Bytes uidRequest() { return rig::passThrough(sim::cmd::kGetScUid, {}); }

// What one client thread saw.
struct Traffic {
  std::atomic<int> exchanges{0};   // pass-through exchanges that answered with the reader's UID
  std::atomic<int> wrongReply{0};  // exchanges that succeeded with anything else
};

// A client on its own handle: pass-through exchanges, or raw reads, until told to stop (bounded).
void client(HANDLE handle, bool raw, const std::atomic<bool>& stop, const Bytes& uid, Traffic& traffic) {
  for (int i = 0; i < 300 && !stop; ++i) {
    DWORD bytes = 0;
    if (raw) {
      uint8_t out[7] = {};
      DeviceIoControl(handle, IOCTL_BIOMETRIC_SPI_READ, nullptr, 0, out, sizeof out, &bytes, nullptr);
      continue;
    }
    Bytes buffer = uidRequest();
    buffer.resize(4 + uid.size(), 0xEE);
    const DWORD inLength = static_cast<DWORD>(uidRequest().size());
    if (!DeviceIoControl(handle, IOCTL_BIOMETRIC_SPI_WRITE_READ, buffer.data(), inLength, buffer.data(),
                         static_cast<DWORD>(buffer.size()), &bytes, nullptr))
      continue;
    const bool answered = buffer[0] == 0 && Bytes(buffer.begin() + 4, buffer.end()) == uid;
    const bool failed = buffer[0] == 1 && Bytes(buffer.begin() + 4, buffer.end()) == Bytes(uid.size(), 0);
    if (answered) ++traffic.exchanges;
    if (!answered && !failed) ++traffic.wrongReply;
  }
}

// The driver with its own operations (no watched stand-ins) under the framework host, on the virtual clock.
class Unplug : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::clock::useVirtual(1000);
    kq_driver_state_reset();
    kq_driver_ops_reset();
  }
  void TearDown() override {
    host.reset();
    plat::clock::useReal();
  }
  void plugIn() {
    readers.push_back(std::make_unique<Reader>());
    wdf::host::DeviceConfig config;
    config.usb = &readers.back()->usb;
    config.hardwareIds = {u"USB\\VID_7C1E&PID_0001&REV_0100"};
    ASSERT_EQ(host->addDevice(config, &device), STATUS_SUCCESS);
    ASSERT_EQ(device->start(), STATUS_SUCCESS);
  }
  Reader& reader() { return *readers.back(); }
  Bytes uid() {
    const auto u = reader().controller.snapshot().uid;
    return Bytes(u.begin(), u.end());
  }

  std::vector<std::unique_ptr<Reader>> readers;
  std::unique_ptr<wdf::host::Host> host;
  wdf::host::Device* device = nullptr;
};

TEST_F(Unplug, StopRemovalAndAPulledCableUnderTrafficReleaseNothingInUse) {
  enum class Leave { Stop, SurpriseRemoval, PulledCable };
  host = std::make_unique<wdf::host::Host>();
  ASSERT_EQ(host->loadDriver(DriverEntry), STATUS_SUCCESS);
  ASSERT_NO_FATAL_FAILURE(plugIn());

  for (Leave leave : {Leave::Stop, Leave::SurpriseRemoval, Leave::PulledCable, Leave::Stop, Leave::SurpriseRemoval,
                      Leave::PulledCable}) {
    SCOPED_TRACE(static_cast<int>(leave));
    const Bytes expected = uid();
    HANDLE overlapped = device->open(KQ_BIOMETRIC_READER_INTERFACE, true);
    ASSERT_NE(overlapped, INVALID_HANDLE_VALUE);
    Bytes capture = rig::captureParams();
    capture.resize(200);
    OVERLAPPED captureDone{};
    captureDone.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_FALSE(DeviceIoControl(overlapped, IOCTL_BIOMETRIC_CAPTURE_DATA, capture.data(), 32, capture.data(),
                                 static_cast<DWORD>(capture.size()), nullptr, &captureDone));
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));

    std::atomic<bool> stop{false};
    Traffic traffic;
    std::vector<HANDLE> handles;
    std::vector<std::unique_ptr<drvtest::Thread>> clients;
    for (int i = 0; i < 4; ++i) {
      handles.push_back(device->open(KQ_BIOMETRIC_READER_INTERFACE, false));
      ASSERT_NE(handles.back(), INVALID_HANDLE_VALUE);
      HANDLE h = handles.back();
      const bool raw = i == 3;
      clients.push_back(std::make_unique<drvtest::Thread>([&, h, raw] { client(h, raw, stop, expected, traffic); }));
    }
    // Traffic in full flow: the pass-through clients have exchanged with the reader.
    ASSERT_TRUE(plat::clock::advanceUntil([&] { return traffic.exchanges.load() >= 3; }, 60000));

    switch (leave) {
      case Leave::Stop: ASSERT_EQ(device->stop(), STATUS_SUCCESS); break;
      case Leave::SurpriseRemoval: ASSERT_EQ(device->surpriseRemove(), STATUS_SUCCESS); break;
      case Leave::PulledCable:
        reader().usb.unplug();
        ASSERT_TRUE(
            plat::clock::advanceUntil([&] { return device->pnpState() == wdf::host::PnpState::Removed; }, 60000));
        break;
    }
    // The capture pending when the device left was completed (cancelled), before the hardware went.
    ASSERT_TRUE(
        plat::clock::advanceUntil([&] { return WaitForSingleObject(captureDone.hEvent, 0) == WAIT_OBJECT_0; }, 1000));
    DWORD bytes = 0;
    EXPECT_FALSE(GetOverlappedResult(overlapped, &captureDone, &bytes, FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    CloseHandle(captureDone.hEvent);

    stop = true;
    ASSERT_TRUE(plat::clock::advanceUntil(
        [&] {
          for (const auto& c : clients)
            if (!c->done()) return false;
          return true;
        },
        120000));
    clients.clear();
    EXPECT_EQ(traffic.wrongReply.load(), 0);  // every exchange answered its own request
    for (HANDLE h : handles) drvtest::runClocked([h] { CloseHandle(h); }, 10000);
    drvtest::runClocked([overlapped] { CloseHandle(overlapped); }, 10000);

    // The next start serves again: the same device after a stop, a new one after a removal.
    if (leave == Leave::Stop) {
      ASSERT_EQ(device->start(), STATUS_SUCCESS);
    } else {
      host->removeDevice(device);
      ASSERT_NO_FATAL_FAILURE(plugIn());
    }
    HANDLE check = device->open(KQ_BIOMETRIC_READER_INTERFACE, false);
    ASSERT_NE(check, INVALID_HANDLE_VALUE);
    Bytes buffer = uidRequest();
    buffer.resize(16, 0xEE);
    BOOL ok = FALSE;
    drvtest::runClocked(
        [&] {
          DWORD n = 0;
          ok = DeviceIoControl(check, IOCTL_BIOMETRIC_SPI_WRITE_READ, buffer.data(),
                               static_cast<DWORD>(uidRequest().size()), buffer.data(), 16, &n, nullptr);
          CloseHandle(check);
        },
        60000);
    ASSERT_TRUE(ok);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(Bytes(buffer.begin() + 4, buffer.end()), uid());
  }
}

}  // namespace

}  // namespace unplug_test

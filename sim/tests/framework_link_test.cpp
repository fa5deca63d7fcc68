// The controller behind the driver framework's USB target: a minimal driver opens the pipes and exchanges frames
// with WdfUsbTargetPipeWrite/ReadSynchronously, as the driver's link layer does, on the virtual clock.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "platform/testing.h"
#include "platform/windows.h"
#include "sim/usb_controller.h"
#include "tests/sim_worker.h"
#include "wdf/host.h"
#include "wdf/wdf.h"

namespace framework_link_test {

namespace {

using Bytes = std::vector<std::uint8_t>;
using simtest::Worker;
using wdf::host::PnpState;
using wdf::host::PowerState;

// The minimal driver: finds the two bulk pipes at PrepareHardware and arms selective suspend when asked.
struct Link {
  // The callbacks receive only framework handles, so they share state with the fixture through the
  // static Link returned by L(); PrepareHardware fills it and TearDown resets it between tests.
  WDFUSBDEVICE usb = nullptr;
  WDFUSBPIPE in = nullptr;
  WDFUSBPIPE out = nullptr;
  bool armIdle = false;
  // Counted by SurpriseRemoval and read by the unplug test.
  std::atomic<int> surpriseRemovals{0};
};
Link& L() {
  static Link link;
  return link;
}

// Creates the USB target and takes interface 0, which must have exactly two bulk pipes, sorted
// into in and out by direction. Any other layout fails PrepareHardware, and start() then asserts.
NTSTATUS PrepareHardware(WDFDEVICE device, WDFOBJECT, WDFOBJECT) {
  Link& l = L();
  NTSTATUS s = WdfUsbTargetDeviceCreate(device, WDF_NO_OBJECT_ATTRIBUTES, &l.usb);
  if (!NT_SUCCESS(s)) return s;
  WDFUSBINTERFACE intf = WdfUsbTargetDeviceGetInterface(l.usb, 0);
  if (!intf || WdfUsbInterfaceGetNumConfiguredPipes(intf) != 2) return STATUS_UNSUCCESSFUL;
  for (UCHAR p = 0; p < 2; ++p) {
    WDF_USB_PIPE_INFORMATION info;
    WDF_USB_PIPE_INFORMATION_INIT(&info);
    WDFUSBPIPE pipe = WdfUsbInterfaceGetConfiguredPipe(intf, p, &info);
    if (info.PipeType != WdfUsbPipeTypeBulk) return STATUS_UNSUCCESSFUL;
    if (WdfUsbTargetPipeIsInEndpoint(pipe)) {
      // This framework call lifts the check that a read buffer is a whole multiple of the pipe's
      // maximum packet size.
      WdfUsbTargetPipeSetNoMaximumPacketSizeCheck(pipe);
      l.in = pipe;
    } else {
      l.out = pipe;
    }
  }
  // Runs only when a test sets armIdle before start(); the 100 ms IdleTimeout lets the device
  // reach DxIdle on the virtual clock, and this call's status becomes the PrepareHardware result.
  if (l.armIdle) {
    WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS idle;
    WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS_INIT(&idle, IdleUsbSelectiveSuspend);
    idle.IdleTimeout = 100;
    s = WdfDeviceAssignS0IdleSettings(device, &idle);
  }
  return s;
}

void SurpriseRemoval(WDFDEVICE) { ++L().surpriseRemovals; }

// Registers the two PnP callbacks on init before WdfDeviceCreate, which takes them from it.
NTSTATUS DeviceAdd(WDFDRIVER, PWDFDEVICE_INIT init) {
  WDF_PNPPOWER_EVENT_CALLBACKS callbacks;
  WDF_PNPPOWER_EVENT_CALLBACKS_INIT(&callbacks);
  callbacks.EvtDevicePrepareHardware = PrepareHardware;
  callbacks.EvtDeviceSurpriseRemoval = SurpriseRemoval;
  WdfDeviceInitSetPnpPowerEventCallbacks(init, &callbacks);
  WDFDEVICE device;
  return WdfDeviceCreate(&init, WDF_NO_OBJECT_ATTRIBUTES, &device);
}

// The entry point handed to host->loadDriver; every device added afterwards goes through
// DeviceAdd.
NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PCUNICODE_STRING registryPath) {
  WDF_DRIVER_CONFIG config;
  WDF_DRIVER_CONFIG_INIT(&config, DeviceAdd);
  return WdfDriverCreate(driverObject, registryPath, WDF_NO_OBJECT_ATTRIBUTES, &config, nullptr);
}

class FrameworkLink : public ::testing::Test {
 protected:
  void SetUp() override { plat::clock::useVirtual(1000); }
  // Destroys the host first, then clears the shared Link so the next test's start() begins with no
  // pipes and with armIdle off.
  void TearDown() override {
    host.reset();
    L().usb = nullptr;
    L().in = L().out = nullptr;
    L().armIdle = false;
    L().surpriseRemovals = 0;
    plat::clock::useReal();
  }
  // Loads the driver, adds a device backed by the simulated USB controller and starts it, which
  // runs PrepareHardware; both pipes must have been found.
  void start() {
    host = std::make_unique<wdf::host::Host>();
    ASSERT_EQ(host->loadDriver(DriverEntry), STATUS_SUCCESS);
    wdf::host::DeviceConfig config;
    config.usb = &usb;
    config.hardwareIds = {u"USB\\VID_7C1E&PID_0001"};
    ASSERT_EQ(host->addDevice(config, &device), STATUS_SUCCESS);
    ASSERT_EQ(device->start(), STATUS_SUCCESS);
    ASSERT_NE(L().in, nullptr);
    ASSERT_NE(L().out, nullptr);
  }

  NTSTATUS write(const Bytes& frame) {
    // Copied because the memory descriptor takes a non-const buffer; the write times out after 1
    // second.
    Bytes copy = frame;
    WDF_MEMORY_DESCRIPTOR d;
    WDF_MEMORY_DESCRIPTOR_INIT_BUFFER(&d, copy.data(), static_cast<ULONG>(copy.size()));
    WDF_REQUEST_SEND_OPTIONS options;
    WDF_REQUEST_SEND_OPTIONS_INIT(&options, 0);
    WDF_REQUEST_SEND_OPTIONS_SET_TIMEOUT(&options, WDF_REL_TIMEOUT_IN_SEC(1));
    ULONG written = 0;
    return WdfUsbTargetPipeWriteSynchronously(L().out, nullptr, &options, &d, &written);
  }

  struct Read {
    NTSTATUS status = STATUS_PENDING;
    Bytes bytes;
    std::uint64_t tookMs = 0;
  };
  // A read of expected + 5 bytes rounded up to whole 64-byte packets, as the driver's link does, on a worker
  // thread while this thread drives the clock; meanwhile runs once the read is waiting.
  Read read(std::size_t expected, ULONGLONG seconds, const std::function<void()>& meanwhile = nullptr) {
    Read r;
    const std::uint64_t start = plat::clock::nowMs();
    Worker w([&] {
      // Example: expected 2 gives (2 + 5 + 63) / 64 * 64 = 64 bytes; expected 10240 gives 10304,
      // enough for the 10245-byte reply.
      Bytes buffer((expected + 5 + 63) / 64 * 64);
      WDF_MEMORY_DESCRIPTOR d;
      WDF_MEMORY_DESCRIPTOR_INIT_BUFFER(&d, buffer.data(), static_cast<ULONG>(buffer.size()));
      WDF_REQUEST_SEND_OPTIONS options;
      WDF_REQUEST_SEND_OPTIONS_INIT(&options, 0);
      WDF_REQUEST_SEND_OPTIONS_SET_TIMEOUT(&options, WDF_REL_TIMEOUT_IN_SEC(seconds));
      ULONG got = 0;
      r.status = WdfUsbTargetPipeReadSynchronously(L().in, nullptr, &options, &d, &got);
      buffer.resize(got);
      r.bytes = buffer;
    });
    // settle() lets the worker's read start waiting before meanwhile acts on it.
    if (meanwhile) {
      EXPECT_TRUE(plat::clock::settle());
      meanwhile();
    }
    // Drives the virtual clock until the worker finishes, giving up after one virtual hour; tookMs
    // is therefore virtual time.
    EXPECT_TRUE(plat::clock::advanceUntil([&] { return w.done(); }, 3600 * 1000));
    w.join();
    r.tookMs = plat::clock::nowMs() - start;
    return r;
  }

  sim::Controller controller;
  sim::UsbController usb{controller};
  std::unique_ptr<wdf::host::Host> host;
  wdf::host::Device* device = nullptr;
};

TEST_F(FrameworkLink, QueryStatusAndReadInfoThroughThePipes) {
  start();
  ASSERT_EQ(write(sim::BuildRequest(0x34)), STATUS_SUCCESS);
  Read r = read(2, 1);
  EXPECT_EQ(r.status, STATUS_SUCCESS);
  EXPECT_EQ(r.bytes, (Bytes{0x02, 0x00, 0x03, 0x04, 0x55, 0xAA, 0xF8}));
  // Replies come without virtual delay, so the read takes 0 ms.
  EXPECT_EQ(r.tookMs, 0u);

  ASSERT_EQ(write(sim::BuildRequest(0x80, Bytes{0x01, 0x02})), STATUS_SUCCESS);
  r = read(2, 1);
  EXPECT_EQ(r.bytes, (Bytes{0x02, 0x00, 0x03, 0x04, 0xA5, 0x5A, 0xF8}));
}

TEST_F(FrameworkLink, LateReplyTimesOutOnTheVirtualClock) {
  start();
  sim::Fault late;
  late.kind = sim::FaultKind::LateReply;
  late.delayMs = 7500;
  controller.injectFault(late);
  ASSERT_EQ(write(sim::BuildRequest(0x8B, Bytes{0x34, 0x00, 0x28, 0x00})), STATUS_SUCCESS);
  // The reply is 7500 ms late and the read times out at 7 s (7000 ms); the next read gets the
  // reply at 7500 ms, 500 ms later.
  Read r = read(10240, 7);
  EXPECT_EQ(r.status, STATUS_IO_TIMEOUT);
  EXPECT_EQ(r.tookMs, 7000u);
  r = read(10240, 1);  // the next read gets it half a second later
  EXPECT_EQ(r.status, STATUS_SUCCESS);
  EXPECT_EQ(r.tookMs, 500u);
  // The 10240 requested bytes plus the 5 frame bytes.
  EXPECT_EQ(r.bytes.size(), 10240u + 5u);
}

TEST_F(FrameworkLink, UnplugFailsTransfersAndRemovesTheDevice) {
  start();
  // Unplugging while the read waits fails it with STATUS_NO_SUCH_DEVICE; the device then reaches
  // Removed, and SurpriseRemoval ran exactly once.
  Read r = read(2, 1, [&] { usb.unplug(); });
  EXPECT_EQ(r.status, STATUS_NO_SUCH_DEVICE);
  ASSERT_TRUE(plat::clock::advanceUntil([&] { return device->pnpState() == PnpState::Removed; }, 10000));
  EXPECT_EQ(L().surpriseRemovals.load(), 1);
}

TEST_F(FrameworkLink, PipeStopCancelsTheWaitingRead) {
  start();
  // Stopping the in-pipe target with WdfIoTargetCancelSentIo cancels the waiting read at once; the
  // target has to be started again before the next read can succeed.
  Read r = read(2, 40, [&] { WdfIoTargetStop(WdfUsbTargetPipeGetIoTarget(L().in), WdfIoTargetCancelSentIo); });
  EXPECT_EQ(r.status, STATUS_CANCELLED);
  EXPECT_EQ(r.tookMs, 0u);
  ASSERT_EQ(WdfIoTargetStart(WdfUsbTargetPipeGetIoTarget(L().in)), STATUS_SUCCESS);
  ASSERT_EQ(write(sim::BuildRequest(0x34)), STATUS_SUCCESS);
  EXPECT_EQ(read(2, 1).status, STATUS_SUCCESS);
}

TEST_F(FrameworkLink, PortResetDropsRepliesNobodyRead) {
  start();
  ASSERT_EQ(write(sim::BuildRequest(0x34)), STATUS_SUCCESS);
  // The port reset discards the queued reply, so the next read waits its full second and times
  // out.
  ASSERT_EQ(WdfUsbTargetDeviceResetPortSynchronously(L().usb), STATUS_SUCCESS);
  EXPECT_EQ(read(2, 1).status, STATUS_IO_TIMEOUT);
}

TEST_F(FrameworkLink, TouchWakesTheSuspendedDevice) {
  L().armIdle = true;
  start();
  ASSERT_TRUE(device->waitForPowerState(PowerState::DxIdle));
  EXPECT_TRUE(usb.isSuspended());
  EXPECT_TRUE(usb.isWakeArmed());
  // A touch while the device is suspended and armed signals one remote wake, and the device
  // returns to D0.
  ASSERT_TRUE(controller.touch({}));
  ASSERT_TRUE(device->waitForPowerState(PowerState::D0));
  EXPECT_EQ(usb.remoteWakesSignalled(), 1u);
  // The touch is still latched for the driver to find once it is up.
  ASSERT_EQ(write(sim::BuildRequest(0x80, Bytes{0x02, 0x01})), STATUS_SUCCESS);
  EXPECT_EQ(read(1, 1).bytes, (Bytes{0x02, 0x00, 0x02, 0x04, 0x01, 0x07}));
}

}  // namespace

}  // namespace framework_link_test

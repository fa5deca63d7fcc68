// The USB target over the framework against the simulated controller: pipes and traits at Init, its failures,
// the power policies, read buffers of whole packets, transfer failures with their retries and recovery, and a
// controller that is gone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/kq_drv_state.h"
#include "src/kq_sc_cmd.h"
#include "src/kq_spi_mutex.h"
#include "src/kq_usb_target.h"
#include "tests/driver_fixture.h"
#include "tests/driver_test_support.h"

namespace usb_target_test {

namespace {

using drvtest::DriverFixture;
using wdf::usb::PipeDescription;
using wdf::usb::PipeType;

class UsbTargetTest : public DriverFixture {
 protected:
  NTSTATUS status_ = STATUS_PENDING;

  // QUERY_ST_STATUS under the spi-mutex on a clocked thread: 0 awake, 1 not, else the failure.
  int queryStatus() {
    int result = 0;
    clocked([&] {
      KqSpiLock lock;
      result = kq_sc_query_st_status();
    });
    return result;
  }
};

TEST_F(UsbTargetTest, InitFindsTheBulkPipesAndLogsTheTraits) {
  startDevice();
  EXPECT_NE(g_scUsbWRObj.inputPipe(), nullptr);
  EXPECT_NE(g_scUsbWRObj.outputPipe(), nullptr);
  EXPECT_EQ(g_scUsbWRObj.interruptPipe(), nullptr);
  EXPECT_EQ(g_scUsbWRObj.inputMaxPacket(), sim::UsbController::kMaxPacketSize);
  EXPECT_EQ(logged("[Driver] I Found 1 interfaces."), 1u);
  EXPECT_EQ(logged("[Driver] I IsDeviceRemoteWakeable: false"), 1u);
  // Without remote wake no power policy is set: the device never idles.
  EXPECT_EQ(logged("###SetPowerPolicy"), 0u);
  EXPECT_EQ(device->idleSettings(), nullptr);
  EXPECT_EQ(g_powerPolicySet.load(), 0);
}

TEST_F(UsbTargetTest, TraitsShowBitByBitAndUnreadableTraitsSetNothing) {
  struct Case {
    bool readable;
    uint32_t traits;
    const char* lines[4];  // expected lines, "" = none of the trait lines
  } cases[] = {
      {true,
       0x4,
       {"DeviceInfo.Traits   : 0x4.", "IsDeviceHighSpeed   : true", "IsDeviceSelfPowered : false",
        "IsDeviceRemoteWakeable: false"}},
      {true,
       0x1,
       {"DeviceInfo.Traits   : 0x1.", "IsDeviceHighSpeed   : false", "IsDeviceSelfPowered : true",
        "IsDeviceRemoteWakeable: false"}},
      {false, 0x7, {"", "", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.traits);
    debug.clear();
    wdf::usb::DeviceDescription description = sim::UsbController::DefaultDescription();
    description.traitsReadable = c.readable;
    description.traits = c.traits;
    usb.setDescription(description);
    ASSERT_NO_FATAL_FAILURE(startDevice());
    if (c.readable) {
      for (const char* line : c.lines) EXPECT_EQ(logged(line), 1u) << line;
    } else {
      EXPECT_EQ(logged("DeviceInfo.Traits"), 0u);
    }
    EXPECT_EQ(g_scUsbWRObj.traits(), c.readable ? c.traits : 0u);
    EXPECT_EQ(device->idleSettings(), nullptr);  // never remote-wake capable here
    host.reset();
  }
}

TEST_F(UsbTargetTest, InitFailuresFailTheStartAndSetNothingUp) {
  const PipeDescription in{0x81, PipeType::Bulk, 64};
  const PipeDescription out{0x02, PipeType::Bulk, 64};
  const PipeDescription out2{0x03, PipeType::Bulk, 64};
  const PipeDescription interrupt{0x83, PipeType::Interrupt, 8};
  struct Case {
    const char* name;
    std::vector<wdf::usb::InterfaceDescription> interfaces;
    NTSTATUS status;
    const char* line;
  } cases[] = {
      {"three pipes", {{{in, out, interrupt}}}, static_cast<NTSTATUS>(0x8000FFFFu), "Has 3 endpoints, expected 2."},
      {"one pipe", {{{in}}}, static_cast<NTSTATUS>(0x8000FFFFu), "Has 1 endpoints, expected 2."},
      {"two OUT pipes", {{{out, out2}}}, static_cast<NTSTATUS>(0x8000FFFFu), "Input or output pipe not found."},
      {"interrupt in place of bulk IN",
       {{{interrupt, out}}},
       static_cast<NTSTATUS>(0x8000FFFFu),
       "Input or output pipe not found."},
      {"no interface", {}, STATUS_UNSUCCESSFUL, "WdfUsbTargetDeviceGetInterface(..) = "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    debug.clear();
    wdf::usb::DeviceDescription description = sim::UsbController::DefaultDescription();
    description.interfaces = c.interfaces;
    usb.setDescription(description);
    ASSERT_NO_FATAL_FAILURE(addDevice());
    EXPECT_EQ(device->start(), c.status);
    EXPECT_EQ(logged(c.line), 1u);
    EXPECT_EQ(logged("'UsbTarget init failed.'"), 1u);
    EXPECT_EQ(g_idleDevice.load(), nullptr);
    EXPECT_EQ(g_hCaptureWakeEvent.load(), nullptr);
    EXPECT_EQ(g_hPowerTransitionEvent.load(), nullptr);
    host.reset();
  }
}

TEST_F(UsbTargetTest, NoUsbDeviceFailsTheTargetCreation) {
  addDevice({drvtest::kHardwareId}, /*withUsb=*/false);
  EXPECT_EQ(device->start(), STATUS_NO_SUCH_DEVICE);
  EXPECT_EQ(logged("WdfUsbTargetDeviceCreate(..) = 'c000000e' failed."), 1u);
  EXPECT_EQ(logged("'UsbTargetObj creat failed.'"), 1u);
}

TEST_F(UsbTargetTest, PowerPoliciesAlternateAndRepeatsOnlyLog) {
  wakeCapable();
  // A boot loader: the start ends after the bring-up and leaves the policy as Init set it.
  controller.setPersona(sim::Persona::BootLoader);
  startDevice();
  WDFDEVICE handle = device->handle();

  // Armed at Init because the controller can wake the host.
  ASSERT_NE(device->idleSettings(), nullptr);
  EXPECT_EQ(device->idleSettings()->IdleCaps, IdleUsbSelectiveSuspend);
  EXPECT_EQ(device->idleSettings()->IdleTimeout, 100u);
  EXPECT_EQ(device->idleSettings()->IdleTimeoutType, SystemManagedIdleTimeoutWithHint);
  EXPECT_EQ(device->idleSettings()->UserControlOfIdleSettings, IdleAllowUserControl);
  ASSERT_NE(device->wakeSettings(), nullptr);
  EXPECT_EQ(device->wakeSettings()->UserControlOfWakeSettings, WakeDoNotAllowUserControl);
  EXPECT_EQ(g_powerPolicySet.load(), 1);

  EXPECT_EQ(g_scUsbWRObj.SetPowerPolicy(handle), STATUS_SUCCESS);
  EXPECT_EQ(logged("[Driver] I ###SetPowerPolicy has set"), 1u);

  EXPECT_EQ(g_scUsbWRObj.DisableRemoteWake(handle), STATUS_SUCCESS);
  EXPECT_EQ(device->idleSettings()->IdleCaps, IdleCannotWakeFromS0);
  EXPECT_EQ(device->idleSettings()->DxState, PowerDeviceD3);
  EXPECT_EQ(device->idleSettings()->IdleTimeout, 50u);
  EXPECT_EQ(device->idleSettings()->IdleTimeoutType, SystemManagedIdleTimeoutWithHint);
  EXPECT_EQ(g_skipRestartCheck.load(), 1);
  EXPECT_EQ(g_powerPolicySet.load(), 0);

  g_skipRestartCheck = 0;
  EXPECT_EQ(g_scUsbWRObj.DisableRemoteWake(handle), STATUS_SUCCESS);
  EXPECT_EQ(logged("[Driver] I ###DisableRemoteWake has set"), 1u);
  EXPECT_EQ(g_skipRestartCheck.load(), 0);

  EXPECT_EQ(g_scUsbWRObj.SetPowerPolicy(handle), STATUS_SUCCESS);
  EXPECT_EQ(device->idleSettings()->IdleCaps, IdleUsbSelectiveSuspend);
  EXPECT_EQ(logged("[Driver] I ###SetPowerPolicy"), 3u);  // two acting calls and the repeat
}

TEST_F(UsbTargetTest, WithoutIdleFeatureTheFrameworkDefaultsStay) {
  wakeCapable();
  controller.setPersona(sim::Persona::BootLoader);
  startDevice();
  g_idleFeature = 0;
  ASSERT_EQ(g_scUsbWRObj.DisableRemoteWake(device->handle()), STATUS_SUCCESS);
  EXPECT_EQ(device->idleSettings()->IdleTimeout, IdleTimeoutDefaultValue);
  EXPECT_EQ(device->idleSettings()->IdleTimeoutType, DriverManagedIdleTimeout);
}

TEST_F(UsbTargetTest, ReadBuffersAreWholePacketsAndTheCallerGetsItsSize) {
  startDevice();
  // The reply to QUERY_ST_STATUS is 7 bytes; whatever the read asks, the first size bytes are copied.
  const drvtest::Bytes reply = drvtest::replyFrame(4, {0x55, 0xAA});
  struct Case {
    uint16_t size;
    std::size_t transfer;
  } cases[] = {{1, 64}, {7, 64}, {64, 64}, {65, 128}, {133, 192}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::vector<uint8_t> buffer(c.size + 8, 0xEE);
    NTSTATUS status = STATUS_PENDING;
    const std::size_t before = tap.inSizes().size();
    clocked([&] {
      static const uint8_t frame[] = {0x02, 0x00, 0x01, 0x34, 0x35};
      ASSERT_EQ(g_scUsbWRObj.UsbTarget::BulkWrite(frame, sizeof frame), STATUS_SUCCESS);
      status = g_scUsbWRObj.BulkRead(buffer.data(), c.size, 1);
    });
    ASSERT_EQ(status, STATUS_SUCCESS);
    ASSERT_EQ(tap.inSizes().size(), before + 1);
    EXPECT_EQ(tap.inSizes().back(), c.transfer);
    for (std::size_t i = 0; i < c.size; ++i) EXPECT_EQ(buffer[i], i < reply.size() ? reply[i] : 0) << i;
    EXPECT_EQ(buffer[c.size], 0xEE);  // nothing past the caller's size
    EXPECT_EQ(g_monitorArmed.load(), 1);
  }
}

TEST_F(UsbTargetTest, FailedWritesAreRetriedAndFiveInARowRecoverOnce) {
  startDevice();
  struct Case {
    uint32_t failures;
    int recoveries;
    const char* lastRetry;
  } cases[] = {
      {3, 0, "failed(c0000001), try again (3/5)."},  // the fourth write goes out
      {5, 1, "failed(c0000001), try again (5/5)."},  // the fifth failure in a row recovers; the sixth goes out
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failures);
    debug.clear();
    const std::size_t opsBefore = tap.ops().size();
    usb.failTransfers(c.failures);
    EXPECT_EQ(queryStatus(), 0);
    EXPECT_EQ(logged(c.lastRetry), 1u);
    EXPECT_EQ(logged("[Driver] I usb error recover"), static_cast<std::size_t>(c.recoveries));
    const std::vector<std::string> all = tap.ops();
    const std::vector<std::string> ops(all.begin() + static_cast<long>(opsBefore), all.end());
    if (c.recoveries == 1) {
      // Both pipes stopped (sent I/O cancelled), reset IN then OUT, port reset.
      EXPECT_EQ(ops, (std::vector<std::string>{"cancel 81", "cancel 02", "reset 81", "reset 02", "port reset"}));
    } else {
      EXPECT_TRUE(ops.empty());
    }
    EXPECT_EQ(g_usbFailCount.load(), 0);  // the last transfer succeeded
  }
}

TEST_F(UsbTargetTest, ASuccessBetweenFailuresRestartsTheCount) {
  startDevice();
  usb.failTransfers(4);
  EXPECT_EQ(queryStatus(), 0);
  usb.failTransfers(4);
  EXPECT_EQ(queryStatus(), 0);
  EXPECT_EQ(logged("usb error recover"), 0u);
  EXPECT_TRUE(tap.ops().empty());
}

TEST_F(UsbTargetTest, ReadsThatNeverAnswerRecoverEveryFifthFailure) {
  startDevice();
  controller.injectFault({sim::FaultKind::NoReply, KQ_SC_CMD_QUERY_ST_STATUS, 1, 0});
  int awake = -1;
  const uint64_t took = clocked([&] {
    KqSpiLock lock;
    awake = kq_sc_query_st_status();
  });
  EXPECT_EQ(awake, 1);      // the read status is not looked at: no 55 AA, not awake
  EXPECT_EQ(took, 11000u);  // 1 + 10 reads of 1 s
  EXPECT_EQ(logged("failed(c00000b5), try again (10/10)."), 1u);
  EXPECT_EQ(logged("[Driver] I usb error recover"), 2u);  // after the 5th and the 10th failure
  EXPECT_EQ(g_usbFailCount.load(), 1);
  EXPECT_EQ(g_lastUsbStatus.load(), STATUS_IO_TIMEOUT);
}

TEST_F(UsbTargetTest, ControllerGoneIsLoggedToBothDescriptorsAndPausesEachWrite) {
  startDevice();
  plat::EtwCapture etw;
  tap.gone = true;
  int result = 0;
  const uint64_t took = clocked([&] {
    KqSpiLock lock;
    result = kq_sc_query_st_status();
  });
  EXPECT_EQ(static_cast<NTSTATUS>(result), STATUS_NO_SUCH_DEVICE);
  EXPECT_EQ(took, 6u * 50u);  // six writes, each followed by the 50 ms pause
  EXPECT_EQ(logged("[Driver] E WdfUsbTargetPipeWriteSynchronously(..) = 'c000000e' failed."), 6u);
  EXPECT_EQ(logged("[Driver] E cmd: 0x34 0x35"), 6u);
  EXPECT_EQ(logged("[Driver] I usb error recover"), 1u);
  EXPECT_EQ(g_lastUsbStatus.load(), STATUS_NO_SUCH_DEVICE);
  std::size_t notices = 0;
  for (const plat::EtwEvent& event : etw.events())
    if (event.descriptor.Id == 106 && event.descriptor.Level == 2) ++notices;
  EXPECT_EQ(notices, 12u);  // both lines of each of the six writes

  // Prepared bytes shorter than a frame: the command line shows what there is.
  debug.clear();
  const uint8_t raw[1] = {0x02};
  EXPECT_EQ(clocked([&] { status_ = g_scUsbWRObj.BulkWrite(raw, sizeof raw); }), 50u);
  EXPECT_EQ(status_, STATUS_NO_SUCH_DEVICE);
  EXPECT_EQ(logged("[Driver] E cmd: 0x0 0x0"), 1u);

  // A read of a gone controller: the both-descriptor line too, and no pause.
  debug.clear();
  uint8_t buffer[8];
  NTSTATUS status = STATUS_PENDING;
  EXPECT_EQ(clocked([&] { status = g_scUsbWRObj.BulkRead(buffer, sizeof buffer, 1); }), 0u);
  EXPECT_EQ(status, STATUS_NO_SUCH_DEVICE);
  EXPECT_EQ(logged("[Driver] E WdfUsbTargetPipeReadSynchronously(..) = 'c000000e' failed."), 1u);
}

// The idle control powers the device up before each transfer through this hook.
TEST_F(UsbTargetTest, EveryTransferRunsTheTransferTimeStopIdleFirst) {
  static std::vector<std::pair<WDFDEVICE, uint8_t>> calls;
  calls.clear();
  startDevice();
  kq_usb_set_transfer_stop_idle([](WDFDEVICE device) { calls.emplace_back(device, g_inTransferStopIdle.load()); });
  EXPECT_EQ(queryStatus(), 0);
  kq_usb_set_transfer_stop_idle(nullptr);
  ASSERT_EQ(calls.size(), 2u);  // the write and the read
  for (const auto& [handle, flag] : calls) {
    EXPECT_EQ(handle, device->handle());
    EXPECT_EQ(flag, 1);
  }
  EXPECT_EQ(g_inTransferStopIdle.load(), 0);
  EXPECT_EQ(queryStatus(), 0);  // without a hook the transfers go out as they are
  EXPECT_EQ(calls.size(), 2u);
}

// After the hardware is released the target is gone: transfers fail with the device-gone status.
TEST_F(UsbTargetTest, TransfersWithoutTargetAreRefused) {
  startDevice();
  ASSERT_EQ(device->stop(), STATUS_SUCCESS);
  const std::size_t reads = tap.inSizes().size();
  uint8_t buffer[8] = {};
  EXPECT_EQ(g_scUsbWRObj.BulkRead(buffer, sizeof buffer, 1), STATUS_NO_SUCH_DEVICE);
  EXPECT_EQ(g_scUsbWRObj.UsbTarget::BulkWrite(buffer, sizeof buffer), STATUS_NO_SUCH_DEVICE);
  EXPECT_EQ(logged("pointer is NULL"), 2u);
  EXPECT_EQ(tap.inSizes().size(), reads);
}

}  // namespace

}  // namespace usb_target_test

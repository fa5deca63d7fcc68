// The driver under the framework host against the simulated controller: entry, device add, start and stop, the
// queue, the power callbacks, exchanges through the real link (faults, a late reply, two threads at once).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "src/kq_driver.h"
#include "src/kq_drv_log.h"
#include "src/kq_drv_state.h"
#include "src/kq_sc_cmd.h"
#include "src/kq_spi_mutex.h"
#include "src/kq_usb_target.h"
#include "tests/driver_fixture.h"
#include "tests/driver_test_support.h"

namespace driver_test {

namespace {

using drvtest::DriverFixture;
using Strings = std::vector<std::string>;

// Request frames.
const std::string kQueryStatus = "02 00 01 34 35";
// Each frame is written the way hex() prints the bytes, as requests() returns them.
const std::string kReadWidth = "02 00 03 80 03 01 81";
const std::string kReadHeight = "02 00 03 80 04 01 86";
const std::string kReadFinger = "02 00 03 80 02 01 80";
const std::string kReadSso = "02 00 02 3B 01 38";
const std::string kAntiMistouchOn = "02 00 04 37 01 01 00 33";
const std::string kAntiMistouchOff = "02 00 04 37 01 01 01 32";

// One fault on the next reply.
sim::Fault replyFault(sim::FaultKind kind, uint8_t status = 0) {
  sim::Fault fault;
  fault.kind = kind;
  // A status of 0 leaves the Fault's own default status in place.
  if (status != 0) fault.status = status;
  return fault;
}

// A zero timeout only polls the event, and a null handle counts as not signalled, so the check
// also works after a stop has cleared the events.
bool signalled(HANDLE event) { return event != nullptr && WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

class DriverTest : public DriverFixture {
 protected:
  // One exchange of READ_INFO for a register under the spi-mutex; the caller drives the clock.
  NTSTATUS readRegister(uint8_t reg, uint8_t& value) {
    const uint8_t payload[] = {reg, 1};
    KqSpiLock lock;
    return kq_sc_WriteReadData(context(), KQ_SC_CMD_READ_INFO, payload, sizeof payload, &value, 1);
  }
};

// ---- Entry and device creation ----

TEST_F(DriverTest, DriverEntryRegistersEventsAndLogsItsVersion) {
  // The capture is created before the driver loads, so the events sent during DriverEntry are
  // caught.
  plat::EtwCapture etw;
  host = std::make_unique<wdf::host::Host>();
  ASSERT_EQ(host->loadDriver(DriverEntry), STATUS_SUCCESS);
  EXPECT_NE(host->driver(), nullptr);
  EXPECT_EQ(logged("[Driver] I 3.95.6501.6448"), 1u);
  EXPECT_EQ(g_idleFeature.load(), 1);
  const std::vector<plat::EtwEvent> events = etw.events();
  // The two events arrive in a fixed order, 106 first and then 105, both at level 4 from the
  // driver's provider.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].descriptor.Id, 106);
  EXPECT_EQ(events[1].descriptor.Id, 105);
  for (const plat::EtwEvent& event : events) {
    EXPECT_EQ(event.descriptor.Level, 4);
    EXPECT_EQ(event.provider, KQ_DRV_PROVIDER_GUID);
  }
  // The driver cleanup ends the registration: later lines carry no event.
  host.reset();
  etw.clear();
  // A level 5 line written after the host is gone must produce no event, which shows that the
  // cleanup ended the registration.
  DriverLog(5, KQ_DRV_TASK, "[Driver] E after unload");
  EXPECT_TRUE(etw.events().empty());
}

TEST_F(DriverTest, DriverEntryReturnsTheFailureOfTheDriverCreation) {
  // Outside a driver load the framework refuses to create the driver object.
  EXPECT_EQ(DriverEntry(nullptr, nullptr), STATUS_INVALID_DEVICE_STATE);
  EXPECT_EQ(logged("DriverEntry"), 1u);
  EXPECT_EQ(logged("WdfDriverCreate failed c0000184"), 1u);
  // No host unloads the driver here, so the cleanup is called by hand to end the registration the
  // entry made.
  WinbioDriverUmdfEvtDriverCleanup(nullptr);  // the registration the entry made
}

TEST_F(DriverTest, DeviceAddRegistersTheReaderInterfaceAndCapabilities) {
  // The device is added but not started, so the context exists but no exchange has run yet.
  addDevice();
  EXPECT_EQ(device->interfaces(), std::vector<GUID>{KQ_BIOMETRIC_READER_INTERFACE});
  ASSERT_NE(device->deviceState(), nullptr);
  EXPECT_EQ(device->deviceState()->NotDisableable, WdfFalse);
  EXPECT_EQ(device->deviceState()->Disabled, WdfUseDefault);
  ASSERT_NE(device->pnpCapabilities(), nullptr);
  EXPECT_EQ(device->pnpCapabilities()->Removable, WdfFalse);
  EXPECT_EQ(device->pnpCapabilities()->SurpriseRemovalOK, WdfUseDefault);
  EXPECT_EQ(device->pnpCapabilities()->Address, 0xFFFFFFFFu);
  EXPECT_EQ(device->pnpCapabilities()->UINumber, 0xFFFFFFFFu);
  // The context exists zero-filled until the start.
  EXPECT_EQ(context()->deviceState, 0u);
  EXPECT_EQ(context()->device, nullptr);
}

// ---- Start and stop ----

TEST_F(DriverTest, StartOpensThePipesAndTheLinkReachesTheController) {
  startDevice();
  CBiometricDevice* ctx = context();
  EXPECT_EQ(ctx->device, device->handle());
  // After a start deviceState is 3; a stop sets it back to 0.
  EXPECT_EQ(ctx->deviceState, 3u);
  EXPECT_EQ(ctx->sensorHeight, 128);  // as the controller reports
  EXPECT_EQ(ctx->sensorWidth, 80);
  EXPECT_EQ(ctx->chipId, 0x2561);  // register 5 bytes 61 25, as read
  EXPECT_EQ(ctx->released, 0);
  EXPECT_EQ(g_idleDevice.load(), device->handle());
  EXPECT_NE(g_hCaptureWakeEvent.load(), nullptr);
  EXPECT_NE(g_hPowerTransitionEvent.load(), nullptr);
  EXPECT_FALSE(signalled(g_hCaptureWakeEvent));
  EXPECT_EQ(std::string(g_versionInfo.driverVersion), "3.95.6501.6448");
  EXPECT_EQ(std::string(g_versionInfo.mcuVersion), sim::kDefaultAppVersion);
  EXPECT_EQ(logged("[Driver] I hwid: USB\\VID_7C1E&PID_0001&REV_0100"), 1u);
  EXPECT_EQ(plat::ToUtf8(reinterpret_cast<const char16_t*>(ctx->hardwareId)), "USB\\VID_7C1E&PID_0001&REV_0100");
  EXPECT_TRUE(requests().empty());  // startDevice leaves the log of the start's own exchanges empty

  int awake = -1;
  uint8_t width = 0;
  uint8_t height = 0;
  NTSTATUS widthStatus = STATUS_PENDING;
  NTSTATUS heightStatus = STATUS_PENDING;
  // The exchanges wait on the virtual clock, so they run on a clocked thread; the query is made
  // under its own lock scope.
  clocked([&] {
    {
      KqSpiLock lock;
      awake = kq_sc_query_st_status();
    }
    widthStatus = readRegister(KQ_SC_REG_WIDTH, width);
    heightStatus = readRegister(KQ_SC_REG_HEIGHT, height);
  });
  EXPECT_EQ(awake, 0);
  EXPECT_EQ(widthStatus, STATUS_SUCCESS);
  EXPECT_EQ(heightStatus, STATUS_SUCCESS);
  EXPECT_EQ(width, 80);
  EXPECT_EQ(height, 128);
  EXPECT_EQ(requests(), (Strings{kQueryStatus, kReadWidth, kReadHeight}));
  // frames() alternates request and reply, so index 1 is the controller's reply to the status
  // query.
  EXPECT_EQ(frames()[1], "< " + drvtest::hex(drvtest::replyFrame(4, {0x55, 0xAA})));
  // No KqSpiLock is still held once all three exchanges have returned.
  EXPECT_EQ(g_mutexHolders.load(), 0);
}

TEST_F(DriverTest, StopUndoesTheStartAndASecondStartOpensThePipesAgain) {
  startDevice();
  // The stop clears every global the start set up and marks the context as released.
  ASSERT_EQ(device->stop(), STATUS_SUCCESS);
  CBiometricDevice* ctx = context();
  EXPECT_EQ(ctx->deviceState, 0u);
  EXPECT_EQ(ctx->released, 1);
  EXPECT_EQ(g_hCaptureWakeEvent.load(), nullptr);
  EXPECT_EQ(g_hPowerTransitionEvent.load(), nullptr);
  EXPECT_EQ(g_idleDevice.load(), nullptr);
  EXPECT_EQ(g_spiMutex.hWin32Mutex, nullptr);
  EXPECT_EQ(g_scUsbWRObj.usbDevice(), nullptr);
  EXPECT_EQ(logged("[Driver] I CloseHandle hWin32Mutex"), 1u);

  // The second start uses the same host and the same context pointer, and reading the width proves
  // that the pipes work again.
  ASSERT_EQ(device->start(), STATUS_SUCCESS);
  EXPECT_EQ(ctx->deviceState, 3u);
  EXPECT_EQ(ctx->released, 0);
  uint8_t width = 0;
  NTSTATUS status = STATUS_PENDING;
  clocked([&] { status = readRegister(KQ_SC_REG_WIDTH, width); });
  EXPECT_EQ(status, STATUS_SUCCESS);
  EXPECT_EQ(width, 80);
}

TEST_F(DriverTest, UnreadableHardwareIdIsLoggedAndTheStartGoesOn) {
  // 140 characters: 282 bytes with the terminators, more than the 260 bytes read.
  addDevice({std::u16string(u"USB\\VID_7C1E&PID_0D71") + std::u16string(120, u'X')});
  ASSERT_EQ(device->start(), STATUS_SUCCESS);
  // 0xc0000023 is STATUS_BUFFER_TOO_SMALL, because the id is longer than the bytes read; the start
  // goes on anyway.
  EXPECT_EQ(logged("Get hwid fail: 0xc0000023"), 1u);
  // The hwid line is still logged, but with nothing after it, and the stored id stays all zero.
  EXPECT_EQ(logged("[Driver] I hwid: "), 1u);
  for (uint8_t byte : context()->hardwareId) ASSERT_EQ(byte, 0);
  EXPECT_EQ(context()->deviceState, 3u);
}

// ---- Queue ----

TEST_F(DriverTest, TheQueueCompletesCodesItDoesNotServeWithInvalidFunction) {
  startDevice();
  HANDLE handle = device->open(KQ_BIOMETRIC_READER_INTERFACE);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  // Every code the queue does not serve fails with the Win32 error that matches
  // KQ_STATUS_UNSERVED_CODE.
  const DWORD expected = wdf::Win32ErrorFromNtStatus(KQ_STATUS_UNSERVED_CODE);
  for (DWORD code : {0x440018u, 0x44001Cu, 0x442418u, 0x44FFFCu}) {
    SCOPED_TRACE(code);
    uint8_t buffer[64] = {1, 2, 3};
    // returned starts at a value other than 0, so the check below shows that the call sets it to
    // 0.
    DWORD returned = 1234;
    SetLastError(0);
    EXPECT_FALSE(DeviceIoControl(handle, code, buffer, 3, buffer, sizeof buffer, &returned, nullptr));
    EXPECT_EQ(GetLastError(), expected);
    EXPECT_EQ(returned, 0u);
  }
  CloseHandle(handle);
  // Requests the queue refuses never reach the wire.
  EXPECT_TRUE(requests().empty());
}

// ---- Power ----

TEST_F(DriverTest, PowerDownSuspendsTheSensorAndPowerUpChecksTheController) {
  startDevice();
  ASSERT_EQ(device->powerDown(), STATUS_SUCCESS);
  // Power-down sends exactly one frame, the anti-mistouch-off request, and leaves g_d0State at
  // 0xDA and g_suspendMark at 220.
  EXPECT_EQ(requests(), Strings{kAntiMistouchOff});
  EXPECT_EQ(g_d0State.load(), 0xDA);
  EXPECT_EQ(g_suspendMark.load(), 220);
  EXPECT_TRUE(signalled(g_hPowerTransitionEvent));
  // The event is reset here, so the signal checked after powerUp comes from the power-up alone.
  ResetEvent(g_hPowerTransitionEvent);

  // The SSO state is set before powerUp, so the SSO read during the restart returns 2, and the log
  // is cleared to hold only the restart's requests.
  controller.withState([](sim::ControllerState& s) { s.ssoState = 2; });
  controller.clearLog();
  ASSERT_EQ(device->powerUp(), STATUS_SUCCESS);
  EXPECT_EQ(requests(), (Strings{kQueryStatus, kReadSso, kReadFinger, kAntiMistouchOn}));
  EXPECT_EQ(g_d0State.load(), 0xAD);
  EXPECT_EQ(g_d0EntryMark.load(), 0);
  EXPECT_EQ(g_ssoState.load(), 2);
  EXPECT_EQ(logged("[Driver] I SSO state: 2"), 1u);
  // D0 entry runs twice in this test, once for the start and once for the power-up, so the line
  // appears twice.
  EXPECT_EQ(logged("[Driver] I 'WinbioEvtDeviceD0Entry' enter."), 2u);  // start and power-up
  EXPECT_TRUE(signalled(g_hPowerTransitionEvent));
  EXPECT_TRUE(signalled(g_hCaptureWakeEvent));  // display on: the capture thread looks again
}

TEST_F(DriverTest, RestartChecksFollowTheFlagsAndTheControllersAnswers) {
  struct Case {
    const char* name;
    std::function<void(sim::Controller&)> setup;
    Strings requests;
    uint8_t touchLatched;
    bool wakeEvent;
    const char* line;
  } cases[] = {
      {"own stop-idle", [](sim::Controller&) { g_skipRestartCheck = 1; }, {}, 0, true, nullptr},
      {"transfer stop-idle", [](sim::Controller&) { g_inTransferStopIdle = 1; }, {}, 0, true, nullptr},
      {"application test", [](sim::Controller&) { g_appTestMode = 1; }, {}, 0, true, nullptr},
      {"controller asleep",
       [](sim::Controller& c) { c.setAsleep(sim::kNeverWakes); },
       {kQueryStatus},
       0,
       true,
       "[Driver] E Device is disconnected"},
      {"finger on the sensor",
       [](sim::Controller& c) { c.touch({}); },
       {kQueryStatus, kReadSso, kReadFinger, kAntiMistouchOn},
       1,
       true,
       nullptr},
      {"touch already latched",
       [](sim::Controller&) { g_touchLatched = 1; },
       {kQueryStatus, kReadSso, kAntiMistouchOn},
       1,
       true,
       nullptr},
      {"SSO state 1",
       [](sim::Controller& c) { c.withState([](sim::ControllerState& s) { s.ssoState = 1; }); },
       {kQueryStatus, kReadSso, kAntiMistouchOn},
       0,
       true,
       "[Driver] I SSO state: 1"},
      {"display off",
       [](sim::Controller&) { g_displayOn = 0; },
       {kQueryStatus, kReadSso, kReadFinger},
       0,
       false,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh start and power-down, and the log and debug capture are cleared
    // before the setup, so only the power-up is checked.
    ASSERT_NO_FATAL_FAILURE(startDevice());
    ASSERT_EQ(device->powerDown(), STATUS_SUCCESS);
    controller.clearLog();
    debug.clear();
    c.setup(controller);
    ResetEvent(g_hCaptureWakeEvent);
    EXPECT_EQ(device->powerUp(), STATUS_SUCCESS);
    EXPECT_EQ(signalled(g_hCaptureWakeEvent), c.wakeEvent);
    EXPECT_EQ(requests(), c.requests);
    EXPECT_EQ(g_touchLatched.load(), c.touchLatched);
    // The skip flag is always cleared after the restart, even in the case whose setup set it.
    EXPECT_EQ(g_skipRestartCheck.load(), 0);
    EXPECT_EQ(g_d0EntryMark.load(), 0);
    if (c.line != nullptr) {
      EXPECT_EQ(logged(c.line), 1u);
    }
    // The host, the controller's finger, sleep and state, and the driver's globals are all reset,
    // so the next case starts as SetUp leaves things.
    host.reset();
    controller.lift();
    controller.setAsleep(0);
    controller.withState([](sim::ControllerState& s) {
      s.ssoState = 0;
      s.touchLatched = false;
    });
    kq_driver_state_reset();
  }
}

// The display-on notification turns D0 entry's mark to 0xCA when the display comes on during a power-up: the
// restart then leaves the capture thread alone (the notification woke it already) and clears the mark.
TEST_F(DriverTest, RestartAfterTheDisplayCameOnLeavesTheCaptureThreadAlone) {
  startDevice();
  g_d0EntryMark = 0xCA;
  ResetEvent(g_hCaptureWakeEvent);
  NTSTATUS status = STATUS_PENDING;
  // The restart callback is called directly on a clocked thread, since it exchanges with the
  // controller; the full request list is still sent.
  clocked([&] { status = CBiometricDevice::WinbioEvtDeviceSelfManagedIoStart(device->handle()); });
  EXPECT_EQ(status, STATUS_SUCCESS);
  EXPECT_FALSE(signalled(g_hCaptureWakeEvent));
  EXPECT_EQ(g_d0EntryMark.load(), 0);
  EXPECT_EQ(requests(), (Strings{kQueryStatus, kReadSso, kReadFinger, kAntiMistouchOn}));
}

TEST_F(DriverTest, RestartFailsWhenTheControllerIsGone) {
  startDevice();
  ASSERT_EQ(device->powerDown(), STATUS_SUCCESS);
  // The controller is made to look gone only after the power-down, so the suspend succeeds but
  // every restart transfer fails and the host is never told.
  tap.gone = true;
  EXPECT_EQ(device->powerUp(), STATUS_NO_SUCH_DEVICE);
  EXPECT_EQ(logged("[Driver] E Device is disconnected"), 1u);
  // The failed restart status leaves the device in the framework's Failed state.
  EXPECT_EQ(device->pnpState(), wdf::host::PnpState::Failed);
}

TEST_F(DriverTest, D0ExitWakesTheCaptureThreadForATouchInTheDark) {
  struct Case {
    uint8_t displayOn;
    uint8_t touchLatched;
    uint8_t idleFeature;
    bool woken;
  } cases[] = {{0, 1, 1, true}, {1, 1, 1, false}, {0, 0, 1, false}, {0, 1, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.displayOn) << int(c.touchLatched) << int(c.idleFeature));
    ASSERT_NO_FATAL_FAILURE(startDevice());
    g_displayOn = c.displayOn;
    g_touchLatched = c.touchLatched;
    g_idleFeature = c.idleFeature;
    ResetEvent(g_hCaptureWakeEvent);
    ASSERT_EQ(device->powerDown(), STATUS_SUCCESS);
    EXPECT_EQ(signalled(g_hCaptureWakeEvent), c.woken);
    host.reset();
    kq_driver_state_reset();
  }
}

TEST_F(DriverTest, SystemPowerActionsOfHibernateAndShutdownAreKept) {
  struct Case {
    POWER_ACTION action;
    uint32_t kept;
    std::size_t lines;
  } cases[] = {{PowerActionHibernate, 3, 1}, {PowerActionShutdown, 4, 1}, {PowerActionSleep, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    ASSERT_NO_FATAL_FAILURE(startDevice());
    debug.clear();
    device->setSystemPowerAction(c.action);
    ASSERT_EQ(device->powerDown(), STATUS_SUCCESS);
    EXPECT_EQ(logged("[Driver] I System enter S4/S5"), c.lines);
    EXPECT_EQ(g_lastPowerAction.load(), c.kept);
    // The value is cleared between power-down and power-up, so the check after powerUp shows that
    // D0 entry sets it again itself.
    g_lastPowerAction = 0;
    ASSERT_EQ(device->powerUp(), STATUS_SUCCESS);
    EXPECT_EQ(g_lastPowerAction.load(), c.kept);  // D0 entry keeps it as well
    host.reset();
    kq_driver_state_reset();
  }
}

TEST_F(DriverTest, SuspendSendsNothingAfterSurpriseRemovalOrAFreshDownload) {
  struct Case {
    const char* name;
    std::function<void(CBiometricDevice*)> setup;
    Strings requests;
    uint32_t firmwareDownloaded;
  } cases[] = {
      {"plain", [](CBiometricDevice*) {}, {kAntiMistouchOff}, 0},
      {"surprise removed", [](CBiometricDevice*) { g_surpriseRemoved = 1; }, {}, 0},
      {"application just downloaded",
       [](CBiometricDevice* ctx) {
         std::strcpy(g_versionInfo.mcuVersion, "VX61xx_APP_DE5401");
         ctx->firmwareDownloaded = 1;
       },
       {},
       0},
      {"boot loader just downloaded",
       [](CBiometricDevice* ctx) {
         std::strcpy(g_versionInfo.mcuVersion, "VX61xx_IAP_DE5401");
         ctx->firmwareDownloaded = 1;
       },
       {},
       0},
      {"downloaded, version unknown",
       [](CBiometricDevice* ctx) {
         std::strcpy(g_versionInfo.mcuVersion, "unknown");
         ctx->firmwareDownloaded = 1;
       },
       {kAntiMistouchOff},
       1},
      {"capture pending, display on",
       [](CBiometricDevice* ctx) { ctx->m_pPendingCaptureDataRequest = reinterpret_cast<WDFREQUEST>(ctx); },
       {},
       0},
      {"capture pending, display off",
       [](CBiometricDevice* ctx) {
         ctx->m_pPendingCaptureDataRequest = reinterpret_cast<WDFREQUEST>(ctx);
         g_displayOn = 0;
       },
       {kAntiMistouchOff},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(startDevice());
    c.setup(context());
    ASSERT_EQ(device->powerDown(), STATUS_SUCCESS);
    EXPECT_EQ(requests(), c.requests);
    EXPECT_EQ(context()->firmwareDownloaded, c.firmwareDownloaded);
    // The pending request is only a non-null marker made from the context pointer, so it is
    // cleared before the host is torn down.
    context()->m_pPendingCaptureDataRequest = nullptr;
    host.reset();
    controller.clearLog();
    kq_driver_state_reset();
  }
}

TEST_F(DriverTest, SurpriseRemovalIsLoggedAndTheStopSendsNothing) {
  startDevice();
  // After a surprise removal the stop that follows sends no request, yet the context is still
  // marked released.
  ASSERT_EQ(device->surpriseRemove(), STATUS_SUCCESS);
  EXPECT_EQ(g_surpriseRemoved.load(), 1);
  EXPECT_EQ(logged("[Driver] I device surprise removal"), 1u);
  EXPECT_TRUE(requests().empty());
  EXPECT_EQ(context()->released, 1);
}

// ---- The link against the controller's faults ----

TEST_F(DriverTest, ReplyFaultsOfTheControllerGiveTheirStatus) {
  struct Case {
    const char* name;
    sim::Fault fault;
    NTSTATUS status;
    const char* line;
    uint8_t value;  // what the buffer holds afterwards
  } cases[] = {
      {"no detected finger", replyFault(sim::FaultKind::WrongStatus, 0x12), STATUS_INTERNAL_ERROR,
       "'No detected finger'.", 0},
      {"unknown status", replyFault(sim::FaultKind::WrongStatus, 0x30), STATUS_INTERNAL_ERROR, "'30'.", 0},
      {"bad BCC", replyFault(sim::FaultKind::BadBcc), STATUS_FAIL_CHECK, "BCC check error(r:", 80},
      {"zero length", replyFault(sim::FaultKind::ZeroLength), STATUS_DEVICE_PROTOCOL_ERROR, "Protocol error.", 0},
      {"over-long", replyFault(sim::FaultKind::OverlongLength), STATUS_INVALID_BUFFER_SIZE,
       "Insufficient buffer length: 3 needed.", 0},
  };
  // One start serves every case, and each case runs a second read to show that the fault does not
  // carry over.
  startDevice();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    debug.clear();
    controller.injectFault(c.fault);
    uint8_t value = 0;
    NTSTATUS status = STATUS_PENDING;
    clocked([&] { status = readRegister(KQ_SC_REG_WIDTH, value); });
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(logged(c.line), 1u);
    EXPECT_EQ(value, c.value);
    // The link is sound again for the next exchange.
    clocked([&] { status = readRegister(KQ_SC_REG_WIDTH, value); });
    EXPECT_EQ(status, STATUS_SUCCESS);
    EXPECT_EQ(value, 80);
  }
}

// The reply carries no echo, so a reply that comes late could answer a later read. Within the read retries it
// answers its own exchange; later than that, the recovery after the fifth failed read has reset the IN pipe and
// dropped it: the next exchange gets its own reply.
TEST_F(DriverTest, ALateReplyAnswersItsOwnExchangeOrIsDroppedByTheRecovery) {
  struct Case {
    uint64_t delayMs;
    int awake;
    uint64_t tookMs;
    std::size_t retries;
    std::size_t recoveries;
  } cases[] = {{1500, 0, 1500, 1, 0}, {4900, 0, 4900, 4, 0}, {11500, 1, 11000, 10, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.delayMs);
    ASSERT_NO_FATAL_FAILURE(startDevice());
    debug.clear();
    // The late reply is injected for the status query alone, with c.delayMs as its delay.
    controller.injectFault({sim::FaultKind::LateReply, KQ_SC_CMD_QUERY_ST_STATUS, 1, c.delayMs});
    int awake = -1;
    uint8_t width = 0;
    uint8_t height = 0;
    NTSTATUS widthStatus = STATUS_PENDING;
    NTSTATUS heightStatus = STATUS_PENDING;
    // Only the query's own duration is measured; the register reads afterwards show which reply
    // each exchange received.
    const uint64_t took = clocked([&] {
      KqSpiLock lock;
      awake = kq_sc_query_st_status();
    });
    clocked([&] {
      widthStatus = readRegister(KQ_SC_REG_WIDTH, width);
      heightStatus = readRegister(KQ_SC_REG_HEIGHT, height);
    });
    EXPECT_EQ(awake, c.awake);
    EXPECT_EQ(took, c.tookMs);
    EXPECT_EQ(logged("try again ("), c.retries);
    EXPECT_EQ(logged("usb error recover"), c.recoveries);
    EXPECT_EQ(widthStatus, STATUS_SUCCESS);
    EXPECT_EQ(heightStatus, STATUS_SUCCESS);
    EXPECT_EQ(width, 80);
    EXPECT_EQ(height, 128);
    // No reply is left waiting in the simulated USB controller, so the late one was consumed or
    // dropped, never kept for a later read.
    EXPECT_EQ(usb.queuedReplies(), 0u);
    host.reset();
    controller.clearLog();
    kq_driver_state_reset();
  }
}

// Two threads exchanging at once: every request goes out only after the reply of the one before was read.
TEST_F(DriverTest, ExchangesOfTwoThreadsNeverInterleaveOnTheWire) {
  startDevice();
  // Every reply takes 3 ms: an exchange written while another waits for its reply would be logged before it.
  controller.injectFault({sim::FaultKind::LateReply, std::nullopt, sim::kFaultAlways, 3});
  // Each thread reads its register 40 times, and any failed or wrong read adds to wrong.
  constexpr int kRounds = 40;
  std::atomic<int> wrong{0};
  auto worker = [&](uint8_t reg, uint8_t expected) {
    return [&, reg, expected] {
      for (int i = 0; i < kRounds; ++i) {
        uint8_t value = 0;
        if (readRegister(reg, value) != STATUS_SUCCESS || value != expected) ++wrong;
      }
    };
  };
  // Both threads exchange through the same link at once, so the spi-mutex alone decides which
  // request goes out next.
  clockedTogether({worker(KQ_SC_REG_WIDTH, 80), worker(KQ_SC_REG_HEIGHT, 128)});
  EXPECT_EQ(wrong.load(), 0);

  std::vector<sim::LogEntry> wire;
  for (const sim::LogEntry& entry : controller.log())
    if (entry.kind != sim::LogEntry::Kind::Event) wire.push_back(entry);
  // There are 4 * kRounds entries: two threads times 40 rounds, each with one request and one
  // reply.
  ASSERT_EQ(wire.size(), 4u * kRounds);
  for (std::size_t i = 0; i + 1 < wire.size(); i += 2) {
    SCOPED_TRACE(i);
    ASSERT_EQ(wire[i].kind, sim::LogEntry::Kind::Out);
    ASSERT_EQ(wire[i + 1].kind, sim::LogEntry::Kind::In);
    // Each reply must come exactly 3 ms after its request, and the next request may not come
    // before that reply, so no write fell between another exchange's request and reply.
    EXPECT_EQ(wire[i + 1].timeMs, wire[i].timeMs + 3);
    if (i + 2 < wire.size()) {
      EXPECT_GE(wire[i + 2].timeMs, wire[i + 1].timeMs);
    }
  }
  EXPECT_EQ(g_mutexHolders.load(), 0);
}

}  // namespace

}  // namespace driver_test

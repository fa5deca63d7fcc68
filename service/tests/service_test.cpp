// The service under the service control manager's stand-in: its status reports and controls, the polling loop with
// its debounce and re-enumeration window, the display-state and suspend callbacks, and the lock between the loop's
// check and the display-on check.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>

#include "platform/kernel.h"

#include "tests/watchdog_fixture.h"

namespace service_test {

using namespace watchdogtest;

namespace {

using Strings = std::vector<std::string>;

class ServiceTest : public WatchdogTest {
 protected:
  // Times of the re-enumerations, relative to from.
  std::vector<long long> reenumerations(std::uint64_t from) {
    std::vector<long long> out;
    // A change whose stateChange is 0 is a re-enumeration, which ChangeText prints as
    // "reenumerate". Both times are converted to signed values before subtracting, so a change
    // earlier than from gives a negative offset instead of wrapping.
    for (const auto& c : plat::devices::changes())
      if (c.stateChange == 0) out.push_back(static_cast<long long>(c.atMs) - static_cast<long long>(from));
    return out;
  }
};

TEST_F(ServiceTest, StartsRunningAndStopsOnStopOrShutdown) {
  // Both controls run in one test. The reset and clear below make each pass see only its own
  // status reports and log lines.
  for (DWORD control : {SERVICE_CONTROL_STOP, SERVICE_CONTROL_SHUTDOWN}) {
    SCOPED_TRACE(control);
    plat::service::reset();
    debug_->clear();
    startService();
    // While running, the service holds exactly one display-state registration and one
    // suspend/resume registration. After the stop, both counts must be back to 0.
    EXPECT_EQ(plat::system::powerRegistrations(), 1u);
    EXPECT_EQ(plat::system::suspendResumeRegistrations(), 1u);
    EXPECT_EQ(lines()[0], "[ Srvc ] I fp deamon start,argc=1");
    EXPECT_EQ(lines()[1], "[ Srvc ] I argv=sensorwatch");
    EXPECT_EQ(lines()[2], "[ Srvc ] I kq_PowerNotificationInit start");

    EXPECT_EQ(stopService(control), 0);
    const std::vector<SERVICE_STATUS> statuses = plat::service::statuses();
    std::vector<DWORD> states;
    for (const auto& s : statuses) {
      states.push_back(s.dwCurrentState);
      // Every report carries the same service type, accepted controls and a zero exit code, pinned
      // here as plain numbers.
      EXPECT_EQ(s.dwServiceType, 0x110u);
      EXPECT_EQ(s.dwControlsAccepted, 7u);
      EXPECT_EQ(s.dwWin32ExitCode, 0u);
    }
    EXPECT_EQ(states,
              (std::vector<DWORD>{SERVICE_START_PENDING, SERVICE_RUNNING, SERVICE_STOP_PENDING, SERVICE_STOPPED}));
    EXPECT_FALSE(plat::service::dispatcherRunning());
    EXPECT_EQ(plat::system::powerRegistrations(), 0u);
    EXPECT_EQ(plat::system::suspendResumeRegistrations(), 0u);
  }
}

TEST_F(ServiceTest, AStopDuringARestartLetsTheReaderBeEnabledFirst) {
  const DEVINST reader = addReader(43);
  startService();
  const std::uint64_t t0 = plat::clock::nowMs();
  // The first cycle disables the reader and pauses 100 ms; the stop comes in that pause.
  ASSERT_TRUE(plat::clock::advanceUntil([] { return plat::devices::changes().size() == 1; }, 3000));
  // This lands 50 ms into the 100 ms pause, so the stop arrives while the reader is disabled.
  plat::clock::advance(50);
  EXPECT_EQ(plat::devices::problem(reader), CM_PROB_DISABLED);
  EXPECT_EQ(stopService(), 0);
  // The disable is at +2000 and both enables are at +2100. So the stop did not cut the pause
  // short, and the reader is enabled globally, then for the configuration, before the service
  // stops.
  EXPECT_EQ(changes(t0),
            (Strings{"+2000 disable config " + std::string(kReaderId), "+2100 enable global " + std::string(kReaderId),
                     "+2100 enable config " + std::string(kReaderId)}));
  EXPECT_EQ(plat::devices::problem(reader), 0u);
  EXPECT_EQ(plat::service::currentState(), static_cast<DWORD>(SERVICE_STOPPED));
}

TEST_F(ServiceTest, AStopDuringADisplayOnResetWaitsForIt) {
  addDevice("usb", kUnknownUsbId);
  startService();
  // This stays well before the first loop cycle at +2000, so only the display-on touches the
  // device.
  plat::clock::advance(500);
  // The display-on pass resets the unknown device (200 ms between disable and enable); the stop comes meanwhile.
  HANDLE displayThread = start([] { plat::system::raiseDisplayState(1); });
  ASSERT_TRUE(plat::clock::advanceUntil([] { return plat::devices::changes().size() == 1; }, 1000));
  // The control is sent directly, not through stopService, so the state can be checked while the
  // reset is still in progress.
  ASSERT_TRUE(plat::service::control(SERVICE_CONTROL_STOP));
  plat::clock::advance(100);
  EXPECT_EQ(plat::service::currentState(), static_cast<DWORD>(SERVICE_STOP_PENDING));
  EXPECT_TRUE(finish(displayThread));
  EXPECT_TRUE(finish(service_));
  service_ = nullptr;
  EXPECT_EQ(plat::devices::changes().size(), 3u);  // disabled and enabled again before the service stopped
  EXPECT_EQ(plat::service::currentState(), static_cast<DWORD>(SERVICE_STOPPED));
}

TEST_F(ServiceTest, PauseHoldsTheChecksAndContinueLetsThemRun) {
  int eventsSet = 0;
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, kSrvcEventName);
  const DEVINST reader = addReader(43);
  startService();
  ASSERT_TRUE(plat::service::control(SERVICE_CONTROL_PAUSE));
  ASSERT_TRUE(plat::clock::advanceUntil([] { return plat::service::currentState() == SERVICE_PAUSED; }, 100));
  plat::clock::advance(5000);  // two loop cycles
  display(1);                  // and a display-on
  // While paused, neither the loop cycles nor the display-on change any device, and the reader
  // keeps problem 43.
  EXPECT_EQ(plat::devices::changes().size(), 0u);
  EXPECT_EQ(plat::devices::problem(reader), 43u);

  // The driver still hears of a suspend.
  runToEnd([] { plat::system::raiseSuspendResume(PBT_APMSUSPEND); });
  // The zero timeout only polls. Because the event is auto-reset, a successful wait also clears
  // it.
  eventsSet += WaitForSingleObject(event, 0) == WAIT_OBJECT_0 ? 1 : 0;
  EXPECT_EQ(eventsSet, 1);

  ASSERT_TRUE(plat::service::control(SERVICE_CONTROL_CONTINUE));
  ASSERT_TRUE(plat::clock::advanceUntil([] { return plat::service::currentState() == SERVICE_RUNNING; }, 100));
  // After continue, the next cycle restarts the reader within 5000 ms. The three changes are a
  // disable, a global enable and a configuration enable.
  ASSERT_TRUE(plat::clock::advanceUntil([&] { return plat::devices::problem(reader) == 0; }, 5000));
  EXPECT_EQ(plat::devices::changes().size(), 3u);

  std::vector<DWORD> states;
  for (const auto& s : plat::service::statuses()) states.push_back(s.dwCurrentState);
  EXPECT_EQ(states, (std::vector<DWORD>{SERVICE_START_PENDING, SERVICE_RUNNING, SERVICE_PAUSED, SERVICE_RUNNING}));
  CloseHandle(event);
}

TEST_F(ServiceTest, FailedStatusReportsPrintTheirErrorNumber) {
  plat::service::setStatusError(ERROR_ACCESS_DENIED);
  testing::internal::CaptureStdout();
  service_ = start([this] {
    char program[] = "sensorwatch";
    char* argv[] = {program, nullptr};
    serviceResult_ = SrvcMain(1, argv);
  });
  // The handler is registered once a control can be delivered.
  ASSERT_TRUE(plat::clock::advanceUntil([] { return plat::service::control(SERVICE_CONTROL_INTERROGATE); }, 100));
  ASSERT_TRUE(plat::clock::settle());
  // Reports succeed again from here on, so the stop's reports print nothing and the final state is
  // recorded as stopped.
  plat::service::setStatusError(ERROR_SUCCESS);
  EXPECT_EQ(stopService(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "5\n5\n");  // start pending and running
  EXPECT_EQ(plat::service::currentState(), static_cast<DWORD>(SERVICE_STOPPED));
}

TEST_F(ServiceTest, AFailedDisplayRegistrationIsLoggedAsAnHresult) {
  plat::system::setPowerRegisterResult(ERROR_ACCESS_DENIED);
  plat::system::setSuspendResumeRegisterResult(ERROR_ACCESS_DENIED);
  startService();
  // Both registrations fail, but exactly one error line appears, with Win32 error 5 shown as the
  // HRESULT 0x80070005. No "power resume" line is logged.
  EXPECT_EQ(count("[ Srvc ] E Failed to register for power state notifications, hr = 0x80070005"), 1u);
  for (const auto& line : lines()) EXPECT_EQ(line.find("power resume"), std::string::npos) << line;
  EXPECT_EQ(stopService(), 0);
}

TEST_F(ServiceTest, TheLoopDebouncesAndReenumeratesWithinTheWindowAfterADisplayOn) {
  startService();
  const std::uint64_t started = plat::clock::nowMs();
  plat::clock::advance(2500);
  const std::uint64_t on = plat::clock::nowMs();  // between the cycles at +2000 and +4000
  display(1);
  // The display-on re-enumerates at once; the cycle at +4000 is the debounce; the cycles at +6000 .. +12000 are
  // within 9999 ms of the display-on; from +14000 on nothing.
  plat::clock::advance(started + 20000 - plat::clock::nowMs());
  // on is started + 2500. The display-on re-enumerates at 0. The cycle at +4000 (1500) is skipped
  // as the debounce. The cycles at +6000, +8000, +10000 and +12000 give 3500, 5500, 7500 and 9500.
  // The cycle at +14000 would be 11500, which is past the 9999 ms window.
  EXPECT_EQ(reenumerations(on), (std::vector<long long>{0, 3500, 5500, 7500, 9500}));
  EXPECT_EQ(count("[ Srvc ] I refresh deviceMgr"), 5u);
  EXPECT_EQ(stopService(), 0);
}

TEST_F(ServiceTest, ReenumerationFailuresAreLogged) {
  struct Case {
    CONFIGRET locate, reenumerate;
    const char* line;
  } cases[] = {
      {CR_FAILURE, CR_SUCCESS, "[ Srvc ] E CM_Locate_DevNodeA failed"},
      {CR_SUCCESS, CR_FAILURE, "[ Srvc ] E CM_Reenumerate_DevNode failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    debug_->clear();
    // One of the two configuration manager calls fails in each case. No service is started, so
    // display() calls DisplayStateCallback directly.
    plat::devices::setConfigManagerResults(c.locate, c.reenumerate);
    display(1);
    EXPECT_EQ(lines(), (Strings{"[ Srvc ] I refresh deviceMgr", c.line}));
    EXPECT_EQ(plat::devices::changes().size(), 0u);
  }
}

TEST_F(ServiceTest, LogDropsLevelsZeroAndOneAndCutsLongLines) {
  for (int level : {0, 1, 2, 3, 4}) SrvcLog(level, "[ Srvc ] I level %d", level);
  EXPECT_EQ(lines(), (Strings{"[ Srvc ] I level 2", "[ Srvc ] I level 3", "[ Srvc ] I level 4"}));
  debug_->clear();
  SrvcLog(2, "[ Srvc ] I %s", std::string(2000, 'x').c_str());
  ASSERT_EQ(lines().size(), 1u);
  // The 2000-character argument is cut to a 1023-character line.
  EXPECT_EQ(lines()[0].size(), 1023u);
}

TEST_F(ServiceTest, DisplayCallbackTable) {
  // Copies the DWORD's bytes into n zeroed bytes. bytes(1, 8) holds the same value as "on" but has
  // DataLength 8, so that case shows that only the length differs.
  auto bytes = [](DWORD v, std::size_t n = 4) {
    std::vector<std::uint8_t> b(n, 0);
    std::memcpy(b.data(), &v, std::min<std::size_t>(n, 4));
    return b;
  };
  const GUID other = {0x12345678, 0x1, 0x2, {0, 1, 2, 3, 4, 5, 6, 7}};
  struct Case {
    const char* name;
    ULONG type;
    GUID guid;
    std::vector<std::uint8_t> data;
    bool withSetting;
    Strings lines;
    std::size_t reenumerations;
  } cases[] = {
      {"wrong type",
       0x8012,
       GUID_CONSOLE_DISPLAY_STATE,
       bytes(1),
       true,
       {"[ Srvc ] I received an unexpected notification with type 0x00008012."},
       0},
      {"null setting",
       PBT_POWERSETTINGCHANGE,
       GUID_CONSOLE_DISPLAY_STATE,
       bytes(1),
       false,
       {"[ Srvc ] I received a null Setting parameter."},
       0},
      {"another setting",
       PBT_POWERSETTINGCHANGE,
       other,
       bytes(1),
       true,
       {"[ Srvc ] I received an unexpected power notification."},
       0},
      {"data length 8",
       PBT_POWERSETTINGCHANGE,
       GUID_CONSOLE_DISPLAY_STATE,
       bytes(1, 8),
       true,
       {"[ Srvc ] I received an unexpected power notification."},
       0},
      {"off", PBT_POWERSETTINGCHANGE, GUID_CONSOLE_DISPLAY_STATE, bytes(0), true, {}, 0},
      {"on", PBT_POWERSETTINGCHANGE, GUID_CONSOLE_DISPLAY_STATE, bytes(1), true, {"[ Srvc ] I refresh deviceMgr"}, 1},
      {"dimmed",
       PBT_POWERSETTINGCHANGE,
       GUID_CONSOLE_DISPLAY_STATE,
       bytes(2),
       true,
       {"[ Srvc ] I The display is dimmed."},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    debug_->clear();
    // The device tree is reset in each case so that changes() counts only that case's
    // re-enumerations.
    plat::devices::reset();
    // POWERBROADCAST_SETTING ends in its Data array, so the record is allocated as the header plus
    // the data, and the data is copied in after the header.
    std::vector<std::uint8_t> record(sizeof(POWERBROADCAST_SETTING) + c.data.size(), 0);
    auto* setting = reinterpret_cast<POWERBROADCAST_SETTING*>(record.data());
    setting->PowerSetting = c.guid;
    setting->DataLength = static_cast<DWORD>(c.data.size());
    std::memcpy(setting->Data, c.data.data(), c.data.size());
    runToEnd([&] { EXPECT_EQ(DisplayStateCallback(nullptr, c.type, c.withSetting ? setting : nullptr), 0u); });
    EXPECT_EQ(lines(), c.lines);
    EXPECT_EQ(plat::devices::changes().size(), c.reenumerations);
  }
}

TEST_F(ServiceTest, SuspendSetsTheDriversEvent) {
  startService();
  // The driver's side: the named auto-reset event and a thread waiting on it.
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, kSrvcEventName);
  ASSERT_NE(event, nullptr);
  bool woke = false;
  HANDLE waiter = start([&] { woke = WaitForSingleObject(event, 60000) == WAIT_OBJECT_0; });
  ASSERT_TRUE(plat::clock::settle());
  // The count is taken after the waiter's thread exists, so the later comparison shows that the
  // service's own event handle was closed after use.
  const std::size_t handles = plat::OpenHandleCount();
  runToEnd([] { plat::system::raiseSuspendResume(PBT_APMSUSPEND); });
  // The 10 ms limit requires the suspend to wake the waiter almost at once.
  EXPECT_TRUE(finish(waiter, 10));
  EXPECT_TRUE(woke);
  EXPECT_EQ(plat::OpenHandleCount(), handles - 1);  // the waiter's thread handle; the event's handle was closed
  EXPECT_EQ(lines().back(), "[ Srvc ] I close hEvent success.");
  CloseHandle(event);

  struct Case {
    ULONG event;
    Strings lines;
  } cases[] = {
      {PBT_APMSUSPEND, {"[ Srvc ] I PBT_APMSUSPEND", "[ Srvc ] I OpenEvent failed"}},  // the driver made none
      {PBT_APMRESUMESUSPEND, {"[ Srvc ] I  PBT_APMRESUMESUSPEND "}},
      {PBT_APMPOWERSTATUSCHANGE, {"[ Srvc ] I PBT_APMPOWERSTATUSCHANGE "}},
      {PBT_APMRESUMEAUTOMATIC, {"[ Srvc ] I PBT_APMRESUMEAUTOMATIC "}},
      {0x99, {}},
  };
  // These cases run after the test's event handle was closed, so the suspend case finds no event.
  // Unknown event 0x99 logs nothing, and the expected lines keep their exact spacing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    debug_->clear();
    runToEnd([&] { plat::system::raiseSuspendResume(c.event); });
    EXPECT_EQ(lines(), c.lines);
  }
}

TEST_F(ServiceTest, DisplayOnChecksNeverInterleaveWithTheLoopsCheck) {
  // A reader that keeps failing and takes its time to stop (20 ms) and to start (50 ms), as the driver does: every
  // check restarts it. Display-ons come while the loop's restart is starting the reader.
  std::atomic<int> busy{0}, mostBusy{0};
  auto work = [&](DWORD ms) {
    mostBusy.store(std::max(mostBusy.load(), ++busy));
    Sleep(ms);
    --busy;
  };
  plat::devices::DeviceDesc desc;
  desc.className = "Biometric";
  desc.instanceId = kReaderId;
  desc.owner.start = [&] { work(50); };
  desc.owner.stop = [&] { work(20); };
  // The problem code never clears, so every check, whether from the loop or a display-on, restarts
  // the reader.
  desc.owner.problem = [] { return CM_PROB_FAILED_POST_START; };
  plat::devices::add(desc);
  startService();
  const DWORD firstCheck = GetTickCount() + 2000;
  HANDLE displays = start([firstCheck] {
    for (DWORD i = 0; i < 5; ++i) {
      // Each display-on's debounce takes the next cycle; the one after it checks again.
      const DWORD at = firstCheck + 4000 * i + 140;
      Sleep(at - GetTickCount());
      plat::system::raiseDisplayState(1);
    }
  });
  ASSERT_TRUE(finish(displays, 60000));
  EXPECT_EQ(stopService(), 0);

  EXPECT_EQ(mostBusy.load(), 1);
  const std::vector<plat::devices::Change> all = plat::devices::changes();
  EXPECT_GE(all.size(), 24u);  // eight or nine restarts
  bool disabled = false;
  for (const auto& c : all) {
    if (c.stateChange == DICS_DISABLE) {
      EXPECT_FALSE(disabled) << "disabled twice at " << c.atMs;
      disabled = true;
    } else if (c.stateChange == DICS_ENABLE && c.scope == DICS_FLAG_CONFIGSPECIFIC) {
      EXPECT_TRUE(disabled) << "enabled twice at " << c.atMs;
      disabled = false;
    }
  }
  EXPECT_FALSE(disabled);
}

}  // namespace

}  // namespace service_test

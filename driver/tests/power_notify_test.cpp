// Display, session and suspend notifications from the system-events source; console lock state; Windows version.
#include <cstring>

#include "common/kq_ioctl.h"
#include "platform/kernel.h"
#include "src/kq_drv_state.h"
#include "src/kq_power_notify.h"
#include "tests/driver_test_support.h"
#include "tests/ioctl_rig.h"

namespace power_notify_test {

namespace {

using rig::Bytes;

// Fixture over the driver rig with helpers for the notification tests: a start that waits for the
// notification setup, a bounded wait on the virtual clock, a poll of the capture wake event, and a
// grouping of the controller's frames by spi-mutex hold.
class Notify : public rig::Rig {
 protected:
  // The start of an application controller registers the display notification, the hidden window and, on
  // builds above 26099 (the default here), the suspend event.
  void startWithNotifications() {
    start();
    // The session window comes up on another thread, so the virtual clock is run until it appears,
    // bounded by 1000 ms, instead of checking at once.
    ASSERT_TRUE(plat::clock::advanceUntil([] { return plat::system::sessionWindows() == 1; }, 1000));
    ASSERT_EQ(plat::system::powerRegistrations(), 1u);
    ASSERT_NE(context()->namedEvent, nullptr);
  }
  bool eventually(const std::function<bool()>& done, uint64_t limitMs = 2000) {
    // Returns false when the limit passes first; the default allows 2000 virtual ms.
    return plat::clock::advanceUntil(done, limitMs);
  }
  // A zero timeout makes this a poll of the event's current state and never a wait.
  bool wakeSet() { return WaitForSingleObject(g_hCaptureWakeEvent, 0) == WAIT_OBJECT_0; }
  // The frames the controller saw between each spi-mutex take and release, one group per hold.
  std::vector<std::vector<std::string>> holds() {
    std::vector<std::vector<std::string>> out;
    bool inside = false;
    for (const auto& e : controller.log()) {
      // Each take opens a new group, so two holds give two groups even when no frame falls between
      // them.
      if (e.kind == sim::LogEntry::Kind::Event && e.text == "spi-mutex taken") {
        out.emplace_back();
        inside = true;
      } else if (e.kind == sim::LogEntry::Kind::Event && e.text == "spi-mutex released") {
        inside = false;
      } else if (e.kind == sim::LogEntry::Kind::Out) {
        // A frame sent while no hold is open gets its own group headed by the marker, so an
        // unguarded frame shows up as an extra group and the first frame in the log always has a
        // group to join.
        if (!inside) out.push_back({"outside: "});
        out.back().push_back(sim::HexBytes(e.bytes));
      }
    }
    return out;
  }
};

TEST_F(Notify, DisplayStates) {
  startWithNotifications();
  // State 0 is display off: the return value counts deliveries, 1 here with one registration and 0
  // in the registration-failure test.
  EXPECT_EQ(plat::system::raiseDisplayState(0), 1u);
  EXPECT_EQ(g_displayOn.load(), 0);
  EXPECT_FALSE(wakeSet());
  EXPECT_EQ(debugLines("[Driver] I The display is off."), 1u);

  // rsMode and the mark are preset so the test can see the display-on handler clear rsMode and
  // turn the mark from 0xAC into 0xCA.
  context()->rsMode = 1;
  g_d0EntryMark = 0xAC;
  plat::system::raiseDisplayState(1);
  EXPECT_EQ(g_displayOn.load(), 1);
  EXPECT_TRUE(wakeSet());
  EXPECT_EQ(context()->rsMode, 0);
  EXPECT_EQ(g_d0EntryMark.load(), 0xCA);

  // State 2 (dimmed) only logs; g_displayOn keeps the 1 set by the step before.
  plat::system::raiseDisplayState(2);
  EXPECT_EQ(g_displayOn.load(), 1);
  EXPECT_EQ(debugLines("[Driver] I The display is dimmed."), 1u);
}

TEST_F(Notify, MalformedPowerNotificationsChangeNothing) {
  startWithNotifications();
  struct Case {
    const char* name;
    ULONG type;
    Bytes data;
    bool withSetting;
    const char* line;
  } cases[] = {
      {"length 8", PBT_POWERSETTINGCHANGE, Bytes(8, 0), true, "received an unexpected power notification."},
      {"length 0", PBT_POWERSETTINGCHANGE, {}, true, "received an unexpected power notification."},
      {"other type", 0x8012, Bytes(4, 0), true, "received an unexpected notification with type 0x00008012."},
      {"no setting", PBT_POWERSETTINGCHANGE, Bytes(4, 0), false, "received a null Setting parameter."},
  };
  // In every case the display stays on and the wake event stays set, as the start left them, and
  // only the case's own line is logged.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Sends the case's type and payload, with or without the setting pointer, against the console
    // display state setting.
    plat::system::raisePowerSetting(c.type, GUID_CONSOLE_DISPLAY_STATE, c.data, c.withSetting);
    EXPECT_EQ(debugLines(c.line), 1u);
    EXPECT_EQ(g_displayOn.load(), 1);
    EXPECT_TRUE(wakeSet());
    // Cleared so that the next case's count of 1 comes from that case alone.
    debug->clear();
  }
}

TEST_F(Notify, RegistrationFailureIsLoggedAndIgnored) {
  // 0x80070005 in the expected line is the HRESULT form of ERROR_ACCESS_DENIED.
  plat::system::setPowerRegisterResult(ERROR_ACCESS_DENIED);
  start();
  EXPECT_EQ(debugLines("Failed to register for power state notifications, hr = 0x80070005"), 1u);
  // Calling the init again still returns success although the registration keeps failing.
  EXPECT_EQ(kq_PowerNotificationInit(context()), STATUS_SUCCESS);
  // Nothing is registered, so the display-off notification reaches no one and g_displayOn keeps
  // its 1.
  EXPECT_EQ(plat::system::raiseDisplayState(0), 0u);
  EXPECT_EQ(g_displayOn.load(), 1);
}

TEST_F(Notify, LockSendsItsSequenceInOneMutexHold) {
  startWithNotifications();
  // Both values are preset so the test can see the lock handler reset them to 0.
  context()->identifyFailures = 2;
  g_adapterDeactivated = 1;
  controller.clearLog();
  EXPECT_EQ(plat::system::raiseSessionChange(WTS_SESSION_LOCK), 1u);
  ASSERT_TRUE(eventually([&] { return debugLines("[Driver] I msg: 0x2b1, 0x7") == 1 && commandsSeen().size() == 3; }));
  // Gives the lock handler time to release the mutex, so the hold is closed when holds() groups
  // the log.
  plat::clock::advance(10);
  const auto groups = holds();
  // One group with exactly these three frames means all three went out under a single hold and
  // none outside it.
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0],
            (std::vector<std::string>{"02 00 04 37 01 01 00 33", "02 00 02 82 78 F8", "02 00 03 82 71 02 F2"}));
  EXPECT_EQ(context()->identifyFailures, 0);
  EXPECT_EQ(g_adapterDeactivated.load(), 0);
  EXPECT_TRUE(controller.snapshot().antiMistouch);
}

TEST_F(Notify, LockKeepsALatchedTouchAndSkipsAntiMistouchWithTheDisplayOff) {
  startWithNotifications();
  g_touchLatched = 1;
  g_displayOn = 0;
  controller.clearLog();
  plat::system::raiseSessionChange(WTS_SESSION_LOCK);
  // With a latched touch and the display off, the lock sends exactly one command, 0x82, and the
  // anti-mistouch setting is skipped.
  ASSERT_TRUE(eventually([&] { return commandsSeen().size() == 1; }));
  EXPECT_EQ(commandsSeen(), std::vector<uint8_t>{0x82});
  EXPECT_EQ(controller.snapshot().sensorMode, sim::SensorMode::FingerDetect);
}

TEST_F(Notify, UnlockResumesIdleAfterASecondUnlessAnAdapterDeactivated) {
  startWithNotifications();
  // A held stop-idle count gives the unlock something to resume.
  g_stopIdleCount = 1;
  plat::system::raiseSessionChange(WTS_SESSION_UNLOCK);
  ASSERT_TRUE(eventually([&] { return debugLines("[Driver] I statistic Mutex:") == 1; }));
  EXPECT_FALSE(controller.snapshot().antiMistouch);
  // 500 ms in, the resume has not happened; it must come within the next 1000 ms, that is about
  // one second after the unlock.
  plat::clock::advance(500);
  EXPECT_EQ(rig::countOps("resumeIdleWithPolicySetting"), 0u);
  ASSERT_TRUE(eventually([&] { return rig::countOps("resumeIdleWithPolicySetting") == 1; }, 1000));
  EXPECT_EQ(rig::countOps("disableRemoteWake"), 1u);
  EXPECT_EQ(debugLines("[Driver] I ResumeIdleThreadProc.."), 1u);

  // Unlock, then the adapter deactivates within the second: no resume from the unlock thread.
  rig::clearOpsCalls();
  plat::system::raiseSessionChange(WTS_SESSION_UNLOCK);
  ASSERT_TRUE(eventually([&] { return debugLines("[Driver] I statistic Mutex:") == 2; }));
  plat::clock::advance(300);
  ASSERT_TRUE(ioctl(IOCTL_BIOMETRIC_ADAPTER_DEACTIVE, {0}, 0).ok);
  // Resumes made by the deactivate path itself are counted here, so that the check below sees only
  // the unlock thread.
  const std::size_t fromDeactivate = rig::countOps("resumeIdleWithPolicySetting");
  plat::clock::advance(1500);
  EXPECT_EQ(rig::countOps("resumeIdleWithPolicySetting"), fromDeactivate);
  // The count of 1 is from the first unlock: the second thread leaves without its log line.
  EXPECT_EQ(debugLines("[Driver] I ResumeIdleThreadProc.."), 1u);
  EXPECT_EQ(g_adapterDeactivated.load(), 0);
}

TEST_F(Notify, ReleaseEndsAndJoinsTheResumeIdleThreadBeforeTheContextGoes) {
  startWithNotifications();
  g_stopIdleCount = 1;
  // Counted before the unlock, so a thread handle left open would push the count above it.
  const std::size_t threadsBefore = plat::OpenHandleCount();
  plat::system::raiseSessionChange(WTS_SESSION_UNLOCK);
  ASSERT_TRUE(eventually([&] { return debugLines("[Driver] I statistic Mutex:") == 1; }));
  plat::clock::advance(300);
  // The device goes while the thread still counts its second: it leaves without touching the released context.
  stop();
  plat::clock::advance(2000);
  EXPECT_EQ(rig::countOps("resumeIdleWithPolicySetting"), 0u);
  EXPECT_EQ(debugLines("[Driver] I ResumeIdleThreadProc.."), 0u);
  // Not above the count from before the unlock: the stop closed the resume-idle thread's handle.
  EXPECT_LE(plat::OpenHandleCount(), threadsBefore);
}

TEST_F(Notify, LogoffDropsTheLatchedTouch) {
  startWithNotifications();
  g_touchLatched = 1;
  controller.touch({{}, {0, 0}});
  controller.clearLog();
  // Logoff sends one command and clears the latch both in the driver's flag and in the controller.
  plat::system::raiseSessionChange(WTS_SESSION_LOGOFF);
  ASSERT_TRUE(eventually([&] { return commandsSeen().size() == 1; }));
  EXPECT_EQ(g_touchLatched.load(), 0);
  EXPECT_FALSE(controller.snapshot().touchLatched);
}

TEST_F(Notify, NoSuspendEventUpToBuild26099) {
  // Build 26099 is the highest build without the suspend event.
  plat::system::setWindowsVersion(10, 0, 26099, 5000);
  start();
  EXPECT_EQ(context()->namedEvent, nullptr);
  // Nothing by that name exists for an outside process to open.
  EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, FALSE, KQ_SUSPEND_EVENT_NAME), nullptr);
  EXPECT_EQ(debugLines("[Driver] I Windows Version = 10.0.26099.5000"), 1u);
}

TEST_F(Notify, SuspendEventSetsRsModeEachTime) {
  startWithNotifications();
  // Two rounds show the driver waits on the event again after each signal.
  for (int i = 1; i <= 2; ++i) {
    // As the watchdog does it: open by name, set, close.
    HANDLE event = OpenEventA(EVENT_ALL_ACCESS, FALSE, KQ_SUSPEND_EVENT_NAME);
    ASSERT_NE(event, nullptr);
    SetEvent(event);
    CloseHandle(event);
    ASSERT_TRUE(eventually([&] { return debugLines("[Driver] I enter RS mode") == static_cast<std::size_t>(i); }));
    EXPECT_EQ(context()->rsMode, 1);
    // Reset so that the next round's 1 must come from a new signal.
    context()->rsMode = 0;
  }
  // In RS mode a touch is not looked for until the display comes on.
  context()->rsMode = 1;
  auto p = begin(IOCTL_BIOMETRIC_CAPTURE_DATA, rig::captureParams(), 200);
  plat::clock::advance(100);
  // The touch comes 100 ms into the capture; 2000 ms later the request is still pending.
  controller.touch({{}, {1, 0}});
  plat::clock::advance(2000);
  EXPECT_FALSE(finished(*p));
  // Display on takes the driver out of RS mode, after which the capture finishes with 158 bytes.
  plat::system::raiseDisplayState(1);
  ASSERT_TRUE(waitFor(*p, 3000));
  EXPECT_EQ(result(*p).bytes, 158u);
}

TEST_F(Notify, ConsoleLockState) {
  start();
  struct Case {
    const char* name;
    plat::system::ConsoleSessionInfo info;
    bool locked;
  } cases[] = {
      {"unlocked", {false, false, 1, WTS_SESSIONSTATE_UNLOCK}, false},
      {"locked", {false, false, 1, WTS_SESSIONSTATE_LOCK}, true},
      {"unknown state", {false, false, 1, WTS_SESSIONSTATE_UNKNOWN}, false},
      {"level 2", {false, false, 2, WTS_SESSIONSTATE_UNLOCK}, true},
      {"query fails", {true, false, 1, WTS_SESSIONSTATE_LOCK}, false},
      {"no data", {false, true, 1, WTS_SESSIONSTATE_LOCK}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    plat::system::setConsoleSessionInfo(c.info);
    EXPECT_EQ(IsConsoleSessionLocked(context()), c.locked);
  }
}

TEST_F(Notify, WindowsVersion) {
  start();
  using plat::system::VersionResource;
  struct Case {
    const char* name;
    VersionResource resource;
    bool result;
    uint32_t expected[4];
  } cases[] = {
      {"present", VersionResource::Present, true, {10, 0, 26100, 2314}},
      {"unreadable", VersionResource::Unreadable, true, {0, 0, 0, 0}},
      {"no fixed info", VersionResource::NoFixedInfo, true, {0, 0, 0, 0}},
      {"absent", VersionResource::Absent, false, {0, 0, 0, 0}},
  };
  plat::system::setWindowsVersion(10, 0, 26100, 2314);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    plat::system::setVersionResource(c.resource);
    // Preset to 9 so that a result of zeros proves the function wrote its outputs.
    uint32_t v[4] = {9, 9, 9, 9};
    EXPECT_EQ(GetNtVersionNumbers(context(), &v[0], &v[1], &v[2], &v[3]), c.result);
    EXPECT_EQ(std::vector<uint32_t>(v, v + 4), std::vector<uint32_t>(c.expected, c.expected + 4));
  }
  plat::system::setVersionResource(VersionResource::Present);
  // The resource is present again, so this failure comes from the allocation alone: false is
  // returned, the outputs keep their 9s and the failure is logged.
  plat::system::setVirtualAllocFails(true);
  uint32_t v[4] = {9, 9, 9, 9};
  EXPECT_FALSE(GetNtVersionNumbers(context(), &v[0], &v[1], &v[2], &v[3]));
  EXPECT_EQ(std::vector<uint32_t>(v, v + 4), (std::vector<uint32_t>{9, 9, 9, 9}));
  EXPECT_EQ(debugLines("VirtualAlloc fail"), 1u);
}

}  // namespace

}  // namespace power_notify_test

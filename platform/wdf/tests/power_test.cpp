// Power policy: the idle timer on the platform clock, stop-idle references, waiting for D0, remote wake.
#include "tests/wdf_fixture.h"

namespace power_test {

using namespace wdftest;

namespace {

using wdf::host::PnpState;
using wdf::host::PowerState;
using Calls = std::vector<std::string>;

// Every Idle test starts from a started device in D0 whose idle settings were requested before
// add(). The calls recorded during start-up are drained, so each later take() sees only what the
// test itself caused.
class Idle : public HostedDevice {
 protected:
  void SetUp() override {
    HostedDevice::SetUp();
    Script().assignIdle = true;
    add();
    ASSERT_EQ(device->start(), STATUS_SUCCESS);
    State().take();
  }
  // Reads the platform clock that the tests move with advance(). Elapsed times are measured as the
  // difference of two reads.
  std::uint64_t now() { return plat::clock::nowMs(); }
};

// From start, the device reaches DxIdle after exactly the 100 ms timeout. It suspends before
// D0Exit(D3), arms wake and tells the USB side "suspend armed"; after that, ten idle seconds
// change nothing.
TEST_F(Idle, TimerPowersDownAfterTheIdleTimeoutOnly) {
  const std::uint64_t started = now();
  ASSERT_TRUE(until([&] { return device->powerState() == PowerState::DxIdle; }));
  // Exact equality: the power-down lands on the timeout itself, not merely some time after it.
  EXPECT_EQ(now() - started, 100u);
  EXPECT_EQ(State().take(), (Calls{"SmioSuspend", "D0Exit(D3)"}));
  EXPECT_TRUE(device->wakeArmed());
  EXPECT_EQ(usb.events().back(), "suspend armed");
  // Nothing happens without a reason to wake.
  plat::clock::advance(10000);
  EXPECT_EQ(device->powerState(), PowerState::DxIdle);
  EXPECT_TRUE(State().take().empty());
}

TEST_F(Idle, NewSettingsRestartTheTimerAndDisablingStopsIt) {
  // Advancing 60 ms first leaves the old 100 ms timer partway run. The check below expects 50 ms
  // from the assignment, not 40 or 100, which shows that assigning settings restarts the timer.
  plat::clock::advance(60);
  WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS idle;
  WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS_INIT(&idle, IdleCannotWakeFromS0);
  idle.IdleTimeout = 50;
  idle.DxState = PowerDeviceD3;
  const std::uint64_t assigned = now();
  ASSERT_EQ(WdfDeviceAssignS0IdleSettings(device->handle(), &idle), STATUS_SUCCESS);
  ASSERT_TRUE(until([&] { return device->powerState() == PowerState::DxIdle; }));
  EXPECT_EQ(now() - assigned, 50u);
  // IdleCannotWakeFromS0 powers down without arming wake, so the USB side sees a plain "suspend".
  EXPECT_FALSE(device->wakeArmed());
  EXPECT_EQ(usb.events().back(), "suspend");

  ASSERT_EQ(device->powerUp(), STATUS_SUCCESS);  // not asleep for the system: nothing to do
  // The waiting StopIdle brings the device back from DxIdle and holds a reference, so idle is
  // disabled while the device is in D0.
  ASSERT_EQ(WdfDeviceStopIdle(device->handle(), TRUE), STATUS_SUCCESS);
  idle.Enabled = WdfFalse;
  ASSERT_EQ(WdfDeviceAssignS0IdleSettings(device->handle(), &idle), STATUS_SUCCESS);
  // Dropping the reference after disabling starts no timer: 100 s later the device is still in D0
  // and the timeout reads 0.
  WdfDeviceResumeIdle(device->handle());
  plat::clock::advance(100000);
  EXPECT_EQ(device->powerState(), PowerState::D0);
  EXPECT_EQ(device->idleTimeoutMs(), 0u);

  WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS_INIT(&idle, IdleUsbSelectiveSuspend);
  ASSERT_EQ(WdfDeviceAssignS0IdleSettings(device->handle(), &idle), STATUS_SUCCESS);
  EXPECT_EQ(device->idleTimeoutMs(), 5000u);  // the framework's default
  // A Size of 3 bytes is refused with STATUS_INVALID_PARAMETER.
  idle.Size = 3;
  EXPECT_EQ(WdfDeviceAssignS0IdleSettings(device->handle(), &idle), STATUS_INVALID_PARAMETER);
}

// A waiting StopIdle from DxIdle returns only after power-up has finished. The calls snapshot
// taken right after the return must already hold D0Entry(D3) and SmioRestart.
TEST_F(Idle, StopIdleWaitsForD0EntryAndRestartThenHoldsTheDeviceUp) {
  ASSERT_TRUE(until([&] { return device->powerState() == PowerState::DxIdle; }));
  State().take();
  NTSTATUS result = STATUS_PENDING;
  Calls seenAtReturn;
  Worker w([&] {
    result = WdfDeviceStopIdle(device->handle(), TRUE);
    // Callbacks append to State().calls from the power thread, so the snapshot is taken under its
    // mutex.
    std::lock_guard<std::mutex> lock(State().mutex);
    seenAtReturn = State().calls;
  });
  ASSERT_TRUE(until([&] { return w.done(); }));
  w.join();
  EXPECT_EQ(result, STATUS_SUCCESS);
  EXPECT_EQ(seenAtReturn, (Calls{"D0Entry(D3)", "SmioRestart"}));
  EXPECT_EQ(device->stopIdleCount(), 1);
  State().take();

  // With one reference held, a full minute passes without powering down.
  plat::clock::advance(60000);
  EXPECT_EQ(device->powerState(), PowerState::D0);
  // A second reference, then both dropped: the timer runs again from the last resume.
  EXPECT_EQ(WdfDeviceStopIdle(device->handle(), FALSE), STATUS_SUCCESS);
  WdfDeviceResumeIdle(device->handle());
  // One reference is still held, so 500 ms, well past the 100 ms timeout, leaves the device in D0.
  plat::clock::advance(500);
  EXPECT_EQ(device->powerState(), PowerState::D0);
  const std::uint64_t resumed = now();
  WdfDeviceResumeIdle(device->handle());
  ASSERT_TRUE(until([&] { return device->powerState() == PowerState::DxIdle; }));
  // The timeout is counted from the last ResumeIdle, not from the first one.
  EXPECT_EQ(now() - resumed, 100u);
  EXPECT_EQ(State().take(), (Calls{"SmioSuspend", "D0Exit(D3)"}));
}

// From DxIdle, a non-waiting StopIdle returns STATUS_PENDING at once and the power-up finishes on
// its own. Its reference still holds D0 for the following second and is dropped at the end.
TEST_F(Idle, StopIdleWithoutWaitingReturnsPendingAndPowersUp) {
  ASSERT_TRUE(until([&] { return device->powerState() == PowerState::DxIdle; }));
  EXPECT_EQ(WdfDeviceStopIdle(device->handle(), FALSE), STATUS_PENDING);
  ASSERT_TRUE(until([&] { return device->powerState() == PowerState::D0; }));
  plat::clock::advance(1000);
  EXPECT_EQ(device->powerState(), PowerState::D0);
  WdfDeviceResumeIdle(device->handle());
}

TEST_F(Idle, RemoteWakePowersUpOnlyWhileArmedInDx) {
  usb.touch();  // in D0: ignored
  ASSERT_TRUE(until([&] { return device->powerState() == PowerState::DxIdle; }));
  State().take();
  // Now armed in DxIdle, the same touch wakes the device.
  usb.touch();
  ASSERT_TRUE(until([&] { return device->powerState() == PowerState::D0; }));
  EXPECT_EQ(State().take(), (Calls{"D0Entry(D3)", "SmioRestart"}));
  // With no reference held it idles again.
  ASSERT_TRUE(until([&] { return device->powerState() == PowerState::DxIdle; }));

  WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS idle;
  WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS_INIT(&idle, IdleCannotWakeFromS0);
  idle.IdleTimeout = 50;
  ASSERT_EQ(WdfDeviceAssignS0IdleSettings(device->handle(), &idle), STATUS_SUCCESS);
  // Calls made while the new settings take effect are dropped. Afterwards, with wake no longer
  // armed, a touch and one more second bring no callbacks and leave the device in DxIdle.
  State().take();
  usb.touch();
  plat::clock::advance(1000);
  EXPECT_EQ(device->powerState(), PowerState::DxIdle);
  EXPECT_TRUE(State().take().empty());
}

// Remote wake armed while the device already idles unarmed (a driver arming it for a capture just after the idle
// timer fired): the device comes back to D0 and idles again armed, so that the next touch wakes it.
TEST_F(Idle, ArmingRemoteWakeWhileIdlingUnarmedReArmsTheDevice) {
  // The device first idles unarmed under a 50 ms timeout, then armed settings are assigned while
  // it is already in DxIdle.
  WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS idle;
  WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS_INIT(&idle, IdleCannotWakeFromS0);
  idle.IdleTimeout = 50;
  ASSERT_EQ(WdfDeviceAssignS0IdleSettings(device->handle(), &idle), STATUS_SUCCESS);
  ASSERT_TRUE(until([&] { return device->powerState() == PowerState::DxIdle; }));
  ASSERT_EQ(usb.events().back(), "suspend");
  State().take();

  WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS_INIT(&idle, IdleUsbSelectiveSuspend);
  idle.IdleTimeout = 100;
  ASSERT_EQ(WdfDeviceAssignS0IdleSettings(device->handle(), &idle), STATUS_SUCCESS);
  ASSERT_TRUE(plat::clock::settle());
  // Waits for both the state and the last USB event, because DxIdle alone is already true before
  // the re-arm cycle starts.
  ASSERT_TRUE(
      until([&] { return device->powerState() == PowerState::DxIdle && usb.events().back() == "suspend armed"; }));
  // The cycle goes up to D0 and then down again armed, so the touch below wakes the device.
  EXPECT_EQ(State().take(), (Calls{"D0Entry(D3)", "SmioRestart", "SmioSuspend", "D0Exit(D3)"}));
  usb.touch();
  ASSERT_TRUE(until([&] { return device->powerState() == PowerState::D0; }));
  EXPECT_EQ(State().take(), (Calls{"D0Entry(D3)", "SmioRestart"}));
}

TEST_F(Idle, TouchWhileGoingIdleBringsTheDeviceStraightBack) {
  // The hook clears itself before touching, so it fires on the first D0Exit only, in the middle of
  // the power-down.
  Script().onD0Exit = [&](WDFDEVICE) {
    Script().onD0Exit = nullptr;
    usb.touch();
  };
  // Waits until the power-down has begun, that is, until the first callback is recorded.
  ASSERT_TRUE(until([&] {
    std::lock_guard<std::mutex> lock(State().mutex);
    return !State().calls.empty();
  }));
  ASSERT_TRUE(plat::clock::settle());
  EXPECT_EQ(device->powerState(), PowerState::D0);
  // The power-down completes and is followed directly by a power-up, ending in D0.
  EXPECT_EQ(State().take(), (Calls{"SmioSuspend", "D0Exit(D3)", "D0Entry(D3)", "SmioRestart"}));
}

TEST_F(Idle, WakeDuringSystemSleepWaitsForTheSystem) {
  // powerDown() is the system-sleep path: the device is in DxSystem, not DxIdle.
  ASSERT_EQ(device->powerDown(), STATUS_SUCCESS);
  EXPECT_EQ(device->powerState(), PowerState::DxSystem);
  usb.touch();
  NTSTATUS result = STATUS_PENDING;
  Worker w([&] { result = WdfDeviceStopIdle(device->handle(), TRUE); });
  // While the system sleeps, neither the touch nor the waiting StopIdle brings the device up, even
  // after 5 s. Only the system powerUp() releases the waiter.
  plat::clock::advance(5000);
  EXPECT_FALSE(w.done());
  EXPECT_EQ(device->powerState(), PowerState::DxSystem);
  ASSERT_EQ(device->powerUp(), STATUS_SUCCESS);
  ASSERT_TRUE(until([&] { return w.done(); }));
  w.join();
  EXPECT_EQ(result, STATUS_SUCCESS);
  WdfDeviceResumeIdle(device->handle());
}

// A waiter blocked in DxSystem fails when the device is surprise removed, and no reference stays
// counted. Afterwards StopIdle fails in both waiting and non-waiting modes.
TEST_F(Idle, StopIdleFailsWhenTheDeviceGoesAwayWhileWaiting) {
  ASSERT_EQ(device->powerDown(), STATUS_SUCCESS);
  NTSTATUS result = STATUS_PENDING;
  Worker w([&] { result = WdfDeviceStopIdle(device->handle(), TRUE); });
  plat::clock::advance(10);
  EXPECT_FALSE(w.done());
  ASSERT_EQ(device->surpriseRemove(), STATUS_SUCCESS);
  ASSERT_TRUE(until([&] { return w.done(); }));
  w.join();
  EXPECT_FALSE(NT_SUCCESS(result));
  EXPECT_EQ(device->stopIdleCount(), 0);
  EXPECT_FALSE(NT_SUCCESS(WdfDeviceStopIdle(device->handle(), TRUE)));
  EXPECT_FALSE(NT_SUCCESS(WdfDeviceStopIdle(device->handle(), FALSE)));
}

TEST_F(Idle, StopIdleFromAPowerCallbackCannotWaitForItself) {
  // A restart callback that asks to wait for D0 would wait for the thread it runs on: refused, no reference taken,
  // and the power-up finishes.
  ASSERT_TRUE(until([&] { return device->powerState() == PowerState::DxIdle; }));
  NTSTATUS seen = STATUS_PENDING;
  Script().onRestart = [&](WDFDEVICE d) {
    seen = WdfDeviceStopIdle(d, TRUE);
    return STATUS_SUCCESS;
  };
  usb.touch();
  ASSERT_TRUE(until([&] { return device->powerState() == PowerState::D0; }));
  // The restart callback is refused with STATUS_INVALID_DEVICE_STATE, yet the device still reaches
  // D0.
  EXPECT_EQ(seen, STATUS_INVALID_DEVICE_STATE);
  EXPECT_EQ(device->stopIdleCount(), 0);
}

// An unpaired ResumeIdle goes to the installed violation handler exactly once, with a message
// naming ResumeIdle. The count stays at zero rather than going negative.
TEST_F(Idle, ResumeWithoutReferenceIsAViolation) {
  std::vector<std::string> violations;
  wdf::host::SetViolationHandler([&](const std::string& t) { violations.push_back(t); });
  WdfDeviceResumeIdle(device->handle());
  ASSERT_EQ(violations.size(), 1u);
  EXPECT_NE(violations[0].find("ResumeIdle"), std::string::npos);
  EXPECT_EQ(device->stopIdleCount(), 0);
}

// On the bare fixture, a waiting StopIdle issued after add() but before start() blocks. start()
// releases it, and its reference is counted.
TEST_F(HostedDevice, StopIdleBeforeStartWaitsForTheStart) {
  add();
  NTSTATUS result = STATUS_PENDING;
  Worker w([&] { result = WdfDeviceStopIdle(device->handle(), TRUE); });
  plat::clock::advance(10);
  EXPECT_FALSE(w.done());
  ASSERT_EQ(device->start(), STATUS_SUCCESS);
  ASSERT_TRUE(until([&] { return w.done(); }));
  w.join();
  EXPECT_EQ(result, STATUS_SUCCESS);
  EXPECT_EQ(device->stopIdleCount(), 1);
  WdfDeviceResumeIdle(device->handle());
}

}  // namespace

}  // namespace power_test

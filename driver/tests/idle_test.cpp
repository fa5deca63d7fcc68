// Idle control on the framework stand-in's power model, with a small driver whose power callbacks keep the
// driver-wide D0 state and power-transition event as the reader driver does.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "src/kq_drv_state.h"
#include "src/kq_idle.h"
#include "tests/driver_test_support.h"
#include "wdf/host.h"
#include "wdf/wdf.h"

namespace idle_test {

namespace {

using wdf::host::PowerState;

struct IdleTestContext {
  uint32_t unused;
};
WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(IdleTestContext, GetIdleTestContext)

constexpr ULONG kIdleTimeoutMs = 100;

NTSTATUS PrepareHardware(WDFDEVICE device, WDFOBJECT, WDFOBJECT) {
  WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS idle;
  WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS_INIT(&idle, IdleCannotWakeFromS0);
  idle.IdleTimeout = kIdleTimeoutMs;
  return WdfDeviceAssignS0IdleSettings(device, &idle);
}
NTSTATUS D0Entry(WDFDEVICE, WDF_POWER_DEVICE_STATE) {
  g_d0State = KQ_D0_IN;
  return STATUS_SUCCESS;
}
NTSTATUS D0Exit(WDFDEVICE, WDF_POWER_DEVICE_STATE) {
  g_d0State = KQ_D0_OUT;
  SetEvent(g_hPowerTransitionEvent);
  return STATUS_SUCCESS;
}
NTSTATUS Restart(WDFDEVICE) {
  g_skipRestartCheck = 0;
  kq_power_up_done();
  return STATUS_SUCCESS;
}
NTSTATUS DeviceAdd(WDFDRIVER, PWDFDEVICE_INIT init) {
  WDF_PNPPOWER_EVENT_CALLBACKS callbacks;
  WDF_PNPPOWER_EVENT_CALLBACKS_INIT(&callbacks);
  callbacks.EvtDevicePrepareHardware = PrepareHardware;
  callbacks.EvtDeviceD0Entry = D0Entry;
  callbacks.EvtDeviceD0Exit = D0Exit;
  callbacks.EvtDeviceSelfManagedIoRestart = Restart;
  WdfDeviceInitSetPnpPowerEventCallbacks(init, &callbacks);
  WDF_OBJECT_ATTRIBUTES attributes;
  WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&attributes, IdleTestContext);
  WDFDEVICE device = nullptr;
  return WdfDeviceCreate(&init, &attributes, &device);
}
NTSTATUS IdleDriverEntry(PDRIVER_OBJECT driverObject, PCUNICODE_STRING registryPath) {
  WDF_DRIVER_CONFIG config;
  WDF_DRIVER_CONFIG_INIT(&config, DeviceAdd);
  return WdfDriverCreate(driverObject, registryPath, WDF_NO_OBJECT_ATTRIBUTES, &config, WDF_NO_HANDLE);
}

class IdleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kq_driver_state_reset();
    plat::clock::useVirtual(0);
    host_ = std::make_unique<wdf::host::Host>();
    ASSERT_EQ(host_->loadDriver(IdleDriverEntry), STATUS_SUCCESS);
    ASSERT_EQ(host_->addDevice({nullptr, {u"USB\\VID_2A5B&PID_0D71"}}, &device_), STATUS_SUCCESS);
    g_hPowerTransitionEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ctx_ = drvtest::freshContext();
    ctx_.device = device_->handle();
  }
  void TearDown() override {
    host_.reset();
    CloseHandle(g_hPowerTransitionEvent);
    g_hPowerTransitionEvent = nullptr;
    plat::clock::useReal();
  }
  void start() {
    ASSERT_EQ(device_->start(), STATUS_SUCCESS);
    ASSERT_EQ(g_d0State.load(), KQ_D0_IN);
  }
  void idle() {
    ASSERT_TRUE(device_->waitForPowerState(PowerState::DxIdle));
    ASSERT_EQ(g_d0State.load(), KQ_D0_OUT);
  }
  // Runs the call on a platform thread with the virtual clock driven; the virtual time it took.
  uint64_t run(const std::function<void()>& call) { return drvtest::runClocked(call); }
  std::size_t logged(const std::string& text) const { return drvtest::countLines(debug_, text); }
  void expectHeld(int references) {
    EXPECT_EQ(device_->stopIdleCount(), references);
    EXPECT_EQ(g_stopIdleCount.load(), references);
    EXPECT_EQ(g_stopIdleHeld.load(), references);
  }

 public:
  plat::DebugCapture debug_;
  std::unique_ptr<wdf::host::Host> host_;
  wdf::host::Device* device_ = nullptr;
  CBiometricDevice ctx_{};
};

TEST_F(IdleTest, TwoStopIdleCallsTakeOneReference) {
  start();
  run([&] { vx_feature_iocontrol_StopIdle(&ctx_); });
  run([&] { vx_feature_iocontrol_StopIdle(&ctx_); });
  expectHeld(1);
  EXPECT_EQ(logged("[Driver] I StopIdle===>"), 1u);
  EXPECT_EQ(logged("[Driver] I StopIdle<==="), 1u);
  // Held: the device does not idle.
  plat::clock::advance(10 * kIdleTimeoutMs);
  EXPECT_EQ(device_->powerState(), PowerState::D0);
  EXPECT_EQ(g_logSectionCount.load(), 0);
}

TEST_F(IdleTest, StopIdleFromIdlePowersTheDeviceUp) {
  start();
  idle();
  const uint64_t took = run([&] { vx_feature_iocontrol_StopIdle(&ctx_); });
  EXPECT_EQ(took, 0u);
  expectHeld(1);
  EXPECT_EQ(device_->powerState(), PowerState::D0);
  EXPECT_EQ(g_skipRestartCheck.load(), 0);
}

// StopIdleEx acts only out of D0; then it waits for the power-up's restart.
TEST_F(IdleTest, StopIdleExActsOnlyOutOfD0) {
  start();
  run([&] { vx_feature_iocontrol_StopIdleEx(device_->handle()); });
  expectHeld(0);
  EXPECT_EQ(logged("StopIdleEx"), 0u);

  idle();
  run([&] { vx_feature_iocontrol_StopIdleEx(device_->handle()); });
  expectHeld(1);
  EXPECT_EQ(device_->powerState(), PowerState::D0);
  EXPECT_EQ(logged("[Driver] I StopIdleEx===>"), 1u);
  EXPECT_EQ(logged("[Driver] I StopIdleEx<==="), 1u);
  run([&] { vx_feature_iocontrol_StopIdleEx(nullptr); });
  expectHeld(1);
}

// A power-up another cause started (a remote wake) may end between StopIdleEx's test for D0 and its reset of the
// transition event: that power-up still ends the wait, which would otherwise last its full 10 s.
TEST_F(IdleTest, APowerUpEndedBeforeTheWaitEndsItAtOnce) {
  start();
  idle();
  const uint32_t seen = g_powerUpCount.load();                            // the device is seen out of D0 here
  ASSERT_EQ(WdfDeviceStopIdle(device_->handle(), TRUE), STATUS_SUCCESS);  // the other power-up, ended
  ASSERT_EQ(device_->powerState(), PowerState::D0);
  ResetEvent(g_hPowerTransitionEvent);  // what StopIdleEx does next
  EXPECT_EQ(run([&] { kq_wait_power_up_since(seen, KQ_POWER_TRANSITION_WAIT_MS); }), 0u);
  // With no power-up since, the wait is bounded; a D0 exit meanwhile does not end it.
  const uint32_t now = g_powerUpCount.load();
  SetEvent(g_hPowerTransitionEvent);
  EXPECT_EQ(run([&] { kq_wait_power_up_since(now, KQ_POWER_TRANSITION_WAIT_MS); }), KQ_POWER_TRANSITION_WAIT_MS);
  WdfDeviceResumeIdle(device_->handle());
}

// A stop-idle the framework refuses (the device was stopped) leaves nothing held and the skip flag set.
TEST_F(IdleTest, FailedStopIdleHoldsNothing) {
  start();
  ASSERT_EQ(device_->stop(), STATUS_SUCCESS);
  struct Row {
    const char* name;
    std::function<void(IdleTest&)> call;
    const char* line;
  };
  const Row rows[] = {
      {"StopIdle", [](IdleTest& t) { vx_feature_iocontrol_StopIdle(&t.ctx_); },
       "[Driver] E error at vx_feature_iocontrol_StopIdle["},
      {"StopIdleEx", [](IdleTest& t) { vx_feature_iocontrol_StopIdleEx(t.device_->handle()); },
       "[Driver] E error at vx_feature_iocontrol_StopIdleEx["},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    g_skipRestartCheck = 0;
    debug_.clear();
    const uint64_t took = run([&] { row.call(*this); });
    EXPECT_EQ(took, 0u);
    expectHeld(0);
    EXPECT_EQ(g_skipRestartCheck.load(), 1);
    EXPECT_EQ(logged(row.line), 1u);
    EXPECT_EQ(logged("Stop idle fail"), 1u);
  }
}

TEST_F(IdleTest, NoDeviceDoesNothing) {
  start();
  CBiometricDevice none = drvtest::freshContext();
  run([&] {
    vx_feature_iocontrol_StopIdle(&none);
    vx_feature_iocontrol_StopIdle(nullptr);
  });
  expectHeld(0);
  EXPECT_TRUE(debug_.lines().empty());
}

// The three resumes: each acts only in D0 with a reference held, gives it back and waits until the device idles.
TEST_F(IdleTest, ResumesActOnlyInD0WithAReference) {
  struct Row {
    const char* name;
    std::function<void(IdleTest&)> call;
  };
  const Row rows[] = {
      {"ResumeIdle", [](IdleTest& t) { ResumeIdle(&t.ctx_); }},
      {"ResumeIdleEx", [](IdleTest& t) { ResumeIdleEx(t.device_->handle()); }},
      {"ResumeIdleWithPolicySetting", [](IdleTest& t) { ResumeIdleWithPolicySetting(&t.ctx_); }},
  };
  start();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    debug_.clear();
    // No reference held: nothing.
    run([&] { row.call(*this); });
    expectHeld(0);

    // Out of D0 (system sleep) with a reference: nothing, the reference stays.
    run([&] { vx_feature_iocontrol_StopIdle(&ctx_); });
    ASSERT_EQ(device_->powerDown(), STATUS_SUCCESS);
    run([&] { row.call(*this); });
    expectHeld(1);
    EXPECT_EQ(logged(std::string("[Driver] I ") + row.name + "===>"), 0u);
    ASSERT_EQ(device_->powerUp(), STATUS_SUCCESS);

    // In D0: the reference goes back and the call returns once the device has idled.
    const uint64_t took = run([&] { row.call(*this); });
    EXPECT_EQ(took, kIdleTimeoutMs);
    expectHeld(0);
    EXPECT_EQ(device_->powerState(), PowerState::DxIdle);
    EXPECT_EQ(logged(std::string("[Driver] I ") + row.name + "===>"), 1u);
    EXPECT_EQ(logged(std::string("[Driver] I ") + row.name + "<==="), 1u);
  }
}

// A device that never idles after the resume (someone else holds it up): the resume waits its full 10 s.
TEST_F(IdleTest, ResumeWaitsTenSecondsWhenTheDeviceNeverIdles) {
  start();
  run([&] { vx_feature_iocontrol_StopIdle(&ctx_); });
  ASSERT_EQ(WdfDeviceStopIdle(device_->handle(), TRUE), STATUS_SUCCESS);  // another reference
  const uint64_t took = run([&] { ResumeIdle(&ctx_); });
  EXPECT_EQ(took, KQ_POWER_TRANSITION_WAIT_MS);
  EXPECT_EQ(g_stopIdleHeld.load(), 0);
  EXPECT_EQ(g_stopIdleCount.load(), 0);
  EXPECT_EQ(device_->stopIdleCount(), 1);
  EXPECT_EQ(device_->powerState(), PowerState::D0);
  WdfDeviceResumeIdle(device_->handle());
}

// A stop and a resume may run at the same time (two locks); stops among themselves are serialised.
TEST_F(IdleTest, ConcurrentStopsTakeOneReference) {
  start();
  idle();
  HANDLE threads[4];
  for (HANDLE& t : threads)
    t = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
          vx_feature_iocontrol_StopIdle(static_cast<CBiometricDevice*>(p));
          return 0;
        },
        &ctx_, 0, nullptr);
  plat::clock::advanceUntil([&] { return g_stopIdleHeld.load() == 1 && g_logSectionCount.load() == 0; }, 60000);
  for (HANDLE t : threads) {
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
  }
  expectHeld(1);
}

}  // namespace

}  // namespace idle_test

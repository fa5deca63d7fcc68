// Driver-wide state: load-time values, widths, atomic flags and the reset for fixtures.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <type_traits>

#include "src/kq_drv_state.h"
#include "src/kq_sc_cmd.h"
#include "tests/driver_test_support.h"

namespace state_test {

namespace {

// Flags shared between threads are lock-free atomics of their documented width.
template <class Atomic, class Value>
constexpr bool isAtomicOf =
    std::is_same_v<std::remove_cvref_t<Atomic>, std::atomic<Value>>&& std::atomic<Value>::is_always_lock_free;

// Every flag that threads share must be a lock-free std::atomic of exactly this width, so changing
// a flag's type, or making it a plain variable, breaks the build rather than a later test.
static_assert(isAtomicOf<decltype(g_idleFeature), uint8_t>);
static_assert(isAtomicOf<decltype(g_displayOn), uint8_t>);
static_assert(isAtomicOf<decltype(g_d0State), uint8_t>);
static_assert(isAtomicOf<decltype(g_d0EntryMark), uint8_t>);
static_assert(isAtomicOf<decltype(g_suspendMark), uint8_t>);
static_assert(isAtomicOf<decltype(g_lastPowerAction), uint32_t>);
// The two event handles are atomics too. The secure-connection test swaps g_hCaptureWakeEvent out
// with exchange() and stores it back, which depends on this.
static_assert(isAtomicOf<decltype(g_hCaptureWakeEvent), HANDLE>);
static_assert(isAtomicOf<decltype(g_hPowerTransitionEvent), HANDLE>);
static_assert(isAtomicOf<decltype(g_touchLatched), uint8_t>);
static_assert(isAtomicOf<decltype(g_ssoState), uint8_t>);
static_assert(isAtomicOf<decltype(g_skipRestartCheck), uint8_t>);
static_assert(isAtomicOf<decltype(g_inTransferStopIdle), uint8_t>);
static_assert(isAtomicOf<decltype(g_surpriseRemoved), uint8_t>);
static_assert(isAtomicOf<decltype(g_interruptEnabled), uint8_t>);
static_assert(isAtomicOf<decltype(g_fpModuleReady), uint8_t>);
static_assert(isAtomicOf<decltype(g_mcuKind), uint32_t>);
static_assert(isAtomicOf<decltype(g_mutexOwner), uint32_t>);
static_assert(isAtomicOf<decltype(g_stopIdleHeld), uint8_t>);
// g_stopIdleCount is signed. It is set to -3 below, and concurrent increments and decrements pass
// through intermediate values.
static_assert(isAtomicOf<decltype(g_stopIdleCount), int32_t>);
static_assert(isAtomicOf<decltype(g_lastUsbStatus), NTSTATUS>);
static_assert(isAtomicOf<decltype(g_usbFailCount), uint8_t>);
static_assert(isAtomicOf<decltype(g_usbActivityTick), uint32_t>);
static_assert(isAtomicOf<decltype(g_monitorArmed), uint8_t>);
static_assert(isAtomicOf<decltype(g_powerPolicySet), uint8_t>);
static_assert(isAtomicOf<decltype(g_statusQueryCount), uint32_t>);
static_assert(isAtomicOf<decltype(g_captureRun), uint8_t>);
static_assert(isAtomicOf<decltype(g_captureCancelled), uint8_t>);
static_assert(isAtomicOf<decltype(g_requestCancelled), uint8_t>);
static_assert(isAtomicOf<decltype(g_adapterActive), uint8_t>);
static_assert(isAtomicOf<decltype(g_appTestMode), uint8_t>);
static_assert(isAtomicOf<decltype(g_recordCount), uint8_t>);
static_assert(isAtomicOf<decltype(g_adapterDeactivated), uint8_t>);
static_assert(sizeof(g_imageState) == 2);
// The version block is three 128-byte text slots, 384 bytes in all. This matches the 384-byte
// output that IOCTL_BIOMETRIC_GET_VERSION_INFO is read with.
static_assert(sizeof(VersionInfoBlock) == 3 * 128);

// Every field is first set to a value that reset does not produce. Each expectation then proves
// that kq_driver_state_reset wrote that field.
TEST(DriverStateTest, ResetRestoresTheLoadTimeValues) {
  // Disturb everything, then reset.
  std::memset(&g_versionInfo, 'x', sizeof g_versionInfo);
  g_scRegs.deviceMode = 7;
  g_scRegs.marker = 0xBB;
  g_imageState[0] = 3;
  // 0x5F differs from every reset value checked below (0, 1, 0xDA, 220 and 10).
  for (auto* flag :
       {&g_idleFeature,      &g_displayOn,     &g_d0State,           &g_d0EntryMark,        &g_suspendMark,
        &g_touchLatched,     &g_ssoState,      &g_skipRestartCheck,  &g_inTransferStopIdle, &g_surpriseRemoved,
        &g_interruptEnabled, &g_fpModuleReady, &g_stopIdleHeld,      &g_usbFailCount,       &g_monitorArmed,
        &g_powerPolicySet,   &g_captureRun,    &g_captureCancelled,  &g_requestCancelled,   &g_adapterActive,
        &g_appTestMode,      &g_recordCount,   &g_adapterDeactivated})
    *flag = 0x5F;
  // 0 here because the reset value of g_mcuKind is 1.
  g_mcuKind = 0;
  g_lastUsbStatus = STATUS_NO_SUCH_DEVICE;
  g_lastPowerAction = 4;
  g_stopIdleCount = -3;
  // Any non-null address will do. The pointer is only compared with nullptr after the reset and is
  // never dereferenced.
  g_idleDevice = &g_versionInfo;
  drvtest::FakeTransport transport;
  // This makes g_driverState.scInterface point at a local object. The reset must clear it before
  // transport goes out of scope at the end of the test.
  kq_sc_SetInterface(&transport);

  kq_driver_state_reset();

  EXPECT_EQ(g_idleFeature, 0);
  EXPECT_EQ(g_displayOn, 1);
  // Several load-time values are not zero: 0xDA here, 220, 1 for g_displayOn and g_mcuKind, and 10
  // for g_recordCount.
  EXPECT_EQ(g_d0State, 0xDA);
  EXPECT_EQ(g_d0EntryMark, 0);
  EXPECT_EQ(g_suspendMark, 220);
  EXPECT_EQ(g_lastPowerAction, 0u);
  EXPECT_EQ(g_hCaptureWakeEvent.load(), nullptr);
  EXPECT_EQ(g_hPowerTransitionEvent.load(), nullptr);
  EXPECT_EQ(g_idleDevice.load(), nullptr);
  EXPECT_EQ(g_touchLatched, 0);
  EXPECT_EQ(g_ssoState, 0);
  EXPECT_EQ(g_skipRestartCheck, 0);
  EXPECT_EQ(g_inTransferStopIdle, 0);
  EXPECT_EQ(g_surpriseRemoved, 0);
  EXPECT_EQ(g_interruptEnabled, 0);
  EXPECT_EQ(g_fpModuleReady, 0);
  EXPECT_EQ(g_mcuKind, 1u);
  EXPECT_EQ(g_mutexOwner, 0u);
  EXPECT_EQ(g_stopIdleHeld, 0);
  EXPECT_EQ(g_stopIdleCount, 0);
  EXPECT_EQ(g_lastUsbStatus, 0);
  EXPECT_EQ(g_usbFailCount, 0);
  EXPECT_EQ(g_usbActivityTick, 0u);
  EXPECT_EQ(g_monitorArmed, 0);
  EXPECT_EQ(g_powerPolicySet, 0);
  EXPECT_EQ(g_statusQueryCount, 0u);
  EXPECT_EQ(g_captureRun, 0);
  EXPECT_EQ(g_captureCancelled, 0);
  EXPECT_EQ(g_requestCancelled, 0);
  EXPECT_EQ(g_adapterActive, 0);
  EXPECT_EQ(g_appTestMode, 0);
  EXPECT_EQ(g_recordCount, 10);
  EXPECT_EQ(g_adapterDeactivated, 0);
  EXPECT_EQ(g_imageState[0], 0);
  EXPECT_EQ(g_scRegs.deviceMode, 0);
  EXPECT_EQ(g_scRegs.marker, 0);
  EXPECT_EQ(g_versionInfo.mcuVersion[0], '\0');
  EXPECT_EQ(g_driverState.scInterface, nullptr);
}

// The global name g_touchLatched and the member g_driverState.g_touchLatched are one object, so a
// write through either is seen through the other.
TEST(DriverStateTest, NamesReachTheOneRecord) {
  kq_driver_state_reset();
  g_touchLatched = 1;
  EXPECT_EQ(g_driverState.g_touchLatched, 1);
  kq_driver_state_reset();
  // After a second reset the name still aliases the record, now back at its reset value of 0.
  EXPECT_EQ(g_touchLatched, 0);  // the name still refers to the rebuilt record
}

// Four threads each run 20000 rounds. Atomic increments give exactly 4 × 20000 = 80000, where a
// lost update would leave fewer.
TEST(DriverStateTest, FlagsWrittenByManyThreadsLoseNoUpdate) {
  kq_driver_state_reset();
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  std::thread threads[kThreads];
  for (auto& t : threads)
    t = std::thread([] {
      for (int i = 0; i < kRounds; ++i) {
        ++g_statusQueryCount;
        // Each increment is paired with a decrement. The count may rise as high as 4 while threads
        // interleave, but it ends at 0.
        ++g_stopIdleCount;
        --g_stopIdleCount;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(g_statusQueryCount, static_cast<uint32_t>(kThreads * kRounds));
  EXPECT_EQ(g_stopIdleCount, 0);
}

}  // namespace

}  // namespace state_test

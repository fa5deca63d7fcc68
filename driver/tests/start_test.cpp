// The device start and stop with the controller's bring-up, under the framework host against the simulated
// controller: the application and boot-loader starts, the attempts against a silent or gone controller, and
// repeated power cycles that leave no thread, handle or lock behind.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/kernel.h"
#include "sim/firmware_receiver.h"
#include "src/kq_drv_state.h"
#include "src/kq_idle.h"
#include "src/kq_sc_cmd.h"
#include "src/kq_sc_firmware.h"
#include "src/kq_spi_mutex.h"
#include "src/kq_start.h"
#include "tests/driver_fixture.h"
#include "tests/driver_test_support.h"

namespace start_test {

namespace {

using drvtest::DriverFixture;
using Strings = std::vector<std::string>;
using wdf::host::PnpState;

class StartTest : public DriverFixture {
 protected:
  std::size_t requestsOf(uint8_t command) const {
    std::size_t n = 0;
    for (const sim::LogEntry& e : controller.log())
      if (e.kind == sim::LogEntry::Kind::Out && e.bytes.size() > 3 && e.bytes[3] == command) ++n;
    return n;
  }
  void expectNoThreadsLeft() {
    EXPECT_EQ(context()->monitorThread, nullptr);
    EXPECT_EQ(context()->hiddenWindowThread, nullptr);
    EXPECT_EQ(g_mutexHolders.load(), 0);
    EXPECT_EQ(g_logSectionCount.load(), 0);
  }

  sim::FirmwareReceiver receiver{controller};
};

TEST_F(StartTest, ApplicationControllerIsBroughtUpAndGetsItsSensorResetAndMonitor) {
  addDevice();
  ASSERT_EQ(device->start(), STATUS_SUCCESS);
  EXPECT_EQ(requests(), (Strings{
                            "02 00 01 34 35",        // wake the controller
                            "02 00 01 30 31",        // firmware version: the image this product runs
                            "02 00 03 80 03 01 81",  // sensor parameters
                            "02 00 03 80 04 01 86", "02 00 03 80 05 02 84", "02 00 01 3C 3D", "02 00 01 31 30",
                            "02 00 03 80 02 01 80",  // a finger?
                            "02 00 02 82 78 F8",     // display on, session unlocked: drop a latched touch
                            "02 00 02 82 72 F2",     // sensor reset
                            "02 00 01 A7 A6",        // no enrollment in progress
                        }));
  EXPECT_EQ(logged("[Driver] I Device init success"), 1u);
  EXPECT_EQ(logged("kq_device_init_driver failed."), 0u);
  EXPECT_EQ(g_fpModuleReady.load(), 1);
  EXPECT_EQ(g_mcuKind.load(), 1u);
  EXPECT_NE(context()->monitorThread, nullptr);
  EXPECT_NE(context()->hiddenWindowThread, nullptr);
  EXPECT_EQ(g_idleDevice.load(), device->handle());

  ASSERT_EQ(device->stop(), STATUS_SUCCESS);
  expectNoThreadsLeft();
  EXPECT_EQ(logged("[Driver] I exit monitorThreadProc"), 1u);
}

// A boot loader gets its image at the start, which ends early; the controller then restarts into the new
// application, which the next start finds.
TEST_F(StartTest, BootLoaderGetsItsFirmwareAndTheNextStartRunsIt) {
  sim::ApplyVersionCase(controller, sim::VersionCase::BootLoaderRts);
  addDevice();
  ASSERT_EQ(device->start(), STATUS_SUCCESS);
  EXPECT_EQ(logged("[Driver] I In IAP, return init."), 1u);
  ASSERT_EQ(receiver.images().size(), 1u);
  EXPECT_EQ(receiver.images()[0].name, kq_sc_firmware_image(4)->name);
  EXPECT_EQ(context()->firmwareDownloaded, 1u);
  EXPECT_EQ(context()->monitorThread, nullptr);  // no application start
  EXPECT_EQ(context()->hiddenWindowThread, nullptr);
  EXPECT_EQ(g_idleDevice.load(), device->handle());
  EXPECT_EQ(requestsOf(KQ_SC_CMD_CUSTOM_DATA_WRITE), 0u);

  // The first suspend after a download sends nothing.
  controller.clearLog();
  ASSERT_EQ(device->powerDown(), STATUS_SUCCESS);
  EXPECT_TRUE(requests().empty());
  EXPECT_EQ(context()->firmwareDownloaded, 0u);
  ASSERT_EQ(device->powerUp(), STATUS_SUCCESS);
  ASSERT_EQ(device->stop(), STATUS_SUCCESS);

  ASSERT_TRUE(receiver.restart());
  controller.clearLog();
  ASSERT_EQ(device->start(), STATUS_SUCCESS);
  EXPECT_EQ(std::string(g_versionInfo.mcuVersion), kq_sc_firmware_image(4)->name);
  EXPECT_EQ(g_mcuKind.load(), 0u);
  EXPECT_EQ(requestsOf(KQ_SC_CMD_FW_DOWNLOAD), 0u);
  EXPECT_EQ(requestsOf(KQ_SC_CMD_SETUP_BOOTLOADER), 0u);
  EXPECT_NE(context()->monitorThread, nullptr);
  ASSERT_EQ(device->stop(), STATUS_SUCCESS);
  expectNoThreadsLeft();
}

// A controller that never gives its version: 101 bring-up attempts of about 11 s each on the virtual clock, then
// the start fails with the last failure.
TEST_F(StartTest, SilentControllerFailsAfter101Attempts) {
  controller.setPersona(sim::Persona::Silent);
  addDevice();
  const uint64_t virtualStart = plat::clock::nowMs();
  const auto realStart = std::chrono::steady_clock::now();
  EXPECT_EQ(device->start(), STATUS_IO_TIMEOUT);
  const auto realMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - realStart).count();
  RecordProperty("real_ms", static_cast<int>(realMs));
  EXPECT_EQ(logged("kq_device_init_driver failed."), 101u);
  EXPECT_EQ(requestsOf(KQ_SC_CMD_GET_SC_FW_VERSION), 101u);
  EXPECT_EQ(logged("Device init success"), 0u);
  EXPECT_GE(plat::clock::nowMs() - virtualStart, 101u * 11000u);
  EXPECT_EQ(device->pnpState(), PnpState::Failed);
  expectNoThreadsLeft();
  EXPECT_EQ(g_idleDevice.load(), nullptr);  // set at the end of the start, cleared by the release after it
}

TEST_F(StartTest, GoneControllerEndsAfterOneAttempt) {
  addDevice();
  tap.gone = true;
  EXPECT_EQ(device->start(), STATUS_NO_SUCH_DEVICE);
  EXPECT_EQ(logged("kq_device_init_driver failed."), 1u);
  EXPECT_EQ(device->pnpState(), PnpState::Failed);
}

// Start, power-down, power-up and stop, ten times over: every thread joined, every handle closed, no lock held.
TEST_F(StartTest, TenCyclesLeaveNothingBehind) {
  wakeCapable();
  addDevice();
  const std::size_t handles = plat::OpenHandleCount();
  for (int cycle = 1; cycle <= 10; ++cycle) {
    SCOPED_TRACE(cycle);
    ASSERT_EQ(device->start(), STATUS_SUCCESS);
    ASSERT_NE(context()->monitorThread, nullptr);
    ASSERT_EQ(device->powerDown(), STATUS_SUCCESS);
    plat::clock::advance(5000);  // the monitor thread runs its rounds meanwhile
    ASSERT_EQ(device->powerUp(), STATUS_SUCCESS);
    ASSERT_EQ(device->stop(), STATUS_SUCCESS);
    expectNoThreadsLeft();
    EXPECT_EQ(g_hPowerTransitionEvent.load(), nullptr);
    EXPECT_EQ(g_spiMutex.hWin32Mutex, nullptr);
    EXPECT_EQ(plat::OpenHandleCount(), handles);
  }
  EXPECT_EQ(logged("[Driver] I exit monitorThreadProc"), 10u);
  EXPECT_EQ(logged("[Driver] I Device init success"), 10u);
}

// The monitor thread gives a held stop-idle reference back after 10 s without bulk transfers, unless a capture is
// pending; it leaves on surprise removal.
TEST_F(StartTest, MonitorThreadGivesTheDeviceBackAfterTenQuietSeconds) {
  struct Row {
    const char* name;
    bool capturePending;
    bool resumed;
  };
  const Row rows[] = {{"quiet", false, true}, {"capture pending", true, false}};
  wakeCapable();  // the device idles once the reference is back, which ends the resume's wait
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_NO_FATAL_FAILURE(startDevice());
    CBiometricDevice* ctx = context();
    clocked([&] { vx_feature_iocontrol_StopIdle(ctx); });
    ASSERT_EQ(g_stopIdleHeld.load(), 1);
    if (row.capturePending) ctx->m_pPendingCaptureDataRequest = reinterpret_cast<WDFREQUEST>(ctx);
    debug.clear();
    g_monitorArmed = 1;
    g_usbActivityTick = GetTickCount();
    plat::clock::advance(8000);
    EXPECT_EQ(g_stopIdleHeld.load(), 1) << "not yet: less than 10 s";
    plat::clock::advanceUntil([&] { return g_stopIdleHeld.load() == 0; }, 6000);
    EXPECT_EQ(g_stopIdleHeld.load(), row.resumed ? 0 : 1);
    // (The suspend that follows the resume reads from the controller, which arms the monitor again.)
    EXPECT_EQ(logged("[Driver] I monitorThreadProc.."), row.resumed ? 1u : 0u);
    EXPECT_EQ(logged("[Driver] I ResumeIdleWithPolicySetting<==="), row.resumed ? 1u : 0u);
    ctx->m_pPendingCaptureDataRequest = nullptr;
    host.reset();
    kq_driver_state_reset();
  }

  ASSERT_NO_FATAL_FAILURE(startDevice());
  debug.clear();
  g_surpriseRemoved = 1;
  plat::clock::advanceUntil([&] { return logged("[Driver] I exit monitorThreadProc") == 1; }, 3000);
  EXPECT_EQ(logged("[Driver] I exit monitorThreadProc"), 1u) << "the monitor leaves by itself";
}

TEST(WindowsVersion, LineForEachBuild) {
  struct Row {
    uint32_t build;
    uint32_t revision;
    const char* line;
  };
  const Row rows[] = {
      {19044, 0, "[Driver] I WoT disable with ESS."},    {19045, 0, "[Driver] I WinVer >= Win10 22H2."},
      {22621, 1927, "[Driver] I WoT disable with ESS."}, {22621, 1928, "[Driver] I WinVer > Win11 22H2."},
      {22000, 9999, "[Driver] I WoT disable with ESS."}, {26100, 0, "[Driver] I WinVer > Win11 22H2."},
  };
  for (const Row& row : rows)
    EXPECT_STREQ(kq_windows_version_line(row.build, row.revision), row.line) << row.build << "." << row.revision;
}

}  // namespace

}  // namespace start_test

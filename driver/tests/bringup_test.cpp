// Controller bring-up, sensor initialisation and recovery against the simulated controller.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/kq_bringup.h"
#include "src/kq_drv_state.h"
#include "src/kq_sc_cmd.h"
#include "src/kq_sc_firmware.h"
#include "tests/driver_test_support.h"
#include "tests/sim_transport.h"

namespace bringup_test {

namespace {

using sim::VersionCase;

class BringUpTest : public drvtest::SimReaderTest {
 protected:
  NTSTATUS initDriver() {
    NTSTATUS status = STATUS_PENDING;
    elapsed_ = drvtest::runClocked([&] { status = kq_device_init_driver(&ctx_, nullptr); });
    return status;
  }
  NTSTATUS clocked(NTSTATUS (*fn)(CBiometricDevice*)) {
    NTSTATUS status = STATUS_PENDING;
    elapsed_ = drvtest::runClocked([&] { status = fn(&ctx_); });
    return status;
  }
  std::size_t sent(uint8_t command) const { return reader_->framesOf(command).size(); }
};

// Each version-text case through one bring-up.
TEST_F(BringUpTest, EachControllerCase) {
  struct Row {
    VersionCase controller;
    NTSTATUS status;
    uint32_t downloaded;  // firmwareDownloaded after
    uint8_t ready;        // g_fpModuleReady after (0 before)
    uint32_t mcuKind;     // g_mcuKind after (7 before, so that an unchanged value shows)
    bool parametersRead;
    const char* line;  // a line the case must log
  };
  const Row rows[] = {
      {VersionCase::AppCurrent, STATUS_SUCCESS, 0, 1, 1, true, "[Driver] I sensor chipID"},
      {VersionCase::AppCurrentRts, STATUS_SUCCESS, 0, 1, 0, true, "[Driver] I sensor chipID"},
      {VersionCase::AppOlder, STATUS_SUCCESS, 1, 1, 1, false, "Check whether it is necessary"},
      {VersionCase::BootLoaderRts, STATUS_SUCCESS, 1, 0, 7, false, "[Driver] I In IAP, return init."},
      {VersionCase::BootLoaderUnknownKind, STATUS_SUCCESS, 0, 0, 7, false, "[Driver] I In IAP, return init."},
      {VersionCase::AppUnknownKind, STATUS_SUCCESS, 0, 1, 7, true, "[Driver] W unknow mcu"},
      {VersionCase::UnknownText, STATUS_SUCCESS, 0, 1, 7, false, "[Driver] W unknow mcu"},
      {VersionCase::Silent, STATUS_IO_TIMEOUT, 0, 0, 7, false, "'kq_sc_GetSCFirmwareVersion failed.'"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(sim::Describe(row.controller).name);
    freshReader();
    ctx_ = drvtest::freshContext();
    drvtest::setHardwareId(ctx_, u"USB\\VID_2A5B&PID_0D71");
    reader_->controller.setSensorSize(96, 112);
    sim::ApplyVersionCase(reader_->controller, row.controller);
    g_fpModuleReady = 0;
    g_mcuKind = 7;
    debug_.clear();

    EXPECT_EQ(initDriver(), row.status);
    EXPECT_EQ(ctx_.firmwareDownloaded, row.downloaded);
    EXPECT_EQ(g_fpModuleReady.load(), row.ready);
    EXPECT_EQ(g_mcuKind.load(), row.mcuKind);
    EXPECT_EQ(g_interruptEnabled.load(), 1);
    EXPECT_EQ(logged(row.line), 1u);
    EXPECT_EQ(ctx_.sensorWidth, row.parametersRead ? 96 : 80);
    EXPECT_EQ(ctx_.sensorHeight, row.parametersRead ? 112 : 128);
    EXPECT_EQ(sent(KQ_SC_CMD_READ_INFO) != 0, row.parametersRead);
  }
}

// An application controller with an older image: switched to its boot loader, downloaded at the next start, then
// started with the new application.
TEST_F(BringUpTest, OlderApplicationIsReplacedOverThreeStarts) {
  sim::ApplyVersionCase(reader_->controller, VersionCase::AppOlder);
  ASSERT_EQ(initDriver(), STATUS_SUCCESS);
  EXPECT_EQ(reader_->controller.snapshot().lastBootLoaderRequest, 1);
  EXPECT_EQ(sent(KQ_SC_CMD_FW_DOWNLOAD), 0u);

  ASSERT_TRUE(reader_->receiver.restart());
  reader_->controller.clearLog();
  debug_.clear();
  ASSERT_EQ(initDriver(), STATUS_SUCCESS);
  EXPECT_EQ(logged("[Driver] I In IAP, return init."), 1u);
  ASSERT_EQ(reader_->receiver.images().size(), 1u);
  EXPECT_EQ(reader_->receiver.images()[0].name, kq_sc_firmware_image(1)->name);
  EXPECT_EQ(reader_->controller.snapshot().lastBootLoaderRequest, 0);

  ASSERT_TRUE(reader_->receiver.restart());
  reader_->controller.clearLog();
  g_fpModuleReady = 0;
  ASSERT_EQ(initDriver(), STATUS_SUCCESS);
  EXPECT_EQ(std::string(g_versionInfo.mcuVersion), kq_sc_firmware_image(1)->name);
  EXPECT_EQ(ctx_.firmwareDownloaded, 0u);
  EXPECT_EQ(sent(KQ_SC_CMD_SETUP_BOOTLOADER), 0u);
  EXPECT_EQ(g_fpModuleReady.load(), 1);
}

// A download that fails every time: five attempts with a fresh version read between two of them, then the
// bring-up goes on with the last text.
TEST_F(BringUpTest, DownloadFailingFiveTimes) {
  std::vector<uint8_t> data(1500, 0x33);
  const KqScFirmwareImage small{"VX6123_APP_RTS5813_USB_DEC_SV0.1_2003", data.data(), 1500,
                                kq_sc_firmware_image(4)->hashSign};
  kq_sc_firmware_replace(4, &small);
  sim::ApplyVersionCase(reader_->controller, VersionCase::BootLoaderRts);
  reader_->receiver.silenceDataPacket(1);

  ASSERT_EQ(initDriver(), STATUS_SUCCESS);
  EXPECT_EQ(sent(KQ_SC_CMD_FW_HASHSIGN), 5u);
  EXPECT_EQ(sent(KQ_SC_CMD_GET_SC_FW_VERSION), 1u + 4u);
  EXPECT_EQ(sent(KQ_SC_CMD_SETUP_BOOTLOADER), 5u);  // each failure leaves the boot loader
  EXPECT_EQ(ctx_.firmwareDownloaded, 0u);
  EXPECT_EQ(logged("[Driver] I In IAP, return init."), 1u);
  EXPECT_EQ(reader_->receiver.counters().silenced, 5u);

  // Per attempt: 50 before, 500 after; 100 between two attempts; the rest is the failed download itself.
  reader_->controller.clearLog();
  const uint64_t total = elapsed_;
  freshReader();
  kq_sc_firmware_replace(4, &small);
  sim::ApplyVersionCase(reader_->controller, VersionCase::BootLoaderRts);
  reader_->receiver.silenceDataPacket(1);
  drvtest::runClocked([&] { ASSERT_EQ(kq_sc_GetSCFirmwareVersion(&ctx_), STATUS_SUCCESS); });
  int result = 0;
  const uint64_t one = drvtest::runClocked([&] { result = kq_sc_local_DownloadSCFirmware(&ctx_); });
  EXPECT_LT(result, 0);
  const uint64_t versionRead = 0;  // answered at once
  EXPECT_EQ(total, 5 * (50 + one + 500) + 4 * (100 + versionRead));
}

// Recovery: up to six initialisations, each followed by a health check.
TEST_F(BringUpTest, Recovery) {
  struct Row {
    const char* name;
    uint32_t failedInits;  // sensor initialisations refused by the controller (register write fails)
    NTSTATUS status;
    std::size_t warnings;
    uint8_t ready;
  };
  const Row rows[] = {
      {"healthy", 0, STATUS_SUCCESS, 0, 1},
      {"first init fails", 1, STATUS_SUCCESS, 1, 1},
      {"five inits fail", 5, STATUS_SUCCESS, 5, 1},
      {"every init fails", sim::kFaultAlways, KQ_STATUS_HARDWARE_ERROR, 5, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    freshReader();
    g_fpModuleReady = 1;
    if (row.failedInits != 0)
      reader_->controller.injectFault(
          {sim::FaultKind::WrongStatus, KQ_SC_CMD_WRITE_INFO, row.failedInits, 0, sim::status::kArgsError, 1});
    debug_.clear();
    EXPECT_EQ(clocked(on_device_died), row.status);
    EXPECT_EQ(logged("[Driver] W kq_device_init(..) failed, try again ("), row.warnings);
    if (row.warnings >= 1) {
      EXPECT_EQ(logged("[Driver] W kq_device_init(..) failed, try again (1/5)."), 1u);
    }
    EXPECT_EQ(logged("[Driver] E error at CBiometricDevice::kq_device_init["),
              std::min<std::size_t>(row.failedInits, 6));
    EXPECT_EQ(g_fpModuleReady.load(), row.ready);
    EXPECT_EQ(g_interruptEnabled.load(), 1);
  }
}

// A sensor whose health check fails after a good initialisation.
TEST_F(BringUpTest, RecoveryHealthCheckFailureIsRetried) {
  // The alive marker reads wrong once: the health check wakes the sensor, rewrites it and reports success.
  reader_->controller.withState([](sim::ControllerState& s) { s.aliveMarker = 0; });
  EXPECT_EQ(clocked(on_device_died), STATUS_SUCCESS);
  EXPECT_EQ(g_fpModuleReady.load(), 1);

  freshReader();
  reader_->controller.withState([](sim::ControllerState& s) { s.chipCheck = {0, 0}; });
  reader_->controller.registerHandler(KQ_SC_CMD_WRITE_INFO, [](sim::Controller& c, const sim::Request& r) {
    if (r.payload.size() == 3 && r.payload[0] == 48) c.state().aliveMarker = 0x11;  // the marker never sticks
    return sim::Response::Ok();
  });
  debug_.clear();
  EXPECT_EQ(clocked(on_device_died), KQ_STATUS_HARDWARE_ERROR);
  EXPECT_EQ(logged("[Driver] W failed to restore from device error, try again ("), 5u);
  EXPECT_EQ(logged("(5/5)."), 1u);
  EXPECT_EQ(g_fpModuleReady.load(), 0);
}

TEST_F(BringUpTest, SensorInitialisationFailureIsNotReady) {
  reader_->controller.setSensorSize(0, 128);
  EXPECT_EQ(clocked(kq_device_init), KQ_STATUS_DEVICE_NOT_READY);
  EXPECT_EQ(logged("kq_sc_chip_init fail."), 1u);
  EXPECT_EQ(logged("[Driver] I initializing the chip."), 1u);
  EXPECT_EQ(g_interruptEnabled.load(), 1);
}

// Decision: a bring-up whose sensor parameters cannot be read leaves the sensor not ready with its default size.
TEST_F(BringUpTest, FailedParameterCheckLeavesTheSensorNotReady) {
  reader_->controller.setSensorSize(200, 128);
  g_fpModuleReady = 1;
  EXPECT_EQ(initDriver(), STATUS_SUCCESS);
  EXPECT_EQ(g_fpModuleReady.load(), 0);
  EXPECT_EQ(ctx_.sensorWidth, 80);
  EXPECT_EQ(ctx_.sensorHeight, 128);
  EXPECT_EQ(logged("kq_sc_check_parameters failed(c00000e5), FP module not ready."), 1u);
  uint8_t image[80 * 128];
  EXPECT_EQ(kq_sc_GetImage(&ctx_, image, sizeof image), KQ_STATUS_DEVICE_NOT_READY);
}

// Sensor mode with its tries and (bounded) recoveries. The steps are counted fakes: today's sensor-mode change
// always succeeds on the wire.
struct Steps {
  static inline int modeCalls = 0;
  static inline int modeFailures = 0;  // the first n mode changes fail
  static inline int recoverCalls = 0;
  static inline NTSTATUS recoverStatus = STATUS_SUCCESS;
  static NTSTATUS mode(CBiometricDevice*) {
    ++modeCalls;
    return modeCalls <= modeFailures ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS;
  }
  static NTSTATUS recover(CBiometricDevice*) {
    ++recoverCalls;
    return recoverStatus;
  }
};

TEST_F(BringUpTest, SensorModeTriesAndBoundedRecoveries) {
  struct Row {
    int failures;
    NTSTATUS recoverStatus;
    NTSTATUS status;
    int modeCalls;
    int recoverCalls;
    std::size_t warnings;
  };
  const Row rows[] = {
      {0, STATUS_SUCCESS, STATUS_SUCCESS, 1, 0, 0},
      {19, STATUS_SUCCESS, STATUS_SUCCESS, 20, 0, 19},
      {20, STATUS_SUCCESS, STATUS_SUCCESS, 21, 1, 19},
      {39, STATUS_SUCCESS, STATUS_SUCCESS, 40, 20, 19},
      {1000, STATUS_SUCCESS, STATUS_UNSUCCESSFUL, 40, 20, 19},  // never: gives up after 20 recoveries
      {1000, KQ_STATUS_HARDWARE_ERROR, KQ_STATUS_HARDWARE_ERROR, 20, 1, 19},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.failures << " failures, recovery " << std::hex << row.recoverStatus);
    Steps::modeCalls = Steps::recoverCalls = 0;
    Steps::modeFailures = row.failures;
    Steps::recoverStatus = row.recoverStatus;
    debug_.clear();
    EXPECT_EQ(kq_device_clean_level_interrupt_with(&ctx_, Steps::mode, Steps::recover), row.status);
    EXPECT_EQ(Steps::modeCalls, row.modeCalls);
    EXPECT_EQ(Steps::recoverCalls, row.recoverCalls);
    EXPECT_EQ(logged("[Driver] W <-:Enter sensor mode  failed, try again ("), row.warnings);
    if (row.warnings == 19) {
      EXPECT_EQ(logged("try again (20/20)."), 1u);
    }
    EXPECT_EQ(logged("failed to restore from device error."), row.recoverStatus == STATUS_SUCCESS ? 0u : 1u);
  }
}

TEST_F(BringUpTest, CleanInterruptOnTheWireEntersSensorMode) {
  EXPECT_EQ(clocked(kq_device_clean_level_interrupt), STATUS_SUCCESS);
  EXPECT_EQ(logged("[Driver] I cleaning interrupt..."), 1u);
  EXPECT_EQ(reader_->controller.snapshot().sensorMode, sim::SensorMode::Sleep);
}

}  // namespace

}  // namespace bringup_test

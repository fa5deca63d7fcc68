// Controller command layer against a fake transport: the bytes of every command on the wire, and the register,
// version, wake and health rules.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "src/kq_drv_state.h"
#include "src/kq_sc_cmd.h"
#include "tests/driver_test_support.h"

namespace cmd_test {

using drvtest::Bytes;
using drvtest::FakeReply;
using drvtest::hex;

// Exercises the controller command layer by installing a fake transport whose requests go to a
// fake controller, then checking the exact trace of frames sent and reads made, the status
// returned, the virtual milliseconds slept and the debug lines logged. The CmdTest fixture resets
// the global driver state, the virtual clock, the fake and the context before each case;
// table-driven tests call SetUp again for every row so rows never share state. Tests script
// failures by queueing write results and replies, which the cases rely on being consumed in order
// before the fake controller answers. A final test runs a few commands over the real link object
// and a scripted pipe instead of the fake.
constexpr NTSTATUS kNoReply = drvtest::FakeTransport::kNoReply;
// Failure status queued in writeResults to make a single write fail; its hex form appears in the
// tool-data retry log line, and NT_SUCCESS is false for it, so retry and error paths take it as a
// failure.
constexpr NTSTATUS kWriteFailed = static_cast<NTSTATUS>(0xC0000001u);

// Builds the trace entry recorded for a read: the byte count asked for and the timeout in seconds,
// so R(48, 7) gives "read 48/7s" and R(0) gives "read 0/1s" for a command whose reply carries no
// data.
std::string R(int expected, int seconds = 1) {
  return "read " + std::to_string(expected) + "/" + std::to_string(seconds) + "s";
}

// Frames used by several tables.
const std::string kReadStatus = "02 00 03 80 01 02 80";  // register 1, 2 bytes
const std::string kReadFinger = "02 00 03 80 02 01 80";  // register 2
const std::string kReadWidth = "02 00 03 80 03 01 81";
const std::string kReadHeight = "02 00 03 80 04 01 86";
const std::string kReadChipId = "02 00 03 80 05 02 84";
const std::string kReadChipCheck = "02 00 03 80 16 02 97";  // register 22
const std::string kReadMarker = "02 00 03 80 30 01 B2";     // register 48
const std::string kWriteStatus1 = "02 00 04 87 01 01 01 82";
const std::string kWriteMarker = "02 00 04 87 30 01 BB 09";
const std::string kWake = "02 00 02 82 70 F0";
const std::string kSleep = "02 00 03 82 71 01 F1";
const std::string kFdt = "02 00 03 82 71 02 F2";
// Controller status query; the real-link test checks that this same frame is what reaches the
// pipe.
const std::string kQuery = "02 00 01 34 35";

// Fixture shared by every TEST_F here; a table loop calls SetUp once per row, so each row starts
// from a reset driver state, an empty trace and empty log.
class CmdTest : public ::testing::Test {
 protected:
  // The order matters: the driver state and clock are reset before the fake and context are
  // rebuilt, and the transport is installed only after the handler is set, so no request can reach
  // a fake without an answer.
  void SetUp() override {
    kq_driver_state_reset();
    plat::clock::useVirtual(0);
    fake_ = drvtest::FakeTransport{};
    ctl_ = drvtest::FakeController{};
    debug_.clear();
    // The handler captures this, so changes a test makes to ctl_ after SetUp (status bytes,
    // registers, wakesNeeded) shape the answers of the following requests.
    fake_.handler = [this](const drvtest::FakeTransport::Request& r) { return ctl_.answer(r); };
    kq_sc_SetInterface(&fake_);
    ctx_ = drvtest::freshContext();
    // buf_ is filled with 0xEE and text_ with 'z' so checks can see exactly where a command
    // stopped writing, e.g. the twelve UID bytes followed by an untouched EE.
    std::memset(buf_, 0xEE, sizeof buf_);
    std::memset(text_, 'z', sizeof text_);
  }
  // Clears the transport so the driver's global pointer never outlives the fixture's fake, and
  // hands the clock back to real time.
  void TearDown() override {
    kq_sc_SetInterface(nullptr);
    plat::clock::useReal();
  }

  // Runs the call with the virtual clock driven; keeps the virtual time it slept in elapsed_.
  int64_t run(const std::function<int64_t(CBiometricDevice*)>& call) {
    // The call runs inside runClocked, whose return value is kept in elapsed_ and compared with
    // the expected sleep in milliseconds, e.g. 100 for Sensor_Initial and 300 for
    // SetupBootLoaderMode.
    int64_t result = 0;
    elapsed_ = drvtest::runClocked([&] { result = call(&ctx_); });
    return result;
  }

  // Counts captured debug lines containing text, so a prefix such as "[Driver] E " counts every
  // error line and a quoted fragment matches one message wherever it is logged.
  std::size_t logged(const std::string& text) const { return drvtest::countLines(debug_, text); }

 public:
  // Members are public so table lambdas and Case setup functions that receive CmdTest& can reach
  // the fake, the controller and the buffers.
  plat::DebugCapture debug_;
  drvtest::FakeTransport fake_;
  drvtest::FakeController ctl_;
  // Rebuilt from freshContext in SetUp; tests rely on its starting sensor size of 80 x 128 and an
  // imageSize of 0.
  CBiometricDevice ctx_{};
  // 64 bytes; every table row reads at most 48 bytes into it, so the 0xEE fill after the last byte
  // written stays visible.
  uint8_t buf_[64];
  // Holds the algorithm and sensor version texts; the version test shows that a 128-byte text is
  // cut to 127 bytes plus the terminator.
  char text_[KQ_SC_TEXT_SIZE];
  // Virtual milliseconds that passed during the last run call.
  uint64_t elapsed_ = 0;
};

// One row per command function: what it sends, what it reads, its result and the time it sleeps. The controller
// is healthy: awake, sensor ready, marker set, 80 x 64 sensor.
struct CommandRow {
  // Shown by SCOPED_TRACE so a failing expectation names its row.
  const char* name;
  std::function<int64_t(CBiometricDevice*)> call;
  // Expected trace in order: frames as hex, R entries for reads, and a "raw " prefix for tool data
  // sent as given.
  std::vector<std::string> wire;
  int64_t result;
  uint64_t sleptMs;
  NTSTATUS withoutTransport;  // result when no transport is installed
  // Optional extra assertions run after the call, still against the row's own SetUp state; nullptr
  // skips it.
  std::function<void()> check;
};

// Lambdas capture buf and text by value, so they write into the fixture arrays through those
// pointers, while ctl is held by reference so checks compare against the controller's current
// version strings.
std::vector<CommandRow> commandTable(CmdTest* t, uint8_t* buf, char* text, const drvtest::FakeController& ctl) {
  (void)t;
  // Eight bytes of tool data; the FirmwareUpdateByTool row expects them on the wire unchanged,
  // with the "raw " prefix.
  const Bytes tool = hex("02 04 03 33 02 01 A0 A1");
  // Most rows expect this status once the transport is removed; rows listing 0 instead end with a
  // success status even without one.
  constexpr NTSTATUS kNone = KQ_STATUS_NO_TRANSPORT;
  return {
      {"WriteReadData",
       [=](auto c) {
         const uint8_t p[] = {1};
         return kq_sc_WriteReadData(c, 0x3B, p, 1, buf, 1);
       },
       {"02 00 02 3B 01 38", R(1)},
       0,
       0,
       kNone,
       nullptr},
      {"CustomDataWrite",
       [=](auto c) {
         const uint8_t p[] = {0x75, 0x01};
         return kq_sc_CustomDataWrite(c, p, 2, 2);
       },
       {"02 00 03 82 75 01 F5", R(0, 2)},
       0,
       0,
       kNone,
       nullptr},
      {"ClearTouch", [=](auto c) { return kq_sc_ClearTouch(c); }, {"02 00 02 82 78 F8", R(0)}, 0, 0, kNone, nullptr},
      {"Sensor_Initial",
       [=](auto c) { return kq_sc_Sensor_Initial(c); },
       {"02 00 02 82 72 F2", R(0)},
       0,
       100,
       kNone,
       nullptr},
      {"Enter_FDT_Down_Mode", [=](auto c) { return kq_sc_Enter_FDT_Down_Mode(c); }, {kFdt, R(0)}, 0, 0, kNone, nullptr},
      {"AntiMistouch on",
       [=](auto c) { return kq_sc_AntiMistouch(c, true); },
       {"02 00 04 37 01 01 00 33", R(1)},
       0,
       1,
       kNone,
       nullptr},
      {"AntiMistouch off",
       [=](auto c) { return kq_sc_AntiMistouch(c, false); },
       {"02 00 04 37 01 01 01 32", R(1)},
       0,
       1,
       kNone,
       nullptr},
      {"CmdEnrollDiscard",
       [=](auto c) { return kq_sc_CmdEnrollDiscard(c); },
       {"02 00 01 A7 A6", R(0)},
       0,
       0,
       kNone,
       nullptr},
      {"SetupBootLoaderMode 1",
       [=](auto c) { return kq_sc_SetupBootLoaderMode(c, 1); },
       {"02 00 02 32 01 31", R(0)},
       0,
       300,
       kNone,
       nullptr},
      {"SetupBootLoaderMode 0",
       [=](auto c) { return kq_sc_SetupBootLoaderMode(c, 0); },
       {"02 00 02 32 00 30", R(0)},
       0,
       300,
       kNone,
       nullptr},
      {"GetSCFirmwareVersion",
       [=](auto c) { return kq_sc_GetSCFirmwareVersion(c); },
       {"02 00 01 30 31", R(128)},
       0,
       0,
       kNone,
       [&ctl] { EXPECT_EQ(std::string(g_versionInfo.mcuVersion), ctl.version); }},
      {"GetAlgVersion",
       [=](auto c) { return kq_sc_GetAlgVersion(c, text); },
       {"02 00 01 3C 3D", R(128)},
       0,
       0,
       kNone,
       [=, &ctl] { EXPECT_EQ(std::string(text), ctl.algVersion); }},
      {"GetFPFirmwareVersion",
       [=](auto c) { return kq_sc_GetFPFirmwareVersion(c, text); },
       {"02 00 01 31 30", R(128)},
       0,
       0,
       kNone,
       [=, &ctl] { EXPECT_EQ(std::string(text), ctl.fpVersion); }},
      {"GetSCUID",
       [=](auto c) { return kq_sc_GetSCUID(c, buf); },
       {"02 00 01 3D 3C", R(12)},
       0,
       0,
       kNone,
       [=] { EXPECT_EQ(hex(buf, 13), "5C 5C 5C 5C 5C 5C 5C 5C 5C 5C 5C 5C EE"); }},
      {"GetUpgradeSTCount",
       [=](auto c) { return kq_sc_GetUpgradeSTCount(c, buf); },
       {"02 00 01 3F 3E", R(2)},
       0,
       0,
       kNone,
       [=] { EXPECT_EQ(hex(buf, 3), "00 03 EE"); }},
      {"GetMkeysStateFromST",
       [=](auto c) { return kq_sc_GetMkeysStateFromST(c, buf, 20); },
       {"02 00 01 40 41", R(20)},
       0,
       0,
       kNone,
       [=] { EXPECT_EQ(buf[16], 0x4B); }},
      {"GetImageStateFromDev",
       [=](auto c) { return kq_sc_GetImageStateFromDev(c, buf, 2); },
       {"02 00 01 A6 A7", R(2)},
       0,
       0,
       kNone,
       [=] { EXPECT_EQ(hex(buf, 3), "01 00 EE"); }},
      {"ReadInfo_directly",
       [=](auto c) { return kq_sc_ReadInfo_directly(c, 3, buf, 1); },
       {kReadWidth, R(1)},
       0,
       0,
       kNone,
       [=] { EXPECT_EQ(buf[0], 80); }},
      {"WriteInfo", [=](auto c) { return kq_sc_WriteInfo(c, 48, 0xBB); }, {kWriteMarker, R(0)}, 0, 0, kNone, nullptr},
      {"ReadSfr 27",
       [=](auto c) { return kq_sc_ReadSfr(c, 27, buf); },
       {"02 00 02 84 1B 9D", R(1)},
       0,
       0,
       kNone,
       [=] { EXPECT_EQ(buf[0], 28); }},
      {"ReadSfr 28",
       [=](auto c) { return kq_sc_ReadSfr(c, 28, buf); },
       {"02 00 02 84 1C 9A", R(1)},
       0,
       0,
       kNone,
       nullptr},
      {"ReadSram",
       [=](auto c) { return kq_sc_ReadSram(c, 0x3400, buf, 6); },
       {"02 00 05 8B 34 00 00 06 BC", R(6, 7)},
       0,
       0,
       kNone,
       [=] { EXPECT_EQ(hex(buf, 7), "77 77 77 77 77 77 EE"); }},
      {"GetImage",
       [=](auto c) {
         // GetImage refuses to read unless the module-ready flag is set; an 8 x 6 sensor makes a
         // 48-byte read, so byte 47 holds data and byte 48 keeps the 0xEE fill.
         g_fpModuleReady = 1;
         c->sensorWidth = 8;
         c->sensorHeight = 6;
         return kq_sc_GetImage(c, buf, 64);
       },
       {"02 00 05 8B 34 00 00 30 8A", R(48, 7)},
       0,
       0,
       kNone,
       [=] { EXPECT_EQ(hex(buf + 47, 2), "77 EE"); }},
      {"FirmwareUpdateByTool",
       [=](auto c) { return kq_sc_FirmwareUpdateByTool(c, tool.data(), 8); },
       {"raw 02 04 03 33 02 01 A0 A1", R(0)},
       0,
       100,
       kNone,
       nullptr},
      {"query_st_status", [=](auto) { return kq_sc_query_st_status(); }, {kQuery, R(2)}, 0, 0, kNone, nullptr},
      {"st_config_power_mode 0",
       [=](auto c) { return kq_sc_st_config_power_mode(c, 0); },
       {kQuery, R(2)},
       0,
       0,
       kNone,
       nullptr},
      {"query_device_status",
       [=](auto c) { return kq_sc_query_device_status(c); },
       {kReadStatus, R(2)},
       0,
       0,
       kNone,
       nullptr},
      {"query_finger_status",
       [=](auto c) { return kq_sc_query_finger_status(c); },
       {kReadFinger, R(1)},
       0,
       0,
       kNone,
       nullptr},
      {"check_alive_perfect",
       [=](auto c) { return kq_sc_check_alive_perfect(c); },
       {kReadMarker, R(1)},
       0,
       0,
       kNone,
       nullptr},
      {"check_health",
       [=](auto c) {
         // Starts at 9 so the row proves that the call wrote 0 rather than leaving the value
         // alone.
         uint8_t woke = 9;
         NTSTATUS s = kq_sc_check_health(c, &woke);
         EXPECT_EQ(woke, 0);
         return s;
       },
       {kReadMarker, R(1)},
       0,
       0,
       kNone,
       nullptr},
      {"check_parameters",
       [=](auto c) { return kq_sc_check_parameters(c); },
       {kReadWidth, R(1), kReadHeight, R(1), kReadChipId, R(2), "02 00 01 3C 3D", R(128), "02 00 01 31 30", R(128)},
       0,
       0,
       kNone,
       nullptr},
      {"fp_chip_init",
       [=](auto c) { return kq_sc_fp_chip_init(c); },
       {kReadStatus,      R(2),   kReadWidth,    R(1), kReadHeight,  R(1), kReadChipId, R(2), "02 00 01 3C 3D", R(128),
        "02 00 01 31 30", R(128), kWriteStatus1, R(0), kWriteMarker, R(0), kReadStatus, R(2), kSleep,           R(0)},
       0,
       0,
       kNone,
       nullptr},
      {"config_power_mode 0",
       [=](auto c) { return kq_sc_config_power_mode(c, 0); },
       {kReadStatus, R(2)},
       0,
       0,
       kNone,
       nullptr},
      {"config_power_mode 1", [=](auto c) { return kq_sc_config_power_mode(c, 1); }, {kSleep, R(0)}, 0, 0, 0, nullptr},
      {"config_power_mode 2",
       [=](auto c) { return kq_sc_config_power_mode(c, 2); },
       {"02 00 04 87 54 01 01 D7", R(0)},
       0,
       0,
       kNone,
       [] { EXPECT_EQ(g_scRegs.reg84, 1); }},
      {"config_power_mode 3",
       [=](auto c) { return kq_sc_config_power_mode(c, 3); },
       {kReadStatus, R(2), "02 00 04 87 00 01 73 F1", R(0)},
       0,
       0,
       kNone,
       [] { EXPECT_EQ(g_scRegs.mode, 115); }},
      {"config_power_mode 4", [=](auto c) { return kq_sc_config_power_mode(c, 4); }, {kFdt, R(0)}, 0, 0, 0, nullptr},
      {"config_power_mode 5", [=](auto c) { return kq_sc_config_power_mode(c, 5); }, {}, 0, 0, 0, nullptr},
      {"config_power_mode 9", [=](auto c) { return kq_sc_config_power_mode(c, 9); }, {}, 0, 0, 0, nullptr},
      {"config_device_mode 1",
       [=](auto c) { return kq_sc_config_device_mode(c, 1); },
       {kReadStatus, R(2), kFdt, R(0)},
       0,
       0,
       0,
       [] { EXPECT_EQ(g_scRegs.deviceMode, 1); }},
      {"config_device_mode 6",
       [=](auto c) { return kq_sc_config_device_mode(c, 6); },
       {"02 00 04 87 00 01 6C EE", R(0)},
       0,
       0,
       kNone,
       [] { EXPECT_EQ(g_scRegs.deviceMode, 6); }},
      {"config_device_mode 7",
       [=](auto c) { return kq_sc_config_device_mode(c, 7); },
       {kReadStatus, R(2), "02 00 04 87 00 01 40 C2", R(0)},
       0,
       0,
       kNone,
       [] { EXPECT_EQ(g_scRegs.deviceMode, 7); }},
      {"config_device_mode 0",
       [=](auto c) { return kq_sc_config_device_mode(c, 0); },
       {kReadStatus, R(2), kSleep, R(0)},
       0,
       0,
       0,
       [] { EXPECT_EQ(g_scRegs.deviceMode, 0); }},
      {"config_device_mode 3",
       [=](auto c) { return kq_sc_config_device_mode(c, 3); },
       {kReadStatus, R(2), kSleep, R(0)},
       0,
       0,
       0,
       [] { EXPECT_EQ(g_scRegs.deviceMode, 3); }},
      {"init_poa_mode", [=](auto c) { return kq_sc_init_poa_mode(c); }, {kFdt, R(0)}, 0, 0, 0, nullptr},
      {"init_sleep_mode", [=](auto c) { return kq_sc_init_sleep_mode(c); }, {kSleep, R(0)}, 0, 0, 0, nullptr},
      {"check_DownloadSCFW",
       [=](auto c) {
         // The stored version text and the image name differ only in their final digits; the
         // download-check table shows that such a pair gives 0, and the row expects no traffic at
         // all.
         std::strcpy(g_versionInfo.mcuVersion, "VX61xx_APP_DE5401_USB_DEC_SV0.1_4641");
         return kq_sc_check_DownloadSCFW(c, "VX61xx_APP_DE5401_USB_DEC_SV0.1_4688");
       },
       {},
       0,
       0,
       0,
       nullptr},
  };
}

// With a healthy controller each row must match its wire, result and sleep exactly and log no
// error line.
TEST_F(CmdTest, EveryCommandSendsItsFrameAndReadsItsReply) {
  for (const CommandRow& row : commandTable(this, buf_, text_, ctl_)) {
    SCOPED_TRACE(row.name);
    // Called by hand because the framework ran SetUp only once for the whole loop.
    SetUp();
    EXPECT_EQ(run(row.call), row.result);
    EXPECT_EQ(fake_.trace, row.wire);
    EXPECT_EQ(elapsed_, row.sleptMs);
    if (row.check) row.check();
    // Rows that pass must leave no "[Driver] E " line, so an error logged on a path that still
    // succeeds shows up here.
    EXPECT_EQ(logged("[Driver] E "), 0u);
  }
}

// Reuses the same rows with the transport removed: nothing may reach the fake, and each row's
// withoutTransport status is expected instead.
TEST_F(CmdTest, WithoutTransportNothingIsSentAndTheNoTransportStatusComesBack) {
  for (const CommandRow& row : commandTable(this, buf_, text_, ctl_)) {
    SCOPED_TRACE(row.name);
    SetUp();
    // Removed after SetUp, which had installed the fake, and the log is cleared so only lines from
    // the call itself are counted.
    kq_sc_SetInterface(nullptr);
    debug_.clear();
    EXPECT_EQ(run(row.call), row.withoutTransport);
    EXPECT_TRUE(fake_.trace.empty());
    // Only rows that return the no-transport status must log the null-pointer line; rows that end
    // in 0 are not checked for it.
    if (row.withoutTransport == KQ_STATUS_NO_TRANSPORT) {
      EXPECT_GE(logged("'A required pointer is null.'."), 1u);
    }
  }
  // The transport wrappers themselves.
  uint16_t out = 0;
  // The low-level wrappers are checked directly, since they take no context and are not table
  // rows.
  EXPECT_EQ(kq_sc_WriteData(0x34, nullptr, 0), KQ_STATUS_NO_TRANSPORT);
  EXPECT_EQ(kq_sc_ReadData(buf_, 2, &out, 1), KQ_STATUS_NO_TRANSPORT);
  EXPECT_EQ(kq_sc_DataWrite(buf_, 2), KQ_STATUS_NO_TRANSPORT);
}

// ---- Version texts ----

TEST_F(CmdTest, VersionTextKeepsAtMost127BytesAndStaysTerminated) {
  // A length of 128 is one past what is kept: the text stops at 127 bytes and the byte after it
  // must be the terminator.
  struct Case {
    std::size_t length;
    std::size_t kept;
  } cases[] = {{0, 0}, {5, 5}, {127, 127}, {128, 127}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    SetUp();
    // The same length is used for both texts so one loop checks the controller version slot and
    // the caller's text buffer.
    ctl_.version.assign(c.length, 'V');
    ctl_.algVersion.assign(c.length, 'A');
    // ASSERT stops the case, so the length checks never run against a stale slot after a failed
    // read.
    ASSERT_EQ(run([](auto ctx) { return kq_sc_GetSCFirmwareVersion(ctx); }), 0);
    EXPECT_EQ(std::strlen(g_versionInfo.mcuVersion), c.kept);
    EXPECT_EQ(g_versionInfo.mcuVersion[c.kept], '\0');
    // The logged version must show only the kept bytes, so a 128-byte answer logs 127 'V's.
    EXPECT_EQ(logged("[Driver] I MCU fw version: " + std::string(c.kept, 'V')), 1u);
    ASSERT_EQ(run([this](auto ctx) { return kq_sc_GetAlgVersion(ctx, text_); }), 0);
    EXPECT_EQ(std::string(text_), std::string(c.kept, 'A'));
  }
}

// The controller version path returns the failed read, while the algorithm and sensor paths do not
// check the read status; the two kinds of path are treated separately below.
TEST_F(CmdTest, VersionReadFailures) {
  // The controller version: a failed read is returned and the slot keeps its text.
  std::strcpy(g_versionInfo.mcuVersion, "unknown");
  // One queued failed reply makes the only read of this call fail.
  fake_.replies.push_back({kNoReply, {}});
  EXPECT_EQ(run([](auto ctx) { return kq_sc_GetSCFirmwareVersion(ctx); }), kNoReply);
  EXPECT_STREQ(g_versionInfo.mcuVersion, "unknown");
  // The error line names the function and its source file, followed elsewhere in the line by the
  // failing step.
  EXPECT_EQ(logged("kq_sc_GetSCFirmwareVersion[kq_sc_cmd.cpp:"), 1u);
  EXPECT_EQ(logged("'kq_sc_ReadData fail.'."), 1u);

  // Algorithm and sensor texts: the read's status is not looked at; no reply gives an empty text.
  for (bool algorithm : {true, false}) {
    // No SetUp inside this loop: queued replies and write results are used up by each call, so the
    // second pass starts with empty queues.
    SCOPED_TRACE(algorithm);
    std::memset(text_, 'z', sizeof text_);
    // A failed read still gives status 0 and leaves the text empty rather than the 'z' fill.
    fake_.replies.push_back({kNoReply, {}});
    EXPECT_EQ(run([&](auto ctx) {
                return algorithm ? kq_sc_GetAlgVersion(ctx, text_) : kq_sc_GetFPFirmwareVersion(ctx, text_);
              }),
              0);
    // After this check a failed write is queued, and that failure is returned.
    EXPECT_STREQ(text_, "");
    // A failed write is returned.
    fake_.writeResults.push_back(kWriteFailed);
    EXPECT_EQ(run([&](auto ctx) {
                return algorithm ? kq_sc_GetAlgVersion(ctx, text_) : kq_sc_GetFPFirmwareVersion(ctx, text_);
              }),
              kWriteFailed);
  }
}

// Only exactly twelve UID bytes pass; eleven give STATUS_INTERNAL_ERROR without any error line
// being logged.
TEST_F(CmdTest, UidMustBeExactlyTwelveBytes) {
  for (std::size_t length : {11u, 12u}) {
    SCOPED_TRACE(length);
    SetUp();
    // The queued reply decides the length the fake controller would otherwise supply.
    fake_.replies.push_back({STATUS_SUCCESS, Bytes(length, 0x11)});
    EXPECT_EQ(run([this](auto ctx) { return kq_sc_GetSCUID(ctx, buf_); }),
              length == 12 ? STATUS_SUCCESS : STATUS_INTERNAL_ERROR);
    EXPECT_EQ(logged("[Driver] E "), 0u);
  }
}

// ---- Controller awake ----

TEST_F(CmdTest, ControllerStatusQuery) {
  // Only the reply bytes 55 AA mean awake (result 0); any other bytes, a short reply, a failed
  // read or a controller status error give 1 with one busy warning, while a failed request is
  // returned as its own status with no warning.
  struct Case {
    const char* name;
    FakeReply reply;
    NTSTATUS writeResult;
    int result;
    bool busyLine;
  } cases[] = {
      {"55 AA awake", {STATUS_SUCCESS, {0x55, 0xAA}}, STATUS_SUCCESS, 0, false},
      {"AA 55 not awake", {STATUS_SUCCESS, {0xAA, 0x55}}, STATUS_SUCCESS, 1, true},
      {"one byte", {STATUS_SUCCESS, {0x55}}, STATUS_SUCCESS, 1, true},
      {"read failed", {kNoReply, {}}, STATUS_SUCCESS, 1, true},
      {"controller status error", {STATUS_INTERNAL_ERROR, {}}, STATUS_SUCCESS, 1, true},
      {"request not sent", {}, kWriteFailed, kWriteFailed, false},
  };
  // Every case queues both a reply and a write result; in the last case the write fails first.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    fake_.replies.push_back(c.reply);
    fake_.writeResults.push_back(c.writeResult);
    // The query takes no context and works only through the installed transport.
    EXPECT_EQ(run([](auto) { return kq_sc_query_st_status(); }), c.result);
    EXPECT_EQ(logged("[Driver] W STM is busy now or sleeping."), c.busyLine ? 1u : 0u);
  }
}

// The wake loop for mode 0 sends at most eleven queries and logs one wake line after every query
// answered not awake except the last, so it logs ten lines at most; e.g. three not-awake answers
// give four queries and three lines.
TEST_F(CmdTest, ControllerWakeQueriesUpToElevenTimes) {
  struct Case {
    const char* name;
    int notAwake;      // queries answered "not awake" before an awake answer (11: never awake)
    bool lastNotSent;  // the last query cannot be sent
    NTSTATUS result;
    std::size_t wakeLines;
  } cases[] = {
      {"awake at once", 0, false, STATUS_SUCCESS, 0},
      {"awake at the fourth query", 3, false, STATUS_SUCCESS, 3},
      {"awake at the eleventh query", 10, false, STATUS_SUCCESS, 10},
      {"never awake", 11, false, KQ_STATUS_DEVICE_BUSY, 10},
      // Reported as a failure: the controller's state is not known.
      {"last query not sent", 10, true, kWriteFailed, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // Capped at eleven pushes, which is the query limit; after the queued answers the fake
    // controller answers awake.
    for (int i = 0; i < c.notAwake && i < 11; ++i) fake_.replies.push_back({STATUS_SUCCESS, {0xAA, 0x55}});
    // Ten good writes then a failure makes only the eleventh query fail; its write status is
    // returned instead of the busy status.
    if (c.lastNotSent) {
      for (int i = 0; i < 10; ++i) fake_.writeResults.push_back(STATUS_SUCCESS);
      fake_.writeResults.push_back(kWriteFailed);
    }
    EXPECT_EQ(run([](auto ctx) { return kq_sc_st_config_power_mode(ctx, 0); }), c.result);
    // Expected query count is one more than the not-awake answers, capped at eleven: never awake
    // sends eleven.
    const std::size_t queries = c.notAwake < 11 ? c.notAwake + 1 : 11;
    std::size_t frames = 0;
    for (const auto& entry : fake_.trace) frames += entry == kQuery;
    EXPECT_EQ(frames, queries);
    // Only a result equal to the busy status produces the two "can't wake" lines checked next.
    EXPECT_EQ(logged("[Driver] I Wake up the stm device..."), c.wakeLines);
    const bool busy = c.result == KQ_STATUS_DEVICE_BUSY;
    EXPECT_EQ(logged("can't wake up the sc device."), busy ? 1u : 0u);
    EXPECT_EQ(logged("'The sc device is currently busy.'."), busy ? 1u : 0u);
  }
  // Any other mode only logs.
  SetUp();
  // A mode other than 0 sends nothing and returns success after one warning.
  EXPECT_EQ(run([](auto ctx) { return kq_sc_st_config_power_mode(ctx, 1); }), STATUS_SUCCESS);
  EXPECT_TRUE(fake_.trace.empty());
  EXPECT_EQ(logged("[Driver] W unknown power mode."), 1u);
}

// ---- Sensor registers ----

TEST_F(CmdTest, StatusAndFingerRegisters) {
  // Register 1 reads ready (0) only for A5 5A; a finger register of 0x03 counts as present and
  // 0x00 as absent; failed reads return their status.
  struct Case {
    const char* name;
    uint8_t reg;
    FakeReply reply;
    int result;
  } cases[] = {
      {"status A5 5A ready", KQ_SC_REG_STATUS, {STATUS_SUCCESS, {0xA5, 0x5A}}, 0},
      {"status 5A A5 not ready", KQ_SC_REG_STATUS, {STATUS_SUCCESS, {0x5A, 0xA5}}, 1},
      {"status read failed", KQ_SC_REG_STATUS, {STATUS_INTERNAL_ERROR, {}}, STATUS_INTERNAL_ERROR},
      {"finger present", KQ_SC_REG_FINGER, {STATUS_SUCCESS, {0x03}}, 1},
      {"no finger", KQ_SC_REG_FINGER, {STATUS_SUCCESS, {0x00}}, 0},
      {"finger read failed", KQ_SC_REG_FINGER, {kNoReply, {}}, kNoReply},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // A failed read is tried three times in all.
    const int attempts = NT_SUCCESS(c.reply.status) ? 1 : 3;
    for (int i = 0; i < attempts; ++i) fake_.replies.push_back(c.reply);
    const int result = run([&](auto ctx) {
      return c.reg == KQ_SC_REG_STATUS ? kq_sc_query_device_status(ctx) : kq_sc_query_finger_status(ctx);
    });
    EXPECT_EQ(result, c.result);
    // Two trace entries per attempt: one frame, one read.
    EXPECT_EQ(fake_.trace.size(), 2u * attempts);
    EXPECT_EQ(logged("'kq_sc_read_app_info_directly fail.'."), NT_SUCCESS(c.reply.status) ? 0u : 1u);
  }
}

// The register 2 shadow is what the driver last knew of the controller's latched touch: a finger read sets it, and
// it goes back to 0 only when the driver itself has the controller drop the touch (custom 0x78, or an image state
// read). A command that failed leaves it set.
TEST_F(CmdTest, FingerShadowFollowsTheTouchTheDriverDrops) {
  // drop takes the context and buf_ so the image-state case has somewhere to put its two bytes.
  struct Case {
    const char* name;
    std::function<NTSTATUS(CBiometricDevice*, uint8_t*)> drop;
    FakeReply reply;
    uint8_t shadow;
  } cases[] = {
      {"clear touch", [](auto ctx, auto) { return kq_sc_ClearTouch(ctx); }, {STATUS_SUCCESS, {}}, 0},
      {"clear touch failed", [](auto ctx, auto) { return kq_sc_ClearTouch(ctx); }, {STATUS_INTERNAL_ERROR, {}}, 1},
      {"image state",
       [](auto ctx, auto b) { return kq_sc_GetImageStateFromDev(ctx, b, 2); },
       {STATUS_SUCCESS, {0x01, 0x00}},
       0},
      {"image state failed", [](auto ctx, auto b) { return kq_sc_GetImageStateFromDev(ctx, b, 2); }, {kNoReply, {}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // A finger read of 0x01 first sets the register 2 shadow to 1 and a nonzero latch number in
    // g_touchSeen.
    fake_.replies.push_back({STATUS_SUCCESS, {0x01}});
    ASSERT_EQ(run([](auto ctx) { return kq_sc_query_finger_status(ctx); }), 1);
    ASSERT_EQ(g_scRegs.finger, 1);
    // Kept so the failed cases can prove the latch number is unchanged, not merely nonzero.
    const uint32_t seen = g_touchSeen;
    ASSERT_NE(seen, 0u);
    fake_.replies.push_back(c.reply);
    // The drop command returns its reply's own status, success or failure.
    EXPECT_EQ(run([&](auto ctx) { return c.drop(ctx, buf_); }), c.reply.status);
    EXPECT_EQ(g_scRegs.finger, c.shadow);
    // A successful drop clears both the shadow and the latch number; a failed one leaves both as
    // they were.
    EXPECT_EQ(g_touchSeen, c.shadow != 0 ? seen : 0u);
  }
}

// The latch the driver has seen (what a capture request takes as already there): finger reads that find the same
// latch keep its number, and a failed read changes nothing; a read that finds none forgets it, and the next latch
// found is another one.
TEST_F(CmdTest, ALatchKeepsItsNumberUntilAReadFindsNone) {
  // The three replies a finger read can meet: a touch, no touch and no answer.
  const FakeReply finger{STATUS_SUCCESS, {0x01}};
  const FakeReply none{STATUS_SUCCESS, {0x00}};
  const FakeReply failed{kNoReply, {}};
  // A failed reply is queued three times because a failed register read is retried three times;
  // the lambda returns the latch number after the read.
  auto read = [&](const FakeReply& reply) {
    for (int i = 0; i < (NT_SUCCESS(reply.status) ? 1 : 3); ++i) fake_.replies.push_back(reply);
    run([](auto ctx) { return kq_sc_query_finger_status(ctx); });
    return g_touchSeen.load();
  };
  // No touch seen yet gives latch 0.
  EXPECT_EQ(read(none), 0u);
  const uint32_t first = read(finger);
  ASSERT_NE(first, 0u);
  EXPECT_EQ(read(finger), first);
  // A failed read leaves the latch number in place.
  EXPECT_EQ(read(failed), first);
  EXPECT_EQ(read(none), 0u);
  // After a read that finds none, the next touch gets a number different from the first.
  const uint32_t second = read(finger);
  EXPECT_NE(second, 0u);
  EXPECT_NE(second, first);
}

TEST_F(CmdTest, ReadInfoMakesUpToThreeAttempts) {
  // writes and replies are scripts for the three attempts; frames counts the width frames sent.
  struct Case {
    const char* name;
    std::vector<NTSTATUS> writes;
    std::vector<FakeReply> replies;
    NTSTATUS result;
    std::size_t frames;
  } cases[] = {
      {"first attempt", {}, {{STATUS_SUCCESS, {80}}}, STATUS_SUCCESS, 1},
      {"write fails twice", {kWriteFailed, kWriteFailed}, {{STATUS_SUCCESS, {80}}}, STATUS_SUCCESS, 3},
      {"read fails once", {}, {{kNoReply, {}}, {STATUS_SUCCESS, {80}}}, STATUS_SUCCESS, 2},
      {"all reads fail", {}, {{kNoReply, {}}, {kNoReply, {}}, {STATUS_FAIL_CHECK, {}}}, STATUS_FAIL_CHECK, 3},
      {"last write fails",
       {STATUS_SUCCESS, STATUS_SUCCESS, kWriteFailed},
       {{kNoReply, {}}, {kNoReply, {}}},
       kWriteFailed,
       3},
  };
  // A failed write uses up an attempt without a read, so two failed writes and a good third
  // attempt still send three frames.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // assign replaces whatever the fresh fake held, so each case starts with exactly its own
    // script.
    fake_.writeResults.assign(c.writes.begin(), c.writes.end());
    fake_.replies.assign(c.replies.begin(), c.replies.end());
    EXPECT_EQ(run([this](auto ctx) { return kq_sc_ReadInfo_directly(ctx, 3, buf_, 1); }), c.result);
    std::size_t frames = 0;
    for (const auto& entry : fake_.trace) frames += entry == kReadWidth;
    // After three failed reads the third attempt's status is returned, and when the last write
    // fails its status wins over the earlier read failures.
    EXPECT_EQ(frames, c.frames);
    if (NT_SUCCESS(c.result)) {
      EXPECT_EQ(buf_[0], 80);
    }
  }
}

TEST_F(CmdTest, SensorWakePasses) {
  // The fake controller turns ready only after wakesNeeded wake commands; each pass sends two wake
  // commands and sleeps 15 ms, for at most ten passes.
  struct Case {
    const char* name;
    int wakesNeeded;    // 0x70 commands until register 1 reads ready; 0: ready already
    NTSTATUS failWake;  // result of the first wake command
    NTSTATUS result;
    std::size_t wakes;
    uint64_t sleptMs;
  } cases[] = {
      {"ready already", 0, STATUS_SUCCESS, STATUS_SUCCESS, 0, 0},
      {"ready after one pass", 2, STATUS_SUCCESS, STATUS_SUCCESS, 2, 15},
      {"ready after the third pass", 5, STATUS_SUCCESS, STATUS_SUCCESS, 6, 45},
      {"ready after the tenth pass", 20, STATUS_SUCCESS, STATUS_SUCCESS, 20, 150},
      {"never ready", 1000, STATUS_SUCCESS, KQ_STATUS_DEVICE_BUSY, 20, 150},
      {"wake command fails", 1000, kWriteFailed, kWriteFailed, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // Cases needing a wake start with status 5A A5, the not-ready answer, so mode 0 has to wake
    // the sensor.
    if (c.wakesNeeded > 0) {
      ctl_.status[0] = 0x5A;
      ctl_.status[1] = 0xA5;
      ctl_.wakesNeeded = c.wakesNeeded;
    }
    // Write order is the status read, then the first wake command; failWake therefore hits only
    // the first wake.
    fake_.writeResults.push_back(STATUS_SUCCESS);  // the status read
    fake_.writeResults.push_back(c.failWake);
    EXPECT_EQ(run([](auto ctx) { return kq_sc_config_power_mode(ctx, 0); }), c.result);
    std::size_t wakes = 0;
    std::size_t queries = 0;
    for (const auto& entry : fake_.trace) {
      wakes += entry == kWake;
      queries += entry == kReadStatus;
    }
    EXPECT_EQ(wakes, c.wakes);
    if (NT_SUCCESS(c.failWake)) {
      // E.g. wakesNeeded 5: passes of two commands reach ready at the third pass, six wakes, 45 ms
      // and four status reads.
      EXPECT_EQ(queries, 1 + c.wakes / 2);  // one read before, one after every pass
    }
    // A wake command that fails returns at once, before any sleep, so that case expects 0 ms.
    EXPECT_EQ(elapsed_, c.sleptMs);
    const bool busy = c.result == KQ_STATUS_DEVICE_BUSY;
    EXPECT_EQ(logged("can't wake up the device."), busy ? 1u : 0u);
    EXPECT_EQ(logged("'The device is currently busy.'."), busy ? 1u : 0u);
    EXPECT_EQ(logged("'kq_sc_CustomDataWrite fail.'."), NT_SUCCESS(c.failWake) ? 0u : 1u);
  }
}

TEST_F(CmdTest, SensorParameters) {
  // Width and height are each accepted from 1 to 160; 0 logs "wrong resolution", and over 160 logs
  // "exceed".
  struct Case {
    uint8_t width, height;
    NTSTATUS result;
    const char* line;
  } cases[] = {
      {80, 64, STATUS_SUCCESS, "[Driver] I sensor resolution\t\t: 80 x 64."},
      {160, 160, STATUS_SUCCESS, "[Driver] I sensor resolution\t\t: 160 x 160."},
      {1, 1, STATUS_SUCCESS, "[Driver] I sensor resolution\t\t: 1 x 1."},
      {0, 64, STATUS_INTERNAL_ERROR, "wrong resolution 0 x 64."},
      {80, 0, STATUS_INTERNAL_ERROR, "wrong resolution 80 x 0."},
      {161, 80, STATUS_INTERNAL_ERROR, "sensor resolution exceed 161 x 80."},
      {80, 161, STATUS_INTERNAL_ERROR, "sensor resolution exceed 80 x 161."},
      {200, 255, STATUS_INTERNAL_ERROR, "sensor resolution exceed 200 x 255."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    SetUp();
    ctl_.regs[KQ_SC_REG_WIDTH] = c.width;
    ctl_.regs[KQ_SC_REG_HEIGHT] = c.height;
    EXPECT_EQ(run([](auto ctx) { return kq_sc_check_parameters(ctx); }), c.result);
    EXPECT_EQ(logged(c.line), 1u);
    // The chip id is read before the size is judged, so it is set on both paths.
    EXPECT_EQ(ctx_.chipId, 0x1234);  // register 5 as read, little-endian
    if (NT_SUCCESS(c.result)) {
      EXPECT_EQ(ctx_.sensorWidth, c.width);
      EXPECT_EQ(ctx_.sensorHeight, c.height);
      EXPECT_EQ(ctx_.imageSize, c.width * c.height);
      EXPECT_EQ(logged("[Driver] I sensor chipID\t\t\t\t\t: 0x1234"), 1u);
      EXPECT_EQ(logged("[Driver] I algorithm version\t\t: alg 1.2"), 1u);
      EXPECT_EQ(logged("[Driver] I sensor fw version\t\t: fp 3.4"), 1u);
    } else {
      // A refused size never becomes the sensor size.
      EXPECT_EQ(ctx_.sensorWidth, 80);
      // Sizes stay at the fresh context's 80 x 128 and imageSize at 0 when the size is refused.
      EXPECT_EQ(ctx_.sensorHeight, 128);
      EXPECT_EQ(ctx_.imageSize, 0);
      // Six entries are the width, height and chip id reads, each a frame and a read; the version
      // texts are not read.
      EXPECT_EQ(fake_.trace.size(), 6u);  // no version texts read
    }
  }
}

TEST_F(CmdTest, RefusedSensorSizeKeepsTheImageReadInsideTheOldSize) {
  // The refused 200 x 255 size would need far more than this buffer; the image read must stay
  // within the 80 x 128 still in the context.
  g_fpModuleReady = 1;
  ctl_.regs[KQ_SC_REG_WIDTH] = 200;
  ctl_.regs[KQ_SC_REG_HEIGHT] = 255;
  ASSERT_EQ(run([](auto ctx) { return kq_sc_check_parameters(ctx); }), STATUS_INTERNAL_ERROR);
  // 80 * 128 = 10240 bytes, the old size, which the expected R(10240, 7) read matches.
  std::vector<uint8_t> image(80 * 128);
  fake_.trace.clear();
  EXPECT_EQ(run([&](auto ctx) { return kq_sc_GetImage(ctx, image.data(), static_cast<uint16_t>(image.size())); }),
            STATUS_SUCCESS);
  // Trace was cleared after the parameter check, so only the image read remains.
  EXPECT_EQ(fake_.trace, (std::vector<std::string>{"02 00 05 8B 34 00 28 00 92", R(10240, 7)}));
}

TEST_F(CmdTest, SensorParameterReadFailureIsReturned) {
  // Height unreadable: three attempts, then the failure; the context keeps its size.
  fake_.replies.push_back({STATUS_SUCCESS, {100}});
  // Width reads 100, then three failed height reads use up all attempts for that register.
  for (int i = 0; i < 3; ++i) fake_.replies.push_back({kNoReply, {}});
  EXPECT_EQ(run([](auto ctx) { return kq_sc_check_parameters(ctx); }), kNoReply);
  EXPECT_EQ(logged("'kq_sc_read_app_info_directly fail.'."), 1u);
  // Neither dimension is stored, not even the width that read correctly.
  EXPECT_EQ(ctx_.sensorWidth, 80);
  EXPECT_EQ(ctx_.sensorHeight, 128);
}

// ---- Health ----

TEST_F(CmdTest, HealthCheckPaths) {
  // setup changes the fake or controller before the call; lines lists messages logged once; dead
  // counts the "device is dead." warnings.
  struct Case {
    const char* name;
    std::function<void(CmdTest&)> setup;
    NTSTATUS result;
    uint8_t woke;
    std::vector<const char*> lines;  // each logged exactly once
    std::size_t dead;                // "device is dead." count
  };
  // "marker in place" sends only the marker read, and woke stays 0 because no reset was seen.
  const Case cases[] = {
      {"marker in place", [](CmdTest&) {}, STATUS_SUCCESS, 0, {}, 0},
      {"marker lost, chip fine: rewrite 1 and 0xBB",
       [](CmdTest& t) { t.ctl_.regs[KQ_SC_REG_ALIVE] = 0; },
       STATUS_SUCCESS,
       1,
       {"[Driver] I device is reset."},
       0},
      {"marker back after the wake",
       [](CmdTest& t) {
         // Only the first marker read sees 0; the fake controller then answers with the marker
         // set, so woke becomes 1 without a reset line.
         t.fake_.replies.push_back({STATUS_SUCCESS, {0x00}});
       },
       STATUS_SUCCESS,
       1,
       {},
       0},
      {"chip check B8 62",
       [](CmdTest& t) {
         // Marker lost and the chip check reads B8 62, which every pass refuses, ending in one
         // dead warning.
         t.ctl_.regs[KQ_SC_REG_ALIVE] = 0;
         t.ctl_.chipCheck[0] = 0xB8;
         t.ctl_.chipCheck[1] = 0x62;
       },
       STATUS_INTERNAL_ERROR,
       1,
       {},
       1},
      {"three busy passes",
       [](CmdTest& t) {
         // The sensor never turns ready across the passes, so the result is an internal error with
         // woke left 0.
         t.ctl_.regs[KQ_SC_REG_ALIVE] = 0;
         t.ctl_.status[0] = 0x5A;
         t.ctl_.status[1] = 0xA5;
         t.ctl_.wakesNeeded = 100000;
       },
       STATUS_INTERNAL_ERROR,
       0,
       {},
       1},
      {"marker unreadable",
       [](CmdTest& t) {
         // All three attempts of the marker read fail; the read's status is returned with a
         // communication error line.
         for (int i = 0; i < 3; ++i) t.fake_.replies.push_back({kNoReply, {}});
       },
       kNoReply,
       0,
       {"A communication error may have occurred."},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    c.setup(*this);
    // Preset to 9 so every case proves the function wrote woke.
    uint8_t woke = 9;
    EXPECT_EQ(run([&](auto ctx) { return kq_sc_check_health(ctx, &woke); }), c.result);
    EXPECT_EQ(woke, c.woke);
    EXPECT_EQ(logged("[Driver] I Health checking..."), 1u);
    // Streamed line text names the failing message when the count is wrong.
    for (const char* line : c.lines) EXPECT_EQ(logged(line), 1u) << line;
    EXPECT_EQ(logged("[Driver] W device is dead."), c.dead);
  }
}

TEST_F(CmdTest, HealthCheckRewritesTheMarkerAfterASensorReset) {
  // Marker 0 with an otherwise healthy chip: the reset path runs once.
  ctl_.regs[KQ_SC_REG_ALIVE] = 0;
  uint8_t woke = 0;
  ASSERT_EQ(run([&](auto ctx) { return kq_sc_check_health(ctx, &woke); }), STATUS_SUCCESS);
  // Order: marker read, status read, chip check, marker read again, then register 1 written with 1
  // and the marker written back with 0xBB.
  EXPECT_EQ(fake_.trace, (std::vector<std::string>{kReadMarker, R(1), kReadStatus, R(2), kReadChipCheck, R(2),
                                                   kReadMarker, R(1), kWriteStatus1, R(0), kWriteMarker, R(0)}));
  EXPECT_EQ(ctl_.regs[KQ_SC_REG_ALIVE], 0xBB);
  EXPECT_EQ(g_scRegs.markerWritten, 0xBB);
  EXPECT_EQ(g_scRegs.statusWritten, 1);
}

TEST_F(CmdTest, HealthCheckWithWrongChipFailsEveryPass) {
  // Same chip check bytes as the table case, here counting passes: each of the three reads its
  // chip check and logs its own line.
  ctl_.regs[KQ_SC_REG_ALIVE] = 0;
  ctl_.chipCheck[0] = 0xB8;
  ctl_.chipCheck[1] = 0x62;
  uint8_t woke = 0;
  EXPECT_EQ(run([&](auto ctx) { return kq_sc_check_health(ctx, &woke); }), STATUS_INTERNAL_ERROR);
  // b862 is the two chip check bytes as logged.
  EXPECT_EQ(logged("The ChipID(b862) is not correct."), 3u);
  std::size_t chipReads = 0;
  for (const auto& entry : fake_.trace) chipReads += entry == kReadChipCheck;
  EXPECT_EQ(chipReads, 3u);
}

TEST_F(CmdTest, HealthCheckOnASilentSensorEndsAsACommunicationError) {
  // Marker lost and status 5A A5, so every pass has to send a wake command.
  ctl_.regs[KQ_SC_REG_ALIVE] = 0;
  ctl_.status[0] = 0x5A;
  ctl_.status[1] = 0xA5;
  // Every wake command fails to go out: each pass sleeps 10 ms and ends with that failure.
  fake_.handler = [this](const drvtest::FakeTransport::Request& r) { return ctl_.answer(r); };
  // Pass 0 has two reads before its wake command (marker and status); later passes have one.
  for (int pass = 0; pass < 3; ++pass) {
    fake_.writeResults.push_back(STATUS_SUCCESS);  // marker or status read
    if (pass == 0) fake_.writeResults.push_back(STATUS_SUCCESS);
    fake_.writeResults.push_back(kWriteFailed);  // the wake command
  }
  uint8_t woke = 0;
  EXPECT_EQ(run([&](auto ctx) { return kq_sc_check_health(ctx, &woke); }), kWriteFailed);
  // Three passes of 10 ms each; the result is the wake write's failure, not a dead device.
  EXPECT_EQ(elapsed_, 30u);
  EXPECT_EQ(logged("A communication error may have occurred."), 1u);
  EXPECT_EQ(logged("[Driver] W device is dead."), 0u);
}

// ---- Device and power modes ----

TEST_F(CmdTest, GestureModeTwiceLogsTheSwitchOnce) {
  // The switch line is logged once, yet both calls send the status read and the mode write.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(run([](auto ctx) { return kq_sc_config_device_mode(ctx, 7); }), 0);
  EXPECT_EQ(logged("[Driver] I switch to 'KQ_DEVICE_MODE_GESTURE' mode."), 1u);
  // One gesture switch: status read, then the mode register write.
  const std::vector<std::string> once = {kReadStatus, R(2), "02 00 04 87 00 01 40 C2", R(0)};
  std::vector<std::string> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(fake_.trace, twice);
  // Another mode in between logs again.
  EXPECT_EQ(run([](auto ctx) { return kq_sc_config_device_mode(ctx, 6); }), 0);
  // Changing to mode 6 in between makes the next gesture switch log again.
  EXPECT_EQ(run([](auto ctx) { return kq_sc_config_device_mode(ctx, 7); }), 0);
  EXPECT_EQ(logged("[Driver] I switch to 'KQ_DEVICE_MODE_GESTURE' mode."), 2u);
  EXPECT_EQ(logged("[Driver] I switch to 'KQ_DEVICE_MODE_SCAN_IMAGE' mode."), 1u);
}

TEST_F(CmdTest, DeviceModeFailures) {
  // modeAfter is the device-mode shadow after the call; line is the expected error line or
  // nullptr.
  struct Case {
    const char* name;
    int mode;
    std::vector<NTSTATUS> writes;
    NTSTATUS result;
    int modeAfter;
    const char* line;
  } cases[] = {
      {"scan image write fails", 6, {kWriteFailed}, kWriteFailed, 5, "'kq_sc_write_app_info fail.'."},
      {"gesture wake fails",
       7,
       {STATUS_SUCCESS, STATUS_SUCCESS, STATUS_SUCCESS, kWriteFailed},
       kWriteFailed,
       5,
       "'wakeup the device fail.'."},
      {"gesture write fails", 7, {STATUS_SUCCESS, kWriteFailed}, kWriteFailed, 5, "'kq_sc_write_app_info fail.'."},
      // Finger-detect and sensor modes take the mode whatever the result.
      {"sensor mode, sleep command fails", 0, {STATUS_SUCCESS, kWriteFailed}, STATUS_SUCCESS, 0, nullptr},
      {"finger-detect mode, commands fail",
       1,
       {kWriteFailed, kWriteFailed, kWriteFailed, kWriteFailed},
       STATUS_SUCCESS,
       1,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // Preset to 5, a value no case asks for, so a failed switch is seen as leaving it unchanged.
    g_scRegs.deviceMode = 5;
    // The gesture wake case ignores its own writes list: the status read succeeds and the first
    // wake command fails on a not-ready sensor; the four entries only select this branch.
    if (c.mode == 7 && c.writes.size() == 4) {
      // Sensor not ready: the wake command is needed, and it fails.
      ctl_.status[0] = 0x5A;
      ctl_.status[1] = 0xA5;
      // Status read succeeds, the first wake command fails.
      fake_.writeResults.assign({STATUS_SUCCESS, kWriteFailed});
    } else {
      fake_.writeResults.assign(c.writes.begin(), c.writes.end());
    }
    EXPECT_EQ(run([&](auto ctx) { return kq_sc_config_device_mode(ctx, c.mode); }), c.result);
    // Modes 0 and 1 take the mode even when their commands fail, as the table expects.
    EXPECT_EQ(g_scRegs.deviceMode, c.modeAfter);
    if (c.line != nullptr) {
      EXPECT_EQ(logged(c.line), 1u);
    }
  }
}

TEST_F(CmdTest, DeepSleepReportsTheWakeResultAfterWritingTheMode) {
  // A sensor that never turns ready makes the wake for deep sleep give the busy status.
  ctl_.status[0] = 0x5A;
  ctl_.status[1] = 0xA5;
  ctl_.wakesNeeded = 100000;
  // The mode is still written; the busy status is returned afterward.
  EXPECT_EQ(run([](auto ctx) { return kq_sc_config_power_mode(ctx, 3); }), KQ_STATUS_DEVICE_BUSY);
  EXPECT_EQ(fake_.trace.back(), R(0));
  EXPECT_EQ(fake_.trace[fake_.trace.size() - 2], "02 00 04 87 00 01 73 F1");
  EXPECT_EQ(logged("[Driver] I switch to 'KQ_POWER_MODE_DEEP_SLEEP' mode."), 1u);
  // Register 0 holds 115 after the call, the same value the mode 3 row leaves in g_scRegs.mode.
  EXPECT_EQ(ctl_.regs[KQ_SC_REG_MODE], 115);
}

TEST_F(CmdTest, ChipInitFailuresAreLoggedAndReturned) {
  // setup breaks one step of chip init; line is its error message.
  struct Case {
    const char* name;
    std::function<void(CmdTest&)> setup;
    NTSTATUS result;
    const char* line;
  };
  const Case cases[] = {
      {"sensor does not wake",
       [](CmdTest& t) {
         // Only the first status byte changes, which is enough for the status to read not ready.
         t.ctl_.status[0] = 0x5A;
         t.ctl_.wakesNeeded = 100000;
       },
       KQ_STATUS_DEVICE_BUSY, "'Wake up fail.'."},
      {"bad parameters", [](CmdTest& t) { t.ctl_.regs[KQ_SC_REG_WIDTH] = 0; }, STATUS_INTERNAL_ERROR,
       "'kq_sc_check_parameters error.'."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    c.setup(*this);
    EXPECT_EQ(run([](auto ctx) { return kq_sc_fp_chip_init(ctx); }), c.result);
    EXPECT_EQ(logged(c.line), 1u);
    // Both failures stop before register 1 is written, so it keeps 0.
    EXPECT_EQ(ctl_.regs[KQ_SC_REG_STATUS], 0);  // register 1 not written
  }
  // A clean run with the healthy controller for comparison.
  SetUp();
  EXPECT_EQ(run([](auto ctx) { return kq_sc_fp_chip_init(ctx); }), STATUS_SUCCESS);
  EXPECT_EQ(logged("[Driver] I checking for FP firmware..."), 1u);
  EXPECT_EQ(ctl_.regs[KQ_SC_REG_STATUS], 1);
  EXPECT_EQ(ctl_.regs[KQ_SC_REG_ALIVE], 0xBB);
  // The successful init ends with the sleep command, and the device-mode shadow reads 0.
  EXPECT_EQ(g_scRegs.deviceMode, 0);
}

// ---- Image ----

TEST_F(CmdTest, ImageReadChecks) {
  // ready sets the module flag; buffer chooses a real or null pointer; length is the size passed.
  struct Case {
    const char* name;
    bool ready;
    bool buffer;
    uint16_t length;
    NTSTATUS result;
    const char* line;
  } cases[] = {
      {"module not ready", false, true, 80 * 128, KQ_STATUS_DEVICE_NOT_READY, "[Driver] W FP module is not ready."},
      {"no buffer", true, false, 80 * 128, KQ_STATUS_NO_TRANSPORT, "'A required pointer is null.'."},
      {"buffer one byte short", true, true, 80 * 128 - 1, STATUS_INVALID_BUFFER_SIZE,
       "[Driver] W The buf is not enough."},
      {"exact buffer", true, true, 80 * 128, STATUS_SUCCESS, nullptr},
  };
  // One byte larger than the image so a check can prove the read stops at 10240 bytes.
  std::vector<uint8_t> image(80 * 128 + 1, 0xEE);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // Each case sets the flag after SetUp so it is checked before the pointer and the size.
    g_fpModuleReady = c.ready ? 1 : 0;
    EXPECT_EQ(run([&](auto ctx) { return kq_sc_GetImage(ctx, c.buffer ? image.data() : nullptr, c.length); }),
              c.result);
    if (c.line != nullptr) {
      EXPECT_EQ(logged(c.line), 1u);
      // Refused reads send nothing.
      EXPECT_TRUE(fake_.trace.empty());
    } else {
      EXPECT_EQ(fake_.trace, (std::vector<std::string>{"02 00 05 8B 34 00 28 00 92", R(10240, 7)}));
      EXPECT_EQ(image[10239], 0x77);
      // The byte past the image keeps 0xEE.
      EXPECT_EQ(image[10240], 0xEE);
    }
  }
}

// ---- Tool data ----

TEST_F(CmdTest, ToolDataRetriesAndLeavesBootLoaderModeOnFailure) {
  // Same eight bytes as the command table row.
  const Bytes data = hex("02 04 03 33 02 01 A0 A1");
  const std::string raw = "raw 02 04 03 33 02 01 A0 A1";
  // Same frame as the SetupBootLoaderMode 0 row, sent when the tool data never goes out.
  const std::string leave = "02 00 02 32 00 30";
  struct Case {
    const char* name;
    std::vector<NTSTATUS> writes;
    std::vector<FakeReply> replies;
    NTSTATUS result;
    std::vector<std::string> wire;
    std::size_t retryLines;
    const char* line;
  } cases[] = {
      {"third retry succeeds",
       {kWriteFailed, kWriteFailed, kWriteFailed},
       {},
       STATUS_SUCCESS,
       {raw, raw, raw, raw, R(0)},
       3,
       nullptr},
      {"every write fails",
       {kWriteFailed, kWriteFailed, kWriteFailed, kWriteFailed},
       {},
       kWriteFailed,
       {raw, raw, raw, raw, leave, R(0)},
       3,
       nullptr},
      {"leaving boot-loader mode fails too",
       {kWriteFailed, kWriteFailed, kWriteFailed, kWriteFailed},
       {{STATUS_INTERNAL_ERROR, {}}},
       STATUS_INTERNAL_ERROR,
       {raw, raw, raw, raw, leave, R(0)},
       3,
       "'exit bootloader mode failed.'."},
      {"no answer", {}, {{kNoReply, {}}}, kNoReply, {raw, R(0), leave, R(0)}, 0, "'kq_sc_read_st fail.'."},
  };
  // The tool data write is retried three times after the first failure, logging one retry line
  // each time; if all four fail, the leave frame is sent and the write failure returned unless
  // leaving also fails.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    fake_.writeResults.assign(c.writes.begin(), c.writes.end());
    fake_.replies.assign(c.replies.begin(), c.replies.end());
    EXPECT_EQ(run([&](auto ctx) { return kq_sc_FirmwareUpdateByTool(ctx, data.data(), 8); }), c.result);
    EXPECT_EQ(fake_.trace, c.wire);
    // The retry line includes the failing status in hex.
    EXPECT_EQ(logged("[Driver] W 'kq_sc_DataWrite(cmd_para, ParaSize)' failed(c0000001), try again ("), c.retryLines);
    if (c.line != nullptr) {
      EXPECT_EQ(logged(c.line), 1u);
    }
  }
}

// ---- Failure lines of the exchange pattern ----

TEST_F(CmdTest, ExchangeFailuresNameTheFunctionAndTheStep) {
  // failWrite picks a failed write or a failed read; line is the part of the error message that
  // must appear once.
  struct Case {
    const char* name;
    std::function<int64_t(CBiometricDevice*)> call;
    bool failWrite;
    const char* line;
  };
  // The GetSCUID cases split one failed write into the function-name part and the step text part
  // of its error.
  const Case cases[] = {
      {"GetSCUID write", [this](auto c) { return kq_sc_GetSCUID(c, buf_); }, true,
       "E error at CBiometricDevice::kq_sc_GetSCUID[kq_sc_cmd.cpp:"},
      {"GetSCUID write text", [this](auto c) { return kq_sc_GetSCUID(c, buf_); }, true, "'kq_sc_write_cmd fail.'."},
      {"GetSCUID read", [this](auto c) { return kq_sc_GetSCUID(c, buf_); }, false, "'kq_sc_ReadData fail.'."},
      {"EnrollDiscard read", [](auto c) { return kq_sc_CmdEnrollDiscard(c); }, false, "'kq_sc_read_st fail.'."},
      {"WriteInfo write", [](auto c) { return kq_sc_WriteInfo(c, 0, 1); }, true, "'kq_sc_WriteData fail.'."},
      {"WriteInfo read", [](auto c) { return kq_sc_WriteInfo(c, 0, 1); }, false, "'kq_sc_read_st fail.'."},
      {"ReadSram write", [this](auto c) { return kq_sc_ReadSram(c, 0x3400, buf_, 4); }, true,
       "'kq_sc_WriteData fail.'."},
      {"CustomDataWrite write",
       [](auto c) {
         const uint8_t s[] = {0x78};
         return kq_sc_CustomDataWrite(c, s, 1, 1);
       },
       true, "'kq_sc_WriteData fail.'."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    if (c.failWrite) {
      fake_.writeResults.push_back(kWriteFailed);
    } else {
      fake_.replies.push_back({kNoReply, {}});
    }
    // The status returned is the failure that was injected.
    EXPECT_EQ(run(c.call), c.failWrite ? kWriteFailed : kNoReply);
    EXPECT_EQ(logged(c.line), 1u);
    // One entry means the frame only; two means the frame and the failed read.
    EXPECT_EQ(fake_.trace.size(), c.failWrite ? 1u : 2u);  // a failed write is not followed by a read
  }
}

TEST_F(CmdTest, CommandsThatIgnoreTheWriteStatusStillRead) {
  // These four commands do not look at the write status: they read anyway and return what the
  // reply decides.
  const std::function<int64_t(CBiometricDevice*)> calls[] = {
      [](auto c) { return kq_sc_AntiMistouch(c, true); },
      [](auto c) { return kq_sc_Enter_FDT_Down_Mode(c); },
      [](auto c) { return kq_sc_Sensor_Initial(c); },
      [](auto c) { return kq_sc_SetupBootLoaderMode(c, 1); },
  };
  // Each call gets a fresh fixture and one failed write.
  for (const auto& call : calls) {
    SetUp();
    fake_.writeResults.push_back(kWriteFailed);
    EXPECT_EQ(run(call), STATUS_SUCCESS);  // the reply decides
    EXPECT_EQ(fake_.trace.size(), 2u);
  }
}

// ---- Firmware image check ----

TEST_F(CmdTest, DownloadCheckComparesTheImageNameWithTheVersionText) {
  // version is put into the controller version slot; image is the name compared against it; line
  // is the exit line logged.
  struct Case {
    const char* version;
    const char* image;
    int result;
    const char* line;
  } cases[] = {
      {"unknown", "VX61xx_APP_DE5401_USB_DEC_SV0.1_4688", -1, "leave1. ret = -1"},
      {"VX61xx_APP_DE5401_USB_DEC_SV0.1_4688", "VX61xx_APP_DE5401_USB_DEC_SV0.1_4688", -1, "leave2. ret = -1"},
      {"VX61xx_APP_DE5401", "VX61xx_APP_DE5401_USB_DEC_SV0.1_4688", -1, "leave2. ret = -1"},
      {"VX61xx_APP_DE5401_USB_DEC_SV0.1_4641", "VX61xx_APP_DE5401_USB_DEC_SV0.1_4688", 0, "leave2. ret = 0"},
      {"VX61xx_IAP_DE5401", "VX61xx_APP_DE5401_USB_DEC_SV0.1_4688", 0, "leave2. ret = 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    // No SetUp: this function sends nothing, so only the log needs clearing between cases.
    debug_.clear();
    std::strcpy(g_versionInfo.mcuVersion, c.version);
    // Results per the table: "unknown" leaves at the first exit with -1; the same text or a prefix
    // of the name gives -1 at the second; differing texts give 0.
    EXPECT_EQ(kq_sc_check_DownloadSCFW(&ctx_, c.image), c.result);
    EXPECT_EQ(logged(std::string("[Driver] I 'CBiometricDevice::kq_sc_check_DownloadSCFW' ") + c.line), 1u);
    EXPECT_TRUE(fake_.trace.empty());
  }
}

}  // namespace cmd_test

namespace cmd_test {

// ---- The command layer over the real link and a scripted pipe ----

TEST(CommandOverLinkTest, CommandsComposeWithTheLinkFramesRetriesAndRecovery) {
  // No fixture here: the state is reset by hand and the real link object runs over a scripted
  // pipe.
  kq_driver_state_reset();
  drvtest::ScriptedPipe pipe;
  // The link is built on the pipe object; the pipe is later reset by assignment so the same object
  // stays in use.
  ScPipeWRObj link(pipe);
  kq_sc_SetInterface(&link);
  CBiometricDevice ctx = drvtest::freshContext();

  // Controller status: exact bytes out, reply checked and read.
  pipe.reads.push_back({STATUS_SUCCESS, drvtest::replyFrame(4, {0x55, 0xAA})});
  // 0 means the reply carried the awake bytes.
  EXPECT_EQ(kq_sc_query_st_status(), 0);
  ASSERT_EQ(pipe.writes.size(), 1u);
  EXPECT_EQ(hex(pipe.writes[0]), "02 00 01 34 35");
  // Seven bytes are asked for the reply frame that carries two data bytes.
  EXPECT_EQ(pipe.readSizes.back(), 7);

  // A silent controller: each register read attempt is one write and eleven reads; three attempts.
  pipe = drvtest::ScriptedPipe{};
  // The pipe has been reset with no reads queued, so every read fails.
  uint8_t width = 0;
  EXPECT_EQ(kq_sc_ReadInfo_directly(&ctx, KQ_SC_REG_WIDTH, &width, 1), kNoReply);
  EXPECT_EQ(pipe.writeCalls, 3);
  // Three attempts of one write and eleven reads each give 3 writes and 33 reads.
  EXPECT_EQ(pipe.readCalls, 33);
  for (const Bytes& frame : pipe.writes) EXPECT_EQ(hex(frame), "02 00 03 80 03 01 81");
  // 33 failed reads in groups of eleven, each group after a good write: recovery after the 5th and 10th read
  // of every group.
  EXPECT_EQ(pipe.recoveries, 6);

  // A controller status error travels up as the check failure of the link.
  pipe = drvtest::ScriptedPipe{};
  // A reply frame with a controller status that is not success, and no data.
  pipe.reads.push_back({STATUS_SUCCESS, drvtest::replyFrame(KQ_SC_STATUS_NO_FINGER, {})});
  uint8_t state[2] = {};
  // The link's check failure, STATUS_INTERNAL_ERROR, is what the command returns.
  EXPECT_EQ(kq_sc_GetImageStateFromDev(&ctx, state, 2), STATUS_INTERNAL_ERROR);
  // Removed before pipe, link and ctx go out of scope at the end of the test.
  kq_sc_SetInterface(nullptr);
}

}  // namespace cmd_test

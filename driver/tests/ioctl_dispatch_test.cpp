// The dispatch of every control code through the device handle: status, byte count and the bytes, for good and
// short buffers; the informational payloads.
#include <cstring>

#include "common/kq_ioctl.h"
#include "src/kq_drv_state.h"
#include "src/kq_ioctl_handlers.h"
#include "tests/ioctl_rig.h"
#include "wdf/wdf.h"

namespace ioctl_dispatch_test {

using rig::Bytes;
using rig::u16;
using rig::u32;

// A control code with no handler of its own in the table; the test expects it to fail with the
// same unserved-code status as the codes the driver refuses.
constexpr DWORD kUnlisted = 0x44FFFC;

// The client never sees an NTSTATUS. Rows are written in NTSTATUS terms, and this maps each one to
// the Win32 error that GetLastError returns after DeviceIoControl fails.
DWORD errorOf(NTSTATUS status) { return wdf::Win32ErrorFromNtStatus(status); }

// Has no members of its own. Every test calls start() first, so the device is up and ioctl has an
// open handle.
class Dispatch : public rig::Rig {};

// One dispatch case: a control code, the input bytes, the output length offered, and the expected
// completion. When the status is a failure, the bytes field is not consulted; the loop then
// expects zero bytes reported.
struct Row {
  const char* name;
  DWORD code;
  Bytes in;
  DWORD outLength;
  NTSTATUS status;  // completion status
  DWORD bytes;      // bytes reported on success
};

// Lays out an app-update input: a kind byte, the data length as 16 bits little-endian, two zero
// bytes, then the data. For kind 0xAA and data {0} this gives AA 01 00 00 00 00, six bytes. The
// "4-byte header" row stops short of the five header bytes and is expected to fail as too small.
Bytes appUpdate(uint8_t kind, const Bytes& data) {
  Bytes b = {kind, static_cast<uint8_t>(data.size()), static_cast<uint8_t>(data.size() >> 8), 0, 0};
  b.reserve(b.size() + data.size());
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

TEST_F(Dispatch, EveryCodeWithGoodAndShortBuffers) {
  const NTSTATUS ok = STATUS_SUCCESS;
  const NTSTATUS small = STATUS_BUFFER_TOO_SMALL;
  const NTSTATUS unserved = KQ_STATUS_UNSERVED_CODE;
  const Bytes none;
  const Bytes one = {0};
  // Connect-secure input must be at least 108 bytes; the short-input row offers 107.
  const Bytes secure(108, 0x11);
  const Row rows[] = {
      {"attributes", IOCTL_BIOMETRIC_GET_ATTRIBUTES, none, 1580, ok, 1580},
      {"attributes short", IOCTL_BIOMETRIC_GET_ATTRIBUTES, none, 1000, small, 0},
      {"reset", IOCTL_BIOMETRIC_RESET, none, 8, ok, 8},
      {"reset short", IOCTL_BIOMETRIC_RESET, none, 4, small, 0},
      {"calibrate", IOCTL_BIOMETRIC_CALIBRATE, none, 16, ok, 16},
      {"calibrate short", IOCTL_BIOMETRIC_CALIBRATE, none, 15, small, 0},
      {"sensor status", IOCTL_BIOMETRIC_GET_SENSOR_STATUS, none, 20, ok, 20},
      {"sensor status short", IOCTL_BIOMETRIC_GET_SENSOR_STATUS, none, 19, small, 0},
      {"capture probe", IOCTL_BIOMETRIC_CAPTURE_DATA, rig::captureParams(), 4, ok, 4},
      {"capture short input", IOCTL_BIOMETRIC_CAPTURE_DATA, Bytes(31, 0), 200, small, 0},
      {"update firmware", IOCTL_BIOMETRIC_UPDATE_FIRMWARE, none, 16, unserved, 0},
      {"supported algorithms", IOCTL_BIOMETRIC_GET_SUPPORTED_ALGORITHMS, none, 16, unserved, 0},
      {"get indicator", IOCTL_BIOMETRIC_GET_INDICATOR, none, 16, unserved, 0},
      {"set indicator", IOCTL_BIOMETRIC_SET_INDICATOR, one, 0, unserved, 0},
      {"connect secure", IOCTL_BIOMETRIC_CONNECT_SECURE, secure, 3256, ok, 3256},
      {"connect secure short input", IOCTL_BIOMETRIC_CONNECT_SECURE, Bytes(107, 0), 3256, small, 0},
      {"connect secure short output", IOCTL_BIOMETRIC_CONNECT_SECURE, secure, 3255, small, 0},
      {"capture encrypted", IOCTL_BIOMETRIC_CAPTURE_ENCRYPTED_DATA, none, 4, ok, 0},
      {"app update boot loader", IOCTL_BIOMETRIC_APP_UPDATE_FW, appUpdate(0xAA, {0}), 0, ok, 0},
      {"app update with output", IOCTL_BIOMETRIC_APP_UPDATE_FW, appUpdate(0xAA, {0}), 8, ok, 4},
      {"app update 4-byte header", IOCTL_BIOMETRIC_APP_UPDATE_FW, Bytes{0xAA, 1, 0, 0}, 0, small, 0},
      {"sensor size", IOCTL_BIOMETRIC_SENSOR_SIZE, none, 2, ok, 2},
      {"sensor size short", IOCTL_BIOMETRIC_SENSOR_SIZE, none, 1, small, 0},
      {"version info", IOCTL_BIOMETRIC_GET_VERSION_INFO, none, 384, ok, 384},
      {"version info short", IOCTL_BIOMETRIC_GET_VERSION_INFO, none, 383, small, 0},
      {"test result", IOCTL_BIOMETRIC_GET_TEST_RESULT, none, 1, ok, 1},
      {"test result no output", IOCTL_BIOMETRIC_GET_TEST_RESULT, one, 0, small, 0},
      {"download firmware", IOCTL_BIOMETRIC_DOWNLOAD_FW, none, 1, ok, 1},
      {"app exit", IOCTL_BIOMETRIC_APP_EXIT, none, 1, ok, 1},
      {"fp uid", IOCTL_BIOMETRIC_GET_FP_UID, none, 2, ok, 2},
      {"fp uid short", IOCTL_BIOMETRIC_GET_FP_UID, none, 1, small, 0},
      // The input length is the raw write's count, but no output buffer holds it.
      {"raw write", IOCTL_BIOMETRIC_SPI_WRITE, Bytes{0x02, 0x00, 0x01, 0x34, 0x35}, 0, ok, 0},
      {"raw read", IOCTL_BIOMETRIC_SPI_READ, none, 7, ok, 7},
      {"raw read no output", IOCTL_BIOMETRIC_SPI_READ, one, 0, small, 0},
      {"sc uid", IOCTL_BIOMETRIC_GET_SC_UID, none, 12, ok, 12},
      {"sc uid short", IOCTL_BIOMETRIC_GET_SC_UID, none, 11, small, 0},
      {"clean interrupt", IOCTL_BIOMETRIC_CLEAN_INTERRUPT, none, 1, ok, 0},
      {"scan image", IOCTL_BIOMETRIC_SCAN_IMAGE, none, 80 * 128, ok, 80 * 128},
      {"scan image short", IOCTL_BIOMETRIC_SCAN_IMAGE, none, 80 * 128 - 1, small, 0},
      {"pass-through", IOCTL_BIOMETRIC_SPI_WRITE_READ, rig::passThrough(0x34, {}), 6, ok, 6},
      {"pass-through short input", IOCTL_BIOMETRIC_SPI_WRITE_READ, Bytes{1, 0, 2, 0, 1, 0x34}, 6, small, 0},
      {"upgrade count", IOCTL_BIOMETRIC_GET_UPGRADE_ST_COUNT, none, 2, ok, 2},
      {"upgrade count short", IOCTL_BIOMETRIC_GET_UPGRADE_ST_COUNT, none, 1, small, 0},
      {"master keys", IOCTL_BIOMETRIC_GET_MKEYS_STATE, none, 17, ok, 17},
      {"master keys short", IOCTL_BIOMETRIC_GET_MKEYS_STATE, none, 16, small, 0},
      {"enter hlk", IOCTL_BIOMETRIC_ENTER_HLK_TEST, none, 1, ok, 1},
      {"exit hlk", IOCTL_BIOMETRIC_EXIT_HLK_TEST, none, 1, ok, 1},
      {"adapter active", IOCTL_BIOMETRIC_ADAPTER_ACTIVE, Bytes{5}, 0, ok, 0},
      {"adapter deactive", IOCTL_BIOMETRIC_ADAPTER_DEACTIVE, one, 0, ok, 0},
      {"match 3 fail", IOCTL_BIOMETRIC_ADAPTER_MATCH_3_FAIL, none, 1, ok, 1},
      {"match success", IOCTL_BIOMETRIC_ADAPTER_MATCH_SUCCESS, one, 0, ok, 0},
      {"sample flag", IOCTL_BIOMETRIC_GET_SAMPLE_FLAG, none, 1, unserved, 0},
      {"unlisted", kUnlisted, one, 4, unserved, 0},
  };
  // All rows run in order on one started device, so state left by earlier rows carries into later
  // ones. Examples are the status query count and the adapter notices.
  start();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // ioctl pre-fills the output past the input with 0xEE. The loop checks only status and byte
    // count; payload contents are checked in the tests further down.
    const rig::IoResult r = ioctl(row.code, row.in, row.outLength);
    // Some rows succeed but report 0 bytes even though an output buffer is offered, such as
    // capture encrypted and clean interrupt. That is why the expected count is a separate column,
    // not the output length.
    if (NT_SUCCESS(row.status)) {
      EXPECT_TRUE(r.ok) << "error " << r.error;
      EXPECT_EQ(r.bytes, row.bytes);
    } else {
      EXPECT_FALSE(r.ok);
      // A failed request must report no bytes and carry the Win32 mapping of the row's status.
      EXPECT_EQ(r.error, errorOf(row.status));
      EXPECT_EQ(r.bytes, 0u);
    }
  }
}

// A refused code must not touch the output: the 0xEE fill the rig placed there stays intact, and
// no frame reaches the controller.
TEST_F(Dispatch, UnservedCodesLeaveTheCallersBytesAlone) {
  start();
  const rig::IoResult r = ioctl(IOCTL_BIOMETRIC_GET_SUPPORTED_ALGORITHMS, {}, 8);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, errorOf(KQ_STATUS_UNSERVED_CODE));
  EXPECT_EQ(r.out, Bytes(8, 0xEE));
  EXPECT_TRUE(commandsSeen().empty());
}

// Layout of the 1580-byte attributes block. Seven 32-bit fields sit at 0..27, with the total size
// first. Three UTF-16 strings start at 28, 540 and 1052; the slots are 512 bytes, so 256 units
// each. Three 32-bit values sit at 1564, then two 16-bit values at 1576 that equal captureParams'
// default owner and type.
TEST_F(Dispatch, AttributesAtTheirOffsets) {
  start();
  const rig::IoResult r = ioctl(IOCTL_BIOMETRIC_GET_ATTRIBUTES, {}, 1580);
  ASSERT_TRUE(r.ok);
  const Bytes& b = r.out;
  EXPECT_EQ(u32(b, 0), 1580u);
  EXPECT_EQ(u32(b, 4), 0u);
  EXPECT_EQ(u32(b, 8), 1u);
  EXPECT_EQ(u32(b, 12), 0u);
  EXPECT_EQ(u32(b, 16), 8u);
  EXPECT_EQ(u32(b, 20), 2u);
  EXPECT_EQ(u32(b, 24), 0x701u);
  // Reads UTF-16 units up to the first zero unit and keeps the low byte of each. This only works
  // for ASCII text terminated inside the buffer.
  auto text = [&](std::size_t offset) {
    std::string s;
    for (std::size_t i = offset; u16(b, i) != 0; i += 2) s.push_back(static_cast<char>(u16(b, i)));
    return s;
  };
  EXPECT_EQ(text(28), "Veltrix Electronics Co.,Ltd");
  EXPECT_EQ(text(540), "Velt Fingerprint Driver");
  EXPECT_EQ(text(1052), "000-000-000");
  EXPECT_EQ(u32(b, 1564), 2u);
  EXPECT_EQ(u32(b, 1568), 1u);
  EXPECT_EQ(u32(b, 1572), 1u);
  EXPECT_EQ(u16(b, 1576), 0x001B);
  EXPECT_EQ(u16(b, 1578), 0x0401);
}

TEST_F(Dispatch, ResetAndCalibrateAreBlankPayloads) {
  start();
  // Offers 12 bytes where 8 are needed. The first 32-bit field holds the reported size 8, and the
  // last four bytes keep the rig's 0xEE fill.
  const rig::IoResult reset = ioctl(IOCTL_BIOMETRIC_RESET, {}, 12);
  ASSERT_TRUE(reset.ok);
  // 8 bytes reported: the rest of the caller's buffer is not copied back.
  EXPECT_EQ(reset.bytes, 8u);
  EXPECT_EQ(reset.out, (Bytes{8, 0, 0, 0, 0, 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE}));
  const rig::IoResult calibrate = ioctl(IOCTL_BIOMETRIC_CALIBRATE, {}, 16);
  ASSERT_TRUE(calibrate.ok);
  EXPECT_EQ(u32(calibrate.out, 0), 16u);
  // Neither reset nor calibrate sends any frame to the controller.
  EXPECT_TRUE(commandsSeen().empty());
}

// Each status query returns the same 20 bytes: the size 20 at offset 0 and the value 3 at offset
// 8. Each query also sends one 0x37 frame, and the controller's anti-mistouch flag ends up set.
TEST_F(Dispatch, SensorStatusCountsAndArmsAntiMistouchWithoutMatch) {
  start();
  for (int i = 0; i < 2; ++i) {
    const rig::IoResult r = ioctl(IOCTL_BIOMETRIC_GET_SENSOR_STATUS, {}, 20);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.out, (Bytes{20, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  }
  // The global counter counts every status query, including the third one below that sends
  // nothing.
  EXPECT_EQ(g_statusQueryCount.load(), 2u);
  EXPECT_EQ(commandsSeen(), (std::vector<uint8_t>{0x37, 0x37}));
  EXPECT_TRUE(controller.snapshot().antiMistouch);

  // After a match success (or with the display off) the status leaves the controller alone.
  ASSERT_TRUE(ioctl(IOCTL_BIOMETRIC_ADAPTER_MATCH_SUCCESS, {0}, 0).ok);
  // Drops the match-success notice's own traffic, so the check below sees only what the status
  // query sends.
  controller.clearLog();
  EXPECT_TRUE(ioctl(IOCTL_BIOMETRIC_GET_SENSOR_STATUS, {}, 20).ok);
  EXPECT_TRUE(commandsSeen().empty());
  EXPECT_EQ(g_statusQueryCount.load(), 3u);
}

// With a zero output length, each notice must report 0 bytes. The table above shows match 3 fail
// reporting 1 and the app update reporting 4 once an output buffer exists.
TEST_F(Dispatch, CompletionsNeverReportMoreThanTheOutputHolds) {
  start();
  // Count 1 (and 4) without an output buffer, and the anouncements of each notice.
  struct Case {
    DWORD code;
    Bytes in;
  } cases[] = {
      {IOCTL_BIOMETRIC_ADAPTER_ACTIVE, {3}},
      {IOCTL_BIOMETRIC_ADAPTER_MATCH_3_FAIL, {0}},
      {IOCTL_BIOMETRIC_ADAPTER_MATCH_SUCCESS, {0}},
      {IOCTL_BIOMETRIC_ADAPTER_DEACTIVE, {0}},
      {IOCTL_BIOMETRIC_APP_UPDATE_FW, appUpdate(0xAA, {0})},
  };
  for (const auto& c : cases) {
    const rig::IoResult r = ioctl(c.code, c.in, 0);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.bytes, 0u);
  }
  // Only the active, match-3-fail and app-update notices are checked for their debug line, once
  // each. The match-success and deactivate cases write nothing checked here.
  EXPECT_EQ(debugLines("[Driver] I >>>>> IOCTL_BIOMETRIC_ADAPTER_ACTIVE: 0x"), 1u);
  EXPECT_EQ(debugLines("[Driver] I >>>>> IOCTL_BIOMETRIC_ADAPTER_MATCH_3_FAIL: 0x"), 1u);
  EXPECT_EQ(debugLines("[Driver] I  update_fw by app"), 1u);
}

}  // namespace ioctl_dispatch_test

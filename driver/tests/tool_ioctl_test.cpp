// Tool, version and secure-connection IOCTLs through the device handle.
#include <cstdio>
#include <cstring>
#include <fstream>

#include "common/kq_ioctl.h"
#include "src/kq_drv_state.h"
#include "src/kq_ioctl_handlers.h"
#include "src/kq_secure_certs.h"
#include "tests/driver_test_support.h"
#include "tests/ioctl_rig.h"
#include "wdf/wdf.h"

namespace tool_ioctl_test {

namespace {

using rig::Bytes;
using rig::u16;
using rig::u32;

class ToolIoctl : public rig::Rig {};

// The layout is a kind byte, then the size as four little-endian bytes, then the data. For
// example, size 0x10003 encodes as 03 00 01 00. The size is independent of data.size(), so a
// caller can claim more than it carries.
Bytes appUpdate(uint8_t kind, uint32_t size, const Bytes& data) {
  Bytes b = {kind, static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size >> 16),
             static_cast<uint8_t>(size >> 24)};
  b.reserve(b.size() + data.size());
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// A controller that never answers does not start (its bring-up fails), so the texts and size are read from a
// started device: the size and firmware text the bring-up read, the two texts of the driver, each slot
// NUL-padded (no bytes of the driver's stack after a text).
TEST_F(ToolIoctl, SensorSizeAndVersionTexts) {
  // The bring-up reads this size, and IOCTL_BIOMETRIC_SENSOR_SIZE returns it as the two bytes {64,
  // 96}.
  controller.setSensorSize(64, 96);
  start();
  const rig::IoResult size = ioctl(IOCTL_BIOMETRIC_SENSOR_SIZE, {}, 2);
  ASSERT_TRUE(size.ok);
  EXPECT_EQ(size.out, (Bytes{64, 96}));
  const rig::IoResult version = ioctl(IOCTL_BIOMETRIC_GET_VERSION_INFO, {}, 384);
  ASSERT_TRUE(version.ok);
  // Slot i is bytes 128*i up to 128*(i+1) of the 384-byte output. Slot 2 starts at byte 256.
  auto slot = [&](int i) { return Bytes(version.out.begin() + 128 * i, version.out.begin() + 128 * (i + 1)); };
  auto padded = [](const std::string& text) {
    Bytes b(128, 0);
    std::memcpy(b.data(), text.data(), text.size());
    return b;
  };
  // Slot 0 holds the driver's fixed version text and slot 1 holds "unknown". Every byte after the
  // text must be zero.
  EXPECT_EQ(slot(0), padded("3.95.6501.6448"));
  EXPECT_EQ(slot(1), padded("unknown"));
  EXPECT_EQ(slot(2), padded(controller.snapshot().appVersion));
  // Both IOCTLs are answered from values read at bring-up, so neither sends a command.
  EXPECT_TRUE(commandsSeen().empty());
}

TEST_F(ToolIoctl, IdentifiersFromTheController) {
  start();
  const rig::IoResult uid = ioctl(IOCTL_BIOMETRIC_GET_SC_UID, {}, 12);
  ASSERT_TRUE(uid.ok);
  const auto state = controller.snapshot();
  EXPECT_EQ(uid.out, Bytes(state.uid.begin(), state.uid.end()));
  const rig::IoResult count = ioctl(IOCTL_BIOMETRIC_GET_UPGRADE_ST_COUNT, {}, 2);
  // The upgrade count comes back as the two bytes 00 01.
  EXPECT_EQ(count.out, (Bytes{0x00, 0x01}));
  const rig::IoResult keys = ioctl(IOCTL_BIOMETRIC_GET_MKEYS_STATE, {}, 17);
  // Only the length of the master-key state is checked: all 17 requested bytes are returned.
  EXPECT_EQ(keys.bytes, 17u);
  const rig::IoResult fp = ioctl(IOCTL_BIOMETRIC_GET_FP_UID, {}, 2);
  ASSERT_TRUE(fp.ok);
  EXPECT_EQ(fp.out, (Bytes{0x5A, 0x3C}));
}

TEST_F(ToolIoctl, ControllerThatNeverWakesGivesSuccessWithoutData) {
  controller.setAsleep(sim::kNeverWakes);
  start();
  // The output length of 17 covers the largest of the three replies.
  for (DWORD code : {IOCTL_BIOMETRIC_GET_SC_UID, IOCTL_BIOMETRIC_GET_UPGRADE_ST_COUNT, IOCTL_BIOMETRIC_GET_FP_UID}) {
    SCOPED_TRACE(code);
    controller.clearLog();
    const rig::IoResult r = ioctl(code, {}, 17);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.bytes, 0u);
    // Only 0x34 wake queries go out. No identifier command is sent to a controller that never
    // wakes.
    for (uint8_t c : commandsSeen()) EXPECT_EQ(c, 0x34);
  }
  // At least one "can't wake" line is logged per IOCTL, so three or more in total.
  EXPECT_GE(debugLines("Can't wake up the sc device."), 3u);
  // The firmware re-initialisation reports 0.
  const rig::IoResult download = ioctl(IOCTL_BIOMETRIC_DOWNLOAD_FW, {}, 1);
  ASSERT_TRUE(download.ok);
  // The re-initialisation reports 0, and the device-died path is not taken.
  EXPECT_EQ(download.out, Bytes{0});
  EXPECT_EQ(rig::countOps("onDeviceDied"), 0u);
}

TEST_F(ToolIoctl, DownloadFirmwareReinitialisesTheController) {
  start();
  const rig::IoResult r = ioctl(IOCTL_BIOMETRIC_DOWNLOAD_FW, {}, 1);
  ASSERT_TRUE(r.ok);
  // On success the output byte is 1, the device-died handler runs once, and interrupts are enabled
  // again.
  EXPECT_EQ(r.out, Bytes{1});
  EXPECT_EQ(rig::countOps("onDeviceDied"), 1u);
  EXPECT_EQ(g_interruptEnabled.load(), 1);
}

TEST_F(ToolIoctl, ScanImageReadsTheSensorImage) {
  start();
  Bytes image(80 * 128);
  // i*7 truncates to a byte, so neighbouring bytes differ and a shifted or truncated read would
  // not match.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7);
  ASSERT_TRUE(controller.touch({image, {0, 0}}));
  const rig::IoResult r = ioctl(IOCTL_BIOMETRIC_SCAN_IMAGE, {}, 80 * 128);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.out, image);
  // After the scan the controller's mode register holds 108.
  EXPECT_EQ(controller.snapshot().modeRegister, 108);
}

TEST_F(ToolIoctl, ScanImageThatNeverGetsReadyFails) {
  start();
  // Register 1 never reads ready.
  controller.registerHandler(sim::cmd::kReadInfo, [](sim::Controller&, const sim::Request& r) {
    // The reply is payload[1] zero bytes. The requested register therefore always reads 0, which
    // is never ready.
    return sim::Response::Ok(Bytes(r.payload[1], 0));
  });
  const rig::IoResult r = ioctl(IOCTL_BIOMETRIC_SCAN_IMAGE, {}, 80 * 128);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.bytes, 0u);
  EXPECT_EQ(debugLines("failed to scan image."), 1u);
}

TEST_F(ToolIoctl, ScanImageWhileACaptureIsPending) {
  start();
  // A capture is left pending. A scan arriving now completes at once with success and no data.
  auto capture = begin(IOCTL_BIOMETRIC_CAPTURE_DATA, rig::captureParams(), 200);
  controller.clearLog();
  const rig::IoResult r = ioctl(IOCTL_BIOMETRIC_SCAN_IMAGE, {}, 80 * 128);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.bytes, 0u);
  EXPECT_EQ(debugLines("[Driver] I A request has been pending, directly completed."), 1u);
  for (uint8_t c : commandsSeen()) EXPECT_EQ(c, 0x80);  // only the capture thread's finger polls
  cancel(*capture);
  // The capture is cancelled, waited for for up to 1000 ms and collected, so no request is pending
  // at teardown.
  ASSERT_TRUE(waitFor(*capture, 1000));
  result(*capture);
}

TEST_F(ToolIoctl, AppUpdate) {
  start();
  // Boot-loader switch with data byte 0: leave the boot loader.
  const rig::IoResult leave = ioctl(IOCTL_BIOMETRIC_APP_UPDATE_FW, appUpdate(0xAA, 1, {0}), 4);
  ASSERT_TRUE(leave.ok);
  EXPECT_EQ(leave.bytes, 4u);
  EXPECT_EQ(controller.snapshot().lastBootLoaderRequest, std::optional<uint8_t>(0));
  EXPECT_EQ(commandsSeen(), std::vector<uint8_t>{0x32});

  // The controller's refusal is reported, not success.
  const rig::IoResult refused = ioctl(IOCTL_BIOMETRIC_APP_UPDATE_FW, appUpdate(0xAA, 1, {7}), 4);
  // Data byte 7 is refused by the controller, and the IOCTL fails.
  EXPECT_FALSE(refused.ok);

  // A size beyond the data carried: refused before anything is sent.
  controller.clearLog();
  // The size 0x10003 (65539) exceeds the 3 data bytes. The driver returns STATUS_INVALID_PARAMETER
  // with no command sent.
  const rig::IoResult over = ioctl(IOCTL_BIOMETRIC_APP_UPDATE_FW, appUpdate(0x01, 0x10003, {1, 2, 3}), 4);
  EXPECT_FALSE(over.ok);
  EXPECT_EQ(over.error, wdf::Win32ErrorFromNtStatus(STATUS_INVALID_PARAMETER));
  EXPECT_TRUE(commandsSeen().empty());

  // Tool data goes to the controller unchanged, then one reply is read.
  const Bytes frame = sim::BuildRequest(0xA7);
  const rig::IoResult tool =
      ioctl(IOCTL_BIOMETRIC_APP_UPDATE_FW, appUpdate(0x01, static_cast<uint32_t>(frame.size()), frame), 4);
  EXPECT_TRUE(tool.ok);
  EXPECT_EQ(commandsSeen(), std::vector<uint8_t>{0xA7});
}

TEST_F(ToolIoctl, SecureConnectionLayout) {
  start();
  struct Case {
    const char* name;
    uint16_t flags;
    uint8_t command;
    std::size_t sent;
    std::size_t replied;
  } cases[] = {{"reconnect", 1, 0xA1, 32, 32}, {"connect", 0, 0xA0, 97, 1152}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The input is 108 bytes: byte 0 = 108, byte 4 = 1, byte 6 = flags, and bytes 8 to 107 each
    // equal their own index, so the forwarded slice can be matched byte for byte.
    Bytes params(108, 0);
    params[0] = 108;
    params[4] = 1;
    params[6] = static_cast<uint8_t>(c.flags);
    for (std::size_t i = 8; i < 108; ++i) params[i] = static_cast<uint8_t>(i);
    controller.clearLog();
    const rig::IoResult r = ioctl(IOCTL_BIOMETRIC_CONNECT_SECURE, params, 3256);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.bytes, 3256u);
    const auto log = controller.log();
    const auto out =
        std::find_if(log.begin(), log.end(), [](const sim::LogEntry& e) { return e.kind == sim::LogEntry::Kind::Out; });
    ASSERT_NE(out, log.end());
    EXPECT_EQ(out->bytes[3], c.command);
    // The outgoing frame is a 4-byte header, the payload and one final byte, so its size is sent +
    // 5. The command sits at byte 3.
    EXPECT_EQ(out->bytes.size(), c.sent + 5);
    EXPECT_EQ(Bytes(out->bytes.begin() + 4, out->bytes.end() - 1),
              Bytes(params.begin() + 8, params.begin() + 8 + c.sent));
    const auto in =
        std::find_if(log.begin(), log.end(), [](const sim::LogEntry& e) { return e.kind == sim::LogEntry::Kind::In; });
    ASSERT_NE(in, log.end());
    // The reply payload (the frame without its 4-byte header and last byte) is copied to the
    // output starting at offset 20.
    EXPECT_EQ(Bytes(r.out.begin() + 20, r.out.begin() + 20 + c.replied),
              Bytes(in->bytes.begin() + 4, in->bytes.end() - 1));
    EXPECT_EQ(u32(r.out, 0), 3256u);
    EXPECT_EQ(u16(r.out, 4), 1);
    EXPECT_EQ(u16(r.out, 6), c.flags);
    // 967 and 1114 are the sizes of the two certificate blocks.
    EXPECT_EQ(u32(r.out, 8), 798u);
    EXPECT_EQ(u32(r.out, 12), 967u);
    EXPECT_EQ(u32(r.out, 16), 1114u);
    const auto first = kq_secure_cert_block(0);
    const auto second = kq_secure_cert_block(1);
    // The blocks follow a 1152-byte reply area, whatever the reply length: 20 + 1152 = 1172, then
    // 1172 + 967 = 2139, then 2139 + 1114 = 3253. The last 3 of the 3256 bytes are not checked.
    EXPECT_EQ(Bytes(r.out.begin() + 1172, r.out.begin() + 2139), Bytes(first.begin(), first.end()));
    EXPECT_EQ(Bytes(r.out.begin() + 2139, r.out.begin() + 3253), Bytes(second.begin(), second.end()));
  }
}

TEST_F(ToolIoctl, SecureConnectionBeforeStartAndOnControllerFailure) {
  start();
  // Without the wake event the driver treats the device as not started and returns
  // STATUS_NO_SUCH_DEVICE. The handle is put back so the rest of the test and teardown see it.
  HANDLE wake = g_hCaptureWakeEvent.exchange(nullptr);
  const rig::IoResult early = ioctl(IOCTL_BIOMETRIC_CONNECT_SECURE, Bytes(108, 0), 3256);
  g_hCaptureWakeEvent = wake;
  EXPECT_FALSE(early.ok);
  EXPECT_EQ(early.error, wdf::Win32ErrorFromNtStatus(STATUS_NO_SUCH_DEVICE));

  // The connect command's reply carries the invalid-master-key status. The IOCTL then fails with
  // no data and one error line is logged.
  controller.injectFault({sim::FaultKind::WrongStatus, sim::cmd::kConnectSecure, 1, 0, sim::status::kInvalidMasterKey});
  const rig::IoResult failed = ioctl(IOCTL_BIOMETRIC_CONNECT_SECURE, Bytes(108, 0), 3256);
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.bytes, 0u);
  EXPECT_EQ(debugLines("[Driver] E Connecting kq_sc_ReadData failed(s:"), 1u);
}

TEST(SecureCerts, PlaceholdersOfTheirSizesReplaceableByFiles) {
  kq_secure_certs_reset();
  const Bytes first(kq_secure_cert_block(0).begin(), kq_secure_cert_block(0).end());
  const Bytes second(kq_secure_cert_block(1).begin(), kq_secure_cert_block(1).end());
  ASSERT_EQ(first.size(), 967u);
  ASSERT_EQ(second.size(), 1114u);
  // The placeholder block is not a single repeated byte, so it is distinguishable from the file
  // contents below.
  EXPECT_NE(first, Bytes(967, first[0]));
  const std::string dir = ::testing::TempDir();
  auto write = [&](const std::string& name, const Bytes& bytes) {
    std::ofstream(dir + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return dir + name;
  };
  const std::string a = write("cert_a.bin", Bytes(967, 0xA1));
  const std::string b = write("cert_b.bin", Bytes(1114, 0xB2));
  const std::string wrong = write("cert_wrong.bin", Bytes(966, 0xC3));
  std::string error;
  // A 966-byte file is rejected, and the error text names the size 966.
  EXPECT_FALSE(kq_secure_certs_load(wrong, b, &error));
  EXPECT_NE(error.find("966"), std::string::npos);
  // The second file is missing, so the load fails. Block 0 keeps its placeholder even though file
  // a is valid: nothing is replaced on failure.
  EXPECT_FALSE(kq_secure_certs_load(a, dir + "missing.bin", &error));
  EXPECT_EQ(Bytes(kq_secure_cert_block(0).begin(), kq_secure_cert_block(0).end()), first);
  ASSERT_TRUE(kq_secure_certs_load(a, b, &error));
  EXPECT_EQ(Bytes(kq_secure_cert_block(0).begin(), kq_secure_cert_block(0).end()), Bytes(967, 0xA1));
  EXPECT_EQ(Bytes(kq_secure_cert_block(1).begin(), kq_secure_cert_block(1).end()), Bytes(1114, 0xB2));
  // Reset brings back the placeholders, so later tests do not see the file contents.
  kq_secure_certs_reset();
  EXPECT_EQ(Bytes(kq_secure_cert_block(0).begin(), kq_secure_cert_block(0).end()), first);
  std::remove(a.c_str());
  std::remove(b.c_str());
  std::remove(wrong.c_str());
}

}  // namespace

}  // namespace tool_ioctl_test

// The command pass-through, the raw transfers and the adapters' notices, through the device handle.
#include <algorithm>
#include <cstring>
#include <optional>

#include "common/kq_DeviceIoControl.h"
#include "src/kq_drv_state.h"
#include "src/kq_ioctl_handlers.h"
#include "tests/driver_test_support.h"
#include "tests/ioctl_rig.h"
#include "wdf/wdf.h"

namespace passthrough_test {

namespace {

using rig::Bytes;
using rig::u32;

class PassThrough : public rig::Rig {
 protected:
  rig::IoResult exchange(uint8_t command, const Bytes& payload, DWORD replyLength, uint16_t timeout = 1) {
    return ioctl(IOCTL_BIOMETRIC_SPI_WRITE_READ, rig::passThrough(command, payload, timeout), 4 + replyLength);
  }
  // On the platform clock, how long the link was held by the hold that sent the last frame of this command: from
  // the spi-mutex's take to its release (none when no such frame went out).
  std::optional<uint64_t> linkHeldFor(uint8_t command) {
    const std::vector<sim::LogEntry> log = controller.log();
    const auto event = [](const char* text) {
      return [text](const sim::LogEntry& e) { return e.kind == sim::LogEntry::Kind::Event && e.text == text; };
    };
    const auto sent = std::find_if(log.rbegin(), log.rend(), [command](const sim::LogEntry& e) {
      return e.kind == sim::LogEntry::Kind::Out && e.bytes.size() > 3 && e.bytes[3] == command;
    });
    if (sent == log.rend()) return std::nullopt;
    const auto taken = std::find_if(sent, log.rend(), event("spi-mutex taken"));
    const auto released = std::find_if(sent.base(), log.end(), event("spi-mutex released"));
    if (taken == log.rend() || released == log.end()) return std::nullopt;
    return released->timeMs - taken->timeMs;
  }
  sim::TemplateId id(uint8_t seed) {
    sim::TemplateId t{};
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<uint8_t>(seed + i);
    return t;
  }
};

TEST_F(PassThrough, RuntimeChannelReachesTheControllerAndReturnsItsReply) {
  start();
  HANDLE plain = openPlain();
  ASSERT_NE(plain, INVALID_HANDLE_VALUE);
  store.add(id(0x40));
  store.presentFinger(id(0x40));
  const uint8_t nonce[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t reply[64] = {};
  int result = -1;
  clocked([&] { result = kq_io_ctrl_WriteReadData(plain, 2, 0xA4, nonce, sizeof nonce, reply, sizeof reply); });
  EXPECT_EQ(result, 0);
  const sim::TemplateId expected = id(0x40);
  EXPECT_EQ(Bytes(reply, reply + 32), Bytes(expected.begin(), expected.end()));
  const auto mac = sim::AuthenticationBytes(sim::kDefaultDeviceKey, nonce);
  EXPECT_EQ(Bytes(reply + 32, reply + 64), Bytes(mac.begin(), mac.end()));

  uint8_t limit = 0;
  clocked([&] { result = kq_io_ctrl_WriteReadData(plain, 1, 0xA5, nullptr, 0, &limit, 1); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(limit, 10);
  // The controller saw the frames exactly as the runtime built them.
  const auto commands = commandsSeen();
  EXPECT_EQ(commands, (std::vector<uint8_t>{0xA4, 0xA5}));
  clocked([&] { CloseHandle(plain); });
}

TEST_F(PassThrough, ReplyWithBadCheckByteIsSuccessWithStatusOne) {
  start();
  controller.injectFault({sim::FaultKind::BadBcc, sim::cmd::kGetScUid, 1});
  const rig::IoResult r = exchange(0x3D, {}, 12);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.bytes, 16u);
  EXPECT_EQ(u32(r.out, 0), 1u);
  const rig::IoResult good = exchange(0x3D, {}, 12);
  ASSERT_TRUE(good.ok);
  EXPECT_EQ(u32(good.out, 0), 0u);
  const auto uid = controller.snapshot().uid;
  EXPECT_EQ(Bytes(good.out.begin() + 4, good.out.end()), Bytes(uid.begin(), uid.end()));
}

TEST_F(PassThrough, ReplyLongerThanTheDriversBufferIsRefusedBeforeSending) {
  start();
  const rig::IoResult r = exchange(0x82, {0x81, 0x02}, 51201);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, wdf::Win32ErrorFromNtStatus(STATUS_INVALID_BUFFER_SIZE));
  EXPECT_TRUE(commandsSeen().empty());
  // The regression dump's raw image (w x h x 2 bytes) fits.
  const rig::IoResult raw = exchange(0x82, {0x81, 0x02}, 80 * 128 * 2);
  ASSERT_TRUE(raw.ok);
  EXPECT_EQ(u32(raw.out, 0), 0u);
  EXPECT_EQ(raw.bytes, 4u + 80 * 128 * 2);
}

// A request refused for its buffers or its frame sends nothing, so the next exchange still answers its own command.
TEST_F(PassThrough, RefusedRequestsSendNothingAndTheLinkStaysInStep) {
  start();
  Bytes oversized = rig::passThrough(0x82, Bytes(65531, 0));  // 65,538 bytes: one more than a transfer carries
  ASSERT_EQ(oversized.size(), 65538u);
  Bytes lengthTooBig = rig::passThrough(0x3D, {});
  lengthTooBig[4] = 5;  // the frame claims 4 payload bytes it does not have
  Bytes lengthTooSmall = rig::passThrough(0x82, {0x75, 0x00});
  lengthTooSmall[4] = 1;
  struct Case {
    const char* name;
    Bytes in;
    DWORD outLength;
    NTSTATUS status;
  } cases[] = {
      {"output of 3 bytes", rig::passThrough(0x3D, {}), 3, STATUS_BUFFER_TOO_SMALL},
      {"no output", rig::passThrough(0x3D, {}), 0, STATUS_BUFFER_TOO_SMALL},
      {"input over 65,537 bytes", oversized, 4, STATUS_INVALID_BUFFER_SIZE},
      {"length field over the frame", lengthTooBig, 16, STATUS_INVALID_PARAMETER},
      {"length field under the frame", lengthTooSmall, 4, STATUS_INVALID_PARAMETER},
  };
  const auto uid = controller.snapshot().uid;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    controller.clearLog();
    const rig::IoResult r = ioctl(IOCTL_BIOMETRIC_SPI_WRITE_READ, c.in, c.outLength);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, wdf::Win32ErrorFromNtStatus(c.status));
    EXPECT_TRUE(commandsSeen().empty());
    const rig::IoResult next = exchange(0x3D, {}, 12);
    ASSERT_TRUE(next.ok);
    EXPECT_EQ(u32(next.out, 0), 0u);
    EXPECT_EQ(Bytes(next.out.begin() + 4, next.out.end()), Bytes(uid.begin(), uid.end()));
  }
}

// The UID is 12 bytes: a caller that asks for another length gets a failure and no bytes, never a padded reply.
TEST_F(PassThrough, ReplyOfAnotherLengthIsAFailureNotPaddedData) {
  start();
  for (DWORD asked : {16u, 13u, 8u}) {
    SCOPED_TRACE(asked);
    const rig::IoResult r = exchange(0x3D, {}, asked);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.bytes, 4 + asked);
    EXPECT_EQ(u32(r.out, 0), 1u);
    EXPECT_EQ(Bytes(r.out.begin() + 4, r.out.end()), Bytes(asked, 0));
    const rig::IoResult next = exchange(0x3D, {}, 12);
    ASSERT_TRUE(next.ok);
    EXPECT_EQ(u32(next.out, 0), 0u);
  }
}

// A client's time-out (0 would be none at all, 65535 s over eleven reads would be days) is bound to the 2 s of the
// longest command, so the controller is free again after at most eleven reads of 2 s; a finger that touched the
// sensor meanwhile is still collected by the pending capture.
TEST_F(PassThrough, ClientTimeOutIsBoundedAndATouchMeanwhileIsCollected) {
  start();
  controller.registerHandler(0x3D, [](sim::Controller& c, const sim::Request&) {
    c.touch({{}, {1, 0}});
    return sim::Response::None();
  });
  for (uint16_t timeout : {uint16_t{0}, uint16_t{3}, uint16_t{65535}}) {
    SCOPED_TRACE(timeout);
    auto capture = begin(IOCTL_BIOMETRIC_CAPTURE_DATA, rig::captureParams(), 200);
    plat::clock::advance(100);  // the capture thread is polling for a finger
    const rig::IoResult r = exchange(0x3D, {}, 12, timeout);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(u32(r.out, 0), 1u);
    // Eleven reads of at most 2 s each, timed from the link's take to its release. The wait for the polling
    // capture thread to let go of the link comes before it and is the scheduler's.
    const std::optional<uint64_t> held = linkHeldFor(0x3D);
    ASSERT_TRUE(held.has_value());
    EXPECT_LE(*held, 11u * 2000u);
    EXPECT_GE(*held, timeout == 0 ? 11u * 1000u : 11u * 2000u);
    ASSERT_TRUE(waitFor(*capture, 2000));
    const rig::IoResult sample = result(*capture);
    ASSERT_TRUE(sample.ok);
    EXPECT_EQ(sample.bytes, 158u);
  }
}

TEST_F(PassThrough, AppTestFrameSwitchesTheMode) {
  start();
  const Bytes on = drvtest::hex("01 00 02 00 03 82 75 01 F5");
  ASSERT_TRUE(ioctl(IOCTL_BIOMETRIC_SPI_WRITE_READ, on, 4).ok);
  EXPECT_EQ(g_appTestMode.load(), 1);
  EXPECT_EQ(debugLines("[Driver] I Enter app test"), 1u);
  EXPECT_TRUE(controller.snapshot().appTestMode);
  ASSERT_TRUE(exchange(0x82, {0x75, 0x00}, 0).ok);
  EXPECT_EQ(g_appTestMode.load(), 0);
  // The raw write watches the same frame.
  ASSERT_TRUE(ioctl(IOCTL_BIOMETRIC_SPI_WRITE, drvtest::hex("02 00 03 82 75 01 F5"), 0).ok);
  EXPECT_EQ(g_appTestMode.load(), 1);
}

TEST_F(PassThrough, ThirdFailedIdentifyArmsAntiMistouchAndSoDoesTheFourth) {
  start();
  store.add(id(1));
  store.presentFinger(id(9));  // matches nothing
  for (int attempt = 1; attempt <= 4; ++attempt) {
    SCOPED_TRACE(attempt);
    controller.clearLog();
    const rig::IoResult r = exchange(0xA4, {7, 7, 7, 7}, 64, 2);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(u32(r.out, 0), 1u);
    EXPECT_EQ(debugLines("[Driver] I Identify failure three times"), attempt >= 3 ? attempt - 2u : 0u);
    // The anti-mistouch command follows inside the same hold of the spi-mutex.
    const auto commands = commandsSeen();
    EXPECT_EQ(commands.size(), attempt >= 3 ? 2u : 1u);
  }
  EXPECT_EQ(context()->identifyFailures, 4);
  EXPECT_TRUE(controller.snapshot().antiMistouch);
}

TEST_F(PassThrough, CommitCountsOnlyWhatTheControllerStored) {
  start();
  ASSERT_TRUE(ioctl(IOCTL_BIOMETRIC_ADAPTER_ACTIVE, {4}, 0).ok);
  ASSERT_TRUE(ioctl(IOCTL_BIOMETRIC_ADAPTER_DEACTIVE, {0}, 0).ok);
  rig::clearOpsCalls();
  const sim::TemplateId t = id(3);
  ASSERT_TRUE(exchange(0xA3, Bytes(t.begin(), t.end()), 0, 2).ok);
  EXPECT_EQ(g_recordCount.load(), 5);
  EXPECT_EQ(store.templates().size(), 1u);
  // A commit the controller refuses (bad payload): no record, but the other effects stay.
  context()->matchSuccess = 1;
  g_statusQueryCount = 3;
  const rig::IoResult r = exchange(0xA3, {1, 2, 3}, 0, 2);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(u32(r.out, 0), 1u);
  EXPECT_EQ(g_recordCount.load(), 5);
  EXPECT_EQ(context()->matchSuccess, 0);
  EXPECT_EQ(g_statusQueryCount.load(), 0u);
  EXPECT_EQ(rig::countOps("disableRemoteWake"), 2u);
  EXPECT_GE(rig::countOps("resumeIdleEx"), 2u);
  EXPECT_EQ(debugLines("[Driver] I commit template"), 2u);
}

TEST_F(PassThrough, ResumeIdleRule) {
  start();
  struct Case {
    const char* name;
    uint8_t command;
    bool adapterActive;
    std::size_t resumes;
  } cases[] = {
      {"enroll count, no adapter", 0xAD, false, 0},
      {"max templates, no adapter", 0xA5, false, 0},
      {"uid, no adapter", 0x3D, false, 1},
      {"uid, adapter active", 0x3D, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_adapterActive = c.adapterActive ? 1 : 0;
    rig::clearOpsCalls();
    ASSERT_TRUE(exchange(c.command, {}, c.command == 0x3D ? 12 : 1).ok);
    EXPECT_EQ(rig::countOps("resumeIdleEx"), c.resumes);
  }
}

TEST_F(PassThrough, ActivationSyncsAnEmptyStore) {
  start();
  store.add(id(5));
  ASSERT_TRUE(ioctl(IOCTL_BIOMETRIC_ADAPTER_ACTIVE, {0}, 0).ok);
  EXPECT_EQ(commandsSeen(), (std::vector<uint8_t>{0x37, 0x82, 0xAC, 0xAD}));
  EXPECT_TRUE(store.templates().empty());
  EXPECT_EQ(debugLines("[Driver] I module fp template count: 0"), 1u);
  EXPECT_EQ(g_adapterActive.load(), 1);

  // Without an input byte the count stays 10 and nothing is deleted.
  controller.clearLog();
  store.add(id(6));
  ASSERT_TRUE(ioctl(IOCTL_BIOMETRIC_ADAPTER_ACTIVE, {}, 1).ok);
  EXPECT_EQ(g_recordCount.load(), 10);
  EXPECT_EQ(commandsSeen(), (std::vector<uint8_t>{0x37, 0x82, 0xAD}));
  EXPECT_EQ(store.templates().size(), 1u);

  // A locked console: no anti-mistouch or finger-detect mode.
  controller.clearLog();
  plat::system::setConsoleLocked(true);
  ASSERT_TRUE(ioctl(IOCTL_BIOMETRIC_ADAPTER_ACTIVE, {2}, 0).ok);
  EXPECT_EQ(commandsSeen(), (std::vector<uint8_t>{0xAD}));
}

TEST_F(PassThrough, DeactivationBeforeStartIsNoSuchDevice) {
  start();
  HANDLE wake = g_hCaptureWakeEvent.exchange(nullptr);
  const rig::IoResult r = ioctl(IOCTL_BIOMETRIC_ADAPTER_DEACTIVE, {0}, 0);
  g_hCaptureWakeEvent = wake;
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, wdf::Win32ErrorFromNtStatus(STATUS_NO_SUCH_DEVICE));
}

TEST_F(PassThrough, RawTransfersReportTheirFailures) {
  start();
  usb.failTransfers(1);
  const rig::IoResult write = ioctl(IOCTL_BIOMETRIC_SPI_WRITE, drvtest::hex("02 00 01 34 35"), 0);
  EXPECT_FALSE(write.ok);
  EXPECT_EQ(write.error, wdf::Win32ErrorFromNtStatus(STATUS_UNSUCCESSFUL));
  // Nothing queued: the read times out after its second.
  const rig::IoResult read = ioctl(IOCTL_BIOMETRIC_SPI_READ, {}, 7);
  EXPECT_FALSE(read.ok);
  // A write, then its reply by a raw read.
  ASSERT_TRUE(ioctl(IOCTL_BIOMETRIC_SPI_WRITE, drvtest::hex("02 00 01 34 35"), 0).ok);
  const rig::IoResult reply = ioctl(IOCTL_BIOMETRIC_SPI_READ, {}, 7);
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(reply.out, drvtest::hex("02 00 03 04 55 AA F8"));
}

TEST_F(PassThrough, PassThroughWriteFailureFailsTheRequest) {
  start();
  usb.failTransfers(1);
  const rig::IoResult r = exchange(0x3D, {}, 12);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.bytes, 0u);
}

}  // namespace

}  // namespace passthrough_test

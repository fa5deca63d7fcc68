// The controller on the USB wire: OUT then IN exchanges, replies in virtual time, transfer faults, pipe and port
// operations, unplugging and remote wake.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <vector>

#include "platform/testing.h"
#include "platform/windows.h"
#include "sim/usb_controller.h"
#include "tests/sim_worker.h"

namespace usb_controller_test {

namespace {

using Bytes = std::vector<std::uint8_t>;
using sim::UsbController;
using simtest::Worker;

// Stands in for the host port and only counts the remote-wake and unplug notices it gets, so tests
// can check exact counts, such as one unplug notice after two unplug() calls.
struct FakePort : wdf::usb::HostPort {
  std::atomic<int> wakes{0};
  std::atomic<int> unplugs{0};
  void remoteWake() override { ++wakes; }
  void unplugged() override { ++unplugs; }
};

// Each test starts on a virtual clock at kStart ms with the port attached, and ends by detaching
// before the real clock comes back. Tests compare nowMs() with kStart to show that a step did not
// wait.
class UsbControllerTest : public ::testing::Test {
 protected:
  static constexpr std::uint64_t kStart = 10000;
  void SetUp() override {
    plat::clock::useVirtual(kStart);
    usb.attach(&port);
  }
  void TearDown() override {
    usb.detach();
    plat::clock::useReal();
  }

  // Every OUT transfer in these tests goes to the bulk OUT endpoint with a 1000 ms time-out.
  wdf::usb::TransferResult out(const Bytes& bytes) { return usb.bulkOut(UsbController::kBulkOutEndpoint, bytes, 1000); }
  wdf::usb::TransferResult send(std::uint8_t command, const Bytes& payload = {}) {
    return out(sim::BuildRequest(command, payload));
  }
  // One IN transfer into a buffer of size bytes; the reply bytes it got (the result is kept in last).
  Bytes in(std::uint64_t timeoutMs, std::size_t size = 64) {
    // The buffer is trimmed to the transferred count afterwards, so the 0xEE filler never shows up
    // in a comparison.
    Bytes buffer(size, 0xEE);
    last = usb.bulkIn(UsbController::kBulkInEndpoint, buffer, timeoutMs);
    buffer.resize(last.bytes);
    return buffer;
  }

  sim::Controller controller;
  UsbController usb{controller};
  FakePort port;
  wdf::usb::TransferResult last;
};

// The reply frames the simulated controller sends in these tests to 0x34 and to 0x80 with payload
// {1, 2}.
const Bytes kAwake{0x02, 0x00, 0x03, 0x04, 0x55, 0xAA, 0xF8};
const Bytes kReady{0x02, 0x00, 0x03, 0x04, 0xA5, 0x5A, 0xF8};

TEST_F(UsbControllerTest, DescribesOneInterfaceWithTwoBulkPipes) {
  const wdf::usb::DeviceDescription d = usb.describe();
  ASSERT_EQ(d.interfaces.size(), 1u);
  ASSERT_EQ(d.interfaces[0].pipes.size(), 2u);
  int in = 0, outs = 0;
  for (const auto& p : d.interfaces[0].pipes) {
    EXPECT_EQ(p.type, wdf::usb::PipeType::Bulk);
    (p.isIn() ? in : outs) += 1;
  }
  EXPECT_EQ(in, 1);
  EXPECT_EQ(outs, 1);
  EXPECT_TRUE(d.traitsReadable);
  EXPECT_EQ(d.traits & wdf::usb::kTraitRemoteWakeCapable, wdf::usb::kTraitRemoteWakeCapable);
}

TEST_F(UsbControllerTest, OutWriteThenInReadGivesTheReply) {
  const auto w = send(0x34);
  EXPECT_EQ(w.status, STATUS_SUCCESS);
  // A request without payload is five bytes, so the whole frame went out in one transfer.
  EXPECT_EQ(w.bytes, 5u);
  EXPECT_EQ(in(1000), kAwake);
  EXPECT_EQ(last.status, STATUS_SUCCESS);

  // Two requests, two replies, in order.
  send(0x34);
  send(0x80, {1, 2});
  EXPECT_EQ(usb.queuedReplies(), 2u);
  EXPECT_EQ(in(1000), kAwake);
  EXPECT_EQ(in(1000), kReady);
  EXPECT_EQ(plat::clock::nowMs(), kStart);  // nothing waited
}

TEST_F(UsbControllerTest, ReplyLongerThanTheBufferIsCut) {
  // A 100-byte version string makes the 0x30 reply 105 bytes (data plus five) with length field
  // 101, more than the 64-byte buffer can hold.
  controller.withState([](sim::ControllerState& s) { s.appVersion = std::string(100, 'x'); });
  send(0x30);
  const Bytes got = in(1000, 64);
  EXPECT_EQ(last.status, STATUS_SUCCESS);
  EXPECT_EQ(got.size(), 64u);
  EXPECT_EQ(got[1], 0x00);
  EXPECT_EQ(got[2], 101);  // the length field still tells the whole reply
  // The part beyond the buffer is dropped, not kept for the next read.
  EXPECT_EQ(usb.queuedReplies(), 0u);
  EXPECT_EQ(controller.log().back().text, "reply cut to 64 of 105 bytes");
}

TEST_F(UsbControllerTest, WrongEndpointsAreRefused) {
  Bytes buffer(8);
  EXPECT_EQ(usb.bulkOut(UsbController::kBulkInEndpoint, sim::BuildRequest(0x34), 1000).status,
            STATUS_INVALID_PARAMETER);
  EXPECT_EQ(usb.bulkIn(UsbController::kBulkOutEndpoint, buffer, 1000).status, STATUS_INVALID_PARAMETER);
  // 0x83 is neither bulk endpoint, so resetPipe refuses it as well.
  EXPECT_EQ(usb.resetPipe(0x83), STATUS_INVALID_PARAMETER);
  EXPECT_TRUE(controller.log().empty());  // nothing reached the controller
}

TEST_F(UsbControllerTest, SilentControllerTimesOutOnTheVirtualClock) {
  controller.setPersona(sim::Persona::Silent);
  send(0x30);
  wdf::usb::TransferResult r;
  // The read runs inside runClocked so that its wait can move the virtual clock; the clock ends
  // exactly 40000 ms after kStart, the read's own time-out.
  plat::clock::runClocked(
      [&] {
        Bytes b(64);
        r = usb.bulkIn(UsbController::kBulkInEndpoint, b, 40000);  // the secure connection's 40 s
      },
      60000);
  EXPECT_EQ(r.status, STATUS_IO_TIMEOUT);
  EXPECT_EQ(plat::clock::nowMs(), kStart + 40000);
}

TEST_F(UsbControllerTest, LateReplyTimesOutThenArrivesForTheNextRead) {
  sim::Fault late;
  late.kind = sim::FaultKind::LateReply;
  late.delayMs = 1500;
  late.command = 0x34;
  controller.injectFault(late);
  send(0x34);

  struct Read {
    NTSTATUS status;
    Bytes bytes;
    std::uint64_t atMs;
  };
  std::vector<Read> reads;
  plat::clock::runClocked(
      [&] {
        // Trace: read 0 times out at kStart+1000; the 0x80 request then goes out and read 1 waits
        // until kStart+1500, when the late 0x34 reply lands; read 2 finds the 0x80 reply already
        // queued at that same time.
        for (int i = 0; i < 3; ++i) {
          if (i == 1) send(0x80, {1, 2});  // the driver gave up on 0x34 and asks the next question
          Bytes b(64);
          const auto r = usb.bulkIn(UsbController::kBulkInEndpoint, b, 1000);
          b.resize(r.bytes);
          reads.push_back({r.status, b, plat::clock::nowMs()});
        }
      },
      10000);
  ASSERT_EQ(reads.size(), 3u);
  EXPECT_EQ(reads[0].status, STATUS_IO_TIMEOUT);
  EXPECT_EQ(reads[0].atMs, kStart + 1000);
  // No echo and no sequence number: the late 0x34 reply answers the READ_INFO read.
  EXPECT_EQ(reads[1].status, STATUS_SUCCESS);
  EXPECT_EQ(reads[1].bytes, kAwake);
  EXPECT_EQ(reads[1].atMs, kStart + 1500);
  EXPECT_EQ(reads[2].status, STATUS_SUCCESS);
  EXPECT_EQ(reads[2].bytes, kReady);
  EXPECT_EQ(reads[2].atMs, kStart + 1500);

  // The log shows when the controller sent the late reply.
  const auto log = controller.log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[1].kind, sim::LogEntry::Kind::In);
  EXPECT_EQ(log[1].timeMs, kStart + 1500);
  EXPECT_EQ(log[1].text, "Command successful (1500 ms late)");
}

TEST_F(UsbControllerTest, ReadWithoutTimeOutWaitsForTheNextRequest) {
  Bytes got;
  Worker t([&] { got = in(wdf::usb::kNoTimeout); });
  // settle lets the worker reach its wait, so done() being false shows the read is blocked, not
  // merely not yet started.
  ASSERT_TRUE(plat::clock::settle());
  EXPECT_FALSE(t.done());
  send(0x34);
  t.join();
  EXPECT_EQ(got, kAwake);
  // The request woke the read, not the passing of time.
  EXPECT_EQ(plat::clock::nowMs(), kStart);
}

TEST_F(UsbControllerTest, FirstTransfersFailThenTheLinkWorks) {
  // The next three transfers fail in either direction (here OUT, IN, OUT), and the fourth
  // succeeds.
  usb.failTransfers(3);
  EXPECT_EQ(send(0x34).status, STATUS_UNSUCCESSFUL);
  in(1000);
  EXPECT_EQ(last.status, STATUS_UNSUCCESSFUL);
  EXPECT_EQ(send(0x34).status, STATUS_UNSUCCESSFUL);
  EXPECT_EQ(send(0x34).status, STATUS_SUCCESS);
  EXPECT_EQ(in(1000), kAwake);
  EXPECT_EQ(plat::clock::nowMs(), kStart);  // failures are immediate

  // A failed OUT never reached the controller: only one request is in the log.
  int requests = 0;
  for (const auto& e : controller.log()) requests += e.kind == sim::LogEntry::Kind::Out;
  EXPECT_EQ(requests, 1);

  // The second argument picks the status the failing transfer returns.
  usb.failTransfers(1, STATUS_IO_TIMEOUT);
  EXPECT_EQ(send(0x34).status, STATUS_IO_TIMEOUT);
  EXPECT_EQ(send(0x34).status, STATUS_SUCCESS);
}

TEST_F(UsbControllerTest, UnplugEndsAWaitingReadAndEveryLaterTransfer) {
  NTSTATUS waiting = STATUS_SUCCESS;
  Worker t([&] {
    in(5000);
    waiting = last.status;
  });
  ASSERT_TRUE(plat::clock::settle());
  usb.unplug();
  t.join();
  EXPECT_EQ(waiting, STATUS_NO_SUCH_DEVICE);
  // The waiting read ended at once on unplug, not at its 5000 ms time-out.
  EXPECT_EQ(plat::clock::nowMs(), kStart);
  EXPECT_EQ(port.unplugs.load(), 1);

  EXPECT_EQ(send(0x34).status, STATUS_NO_SUCH_DEVICE);
  in(1000);
  EXPECT_EQ(last.status, STATUS_NO_SUCH_DEVICE);
  EXPECT_EQ(usb.resetPipe(UsbController::kBulkInEndpoint), STATUS_NO_SUCH_DEVICE);
  EXPECT_EQ(usb.resetPort(), STATUS_NO_SUCH_DEVICE);
  usb.unplug();  // told once
  EXPECT_EQ(port.unplugs.load(), 1);
  EXPECT_TRUE(usb.isUnplugged());
}

TEST_F(UsbControllerTest, CancelEndsOnlyTheCancelledPipesRead) {
  NTSTATUS status = STATUS_SUCCESS;
  Worker t([&] {
    in(5000);
    status = last.status;
  });
  ASSERT_TRUE(plat::clock::settle());
  // Cancelling the OUT pipe leaves the read on the IN pipe waiting.
  usb.cancelPipe(UsbController::kBulkOutEndpoint);
  ASSERT_TRUE(plat::clock::settle());
  EXPECT_FALSE(t.done());
  usb.cancelPipe(UsbController::kBulkInEndpoint);
  t.join();
  EXPECT_EQ(status, STATUS_CANCELLED);
  // A cancel ends what is in progress, not later reads.
  send(0x34);
  EXPECT_EQ(in(1000), kAwake);
}

TEST_F(UsbControllerTest, PipeAndPortResetDropQueuedReplies) {
  send(0x34);
  EXPECT_EQ(usb.resetPipe(UsbController::kBulkOutEndpoint), STATUS_SUCCESS);
  EXPECT_EQ(usb.queuedReplies(), 1u);  // the OUT pipe holds no replies
  EXPECT_EQ(usb.resetPipe(UsbController::kBulkInEndpoint), STATUS_SUCCESS);
  EXPECT_EQ(usb.queuedReplies(), 0u);
  send(0x34);
  EXPECT_EQ(usb.resetPort(), STATUS_SUCCESS);
  EXPECT_EQ(usb.queuedReplies(), 0u);
  in(0);  // nothing is waiting: an immediate time-out (the test thread cannot wait on the virtual clock)
  EXPECT_EQ(last.status, STATUS_IO_TIMEOUT);
  // The controller's own state survives the reset.
  send(0x87, {48, 1, 0xBB});
  // resetPort clears only the queued replies; the marker written by the 0x87 request is still 0xBB
  // afterwards.
  usb.resetPort();
  EXPECT_EQ(controller.snapshot().aliveMarker, 0xBB);
}

TEST_F(UsbControllerTest, TouchSignalsRemoteWakeOnlyWhileSuspendedWithWakeArmed) {
  struct Case {
    bool suspended;
    bool armed;
    int wakes;
  };
  // Only the fourth case, suspended and armed, adds a wake; expected keeps a running total, so
  // each step checks every wake so far.
  const Case cases[] = {{false, false, 0}, {false, true, 0}, {true, false, 0}, {true, true, 1}};
  int expected = 0;
  for (const auto& k : cases) {
    usb.setSuspended(k.suspended, k.armed);
    EXPECT_TRUE(controller.touch({}));
    expected += k.wakes;
    EXPECT_EQ(port.wakes.load(), expected) << k.suspended << k.armed;
    controller.lift();
  }
  EXPECT_EQ(usb.remoteWakesSignalled(), 1u);
  usb.unplug();
  controller.touch({});
  EXPECT_EQ(port.wakes.load(), 1);  // a gone device wakes nobody
}

TEST_F(UsbControllerTest, ReplacedDescriptionIsWhatTheHostSees) {
  wdf::usb::DeviceDescription d = UsbController::DefaultDescription();
  // A third, interrupt pipe shows that describe() returns whatever was set, not the default
  // description.
  d.interfaces[0].pipes.push_back({0x83, wdf::usb::PipeType::Interrupt, 8});
  d.traitsReadable = false;
  usb.setDescription(d);
  const auto seen = usb.describe();
  EXPECT_EQ(seen.interfaces[0].pipes.size(), 3u);
  EXPECT_FALSE(seen.traitsReadable);
}

}  // namespace

}  // namespace usb_controller_test

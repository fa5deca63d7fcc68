// Reply faults of the controller engine: each kind against hand-computed frames, and how counts and command
// filters pick the replies they act on.
#include <gtest/gtest.h>

#include <vector>

#include "sim/controller.h"

namespace faults_test {

using Bytes = std::vector<std::uint8_t>;

// Wraps the request in a frame with sim::BuildRequest and runs one exchange, so each call can act
// on at most one pending fault.
sim::Outcome Send(sim::Controller& c, std::uint8_t command, const Bytes& payload = {}) {
  return c.exchange(sim::BuildRequest(command, payload));
}

// The clean reply to command 0x34 with an empty payload; every case checks that the exchange after
// its fault returns exactly these bytes again.
const Bytes kAwake{0x02, 0x00, 0x03, 0x04, 0x55, 0xAA, 0xF8};

// Sets only the kind; the other fields keep their defaults, and the tests below show those
// defaults act once on the next reply to any command.
sim::Fault Make(sim::FaultKind kind) {
  sim::Fault f;
  f.kind = kind;
  return f;
}

// A fresh controller per case, so no fault carries over; each sends 0x34 twice and checks the
// faulted reply and delay, then a clean second reply with nothing left pending.
TEST(ControllerFaults, EachKindChangesTheReplyAsTheDriverWillSeeIt) {
  struct Case {
    const char* name;
    sim::Fault fault;
    bool replies;
    Bytes reply;
    std::uint64_t delayMs;
  };
  // The 1500 ms comes back as Outcome::delayMs, while the reply bytes stay those of kAwake.
  sim::Fault late = Make(sim::FaultKind::LateReply);
  late.delayMs = 1500;
  sim::Fault wrong = Make(sim::FaultKind::WrongStatus);
  wrong.status = 0x12;
  // Leaves extraBytes at its default, which the "one byte too long" case expects to lengthen the
  // frame by one byte; muchLonger asks for 3.
  sim::Fault longer = Make(sim::FaultKind::OverlongLength);
  sim::Fault muchLonger = Make(sim::FaultKind::OverlongLength);
  muchLonger.extraBytes = 3;
  const Case cases[] = {
      {"no reply", Make(sim::FaultKind::NoReply), false, {}, 0},
      {"late reply", late, true, kAwake, 1500},
      {"wrong status keeps the data and a good BCC", wrong, true, {0x02, 0x00, 0x03, 0x12, 0x55, 0xAA, 0xEE}, 0},
      {"bad BCC", Make(sim::FaultKind::BadBcc), true, {0x02, 0x00, 0x03, 0x04, 0x55, 0xAA, 0x07}, 0},
      {"one byte too long", longer, true, {0x02, 0x00, 0x04, 0x04, 0x55, 0xAA, 0x00, 0xFF}, 0},
      {"three bytes too long", muchLonger, true, {0x02, 0x00, 0x06, 0x04, 0x55, 0xAA, 0x00, 0x00, 0x00, 0xFD}, 0},
      {"zero length", Make(sim::FaultKind::ZeroLength), true, {0x02, 0x00, 0x00, 0x04, 0x55, 0xAA, 0xFB}, 0},
  };
  for (const auto& k : cases) {
    sim::Controller c;
    c.injectFault(k.fault);
    const sim::Outcome o = Send(c, 0x34);
    // ASSERT rather than EXPECT, because the branch below dereferences the reply.
    ASSERT_EQ(o.reply.has_value(), k.replies) << k.name;
    if (k.replies) {
      EXPECT_EQ(sim::HexBytes(*o.reply), sim::HexBytes(k.reply)) << k.name;
    }
    EXPECT_EQ(o.delayMs, k.delayMs) << k.name;
    // One-shot: the next exchange is clean.
    const sim::Outcome next = Send(c, 0x34);
    ASSERT_TRUE(next.reply) << k.name;
    EXPECT_EQ(*next.reply, kAwake) << k.name;
    EXPECT_EQ(next.delayMs, 0u) << k.name;
    EXPECT_EQ(c.pendingFaults(), 0u) << k.name;
  }
}

TEST(ControllerFaults, CountsAndCommandFilterPickTheReplies) {
  sim::Controller c;
  sim::Fault versionSilent = Make(sim::FaultKind::NoReply);
  // The command filter limits the fault to 0x30 replies, and count 2 makes it act on two of them,
  // so the 0x34 exchanges in between neither trigger it nor use it up.
  versionSilent.command = 0x30;
  versionSilent.count = 2;
  c.injectFault(versionSilent);
  EXPECT_TRUE(Send(c, 0x34).reply);  // other commands pass untouched
  EXPECT_FALSE(Send(c, 0x30).reply);
  EXPECT_TRUE(Send(c, 0x34).reply);
  EXPECT_FALSE(Send(c, 0x30).reply);
  // The third 0x30 gets its reply because the count is spent, and nothing stays queued.
  EXPECT_TRUE(Send(c, 0x30).reply);
  EXPECT_EQ(c.pendingFaults(), 0u);

  sim::Fault always = Make(sim::FaultKind::BadBcc);
  // kFaultAlways keeps the fault for every reply until clearFaults; all 30 replies end in the
  // bad-BCC byte.
  always.count = sim::kFaultAlways;
  c.injectFault(always);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(Send(c, 0x34).reply->back(), 0x07);
  c.clearFaults();
  EXPECT_EQ(*Send(c, 0x34).reply, kAwake);

  // Faults queue in the order they are injected, one per exchange.
  c.injectFault(Make(sim::FaultKind::NoReply));
  c.injectFault(Make(sim::FaultKind::ZeroLength));
  EXPECT_FALSE(Send(c, 0x34).reply);           // queued first, acts first
  EXPECT_EQ((*Send(c, 0x34).reply)[2], 0x00);  // then the second
  EXPECT_EQ(*Send(c, 0x34).reply, kAwake);

  sim::Fault none = Make(sim::FaultKind::NoReply);
  none.count = 0;
  c.injectFault(none);  // a fault for no reply at all is not kept
  EXPECT_EQ(c.pendingFaults(), 0u);
}

// The command still takes effect when its reply is withheld: 0x87 sets aliveMarker to 0xBB, and
// the second log entry records the lost reply.
TEST(ControllerFaults, FaultOnAReplyLeavesTheCommandsEffectInPlace) {
  // The controller did the work; only the reply is lost. The driver's retry must cope with that.
  sim::Controller c;
  c.injectFault(Make(sim::FaultKind::NoReply));
  EXPECT_FALSE(Send(c, 0x87, {48, 1, 0xBB}).reply);
  EXPECT_EQ(c.snapshot().aliveMarker, 0xBB);
  const auto log = c.log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].text, "reply withheld");
}

TEST(ControllerFaults, FaultForAnyCommandAlsoHitsUnreadableRequests) {
  sim::Controller c;
  sim::Fault f = Make(sim::FaultKind::WrongStatus);
  f.status = 0x06;
  f.command = 0x34;
  c.injectFault(f);
  // This frame's BCC does not check out, so it has no command to match: the 0x34-filtered fault
  // does not act, the controller answers kLowLevelTransferError, and the fault stays queued.
  const sim::Outcome bad = c.exchange(Bytes{0x02, 0x00, 0x01, 0x34, 0x00});  // bad BCC: no command to match
  ASSERT_TRUE(bad.reply);
  EXPECT_EQ((*bad.reply)[3], sim::status::kLowLevelTransferError);
  EXPECT_EQ(c.pendingFaults(), 1u);

  c.clearFaults();
  c.injectFault(Make(sim::FaultKind::NoReply));
  // A fault with no command filter does act on a two-byte fragment, and no reply comes back.
  EXPECT_FALSE(c.exchange(Bytes{0x02, 0x00}).reply);
}

}  // namespace faults_test

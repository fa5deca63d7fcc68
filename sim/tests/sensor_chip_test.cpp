// The simulated sensor chip: register file, mailbox, status words, busy controller, finger, faults,
// the event log and the hook binding.
#include "sim/sensor_chip.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "platform/testing.h"

namespace sensor_chip_test {

namespace {

using Bytes = std::vector<std::uint8_t>;
using sim::Hook;
using sim::SensorChip;

// Fixture for the chip tests: each test runs on the virtual platform clock starting at 1000 ms,
// which is why log times read 1001 and 1007 and a finger scheduled at 1010 appears after advancing
// 10.
class SensorChipTest : public ::testing::Test {
 protected:
  void SetUp() override { plat::clock::useVirtual(1000); }
  // Puts the real clock back so later tests in the same binary do not inherit virtual time.
  void TearDown() override { plat::clock::useReal(); }

  // One full-duplex exchange through a single buffer, as the library does it.
  static Bytes Exchange(SensorChip& chip, Bytes frame, int* result = nullptr) {
    // Request and reply share one buffer, so the reply overwrites the request in place; a refused
    // or faulted call leaves the buffer as sent, as the checks on untouched frames show.
    const int r = chip.spiWriteRead(frame.data(), frame.data(), static_cast<std::uint32_t>(frame.size()));
    if (result) *result = r;
    return frame;
  }
  static int Write(SensorChip& chip, const Bytes& frame) {
    return chip.spiWrite(frame.data(), static_cast<std::uint32_t>(frame.size()));
  }
  // 04 FB status read of chip types 2 and 3.
  static Bytes Status(SensorChip& chip, std::uint16_t addr) {
    // Four bytes after the big-endian address are filled by the chip; the tests read the status
    // word at reply bytes 6 and 7.
    return Exchange(chip,
                    {0x04, 0xFB, static_cast<std::uint8_t>(addr >> 8), static_cast<std::uint8_t>(addr), 0, 0, 0, 0});
  }
};

TEST_F(SensorChipTest, DirectFormsWriteAndReadTheRegisterFileAtTheirReplyPositions) {
  SensorChip chip(1);
  // The second byte of each direct form is the complement of the opcode (0x11 + 0xEE = 0xFF),
  // followed by register and value; 11 EE and 09 F6 both write.
  EXPECT_EQ(Write(chip, {0x11, 0xEE, 0x1F, 0x02, 0x00}), 0);
  EXPECT_EQ(chip.reg(0x1F), 2);
  EXPECT_EQ(Write(chip, {0x09, 0xF6, 0x40, 0x07}), 0);
  EXPECT_EQ(chip.reg(0x40), 7);
  // 10 EF: the answer is reply byte 4 whatever the length; other bytes read FF.
  EXPECT_EQ(Exchange(chip, {0x10, 0xEF, 0x1F, 0x00, 0x00}), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x02}));
  EXPECT_EQ(Exchange(chip, {0x10, 0xEF, 0x40, 0x00, 0x00, 0x00}), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0xFF}));
  // 08 F7: the value is the last byte, for the 4- and 5-byte forms.
  EXPECT_EQ(Exchange(chip, {0x08, 0xF7, 0x40, 0x00}).back(), 7);
  EXPECT_EQ(Exchange(chip, {0x08, 0xF7, 0x1F, 0x00, 0x00}), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x02}));
  // A lone 0x70, or 0x70 padded to five bytes, is accepted and does not change register 0x01.
  EXPECT_EQ(Write(chip, {0x70}), 0);
  EXPECT_EQ(Write(chip, {0x70, 0, 0, 0, 0}), 0);
  EXPECT_EQ(chip.reg(0x01), 1) << "8-bit samples at power-on";
}

TEST_F(SensorChipTest, MalformedFramesAnswerMinusOneAndChangeNothing) {
  SensorChip chip(2);
  const std::vector<Bytes> bad = {
      {0x11, 0xEF, 0x1F, 0x02, 0x00},                    // complement wrong
      {0x11, 0xEE, 0x47, 0x02, 0x00},                    // register out of range
      {0x12, 0xED, 0x00, 0x00, 0x00},                    // unknown opcode
      {0x11},                                            // too short
      {0x05, 0xFA, 0x85, 0xC0, 0x00, 0x04, 0x10, 0xEF},  // count says 4, 2 data bytes
      {0x09, 0xF6, 0xA4, 0x02},                          // trigger with the wrong value
  };
  // Every frame must return -1; the last log entry is printed on failure to show which frame
  // slipped through.
  for (const Bytes& f : bad) EXPECT_EQ(Write(chip, f), -1) << sim::FormatLogEntry(chip.log().back());
  EXPECT_EQ(chip.reg(0x1F), 0);
  EXPECT_EQ(chip.mailbox(), (std::array<std::uint8_t, 4>{}));
  int result = 0;
  // An out-of-range read is refused and the caller's buffer comes back exactly as sent.
  const Bytes untouched = Exchange(chip, {0x10, 0xEF, 0x50, 0, 0}, &result);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(untouched, (Bytes{0x10, 0xEF, 0x50, 0, 0}));
  EXPECT_EQ(chip.spiWrite(nullptr, 4), -1);
}

TEST_F(SensorChipTest, MailboxExecutesOnTheTriggerWithTheOpcodePairsSwapped) {
  SensorChip chip(3);
  // 10 EF inside the mailbox sets a register, only once triggered.
  EXPECT_EQ(Write(chip, {0x05, 0xFA, 0x85, 0xC0, 0x00, 0x04, 0x10, 0xEF, 0x1F, 0x02}), 0);
  EXPECT_EQ(chip.reg(0x1F), 0);
  // Writing 1 to trigger register 0xA4 runs the queued mailbox command; until then register 0x1F
  // stays 0.
  EXPECT_EQ(Write(chip, {0x09, 0xF6, 0xA4, 0x01}), 0);
  EXPECT_EQ(chip.reg(0x1F), 2);
  // 11 EE queries; the answer is read back at 0x85C0, reply byte 6.
  chip.setFinger(true);
  EXPECT_EQ(Write(chip, {0x05, 0xFA, 0x85, 0xC0, 0x00, 0x04, 0x11, 0xEE, 0x1D, 0x01}), 0);
  EXPECT_EQ(Write(chip, {0x09, 0xF6, 0xA4, 0x01}), 0);
  // Register 0x1D holds the finger state, so with a finger set the queried answer at byte 6 is 1.
  EXPECT_EQ(Exchange(chip, {0x04, 0xFB, 0x85, 0xC0, 0x00, 0x00, 0x11})[6], 1);
  // The trigger register exists only on the mailbox chips.
  chip.setChipType(1);
  EXPECT_EQ(Write(chip, {0x09, 0xF6, 0xA4, 0x01}), -1);
}

TEST_F(SensorChipTest, StatusWordsOfTheMailboxChips) {
  SensorChip chip(2);
  chip.setReg(0x01, 2);
  chip.setReg(0x1F, 5);
  chip.setReg(0x40, 9);
  chip.setFinger(true);
  struct Case {
    std::uint16_t addr;
    std::uint8_t byte6, byte7;
  };
  // Each case maps a status address to the word it yields with the values set above: 0x8500 gives
  // register 0x01, 0x850E the finger, 0x850F register 0x1F, 0x8510 the alive pattern A5 5A, 0x8520
  // register 0x40 in the high byte.
  for (const Case& c :
       {Case{0x8500, 0, 2}, Case{0x850E, 0, 1}, Case{0x850F, 0, 5}, Case{0x8510, 0xA5, 0x5A}, Case{0x8520, 9, 0}}) {
    const Bytes r = Status(chip, c.addr);
    EXPECT_EQ(r[6], c.byte6) << std::hex << c.addr;
    EXPECT_EQ(r[7], c.byte7) << std::hex << c.addr;
  }
  chip.setAlivePattern(0xA5, 0x00);
  EXPECT_EQ(Status(chip, 0x8510)[7], 0x00);
  // Chip type 1 has no status words: plain 16-bit memory.
  chip.setChipType(1);
  EXPECT_EQ(Status(chip, 0x8510)[6], 0x00);
  // On chip type 1 a two-byte write at 0x1234 stores AB at 0x1234 and CD at 0x1235, and the read
  // returns them in that order.
  EXPECT_EQ(Write(chip, {0x05, 0xFA, 0x12, 0x34, 0x00, 0x02, 0xAB, 0xCD}), 0);
  EXPECT_EQ(chip.mem(0x1235), 0xCD);
  const Bytes word = Exchange(chip, {0x04, 0xFB, 0x12, 0x34, 0x00, 0x02, 0x00, 0x00});
  EXPECT_EQ(word[6], 0xAB);
  EXPECT_EQ(word[7], 0xCD);
}

TEST_F(SensorChipTest, BusyAfterArmingByTimeOnThePlatformClock) {
  SensorChip chip(2);
  chip.setBusyAfterArm(18);
  EXPECT_EQ(Status(chip, 0x8510)[6], 0xA5);
  // Writing 1 to register 0x1E through the mailbox arms the chip; with an 18 ms busy time set at
  // 1000 ms it stays busy until 1018.
  EXPECT_EQ(Write(chip, {0x05, 0xFA, 0x85, 0xC0, 0x00, 0x04, 0x10, 0xEF, 0x1E, 0x01}), 0);
  EXPECT_EQ(Write(chip, {0x09, 0xF6, 0xA4, 0x01}), 0);
  // While busy every status read answers FF bytes with a zero word instead of the alive pattern.
  EXPECT_EQ(Status(chip, 0x8510), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0}));
  plat::clock::advance(17);
  EXPECT_EQ(chip.busyCheck(2), 1);
  plat::clock::advance(1);
  EXPECT_EQ(chip.busyCheck(2), 0);
  EXPECT_EQ(Status(chip, 0x8510)[7], 0x5A);
}

TEST_F(SensorChipTest, BusyForASetNumberOfPolls) {
  SensorChip chip(1);
  // No busy time but three polls: exactly three busy checks after arming answer 1, then it is
  // free.
  chip.setBusyAfterArm(0, 3);
  EXPECT_EQ(chip.busyCheck(1), 0);
  EXPECT_EQ(Write(chip, {0x11, 0xEE, 0x1E, 0x01, 0x00, 0x00}), 0);
  EXPECT_EQ(chip.busyCheck(1), 1);
  EXPECT_EQ(chip.busyCheck(1), 1);
  EXPECT_EQ(chip.busyCheck(1), 1);
  EXPECT_EQ(chip.busyCheck(1), 0);
  // kAlways keeps the chip busy on every poll from here on.
  chip.setBusyPolls(SensorChip::kAlways);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(chip.busyCheck(1), 1);
}

TEST_F(SensorChipTest, FingerScheduleAndFingerRegisterFault) {
  SensorChip chip(1);
  // The schedule uses absolute clock times: finger on from 1010, off again at 1020.
  chip.scheduleFinger(1010, 1020);
  auto finger = [&] { return Exchange(chip, {0x10, 0xEF, 0x1D, 0x00, 0x00, 0x00})[4]; };
  EXPECT_EQ(finger(), 0);
  plat::clock::advance(10);
  EXPECT_EQ(finger(), 1);
  plat::clock::advance(10);
  EXPECT_EQ(finger(), 0);
  // A forced finger value overrides the schedule and the finger flag until it is reset to nullopt.
  chip.setFingerValue(2);
  EXPECT_EQ(finger(), 2);
  chip.setFingerValue(std::nullopt);
  chip.setFinger(true);
  EXPECT_EQ(finger(), 1);
}

TEST_F(SensorChipTest, HookFaultsForTheNextCallsOrAlways) {
  SensorChip chip(1);
  // The next two spiWrite calls return 5 without touching the register file; the third goes
  // through.
  chip.failHook(Hook::SpiWrite, 5, 2);
  EXPECT_EQ(Write(chip, {0x11, 0xEE, 0x1F, 0x01, 0x00}), 5);
  EXPECT_EQ(Write(chip, {0x11, 0xEE, 0x1F, 0x01, 0x00}), 5);
  EXPECT_EQ(chip.reg(0x1F), 0) << "a faulted call has no effect";
  EXPECT_EQ(Write(chip, {0x11, 0xEE, 0x1F, 0x01, 0x00}), 0);
  EXPECT_EQ(chip.reg(0x1F), 1);

  chip.failHook(Hook::SpiWriteRead, -3, SensorChip::kAlways);
  for (int i = 0; i < 3; ++i) {
    int result = 0;
    EXPECT_EQ(Exchange(chip, {0x10, 0xEF, 0x1F, 0x00, 0x00}, &result), (Bytes{0x10, 0xEF, 0x1F, 0x00, 0x00}));
    EXPECT_EQ(result, -3);
  }
  // With no count given the fault applies to one call only.
  chip.failHook(Hook::BusyCheck, 7);
  EXPECT_EQ(chip.busyCheck(1), 7);
  EXPECT_EQ(chip.busyCheck(1), 0);
  chip.clearFaults();
  // Register 0x1F still holds the 1 written through once the SPI write faults ran out.
  EXPECT_EQ(Exchange(chip, {0x10, 0xEF, 0x1F, 0x00, 0x00})[4], 1);
}

TEST_F(SensorChipTest, DelaySleepsMicrosecondsRoundedUpToMillisecondsUnlessTimingIsOff) {
  SensorChip chip(1);
  const std::uint64_t taken = plat::clock::runClocked([&] {
    chip.delay(1000);
    chip.delay(5000);
    chip.delay(1);
  });
  // Microseconds round up to whole milliseconds: 1000 takes 1, 5000 takes 5, 1 takes 1, seven in
  // all.
  EXPECT_EQ(taken, 1u + 5u + 1u);
  chip.setTiming(false);
  const std::uint64_t before = plat::clock::nowMs();
  chip.delay(5000);  // on the test thread: only recorded
  EXPECT_EQ(plat::clock::nowMs(), before);
  const auto log = chip.log();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[1].arg, 5000u);
  // Entries carry the time at the call: the second delay starts at 1001, and the untimed one at
  // 1000 + 7 = 1007.
  EXPECT_EQ(log[1].timeMs, 1001u);
  EXPECT_EQ(log[3].timeMs, 1007u);
}

TEST_F(SensorChipTest, EventLogKeepsACopyOfTheBytesSentAndFormatsOneLine) {
  SensorChip chip(2);
  Bytes buffer = {0x04, 0xFB, 0x85, 0x10, 0, 0, 0, 0};
  chip.spiWriteRead(buffer.data(), buffer.data(), 8);
  chip.busyCheck(7);
  chip.readStart();
  const auto log = chip.log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].hook, Hook::SpiWriteRead);
  EXPECT_EQ(log[0].sent, (Bytes{0x04, 0xFB, 0x85, 0x10, 0, 0, 0, 0})) << "the request, not the reply";
  EXPECT_EQ(log[0].len, 8u);
  EXPECT_EQ(log[1].arg, 7u);
  // One line per entry: seconds with three decimals, hook name, the sent bytes, the length in
  // brackets and the result.
  EXPECT_EQ(sim::FormatLogEntry(log[0]), "    1.000 spiWriteRead 04 FB 85 10 00 00 00 00 (8) -> 0");
  EXPECT_EQ(sim::FormatLogEntry(log[1]), "    1.000 busyCheck    7 -> 0");
  // Only the SPI exchange counts as a transfer, not the busy check or the read start.
  EXPECT_EQ(chip.transfers().size(), 1u);
  chip.clearLog();
  EXPECT_TRUE(chip.log().empty());
}

TEST_F(SensorChipTest, OneChipBoundAtATimeAndTrampolinesReachIt) {
  SensorChip a(1), b(2);
  const sim::SensorHooks hooks = sim::SensorBinding::hooks();
  // The hook table is taken before any binding; its trampolines look up the bound chip at each
  // call and answer -1 when none is bound.
  EXPECT_EQ(hooks.busyCheck(1), -1) << "no chip bound";
  {
    sim::SensorBinding bindA(a);
    // While a binding is alive a second one throws instead of replacing it.
    EXPECT_THROW(sim::SensorBinding bindB(b), std::logic_error);
    EXPECT_EQ(sim::SensorBinding::current(), &a);
    const std::uint8_t frame[5] = {0x11, 0xEE, 0x40, 0x03, 0x00};
    EXPECT_EQ(hooks.spiWrite(frame, 5), 0);
    EXPECT_EQ(a.reg(0x40), 3);
    EXPECT_EQ(b.reg(0x40), 0);
  }
  // Leaving the scope released chip a's binding, so b can now be bound.
  sim::SensorBinding bindB(b);
  EXPECT_EQ(sim::SensorBinding::current(), &b);
}

}  // namespace

}  // namespace sensor_chip_test

// The simulated sensor chip: the controller behind the nine sensor host hooks.
//
// Frames are full duplex: reply byte n is the byte received while byte n was sent, and one buffer
// may be both transmit and receive (the request is copied before the reply is written). Bytes that
// carry no answer read FF. The chip answers:
//   08 F7 reg 00 (00)    byte register read: the value is the last byte
//   09 F6 reg val        byte register write (09 F6 A4 01 on chip types 2 and 3: mailbox trigger)
//   10 EF reg arg 00 (00) query: the answer is reply byte 4
//   11 EE reg val 00 (00) register set
//   70 (00 00 00 00)     command 0x70 (recorded)
//   04 FB a_hi a_lo n_hi n_lo ...  16-bit read, data from reply byte 6
//   05 FA a_hi a_lo n_hi n_lo data  16-bit write
// Byte registers are 0x00-0x46; register 0x1D reads 1 while a finger is on. Chip types 2 and 3
// add the status words 0x8500 (image bit in byte 7), 0x850E (finger in byte 7), 0x850F
// (state-check mode in byte 7), 0x8510 (alive pattern A5 5A, 00 00 while busy), 0x8520 (interrupt
// mode in byte 6) and the 4-byte mailbox at 0x85C0: on the trigger, 10 EF reg val sets a register
// and 11 EE reg arg queries one, its answer read back at 0x85C0. A malformed frame (bad
// complement, unknown opcode, too short, register out of range) answers -1 and changes nothing.
//
// Busy: after an arm (a write to register 0x1E) the controller is busy for a set time on the
// platform clock and/or a set number of alive polls (busyCheck calls, reads of 0x8510). Time is
// the platform clock: delay sleeps count / 1000 ms rounded up, unless timing is off (then waits
// are only recorded).
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/sensor_hooks.h"

namespace sim {

struct SensorEvent {
  Hook hook = Hook::SpiWrite;
  std::vector<std::uint8_t> sent;  // the bytes sent (spiWrite, spiWriteRead)
  std::uint32_t len = 0;
  std::uint32_t arg = 0;  // delay count, busyCheck / preRead chip type, imageRead index
  int result = 0;
  std::uint64_t timeMs = 0;  // platform clock at the call
};
// "    0.012 spiWrite     11 EE 1E 01 00 00 (6) -> 0"
std::string FormatLogEntry(const SensorEvent& event);

class SensorChip {
 public:
  static constexpr std::uint32_t kAlways = std::numeric_limits<std::uint32_t>::max();
  static constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();
  static constexpr std::uint8_t kRegCount = 0x47;

  explicit SensorChip(std::uint8_t chipType = 2);

  std::uint8_t chipType() const;
  void setChipType(std::uint8_t chipType);

  // Register file 0x00-0x46 (0x1D is the finger register: see finger below).
  std::uint8_t reg(std::uint8_t r) const;
  void setReg(std::uint8_t r, std::uint8_t value);
  std::array<std::uint8_t, 4> mailbox() const;
  // Bytes written through 05 FA outside the status words and the mailbox (0 when never written).
  std::uint8_t mem(std::uint16_t addr) const;

  // The finger: on from onAtMs until offAtMs on the platform clock.
  void setFinger(bool on);
  void scheduleFinger(std::uint64_t onAtMs, std::uint64_t offAtMs = kNever);
  bool fingerOn() const;
  // Fault: the finger register (and status word 0x850E) reads this value whatever the finger.
  void setFingerValue(std::optional<std::uint8_t> value);

  // Busy controller: after each arm, busy for ms on the clock and for the next polls alive polls.
  void setBusyAfterArm(std::uint64_t ms, std::uint32_t polls = 0);
  // Busy from now for the next polls alive polls (kAlways: until changed).
  void setBusyPolls(std::uint32_t polls);
  bool busy() const;
  // Fault: the alive pattern the chip answers at 0x8510 when not busy.
  void setAlivePattern(std::uint8_t hi, std::uint8_t lo);

  // Fault: the next count calls of an int-valued hook return result with no effect (buffers
  // untouched); kAlways until cleared. Void hooks cannot fail.
  void failHook(Hook hook, int result, std::uint32_t count = 1);
  void clearFaults();

  // Timing on (default): delay sleeps on the platform clock. Off: waits are only recorded.
  void setTiming(bool on);

  std::vector<SensorEvent> log() const;
  // The spiWrite and spiWriteRead events only.
  std::vector<SensorEvent> transfers() const;
  void clearLog();

  // The hooks (the trampolines of SensorBinding call these).
  int imageRead(std::uint8_t* frame, std::uint32_t index);
  int spiWrite(const std::uint8_t* tx, std::uint32_t len);
  int spiWriteRead(std::uint8_t* tx, std::uint8_t* rx, std::uint32_t len);
  void delay(std::uint32_t microseconds);
  int busyCheck(std::uint8_t chipType);
  void preRead(std::uint8_t chipType);
  void readStart();
  void readEnd();
  void readBase(std::uint8_t* base, std::uint16_t* baseLen);

 private:
  struct Fault {
    int result = 0;
    std::uint32_t count = 0;
  };
  bool takeFaultLocked(Hook hook, int* result);
  void recordLocked(Hook hook, const std::uint8_t* sent, std::uint32_t len, std::uint32_t arg, int result,
                    std::uint64_t timeMs);
  // Executes one frame; the reply goes into reply (already sized and filled with FF). -1: malformed.
  int executeLocked(const std::vector<std::uint8_t>& frame, std::vector<std::uint8_t>* reply);
  int writeRegLocked(std::uint8_t r, std::uint8_t value);
  std::uint8_t readRegLocked(std::uint8_t r) const;
  std::uint8_t fingerValueLocked() const;
  bool isMailboxChipLocked() const;
  bool pollBusyLocked();
  bool busyLocked() const;
  std::uint8_t read16ByteLocked(std::uint16_t base, std::uint32_t i) const;
  int triggerLocked();

  mutable std::mutex mutex_;
  std::uint8_t chipType_;
  std::array<std::uint8_t, kRegCount> regs_{};
  std::array<std::uint8_t, 4> mailbox_{};
  std::map<std::uint16_t, std::uint8_t> mem_;
  std::uint64_t fingerOnAt_ = kNever;
  std::uint64_t fingerOffAt_ = kNever;
  std::optional<std::uint8_t> fingerValue_;
  std::uint64_t busyAfterArmMs_ = 0;
  std::uint32_t busyPollsAfterArm_ = 0;
  std::uint64_t busyUntilMs_ = 0;
  std::uint32_t busyPolls_ = 0;
  std::uint8_t aliveHi_ = 0xA5;
  std::uint8_t aliveLo_ = 0x5A;
  std::map<Hook, Fault> faults_;
  bool timing_ = true;
  std::vector<SensorEvent> log_;
};

}  // namespace sim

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
// Frames. The chip shows a FingerScene (or all 255 without one) through a cols x rows window and
// sends each frame the way its chip type does:
//   1, 7   04 FB a_hi a_lo n_hi n_lo from byte address 0x3400: reply bytes 6 and 7 are the link
//          bytes 0xCF ^ hi(n) and that ^ lo(n), the data follows from byte 8. Type 1 and type 7
//          with register 0x01 = 1 store each pixel inverted; type 7 with 0 sends big-endian
//          16-bit samples p << 4, with 2 the same 12-bit samples packed four to six bytes. A frame
//          is latched by the read of address 0x3400; chunks start from 0x3400 up to 0x84FF.
//   2, 3   04 FB from word address 0x9A00 (byte offset = 2 x (address - 0x9A00)), data from byte 6,
//          inverted pixels. Type 2 latches a frame at address 0x9A00, type 3 on preRead.
//   5      06 F9 9A 05 w_hi w_lo, (w + 1) words from the FIFO: big-endian ((255 - p) x scans) << 2.
//   other  06 F9 99 05 w_hi w_lo from the raw FIFO: big-endian B - K x (255 - p) for the no-finger
//          level B and gain K; readBase writes the base frame (native byte order, B summed over the
//          frames the trailer asks for, at most 3), then the trailer bytes, and the length. Chip
//          types 6 and 11 (6131) send each group of four samples in reverse order; chip type 8
//          (6122) with a trailer byte +10 above 1 sends each row in two parts (v / 2, v - v / 2).
// A FIFO frame is latched by readStart and by the first burst of each later frame; the cursor
// restarts at readStart and after each whole frame. imageRead writes the cols x rows window seen at
// the end of its scan; results can be scripted per index, and frames can be scripted flat.
// Timing on: imageRead sleeps the scan time first, each burst its bytes at the SPI clock.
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

  // ---- frames ----
  // The scene the sensor sees (not owned; null: no finger, every pixel 255).
  void setScene(const class FingerScene* scene);
  void setWindow(std::uint8_t cols, std::uint8_t rows);
  // 62B8H scans a sample sums (the library's scan count).
  void setScanCount(std::uint32_t scans);
  // Raw sensors: no-finger level and gain.
  void setRawModel(std::int32_t noFinger, std::int32_t gain);
  // The base trailer (bytes +0 on, 8 by default) and, when set, the length readBase reports instead of
  // 2 x cols x rows; baseFrames overrides the number of frames the base is summed over.
  void setBaseTrailer(const std::vector<std::uint8_t>& trailer);
  void setBaseLen(std::optional<std::uint16_t> len);
  void setBaseFrames(std::optional<std::uint32_t> frames);
  // Raw sensors: the next FIFO frames send these samples (big-endian) instead of the scene's,
  // one per latched frame, in order.
  void scriptRawFrames(std::vector<std::vector<std::uint16_t>> frames);
  // Chip type 7 gain block: registers 0x02-0x0A are set by 11 EE and read by 10 EF; the 14-byte
  // query 10 EF 03 00 .. answers agc1-agc4, dac1, dac2 (registers 0x03-0x0A) and this DAC offset.
  void setDacOffset(std::uint16_t offset);
  // Fault: XORed into link byte 7 of every 0x3400 read.
  void setLinkFault(std::uint8_t xorByte7);
  // imageRead of index answers result (negative: no frame written); a flat index gets a uniform
  // grey frame (useless).
  void scriptImageRead(std::uint32_t index, int result);
  void scriptFlatFrame(std::uint32_t index);
  // Forgets the scripted imageRead results, flat frames and raw frames.
  void clearFrameScripts();
  // Frame scan time (default 10 ms) and SPI clock (default 10 MHz).
  void setFrameTiming(std::uint32_t scanMs, std::uint32_t spiHz);
  // The 8-bit window the chip latched last, as the scene gave it.
  std::vector<std::uint8_t> lastWindow() const;
  // How a chip type's frame is sent, for the given window (the inverse of the library's reader).
  std::vector<std::uint8_t> encodeFrame(const std::vector<std::uint8_t>& window) const;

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

  std::vector<std::uint8_t> encodeFrameLocked(const std::vector<std::uint8_t>& window) const;
  void latchLocked();
  void rawToWireLocked(std::vector<std::uint32_t>* v) const;
  std::uint64_t transferSleepMsLocked(std::uint32_t bytes);
  // Frame bursts; false when the frame is none of them.
  bool frameReadLocked(const std::vector<std::uint8_t>& frame, std::vector<std::uint8_t>* reply, int* result);

  const class FingerScene* scene_ = nullptr;
  std::uint8_t cols_ = 96, rows_ = 96;
  std::uint32_t scans_ = 12;
  std::int32_t noFinger_ = 3000, gain_ = 8;
  std::vector<std::uint8_t> trailer_ = std::vector<std::uint8_t>(8, 0);
  std::optional<std::uint16_t> baseLen_;
  std::optional<std::uint32_t> baseFrames_;
  std::uint8_t linkFault_ = 0;
  std::uint16_t dacOffset_ = 0;
  std::vector<std::vector<std::uint16_t>> rawFrames_;
  std::map<std::uint32_t, int> imageResults_;
  std::map<std::uint32_t, bool> flatFrames_;
  std::uint32_t scanMs_ = 10, spiHz_ = 10000000;
  std::uint64_t owedUs_ = 0;
  std::vector<std::uint8_t> window_;   // latched 8-bit window
  std::vector<std::uint8_t> encoded_;  // latched frame as sent
  std::size_t fifoCursor_ = 0;
  bool fifoLatched_ = false;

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

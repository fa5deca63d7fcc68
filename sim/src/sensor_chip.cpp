/*
 * Simulates a fingerprint sensor chip behind hook functions, so driver code can run against it.
 * SPI frames are parsed into register access, 16-bit memory access, a mailbox on chip types 2 and
 * 3, and frame reads. Frame reads return the current FingerScene window, encoded in the configured
 * chip type's wire format and frozen by a latch. One mutex guards all state: public methods and
 * hooks take it, and the ...Locked helpers assume it is held. Tests script faults, busy periods,
 * finger timing and frames through setters, and every hook call is appended to an event log.
 */
#include "sim/sensor_chip.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/testing.h"
#include "sim/finger_scene.h"
#include "platform/windows.h"

namespace sim {
namespace {

// Reply bytes a command does not set come back as this value.
constexpr std::uint8_t kFiller = 0xFF;
constexpr std::uint8_t kRegFinger = 0x1D;
constexpr std::uint8_t kRegArm = 0x1E;
constexpr std::uint8_t kRegImageBit = 0x01;
constexpr std::uint8_t kRegStateCheck = 0x1F;
constexpr std::uint8_t kRegInterrupt = 0x40;
constexpr std::uint8_t kTriggerReg = 0xA4;
constexpr std::uint16_t kMailbox = 0x85C0;
constexpr std::uint16_t kStatusImageBit = 0x8500;
constexpr std::uint16_t kStatusFinger = 0x850E;
constexpr std::uint16_t kStatusStateCheck = 0x850F;
constexpr std::uint16_t kStatusAlive = 0x8510;
constexpr std::uint16_t kStatusInterrupt = 0x8520;
constexpr std::uint16_t kFrameByteAddr = 0x3400;
constexpr std::uint16_t kFrameWordAddr = 0x9A00;
constexpr std::uint16_t kFrameByteEnd = 0x8500;  // chunks of chip types 1 and 7 start below the status words
constexpr std::uint8_t kLinkCheck = 0xCF;
constexpr std::uint8_t kFlatGrey = 128;

void PutBE16(std::vector<std::uint8_t>* out, std::uint32_t v) {
  out->push_back(static_cast<std::uint8_t>(v >> 8));
  out->push_back(static_cast<std::uint8_t>(v));
}

// Every command frame carries its opcode followed by the opcode's complement; e.g. 0x08 must be
// followed by 0xF7.
bool PairOk(const std::vector<std::uint8_t>& f) { return f.size() >= 2 && f[1] == static_cast<std::uint8_t>(~f[0]); }

}  // namespace

const char* HookName(Hook hook) {
  switch (hook) {
    case Hook::ImageRead: return "imageRead";
    case Hook::SpiWrite: return "spiWrite";
    case Hook::SpiWriteRead: return "spiWriteRead";
    case Hook::Delay: return "delay";
    case Hook::BusyCheck: return "busyCheck";
    case Hook::PreRead: return "preRead";
    case Hook::ReadStart: return "readStart";
    case Hook::ReadEnd: return "readEnd";
    case Hook::ReadBase: return "readBase";
  }
  return "?";
}

std::string FormatLogEntry(const SensorEvent& e) {
  char head[64];
  // Times print as seconds and milliseconds, e.g. 12345 ms as "   12.345".
  std::snprintf(head, sizeof head, "%5llu.%03llu %-12s ", static_cast<unsigned long long>(e.timeMs / 1000),
                static_cast<unsigned long long>(e.timeMs % 1000), HookName(e.hook));
  std::string line = head;
  for (std::uint8_t b : e.sent) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X ", b);
    line += hex;
  }
  char tail[64];
  // SPI events show the frame length; other hooks show their argument.
  if (e.hook == Hook::SpiWrite || e.hook == Hook::SpiWriteRead) {
    std::snprintf(tail, sizeof tail, "(%u) -> %d", e.len, e.result);
  } else {
    std::snprintf(tail, sizeof tail, "%u -> %d", e.arg, e.result);
  }
  return line + tail;
}

// The image-bit register starts at 1; on chip type 7 that selects the inverted 8-bit encoding.
SensorChip::SensorChip(std::uint8_t chipType) : chipType_(chipType) { regs_[kRegImageBit] = 1; }

std::uint8_t SensorChip::chipType() const {
  std::lock_guard lock(mutex_);
  return chipType_;
}
void SensorChip::setChipType(std::uint8_t chipType) {
  std::lock_guard lock(mutex_);
  chipType_ = chipType;
}
std::uint8_t SensorChip::reg(std::uint8_t r) const {
  std::lock_guard lock(mutex_);
  // The finger register reads the live finger value, not the stored byte; out-of-range registers
  // read 0.
  return r < kRegCount ? readRegLocked(r) : 0;
}
void SensorChip::setReg(std::uint8_t r, std::uint8_t value) {
  std::lock_guard lock(mutex_);
  if (r < kRegCount) regs_[r] = value;
}
std::array<std::uint8_t, 4> SensorChip::mailbox() const {
  std::lock_guard lock(mutex_);
  return mailbox_;
}
std::uint8_t SensorChip::mem(std::uint16_t addr) const {
  std::lock_guard lock(mutex_);
  const auto it = mem_.find(addr);
  return it == mem_.end() ? 0 : it->second;
}
void SensorChip::setFinger(bool on) {
  std::lock_guard lock(mutex_);
  fingerOnAt_ = on ? 0 : kNever;
  fingerOffAt_ = kNever;
}
void SensorChip::scheduleFinger(std::uint64_t onAtMs, std::uint64_t offAtMs) {
  std::lock_guard lock(mutex_);
  // The finger is present over the half-open span [onAtMs, offAtMs) on the platform clock.
  fingerOnAt_ = onAtMs;
  fingerOffAt_ = offAtMs;
}
bool SensorChip::fingerOn() const {
  std::lock_guard lock(mutex_);
  return fingerValueLocked() == 1;
}
void SensorChip::setFingerValue(std::optional<std::uint8_t> value) {
  std::lock_guard lock(mutex_);
  // A set value overrides the schedule. fingerOn() is true only for the value 1.
  fingerValue_ = value;
}
void SensorChip::setBusyAfterArm(std::uint64_t ms, std::uint32_t polls) {
  std::lock_guard lock(mutex_);
  // Each later arm-register write makes the chip busy for ms on the clock, and also for polls
  // alive polls when polls is not 0.
  busyAfterArmMs_ = ms;
  busyPollsAfterArm_ = polls;
}
void SensorChip::setBusyPolls(std::uint32_t polls) {
  std::lock_guard lock(mutex_);
  busyPolls_ = polls;
}
bool SensorChip::busy() const {
  std::lock_guard lock(mutex_);
  return busyLocked();
}
void SensorChip::setAlivePattern(std::uint8_t hi, std::uint8_t lo) {
  std::lock_guard lock(mutex_);
  aliveHi_ = hi;
  aliveLo_ = lo;
}
void SensorChip::failHook(Hook hook, int result, std::uint32_t count) {
  std::lock_guard lock(mutex_);
  // The hook returns result instead of running for the next count calls; a count of kAlways never
  // runs out.
  faults_[hook] = Fault{result, count};
}
void SensorChip::clearFaults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}
void SensorChip::setTiming(bool on) {
  std::lock_guard lock(mutex_);
  timing_ = on;
}
void SensorChip::setScene(const FingerScene* scene) {
  std::lock_guard lock(mutex_);
  scene_ = scene;
}
void SensorChip::setWindow(std::uint8_t cols, std::uint8_t rows) {
  std::lock_guard lock(mutex_);
  cols_ = cols;
  rows_ = rows;
}
void SensorChip::setScanCount(std::uint32_t scans) {
  std::lock_guard lock(mutex_);
  scans_ = scans;
}
void SensorChip::setRawModel(std::int32_t noFinger, std::int32_t gain) {
  std::lock_guard lock(mutex_);
  noFinger_ = noFinger;
  gain_ = gain;
}
void SensorChip::setBaseTrailer(const std::vector<std::uint8_t>& trailer) {
  std::lock_guard lock(mutex_);
  trailer_ = trailer;
}
void SensorChip::setBaseLen(std::optional<std::uint16_t> len) {
  std::lock_guard lock(mutex_);
  baseLen_ = len;
}
void SensorChip::setBaseFrames(std::optional<std::uint32_t> frames) {
  std::lock_guard lock(mutex_);
  baseFrames_ = frames;
}
void SensorChip::scriptRawFrames(std::vector<std::vector<std::uint16_t>> frames) {
  std::lock_guard lock(mutex_);
  rawFrames_ = std::move(frames);
}
void SensorChip::setDacOffset(std::uint16_t offset) {
  std::lock_guard lock(mutex_);
  dacOffset_ = offset;
}
void SensorChip::setLinkFault(std::uint8_t xorByte7) {
  std::lock_guard lock(mutex_);
  linkFault_ = xorByte7;
}
void SensorChip::scriptImageRead(std::uint32_t index, int result) {
  std::lock_guard lock(mutex_);
  imageResults_[index] = result;
}
void SensorChip::scriptFlatFrame(std::uint32_t index) {
  std::lock_guard lock(mutex_);
  flatFrames_[index] = true;
}
void SensorChip::clearFrameScripts() {
  std::lock_guard lock(mutex_);
  imageResults_.clear();
  flatFrames_.clear();
  rawFrames_.clear();
}
void SensorChip::setFrameTiming(std::uint32_t scanMs, std::uint32_t spiHz) {
  std::lock_guard lock(mutex_);
  scanMs_ = scanMs;
  // Zero is stored as 1 Hz so transferSleepMsLocked never divides by zero.
  spiHz_ = spiHz == 0 ? 1 : spiHz;
}
std::vector<std::uint8_t> SensorChip::lastWindow() const {
  std::lock_guard lock(mutex_);
  return window_;
}
std::vector<std::uint8_t> SensorChip::encodeFrame(const std::vector<std::uint8_t>& window) const {
  std::lock_guard lock(mutex_);
  return encodeFrameLocked(window);
}

std::vector<SensorEvent> SensorChip::log() const {
  std::lock_guard lock(mutex_);
  return log_;
}
std::vector<SensorEvent> SensorChip::transfers() const {
  std::lock_guard lock(mutex_);
  std::vector<SensorEvent> out;
  for (const auto& e : log_)
    if (e.hook == Hook::SpiWrite || e.hook == Hook::SpiWriteRead) out.push_back(e);
  return out;
}
void SensorChip::clearLog() {
  std::lock_guard lock(mutex_);
  log_.clear();
}

// ---- internals -------------------------------------------------------------------------------

bool SensorChip::takeFaultLocked(Hook hook, int* result) {
  auto it = faults_.find(hook);
  // A fault whose count reached 0 is spent and no longer fires.
  if (it == faults_.end() || it->second.count == 0) return false;
  *result = it->second.result;
  if (it->second.count != kAlways) --it->second.count;
  return true;
}

void SensorChip::recordLocked(Hook hook, const std::uint8_t* sent, std::uint32_t len, std::uint32_t arg, int result,
                              std::uint64_t timeMs) {
  SensorEvent e;
  e.hook = hook;
  if (sent != nullptr) e.sent.assign(sent, sent + len);
  e.len = len;
  e.arg = arg;
  e.result = result;
  e.timeMs = timeMs;
  log_.push_back(std::move(e));
}

std::uint8_t SensorChip::fingerValueLocked() const {
  if (fingerValue_) return *fingerValue_;
  const std::uint64_t now = plat::clock::nowMs();
  return now >= fingerOnAt_ && now < fingerOffAt_ ? 1 : 0;
}

std::uint8_t SensorChip::readRegLocked(std::uint8_t r) const {
  return r == kRegFinger ? fingerValueLocked() : regs_[r];
}

bool SensorChip::isMailboxChipLocked() const { return chipType_ == 2 || chipType_ == 3; }

// Either remaining polls or an unexpired arm time keeps the chip busy.
bool SensorChip::busyLocked() const { return busyPolls_ > 0 || plat::clock::nowMs() < busyUntilMs_; }

// One alive poll: true while busy; a poll uses up one of the busy polls.
bool SensorChip::pollBusyLocked() {
  const bool b = busyLocked();
  // A kAlways count never decreases, so the chip stays busy until setBusyPolls changes it.
  if (busyPolls_ > 0 && busyPolls_ != kAlways) --busyPolls_;
  return b;
}

int SensorChip::writeRegLocked(std::uint8_t r, std::uint8_t value) {
  if (r >= kRegCount) return -1;
  regs_[r] = value;
  // Any write to the arm register, whatever the value, restarts the busy period.
  if (r == kRegArm) {
    busyUntilMs_ = plat::clock::nowMs() + busyAfterArmMs_;
    if (busyPollsAfterArm_ > 0) busyPolls_ = busyPollsAfterArm_;
  }
  return 0;
}

std::uint8_t SensorChip::read16ByteLocked(std::uint16_t base, std::uint32_t i) const {
  // On mailbox chips, some addresses are live status words: two bytes, high first, then zeros. The
  // alive word reads all zero while busy. Other addresses read bytes stored by 16-bit writes, with
  // unwritten bytes reading 0.
  if (isMailboxChipLocked()) {
    auto word = [&](std::uint8_t hi, std::uint8_t lo) -> std::uint8_t { return i == 0 ? hi : i == 1 ? lo : 0; };
    switch (base) {
      case kStatusImageBit: return word(0, regs_[kRegImageBit]);
      case kStatusFinger: return word(0, fingerValueLocked());
      case kStatusStateCheck: return word(0, regs_[kRegStateCheck]);
      case kStatusInterrupt: return word(regs_[kRegInterrupt], 0);
      case kStatusAlive: return busyLocked() ? 0 : word(aliveHi_, aliveLo_);
      case kMailbox: return i < 4 ? mailbox_[i] : 0;
      default: break;
    }
  }
  const auto it = mem_.find(static_cast<std::uint16_t>(base + i));
  return it == mem_.end() ? 0 : it->second;
}

// The mailbox trigger: the command in the mailbox runs (opcode pairs swapped against the direct
// form). A query leaves its answer in the mailbox's first byte.
int SensorChip::triggerLocked() {
  const auto& m = mailbox_;
  if (m[1] != static_cast<std::uint8_t>(~m[0])) return -1;
  // 0x10 writes register m[2] with m[3], 0x11 reads register m[2] into the mailbox's first byte,
  // and any other opcode fails.
  if (m[0] == 0x10) return writeRegLocked(m[2], m[3]);
  if (m[0] == 0x11) {
    if (m[2] >= kRegCount) return -1;
    mailbox_[0] = readRegLocked(m[2]);
    return 0;
  }
  return -1;
}

int SensorChip::executeLocked(const std::vector<std::uint8_t>& f, std::vector<std::uint8_t>* reply) {
  const std::size_t n = f.size();
  // A lone 0x70, or 0x70 followed by four zero bytes, is accepted as a no-op before the complement
  // check.
  if (n == 1 && f[0] == 0x70) return 0;
  if (n == 5 && f[0] == 0x70 && std::all_of(f.begin() + 1, f.end(), [](std::uint8_t b) { return b == 0; })) return 0;
  if (!PairOk(f)) return -1;
  switch (f[0]) {
    case 0x08:  // byte register read: the value is the last byte
      if (n < 4 || f[2] >= kRegCount) return -1;
      if (reply) (*reply)[n - 1] = readRegLocked(f[2]);
      return 0;
    case 0x09:  // byte register write; the trigger register on the mailbox chips
      if (n != 4) return -1;
      // On mailbox chips the trigger register runs the mailbox command only for the value 1; any
      // other value fails.
      if (f[2] == kTriggerReg && isMailboxChipLocked()) return f[3] == 0x01 ? triggerLocked() : -1;
      return writeRegLocked(f[2], f[3]);
    case 0x10:  // query: the answer is reply byte 4
      if (n < 5 || f[2] >= kRegCount) return -1;
      // Registers 0x03 to 0x0A go into reply bytes 4-11, and the DAC offset, high byte first, into
      // bytes 12-13.
      if (chipType_ == 7 && n == 14 && f[2] == 0x03) {  // the gain block
        if (reply) {
          for (std::size_t i = 0; i < 8; ++i) (*reply)[4 + i] = regs_[0x03 + i];
          (*reply)[12] = static_cast<std::uint8_t>(dacOffset_ >> 8);
          (*reply)[13] = static_cast<std::uint8_t>(dacOffset_);
        }
        return 0;
      }
      if (reply) (*reply)[4] = readRegLocked(f[2]);
      return 0;
    case 0x11:  // register set
      if (n < 5) return -1;
      return writeRegLocked(f[2], f[3]);
    case 0x04: {  // 16-bit read, data from reply byte 6
      if (n < 6) return -1;
      const auto addr = static_cast<std::uint16_t>(f[2] << 8 | f[3]);
      // A poll that finds the chip busy uses up one busy poll and answers zeros.
      if (isMailboxChipLocked() && addr == kStatusAlive && pollBusyLocked()) {
        if (reply) std::fill(reply->begin() + 6, reply->end(), 0);
        return 0;
      }
      if (reply)
        for (std::size_t i = 6; i < n; ++i) (*reply)[i] = read16ByteLocked(addr, static_cast<std::uint32_t>(i - 6));
      return 0;
    }
    case 0x05: {  // 16-bit write
      if (n < 6) return -1;
      const auto addr = static_cast<std::uint16_t>(f[2] << 8 | f[3]);
      const std::size_t count = static_cast<std::size_t>(f[4] << 8 | f[5]);
      // The count in bytes 4-5 must match the frame; e.g. a 4-byte write is a 10-byte frame.
      if (n != 6 + count) return -1;
      if (addr == kMailbox && isMailboxChipLocked()) {
        if (count != 4) return -1;
        std::copy(f.begin() + 6, f.end(), mailbox_.begin());
        return 0;
      }
      // The 16-bit cast wraps addresses past 0xFFFF to 0.
      for (std::size_t i = 0; i < count; ++i) mem_[static_cast<std::uint16_t>(addr + i)] = f[6 + i];
      return 0;
    }
    default: return -1;
  }
}

// ---- frames --------------------------------------------------------------------------------

std::vector<std::uint8_t> SensorChip::encodeFrameLocked(const std::vector<std::uint8_t>& w) const {
  std::vector<std::uint8_t> out;
  const std::uint8_t bit = regs_[kRegImageBit];
  // Chip types 1-3, and type 7 with an image-bit value other than 0 or 2, send one inverted byte
  // per pixel.
  const bool inverted8 = chipType_ == 1 || chipType_ == 2 || chipType_ == 3 || (chipType_ == 7 && bit != 0 && bit != 2);
  if (inverted8) {
    for (std::uint8_t p : w) out.push_back(static_cast<std::uint8_t>(~p));
  } else if (chipType_ == 7 && bit == 0) {
    // e.g. pixel 0xAB goes out as 0A B0.
    for (std::uint8_t p : w) PutBE16(&out, static_cast<std::uint32_t>(p) << 4);
  } else if (chipType_ == 7) {  // 12-bit samples p << 4, four packed into six bytes
    // Pixels that do not fill a group of four are dropped. The three nibbles of s3 are spread over
    // the high nibbles of bytes 0, 2 and 4.
    for (std::size_t g = 0; g + 4 <= w.size(); g += 4) {
      const std::uint32_t s0 = w[g] << 4, s1 = w[g + 1] << 4, s2 = w[g + 2] << 4, s3 = w[g + 3] << 4;
      out.push_back(static_cast<std::uint8_t>(((s3 >> 8) << 4) | (s0 >> 8)));
      out.push_back(static_cast<std::uint8_t>(s0));
      out.push_back(static_cast<std::uint8_t>((s3 & 0xF0) | (s1 >> 8)));
      out.push_back(static_cast<std::uint8_t>(s1));
      out.push_back(static_cast<std::uint8_t>(((s3 & 0x0F) << 4) | (s2 >> 8)));
      out.push_back(static_cast<std::uint8_t>(s2));
    }
  } else if (chipType_ == 5) {
    // Darkness summed over the scans, shifted by 2: pixel 255 gives 0, and pixel 0 with 4 scans
    // gives 255*4*4 = 4080.
    for (std::uint8_t p : w) PutBE16(&out, ((255u - p) * scans_) << 2);
  } else {
    std::vector<std::uint32_t> v;
    // The level falls from noFinger_ by gain_ per step of darkness, kept to 16 bits. E.g. noFinger
    // 3000, gain 10 and pixel 200 give 2450.
    for (std::uint8_t p : w) v.push_back(static_cast<std::uint32_t>(noFinger_ - gain_ * (255 - p)) & 0xFFFF);
    rawToWireLocked(&v);
    for (std::uint32_t x : v) PutBE16(&out, x);
  }
  return out;
}

// The order and parts in which the raw sensors send their samples.
void SensorChip::rawToWireLocked(std::vector<std::uint32_t>* v) const {
  // Types 6 and 11 reverse each group of four samples.
  if (chipType_ == 6 || chipType_ == 11) {
    for (std::size_t g = 0; g + 4 <= v->size(); g += 4) {
      std::swap((*v)[g], (*v)[g + 3]);
      std::swap((*v)[g + 1], (*v)[g + 2]);
    }
  } else if (chipType_ == 8 && trailer_.size() > 10 && trailer_[10] > 1 && cols_ != 0) {
    std::vector<std::uint32_t> parts;
    for (std::size_t r = 0; r * cols_ < v->size(); ++r) {
      for (std::size_t j = 0; j < cols_; ++j) parts.push_back((*v)[r * cols_ + j] / 2);
      for (std::size_t j = 0; j < cols_; ++j) parts.push_back((*v)[r * cols_ + j] - (*v)[r * cols_ + j] / 2);
    }
    *v = std::move(parts);
  }
}

void SensorChip::latchLocked() {
  const std::uint64_t now = plat::clock::nowMs();
  // Frame reads copy from the encoding frozen here until the next latch; without a scene the
  // window is all white.
  window_ = scene_ != nullptr ? scene_->window(cols_, rows_, now)
                              : std::vector<std::uint8_t>(static_cast<std::size_t>(cols_) * rows_, 255);
  encoded_ = encodeFrameLocked(window_);
  const bool raw = chipType_ != 1 && chipType_ != 2 && chipType_ != 3 && chipType_ != 5 && chipType_ != 7;
  // On raw chip types, a scripted frame replaces the encoding and is used up.
  if (raw && !rawFrames_.empty()) {
    encoded_.clear();
    std::vector<std::uint32_t> v(rawFrames_.front().begin(), rawFrames_.front().end());
    rawToWireLocked(&v);
    for (std::uint32_t x : v) PutBE16(&encoded_, x);
    rawFrames_.erase(rawFrames_.begin());
  }
}

std::uint64_t SensorChip::transferSleepMsLocked(std::uint32_t bytes) {
  // Only whole milliseconds are returned, and the remainder carries over. E.g. 1000 bytes at 8 MHz
  // owe 1000 us, one ms. The debt grows even with timing off.
  owedUs_ += static_cast<std::uint64_t>(bytes) * 8u * 1000000u / spiHz_;
  const std::uint64_t ms = owedUs_ / 1000;
  owedUs_ %= 1000;
  return timing_ ? ms : 0;
}

// True means the frame was a frame read, with the reply and *result filled; false passes it to
// executeLocked.
bool SensorChip::frameReadLocked(const std::vector<std::uint8_t>& f, std::vector<std::uint8_t>* reply, int* result) {
  const std::size_t n = f.size();
  if (n < 6 || !PairOk(f)) return false;
  const auto addr = static_cast<std::uint16_t>(f[2] << 8 | f[3]);
  const bool byteChip = chipType_ == 1 || chipType_ == 7;
  auto copyFrom = [&](std::size_t first, std::size_t offset) {
    for (std::size_t i = first; i < n; ++i) {
      const std::size_t at = offset + (i - first);
      (*reply)[i] = at < encoded_.size() ? encoded_[at] : 0;
    }
  };
  *result = 0;
  // Types 1 and 7 read bytes upward from kFrameByteAddr; reading that first address latches a new
  // frame.
  if (f[0] == 0x04 && byteChip && addr >= kFrameByteAddr && addr < kFrameByteEnd) {
    if (n < 8) return (*result = -1), true;
    if (addr == kFrameByteAddr) latchLocked();
    // Bytes 6-7 return a check pair built from the request's bytes 4 and 5; a nonzero link-fault
    // value changes byte 7.
    const std::uint8_t eccH = static_cast<std::uint8_t>(kLinkCheck ^ f[4]);
    (*reply)[6] = eccH;
    (*reply)[7] = static_cast<std::uint8_t>(eccH ^ f[5] ^ linkFault_);
    copyFrom(8, addr - kFrameByteAddr);
    return true;
  }
  if (f[0] == 0x04 && isMailboxChipLocked() && addr >= kFrameWordAddr) {
    // The address counts 16-bit words, so the byte offset is twice the word offset. Type 2 latches
    // at the first word; type 3 latches only when nothing is latched, as its preRead latches.
    if ((chipType_ == 2 && addr == kFrameWordAddr) || encoded_.empty()) latchLocked();
    copyFrom(6, 2u * (addr - kFrameWordAddr));
    return true;
  }
  if (f[0] == 0x06 && f[3] == 0x05 && (f[2] == 0x9A || f[2] == 0x99)) {
    // The field holds the word count minus one; e.g. 0x00FF reads 512 bytes.
    const std::size_t count = (static_cast<std::size_t>(f[4] << 8 | f[5]) + 1) * 2;
    if (n != 6 + count) return (*result = -1), true;
    // Cursor 0 latches unless readStart already did. The cursor returns to 0 once it passes the
    // end of the frame.
    if (fifoCursor_ == 0 && !fifoLatched_) latchLocked();
    fifoLatched_ = false;
    copyFrom(6, fifoCursor_);
    fifoCursor_ += count;
    if (fifoCursor_ >= encoded_.size()) fifoCursor_ = 0;
    return true;
  }
  return false;
}

// ---- hooks -----------------------------------------------------------------------------------

int SensorChip::imageRead(std::uint8_t* frame, std::uint32_t index) {
  std::uint64_t scanMs = 0;
  {
    std::lock_guard lock(mutex_);
    // The scan delay is read under the lock but slept outside it, so other hooks can run.
    if (timing_) scanMs = scanMs_;
  }
  if (scanMs != 0) Sleep(static_cast<DWORD>(scanMs));  // the window is the one at the end of the scan
  std::lock_guard lock(mutex_);
  const std::uint64_t now = plat::clock::nowMs();
  int result = 0;
  // A pending fault wins over a scripted result; a negative result leaves the caller's frame
  // untouched.
  if (!takeFaultLocked(Hook::ImageRead, &result)) {
    const auto it = imageResults_.find(index);
    if (it != imageResults_.end()) result = it->second;
  }
  if (result >= 0 && frame != nullptr) {
    latchLocked();
    // Grey is written into window_ itself, so lastWindow shows it too.
    if (flatFrames_.count(index) != 0) std::fill(window_.begin(), window_.end(), kFlatGrey);
    std::copy(window_.begin(), window_.end(), frame);
  }
  recordLocked(Hook::ImageRead, nullptr, 0, index, result, now);
  return result;
}

int SensorChip::spiWrite(const std::uint8_t* tx, std::uint32_t len) {
  std::lock_guard lock(mutex_);
  const std::uint64_t now = plat::clock::nowMs();
  int result = -1;
  // Null or empty input fails with -1 and is logged without bytes.
  if (tx == nullptr || len == 0) {
    recordLocked(Hook::SpiWrite, nullptr, 0, 0, result, now);
    return result;
  }
  const std::vector<std::uint8_t> frame(tx, tx + len);
  // With no reply buffer, frame reads are not recognised; everything goes to executeLocked.
  if (!takeFaultLocked(Hook::SpiWrite, &result)) result = executeLocked(frame, nullptr);
  recordLocked(Hook::SpiWrite, frame.data(), len, 0, result, now);
  return result;
}

int SensorChip::spiWriteRead(std::uint8_t* tx, std::uint8_t* rx, std::uint32_t len) {
  std::unique_lock lock(mutex_);
  const std::uint64_t now = plat::clock::nowMs();
  int result = -1;
  if (tx == nullptr || rx == nullptr || len == 0) {
    recordLocked(Hook::SpiWriteRead, nullptr, 0, 0, result, now);
    return result;
  }
  const std::vector<std::uint8_t> frame(tx, tx + len);  // before rx (maybe tx itself) is written
  std::uint64_t sleepMs = 0;
  if (!takeFaultLocked(Hook::SpiWriteRead, &result)) {
    std::vector<std::uint8_t> reply(len, kFiller);
    // Only frame reads cost modelled SPI time.
    if (frameReadLocked(frame, &reply, &result))
      sleepMs = transferSleepMsLocked(len);
    else
      result = executeLocked(frame, &reply);
    // rx is written only on success, so a failed or faulted transfer leaves it as it was.
    if (result == 0) std::copy(reply.begin(), reply.end(), rx);
  }
  recordLocked(Hook::SpiWriteRead, frame.data(), len, 0, result, now);
  if (sleepMs != 0) {
    // The lock is released before sleeping, so the modelled transfer time does not block other
    // hooks.
    lock.unlock();
    Sleep(static_cast<DWORD>(sleepMs));
  }
  return result;
}

void SensorChip::delay(std::uint32_t microseconds) {
  bool timing = false;
  {
    std::lock_guard lock(mutex_);
    recordLocked(Hook::Delay, nullptr, 0, microseconds, 0, plat::clock::nowMs());
    timing = timing_;
  }
  // Rounds up to whole ms, e.g. 1500 us sleeps 2 ms; the call is logged even with timing off.
  if (timing) Sleep(static_cast<DWORD>((microseconds + 999) / 1000));
}

int SensorChip::busyCheck(std::uint8_t chipType) {
  std::lock_guard lock(mutex_);
  const std::uint64_t now = plat::clock::nowMs();
  int result = 0;
  // Returns 1 while busy and uses up a busy poll as an alive read does; the argument is only
  // logged.
  if (!takeFaultLocked(Hook::BusyCheck, &result)) result = pollBusyLocked() ? 1 : 0;
  recordLocked(Hook::BusyCheck, nullptr, 0, chipType, result, now);
  return result;
}

void SensorChip::preRead(std::uint8_t chipType) {
  std::lock_guard lock(mutex_);
  // The configured type decides, not the argument; only type 3 latches here.
  if (chipType_ == 3) latchLocked();
  recordLocked(Hook::PreRead, nullptr, 0, chipType, 0, plat::clock::nowMs());
}

void SensorChip::readStart() {
  std::lock_guard lock(mutex_);
  latchLocked();
  // Marks the frame as latched, so the next FIFO read at cursor 0 does not latch again.
  fifoCursor_ = 0;
  fifoLatched_ = true;
  recordLocked(Hook::ReadStart, nullptr, 0, 0, 0, plat::clock::nowMs());
}

void SensorChip::readEnd() {
  std::lock_guard lock(mutex_);
  recordLocked(Hook::ReadEnd, nullptr, 0, 0, 0, plat::clock::nowMs());
}

void SensorChip::readBase(std::uint8_t* base, std::uint16_t* baseLen) {
  std::lock_guard lock(mutex_);
  const std::uint32_t samples = static_cast<std::uint32_t>(cols_) * rows_;
  const std::uint8_t count = trailer_.size() > 3 ? trailer_[3] : 0;
  // The base count comes from trailer byte 3, capped at 3; a 0 or a short trailer means one frame.
  // setBaseFrames overrides it.
  std::uint32_t frames = count == 0 ? 1 : std::min<std::uint32_t>(count, 3);
  if (baseFrames_) frames = *baseFrames_;
  // noFinger_ times frames, truncated to 16 bits and copied in host byte order; e.g. 3000 over 3
  // frames gives 9000.
  const auto level = static_cast<std::int16_t>(noFinger_ * static_cast<std::int32_t>(frames));
  if (base != nullptr) {
    for (std::uint32_t k = 0; k < samples; ++k) std::memcpy(base + 2 * k, &level, 2);
    // The trailer follows the samples, so base must hold 2*cols*rows bytes plus the trailer.
    std::copy(trailer_.begin(), trailer_.end(), base + 2 * samples);
  }
  // The reported length covers only the samples unless setBaseLen overrides it.
  if (baseLen != nullptr) *baseLen = baseLen_ ? *baseLen_ : static_cast<std::uint16_t>(2 * samples);
  recordLocked(Hook::ReadBase, nullptr, 0, 0, 0, plat::clock::nowMs());
}

}  // namespace sim

#include "sim/sensor_chip.h"

#include <algorithm>
#include <cstdio>

#include "platform/testing.h"
#include "platform/windows.h"

namespace sim {
namespace {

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

bool PairOk(const std::vector<std::uint8_t>& f) {
  return f.size() >= 2 && f[1] == static_cast<std::uint8_t>(~f[0]);
}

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
  std::snprintf(head, sizeof head, "%5llu.%03llu %-12s ", static_cast<unsigned long long>(e.timeMs / 1000),
                static_cast<unsigned long long>(e.timeMs % 1000), HookName(e.hook));
  std::string line = head;
  for (std::uint8_t b : e.sent) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X ", b);
    line += hex;
  }
  char tail[64];
  if (e.hook == Hook::SpiWrite || e.hook == Hook::SpiWriteRead) {
    std::snprintf(tail, sizeof tail, "(%u) -> %d", e.len, e.result);
  } else {
    std::snprintf(tail, sizeof tail, "%u -> %d", e.arg, e.result);
  }
  return line + tail;
}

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
  fingerOnAt_ = onAtMs;
  fingerOffAt_ = offAtMs;
}
bool SensorChip::fingerOn() const {
  std::lock_guard lock(mutex_);
  return fingerValueLocked() == 1;
}
void SensorChip::setFingerValue(std::optional<std::uint8_t> value) {
  std::lock_guard lock(mutex_);
  fingerValue_ = value;
}
void SensorChip::setBusyAfterArm(std::uint64_t ms, std::uint32_t polls) {
  std::lock_guard lock(mutex_);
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

std::uint8_t SensorChip::readRegLocked(std::uint8_t r) const { return r == kRegFinger ? fingerValueLocked() : regs_[r]; }

bool SensorChip::isMailboxChipLocked() const { return chipType_ == 2 || chipType_ == 3; }

bool SensorChip::busyLocked() const { return busyPolls_ > 0 || plat::clock::nowMs() < busyUntilMs_; }

// One alive poll: true while busy; a poll uses up one of the busy polls.
bool SensorChip::pollBusyLocked() {
  const bool b = busyLocked();
  if (busyPolls_ > 0 && busyPolls_ != kAlways) --busyPolls_;
  return b;
}

int SensorChip::writeRegLocked(std::uint8_t r, std::uint8_t value) {
  if (r >= kRegCount) return -1;
  regs_[r] = value;
  if (r == kRegArm) {
    busyUntilMs_ = plat::clock::nowMs() + busyAfterArmMs_;
    if (busyPollsAfterArm_ > 0) busyPolls_ = busyPollsAfterArm_;
  }
  return 0;
}

std::uint8_t SensorChip::read16ByteLocked(std::uint16_t base, std::uint32_t i) const {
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
      if (f[2] == kTriggerReg && isMailboxChipLocked()) return f[3] == 0x01 ? triggerLocked() : -1;
      return writeRegLocked(f[2], f[3]);
    case 0x10:  // query: the answer is reply byte 4
      if (n < 5 || f[2] >= kRegCount) return -1;
      if (reply) (*reply)[4] = readRegLocked(f[2]);
      return 0;
    case 0x11:  // register set
      if (n < 5) return -1;
      return writeRegLocked(f[2], f[3]);
    case 0x04: {  // 16-bit read, data from reply byte 6
      if (n < 6) return -1;
      const auto addr = static_cast<std::uint16_t>(f[2] << 8 | f[3]);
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
      if (n != 6 + count) return -1;
      if (addr == kMailbox && isMailboxChipLocked()) {
        if (count != 4) return -1;
        std::copy(f.begin() + 6, f.end(), mailbox_.begin());
        return 0;
      }
      for (std::size_t i = 0; i < count; ++i) mem_[static_cast<std::uint16_t>(addr + i)] = f[6 + i];
      return 0;
    }
    default:
      return -1;
  }
}

// ---- hooks -----------------------------------------------------------------------------------

int SensorChip::imageRead(std::uint8_t* /*frame*/, std::uint32_t index) {
  std::lock_guard lock(mutex_);
  const std::uint64_t now = plat::clock::nowMs();
  int result = -1;  // no frame source yet
  takeFaultLocked(Hook::ImageRead, &result);
  recordLocked(Hook::ImageRead, nullptr, 0, index, result, now);
  return result;
}

int SensorChip::spiWrite(const std::uint8_t* tx, std::uint32_t len) {
  std::lock_guard lock(mutex_);
  const std::uint64_t now = plat::clock::nowMs();
  int result = -1;
  if (tx == nullptr || len == 0) {
    recordLocked(Hook::SpiWrite, nullptr, 0, 0, result, now);
    return result;
  }
  const std::vector<std::uint8_t> frame(tx, tx + len);
  if (!takeFaultLocked(Hook::SpiWrite, &result)) result = executeLocked(frame, nullptr);
  recordLocked(Hook::SpiWrite, frame.data(), len, 0, result, now);
  return result;
}

int SensorChip::spiWriteRead(std::uint8_t* tx, std::uint8_t* rx, std::uint32_t len) {
  std::lock_guard lock(mutex_);
  const std::uint64_t now = plat::clock::nowMs();
  int result = -1;
  if (tx == nullptr || rx == nullptr || len == 0) {
    recordLocked(Hook::SpiWriteRead, nullptr, 0, 0, result, now);
    return result;
  }
  const std::vector<std::uint8_t> frame(tx, tx + len);  // before rx (maybe tx itself) is written
  if (!takeFaultLocked(Hook::SpiWriteRead, &result)) {
    std::vector<std::uint8_t> reply(len, kFiller);
    result = executeLocked(frame, &reply);
    if (result == 0) std::copy(reply.begin(), reply.end(), rx);
  }
  recordLocked(Hook::SpiWriteRead, frame.data(), len, 0, result, now);
  return result;
}

void SensorChip::delay(std::uint32_t microseconds) {
  bool timing = false;
  {
    std::lock_guard lock(mutex_);
    recordLocked(Hook::Delay, nullptr, 0, microseconds, 0, plat::clock::nowMs());
    timing = timing_;
  }
  if (timing) Sleep(static_cast<DWORD>((microseconds + 999) / 1000));
}

int SensorChip::busyCheck(std::uint8_t chipType) {
  std::lock_guard lock(mutex_);
  const std::uint64_t now = plat::clock::nowMs();
  int result = 0;
  if (!takeFaultLocked(Hook::BusyCheck, &result)) result = pollBusyLocked() ? 1 : 0;
  recordLocked(Hook::BusyCheck, nullptr, 0, chipType, result, now);
  return result;
}

void SensorChip::preRead(std::uint8_t chipType) {
  std::lock_guard lock(mutex_);
  recordLocked(Hook::PreRead, nullptr, 0, chipType, 0, plat::clock::nowMs());
}

void SensorChip::readStart() {
  std::lock_guard lock(mutex_);
  recordLocked(Hook::ReadStart, nullptr, 0, 0, 0, plat::clock::nowMs());
}

void SensorChip::readEnd() {
  std::lock_guard lock(mutex_);
  recordLocked(Hook::ReadEnd, nullptr, 0, 0, 0, plat::clock::nowMs());
}

void SensorChip::readBase(std::uint8_t* /*base*/, std::uint16_t* /*baseLen*/) {
  std::lock_guard lock(mutex_);
  recordLocked(Hook::ReadBase, nullptr, 0, 0, 0, plat::clock::nowMs());
}

}  // namespace sim

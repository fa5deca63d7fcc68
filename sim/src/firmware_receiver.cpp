/*
 * Simulates a controller's boot loader receiving a firmware image. It registers three handlers on
 * a Controller: a hash-and-signature packet, a download stream, and a boot-loader setup request.
 * The download stream is one start packet, then counted 1024-byte data packets, then a last
 * packet. Transfer, flash and fault-injection state live in one mutex-guarded State shared by the
 * handlers and the accessors. Any malformed packet is logged as a rejection and drops the
 * transfer. restart() applies the persona picked by the setup request, and the version-case table
 * sets which persona and version text the controller reports.
 */
#include "sim/firmware_receiver.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>

namespace sim {

namespace {

constexpr std::size_t kHashSignSize = 544;
constexpr std::size_t kNameField = 64;
// Layout: type at 0, counter at 1, name field at 2-65, big-endian size at 66, CRC at 70, zeros
// from 74 to the end.
constexpr std::size_t kStartPayload = 130;  // type, counter, name, size, CRC, 56 zero bytes
constexpr std::size_t kDataPayload = 1026;  // type, counter, 1024 bytes
constexpr std::size_t kBlock = 1024;
constexpr std::uint8_t kStart = 0x01;
constexpr std::uint8_t kData = 0x02;
constexpr std::uint8_t kLast = 0x04;
// Largest image the controller's flash takes.
constexpr std::uint32_t kMaxImage = 512 * 1024;

// Each case gives the persona it puts the controller in and the version text it reports; Describe
// searches this list in order.
const std::vector<VersionCaseInfo> kCases = {
    {VersionCase::AppCurrent, "AppCurrent", Persona::Application, "VX61xx_APP_DE5401_USB_DEC_SV0.1_4688"},
    {VersionCase::AppCurrentRts, "AppCurrentRts", Persona::Application, "VX6123_APP_RTS5813_USB_DEC_SV0.1_2000"},
    {VersionCase::AppOlder, "AppOlder", Persona::Application, "VX61xx_APP_DE5401_USB_DEC_SV0.1_4600"},
    {VersionCase::BootLoaderDe5401, "BootLoaderDe5401", Persona::BootLoader, "VX61xx_IAP_DE5401"},
    {VersionCase::BootLoaderGx, "BootLoaderGx", Persona::BootLoader, "VX61xx_IAP_GX"},
    {VersionCase::BootLoaderRts, "BootLoaderRts", Persona::BootLoader, "VX6123_IAP_RTS5813"},
    {VersionCase::BootLoaderUnknownKind, "BootLoaderUnknownKind", Persona::BootLoader, "VX61xx_IAP_ZX9000"},
    {VersionCase::AppUnknownKind, "AppUnknownKind", Persona::Application, "VX61xx_APP_ZX9000_USB_DEC_SV0.1_0001"},
    {VersionCase::UnknownText, "UnknownText", Persona::Application, "unknown"},
    {VersionCase::Silent, "Silent", Persona::Silent, ""},
};

std::uint32_t BigEndian32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

bool AllZero(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

}  // namespace

struct FirmwareReceiver::State {
  std::mutex mutex;
  // The transfer in progress.
  std::vector<std::uint8_t> hashSign;  // empty: no transfer
  bool started = false;
  std::string name;
  std::uint32_t size = 0;
  std::uint32_t crc = 0;
  std::uint8_t nextCounter = 0;
  std::vector<std::uint8_t> data;
  // Flash and restart.
  bool appValid = true;                // false once a transfer erased the application, until an image completes
  std::optional<std::string> flashed;  // name of the last complete image
  std::optional<Persona> pending;
  // Observation and faults.
  ReceiverCounters counters;
  std::vector<ReceivedImage> images;
  std::vector<std::string> rejections;
  std::optional<std::uint8_t> silentCounter;

  // A rejection also discards the stored hash and signature, so a new start needs a fresh
  // hash-and-signature packet first. appValid is left as it was.
  Response reject(std::string why) {
    ++counters.rejected;
    rejections.push_back(std::move(why));
    hashSign.clear();
    started = false;
    data.clear();
    return Response::Status(status::kArgsError);
  }

  Response onHashSign(const Request& r) {
    if (r.payload.size() != kHashSignSize)
      return reject("hash-and-signature payload of " + std::to_string(r.payload.size()) + " bytes");
    // A new hash and signature cancels any started transfer but leaves appValid unchanged.
    hashSign.assign(r.payload.begin(), r.payload.end());
    started = false;
    data.clear();
    ++counters.hashSignPackets;
    return Response::Ok();
  }

  Response onStart(const Request& r) {
    const std::uint8_t* p = r.payload.data();
    if (r.payload.size() != kStartPayload)
      return reject("start payload of " + std::to_string(r.payload.size()) + " bytes");
    if (hashSign.empty()) return reject("start without hash and signature");
    if (p[1] != 0) return reject("start counter " + std::to_string(p[1]));
    const auto nameField = r.payload.subspan(2, kNameField);
    const auto end = std::find(nameField.begin(), nameField.end(), 0);
    // The name must be 1 to 63 bytes, ended by a zero inside the 64-byte field.
    if (end == nameField.begin() || end == nameField.end()) return reject("image name not terminated or empty");
    if (!AllZero({end, nameField.end()})) return reject("bytes after the image name");
    // Example: size bytes 00 00 04 10 give 1040 bytes, sent as one data packet and a last packet
    // carrying 16 bytes.
    const std::uint32_t size = BigEndian32(p + 66);
    if (size == 0 || size > kMaxImage) return reject("image size " + std::to_string(size));
    if (!AllZero(r.payload.subspan(74))) return reject("start packet padding not zero");
    name.assign(nameField.begin(), end);
    this->size = size;
    crc = BigEndian32(p + 70);
    data.clear();
    data.reserve(size);
    started = true;
    nextCounter = 1;
    appValid = false;  // the flash is erased for the new image
    // Cleared so a restart before the image completes does not report the old name.
    flashed.reset();
    ++counters.startPackets;
    return Response::Ok();
  }

  Response onData(const Request& r) {
    const std::uint8_t type = r.payload[0];
    const std::uint8_t counter = r.payload[1];
    if (r.payload.size() != kDataPayload)
      return reject("data payload of " + std::to_string(r.payload.size()) + " bytes");
    if (!started) return reject("data packet without start");
    // Counters run 1, 2, ... after each start; as uint8_t values they wrap after 255.
    if (counter != nextCounter)
      return reject("counter " + std::to_string(counter) + ", expected " + std::to_string(nextCounter));
    // A silenced packet gets no response and nextCounter does not advance, so the host must resend
    // that counter. Last packets are never silenced.
    if (type == kData && silentCounter && *silentCounter == counter) {
      ++counters.silenced;
      return Response::None();
    }
    const auto bytes = r.payload.subspan(2);
    const std::uint32_t left = size - static_cast<std::uint32_t>(data.size());
    if (type == kData) {
      // Data packets carry only whole blocks, while at least 1024 bytes remain.
      if (left < kBlock) return reject("data packet past the image size");
      data.insert(data.end(), bytes.begin(), bytes.end());
      ++nextCounter;
      ++counters.dataPackets;
      return Response::Ok();
    }
    // Last packet: the rest of the image, then zeros.
    const std::uint32_t rest = size % kBlock;
    // The last packet must carry exactly size % 1024 bytes. A size that is a multiple of 1024
    // therefore ends with a last packet carrying no image bytes.
    if (left != rest) return reject("last packet with " + std::to_string(left) + " bytes left");
    if (!AllZero(bytes.subspan(rest))) return reject("last packet padding not zero");
    data.insert(data.end(), bytes.begin(), bytes.begin() + rest);
    // The CRC covers only the image bytes, not the padding.
    if (Crc32(data) != crc) return reject("CRC-32 mismatch");
    ++counters.lastPackets;
    images.push_back({name, size, crc, data, hashSign, counter, rest});
    appValid = true;
    flashed = name;
    hashSign.clear();
    started = false;
    data.clear();
    return Response::Ok();
  }

  Response onDownload(const Request& r) {
    if (r.payload.size() < 2) return reject("download payload of " + std::to_string(r.payload.size()) + " bytes");
    switch (r.payload[0]) {
      case kStart: return onStart(r);
      case kData:
      case kLast: return onData(r);
      default: return reject("packet type " + std::to_string(r.payload[0]));
    }
  }
};

// Bitwise reflected CRC-32 with initial value all ones and a final inversion. 0u - (crc & 1) is
// all ones when the low bit is set and zero otherwise, so the polynomial is XORed in without a
// branch.
std::uint32_t Crc32(std::span<const std::uint8_t> bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::uint8_t b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

const std::vector<VersionCaseInfo>& VersionCases() { return kCases; }

const VersionCaseInfo& Describe(VersionCase which) {
  for (const auto& c : kCases)
    if (c.which == which) return c;
  throw std::invalid_argument("unknown version case");
}

// Only the version text of the chosen persona is overwritten; a Silent case changes just the
// persona.
void ApplyVersionCase(Controller& controller, VersionCase which) {
  const VersionCaseInfo& info = Describe(which);
  controller.withState([&](ControllerState& s) {
    s.persona = info.persona;
    if (info.persona == Persona::BootLoader)
      s.bootLoaderVersion = info.versionText;
    else if (info.persona == Persona::Application)
      s.appVersion = info.versionText;
  });
}

FirmwareReceiver::FirmwareReceiver(Controller& controller)
    : controller_(controller), state_(std::make_shared<State>()) {
  std::shared_ptr<State> state = state_;
  // The handlers capture the State through their own shared_ptr copy, not the receiver object.
  auto receiver = [state](Controller& c, const Request& r) {
    // Outside the boot-loader persona, both firmware commands answer kInvalidCmd and leave the
    // transfer state untouched.
    if (c.state().persona != Persona::BootLoader) return Response::Status(status::kInvalidCmd);
    std::lock_guard<std::mutex> lock(state->mutex);
    return r.command == cmd::kFwHashSign ? state->onHashSign(r) : state->onDownload(r);
  };
  controller.registerHandler(cmd::kFwHashSign, receiver);
  controller.registerHandler(cmd::kFwDownload, receiver);
  controller.registerHandler(cmd::kSetupBootLoader, [state](Controller& c, const Request& r) {
    if (r.payload.size() != 1 || r.payload[0] > 1) return Response::Status(status::kArgsError);
    c.state().lastBootLoaderRequest = r.payload[0];
    std::lock_guard<std::mutex> lock(state->mutex);
    // 1 asks for the boot loader and 0 for the application. An application erased by an unfinished
    // transfer keeps the controller in the boot loader anyway.
    state->pending = r.payload[0] == 1 || !state->appValid ? Persona::BootLoader : Persona::Application;
    return Response::Ok();
  });
}

bool FirmwareReceiver::restart() {
  std::string event;
  // The event text is built inside withState and logged only after it returns.
  const bool restarted = controller_.withState([&](ControllerState& s) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (!state_->pending) return false;
    s.persona = *state_->pending;
    // The application reports the last completed image's name as its version; with none, the
    // previous appVersion stays.
    if (s.persona == Persona::Application && state_->flashed) s.appVersion = *state_->flashed;
    event = s.persona == Persona::Application ? "restart into application " + s.appVersion
                                              : "restart into boot loader " + s.bootLoaderVersion;
    state_->pending.reset();
    // A restart drops any half-done transfer and its hash and signature.
    state_->hashSign.clear();
    state_->started = false;
    state_->data.clear();
    return true;
  });
  if (restarted) controller_.logEvent(event);
  return restarted;
}

std::optional<Persona> FirmwareReceiver::pendingRestart() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->pending;
}

ReceiverCounters FirmwareReceiver::counters() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->counters;
}

std::vector<ReceivedImage> FirmwareReceiver::images() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->images;
}

std::vector<std::string> FirmwareReceiver::rejections() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->rejections;
}

bool FirmwareReceiver::hasValidApplication() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->appValid;
}

// The data packet with this counter is swallowed on every attempt until cleared with nullopt.
void FirmwareReceiver::silenceDataPacket(std::optional<std::uint8_t> counter) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->silentCounter = counter;
}

}  // namespace sim

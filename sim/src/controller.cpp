/*
 * Simulates the controller's command engine. exchange parses a request frame, dispatch routes it
 * by command code to a handler table (CUSTOM_DATA_WRITE goes on to a second table keyed by the
 * first payload byte), the first matching injected fault bends the response, and a reply frame is
 * built and logged. Handlers read and change the shared ControllerState under the recursive
 * mutex_, which is also held around every log append. The persona gates dispatch first: the boot
 * loader answers five commands and the silent persona withholds the version texts. A touch loads
 * its image into the SRAM and then calls the touch observer outside every lock.
 */
#include "sim/controller.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "platform/win_time.h"

namespace sim {

namespace {

// The string's characters as bytes, with no terminating zero.
std::vector<std::uint8_t> TextBytes(const std::string& text) { return {text.begin(), text.end()}; }

// Commands the boot loader answers; everything else is an invalid command there.
bool BootLoaderAnswers(std::uint8_t command) {
  // dispatch answers every other command with kInvalidCmd in the boot loader persona, even when a
  // handler is registered; GET_FP_FW_VERSION is not in this set.
  switch (command) {
    case cmd::kGetScFwVersion:
    case cmd::kSetupBootLoader:
    case cmd::kFwDownload:
    case cmd::kQueryStStatus:
    case cmd::kFwHashSign: return true;
    default: return false;
  }
}

// The three commands whose reply is version text; the silent persona gives no reply to any of
// them.
bool IsVersionText(std::uint8_t command) {
  return command == cmd::kGetScFwVersion || command == cmd::kGetFpFwVersion || command == cmd::kGetAlgVersion;
}

// nullopt for an unknown register, which ReadInfo turns into kArgsError. The finger register
// reports the touch latch, not fingerPresent, so it stays 1 after a lift until the latch is
// cleared.
std::optional<std::vector<std::uint8_t>> ReadRegister(const ControllerState& s, std::uint8_t r) {
  switch (r) {
    case reg::kMode: return std::vector<std::uint8_t>{s.modeRegister};
    case reg::kStatus:
      return s.sensorReady ? std::vector<std::uint8_t>(kSensorReady.begin(), kSensorReady.end())
                           : std::vector<std::uint8_t>{0x00, 0x00};
    case reg::kFinger: return std::vector<std::uint8_t>{static_cast<std::uint8_t>(s.touchLatched ? 1 : 0)};
    case reg::kWidth: return std::vector<std::uint8_t>{s.width};
    case reg::kHeight: return std::vector<std::uint8_t>{s.height};
    case reg::kChipId: return std::vector<std::uint8_t>(s.chipId.begin(), s.chipId.end());
    case reg::kChipCheck: return std::vector<std::uint8_t>(s.chipCheck.begin(), s.chipCheck.end());
    case reg::kAliveMarker: return std::vector<std::uint8_t>{s.aliveMarker};
    case reg::kPower: return std::vector<std::uint8_t>{s.powerRegister};
    default: return std::nullopt;
  }
}

// Clearing wakesSeen restarts the count, so CustomWake needs wakesToReady fresh wake commands
// after every sleep.
void SensorToSleep(ControllerState& s, SensorMode mode) {
  s.sensorReady = false;
  s.wakesSeen = 0;
  s.sensorMode = mode;
}

// Makes the sensor ready at once; wakesToReady is kept for the next sleep.
void ResetSensorState(ControllerState& s) {
  s.aliveMarker = 0;
  s.modeRegister = 0;
  s.sensorMode = SensorMode::Idle;
  s.sensorReady = true;
  s.wakesSeen = 0;
}

// Writes width x height bytes at kImageSramAddress, for example 5120 bytes for 80 x 64. The finger
// image is used only while a finger is present and the image has exactly that size; an empty touch
// image or a lifted finger gives blank pixels. The SRAM must reach kImageSramAddress + n bytes.
void FeedSram(ControllerState& s) {
  const std::size_t n = std::size_t{s.width} * s.height;
  auto dst = s.sram.begin() + kImageSramAddress;
  if (s.fingerPresent && s.fingerImage.size() == n)
    std::copy(s.fingerImage.begin(), s.fingerImage.end(), dst);
  else
    std::fill_n(dst, n, kBlankPixel);
}

// ---- Built-in command handlers ----

Response VersionText(Controller& c, const Request& r) {
  // The default case serves GET_ALG_VERSION, the only other command this handler is registered
  // for.
  ControllerState& s = c.state();
  if (s.persona == Persona::Silent) return Response::None();
  switch (r.command) {
    case cmd::kGetScFwVersion:
      return Response::Ok(TextBytes(s.persona == Persona::BootLoader ? s.bootLoaderVersion : s.appVersion));
    case cmd::kGetFpFwVersion: return Response::Ok(TextBytes(s.fpFirmwareVersion));
    default: return Response::Ok(TextBytes(s.algVersion));
  }
}

Response SetupBootLoader(Controller& c, const Request& r) {
  // Only records the request (one byte, 0 or 1); the persona stays as it is.
  if (r.payload.size() != 1 || r.payload[0] > 1) return Response::Status(status::kArgsError);
  c.state().lastBootLoaderRequest = r.payload[0];
  return Response::Ok();
}

// Counts down while asleep; the query that brings the count to zero still answers 00 00. With
// queriesToWake 3, queries one to three answer zeros, the third sets awake, and the fourth returns
// kControllerAwake. A count of 0 or kNeverWakes never wakes.
Response QueryStStatus(Controller& c, const Request&) {
  ControllerState& s = c.state();
  if (s.awake) return Response::Ok({kControllerAwake.begin(), kControllerAwake.end()});
  if (s.queriesToWake != kNeverWakes && s.queriesToWake > 0 && --s.queriesToWake == 0) s.awake = true;
  return Response::Ok({0x00, 0x00});
}

// Payload 01 01 x: x = 0 turns the anti-mistouch flag on, x = 1 turns it off; the reply echoes x.
Response AntiMistouch(Controller& c, const Request& r) {
  if (r.payload.size() != 3 || r.payload[0] != 0x01 || r.payload[1] != 0x01 || r.payload[2] > 1)
    return Response::Status(status::kArgsError);
  c.state().antiMistouch = r.payload[2] == 0;
  return Response::Ok({r.payload[2]});
}

// Sub-operations 1 and 4 read the SSO state and the host setting (one byte of payload); 2 and 5
// write them (two bytes). A wrong length or an unknown sub-operation falls through to kArgsError.
Response HostSso(Controller& c, const Request& r) {
  ControllerState& s = c.state();
  if (r.payload.empty()) return Response::Status(status::kArgsError);
  switch (r.payload[0]) {
    case 1:
      if (r.payload.size() != 1) break;
      return Response::Ok({s.ssoState});
    case 4:
      if (r.payload.size() != 1) break;
      return Response::Ok({s.hostSetting});
    case 2:
      if (r.payload.size() != 2) break;
      s.ssoState = r.payload[1];
      return Response::Ok();
    case 5:
      if (r.payload.size() != 2) break;
      s.hostSetting = r.payload[1];
      return Response::Ok();
    default: break;
  }
  return Response::Status(status::kArgsError);
}

// Any payload is refused and the prepared data is dropped.
Response NoPayload(const Request& r, std::vector<std::uint8_t> data) {
  if (!r.payload.empty()) return Response::Status(status::kArgsError);
  return Response::Ok(std::move(data));
}

// Payload: register, length. The register's bytes are padded with zeros or cut to the length asked
// for, for example the mode register with length 3 gives mode, 0, 0.
Response ReadInfo(Controller& c, const Request& r) {
  if (r.payload.size() != 2 || r.payload[1] == 0) return Response::Status(status::kArgsError);
  auto bytes = ReadRegister(c.state(), r.payload[0]);
  if (!bytes) return Response::Status(status::kArgsError);
  bytes->resize(r.payload[1], 0);
  return Response::Ok(std::move(*bytes));
}

// Payload: register, 0x01, value. Any mode value is stored; only scan, gesture and deep sleep also
// change the sensor mode.
Response WriteInfo(Controller& c, const Request& r) {
  if (r.payload.size() != 3 || r.payload[1] != 0x01) return Response::Status(status::kArgsError);
  ControllerState& s = c.state();
  const std::uint8_t value = r.payload[2];
  switch (r.payload[0]) {
    case reg::kMode:
      s.modeRegister = value;
      if (value == kModeScanImage) {
        s.sensorMode = SensorMode::Scan;
        s.sensorReady = true;
        // Entering scan mode refreshes the SRAM image from the current finger state.
        FeedSram(s);
      } else if (value == kModeGesture) {
        s.sensorMode = SensorMode::Gesture;
      } else if (value == kModeDeepSleep) {
        SensorToSleep(s, SensorMode::DeepSleep);
      }
      return Response::Ok();
    // Stored only; reading the status register reports readiness, not this value.
    case reg::kStatus: s.statusWritten = value; return Response::Ok();
    case reg::kAliveMarker: s.aliveMarker = value; return Response::Ok();
    case reg::kPower: s.powerRegister = value; return Response::Ok();
    default: return Response::Status(status::kArgsError);
  }
}

Response ReadSfr(Controller& c, const Request& r) {
  if (r.payload.size() != 1) return Response::Status(status::kArgsError);
  if (r.payload[0] == reg::kSfrUid0) return Response::Ok({c.state().sfrUid[0]});
  if (r.payload[0] == reg::kSfrUid1) return Response::Ok({c.state().sfrUid[1]});
  return Response::Status(status::kArgsError);
}

// Address and length are big-endian, for example 01 00 00 10 reads 16 bytes from 0x100. Zero,
// longer than kMaxFrameData and past the SRAM's end are refused.
Response ReadSram(Controller& c, const Request& r) {
  if (r.payload.size() != 4) return Response::Status(status::kArgsError);
  const std::size_t address = (std::size_t{r.payload[0]} << 8) | r.payload[1];
  const std::size_t length = (std::size_t{r.payload[2]} << 8) | r.payload[3];
  const auto& sram = c.state().sram;
  if (length == 0 || length > kMaxFrameData || address + length > sram.size())
    return Response::Status(status::kArgsError);
  return Response::Ok({sram.begin() + static_cast<std::ptrdiff_t>(address),
                       sram.begin() + static_cast<std::ptrdiff_t>(address + length)});
}

// The secure handshake's content is the secure personality's business; until it is registered the controller
// answers with data of the right size derived from the request, so that the transport can be exercised.
Response SecureHandshake(std::span<const std::uint8_t> payload, std::size_t expectIn, std::size_t replySize) {
  // The size check also keeps the modulo below from dividing by zero, since every caller passes a
  // non-zero expectIn.
  if (payload.size() != expectIn) return Response::Status(status::kArgsError);
  std::vector<std::uint8_t> data(replySize);
  for (std::size_t i = 0; i < replySize; ++i)
    data[i] = static_cast<std::uint8_t>(payload[i % payload.size()] ^ (i * 131u + 7u));
  return Response::Ok(std::move(data));
}

// ---- Built-in CUSTOM_DATA_WRITE sub-command handlers (payload[0] is the sub-command) ----

Response CustomWake(Controller& c, const Request& r) {
  if (r.payload.size() != 1) return Response::Status(status::kArgsError);
  ControllerState& s = c.state();
  // Counts only while not ready. With wakesToReady 2, the first wake makes wakesSeen 1 and the
  // second makes the sensor ready and idle; a limit of 0 makes the first wake do it.
  if (!s.sensorReady && s.wakesToReady != kNeverWakes && ++s.wakesSeen >= s.wakesToReady) {
    s.sensorReady = true;
    s.sensorMode = SensorMode::Idle;
  }
  return Response::Ok();
}

Response CustomPowerMode(Controller& c, const Request& r) {
  if (r.payload.size() != 2) return Response::Status(status::kArgsError);
  // Both modes leave the sensor not ready and restart the wake count.
  if (r.payload[1] == 0x01) {
    SensorToSleep(c.state(), SensorMode::Sleep);
  } else if (r.payload[1] == 0x02) {
    SensorToSleep(c.state(), SensorMode::FingerDetect);
  } else {
    return Response::Status(status::kArgsError);
  }
  return Response::Ok();
}

Response CustomResetSensor(Controller& c, const Request& r) {
  if (r.payload.size() != 1) return Response::Status(status::kArgsError);
  ResetSensorState(c.state());
  return Response::Ok();
}

Response CustomAppTest(Controller& c, const Request& r) {
  if (r.payload.size() != 2 || r.payload[1] > 1) return Response::Status(status::kArgsError);
  c.state().appTestMode = r.payload[1] == 1;
  return Response::Ok();
}

Response CustomClearTouch(Controller& c, const Request& r) {
  if (r.payload.size() != 1) return Response::Status(status::kArgsError);
  c.state().touchLatched = false;
  return Response::Ok();
}

}  // namespace

// Replies with the state and more-data byte of the last touch; only a successful read clears the
// latch, so a request with a payload leaves the finger register at 1.
Response GetImageState(Controller& c, const Request& r) {
  ControllerState& s = c.state();
  Response resp = NoPayload(r, {s.imageState.state, s.imageState.moreData});
  if (resp.status == status::kOk) s.touchLatched = false;
  return resp;
}

std::string FormatLogEntry(const LogEntry& e) {
  // Direction label padded to three characters so the lines line up.
  const char* kind = e.kind == LogEntry::Kind::Out ? "OUT" : e.kind == LogEntry::Kind::In ? "IN " : "---";
  char head[48];
  // Seconds and milliseconds, for example timeMs 12345 gives "   12.345"; HexBytes cuts the bytes
  // after 32.
  std::snprintf(head, sizeof head, "%5llu.%03llu %s ", static_cast<unsigned long long>(e.timeMs / 1000),
                static_cast<unsigned long long>(e.timeMs % 1000), kind);
  std::string line = head;
  if (!e.bytes.empty()) line += HexBytes(e.bytes) + "  ";
  line += e.text;
  return line;
}

// On any failure the image is left as it is and error says why.
bool LoadRawImage(const std::string& path, std::size_t width, std::size_t height, std::vector<std::uint8_t>& image,
                  std::string& error) {
  if (width == 0 || height == 0) {
    error = "image size " + std::to_string(width) + " x " + std::to_string(height) + " is empty";
    return false;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = "cannot open " + path;
    return false;
  }
  // The size is checked before anything is read, so that a wrong (or huge) file costs nothing.
  file.seekg(0, std::ios::end);
  const std::streamoff size = file.tellg();
  if (size < 0) {
    error = "cannot read " + path;
    return false;
  }
  // Both sides are 64-bit, so a large width x height cannot wrap before the comparison.
  if (static_cast<std::uint64_t>(size) != std::uint64_t{width} * height) {
    error = path + " holds " + std::to_string(size) + " bytes, a " + std::to_string(width) + " x " +
            std::to_string(height) + " plane needs " + std::to_string(width * height);
    return false;
  }
  std::vector<std::uint8_t> bytes(width * height);
  file.seekg(0, std::ios::beg);
  if (!file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
    error = "cannot read " + path;
    return false;
  }
  image = std::move(bytes);
  return true;
}

// The built-in tables are filled once; registerHandler and registerCustomHandler replace or remove
// entries later.
Controller::Controller() { installBuiltins(); }

void Controller::installBuiltins() {
  for (std::uint8_t c : {cmd::kGetScFwVersion, cmd::kGetFpFwVersion, cmd::kGetAlgVersion}) handlers_[c] = VersionText;
  handlers_[cmd::kSetupBootLoader] = SetupBootLoader;
  handlers_[cmd::kQueryStStatus] = QueryStStatus;
  handlers_[cmd::kAntiMistouch] = AntiMistouch;
  handlers_[cmd::kHostSso] = HostSso;
  handlers_[cmd::kGetScUid] = [](Controller& c, const Request& r) {
    return NoPayload(r, {c.state().uid.begin(), c.state().uid.end()});
  };
  handlers_[cmd::kGetUpgradeStCount] = [](Controller& c, const Request& r) {
    const std::uint16_t n = c.state().upgradeCount;
    return NoPayload(r, {static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n & 0xFF)});
  };
  handlers_[cmd::kGetMkeysState] = [](Controller& c, const Request& r) { return NoPayload(r, c.state().mkeysState); };
  handlers_[cmd::kReadInfo] = ReadInfo;
  // Captures this and uses it in place of the controller argument; an empty payload or an unknown
  // sub-command gives kArgsError.
  handlers_[cmd::kCustomDataWrite] = [this](Controller&, const Request& r) {
    if (r.payload.empty()) return Response::Status(status::kArgsError);
    auto it = customHandlers_.find(r.payload[0]);
    if (it == customHandlers_.end()) return Response::Status(status::kArgsError);
    return it->second(*this, r);
  };
  handlers_[cmd::kReadSfr] = ReadSfr;
  handlers_[cmd::kWriteInfo] = WriteInfo;
  handlers_[cmd::kReadSram] = ReadSram;
  // CONNECT takes 97 bytes and answers 1152, RECONNECT takes 32 and answers 32, both built by
  // SecureHandshake.
  handlers_[cmd::kConnectSecure] = [](Controller&, const Request& r) { return SecureHandshake(r.payload, 97, 1152); };
  handlers_[cmd::kReconnectSecure] = [](Controller&, const Request& r) { return SecureHandshake(r.payload, 32, 32); };
  handlers_[cmd::kEnrollMaxTemplates] = [](Controller& c, const Request& r) {
    return NoPayload(r, {c.state().templateLimit});
  };
  handlers_[cmd::kGetImageState] = GetImageState;
  handlers_[cmd::kEnrollCancel] = [](Controller&, const Request& r) { return NoPayload(r, {}); };
  // The count is reset only when the request had no payload.
  handlers_[cmd::kDelAllFingers] = [](Controller& c, const Request& r) {
    Response resp = NoPayload(r, {});
    if (resp.status == status::kOk) c.state().templateCount = 0;
    return resp;
  };
  handlers_[cmd::kMcuEnrollCount] = [](Controller& c, const Request& r) {
    return NoPayload(r, {c.state().templateCount});
  };

  customHandlers_[sub::kWake] = CustomWake;
  customHandlers_[sub::kPowerMode] = CustomPowerMode;
  customHandlers_[sub::kResetSensor] = CustomResetSensor;
  customHandlers_[sub::kAppTest] = CustomAppTest;
  customHandlers_[sub::kClearTouch] = CustomClearTouch;
}

// An empty handler removes the entry, so the command then gets kInvalidCmd.
void Controller::registerHandler(std::uint8_t command, Handler handler) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (handler)
    handlers_[command] = std::move(handler);
  else
    handlers_.erase(command);
}

// A removed sub-command gets kArgsError from the CUSTOM_DATA_WRITE handler.
void Controller::registerCustomHandler(std::uint8_t subCommand, Handler handler) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (handler)
    customHandlers_[subCommand] = std::move(handler);
  else
    customHandlers_.erase(subCommand);
}

bool Controller::hasHandler(std::uint8_t command) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return handlers_.count(command) != 0;
}

// Runs with mutex_ held by exchange. The persona checks come before the table lookup, so they take
// effect whatever handlers are registered.
Response Controller::dispatch(const Request& request) {
  if (state_.persona == Persona::BootLoader && !BootLoaderAnswers(request.command))
    return Response::Status(status::kInvalidCmd);
  if (state_.persona == Persona::Silent && IsVersionText(request.command)) return Response::None();
  auto it = handlers_.find(request.command);
  if (it == handlers_.end()) return Response::Status(status::kInvalidCmd);
  return it->second(*this, request);
}

Outcome Controller::exchange(std::span<const std::uint8_t> outBytes) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const std::uint64_t now = GetTickCount64();
  const ParsedRequest parsed = ParseRequest(outBytes);
  const bool good = parsed.error == ParseError::None;
  append(LogEntry::Kind::Out, outBytes,
         good ? CommandName(parsed.command) : std::string("bad request: ") + ParseErrorName(parsed.error), now);

  // A request the controller cannot read is answered as a transfer error.
  Response response = good ? dispatch(Request{parsed.command, parsed.payload, outBytes})
                           : Response::Status(status::kLowLevelTransferError);

  Outcome outcome;
  // Only the first match in injection order is applied per exchange. A fault without a command
  // matches every request, unreadable ones too; one with a command matches only readable requests
  // of that command.
  auto fault = std::find_if(faults_.begin(), faults_.end(),
                            [&](const Fault& f) { return !f.command || (good && *f.command == parsed.command); });
  std::optional<FaultKind> applied;
  if (fault != faults_.end()) {
    applied = fault->kind;
    switch (fault->kind) {
      case FaultKind::NoReply: response.reply = false; break;
      // The frame is built as usual; only the outcome carries the delay.
      case FaultKind::LateReply: outcome.delayMs = fault->delayMs; break;
      case FaultKind::WrongStatus: response.status = fault->status; break;
      // Appended zeros make the length field announce more data than the handler produced.
      case FaultKind::OverlongLength: response.data.resize(response.data.size() + fault->extraBytes, 0); break;
      case FaultKind::BadBcc:
      case FaultKind::ZeroLength: break;  // applied to the frame below
    }
    // A fault is used up even when its change has no effect, for example a wrong status on a
    // withheld reply; kFaultAlways is never counted down.
    if (fault->count != kFaultAlways && --fault->count == 0) faults_.erase(fault);
  }

  if (!response.reply) {
    // The log tells a reply withheld by a fault apart from a handler that gives none.
    append(LogEntry::Kind::Event, {}, applied == FaultKind::NoReply ? "reply withheld" : "no reply", now);
    return outcome;
  }
  std::vector<std::uint8_t> frame = BuildReply(response.status, response.data);
  if (applied == FaultKind::BadBcc) frame.back() ^= 0xFF;
  if (applied == FaultKind::ZeroLength) {
    // Only the length is zeroed; the check byte is recomputed over bytes 1 to size - 2, so the BCC
    // still matches. An OK reply without data, 02 00 01 04 05, becomes 02 00 00 04 04.
    frame[1] = frame[2] = 0;
    frame.back() = Bcc(std::span<const std::uint8_t>(frame).subspan(1, frame.size() - 2));
  }
  append(LogEntry::Kind::In, frame,
         StatusName(response.status) + (outcome.delayMs ? " (" + std::to_string(outcome.delayMs) + " ms late)" : ""),
         now + outcome.delayMs);
  outcome.reply = std::move(frame);
  return outcome;
}

ControllerState Controller::snapshot() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return state_;
}

void Controller::setPersona(Persona persona) {
  withState([&](ControllerState& s) { s.persona = persona; });
}

// 0 wakes the controller at once; otherwise it wakes during the given number of status queries.
void Controller::setAsleep(std::uint32_t queries) {
  withState([&](ControllerState& s) {
    s.awake = queries == 0;
    s.queriesToWake = queries;
  });
}

void Controller::setSensorAsleep(std::uint32_t wakeCommands) {
  withState([&](ControllerState& s) {
    SensorToSleep(s, SensorMode::Sleep);
    // 0 leaves the sensor ready and idle at once; kNeverWakes keeps it asleep for every wake
    // command.
    s.wakesToReady = wakeCommands;
    if (wakeCommands == 0) {
      s.sensorReady = true;
      s.sensorMode = SensorMode::Idle;
    }
  });
}

// The stored finger image is not resized; later touches with an image must have the new size.
void Controller::setSensorSize(std::uint8_t width, std::uint8_t height) {
  withState([&](ControllerState& s) {
    s.width = width;
    s.height = height;
  });
}

void Controller::resetSensor() {
  withState([](ControllerState& s) { ResetSensorState(s); });
  logEvent("sensor reset");
}

bool Controller::touch(const Touch& t) {
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // A touch whose image does not match the sensor size is refused and changes nothing; an empty
    // image is accepted and leaves blank SRAM.
    if (!t.image.empty() && t.image.size() != std::size_t{state_.width} * state_.height) return false;
    state_.fingerPresent = true;
    state_.touchLatched = true;
    state_.imageState = t.imageState;
    state_.finger = t.finger;
    state_.fingerImage = t.image;
    FeedSram(state_);
    append(LogEntry::Kind::Event, {}, "finger down", GetTickCount64());
  }
  // The observer is copied under its own mutex and called with neither lock held, so it may call
  // back into the controller.
  std::function<void()> observer;
  {
    std::lock_guard<std::mutex> lock(observerMutex_);
    observer = touchObserver_;
  }
  if (observer) observer();
  return true;
}

// Only fingerPresent changes: the latch, the image state and the SRAM image stay until a scan-mode
// write or a new touch.
void Controller::lift() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  state_.fingerPresent = false;
  append(LogEntry::Kind::Event, {}, "finger up", GetTickCount64());
}

void Controller::setTouchObserver(std::function<void()> observer) {
  std::lock_guard<std::mutex> lock(observerMutex_);
  touchObserver_ = std::move(observer);
}

void Controller::injectFault(const Fault& fault) {
  // A fault with count 0 is dropped rather than queued.
  if (fault.count == 0) return;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  faults_.push_back(fault);
}

void Controller::clearFaults() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  faults_.clear();
}

std::size_t Controller::pendingFaults() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return faults_.size();
}

std::vector<LogEntry> Controller::log() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return log_;
}

std::size_t Controller::logSize() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return log_.size();
}

std::vector<LogEntry> Controller::logSince(std::size_t first) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // A start past the end gives an empty list.
  if (first >= log_.size()) return {};
  return {log_.begin() + static_cast<std::ptrdiff_t>(first), log_.end()};
}

void Controller::clearLog() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  log_.clear();
}

void Controller::logEvent(std::string text, std::span<const std::uint8_t> bytes) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  append(LogEntry::Kind::Event, bytes, std::move(text), GetTickCount64());
}

// Every caller holds mutex_ around this.
void Controller::append(LogEntry::Kind kind, std::span<const std::uint8_t> bytes, std::string text,
                        std::uint64_t timeMs) {
  log_.push_back(LogEntry{timeMs, kind, {bytes.begin(), bytes.end()}, std::move(text)});
}

}  // namespace sim

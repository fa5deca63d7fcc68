// The simulated reader controller: a "request frame bytes in -> reply frame bytes out" engine with the state of the
// controller and of the fingerprint sensor behind it.
//
// Every command is answered by a handler from a table indexed by command code (and a second table for the
// sub-commands of CUSTOM_DATA_WRITE). The built-in handlers cover what the driver sends; later code (the firmware
// receiver, the boot-loader switch, the secure template store) register their own handlers into the same tables and
// may replace a built-in one. A command without a handler is answered with status 9 ("invalid cmd").
//
// Faults are injected per reply (no reply, late reply, wrong status, bad BCC, over-long or zero length) and act on
// the next matching exchanges. Transfer-level faults (unplug, failing transfers) live in the USB binding
// (sim/usb_controller.h). Every frame in and out is logged with its time on the platform clock.
//
// All members are thread-safe. Handlers run with the controller's lock held and may call any member.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "sim/wire.h"

namespace sim {

// The 2-byte result of the controller's own image processing, read with GET_IMAGE_STATE.
struct ImageState {
  std::uint8_t state = 0;     // 0 good image, 1 poor quality, 2 too small, ...
  std::uint8_t moreData = 0;  // non-zero: the enrollment wants more samples
};

// Which firmware answers.
enum class Persona : std::uint8_t {
  Application,  // the controller runs its application: every command
  BootLoader,   // the boot loader: version, status query, boot-loader switch and firmware packets only
  Silent,       // the version texts get no reply (the driver keeps "unknown"); the rest as the application
};

// What the sensor is doing.
enum class SensorMode : std::uint8_t { Idle, Sleep, FingerDetect, Scan, Gesture, DeepSleep };

// Sensor register 0 values that select a mode.
inline constexpr std::uint8_t kModeScanImage = 108;
inline constexpr std::uint8_t kModeGesture = 64;
inline constexpr std::uint8_t kModeDeepSleep = 115;
// Register 1 while the sensor is awake and ready.
inline constexpr std::array<std::uint8_t, 2> kSensorReady{0xA5, 0x5A};
// QUERY_ST_STATUS data while the controller is awake.
inline constexpr std::array<std::uint8_t, 2> kControllerAwake{0x55, 0xAA};
// Address of the sensor image in the controller's SRAM.
inline constexpr std::uint16_t kImageSramAddress = 0x3400;
// Value of a pixel where no finger lies.
inline constexpr std::uint8_t kBlankPixel = 0xFF;

// For setAsleep / setSensorAsleep: never wakes.
inline constexpr std::uint32_t kNeverWakes = ~std::uint32_t{0};

// The default version texts of the personas.
inline constexpr const char* kDefaultAppVersion = "VX61xx_APP_DE5401_USB_DEC_SV0.1_4688";
inline constexpr const char* kDefaultBootLoaderVersion = "VX61xx_IAP_DE5401";

// Names a physical finger for the controller's matching (the simulation's stand-in for the finger's ridges).
using FingerId = std::array<std::uint8_t, 32>;

struct ControllerState {
  // Firmware.
  Persona persona = Persona::Application;
  std::string appVersion = kDefaultAppVersion;
  std::string bootLoaderVersion = kDefaultBootLoaderVersion;
  std::string fpFirmwareVersion = "FP_FW_1.0";
  std::string algVersion = "ALG_1.0";
  std::optional<std::uint8_t> lastBootLoaderRequest;  // payload of the last SETUP_BOOTLOADER

  // Controller power: QUERY_ST_STATUS answers 55 AA once awake; while asleep each query counts down.
  bool awake = true;
  std::uint32_t queriesToWake = 0;

  // Sensor power: register 1 reads A5 5A while ready; a sensor that is not ready needs wakesToReady wake
  // sub-commands (0x70), counted down from sleep.
  bool sensorReady = true;
  std::uint32_t wakesToReady = 1;
  std::uint32_t wakesSeen = 0;
  SensorMode sensorMode = SensorMode::Idle;

  // Sensor registers.
  std::uint8_t modeRegister = 0;                      // 0
  std::uint8_t statusWritten = 0;                     // 1 (the value written; reads give the ready state)
  std::uint8_t width = 80;                            // 3
  std::uint8_t height = 128;                          // 4
  std::array<std::uint8_t, 2> chipId{0x61, 0x25};     // 5
  std::array<std::uint8_t, 2> chipCheck{0x62, 0xB8};  // 22
  std::uint8_t aliveMarker = 0;                       // 48 (0 after power-on or a sensor reset)
  std::uint8_t powerRegister = 0;                     // 84
  std::array<std::uint8_t, 2> sfrUid{0x5A, 0x3C};     // SFR 27, 28

  // Finger. A touch latches; register 2 reports the latch, custom 0x78 and reading the image state drop it.
  bool fingerPresent = false;
  bool touchLatched = false;
  ImageState imageState;
  std::optional<FingerId> finger;         // the finger of the last touch
  std::vector<std::uint8_t> fingerImage;  // width x height, empty: no image given with the touch
  bool antiMistouch = false;
  bool appTestMode = false;

  // Host states of HOST_SSO: {1} read / {2, v} set the SSO state, {4} read / {5, v} set the host setting.
  std::uint8_t ssoState = 0;
  std::uint8_t hostSetting = 0;

  // Identifiers and counters.
  std::array<std::uint8_t, 12> uid{0x56, 0x58, 0x53, 0x49, 0x4D, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01};
  std::uint16_t upgradeCount = 1;
  std::vector<std::uint8_t> mkeysState = std::vector<std::uint8_t>(17, 0);
  std::uint8_t templateCount = 0;
  std::uint8_t templateLimit = 10;

  std::vector<std::uint8_t> sram = std::vector<std::uint8_t>(0x20000, 0);
};

// One parsed request as a handler sees it.
struct Request {
  std::uint8_t command = 0;
  std::span<const std::uint8_t> payload;
  std::span<const std::uint8_t> frame;  // the whole OUT transfer
};

// A handler's answer.
struct Response {
  bool reply = true;  // false: the controller stays silent
  std::uint8_t status = status::kOk;
  std::vector<std::uint8_t> data;

  static Response Ok(std::vector<std::uint8_t> data = {}) {
    Response r;
    r.data = std::move(data);
    return r;
  }
  static Response Status(std::uint8_t code) {
    Response r;
    r.status = code;
    return r;
  }
  static Response None() {
    Response r;
    r.reply = false;
    return r;
  }
};

class Controller;
using Handler = std::function<Response(Controller&, const Request&)>;

enum class FaultKind : std::uint8_t {
  NoReply,         // the request is taken, nothing comes back
  LateReply,       // the reply comes delayMs later (platform clock)
  WrongStatus,     // the reply carries status instead of the handler's
  BadBcc,          // the reply's check byte is inverted
  OverlongLength,  // extra zero bytes are appended to the data (the frame stays consistent)
  ZeroLength,      // the reply's length field is 0 (status and BCC still follow)
};

inline constexpr std::uint32_t kFaultAlways = ~std::uint32_t{0};

struct Fault {
  FaultKind kind = FaultKind::NoReply;
  std::optional<std::uint8_t> command;       // only replies to this command; any command when empty
  std::uint32_t count = 1;                   // replies it acts on; kFaultAlways: until cleared
  std::uint64_t delayMs = 0;                 // LateReply
  std::uint8_t status = status::kArgsError;  // WrongStatus
  std::uint16_t extraBytes = 1;              // OverlongLength
};

// What an OUT transfer produced.
struct Outcome {
  std::optional<std::vector<std::uint8_t>> reply;  // empty: no reply
  std::uint64_t delayMs = 0;                       // the reply is there this long after the request
};

struct LogEntry {
  enum class Kind : std::uint8_t { Out, In, Event };
  std::uint64_t timeMs = 0;  // platform clock
  Kind kind = Kind::Event;
  std::vector<std::uint8_t> bytes;
  std::string text;  // command name (Out), status text (In) or what happened (Event)
};
// "    1.000 OUT 02 00 01 34 35  QUERY_ST_STATUS" (seconds.milliseconds on the platform clock).
std::string FormatLogEntry(const LogEntry& entry);

// A touch on the sensor.
struct Touch {
  Touch() = default;
  Touch(std::vector<std::uint8_t> image, ImageState imageState, std::optional<FingerId> finger = std::nullopt)
      : image(std::move(image)), imageState(imageState), finger(finger) {}

  std::vector<std::uint8_t> image;  // width x height 8-bit plane, or empty
  ImageState imageState;            // what GET_IMAGE_STATE answers for it
  std::optional<FingerId> finger;   // the finger that touches (none: one the controller cannot match)
};

// Reads a raw 8-bit plane of width x height bytes. On failure returns false with a message and leaves image as it
// was.
bool LoadRawImage(const std::string& path, std::size_t width, std::size_t height, std::vector<std::uint8_t>& image,
                  std::string& error);

class Controller;

// The built-in GET_IMAGE_STATE handler: the latched touch's imageState, and the latch dropped. For handlers that
// adjust the state first.
Response GetImageState(Controller& controller, const Request& request);

class Controller {
 public:
  Controller();
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  // ---- The engine ----
  // One OUT transfer: parses the request, runs its handler, applies the first matching fault, logs both frames.
  Outcome exchange(std::span<const std::uint8_t> outBytes);

  // ---- Handler tables ----
  // Installs (or replaces) the handler of a command / of a CUSTOM_DATA_WRITE sub-command; a null handler removes it.
  void registerHandler(std::uint8_t command, Handler handler);
  void registerCustomHandler(std::uint8_t subCommand, Handler handler);
  bool hasHandler(std::uint8_t command) const;

  // ---- State ----
  // Runs f with the state under the controller's lock.
  template <class F>
  auto withState(F&& f) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return f(state_);
  }
  ControllerState snapshot() const;
  // Valid only inside a handler or withState (the lock must be held).
  ControllerState& state() { return state_; }

  void setPersona(Persona persona);
  // The controller answers "not awake" (00 00) to the next queries status queries, then awake (0: awake now).
  void setAsleep(std::uint32_t queries);
  // The sensor sleeps and is not ready until it got wakeCommands wake sub-commands (0: ready now). A later sleep or
  // finger-detect sub-command needs the same number again.
  void setSensorAsleep(std::uint32_t wakeCommands);
  // Sensor size (registers 3 and 4).
  void setSensorSize(std::uint8_t width, std::uint8_t height);
  // The sensor lost its initialisation: alive marker (register 48) cleared, mode register 0, sensor idle.
  void resetSensor();

  // Finger: a touch latches and feeds the SRAM image; false (and nothing changes) when the image is neither empty
  // nor width x height bytes.
  bool touch(const Touch& touch);
  void lift();
  // Called (without the lock) after every touch; the USB binding signals remote wake from it.
  void setTouchObserver(std::function<void()> observer);

  // ---- Faults ----
  void injectFault(const Fault& fault);
  void clearFaults();
  std::size_t pendingFaults() const;

  // ---- Log ----
  std::vector<LogEntry> log() const;
  // The number of entries, and a copy of the entries from index `first` on (none when there are no more): a watcher
  // of a long run copies only what is new.
  std::size_t logSize() const;
  std::vector<LogEntry> logSince(std::size_t first) const;
  void clearLog();
  // Appends an event line (the USB binding logs transfer events here).
  void logEvent(std::string text, std::span<const std::uint8_t> bytes = {});

 private:
  Response dispatch(const Request& request);
  void installBuiltins();
  void scanImage();  // fills the SRAM image from the finger
  void append(LogEntry::Kind kind, std::span<const std::uint8_t> bytes, std::string text, std::uint64_t timeMs);

  mutable std::recursive_mutex mutex_;
  ControllerState state_;
  std::map<std::uint8_t, Handler> handlers_;
  std::map<std::uint8_t, Handler> customHandlers_;
  std::vector<Fault> faults_;
  std::vector<LogEntry> log_;
  std::mutex observerMutex_;
  std::function<void()> touchObserver_;
};

}  // namespace sim

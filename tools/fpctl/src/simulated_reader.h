// The simulated reader behind fpctl and the end-to-end tests: the reader driver runs under the framework host
// against the simulated controller (with its template store), and the unit gets the chosen pipeline's adapter
// libraries (secure or host). A touch carries the finger its label names and, for the host unit, the image the
// sensor sees, which the driver's scan reads back; the controller's templates (finger and identity) are kept in
// <data>/fpctl-reader.txt between runs, as the controller keeps them. Several runs may share the data folder: a run
// saves only the templates it added and removed, into the file as it is then (under the lock file beside it), so
// that what other runs saved meanwhile stays.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "src/fpctl.h"
#include "wbiohost/private_files.h"
#include "platform/windows.h"
#include "sim/controller.h"
#include "sim/template_store.h"
#include "sim/usb_controller.h"
#include "wdf/host.h"

namespace fpctl {

using IdentityValue = std::array<std::uint8_t, 32>;

// How long a finger stays on the simulated sensor at most, and how often it is put down again while the
// reader has not taken it.
inline constexpr DWORD kFingerHoldMs = 15000;
inline constexpr DWORD kFingerRetouchMs = 250;

// The simulated finger a label names: the label's bytes (at most 32), zero-padded.
inline sim::FingerId FingerOf(const std::string& label) {
  sim::FingerId f{};
  std::memcpy(f.data(), label.data(), std::min(label.size(), f.size()));
  return f;
}

inline std::string Hex(const IdentityValue& v) {
  std::string text;
  char b[3];
  for (auto c : v) {
    std::snprintf(b, sizeof(b), "%02x", c);
    text += b;
  }
  return text;
}

inline bool FromHex(const std::string& text, IdentityValue* v) {
  if (text.size() != 64) return false;
  for (std::size_t i = 0; i < 32; ++i) {
    char* end = nullptr;
    const std::string byte = text.substr(2 * i, 2);
    (*v)[i] = static_cast<std::uint8_t>(std::strtoul(byte.c_str(), &end, 16));
    if (*end != '\0') return false;
  }
  return true;
}

// A line of the reader's state: "template <finger hex> <identity hex>".
inline std::string TemplateLine(const sim::StoredTemplate& t) {
  return "template " + Hex(t.finger) + ' ' + Hex(t.identity) + '\n';
}

// The template a line of the reader's state holds; nothing for any other line.
inline std::optional<sim::StoredTemplate> ParseTemplateLine(const std::string& line) {
  std::istringstream fields(line);
  std::string kind, finger, identity;
  sim::StoredTemplate t;
  if (!(fields >> kind >> finger >> identity) || kind != "template" || !FromHex(finger, &t.finger) ||
      !FromHex(identity, &t.identity))
    return std::nullopt;
  return t;
}

// The templates of `of` that are not in `other`.
inline std::vector<sim::StoredTemplate> TemplatesNotIn(const std::vector<sim::StoredTemplate>& of,
                                                       const std::vector<sim::StoredTemplate>& other) {
  std::vector<sim::StoredTemplate> out;
  for (const auto& t : of) {
    if (std::find(other.begin(), other.end(), t) == other.end()) out.push_back(t);
  }
  return out;
}

class SimulatedReader : public Environment {
 public:
  // The adapter libraries of one unit.
  struct UnitModules {
    std::string sensor;
    std::string engine;
    std::string storage;
  };
  // The files the reader and the units load.
  struct Modules {
    UnitModules secure;
    UnitModules host;
    std::string driver;
    bool printWire = false;  // the controller's frames to standard error at the end
  };
  // The driver takes sensor sides of at most this many pixels.
  static constexpr int kMaxSensorSide = 160;

  explicit SimulatedReader(Modules modules) : modules_(std::move(modules)) {}

  bool choose(Unit unit, SensorSize sensor, std::string* error) override {
    if (sensor.width < 1 || sensor.height < 1 || sensor.width > kMaxSensorSide || sensor.height > kMaxSensorSide) {
      *error = "the reader's driver takes sensor sides of 1 to " + std::to_string(kMaxSensorSide) + " pixels, not " +
               std::to_string(sensor.width) + "x" + std::to_string(sensor.height);
      return false;
    }
    unit_ = unit;
    sensor_ = sensor;
    return true;
  }

  sim::Controller& controller() { return controller_; }
  // The controller's template store (there once prepare ran).
  sim::TemplateStore* store() { return store_.get(); }
  // Another client's handle on the reader's interface (once prepare ran); the caller closes it.
  HANDLE openAnother(bool overlapped) { return device_->open(device_->interfaces().front(), overlapped); }

  ~SimulatedReader() override {
    liftFinger();
    if (modules_.printWire) {
      for (const auto& e : controller_.log()) std::fprintf(stderr, "%s\n", sim::FormatLogEntry(e).c_str());
    }
    // The unit has closed its handle by now; the device stops with the host.
    host_.reset();
  }

  bool prepare(const std::string& dataDir, bool fresh, wbiohost::UnitConfig* config, std::string* error) override {
    statePath_ = (std::filesystem::path(dataDir) / "fpctl-reader.txt").string();
    const bool host = unit_ == Unit::Host;
    const UnitModules& libraries = host ? modules_.host : modules_.secure;
    config->sensor = {libraries.sensor, host ? wbiohost::kHostSensorId : wbiohost::kSecureSensorId};
    config->engine = {libraries.engine, host ? wbiohost::kHostEngineId : wbiohost::kSecureEngineId};
    config->storage = {libraries.storage, wbiohost::kStorageId};
    for (auto* spectrum : {&config->sensor, &config->engine, &config->storage}) {
      if (spectrum->library.empty()) {
        *error = host ? "an adapter library of the host pipeline is not built here (set FPCTL_HOST_SENSOR_LIB, "
                        "FPCTL_HOST_ENGINE_LIB and FPCTL_HOST_STORAGE_LIB)"
                      : "an adapter library of the secure pipeline is not built here (set FPCTL_SENSOR_LIB, "
                        "FPCTL_ENGINE_LIB and FPCTL_STORAGE_LIB)";
        return false;
      }
    }
    controller_.setSensorSize(static_cast<std::uint8_t>(sensor_.width), static_cast<std::uint8_t>(sensor_.height));
    store_ = std::make_unique<sim::TemplateStore>(controller_);
    if (!fresh && !load(error)) return false;
    host_ = std::make_unique<wdf::host::Host>();
    NTSTATUS status = host_->loadDriverModule(modules_.driver, error);
    if (!NT_SUCCESS(status)) return false;
    wdf::host::DeviceConfig device;
    device.usb = &usb_;
    device.hardwareIds = {u"USB\\VID_7C1E&PID_0001"};
    status = host_->addDevice(device, &device_);
    if (NT_SUCCESS(status)) status = device_->start();
    if (!NT_SUCCESS(status) || device_->interfaces().empty()) {
      char text[64];
      std::snprintf(text, sizeof(text), "the reader did not start (0x%08X)", static_cast<unsigned>(status));
      *error = text;
      return false;
    }
    config->device = device_->open(device_->interfaces().front(), true);
    if (config->device == INVALID_HANDLE_VALUE) {
      *error = "the reader's interface did not open";
      return false;
    }
    return true;
  }

  void touch(const fpctl::Touch& t) override {
    // The person holds the finger on the sensor until the reader has taken it. The simulated controller's touch
    // is one event, which the driver misses when it comes while the device neither polls nor idles with remote
    // wake armed, or clears when it comes before the capture looks; so the finger is lifted and put down again
    // until the driver has read the image state.
    liftFinger();
    const std::size_t mark = controller_.logSize();
    sim::Touch touch;
    touch.imageState = {t.state, t.moreData};
    touch.finger = FingerOf(t.finger);
    touch.image = t.image;
    finger_ = std::thread([this, touch, mark] {
      std::unique_lock<std::mutex> lock(fingerMutex_);
      for (DWORD held = 0; held < kFingerHoldMs; held += kFingerRetouchMs) {
        if (ImageStateReadSince(mark)) break;
        controller_.lift();
        controller_.touch(touch);
        if (fingerLifted_.wait_for(lock, std::chrono::milliseconds(kFingerRetouchMs), [this] { return lift_; })) break;
      }
    });
  }

  // The controller binds the enrolled finger itself.
  void enrolled(const std::string&, const WINBIO_IDENTITY&) override {}
  void removed(const WINBIO_IDENTITY&) override {}

  // Saves the templates this run added to the controller and removed from it since prepare read the state.
  void save() override {
    const std::vector<sim::StoredTemplate> now = store_->stored();
    std::string error;
    if (!saveChanges(TemplatesNotIn(now, loaded_), TemplatesNotIn(loaded_, now), &error)) {
      std::fprintf(stderr, "fpctl: the reader's state was not saved: %s\n", error.c_str());
    }
  }

 private:
  // True when the driver read the image state (the touch was taken) after log entry `mark`.
  bool ImageStateReadSince(std::size_t mark) const {
    for (const sim::LogEntry& e : controller_.logSince(mark)) {
      if (e.kind == sim::LogEntry::Kind::Out && e.text == "GET_IMAGE_STATE") return true;
    }
    return false;
  }

  void liftFinger() {
    if (!finger_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(fingerMutex_);
      lift_ = true;
    }
    fingerLifted_.notify_all();
    finger_.join();
    lift_ = false;
  }

  // One "template <finger hex> <identity hex>" per line; other lines are skipped. False when the file is there
  // and cannot be read (a link, say).
  bool load(std::string* error) {
    std::optional<std::string> text;
    if (!wbiohost::ReadPrivateFile(statePath_, &text, error)) return false;
    std::istringstream in(text.value_or(""));
    for (std::string line; std::getline(in, line);) {
      if (auto t = ParseTemplateLine(line)) {
        store_->add(t->finger, t->identity);
        loaded_.push_back(*t);
      }
    }
    return true;
  }

  // Makes the changes to the state file as it is now, under its lock: the templates removed are taken out, those
  // added and not there yet put at the end, every other line kept as it is. Nothing is written when nothing changes
  // (a missing file is made). False with the reason in *error; the file then stays as it was.
  bool saveChanges(const std::vector<sim::StoredTemplate>& added, const std::vector<sim::StoredTemplate>& removed,
                   std::string* error) {
    struct stat st {};
    if (added.empty() && removed.empty() && ::lstat(statePath_.c_str(), &st) == 0) return true;
    const wbiohost::PrivateFileLock lock(statePath_ + ".lock");
    if (!lock.ok()) {
      *error = lock.error();
      return false;
    }
    std::optional<std::string> text;
    if (!wbiohost::ReadPrivateFile(statePath_, &text, error)) return false;
    std::istringstream in(text.value_or(""));
    std::string kept;
    std::vector<sim::StoredTemplate> there;
    for (std::string line; std::getline(in, line);) {
      const auto t = ParseTemplateLine(line);
      if (t && std::find(removed.begin(), removed.end(), *t) != removed.end()) continue;
      if (t) there.push_back(*t);
      kept += line + '\n';
    }
    for (const auto& t : TemplatesNotIn(added, there)) kept += TemplateLine(t);
    if (text && kept == *text) return true;
    return wbiohost::ReplacePrivateFile(statePath_, kept, error);
  }

  Modules modules_;
  Unit unit_ = Unit::Secure;
  SensorSize sensor_;
  sim::Controller controller_;
  sim::UsbController usb_{controller_};
  std::unique_ptr<sim::TemplateStore> store_;
  std::unique_ptr<wdf::host::Host> host_;
  wdf::host::Device* device_ = nullptr;
  std::string statePath_;
  std::vector<sim::StoredTemplate> loaded_;  // the templates prepare read from the state file
  // The finger on the sensor (see touch).
  std::thread finger_;
  std::mutex fingerMutex_;
  std::condition_variable fingerLifted_;
  bool lift_ = false;
};

}  // namespace fpctl

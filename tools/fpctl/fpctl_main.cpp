// fpctl on the simulated reader: the reader driver runs under the framework host against the simulated
// controller, and the service host loads the secure pipeline's adapter libraries.
//
// The adapter libraries are the ones built with this program; FPCTL_SENSOR_LIB, FPCTL_ENGINE_LIB and
// FPCTL_STORAGE_LIB name others. The simulated controller's templates and which finger label is bound to which
// identity are kept in <data>/fpctl-reader.txt between runs, as the controller keeps its templates.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "fpctl.h"
#include "platform/testing.h"
#include "platform/windows.h"
#include "sim/controller.h"
#include "sim/usb_controller.h"
#include "wdf/host.h"
#if __has_include("sim/template_store.h")
#include "sim/template_store.h"
#define FPCTL_HAVE_TEMPLATE_STORE 1
#endif

namespace {

using IdentityValue = std::array<std::uint8_t, 32>;

// How long a touch waits for the driver to look for a finger, and how often it looks.
constexpr DWORD kTouchWaitMs = 3000;
constexpr DWORD kTouchPollMs = 10;

// The 32 identity bytes that bind a controller template to a record.
IdentityValue ValueOf(const WINBIO_IDENTITY& id) {
  IdentityValue v{};
  std::memcpy(v.data(), reinterpret_cast<const std::uint8_t*>(&id) + 4, v.size());
  return v;
}

std::string Hex(const IdentityValue& v) {
  std::string text;
  char b[3];
  for (auto c : v) {
    std::snprintf(b, sizeof(b), "%02x", c);
    text += b;
  }
  return text;
}

bool FromHex(const std::string& text, IdentityValue* v) {
  if (text.size() != 64) return false;
  for (std::size_t i = 0; i < 32; ++i) {
    char* end = nullptr;
    const std::string byte = text.substr(2 * i, 2);
    (*v)[i] = static_cast<std::uint8_t>(std::strtoul(byte.c_str(), &end, 16));
    if (*end != '\0') return false;
  }
  return true;
}

std::string EnvOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

class SimulatedReader : public fpctl::Environment {
 public:
  ~SimulatedReader() override {
    // The unit has closed its handle by now; the device stops with the host.
    host_.reset();
  }

  bool prepare(const std::string& dataDir, bool fresh, wbiohost::UnitConfig* config, std::string* error) override {
    statePath_ = (std::filesystem::path(dataDir) / "fpctl-reader.txt").string();
    config->sensor = {EnvOr("FPCTL_SENSOR_LIB", FPCTL_SENSOR_LIB), wbiohost::kSecureSensorId};
    config->engine = {EnvOr("FPCTL_ENGINE_LIB", FPCTL_ENGINE_LIB), wbiohost::kSecureEngineId};
    config->storage = {EnvOr("FPCTL_STORAGE_LIB", FPCTL_STORAGE_LIB), wbiohost::kStorageId};
    for (auto* spec : {&config->sensor, &config->engine, &config->storage}) {
      if (spec->library.empty()) {
        *error = "an adapter library of the secure pipeline is not built here (set FPCTL_SENSOR_LIB, "
                 "FPCTL_ENGINE_LIB and FPCTL_STORAGE_LIB)";
        return false;
      }
    }
#ifdef FPCTL_HAVE_TEMPLATE_STORE
    store_ = std::make_unique<sim::TemplateStore>(controller_);
#endif
    if (!fresh) load();
    host_ = std::make_unique<wdf::host::Host>();
    NTSTATUS status = host_->loadDriverModule(EnvOr("FPCTL_DRIVER_MODULE", READERDRIVER_MODULE), error);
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
    logMark_ = controller_.log().size();  // what the start did is no capture's
    config->device = device_->open(device_->interfaces().front(), true);
    if (config->device == INVALID_HANDLE_VALUE) {
      *error = "the reader's interface did not open";
      return false;
    }
    return true;
  }

  void touch(const fpctl::Touch& t) override {
#ifdef FPCTL_HAVE_TEMPLATE_STORE
    auto it = fingers_.find(t.finger);
    store_->presentFinger(it == fingers_.end() ? std::nullopt : std::optional<sim::TemplateId>(it->second));
#endif
    // The finger comes once the driver waits for it: after the capture's first look at the touch latch. A touch
    // before that is taken for one that was there already, and cleared.
    for (DWORD waited = 0; waited < kTouchWaitMs && !DriverWaitsForFinger(); waited += kTouchPollMs) {
      Sleep(kTouchPollMs);
    }
    Sleep(kTouchPollMs);
    sim::Touch touch;
    touch.imageState = {t.state, t.moreData};
    controller_.touch(touch);
    logMark_ = controller_.log().size();
  }

  void enrolled(const std::string& finger, const WINBIO_IDENTITY& identity) override {
    if (!finger.empty()) fingers_[finger] = ValueOf(identity);
  }

  void removed(const WINBIO_IDENTITY& identity) override {
    const IdentityValue v = ValueOf(identity);
    std::erase_if(fingers_, [&](const auto& entry) { return entry.second == v; });
  }

  void save() override {
    std::ofstream out(statePath_, std::ios::trunc);
#ifdef FPCTL_HAVE_TEMPLATE_STORE
    for (const auto& t : store_->templates()) out << "template " << Hex(t) << '\n';
#endif
    for (const auto& [finger, value] : fingers_) out << "finger " << Hex(value) << ' ' << finger << '\n';
  }

 private:
  // True once the driver read the touch latch (READ_INFO) since the last touch was taken (GET_IMAGE_STATE).
  bool DriverWaitsForFinger() const {
    const std::vector<sim::LogEntry> log = controller_.log();
    for (std::size_t i = log.size(); i-- > logMark_;) {
      if (log[i].kind != sim::LogEntry::Kind::Out) continue;
      if (log[i].text == "GET_IMAGE_STATE") return false;
      if (log[i].text == "READ_INFO") return true;
    }
    return false;
  }

  void load() {
    std::ifstream in(statePath_);
    std::string kind, hex;
    while (in >> kind >> hex) {
      IdentityValue v{};
      if (!FromHex(hex, &v)) continue;
      if (kind == "finger") {
        std::string label;
        std::getline(in >> std::ws, label);
        fingers_[label] = v;
      } else if (kind == "template") {
#ifdef FPCTL_HAVE_TEMPLATE_STORE
        store_->add(v);
#endif
      }
    }
  }

  sim::Controller controller_;
  sim::UsbController usb_{controller_};
#ifdef FPCTL_HAVE_TEMPLATE_STORE
  std::unique_ptr<sim::TemplateStore> store_;
#endif
  std::unique_ptr<wdf::host::Host> host_;
  wdf::host::Device* device_ = nullptr;
  std::map<std::string, IdentityValue> fingers_;
  std::string statePath_;
  std::size_t logMark_ = 0;  // controller log entries before it belong to earlier touches or the start
};

}  // namespace

int main(int argc, char** argv) {
  SimulatedReader reader;
  return fpctl::Run(argc, argv, reader, stdout, stderr);
}

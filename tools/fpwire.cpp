// fpwire: starts the reader driver under the framework host against the simulated controller, runs a scripted
// scenario (start-up, idle, a touch, system sleep and wake, stop) and prints every frame on the wire with its time
// on the virtual clock.
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/testing.h"
#include "platform/windows.h"
#include "sim/controller.h"
#include "sim/firmware_receiver.h"
#include "sim/usb_controller.h"
#include "wdf/host.h"

namespace {

constexpr const char* kUsage =
    "Usage: fpwire [options]\n"
    "\n"
    "Starts the reader driver under the framework host against the simulated controller, runs a scripted\n"
    "scenario and prints each frame on the wire with its time (seconds.milliseconds of virtual time):\n"
    "  start         the device starts: the driver opens the pipes and arms selective suspend, wakes the\n"
    "                controller and brings it up (version, firmware, sensor parameters); an application\n"
    "                controller then gets its sensor reset and remote wake is disabled; a boot loader gets\n"
    "                its firmware, an older application is switched to its boot loader\n"
    "  idle          nothing to do: the device idles, the suspend turns anti-mistouch off\n"
    "  touch         a finger: with remote wake armed, the restart checks the controller and finds the\n"
    "                finger, then the device idles again (after an application start it stays asleep)\n"
    "  lift          the finger leaves\n"
    "  system sleep  the system sleeps and wakes: the restart checks the controller again (not the first\n"
    "                one after remote wake was disabled)\n"
    "  stop          the device stops\n"
    "  start again   when the controller was asked to restart (after a download or a switch to its boot\n"
    "                loader) it restarts and the device starts and stops once more\n"
    "\n"
    "Options:\n"
    "  --persona NAME                    controller firmware: app, bootloader, silent, or a version case\n"
    "                                    (AppOlder, BootLoaderRts, BootLoaderDe5401, ...; default app)\n"
    "  --hwid TEXT                       hardware id of the device (default USB\\VID_7C1E&PID_0001)\n"
    "  --module PATH                     driver module to load (default: the one built with this program)\n"
    "  --driver-log                      also print the driver's log lines of each step\n"
    "  --help                            this text\n"
    "\n"
    "Lines: \"  1.234 OUT <request frame>  <command>\", \"  1.234 IN  <reply frame>  <status>\",\n"
    "\"  1.234 --- <event>\"; driver log lines start with \"  drv \".\n";

struct Options {
    sim::Persona persona = sim::Persona::Application;
    std::optional<sim::VersionCase> versionCase;
    std::string hwid = "USB\\VID_7C1E&PID_0001";
    std::string module = READERDRIVER_MODULE;
    bool driverLog = false;
};

const sim::VersionCaseInfo* versionCase(const std::string& name) {
    for (const auto& info : sim::VersionCases())
        if (name == info.name) return &info;
    return nullptr;
}

// Parses the command line; false (with a message) on a bad option.
bool parse(int argc, char** argv, Options& options, bool& help) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "fpwire: %s needs a value\n", arg.c_str());
                return false;
            }
            out = argv[++i];
            return true;
        };
        if (arg == "--help" || arg == "-h") {
            help = true;
        } else if (arg == "--driver-log") {
            options.driverLog = true;
        } else if (arg == "--hwid") {
            if (!value(options.hwid)) return false;
        } else if (arg == "--module") {
            if (!value(options.module)) return false;
        } else if (arg == "--persona") {
            std::string persona;
            if (!value(persona)) return false;
            if (persona == "app") {
                options.persona = sim::Persona::Application;
            } else if (persona == "bootloader") {
                options.persona = sim::Persona::BootLoader;
            } else if (persona == "silent") {
                options.persona = sim::Persona::Silent;
            } else if (const auto* info = versionCase(persona)) {
                options.versionCase = info->which;
            } else {
                std::fprintf(stderr, "fpwire: unknown persona '%s'\n", persona.c_str());
                return false;
            }
        } else {
            std::fprintf(stderr, "fpwire: unknown option '%s' (see --help)\n", arg.c_str());
            return false;
        }
    }
    return true;
}

// Prints what happened on the wire (and in the driver's log) since the last call.
class Printer {
public:
    Printer(const sim::Controller& controller, const plat::DebugCapture& debug, bool driverLog)
        : controller_(controller), debug_(debug), driverLog_(driverLog) {}

    void step(const char* name) {
        flush();
        std::printf("# %s\n", name);
    }
    void flush() {
        const std::vector<sim::LogEntry> log = controller_.log();
        for (; printed_ < log.size(); ++printed_) std::printf("%s\n", sim::FormatLogEntry(log[printed_]).c_str());
        const std::vector<std::string> lines = debug_.lines();
        if (driverLog_) {
            for (std::size_t i = linesPrinted_; i < lines.size(); ++i) {
                std::string line = lines[i];
                while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
                std::printf("  drv %s\n", line.c_str());
            }
        }
        linesPrinted_ = lines.size();
        std::fflush(stdout);
    }

private:
    const sim::Controller& controller_;
    const plat::DebugCapture& debug_;
    bool driverLog_;
    std::size_t printed_ = 0;
    std::size_t linesPrinted_ = 0;
};

const char* statusText(NTSTATUS status) {
    static char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
    return text;
}

int run(const Options& options) {
    plat::clock::useVirtual(0);
    plat::DebugCapture debug;
    sim::Controller controller;
    controller.setPersona(options.persona);
    sim::FirmwareReceiver receiver(controller);
    if (options.versionCase) sim::ApplyVersionCase(controller, *options.versionCase);
    sim::UsbController usb(controller);
    Printer print(controller, debug, options.driverLog);

    auto host = std::make_unique<wdf::host::Host>();
    print.step("load");
    std::string error;
    NTSTATUS status = host->loadDriverModule(options.module, &error);
    if (!NT_SUCCESS(status)) {
        std::fprintf(stderr, "fpwire: cannot load %s: %s %s\n", options.module.c_str(), statusText(status),
                     error.c_str());
        return 1;
    }
    wdf::host::DeviceConfig config;
    config.usb = &usb;
    config.hardwareIds = {std::u16string(options.hwid.begin(), options.hwid.end())};
    wdf::host::Device* device = nullptr;
    status = host->addDevice(config, &device);
    if (!NT_SUCCESS(status)) {
        std::fprintf(stderr, "fpwire: device add failed: %s\n", statusText(status));
        return 1;
    }

    print.step("start");
    status = device->start();
    print.flush();
    if (!NT_SUCCESS(status)) {
        std::fprintf(stderr, "fpwire: the device did not start: %s\n", statusText(status));
        return 1;
    }

    using wdf::host::PowerState;
    print.step("idle");
    device->waitForPowerState(PowerState::DxIdle, 10000);

    print.step("touch");
    plat::clock::advance(500);
    controller.touch({});
    device->waitForPowerState(PowerState::D0, 10000);
    device->waitForPowerState(PowerState::DxIdle, 10000);

    print.step("lift");
    plat::clock::advance(300);
    controller.lift();

    print.step("system sleep");
    plat::clock::advance(1000);
    device->powerDown();
    plat::clock::advance(2000);
    print.step("system wake");
    device->powerUp();

    print.step("stop");
    plat::clock::advance(200);
    status = device->stop();

    if (NT_SUCCESS(status) && receiver.restart()) {
        print.step("start again");
        plat::clock::advance(1000);
        status = device->start();
        if (NT_SUCCESS(status)) {
            print.step("stop");
            plat::clock::advance(200);
            status = device->stop();
        }
    }
    host.reset();
    print.flush();
    plat::clock::useReal();
    return NT_SUCCESS(status) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    bool help = false;
    if (!parse(argc, argv, options, help)) return 2;
    if (help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    return run(options);
}

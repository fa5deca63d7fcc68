// fpwire: starts the reader driver under the framework host against the simulated controller, runs a scripted
// scenario (start-up, idle, a touch, system sleep and wake, stop) and prints every frame on the wire with its time
// on the virtual clock.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/kq_ioctl.h"
#include "platform/device_tree.h"
#include "platform/service_control.h"
#include "platform/system_events.h"
#include "platform/testing.h"
#include "platform/windows.h"
#include "sim/controller.h"
#include "sim/firmware_receiver.h"
#include "service/sensorwatch.h"
#include "sim/usb_controller.h"
#include "wdf/device_tree_binding.h"
#include "wdf/host.h"

namespace {

// Printed by main for --help or -h. The scenario descriptions match run and the two scenario
// functions below, and the closing "Lines:" part gives the formats that Printer writes.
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
    "With --scenario capture instead: the device starts, a client opens the reader and sends a capture\n"
    "request; a finger touches 500 ms later; the tool prints the frames, the sample's bytes and the time from\n"
    "the touch to the completion.\n"
    "\n"
    "With --scenario watchdog instead: the driver, the simulated controller and the watchdog service\n"
    "(sensorwatch) run in one process. The controller starts silent, so the reader's start fails (problem 10\n"
    "in the device tree); the controller is made healthy and the watchdog restarts the reader (disable,\n"
    "100 ms, enable), which starts and opens. The watchdog's suspend signal puts the driver in its\n"
    "ignore-touches mode: a touch starts no capture exchange until the display is on again. Then the reader\n"
    "is gone and one USB device without an identity is present: the display-on resets it, the next checks\n"
    "ask for the device tree to be enumerated again, and the reader comes back. Watchdog lines start with\n"
    "\"wdg\" and carry the virtual time they were written at.\n"
    "\n"
    "Options:\n"
    "  --persona NAME                    controller firmware: app, bootloader, silent, or a version case\n"
    "                                    (AppOlder, BootLoaderRts, BootLoaderDe5401, ...; default app)\n"
    "  --hwid TEXT                       hardware id of the device (default USB\\VID_7C1E&PID_0001)\n"
    "  --module PATH                     driver module to load (default: the one built with this program)\n"
    "  --driver-log                      also print the driver's log lines of each step\n"
    "  --scenario wire|capture|watchdog  the scenario to run (default wire)\n"
    "  --image-state S,M                 imageState of the touch in the capture scenario (default 0,0)\n"
    "  --help                            this text\n"
    "\n"
    "Lines: \"  1.234 OUT <request frame>  <command>\", \"  1.234 IN  <reply frame>  <status>\",\n"
    "\"  1.234 --- <event>\"; driver log lines start with \"  drv \".\n";

// Filled in by parse. When capture and watchdog are both false, the wire scenario runs. Because
// --scenario sets both flags from one value, at most one of them is ever true. In the watchdog
// scenario, run ignores persona and starts the controller silent. imageState is read only by the
// capture scenario.
struct Options {
  sim::Persona persona = sim::Persona::Application;
  std::optional<sim::VersionCase> versionCase;
  std::string hwid = "USB\\VID_7C1E&PID_0001";
  std::string module = READERDRIVER_MODULE;
  bool driverLog = false;
  bool capture = false;
  bool watchdog = false;
  uint8_t imageState[2] = {0, 0};
};

// Finds a version case by exact name with a linear search over sim::VersionCases(). Returns null
// when no case has that name, so parse can report an unknown persona.
const sim::VersionCaseInfo* versionCase(const std::string& name) {
  for (const auto& info : sim::VersionCases())
    if (name == info.name) return &info;
  return nullptr;
}

// Parses the command line; false (with a message) on a bad option.
bool parse(int argc, char** argv, Options& options, bool& help) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument as the option's value and advances i past it, so that value is never
    // read as an option itself. For "fpwire --hwid" with nothing after it, i + 1 equals argc, and
    // the message is printed.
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
    } else if (arg == "--scenario") {
      std::string scenario;
      if (!value(scenario)) return false;
      if (scenario != "wire" && scenario != "capture" && scenario != "watchdog") {
        std::fprintf(stderr, "fpwire: unknown scenario '%s'\n", scenario.c_str());
        return false;
      }
      // Both flags are reassigned on every --scenario, so only the last one given counts.
      options.capture = scenario == "capture";
      options.watchdog = scenario == "watchdog";
    } else if (arg == "--image-state") {
      std::string text;
      if (!value(text)) return false;
      unsigned state = 0, more = 0;
      // Both numbers and the comma are needed. "1" gives only one conversion and is refused.
      // "300,0" passes sscanf but fails the range check, since each value must fit one byte.
      if (std::sscanf(text.c_str(), "%u,%u", &state, &more) != 2 || state > 255 || more > 255) {
        std::fprintf(stderr, "fpwire: --image-state needs two bytes, e.g. 1,0\n");
        return false;
      }
      options.imageState[0] = static_cast<uint8_t>(state);
      options.imageState[1] = static_cast<uint8_t>(more);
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

// Prints what happened on the wire, in the watchdog's log (with the time it was printed at), in the device tree
// (and in the driver's log) since the last call.
class Printer {
 public:
  // Keeps three separate cursors, one each into the controller's frame log, the captured debug
  // lines and the device-tree changes. Each flush prints only the entries past its cursor, so
  // nothing is printed twice.
  Printer(const sim::Controller& controller, const plat::DebugCapture& debug, bool driverLog)
      : controller_(controller), debug_(debug), driverLog_(driverLog) {}

  // Flushes first, so anything that happened before the step appears above its "# name" heading.
  void step(const char* name) {
    flush();
    std::printf("# %s\n", name);
  }
  void flush() {
    const std::vector<sim::LogEntry> log = controller_.log();
    for (; printed_ < log.size(); ++printed_) std::printf("%s\n", sim::FormatLogEntry(log[printed_]).c_str());
    const std::vector<std::string> lines = debug_.lines();
    for (std::size_t i = linesPrinted_; i < lines.size(); ++i) {
      std::string line = lines[i];
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      // A debug line carries no time of its own. A watchdog line is therefore stamped with the
      // virtual time of this flush.
      const std::uint64_t now = plat::clock::nowMs();
      if (line.rfind("[ Srvc ]", 0) == 0)
        std::printf("%5llu.%03llu wdg %s\n", static_cast<unsigned long long>(now / 1000),
                    static_cast<unsigned long long>(now % 1000), line.c_str());
      else if (driverLog_)
        std::printf("  drv %s\n", line.c_str());
    }
    // Lines skipped because driverLog is off are still counted, so they are not printed by a later
    // flush either.
    linesPrinted_ = lines.size();
    const std::vector<plat::devices::Change> changes = plat::devices::changes();
    for (; changesPrinted_ < changes.size(); ++changesPrinted_) {
      const auto& c = changes[changesPrinted_];
      // A change with stateChange 0 is shown as a re-enumeration and gets no scope. For example, a
      // global disable prints as "tree: disable global <instance id>".
      const char* what = c.stateChange == 0              ? "re-enumerate"
                         : c.stateChange == DICS_ENABLE  ? "enable"
                         : c.stateChange == DICS_DISABLE ? "disable"
                                                         : "property change";
      const char* scope = c.stateChange == 0 ? "" : c.scope == DICS_FLAG_GLOBAL ? " global" : " config";
      std::printf("%5llu.%03llu --- tree: %s%s %s\n", static_cast<unsigned long long>(c.atMs / 1000),
                  static_cast<unsigned long long>(c.atMs % 1000), what, scope, c.instanceId.c_str());
    }
    // Flushed so that the wire log already printed comes out before any stderr message that
    // follows.
    std::fflush(stdout);
  }
  // Drives the virtual clock until done() holds, printing as things happen; false after limitMs.
  bool drive(const std::function<bool()>& done, std::uint64_t limitMs) {
    // Calls flush inside the condition that advanceUntil polls, so frames and lines come out while
    // the clock moves rather than after the limit.
    return plat::clock::advanceUntil(
        [&] {
          flush();
          return done();
        },
        limitMs);
  }
  void event(const std::string& text) {
    flush();
    const std::uint64_t now = plat::clock::nowMs();
    std::printf("%5llu.%03llu --- %s\n", static_cast<unsigned long long>(now / 1000),
                static_cast<unsigned long long>(now % 1000), text.c_str());
    std::fflush(stdout);
  }

 private:
  const sim::Controller& controller_;
  const plat::DebugCapture& debug_;
  bool driverLog_;
  std::size_t printed_ = 0;
  std::size_t linesPrinted_ = 0;
  std::size_t changesPrinted_ = 0;
};

// Formats the status as eight hex digits in a static buffer. The text is overwritten by the next
// call, so each result is used within one expression.
const char* statusText(NTSTATUS status) {
  static char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
  return text;
}

// Sends a capture request (purpose identify, ANSI-381) that the driver keeps pending; false with a message when it
// was not kept pending. The caller closes overlapped.hEvent.
bool sendCapture(HANDLE handle, std::vector<uint8_t>& buffer, OVERLAPPED& overlapped) {
  // One 256-byte buffer serves as the 32-byte input and as the output that receives the sample.
  buffer.assign(256, 0);
  buffer[0] = 32;  // capture parameters: size, purpose identify, ANSI-381, flags 1
  buffer[4] = 2;
  buffer[6] = 0x1B;
  buffer[8] = 0x01;
  buffer[9] = 0x04;
  buffer[28] = 1;
  overlapped = OVERLAPPED{};
  // A manual-reset event, created unsignaled. Once the request completes it stays signaled, so
  // polls with a zero timeout keep seeing the completion.
  overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD bytes = 0;
  const BOOL now = DeviceIoControl(handle, IOCTL_BIOMETRIC_CAPTURE_DATA, buffer.data(), 32, buffer.data(),
                                   static_cast<DWORD>(buffer.size()), &bytes, &overlapped);
  // A request that completes at once, or fails with anything other than pending, counts as a
  // failure. This scenario needs the request to wait for the touch.
  if (now || GetLastError() != ERROR_IO_PENDING) {
    std::fprintf(stderr, "fpwire: the capture request was not kept pending (%u)\n",
                 static_cast<unsigned>(GetLastError()));
    return false;
  }
  return true;
}

// A client sends a capture request; a finger touches; the request completes with the sample.
int captureScenario(const Options& options, sim::Controller& controller, wdf::host::Device& device, Printer& print) {
  const std::vector<GUID> interfaces = device.interfaces();
  if (interfaces.empty()) {
    std::fprintf(stderr, "fpwire: the driver registered no device interface\n");
    return 1;
  }
  // Opens the first interface the driver registered.
  HANDLE handle = device.open(interfaces.front(), true);
  if (handle == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "fpwire: cannot open the reader (%u)\n", static_cast<unsigned>(GetLastError()));
    return 1;
  }
  print.step("capture request");
  std::vector<uint8_t> buffer;
  OVERLAPPED overlapped{};
  DWORD bytes = 0;
  int result = 0;
  if (!sendCapture(handle, buffer, overlapped)) {
    result = 1;
  } else {
    // Lets 500 ms of virtual time pass between the request and the touch, as the usage text
    // describes.
    plat::clock::advance(500);
    print.step("touch");
    const std::uint64_t touchedAt = plat::clock::nowMs();
    controller.touch({{}, {options.imageState[0], options.imageState[1]}});
    // The virtual clock moves only while it is driven, so this advances it, polling the request's
    // event, for up to 30000 ms after the touch.
    const bool done =
        plat::clock::advanceUntil([&] { return WaitForSingleObject(overlapped.hEvent, 0) == WAIT_OBJECT_0; }, 30000);
    print.step("completed");
    if (!done) {
      std::printf("no completion within 30 s of the touch\n");
      // Cancels the pending request, then drives the clock for up to 5 s so the cancellation can
      // signal the event before the event and the handle are closed.
      CancelIoEx(handle, &overlapped);
      plat::clock::advanceUntil([&] { return WaitForSingleObject(overlapped.hEvent, 0) == WAIT_OBJECT_0; }, 5000);
      result = 1;
    } else if (!GetOverlappedResult(handle, &overlapped, &bytes, FALSE)) {
      std::printf("request failed: error %u\n", static_cast<unsigned>(GetLastError()));
      result = 1;
    } else {
      std::printf("sample, %u bytes:\n", static_cast<unsigned>(bytes));
      // Hex dump with 16 bytes per row, each row prefixed by its offset. For example, 40 bytes
      // give rows at 0, 16 and 32, and the last row holds 8 bytes.
      for (DWORD i = 0; i < bytes; i += 16) {
        std::printf("  %4u ", static_cast<unsigned>(i));
        for (DWORD j = i; j < bytes && j < i + 16; ++j) std::printf(" %02X", buffer[j]);
        std::printf("\n");
      }
      // The difference between two virtual clock readings, so the figure is virtual milliseconds.
      std::printf("touch to completion: %llu ms\n", static_cast<unsigned long long>(plat::clock::nowMs() - touchedAt));
    }
  }
  CloseHandle(overlapped.hEvent);
  CloseHandle(handle);
  return result;
}

// Starts fn on a platform thread (it may wait on the virtual clock); null when no thread could be made.
HANDLE startThread(std::function<void()> fn) {
  // The thread routine receives a single pointer, so the function is moved to the heap. The new
  // thread takes ownership through a unique_ptr and frees it after fn returns. If CreateThread
  // fails, the thread never runs, so the copy is deleted here instead and has exactly one owner
  // either way.
  auto* copy = new std::function<void()>(std::move(fn));
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(p));
        (*f)();
        return 0;
      },
      copy, 0, nullptr);
  if (!thread) delete copy;
  return thread;
}

// Runs fn on a platform thread and drives the clock until it has returned.
bool runOnThread(Printer& print, std::function<void()> fn, std::uint64_t limitMs) {
  // fn runs on another thread because it may wait on the virtual clock, which moves only while
  // this thread drives it. Calling fn here directly could leave that wait unable to end. Returns
  // false when no thread was made or fn did not return within limitMs. The handle is closed in
  // both cases.
  HANDLE thread = startThread(std::move(fn));
  if (!thread) return false;
  const bool ended = print.drive([&] { return WaitForSingleObject(thread, 0) == WAIT_OBJECT_0; }, limitMs);
  CloseHandle(thread);
  return ended;
}

// Searches every captured line since the capture began, not only the lines printed since the last
// flush.
bool hasLine(const plat::DebugCapture& debug, const std::string& text) {
  for (const auto& line : debug.lines())
    if (line.find(text) != std::string::npos) return true;
  return false;
}

// The watchdog with the driver: a failed start restarted, the suspend signal, and a display-on without the reader.
int watchdogScenario(sim::Controller& controller, wdf::host::Device* device, const plat::DebugCapture& debug,
                     Printer& print) {
  // Flushes first, so the log leading up to the failure is printed before the message on stderr.
  // Returns 1 as the scenario's result.
  auto fail = [&](const char* what) {
    print.flush();
    std::fprintf(stderr, "fpwire: %s\n", what);
    return 1;
  };
  plat::devices::reset();
  // The callback needs the binding it belongs to, but it is created before that binding exists.
  // The pointer is therefore filled in at 737, before any re-enumeration can call the callback.
  wdf::host::DeviceTreeBinding* bindingPtr = nullptr;
  std::atomic<bool> readerBack{false};  // set on the watchdog's thread
  // A re-enumeration finds the reader again when it is gone from the tree.
  wdf::host::DeviceTreeBinding binding([&] {
    if (readerBack.exchange(true)) return;
    bindingPtr->bind(device);
  });
  bindingPtr = &binding;

  print.step("start (the controller is silent)");
  // The controller is still silent here, so the start is expected to fail. Binding afterwards
  // gives the node whose problem code is checked next.
  const NTSTATUS started = device->start();
  const DEVINST node = binding.bind(device);
  print.event("reader start: " + std::string(statusText(started)) + ", problem " +
              std::to_string(plat::devices::problem(node)));
  if (plat::devices::problem(node) != CM_PROB_FAILED_START) return fail("the failed start does not show problem 10");

  print.step("the controller is healthy; the watchdog starts");
  // The controller is made healthy before the watchdog runs, so the restart that follows can
  // succeed.
  controller.setPersona(sim::Persona::Application);
  // Written on the watchdog's thread and read at 819, only after that thread has returned.
  int serviceResult = -1;
  // SrvcMain gets a program name and a null-terminated argv, as a process entry point would.
  HANDLE service = startThread([&] {
    char program[] = "sensorwatch";
    char* argv[] = {program, nullptr};
    serviceResult = SrvcMain(1, argv);
  });
  if (!service) return fail("cannot start the watchdog");
  using wdf::host::PnpState;
  // The watchdog restarts the reader on its own. Here the clock is only driven, for up to 30 s,
  // until the device reports Started.
  if (!print.drive([&] { return device->pnpState() == PnpState::Started; }, 30000))
    return fail("the watchdog did not restart the reader");
  print.event("reader started, problem " + std::to_string(plat::devices::problem(node)));
  const std::vector<GUID> interfaces = device->interfaces();
  HANDLE handle = interfaces.empty() ? INVALID_HANDLE_VALUE : device->open(interfaces.front(), true);
  if (handle == INVALID_HANDLE_VALUE) return fail("the reader's interface does not open");
  print.event("reader interface opened");

  print.step("suspend");
  // The suspend event is raised on its own thread. Its own return value is not checked; the
  // driver's log line awaited next shows whether the suspend had its effect.
  runOnThread(
      print, [] { plat::system::raiseSuspendResume(PBT_APMSUSPEND); }, 1000);
  if (!print.drive([&] { return hasLine(debug, "[Driver] I enter RS mode"); }, 1000))
    return fail("the driver did not enter its ignore-touches mode");
  print.event("the driver ignores touches");

  print.step("capture request and a touch");
  std::vector<uint8_t> buffer;
  OVERLAPPED overlapped{};
  if (!sendCapture(handle, buffer, overlapped)) return fail("no capture request");
  plat::clock::advance(500);
  // Marks where the controller's log ends, so only frames after the touch are searched for a
  // capture exchange.
  const std::size_t before = controller.log().size();
  controller.touch({});
  // The condition is never true, so this always lets the full 2000 ms pass while printing what
  // happens.
  print.drive([] { return false; }, 2000);
  bool exchanged = false;
  const std::vector<sim::LogEntry> log = controller.log();
  for (std::size_t i = before; i < log.size(); ++i)
    exchanged = exchanged || log[i].text == "HOST_SSO" || log[i].text == "GET_IMAGE_STATE";
  // A capture that completes during those 2 s also counts as a touch that was not ignored.
  const bool early = WaitForSingleObject(overlapped.hEvent, 0) == WAIT_OBJECT_0;
  if (exchanged || early) return fail("the touch started a capture exchange while the driver ignores touches");
  print.event("no capture exchange for 2 s");

  print.step("display on");
  runOnThread(
      print, [] { plat::system::raiseDisplayState(1); }, 10000);
  DWORD bytes = 0;
  // After the display comes on, the pending capture must complete within 30 s and report success.
  if (!print.drive([&] { return WaitForSingleObject(overlapped.hEvent, 0) == WAIT_OBJECT_0; }, 30000) ||
      !GetOverlappedResult(handle, &overlapped, &bytes, FALSE))
    return fail("the capture did not complete after the display came on");
  print.event("capture completed, " + std::to_string(bytes) + " bytes");
  CloseHandle(overlapped.hEvent);
  CloseHandle(handle);

  print.step("the reader is gone; a USB device without an identity");
  // Removes the reader from the tree and adds a USB device with zero ids. The display off and on
  // that follow are meant to lead the watchdog to ask for re-enumeration, which the binding
  // answers at 734.
  binding.unbind(device);
  plat::devices::DeviceDesc unknown;
  unknown.className = "usb";
  unknown.instanceId = "USB\\VID_0000&PID_0000\\5&0&9";
  plat::devices::add(unknown);
  runOnThread(
      print, [] { plat::system::raiseDisplayState(0); }, 1000);
  plat::clock::advance(1000);
  print.step("display on");
  runOnThread(
      print, [] { plat::system::raiseDisplayState(1); }, 10000);
  if (!print.drive([&] { return readerBack.load(); }, 10000)) return fail("the tree was not enumerated again");
  print.event("the re-enumeration found the reader");
  // Lets 4 more seconds run so the printout shows what follows the reader's return.
  print.drive([] { return false; }, 4000);

  print.step("watchdog stop");
  // Asks the watchdog to stop, then waits up to 10 s for its thread to return. Exit 0 requires
  // SrvcMain to have returned 0.
  plat::service::control(SERVICE_CONTROL_STOP);
  if (!print.drive([&] { return WaitForSingleObject(service, 0) == WAIT_OBJECT_0; }, 10000))
    return fail("the watchdog did not stop");
  CloseHandle(service);
  print.event("watchdog stopped: " + std::to_string(serviceResult));
  return serviceResult == 0 ? 0 : 1;
}

int run(const Options& options) {
  // The clock starts at 0, so printed times count from the start of the run.
  plat::clock::useVirtual(0);
  plat::DebugCapture debug;
  sim::Controller controller;
  controller.setPersona(options.watchdog ? sim::Persona::Silent : options.persona);
  sim::FirmwareReceiver receiver(controller);
  if (options.versionCase) sim::ApplyVersionCase(controller, *options.versionCase);
  sim::UsbController usb(controller);
  Printer print(controller, debug, options.driverLog);

  // Held by pointer so the host can be destroyed before the final flush. Frames sent while it is
  // torn down are then printed before the clock goes back to real time.
  auto host = std::make_unique<wdf::host::Host>();
  print.step("load");
  std::string error;
  NTSTATUS status = host->loadDriverModule(options.module, &error);
  if (!NT_SUCCESS(status)) {
    std::fprintf(stderr, "fpwire: cannot load %s: %s %s\n", options.module.c_str(), statusText(status), error.c_str());
    return 1;
  }
  wdf::host::DeviceConfig config;
  config.usb = &usb;
  // Each byte of the hardware id becomes one UTF-16 code unit, which reads correctly only for
  // ASCII text.
  config.hardwareIds = {std::u16string(options.hwid.begin(), options.hwid.end())};
  wdf::host::Device* device = nullptr;
  status = host->addDevice(config, &device);
  if (!NT_SUCCESS(status)) {
    std::fprintf(stderr, "fpwire: device add failed: %s\n", statusText(status));
    return 1;
  }

  // The watchdog scenario starts the device itself, so it branches off before the start step and
  // clears the device tree when it is done.
  if (options.watchdog) {
    const int result = watchdogScenario(controller, device, debug, print);
    print.step("stop");
    host.reset();
    print.flush();
    plat::devices::reset();
    plat::clock::useReal();
    return result;
  }

  print.step("start");
  status = device->start();
  print.flush();
  if (!NT_SUCCESS(status)) {
    std::fprintf(stderr, "fpwire: the device did not start: %s\n", statusText(status));
    return 1;
  }

  if (options.capture) {
    const int result = captureScenario(options, controller, *device, print);
    print.step("stop");
    status = device->stop();
    host.reset();
    print.flush();
    plat::clock::useReal();
    // A failure inside the scenario decides the exit code. Otherwise the stop's status does.
    return result != 0 ? result : NT_SUCCESS(status) ? 0 : 1;
  }

  using wdf::host::PowerState;
  print.step("idle");
  // The wait results are not checked. The printed frames show whether the device idled, woke for
  // the touch and idled again.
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
  // Simulates a system sleep of 2 s of virtual time between powering down and powering up.
  device->powerDown();
  plat::clock::advance(2000);
  print.step("system wake");
  device->powerUp();

  print.step("stop");
  plat::clock::advance(200);
  status = device->stop();

  // A second start happens only when the stop succeeded and the firmware receiver reports that the
  // controller was asked to restart.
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
  // The exit code comes from the last start or stop that ran.
  return NT_SUCCESS(status) ? 0 : 1;
}

}  // namespace

// Exits with 2 for a bad option, 0 after printing help, and otherwise with run's result, which is
// 0 or 1.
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

// The rig of the IOCTL tests.
#include "tests/ioctl_rig.h"

#include <atomic>
#include <cstring>

#include "src/kq_capture.h"
#include "src/kq_driver.h"
#include "src/kq_drv_ops.h"
#include "src/kq_drv_state.h"
#include "src/kq_ioctl_handlers.h"
#include "src/kq_power_notify.h"
#include "src/kq_sc_cmd.h"
#include "src/kq_secure_certs.h"
#include "tests/driver_test_support.h"
#include "wdf/wdf.h"

namespace rig {

namespace {

// Driver threads write g_calls through the hooks, and the test thread reads it. Every access
// therefore goes through g_callsMutex.
std::mutex g_callsMutex;
std::vector<std::string> g_calls;
// Set in SetUp and cleared in TearDown. While it is null, the spi-mutex hooks still lock and
// unlock but log nothing.
sim::Controller* g_controller = nullptr;
// The hooks capture nothing, so they reach the real operations through this copy.
KqDriverOps g_real{};

void record(const std::string& call) {
  std::lock_guard<std::mutex> lock(g_callsMutex);
  g_calls.push_back(call);
}

// The driver's own operations, watched: the spi-mutex holds and the power-policy calls are recorded, the idle
// control and the recovery (not part of these handlers) only recorded.
KqDriverOps rigOps() {
  // g_real must be copied before g_driverOps is replaced. SetUp calls this after
  // kq_driver_ops_reset, so g_real holds the reset operations and not a previous test's hooks,
  // which would otherwise call themselves.
  g_real = g_driverOps;
  KqDriverOps ops = g_driverOps;
  // "taken" is logged after the real lock and "released" before the real unlock. Both entries
  // therefore fall inside the held section, in order with the controller frames exchanged under
  // it.
  ops.spiLock = [] {
    g_real.spiLock();
    if (g_controller) g_controller->logEvent("spi-mutex taken");
  };
  ops.spiUnlock = [] {
    if (g_controller) g_controller->logEvent("spi-mutex released");
    g_real.spiUnlock();
  };
  // Power-policy calls are recorded, then passed on, and the real status is returned.
  ops.setPowerPolicy = [](void* device) -> NTSTATUS {
    record("setPowerPolicy");
    return g_real.setPowerPolicy(device);
  };
  ops.disableRemoteWake = [](void* device) -> NTSTATUS {
    record("disableRemoteWake");
    return g_real.disableRemoteWake(device);
  };
  // The remaining operations only record their name and never reach the driver's code. The two
  // that return a status always report success.
  ops.resumeIdle = [](CBiometricDevice*) { record("resumeIdle"); };
  ops.resumeIdleEx = [](void*) { record("resumeIdleEx"); };
  ops.resumeIdleWithPolicySetting = [](CBiometricDevice*) { record("resumeIdleWithPolicySetting"); };
  ops.stopIdle = [](CBiometricDevice*) { record("stopIdle"); };
  ops.onDeviceDied = [](CBiometricDevice*) -> NTSTATUS {
    record("onDeviceDied");
    return STATUS_SUCCESS;
  };
  ops.cleanLevelInterrupt = [](CBiometricDevice*) -> NTSTATUS {
    record("cleanLevelInterrupt");
    return STATUS_SUCCESS;
  };
  return ops;
}

}  // namespace

// ---- Operation log ----

std::vector<std::string> opsCalls() {
  std::lock_guard<std::mutex> lock(g_callsMutex);
  return g_calls;
}
void clearOpsCalls() {
  std::lock_guard<std::mutex> lock(g_callsMutex);
  g_calls.clear();
}
// Counts exact name matches on a copy of the log taken under the lock.
std::size_t countOps(const std::string& name) {
  std::size_t n = 0;
  for (const auto& c : opsCalls()) n += c == name ? 1 : 0;
  return n;
}

// ---- Fixture ----

void Rig::SetUp() {
  // The driver's globals and operations are reset before the hooks are installed last. A reset
  // after rigOps would drop the hooks.
  plat::clock::useVirtual(1000);
  plat::system::reset();
  kq_driver_state_reset();
  kq_driver_ops_reset();
  kq_secure_certs_reset();
  clearOpsCalls();
  debug = std::make_unique<plat::DebugCapture>();
  g_controller = &controller;
  g_driverOps = rigOps();
}

// Closes the handle and stops the device before the host goes away. The operations are reset only
// afterwards, so teardown traffic still passes through the hooks while g_controller is valid.
void Rig::TearDown() {
  stop();
  host.reset();
  kq_sc_SetInterface(nullptr);
  kq_driver_ops_reset();
  g_controller = nullptr;
  plat::system::reset();
  debug.reset();
  plat::clock::useReal();
}

// Order matters: load the driver, add the device on the simulated USB, start it, then open an
// overlapped-capable handle through the reader interface.
void Rig::start() {
  host = std::make_unique<wdf::host::Host>();
  ASSERT_EQ(host->loadDriver(DriverEntry), STATUS_SUCCESS);
  wdf::host::DeviceConfig config;
  config.usb = &usb;
  config.hardwareIds = {u"USB\\VID_7C1E&PID_0001"};
  ASSERT_EQ(host->addDevice(config, &device), STATUS_SUCCESS);
  ASSERT_EQ(device->start(), STATUS_SUCCESS);
  handle = device->open(KQ_BIOMETRIC_READER_INTERFACE, true);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  // What the bring-up leaves (not part of these handlers): a ready sensor module and an open polling gate; the
  // device in D0 with the display on, as a self-managed I/O restart leaves the capture wake event.
  g_fpModuleReady = 1;
  g_interruptEnabled = 1;
  SetEvent(g_hCaptureWakeEvent);
  // Keep the device in D0 (the idle control that would bring it back is not part of these handlers).
  WdfDeviceStopIdle(device->handle(), TRUE);
  // Clears bring-up traffic, so each test sees only what its own requests cause.
  controller.clearLog();
  clearOpsCalls();
}

// Each member is reset once handled, so a second call, such as TearDown after a test's own stop,
// does nothing.
void Rig::stop() {
  if (handle != INVALID_HANDLE_VALUE) {
    clocked([&] { CloseHandle(handle); });
    handle = INVALID_HANDLE_VALUE;
  }
  if (device) {
    device->stop();
    device = nullptr;
  }
}

HANDLE Rig::openPlain() { return device->open(KQ_BIOMETRIC_READER_INTERFACE, false); }

CBiometricDevice* Rig::context() { return GetBiometricDevice(device->handle()); }

uint64_t Rig::clocked(const std::function<void()>& fn, uint64_t limitMs) { return drvtest::runClocked(fn, limitMs); }

// One buffer serves as both input and output, sized to the larger of the two; the part past the
// input is filled with 0xEE. With 1 input byte and outLength 4, the buffer is {in[0], EE, EE, EE}.
// A zero length passes a null pointer.
IoResult Rig::ioctl(DWORD code, const Bytes& in, DWORD outLength) {
  IoResult r;
  Bytes buffer = in;
  if (buffer.size() < outLength) buffer.resize(outLength, 0xEE);
  const DWORD inLength = static_cast<DWORD>(in.size());
  clocked([&] {
    OVERLAPPED overlapped{};
    overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    r.ok = DeviceIoControl(handle, code, inLength ? buffer.data() : nullptr, inLength,
                           outLength ? buffer.data() : nullptr, outLength, &r.bytes, &overlapped);
    // On an overlapped handle, a request the driver does not complete inline returns FALSE with
    // ERROR_IO_PENDING. GetOverlappedResult with wait TRUE then blocks until completion.
    if (!r.ok && GetLastError() == ERROR_IO_PENDING) r.ok = GetOverlappedResult(handle, &overlapped, &r.bytes, TRUE);
    r.error = r.ok ? 0 : GetLastError();
    CloseHandle(overlapped.hEvent);
  });
  // out is always the first outLength bytes, whatever count was reported. This lets the tests see
  // the 0xEE fill the driver left alone.
  r.out.assign(buffer.begin(), buffer.begin() + outLength);
  return r;
}

// The Pending owns the buffer and the event, because the driver may still write the buffer after
// begin returns. Its address stays fixed behind the unique_ptr, and the buffer must not be resized
// while the request is in flight.
std::unique_ptr<Pending> Rig::begin(DWORD code, const Bytes& in, DWORD outLength) {
  auto p = std::make_unique<Pending>();
  p->buffer = in;
  if (p->buffer.size() < outLength) p->buffer.resize(outLength, 0xEE);
  p->overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  Pending* raw = p.get();
  const DWORD inLength = static_cast<DWORD>(in.size());
  clocked([&] {
    DWORD bytes = 0;
    raw->started = DeviceIoControl(handle, code, inLength ? raw->buffer.data() : nullptr, inLength,
                                   outLength ? raw->buffer.data() : nullptr, outLength, &bytes, &raw->overlapped);
    // started FALSE with startError ERROR_IO_PENDING is the normal in-flight outcome.
    raw->startError = raw->started ? 0 : GetLastError();
  });
  return p;
}

// A zero-timeout poll of the manual-reset completion event.
bool Rig::finished(Pending& p) { return WaitForSingleObject(p.overlapped.hEvent, 0) == WAIT_OBJECT_0; }

// Uses wait FALSE, so it belongs after finished() or waitFor. It closes the event, so it is called
// once per Pending. out is the whole buffer, including any input longer than the output.
IoResult Rig::result(Pending& p) {
  IoResult r;
  r.ok = GetOverlappedResult(handle, &p.overlapped, &r.bytes, FALSE);
  r.error = r.ok ? 0 : GetLastError();
  r.out = p.buffer;
  CloseHandle(p.overlapped.hEvent);
  p.overlapped.hEvent = nullptr;
  return r;
}

// Advances the virtual clock until the request completes or limitMs passes.
bool Rig::waitFor(Pending& p, uint64_t limitMs) {
  return plat::clock::advanceUntil([&] { return finished(p); }, limitMs);
}

void Rig::cancel(Pending& p) {
  clocked([&] { CancelIoEx(handle, &p.overlapped); });
}

// Byte 3 of an outgoing frame is its command, after the head byte and the two length bytes. Frames
// of three bytes or fewer are skipped.
std::vector<uint8_t> Rig::commandsSeen() {
  std::vector<uint8_t> out;
  for (const auto& e : controller.log())
    if (e.kind == sim::LogEntry::Kind::Out && e.bytes.size() > 3) out.push_back(e.bytes[3]);
  return out;
}

std::vector<std::string> Rig::wire() {
  std::vector<std::string> out;
  for (const auto& e : controller.log()) out.push_back(sim::FormatLogEntry(e));
  return out;
}

std::size_t Rig::debugLines(const std::string& text) const { return drvtest::countLines(*debug, text); }

// ---- Buffers ----

Bytes captureParams(uint8_t purpose, uint16_t owner, uint16_t type, uint8_t flags) {
  // A 32-byte block: the size at 0, purpose at 4, owner at 6..7, type at 8..9 (both
  // little-endian), flags at 28.
  Bytes b(32, 0);
  b[0] = 32;
  b[4] = purpose;
  b[6] = static_cast<uint8_t>(owner);
  b[7] = static_cast<uint8_t>(owner >> 8);
  b[8] = static_cast<uint8_t>(type);
  b[9] = static_cast<uint8_t>(type >> 8);
  b[28] = flags;
  return b;
}

Bytes passThrough(uint8_t command, const Bytes& payload, uint16_t timeout) {
  // The 16-bit time-out comes first, little-endian, followed by the complete request frame.
  Bytes b = {static_cast<uint8_t>(timeout), static_cast<uint8_t>(timeout >> 8)};
  const Bytes frame = sim::BuildRequest(command, payload);
  b.insert(b.end(), frame.begin(), frame.end());
  return b;
}

uint32_t u32(const Bytes& b, std::size_t offset) {
  uint32_t v;
  // memcpy avoids an unaligned read. The value is in host byte order, and the bounds are not
  // checked, so offset plus the field size must lie within b.
  std::memcpy(&v, b.data() + offset, sizeof v);
  return v;
}

uint16_t u16(const Bytes& b, std::size_t offset) {
  uint16_t v;
  std::memcpy(&v, b.data() + offset, sizeof v);
  return v;
}

}  // namespace rig

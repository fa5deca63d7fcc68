// The rig of the IOCTL tests.
#include "ioctl_rig.h"

#include <atomic>
#include <cstring>

#include "driver_test_support.h"
#include "kq_capture.h"
#include "kq_drv_ops.h"
#include "kq_drv_state.h"
#include "kq_ioctl_handlers.h"
#include "kq_power_notify.h"
#include "kq_sc_cmd.h"
#include "kq_secure_certs.h"
#include "wdf/wdf.h"

WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(CBiometricDevice, RigContext)

namespace rig {

namespace {

constexpr GUID kReaderInterface = {0x5c1e7a00, 0x4b1d, 0x4c2e, {0x9a, 0x11, 0x52, 0x45, 0x41, 0x44, 0x45, 0x52}};

std::mutex g_callsMutex;
std::vector<std::string> g_calls;
HANDLE g_spiMutex = nullptr;
SimPipe* g_pipe = nullptr;
sim::Controller* g_controller = nullptr;
WDFDEVICE g_device = nullptr;

void record(const std::string& call) {
    std::lock_guard<std::mutex> lock(g_callsMutex);
    g_calls.push_back(call);
}

KqDriverOps rigOps() {
    KqDriverOps ops = g_driverOps;
    ops.contextOf = [](void* device) -> CBiometricDevice* { return device ? RigContext(device) : nullptr; };
    ops.spiLock = [] {
        WaitForSingleObject(g_spiMutex, INFINITE);
        if (g_controller) g_controller->logEvent("spi-mutex taken");
    };
    ops.spiUnlock = [] {
        if (g_controller) g_controller->logEvent("spi-mutex released");
        ReleaseMutex(g_spiMutex);
    };
    ops.bulkWrite = [](const uint8_t* b, uint16_t n) { return g_pipe->BulkWrite(b, n); };
    ops.bulkRead = [](uint8_t* b, uint16_t n, uint32_t s) { return g_pipe->BulkRead(b, n, s); };
    ops.setPowerPolicy = [](void*) -> NTSTATUS {
        record("setPowerPolicy");
        return STATUS_SUCCESS;
    };
    ops.disableRemoteWake = [](void*) -> NTSTATUS {
        record("disableRemoteWake");
        return STATUS_SUCCESS;
    };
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

NTSTATUS PrepareHardware(WDFDEVICE device, WDFOBJECT, WDFOBJECT) {
    CBiometricDevice* ctx = RigContext(device);
    std::memset(static_cast<void*>(ctx), 0, sizeof *ctx);
    ctx->device = device;
    ctx->deviceState = 3;
    ctx->sensorWidth = 80;
    ctx->sensorHeight = 128;
    ctx->imageSize = 80 * 128;
    InitializeCriticalSection(&ctx->pendingRequestLock);
    InitializeCriticalSection(&ctx->threadObjectLock);
    __kq_version_init__(ctx);
    g_idleFeature = 1;
    g_idleDevice = device;
    g_interruptEnabled = 1;
    g_fpModuleReady = 1;
    // The device is in D0 and awake: the capture thread finds the wake event set.
    g_hCaptureWakeEvent = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    g_device = device;
    return STATUS_SUCCESS;
}

NTSTATUS ReleaseHardware(WDFDEVICE device, WDFOBJECT) {
    CBiometricDevice* ctx = RigContext(device);
    ctx->released = 1;
    CompletePendingRequest(ctx, STATUS_CANCELLED, 0);
    kq_capture_destroy_worker(ctx);
    if (ctx->namedEvent) {
        SetEvent(ctx->namedEvent);
        WaitForSingleObject(ctx->rsThread, INFINITE);
        CloseHandle(ctx->rsThread);
        CloseHandle(ctx->namedEvent);
        ctx->namedEvent = ctx->rsThread = nullptr;
    }
    kq_NullWindowsStop(ctx);
    if (plat::system::powerRegistrations() > 0) kq_PowerNotificationDeInit(ctx);
    HANDLE wake = g_hCaptureWakeEvent.exchange(nullptr);
    if (wake) CloseHandle(wake);
    g_idleDevice = nullptr;
    ctx->deviceState = 0;
    DeleteCriticalSection(&ctx->pendingRequestLock);
    DeleteCriticalSection(&ctx->threadObjectLock);
    return STATUS_SUCCESS;
}

NTSTATUS DeviceAdd(WDFDRIVER, PWDFDEVICE_INIT init) {
    WDF_PNPPOWER_EVENT_CALLBACKS callbacks;
    WDF_PNPPOWER_EVENT_CALLBACKS_INIT(&callbacks);
    callbacks.EvtDevicePrepareHardware = PrepareHardware;
    callbacks.EvtDeviceReleaseHardware = ReleaseHardware;
    WdfDeviceInitSetPnpPowerEventCallbacks(init, &callbacks);
    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&attributes, CBiometricDevice);
    WDFDEVICE device = nullptr;
    NTSTATUS status = WdfDeviceCreate(&init, &attributes, &device);
    if (!NT_SUCCESS(status)) return status;
    g_idleFeature = 1;
    status = WinbioDriverUmdfQueueInitialize(device);
    if (!NT_SUCCESS(status)) return status;
    return WdfDeviceCreateDeviceInterface(device, &kReaderInterface, nullptr);
}

NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PCUNICODE_STRING registryPath) {
    WDF_DRIVER_CONFIG config;
    WDF_DRIVER_CONFIG_INIT(&config, DeviceAdd);
    return WdfDriverCreate(driverObject, registryPath, WDF_NO_OBJECT_ATTRIBUTES, &config, nullptr);
}

struct ClockedIo {
    std::function<void()> fn;
    std::atomic<bool> done{false};
};

}  // namespace

// ---- SimPipe ----

NTSTATUS SimPipe::BulkWrite(const uint8_t* buffer, uint16_t length) {
    const auto r = usb_.bulkOut(sim::UsbController::kBulkOutEndpoint, {buffer, length}, 1000);
    kq_usb_transfer_done(r.status);
    return r.status;
}

NTSTATUS SimPipe::BulkRead(uint8_t* buffer, uint16_t size, uint32_t seconds) {
    std::vector<uint8_t> data(size, 0);
    const auto r = usb_.bulkIn(sim::UsbController::kBulkInEndpoint, data, uint64_t{seconds} * 1000);
    kq_usb_transfer_done(r.status);
    if (NT_SUCCESS(r.status)) std::memcpy(buffer, data.data(), size);
    return r.status;
}

// ---- Operation log ----

std::vector<std::string> opsCalls() {
    std::lock_guard<std::mutex> lock(g_callsMutex);
    return g_calls;
}
void clearOpsCalls() {
    std::lock_guard<std::mutex> lock(g_callsMutex);
    g_calls.clear();
}
std::size_t countOps(const std::string& name) {
    std::size_t n = 0;
    for (const auto& c : opsCalls()) n += c == name ? 1 : 0;
    return n;
}

// ---- Fixture ----

void Rig::SetUp() {
    plat::clock::useVirtual(1000);
    plat::system::reset();
    kq_driver_state_reset();
    kq_driver_ops_reset();
    kq_secure_certs_reset();
    clearOpsCalls();
    debug = std::make_unique<plat::DebugCapture>();
    g_spiMutex = CreateMutexA(nullptr, FALSE, "spi-mutex");
    g_pipe = &pipe;
    g_controller = &controller;
    g_driverOps = rigOps();
    kq_sc_SetInterface(&transport);
}

void Rig::TearDown() {
    stop();
    host.reset();
    kq_sc_SetInterface(nullptr);
    kq_driver_ops_reset();
    CloseHandle(g_spiMutex);
    g_spiMutex = nullptr;
    g_pipe = nullptr;
    g_controller = nullptr;
    plat::system::reset();
    debug.reset();
    plat::clock::useReal();
}

void Rig::start() {
    host = std::make_unique<wdf::host::Host>();
    ASSERT_EQ(host->loadDriver(DriverEntry), STATUS_SUCCESS);
    wdf::host::DeviceConfig config;
    config.usb = &usb;
    config.hardwareIds = {u"USB\\VID_7C1E&PID_0001"};
    ASSERT_EQ(host->addDevice(config, &device), STATUS_SUCCESS);
    ASSERT_EQ(device->start(), STATUS_SUCCESS);
    handle = device->open(kReaderInterface, true);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    controller.clearLog();
}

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

HANDLE Rig::openPlain() { return device->open(kReaderInterface, false); }

CBiometricDevice* Rig::context() { return RigContext(device->handle()); }

uint64_t Rig::clocked(const std::function<void()>& fn, uint64_t limitMs) { return drvtest::runClocked(fn, limitMs); }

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
        if (!r.ok && GetLastError() == ERROR_IO_PENDING) r.ok = GetOverlappedResult(handle, &overlapped, &r.bytes, TRUE);
        r.error = r.ok ? 0 : GetLastError();
        CloseHandle(overlapped.hEvent);
    });
    r.out.assign(buffer.begin(), buffer.begin() + outLength);
    return r;
}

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
        raw->startError = raw->started ? 0 : GetLastError();
    });
    return p;
}

bool Rig::finished(Pending& p) { return WaitForSingleObject(p.overlapped.hEvent, 0) == WAIT_OBJECT_0; }

IoResult Rig::result(Pending& p) {
    IoResult r;
    r.ok = GetOverlappedResult(handle, &p.overlapped, &r.bytes, FALSE);
    r.error = r.ok ? 0 : GetLastError();
    r.out = p.buffer;
    CloseHandle(p.overlapped.hEvent);
    p.overlapped.hEvent = nullptr;
    return r;
}

bool Rig::waitFor(Pending& p, uint64_t limitMs) {
    return plat::clock::advanceUntil([&] { return finished(p); }, limitMs);
}

void Rig::cancel(Pending& p) {
    clocked([&] { CancelIoEx(handle, &p.overlapped); });
}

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
    Bytes b = {static_cast<uint8_t>(timeout), static_cast<uint8_t>(timeout >> 8)};
    const Bytes frame = sim::BuildRequest(command, payload);
    b.insert(b.end(), frame.begin(), frame.end());
    return b;
}

uint32_t u32(const Bytes& b, std::size_t offset) {
    uint32_t v;
    std::memcpy(&v, b.data() + offset, sizeof v);
    return v;
}

uint16_t u16(const Bytes& b, std::size_t offset) {
    uint16_t v;
    std::memcpy(&v, b.data() + offset, sizeof v);
    return v;
}

}  // namespace rig

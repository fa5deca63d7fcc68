/*
 * Provides the pieces the USB tests run on: a loopback USB model, a test driver, a thread helper
 * and the fixture. In the model, bulk OUT appends each transfer as one packet to a queue that bulk
 * IN pops; every wait runs under the scheduler lock on one wait list that each state change wakes.
 * The test driver's callbacks record their names into the process-wide State() and behave as the
 * process-wide Script() says; prepare-hardware creates the USB target and sorts its pipes into
 * State(). HostedDevice switches to the virtual clock, resets both singletons and loads the
 * driver; tests then call add(), start the device and drive time with until().
 */
#include "tests/wdf_fixture.h"

namespace wdftest {

// ---- LoopbackDevice ----

LoopbackDevice::LoopbackDevice() {
  // One interface with bulk IN and bulk OUT pipes of 64 bytes. Tests may append pipes to
  // `description` before add().
  wdf::usb::InterfaceDescription i;
  i.pipes = {{kIn, wdf::usb::PipeType::Bulk, 64}, {kOut, wdf::usb::PipeType::Bulk, 64}};
  description.interfaces = {i};
  description.traits = wdf::usb::kTraitRemoteWakeCapable | wdf::usb::kTraitAtHighSpeed;
}

// Uses its own mutex rather than the scheduler lock, so cancelPipe can record after releasing that
// lock.
void LoopbackDevice::record(std::string e) {
  std::lock_guard<std::mutex> lock(eventsMutex_);
  events_.push_back(std::move(e));
}

std::vector<std::string> LoopbackDevice::events() {
  std::lock_guard<std::mutex> lock(eventsMutex_);
  return events_;
}

void LoopbackDevice::attach(wdf::usb::HostPort* port) {
  std::lock_guard<std::mutex> lock(portMutex_);
  port_ = port;
}

void LoopbackDevice::detach() {
  std::lock_guard<std::mutex> lock(portMutex_);
  port_ = nullptr;
}

bool LoopbackDevice::attached() {
  std::lock_guard<std::mutex> lock(portMutex_);
  return port_ != nullptr;
}

// Returns a copy, so later changes to `description` only affect devices described afterwards.
wdf::usb::DeviceDescription LoopbackDevice::describe() { return description; }

NTSTATUS LoopbackDevice::waitLocked(std::unique_lock<std::mutex>& lock, std::uint8_t endpoint, std::uint64_t timeoutMs,
                                    const std::function<bool()>& ready) {
  if (unplugged_) return STATUS_NO_SUCH_DEVICE;
  // Snapshot of the endpoint's cancel count; operator[] inserts 0 on first use. A cancelPipe
  // during the wait makes it differ.
  const std::uint64_t generation = cancelGeneration_[endpoint];
  plat::sched::WaitList* lists[] = {&waiters_};
  const bool done = plat::sched::Wait(
      lock, lists, timeoutMs, [&] { return ready() || unplugged_ || cancelGeneration_[endpoint] != generation; });
  // Unplugging takes precedence over cancellation, and cancellation over readiness. If Wait
  // reports not done, the time-out expired, e.g. a 1000 ms read with an empty queue ends after
  // 1000 virtual ms with STATUS_IO_TIMEOUT.
  if (unplugged_) return STATUS_NO_SUCH_DEVICE;
  if (cancelGeneration_[endpoint] != generation) return STATUS_CANCELLED;
  return done ? STATUS_SUCCESS : STATUS_IO_TIMEOUT;
}

wdf::usb::TransferResult LoopbackDevice::bulkOut(std::uint8_t endpoint, std::span<const std::uint8_t> data,
                                                 std::uint64_t timeoutMs) {
  auto lock = plat::sched::Lock();
  if (NTSTATUS s = waitLocked(lock, endpoint, timeoutMs, [&] { return !holdWrites_; }); !NT_SUCCESS(s)) return {s, 0};
  // Data lands in the single IN queue whatever the OUT endpoint. The endpoint only selects which
  // cancel count the wait watches; notifyAll wakes readers blocked in bulkIn.
  inQueue_.emplace_back(data.begin(), data.end());
  waiters_.notifyAll();
  return {STATUS_SUCCESS, data.size()};
}

wdf::usb::TransferResult LoopbackDevice::bulkIn(std::uint8_t endpoint, std::span<std::uint8_t> buffer,
                                                std::uint64_t timeoutMs) {
  auto lock = plat::sched::Lock();
  if (NTSTATUS s = waitLocked(lock, endpoint, timeoutMs, [&] { return !inQueue_.empty(); }); !NT_SUCCESS(s))
    return {s, 0};
  // Each read consumes exactly one packet. Bytes beyond the buffer are lost: packet {4, 5, 6} read
  // into 2 bytes returns {4, 5}, and the 6 is gone.
  std::vector<std::uint8_t> bytes = std::move(inQueue_.front());
  inQueue_.erase(inQueue_.begin());
  const std::size_t n = std::min(bytes.size(), buffer.size());
  std::copy_n(bytes.begin(), n, buffer.begin());
  return {STATUS_SUCCESS, n};
}

void LoopbackDevice::cancelPipe(std::uint8_t endpoint) {
  {
    auto lock = plat::sched::Lock();
    // Every wait on this endpoint sees the count change and ends with STATUS_CANCELLED. The event
    // is recorded after the scheduler lock is released.
    ++cancelGeneration_[endpoint];
    waiters_.notifyAll();
  }
  char text[32];
  std::snprintf(text, sizeof text, "cancel %02x", endpoint);
  record(text);
}

NTSTATUS LoopbackDevice::resetPipe(std::uint8_t endpoint) {
  char text[32];
  std::snprintf(text, sizeof text, "reset %02x", endpoint);
  // The reset is recorded even after unplugging, but then reports STATUS_NO_SUCH_DEVICE.
  record(text);
  auto lock = plat::sched::Lock();
  return unplugged_ ? STATUS_NO_SUCH_DEVICE : STATUS_SUCCESS;
}

NTSTATUS LoopbackDevice::resetPort() {
  record("port reset");
  auto lock = plat::sched::Lock();
  return unplugged_ ? STATUS_NO_SUCH_DEVICE : STATUS_SUCCESS;
}

void LoopbackDevice::setSuspended(bool suspended, bool wakeArmed) {
  record(!suspended ? "resume" : wakeArmed ? "suspend armed" : "suspend");
}

void LoopbackDevice::touch() {
  std::lock_guard<std::mutex> lock(portMutex_);
  // Wakes the host only while attached; portMutex_ keeps detach from clearing the port during the
  // call.
  if (port_) port_->remoteWake();
}

void LoopbackDevice::unplug() {
  {
    auto lock = plat::sched::Lock();
    // The flag is never cleared, so every later transfer fails at once. The host port is called
    // only after the scheduler lock is released.
    unplugged_ = true;
    waiters_.notifyAll();
  }
  std::lock_guard<std::mutex> lock(portMutex_);
  if (port_) port_->unplugged();
}

void LoopbackDevice::holdWrites(bool hold) {
  auto lock = plat::sched::Lock();
  holdWrites_ = hold;
  // Releasing the hold wakes held writers so they can complete.
  waiters_.notifyAll();
}

void LoopbackDevice::queueIn(std::vector<std::uint8_t> bytes) {
  auto lock = plat::sched::Lock();
  inQueue_.push_back(std::move(bytes));
  waiters_.notifyAll();
}

// ---- Test driver ----

DriverScript& Script() {
  // A function-local static is shared by every test in the process; HostedDevice::SetUp resets it.
  static DriverScript s;
  return s;
}

DriverState& State() {
  static DriverState s;
  return s;
}

void DriverState::add(std::string call) {
  std::lock_guard<std::mutex> lock(mutex);
  calls.push_back(std::move(call));
  // The thread id is stored at the same index as its call name.
  callbackThreads.push_back(GetCurrentThreadId());
}

std::vector<std::string> DriverState::take() {
  std::lock_guard<std::mutex> lock(mutex);
  std::vector<std::string> out;
  // Swapping returns the calls and leaves the list empty in one step under the lock.
  out.swap(calls);
  return out;
}

namespace {

const char* PowerName(WDF_POWER_DEVICE_STATE s) {
  switch (s) {
    case WdfPowerDeviceD0: return "D0";
    case WdfPowerDeviceD3: return "D3";
    case WdfPowerDeviceD3Final: return "D3Final";
    default: return "other";
  }
}

NTSTATUS EvtPrepareHardware(WDFDEVICE device, WDFOBJECT, WDFOBJECT) {
  State().add("PrepareHardware");
  DriverState& st = State();
  // The target is created only once per handle. Interrupt pipes are picked by type, the others by
  // direction; with the Usb fixture, indices 0, 1 and 2 become in, out and interrupt.
  if (Script().createUsbTarget && !st.usb) {
    NTSTATUS s = WdfUsbTargetDeviceCreate(device, WDF_NO_OBJECT_ATTRIBUTES, &st.usb);
    if (!NT_SUCCESS(s)) return s;
    WDFUSBINTERFACE i = WdfUsbTargetDeviceGetInterface(st.usb, 0);
    for (UCHAR p = 0; i && p < WdfUsbInterfaceGetNumConfiguredPipes(i); ++p) {
      WDF_USB_PIPE_INFORMATION info;
      WDF_USB_PIPE_INFORMATION_INIT(&info);
      WDFUSBPIPE pipe = WdfUsbInterfaceGetConfiguredPipe(i, p, &info);
      if (info.PipeType == WdfUsbPipeTypeInterrupt) {
        st.interrupt = pipe;
      } else if (WdfUsbTargetPipeIsInEndpoint(pipe)) {
        st.in = pipe;
      } else {
        st.out = pipe;
      }
    }
  }
  if (Script().assignIdle) {
    WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS idle;
    WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS_INIT(&idle, Script().idleCaps);
    idle.IdleTimeout = Script().idleTimeoutMs;
    NTSTATUS s = WdfDeviceAssignS0IdleSettings(device, &idle);
    if (!NT_SUCCESS(s)) return s;
  }
  // Returned after the target and idle settings exist, so a test can fail prepare-hardware with
  // those already set up.
  return Script().prepareStatus;
}

NTSTATUS EvtReleaseHardware(WDFDEVICE, WDFOBJECT) {
  State().add("ReleaseHardware");
  DriverState& st = State();
  // Deletes the target and clears every handle, so the next prepare-hardware creates a fresh
  // target.
  if (st.usb) WdfObjectDelete(st.usb);
  st.usb = nullptr;
  st.in = st.out = st.interrupt = nullptr;
  return STATUS_SUCCESS;
}

NTSTATUS EvtD0Entry(WDFDEVICE, WDF_POWER_DEVICE_STATE previous) {
  State().add(std::string("D0Entry(") + PowerName(previous) + ")");
  return STATUS_SUCCESS;
}

NTSTATUS EvtD0Exit(WDFDEVICE device, WDF_POWER_DEVICE_STATE target) {
  State().add(std::string("D0Exit(") + PowerName(target) + ")");
  if (Script().onD0Exit) Script().onD0Exit(device);
  return STATUS_SUCCESS;
}

NTSTATUS EvtSmioInit(WDFDEVICE) {
  State().add("SmioInit");
  return STATUS_SUCCESS;
}

NTSTATUS EvtSmioRestart(WDFDEVICE device) {
  State().add("SmioRestart");
  // A hook's result replaces `restartStatus`.
  if (Script().onRestart) return Script().onRestart(device);
  return Script().restartStatus;
}

NTSTATUS EvtSmioSuspend(WDFDEVICE) {
  State().add("SmioSuspend");
  return STATUS_SUCCESS;
}

void EvtSmioCleanup(WDFDEVICE) { State().add("SmioCleanup"); }
void EvtSurpriseRemoval(WDFDEVICE) { State().add("SurpriseRemoval"); }

void EvtIoDeviceControl(WDFQUEUE queue, WDFREQUEST request, std::size_t outLen, std::size_t inLen, ULONG code) {
  if (Script().onIoControl) {
    Script().onIoControl(queue, request, outLen, inLen, code);
  } else {
    // Without a hook, every device-control request fails with STATUS_INVALID_DEVICE_REQUEST.
    WdfRequestComplete(request, STATUS_INVALID_DEVICE_REQUEST);
  }
}

void EvtDeviceCleanup(WDFOBJECT) { ++State().cleanupCalls; }
void EvtDriverCleanup(WDFOBJECT) { ++State().driverCleanupCalls; }

NTSTATUS EvtDeviceAdd(WDFDRIVER, PWDFDEVICE_INIT init) {
  WDF_PNPPOWER_EVENT_CALLBACKS callbacks;
  WDF_PNPPOWER_EVENT_CALLBACKS_INIT(&callbacks);
  callbacks.EvtDevicePrepareHardware = EvtPrepareHardware;
  callbacks.EvtDeviceReleaseHardware = EvtReleaseHardware;
  callbacks.EvtDeviceD0Entry = EvtD0Entry;
  callbacks.EvtDeviceD0Exit = EvtD0Exit;
  callbacks.EvtDeviceSelfManagedIoInit = EvtSmioInit;
  callbacks.EvtDeviceSelfManagedIoRestart = EvtSmioRestart;
  callbacks.EvtDeviceSelfManagedIoSuspend = EvtSmioSuspend;
  callbacks.EvtDeviceSelfManagedIoCleanup = EvtSmioCleanup;
  callbacks.EvtDeviceSurpriseRemoval = EvtSurpriseRemoval;
  WdfDeviceInitSetPnpPowerEventCallbacks(init, &callbacks);

  WDF_OBJECT_ATTRIBUTES attributes;
  WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&attributes, DeviceContext);
  attributes.EvtCleanupCallback = EvtDeviceCleanup;
  WDFDEVICE device;
  NTSTATUS s = WdfDeviceCreate(&init, &attributes, &device);
  if (!NT_SUCCESS(s)) return s;
  // Recorded before the later steps, so a failure in them still leaves the handle visible to
  // tests.
  State().device = device;
  s = WdfDeviceCreateDeviceInterface(device, &kInterface, nullptr);
  if (!NT_SUCCESS(s)) return s;
  WDF_IO_QUEUE_CONFIG queue;
  WDF_IO_QUEUE_CONFIG_INIT_DEFAULT_QUEUE(&queue, WdfIoQueueDispatchParallel);
  // The queue is not power-managed, so it keeps dispatching while the device is out of D0.
  queue.PowerManaged = WdfFalse;
  queue.EvtIoDeviceControl = EvtIoDeviceControl;
  s = WdfIoQueueCreate(device, &queue, WDF_NO_OBJECT_ATTRIBUTES, nullptr);
  // `deviceAddStatus` is returned only when all objects were created.
  return NT_SUCCESS(s) ? Script().deviceAddStatus : s;
}

}  // namespace

NTSTATUS TestDriverEntry(PDRIVER_OBJECT driverObject, PCUNICODE_STRING registryPath) {
  WDF_DRIVER_CONFIG config;
  WDF_DRIVER_CONFIG_INIT(&config, EvtDeviceAdd);
  WDF_OBJECT_ATTRIBUTES attributes;
  WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
  attributes.EvtCleanupCallback = EvtDriverCleanup;
  return WdfDriverCreate(driverObject, registryPath, &attributes, &config, nullptr);
}

// ---- Worker ----

Worker::Worker(std::function<void()> fn) : fn_(std::move(fn)) {
  // The thread starts in the constructor; `fn_` is already set by the initializer list.
  thread_ = CreateThread(nullptr, 0, &Worker::Main, this, 0, nullptr);
}

// Joining in the destructor keeps the thread from outliving the captured state it uses.
Worker::~Worker() { join(); }

DWORD WINAPI Worker::Main(LPVOID self) {
  auto* w = static_cast<Worker*>(self);
  w->fn_();
  // Set only after `fn_` returns; until() polls done() while advancing the clock.
  w->done_.store(true);
  return 0;
}

void Worker::join() {
  // A second call does nothing, so an explicit join followed by the destructor is fine.
  if (!thread_) return;
  WaitForSingleObject(thread_, INFINITE);
  CloseHandle(thread_);
  thread_ = nullptr;
}

// ---- Fixture ----

void HostedDevice::SetUp() {
  plat::clock::useVirtual(1000);
  plat::clock::setSettleTimeout(5000);
  // Script() and State() are process-wide, so each test starts from defaults and empty records.
  Script() = DriverScript();
  {
    DriverState& st = State();
    std::lock_guard<std::mutex> lock(st.mutex);
    st.calls.clear();
    st.callbackThreads.clear();
    st.device = nullptr;
    st.usb = nullptr;
    st.in = st.out = st.interrupt = nullptr;
    st.cleanupCalls = st.driverCleanupCalls = 0;
  }
  host = std::make_unique<wdf::host::Host>();
  ASSERT_EQ(host->loadDriver(TestDriverEntry), STATUS_SUCCESS);
}

void HostedDevice::TearDown() {
  // The host is destroyed before the clock returns to real time, so its teardown still runs on the
  // virtual clock.
  host.reset();
  wdf::host::SetViolationHandler(nullptr);
  plat::clock::setSettleTimeout(10000);
  plat::clock::useReal();
}

void HostedDevice::add(std::vector<std::u16string> hardwareIds) {
  wdf::host::DeviceConfig config;
  // The fixture's loopback model becomes the device's USB hardware.
  config.usb = &usb;
  config.hardwareIds = std::move(hardwareIds);
  ASSERT_EQ(host->addDevice(config, &device), STATUS_SUCCESS);
  ASSERT_NE(device, nullptr);
}

// Advances virtual time until `pred` holds or `limitMs` of virtual time have passed; the result
// reports which happened.
bool HostedDevice::until(const std::function<bool()>& pred, std::uint64_t limitMs) {
  return plat::clock::advanceUntil(pred, limitMs);
}

}  // namespace wdftest

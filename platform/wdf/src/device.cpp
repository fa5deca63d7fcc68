// The device object: creation, interfaces and properties, the PnP/power state machine on the power thread, power
// policy (idle timer, stop-idle references, remote wake).
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "src/wdf_internal.h"
#include "platform/testing.h"
#include "platform/win_io.h"
#include "platform/win_sync.h"

namespace wdf::fx {

using host::PnpState;
using host::PowerState;

// Implements a device object whose PnP and power transitions all run on one dedicated power
// thread, while driver-facing calls only change shared fields under the scheduler lock and wake
// that thread. post queues start, stop, removal and system power operations. powerLoop runs them
// one at a time, and between operations it powers the device down once the idle deadline passes,
// or back up when a wake or a stop-idle reference is pending. The do* helpers call the driver's
// callbacks outside the lock and publish the new state through setPower and setOff, which wake the
// waiters on stateList. startPowerThread must run before any queued operation is processed, and
// endPowerThread ends the device by queuing Exit. The exported functions check handles and store
// interface paths, the hardware-ID property and policy settings.
Device::~Device() = default;

// ---- Power policy ----

bool Device::idleEnabledLocked() const { return idleAssigned && idle.Enabled != WdfFalse; }

// Returns 0 when idling is off. The default sentinel maps to kWdfDefaultIdleTimeoutMs, and any
// other value is used as given, in the same milliseconds as plat::clock::nowMs.
std::uint64_t Device::idleTimeoutLocked() const {
  if (!idleEnabledLocked()) return 0;
  return idle.IdleTimeout == IdleTimeoutDefaultValue ? kWdfDefaultIdleTimeoutMs : idle.IdleTimeout;
}

// Remote wake counts as armed only while idling is enabled and the caps are USB selective suspend
// or wake from S0. Other caps idle without arming.
bool Device::wakeArmedLocked() const {
  return idleEnabledLocked() && (idle.IdleCaps == IdleUsbSelectiveSuspend || idle.IdleCaps == IdleCanWakeFromS0);
}

// Every change the power loop must react to bumps generation. The loop waits for generation to
// differ from the value it read under the lock, so a kick that lands between its checks and its
// wait is not lost.
void Device::kickLocked() {
  ++generation;
  opsList.notifyAll();
}

NTSTATUS Device::assignIdle(const WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS& settings) {
  // Validation happens before the lock is taken, so rejected settings leave the earlier ones in
  // force.
  if (settings.Size != sizeof(WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS) || settings.IdleCaps == IdleCapsInvalid ||
      settings.IdleCaps > IdleUsbSelectiveSuspend)
    return STATUS_INVALID_PARAMETER;
  auto lock = plat::sched::Lock();
  idle = settings;
  idleAssigned = true;
  // Restarting the idle clock gives the new timeout a full period from now.
  idleSince = plat::clock::nowMs();
  // A device idling (or on its way there) without remote wake cannot be woken by the device itself: settings that
  // arm remote wake bring it back to D0, from where it idles again armed. Otherwise a wake would be lost until
  // something else powered the device up.
  const bool outOfD0 = power == PowerState::DxIdle || (power == PowerState::D0 && transitioning);
  if (pnp == PnpState::Started && outOfD0 && !suspendedArmed && wakeArmedLocked()) wakeRequested = true;
  kickLocked();
  return STATUS_SUCCESS;
}

NTSTATUS Device::stopIdle(bool waitForD0) {
  auto lock = plat::sched::Lock();
  // leaving counts as gone, so calls made after stopQueue began fail even while pnp is still
  // Started.
  auto gone = [this] {
    return leaving || pnp == PnpState::Stopped || pnp == PnpState::Failed || pnp == PnpState::Removed;
  };
  auto ready = [this] { return pnp == PnpState::Started && power == PowerState::D0 && !transitioning; };
  if (gone()) return STATUS_INVALID_DEVICE_STATE;
  // In stable D0 the reference alone keeps the power loop from idling.
  if (ready()) {
    ++stopIdleRefs;
    kickLocked();
    return STATUS_SUCCESS;
  }
  if (waitForD0 && plat::sched::CurrentThreadId() == powerThreadId) {
    // Waiting for D0 on the thread that would bring the device there can never end.
    return STATUS_INVALID_DEVICE_STATE;
  }
  // The reference is taken before waiting, so the loop sees stopIdleRefs > 0. From DxIdle that
  // powers the device up. From DxSystem the loop does not act, and the wait lasts until a PowerUp
  // operation.
  ++stopIdleRefs;
  if (power == PowerState::DxIdle) wakeRequested = true;
  kickLocked();
  // The caller keeps the reference taken above and still owes a matching resumeIdle.
  if (!waitForD0) return STATUS_PENDING;
  plat::sched::WaitList* lists[] = {&stateList};
  plat::sched::Wait(lock, lists, plat::sched::kForever, [&] { return ready() || gone(); });
  if (ready()) return STATUS_SUCCESS;
  // The device was stopped, failed or removed while this thread waited, so the reference is
  // dropped again. The count then matches only the calls that succeeded.
  --stopIdleRefs;
  kickLocked();
  return STATUS_INVALID_DEVICE_STATE;
}

void Device::resumeIdle() {
  {
    auto lock = plat::sched::Lock();
    if (stopIdleRefs > 0) {
      // Dropping the last reference restarts the idle clock. Example: with a 5000 ms timeout, the
      // device stays in D0 for 5000 ms after this call.
      if (--stopIdleRefs == 0) idleSince = plat::clock::nowMs();
      kickLocked();
      return;
    }
  }
  // Reported after the lock is released, and the count is left unchanged.
  Violation("WdfDeviceResumeIdle without a stop-idle reference");
}

void Device::remoteWake() {
  auto lock = plat::sched::Lock();
  // A wake signalled while the device is on its way into Dx (or out of it) is kept: the device comes back as soon
  // as the transition has finished. In D0 there is nothing to wake.
  const bool leavingD0 = power == PowerState::D0 && transitioning;
  if (pnp == PnpState::Started && (power == PowerState::DxIdle || leavingD0) && wakeArmedLocked()) {
    wakeRequested = true;
    kickLocked();
  }
}

// Queues the removal and returns without waiting for it.
void Device::unplugged() { post(OperationImpl::Type::SurpriseRemove); }

bool Device::acceptsRequests() const {
  auto lock = plat::sched::Lock();
  return pnp == PnpState::Started && !leaving;
}

// ---- Power thread ----

std::shared_ptr<OperationImpl> Device::post(OperationImpl::Type type) {
  // Once exitThread is set, the operation comes back already finished with an error, so a caller
  // waiting on it cannot hang.
  auto op = std::make_shared<OperationImpl>(type);
  auto lock = plat::sched::Lock();
  if (exitThread) {
    op->finished = true;
    op->result = STATUS_INVALID_DEVICE_STATE;
    return op;
  }
  ops.push_back(op);
  kickLocked();
  return op;
}

DWORD WINAPI Device::PowerThreadMain(LPVOID self) {
  static_cast<Device*>(self)->powerLoop();
  return 0;
}

void Device::startPowerThread() {
  DWORD id = 0;
  // The thread is created suspended so that powerThreadId is stored before it runs. stopIdle
  // compares against this id to refuse a wait on the power thread itself.
  powerThread = CreateThread(nullptr, 0, &Device::PowerThreadMain, this, CREATE_SUSPENDED, &id);
  {
    auto lock = plat::sched::Lock();
    powerThreadId = id;
  }
  ResumeThread(powerThread);
}

void Device::endPowerThread() {
  if (!powerThread) return;
  // Exit runs the removal sequence on the power thread. The thread is joined only after that
  // operation reports done.
  auto op = post(OperationImpl::Type::Exit);
  DriveUntil([&] { return op->done(); });
  WaitForSingleObject(powerThread, INFINITE);
  CloseHandle(powerThread);
  powerThread = nullptr;
}

// Wakes stopIdle waiters through stateList and the power loop through the kick. Reaching stable D0
// restarts the idle clock.
void Device::setPower(PowerState p, bool inTransition) {
  auto lock = plat::sched::Lock();
  power = p;
  transitioning = inTransition;
  if (p == PowerState::D0 && !inTransition) idleSince = plat::clock::nowMs();
  stateList.notifyAll();
  kickLocked();
}

void Device::powerLoop() {
  auto lock = plat::sched::Lock();
  for (;;) {
    // Queued operations come first, then a pending wake from DxIdle, then the idle timer.
    if (!ops.empty()) {
      auto op = ops.front();
      ops.pop_front();
      // Set before running, so any post made during the exit stop is refused at once.
      if (op->type == OperationImpl::Type::Exit) exitThread = true;
      // The lock is released around run so the driver's callbacks can call back into this object.
      lock.unlock();
      const NTSTATUS s = run(op->type);
      lock.lock();
      op->result = s;
      op->finished = true;
      stateList.notifyAll();
      if (exitThread) {
        // Operations queued behind the exit are refused.
        for (auto& rest : ops) {
          rest->finished = true;
          rest->result = STATUS_INVALID_DEVICE_STATE;
        }
        ops.clear();
        return;
      }
      continue;
    }
    // Only DxIdle is left on a wake or stop-idle reference. DxSystem stays until a PowerUp
    // operation.
    if (pnp == PnpState::Started && power == PowerState::DxIdle && (wakeRequested || stopIdleRefs > 0)) {
      wakeRequested = false;
      lock.unlock();
      doPowerUp(WdfPowerDeviceD3);
      lock.lock();
      continue;
    }
    // Wake requests the loop cannot act on are dropped here, for example one that arrives while
    // the device is already in stable D0.
    wakeRequested = false;
    std::uint64_t timeout = plat::sched::kForever;
    if (pnp == PnpState::Started && power == PowerState::D0 && !transitioning && stopIdleRefs == 0 &&
        idleEnabledLocked()) {
      // Example: idleSince 1000 and a timeout of 5000 give a deadline of 6000. At now 4500 the
      // loop waits 1500 ms unless kicked; at 6000 or later it powers down to DxIdle.
      const std::uint64_t deadline = idleSince + idleTimeoutLocked();
      const std::uint64_t now = plat::clock::nowMs();
      if (now >= deadline) {
        lock.unlock();
        doPowerDown(WdfPowerDeviceD3, PowerState::DxIdle);
        lock.lock();
        continue;
      }
      timeout = deadline - now;
    }
    const std::uint64_t seen = generation;
    plat::sched::WaitList* lists[] = {&opsList};
    plat::sched::Wait(lock, lists, timeout, [&] { return generation != seen; });
  }
}

// Exit is handled exactly like removal.
NTSTATUS Device::run(OperationImpl::Type type) {
  switch (type) {
    case OperationImpl::Type::Start: return doStart();
    case OperationImpl::Type::Stop: return doStop(false);
    case OperationImpl::Type::Remove: return doStop(true);
    case OperationImpl::Type::SurpriseRemove: return doSurpriseRemove();
    case OperationImpl::Type::PowerDown: {
      PowerState p;
      {
        auto lock = plat::sched::Lock();
        if (pnp != PnpState::Started) return STATUS_INVALID_DEVICE_STATE;
        p = power;
      }
      // Leaving DxIdle for DxSystem only relabels the state and runs no callbacks, so a later
      // PowerUp runs D0Entry once.
      if (p == PowerState::DxIdle) {
        // Already out of D0 by idling: the device stays there, now for the system.
        auto lock = plat::sched::Lock();
        power = PowerState::DxSystem;
        stateList.notifyAll();
        return STATUS_SUCCESS;
      }
      return doPowerDown(WdfPowerDeviceD3, PowerState::DxSystem);
    }
    case OperationImpl::Type::PowerUp: {
      {
        auto lock = plat::sched::Lock();
        if (pnp != PnpState::Started) return STATUS_INVALID_DEVICE_STATE;
        // PowerUp acts only from DxSystem. In D0 or DxIdle it succeeds without callbacks, and an
        // idling device stays idle until a wake.
        if (power != PowerState::DxSystem) return STATUS_SUCCESS;
      }
      return doPowerUp(WdfPowerDeviceD3);
    }
    case OperationImpl::Type::Exit: return doStop(true);
  }
  return STATUS_INVALID_PARAMETER;
}

// Order: PrepareHardware, USB model unsuspended, D0Entry from D3Final, then SelfManagedIoInit the
// first time and SelfManagedIoRestart on later starts. A failure after D0Entry calls D0Exit before
// failDevice.
NTSTATUS Device::doStart() {
  WDFDEVICE h = ToHandle<WDFDEVICE>(this);
  {
    auto lock = plat::sched::Lock();
    if (pnp == PnpState::Started) return STATUS_SUCCESS;
    if (pnp == PnpState::Removed) return STATUS_INVALID_DEVICE_STATE;
    transitioning = true;
    // Clears the flag set by an earlier stop, so a restarted device accepts requests again once it
    // is Started.
    leaving = false;
  }
  NTSTATUS s = STATUS_SUCCESS;
  if (callbacks.EvtDevicePrepareHardware) s = callbacks.EvtDevicePrepareHardware(h, nullptr, nullptr);
  if (!NT_SUCCESS(s)) {
    failDevice();
    return s;
  }
  if (usbModel) usbModel->setSuspended(false, false);
  if (callbacks.EvtDeviceD0Entry) s = callbacks.EvtDeviceD0Entry(h, WdfPowerDeviceD3Final);
  if (NT_SUCCESS(s)) {
    bool first;
    {
      auto lock = plat::sched::Lock();
      first = !smioInitDone;
    }
    if (first) {
      if (callbacks.EvtDeviceSelfManagedIoInit) s = callbacks.EvtDeviceSelfManagedIoInit(h);
      auto lock = plat::sched::Lock();
      // Marked even when Init failed, so the releaseHardware in failDevice still runs
      // SelfManagedIoCleanup.
      smioInitDone = true;
    } else if (callbacks.EvtDeviceSelfManagedIoRestart) {
      s = callbacks.EvtDeviceSelfManagedIoRestart(h);
    }
    if (!NT_SUCCESS(s) && callbacks.EvtDeviceD0Exit) callbacks.EvtDeviceD0Exit(h, WdfPowerDeviceD3Final);
  }
  if (!NT_SUCCESS(s)) {
    failDevice();
    return s;
  }
  {
    auto lock = plat::sched::Lock();
    // pnp becomes Started before setPower wakes waiters, so the stopIdle predicate sees a started
    // device in D0.
    pnp = PnpState::Started;
  }
  setPower(PowerState::D0, false);
  return STATUS_SUCCESS;
}

NTSTATUS Device::doPowerDown(WDF_POWER_DEVICE_STATE target, PowerState to) {
  WDFDEVICE h = ToHandle<WDFDEVICE>(this);
  {
    auto lock = plat::sched::Lock();
    // Only a device in D0 runs the power-down callbacks. From DxIdle or DxSystem this returns
    // success and does nothing.
    if (power != PowerState::D0) return STATUS_SUCCESS;
  }
  // D0 in transition makes stopIdle wait and lets remoteWake record a wake raised during the
  // power-down.
  setPower(PowerState::D0, true);
  if (callbacks.EvtDeviceSelfManagedIoSuspend) callbacks.EvtDeviceSelfManagedIoSuspend(h);
  if (callbacks.EvtDeviceD0Exit) callbacks.EvtDeviceD0Exit(h, target);
  bool armed;
  {
    auto lock = plat::sched::Lock();
    // Arming applies only to idle power-downs. suspendedArmed lets assignIdle skip forcing a wake
    // for a device already suspended with wake armed.
    armed = to == PowerState::DxIdle && wakeArmedLocked();
    suspendedArmed = armed;
  }
  // The USB model is not suspended when the device goes Off.
  if (usbModel && to != PowerState::Off) usbModel->setSuspended(true, armed);
  setPower(to, false);
  return STATUS_SUCCESS;
}

NTSTATUS Device::doPowerUp(WDF_POWER_DEVICE_STATE previous) {
  WDFDEVICE h = ToHandle<WDFDEVICE>(this);
  PowerState from;
  {
    auto lock = plat::sched::Lock();
    from = power;
  }
  // Keeps the current Dx state but marks it in transition, so stopIdle waiters keep waiting until
  // stable D0.
  setPower(from, true);
  if (usbModel) usbModel->setSuspended(false, false);
  NTSTATUS s = STATUS_SUCCESS;
  if (callbacks.EvtDeviceD0Entry) s = callbacks.EvtDeviceD0Entry(h, previous);
  if (NT_SUCCESS(s) && callbacks.EvtDeviceSelfManagedIoRestart) {
    s = callbacks.EvtDeviceSelfManagedIoRestart(h);
    // A failed restart undoes the successful D0Entry before the device is failed.
    if (!NT_SUCCESS(s) && callbacks.EvtDeviceD0Exit) callbacks.EvtDeviceD0Exit(h, WdfPowerDeviceD3Final);
  }
  if (!NT_SUCCESS(s)) {
    failDevice();
    return s;
  }
  setPower(PowerState::D0, false);
  return STATUS_SUCCESS;
}

// Gives the hardware back: ReleaseHardware, then the self-managed I/O cleanup when its init ran.
void Device::releaseHardware() {
  WDFDEVICE h = ToHandle<WDFDEVICE>(this);
  if (callbacks.EvtDeviceReleaseHardware) callbacks.EvtDeviceReleaseHardware(h, nullptr);
  bool cleanup;
  {
    auto lock = plat::sched::Lock();
    cleanup = smioInitDone;
    // Reset, so Cleanup runs at most once for each Init.
    smioInitDone = false;
  }
  if (cleanup && callbacks.EvtDeviceSelfManagedIoCleanup) callbacks.EvtDeviceSelfManagedIoCleanup(h);
}

// Enters a terminal power state. Waiters on stateList and the power loop re-check their
// conditions.
void Device::setOff(PnpState state) {
  auto lock = plat::sched::Lock();
  pnp = state;
  power = PowerState::Off;
  transitioning = false;
  stateList.notifyAll();
  kickLocked();
}

// A failed start or power-up: the framework gives the hardware back (also when preparing it failed) and the
// device is out of service.
void Device::failDevice() {
  stopQueue();
  releaseHardware();
  setOff(PnpState::Failed);
}

NTSTATUS Device::doStop(bool removal) {
  PnpState was;
  {
    auto lock = plat::sched::Lock();
    was = pnp;
  }
  // Only a started device runs the stop sequence: quiesce the queue, leave D0 for Off, release the
  // hardware.
  if (was == PnpState::Started) {
    stopQueue();
    doPowerDown(WdfPowerDeviceD3Final, PowerState::Off);
    releaseHardware();
  }
  PnpState next;
  {
    auto lock = plat::sched::Lock();
    // Removal, or an earlier Removed, gives Removed. A started device gives Stopped. Otherwise pnp
    // stays as it is, so Failed stays Failed.
    next = removal || pnp == PnpState::Removed ? PnpState::Removed : was == PnpState::Started ? PnpState::Stopped : pnp;
  }
  setOff(next);
  return STATUS_SUCCESS;
}

NTSTATUS Device::doSurpriseRemove() {
  WDFDEVICE h = ToHandle<WDFDEVICE>(this);
  {
    auto lock = plat::sched::Lock();
    // A second removal does nothing.
    if (pnp == PnpState::Removed) return STATUS_SUCCESS;
  }
  // The driver hears of the surprise removal before the stop sequence. Cancelable requests are
  // purged after it.
  if (callbacks.EvtDeviceSurpriseRemoval) callbacks.EvtDeviceSurpriseRemoval(h);
  doStop(true);
  purgeRequests();
  return STATUS_SUCCESS;
}

// Before the device leaves D0 for good (stop, removal, failure) and gives its hardware back: the queue takes no new
// request and stop-idle calls fail, requests the driver left cancelable are cancelled through their cancel routines,
// and the framework waits until the dispatches and cancel routines in progress have returned, so that none of them
// runs against released hardware.
void Device::stopQueue() {
  {
    auto lock = plat::sched::Lock();
    leaving = true;
    stateList.notifyAll();
  }
  if (!endpoint) return;
  // Cancelling repeats each round because more requests can become cancelable while dispatches
  // finish. The loop polls every millisecond until the endpoint is quiet.
  for (;;) {
    for (Request* r : endpoint->outstanding()) r->cancelFromClient();
    if (endpoint->quiet()) return;
    Sleep(1);
  }
}

// After removal: requests the driver left cancelable are cancelled through their cancel routines.
void Device::purgeRequests() {
  if (!endpoint) return;
  for (Request* r : endpoint->outstanding()) r->cancelFromClient();
}

}  // namespace wdf::fx

using namespace wdf::fx;

void WdfDeviceInitSetPnpPowerEventCallbacks(PWDFDEVICE_INIT deviceInit, PWDF_PNPPOWER_EVENT_CALLBACKS callbacks) {
  if (!deviceInit || !callbacks) return;
  // A mismatched Size is reported and the callbacks are not stored.
  if (callbacks->Size != sizeof(WDF_PNPPOWER_EVENT_CALLBACKS)) {
    Violation("WdfDeviceInitSetPnpPowerEventCallbacks: wrong Size");
    return;
  }
  deviceInit->callbacks = *callbacks;
}

NTSTATUS WdfDeviceCreate(PWDFDEVICE_INIT* deviceInit, PWDF_OBJECT_ATTRIBUTES deviceAttributes, WDFDEVICE* device) {
  if (!deviceInit || !*deviceInit || !device) return STATUS_INVALID_PARAMETER;
  WDFDEVICE_INIT* init = *deviceInit;
  // An init that already created a device is refused.
  if (init->consumed || !init->host || !init->host->driver) return STATUS_INVALID_DEVICE_STATE;
  auto* d = new Device();
  if (NTSTATUS s = d->init(deviceAttributes, init->host->driver); !NT_SUCCESS(s)) {
    delete d;
    return s;
  }
  d->host = init->host;
  d->callbacks = init->callbacks;
  d->usbModel = init->config.usb;
  d->number = init->host->nextDeviceNumber++;
  // Builds a UTF-16LE multi-string: each ID's code units low byte first, two zero bytes after each
  // ID, and two more at the end. Example: IDs "A" and "B" give 41 00 00 00 42 00 00 00 00 00, ten
  // bytes. An empty list gives just two zero bytes.
  for (const auto& id : init->config.hardwareIds) {
    for (char16_t c : id) {
      d->hardwareIdProperty.push_back(static_cast<std::uint8_t>(c & 0xFF));
      d->hardwareIdProperty.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    d->hardwareIdProperty.insert(d->hardwareIdProperty.end(), 2, 0);
  }
  d->hardwareIdProperty.insert(d->hardwareIdProperty.end(), 2, 0);
  d->endpoint = std::make_shared<Endpoint>(d);
  // The init is consumed and the caller's pointer is cleared, so one init creates at most one
  // device.
  init->consumed = true;
  *deviceInit = nullptr;
  *device = ToHandle<WDFDEVICE>(d);
  return STATUS_SUCCESS;
}

namespace {

Device* DeviceOf(WDFDEVICE device, const char* caller) {
  auto* d = As<Device>(device, Kind::Device);
  if (!d) Violation(std::string(caller) + ": not a device handle");
  return d;
}

// Formats the braced uppercase-hex GUID text: 38 characters plus the terminator fit in the 40-byte
// buffer.
std::string GuidText(const GUID& g) {
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

}  // namespace

NTSTATUS WdfDeviceCreateDeviceInterface(WDFDEVICE device, const GUID* interfaceClassGuid,
                                        PCUNICODE_STRING referenceString) {
  Device* d = DeviceOf(device, "WdfDeviceCreateDeviceInterface");
  if (!d || !interfaceClassGuid) return STATUS_INVALID_PARAMETER;
  // Length is in bytes, so each UTF-16 unit is read once and only its low byte is kept in the
  // path.
  std::string path = "\\\\?\\wdf#dev_" + std::to_string(d->number) + "#" + GuidText(*interfaceClassGuid);
  if (referenceString && referenceString->Buffer) {
    path += "\\";
    for (USHORT i = 0; i < referenceString->Length / 2; ++i) path += static_cast<char>(referenceString->Buffer[i]);
  }
  {
    std::lock_guard<std::mutex> lock(d->infoMutex);
    // The same GUID and path registered again returns success without a second registration.
    for (const auto& [g, p] : d->interfaces)
      if (g == *interfaceClassGuid && p == path) return STATUS_SUCCESS;
    d->interfaces.emplace_back(*interfaceClassGuid, path);
  }
  plat::RegisterDevicePath(path, d->endpoint);
  return STATUS_SUCCESS;
}

void WdfDeviceSetDeviceState(WDFDEVICE device, PWDF_DEVICE_STATE deviceState) {
  Device* d = DeviceOf(device, "WdfDeviceSetDeviceState");
  if (!d || !deviceState) return;
  std::lock_guard<std::mutex> lock(d->infoMutex);
  d->deviceState = std::make_unique<WDF_DEVICE_STATE>(*deviceState);
}

void WdfDeviceSetPnpCapabilities(WDFDEVICE device, PWDF_DEVICE_PNP_CAPABILITIES pnpCapabilities) {
  Device* d = DeviceOf(device, "WdfDeviceSetPnpCapabilities");
  if (!d || !pnpCapabilities) return;
  std::lock_guard<std::mutex> lock(d->infoMutex);
  d->pnpCaps = std::make_unique<WDF_DEVICE_PNP_CAPABILITIES>(*pnpCapabilities);
}

NTSTATUS WdfDeviceQueryProperty(WDFDEVICE device, DEVICE_REGISTRY_PROPERTY property, ULONG bufferLength,
                                PVOID propertyBuffer, PULONG resultLength) {
  Device* d = DeviceOf(device, "WdfDeviceQueryProperty");
  if (!d || !resultLength) return STATUS_INVALID_PARAMETER;
  if (property != DevicePropertyHardwareID) return STATUS_INVALID_PARAMETER_2;
  const auto& bytes = d->hardwareIdProperty;
  *resultLength = static_cast<ULONG>(bytes.size());
  if (bufferLength < bytes.size() || !propertyBuffer) return STATUS_BUFFER_TOO_SMALL;
  std::memcpy(propertyBuffer, bytes.data(), bytes.size());
  return STATUS_SUCCESS;
}

NTSTATUS WdfDeviceAllocAndQueryProperty(WDFDEVICE device, DEVICE_REGISTRY_PROPERTY property, POOL_TYPE poolType,
                                        PWDF_OBJECT_ATTRIBUTES propertyMemoryAttributes, WDFMEMORY* propertyMemory) {
  Device* d = DeviceOf(device, "WdfDeviceAllocAndQueryProperty");
  if (!d || !propertyMemory) return STATUS_INVALID_PARAMETER;
  *propertyMemory = nullptr;
  if (property != DevicePropertyHardwareID) return STATUS_INVALID_PARAMETER_2;
  WDF_OBJECT_ATTRIBUTES attributes;
  if (propertyMemoryAttributes) {
    attributes = *propertyMemoryAttributes;
  } else {
    WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
  }
  // Unless the caller chose a parent, the memory is parented to the device.
  if (!attributes.ParentObject) attributes.ParentObject = device;
  PVOID buffer = nullptr;
  // The allocation matches the encoded property size exactly, so the copy below fills it.
  NTSTATUS s = WdfMemoryCreate(&attributes, poolType, 0, d->hardwareIdProperty.size(), propertyMemory, &buffer);
  if (!NT_SUCCESS(s)) return s;
  std::memcpy(buffer, d->hardwareIdProperty.data(), d->hardwareIdProperty.size());
  return STATUS_SUCCESS;
}

POWER_ACTION WdfDeviceGetSystemPowerAction(WDFDEVICE device) {
  Device* d = DeviceOf(device, "WdfDeviceGetSystemPowerAction");
  return d ? d->systemPowerAction.load() : PowerActionNone;
}

NTSTATUS WdfDeviceAssignS0IdleSettings(WDFDEVICE device, PWDF_DEVICE_POWER_POLICY_IDLE_SETTINGS settings) {
  Device* d = DeviceOf(device, "WdfDeviceAssignS0IdleSettings");
  if (!d || !settings) return STATUS_INVALID_PARAMETER;
  return d->assignIdle(*settings);
}

NTSTATUS WdfDeviceAssignSxWakeSettings(WDFDEVICE device, PWDF_DEVICE_POWER_POLICY_WAKE_SETTINGS settings) {
  Device* d = DeviceOf(device, "WdfDeviceAssignSxWakeSettings");
  if (!d || !settings || settings->Size != sizeof(WDF_DEVICE_POWER_POLICY_WAKE_SETTINGS))
    return STATUS_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(d->infoMutex);
  // Only a copy of the settings is stored. Nothing in the shown power loop reads them.
  d->wake = std::make_unique<WDF_DEVICE_POWER_POLICY_WAKE_SETTINGS>(*settings);
  return STATUS_SUCCESS;
}

NTSTATUS WdfDeviceStopIdle(WDFDEVICE device, BOOLEAN waitForD0) {
  Device* d = DeviceOf(device, "WdfDeviceStopIdle");
  // Any nonzero BOOLEAN counts as a request to wait for D0.
  return d ? d->stopIdle(waitForD0 != 0) : STATUS_INVALID_PARAMETER;
}

void WdfDeviceResumeIdle(WDFDEVICE device) {
  if (Device* d = DeviceOf(device, "WdfDeviceResumeIdle")) d->resumeIdle();
}

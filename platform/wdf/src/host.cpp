// The host: driver load, device add and removal, and the host-side view of a device.
#include <dlfcn.h>

#include <algorithm>

#include "src/wdf_internal.h"
#include "platform/testing.h"
#include "platform/win_io.h"
#include "platform/win_sync.h"

namespace wdf::fx {

// The host-side Device handed to callers: it keeps the framework device and sets the base handle
// so that code holding only the view can still reach the device through handle().
class DeviceView : public host::Device {
 public:
  explicit DeviceView(fx::Device* d) : dev(d) { handle_ = ToHandle<WDFDEVICE>(d); }
  fx::Device* dev;
};

}  // namespace wdf::fx

namespace wdf::host {

using namespace wdf::fx;

namespace {
// Each host::Device this file hands out is a DeviceView, which is what makes this downcast valid.
fx::Device* Dev(const Device* view) { return static_cast<const DeviceView*>(view)->dev; }
}  // namespace

struct Host::Impl : HostImpl {
  // The views the host owns; their addresses are the Device pointers returned by addDevice and
  // searched for by removeDevice.
  std::vector<std::unique_ptr<DeviceView>> devices;
  void* module = nullptr;  // the driver module loaded by loadDriverModule
};

// Each blocking form posts the same operation as its async form and then drives the wait until
// that operation reports done, returning its status.
NTSTATUS Device::start() { return startAsync()->wait(); }
NTSTATUS Device::stop() { return stopAsync()->wait(); }
NTSTATUS Device::surpriseRemove() { return surpriseRemoveAsync()->wait(); }
NTSTATUS Device::powerDown() { return powerDownAsync()->wait(); }
NTSTATUS Device::powerUp() { return powerUpAsync()->wait(); }
std::shared_ptr<Operation> Device::startAsync() { return Dev(this)->post(OperationImpl::Type::Start); }
std::shared_ptr<Operation> Device::stopAsync() { return Dev(this)->post(OperationImpl::Type::Stop); }
std::shared_ptr<Operation> Device::surpriseRemoveAsync() {
  return Dev(this)->post(OperationImpl::Type::SurpriseRemove);
}
std::shared_ptr<Operation> Device::powerDownAsync() { return Dev(this)->post(OperationImpl::Type::PowerDown); }
std::shared_ptr<Operation> Device::powerUpAsync() { return Dev(this)->post(OperationImpl::Type::PowerUp); }

// Stored atomically, so no lock is taken here.
void Device::setSystemPowerAction(POWER_ACTION action) { Dev(this)->systemPowerAction.store(action); }

// Pnp and power state are read under the scheduler lock, the same lock RunAndWait and the tree's
// problem callback take.
PnpState Device::pnpState() const {
  auto lock = plat::sched::Lock();
  return Dev(this)->pnp;
}

PowerState Device::powerState() const {
  auto lock = plat::sched::Lock();
  return Dev(this)->power;
}

bool Device::wakeArmed() const {
  auto lock = plat::sched::Lock();
  return Dev(this)->wakeArmedLocked();
}

int Device::stopIdleCount() const {
  auto lock = plat::sched::Lock();
  return Dev(this)->stopIdleRefs;
}

std::uint64_t Device::idleTimeoutMs() const {
  auto lock = plat::sched::Lock();
  return Dev(this)->idleTimeoutLocked();
}

const WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS* Device::idleSettings() const {
  auto lock = plat::sched::Lock();
  // Returns null until idle settings have been assigned; the pointer refers into the device
  // itself.
  return Dev(this)->idleAssigned ? &Dev(this)->idle : nullptr;
}

const WDF_DEVICE_POWER_POLICY_WAKE_SETTINGS* Device::wakeSettings() const {
  // Wake settings, device state and PnP capabilities are guarded by infoMutex rather than by the
  // scheduler lock; only the read of the pointer is inside the lock.
  std::lock_guard<std::mutex> lock(Dev(this)->infoMutex);
  return Dev(this)->wake.get();
}

const WDF_DEVICE_STATE* Device::deviceState() const {
  std::lock_guard<std::mutex> lock(Dev(this)->infoMutex);
  return Dev(this)->deviceState.get();
}

const WDF_DEVICE_PNP_CAPABILITIES* Device::pnpCapabilities() const {
  std::lock_guard<std::mutex> lock(Dev(this)->infoMutex);
  return Dev(this)->pnpCaps.get();
}

std::vector<GUID> Device::interfaces() const {
  std::lock_guard<std::mutex> lock(Dev(this)->infoMutex);
  std::vector<GUID> out;
  // Interface classes come back in the order they were registered.
  for (const auto& [g, p] : Dev(this)->interfaces) out.push_back(g);
  return out;
}

std::string Device::interfacePath(const GUID& interfaceClass) const {
  std::lock_guard<std::mutex> lock(Dev(this)->infoMutex);
  for (const auto& [g, p] : Dev(this)->interfaces)
    if (g == interfaceClass) return p;
  return {};
}

HANDLE Device::open(const GUID& interfaceClass, bool overlapped) {
  const std::string path = interfacePath(interfaceClass);
  // With no registered path the call fails the way CreateFile would, through the last error.
  if (path.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // Opens for reading and writing with shared read and write access; the handle is overlapped only
  // when asked.
  return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, overlapped ? FILE_FLAG_OVERLAPPED : FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool Device::waitForPowerState(PowerState state, std::uint64_t limitMs) {
  auto reached = [&] { return powerState() == state; };
  // Under a virtual clock, time is advanced until the state is reached or the limit passes.
  // Otherwise the state is polled about every millisecond of real time; with limitMs 50, false
  // comes back once 50 ms pass without the state.
  if (plat::clock::isVirtual()) return plat::clock::advanceUntil(reached, limitMs);
  const std::uint64_t end = plat::clock::nowMs() + limitMs;
  while (!reached()) {
    if (plat::clock::nowMs() >= end) return false;
    Sleep(1);
  }
  return true;
}

Host::Host() : impl_(std::make_unique<Impl>()) {
  // Only one host may exist at a time, because framework calls find their host through the
  // process-wide current host.
  if (CurrentHost()) Violation("a second framework host while one exists");
  SetCurrentHost(impl_.get());
}

// Devices are removed newest first; each removeDevice erases its view, which is what ends the
// loop.
Host::~Host() {
  while (!impl_->devices.empty()) removeDevice(impl_->devices.back().get());
  if (impl_->driver) DeleteObject(impl_->driver);
  impl_->driver = nullptr;
  SetCurrentHost(nullptr);
  // The module is closed last, after the driver object and its callbacks are gone and the host is
  // no longer current.
  if (impl_->module) dlclose(impl_->module);
}

NTSTATUS Host::loadDriverModule(const std::string& path, std::string* error) {
  // A host takes one driver: an existing module or driver refuses a second load.
  if (impl_->driver || impl_->module) return STATUS_INVALID_DEVICE_STATE;
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    if (error) *error = dlerror();
    return STATUS_DLL_NOT_FOUND;
  }
  auto entry = reinterpret_cast<DriverEntryFn>(dlsym(module, "DriverEntry"));
  if (!entry) {
    if (error) *error = dlerror();
    // A module without DriverEntry is closed again, so nothing stays loaded.
    dlclose(module);
    return STATUS_ENTRYPOINT_NOT_FOUND;
  }
  // The module is recorded before DriverEntry runs; if DriverEntry fails it stays loaded until the
  // host is destroyed.
  impl_->module = module;
  return loadDriver(entry);
}

NTSTATUS Host::loadDriver(DriverEntryFn entry, const std::u16string& registryPath) {
  if (impl_->driver || !entry) return STATUS_INVALID_DEVICE_STATE;
  std::u16string path = registryPath;
  // UNICODE_STRING lengths count bytes, two per UTF-16 unit; the local copy gives the call a
  // writable buffer that lives until it returns.
  UNICODE_STRING name{static_cast<USHORT>(path.size() * 2), static_cast<USHORT>(path.size() * 2), path.data()};
  // The loading flag is what lets WdfDriverCreate succeed, and only while DriverEntry runs.
  impl_->loading = true;
  const NTSTATUS s = entry(nullptr, &name);
  impl_->loading = false;
  // DriverEntry returning success without creating a driver counts as failure; a driver created
  // before DriverEntry failed is deleted.
  if (NT_SUCCESS(s) && !impl_->driver) return STATUS_INVALID_DEVICE_STATE;
  if (!NT_SUCCESS(s) && impl_->driver) {
    DeleteObject(impl_->driver);
    impl_->driver = nullptr;
  }
  return s;
}

WDFDRIVER Host::driver() const { return ToHandle<WDFDRIVER>(impl_->driver); }

NTSTATUS Host::addDevice(const DeviceConfig& config, Device** device) {
  if (device) *device = nullptr;
  // Adding a device needs a loaded driver that set EvtDriverDeviceAdd.
  if (!impl_->driver || !impl_->driver->config.EvtDriverDeviceAdd) return STATUS_INVALID_DEVICE_STATE;
  WDFDEVICE_INIT init;
  init.config = config;
  init.host = impl_.get();
  // Only children added during the callback are scanned; if it created several devices, the last
  // one is taken.
  const std::size_t before = impl_->driver->children.size();
  NTSTATUS s = impl_->driver->config.EvtDriverDeviceAdd(ToHandle<WDFDRIVER>(impl_->driver), &init);
  fx::Device* created = nullptr;
  {
    std::lock_guard<std::mutex> lock(TreeMutex());
    auto& kids = impl_->driver->children;
    // std::min keeps the start in range if the child list shrank during the callback.
    for (std::size_t i = std::min(before, kids.size()); i < kids.size(); ++i)
      if (kids[i]->kind == Kind::Device) created = static_cast<fx::Device*>(kids[i]);
  }
  if (NT_SUCCESS(s) && !created) s = STATUS_INVALID_DEVICE_STATE;
  // A device the callback created is torn down when the add fails: its endpoint is detached, its
  // interface paths unregistered and the object deleted.
  if (!NT_SUCCESS(s)) {
    if (created) {
      created->endpoint->detach();
      for (const auto& [g, p] : created->interfaces) plat::UnregisterDevicePath(p);
      DeleteObject(created);
    }
    return s;
  }
  // The USB model is attached and the power thread started only once the device has been accepted.
  if (created->usbModel) created->usbModel->attach(created);
  created->startPowerThread();
  impl_->devices.push_back(std::make_unique<DeviceView>(created));
  if (device) *device = impl_->devices.back().get();
  return STATUS_SUCCESS;
}

void Host::removeDevice(Device* device) {
  auto it =
      std::find_if(impl_->devices.begin(), impl_->devices.end(), [&](const auto& v) { return v.get() == device; });
  if (it == impl_->devices.end()) return;
  fx::Device* d = (*it)->dev;
  d->endPowerThread();  // stops the device (power-down, ReleaseHardware, cleanup) when it runs
  {
    // Interfaces are copied under infoMutex and unregistered outside it, so no new client can open
    // the device by path.
    std::vector<std::pair<GUID, std::string>> interfaces;
    {
      std::lock_guard<std::mutex> lock(d->infoMutex);
      interfaces = d->interfaces;
    }
    for (const auto& [g, p] : interfaces) plat::UnregisterDevicePath(p);
  }
  // Requests the driver never completed end here; their clients see the cancellation.
  std::vector<Request*> left = d->endpoint->outstanding();
  // The outstanding list is taken before detaching; detach then waits until no handler is still
  // inside the device.
  d->endpoint->detach();
  for (Request* r : left) {
    std::shared_ptr<plat::IoRequest> io;
    {
      std::lock_guard<std::mutex> lock(r->mutex);
      // Setting completed under the request mutex and taking the client io means this loop answers
      // each client once, with ERROR_OPERATION_ABORTED.
      r->completed = true;
      io = std::move(r->io);
    }
    if (io) io->complete(ERROR_OPERATION_ABORTED, 0);
  }
  if (d->usbModel) d->usbModel->detach();
  // Deleting the device also deletes the objects parented to it, through the object tree.
  DeleteObject(d);
  // The view is erased last, so the Device pointer stays findable until teardown is over.
  impl_->devices.erase(it);
}

}  // namespace wdf::host

// Framework internals shared by the source files of the stand-in.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/device.h"
#include "platform/kernel.h"
#include "wdf/host.h"
#include "wdf/usb_device.h"
#include "wdf/wdf.h"

namespace wdf::fx {

enum class Kind { Driver, Device, Queue, Request, Memory, UsbDevice, UsbInterface, UsbPipe };

// Every framework object. Handles are pointers to this base.
class Object {
 public:
  explicit Object(Kind kind) : kind(kind) {}
  virtual ~Object();
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  // Context, callbacks and parent from the attributes (defaultParent when they name none).
  NTSTATUS init(const WDF_OBJECT_ATTRIBUTES* attributes, Object* defaultParent);
  void* context(PCWDF_OBJECT_CONTEXT_TYPE_INFO type) const;
  // Called before the children are deleted and the cleanup callback runs.
  virtual void onDelete() {}

  const Kind kind;
  Object* parent = nullptr;
  std::vector<Object*> children;  // guarded by TreeMutex
  bool deleting = false;          // guarded by TreeMutex

 private:
  PFN_WDF_OBJECT_CONTEXT_CLEANUP cleanup_ = nullptr;
  PFN_WDF_OBJECT_CONTEXT_DESTROY destroy_ = nullptr;
  PCWDF_OBJECT_CONTEXT_TYPE_INFO contextType_ = nullptr;
  void* context_ = nullptr;
  friend void DeleteObject(Object* object);
};

std::mutex& TreeMutex();
void DeleteObject(Object* object);

inline Object* FromHandle(const void* handle) { return static_cast<Object*>(const_cast<void*>(handle)); }
template <class T>
T* As(const void* handle, Kind kind) {
  Object* o = FromHandle(handle);
  return o && o->kind == kind ? static_cast<T*>(o) : nullptr;
}
template <class H>
H ToHandle(Object* o) {
  return reinterpret_cast<H>(static_cast<void*>(o));
}

// Reports a broken framework rule (wdf::host::SetViolationHandler).
void Violation(const std::string& text);

// Waits until done() holds: on the virtual clock by driving it forward, on the real clock by polling.
void DriveUntil(const std::function<bool()>& done);

class Device;
class HostImpl;

class Driver : public Object {
 public:
  Driver() : Object(Kind::Driver) {}
  WDF_DRIVER_CONFIG config{};
};

class Memory : public Object {
 public:
  explicit Memory(std::size_t size) : Object(Kind::Memory), bytes(size == 0 ? 1 : size, 0), size(size) {}
  std::vector<std::uint8_t> bytes;
  std::size_t size;
};

class Queue : public Object {
 public:
  Queue() : Object(Kind::Queue) {}
  WDF_IO_QUEUE_CONFIG config{};
  Device* device = nullptr;
};

class UsbPipe;

// Completed client requests kept per device before they are freed.
inline constexpr std::size_t kKeptCompletedRequests = 1024;

class Request : public Object {
 public:
  Request() : Object(Kind::Request) {}

  // Requests from a client.
  std::shared_ptr<plat::IoRequest> io;
  Queue* queue = nullptr;

  enum class CancelState { None, Marked, Cancelling };
  std::mutex mutex;
  CancelState cancelState = CancelState::None;
  PFN_WDF_REQUEST_CANCEL cancelRoutine = nullptr;
  bool completed = false;
  NTSTATUS status = STATUS_SUCCESS;

  // Driver-created requests.
  bool driverCreated = false;
  Object* target = nullptr;
  UsbPipe* sentOn = nullptr;  // guarded by mutex: the pipe of the transfer in progress

  // Called by the endpoint when the client cancels.
  void cancelFromClient();
};

class UsbTarget;

class UsbPipe : public Object {
 public:
  UsbPipe() : Object(Kind::UsbPipe) {}
  // Refuses new transfers; with CancelSentIo cancels those in flight; waits for them unless asked to leave them.
  void stop(WDF_IO_TARGET_SENT_IO_ACTION action);
  void onDelete() override;
  UsbTarget* target = nullptr;
  usb::PipeDescription description;
  std::atomic<bool> noMaxPacketCheck{false};
  std::mutex mutex;
  bool stopped = false;  // guarded by mutex
  int inFlight = 0;      // guarded by mutex
};

class UsbInterface : public Object {
 public:
  UsbInterface() : Object(Kind::UsbInterface) {}
  std::vector<UsbPipe*> pipes;
};

class UsbTarget : public Object {
 public:
  UsbTarget() : Object(Kind::UsbDevice) {}
  usb::UsbDevice* model = nullptr;
  usb::DeviceDescription description;
  std::vector<UsbInterface*> interfaces;
};

// The device endpoint that client handles of one device interface are bound to.
class Endpoint : public plat::DeviceEndpoint {
 public:
  explicit Endpoint(Device* device) : device_(device) {}
  DWORD onOpen(plat::DeviceFile& file) override;
  void onIoControl(const std::shared_ptr<plat::IoRequest>& request) override;
  void onCancel(const std::shared_ptr<plat::IoRequest>& request) override;

  // The device goes away: no new requests; waits for dispatches in progress.
  void detach();
  // Pending client requests not yet completed.
  std::vector<Request*> outstanding();
  // No dispatch or cancel in progress and no request left cancelable (a request the driver keeps without marking
  // it cancelable is its own to complete).
  bool quiet();
  void forget(Request* request);

 private:
  Device* enter();
  void leave();

  std::mutex mutex_;
  Device* device_;
  int active_ = 0;
  std::map<const plat::IoRequest*, Request*> requests_;
};

struct OperationImpl : host::Operation {
  enum class Type { Start, Stop, SurpriseRemove, Remove, PowerDown, PowerUp, Exit };
  explicit OperationImpl(Type t) : type(t) {}
  bool done() const override;
  NTSTATUS status() const override;
  Type type;
  bool finished = false;  // guarded by the scheduler lock
  NTSTATUS result = STATUS_SUCCESS;
};

// The device object, its PnP/power state machine and its power thread.
class Device : public Object, public usb::HostPort {
 public:
  Device() : Object(Kind::Device) {}
  ~Device() override;

  // usb::HostPort (called from the device model's threads).
  void remoteWake() override;
  void unplugged() override;

  // Starts the power thread (after creation) and ends it (before deletion).
  void startPowerThread();
  void endPowerThread();
  std::shared_ptr<OperationImpl> post(OperationImpl::Type type);

  NTSTATUS stopIdle(bool waitForD0);
  void resumeIdle();
  NTSTATUS assignIdle(const WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS& settings);
  bool acceptsRequests() const;  // scheduler lock not held

  HostImpl* host = nullptr;
  WDF_PNPPOWER_EVENT_CALLBACKS callbacks{};
  usb::UsbDevice* usbModel = nullptr;
  std::vector<std::uint8_t> hardwareIdProperty;  // UTF-16 multi-string, bytes
  int number = 0;
  Queue* defaultQueue = nullptr;
  std::shared_ptr<Endpoint> endpoint;
  std::vector<std::pair<GUID, std::string>> interfaces;  // guarded by infoMutex
  mutable std::mutex infoMutex;
  std::unique_ptr<WDF_DEVICE_STATE> deviceState;                // guarded by infoMutex
  std::unique_ptr<WDF_DEVICE_PNP_CAPABILITIES> pnpCaps;         // guarded by infoMutex
  std::unique_ptr<WDF_DEVICE_POWER_POLICY_WAKE_SETTINGS> wake;  // guarded by infoMutex
  std::atomic<POWER_ACTION> systemPowerAction{PowerActionNone};
  std::deque<Request*> completedRequests;  // guarded by infoMutex; the newest kKeptCompletedRequests

  // Guarded by the scheduler lock.
  host::PnpState pnp = host::PnpState::Added;
  host::PowerState power = host::PowerState::Off;
  bool transitioning = false;
  bool smioInitDone = false;
  bool leaving = false;  // stop, removal or failure under way: no new requests, no stop-idle
  bool wakeRequested = false;
  bool suspendedArmed = false;  // the last idle power-down armed remote wake
  bool exitThread = false;
  bool idleAssigned = false;
  WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS idle{};
  int stopIdleRefs = 0;
  std::uint64_t idleSince = 0;
  std::uint64_t generation = 0;
  std::deque<std::shared_ptr<OperationImpl>> ops;
  plat::sched::WaitList opsList;    // the power thread waits here
  plat::sched::WaitList stateList;  // operation completions and power state changes
  DWORD powerThreadId = 0;
  HANDLE powerThread = nullptr;

  bool idleEnabledLocked() const;
  std::uint64_t idleTimeoutLocked() const;
  bool wakeArmedLocked() const;

 private:
  static DWORD WINAPI PowerThreadMain(LPVOID self);
  void powerLoop();
  void kickLocked();
  NTSTATUS run(OperationImpl::Type type);
  NTSTATUS doStart();
  NTSTATUS doPowerDown(WDF_POWER_DEVICE_STATE target, host::PowerState to);
  NTSTATUS doPowerUp(WDF_POWER_DEVICE_STATE previous);
  NTSTATUS doStop(bool removal);
  NTSTATUS doSurpriseRemove();
  void failDevice();
  void releaseHardware();
  void setOff(host::PnpState state);
  void setPower(host::PowerState p, bool transitioning);
  void purgeRequests();
  void stopQueue();
};

// The host of the loaded driver (one at a time).
class HostImpl {
 public:
  Driver* driver = nullptr;
  bool loading = false;
  int nextDeviceNumber = 1;
};
HostImpl* CurrentHost();
void SetCurrentHost(HostImpl* host);

}  // namespace wdf::fx

struct WDFDEVICE_INIT {
  WDF_PNPPOWER_EVENT_CALLBACKS callbacks{};
  wdf::host::DeviceConfig config;
  wdf::fx::HostImpl* host = nullptr;
  bool consumed = false;
};

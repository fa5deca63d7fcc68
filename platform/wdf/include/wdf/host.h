// The framework's host for tests and tools: loads a driver by its entry point, adds devices backed by USB device
// models, drives their PnP and power transitions, and lets clients open the device interface.
//
// Blocking host calls (start, stop, ...) queue the transition on the device's power thread and wait for it. On the
// virtual clock they drive time forward themselves (plat::clock::advanceUntil) so that callbacks that wait on the
// clock finish; no other thread may advance the clock meanwhile. The *Async forms only queue the transition.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "wdf/usb_device.h"
#include "wdf/wdf.h"

namespace wdf::host {

using DriverEntryFn = NTSTATUS (*)(PDRIVER_OBJECT driverObject, PCUNICODE_STRING registryPath);

// loadDriverModule: the module cannot be loaded / does not export the entry point.
inline constexpr NTSTATUS STATUS_DLL_NOT_FOUND = static_cast<NTSTATUS>(0xC0000135u);
inline constexpr NTSTATUS STATUS_ENTRYPOINT_NOT_FOUND = static_cast<NTSTATUS>(0xC0000139u);

// Framework rule broken by the driver (a request completed twice, ...). The default handler prints the text and
// aborts the process, so that a test fails; a test that expects a violation installs its own handler.
using ViolationHandler = std::function<void(const std::string& text)>;
void SetViolationHandler(ViolationHandler handler);  // null restores the default

enum class PnpState { Added, Started, Stopped, Failed, Removed };

// The device's power state as the framework sees it.
enum class PowerState { D0, DxIdle, DxSystem, Off };

// A completed or pending host transition.
class Operation {
 public:
  virtual ~Operation() = default;
  virtual bool done() const = 0;
  virtual NTSTATUS status() const = 0;  // valid once done
  // Waits until done (driving the virtual clock when it is in use) and returns the status.
  NTSTATUS wait();
};

class Device {
 public:
  virtual ~Device() = default;

  WDFDEVICE handle() const { return handle_; }

  // PnP: start (PrepareHardware, D0Entry, self-managed I/O init or restart), stop (power-down when in D0,
  // ReleaseHardware, self-managed I/O cleanup), surprise removal (SurpriseRemoval callback, then as stop; the
  // device is removed and its interface closed to new opens).
  NTSTATUS start();
  NTSTATUS stop();
  NTSTATUS surpriseRemove();
  std::shared_ptr<Operation> startAsync();
  std::shared_ptr<Operation> stopAsync();
  std::shared_ptr<Operation> surpriseRemoveAsync();

  // System sleep: power the device down to Dx (self-managed I/O suspend, D0Exit(D3)) and back (D0Entry(D3),
  // self-managed I/O restart). While the system sleeps, idle wake-ups wait for powerUp.
  NTSTATUS powerDown();
  NTSTATUS powerUp();
  std::shared_ptr<Operation> powerDownAsync();
  std::shared_ptr<Operation> powerUpAsync();

  // The answer of WdfDeviceGetSystemPowerAction.
  void setSystemPowerAction(POWER_ACTION action);

  PnpState pnpState() const;
  PowerState powerState() const;
  // Remote wake is armed: the device idles in Dx with a wake-capable S0 idle setting.
  bool wakeArmed() const;
  // Stop-idle references held.
  int stopIdleCount() const;
  // Effective idle time-out in ms (0 while idling is off).
  std::uint64_t idleTimeoutMs() const;
  const WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS* idleSettings() const;  // null until assigned
  const WDF_DEVICE_POWER_POLICY_WAKE_SETTINGS* wakeSettings() const;  // null until assigned
  const WDF_DEVICE_STATE* deviceState() const;                        // null until set
  const WDF_DEVICE_PNP_CAPABILITIES* pnpCapabilities() const;         // null until set

  // Device interfaces registered by the driver, and the path of the first one of that class ("" when none).
  std::vector<GUID> interfaces() const;
  std::string interfacePath(const GUID& interfaceClass) const;
  // Opens the interface like CreateFile (overlapped-capable when asked). INVALID_HANDLE_VALUE with the error in
  // GetLastError: ERROR_FILE_NOT_FOUND for an unknown interface, ERROR_DEVICE_NOT_CONNECTED when the device is not
  // started.
  HANDLE open(const GUID& interfaceClass, bool overlapped = false);

  // Waits (driving the virtual clock) until the power state is the given one; false after limitMs.
  bool waitForPowerState(PowerState state, std::uint64_t limitMs = 60000);

 protected:
  WDFDEVICE handle_ = nullptr;
};

struct DeviceConfig {
  usb::UsbDevice* usb = nullptr;            // the device model behind the USB target (may be null: no USB device)
  std::vector<std::u16string> hardwareIds;  // the hardware-id property, first one first
};

// One loaded driver. Destroying the host removes its devices (stop when started), deletes the driver object
// (running its cleanup callback) and frees every framework object.
class Host {
 public:
  Host();
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Calls the entry point; it must create the driver object. Returns the entry point's status.
  NTSTATUS loadDriver(DriverEntryFn entry, const std::u16string& registryPath = u"\\Registry\\Machine\\Driver");
  // Loads a driver module (a shared object exporting "DriverEntry") from path and calls loadDriver with its entry
  // point. The module resolves the framework and platform calls against the host program, which must export them
  // (link it with its symbols exported and the whole platform and framework libraries). The module stays loaded
  // until the host is destroyed. STATUS_DLL_NOT_FOUND or STATUS_ENTRYPOINT_NOT_FOUND (with the loader's message
  // in *error when given), else the entry point's status.
  NTSTATUS loadDriverModule(const std::string& path, std::string* error = nullptr);
  WDFDRIVER driver() const;

  // Runs the driver's device-add callback for a new device. On success *device is the added device (owned by
  // the host); on failure the device is gone.
  NTSTATUS addDevice(const DeviceConfig& config, Device** device);

  // Removes the device: stop when started, then delete the device object and its children.
  void removeDevice(Device* device);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace wdf::host

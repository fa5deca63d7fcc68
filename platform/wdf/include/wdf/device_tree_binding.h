// Shows the framework host's devices in the platform's device tree (platform/device_tree.h), as the PnP manager
// would: an added device appears in setup class "Biometric" with an instance id made from its first hardware id
// ("USB\VID_7C1E&PID_0001&REV_0100" -> "USB\VID_7C1E&PID_0001\5&0&<n>"); a failed start shows problem 10; a
// disable through the class installer stops the device (problem 22 while disabled) and the enable starts it again.
// A re-enumeration of the tree calls back to whoever hosts the devices.
//
// The tree's start and stop run on the thread that changes the device's state (a service's, say) and wait there,
// in a platform wait, for the device's power thread; on the virtual clock another thread drives time meanwhile.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/win_setupapi.h"
#include "wdf/host.h"

namespace wdf::host {

class DeviceTreeBinding {
 public:
  // onReenumerate runs on the re-enumerating thread for each CM_Reenumerate_DevNode (may be null).
  explicit DeviceTreeBinding(std::function<void()> onReenumerate = nullptr);
  // Takes the bound devices out of the tree.
  ~DeviceTreeBinding();
  DeviceTreeBinding(const DeviceTreeBinding&) = delete;
  DeviceTreeBinding& operator=(const DeviceTreeBinding&) = delete;

  // Puts the device into the tree; its node. The device must outlive the binding or be unbound first.
  DEVINST bind(Device* device, const std::string& className = "Biometric");
  void unbind(Device* device);

  // The instance id the tree shows for a device with this first hardware id and device number.
  static std::string InstanceId(const std::string& hardwareId, int number);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace wdf::host

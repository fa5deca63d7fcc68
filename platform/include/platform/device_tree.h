// The device tree behind the device-installation and configuration-manager calls (platform/win_setupapi.h), for
// tests and tools: devices with a setup class, an instance id, presence, a problem code and an enabled state (in
// the global and in the configuration-specific scope), an optional owner that starts and stops the device,
// failure injection, and a record of every state change and re-enumeration.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/win_setupapi.h"

namespace plat::devices {

// What stands behind a device: the framework host's device, for example. Called without tree locks held, on
// the thread that changes the device's state.
struct Owner {
  std::function<void()> start;     // the device was enabled in both scopes
  std::function<void()> stop;      // the device was disabled
  std::function<ULONG()> problem;  // its problem code while enabled (0: fine)
};

struct DeviceDesc {
  std::string className;   // setup class, e.g. "Biometric" or "usb"
  std::string instanceId;  // e.g. "USB\VID_7C1E&PID_0001\5&1"
  bool present = true;
  ULONG problem = 0;         // without an owner: the problem code while enabled
  ULONG restartProblem = 0;  // without an owner: the problem code after it is enabled again
  Owner owner;
};

// One successful class-installer property change, or a re-enumeration (stateChange 0).
struct Change {
  DEVINST node;
  std::string instanceId;
  DWORD stateChange;   // DICS_ENABLE, DICS_DISABLE, DICS_PROPCHANGE; 0 for a re-enumeration
  DWORD scope;         // DICS_FLAG_GLOBAL or DICS_FLAG_CONFIGSPECIFIC (re-enumeration: its flags)
  std::uint64_t atMs;  // platform clock
};

DEVINST add(DeviceDesc desc);
// Removes the node from the tree (its lists then skip it, its DEVINST is refused).
void remove(DEVINST node);
void setPresent(DEVINST node, bool present);
void setProblem(DEVINST node, ULONG problem);
void setRestartProblem(DEVINST node, ULONG problem);
// The problem code CM_Get_DevNode_Status would report (CM_PROB_DISABLED while disabled in either scope).
ULONG problem(DEVINST node);
bool enabled(DEVINST node, DWORD scope);
DEVINST root();

// Every property change and re-enumeration since the last reset, in order.
std::vector<Change> changes();
// Called on each CM_Reenumerate_DevNode (on the calling thread). Returns an id for removeReenumerateListener.
int addReenumerateListener(std::function<void(DEVINST node)> listener);
void removeReenumerateListener(int id);

// ---- Failure injection ----
// Setup class lookups by name fail with ERROR_INVALID_CLASS.
void setClassLookupFails(bool fails);
// Asked before each DIF_PROPERTYCHANGE: a non-zero result makes the class installer fail with that error and
// change nothing. Null: succeed. Called without tree locks held.
void setInstallerFailure(std::function<DWORD(DEVINST node, DWORD stateChange, DWORD scope)> failure);
// CM_Locate_DevNodeA / CM_Reenumerate_DevNode answer these (CR_SUCCESS: work normally).
void setConfigManagerResults(CONFIGRET locate, CONFIGRET reenumerate);
// After a change the install parameters ask for a reboot (DI_NEEDREBOOT) / a restart (DI_NEEDRESTART).
void setNeedsReboot(bool reboot, bool restart = false);

// Empties the tree (the root stays), the record, the listeners and the failure injection.
void reset();

}  // namespace plat::devices

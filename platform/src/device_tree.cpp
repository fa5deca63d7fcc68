// The device tree behind the device-installation and configuration-manager calls.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "src/platform_internal.h"
#include "platform/device_tree.h"
#include "platform/kernel.h"
#include "platform/win_status.h"

namespace {

// The root node is not stored in the tree's map. Added nodes start at 0x100 and count upward, so
// they do not collide with it.
constexpr DEVINST kRoot = 1;
constexpr const char* kRootId = "HTREE\\ROOT\\0";
constexpr DWORD ERROR_INVALID_USER_BUFFER = 1784;

// The setup classes everyone knows; other class names get a GUID made from the name.
const GUID kBiometricClass = {0x53D29EF7, 0x377C, 0x4D14, {0x86, 0x4B, 0xEB, 0x3A, 0x85, 0x76, 0x93, 0x59}};
const GUID kUsbClass = {0x36FC9E60, 0xC465, 0x11CF, {0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The built-in names map to fixed GUIDs. Any other name is lowercased and hashed with FNV-1a into
// the first field, and the name's length goes into the last byte. Names that differ only in letter
// case get the same GUID.
GUID ClassGuid(const std::string& className) {
  const std::string name = Lower(className);
  if (name == "biometric") return kBiometricClass;
  if (name == "usb") return kUsbClass;
  std::uint32_t hash = 2166136261u;  // FNV-1a
  for (unsigned char c : name) hash = (hash ^ c) * 16777619u;
  return GUID{hash, 0xDE71, 0xCE00, {0x80, 0, 0, 0, 0, 0, 0, static_cast<BYTE>(name.size())}};
}

// A device counts as enabled only when both enabledGlobal and enabledConfig are true. The running
// field tracks whether the owner's start or stop was applied last.
struct Node {
  plat::devices::DeviceDesc desc;
  GUID classGuid{};
  bool enabledGlobal = true;
  bool enabledConfig = true;
  bool running = true;
};

// One process-wide tree, guarded by its mutex. The fields from classLookupFails on are test hooks
// that make the calls fail or report flags.
struct Tree {
  std::mutex mutex;
  std::map<DEVINST, Node> nodes;
  DEVINST next = 0x100;
  std::vector<plat::devices::Change> changes;
  // Reenumeration listeners, keyed by the id that addReenumerateListener returns.
  std::map<int, std::function<void(DEVINST)>> listeners;
  int nextListener = 1;
  bool classLookupFails = false;
  std::function<DWORD(DEVINST, DWORD, DWORD)> installerFailure;
  bool needsReboot = false;
  bool needsRestart = false;
  CONFIGRET locateResult = CR_SUCCESS;
  CONFIGRET reenumerateResult = CR_SUCCESS;
};
Tree& T() {
  static Tree tree;
  return tree;
}

// Must be called with the tree mutex held. A class is known if it is built in or if any stored
// node, present or not, carries that class name in any letter case.
bool KnownClassLocked(const std::string& className) {
  const std::string name = Lower(className);
  if (name == "biometric" || name == "usb") return true;
  for (const auto& [id, node] : T().nodes)
    if (Lower(node.desc.className) == name) return true;
  return false;
}

// Disabling in either scope overrides the stored problem code.
ULONG ProblemLocked(const Node& node) {
  if (!node.enabledGlobal || !node.enabledConfig) return CM_PROB_DISABLED;
  return node.desc.problem;
}

// One device information list: a snapshot of the devices, with their class-install parameters and install flags.
class DevInfoList : public plat::KernelObject {
 public:
  const char* typeName() const override { return "DeviceInfoList"; }
  // One device in a list's snapshot. The class-install parameters and the accumulated install
  // flags belong to this list only, not to the tree node.
  struct Element {
    DEVINST node;
    GUID classGuid;
    bool hasParams = false;
    SP_PROPCHANGE_PARAMS params{};
    DWORD installFlags = 0;
  };
  std::mutex mutex;
  std::vector<Element> elements;

  // Matches by DevInst only, after checking cbSize. The Reserved index in the caller's data is
  // ignored.
  Element* find(const SP_DEVINFO_DATA* data) {
    if (!data || data->cbSize != sizeof(SP_DEVINFO_DATA)) return nullptr;
    for (auto& e : elements)
      if (e.node == data->DevInst) return &e;
    return nullptr;
  }
};

std::shared_ptr<DevInfoList> List(HDEVINFO set) { return plat::LookupHandleAs<DevInfoList>(set); }

// Looks up the list and its element; sets the error and returns null when either is wrong.
DevInfoList::Element* Element(const std::shared_ptr<DevInfoList>& list, const SP_DEVINFO_DATA* data) {
  // Each failure sets its own last error: a bad handle, a bad structure size, or a device that is
  // not in this list.
  if (!list) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!data || data->cbSize != sizeof(SP_DEVINFO_DATA)) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return nullptr;
  }
  DevInfoList::Element* e = list->find(data);
  if (!e) SetLastError(ERROR_NO_SUCH_DEVINST);
  return e;
}

// Applies one property change to the node; the owner's start or stop runs after the tree lock is let go.
DWORD ApplyChange(DEVINST id, DWORD stateChange, DWORD scope) {
  std::function<void()> action;
  bool restart = false;
  plat::devices::Owner owner;
  // The failure hook is copied under the lock and then called without it, so the hook may call
  // back into the tree.
  std::function<DWORD(DEVINST, DWORD, DWORD)> failure;
  {
    std::lock_guard<std::mutex> lock(T().mutex);
    failure = T().installerFailure;
  }
  if (failure) {
    const DWORD error = failure(id, stateChange, scope);
    if (error != ERROR_SUCCESS) return error;
  }
  {
    std::lock_guard<std::mutex> lock(T().mutex);
    Tree& t = T();
    auto it = t.nodes.find(id);
    // A missing or absent node is reported before a bad scope.
    if (it == t.nodes.end() || !it->second.desc.present) return ERROR_NO_SUCH_DEVINST;
    if (scope != DICS_FLAG_GLOBAL && scope != DICS_FLAG_CONFIGSPECIFIC) return ERROR_INVALID_PARAMETER;
    Node& n = it->second;
    owner = n.desc.owner;
    bool& flag = scope == DICS_FLAG_GLOBAL ? n.enabledGlobal : n.enabledConfig;
    switch (stateChange) {
      case DICS_DISABLE:
        flag = false;
        // Disabling in either scope stops a running device.
        if (n.running) {
          n.running = false;
          action = owner.stop;
        }
        break;
      case DICS_ENABLE:
        flag = true;
        // Enabling one scope starts the device only if the other scope is also enabled. For
        // example, with both scopes disabled, enabling the global scope leaves the device stopped.
        if (!n.running && n.enabledGlobal && n.enabledConfig) {
          n.running = true;
          // An owner with no start callback gets the node's restartProblem as its current problem
          // code.
          if (!owner.start) n.desc.problem = n.desc.restartProblem;
          action = owner.start;
        }
        break;
      case DICS_PROPCHANGE:
        // A property change on a stopped device does nothing, but it is still recorded below.
        if (n.running) {
          restart = true;
          if (!owner.start) n.desc.problem = n.desc.restartProblem;
        }
        break;
      default: return ERROR_INVALID_PARAMETER;
    }
    // Every accepted change is logged, even one that left the state unchanged, such as disabling
    // an already disabled device.
    t.changes.push_back({id, n.desc.instanceId, stateChange, scope, plat::detail::NowMs()});
  }
  // Owner callbacks run after the tree lock is released, so they may call the tree API. A property
  // change runs stop, then start.
  if (restart) {
    if (owner.stop) owner.stop();
    if (owner.start) owner.start();
  } else if (action) {
    action();
  }
  return ERROR_SUCCESS;
}

}  // namespace

// ---- Device installation ----

BOOL SetupDiClassGuidsFromNameA(PCSTR className, GUID* classGuidList, DWORD classGuidListSize, PDWORD requiredSize) {
  if (!className || (!classGuidList && classGuidListSize != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(T().mutex);
  // On failure, requiredSize is set to 0, whether the test hook forced the failure or the class is
  // unknown.
  if (T().classLookupFails || !KnownClassLocked(className)) {
    if (requiredSize) *requiredSize = 0;
    SetLastError(ERROR_INVALID_CLASS);
    return FALSE;
  }
  // A known class always yields exactly one GUID. The required size is reported before the buffer
  // is checked, so a zero-size call can ask for it.
  if (requiredSize) *requiredSize = 1;
  if (classGuidListSize < 1) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  classGuidList[0] = ClassGuid(className);
  return TRUE;
}

BOOL SetupDiClassGuidsFromNameExA(PCSTR className, GUID* classGuidList, DWORD classGuidListSize, PDWORD requiredSize,
                                  PCSTR machineName, PVOID reserved) {
  if ((machineName && *machineName) || reserved) {
    SetLastError(ERROR_INVALID_PARAMETER);  // only the local machine is here
    return FALSE;
  }
  return SetupDiClassGuidsFromNameA(className, classGuidList, classGuidListSize, requiredSize);
}

// Takes a snapshot of the matching nodes. Nodes added later do not appear, and removed nodes make
// later per-device calls fail with ERROR_NO_SUCH_DEVINST.
HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, PCSTR enumerator, HWND, DWORD flags) {
  const bool all = (flags & DIGCF_ALLCLASSES) != 0;
  if (!classGuid && !all) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  auto list = std::make_shared<DevInfoList>();
  // The enumerator becomes a case-insensitive instance-id prefix. For example, "USB" matches
  // "usb\\x\\1" and "USB\\X\\1" but not "USBHUB\\X".
  const std::string prefix = enumerator && *enumerator ? Lower(std::string(enumerator) + "\\") : std::string();
  {
    std::lock_guard<std::mutex> lock(T().mutex);
    for (const auto& [id, node] : T().nodes) {
      if (!all && !(node.classGuid == *classGuid)) continue;
      if ((flags & DIGCF_PRESENT) && !node.desc.present) continue;
      if (!prefix.empty() && Lower(node.desc.instanceId).rfind(prefix, 0) != 0) continue;
      list->elements.push_back({id, node.classGuid});
    }
  }
  return plat::InsertHandle(list);
}

BOOL SetupDiEnumDeviceInfo(HDEVINFO deviceInfoSet, DWORD memberIndex, PSP_DEVINFO_DATA deviceInfoData) {
  auto list = List(deviceInfoSet);
  if (!list) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!deviceInfoData || deviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(list->mutex);
  if (memberIndex >= list->elements.size()) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  deviceInfoData->ClassGuid = list->elements[memberIndex].classGuid;
  deviceInfoData->DevInst = list->elements[memberIndex].node;
  // Reserved receives the index, but later lookups match by DevInst through find.
  deviceInfoData->Reserved = memberIndex;
  return TRUE;
}

BOOL SetupDiGetDeviceInstanceIdA(HDEVINFO deviceInfoSet, PSP_DEVINFO_DATA deviceInfoData, PSTR deviceInstanceId,
                                 DWORD deviceInstanceIdSize, PDWORD requiredSize) {
  auto list = List(deviceInfoSet);
  if (!list) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  DEVINST node = 0;
  {
    std::lock_guard<std::mutex> lock(list->mutex);
    // The list lock is released before the tree lock is taken, so the two are never held together
    // in this call.
    DevInfoList::Element* e = Element(list, deviceInfoData);
    if (!e) return FALSE;
    node = e->node;
  }
  std::string id;
  {
    std::lock_guard<std::mutex> lock(T().mutex);
    auto it = T().nodes.find(node);
    if (it == T().nodes.end()) {
      SetLastError(ERROR_NO_SUCH_DEVINST);
      return FALSE;
    }
    id = it->second.desc.instanceId;
  }
  // The needed size includes the NUL. For example, the id "A\\B" needs 4 bytes.
  const DWORD needed = static_cast<DWORD>(id.size() + 1);
  if (requiredSize) *requiredSize = needed;
  // A null buffer, or one that is too small, fails but still reports requiredSize, which supports
  // a query-then-fill pattern.
  if (!deviceInstanceId || deviceInstanceIdSize < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(deviceInstanceId, id.c_str(), needed);
  return TRUE;
}

BOOL SetupDiSetClassInstallParamsA(HDEVINFO deviceInfoSet, PSP_DEVINFO_DATA deviceInfoData,
                                   PSP_CLASSINSTALL_HEADER classInstallParams, DWORD classInstallParamsSize) {
  auto list = List(deviceInfoSet);
  if (!list) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(list->mutex);
  DevInfoList::Element* e = Element(list, deviceInfoData);
  if (!e) return FALSE;
  // A null parameter pointer clears any stored parameters and succeeds.
  if (!classInstallParams) {  // clears them
    e->hasParams = false;
    return TRUE;
  }
  // Only property-change parameters of the exact expected sizes are accepted and stored.
  if (classInstallParams->cbSize != sizeof(SP_CLASSINSTALL_HEADER) ||
      classInstallParams->InstallFunction != DIF_PROPERTYCHANGE ||
      classInstallParamsSize != sizeof(SP_PROPCHANGE_PARAMS)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::memcpy(&e->params, classInstallParams, sizeof(SP_PROPCHANGE_PARAMS));
  e->hasParams = true;
  return TRUE;
}

BOOL SetupDiCallClassInstaller(DI_FUNCTION installFunction, HDEVINFO deviceInfoSet, PSP_DEVINFO_DATA deviceInfoData) {
  auto list = List(deviceInfoSet);
  if (!list) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Any install function other than DIF_PROPERTYCHANGE is refused with ERROR_DI_DO_DEFAULT before
  // the element is checked.
  if (installFunction != DIF_PROPERTYCHANGE) {
    SetLastError(ERROR_DI_DO_DEFAULT);
    return FALSE;
  }
  DEVINST node = 0;
  SP_PROPCHANGE_PARAMS params{};
  {
    std::lock_guard<std::mutex> lock(list->mutex);
    DevInfoList::Element* e = Element(list, deviceInfoData);
    if (!e) return FALSE;
    if (!e->hasParams) {
      SetLastError(ERROR_NO_CLASSINSTALL_PARAMS);
      return FALSE;
    }
    node = e->node;
    params = e->params;
  }
  // Runs with no lock held, because ApplyChange takes the tree lock and may call owner callbacks.
  const DWORD error = ApplyChange(node, params.StateChange, params.Scope);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  DWORD flags = 0;
  {
    std::lock_guard<std::mutex> lock(T().mutex);
    // The reboot and restart flags come from the test hook. They are ORed into the element's flags
    // and never cleared here, so they accumulate across calls.
    flags = (T().needsReboot ? DI_NEEDREBOOT : 0) | (T().needsRestart ? DI_NEEDRESTART : 0);
  }
  std::lock_guard<std::mutex> lock(list->mutex);
  // The element is looked up again because the list lock was released while the change ran.
  if (DevInfoList::Element* e = list->find(deviceInfoData)) e->installFlags |= flags;
  return TRUE;
}

BOOL SetupDiGetDeviceInstallParamsA(HDEVINFO deviceInfoSet, PSP_DEVINFO_DATA deviceInfoData,
                                    PSP_DEVINSTALL_PARAMS_A deviceInstallParams) {
  auto list = List(deviceInfoSet);
  if (!list) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!deviceInstallParams || deviceInstallParams->cbSize != sizeof(SP_DEVINSTALL_PARAMS_A)) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(list->mutex);
  DWORD flags = 0;
  // A null device pointer reports flags of 0 for the list as a whole. Otherwise the element's
  // accumulated flags are returned.
  if (deviceInfoData) {
    DevInfoList::Element* e = Element(list, deviceInfoData);
    if (!e) return FALSE;
    flags = e->installFlags;
  }
  std::memset(deviceInstallParams, 0, sizeof(SP_DEVINSTALL_PARAMS_A));
  deviceInstallParams->cbSize = sizeof(SP_DEVINSTALL_PARAMS_A);
  deviceInstallParams->Flags = flags;
  return TRUE;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO deviceInfoSet) {
  if (!List(deviceInfoSet)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  plat::RemoveHandle(deviceInfoSet);
  return TRUE;
}

// ---- Configuration manager ----

CONFIGRET CM_Get_DevNode_Status(PULONG status, PULONG problemNumber, DEVINST devInst, ULONG flags) {
  // Both out pointers are checked before the flags, and the flags before the node.
  if (!status || !problemNumber) return CR_INVALID_POINTER;
  if (flags != 0) return CR_INVALID_FLAG;
  // The root always reports started with no problem.
  if (devInst == kRoot) {
    *status = DN_DRIVER_LOADED | DN_STARTED;
    *problemNumber = 0;
    return CR_SUCCESS;
  }
  plat::devices::Owner owner;
  ULONG problem = 0;
  {
    std::lock_guard<std::mutex> lock(T().mutex);
    auto it = T().nodes.find(devInst);
    if (it == T().nodes.end() || !it->second.desc.present) return CR_NO_SUCH_DEVNODE;
    problem = ProblemLocked(it->second);
    // A disabled node never consults its owner, so the owner's problem callback cannot hide
    // CM_PROB_DISABLED.
    if (problem != CM_PROB_DISABLED) owner = it->second.desc.owner;
  }
  // The owner's callback runs outside the tree lock and, when present, replaces the stored problem
  // code.
  if (owner.problem) problem = owner.problem();
  *problemNumber = problem;
  *status = DN_DRIVER_LOADED | DN_DISABLEABLE | (problem != 0 ? DN_HAS_PROBLEM : DN_STARTED);
  return CR_SUCCESS;
}

CONFIGRET CM_Locate_DevNodeA(PDEVINST devInst, DEVINSTID_A deviceId, ULONG flags) {
  if (!devInst) return CR_INVALID_POINTER;
  if (flags != CM_LOCATE_DEVNODE_NORMAL) return CR_INVALID_FLAG;
  std::lock_guard<std::mutex> lock(T().mutex);
  // An injected result overrides every lookup, the root included.
  if (T().locateResult != CR_SUCCESS) return T().locateResult;
  // A null or empty id, or the root id in any letter case, locates the root.
  if (!deviceId || !*deviceId || strcasecmp(deviceId, kRootId) == 0) {
    *devInst = kRoot;
    return CR_SUCCESS;
  }
  // Returns the lowest-numbered present node whose instance id matches, ignoring case.
  for (const auto& [id, node] : T().nodes) {
    if (node.desc.present && strcasecmp(node.desc.instanceId.c_str(), deviceId) == 0) {
      *devInst = id;
      return CR_SUCCESS;
    }
  }
  return CR_NO_SUCH_DEVNODE;
}

CONFIGRET CM_Reenumerate_DevNode(DEVINST devInst, ULONG flags) {
  std::vector<std::function<void(DEVINST)>> listeners;
  {
    std::lock_guard<std::mutex> lock(T().mutex);
    Tree& t = T();
    if (t.reenumerateResult != CR_SUCCESS) return t.reenumerateResult;
    std::string id;
    if (devInst == kRoot) {
      id = kRootId;
    } else {
      auto it = t.nodes.find(devInst);
      if (it == t.nodes.end()) return CR_INVALID_DEVNODE;
      id = it->second.desc.instanceId;
    }
    // Logged with a stateChange of 0 and the caller's flags in the scope slot. This tells these
    // entries apart from property changes.
    t.changes.push_back({devInst, id, 0, flags, plat::detail::NowMs()});
    for (const auto& [n, l] : t.listeners) listeners.push_back(l);
  }
  // The listeners are copied under the lock and called after it is released. A listener may
  // therefore add nodes or remove itself.
  for (const auto& l : listeners) l(devInst);
  return CR_SUCCESS;
}

// ---- The tree's test side ----

namespace plat::devices {

// Node ids are never reused: next keeps counting up, even after remove and reset.
DEVINST add(DeviceDesc desc) {
  std::lock_guard<std::mutex> lock(T().mutex);
  const DEVINST id = T().next++;
  Node node;
  node.classGuid = ClassGuid(desc.className);
  node.desc = std::move(desc);
  T().nodes.emplace(id, std::move(node));
  return id;
}

// Open device information lists keep the id. Their later per-device calls then fail with
// ERROR_NO_SUCH_DEVINST.
void remove(DEVINST node) {
  std::lock_guard<std::mutex> lock(T().mutex);
  T().nodes.erase(node);
}

namespace {
// Runs f under the tree lock, and only if the node exists. Because std::mutex is not recursive, f
// must not call anything that takes the tree lock.
template <class F>
void WithNode(DEVINST id, F f) {
  std::lock_guard<std::mutex> lock(T().mutex);
  auto it = T().nodes.find(id);
  if (it != T().nodes.end()) f(it->second);
}
}  // namespace

void setPresent(DEVINST node, bool present) {
  WithNode(node, [&](Node& n) { n.desc.present = present; });
}
void setProblem(DEVINST node, ULONG problem) {
  WithNode(node, [&](Node& n) { n.desc.problem = problem; });
}
void setRestartProblem(DEVINST node, ULONG problem) {
  WithNode(node, [&](Node& n) { n.desc.restartProblem = problem; });
}

// Goes through CM_Get_DevNode_Status, so the result reflects disabling and the owner's problem
// callback. A missing or absent node gives 0.
ULONG problem(DEVINST node) {
  ULONG status = 0, number = 0;
  return CM_Get_DevNode_Status(&status, &number, node, 0) == CR_SUCCESS ? number : 0;
}

// Returns false for a node that does not exist.
bool enabled(DEVINST node, DWORD scope) {
  bool on = false;
  WithNode(node, [&](Node& n) { on = scope == DICS_FLAG_GLOBAL ? n.enabledGlobal : n.enabledConfig; });
  return on;
}

DEVINST root() { return kRoot; }

std::vector<Change> changes() {
  std::lock_guard<std::mutex> lock(T().mutex);
  return T().changes;
}

int addReenumerateListener(std::function<void(DEVINST node)> listener) {
  std::lock_guard<std::mutex> lock(T().mutex);
  const int id = T().nextListener++;
  T().listeners[id] = std::move(listener);
  return id;
}

void removeReenumerateListener(int id) {
  std::lock_guard<std::mutex> lock(T().mutex);
  T().listeners.erase(id);
}

void setClassLookupFails(bool fails) {
  std::lock_guard<std::mutex> lock(T().mutex);
  T().classLookupFails = fails;
}

void setInstallerFailure(std::function<DWORD(DEVINST node, DWORD stateChange, DWORD scope)> failure) {
  std::lock_guard<std::mutex> lock(T().mutex);
  T().installerFailure = std::move(failure);
}

void setNeedsReboot(bool reboot, bool restart) {
  std::lock_guard<std::mutex> lock(T().mutex);
  T().needsReboot = reboot;
  T().needsRestart = restart;
}

void setConfigManagerResults(CONFIGRET locate, CONFIGRET reenumerate) {
  std::lock_guard<std::mutex> lock(T().mutex);
  T().locateResult = locate;
  T().reenumerateResult = reenumerate;
}

// Clears nodes, the change log, listeners and hooks. The id counters keep running, and open list
// handles are left as they are.
void reset() {
  std::lock_guard<std::mutex> lock(T().mutex);
  Tree& t = T();
  t.nodes.clear();
  t.changes.clear();
  t.listeners.clear();
  t.classLookupFails = false;
  t.installerFailure = nullptr;
  t.needsReboot = t.needsRestart = false;
  t.locateResult = t.reenumerateResult = CR_SUCCESS;
}

}  // namespace plat::devices

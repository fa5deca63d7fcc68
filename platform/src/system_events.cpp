// System notifications, message windows, sessions, version resources, and the system-events source behind them.
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "src/platform_internal.h"
#include "platform/system_events.h"
#include "platform/win_status.h"

const GUID GUID_CONSOLE_DISPLAY_STATE = {0x6FE69556, 0x704A, 0x47A0, {0x8F, 0x24, 0xC2, 0x8D, 0x93, 0x6F, 0xDA, 0x47}};

namespace {

constexpr const char* kNtdllPath = "C:\\WINDOWS\\SYSTEM32\\NTDLL.DLL";
constexpr DWORD kFixedInfoSignature = 0xFEEF04BDu;
constexpr char kResourceMagic[4] = {'V', 'R', 'E', 'S'};

// ---- Power registrations ----
struct PowerRegistration {
  GUID setting;
  PDEVICE_NOTIFY_CALLBACK_ROUTINE callback;
  PVOID context;
};

struct PowerState {
  std::mutex mutex;
  // Keyed by the value handed out as HPOWERNOTIFY. A registration is removed only by
  // PowerSettingUnregisterNotification.
  std::map<std::uintptr_t, PowerRegistration> registrations;
  // Starts at 1 so a returned registration handle is never null. Each registration takes the next
  // value.
  std::uintptr_t next = 1;
  // Once this is set to an error, every later registration fails with that code and records
  // nothing, until setPowerRegisterResult(ERROR_SUCCESS) or reset clears it.
  DWORD registerResult = ERROR_SUCCESS;
};
PowerState& Power() {
  static PowerState state;
  return state;
}

// ---- Windows: classes, windows and per-thread queues (scheduler lock) ----
struct WindowClass {
  WNDPROC proc;
};
struct Window {
  std::string className;
  WNDPROC proc;
  // The id of the thread that created the window. PostMessageA delivers to this thread's queue,
  // not to the caller's queue.
  DWORD thread;
  // Set and cleared by WTSRegisterSessionNotification and WTSUnRegisterSessionNotification.
  // raiseSessionChange posts only to windows with this flag set.
  bool sessionNotify = false;
};
struct Queue {
  std::deque<MSG> messages;
  plat::sched::WaitList waiters;
};

struct WindowState {
  std::map<std::string, WindowClass> classes;
  std::map<std::uintptr_t, Window> windows;
  std::map<DWORD, std::unique_ptr<Queue>> queues;
  // Window handles start at 0x1000 and increase by one per window. A destroyed window's handle is
  // not reused.
  std::uintptr_t next = 0x1000;
};
WindowState& Windows() {  // guarded by the scheduler lock
  static WindowState state;
  return state;
}
// Creates the thread's queue on first use. Queues are never erased here, so the returned reference
// stays usable. The caller must hold the scheduler lock because this mutates the shared map.
Queue& QueueOf(DWORD thread) {
  auto& slot = Windows().queues[thread];
  if (!slot) slot = std::make_unique<Queue>();
  return *slot;
}

// ---- System facts ----
struct Facts {
  std::mutex mutex;
  plat::system::ConsoleSessionInfo session;
  // The version reported through the file version resource. reset restores these same four values.
  DWORD version[4] = {10, 0, 26100, 1};
  plat::system::VersionResource resource = plat::system::VersionResource::Present;
  bool allocFails = false;
};
Facts& System() {
  static Facts facts;
  return facts;
}

// Copies the matching registrations while holding the power mutex and runs the callbacks only
// after the lock is released, so a callback can call PowerSettingRegisterNotification or
// PowerSettingUnregisterNotification without blocking on the non-recursive mutex. When withSetting
// is false, every registration matches regardless of its GUID, and each callback receives a null
// setting pointer. The return value is the number of callbacks invoked.
std::size_t RaisePower(ULONG type, const GUID& setting, const std::vector<std::uint8_t>& data, bool withSetting) {
  std::vector<PowerRegistration> targets;
  {
    std::lock_guard<std::mutex> lock(Power().mutex);
    for (auto& [handle, r] : Power().registrations)
      if (r.setting == setting || !withSetting) targets.push_back(r);
  }
  // Sizes the record so Data always has at least one byte. A 4-byte payload gives offsetof(Data) +
  // 4 bytes with DataLength 4. An empty payload gives offsetof(Data) + 1 zeroed byte with
  // DataLength 0.
  std::vector<std::uint8_t> record(offsetof(POWERBROADCAST_SETTING, Data) + (data.empty() ? 1 : data.size()), 0);
  auto* broadcast = reinterpret_cast<POWERBROADCAST_SETTING*>(record.data());
  broadcast->PowerSetting = setting;
  broadcast->DataLength = static_cast<DWORD>(data.size());
  if (!data.empty()) std::memcpy(record.data() + offsetof(POWERBROADCAST_SETTING, Data), data.data(), data.size());
  for (const auto& r : targets) r.callback(r.context, type, withSetting ? broadcast : nullptr);
  return targets.size();
}

}  // namespace

// ---- Power-setting notifications ----

DWORD PowerSettingRegisterNotification(LPCGUID settingGuid, DWORD flags, HANDLE recipient,
                                       PHPOWERNOTIFY registrationHandle) {
  // Only callback-style delivery is supported. Any other flags value is rejected before the
  // recipient is read.
  if (!settingGuid || !recipient || !registrationHandle || flags != DEVICE_NOTIFY_CALLBACK)
    return ERROR_INVALID_PARAMETER;
  auto* params = static_cast<DEVICE_NOTIFY_SUBSCRIBE_PARAMETERS*>(recipient);
  if (!params->Callback) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(Power().mutex);
  if (Power().registerResult != ERROR_SUCCESS) return Power().registerResult;
  const std::uintptr_t handle = Power().next++;
  Power().registrations[handle] = PowerRegistration{*settingGuid, params->Callback, params->Context};
  *registrationHandle = reinterpret_cast<HPOWERNOTIFY>(handle);
  return ERROR_SUCCESS;
}

DWORD PowerSettingUnregisterNotification(HPOWERNOTIFY registrationHandle) {
  std::lock_guard<std::mutex> lock(Power().mutex);
  return Power().registrations.erase(reinterpret_cast<std::uintptr_t>(registrationHandle)) != 0 ? ERROR_SUCCESS
                                                                                                : ERROR_INVALID_HANDLE;
}

// ---- Windows and messages ----

ATOM RegisterClassExA(const WNDCLASSEXA* windowClass) {
  if (!windowClass || windowClass->cbSize != sizeof(WNDCLASSEXA) || !windowClass->lpszClassName ||
      !windowClass->lpfnWndProc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto lock = plat::sched::Lock();
  auto& classes = Windows().classes;
  if (classes.count(windowClass->lpszClassName) != 0) {
    SetLastError(1410);  // ERROR_CLASS_ALREADY_EXISTS
    return 0;
  }
  classes[windowClass->lpszClassName] = WindowClass{windowClass->lpfnWndProc};
  // The atom is derived from the number of registered classes. The first class on an empty table
  // yields 0xC001 and the second yields 0xC002.
  return static_cast<ATOM>(0xC000 + classes.size());
}

BOOL UnregisterClassA(LPCSTR className, HINSTANCE) {
  if (!className) return FALSE;
  auto lock = plat::sched::Lock();
  return Windows().classes.erase(className) != 0 ? TRUE : FALSE;
}

HWND CreateWindowExA(DWORD, LPCSTR className, LPCSTR, DWORD, int, int, int, int, HWND, HMENU, HINSTANCE, LPVOID) {
  if (!className) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto lock = plat::sched::Lock();
  WindowState& w = Windows();
  auto it = w.classes.find(className);
  if (it == w.classes.end()) {
    SetLastError(1411);  // ERROR_CANNOT_FIND_WND_CLASS
    return nullptr;
  }
  const std::uintptr_t handle = w.next++;
  w.windows[handle] = Window{className, it->second.proc, plat::sched::CurrentThreadId()};
  // Creates the owning thread's queue now, so a message posted before that thread's first
  // GetMessageA has somewhere to go.
  QueueOf(plat::sched::CurrentThreadId());
  return reinterpret_cast<HWND>(handle);
}

BOOL DestroyWindow(HWND window) {
  auto lock = plat::sched::Lock();
  return Windows().windows.erase(reinterpret_cast<std::uintptr_t>(window)) != 0 ? TRUE : FALSE;
}

// Always reports that the window was previously hidden.
BOOL ShowWindow(HWND, int) { return FALSE; }  // "was not visible"

BOOL GetMessageA(LPMSG message, HWND, UINT, UINT) {
  if (!message) return -1;
  const DWORD self = plat::sched::CurrentThreadId();
  auto lock = plat::sched::Lock();
  Queue& q = QueueOf(self);
  plat::sched::WaitList* lists[] = {&q.waiters};
  // Blocks under the scheduler lock until the queue is non-empty. PostMessageA and PostQuitMessage
  // wake this thread through waiters. The window and range filters are ignored, so the oldest
  // message is always taken.
  plat::sched::Wait(lock, lists, plat::sched::kForever, [&] { return !q.messages.empty(); });
  *message = q.messages.front();
  q.messages.pop_front();
  // Returns FALSE only for WM_QUIT, so a standard GetMessage loop exits after PostQuitMessage. A
  // null output pointer returns -1 instead.
  return message->message == WM_QUIT ? FALSE : TRUE;
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessageA(const MSG* message) {
  // Messages without a window, such as the WM_QUIT posted by PostQuitMessage, are not dispatched
  // and return 0.
  if (!message || !message->hwnd) return 0;
  WNDPROC proc = nullptr;
  {
    auto lock = plat::sched::Lock();
    auto it = Windows().windows.find(reinterpret_cast<std::uintptr_t>(message->hwnd));
    if (it != Windows().windows.end()) proc = it->second.proc;
  }
  // The window procedure runs after the scheduler lock is released. This lets it call PostMessageA
  // or CreateWindowExA, which take that lock themselves.
  return proc ? proc(message->hwnd, message->message, message->wParam, message->lParam) : 0;
}

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto lock = plat::sched::Lock();
  auto it = Windows().windows.find(reinterpret_cast<std::uintptr_t>(window));
  if (it == Windows().windows.end()) {
    SetLastError(1400);  // ERROR_INVALID_WINDOW_HANDLE
    return FALSE;
  }
  Queue& q = QueueOf(it->second.thread);
  // The time stamp is the platform clock in milliseconds, truncated to 32 bits. The cursor point
  // is always zero.
  q.messages.push_back(MSG{window, message, wParam, lParam, static_cast<DWORD>(plat::detail::NowMs()), {0, 0}});
  q.waiters.notifyAll();
  return TRUE;
}

void PostQuitMessage(int exitCode) {
  auto lock = plat::sched::Lock();
  Queue& q = QueueOf(plat::sched::CurrentThreadId());
  // The exit code travels in wParam. A null hwnd marks the message as belonging to the thread
  // rather than to a window.
  q.messages.push_back(MSG{nullptr, WM_QUIT, static_cast<WPARAM>(exitCode), 0, 0, {0, 0}});
  q.waiters.notifyAll();
}

LRESULT DefWindowProcA(HWND, UINT, WPARAM, LPARAM) { return 0; }

HMODULE GetModuleHandleA(LPCSTR moduleName) {
  // A null name returns the address of this static as a stable non-null handle for the current
  // module. Any named module returns null.
  static int self;
  return moduleName ? nullptr : &self;
}

// Offsets the index by one so index 0 still yields a non-null brush handle (1).
HBRUSH GetSysColorBrush(int index) { return reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(index + 1)); }

// ---- Sessions ----

BOOL WTSRegisterSessionNotification(HWND window, DWORD) {
  auto lock = plat::sched::Lock();
  auto it = Windows().windows.find(reinterpret_cast<std::uintptr_t>(window));
  if (it == Windows().windows.end()) return FALSE;
  it->second.sessionNotify = true;
  return TRUE;
}

BOOL WTSUnRegisterSessionNotification(HWND window) {
  auto lock = plat::sched::Lock();
  auto it = Windows().windows.find(reinterpret_cast<std::uintptr_t>(window));
  if (it == Windows().windows.end()) return FALSE;
  it->second.sessionNotify = false;
  return TRUE;
}

DWORD WTSGetActiveConsoleSessionId() { return plat::system::consoleSessionId(); }

BOOL WTSQuerySessionInformationA(HANDLE, DWORD, WTS_INFO_CLASS infoClass, LPSTR* buffer, DWORD* bytesReturned) {
  if (!buffer || !bytesReturned || infoClass != WTSSessionInfoEx) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  plat::system::ConsoleSessionInfo info;
  {
    std::lock_guard<std::mutex> lock(System().mutex);
    // Copies the session facts under the system mutex, so the rest of the call works on a
    // consistent snapshot.
    info = System().session;
  }
  if (info.queryFails) {
    SetLastError(ERROR_NOT_FOUND);
    return FALSE;
  }
  // The record is allocated with calloc. The caller must release it with WTSFreeMemory, which
  // calls free.
  auto* record = static_cast<WTSINFOEXA*>(std::calloc(1, sizeof(WTSINFOEXA)));
  if (!record) return FALSE;
  record->Level = info.level;
  record->Data.WTSInfoExLevel1.SessionId = plat::system::consoleSessionId();
  record->Data.WTSInfoExLevel1.SessionFlags = info.sessionFlags;
  *buffer = reinterpret_cast<LPSTR>(record);
  *bytesReturned = info.empty ? 0 : static_cast<DWORD>(sizeof(WTSINFOEXA));
  return TRUE;
}

void WTSFreeMemory(PVOID memory) { std::free(memory); }

// ---- File version resources ----
// The resource block: "VRES" then the VS_FIXEDFILEINFO.

DWORD GetFileVersionInfoSizeA(LPCSTR fileName, LPDWORD handle) {
  if (handle) *handle = 0;
  // Only the NTDLL path has a version resource, matched case-insensitively. Every other name fails
  // as a missing file.
  if (!fileName || strcasecmp(fileName, kNtdllPath) != 0) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  std::lock_guard<std::mutex> lock(System().mutex);
  if (System().resource == plat::system::VersionResource::Absent) {
    SetLastError(1813);  // ERROR_RESOURCE_TYPE_NOT_FOUND
    return 0;
  }
  // The block is the 4-byte magic followed directly by the fixed-info structure.
  return static_cast<DWORD>(sizeof kResourceMagic + sizeof(VS_FIXEDFILEINFO));
}

BOOL GetFileVersionInfoA(LPCSTR fileName, DWORD, DWORD length, LPVOID data) {
  // The size check runs before this function takes the system mutex. GetFileVersionInfoSizeA locks
  // that same non-recursive mutex itself, so it must not be called while the mutex is held.
  const DWORD size = GetFileVersionInfoSizeA(fileName, nullptr);
  if (size == 0 || !data || length < size) return FALSE;
  std::lock_guard<std::mutex> lock(System().mutex);
  if (System().resource == plat::system::VersionResource::Unreadable) {
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  VS_FIXEDFILEINFO info{};
  // In NoFixedInfo mode the block is still written, but with a zero signature, so VerQueryValueA
  // later rejects it.
  info.dwSignature = System().resource == plat::system::VersionResource::NoFixedInfo ? 0 : kFixedInfoSignature;
  info.dwStrucVersion = 0x00010000;
  const DWORD* v = System().version;
  // Packs two 16-bit parts per DWORD. The default 10.0.26100.1 gives MS = 0x000A0000 and LS =
  // (26100 << 16) | 1 = 0x65F40001.
  info.dwProductVersionMS = (v[0] << 16) | (v[1] & 0xFFFF);
  info.dwProductVersionLS = (v[2] << 16) | (v[3] & 0xFFFF);
  info.dwFileVersionMS = info.dwProductVersionMS;
  info.dwFileVersionLS = info.dwProductVersionLS;
  std::memcpy(data, kResourceMagic, sizeof kResourceMagic);
  std::memcpy(static_cast<std::uint8_t*>(data) + sizeof kResourceMagic, &info, sizeof info);
  return TRUE;
}

BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* buffer, UINT* length) {
  // Only the root query "\\" is answered. Any other sub-block, such as a string table path, fails.
  if (!block || !subBlock || !buffer || !length || std::strcmp(subBlock, "\\") != 0) return FALSE;
  if (std::memcmp(block, kResourceMagic, sizeof kResourceMagic) != 0) return FALSE;
  auto* info = reinterpret_cast<VS_FIXEDFILEINFO*>(
      const_cast<std::uint8_t*>(static_cast<const std::uint8_t*>(block) + sizeof kResourceMagic));
  if (info->dwSignature != kFixedInfoSignature) return FALSE;
  *buffer = info;
  *length = sizeof(VS_FIXEDFILEINFO);
  return TRUE;
}

// ---- Committed memory ----

LPVOID VirtualAlloc(LPVOID, SIZE_T size, DWORD allocationType, DWORD) {
  {
    std::lock_guard<std::mutex> lock(System().mutex);
    // The failure switch and the arguments are checked under the mutex. The allocation itself
    // happens outside it and is zero-filled. Reserve-only requests without MEM_COMMIT fail.
    if (System().allocFails || size == 0 || (allocationType & MEM_COMMIT) == 0) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
  }
  return std::calloc(1, size);
}

BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD freeType) {
  // Accepts only a full release with size 0, matching how VirtualAlloc hands out whole calloc
  // blocks.
  if (!address || size != 0 || freeType != MEM_RELEASE) return FALSE;
  std::free(address);
  return TRUE;
}

// ---- The system-events source ----

namespace plat::system {

std::size_t raiseDisplayState(DWORD state) {
  // The display state is sent as a 4-byte payload in host byte order, to registrations for the
  // console display GUID only.
  std::vector<std::uint8_t> data(sizeof state);
  std::memcpy(data.data(), &state, sizeof state);
  return RaisePower(PBT_POWERSETTINGCHANGE, GUID_CONSOLE_DISPLAY_STATE, data, true);
}

std::size_t raisePowerSetting(ULONG type, const GUID& setting, const std::vector<std::uint8_t>& data,
                              bool withSetting) {
  return RaisePower(type, setting, data, withSetting);
}

std::size_t powerRegistrations() {
  std::lock_guard<std::mutex> lock(Power().mutex);
  return Power().registrations.size();
}

void setPowerRegisterResult(DWORD error) {
  std::lock_guard<std::mutex> lock(Power().mutex);
  Power().registerResult = error;
}

std::size_t raiseSessionChange(WPARAM event, DWORD sessionId) {
  std::vector<HWND> targets;
  {
    auto lock = sched::Lock();
    // Collects targets under the scheduler lock, then posts after releasing it, because
    // PostMessageA takes that lock itself.
    for (auto& [handle, w] : Windows().windows)
      if (w.sessionNotify) targets.push_back(reinterpret_cast<HWND>(handle));
  }
  for (HWND window : targets) PostMessageA(window, WM_WTSSESSION_CHANGE, event, static_cast<LPARAM>(sessionId));
  return targets.size();
}

std::size_t sessionWindows() {
  auto lock = sched::Lock();
  std::size_t n = 0;
  for (auto& [handle, w] : Windows().windows) n += w.sessionNotify ? 1 : 0;
  return n;
}

void setConsoleSessionInfo(const ConsoleSessionInfo& info) {
  std::lock_guard<std::mutex> lock(System().mutex);
  System().session = info;
}

void setConsoleLocked(bool locked) {
  ConsoleSessionInfo info;
  // Builds from a default ConsoleSessionInfo, so every field except sessionFlags is reset to its
  // default.
  info.sessionFlags = locked ? WTS_SESSIONSTATE_LOCK : WTS_SESSIONSTATE_UNLOCK;
  setConsoleSessionInfo(info);
}

// The session id is fixed. Both WTSGetActiveConsoleSessionId and the WTSINFOEX record report it.
DWORD consoleSessionId() { return 1; }

void setWindowsVersion(DWORD major, DWORD minor, DWORD build, DWORD revision) {
  std::lock_guard<std::mutex> lock(System().mutex);
  System().version[0] = major;
  System().version[1] = minor;
  System().version[2] = build;
  System().version[3] = revision;
}

void setVersionResource(VersionResource mode) {
  std::lock_guard<std::mutex> lock(System().mutex);
  System().resource = mode;
}

void setVirtualAllocFails(bool fails) {
  std::lock_guard<std::mutex> lock(System().mutex);
  System().allocFails = fails;
}

void reset() {
  {
    std::lock_guard<std::mutex> lock(System().mutex);
    System().session = ConsoleSessionInfo{};
    const DWORD v[4] = {10, 0, 26100, 1};
    std::memcpy(System().version, v, sizeof v);
    System().resource = VersionResource::Present;
    System().allocFails = false;
  }
  // These setters lock the power state themselves, so they run after the system mutex has been
  // released.
  setPowerRegisterResult(ERROR_SUCCESS);
  setSuspendResumeRegisterResult(ERROR_SUCCESS);
}

}  // namespace plat::system

// The reader watchdog service.
//
// Three kinds of threads meet here: the service thread (the polling loop), the thread that delivers display-state
// notifications and the one that delivers suspend/resume notifications. The flags, the debounce, the ticks and
// the cached event handle are atomics; a device check and its re-enumeration run under one lock, so that the
// display-on check and the loop's check never interleave one's disable with the other's enable of a device.
#include "service/sensorwatch.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

namespace {

constexpr const char* kReaderClass = "Biometric";
constexpr const char* kReaderIds[] = {"VID_7C1E", "VEN_VLX"};
constexpr const char* kUsbClass = "usb";
constexpr const char* kUnknownUsbId = "VID_0000";
constexpr ULONG kRestartProblems[] = {CM_PROB_FAILED_START, CM_PROB_FAILED_ADD, CM_PROB_FAILED_DRIVER_ENTRY,
                                      CM_PROB_FAILED_POST_START};
constexpr DWORD kInstanceIdChars = 1024;

std::atomic<bool> g_displayOn{false};
std::atomic<bool> g_resetAllowed{false};
std::atomic<int> g_checkDebounce{0};
std::atomic<DWORD> g_displayOnTick{0};
std::atomic<DWORD> g_startTick{0};
std::atomic<HANDLE> g_event{nullptr};
std::atomic<bool> g_paused{false};
std::atomic<HANDLE> g_stopEvent{nullptr};
std::atomic<HPOWERNOTIFY> g_displayRegistration{nullptr};
std::atomic<HPOWERNOTIFY> g_suspendRegistration{nullptr};

// The service status record and its handle.
std::mutex g_statusMutex;
SERVICE_STATUS g_status{};
SERVICE_STATUS_HANDLE g_statusHandle = nullptr;

// The device checks: one at a time (a platform lock, so that a waiting thread counts as blocked on the virtual
// clock). Readers the watchdog disabled and could not enable again are kept here until they are enabled.
struct CheckLock {
  CRITICAL_SECTION cs;
  CheckLock() { InitializeCriticalSection(&cs); }
};
CRITICAL_SECTION* CheckSection() {
  static CheckLock lock;
  return &lock.cs;
}
std::set<std::string> g_leftDisabled;  // under the check lock

bool Contains(const char* text, const char* part) { return std::strstr(text, part) != nullptr; }

bool IsReaderId(const char* id) {
  for (const char* part : kReaderIds)
    if (Contains(id, part)) return true;
  return false;
}

bool IsRestartProblem(ULONG problem) {
  for (ULONG p : kRestartProblems)
    if (p == problem) return true;
  return false;
}

void PrintLastError() {
  std::printf("%u\n", static_cast<unsigned>(GetLastError()));
  std::fflush(stdout);
}

// Sets the current state and reports it; a failed report prints its error number.
void ReportStatus(DWORD state) {
  std::lock_guard<std::mutex> lock(g_statusMutex);
  g_status.dwCurrentState = state;
  if (!SetServiceStatus(g_statusHandle, &g_status)) PrintLastError();
}

DWORD CurrentState() {
  std::lock_guard<std::mutex> lock(g_statusMutex);
  return g_status.dwCurrentState;
}

// Calls fn for each present device of the setup class with its instance id; the list stays open meanwhile.
template <class Fn>
void ForEachDevice(const char* className, Fn fn) {
  GUID classGuid{};
  DWORD required = 0;
  if (!SetupDiClassGuidsFromNameA(className, &classGuid, 1, &required)) return;
  HDEVINFO list = SetupDiGetClassDevsA(&classGuid, nullptr, nullptr, DIGCF_PRESENT);
  if (list == INVALID_HANDLE_VALUE) return;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  for (DWORD i = 0; SetupDiEnumDeviceInfo(list, i, &device); ++i) {
    char id[kInstanceIdChars] = {};
    if (!SetupDiGetDeviceInstanceIdA(list, &device, id, kInstanceIdChars, nullptr)) continue;
    fn(list, &device, id);
  }
  SetupDiDestroyDeviceInfoList(list);
}

// The reader's restart: disable, a pause, enable. A reader whose enable failed is remembered.
void RestartReader(HDEVINFO list, PSP_DEVINFO_DATA device, const std::string& id) {
  const DWORD disabled = ChangeDeviceState(list, device, kSrvcDisable);
  Sleep(kSrvcRestartPauseMs);
  const DWORD enabled = ChangeDeviceState(list, device, kSrvcEnable);
  if (enabled == ERROR_SUCCESS)
    g_leftDisabled.erase(id);
  else if (disabled == ERROR_SUCCESS)
    g_leftDisabled.insert(id);
}

// Asks the configuration manager to enumerate the device tree again from its root.
void RefreshDeviceManager() {
  SrvcLog(2, "[ Srvc ] I refresh deviceMgr");
  DEVINST root = 0;
  if (CM_Locate_DevNodeA(&root, nullptr, CM_LOCATE_DEVNODE_NORMAL) != CR_SUCCESS) {
    SrvcLog(4, "[ Srvc ] E CM_Locate_DevNodeA failed");
    return;
  }
  if (CM_Reenumerate_DevNode(root, 0) != CR_SUCCESS) SrvcLog(4, "[ Srvc ] E CM_Reenumerate_DevNode failed");
}

// One device check with its re-enumeration; fromLoop: the loop's check, which re-enumerates only within the
// window after a display-on. Held while the service is paused.
void RunCheck(bool fromLoop) {
  EnterCriticalSection(CheckSection());
  if (!g_paused.load() && !CheckReaderDevice()) {
    const bool inWindow = GetTickCount() - g_displayOnTick.load() <= kSrvcRefreshWindowMs;
    if (!fromLoop || inWindow) RefreshDeviceManager();
  }
  LeaveCriticalSection(CheckSection());
}

// Takes one cycle off the debounce; true when there was one to take.
bool TakeDebounce() {
  int debounce = g_checkDebounce.load();
  while (debounce > 0 && !g_checkDebounce.compare_exchange_weak(debounce, debounce - 1)) {
  }
  return debounce > 0;
}

void UnregisterPower() {
  if (HPOWERNOTIFY h = g_displayRegistration.exchange(nullptr)) PowerSettingUnregisterNotification(h);
  if (HPOWERNOTIFY h = g_suspendRegistration.exchange(nullptr)) PowerUnregisterSuspendResumeNotification(h);
}

DEVICE_NOTIFY_SUBSCRIBE_PARAMETERS g_displayParams{DisplayStateCallback, nullptr};
DEVICE_NOTIFY_SUBSCRIBE_PARAMETERS g_suspendParams{SuspendResumeCallback, nullptr};

}  // namespace

void SrvcLog(int level, const char* format, ...) {
  if (level <= 1 || !format) return;
  char line[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  OutputDebugStringA(line);
}

int SrvcMain(int argc, char** argv) {
  SrvcLog(2, "[ Srvc ] I fp deamon start,argc=%d", argc);
  g_startTick.store(GetTickCount());
  for (int i = 0; i < argc; ++i) SrvcLog(2, "[ Srvc ] I argv=%s", argv[i] ? argv[i] : "");
  if (argc > 1 && argv[1] && Contains(argv[1], "USER_MODE")) {
    SrvcLog(2, "[ Srvc ] I I'm in user sesssion");
    for (;;) Sleep(1000);
  }

  SrvcLog(2, "[ Srvc ] I kq_PowerNotificationInit start");
  HPOWERNOTIFY registration = nullptr;
  DWORD error = PowerSettingRegisterNotification(&GUID_CONSOLE_DISPLAY_STATE, DEVICE_NOTIFY_CALLBACK, &g_displayParams,
                                                 &registration);
  if (error != ERROR_SUCCESS)
    SrvcLog(4, "[ Srvc ] E Failed to register for power state notifications, hr = 0x%x",
            static_cast<unsigned>(HRESULT_FROM_WIN32(error)));
  else
    g_displayRegistration.store(registration);
  registration = nullptr;
  error = PowerRegisterSuspendResumeNotification(DEVICE_NOTIFY_CALLBACK, &g_suspendParams, &registration);
  if (error != ERROR_SUCCESS)
    SrvcLog(1, "Failed to register for power resume notifications, hr = 0x%x",
            static_cast<unsigned>(HRESULT_FROM_WIN32(error)));
  else
    g_suspendRegistration.store(registration);

  WCHAR name[] = u"DuruRuViri";
  const SERVICE_TABLE_ENTRYW table[] = {{name, ServiceMain}, {nullptr, nullptr}};
  StartServiceCtrlDispatcherW(table);
  UnregisterPower();  // the service removed them unless the dispatcher could not run it
  return 0;
}

void WINAPI ServiceMain(DWORD, LPWSTR*) {
  HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  g_stopEvent.store(stop);
  g_paused.store(false);
  {
    std::lock_guard<std::mutex> lock(g_statusMutex);
    g_status = SERVICE_STATUS{kSrvcServiceType, SERVICE_START_PENDING, kSrvcControlsAccepted, 0, 0, 0, 0};
    g_statusHandle = RegisterServiceCtrlHandlerW(kSrvcServiceNameW, ServiceCtrlHandler);
    if (!g_statusHandle) PrintLastError();
  }
  ReportStatus(SERVICE_START_PENDING);
  ReportStatus(SERVICE_RUNNING);

  while (WaitForSingleObject(stop, kSrvcLoopMs) == WAIT_TIMEOUT) {
    SrvcLog(1, "[ Srvc ] D check_device_debounce = %d", g_checkDebounce.load());
    if (g_paused.load() || TakeDebounce()) continue;
    RunCheck(/*fromLoop=*/true);
  }

  // Stopping: no new notifications, a display-on check in progress runs to its end, then the service stops.
  UnregisterPower();
  EnterCriticalSection(CheckSection());
  LeaveCriticalSection(CheckSection());
  g_stopEvent.store(nullptr);
  ReportStatus(SERVICE_STOPPED);
  CloseHandle(stop);
}

void WINAPI ServiceCtrlHandler(DWORD control) {
  const DWORD state = CurrentState();
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      if (state == SERVICE_STOP_PENDING || state == SERVICE_STOPPED) break;
      ReportStatus(SERVICE_STOP_PENDING);
      if (HANDLE stop = g_stopEvent.load()) SetEvent(stop);
      break;
    case SERVICE_CONTROL_PAUSE:
      if (state != SERVICE_RUNNING) break;
      g_paused.store(true);
      ReportStatus(SERVICE_PAUSED);
      break;
    case SERVICE_CONTROL_CONTINUE:
      if (state != SERVICE_PAUSED) break;
      g_paused.store(false);
      ReportStatus(SERVICE_RUNNING);
      break;
    default: break;
  }
}

ULONG CALLBACK DisplayStateCallback(PVOID, ULONG type, PVOID setting) {
  if (type != PBT_POWERSETTINGCHANGE) {
    SrvcLog(2, "[ Srvc ] I received an unexpected notification with type 0x%08X.", static_cast<unsigned>(type));
    return 0;
  }
  if (!setting) {
    SrvcLog(2, "[ Srvc ] I received a null Setting parameter.");
    return 0;
  }
  const auto* broadcast = static_cast<const POWERBROADCAST_SETTING*>(setting);
  if (!(broadcast->PowerSetting == GUID_CONSOLE_DISPLAY_STATE) || broadcast->DataLength != sizeof(DWORD)) {
    SrvcLog(2, "[ Srvc ] I received an unexpected power notification.");
    return 0;
  }
  DWORD state = 0;
  std::memcpy(&state, broadcast->Data, sizeof state);
  switch (state) {
    case 0:
      g_displayOn.store(false);
      g_resetAllowed.store(false);
      g_checkDebounce.store(0);
      SrvcLog(1, "[ Srvc ] D The display is off.");
      break;
    case 1:
      g_checkDebounce.store(1);
      g_displayOn.store(true);
      g_resetAllowed.store(true);
      g_displayOnTick.store(GetTickCount());
      SrvcLog(1, "[ Srvc ] D The display is on.");
      RunCheck(/*fromLoop=*/false);
      break;
    case 2: SrvcLog(2, "[ Srvc ] I The display is dimmed."); break;
    default: break;
  }
  return 0;
}

ULONG CALLBACK SuspendResumeCallback(PVOID, ULONG type, PVOID) {
  switch (type) {
    case PBT_APMSUSPEND: {
      SrvcLog(2, "[ Srvc ] I PBT_APMSUSPEND");
      HANDLE event = OpenEventW(EVENT_ALL_ACCESS, FALSE, kSrvcEventName);
      if (!event) {
        SrvcLog(2, "[ Srvc ] I OpenEvent failed");
        break;
      }
      SrvcLog(2, "[ Srvc ] I OpenEvent success");
      g_event.store(event);
      SetEvent(event);
      if (CloseHandle(event))
        SrvcLog(2, "[ Srvc ] I close hEvent success.");
      else
        SrvcLog(4, "[ Srvc ] E close hEvent fail 0x%x", static_cast<unsigned>(GetLastError()));
      g_event.store(nullptr);
      break;
    }
    case PBT_APMRESUMESUSPEND: SrvcLog(2, "[ Srvc ] I  PBT_APMRESUMESUSPEND "); break;
    case PBT_APMPOWERSTATUSCHANGE: SrvcLog(2, "[ Srvc ] I PBT_APMPOWERSTATUSCHANGE "); break;
    case PBT_APMRESUMEAUTOMATIC: SrvcLog(2, "[ Srvc ] I PBT_APMRESUMEAUTOMATIC "); break;
    default: break;
  }
  return 0;
}

bool CheckReaderDevice() {
  bool found = false;
  ForEachDevice(kReaderClass, [&](HDEVINFO list, PSP_DEVINFO_DATA device, const char* id) {
    if (!IsReaderId(id)) return;
    found = true;
    ULONG status = 0, problem = 0;
    if (CM_Get_DevNode_Status(&status, &problem, device->DevInst, 0) != CR_SUCCESS) return;
    if (IsRestartProblem(problem)) {
      SrvcLog(3, "[ Srvc ] W device YB happend ,errcode=%d,restart device", static_cast<int>(problem));
      RestartReader(list, device, id);
    } else if (problem == CM_PROB_DISABLED && g_leftDisabled.count(id) != 0) {
      // Disabled by an earlier restart whose enable failed: enable it again.
      SrvcLog(3, "[ Srvc ] W device YB happend ,errcode=%d,restart device", static_cast<int>(problem));
      if (ChangeDeviceState(list, device, kSrvcEnable) == ERROR_SUCCESS) g_leftDisabled.erase(id);
    }
  });
  if (found) return true;

  if (!g_displayOn.load() || !g_resetAllowed.load() || GetTickCount() - g_startTick.load() <= kSrvcStartGraceMs)
    return false;
  SrvcLog(1, "[ Srvc ] D reboot usbhub");
  if (!g_resetAllowed.exchange(false)) return false;  // another check took this display-on's pass
  bool reset = false;
  ForEachDevice(kUsbClass, [&](HDEVINFO list, PSP_DEVINFO_DATA device, const char* id) {
    if (!Contains(id, kUnknownUsbId)) return;
    SrvcLog(1, "[ Srvc ] D fingerprint unknown device, %s\n", id);
    ChangeDeviceState(list, device, kSrvcDisable);
    Sleep(kSrvcUnknownPauseMs);
    ChangeDeviceState(list, device, kSrvcEnable);
    SrvcLog(1, "[ Srvc ] D wait unknown device ready\n");
    Sleep(kSrvcUnknownSettleMs);
    reset = true;
  });
  return reset;
}

DWORD ChangeDeviceState(HDEVINFO deviceList, PSP_DEVINFO_DATA device, int state) {
  // One property change: set the class-install parameters, then call the class installer. 0 or the error.
  auto step = [&](DWORD change, DWORD scope) -> DWORD {
    SP_PROPCHANGE_PARAMS params{};
    params.ClassInstallHeader.cbSize = sizeof(SP_CLASSINSTALL_HEADER);
    params.ClassInstallHeader.InstallFunction = DIF_PROPERTYCHANGE;
    params.StateChange = change;
    params.Scope = scope;
    params.HwProfile = 0;
    if (SetupDiSetClassInstallParamsA(deviceList, device, &params.ClassInstallHeader, sizeof params) &&
        SetupDiCallClassInstaller(DIF_PROPERTYCHANGE, deviceList, device))
      return ERROR_SUCCESS;
    const DWORD error = GetLastError();
    return error == ERROR_SUCCESS ? ERROR_GEN_FAILURE : error;
  };
  DWORD error = ERROR_SUCCESS;
  if (state == kSrvcEnable) {
    // The global enable's outcome is not judged: the config-specific enable, which undoes the restart's own
    // (config-specific) disable, runs whatever it gave, and its outcome is the result.
    (void)step(DICS_ENABLE, DICS_FLAG_GLOBAL);
    error = step(DICS_ENABLE, DICS_FLAG_CONFIGSPECIFIC);
  } else if (state == kSrvcDisable) {
    error = step(DICS_DISABLE, DICS_FLAG_CONFIGSPECIFIC);
  } else {
    return ERROR_INVALID_PARAMETER;
  }
  if (error != ERROR_SUCCESS) {
    SrvcLog(4, "[ Srvc ] E  fail to invoke DIF_PROPERTYCHANGE:%d\n", static_cast<int>(error));
    return error;
  }
  SP_DEVINSTALL_PARAMS_A install{};
  install.cbSize = sizeof install;
  if (SetupDiGetDeviceInstallParamsA(deviceList, device, &install) &&
      (install.Flags & (DI_NEEDREBOOT | DI_NEEDRESTART)) != 0)
    SrvcLog(4, "[ Srvc ] E  need to reboot");
  else
    SrvcLog(2, "[ Srvc ] I restart driver succeed\n");
  return ERROR_SUCCESS;
}

namespace sensorwatch {

void ResetState() {
  g_displayOn.store(false);
  g_resetAllowed.store(false);
  g_checkDebounce.store(0);
  g_displayOnTick.store(0);
  g_startTick.store(GetTickCount());
  g_event.store(nullptr);
  g_paused.store(false);
  g_stopEvent.store(nullptr);
  g_displayRegistration.store(nullptr);
  g_suspendRegistration.store(nullptr);
  {
    std::lock_guard<std::mutex> lock(g_statusMutex);
    g_status = SERVICE_STATUS{};
    g_statusHandle = nullptr;
  }
  EnterCriticalSection(CheckSection());
  g_leftDisabled.clear();
  LeaveCriticalSection(CheckSection());
}

}  // namespace sensorwatch

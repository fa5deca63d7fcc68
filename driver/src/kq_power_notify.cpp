// Display, session and suspend notifications, the console lock state and the Windows version.
#include "src/kq_power_notify.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "src/kq_drv_log.h"
#include "src/kq_drv_ops.h"
#include "src/kq_drv_state.h"
#include "src/kq_sc_cmd.h"

namespace {

std::atomic<CBiometricDevice*> g_notificationContext{nullptr};
HPOWERNOTIFY g_displayRegistration = nullptr;
DEVICE_NOTIFY_SUBSCRIBE_PARAMETERS g_displaySubscription{};

HRESULT hresultFromWin32(DWORD error) {
  return static_cast<HRESULT>(error) <= 0 ? static_cast<HRESULT>(error)
                                          : static_cast<HRESULT>(0x80070000u | (error & 0xFFFFu));
}

}  // namespace

CBiometricDevice* kq_notification_context() { return g_notificationContext; }
void kq_set_notification_context(CBiometricDevice* ctx) { g_notificationContext = ctx; }

// ---- Windows version ----

bool GetNtVersionNumbers(CBiometricDevice*, uint32_t* major, uint32_t* minor, uint32_t* build, uint32_t* revision) {
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeA(KQ_NTDLL_PATH, &handle);
  if (size == 0) {
    *major = *minor = *build = *revision = 0;
    return false;
  }
  void* block = VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (block == nullptr) {
    KQ_DRV_ERR("CBiometricDevice::GetNtVersionNumbers", "VirtualAlloc fail");
    return false;
  }
  VS_FIXEDFILEINFO info{};
  void* fixed = nullptr;
  UINT fixedLength = 0;
  if (GetFileVersionInfoA(KQ_NTDLL_PATH, handle, size, block) && VerQueryValueA(block, "\\", &fixed, &fixedLength))
    std::memcpy(&info, fixed, fixedLength < sizeof info ? fixedLength : sizeof info);
  VirtualFree(block, 0, MEM_RELEASE);
  *major = info.dwProductVersionMS >> 16;
  *minor = info.dwProductVersionMS & 0xFFFF;
  *build = info.dwProductVersionLS >> 16;
  *revision = info.dwProductVersionLS & 0xFFFF;
  return true;
}

// ---- Display ----

NTSTATUS kq_PowerNotificationInit(CBiometricDevice* ctx) {
  g_displaySubscription.Callback = PowerNotificationCallback;
  g_displaySubscription.Context = ctx;
  const DWORD error = PowerSettingRegisterNotification(&GUID_CONSOLE_DISPLAY_STATE, DEVICE_NOTIFY_CALLBACK,
                                                       &g_displaySubscription, &g_displayRegistration);
  if (error != ERROR_SUCCESS) {
    g_displayRegistration = nullptr;
    KQ_DRV_ERR("CBiometricDevice::kq_PowerNotificationInit",
               "Failed to register for power state notifications, hr = 0x%x",
               static_cast<unsigned>(hresultFromWin32(error)));
  }
  return STATUS_SUCCESS;
}

NTSTATUS kq_PowerNotificationDeInit(CBiometricDevice*) {
  if (g_displayRegistration == nullptr) return STATUS_SUCCESS;
  const DWORD error = PowerSettingUnregisterNotification(g_displayRegistration);
  g_displayRegistration = nullptr;
  if (error != ERROR_SUCCESS) {
    KQ_DRV_ERR("CBiometricDevice::kq_PowerNotificationDeInit",
               "Failed to unregister for power state notifications, hr = 0x%x",
               static_cast<unsigned>(hresultFromWin32(error)));
    return static_cast<NTSTATUS>(0xC00000E5u);
  }
  return STATUS_SUCCESS;
}

ULONG CALLBACK PowerNotificationCallback(PVOID context, ULONG type, PVOID setting) {
  constexpr const char* func = "PowerNotificationCallback";
  if (type != PBT_POWERSETTINGCHANGE) {
    KQ_DRV_ERR(func, "received an unexpected notification with type 0x%08X.", static_cast<unsigned>(type));
    return 0;
  }
  if (setting == nullptr) {
    KQ_DRV_ERR(func, "received a null Setting parameter.");
    return 0;
  }
  const auto* broadcast = static_cast<const POWERBROADCAST_SETTING*>(setting);
  if (broadcast->DataLength != sizeof(DWORD) || !(broadcast->PowerSetting == GUID_CONSOLE_DISPLAY_STATE)) {
    KQ_DRV_ERR(func, "received an unexpected power notification.");
    return 0;
  }
  if (context == nullptr) return 0;
  auto* ctx = static_cast<CBiometricDevice*>(context);
  DWORD state = 0;
  std::memcpy(&state, broadcast->Data, sizeof state);
  if (state == 0) {
    DriverLogAll(3, KQ_DRV_TASK, "[Driver] I The display is off.");
    g_displayOn = 0;
    if (g_idleFeature && g_hCaptureWakeEvent != nullptr) ResetEvent(g_hCaptureWakeEvent);
  } else if (state == 1) {
    DriverLogAll(3, KQ_DRV_TASK, "[Driver] I The display is on.");
    g_displayOn = 1;
    ctx->rsMode = 0;
    if (g_d0EntryMark == 0xAC) g_d0EntryMark = 0xCA;
    if (g_hCaptureWakeEvent != nullptr) SetEvent(g_hCaptureWakeEvent);
  } else {
    DriverLogAll(3, KQ_DRV_TASK, "[Driver] I The display is dimmed.");
  }
  return 0;
}

// ---- Sessions ----

NTSTATUS RegisterNullWindows(CBiometricDevice* ctx) {
  constexpr const char* func = "CBiometricDevice::RegisterNullWindows";
  kq_set_notification_context(ctx);
  HANDLE thread = CreateThread(nullptr, 0, RegisterNullWindowThread, ctx, CREATE_SUSPENDED, nullptr);
  if (thread == nullptr) {
    KQ_DRV_ERR(func, "CreateThread(..) = '%x' failed.", static_cast<unsigned>(GetLastError()));
    return static_cast<NTSTATUS>(0xC00000E5u);
  }
  ctx->hiddenWindowThread = thread;
  if (!SetThreadPriority(thread, THREAD_PRIORITY_NORMAL))
    KQ_DRV_ERR(func, "SetThreadPriority(..) = '%x' failed.", static_cast<unsigned>(GetLastError()));
  ResumeThread(thread);
  return STATUS_SUCCESS;
}

namespace {
// The window of the hidden-window thread (for kq_NullWindowsStop).
std::atomic<HWND> g_nullWindow{nullptr};
}  // namespace

DWORD WINAPI RegisterNullWindowThread(LPVOID context) {
  constexpr const char* func = "RegisterNullWindowThread";
  auto* ctx = static_cast<CBiometricDevice*>(context);
  WNDCLASSEXA windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = NullWindowProc;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.hbrBackground = GetSysColorBrush(COLOR_WINDOW);
  windowClass.lpszClassName = KQ_NULL_WINDOW_CLASS;
  if (RegisterClassExA(&windowClass) == 0) {
    KQ_DRV_ERR(func, "RegisterClassEx fail");
    return 1;
  }
  HWND window = CreateWindowExA(0, KQ_NULL_WINDOW_CLASS, KQ_NULL_WINDOW_TITLE, 0, CW_USEDEFAULT, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, windowClass.hInstance, nullptr);
  if (window == nullptr) {
    KQ_DRV_ERR(func, "CreateWindowEx fail");
    UnregisterClassA(KQ_NULL_WINDOW_CLASS, windowClass.hInstance);
    return 1;
  }
  ShowWindow(window, SW_HIDE);
  WTSRegisterSessionNotification(window, NOTIFY_FOR_ALL_SESSIONS);
  g_nullWindow = window;
  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
    if (ctx->released) break;
  }
  g_nullWindow = nullptr;
  WTSUnRegisterSessionNotification(window);
  DestroyWindow(window);
  UnregisterClassA(KQ_NULL_WINDOW_CLASS, windowClass.hInstance);
  return 0;
}

void kq_NullWindowsStop(CBiometricDevice* ctx, DWORD timeoutMs) {
  HANDLE thread = ctx->hiddenWindowThread;
  if (thread == nullptr) return;
  if (HWND window = g_nullWindow; window != nullptr) PostMessageA(window, WM_NULL, 0, 0);
  if (WaitForSingleObject(thread, timeoutMs) == WAIT_OBJECT_0) {
    CloseHandle(thread);
    ctx->hiddenWindowThread = nullptr;
  }
}

LRESULT CALLBACK NullWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_WTSSESSION_CHANGE) {
    CBiometricDevice* ctx = kq_notification_context();
    switch (wParam) {
      case WTS_SESSION_LOGOFF:
        DriverLogAll(3, KQ_DRV_TASK, "[Driver] I msg: 0x%x, 0x%x", message, static_cast<unsigned>(wParam));
        if (ctx != nullptr) {
          g_touchLatched = 0;
          SpiMutexHold hold;
          if (g_displayOn == 1) (void)kq_sc_ClearTouch(ctx);
        }
        break;
      case WTS_SESSION_LOCK:
        DriverLogAll(3, KQ_DRV_TASK, "[Driver] I msg: 0x%x, 0x%x", message, static_cast<unsigned>(wParam));
        if (ctx != nullptr) {
          g_adapterDeactivated = 0;
          ctx->identifyFailures = 0;
          SpiMutexHold hold;
          if (g_displayOn) (void)kq_sc_AntiMistouch(ctx, true);
          if (g_lastPowerAction != 3 && g_lastPowerAction != 4 && !g_touchLatched) (void)kq_sc_ClearTouch(ctx);
          (void)kq_sc_Enter_FDT_Down_Mode(ctx);
        }
        break;
      case WTS_SESSION_UNLOCK:
        if (ctx != nullptr) {
          SpiMutexHold hold;
          (void)kq_sc_AntiMistouch(ctx, false);
        }
        DriverLogAll(3, KQ_DRV_TASK, "[Driver] I msg: 0x%x, 0x%x", message, static_cast<unsigned>(wParam));
        DriverLogAll(3, KQ_DRV_TASK, "[Driver] I statistic Mutex: %d, Section: %d, idle: %d, logSection: %d",
                     static_cast<int>(g_mutexHolders), static_cast<int>(g_sectionCount),
                     static_cast<int>(g_stopIdleCount), static_cast<int>(g_logSectionCount));
        if (ctx != nullptr) kq_resume_idle_thread_start(ctx);
        break;
      default: break;
    }
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

namespace {

// The resume-idle threads still running, so that the release can end and join them before the context goes.
std::mutex g_resumeThreadsLock;
std::vector<HANDLE> g_resumeThreads;
std::atomic<bool> g_resumeThreadsStop{false};

}  // namespace

void kq_resume_idle_thread_start(CBiometricDevice* ctx) {
  std::lock_guard<std::mutex> lock(g_resumeThreadsLock);
  // Threads that have ended are closed here, so the list holds only live ones.
  std::erase_if(g_resumeThreads, [](HANDLE thread) {
    if (WaitForSingleObject(thread, 0) != WAIT_OBJECT_0) return false;
    CloseHandle(thread);
    return true;
  });
  g_resumeThreadsStop = false;
  if (HANDLE thread = CreateThread(nullptr, 0, ResumeIdleThreadProc, ctx, 0, nullptr); thread != nullptr)
    g_resumeThreads.push_back(thread);
}

void kq_resume_idle_threads_stop() {
  std::lock_guard<std::mutex> lock(g_resumeThreadsLock);
  g_resumeThreadsStop = true;
  for (HANDLE thread : g_resumeThreads) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
  g_resumeThreads.clear();
}

DWORD WINAPI ResumeIdleThreadProc(LPVOID context) {
  auto* ctx = static_cast<CBiometricDevice*>(context);
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < 1000) {
    if (g_resumeThreadsStop) return 0;  // the device is being released: leave its context alone
    if (g_adapterDeactivated) {
      g_adapterDeactivated = 0;
      return 0;
    }
    Sleep(5);
  }
  if (g_stopIdleCount > 0) {
    DriverLog(2, KQ_DRV_TASK, "[Driver] I ResumeIdleThreadProc..");
    (void)g_driverOps.disableRemoteWake(ctx->device);
    g_driverOps.resumeIdleWithPolicySetting(ctx);
  }
  g_adapterDeactivated = 0;
  return 0;
}

// ---- Suspend event ----

NTSTATUS RegisterPowerResume(CBiometricDevice* ctx) {
  constexpr const char* func = "CBiometricDevice::RegisterPowerResume";
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, KQ_SUSPEND_EVENT_NAME);
  if (event == nullptr) {
    KQ_DRV_ERR(func, "CreateEventA failed %d", static_cast<int>(GetLastError()));
    return static_cast<NTSTATUS>(0xC00000E5u);
  }
  ctx->namedEvent = event;
  DriverLog(2, KQ_DRV_TASK, "[Driver] I CreateEventA success ");
  ResetEvent(event);
  HANDLE thread = CreateThread(nullptr, 0, PowerResumeThreadProc, ctx, 0, nullptr);
  if (thread == nullptr) {
    KQ_DRV_ERR(func, "CreateThread(..) = '%x' failed.", static_cast<unsigned>(GetLastError()));
    return static_cast<NTSTATUS>(0xC00000E5u);
  }
  ctx->rsThread = thread;
  return STATUS_SUCCESS;
}

DWORD WINAPI PowerResumeThreadProc(LPVOID context) {
  auto* ctx = static_cast<CBiometricDevice*>(context);
  for (;;) {
    WaitForSingleObject(ctx->namedEvent, INFINITE);
    if (ctx->released) return 0;
    CBiometricDevice* target = kq_notification_context();
    (target != nullptr ? target : ctx)->rsMode = 1;
    DriverLogAll(3, KQ_DRV_TASK, "[Driver] I enter RS mode");
    ResetEvent(ctx->namedEvent);
  }
}

void kq_PowerResumeStop(CBiometricDevice* ctx, DWORD timeoutMs) {
  HANDLE thread = ctx->rsThread;
  if (thread == nullptr) return;
  if (ctx->namedEvent != nullptr) SetEvent(ctx->namedEvent);
  if (WaitForSingleObject(thread, timeoutMs) == WAIT_OBJECT_0) {
    CloseHandle(thread);
    ctx->rsThread = nullptr;
  }
}

// ---- Console lock ----

bool IsConsoleSessionLocked(CBiometricDevice*) {
  LPSTR buffer = nullptr;
  DWORD bytes = 0;
  if (!WTSQuerySessionInformationA(WTS_CURRENT_SERVER_HANDLE, WTSGetActiveConsoleSessionId(), WTSSessionInfoEx, &buffer,
                                   &bytes)) {
    return false;
  }
  bool locked = false;
  if (bytes > 0) {
    const auto* info = reinterpret_cast<const WTSINFOEXA*>(buffer);
    locked = !(info->Level == 1 && info->Data.WTSInfoExLevel1.SessionFlags != WTS_SESSIONSTATE_LOCK);
  }
  WTSFreeMemory(buffer);
  return locked;
}

// System notifications and queries: power-setting notifications, message-only windows with per-thread message
// queues, terminal-services session notifications and session information, file version resources and committed
// memory. The events themselves come from the "system events" source of platform/system_events.h.
#pragma once

#include "platform/win_types.h"

// ---- Power-setting notifications ----
using HPOWERNOTIFY = void*;
using PHPOWERNOTIFY = HPOWERNOTIFY*;

inline constexpr DWORD DEVICE_NOTIFY_CALLBACK = 2;
inline constexpr ULONG PBT_POWERSETTINGCHANGE = 0x8013;

// Console display state: data is a DWORD, 0 off, 1 on, 2 dimmed.
extern const GUID GUID_CONSOLE_DISPLAY_STATE;  // {6FE69556-704A-47A0-8F24-C28D936FDA47}

struct POWERBROADCAST_SETTING {
  GUID PowerSetting;
  DWORD DataLength;
  UCHAR Data[1];
};
using PPOWERBROADCAST_SETTING = POWERBROADCAST_SETTING*;

using PDEVICE_NOTIFY_CALLBACK_ROUTINE = ULONG(CALLBACK*)(PVOID context, ULONG type, PVOID setting);
struct DEVICE_NOTIFY_SUBSCRIBE_PARAMETERS {
  PDEVICE_NOTIFY_CALLBACK_ROUTINE Callback;
  PVOID Context;
};
using PDEVICE_NOTIFY_SUBSCRIBE_PARAMETERS = DEVICE_NOTIFY_SUBSCRIBE_PARAMETERS*;

// Only direct callbacks (DEVICE_NOTIFY_CALLBACK with a DEVICE_NOTIFY_SUBSCRIBE_PARAMETERS recipient) are served.
// Returns ERROR_SUCCESS or a Win32 error. The callback runs on the thread that raises the event.
DWORD PowerSettingRegisterNotification(LPCGUID settingGuid, DWORD flags, HANDLE recipient,
                                       PHPOWERNOTIFY registrationHandle);
DWORD PowerSettingUnregisterNotification(HPOWERNOTIFY registrationHandle);

// ---- Windows and messages ----
using HWND = void*;
using HMENU = void*;
using HICON = void*;
using HCURSOR = void*;
using HBRUSH = void*;
using ATOM = WORD;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using WNDPROC = LRESULT(CALLBACK*)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_WTSSESSION_CHANGE = 0x02B1;
inline constexpr int COLOR_WINDOW = 5;
inline constexpr int SW_HIDE = 0;
inline constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000u);

struct WNDCLASSEXA {
  UINT cbSize;
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCSTR lpszMenuName;
  LPCSTR lpszClassName;
  HICON hIconSm;
};

struct POINT {
  LONG x;
  LONG y;
};
struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};
using LPMSG = MSG*;

// Class names are process-wide; registering a name twice fails with ERROR_CLASS_ALREADY_EXISTS.
ATOM RegisterClassExA(const WNDCLASSEXA* windowClass);
BOOL UnregisterClassA(LPCSTR className, HINSTANCE instance);
// The window belongs to the calling thread: its messages go to that thread's queue.
HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID parameter);
BOOL DestroyWindow(HWND window);
BOOL ShowWindow(HWND window, int command);
// Blocks (a platform wait) until a message is queued for the calling thread; 0 for WM_QUIT, -1 on error.
BOOL GetMessageA(LPMSG message, HWND window, UINT filterMin, UINT filterMax);
BOOL TranslateMessage(const MSG* message);
LRESULT DispatchMessageA(const MSG* message);
BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);
LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
HMODULE GetModuleHandleA(LPCSTR moduleName);
HBRUSH GetSysColorBrush(int index);

// ---- Terminal-services sessions ----
inline constexpr DWORD NOTIFY_FOR_THIS_SESSION = 0;
inline constexpr DWORD NOTIFY_FOR_ALL_SESSIONS = 1;
inline constexpr WPARAM WTS_SESSION_LOGOFF = 6;
inline constexpr WPARAM WTS_SESSION_LOCK = 7;
inline constexpr WPARAM WTS_SESSION_UNLOCK = 8;
inline constexpr LONG WTS_SESSIONSTATE_LOCK = 0;
inline constexpr LONG WTS_SESSIONSTATE_UNLOCK = 1;
inline constexpr LONG WTS_SESSIONSTATE_UNKNOWN = static_cast<LONG>(0xFFFFFFFFu);
inline const HANDLE WTS_CURRENT_SERVER_HANDLE = nullptr;

enum WTS_INFO_CLASS { WTSSessionInfoEx = 25 };

struct WTSINFOEX_LEVEL1_A {
  ULONG SessionId;
  int SessionState;
  LONG SessionFlags;
};
struct WTSINFOEXA {
  DWORD Level;
  union {
    WTSINFOEX_LEVEL1_A WTSInfoExLevel1;
  } Data;
};

BOOL WTSRegisterSessionNotification(HWND window, DWORD flags);
BOOL WTSUnRegisterSessionNotification(HWND window);
DWORD WTSGetActiveConsoleSessionId();
// The buffer is freed with WTSFreeMemory.
BOOL WTSQuerySessionInformationA(HANDLE server, DWORD sessionId, WTS_INFO_CLASS infoClass, LPSTR* buffer,
                                 DWORD* bytesReturned);
void WTSFreeMemory(PVOID memory);

// ---- File version resources ----
struct VS_FIXEDFILEINFO {
  DWORD dwSignature;  // 0xFEEF04BD
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
};
static_assert(sizeof(VS_FIXEDFILEINFO) == 52);

// Version resources exist only for the files the system-events source describes (the system's ntdll).
DWORD GetFileVersionInfoSizeA(LPCSTR fileName, LPDWORD handle);
BOOL GetFileVersionInfoA(LPCSTR fileName, DWORD handle, DWORD length, LPVOID data);
// Sub-block "\\" gives the VS_FIXEDFILEINFO.
BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* buffer, UINT* length);

// ---- Committed memory ----
inline constexpr DWORD MEM_COMMIT = 0x00001000u;
inline constexpr DWORD MEM_RESERVE = 0x00002000u;
inline constexpr DWORD MEM_RELEASE = 0x00008000u;
inline constexpr DWORD PAGE_READWRITE = 0x04u;
// Zero-filled memory; freed with VirtualFree(address, 0, MEM_RELEASE).
LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD allocationType, DWORD protect);
BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD freeType);

// ---- Process heap ----
inline constexpr DWORD HEAP_ZERO_MEMORY = 0x00000008u;
// The one process heap; any other heap handle is refused (HeapAlloc null, HeapFree FALSE with
// ERROR_INVALID_HANDLE).
HANDLE GetProcessHeap();
// HEAP_ZERO_MEMORY fills the block with zeros; a failure returns null. A block of 0 bytes is a valid block.
LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes);
// Freeing null succeeds.
BOOL HeapFree(HANDLE heap, DWORD flags, LPVOID memory);

// The "system events" source: what Windows would tell a driver about the machine, raised by tests and tools.
//   - display on / off / dimmed: delivered to every registered GUID_CONSOLE_DISPLAY_STATE callback, on the raising
//     thread; raisePowerSetting sends any notification record (wrong type, wrong length) for the error paths;
//   - suspend and resume: delivered to every PowerRegisterSuspendResumeNotification callback, on the raising thread;
//   - session logoff / lock / unlock: posted as WM_WTSSESSION_CHANGE to every window registered with
//     WTSRegisterSessionNotification; the window's own thread handles it in its message loop;
//   - the console session's lock state as WTSQuerySessionInformation(WTSSessionInfoEx) reports it;
//   - the Windows version in the version resource of C:\WINDOWS\SYSTEM32\NTDLL.DLL;
//   - named events: OpenEventA / SetEvent on the name (platform/win_sync.h), as the watchdog service does.
// reset() puts everything back to its defaults (display registrations and windows are not touched).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/win_system.h"

namespace plat::system {

// ---- Display ----
// Raises a console-display-state change (0 off, 1 on, 2 dimmed) to every registered callback. Returns how many
// callbacks it reached.
std::size_t raiseDisplayState(DWORD state);
// Raises a power notification of any type with a setting record of this GUID and data (for malformed records);
// withSetting false passes a null setting.
std::size_t raisePowerSetting(ULONG type, const GUID& setting, const std::vector<std::uint8_t>& data,
                              bool withSetting = true);
// Number of live display-state registrations.
std::size_t powerRegistrations();
// The next PowerSettingRegisterNotification calls fail with this Win32 error (ERROR_SUCCESS: succeed again).
void setPowerRegisterResult(DWORD error);

// ---- Suspend and resume ----
// Raises a suspend/resume event (PBT_APMSUSPEND, PBT_APMRESUMESUSPEND, ...) to every callback registered with
// PowerRegisterSuspendResumeNotification, on the raising thread. Returns how many callbacks it reached.
std::size_t raiseSuspendResume(ULONG event);
std::size_t suspendResumeRegistrations();
// The next PowerRegisterSuspendResumeNotification calls fail with this Win32 error (ERROR_SUCCESS: succeed).
void setSuspendResumeRegisterResult(DWORD error);

// ---- Sessions ----
// Posts WM_WTSSESSION_CHANGE (event: WTS_SESSION_LOGOFF, _LOCK or _UNLOCK) to every registered window. Returns how
// many windows it was posted to.
std::size_t raiseSessionChange(WPARAM event, DWORD sessionId = 1);
std::size_t sessionWindows();

// What WTSQuerySessionInformationA(WTSSessionInfoEx) answers for the console session.
struct ConsoleSessionInfo {
  bool queryFails = false;  // the query returns FALSE
  bool empty = false;       // the query succeeds with 0 bytes
  DWORD level = 1;
  LONG sessionFlags = WTS_SESSIONSTATE_UNLOCK;
};
void setConsoleSessionInfo(const ConsoleSessionInfo& info);
// Shorthand: level 1 with WTS_SESSIONSTATE_LOCK or _UNLOCK.
void setConsoleLocked(bool locked);
DWORD consoleSessionId();  // 1

// ---- Windows version ----
enum class VersionResource {
  Present,     // the resource carries the version
  Absent,      // size 0
  Unreadable,  // a size, but reading it fails
  NoFixedInfo  // readable, but the "\\" query fails
};
void setWindowsVersion(DWORD major, DWORD minor, DWORD build, DWORD revision);
void setVersionResource(VersionResource mode);
// The next VirtualAlloc calls fail (true) or succeed again (false).
void setVirtualAllocFails(bool fails);

// Defaults: console unlocked (level 1), Windows 10.0.26100.1, resource present, power registration succeeds,
// allocation succeeds.
void reset();

}  // namespace plat::system

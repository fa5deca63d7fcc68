// Suspend and resume notifications (callback form). The events come from the "system events" source of
// platform/system_events.h (raiseSuspendResume); the display state is in platform/win_system.h.
#pragma once

#include "platform/win_system.h"

// Power-management events handed to the callback as its type; the setting argument is null.
inline constexpr ULONG PBT_APMSUSPEND = 0x0004;
inline constexpr ULONG PBT_APMRESUMESUSPEND = 0x0007;
inline constexpr ULONG PBT_APMPOWERSTATUSCHANGE = 0x000A;
inline constexpr ULONG PBT_APMRESUMEAUTOMATIC = 0x0012;

// Only DEVICE_NOTIFY_CALLBACK with a DEVICE_NOTIFY_SUBSCRIBE_PARAMETERS recipient is served. Returns
// ERROR_SUCCESS or a Win32 error. The callback runs on the thread that raises the event.
DWORD PowerRegisterSuspendResumeNotification(DWORD flags, HANDLE recipient, PHPOWERNOTIFY registrationHandle);
DWORD PowerUnregisterSuspendResumeNotification(HPOWERNOTIFY registrationHandle);

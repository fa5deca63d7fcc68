// The event log (writer side). Tests read the records through plat::EventLogCapture (platform/testing.h); programs
// send them to a stream with plat::SetEventLogOutputFile.
#pragma once

#include "platform/win_status.h"
#include "platform/win_types.h"

using PSID = void*;

inline constexpr WORD EVENTLOG_SUCCESS = 0x0000;
inline constexpr WORD EVENTLOG_ERROR_TYPE = 0x0001;
inline constexpr WORD EVENTLOG_WARNING_TYPE = 0x0002;
inline constexpr WORD EVENTLOG_INFORMATION_TYPE = 0x0004;

// Registers an event source on the local machine (server null); a null or empty source name, or another server,
// fails with ERROR_INVALID_PARAMETER (GetLastError) and returns null.
HANDLE RegisterEventSourceA(LPCSTR serverName, LPCSTR sourceName);
// Writes one record. An unknown handle fails with ERROR_INVALID_HANDLE; strings null with a count fails with
// ERROR_INVALID_PARAMETER; a null string is recorded as empty.
BOOL ReportEventA(HANDLE eventLog, WORD type, WORD category, DWORD eventId, PSID userSid, WORD numStrings,
                  DWORD dataSize, LPCSTR* strings, LPVOID rawData);
// Ends a registration; an unknown handle fails with ERROR_INVALID_HANDLE.
BOOL DeregisterEventSource(HANDLE eventLog);

// Services: the service control dispatcher, the control handler and status reports. The service control manager
// is the platform's stand-in (platform/service_control.h): it runs the service's entry on a thread of its own,
// records every status the service reports and delivers the controls a test or a signal asks for.
#pragma once

#include "platform/win_types.h"

using SERVICE_STATUS_HANDLE = void*;

// Service types.
inline constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x00000010u;
inline constexpr DWORD SERVICE_INTERACTIVE_PROCESS = 0x00000100u;

// Current states.
inline constexpr DWORD SERVICE_STOPPED = 1;
inline constexpr DWORD SERVICE_START_PENDING = 2;
inline constexpr DWORD SERVICE_STOP_PENDING = 3;
inline constexpr DWORD SERVICE_RUNNING = 4;
inline constexpr DWORD SERVICE_CONTINUE_PENDING = 5;
inline constexpr DWORD SERVICE_PAUSE_PENDING = 6;
inline constexpr DWORD SERVICE_PAUSED = 7;

// Controls accepted.
inline constexpr DWORD SERVICE_ACCEPT_STOP = 0x1u;
inline constexpr DWORD SERVICE_ACCEPT_PAUSE_CONTINUE = 0x2u;
inline constexpr DWORD SERVICE_ACCEPT_SHUTDOWN = 0x4u;

// Controls.
inline constexpr DWORD SERVICE_CONTROL_STOP = 1;
inline constexpr DWORD SERVICE_CONTROL_PAUSE = 2;
inline constexpr DWORD SERVICE_CONTROL_CONTINUE = 3;
inline constexpr DWORD SERVICE_CONTROL_INTERROGATE = 4;
inline constexpr DWORD SERVICE_CONTROL_SHUTDOWN = 5;

// Errors of the calls below.
inline constexpr DWORD ERROR_SERVICE_ALREADY_RUNNING = 1056;
inline constexpr DWORD ERROR_SERVICE_DOES_NOT_EXIST = 1060;

struct SERVICE_STATUS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
};
using LPSERVICE_STATUS = SERVICE_STATUS*;

using LPSERVICE_MAIN_FUNCTIONW = void(WINAPI*)(DWORD argc, LPWSTR* argv);
using LPHANDLER_FUNCTION = void(WINAPI*)(DWORD control);

struct SERVICE_TABLE_ENTRYW {
  LPWSTR lpServiceName;
  LPSERVICE_MAIN_FUNCTIONW lpServiceProc;
};

// Runs the first entry of the table (ended by an entry with null members): its service main runs on a thread of
// its own with the service name as its only argument, and the calling thread delivers the controls to the
// registered handler. Returns TRUE once the service has reported SERVICE_STOPPED and its service main has
// returned. FALSE with ERROR_INVALID_PARAMETER for an empty table, ERROR_SERVICE_ALREADY_RUNNING while another
// dispatcher runs.
BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* serviceTable);
// Registers the handler of the running service; null with ERROR_SERVICE_DOES_NOT_EXIST for another name (or
// when no dispatcher runs), ERROR_INVALID_PARAMETER for a null handler. Fails as the stand-in was told to.
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerW(LPCWSTR serviceName, LPHANDLER_FUNCTION handler);
// Reports the service's status (recorded by the stand-in). ERROR_INVALID_HANDLE for a handle not given out by
// RegisterServiceCtrlHandlerW, ERROR_INVALID_PARAMETER for a null status; fails as the stand-in was told to.
BOOL SetServiceStatus(SERVICE_STATUS_HANDLE statusHandle, LPSERVICE_STATUS status);

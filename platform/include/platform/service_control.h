// The service control manager's stand-in, for tests and programs: the statuses a service reported, the controls
// delivered to it, and failure injection for its calls (platform/win_service.h).
#pragma once

#include <vector>

#include "platform/win_service.h"

namespace plat::service {

// Queues a control for the running service's handler; the dispatcher's thread delivers it. False when no
// dispatcher runs or no handler is registered yet.
bool control(DWORD control);
// Every status reported since the last reset, in order (successful reports only).
std::vector<SERVICE_STATUS> statuses();
// The last reported state (0 before the first report).
DWORD currentState();
// True while StartServiceCtrlDispatcherW runs.
bool dispatcherRunning();
// The next RegisterServiceCtrlHandlerW / SetServiceStatus calls fail with this error (ERROR_SUCCESS: succeed).
void setRegisterHandlerError(DWORD error);
void setStatusError(DWORD error);
// In a program: SIGTERM and SIGINT deliver SERVICE_CONTROL_STOP to the running service (call once, early). When no
// service has registered its handler within about a second of the signal, the signal ends the process as by default.
void stopOnSignals();
// Forgets the statuses and the injected failures.
void reset();

}  // namespace plat::service

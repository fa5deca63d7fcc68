// The service control manager's stand-in: the dispatcher, the control handler, status reports and the controls a
// test or a signal delivers.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <chrono>
#include <deque>
#include <string>
#include <thread>

#include "src/platform_internal.h"
#include "platform/service_control.h"
#include "platform/win_status.h"
#include "platform/win_sync.h"

namespace {

// Guarded by the scheduler lock.
struct Manager {
  // True from a successful StartServiceCtrlDispatcherW until it returns; registration, status
  // reports and control() are all refused while it is false.
  bool running = false;
  std::u16string name;
  LPHANDLER_FUNCTION handler = nullptr;
  // Zero means no handler has registered in this run yet; the first registration assigns it and
  // later registrations in the same run keep it.
  std::uintptr_t handle = 0;  // of the running service; never reused
  // Each run takes a new value, e.g. 0x5E000 in the first run and 0x5E001 in the second, so a
  // handle kept from an earlier run fails the equality check in SetServiceStatus.
  std::uintptr_t nextHandle = 0x5E000;
  // Set by a SERVICE_STOPPED report; it ends the dispatcher loop and makes control() refuse
  // further controls.
  bool stopped = false;
  // FIFO filled by control() and drained one entry at a time by the dispatcher loop.
  std::deque<DWORD> controls;
  plat::sched::WaitList waiters;  // the dispatcher waits here
  // Every accepted status, in order; a new dispatcher run keeps them and only reset() clears them.
  std::vector<SERVICE_STATUS> statuses;
  // When not ERROR_SUCCESS, RegisterServiceCtrlHandlerW fails with this code; statusError does the
  // same for SetServiceStatus; reset() restores both.
  DWORD registerError = ERROR_SUCCESS;
  DWORD statusError = ERROR_SUCCESS;
};
Manager& M() {
  static Manager* m = new Manager();  // never destroyed: a signal thread may still use it at exit
  return *m;
}

// Heap-allocated by the dispatcher and read by ServiceThread; it is deleted only after the service
// thread has been joined, because argv points into name.
struct ServiceStart {
  LPSERVICE_MAIN_FUNCTIONW main;
  std::u16string name;
};

DWORD WINAPI ServiceThread(LPVOID parameter) {
  auto* start = static_cast<ServiceStart*>(parameter);
  // The service main sees argc 1, with the service name as its only argument.
  LPWSTR argv[] = {start->name.data(), nullptr};
  start->main(1, argv);
  return 0;
}

// The handler writes the signal number as one byte to the write end and SignalLoop reads it from
// the read end; -1 means stopOnSignals has not set it up.
int g_signalPipe[2] = {-1, -1};

// Does nothing but a single write, so the signal context does no locking; the result is ignored.
void OnSignal(int signal) {
  const unsigned char byte = static_cast<unsigned char>(signal);
  [[maybe_unused]] const ssize_t n = write(g_signalPipe[1], &byte, 1);
}

// Turns each signal into a stop control. A service about to start gets a second (real time) to register its
// handler; with no service running after that the signal ends the process as by default.
void SignalLoop() {
  // With the 10 ms sleep below, 100 tries is about one second. The counter goes back to zero while
  // a dispatcher is running, so a service that is still registering its handler is retried without
  // limit.
  constexpr int kTries = 100;
  unsigned char byte = 0;
  while (read(g_signalPipe[0], &byte, 1) == 1) {
    int idle = 0;
    while (!plat::service::control(SERVICE_CONTROL_STOP)) {
      idle = plat::service::dispatcherRunning() ? 0 : idle + 1;
      if (idle == kTries) {
        // Restores the default action and raises the signal again, so the process ends as if no
        // handler had been installed.
        std::signal(byte, SIG_DFL);
        std::raise(byte);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

}  // namespace

// Only the first table entry is used. The call blocks until the service reports SERVICE_STOPPED
// and its thread has returned.
BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* serviceTable) {
  if (!serviceTable || !serviceTable[0].lpServiceName || !serviceTable[0].lpServiceProc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto* start = new ServiceStart{serviceTable[0].lpServiceProc, serviceTable[0].lpServiceName};
  {
    auto lock = plat::sched::Lock();
    Manager& m = M();
    // Only one dispatcher may run at a time.
    if (m.running) {
      delete start;
      SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
      return FALSE;
    }
    // Resets the per-run state; statuses and injected errors survive into the new run.
    m.running = true;
    m.name = start->name;
    m.handler = nullptr;
    m.handle = 0;
    m.stopped = false;
    m.controls.clear();
  }
  HANDLE thread = CreateThread(nullptr, 0, ServiceThread, start, 0, nullptr);
  if (!thread) {
    delete start;
    auto lock = plat::sched::Lock();
    M().running = false;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  // The controls run here, one at a time, until the service reports that it stopped.
  for (;;) {
    DWORD control = 0;
    LPHANDLER_FUNCTION handler = nullptr;
    {
      auto lock = plat::sched::Lock();
      Manager& m = M();
      plat::sched::WaitList* lists[] = {&m.waiters};
      plat::sched::Wait(lock, lists, plat::sched::kForever, [&] { return m.stopped || !m.controls.empty(); });
      // Stopped is checked before the queue, so controls still queued when the stop report arrives
      // are never delivered; they are cleared below.
      if (m.stopped) break;
      control = m.controls.front();
      m.controls.pop_front();
      handler = m.handler;
    }
    // The handler runs outside the scheduler lock, so it can call SetServiceStatus or wait on
    // objects itself; with no handler, the control is dropped.
    if (handler) handler(control);
  }
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  delete start;
  {
    auto lock = plat::sched::Lock();
    Manager& m = M();
    m.running = false;
    m.handler = nullptr;
    m.handle = 0;
    m.controls.clear();
  }
  return TRUE;
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerW(LPCWSTR serviceName, LPHANDLER_FUNCTION handler) {
  auto lock = plat::sched::Lock();
  Manager& m = M();
  if (!serviceName || !handler) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!m.running || m.name != std::u16string(serviceName)) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
  }
  if (m.registerError != ERROR_SUCCESS) {
    SetLastError(m.registerError);
    return nullptr;
  }
  m.handler = handler;
  // Only the first registration in a run assigns a handle, so re-registering returns the same
  // handle.
  if (m.handle == 0) m.handle = m.nextHandle++;
  return reinterpret_cast<SERVICE_STATUS_HANDLE>(m.handle);
}

BOOL SetServiceStatus(SERVICE_STATUS_HANDLE statusHandle, LPSERVICE_STATUS status) {
  auto lock = plat::sched::Lock();
  Manager& m = M();
  if (!status) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!statusHandle || reinterpret_cast<std::uintptr_t>(statusHandle) != m.handle || !m.running) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (m.statusError != ERROR_SUCCESS) {
    SetLastError(m.statusError);
    return FALSE;
  }
  m.statuses.push_back(*status);
  // A stop report wakes the dispatcher through its wait list, which ends its loop.
  if (status->dwCurrentState == SERVICE_STOPPED) {
    m.stopped = true;
    m.waiters.notifyAll();
  }
  return TRUE;
}

namespace plat::service {

bool control(DWORD control) {
  auto lock = sched::Lock();
  Manager& m = M();
  // Returns false instead of queuing when nothing could handle the control; SignalLoop depends on
  // this to keep retrying.
  if (!m.running || !m.handler || m.stopped) return false;
  m.controls.push_back(control);
  m.waiters.notifyAll();
  return true;
}

std::vector<SERVICE_STATUS> statuses() {
  auto lock = sched::Lock();
  return M().statuses;
}

DWORD currentState() {
  auto lock = sched::Lock();
  // Returns 0 when no status has been reported yet.
  return M().statuses.empty() ? 0 : M().statuses.back().dwCurrentState;
}

bool dispatcherRunning() {
  auto lock = sched::Lock();
  return M().running;
}

void setRegisterHandlerError(DWORD error) {
  auto lock = sched::Lock();
  M().registerError = error;
}

void setStatusError(DWORD error) {
  auto lock = sched::Lock();
  M().statusError = error;
}

void stopOnSignals() {
  // Repeated calls do nothing once the pipe exists; if pipe2 fails, the signals keep their default
  // action.
  if (g_signalPipe[0] >= 0) return;
  if (pipe2(g_signalPipe, O_CLOEXEC) != 0) return;
  std::thread(SignalLoop).detach();
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // SA_RESTART makes system calls interrupted by these signals in other code restart instead of
  // failing.
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

void reset() {
  auto lock = sched::Lock();
  Manager& m = M();
  m.statuses.clear();
  m.registerError = ERROR_SUCCESS;
  m.statusError = ERROR_SUCCESS;
}

}  // namespace plat::service

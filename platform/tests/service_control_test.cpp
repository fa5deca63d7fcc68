// The service control manager's stand-in: the dispatcher, handler registration, status reports and controls.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "platform/service_control.h"
#include "platform/testing.h"
#include "platform/windows.h"

namespace service_control_test {

namespace {

// Each control is appended here in arrival order, so the test can compare the whole sequence at
// once.
std::vector<DWORD> g_controls;  // the dispatcher's thread writes, the test reads after it returned
// Main sets this before it reports SERVICE_RUNNING. The test uses it only after its poll sees that
// state, so its later SetServiceStatus calls go to a registered handle.
SERVICE_STATUS_HANDLE g_handle = nullptr;
// A manual-reset event created by the test. Handler sets it on a stop control, which lets Main
// leave its wait and report SERVICE_STOPPED.
HANDLE g_stop = nullptr;

// Records every control, including interrogate. Only a stop releases Main.
void WINAPI Handler(DWORD control) {
  g_controls.push_back(control);
  if (control == SERVICE_CONTROL_STOP) SetEvent(g_stop);
}

// Main checks that its sole argument is its own name. It then shows that a handler can't be
// registered for a name missing from the dispatch table, registers for "Test" and reports running
// with stop accepted. Last, it blocks until stopped and reports stopped.
void WINAPI Main(DWORD argc, LPWSTR* argv) {
  if (argc != 1 || std::u16string(argv[0]) != u"Test") return;
  EXPECT_EQ(RegisterServiceCtrlHandlerW(u"Other", Handler), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
  g_handle = RegisterServiceCtrlHandlerW(u"Test", Handler);
  // The fields in order are type, current state and accepted controls, then the two exit codes,
  // checkpoint and wait hint, all zero.
  SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, SERVICE_RUNNING, SERVICE_ACCEPT_STOP, 0, 0, 0, 0};
  SetServiceStatus(g_handle, &status);
  WaitForSingleObject(g_stop, INFINITE);
  // This second successful report makes two entries in statuses(), which the test checks after the
  // dispatcher returns.
  status.dwCurrentState = SERVICE_STOPPED;
  SetServiceStatus(g_handle, &status);
}

// The dispatcher's thread body returns 0 on success, or the last error of the failed call on this
// same thread. The test reads that value as the thread's exit code.
DWORD WINAPI Dispatch(LPVOID) {
  WCHAR name[] = u"Test";
  // The table ends with an all-null entry, which marks its end.
  const SERVICE_TABLE_ENTRYW table[] = {{name, Main}, {nullptr, nullptr}};
  return StartServiceCtrlDispatcherW(table) ? 0 : GetLastError();
}

TEST(ServiceControl, RunsTheServiceDeliversControlsAndReturnsWhenItStopped) {
  plat::service::reset();
  g_controls.clear();
  g_stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  EXPECT_FALSE(plat::service::control(SERVICE_CONTROL_STOP));  // nothing runs
  // The dispatcher runs on its own thread because it blocks. The loop below polls until Main has
  // reported running, so the handler is registered before any control is sent.
  HANDLE dispatcher = CreateThread(nullptr, 0, Dispatch, nullptr, 0, nullptr);
  while (plat::service::currentState() != SERVICE_RUNNING) Sleep(1);

  // A second dispatcher is refused; a status on a made-up handle too.
  WCHAR name[] = u"Test";
  const SERVICE_TABLE_ENTRYW table[] = {{name, Main}, {nullptr, nullptr}};
  EXPECT_FALSE(StartServiceCtrlDispatcherW(table));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);
  SERVICE_STATUS status{};
  EXPECT_FALSE(SetServiceStatus(reinterpret_cast<SERVICE_STATUS_HANDLE>(0x1234), &status));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // A null status pointer on a valid handle fails with a parameter error rather than a handle
  // error.
  EXPECT_FALSE(SetServiceStatus(g_handle, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // Status reports now fail with this error. It is restored before the stop control so that Main's
  // final report is recorded.
  plat::service::setStatusError(ERROR_ACCESS_DENIED);
  EXPECT_FALSE(SetServiceStatus(g_handle, &status));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  plat::service::setStatusError(ERROR_SUCCESS);

  // Interrogate reaches the handler too, so it is recorded ahead of the stop.
  EXPECT_TRUE(plat::service::control(SERVICE_CONTROL_INTERROGATE));
  EXPECT_TRUE(plat::service::control(SERVICE_CONTROL_STOP));
  // The ten-second bound makes a dispatcher that never returns fail the test instead of hanging
  // it.
  ASSERT_EQ(WaitForSingleObject(dispatcher, 10000), WAIT_OBJECT_0);
  // The code starts non-zero, so reading back zero shows the dispatcher thread really returned 0.
  DWORD code = 1;
  GetExitCodeThread(dispatcher, &code);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(g_controls, (std::vector<DWORD>{SERVICE_CONTROL_INTERROGATE, SERVICE_CONTROL_STOP}));
  EXPECT_FALSE(plat::service::dispatcherRunning());
  // There are exactly two reports, running and stopped. The refused and invalid calls above add
  // nothing to the list.
  ASSERT_EQ(plat::service::statuses().size(), 2u);
  EXPECT_EQ(plat::service::currentState(), static_cast<DWORD>(SERVICE_STOPPED));
  CloseHandle(dispatcher);
  CloseHandle(g_stop);
}

// With no dispatcher running, a table holding only its terminator and a null table are both
// refused, and no handler can be registered for any name.
TEST(ServiceControl, RefusesAnEmptyTable) {
  const SERVICE_TABLE_ENTRYW empty[] = {{nullptr, nullptr}};
  EXPECT_FALSE(StartServiceCtrlDispatcherW(empty));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(StartServiceCtrlDispatcherW(nullptr));
  EXPECT_EQ(RegisterServiceCtrlHandlerW(u"Test", Handler), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
}

}  // namespace

}  // namespace service_control_test

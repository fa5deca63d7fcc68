// The system-events source and the Win32 calls behind it: power-setting callbacks, message windows and their
// queues, session notifications, console session information, version resources.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "platform/system_events.h"
#include "platform/testing.h"
#include "platform/windows.h"

namespace system_events_test {

// Collects what OnPower receives, in call order. types gets one entry per call, lengths one per
// non-null setting, states one only for 4-byte payloads, and nullSettings counts the calls that
// came without a setting.
struct Seen {
  std::vector<ULONG> types;
  std::vector<DWORD> lengths;
  std::vector<DWORD> states;
  int nullSettings = 0;
};

// Power-setting callback. context is the Seen passed through the subscribe parameters, so that
// Seen must outlive the registration. Every path returns 0. A 4-byte payload is copied into a
// DWORD with memcpy instead of reinterpreting the Data bytes.
ULONG CALLBACK OnPower(PVOID context, ULONG type, PVOID setting) {
  auto* seen = static_cast<Seen*>(context);
  seen->types.push_back(type);
  if (!setting) {
    ++seen->nullSettings;
    return 0;
  }
  const auto* s = static_cast<const POWERBROADCAST_SETTING*>(setting);
  seen->lengths.push_back(s->DataLength);
  if (s->DataLength == 4) {
    DWORD state;
    std::memcpy(&state, s->Data, 4);
    seen->states.push_back(state);
  }
  return 0;
}

class SystemEvents : public ::testing::Test {
 protected:
  // Runs after every test, pass or fail, because these tests change process-wide settings such as
  // the register result, the console session info and the version resource.
  void TearDown() override { plat::system::reset(); }
};

TEST_F(SystemEvents, DisplayStatesReachRegisteredCallbacksUntilUnregistered) {
  Seen seen;
  DEVICE_NOTIFY_SUBSCRIBE_PARAMETERS params{OnPower, &seen};
  HPOWERNOTIFY handle = nullptr;
  ASSERT_EQ(PowerSettingRegisterNotification(&GUID_CONSOLE_DISPLAY_STATE, DEVICE_NOTIFY_CALLBACK, &params, &handle),
            ERROR_SUCCESS);
  EXPECT_EQ(plat::system::raiseDisplayState(0), 1u);
  EXPECT_EQ(plat::system::raiseDisplayState(2), 1u);
  // An 8-byte payload is recorded in lengths but fails the 4-byte check, so states stays {0, 2}.
  plat::system::raisePowerSetting(PBT_POWERSETTINGCHANGE, GUID_CONSOLE_DISPLAY_STATE, std::vector<uint8_t>(8, 1));
  plat::system::raisePowerSetting(0x8012, GUID_CONSOLE_DISPLAY_STATE, {}, false);
  // Worked trace: the two display states each reach one callback with 4-byte data, giving states
  // {0, 2}. The 8-byte setting adds length 8. The last raise carries no setting, so it adds type
  // 0x8012 and one null count but no length.
  EXPECT_EQ(seen.states, (std::vector<DWORD>{0, 2}));
  EXPECT_EQ(seen.lengths, (std::vector<DWORD>{4, 4, 8}));
  EXPECT_EQ(seen.types, (std::vector<ULONG>{0x8013, 0x8013, 0x8013, 0x8012}));
  EXPECT_EQ(seen.nullSettings, 1);
  // After unregistering, a raise reaches no callbacks, and a second unregister of the same handle
  // is rejected with ERROR_INVALID_HANDLE.
  EXPECT_EQ(PowerSettingUnregisterNotification(handle), ERROR_SUCCESS);
  EXPECT_EQ(plat::system::raiseDisplayState(1), 0u);
  EXPECT_EQ(PowerSettingUnregisterNotification(handle), ERROR_INVALID_HANDLE);

  // With the register result forced to ERROR_ACCESS_DENIED, registration fails and no registration
  // is counted.
  plat::system::setPowerRegisterResult(ERROR_ACCESS_DENIED);
  EXPECT_EQ(PowerSettingRegisterNotification(&GUID_CONSOLE_DISPLAY_STATE, DEVICE_NOTIFY_CALLBACK, &params, &handle),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(plat::system::powerRegistrations(), 0u);
}

struct WindowThread {
  // Shared between the test thread and the window thread. The counters and flags are atomic
  // because Proc writes them on the window thread while the test polls them. window is plain: it
  // is written before ready is stored, so a test that has loaded ready as true also sees it.
  std::atomic<int> sessionMessages{0};
  std::atomic<WPARAM> lastEvent{0};
  std::atomic<bool> ready{false};
  std::atomic<bool> stop{false};
  HWND window = nullptr;
};
// Proc has no context argument, so it reaches the shared state through this global. The test sets
// it before starting the thread and clears it after the thread has ended.
WindowThread* g_thread = nullptr;

// Counts session-change messages and remembers the last event code. WM_CLOSE posts WM_QUIT to end
// the loop, and every message still goes on to DefWindowProcA.
LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_WTSSESSION_CHANGE) {
    g_thread->lastEvent = wParam;
    ++g_thread->sessionMessages;
  }
  if (message == WM_CLOSE) PostQuitMessage(0);
  return DefWindowProcA(window, message, wParam, lParam);
}

DWORD WINAPI Loop(LPVOID) {
  WNDCLASSEXA c{};
  c.cbSize = sizeof c;
  c.lpfnWndProc = Proc;
  c.lpszClassName = "TestWindowClass";
  // The exit codes 1 to 3 name the setup step that failed, and 0 means an orderly shutdown, which
  // the test checks.
  if (!RegisterClassExA(&c)) return 1;
  // A second registration of the name fails while the first lives.
  if (RegisterClassExA(&c)) return 2;
  g_thread->window = CreateWindowExA(0, "TestWindowClass", "w", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  if (!g_thread->window || !WTSRegisterSessionNotification(g_thread->window, NOTIFY_FOR_ALL_SESSIONS)) return 3;
  // Set only after the window exists and is registered for session notifications, so the test
  // never raises events before a window can receive them.
  g_thread->ready = true;
  // GetMessageA returns 0 for the WM_QUIT that Proc posts and -1 on error, so the > 0 test ends
  // the loop in both cases.
  MSG m;
  while (GetMessageA(&m, nullptr, 0, 0) > 0) DispatchMessageA(&m);
  // Teardown runs in the reverse order of setup.
  WTSUnRegisterSessionNotification(g_thread->window);
  DestroyWindow(g_thread->window);
  UnregisterClassA("TestWindowClass", nullptr);
  return 0;
}

TEST_F(SystemEvents, SessionChangesReachTheWindowOnItsOwnThread) {
  // Under the virtual clock each wait below is bounded by advanceUntil with a limit of 1000.
  // useReal at the end switches back.
  plat::clock::useVirtual(0);
  WindowThread state;
  g_thread = &state;
  HANDLE thread = CreateThread(nullptr, 0, Loop, nullptr, 0, nullptr);
  ASSERT_TRUE(plat::clock::advanceUntil([&] { return state.ready.load(); }, 1000));
  EXPECT_EQ(plat::system::sessionWindows(), 1u);
  // Each raise reports one receiving window, but the message is handled later on the window
  // thread, so the test waits for the count to reach 2.
  EXPECT_EQ(plat::system::raiseSessionChange(WTS_SESSION_LOCK), 1u);
  EXPECT_EQ(plat::system::raiseSessionChange(WTS_SESSION_UNLOCK), 1u);
  ASSERT_TRUE(plat::clock::advanceUntil([&] { return state.sessionMessages == 2; }, 1000));
  EXPECT_EQ(state.lastEvent.load(), WTS_SESSION_UNLOCK);
  // Shutdown goes through the window's own queue: WM_CLOSE becomes WM_QUIT, and Loop then
  // unregisters and destroys the window.
  ASSERT_TRUE(PostMessageA(state.window, WM_CLOSE, 0, 0));
  plat::clock::advanceUntil([&] { return WaitForSingleObject(thread, 0) == WAIT_OBJECT_0; }, 1000);
  DWORD code = 99;
  GetExitCodeThread(thread, &code);
  EXPECT_EQ(code, 0u);
  CloseHandle(thread);
  // Once Loop has unregistered, no session windows remain, and posting to the destroyed window
  // fails.
  EXPECT_EQ(plat::system::sessionWindows(), 0u);
  EXPECT_FALSE(PostMessageA(state.window, WM_NULL, 0, 0));
  g_thread = nullptr;
  plat::clock::useReal();
}

TEST_F(SystemEvents, ConsoleSessionInformation) {
  struct Case {
    plat::system::ConsoleSessionInfo info;
    BOOL ok;
    DWORD bytes;
  } cases[] = {
      {{false, false, 1, WTS_SESSIONSTATE_LOCK}, TRUE, sizeof(WTSINFOEXA)},
      {{false, true, 1, WTS_SESSIONSTATE_LOCK}, TRUE, 0},
      {{true, false, 1, WTS_SESSIONSTATE_LOCK}, FALSE, 0},
  };
  for (const auto& c : cases) {
    plat::system::setConsoleSessionInfo(c.info);
    LPSTR buffer = nullptr;
    // Starts at 123 so the test can see that the call overwrote it.
    DWORD bytes = 123;
    const BOOL ok = WTSQuerySessionInformationA(WTS_CURRENT_SERVER_HANDLE, WTSGetActiveConsoleSessionId(),
                                                WTSSessionInfoEx, &buffer, &bytes);
    EXPECT_EQ(ok, c.ok);
    if (!ok) continue;
    EXPECT_EQ(bytes, c.bytes);
    const auto* info = reinterpret_cast<const WTSINFOEXA*>(buffer);
    EXPECT_EQ(info->Level, c.info.level);
    EXPECT_EQ(info->Data.WTSInfoExLevel1.SessionFlags, c.info.sessionFlags);
    // Each successful query's buffer is released before the next case.
    WTSFreeMemory(buffer);
  }
}

TEST_F(SystemEvents, NtdllVersionResource) {
  plat::system::setWindowsVersion(10, 0, 22621, 1928);
  DWORD handle = 7;
  // The lowercase path and the uppercase ones below name the same file, while another DLL has no
  // version resource (size 0).
  const DWORD size = GetFileVersionInfoSizeA("c:\\windows\\system32\\ntdll.dll", &handle);
  ASSERT_GT(size, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(handle, 0u);
  EXPECT_EQ(GetFileVersionInfoSizeA("C:\\WINDOWS\\SYSTEM32\\KERNEL32.DLL", nullptr), 0u);
  std::vector<uint8_t> block(size);
  ASSERT_TRUE(GetFileVersionInfoA("C:\\WINDOWS\\SYSTEM32\\NTDLL.DLL", 0, size, block.data()));
  // A buffer one byte short of the reported size is refused.
  EXPECT_FALSE(GetFileVersionInfoA("C:\\WINDOWS\\SYSTEM32\\NTDLL.DLL", 0, size - 1, block.data()));
  void* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\", &fixed, &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  const auto* info = static_cast<const VS_FIXEDFILEINFO*>(fixed);
  // Worked: the MS word packs major and minor as 10 << 16 | 0 = 0x000A0000. The LS word packs
  // build and revision as 22621 << 16 | 1928.
  EXPECT_EQ(info->dwProductVersionMS, (10u << 16) | 0u);
  EXPECT_EQ(info->dwProductVersionLS, (22621u << 16) | 1928u);
  // Only the root query "\\" is answered. String tables are not.
  EXPECT_FALSE(VerQueryValueA(block.data(), "\\StringFileInfo", &fixed, &length));

  // Unreadable still reports a size but refuses the read. Absent reports a size of 0.
  plat::system::setVersionResource(plat::system::VersionResource::Unreadable);
  EXPECT_GT(GetFileVersionInfoSizeA("C:\\WINDOWS\\SYSTEM32\\NTDLL.DLL", nullptr), 0u);
  EXPECT_FALSE(GetFileVersionInfoA("C:\\WINDOWS\\SYSTEM32\\NTDLL.DLL", 0, size, block.data()));
  plat::system::setVersionResource(plat::system::VersionResource::Absent);
  EXPECT_EQ(GetFileVersionInfoSizeA("C:\\WINDOWS\\SYSTEM32\\NTDLL.DLL", nullptr), 0u);
}

TEST_F(SystemEvents, CommittedMemory) {
  void* p = VirtualAlloc(nullptr, 64, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  ASSERT_NE(p, nullptr);
  // Freshly committed memory reads as zero. MEM_RELEASE is accepted only with size 0, so the first
  // free fails and the block is still released by the second. A reserve-only request and a forced
  // failure both return null.
  EXPECT_EQ(static_cast<uint8_t*>(p)[63], 0);
  EXPECT_FALSE(VirtualFree(p, 64, MEM_RELEASE));
  EXPECT_TRUE(VirtualFree(p, 0, MEM_RELEASE));
  EXPECT_EQ(VirtualAlloc(nullptr, 64, MEM_RESERVE, PAGE_READWRITE), nullptr);
  plat::system::setVirtualAllocFails(true);
  EXPECT_EQ(VirtualAlloc(nullptr, 64, MEM_COMMIT, PAGE_READWRITE), nullptr);
}

}  // namespace system_events_test

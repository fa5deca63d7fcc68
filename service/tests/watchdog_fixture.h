// A watchdog under test: the platform's virtual clock (so the 2000 ms loop runs in no real time), an empty device
// tree, the service control manager's stand-in, and the debugger output captured.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/device_tree.h"
#include "platform/service_control.h"
#include "platform/system_events.h"
#include "platform/testing.h"
#include "service/sensorwatch.h"

namespace watchdogtest {

inline constexpr const char* kReaderId = "USB\\VID_7C1E&PID_0001\\5&1A2B&0&1";
inline constexpr const char* kUnknownUsbId = "USB\\VID_0000&PID_0000\\5&3C4D&0&2";

// One property change as text: "disable config", "enable global", "enable config", "reenumerate".
std::string ChangeText(const plat::devices::Change& change);

class WatchdogTest : public ::testing::Test {
 protected:
  // The virtual clock starts far from 0, as a machine's tick count does (the re-enumeration window counts from
  // display-on tick 0 until the first display-on).
  static constexpr std::uint64_t kBootMs = 1000000;

  void SetUp() override;
  void TearDown() override;

  DEVINST addDevice(const std::string& className, const std::string& id, ULONG problem = 0, bool present = true);
  DEVINST addReader(ULONG problem, const std::string& id = kReaderId) { return addDevice("Biometric", id, problem); }

  // The changes since the last call, with their time relative to from: "+100 enable global <id>".
  std::vector<std::string> changes(std::uint64_t from);
  // The service's log lines ("[ Srvc ] ..."), in order.
  std::vector<std::string> lines() const;
  std::size_t count(const std::string& line) const;

  // Runs fn on a platform thread (it may sleep on the virtual clock) and drives the clock until it returned.
  void runToEnd(const std::function<void()>& fn, std::uint64_t limitMs = 60000);
  // Starts fn on a platform thread; finish() drives the clock until it returned and closes it.
  HANDLE start(const std::function<void()>& fn);
  bool finish(HANDLE thread, std::uint64_t limitMs = 60000);

  // The program under the service stand-in: SrvcMain on its own thread, until the service runs.
  void startService();
  // Sends the control and drives the clock until the service program has returned; SrvcMain's result.
  int stopService(DWORD control = SERVICE_CONTROL_STOP);
  // Delivers a display state on a platform thread (the display-on check may sleep) and drives it to its end:
  // through the service's registration while the service runs, else to DisplayStateCallback.
  void display(DWORD state);

  std::unique_ptr<plat::DebugCapture> debug_;
  HANDLE service_ = nullptr;
  int serviceResult_ = -1;
};

}  // namespace watchdogtest

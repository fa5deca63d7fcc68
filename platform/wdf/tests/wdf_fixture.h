// Test support: a loopback USB device model, a small driver on the framework that records its callbacks, and a
// fixture that hosts it on the virtual clock.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel.h"
#include "platform/testing.h"
#include "platform/windows.h"
#include "wdf/host.h"
#include "wdf/usb_device.h"
#include "wdf/wdf.h"

namespace wdftest {

inline constexpr std::uint8_t kOut = 0x01;
inline constexpr std::uint8_t kIn = 0x81;
inline constexpr std::uint8_t kInterrupt = 0x83;

// Loopback device: what is written to the OUT pipe can be read back from the IN pipe. Reads block on the platform
// clock until data is there. Tests can hold writes (they time out), unplug it and touch it.
class LoopbackDevice : public wdf::usb::UsbDevice {
 public:
  LoopbackDevice();
  void attach(wdf::usb::HostPort* port) override;
  void detach() override;
  wdf::usb::DeviceDescription describe() override;
  wdf::usb::TransferResult bulkOut(std::uint8_t endpoint, std::span<const std::uint8_t> data,
                                   std::uint64_t timeoutMs) override;
  wdf::usb::TransferResult bulkIn(std::uint8_t endpoint, std::span<std::uint8_t> buffer,
                                  std::uint64_t timeoutMs) override;
  void cancelPipe(std::uint8_t endpoint) override;
  NTSTATUS resetPipe(std::uint8_t endpoint) override;
  NTSTATUS resetPort() override;
  void setSuspended(bool suspended, bool wakeArmed) override;

  // Scripting.
  wdf::usb::DeviceDescription description;
  void touch();   // remote wake through the host port
  void unplug();  // transfers fail from now on; the host is told
  void holdWrites(bool hold);
  void queueIn(std::vector<std::uint8_t> bytes);
  std::vector<std::string> events();  // "reset 81", "port reset", "cancel 81", "suspend armed", "resume", ...
  bool attached();

 private:
  void record(std::string e);
  // Waits (scheduler lock held) until ready(), a cancel of the endpoint, unplugging or the time-out.
  NTSTATUS waitLocked(std::unique_lock<std::mutex>& lock, std::uint8_t endpoint, std::uint64_t timeoutMs,
                      const std::function<bool()>& ready);
  std::mutex eventsMutex_;
  std::vector<std::string> events_;
  // Guarded by the scheduler lock.
  plat::sched::WaitList waiters_;
  std::vector<std::vector<std::uint8_t>> inQueue_;
  std::map<std::uint8_t, std::uint64_t> cancelGeneration_;
  bool unplugged_ = false;
  bool holdWrites_ = false;
  std::mutex portMutex_;
  wdf::usb::HostPort* port_ = nullptr;  // guarded by portMutex_
};

// What the test driver records and how it behaves.
struct DriverScript {
  NTSTATUS prepareStatus = STATUS_SUCCESS;
  NTSTATUS restartStatus = STATUS_SUCCESS;
  NTSTATUS deviceAddStatus = STATUS_SUCCESS;  // returned by device add after everything was created
  bool createUsbTarget = true;
  bool assignIdle = false;
  WDF_POWER_POLICY_S0_IDLE_CAPABILITIES idleCaps = IdleUsbSelectiveSuspend;
  ULONG idleTimeoutMs = 100;
  // Called by the D0 exit callback.
  std::function<void(WDFDEVICE)> onD0Exit;
  // Called by the self-managed I/O restart callback; its result is the callback's.
  std::function<NTSTATUS(WDFDEVICE)> onRestart;
  // Called from the device-control callback for codes the driver does not serve itself.
  std::function<void(WDFQUEUE, WDFREQUEST, std::size_t, std::size_t, ULONG)> onIoControl;
};

struct DriverState {
  std::mutex mutex;
  std::vector<std::string> calls;  // "PrepareHardware", "D0Entry(D3Final)", ...
  std::vector<DWORD> callbackThreads;
  WDFDEVICE device = nullptr;
  WDFUSBDEVICE usb = nullptr;
  WDFUSBPIPE in = nullptr;
  WDFUSBPIPE out = nullptr;
  WDFUSBPIPE interrupt = nullptr;
  int cleanupCalls = 0;
  int driverCleanupCalls = 0;

  void add(std::string call);
  std::vector<std::string> take();  // returns and clears the calls
};

DriverScript& Script();
DriverState& State();

struct DeviceContext {
  std::uint32_t magic;
  std::uint8_t bytes[64];
};
WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(DeviceContext, GetDeviceContext)

inline constexpr GUID kInterface = {0x1b2c3d4e, 0x1234, 0x5678, {0x9a, 0xbc, 0xde, 0xf0, 0x11, 0x22, 0x33, 0x44}};

NTSTATUS TestDriverEntry(PDRIVER_OBJECT driverObject, PCUNICODE_STRING registryPath);

// Runs fn on a platform thread (so the virtual clock waits for it to settle).
class Worker {
 public:
  explicit Worker(std::function<void()> fn);
  ~Worker();
  bool done() const { return done_.load(); }
  void join();

 private:
  static DWORD WINAPI Main(LPVOID self);
  std::function<void()> fn_;
  std::atomic<bool> done_{false};
  HANDLE thread_ = nullptr;
};

// Hosts the test driver with one loopback device on the virtual clock.
class HostedDevice : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Adds the device (not started).
  void add(std::vector<std::u16string> hardwareIds = {u"USB\\VID_1234&PID_0001", u"USB\\VID_1234"});
  // Drives the virtual clock until pred holds (limit of virtual time).
  bool until(const std::function<bool()>& pred, std::uint64_t limitMs = 60000);

  LoopbackDevice usb;
  std::unique_ptr<wdf::host::Host> host;
  wdf::host::Device* device = nullptr;
};

}  // namespace wdftest

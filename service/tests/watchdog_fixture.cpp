#include "tests/watchdog_fixture.h"

#include <cstring>
#include <memory>
#include <utility>

namespace watchdogtest {

namespace {

// Takes ownership of the copy made by start and deletes it when fn returns.
DWORD WINAPI RunFunction(LPVOID parameter) {
  std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(parameter));
  (*fn)();
  return 0;
}

bool Ended(HANDLE thread) { return WaitForSingleObject(thread, 0) == WAIT_OBJECT_0; }

}  // namespace

// A stateChange of 0 prints as "reenumerate", and any state other than enable or disable prints as
// "propchange". Any scope other than global prints "config".
std::string ChangeText(const plat::devices::Change& change) {
  if (change.stateChange == 0) return "reenumerate";
  const char* state = change.stateChange == DICS_ENABLE    ? "enable"
                      : change.stateChange == DICS_DISABLE ? "disable"
                                                           : "propchange";
  return std::string(state) + (change.scope == DICS_FLAG_GLOBAL ? " global" : " config");
}

void WatchdogTest::SetUp() {
  plat::clock::useVirtual(kBootMs);
  plat::system::reset();
  plat::devices::reset();
  plat::service::reset();
  sensorwatch::ResetState();
  debug_ = std::make_unique<plat::DebugCapture>();
}

void WatchdogTest::TearDown() {
  // A test that ends with the service still running has it stopped here, so SrvcMain's thread
  // never runs on into the next test.
  if (service_) {
    stopService();
  }
  debug_.reset();
  plat::devices::reset();
  plat::service::reset();
  plat::clock::useReal();
}

DEVINST WatchdogTest::addDevice(const std::string& className, const std::string& id, ULONG problem, bool present) {
  plat::devices::DeviceDesc desc;
  desc.className = className;
  desc.instanceId = id;
  desc.problem = problem;
  desc.present = present;
  return plat::devices::add(desc);
}

std::vector<std::string> WatchdogTest::changes(std::uint64_t from) {
  std::vector<std::string> out;
  for (const auto& c : plat::devices::changes()) {
    // Built by appends: GCC 12's Release build misreads the chained concatenation as overlapping copies.
    std::string line = "+";
    // The offset is converted to signed, so a change recorded before from shows as negative.
    line += std::to_string(static_cast<long long>(c.atMs - from));
    line += ' ';
    line += ChangeText(c);
    line += ' ';
    line += c.instanceId;
    out.push_back(std::move(line));
  }
  return out;
}

std::vector<std::string> WatchdogTest::lines() const {
  std::vector<std::string> out;
  for (const auto& line : debug_->lines())
    if (line.rfind("[ Srvc ]", 0) == 0) out.push_back(line);
  return out;
}

std::size_t WatchdogTest::count(const std::string& line) const {
  std::size_t n = 0;
  for (const auto& l : lines()) n += l == line ? 1 : 0;
  return n;
}

HANDLE WatchdogTest::start(const std::function<void()>& fn) {
  // The function is copied to the heap because the thread can outlive the caller's fn. RunFunction
  // deletes the copy, or it is deleted here when CreateThread fails.
  auto* copy = new std::function<void()>(fn);
  HANDLE thread = CreateThread(nullptr, 0, RunFunction, copy, 0, nullptr);
  if (!thread) delete copy;
  return thread;
}

bool WatchdogTest::finish(HANDLE thread, std::uint64_t limitMs) {
  // The handle is closed only when the thread ended; after a timeout it stays open.
  const bool ended = plat::clock::advanceUntil([&] { return Ended(thread); }, limitMs);
  if (ended) CloseHandle(thread);
  return ended;
}

void WatchdogTest::runToEnd(const std::function<void()>& fn, std::uint64_t limitMs) {
  HANDLE thread = start(fn);
  ASSERT_NE(thread, nullptr);
  // A failing ASSERT in this void helper returns only from the helper, not from the test.
  ASSERT_TRUE(finish(thread, limitMs));
}

void WatchdogTest::startService() {
  service_ = start([this] {
    char program[] = "sensorwatch";
    char* argv[] = {program, nullptr};
    serviceResult_ = SrvcMain(1, argv);
  });
  ASSERT_NE(service_, nullptr);
  ASSERT_TRUE(plat::clock::advanceUntil([] { return plat::service::currentState() == SERVICE_RUNNING; }, 1000));
}

int WatchdogTest::stopService(DWORD control) {
  EXPECT_TRUE(plat::service::control(control));
  // service_ is cleared even when the service did not finish within the limit.
  EXPECT_TRUE(finish(service_, 60000));
  service_ = nullptr;
  return serviceResult_;
}

void WatchdogTest::display(DWORD state) {
  if (service_) {  // through the service's registration
    runToEnd([state] { EXPECT_EQ(plat::system::raiseDisplayState(state), 1u); });
    return;
  }
  runToEnd([state] {
    // Without a service, this builds the same header-plus-data record that the callback table test
    // uses.
    std::vector<std::uint8_t> record(sizeof(POWERBROADCAST_SETTING) + sizeof state, 0);
    auto* setting = reinterpret_cast<POWERBROADCAST_SETTING*>(record.data());
    setting->PowerSetting = GUID_CONSOLE_DISPLAY_STATE;
    setting->DataLength = sizeof state;
    std::memcpy(setting->Data, &state, sizeof state);
    DisplayStateCallback(nullptr, PBT_POWERSETTINGCHANGE, setting);
  });
}

}  // namespace watchdogtest

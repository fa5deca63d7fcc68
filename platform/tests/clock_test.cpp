// The platform clock: real and virtual time behind ticks, counters, local time, sleeps and wait time-outs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "platform/kernel.h"
#include "platform/testing.h"

namespace clock_test {

namespace {

template <class F>
HANDLE StartThread(F* f) {
  return CreateThread(
      nullptr, 0, [](LPVOID p) -> DWORD { return (*static_cast<F*>(p))(); }, f, 0, nullptr);
}

void Join(HANDLE h) {
  EXPECT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);
  CloseHandle(h);
}

// A log of (what, virtual time) entries written by several threads.
struct Log {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::uint64_t>> entries;
  void add(std::string what) {
    std::lock_guard<std::mutex> lock(mutex);
    entries.emplace_back(std::move(what), plat::clock::nowMs());
  }
  std::vector<std::pair<std::string, std::uint64_t>> get() {
    std::lock_guard<std::mutex> lock(mutex);
    return entries;
  }
};

class VirtualClock : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::clock::useVirtual(1000);
    plat::clock::setSettleTimeout(5000);
  }
  void TearDown() override {
    plat::clock::setSettleTimeout(10000);
    plat::clock::useReal();
  }
};

TEST_F(VirtualClock, LongSleepAndTimedWaitFinishFastInOrder) {
  const auto realStart = std::chrono::steady_clock::now();
  HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  Log log;
  auto sleeper = [&]() -> DWORD {
    Sleep(11000);
    log.add("slept 11 s");
    return 0;
  };
  auto waiter = [&]() -> DWORD {
    DWORD r = WaitForSingleObject(never, 40000);
    log.add(r == WAIT_TIMEOUT ? "40 s wait timed out" : "40 s wait ended early");
    return 0;
  };
  HANDLE b = StartThread(&waiter);  // started first, due last
  HANDLE a = StartThread(&sleeper);
  plat::clock::advance(60000);
  Join(a);
  Join(b);
  const auto real = std::chrono::steady_clock::now() - realStart;

  auto entries = log.get();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], std::make_pair(std::string("slept 11 s"), std::uint64_t{12000}));
  EXPECT_EQ(entries[1], std::make_pair(std::string("40 s wait timed out"), std::uint64_t{41000}));
  EXPECT_EQ(plat::clock::nowMs(), 61000u);
  // Far more than the test takes on a loaded machine, and still short of the 11 s the shorter of the two would
  // take in real time.
  EXPECT_LT(real, std::chrono::seconds(10));
  CloseHandle(never);
}

TEST_F(VirtualClock, AdvanceWakesDueWaitersInDeadlineOrder) {
  Log log;
  std::vector<HANDLE> threads;
  const DWORD delays[] = {300, 100, 200, 100};
  std::vector<std::function<DWORD()>> bodies;
  for (DWORD d : delays) {
    bodies.emplace_back([&log, d]() -> DWORD {
      Sleep(d);
      log.add("sleep " + std::to_string(d));
      return 0;
    });
  }
  for (auto& body : bodies) threads.push_back(StartThread(&body));
  plat::clock::advance(250);  // wakes the two 100 ms sleepers, then the 200 ms one; 300 stays
  auto entries = log.get();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].second, 1100u);
  EXPECT_EQ(entries[1].second, 1100u);
  EXPECT_EQ(entries[2], std::make_pair(std::string("sleep 200"), std::uint64_t{1200}));
  EXPECT_EQ(plat::clock::nowMs(), 1250u);
  EXPECT_EQ(plat::clock::pendingDeadlines(), 1u);
  plat::clock::advance(50);
  for (HANDLE t : threads) Join(t);
  EXPECT_EQ(log.get().back(), std::make_pair(std::string("sleep 300"), std::uint64_t{1300}));
}

TEST_F(VirtualClock, AdvanceToNextDeadlineSteps) {
  EXPECT_FALSE(plat::clock::advanceToNextDeadline());  // nothing waits
  EXPECT_EQ(plat::clock::nowMs(), 1000u);
  std::atomic<int> steps{0};
  auto body = [&]() -> DWORD {
    for (int i = 0; i < 3; ++i) {
      Sleep(500);
      ++steps;
    }
    return 0;
  };
  HANDLE t = StartThread(&body);
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(plat::clock::advanceToNextDeadline());
    EXPECT_EQ(steps.load(), i);
    EXPECT_EQ(plat::clock::nowMs(), 1000u + 500u * i);
  }
  Join(t);
  EXPECT_FALSE(plat::clock::advanceToNextDeadline());
}

TEST_F(VirtualClock, AdvanceUntilDrivesALongBringUp) {
  // 101 attempts of 11 s each, as a start-up against a silent controller: about 18.5 minutes.
  std::atomic<int> attempts{0};
  std::atomic<bool> done{false};
  HANDLE reply = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  auto bringUp = [&]() -> DWORD {
    for (int i = 0; i < 101; ++i) {
      ++attempts;
      if (WaitForSingleObject(reply, 11000) == WAIT_OBJECT_0) break;
    }
    done = true;
    return 0;
  };
  HANDLE t = StartThread(&bringUp);
  EXPECT_FALSE(plat::clock::advanceUntil([&] { return done.load(); }, 10 * 60 * 1000));  // limit too short
  EXPECT_EQ(plat::clock::nowMs(), 1000u + 600000u);
  EXPECT_EQ(attempts.load(), 55);  // the 55th attempt started at 594 s and waits until 605 s
  EXPECT_TRUE(plat::clock::advanceUntil([&] { return done.load(); }, 30 * 60 * 1000));
  EXPECT_EQ(attempts.load(), 101);
  EXPECT_EQ(plat::clock::nowMs(), 1000u + 101u * 11000u);
  Join(t);
  CloseHandle(reply);
}

TEST_F(VirtualClock, SignalBeforeDeadlineEndsTheWaitAndDropsTheDeadline) {
  HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  std::atomic<DWORD> result{WAIT_FAILED};
  auto body = [&]() -> DWORD {
    result = WaitForSingleObject(e, 5000);
    return 0;
  };
  HANDLE t = StartThread(&body);
  ASSERT_TRUE(plat::clock::settle());
  EXPECT_EQ(plat::clock::pendingDeadlines(), 1u);
  plat::clock::advance(4999);
  EXPECT_EQ(result.load(), WAIT_FAILED);  // not yet
  SetEvent(e);
  Join(t);
  EXPECT_EQ(result.load(), WAIT_OBJECT_0);
  EXPECT_EQ(plat::clock::pendingDeadlines(), 0u);
  EXPECT_EQ(plat::clock::nowMs(), 5999u);
  CloseHandle(e);
}

TEST_F(VirtualClock, ContendedLocksCountAsWaiting) {
  // A thread that sleeps while holding a critical section, and one waiting for that section and a mutex: the
  // clock must see both as waiting, or settle would run out of time.
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
  Log log;
  auto holder = [&]() -> DWORD {
    EnterCriticalSection(&cs);
    WaitForSingleObject(m, INFINITE);
    Sleep(1000);
    log.add("holder");
    ReleaseMutex(m);
    LeaveCriticalSection(&cs);
    return 0;
  };
  auto contender = [&]() -> DWORD {
    EnterCriticalSection(&cs);
    WaitForSingleObject(m, INFINITE);
    log.add("contender");
    ReleaseMutex(m);
    LeaveCriticalSection(&cs);
    return 0;
  };
  HANDLE a = StartThread(&holder);
  ASSERT_TRUE(plat::clock::settle());
  HANDLE b = StartThread(&contender);
  ASSERT_TRUE(plat::clock::settle());
  EXPECT_TRUE(log.get().empty());
  plat::clock::advance(1000);
  ASSERT_TRUE(plat::clock::settle());
  auto entries = log.get();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].first, "holder");
  EXPECT_EQ(entries[1].first, "contender");
  Join(a);
  Join(b);
  CloseHandle(m);
  DeleteCriticalSection(&cs);
}

TEST_F(VirtualClock, TicksCountersAndLocalTimeFollowIt) {
  plat::clock::useVirtual(0xFFFFFFF0ull);
  EXPECT_EQ(GetTickCount(), 0xFFFFFFF0u);
  LARGE_INTEGER f, c0, c1;
  ASSERT_TRUE(QueryPerformanceFrequency(&f));
  ASSERT_TRUE(QueryPerformanceCounter(&c0));
  SYSTEMTIME st;
  GetLocalTime(&st);
  EXPECT_EQ(std::vector<int>(
                {st.wYear, st.wMonth, st.wDay, st.wDayOfWeek, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds}),
            std::vector<int>({2024, 1, 1, 1, 0, 0, 0, 0}));  // the default start: Monday 1 January 2024

  plat::clock::setLocalTime(SYSTEMTIME{2023, 12, 0, 31, 23, 59, 59, 990});
  plat::clock::advance(0x20);
  EXPECT_EQ(GetTickCount(), 0x10u);  // 32-bit wrap
  EXPECT_EQ(GetTickCount64(), 0x100000010ull);
  ASSERT_TRUE(QueryPerformanceCounter(&c1));
  EXPECT_EQ((c1.QuadPart - c0.QuadPart) * 1000 / f.QuadPart, 0x20);
  GetLocalTime(&st);
  EXPECT_EQ(std::vector<int>(
                {st.wYear, st.wMonth, st.wDay, st.wDayOfWeek, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds}),
            std::vector<int>({2024, 1, 1, 1, 0, 0, 0, 22}));  // across the new year

  plat::clock::setLocalTime(SYSTEMTIME{2024, 2, 0, 28, 23, 0, 0, 0});
  plat::clock::advance(3600000);
  GetLocalTime(&st);
  EXPECT_EQ(std::vector<int>({st.wMonth, st.wDay, st.wDayOfWeek, st.wHour}),
            std::vector<int>({2, 29, 4, 0}));  // leap day, a Thursday
}

TEST(ClockModes, PendingTimedWaitsRestartOnTheNewClock) {
  // A real-time sleep of a minute that is pending when a test switches to virtual time ends on virtual time.
  std::atomic<bool> done{false};
  auto sleeper = [&]() -> DWORD {
    Sleep(60000);
    done = true;
    return 0;
  };
  HANDLE t = StartThread(&sleeper);
  ASSERT_TRUE(plat::clock::settle());
  plat::clock::useVirtual(0);
  ASSERT_TRUE(plat::clock::settle());
  EXPECT_EQ(plat::clock::pendingDeadlines(), 1u);
  plat::clock::advance(59999);
  EXPECT_FALSE(done.load());
  plat::clock::advance(1);
  Join(t);
  EXPECT_TRUE(done.load());

  // And back: a virtual wait pending at the switch to real time runs its time-out in real time.
  HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::atomic<DWORD> result{WAIT_FAILED};
  auto waiter = [&]() -> DWORD {
    result = WaitForSingleObject(e, 50);
    return 0;
  };
  t = StartThread(&waiter);
  ASSERT_TRUE(plat::clock::settle());
  plat::clock::useReal();
  Join(t);
  EXPECT_EQ(result.load(), WAIT_TIMEOUT);
  EXPECT_EQ(plat::clock::pendingDeadlines(), 0u);
  CloseHandle(e);
}

TEST(RealClock, SleepsAndTimeoutsTakeAtLeastTheirTime) {
  ASSERT_FALSE(plat::clock::isVirtual());
  HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  const ULONGLONG t0 = GetTickCount64();
  Sleep(20);
  const ULONGLONG t1 = GetTickCount64();
  EXPECT_GE(t1 - t0, 20u);
  EXPECT_EQ(WaitForSingleObject(e, 30), WAIT_TIMEOUT);
  EXPECT_GE(GetTickCount64() - t1, 30u);
  CloseHandle(e);

  LARGE_INTEGER f, c;
  ASSERT_TRUE(QueryPerformanceFrequency(&f));
  // The counter runs on the tick count's clock: read between two ticks, it lies between them, however long the
  // thread was kept off the processor in between.
  const ULONGLONG before = GetTickCount64();
  ASSERT_TRUE(QueryPerformanceCounter(&c));
  const ULONGLONG after = GetTickCount64();
  EXPECT_EQ(f.QuadPart, 10000000);
  EXPECT_GE(static_cast<ULONGLONG>(c.QuadPart / 10000), before);
  EXPECT_LE(static_cast<ULONGLONG>(c.QuadPart / 10000), after);

  SYSTEMTIME st{};
  GetLocalTime(&st);
  EXPECT_GE(st.wYear, 2024);
  EXPECT_GE(st.wMonth, 1);
  EXPECT_LE(st.wMonth, 12);
  EXPECT_FALSE(QueryPerformanceCounter(nullptr));
}

TEST(RealClock, SetLocalTimeMovesWithRealTime) {
  plat::clock::setLocalTime(SYSTEMTIME{2030, 6, 0, 15, 8, 30, 0, 0});
  SYSTEMTIME st{};
  GetLocalTime(&st);
  EXPECT_EQ(std::vector<int>({st.wYear, st.wMonth, st.wDay, st.wDayOfWeek, st.wHour, st.wMinute}),
            std::vector<int>({2030, 6, 15, 6, 8, 30}));  // a Saturday
  plat::clock::useReal();                                // back to the host's local time
  GetLocalTime(&st);
  EXPECT_NE(st.wYear, 2030);
}

}  // namespace

}  // namespace clock_test

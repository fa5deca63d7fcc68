// Critical sections, events, mutexes, named objects, waits and threads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <thread>

#include "platform/kernel.h"
#include "platform/testing.h"

namespace sync_test {

namespace {

// Runs a lambda on a platform thread and returns its handle.
template <class F>
HANDLE StartThread(F* f, DWORD flags = 0, DWORD* id = nullptr) {
  // The lambda captures nothing, so it converts to a plain thread routine that calls the callable
  // through the void pointer. Each caller here joins the thread before its callable leaves scope.
  return CreateThread(
      nullptr, 0, [](LPVOID p) -> DWORD { return (*static_cast<F*>(p))(); }, f, flags, id);
}

// Join waits without limit, reads the exit code and closes the handle, so each thread handle is
// closed once. It returns the code for tests that check it.
DWORD Join(HANDLE h) {
  EXPECT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(h, &code));
  EXPECT_TRUE(CloseHandle(h));
  return code;
}

// ---- Identity ----

TEST(Identity, ProcessAndThreadIds) {
  // The process id matches the host's getpid. The thread id the new thread sees for itself, the
  // one CreateThread reports and the one GetThreadId returns all agree and differ from this
  // thread's id.
  EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(::getpid()));
  const DWORD mine = GetCurrentThreadId();
  EXPECT_EQ(GetCurrentThreadId(), mine);
  EXPECT_NE(mine, 0u);
  DWORD inside = 0, reported = 0;
  auto body = [&]() -> DWORD {
    inside = GetCurrentThreadId();
    return 0;
  };
  HANDLE h = StartThread(&body, 0, &reported);
  EXPECT_EQ(GetThreadId(h), reported);
  Join(h);
  EXPECT_EQ(inside, reported);
  EXPECT_NE(inside, mine);
}

// ---- Critical sections ----

TEST(CriticalSection, RecursiveForOwnerExclusiveForOthers) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EXPECT_TRUE(TryEnterCriticalSection(&cs));  // recursion
  BOOL other = TRUE;
  // Another thread can't try-enter while the owner holds the section twice.
  std::thread([&] { other = TryEnterCriticalSection(&cs); }).join();
  EXPECT_FALSE(other);
  LeaveCriticalSection(&cs);
  std::thread([&] { other = TryEnterCriticalSection(&cs); }).join();
  EXPECT_FALSE(other);  // still held once
  LeaveCriticalSection(&cs);
  // After the owner's second leave another thread gets in. It leaves at once so the section is
  // free before deletion.
  std::thread([&] {
    other = TryEnterCriticalSection(&cs);
    if (other) LeaveCriticalSection(&cs);
  }).join();
  EXPECT_TRUE(other);
  DeleteCriticalSection(&cs);
}

// Four threads enter 2000 times each. The variable inside counts threads in the section at once,
// so a maximum of 1 and a total of 8000 show exclusion with no lost increments.
TEST(CriticalSection, MutualExclusionUnderContention) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  long counter = 0;
  int inside = 0, maxInside = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        EnterCriticalSection(&cs);
        maxInside = std::max(maxInside, ++inside);
        ++counter;
        --inside;
        LeaveCriticalSection(&cs);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 8000);
  EXPECT_EQ(maxInside, 1);
  DeleteCriticalSection(&cs);
}

TEST(CriticalSection, LeaveByNonOwnerIsIgnored) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  // A leave from a thread that never entered has no effect: the owner still holds the section, and
  // only its own leave frees it.
  std::thread([&] { LeaveCriticalSection(&cs); }).join();
  BOOL other = TRUE;
  std::thread([&] { other = TryEnterCriticalSection(&cs); }).join();
  EXPECT_FALSE(other);
  LeaveCriticalSection(&cs);
  DeleteCriticalSection(&cs);
}

// ---- Events ----

TEST(Event, ManualAndAutoResetTable) {
  // Each row gives the reset mode, the initial state and the expected zero time-out waits. A
  // satisfied wait resets an auto-reset event, so an auto event created set succeeds once and then
  // times out. A manual event stays set until ResetEvent.
  struct Row {
    BOOL manual, initial;
    DWORD first, second;         // two zero-time-out waits after creation
    DWORD afterSet1, afterSet2;  // two waits after SetEvent
  };
  const Row rows[] = {
      {TRUE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT, WAIT_OBJECT_0, WAIT_OBJECT_0},
      {TRUE, TRUE, WAIT_OBJECT_0, WAIT_OBJECT_0, WAIT_OBJECT_0, WAIT_OBJECT_0},
      {FALSE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT, WAIT_OBJECT_0, WAIT_TIMEOUT},
      {FALSE, TRUE, WAIT_OBJECT_0, WAIT_TIMEOUT, WAIT_OBJECT_0, WAIT_TIMEOUT},
  };
  for (const Row& r : rows) {
    HANDLE e = CreateEventA(nullptr, r.manual, r.initial, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(WaitForSingleObject(e, 0), r.first);
    EXPECT_EQ(WaitForSingleObject(e, 0), r.second);
    EXPECT_TRUE(SetEvent(e));
    EXPECT_EQ(WaitForSingleObject(e, 0), r.afterSet1);
    EXPECT_EQ(WaitForSingleObject(e, 0), r.afterSet2);
    EXPECT_TRUE(ResetEvent(e));
    // ResetEvent clears even a set manual event, so every row ends unsignalled.
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(e));
  }
}

TEST(Event, AutoResetReleasesOneWaiterPerSetManualReleasesAll) {
  // Two threads block on one unsignalled event, and settle returns once both wait. One SetEvent
  // wakes one thread for auto-reset and both for manual-reset. For auto-reset a second set frees
  // the remaining thread so it can be joined.
  for (BOOL manual : {FALSE, TRUE}) {
    HANDLE e = CreateEventA(nullptr, manual, FALSE, nullptr);
    std::atomic<int> woken{0};
    auto body = [&]() -> DWORD {
      if (WaitForSingleObject(e, INFINITE) == WAIT_OBJECT_0) ++woken;
      return 0;
    };
    HANDLE a = StartThread(&body), b = StartThread(&body);
    ASSERT_TRUE(plat::clock::settle());  // both are waiting
    EXPECT_TRUE(SetEvent(e));
    ASSERT_TRUE(plat::clock::settle());
    EXPECT_EQ(woken.load(), manual ? 2 : 1);
    if (!manual) {
      EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);  // the set was consumed by the one waiter
      EXPECT_TRUE(SetEvent(e));
    }
    Join(a);
    Join(b);
    EXPECT_EQ(woken.load(), 2);
    CloseHandle(e);
  }
}

TEST(Event, BadHandles) {
  // Null, INVALID_HANDLE_VALUE and a value no create call here returned are all refused with
  // ERROR_INVALID_HANDLE. Waits on them return WAIT_FAILED.
  for (HANDLE h : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE, reinterpret_cast<HANDLE>(0x7FFFFF00)}) {
    SetLastError(0);
    EXPECT_FALSE(SetEvent(h));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(ResetEvent(h));
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
  HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
  EXPECT_FALSE(SetEvent(m));  // a mutex is not an event
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(m);
}

// ---- Named objects ----

TEST(NamedObjects, DriverCreatesServiceOpensAndSignals) {
  // The driver side creates the auto-reset event; the service side opens it by name, sets it and closes it.
  const char* name = "Global\\dururuViri_gEvent";
  HANDLE driverSide = CreateEventA(nullptr, FALSE, FALSE, name);
  ASSERT_NE(driverSide, nullptr);
  // A create that finds the name new leaves ERROR_SUCCESS. A create of an existing name reports
  // ERROR_ALREADY_EXISTS instead.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  std::atomic<DWORD> woke{WAIT_FAILED};
  // This thread waits through the creator's handle, while the signal arrives through the separate
  // handle opened by name.
  auto rsThread = [&]() -> DWORD {
    woke = WaitForSingleObject(driverSide, INFINITE);
    return 0;
  };
  HANDLE t = StartThread(&rsThread);

  // The open and set may run before or after the thread starts waiting. Either way the set is
  // seen, because an auto-reset event stays set until a wait takes it.
  HANDLE serviceSide = OpenEventA(EVENT_ALL_ACCESS, FALSE, name);
  ASSERT_NE(serviceSide, nullptr);
  EXPECT_NE(serviceSide, driverSide);  // its own handle to the same object
  EXPECT_TRUE(SetEvent(serviceSide));
  EXPECT_TRUE(CloseHandle(serviceSide));
  Join(t);
  EXPECT_EQ(woke.load(), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(driverSide, 0), WAIT_TIMEOUT);  // auto-reset: consumed

  EXPECT_TRUE(CloseHandle(driverSide));
  SetLastError(0);
  EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, FALSE, name), nullptr);  // the name went with the last handle
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(NamedObjects, CreateOfExistingNameReturnsSameObject) {
  // This creates the first of three handles to one mutex: created, created again, then opened.
  HANDLE first = CreateMutexA(nullptr, FALSE, "spi-mutex");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  HANDLE second = CreateMutexA(nullptr, TRUE, "spi-mutex");  // initial ownership is ignored for an existing one
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  HANDLE opened = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "spi-mutex");
  ASSERT_NE(opened, nullptr);

  // Ownership taken through one handle is seen through the others.
  EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
  DWORD other = WAIT_FAILED;
  std::thread([&] { other = WaitForSingleObject(opened, 0); }).join();
  EXPECT_EQ(other, WAIT_TIMEOUT);
  // The release through the second handle works because ownership belongs to the thread, not to
  // the handle it used.
  EXPECT_TRUE(ReleaseMutex(second));
  // The other thread now acquires the mutex and releases it, so the handles close on a free mutex.
  std::thread([&] {
    other = WaitForSingleObject(opened, 0);
    ReleaseMutex(opened);
  }).join();
  EXPECT_EQ(other, WAIT_OBJECT_0);

  for (HANDLE h : {first, second, opened}) EXPECT_TRUE(CloseHandle(h));
}

TEST(NamedObjects, NamespaceRules) {
  // Each row calls against the name Shared and states whether a handle comes back and, if not,
  // which last error is set. A name held by an event can't be created or opened as a mutex. A
  // different case or an added prefix makes a name that doesn't exist.
  HANDLE e = CreateEventA(nullptr, TRUE, FALSE, "Shared");
  ASSERT_NE(e, nullptr);
  struct Row {
    const char* what;
    std::function<HANDLE()> call;
    bool found;
    DWORD error;
  };
  const Row rows[] = {
      {"mutex under an event's name", [] { return CreateMutexA(nullptr, FALSE, "Shared"); }, false,
       ERROR_INVALID_HANDLE},
      {"open as mutex", [] { return OpenMutexA(SYNCHRONIZE, FALSE, "Shared"); }, false, ERROR_INVALID_HANDLE},
      {"names are case-sensitive", [] { return OpenEventA(SYNCHRONIZE, FALSE, "shared"); }, false,
       ERROR_FILE_NOT_FOUND},
      {"prefix is part of the name", [] { return OpenEventA(SYNCHRONIZE, FALSE, "Global\\Shared"); }, false,
       ERROR_FILE_NOT_FOUND},
      {"null name", [] { return OpenEventA(SYNCHRONIZE, FALSE, nullptr); }, false, ERROR_INVALID_PARAMETER},
      {"wide name meets narrow", [] { return OpenEventW(SYNCHRONIZE, FALSE, u"Shared"); }, true, 0},
  };
  for (const Row& r : rows) {
    SetLastError(0);
    HANDLE h = r.call();
    EXPECT_EQ(h != nullptr, r.found) << r.what;
    if (h) {
      CloseHandle(h);
    } else {
      EXPECT_EQ(GetLastError(), r.error) << r.what;
    }
  }
  // Unnamed objects are always new.
  HANDLE a = CreateEventA(nullptr, TRUE, FALSE, nullptr), b = CreateEventA(nullptr, TRUE, FALSE, "");
  // ERROR_SUCCESS here comes from the second create: an empty name makes a new object just as a
  // null name does. That is why setting a leaves b unsignalled.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  SetEvent(a);
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_TIMEOUT);
  for (HANDLE h : {a, b, e}) CloseHandle(h);
}

TEST(NamedObjects, WideAndNarrowNamesMeetForNonAsciiText) {
  // The narrow name is in the ANSI code page (936): these GBK bytes are the same two characters as the wide name.
  HANDLE narrow = CreateEventA(nullptr, TRUE, FALSE, "\xC4\xE3\xBA\xC3");
  HANDLE wide = CreateEventW(nullptr, TRUE, FALSE, u"\u4F60\u597D");
  // The wide create finds the event the narrow create made, so one SetEvent is seen through both
  // handles.
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  SetEvent(wide);
  EXPECT_EQ(WaitForSingleObject(narrow, 0), WAIT_OBJECT_0);
  CloseHandle(narrow);
  CloseHandle(wide);
}

// Eight threads create the same name at once. Last error is per thread and each thread reads its
// own right after its create, so exactly one sees a new object and seven see ERROR_ALREADY_EXISTS.
TEST(NamedObjects, ConcurrentCreatorsShareOneObject) {
  constexpr int kThreads = 8;
  std::atomic<int> created{0}, existed{0};
  std::vector<HANDLE> handles(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      handles[i] = CreateEventA(nullptr, TRUE, FALSE, "race");
      (GetLastError() == ERROR_ALREADY_EXISTS ? existed : created)++;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(created.load(), 1);
  EXPECT_EQ(existed.load(), kThreads - 1);
  // Setting through any one handle signals all eight, which shows they refer to one object.
  SetEvent(handles[3]);
  for (HANDLE h : handles) EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
  for (HANDLE h : handles) CloseHandle(h);

  // The name is free again, and a new object takes it.
  HANDLE fresh = CreateEventA(nullptr, TRUE, FALSE, "race");
  // ERROR_SUCCESS and an unsignalled state show a new object, not the closed one set earlier.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(WaitForSingleObject(fresh, 0), WAIT_TIMEOUT);
  HANDLE opened = OpenEventA(SYNCHRONIZE, FALSE, "race");
  EXPECT_NE(opened, nullptr);
  CloseHandle(opened);
  CloseHandle(fresh);
}

// ---- Mutexes ----

TEST(Mutex, RecursiveOwnershipAndRelease) {
  HANDLE m = CreateMutexA(nullptr, TRUE, nullptr);      // owned by this thread
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // count 2
  BOOL released = TRUE;
  DWORD error = 0;
  // A release from a thread that doesn't own the mutex fails with ERROR_NOT_OWNER and leaves the
  // count at 2.
  std::thread([&] {
    released = ReleaseMutex(m);
    error = GetLastError();
  }).join();
  EXPECT_FALSE(released);
  EXPECT_EQ(error, ERROR_NOT_OWNER);

  EXPECT_TRUE(ReleaseMutex(m));
  DWORD other = WAIT_FAILED;
  std::thread([&] { other = WaitForSingleObject(m, 0); }).join();
  EXPECT_EQ(other, WAIT_TIMEOUT);  // still held once
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_FALSE(ReleaseMutex(m));  // not owned any more
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  CloseHandle(m);
}

// When a thread ends while owning a mutex, the mutex is abandoned. The next wait takes ownership
// and returns WAIT_ABANDONED once, and later acquisitions return WAIT_OBJECT_0.
TEST(Mutex, AbandonedWhenOwnerThreadEnds) {
  HANDLE m = CreateMutexA(nullptr, FALSE, "abandon-me");
  // A platform thread and a plain host thread both leave while owning it.
  auto take = [&]() -> DWORD { return WaitForSingleObject(m, 0); };
  HANDLE t = StartThread(&take);
  EXPECT_EQ(Join(t), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_ABANDONED);  // the waiter owns it now
  DWORD other = WAIT_FAILED;
  std::thread([&] { other = WaitForSingleObject(m, 0); }).join();
  EXPECT_EQ(other, WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseMutex(m));

  // A host std::thread not made by CreateThread abandons the mutex the same way when it exits.
  std::thread([&] { other = WaitForSingleObject(m, 0); }).join();
  EXPECT_EQ(other, WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_ABANDONED);
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // reported once only
  EXPECT_TRUE(ReleaseMutex(m));
  CloseHandle(m);
}

// The owner takes the mutex and waits on go. The first settle makes sure it owns the mutex before
// the waiter starts, and the second makes sure the waiter is blocked before go is set. When the
// owner returns without releasing, the blocked wait completes with WAIT_ABANDONED.
TEST(Mutex, BlockedWaiterGetsAbandonedMutex) {
  HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  auto owner = [&]() -> DWORD {
    WaitForSingleObject(m, INFINITE);
    WaitForSingleObject(go, INFINITE);
    return 0;  // leaves without ReleaseMutex
  };
  DWORD seen = 0;
  auto waiter = [&]() -> DWORD {
    seen = WaitForSingleObject(m, INFINITE);
    ReleaseMutex(m);
    return 0;
  };
  HANDLE a = StartThread(&owner);
  ASSERT_TRUE(plat::clock::settle());
  HANDLE b = StartThread(&waiter);
  ASSERT_TRUE(plat::clock::settle());
  SetEvent(go);
  Join(a);
  Join(b);
  EXPECT_EQ(seen, WAIT_ABANDONED);
  CloseHandle(m);
  CloseHandle(go);
}

// ---- WaitForMultipleObjects ----

TEST(WaitMultiple, WaitAnyTakesLowestSignalledIndex) {
  // Events 1 and 2 start set and are auto-reset. Wait-any returns the lowest set index and resets
  // only that event, so the calls give 1, then 2, then a time-out.
  HANDLE e[3] = {CreateEventA(nullptr, FALSE, FALSE, nullptr), CreateEventA(nullptr, FALSE, TRUE, nullptr),
                 CreateEventA(nullptr, FALSE, TRUE, nullptr)};
  EXPECT_EQ(WaitForMultipleObjects(3, e, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(3, e, FALSE, 0), WAIT_OBJECT_0 + 2);  // 1 was consumed
  EXPECT_EQ(WaitForMultipleObjects(3, e, FALSE, 0), WAIT_TIMEOUT);
  for (HANDLE h : e) CloseHandle(h);
}

TEST(WaitMultiple, WaitAllTakesNothingUntilAllAreSignalled) {
  HANDLE a = CreateEventA(nullptr, FALSE, TRUE, nullptr);
  HANDLE b = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
  HANDLE all[3] = {a, b, m};
  // With b unset the wait-all times out and takes none of the three objects.
  EXPECT_EQ(WaitForMultipleObjects(3, all, TRUE, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);  // a was not consumed by the failed wait-all
  // The single wait above consumed a, so it is set again before the blocking wait-all.
  SetEvent(a);

  DWORD result = WAIT_FAILED;
  auto waiter = [&]() -> DWORD {
    // Taking all three returns WAIT_OBJECT_0, the first index. The thread then owns m and releases
    // it before exiting so m is not abandoned.
    result = WaitForMultipleObjects(3, all, TRUE, INFINITE);
    ReleaseMutex(m);
    return 0;
  };
  HANDLE t = StartThread(&waiter);
  ASSERT_TRUE(plat::clock::settle());
  EXPECT_EQ(result, WAIT_FAILED);  // still waiting for b
  SetEvent(b);
  Join(t);
  EXPECT_EQ(result, WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_TIMEOUT);  // both auto-reset events were taken
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_TIMEOUT);
  for (HANDLE h : all) CloseHandle(h);
}

TEST(WaitMultiple, AbandonedMutexIsReportedByIndex) {
  HANDLE e = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
  // The thread exits owning m, which leaves it abandoned.
  std::thread([&] { WaitForSingleObject(m, 0); }).join();  // leaves it abandoned
  HANDLE both[2] = {e, m};
  // Wait-all reports the abandoned mutex by its own index, 1, even though the event at index 0 is
  // set.
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_ABANDONED_0 + 1);
  // The wait above took ownership of m, so it is released before the next thread abandons it
  // again.
  EXPECT_TRUE(ReleaseMutex(m));
  std::thread([&] { WaitForSingleObject(m, 0); }).join();
  HANDLE mutexFirst[2] = {m, e};
  EXPECT_EQ(WaitForMultipleObjects(2, mutexFirst, FALSE, 0), WAIT_ABANDONED_0 + 0);
  EXPECT_TRUE(ReleaseMutex(m));
  CloseHandle(e);
  CloseHandle(m);
}

TEST(WaitMultiple, InvalidCallsFail) {
  HANDLE e = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  // Each row is one invalid call: a zero count, more than MAXIMUM_WAIT_OBJECTS, a null array, one
  // handle twice in a wait-all, or a bad handle. Every call returns WAIT_FAILED with the row's
  // last error.
  std::vector<HANDLE> many(MAXIMUM_WAIT_OBJECTS + 1, e);
  HANDLE twice[2] = {e, e};
  HANDLE withBad[2] = {e, reinterpret_cast<HANDLE>(0x7FFFFF00)};
  struct Row {
    DWORD count;
    const HANDLE* handles;
    BOOL all;
    DWORD error;
  };
  const Row rows[] = {{0, twice, FALSE, ERROR_INVALID_PARAMETER},
                      {MAXIMUM_WAIT_OBJECTS + 1, many.data(), FALSE, ERROR_INVALID_PARAMETER},
                      {1, nullptr, FALSE, ERROR_INVALID_PARAMETER},
                      {2, twice, TRUE, ERROR_INVALID_PARAMETER},
                      {2, withBad, FALSE, ERROR_INVALID_HANDLE}};
  for (const Row& r : rows) {
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(r.count, r.handles, r.all, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), r.error);
  }
  EXPECT_EQ(WaitForMultipleObjects(2, twice, FALSE, 0), WAIT_OBJECT_0);  // wait-any tolerates repeats
  CloseHandle(e);
}

// ---- Threads ----

TEST(Thread, ExitCodeAndWaitableHandle) {
  // While the thread blocks on go, its exit code reads STILL_ACTIVE and a wait on its handle times
  // out. The handle becomes signalled when the thread returns 42.
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  auto body = [&]() -> DWORD {
    WaitForSingleObject(go, INFINITE);
    return 42;
  };
  HANDLE t = StartThread(&body);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_TIMEOUT);
  SetEvent(go);
  EXPECT_EQ(Join(t), 42u);
  CloseHandle(go);
}

TEST(Thread, CreateSuspendedRunsOnlyAfterResume) {
  std::atomic<bool> ran{false};
  auto body = [&]() -> DWORD {
    ran = true;
    return 0;
  };
  // The thread is created suspended, so ran stays false until ResumeThread. ResumeThread returns
  // the previous suspend count, 1.
  HANDLE t = StartThread(&body, CREATE_SUSPENDED);
  ASSERT_TRUE(plat::clock::settle());  // a suspended thread counts as waiting
  EXPECT_FALSE(ran.load());
  // Priority can be set while the thread is suspended.
  EXPECT_TRUE(SetThreadPriority(t, THREAD_PRIORITY_NORMAL));
  EXPECT_EQ(ResumeThread(t), 1u);
  Join(t);
  EXPECT_TRUE(ran.load());
}

// A new thread starts at THREAD_PRIORITY_NORMAL. Each row resets to normal, then sets a value.
// Accepted values read back; rejected ones return FALSE with ERROR_INVALID_PARAMETER and leave the
// thread at normal.
TEST(Thread, PriorityTable) {
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  auto body = [&]() -> DWORD { return WaitForSingleObject(go, INFINITE); };
  HANDLE t = StartThread(&body);
  EXPECT_EQ(GetThreadPriority(t), THREAD_PRIORITY_NORMAL);
  struct Row {
    int priority;
    bool valid;
  };
  const Row rows[] = {{THREAD_PRIORITY_IDLE, true},
                      {THREAD_PRIORITY_LOWEST, true},
                      {THREAD_PRIORITY_HIGHEST, true},
                      {THREAD_PRIORITY_TIME_CRITICAL, true},
                      {3, false},
                      {-3, false},
                      {16, false}};
  for (const Row& r : rows) {
    SetThreadPriority(t, THREAD_PRIORITY_NORMAL);
    SetLastError(0);
    EXPECT_EQ(SetThreadPriority(t, r.priority), r.valid ? TRUE : FALSE) << r.priority;
    EXPECT_EQ(GetThreadPriority(t), r.valid ? r.priority : THREAD_PRIORITY_NORMAL) << r.priority;
    if (!r.valid) {
      EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
  }
  // The pseudo-handle from GetCurrentThread works for set and get on the calling thread. It is set
  // back to normal so later tests start from the default.
  EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL));
  EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_ABOVE_NORMAL);
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
  // A null handle gives THREAD_PRIORITY_ERROR_RETURN with ERROR_INVALID_HANDLE.
  EXPECT_EQ(GetThreadPriority(nullptr), THREAD_PRIORITY_ERROR_RETURN);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  SetEvent(go);
  Join(t);
  CloseHandle(go);
}

TEST(Thread, HandlesAreCountedAndReleased) {
  // The test counts open handles first. A thread, a created event and an opened event add three.
  const std::size_t before = plat::OpenHandleCount();
  auto body = []() -> DWORD { return 0; };
  HANDLE t = StartThread(&body);
  HANDLE e = CreateEventA(nullptr, TRUE, FALSE, "counted");
  HANDLE again = OpenEventA(SYNCHRONIZE, FALSE, "counted");
  EXPECT_EQ(plat::OpenHandleCount(), before + 3);
  Join(t);
  CloseHandle(e);
  EXPECT_NE(WaitForSingleObject(again, 0), WAIT_FAILED);  // the object lives while a handle remains
  CloseHandle(again);
  // Join closed the thread handle and both event handles are closed, so the count is back where it
  // started.
  EXPECT_EQ(plat::OpenHandleCount(), before);
  EXPECT_TRUE(CloseHandle(GetCurrentThread()));  // the pseudo-handle is not a real handle
  // A null start routine is refused with ERROR_INVALID_PARAMETER and no handle.
  EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// ---- Extension: a waitable object built on the platform's kernel pieces ----

// A counting gate that later platform pieces could add (a framework timer, an endpoint queue): waitable through
// WaitForSingleObject, released by its own operation under the scheduler lock.
class Gate : public plat::KernelObject {
 public:
  const char* typeName() const override { return "Gate"; }
  bool isWaitable() const override { return true; }
  // The gate counts as signalled while any permit remains, and each satisfied wait takes one
  // permit through acquire. In the test below, every wait that takes a permit returns
  // WAIT_OBJECT_0.
  bool isSignaled(DWORD) const override { return permits_ > 0; }
  bool acquire(DWORD) override {
    --permits_;
    return false;
  }
  // Permits are added under the scheduler lock, then all waiters are woken. Each rechecks
  // isSignaled, so with two permits only two of three waiters pass.
  void release(int n) {
    auto lock = plat::sched::Lock();
    permits_ += n;
    waiters().notifyAll();
  }

 private:
  // Permits start at 0, so a new gate is unsignalled.
  int permits_ = 0;
};

TEST(KernelExtension, CustomWaitableObjectWorksWithWaitFunctions) {
  auto gate = std::make_shared<Gate>();
  // InsertHandle makes the gate reachable by HANDLE, so the wait functions treat it like any other
  // waitable object.
  HANDLE h = plat::InsertHandle(gate);
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT);
  std::atomic<int> passed{0};
  auto body = [&]() -> DWORD {
    if (WaitForSingleObject(h, INFINITE) == WAIT_OBJECT_0) ++passed;
    return 0;
  };
  HANDLE a = StartThread(&body), b = StartThread(&body), c = StartThread(&body);
  ASSERT_TRUE(plat::clock::settle());
  // Two permits for three blocked waiters let two pass; the third stays blocked until the next
  // release.
  gate->release(2);
  ASSERT_TRUE(plat::clock::settle());
  EXPECT_EQ(passed.load(), 2);
  gate->release(1);
  for (HANDLE t : {a, b, c}) Join(t);
  EXPECT_EQ(passed.load(), 3);
  // Lookup returns the same shared object. A null handle gives null, and after CloseHandle the
  // handle no longer resolves.
  EXPECT_EQ(plat::LookupHandleAs<Gate>(h), gate);
  EXPECT_EQ(plat::LookupHandleAs<plat::KernelObject>(nullptr), nullptr);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(plat::LookupHandle(h), nullptr);
}

TEST(KernelExtension, WaitPrimitiveWithConditionAndVirtualTimeout) {
  // The condition-variable style primitive: wait until a condition holds or the platform time-out passes.
  plat::clock::useVirtual(0);
  plat::sched::WaitList list;
  bool flag = false;
  std::atomic<int> outcome{-1};
  auto body = [&]() -> DWORD {
    auto lock = plat::sched::Lock();
    plat::sched::WaitList* lists[] = {&list};
    // Wait holds the lock and sleeps on the given lists. It returns true once the predicate holds
    // and false when the time-out passes.
    outcome = plat::sched::Wait(lock, lists, 250, [&] { return flag; }) ? 1 : 0;
    return 0;
  };
  HANDLE t = StartThread(&body);
  plat::clock::advance(250);
  Join(t);
  EXPECT_EQ(outcome.load(), 0);  // timed out at 250 ms of virtual time

  // In the second run only 100 ms pass, short of the time-out. The flag is then set under the lock
  // and the list notified, so the wait ends with the condition true.
  t = StartThread(&body);
  plat::clock::advance(100);
  {
    auto lock = plat::sched::Lock();
    flag = true;
    list.notifyAll();
  }
  Join(t);
  EXPECT_EQ(outcome.load(), 1);
  // The woken waiter is no longer on the list.
  EXPECT_TRUE(list.empty());
  // The test returns to real time so later tests don't run on the virtual clock.
  plat::clock::useReal();
}

}  // namespace

}  // namespace sync_test

// The spi-mutex: ownership per thread, the named object shared by instances, abandoned and missing mutexes.
#include <gtest/gtest.h>

#include "platform/testing.h"
#include "platform/windows.h"
#include "src/kq_drv_state.h"
#include "src/kq_spi_mutex.h"
#include "tests/driver_test_support.h"

namespace spi_mutex_test {

namespace {

using drvtest::Thread;

// Each test starts from reset driver state with the named mutex created, and closes it afterwards;
// the debug capture collects the driver's lines.
class SpiMutexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kq_driver_state_reset();
    mutex_.init();
    ASSERT_NE(mutex_.hWin32Mutex, nullptr);
  }
  void TearDown() override { mutex_.deinit(); }

  // Whether another thread can take the named mutex at once (and gives it back).
  DWORD tryFromAnotherThread() {
    DWORD result = WAIT_FAILED;
    Thread t([&] {
      // Opened by name on another thread, so the check covers the shared named object and not this
      // handle; a zero wait makes it a poll, and a take, even of an abandoned mutex, is given back
      // so the test's state is unchanged.
      HANDLE other = OpenMutexA(SYNCHRONIZE, FALSE, KQ_SPI_MUTEX_NAME);
      result = WaitForSingleObject(other, 0);
      if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) ReleaseMutex(other);
      CloseHandle(other);
    });
    t.join();
    return result;
  }

  plat::DebugCapture debug_;
  MutexObject mutex_;
};

// A wait that fails on one thread must not make another thread's unlock skip its release: that would leave the
// mutex owned for ever and every later exchange waiting.
TEST_F(SpiMutexTest, FailedWaitOnOneThreadLeavesAnotherThreadsReleaseAlone) {
  HANDLE locked = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE failed = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE checked = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  Thread holder([&] {
    mutex_.lock();
    SetEvent(locked);
    WaitForSingleObject(failed, INFINITE);
    mutex_.unlock();
    SetEvent(checked);
    // Stays alive until the test has looked, so that an unreleased mutex is not merely abandoned.
    WaitForSingleObject(failed, INFINITE);
  });
  WaitForSingleObject(locked, INFINITE);
  EXPECT_NE(g_mutexOwner.load(), 0u);
  {
    Thread failing([&] {
      MutexObject broken;
      // An invalid handle value makes the wait in lock fail.
      broken.hWin32Mutex = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0xBAD0));
      broken.lock();
      broken.unlock();
    });
  }
  // After the other thread's failed wait, g_mutexOwner reads 0 although the holder still owns the
  // mutex.
  EXPECT_EQ(g_mutexOwner.load(), 0u);
  EXPECT_EQ(drvtest::countLines(debug_, "[Driver] W mutex failed("), 1u);
  SetEvent(failed);
  WaitForSingleObject(checked, INFINITE);
  // Taken at once by another thread: the holder's unlock released the mutex despite the failed
  // wait elsewhere.
  EXPECT_EQ(tryFromAnotherThread(), WAIT_OBJECT_0);
  holder.join();
  for (HANDLE h : {locked, failed, checked}) CloseHandle(h);
}

TEST_F(SpiMutexTest, LockRecordsTheOwnerAndUnlockReleases) {
  mutex_.lock();
  EXPECT_EQ(g_mutexOwner.load(), GetCurrentThreadId());
  EXPECT_EQ(g_mutexHolders.load(), 1);
  // The holder is this thread, so another thread's zero wait times out.
  EXPECT_EQ(tryFromAnotherThread(), static_cast<DWORD>(WAIT_TIMEOUT));
  mutex_.unlock();
  EXPECT_EQ(g_mutexHolders.load(), 0);
  EXPECT_EQ(tryFromAnotherThread(), WAIT_OBJECT_0);
}

TEST_F(SpiMutexTest, UnlockOnAThreadThatHoldsNothingReleasesNothing) {
  mutex_.lock();
  Thread other([&] { mutex_.unlock(); });
  other.join();
  // An unlock on a thread that owns nothing leaves the count at 1 and the mutex held.
  EXPECT_EQ(g_mutexHolders.load(), 1);
  EXPECT_EQ(tryFromAnotherThread(), static_cast<DWORD>(WAIT_TIMEOUT));
  mutex_.unlock();
  EXPECT_EQ(tryFromAnotherThread(), WAIT_OBJECT_0);
}

TEST_F(SpiMutexTest, NestedLocksOnOneThreadNeedAsManyUnlocks) {
  mutex_.lock();
  mutex_.lock();
  mutex_.unlock();
  // Win32 mutexes count recursive takes, so one unlock after two locks still leaves it held.
  EXPECT_EQ(tryFromAnotherThread(), static_cast<DWORD>(WAIT_TIMEOUT));
  mutex_.unlock();
  EXPECT_EQ(tryFromAnotherThread(), WAIT_OBJECT_0);
}

TEST_F(SpiMutexTest, EveryInstanceSharesTheNamedMutex) {
  MutexObject second;
  // A second instance opens the same named object.
  second.init();
  ASSERT_NE(second.hWin32Mutex, nullptr);
  mutex_.lock();
  DWORD result = WAIT_FAILED;
  Thread other([&] { result = WaitForSingleObject(second.hWin32Mutex, 0); });
  other.join();
  // The first instance holds the mutex, so a wait on the second instance's handle times out.
  EXPECT_EQ(result, static_cast<DWORD>(WAIT_TIMEOUT));
  mutex_.unlock();
  second.deinit();
}

TEST_F(SpiMutexTest, AnAbandonedMutexIsTakenOver) {
  Thread leaver([&] { mutex_.lock(); });  // ends without unlocking
  leaver.join();
  // The thread ended while it held the mutex, so the wait reports it abandoned; lock takes it over
  // without logging a failure.
  mutex_.lock();
  EXPECT_EQ(g_mutexOwner.load(), GetCurrentThreadId());
  EXPECT_EQ(drvtest::countLines(debug_, "mutex failed"), 0u);
  mutex_.unlock();
  EXPECT_EQ(tryFromAnotherThread(), WAIT_OBJECT_0);
}

TEST_F(SpiMutexTest, WithoutTheNamedMutexLockAndUnlockDoNothing) {
  mutex_.deinit();
  EXPECT_EQ(drvtest::countLines(debug_, "[Driver] I CloseHandle hWin32Mutex"), 1u);
  // An event holds the name, so creating a mutex under it fails.
  HANDLE squatter = CreateEventA(nullptr, TRUE, FALSE, KQ_SPI_MUTEX_NAME);
  ASSERT_NE(squatter, nullptr);
  MutexObject blocked;
  blocked.init();
  EXPECT_EQ(blocked.hWin32Mutex, nullptr);
  EXPECT_EQ(drvtest::countLines(debug_, "MutexObject::init"), 1u);
  EXPECT_EQ(drvtest::countLines(debug_, "CreateMutex failed: 0x"), 1u);
  blocked.lock();
  blocked.unlock();
  EXPECT_EQ(g_mutexHolders.load(), 0);
  EXPECT_EQ(g_mutexOwner.load(), 0u);
  blocked.deinit();  // nothing to close
  // Still 1 from the fixture's mutex: there was no handle to close.
  EXPECT_EQ(drvtest::countLines(debug_, "CloseHandle hWin32Mutex"), 1u);
  CloseHandle(squatter);
}

}  // namespace

}  // namespace spi_mutex_test

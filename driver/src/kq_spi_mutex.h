// The spi-mutex: the named mutex "spi-mutex" that serialises every exchange with the controller, whatever thread
// or driver instance makes it. Every exchange (one request frame, one reply frame) runs between lock and unlock.
//
// Ownership is kept per thread: unlock releases only what the calling thread's own successful lock took, so a
// wait that failed on one thread never makes another thread's unlock skip its release. g_mutexOwner still shows
// the thread of the last successful lock (0 after a failed wait), for the diagnostics.
#pragma once

#include "platform/windows.h"

inline constexpr const char* KQ_SPI_MUTEX_NAME = "spi-mutex";

class MutexObject {
 public:
  virtual ~MutexObject() = default;

  // Creates or opens the named mutex; on failure the handle stays null and lock and unlock do nothing.
  void init();
  // Waits without time-out.
  void lock();
  void unlock();
  // Closes the handle.
  void deinit();

  HANDLE hWin32Mutex = nullptr;
};

// The driver-wide instance, built at load.
extern MutexObject g_spiMutex;

// Holds the spi-mutex for one scope.
class KqSpiLock {
 public:
  explicit KqSpiLock(MutexObject& mutex = g_spiMutex) : mutex_(mutex) { mutex_.lock(); }
  ~KqSpiLock() { mutex_.unlock(); }
  KqSpiLock(const KqSpiLock&) = delete;
  KqSpiLock& operator=(const KqSpiLock&) = delete;

 private:
  MutexObject& mutex_;
};

// The spi-mutex.
#include "src/kq_spi_mutex.h"

#include "src/kq_drv_log.h"
#include "src/kq_drv_state.h"

MutexObject g_spiMutex;

namespace {
// Successful locks of the calling thread not yet undone by unlock (the mutex is recursive).
thread_local int t_heldLocks = 0;
}  // namespace

void MutexObject::init() {
  if (hWin32Mutex != nullptr) return;
  // Does nothing while a handle is already held. FALSE means the creating thread does not take
  // ownership, and opening an existing name gives the mutex shared with other instances.
  hWin32Mutex = CreateMutexA(nullptr, FALSE, KQ_SPI_MUTEX_NAME);
  if (hWin32Mutex == nullptr)
    KQ_DRV_ERR("MutexObject::init", "CreateMutex failed: 0x%x", static_cast<unsigned>(GetLastError()));
}

void MutexObject::lock() {
  DriverLog(0, KQ_DRV_TASK, "[Driver] V lock entry threadid %d", static_cast<int>(GetCurrentThreadId()));
  if (hWin32Mutex == nullptr) return;
  const DWORD result = WaitForSingleObject(hWin32Mutex, INFINITE);
  // WAIT_ABANDONED also hands over ownership, so it counts as a successful lock, just like
  // WAIT_OBJECT_0.
  if (result != WAIT_OBJECT_0 && result != WAIT_ABANDONED) {
    g_mutexOwner = 0;
    DriverLog(4, KQ_DRV_TASK, "[Driver] W mutex failed(%x).", static_cast<unsigned>(GetLastError()));
  } else {
    g_mutexOwner = GetCurrentThreadId();
    ++t_heldLocks;
  }
  ++g_mutexHolders;
  DriverLog(0, KQ_DRV_TASK, "[Driver] V lock done");
}

void MutexObject::unlock() {
  DriverLog(0, KQ_DRV_TASK, "[Driver] V unlock entry threadid %d", static_cast<int>(GetCurrentThreadId()));
  // When this thread owns no lock, nothing is released or counted down, so an unlock after a
  // failed wait never calls ReleaseMutex.
  if (t_heldLocks == 0) return;
  --t_heldLocks;
  ReleaseMutex(hWin32Mutex);
  --g_mutexHolders;
  DriverLog(0, KQ_DRV_TASK, "[Driver] V unlock done");
}

void MutexObject::deinit() {
  if (hWin32Mutex == nullptr) return;
  DriverLog(2, KQ_DRV_TASK, "[Driver] I CloseHandle hWin32Mutex");
  // When the close fails, the handle is kept, so lock still uses it and a later deinit tries
  // again.
  if (CloseHandle(hWin32Mutex)) {
    hWin32Mutex = nullptr;
  } else {
    KQ_DRV_ERR("MutexObject::deinit", "CloseHandle failed: 0x%x", static_cast<unsigned>(GetLastError()));
  }
}

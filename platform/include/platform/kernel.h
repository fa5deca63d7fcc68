// Building blocks of the platform's kernel objects, for platform pieces that add their own waitable objects or
// handle types (files, registry keys, device endpoints, framework timers):
//   - plat::sched: the one scheduler lock, wait lists and the wait primitive "wait until ready, notified, or the
//     time-out passes on the platform clock". Real and virtual time behave alike through it, and the virtual
//     clock knows which threads are blocked in it (plat::clock::settle).
//   - plat::KernelObject and the handle table: typed objects behind HANDLE values, shared by reference count.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "platform/win_types.h"

namespace plat {

namespace sched {

struct Waiter;
struct Internal;

// The threads waiting for one object. Guarded by the scheduler lock.
class WaitList {
 public:
  WaitList() = default;
  WaitList(const WaitList&) = delete;
  WaitList& operator=(const WaitList&) = delete;

  // Wakes every waiter so that it tests its condition again. Scheduler lock held.
  void notifyAll();
  bool empty() const { return waiters_.empty(); }

 private:
  friend struct Internal;
  std::vector<Waiter*> waiters_;
};

inline constexpr std::uint64_t kForever = ~std::uint64_t{0};

// The scheduler lock: guards the state of every waitable object.
std::mutex& Mutex();
inline std::unique_lock<std::mutex> Lock() { return std::unique_lock<std::mutex>(Mutex()); }

// With the scheduler lock held: returns true as soon as ready() is true (tested first, and again after each
// notifyAll of one of the lists), or false when timeoutMs milliseconds of platform time have passed (kForever:
// never). ready() runs under the lock and may take what it found (reset an auto-reset event, own a mutex).
// While blocked, the calling thread counts as waiting for plat::clock::settle.
bool Wait(std::unique_lock<std::mutex>& lock, std::span<WaitList* const> lists, std::uint64_t timeoutMs,
          const std::function<bool()>& ready);

// Converts a Win32 time-out (INFINITE = forever).
constexpr std::uint64_t FromWin32Timeout(DWORD ms) { return ms == INFINITE ? kForever : ms; }

// Platform identity of the calling thread (GetCurrentThreadId).
DWORD CurrentThreadId();

}  // namespace sched

// An object behind one or more handles.
class KernelObject {
 public:
  KernelObject() = default;
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;
  virtual ~KernelObject() = default;

  virtual const char* typeName() const = 0;

  // Waitable objects override these three; they run with the scheduler lock held.
  virtual bool isWaitable() const { return false; }
  virtual bool isSignaled(DWORD /*threadId*/) const { return false; }
  // Takes the signalled object for the waiting thread; returns true when it was an abandoned mutex.
  virtual bool acquire(DWORD /*threadId*/) { return false; }

  // A handle to this object was closed (called without platform locks held).
  virtual void onHandleClosed() {}

  sched::WaitList& waiters() { return waiters_; }

 private:
  sched::WaitList waiters_;
};

// Handle table. Handle values are never reused, so a stale handle is always refused.
HANDLE InsertHandle(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);
template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}
// Removes the handle and calls onHandleClosed; false for an unknown handle.
bool RemoveHandle(HANDLE handle);
// Number of open handles (for leak checks in tests).
std::size_t OpenHandleCount();

}  // namespace plat

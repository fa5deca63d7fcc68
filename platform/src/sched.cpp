// The scheduler: the one lock behind every waitable object, the wait primitive, and the platform clock (real or
// virtual) with its deadline queue and settle logic.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "src/platform_internal.h"
#include "platform/testing.h"

namespace plat {
namespace sched {

// One thread blocked in Wait.
struct Waiter {
  detail::ThreadRecord* thread = nullptr;
  bool woken = false;
  bool timed = false;
  std::uint64_t timeout = 0;
  std::uint64_t deadline = 0;
  std::uint64_t epoch = 0;  // clock mode the deadline was computed in
  bool queued = false;      // in the virtual deadline queue
  std::multimap<std::uint64_t, Waiter*>::iterator queuePos;
};

struct Internal {
  static void add(WaitList& list, Waiter* w) { list.waiters_.push_back(w); }
  static void remove(WaitList& list, Waiter* w) {
    auto& v = list.waiters_;
    v.erase(std::remove(v.begin(), v.end(), w), v.end());
  }
};

}  // namespace sched

namespace {

using Waiter = sched::Waiter;
using SteadyClock = std::chrono::steady_clock;

struct Scheduler {
  std::mutex mutex;
  // Clock.
  std::atomic<bool> virtualMode{false};
  std::atomic<std::uint64_t> virtualNow{0};
  std::multimap<std::uint64_t, Waiter*> deadlines;  // virtual mode only
  std::set<Waiter*> timedWaiters;                   // every wait with a time-out, both modes
  std::uint64_t epoch = 0;                          // counts clock mode switches
  // Settle bookkeeping.
  long activeManaged = 0;   // managed threads running (not blocked in a platform wait, not ended)
  long pendingWakeups = 0;  // unmanaged waiters woken but not yet resumed
  int settlers = 0;
  std::condition_variable quiet;
  std::uint32_t settleTimeoutMs = 10000;
};

Scheduler& S() {
  static Scheduler* s = new Scheduler();  // never destroyed: threads may wait during static destruction
  return *s;
}

std::uint64_t RealNowMs() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now().time_since_epoch()).count());
}

// Wakes one waiter (scheduler lock held). The waker counts the thread as running again at once, so that settle
// never sees a woken thread as idle before it has run.
void WakeLocked(Waiter* w) {
  if (w->woken) return;
  w->woken = true;
  detail::ThreadRecord* t = w->thread;
  if (t->blocked) {
    t->blocked = false;
    if (t->managed)
      ++S().activeManaged;
    else
      ++S().pendingWakeups;
  }
  t->cv.notify_one();
}

void NotifyQuietLocked() {
  if (S().settlers > 0) S().quiet.notify_all();
}

// Blocks the calling thread until it is woken (or, on the real clock, until its deadline).
void BlockLocked(std::unique_lock<std::mutex>& lock, Waiter& w) {
  Scheduler& s = S();
  detail::ThreadRecord* t = w.thread;
  t->blocked = true;
  if (t->managed) {
    --s.activeManaged;
    NotifyQuietLocked();
  }
  if (w.timed && !s.virtualMode.load()) {
    auto until = SteadyClock::time_point(std::chrono::milliseconds(w.deadline));
    t->cv.wait_until(lock, until, [&] { return w.woken; });
  } else {
    t->cv.wait(lock, [&] { return w.woken; });
  }
  if (t->blocked) {  // ran out of real time; nobody woke it
    t->blocked = false;
    if (t->managed) ++s.activeManaged;
  } else if (!t->managed) {
    --s.pendingWakeups;
    NotifyQuietLocked();
  }
  w.woken = false;
}

// Computes the waiter's deadline in the current clock mode and queues it on the virtual clock.
void ArmLocked(Waiter& w) {
  Scheduler& s = S();
  const bool isVirtual = s.virtualMode.load();
  w.deadline = (isVirtual ? s.virtualNow.load() : RealNowMs()) + w.timeout;
  w.epoch = s.epoch;
  if (isVirtual) {
    w.queuePos = s.deadlines.emplace(w.deadline, &w);
    w.queued = true;
  }
}

// A clock mode switch: deadlines computed in the old mode mean nothing in the new one. Every timed waiter is
// woken and starts its time-out again on the new clock (scheduler lock held).
void SwitchModeLocked(bool toVirtual, std::uint64_t startMs) {
  Scheduler& s = S();
  for (auto& entry : s.deadlines) entry.second->queued = false;
  s.deadlines.clear();
  ++s.epoch;
  s.virtualMode.store(toVirtual);
  if (toVirtual) s.virtualNow.store(startMs);
  for (Waiter* w : s.timedWaiters) WakeLocked(w);
}

bool QuiescentLocked(const detail::ThreadRecord& self) {
  const Scheduler& s = S();
  long active = s.activeManaged - ((self.managed && !self.blocked) ? 1 : 0);
  return active <= 0 && s.pendingWakeups <= 0;
}

bool SettleLocked(std::unique_lock<std::mutex>& lock) {
  Scheduler& s = S();
  detail::ThreadRecord& self = detail::CurrentThread();
  ++s.settlers;
  bool ok = s.quiet.wait_for(lock, std::chrono::milliseconds(s.settleTimeoutMs), [&] { return QuiescentLocked(self); });
  --s.settlers;
  return ok;
}

// Sets virtual time to t and wakes every waiter due by then, earliest first (scheduler lock held).
void FireDueLocked(std::uint64_t t) {
  Scheduler& s = S();
  if (t > s.virtualNow.load()) s.virtualNow.store(t);
  while (!s.deadlines.empty() && s.deadlines.begin()->first <= t) {
    Waiter* w = s.deadlines.begin()->second;
    s.deadlines.erase(s.deadlines.begin());
    w->queued = false;
    WakeLocked(w);
  }
}

}  // namespace

namespace sched {

std::mutex& Mutex() { return S().mutex; }

void WaitList::notifyAll() {
  for (Waiter* w : waiters_) WakeLocked(w);
}

bool Wait(std::unique_lock<std::mutex>& lock, std::span<WaitList* const> lists, std::uint64_t timeoutMs,
          const std::function<bool()>& ready) {
  if (ready()) return true;
  if (timeoutMs == 0) return false;
  Scheduler& s = S();
  Waiter w;
  w.thread = &detail::CurrentThread();
  if (timeoutMs != kForever) {
    w.timed = true;
    w.timeout = timeoutMs;
    ArmLocked(w);
    s.timedWaiters.insert(&w);
  }
  for (WaitList* list : lists) Internal::add(*list, &w);
  bool result = false;
  for (;;) {
    BlockLocked(lock, w);
    if (ready()) {
      result = true;
      break;
    }
    if (w.timed) {
      if (w.epoch != s.epoch) {
        ArmLocked(w);  // the clock mode changed while it waited
        continue;
      }
      std::uint64_t now = s.virtualMode.load() ? s.virtualNow.load() : RealNowMs();
      if (now >= w.deadline) break;
    }
  }
  for (WaitList* list : lists) Internal::remove(*list, &w);
  if (w.queued) s.deadlines.erase(w.queuePos);
  if (w.timed) s.timedWaiters.erase(&w);
  return result;
}

}  // namespace sched

namespace detail {

void ManagedThreadStartedLocked() { ++S().activeManaged; }

void ManagedThreadEndedLocked() {
  --S().activeManaged;
  NotifyQuietLocked();
}

std::uint64_t NowMs() { return S().virtualMode.load() ? S().virtualNow.load() : RealNowMs(); }

}  // namespace detail

namespace clock {

void useReal() {
  {
    auto lock = sched::Lock();
    SwitchModeLocked(false, 0);
  }
  detail::UseHostLocalTime();
}

void useVirtual(std::uint64_t startMs) {
  {
    auto lock = sched::Lock();
    SwitchModeLocked(true, startMs);
  }
  SYSTEMTIME st{2024, 1, 1, 1, 0, 0, 0, 0};
  setLocalTime(st);
}

bool isVirtual() { return S().virtualMode.load(); }

std::uint64_t nowMs() { return detail::NowMs(); }

bool settle() {
  auto lock = sched::Lock();
  return SettleLocked(lock);
}

void setSettleTimeout(std::uint32_t realMs) {
  auto lock = sched::Lock();
  S().settleTimeoutMs = realMs;
}

void advance(std::uint64_t ms) {
  auto lock = sched::Lock();
  Scheduler& s = S();
  SettleLocked(lock);
  const std::uint64_t target = s.virtualNow.load() + ms;
  while (!s.deadlines.empty() && s.deadlines.begin()->first <= target) {
    FireDueLocked(s.deadlines.begin()->first);
    SettleLocked(lock);
  }
  if (target > s.virtualNow.load()) s.virtualNow.store(target);
}

bool advanceToNextDeadline() {
  auto lock = sched::Lock();
  Scheduler& s = S();
  SettleLocked(lock);
  if (s.deadlines.empty()) return false;
  FireDueLocked(s.deadlines.begin()->first);
  SettleLocked(lock);
  return true;
}

bool advanceUntil(const std::function<bool()>& done, std::uint64_t limitMs) {
  Scheduler& s = S();
  const std::uint64_t end = nowMs() + limitMs;
  for (;;) {
    settle();
    if (done()) return true;
    auto lock = sched::Lock();
    const std::uint64_t now = s.virtualNow.load();
    if (now >= end) return false;
    if (!s.deadlines.empty() && s.deadlines.begin()->first <= end) {
      FireDueLocked(s.deadlines.begin()->first);
    } else {
      s.virtualNow.store(end);  // nothing is due before the limit
    }
  }
}

std::size_t pendingDeadlines() {
  auto lock = sched::Lock();
  return S().deadlines.size();
}

std::uint64_t runClocked(const std::function<void()>& fn, std::uint64_t limitMs) {
  struct Run {
    const std::function<void()>* fn;
    std::atomic<bool> done{false};
  } run{&fn};
  const std::uint64_t start = nowMs();
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        auto* r = static_cast<Run*>(p);
        (*r->fn)();
        r->done = true;
        return 0;
      },
      &run, 0, nullptr);
  advanceUntil([&] { return run.done.load(); }, limitMs);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return nowMs() - start;
}

}  // namespace clock
}  // namespace plat

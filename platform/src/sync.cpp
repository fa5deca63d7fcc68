// Threads, critical sections, events, mutexes, named objects and the wait functions.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <thread>

#include "src/platform_internal.h"

namespace plat::detail {
namespace {

// Per-thread storage behind GetLastError and SetLastError.
thread_local DWORD t_lastError = 0;

// ---- Named objects ----

class NamedObject : public KernelObject {
 public:
  ~NamedObject() override;
  // Empty for unnamed objects, which never enter the registry.
  std::u16string name;
};

struct NameRegistry {
  std::mutex mutex;
  // weak_ptr entries keep no object alive; a name becomes free once its last reference is gone,
  // and a stale entry is replaced by the next creator.
  std::map<std::u16string, std::weak_ptr<NamedObject>> names;
};

NameRegistry& Names() {
  static NameRegistry* r = new NameRegistry();
  return *r;
}

NamedObject::~NamedObject() {
  // Unnamed objects never registered, so there is nothing to remove.
  if (name.empty()) return;
  NameRegistry& r = Names();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.names.find(name);
  if (it != r.names.end() && it->second.expired()) r.names.erase(it);  // a newer object may hold the name already
}

// ---- Events ----

class EventObject : public NamedObject {
 public:
  // A manual-reset event stays signaled until reset; an auto-reset event is cleared by the one
  // wait that acquires it.
  EventObject(bool manual, bool state) : manual_(manual), state_(state) {}
  const char* typeName() const override { return "Event"; }
  bool isWaitable() const override { return true; }
  bool isSignaled(DWORD) const override { return state_; }
  bool acquire(DWORD) override {
    // After set() wakes every waiter, the first whose ready check runs takes an auto-reset event;
    // the others see it unsignaled and block again. Returns false because events are never
    // abandoned.
    if (!manual_) state_ = false;
    return false;
  }
  // Callers hold the scheduler lock (WithObject, SetEventLocked), so the state change and the wake
  // happen atomically with respect to waiters.
  void set() {
    state_ = true;
    waiters().notifyAll();
  }
  void reset() { state_ = false; }

 private:
  bool manual_;
  bool state_;
};

// ---- Mutexes ----

class MutexObject : public NamedObject, public std::enable_shared_from_this<MutexObject> {
 public:
  const char* typeName() const override { return "Mutex"; }
  bool isWaitable() const override { return true; }
  // A mutex is free when it has no owner, and it also counts as signaled to its current owner,
  // which allows recursive acquisition.
  bool isSignaled(DWORD threadId) const override { return owner_ == 0 || owner_ == threadId; }
  bool acquire(DWORD threadId) override {
    // A recursive acquisition only raises the count; the owner's list already holds a reference.
    if (owner_ == threadId) {
      ++count_;
      return false;
    }
    owner_ = threadId;
    count_ = 1;
    // Records ownership in the calling thread's record so that thread-end abandonment can find the
    // mutex; shared_from_this needs the object to be owned by a shared_ptr, as make_shared in
    // CreateMutexImpl ensures.
    CurrentThread().ownedMutexes.push_back(shared_from_this());
    // The abandoned flag is reported once, to the next owner, and is then cleared; the wait turns
    // it into WAIT_ABANDONED_0 plus the index.
    bool wasAbandoned = abandoned_;
    abandoned_ = false;
    return wasAbandoned;
  }
  // false when the caller does not own it.
  bool release(DWORD threadId) {
    // Returns false for a non-owner or a mutex that is not held.
    if (owner_ != threadId || count_ == 0) return false;
    if (--count_ == 0) {
      owner_ = 0;
      // The last release removes the reference from the releasing thread's owned list and wakes
      // the waiters.
      drop(CurrentThread());
      waiters().notifyAll();
    }
    return true;
  }
  // Called when the owning thread ends; the owner's list is left alone because the callers swap it
  // out themselves.
  void abandon() {
    owner_ = 0;
    count_ = 0;
    abandoned_ = true;
    waiters().notifyAll();
  }

 private:
  void drop(ThreadRecord& thread) {
    auto& v = thread.ownedMutexes;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (it->get() == this) {
        v.erase(it);
        return;
      }
    }
  }
  DWORD owner_ = 0;
  DWORD count_ = 0;
  bool abandoned_ = false;
};

}  // namespace

// ---- Threads ----

class ThreadObject : public KernelObject {
 public:
  explicit ThreadObject(DWORD id) : id(id) {}
  const char* typeName() const override { return "Thread"; }
  bool isWaitable() const override { return true; }
  bool isSignaled(DWORD) const override { return ended; }

  const DWORD id;
  // Guarded by the scheduler lock; this flag is the thread object's signaled state.
  bool ended = false;  // scheduler lock
  // Stays STILL_ACTIVE until the thread ends.
  DWORD exitCode = STILL_ACTIVE;
  bool suspended = false;  // scheduler lock
  // Atomic, so it is read and written without the scheduler lock; here it is only stored and
  // returned.
  std::atomic<int> priority{THREAD_PRIORITY_NORMAL};
  // A thread created suspended waits on this list in ThreadMain until ResumeThread notifies it.
  sched::WaitList resumeWaiters;
};

namespace {

// IDs go 1000, 1004, 1008 and so on, so 0 is not issued and can mean no owner.
std::atomic<DWORD> g_nextThreadId{1000};

}  // namespace

DWORD NewThreadId() { return g_nextThreadId.fetch_add(4); }

// Threads not started by CreateThread get an ID lazily on first use; ThreadMain overwrites it with
// the ID already handed to the creator.
ThreadRecord& CurrentThread() {
  thread_local ThreadRecord record;
  if (record.id == 0) record.id = NewThreadId();
  return record;
}

ThreadRecord::~ThreadRecord() {
  // An unmanaged thread ends: its mutexes are abandoned and its thread object (if any) is signalled.
  // Managed threads did this already when their start routine returned.
  auto lock = sched::Lock();
  AbandonMutexesLocked(*this);
  if (object && !object->ended) ThreadEndedLocked(*object, 0);
  std::vector<std::shared_ptr<KernelObject>> drop;
  drop.swap(ownedMutexes);
  std::shared_ptr<ThreadObject> self = std::move(object);
  // The swapped-out references and the thread object are destroyed as locals after the unlock,
  // outside the scheduler lock.
  lock.unlock();
}

void AbandonMutexesLocked(ThreadRecord& thread) {
  // The cast relies on ownedMutexes entries being added only by MutexObject::acquire.
  for (auto& m : thread.ownedMutexes) static_cast<MutexObject&>(*m).abandon();
  // The references go later, outside the scheduler lock (see the callers).
}

// Marks the thread object signaled and wakes everything waiting on it.
void ThreadEndedLocked(ThreadObject& object, DWORD exitCode) {
  object.ended = true;
  object.exitCode = exitCode;
  object.waiters().notifyAll();
}

// Created on demand, so a thread started outside CreateThread can still be waited on through the
// pseudo-handle; the record keeps the object alive.
std::shared_ptr<ThreadObject> CurrentThreadObject() {
  ThreadRecord& t = CurrentThread();
  auto lock = sched::Lock();
  if (!t.object) t.object = std::make_shared<ThreadObject>(t.id);
  return t.object;
}

// Returns false without side effects when the object is not an event.
bool SetEventLocked(KernelObject& object) {
  auto* event = dynamic_cast<EventObject*>(&object);
  if (!event) return false;
  event->set();
  return true;
}

namespace {

std::shared_ptr<ThreadObject> ThreadFromHandle(HANDLE handle) {
  // The pseudo-handle resolves to the calling thread's own object rather than a handle-table
  // entry.
  if (handle == GetCurrentThread()) return CurrentThreadObject();
  return LookupHandleAs<ThreadObject>(handle);
}

void ThreadMain(std::shared_ptr<ThreadObject> object, LPTHREAD_START_ROUTINE start, LPVOID parameter) {
  ThreadRecord& self = CurrentThread();
  {
    auto lock = sched::Lock();
    // Takes the ID that CreateThread already reported, so GetCurrentThreadId inside the thread
    // matches it.
    self.id = object->id;
    self.managed = true;
    self.object = object;
    sched::WaitList* lists[] = {&object->resumeWaiters};
    // A suspended thread blocks here until ResumeThread clears the flag; one that is not suspended
    // passes at once because Wait checks the predicate first.
    sched::Wait(lock, lists, sched::kForever, [&] { return !object->suspended; });
  }
  // The start routine runs without the scheduler lock.
  DWORD code = start(parameter);
  std::vector<std::shared_ptr<KernelObject>> owned;
  {
    auto lock = sched::Lock();
    AbandonMutexesLocked(self);
    // Moved out so the references are released at function exit, after the lock is dropped.
    owned.swap(self.ownedMutexes);
    ThreadEndedLocked(*object, code);
    self.managed = false;  // from here on this thread is not counted any more
    // Balances the ManagedThreadStartedLocked call made by CreateThread.
    ManagedThreadEndedLocked();
  }
}

// ---- Named object creation ----

template <class T, class Make>
HANDLE CreateNamed(const std::optional<std::u16string>& name, Make make, bool* existed) {
  *existed = false;
  // Lookup and creation happen under the registry mutex, so two creators with the same name get
  // one shared object.
  std::shared_ptr<T> object;
  if (name) {
    NameRegistry& r = Names();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.names.find(*name);
    // An expired entry yields null, so a new object is created and replaces it.
    std::shared_ptr<NamedObject> found = it == r.names.end() ? nullptr : it->second.lock();
    if (found) {
      object = std::dynamic_pointer_cast<T>(found);
      // A name held by an object of another type fails with ERROR_INVALID_HANDLE.
      if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
      }
      *existed = true;
    } else {
      object = make();
      object->name = *name;
      r.names[*name] = object;
    }
  } else {
    object = make();
  }
  HANDLE h = InsertHandle(object);
  // Last error is set even on success: ERROR_ALREADY_EXISTS when an existing named object was
  // returned, ERROR_SUCCESS otherwise.
  SetLastError(*existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

// Opens an existing named object only; a missing or expired name gives ERROR_FILE_NOT_FOUND and no
// name at all gives ERROR_INVALID_PARAMETER.
template <class T>
HANDLE OpenNamed(const std::optional<std::u16string>& name) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::shared_ptr<T> object;
  {
    NameRegistry& r = Names();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.names.find(*name);
    std::shared_ptr<NamedObject> found = it == r.names.end() ? nullptr : it->second.lock();
    if (!found) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return nullptr;
    }
    object = std::dynamic_pointer_cast<T>(found);
    if (!object) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
  }
  return InsertHandle(object);
}

// An empty name is an unnamed object.
std::optional<std::u16string> NameA(LPCSTR name) {
  // For example, "" gives nullopt, so creating with "" makes an unnamed object, while opening with
  // "" fails.
  if (!name || !*name) return std::nullopt;
  return AnsiToUtf16(name);
}
std::optional<std::u16string> NameW(LPCWSTR name) {
  if (!name || !*name) return std::nullopt;
  return std::u16string(name);
}

HANDLE CreateEventImpl(BOOL manualReset, BOOL initialState, const std::optional<std::u16string>& name) {
  bool existed = false;
  // When the name already exists, the existing event comes back unchanged and the manual-reset and
  // initial-state arguments are ignored.
  return CreateNamed<EventObject>(
      name, [&] { return std::make_shared<EventObject>(manualReset != FALSE, initialState != FALSE); }, &existed);
}

HANDLE CreateMutexImpl(BOOL initialOwner, const std::optional<std::u16string>& name) {
  bool existed = false;
  HANDLE h = CreateNamed<MutexObject>(
      name, [] { return std::make_shared<MutexObject>(); }, &existed);
  // Initial ownership is taken only for a newly created mutex; opening an existing one by name
  // does not acquire it.
  if (h && initialOwner && !existed) {
    auto m = LookupHandleAs<MutexObject>(h);
    auto lock = sched::Lock();
    // The abandoned flag returned here is ignored, since a new mutex cannot have been abandoned.
    m->acquire(CurrentThread().id);
  }
  return h;
}

// The handle is looked up outside the scheduler lock, and the action runs under it; a missing
// handle or one of the wrong type gives ERROR_INVALID_HANDLE.
template <class T>
BOOL WithObject(HANDLE handle, const std::function<BOOL(T&)>& action) {
  auto object = LookupHandleAs<T>(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  auto lock = sched::Lock();
  return action(*object);
}

}  // namespace
}  // namespace plat::detail

using namespace plat;
using namespace plat::detail;

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD error) { t_lastError = error; }

DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }
DWORD GetCurrentThreadId() { return CurrentThread().id; }
// This pseudo-handle value is recognized by ThreadFromHandle and WaitForMultipleObjects as the
// calling thread.
HANDLE GetCurrentThread() { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-2)); }

namespace plat::sched {
DWORD CurrentThreadId() { return detail::CurrentThread().id; }
}  // namespace plat::sched

// ---- Critical sections ----

namespace {
// owner 0 means free, which works because thread IDs never start at 0; count tracks recursive
// entries by the owner.
struct CriticalSectionState {
  DWORD owner = 0;
  DWORD count = 0;
  sched::WaitList waiters;
};
// Only valid between InitializeCriticalSection and DeleteCriticalSection.
CriticalSectionState& CsState(LPCRITICAL_SECTION cs) { return *static_cast<CriticalSectionState*>(cs->Impl); }
}  // namespace

void InitializeCriticalSection(LPCRITICAL_SECTION cs) { cs->Impl = new CriticalSectionState(); }

// The spin count is ignored.
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD) {
  InitializeCriticalSection(cs);
  return TRUE;
}

void EnterCriticalSection(LPCRITICAL_SECTION cs) {
  CriticalSectionState& s = CsState(cs);
  const DWORD me = CurrentThread().id;
  auto lock = sched::Lock();
  // Succeeds when the section is free or already held by this thread; the same lambda serves as
  // the fast path and as the wait predicate.
  auto take = [&] {
    if (s.owner != 0 && s.owner != me) return false;
    s.owner = me;
    ++s.count;
    return true;
  };
  if (take()) return;
  sched::WaitList* lists[] = {&s.waiters};
  // LeaveCriticalSection wakes every waiter; each one re-runs take under the lock and exactly one
  // wins, while the rest block again.
  sched::Wait(lock, lists, sched::kForever, take);
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
  CriticalSectionState& s = CsState(cs);
  const DWORD me = CurrentThread().id;
  auto lock = sched::Lock();
  if (s.owner != 0 && s.owner != me) return FALSE;
  s.owner = me;
  ++s.count;
  return TRUE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION cs) {
  CriticalSectionState& s = CsState(cs);
  auto lock = sched::Lock();
  if (s.owner != CurrentThread().id || s.count == 0) return;  // not the owner: ignored
  if (--s.count == 0) {
    s.owner = 0;
    s.waiters.notifyAll();
  }
}

void DeleteCriticalSection(LPCRITICAL_SECTION cs) {
  // Frees the state allocated by InitializeCriticalSection.
  delete static_cast<CriticalSectionState*>(cs->Impl);
  cs->Impl = nullptr;
}

// ---- Events and mutexes ----

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name) {
  return CreateEventImpl(manualReset, initialState, NameA(name));
}
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  return CreateEventImpl(manualReset, initialState, NameW(name));
}
HANDLE OpenEventA(DWORD, BOOL, LPCSTR name) { return OpenNamed<EventObject>(NameA(name)); }
HANDLE OpenEventW(DWORD, BOOL, LPCWSTR name) { return OpenNamed<EventObject>(NameW(name)); }
BOOL SetEvent(HANDLE event) {
  return WithObject<EventObject>(event, [](EventObject& e) {
    e.set();
    return TRUE;
  });
}
BOOL ResetEvent(HANDLE event) {
  return WithObject<EventObject>(event, [](EventObject& e) {
    e.reset();
    return TRUE;
  });
}

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCSTR name) {
  return CreateMutexImpl(initialOwner, NameA(name));
}
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCWSTR name) {
  return CreateMutexImpl(initialOwner, NameW(name));
}
HANDLE OpenMutexA(DWORD, BOOL, LPCSTR name) { return OpenNamed<MutexObject>(NameA(name)); }
HANDLE OpenMutexW(DWORD, BOOL, LPCWSTR name) { return OpenNamed<MutexObject>(NameW(name)); }
BOOL ReleaseMutex(HANDLE mutex) {
  const DWORD me = CurrentThread().id;
  return WithObject<MutexObject>(mutex, [me](MutexObject& m) {
    if (m.release(me)) return TRUE;
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  });
}

// ---- Waits ----

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  // Zero handles, more than MAXIMUM_WAIT_OBJECTS, or a null array fail with
  // ERROR_INVALID_PARAMETER.
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<KernelObject>> objects;
  objects.reserve(count);
  for (DWORD i = 0; i < count; ++i) {
    std::shared_ptr<KernelObject> o = handles[i] == GetCurrentThread()
                                          ? std::shared_ptr<KernelObject>(CurrentThreadObject())
                                          : LookupHandle(handles[i]);
    if (!o || !o->isWaitable()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    // Duplicates are rejected only for wait-all; a wait-any may list one object twice.
    if (waitAll && std::find(objects.begin(), objects.end(), o) != objects.end()) {
      SetLastError(ERROR_INVALID_PARAMETER);  // wait-all on one object twice
      return WAIT_FAILED;
    }
    objects.push_back(std::move(o));
  }
  const DWORD me = CurrentThread().id;
  std::vector<sched::WaitList*> lists;
  for (auto& o : objects) lists.push_back(&o->waiters());
  DWORD result = WAIT_TIMEOUT;
  // Runs under the scheduler lock on every wake. Wait-any acquires only the lowest-index signaled
  // object, so with A and B both signaled the result is WAIT_OBJECT_0. Wait-all checks every
  // object before acquiring any, so it never takes a partial set.
  auto ready = [&] {
    if (!waitAll) {
      for (DWORD i = 0; i < count; ++i) {
        if (objects[i]->isSignaled(me)) {
          result = (objects[i]->acquire(me) ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i;
          return true;
        }
      }
      return false;
    }
    for (auto& o : objects)
      if (!o->isSignaled(me)) return false;
    result = WAIT_OBJECT_0;
    for (DWORD i = 0; i < count; ++i)
      if (objects[i]->acquire(me) && result == WAIT_OBJECT_0) result = WAIT_ABANDONED_0 + i;
    return true;
  };
  {
    auto lock = sched::Lock();
    // A zero timeout gives a single check of ready with no blocking.
    if (!sched::Wait(lock, lists, sched::FromWin32Timeout(milliseconds), ready)) result = WAIT_TIMEOUT;
  }
  return result;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

void Sleep(DWORD milliseconds) {
  // A zero sleep only yields and never touches the scheduler or the virtual clock.
  if (milliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  auto lock = sched::Lock();
  // The predicate is never true, so the wait ends only at its time-out; on the virtual clock, that
  // happens when virtual time reaches the deadline.
  sched::Wait(lock, {}, sched::FromWin32Timeout(milliseconds), [] { return false; });
}

// ---- Threads ----

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD creationFlags,
                    LPDWORD threadId) {
  if (!start) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto object = std::make_shared<ThreadObject>(NewThreadId());
  object->suspended = (creationFlags & CREATE_SUSPENDED) != 0;
  HANDLE h = InsertHandle(object);
  {
    auto lock = sched::Lock();
    // The thread is counted as running before it exists, so settle cannot see quiescence in the
    // gap before ThreadMain starts.
    ManagedThreadStartedLocked();
  }
  try {
    // The thread gets its own reference to the object, which keeps it alive after the handle is
    // closed.
    std::thread(ThreadMain, object, start, parameter).detach();
  } catch (const std::system_error&) {
    auto lock = sched::Lock();
    ManagedThreadEndedLocked();
    lock.unlock();
    RemoveHandle(h);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (threadId) *threadId = object->id;
  return h;
}

DWORD ResumeThread(HANDLE thread) {
  auto object = ThreadFromHandle(thread);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return static_cast<DWORD>(-1);
  }
  auto lock = sched::Lock();
  // Returns the previous suspend count, which is only ever 0 or 1 because there is one suspend
  // level.
  DWORD previous = object->suspended ? 1 : 0;
  if (object->suspended) {
    object->suspended = false;
    object->resumeWaiters.notifyAll();
  }
  return previous;
}

BOOL SetThreadPriority(HANDLE thread, int priority) {
  auto object = ThreadFromHandle(thread);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Accepts the range from lowest to highest, plus the idle and time-critical values.
  const bool valid = (priority >= THREAD_PRIORITY_LOWEST && priority <= THREAD_PRIORITY_HIGHEST) ||
                     priority == THREAD_PRIORITY_IDLE || priority == THREAD_PRIORITY_TIME_CRITICAL;
  if (!valid) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  object->priority.store(priority);
  return TRUE;
}

int GetThreadPriority(HANDLE thread) {
  auto object = ThreadFromHandle(thread);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return THREAD_PRIORITY_ERROR_RETURN;
  }
  return object->priority.load();
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
  auto object = ThreadFromHandle(thread);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!exitCode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto lock = sched::Lock();
  *exitCode = object->ended ? object->exitCode : STILL_ACTIVE;
  return TRUE;
}

DWORD GetThreadId(HANDLE thread) {
  auto object = ThreadFromHandle(thread);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // The ID is const, so no lock is needed.
  return object->id;
}

// A critical section owned by an object: initialised on construction, deleted on destruction.
#pragma once

#include "platform/windows.h"

class kq_CriticalSection {
 public:
  kq_CriticalSection() { InitializeCriticalSection(&cs_); }
  virtual ~kq_CriticalSection() { DeleteCriticalSection(&cs_); }

  kq_CriticalSection(const kq_CriticalSection&) = delete;
  kq_CriticalSection& operator=(const kq_CriticalSection&) = delete;

  CRITICAL_SECTION* get() { return &cs_; }
  void enter() { EnterCriticalSection(&cs_); }
  void leave() { LeaveCriticalSection(&cs_); }

 private:
  CRITICAL_SECTION cs_;
};

// Holds a kq_CriticalSection for the lifetime of a scope.
class kq_CriticalSectionLock {
 public:
  explicit kq_CriticalSectionLock(kq_CriticalSection& cs) : cs_(cs) { cs_.enter(); }
  ~kq_CriticalSectionLock() { cs_.leave(); }
  kq_CriticalSectionLock(const kq_CriticalSectionLock&) = delete;
  kq_CriticalSectionLock& operator=(const kq_CriticalSectionLock&) = delete;

 private:
  kq_CriticalSection& cs_;
};

// Internal state shared by the platform's source files.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel.h"
#include "platform/windows.h"

namespace plat::detail {

// Lower-case hexadecimal digits of the bytes, two per byte.
std::string HexText(const std::vector<std::uint8_t>& bytes);

class ThreadObject;

// Per-thread platform state. Threads made by CreateThread are "managed": the virtual clock counts them as running
// until they block in a platform wait or end.
struct ThreadRecord {
  DWORD id = 0;
  bool managed = false;
  bool blocked = false;                                     // inside a platform wait (scheduler lock)
  std::condition_variable cv;                               // its waits block here
  std::vector<std::shared_ptr<KernelObject>> ownedMutexes;  // scheduler lock
  std::shared_ptr<ThreadObject> object;                     // managed threads, or made on demand by GetCurrentThread
  ~ThreadRecord();
};

ThreadRecord& CurrentThread();
DWORD NewThreadId();

// Scheduler bookkeeping for thread start and end (scheduler lock held).
void ManagedThreadStartedLocked();  // called by the creator, before the thread runs
void ManagedThreadEndedLocked();

// Abandons every mutex the thread still owns (scheduler lock held).
void AbandonMutexesLocked(ThreadRecord& thread);
// Marks a thread object ended and wakes its waiters (scheduler lock held).
void ThreadEndedLocked(ThreadObject& object, DWORD exitCode);
// The object behind the GetCurrentThread pseudo-handle.
std::shared_ptr<ThreadObject> CurrentThreadObject();

// Sets an event object (scheduler lock held); false when the object is not an event.
bool SetEventLocked(KernelObject& object);

// Local time follows the host again (useReal).
void UseHostLocalTime();

// Platform clock in milliseconds.
std::uint64_t NowMs();

// UTF-8 text to UTF-16 (for names); invalid bytes become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);
// ANSI (CP_ACP) text to UTF-16.
std::u16string AnsiToUtf16(const char* text);

}  // namespace plat::detail

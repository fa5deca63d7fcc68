// Test support shared by the simulated controller's tests.
#pragma once

#include <atomic>
#include <functional>

#include "platform/windows.h"

namespace simtest {

// Runs fn on a platform thread, so that the virtual clock waits for it to block before moving on.
class Worker {
 public:
  explicit Worker(std::function<void()> fn) : fn_(std::move(fn)) {
    thread_ = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
          auto* self = static_cast<Worker*>(p);
          self->fn_();
          self->done_ = true;
          return 0;
        },
        this, 0, nullptr);
  }
  ~Worker() { join(); }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  bool done() const { return done_; }
  void join() {
    if (!thread_) return;
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    thread_ = nullptr;
  }

 private:
  std::function<void()> fn_;
  std::atomic<bool> done_{false};
  HANDLE thread_ = nullptr;
};

}  // namespace simtest

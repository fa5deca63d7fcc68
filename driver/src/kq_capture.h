// The capture worker: one thread per accepted capture request, held in the context's capture worker field under
// threadObjectLock. Its destructor clears g_captureRun, sets the capture wake event and joins the thread.
#pragma once

#include "platform/windows.h"
#include "src/CBiometricDevice.h"

class ThreadMain {
 public:
  explicit ThreadMain(CBiometricDevice* ctx);
  virtual ~ThreadMain();
  ThreadMain(const ThreadMain&) = delete;
  ThreadMain& operator=(const ThreadMain&) = delete;

  void ThreadProc(CBiometricDevice* ctx);
  CBiometricDevice* context() const { return ctx_; }
  bool hasThread() const { return thread_ != nullptr; }

 private:
  CBiometricDevice* ctx_;
  HANDLE thread_ = nullptr;
  DWORD threadId_ = 0;
};

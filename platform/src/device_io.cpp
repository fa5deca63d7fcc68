// Device handles, device controls (synchronous and overlapped), completion and cancellation.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>

#include "src/files_internal.h"
#include "src/platform_internal.h"
#include "platform/device.h"
#include "platform/testing.h"

namespace plat {

// Gives the free functions in this file access to the request and file fields they use. Every
// helper here, except markCancelled's atomic store, expects the scheduler lock to be held.
struct IoInternal {
  // Finishes a request with the scheduler lock held; returns the event to set, if any.
  static void completeLocked(IoRequest& r, DWORD error, DWORD bytes, std::shared_ptr<KernelObject>& event) {
    // Clamps the byte count to the caller's output size, so a device reporting 40 bytes against a
    // 16-byte buffer copies and reports 16. Output is copied only on success or ERROR_MORE_DATA;
    // any other error reports 0 bytes.
    r.done_ = true;
    r.error_ = error;
    r.bytes_ = std::min(bytes, r.outLen_);
    const bool copyOut = error == ERROR_SUCCESS || error == ERROR_MORE_DATA;
    if (!copyOut) r.bytes_ = 0;
    if (copyOut && r.bytes_ > 0 && r.callerOut_) std::memcpy(r.callerOut_, r.outputData(), r.bytes_);
    // Taking the request off the file's pending list means a later cancel no longer matches it.
    auto& pending = r.file_->pending_;
    for (auto it = pending.begin(); it != pending.end(); ++it) {
      if (it->get() == &r) {
        pending.erase(it);
        break;
      }
    }
    if (r.overlapped_) {
      // The byte count is stored before the status. A reader that sees the status leave
      // STATUS_PENDING therefore already finds the final count in InternalHigh.
      std::atomic_ref<ULONG_PTR>(r.overlapped_->InternalHigh).store(r.bytes_);
      std::atomic_ref<ULONG_PTR>(r.overlapped_->Internal)
          .store(static_cast<ULONG_PTR>(static_cast<DWORD>(NTSTATUS_FROM_WIN32(error))));
      if (event) detail::SetEventLocked(*event);
    }
    // Wakes threads blocked in DeviceIoControl or GetOverlappedResult on this file. Each of them
    // rechecks its own predicate.
    r.file_->waiters().notifyAll();
  }

  static std::vector<std::shared_ptr<IoRequest>>& pending(DeviceFile& f) { return f.pending_; }
  static bool done(const IoRequest& r) { return r.done_; }
  static DWORD error(const IoRequest& r) { return r.error_; }
  static DWORD bytes(const IoRequest& r) { return r.bytes_; }
  static OVERLAPPED* overlapped(const IoRequest& r) { return r.overlapped_; }
  static void markCancelled(IoRequest& r) { r.cancelRequested_.store(true); }
};

namespace {

// Win32 error of an OVERLAPPED status.
DWORD ErrorFromStatus(ULONG_PTR status) {
  // Reverses the packing that completeLocked stores. A status whose upper half is 0xC007 carries
  // the Win32 code in its low 16 bits, so 0xC0070005 gives 5. Zero means success, STATUS_CANCELLED
  // maps to ERROR_OPERATION_ABORTED, and anything else becomes ERROR_GEN_FAILURE.
  const auto s = static_cast<DWORD>(status);
  if (s == 0) return ERROR_SUCCESS;
  if ((s & 0xFFFF0000u) == 0xC0070000u) return s & 0xFFFFu;
  if (s == static_cast<DWORD>(STATUS_CANCELLED)) return ERROR_OPERATION_ABORTED;
  return ERROR_GEN_FAILURE;
}

// Maps ASCII-lowercased device paths to their endpoints. Every access goes through the registry's
// own mutex, not the scheduler lock.
struct DeviceRegistry {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<DeviceEndpoint>> paths;
};

DeviceRegistry& Devices() {
  // The registry is allocated once and never destroyed. It therefore stays valid for code that
  // runs during static destruction.
  static DeviceRegistry* r = new DeviceRegistry();
  return *r;
}

std::string FoldCase(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

// With METHOD_BUFFERED, input and output share one system buffer sized to the larger of the two.
// For example, in 8 and out 32 gives 32 bytes, with the input in the first 8. Other methods keep
// separate input and output buffers.
IoRequest::IoRequest(std::shared_ptr<DeviceFile> file, DWORD code, const void* in, DWORD inLen, void* out, DWORD outLen,
                     OVERLAPPED* overlapped)
    : file_(std::move(file)), code_(code), inLen_(inLen), outLen_(outLen), callerOut_(out), overlapped_(overlapped) {
  if (method() == METHOD_BUFFERED) {
    system_.assign(std::max(inLen, outLen), 0);
  } else {
    system_.assign(inLen, 0);
    output_.assign(outLen, 0);
  }
  if (inLen > 0) std::memcpy(system_.data(), in, inLen);
}

// Looks up the event before taking the scheduler lock. Returns false if the request is already
// done, so a second completion, such as a cancel racing a normal finish, changes nothing.
bool IoRequest::complete(DWORD error, DWORD bytesReturned) {
  std::shared_ptr<KernelObject> event;
  if (overlapped_ && overlapped_->hEvent) event = LookupHandle(overlapped_->hEvent);
  auto lock = sched::Lock();
  if (done_) return false;
  IoInternal::completeLocked(*this, error, bytesReturned, event);
  return true;
}

bool IoRequest::completed() const {
  auto lock = sched::Lock();
  return done_;
}

DeviceFile::DeviceFile(std::shared_ptr<DeviceEndpoint> endpoint, bool overlappedHandle)
    : endpoint_(std::move(endpoint)), overlappedHandle_(overlappedHandle) {}

std::vector<std::shared_ptr<IoRequest>> DeviceFile::pending() const {
  auto lock = sched::Lock();
  return pending_;
}

// Collects matches under the lock, then calls onCancel without it. This lets the endpoint complete
// a request from inside onCancel, since complete takes the lock. A null overlapped matches every
// pending request. The count returned covers matches, not requests actually finished.
std::size_t DeviceFile::cancel(const OVERLAPPED* overlapped) {
  std::vector<std::shared_ptr<IoRequest>> matched;
  {
    auto lock = sched::Lock();
    for (auto& r : pending_) {
      if (!overlapped || IoInternal::overlapped(*r) == overlapped) matched.push_back(r);
    }
  }
  for (auto& r : matched) {
    IoInternal::markCancelled(*r);
    endpoint_->onCancel(r);
  }
  return matched.size();
}

// Cancels everything still pending before telling the endpoint the handle is gone.
void DeviceFile::onHandleClosed() {
  cancel(nullptr);
  endpoint_->onClose(*this);
}

// The endpoint can refuse the open by returning an error from onOpen. In that case no handle is
// created and that error becomes the last error.
HANDLE OpenDeviceHandle(const std::shared_ptr<DeviceEndpoint>& endpoint, bool overlappedHandle) {
  if (!endpoint) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  auto file = std::make_shared<DeviceFile>(endpoint, overlappedHandle);
  if (DWORD error = endpoint->onOpen(*file); error != ERROR_SUCCESS) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE h = InsertHandle(file);
  file->handle_ = h;
  return h;
}

void RegisterDevicePath(const std::string& path, std::shared_ptr<DeviceEndpoint> endpoint) {
  DeviceRegistry& r = Devices();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.paths[FoldCase(path)] = std::move(endpoint);
}

void UnregisterDevicePath(const std::string& path) {
  // Declared before the lock, so the removed endpoint is released only after the registry mutex is
  // unlocked.
  std::shared_ptr<DeviceEndpoint> gone;
  DeviceRegistry& r = Devices();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.paths.find(FoldCase(path));
  if (it != r.paths.end()) {
    gone = std::move(it->second);
    r.paths.erase(it);
  }
}

}  // namespace plat

using namespace plat;

namespace {

// A registered device path opens the device; another device path fails; any other path is an ordinary file.
HANDLE OpenNamed(const std::string& lookupName, const std::u16string& widePath, DWORD desiredAccess, DWORD shareMode,
                 DWORD creationDisposition, DWORD flagsAndAttributes) {
  const bool devicePath = lookupName.rfind("\\\\.\\", 0) == 0 || lookupName.rfind("\\\\?\\", 0) == 0;
  std::shared_ptr<DeviceEndpoint> endpoint;
  {
    DeviceRegistry& r = Devices();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Lookup ignores case for ASCII letters only, because both sides go through FoldCase.
    auto it = r.paths.find(FoldCase(lookupName));
    if (it != r.paths.end()) endpoint = it->second;
  }
  // FILE_FLAG_OVERLAPPED on the open decides whether later device controls with an OVERLAPPED may
  // return ERROR_IO_PENDING.
  if (endpoint) return OpenDeviceHandle(endpoint, (flagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0);
  if (devicePath) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  return detail::OpenFileByPath(widePath, desiredAccess, shareMode, creationDisposition, flagsAndAttributes);
}

}  // namespace

HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE) {
  if (!fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // The raw narrow name is the registry key. The file path is the same name decoded through the
  // current ANSI code page.
  return OpenNamed(fileName, detail::AnsiToUtf16(fileName), desiredAccess, shareMode, creationDisposition,
                   flagsAndAttributes);
}

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE) {
  if (!fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const std::u16string wide(fileName);
  // The registry key is the UTF-8 form of the wide name, so registered paths are compared as
  // UTF-8.
  return OpenNamed(ToUtf8(wide), wide, desiredAccess, shareMode, creationDisposition, flagsAndAttributes);
}

BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize, LPVOID outBuffer,
                     DWORD outBufferSize, LPDWORD bytesReturned, LPOVERLAPPED overlapped) {
  auto file = LookupHandleAs<DeviceFile>(device);
  if (!file) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if ((inBufferSize > 0 && !inBuffer) || (outBufferSize > 0 && !outBuffer)) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  if (!overlapped && !bytesReturned) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // An OVERLAPPED on a handle opened without FILE_FLAG_OVERLAPPED still blocks until the request
  // is done. Its status fields are written all the same.
  const bool async = overlapped && file->overlappedHandle();
  auto request =
      std::make_shared<IoRequest>(file, ioControlCode, inBuffer, inBufferSize, outBuffer, outBufferSize, overlapped);
  if (overlapped) {
    // The status and event are set to pending before the endpoint sees the request. A completion
    // that happens inside onIoControl is therefore never overwritten.
    overlapped->Internal = static_cast<ULONG_PTR>(STATUS_PENDING);
    overlapped->InternalHigh = 0;
    if (overlapped->hEvent) ResetEvent(overlapped->hEvent);
  }
  {
    auto lock = sched::Lock();
    // The request is queued before onIoControl runs. The endpoint can then complete it at once,
    // and CancelIoEx can find it meanwhile.
    IoInternal::pending(*file).push_back(request);
  }
  file->endpoint().onIoControl(request);

  auto lock = sched::Lock();
  if (!IoInternal::done(*request)) {
    if (async) {
      SetLastError(ERROR_IO_PENDING);
      return FALSE;
    }
    sched::WaitList* lists[] = {&file->waiters()};
    // Waits with the scheduler lock released while blocked, waking on the file's wait list until
    // this particular request is done.
    sched::Wait(lock, lists, sched::kForever, [&] { return IoInternal::done(*request); });
  }
  const DWORD error = IoInternal::error(*request);
  // The byte count is filled in even when the call fails. For example, ERROR_MORE_DATA returns
  // FALSE along with the partial count.
  if (bytesReturned) *bytesReturned = IoInternal::bytes(*request);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD bytesTransferred, BOOL wait) {
  auto f = LookupHandleAs<DeviceFile>(file);
  if (!f) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!overlapped || !bytesTransferred) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Reads Internal atomically because completeLocked stores it through atomic_ref.
  auto status = [&] { return std::atomic_ref<ULONG_PTR>(overlapped->Internal).load(); };
  auto lock = sched::Lock();
  if (status() == static_cast<ULONG_PTR>(STATUS_PENDING)) {
    if (!wait) {
      SetLastError(ERROR_IO_INCOMPLETE);
      return FALSE;
    }
    sched::WaitList* lists[] = {&f->waiters()};
    // Blocks until completeLocked changes the status away from STATUS_PENDING.
    sched::Wait(lock, lists, sched::kForever, [&] { return status() != static_cast<ULONG_PTR>(STATUS_PENDING); });
  }
  *bytesTransferred = static_cast<DWORD>(std::atomic_ref<ULONG_PTR>(overlapped->InternalHigh).load());
  const DWORD error = ErrorFromStatus(status());
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

BOOL CancelIoEx(HANDLE file, LPOVERLAPPED overlapped) {
  auto f = LookupHandleAs<DeviceFile>(file);
  if (!f) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Fails with ERROR_NOT_FOUND only when no pending request matched. A match that the endpoint
  // does not finish still counts as success.
  if (f->cancel(overlapped) == 0) {
    SetLastError(ERROR_NOT_FOUND);
    return FALSE;
  }
  return TRUE;
}

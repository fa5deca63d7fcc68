// The scriptable fake device of the unit tests.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "src/platform_internal.h"
#include "platform/device.h"
#include "platform/testing.h"

namespace plat {

struct FakeDevice::Endpoint : DeviceEndpoint {
  // Mutable so that const methods such as requests and waitForPending can lock.
  mutable std::mutex mutex;
  mutable std::condition_variable pendingChanged;
  std::deque<Reply> script;
  std::function<Reply(const Request&)> handler;
  std::vector<Request> requests;
  std::deque<std::shared_ptr<IoRequest>> pending;
  std::vector<std::weak_ptr<DeviceFile>> files;
  std::string path;

  // Expired entries are pruned on each open, so the list holds only files that may still be alive.
  DWORD onOpen(DeviceFile& file) override {
    std::lock_guard<std::mutex> lock(mutex);
    files.erase(std::remove_if(files.begin(), files.end(), [](auto& w) { return w.expired(); }), files.end());
    files.push_back(file.weak_from_this());
    return ERROR_SUCCESS;
  }

  // The request is recorded under the lock, and then a reply is chosen. A scripted reply wins over
  // the handler.
  void onIoControl(const std::shared_ptr<IoRequest>& request) override {
    Request record;
    record.code = request->code();
    auto in = request->inputBuffer();
    record.input.assign(in.begin(), in.end());
    record.inLen = request->inputLength();
    record.outLen = request->outputLength();
    record.overlapped = request->overlapped();
    Reply reply;
    std::function<Reply(const Request&)> answer;
    {
      std::lock_guard<std::mutex> lock(mutex);
      requests.push_back(record);
      if (!script.empty()) {
        reply = std::move(script.front());
        script.pop_front();
      } else {
        answer = handler;
      }
    }
    // The handler runs after the lock is released, so it may call back into FakeDevice, for
    // example push, without deadlocking.
    if (answer) reply = answer(record);
    // A pending reply parks the request, which completePending or onCancel finishes later. Waiters
    // are woken so waitForPending can recheck the count.
    if (reply.pending) {
      std::lock_guard<std::mutex> lock(mutex);
      pending.push_back(request);
      pendingChanged.notify_all();
      return;
    }
    finish(*request, reply);
  }

  // Cancels only requests still pending; a request already finished is left alone. The completion
  // happens outside the lock.
  void onCancel(const std::shared_ptr<IoRequest>& request) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      auto it = std::find(pending.begin(), pending.end(), request);
      if (it == pending.end()) return;
      pending.erase(it);
      pendingChanged.notify_all();
    }
    request->complete(ERROR_OPERATION_ABORTED, 0);
  }

  // Copies as much of the output as fits. A bytesReturned of ~0u means the full output size. For
  // example, with 10 output bytes and a 4-byte buffer, 4 bytes are copied but 10 are reported. A
  // failed reply with error 0 becomes ERROR_GEN_FAILURE.
  static void finish(IoRequest& request, const Reply& reply) {
    auto out = request.outputBuffer();
    const std::size_t n = std::min(out.size(), reply.output.size());
    std::copy_n(reply.output.begin(), n, out.begin());
    const DWORD bytes = reply.bytesReturned == ~0u ? static_cast<DWORD>(reply.output.size()) : reply.bytesReturned;
    const DWORD error = reply.ok ? ERROR_SUCCESS : (reply.error != 0 ? reply.error : ERROR_GEN_FAILURE);
    request.complete(error, bytes);
  }
};

FakeDevice::FakeDevice() : endpoint_(std::make_shared<Endpoint>()) {}

// The path and files are copied under the lock, then unregistered and removed outside it. This
// order happens before the remaining pending requests are aborted.
FakeDevice::~FakeDevice() {
  std::vector<std::weak_ptr<DeviceFile>> files;
  std::string path;
  {
    std::lock_guard<std::mutex> lock(endpoint_->mutex);
    files = endpoint_->files;
    path = endpoint_->path;
  }
  if (!path.empty()) UnregisterDevicePath(path);
  for (auto& weak : files) {
    if (auto file = weak.lock()) RemoveHandle(file->handle());
  }
  // Requests that were never cancelled through a handle (none should remain) are aborted as well.
  for (;;) {
    std::shared_ptr<IoRequest> request;
    {
      std::lock_guard<std::mutex> lock(endpoint_->mutex);
      if (endpoint_->pending.empty()) break;
      request = endpoint_->pending.front();
      endpoint_->pending.pop_front();
    }
    request->complete(ERROR_OPERATION_ABORTED, 0);
  }
}

HANDLE FakeDevice::open() { return OpenDeviceHandle(endpoint_, true); }

// The path is kept so that the destructor can unregister it.
void FakeDevice::setPath(const std::string& path) {
  {
    std::lock_guard<std::mutex> lock(endpoint_->mutex);
    endpoint_->path = path;
  }
  RegisterDevicePath(path, endpoint_);
}

void FakeDevice::push(Reply reply) {
  std::lock_guard<std::mutex> lock(endpoint_->mutex);
  endpoint_->script.push_back(std::move(reply));
}

void FakeDevice::setHandler(std::function<Reply(const Request&)> handler) {
  std::lock_guard<std::mutex> lock(endpoint_->mutex);
  endpoint_->handler = std::move(handler);
}

std::vector<FakeDevice::Request> FakeDevice::requests() const {
  std::lock_guard<std::mutex> lock(endpoint_->mutex);
  return endpoint_->requests;
}

void FakeDevice::clear() {
  std::lock_guard<std::mutex> lock(endpoint_->mutex);
  endpoint_->requests.clear();
}

std::size_t FakeDevice::pendingCount() const {
  std::lock_guard<std::mutex> lock(endpoint_->mutex);
  return endpoint_->pending.size();
}

// Completes the oldest pending request first and wakes the waiters. It returns false when none is
// pending.
bool FakeDevice::completePending(const Reply& reply) {
  std::shared_ptr<IoRequest> request;
  {
    std::lock_guard<std::mutex> lock(endpoint_->mutex);
    if (endpoint_->pending.empty()) return false;
    request = endpoint_->pending.front();
    endpoint_->pending.pop_front();
    endpoint_->pendingChanged.notify_all();
  }
  Endpoint::finish(*request, reply);
  return true;
}

// Waits in real time until at least count requests are pending. The result is false when the
// timeout passes first.
bool FakeDevice::waitForPending(std::size_t count, std::uint32_t realTimeoutMs) const {
  std::unique_lock<std::mutex> lock(endpoint_->mutex);
  return endpoint_->pendingChanged.wait_for(lock, std::chrono::milliseconds(realTimeoutMs),
                                            [&] { return endpoint_->pending.size() >= count; });
}

}  // namespace plat

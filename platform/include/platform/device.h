// Device endpoints: what stands behind a device HANDLE. The fake device of the unit tests is one endpoint; the
// driver, hosted by its framework stand-in, is another. An endpoint receives each device control as an IoRequest
// with its system buffer, completes it at once or later from any thread, and is told of cancellations.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/kernel.h"
#include "platform/win_types.h"

namespace plat {

class DeviceFile;
struct IoInternal;
HANDLE OpenDeviceHandle(const std::shared_ptr<class DeviceEndpoint>& endpoint, bool overlappedHandle);

// One device control in flight.
class IoRequest {
 public:
  DWORD code() const { return code_; }
  DWORD inputLength() const { return inLen_; }
  DWORD outputLength() const { return outLen_; }
  bool overlapped() const { return overlapped_ != nullptr; }
  DWORD method() const { return code_ & 3u; }
  // The handle's file object (per-open context of the endpoint).
  DeviceFile& file() const { return *file_; }

  // METHOD_BUFFERED: both views are the one system buffer of max(in, out) bytes; the input is there on entry, and
  // what the endpoint writes from offset 0 is the output. Other methods: separate input and output buffers.
  std::span<std::uint8_t> inputBuffer() { return {inputData(), inLen_}; }
  std::span<std::uint8_t> outputBuffer() { return {outputData(), outLen_}; }
  std::span<std::uint8_t> systemBuffer() { return {system_.data(), system_.size()}; }

  // True once a cancel was asked for (CancelIoEx or the handle being closed).
  bool cancelRequested() const { return cancelRequested_.load(); }

  // Completes the request with a Win32 error code (ERROR_SUCCESS for success) and the number of output bytes.
  // The byte count is limited to the output length. Only the first completion counts; later ones return false.
  bool complete(DWORD error, DWORD bytesReturned);
  bool completed() const;

  // Internal: built by DeviceIoControl.
  IoRequest(std::shared_ptr<DeviceFile> file, DWORD code, const void* in, DWORD inLen, void* out, DWORD outLen,
            OVERLAPPED* overlapped);

 private:
  friend struct IoInternal;
  std::uint8_t* inputData() { return system_.data(); }
  std::uint8_t* outputData() { return method() == 0 ? system_.data() : output_.data(); }

  std::shared_ptr<DeviceFile> file_;
  DWORD code_;
  DWORD inLen_;
  DWORD outLen_;
  std::vector<std::uint8_t> system_;
  std::vector<std::uint8_t> output_;  // only for methods other than METHOD_BUFFERED
  void* callerOut_;
  OVERLAPPED* overlapped_;
  std::atomic<bool> cancelRequested_{false};
  // Guarded by the scheduler lock.
  bool done_ = false;
  DWORD error_ = 0;
  DWORD bytes_ = 0;
};

// The endpoint side of a device.
class DeviceEndpoint {
 public:
  virtual ~DeviceEndpoint() = default;
  // A handle is being opened; return an error code to refuse it.
  virtual DWORD onOpen(DeviceFile& /*file*/) { return 0; }
  // The handle was closed (its pending requests were offered for cancellation first).
  virtual void onClose(DeviceFile& /*file*/) {}
  // A device control. Complete it now or later, exactly once. Called without platform locks held.
  virtual void onIoControl(const std::shared_ptr<IoRequest>& request) = 0;
  // A cancel was asked for this pending request. The default leaves it to run; an endpoint that can stop it
  // completes it (usually with ERROR_OPERATION_ABORTED).
  virtual void onCancel(const std::shared_ptr<IoRequest>& /*request*/) {}
};

// One open handle on a device endpoint.
class DeviceFile : public KernelObject, public std::enable_shared_from_this<DeviceFile> {
 public:
  DeviceFile(std::shared_ptr<DeviceEndpoint> endpoint, bool overlappedHandle);
  const char* typeName() const override { return "DeviceFile"; }
  void onHandleClosed() override;

  DeviceEndpoint& endpoint() const { return *endpoint_; }
  bool overlappedHandle() const { return overlappedHandle_; }
  // The handle value that names this file object.
  HANDLE handle() const { return handle_; }
  // The endpoint's own per-handle data.
  std::shared_ptr<void> context;

  // Pending requests of this handle, oldest first.
  std::vector<std::shared_ptr<IoRequest>> pending() const;
  // Offers the matching pending requests for cancellation (all when overlapped is null); returns how many.
  std::size_t cancel(const OVERLAPPED* overlapped);

 private:
  friend struct IoInternal;
  friend HANDLE OpenDeviceHandle(const std::shared_ptr<DeviceEndpoint>&, bool);
  std::shared_ptr<DeviceEndpoint> endpoint_;
  bool overlappedHandle_;
  HANDLE handle_ = nullptr;
  std::vector<std::shared_ptr<IoRequest>> pending_;  // guarded by the scheduler lock
};

// Opens a new handle on an endpoint (what CreateFile does once it has found the device). INVALID_HANDLE_VALUE with
// the endpoint's error when it refuses.
HANDLE OpenDeviceHandle(const std::shared_ptr<DeviceEndpoint>& endpoint, bool overlappedHandle);

// Device namespace for CreateFile: paths are compared without regard to ASCII case. Registering an existing path
// replaces it. The registry keeps the endpoint alive until it is unregistered.
void RegisterDevicePath(const std::string& path, std::shared_ptr<DeviceEndpoint> endpoint);
void UnregisterDevicePath(const std::string& path);

}  // namespace plat

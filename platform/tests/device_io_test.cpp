// Device handles and device controls against the fake device: buffered semantics, overlapped completion and
// cancellation, and the handle rules.
#include <gtest/gtest.h>

#include <thread>

#include "platform/device.h"
#include "platform/testing.h"

namespace device_io_test {

namespace {

using Bytes = std::vector<std::uint8_t>;
using Reply = plat::FakeDevice::Reply;
// METHOD_BUFFERED is what makes input and output share one system buffer in the test below.
constexpr DWORD kCode = CTL_CODE(0x44, 0x812, METHOD_BUFFERED, FILE_ANY_ACCESS);

// Each test gets a fresh fake device and one handle to it; tests that close the handle themselves
// set handle_ to null so TearDown does not close it again.
class DeviceIo : public ::testing::Test {
 protected:
  void SetUp() override { handle_ = device_.open(); }
  void TearDown() override {
    if (handle_) CloseHandle(handle_);
  }
  plat::FakeDevice device_;
  HANDLE handle_ = nullptr;
};

TEST_F(DeviceIo, SynchronousCallRecordsRequestAndCopiesReply) {
  // Queues one scripted reply for the next request.
  device_.push(Reply::Output({0, 0, 0, 0, 7}));
  // Bytes 0 to 6 are the input; bytes 5 and 6 also show whether output goes past outLen.
  std::uint8_t buffer[16] = {1, 0, 2, 0, 1, 0xAD, 0xAC};
  DWORD returned = 99;
  // Input and output in one caller buffer, as the command channel does.
  ASSERT_TRUE(DeviceIoControl(handle_, kCode, buffer, 7, buffer, 5, &returned, nullptr));
  // The reply's five bytes fit the five-byte output, so all five are reported.
  EXPECT_EQ(returned, 5u);
  EXPECT_EQ(Bytes(buffer, buffer + 5), (Bytes{0, 0, 0, 0, 7}));
  EXPECT_EQ(buffer[5], 0xAD);  // past the output: untouched

  auto requests = device_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].code, kCode);
  // The device recorded the input as sent, before the reply overwrote the shared buffer.
  EXPECT_EQ(requests[0].input, (Bytes{1, 0, 2, 0, 1, 0xAD, 0xAC}));
  EXPECT_EQ(requests[0].inLen, 7u);
  EXPECT_EQ(requests[0].outLen, 5u);
  EXPECT_FALSE(requests[0].overlapped);
  // clear() empties the request log.
  device_.clear();
  EXPECT_TRUE(device_.requests().empty());
}

TEST_F(DeviceIo, BufferedMethodSharesOneSystemBuffer) {
  // The handler sees one buffer of max(in, out) bytes: the input on entry; writing output overwrites it.
  struct Endpoint : plat::DeviceEndpoint {
    Bytes seenAtEntry;
    std::size_t systemSize = 0;
    // Runs inside the call and completes it at once, so the synchronous call returns with the
    // result.
    void onIoControl(const std::shared_ptr<plat::IoRequest>& r) override {
      auto sys = r->systemBuffer();
      systemSize = sys.size();
      seenAtEntry.assign(sys.begin(), sys.end());
      // Input and output views start at the same address in the one system buffer.
      EXPECT_EQ(r->inputBuffer().data(), r->outputBuffer().data());
      sys[0] = 0xEE;                     // output written first ...
      // Read after the write, so it holds 0xEE rather than the caller's 1; both output bytes end
      // up 0xEE.
      std::uint8_t firstInput = sys[0];  // ... has overwritten the input
      sys[1] = firstInput;
      r->complete(ERROR_SUCCESS, 2);
    }
  };
  auto endpoint = std::make_shared<Endpoint>();
  HANDLE h = plat::OpenDeviceHandle(endpoint, false);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);

  struct Row {
    DWORD inLen, outLen;
  };
  // Input shorter than output, longer than output, and equal.
  for (Row row : {Row{3, 8}, Row{8, 3}, Row{4, 4}}) {
    std::uint8_t in[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::uint8_t out[8] = {};
    DWORD returned = 0;
    ASSERT_TRUE(DeviceIoControl(h, kCode, in, row.inLen, out, row.outLen, &returned, nullptr));
    EXPECT_EQ(endpoint->systemSize, std::max(row.inLen, row.outLen));
    Bytes expectedEntry(in, in + row.inLen);
    // For {3, 8}, the handler sees 1, 2, 3 and five zeros; for {8, 3}, all eight input bytes.
    expectedEntry.resize(std::max(row.inLen, row.outLen), 0);  // the rest of the system buffer is zero
    EXPECT_EQ(endpoint->seenAtEntry, expectedEntry);
    // The handler's byte count of 2 is reported in each row, within the smallest output length of
    // 3.
    EXPECT_EQ(returned, 2u);
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(out[1], 0xEE);
    EXPECT_EQ(in[0], 1);  // the caller's input is never written
  }
  EXPECT_TRUE(CloseHandle(h));
}

TEST_F(DeviceIo, ReplyRulesTable) {
  struct Row {
    const char* name;
    Reply reply;
    DWORD outLen;
    BOOL ok;
    DWORD error;
    DWORD returned;
    // outLen limits what may be written into this buffer.
    Bytes out;  // the caller's 6-byte buffer afterwards (filled with 0x55 before)
  };
  const Row rows[] = {
      {"empty ok", Reply{}, 6, TRUE, 0, 0, Bytes(6, 0x55)},
      {"output longer than buffer is cut",
       Reply::Output({1, 2, 3, 4, 5, 6, 7, 8}),
       4,
       TRUE,
       0,
       4,
       {1, 2, 3, 4, 0x55, 0x55}},
      {"explicit byte count", Reply::Output({1, 2, 3}, 1), 6, TRUE, 0, 1, {1, 0x55, 0x55, 0x55, 0x55, 0x55}},
      {"byte count above the output length is limited",
       Reply::Output({9}, 100),
       2,
       TRUE,
       0,
       2,
       {9, 0, 0x55, 0x55, 0x55, 0x55}},
      {"failure copies nothing", Reply::Error(ERROR_INSUFFICIENT_BUFFER, {1, 2}), 6, FALSE, ERROR_INSUFFICIENT_BUFFER,
       0, Bytes(6, 0x55)},
      {"failure without a code", Reply::Error(0), 6, FALSE, ERROR_GEN_FAILURE, 0, Bytes(6, 0x55)},
      {"more data copies",
       Reply::Error(ERROR_MORE_DATA, {1, 2}),
       6,
       FALSE,
       ERROR_MORE_DATA,
       2,
       {1, 2, 0x55, 0x55, 0x55, 0x55}},
  };
  for (const Row& r : rows) {
    device_.push(r.reply);
    Bytes out(6, 0x55);
    // Preset to 77 so each row shows the count is written, as 0 on failures that copy nothing.
    DWORD returned = 77;
    // Cleared so successful rows can check the last error stays 0.
    SetLastError(0);
    // In "byte count above the output length is limited", the one-byte reply is copied as 9 and
    // then 0 from the zeroed system buffer, two bytes as outLen allows. ERROR_MORE_DATA fails yet
    // copies and counts its two bytes.
    EXPECT_EQ(DeviceIoControl(handle_, kCode, nullptr, 0, out.data(), r.outLen, &returned, nullptr), r.ok) << r.name;
    EXPECT_EQ(GetLastError(), r.ok ? 0u : r.error) << r.name;
    EXPECT_EQ(returned, r.returned) << r.name;
    EXPECT_EQ(out, r.out) << r.name;
  }
}

TEST_F(DeviceIo, ScriptThenHandlerThenDefault) {
  // Answers with the first input byte plus one, or 0xFF for empty input.
  device_.setHandler([](const plat::FakeDevice::Request& req) {
    return Reply::Output({static_cast<std::uint8_t>(req.input.empty() ? 0xFF : req.input[0] + 1)});
  });
  device_.push(Reply::Output({0xA0}));
  std::uint8_t in = 5, out = 0;
  DWORD n = 0;
  ASSERT_TRUE(DeviceIoControl(handle_, kCode, &in, 1, &out, 1, &n, nullptr));
  // The queued reply is used before the handler.
  EXPECT_EQ(out, 0xA0);  // queued reply first
  ASSERT_TRUE(DeviceIoControl(handle_, kCode, &in, 1, &out, 1, &n, nullptr));
  // The handler answered 5 + 1.
  EXPECT_EQ(out, 6);  // then the handler
  device_.setHandler(nullptr);
  out = 0x33;
  ASSERT_TRUE(DeviceIoControl(handle_, kCode, &in, 1, &out, 1, &n, nullptr));
  // With neither a script nor a handler, the call succeeds, writes nothing and leaves out as it
  // was.
  EXPECT_EQ(n, 0u);  // then ok with no output
  EXPECT_EQ(out, 0x33);
}

TEST_F(DeviceIo, BadHandlesAndArguments) {
  std::uint8_t b[4] = {};
  DWORD n = 0;
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  struct Row {
    HANDLE h;
    void* in;
    DWORD inLen;
    void* out;
    DWORD outLen;
    DWORD* returned;
    DWORD error;
  };
  // A made-up value and an event handle are refused like null and INVALID_HANDLE_VALUE; null
  // buffers with non-zero lengths give ERROR_NOACCESS, and a null byte count without an OVERLAPPED
  // gives ERROR_INVALID_PARAMETER.
  const Row rows[] = {{nullptr, b, 4, b, 4, &n, ERROR_INVALID_HANDLE},
                      {INVALID_HANDLE_VALUE, b, 4, b, 4, &n, ERROR_INVALID_HANDLE},
                      {reinterpret_cast<HANDLE>(0x7FFFFF00), b, 4, b, 4, &n, ERROR_INVALID_HANDLE},
                      {event, b, 4, b, 4, &n, ERROR_INVALID_HANDLE},  // not a device
                      {handle_, nullptr, 4, b, 4, &n, ERROR_NOACCESS},
                      {handle_, b, 4, nullptr, 4, &n, ERROR_NOACCESS},
                      {handle_, b, 4, b, 4, nullptr, ERROR_INVALID_PARAMETER}};
  for (const Row& r : rows) {
    SetLastError(0);
    EXPECT_FALSE(DeviceIoControl(r.h, kCode, r.in, r.inLen, r.out, r.outLen, r.returned, nullptr));
    EXPECT_EQ(GetLastError(), r.error);
  }
  // All checks happen before any request is recorded.
  EXPECT_TRUE(device_.requests().empty());  // nothing reached the device
  CloseHandle(event);
}

TEST_F(DeviceIo, ClosedOrDestroyedDeviceHandlesAreInvalid) {
  std::uint8_t b = 0;
  DWORD n = 0;
  ASSERT_TRUE(CloseHandle(handle_));
  // A second close fails with ERROR_INVALID_HANDLE.
  EXPECT_FALSE(CloseHandle(handle_));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(DeviceIoControl(handle_, kCode, &b, 1, &b, 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  handle_ = nullptr;

  HANDLE other;
  {
    plat::FakeDevice gone;
    other = gone.open();
    ASSERT_TRUE(DeviceIoControl(other, kCode, &b, 1, &b, 1, &n, nullptr));
  }
  // The handle was never closed, but its device was destroyed at the end of the block, so the
  // handle no longer works.
  EXPECT_FALSE(DeviceIoControl(other, kCode, &b, 1, &b, 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(DeviceIo, CreateFileFindsRegisteredDevicePaths) {
  device_.setPath("\\\\?\\USB#VID_7C1E#reader");
  // Matching ignores case: the path differs from the registered one in case only.
  HANDLE h = CreateFileA("\\\\?\\usb#vid_7c1e#READER", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OVERLAPPED, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::uint8_t b = 0;
  DWORD n = 0;
  EXPECT_TRUE(DeviceIoControl(h, kCode, &b, 1, &b, 1, &n, nullptr));
  EXPECT_EQ(device_.requests().size(), 1u);
  EXPECT_TRUE(CloseHandle(h));

  const WCHAR wide[] = u"\\\\?\\USB#VID_7C1E#reader";
  h = CreateFileW(wide, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(CloseHandle(h));

  // An unregistered path with the device prefix reports ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(CreateFileA("\\\\.\\NoSuchDevice", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // Any other path is an ordinary file (here one in a folder that does not exist).
  EXPECT_EQ(CreateFileA("C:\\no-such-folder-7c1e\\file.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

// ---- Overlapped requests ----

class Overlapped : public DeviceIo {
 protected:
  void SetUp() override {
    DeviceIo::SetUp();
    // The call must reset the event, so the checks of an unsignalled event cannot pass by
    // accident.
    ov_.hEvent = CreateEventA(nullptr, TRUE, TRUE, nullptr);  // starts set: the call must reset it
  }
  void TearDown() override {
    CloseHandle(ov_.hEvent);
    DeviceIo::TearDown();
  }
  OVERLAPPED ov_{};
};

TEST_F(Overlapped, PendingThenCompletedSetsEventAndResult) {
  device_.push(Reply::Pending());
  std::uint8_t out[8] = {};
  std::uint8_t in[2] = {0x10, 0x20};
  SetLastError(0);
  // With an OVERLAPPED the byte count may be null; a pending request returns FALSE with
  // ERROR_IO_PENDING.
  EXPECT_FALSE(DeviceIoControl(handle_, kCode, in, 2, out, 8, nullptr, &ov_));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  EXPECT_FALSE(HasOverlappedIoCompleted(&ov_));
  EXPECT_EQ(WaitForSingleObject(ov_.hEvent, 0), WAIT_TIMEOUT);
  EXPECT_EQ(device_.pendingCount(), 1u);
  EXPECT_TRUE(device_.requests().at(0).overlapped);

  DWORD n = 0;
  // Without waiting, a pending request reports ERROR_IO_INCOMPLETE.
  EXPECT_FALSE(GetOverlappedResult(handle_, &ov_, &n, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);

  std::thread completer([&] { device_.completePending(Reply::Output({1, 2, 3})); });
  ASSERT_TRUE(GetOverlappedResult(handle_, &ov_, &n, TRUE));  // blocks until the completion
  completer.join();
  EXPECT_EQ(n, 3u);
  // Three reply bytes copied; out[3] keeps its zero.
  EXPECT_EQ(Bytes(out, out + 4), (Bytes{1, 2, 3, 0}));
  EXPECT_TRUE(HasOverlappedIoCompleted(&ov_));
  EXPECT_EQ(WaitForSingleObject(ov_.hEvent, 0), WAIT_OBJECT_0);
  EXPECT_EQ(device_.pendingCount(), 0u);
  // Nothing is left to complete, so completePending returns false.
  EXPECT_FALSE(device_.completePending(Reply{}));
}

TEST_F(Overlapped, CompletedAtOnceReturnsDirectlyAndStillSignals) {
  device_.push(Reply::Output({4, 2}));
  std::uint8_t out[4] = {};
  DWORD n = 0;
  // Immediate completion returns TRUE yet still sets the event and the result for
  // GetOverlappedResult.
  ASSERT_TRUE(DeviceIoControl(handle_, kCode, nullptr, 0, out, 4, &n, &ov_));
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(WaitForSingleObject(ov_.hEvent, 0), WAIT_OBJECT_0);
  DWORD m = 0;
  EXPECT_TRUE(GetOverlappedResult(handle_, &ov_, &m, FALSE));
  EXPECT_EQ(m, 2u);

  device_.push(Reply::Error(ERROR_GEN_FAILURE));
  EXPECT_FALSE(DeviceIoControl(handle_, kCode, nullptr, 0, out, 4, &n, &ov_));
  EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
  // An immediate failure is stored in the OVERLAPPED too, so the later query repeats
  // ERROR_GEN_FAILURE.
  EXPECT_FALSE(GetOverlappedResult(handle_, &ov_, &m, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
}

TEST_F(Overlapped, CancelOneAllOrNone) {
  std::uint8_t out1[4], out2[4];
  OVERLAPPED ov2{};
  ov2.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  device_.push(Reply::Pending());
  device_.push(Reply::Pending());
  EXPECT_FALSE(DeviceIoControl(handle_, kCode, nullptr, 0, out1, 4, nullptr, &ov_));
  EXPECT_FALSE(DeviceIoControl(handle_, kCode, nullptr, 0, out2, 4, nullptr, &ov2));
  ASSERT_EQ(device_.pendingCount(), 2u);

  // Cancel only the second.
  ASSERT_TRUE(CancelIoEx(handle_, &ov2));
  DWORD n = 5;
  // Waiting on the cancelled request returns at once with ERROR_OPERATION_ABORTED and sets the
  // count to 0.
  EXPECT_FALSE(GetOverlappedResult(handle_, &ov2, &n, TRUE));
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(device_.pendingCount(), 1u);
  // A request that has already ended can no longer be cancelled: ERROR_NOT_FOUND.
  EXPECT_FALSE(CancelIoEx(handle_, &ov2));  // already done
  EXPECT_EQ(GetLastError(), ERROR_NOT_FOUND);

  // Cancel everything left on the handle.
  ASSERT_TRUE(CancelIoEx(handle_, nullptr));
  EXPECT_FALSE(GetOverlappedResult(handle_, &ov_, &n, TRUE));
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
  EXPECT_EQ(WaitForSingleObject(ov_.hEvent, 0), WAIT_OBJECT_0);

  EXPECT_FALSE(CancelIoEx(handle_, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NOT_FOUND);
  EXPECT_FALSE(CancelIoEx(nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(ov2.hEvent);
}

TEST_F(Overlapped, CancelReachesSynchronousCallOfAnotherThread) {
  device_.push(Reply::Pending());
  std::uint8_t out[4];
  BOOL ok = TRUE;
  DWORD error = 0;
  std::thread caller([&] {
    DWORD n = 0;
    ok = DeviceIoControl(handle_, kCode, nullptr, 0, out, 4, &n, nullptr);
    error = GetLastError();
  });
  // Waits until the request is queued; a cancel that came first would find nothing, and the caller
  // would block with no request to end it.
  ASSERT_TRUE(device_.waitForPending(1));
  EXPECT_TRUE(CancelIoEx(handle_, nullptr));
  caller.join();
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, ERROR_OPERATION_ABORTED);
}

TEST_F(Overlapped, ClosingTheHandleOrDeviceAbortsPendingRequests) {
  device_.push(Reply::Pending());
  std::uint8_t out[4];
  EXPECT_FALSE(DeviceIoControl(handle_, kCode, nullptr, 0, out, 4, nullptr, &ov_));
  ASSERT_TRUE(CloseHandle(handle_));
  handle_ = nullptr;
  EXPECT_TRUE(HasOverlappedIoCompleted(&ov_));
  EXPECT_EQ(WaitForSingleObject(ov_.hEvent, 0), WAIT_OBJECT_0);
  EXPECT_EQ(device_.pendingCount(), 0u);

  OVERLAPPED ov2{};
  {
    plat::FakeDevice gone;
    HANDLE h = gone.open();
    gone.push(Reply::Pending());
    EXPECT_FALSE(DeviceIoControl(h, kCode, nullptr, 0, out, 4, nullptr, &ov2));
  }
  // ov2 has no event, so only its status field shows the abort: ERROR_OPERATION_ABORTED in
  // NTSTATUS form.
  EXPECT_EQ(ov2.Internal, static_cast<ULONG_PTR>(static_cast<DWORD>(NTSTATUS_FROM_WIN32(ERROR_OPERATION_ABORTED))));
}

TEST_F(Overlapped, NonOverlappedHandleCompletesBeforeReturning) {
  // A handle opened without FILE_FLAG_OVERLAPPED waits even when an OVERLAPPED is passed, and still fills it.
  device_.setPath("\\\\.\\SyncReader");
  // Opened without FILE_FLAG_OVERLAPPED.
  HANDLE h = CreateFileA("\\\\.\\SyncReader", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  device_.push(Reply::Pending());
  std::thread completer([&] {
    // The completer waits until the call has queued its pending request before completing it.
    ASSERT_TRUE(device_.waitForPending(1));
    device_.completePending(Reply::Output({8}));
  });
  std::uint8_t out = 0;
  DWORD n = 0;
  EXPECT_TRUE(DeviceIoControl(h, kCode, nullptr, 0, &out, 1, &n, &ov_));
  completer.join();
  EXPECT_EQ(out, 8);
  // InternalHigh holds the byte count of the completed request.
  EXPECT_EQ(ov_.InternalHigh, 1u);
  EXPECT_EQ(WaitForSingleObject(ov_.hEvent, 0), WAIT_OBJECT_0);
  CloseHandle(h);
}

TEST_F(Overlapped, EndpointThatIgnoresCancelKeepsTheRequest) {
  // The default endpoint reaction to a cancel is to let the request run; it completes when the endpoint says so.
  struct Slow : plat::DeviceEndpoint {
    std::shared_ptr<plat::IoRequest> held;
    // Keeps the request without completing it, so only a later complete() can end it.
    void onIoControl(const std::shared_ptr<plat::IoRequest>& r) override { held = r; }
  };
  auto slow = std::make_shared<Slow>();
  HANDLE h = plat::OpenDeviceHandle(slow, true);
  std::uint8_t out[2];
  EXPECT_FALSE(DeviceIoControl(h, kCode, nullptr, 0, out, 2, nullptr, &ov_));
  // The cancel call succeeds but only marks the request; it stays pending until the endpoint
  // completes it.
  EXPECT_TRUE(CancelIoEx(h, &ov_));
  EXPECT_TRUE(slow->held->cancelRequested());
  EXPECT_FALSE(HasOverlappedIoCompleted(&ov_));
  // The first completion returns true and supplies the result GetOverlappedResult reports.
  EXPECT_TRUE(slow->held->complete(ERROR_CANCELLED, 0));
  EXPECT_FALSE(slow->held->complete(ERROR_SUCCESS, 0));  // only the first completion counts
  DWORD n = 0;
  EXPECT_FALSE(GetOverlappedResult(h, &ov_, &n, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_CANCELLED);
  slow->held.reset();  // the request refers to its handle, which refers to the endpoint
  CloseHandle(h);
}

}  // namespace

}  // namespace device_io_test

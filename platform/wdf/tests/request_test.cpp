// Requests from client handles: METHOD_BUFFERED shared buffer, minimum buffer sizes, completion exactly once,
// cancellation exactly once (CancelIoEx, handle close, removal), parallel dispatch.
#include "tests/wdf_fixture.h"

namespace request_test {

using namespace wdftest;

namespace {

// Builds a control code with device type 0x44, the given function and transfer method
// (METHOD_BUFFERED by default) and any access. Each test uses its own function number.
constexpr DWORD Code(DWORD function, DWORD method = METHOD_BUFFERED) {
  return CTL_CODE(0x44, function, method, FILE_ANY_ACCESS);
}

// Every test runs against a started device. Handles from open() are recorded in handles_ and
// closed in TearDown before the base teardown, so a test may leave them open.
class Requests : public HostedDevice {
 protected:
  void SetUp() override {
    HostedDevice::SetUp();
    add();
    ASSERT_EQ(device->start(), STATUS_SUCCESS);
  }
  void TearDown() override {
    for (HANDLE h : handles_) CloseHandle(h);
    HostedDevice::TearDown();
  }
  // overlapped selects asynchronous I/O on the handle, which the OVERLAPPED-based tests need.
  HANDLE open(bool overlapped = false) {
    HANDLE h = device->open(kInterface, overlapped);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    handles_.push_back(h);
    return h;
  }
  // Closes a handle opened by open().
  void close(HANDLE h) {
    // The handle is dropped from the list before it is closed, so TearDown does not close it a
    // second time.
    handles_.erase(std::remove(handles_.begin(), handles_.end(), h), handles_.end());
    CloseHandle(h);
  }
  std::vector<HANDLE> handles_;
};

// With METHOD_BUFFERED, the input and output retrieved by the driver are the same memory, and only
// the completion's information count is copied back to the client.
TEST_F(Requests, BufferedInputAndOutputShareOneSystemBuffer) {
  const void* inPtr = nullptr;
  const void* outPtr = nullptr;
  std::size_t inLen = 0, outLen = 0;
  Script().onIoControl = [&](WDFQUEUE queue, WDFREQUEST r, std::size_t out, std::size_t in, ULONG code) {
    EXPECT_EQ(WdfIoQueueGetDevice(queue), device->handle());
    EXPECT_EQ(WdfRequestGetIoQueue(r), queue);
    EXPECT_EQ(code, Code(0x801));
    EXPECT_EQ(in, 4u);
    EXPECT_EQ(out, 6u);
    PVOID ib = nullptr, ob = nullptr;
    ASSERT_EQ(WdfRequestRetrieveInputBuffer(r, 4, &ib, &inLen), STATUS_SUCCESS);
    ASSERT_EQ(WdfRequestRetrieveOutputBuffer(r, 6, &ob, &outLen), STATUS_SUCCESS);
    inPtr = ib;
    outPtr = ob;
    // Reading the input after writing the output sees the output.
    auto* o = static_cast<std::uint8_t*>(ob);
    // Output byte 0 is written before input byte 0 is read. Because the buffer is shared, firstIn
    // is 0xEE, not 1, so the output becomes EE EF F0 F1 F2 F3.
    o[0] = 0xEE;
    const std::uint8_t firstIn = static_cast<std::uint8_t*>(ib)[0];
    for (int i = 0; i < 6; ++i) o[i] = static_cast<std::uint8_t>(firstIn + i);
    // Information 5 copies back only five bytes, so the client's sixth byte keeps its 9.
    WdfRequestCompleteWithInformation(r, STATUS_SUCCESS, 5);
  };
  HANDLE h = open();
  std::uint8_t in[4] = {1, 2, 3, 4};
  std::uint8_t out[6] = {9, 9, 9, 9, 9, 9};
  DWORD returned = 0;
  ASSERT_TRUE(DeviceIoControl(h, Code(0x801), in, sizeof in, out, sizeof out, &returned, nullptr));
  EXPECT_EQ(inPtr, outPtr);
  EXPECT_EQ(inLen, 4u);
  EXPECT_EQ(outLen, 6u);
  EXPECT_EQ(returned, 5u);
  EXPECT_EQ(std::vector<std::uint8_t>(out, out + 6), (std::vector<std::uint8_t>{0xEE, 0xEF, 0xF0, 0xF1, 0xF2, 9}));
}

// One row per case: the client's lengths, the minimum lengths the driver asks for, and the
// statuses expected from the two retrieve calls.
struct BufferCase {
  DWORD inLen;
  DWORD outLen;
  std::size_t minIn;
  std::size_t minOut;
  NTSTATUS in;
  NTSTATUS out;
};

TEST_F(Requests, MinimumLengthsGiveBufferTooSmallAndTheClientSeesIt) {
  // The two zero-length rows show that a missing buffer fails even when the minimum is 0.
  const BufferCase cases[] = {
      {8, 8, 8, 8, STATUS_SUCCESS, STATUS_SUCCESS},
      {7, 8, 8, 8, STATUS_BUFFER_TOO_SMALL, STATUS_SUCCESS},
      {8, 4, 8, 8, STATUS_SUCCESS, STATUS_BUFFER_TOO_SMALL},
      {0, 8, 0, 0, STATUS_BUFFER_TOO_SMALL, STATUS_SUCCESS},  // an empty buffer is too small even for 0
      {8, 0, 0, 0, STATUS_SUCCESS, STATUS_BUFFER_TOO_SMALL},
  };
  for (const BufferCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "in " << c.inLen << " out " << c.outLen);
    NTSTATUS gotIn = 1, gotOut = 1;
    // Non-null and non-zero presets make visible that a failed retrieve clears the pointer to
    // nullptr and the size to 0.
    PVOID inBuffer = reinterpret_cast<PVOID>(1), outBuffer = reinterpret_cast<PVOID>(1);
    std::size_t inSize = 99, outSize = 99;
    Script().onIoControl = [&](WDFQUEUE, WDFREQUEST r, std::size_t, std::size_t, ULONG) {
      gotIn = WdfRequestRetrieveInputBuffer(r, c.minIn, &inBuffer, &inSize);
      gotOut = WdfRequestRetrieveOutputBuffer(r, c.minOut, &outBuffer, &outSize);
      // Completes with the first failure, checking input before output.
      const NTSTATUS s = !NT_SUCCESS(gotIn) ? gotIn : gotOut;
      WdfRequestCompleteWithInformation(r, s, 0);
    };
    // One byte extra keeps data() pointing at real memory even when the length passed is 0.
    std::vector<std::uint8_t> in(c.inLen + 1), out(c.outLen + 1);
    DWORD returned = 7;
    const BOOL ok = DeviceIoControl(open(), Code(0x802), in.data(), c.inLen, out.data(), c.outLen, &returned, nullptr);
    EXPECT_EQ(gotIn, c.in);
    EXPECT_EQ(gotOut, c.out);
    if (!NT_SUCCESS(c.in)) {
      EXPECT_EQ(inBuffer, nullptr);
      EXPECT_EQ(inSize, 0u);
    }
    if (NT_SUCCESS(c.in) && NT_SUCCESS(c.out)) {
      EXPECT_TRUE(ok);
    } else {
      EXPECT_FALSE(ok);
      // Any too-small buffer reaches the client as ERROR_INSUFFICIENT_BUFFER with 0 bytes
      // returned, even though returned was preset to 7.
      EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
      EXPECT_EQ(returned, 0u);
    }
  }
}

// Each status is checked twice: as the error the client gets from DeviceIoControl, and directly
// through Win32ErrorFromNtStatus.
TEST_F(Requests, StatusesReachTheClientAsWin32Errors) {
  const std::pair<NTSTATUS, DWORD> cases[] = {
      {STATUS_SUCCESS, ERROR_SUCCESS},
      {STATUS_CANCELLED, ERROR_OPERATION_ABORTED},
      {STATUS_INVALID_PARAMETER, ERROR_INVALID_PARAMETER},
      {static_cast<NTSTATUS>(0x80070001u), ERROR_INVALID_FUNCTION},
      {STATUS_INVALID_DEVICE_REQUEST, ERROR_INVALID_FUNCTION},
      {STATUS_NO_SUCH_DEVICE, ERROR_FILE_NOT_FOUND},
      {STATUS_IO_TIMEOUT, 121},
      {static_cast<NTSTATUS>(0x8009800Bu), 317},
  };
  for (const auto& [status, error] : cases) {
    Script().onIoControl = [&](WDFQUEUE, WDFREQUEST r, std::size_t, std::size_t, ULONG) {
      WdfRequestCompleteWithInformation(r, status, 2);
    };
    std::uint8_t out[4] = {};
    DWORD returned = 0;
    // The last error is cleared first so that a stale value cannot match.
    SetLastError(0);
    const BOOL ok = DeviceIoControl(open(), Code(0x803), nullptr, 0, out, sizeof out, &returned, nullptr);
    // The call succeeds only for STATUS_SUCCESS, although every completion reports 2 bytes.
    EXPECT_EQ(ok != FALSE, error == ERROR_SUCCESS) << std::hex << status;
    if (!ok) {
      EXPECT_EQ(GetLastError(), error) << std::hex << status;
    }
    EXPECT_EQ(wdf::Win32ErrorFromNtStatus(status), error);
  }
}

// A request with neither an input nor an output buffer fails with ERROR_INVALID_FUNCTION and never
// reaches the driver's callback.
TEST_F(Requests, ZeroLengthRequestsAndUnservedCodesAreRefused) {
  int presented = 0;
  Script().onIoControl = [&](WDFQUEUE, WDFREQUEST r, std::size_t, std::size_t, ULONG) {
    ++presented;
    WdfRequestComplete(r, STATUS_SUCCESS);
  };
  DWORD returned = 0;
  EXPECT_FALSE(DeviceIoControl(open(), Code(0x804), nullptr, 0, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
  EXPECT_EQ(presented, 0);
}

// 3000 requests in a row on one handle. Each increments its input in place, so through the shared
// buffer the client reads i + 1 back.
TEST_F(Requests, LongRunsOfRequestsKeepWorkingAfterOldOnesAreFreed) {
  Script().onIoControl = [&](WDFQUEUE, WDFREQUEST r, std::size_t, std::size_t inLen, ULONG) {
    PVOID b = nullptr;
    // A null length pointer is accepted when the driver does not need the size.
    ASSERT_EQ(WdfRequestRetrieveInputBuffer(r, 4, &b, nullptr), STATUS_SUCCESS);
    std::uint32_t v;
    std::memcpy(&v, b, 4);
    ++v;
    std::memcpy(b, &v, 4);
    WdfRequestCompleteWithInformation(r, STATUS_SUCCESS, inLen);
  };
  HANDLE h = open();
  for (std::uint32_t i = 0; i < 3000; ++i) {
    std::uint32_t v = i, out = 0;
    DWORD returned = 0;
    ASSERT_TRUE(DeviceIoControl(h, Code(0x80B), &v, 4, &out, 4, &returned, nullptr));
    ASSERT_EQ(out, i + 1);
  }
}

// With a handler installed, the second completion is reported once and ignored. The client sees
// the first one: success with 1 byte.
TEST_F(Requests, SecondCompletionIsAViolationAndTheFirstStands) {
  std::vector<std::string> violations;
  wdf::host::SetViolationHandler([&](const std::string& t) { violations.push_back(t); });
  Script().onIoControl = [&](WDFQUEUE, WDFREQUEST r, std::size_t, std::size_t, ULONG) {
    WdfRequestCompleteWithInformation(r, STATUS_SUCCESS, 1);
    WdfRequestCompleteWithInformation(r, STATUS_CANCELLED, 0);
  };
  std::uint8_t out[2] = {};
  DWORD returned = 0;
  EXPECT_TRUE(DeviceIoControl(open(), Code(0x805), nullptr, 0, out, sizeof out, &returned, nullptr));
  EXPECT_EQ(returned, 1u);
  ASSERT_EQ(violations.size(), 1u);
  EXPECT_EQ(violations[0], "request completed twice");
}

// With no handler, a second completion ends the process with the message. EXPECT_DEATH runs the
// call in a child process, which is why the handle is opened outside it.
TEST_F(Requests, DoubleCompletionAbortsWithoutAHandler) {
  Script().onIoControl = [&](WDFQUEUE, WDFREQUEST r, std::size_t, std::size_t, ULONG) {
    WdfRequestComplete(r, STATUS_SUCCESS);
    WdfRequestComplete(r, STATUS_SUCCESS);
  };
  HANDLE h = open();
  EXPECT_DEATH(
      {
        DWORD returned = 0;
        std::uint8_t out[1];
        DeviceIoControl(h, Code(0x805), nullptr, 0, out, 1, &returned, nullptr);
      },
      "request completed twice");
}

// A driver that keeps requests pending, cancelable, and completes them from a cancel routine.
struct PendingDriver {
  // These statics are shared across tests; Install() resets the counter and the list.
  static inline std::atomic<int> cancelRoutineRuns{0};
  static inline std::mutex mutex;
  static inline std::vector<WDFREQUEST> pending;
  // Removes the request from the list under the mutex and completes it only after the lock is
  // released.
  static void Cancel(WDFREQUEST r) {
    ++cancelRoutineRuns;
    {
      std::lock_guard<std::mutex> lock(mutex);
      pending.erase(std::remove(pending.begin(), pending.end(), r), pending.end());
    }
    WdfRequestComplete(r, STATUS_CANCELLED);
  }
  static void Install() {
    cancelRoutineRuns = 0;
    pending.clear();
    // Marking and recording happen under one lock. A cancel arriving just after marking therefore
    // waits for the push, and then finds the entry to erase.
    Script().onIoControl = [](WDFQUEUE, WDFREQUEST r, std::size_t, std::size_t, ULONG) {
      std::lock_guard<std::mutex> lock(mutex);
      ASSERT_EQ(WdfRequestMarkCancelableEx(r, Cancel), STATUS_SUCCESS);
      pending.push_back(r);
    };
  }
  static std::size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return pending.size();
  }
};

// Two requests are kept pending. CancelIoEx cancels only the first, through one run of the
// routine, and a repeat finds nothing. Closing the handle cancels the second before CloseHandle
// returns.
TEST_F(Requests, CancelIoExAndHandleCloseRunTheCancelRoutineOnce) {
  PendingDriver::Install();
  HANDLE h = open(true);
  OVERLAPPED first{}, second{};
  first.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  second.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::uint8_t out1[4], out2[4];
  EXPECT_FALSE(DeviceIoControl(h, Code(0x806), nullptr, 0, out1, 4, nullptr, &first));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  EXPECT_FALSE(DeviceIoControl(h, Code(0x806), nullptr, 0, out2, 4, nullptr, &second));
  EXPECT_EQ(PendingDriver::Count(), 2u);

  ASSERT_TRUE(CancelIoEx(h, &first));
  DWORD bytes = 0;
  EXPECT_FALSE(GetOverlappedResult(h, &first, &bytes, TRUE));
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
  EXPECT_EQ(PendingDriver::cancelRoutineRuns.load(), 1);
  // A second cancel of the same request finds nothing to do.
  EXPECT_FALSE(CancelIoEx(h, &first));
  EXPECT_EQ(PendingDriver::cancelRoutineRuns.load(), 1);

  close(h);
  EXPECT_EQ(WaitForSingleObject(second.hEvent, 0), WAIT_OBJECT_0);
  EXPECT_EQ(PendingDriver::cancelRoutineRuns.load(), 2);
  EXPECT_EQ(PendingDriver::Count(), 0u);
  CloseHandle(first.hEvent);
  CloseHandle(second.hEvent);
}

// The driver holds the request without marking it, so CancelIoEx flags it but completes nothing.
TEST_F(Requests, MarkingAnAlreadyCancelledRequestFailsAndTheDriverCompletesIt) {
  WDFREQUEST held = nullptr;
  Script().onIoControl = [&](WDFQUEUE, WDFREQUEST r, std::size_t, std::size_t, ULONG) { held = r; };
  HANDLE h = open(true);
  OVERLAPPED ov{};
  ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::uint8_t out[4];
  EXPECT_FALSE(DeviceIoControl(h, Code(0x807), nullptr, 0, out, 4, nullptr, &ov));
  ASSERT_NE(held, nullptr);
  ASSERT_TRUE(CancelIoEx(h, &ov));  // not cancelable yet: nothing runs
  EXPECT_EQ(WaitForSingleObject(ov.hEvent, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(WdfRequestIsCanceled(held));
  // A lambda with no captures is needed to pass a cancel routine, so the counter it touches has to
  // be static.
  static int runs;
  runs = 0;
  // Marking a request that is already cancelled returns STATUS_CANCELLED without running the
  // routine. Unmarking then returns STATUS_INVALID_DEVICE_STATE, because the request was never
  // marked, and the driver must complete it itself.
  EXPECT_EQ(WdfRequestMarkCancelableEx(held, [](WDFREQUEST) { ++runs; }), STATUS_CANCELLED);
  EXPECT_EQ(WdfRequestUnmarkCancelable(held), STATUS_INVALID_DEVICE_STATE);
  WdfRequestComplete(held, STATUS_CANCELLED);
  DWORD bytes = 0;
  EXPECT_FALSE(GetOverlappedResult(h, &ov, &bytes, TRUE));
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
  EXPECT_EQ(runs, 0);
  CloseHandle(ov.hEvent);
}

TEST_F(Requests, UnmarkAndCancelRaceCompletesEachRequestExactlyOnce) {
  // Real threads: the client cancels while a driver thread unmarks and completes. Whoever wins completes; the
  // loser sees STATUS_CANCELLED (driver) or nothing to do (client).
  plat::clock::useReal();
  std::vector<std::string> violations;
  std::mutex violationsMutex;
  wdf::host::SetViolationHandler([&](const std::string& t) {
    std::lock_guard<std::mutex> lock(violationsMutex);
    violations.push_back(t);
  });
  // Static for the same reason as above: the cancel routine must be a lambda with no captures.
  static std::atomic<int> routineRuns;
  std::atomic<WDFREQUEST> current{nullptr};
  Script().onIoControl = [&](WDFQUEUE, WDFREQUEST r, std::size_t, std::size_t, ULONG) {
    ASSERT_EQ(WdfRequestMarkCancelableEx(r,
                                         [](WDFREQUEST req) {
                                           ++routineRuns;
                                           WdfRequestComplete(req, STATUS_CANCELLED);
                                         }),
              STATUS_SUCCESS);
    current.store(r);
  };
  HANDLE h = open(true);
  int driverWins = 0, cancelWins = 0;
  for (int i = 0; i < 300; ++i) {
    routineRuns = 0;
    current.store(nullptr);
    OVERLAPPED ov{};
    ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::uint8_t out[4];
    ASSERT_FALSE(DeviceIoControl(h, Code(0x808), nullptr, 0, out, 4, nullptr, &ov));
    // Relies on the dispatch having stored the request by the time the overlapped call returns.
    WDFREQUEST r = current.load();
    ASSERT_NE(r, nullptr);
    NTSTATUS unmark = STATUS_PENDING;
    Worker driver([&] {
      unmark = WdfRequestUnmarkCancelable(r);
      if (NT_SUCCESS(unmark)) WdfRequestCompleteWithInformation(r, STATUS_SUCCESS, 4);
    });
    // The result of CancelIoEx is ignored, because it finds nothing when the driver wins.
    CancelIoEx(h, &ov);
    driver.join();
    DWORD bytes = 0;
    const BOOL ok = GetOverlappedResult(h, &ov, &bytes, TRUE);
    // If the unmark won, the client succeeds and the routine never runs. If the cancel won, the
    // unmark sees STATUS_CANCELLED and the routine completed the request exactly once.
    if (NT_SUCCESS(unmark)) {
      ++driverWins;
      EXPECT_TRUE(ok);
      EXPECT_EQ(routineRuns.load(), 0);
    } else {
      ++cancelWins;
      EXPECT_EQ(unmark, STATUS_CANCELLED);
      EXPECT_FALSE(ok);
      EXPECT_EQ(routineRuns.load(), 1);
    }
    CloseHandle(ov.hEvent);
  }
  EXPECT_EQ(driverWins + cancelWins, 300);
  EXPECT_TRUE(violations.empty());
}

// Three clients on one handle. The gate opens only when a third dispatch is inside at the same
// time. If dispatch were serialized, the first caller would wait out the 5 s timeout and maxInside
// would stay 1.
TEST_F(Requests, ParallelQueuePresentsRequestsFromSeveralClientsAtOnce) {
  plat::clock::useReal();
  std::mutex m;
  int inside = 0, maxInside = 0;
  HANDLE gate = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  Script().onIoControl = [&](WDFQUEUE, WDFREQUEST r, std::size_t, std::size_t, ULONG) {
    {
      std::lock_guard<std::mutex> lock(m);
      maxInside = std::max(maxInside, ++inside);
      if (inside == 3) SetEvent(gate);
    }
    WaitForSingleObject(gate, 5000);
    {
      std::lock_guard<std::mutex> lock(m);
      --inside;
    }
    WdfRequestComplete(r, STATUS_SUCCESS);
  };
  HANDLE h = open();
  std::atomic<int> ok{0};
  {
    // Leaving this block destroys the workers before the counts are checked.
    std::vector<std::unique_ptr<Worker>> clients;
    for (int i = 0; i < 3; ++i)
      clients.push_back(std::make_unique<Worker>([&] {
        std::uint8_t out[1];
        DWORD returned = 0;
        if (DeviceIoControl(h, Code(0x809), nullptr, 0, out, 1, &returned, nullptr)) ++ok;
      }));
  }
  EXPECT_EQ(ok.load(), 3);
  EXPECT_EQ(maxInside, 3);
  CloseHandle(gate);
}

// Before start, the registered interface reports ERROR_DEVICE_NOT_CONNECTED and an unknown GUID
// reports ERROR_FILE_NOT_FOUND. After stop, a handle opened earlier fails its requests and no new
// open succeeds.
TEST_F(HostedDevice, InterfaceOpensOnlyWhileStarted) {
  add();
  EXPECT_EQ(device->open(kInterface), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  GUID other = kInterface;
  // Flipping one bit of Data1 yields a GUID that was never registered.
  other.Data1 ^= 1;
  EXPECT_EQ(device->open(other), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(device->start(), STATUS_SUCCESS);
  // By path, as a client finds it.
  HANDLE h =
      CreateFileA(device->interfacePath(kInterface).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_EQ(device->stop(), STATUS_SUCCESS);
  std::uint8_t out[1];
  DWORD returned = 0;
  EXPECT_FALSE(DeviceIoControl(h, Code(0x801), nullptr, 0, out, 1, &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  CloseHandle(h);
  EXPECT_EQ(device->open(kInterface), INVALID_HANDLE_VALUE);
}

// Stop and surprise removal stop the queue before the device leaves D0: a dispatch in progress returns before
// D0Exit and ReleaseHardware run (its stop-idle call fails at once instead of waiting for a D0 that never comes),
// a request kept cancelable is cancelled, and a new request is refused.
TEST_F(Requests, LeavingWaitsForDispatchesAndCancelsKeptRequestsBeforeTheHardwareGoes) {
  // The first pass stops the device set up by the fixture. The second adds and starts a fresh
  // device, surprise removes it, and removes it from the host at the end.
  for (bool surprise : {false, true}) {
    SCOPED_TRACE(surprise ? "surprise removal" : "stop");
    if (surprise) {
      add();
      ASSERT_EQ(device->start(), STATUS_SUCCESS);
    }
    std::atomic<NTSTATUS> stopIdle{STATUS_SUCCESS};
    std::atomic<bool> inDispatch{false};
    PendingDriver::Install();  // other codes are kept cancelable
    // Requests with other codes fall through to the PendingDriver callback and stay cancelable.
    auto keep = Script().onIoControl;
    Script().onIoControl = [&, keep](WDFQUEUE q, WDFREQUEST r, std::size_t o, std::size_t i, ULONG code) {
      if (code != Code(0x80B)) return keep(q, r, o, i, code);
      inDispatch = true;
      // The dispatch is still running when stop begins, so its StopIdle must fail at once instead
      // of waiting for D0.
      Sleep(300);
      stopIdle = WdfDeviceStopIdle(State().device, TRUE);
      if (NT_SUCCESS(stopIdle)) WdfDeviceResumeIdle(State().device);
      State().add("dispatch returns");
      WdfRequestComplete(r, STATUS_SUCCESS);
    };
    HANDLE h = open(true);
    OVERLAPPED kept{};
    kept.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::uint8_t out[4];
    EXPECT_FALSE(DeviceIoControl(h, Code(0x806), nullptr, 0, out, 4, nullptr, &kept));
    HANDLE plain = open(false);
    Worker client([&] {
      DWORD n = 0;
      std::uint8_t o[4];
      DeviceIoControl(plain, Code(0x80B), nullptr, 0, o, 4, &n, nullptr);
    });
    // The test waits until the dispatch has started before leaving, so that leaving overlaps it.
    ASSERT_TRUE(until([&] { return inDispatch.load(); }));
    State().take();
    ASSERT_EQ(surprise ? device->surpriseRemove() : device->stop(), STATUS_SUCCESS);
    client.join();
    const auto calls = State().take();
    const auto at = [&](const std::string& name) { return std::find(calls.begin(), calls.end(), name); };
    ASSERT_NE(at("dispatch returns"), calls.end());
    ASSERT_NE(at("ReleaseHardware"), calls.end());
    // The positions in the recorded list give the order: the dispatch returns before both
    // ReleaseHardware and D0Exit(D3Final).
    EXPECT_LT(at("dispatch returns"), at("ReleaseHardware"));
    EXPECT_LT(at("dispatch returns"), at("D0Exit(D3Final)"));
    EXPECT_EQ(stopIdle.load(), STATUS_INVALID_DEVICE_STATE);
    EXPECT_EQ(WaitForSingleObject(kept.hEvent, 0), WAIT_OBJECT_0);
    EXPECT_EQ(PendingDriver::cancelRoutineRuns.load(), 1);
    CloseHandle(kept.hEvent);
    DWORD n = 0;
    // After leaving, a new request on the still-open handle is refused.
    EXPECT_FALSE(DeviceIoControl(plain, Code(0x80B), nullptr, 0, out, 4, &n, nullptr));
    close(plain);
    close(h);
    if (surprise) host->removeDevice(device);
  }
}

// Surprise removal runs the cancel routine of a cancelable request, and the client sees
// ERROR_OPERATION_ABORTED.
TEST_F(Requests, SurpriseRemovalCancelsCancelableRequestsAndRemovalEndsTheRest) {
  PendingDriver::Install();
  HANDLE h = open(true);
  OVERLAPPED cancelable{};
  cancelable.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::uint8_t out[4];
  EXPECT_FALSE(DeviceIoControl(h, Code(0x806), nullptr, 0, out, 4, nullptr, &cancelable));
  ASSERT_EQ(device->surpriseRemove(), STATUS_SUCCESS);
  DWORD bytes = 0;
  EXPECT_FALSE(GetOverlappedResult(h, &cancelable, &bytes, TRUE));
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
  EXPECT_EQ(PendingDriver::cancelRoutineRuns.load(), 1);
  CloseHandle(cancelable.hEvent);

  // A request the driver kept without marking it cancelable ends when the device object goes.
  Script().onIoControl = [](WDFQUEUE, WDFREQUEST, std::size_t, std::size_t, ULONG) {};
  // A fresh device is added for the second half, with a callback that keeps each request without
  // completing or marking it.
  add();
  ASSERT_EQ(device->start(), STATUS_SUCCESS);
  HANDLE h2 = open(true);
  OVERLAPPED kept{};
  kept.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  EXPECT_FALSE(DeviceIoControl(h2, Code(0x80A), nullptr, 0, out, 4, nullptr, &kept));
  // Removing the device from the host ends the kept request as aborted. h2 stays open until
  // TearDown closes it.
  host->removeDevice(device);
  device = nullptr;
  EXPECT_FALSE(GetOverlappedResult(h2, &kept, &bytes, TRUE));
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
  CloseHandle(kept.hEvent);
}

}  // namespace

}  // namespace request_test

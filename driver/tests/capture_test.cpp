// The capture request through the device handle: size probe, refusals, the pending request completed by a touch,
// cancellation, the capture thread's sleeps and its end, and the completion/cancel race.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include "common/kq_ioctl.h"
#include "src/kq_capture.h"
#include "src/kq_drv_ops.h"
#include "src/kq_drv_state.h"
#include "src/kq_idle.h"
#include "src/kq_ioctl_handlers.h"
#include "tests/driver_test_support.h"
#include "tests/ioctl_rig.h"
#include "wdf/wdf.h"

namespace capture_test {

namespace {

using rig::Bytes;
using rig::u32;

class Capture : public rig::Rig {
 protected:
  std::unique_ptr<rig::Pending> capture(uint8_t purpose = 2, DWORD outLength = 200) {
    return begin(IOCTL_BIOMETRIC_CAPTURE_DATA, rig::captureParams(purpose), outLength);
  }
  // Lets the capture thread start polling, then touches.
  void touch(uint8_t state = 1, uint8_t more = 0) {
    plat::clock::advance(100);
    ASSERT_TRUE(controller.touch({{}, {state, more}}));
  }
  // The request frames the controller was sent, as hex.
  std::vector<std::string> framesSent() {
    std::vector<std::string> frames;
    for (const auto& e : controller.log())
      if (e.kind == sim::LogEntry::Kind::Out) frames.push_back(sim::HexBytes(e.bytes));
    return frames;
  }
  bool pending() {
    CBiometricDevice* ctx = context();
    EnterCriticalSection(&ctx->pendingRequestLock);
    const bool p = ctx->m_pPendingCaptureDataRequest != nullptr;
    LeaveCriticalSection(&ctx->pendingRequestLock);
    return p;
  }
  // A raced request ended either with the golden sample or cancelled, and nothing is left pending; the finger
  // is lifted for the next round.
  void countOutcome(const rig::IoResult& r, int& completed, int& cancelled);
};

// The sample for an 80 x 128 sensor and imageState {1, 0}, written out from the record layout.
const Bytes kGoldenSample = drvtest::hex(
    "9E 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 "
    "8A 00 00 00 30 00 00 00 20 00 00 00 28 00 00 00 "
    "50 00 00 00 12 00 00 00 78 00 00 00 00 00 00 00 "
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
    "00 00 00 00 00 00 00 00 00 00 00 00 1B 00 01 04 "
    "1B 00 01 04 28 00 00 00 00 00 00 00 00 52 49 46 "
    "00 30 31 30 1B 00 01 04 01 00 1F 00 FC 01 FC 01 "
    "FC 01 FC 01 01 02 08 00 00 00 00 00 12 00 00 00 "
    "50 00 80 00 02 01 01 FE 02 00 00 00 01 00");

void Capture::countOutcome(const rig::IoResult& r, int& completed, int& cancelled) {
  if (r.ok) {
    ++completed;
    EXPECT_EQ(r.bytes, 158u);
    EXPECT_EQ(Bytes(r.out.begin(), r.out.begin() + 158), kGoldenSample);
  } else {
    ++cancelled;
    EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  }
  EXPECT_FALSE(pending());
  controller.lift();
}

TEST_F(Capture, ShortOutputIsToldTheSizeNeeded) {
  start();
  for (DWORD length : {4u, 161u}) {
    SCOPED_TRACE(length);
    const rig::IoResult r = ioctl(IOCTL_BIOMETRIC_CAPTURE_DATA, rig::captureParams(), length);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.bytes, 4u);
    EXPECT_EQ(u32(r.out, 0), 162u);
  }
  EXPECT_FALSE(pending());
  EXPECT_TRUE(commandsSeen().empty());
}

TEST_F(Capture, RefusalsCarryTheirWinBioCode) {
  struct Case {
    const char* name;
    Bytes params;
    uint32_t hr;
  } cases[] = {
      {"purpose 0x20", rig::captureParams(0x20), 0x8009800Eu},
      {"purpose 0", rig::captureParams(0), 0x8009800Eu},
      {"format type 0x0402", rig::captureParams(2, 0x001B, 0x0402), 0x8009800Cu},
      {"format owner 0x001C", rig::captureParams(2, 0x001C, 0x0401), 0x8009800Cu},
      {"flags 0x10", rig::captureParams(2, 0x001B, 0x0401, 0x10), 0x8009800Du},
      {"flags 0", rig::captureParams(2, 0x001B, 0x0401, 0), 0x8009800Du},
  };
  start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const rig::IoResult r = ioctl(IOCTL_BIOMETRIC_CAPTURE_DATA, c.params, 200);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.bytes, 24u);
    EXPECT_EQ(u32(r.out, 0), 24u);
    EXPECT_EQ(u32(r.out, 4), c.hr);
    EXPECT_EQ(u32(r.out, 8), 3u);
    EXPECT_EQ(u32(r.out, 12), 0u);
    EXPECT_EQ(u32(r.out, 16), 0u);
    EXPECT_FALSE(pending());
  }
}

TEST_F(Capture, TouchCompletesWithTheGoldenSample) {
  start();
  auto p = capture();
  ASSERT_FALSE(p->started);
  ASSERT_EQ(p->startError, static_cast<DWORD>(ERROR_IO_PENDING));
  // The parameters were read before the shared buffer was written: the request is kept, not refused.
  ASSERT_TRUE(pending());
  controller.clearLog();
  touch(1, 0);
  ASSERT_TRUE(waitFor(*p, 2000));
  const rig::IoResult r = result(*p);
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.bytes, 158u);
  EXPECT_EQ(Bytes(r.out.begin(), r.out.begin() + 158), kGoldenSample);

  // HOST_SSO {2, 0}, then GET_IMAGE_STATE, after the finger was seen in register 2.
  const std::vector<std::string> frames = framesSent();
  const auto sso = std::find(frames.begin(), frames.end(), "02 00 03 3B 02 00 3A");
  ASSERT_NE(sso, frames.end());
  ASSERT_NE(sso + 1, frames.end());
  EXPECT_EQ(*(sso + 1), "02 00 01 A6 A7");
  EXPECT_EQ(controller.snapshot().ssoState, 0);
  EXPECT_EQ(debugLines("[Driver] I imageState: 1, 0"), 1u);
  EXPECT_FALSE(pending());
}

TEST_F(Capture, SecondRequestIsBusyWhileTheFirstStaysPending) {
  start();
  auto first = capture();
  ASSERT_TRUE(pending());
  const rig::IoResult second = ioctl(IOCTL_BIOMETRIC_CAPTURE_DATA, rig::captureParams(), 200);
  EXPECT_FALSE(second.ok);
  EXPECT_EQ(second.error, wdf::Win32ErrorFromNtStatus(WINBIO_E_DATA_COLLECTION_IN_PROGRESS));
  EXPECT_EQ(debugLines("Already have a pending capture request, directly completed."), 1u);
  EXPECT_FALSE(finished(*first));
  touch();
  ASSERT_TRUE(waitFor(*first, 2000));
  EXPECT_EQ(result(*first).bytes, 158u);
}

TEST_F(Capture, FailedImageStateReadWaitsForTheNextTouch) {
  start();
  auto p = capture();
  controller.injectFault({sim::FaultKind::WrongStatus, sim::cmd::kGetImageState, 1, 0, sim::status::kArgsError});
  touch(0, 0);
  plat::clock::advance(500);
  EXPECT_FALSE(finished(*p));
  EXPECT_EQ(debugLines("kq_sc_GetImageStateFromDev failed"), 1u);
  touch(0, 1);
  ASSERT_TRUE(waitFor(*p, 2000));
  const rig::IoResult r = result(*p);
  ASSERT_EQ(r.bytes, 158u);
  EXPECT_EQ(r.out[156], 0);
  EXPECT_EQ(r.out[157], 1);
}

TEST_F(Capture, CancelWhileAsleepOnTheWakeEvent) {
  start();
  g_mcuKind = 0;  // 100 ms window
  auto p = capture();
  plat::clock::advance(400);  // window over: the thread idles and sleeps on the wake event
  EXPECT_EQ(debugLines("[Driver] I capture data resume idle"), 1u);
  EXPECT_GE(rig::countOps("resumeIdle"), 1u);
  cancel(*p);
  ASSERT_TRUE(waitFor(*p, 1000));
  const rig::IoResult r = result(*p);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  plat::clock::advanceUntil([&] { return context()->captureThreadDone != 0; }, 1000);
  EXPECT_EQ(debugLines("[Driver] I Capture request completed after resume idle"), 1u);
  EXPECT_EQ(debugLines("##### Cancelled:0x"), 1u);
}

// The device may go idle and be woken by a touch before resume idle returns: the restart's wake-up set meanwhile
// must not be cleared, or the thread sleeps through the touch it was woken for.
TEST_F(Capture, AWakeUpDuringResumeIdleIsKept) {
  static sim::Controller* reader = nullptr;
  static std::atomic<int> resumes{0};
  start();
  g_mcuKind = 0;  // 100 ms window
  reader = &controller;
  resumes = 0;
  g_driverOps.resumeIdle = [](CBiometricDevice*) {
    if (resumes++ != 0) return;
    // Idle, then a touch wakes the device; its self-managed I/O restart sets the wake event.
    ASSERT_TRUE(reader->touch({{}, {1, 0}}));
    SetEvent(g_hCaptureWakeEvent);
  };
  auto p = capture();
  const bool touched = waitFor(*p, 2000);
  if (!touched) cancel(*p);  // the thread slept through the touch
  ASSERT_TRUE(touched || waitFor(*p, 1000));
  const rig::IoResult r = result(*p);
  EXPECT_TRUE(touched);
  EXPECT_EQ(r.bytes, touched ? 158u : 0u);
  EXPECT_EQ(debugLines("[Driver] I capture data resume idle"), 1u);
}

// A client's exchange holds the controller link: a pass-through to a controller that does not answer (eleven reads
// of 2 s) or a raw read with nothing to read (1 s). A touch made meanwhile raises no wake-up (the exchange keeps the
// device up), but the controller latches it: once the link is back the capture asks for the finger and completes
// with that touch, whether its thread was polling or asleep on the wake event, without a second touch. Without a
// touch the thread goes back to sleep once and the request stays pending. A polling thread lets go of the link for
// no time at all between its passes, so a pass-through may wait for it (up to the whole touch window, in which case
// the thread has gone to sleep before the hold): the hold is taken to begin when the client's frame reaches the
// controller.
TEST_F(Capture, TouchWhileAClientHoldsTheLinkIsCollectedOnceTheLinkIsBack) {
  enum class Holder { PassThrough, RawRead };
  enum class Thread { Polling, Asleep, AsleepDisplayOff };
  enum class Finger { Touch, TouchAndLift, None };
  struct Case {
    const char* name;
    Holder holder;
    Thread thread;
    Finger finger;
  } cases[] = {
      {"pass-through, thread polling, touch", Holder::PassThrough, Thread::Polling, Finger::Touch},
      {"pass-through, thread asleep, touch", Holder::PassThrough, Thread::Asleep, Finger::Touch},
      {"pass-through, thread asleep, touch and lift", Holder::PassThrough, Thread::Asleep, Finger::TouchAndLift},
      {"pass-through, display off, touch", Holder::PassThrough, Thread::AsleepDisplayOff, Finger::Touch},
      {"pass-through, thread polling, no touch", Holder::PassThrough, Thread::Polling, Finger::None},
      {"pass-through, thread asleep, no touch", Holder::PassThrough, Thread::Asleep, Finger::None},
      {"pass-through, display off, no touch", Holder::PassThrough, Thread::AsleepDisplayOff, Finger::None},
      {"raw read, thread asleep, touch", Holder::RawRead, Thread::Asleep, Finger::Touch},
      {"raw read, display off, touch", Holder::RawRead, Thread::AsleepDisplayOff, Finger::Touch},
      {"raw read, thread polling, no touch", Holder::RawRead, Thread::Polling, Finger::None},
      {"raw read, thread asleep, no touch", Holder::RawRead, Thread::Asleep, Finger::None},
  };
  // The pass-through's frame at the controller: the hold has begun, after this many sleeps of the capture thread.
  struct HoldStart {
    HANDLE begun = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<std::size_t> sleeps{0};
    ~HoldStart() { CloseHandle(begun); }
  };
  struct Toucher {
    sim::Controller* controller;
    bool lift;
    HANDLE holdBegun;  // null: the hold begins at once (a raw read takes no spi-mutex)
    static DWORD WINAPI run(LPVOID p) {
      auto* t = static_cast<Toucher*>(p);
      if (t->holdBegun) WaitForSingleObject(t->holdBegun, 60000);
      Sleep(500);  // into the hold
      t->controller->touch({{}, {3, 0}});
      if (t->lift) {
        Sleep(100);
        t->controller->lift();
      }
      return 0;
    }
  };
  start();
  auto holdStart = std::make_shared<HoldStart>();
  controller.registerHandler(sim::cmd::kGetScUid, [this, holdStart](sim::Controller&, const sim::Request&) {
    holdStart->sleeps = debugLines("[Driver] I capture data resume idle");
    SetEvent(holdStart->begun);
    return sim::Response::None();
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetEvent(holdStart->begun);
    g_displayOn = c.thread == Thread::AsleepDisplayOff ? 0 : 1;
    g_mcuKind = c.thread == Thread::Asleep ? 0 : 1;  // 100 ms window: asleep after it
    const std::size_t sleepsBefore = debugLines("[Driver] I capture data resume idle");
    auto p = capture();
    plat::clock::advance(c.thread == Thread::Polling ? 100 : 400);
    const std::size_t sleeps = debugLines("[Driver] I capture data resume idle");
    EXPECT_EQ(sleeps - sleepsBefore, c.thread == Thread::Polling ? 0u : 1u);

    Toucher toucher{&controller, c.finger == Finger::TouchAndLift,
                    c.holder == Holder::PassThrough ? holdStart->begun : nullptr};
    HANDLE touching = c.finger == Finger::None ? nullptr : CreateThread(nullptr, 0, Toucher::run, &toucher, 0, nullptr);
    const uint64_t before = GetTickCount64();
    const rig::IoResult held = c.holder == Holder::PassThrough
                                   ? ioctl(IOCTL_BIOMETRIC_SPI_WRITE_READ, rig::passThrough(0x3D, {}, 2), 16)
                                   : ioctl(IOCTL_BIOMETRIC_SPI_READ, {}, 7);
    EXPECT_GE(GetTickCount64() - before, c.holder == Holder::PassThrough ? 22000u : 1000u);
    std::size_t sleepsAtHold = sleeps;
    if (c.holder == Holder::PassThrough) {
      EXPECT_TRUE(held.ok);
      EXPECT_EQ(u32(held.out, 0), 1u);
      ASSERT_EQ(WaitForSingleObject(holdStart->begun, 0), WAIT_OBJECT_0);
      sleepsAtHold = holdStart->sleeps;
    } else {
      EXPECT_FALSE(held.ok);
    }
    if (touching) {
      plat::clock::advanceUntil([&] { return WaitForSingleObject(touching, 0) == WAIT_OBJECT_0; }, 1000);
      CloseHandle(touching);
    }

    if (c.finger == Finger::None) {
      plat::clock::advance(12000);
      EXPECT_FALSE(finished(*p));
      EXPECT_EQ(debugLines("[Driver] I capture data resume idle"), sleepsAtHold + 1);  // asleep again, once
      cancel(*p);
      ASSERT_TRUE(waitFor(*p, 1000));
      EXPECT_FALSE(result(*p).ok);
    } else {
      const bool completed = waitFor(*p, 1000);
      if (!completed) cancel(*p);
      ASSERT_TRUE(completed || waitFor(*p, 1000));
      const rig::IoResult r = result(*p);
      EXPECT_TRUE(completed);
      ASSERT_TRUE(r.ok);
      ASSERT_EQ(r.bytes, 158u);
      EXPECT_EQ(r.out[156], 3);
      EXPECT_EQ(r.out[157], 0);
    }
    ASSERT_TRUE(plat::clock::advanceUntil([&] { return context()->captureThreadDone != 0; }, 1000));
    controller.lift();
  }
}

// An identification asked for while another client's exchange holds the controller link (a pass-through to a
// controller that does not answer: eleven reads of 2 s). The capture thread's stale-touch check can ask the
// controller for the finger only once the link is back. A touch made after the request (during the hold or after
// it) is the capture's: it completes the request, also when the device idled during the hold, the touch woke it and
// the power-up's restart read the finger register before the capture thread could ask. A touch that was latched
// before the request is dropped as stale, with the link held or free, and a second touch completes the request:
// here the driver saw it latched at start, with the display off, or (link free) asks at once; the idle device woken
// during the hold by that finger pressing again does not make it the capture's. A capture completed before does not
// make the next one's touch look stale.
enum class HeldLinkTouch { LatchedAtStart, BeforeTheRequest, DuringTheHold, AfterTheHold };
struct HeldLinkCase {
  const char* name;
  bool captureFirst;  // a capture is completed with a touch of its own first
  bool hold;          // the request comes during another client's exchange
  HeldLinkTouch finger;
  bool idleDuringHold;   // the device idles during the hold and a touch (the finger pressed) wakes it
  bool completesWithIt;  // the first touch completes the request (else it is dropped as stale)
};

void PrintTo(const HeldLinkCase& c, std::ostream* os) { *os << c.name; }

class CaptureBehindAHeldLink : public Capture, public ::testing::WithParamInterface<HeldLinkCase> {
 protected:
  // The capture thread takes the spi-mutex only after the power-up under way has ended: once the hold ends, the
  // remote wake's restart reads the finger register first (otherwise the order of the two is the scheduler's).
  static void lockAfterThePowerUp() {
    while (g_powerUpCount.load() == powerUpsBefore) Sleep(10);  // the virtual clock's 10 ms
    rigLock();
  }
  static inline uint32_t powerUpsBefore = 0;
  static inline void (*rigLock)() = nullptr;
};

TEST_P(CaptureBehindAHeldLink, KeepsOnlyATouchMadeAfterTheRequest) {
  const HeldLinkCase& c = GetParam();
  const sim::Touch first{{}, {3, 0}};
  if (c.finger == HeldLinkTouch::LatchedAtStart) {
    ASSERT_TRUE(controller.touch(first));
    g_displayOn = 0;  // the start leaves the touch latched in the dark
  }
  start();
  if (c.finger == HeldLinkTouch::LatchedAtStart) {
    ASSERT_EQ(g_touchLatched.load(), 1);
    ASSERT_TRUE(controller.snapshot().touchLatched);
    g_displayOn = 1;
  }
  if (c.captureFirst) {
    auto before = capture();
    touch(2, 0);
    ASSERT_TRUE(waitFor(*before, 2000));
    ASSERT_EQ(result(*before).bytes, 158u);
    controller.lift();
  }
  if (c.finger == HeldLinkTouch::BeforeTheRequest) {
    ASSERT_TRUE(controller.touch(first));
  }
  if (c.idleDuringHold) {
    // A system sleep since the start: the start leaves the controller checks of the next restart skipped once.
    ASSERT_EQ(device->powerDown(), STATUS_SUCCESS);
    ASSERT_EQ(device->powerUp(), STATUS_SUCCESS);
  }
  controller.registerHandler(sim::cmd::kGetScUid,
                             [](sim::Controller&, const sim::Request&) { return sim::Response::None(); });

  HANDLE plain = openPlain();
  ASSERT_NE(plain, INVALID_HANDLE_VALUE);
  std::unique_ptr<drvtest::Thread> holder;
  if (c.hold) {
    holder = std::make_unique<drvtest::Thread>([plain] {
      const Bytes in = rig::passThrough(0x3D, {}, 2);
      uint8_t out[16] = {};
      DWORD bytes = 0;
      DeviceIoControl(plain, IOCTL_BIOMETRIC_SPI_WRITE_READ, const_cast<uint8_t*>(in.data()),
                      static_cast<DWORD>(in.size()), out, sizeof out, &bytes, nullptr);
    });
    plat::clock::advance(1000);
    ASSERT_FALSE(holder->done());
  }
  if (c.idleDuringHold) {
    powerUpsBefore = g_powerUpCount.load();
    rigLock = g_driverOps.spiLock;
    g_driverOps.spiLock = lockAfterThePowerUp;
  }
  auto p = capture();
  if (c.idleDuringHold) {
    WdfDeviceResumeIdle(device->handle());  // the rig's own reference: nothing keeps the device up now
    plat::clock::advance(500);
    ASSERT_EQ(device->powerState(), wdf::host::PowerState::DxIdle);
    ASSERT_TRUE(controller.touch(first));
    EXPECT_EQ(usb.remoteWakesSignalled(), 1u);
  } else if (c.finger == HeldLinkTouch::DuringTheHold) {
    plat::clock::advance(500);
    ASSERT_TRUE(controller.touch(first));
  }
  if (holder) {
    plat::clock::advance(1000);
    EXPECT_FALSE(finished(*p));  // nothing reaches the controller while the link is held
    ASSERT_TRUE(plat::clock::advanceUntil([&] { return holder->done(); }, 30000));
  }
  if (c.finger == HeldLinkTouch::AfterTheHold) {
    plat::clock::advance(500);
    ASSERT_TRUE(controller.touch(first));
  }

  if (!c.completesWithIt) {
    plat::clock::advance(2000);
    EXPECT_FALSE(finished(*p));
    EXPECT_FALSE(controller.snapshot().touchLatched);
    controller.lift();
    ASSERT_TRUE(controller.touch({{}, {1, 0}}));
  }
  const bool completed = waitFor(*p, 2000);
  if (!completed) cancel(*p);
  ASSERT_TRUE(completed || waitFor(*p, 1000));
  const rig::IoResult r = result(*p);
  ASSERT_TRUE(completed);
  ASSERT_EQ(r.bytes, 158u);
  EXPECT_EQ(r.out[156], c.completesWithIt ? 3 : 1);
  clocked([&] { CloseHandle(plain); });
}

INSTANTIATE_TEST_SUITE_P(
    Orderings, CaptureBehindAHeldLink,
    ::testing::Values(
        HeldLinkCase{"TouchDuringTheHold", false, true, HeldLinkTouch::DuringTheHold, false, true},
        HeldLinkCase{"TouchDuringTheHoldAfterACapture", true, true, HeldLinkTouch::DuringTheHold, false, true},
        HeldLinkCase{"TouchDuringTheHoldWakesTheIdleDevice", false, true, HeldLinkTouch::DuringTheHold, true, true},
        HeldLinkCase{"TouchAfterTheHold", false, true, HeldLinkTouch::AfterTheHold, false, true},
        HeldLinkCase{"TouchLatchedAtStart", false, true, HeldLinkTouch::LatchedAtStart, false, false},
        HeldLinkCase{"TouchLatchedAtStartWakesTheIdleDevice", false, true, HeldLinkTouch::LatchedAtStart, true, false},
        HeldLinkCase{"TouchLatchedAtStartLinkFree", false, false, HeldLinkTouch::LatchedAtStart, false, false},
        HeldLinkCase{"TouchBeforeTheRequestLinkFree", false, false, HeldLinkTouch::BeforeTheRequest, false, false}),
    [](const ::testing::TestParamInfo<HeldLinkCase>& info) { return std::string(info.param.name); });

// Right after a match on a locked console, an identification holds off for 1500 ms: the controller is not asked,
// a touch made meanwhile completes the request only after the hold-off, and a cancel during it ends the thread.
TEST_F(Capture, IdentificationRightAfterAMatchOnALockedConsoleHoldsOff) {
  struct Case {
    const char* name;
    bool cancel;
  } cases[] = {{"touch during the hold-off", false}, {"cancel during the hold-off", true}};
  start();
  plat::system::setConsoleLocked(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    context()->matchSuccess = 1;
    controller.clearLog();
    const uint64_t asked = GetTickCount64();
    auto p = capture();
    ASSERT_TRUE(controller.touch({{}, {1, 0}}));
    plat::clock::advance(1400);
    EXPECT_FALSE(finished(*p));
    EXPECT_TRUE(framesSent().empty());
    EXPECT_EQ(context()->matchSuccess, 0);
    if (c.cancel) {
      cancel(*p);
      ASSERT_TRUE(waitFor(*p, 1000));
      EXPECT_EQ(result(*p).error, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
      ASSERT_TRUE(plat::clock::advanceUntil([&] { return context()->captureThreadDone != 0; }, 200));
      EXPECT_EQ(debugLines("[Driver] W capture request has canceled, exit thread"), 1u);
      EXPECT_TRUE(framesSent().empty());
    } else {
      ASSERT_TRUE(waitFor(*p, 1000));
      EXPECT_GE(GetTickCount64() - asked, 1500u);
      EXPECT_EQ(result(*p).bytes, 158u);
    }
    controller.lift();
  }
}

// The first frames of an identification's capture thread by what came before it: after an enrollment the touch the
// enrollment left is dropped (and, display off, the enrollment discarded), then with the display on the stale
// finger is looked for; with the display off the thread turns anti-mistouch off and lets the device idle.
TEST_F(Capture, IdentificationAfterAnEnrollmentDropsTheTouchItLeft) {
  const std::string clearTouch = "02 00 02 82 78 F8";
  const std::string readFinger = "02 00 03 80 02 01 80";
  const std::string enrollCancel = "02 00 01 A7 A6";
  const std::string antiMistouchOff = "02 00 04 37 01 01 01 32";
  struct Case {
    const char* name;
    uint8_t before;  // purpose of the capture completed before
    bool displayOn;
    std::vector<std::string> first;
  } cases[] = {
      {"after an enrollment, display on", 4, true, {clearTouch, readFinger}},
      {"after an enrollment, display off", 4, false, {clearTouch, enrollCancel, antiMistouchOff}},
      {"after an identification, display on", 2, true, {readFinger}},
      {"after an identification, display off", 2, false, {antiMistouchOff}},
  };
  start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_displayOn = 1;
    auto before = capture(c.before);
    touch();
    ASSERT_TRUE(waitFor(*before, 2000));
    ASSERT_EQ(result(*before).bytes, 158u);
    controller.lift();
    ASSERT_TRUE(plat::clock::advanceUntil([&] { return context()->captureThreadDone != 0; }, 1000));

    g_displayOn = c.displayOn ? 1 : 0;
    controller.clearLog();
    auto p = capture(2);
    plat::clock::advance(50);
    std::vector<std::string> frames = framesSent();
    frames.resize(std::min(frames.size(), c.first.size()));
    EXPECT_EQ(frames, c.first);
    // Left for an identification at once (not completed: the enrollment's purpose would stay otherwise).
    EXPECT_EQ(context()->previousPurpose, 2);
    cancel(*p);
    ASSERT_TRUE(waitFor(*p, 1000));
    result(*p);
    ASSERT_TRUE(plat::clock::advanceUntil([&] { return context()->captureThreadDone != 0; }, 1000));
  }
}

// Each pass of the capture thread waits for the polling gate (30 ms pauses while it is closed) and for the end of a
// self-managed I/O suspend (at most 20 pauses of 10 ms), before it asks the controller. A verification (no stale
// touch check) with the finger already on the sensor: the gate closed keeps the controller unasked until it opens;
// a suspend that does not end delays each of the two passes (finger, then image state) by 200 ms.
TEST_F(Capture, PassesWaitForThePollingGateAndTheEndOfASuspend) {
  start();
  {
    SCOPED_TRACE("gate closed");
    // Kept closed past the request's handling, which opens it when it is done.
    const auto enableInterrupt = g_driverOps.enableInterrupt;
    g_driverOps.enableInterrupt = [] {};
    g_interruptEnabled = 0;
    controller.clearLog();
    ASSERT_TRUE(controller.touch({{}, {1, 0}}));
    auto p = capture(1);
    plat::clock::advance(500);
    EXPECT_FALSE(finished(*p));
    EXPECT_TRUE(framesSent().empty());
    g_driverOps.enableInterrupt = enableInterrupt;
    g_interruptEnabled = 1;
    ASSERT_TRUE(waitFor(*p, 100));
    EXPECT_EQ(result(*p).bytes, 158u);
    controller.lift();
    ASSERT_TRUE(plat::clock::advanceUntil([&] { return context()->captureThreadDone != 0; }, 1000));
  }
  {
    SCOPED_TRACE("suspending");
    g_suspendMark = kSuspendMarkSuspending;
    ASSERT_TRUE(controller.touch({{}, {1, 0}}));
    const uint64_t asked = GetTickCount64();
    auto p = capture(1);
    ASSERT_TRUE(waitFor(*p, 1000));
    const uint64_t took = GetTickCount64() - asked;
    EXPECT_GE(took, 400u);
    EXPECT_LT(took, 500u);
    EXPECT_EQ(result(*p).bytes, 158u);
  }
}

TEST_F(Capture, CancelWithTheDisplayOffStopsTheSleepingThread) {
  start();
  g_displayOn = 0;
  auto p = capture();
  plat::clock::advance(50);  // anti-mistouch off, idle, asleep on the wake event without a time-out
  ASSERT_NE(context()->captureWorker, nullptr);
  const uint64_t took = clocked([&] { CancelIoEx(handle, &p->overlapped); });
  EXPECT_LE(took, 600u);
  ASSERT_TRUE(waitFor(*p, 1000));
  EXPECT_EQ(result(*p).error, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  EXPECT_EQ(context()->captureWorker, nullptr);
  EXPECT_EQ(debugLines("[Driver] I Delete capture Thread!"), 1u);
  EXPECT_EQ(g_captureCancelled.load(), 0);  // the leaving thread took the cancel mark
  EXPECT_GE(rig::countOps("resumeIdleEx"), 1u);
}

TEST_F(Capture, DeviceGoneLeavesTheRequestPending) {
  start();
  auto p = capture();
  plat::clock::advance(100);
  g_lastUsbStatus = STATUS_NO_SUCH_DEVICE;
  ASSERT_TRUE(plat::clock::advanceUntil([&] { return context()->captureThreadDone != 0; }, 1000));
  EXPECT_EQ(debugLines("[Driver] W no device"), 1u);
  EXPECT_TRUE(pending());
  EXPECT_FALSE(finished(*p));
  cancel(*p);
  ASSERT_TRUE(waitFor(*p, 1000));
  result(*p);
}

TEST_F(Capture, DisplayOffIdentifySleepsThenWatchesFiveSeconds) {
  start();
  g_displayOn = 0;
  auto p = capture();
  plat::clock::advance(50);
  EXPECT_GE(debugLines("[Driver] I capture data resume idle"), 1u);
  EXPECT_FALSE(controller.snapshot().antiMistouch);
  // The device came back with a touch latched: the wake event is set, the display comes on.
  g_displayOn = 1;
  controller.clearLog();
  SetEvent(g_hCaptureWakeEvent);
  plat::clock::advance(4000);
  EXPECT_FALSE(finished(*p));
  EXPECT_GE(rig::countOps("stopIdle"), 1u);
  EXPECT_EQ(debugLines("[Driver] I capture data resume idle"), 1u);  // still inside its 5000 ms
  touch();
  ASSERT_TRUE(waitFor(*p, 2000));
  EXPECT_EQ(result(*p).bytes, 158u);
}

TEST_F(Capture, RequestAfterALostCompletionStillGetsItsThread) {
  start();
  g_requestCancelled = 1;
  auto p = capture();
  EXPECT_EQ(g_requestCancelled.load(), 0);
  touch();
  ASSERT_TRUE(waitFor(*p, 2000));
  EXPECT_EQ(result(*p).bytes, 158u);
}

TEST_F(Capture, DeactivationStopsARunningCaptureThreadInTime) {
  start();
  auto p = capture();
  plat::clock::advance(200);
  ASSERT_NE(context()->captureWorker, nullptr);
  rig::IoResult r;
  const uint64_t took = clocked([&] {
    DWORD bytes = 0;
    uint8_t zero = 0;
    r.ok = DeviceIoControl(handle, IOCTL_BIOMETRIC_ADAPTER_DEACTIVE, &zero, 1, nullptr, 0, &bytes, nullptr);
  });
  EXPECT_TRUE(r.ok);
  EXPECT_LE(took, 5100u);
  EXPECT_EQ(context()->captureWorker, nullptr);
  // Deactivation does not complete the pending request: it stays until cancelled.
  EXPECT_FALSE(finished(*p));
  cancel(*p);
  ASSERT_TRUE(waitFor(*p, 1000));
  EXPECT_EQ(result(*p).error, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
}

TEST_F(Capture, DeactivationWhileTheThreadSleepsOnTheWakeEvent) {
  start();
  g_mcuKind = 0;
  auto p = capture();
  plat::clock::advance(400);  // asleep on the wake event, without a time-out
  ASSERT_NE(context()->captureWorker, nullptr);
  const uint64_t took = clocked([&] {
    DWORD bytes = 0;
    uint8_t zero = 0;
    DeviceIoControl(handle, IOCTL_BIOMETRIC_ADAPTER_DEACTIVE, &zero, 1, nullptr, 0, &bytes, nullptr);
  });
  EXPECT_LE(took, 5100u);
  EXPECT_EQ(context()->captureWorker, nullptr);
  cancel(*p);
  ASSERT_TRUE(waitFor(*p, 1000));
}

// A touch's completion and a client's cancel, many times: exactly one completion each time (a second one is a
// framework violation that aborts) and nothing written into a completed request (AddressSanitizer watches the
// freed request buffers). The cancel lands while the capture thread is inside its exchanges with the controller
// (it has decided to complete but not yet completed), or from a thread of its own at a moment the clock chooses.
TEST_F(Capture, CompletionRacesCancel) {
  start();
  OVERLAPPED* inFlight = nullptr;
  uint8_t cancelOn = 0;  // command during whose exchange the request is cancelled (0: none)
  auto cancelDuring = [&](uint8_t command, sim::Response response) {
    return [&, command, response](sim::Controller& c, const sim::Request&) {
      if (cancelOn == command && inFlight != nullptr) CancelIoEx(handle, inFlight);
      if (command == sim::cmd::kGetImageState) c.state().touchLatched = false;
      if (command == sim::cmd::kHostSso) c.state().ssoState = 0;
      return response;
    };
  };
  controller.registerHandler(sim::cmd::kGetImageState,
                             cancelDuring(sim::cmd::kGetImageState, sim::Response::Ok({1, 0})));
  controller.registerHandler(sim::cmd::kHostSso, cancelDuring(sim::cmd::kHostSso, sim::Response::Ok()));

  int completed = 0;
  int cancelled = 0;
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    auto p = capture();
    const int mode = round % 3;
    cancelOn = mode == 0 ? sim::cmd::kGetImageState : mode == 1 ? sim::cmd::kHostSso : 0;
    inFlight = &p->overlapped;
    plat::clock::advance(60);
    controller.touch({{}, {1, 0}});
    HANDLE canceller = nullptr;
    struct Arg {
      HANDLE h;
      OVERLAPPED* o;
    } arg{handle, &p->overlapped};
    if (mode == 2) {
      plat::clock::advance(static_cast<uint64_t>(round % 4) * 10);
      canceller = CreateThread(
          nullptr, 0,
          [](LPVOID a) -> DWORD {
            auto* x = static_cast<Arg*>(a);
            CancelIoEx(x->h, x->o);
            return 0;
          },
          &arg, 0, nullptr);
    }
    ASSERT_TRUE(waitFor(*p, 3000));
    if (canceller) {
      plat::clock::advanceUntil([&] { return WaitForSingleObject(canceller, 0) == WAIT_OBJECT_0; }, 1000);
      CloseHandle(canceller);
    }
    plat::clock::advanceUntil([&] { return context()->captureThreadDone != 0; }, 1000);
    inFlight = nullptr;
    const rig::IoResult r = result(*p);
    countOutcome(r, completed, cancelled);
  }
  EXPECT_GE(cancelled, 40);  // every cancel inside an exchange wins
  EXPECT_GE(completed + cancelled, 60);
}

// Resuming idle may wait up to 10 s for the device to leave D0 (here it never does). A cancel racing a touch ends its
// request within a second wherever it lands, the request is completed exactly once (a second completion is a
// framework violation), and a touch whose image state was read reaches the client even when the cancel arrives
// while the completion resumes idle.
TEST_F(Capture, CancelRacingATouchNeitherWaitsForIdleNorLosesTheTouch) {
  enum class Mode { WhileResumingIdle, WhilePolling, AfterTouch };
  static std::atomic<bool> imageRead{false};
  static std::atomic<bool> cancelFromResume{false};
  static std::atomic<HANDLE> canceller{nullptr};
  static HANDLE client = INVALID_HANDLE_VALUE;
  static OVERLAPPED* target = nullptr;
  struct Cancel {
    static DWORD WINAPI run(LPVOID) {
      CancelIoEx(client, target);
      return 0;
    }
    static void spawn() { canceller = CreateThread(nullptr, 0, run, nullptr, 0, nullptr); }
  };
  start();
  g_mcuKind = 1;
  client = handle;
  g_driverOps.resumeIdle = [](CBiometricDevice*) {
    if (imageRead && cancelFromResume.exchange(false)) Cancel::spawn();
    Sleep(KQ_POWER_TRANSITION_WAIT_MS);
  };
  controller.registerHandler(sim::cmd::kGetImageState, [](sim::Controller& c, const sim::Request&) {
    imageRead = true;
    c.state().touchLatched = false;
    return sim::Response::Ok({1, 0});
  });

  int delivered = 0;
  int cancelled = 0;
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE(round);
    const Mode mode = static_cast<Mode>(round % 3);
    imageRead = false;
    cancelFromResume = mode == Mode::WhileResumingIdle;
    canceller = nullptr;
    auto p = capture();
    target = &p->overlapped;
    plat::clock::advance(60);
    uint64_t cancelAt = GetTickCount64();
    if (mode == Mode::WhilePolling) {
      Cancel::spawn();
    } else {
      controller.touch({{}, {1, 0}});
      if (mode == Mode::AfterTouch) {
        plat::clock::advance(static_cast<uint64_t>(round % 4) * 5);
        cancelAt = GetTickCount64();
        Cancel::spawn();
      }
    }
    ASSERT_TRUE(waitFor(*p, 1000));
    EXPECT_LT(GetTickCount64() - cancelAt, 1000u);
    ASSERT_TRUE(plat::clock::advanceUntil([] { return canceller.load() != nullptr; }, 30000));
    ASSERT_TRUE(
        plat::clock::advanceUntil([] { return WaitForSingleObject(canceller.load(), 0) == WAIT_OBJECT_0; }, 30000));
    CloseHandle(canceller.load());
    ASSERT_TRUE(plat::clock::advanceUntil([&] { return context()->captureThreadDone != 0; }, 30000));
    const rig::IoResult r = result(*p);
    if (mode == Mode::WhileResumingIdle) {
      EXPECT_TRUE(r.ok);
    } else if (mode == Mode::WhilePolling) {
      EXPECT_FALSE(r.ok);
    }
    countOutcome(r, delivered, cancelled);
  }
  EXPECT_GE(delivered, 8);
  EXPECT_GE(cancelled, 8);
}

}  // namespace

}  // namespace capture_test

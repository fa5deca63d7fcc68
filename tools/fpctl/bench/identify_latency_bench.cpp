// Touch-to-result latency of an identification through the whole secure stack: the service host, the three
// secure adapters, the reader driver under the framework host and the simulated controller, which answers at
// once. The time of one identification is split by stamps around the adapters' calls:
//   driver   from the touch until the sensor adapter collects the completed capture (FinishCapture)
//   storage  inside the storage adapter's calls (the engine's record walk)
//   adapter  the rest: the host, the sensor and engine adapters, and the engine's controller command (which
//            passes through the driver; ControllerCommand runs that exchange alone)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "kq_DeviceIoControl.h"
#include "kq_log.h"
#include "kq_sc_codes.h"
#include "platform/testing.h"
#include "tests/secure_stack.h"
#include "wbiohost.h"

// The command channel logs as the engine adapter, whose exchange the ControllerCommand benchmark repeats.
const kq_module_t kq_module = KQ_MODULE_SECUREMATCHER;

namespace {

using Clock = std::chrono::steady_clock;

struct Stamps {
  Clock::time_point touch;
  Clock::time_point captured;
  bool haveCaptured = false;
  Clock::duration storage{};
};
Stamps g_stamps;

// Wraps one adapter table slot so that every call is timed or stamped.
template <auto Slot, class Fn>
struct Wrap;
template <auto Slot, class R, class... A>
struct Wrap<Slot, R (*)(A...)> {
  static inline R (*original)(A...) = nullptr;
  static R Storage(A... a) {
    const auto start = Clock::now();
    R r = original(a...);
    g_stamps.storage += Clock::now() - start;
    return r;
  }
  static R Captured(A... a) {
    if (!g_stamps.haveCaptured) {
      g_stamps.captured = Clock::now();
      g_stamps.haveCaptured = true;
    }
    return original(a...);
  }
};

#define TIME_STORAGE(table, slot)                                                       \
  do {                                                                                  \
    using W = Wrap<&WINBIO_STORAGE_INTERFACE::slot, decltype(table.slot)>;              \
    W::original = table.slot;                                                           \
    table.slot = &W::Storage;                                                           \
  } while (0)

WINBIO_IDENTITY Identity() { return fpctl::UserIdentity("bench"); }

// A unit on the simulated reader with finger A enrolled, its storage and capture completion timed.
class Stack {
 public:
  // False with the benchmark skipped when the stack does not come up.
  bool open(benchmark::State& state) {
    std::string error;
    if (open(&error)) return true;
    state.SkipWithError(error.c_str());
    return false;
  }
  bool open(std::string* error) {
    reader_ = fpctl::MakeSecureReader();
    wbiohost::UnitConfig config;
    if (!reader_->prepare(root_.path().string(), true, &config, error)) return false;
    config.databasePath = u"C:\\ProgramData\\veltrix\\bench\\templates.dat";
    config.onCapturePending = [this](WINBIO_BIR_PURPOSE) {
      g_stamps.touch = Clock::now();
      reader_->touch(fpctl::Touch{"A", 0, 0, {}});
    };
    wbiohost::Failure failure;
    if (FAILED(wbiohost::BiometricUnit::Open(config, &unit_, &failure))) {
      *error = "the unit did not open: " + failure.step;
      return false;
    }
    if (FAILED(unit_->Enroll(Identity(), 2, nullptr, nullptr))) {
      *error = "the enrollment failed: " + unit_->lastFailure().step;
      return false;
    }
    PWINBIO_PIPELINE p = unit_->pipeline();
    storage_ = *p->StorageInterface;
    TIME_STORAGE(storage_, ClearContext);
    TIME_STORAGE(storage_, QueryByContent);
    TIME_STORAGE(storage_, QueryBySubject);
    TIME_STORAGE(storage_, GetRecordCount);
    TIME_STORAGE(storage_, FirstRecord);
    TIME_STORAGE(storage_, NextRecord);
    TIME_STORAGE(storage_, GetCurrentRecord);
    p->StorageInterface = &storage_;
    sensor_ = *p->SensorInterface;
    using W = Wrap<&WINBIO_SENSOR_INTERFACE::FinishCapture, decltype(sensor_.FinishCapture)>;
    W::original = sensor_.FinishCapture;
    sensor_.FinishCapture = &W::Captured;
    p->SensorInterface = &sensor_;
    return true;
  }
  ~Stack() {
    if (unit_) {
      // The unit closes through the tables it was opened with.
      unit_->Close();
      unit_.reset();
    }
    reader_.reset();
  }
  wbiohost::BiometricUnit& unit() { return *unit_; }
  fpctl::SimulatedReader& reader() { return *reader_; }

 private:
  fpctl::ScratchRoot root_{"identify-bench"};
  std::unique_ptr<fpctl::SimulatedReader> reader_;
  std::unique_ptr<wbiohost::BiometricUnit> unit_;
  WINBIO_STORAGE_INTERFACE storage_{};
  WINBIO_SENSOR_INTERFACE sensor_{};
};

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void IdentifyTouchToResult(benchmark::State& state) {
  Stack stack;
  if (!stack.open(state)) return;
  const WINBIO_IDENTITY expected = Identity();
  double driver = 0, storage = 0, adapter = 0;
  for (auto _ : state) {
    g_stamps = Stamps{};
    WINBIO_IDENTITY found{};
    WINBIO_BIOMETRIC_SUBTYPE sf = 0;
    WINBIO_REJECT_DETAIL reject = 0;
    const HRESULT hr = stack.unit().Identify(&found, &sf, &reject);
    const auto end = Clock::now();
    if (hr != S_OK || std::memcmp(&found, &expected, sizeof found) != 0 || !g_stamps.haveCaptured) {
      state.SkipWithError("the identification did not find the enrolled finger");
      return;
    }
    const auto total = end - g_stamps.touch;
    state.SetIterationTime(std::chrono::duration<double>(total).count());
    driver += Ms(g_stamps.captured - g_stamps.touch);
    storage += Ms(g_stamps.storage);
    adapter += Ms(total) - Ms(g_stamps.captured - g_stamps.touch) - Ms(g_stamps.storage);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["driver_ms"] = driver / n;
  state.counters["adapter_ms"] = adapter / n;
  state.counters["storage_ms"] = storage / n;
}
BENCHMARK(IdentifyTouchToResult)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

// The engine's IDENTIFY_AUTHENTICATED exchange alone, through the driver's pass-through on another handle.
void ControllerCommand(benchmark::State& state) {
  Stack stack;
  if (!stack.open(state)) return;
  HANDLE h = stack.reader().openAnother(false);
  stack.reader().store()->presentFinger(fpctl::FingerOf("A"));
  std::uint8_t nonce[32] = {1, 2, 3};
  std::uint8_t reply[64] = {};
  for (auto _ : state) {
    if (kq_io_ctrl_WriteReadData(h, 2, KQ_SC_CMD_IDENTIFY_AUTHENTICATED, nonce, sizeof nonce, reply, sizeof reply) != 0) {
      state.SkipWithError("the exchange failed");
      break;
    }
  }
  CloseHandle(h);
}
BENCHMARK(ControllerCommand)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace

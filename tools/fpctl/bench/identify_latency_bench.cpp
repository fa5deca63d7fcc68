// Touch-to-result latency of an identification through a whole stack: the service host, a unit's three adapters,
// the reader driver under the framework host and the simulated controller, which answers at once.
//
// The secure unit (IdentifyTouchToResult): the time of one identification is split by stamps around the adapters'
// calls:
//   driver   from the touch until the sensor adapter collects the completed capture (FinishCapture)
//   storage  inside the storage adapter's calls (the engine's record walk)
//   adapter  the rest: the host, the sensor and engine adapters, and the engine's controller command (which
//            passes through the driver; ControllerCommand runs that exchange alone)
//
// The host unit (HostIdentifyTouchToResult/records: 1 and 10 enrolled fingers, each a bundled print of its own
// (kHostPrints), enrolled from windows of it; the probe is the centred window of impression 2 of finger 101, which
// is enrolled last so that the walk, which stops at the first match, meets it last; records_compared says how many
// records an identification compared, rewrites how many identifications rewrote the matched record). The engine's
// calls into the algorithm library pass through its operation table, which is timed like the adapters' tables:
//   capture_scan     from the touch until the sensor adapter has collected the capture and scanned the image
//   storage_read     inside the storage adapter's query and record calls
//   template_import  loading each stored template into the library (template_remove, template_import)
//   identification   the library's comparison of the sample with each loaded template (identify_image)
//   rewrite          the library's template update and export, and the storage adapter's UpdateRecordCommit
//                    (a matched record rewritten after a template update; 0 when nothing was updated);
//                    rewrite_store the storage's part of it
//   other            the rest: the host, the sample's way into the engine and its quality gate
//   library          template_import + identification: the library's part of the walk
//   library_floor    the library's floor for the same touch and records, measured after the run in this
//                    program's own copy of the library configured as hostmatcher configures it: the touch (the
//                    pixels the engine was given) extracted once and matched against each record's template
//                    already loaded, in the walk's order (algo/bench/bench_floor.h)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_floor.h"
#include "engine_adapter/algo_bridge.h"
#include "engine_adapter/testing/engine_context_access.h"
#include "common/kq_DeviceIoControl.h"
#include "common/kq_log.h"
#include "common/kq_sc_codes.h"
#include "platform/testing.h"
#include "src/print_touches.h"
#include "sim/wire.h"
#include "tests/secure_stack.h"
#include "wbiohost/wbiohost.h"

// The command channel logs as the engine adapter, whose exchange the ControllerCommand benchmark repeats.
const kq_module_t kq_module = KQ_MODULE_SECUREMATCHER;

namespace {

using Clock = std::chrono::steady_clock;

struct Stamps {
  Clock::time_point touch;
  Clock::time_point captured;
  bool haveCaptured = false;
  Clock::time_point scanned;  // FinishCapture returned (the host sensor adapter has scanned the image)
  bool haveScanned = false;
  Clock::duration storage{};
  Clock::duration rewrite{};       // the library's part of a rewrite
  Clock::duration rewriteStore{};  // the storage's part of a rewrite
  Clock::duration import{};
  Clock::duration identification{};
  int compared = 0;  // identify_image calls
  int rewrites = 0;  // UpdateRecordCommit calls (DeleteRecord calls with a storage that has no update slot)
};
Stamps g_stamps;

template <auto A, auto B>
inline constexpr bool kSameSlot = false;
template <auto A>
inline constexpr bool kSameSlot<A, A> = true;

// Wraps one adapter table slot so that every call is timed or stamped.
template <auto Slot, class Fn>
struct Wrap;
template <auto Slot, class R, class... A>
struct Wrap<Slot, R (*)(A...)> {
  static inline R (*original)(A...) = nullptr;
  // Adds the call's time to one of the stamps.
  template <Clock::duration Stamps::*Field>
  static R Timed(A... a) {
    const auto start = Clock::now();
    R r = original(a...);
    g_stamps.*Field += Clock::now() - start;
    if constexpr (kSameSlot<Slot, &algo_interface::identify_image>) ++g_stamps.compared;
    if constexpr (kSameSlot<Slot, &WINBIO_STORAGE_INTERFACE::DeleteRecord> ||
                  kSameSlot<Slot, &WINBIO_STORAGE_INTERFACE::UpdateRecordCommit>)
      ++g_stamps.rewrites;
    return r;
  }
  static R Captured(A... a) {
    if (!g_stamps.haveCaptured) {
      g_stamps.captured = Clock::now();
      g_stamps.haveCaptured = true;
    }
    R r = original(a...);
    if (!g_stamps.haveScanned) {
      g_stamps.scanned = Clock::now();
      g_stamps.haveScanned = true;
    }
    return r;
  }
};

// Times table.slot into the stamp named field.
#define TIME_SLOT(type, table, slot, field)            \
  do {                                                 \
    using W = Wrap<&type::slot, decltype(table.slot)>; \
    W::original = table.slot;                          \
    table.slot = &W::template Timed<&Stamps::field>;   \
  } while (0)
#define TIME_STORAGE(table, slot) TIME_SLOT(WINBIO_STORAGE_INTERFACE, table, slot, storage)

// What the host engine's walk handed the library, kept for the floor: each record's blob as imported and the
// touch's pixels as identified.
struct Walked {
  bool recording = false;
  std::vector<std::vector<uint8_t>> blobs;
  std::vector<uint8_t> pixels;
  uint8_t width = 0, height = 0;
  int (*import)(algo_interface*, int, const uint8_t*, uint32_t) = nullptr;
  int (*identify)(algo_interface*, engine_image*, int, algo_result*) = nullptr;
};
Walked g_walked;

int RecordImport(algo_interface* self, int kind, const uint8_t* blob, uint32_t size) {
  if (g_walked.recording && blob != nullptr) g_walked.blobs.emplace_back(blob, blob + size);
  return g_walked.import(self, kind, blob, size);
}
int RecordIdentify(algo_interface* self, engine_image* image, int kind, algo_result* result) {
  if (g_walked.recording && image != nullptr && image->pixels != nullptr) {
    g_walked.pixels.assign(image->pixels, image->pixels + static_cast<size_t>(image->width) * image->height);
    g_walked.width = image->width;
    g_walked.height = image->height;
  }
  return g_walked.identify(self, image, kind, result);
}

// The library's floor for the walked touch and records (see the header), in milliseconds per identification; a
// negative value when it cannot be measured.
double LibraryFloorMs(int repetitions) {
  algo_interface* algo = new_algo(1, 0);
  if (algo == nullptr) return -1;
  engine_config config{};
  const uint8_t size[2] = {g_walked.width, g_walked.height};
  double ms = -1;
  std::vector<std::unique_ptr<vxbench::LoadedFinger>> loaded;
  bool ok = !g_walked.pixels.empty() && algo->algo_init(algo, &config, size) == 0;
  for (const std::vector<uint8_t>& blob : g_walked.blobs) {
    if (!ok) break;
    algo->template_remove(algo);
    ok = algo->template_import(algo, 1, blob.data(), static_cast<uint32_t>(blob.size())) == 0 &&
         gEnrolledTemplate[0] != nullptr;
    if (ok) loaded.push_back(std::make_unique<vxbench::LoadedFinger>(gEnrolledTemplate[0]));
    ok = ok && loaded.back()->ok;
  }
  algo->template_remove(algo);
  if (ok) {
    vxbench::FloorIdentify(g_walked.pixels, loaded);  // the first call after configuration is not the floor's
    const auto start = Clock::now();
    for (int i = 0; i < repetitions; ++i) vxbench::FloorIdentify(g_walked.pixels, loaded);
    ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / repetitions;
  }
  loaded.clear();
  algo->algo_deinit(algo);
  algo->algo_destroy(algo);
  return ms;
}

WINBIO_IDENTITY Identity() { return fpctl::UserIdentity("bench"); }
WINBIO_IDENTITY HostIdentity(int n) { return fpctl::UserIdentity("bench-" + std::to_string(n)); }

// The person puts the finger down while the reader looks for one: after the driver's first finger query of this
// capture (logged after entry `mark`), or after `limitMs` when none comes. A finger already there when the capture
// thread starts is a stale touch it clears, and touching at the very moment the request goes pending races that
// check: a lost touch waits for the simulated person's next one (250 ms later), which is no time of the system's.
void AwaitFingerQuery(const sim::Controller& controller, std::size_t mark, DWORD limitMs) {
  const auto limit = Clock::now() + std::chrono::milliseconds(limitMs);
  for (;;) {
    const std::vector<sim::LogEntry> log = controller.logSince(mark);
    for (const sim::LogEntry& e : log) {
      if (e.kind != sim::LogEntry::Kind::Out) continue;
      const sim::ParsedRequest request = sim::ParseRequest(e.bytes);
      if (request.error == sim::ParseError::None && request.command == sim::cmd::kReadInfo &&
          !request.payload.empty() && request.payload[0] == sim::reg::kFinger)
        return;
    }
    if (Clock::now() >= limit) return;
    mark += log.size();
    Sleep(1);
  }
}

// The host unit's enrolled fingers, one bundled print each: impression 1 of FVC2002 DB3_B fingers 101-108, and of
// the synthetic FVC2000 DB4_B fingers 109 and 110 the first impressions whose windows the quality gate takes.
constexpr const char* kHostPrints[] = {"101_1", "102_1", "103_1", "104_1", "105_1",
                                       "106_1", "107_1", "108_1", "109_5", "110_1"};
constexpr int kHostFingers = static_cast<int>(std::size(kHostPrints));

// A unit on the simulated reader with finger A enrolled, its storage and capture completion timed.
class Stack {
 public:
  // False with the benchmark skipped when the stack does not come up.
  bool open(benchmark::State& state, fpctl::Unit unit = fpctl::Unit::Secure, int records = 1) {
    std::string error;
    if (open(&error, unit, records)) return true;
    state.SkipWithError(error.c_str());
    return false;
  }
  bool open(std::string* error, fpctl::Unit unit = fpctl::Unit::Secure, int records = 1) {
    const bool host = unit == fpctl::Unit::Host;
    if (host) {
      reader_ = std::make_unique<fpctl::SimulatedReader>(fpctl::SimulatedReader::Modules{
          {}, {HOSTCAPTURE_MODULE, HOSTMATCHER_MODULE, HOSTSTORE_MODULE}, READERDRIVER_MODULE, false});
      plat::registry::reset();
    } else {
      reader_ = fpctl::MakeSecureReader();
    }
    wbiohost::UnitConfig config;
    if (!reader_->choose(unit, fpctl::SensorSize{}, error) ||
        !reader_->prepare(root_.path().string(), true, &config, error))
      return false;
    config.databasePath = u"C:\\ProgramData\\veltrix\\bench\\templates.dat";
    config.onCapturePending = [this](WINBIO_BIR_PURPOSE) {
      AwaitFingerQuery(reader_->controller(), reader_->controller().logSize(), 1000);
      g_stamps.touch = Clock::now();
      reader_->touch(next_ ? next_() : fpctl::Touch{"A", 0, 0, {}});
    };
    wbiohost::Failure failure;
    if (FAILED(wbiohost::BiometricUnit::Open(config, &unit_, &failure))) {
      *error = "the unit did not open: " + failure.step;
      return false;
    }
    if (!host) {
      if (FAILED(unit_->Enroll(Identity(), 2, nullptr, nullptr))) {
        *error = "the enrollment failed: " + unit_->lastFailure().step;
        return false;
      }
    } else {
      // Each record a finger of its own; the probe's finger (101, identity 0) last.
      for (int i = 1; i <= records; ++i) {
        const int n = i % records;
        fpctl::PrintTouches prints;
        if (!prints.load({kHostPrints[n]}, fpctl::SensorSize{}, error)) return false;
        unsigned touch = 0;
        next_ = [&prints, &touch] { return prints.touch(touch++); };
        const HRESULT hr = unit_->Enroll(HostIdentity(n), 2, nullptr, nullptr);
        next_ = nullptr;
        if (FAILED(hr)) {
          *error = std::string("the enrollment of print ") + kHostPrints[n] + " failed: " + unit_->lastFailure().step +
                   ": " + wbiohost::ResultName(hr);
          return false;
        }
      }
      auto probe = std::make_shared<fpctl::PrintTouches>();
      if (!probe->load({"101_2"}, fpctl::SensorSize{}, error)) return false;
      next_ = [probe] { return probe->touch(0); };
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
    TIME_SLOT(WINBIO_STORAGE_INTERFACE, storage_, AddRecord, rewriteStore);
    TIME_SLOT(WINBIO_STORAGE_INTERFACE, storage_, DeleteRecord, rewriteStore);
    TIME_SLOT(WINBIO_STORAGE_INTERFACE, storage_, UpdateRecordCommit, rewriteStore);
    p->StorageInterface = &storage_;
    if (host) {
      // hostmatcher's per-pipeline context holds its operation table over the library.
      algo_interface* table = hostmatcher_algo_of(p);
      if (table == nullptr) {
        *error = "the engine's context is not hostmatcher's";
        return false;
      }
      algo_interface& algo = *table;
      TIME_SLOT(algo_interface, algo, template_remove, import);
      TIME_SLOT(algo_interface, algo, template_import, import);
      TIME_SLOT(algo_interface, algo, identify_image, identification);
      TIME_SLOT(algo_interface, algo, update_template, rewrite);
      TIME_SLOT(algo_interface, algo, template_export, rewrite);
      g_walked.import = algo.template_import;
      algo.template_import = &RecordImport;
      g_walked.identify = algo.identify_image;
      algo.identify_image = &RecordIdentify;
    }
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
  plat::ScratchRoot root_{"identify-bench"};
  std::unique_ptr<fpctl::SimulatedReader> reader_;
  std::unique_ptr<wbiohost::BiometricUnit> unit_;
  WINBIO_STORAGE_INTERFACE storage_{};
  WINBIO_SENSOR_INTERFACE sensor_{};
  std::function<fpctl::Touch()> next_;  // the touch of the next capture (none: finger A)
};

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// One identification from touch to result; its time is the iteration's. False (the benchmark skipped) when it did
// not find the expected identity.
bool IdentifyOnce(Stack& stack, const WINBIO_IDENTITY& expected, benchmark::State& state, Clock::duration* total) {
  g_stamps = Stamps{};
  WINBIO_IDENTITY found{};
  WINBIO_BIOMETRIC_SUBTYPE sf = 0;
  WINBIO_REJECT_DETAIL reject = 0;
  const HRESULT hr = stack.unit().Identify(&found, &sf, &reject);
  const auto end = Clock::now();
  if (hr != S_OK || std::memcmp(&found, &expected, sizeof found) != 0 || !g_stamps.haveCaptured ||
      !g_stamps.haveScanned) {
    state.SkipWithError("the identification did not find the enrolled finger");
    return false;
  }
  *total = end - g_stamps.touch;
  state.SetIterationTime(std::chrono::duration<double>(*total).count());
  return true;
}

void IdentifyTouchToResult(benchmark::State& state) {
  Stack stack;
  if (!stack.open(state)) return;
  const WINBIO_IDENTITY expected = Identity();
  double driver = 0, storage = 0, adapter = 0;
  for (auto _ : state) {
    Clock::duration total{};
    if (!IdentifyOnce(stack, expected, state, &total)) return;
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

void HostIdentifyTouchToResult(benchmark::State& state) {
  const int records = static_cast<int>(state.range(0));
  Stack stack;
  if (!stack.open(state, fpctl::Unit::Host, records)) return;
  const WINBIO_IDENTITY expected = HostIdentity(0);
  double captureScan = 0, storageRead = 0, import = 0, identification = 0, rewrite = 0, rewriteStore = 0, other = 0;
  double compared = 0, rewrites = 0;
  g_walked.blobs.clear();
  g_walked.pixels.clear();
  bool first = true;
  for (auto _ : state) {
    Clock::duration total{};
    g_walked.recording = first;
    first = false;
    if (!IdentifyOnce(stack, expected, state, &total)) return;
    const double capture = Ms(g_stamps.scanned - g_stamps.touch);
    captureScan += capture;
    storageRead += Ms(g_stamps.storage);
    import += Ms(g_stamps.import);
    identification += Ms(g_stamps.identification);
    rewrite += Ms(g_stamps.rewrite) + Ms(g_stamps.rewriteStore);
    rewriteStore += Ms(g_stamps.rewriteStore);
    compared += g_stamps.compared;
    rewrites += g_stamps.rewrites;
    other += Ms(total) - capture - Ms(g_stamps.storage) - Ms(g_stamps.import) - Ms(g_stamps.identification) -
             Ms(g_stamps.rewrite) - Ms(g_stamps.rewriteStore);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["capture_scan_ms"] = captureScan / n;
  state.counters["storage_read_ms"] = storageRead / n;
  state.counters["template_import_ms"] = import / n;
  state.counters["identification_ms"] = identification / n;
  state.counters["rewrite_ms"] = rewrite / n;
  state.counters["rewrite_store_ms"] = rewriteStore / n;
  state.counters["other_ms"] = other / n;
  state.counters["library_ms"] = (import + identification) / n;
  state.counters["library_floor_ms"] = LibraryFloorMs(20);
  state.counters["records_compared"] = compared / n;
  state.counters["rewrites"] = rewrites / n;
}
BENCHMARK(HostIdentifyTouchToResult)
    ->Arg(1)
    ->Arg(kHostFingers)
    ->ArgName("records")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

// The engine's IDENTIFY_AUTHENTICATED exchange alone, through the driver's pass-through on another handle.
void ControllerCommand(benchmark::State& state) {
  Stack stack;
  if (!stack.open(state)) return;
  HANDLE h = stack.reader().openAnother(false);
  stack.reader().store()->presentFinger(fpctl::FingerOf("A"));
  std::uint8_t nonce[32] = {1, 2, 3};
  std::uint8_t reply[64] = {};
  for (auto _ : state) {
    if (kq_io_ctrl_WriteReadData(h, 2, KQ_SC_CMD_IDENTIFY_AUTHENTICATED, nonce, sizeof nonce, reply, sizeof reply) !=
        0) {
      state.SkipWithError("the exchange failed");
      break;
    }
  }
  CloseHandle(h);
}
BENCHMARK(ControllerCommand)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace

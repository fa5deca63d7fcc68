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
//                    rewrite_store the storage's part of it, update_ms the library's update (update_template)
//   other            the rest: the host, the sample's way into the engine and its quality gate
//   library          template_import + identification: the library's part of the walk
//   library_floor    the library's floor for the same touch and records, measured after the run in this
//                    program's own copy of the library configured as hostmatcher configures it: the touch (the
//                    pixels the engine was given) extracted once and matched against each record's template
//                    already loaded, in the walk's order (algo/bench/bench_floor.h)
//   p50_ms, p99_ms   the median and the 99th percentile of the touch-to-result times of the run
//   after_scan_p50_ms, after_scan_p99_ms  the same of the time from the scanned capture to the result
// HostIdentifyTouchToResultAppLock runs the same with the engine's setting AppLockEnable 1: the engine announces
// itself active to the driver, which then keeps the device powered after a capture and a pass-through instead of
// giving its stop-idle reference back and waiting for the device to leave D0.
// With aged:N (HostIdentifyTouchToResult/records:10/aged:300) every record is first used for a long time: N of its
// finger's touches (other impressions of its print: ../shared/data/fingerprints) are each identified against it and
// update it, through hostmatcher's own operation table and the storage's record update, as the engine's walk does
// with a matched record; the timed touches then meet templates that have been updated N times.
//
// After long use (HostLongSession): one open session of the ten fingers, thousands of touches through the whole stack
// (each finger's other impressions in turn, an impostor every tenth touch); for the matched identifications the
// median of the first fifth and of the last fifth and the maximum of the library's update (update_template), of the
// identification (identify_image of the matched walk, all records), of the template import and of the storage's
// part of the rewrite; the process's resident and peak size at the end (the whole stack lives in it).
//
// The library's update after long use (LibraryUpdateAfterLongUse/updates:N): this program's own copy of the library
// configured as hostmatcher configures it, one finger (101) enrolled through the operation table and updated N times
// by touches of its other impressions; then each iteration loads that record, identifies one of the probes and times
// update_template alone (the identification, import and export times are counters).
//
// The library's long session (LibraryLongSession/touches:5000/width:W/height:H): this program's own copy of the
// library configured as hostmatcher configures it at that window size, the ten host fingers enrolled through the
// operation table, then the touches of HostLongSession walked as the engine walks them (each record imported and
// identified in turn until one matches, the matched record updated when the library asks and written back by
// template_export). Counters: the update's thread CPU time (update_template) over each fifth of the touches, median
// and 90th percentile; the updates; the library's blocks alive at the end; the process's resident and peak size.
// With FP_LIBRARY_SESSION_DIGESTS=<file> every step's answer and the SHA-256 of the record it wrote back go to the
// file (to compare two versions of the library step by step); with FP_LIBRARY_SESSION_PROFILE_FROM=<touch>, under
// callgrind (valgrind --tool=callgrind --instr-atstart=no --collect-atstart=no), only the updates from that touch
// on are instrumented and counted.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_floor.h"
#include "engine_adapter/algo_bridge.h"
#include "engine_adapter/testing/engine_context_access.h"
#include "image/vx_alloc.h"
#include "image/vx_sha256.h"
#include "common/kq_DeviceIoControl.h"
#include "common/kq_log.h"
#include "common/kq_sc_codes.h"
#include "platform/testing.h"
#include "src/print_touches.h"
#include "sim/wire.h"
#include "tests/secure_stack.h"
#include "wbiohost/wbiohost.h"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define FP_BENCH_CALLGRIND 1
#endif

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
  Clock::duration update{};        // its template update (update_template)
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
    const auto spent = Clock::now() - start;
    g_stamps.*Field += spent;
    if constexpr (kSameSlot<Slot, &algo_interface::update_template>) g_stamps.update += spent;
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
      if (appLock_) plat::registry::setDword(kRegistryKey, "AppLockEnable", 1);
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
  // The touch of each later capture.
  void setNext(std::function<fpctl::Touch()> next) { next_ = std::move(next); }
  // Before open: the host engine announces itself active to the driver (its setting AppLockEnable 1).
  void setAppLock(bool on) { appLock_ = on; }

 private:
  plat::ScratchRoot root_{"identify-bench"};
  std::unique_ptr<fpctl::SimulatedReader> reader_;
  std::unique_ptr<wbiohost::BiometricUnit> unit_;
  WINBIO_STORAGE_INTERFACE storage_{};
  WINBIO_SENSOR_INTERFACE sensor_{};
  std::function<fpctl::Touch()> next_;  // the touch of the next capture (none: finger A)
  bool appLock_ = false;
};

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The median and a percentile (0..1) of a list of times.
double Percentile(std::vector<double> v, double share) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto at = static_cast<size_t>(share * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(at, v.size() - 1)];
}
double Median(const std::vector<double>& v) { return Percentile(v, 0.5); }

// A field of /proc/self/status in kB ("VmRSS", "VmHWM"); 0 when it cannot be read.
double ProcessStatusKb(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, field.size() + 1, field + ":") == 0) return std::stod(line.substr(field.size() + 1));
  return 0;
}

// A record written by template_export (a whole template_blob) cut to the size its header states; empty when the
// header states more than the blob holds.
std::vector<uint8_t> CutRecord(std::vector<uint8_t> blob) {
  uint32_t size = 0;
  if (blob.size() < kTemplateBlobHeader) return {};
  std::memcpy(&size, blob.data() + 4, sizeof size);
  if (size > blob.size() - kTemplateBlobHeader) return {};
  blob.resize(kTemplateBlobHeader + size);
  return blob;
}

// The windows (the sensor's size) of the prints at these paths, each print's in turn: the centred windows first,
// then the shifted ones. Empty with a message when a print cannot be read.
std::vector<std::vector<uint8_t>> WindowsOf(const std::vector<std::string>& paths, std::string* error,
                                            fpctl::SensorSize sensor = {}) {
  fpctl::PrintTouches touches;
  if (!touches.load(paths, sensor, error)) return {};
  std::vector<std::vector<uint8_t>> windows;
  const unsigned count = static_cast<unsigned>(paths.size()) * (fpctl::PrintTouches::kShiftedWindows + 1);
  for (unsigned n = 0; n < count; ++n) windows.push_back(touches.touch(n).image);
  return windows;
}

// A print of the shared data folder: the set of a host print (kHostPrints: DB3_B for 101-108, DB4_B for 109 and 110)
// and an impression of its finger.
std::string SharedPrint(const std::string& set, const std::string& finger, int impression) {
  return std::string(FPCTL_SHARED_PRINTS_DIR) + "/" + set + "/" + finger + "_" + std::to_string(impression) + ".bmp";
}
std::string SetOf(const std::string& finger) { return finger <= "108" ? "fvc2002-db3b" : "fvc2000-db4b"; }

// The shared file of a host print ("101_1").
std::string PrintPath(const std::string& print) {
  const std::string finger = print.substr(0, print.find('_'));
  return SharedPrint(SetOf(finger), finger, std::stoi(print.substr(print.find('_') + 1)));
}

// The touches of a host print's finger from its seven other impressions.
std::vector<std::vector<uint8_t>> OtherImpressions(const std::string& print, std::string* error,
                                                   fpctl::SensorSize sensor = {}) {
  const std::string finger = print.substr(0, print.find('_'));
  const int enrolled = std::stoi(print.substr(print.find('_') + 1));
  std::vector<std::string> paths;
  for (int i = 1; i <= 8; ++i)
    if (i != enrolled) paths.push_back(SharedPrint(SetOf(finger), finger, i));
  return WindowsOf(paths, error, sensor);
}

// The touches of a long session of the ten fingers: each finger's other impressions in turn, an impostor (DB4_B
// fingers 101-108, none of them enrolled) every tenth touch. Empty with a message when a print cannot be read.
struct SessionTouches {
  std::vector<std::vector<std::vector<uint8_t>>> genuine;  // per host print
  std::vector<std::vector<uint8_t>> impostors;
  bool load(std::string* error, fpctl::SensorSize sensor = {}) {
    for (const char* print : kHostPrints) {
      genuine.push_back(OtherImpressions(print, error, sensor));
      if (genuine.back().empty()) return false;
    }
    std::vector<std::string> paths;
    for (int f = 101; f <= 108; ++f) paths.push_back(SharedPrint("fvc2000-db4b", std::to_string(f), 2));
    impostors = WindowsOf(paths, error, sensor);
    return !impostors.empty();
  }
  // Touch i of the session.
  fpctl::Touch touch(int i) const {
    fpctl::Touch t;
    if (i % 10 == 9) {
      t.finger = "impostor";
      t.image = impostors[static_cast<size_t>(i / 10) % impostors.size()];
    } else {
      const auto& own = genuine[static_cast<size_t>(i % kHostFingers)];
      t.finger = kHostPrints[i % kHostFingers];
      t.image = own[static_cast<size_t>(i / kHostFingers) % own.size()];
    }
    return t;
  }
};

// The engine's enrollment through an operation table (algo_init made): the gate, then enroll_image with the count
// of samples taken, until the configuration's EnrollMaxTemplates; the record template_export writes, cut to the
// size its header states. Empty when the windows did not complete the enrollment.
std::vector<uint8_t> EnrollRecord(algo_interface* algo, const engine_config& config,
                                  const std::vector<std::vector<uint8_t>>& windows, uint8_t width, uint8_t height) {
  algo->enroll_begin(algo);
  uint32_t counted = 0;
  for (const std::vector<uint8_t>& touch : windows) {
    if (counted >= config.EnrollMaxTemplates) break;
    std::vector<uint8_t> pixels = touch;
    engine_image image{width, height, 0, pixels.data()};
    algo_result result{};
    if (algo->getImageQuality(algo, &image, &result) != 0 || result.acquired_info != 0) continue;
    if (algo->enroll_image(algo, &image, 1, counted, &result) == 0 && result.acquired_info == 0) ++counted;
  }
  std::vector<uint8_t> blob(kTemplateBlobSize);
  const bool enrolled = counted >= config.EnrollMaxTemplates && algo->template_export(algo, 1, blob.data()) == 0;
  algo->enroll_end(algo);
  return enrolled ? CutRecord(std::move(blob)) : std::vector<uint8_t>{};
}

// What a long use of one template did.
struct Aging {
  int offered = 0, matched = 0, updated = 0;
};

// Uses a record's template for a long time through an operation table as the engine's walk does with a matched
// record: per touch template_remove and template_import, the sample gate, identify_image, update_template when the
// library qualifies the match, and template_export unless the update failed; until `updates` updates succeeded (or
// ten times as many touches were offered). `blob` (a whole template_blob) is replaced by the result.
Aging AgeTemplate(algo_interface* algo, std::vector<uint8_t>& blob, const std::vector<std::vector<uint8_t>>& touches,
                  int updates, uint8_t width, uint8_t height) {
  Aging a;
  std::vector<uint8_t> out(kTemplateBlobSize);
  for (size_t n = 0; a.updated < updates && !touches.empty() && a.offered < 10 * updates + 10; ++n) {
    ++a.offered;
    std::vector<uint8_t> pixels = touches[n % touches.size()];
    engine_image image{width, height, 0, pixels.data()};
    algo_result gate{};
    if (algo->getImageQuality(algo, &image, &gate) != 0 || gate.acquired_info != 0) continue;
    algo->template_remove(algo);
    if (algo->template_import(algo, 1, blob.data(), static_cast<uint32_t>(blob.size())) != 0) break;
    algo_result result{};
    if (algo->identify_image(algo, &image, 1, &result) != 0 || result.match_fid == 0) continue;
    ++a.matched;
    if (result.b_template_updated != 0) {
      if (algo->update_template(algo) != 0) continue;
      ++a.updated;
    }
    if (algo->template_export(algo, 1, out.data()) == 0) blob = out;
  }
  return a;
}

// Ages each enrolled record of the stack (`updates` updates by its finger's other impressions) through hostmatcher's
// own table. The records are read as the engine's walk reads them (every record of the storage in its order) and
// stored again deleted and added (the engine's rewrite without the storage's update slot), the probe's finger
// (101, identity 0) last so that it stays the last record of the walk. The reads start from an empty result set, as
// every operation of the service host does: the storage's queries add to the result set and its walk starts at the
// current entry, so a query made after the host's last operation would walk what that operation left as well.
bool AgeRecords(Stack& stack, int records, int updates, std::string* error) {
  PWINBIO_PIPELINE p = stack.unit().pipeline();
  WINBIO_STORAGE_INTERFACE& storage = *p->StorageInterface;
  algo_interface* algo = hostmatcher_algo_of(p);
  const fpctl::SensorSize sensor{};
  struct Stored {
    WINBIO_IDENTITY identity{};
    WINBIO_BIOMETRIC_SUBTYPE subFactor = 0;
    std::vector<uint8_t> blob, payload;
  };
  std::vector<Stored> stored;
  SIZE_T count = 0;
  if (FAILED(storage.ClearContext(p)) || FAILED(storage.QueryByContent(p, WINBIO_SUBTYPE_ANY, nullptr, 0)) ||
      FAILED(storage.GetRecordCount(p, &count)) || FAILED(storage.FirstRecord(p))) {
    *error = "the records cannot be read";
    return false;
  }
  for (SIZE_T i = 0; i < count; ++i) {
    WINBIO_STORAGE_RECORD record{};
    if ((i > 0 && FAILED(storage.NextRecord(p))) || FAILED(storage.GetCurrentRecord(p, &record))) {
      *error = "the records cannot be read";
      return false;
    }
    Stored s;
    s.identity = *record.Identity;
    s.subFactor = record.SubFactor;
    s.blob.assign(record.TemplateBlob, record.TemplateBlob + record.TemplateBlobSize);
    if (record.PayloadBlob != nullptr)
      s.payload.assign(record.PayloadBlob, record.PayloadBlob + record.PayloadBlobSize);
    stored.push_back(std::move(s));
  }
  for (int i = 1; i <= records; ++i) {
    const int n = i % records;
    const WINBIO_IDENTITY identity = HostIdentity(n);
    const auto it = std::find_if(stored.begin(), stored.end(), [&](const Stored& s) {
      return std::memcmp(&s.identity, &identity, sizeof identity) == 0;
    });
    if (it == stored.end()) {
      *error = std::string("the record of ") + kHostPrints[n] + " is not there";
      return false;
    }
    const std::vector<std::vector<uint8_t>> touches = OtherImpressions(kHostPrints[n], error);
    if (touches.empty()) return false;
    Aging a = AgeTemplate(algo, it->blob, touches, updates, static_cast<uint8_t>(sensor.width),
                          static_cast<uint8_t>(sensor.height));
    if (a.updated < updates) {
      // A finger whose other impressions the library does not take (the synthetic DB4_B ones) is used with
      // windows of its enrolled impression.
      const std::vector<std::vector<uint8_t>> own = WindowsOf({PrintPath(kHostPrints[n])}, error);
      const Aging more = AgeTemplate(algo, it->blob, own, updates - a.updated, static_cast<uint8_t>(sensor.width),
                                     static_cast<uint8_t>(sensor.height));
      a.updated += more.updated;
    }
    if (a.updated < updates) {
      *error = std::string("the record of ") + kHostPrints[n] + " took only " + std::to_string(a.updated) + " updates";
      return false;
    }
    WINBIO_STORAGE_RECORD aged{};
    aged.Identity = &it->identity;
    aged.SubFactor = it->subFactor;
    aged.TemplateBlob = it->blob.data();
    aged.TemplateBlobSize = it->blob.size();
    aged.PayloadBlob = it->payload.empty() ? nullptr : it->payload.data();
    aged.PayloadBlobSize = it->payload.size();
    HRESULT hr = storage.DeleteRecord(p, &it->identity, it->subFactor);
    if (SUCCEEDED(hr)) hr = storage.AddRecord(p, &aged);
    if (FAILED(hr)) {
      *error = std::string("the aged record of ") + kHostPrints[n] + " was not stored";
      return false;
    }
  }
  return SUCCEEDED(storage.ClearContext(p));
}

// One identification through the unit, the stamps cleared first; *end is when its result came back.
HRESULT Touch(Stack& stack, WINBIO_IDENTITY* found, Clock::time_point* end) {
  g_stamps = Stamps{};
  WINBIO_BIOMETRIC_SUBTYPE sf = 0;
  WINBIO_REJECT_DETAIL reject = 0;
  const HRESULT hr = stack.unit().Identify(found, &sf, &reject);
  *end = Clock::now();
  return hr;
}

// One identification from touch to result; its time is the iteration's. False (the benchmark skipped) when it did
// not find the expected identity.
bool IdentifyOnce(Stack& stack, const WINBIO_IDENTITY& expected, benchmark::State& state, Clock::duration* total) {
  WINBIO_IDENTITY found{};
  Clock::time_point end;
  const HRESULT hr = Touch(stack, &found, &end);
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

void HostTouchToResult(benchmark::State& state, bool appLock) {
  const int records = static_cast<int>(state.range(0));
  const int aged = static_cast<int>(state.range(1));
  Stack stack;
  stack.setAppLock(appLock);
  if (!stack.open(state, fpctl::Unit::Host, records)) return;
  const WINBIO_IDENTITY expected = HostIdentity(0);
  if (aged > 0) {
    // The records are aged right after their enrollment, stored again by delete and add with the probe's finger
    // last; the first identification the engine makes is a timed one, its rewrite through the storage's update.
    std::string error;
    if (!AgeRecords(stack, records, aged, &error)) return state.SkipWithError(error.c_str());
  }
  double captureScan = 0, storageRead = 0, import = 0, identification = 0, rewrite = 0, rewriteStore = 0, other = 0;
  double update = 0, compared = 0, rewrites = 0;
  std::vector<double> totals, afterScan;
  g_walked.blobs.clear();
  g_walked.pixels.clear();
  bool first = true;
  for (auto _ : state) {
    Clock::duration total{};
    g_walked.recording = first;
    first = false;
    if (!IdentifyOnce(stack, expected, state, &total)) return;
    totals.push_back(Ms(total));
    const double capture = Ms(g_stamps.scanned - g_stamps.touch);
    afterScan.push_back(Ms(total) - capture);
    captureScan += capture;
    storageRead += Ms(g_stamps.storage);
    import += Ms(g_stamps.import);
    identification += Ms(g_stamps.identification);
    rewrite += Ms(g_stamps.rewrite) + Ms(g_stamps.rewriteStore);
    rewriteStore += Ms(g_stamps.rewriteStore);
    update += Ms(g_stamps.update);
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
  state.counters["update_ms"] = update / n;
  state.counters["other_ms"] = other / n;
  state.counters["library_ms"] = (import + identification) / n;
  state.counters["library_floor_ms"] = LibraryFloorMs(20);
  state.counters["records_compared"] = compared / n;
  state.counters["rewrites"] = rewrites / n;
  state.counters["p50_ms"] = Median(totals);
  state.counters["p99_ms"] = Percentile(totals, 0.99);
  state.counters["after_scan_p50_ms"] = Median(afterScan);
  state.counters["after_scan_p99_ms"] = Percentile(afterScan, 0.99);
}
void HostIdentifyTouchToResult(benchmark::State& state) { HostTouchToResult(state, false); }
void HostIdentifyTouchToResultAppLock(benchmark::State& state) { HostTouchToResult(state, true); }
BENCHMARK(HostIdentifyTouchToResult)
    ->Args({1, 0})
    ->Args({kHostFingers, 0})
    ->Args({kHostFingers, 300})
    ->ArgNames({"records", "aged"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);
BENCHMARK(HostIdentifyTouchToResultAppLock)
    ->Args({kHostFingers, 0})
    ->Args({kHostFingers, 300})
    ->ArgNames({"records", "aged"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

// Thousands of touches in one session of the ten fingers (see the header).
void HostLongSession(benchmark::State& state) {
  const int touches = static_cast<int>(state.range(0));
  Stack stack;
  if (!stack.open(state, fpctl::Unit::Host, kHostFingers)) return;
  std::string error;
  SessionTouches touchesOf;
  if (!touchesOf.load(&error)) return state.SkipWithError(error.c_str());
  int at = 0;
  stack.setNext([&] { return touchesOf.touch(at); });
  struct Matched {
    double total, update, identification, import, store;
  };
  std::vector<Matched> matched;
  int updates = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    for (at = 0; at < touches; ++at) {
      WINBIO_IDENTITY found{};
      Clock::time_point end;
      if (Touch(stack, &found, &end) != S_OK) continue;
      matched.push_back({Ms(end - g_stamps.touch), Ms(g_stamps.update), Ms(g_stamps.identification),
                         Ms(g_stamps.import), Ms(g_stamps.rewriteStore)});
      updates += g_stamps.update > Clock::duration::zero() ? 1 : 0;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  const size_t fifth = matched.size() / 5;
  const auto report = [&](const char* name, double Matched::*field) {
    std::vector<double> head, tail, all;
    for (size_t i = 0; i < matched.size(); ++i) {
      all.push_back(matched[i].*field);
      if (i < fifth) head.push_back(matched[i].*field);
      if (i >= matched.size() - fifth) tail.push_back(matched[i].*field);
    }
    state.counters[std::string(name) + "_first_ms"] = Median(head);
    state.counters[std::string(name) + "_last_ms"] = Median(tail);
    state.counters[std::string(name) + "_max_ms"] = all.empty() ? 0 : *std::max_element(all.begin(), all.end());
  };
  report("matched", &Matched::total);
  report("update", &Matched::update);
  report("identification", &Matched::identification);
  report("import", &Matched::import);
  report("rewrite_store", &Matched::store);
  state.counters["matched"] = static_cast<double>(matched.size());
  state.counters["updated"] = updates;
  state.counters["rss_kb"] = ProcessStatusKb("VmRSS");
  state.counters["rss_peak_kb"] = ProcessStatusKb("VmHWM");
}
BENCHMARK(HostLongSession)->Arg(3000)->ArgName("touches")->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

// The library's update of one finger after long use (see the header).
void LibraryUpdateAfterLongUse(benchmark::State& state) {
  const int updates = static_cast<int>(state.range(0));
  const fpctl::SensorSize sensor{};
  const auto width = static_cast<uint8_t>(sensor.width), height = static_cast<uint8_t>(sensor.height);
  std::string error;
  const std::vector<std::vector<uint8_t>> enroll = WindowsOf({SharedPrint("fvc2002-db3b", "101", 1)}, &error);
  const std::vector<std::vector<uint8_t>> touches = OtherImpressions("101_1", &error);
  if (enroll.empty() || touches.empty()) return state.SkipWithError(error.c_str());
  algo_interface* algo = new_algo(1, 0);
  engine_config config{};
  const uint8_t size[2] = {width, height};
  if (algo == nullptr || algo->algo_init(algo, &config, size) != 0) return state.SkipWithError("no library");
  std::vector<uint8_t> blob = EnrollRecord(algo, config, enroll, width, height);
  const bool enrolled = !blob.empty();
  const Aging aging = enrolled ? AgeTemplate(algo, blob, touches, updates, width, height) : Aging{};
  // Probes whose identification on the aged record qualifies an update.
  std::vector<std::vector<uint8_t>> probes;
  for (size_t n = 0; n < touches.size() && probes.size() < 25; n += 7) {
    std::vector<uint8_t> pixels = touches[n];
    engine_image image{width, height, 0, pixels.data()};
    algo_result gate{}, result{};
    algo->template_remove(algo);
    algo->template_import(algo, 1, blob.data(), static_cast<uint32_t>(blob.size()));
    if (algo->getImageQuality(algo, &image, &gate) == 0 && gate.acquired_info == 0 &&
        algo->identify_image(algo, &image, 1, &result) == 0 && result.match_fid != 0 && result.b_template_updated != 0)
      probes.push_back(touches[n]);
  }
  if (aging.updated < updates || probes.empty()) {
    algo->algo_deinit(algo);
    algo->algo_destroy(algo);
    return state.SkipWithError("the finger did not take its updates");
  }
  std::vector<double> update, identification, import, exported;
  std::vector<uint8_t> out(kTemplateBlobSize);
  size_t next = 0;
  for (auto _ : state) {
    std::vector<uint8_t> pixels = probes[next++ % probes.size()];
    engine_image image{width, height, 0, pixels.data()};
    algo_result gate{}, result{};
    auto t0 = Clock::now();
    algo->template_remove(algo);
    algo->template_import(algo, 1, blob.data(), static_cast<uint32_t>(blob.size()));
    auto t1 = Clock::now();
    algo->getImageQuality(algo, &image, &gate);
    const auto t2 = Clock::now();
    algo->identify_image(algo, &image, 1, &result);
    const auto t3 = Clock::now();
    const int rc = algo->update_template(algo);
    const auto t4 = Clock::now();
    algo->template_export(algo, 1, out.data());
    const auto t5 = Clock::now();
    if (rc != 0) {
      state.SkipWithError("an update failed");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(t4 - t3).count());
    import.push_back(Ms(t1 - t0));
    identification.push_back(Ms(t3 - t2));
    update.push_back(Ms(t4 - t3));
    exported.push_back(Ms(t5 - t4));
  }
  state.counters["update_p50_ms"] = Median(update);
  state.counters["update_p99_ms"] = Percentile(update, 0.99);
  state.counters["update_max_ms"] = update.empty() ? 0 : *std::max_element(update.begin(), update.end());
  state.counters["identification_ms"] = Median(identification);
  state.counters["import_ms"] = Median(import);
  state.counters["export_ms"] = Median(exported);
  state.counters["subtemplates"] = gEnrolledTemplate[0] != nullptr ? gEnrolledTemplate[0]->currentSubtemplatesNum : 0;
  state.counters["touches_offered"] = aging.offered;
  algo->algo_deinit(algo);
  algo->algo_destroy(algo);
}
BENCHMARK(LibraryUpdateAfterLongUse)
    ->Arg(0)
    ->Arg(100)
    ->Arg(300)
    ->ArgName("updates")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50);

// The calling thread's CPU time, in milliseconds.
double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

std::string HexDigest(const std::vector<uint8_t>& bytes) {
  uint8_t digest[VX_SHA256_BYTES];
  VxSha256Of(bytes.data(), bytes.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t b : digest) hex += {kHex[b >> 4], kHex[b & 15]};
  return hex;
}

// Under callgrind (valgrind --tool=callgrind --instr-atstart=no --collect-atstart=no), instruments and counts what
// runs from ProfileUpdate(true) to ProfileUpdate(false); nothing elsewhere.
void ProfileUpdate(bool on) {
#ifdef FP_BENCH_CALLGRIND
  if (on) {
    CALLGRIND_START_INSTRUMENTATION;
    CALLGRIND_TOGGLE_COLLECT;
  } else {
    CALLGRIND_TOGGLE_COLLECT;
    CALLGRIND_STOP_INSTRUMENTATION;
  }
#else
  (void)on;
#endif
}

// The library's long session (see the header).
void LibraryLongSession(benchmark::State& state) {
  const int touches = static_cast<int>(state.range(0));
  const fpctl::SensorSize sensor{static_cast<int>(state.range(1)), static_cast<int>(state.range(2))};
  const auto width = static_cast<uint8_t>(sensor.width), height = static_cast<uint8_t>(sensor.height);
  std::string error;
  SessionTouches session;
  if (!session.load(&error, sensor)) return state.SkipWithError(error.c_str());
  algo_interface* algo = new_algo(1, 0);
  engine_config config{};
  const uint8_t size[2] = {width, height};
  if (algo == nullptr || algo->algo_init(algo, &config, size) != 0) return state.SkipWithError("no library");
  std::vector<std::vector<uint8_t>> records;
  for (const char* print : kHostPrints) {
    // The enrolled impression's windows, then (for a finger whose windows of one impression do not complete an
    // enrollment at this size) its other impressions' windows.
    std::vector<std::vector<uint8_t>> windows = WindowsOf({PrintPath(print)}, &error, sensor);
    const std::vector<std::vector<uint8_t>> more = OtherImpressions(print, &error, sensor);
    windows.insert(windows.end(), more.begin(), more.end());
    records.push_back(EnrollRecord(algo, config, windows, width, height));
    if (records.back().empty()) {
      algo->algo_deinit(algo);
      algo->algo_destroy(algo);
      return state.SkipWithError((std::string("the enrollment of print ") + print + " failed").c_str());
    }
  }
  // With FP_LIBRARY_SESSION_DIGESTS=<file>, every step's answer and the SHA-256 of the record it exported.
  std::ofstream digests;
  if (const char* path = std::getenv("FP_LIBRARY_SESSION_DIGESTS")) {
    digests.open(path);
    for (size_t r = 0; r < records.size(); ++r) digests << "enrolled " << r << " " << HexDigest(records[r]) << "\n";
  }
  struct Updated {
    int touch;
    double cpu;
  };
  std::vector<Updated> updated;
  // With FP_LIBRARY_SESSION_PROFILE_FROM=<touch>, the updates from that touch on are what callgrind counts.
  const char* profileFromText = std::getenv("FP_LIBRARY_SESSION_PROFILE_FROM");
  const int profileFrom = profileFromText != nullptr ? std::atoi(profileFromText) : touches;
  std::vector<uint8_t> out(kTemplateBlobSize);
  int matched = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    for (int at = 0; at < touches; ++at) {
      std::vector<uint8_t> pixels = session.touch(at).image;
      engine_image image{width, height, 0, pixels.data()};
      algo_result gate{};
      const int gateRc = algo->getImageQuality(algo, &image, &gate);
      if (digests.is_open()) digests << at << " gate " << gateRc << " " << gate.acquired_info;
      if (gateRc != 0 || gate.acquired_info != 0) {
        if (digests.is_open()) digests << "\n";
        continue;
      }
      // The engine's walk: each record loaded in turn until one matches.
      size_t r = 0;
      algo_result result{};
      for (; r < records.size(); ++r) {
        algo->template_remove(algo);
        if (algo->template_import(algo, 1, records[r].data(), static_cast<uint32_t>(records[r].size())) != 0) continue;
        result = algo_result{};
        if (algo->identify_image(algo, &image, 1, &result) == 0 && result.match_fid != 0) break;
      }
      if (r == records.size()) {
        if (digests.is_open()) digests << " no match\n";
        continue;
      }
      ++matched;
      if (digests.is_open()) digests << " record " << r << " upd " << int{result.b_template_updated};
      int rc = 0;
      if (result.b_template_updated != 0) {
        const bool profiled = at >= profileFrom;
        if (profiled) ProfileUpdate(true);
        const double t0 = ThreadCpuMs();
        rc = algo->update_template(algo);
        const double t1 = ThreadCpuMs();
        if (profiled) ProfileUpdate(false);
        updated.push_back({at, t1 - t0});
        if (digests.is_open()) digests << " update " << rc;
      }
      if (rc == 0) {
        std::fill(out.begin(), out.end(), uint8_t{0});
        if (algo->template_export(algo, 1, out.data()) == 0) records[r] = CutRecord(out);
        if (digests.is_open()) digests << " export " << records[r].size() << " " << HexDigest(records[r]);
      }
      if (digests.is_open()) digests << "\n";
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  // The update's thread CPU time over each fifth of the session's touches: its median, and the 90th percentile.
  for (int f = 0; f < 5; ++f) {
    std::vector<double> cpu;
    for (const Updated& u : updated)
      if (u.touch * 5 / std::max(touches, 1) == f) cpu.push_back(u.cpu);
    const std::string n = std::to_string(f + 1);
    state.counters["update_cpu_ms_" + n] = Median(cpu);
    state.counters["update_cpu_p90_ms_" + n] = Percentile(cpu, 0.9);
  }
  state.counters["matched"] = matched;
  state.counters["updated"] = static_cast<double>(updated.size());
  state.counters["library_blocks"] = VxGetSafeAllocCount();
  state.counters["rss_kb"] = ProcessStatusKb("VmRSS");
  state.counters["rss_peak_kb"] = ProcessStatusKb("VmHWM");
  algo->algo_deinit(algo);
  algo->algo_destroy(algo);
}
BENCHMARK(LibraryLongSession)
    ->Args({5000, 80, 128})
    ->Args({5000, 96, 96})
    ->Args({5000, 40, 196})
    ->ArgNames({"touches", "width", "height"})
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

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

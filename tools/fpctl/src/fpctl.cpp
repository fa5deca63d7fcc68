// fpctl's commands (see fpctl.h).
#include "src/fpctl.h"

#include <openssl/sha.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>

#include "platform/testing.h"
#include "wbiohost/private_files.h"
#include "src/print_touches.h"

namespace fpctl {

namespace {

constexpr const char* kUsage =
    "Usage: fpctl [--unit secure|host] [--sensor WxH] [--data DIR] [--timeout MS] COMMAND [options]\n"
    "\n"
    "Enrolls, identifies and verifies fingers on the reader through the biometric service host, and keeps the\n"
    "enrollments in a template database under DIR. Here the reader is the simulated one, and --touch says what is\n"
    "put on it; without --touch no finger comes and the capture times out.\n"
    "\n"
    "Units (--unit, default secure):\n"
    "  secure   the reader's controller enrolls and matches; a touch is a label naming the finger (any text, e.g.\n"
    "           A): the same label is the same finger\n"
    "  host     the algorithm library enrolls and matches the images the sensor scans; a touch names a print: a\n"
    "           bundled one as FINGER_IMPRESSION (e.g. 101_1: FVC2002 DB3_B fingers 101-108 impression 1, fingers\n"
    "           101 and 102 impressions 1-5; 109_5 and 110_1: synthetic FVC2000 DB4_B prints) or the path of an\n"
    "           8-bit BMP print. The sensor sees a window of the print: an enrollment takes its touches from the\n"
    "           given prints in turn (comma-separated or --touch repeated), the window centred on the finger\n"
    "           first, then shifted ones; identify and verify use the centred window of the first print\n"
    "Each unit has its own database under DIR; the host unit keeps its settings (registry.txt) and its event log\n"
    "(fpctl-events.log) there too.\n"
    "\n"
    "Commands:\n"
    "  enroll   --user NAME [--finger N] --touch T   enroll a finger (several touches, with progress)\n"
    "  identify --touch T                            who is this finger?\n"
    "  verify   --user NAME [--finger N] --touch T   is this finger NAME's finger N?\n"
    "  list                                          the enrollments\n"
    "  delete   --user NAME [--finger N]             delete one finger, or all of the user's fingers\n"
    "  demo                                          a scripted session of the unit in a database of its own:\n"
    "                                                enroll, identify, verify and delete\n"
    "\n"
    "Options:\n"
    "  --unit U       secure (default) or host\n"
    "  --sensor WxH   the simulated sensor's size in pixels (default 80x128; the driver takes sides of 1 to 160)\n"
    "  --data DIR     where the databases and the reader's state live (default $FPCTL_DATA, else ./fpctl-data)\n"
    "  --timeout MS   how long a capture waits for a touch (default 10000)\n"
    "  --finger N     which finger, 1-10: 1-5 right thumb to little finger, 6-10 left (default 2)\n"
    "  --help         this text\n"
    "\n"
    "Exit status: 0 done (enrolled, identified, a match, listed, deleted); 1 not recognised (identify found no\n"
    "one, verify no match); 2 usage error (also a print that cannot be read); 3 the finger is enrolled already;\n"
    "4 no usable touch (timed out, refused, reader busy); 5 no such enrollment; 6 any other failure.\n";

const char* const kFingerNames[] = {"unknown finger",      "right thumb",       "right index finger",
                                    "right middle finger", "right ring finger", "right little finger",
                                    "left thumb",          "left index finger", "left middle finger",
                                    "left ring finger",    "left little finger"};

const char* FingerName(WINBIO_BIOMETRIC_SUBTYPE f) { return f >= 1 && f <= 10 ? kFingerNames[f] : kFingerNames[0]; }

struct Options {
  std::string dataDir;
  DWORD timeoutMs = 10000;
  Unit unit = Unit::Secure;
  SensorSize sensor;
  std::string command;
  std::string user;
  int finger = -1;                  // -1: not given
  std::string touch;                // the last --touch (the secure unit's label)
  std::vector<std::string> prints;  // every print the --touch options name (the host unit)
};

// "WxH" with sides of 1 to 255.
bool ParseSensor(const std::string& text, SensorSize* size) {
  const std::size_t x = text.find('x');
  if (x == std::string::npos || x == 0 || x + 1 == text.size()) return false;
  int sides[2] = {};
  const std::string parts[2] = {text.substr(0, x), text.substr(x + 1)};
  for (int i = 0; i < 2; ++i) {
    if (parts[i].size() > 3 || parts[i].find_first_not_of("0123456789") != std::string::npos) return false;
    sides[i] = std::stoi(parts[i]);
    if (sides[i] < 1 || sides[i] > 255) return false;
  }
  *size = {sides[0], sides[1]};
  return true;
}

bool ParseOptions(int argc, char** argv, Options* o, bool* help, std::FILE* err) {
  if (const char* env = std::getenv("FPCTL_DATA")) o->dataDir = env;
  if (o->dataDir.empty()) o->dataDir = "fpctl-data";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) {
        std::fprintf(err, "fpctl: %s needs a value\n", arg.c_str());
        return false;
      }
      *out = argv[++i];
      return true;
    };
    std::string v;
    if (arg == "--help" || arg == "-h") {
      *help = true;
    } else if (arg == "--data") {
      if (!value(&o->dataDir)) return false;
    } else if (arg == "--timeout") {
      if (!value(&v)) return false;
      char* end = nullptr;
      const unsigned long ms = std::strtoul(v.c_str(), &end, 10);
      if (v.empty() || *end != '\0' || ms == 0 || ms > 600000) {
        std::fprintf(err, "fpctl: --timeout wants 1 to 600000 ms\n");
        return false;
      }
      o->timeoutMs = static_cast<DWORD>(ms);
    } else if (arg == "--user") {
      if (!value(&o->user)) return false;
      if (o->user.empty()) {
        std::fprintf(err, "fpctl: --user wants a name\n");
        return false;
      }
    } else if (arg == "--finger") {
      if (!value(&v)) return false;
      char* end = nullptr;
      const long f = std::strtol(v.c_str(), &end, 10);
      if (v.empty() || *end != '\0' || f < 1 || f > 10) {
        std::fprintf(err, "fpctl: --finger wants 1 to 10\n");
        return false;
      }
      o->finger = static_cast<int>(f);
    } else if (arg == "--touch") {
      if (!value(&o->touch)) return false;
      std::stringstream names(o->touch);
      for (std::string name; std::getline(names, name, ',');) {
        if (!name.empty()) o->prints.push_back(name);
      }
    } else if (arg == "--unit") {
      if (!value(&v)) return false;
      if (v == "secure") {
        o->unit = Unit::Secure;
      } else if (v == "host") {
        o->unit = Unit::Host;
      } else {
        std::fprintf(err, "fpctl: --unit wants secure or host\n");
        return false;
      }
    } else if (arg == "--sensor") {
      if (!value(&v)) return false;
      if (!ParseSensor(v, &o->sensor)) {
        std::fprintf(err, "fpctl: --sensor wants WIDTHxHEIGHT, each 1 to 255 (e.g. 80x128)\n");
        return false;
      }
    } else if (!arg.empty() && arg[0] != '-' && o->command.empty()) {
      o->command = arg;
    } else {
      std::fprintf(err, "fpctl: unknown option '%s' (see --help)\n", arg.c_str());
      return false;
    }
  }
  return true;
}

bool SameIdentity(const WINBIO_IDENTITY& a, const WINBIO_IDENTITY& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

// The names behind the identities, kept beside the database, for the user alone (0600, read and replaced without
// following a link: a name book that another user could change or point elsewhere could make "Identified admin"
// name their finger). Names are only ever added: the identity is the name's own, so a name stays right when its
// records are deleted.
class UserBook {
 public:
  UserBook(std::string path, std::FILE* err) : path_(std::move(path)), err_(err) {}
  // Reads the book; false with the reason in *error when it is there and cannot be read.
  bool load(std::string* error) { return read(&names_, error); }
  // Names an identity. Called before its record is stored, so that no record is ever left without its name (a
  // name without a record is never listed: the identity is the name's own). A book that names the identity so
  // already is left as it is; otherwise the name is added to the book as it is now (other fpctl processes wait
  // meanwhile: the lock file beside it), so that names others added stay, and the book is replaced in one step, so
  // that a crash leaves the old file or the new one. False with the reason in *error (nothing may then be stored).
  bool add(const WINBIO_IDENTITY& id, const std::string& name, std::string* error) {
    const std::string guid = wbiohost::IdentityText(id);
    if (!load(error)) return false;
    if (auto it = names_.find(guid); it != names_.end() && it->second == name) return true;
    const wbiohost::PrivateFileLock lock(path_ + ".lock");
    if (!lock.ok()) {
      *error = lock.error();
      return false;
    }
    std::map<std::string, std::string> book;
    if (!read(&book, error)) return false;
    book[guid] = name;
    std::string text;
    for (auto& [g, n] : book) text += g + ' ' + n + '\n';
    if (!wbiohost::ReplacePrivateFile(path_, text, error)) return false;
    names_[guid] = name;
    return true;
  }
  // The identity's name. One the book did not have when it was read is looked for again in the book as it is now
  // (under its lock, so that an enrollment adding it is waited for): a user enrolled since this run began has their
  // name there before their record. The bare identity when no name is found.
  std::string name(const WINBIO_IDENTITY& id) {
    const std::string guid = wbiohost::IdentityText(id);
    auto it = names_.find(guid);
    if (it == names_.end()) {
      const wbiohost::PrivateFileLock lock(path_ + ".lock");
      std::string error = lock.error();
      if (!lock.ok() || !load(&error))
        std::fprintf(err_, "fpctl: the name book cannot be read again: %s\n", error.c_str());
      it = names_.find(guid);
    }
    return it == names_.end() ? guid : it->second;
  }

 private:
  // Adds the book's names to *names; false with the reason in *error when it is there and cannot be read.
  bool read(std::map<std::string, std::string>* names, std::string* error) const {
    std::optional<std::string> text;
    if (!wbiohost::ReadPrivateFile(path_, &text, error)) return false;
    std::istringstream in(text.value_or(""));
    std::string guid, name;
    while (in >> guid && std::getline(in >> std::ws, name)) (*names)[guid] = name;
    return true;
  }

  std::string path_;
  std::FILE* err_;
  std::map<std::string, std::string> names_;
};

int ExitFor(HRESULT hr) {
  if (SUCCEEDED(hr)) return kExitOk;
  switch (hr) {
    case WINBIO_E_UNKNOWN_ID:
    case WINBIO_E_NO_MATCH: return kExitNotRecognised;
    case WINBIO_E_DUPLICATE_ENROLLMENT: return kExitDuplicate;
    case WINBIO_E_CANCELED:
    case WINBIO_E_BAD_CAPTURE:
    case WINBIO_E_DEVICE_BUSY:
    case WINBIO_E_DATABASE_LOCKED: return kExitNoTouch;  // another process holds the database
    case WINBIO_E_DATABASE_NO_SUCH_RECORD: return kExitNotFound;
    default: return kExitFailure;
  }
}

// What is put on the reader at the n-th capture of an operation (nothing: no finger comes).
using TouchMaker = std::function<std::optional<Touch>(unsigned n)>;

// The secure unit's touches: the labelled finger, its first touches refused with the given image states.
TouchMaker LabelTouches(const std::string& label, std::vector<std::uint8_t> refusedStates = {}) {
  if (label.empty()) return nullptr;
  return [label, refusedStates](unsigned n) {
    Touch t{label, 0, 0, {}};
    if (n < refusedStates.size()) t.state = refusedStates[n];
    return std::optional<Touch>(t);
  };
}

// The host unit's touches: windows of the prints.
TouchMaker PrintMaker(std::shared_ptr<const PrintTouches> prints) {
  if (!prints || prints->empty()) return nullptr;
  return [prints](unsigned n) { return std::optional<Touch>(prints->touch(n)); };
}

// One session: the unit, the user book and how touches reach the reader.
class Session {
 public:
  Session(Environment& env, std::FILE* out, std::FILE* err) : env_(env), out_(out), err_(err) {}

  // Opens the unit on the database at dbPath (a Windows path under the data folder); the exit code of a failure.
  // A database another process holds is waited for a little (by the storage), then reported busy.
  int open(const Options& o, const std::u16string& dbPath, bool fresh) {
    book_ = std::make_unique<UserBook>((std::filesystem::path(o.dataDir) / "fpctl-users.txt").string(), err_);
    wbiohost::UnitConfig config;
    std::string error;
    if (!book_->load(&error)) {
      std::fprintf(err_, "fpctl: the name book cannot be used: %s\n", error.c_str());
      return kExitFailure;
    }
    if (!env_.choose(o.unit, o.sensor, &error) || !env_.prepare(o.dataDir, fresh, &config, &error)) {
      std::fprintf(err_, "fpctl: the reader is not available: %s\n", error.c_str());
      return kExitFailure;
    }
    config.databasePath = dbPath;
    config.captureTimeoutMs = o.timeoutMs;
    config.onCapturePending = [this](WINBIO_BIR_PURPOSE) { onPending(); };
    wbiohost::Failure failure;
    HRESULT hr = wbiohost::BiometricUnit::Open(config, &unit_, &failure);
    if (hr == WINBIO_E_DEVICE_BUSY || hr == WINBIO_E_DATABASE_LOCKED) {
      std::fprintf(out_, "The reader is busy; try again.\n");
      return kExitNoTouch;
    }
    if (FAILED(hr)) {
      // With what its adapters reported as errors meanwhile (why one refused), as the event log has it.
      const std::string why = failure.reason.empty() ? "" : " (" + failure.reason + ")";
      std::fprintf(err_, "fpctl: the biometric unit did not start: %s: %s%s\n", failure.step.c_str(),
                   wbiohost::ResultName(hr).c_str(), why.c_str());
      return kExitFailure;
    }
    return kExitOk;
  }
  void close() {
    if (unit_) unit_->Close();
    unit_.reset();
  }

  // Enrolls; the touches come from the maker (none: no finger comes); `finger` names what the touches show.
  int enroll(const std::string& user, WINBIO_BIOMETRIC_SUBTYPE subFactor, const std::string& finger,
             const TouchMaker& make) {
    const WINBIO_IDENTITY id = UserIdentity(user);
    const unsigned needed = unit_->SampleHint();
    unsigned accepted = 0;
    unsigned made = 0;
    plan_ = [&]() {
      std::optional<Touch> t = make ? make(made) : std::nullopt;
      if (!t) return t;
      ++made;
      // More-data is set while the enrollment wants more touches, as the controller does; a refused touch wants
      // another.
      t->moreData = t->state != 0 || accepted + 1 < needed ? 1 : 0;
      return t;
    };
    std::fprintf(out_, "Enrolling %s's %s: touch the sensor %u times.\n", user.c_str(), FingerName(subFactor), needed);
    if (std::string error; !book_->add(id, user, &error)) {
      std::fprintf(err_, "fpctl: the name book cannot be written, nothing was enrolled: %s\n", error.c_str());
      return kExitFailure;
    }
    wbiohost::EnrollOutcome outcome;
    HRESULT hr = unit_->Enroll(
        id, subFactor,
        [&](const wbiohost::EnrollProgress& p) {
          accepted = p.accepted;
          if (p.rejected) {
            std::fprintf(out_, "  touch refused: %s\n", wbiohost::RejectHint(p.rejectDetail));
          } else if (p.needed) {
            std::fprintf(out_, "  touch %u of %u accepted\n", p.accepted, p.needed);
          } else {
            std::fprintf(out_, "  touch %u accepted\n", p.accepted);
          }
          std::fflush(out_);
        },
        &outcome);
    plan_ = nullptr;
    if (hr == WINBIO_E_DUPLICATE_ENROLLMENT) {
      std::fprintf(out_, "This finger is enrolled already, as %s's %s.\n", book_->name(outcome.duplicate).c_str(),
                   FingerName(outcome.duplicateSubFactor));
    } else if (hr == WINBIO_E_INVALID_OPERATION) {
      std::fprintf(out_,
                   "%s has a finger enrolled already: the reader keeps one finger per user (delete it "
                   "first to enroll another).\n",
                   user.c_str());
    } else if (FAILED(hr)) {
      report("enrollment", hr);
    } else {
      env_.enrolled(finger, id);
      std::fprintf(out_, "Enrolled %s's %s.\n", user.c_str(), FingerName(subFactor));
    }
    return ExitFor(hr);
  }

  int identify(const TouchMaker& make, std::string* who = nullptr) {
    planSimple(make);
    WINBIO_IDENTITY id{};
    WINBIO_BIOMETRIC_SUBTYPE finger = 0;
    WINBIO_REJECT_DETAIL reject = 0;
    HRESULT hr = unit_->Identify(&id, &finger, &reject);
    plan_ = nullptr;
    if (SUCCEEDED(hr)) {
      const std::string name = book_->name(id);
      std::fprintf(out_, "Identified %s (%s).\n", name.c_str(), FingerName(finger));
      if (who) *who = name;
    } else if (hr == WINBIO_E_UNKNOWN_ID) {
      std::fprintf(out_, "Not recognised: no enrollment matches this finger.\n");
    } else {
      report("identification", hr, reject);
    }
    return ExitFor(hr);
  }

  int verify(const std::string& user, WINBIO_BIOMETRIC_SUBTYPE finger, const TouchMaker& make) {
    planSimple(make);
    bool match = false;
    WINBIO_REJECT_DETAIL reject = 0;
    HRESULT hr = unit_->Verify(UserIdentity(user), finger, &match, &reject);
    plan_ = nullptr;
    if (SUCCEEDED(hr)) {
      std::fprintf(out_, match ? "Match: this is %s's %s.\n" : "No match: this is not %s's %s.\n", user.c_str(),
                   FingerName(finger));
      return match ? kExitOk : kExitNotRecognised;
    }
    if (hr == WINBIO_E_NO_MATCH) {
      std::fprintf(out_, "No match: this is not %s's %s.\n", user.c_str(), FingerName(finger));
    } else {
      report("verification", hr, reject);
    }
    return ExitFor(hr);
  }

  int list() {
    std::vector<wbiohost::RecordInfo> records;
    HRESULT hr = unit_->List(&records);
    if (FAILED(hr)) {
      report("listing", hr);
      return ExitFor(hr);
    }
    if (records.empty()) std::fprintf(out_, "No enrollments.\n");
    for (const auto& r : records) {
      std::fprintf(out_, "  %-12s %-20s %s\n", book_->name(r.identity).c_str(), FingerName(r.subFactor),
                   wbiohost::IdentityText(r.identity).c_str());
    }
    return kExitOk;
  }

  // Deletes one finger of the user, or every finger of the user (finger 0).
  int remove(const std::string& user, WINBIO_BIOMETRIC_SUBTYPE finger) {
    const WINBIO_IDENTITY id = UserIdentity(user);
    std::vector<wbiohost::RecordInfo> records;
    HRESULT hr = unit_->List(&records);
    if (FAILED(hr)) {
      report("listing", hr);
      return ExitFor(hr);
    }
    unsigned deleted = 0;
    unsigned left = 0;
    for (const auto& r : records) {
      if (!SameIdentity(r.identity, id)) continue;
      if (finger != 0 && r.subFactor != finger) {
        ++left;
        continue;
      }
      hr = unit_->Delete(id, r.subFactor);
      if (FAILED(hr)) {
        report("deletion", hr);
        return ExitFor(hr);
      }
      ++deleted;
      std::fprintf(out_, "Deleted %s's %s.\n", user.c_str(), FingerName(r.subFactor));
    }
    if (deleted == 0) {
      std::fprintf(out_, "%s has no such enrollment.\n", user.c_str());
      return kExitNotFound;
    }
    if (left == 0) env_.removed(id);
    return kExitOk;
  }

  void save() { env_.save(); }

 private:
  void planSimple(const TouchMaker& make) {
    plan_ = [make]() { return make ? make(0) : std::optional<Touch>(); };
  }
  void onPending() {
    if (!plan_) return;
    if (auto t = plan_()) env_.touch(*t);
  }
  void report(const char* what, HRESULT hr, WINBIO_REJECT_DETAIL reject = 0) {
    switch (hr) {
      case WINBIO_E_CANCELED: std::fprintf(out_, "No finger came: the %s was cancelled.\n", what); break;
      case WINBIO_E_BAD_CAPTURE:
        std::fprintf(out_, "The touch was refused: %s.\n", wbiohost::RejectHint(reject));
        break;
      case WINBIO_E_DEVICE_BUSY:
      case WINBIO_E_DATABASE_LOCKED: std::fprintf(out_, "The reader is busy; try again.\n"); break;
      default:
        std::fprintf(err_, "fpctl: the %s failed: %s: %s\n", what, unit_->lastFailure().step.c_str(),
                     wbiohost::ResultName(hr).c_str());
        break;
    }
  }

  Environment& env_;
  std::FILE* out_;
  std::FILE* err_;
  std::unique_ptr<wbiohost::BiometricUnit> unit_;
  std::unique_ptr<UserBook> book_;
  std::function<std::optional<Touch>()> plan_;
};

// Each unit's database, and the demo's of each unit (removed when a demo starts).
const std::u16string kDatabase = u"C:\\ProgramData\\veltrix\\fpctl\\templates.dat";
const std::u16string kHostDatabase = u"C:\\ProgramData\\veltrix\\fpctl\\host\\templates.dat";
const char kDemoFolder[] = "C:\\ProgramData\\veltrix\\fpctl\\demo";
const std::u16string kDemoDatabase = u"C:\\ProgramData\\veltrix\\fpctl\\demo\\templates.dat";
const char kHostDemoFolder[] = "C:\\ProgramData\\veltrix\\fpctl\\demo-host";
const std::u16string kHostDemoDatabase = u"C:\\ProgramData\\veltrix\\fpctl\\demo-host\\templates.dat";
// The host unit's settings (hostmatcher's registry values, among them its counters), kept between runs.
const char kRegistryFile[] = "C:\\ProgramData\\veltrix\\fpctl\\registry.txt";
const char kEventLogFile[] = "fpctl-events.log";

struct DemoStep {
  std::string title;
  std::function<int()> run;
  int expected;
};

int RunSteps(const std::vector<DemoStep>& steps, std::FILE* out) {
  int failures = 0;
  int n = 0;
  for (const auto& step : steps) {
    std::fprintf(out, "\n== %d. %s\n", ++n, step.title.c_str());
    std::fflush(out);
    const int code = step.run();
    if (code != step.expected) {
      std::fprintf(out, "!! step %d ended with exit code %d, expected %d\n", n, code, step.expected);
      ++failures;
    }
  }
  std::fprintf(out, "\nDemo %s.\n", failures ? "FAILED" : "complete: every step gave the expected result");
  return failures ? kExitFailure : kExitOk;
}

std::vector<DemoStep> SecureDemo(Session& s) {
  return {
      {"enroll finger A as alice's right index finger (the first touch is too far right)",
       [&] { return s.enroll("alice", 2, "A", LabelTouches("A", {4})); }, kExitOk},
      {"enroll finger B as bob's left thumb", [&] { return s.enroll("bob", 6, "B", LabelTouches("B")); }, kExitOk},
      {"enroll finger A again, as carol's", [&] { return s.enroll("carol", 1, "A", LabelTouches("A")); },
       kExitDuplicate},
      {"list", [&] { return s.list(); }, kExitOk},
      {"identify finger A", [&] { return s.identify(LabelTouches("A")); }, kExitOk},
      {"verify finger A as alice's right index finger", [&] { return s.verify("alice", 2, LabelTouches("A")); },
       kExitOk},
      {"verify finger A as bob's left thumb", [&] { return s.verify("bob", 6, LabelTouches("A")); },
       kExitNotRecognised},
      {"delete alice", [&] { return s.remove("alice", 0); }, kExitOk},
      {"identify finger A", [&] { return s.identify(LabelTouches("A")); }, kExitNotRecognised},
      {"identify finger B", [&] { return s.identify(LabelTouches("B")); }, kExitOk},
      {"list", [&] { return s.list(); }, kExitOk},
  };
}

// The host unit's demo: the bundled prints of fingers 102 and 101, enrolled from impressions 1-3. Finger 102 is
// recognised from impression 4, a touch its enrollment never saw; of finger 101 the library (with its placeholder
// model data) recognises none of the other bundled impressions, so it is shown by impression 1's centred window.
std::vector<DemoStep> HostDemo(Session& s, SensorSize sensor, std::FILE* err) {
  auto prints = [sensor, err](const std::vector<std::string>& names) -> TouchMaker {
    auto cut = std::make_shared<PrintTouches>();
    std::string error;
    if (!cut->load(names, sensor, &error)) {
      std::fprintf(err, "fpctl: %s\n", error.c_str());
      return nullptr;
    }
    return PrintMaker(cut);
  };
  const std::vector<std::string> finger101{"101_1", "101_2", "101_3"}, finger102{"102_1", "102_2", "102_3"};
  return {
      {"enroll print finger 102 (impressions 1-3) as alice's right index finger",
       [=, &s] { return s.enroll("alice", 2, "102", prints(finger102)); }, kExitOk},
      {"enroll print finger 101 (impressions 1-3) as bob's left thumb",
       [=, &s] { return s.enroll("bob", 6, "101", prints(finger101)); }, kExitOk},
      {"enroll print finger 102 again, as carol's", [=, &s] { return s.enroll("carol", 1, "102", prints(finger102)); },
       kExitDuplicate},
      {"list", [&] { return s.list(); }, kExitOk},
      {"identify print 102_4", [=, &s] { return s.identify(prints({"102_4"})); }, kExitOk},
      {"verify print 102_4 as alice's right index finger", [=, &s] { return s.verify("alice", 2, prints({"102_4"})); },
       kExitOk},
      {"verify print 102_4 as bob's left thumb", [=, &s] { return s.verify("bob", 6, prints({"102_4"})); },
       kExitNotRecognised},
      {"delete alice", [&] { return s.remove("alice", 0); }, kExitOk},
      {"identify print 102_4", [=, &s] { return s.identify(prints({"102_4"})); }, kExitNotRecognised},
      {"identify print 101_1", [=, &s] { return s.identify(prints({"101_1"})); }, kExitOk},
      {"list", [&] { return s.list(); }, kExitOk},
  };
}

// The host unit's settings file and event log for the length of a run.
class HostSettings {
 public:
  bool open(const std::string& dataDir, std::FILE* err) {
    std::string error;
    if (!plat::registry::useFile(kRegistryFile, &error)) {
      std::fprintf(err, "fpctl: the settings file cannot be used: %s\n", error.c_str());
      return false;
    }
    events_ = wbiohost::AppendPrivateFile((std::filesystem::path(dataDir) / kEventLogFile).string(), &error);
    if (!events_) {
      std::fprintf(err, "fpctl: the event log cannot be used: %s\n", error.c_str());
      return false;
    }
    plat::SetEventLogOutputFile(events_);
    return true;
  }
  ~HostSettings() {
    plat::SetEventLogOutputFile(nullptr);
    if (events_) std::fclose(events_);
    plat::registry::reset();
  }

 private:
  std::FILE* events_ = nullptr;
};

}  // namespace

WINBIO_IDENTITY UserIdentity(const std::string& name) {
  const std::string text = "fpctl user:" + name;
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  WINBIO_IDENTITY id{};
  id.Type = WINBIO_ID_TYPE_GUID;
  std::memcpy(&id.Value.TemplateGuid, digest, sizeof(GUID));
  return id;
}

int Run(int argc, char** argv, Environment& env, std::FILE* out, std::FILE* err) {
  Options o;
  bool help = false;
  if (!ParseOptions(argc, argv, &o, &help, err)) return kExitUsage;
  if (help) {
    std::fputs(kUsage, out);
    return kExitOk;
  }
  static const char* const kCommands[] = {"enroll", "identify", "verify", "list", "delete", "demo"};
  if (std::find(std::begin(kCommands), std::end(kCommands), o.command) == std::end(kCommands)) {
    std::fprintf(err, o.command.empty() ? "fpctl: no command (see --help)\n" : "fpctl: unknown command '%s'\n",
                 o.command.c_str());
    return kExitUsage;
  }
  const bool needsUser = o.command == "enroll" || o.command == "verify" || o.command == "delete";
  if (needsUser && o.user.empty()) {
    std::fprintf(err, "fpctl: %s needs --user NAME\n", o.command.c_str());
    return kExitUsage;
  }
  const WINBIO_BIOMETRIC_SUBTYPE finger = static_cast<WINBIO_BIOMETRIC_SUBTYPE>(o.finger < 0 ? 2 : o.finger);
  const bool host = o.unit == Unit::Host;

  // What the touches put on the reader. The host unit's prints are read before anything starts, so that a print
  // that cannot be used is a usage error.
  TouchMaker touches = LabelTouches(o.touch);
  std::string touchFinger = o.touch;
  const bool touching = o.command == "enroll" || o.command == "identify" || o.command == "verify";
  if (host && touching && !o.prints.empty()) {
    auto prints = std::make_shared<PrintTouches>();
    std::string error;
    if (!prints->load(o.prints, o.sensor, &error)) {
      std::fprintf(err, "fpctl: %s\n", error.c_str());
      return kExitUsage;
    }
    touches = PrintMaker(prints);
    touchFinger = prints->finger();
  }

  // The data folder and the folders made in it are the user's alone (0700), whatever the umask.
  if (std::string error; !wbiohost::MakePrivateFolders(o.dataDir, &error)) {
    std::fprintf(err, "fpctl: cannot use %s as the data folder: %s\n", o.dataDir.c_str(), error.c_str());
    return kExitFailure;
  }
  std::error_code ec;
  const std::string root = std::filesystem::absolute(o.dataDir).string();
  plat::SetFilesystemRoot(root);
  std::optional<HostSettings> settings;
  if (host) {
    settings.emplace();
    if (!settings->open(o.dataDir, err)) return kExitFailure;
  }
  Session session(env, out, err);
  const bool demo = o.command == "demo";
  if (demo) {
    // The demo starts from an empty database of its own.
    std::filesystem::remove_all(plat::MapPath(host ? kHostDemoFolder : kDemoFolder), ec);
  }
  const std::u16string database =
      demo ? (host ? kHostDemoDatabase : kDemoDatabase) : (host ? kHostDatabase : kDatabase);
  if (const int opened = session.open(o, database, demo); opened != kExitOk) return opened;
  int code = kExitOk;
  if (demo) {
    code = RunSteps(host ? HostDemo(session, o.sensor, err) : SecureDemo(session), out);
  } else if (o.command == "enroll") {
    code = session.enroll(o.user, finger, touchFinger, touches);
  } else if (o.command == "identify") {
    code = session.identify(touches);
  } else if (o.command == "verify") {
    code = session.verify(o.user, finger, touches);
  } else if (o.command == "list") {
    code = session.list();
  } else {
    code = session.remove(o.user, o.finger < 0 ? 0 : finger);
  }
  session.close();
  if (!demo) session.save();
  return code;
}

}  // namespace fpctl

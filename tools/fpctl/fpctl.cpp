// fpctl's commands (see fpctl.h).
#include "fpctl.h"

#include <openssl/sha.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>

#include "platform/testing.h"

namespace fpctl {

namespace {

// The help text is printed as is. The exit codes it lists are the kExit values that ExitFor and
// the Session methods return, so a change to either must keep the two in step.
constexpr const char* kUsage =
    "Usage: fpctl [--data DIR] [--timeout MS] COMMAND [options]\n"
    "\n"
    "Enrolls, identifies and verifies fingers on the reader through the biometric service host, and keeps the\n"
    "enrollments in a template database under DIR. Here the reader is the simulated one: --touch names the finger\n"
    "that is put on it (any label, e.g. A); without --touch no finger comes and the capture times out.\n"
    "\n"
    "Commands:\n"
    "  enroll   --user NAME [--finger N] --touch LABEL   enroll a finger (several touches, with progress)\n"
    "  identify --touch LABEL                            who is this finger?\n"
    "  verify   --user NAME [--finger N] --touch LABEL   is this finger NAME's finger N?\n"
    "  list                                              the enrollments\n"
    "  delete   --user NAME [--finger N]                 delete one finger, or all of the user's fingers\n"
    "  demo                                              a scripted session in a database of its own: enroll,\n"
    "                                                    identify, verify and delete\n"
    "\n"
    "Options:\n"
    "  --data DIR     where the database and the reader's state live (default $FPCTL_DATA, else ./fpctl-data)\n"
    "  --timeout MS   how long a capture waits for a touch (default 10000)\n"
    "  --finger N     which finger, 1-10: 1-5 right thumb to little finger, 6-10 left (default 2)\n"
    "  --help         this text\n"
    "\n"
    "Exit status: 0 done (enrolled, identified, a match, listed, deleted); 1 not recognised (identify found no\n"
    "one, verify no match); 2 usage error; 3 the finger is enrolled already; 4 no usable touch (timed out,\n"
    "refused, reader busy); 5 no such enrollment; 6 any other failure.\n";

// Index 0 is the fallback for any subtype outside 1 to 10. Indices 1 to 10 follow the --finger
// numbering, so the array must keep exactly eleven entries in this order.
const char* const kFingerNames[] = {"unknown finger", "right thumb", "right index finger", "right middle finger",
                                    "right ring finger", "right little finger", "left thumb", "left index finger",
                                    "left middle finger", "left ring finger", "left little finger"};

// A subtype outside 1 to 10, such as 0 or 11, names "unknown finger" rather than reading past the
// array.
const char* FingerName(WINBIO_BIOMETRIC_SUBTYPE f) { return f >= 1 && f <= 10 ? kFingerNames[f] : kFingerNames[0]; }

// Holds the parsed command line. Each field keeps its default when its option is absent, except
// finger: it stays -1 so that Run can tell "not given" (2 for enroll and verify, every finger for
// delete) from an explicit value.
struct Options {
  std::string dataDir;
  DWORD timeoutMs = 10000;
  std::string command;
  std::string user;
  int finger = -1;  // -1: not given
  std::string touch;
};

// Fills *o from argv and returns false after printing the reason to err on the first bad option.
// --help only sets *help, so the remaining options are still checked. The data folder comes from
// --data, else from FPCTL_DATA when it is set and non-empty, else "fpctl-data". A repeated option
// overwrites its earlier value.
bool ParseOptions(int argc, char** argv, Options* o, bool* help, std::FILE* err) {
  if (const char* env = std::getenv("FPCTL_DATA")) o->dataDir = env;
  if (o->dataDir.empty()) o->dataDir = "fpctl-data";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument as the option's value and advances i so the outer loop skips it. The
    // next argument is taken whatever it is, so "--user --touch" makes "--touch" the user name.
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
      // The *end test rejects trailing text such as "10s". A negative text such as "-5" wraps to a
      // huge unsigned value and fails the upper bound.
      if (v.empty() || *end != '\0' || ms == 0 || ms > 600000) {
        std::fprintf(err, "fpctl: --timeout wants 1 to 600000 ms\n");
        return false;
      }
      o->timeoutMs = static_cast<DWORD>(ms);
    } else if (arg == "--user") {
      if (!value(&o->user)) return false;
      // An empty name is refused, although UserIdentity would still hash it and the book would
      // store a blank name.
      if (o->user.empty()) {
        std::fprintf(err, "fpctl: --user wants a name\n");
        return false;
      }
    } else if (arg == "--finger") {
      if (!value(&v)) return false;
      char* end = nullptr;
      const long f = std::strtol(v.c_str(), &end, 10);
      // The same checks as --timeout apply, so "2x" and "" are rejected. The range matches indices
      // 1 to 10 of kFingerNames.
      if (v.empty() || *end != '\0' || f < 1 || f > 10) {
        std::fprintf(err, "fpctl: --finger wants 1 to 10\n");
        return false;
      }
      o->finger = static_cast<int>(f);
    } else if (arg == "--touch") {
      if (!value(&o->touch)) return false;
    } else if (!arg.empty() && arg[0] != '-' && o->command.empty()) {
      o->command = arg;
    } else {
      std::fprintf(err, "fpctl: unknown option '%s' (see --help)\n", arg.c_str());
      return false;
    }
  }
  return true;
}

// Compares the whole structure byte for byte, so the type and every value byte must agree.
// UserIdentity zero-fills its result before writing the GUID.
bool SameIdentity(const WINBIO_IDENTITY& a, const WINBIO_IDENTITY& b) {
  return std::memcmp(&a, &b, sizeof(a)) == 0;
}

// The names behind the identities, kept beside the database.
class UserBook {
 public:
  // The book is read once when it is built, and a missing file leaves it empty.
  explicit UserBook(std::string path) : path_(std::move(path)) { load(); }
  // Names an identity. Called before its record is stored, so that no record is ever left without its name (a
  // name without a record is never listed: the identity is the name's own). The file is read again first, so
  // that names another fpctl added meanwhile stay, and replaced in one step, so that a crash leaves the old file
  // or the new one.
  void add(const WINBIO_IDENTITY& id, const std::string& name) {
    // load merges the file into names_ without clearing it, so names read earlier stay even if the
    // file has since lost them.
    load();
    // Entries are keyed by the identity's text form, so giving an identity a new name replaces its
    // old one.
    names_[wbiohost::IdentityText(id)] = name;
    // The whole map is written to a sibling ".new" file, which is then renamed over the book.
    const std::string next = path_ + ".new";
    {
      // The inner braces close the stream before the rename, so the text is flushed to disk first.
      std::ofstream out(next, std::ios::trunc);
      for (auto& [guid, n] : names_) out << guid << ' ' << n << '\n';
    }
    std::error_code ec;
    std::filesystem::rename(next, path_, ec);
  }
  // Falls back to the identity's text when the book has no name, so list and identify still show
  // something for an unnamed record.
  std::string name(const WINBIO_IDENTITY& id) const {
    auto it = names_.find(wbiohost::IdentityText(id));
    return it == names_.end() ? wbiohost::IdentityText(id) : it->second;
  }

 private:
  // Each line holds a key without spaces, then whitespace, then the rest of the line as the name,
  // so a name may contain spaces. Reading stops at the first line that does not parse.
  void load() {
    std::ifstream in(path_);
    std::string guid, name;
    while (in >> guid && std::getline(in >> std::ws, name)) names_[guid] = name;
  }

  std::string path_;
  std::map<std::string, std::string> names_;
};

// Maps a unit result to the exit status described in the usage text. Any success code gives
// kExitOk, and every result not listed, such as WINBIO_E_INVALID_OPERATION, gives kExitFailure.
int ExitFor(HRESULT hr) {
  if (SUCCEEDED(hr)) return kExitOk;
  switch (hr) {
    case WINBIO_E_UNKNOWN_ID:
    case WINBIO_E_NO_MATCH:
      return kExitNotRecognised;
    case WINBIO_E_DUPLICATE_ENROLLMENT:
      return kExitDuplicate;
    case WINBIO_E_CANCELED:
    case WINBIO_E_BAD_CAPTURE:
    case WINBIO_E_DEVICE_BUSY:
      return kExitNoTouch;
    case WINBIO_E_DATABASE_NO_SUCH_RECORD:
      return kExitNotFound;
    default:
      return kExitFailure;
  }
}

// One session: the unit, the user book and how touches reach the reader.
class Session {
 public:
  // env_ is held by reference, so the Environment must outlive the session. open must succeed
  // before any command method is called, because they all dereference unit_.
  Session(Environment& env, std::FILE* out, std::FILE* err) : env_(env), out_(out), err_(err) {}

  // Opens the unit on the database at dbPath (a Windows path under the data folder).
  bool open(const Options& o, const std::u16string& dbPath, bool fresh) {
    // The name book sits in the data folder itself, not beside dbPath, so the demo and the regular
    // database share one book.
    book_ = std::make_unique<UserBook>((std::filesystem::path(o.dataDir) / "fpctl-users.txt").string());
    wbiohost::UnitConfig config;
    std::string error;
    // prepare fills the device side of config. The database path, timeout and capture hook are set
    // after it, so they win over anything prepare put there.
    if (!env_.prepare(o.dataDir, fresh, &config, &error)) {
      std::fprintf(err_, "fpctl: the reader is not available: %s\n", error.c_str());
      return false;
    }
    config.databasePath = dbPath;
    config.captureTimeoutMs = o.timeoutMs;
    // The unit calls this hook when a capture waits for a finger, and it is the only path by which
    // a planned touch reaches the reader. With no plan, no finger ever comes and the capture runs
    // to its timeout.
    config.onCapturePending = [this](WINBIO_BIR_PURPOSE) { onPending(); };
    wbiohost::Failure failure;
    HRESULT hr = wbiohost::BiometricUnit::Open(config, &unit_, &failure);
    if (FAILED(hr)) {
      std::fprintf(err_, "fpctl: the biometric unit did not start: %s: %s\n", failure.step.c_str(),
                   wbiohost::ResultName(hr).c_str());
      return false;
    }
    return true;
  }
  // Checks unit_ first, so it also works when no unit was opened.
  void close() {
    if (unit_) unit_->Close();
    unit_.reset();
  }

  // Enrolls; the touches come from finger, the first ones refused with the given image states.
  int enroll(const std::string& user, WINBIO_BIOMETRIC_SUBTYPE finger, const std::string& label,
             std::deque<std::uint8_t> refusedStates = {}) {
    // The identity depends on the name alone, so enrolling the same name again targets the same
    // identity.
    const WINBIO_IDENTITY id = UserIdentity(user);
    // needed is the number of good touches the unit asks for. It sets the announced count and
    // decides when moreData drops to 0.
    const unsigned needed = unit_->SampleHint();
    unsigned accepted = 0;
    // Called once per capture. Refused states are used first, each with moreData 1. After that,
    // moreData stays 1 until the touch that would bring accepted up to needed. With needed 4 and
    // one refused state: the refused touch comes first, then good touches at accepted 0, 1 and 2
    // get 1, and the one at accepted 3 gets 0.
    plan_ = [&]() {
      // An empty label puts no finger on the reader, so the capture waits out its timeout.
      if (label.empty()) return std::optional<Touch>();
      Touch t{label, 0, 0};
      if (!refusedStates.empty()) {
        t.state = refusedStates.front();
        refusedStates.pop_front();
        t.moreData = 1;
      } else {
        t.moreData = accepted + 1 < needed ? 1 : 0;
      }
      return std::optional<Touch>(t);
    };
    std::fprintf(out_, "Enrolling %s's %s: touch the sensor %u times.\n", user.c_str(), FingerName(finger), needed);
    // The name is added before Enroll so that every stored record has a name. If enrollment then
    // fails, the name stays, but list shows only records.
    book_->add(id, user);
    wbiohost::EnrollOutcome outcome;
    HRESULT hr = unit_->Enroll(id, finger, [&](const wbiohost::EnrollProgress& p) {
      accepted = p.accepted;
      if (p.rejected) {
        std::fprintf(out_, "  touch refused: %s\n", wbiohost::RejectHint(p.rejectDetail));
      } else if (p.needed) {
        std::fprintf(out_, "  touch %u of %u accepted\n", p.accepted, p.needed);
      } else {
        std::fprintf(out_, "  touch %u accepted\n", p.accepted);
      }
      std::fflush(out_);
    }, &outcome);
    // Cleared right after Enroll because the plan refers to this call's locals by reference, and
    // no later capture may call it.
    plan_ = nullptr;
    if (hr == WINBIO_E_DUPLICATE_ENROLLMENT) {
      std::fprintf(out_, "This finger is enrolled already, as %s's %s.\n", book_->name(outcome.duplicate).c_str(),
                   FingerName(outcome.duplicateSubFactor));
    } else if (hr == WINBIO_E_INVALID_OPERATION) {
      std::fprintf(out_, "%s has a finger enrolled already: the reader keeps one finger per user (delete it "
                   "first to enroll another).\n", user.c_str());
    } else if (FAILED(hr)) {
      report("enrollment", hr);
    } else {
      // The environment learns the label's new identity only on success, so a failed or duplicate
      // enrollment leaves its bindings as they were.
      env_.enrolled(label, id);
      std::fprintf(out_, "Enrolled %s's %s.\n", user.c_str(), FingerName(finger));
    }
    return ExitFor(hr);
  }

  // On success, *who receives the book's name for the identity; on any failure it is left
  // untouched.
  int identify(const std::string& label, std::string* who = nullptr) {
    planSimple(label);
    WINBIO_IDENTITY id{};
    WINBIO_BIOMETRIC_SUBTYPE finger = 0;
    WINBIO_REJECT_DETAIL reject = 0;
    HRESULT hr = unit_->Identify(&id, &finger, &reject);
    plan_ = nullptr;
    if (SUCCEEDED(hr)) {
      std::fprintf(out_, "Identified %s (%s).\n", book_->name(id).c_str(), FingerName(finger));
      if (who) *who = book_->name(id);
    } else if (hr == WINBIO_E_UNKNOWN_ID) {
      std::fprintf(out_, "Not recognised: no enrollment matches this finger.\n");
    } else {
      report("identification", hr, reject);
    }
    return ExitFor(hr);
  }

  // A no comes back in two forms: a success with match false, or a WINBIO_E_NO_MATCH result. Both
  // print the same line and give kExitNotRecognised.
  int verify(const std::string& user, WINBIO_BIOMETRIC_SUBTYPE finger, const std::string& label) {
    planSimple(label);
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

  // Reads every record in one call. An empty database prints "No enrollments." and still returns
  // kExitOk.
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
      // Another finger of the same user is only counted, so the environment keeps the identity
      // while any of its records remain.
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
    // The environment is told the identity is gone only when none of its records remain. The name
    // stays in the book.
    if (left == 0) env_.removed(id);
    return kExitOk;
  }

  // Lets the environment keep its state. Run calls this after close, and never for the demo.
  void save() { env_.save(); }

 private:
  // Identify and verify need one touch, so the plan returns the same label on every call, or
  // nothing for an empty label. The lambda copies label so it outlives the caller's string.
  void planSimple(const std::string& label) {
    plan_ = [label]() { return label.empty() ? std::optional<Touch>() : std::optional<Touch>(Touch{label, 0, 0}); };
  }
  // Runs inside the unit's capture. With no plan, as between operations, it does nothing, and an
  // empty result from the plan puts no finger on the reader.
  void onPending() {
    if (!plan_) return;
    if (auto t = plan_()) env_.touch(*t);
  }
  // The expected touch outcomes go to out_ as plain messages. Any other result is an error on
  // err_, naming the step the unit last recorded as failing.
  void report(const char* what, HRESULT hr, WINBIO_REJECT_DETAIL reject = 0) {
    switch (hr) {
      case WINBIO_E_CANCELED:
        std::fprintf(out_, "No finger came: the %s was cancelled.\n", what);
        break;
      case WINBIO_E_BAD_CAPTURE:
        std::fprintf(out_, "The touch was refused: %s.\n", wbiohost::RejectHint(reject));
        break;
      case WINBIO_E_DEVICE_BUSY:
        std::fprintf(out_, "The reader is busy; try again.\n");
        break;
      default:
        std::fprintf(err_, "fpctl: the %s failed: %s: %s\n", what, unit_->lastFailure().step.c_str(),
                     wbiohost::ResultName(hr).c_str());
        break;
    }
  }

  Environment& env_;
  std::FILE* out_;
  std::FILE* err_;
  // Null until open succeeds, and again after close.
  std::unique_ptr<wbiohost::BiometricUnit> unit_;
  std::unique_ptr<UserBook> book_;
  // Set only for the length of one operation.
  std::function<std::optional<Touch>()> plan_;
};

// These are Windows paths resolved under the data folder once Run has set the filesystem root. The
// demo's database has a folder of its own so that it can be removed whole.
const std::u16string kDatabase = u"C:\\ProgramData\\veltrix\\fpctl\\templates.dat";
const char kDemoFolder[] = "C:\\ProgramData\\veltrix\\fpctl\\demo";
const std::u16string kDemoDatabase = u"C:\\ProgramData\\veltrix\\fpctl\\demo\\templates.dat";

// Runs every step even after one fails, comparing each exit code with the expected one. The steps
// share the session and its database, so each depends on the ones before it: the third enrollment
// is a duplicate only because the first stored the same label. Returns kExitFailure if any step
// differed.
int RunDemo(Session& s, std::FILE* out) {
  struct Step {
    const char* title;
    std::function<int()> run;
    int expected;
  };
  // The step lambdas capture s by reference. The array lives only for this call.
  const Step steps[] = {
      {"enroll finger A as alice's right index finger (the first touch is too far right)",
       [&] { return s.enroll("alice", 2, "A", {4}); }, kExitOk},
      {"enroll finger B as bob's left thumb", [&] { return s.enroll("bob", 6, "B"); }, kExitOk},
      {"enroll finger A again, as carol's", [&] { return s.enroll("carol", 1, "A"); }, kExitDuplicate},
      {"list", [&] { return s.list(); }, kExitOk},
      {"identify finger A", [&] { return s.identify("A"); }, kExitOk},
      {"verify finger A as alice's right index finger", [&] { return s.verify("alice", 2, "A"); }, kExitOk},
      {"verify finger A as bob's left thumb", [&] { return s.verify("bob", 6, "A"); }, kExitNotRecognised},
      {"delete alice", [&] { return s.remove("alice", 0); }, kExitOk},
      {"identify finger A", [&] { return s.identify("A"); }, kExitNotRecognised},
      {"identify finger B", [&] { return s.identify("B"); }, kExitOk},
      {"list", [&] { return s.list(); }, kExitOk},
  };
  int failures = 0;
  int n = 0;
  for (const auto& step : steps) {
    std::fprintf(out, "\n== %d. %s\n", ++n, step.title);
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

}  // namespace

// The same name always yields the same identity: the first 16 bytes of SHA-256 over "fpctl user:"
// plus the name fill the GUID, and the rest of the structure stays zero.
WINBIO_IDENTITY UserIdentity(const std::string& name) {
  const std::string text = "fpctl user:" + name;
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  WINBIO_IDENTITY id{};
  id.Type = WINBIO_ID_TYPE_GUID;
  std::memcpy(&id.Value.TemplateGuid, digest, sizeof(GUID));
  return id;
}

// Every option is checked before anything touches the disk, so a usage error (exit 2) creates no
// data folder. After that, Run sets the filesystem root, clears the demo folder, opens the
// session, runs the command, then closes and saves.
int Run(int argc, char** argv, Environment& env, std::FILE* out, std::FILE* err) {
  Options o;
  bool help = false;
  if (!ParseOptions(argc, argv, &o, &help, err)) return kExitUsage;
  // Help returns before the command is checked, so "fpctl --help bogus" still prints the usage.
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
  // identify, list and demo take no user, and a --user given to them is ignored.
  const bool needsUser = o.command == "enroll" || o.command == "verify" || o.command == "delete";
  if (needsUser && o.user.empty()) {
    std::fprintf(err, "fpctl: %s needs --user NAME\n", o.command.c_str());
    return kExitUsage;
  }
  const WINBIO_BIOMETRIC_SUBTYPE finger = static_cast<WINBIO_BIOMETRIC_SUBTYPE>(o.finger < 0 ? 2 : o.finger);

  std::error_code ec;
  // create_directories also succeeds when the folder already exists, so only a real error stops
  // the run.
  std::filesystem::create_directories(o.dataDir, ec);
  if (ec) {
    std::fprintf(err, "fpctl: cannot use %s as the data folder: %s\n", o.dataDir.c_str(), ec.message().c_str());
    return kExitFailure;
  }
  // The root is made absolute so that it does not depend on how a relative path is resolved later.
  const std::string root = std::filesystem::absolute(o.dataDir).string();
  plat::SetFilesystemRoot(root);
  Session session(env, out, err);
  const bool demo = o.command == "demo";
  // The removal's error is not checked, so a missing demo folder does not stop the demo.
  if (demo) {
    // The demo starts from an empty database of its own.
    std::filesystem::remove_all(plat::MapPath(kDemoFolder), ec);
  }
  // fresh is true only for the demo, so the environment starts without its kept state.
  if (!session.open(o, demo ? kDemoDatabase : kDatabase, demo)) return kExitFailure;
  int code = kExitOk;
  if (demo) {
    code = RunDemo(session, out);
  } else if (o.command == "enroll") {
    code = session.enroll(o.user, finger, o.touch);
  } else if (o.command == "identify") {
    code = session.identify(o.touch);
  } else if (o.command == "verify") {
    code = session.verify(o.user, finger, o.touch);
  } else if (o.command == "list") {
    code = session.list();
  } else {
    // Without --finger, 0 is passed and every finger of the user is deleted; an explicit --finger
    // deletes just that one.
    code = session.remove(o.user, o.finger < 0 ? 0 : finger);
  }
  // The unit is closed before the environment saves, so the saved state follows the finished
  // operation.
  session.close();
  // The demo's state is never saved, which keeps the regular reader state apart from it.
  if (!demo) session.save();
  return code;
}

}  // namespace fpctl

// The service host against the small fake adapter libraries: the order of the calls, the table checks, the
// undoing of a failed start, enrollment with its progress, duplicates, identify, verify, delete, list,
// time-outs, busy readers and power events.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/scratch_root.h"
#include "platform/testing.h"
#include "wbiohost/wbiohost.h"

namespace wbiohost_test {

namespace {

using wbiohost::BiometricUnit;
using wbiohost::EnrollOutcome;
using wbiohost::EnrollProgress;
using wbiohost::Failure;
using wbiohost::UnitConfig;
using Lines = std::vector<std::string>;

WINBIO_IDENTITY GuidIdentity(ULONG n) {
  WINBIO_IDENTITY id{};
  id.Type = WINBIO_ID_TYPE_GUID;
  id.Value.TemplateGuid = GUID{n, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
  return id;
}

bool SameIdentity(const WINBIO_IDENTITY& a, const WINBIO_IDENTITY& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

class HostTest : public ::testing::Test {
 protected:
  using Control = void (*)(const char*, long);

  void SetUp() override {
    const char* paths[] = {FAKE_SENSOR_LIBRARY, FAKE_ENGINE_LIBRARY, FAKE_STORAGE_LIBRARY};
    for (int i = 0; i < 3; ++i) {
      // Held for the whole test, so that the fakes' state (touches, databases) outlives a unit.
      libraries_[i] = dlopen(paths[i], RTLD_NOW | RTLD_LOCAL);
      ASSERT_NE(libraries_[i], nullptr) << dlerror();
      controls_[i] = reinterpret_cast<Control>(dlsym(libraries_[i], "FakeControl"));
      ASSERT_NE(controls_[i], nullptr);
      controls_[i]("reset", 0);
    }
    config.sensor = {FAKE_SENSOR_LIBRARY, wbiohost::kSecureSensorId};
    config.engine = {FAKE_ENGINE_LIBRARY, wbiohost::kSecureEngineId};
    config.storage = {FAKE_STORAGE_LIBRARY, wbiohost::kStorageId};
    config.captureTimeoutMs = 2000;
  }
  void TearDown() override {
    unit.reset();
    for (auto* l : libraries_) {
      if (l) dlclose(l);
    }
  }

  HRESULT open() {
    config.device = device.open();
    Failure failure;
    HRESULT hr = BiometricUnit::Open(config, &unit, &failure);
    lastOpenFailure = failure;
    return hr;
  }
  void sensor(const char* what, long value) { controls_[0](what, value); }
  void engine(const char* what, long value) { controls_[1](what, value); }
  void storage(const char* what, long value) { controls_[2](what, value); }
  void touches(int label, int count) {
    for (int i = 0; i < count; ++i) sensor("touch", label);
  }

  // The fakes' calls seen since the capture started, without the prefix.
  Lines calls() const {
    Lines out;
    for (auto& line : log.lines()) {
      if (line.rfind("fake ", 0) == 0) out.push_back(line.substr(5, line.size() - 6));
    }
    return out;
  }
  std::size_t count(const Lines& lines, const std::string& call) const {
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), call));
  }

  HRESULT enroll(const WINBIO_IDENTITY& id, WINBIO_BIOMETRIC_SUBTYPE sf, int label, EnrollOutcome* outcome = nullptr,
                 std::vector<EnrollProgress>* steps = nullptr) {
    touches(label, 3);
    return unit->Enroll(
        id, sf,
        [&](const EnrollProgress& p) {
          if (steps) steps->push_back(p);
        },
        outcome);
  }

  plat::FakeDevice device;
  plat::DebugCapture log;
  UnitConfig config;
  std::unique_ptr<BiometricUnit> unit;
  Failure lastOpenFailure;

 private:
  void* libraries_[3] = {};
  Control controls_[3] = {};
};

TEST_F(HostTest, StartAndShutDownRunInTheFrameworksOrder) {
  ASSERT_EQ(open(), S_OK) << lastOpenFailure.step;
  unit->Close();
  const Lines expected = {"sensor.Attach",          "engine.Attach",
                          "storage.Attach",         "engine.QueryIndexVectorSize",
                          "storage.OpenDatabase",   "storage.CreateDatabase",
                          "sensor.PipelineInit",    "engine.PipelineInit",
                          "storage.PipelineInit",   "sensor.Activate",
                          "engine.Activate",        "storage.Activate",
                          "sensor.Deactivate",      "engine.Deactivate",
                          "storage.Deactivate",     "sensor.PipelineCleanup",
                          "engine.PipelineCleanup", "storage.PipelineCleanup",
                          "storage.CloseDatabase",  "storage.Detach",
                          "engine.Detach",          "sensor.Detach"};
  EXPECT_EQ(calls(), expected);
  // The database exists now: the next start opens it and creates nothing.
  log.clear();
  ASSERT_EQ(open(), S_OK);
  const Lines second = calls();
  EXPECT_EQ(count(second, "storage.OpenDatabase"), 1u);
  EXPECT_EQ(count(second, "storage.CreateDatabase"), 0u);
}

TEST_F(HostTest, TablesThatDoNotFitAreRefusedBeforeAnyAttach) {
  struct Case {
    const char* name;
    void (*change)(UnitConfig&);
  };
  const Case cases[] = {
      {"wrong sensor id", [](UnitConfig& c) { c.sensor.id = wbiohost::kSecureEngineId; }},
      {"wrong storage id", [](UnitConfig& c) { c.storage.id = GUID{}; }},
      // A library in the wrong role has no query of that role.
      {"engine library as sensor", [](UnitConfig& c) { c.sensor.library = FAKE_ENGINE_LIBRARY; }},
      {"sensor table as engine", [](UnitConfig& c) { c.engine.library = FAKE_SENSOR_LIBRARY; }},
      {"missing library", [](UnitConfig& c) { c.storage.library = "/nonexistent/libnothing.so"; }},
  };
  for (const auto& c : cases) {
    UnitConfig saved = config;
    c.change(config);
    log.clear();
    EXPECT_EQ(open(), WINBIO_E_CONFIGURATION_FAILURE) << c.name;
    EXPECT_EQ(unit, nullptr);
    EXPECT_FALSE(lastOpenFailure.step.empty());
    EXPECT_TRUE(calls().empty()) << c.name;
    config = saved;
  }
}

TEST_F(HostTest, AFailedStartUndoesWhatItDidInReverse) {
  engine("fail:PipelineInit", static_cast<long>(E_UNEXPECTED));
  EXPECT_EQ(open(), E_UNEXPECTED);
  EXPECT_EQ(unit, nullptr);
  EXPECT_EQ(lastOpenFailure.step, "engine PipelineInit");
  const Lines expected = {
      "sensor.Attach",          "engine.Attach",          "storage.Attach",      "engine.QueryIndexVectorSize",
      "storage.OpenDatabase",   "storage.CreateDatabase", "sensor.PipelineInit", "engine.PipelineInit",
      "sensor.PipelineCleanup", "storage.CloseDatabase",  "storage.Detach",      "engine.Detach",
      "sensor.Detach"};
  EXPECT_EQ(calls(), expected);

  engine("reset", 0);
  storage("fail:Attach", static_cast<long>(E_OUTOFMEMORY));
  log.clear();
  EXPECT_EQ(open(), E_OUTOFMEMORY);
  const Lines attachOnly = {"sensor.Attach", "engine.Attach", "storage.Attach", "engine.Detach", "sensor.Detach"};
  EXPECT_EQ(calls(), attachOnly);
}

// Another process may make the database between this start's open and its creation: a creation that lost opens
// what the other made, one that then finds it gone again creates it, and a database that keeps appearing and
// vanishing is busy. Other failures of the open and the creation stop the start as before.
TEST_F(HostTest, AStartThatLosesTheCreationRaceOpensWhatTheOtherProcessMade) {
  struct Case {
    const char* control;
    long value;
    HRESULT result;
    const char* step;  // of a failure
    std::size_t opens, creates;
  };
  const Case cases[] = {
      {"raced", 1, S_OK, "", 2, 1},
      {"fail:CreateDatabase", static_cast<long>(WINBIO_E_DATABASE_ALREADY_EXISTS), WINBIO_E_DATABASE_LOCKED,
       "storage CreateDatabase", 4, 4},
      {"fail:CreateDatabase", static_cast<long>(WINBIO_E_DATABASE_CANT_CREATE), WINBIO_E_DATABASE_CANT_CREATE,
       "storage CreateDatabase", 1, 1},
      {"locked:OpenDatabase", 1, WINBIO_E_DATABASE_LOCKED, "storage OpenDatabase", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.control) + " " + std::to_string(c.value));
    unit.reset();
    storage("reset", 0);
    storage(c.control, c.value);
    log.clear();
    ASSERT_EQ(open(), c.result);
    const Lines seen = calls();
    EXPECT_EQ(count(seen, "storage.OpenDatabase"), c.opens);
    EXPECT_EQ(count(seen, "storage.CreateDatabase"), c.creates);
    if (FAILED(c.result)) {
      EXPECT_EQ(unit, nullptr);
      EXPECT_EQ(lastOpenFailure.step, c.step);
      EXPECT_EQ(lastOpenFailure.result, c.result);
      EXPECT_EQ(count(seen, "storage.CloseDatabase"), 0u);
      continue;
    }
    std::vector<wbiohost::RecordInfo> records;
    ASSERT_EQ(unit->List(&records), S_OK);
    EXPECT_TRUE(records.empty());
  }
}

// Processes starting on one new folder at once, over the real storage: each opens the database (whichever made
// it) or says it is busy; none fails, and the database they leave opens and is empty.
TEST_F(HostTest, ProcessesStartingOnANewFolderAtOnceOpenOneDatabase) {
  constexpr int kProcesses = 8;
  constexpr int kRounds = 15;
  plat::ScratchRoot scratch("wbiohost-race");
  setenv("FP_ROOT", scratch.path().c_str(), 1);  // for a storage library with a platform layer of its own
  config.storage = {SECURESTORE_LIBRARY, wbiohost::kStorageId};
  std::map<std::string, int> outcomes;
  for (int round = 0; round < kRounds; ++round) {
    std::filesystem::remove_all(scratch.path() / "C");
    int start[2], results[2];
    ASSERT_EQ(pipe(start), 0);
    ASSERT_EQ(pipe(results), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        close(start[1]);
        close(results[0]);
        char go = 0;
        (void)!read(start[0], &go, 1);  // every process is made before any starts
        const HRESULT hr = open();
        std::vector<wbiohost::RecordInfo> records;
        const HRESULT listed = SUCCEEDED(hr) ? unit->List(&records) : hr;
        const std::string line = (SUCCEEDED(hr) ? "opened " + wbiohost::ResultName(listed)
                                                : lastOpenFailure.step + ": " + wbiohost::ResultName(hr)) +
                                 "\n";
        (void)!write(results[1], line.data(), line.size());
        unit.reset();
        _exit(0);
      }
      children.push_back(child);
    }
    close(start[0]);
    close(results[1]);
    close(start[1]);  // go
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = read(results[0], buffer, sizeof buffer)) > 0;)
      text.append(buffer, static_cast<std::size_t>(n));
    close(results[0]);
    for (pid_t child : children) {
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
    }
    std::istringstream lines(text);
    int seen = 0;
    for (std::string line; std::getline(lines, line); ++seen) ++outcomes[line];
    EXPECT_EQ(seen, kProcesses) << text;
    // What they leave is one sound, empty database.
    ASSERT_EQ(open(), S_OK) << lastOpenFailure.step << ": " << wbiohost::ResultName(lastOpenFailure.result);
    std::vector<wbiohost::RecordInfo> records;
    EXPECT_EQ(unit->List(&records), S_OK);
    EXPECT_TRUE(records.empty());
    unit.reset();
  }
  unsetenv("FP_ROOT");
  std::string all;
  bool fine = true;
  for (const auto& [line, n] : outcomes) {
    all += "\n  " + std::to_string(n) + " x " + line;
    fine = fine && (line == "opened S_OK" || line.ends_with(": WINBIO_E_DATABASE_LOCKED"));
  }
  EXPECT_TRUE(fine) << "starts:" << all;
}

// An adapter that refuses to start says why in the event log. The failed start names the errors its adapters
// reported (not their warnings), and every record written while the unit started reaches the event log, in order,
// whether the start failed or not.
TEST_F(HostTest, AFailedStartNamesTheErrorsItsAdaptersReported) {
  struct Case {
    HRESULT attach;
    const char* reason;
  };
  const Case cases[] = {{E_FAIL, "the library did not start; nor did the rest"}, {S_OK, ""}};
  std::FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  plat::SetEventLogOutputFile(stream);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    unit.reset();
    engine("reset", 0);
    engine("report:Attach:a setting is out of range", EVENTLOG_WARNING_TYPE);
    engine("report:Attach:the library did not start", EVENTLOG_ERROR_TYPE);
    engine("report:Attach:nor did the rest", EVENTLOG_ERROR_TYPE);
    engine("fail:Attach", static_cast<long>(c.attach));
    std::rewind(stream);
    ASSERT_EQ(ftruncate(fileno(stream), 0), 0);
    EXPECT_EQ(open(), c.attach);
    EXPECT_EQ(lastOpenFailure.reason, c.reason);
    if (FAILED(c.attach)) {
      EXPECT_EQ(lastOpenFailure.step, "engine Attach");
    }
    std::fflush(stream);
    std::rewind(stream);
    std::string written;
    for (char line[256]; std::fgets(line, sizeof line, stream);) written += line;
    EXPECT_EQ(written,
              "[event] fakeAdapter type=2 category=0 id=0x1 | a setting is out of range\n"
              "[event] fakeAdapter type=1 category=0 id=0x1 | the library did not start\n"
              "[event] fakeAdapter type=1 category=0 id=0x1 | nor did the rest\n");
  }
  plat::SetEventLogOutputFile(nullptr);
  std::fclose(stream);
}

// hostmatcher on a processor without an instruction set its library needs: the unit does not start, and the
// failure says why, as the library told it; the event log has it too.
TEST_F(HostTest, AnEngineOnAProcessorItCannotUseSaysWhyItDidNotStart) {
  std::FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  plat::SetEventLogOutputFile(stream);
  config.engine = {HOSTMATCHER_WITHOUT_POPCNT, wbiohost::kHostEngineId};
  device.setHandler([](const plat::FakeDevice::Request&) { return plat::FakeDevice::Reply::Output({80, 128}); });
  const HRESULT hr = open();
  plat::SetEventLogOutputFile(nullptr);
  std::rewind(stream);
  std::string written;
  for (char line[512]; std::fgets(line, sizeof line, stream);) written += line;
  std::fclose(stream);
  if (SUCCEEDED(hr)) GTEST_SKIP() << "this build of the library assumes no POPCNT";
  const std::string why =
      "the algorithm library did not start: the processor lacks POPCNT, which this build of the library needs";
  EXPECT_EQ(hr, E_FAIL);
  EXPECT_EQ(lastOpenFailure.step, "engine Attach");
  EXPECT_EQ(lastOpenFailure.reason, why);
  EXPECT_NE(written.find("[event] veltFp type=1 category=2 id=0x50000 | " + why + "\n"), std::string::npos) << written;
}

TEST_F(HostTest, TheEngineFindsTheDatabaseOpenAtPipelineInit) {
  // The fake engine refuses PipelineInit without an open database, as the secure engine needs one.
  ASSERT_EQ(open(), S_OK) << lastOpenFailure.step;
  EXPECT_NE(unit->pipeline()->StorageHandle, INVALID_HANDLE_VALUE);
  EXPECT_EQ(unit->pipeline()->EngineHandle, INVALID_HANDLE_VALUE);
}

TEST_F(HostTest, EnrollmentReportsEachTouchAndNeverClearsBetweenCaptures) {
  ASSERT_EQ(open(), S_OK);
  sensor("touch", 5);
  sensor("reject", WINBIO_FP_TOO_LOW);
  touches(5, 2);
  log.clear();
  std::vector<EnrollProgress> steps;
  EnrollOutcome outcome;
  ASSERT_EQ(unit->Enroll(
                GuidIdentity(1), 2, [&](const EnrollProgress& p) { steps.push_back(p); }, &outcome),
            S_OK);
  EXPECT_EQ(outcome.accepted, 3u);
  EXPECT_EQ(outcome.rejected, 1u);
  ASSERT_EQ(steps.size(), 4u);
  EXPECT_EQ(steps[0].accepted, 1u);
  EXPECT_EQ(steps[0].needed, 3u);
  EXPECT_EQ(steps[0].result, WINBIO_I_MORE_DATA);
  EXPECT_TRUE(steps[1].rejected);
  EXPECT_EQ(steps[1].rejectDetail, WINBIO_FP_TOO_LOW);
  EXPECT_EQ(steps[1].accepted, 1u);
  EXPECT_EQ(steps[3].accepted, 3u);
  EXPECT_EQ(steps[3].result, S_OK);

  const Lines seen = calls();
  auto at = [&](const std::string& call) { return std::find(seen.begin(), seen.end(), call) - seen.begin(); };
  // ClearContext of all three first, then the enrollment; none of them again until the commit.
  EXPECT_LT(at("sensor.ClearContext"), at("engine.CreateEnrollment"));
  EXPECT_LT(at("storage.ClearContext"), at("engine.CreateEnrollment"));
  EXPECT_EQ(count(seen, "engine.ClearContext"), 1u);
  EXPECT_EQ(count(seen, "sensor.ClearContext"), 1u);
  EXPECT_EQ(count(seen, "engine.UpdateEnrollment"), 3u);  // the refused touch is not offered to the engine
  EXPECT_EQ(count(seen, "sensor.StartCapture"), 4u);
  EXPECT_LT(at("engine.CheckForDuplicate"), at("engine.CommitEnrollment"));
  EXPECT_LT(at("engine.SetEnrollmentParameters"), at("engine.CreateEnrollment"));

  std::vector<wbiohost::RecordInfo> records;
  ASSERT_EQ(unit->List(&records), S_OK);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(SameIdentity(records[0].identity, GuidIdentity(1)));
  EXPECT_EQ(records[0].subFactor, 2);
}

TEST_F(HostTest, ADuplicateFingerIsDiscardedAndNamesTheFirstEnrollment) {
  ASSERT_EQ(open(), S_OK);
  ASSERT_EQ(enroll(GuidIdentity(1), 2, 7), S_OK);
  log.clear();
  EnrollOutcome outcome;
  EXPECT_EQ(enroll(GuidIdentity(2), 6, 7, &outcome), WINBIO_E_DUPLICATE_ENROLLMENT);
  EXPECT_TRUE(SameIdentity(outcome.duplicate, GuidIdentity(1)));
  EXPECT_EQ(outcome.duplicateSubFactor, 2);
  const Lines seen = calls();
  EXPECT_EQ(count(seen, "engine.DiscardEnrollment"), 1u);
  EXPECT_EQ(count(seen, "engine.CommitEnrollment"), 0u);
  std::vector<wbiohost::RecordInfo> records;
  ASSERT_EQ(unit->List(&records), S_OK);
  EXPECT_EQ(records.size(), 1u);
}

TEST_F(HostTest, FailuresDuringEnrollmentDiscardIt) {
  struct Case {
    const char* control;
    HRESULT result;
    const char* step;
  };
  const Case cases[] = {
      {"fail:CommitEnrollment", WINBIO_E_DATABASE_FULL, "engine CommitEnrollment"},
      {"fail:UpdateEnrollment", WINBIO_E_DEVICE_FAILURE, "engine UpdateEnrollment"},
      {"fail:CheckForDuplicate", WINBIO_E_DATABASE_READ_ERROR, "engine CheckForDuplicate"},
  };
  ASSERT_EQ(open(), S_OK);
  for (const auto& c : cases) {
    engine("reset", 0);
    sensor("reset", 0);
    engine(c.control, static_cast<long>(c.result));
    log.clear();
    EXPECT_EQ(enroll(GuidIdentity(3), 1, 9), c.result) << c.control;
    EXPECT_EQ(unit->lastFailure().step, c.step);
    EXPECT_EQ(count(calls(), "engine.DiscardEnrollment"), 1u) << c.control;
  }
  engine("reset", 0);
  std::vector<wbiohost::RecordInfo> records;
  ASSERT_EQ(unit->List(&records), S_OK);
  EXPECT_TRUE(records.empty());
  // A create that fails is discarded too (an engine may have opened it before refusing).
  engine("fail:CreateEnrollment", static_cast<long>(WINBIO_E_DATABASE_FULL));
  log.clear();
  EXPECT_EQ(unit->Enroll(GuidIdentity(3), 1, nullptr, nullptr), WINBIO_E_DATABASE_FULL);
  EXPECT_EQ(count(calls(), "engine.DiscardEnrollment"), 1u);
  EXPECT_EQ(count(calls(), "sensor.StartCapture"), 0u);
}

// The database held by another process when the touches are all taken: the duplicate check and the commit are
// tried again, the touches kept, until the bound; past it the enrollment is discarded with the storage's code.
// (The refusals that end within the bound have a bound that no loaded machine reaches; the last case's refusals
// outlast any.)
TEST_F(HostTest, ALockedDatabaseIsWaitedForOnceTheTouchesAreTaken) {
  struct Case {
    const char* control;
    long locked;
    DWORD boundMs;
    HRESULT result;
    std::size_t checks, commits;
  };
  const Case cases[] = {
      {"locked:CheckForDuplicate", 3, 600000, S_OK, 4, 1},
      {"locked:CommitEnrollment", 2, 600000, S_OK, 1, 3},
      {"locked:CommitEnrollment", 100000, 500, WINBIO_E_DATABASE_LOCKED, 1, 0},
  };
  ULONG n = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.control);
    unit.reset();
    config.lockedRetryMs = c.boundMs;
    ASSERT_EQ(open(), S_OK);
    engine("reset", 0);
    sensor("reset", 0);
    engine(c.control, c.locked);
    log.clear();
    const WINBIO_IDENTITY id = GuidIdentity(++n);
    EXPECT_EQ(enroll(id, 1, static_cast<int>(n)), c.result);
    const Lines seen = calls();
    EXPECT_EQ(count(seen, "sensor.StartCapture"), 3u);  // no touch asked for again
    EXPECT_EQ(count(seen, "engine.CheckForDuplicate"), c.checks);
    if (c.commits != 0) {
      EXPECT_EQ(count(seen, "engine.CommitEnrollment"), c.commits);
    }
    EXPECT_EQ(count(seen, "engine.DiscardEnrollment"), SUCCEEDED(c.result) ? 0u : 1u);
    std::vector<wbiohost::RecordInfo> records;
    ASSERT_EQ(unit->List(&records), S_OK);
    EXPECT_EQ(std::count_if(records.begin(), records.end(),
                            [&](const wbiohost::RecordInfo& r) { return SameIdentity(r.identity, id); }),
              SUCCEEDED(c.result) ? 1 : 0);
  }
}

TEST_F(HostTest, IdentifyVerifyDeleteAndList) {
  ASSERT_EQ(open(), S_OK);
  const WINBIO_IDENTITY x = GuidIdentity(10);
  const WINBIO_IDENTITY y = GuidIdentity(20);
  ASSERT_EQ(enroll(x, 2, 1), S_OK);  // finger A (label 1) of X
  ASSERT_EQ(enroll(y, 3, 2), S_OK);  // finger B (label 2) of Y

  WINBIO_IDENTITY found{};
  WINBIO_BIOMETRIC_SUBTYPE sf = 0;
  WINBIO_REJECT_DETAIL reject = 0;
  sensor("touch", 1);
  ASSERT_EQ(unit->Identify(&found, &sf, &reject), S_OK);
  EXPECT_TRUE(SameIdentity(found, x));
  EXPECT_EQ(sf, 2);

  bool match = false;
  sensor("touch", 1);
  EXPECT_EQ(unit->Verify(x, 2, &match, &reject), S_OK);
  EXPECT_TRUE(match);
  sensor("touch", 1);
  EXPECT_EQ(unit->Verify(y, 3, &match, &reject), S_OK);
  EXPECT_FALSE(match);

  log.clear();
  ASSERT_EQ(unit->Delete(x, 2), S_OK);
  EXPECT_EQ(calls(),
            (Lines{"sensor.ClearContext", "engine.ClearContext", "storage.ClearContext", "storage.DeleteRecord"}));
  EXPECT_EQ(unit->Delete(x, 2), WINBIO_E_DATABASE_NO_SUCH_RECORD);
  sensor("touch", 1);
  EXPECT_EQ(unit->Identify(&found, &sf, &reject), WINBIO_E_UNKNOWN_ID);
  EXPECT_EQ(found.Type, WINBIO_ID_TYPE_NULL);

  std::vector<wbiohost::RecordInfo> records;
  ASSERT_EQ(unit->List(&records), S_OK);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(SameIdentity(records[0].identity, y));
  ASSERT_EQ(unit->Delete(y, 3), S_OK);
  ASSERT_EQ(unit->List(&records), S_OK);
  EXPECT_TRUE(records.empty());
}

TEST_F(HostTest, AnUnansweredCaptureIsCancelledAfterItsTimeOut) {
  config.captureTimeoutMs = 30;
  ASSERT_EQ(open(), S_OK);
  WINBIO_IDENTITY found{};
  WINBIO_BIOMETRIC_SUBTYPE sf = 0;
  WINBIO_REJECT_DETAIL reject = 0;
  log.clear();
  EXPECT_EQ(unit->Identify(&found, &sf, &reject), WINBIO_E_CANCELED);
  const Lines seen = calls();
  EXPECT_EQ(count(seen, "sensor.Cancel"), 1u);
  EXPECT_EQ(count(seen, "sensor.FinishCapture"), 1u);
  EXPECT_EQ(count(seen, "sensor.PushDataToEngine"), 0u);
  EXPECT_EQ(count(seen, "engine.IdentifyFeatureSet"), 0u);
  // An enrollment whose touch never comes ends and is discarded.
  log.clear();
  EXPECT_EQ(unit->Enroll(GuidIdentity(1), 1, nullptr, nullptr), WINBIO_E_CANCELED);
  EXPECT_EQ(count(calls(), "engine.DiscardEnrollment"), 1u);
}

TEST_F(HostTest, TheTouchMayComeWhileTheCaptureIsPending) {
  int pendingCalls = 0;
  config.onCapturePending = [&](WINBIO_BIR_PURPOSE purpose) {
    ++pendingCalls;
    EXPECT_EQ(purpose, WINBIO_PURPOSE_VERIFY);
    sensor("touch", 4);
  };
  ASSERT_EQ(open(), S_OK);
  bool match = true;
  WINBIO_REJECT_DETAIL reject = 0;
  // Nothing enrolled: no match.
  EXPECT_EQ(unit->Verify(GuidIdentity(1), 1, &match, &reject), WINBIO_E_NO_MATCH);
  EXPECT_FALSE(match);
  EXPECT_EQ(pendingCalls, 1);
  EXPECT_EQ(count(calls(), "sensor.Cancel"), 0u);
}

TEST_F(HostTest, ABusyReaderAndARefusedTouchReachTheCaller) {
  ASSERT_EQ(open(), S_OK);
  WINBIO_IDENTITY found{};
  WINBIO_BIOMETRIC_SUBTYPE sf = 0;
  WINBIO_REJECT_DETAIL reject = 0;
  sensor("busy", 1);
  EXPECT_EQ(unit->Identify(&found, &sf, &reject), WINBIO_E_DEVICE_BUSY);
  EXPECT_EQ(unit->lastFailure().step, "sensor StartCapture");
  sensor("busy", 0);
  sensor("reject", WINBIO_FP_TOO_SHORT);
  EXPECT_EQ(unit->Identify(&found, &sf, &reject), WINBIO_E_BAD_CAPTURE);
  EXPECT_EQ(reject, WINBIO_FP_TOO_SHORT);
}

TEST_F(HostTest, PowerEventsReachAllThreeAdapters) {
  ASSERT_EQ(open(), S_OK);
  log.clear();
  EXPECT_EQ(unit->NotifyPower(WINBIO_POWER_EVENT_SUSPEND), S_OK);
  EXPECT_EQ(calls(), (Lines{"sensor.NotifyPowerChange", "engine.NotifyPowerChange", "storage.NotifyPowerChange"}));
  engine("fail:NotifyPowerChange", static_cast<long>(E_INVALIDARG));
  log.clear();
  EXPECT_EQ(unit->NotifyPower(WINBIO_POWER_EVENT_RESUME_AUTOMATIC), E_INVALIDARG);
  EXPECT_EQ(calls().size(), 3u);  // storage is told all the same
}

TEST_F(HostTest, AClosedUnitRefusesOperations) {
  ASSERT_EQ(open(), S_OK);
  unit->Close();
  log.clear();
  std::vector<wbiohost::RecordInfo> records;
  WINBIO_IDENTITY found{};
  WINBIO_BIOMETRIC_SUBTYPE sf = 0;
  WINBIO_REJECT_DETAIL reject = 0;
  EXPECT_EQ(unit->List(&records), WINBIO_E_INVALID_DEVICE_STATE);
  EXPECT_EQ(unit->Identify(&found, &sf, &reject), WINBIO_E_INVALID_DEVICE_STATE);
  EXPECT_EQ(unit->Delete(GuidIdentity(1), 1), WINBIO_E_INVALID_DEVICE_STATE);
  EXPECT_EQ(unit->NotifyPower(4), WINBIO_E_INVALID_DEVICE_STATE);
  EXPECT_TRUE(calls().empty());
}

TEST(HostTextTest, GuidTextRoundTripsAndRefusesMalformedText) {
  const GUID g{0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
  EXPECT_EQ(wbiohost::GuidText(g), "{01234567-89AB-CDEF-0123-456789ABCDEF}");
  GUID parsed{};
  ASSERT_TRUE(wbiohost::ParseGuid("{01234567-89ab-cdef-0123-456789abcdef}", &parsed));
  EXPECT_EQ(parsed, g);
  ASSERT_TRUE(wbiohost::ParseGuid("01234567-89AB-CDEF-0123-456789ABCDEF", &parsed));
  EXPECT_EQ(parsed, g);
  for (const char* bad : {"", "{01234567-89AB-CDEF-0123-456789ABCDEF", "01234567-89AB-CDEF-0123-456789ABCDEG",
                          "0123456789AB-CDEF-0123-456789ABCDEF-", "01234567-89AB-CDEF-0123-456789ABCDEF0"}) {
    EXPECT_FALSE(wbiohost::ParseGuid(bad, &parsed)) << bad;
  }
  // The codes the storage and the engines return are named; anything else shows as its number.
  const std::pair<unsigned, const char*> names[] = {
      {0x80098003u, "WINBIO_E_UNKNOWN_ID"},
      {0x8009801Au, "WINBIO_E_DATABASE_CORRUPTED"},
      {0x8009801Du, "WINBIO_E_DATABASE_READ_ERROR"},
      {0x8009801Eu, "WINBIO_E_DATABASE_WRITE_ERROR"},
      {0x80098020u, "WINBIO_E_DATABASE_NO_MORE_RECORDS"},
      {0x80071234u, "0x80071234"},
      {0x80004005u, "E_FAIL"},
      {0x80098016u, "WINBIO_E_DATABASE_ALREADY_EXISTS"},
      {0x8007001Fu, "HRESULT_FROM_WIN32(ERROR_GEN_FAILURE)"},
      {0xD0000001u, "HRESULT_FROM_NT(STATUS_UNSUCCESSFUL)"},
  };
  for (const auto& [code, name] : names) EXPECT_EQ(wbiohost::ResultName(static_cast<HRESULT>(code)), name);
}

// Every result code the framework and the platform define is named, and so is every platform Win32 error and
// NTSTATUS carried in an HRESULT: the codes are read from the platform's headers, so that a code added there and
// not to the names shows up here.
TEST(HostTextTest, EveryCodeOfThePlatformHeadersIsNamed) {
  const std::regex constant(
      R"(inline constexpr (HRESULT|DWORD|NTSTATUS) ([A-Z][A-Z0-9_]*) = (?:static_cast<[A-Z]+>\()?(0x[0-9A-Fa-f]+|[0-9]+)u?\)?;)");
  struct Code {
    std::string type, name;
    unsigned long value;
  };
  std::vector<Code> codes;
  for (const char* header : {"winbio.h", "win_status.h", "win_file.h", "win_crypt.h"}) {
    std::ifstream in(std::string(PLATFORM_HEADERS) + "/" + header);
    ASSERT_TRUE(in) << header;
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    for (std::sregex_iterator m(text.begin(), text.end(), constant), end; m != end; ++m) {
      codes.push_back({(*m)[1], (*m)[2], std::stoul((*m)[3], nullptr, 0)});
    }
  }
  std::map<unsigned long, std::string> results;
  for (const Code& c : codes) {
    if (c.type == "HRESULT") results[c.value] = c.name;
  }
  ASSERT_GE(results.size(), 45u);  // the pattern still finds the headers' codes
  int checked = 0;
  for (const Code& c : codes) {
    SCOPED_TRACE(c.name);
    if (c.value == 0) continue;
    if (c.type == "HRESULT") {
      EXPECT_EQ(wbiohost::ResultName(static_cast<HRESULT>(c.value)), c.name);
    } else if (c.type == "DWORD" && c.name.starts_with("ERROR_")) {
      // Some of them have a name of their own as an HRESULT (E_ACCESSDENIED).
      const HRESULT hr = HRESULT_FROM_WIN32(static_cast<DWORD>(c.value));
      const auto own = results.find(static_cast<DWORD>(hr));
      EXPECT_EQ(wbiohost::ResultName(hr), own != results.end() ? own->second : "HRESULT_FROM_WIN32(" + c.name + ")");
    } else if (c.type == "NTSTATUS") {
      EXPECT_EQ(wbiohost::ResultName(HRESULT_FROM_NT(static_cast<NTSTATUS>(c.value))),
                "HRESULT_FROM_NT(" + c.name + ")");
    } else {
      continue;
    }
    ++checked;
  }
  EXPECT_GE(checked, 100);
}

}  // namespace

}  // namespace wbiohost_test

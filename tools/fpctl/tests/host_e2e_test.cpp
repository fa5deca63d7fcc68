// The host pipeline end to end: the service host library drives the host sensor adapter stand-in (hostcapture),
// hostmatcher with the algorithm library and hoststore over the real reader driver under the framework host, against
// the simulated controller whose touches carry windows cut from real prints (FVC2002 DB3_B fingers 101 and 102).
// The database file is read with the storage adapter's own record layout after every step that changes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "tests/database_file.h"
#include "platform/testing.h"
#include "src/print_touches.h"
#include "platform/scratch_root.h"
#include "src/simulated_reader.h"
#include "wbiohost/wbiohost.h"

namespace host_e2e_test {

namespace {

using fpctl::LiveRecord;
using fpctl::SameIdentity;

constexpr char16_t kDatabase[] = u"C:\\ProgramData\\veltrix\\host-e2e\\templates.dat";
constexpr char kDatabaseFile[] = "C:\\ProgramData\\veltrix\\host-e2e\\templates.dat";

// Live records in a fixed order: a rewrite after a template update moves a record to the end of the file.
std::vector<LiveRecord> Sorted(std::vector<LiveRecord> records) {
  std::sort(records.begin(), records.end(), [](const LiveRecord& a, const LiveRecord& b) {
    const int c = std::memcmp(&a.identity, &b.identity, sizeof a.identity);
    return c != 0 ? c < 0 : a.subFactor < b.subFactor;
  });
  return records;
}

class HostEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    root = std::make_unique<plat::ScratchRoot>("host-e2e");
    plat::registry::reset();  // hostmatcher's settings: the defaults
  }
  void TearDown() override {
    unit.reset();
    reader.reset();
    root.reset();
    plat::registry::reset();
  }

  void Open(fpctl::SensorSize size) {
    sensor = size;
    reader = std::make_unique<fpctl::SimulatedReader>(fpctl::SimulatedReader::Modules{
        {}, {HOSTCAPTURE_MODULE, HOSTMATCHER_MODULE, HOSTSTORE_MODULE}, READERDRIVER_MODULE, false});
    std::string error;
    ASSERT_TRUE(reader->choose(fpctl::Unit::Host, size, &error)) << error;
    wbiohost::UnitConfig config;
    ASSERT_TRUE(reader->prepare(root->path().string(), true, &config, &error)) << error;
    config.databasePath = kDatabase;
    config.captureTimeoutMs = 10000;
    config.onCapturePending = [this](WINBIO_BIR_PURPOSE) {
      if (touches.empty()) return;
      reader->touch(touches.front());
      touches.pop_front();
    };
    wbiohost::Failure failure;
    ASSERT_EQ(wbiohost::BiometricUnit::Open(config, &unit, &failure), S_OK)
        << failure.step << ": " << wbiohost::ResultName(failure.result);
  }

  std::vector<LiveRecord> liveRecords() { return Sorted(fpctl::ReadLiveRecords(plat::MapPath(kDatabaseFile))); }

  // The touches of an enrollment from the prints in turn, more than the engine asks for so that refused touches
  // are replaced.
  void PlanEnrollTouches(const std::vector<std::string>& prints) {
    fpctl::PrintTouches cut;
    std::string error;
    ASSERT_TRUE(cut.load(prints, sensor, &error)) << error;
    touches.clear();
    for (unsigned n = 0; n < 3 * unit->SampleHint(); ++n) touches.push_back(cut.touch(n));
  }
  // The centred window of one print.
  void PlanTouch(const std::string& print) {
    fpctl::PrintTouches cut;
    std::string error;
    ASSERT_TRUE(cut.load({print}, sensor, &error)) << error;
    touches = {cut.touch(0)};
  }

  void Enroll(const std::vector<std::string>& prints, const WINBIO_IDENTITY& identity,
              WINBIO_BIOMETRIC_SUBTYPE subFactor) {
    const unsigned needed = unit->SampleHint();
    ASSERT_GT(needed, 1u);
    PlanEnrollTouches(prints);
    std::vector<wbiohost::EnrollProgress> steps;
    wbiohost::EnrollOutcome outcome;
    const HRESULT hr = unit->Enroll(
        identity, subFactor, [&](const wbiohost::EnrollProgress& p) { steps.push_back(p); }, &outcome);
    ASSERT_EQ(hr, S_OK) << unit->lastFailure().step << ": " << wbiohost::ResultName(hr);
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back().accepted, needed);
    EXPECT_EQ(outcome.accepted, needed);
  }

  HRESULT Identify(const std::string& print, WINBIO_IDENTITY* id, WINBIO_BIOMETRIC_SUBTYPE* subFactor) {
    PlanTouch(print);
    WINBIO_REJECT_DETAIL reject = 0;
    return unit->Identify(id, subFactor, &reject);
  }

  HRESULT Verify(const std::string& print, const WINBIO_IDENTITY& id, WINBIO_BIOMETRIC_SUBTYPE subFactor, bool* match) {
    PlanTouch(print);
    WINBIO_REJECT_DETAIL reject = 0;
    return unit->Verify(id, subFactor, match, &reject);
  }

  std::unique_ptr<plat::ScratchRoot> root;
  std::unique_ptr<fpctl::SimulatedReader> reader;
  std::unique_ptr<wbiohost::BiometricUnit> unit;
  std::deque<fpctl::Touch> touches;
  fpctl::SensorSize sensor;
};

const std::vector<std::string> kFinger101{"101_1", "101_2", "101_3"};
const std::vector<std::string> kFinger102{"102_1", "102_2", "102_3"};
// Probes. Finger 102's impression 4 is a touch the enrollment never saw. Of finger 101 the library
// (with its placeholder model data) recognises none of the other bundled impressions on these
// sensors, so it is identified by the centred window of impression 1, one of its enrolled touches
// (bench/README.md has the measured accuracy on unseen impressions).
const char kProbe102[] = "102_4";
const char kProbe101[] = "101_1";

TEST_F(HostEndToEnd, EnrollIdentifyVerifyDeleteOnTheDefaultSensor) {
  Open({80, 128});
  const WINBIO_IDENTITY x = fpctl::UserIdentity("x"), y = fpctl::UserIdentity("y"), z = fpctl::UserIdentity("z");
  constexpr WINBIO_BIOMETRIC_SUBTYPE kA = 2, kB = 6;
  EXPECT_TRUE(liveRecords().empty());

  Enroll(kFinger102, x, kA);
  EXPECT_EQ(liveRecords(), Sorted({{x, kA}}));
  Enroll(kFinger101, y, kB);
  EXPECT_EQ(liveRecords(), Sorted({{x, kA}, {y, kB}}));

  // Finger 102 again under another identity: a duplicate of X, and nothing is stored.
  PlanEnrollTouches(kFinger102);
  wbiohost::EnrollOutcome outcome;
  EXPECT_EQ(unit->Enroll(z, 1, nullptr, &outcome), WINBIO_E_DUPLICATE_ENROLLMENT);
  EXPECT_TRUE(SameIdentity(outcome.duplicate, x));
  EXPECT_EQ(outcome.duplicateSubFactor, kA);
  EXPECT_EQ(liveRecords(), Sorted({{x, kA}, {y, kB}}));

  WINBIO_IDENTITY found{};
  WINBIO_BIOMETRIC_SUBTYPE foundSf = 0;
  HRESULT hr = Identify(kProbe102, &found, &foundSf);
  ASSERT_EQ(hr, S_OK) << unit->lastFailure().step << ": " << wbiohost::ResultName(hr);
  EXPECT_TRUE(SameIdentity(found, x));
  EXPECT_EQ(foundSf, kA);
  // A rewrite after a template update keeps the same live records.
  EXPECT_EQ(liveRecords(), Sorted({{x, kA}, {y, kB}}));

  bool match = false;
  hr = Verify(kProbe102, x, kA, &match);
  ASSERT_EQ(hr, S_OK) << wbiohost::ResultName(hr);
  EXPECT_TRUE(match);
  match = true;
  hr = Verify(kProbe102, y, kB, &match);
  EXPECT_TRUE(hr == S_OK || hr == WINBIO_E_NO_MATCH) << wbiohost::ResultName(hr);
  EXPECT_FALSE(match);

  ASSERT_EQ(unit->Delete(x, kA), S_OK) << unit->lastFailure().step;
  EXPECT_EQ(liveRecords(), Sorted({{y, kB}}));
  EXPECT_EQ(Identify(kProbe102, &found, &foundSf), WINBIO_E_UNKNOWN_ID);
  hr = Identify(kProbe101, &found, &foundSf);
  ASSERT_EQ(hr, S_OK) << wbiohost::ResultName(hr);
  EXPECT_TRUE(SameIdentity(found, y));
  EXPECT_EQ(foundSf, kB);
  EXPECT_EQ(liveRecords(), Sorted({{y, kB}}));
}

// Another sensor setting the driver takes: a square sensor.
TEST_F(HostEndToEnd, EnrollAndIdentifyOnASquareSensor) {
  Open({96, 96});
  const WINBIO_IDENTITY x = fpctl::UserIdentity("x");
  Enroll(kFinger102, x, 2);
  EXPECT_EQ(liveRecords(), Sorted({{x, 2}}));
  WINBIO_IDENTITY found{};
  WINBIO_BIOMETRIC_SUBTYPE foundSf = 0;
  const HRESULT hr = Identify(kProbe102, &found, &foundSf);
  ASSERT_EQ(hr, S_OK) << wbiohost::ResultName(hr);
  EXPECT_TRUE(SameIdentity(found, x));
  EXPECT_EQ(foundSf, 2);
}

}  // namespace

}  // namespace host_e2e_test

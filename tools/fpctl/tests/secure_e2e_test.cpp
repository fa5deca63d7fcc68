// The secure pipeline end to end: the service host library drives the three secure adapter libraries over the
// real reader driver under the framework host, against the simulated controller and its template store. The
// database file is read with the storage adapter's own record layout after every step that changes it.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/kq_ioctl.h"
#include "platform/testing.h"
#include "secure/secure_protocol.h"
#include "tests/database_file.h"
#include "tests/secure_stack.h"
#include "wbiohost/wbiohost.h"
#include "wdf/wdf.h"

namespace secure_e2e_test {

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr char16_t kDatabase[] = u"C:\\ProgramData\\veltrix\\e2e\\templates.dat";
constexpr char kDatabaseFile[] = "C:\\ProgramData\\veltrix\\e2e\\templates.dat";

// X is an account (SID) identity, so the secure identification can run on it; Y a GUID identity.
WINBIO_IDENTITY IdentityX() {
  WINBIO_IDENTITY id{};
  id.Type = WINBIO_ID_TYPE_SID;
  const Bytes sid{1,    5,    0,    0,    0,    0,    0,    5,    21,   0,    0, 0,
                  0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0xE9, 0x03, 0, 0};
  id.Value.AccountSid.Size = static_cast<ULONG>(sid.size());
  std::memcpy(id.Value.AccountSid.Data, sid.data(), sid.size());
  return id;
}
WINBIO_IDENTITY IdentityY() { return fpctl::UserIdentity("y"); }

bool Same(const WINBIO_IDENTITY& a, const WINBIO_IDENTITY& b) { return fpctl::SameIdentity(a, b); }

Bytes ValueOf(const WINBIO_IDENTITY& id) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(&id) + 4;
  return Bytes(p, p + 32);
}

Bytes Hmac(const Bytes& key, const Bytes& data) {
  Bytes mac(32);
  unsigned size = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), mac.data(), &size);
  return mac;
}

Bytes Sha256(const Bytes& data) {
  Bytes digest(32);
  SHA256(data.data(), data.size(), digest.data());
  return digest;
}

using fpctl::LiveRecord;
using fpctl::ReadLiveRecords;

class SecureEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    root = std::make_unique<plat::ScratchRoot>("secure-e2e");
    reader = fpctl::MakeSecureReader();
    wbiohost::UnitConfig config;
    std::string error;
    ASSERT_TRUE(reader->prepare(root->path().string(), true, &config, &error)) << error;
    config.databasePath = kDatabase;
    config.captureTimeoutMs = captureTimeoutMs();
    config.onCapturePending = [this](WINBIO_BIR_PURPOSE) {
      if (onPending) onPending();
      if (touches.empty()) return;
      reader->touch(touches.front());
      touches.pop_front();
    };
    wbiohost::Failure failure;
    ASSERT_EQ(wbiohost::BiometricUnit::Open(config, &unit, &failure), S_OK) << failure.step;
  }
  void TearDown() override {
    unit.reset();
    reader.reset();
    root.reset();
  }

  DWORD captureTimeoutMs() const { return 10000; }
  std::vector<LiveRecord> liveRecords() { return ReadLiveRecords(plat::MapPath(kDatabaseFile)); }

  // Enrolls finger `label` as identity/subFactor with as many touches as the engine asks for.
  void Enroll(const std::string& label, const WINBIO_IDENTITY& identity, WINBIO_BIOMETRIC_SUBTYPE subFactor) {
    const unsigned needed = unit->SampleHint();
    ASSERT_EQ(needed, reader->store()->enrollTouches());
    touches.assign(needed, fpctl::Touch{label, 0, 0, {}});
    std::vector<wbiohost::EnrollProgress> steps;
    wbiohost::EnrollOutcome outcome;
    ASSERT_EQ(unit->Enroll(
                  identity, subFactor, [&](const wbiohost::EnrollProgress& p) { steps.push_back(p); }, &outcome),
              S_OK)
        << unit->lastFailure().step;
    // One step per touch; the controller's more-data byte ends the enrollment at the last of them.
    ASSERT_EQ(steps.size(), needed);
    EXPECT_EQ(steps.back().accepted, needed);
    EXPECT_EQ(outcome.rejected, 0u);
    EXPECT_TRUE(touches.empty());
  }

  HRESULT Identify(const std::string& label, WINBIO_IDENTITY* id, WINBIO_BIOMETRIC_SUBTYPE* subFactor) {
    touches = {fpctl::Touch{label, 0, 0, {}}};
    WINBIO_REJECT_DETAIL reject = 0;
    return unit->Identify(id, subFactor, &reject);
  }

  HRESULT Verify(const std::string& label, const WINBIO_IDENTITY& id, WINBIO_BIOMETRIC_SUBTYPE subFactor, bool* match) {
    touches = {fpctl::Touch{label, 0, 0, {}}};
    WINBIO_REJECT_DETAIL reject = 0;
    return unit->Verify(id, subFactor, match, &reject);
  }

  std::unique_ptr<plat::ScratchRoot> root;
  std::unique_ptr<fpctl::SimulatedReader> reader;
  std::unique_ptr<wbiohost::BiometricUnit> unit;
  std::deque<fpctl::Touch> touches;
  std::function<void()> onPending;
};

TEST_F(SecureEndToEnd, EnrollIdentifyVerifyDelete) {
  const WINBIO_IDENTITY x = IdentityX(), y = IdentityY();
  constexpr WINBIO_BIOMETRIC_SUBTYPE kA = 2, kB = 6;
  EXPECT_TRUE(liveRecords().empty());

  Enroll("A", x, kA);
  EXPECT_EQ(liveRecords(), (std::vector<LiveRecord>{{x, kA}}));
  Enroll("B", y, kB);
  EXPECT_EQ(liveRecords(), (std::vector<LiveRecord>{{x, kA}, {y, kB}}));
  // The controller bound each finger to its identity's 32 value bytes.
  const auto stored = reader->store()->stored();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].finger, fpctl::FingerOf("A"));
  EXPECT_EQ(stored[1].finger, fpctl::FingerOf("B"));
  EXPECT_EQ(Bytes(stored[0].identity.begin(), stored[0].identity.end()), ValueOf(x));
  EXPECT_EQ(Bytes(stored[1].identity.begin(), stored[1].identity.end()), ValueOf(y));

  // Finger A again, under another identity: the controller knows it, so it is a duplicate and nothing is stored.
  touches.assign(unit->SampleHint(), fpctl::Touch{"A", 0, 0, {}});
  wbiohost::EnrollOutcome outcome;
  EXPECT_EQ(unit->Enroll(fpctl::UserIdentity("z"), 1, nullptr, &outcome), WINBIO_E_DUPLICATE_ENROLLMENT);
  EXPECT_EQ(reader->store()->stored().size(), 2u);
  EXPECT_EQ(liveRecords().size(), 2u);

  WINBIO_IDENTITY found{};
  WINBIO_BIOMETRIC_SUBTYPE foundSf = 0;
  ASSERT_EQ(Identify("A", &found, &foundSf), S_OK) << unit->lastFailure().step;
  EXPECT_TRUE(Same(found, x));
  EXPECT_EQ(foundSf, kA);
  ASSERT_EQ(Identify("B", &found, &foundSf), S_OK);
  EXPECT_TRUE(Same(found, y));
  EXPECT_EQ(foundSf, kB);
  // A finger never enrolled.
  EXPECT_EQ(Identify("C", &found, &foundSf), WINBIO_E_UNKNOWN_ID);

  bool match = false;
  ASSERT_EQ(Verify("A", x, kA, &match), S_OK);
  EXPECT_TRUE(match);
  match = true;
  const HRESULT wrong = Verify("A", y, kB, &match);
  EXPECT_EQ(wrong, S_OK) << wbiohost::ResultName(wrong);
  EXPECT_FALSE(match);

  ASSERT_EQ(unit->Delete(x, kA), S_OK) << unit->lastFailure().step;
  EXPECT_EQ(liveRecords(), (std::vector<LiveRecord>{{y, kB}}));
  // The delete also dropped the controller's template of X.
  const auto left = reader->store()->stored();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(Bytes(left[0].identity.begin(), left[0].identity.end()), ValueOf(y));
  EXPECT_EQ(Identify("A", &found, &foundSf), WINBIO_E_UNKNOWN_ID);
  ASSERT_EQ(Identify("B", &found, &foundSf), S_OK);
  EXPECT_TRUE(Same(found, y));
  EXPECT_EQ(liveRecords(), (std::vector<LiveRecord>{{y, kB}}));
}

// The controller binds a template to the identity only: a second finger of an enrolled identity is refused at
// commit, with nothing stored and no controller template added, so that records and templates never disagree
// (deleting one finger would otherwise drop the other's template while its record stayed listed).
TEST_F(SecureEndToEnd, ASecondFingerOfAnIdentityIsRefusedAndNothingDisagrees) {
  const WINBIO_IDENTITY x = IdentityX();
  Enroll("A", x, 2);
  touches.assign(unit->SampleHint(), fpctl::Touch{"B", 0, 0, {}});
  wbiohost::EnrollOutcome outcome;
  const HRESULT refused = unit->Enroll(x, 6, nullptr, &outcome);
  EXPECT_EQ(refused, WINBIO_E_INVALID_OPERATION) << wbiohost::ResultName(refused);
  EXPECT_EQ(liveRecords(), (std::vector<LiveRecord>{{x, 2}}));
  ASSERT_EQ(reader->store()->stored().size(), 1u);
  EXPECT_EQ(reader->store()->stored()[0].finger, fpctl::FingerOf("A"));

  // The enrolled finger still works and goes with its template; then the identity takes another finger.
  WINBIO_IDENTITY found{};
  WINBIO_BIOMETRIC_SUBTYPE foundSf = 0;
  ASSERT_EQ(Identify("A", &found, &foundSf), S_OK);
  EXPECT_EQ(foundSf, 2);
  ASSERT_EQ(unit->Delete(x, 2), S_OK);
  EXPECT_TRUE(reader->store()->stored().empty());
  Enroll("B", x, 6);
  ASSERT_EQ(Identify("B", &found, &foundSf), S_OK);
  EXPECT_TRUE(Same(found, x));
  EXPECT_EQ(foundSf, 6);
}

// The controller's 32 authentication bytes, handed out by the authenticated identification, are the HMAC of the
// caller's nonce under the device key; the secure identification's result is HMAC(key, SHA-256(nonce, mixing
// bytes, SHA-256(SID))). Both computed here with OpenSSL.
TEST_F(SecureEndToEnd, IdentificationHmacsMatchAnIndependentComputation) {
  const WINBIO_IDENTITY x = IdentityX();
  Enroll("A", x, 3);
  sim::DeviceKey deviceKey{};
  for (std::size_t i = 0; i < deviceKey.size(); ++i) deviceKey[i] = static_cast<std::uint8_t>(0xA0 + i);
  for (const sim::DeviceKey& key : {sim::kDefaultDeviceKey, deviceKey}) {
    reader->store()->setDeviceKey(key);
    touches = {fpctl::Touch{"A", 0, 0, {}}};
    ASSERT_EQ(unit->Capture(WINBIO_PURPOSE_IDENTIFY).result, S_OK);
    Bytes nonce(48);
    for (std::size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<std::uint8_t>(i * 37 + key[0]);
    WINBIO_IDENTITY found{};
    WINBIO_BIOMETRIC_SUBTYPE sf = 0;
    WINBIO_REJECT_DETAIL reject = 0;
    PUCHAR authentication = nullptr;
    SIZE_T authenticationSize = 0;
    ASSERT_EQ(WbioEngineIdentifyFeatureSetAuthenticated(unit->pipeline(), nonce.data(), nonce.size(), &found, &sf,
                                                        &reject, &authentication, &authenticationSize),
              S_OK);
    EXPECT_TRUE(Same(found, x));
    ASSERT_EQ(authenticationSize, 32u);
    EXPECT_EQ(Bytes(authentication, authentication + 32), Hmac(Bytes(key.begin(), key.end()), nonce));
  }

  Bytes callerKey(20, 0x0B);
  UCHAR keyId[4] = {};
  SIZE_T keyIdSize = 0;
  ASSERT_EQ(WbioEngineCreateKey(unit->pipeline(), callerKey.data(), callerKey.size(), keyId, sizeof keyId, &keyIdSize),
            S_OK);
  touches = {fpctl::Touch{"A", 0, 0, {}}};
  ASSERT_EQ(unit->Capture(WINBIO_PURPOSE_IDENTIFY).result, S_OK);
  Bytes nonce(32, 0x42);
  WINBIO_IDENTITY found{};
  WINBIO_BIOMETRIC_SUBTYPE sf = 0;
  WINBIO_REJECT_DETAIL reject = 0;
  UCHAR authorization[32] = {};
  SIZE_T authorizationSize = 0;
  ASSERT_EQ(WbioEngineIdentifyFeatureSetSecure(unit->pipeline(), nonce.data(), nonce.size(), keyId, keyIdSize, &found,
                                               &sf, &reject, authorization, &authorizationSize),
            S_OK);
  EXPECT_TRUE(Same(found, x));
  const Bytes sid(x.Value.AccountSid.Data, x.Value.AccountSid.Data + x.Value.AccountSid.Size);
  Bytes inner = nonce;
  inner.insert(inner.end(), secengine::SECURE_IDENTIFY_MIX.begin(), secengine::SECURE_IDENTIFY_MIX.end());
  const Bytes h1 = Sha256(sid);
  inner.insert(inner.end(), h1.begin(), h1.end());
  ASSERT_EQ(authorizationSize, 32u);
  EXPECT_EQ(Bytes(authorization, authorization + 32), Hmac(callerKey, Sha256(inner)));
}

// Another client of the driver asks for a capture: what DeviceIoControl gave it.
struct OtherClient {
  BOOL ok = FALSE;
  DWORD error = 0;
  DWORD returned = 0;
  ULONG needed = 0;
};
OtherClient CaptureFromAnotherClient(fpctl::SimulatedReader& reader, DWORD outSize) {
  OtherClient c;
  HANDLE h = reader.openAnother(false);
  if (h == INVALID_HANDLE_VALUE) return c;
  WINBIO_CAPTURE_PARAMETERS params{};
  params.PayloadSize = sizeof params;
  params.Purpose = WINBIO_PURPOSE_IDENTIFY;
  Bytes out(outSize);
  c.ok = DeviceIoControl(h, IOCTL_BIOMETRIC_CAPTURE_DATA, &params, sizeof params, out.data(), outSize, &c.returned,
                         nullptr);
  c.error = c.ok ? 0 : GetLastError();
  if (c.ok && c.returned >= 4) std::memcpy(&c.needed, out.data(), 4);
  CloseHandle(h);
  return c;
}

// Captures that do not end in a touch, through the real driver: another client asking for a capture while the
// unit's is pending is turned away (busy), another's too-small buffer is answered with the size it needs, and
// neither disturbs the unit.
TEST_F(SecureEndToEnd, BusyAndTooSmallCapturesOfAnotherClientLeaveTheUnitWorking) {
  const WINBIO_IDENTITY x = IdentityX();
  Enroll("A", x, 2);

  const OtherClient small = CaptureFromAnotherClient(*reader, 8);
  ASSERT_TRUE(small.ok) << small.error;
  EXPECT_EQ(small.returned, 4u);
  EXPECT_GT(small.needed, 8u);

  OtherClient busy;
  onPending = [&] { busy = CaptureFromAnotherClient(*reader, small.needed); };
  WINBIO_IDENTITY found{};
  WINBIO_BIOMETRIC_SUBTYPE sf = 0;
  ASSERT_EQ(Identify("A", &found, &sf), S_OK) << unit->lastFailure().step;
  EXPECT_TRUE(Same(found, x));
  EXPECT_EQ(sf, 2);
  EXPECT_FALSE(busy.ok);
  // The driver refuses it with WINBIO_E_DATA_COLLECTION_IN_PROGRESS as the request's status.
  EXPECT_EQ(busy.error, wdf::Win32ErrorFromNtStatus(static_cast<NTSTATUS>(WINBIO_E_DATA_COLLECTION_IN_PROGRESS)));
  EXPECT_EQ(busy.returned, 0u);
}

// A capture that nobody touches is cancelled at its time-out; the next one works. Only the captures meant to time
// out get the short time-out: the touched ones keep the generous one, which a busy machine may need.
class SecureEndToEndShortWait : public SecureEndToEnd {
 protected:
  static constexpr DWORD kShortWaitMs = 1500;
};

TEST_F(SecureEndToEndShortWait, AnUntouchedCaptureIsCancelledAndTheNextWorks) {
  const WINBIO_IDENTITY x = IdentityX();
  Enroll("A", x, 2);
  WINBIO_IDENTITY found{};
  WINBIO_BIOMETRIC_SUBTYPE sf = 0;
  WINBIO_REJECT_DETAIL reject = 0;
  touches.clear();
  unit->SetCaptureTimeoutMs(kShortWaitMs);
  EXPECT_EQ(unit->Identify(&found, &sf, &reject), WINBIO_E_CANCELED);
  bool match = true;
  EXPECT_EQ(unit->Verify(x, 2, &match, &reject), WINBIO_E_CANCELED);
  EXPECT_FALSE(match);
  unit->SetCaptureTimeoutMs(captureTimeoutMs());
  ASSERT_EQ(Verify("A", x, 2, &match), S_OK) << unit->lastFailure().step;
  EXPECT_TRUE(match);
  EXPECT_EQ(liveRecords(), (std::vector<LiveRecord>{{x, 2}}));
}

}  // namespace

}  // namespace secure_e2e_test

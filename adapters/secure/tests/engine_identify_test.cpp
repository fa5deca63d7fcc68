// securematcher: identification, verification, keys and the secure identification.
#include <cstring>

#include "tests/secure_engine_fixture.h"
#include "common/kq_ioctl.h"
#include "common/kq_sc_codes.h"
#include "secure/secure_protocol.h"

namespace engine_identify_test {

using namespace setest;

namespace {

// Fixture for identification tests. Records for x_ and y_ are stored under the same sub-factor 2,
// so only the identity can tell them apart. Each test picks which stored value the fake reader
// reports as touched.
class Identification : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    storage_.add(x_, 2);  // identity X, finger A
    storage_.add(y_, 2);  // identity Y, finger B, under the same sub-factor
  }
  // Setting touchValue to a stored identity's value makes the fake controller report that template
  // as matched. TouchUnknown's 32 bytes of 0x77 are what the tests use for a touch that identifies
  // nobody.
  void TouchX() { reader_.touchValue = ValueOf(x_); }
  void TouchY() { reader_.touchValue = ValueOf(y_); }
  void TouchUnknown() { reader_.touchValue = Bytes(32, 0x77); }
  // Counts the MATCH_3_FAIL ioctls sent to the driver; the tests read each one as a third-failure
  // notice.
  std::size_t ThreeFailNotices() const { return reader_.count(IOCTL_BIOMETRIC_ADAPTER_MATCH_3_FAIL); }
  // Returns the payloads of the authenticated-identify commands, in the order sent; each payload
  // is the nonce of one identification or verification.
  std::vector<Bytes> IdentifyNonces() const {
    std::vector<Bytes> out;
    for (const auto& c : reader_.commands())
      if (c.code == KQ_SC_CMD_IDENTIFY_AUTHENTICATED) out.push_back(c.payload);
    return out;
  }

  // x_ and y_ have different identity types, so the tests cover both the secure-id comparison and
  // the GUID comparison.
  WINBIO_IDENTITY x_ = SecureIdentity(0x10);
  WINBIO_IDENTITY y_ = GuidIdentity(0x20202020);
};

TEST_F(Identification, IdentifyFindsTheRecordOfTheMatchedTemplate) {
  TouchY();
  WINBIO_IDENTITY identity{};
  std::uint8_t subFactor = 0;
  // The identity and sub-factor come from the stored record whose value the controller matched.
  // The call also sends one success notice to the driver, leaves the storage result set empty and
  // clears the identifying flag.
  ASSERT_EQ(Identify(&identity, &subFactor), S_OK);
  EXPECT_EQ(std::memcmp(&identity, &y_, sizeof identity), 0);
  EXPECT_EQ(subFactor, 2);
  EXPECT_EQ(reader_.count(IOCTL_BIOMETRIC_ADAPTER_MATCH_SUCCESS), 1u);
  EXPECT_EQ(storage_.resultSetSize(), 0u);
  EXPECT_TRUE(LogHas("IdentifyFeatureSet Match"));
  EXPECT_EQ(Context().identifying, 0);

  TouchUnknown();
  // A miss resets the outputs: identity.Type goes to 0 and the sub-factor to 1, rather than
  // keeping 2 from the successful call above.
  EXPECT_EQ(Identify(&identity, &subFactor), WINBIO_E_UNKNOWN_ID);
  EXPECT_EQ(identity.Type, 0u);
  EXPECT_EQ(subFactor, 1);
}

// Every identification asks with a fresh random nonce, so that a recorded reply cannot be played back.
TEST_F(Identification, EachIdentificationUsesAFreshNonce) {
  // Two identifications and one verification each send one authenticated-identify command, so
  // exactly three nonces are expected.
  TouchX();
  bool match = false;
  ASSERT_EQ(Identify(), S_OK);
  ASSERT_EQ(Identify(), S_OK);
  ASSERT_EQ(Verify(x_, 2, &match), S_OK);
  const auto nonces = IdentifyNonces();
  ASSERT_EQ(nonces.size(), 3u);
  // Every nonce has the engine's nonce size, and all three differ pairwise.
  for (const Bytes& nonce : nonces) EXPECT_EQ(nonce.size(), secengine::IDENTIFY_NONCE_SIZE);
  EXPECT_NE(nonces[0], nonces[1]);
  EXPECT_NE(nonces[1], nonces[2]);
  EXPECT_NE(nonces[0], nonces[2]);
  EXPECT_NE(nonces[0], Bytes(32, 0));
  // The last command, the one from Verify, is sent with timeout 2.
  EXPECT_EQ(reader_.commands().back().timeout, 2);
}

// The caller's nonce reaches the controller unchanged. The returned authentication must equal an
// HMAC of that nonce under the reader's device key, computed here separately with OpenSSL.
TEST_F(Identification, AuthenticatedIdentificationPassesTheNonceAndTheControllersProof) {
  TouchX();
  const Bytes nonce = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
  WINBIO_IDENTITY identity{};
  std::uint8_t subFactor = 0;
  Bytes authentication;
  ASSERT_EQ(IdentifyAuthenticated(nonce, &identity, &subFactor, &authentication), S_OK);
  EXPECT_EQ(IdentifyNonces(), std::vector<Bytes>{nonce});
  EXPECT_EQ(authentication, OpenSslHmac(reader_.deviceKey, nonce));
  EXPECT_EQ(ValueOf(identity), ValueOf(x_));

  // The longest nonce the channel carries whole, and one byte more.
  ASSERT_EQ(IdentifyAuthenticated(Bytes(123, 0x42), &identity, &subFactor, &authentication), S_OK);
  EXPECT_EQ(IdentifyNonces().back(), Bytes(123, 0x42));
  // The reader is cleared so the check below shows that the 124-byte nonce is refused before any
  // ioctl is sent.
  reader_.clear();
  EXPECT_EQ(IdentifyAuthenticated(Bytes(124, 0x42), &identity, &subFactor, &authentication), E_INVALIDARG);
  EXPECT_TRUE(reader_.ioctls().empty());
}

// With no stored records, Identify answers UNKNOWN_ID before any exchange with the controller.
TEST_F(Identification, NoRecordsMeansUnknownWithoutAskingTheController) {
  storage_.records.clear();
  TouchX();
  EXPECT_EQ(Identify(), WINBIO_E_UNKNOWN_ID);
  EXPECT_TRUE(reader_.ioctls().empty());
  EXPECT_TRUE(LogHas("No records ini the database matched the query"));

  // A record is present but reading it fails, so the result is still UNKNOWN_ID and no success
  // notice reaches the driver.
  storage_.add(x_, 2);
  storage_.failures["GetCurrentRecord"] = WINBIO_E_DATABASE_READ_ERROR;
  EXPECT_EQ(Identify(), WINBIO_E_UNKNOWN_ID);
  EXPECT_EQ(reader_.count(IOCTL_BIOMETRIC_ADAPTER_MATCH_SUCCESS), 0u);
}

// fail, fail, success, fail: the third failure sends the notice; a success does not reset the count.
TEST_F(Identification, ThirdFailureTellsTheDriver) {
  TouchUnknown();
  ASSERT_EQ(Identify(), WINBIO_E_UNKNOWN_ID);
  ASSERT_EQ(Identify(), WINBIO_E_UNKNOWN_ID);
  TouchX();
  ASSERT_EQ(Identify(), S_OK);
  EXPECT_EQ(ThreeFailNotices(), 0u);
  TouchUnknown();
  ASSERT_EQ(Identify(), WINBIO_E_UNKNOWN_ID);
  EXPECT_EQ(ThreeFailNotices(), 1u);
  EXPECT_TRUE(LogHas("Identify failure three times"));

  // The count starts again after the notice.
  ASSERT_EQ(Identify(), WINBIO_E_UNKNOWN_ID);
  ASSERT_EQ(Identify(), WINBIO_E_UNKNOWN_ID);
  EXPECT_EQ(ThreeFailNotices(), 1u);
  // Third failure since the first notice, so a second notice is sent.
  ASSERT_EQ(Identify(), WINBIO_E_UNKNOWN_ID);
  EXPECT_EQ(ThreeFailNotices(), 2u);
}

// Activate resets the failure count. Two failures, then Activate, then one more failure gives no
// notice.
TEST_F(Identification, ActivateAndControllerErrorsDoNotCountAsFailures) {
  TouchUnknown();
  ASSERT_EQ(Identify(), WINBIO_E_UNKNOWN_ID);
  ASSERT_EQ(Identify(), WINBIO_E_UNKNOWN_ID);
  ASSERT_EQ(engine_->Activate(&pipeline_), S_OK);
  ASSERT_EQ(Identify(), WINBIO_E_UNKNOWN_ID);
  EXPECT_EQ(ThreeFailNotices(), 0u);

  reader_.touchValue.reset();  // the controller answers with a failed exchange
  // Failed exchanges return UNKNOWN_ID but are not counted, so the counter is 1: only the miss
  // after Activate.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Identify(), WINBIO_E_UNKNOWN_ID);
  EXPECT_EQ(ThreeFailNotices(), 0u);
  EXPECT_EQ(secengine::g_state.identifyFailures, 1);
}

// Verify succeeds only when both the identity and the sub-factor of the identified record match
// the claim. Otherwise it returns S_OK with match false, or NO_MATCH when nothing was identified.
TEST_F(Identification, VerifyComparesIdentityAndFinger) {
  bool match = false;
  TouchX();
  EXPECT_EQ(Verify(x_, 2, &match), S_OK);
  EXPECT_TRUE(match);
  EXPECT_TRUE(LogHas("Verify Match"));

  // X claimed, Y's finger on the sensor (enrolled under the same sub-factor).
  TouchY();
  EXPECT_EQ(Verify(x_, 2, &match), S_OK);
  EXPECT_FALSE(match);
  // Y's finger, with a GUID claimed that differs from Y's only in Data2: another person.
  EXPECT_EQ(Verify(GuidIdentity(0x20202020, 0x23), 2, &match), S_OK);
  EXPECT_FALSE(match);
  EXPECT_EQ(Verify(y_, 2, &match), S_OK);
  EXPECT_TRUE(match);
  // The right identity with another finger claimed.
  TouchX();
  // The identified record is X under sub-factor 2, so a claim of finger 3 fails.
  EXPECT_EQ(Verify(x_, 3, &match), S_OK);
  EXPECT_FALSE(match);
  // A touch the controller matches to nothing stored, and a failed exchange.
  TouchUnknown();
  // A touch that identifies nothing, and a failed exchange, both return NO_MATCH rather than S_OK
  // with false.
  EXPECT_EQ(Verify(x_, 2, &match), WINBIO_E_NO_MATCH);
  EXPECT_FALSE(match);
  reader_.touchValue.reset();
  EXPECT_EQ(Verify(x_, 2, &match), WINBIO_E_NO_MATCH);

  // Sub-factor 0 is refused with E_INVALIDARG before any ioctl is sent.
  reader_.clear();
  EXPECT_EQ(Verify(x_, 0, &match), E_INVALIDARG);
  EXPECT_TRUE(reader_.ioctls().empty());
  // While an enrollment is open, both Verify and Identify refuse with ENROLLMENT_IN_PROGRESS and
  // send nothing.
  ASSERT_EQ(engine_->CreateEnrollment(&pipeline_), S_OK);
  reader_.clear();
  EXPECT_EQ(Verify(x_, 2, &match), WINBIO_E_ENROLLMENT_IN_PROGRESS);
  EXPECT_EQ(Identify(), WINBIO_E_ENROLLMENT_IN_PROGRESS);
  EXPECT_TRUE(reader_.ioctls().empty());
}

// A controller template names the identity only: with two fingers of one identity stored, the first record
// answers for both (kept as designed; see the README).
TEST_F(Identification, TwoFingersOfOneIdentityAnswerAsTheFirstRecord) {
  // A second record for X under sub-factor 5, added after the sub-factor-2 record from SetUp.
  storage_.add(x_, 5);
  TouchX();
  std::uint8_t subFactor = 0;
  // A null identity pointer is accepted; only the sub-factor is returned.
  ASSERT_EQ(Identify(nullptr, &subFactor), S_OK);
  EXPECT_EQ(subFactor, 2);
  bool match = true;
  // match starts true so the test proves it is written. It comes back false because the identified
  // record carries sub-factor 2, not 5.
  EXPECT_EQ(Verify(x_, 5, &match), S_OK);
  EXPECT_FALSE(match);
}

// Adds a SID identity record under sub-factor 6. The key tests below produce an authorization only
// when a SID identity is identified.
class Keys : public Identification {
 protected:
  void SetUp() override {
    Identification::SetUp();
    storage_.add(sid_, 6);
  }
  // The key is copied because the engine takes a non-const pointer. A successful call must report
  // 4 bytes written, the size of the ULONG identifier.
  HRESULT CreateKey(const Bytes& key, ULONG* identifier) {
    Bytes copy = key;
    SIZE_T resultSize = 0;
    const HRESULT hr = engine_->CreateKey(&pipeline_, copy.data(), copy.size(), reinterpret_cast<PUCHAR>(identifier),
                                          sizeof *identifier, &resultSize);
    if (SUCCEEDED(hr)) {
      EXPECT_EQ(resultSize, 4u);
    }
    return hr;
  }
  // Wraps IdentifyFeatureSetSecure. out is prefilled with 0xCC and size with 99. authorization
  // takes the first size bytes of out, so tests that expect it empty rely on the engine setting
  // size to 0 on failure. identifierSize can be changed to test a wrong identifier length.
  HRESULT Secure(const Bytes& nonce, ULONG identifier, Bytes* authorization, WINBIO_IDENTITY* identity = nullptr,
                 SIZE_T identifierSize = 4) {
    Bytes n = nonce;
    WINBIO_IDENTITY id{};
    WINBIO_BIOMETRIC_SUBTYPE subFactor = 0;
    WINBIO_REJECT_DETAIL reject = 0;
    UCHAR out[40];
    std::memset(out, 0xCC, sizeof out);
    SIZE_T size = 99;
    const HRESULT hr =
        engine_->IdentifyFeatureSetSecure(&pipeline_, n.data(), n.size(), reinterpret_cast<PUCHAR>(&identifier),
                                          identifierSize, &id, &subFactor, &reject, out, &size);
    authorization->assign(out, out + size);
    if (identity) *identity = id;
    return hr;
  }

  WINBIO_IDENTITY sid_ = SidIdentity(28, 9);
  // Sixteen bytes of 0x0b, used as the HMAC key.
  Bytes key_ = {0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b};
};

// After the SID is matched, the authorization is HMAC(key, SHA-256(nonce ‖ SECURE_IDENTIFY_MIX ‖
// SHA-256(SID bytes))).
TEST_F(Keys, SecureIdentificationProvesTheSidWithTheKey) {
  ULONG identifier = 0;
  ASSERT_EQ(CreateKey(key_, &identifier), S_OK);
  reader_.touchValue = ValueOf(sid_);
  const Bytes nonce = {0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02, 0x03};
  Bytes authorization;
  WINBIO_IDENTITY identity{};
  ASSERT_EQ(Secure(nonce, identifier, &authorization, &identity), S_OK);
  EXPECT_EQ(std::memcmp(&identity, &sid_, sizeof identity), 0);

  // The verifier's computation, with OpenSSL.
  const Bytes sid(sid_.Value.AccountSid.Data, sid_.Value.AccountSid.Data + sid_.Value.AccountSid.Size);
  // Only the first Size bytes of the SID are hashed.
  const Bytes h1 = OpenSslSha256(sid);
  Bytes h2Input = nonce;
  // The reserve only avoids reallocation; the order nonce, mix, h1 is what the check depends on.
  h2Input.reserve(nonce.size() + secengine::SECURE_IDENTIFY_MIX.size() + h1.size());
  h2Input.insert(h2Input.end(), secengine::SECURE_IDENTIFY_MIX.begin(), secengine::SECURE_IDENTIFY_MIX.end());
  h2Input.insert(h2Input.end(), h1.begin(), h1.end());
  EXPECT_EQ(authorization, OpenSslHmac(key_, OpenSslSha256(h2Input)));

  // One proof per key.
  EXPECT_EQ(Secure(nonce, identifier, &authorization), WINBIO_E_INVALID_KEY_IDENTIFIER);
  // The refused second use leaves the authorization empty.
  EXPECT_TRUE(authorization.empty());
}

// Only the most recently created key is kept. After the second CreateKey, the first identifier is
// invalid, and so is an identifier passed with length 8.
TEST_F(Keys, KeyIdentifiersMustNameTheKeptKey) {
  ULONG first = 0;
  ULONG second = 0;
  ASSERT_EQ(CreateKey(key_, &first), S_OK);
  ASSERT_EQ(CreateKey(Bytes(20, 0xAA), &second), S_OK);
  EXPECT_NE(first, second);  // drawn from the random source, not from the clock
  reader_.touchValue = ValueOf(sid_);
  Bytes authorization;
  EXPECT_EQ(Secure({1}, first, &authorization), WINBIO_E_INVALID_KEY_IDENTIFIER);
  EXPECT_EQ(Secure({1}, second, &authorization, nullptr, 8), WINBIO_E_INVALID_KEY_IDENTIFIER);
  // Both refusals happen before any command reaches the reader.
  EXPECT_TRUE(reader_.commands().empty());
  EXPECT_EQ(Secure({1}, second, &authorization), S_OK);
  // A successful proof is 32 bytes, the size of an HMAC-SHA-256.
  EXPECT_EQ(authorization.size(), 32u);
}

// A GUID identity is still matched and the success notice is sent, but no proof is made for it and
// the authorization stays empty.
TEST_F(Keys, SecureIdentificationOfANonSidIdentityFailsAfterTheMatch) {
  ULONG identifier = 0;
  ASSERT_EQ(CreateKey(key_, &identifier), S_OK);
  TouchY();  // a GUID identity
  Bytes authorization;
  EXPECT_EQ(Secure({1, 2}, identifier, &authorization), WINBIO_E_UNSUPPORTED_DATA_TYPE);
  EXPECT_EQ(reader_.count(IOCTL_BIOMETRIC_ADAPTER_MATCH_SUCCESS), 1u);
  EXPECT_TRUE(authorization.empty());
  // The key stays for the next attempt; a failed identification is passed on.
  reader_.touchValue = ValueOf(sid_);
  EXPECT_EQ(Secure({1, 2}, identifier, &authorization), S_OK);

  // A fresh key with an unknown touch: the engine's UNKNOWN_ID is passed back unchanged.
  ASSERT_EQ(CreateKey(key_, &identifier), S_OK);
  TouchUnknown();
  EXPECT_EQ(Secure({1, 2}, identifier, &authorization), WINBIO_E_UNKNOWN_ID);
}

// A 3-byte identifier buffer gives BUFFER_TOO_SMALL, with resultSize reporting the 4 bytes needed,
// and no key is kept. A zero-length key gives E_INVALIDARG, and a zero buffer size gives
// E_POINTER.
TEST_F(Keys, CreateKeyChecksTheIdentifierBuffer) {
  UCHAR small[3] = {};
  SIZE_T resultSize = 0;
  Bytes key = key_;
  EXPECT_EQ(engine_->CreateKey(&pipeline_, key.data(), key.size(), small, sizeof small, &resultSize),
            WINBIO_E_KEY_IDENTIFIER_BUFFER_TOO_SMALL);
  EXPECT_EQ(resultSize, 4u);
  EXPECT_EQ(Context().key, nullptr);
  EXPECT_EQ(engine_->CreateKey(&pipeline_, key.data(), 0, small, sizeof small, &resultSize), E_INVALIDARG);
  EXPECT_EQ(engine_->CreateKey(&pipeline_, key.data(), key.size(), small, 0, &resultSize), E_POINTER);
}

// A kept key is zeroed before its memory goes back: when replaced, when used up, and at Detach.
std::vector<Bytes>* g_released = nullptr;
// The release hook receives only a pointer, so the number of bytes to snapshot is set here by the
// test.
std::size_t g_releaseSize = 0;
// Copies the key memory before freeing it, so the test can check that it was zeroed.
void RecordingRelease(void* memory) {
  g_released->emplace_back(static_cast<std::uint8_t*>(memory), static_cast<std::uint8_t*>(memory) + g_releaseSize);
  std::free(memory);
}

// Three releases are expected: the replaced key, the key used up by the proof, and the key still
// held at Detach.
TEST_F(Keys, KeysAreZeroedBeforeTheyAreFreed) {
  std::vector<Bytes> released;
  g_released = &released;
  g_releaseSize = key_.size();
  secengine::g_keyRelease = RecordingRelease;
  ULONG identifier = 0;
  ASSERT_EQ(CreateKey(key_, &identifier), S_OK);
  ASSERT_EQ(CreateKey(key_, &identifier), S_OK);  // replaces the first
  reader_.touchValue = ValueOf(sid_);
  Bytes authorization;
  ASSERT_EQ(Secure({5}, identifier, &authorization), S_OK);  // uses up the second
  ASSERT_EQ(CreateKey(key_, &identifier), S_OK);
  ASSERT_EQ(engine_->Detach(&pipeline_), S_OK);  // frees the third
  // The default release hook is restored before the assertions, so an early return cannot leave it
  // pointing at the local vector.
  secengine::g_keyRelease = &std::free;
  ASSERT_EQ(released.size(), 3u);
  for (const Bytes& memory : released) EXPECT_EQ(memory, Bytes(key_.size(), 0));
}

}  // namespace

namespace {

// Builds a wildcard identity, which matches any stored identity.
WINBIO_IDENTITY Wildcard() {
  WINBIO_IDENTITY identity{};
  identity.Type = WINBIO_ID_TYPE_WILDCARD;
  identity.Value.Wildcard = WINBIO_IDENTITY_WILDCARD;
  return identity;
}

// The identity rule Verify applies to the claimed and the identified identity (the storage's rule).
TEST(IdentityRule, MatchesLikeTheStorage) {
  // Variants that each differ from a base identity in one place: the last bit of Data4, the last
  // byte of the secure id, a SID byte beyond Size, a Size of 200, and a type value of 7.
  WINBIO_IDENTITY guidData4 = GuidIdentity(5);
  guidData4.Value.TemplateGuid.Data4[7] ^= 1;
  WINBIO_IDENTITY secureLastByte = SecureIdentity(1);
  secureLastByte.Value.SecureId[31] ^= 1;
  WINBIO_IDENTITY sidTail = SidIdentity(12, 1);
  sidTail.Value.AccountSid.Data[40] = 0x99;  // beyond Size: not compared
  WINBIO_IDENTITY sidHuge = SidIdentity(12, 1);
  sidHuge.Value.AccountSid.Size = 200;
  WINBIO_IDENTITY badType = SecureIdentity(1);
  badType.Type = 7;
  struct Case {
    const char* name;
    WINBIO_IDENTITY query;
    std::uint8_t querySubFactor;
    WINBIO_IDENTITY record;
    std::uint8_t recordSubFactor;
    HRESULT hr;
    bool match;
  };
  const Case cases[] = {
      {"same secure id", SecureIdentity(1), 2, SecureIdentity(1), 2, S_OK, true},
      {"secure id differing in its last byte", SecureIdentity(1), 2, secureLastByte, 2, S_OK, false},
      {"same GUID", GuidIdentity(5), 2, GuidIdentity(5), 2, S_OK, true},
      {"GUID differing in Data2", GuidIdentity(5), 2, GuidIdentity(5, 0x23), 2, S_OK, false},
      {"GUID differing in Data4", GuidIdentity(5), 2, guidData4, 2, S_OK, false},
      {"SID equal within its size", SidIdentity(12, 1), 2, sidTail, 2, S_OK, true},
      {"SID of another size", SidIdentity(12, 1), 2, SidIdentity(13, 1), 2, S_OK, false},
      {"SID sizes beyond the data", sidHuge, 2, sidHuge, 2, S_OK, false},
      {"types differ", SecureIdentity(1), 2, GuidIdentity(5), 2, S_OK, false},
      {"wildcard", Wildcard(), 2, GuidIdentity(5), 2, S_OK, true},
      {"any finger", SecureIdentity(1), WINBIO_SUBTYPE_ANY, SecureIdentity(1), 4, S_OK, true},
      {"other finger", SecureIdentity(1), 3, SecureIdentity(1), 4, S_OK, false},
      {"finger 0", SecureIdentity(1), 0, SecureIdentity(1), 4, E_POINTER, false},
      {"unknown type", badType, 2, badType, 2, E_INVALIDARG, false},
  };
  // match is preset to the opposite of the expected result, so each S_OK case proves MatchIdentity
  // wrote it. Error cases check only the HRESULT.
  for (const Case& c : cases) {
    bool match = !c.match;
    EXPECT_EQ(secengine::MatchIdentity(&c.query, c.querySubFactor, &c.record, c.recordSubFactor, &match), c.hr)
        << c.name;
    if (c.hr == S_OK) {
      EXPECT_EQ(match, c.match) << c.name;
    }
  }
}

}  // namespace

}  // namespace engine_identify_test

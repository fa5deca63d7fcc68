/*
 * Fakes the two sides the engine talks to and wires them into a pipeline. FakeReader answers the
 * engine's device requests in memory: SPI write-read frames are checked and answered by command
 * code from public fields the tests set, and the device keeps every request so tests can read the
 * commands back. FakeStorage implements the storage table over a vector of soft-deleted records;
 * each function finds it through the pipeline's StorageContext and first passes through enter,
 * which logs the call and can force a failure. EngineTest resets engine state, attaches the engine
 * over both fakes and drives enrollment, identification and verification through small helpers.
 */
#include "tests/secure_engine_fixture.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>

#include "common/kq_ioctl.h"
#include "common/kq_sc_codes.h"
#include "platform/winbio_sample.h"

namespace setest {

namespace wr = kq::spi_write_read;

WINBIO_IDENTITY SecureIdentity(std::uint8_t seed) {
  WINBIO_IDENTITY identity{};
  identity.Type = WINBIO_ID_TYPE_SECURE_ID;
  for (std::size_t i = 0; i < WINBIO_SECURE_ID_SIZE; ++i) identity.Value.SecureId[i] = static_cast<UCHAR>(seed + i);
  return identity;
}

// Size is stored as given, but at most WINBIO_ACCOUNT_SID_MAX_SIZE data bytes are written; with
// seed 1 the bytes run 7, 8, 9 and so on.
WINBIO_IDENTITY SidIdentity(std::uint32_t size, std::uint8_t seed) {
  WINBIO_IDENTITY identity{};
  identity.Type = WINBIO_ID_TYPE_SID;
  identity.Value.AccountSid.Size = size;
  for (std::size_t i = 0; i < size && i < WINBIO_ACCOUNT_SID_MAX_SIZE; ++i)
    identity.Value.AccountSid.Data[i] = static_cast<UCHAR>(seed * 7 + i);
  return identity;
}

WINBIO_IDENTITY GuidIdentity(std::uint32_t data1, std::uint16_t data2) {
  WINBIO_IDENTITY identity{};
  identity.Type = WINBIO_ID_TYPE_GUID;
  identity.Value.TemplateGuid = GUID{data1, data2, 0x33, {1, 2, 3, 4, 5, 6, 7, 8}};
  return identity;
}

// Copies the first 32 bytes of the Value union whatever the Type; the fixture's identities are
// value-initialised, so bytes past the used part are zero and compare equal.
Bytes ValueOf(const WINBIO_IDENTITY& identity) {
  const auto* value = reinterpret_cast<const std::uint8_t*>(&identity) + offsetof(WINBIO_IDENTITY, Value);
  return Bytes(value, value + 32);
}

// The output starts at EVP_MAX_MD_SIZE and is trimmed to the length HMAC reports, 32 for SHA-256.
Bytes OpenSslHmac(const Bytes& key, const Bytes& data) {
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(), &length);
  out.resize(length);
  return out;
}

Bytes OpenSslSha256(const Bytes& data) {
  Bytes out(SHA256_DIGEST_LENGTH);
  SHA256(data.data(), data.size(), out.data());
  return out;
}

Bytes StateSample(std::uint8_t state, std::uint8_t moreData) {
  const std::uint8_t vendor[2] = {state, moreData};
  return plat::winbio::BuildStateSample(plat::winbio::MakeAnsi381Image(1, 1), vendor);
}

// ---- Reader ----

FakeReader::FakeReader() : handle_(device_.open()) {
  device_.setHandler([this](const plat::FakeDevice::Request& request) { return answer(request); });
}

// Ioctls other than SPI write-read get an empty output, or ERROR_GEN_FAILURE when listed in
// failingIoctls. SPI frames are checked, then answered by command byte from templateCount,
// identifyState, enrollLimit and touchValue.
plat::FakeDevice::Reply FakeReader::answer(const plat::FakeDevice::Request& request) {
  if (request.code != IOCTL_BIOMETRIC_SPI_WRITE_READ) {
    if (failingIoctls.count(request.code) != 0) return plat::FakeDevice::Reply::Error(ERROR_GEN_FAILURE);
    return plat::FakeDevice::Reply::Output({});
  }
  const Bytes& in = request.input;
  EXPECT_GE(in.size(), wr::kRequestOverhead);
  if (in.size() < wr::kRequestOverhead) return plat::FakeDevice::Reply::Error(ERROR_INVALID_PARAMETER);
  // The length is big-endian: bytes 0x01 0x02 give 258.
  const std::size_t length = static_cast<std::size_t>(in[wr::kLengthOffset]) << 8 | in[wr::kLengthOffset + 1];
  EXPECT_EQ(in[wr::kHeadOffset], wr::kFrameHead);
  EXPECT_EQ(in.size(), wr::kRequestOverhead + length - 1);
  std::uint8_t bcc = 0;
  // The check byte is the XOR of every byte from the length field up to, but not including, the
  // last byte.
  for (std::size_t i = wr::kLengthOffset; i + 1 < in.size(); ++i) bcc ^= in[i];
  EXPECT_EQ(bcc, in.back()) << "check byte";

  const std::uint8_t code = in[wr::kCommandOffset];
  const Bytes payload(in.begin() + wr::kPayloadOffset, in.end() - 1);
  Bytes data;
  // A command code listed in failing gets a failed status and no data.
  bool ok = failing.count(code) == 0;
  if (ok) {
    switch (code) {
      case KQ_SC_CMD_ENROLL_MAX_TEMPLATES: data = {enrollLimit}; break;
      case KQ_SC_CMD_MCU_ENROLL_COUNT: data = {templateCount}; break;
      case KQ_SC_CMD_GET_IDENTIFY_STATE: data = identifyState; break;
      case KQ_SC_CMD_CREAT_ENROLLMENT_AUTH:
        for (int i = 0; i < 32; ++i) data.push_back(static_cast<std::uint8_t>(0xA0 + i));
        break;
      // Commit and remove keep templateCount in step with the engine, and remove never takes it
      // below 0.
      case KQ_SC_CMD_COMMIT_ENROLLMENT: ++templateCount; break;
      case KQ_SC_CMD_ENROLL_REMOVE:
        if (templateCount > 0) --templateCount;
        break;
      // Answers with the touched identity value followed by the HMAC-SHA-256 of the request
      // payload under deviceKey; with no touchValue set the command fails.
      case KQ_SC_CMD_IDENTIFY_AUTHENTICATED:
        if (!touchValue) {
          ok = false;
        } else {
          data = *touchValue;
          const Bytes auth = OpenSslHmac(deviceKey, payload);
          data.insert(data.end(), auth.begin(), auth.end());
        }
        break;
      default: break;
    }
  }
  // The reply is outLen bytes: a 4-byte status in host byte order, then as much data as fits, so
  // outLen 6 with 32 data bytes copies only 2.
  Bytes out(request.outLen, 0);
  const std::uint32_t status = ok ? wr::kStatusOk : wr::kStatusFailed;
  if (out.size() >= 4) std::memcpy(out.data(), &status, 4);
  if (ok) std::copy_n(data.begin(), std::min(data.size(), out.size() >= 4 ? out.size() - 4 : 0), out.begin() + 4);
  return plat::FakeDevice::Reply::Output(out);
}

// Rebuilds the SPI commands from the device's request log, skipping frames too short to parse; the
// payload leaves out the trailing check byte.
std::vector<Command> FakeReader::commands() const {
  std::vector<Command> out;
  for (const auto& request : device_.requests()) {
    if (request.code != IOCTL_BIOMETRIC_SPI_WRITE_READ || request.input.size() < wr::kRequestOverhead) continue;
    const Bytes& in = request.input;
    out.push_back({in[wr::kCommandOffset], Bytes(in.begin() + wr::kPayloadOffset, in.end() - 1),
                   static_cast<std::uint16_t>(in[0] | in[1] << 8)});
  }
  return out;
}

std::vector<std::uint8_t> FakeReader::codes() const {
  std::vector<std::uint8_t> out;
  for (const auto& command : commands()) out.push_back(command.code);
  return out;
}

std::vector<DWORD> FakeReader::ioctls() const {
  std::vector<DWORD> out;
  for (const auto& request : device_.requests()) out.push_back(request.code);
  return out;
}

std::vector<Bytes> FakeReader::inputsOf(DWORD code) const {
  std::vector<Bytes> out;
  for (const auto& request : device_.requests())
    if (request.code == code) out.push_back(request.input);
  return out;
}

// ---- Storage ----

namespace {

// Compares the whole Value union byte by byte, so even unused bytes must agree.
bool SameSubject(const WINBIO_IDENTITY& a, const WINBIO_IDENTITY& b) {
  return a.Type == b.Type && std::memcmp(&a.Value, &b.Value, sizeof a.Value) == 0;
}

bool SubFactorFits(std::uint8_t query, std::uint8_t record) { return query == WINBIO_SUBTYPE_ANY || query == record; }

// Both query functions append to the result set rather than replace it, so the set must be cleared
// between queries.
HRESULT ClearContext(PWINBIO_PIPELINE pipeline) {
  FakeStorage& s = FakeStorage::Of(pipeline);
  if (HRESULT hr = s.enter("ClearContext"); FAILED(hr)) return hr;
  s.resultSet_.clear();
  s.current_ = s.visited_ = 0;
  return S_OK;
}

// Adds every live record of a fitting finger, whatever its identity; no index values may be given.
// It reports no results only when the whole set is empty, earlier queries included, unlike
// QueryBySubject.
HRESULT QueryByContent(PWINBIO_PIPELINE pipeline, WINBIO_BIOMETRIC_SUBTYPE subFactor, PULONG, SIZE_T count) {
  FakeStorage& s = FakeStorage::Of(pipeline);
  if (HRESULT hr = s.enter("QueryByContent"); FAILED(hr)) return hr;
  EXPECT_EQ(count, 0u);
  for (std::size_t i = 0; i < s.records.size(); ++i)
    if (!s.records[i].removed && SubFactorFits(subFactor, s.records[i].subFactor)) s.resultSet_.push_back(i);
  return s.resultSet_.empty() ? WINBIO_E_DATABASE_NO_RESULTS : S_OK;
}

HRESULT QueryBySubject(PWINBIO_PIPELINE pipeline, PWINBIO_IDENTITY identity, WINBIO_BIOMETRIC_SUBTYPE subFactor) {
  FakeStorage& s = FakeStorage::Of(pipeline);
  if (HRESULT hr = s.enter("QueryBySubject"); FAILED(hr)) return hr;
  std::size_t added = 0;
  for (std::size_t i = 0; i < s.records.size(); ++i) {
    if (!s.records[i].removed && SameSubject(*identity, s.records[i].identity) &&
        SubFactorFits(subFactor, s.records[i].subFactor)) {
      s.resultSet_.push_back(i);
      ++added;
    }
  }
  return added == 0 ? WINBIO_E_DATABASE_NO_RESULTS : S_OK;
}

HRESULT GetRecordCount(PWINBIO_PIPELINE pipeline, PSIZE_T count) {
  FakeStorage& s = FakeStorage::Of(pipeline);
  *count = 0;
  if (HRESULT hr = s.enter("GetRecordCount"); FAILED(hr)) return hr;
  *count = s.resultSet_.size();
  return s.resultSet_.empty() ? WINBIO_E_DATABASE_NO_RESULTS : S_OK;
}

HRESULT FirstRecord(PWINBIO_PIPELINE pipeline) {
  FakeStorage& s = FakeStorage::Of(pipeline);
  if (HRESULT hr = s.enter("FirstRecord"); FAILED(hr)) return hr;
  if (s.resultSet_.empty()) return WINBIO_E_DATABASE_NO_RESULTS;
  s.current_ = 0;
  s.visited_ = 1;
  return S_OK;
}

// current_ indexes the result set and visited_ counts records seen: with two results, FirstRecord
// sets visited_ to 1, one NextRecord moves to the second and the next returns
// WINBIO_E_DATABASE_NO_MORE_RECORDS.
HRESULT NextRecord(PWINBIO_PIPELINE pipeline) {
  FakeStorage& s = FakeStorage::Of(pipeline);
  if (HRESULT hr = s.enter("NextRecord"); FAILED(hr)) return hr;
  if (s.resultSet_.empty()) return WINBIO_E_DATABASE_NO_RESULTS;
  if (s.visited_ >= s.resultSet_.size()) return WINBIO_E_DATABASE_NO_MORE_RECORDS;
  ++s.current_;
  ++s.visited_;
  return S_OK;
}

// The identity is copied into currentIdentity_ so the returned pointer outlives this call; the
// blobs point into the stored record's own buffers, and an empty payload comes back null.
HRESULT GetCurrentRecord(PWINBIO_PIPELINE pipeline, PWINBIO_STORAGE_RECORD record) {
  FakeStorage& s = FakeStorage::Of(pipeline);
  if (HRESULT hr = s.enter("GetCurrentRecord"); FAILED(hr)) return hr;
  if (s.resultSet_.empty()) return WINBIO_E_DATABASE_NO_RESULTS;
  FakeStorage::Record& r = s.records.at(s.resultSet_.at(s.current_));
  s.currentIdentity_ = r.identity;
  *record = WINBIO_STORAGE_RECORD{};
  record->Identity = &s.currentIdentity_;
  record->SubFactor = r.subFactor;
  record->TemplateBlob = r.templ.data();
  record->TemplateBlobSize = r.templ.size();
  record->PayloadBlob = r.payload.empty() ? nullptr : r.payload.data();
  record->PayloadBlobSize = r.payload.size();
  return S_OK;
}

// A live record with the same identity and exactly the same finger is a duplicate; removed records
// don't count, so a deleted enrollment can be added again.
HRESULT AddRecord(PWINBIO_PIPELINE pipeline, PWINBIO_STORAGE_RECORD record) {
  FakeStorage& s = FakeStorage::Of(pipeline);
  if (HRESULT hr = s.enter("AddRecord"); FAILED(hr)) return hr;
  for (const auto& r : s.records)
    if (!r.removed && SameSubject(r.identity, *record->Identity) && r.subFactor == record->SubFactor)
      return WINBIO_E_DUPLICATE_ENROLLMENT;
  EXPECT_EQ(record->IndexElementCount, 0u);
  s.add(*record->Identity, record->SubFactor,
        Bytes(record->TemplateBlob, record->TemplateBlob + record->TemplateBlobSize),
        record->PayloadBlob ? Bytes(record->PayloadBlob, record->PayloadBlob + record->PayloadBlobSize) : Bytes{});
  return S_OK;
}

// Logs every request in deleted, even one matching nothing, then marks each live match removed
// instead of erasing it; WINBIO_SUBTYPE_ANY removes every finger of the subject.
HRESULT DeleteRecord(PWINBIO_PIPELINE pipeline, PWINBIO_IDENTITY identity, WINBIO_BIOMETRIC_SUBTYPE subFactor) {
  FakeStorage& s = FakeStorage::Of(pipeline);
  if (HRESULT hr = s.enter("DeleteRecord"); FAILED(hr)) return hr;
  s.deleted.emplace_back(*identity, subFactor);
  bool any = false;
  for (auto& r : s.records) {
    if (!r.removed && SameSubject(r.identity, *identity) && SubFactorFits(subFactor, r.subFactor)) {
      r.removed = true;
      any = true;
    }
  }
  return any ? S_OK : WINBIO_E_DATABASE_NO_RESULTS;
}

}  // namespace

FakeStorage::FakeStorage() {
  table_.Version = {5, 0};
  table_.Type = WINBIO_ADAPTER_TYPE_STORAGE;
  table_.Size = sizeof table_;
  table_.ClearContext = ClearContext;
  table_.QueryByContent = QueryByContent;
  table_.QueryBySubject = QueryBySubject;
  table_.GetRecordCount = GetRecordCount;
  table_.FirstRecord = FirstRecord;
  table_.NextRecord = NextRecord;
  table_.GetCurrentRecord = GetCurrentRecord;
  table_.AddRecord = AddRecord;
  table_.DeleteRecord = DeleteRecord;
}

void FakeStorage::add(const WINBIO_IDENTITY& identity, std::uint8_t subFactor, Bytes templ, Bytes payload) {
  records.push_back({identity, subFactor, std::move(templ), std::move(payload)});
}

std::vector<FakeStorage::Record> FakeStorage::live() const {
  std::vector<Record> out;
  for (const auto& r : records)
    if (!r.removed) out.push_back(r);
  return out;
}

FakeStorage& FakeStorage::Of(PWINBIO_PIPELINE pipeline) {
  return *reinterpret_cast<FakeStorage*>(pipeline->StorageContext);
}

// Each table function calls this first, so it logs the call name and, when failures holds an
// HRESULT for that name, returns it before the storage changes.
HRESULT FakeStorage::enter(const char* name) {
  calls.emplace_back(name);
  const auto it = failures.find(name);
  return it == failures.end() ? S_OK : it->second;
}

// ---- Fixture ----

void EngineTest::SetUp() {
  // Resets the engine's process-wide state and template limit so nothing carries over between
  // tests; Attach comes last, once the pipeline points at the fake reader and storage.
  secengine::g_state = secengine::ProcessState{};
  kq_config->algo.enroll_max_templates = 0;
  ASSERT_EQ(WbioQueryEngineInterface(&engine_), S_OK);
  pipeline_.SensorHandle = reader_.handle();
  pipeline_.EngineHandle = INVALID_HANDLE_VALUE;
  pipeline_.StorageHandle = INVALID_HANDLE_VALUE;
  pipeline_.EngineInterface = engine_;
  pipeline_.StorageInterface = storage_.table();
  pipeline_.StorageContext = reinterpret_cast<PWINBIO_STORAGE_CONTEXT>(&storage_);
  ASSERT_EQ(engine_->Attach(&pipeline_), S_OK);
}

// Detaches only when Attach left an engine context, then restores the real clock and the
// allocation and key-release hooks a test may have replaced.
void EngineTest::TearDown() {
  if (pipeline_.EngineContext != nullptr) {
    EXPECT_EQ(engine_->Detach(&pipeline_), S_OK);
  }
  plat::clock::useReal();
  secengine::g_contextAlloc = &std::calloc;
  secengine::g_keyRelease = &std::free;
}

HRESULT EngineTest::Accept(std::uint8_t state, std::uint8_t moreData, WINBIO_REJECT_DETAIL* detail,
                           WINBIO_BIR_PURPOSE purpose) {
  Bytes sample = StateSample(state, moreData);
  // When the caller passes no detail, a local one receives it, so the engine always gets a valid
  // pointer.
  WINBIO_REJECT_DETAIL local = 0xDEAD;
  return engine_->AcceptSampleData(&pipeline_, reinterpret_cast<PWINBIO_BIR>(sample.data()), sample.size(), purpose,
                                   detail ? detail : &local);
}

// Creates an enrollment, feeds one accepted sample and commits it with a fixed 4-byte payload,
// returning the first failure; the identity is copied because commit takes a non-const pointer.
HRESULT EngineTest::Enroll(const WINBIO_IDENTITY& identity, std::uint8_t subFactor) {
  if (HRESULT hr = engine_->CreateEnrollment(&pipeline_); FAILED(hr)) return hr;
  if (HRESULT hr = Accept(0, 0); FAILED(hr)) return hr;
  WINBIO_IDENTITY copy = identity;
  UCHAR payload[4] = {9, 8, 7, 6};
  return engine_->CommitEnrollment(&pipeline_, &copy, subFactor, payload, sizeof payload);
}

HRESULT EngineTest::Identify(WINBIO_IDENTITY* identity, std::uint8_t* subFactor) {
  WINBIO_IDENTITY id{};
  WINBIO_BIOMETRIC_SUBTYPE sf = 0;
  // The outputs start non-null and non-zero so the checks below can tell that the engine reset
  // them.
  PUCHAR payload = reinterpret_cast<PUCHAR>(1);
  SIZE_T payloadSize = 1;
  PUCHAR hash = reinterpret_cast<PUCHAR>(1);
  SIZE_T hashSize = 1;
  WINBIO_REJECT_DETAIL reject = 1;
  const HRESULT hr =
      engine_->IdentifyFeatureSet(&pipeline_, &id, &sf, &payload, &payloadSize, &hash, &hashSize, &reject);
  if (hr == S_OK || hr == WINBIO_E_UNKNOWN_ID) {  // the outputs are reset once the identification runs
    EXPECT_EQ(payload, nullptr);
    EXPECT_EQ(hash, nullptr);
    EXPECT_EQ(payloadSize + hashSize, 0u);
  }
  if (identity) *identity = id;
  if (subFactor) *subFactor = sf;
  return hr;
}

HRESULT EngineTest::Verify(const WINBIO_IDENTITY& identity, std::uint8_t subFactor, bool* match) {
  WINBIO_IDENTITY claimed = identity;
  // *match is written on every path; m starts TRUE, so a call that never sets it reports a match.
  BOOLEAN m = TRUE;
  PUCHAR payload = nullptr;
  SIZE_T payloadSize = 0;
  PUCHAR hash = nullptr;
  SIZE_T hashSize = 0;
  WINBIO_REJECT_DETAIL reject = 0;
  const HRESULT hr =
      engine_->VerifyFeatureSet(&pipeline_, &claimed, subFactor, &m, &payload, &payloadSize, &hash, &hashSize, &reject);
  *match = m != FALSE;
  return hr;
}

HRESULT EngineTest::IdentifyAuthenticated(const Bytes& nonce, WINBIO_IDENTITY* identity, std::uint8_t* subFactor,
                                          Bytes* authentication) {
  // The nonce is copied because the interface takes a non-const pointer; authentication must be
  // non-null and receives authSize bytes from auth.
  Bytes copy = nonce;
  WINBIO_REJECT_DETAIL reject = 0;
  PUCHAR auth = nullptr;
  SIZE_T authSize = 0;
  const HRESULT hr = engine_->IdentifyFeatureSetAuthenticated(&pipeline_, copy.data(), copy.size(), identity, subFactor,
                                                              &reject, &auth, &authSize);
  authentication->assign(auth, auth + authSize);
  return hr;
}

bool EngineTest::LogHas(const std::string& text) const {
  for (const auto& line : log_.lines())
    if (line.find(text) != std::string::npos) return true;
  return false;
}

}  // namespace setest

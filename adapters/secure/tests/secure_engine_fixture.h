// Shared fixture of the securematcher tests: a reader that answers the command channel as the controller does,
// a storage table in the pipeline that keeps records in memory, and a pipeline with the engine attached.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/testing.h"
#include "platform/windows.h"
#include "platform/winbio.h"
#include "src/secure_engine.h"

namespace setest {

using Bytes = std::vector<std::uint8_t>;

WINBIO_IDENTITY SecureIdentity(std::uint8_t seed);
WINBIO_IDENTITY SidIdentity(std::uint32_t size, std::uint8_t seed);
WINBIO_IDENTITY GuidIdentity(std::uint32_t data1, std::uint16_t data2 = 0x22);
// The 32 value bytes that name a controller template.
Bytes ValueOf(const WINBIO_IDENTITY& identity);
// HMAC-SHA-256 and SHA-256 computed with OpenSSL.
Bytes OpenSslHmac(const Bytes& key, const Bytes& data);
Bytes OpenSslSha256(const Bytes& data);
// A capture sample of the reader: the two imageState bytes in its vendor block.
Bytes StateSample(std::uint8_t state, std::uint8_t moreData);

// One controller command as the reader received it.
struct Command {
  std::uint8_t code;
  Bytes payload;
  std::uint16_t timeout;
};

// The reader behind SensorHandle. Controller commands arrive framed through the pass-through and are answered
// from the fields below; the reader's other requests succeed unless listed in failingIoctls.
class FakeReader {
 public:
  FakeReader();
  HANDLE handle() const { return handle_; }

  std::uint8_t enrollLimit = 9;    // reply to ENROLL_MAX_TEMPLATES
  std::uint8_t templateCount = 1;  // reply to MCU_ENROLL_COUNT; commits add one, removals take one
  Bytes identifyState = {1, 0};    // reply to GET_IDENTIFY_STATE
  // The identity value of the template the touch matched; none: the controller reports a failed match.
  std::optional<Bytes> touchValue;
  Bytes deviceKey = Bytes(32, 0x5C);  // key of the authentication bytes of an identification reply
  std::set<std::uint8_t> failing;     // commands whose exchange fails
  std::set<DWORD> failingIoctls;

  std::vector<Command> commands() const;
  std::vector<std::uint8_t> codes() const;
  // Every request code in arrival order, and the inputs of one code.
  std::vector<DWORD> ioctls() const;
  std::vector<Bytes> inputsOf(DWORD code) const;
  std::size_t count(DWORD code) const { return inputsOf(code).size(); }
  void clear() { device_.clear(); }

 private:
  plat::FakeDevice::Reply answer(const plat::FakeDevice::Request& request);
  plat::FakeDevice device_;
  HANDLE handle_;
};

// The storage adapter as the engine sees it, over records in memory, with the securestore rules the engine
// relies on: queries append to the result set, the cursor walks it, ClearContext empties it.
class FakeStorage {
 public:
  struct Record {
    WINBIO_IDENTITY identity;
    std::uint8_t subFactor;
    Bytes templ;
    Bytes payload;
    bool removed = false;  // deleted: kept in place so that result sets still point at the right records
  };

  FakeStorage();
  PWINBIO_STORAGE_INTERFACE table() { return &table_; }

  void add(const WINBIO_IDENTITY& identity, std::uint8_t subFactor, Bytes templ = {1}, Bytes payload = {});
  std::vector<Record> records;  // in adding order, deleted ones included
  std::vector<Record> live() const;
  std::map<std::string, HRESULT> failures;  // operation name -> result it fails with
  std::vector<std::string> calls;           // operation names in call order
  std::vector<std::pair<WINBIO_IDENTITY, std::uint8_t>> deleted;
  std::size_t resultSetSize() const { return resultSet_.size(); }

  // The operations, reached through the table with the fake in the pipeline's storage context.
  static FakeStorage& Of(PWINBIO_PIPELINE pipeline);
  HRESULT enter(const char* name);
  std::vector<std::size_t> resultSet_;
  std::size_t current_ = 0;
  std::size_t visited_ = 0;
  WINBIO_IDENTITY currentIdentity_{};

 private:
  WINBIO_STORAGE_INTERFACE table_{};
};

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  HRESULT Accept(std::uint8_t state, std::uint8_t moreData, WINBIO_REJECT_DETAIL* detail = nullptr,
                 WINBIO_BIR_PURPOSE purpose = WINBIO_PURPOSE_ENROLL);
  // CreateEnrollment, one accepted touch, CommitEnrollment.
  HRESULT Enroll(const WINBIO_IDENTITY& identity, std::uint8_t subFactor);
  HRESULT Identify(WINBIO_IDENTITY* identity = nullptr, std::uint8_t* subFactor = nullptr);
  HRESULT Verify(const WINBIO_IDENTITY& identity, std::uint8_t subFactor, bool* match);
  // Operation 41 with the given nonce; the authentication bytes go to *authentication.
  HRESULT IdentifyAuthenticated(const Bytes& nonce, WINBIO_IDENTITY* identity, std::uint8_t* subFactor,
                                Bytes* authentication);
  bool LogHas(const std::string& text) const;
  WINBIO_ENGINE_CONTEXT& Context() { return *pipeline_.EngineContext; }

  plat::DebugCapture log_;
  FakeReader reader_;
  FakeStorage storage_;
  PWINBIO_ENGINE_INTERFACE engine_ = nullptr;
  WINBIO_PIPELINE pipeline_{};
};

}  // namespace setest

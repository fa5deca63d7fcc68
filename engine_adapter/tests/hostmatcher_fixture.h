// Shared fixture of hostmatcher's tests against doubles: the recording library double, an
// in-memory storage double behind the pipeline's storage interface, and a fake reader that
// answers the sensor size (and, as the driver does, fails the sample-flag request).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "src/engine.h"
#include "tests/fake_veltalgo.h"
#include "platform/testing.h"
#include "platform/windows.h"
#include "platform/winbio.h"

namespace hmtest {

using Bytes = std::vector<uint8_t>;

WINBIO_IDENTITY GuidIdentity(uint32_t data1);
WINBIO_IDENTITY SidIdentity(uint32_t size, uint8_t seed);

// A stored record; the payload is kept as given.
struct StoredRecord {
  WINBIO_IDENTITY identity;
  uint8_t subfactor;
  Bytes templ;
  Bytes payload;
};

// The storage double. Record views handed out by GetCurrentRecord are fresh copies that end (are
// freed) at the next fetch and at a DeleteRecord that removes records, as the real storage's do;
// payload writes through a view reach the stored record only while the view lives (the stamp in
// memory). Query results append nothing: each query replaces the result set.
class MemoryStorage {
 public:
  MemoryStorage();
  static MemoryStorage* current;  // the instance the interface slots use

  WINBIO_STORAGE_INTERFACE iface{};
  std::vector<StoredRecord> records;
  int failAdds = 0;  // the next AddRecord calls that fail
  HRESULT addError = WINBIO_E_DATABASE_WRITE_ERROR;
  HRESULT queryError = S_OK;  // QueryByContent's result when not S_OK
  int readsUntilLocked = -1;  // GetCurrentRecord answers readRefusal once after this many reads
  HRESULT readRefusal = WINBIO_E_DATABASE_LOCKED;
  // Runs as a DeleteRecord starts (another process changing the records first); a result other than S_OK is the
  // delete's answer.
  std::function<HRESULT()> beforeDelete;
  int adds = 0, deletes = 0;

  std::vector<size_t> resultSet;
  size_t cursor = 0;
  std::unique_ptr<WINBIO_IDENTITY> viewIdentity;
  std::unique_ptr<uint8_t[]> viewTemplate, viewPayload;
  size_t viewIndex = SIZE_MAX;

  void EndViews();
};

class HostEngineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  HRESULT Attach(uint8_t width = 80, uint8_t height = 128);
  HRESULT Detach();
  // A host sample of the attached size, every pixel `value`.
  Bytes Sample(uint8_t value) const;
  Bytes Sample(uint8_t value, uint16_t width, uint16_t height) const;
  HRESULT Accept(const Bytes& sample, uint8_t purpose, WINBIO_REJECT_DETAIL* reject = nullptr);

  struct IdentifyResult {
    HRESULT hr;
    WINBIO_IDENTITY identity;
    uint8_t subfactor;
    PUCHAR payload;
    SIZE_T payloadSize;
  };
  IdentifyResult Identify();
  HRESULT Verify(WINBIO_IDENTITY identity, uint8_t subfactor, BOOLEAN* match, PUCHAR* payload = nullptr,
                 SIZE_T* payloadSize = nullptr);
  // Enrollment of `samples` accepted samples of pixel value `value`, check, commit.
  HRESULT Enroll(const WINBIO_IDENTITY& identity, uint8_t subfactor, uint8_t value, Bytes payload = {0, 0, 0, 0});
  void AddStored(const WINBIO_IDENTITY& identity, uint8_t subfactor, Bytes templ, Bytes payload = {0, 0, 0, 0});
  // A template blob as the adapter stores it, around the library double's slot bytes.
  static Bytes Blob(Bytes slot, uint8_t type = 3);

  std::vector<plat::FakeDevice::Request> DriverRequests(DWORD code) const;
  bool LogHas(const std::string& text) const;
  engine_context* Context() const { return reinterpret_cast<engine_context*>(pipeline_.EngineContext); }

  plat::DebugCapture log_;
  plat::FakeDevice device_;
  MemoryStorage storage_;
  WINBIO_PIPELINE pipeline_{};
  uint8_t width_ = 80, height_ = 128;
  bool failSensorSize_ = false;
};

}  // namespace hmtest

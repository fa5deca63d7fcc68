// The host with the real secure sensor adapter over a scripted reader (the engine and storage are the fakes):
// overlapped captures, a too-small capture buffer during an enrollment, a busy reader and a capture cancelled
// after its time-out.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <unistd.h>
#include <vector>

#include "common/kq_ioctl.h"
#include "platform/scratch_root.h"
#include "platform/testing.h"
#include "platform/winbio_sample.h"
#include "wbiohost/wbiohost.h"

namespace secure_sensor_host_test {

namespace {

using plat::FakeDevice;
using Bytes = std::vector<std::uint8_t>;

template <class T>
Bytes BytesOf(const T& v) {
  Bytes b(sizeof(T));
  std::memcpy(b.data(), &v, sizeof(T));
  return b;
}

// A capture result of the driver whose sample carries the finger label as its first vendor byte.
Bytes CaptureOf(std::uint8_t label) {
  const Bytes vendor{label, 0};
  const Bytes sample = plat::winbio::BuildStateSample(plat::winbio::MakeAnsi381Image(1, 1), vendor);
  return plat::winbio::BuildCaptureData(S_OK, WINBIO_SENSOR_ACCEPT, 0, sample);
}

class SecureSensorHostTest : public ::testing::Test {
 protected:
  // The storage adapter of the unit.
  virtual const char* storageLibrary() const { return FAKE_STORAGE_LIBRARY; }

  void SetUp() override {
    const char* fakes[] = {FAKE_ENGINE_LIBRARY, FAKE_STORAGE_LIBRARY};
    for (int i = 0; i < 2; ++i) {
      libraries_[i] = dlopen(fakes[i], RTLD_NOW | RTLD_LOCAL);
      ASSERT_NE(libraries_[i], nullptr) << dlerror();
      reinterpret_cast<void (*)(const char*, long)>(dlsym(libraries_[i], "FakeControl"))("reset", 0);
    }
    device.setHandler([this](const FakeDevice::Request& r) {
      if (r.code == IOCTL_BIOMETRIC_GET_SENSOR_STATUS) {
        return FakeDevice::Reply::Output(BytesOf(WINBIO_DIAGNOSTICS{20, 0, status, {}}));
      }
      if (r.code == IOCTL_BIOMETRIC_GET_ATTRIBUTES) {
        WINBIO_SENSOR_ATTRIBUTES a{};
        a.SupportedFormatEntries = 1;
        a.SupportedFormat[0] = {WINBIO_ANSI_381_FORMAT_OWNER, WINBIO_ANSI_381_FORMAT_TYPE};
        return FakeDevice::Reply::Output(BytesOf(a));
      }
      if (r.code == IOCTL_BIOMETRIC_SPI_WRITE_READ) {
        // A controller command: the status "read and checked", and zero reply data.
        controllerCommands.push_back(r.input);
        return FakeDevice::Reply::Output(Bytes(r.outLen, 0));
      }
      if (r.code == IOCTL_BIOMETRIC_CAPTURE_DATA) {
        ++captureRequests;
        if (r.outLen == 4) return FakeDevice::Reply::Output(BytesOf(probeAnswer));
        return FakeDevice::Reply::Pending();
      }
      return FakeDevice::Reply::Error(ERROR_INVALID_FUNCTION);
    });
    config.sensor = {SECURECAPTURE_MODULE, wbiohost::kSecureSensorId};
    config.engine = {FAKE_ENGINE_LIBRARY, wbiohost::kSecureEngineId};
    config.storage = {storageLibrary(), wbiohost::kStorageId};
    config.captureTimeoutMs = 2000;
    // The finger comes while the capture is pending: the driver completes the request.
    config.onCapturePending = [this](WINBIO_BIR_PURPOSE) {
      if (fingers.empty()) return;
      Bytes reply = fingers.front();
      fingers.erase(fingers.begin());
      EXPECT_TRUE(device.completePending(FakeDevice::Reply::Output(reply)));
    };
    config.device = device.open();
    wbiohost::Failure failure;
    ASSERT_EQ(wbiohost::BiometricUnit::Open(config, &unit, &failure), S_OK) << failure.step;
  }
  void TearDown() override {
    unit.reset();
    for (auto* l : libraries_) {
      if (l) dlclose(l);
    }
  }

  // A touch of finger `label` is identified as identity `who` (its first word) with sub-factor `sf`.
  void ExpectIdentified(std::uint8_t label, ULONG who, WINBIO_BIOMETRIC_SUBTYPE sf) {
    fingers = {CaptureOf(label)};
    WINBIO_IDENTITY found{};
    WINBIO_BIOMETRIC_SUBTYPE foundSf = 0;
    WINBIO_REJECT_DETAIL reject = 0;
    ASSERT_EQ(unit->Identify(&found, &foundSf, &reject), S_OK);
    EXPECT_EQ(found.Value.TemplateGuid.Data1, who);
    EXPECT_EQ(foundSf, sf);
  }

  FakeDevice device;
  WINBIO_SENSOR_STATUS status = WINBIO_SENSOR_READY;
  ULONG probeAnswer = 162;
  int captureRequests = 0;
  std::vector<Bytes> fingers;             // what the driver answers to the next pending captures
  std::vector<Bytes> controllerCommands;  // the pass-through requests, as sent
  wbiohost::UnitConfig config;
  std::unique_ptr<wbiohost::BiometricUnit> unit;

 private:
  void* libraries_[2] = {};
};

WINBIO_IDENTITY Identity(ULONG n) {
  WINBIO_IDENTITY id{};
  id.Type = WINBIO_ID_TYPE_GUID;
  id.Value.TemplateGuid.Data1 = n;
  return id;
}

TEST_F(SecureSensorHostTest, EnrollAndIdentifyThroughOverlappedCaptures) {
  fingers = {CaptureOf(7), CaptureOf(7), CaptureOf(7)};
  wbiohost::EnrollOutcome outcome;
  ASSERT_EQ(unit->Enroll(Identity(1), 2, nullptr, &outcome), S_OK) << unit->lastFailure().step;
  EXPECT_EQ(outcome.accepted, 3u);
  ExpectIdentified(7, 1, 2);
  EXPECT_EQ(device.pendingCount(), 0u);
}

TEST_F(SecureSensorHostTest, ATooSmallCaptureBufferCostsOneTouchOfTheEnrollment) {
  probeAnswer = 24;
  // The driver answers the too-small buffer with the size it needs; the adapter resizes for the next touch.
  fingers = {BytesOf(ULONG{162}), CaptureOf(3), CaptureOf(3), CaptureOf(3)};
  std::vector<wbiohost::EnrollProgress> steps;
  ASSERT_EQ(unit->Enroll(
                Identity(1), 1, [&](const wbiohost::EnrollProgress& p) { steps.push_back(p); }, nullptr),
            S_OK)
      << unit->lastFailure().step;
  ASSERT_EQ(steps.size(), 4u);
  EXPECT_TRUE(steps[0].rejected);
  EXPECT_EQ(steps[0].result, WINBIO_E_BAD_CAPTURE);
  EXPECT_EQ(steps[3].accepted, 3u);
}

TEST_F(SecureSensorHostTest, ABusyReaderRefusesBeforeAnyCaptureRequest) {
  status = WINBIO_SENSOR_BUSY;
  WINBIO_IDENTITY found{};
  WINBIO_BIOMETRIC_SUBTYPE sf = 0;
  WINBIO_REJECT_DETAIL reject = 0;
  EXPECT_EQ(unit->Identify(&found, &sf, &reject), WINBIO_E_DEVICE_BUSY);
  EXPECT_EQ(captureRequests, 0);
}

TEST_F(SecureSensorHostTest, ACaptureWithoutTouchIsCancelledAtItsTimeOut) {
  unit.reset();
  config.captureTimeoutMs = 30;
  config.device = device.open();
  wbiohost::Failure failure;
  ASSERT_EQ(wbiohost::BiometricUnit::Open(config, &unit, &failure), S_OK) << failure.step;
  bool match = true;
  WINBIO_REJECT_DETAIL reject = 0;
  EXPECT_EQ(unit->Verify(Identity(1), 1, &match, &reject), WINBIO_E_CANCELED);
  EXPECT_FALSE(match);
  EXPECT_EQ(device.pendingCount(), 0u);
  // The reader works again afterwards.
  fingers = {CaptureOf(1)};
  EXPECT_EQ(unit->Verify(Identity(1), 1, &match, &reject), WINBIO_E_NO_MATCH);
}

// The same with the secure build of the real storage adapter, its database file under a folder of the test.
class SecureStoreHostTest : public SecureSensorHostTest {
 protected:
  const char* storageLibrary() const override { return SECURESTORE_LIBRARY; }
  void SetUp() override {
    scratch = std::make_unique<plat::ScratchRoot>("wbiohost-store");
    setenv("FP_ROOT", scratch->path().c_str(), 1);  // for a storage library with a platform layer of its own
    SecureSensorHostTest::SetUp();
  }
  void TearDown() override {
    SecureSensorHostTest::TearDown();
    unsetenv("FP_ROOT");
    scratch.reset();
  }
  std::unique_ptr<plat::ScratchRoot> scratch;
};

TEST_F(SecureStoreHostTest, TheDatabaseFileKeepsTheLiveRecordsAcrossRestarts) {
  fingers = {CaptureOf(7), CaptureOf(7), CaptureOf(7)};
  ASSERT_EQ(unit->Enroll(Identity(1), 2, nullptr, nullptr), S_OK) << unit->lastFailure().step;
  fingers = {CaptureOf(8), CaptureOf(8), CaptureOf(8)};
  ASSERT_EQ(unit->Enroll(Identity(2), 3, nullptr, nullptr), S_OK) << unit->lastFailure().step;
  EXPECT_TRUE(std::filesystem::exists(scratch->path() / "C/ProgramData/veltrix/db/templates.dat"));

  ExpectIdentified(7, 1, 2);

  // Deleting the record also asks the controller to drop the template named by the identity's 32 value bytes.
  controllerCommands.clear();
  ASSERT_EQ(unit->Delete(Identity(1), 2), S_OK) << unit->lastFailure().step;
  const WINBIO_IDENTITY deleted = Identity(1);
  bool removeSent = false;
  for (const auto& request : controllerCommands) {
    if (request.size() >= 6 + 32 && request[5] == 0xA8) {  // ENROLL_REMOVE
      removeSent |= std::memcmp(&request[6], reinterpret_cast<const std::uint8_t*>(&deleted) + 4, 32) == 0;
    }
  }
  EXPECT_TRUE(removeSent);

  // A new start reads the file: only the live record is there.
  unit.reset();
  config.device = device.open();
  wbiohost::Failure failure;
  ASSERT_EQ(wbiohost::BiometricUnit::Open(config, &unit, &failure), S_OK) << failure.step;
  std::vector<wbiohost::RecordInfo> records;
  ASSERT_EQ(unit->List(&records), S_OK);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].identity.Value.TemplateGuid.Data1, 2u);
  EXPECT_EQ(records[0].subFactor, 3);
  fingers = {CaptureOf(7)};
  WINBIO_IDENTITY found{};
  WINBIO_BIOMETRIC_SUBTYPE sf = 0;
  WINBIO_REJECT_DETAIL reject = 0;
  EXPECT_EQ(unit->Identify(&found, &sf, &reject), WINBIO_E_UNKNOWN_ID);
}

}  // namespace

}  // namespace secure_sensor_host_test

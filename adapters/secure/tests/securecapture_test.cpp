// securecapture against a scripted reader device and a recording engine in the pipeline (capture_doubles.h).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "secure/testing/capture_doubles.h"
#include "secure/securecapture.h"

namespace securecapture_test {

namespace {

using namespace capturetest;

// Each test starts with a freshly attached adapter: the scripted reader answers every device
// request, and the recording engine stands in the pipeline so that format queries and pushed
// samples can be counted afterwards.
class SecureCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Requests on the device handle are answered by the reader unless a test has queued its own
    // replies with device.push, which answer the next requests instead.
    device.setHandler([this](const FakeDevice::Request& r) { return reader.answer(r); });
    pipeline.SensorHandle = device.open();
    pipeline.EngineHandle = INVALID_HANDLE_VALUE;
    pipeline.StorageHandle = INVALID_HANDLE_VALUE;
    // The engine and storage handles are invalid; only the engine's interface table is reachable,
    // and only through the pipeline.
    pipeline.EngineInterface = &engine.table;
    ASSERT_EQ(WbioQuerySensorInterface(&pipeline.SensorInterface), S_OK);
    // Attach creates pipeline.SensorContext; every test below relies on it, apart from those that
    // detach on purpose.
    ASSERT_EQ(SensorAdapterAttach(&pipeline), S_OK);
  }
  // Some tests detach themselves and leave SensorContext null, so Detach runs only while a context
  // remains; the device handle is closed in every case.
  void TearDown() override {
    if (pipeline.SensorContext) {
      EXPECT_EQ(SensorAdapterDetach(&pipeline), S_OK);
    }
    CloseHandle(pipeline.SensorHandle);
  }

  // Filters the device's request log by request code, in arrival order; device.clear() empties
  // that log between the cases of one test.
  std::vector<FakeDevice::Request> requestsOf(DWORD code) const {
    std::vector<FakeDevice::Request> out;
    for (auto& r : device.requests()) {
      if (r.code == code) out.push_back(r);
    }
    return out;
  }

  // StartCapture, then the driver completes the pending capture with `reply`; FinishCapture's result.
  HRESULT capture(const FakeDevice::Reply& reply, WINBIO_REJECT_DETAIL* detail,
                  WINBIO_BIR_PURPOSE purpose = WINBIO_PURPOSE_IDENTIFY) {
    // Starts a capture, completes it from the device side, then collects it. The OVERLAPPED handed
    // out must be the one inside the sensor context, and its event must already be signalled
    // before FinishCapture runs, so the result never depends on waiting.
    LPOVERLAPPED ov = nullptr;
    HRESULT hr = SensorAdapterStartCapture(&pipeline, purpose, &ov);
    if (FAILED(hr)) return hr;
    EXPECT_EQ(ov, &pipeline.SensorContext->Overlapped);
    // Fails the expectation if no request is pending, for example when StartCapture finished the
    // request itself.
    EXPECT_TRUE(device.completePending(reply));
    EXPECT_EQ(WaitForSingleObject(ov->hEvent, 0), WAIT_OBJECT_0);
    return SensorAdapterFinishCapture(&pipeline, detail);
  }

  FakeDevice device;
  ScriptedReader reader;
  RecordingEngine engine;
  WINBIO_PIPELINE pipeline{};
};

TEST_F(SecureCaptureTest, InterfaceTableNamesTheSensorAdapter) {
  PWINBIO_SENSOR_INTERFACE t = pipeline.SensorInterface;
  EXPECT_EQ(t->Version.MajorVersion, 6);
  EXPECT_EQ(t->Version.MinorVersion, 0);
  EXPECT_EQ(t->Type, WINBIO_ADAPTER_TYPE_SENSOR);
  EXPECT_EQ(t->Size, 0x118u);
  EXPECT_EQ(t->AdapterId, KQ_SECURECAPTURE_ADAPTER_ID);
  // Treats the table from Attach onward as an array of function pointers: 31 consecutive slots
  // must all be filled, so a new slot left null shows up by its 1-based number.
  auto* slots = reinterpret_cast<void* const*>(&t->Attach);
  for (int i = 0; i < 31; ++i) EXPECT_NE(slots[i], nullptr) << "slot " << i + 1;
  EXPECT_EQ(t->StartCapture, &SensorAdapterStartCapture);
  EXPECT_EQ(t->ConnectSecure, &SensorAdapterConnectSecure);
  EXPECT_EQ(t->FinishNotifyWake, &SensorAdapterFinishNotifyWake);
  // A null out-pointer is refused before anything is written.
  EXPECT_EQ(WbioQuerySensorInterface(nullptr), E_POINTER);
}

// Each stub returns a fixed result whether it is given a null pipeline or a real one, and none of
// them touches the device.
TEST_F(SecureCaptureTest, StubSlotsAnswerWithoutLookingAtTheirArguments) {
  using Fn = PWBIO_ADAPTER_PIPELINE_FN;
  struct Case {
    Fn fn;
    HRESULT expected;
  };
  const Case cases[] = {
      {SensorAdapterSetMode, S_OK},
      {SensorAdapterSetIndicatorStatus, E_NOTIMPL},
      {SensorAdapterGetIndicatorStatus, E_NOTIMPL},
      {SensorAdapterPipelineInit, S_OK},
      {SensorAdapterPipelineCleanup, S_OK},
      {SensorAdapterActivate, S_OK},
      {SensorAdapterDeactivate, S_OK},
      {SensorAdapterQueryCalibrationFormats, E_NOTIMPL},
      {SensorAdapterSetCalibrationFormat, E_NOTIMPL},
      {SensorAdapterAcceptCalibrationData, E_NOTIMPL},
      {SensorAdapterAsyncImportRawBuffer, E_NOTIMPL},
      {SensorAdapterAsyncImportSecureBuffer, E_NOTIMPL},
      {SensorAdapterQueryPrivateSensorType, E_NOTIMPL},
      {SensorAdapterStartCaptureEx, E_NOTIMPL},
      {SensorAdapterStartNotifyWake, E_NOTIMPL},
      {SensorAdapterFinishNotifyWake, E_NOTIMPL},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.fn(nullptr), c.expected);
    EXPECT_EQ(c.fn(&pipeline), c.expected);
  }
  // The control-unit entries are checked with every pointer null and every size zero; both answer
  // E_NOTIMPL.
  EXPECT_EQ(SensorAdapterControlUnit(nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr), E_NOTIMPL);
  EXPECT_EQ(SensorAdapterControlUnitPrivileged(nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr), E_NOTIMPL);
  EXPECT_TRUE(device.requests().empty());
}

// A second Attach on a pipeline that already has a context is refused. After Detach every
// operation needing the context answers WINBIO_E_INVALID_DEVICE_STATE, a second Detach included,
// and no request reaches the device.
TEST_F(SecureCaptureTest, AttachDetachAndContextChecks) {
  EXPECT_EQ(SensorAdapterAttach(nullptr), E_POINTER);
  EXPECT_EQ(SensorAdapterAttach(&pipeline), WINBIO_E_INVALID_DEVICE_STATE);
  ASSERT_EQ(SensorAdapterDetach(&pipeline), S_OK);
  EXPECT_EQ(pipeline.SensorContext, nullptr);
  // Without a context every operation that needs one refuses.
  WINBIO_REJECT_DETAIL detail = 0;
  LPOVERLAPPED ov = nullptr;
  PWINBIO_BIR sample = nullptr;
  SIZE_T size = 0;
  PWINBIO_SECURE_CONNECTION_DATA data = nullptr;
  WINBIO_SECURE_CONNECTION_PARAMS params{};
  EXPECT_EQ(SensorAdapterDetach(&pipeline), WINBIO_E_INVALID_DEVICE_STATE);
  EXPECT_EQ(SensorAdapterClearContext(&pipeline), WINBIO_E_INVALID_DEVICE_STATE);
  EXPECT_EQ(SensorAdapterStartCapture(&pipeline, WINBIO_PURPOSE_VERIFY, &ov), WINBIO_E_INVALID_DEVICE_STATE);
  EXPECT_EQ(SensorAdapterFinishCapture(&pipeline, &detail), WINBIO_E_INVALID_DEVICE_STATE);
  EXPECT_EQ(SensorAdapterExportSensorData(&pipeline, &sample, &size), WINBIO_E_INVALID_DEVICE_STATE);
  EXPECT_EQ(SensorAdapterPushDataToEngine(&pipeline, WINBIO_PURPOSE_VERIFY, 0, &detail), WINBIO_E_INVALID_DEVICE_STATE);
  EXPECT_EQ(SensorAdapterConnectSecure(&pipeline, &params, &data), WINBIO_E_INVALID_DEVICE_STATE);
  EXPECT_TRUE(device.requests().empty());
}

// Each null argument gives E_POINTER before any device request is sent. StartCapture also answers
// E_POINTER for WINBIO_NO_PURPOSE_AVAILABLE, so a missing purpose counts as a missing argument.
TEST_F(SecureCaptureTest, MissingArgumentsAreNullPointers) {
  WINBIO_SENSOR_STATUS status = 0;
  LPOVERLAPPED ov = nullptr;
  PWINBIO_BIR sample = nullptr;
  SIZE_T size = 0;
  WINBIO_EXTENDED_SENSOR_INFO info{};
  WINBIO_SECURE_CONNECTION_PARAMS params{};
  PWINBIO_SECURE_CONNECTION_DATA data = nullptr;
  EXPECT_EQ(SensorAdapterQueryStatus(&pipeline, nullptr), E_POINTER);
  EXPECT_EQ(SensorAdapterQueryStatus(nullptr, &status), E_POINTER);
  EXPECT_EQ(SensorAdapterStartCapture(&pipeline, WINBIO_NO_PURPOSE_AVAILABLE, &ov), E_POINTER);
  EXPECT_EQ(SensorAdapterStartCapture(&pipeline, WINBIO_PURPOSE_VERIFY, nullptr), E_POINTER);
  EXPECT_EQ(SensorAdapterFinishCapture(&pipeline, nullptr), E_POINTER);
  EXPECT_EQ(SensorAdapterExportSensorData(&pipeline, nullptr, &size), E_POINTER);
  EXPECT_EQ(SensorAdapterExportSensorData(&pipeline, &sample, nullptr), E_POINTER);
  EXPECT_EQ(SensorAdapterPushDataToEngine(&pipeline, WINBIO_PURPOSE_VERIFY, 0, nullptr), E_POINTER);
  EXPECT_EQ(SensorAdapterQueryExtendedInfo(&pipeline, nullptr, sizeof(info)), E_POINTER);
  EXPECT_EQ(SensorAdapterConnectSecure(&pipeline, nullptr, &data), E_POINTER);
  EXPECT_EQ(SensorAdapterConnectSecure(&pipeline, &params, nullptr), E_POINTER);
  EXPECT_EQ(SensorAdapterCancel(nullptr), E_POINTER);
  EXPECT_EQ(SensorAdapterReset(nullptr), E_POINTER);
  EXPECT_EQ(SensorAdapterNotifyPowerChange(nullptr, WINBIO_POWER_EVENT_SUSPEND), E_POINTER);
  EXPECT_TRUE(device.requests().empty());
}

// A status other than ready fails StartCapture with its own error, leaves *ov null, sends no
// capture request and never asks the engine for a format. Busy maps to WINBIO_E_DEVICE_BUSY;
// failure and accept both map to WINBIO_E_INVALID_DEVICE_STATE.
TEST_F(SecureCaptureTest, SensorStatesOtherThanReadyStopACaptureBeforeAnyCaptureRequest) {
  struct Case {
    std::vector<WINBIO_SENSOR_STATUS> statuses;
    HRESULT expected;
    std::size_t statusRequests;
  };
  const Case cases[] = {
      {{WINBIO_SENSOR_BUSY}, WINBIO_E_DEVICE_BUSY, 1},
      {{WINBIO_SENSOR_FAILURE}, WINBIO_E_INVALID_DEVICE_STATE, 1},
      {{WINBIO_SENSOR_ACCEPT}, WINBIO_E_INVALID_DEVICE_STATE, 1},
      // Not calibrated: asked once more; the second answer decides.
      {{WINBIO_SENSOR_NOT_CALIBRATED, WINBIO_SENSOR_BUSY}, WINBIO_E_DEVICE_BUSY, 2},
      {{WINBIO_SENSOR_NOT_CALIBRATED, WINBIO_SENSOR_NOT_CALIBRATED}, WINBIO_E_INVALID_DEVICE_STATE, 2},
  };
  for (const auto& c : cases) {
    device.clear();
    // statusIndex restarts the reader's script, so each case sees its own list of statuses from
    // the first entry.
    reader.statuses = c.statuses;
    reader.statusIndex = 0;
    LPOVERLAPPED ov = nullptr;
    EXPECT_EQ(SensorAdapterStartCapture(&pipeline, WINBIO_PURPOSE_IDENTIFY, &ov), c.expected);
    EXPECT_EQ(ov, nullptr);
    EXPECT_EQ(requestsOf(IOCTL_BIOMETRIC_GET_SENSOR_STATUS).size(), c.statusRequests);
    EXPECT_TRUE(requestsOf(IOCTL_BIOMETRIC_CAPTURE_DATA).empty());
    EXPECT_EQ(engine.formatQueries, 0);
  }
}

TEST_F(SecureCaptureTest, NotCalibratedThenReadyCaptures) {
  reader.statuses = {WINBIO_SENSOR_NOT_CALIBRATED, WINBIO_SENSOR_READY};
  // Seeded with a nonzero value so that the expectation proves FinishCapture writes 0 for an
  // accepted capture.
  WINBIO_REJECT_DETAIL detail = 9;
  EXPECT_EQ(capture(FakeDevice::Reply::Output(CaptureResult(WINBIO_SENSOR_ACCEPT)), &detail), S_OK);
  EXPECT_EQ(detail, 0u);
}

// A failed request becomes the Win32 HRESULT: ERROR_GEN_FAILURE, 31 or 0x1F, gives 0x8007001F, and
// ERROR_INVALID_PARAMETER, 87 or 0x57, gives 0x80070057. A failing capture request leaves *ov null
// as well.
TEST_F(SecureCaptureTest, FailedDeviceRequestsBecomeWin32Hresults) {
  WINBIO_SENSOR_STATUS status = 0;
  reader.statusError = ERROR_GEN_FAILURE;
  EXPECT_EQ(SensorAdapterQueryStatus(&pipeline, &status), static_cast<HRESULT>(0x8007001Fu));
  LPOVERLAPPED ov = nullptr;
  EXPECT_EQ(SensorAdapterStartCapture(&pipeline, WINBIO_PURPOSE_IDENTIFY, &ov), static_cast<HRESULT>(0x8007001Fu));
  reader.statusError.reset();
  reader.captureError = ERROR_INVALID_PARAMETER;
  EXPECT_EQ(SensorAdapterStartCapture(&pipeline, WINBIO_PURPOSE_IDENTIFY, &ov), static_cast<HRESULT>(0x80070057u));
  EXPECT_EQ(ov, nullptr);
}

// The status request carries no input and asks for 20 output bytes, the size of
// WINBIO_DIAGNOSTICS; the status comes from its third word, after the size and a zero word.
TEST_F(SecureCaptureTest, QueryStatusReadsTheThirdWordOfTheDiagnostics) {
  reader.statuses = {WINBIO_SENSOR_NOT_CALIBRATED};
  WINBIO_SENSOR_STATUS status = 0;
  EXPECT_EQ(SensorAdapterQueryStatus(&pipeline, &status), S_OK);
  EXPECT_EQ(status, WINBIO_SENSOR_NOT_CALIBRATED);
  auto sent = requestsOf(IOCTL_BIOMETRIC_GET_SENSOR_STATUS);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].inLen, 0u);
  EXPECT_EQ(sent[0].outLen, 20u);
}

// Three captures produce four capture requests: the first is a probe with a 4-byte output that
// learns the buffer size, and each later one is overlapped and uses the full driver size. The
// engine's format and the attributes (1580 bytes) are asked only once.
TEST_F(SecureCaptureTest, OnlyTheFirstCaptureProbesAndAsksFormatAndAttributes) {
  WINBIO_REJECT_DETAIL detail = 0;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(capture(FakeDevice::Reply::Output(CaptureResult(WINBIO_SENSOR_ACCEPT)), &detail), S_OK);
  }
  auto captures = requestsOf(IOCTL_BIOMETRIC_CAPTURE_DATA);
  ASSERT_EQ(captures.size(), 4u);
  EXPECT_EQ(captures[0].outLen, 4u);
  for (std::size_t i = 1; i < captures.size(); ++i) {
    EXPECT_EQ(captures[i].outLen, kDriverCaptureSize);
    EXPECT_TRUE(captures[i].overlapped);
  }
  EXPECT_EQ(engine.formatQueries, 1);
  EXPECT_EQ(requestsOf(IOCTL_BIOMETRIC_GET_ATTRIBUTES).size(), 1u);
  EXPECT_EQ(pipeline.SensorContext->AttributesBufferSize, 1580u);
}

// Both the probe and the real capture carry the same 32-byte parameter block, so the probe already
// names the purpose and format.
TEST_F(SecureCaptureTest, CaptureParametersCarryPurposeFormatVendorGuidAndRawFlag) {
  WINBIO_REJECT_DETAIL detail = 0;
  EXPECT_EQ(capture(FakeDevice::Reply::Output(CaptureResult(WINBIO_SENSOR_ACCEPT)), &detail, WINBIO_PURPOSE_ENROLL),
            S_OK);
  auto captures = requestsOf(IOCTL_BIOMETRIC_CAPTURE_DATA);
  ASSERT_EQ(captures.size(), 2u);
  for (const auto& r : captures) {
    ASSERT_EQ(r.inLen, 32u);
    // Byte 0 is the block size, byte 4 the purpose, and bytes 6 to 9 the format owner and type,
    // little-endian. With a kept preferred format the owner's low byte shows up at offset 6, so
    // here it is the fallback format's owner and type. Bytes 12 to 27 hold the vendor format GUID.
    Bytes expected(32, 0);
    expected[0] = 32;
    expected[4] = WINBIO_PURPOSE_ENROLL;
    expected[6] = 0x1B;
    expected[8] = 0x01;
    expected[9] = 0x04;
    std::memcpy(&expected[12], &kVendorFormat, 16);
    expected[28] = 0x20;
    EXPECT_EQ(r.input, expected);
  }
}

// The engine's preferred format is kept only if the reader lists it among its supported formats;
// otherwise the context falls back to the ANSI 381 owner and type.
TEST_F(SecureCaptureTest, AnUnsupportedPreferredFormatFallsBackToAnsi381) {
  engine.preferred = {0x1234, 0x5678};
  WINBIO_REJECT_DETAIL detail = 0;
  EXPECT_EQ(capture(FakeDevice::Reply::Output(CaptureResult(WINBIO_SENSOR_ACCEPT)), &detail), S_OK);
  EXPECT_EQ(pipeline.SensorContext->Format.Owner, WINBIO_ANSI_381_FORMAT_OWNER);
  EXPECT_EQ(pipeline.SensorContext->Format.Type, WINBIO_ANSI_381_FORMAT_TYPE);
}

TEST_F(SecureCaptureTest, ASupportedPreferredFormatIsKept) {
  engine.preferred = {0x1234, 0x5678};
  reader.supported = {0x1234, 0x5678};
  WINBIO_REJECT_DETAIL detail = 0;
  EXPECT_EQ(capture(FakeDevice::Reply::Output(CaptureResult(WINBIO_SENSOR_ACCEPT)), &detail), S_OK);
  EXPECT_EQ(pipeline.SensorContext->Format.Owner, 0x1234);
  // Index 1 is the real capture after the probe; 0x34 is the low byte of owner 0x1234.
  EXPECT_EQ(requestsOf(IOCTL_BIOMETRIC_CAPTURE_DATA)[1].input[6], 0x34);
}

TEST_F(SecureCaptureTest, FormatEntriesBeyondTheBufferAreNotRead) {
  // A count far past the one entry the buffer holds: only the entry inside is examined.
  reader.supportedEntries = 0xFFFFFFFFu;
  engine.preferred = {0x1234, 0x5678};
  WINBIO_REJECT_DETAIL detail = 0;
  EXPECT_EQ(capture(FakeDevice::Reply::Output(CaptureResult(WINBIO_SENSOR_ACCEPT)), &detail), S_OK);
  EXPECT_EQ(pipeline.SensorContext->Format.Owner, WINBIO_ANSI_381_FORMAT_OWNER);
}

// A failing engine format query ends StartCapture with the engine's error, and no capture request
// is sent.
TEST_F(SecureCaptureTest, EngineFormatOrAttributeFailureEndsTheFirstCapture) {
  engine.preferredResult = E_NOTIMPL;
  LPOVERLAPPED ov = nullptr;
  EXPECT_EQ(SensorAdapterStartCapture(&pipeline, WINBIO_PURPOSE_IDENTIFY, &ov), E_NOTIMPL);
  EXPECT_TRUE(requestsOf(IOCTL_BIOMETRIC_CAPTURE_DATA).empty());
  // A zero owner shows that the format was not stored.
  EXPECT_EQ(pipeline.SensorContext->Format.Owner, 0);  // nothing kept: the next capture asks again
  engine.preferredResult = S_OK;
  // The queued error answers the request that follows the status query; it is not a capture
  // request, and no capture request is sent. The engine was asked a second time, so a failed first
  // capture keeps neither format nor attributes. ERROR_NOT_READY, 21 or 0x15, gives 0x80070015.
  device.push(FakeDevice::Reply::Output(BytesOf(WINBIO_DIAGNOSTICS{20, 0, WINBIO_SENSOR_READY, {}})));
  device.push(FakeDevice::Reply::Error(ERROR_NOT_READY));
  EXPECT_EQ(SensorAdapterStartCapture(&pipeline, WINBIO_PURPOSE_IDENTIFY, &ov), static_cast<HRESULT>(0x80070015u));
  EXPECT_TRUE(requestsOf(IOCTL_BIOMETRIC_CAPTURE_DATA).empty());
  EXPECT_EQ(engine.formatQueries, 2);
  EXPECT_EQ(pipeline.SensorContext->Format.Owner, 0);
}

// The sample taken from the capture result reaches AcceptSampleData byte for byte with the purpose
// passed to PushDataToEngine; the engine's result and reject detail come back unchanged to the
// caller.
TEST_F(SecureCaptureTest, AcceptedSampleIsPushedToTheEngineWhole) {
  const Bytes sample = StateSample(0, 1);
  WINBIO_REJECT_DETAIL detail = 0;
  ASSERT_EQ(capture(FakeDevice::Reply::Output(CaptureResult(WINBIO_SENSOR_ACCEPT, 0, S_OK, sample)), &detail,
                    WINBIO_PURPOSE_ENROLL),
            S_OK);
  engine.acceptDetail = 3;
  engine.acceptResult = WINBIO_E_BAD_CAPTURE;
  EXPECT_EQ(SensorAdapterPushDataToEngine(&pipeline, WINBIO_PURPOSE_ENROLL, 0, &detail), WINBIO_E_BAD_CAPTURE);
  EXPECT_EQ(detail, 3u);
  ASSERT_EQ(engine.accepted.size(), 1u);
  EXPECT_EQ(engine.accepted[0].sample, sample);
  EXPECT_EQ(engine.accepted[0].purpose, WINBIO_PURPOSE_ENROLL);

  // The export is a separate copy of the sample that the caller owns and frees with std::free.
  PWINBIO_BIR exported = nullptr;
  SIZE_T size = 0;
  ASSERT_EQ(SensorAdapterExportSensorData(&pipeline, &exported, &size), S_OK);
  ASSERT_EQ(size, sample.size());
  EXPECT_EQ(std::memcmp(exported, sample.data(), size), 0);
  std::free(exported);
}

// A missing AcceptSampleData slot gives E_NOTIMPL; a missing engine table gives E_POINTER.
TEST_F(SecureCaptureTest, PushWithoutEngineSlotOrInterface) {
  WINBIO_REJECT_DETAIL detail = 0;
  ASSERT_EQ(capture(FakeDevice::Reply::Output(CaptureResult(WINBIO_SENSOR_ACCEPT)), &detail), S_OK);
  engine.table.AcceptSampleData = nullptr;
  EXPECT_EQ(SensorAdapterPushDataToEngine(&pipeline, WINBIO_PURPOSE_IDENTIFY, 0, &detail), E_NOTIMPL);
  pipeline.EngineInterface = nullptr;
  EXPECT_EQ(SensorAdapterPushDataToEngine(&pipeline, WINBIO_PURPOSE_IDENTIFY, 0, &detail), E_POINTER);
}

// A rejected capture keeps the driver's reject detail. A later push repeats WINBIO_E_BAD_CAPTURE
// with that same detail instead of calling the engine.
TEST_F(SecureCaptureTest, RejectedSampleGivesBadCaptureWithTheDriversDetailAndNeverReachesTheEngine) {
  WINBIO_REJECT_DETAIL detail = 0;
  EXPECT_EQ(capture(FakeDevice::Reply::Output(CaptureResult(WINBIO_SENSOR_REJECT, WINBIO_FP_TOO_LOW)), &detail),
            WINBIO_E_BAD_CAPTURE);
  EXPECT_EQ(detail, WINBIO_FP_TOO_LOW);
  detail = 0;
  EXPECT_EQ(SensorAdapterPushDataToEngine(&pipeline, WINBIO_PURPOSE_IDENTIFY, 0, &detail), WINBIO_E_BAD_CAPTURE);
  EXPECT_EQ(detail, WINBIO_FP_TOO_LOW);
  EXPECT_TRUE(engine.accepted.empty());
}

// The status in the capture result overrides the driver's HRESULT unless the status is accept; in
// that case the driver's HRESULT stands, even when it is a failure. The driver's detail, 5 here,
// is passed through in every case.
TEST_F(SecureCaptureTest, SensorStatusOfTheResultDecidesFinishCapture) {
  struct Case {
    WINBIO_SENSOR_STATUS status;
    HRESULT driverResult;
    HRESULT expected;
  };
  const Case cases[] = {
      {WINBIO_SENSOR_ACCEPT, S_OK, S_OK},
      {WINBIO_SENSOR_ACCEPT, WINBIO_E_NO_MATCH, WINBIO_E_NO_MATCH},  // the driver's result stands
      {WINBIO_SENSOR_REJECT, S_OK, WINBIO_E_BAD_CAPTURE},
      {WINBIO_SENSOR_BUSY, S_OK, WINBIO_E_DEVICE_BUSY},
      {WINBIO_SENSOR_READY, S_OK, WINBIO_E_INVALID_DEVICE_STATE},
      {WINBIO_SENSOR_FAILURE, S_OK, WINBIO_E_INVALID_DEVICE_STATE},
  };
  for (const auto& c : cases) {
    // 99 is a marker: the expectation below shows the detail is always overwritten.
    WINBIO_REJECT_DETAIL detail = 99;
    EXPECT_EQ(capture(FakeDevice::Reply::Output(CaptureResult(c.status, 5, c.driverResult)), &detail), c.expected)
        << c.status;
    EXPECT_EQ(detail, 5u);
    // The replaced result is stored back into the capture buffer.
    EXPECT_EQ(pipeline.SensorContext->CaptureBuffer->WinBioHresult, c.expected);
  }
}

// A failed capture request is mapped to a result and its detail is reset to 0. ERROR_GEN_FAILURE
// becomes device failure, both abort codes become canceled, and ERROR_NOT_FOUND becomes S_OK.
// Other codes go through the generic Win32 mapping.
TEST_F(SecureCaptureTest, FinishCaptureMapsTheWin32ErrorOfTheCapture) {
  struct Case {
    DWORD error;
    HRESULT expected;
  };
  const Case cases[] = {
      {ERROR_GEN_FAILURE, WINBIO_E_DEVICE_FAILURE},
      {ERROR_OPERATION_ABORTED, WINBIO_E_CANCELED},
      {ERROR_CANCELLED, WINBIO_E_CANCELED},
      {ERROR_NOT_FOUND, S_OK},
      {ERROR_INVALID_PARAMETER, static_cast<HRESULT>(0x80070057u)},
  };
  for (const auto& c : cases) {
    WINBIO_REJECT_DETAIL detail = 7;
    EXPECT_EQ(capture(FakeDevice::Reply::Error(c.error), &detail), c.expected) << c.error;
    EXPECT_EQ(detail, 0u);
  }
}

TEST_F(SecureCaptureTest, ACaptureTheDriverFinishesBeforeTheCallReturnsIsCollectedAsUsual) {
  // A touch already latched may complete the request inside the call: the OVERLAPPED is then complete and its
  // event set, and FinishCapture collects it like a pending one.
  WINBIO_REJECT_DETAIL detail = 0;
  // The first capture uses up the probe and the format and attribute queries, so the two replies
  // queued next answer exactly the status request and the capture request.
  ASSERT_EQ(capture(FakeDevice::Reply::Output(CaptureResult(WINBIO_SENSOR_ACCEPT)), &detail), S_OK);
  const Bytes sample = StateSample(0, 1);
  device.push(FakeDevice::Reply::Output(BytesOf(WINBIO_DIAGNOSTICS{20, 0, WINBIO_SENSOR_READY, {}})));
  // Queued replies are answered at once, so the capture request completes inside StartCapture
  // instead of staying pending.
  device.push(FakeDevice::Reply::Output(CaptureResult(WINBIO_SENSOR_ACCEPT, 0, S_OK, sample)));
  LPOVERLAPPED ov = nullptr;
  ASSERT_EQ(SensorAdapterStartCapture(&pipeline, WINBIO_PURPOSE_ENROLL, &ov), S_OK);
  ASSERT_EQ(ov, &pipeline.SensorContext->Overlapped);
  EXPECT_EQ(WaitForSingleObject(ov->hEvent, 0), WAIT_OBJECT_0);
  EXPECT_EQ(SensorAdapterFinishCapture(&pipeline, &detail), S_OK);
  EXPECT_EQ(SensorAdapterPushDataToEngine(&pipeline, WINBIO_PURPOSE_ENROLL, 0, &detail), S_OK);
  ASSERT_EQ(engine.accepted.size(), 1u);
  EXPECT_EQ(engine.accepted[0].sample, sample);
}

// Cancel completes the pending request and signals its event. FinishCapture then reports
// WINBIO_E_CANCELED, and neither export nor push finds a sample.
TEST_F(SecureCaptureTest, ACancelledPendingCaptureEndsAsCanceled) {
  LPOVERLAPPED ov = nullptr;
  ASSERT_EQ(SensorAdapterStartCapture(&pipeline, WINBIO_PURPOSE_VERIFY, &ov), S_OK);
  ASSERT_EQ(device.pendingCount(), 1u);
  EXPECT_EQ(SensorAdapterCancel(&pipeline), S_OK);
  EXPECT_EQ(WaitForSingleObject(ov->hEvent, 0), WAIT_OBJECT_0);
  WINBIO_REJECT_DETAIL detail = 0;
  EXPECT_EQ(SensorAdapterFinishCapture(&pipeline, &detail), WINBIO_E_CANCELED);
  PWINBIO_BIR sample = nullptr;
  SIZE_T size = 0;
  EXPECT_EQ(SensorAdapterExportSensorData(&pipeline, &sample, &size), WINBIO_E_NO_CAPTURE_DATA);
  EXPECT_EQ(SensorAdapterPushDataToEngine(&pipeline, WINBIO_PURPOSE_VERIFY, 0, &detail), WINBIO_E_NO_CAPTURE_DATA);
}

// With nothing pending Cancel still succeeds and only writes a debug line. An INVALID_HANDLE_VALUE
// handle is refused as an invalid device state; an unknown handle fails in the platform with
// ERROR_INVALID_HANDLE, 6, giving 0x80070006.
TEST_F(SecureCaptureTest, CancelWithNothingPendingAndWithoutADevice) {
  plat::DebugCapture log;
  EXPECT_EQ(SensorAdapterCancel(&pipeline), S_OK);
  bool told = false;
  for (auto& line : log.lines()) told |= line.find("Cannot find a request to cancel") != std::string::npos;
  EXPECT_TRUE(told);
  HANDLE device = pipeline.SensorHandle;
  pipeline.SensorHandle = INVALID_HANDLE_VALUE;
  EXPECT_EQ(SensorAdapterCancel(&pipeline), WINBIO_E_INVALID_DEVICE_STATE);
  pipeline.SensorHandle = reinterpret_cast<HANDLE>(0x7777);  // no such handle
  EXPECT_EQ(SensorAdapterCancel(&pipeline), static_cast<HRESULT>(0x80070006u));
  // The real handle is restored so that TearDown detaches and closes it.
  pipeline.SensorHandle = device;
}

// The probe reports 24 bytes, so the first real capture gets a 24-byte buffer. The driver answers
// with the 4-byte size it needs. The adapter regrows the buffer to that size and reports a bad
// capture with nothing pushed, and the next capture then succeeds.
TEST_F(SecureCaptureTest, ATooSmallBufferCostsOneCaptureAndIsResized) {
  reader.probeSize = 24;  // too small for the sample
  WINBIO_REJECT_DETAIL detail = 0;
  // The driver answers a too-small buffer with the 4-byte size it needs.
  EXPECT_EQ(capture(FakeDevice::Reply::Output(U32(kDriverCaptureSize)), &detail), WINBIO_E_BAD_CAPTURE);
  EXPECT_EQ(pipeline.SensorContext->CaptureBufferSize, kDriverCaptureSize);
  EXPECT_TRUE(engine.accepted.empty());
  const Bytes sample = StateSample(0, 0);
  EXPECT_EQ(capture(FakeDevice::Reply::Output(CaptureResult(WINBIO_SENSOR_ACCEPT, 0, S_OK, sample)), &detail), S_OK);
  EXPECT_EQ(SensorAdapterPushDataToEngine(&pipeline, WINBIO_PURPOSE_IDENTIFY, 0, &detail), S_OK);
  ASSERT_EQ(engine.accepted.size(), 1u);
  EXPECT_EQ(engine.accepted[0].sample, sample);
  auto captures = requestsOf(IOCTL_BIOMETRIC_CAPTURE_DATA);
  // The probe, the 24-byte attempt and the retry at full size.
  ASSERT_EQ(captures.size(), 3u);
  EXPECT_EQ(captures[1].outLen, 24u);
  EXPECT_EQ(captures[2].outLen, kDriverCaptureSize);
}

// A probe naming 0xFFFFFFF0 bytes fails StartCapture with an invalid device state before any
// buffer exists, and only the probe has been sent.
TEST_F(SecureCaptureTest, SizesTheDriverCannotMeanAreRefusedNotAllocated) {
  // Probe: a size far beyond any sample.
  reader.probeSize = 0xFFFFFFF0u;
  LPOVERLAPPED ov = nullptr;
  EXPECT_EQ(SensorAdapterStartCapture(&pipeline, WINBIO_PURPOSE_IDENTIFY, &ov), WINBIO_E_INVALID_DEVICE_STATE);
  EXPECT_EQ(pipeline.SensorContext->CaptureBuffer, nullptr);
  EXPECT_EQ(requestsOf(IOCTL_BIOMETRIC_CAPTURE_DATA).size(), 1u);
  // A probe that does not return exactly 4 bytes.
  reader.probeSize = kDriverCaptureSize;
  device.push(FakeDevice::Reply::Output(BytesOf(WINBIO_DIAGNOSTICS{20, 0, WINBIO_SENSOR_READY, {}})));
  // The probe reply carries only 2 of the 4 size bytes, which fails StartCapture with 0x8007000D
  // and again allocates nothing.
  device.push(FakeDevice::Reply::Output(U32(kDriverCaptureSize), 2));
  EXPECT_EQ(SensorAdapterStartCapture(&pipeline, WINBIO_PURPOSE_IDENTIFY, &ov), static_cast<HRESULT>(0x8007000Du));
  EXPECT_EQ(pipeline.SensorContext->CaptureBuffer, nullptr);
  // Resize: a too-small answer naming such a size keeps the buffer as it is.
  WINBIO_REJECT_DETAIL detail = 0;
  // A too-small answer naming 0x40000000 bytes still costs that capture, but the buffer keeps
  // kDriverCaptureSize, and the following capture works with it.
  EXPECT_EQ(capture(FakeDevice::Reply::Output(U32(0x40000000u)), &detail), WINBIO_E_BAD_CAPTURE);
  EXPECT_EQ(pipeline.SensorContext->CaptureBufferSize, kDriverCaptureSize);
  EXPECT_EQ(capture(FakeDevice::Reply::Output(CaptureResult(WINBIO_SENSOR_ACCEPT)), &detail), S_OK);
}

// The sample size claimed at offset 16 of the result must fit inside the bytes the driver returned
// past KQ_SENSOR_SAMPLE_OFFSET. Each case becomes a bad capture that can be neither pushed nor
// exported.
TEST_F(SecureCaptureTest, ASampleLargerThanWhatTheDriverReturnedIsRefused) {
  struct Case {
    const char* name;
    std::size_t cut;  // bytes of the result the driver returns
    ULONG claimed;    // sample size the result claims; 0: its true size
  };
  const Bytes full = CaptureResult(WINBIO_SENSOR_ACCEPT);
  const ULONG trueSize = static_cast<ULONG>(full.size() - KQ_SENSOR_SAMPLE_OFFSET);
  const Case cases[] = {
      {"claims past the buffer", full.size(), 0xFFFFFF00u},
      {"claims one byte more than returned", full.size(), trueSize + 1},
      {"returned short of its sample", full.size() - 10, 0},
  };
  for (const auto& c : cases) {
    Bytes result = full;
    // Zero in claimed keeps the result's own size field, so only the cut matters.
    if (c.claimed) std::memcpy(&result[16], &c.claimed, 4);
    result.resize(c.cut);
    WINBIO_REJECT_DETAIL detail = 0;
    EXPECT_EQ(capture(FakeDevice::Reply::Output(result), &detail), WINBIO_E_BAD_CAPTURE) << c.name;
    EXPECT_EQ(SensorAdapterPushDataToEngine(&pipeline, WINBIO_PURPOSE_IDENTIFY, 0, &detail), WINBIO_E_BAD_CAPTURE)
        << c.name;
    PWINBIO_BIR sample = nullptr;
    SIZE_T size = 0;
    EXPECT_EQ(SensorAdapterExportSensorData(&pipeline, &sample, &size), WINBIO_E_NO_CAPTURE_DATA) << c.name;
  }
  // None of the refused samples reached the engine, and a sound result afterwards shows no state
  // from them lingers.
  EXPECT_TRUE(engine.accepted.empty());
  // A sound result afterwards goes through.
  WINBIO_REJECT_DETAIL detail = 0;
  EXPECT_EQ(capture(FakeDevice::Reply::Output(full), &detail), S_OK);
  EXPECT_EQ(SensorAdapterPushDataToEngine(&pipeline, WINBIO_PURPOSE_IDENTIFY, 0, &detail), S_OK);
  EXPECT_EQ(engine.accepted.size(), 1u);
}

// Before any capture there is no sample, and both export and push report WINBIO_E_NO_CAPTURE_DATA.
TEST_F(SecureCaptureTest, ExportBeforeAnyCaptureHasNoData) {
  PWINBIO_BIR sample = nullptr;
  SIZE_T size = 0;
  EXPECT_EQ(SensorAdapterExportSensorData(&pipeline, &sample, &size), WINBIO_E_NO_CAPTURE_DATA);
  WINBIO_REJECT_DETAIL detail = 0;
  EXPECT_EQ(SensorAdapterPushDataToEngine(&pipeline, WINBIO_PURPOSE_IDENTIFY, 0, &detail), WINBIO_E_NO_CAPTURE_DATA);
}

// ClearContext drops the captured sample but leaves the capture and attribute buffers allocated,
// so the next capture can reuse them.
TEST_F(SecureCaptureTest, ClearContextForgetsTheCaptureButKeepsTheBuffers) {
  WINBIO_REJECT_DETAIL detail = 0;
  ASSERT_EQ(capture(FakeDevice::Reply::Output(CaptureResult(WINBIO_SENSOR_ACCEPT)), &detail), S_OK);
  ASSERT_EQ(SensorAdapterClearContext(&pipeline), S_OK);
  EXPECT_NE(pipeline.SensorContext->CaptureBuffer, nullptr);
  EXPECT_NE(pipeline.SensorContext->AttributesBuffer, nullptr);
  PWINBIO_BIR sample = nullptr;
  SIZE_T size = 0;
  EXPECT_EQ(SensorAdapterExportSensorData(&pipeline, &sample, &size), WINBIO_E_NO_CAPTURE_DATA);
}

// Detach cancels the pending capture and waits for it: afterwards nothing is pending and the
// context is gone.
TEST_F(SecureCaptureTest, DetachCancelsAPendingCaptureAndWaitsForIt) {
  LPOVERLAPPED ov = nullptr;
  ASSERT_EQ(SensorAdapterStartCapture(&pipeline, WINBIO_PURPOSE_VERIFY, &ov), S_OK);
  ASSERT_EQ(device.pendingCount(), 1u);
  EXPECT_EQ(SensorAdapterDetach(&pipeline), S_OK);
  EXPECT_EQ(device.pendingCount(), 0u);
  EXPECT_EQ(pipeline.SensorContext, nullptr);
}

// Reset sends no input and reads an 8-byte WINBIO_BLANK_PAYLOAD. S_OK in it succeeds; any other
// WinBio result, busy here, becomes WINBIO_E_DEVICE_FAILURE; a failed request gives the Win32
// HRESULT.
TEST_F(SecureCaptureTest, ResetReadsTheWinBioResult) {
  device.push(FakeDevice::Reply::Output(BytesOf(WINBIO_BLANK_PAYLOAD{8, S_OK})));
  EXPECT_EQ(SensorAdapterReset(&pipeline), S_OK);
  device.push(FakeDevice::Reply::Output(BytesOf(WINBIO_BLANK_PAYLOAD{8, WINBIO_E_DEVICE_BUSY})));
  EXPECT_EQ(SensorAdapterReset(&pipeline), WINBIO_E_DEVICE_FAILURE);
  device.push(FakeDevice::Reply::Error(ERROR_GEN_FAILURE));
  EXPECT_EQ(SensorAdapterReset(&pipeline), static_cast<HRESULT>(0x8007001Fu));
  auto sent = requestsOf(IOCTL_BIOMETRIC_RESET);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].inLen, 0u);
  EXPECT_EQ(sent[0].outLen, 8u);
}

TEST_F(SecureCaptureTest, PowerEventsAndExtendedInfo) {
  // Events 4, 10 and 18 are accepted; 0, 7 and 19 give E_INVALIDARG.
  for (ULONG event : {4u, 10u, 18u}) EXPECT_EQ(SensorAdapterNotifyPowerChange(&pipeline, event), S_OK);
  for (ULONG event : {0u, 7u, 19u}) EXPECT_EQ(SensorAdapterNotifyPowerChange(&pipeline, event), E_INVALIDARG);

  WINBIO_EXTENDED_SENSOR_INFO info{};
  info.GenericSensorCapabilities = 77;
  // A buffer size of 1079 is refused with E_INVALIDARG and the structure stays untouched; 1080 is
  // accepted.
  EXPECT_EQ(SensorAdapterQueryExtendedInfo(&pipeline, &info, 1079), E_INVALIDARG);
  EXPECT_EQ(info.GenericSensorCapabilities, 77u);
  // Needs no context.
  WINBIO_PIPELINE bare{};
  // Works on a zeroed pipeline without a sensor context: it fills constant values and asks the
  // device nothing.
  EXPECT_EQ(SensorAdapterQueryExtendedInfo(&bare, &info, 1080), S_OK);
  EXPECT_EQ(info.GenericSensorCapabilities, 1u);
  EXPECT_EQ(info.Factor, WINBIO_TYPE_FINGERPRINT);
  EXPECT_EQ(info.FingerprintCapabilities, 0u);
}

TEST_F(SecureCaptureTest, ConnectSecureHandsOutTheSharedReplyBuffer) {
  WINBIO_SECURE_CONNECTION_PARAMS params{};
  // Each byte holds its own index, so the comparison below shows all 108 parameter bytes are
  // forwarded unchanged.
  for (std::size_t i = 0; i < sizeof(params); ++i) reinterpret_cast<UCHAR*>(&params)[i] = static_cast<UCHAR>(i);
  Bytes reply(3256, 0xA5);
  device.push(FakeDevice::Reply::Output(reply));
  PWINBIO_SECURE_CONNECTION_DATA data = nullptr;
  ASSERT_EQ(SensorAdapterConnectSecure(&pipeline, &params, &data), S_OK);
  ASSERT_NE(data, nullptr);
  // The caller receives the context's own SecureReply buffer, not a copy.
  EXPECT_EQ(pipeline.SensorContext->SecureReply, data);
  EXPECT_EQ(reinterpret_cast<const UCHAR*>(data)[3255], 0xA5);
  // The device filled 3256 of the 3360 bytes; a zero just past them shows the buffer was cleared
  // before the request.
  EXPECT_EQ(reinterpret_cast<const UCHAR*>(data)[3256], 0);  // zeroed before the request
  auto sent = requestsOf(IOCTL_BIOMETRIC_CONNECT_SECURE);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].inLen, 108u);
  EXPECT_EQ(sent[0].outLen, 3360u);
  EXPECT_EQ(std::memcmp(sent[0].input.data(), &params, 108), 0);

  // A failed connect leaves the caller's pointer null and clears SecureReply, so no earlier reply
  // stays reachable. ERROR_INSUFFICIENT_BUFFER, 122 or 0x7A, gives 0x8007007A.
  device.push(FakeDevice::Reply::Error(ERROR_INSUFFICIENT_BUFFER));
  PWINBIO_SECURE_CONNECTION_DATA again = nullptr;
  EXPECT_EQ(SensorAdapterConnectSecure(&pipeline, &params, &again), static_cast<HRESULT>(0x8007007Au));
  EXPECT_EQ(again, nullptr);
  EXPECT_EQ(pipeline.SensorContext->SecureReply, nullptr);
}

}  // namespace

}  // namespace securecapture_test

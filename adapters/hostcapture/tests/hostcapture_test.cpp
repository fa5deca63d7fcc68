// hostcapture against the scripted reader and the recording engine of capture_doubles.h: the scan after a completed
// capture, the image sample the engine gets, and captures that must not reach the engine.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "secure/testing/capture_doubles.h"
#include "src/hostcapture.h"

namespace hostcapture_test {

namespace {

using namespace capturetest;

// A recognisable image: no two neighbouring pixels alike, rows differ.
Bytes Pattern(int width, int height) {
  Bytes image(static_cast<std::size_t>(width) * height);
  // Pixel i is i * 7 + i / width, taken mod 256. With width 80, pixels 0, 1 and 80 hold 0, 7 and
  // 49, so neighbours differ by 7 within a row and by 8 across a row boundary.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + i / width);
  return image;
}

class HostCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each device request the adapter sends is answered by the scripted reader.
    device.setHandler([this](const FakeDevice::Request& r) { return reader.answer(r); });
    // 80 x 128 is the size the failure cases count with, for example 80 * 128 - 1 for one byte
    // short.
    reader.image = Pattern(80, 128);
    pipeline.SensorHandle = device.open();
    pipeline.EngineHandle = INVALID_HANDLE_VALUE;
    pipeline.StorageHandle = INVALID_HANDLE_VALUE;
    pipeline.EngineInterface = &engine.table;
    // The table comes from the adapter's own interface query, as the service would obtain it.
    ASSERT_EQ(WbioQuerySensorInterface(&pipeline.SensorInterface), S_OK);
    // Attach sends the first sensor-size request, which the ordering checks expect as the first
    // recorded code.
    ASSERT_EQ(HostSensorAttach(&pipeline), S_OK);
  }
  void TearDown() override {
    // Tests that already detached leave SensorContext null, and they are not detached twice.
    if (pipeline.SensorContext) {
      EXPECT_EQ(HostSensorDetach(&pipeline), S_OK);
    }
    CloseHandle(pipeline.SensorHandle);
  }

  // Attaches again, for a reader scripted differently.
  void Reattach() {
    ASSERT_EQ(HostSensorDetach(&pipeline), S_OK);
    // Clearing the device's record between Detach and Attach makes request counts start at the new
    // Attach's size request.
    device.clear();
    ASSERT_EQ(HostSensorAttach(&pipeline), S_OK);
  }

  std::vector<DWORD> codes() const {
    std::vector<DWORD> out;
    for (auto& r : device.requests()) out.push_back(r.code);
    return out;
  }
  std::size_t count(DWORD code) const {
    std::size_t n = 0;
    for (auto& r : device.requests()) n += r.code == code;
    return n;
  }

  // StartCapture; the driver completes the pending capture with `reply`; FinishCapture's result. No scan may run
  // while the capture is pending.
  HRESULT capture(const FakeDevice::Reply& reply, WINBIO_REJECT_DETAIL* detail,
                  WINBIO_BIR_PURPOSE purpose = WINBIO_PURPOSE_IDENTIFY) {
    LPOVERLAPPED ov = nullptr;
    HRESULT hr = HostSensorStartCapture(&pipeline, purpose, &ov);
    if (FAILED(hr)) return hr;
    // Scans are counted before the driver completes the capture, so an extra scan while it is
    // pending would show up in the check below.
    const std::size_t scans = count(IOCTL_BIOMETRIC_SCAN_IMAGE);
    EXPECT_TRUE(device.completePending(reply));
    EXPECT_EQ(count(IOCTL_BIOMETRIC_SCAN_IMAGE), scans);
    return HostSensorFinishCapture(&pipeline, detail);
  }
  HRESULT acceptedCapture(WINBIO_BIR_PURPOSE purpose = WINBIO_PURPOSE_IDENTIFY) {
    WINBIO_REJECT_DETAIL detail = 0;
    return capture(FakeDevice::Reply::Output(CaptureResult(WINBIO_SENSOR_ACCEPT)), &detail, purpose);
  }
  HRESULT push(WINBIO_BIR_PURPOSE purpose = WINBIO_PURPOSE_IDENTIFY) {
    WINBIO_REJECT_DETAIL detail = 0;
    return HostSensorPushDataToEngine(&pipeline, purpose, 0, &detail);
  }
  HRESULT exported(Bytes* out) {
    PWINBIO_BIR sample = nullptr;
    SIZE_T size = 0;
    const HRESULT hr = HostSensorExportSensorData(&pipeline, &sample, &size);
    if (SUCCEEDED(hr)) {
      const auto* p = reinterpret_cast<const std::uint8_t*>(sample);
      out->assign(p, p + size);
      // The exported copy is released with free, matching the calloc in ExportSensorData.
      std::free(sample);
    }
    return hr;
  }

  FakeDevice device;
  ScriptedReader reader;
  RecordingEngine engine;
  WINBIO_PIPELINE pipeline{};
};

TEST_F(HostCaptureTest, InterfaceTableHasItsOwnIdAndSharesTheCaptureSlots) {
  PWINBIO_SENSOR_INTERFACE t = pipeline.SensorInterface;
  EXPECT_EQ(t->Version.MajorVersion, 6);
  EXPECT_EQ(t->Version.MinorVersion, 0);
  EXPECT_EQ(t->Type, WINBIO_ADAPTER_TYPE_SENSOR);
  EXPECT_EQ(t->Size, 0x118u);
  EXPECT_EQ(t->AdapterId, KQ_HOSTCAPTURE_ADAPTER_ID);
  EXPECT_FALSE(t->AdapterId == KQ_SECURECAPTURE_ADAPTER_ID);
  // The 31 function slots from Attach on are read as an array of pointers, and every one must be
  // filled.
  auto* slots = reinterpret_cast<void* const*>(&t->Attach);
  for (int i = 0; i < 31; ++i) EXPECT_NE(slots[i], nullptr) << "slot " << i + 1;
  // The test links the adapter's sources, so the table holds these very functions; the module test
  // checks the loaded library instead.
  EXPECT_EQ(t->FinishCapture, &HostSensorFinishCapture);
  EXPECT_EQ(t->PushDataToEngine, &HostSensorPushDataToEngine);
  // The capture itself is securecapture's.
  EXPECT_EQ(t->QueryStatus, &SensorAdapterQueryStatus);
  EXPECT_EQ(t->Cancel, &SensorAdapterCancel);
  WINBIO_SECURE_CONNECTION_PARAMS params{};
  PWINBIO_SECURE_CONNECTION_DATA data = nullptr;
  EXPECT_EQ(t->ConnectSecure(&pipeline, &params, &data), E_NOTIMPL);
  // Without an output pointer, the query refuses with E_POINTER.
  EXPECT_EQ(WbioQuerySensorInterface(nullptr), E_POINTER);
}

TEST_F(HostCaptureTest, AnAcceptedCaptureIsScannedAndPushedAsAnImageSampleOfTheSensorSize) {
  struct Case {
    std::uint8_t width, height;
  };
  // The cases include non-square sizes and a height of 196, still within a UCHAR.
  for (const Case c : {Case{80, 128}, Case{96, 96}, Case{40, 196}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    reader.sensorSize = {c.width, c.height};
    reader.image = Pattern(c.width, c.height);
    Reattach();
    engine.accepted.clear();
    // The controller's verdict bytes in the driver's sample (here: "too far right") are the secure pipeline's.
    WINBIO_REJECT_DETAIL detail = 9;
    ASSERT_EQ(capture(FakeDevice::Reply::Output(CaptureResult(WINBIO_SENSOR_ACCEPT, 0, S_OK, StateSample(4, 1))),
                      &detail, WINBIO_PURPOSE_ENROLL),
              S_OK);
    // The detail preset to 9 must come back as 0.
    EXPECT_EQ(detail, 0u);
    ASSERT_EQ(push(WINBIO_PURPOSE_ENROLL), S_OK);
    ASSERT_EQ(engine.accepted.size(), 1u);
    EXPECT_EQ(engine.accepted[0].purpose, WINBIO_PURPOSE_ENROLL);

    const ParsedImageSample p = ParseImageSample(engine.accepted[0].sample);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.format.Owner, 0x001B);
    EXPECT_EQ(p.format.Type, 0x0401);
    EXPECT_EQ(p.header.PixelDepth, 8);
    EXPECT_EQ(p.header.ImageCompressionAlg, 0);
    // The standard block: 40-byte header, 16-byte record, then the pixels.
    EXPECT_EQ(p.header.RecordLength, 56u + reader.image.size());
    EXPECT_EQ(p.record.HorizontalLineLength, c.width);
    EXPECT_EQ(p.record.VerticalLineLength, c.height);
    EXPECT_EQ(p.record.BlockLength, 16u + reader.image.size());
    EXPECT_EQ(p.pixels, reader.image);
    EXPECT_EQ(p.vendorSize, 0u);

    // Size at Attach; the scan after the capture, for exactly one image.
    const std::vector<DWORD> order = codes();
    ASSERT_FALSE(order.empty());
    EXPECT_EQ(order.front(), IOCTL_BIOMETRIC_SENSOR_SIZE);
    EXPECT_EQ(order.back(), IOCTL_BIOMETRIC_SCAN_IMAGE);
    // The scan asks for exactly width * height bytes.
    EXPECT_EQ(device.requests().back().outLen, reader.image.size());
    // Since Attach learned the size, it is not asked again before the scan.
    EXPECT_EQ(count(IOCTL_BIOMETRIC_SENSOR_SIZE), 1u);

    Bytes copy;
    ASSERT_EQ(exported(&copy), S_OK);
    // The exported copy and the engine's sample are the same bytes.
    EXPECT_EQ(copy, engine.accepted[0].sample);
  }
}

TEST_F(HostCaptureTest, OnlyTheFirstCaptureAsksTheEnginesPreferredFormat) {
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(acceptedCapture(), S_OK);
    ASSERT_EQ(push(), S_OK);
  }
  // The engine's preferred format is kept in the capture context after the first capture, so later
  // captures do not ask again.
  EXPECT_EQ(engine.formatQueries, 1);
  EXPECT_EQ(engine.accepted.size(), 3u);
  EXPECT_EQ(count(IOCTL_BIOMETRIC_SCAN_IMAGE), 3u);
}

TEST_F(HostCaptureTest, AFailedOrShortScanReachesNoEngineAndLeavesNoSample) {
  struct Case {
    const char* name;
    std::optional<DWORD> error;
    std::optional<std::size_t> bytes;
    HRESULT finish;
    HRESULT push;
  };
  // A device error reaches FinishCapture as 0x8007001F; because the stored result is not
  // WINBIO_E_BAD_CAPTURE, the push then reports no data.
  const Case cases[] = {
      {"device error", ERROR_GEN_FAILURE, {}, static_cast<HRESULT>(0x8007001Fu), WINBIO_E_NO_CAPTURE_DATA},
      // The driver answers no bytes while a capture is pending.
      {"no bytes", {}, 0, WINBIO_E_BAD_CAPTURE, WINBIO_E_BAD_CAPTURE},
      {"one byte short", {}, 80 * 128 - 1, WINBIO_E_BAD_CAPTURE, WINBIO_E_BAD_CAPTURE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A good capture first: its sample must not survive the failed one.
    reader.scanError.reset();
    reader.scanBytes.reset();
    ASSERT_EQ(acceptedCapture(), S_OK);
    reader.scanError = c.error;
    reader.scanBytes = c.bytes;
    WINBIO_REJECT_DETAIL detail = 5;
    EXPECT_EQ(capture(FakeDevice::Reply::Output(CaptureResult(WINBIO_SENSOR_ACCEPT)), &detail), c.finish);
    // FinishCapture clears the preset detail of 5 on every failed scan.
    EXPECT_EQ(detail, 0u);
    EXPECT_EQ(push(), c.push);
    Bytes copy;
    EXPECT_EQ(exported(&copy), WINBIO_E_NO_CAPTURE_DATA);
  }
  // The good captures in the loop are never pushed, so the engine must not have received anything.
  EXPECT_TRUE(engine.accepted.empty());
  reader.scanError.reset();
  reader.scanBytes.reset();
  // With the scan restored, the next accepted capture reaches the engine.
  ASSERT_EQ(acceptedCapture(), S_OK);
  EXPECT_EQ(push(), S_OK);
  EXPECT_EQ(engine.accepted.size(), 1u);
}

TEST_F(HostCaptureTest, ASensorSizeTheReaderDidNotTellIsAskedAgainBeforeTheScan) {
  struct Case {
    const char* name;
    std::optional<DWORD> error;
    std::array<std::uint8_t, 2> size;
  };
  for (const Case c : {Case{"error", ERROR_GEN_FAILURE, {80, 128}}, Case{"zero width", {}, {0, 128}},
                       Case{"zero height", {}, {80, 0}}}) {
    SCOPED_TRACE(c.name);
    reader.sizeError = c.error;
    reader.sensorSize = c.size;
    Reattach();  // still attaches
    ASSERT_NE(HostSensorStateOf(&pipeline), nullptr);
    EXPECT_EQ(HostSensorStateOf(&pipeline)->Width, 0);
    // Still unknown at the capture: no scan of an unknown size.
    EXPECT_EQ(acceptedCapture(), WINBIO_E_INVALID_DEVICE_STATE);
    EXPECT_EQ(count(IOCTL_BIOMETRIC_SCAN_IMAGE), 0u);
    // There are two size requests, one at Attach and one before the refused scan.
    EXPECT_EQ(count(IOCTL_BIOMETRIC_SENSOR_SIZE), 2u);
    // FinishCapture stored the invalid-state result in the capture result, so the push finds no
    // WINBIO_E_BAD_CAPTURE to report.
    EXPECT_EQ(push(), WINBIO_E_NO_CAPTURE_DATA);
    // Once the reader answers, captures work.
    reader.sizeError.reset();
    reader.sensorSize = {80, 128};
    ASSERT_EQ(acceptedCapture(), S_OK);
    EXPECT_EQ(push(), S_OK);
  }
  // Each of the three cases pushes one capture once the size is known.
  EXPECT_EQ(engine.accepted.size(), 3u);
}

TEST_F(HostCaptureTest, RejectedCancelledAndUnfinishedCapturesAreNeverScanned) {
  WINBIO_REJECT_DETAIL detail = 0;
  EXPECT_EQ(capture(FakeDevice::Reply::Output(CaptureResult(WINBIO_SENSOR_REJECT, WINBIO_FP_TOO_LOW)), &detail),
            WINBIO_E_BAD_CAPTURE);
  EXPECT_EQ(detail, WINBIO_FP_TOO_LOW);
  detail = 0;
  // The push takes the rejected capture's detail from the stored capture result.
  EXPECT_EQ(HostSensorPushDataToEngine(&pipeline, WINBIO_PURPOSE_IDENTIFY, 0, &detail), WINBIO_E_BAD_CAPTURE);
  EXPECT_EQ(detail, WINBIO_FP_TOO_LOW);

  LPOVERLAPPED ov = nullptr;
  ASSERT_EQ(HostSensorStartCapture(&pipeline, WINBIO_PURPOSE_VERIFY, &ov), S_OK);
  EXPECT_EQ(SensorAdapterCancel(&pipeline), S_OK);
  // A cancelled capture finishes with WINBIO_E_CANCELED and is not scanned.
  EXPECT_EQ(HostSensorFinishCapture(&pipeline, &detail), WINBIO_E_CANCELED);
  EXPECT_EQ(push(), WINBIO_E_NO_CAPTURE_DATA);

  // A sample of a finished capture is gone once the next capture starts, and after ClearContext.
  ASSERT_EQ(acceptedCapture(), S_OK);
  ASSERT_EQ(HostSensorStartCapture(&pipeline, WINBIO_PURPOSE_VERIFY, &ov), S_OK);
  EXPECT_EQ(push(), WINBIO_E_NO_CAPTURE_DATA);
  EXPECT_EQ(SensorAdapterCancel(&pipeline), S_OK);
  EXPECT_EQ(HostSensorFinishCapture(&pipeline, &detail), WINBIO_E_CANCELED);
  ASSERT_EQ(acceptedCapture(), S_OK);
  ASSERT_EQ(HostSensorClearContext(&pipeline), S_OK);
  Bytes copy;
  EXPECT_EQ(exported(&copy), WINBIO_E_NO_CAPTURE_DATA);
  EXPECT_EQ(push(), WINBIO_E_NO_CAPTURE_DATA);

  // The two accepted captures are the ones at the two acceptedCapture() calls; the first is
  // dropped by the next StartCapture and the second by ClearContext.
  EXPECT_EQ(count(IOCTL_BIOMETRIC_SCAN_IMAGE), 2u);  // the two accepted captures only
  EXPECT_TRUE(engine.accepted.empty());
}

TEST_F(HostCaptureTest, ContextAndArgumentChecks) {
  WINBIO_REJECT_DETAIL detail = 0;
  PWINBIO_BIR sample = nullptr;
  SIZE_T size = 0;
  LPOVERLAPPED ov = nullptr;
  // Both Attach refusals come from securecapture's Attach, whose failure HostSensorAttach returns
  // unchanged.
  EXPECT_EQ(HostSensorAttach(nullptr), E_POINTER);
  EXPECT_EQ(HostSensorAttach(&pipeline), WINBIO_E_INVALID_DEVICE_STATE);
  EXPECT_EQ(HostSensorFinishCapture(&pipeline, nullptr), E_POINTER);
  EXPECT_EQ(HostSensorPushDataToEngine(&pipeline, WINBIO_PURPOSE_VERIFY, 0, nullptr), E_POINTER);
  EXPECT_EQ(HostSensorExportSensorData(&pipeline, nullptr, &size), E_POINTER);
  EXPECT_EQ(HostSensorDetach(nullptr), E_POINTER);
  ASSERT_EQ(HostSensorDetach(&pipeline), S_OK);
  EXPECT_EQ(pipeline.SensorContext, nullptr);
  // After Detach there is no host state, so every slot below reports an invalid device state.
  EXPECT_EQ(HostSensorDetach(&pipeline), WINBIO_E_INVALID_DEVICE_STATE);
  EXPECT_EQ(HostSensorClearContext(&pipeline), WINBIO_E_INVALID_DEVICE_STATE);
  EXPECT_EQ(HostSensorStartCapture(&pipeline, WINBIO_PURPOSE_VERIFY, &ov), WINBIO_E_INVALID_DEVICE_STATE);
  EXPECT_EQ(HostSensorFinishCapture(&pipeline, &detail), WINBIO_E_INVALID_DEVICE_STATE);
  EXPECT_EQ(HostSensorExportSensorData(&pipeline, &sample, &size), WINBIO_E_INVALID_DEVICE_STATE);
  EXPECT_EQ(HostSensorPushDataToEngine(&pipeline, WINBIO_PURPOSE_VERIFY, 0, &detail), WINBIO_E_INVALID_DEVICE_STATE);
  // A context securecapture attached has no host state: refused, not misread.
  ASSERT_EQ(SensorAdapterAttach(&pipeline), S_OK);
  EXPECT_EQ(HostSensorPushDataToEngine(&pipeline, WINBIO_PURPOSE_VERIFY, 0, &detail), WINBIO_E_INVALID_DEVICE_STATE);
  // Because HostSensorDetach refuses this context, securecapture's own Detach is still needed to
  // release it.
  EXPECT_EQ(HostSensorDetach(&pipeline), WINBIO_E_INVALID_DEVICE_STATE);
  EXPECT_EQ(SensorAdapterDetach(&pipeline), S_OK);
}

TEST_F(HostCaptureTest, DetachCancelsAPendingCapture) {
  LPOVERLAPPED ov = nullptr;
  ASSERT_EQ(acceptedCapture(), S_OK);
  ASSERT_EQ(HostSensorStartCapture(&pipeline, WINBIO_PURPOSE_VERIFY, &ov), S_OK);
  ASSERT_EQ(device.pendingCount(), 1u);
  // Detaching cancels the pending capture through securecapture's Detach.
  EXPECT_EQ(HostSensorDetach(&pipeline), S_OK);
  EXPECT_EQ(device.pendingCount(), 0u);
  EXPECT_EQ(pipeline.SensorContext, nullptr);
}

}  // namespace

}  // namespace hostcapture_test

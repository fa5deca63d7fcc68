// The host pipeline's sensor adapter stand-in (hostcapture, loaded as the service host loads it) on the real reader
// driver under the framework host, against the simulated controller: every capture hands the engine an image sample
// of the sensor's size whose pixels are the window the touch put on the sensor.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "secure/testing/capture_doubles.h"
#include "src/print_touches.h"
#include "platform/scratch_root.h"
#include "src/simulated_reader.h"

namespace host_sensor_driver_test {

namespace {

using capturetest::ParsedImageSample;
using capturetest::ParseImageSample;
using capturetest::RecordingEngine;

std::string SizeName(const ::testing::TestParamInfo<fpctl::SensorSize>& info) {
  return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
}

class HostSensorOnTheDriver : public ::testing::TestWithParam<fpctl::SensorSize> {
 protected:
  void SetUp() override {
    root = std::make_unique<plat::ScratchRoot>("host-sensor");
    // Only the sensor adapter is loaded here; the engine is the test's.
    reader = std::make_unique<fpctl::SimulatedReader>(fpctl::SimulatedReader::Modules{
        {}, {HOSTCAPTURE_MODULE, "engine not loaded", "storage not loaded"}, READERDRIVER_MODULE, false});
    std::string error;
    ASSERT_TRUE(reader->choose(fpctl::Unit::Host, GetParam(), &error)) << error;
    wbiohost::UnitConfig config;
    ASSERT_TRUE(reader->prepare(root->path().string(), true, &config, &error)) << error;
    library = dlopen(HOSTCAPTURE_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto query = reinterpret_cast<PWBIO_QUERY_SENSOR_INTERFACE_FN>(dlsym(library, "WbioQuerySensorInterface"));
    ASSERT_NE(query, nullptr);
    ASSERT_EQ(query(&table), S_OK);
    // The unit's configuration names the id the table carries.
    EXPECT_EQ(config.sensor.id, wbiohost::kHostSensorId);
    EXPECT_EQ(table->AdapterId, wbiohost::kHostSensorId);
    pipeline.SensorHandle = config.device;
    pipeline.EngineHandle = INVALID_HANDLE_VALUE;
    pipeline.StorageHandle = INVALID_HANDLE_VALUE;
    pipeline.SensorInterface = table;
    pipeline.EngineInterface = &engine.table;
    ASSERT_EQ(table->Attach(&pipeline), S_OK);
  }
  void TearDown() override {
    if (pipeline.SensorContext) {
      EXPECT_EQ(table->Detach(&pipeline), S_OK);
    }
    if (pipeline.SensorHandle) CloseHandle(pipeline.SensorHandle);
    if (library) dlclose(library);
    reader.reset();
    root.reset();
  }

  // One capture: the touch comes while the capture is pending; then the sample goes to the engine.
  HRESULT Capture(const fpctl::Touch& touch, WINBIO_BIR_PURPOSE purpose) {
    LPOVERLAPPED ov = nullptr;
    HRESULT hr = table->StartCapture(&pipeline, purpose, &ov);
    if (FAILED(hr)) return hr;
    reader->touch(touch);
    if (WaitForSingleObject(ov->hEvent, 10000) != WAIT_OBJECT_0) table->Cancel(&pipeline);
    WINBIO_REJECT_DETAIL detail = 0;
    hr = table->FinishCapture(&pipeline, &detail);
    if (FAILED(hr)) return hr;
    return table->PushDataToEngine(&pipeline, purpose, 0, &detail);
  }

  std::unique_ptr<plat::ScratchRoot> root;
  std::unique_ptr<fpctl::SimulatedReader> reader;
  void* library = nullptr;
  PWINBIO_SENSOR_INTERFACE table = nullptr;
  RecordingEngine engine;
  WINBIO_PIPELINE pipeline{};
};

TEST_P(HostSensorOnTheDriver, EachCaptureCarriesTheWindowItsTouchPutOnTheSensor) {
  const fpctl::SensorSize size = GetParam();
  fpctl::PrintTouches prints;
  std::string error;
  ASSERT_TRUE(prints.load({"101_1", "102_1"}, size, &error)) << error;
  for (unsigned n = 0; n < 4; ++n) {
    SCOPED_TRACE(n);
    const fpctl::Touch touch = prints.touch(n);
    ASSERT_EQ(Capture(touch, n < 3 ? WINBIO_PURPOSE_ENROLL : WINBIO_PURPOSE_IDENTIFY), S_OK);
    ASSERT_EQ(engine.accepted.size(), n + 1);
    const ParsedImageSample sample = ParseImageSample(engine.accepted.back().sample);
    ASSERT_TRUE(sample.ok);
    EXPECT_EQ(sample.record.HorizontalLineLength, size.width);
    EXPECT_EQ(sample.record.VerticalLineLength, size.height);
    EXPECT_EQ(sample.pixels, touch.image);
  }
  EXPECT_EQ(engine.formatQueries, 1);
  EXPECT_EQ(engine.accepted.back().purpose, WINBIO_PURPOSE_IDENTIFY);
}

// The driver takes sides up to 160 pixels: a larger sensor is refused by name before the reader starts (the driver
// would refuse to start on it).
TEST(SimulatedSensorSize, SidesTheDriverDoesNotTakeAreRefusedWithTheLimit) {
  fpctl::SimulatedReader reader(fpctl::SimulatedReader::Modules{{}, {}, READERDRIVER_MODULE, false});
  for (const fpctl::SensorSize size :
       {fpctl::SensorSize{40, 196}, fpctl::SensorSize{161, 80}, fpctl::SensorSize{0, 128}}) {
    std::string error;
    EXPECT_FALSE(reader.choose(fpctl::Unit::Host, size, &error));
    EXPECT_NE(error.find("1 to 160"), std::string::npos) << error;
  }
  std::string error;
  EXPECT_TRUE(reader.choose(fpctl::Unit::Host, {160, 160}, &error)) << error;
}

INSTANTIATE_TEST_SUITE_P(Sensors, HostSensorOnTheDriver,
                         ::testing::Values(fpctl::SensorSize{80, 128}, fpctl::SensorSize{96, 96},
                                           fpctl::SensorSize{40, 160}),
                         SizeName);

}  // namespace

}  // namespace host_sensor_driver_test

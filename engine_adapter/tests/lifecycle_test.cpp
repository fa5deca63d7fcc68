// Attach and Detach, the context checks of every slot, the record list and the driver notices of
// Activate and Deactivate.
#include <gtest/gtest.h>

#include "engine_adapter/algo_bridge.h"
#include "tests/hostmatcher_fixture.h"
#include "common/kq_ioctl.h"

namespace lifecycle_test {

using namespace hmtest;

namespace {

// Unlike InfoTest, this fixture does not attach, so each test controls when Attach and Detach
// happen.
class LifecycleTest : public HostEngineTest {};

// Attach asks the driver for the sensor size exactly once and builds an image of the width it
// reports (80 x 128 here). A second Attach is refused. Detach clears EngineContext and destroys
// the library once, and a repeated Detach then sees no context and returns E_POINTER.
TEST_F(LifecycleTest, AttachBuildsTheContextAndDetachTearsTheLibraryDown) {
  ASSERT_EQ(Attach(), S_OK);
  const engine_context* c = Context();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->magic, kEngineMagic);
  EXPECT_EQ(c->width, 80);
  EXPECT_EQ(c->height, 128);
  ASSERT_NE(c->image, nullptr);
  EXPECT_EQ(c->image->width, 80);
  EXPECT_EQ(DriverRequests(IOCTL_BIOMETRIC_SENSOR_SIZE).size(), 1u);
  EXPECT_TRUE(LogHas("Alorithm module version is v1.5.7d"));
  EXPECT_EQ(Attach(), WINBIO_E_INVALID_DEVICE_STATE);  // a second Attach on the same pipeline
  ASSERT_EQ(Detach(), S_OK);
  EXPECT_EQ(pipeline_.EngineContext, nullptr);
  EXPECT_EQ(g_fake.destroyed, 1);
  EXPECT_EQ(Detach(), E_POINTER);
}

// When the sensor-size request fails, Attach still succeeds. The library is told 0 columns and 0
// rows, and every sample is refused before reaching the library, whether it is 0 x 0 or 80 x 128.
TEST_F(LifecycleTest, AFailedSensorSizeAttachesAt0x0AndRefusesEverySample) {
  failSensorSize_ = true;
  ASSERT_EQ(Attach(), S_OK);
  EXPECT_EQ(Context()->width, 0);
  EXPECT_EQ(g_fake.CallsOf("velt_SetFpSensorColsRows").at(0).args, (std::vector<std::string>{"0", "0"}));
  EXPECT_TRUE(LogHas("DeviceIoControl failed with error 0x1f"));
  // Clears the recorded calls so the final check covers only the two Accept calls.
  g_fake.calls.clear();
  EXPECT_EQ(Accept(Sample(1, 0, 0), WINBIO_PURPOSE_IDENTIFY), WINBIO_E_UNSUPPORTED_DATA_FORMAT);
  EXPECT_EQ(Accept(Sample(1, 80, 128), WINBIO_PURPOSE_IDENTIFY), WINBIO_E_UNSUPPORTED_DATA_FORMAT);
  EXPECT_TRUE(g_fake.CallsOf("velt_SendImageAndGetQualityAreaCond").empty());
}

// A library that refuses its initialisation (a refused block, or a processor without what the build needs) would
// refuse every touch: the engine does not start, says why, and leaves nothing behind; the next Attach can succeed.
TEST_F(LifecycleTest, ALibraryThatRefusesItsInitialisationIsNotAttached) {
  // A refused initialisation returns E_FAIL, leaves no context and destroys the library once. The
  // log gives the refusal's reason and contains no memory-failure line. Resetting init_result lets
  // the next Attach succeed.
  g_fake.init_result = -1;
  EXPECT_EQ(Attach(), E_FAIL);
  EXPECT_EQ(pipeline_.EngineContext, nullptr);
  EXPECT_EQ(g_fake.destroyed, 1);
  EXPECT_TRUE(LogHas("velt_InitFpAlg failed (-1): the algorithm library is not usable"));
  EXPECT_TRUE(LogHas("the algorithm library did not start"));
  EXPECT_FALSE(LogHas("out for memory"));
  g_fake.init_result = 0;
  ASSERT_EQ(Attach(), S_OK);
  ASSERT_EQ(Detach(), S_OK);
}

// The refusal's reason, which the library gives only through its log, reaches the error lines and the event log
// (an error record), for the person who sees the unit not start; a library that says nothing is named by its
// result.
TEST_F(LifecycleTest, ARefusedInitialisationTellsTheEventLogWhy) {
  struct Case {
    const char* said;  // the library's log line at the refusal
    const char* told;  // the event log's text
  };
  // The library's text loses its "veltrix-lib:" prefix, any function name before "...", and the
  // trailing newline. An empty text is replaced by the failing call and its result, as in
  // "velt_InitFpAlg failed (-1)".
  const Case cases[] = {
      {"veltrix-lib:velt_InitFpAlg...the processor lacks POPCNT, which this build of the library needs\n",
       "the algorithm library did not start: the processor lacks POPCNT, which this build of the library needs"},
      {"veltrix-lib:velt_CreateVeltImgeBufInstance FAIL!\n",
       "the algorithm library did not start: velt_CreateVeltImgeBufInstance FAIL!"},
      {"", "the algorithm library did not start: velt_InitFpAlg failed (-1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    // A new capture in each pass, so each case must add exactly one record of its own.
    plat::EventLogCapture events;
    g_fake.init_result = -1;
    g_fake.init_refusal = c.said;
    EXPECT_EQ(Attach(), E_FAIL);
    EXPECT_EQ(pipeline_.EngineContext, nullptr);
    EXPECT_TRUE(LogHas(c.told));
    const auto records = events.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].source, "veltFp");
    EXPECT_EQ(records[0].type, EVENTLOG_ERROR_TYPE);
    EXPECT_EQ(records[0].strings, std::vector<std::string>{c.told});
  }
  g_fake.init_result = 0;
  // A successful Attach adds no event record at all.
  plat::EventLogCapture events;
  ASSERT_EQ(Attach(), S_OK);
  EXPECT_TRUE(events.records().empty());
  ASSERT_EQ(Detach(), S_OK);
}

// A copy of the pipeline with no context is refused while the first pipeline holds the library.
// The library is neither touched nor destroyed, and only after Detach can the copy attach.
TEST_F(LifecycleTest, ASecondPipelineCannotAttachWhileTheLibraryIsInUse) {
  ASSERT_EQ(Attach(), S_OK);
  WINBIO_PIPELINE other = pipeline_;
  other.EngineContext = nullptr;
  EXPECT_EQ(EngineAdapterAttach(&other), WINBIO_E_INVALID_DEVICE_STATE);
  EXPECT_EQ(other.EngineContext, nullptr);
  EXPECT_EQ(g_fake.destroyed, 0);
  ASSERT_EQ(Detach(), S_OK);
  EXPECT_EQ(EngineAdapterAttach(&other), S_OK);
  EXPECT_EQ(EngineAdapterDetach(&other), S_OK);
}

// Every slot that reads the context refuses a foreign one.
TEST_F(LifecycleTest, AWrongMagicIsRefusedBySlot) {
  ASSERT_EQ(Attach(), S_OK);
  // A foreign magic makes PipelineInit, Activate and Deactivate answer E_INVALIDARG. Every other
  // slot, Detach included, answers WINBIO_E_INVALID_DEVICE_STATE.
  Context()->magic = 0x12345678;
  WINBIO_REJECT_DETAIL reject = 0;
  SIZE_T size = 0;
  EXPECT_EQ(EngineAdapterPipelineInit(&pipeline_), E_INVALIDARG);
  EXPECT_EQ(EngineAdapterActivate(&pipeline_), E_INVALIDARG);
  EXPECT_EQ(EngineAdapterDeactivate(&pipeline_), E_INVALIDARG);
  EXPECT_EQ(EngineAdapterClearContext(&pipeline_), WINBIO_E_INVALID_DEVICE_STATE);
  EXPECT_EQ(EngineAdapterQuerySampleHint(&pipeline_, &size), WINBIO_E_INVALID_DEVICE_STATE);
  EXPECT_EQ(Accept(Sample(1), WINBIO_PURPOSE_IDENTIFY), WINBIO_E_INVALID_DEVICE_STATE);
  EXPECT_EQ(Identify().hr, WINBIO_E_INVALID_DEVICE_STATE);
  EXPECT_EQ(EngineAdapterCreateEnrollment(&pipeline_), WINBIO_E_INVALID_DEVICE_STATE);
  EXPECT_EQ(EngineAdapterUpdateEnrollment(&pipeline_, &reject), WINBIO_E_INVALID_DEVICE_STATE);
  EXPECT_EQ(EngineAdapterDiscardEnrollment(&pipeline_), WINBIO_E_INVALID_DEVICE_STATE);
  EXPECT_EQ(Detach(), WINBIO_E_INVALID_DEVICE_STATE);
  // Identify was refused before the library was called.
  EXPECT_TRUE(g_fake.CallsOf("velt_IdentifyByImage").empty());
  // Restores the magic so later calls on this pipeline recognise the context again.
  Context()->magic = kEngineMagic;
}

TEST_F(LifecycleTest, PreferredFormatBuildsOneEntryPerSubfactorActivateOnePerRecord) {
  // Two records share subfactor 3. The list built by QueryPreferredFormat keeps one entry per
  // subfactor, so 3 maps to 0x10 from the first record, not 0x20.
  AddStored(GuidIdentity(1), 3, {1}, {0x10, 0, 0, 0});
  AddStored(GuidIdentity(2), 3, {2}, {0x20, 0, 0, 0});
  AddStored(GuidIdentity(3), 7, {3}, {0x30, 0, 0, 0});
  ASSERT_EQ(Attach(), S_OK);
  WINBIO_REGISTERED_FORMAT format{};
  GUID vendor{};
  ASSERT_EQ(EngineAdapterQueryPreferredFormat(&pipeline_, &format, &vendor), S_OK);
  EXPECT_EQ(format.Owner, 0x001B);
  EXPECT_EQ(format.Type, 0x0401);
  EXPECT_EQ(vendor.Data1, 0x7A23C065u);
  ASSERT_EQ(g_host.vec_Record.size(), 2u);
  // Largest time first; the first record of each subfactor gives its time.
  EXPECT_EQ(g_host.vec_Record[0].key, 7);
  EXPECT_EQ(g_host.vec_Record[0].value, 0x30u);
  EXPECT_EQ(g_host.vec_Record[1].key, 3);
  EXPECT_EQ(g_host.vec_Record[1].value, 0x10u);

  // Activate rebuilds the list with one entry per stored record, three here, each with value 0.
  ASSERT_EQ(EngineAdapterActivate(&pipeline_), S_OK);
  ASSERT_EQ(g_host.vec_Record.size(), 3u);
  for (const auto& e : g_host.vec_Record) EXPECT_EQ(e.value, 0u);
  EXPECT_TRUE(DriverRequests(IOCTL_BIOMETRIC_ADAPTER_ACTIVE).empty());  // AppLockEnable 0
}

// With nothing stored, Activate leaves the preset entry {4, 9} in place.
TEST_F(LifecycleTest, ActivateOnAnEmptyDatabaseLeavesTheList) {
  ASSERT_EQ(Attach(), S_OK);
  g_host.vec_Record = {{4, 9}};
  EXPECT_EQ(EngineAdapterActivate(&pipeline_), S_OK);
  ASSERT_EQ(g_host.vec_Record.size(), 1u);
  EXPECT_EQ(g_host.vec_Record[0].key, 4);
}

// records is how many are stored, queryError is what the storage query returns, and sent is the
// single byte the driver must receive.
struct AppLockCase {
  int records;
  HRESULT queryError;
  uint8_t sent;
};

class AppLockTest : public HostEngineTest, public ::testing::WithParamInterface<AppLockCase> {};

// With AppLockEnable set, Activate sends one byte holding the record count, capped at 255. A
// failed storage query sends 204 instead.
TEST_P(AppLockTest, ActivateTellsTheDriverTheRecordCount) {
  const AppLockCase c = GetParam();
  plat::registry::setDword(kRegistryKey, "AppLockEnable", 1);
  for (int i = 0; i < c.records; ++i) storage_.records.push_back({GuidIdentity(static_cast<uint32_t>(i)), 1, {1}, {}});
  storage_.queryError = c.queryError;
  ASSERT_EQ(Attach(), S_OK);
  // The result is ignored because the read-error row must still send its byte.
  EngineAdapterActivate(&pipeline_);
  const auto sent = DriverRequests(IOCTL_BIOMETRIC_ADAPTER_ACTIVE);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].input, std::vector<uint8_t>{c.sent});
}

INSTANTIATE_TEST_SUITE_P(Counts, AppLockTest,
                         ::testing::Values(AppLockCase{0, S_OK, 0}, AppLockCase{3, S_OK, 3},
                                           AppLockCase{255, S_OK, 255},
                                           // 256 or 300 modulo 256 would say "empty" or 44
                                           AppLockCase{256, S_OK, 255}, AppLockCase{300, S_OK, 255},
                                           AppLockCase{2, WINBIO_E_DATABASE_READ_ERROR, 204}));

// Deactivate empties the record list and sends the driver a single zero byte.
TEST_F(LifecycleTest, DeactivateEmptiesTheListAndTellsTheDriver) {
  AddStored(GuidIdentity(1), 3, {1});
  ASSERT_EQ(Attach(), S_OK);
  ASSERT_EQ(EngineAdapterActivate(&pipeline_), S_OK);
  ASSERT_EQ(EngineAdapterDeactivate(&pipeline_), S_OK);
  EXPECT_TRUE(g_host.vec_Record.empty());
  const auto sent = DriverRequests(IOCTL_BIOMETRIC_ADAPTER_DEACTIVE);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].input, std::vector<uint8_t>{0});
  EXPECT_TRUE(LogHas("send IOCTL_BIOMETRIC_APP_UNLOCK"));
}

// The table reports version 6.0, type 2 and size 0x168. Its unimplemented entries answer E_NOTIMPL
// even with null arguments. A null pipeline gives E_POINTER, and cleanup succeeds with no context.
TEST_F(LifecycleTest, InterfaceTableAndNullArguments) {
  PWINBIO_ENGINE_INTERFACE table = nullptr;
  ASSERT_EQ(WbioQueryEngineInterface(&table), S_OK);
  EXPECT_EQ(table->Version.MajorVersion, 6);
  EXPECT_EQ(table->Version.MinorVersion, 0);
  EXPECT_EQ(table->Type, 2u);
  EXPECT_EQ(table->Size, 0x168u);
  EXPECT_EQ(table->AdapterId.Data1, 0xB876FDC8u);
  EXPECT_EQ(WbioQueryEngineInterface(nullptr), E_POINTER);
  EXPECT_EQ(table->QueryHashAlgorithms(nullptr, nullptr, nullptr, nullptr), E_NOTIMPL);
  EXPECT_EQ(table->SelectCalibrationFormat(nullptr), E_NOTIMPL);
  EXPECT_EQ(table->IdentifyFeatureSetAuthenticated(nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr),
            E_NOTIMPL);
  EXPECT_EQ(EngineAdapterAttach(nullptr), E_POINTER);
  EXPECT_EQ(EngineAdapterPipelineInit(nullptr), E_POINTER);
  EXPECT_EQ(EngineAdapterPipelineInit(&pipeline_), E_INVALIDARG);  // no context
  EXPECT_EQ(EngineAdapterPipelineCleanup(&pipeline_), S_OK);
}

}  // namespace

}  // namespace lifecycle_test

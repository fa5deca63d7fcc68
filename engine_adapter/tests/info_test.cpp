// Information, control and unsupported operations as one table; the extended information and
// enrollment status records; the logger and the driver request wrapper.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "src/adapter_log.h"
#include "engine_adapter/algo_bridge.h"
#include "tests/hostmatcher_fixture.h"

namespace info_test {

using namespace hmtest;

namespace {

// Fixture that attaches the engine before each test. The ASSERT in SetUp is fatal, so gtest skips
// the test body when Attach fails, and no row runs against a half-built context.
class InfoTest : public HostEngineTest {
 protected:
  void SetUp() override {
    HostEngineTest::SetUp();
    ASSERT_EQ(Attach(), S_OK);
  }
};

// One row of the table. name becomes the test's suffix, so it must be unique and made of letters,
// digits or underscores. call receives the attached pipeline, expected is the HRESULT it must
// return, and logLine is an optional text the log must contain.
struct SlotCase {
  const char* name;
  // Rows that exercise a null pipeline ignore this argument and pass nullptr themselves.
  std::function<HRESULT(PWINBIO_PIPELINE)> call;
  HRESULT expected;
  // nullptr skips the log check.
  const char* logLine;
};

// Mixes the attaching fixture with the row parameter, so every row starts from a fresh Attach.
class SlotTableTest : public InfoTest, public ::testing::WithParamInterface<SlotCase> {};

TEST_P(SlotTableTest, Answers) {
  const SlotCase& c = GetParam();
  EXPECT_EQ(c.call(&pipeline_), c.expected);
  // Streaming the expected text names the missing line in the failure message.
  if (c.logLine != nullptr) {
    EXPECT_TRUE(LogHas(c.logLine)) << c.logLine;
  }
}

// Shared scratch bytes. The helpers pass them as both send and receive buffers, and captureless
// lambdas can reach them. They persist across rows, so any row that inspects g_size sets it first.
UCHAR g_buffer[64];
// Rows that check g_size preset it to a nonzero value (5, 3, 7), so reading 0 afterwards proves
// the adapter cleared it.
SIZE_T g_size = 0;
ULONG g_status = 0;
// Routes one control request to the privileged or unprivileged entry, with g_buffer as both
// buffers. The table shows the argument checks answer first: a zero code, send size or receive
// size gives E_POINTER. Only then does a valid request get its verdict: E_INVALIDARG unprivileged,
// E_NOTIMPL privileged.
HRESULT Control(PWINBIO_PIPELINE p, ULONG code, SIZE_T sendSize, SIZE_T receiveSize, bool privileged) {
  auto fn = privileged ? &EngineAdapterControlUnitPrivileged : &EngineAdapterControlUnit;
  return fn(p, code, g_buffer, sendSize, g_buffer, receiveSize, &g_size, &g_status);
}

// Fixed sizes of 32 for the nonce and 16 for the data. With a nonce the row expects E_NOTIMPL, and
// without one it expects E_POINTER, so the null check comes before the not-implemented answer.
HRESULT IdentifySecure(PWINBIO_PIPELINE p, PUCHAR nonce) {
  WINBIO_IDENTITY id{};
  WINBIO_BIOMETRIC_SUBTYPE sub = 0;
  WINBIO_REJECT_DETAIL reject = 0;
  return EngineAdapterIdentifyFeatureSetSecure(p, nonce, 32, g_buffer, 16, &id, &sub, &reject, g_buffer, &g_size);
}

// The name generator turns each row's name into the test name, for example
// Slots/SlotTableTest.ControlUnitCode0.
INSTANTIATE_TEST_SUITE_P(
    Slots, SlotTableTest,
    ::testing::Values(
        SlotCase{"IndexVectorSize", [](PWINBIO_PIPELINE p) { return EngineAdapterQueryIndexVectorSize(p, &g_size); },
                 S_OK, nullptr},
        SlotCase{"IndexVectorSizeNull",
                 [](PWINBIO_PIPELINE p) { return EngineAdapterQueryIndexVectorSize(p, nullptr); }, E_POINTER, nullptr},
        SlotCase{"HashAlgorithms",
                 [](PWINBIO_PIPELINE) { return EngineAdapterQueryHashAlgorithms(nullptr, nullptr, nullptr, nullptr); },
                 E_NOTIMPL, nullptr},
        SlotCase{"SetHashAlgorithm",
                 [](PWINBIO_PIPELINE) { return EngineAdapterSetHashAlgorithm(nullptr, 0, nullptr); }, E_NOTIMPL,
                 nullptr},
        SlotCase{"ExportEngineData",
                 [](PWINBIO_PIPELINE p) {
                   // Returns the adapter's result only if it also reset the preset size 5 to 0.
                   // Otherwise it returns E_FAIL, so the expected E_NOTIMPL proves both.
                   PWINBIO_BIR bir = nullptr;
                   g_size = 5;
                   const HRESULT hr = EngineAdapterExportEngineData(p, 0, &bir, &g_size);
                   return g_size == 0 ? hr : E_FAIL;
                 },
                 E_NOTIMPL, nullptr},
        SlotCase{"EnrollmentHash",
                 [](PWINBIO_PIPELINE p) {
                   // With a size pointer the answer is E_NOTIMPL. The next row drops the size
                   // pointer and gets E_POINTER, so the pointer check wins.
                   PUCHAR hash = nullptr;
                   return EngineAdapterGetEnrollmentHash(p, &hash, &g_size);
                 },
                 E_NOTIMPL, nullptr},
        SlotCase{"EnrollmentHashNoSize",
                 [](PWINBIO_PIPELINE p) {
                   PUCHAR hash = nullptr;
                   return EngineAdapterGetEnrollmentHash(p, &hash, nullptr);
                 },
                 E_POINTER, nullptr},
        SlotCase{"ControlUnit", [](PWINBIO_PIPELINE p) { return Control(p, 1, 4, 4, false); }, E_INVALIDARG, nullptr},
        SlotCase{"ControlUnitReceiveSize0", [](PWINBIO_PIPELINE p) { return Control(p, 1, 4, 0, false); }, E_POINTER,
                 "Null pointer."},
        SlotCase{"ControlUnitCode0", [](PWINBIO_PIPELINE p) { return Control(p, 0, 4, 4, false); }, E_POINTER, nullptr},
        SlotCase{"ControlUnitPrivileged", [](PWINBIO_PIPELINE p) { return Control(p, 1, 4, 4, true); }, E_NOTIMPL,
                 nullptr},
        SlotCase{"ControlUnitPrivilegedSend0", [](PWINBIO_PIPELINE p) { return Control(p, 1, 0, 4, true); }, E_POINTER,
                 nullptr},
        SlotCase{"PowerSuspend", [](PWINBIO_PIPELINE p) { return EngineAdapterNotifyPowerChange(p, 4); }, S_OK,
                 nullptr},
        SlotCase{"PowerStatus", [](PWINBIO_PIPELINE p) { return EngineAdapterNotifyPowerChange(p, 10); }, S_OK,
                 nullptr},
        SlotCase{"PowerResumeAutomatic", [](PWINBIO_PIPELINE p) { return EngineAdapterNotifyPowerChange(p, 18); }, S_OK,
                 nullptr},
        SlotCase{"PowerResumeSuspend", [](PWINBIO_PIPELINE p) { return EngineAdapterNotifyPowerChange(p, 7); },
                 E_INVALIDARG, nullptr},
        SlotCase{"PowerNullPipeline", [](PWINBIO_PIPELINE) { return EngineAdapterNotifyPowerChange(nullptr, 4); },
                 E_POINTER, "Pipeline is NULL"},
        SlotCase{"Reserved1", [](PWINBIO_PIPELINE p) { return EngineAdapterReserved_1(p, nullptr); }, E_NOTIMPL,
                 nullptr},
        SlotCase{"ExtendedInfo35Bytes",
                 [](PWINBIO_PIPELINE p) {
                   // A size of 35 is refused with E_INVALIDARG.
                   // ExtendedInfoWritesTheRequirementsByName passes sizeof info and succeeds.
                   WINBIO_EXTENDED_ENGINE_INFO info{};
                   return EngineAdapterQueryExtendedInfo(p, &info, 35);
                 },
                 E_INVALIDARG, nullptr},
        SlotCase{"IdentifyAll",
                 [](PWINBIO_PIPELINE p) {
                   // presence is preset to a non-null address and the count to 3. The row yields
                   // the adapter's S_OK only when it reports zero entries and a null presence
                   // array.
                   PWINBIO_PRESENCE presence = reinterpret_cast<PWINBIO_PRESENCE>(g_buffer);
                   g_size = 3;
                   const HRESULT hr = EngineAdapterIdentifyAll(p, &g_size, &presence);
                   return g_size == 0 && presence == nullptr ? hr : E_FAIL;
                 },
                 S_OK, nullptr},
        SlotCase{"SelectorZero", [](PWINBIO_PIPELINE p) { return EngineAdapterSetEnrollmentSelector(p, 0); },
                 E_INVALIDARG, nullptr},
        SlotCase{"Selector", [](PWINBIO_PIPELINE p) { return EngineAdapterSetEnrollmentSelector(p, 5); }, S_OK,
                 nullptr},
        SlotCase{"ParametersShort",
                 [](PWINBIO_PIPELINE p) {
                   WINBIO_EXTENDED_ENROLLMENT_PARAMETERS params{};
                   // 15 is refused. ExtendedEnrollmentStatusFollowsTheEnrollment passes sizeof
                   // params and is accepted.
                   params.Size = 15;
                   return EngineAdapterSetEnrollmentParameters(p, &params);
                 },
                 E_INVALIDARG, nullptr},
        SlotCase{"EnrollmentStatusShort",
                 [](PWINBIO_PIPELINE p) {
                   WINBIO_EXTENDED_ENROLLMENT_STATUS status{};
                   // A buffer size of 375 is refused. The full sizeof status succeeds in
                   // ExtendedEnrollmentStatusFollowsTheEnrollment.
                   return EngineAdapterQueryExtendedEnrollmentStatus(p, &status, 375);
                 },
                 E_INVALIDARG, nullptr},
        SlotCase{"RefreshCache", [](PWINBIO_PIPELINE p) { return EngineAdapterRefreshCache(p); }, S_OK, nullptr},
        SlotCase{"RefreshCacheNoStorage",
                 [](PWINBIO_PIPELINE p) {
                   // Works on a copy so the fixture's pipeline keeps its storage interface.
                   // Refreshing without storage still answers S_OK.
                   WINBIO_PIPELINE copy = *p;
                   copy.StorageInterface = nullptr;
                   return EngineAdapterRefreshCache(&copy);
                 },
                 S_OK, nullptr},
        SlotCase{"CreateKey",
                 [](PWINBIO_PIPELINE p) {
                   // With sizes 32 and 16 the call must succeed and clear the preset 7. A zero
                   // first size gives E_INVALIDARG, and a null identifier gives E_POINTER.
                   g_size = 7;
                   const HRESULT hr = EngineAdapterCreateKey(p, g_buffer, 32, g_buffer, 16, &g_size);
                   return g_size == 0 ? hr : E_FAIL;
                 },
                 S_OK, nullptr},
        SlotCase{"CreateKeySize0",
                 [](PWINBIO_PIPELINE p) { return EngineAdapterCreateKey(p, g_buffer, 0, g_buffer, 16, &g_size); },
                 E_INVALIDARG, nullptr},
        SlotCase{"CreateKeyNoIdentifier",
                 [](PWINBIO_PIPELINE p) { return EngineAdapterCreateKey(p, g_buffer, 32, nullptr, 16, &g_size); },
                 E_POINTER, nullptr},
        SlotCase{"IdentifySecure", [](PWINBIO_PIPELINE p) { return IdentifySecure(p, g_buffer); }, E_NOTIMPL, nullptr},
        SlotCase{"IdentifySecureNoNonce", [](PWINBIO_PIPELINE p) { return IdentifySecure(p, nullptr); }, E_POINTER,
                 nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// The four edge values are written to the registry, and then the engine is detached and attached
// again. The test expects a fresh Attach to pick them up and pass them through to
// QueryExtendedInfo unchanged.
TEST_F(InfoTest, ExtendedInfoWritesTheRequirementsByName) {
  plat::registry::setDword(kRegistryKey, "TopEdge", 3);
  plat::registry::setDword(kRegistryKey, "BottomEdge", 4);
  plat::registry::setDword(kRegistryKey, "LeftEdge", 5);
  plat::registry::setDword(kRegistryKey, "RightEdge", 6);
  ASSERT_EQ(Detach(), S_OK);
  ASSERT_EQ(Attach(), S_OK);
  WINBIO_EXTENDED_ENGINE_INFO info{};
  ASSERT_EQ(EngineAdapterQueryExtendedInfo(&pipeline_, &info, sizeof info), S_OK);
  EXPECT_EQ(info.Factor, WINBIO_TYPE_FINGERPRINT);
  // GeneralSamples and Center are not written by this test, so 12 and 8 are what the adapter
  // reports on its own.
  EXPECT_EQ(info.EnrollmentRequirements.GeneralSamples, 12u);
  EXPECT_EQ(info.EnrollmentRequirements.Center, 8u);
  EXPECT_EQ(info.EnrollmentRequirements.TopEdge, 3u);
  EXPECT_EQ(info.EnrollmentRequirements.BottomEdge, 4u);
  EXPECT_EQ(info.EnrollmentRequirements.LeftEdge, 5u);
  EXPECT_EQ(info.EnrollmentRequirements.RightEdge, 6u);
  EXPECT_TRUE(LogHas("GeneralSamples = 12"));
}

TEST_F(InfoTest, ExtendedEnrollmentStatusFollowsTheEnrollment) {
  WINBIO_EXTENDED_ENROLLMENT_STATUS status{};
  // Preset to 9 so the later 0 proves the adapter overwrote it.
  status.RejectDetail = 9;
  ASSERT_EQ(EngineAdapterQueryExtendedEnrollmentStatus(&pipeline_, &status, sizeof status), S_OK);
  EXPECT_EQ(status.TemplateStatus, static_cast<HRESULT>(0x8009802C));
  EXPECT_EQ(status.Factor, WINBIO_TYPE_FINGERPRINT);
  EXPECT_EQ(status.RejectDetail, 0u);
  WINBIO_EXTENDED_ENROLLMENT_PARAMETERS params{};
  params.Size = sizeof params;
  params.SubFactor = 5;
  // Parameters are accepted both before and during an enrollment. The status afterwards carries
  // SubFactor 5 and WINBIO_I_MORE_DATA instead of the pre-enrollment status.
  ASSERT_EQ(EngineAdapterSetEnrollmentParameters(&pipeline_, &params), S_OK);
  ASSERT_EQ(EngineAdapterCreateEnrollment(&pipeline_), S_OK);
  ASSERT_EQ(EngineAdapterSetEnrollmentParameters(&pipeline_, &params), S_OK);
  ASSERT_EQ(EngineAdapterQueryExtendedEnrollmentStatus(&pipeline_, &status, sizeof status), S_OK);
  EXPECT_EQ(status.TemplateStatus, WINBIO_I_MORE_DATA);
  EXPECT_EQ(status.SubFactor, 5);
}

// ---- logger and driver requests ----

class LoggerTest : public ::testing::Test {
 protected:
  // A new fixture is built for each test, so each test sees only the debugger lines and event
  // records produced while it runs.
  plat::DebugCapture debug_;
  plat::EventLogCapture events_;
};

// Levels 0 and 1 produce nothing, and level 2 reaches only the debugger. HM_LOGS writes "I: " plus
// the text to the debugger and also adds one event record with source veltFp, category 2 and the
// string with a leading space.
TEST_F(LoggerTest, LevelsChooseTheSinks) {
  adapter_log(0, "[%s] V dropped", kTagEngine);
  adapter_log(1, "[%s] V dropped", kTagEngine);
  EXPECT_TRUE(debug_.lines().empty());
  adapter_log(2, "[%s] I info", kTagEngine);
  EXPECT_EQ(debug_.lines(), std::vector<std::string>{"[Engine] I info"});
  EXPECT_TRUE(events_.records().empty());
  HM_LOGS(kTagEngine, "discard enrollment.");
  ASSERT_EQ(debug_.lines().size(), 2u);
  EXPECT_EQ(debug_.lines()[1], "[Engine] I: discard enrollment.");
  const auto records = events_.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].source, "veltFp");
  EXPECT_EQ(records[0].category, 2);
  EXPECT_EQ(records[0].eventId, 0x50000u);
  EXPECT_EQ(records[0].strings, std::vector<std::string>{" discard enrollment."});
}

// 2000 characters in, 1023 out. The debugger line is truncated instead of dropped.
TEST_F(LoggerTest, ALongLineIsCutTo1023Characters) {
  const std::string text(2000, 'x');
  adapter_log(5, "%s", text.c_str());
  ASSERT_EQ(debug_.lines().size(), 1u);
  EXPECT_EQ(debug_.lines()[0], std::string(1023, 'x'));
}

// Each failed event-log call leaves two debugger lines, the message and then the failure with its
// error number, for four in all. No record is kept. The errors are reset so later tests log
// normally.
TEST_F(LoggerTest, EventLogFailuresGoToTheDebuggerAndAreDropped) {
  plat::SetRegisterEventSourceError(5);
  adapter_log(3, "[%s] I: summary", kTagEngine);
  plat::SetRegisterEventSourceError(ERROR_SUCCESS);
  plat::SetReportEventError(6);
  adapter_log(3, "[%s] I: summary", kTagEngine);
  plat::SetReportEventError(ERROR_SUCCESS);
  const auto lines = debug_.lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "RegisterEventSource failed(5).");
  EXPECT_EQ(lines[3], "ReportEventA failed(6).");
  EXPECT_TRUE(events_.records().empty());
}

// A device reply carrying error 1 makes sendIOControl return -1. It logs one line with the engine
// tag, the source file and the error in hex. An empty reply then returns 0.
TEST_F(LoggerTest, AFailedDeviceRequestIsLoggedWithItsError) {
  plat::FakeDevice device;
  device.push(plat::FakeDevice::Reply::Error(1));
  DWORD got = 0;
  EXPECT_EQ(sendIOControl(device.open(), 0x442418, nullptr, 0, nullptr, 0, &got), -1);
  ASSERT_EQ(debug_.lines().size(), 1u);
  EXPECT_NE(debug_.lines()[0].find("[Engine::IOCTRL] E error at sendIOControl[adapter_log.cpp:"), std::string::npos);
  EXPECT_NE(debug_.lines()[0].find("DeviceIoControl failed with error 0x1\n"), std::string::npos);
  device.push(plat::FakeDevice::Reply{});
  EXPECT_EQ(sendIOControl(device.open(), 0x442418, nullptr, 0, nullptr, 0, &got), 0);
}

// The library's print callback formats like printf and is cut to the same 1023 characters.
TEST_F(LoggerTest, TheLibraryCallbackFormatsToTheDebugger) {
  algo_debug_print("lib %d %s", 7, std::string(1500, 'y').c_str());
  ASSERT_EQ(debug_.lines().size(), 1u);
  EXPECT_EQ(debug_.lines()[0].size(), 1023u);
  EXPECT_EQ(debug_.lines()[0].substr(0, 6), "lib 7 ");
}

}  // namespace

}  // namespace info_test

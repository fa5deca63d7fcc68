// securematcher: table, attach, sample acceptance, pipeline initialisation, activation and the small operations.
#include <algorithm>
#include <cstring>

#include "tests/secure_engine_fixture.h"
#include "common/kq_ioctl.h"
#include "common/kq_sc_codes.h"

namespace engine_lifecycle_test {

using namespace setest;

namespace {

using Lifecycle = EngineTest;

// The table must report version 6.0, the engine type and a Size of 0x168. From Attach onward, 41
// pointer slots must all be non-null, and the 41st must end exactly at Size, so no slot is missing
// or extra.
TEST_F(Lifecycle, TableDescribesTheEngine) {
  EXPECT_EQ(WbioQueryEngineInterface(nullptr), E_POINTER);
  EXPECT_EQ(engine_->Version.MajorVersion, 6);
  EXPECT_EQ(engine_->Version.MinorVersion, 0);
  EXPECT_EQ(engine_->Type, WINBIO_ADAPTER_TYPE_ENGINE);
  EXPECT_EQ(engine_->Size, 0x168u);
  const GUID id{0xBE076D74, 0x0D8E, 0x4C39, {0xAB, 0x47, 0x8C, 0x97, 0x74, 0x3B, 0xE9, 0x0C}};
  EXPECT_EQ(engine_->AdapterId, id);
  const auto* slots = reinterpret_cast<void* const*>(&engine_->Attach);
  for (int i = 0; i < 41; ++i) EXPECT_NE(slots[i], nullptr) << "slot " << i + 1;
  EXPECT_EQ(reinterpret_cast<const char*>(slots + 41), reinterpret_cast<const char*>(engine_) + 0x168);
}

// Attach refuses a pipeline that already has a context, and a copy with a null EngineHandle. With
// a handle set and the allocator returning null, Attach gives E_OUTOFMEMORY and the context stays
// null.
TEST_F(Lifecycle, AttachRefusesABusyPipelineAndReportsOutOfMemory) {
  EXPECT_EQ(engine_->Attach(&pipeline_), WINBIO_E_INVALID_DEVICE_STATE);

  WINBIO_PIPELINE other = pipeline_;
  other.EngineContext = nullptr;
  other.EngineHandle = nullptr;
  EXPECT_EQ(engine_->Attach(&other), WINBIO_E_INVALID_DEVICE_STATE);

  other.EngineHandle = INVALID_HANDLE_VALUE;
  secengine::g_contextAlloc = [](std::size_t, std::size_t) -> void* { return nullptr; };
  EXPECT_EQ(engine_->Attach(&other), E_OUTOFMEMORY);
  EXPECT_EQ(other.EngineContext, nullptr);
  EXPECT_TRUE(LogHas("Out of memory"));

  // A null pipeline, and Detach on a pipeline without a context, both give E_POINTER.
  EXPECT_EQ(engine_->Attach(nullptr), E_POINTER);
  EXPECT_EQ(engine_->Detach(&other), E_POINTER);
}

// Every state byte, with the tick count chosen for the states whose detail it picks.
TEST_F(Lifecycle, SampleStatesGiveTheirRejectDetails) {
  // Each case gives a state byte, the virtual tick count and the expected result. For states 3, 6
  // and 255 the reject detail changes with the tick count: 300–302 give three details, and 400–403
  // give four.
  struct Case {
    std::uint8_t state;
    std::uint64_t ticks;
    HRESULT hr;
    WINBIO_REJECT_DETAIL detail;
  };
  const Case cases[] = {
      {0, 0, S_OK, 0},
      {1, 0, WINBIO_E_BAD_CAPTURE, WINBIO_FP_POOR_QUALITY},
      {2, 0, WINBIO_E_BAD_CAPTURE, WINBIO_FP_TOO_SHORT},
      {3, 300, WINBIO_E_BAD_CAPTURE, WINBIO_FP_POOR_QUALITY},
      {3, 301, WINBIO_E_BAD_CAPTURE, WINBIO_FP_TOO_FAST},
      {3, 302, WINBIO_E_BAD_CAPTURE, WINBIO_FP_TOO_SHORT},
      {4, 0, WINBIO_E_BAD_CAPTURE, WINBIO_FP_TOO_RIGHT},
      {5, 0, WINBIO_E_BAD_CAPTURE, WINBIO_FP_POOR_QUALITY},
      {6, 400, WINBIO_E_BAD_CAPTURE, WINBIO_FP_TOO_LEFT},
      {6, 401, WINBIO_E_BAD_CAPTURE, WINBIO_FP_TOO_RIGHT},
      {6, 402, WINBIO_E_BAD_CAPTURE, WINBIO_FP_TOO_HIGH},
      {6, 403, WINBIO_E_BAD_CAPTURE, WINBIO_FP_TOO_LOW},
      {255, 404, WINBIO_E_BAD_CAPTURE, WINBIO_FP_TOO_LEFT},
      {255, 407, WINBIO_E_BAD_CAPTURE, WINBIO_FP_TOO_LOW},
  };
  for (const Case& c : cases) {
    // Sets the virtual clock that the engine reads when a state's detail depends on the tick
    // count.
    plat::clock::useVirtual(c.ticks);
    WINBIO_REJECT_DETAIL detail = 0xDEAD;
    // detail is preset to 0xDEAD, so state 0 proves it is written as 0. Every state, accepted or
    // not, is stored as imageState with moreData 1.
    EXPECT_EQ(Accept(c.state, 1, &detail), c.hr) << int(c.state) << " at " << c.ticks;
    EXPECT_EQ(detail, c.detail) << int(c.state) << " at " << c.ticks;
    EXPECT_EQ(Context().imageState, c.state);
    EXPECT_EQ(Context().moreData, 1);
  }
  EXPECT_TRUE(LogHas("rejecting image duo too right ."));
  EXPECT_TRUE(LogHas("AcceptSampleData purpose is "));
}

TEST_F(Lifecycle, WrongFormatKeepsThePreviousState) {
  ASSERT_EQ(Accept(4, 1), WINBIO_E_BAD_CAPTURE);
  // In the BIR header, the bytes at offsets 40 and 42 hold the Owner and Type of
  // BiometricDataFormat. Flipping either gives an unsupported format.
  for (const std::size_t field : {std::size_t{40}, std::size_t{42}}) {
    Bytes sample = StateSample(0, 0);
    WINBIO_BIR bir;
    std::memcpy(&bir, sample.data(), sizeof bir);
    sample[bir.HeaderBlock.Offset + field] ^= 0x10;
    WINBIO_REJECT_DETAIL detail = 0;
    EXPECT_EQ(engine_->AcceptSampleData(&pipeline_, reinterpret_cast<PWINBIO_BIR>(sample.data()), sample.size(),
                                        WINBIO_PURPOSE_IDENTIFY, &detail),
              E_INVALIDARG);
    // A refused format leaves the state and the more-data flag from the earlier Accept(4, 1).
    EXPECT_EQ(Context().imageState, 4);
    EXPECT_EQ(Context().moreData, 1);
  }
  EXPECT_TRUE(LogHas("Unsupported biometric data format"));
}

// Samples whose blocks do not hold what is read are refused without a read outside them; the state stays.
TEST_F(Lifecycle, MalformedSamplesAreRefused) {
  // Sets state 2 first, so each refusal below can be shown to leave it unchanged.
  ASSERT_EQ(Accept(2, 1), WINBIO_E_BAD_CAPTURE);
  const Bytes good = StateSample(0, 0);
  WINBIO_BIR bir;
  std::memcpy(&bir, good.data(), sizeof bir);
  struct Case {
    const char* name;
    std::size_t size;                // bytes handed over (from a copy of exactly that size)
    WINBIO_BIR_DATA header, vendor;  // blocks written into the copy
  };
  // A 40-byte header cannot hold the format at offsets 40–43. A 17-byte vendor block lacks the
  // more-data byte, so 18 are needed. 0xFFFFFFF0 plus the offset would wrap in 32 bits, yet it
  // must still be refused.
  const Case cases[] = {
      {"shorter than its BIR", 31, bir.HeaderBlock, bir.VendorDataBlock},
      {"header block past the end", good.size(), {48, static_cast<ULONG>(good.size())}, bir.VendorDataBlock},
      {"header block too short for the format", good.size(), {40, bir.HeaderBlock.Offset}, bir.VendorDataBlock},
      {"vendor block without the more-data byte", good.size(), bir.HeaderBlock, {17, bir.VendorDataBlock.Offset}},
      {"vendor block past the end", good.size(), bir.HeaderBlock, {18, static_cast<ULONG>(good.size() - 10)}},
      {"vendor size wrapping the offset", good.size(), bir.HeaderBlock, {0xFFFFFFF0u, bir.VendorDataBlock.Offset}},
      {"sample cut before the vendor bytes", good.size() - 1, bir.HeaderBlock, bir.VendorDataBlock},
  };
  for (const Case& c : cases) {
    // The copy is cut to the case's size. The BIR is rewritten only when the copy can hold it, so
    // the 31-byte case keeps its truncated original header.
    Bytes sample(good.begin(), good.begin() + std::min(c.size, good.size()));
    if (sample.size() >= sizeof bir) {
      WINBIO_BIR changed = bir;
      changed.HeaderBlock = c.header;
      changed.VendorDataBlock = c.vendor;
      std::memcpy(sample.data(), &changed, sizeof changed);
    }
    WINBIO_REJECT_DETAIL detail = 0;
    const HRESULT hr = engine_->AcceptSampleData(&pipeline_, reinterpret_cast<PWINBIO_BIR>(sample.data()),
                                                 sample.size(), WINBIO_PURPOSE_VERIFY, &detail);
    EXPECT_EQ(hr, WINBIO_E_BAD_CAPTURE) << c.name;
    EXPECT_EQ(Context().imageState, 2) << c.name;
    EXPECT_EQ(Context().moreData, 1) << c.name;
  }

  // Argument checks: a null sample or a null detail gives E_POINTER; a zero size or purpose 0
  // gives E_INVALIDARG.
  Bytes sample = StateSample(0, 0);
  WINBIO_REJECT_DETAIL detail = 0;
  auto* bir0 = reinterpret_cast<PWINBIO_BIR>(sample.data());
  EXPECT_EQ(engine_->AcceptSampleData(&pipeline_, nullptr, sample.size(), 1, &detail), E_POINTER);
  EXPECT_EQ(engine_->AcceptSampleData(&pipeline_, bir0, sample.size(), 1, nullptr), E_POINTER);
  EXPECT_EQ(engine_->AcceptSampleData(&pipeline_, bir0, 0, 1, &detail), E_INVALIDARG);
  EXPECT_EQ(engine_->AcceptSampleData(&pipeline_, bir0, sample.size(), 0, &detail), E_INVALIDARG);
}

// The controller's enrollment limit v (2..99) makes v + 1 samples; other replies leave the count.
TEST_F(Lifecycle, EnrollLimitSetsTheSampleCount) {
  struct Case {
    std::uint8_t reply;
    ULONG samples;
    ULONG center;
  };
  // Replies 2→3, 9→10 and 99→100 set the sample count. Replies 1 and 100 leave the configured 7.
  // The edges take 2 + 4 = 6 touches, so centre = samples − 6: 7→1, 10→4, 100→94, and 3 gives 0
  // rather than a negative value.
  const Case cases[] = {{1, 7, 1}, {2, 3, 0}, {9, 10, 4}, {99, 100, 94}, {100, 7, 1}};
  for (const Case& c : cases) {
    // Resets the configured count each round, so an out-of-range reply shows the configured value
    // and not the previous case's result.
    kq_config->algo.enroll_max_templates = 7;
    reader_.enrollLimit = c.reply;
    EXPECT_EQ(engine_->PipelineInit(&pipeline_), S_OK);
    SIZE_T hint = 0;
    EXPECT_EQ(engine_->QuerySampleHint(&pipeline_, &hint), S_OK);
    EXPECT_EQ(hint, c.samples) << int(c.reply);
    WINBIO_EXTENDED_ENGINE_INFO info{};
    ASSERT_EQ(engine_->QueryExtendedInfo(&pipeline_, &info, sizeof info), S_OK);
    EXPECT_EQ(info.Factor, WINBIO_TYPE_FINGERPRINT);
    EXPECT_EQ(info.EnrollmentRequirements.GeneralSamples, c.samples) << int(c.reply);
    EXPECT_EQ(info.EnrollmentRequirements.Center, c.center) << int(c.reply);
    EXPECT_EQ(info.EnrollmentRequirements.TopEdge + info.EnrollmentRequirements.BottomEdge, 2u);
    EXPECT_EQ(info.EnrollmentRequirements.LeftEdge + info.EnrollmentRequirements.RightEdge, 4u);
  }
  // The first command sent asks for the enrollment limit, with timeout 1 and no payload.
  const auto commands = reader_.commands();
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands[0].code, KQ_SC_CMD_ENROLL_MAX_TEMPLATES);
  EXPECT_EQ(commands[0].timeout, 1);
  EXPECT_TRUE(commands[0].payload.empty());
}

// Without a usable limit the count stays 0, and the centre count does not wrap below 0.
TEST_F(Lifecycle, ExtendedInfoWithoutALimitReportsNoCentreTouches) {
  // If the limit exchange fails, PipelineInit still succeeds and logs the command name. Samples
  // and centre then both read 0.
  reader_.failing.insert(KQ_SC_CMD_ENROLL_MAX_TEMPLATES);
  EXPECT_EQ(engine_->PipelineInit(&pipeline_), S_OK);
  EXPECT_TRUE(LogHas("KQ_SC_CMD_ENROLL_MAX_TEMPLATES"));
  WINBIO_EXTENDED_ENGINE_INFO info{};
  ASSERT_EQ(engine_->QueryExtendedInfo(&pipeline_, &info, sizeof info), S_OK);
  EXPECT_EQ(info.EnrollmentRequirements.GeneralSamples, 0u);
  EXPECT_EQ(info.EnrollmentRequirements.Center, 0u);
  // A buffer one byte short gives E_INVALIDARG; a null buffer gives E_POINTER.
  EXPECT_EQ(engine_->QueryExtendedInfo(&pipeline_, &info, sizeof info - 1), E_INVALIDARG);
  EXPECT_EQ(engine_->QueryExtendedInfo(&pipeline_, nullptr, sizeof info), E_POINTER);
}

// When the controller still holds templates, PipelineInit makes no storage call and the record
// stays.
TEST_F(Lifecycle, PipelineInitWithTemplatesOnTheControllerTouchesNoRecord) {
  storage_.add(SecureIdentity(1), 1);
  reader_.templateCount = 3;
  EXPECT_EQ(engine_->PipelineInit(&pipeline_), S_OK);
  EXPECT_TRUE(storage_.calls.empty());
  EXPECT_EQ(storage_.live().size(), 1u);
}

// When the controller reports 0 templates, every record is deleted in stored order, so the third
// deletion is the SID record under sub-factor 6. ClearContext runs last and the result set ends
// empty.
TEST_F(Lifecycle, PipelineInitWithAnEmptyControllerDeletesEveryRecord) {
  storage_.add(SecureIdentity(1), 1);
  storage_.add(SecureIdentity(2), 2);
  storage_.add(SidIdentity(12, 3), 6);
  reader_.templateCount = 0;
  EXPECT_EQ(engine_->PipelineInit(&pipeline_), S_OK);
  EXPECT_TRUE(storage_.live().empty());
  ASSERT_EQ(storage_.deleted.size(), 3u);
  EXPECT_EQ(ValueOf(storage_.deleted[2].first), ValueOf(SidIdentity(12, 3)));
  EXPECT_EQ(storage_.deleted[2].second, 6);
  EXPECT_EQ(storage_.calls.back(), "ClearContext");
  EXPECT_EQ(storage_.resultSetSize(), 0u);
  EXPECT_TRUE(LogHas("MCU enroll templates empty, sync database!"));
}

// The records go only when the controller's reply says 0: a failed exchange, or a storage step that fails, ends
// the resynchronisation with the records (or the rest of them) kept.
TEST_F(Lifecycle, ResyncNeedsAValidReplyAndStopsAtAStorageFailure) {
  storage_.add(SecureIdentity(1), 1);
  storage_.add(SecureIdentity(2), 1);
  reader_.templateCount = 0;
  reader_.failing.insert(KQ_SC_CMD_MCU_ENROLL_COUNT);
  // A failed count exchange leaves storage untouched.
  EXPECT_EQ(engine_->PipelineInit(&pipeline_), S_OK);
  EXPECT_TRUE(storage_.calls.empty());
  EXPECT_EQ(storage_.live().size(), 2u);

  reader_.failing.clear();
  // After the first DeleteRecord fails, no more deletions are tried, but ClearContext still runs
  // and the failing HRESULT is logged in hex.
  storage_.failures["DeleteRecord"] = WINBIO_E_DATABASE_WRITE_ERROR;
  EXPECT_EQ(engine_->PipelineInit(&pipeline_), S_OK);
  EXPECT_EQ(std::count(storage_.calls.begin(), storage_.calls.end(), "DeleteRecord"), 1);
  EXPECT_EQ(storage_.calls.back(), "ClearContext");
  EXPECT_TRUE(LogHas("DeleteRecord(..) = '8009801e' failed"));

  // A failed QueryByContent leads straight to ClearContext, and both records remain.
  storage_.failures = {{"QueryByContent", WINBIO_E_DATABASE_READ_ERROR}};
  storage_.calls.clear();
  EXPECT_EQ(engine_->PipelineInit(&pipeline_), S_OK);
  EXPECT_EQ(storage_.calls, (std::vector<std::string>{"QueryByContent", "ClearContext"}));
  EXPECT_EQ(storage_.live().size(), 2u);
}

// The record count byte of the activation notice: the count, 0 for none, 204 when unreadable, 255 at most.
TEST_F(Lifecycle, ActivateSendsTheRecordCount) {
  struct Case {
    std::size_t records;
    HRESULT queryFailure;
    std::uint8_t sent;
  };
  // 256 and 300 records are both sent as 255. A failed query sends 204.
  const Case cases[] = {
      {3, S_OK, 3}, {0, S_OK, 0}, {3, WINBIO_E_DATABASE_READ_ERROR, 204}, {256, S_OK, 255}, {300, S_OK, 255}};
  for (const Case& c : cases) {
    storage_.records.clear();
    for (std::size_t i = 0; i < c.records; ++i) storage_.add(SecureIdentity(static_cast<std::uint8_t>(i)), 1);
    storage_.failures.clear();
    if (c.queryFailure != S_OK) storage_.failures["QueryByContent"] = c.queryFailure;
    // The reader is cleared each round, so inputsOf sees only this Activate's notice. The storage
    // result set must also be left empty.
    reader_.clear();
    EXPECT_EQ(engine_->Activate(&pipeline_), S_OK);
    const auto inputs = reader_.inputsOf(IOCTL_BIOMETRIC_ADAPTER_ACTIVE);
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_EQ(inputs[0], Bytes{c.sent}) << c.records;
    EXPECT_EQ(storage_.resultSetSize(), 0u);
  }
  // A failed ACTIVE ioctl is only logged; Activate still returns S_OK.
  reader_.failingIoctls.insert(IOCTL_BIOMETRIC_ADAPTER_ACTIVE);
  EXPECT_EQ(engine_->Activate(&pipeline_), S_OK);
  EXPECT_TRUE(LogHas("Active Protocol error: 0x"));
}

// Deactivate sends exactly one DEACTIVE ioctl. Its failure is logged with the same "Active
// Protocol error" text and still returns S_OK.
TEST_F(Lifecycle, DeactivateTellsTheDriver) {
  EXPECT_EQ(engine_->Deactivate(&pipeline_), S_OK);
  EXPECT_EQ(reader_.ioctls(), std::vector<DWORD>{IOCTL_BIOMETRIC_ADAPTER_DEACTIVE});
  reader_.failingIoctls.insert(IOCTL_BIOMETRIC_ADAPTER_DEACTIVE);
  EXPECT_EQ(engine_->Deactivate(&pipeline_), S_OK);
  EXPECT_TRUE(LogHas("Active Protocol error: 0x"));
}

// A suspend with an enrollment open sends one ENROLL_CANCEL and closes the enrollment. A second
// suspend with nothing open sends nothing.
TEST_F(Lifecycle, SuspendDuringAnEnrollmentCancelsIt) {
  ASSERT_EQ(engine_->CreateEnrollment(&pipeline_), S_OK);
  reader_.clear();
  EXPECT_EQ(engine_->NotifyPowerChange(&pipeline_, WINBIO_POWER_EVENT_SUSPEND), S_OK);
  EXPECT_EQ(reader_.codes(), std::vector<std::uint8_t>{KQ_SC_CMD_ENROLL_CANCEL});
  EXPECT_EQ(Context().enrollmentOpen, 0);

  reader_.clear();
  EXPECT_EQ(engine_->NotifyPowerChange(&pipeline_, WINBIO_POWER_EVENT_SUSPEND), S_OK);
  EXPECT_TRUE(reader_.ioctls().empty());
  // Status change and automatic resume are accepted; resume-from-suspend gives E_INVALIDARG.
  EXPECT_EQ(engine_->NotifyPowerChange(&pipeline_, WINBIO_POWER_EVENT_STATUS_CHANGE), S_OK);
  EXPECT_EQ(engine_->NotifyPowerChange(&pipeline_, WINBIO_POWER_EVENT_RESUME_AUTOMATIC), S_OK);
  EXPECT_EQ(engine_->NotifyPowerChange(&pipeline_, WINBIO_POWER_EVENT_RESUME_SUSPEND), E_INVALIDARG);
}

TEST_F(Lifecycle, InformationalOperations) {
  WINBIO_REGISTERED_FORMAT format{};
  GUID vendor{};
  WINBIO_PIPELINE bare{};
  // QueryPreferredFormat works on a pipeline with no context and returns fixed format and vendor
  // values.
  EXPECT_EQ(engine_->QueryPreferredFormat(&bare, &format, &vendor), S_OK);  // needs no context
  EXPECT_EQ(format.Owner, 0x001B);
  EXPECT_EQ(format.Type, 0x0401);
  EXPECT_EQ(vendor, (GUID{0x7A23C065, 0x7884, 0x45A4, {0x9F, 0x01, 0xCB, 0xA7, 0xFB, 0xCB, 0x01, 0x79}}));

  SIZE_T size = 9;
  EXPECT_EQ(engine_->QueryIndexVectorSize(&pipeline_, &size), S_OK);
  EXPECT_EQ(size, 0u);
  PUCHAR buffer = nullptr;
  EXPECT_EQ(engine_->QueryHashAlgorithms(&pipeline_, &size, &size, &buffer), E_NOTIMPL);
  UCHAR algorithm = 1;
  // A size of 0 gives E_INVALIDARG before the E_NOTIMPL that any other size gets.
  EXPECT_EQ(engine_->SetHashAlgorithm(&pipeline_, 0, &algorithm), E_INVALIDARG);
  EXPECT_EQ(engine_->SetHashAlgorithm(&pipeline_, 1, &algorithm), E_NOTIMPL);
  PWINBIO_BIR sample = nullptr;
  size = 9;
  // Not implemented, but it still sets the size to 0.
  EXPECT_EQ(engine_->ExportEngineData(&pipeline_, 0, &sample, &size), E_NOTIMPL);
  EXPECT_EQ(size, 0u);

  UCHAR send = 1, receive = 0;
  SIZE_T received = 0;
  ULONG status = 0;
  // ControlUnit refuses valid buffers with E_INVALIDARG and a null send buffer with E_POINTER.
  // ControlUnitPrivileged gives E_NOTIMPL unless the send size is 0, which gives E_POINTER.
  EXPECT_EQ(engine_->ControlUnit(&pipeline_, 1, &send, 1, &receive, 1, &received, &status), E_INVALIDARG);
  EXPECT_EQ(engine_->ControlUnit(&pipeline_, 1, nullptr, 1, &receive, 1, &received, &status), E_POINTER);
  EXPECT_EQ(engine_->ControlUnitPrivileged(&pipeline_, 1, &send, 1, &receive, 1, &received, &status), E_NOTIMPL);
  EXPECT_EQ(engine_->ControlUnitPrivileged(&pipeline_, 1, &send, 0, &receive, 1, &received, &status), E_POINTER);

  WINBIO_IDENTITY identity = SecureIdentity(1);
  EXPECT_EQ(engine_->Reserved_1(&pipeline_, &identity), E_NOTIMPL);
  // presence is preset to a dummy non-null value, so the test sees IdentifyAll reset it to null
  // with a count of 0.
  PWINBIO_PRESENCE presence = reinterpret_cast<PWINBIO_PRESENCE>(1);
  size = 5;
  EXPECT_EQ(engine_->IdentifyAll(&pipeline_, &size, &presence), S_OK);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(presence, nullptr);
  // Selector 0 is refused; 5 is accepted.
  EXPECT_EQ(engine_->SetEnrollmentSelector(&pipeline_, 0), E_INVALIDARG);
  EXPECT_EQ(engine_->SetEnrollmentSelector(&pipeline_, 5), S_OK);
  EXPECT_EQ(engine_->RefreshCache(&pipeline_), S_OK);
  EXPECT_EQ(engine_->PipelineCleanup(&pipeline_), S_OK);
  // Each of these four slots returns E_NOTIMPL even when given a null pipeline.
  for (auto slot : {engine_->SelectCalibrationFormat, engine_->QueryCalibrationData, engine_->SetAccountPolicy,
                    engine_->AcceptPrivateSensorTypeInfo})
    EXPECT_EQ(slot(nullptr), E_NOTIMPL);
  // None of the calls above reached the reader.
  EXPECT_TRUE(reader_.ioctls().empty());
}

// Each of these operations on a pipeline without a context returns INVALID_DEVICE_STATE, and none
// sends an ioctl.
TEST_F(Lifecycle, OperationsWithoutAContextReportTheDeviceState) {
  WINBIO_PIPELINE bare = pipeline_;
  bare.EngineContext = nullptr;
  SIZE_T hint = 0;
  WINBIO_REJECT_DETAIL detail = 0;
  Bytes sample = StateSample(0, 0);
  EXPECT_EQ(engine_->ClearContext(&bare), WINBIO_E_INVALID_DEVICE_STATE);
  EXPECT_EQ(engine_->QuerySampleHint(&bare, &hint), WINBIO_E_INVALID_DEVICE_STATE);
  EXPECT_EQ(engine_->AcceptSampleData(&bare, reinterpret_cast<PWINBIO_BIR>(sample.data()), sample.size(), 1, &detail),
            WINBIO_E_INVALID_DEVICE_STATE);
  EXPECT_EQ(engine_->NotifyPowerChange(&bare, WINBIO_POWER_EVENT_SUSPEND), WINBIO_E_INVALID_DEVICE_STATE);
  EXPECT_EQ(engine_->CreateEnrollment(&bare), WINBIO_E_INVALID_DEVICE_STATE);
  EXPECT_TRUE(reader_.ioctls().empty());
}

// The library keeps no test mode: attaching and detaching the process sends nothing to the reader.
TEST_F(Lifecycle, ProcessAttachSendsNothing) {
  // Both process attach and detach return TRUE; the attach is logged with its process id.
  EXPECT_EQ(DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr), TRUE);
  EXPECT_EQ(DllMain(nullptr, DLL_PROCESS_DETACH, nullptr), TRUE);
  EXPECT_TRUE(reader_.ioctls().empty());
  EXPECT_TRUE(LogHas("DLL_PROCESS_ATTACH(PID:"));
}

}  // namespace

}  // namespace engine_lifecycle_test

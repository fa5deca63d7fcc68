// securematcher: enrollment, the duplicate check and the commit.
#include <cstring>

#include "tests/secure_engine_fixture.h"
#include "common/kq_sc_codes.h"

namespace engine_enroll_test {

using namespace setest;

namespace {

using Enrollment = EngineTest;

// The four payload bytes are what the commit test expects to find stored as the record's payload.
HRESULT Commit(PWINBIO_ENGINE_INTERFACE engine, PWINBIO_PIPELINE pipeline, WINBIO_IDENTITY identity,
               std::uint8_t subFactor) {
  UCHAR payload[4] = {9, 8, 7, 6};
  return engine->CommitEnrollment(pipeline, &identity, subFactor, payload, sizeof payload);
}

TEST_F(Enrollment, CreatingTwiceCancelsTheFirst) {
  ASSERT_EQ(engine_->CreateEnrollment(&pipeline_), S_OK);
  EXPECT_EQ(Context().enrollmentOpen, 1);
  // The expected command sequence shows the second creation cancelling the open enrollment on the
  // controller before counting again.
  EXPECT_EQ(engine_->CreateEnrollment(&pipeline_), S_OK);
  EXPECT_EQ(reader_.codes(), (std::vector<std::uint8_t>{KQ_SC_CMD_MCU_ENROLL_COUNT, KQ_SC_CMD_ENROLL_CANCEL,
                                                        KQ_SC_CMD_MCU_ENROLL_COUNT}));
  EXPECT_EQ(Context().enrollmentOpen, 1);
  EXPECT_TRUE(LogHas("enroll discard"));
}

// A full controller (10 templates) or an unreadable count opens no enrollment.
TEST_F(Enrollment, FullControllerLeavesNoEnrollmentOpen) {
  WINBIO_REJECT_DETAIL detail = 0;
  reader_.templateCount = 10;
  EXPECT_EQ(engine_->CreateEnrollment(&pipeline_), WINBIO_E_DATABASE_FULL);
  // No enrollment was opened, so update, status and commit all report an invalid device state
  // instead of acting.
  EXPECT_EQ(engine_->UpdateEnrollment(&pipeline_, &detail), WINBIO_E_INVALID_DEVICE_STATE);
  EXPECT_EQ(engine_->GetEnrollmentStatus(&pipeline_, &detail), WINBIO_E_INVALID_DEVICE_STATE);
  EXPECT_EQ(Commit(engine_, &pipeline_, SecureIdentity(1), 1), WINBIO_E_INVALID_DEVICE_STATE);

  reader_.templateCount = 9;
  // With room left (9 templates), a failing count command still keeps the enrollment closed.
  reader_.failing.insert(KQ_SC_CMD_MCU_ENROLL_COUNT);
  EXPECT_EQ(engine_->CreateEnrollment(&pipeline_), WINBIO_E_INVALID_DEVICE_STATE);
  EXPECT_EQ(Context().enrollmentOpen, 0);
  EXPECT_TRUE(LogHas("kq_io_ctrl_WriteReadData(..KQ_SC_CMD_MCU_ENROLL_COUNT..) = 'fffffffd' failed"));

  // Once the failure is cleared, creation succeeds, so the failed attempt left nothing stuck.
  reader_.failing.clear();
  EXPECT_EQ(engine_->CreateEnrollment(&pipeline_), S_OK);
}

TEST_F(Enrollment, UpdateFollowsTheMoreDataByte) {
  ASSERT_EQ(engine_->CreateEnrollment(&pipeline_), S_OK);
  struct Case {
    std::uint8_t state, more;
    HRESULT hr;
  };
  // Any nonzero more-data byte (1 or 7) yields WINBIO_I_MORE_DATA; only 0 yields S_OK.
  for (const Case& c : {Case{0, 1, WINBIO_I_MORE_DATA}, Case{0, 0, S_OK}, Case{0, 7, WINBIO_I_MORE_DATA}}) {
    ASSERT_EQ(Accept(c.state, c.more), S_OK);
    // Preset to 5 so the check proves the engine writes 0 rather than leaving the value alone.
    WINBIO_REJECT_DETAIL detail = 5;
    EXPECT_EQ(engine_->UpdateEnrollment(&pipeline_, &detail), c.hr) << int(c.more);
    EXPECT_EQ(detail, 0u);
    detail = 5;
    // The status stays WINBIO_I_MORE_DATA even after an update that returned S_OK.
    EXPECT_EQ(engine_->GetEnrollmentStatus(&pipeline_, &detail), WINBIO_I_MORE_DATA);
    EXPECT_EQ(detail, 0u);
  }
  EXPECT_EQ(engine_->UpdateEnrollment(&pipeline_, nullptr), E_POINTER);
  PUCHAR hash = nullptr;
  SIZE_T hashSize = 0;
  EXPECT_EQ(engine_->GetEnrollmentHash(&pipeline_, &hash, &hashSize), E_NOTIMPL);
}

TEST_F(Enrollment, CommitBindsTheIdentityOnTheControllerAndStoresTheRecord) {
  const WINBIO_IDENTITY identity = SidIdentity(28, 4);
  ASSERT_EQ(engine_->CreateEnrollment(&pipeline_), S_OK);
  reader_.clear();
  EXPECT_EQ(Commit(engine_, &pipeline_, identity, 3), S_OK);

  const auto commands = reader_.commands();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].code, KQ_SC_CMD_COMMIT_ENROLLMENT);
  EXPECT_EQ(commands[0].payload, ValueOf(identity));
  // The commit command carries the identity value as its payload and a timeout of 2.
  EXPECT_EQ(commands[0].timeout, 2);
  const auto records = storage_.live();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(std::memcmp(&records[0].identity, &identity, sizeof identity), 0);
  EXPECT_EQ(records[0].subFactor, 3);
  // The stored template blob is the commit counter, which the first commit makes 1.
  EXPECT_EQ(records[0].templ, Bytes{1});
  EXPECT_EQ(records[0].payload, (Bytes{9, 8, 7, 6}));
  EXPECT_EQ(Context().enrollmentOpen, 0);
  // An empty result set afterwards shows the commit leaves no storage query open.
  EXPECT_EQ(storage_.resultSetSize(), 0u);
  EXPECT_TRUE(LogHas("commit record, type: 3 SubFactor: 0x3"));
}

// The storage is asked first: a stored identity, with this finger or another, is refused before the controller
// commits anything.
TEST_F(Enrollment, DuplicateCommitReachesNoController) {
  const WINBIO_IDENTITY identity = SecureIdentity(7);
  storage_.add(identity, 2);
  ASSERT_EQ(engine_->CreateEnrollment(&pipeline_), S_OK);
  reader_.clear();
  EXPECT_EQ(Commit(engine_, &pipeline_, identity, 2), WINBIO_E_DUPLICATE_ENROLLMENT);
  EXPECT_TRUE(reader_.commands().empty());
  // The refusal keeps the enrollment open, so the caller can commit under another identity.
  EXPECT_EQ(Context().enrollmentOpen, 1);
  EXPECT_EQ(storage_.live().size(), 1u);

  // Another finger of the identity: the controller would bind it to the same identity, so it is refused as well,
  // before the controller commits and with nothing stored.
  EXPECT_EQ(Commit(engine_, &pipeline_, identity, 5), WINBIO_E_INVALID_OPERATION);
  EXPECT_TRUE(reader_.commands().empty());
  EXPECT_EQ(storage_.live().size(), 1u);
  EXPECT_EQ(Context().enrollmentOpen, 1);
  // Once the first finger is gone, the identity takes a finger again.
  storage_.records[0].removed = true;
  EXPECT_EQ(Commit(engine_, &pipeline_, identity, 5), S_OK);
  EXPECT_EQ(storage_.live().size(), 1u);

  // A failing subject query stops the commit with the storage's error before any controller
  // command.
  storage_.failures["QueryBySubject"] = WINBIO_E_DATABASE_READ_ERROR;
  ASSERT_EQ(engine_->CreateEnrollment(&pipeline_), S_OK);
  reader_.clear();
  EXPECT_EQ(Commit(engine_, &pipeline_, SecureIdentity(9), 1), WINBIO_E_DATABASE_READ_ERROR);
  EXPECT_TRUE(reader_.commands().empty());
}

// A record that cannot be added takes its controller template with it; a commit the controller refuses adds none.
TEST_F(Enrollment, FailedAddRemovesTheNewControllerTemplate) {
  const WINBIO_IDENTITY identity = SecureIdentity(3);
  storage_.failures["AddRecord"] = WINBIO_E_DATABASE_WRITE_ERROR;
  ASSERT_EQ(engine_->CreateEnrollment(&pipeline_), S_OK);
  reader_.clear();
  const std::uint8_t before = reader_.templateCount;
  EXPECT_EQ(Commit(engine_, &pipeline_, identity, 1), WINBIO_E_DATABASE_WRITE_ERROR);
  const auto commands = reader_.commands();
  // The record add fails after the controller commit, so a second command removes the template
  // just made, and the template count returns to its earlier value.
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].code, KQ_SC_CMD_COMMIT_ENROLLMENT);
  EXPECT_EQ(commands[1].code, KQ_SC_CMD_ENROLL_REMOVE);
  EXPECT_EQ(commands[1].payload, ValueOf(identity));
  EXPECT_EQ(reader_.templateCount, before);
  EXPECT_EQ(Context().enrollmentOpen, 0);

  storage_.failures.clear();
  reader_.failing.insert(KQ_SC_CMD_COMMIT_ENROLLMENT);
  ASSERT_EQ(engine_->CreateEnrollment(&pipeline_), S_OK);
  EXPECT_EQ(Commit(engine_, &pipeline_, identity, 1), WINBIO_E_INVALID_DEVICE_STATE);
  EXPECT_TRUE(storage_.live().empty());
  // The controller's refusal maps to an invalid device state, stores nothing and leaves the
  // enrollment open for a retry.
  EXPECT_EQ(Context().enrollmentOpen, 1);
}

TEST_F(Enrollment, CommitChecksItsArguments) {
  EXPECT_EQ(Commit(engine_, &pipeline_, SecureIdentity(1), 1), WINBIO_E_INVALID_DEVICE_STATE);  // none open
  ASSERT_EQ(engine_->CreateEnrollment(&pipeline_), S_OK);
  WINBIO_IDENTITY none{};
  // An all-zero identity and a subfactor of 0 are both refused as invalid arguments, while a null
  // identity is E_POINTER.
  EXPECT_EQ(Commit(engine_, &pipeline_, none, 1), E_INVALIDARG);
  EXPECT_EQ(Commit(engine_, &pipeline_, SecureIdentity(1), 0), E_INVALIDARG);
  EXPECT_EQ(engine_->CommitEnrollment(&pipeline_, nullptr, 1, nullptr, 0), E_POINTER);
  // The storage is never called, so every argument check happens before any query.
  EXPECT_TRUE(storage_.calls.empty());
}

// The template blob is the commit counter: 1, 2, ... and 0 after 255.
TEST_F(Enrollment, TemplateBlobsCountTheCommits) {
  for (std::uint8_t i = 1; i <= 2; ++i) ASSERT_EQ(Enroll(SecureIdentity(i), 1), S_OK);
  // Setting the counter to 254 makes the next commit store 255 and the one after it 0, which is
  // the 8-bit wrap.
  secengine::g_state.commitCounter = 254;
  ASSERT_EQ(Enroll(SecureIdentity(3), 1), S_OK);
  ASSERT_EQ(Enroll(SecureIdentity(4), 1), S_OK);
  std::vector<Bytes> blobs;
  for (const auto& record : storage_.live()) blobs.push_back(record.templ);
  EXPECT_EQ(blobs, (std::vector<Bytes>{{1}, {2}, {255}, {0}}));
}

TEST_F(Enrollment, DuplicateCheckAsksTheControllerAboutTheLastTouch) {
  WINBIO_IDENTITY identity = SecureIdentity(0xEE);
  WINBIO_BIOMETRIC_SUBTYPE subFactor = 9;
  BOOLEAN duplicate = TRUE;
  // With nothing stored, the check answers without asking the controller and zeroes the identity
  // and the subfactor.
  EXPECT_EQ(engine_->CheckForDuplicate(&pipeline_, &identity, &subFactor, &duplicate), S_OK);
  EXPECT_FALSE(duplicate);
  EXPECT_EQ(identity.Type, 0u);
  EXPECT_EQ(subFactor, 0);
  EXPECT_TRUE(reader_.commands().empty());

  storage_.add(SecureIdentity(1), 4);
  storage_.add(SecureIdentity(2), 5);
  struct Case {
    Bytes state;
    bool duplicate;
  };
  // The cases show a duplicate whenever the first state byte is 0, whatever the second byte is.
  for (const Case& c : {Case{{0, 0}, true}, Case{{1, 0}, false}, Case{{0, 1}, true}}) {
    reader_.identifyState = c.state;
    EXPECT_EQ(engine_->CheckForDuplicate(&pipeline_, &identity, &subFactor, &duplicate), S_OK);
    EXPECT_EQ(duplicate != FALSE, c.duplicate);
    // The reported identity is the first stored record in every case, not one matched to the
    // touch.
    EXPECT_EQ(ValueOf(identity), ValueOf(SecureIdentity(1)));  // the first stored record
    EXPECT_EQ(subFactor, 4);
    EXPECT_EQ(storage_.resultSetSize(), 0u);
  }
  EXPECT_EQ(reader_.codes().back(), KQ_SC_CMD_GET_IDENTIFY_STATE);

  reader_.failing.insert(KQ_SC_CMD_GET_IDENTIFY_STATE);
  // A failing state read is an invalid device state and leaves duplicate false.
  EXPECT_EQ(engine_->CheckForDuplicate(&pipeline_, &identity, &subFactor, &duplicate), WINBIO_E_INVALID_DEVICE_STATE);
  EXPECT_FALSE(duplicate);
  storage_.failures["FirstRecord"] = WINBIO_E_DATABASE_READ_ERROR;
  EXPECT_EQ(engine_->CheckForDuplicate(&pipeline_, &identity, &subFactor, &duplicate), WINBIO_E_DATABASE_READ_ERROR);
  // A failing content query is tolerated: the check still succeeds and reports no duplicate.
  storage_.failures = {{"QueryByContent", WINBIO_E_DATABASE_READ_ERROR}};
  EXPECT_EQ(engine_->CheckForDuplicate(&pipeline_, &identity, &subFactor, &duplicate), S_OK);
  EXPECT_FALSE(duplicate);
}

TEST_F(Enrollment, DiscardAndClearContextCloseTheEnrollment) {
  ASSERT_EQ(engine_->CreateEnrollment(&pipeline_), S_OK);
  reader_.failing.insert(KQ_SC_CMD_ENROLL_CANCEL);
  // A failing cancel on the controller still closes the enrollment and reports S_OK.
  EXPECT_EQ(engine_->DiscardEnrollment(&pipeline_), S_OK);
  EXPECT_EQ(Context().enrollmentOpen, 0);
  EXPECT_EQ(reader_.codes().back(), KQ_SC_CMD_ENROLL_CANCEL);

  ASSERT_EQ(engine_->CreateEnrollment(&pipeline_), S_OK);
  reader_.clear();
  EXPECT_EQ(engine_->ClearContext(&pipeline_), S_OK);
  EXPECT_EQ(Context().enrollmentOpen, 0);
  // Clearing the context closes the enrollment without any device request.
  EXPECT_TRUE(reader_.ioctls().empty());
}

TEST_F(Enrollment, ParametersAndExtendedStatus) {
  ASSERT_EQ(engine_->CreateEnrollment(&pipeline_), S_OK);
  WINBIO_EXTENDED_ENROLLMENT_PARAMETERS parameters{};
  parameters.Size = 15;
  parameters.SubFactor = 6;
  EXPECT_EQ(engine_->SetEnrollmentParameters(&pipeline_, &parameters), E_INVALIDARG);
  parameters.Size = sizeof parameters;
  EXPECT_EQ(engine_->SetEnrollmentParameters(&pipeline_, &parameters), S_OK);

  WINBIO_EXTENDED_ENROLLMENT_STATUS status;
  std::memset(&status, 0xAB, sizeof status);
  // 367 bytes are too small; 368 are enough, and exactly 368 are written.
  EXPECT_EQ(engine_->QueryExtendedEnrollmentStatus(&pipeline_, &status, 367), E_INVALIDARG);
  ASSERT_EQ(engine_->QueryExtendedEnrollmentStatus(&pipeline_, &status, 368), S_OK);
  EXPECT_EQ(status.TemplateStatus, WINBIO_I_MORE_DATA);
  EXPECT_EQ(status.Factor, WINBIO_TYPE_FINGERPRINT);
  EXPECT_EQ(status.SubFactor, 6);
  EXPECT_EQ(status.RejectDetail, 0u);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&status);
  EXPECT_EQ(bytes[367], 0);
  EXPECT_EQ(bytes[368], 0xAB);  // nothing written past the 368 bytes

  ASSERT_EQ(engine_->DiscardEnrollment(&pipeline_), S_OK);
  ASSERT_EQ(engine_->QueryExtendedEnrollmentStatus(&pipeline_, &status, sizeof status), S_OK);
  // Once the enrollment is discarded, the status reports an invalid operation and a subfactor of
  // 0.
  EXPECT_EQ(status.TemplateStatus, WINBIO_E_INVALID_OPERATION);
  EXPECT_EQ(status.SubFactor, 0);
}

TEST_F(Enrollment, AuthenticatedCreationHandsOutTheControllerNonce) {
  // The outputs are preset to non-null values so the failure case can show that both are reset.
  PUCHAR nonce = reinterpret_cast<PUCHAR>(1);
  SIZE_T size = 1;
  ASSERT_EQ(engine_->CreateEnrollmentAuthenticated(&pipeline_, &nonce, &size), S_OK);
  ASSERT_EQ(size, 32u);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(nonce[i], 0xA0 + i);
  // Authenticated creation hands out the nonce without opening an ordinary enrollment.
  EXPECT_EQ(Context().enrollmentOpen, 0);
  EXPECT_EQ(reader_.codes(), (std::vector<std::uint8_t>{KQ_SC_CMD_MCU_ENROLL_COUNT, KQ_SC_CMD_CREAT_ENROLLMENT_AUTH}));

  reader_.failing.insert(KQ_SC_CMD_CREAT_ENROLLMENT_AUTH);
  EXPECT_EQ(engine_->CreateEnrollmentAuthenticated(&pipeline_, &nonce, &size), WINBIO_E_INVALID_DEVICE_STATE);
  // On failure both outputs are cleared rather than left holding stale values.
  EXPECT_EQ(nonce, nullptr);
  EXPECT_EQ(size, 0u);
  reader_.templateCount = 10;
  EXPECT_EQ(engine_->CreateEnrollmentAuthenticated(&pipeline_, &nonce, &size), WINBIO_E_DATABASE_FULL);
}

TEST_F(Enrollment, UncalledHelpers) {
  EXPECT_EQ(secengine::SyncFingerData(&pipeline_), S_OK);
  EXPECT_EQ(reader_.commands().back().code, KQ_SC_CMD_ENROLL_REMOVE);
  // The remove command is sent with an empty payload.
  EXPECT_TRUE(reader_.commands().back().payload.empty());
  reader_.failing.insert(KQ_SC_CMD_ENROLL_REMOVE);
  EXPECT_EQ(secengine::SyncFingerData(&pipeline_), KQ_ERR_COMMUNICATION);
  EXPECT_EQ(secengine::SyncFingerData(nullptr), E_POINTER);

  storage_.add(SecureIdentity(1), 1);
  // With one stored record the helper reports 0, and with two it reports 1.
  EXPECT_EQ(secengine::isEnrollmentFull(&pipeline_), 0);
  storage_.add(SecureIdentity(2), 1);
  storage_.resultSet_.clear();  // the helper leaves its query in the result set
  EXPECT_EQ(secengine::isEnrollmentFull(&pipeline_), 1);
}

}  // namespace

}  // namespace engine_enroll_test

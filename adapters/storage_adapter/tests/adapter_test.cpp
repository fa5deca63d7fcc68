// The storage operations: argument checks, duplicates, deletion with its controller commands in either build,
// database size, open/close/erase, the control units and the small slots.
#include <cstring>

#include "common/kq_sc_codes.h"
#include "src/storage_context.h"
#include "storage_adapter/testing/storage_test_support.h"

namespace adapter_test {

using namespace storetest;

namespace {

// Which of the two libraries this program tests.
constexpr bool kSecure = KQ_STORAGE_SECURE != 0;

using AdapterTest = StorageTest;

// Returns the controller's recorded commands that carry the given code, in the order they were
// sent, so removes[i] can be paired with the i-th deleted record; the result is empty when no
// command carries the code.
std::vector<Command> CommandsWith(const Controller& c, std::uint8_t code) {
  std::vector<Command> out;
  for (const auto& cmd : c.commands())
    if (cmd.code == code) out.push_back(cmd);
  return out;
}

// Together, the cases fix the adapter's order of checks: null identity, wildcard, identity type,
// finger 0, finger 0xFF, empty template, null template, payload size without payload, index count
// against the database's, and null index vector.
TEST_F(AdapterTest, AddRecordChecksItsArgumentsInOrder) {
  // The database is created with two index elements, so a record passes only with
  // IndexElementCount 2.
  ASSERT_EQ(Create(2), S_OK);
  // bad starts as a valid GUID identity; setting Type to 5 makes only its type invalid.
  WINBIO_IDENTITY good = GuidIdentity(1), wildcard = WildcardIdentity(), bad = GuidIdentity(1);
  bad.Type = 5;
  BYTE templ[8] = {1}, payload[4] = {2};
  ULONG index[2] = {0, 0};
  // A fresh valid record is built for each case, so one case's changes never leak into the next.
  auto base = [&] {
    WINBIO_STORAGE_RECORD r{};
    r.Identity = &good;
    r.SubFactor = 1;
    r.IndexVector = index;
    r.IndexElementCount = 2;
    r.TemplateBlob = templ;
    r.TemplateBlobSize = sizeof(templ);
    r.PayloadBlob = payload;
    r.PayloadBlobSize = sizeof(payload);
    return r;
  };
  struct Case {
    const char* name;
    std::function<void(WINBIO_STORAGE_RECORD&)> change;
    HRESULT expected;
  };
  const Case cases[] = {
      // Each case also breaks every later check, so only the order gives the expected code.
      {"no identity",
       [&](auto& r) {
         r.Identity = nullptr;
         r.SubFactor = 0;
         r.TemplateBlob = nullptr;
       },
       E_POINTER},
      {"wildcard identity",
       [&](auto& r) {
         r.Identity = &wildcard;
         r.SubFactor = 0;
         r.PayloadBlob = nullptr;
       },
       E_INVALIDARG},
      {"identity type 5",
       [&](auto& r) {
         r.Identity = &bad;
         r.IndexElementCount = 3;
       },
       E_INVALIDARG},
      {"finger 0",
       [&](auto& r) {
         r.SubFactor = 0;
         r.TemplateBlobSize = 0;
       },
       E_INVALIDARG},
      {"finger any",
       [&](auto& r) {
         r.SubFactor = 0xFF;
         r.PayloadBlob = nullptr;
       },
       E_INVALIDARG},
      {"empty template",
       [&](auto& r) {
         r.TemplateBlobSize = 0;
         r.PayloadBlob = nullptr;
       },
       E_INVALIDARG},
      {"no template",
       [&](auto& r) {
         r.TemplateBlob = nullptr;
         r.IndexElementCount = 1;
       },
       E_INVALIDARG},
      {"payload size without payload",
       [&](auto& r) {
         // PayloadBlobSize stays 4 while the pointer is null, which gives E_POINTER; the index
         // count of 1 would fail too, but that check comes later.
         r.PayloadBlob = nullptr;
         r.IndexElementCount = 1;
       },
       E_POINTER},
      {"other index count",
       [&](auto& r) {
         // Count 1 differs from the database's 2, and that check runs before the null vector
         // check, so the index-vector error wins.
         r.IndexElementCount = 1;
         r.IndexVector = nullptr;
       },
       WINBIO_E_DATABASE_BAD_INDEX_VECTOR},
      {"no index vector", [&](auto& r) { r.IndexVector = nullptr; }, E_POINTER},
  };
  // None of the refused calls may write to the file, so the bytes taken here must still match
  // after the loop.
  const Bytes before = FileBytes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WINBIO_STORAGE_RECORD r = base();
    c.change(r);
    EXPECT_EQ(iface_->AddRecord(&pipeline_, &r), c.expected);
  }
  EXPECT_EQ(FileBytes(), before);
  EXPECT_EQ(iface_->AddRecord(&pipeline_, nullptr), E_POINTER);
  EXPECT_EQ(iface_->AddRecord(nullptr, nullptr), E_POINTER);
  // The record's Identity points at good, so assigning good below also changes the identity the
  // next AddRecord sees.
  WINBIO_STORAGE_RECORD r = base();
  EXPECT_EQ(iface_->AddRecord(&pipeline_, &r), S_OK);
  // A zero payload size with a null payload is accepted; the identity changes to GUID 2 so this
  // second add is not refused as a duplicate of the first.
  r.PayloadBlobSize = 0;
  r.PayloadBlob = nullptr;
  good = GuidIdentity(2);
  EXPECT_EQ(iface_->AddRecord(&pipeline_, &r), S_OK);
}

TEST_F(AdapterTest, ADuplicateIsRefusedAndTheFileIsUnchanged) {
  ASSERT_EQ(Create(), S_OK);
  ASSERT_EQ(Add(SidIdentity(12, 3), 4, Pattern(10, 1)), S_OK);
  const Bytes before = FileBytes();
  // Only the identity and finger decide a duplicate: a different template and payload are still
  // refused.
  EXPECT_EQ(Add(SidIdentity(12, 3), 4, Pattern(99, 2)), WINBIO_E_DUPLICATE_ENROLLMENT);
  EXPECT_EQ(FileBytes(), before);
  EXPECT_EQ(Add(SidIdentity(12, 3), 5, Pattern(10, 1)), S_OK);  // another finger
  EXPECT_EQ(Add(GuidIdentity(1, 1), 4, Pattern(10, 1)), S_OK);
  EXPECT_EQ(Add(GuidIdentity(1, 2), 4, Pattern(10, 1)), S_OK);  // another GUID, even if only Data2 differs
  ASSERT_EQ(Delete(SidIdentity(12, 3), 4), S_OK);
  EXPECT_EQ(Add(SidIdentity(12, 3), 4, Pattern(10, 1)), S_OK);  // a deleted record is no duplicate
}

TEST_F(AdapterTest, DeleteRecordWithAnyFingerDeletesEveryFingerAndTellsTheController) {
  ASSERT_EQ(Create(), S_OK);
  const WINBIO_IDENTITY id = SecureIdentity(3);
  const Bytes t1 = Pattern(40, 1), t2 = Pattern(20, 2);
  ASSERT_EQ(Add(id, 1, t1), S_OK);
  // A record of another identity sits between the two records of id, so the deletion must skip it
  // while removing both of id's.
  ASSERT_EQ(Add(SecureIdentity(4), 1, Pattern(40, 3)), S_OK);
  ASSERT_EQ(Add(id, 2, t2), S_OK);
  // Clearing both here leaves only the commands and log lines caused by the deletion.
  controller_.clear();
  log_.clear();
  EXPECT_EQ(Delete(id, WINBIO_SUBTYPE_ANY), S_OK);
  const auto removes = CommandsWith(controller_, KQ_SC_CMD_ENROLL_REMOVE);
  // One ENROLL_REMOVE is sent per deleted record, first t1's record and then t2's.
  ASSERT_EQ(removes.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    Bytes expected(32, 0);
    if (kSecure) {
      // The caller's 32 identity value bytes, once per record.
      std::memcpy(expected.data(), id.Value.SecureId, 32);
    } else {
      // The first 32 bytes of the stored template, zeros after a shorter one.
      const Bytes& t = i == 0 ? t1 : t2;
      // With t1 of 40 bytes the payload is its first 32; with t2 of 20 bytes it is those 20
      // followed by 12 zeros.
      std::memcpy(expected.data(), t.data(), std::min<size_t>(32, t.size()));
    }
    EXPECT_EQ(removes[i].payload, expected);
  }
  EXPECT_TRUE(LogHas("delete mcu template success!"));
  const auto live = LiveRecords();
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0].identity.Value.SecureId[0], SecureIdentity(4).Value.SecureId[0]);
  EXPECT_EQ(U64At(FileBytes(), 1024 + 72), 2u);

  controller_.clear();
  // With no record left to match, the deletion sends no command at all.
  EXPECT_EQ(Delete(id, WINBIO_SUBTYPE_ANY), WINBIO_E_DATABASE_NO_SUCH_RECORD);
  EXPECT_TRUE(controller_.commands().empty());
  EXPECT_EQ(Delete(SecureIdentity(4), 1), S_OK);
  controller_.clear();
  // After the last record is deleted, even a wildcard with any finger finds nothing.
  EXPECT_EQ(Delete(WildcardIdentity(), WINBIO_SUBTYPE_ANY), WINBIO_E_DATABASE_NO_SUCH_RECORD);
  EXPECT_TRUE(controller_.commands().empty());
}

TEST_F(AdapterTest, DeleteRecordChecksItsArguments) {
  ASSERT_EQ(Create(), S_OK);
  ASSERT_EQ(Add(GuidIdentity(1), 1, Pattern(10, 1)), S_OK);
  EXPECT_EQ(Delete(GuidIdentity(1), 0), E_INVALIDARG);
  // A wildcard identity that carries another value is refused, unlike the plain wildcard used
  // below.
  EXPECT_EQ(Delete(WildcardIdentity(3), 1), E_INVALIDARG);
  WINBIO_IDENTITY odd = GuidIdentity(1);
  odd.Type = 0;
  EXPECT_EQ(Delete(odd, 1), E_INVALIDARG);
  EXPECT_EQ(iface_->DeleteRecord(&pipeline_, nullptr, 1), E_POINTER);
  EXPECT_EQ(Delete(GuidIdentity(2), 1), WINBIO_E_DATABASE_NO_SUCH_RECORD);
  // A plain wildcard with finger 1 matches the single record, which is finger 1, and deletes it.
  EXPECT_EQ(Delete(WildcardIdentity(), 1), S_OK);
  EXPECT_TRUE(LiveRecords().empty());
}

// A controller that refuses ENROLL_REMOVE: the secure build stops at that record with the file consistent; the
// host build, whose templates do not live on the controller, deletes anyway.
TEST_F(AdapterTest, AFailingControllerDuringDelete) {
  ASSERT_EQ(Create(), S_OK);
  const WINBIO_IDENTITY id = GuidIdentity(8);
  // Three records of one identity, fingers 1 to 3, each with a template seeded by its finger.
  for (std::uint8_t f = 1; f <= 3; ++f) ASSERT_EQ(Add(id, f, Pattern(40, f)), S_OK);
  controller_.fail(KQ_SC_CMD_ENROLL_REMOVE, 1);  // the first passes, the second fails
  // Deletion reports success even though the controller refused a command partway through.
  EXPECT_EQ(Delete(id, WINBIO_SUBTYPE_ANY), S_OK);
  Abandon();
  // Reopening makes the checks below read what the deletion left in the file.
  ASSERT_EQ(Open(), S_OK);  // consistent: the integrity check passes
  const auto live = LiveRecords();
  if (kSecure) {
    // Secure build: finger 1 was removed; the refusal for finger 2 stopped the deletion, so
    // fingers 2 and 3 remain, and two commands were sent (the accepted one and the refused one).
    ASSERT_EQ(live.size(), 2u);
    EXPECT_EQ(live[0].subFactor, 2);
    EXPECT_EQ(live[1].subFactor, 3);
    EXPECT_EQ(CommandsWith(controller_, KQ_SC_CMD_ENROLL_REMOVE).size(), 2u);
  } else {
    // Host build: the refusal is ignored, so all three commands are sent and every record is gone.
    EXPECT_TRUE(live.empty());
    EXPECT_EQ(CommandsWith(controller_, KQ_SC_CMD_ENROLL_REMOVE).size(), 3u);
  }
  // Refused from the first record on: nothing is deleted in the secure build.
  ASSERT_EQ(Add(id, 9, Pattern(40, 9)), S_OK);
  controller_.fail(KQ_SC_CMD_ENROLL_REMOVE, 0);
  // When the very first command is refused, the secure build deletes nothing and reports no such
  // record.
  EXPECT_EQ(Delete(id, 9), kSecure ? WINBIO_E_DATABASE_NO_SUCH_RECORD : S_OK);
}

TEST_F(AdapterTest, DeleteWithoutASensorHandle) {
  ASSERT_EQ(Create(), S_OK);
  ASSERT_EQ(Add(GuidIdentity(1), 1, Pattern(10, 1)), S_OK);
  pipeline_.SensorHandle = nullptr;
  // Without a sensor handle the secure build cannot reach the controller, so it keeps the record
  // and reports no such record; the host build deletes it anyway.
  EXPECT_EQ(Delete(GuidIdentity(1), 1), kSecure ? WINBIO_E_DATABASE_NO_SUCH_RECORD : S_OK);
  // This log line is expected in both builds.
  EXPECT_TRUE(LogHas("SyncFingerData param is valid"));
  EXPECT_EQ(LiveRecords().size(), kSecure ? 1u : 0u);
}

TEST_F(AdapterTest, DatabaseSizeCountsLiveRecordsAndNeverWraps) {
  ASSERT_EQ(Create(), S_OK);
  for (std::uint32_t i = 0; i < 5; ++i) ASSERT_EQ(Add(GuidIdentity(i), 1, Pattern(8, 1)), S_OK);
  ASSERT_EQ(Delete(GuidIdentity(0), 1), S_OK);
  ASSERT_EQ(Delete(GuidIdentity(1), 1), S_OK);
  SIZE_T available = 0, total = 0;
  // Five were added and two deleted, so total counts the 3 live records and available is 97, which
  // gives a capacity of 100.
  ASSERT_EQ(iface_->GetDatabaseSize(&pipeline_, &available, &total), S_OK);
  EXPECT_EQ(total, 3u);
  EXPECT_EQ(available, 97u);
  // Adding records 5 to 103 brings the count to 102 live records, which is past the capacity of
  // 100. Add still succeeds.
  for (std::uint32_t i = 5; i < 104; ++i) ASSERT_EQ(Add(GuidIdentity(i), 1, Pattern(8, 1)), S_OK);
  ASSERT_EQ(iface_->GetDatabaseSize(&pipeline_, &available, &total), S_OK);
  EXPECT_EQ(total, 102u);
  // With 102 live records, 100 minus 102 would wrap around in the unsigned SIZE_T; available stays
  // at 0 instead.
  EXPECT_EQ(available, 0u);
  // Any null output pointer gives E_POINTER.
  EXPECT_EQ(iface_->GetDatabaseSize(&pipeline_, nullptr, &total), E_POINTER);
}

TEST_F(AdapterTest, OpenCloseAndStateRules) {
  GUID id = kDatabaseId, format{};
  // Opening before any database was created cannot find the file.
  EXPECT_EQ(Open(), WINBIO_E_DATABASE_CANT_FIND);
  // An empty path is a configuration failure rather than a missing file.
  EXPECT_EQ(iface_->OpenDatabase(&pipeline_, &id, u"", u""), WINBIO_E_CONFIGURATION_FAILURE);
  EXPECT_EQ(iface_->OpenDatabase(&pipeline_, nullptr, kDbPath, u""), E_POINTER);
  // Closing with nothing open is a state error.
  EXPECT_EQ(iface_->CloseDatabase(&pipeline_), WINBIO_E_INVALID_DEVICE_STATE);
  ASSERT_EQ(Create(), S_OK);
  EXPECT_EQ(Create(), WINBIO_E_INVALID_DEVICE_STATE);  // a database is open
  const HANDLE open = pipeline_.StorageHandle;
  // Opening a database that is already open succeeds and keeps the same handle rather than opening
  // a second one.
  EXPECT_EQ(Open(), S_OK);  // already open: kept
  EXPECT_EQ(pipeline_.StorageHandle, open);
  WINBIO_VERSION version{};
  ASSERT_EQ(iface_->GetDataFormat(&pipeline_, &format, &version), S_OK);
  EXPECT_EQ(format, kFormatId);
  EXPECT_EQ(version.MajorVersion, 1u);
  EXPECT_EQ(version.MinorVersion, 0u);
  // The fixture has already attached, so a second Attach is refused.
  EXPECT_EQ(iface_->Attach(&pipeline_), WINBIO_E_INVALID_DEVICE_STATE);
  EXPECT_EQ(Close(), S_OK);
  EXPECT_EQ(pipeline_.StorageHandle, INVALID_HANDLE_VALUE);
  // Close also clears the stored path.
  EXPECT_EQ(pipeline_.StorageContext->path[0], 0);
  EXPECT_EQ(Open(), S_OK);
  // Detach closes the open database and frees the context, so a second Detach finds nothing to
  // detach.
  EXPECT_EQ(iface_->Detach(&pipeline_), S_OK);  // closes the database too
  EXPECT_EQ(pipeline_.StorageContext, nullptr);
  EXPECT_EQ(pipeline_.StorageHandle, INVALID_HANDLE_VALUE);
  EXPECT_EQ(iface_->Detach(&pipeline_), WINBIO_E_INVALID_DEVICE_STATE);
  EXPECT_EQ(iface_->Detach(nullptr), E_POINTER);
  // An exclusive open (share mode 0) succeeds only if no other handle to the file remains open.
  HANDLE probe = CreateFileW(kDbPath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(probe, INVALID_HANDLE_VALUE);  // no handle of the adapter is left
  CloseHandle(probe);
}

TEST_F(AdapterTest, EraseNeedsAClosedDatabaseAndChecksTheFileBeforeTheController) {
  GUID id = kDatabaseId;
  ASSERT_EQ(Create(), S_OK);
  // Erasing the database that is currently open is refused.
  EXPECT_EQ(iface_->EraseDatabase(&pipeline_, &id, kDbPath, u""), WINBIO_E_INVALID_DEVICE_STATE);
  ASSERT_EQ(Close(), S_OK);
  controller_.clear();
  // After closing, erase deletes the file and sends exactly one DEL_ALL_FINGERS to the controller.
  EXPECT_EQ(iface_->EraseDatabase(&pipeline_, &id, kDbPath, u""), S_OK);
  EXPECT_FALSE(FileExists(kDbRel));
  EXPECT_EQ(CommandsWith(controller_, KQ_SC_CMD_DEL_ALL_FINGERS).size(), 1u);
  EXPECT_TRUE(LogHas("delete all template success!"));
  controller_.clear();
  // Nothing to erase: the controller keeps its templates.
  EXPECT_EQ(iface_->EraseDatabase(&pipeline_, &id, kDbPath, u""), WINBIO_E_DATABASE_CANT_FIND);
  EXPECT_TRUE(controller_.commands().empty());
  // A file that cannot be opened for deletion (another handle without sharing): the same.
  ASSERT_EQ(Create(), S_OK);
  ASSERT_EQ(Close(), S_OK);
  // The file is opened here with share mode 0, so the adapter cannot open it for deletion.
  HANDLE holder = CreateFileW(kDbPath, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  // The file check fails first, so the controller receives no command and keeps its templates.
  EXPECT_EQ(iface_->EraseDatabase(&pipeline_, &id, kDbPath, u""), WINBIO_E_DATABASE_CANT_OPEN);
  EXPECT_TRUE(controller_.commands().empty());
  CloseHandle(holder);
  // A failing controller does not stop the erase.
  controller_.fail(KQ_SC_CMD_DEL_ALL_FINGERS);
  // Erase still deletes the file and the .rbk file beside it, logging the controller error instead
  // of failing.
  EXPECT_EQ(iface_->EraseDatabase(&pipeline_, &id, kDbPath, u""), S_OK);
  EXPECT_FALSE(FileExists(kDbRel));
  EXPECT_FALSE(FileExists("db/x.dat.rbk"));
  EXPECT_TRUE(LogHas("DeleteAllFWFinger error"));
  EXPECT_EQ(iface_->EraseDatabase(&pipeline_, nullptr, kDbPath, u""), E_POINTER);
}

TEST_F(AdapterTest, ListIdentities) {
  ASSERT_EQ(Create(), S_OK);
  BYTE receive[400];
  SIZE_T received = 0;
  BYTE send[2] = {0, 0};
  // Each listing resets the received count and fills the buffer with 0xEE, so any byte the adapter
  // did not write can be seen. The send size is always 0.
  auto list = [&](SIZE_T size) {
    received = 0;
    std::memset(receive, 0xEE, sizeof(receive));
    return iface_->ControlUnitPrivileged(&pipeline_, KQ_STORAGE_CTRL_LIST_IDENTITIES, send, 0, receive, size, &received,
                                         nullptr);
  };
  // Empty database with a 4-byte buffer: a single count byte of 0 is written and NO_RESULTS is
  // returned.
  EXPECT_EQ(list(4), WINBIO_E_DATABASE_NO_RESULTS);
  EXPECT_EQ(receive[0], 0);
  EXPECT_EQ(received, 1u);
  // The same empty database with room for entries (200 bytes) answers UNKNOWN_ID instead.
  EXPECT_EQ(list(200), WINBIO_E_UNKNOWN_ID);

  const WINBIO_IDENTITY a = SidIdentity(16, 1), b = GuidIdentity(2), c = SecureIdentity(3);
  ASSERT_EQ(Add(a, 1, Pattern(10, 1)), S_OK);
  ASSERT_EQ(Add(b, 2, Pattern(10, 2)), S_OK);
  ASSERT_EQ(Add(c, 3, Pattern(10, 3)), S_OK);
  // A 4-byte buffer has room only for the count byte, which reports 3 identities.
  EXPECT_EQ(list(4), S_OK);
  EXPECT_EQ(receive[0], 3);
  EXPECT_EQ(received, 1u);
  // 240 bytes is three entries of 80 bytes. Each entry holds the identity's 76 bytes at offset 0
  // and the finger at offset 76.
  EXPECT_EQ(list(240), S_OK);
  ASSERT_EQ(received, 240u);
  const WINBIO_IDENTITY* ids[] = {&a, &b, &c};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(std::memcmp(receive + 80 * i, ids[i], 76), 0);
    EXPECT_EQ(receive[80 * i + 76], i + 1);
    EXPECT_EQ(receive[80 * i + 77], 0xEE);  // the three bytes after the sub-factor are not written
  }
  SIZE_T count = 0;
  EXPECT_EQ(iface_->GetRecordCount(&pipeline_, &count), WINBIO_E_DATABASE_NO_RESULTS);  // cleared after
  // 239 bytes is one byte short of three entries, so the call fails with this code. Two whole
  // entries are still written (2 × 80 = 160 bytes), and byte 160 stays untouched.
  EXPECT_EQ(list(239), static_cast<HRESULT>(0x8007007A));
  EXPECT_EQ(received, 160u);
  EXPECT_EQ(receive[160], 0xEE);  // nothing past the buffer's room
  // A null receive buffer of size 0 with no received pointer is accepted.
  EXPECT_EQ(
      iface_->ControlUnitPrivileged(&pipeline_, KQ_STORAGE_CTRL_LIST_IDENTITIES, send, 0, nullptr, 0, nullptr, nullptr),
      S_OK);
}

TEST_F(AdapterTest, HostSettingAndSsoState) {
  ASSERT_EQ(Create(), S_OK);
  BYTE receive[8] = {};
  SIZE_T received = 0;
  struct Case {
    ULONG code;
    Bytes send;
    SIZE_T receiveSize;
    HRESULT expected;
    Bytes payload;  // of the HOST_SSO command; empty: none sent
  };
  // A send of exactly 0xAD 0xDA is a read: it sends a one-byte HOST_SSO payload and returns the
  // controller's reply byte. Any other valid send is a set, which sends two bytes and needs no
  // receive room, as the row with receive size 0 shows.
  const Case cases[] = {
      {KQ_STORAGE_CTRL_HOST_SETTING, {0xAD, 0xDA}, 8, S_OK, {4}},
      {KQ_STORAGE_CTRL_SSO_STATE, {0xAD, 0xDA}, 8, S_OK, {1}},
      {KQ_STORAGE_CTRL_HOST_SETTING, {0x37, 0x00}, 8, S_OK, {5, 0x07}},
      {KQ_STORAGE_CTRL_SSO_STATE, {0x12}, 0, S_OK, {2, 0x02}},
      {KQ_STORAGE_CTRL_SSO_STATE, {0xAD, 0xDA}, 7, static_cast<HRESULT>(0x8007007A), {}},
      {KQ_STORAGE_CTRL_SSO_STATE, {0xAD}, 8, E_INVALIDARG, {}},
      {KQ_STORAGE_CTRL_SSO_STATE, {}, 8, E_INVALIDARG, {}},
      {0x442144, {0xAD, 0xDA}, 8, WINBIO_E_INVALID_CONTROL_CODE, {}},
  };
  // The fake controller answers every command with 0x5C, which a read request must copy into
  // receive[0].
  controller_.setReplyByte(0x5C);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.code << " send size " << c.send.size());
    controller_.clear();
    // 99 is a marker value, so the loop can tell whether the adapter wrote the received size.
    received = 99;
    receive[0] = 0;
    Bytes send = c.send;
    // The buffer is padded to at least one byte so data() points at memory even for the empty
    // case, while the size passed is still the case's real size.
    send.resize(std::max<size_t>(send.size(), 1));
    EXPECT_EQ(iface_->ControlUnitPrivileged(&pipeline_, c.code, send.data(), c.send.size(), receive, c.receiveSize,
                                            &received, nullptr),
              c.expected);
    const auto sso = CommandsWith(controller_, KQ_SC_CMD_HOST_SSO);
    if (c.payload.empty()) {
      EXPECT_TRUE(sso.empty());
      continue;
    }
    ASSERT_EQ(sso.size(), 1u);
    EXPECT_EQ(sso[0].payload, c.payload);
    if (c.payload.size() == 1) {
      EXPECT_EQ(receive[0], 0x5C);
      EXPECT_EQ(received, 1u);
    } else {
      EXPECT_EQ(received, 99u);  // a set request does not write the received size
    }
  }
  controller_.fail(KQ_SC_CMD_HOST_SSO);
  BYTE read[2] = {0xAD, 0xDA};
  EXPECT_EQ(
      iface_->ControlUnitPrivileged(&pipeline_, KQ_STORAGE_CTRL_SSO_STATE, read, 2, receive, 8, &received, nullptr),
      -3);  // the channel's own code
}

TEST_F(AdapterTest, ControlUnitAndTheSmallSlots) {
  BYTE send[64] = {}, receive[4] = {};
  SIZE_T received = 77;
  ULONG status = 77;
  // Without a database the control unit is refused before any of its arguments are looked at.
  EXPECT_EQ(iface_->ControlUnit(&pipeline_, 1, send, 64, receive, 4, &received, &status),
            WINBIO_E_INVALID_DEVICE_STATE);
  ASSERT_EQ(Create(), S_OK);
  // An unhandled control code still succeeds once a database is open.
  EXPECT_EQ(iface_->ControlUnit(&pipeline_, 0x1234, send, 64, receive, 4, &received, &status), S_OK);
  EXPECT_EQ(received, 0u);  // the outputs are set, not left as they were
  EXPECT_EQ(status, 0u);
  // A send of 64 bytes and a receive of 4 bytes pass; a send of 63 or a receive of 8 is refused.
  EXPECT_EQ(iface_->ControlUnit(&pipeline_, 1, send, 63, receive, 4, &received, &status), E_INVALIDARG);
  EXPECT_EQ(iface_->ControlUnit(&pipeline_, 1, send, 64, receive, 8, &received, &status), E_INVALIDARG);
  EXPECT_EQ(iface_->ControlUnit(&pipeline_, 1, send, 64, receive, 4, nullptr, &status), E_POINTER);

  // Power events 4, 10 and 18 are accepted; 0, 7 and 5 are refused.
  for (ULONG event : {4u, 10u, 18u}) EXPECT_EQ(iface_->NotifyPowerChange(&pipeline_, event), S_OK);
  for (ULONG event : {0u, 7u, 5u}) EXPECT_EQ(iface_->NotifyPowerChange(&pipeline_, event), E_INVALIDARG);
  EXPECT_EQ(iface_->NotifyPowerChange(nullptr, 4), E_POINTER);

  // Each of these slots succeeds on the fixture's pipeline and reports a state error on a zeroed
  // pipeline.
  for (auto slot : {iface_->PipelineInit, iface_->PipelineCleanup, iface_->Activate, iface_->Deactivate}) {
    EXPECT_EQ(slot(&pipeline_), S_OK);
    WINBIO_PIPELINE bare{};
    EXPECT_EQ(slot(&bare), WINBIO_E_INVALID_DEVICE_STATE);
  }

  WINBIO_EXTENDED_STORAGE_INFO info{};
  // An info size of 11 is refused and 12 is accepted.
  EXPECT_EQ(iface_->QueryExtendedInfo(&pipeline_, &info, 11), E_INVALIDARG);
  ASSERT_EQ(iface_->QueryExtendedInfo(&pipeline_, &info, 12), S_OK);
  EXPECT_EQ(info.GenericStorageCapabilities, 4u);
  EXPECT_EQ(info.Factor, 8u);
  EXPECT_EQ(info.FingerprintCapabilities, 4u);
  EXPECT_EQ(iface_->NotifyDatabaseChange(&pipeline_, TRUE), S_OK);
  EXPECT_TRUE(LogHas("RecordsAdded value: 1"));

  WINBIO_IDENTITY id = GuidIdentity(1);
  ULONGLONG r1 = 0, r2 = 0;
  WINBIO_STORAGE_RECORD record{};
  EXPECT_EQ(iface_->Reserved1(&pipeline_, &id, &r1, &r2), S_OK);
  EXPECT_EQ(iface_->Reserved1(&pipeline_, &id, &r1, nullptr), E_POINTER);
  EXPECT_EQ(iface_->Reserved2(&pipeline_, &id), S_OK);
  EXPECT_EQ(iface_->Reserved2(&pipeline_, nullptr), E_POINTER);
  // UpdateRecordBegin succeeds but leaves the record zeroed.
  EXPECT_EQ(iface_->UpdateRecordBegin(&pipeline_, &id, 1, &record), S_OK);
  EXPECT_EQ(record.Identity, nullptr);  // nothing filled in
  EXPECT_EQ(iface_->UpdateRecordBegin(&pipeline_, &id, 1, nullptr), E_POINTER);
  // UpdateRecordCommit replaces a stored record in the host build (update_test.cpp), where a record without
  // identity is no record; the secure build keeps the slot a stub.
  EXPECT_EQ(iface_->UpdateRecordCommit(&pipeline_, &record), kSecure ? S_OK : E_POINTER);
  EXPECT_EQ(iface_->UpdateRecordCommit(&pipeline_, nullptr), E_POINTER);
}

TEST_F(AdapterTest, LogLinesCarryTheBuildsTagAndSidDebugLinesOnlyInTheHostBuild) {
  ASSERT_EQ(Create(), S_OK);
  ASSERT_EQ(Add(SidIdentity(16, 1), 1, Pattern(10, 1)), S_OK);
  log_.clear();
  WINBIO_IDENTITY id = SidIdentity(16, 1);
  // The subject query runs the identity match, whose log lines carry each build's tag.
  ASSERT_EQ(iface_->QueryBySubject(&pipeline_, &id, 1), S_OK);
  EXPECT_EQ(LogHas(kSecure ? "[[securestorage] I Identity match" : "[[storage] I Identity match"), true);
  // The SID size and byte lines come from matching the two 16-byte SIDs and appear only in the
  // host build.
  EXPECT_EQ(LogHas("size: 16  16"), !kSecure);
  EXPECT_EQ(LogHas("verify: 0x1 0x2 0x3"), !kSecure);
  EXPECT_EQ(LogHas("diff: 0x4 0x5 0x6"), !kSecure);
}

}  // namespace

namespace {

// A deletion in the host build reads the deleted records through the context's record buffers, ending the view
// that GetCurrentRecord handed out (its bytes are zeroed); the secure build leaves it alone.
TEST_F(AdapterTest, DeleteRecordAndTheCurrentRecordView) {
  ASSERT_EQ(Create(), S_OK);
  const Bytes kept = Pattern(64, 1);
  ASSERT_EQ(Add(GuidIdentity(1), 1, kept), S_OK);
  ASSERT_EQ(Add(GuidIdentity(2), 1, Pattern(64, 2)), S_OK);
  WINBIO_IDENTITY id = GuidIdentity(1);
  // The query, FirstRecord and GetCurrentRecord together leave the view pointing into the
  // context's buffers, holding GUID 1's template.
  ASSERT_EQ(iface_->QueryBySubject(&pipeline_, &id, 1), S_OK);
  ASSERT_EQ(iface_->FirstRecord(&pipeline_), S_OK);
  WINBIO_STORAGE_RECORD view{};
  ASSERT_EQ(iface_->GetCurrentRecord(&pipeline_, &view), S_OK);
  // The record deleted here is a different one, GUID 2, so the view's own record is untouched in
  // the file.
  ASSERT_EQ(Delete(GuidIdentity(2), 1), S_OK);
  const auto* context = pipeline_.StorageContext;
  if (kSecure) {
    // Secure build: the view still points into templateCopy and still shows the kept template.
    ASSERT_EQ(context->templateCopy.data(), view.TemplateBlob);
    EXPECT_EQ(Bytes(view.TemplateBlob, view.TemplateBlob + view.TemplateBlobSize), kept);
  } else {
    // Host build: both buffer sizes are reset to 0, and the view's template bytes now read as
    // zeros.
    EXPECT_EQ(context->templateCopySize, 0u);
    EXPECT_EQ(context->recordDataSize, 0u);
    EXPECT_EQ(Bytes(view.TemplateBlob, view.TemplateBlob + view.TemplateBlobSize), Bytes(kept.size(), 0));
  }
  // The identity of the view lives in the result set and stays.
  EXPECT_EQ(view.Identity->Value.TemplateGuid.Data1, 1u);
}

}  // namespace

}  // namespace adapter_test

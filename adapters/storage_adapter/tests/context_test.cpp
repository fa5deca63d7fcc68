// Identity and index-vector matching, the queries, the result set and its walk.
#include <cstring>

#include "src/storage_context.h"
#include "storage_adapter/testing/storage_test_support.h"

namespace context_test {

using namespace storetest;

namespace {

using namespace kqstore;

// result is the expected HRESULT; match is compared only when that result is S_OK.
struct MatchCase {
  const char* name;
  WINBIO_IDENTITY query;
  UCHAR querySub;
  WINBIO_IDENTITY record;
  UCHAR recordSub;
  HRESULT result;
  bool match;
};

// Takes the identity by value, so only the returned copy gets the new type.
WINBIO_IDENTITY WithType(WINBIO_IDENTITY id, ULONG type) {
  id.Type = type;
  return id;
}

// Zeroes the first 4 bytes, so two such identities can differ only in bytes 4 to 31.
WINBIO_IDENTITY SecureWithLeadingWordZero(std::uint8_t seed) {
  WINBIO_IDENTITY id = SecureIdentity(seed);
  std::memset(id.Value.SecureId, 0, 4);
  return id;
}

TEST(MatchIdentityTest, Table) {
  const WINBIO_IDENTITY g = GuidIdentity(5);
  const MatchCase cases[] = {
      {"same GUID, same finger", g, 3, g, 3, S_OK, true},
      {"same GUID, other finger", g, 3, g, 4, S_OK, false},
      {"any finger in the query", g, 0xFF, g, 4, S_OK, true},
      {"any finger in the record", g, 2, g, 0xFF, S_OK, true},
      {"wildcard query", WildcardIdentity(), 1, SidIdentity(12, 1), 1, S_OK, true},
      {"wildcard record", g, 1, WildcardIdentity(), 1, S_OK, true},
      {"wildcard query, other finger", WildcardIdentity(), 1, g, 2, S_OK, false},
      {"types differ", g, 1, SidIdentity(16, 1), 1, S_OK, false},
      // Whole GUIDs: identities that differ only in Data2 or Data4 are different people.
      {"GUID differs in Data1", GuidIdentity(5), 1, GuidIdentity(6), 1, S_OK, false},
      {"GUID differs in Data2 only", GuidIdentity(5, 1), 1, GuidIdentity(5, 2), 1, S_OK, false},
      {"GUID differs in Data3 only", GuidIdentity(5, 1, 1), 1, GuidIdentity(5, 1, 2), 1, S_OK, false},
      {"GUID differs in Data4 only", GuidIdentity(5, 1, 1, 1), 1, GuidIdentity(5, 1, 1, 2), 1, S_OK, false},
      {"same SID", SidIdentity(28, 4), 1, SidIdentity(28, 4), 1, S_OK, true},
      {"SID sizes differ", SidIdentity(28, 4), 1, SidIdentity(24, 4), 1, S_OK, false},
      {"SID bytes differ", SidIdentity(28, 4), 1, SidIdentity(28, 5), 1, S_OK, false},
      {"SID bytes past the size ignored",
       [] {
         auto id = SidIdentity(8, 4);
         // Byte 40 lies beyond the SID's 8-byte size, so it must not affect the match.
         id.Value.AccountSid.Data[40] = 1;
         return id;
       }(),
       1, SidIdentity(8, 4), 1, S_OK, true},
      {"SID size above 68 never matches", SidIdentity(69, 4), 1, SidIdentity(69, 4), 1, S_OK, false},
      {"same 32-byte id", SecureIdentity(3), 1, SecureIdentity(3), 1, S_OK, true},
      {"32-byte ids differ", SecureIdentity(3), 1, SecureIdentity(4), 1, S_OK, false},
      // A leading zero word is no "size": the 32 bytes still decide.
      {"32-byte ids with leading zero words", SecureWithLeadingWordZero(3), 1, SecureWithLeadingWordZero(4), 1, S_OK,
       false},
      {"32-byte ids equal in the leading word only",
       [] {
         auto id = SecureIdentity(3);
         std::memcpy(id.Value.SecureId, "\x04\0\0\0", 4);
         return id;
       }(),
       1,
       [] {
         auto id = SecureIdentity(9);
         // Both identities start with the word 4 and share bytes 4 to 7, so their first 8 bytes
         // are equal. The expected false shows that the leading word is not read as a length and
         // all 32 bytes are compared.
         std::memcpy(id.Value.SecureId, "\x04\0\0\0", 4);
         std::memcpy(id.Value.SecureId + 4, SecureIdentity(3).Value.SecureId + 4, 4);
         return id;
       }(),
       1, S_OK, false},
      {"type 5", WithType(g, 5), 1, WithType(g, 5), 1, E_INVALIDARG, false},
      {"type 0", WithType(g, 0), 1, WithType(g, 0), 1, E_INVALIDARG, false},
      {"query finger 0", g, 0, g, 1, E_POINTER, false},
      {"record finger 0", g, 1, g, 0, E_POINTER, false},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from a nonzero value means that, if the output were never written, the cases
    // expecting false would fail.
    BOOLEAN match = 7;
    EXPECT_EQ(_MatchIdentity(&c.query, c.querySub, &c.record, c.recordSub, &match), c.result);
    if (c.result == S_OK) {
      EXPECT_EQ(match != 0, c.match);
    }
  }
  BOOLEAN match = FALSE;
  EXPECT_EQ(_MatchIdentity(nullptr, 1, &g, 1, &match), E_POINTER);
  EXPECT_EQ(_MatchIdentity(&g, 1, &g, 1, nullptr), E_POINTER);
}

TEST(MatchIndexVectorTest, Table) {
  const ULONG a[] = {1, 2, 3}, b[] = {1, 2, 4};
  struct Case {
    UCHAR qs;
    const ULONG* qv;
    SIZE_T qn;
    UCHAR rs;
    const ULONG* rv;
    SIZE_T rn;
    bool match;
  };
  // 0xFF on either side matches any finger. The vectors are compared over the given count, so a
  // and b, which differ only in their third element, match at count 2 but not at count 3.
  // Differing counts never match, and two empty vectors match.
  const Case cases[] = {
      {1, a, 3, 1, a, 3, true},
      {0xFF, a, 3, 2, a, 3, true},
      {1, a, 3, 2, a, 3, false},
      {1, a, 3, 1, b, 3, false},
      {1, a, 2, 1, b, 2, true},
      {1, a, 2, 1, a, 3, false},
      {1, nullptr, 0, 1, nullptr, 0, true},
      {3, nullptr, 0, 0xFF, nullptr, 0, true},
  };
  for (const Case& c : cases) {
    BOOLEAN match = FALSE;
    EXPECT_EQ(_MatchIndexVector(c.qs, c.qv, c.qn, c.rs, c.rv, c.rn, &match), S_OK);
    EXPECT_EQ(match != 0, c.match);
  }
}

using QueryTest = StorageTest;

TEST_F(QueryTest, SubjectQueriesSelectByIdentityAndFinger) {
  ASSERT_EQ(Create(), S_OK);
  // Template seeds: GUID 1 finger 1 has seed 1 and finger 2 has seed 2, GUID 2 finger 1 has seed
  // 3, and the SID record (seed 4) is deleted before the queries.
  ASSERT_EQ(Add(GuidIdentity(1), 1, Pattern(10, 1)), S_OK);
  ASSERT_EQ(Add(GuidIdentity(1), 2, Pattern(10, 2)), S_OK);
  ASSERT_EQ(Add(GuidIdentity(2), 1, Pattern(10, 3)), S_OK);
  ASSERT_EQ(Add(SidIdentity(16, 1), 1, Pattern(10, 4)), S_OK);
  ASSERT_EQ(Delete(SidIdentity(16, 1), 1), S_OK);
  struct Case {
    const char* name;
    WINBIO_IDENTITY identity;
    UCHAR subFactor;
    HRESULT result;
    std::vector<std::uint8_t> templateSeeds;
  };
  const Case cases[] = {
      {"both fingers", GuidIdentity(1), 0xFF, S_OK, {1, 2}},
      {"one finger", GuidIdentity(1), 2, S_OK, {2}},
      {"other identity", GuidIdentity(2), 0xFF, S_OK, {3}},
      {"wildcard, one finger", WildcardIdentity(), 1, S_OK, {1, 3}},
      {"deleted record", SidIdentity(16, 1), 1, WINBIO_E_DATABASE_NO_RESULTS, {}},
      {"unknown", GuidIdentity(1, 9), 0xFF, WINBIO_E_DATABASE_NO_RESULTS, {}},
      {"wildcard with another value", WildcardIdentity(5), 1, E_INVALIDARG, {}},
      {"type 5", WithType(GuidIdentity(1), 5), 1, E_INVALIDARG, {}},
      {"finger 0", GuidIdentity(1), 0, E_INVALIDARG, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Queries append to the result set, so each case starts from a cleared context to see only its
    // own results.
    ASSERT_EQ(iface_->ClearContext(&pipeline_), S_OK);
    WINBIO_IDENTITY id = c.identity;
    EXPECT_EQ(iface_->QueryBySubject(&pipeline_, &id, c.subFactor), c.result);
    std::vector<std::uint8_t> seeds;
    // Each template's first byte is its seed, so the seeds list the walked records in result-set
    // order.
    for (const auto& r : Walk()) seeds.push_back(r.templ[0]);
    EXPECT_EQ(seeds, c.templateSeeds);
  }
}

TEST_F(QueryTest, QueriesAppendSoTwoQueriesGiveDuplicates) {
  ASSERT_EQ(Create(), S_OK);
  ASSERT_EQ(Add(GuidIdentity(1), 1, Pattern(10, 1)), S_OK);
  ASSERT_EQ(Add(GuidIdentity(2), 1, Pattern(10, 2)), S_OK);
  WINBIO_IDENTITY id = GuidIdentity(1);
  ASSERT_EQ(iface_->QueryBySubject(&pipeline_, &id, 1), S_OK);
  // The same query a second time adds its match again, giving two entries.
  ASSERT_EQ(iface_->QueryBySubject(&pipeline_, &id, 1), S_OK);
  SIZE_T count = 0;
  EXPECT_EQ(iface_->GetRecordCount(&pipeline_, &count), S_OK);
  EXPECT_EQ(count, 2u);
  // Any finger with no index vector matches both records, which brings the set to 4.
  ASSERT_EQ(iface_->QueryByContent(&pipeline_, 0xFF, nullptr, 0), S_OK);
  EXPECT_EQ(iface_->GetRecordCount(&pipeline_, &count), S_OK);
  EXPECT_EQ(count, 4u);
  // A failed subject query keeps what was collected; a failed content query empties the set.
  WINBIO_IDENTITY unknown = GuidIdentity(9);
  EXPECT_EQ(iface_->QueryBySubject(&pipeline_, &unknown, 1), WINBIO_E_DATABASE_NO_RESULTS);
  EXPECT_EQ(iface_->GetRecordCount(&pipeline_, &count), S_OK);
  EXPECT_EQ(count, 4u);
  // The no-results answer of a content query looks at the whole set: entries collected before count.
  EXPECT_EQ(iface_->QueryByContent(&pipeline_, 7, nullptr, 0), S_OK);
  EXPECT_EQ(iface_->GetRecordCount(&pipeline_, &count), S_OK);
  EXPECT_EQ(count, 4u);
  // Another writer breaks a record's size while the database is open: the walk fails and the set is emptied.
  HANDLE other = CreateFileW(kDbPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  const ULONGLONG badSize = 3;
  // The header write uses a second handle opened with sharing, while the adapter keeps its own
  // handle open.
  ASSERT_EQ(_WriteRecordHeader(other, 1104 + 8, &badSize, sizeof(badSize)), S_OK);
  CloseHandle(other);
  // The query fails on the broken record, and the whole set is emptied, including the entries
  // collected earlier.
  EXPECT_EQ(iface_->QueryByContent(&pipeline_, 0xFF, nullptr, 0), WINBIO_E_DATABASE_CORRUPTED);
  EXPECT_EQ(iface_->GetRecordCount(&pipeline_, &count), WINBIO_E_DATABASE_NO_RESULTS);
  EXPECT_EQ(count, 0u);
}

TEST_F(QueryTest, WalkStartsAtTheCurrentEntryThenVisitsTheOthersInOrder) {
  ASSERT_EQ(Create(), S_OK);
  for (std::uint8_t i = 0; i < 3; ++i) ASSERT_EQ(Add(GuidIdentity(i), 1, Pattern(10, i)), S_OK);
  ASSERT_EQ(iface_->QueryByContent(&pipeline_, 0xFF, nullptr, 0), S_OK);
  auto seeds = [&] {
    std::vector<int> s;
    for (const auto& r : Walk()) s.push_back(r.templ[0]);
    return s;
  };
  // The first walk starts at entry 0 and ends with entry 2 as the current entry.
  EXPECT_EQ(seeds(), (std::vector<int>{0, 1, 2}));
  // Moving past the last entry fails and leaves the current entry at 2.
  EXPECT_EQ(iface_->NextRecord(&pipeline_), WINBIO_E_DATABASE_NO_MORE_RECORDS);
  // The current entry is now 2: the next walk starts there.
  EXPECT_EQ(seeds(), (std::vector<int>{2, 0, 1}));
  // The previous walk ended on entry 1, so this walk starts at 1 and then visits 0 and 2 in order.
  EXPECT_EQ(seeds(), (std::vector<int>{1, 0, 2}));
}

TEST_F(QueryTest, EmptyResultSetAndStateChecks) {
  SIZE_T count = 99;
  // Without an open database, the result set calls report a state error before anything else.
  EXPECT_EQ(iface_->GetRecordCount(&pipeline_, &count), WINBIO_E_INVALID_DEVICE_STATE);  // no database yet
  ASSERT_EQ(Create(), S_OK);
  EXPECT_EQ(iface_->GetRecordCount(&pipeline_, &count), WINBIO_E_DATABASE_NO_RESULTS);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(iface_->FirstRecord(&pipeline_), WINBIO_E_DATABASE_NO_RESULTS);
  EXPECT_EQ(iface_->NextRecord(&pipeline_), WINBIO_E_DATABASE_NO_RESULTS);
  WINBIO_STORAGE_RECORD record{};
  EXPECT_EQ(iface_->GetCurrentRecord(&pipeline_, &record), WINBIO_E_DATABASE_NO_RESULTS);
  // A content query over an empty database finds nothing.
  EXPECT_EQ(iface_->QueryByContent(&pipeline_, 0xFF, nullptr, 0), WINBIO_E_DATABASE_NO_RESULTS);
  EXPECT_EQ(iface_->GetCurrentRecord(&pipeline_, nullptr), E_POINTER);
  EXPECT_EQ(iface_->GetRecordCount(nullptr, &count), E_POINTER);
}

// The index element count is checked before the file is touched: with the lock held elsewhere, the content query
// still answers with the count error.
TEST_F(QueryTest, ContentQueryWithAnotherIndexCountFailsBeforeFileAccess) {
  // The database is created with two index elements, so only an index count of 2 reaches the file.
  ASSERT_EQ(Create(2), S_OK);
  HANDLE other = CreateFileW(kDbPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // The second handle takes the database lock, so any query that reaches the file is refused as
  // locked.
  ASSERT_EQ(_LockDatabase(other), S_OK);
  ULONG values[3] = {1, 2, 3};
  // Counts of 3 and 0 are refused before the lock is tried.
  EXPECT_EQ(iface_->QueryByContent(&pipeline_, 1, values, 3), WINBIO_E_DATABASE_BAD_INDEX_VECTOR);
  EXPECT_EQ(iface_->QueryByContent(&pipeline_, 1, values, 0), WINBIO_E_DATABASE_BAD_INDEX_VECTOR);
  EXPECT_EQ(iface_->QueryByContent(&pipeline_, 1, nullptr, 2), E_POINTER);
  // Finger 0 is checked before the file is touched.
  EXPECT_EQ(iface_->QueryByContent(&pipeline_, 0, values, 2), E_INVALIDARG);
  // With valid arguments, the query finally meets the lock.
  EXPECT_EQ(iface_->QueryByContent(&pipeline_, 1, values, 2), WINBIO_E_DATABASE_LOCKED);
  _UnlockDatabase(other);
  CloseHandle(other);
}

// The result set grows past 100 entries: more than 100 live records, and repeated queries.
TEST_F(QueryTest, ResultSetGrowsPastOneHundredEntries) {
  ASSERT_EQ(Create(), S_OK);
  // The 130 records have identities 0 to 129, all finger 1.
  for (std::uint32_t i = 0; i < 130; ++i)
    ASSERT_EQ(Add(GuidIdentity(i), 1, Pattern(8, static_cast<std::uint8_t>(i))), S_OK);
  ASSERT_EQ(iface_->QueryByContent(&pipeline_, 0xFF, nullptr, 0), S_OK);
  // Both queries match all 130 records and append them, giving 260 entries.
  ASSERT_EQ(iface_->QueryByContent(&pipeline_, 1, nullptr, 0), S_OK);
  SIZE_T count = 0;
  EXPECT_EQ(iface_->GetRecordCount(&pipeline_, &count), S_OK);
  EXPECT_EQ(count, 260u);
  const auto records = Walk();
  ASSERT_EQ(records.size(), 260u);
  // The walk visits the entries of the first query and then those of the second, each in file
  // order, so entry i holds identity i % 130.
  for (std::uint32_t i = 0; i < 260; ++i) EXPECT_EQ(records[i].identity.Value.TemplateGuid.Data1, i % 130);
}

TEST_F(QueryTest, CurrentRecordViewHoldsTemplateAndPayload) {
  ASSERT_EQ(Create(), S_OK);
  const Bytes templ = Pattern(1000, 3), payload = {1, 2, 3, 4};
  // GUID 1's record carries a 1000-byte template and a 4-byte payload; GUID 2's record has no
  // payload.
  ASSERT_EQ(Add(GuidIdentity(1), 6, templ, payload), S_OK);
  ASSERT_EQ(Add(GuidIdentity(2), 6, Pattern(5, 4)), S_OK);
  ASSERT_EQ(iface_->QueryByContent(&pipeline_, 6, nullptr, 0), S_OK);
  ASSERT_EQ(iface_->FirstRecord(&pipeline_), S_OK);
  WINBIO_STORAGE_RECORD r{};
  ASSERT_EQ(iface_->GetCurrentRecord(&pipeline_, &r), S_OK);
  EXPECT_EQ(r.SubFactor, 6);
  EXPECT_EQ(r.Identity->Value.TemplateGuid.Data1, 1u);
  EXPECT_EQ(Bytes(r.TemplateBlob, r.TemplateBlob + r.TemplateBlobSize), templ);
  ASSERT_NE(r.PayloadBlob, nullptr);
  EXPECT_EQ(Bytes(r.PayloadBlob, r.PayloadBlob + r.PayloadBlobSize), payload);
  const PWINBIO_IDENTITY identity = r.Identity;
  ASSERT_EQ(iface_->NextRecord(&pipeline_), S_OK);
  ASSERT_EQ(iface_->GetCurrentRecord(&pipeline_, &r), S_OK);
  // A record without a payload gives a null payload pointer and a size of 0.
  EXPECT_EQ(r.PayloadBlob, nullptr);
  EXPECT_EQ(r.PayloadBlobSize, 0u);
  // The identity of an earlier view stays valid until the result set is emptied.
  EXPECT_EQ(identity->Value.TemplateGuid.Data1, 1u);
}

// A walk reads every record into the same two buffers of the view: none is freed (nor zero-filled anew) from one
// record to the next, nor from one walk to the next. Ending the view zeroes them; closing the database frees
// them, zeroed.
std::vector<Bytes>* g_freed = nullptr;
// Copies each released buffer's bytes into g_freed, so the test can check their size and contents
// afterwards; while g_freed is null, releases are ignored.
void RecordFreed(const BYTE* data, size_t size) {
  if (g_freed) g_freed->emplace_back(data, data + size);
}

TEST_F(QueryTest, WalksReuseTheViewsBuffersWhichAreZeroedWhenTheViewEnds) {
  ASSERT_EQ(Create(), S_OK);
  // The 20000-byte templates make the view's buffers large enough to tell apart from other
  // released buffers.
  for (std::uint8_t i = 1; i <= 4; ++i) ASSERT_EQ(Add(GuidIdentity(i), 1, Pattern(20000, i), Pattern(4, i)), S_OK);
  std::vector<Bytes> freed;
  g_freed = &freed;
  g_bufferReleaseHook = RecordFreed;
  auto large = [&] {
    size_t n = 0;
    // Counts the released buffers of at least 20000 bytes, meaning those big enough to hold a
    // template.
    for (const Bytes& b : freed) n += b.size() >= 20000;
    return n;
  };
  for (int walk = 0; walk < 2; ++walk) {
    ASSERT_EQ(iface_->QueryByContent(&pipeline_, WINBIO_SUBTYPE_ANY, nullptr, 0), S_OK);
    const std::vector<RecordView> records = Walk();
    ASSERT_EQ(records.size(), 4u);
    for (std::uint8_t i = 1; i <= 4; ++i) EXPECT_EQ(records[i - 1].templ, Pattern(20000, i));
    // Clearing the context ends the view, and the checks below find both context buffers
    // zero-filled but not yet released.
    ASSERT_EQ(iface_->ClearContext(&pipeline_), S_OK);
    const auto* context = pipeline_.StorageContext;
    EXPECT_EQ(Bytes(context->recordData.data(), context->recordData.data() + context->recordData.size()),
              Bytes(context->recordData.size(), 0));
    EXPECT_EQ(Bytes(context->templateCopy.data(), context->templateCopy.data() + context->templateCopy.size()),
              Bytes(context->templateCopy.size(), 0));
  }
  // No large buffer was released across the two walks and clears, so the same buffers were reused.
  EXPECT_EQ(large(), 0u);
  ASSERT_EQ(Close(), S_OK);
  g_bufferReleaseHook = nullptr;
  g_freed = nullptr;
  // Closing the database releases the large buffers, and every buffer released must already be
  // zeroed.
  EXPECT_GE(large(), 2u);  // the record data and the template copy (and the purge's record buffers)
  for (const Bytes& b : freed) EXPECT_EQ(b, Bytes(b.size(), 0));
}

}  // namespace

}  // namespace context_test

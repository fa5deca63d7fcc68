// The database file layout: the golden empty database, record layout with and without index values and payload,
// the sibling paths of the purge and the rollback record, and the zeroing of buffers that held secrets.
#include <openssl/sha.h>

#include <cstring>

#include "src/storage_context.h"
#include "storage_adapter/testing/storage_test_support.h"

namespace format_test {

using namespace storetest;

namespace {

using namespace kqstore;

Bytes Sha256Of(const Bytes& bytes, size_t from, size_t to) {
  Bytes digest(SHA256_DIGEST_LENGTH);
  SHA256(bytes.data() + from, to - from, digest.data());
  return digest;
}

// The plain integrity record of a file, unprotected independently of the adapter.
Bytes PlainBlock(const Bytes& file) {
  const std::uint32_t length = U32At(file, 0);
  EXPECT_LE(length, 1020u);
  Bytes blob(file.begin() + 4, file.begin() + 4 + length);
  DATA_BLOB in{length, blob.data()};
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out)) return {};
  Bytes plain(out.pbData, out.pbData + out.cbData);
  LocalFree(out.pbData);
  return plain;
}

using FormatTest = StorageTest;

TEST_F(FormatTest, EmptyDatabaseIsTheGolden1104Bytes) {
  ASSERT_EQ(Create(3), S_OK);
  ASSERT_EQ(Close(), S_OK);  // nothing to purge: the file stays as created
  const Bytes file = FileBytes();
  ASSERT_EQ(file.size(), 1104u);

  Bytes header(80, 0);
  std::memcpy(&header[0], &kFormatId, 16);
  header[16] = 1;  // major 1, minor 0
  header[24] = 3;  // index element count
  header[32] = 8;  // fingerprint factor
  std::memcpy(&header[36], &kDatabaseId, 16);
  header[56] = 1104 & 0xFF;  // end offset
  header[57] = 1104 >> 8;
  EXPECT_EQ(Bytes(file.begin() + 1024, file.end()), header);

  const std::uint32_t length = U32At(file, 0);
  ASSERT_GT(length, 0u);
  ASSERT_LE(length, 1020u);
  EXPECT_EQ(Bytes(file.begin() + 4 + length, file.begin() + 1024), Bytes(1020 - length, 0));

  const Bytes plain = PlainBlock(file);
  ASSERT_EQ(plain.size(), 72u);
  EXPECT_EQ(Bytes(plain.begin(), plain.begin() + 32), Bytes(32, 0));
  EXPECT_EQ(Bytes(plain.begin() + 32, plain.begin() + 64), Sha256Of(file, 1024, 1104));
  EXPECT_EQ(U64At(plain, 64), 32u);

  log_.clear();
  EXPECT_EQ(Open(), S_OK);
  EXPECT_TRUE(LogHas("File check success!"));
}

TEST_F(FormatTest, RecordWithoutIndexOrPayloadEndsAfterItsTemplate) {
  ASSERT_EQ(Create(0), S_OK);
  const WINBIO_IDENTITY id = GuidIdentity(0xABCD);
  const Bytes templ = Pattern(37, 5);
  ASSERT_EQ(Add(id, 2, templ), S_OK);
  const Bytes file = FileBytes();
  ASSERT_EQ(file.size(), 1104u + 152 + 37);
  const size_t r = 1104;
  EXPECT_EQ(U32At(file, r + 0), 0u);
  EXPECT_EQ(U64At(file, r + 8), 152u + 37);
  EXPECT_EQ(std::memcmp(&file[r + 16], &id, sizeof(id)), 0);
  EXPECT_EQ(file[r + 92], 2);
  EXPECT_EQ(U64At(file, r + 104), 0u);
  EXPECT_EQ(U64At(file, r + 120), 37u);
  EXPECT_EQ(U64At(file, r + 136), 0u);
  EXPECT_EQ(U64At(file, r + 144), 37u);
  EXPECT_EQ(Bytes(file.begin() + r + 152, file.end()), templ);
  EXPECT_EQ(U64At(file, 1024 + 56), file.size());
  EXPECT_EQ(U64At(file, 1024 + 64), 1u);
  const Bytes plain = PlainBlock(file);
  ASSERT_EQ(plain.size(), 72u);
  EXPECT_EQ(Bytes(plain.begin() + 32, plain.begin() + 64), Sha256Of(file, 1024, file.size()));
}

TEST_F(FormatTest, IndexValuesSitBetweenHeaderAndTemplateAndReadBack) {
  ASSERT_EQ(Create(2), S_OK);
  const Bytes templ = Pattern(10, 1), payload = Pattern(4, 9);
  ASSERT_EQ(Add(GuidIdentity(7), 3, templ, payload, {0x01020304, 0xA0B0C0D0}), S_OK);
  const Bytes file = FileBytes();
  const size_t r = 1104;
  EXPECT_EQ(U64At(file, r + 8), 152u + 8 + 10 + 4);
  EXPECT_EQ(U64At(file, r + 104), 2u);
  EXPECT_EQ(U32At(file, r + 152), 0x01020304u);
  EXPECT_EQ(U32At(file, r + 156), 0xA0B0C0D0u);
  EXPECT_EQ(Bytes(file.begin() + r + 160, file.begin() + r + 170), templ);
  EXPECT_EQ(Bytes(file.begin() + r + 170, file.end()), payload);

  std::vector<ULONG> query{0x01020304, 0xA0B0C0D0};
  ASSERT_EQ(iface_->QueryByContent(&pipeline_, 3, query.data(), 2), S_OK);
  const auto records = Walk();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].index, (std::vector<ULONG>{0x01020304, 0xA0B0C0D0}));
  EXPECT_EQ(records[0].templ, templ);
  EXPECT_EQ(records[0].payload, payload);
}

// The companion files (rollback record, purge's temporary file) carry the database's full name, so that x.dat,
// x.bin and x never share one.
TEST(SiblingPathTest, AppendsToTheFullName) {
  struct Case {
    std::u16string database;
    std::u16string expected;
  };
  const std::u16string longName = u"C:\\" + std::u16string(251, u'a') + u".dat";  // 258 characters
  const Case cases[] = {
      {u"C:\\db\\x.dat", u"C:\\db\\x.dat.tmp"},
      {u"C:\\db\\x.bin", u"C:\\db\\x.bin.tmp"},
      {u"C:\\db\\x", u"C:\\db\\x.tmp"},
      {u"C:\\db\\x.tmp", u"C:\\db\\x.tmp.tmp"},  // never the database itself
      {u"x", u"x.tmp"},
      {u"", u""},
      {longName.substr(0, 255), longName.substr(0, 255) + u".tmp"},  // 259 characters: fits
      {longName.substr(0, 256), u""},                                // appending would pass the path limit
  };
  for (const Case& c : cases) EXPECT_EQ(SiblingPath(c.database, u".tmp"), c.expected) << plat::ToUtf8(c.database);
}

// Every buffer that held a template, a digest or a protected block is zero when it is freed.
std::vector<Bytes>* g_released = nullptr;
void RecordRelease(const BYTE* data, size_t size) {
  if (g_released) g_released->emplace_back(data, data + size);
}

TEST_F(FormatTest, BuffersAreZeroedBeforeTheyAreFreed) {
  std::vector<Bytes> released;
  g_released = &released;
  g_bufferReleaseHook = RecordRelease;
  const Bytes templ = Pattern(300, 77);
  ASSERT_EQ(Create(0), S_OK);
  ASSERT_EQ(Add(GuidIdentity(1), 1, templ, Pattern(4, 1)), S_OK);
  ASSERT_EQ(LiveRecords().size(), 1u);
  ASSERT_EQ(Close(), S_OK);
  g_bufferReleaseHook = nullptr;
  g_released = nullptr;

  size_t templateSized = 0;
  for (const Bytes& b : released) {
    EXPECT_EQ(b, Bytes(b.size(), 0));
    if (b.size() >= templ.size()) ++templateSized;
  }
  // The template copy, the record buffer, the record view and the purge's copy at least.
  EXPECT_GE(templateSized, 4u);
}

}  // namespace

}  // namespace format_test

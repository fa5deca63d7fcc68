// CNG hashes against the published SHA-256 and HMAC-SHA-256 vectors, the AES-CBC key against the published CBC
// vector, random bytes, and data protection: round trip, another key, changed blobs, key file rules.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/scratch_root.h"
#include "platform/testing.h"
#include "platform/testing_io.h"
#include "platform/windows.h"

namespace crypto_test {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads two hex digits at a time, so an odd trailing digit is dropped: "abc" gives the single byte
// 0xab. A pair that is not hex makes std::stoi throw.
Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Writes the high nibble first, in lower case, so results compare directly with the lower-case
// digests below: 0xA5 becomes "a5".
std::string ToHex(const Bytes& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// The string's characters without its terminating zero, so "abc" hashes as three bytes.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Hashes the message in chunks of at most `chunk` bytes, as the database digest does; an empty key is a plain
// SHA-256.
std::string Digest(const Bytes& key, const Bytes& message, std::size_t chunk = 4096) {
  // Failures are reported with EXPECT rather than ASSERT because ASSERT can only be used in
  // functions returning void; a failed step lets the later calls run and shows up as a wrong
  // digest.
  BCRYPT_ALG_HANDLE alg = nullptr;
  // The key decides both the provider flag and whether a secret reaches BCryptCreateHash; passing
  // a key to a plain hash is refused (see RefusesWrongUse).
  const bool hmac = !key.empty();
  EXPECT_EQ(BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, MS_PRIMITIVE_PROVIDER,
                                        hmac ? BCRYPT_ALG_HANDLE_HMAC_FLAG : 0),
            STATUS_SUCCESS);
  // got receives the number of bytes each property query wrote, which must be the size of one
  // ULONG.
  ULONG objectLength = 0, digestLength = 0, got = 0;
  EXPECT_EQ(
      BCryptGetProperty(alg, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&objectLength), sizeof(ULONG), &got, 0),
      STATUS_SUCCESS);
  EXPECT_EQ(got, sizeof(ULONG));
  EXPECT_EQ(BCryptGetProperty(alg, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&digestLength), sizeof(ULONG), &got, 0),
            STATUS_SUCCESS);
  EXPECT_EQ(digestLength, 32u);
  // Caller-supplied memory for the hash object, sized by the provider; it lives until the hash is
  // destroyed below.
  Bytes object(objectLength);
  BCRYPT_HASH_HANDLE hash = nullptr;
  // A copy, because BCryptCreateHash takes a non-const pointer and key is const; the message is
  // copied at 391 for the same reason.
  Bytes secret = key;
  EXPECT_EQ(BCryptCreateHash(alg, &hash, object.data(), objectLength, hmac ? secret.data() : nullptr,
                             static_cast<ULONG>(secret.size()), 0),
            STATUS_SUCCESS);
  Bytes data = message;
  // chunk must be above zero. An empty message skips the loop and finishes with no data. A million
  // bytes in chunks of 4096 gives 244 full calls and one of 576 bytes; the 112-byte message with
  // chunk 7 gives 16 calls, most of them straddling 64-byte block edges.
  for (std::size_t at = 0; at < data.size(); at += chunk) {
    const auto n = static_cast<ULONG>(std::min(chunk, data.size() - at));
    EXPECT_EQ(BCryptHashData(hash, data.data() + at, n, 0), STATUS_SUCCESS);
  }
  Bytes out(digestLength);
  EXPECT_EQ(BCryptFinishHash(hash, out.data(), digestLength, 0), STATUS_SUCCESS);
  // The hash is destroyed before its algorithm provider is closed.
  EXPECT_EQ(BCryptDestroyHash(hash), STATUS_SUCCESS);
  EXPECT_EQ(BCryptCloseAlgorithmProvider(alg, 0), STATUS_SUCCESS);
  return ToHex(out);
}

// Covers an empty message, short and 56-byte messages, the 112-byte message fed 7 bytes at a time,
// and a million repeated bytes.
TEST(Sha256, PublishedVectors) {
  struct Case {
    Bytes message;
    std::size_t chunk;
    const char* digest;
  } cases[] = {
      {{}, 4096, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {Text("abc"), 4096, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {Text("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"), 4096,
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {Text("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstn"
            "opqrstu"),
       7, "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {Bytes(1000000, 'a'), 4096, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    // Tags any failure with the message length, which tells the five cases apart.
    SCOPED_TRACE(c.message.size());
    EXPECT_EQ(Digest({}, c.message, c.chunk), c.digest);
  }
}

// A duplicate carries the data hashed so far: both go on alone to the published digests of their whole messages,
// also from a state in the middle of a 64-byte block.
TEST(Sha256, DuplicateGoesOnFromTheSameState) {
  BCRYPT_ALG_HANDLE alg = nullptr;
  // A null provider name selects the default provider, which must accept SHA-256.
  ASSERT_EQ(BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0), STATUS_SUCCESS);
  BCRYPT_HASH_HANDLE first = nullptr, second = nullptr;
  // No object buffer and length 0: the provider allocates the hash object itself.
  ASSERT_EQ(BCryptCreateHash(alg, &first, nullptr, 0, nullptr, 0, 0), STATUS_SUCCESS);
  Bytes ab = Text("ab");
  ASSERT_EQ(BCryptHashData(first, ab.data(), 2, 0), STATUS_SUCCESS);
  // Duplicated after two bytes, in the middle of the first 64-byte block, so the copy must carry
  // the partial block as well as the length.
  ASSERT_EQ(BCryptDuplicateHash(first, &second, nullptr, 0, 0), STATUS_SUCCESS);
  // "abc" and "abcdbcde...nopq" share "ab", then "c".
  Bytes c = Text("c"), rest = Text(std::string("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq").substr(3));
  ASSERT_EQ(BCryptHashData(first, c.data(), 1, 0), STATUS_SUCCESS);
  ASSERT_EQ(BCryptHashData(second, c.data(), 1, 0), STATUS_SUCCESS);
  ASSERT_EQ(BCryptHashData(second, rest.data(), static_cast<ULONG>(rest.size()), 0), STATUS_SUCCESS);
  Bytes d1(32), d2(32);
  ASSERT_EQ(BCryptFinishHash(first, d1.data(), 32, 0), STATUS_SUCCESS);
  ASSERT_EQ(BCryptFinishHash(second, d2.data(), 32, 0), STATUS_SUCCESS);
  EXPECT_EQ(ToHex(d1), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(ToHex(d2), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  BCRYPT_HASH_HANDLE third = nullptr;
  // Once finished, a hash can no longer be duplicated, and the refusal reports
  // STATUS_INVALID_HANDLE.
  EXPECT_EQ(BCryptDuplicateHash(first, &third, nullptr, 0, 0), STATUS_INVALID_HANDLE) << "a finished hash";
  EXPECT_EQ(BCryptDestroyHash(first), STATUS_SUCCESS);
  EXPECT_EQ(BCryptDestroyHash(second), STATUS_SUCCESS);
  EXPECT_EQ(BCryptCloseAlgorithmProvider(alg, 0), STATUS_SUCCESS);
}

TEST(HmacSha256, Rfc4231Vectors) {
  Bytes key4;
  // A key of the 25 bytes 1, 2, ..., 25.
  for (int i = 1; i <= 25; ++i) key4.push_back(static_cast<std::uint8_t>(i));
  struct Case {
    Bytes key;
    Bytes data;
    const char* mac;
  } cases[] = {
      {Bytes(20, 0x0b), Text("Hi There"), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {Text("Jefe"), Text("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {Bytes(20, 0xaa), Bytes(50, 0xdd), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {key4, Bytes(50, 0xcd), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {Bytes(131, 0xaa), Text("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {Bytes(131, 0xaa),
       Text("This is a test using a larger than block-size key and a larger than block-size data. The key needs to "
            "be hashed before being used by the HMAC algorithm."),
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  // Numbers the cases from 1 so a failing trace names its row.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(++n);
    EXPECT_EQ(Digest(c.key, c.data), c.mac);
  }
}

// Unknown algorithm and unknown provider names both fail with STATUS_NOT_FOUND and leave alg null;
// only the default or primitive provider is accepted.
TEST(Cng, RefusesWrongUse) {
  BCRYPT_ALG_HANDLE alg = nullptr;
  EXPECT_EQ(BCryptOpenAlgorithmProvider(&alg, u"MD5", nullptr, 0), STATUS_NOT_FOUND);
  EXPECT_EQ(BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, u"Other Provider", 0), STATUS_NOT_FOUND);
  EXPECT_EQ(alg, nullptr);
  ASSERT_EQ(BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0), STATUS_SUCCESS);

  ULONG size = 0;
  // With a null buffer the call only reports the size it needs, 4 bytes.
  EXPECT_EQ(BCryptGetProperty(alg, BCRYPT_HASH_LENGTH, nullptr, 0, &size, 0), STATUS_SUCCESS);  // size query
  EXPECT_EQ(size, sizeof(ULONG));
  UCHAR small[2];
  EXPECT_EQ(BCryptGetProperty(alg, BCRYPT_HASH_LENGTH, small, sizeof small, &size, 0), STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(BCryptGetProperty(alg, u"NoSuchProperty", small, sizeof small, &size, 0), STATUS_NOT_SUPPORTED);

  UCHAR secret[4] = {1, 2, 3, 4};
  BCRYPT_HASH_HANDLE hash = nullptr;
  // A secret given to a provider opened without the HMAC flag is rejected.
  EXPECT_EQ(BCryptCreateHash(alg, &hash, nullptr, 0, secret, 4, 0), STATUS_INVALID_PARAMETER);  // plain hash, key
  UCHAR tinyObject[8];
  // Eight bytes are below the object length the provider asks for.
  EXPECT_EQ(BCryptCreateHash(alg, &hash, tinyObject, sizeof tinyObject, nullptr, 0, 0), STATUS_BUFFER_TOO_SMALL);
  ASSERT_EQ(BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0), STATUS_SUCCESS);
  UCHAR digest[32];
  // The output must be exactly the 32-byte digest length; 31 is rejected without finishing, so the
  // call with 32 still succeeds.
  EXPECT_EQ(BCryptFinishHash(hash, digest, 31, 0), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(BCryptFinishHash(hash, digest, 32, 0), STATUS_SUCCESS);
  // A finished hash takes no more data.
  EXPECT_EQ(BCryptHashData(hash, secret, 4, 0), STATUS_INVALID_HANDLE);  // finished
  EXPECT_EQ(BCryptDestroyHash(hash), STATUS_SUCCESS);
  EXPECT_EQ(BCryptDestroyHash(hash), STATUS_INVALID_HANDLE);  // stale
  // An algorithm handle passed where a hash handle is expected is rejected, just as a stale one
  // is.
  EXPECT_EQ(BCryptDestroyHash(alg), STATUS_INVALID_HANDLE);   // wrong kind
  int notAHandle = 0;
  EXPECT_EQ(BCryptHashData(&notAHandle, secret, 4, 0), STATUS_INVALID_HANDLE);
  EXPECT_EQ(BCryptCloseAlgorithmProvider(alg, 0), STATUS_SUCCESS);
}

TEST(Cng, AesKeyDataBlobInCbcMode) {
  // Published CBC-AES128 example: two blocks.
  const Bytes key = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
  const Bytes plain = FromHex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
  const std::string cipher = "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2";

  BCRYPT_ALG_HANDLE alg = nullptr;
  ASSERT_EQ(BCryptOpenAlgorithmProvider(&alg, BCRYPT_AES_ALGORITHM, MS_PRIMITIVE_PROVIDER, 0), STATUS_SUCCESS);
  // The name with its terminating zero, as sizeof gives it.
  EXPECT_EQ(
      BCryptSetProperty(alg, BCRYPT_CHAINING_MODE, (PUCHAR)BCRYPT_CHAIN_MODE_CBC, sizeof(BCRYPT_CHAIN_MODE_CBC), 0),
      STATUS_SUCCESS);
  // ECB is named with its terminating zero, the same way as the CBC name above, so the refusal
  // comes from the mode itself and not from a bad length.
  std::u16string ecb(u"ChainingModeECB");
  EXPECT_EQ(BCryptSetProperty(alg, BCRYPT_CHAINING_MODE, reinterpret_cast<PUCHAR>(ecb.data()),
                              static_cast<ULONG>((ecb.size() + 1) * sizeof(char16_t)), 0),
            STATUS_NOT_SUPPORTED);
  ULONG objectLength = 0, got = 0;
  // 4 is the size of the ULONG being read.
  ASSERT_EQ(BCryptGetProperty(alg, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&objectLength), 4, &got, 0),
            STATUS_SUCCESS);

  // A 64-byte blob buffer: header, 16 key bytes, then unused room.
  Bytes blob(64, 0);
  // The header is followed directly by the key bytes; the 64-byte input length covers more than
  // header plus key, and the import must accept that.
  BCRYPT_KEY_DATA_BLOB_HEADER header{BCRYPT_KEY_DATA_BLOB_MAGIC, BCRYPT_KEY_DATA_BLOB_VERSION1, 16};
  std::memcpy(blob.data(), &header, sizeof header);
  std::memcpy(blob.data() + sizeof header, key.data(), key.size());
  Bytes keyObject(objectLength);
  BCRYPT_KEY_HANDLE k = nullptr;
  // The key object buffer is sized from BCRYPT_OBJECT_LENGTH and must outlive k.
  ASSERT_EQ(BCryptImportKey(alg, nullptr, BCRYPT_KEY_DATA_BLOB, &k, keyObject.data(), objectLength, blob.data(), 64, 0),
            STATUS_SUCCESS);

  Bytes iv = FromHex("000102030405060708090a0b0c0d0e0f");
  Bytes in = plain, out(32);
  ULONG written = 0;
  // The IV buffer is updated in place to the chaining value, which the check at 546 reads.
  ASSERT_EQ(BCryptEncrypt(k, in.data(), 32, nullptr, iv.data(), 16, out.data(), 32, &written, 0), STATUS_SUCCESS);
  EXPECT_EQ(written, 32u);
  EXPECT_EQ(ToHex(out), cipher);
  EXPECT_EQ(ToHex(iv), cipher.substr(32));  // chaining value: the last ciphertext block

  // Reset, because the encryption above replaced the IV with the last ciphertext block.
  iv = FromHex("000102030405060708090a0b0c0d0e0f");
  Bytes back(32);
  ASSERT_EQ(BCryptDecrypt(k, out.data(), 32, nullptr, iv.data(), 16, back.data(), 32, &written, 0), STATUS_SUCCESS);
  EXPECT_EQ(back, plain);
  // Without BCRYPT_BLOCK_PADDING only multiples of 16 bytes are accepted.
  EXPECT_EQ(BCryptEncrypt(k, in.data(), 31, nullptr, iv.data(), 16, out.data(), 32, &written, 0),
            STATUS_INVALID_BUFFER_SIZE);  // no padding: whole blocks only
  // A null output buffer makes this a size query: 31 bytes padded round up to 32.
  EXPECT_EQ(BCryptEncrypt(k, in.data(), 31, nullptr, iv.data(), 16, nullptr, 0, &written, BCRYPT_BLOCK_PADDING),
            STATUS_SUCCESS);
  EXPECT_EQ(written, 32u);  // padded size
  EXPECT_EQ(BCryptDestroyKey(k), STATUS_SUCCESS);

  // Blobs that describe no AES key.
  struct Bad {
    // Rows in order: wrong magic, version 2, a 20-byte key that is no AES size, a 32-byte key
    // declared but only 40 input bytes against 12 of header plus 32 of key, and 8 bytes that do
    // not even hold the header.
    ULONG magic, version, keySize, inputSize;
  } bads[] = {{0x12345678, 1, 16, 64},
              {BCRYPT_KEY_DATA_BLOB_MAGIC, 2, 16, 64},
              {BCRYPT_KEY_DATA_BLOB_MAGIC, 1, 20, 64},
              {BCRYPT_KEY_DATA_BLOB_MAGIC, 1, 32, 40},
              {BCRYPT_KEY_DATA_BLOB_MAGIC, 1, 16, 8}};
  for (const auto& b : bads) {
    BCRYPT_KEY_DATA_BLOB_HEADER h{b.magic, b.version, b.keySize};
    std::memcpy(blob.data(), &h, sizeof h);
    // k still holds the value of the key destroyed at 557, so the check after each call shows that
    // a failed import stores null in it.
    EXPECT_EQ(BCryptImportKey(alg, nullptr, BCRYPT_KEY_DATA_BLOB, &k, nullptr, 0, blob.data(), b.inputSize, 0),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(k, nullptr);
  }
  EXPECT_EQ(BCryptCloseAlgorithmProvider(alg, 0), STATUS_SUCCESS);
}

TEST(Cng, GenRandom) {
  UCHAR a[32] = {}, b[32] = {};
  ASSERT_EQ(BCryptGenRandom(nullptr, a, sizeof a, BCRYPT_USE_SYSTEM_PREFERRED_RNG), STATUS_SUCCESS);
  ASSERT_EQ(BCryptGenRandom(nullptr, b, sizeof b, BCRYPT_USE_SYSTEM_PREFERRED_RNG), STATUS_SUCCESS);
  // Two 32-byte draws that are equal would point to a fixed or repeating source.
  EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
  // With no algorithm handle, the system-preferred flag is required.
  EXPECT_EQ(BCryptGenRandom(nullptr, a, sizeof a, 0), STATUS_INVALID_PARAMETER);
}

// ---- Data protection ----

class Protection : public ::testing::Test {
 protected:
  // The keys subfolder does not exist yet; the first protection creates it and the user's key
  // file, whose modes the round-trip test checks.
  void SetUp() override { plat::SetProtectionKeyFolder(keysA() + "/keys"); }
  void TearDown() override { plat::SetProtectionKeyFolder(""); }

  // The input is copied because DATA_BLOB holds a non-const pointer; entropy is passed only when
  // non-empty, so an empty vector means no entropy at all.
  static Bytes Protect(const Bytes& plain, DWORD flags = CRYPTPROTECT_UI_FORBIDDEN, Bytes entropy = {}) {
    Bytes in = plain;
    DATA_BLOB dataIn{static_cast<DWORD>(in.size()), in.data()};
    DATA_BLOB ent{static_cast<DWORD>(entropy.size()), entropy.data()};
    DATA_BLOB out{};
    EXPECT_TRUE(CryptProtectData(&dataIn, nullptr, entropy.empty() ? nullptr : &ent, nullptr, nullptr, flags, &out))
        << GetLastError();
    Bytes blob(out.pbData, out.pbData + out.cbData);
    // LocalFree returns null on success, so the blob must have come from a LocalAlloc-compatible
    // allocation.
    EXPECT_EQ(LocalFree(out.pbData), nullptr);
    return blob;
  }

  // The plain bytes, or the Win32 error of a refused blob.
  static bool Unprotect(Bytes blob, Bytes* plain, DWORD* error, Bytes entropy = {}) {
    DATA_BLOB in{static_cast<DWORD>(blob.size()), blob.data()};
    DATA_BLOB ent{static_cast<DWORD>(entropy.size()), entropy.data()};
    // Preset to a non-null pointer and a non-zero size so a refused blob must visibly clear both
    // fields.
    DATA_BLOB out{123, reinterpret_cast<BYTE*>(&in)};
    // Also preset to non-null: the call must store null, since protected blobs carry no
    // description.
    LPWSTR description = reinterpret_cast<LPWSTR>(&in);
    const BOOL ok = CryptUnprotectData(&in, &description, entropy.empty() ? nullptr : &ent, nullptr, nullptr, 0, &out);
    EXPECT_EQ(description, nullptr);
    if (!ok) {
      *error = GetLastError();
      EXPECT_EQ(out.pbData, nullptr);
      EXPECT_EQ(out.cbData, 0u);
      return false;
    }
    plain->assign(out.pbData, out.pbData + out.cbData);
    LocalFree(out.pbData);
    return true;
  }

  // Two key folders under one scratch folder: the keys of the test and those of another user.
  std::string keysA() const { return (scratch_.path() / "a").string(); }
  std::string keysB() const { return (scratch_.path() / "b").string(); }
  plat::ScratchRoot scratch_{"fp-protection"};
};

TEST_F(Protection, RoundTripOfTheIntegrityRecordFitsTheBlock) {
  // 72 bytes of i * 7 modulo 256, so every byte differs from its neighbours.
  Bytes record(72);
  for (std::size_t i = 0; i < record.size(); ++i) record[i] = static_cast<std::uint8_t>(i * 7);
  const Bytes blob = Protect(record);
  EXPECT_LE(blob.size(), 1020u);
  // The record's last 40 bytes must not appear anywhere in the blob.
  EXPECT_EQ(std::search(blob.begin(), blob.end(), record.begin() + 32, record.end()), blob.end());  // sealed
  Bytes plain;
  DWORD error = 0;
  ASSERT_TRUE(Unprotect(blob, &plain, &error));
  EXPECT_EQ(plain, record);
  // Protecting the same record twice must give different blobs.
  EXPECT_NE(Protect(record), blob);  // a fresh nonce each time

  // Empty data and machine scope round-trip too.
  ASSERT_TRUE(Unprotect(Protect({}), &plain, &error));
  EXPECT_TRUE(plain.empty());
  ASSERT_TRUE(Unprotect(Protect(record, CRYPTPROTECT_LOCAL_MACHINE), &plain, &error));
  EXPECT_EQ(plain, record);

  // The key file is private to the user.
  struct stat st {};
  // The key file is named after the effective user id, under the keys folder.
  ASSERT_EQ(::stat((keysA() + "/keys/user-" + std::to_string(::geteuid()) + ".key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((keysA() + "/keys").c_str(), &st), 0);
  // Only the group and other bits are checked for the folder; the owner's bits are left open.
  EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST_F(Protection, BlobOfAnotherKeyIsRefused) {
  const Bytes blob = Protect(Bytes(72, 0x5A));
  // Unprotecting with another key folder is refused with ERROR_INVALID_DATA, not with a
  // missing-file error.
  plat::SetProtectionKeyFolder(keysB());
  Bytes plain;
  DWORD error = 0;
  EXPECT_FALSE(Unprotect(blob, &plain, &error));
  EXPECT_EQ(error, ERROR_INVALID_DATA);
  plat::SetProtectionKeyFolder(keysA() + "/keys");
  EXPECT_TRUE(Unprotect(blob, &plain, &error));  // the first key still opens it
}

TEST_F(Protection, ChangedTruncatedOrOtherEntropyBlobsAreRefused) {
  const Bytes blob = Protect(Bytes(72, 0x11), CRYPTPROTECT_UI_FORBIDDEN, Text("salt"));
  Bytes plain;
  DWORD error = 0;
  ASSERT_TRUE(Unprotect(blob, &plain, &error, Text("salt")));
  // Each byte of the blob is changed by one bit in turn, header included; every change must be
  // refused.
  for (std::size_t i = 0; i < blob.size(); ++i) {
    Bytes changed = blob;
    changed[i] ^= 0x01;
    EXPECT_FALSE(Unprotect(changed, &plain, &error, Text("salt"))) << "byte " << i;
    EXPECT_EQ(error, ERROR_INVALID_DATA);
  }
  // Truncations to nothing, 8 bytes, 35 bytes and one byte short of the whole blob are all
  // refused.
  for (std::size_t n : {std::size_t{0}, std::size_t{8}, std::size_t{35}, blob.size() - 1}) {
    EXPECT_FALSE(
        Unprotect(Bytes(blob.begin(), blob.begin() + static_cast<std::ptrdiff_t>(n)), &plain, &error, Text("salt")))
        << n;
  }
  EXPECT_FALSE(Unprotect(blob, &plain, &error));                // entropy missing
  EXPECT_FALSE(Unprotect(blob, &plain, &error, Text("salT")));  // other entropy
}

TEST_F(Protection, KeyFileThatOthersCanReadIsNotUsed) {
  const Bytes blob = Protect(Bytes(8, 1));
  const std::string key = keysA() + "/keys/user-" + std::to_string(::geteuid()) + ".key";
  // A key file readable by group or others is refused with ERROR_ACCESS_DENIED even though it is
  // intact.
  ASSERT_EQ(::chmod(key.c_str(), 0644), 0);
  Bytes plain;
  DWORD error = 0;
  EXPECT_FALSE(Unprotect(blob, &plain, &error));
  EXPECT_EQ(error, ERROR_ACCESS_DENIED);
  ASSERT_EQ(::chmod(key.c_str(), 0600), 0);
  { std::ofstream(key, std::ios::app) << "x"; }  // wrong size
  EXPECT_FALSE(Unprotect(blob, &plain, &error));
  EXPECT_EQ(error, ERROR_INVALID_DATA);
}

TEST_F(Protection, BadArguments) {
  DATA_BLOB out{};
  Bytes in(4);
  DATA_BLOB dataIn{4, in.data()};
  DATA_BLOB nullData{4, nullptr};
  // Null input, a null data pointer with a non-zero size, and a null output are all refused; the
  // last error is checked for the first case and for the unprotect call.
  EXPECT_FALSE(CryptProtectData(nullptr, nullptr, nullptr, nullptr, nullptr, 0, &out));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(CryptProtectData(&nullData, nullptr, nullptr, nullptr, nullptr, 0, &out));
  EXPECT_FALSE(CryptProtectData(&dataIn, nullptr, nullptr, nullptr, nullptr, 0, nullptr));
  EXPECT_FALSE(CryptUnprotectData(&nullData, nullptr, nullptr, nullptr, nullptr, 0, &out));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace

}  // namespace crypto_test

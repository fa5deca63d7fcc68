// The hash helpers against the RFC 4231 HMAC-SHA-256 vectors and the FIPS 180-2 SHA-256 examples.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/secure_hash.h"

namespace hash_test {

namespace {

using Bytes = std::vector<UCHAR>;

// Reads two hex digits per byte, so "0b0c" gives {0x0b, 0x0c}; a trailing odd digit is ignored.
Bytes Hex(const std::string& hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<UCHAR>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}
Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }
Bytes Repeat(UCHAR value, std::size_t count) { return Bytes(count, value); }

// The data handed over in pieces of `piece` bytes.
Bytes Digest(const Bytes& key, const Bytes& data, std::size_t piece) {
  kq_hash_t hash{};
  // An empty key passes null and zero, which gives plain SHA-256 as the SHA-256 cases below
  // expect; any other key gives HMAC-SHA-256.
  EXPECT_EQ(kq_hash_init(&hash, key.empty() ? nullptr : key.data(), static_cast<ULONG>(key.size())), S_OK);
  EXPECT_EQ(kq_hash_digest_length(&hash), 32u);
  // Data is split into updates of at most piece bytes: 50 bytes with piece 7 make seven updates of
  // 7 and one of 1. Empty data makes no update call, since a zero-length update is refused.
  for (std::size_t at = 0; at < data.size(); at += piece) {
    const std::size_t n = std::min(piece, data.size() - at);
    EXPECT_EQ(kq_hash_update(&hash, data.data() + at, static_cast<ULONG>(n)), S_OK);
  }
  PUCHAR digest = nullptr;
  ULONG size = 0;
  EXPECT_EQ(kq_hash_finalize(&hash, &digest, &size), S_OK);
  Bytes out(digest, digest + size);
  // Finalize allocates the digest, which must be freed with kq_hash_free_digest; finalize also
  // releases the hash handles, so all three must now be null.
  kq_hash_free_digest(digest);
  EXPECT_EQ(hash.algorithm, nullptr);
  EXPECT_EQ(hash.hash, nullptr);
  EXPECT_EQ(hash.hashObject, nullptr);
  return out;
}

struct Vector {
  const char* name;
  Bytes key;
  Bytes data;
  std::string digest;  // a shorter expected digest compares the leading bytes (truncated output)
};

// Each vector is fed in one piece, in pieces of 7 and byte by byte; the digest must not depend on
// the split.
TEST(HashHelpers, MatchReferenceVectors) {
  const Vector vectors[] = {
      {"RFC 4231 case 1", Repeat(0x0b, 20), Text("Hi There"),
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"RFC 4231 case 2", Text("Jefe"), Text("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"RFC 4231 case 3", Repeat(0xaa, 20), Repeat(0xdd, 50),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {"RFC 4231 case 4", Hex("0102030405060708090a0b0c0d0e0f10111213141516171819"), Repeat(0xcd, 50),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {"RFC 4231 case 5", Repeat(0x0c, 20), Text("Test With Truncation"), "a3b6167473100ee06e0c796c2955552b"},
      {"RFC 4231 case 6", Repeat(0xaa, 131), Text("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"RFC 4231 case 7", Repeat(0xaa, 131),
       Text("This is a test using a larger than block-size key and a larger than block-size data. The key needs to "
            "be hashed before being used by the HMAC algorithm."),
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
      {"SHA-256 abc", {}, Text("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"SHA-256 two blocks",
       {},
       Text("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const Vector& v : vectors) {
    const Bytes expected = Hex(v.digest);
    for (std::size_t piece : {std::size_t{1000}, std::size_t{7}, std::size_t{1}}) {
      const Bytes digest = Digest(v.key, v.data, piece);
      // The helper always yields 32 bytes; a truncated vector such as case 5 checks only the first
      // 16.
      ASSERT_EQ(digest.size(), 32u) << v.name;
      EXPECT_EQ(Bytes(digest.begin(), digest.begin() + expected.size()), expected) << v.name << " / " << piece;
    }
  }
}

TEST(HashHelpers, RefuseBadArgumentsAndAlwaysRelease) {
  kq_hash_t hash{};
  const UCHAR key[4] = {1, 2, 3, 4};
  // Init refuses a null hash, a key with zero length and a null key with a nonzero length, and a
  // hash left uninitialised reports a digest length of 0.
  EXPECT_EQ(kq_hash_init(nullptr, nullptr, 0), E_INVALIDARG);
  EXPECT_EQ(kq_hash_init(&hash, key, 0), E_INVALIDARG);
  EXPECT_EQ(kq_hash_init(&hash, nullptr, 4), E_INVALIDARG);
  EXPECT_EQ(kq_hash_digest_length(&hash), 0u);

  ASSERT_EQ(kq_hash_init(&hash, key, sizeof key), S_OK);
  // Update refuses null data, zero length and a null hash.
  EXPECT_EQ(kq_hash_update(&hash, nullptr, 3), E_INVALIDARG);
  EXPECT_EQ(kq_hash_update(&hash, key, 0), E_INVALIDARG);
  EXPECT_EQ(kq_hash_update(nullptr, key, 1), E_INVALIDARG);
  PUCHAR digest = nullptr;
  ULONG size = 0;
  EXPECT_EQ(kq_hash_finalize(&hash, &digest, nullptr), E_INVALIDARG);  // released all the same
  EXPECT_EQ(hash.hash, nullptr);
  EXPECT_EQ(hash.algorithm, nullptr);

  // A null key with zero length is the accepted way to ask for plain SHA-256.
  ASSERT_EQ(kq_hash_init(&hash, nullptr, 0), S_OK);
  EXPECT_EQ(kq_hash_finalize(&hash, nullptr, nullptr), S_OK);  // release only
  EXPECT_EQ(hash.hashObject, nullptr);
  EXPECT_EQ(size, 0u);
}

}  // namespace

}  // namespace hash_test

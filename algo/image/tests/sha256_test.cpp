// SHA-256 against the standard's test vectors, and the incremental form against the one-call form
// whatever the pieces.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "image/vx_sha256.h"
#include "image/vx_test_hooks.h"
#include "test_support/vx_test.h"

namespace sha256_test {

std::string Hex(const uint8_t* d) {
  static const char* kDigits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < VX_SHA256_BYTES; ++i) {
    s += kDigits[d[i] >> 4];
    s += kDigits[d[i] & 15];
  }
  return s;
}

std::string DigestOf(const std::string& text) {
  uint8_t d[VX_SHA256_BYTES];
  VxSha256Of(text.data(), text.size(), d);
  return Hex(d);
}

TEST(Sha256Test, StandardVectors) {
  // FIPS 180-4 examples and the NIST short-message vectors (empty, 448 and 896 bits), and one
  // message whose padding takes a block of its own (55 and 56 bytes on either side of it).
  const struct {
    std::string text;
    const char* digest;
  } kCases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrst"
       "u",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
  };
  // Both forms: the processor's SHA instructions where it has them, and the plain rounds.
  vxtest::ForEachIsa([&] {
    for (const auto& c : kCases) EXPECT_EQ(DigestOf(c.text), c.digest) << c.text.size() << " bytes";
    // A million 'a's, fed in uneven pieces.
    VxSha256 h;
    const std::string piece(997, 'a');
    size_t fed = 0;
    while (fed < 1000000) {
      const size_t n = std::min(piece.size(), 1000000 - fed);
      h.Update(piece.data(), n);
      fed += n;
    }
    uint8_t d[VX_SHA256_BYTES];
    h.Final(d);
    EXPECT_EQ(Hex(d), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  });
}

TEST(Sha256Test, PiecesGiveTheOneCallDigest) {
  std::mt19937 gen(5);
  std::vector<uint8_t> data(1500);
  for (auto& b : data) b = static_cast<uint8_t>(gen());
  for (size_t size : {size_t{0}, size_t{1}, size_t{63}, size_t{64}, size_t{65}, size_t{1153}, data.size()}) {
    uint8_t whole[VX_SHA256_BYTES], plain[VX_SHA256_BYTES];
    VxSha256Of(data.data(), size, whole);
    VxTestLimitIsaForms(0);
    VxSha256Of(data.data(), size, plain);
    VxTestLimitIsaForms(~0u);
    EXPECT_EQ(Hex(plain), Hex(whole)) << size << " bytes: the two forms";
    for (size_t step : {size_t{1}, size_t{7}, size_t{64}, size_t{100}}) {
      VxSha256 h;
      for (size_t at = 0; at < size; at += step) h.Update(data.data() + at, std::min(step, size - at));
      uint8_t d[VX_SHA256_BYTES];
      h.Final(d);
      EXPECT_EQ(Hex(d), Hex(whole)) << size << " bytes in pieces of " << step;
    }
  }
}

}  // namespace sha256_test

// The certificate blocks of the secure connection.
#include "src/kq_secure_certs.h"

#include <array>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

namespace {

// A placeholder: a DER sequence header of the block's length, then bytes from a fixed xorshift sequence.
std::vector<uint8_t> placeholder(std::size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  const std::size_t body = size - 4;
  bytes[0] = 0x30;
  bytes[1] = 0x82;
  bytes[2] = static_cast<uint8_t>(body >> 8);
  bytes[3] = static_cast<uint8_t>(body & 0xFF);
  uint32_t x = seed;
  for (std::size_t i = 4; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    bytes[i] = static_cast<uint8_t>(x);
  }
  return bytes;
}

struct Blocks {
  std::mutex mutex;
  // One mutex guards both blocks, and the array starts out holding the placeholders, so a block
  // exists before any load.
  std::array<std::vector<uint8_t>, 2> data{placeholder(KQ_CERT1_SIZE, 0x9E3779B9u),
                                           placeholder(KQ_CERT2_SIZE, 0x85EBCA6Bu)};
};
Blocks& blocks() {
  static Blocks b;
  return b;
}

// Reads the whole file and accepts it only when it has exactly size bytes; out is assigned only on
// success, so a failed read leaves the caller's vector as it was.
bool readFile(const std::string& path, std::size_t size, std::vector<uint8_t>& out, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    if (error) *error = "cannot open " + path;
    return false;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (bytes.size() != size) {
    if (error)
      *error = path + " holds " + std::to_string(bytes.size()) + " bytes, " + std::to_string(size) + " expected";
    return false;
  }
  out = std::move(bytes);
  return true;
}

}  // namespace

std::span<const uint8_t> kq_secure_cert_block(int index) {
  std::lock_guard<std::mutex> lock(blocks().mutex);
  // Any index other than 0 selects block 1, so 1, -1 or 5 all give the 1114-byte block. The span
  // points into the stored vector, which a later load or reset replaces.
  return blocks().data[index == 0 ? 0 : 1];
}

bool kq_secure_certs_load(const std::string& first, const std::string& second, std::string* error) {
  std::vector<uint8_t> a;
  std::vector<uint8_t> b;
  // Both files are read into locals first. The short-circuit stops at the first failure, whose
  // message goes to error, and the shared blocks are replaced only after both reads pass.
  if (!readFile(first, KQ_CERT1_SIZE, a, error) || !readFile(second, KQ_CERT2_SIZE, b, error)) return false;
  std::lock_guard<std::mutex> lock(blocks().mutex);
  blocks().data[0] = std::move(a);
  blocks().data[1] = std::move(b);
  return true;
}

void kq_secure_certs_reset() {
  std::lock_guard<std::mutex> lock(blocks().mutex);
  // Uses the same seeds as the initial placeholders, so a reset gives back byte for byte the
  // blocks the driver started with.
  blocks().data[0] = placeholder(KQ_CERT1_SIZE, 0x9E3779B9u);
  blocks().data[1] = placeholder(KQ_CERT2_SIZE, 0x85EBCA6Bu);
}

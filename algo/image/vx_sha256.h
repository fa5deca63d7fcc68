// SHA-256 (FIPS 180-4): the digest the library keys kept results by, so that a kept result is found
// only for the very bytes it was computed from.
//
//   VxSha256 h;  h.Update(data, size); ...;  h.Final(digest);   // 32 bytes
//   VxSha256Of(data, size, digest);                             // the same in one call
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t VX_SHA256_BYTES = 32;

class VxSha256 {
 public:
  VxSha256();
  void Update(const void* data, size_t size);
  // Writes the digest of everything updated so far; the object is then spent (start a new one).
  void Final(uint8_t digest[VX_SHA256_BYTES]);

 private:
  void Block(const uint8_t* p);
  void Blocks(const uint8_t* p, size_t blocks);
  uint32_t h_[8];
  uint8_t buf_[64];
  size_t used_ = 0;
  uint64_t total_ = 0;
};

void VxSha256Of(const void* data, size_t size, uint8_t digest[VX_SHA256_BYTES]);

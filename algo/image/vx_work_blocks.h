// Scratch blocks of one call, taken from VxSafeAllocInMemBlock and given back in the reverse
// order of taking when the holder goes out of scope (the memory pool hands blocks out as a stack
// and must get them back that way).
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/vx_alloc.h"

// Byte size of count elements of elemSize bytes as the allocator's i32 argument; -1 (which the
// allocator refuses) when the count is negative or the size does not fit.
inline int32_t VxBlockBytes(int64_t count, size_t elemSize) {
  if (count < 0 || count > INT32_MAX / static_cast<int64_t>(elemSize)) return -1;
  return static_cast<int32_t>(count * static_cast<int64_t>(elemSize));
}

template <size_t N>
class VxWorkBlocks {
 public:
  VxWorkBlocks() = default;
  VxWorkBlocks(const VxWorkBlocks&) = delete;
  VxWorkBlocks& operator=(const VxWorkBlocks&) = delete;
  ~VxWorkBlocks() { Release(); }

  // A zero-filled block of count elements of T; null when the allocator refuses. Once one block
  // has been refused no further block is requested: the caller checks ok() after its last Take.
  template <class T>
  T* Take(int64_t count) {
    static_assert(alignof(T) <= 16, "library blocks are 16-byte aligned");
    uint8_t* block = ok_ && count_ < N ? VxSafeAllocInMemBlock(VxBlockBytes(count, sizeof(T))) : nullptr;
    if (block == nullptr) {
      ok_ = false;
      return nullptr;
    }
    blocks_[count_++] = block;
    return reinterpret_cast<T*>(block);
  }

  // Every block asked for so far was had.
  bool ok() const { return ok_; }

  // Gives every block back now, the last taken first.
  void Release() {
    while (count_ > 0) VxSafeFreeInMemBlock(blocks_[--count_]);
  }

 private:
  uint8_t* blocks_[N] = {};
  size_t count_ = 0;
  bool ok_ = true;
};

// Working blocks of one call: taken from the library allocator and given back, in the reverse
// order of taking, when the owner goes out of scope (on every return path).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "image/vx_alloc.h"

class VxBlocks {
 public:
  enum Source : uint8_t {
    kHeap,  // VxSafeAlloc
    kPool,  // VxSafeAllocInMemBlock (the memory pool when it is on, else the heap)
  };
  // wipe: overwrite every block with zeros before it is given back.
  explicit VxBlocks(Source source = kHeap, bool wipe = false) : source_(source), wipe_(wipe) {}
  VxBlocks(const VxBlocks&) = delete;
  VxBlocks& operator=(const VxBlocks&) = delete;
  ~VxBlocks() { ReleaseAll(); }

  // count zero-filled elements of T, or null when the allocator refuses or the byte size does
  // not fit the allocator's 32-bit size.
  template <class T>
  T* Take(size_t count) {
    if (used_ == kMax || count > static_cast<size_t>(INT32_MAX) / sizeof(T)) return nullptr;
    const auto bytes = static_cast<int32_t>(count * sizeof(T));
    uint8_t* p = source_ == kPool ? VxSafeAllocInMemBlock(bytes) : VxSafeAlloc(bytes);
    if (p == nullptr) return nullptr;
    blocks_[used_] = p;
    sizes_[used_] = static_cast<size_t>(bytes);
    ++used_;
    return reinterpret_cast<T*>(p);
  }

  // Gives every block back now, the last taken first.
  void ReleaseAll() {
    while (used_ > 0) {
      --used_;
      if (wipe_) std::memset(blocks_[used_], 0, sizes_[used_]);
      if (source_ == kPool) {
        VxSafeFreeInMemBlock(blocks_[used_]);
      } else {
        VxSafeFree(blocks_[used_]);
      }
    }
  }

 private:
  static constexpr size_t kMax = 8;
  Source source_;
  bool wipe_;
  size_t used_ = 0;
  uint8_t* blocks_[kMax] = {};
  size_t sizes_[kMax] = {};
};

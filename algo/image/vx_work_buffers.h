// Work buffers of the filters: a small set of library blocks taken one after the other and given
// back together, in the reverse order of allocation (the memory pool requires it), on every
// return path.
//
// Sizes are counted in 64 bits: a request that does not fit the allocator's 32-bit size is
// refused like a heap refusal instead of wrapping to a small block.
#pragma once

#include <cstdint>
#include <cstring>

#include "image/vx_alloc.h"

namespace vx_detail {

enum class BufferSource : uint8_t {
  kMemBlock,        // VxSafeAllocInMemBlock / VxSafeFreeInMemBlock (the pool when it is on)
  kHeapScrubbed,    // VxSafeAlloc / VxSafeFree, zero-filled again after allocation and
                    // overwritten with zeros before it is freed
};

class WorkBuffers {
 public:
  explicit WorkBuffers(BufferSource source = BufferSource::kMemBlock) : source_(source) {}
  ~WorkBuffers() { Release(); }
  WorkBuffers(const WorkBuffers&) = delete;
  WorkBuffers& operator=(const WorkBuffers&) = delete;

  // count zero-filled elements of T, or null when the allocator refuses or the byte count does
  // not fit 32 bits.
  template <class T>
  T* Take(int64_t count) {
    void* block = TakeBytes(count < 0 ? -1 : count * static_cast<int64_t>(sizeof(T)));
    if (block == nullptr) refused_ = true;
    return static_cast<T*>(block);
  }

  // Every block asked for so far was had (a caller may take all its blocks, then check once).
  bool ok() const { return !refused_; }

  // Gives every block back, last first.
  void Release() {
    while (count_ > 0) {
      --count_;
      if (source_ == BufferSource::kHeapScrubbed) {
        std::memset(blocks_[count_], 0, static_cast<size_t>(sizes_[count_]));
        VxSafeFree(blocks_[count_]);
      } else {
        VxSafeFreeInMemBlock(blocks_[count_]);
      }
    }
  }

 private:
  static constexpr int kMaxBlocks = 16;

  void* TakeBytes(int64_t bytes) {
    if (count_ == kMaxBlocks || bytes < 0 || bytes > INT32_MAX) return nullptr;
    const auto size = static_cast<int32_t>(bytes);
    uint8_t* block = source_ == BufferSource::kHeapScrubbed ? VxSafeAlloc(size) : VxSafeAllocInMemBlock(size);
    if (block == nullptr) return nullptr;
    if (source_ == BufferSource::kHeapScrubbed) std::memset(block, 0, static_cast<size_t>(size));
    blocks_[count_] = block;
    sizes_[count_] = size;
    ++count_;
    return block;
  }

  BufferSource source_;
  bool refused_ = false;
  int count_ = 0;
  uint8_t* blocks_[kMaxBlocks] = {};
  int32_t sizes_[kMaxBlocks] = {};
};

}  // namespace vx_detail

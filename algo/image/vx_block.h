// Scope-owned working memory of one call: the one way the library holds its blocks and images.
//
//   VxBlocks blocks(VxBlocks::kPool);          // or kHeap, or kHeapWiped
//   auto* sums = blocks.Take<uint32_t>(n);     // zero-filled, null when refused
//   auto* line = blocks.Take<float>(cols);
//   if (!blocks.ok()) return -2;               // every Take so far was had
//   ...                                        // all blocks go back, last first, on every return
//
// Take every block first, then check ok() once (or test each pointer where the failure of one
// decides what comes next). Sizes are counted in 64 bits: a count whose byte size does not fit
// the allocator's 32-bit size is refused like a heap refusal, never wrapped to a small block.
// Blocks go back in the reverse order of taking, which the memory pool requires; a holder
// declared later in the same scope is given back first.
//
// VxImageHolder does the same for one image (VxReleaseImage when it goes out of scope).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "image/vx_alloc.h"
#include "image/vx_image.h"

// True when a request of bytes fits the allocator's 32-bit size argument.
inline bool VxFitsAlloc(int64_t bytes) { return bytes >= 0 && bytes <= INT32_MAX; }

// a * b samples, or -1 (which no allocation accepts) when either side is negative or above
// INT32_MAX; the product of two such sides cannot overflow.
inline int64_t VxPlaneCount(int64_t a, int64_t b) {
  return (a < 0 || b < 0 || a > INT32_MAX || b > INT32_MAX) ? -1 : a * b;
}

class VxBlocks {
 public:
  enum Source : uint8_t {
    kHeap,       // VxSafeAlloc / VxSafeFree
    kPool,       // VxSafeAllocInMemBlock / VxSafeFreeInMemBlock (the pool when it is on)
    kHeapWiped,  // the heap, every block overwritten with zeros before it is given back
  };
  explicit VxBlocks(Source source = kHeap) : source_(source) {}
  ~VxBlocks() { ReleaseAll(); }
  VxBlocks(const VxBlocks&) = delete;
  VxBlocks& operator=(const VxBlocks&) = delete;

  // count zero-filled elements of T, or null (and ok() false from then on) when the allocator
  // refuses, the count is negative, its byte size does not fit, or the holder is full.
  template <class T>
  T* Take(int64_t count) {
    const bool fits = count >= 0 && count <= INT32_MAX / static_cast<int64_t>(sizeof(T));
    void* block = fits ? TakeBytes(static_cast<int32_t>(count * static_cast<int64_t>(sizeof(T)))) : nullptr;
    if (block == nullptr) refused_ = true;
    return static_cast<T*>(block);
  }

  // Every block asked for so far was had.
  bool ok() const { return !refused_; }

  // Hands block p (one of this holder's) to the caller, who gives it back with the free function
  // of the source (VxSafeFree for the heap sources). Null is ignored.
  void Keep(const void* p) {
    for (int i = count_ - 1; i >= 0; --i) {
      if (blocks_[i] != p) continue;
      for (int j = i; j + 1 < count_; ++j) {
        blocks_[j] = blocks_[j + 1];
        sizes_[j] = sizes_[j + 1];
      }
      --count_;
      return;
    }
  }

  // Gives every block back now, the last taken first.
  void ReleaseAll() {
    while (count_ > 0) {
      --count_;
      if (source_ == kPool) {
        VxSafeFreeInMemBlock(blocks_[count_]);
      } else {
        if (source_ == kHeapWiped) std::memset(blocks_[count_], 0, static_cast<size_t>(sizes_[count_]));
        VxSafeFree(blocks_[count_]);
      }
    }
  }

 private:
  static constexpr int kMaxBlocks = 16;

  void* TakeBytes(int32_t bytes) {
    if (count_ == kMaxBlocks) return nullptr;
    uint8_t* block = source_ == kPool ? VxSafeAllocInMemBlock(bytes) : VxSafeAlloc(bytes);
    if (block == nullptr) return nullptr;
    blocks_[count_] = block;
    sizes_[count_] = bytes;
    ++count_;
    return block;
  }

  Source source_;
  bool refused_ = false;
  int count_ = 0;
  uint8_t* blocks_[kMaxBlocks] = {};
  int32_t sizes_[kMaxBlocks] = {};
};

// Owns an image until it goes out of scope (VxReleaseImage).
class VxImageHolder {
 public:
  VxImageHolder() = default;
  explicit VxImageHolder(VxImage* image) : p_(image) {}
  ~VxImageHolder() { VxReleaseImage(&p_); }
  VxImageHolder(const VxImageHolder&) = delete;
  VxImageHolder& operator=(const VxImageHolder&) = delete;

  VxImage* get() const { return p_; }
  VxImage** out() { return &p_; }  // for functions that create into a VxImage**
  VxImage* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  VxImage* release() {
    VxImage* p = p_;
    p_ = nullptr;
    return p;
  }

 private:
  VxImage* p_ = nullptr;
};

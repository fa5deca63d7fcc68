// Scoped ownership of library blocks inside one function: a block of the library allocator (or of
// the pool-aware allocator) or an image, given back when the holder goes out of scope. Holders
// declared in order are given back in reverse order, which the memory pool requires.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/vx_alloc.h"
#include "image/vx_image.h"

// True when a request of bytes fits the allocator's 32-bit size argument.
inline bool VxFitsAlloc(int64_t bytes) { return bytes >= 0 && bytes <= INT32_MAX; }

// a * b samples, or -1 (which no allocation accepts) when either side is negative or above
// INT32_MAX; the product of two such sides cannot overflow.
inline int64_t VxPlaneCount(int64_t a, int64_t b) {
  return (a < 0 || b < 0 || a > INT32_MAX || b > INT32_MAX) ? -1 : a * b;
}

// count elements of T from VxSafeAlloc (kPool false) or VxSafeAllocInMemBlock (kPool true),
// zero-filled. A count whose byte size does not fit the allocator is refused without a request.
template <class T, bool kPool = false>
class VxBlock {
 public:
  VxBlock() = default;
  explicit VxBlock(int64_t count) { Allocate(count); }
  ~VxBlock() { Free(); }
  VxBlock(const VxBlock&) = delete;
  VxBlock& operator=(const VxBlock&) = delete;

  // False when the size does not fit or the allocator refuses.
  bool Allocate(int64_t count) {
    Free();
    if (count < 0 || count > INT32_MAX / static_cast<int64_t>(sizeof(T))) return false;
    const auto bytes = static_cast<int32_t>(count * static_cast<int64_t>(sizeof(T)));
    p_ = reinterpret_cast<T*>(kPool ? VxSafeAllocInMemBlock(bytes) : VxSafeAlloc(bytes));
    return p_ != nullptr;
  }
  void Free() {
    if (p_ == nullptr) return;
    if (kPool)
      VxSafeFreeInMemBlock(p_);
    else
      VxSafeFree(p_);
    p_ = nullptr;
  }
  // Hands the block to the caller, who frees it with the matching free function.
  T* release() {
    T* p = p_;
    p_ = nullptr;
    return p;
  }
  T* get() const { return p_; }
  T& operator[](size_t i) const { return p_[i]; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

template <class T>
using VxPoolBlock = VxBlock<T, true>;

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

// Row y of an image as a pointer to T.
template <class T>
inline T* VxRow(const VxImage* image, int32_t y) {
  return reinterpret_cast<T*>(image->imageData + static_cast<ptrdiff_t>(y) * image->widthStep);
}

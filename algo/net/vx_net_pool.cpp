// The net buffer pool, the tensor record and the classification of a net output.
#include <cmath>
#include <cstring>

#include "image/vx_alloc.h"
#include "image/vx_log.h"
#include "image/vx_test_hooks.h"
#include "net/vx_net.h"

NetBufferPool gNetBufferPool = {nullptr, nullptr, 0, 0, 0};
float gLastNetRate = 0.0f;

namespace {

#ifdef VX_TEST_HOOKS
uint32_t g_failNthNetAlloc = 0;
uint32_t g_netRequests = 0;
bool g_netFaultFired = false;

// True when the armed test fault refuses this request.
bool NetFaultHits() {
  ++g_netRequests;
  if (g_failNthNetAlloc == 0 || g_netRequests != g_failNthNetAlloc) return false;
  g_failNthNetAlloc = 0;
  g_netFaultFired = true;
  return true;
}
#else
bool NetFaultHits() { return false; }
#endif

}  // namespace

#ifdef VX_TEST_HOOKS
void VxTestFailNthNetAlloc(uint32_t k) {
  g_failNthNetAlloc = k;
  g_netRequests = 0;
  g_netFaultFired = false;
}
bool VxTestNetAllocFaultFired() { return g_netFaultFired; }
uint32_t VxTestNetPoolRequests() { return g_netRequests; }
#endif

// ---- pool ------------------------------------------------------------------------------------

int32_t VxNetInitMemroyPool(int32_t size) {
  NetBufferPool& p = gNetBufferPool;
  if (p.base != nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s[%05d]...the net buffer pool is not NULL!\n\n", __func__, __LINE__);
    return -1;
  }
  VX_LOG(VX_LOG_INFO, "veltrix-lib:[%s][%d] bufferSize = %d\n", __func__, __LINE__, size);
  uint8_t* base = size < 0 ? nullptr : VxSafeAlloc(size);
  if (base == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s[%05d]...VxSafeAlloc() failed!\n\n", __func__, __LINE__);
    return -2;
  }
  p.base = base;
  p.top = base;
  p.liveCount = 0;
  p.used = 0;
  p.capacity = size;
  return 0;
}

int32_t VxNetRecallMemroyPool(int32_t size) {
  NetBufferPool& p = gNetBufferPool;
  if (size <= p.capacity || size < 0) return 0;
  if (p.used != 0 || p.top != p.base) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s[%05d]...the net buffer pool is occupyed!\n", __func__, __LINE__);
    return -1;
  }
  VxNetReleaseMemroyPool();
  const int32_t ret = VxNetInitMemroyPool(size);
  VX_LOG(VX_LOG_INFO, "veltrix-lib:[%s][%d] bufferSize = %d\n", __func__, __LINE__, size);
  return ret;
}

void VxNetReleaseMemroyPool() {
  NetBufferPool& p = gNetBufferPool;
  if (p.base == nullptr) return;
  VxSafeFree(p.base);
  p = NetBufferPool{nullptr, nullptr, 0, 0, 0};
}

uint8_t* VxNetSafeAlloc(int32_t size, int32_t* id) {
  NetBufferPool& p = gNetBufferPool;
  const bool fault = NetFaultHits();
  // 64-bit sum: a 32-bit one wraps for large requests and hands out memory past the arena.
  if (fault || p.base == nullptr || size < 0 || static_cast<int64_t>(p.used) + size > p.capacity) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s[%05d]...buffersize is not enough!\n\n", __func__, __LINE__);
    return nullptr;
  }
  if (p.top != p.base + p.used) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s[%05d]...the Pool is damaged!\n\n", __func__, __LINE__);
    return nullptr;
  }
  uint8_t* block = p.top;
  p.used += size;
  p.top += size;
  p.liveCount += 1;
  if (id != nullptr) *id = p.liveCount;
  return block;
}

int32_t VxNetFreeAlloc(void* block, int32_t size, int32_t id) {
  NetBufferPool& p = gNetBufferPool;
  if (block == nullptr) return 0;
  if (size < 0 || id < 1) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s[%05d]...input is error!\n\n", "VxNetFreeAlloc", __LINE__);
    return 0;
  }
  uint8_t* b = static_cast<uint8_t*>(block);
  if (p.base != nullptr && size <= p.used && id == p.liveCount && b + size == p.top) {
    p.used -= size;
    p.top = p.base + p.used;
    p.liveCount -= 1;
    return 0;
  }
  VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s[%05d]...the Pool is damaged!\n\n", "VxNetFreeAlloc", __LINE__);
  return -1;
}

// ---- tensor record ---------------------------------------------------------------------------

int32_t Vx_Init_ST_CnnLayInOut(ST_CnnLayInOut* t) {
  if (t == nullptr) return -1;
  *t = ST_CnnLayInOut{0, 0, 0, -1, 0, nullptr};
  return 0;
}

namespace {

// Takes size bytes, cleared, for a record without data: -2 size below 1 (or above INT32_MAX) or
// data present, poolCode when the pool refuses.
int32_t TakeTensorBlock(ST_CnnLayInOut* t, int64_t size, int32_t poolCode) {
  if (t->data != nullptr || size < 1 || size > INT32_MAX) return -2;
  int32_t id = 0;
  uint8_t* block = VxNetSafeAlloc(static_cast<int32_t>(size), &id);
  if (block == nullptr) return poolCode;
  std::memset(block, 0, static_cast<size_t>(size));
  t->byteSize = static_cast<int32_t>(size);
  t->allocId = id;
  t->data = reinterpret_cast<float*>(block);
  return 0;
}

}  // namespace

int32_t Vx_SafeAlloc_ST_CnnLayInOut(ST_CnnLayInOut* t) {
  if (t == nullptr) return -1;
  // 64-bit product: 16-bit sides can give more than INT32_MAX bytes. A negative side is an
  // empty shape (two of them would otherwise multiply to a positive size).
  const bool empty = t->width < 1 || t->height < 1 || t->channels < 1;
  const int64_t size = empty ? 0 : static_cast<int64_t>(t->width) * t->height * t->channels * 4;
  if (t->data == nullptr) t->byteSize = (size < 0 || size > INT32_MAX) ? 0 : static_cast<int32_t>(size);
  return TakeTensorBlock(t, size, -3);
}

int32_t VxSafeAllocCnnInOut(ST_CnnLayInOut* t, int32_t size) {
  if (t == nullptr) return -1;
  return TakeTensorBlock(t, size, -4);
}

void Vx_Free_ST_CnnLayInOut(ST_CnnLayInOut* t) {
  if (t == nullptr || t->data == nullptr) return;
  VxNetFreeAlloc(t->data, t->byteSize, t->allocId);
  *t = ST_CnnLayInOut{0, 0, 0, 0, 0, nullptr};
}

int32_t Vx_Size_ST_CnnLayInOut(const ST_CnnLayInOut* t) {
  if (t == nullptr) return 0;
  return static_cast<int32_t>(static_cast<int64_t>(t->width) * t->height * t->channels * 4);
}

// ---- classification --------------------------------------------------------------------------

int32_t Net_Classify_Output(const ST_CnnLayInOut* output) {
  if (output == nullptr || output->data == nullptr) return -1;
  const int64_t n = static_cast<int64_t>(output->width) * output->height * output->channels;
  const float* x = output->data;
  int32_t index = -1;
  float best = -1e7f;
  float sum = 0.0f;
  for (int64_t i = 0; i < n; ++i) {
    sum += std::exp(x[i]);
    if (x[i] > best) {
      best = x[i];
      index = static_cast<int32_t>(i);
    }
  }
  gLastNetRate = 0.0f;
  if (n > 0 && std::isinf(sum)) {
    // A value above about 88.7 overflows expf: the same softmax with the largest value taken
    // off every term, so that an infinite output takes all the probability and the rate stays
    // a number.
    float top = -INFINITY;
    for (int64_t i = 0; i < n; ++i)
      if (x[i] > top) top = x[i];
    float shifted = 0.0f;
    for (int64_t i = 0; i < n; ++i) shifted += std::isinf(top) ? (x[i] == top ? 1.0f : 0.0f) : std::exp(x[i] - top);
    const float first = std::isinf(top) ? (x[0] == top ? 1.0f : 0.0f) : std::exp(x[0] - top);
    if (shifted > 0.0f) gLastNetRate = 1.0f - first / shifted;
  } else if (sum > 0.0f) {
    gLastNetRate = 1.0f - std::exp(x[0]) / sum;
  }
  return index;
}

#include "image/vx_alloc.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <malloc.h>

#include "image/vx_log.h"
#include "image/vx_test_hooks.h"

namespace {

uint32_t g_safeAllocCount = 0;

#ifdef VX_TEST_HOOKS
uint32_t g_allocFaultCountdown = 0;
bool g_allocFaultFired = false;
#endif

struct MemPool {
  uint8_t* base = nullptr;
  uint8_t* cursor = nullptr;
  uint32_t size = 0;
  int32_t freeSpace = 0;
  uint8_t flag = 0;
};
MemPool g_pool;

// "Memory not enough" in GBK, then "!!!" and a newline; written as bytes, no code-page conversion.
constexpr char kPoolFullText[] = "\xC4\xDA\xB4\xE6\xB2\xBB\xD7\xE3!!!\n";

// True when the tests refuse this heap request.
bool FaultNow() {
#ifdef VX_TEST_HOOKS
  if (g_allocFaultCountdown != 0 && --g_allocFaultCountdown == 0) {
    g_allocFaultFired = true;
    return true;
  }
#endif
  return false;
}

// Every heap request of the library goes through here so the tests can refuse one.
void* HeapAlloc(size_t n) { return FaultNow() ? nullptr : std::malloc(n); }

// ---- kept blocks -------------------------------------------------------------------------------
// Regions given back inside a keeping scope, by usable size, each list linked through the first
// bytes of its regions. Under AddressSanitizer a kept region is poisoned, all but its link, until it
// is handed out again, so a use after VxSafeFree is still caught (and the leak checker still follows
// the links).
constexpr size_t kKeepMin = 4096;
constexpr size_t kKeepBytesMax = size_t{16} << 20;
// A region serves a request it exceeds by at most an eighth (a mapped region is rounded to pages).
bool Serves(size_t usable, size_t need) { return usable >= need && usable - need <= std::max<size_t>(64, need / 8); }
constexpr int kKeptSizes = 64;

struct KeptList {
  size_t usable;
  uint8_t* head;
};
KeptList g_kept[kKeptSizes];
int g_keptSizes = 0;
size_t g_keptBytes = 0;
int g_keepDepth = 0;

#if defined(__SANITIZE_ADDRESS__)
extern "C" void __asan_poison_memory_region(void const volatile* addr, size_t size);
extern "C" void __asan_unpoison_memory_region(void const volatile* addr, size_t size);
void Poison(uint8_t* p, size_t n) { __asan_poison_memory_region(p + sizeof(void*), n - sizeof(void*)); }
void Unpoison(uint8_t* p, size_t n) { __asan_unpoison_memory_region(p + sizeof(void*), n - sizeof(void*)); }
#else
void Poison(uint8_t*, size_t) {}
void Unpoison(uint8_t*, size_t) {}
#endif

#ifdef VX_TEST_HOOKS
constexpr uint32_t kKeptMissSizes = 64;
uint32_t g_keptMisses = 0;
int32_t g_keptMissSizes[kKeptMissSizes];
void NoteKeptMiss(int32_t size) {
  if (g_keptMisses < kKeptMissSizes) g_keptMissSizes[g_keptMisses] = size;
  ++g_keptMisses;
}
#else
void NoteKeptMiss(int32_t) {}
#endif

uint8_t* TakeKept(size_t need) {
  for (int i = 0; i < g_keptSizes; ++i) {
    KeptList& k = g_kept[i];
    if (k.head == nullptr || !Serves(k.usable, need)) continue;
    uint8_t* region = k.head;
    Unpoison(region, k.usable);
    std::memcpy(&k.head, region, sizeof(uint8_t*));
    g_keptBytes -= k.usable;
    return region;
  }
  return nullptr;
}

// Keeps a region given back; false when it is too small or the kept bytes are at their limit.
bool KeepRegion(uint8_t* region) {
  const size_t usable = malloc_usable_size(region);
  if (usable < kKeepMin || g_keptBytes + usable > kKeepBytesMax) return false;
  KeptList* list = nullptr;
  for (int i = 0; i < g_keptSizes && list == nullptr; ++i)
    if (g_kept[i].usable == usable) list = &g_kept[i];
  if (list == nullptr) {
    if (g_keptSizes == kKeptSizes) return false;
    list = &g_kept[g_keptSizes++];
    *list = KeptList{usable, nullptr};
  }
  std::memcpy(region, &list->head, sizeof(uint8_t*));
  list->head = region;
  g_keptBytes += usable;
  Poison(region, usable);
  return true;
}

uint8_t* AlignUp(uint8_t* p, uintptr_t align) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(p);
  return p + (((a + align - 1) & ~(align - 1)) - a);
}

// Pool space check, in 64 bits so that no request size can overflow it.
bool PoolFits(int64_t taken) { return static_cast<int64_t>(g_pool.freeSpace) > taken; }

// Carves n bytes at the cursor: zeroed, with the size word n + 4 just below. The caller has
// checked the space.
uint8_t* PoolCarve(uint32_t n) {
  uint8_t* block = g_pool.cursor;
  std::memset(block, 0, n);
  const uint32_t word = n + 4;
  std::memcpy(block - 4, &word, sizeof word);
  g_pool.cursor += word;
  g_pool.freeSpace -= static_cast<int32_t>(word);
  return block;
}

// Gives back the block whose size word lies just below it. Only the last block outstanding may
// be given back: any other would move the cursor into a live block.
void PoolGiveBack(uint8_t* block) {
  uint32_t word;
  std::memcpy(&word, block - 4, sizeof word);
  assert(block + word == g_pool.cursor && "pool blocks must be freed in reverse order");
  g_pool.cursor -= word;
  g_pool.freeSpace += static_cast<int32_t>(word);
}

void PoolFull() { std::fputs(kPoolFullText, stdout); }

// Places the aligned block inside a region of size + 24 bytes and records the region below it.
uint8_t* PlaceAligned(uint8_t* region) {
  uint8_t* p = AlignUp(region + 8, 16);
  std::memcpy(p - 8, &region, sizeof region);
  return p;
}

uint8_t* RegionOf(void* p) {
  uint8_t* region;
  std::memcpy(&region, static_cast<uint8_t*>(p) - 8, sizeof region);
  return region;
}

}  // namespace

uint8_t* VxSafeAlloc(int32_t size) {
  // A negative size is refused like a heap refusal; a kept region is had like a heap block.
  uint8_t* raw = nullptr;
  if (size >= 0 && !FaultNow()) {
    const size_t need = static_cast<size_t>(size) + 24;
    if (g_keepDepth > 0 && need >= kKeepMin) {
      raw = TakeKept(need);
      if (raw == nullptr) NoteKeptMiss(size);
    }
    if (raw == nullptr) raw = static_cast<uint8_t*>(std::malloc(need));
  }
  if (raw == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxSafeAlloc...udata == NULL, size = %d\n", size);
    return nullptr;
  }
  uint8_t* p = PlaceAligned(raw);
  std::memset(p, 0, static_cast<size_t>(size));
  ++g_safeAllocCount;
  return p;
}

void VxSafeFree(void* p) {
  if (p == nullptr) return;
  uint8_t* region = RegionOf(p);
  if (g_keepDepth == 0 || !KeepRegion(region)) std::free(region);
  --g_safeAllocCount;
}

VxKeepBlocks::VxKeepBlocks() { ++g_keepDepth; }
VxKeepBlocks::~VxKeepBlocks() { --g_keepDepth; }

void VxReleaseKeptBlocks() {
  for (int i = 0; i < g_keptSizes; ++i) {
    KeptList& k = g_kept[i];
    while (k.head != nullptr) {
      uint8_t* region = k.head;
      Unpoison(region, k.usable);
      std::memcpy(&k.head, region, sizeof(uint8_t*));
      std::free(region);
    }
  }
  g_keptSizes = 0;
  g_keptBytes = 0;
}

size_t VxKeptBlockBytes() { return g_keptBytes; }

uint8_t* VxSafeReAlloc(void* p, int32_t size) {
  VxSafeFree(p);
  return VxSafeAlloc(size);
}

uint32_t VxGetSafeAllocCount() { return g_safeAllocCount; }

void* alignPtr(void* ptr, uint32_t align) {
  if (ptr == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:alignPtr...ptr == NULL\n");
    return nullptr;
  }
  assert(align != 0 && (align & (align - 1)) == 0 && "alignment must be a power of two");
  return AlignUp(static_cast<uint8_t*>(ptr), align);
}

void* alignPtr64(void* ptr) {
  if (ptr == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:alignPtr64...ptr == NULL\n");
    return nullptr;
  }
  return AlignUp(static_cast<uint8_t*>(ptr), 16);
}

void VxSetMemoryPoolFlag(uint8_t on) { g_pool.flag = on; }

int32_t VxInitMemoryPool() {
  if (g_pool.flag == 0) return 0;
  // A pool left from an earlier call would be lost: give it back first.
  std::free(g_pool.base);
  g_pool.base = nullptr;
  g_pool.cursor = nullptr;
  g_pool.freeSpace = 0;
  g_pool.size = VX_MEM_POOL_SIZE;
  g_pool.base = static_cast<uint8_t*>(HeapAlloc(VX_MEM_POOL_SIZE));
  if (g_pool.base == nullptr) {
    g_pool.size = 0;
    return -1;
  }
  std::memset(g_pool.base, 0, VX_MEM_POOL_SIZE);
  g_pool.freeSpace = VX_MEM_POOL_FREE_START;
  g_pool.cursor = g_pool.base + 4;
  return 0;
}

void VxReleaseMemoryPool() {
  if (g_pool.flag == 0) return;
  std::free(g_pool.base);
  g_pool.base = nullptr;
  g_pool.cursor = nullptr;
  g_pool.size = 0;
  g_pool.freeSpace = 0;
}

uint8_t* VxAllocInMemBlock(int32_t size) {
  if (size < 0 || !PoolFits(static_cast<int64_t>(size) + 4)) {
    PoolFull();
    return nullptr;
  }
  return PoolCarve(static_cast<uint32_t>(size));
}

void VxFreeInMemBlock(uint8_t* block) {
  if (block == nullptr) return;
  PoolGiveBack(block);
}

uint8_t* VxSafeAllocInMemBlock(int32_t size) {
  if (g_pool.flag == 0) return VxSafeAlloc(size);
  const int64_t region = static_cast<int64_t>(size) + 24;
  if (size < 0 || !PoolFits(region + 4)) {
    PoolFull();
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxSafeAllocInMemBlock...udata == NULL, size = %d\n", size);
    return nullptr;
  }
  return PlaceAligned(PoolCarve(static_cast<uint32_t>(region)));
}

void VxSafeFreeInMemBlock(void* p) {
  if (p == nullptr) return;
  if (g_pool.flag == 0) {
    VxSafeFree(p);
    return;
  }
  PoolGiveBack(RegionOf(p));
}

void VxPrintMemoryPool() {
  std::printf("ptr: %d   size: %d   residual_size: %d\n",
              static_cast<int32_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(g_pool.cursor))),
              static_cast<int32_t>(g_pool.size), g_pool.freeSpace);
}

#ifdef VX_TEST_HOOKS

void VxTestFailNthAlloc(uint32_t k) {
  g_allocFaultCountdown = k;
  g_allocFaultFired = false;
}

bool VxTestAllocFaultFired() { return g_allocFaultFired; }

void VxTestResetKeptMisses() { g_keptMisses = 0; }
uint32_t VxTestKeptMissCount() { return g_keptMisses; }
int32_t VxTestKeptMissSize(uint32_t i) { return i < g_keptMisses && i < kKeptMissSizes ? g_keptMissSizes[i] : -1; }

VxMemPoolView VxTestMemoryPoolView() {
  return {g_pool.base, g_pool.cursor, g_pool.size, g_pool.freeSpace, g_pool.flag};
}

#endif  // VX_TEST_HOOKS

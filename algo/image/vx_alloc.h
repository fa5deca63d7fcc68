// The library allocator and its optional memory pool.
//
// Every block of the library comes from VxSafeAlloc: zero-filled, 16-byte aligned, with the raw
// heap address kept in the 8 bytes just below the block, counted in a live-allocation counter and
// given back with VxSafeFree. The pool is a 512 KiB stack of blocks that VxSafeAllocInMemBlock
// serves while the pool flag is set; blocks must go back in the reverse order of allocation.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t VX_MEM_POOL_SIZE = 524288;       // 0x80000
inline constexpr int32_t VX_MEM_POOL_FREE_START = 524284;  // the first size word takes 4 bytes

uint8_t* VxSafeAlloc(int32_t size);
void VxSafeFree(void* p);
// Frees p, then allocates size bytes afresh: the old contents are not kept.
uint8_t* VxSafeReAlloc(void* p, int32_t size);
uint32_t VxGetSafeAllocCount();

// Kept blocks: while a VxKeepBlocks scope is open (scopes nest), a block of 4 KiB or more that
// VxSafeFree gives back is kept by the library instead of going back to the process heap, up to
// 16 MiB in all, and a later request of the same size inside such a scope gets it back (zeroed,
// counted, refusable by the tests' fault hook like any request). Work that runs again and again
// on frames of one shape (extraction's pyramid levels, blur scratch, binarisers' planes,
// descriptor scratch) so reuses its memory, whatever the process heap does with freed memory.
// The counter counts kept blocks as given back. VxReleaseKeptBlocks gives them to the heap (the
// library's release, VxFreeAlgorithm, does it).
class VxKeepBlocks {
 public:
  VxKeepBlocks();
  ~VxKeepBlocks();
  VxKeepBlocks(const VxKeepBlocks&) = delete;
  VxKeepBlocks& operator=(const VxKeepBlocks&) = delete;
};
void VxReleaseKeptBlocks();
// Bytes of the heap regions kept now.
size_t VxKeptBlockBytes();

// Rounds ptr up to a multiple of align (a power of two); null logs and gives null.
void* alignPtr(void* ptr, uint32_t align);
// Rounds ptr up to a multiple of 16; null logs and gives null.
void* alignPtr64(void* ptr);

void VxSetMemoryPoolFlag(uint8_t on);
int32_t VxInitMemoryPool();
void VxReleaseMemoryPool();
uint8_t* VxAllocInMemBlock(int32_t size);
void VxFreeInMemBlock(uint8_t* block);
uint8_t* VxSafeAllocInMemBlock(int32_t size);
void VxSafeFreeInMemBlock(void* p);
void VxPrintMemoryPool();

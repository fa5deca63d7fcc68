// Block storage and growable sequences.
//
// A VxMemStorage hands out memory from large blocks by a pointer bump and frees it all at once.
// A VxSeq is a sequence of fixed-size elements kept in a storage as a circular, doubly linked
// list of blocks: push and pop at both ends, indexed access, copying out, and readers that walk
// the elements across blocks. Everything a sequence holds belongs to its storage and is never
// freed one by one.
//
// Sizes are bytes. A storage block starts with a 16-byte header (VxMemBlock) and a sequence block
// with a 32-byte header (VxSeqBlock); free-space values are kept at multiples of 4. The layouts
// below are those of a 64-bit build.
//
// Storage hands out memory in 4-byte steps, so a sequence header or a sequence block can start at
// an address that is a multiple of 4 only. Those two records are therefore declared with 4-byte
// alignment (packed, with the natural 64-bit layout written out), so that the compiler never
// assumes more.
#pragma once

#include <cstdint>

struct VxMemBlock {
  VxMemBlock* prev;
  VxMemBlock* next;
};

struct VxMemStorage {
  VxMemBlock* firstBlock;  // first block of the list, or null
  VxMemBlock* curBlock;    // block allocations come from, or null
  VxMemStorage* parent;    // storage that lends this one its blocks, or null
  int32_t blockSize;       // bytes of every block, header included; a multiple of 4
  int32_t freeSpace;       // bytes still free at the end of curBlock
};

// A saved allocation position.
struct VxMemStoragePos {
  VxMemBlock* block;
  int32_t freeSpace;
};

#define VX_STORAGE_RECORD __attribute__((packed, aligned(4)))

struct VX_STORAGE_RECORD VxSeqBlock {
  VxSeqBlock* prev;
  VxSeqBlock* next;
  int32_t startIndex;  // index of the first element, counted from a running base
  int32_t count;       // elements in the block; in a free block, its capacity in bytes
  int8_t* data;        // first element
};

struct VX_STORAGE_RECORD VxSeq {
  int32_t headerSize;  // bytes taken from the storage for this header
  int32_t pad0;
  void* reserved[4];  // set to null, never read
  int32_t total;      // number of elements
  int32_t elemSize;   // bytes per element
  int8_t* blockEnd;   // end of the usable space of the last block
  int8_t* writePtr;   // where the next element pushed at the end goes
  int32_t growStep;   // elements a new block is sized for
  int32_t pad1;
  VxMemStorage* storage;
  VxSeqBlock* freeBlocks;  // emptied blocks kept for reuse, linked through next
  VxSeqBlock* first;       // first block; first->prev is the last
};

static_assert(sizeof(VxSeqBlock) == 32 && sizeof(VxSeq) == 96, "64-bit layouts");

struct VxSeqReader {
  int32_t headerSize;  // sizeof(VxSeqReader)
  const VxSeq* seq;
  VxSeqBlock* block;   // current block
  int8_t* ptr;         // current element
  int8_t* blockStart;  // first element of the current block
  int8_t* blockEnd;    // just past the last element of the current block
  int32_t indexBase;   // first block's startIndex when the reader was started
  int8_t* lastElem;    // last element of the sequence when the reader was started
};

// Two indices, end exclusive. A negative start, and an end of 0 or below, count from the end of
// the sequence; two equal indices make an empty slice.
struct VxSlice {
  int32_t startIndex;
  int32_t endIndex;
};

inline constexpr int32_t VX_MEM_STORAGE_DEFAULT_BLOCK = 8064;
inline constexpr int32_t VX_MEM_BLOCK_HEADER = 16;  // bytes of VxMemBlock
inline constexpr int32_t VX_SEQ_BLOCK_HEADER = 32;  // bytes of VxSeqBlock

// ---- storage ---------------------------------------------------------------------------------

// blockSize <= 0 selects the default (8064); the size is rounded up to a multiple of 4. No block
// is taken yet.
VxMemStorage* VxCreateMemStorage(int32_t blockSize);
bool VxInitMemStorage(VxMemStorage* storage, int32_t blockSize);
// A storage that takes its blocks from parent and gives them back when destroyed.
VxMemStorage* VxCreateChildMemStorage(VxMemStorage* parent);
// Frees the blocks (or hands them back to the parent); the record itself stays.
void VxDestroyMemStorage(VxMemStorage* storage);
// Destroys *storage, frees its record and sets *storage to null.
void VxReleaseMemStorage(VxMemStorage** storage);
// Keeps the blocks for reuse (a child storage gives them back instead).
void VxClearMemStorage(VxMemStorage* storage);
void VxSaveMemStoragePos(const VxMemStorage* storage, VxMemStoragePos* pos);
void VxRestoreMemStoragePos(VxMemStorage* storage, const VxMemStoragePos* pos);
// Moves allocation to the next block, taking a new one when there is none.
bool VxGoNextMemBlock(VxMemStorage* storage);
// size bytes from the current block (the next block when it does not fit); not cleared. Null when
// the size exceeds what a block holds.
void* VxMemStorageAlloc(VxMemStorage* storage, uint32_t size);

// ---- sequences -------------------------------------------------------------------------------

// headerSize is at least sizeof(VxSeq); elemSize above 0.
VxSeq* VxCreateSeq(int32_t headerSize, int32_t elemSize, VxMemStorage* storage);
void VxSetSeqBlockSize(VxSeq* seq, int32_t delta);
// Index -total .. 2 * total - 1 (wrapping once); null outside.
int8_t* VxGetSeqElem(const VxSeq* seq, int32_t index);
// Index of element in seq and its block in *block; -1 when element is not in seq.
int32_t VxSeqElemIdx(const VxSeq* seq, const void* element, VxSeqBlock** block);
int32_t VxSliceLength(VxSlice slice, const VxSeq* seq);
// Copies the slice's elements into array; a slice that runs past the end goes on at the start.
void* VxCvtSeqToArray(const VxSeq* seq, void* array, VxSlice slice);
bool VxGrowSeq(VxSeq* seq, int32_t inFront);
// Called when the first (inFront) or last block has become empty.
void VxFreeSeqBlock(VxSeq* seq, int32_t inFront);
int8_t* VxSeqPush(VxSeq* seq, const void* element);
void VxSeqPop(VxSeq* seq, void* element);
void VxSeqPop_1(VxSeq* seq);
int8_t* VxSeqPushFront(VxSeq* seq, const void* element);
void VxSeqPopFront(VxSeq* seq, void* element);

// ---- readers ---------------------------------------------------------------------------------

void VxStartReadSeq(const VxSeq* seq, VxSeqReader* reader);
// direction > 0: the next block's first element; otherwise the previous block's last element.
void VxChangeSeqBlock(VxSeqReader* reader, int32_t direction);
int32_t VxGetSeqReaderPos(const VxSeqReader* reader);
void VxSetSeqReaderPos(VxSeqReader* reader, int32_t index, int32_t isRelative);

// ---- alignment -------------------------------------------------------------------------------

// Rounds ptr up to a multiple of align (a power of two); null logs and gives null.
void* VxAlignPtr32(void* ptr, uint32_t align);
// Rounds ptr up to a multiple of 4; null logs and gives null.
void* VxAlignPtr64(void* ptr);
inline uint32_t VxAlignUp4(uint32_t size) { return (size + 3u) & ~3u; }
inline uint32_t VxAlignDown4(uint32_t size) { return size & ~3u; }

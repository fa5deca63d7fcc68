/*
 * Provides block-chained arena storage and sequences built on it. A storage hands out
 * 4-byte-rounded pieces from the bottom of its current block upward and moves to the next block
 * when one is full. Save and restore positions rewind it, and a child storage borrows blocks from
 * its parent and splices them back when destroyed. A sequence keeps its header in a storage and
 * its elements in a ring of blocks linked prev and next, with first->prev as the last block. Each
 * block records startIndex so that positions can be found, and emptied blocks wait on freeBlocks
 * until VxGrowSeq reuses them. Readers walk that ring block by block.
 */
#include "image/vx_mem_storage.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "image/vx_alloc.h"
#include "image/vx_log.h"

namespace {

// First byte past the storage's allocations: where the next one starts.
int8_t* NextFree(const VxMemStorage* storage) {
  // freeSpace counts the bytes left at the top of the current block, so the next free byte sits
  // that far below the block's end.
  return reinterpret_cast<int8_t*>(storage->curBlock) + storage->blockSize - storage->freeSpace;
}

// Without a current block there is no room, so the result is 0.
int32_t BlockRoomOf(const VxMemStorage* storage) {
  return storage->curBlock != nullptr ? storage->blockSize - VX_MEM_BLOCK_HEADER : 0;
}

void InitStorage(VxMemStorage* storage, int32_t blockSize) {
  // Zeroing leaves the storage with no blocks, no parent and no free space; the first allocation
  // fetches a block.
  std::memset(storage, 0, sizeof *storage);
  // Rounded up in unsigned arithmetic: a size within 3 of INT32_MAX gives a negative block size,
  // from which nothing can be allocated (see VxMemStorageAlloc).
  const uint32_t size = blockSize > 0 ? static_cast<uint32_t>(blockSize) : VX_MEM_STORAGE_DEFAULT_BLOCK;
  storage->blockSize = static_cast<int32_t>(VxAlignUp4(size));
}

// growStep for a wish of delta elements, limited to what a block of the storage can hold.
int32_t GrowStepFor(const VxSeq* seq, int32_t delta) {
  // The usable bytes are the block size minus 48, rounded down to a multiple of 4: 65536 gives
  // 65488.
  const int64_t usable = (static_cast<int64_t>(seq->storage->blockSize) - 48) & ~int64_t{3};
  // A zero wish becomes 1024 / elemSize elements but at least 1; for elemSize 12 that is 85.
  if (delta == 0) delta = std::max(1024 / seq->elemSize, 1);
  // The step is clamped to what one block can hold. An element larger than usable gives 0, which
  // VxGrowSeq refuses.
  if (static_cast<int64_t>(delta) * seq->elemSize > usable) delta = static_cast<int32_t>(usable / seq->elemSize);
  return delta;
}

int8_t* ElemEnd(const VxSeqBlock* block, int32_t elemSize) {
  return block->data + static_cast<ptrdiff_t>(block->count) * elemSize;
}

// The block holding element index (0 <= index < total) and the element's offset in it, walking
// forward from the first block for the lower half and backward from the last for the upper half.
VxSeqBlock* FindBlock(const VxSeq* seq, int32_t* index) {
  VxSeqBlock* block = seq->first;
  int32_t i = *index;
  // The lower half walks forward, the upper half backward from the last block. For example, with
  // blocks of 4 and 6 elements (total 10), index 7 starts at t = 10, steps to the 6-element block
  // so t = 4, and yields offset 3 there.
  if (2 * static_cast<int64_t>(i) <= seq->total) {
    while (i >= block->count) {
      i -= block->count;
      block = block->next;
    }
  } else {
    int32_t t = seq->total;
    do {
      block = block->prev;
      t -= block->count;
    } while (i < t);
    i -= t;
  }
  *index = i;
  return block;
}

void SetReaderBlock(VxSeqReader* reader, VxSeqBlock* block, int32_t elemSize) {
  reader->block = block;
  reader->blockStart = block->data;
  reader->blockEnd = ElemEnd(block, elemSize);
}

}  // namespace

// ---- storage ---------------------------------------------------------------------------------

VxMemStorage* VxCreateMemStorage(int32_t blockSize) {
  // Only the record is allocated here; blocks come later, from VxGoNextMemBlock.
  auto* storage = reinterpret_cast<VxMemStorage*>(VxSafeAlloc(sizeof(VxMemStorage)));
  if (storage == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxCreateMemStorage...storage == NULL\n");
    return nullptr;
  }
  InitStorage(storage, blockSize);
  return storage;
}

bool VxInitMemStorage(VxMemStorage* storage, int32_t blockSize) {
  if (storage == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxInitMemStorage...storage == NULL\n");
    return false;
  }
  InitStorage(storage, blockSize);
  return true;
}

VxMemStorage* VxCreateChildMemStorage(VxMemStorage* parent) {
  if (parent == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxCreateChildMemStorage...parent == NULL\n");
    return nullptr;
  }
  // The child takes the parent's block size, so the blocks borrowed from the parent fit it.
  VxMemStorage* storage = VxCreateMemStorage(parent->blockSize);
  if (storage == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxCreateChildMemStorage...storage == NULL\n");
    return nullptr;
  }
  storage->parent = parent;
  return storage;
}

void VxDestroyMemStorage(VxMemStorage* storage) {
  if (storage == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxDestroyMemStorage...storage == NULL\n");
    return;
  }
  // A root storage frees its blocks. A child instead splices its blocks in order right after the
  // parent's current block, where the parent's next VxGoNextMemBlock reaches them; if the parent
  // has no current block, they become its chain. The storage record itself stays allocated.
  VxMemStorage* parent = storage->parent;
  VxMemBlock* dst = parent != nullptr ? parent->curBlock : nullptr;
  for (VxMemBlock* block = storage->firstBlock; block != nullptr;) {
    VxMemBlock* next = block->next;
    if (parent == nullptr) {
      VxSafeFree(block);
    } else if (dst != nullptr) {
      block->prev = dst;
      block->next = dst->next;
      if (dst->next != nullptr) dst->next->prev = block;
      dst->next = block;
      dst = block;
    } else {
      parent->firstBlock = parent->curBlock = block;
      block->prev = block->next = nullptr;
      dst = block;
    }
    block = next;
  }
  storage->firstBlock = storage->curBlock = nullptr;
  storage->freeSpace = 0;
}

void VxReleaseMemStorage(VxMemStorage** storage) {
  if (storage == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxReleaseMemStorage...storage == NULL\n");
    return;
  }
  // The caller's pointer is cleared before the storage is destroyed, so it is null even when
  // *storage was already null.
  VxMemStorage* s = *storage;
  *storage = nullptr;
  if (s != nullptr) {
    VxDestroyMemStorage(s);
    VxSafeFree(s);
  }
}

void VxClearMemStorage(VxMemStorage* storage) {
  if (storage == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxClearMemStorage...storage == NULL\n");
    return;
  }
  // A child returns all its blocks to the parent. A root keeps its blocks and only rewinds to the
  // first, so later allocations reuse them.
  if (storage->parent != nullptr) {
    VxDestroyMemStorage(storage);
    return;
  }
  storage->curBlock = storage->firstBlock;
  storage->freeSpace = BlockRoomOf(storage);
}

void VxSaveMemStoragePos(const VxMemStorage* storage, VxMemStoragePos* pos) {
  if (storage == nullptr || pos == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxSaveMemStoragePos...(storage == NULL) || (pos == NULL)\n");
    return;
  }
  pos->block = storage->curBlock;
  pos->freeSpace = storage->freeSpace;
}

void VxRestoreMemStoragePos(VxMemStorage* storage, const VxMemStoragePos* pos) {
  if (storage == nullptr || pos == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxRestoreMemStoragePos...(storage == NULL) || (pos == NULL)\n");
    return;
  }
  // A position saved before any block existed has a null block; restoring it rewinds to the first
  // block with full room.
  storage->curBlock = pos->block;
  storage->freeSpace = pos->freeSpace;
  if (storage->curBlock == nullptr) {
    storage->curBlock = storage->firstBlock;
    storage->freeSpace = BlockRoomOf(storage);
  }
}

bool VxGoNextMemBlock(VxMemStorage* storage) {
  if (storage == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxGoNextMemBlock...storage == NULL\n");
    return false;
  }
  // A new block is needed only at the end of the chain; otherwise the existing next block is
  // reused as it is.
  if (storage->curBlock == nullptr || storage->curBlock->next == nullptr) {
    VxMemBlock* block;
    VxMemStorage* parent = storage->parent;
    if (parent == nullptr) {
      // A block must at least hold its own header.
      block = storage->blockSize < VX_MEM_BLOCK_HEADER ? nullptr
                                                       : reinterpret_cast<VxMemBlock*>(VxSafeAlloc(storage->blockSize));
      if (block == nullptr) {
        VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxGoNextMemBlock...block == NULL, blockSize = %d\n", storage->blockSize);
        return false;
      }
    } else {
      // Borrow the parent's next block and cut it out of the parent's list.
      VxMemStoragePos pos;
      // The parent's position is saved so that only the borrowed block leaves it. When that block
      // ends up as the parent's current block after restoring, it was the parent's only block and
      // the parent is left empty. Otherwise it sat right after the parent's current block and is
      // unlinked from there.
      VxSaveMemStoragePos(parent, &pos);
      if (!VxGoNextMemBlock(parent)) return false;
      block = parent->curBlock;
      VxRestoreMemStoragePos(parent, &pos);
      if (block == parent->curBlock) {
        parent->firstBlock = parent->curBlock = nullptr;
        parent->freeSpace = 0;
      } else {
        parent->curBlock->next = block->next;
        if (block->next != nullptr) block->next->prev = parent->curBlock;
      }
    }
    // The new block is appended after the current one, or becomes the whole chain when there is no
    // current block.
    block->next = nullptr;
    block->prev = storage->curBlock;
    if (storage->curBlock != nullptr) {
      storage->curBlock->next = block;
    } else {
      storage->firstBlock = storage->curBlock = block;
    }
  }
  // When the chain was empty, the new block is already current and has no next block, so the
  // storage stays on it.
  if (storage->curBlock->next != nullptr) storage->curBlock = storage->curBlock->next;
  storage->freeSpace = storage->blockSize - VX_MEM_BLOCK_HEADER;
  return true;
}

void* VxMemStorageAlloc(VxMemStorage* storage, uint32_t size) {
  if (storage == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxMemStorageAlloc...storage == NULL\n");
    return nullptr;
  }
  // A storage without a block, or with a negative free space (a block size below the header),
  // has no room at all: the pointer arithmetic below needs a real block.
  if (storage->curBlock == nullptr || storage->freeSpace < 0 || static_cast<uint32_t>(storage->freeSpace) < size) {
    // A request larger than a whole block's room fails at once rather than fetching a block it
    // could never fit.
    const int64_t room = (static_cast<int64_t>(storage->blockSize) - VX_MEM_BLOCK_HEADER) & ~int64_t{3};
    if (static_cast<int64_t>(size) > room) return nullptr;
    if (!VxGoNextMemBlock(storage)) return nullptr;
  }
  int8_t* p = NextFree(storage);
  // Rounding down keeps freeSpace a multiple of 4, so the next piece starts 4-aligned relative to
  // the block's end. For example, free 1000 and size 10 give 990, rounded down to 988.
  storage->freeSpace = (storage->freeSpace - static_cast<int32_t>(size)) & ~3;
  return p;
}

// ---- sequences -------------------------------------------------------------------------------

VxSeq* VxCreateSeq(int32_t headerSize, int32_t elemSize, VxMemStorage* storage) {
  if (storage == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxCreateSeq...storage == NULL\n");
    return nullptr;
  }
  // A header smaller than the record would be written past its end, and a size of 0 divides by
  // zero below.
  if (headerSize < static_cast<int32_t>(sizeof(VxSeq)) || elemSize <= 0) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxCreateSeq...(headerSize < sizeof(VxSeq)) || (elemSize <= 0)\n");
    return nullptr;
  }
  // The header lives in the storage itself; the bytes past sizeof(VxSeq) are zeroed for the
  // caller's own fields.
  auto* seq = static_cast<VxSeq*>(VxMemStorageAlloc(storage, static_cast<uint32_t>(headerSize)));
  if (seq == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxCreateSeq...seq == NULL\n");
    return nullptr;
  }
  std::memset(static_cast<void*>(seq), 0, static_cast<size_t>(headerSize));
  seq->headerSize = headerSize;
  seq->elemSize = elemSize;
  seq->storage = storage;
  seq->growStep = GrowStepFor(seq, 1024 / elemSize);
  return seq;
}

void VxSetSeqBlockSize(VxSeq* seq, int32_t delta) {
  if (seq == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxSetSeqBlockSize...storage == NULL\n");
    return;
  }
  seq->growStep = GrowStepFor(seq, delta);
}

int8_t* VxGetSeqElem(const VxSeq* seq, int32_t index) {
  if (seq == nullptr) return nullptr;
  const int32_t total = seq->total;
  // An out-of-range index wraps once. With total 10, -3 becomes 7 and 12 becomes 2, while -11
  // stays outside and gives null. An empty sequence gives null for every index, so FindBlock never
  // sees an empty ring.
  if (index < 0 || index >= total) {
    if (index < 0) index += total;
    if (index >= total) index -= total;
    if (index < 0 || index >= total) return nullptr;
  }
  VxSeqBlock* block = FindBlock(seq, &index);
  return block->data + static_cast<ptrdiff_t>(index) * seq->elemSize;
}

int32_t VxSeqElemIdx(const VxSeq* seq, const void* element, VxSeqBlock** block) {
  if (seq == nullptr || element == nullptr || block == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxSeqElemIdx...(seq == NULL) || (_element == NULL) || (_block == NULL)\n");
    // Null arguments return 0 with a message; an element lying in no block returns -1.
    return 0;
  }
  VxSeqBlock* first = seq->first;
  if (first == nullptr) return -1;
  const auto addr = reinterpret_cast<uintptr_t>(element);
  VxSeqBlock* b = first;
  do {
    const auto start = reinterpret_cast<uintptr_t>(b->data);
    // The unsigned difference tests start <= addr < start + count * elemSize in a single
    // comparison. The index is counted from the first block's startIndex.
    if (addr >= start && addr - start < static_cast<uintptr_t>(b->count) * static_cast<uint32_t>(seq->elemSize)) {
      *block = b;
      return static_cast<int32_t>((addr - start) / static_cast<uint32_t>(seq->elemSize)) + b->startIndex -
             first->startIndex;
    }
    b = b->next;
  } while (b != first);
  return -1;
}

int32_t VxSliceLength(VxSlice slice, const VxSeq* seq) {
  if (seq == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxSliceLength...seq == NULL\n");
    return 0;
  }
  const int64_t total = seq->total;
  if (total <= 0) return 0;
  int64_t start = slice.startIndex;
  int64_t end = slice.endIndex;
  // Equal start and end give length 0. For example, with total 10, start 8 and end 2 give -6,
  // which becomes 4 by wrapping past the end.
  int64_t length = end - start;
  if (length != 0) {
    if (start < 0) start += total;
    if (end <= 0) end += total;
    length = end - start;
  }
  // Adding total until the length is not negative, in one step.
  if (length < 0) length += ((-length + total - 1) / total) * total;
  return static_cast<int32_t>(std::min(length, total));
}

void* VxCvtSeqToArray(const VxSeq* seq, void* array, VxSlice slice) {
  if (seq == nullptr || array == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxCvtSeqToArray...(seq == NULL) || (array == NULL)\n");
    return nullptr;
  }
  int64_t bytes = static_cast<int64_t>(VxSliceLength(slice, seq)) * seq->elemSize;
  if (bytes == 0) return nullptr;
  VxSeqReader reader;
  VxStartReadSeq(seq, &reader);
  // A start outside -total .. 2 * total - 1 names no element: nothing is copied.
  if (VxGetSeqElem(seq, slice.startIndex) == nullptr) return nullptr;
  VxSetSeqReaderPos(&reader, slice.startIndex, 0);
  auto* out = static_cast<int8_t*>(array);
  // Each pass copies the rest of the current block and steps to the next block. The ring's last
  // block leads back to the first, so a slice may wrap past the sequence's end.
  for (;;) {
    const int64_t n = std::min<int64_t>(bytes, reader.blockEnd - reader.ptr);
    std::memcpy(out, reader.ptr, static_cast<size_t>(n));
    out += n;
    bytes -= n;
    if (bytes == 0) break;
    VxChangeSeqBlock(&reader, 1);
  }
  return array;
}

bool VxGrowSeq(VxSeq* seq, int32_t inFront) {
  if (seq == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxGrowSeq...seq == NULL\n");
    return false;
  }
  VxMemStorage* storage = seq->storage;
  const int32_t elemSize = seq->elemSize;
  // A reused block arrives with count holding its capacity in bytes, as VxFreeSeqBlock left it. A
  // new block gets its byte capacity below, and count is reset to 0 elements at the end.
  VxSeqBlock* block = seq->freeBlocks;
  if (block != nullptr) {
    seq->freeBlocks = block->next;
  } else {
    const int32_t step = seq->growStep;
    // A storage whose blocks cannot hold one element gives a step of 0: the sequence cannot grow
    // (a block of no room would be written past its end).
    if (step < 1) return false;
    // Once total reaches four steps, the step doubles, still clamped to a block. For example, a
    // step of 85 with 340 elements becomes 170.
    if (static_cast<int64_t>(seq->total) >= 4 * static_cast<int64_t>(step)) {
      seq->growStep = GrowStepFor(seq, 2 * step);
    }
    // Extend the last block in place when the storage's free space starts right behind it.
    if (!inFront && seq->first != nullptr && storage->curBlock != nullptr && storage->freeSpace >= elemSize) {
      // A gap of 0 to 3 bytes means the last allocation in the storage was this sequence's last
      // block. Its write area then grows by up to step elements without a new block, and count is
      // left unchanged.
      const intptr_t gap = reinterpret_cast<intptr_t>(NextFree(storage)) - reinterpret_cast<intptr_t>(seq->blockEnd);
      if (gap >= 0 && gap <= 3) {
        const int32_t k = std::min(storage->freeSpace / elemSize, step);
        seq->blockEnd += static_cast<ptrdiff_t>(k) * elemSize;
        const int8_t* blockTop = reinterpret_cast<int8_t*>(storage->curBlock) + storage->blockSize;
        storage->freeSpace = static_cast<int32_t>(blockTop - seq->blockEnd) & ~3;
        return true;
      }
    }
    int32_t need = step * elemSize + VX_SEQ_BLOCK_HEADER;
    // When a full step does not fit, a remainder holding at least a third of a step, plus 4 bytes,
    // is taken whole, trimmed to whole elements. Anything smaller makes the storage move to its
    // next block instead.
    if (storage->freeSpace < need) {
      const int32_t small = std::max(step / 3, 1) * elemSize + VX_SEQ_BLOCK_HEADER;
      if (storage->freeSpace >= small + 4) {
        need = ((storage->freeSpace - VX_SEQ_BLOCK_HEADER) / elemSize) * elemSize + VX_SEQ_BLOCK_HEADER;
      } else if (!VxGoNextMemBlock(storage)) {
        return false;
      }
    }
    block = static_cast<VxSeqBlock*>(VxMemStorageAlloc(storage, static_cast<uint32_t>(need)));
    if (block == nullptr) return false;
    block->data = static_cast<int8_t*>(VxAlignPtr64(reinterpret_cast<int8_t*>(block) + VX_SEQ_BLOCK_HEADER));
    block->count = need - VX_SEQ_BLOCK_HEADER;
    block->prev = block->next = nullptr;
  }

  // The block is linked in as the ring's last, just before first; an only block links to itself.
  if (seq->first == nullptr) {
    seq->first = block;
    block->prev = block->next = block;
  } else {
    block->prev = seq->first->prev;
    block->next = seq->first;
    block->prev->next = block;
    seq->first->prev = block;
  }

  // At the back, the write area is the whole block, and its startIndex continues from the previous
  // block.
  if (!inFront) {
    seq->writePtr = block->data;
    seq->blockEnd = block->data + block->count;
    block->startIndex = block == block->prev ? 0 : block->prev->startIndex + block->prev->count;
  } else {
    // At the front, data moves to the block's end so that elements are written downward. Every
    // block's startIndex rises by the capacity k, and the new block's own startIndex ends up equal
    // to k. VxSeqPushFront then counts it down, so a startIndex of 0 means no room is left in
    // front.
    const int32_t k = block->count / elemSize;
    block->data += block->count;
    if (block != block->prev) {
      seq->first = block;
    } else {
      seq->writePtr = seq->blockEnd = block->data;
    }
    block->startIndex = 0;
    VxSeqBlock* b = block;
    do {
      b->startIndex += k;
      b = b->next;
    } while (b != block);
  }
  block->count = 0;
  return true;
}

void VxFreeSeqBlock(VxSeq* seq, int32_t inFront) {
  if (seq == nullptr || seq->first == nullptr) return;
  const int32_t elemSize = seq->elemSize;
  VxSeqBlock* block = seq->first;
  if (block == block->prev) {
    // The only block gets back its whole byte capacity: the used bytes plus the startIndex *
    // elemSize unused slots in front. data returns to the start of that area, and the sequence
    // becomes empty.
    const ptrdiff_t front = static_cast<ptrdiff_t>(block->startIndex) * elemSize;
    block->count = static_cast<int32_t>(seq->blockEnd - block->data + front);
    block->data -= front;
    seq->first = nullptr;
    seq->writePtr = seq->blockEnd = nullptr;
    seq->total = 0;
  } else if (!inFront) {
    block = block->prev;
    // The removed last block's elements are all gone, so writePtr is at its data, and blockEnd -
    // writePtr is its byte capacity. The write area moves to the end of the previous block's
    // elements, so the next push grows the sequence again.
    block->count = static_cast<int32_t>(seq->blockEnd - seq->writePtr);
    seq->writePtr = seq->blockEnd = ElemEnd(block->prev, elemSize);
    block->prev->next = block->next;
    block->next->prev = block->prev;
  } else {
    // A first block's startIndex counts its unused front slots. That space is its capacity, data
    // moves back to its start, and every block's startIndex drops by the same amount.
    const int32_t d = block->startIndex;
    block->count = d * elemSize;
    block->data -= static_cast<ptrdiff_t>(d) * elemSize;
    VxSeqBlock* b = block;
    do {
      b->startIndex -= d;
      b = b->next;
    } while (b != block);
    seq->first = block->next;
    block->prev->next = block->next;
    block->next->prev = block->prev;
  }
  // Freed blocks stay out of the storage, on the sequence's own free list.
  block->next = seq->freeBlocks;
  seq->freeBlocks = block;
}

int8_t* VxSeqPush(VxSeq* seq, const void* element) {
  if (seq == nullptr || element == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxSeqPush...(seq == NULL) || (element == NULL)\n");
    return nullptr;
  }
  // The element goes into the last block, first->prev, after a grow when its write area is full.
  if (seq->writePtr >= seq->blockEnd && !VxGrowSeq(seq, 0)) return nullptr;
  int8_t* slot = seq->writePtr;
  std::memcpy(slot, element, static_cast<size_t>(seq->elemSize));
  seq->first->prev->count++;
  seq->total++;
  seq->writePtr += seq->elemSize;
  return slot;
}

namespace {

// The steps of a pop from the end; element may be null (nothing copied out).
void PopBack(VxSeq* seq, void* element) {
  seq->writePtr -= seq->elemSize;
  if (element != nullptr) std::memcpy(element, seq->writePtr, static_cast<size_t>(seq->elemSize));
  seq->total--;
  // A last block that empties is moved to the free list at once.
  if (--seq->first->prev->count == 0) VxFreeSeqBlock(seq, 0);
}

}  // namespace

// Popping an empty sequence is refused with a message: its write pointer is null.
void VxSeqPop(VxSeq* seq, void* element) {
  if (seq == nullptr || element == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxSeqPop...(seq == NULL) || (element == NULL)\n");
    return;
  }
  if (seq->total <= 0) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxSeqPop...seq->total <= 0\n");
    return;
  }
  PopBack(seq, element);
}

void VxSeqPop_1(VxSeq* seq) {
  if (seq == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxSeqPop_1...(seq == NULL)\n");
    return;
  }
  if (seq->total <= 0) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxSeqPop_1...seq->total <= 0\n");
    return;
  }
  PopBack(seq, nullptr);
}

int8_t* VxSeqPushFront(VxSeq* seq, const void* element) {
  if (seq == nullptr || element == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxSeqPushFront...(seq == NULL) || (element == NULL)\n");
    return nullptr;
  }
  // There is room in front while the first block's startIndex is above 0.
  if ((seq->first == nullptr || seq->first->startIndex == 0) && !VxGrowSeq(seq, 1)) return nullptr;
  VxSeqBlock* block = seq->first;
  block->data -= seq->elemSize;
  std::memcpy(block->data, element, static_cast<size_t>(seq->elemSize));
  block->count++;
  block->startIndex--;
  seq->total++;
  return block->data;
}

void VxSeqPopFront(VxSeq* seq, void* element) {
  if (seq == nullptr || element == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxSeqPopFront...(seq == NULL) || (element == NULL)\n");
    return;
  }
  if (seq->total <= 0) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxSeqPopFront...seq->total <= 0\n");
    return;
  }
  VxSeqBlock* block = seq->first;
  std::memcpy(element, block->data, static_cast<size_t>(seq->elemSize));
  block->data += seq->elemSize;
  block->startIndex++;
  seq->total--;
  // A first block that empties is moved to the free list.
  if (--block->count == 0) VxFreeSeqBlock(seq, 1);
}

// ---- readers ---------------------------------------------------------------------------------

void VxStartReadSeq(const VxSeq* seq, VxSeqReader* reader) {
  if (seq == nullptr || reader == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxStartReadSeq...(seq == NULL) || (reader == NULL)\n");
    return;
  }
  reader->headerSize = sizeof(VxSeqReader);
  reader->seq = seq;
  VxSeqBlock* first = seq->first;
  if (first != nullptr) {
    SetReaderBlock(reader, first, seq->elemSize);
    reader->ptr = first->data;
    // Positions are measured from the first block's startIndex at the time reading starts.
    reader->indexBase = first->startIndex;
    VxSeqBlock* last = first->prev;
    // lastElem is the address of the last element of the ring's last block.
    reader->lastElem = last->data + static_cast<ptrdiff_t>(last->count - 1) * seq->elemSize;
  } else {
    reader->block = nullptr;
    reader->ptr = reader->blockStart = reader->blockEnd = reader->lastElem = nullptr;
    reader->indexBase = 0;
  }
}

void VxChangeSeqBlock(VxSeqReader* reader, int32_t direction) {
  if (reader == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxChangeSeqBlock...reader == NULL\n");
    return;
  }
  if (reader->block == nullptr) return;
  const int32_t elemSize = reader->seq->elemSize;
  if (direction > 0) {
    // Blocks form a ring, so stepping past the last block reaches the first. Moving backward
    // places ptr on the last element of the previous block.
    SetReaderBlock(reader, reader->block->next, elemSize);
    reader->ptr = reader->blockStart;
  } else {
    SetReaderBlock(reader, reader->block->prev, elemSize);
    reader->ptr = reader->blockEnd - elemSize;
  }
}

int32_t VxGetSeqReaderPos(const VxSeqReader* reader) {
  if (reader == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxGetSeqReaderPos...reader == NULL\n");
    return 0;
  }
  if (reader->block == nullptr) return 0;
  return static_cast<int32_t>((reader->ptr - reader->blockStart) / reader->seq->elemSize) + reader->block->startIndex -
         reader->indexBase;
}

void VxSetSeqReaderPos(VxSeqReader* reader, int32_t index, int32_t isRelative) {
  if (reader == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxSetSeqReaderPos...reader == NULL\n");
    return;
  }
  const VxSeq* seq = reader->seq;
  if (reader->block == nullptr || seq == nullptr || seq->first == nullptr) return;
  const int32_t elemSize = seq->elemSize;
  if (!isRelative) {
    const int32_t total = seq->total;
    // The index wraps once, as in VxGetSeqElem.
    if (index < 0) index += total;
    if (index >= total) index -= total;
    // Still outside after one wrap: no element to point at, the reader stays where it is.
    if (index < 0 || index >= total) return;
    VxSeqBlock* block = FindBlock(seq, &index);
    if (block != reader->block) SetReaderBlock(reader, block, elemSize);
    reader->ptr = block->data + static_cast<ptrdiff_t>(index) * elemSize;
    return;
  }
  // A relative move walks block by block. For example, with 4-byte elements, 3 per block, ptr on
  // element 1 and index 3: the offset of 12 exceeds the remaining 8, so 4 is carried into the next
  // block, landing on its element 1. Moves wrap around the ring.
  int64_t offset = static_cast<int64_t>(index) * elemSize;
  if (offset > 0) {
    while (offset >= reader->blockEnd - reader->ptr) {
      offset -= reader->blockEnd - reader->ptr;
      SetReaderBlock(reader, reader->block->next, elemSize);
      reader->ptr = reader->blockStart;
    }
  } else {
    while (-offset > reader->ptr - reader->blockStart) {
      offset += reader->ptr - reader->blockStart;
      SetReaderBlock(reader, reader->block->prev, elemSize);
      reader->ptr = reader->blockEnd;
    }
  }
  reader->ptr += offset;
}

// ---- alignment -------------------------------------------------------------------------------

void* VxAlignPtr32(void* ptr, uint32_t align) {
  if (ptr == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxAlignPtr32...ptr == NULL\n");
    return nullptr;
  }
  return alignPtr(ptr, align);
}

void* VxAlignPtr64(void* ptr) {
  if (ptr == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxAlignPtr64...ptr == NULL\n");
    return nullptr;
  }
  // The alignment passed is 4 bytes.
  return alignPtr(ptr, 4);
}

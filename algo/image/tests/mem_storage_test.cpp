// Block storage and sequences: block sizes and the pointer bump, child storages lending and
// taking back blocks, sequence growth (in-place extension, growth step, free-block reuse, front
// fill), indexing, slices, readers, the null-argument messages, refused allocations, and a long
// randomised run against std::deque for element sizes 40 and 12.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "image/vx_mem_storage.h"
#include "image/tests/seq_test_util.h"
#include "test_support/vx_test.h"

namespace mem_storage_test {

namespace {

using Texts = std::vector<std::string>;

using seqtest::BlockCount;
using seqtest::StoragePtr;

// StoragePtr holds the new storage for the rest of the test; a blockSize of 0 or below selects the
// default 8064-byte block, and other sizes are rounded up to a multiple of four, as
// BlockSizeDefaultsAndRoundsUpToFour checks.
StoragePtr NewStorage(int32_t blockSize = 0) { return StoragePtr(VxCreateMemStorage(blockSize)); }

// The header size passed is sizeof(VxSeq), the smallest VxCreateSeq accepts; the header itself is
// carved from the storage, so creating a sequence already uses storage space.
VxSeq* NewSeq(VxMemStorage* storage, int32_t elemSize) { return VxCreateSeq(sizeof(VxSeq), elemSize, storage); }

// Element contents derived from an id, different in every 4-byte word, so that a misplaced,
// shifted or torn element shows.
std::vector<uint8_t> Elem(uint32_t id, int32_t elemSize) {
  // elemSize must be at least 4, because the id is copied over the first four bytes below; every
  // size used with Elem here is 12 or more.
  std::vector<uint8_t> e(static_cast<size_t>(elemSize));
  // The other bytes mix the id with the byte's position, so two elements, or two words of one
  // element, seldom share a byte pattern; a copy that lands one word off then fails the memcmp
  // checks.
  for (int32_t k = 0; k < elemSize; ++k)
    e[k] = static_cast<uint8_t>((id * 2654435761u) >> ((k % 4) * 8)) ^ static_cast<uint8_t>(k * 37);
  // Overwriting the first word with the id lets IdOf recover it from any copy of the element,
  // wherever that copy sits in a block.
  std::memcpy(e.data(), &id, sizeof id);
  return e;
}

uint32_t IdOf(const int8_t* elem) {
  // memcpy reads the id without assuming the element address is aligned for uint32_t.
  uint32_t id;
  std::memcpy(&id, elem, sizeof id);
  return id;
}

int32_t FreeBlockCount(const VxSeq* seq) {
  // freeBlocks is a null-terminated list linked through next; a sequence block that has been
  // emptied waits there to be reused.
  int32_t n = 0;
  for (const VxSeqBlock* b = seq->freeBlocks; b != nullptr; b = b->next) ++n;
  return n;
}

// The next free byte of the current block: blockSize minus freeSpace is the offset already used. A
// fresh default block has freeSpace 8048, so this points 16 bytes in, just past the block header.
// Only meaningful when curBlock is set.
int8_t* NextFree(const VxMemStorage* s) { return reinterpret_cast<int8_t*>(s->curBlock) + s->blockSize - s->freeSpace; }

class MemStorageTest : public vxtest::AlgoTest {};

// ---- storage ---------------------------------------------------------------------------------

TEST_F(MemStorageTest, BlockSizeDefaultsAndRoundsUpToFour) {
  struct Case {
    int32_t arg;
    int32_t blockSize;
  };
  // INT32_MIN checks that every negative size falls back to the default instead of being rounded.
  for (const Case c :
       {Case{0, 8064}, Case{-5, 8064}, Case{1001, 1004}, Case{1004, 1004}, Case{1, 4}, Case{INT32_MIN, 8064}}) {
    SCOPED_TRACE(c.arg);
    StoragePtr s = NewStorage(c.arg);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->blockSize, c.blockSize);
    EXPECT_EQ(s->firstBlock, nullptr);
    EXPECT_EQ(s->curBlock, nullptr);
    EXPECT_EQ(s->parent, nullptr);
    EXPECT_EQ(s->freeSpace, 0);
    // Only the storage record counts as a live heap allocation; blocks are taken later, on the
    // first request.
    EXPECT_EQ(VxGetSafeAllocCount(), baseline_ + 1) << "no block is taken at creation";

    VxMemStorage local;
    // Filling the local record with a non-zero pattern shows that VxInitMemStorage sets each
    // checked field rather than relying on zeroed memory.
    std::memset(&local, 0xCD, sizeof local);
    ASSERT_TRUE(VxInitMemStorage(&local, c.arg));
    EXPECT_EQ(local.blockSize, c.blockSize);
    EXPECT_EQ(local.firstBlock, nullptr);
    EXPECT_EQ(local.freeSpace, 0);
  }
  EXPECT_TRUE(log_.entries().empty());
}

TEST_F(MemStorageTest, AllocationIsAPointerBumpInFourByteSteps) {
  StoragePtr s = NewStorage();
  auto* a = static_cast<int8_t*>(VxMemStorageAlloc(s.get(), 10));
  ASSERT_NE(a, nullptr);
  // Two live allocations now: the storage record and its first block.
  EXPECT_EQ(VxGetSafeAllocCount(), baseline_ + 2);
  EXPECT_EQ(a, reinterpret_cast<int8_t*>(s->firstBlock) + 16) << "data starts after the 16-byte header";
  EXPECT_EQ(s->freeSpace, 8036) << "8048 - 10, rounded down to 4";
  auto* b = static_cast<int8_t*>(VxMemStorageAlloc(s.get(), 4));
  // 10 bytes are rounded up to 12, so the next request starts 12 bytes on.
  EXPECT_EQ(b, a + 12);
  EXPECT_EQ(s->freeSpace, 8032);
  // The fresh block is zero; a reused one keeps its old contents.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(a[i], 0);
  std::memset(a, 0x5A, 10);
  // Clearing rewinds to the first block without freeing or zeroing it, which is why the same
  // address comes back still holding the 0x5A bytes.
  VxClearMemStorage(s.get());
  EXPECT_EQ(s->curBlock, s->firstBlock);
  EXPECT_EQ(s->freeSpace, 8048);
  auto* again = static_cast<int8_t*>(VxMemStorageAlloc(s.get(), 10));
  EXPECT_EQ(again, a);
  EXPECT_EQ(again[0], 0x5A);
  EXPECT_EQ(VxGetSafeAllocCount(), baseline_ + 2) << "clearing keeps the block";
}

TEST_F(MemStorageTest, RequestsLargerThanABlockHoldsAreRefusedSilently) {
  StoragePtr s = NewStorage();
  // A default block holds 8064 - 16 = 8048 bytes of data, so 8049 can never fit and is refused
  // before any block is taken.
  EXPECT_EQ(VxMemStorageAlloc(s.get(), 8049), nullptr);
  EXPECT_EQ(s->firstBlock, nullptr) << "no block taken for a refused request";
  // UINT32_MAX checks that rounding or comparing the size does not wrap into a small request.
  EXPECT_EQ(VxMemStorageAlloc(s.get(), UINT32_MAX), nullptr);
  EXPECT_TRUE(log_.entries().empty());

  ASSERT_NE(VxMemStorageAlloc(s.get(), 100), nullptr);
  VxMemBlock* first = s->firstBlock;
  // After 100 bytes the first block has 7948 left, too little for 8048, so a second block is
  // linked after it and filled exactly.
  auto* whole = static_cast<int8_t*>(VxMemStorageAlloc(s.get(), 8048));
  ASSERT_NE(whole, nullptr);
  EXPECT_NE(s->curBlock, first) << "8048 bytes take a fresh block";
  EXPECT_EQ(whole, reinterpret_cast<int8_t*>(s->curBlock) + 16);
  EXPECT_EQ(s->freeSpace, 0);
  EXPECT_EQ(s->curBlock->prev, first);
  EXPECT_EQ(first->next, s->curBlock);
}

TEST_F(MemStorageTest, BlockSizesTooSmallOrTooLargeHandOutNothing) {
  // A block size below the 16-byte header once gave a negative free space that passed the
  // unsigned room test and pointed past the block; a size near INT32_MAX rounds to a negative one.
  for (int32_t size : {1, 8, 12, INT32_MAX - 2, INT32_MAX}) {
    SCOPED_TRACE(size);
    // Sizes 1, 8 and 12 round to at most 12, no room for the 16-byte header; the two sizes near
    // INT32_MAX leave no positive size after rounding up.
    StoragePtr s = NewStorage(size);
    ASSERT_NE(s, nullptr);
    // Even a 0-byte request is refused, since there is no usable block to point into.
    for (uint32_t n : {0u, 1u, 4u, 100u}) EXPECT_EQ(VxMemStorageAlloc(s.get(), n), nullptr) << n;
    EXPECT_EQ(VxCreateSeq(sizeof(VxSeq), 4, s.get()), nullptr);
    // A block that cannot hold its own 16-byte header is never taken.
    log_.Clear();
    EXPECT_FALSE(VxGoNextMemBlock(s.get()));
    EXPECT_EQ(
        LogTexts(),
        Texts{"veltrix-lib:VxGoNextMemBlock...block == NULL, blockSize = " + std::to_string(s->blockSize) + "\n"});
    EXPECT_EQ(s->firstBlock, nullptr);
    // None of the calls above took a block; only the record is live.
    EXPECT_EQ(VxGetSafeAllocCount(), baseline_ + 1);
  }
  log_.Clear();
  // A storage whose free space went negative (a restored position is not checked) takes a new
  // block instead of pointing past the old one.
  StoragePtr s = NewStorage(64);
  ASSERT_NE(VxMemStorageAlloc(s.get(), 4), nullptr);
  // VxRestoreMemStoragePos accepts a position with a negative free space as given.
  const VxMemStoragePos bad{s->curBlock, -40};
  VxRestoreMemStoragePos(s.get(), &bad);
  auto* p = static_cast<int8_t*>(VxMemStorageAlloc(s.get(), 4));
  ASSERT_NE(p, nullptr);
  // The allocation comes from the start of a new block's data area, not from the old block.
  EXPECT_EQ(p, reinterpret_cast<int8_t*>(s->curBlock) + 16);
  EXPECT_NE(s->curBlock, s->firstBlock);
}

TEST_F(MemStorageTest, ZeroBytesFromAStorageWithoutBlocksComeFromAFreshBlock) {
  // Without a block, the next free byte would be computed from a null block pointer.
  StoragePtr s = NewStorage();
  // A zero-byte request still makes the storage take its first block, so the returned pointer lies
  // inside real block memory.
  auto* p = static_cast<int8_t*>(VxMemStorageAlloc(s.get(), 0));
  ASSERT_NE(p, nullptr);
  ASSERT_NE(s->curBlock, nullptr);
  EXPECT_EQ(p, reinterpret_cast<int8_t*>(s->curBlock) + 16);
  // Nothing is consumed: the whole 8048-byte data area stays free.
  EXPECT_EQ(s->freeSpace, 8048);
}

TEST_F(MemStorageTest, SavedPositionsRestoreTheAllocationPoint) {
  // 1004-byte blocks leave 988 bytes of data each after the 16-byte header.
  StoragePtr s = NewStorage(1004);
  VxMemStoragePos empty;
  // Saving before any allocation records a null block.
  VxSaveMemStoragePos(s.get(), &empty);
  EXPECT_EQ(empty.block, nullptr);
  auto* a = static_cast<int8_t*>(VxMemStorageAlloc(s.get(), 40));
  VxMemStoragePos pos;
  VxSaveMemStoragePos(s.get(), &pos);
  EXPECT_EQ(pos.block, s->curBlock);
  EXPECT_EQ(pos.freeSpace, 988 - 40);
  // 948 bytes remain, so these 900 fit in the same block; the next 900 do not and take a second
  // block.
  auto* b = VxMemStorageAlloc(s.get(), 900);
  ASSERT_NE(b, nullptr);
  VxMemStorageAlloc(s.get(), 900);  // a second block
  VxRestoreMemStoragePos(s.get(), &pos);
  // After restoring, the same 900-byte request lands at b again, reusing the memory after a.
  EXPECT_EQ(VxMemStorageAlloc(s.get(), 900), b);
  // A position without a block goes back to the first block, whole.
  VxRestoreMemStoragePos(s.get(), &empty);
  EXPECT_EQ(s->curBlock, s->firstBlock);
  EXPECT_EQ(s->freeSpace, 988);
  // Rewound to the data start of the first block, a 4-byte request returns a, the first address
  // ever handed out.
  EXPECT_EQ(VxMemStorageAlloc(s.get(), 4), a);
}

TEST_F(MemStorageTest, GoNextMemBlockReusesLaterBlocksBeforeAllocating) {
  StoragePtr s = NewStorage();
  // The first call takes a block for the empty storage; the second links a new one after it.
  ASSERT_TRUE(VxGoNextMemBlock(s.get()));
  ASSERT_TRUE(VxGoNextMemBlock(s.get()));
  VxMemBlock* first = s->firstBlock;
  VxMemBlock* second = s->curBlock;
  EXPECT_EQ(first->next, second);
  EXPECT_EQ(VxGetSafeAllocCount(), baseline_ + 3);
  VxClearMemStorage(s.get());
  // After clearing, the current block is the first; moving on picks up the already linked second
  // block instead of asking the heap, so the count stays at three.
  ASSERT_TRUE(VxGoNextMemBlock(s.get()));
  EXPECT_EQ(s->curBlock, second);
  EXPECT_EQ(s->freeSpace, 8048);
  EXPECT_EQ(VxGetSafeAllocCount(), baseline_ + 3);

  // A refused heap block: the message names the block size, the storage is unchanged.
  log_.Clear();
  // Makes the next heap request fail, which is the one VxGoNextMemBlock makes for a third block.
  VxTestFailNthAlloc(1);
  EXPECT_FALSE(VxGoNextMemBlock(s.get()));
  EXPECT_EQ(LogTexts(), (Texts{"veltrix-lib:VxSafeAlloc...udata == NULL, size = 8064\n",
                               "veltrix-lib:VxGoNextMemBlock...block == NULL, blockSize = 8064\n"}));
  // On failure neither the current block nor the block list changes.
  EXPECT_EQ(s->curBlock, second);
  EXPECT_EQ(second->next, nullptr);
}

TEST_F(MemStorageTest, ChildStoragesBorrowBlocksAndGiveThemBack) {
  // 1004-byte blocks keep the arithmetic small: 988 data bytes per block.
  StoragePtr parent = NewStorage(1004);
  ASSERT_NE(VxMemStorageAlloc(parent.get(), 100), nullptr);
  VxMemBlock* parentBlock = parent->curBlock;

  StoragePtr child(VxCreateChildMemStorage(parent.get()));
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->parent, parent.get());
  EXPECT_EQ(child->blockSize, 1004);
  // Each 900-byte request needs its own block, since 988 - 900 leaves only 88, so the child takes
  // two blocks, which come through the parent.
  ASSERT_NE(VxMemStorageAlloc(child.get(), 900), nullptr);
  ASSERT_NE(VxMemStorageAlloc(child.get(), 900), nullptr);
  VxMemBlock* c1 = child->firstBlock;
  VxMemBlock* c2 = child->curBlock;
  EXPECT_EQ(c1->next, c2);
  EXPECT_EQ(parent->curBlock, parentBlock) << "the parent's position is kept";
  EXPECT_EQ(parentBlock->next, nullptr) << "borrowed blocks are cut out of the parent's list";
  EXPECT_EQ(parent->freeSpace, 988 - 100);

  // Remembering the live count shows that destroying the child frees nothing to the heap.
  const uint32_t live = VxGetSafeAllocCount();
  VxDestroyMemStorage(child.get());
  // Destroying a child empties its own block fields but keeps blockSize and parent, as the next
  // lines check.
  EXPECT_EQ(child->firstBlock, nullptr);
  EXPECT_EQ(child->curBlock, nullptr);
  EXPECT_EQ(child->freeSpace, 0);
  EXPECT_EQ(child->blockSize, 1004);
  EXPECT_EQ(child->parent, parent.get());
  EXPECT_EQ(VxGetSafeAllocCount(), live) << "the blocks went back, not to the heap";
  // The child's blocks are spliced in right after the parent's current block, in the child's
  // order.
  EXPECT_EQ(parentBlock->next, c1);
  EXPECT_EQ(c1->prev, parentBlock);
  EXPECT_EQ(c1->next, c2);
  EXPECT_EQ(c2->next, nullptr);

  // The parent moves into the returned blocks instead of allocating.
  ASSERT_TRUE(VxGoNextMemBlock(parent.get()));
  EXPECT_EQ(parent->curBlock, c1);
  ASSERT_TRUE(VxGoNextMemBlock(parent.get()));
  EXPECT_EQ(parent->curBlock, c2);
  EXPECT_EQ(VxGetSafeAllocCount(), live);

  // A new child borrows the parent's spare block first: after rewinding the parent, c1 and c2
  // lie beyond its current block.
  VxClearMemStorage(parent.get());
  StoragePtr child2(VxCreateChildMemStorage(parent.get()));
  // The child's block is taken from the parent's chain right after its current block, so c1 is
  // unlinked and the parent is left with parentBlock followed by c2.
  ASSERT_TRUE(VxGoNextMemBlock(child2.get()));
  EXPECT_EQ(child2->curBlock, c1);
  EXPECT_EQ(parentBlock->next, c2);
  EXPECT_EQ(c2->prev, parentBlock);
  EXPECT_EQ(VxGetSafeAllocCount(), live + 1) << "only the child record is new";
  // Clearing a child gives its blocks back as destroying does.
  VxClearMemStorage(child2.get());
  EXPECT_EQ(child2->firstBlock, nullptr);
  EXPECT_EQ(parentBlock->next, c1);
  EXPECT_EQ(c1->next, c2);
}

TEST_F(MemStorageTest, AChildOfAnEmptyParentTakesAndReturnsItsOnlyBlock) {
  StoragePtr parent = NewStorage();
  StoragePtr child(VxCreateChildMemStorage(parent.get()));
  // The parent has no blocks, so it takes one from the heap and hands it straight over, keeping
  // none itself.
  ASSERT_NE(VxMemStorageAlloc(child.get(), 8), nullptr);
  EXPECT_EQ(parent->firstBlock, nullptr) << "the parent's new block went to the child";
  EXPECT_EQ(parent->curBlock, nullptr);
  EXPECT_EQ(parent->freeSpace, 0);
  VxMemBlock* block = child->curBlock;
  // 8048 bytes do not fit after the first 8, so the child takes a second block.
  ASSERT_NE(VxMemStorageAlloc(child.get(), 8048), nullptr);
  VxMemBlock* second = child->curBlock;
  // Releasing the child returns both blocks; the parent, which had none, now starts its list with
  // them.
  child.reset();
  EXPECT_EQ(parent->firstBlock, block);
  EXPECT_EQ(parent->curBlock, block);
  EXPECT_EQ(block->prev, nullptr);
  EXPECT_EQ(block->next, second);
  EXPECT_EQ(second->prev, block);
  // The parent's current block is the returned one, and its free space reads 0.
  EXPECT_EQ(parent->freeSpace, 0);
}

TEST_F(MemStorageTest, NullArgumentsAreReportedAndChangeNothing) {
  // Arguments that are valid on their own, so each call below fails only on its null argument.
  VxMemStoragePos pos{};
  VxMemStorage* none = nullptr;
  VxSeqReader reader{};
  const VxSlice slice{0, 1};
  int8_t elem[40] = {};
  VxSeqBlock* block = nullptr;
  struct Case {
    const char* text;
    std::function<void()> call;
  };
  // Each case pairs a call with the one message it must log; calls that return a value also check
  // the failure value of 0, null or false.
  const Case cases[] = {
      {"veltrix-lib:VxInitMemStorage...storage == NULL\n", [] { EXPECT_FALSE(VxInitMemStorage(nullptr, 0)); }},
      {"veltrix-lib:VxCreateChildMemStorage...parent == NULL\n",
       [] { EXPECT_EQ(VxCreateChildMemStorage(nullptr), nullptr); }},
      {"veltrix-lib:VxDestroyMemStorage...storage == NULL\n", [] { VxDestroyMemStorage(nullptr); }},
      {"veltrix-lib:VxReleaseMemStorage...storage == NULL\n", [] { VxReleaseMemStorage(nullptr); }},
      {"veltrix-lib:VxClearMemStorage...storage == NULL\n", [] { VxClearMemStorage(nullptr); }},
      {"veltrix-lib:VxSaveMemStoragePos...(storage == NULL) || (pos == NULL)\n",
       [&] { VxSaveMemStoragePos(nullptr, &pos); }},
      {"veltrix-lib:VxRestoreMemStoragePos...(storage == NULL) || (pos == NULL)\n",
       [&] { VxRestoreMemStoragePos(nullptr, &pos); }},
      {"veltrix-lib:VxGoNextMemBlock...storage == NULL\n", [] { EXPECT_FALSE(VxGoNextMemBlock(nullptr)); }},
      {"veltrix-lib:VxMemStorageAlloc...storage == NULL\n", [] { EXPECT_EQ(VxMemStorageAlloc(nullptr, 4), nullptr); }},
      {"veltrix-lib:VxCreateSeq...storage == NULL\n", [] { EXPECT_EQ(NewSeq(nullptr, 40), nullptr); }},
      {"veltrix-lib:VxSetSeqBlockSize...storage == NULL\n", [] { VxSetSeqBlockSize(nullptr, 4); }},
      {"veltrix-lib:VxSeqElemIdx...(seq == NULL) || (_element == NULL) || (_block == NULL)\n",
       [&] { EXPECT_EQ(VxSeqElemIdx(nullptr, elem, &block), 0); }},
      {"veltrix-lib:VxSliceLength...seq == NULL\n", [&] { EXPECT_EQ(VxSliceLength(slice, nullptr), 0); }},
      {"veltrix-lib:VxCvtSeqToArray...(seq == NULL) || (array == NULL)\n",
       [&] { EXPECT_EQ(VxCvtSeqToArray(nullptr, elem, slice), nullptr); }},
      {"veltrix-lib:VxGrowSeq...seq == NULL\n", [] { EXPECT_FALSE(VxGrowSeq(nullptr, 0)); }},
      {"veltrix-lib:VxSeqPush...(seq == NULL) || (element == NULL)\n",
       [&] { EXPECT_EQ(VxSeqPush(nullptr, elem), nullptr); }},
      {"veltrix-lib:VxSeqPop...(seq == NULL) || (element == NULL)\n", [&] { VxSeqPop(nullptr, elem); }},
      {"veltrix-lib:VxSeqPop_1...(seq == NULL)\n", [] { VxSeqPop_1(nullptr); }},
      {"veltrix-lib:VxSeqPushFront...(seq == NULL) || (element == NULL)\n",
       [&] { EXPECT_EQ(VxSeqPushFront(nullptr, elem), nullptr); }},
      {"veltrix-lib:VxSeqPopFront...(seq == NULL) || (element == NULL)\n", [&] { VxSeqPopFront(nullptr, elem); }},
      {"veltrix-lib:VxStartReadSeq...(seq == NULL) || (reader == NULL)\n", [&] { VxStartReadSeq(nullptr, &reader); }},
      {"veltrix-lib:VxChangeSeqBlock...reader == NULL\n", [] { VxChangeSeqBlock(nullptr, 1); }},
      {"veltrix-lib:VxGetSeqReaderPos...reader == NULL\n", [] { EXPECT_EQ(VxGetSeqReaderPos(nullptr), 0); }},
      {"veltrix-lib:VxSetSeqReaderPos...reader == NULL\n", [] { VxSetSeqReaderPos(nullptr, 0, 0); }},
      {"veltrix-lib:VxAlignPtr32...ptr == NULL\n", [] { EXPECT_EQ(VxAlignPtr32(nullptr, 16), nullptr); }},
      {"veltrix-lib:VxAlignPtr64...ptr == NULL\n", [] { EXPECT_EQ(VxAlignPtr64(nullptr), nullptr); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Clearing before each call makes the comparison see exactly that call's message, not those of
    // earlier cases.
    log_.Clear();
    c.call();
    EXPECT_EQ(LogTexts(), Texts{c.text});
  }
  // Release takes the address of a storage pointer; a null pointer stored there is ignored with no
  // message.
  VxReleaseMemStorage(&none);  // a null storage behind the pointer is fine and silent
  // For VxGetSeqElem only the null result is checked.
  EXPECT_EQ(VxGetSeqElem(nullptr, 0), nullptr);

  // A live sequence with a null element pointer is left as it is.
  StoragePtr s = NewStorage();
  VxSeq* seq = NewSeq(s.get(), 40);
  // One element first, so the null-element calls below meet a non-empty sequence.
  ASSERT_NE(VxSeqPush(seq, Elem(1, 40).data()), nullptr);
  log_.Clear();
  EXPECT_EQ(VxSeqPush(seq, nullptr), nullptr);
  VxSeqPop(seq, nullptr);
  VxSeqPopFront(seq, nullptr);
  EXPECT_EQ(VxSeqPushFront(seq, nullptr), nullptr);
  // One message for each of the four calls, and none of them changes the count or the stored
  // element.
  EXPECT_EQ(log_.entries().size(), 4u);
  EXPECT_EQ(seq->total, 1);
  EXPECT_EQ(IdOf(VxGetSeqElem(seq, 0)), 1u);
}

TEST_F(MemStorageTest, AlignHelpers) {
  alignas(16) int8_t buf[64];
  // VxAlignPtr32 rounds a pointer up to the next multiple of its second argument: buf + 1 goes to
  // buf + 16, while an already aligned buf + 16 stays.
  EXPECT_EQ(VxAlignPtr32(buf + 1, 16), buf + 16);
  EXPECT_EQ(VxAlignPtr32(buf + 16, 16), buf + 16);
  EXPECT_EQ(VxAlignPtr32(buf + 5, 8), buf + 8);
  EXPECT_EQ(VxAlignPtr64(buf + 1), buf + 4) << "rounds to 4, whatever the name says";
  EXPECT_EQ(VxAlignPtr64(buf + 4), buf + 4);
  EXPECT_EQ(VxAlignPtr64(buf + 7), buf + 8);
  // AlignUp4 and AlignDown4 round a 32-bit value to a multiple of four, e.g. 1001 goes up to 1004
  // and down to 1000; 0xFFFFFFFD rounds up past the top of the range and wraps to 0 in unsigned
  // arithmetic.
  for (const auto& [v, up, down] : {std::tuple{0u, 0u, 0u}, std::tuple{1u, 4u, 0u}, std::tuple{4u, 4u, 4u},
                                    std::tuple{1001u, 1004u, 1000u}, std::tuple{0xFFFFFFFDu, 0u, 0xFFFFFFFCu}}) {
    EXPECT_EQ(VxAlignUp4(v), up) << v;
    EXPECT_EQ(VxAlignDown4(v), down) << v;
  }
}

// ---- sequences -------------------------------------------------------------------------------

TEST_F(MemStorageTest, FortyByteSequenceGrowsByTwentyFiveAndExtendsInPlace) {
  StoragePtr s = NewStorage();
  VxSeq* seq = NewSeq(s.get(), 40);
  ASSERT_NE(seq, nullptr);
  EXPECT_EQ(seq->headerSize, static_cast<int32_t>(sizeof(VxSeq)));
  EXPECT_EQ(seq->elemSize, 40);
  EXPECT_EQ(seq->storage, s.get());
  // The default step for 40-byte elements is 1024 / 40 = 25 elements.
  EXPECT_EQ(seq->growStep, 25);
  EXPECT_EQ(seq->total, 0);
  EXPECT_EQ(seq->first, nullptr);

  const int32_t before = s->freeSpace;
  ASSERT_NE(VxSeqPush(seq, Elem(0, 40).data()), nullptr);
  EXPECT_EQ(before - s->freeSpace, 1032) << "one block of 25 elements and its 32-byte header";
  EXPECT_EQ(seq->first->data, reinterpret_cast<int8_t*>(seq->first) + 32);
  // Room for one step: 25 * 40 = 1000 bytes.
  EXPECT_EQ(seq->blockEnd - seq->first->data, 25 * 40);

  // The 26th push finds the block full; since the storage's next free byte is right at blockEnd,
  // the block grows by a step where it is.
  for (uint32_t id = 1; id < 26; ++id) ASSERT_NE(VxSeqPush(seq, Elem(id, 40).data()), nullptr);
  EXPECT_EQ(BlockCount(seq), 1) << "the 26th element extends the block in place";
  EXPECT_EQ(seq->first->count, 26);
  EXPECT_EQ(seq->blockEnd - seq->first->data, 50 * 40);
  // This equality is what allows growth in place; any storage allocation in between breaks it, as
  // AnAllocationInBetweenStartsANewBlock shows.
  EXPECT_EQ(NextFree(s.get()), seq->blockEnd);

  // The growth step doubles once four steps' worth of elements are held.
  for (uint32_t id = 26; id < 100; ++id) ASSERT_NE(VxSeqPush(seq, Elem(id, 40).data()), nullptr);
  // Capacities go 25, 50, 75, 100 as steps are added, so 100 elements fit without the step
  // changing.
  EXPECT_EQ(seq->growStep, 25);
  // The 101st element forces growth: the block gains 25 slots at the old step, and only after that
  // does the step become 50.
  ASSERT_NE(VxSeqPush(seq, Elem(100, 40).data()), nullptr);
  EXPECT_EQ(seq->growStep, 50);
  EXPECT_EQ(seq->blockEnd - seq->first->data, 125 * 40) << "this growth still used the old step";
  // Every element is still in place after the in-place extensions.
  for (int32_t i = 0; i < 101; ++i) ASSERT_EQ(IdOf(VxGetSeqElem(seq, i)), static_cast<uint32_t>(i));
}

TEST_F(MemStorageTest, AnAllocationInBetweenStartsANewBlock) {
  StoragePtr s = NewStorage();
  VxSeq* seq = NewSeq(s.get(), 40);
  // 25 pushes exactly fill the first 25-slot block.
  for (uint32_t id = 0; id < 25; ++id) VxSeqPush(seq, Elem(id, 40).data());
  // Moving the storage's free point past blockEnd stops in-place extension.
  ASSERT_NE(VxMemStorageAlloc(s.get(), 4), nullptr);
  VxSeqPush(seq, Elem(25, 40).data());
  ASSERT_EQ(BlockCount(seq), 2);
  // Sequence blocks form a ring: the first block's prev is the last one.
  VxSeqBlock* last = seq->first->prev;
  // A later block's startIndex continues the count from the blocks before it, here 25.
  EXPECT_EQ(last->startIndex, 25);
  EXPECT_EQ(last->count, 1);
  EXPECT_EQ(IdOf(VxGetSeqElem(seq, 25)), 25u);
  // Index -1 counts back from the end and also names element 25.
  EXPECT_EQ(IdOf(VxGetSeqElem(seq, -1)), 25u);
}

TEST_F(MemStorageTest, BlocksTakeTheRestOfAStorageBlockWhenAFullStepDoesNotFit) {
  // 1004-byte blocks: 988 bytes of room, 96 for the header; a 12-byte sequence's step is 79
  // (1024 / 12 = 85, capped at (1004 - 48) / 12).
  StoragePtr s = NewStorage(1004);
  VxSeq* seq = NewSeq(s.get(), 12);
  // (1004 - 48) / 12 = 956 / 12 = 79.67, so the step is 79.
  EXPECT_EQ(seq->growStep, 79);
  ASSERT_NE(VxMemStorageAlloc(s.get(), 500), nullptr);  // 988 - 96 - 500 = 392 left
  // The first push takes all 392 remaining bytes instead of a new storage block: 32 for the block
  // header and 360 for 30 elements.
  VxSeqPush(seq, Elem(0, 12).data());
  EXPECT_EQ(seq->first->prev->startIndex, 0);
  EXPECT_EQ(seq->blockEnd - seq->first->data, 360) << "(392 - 32) / 12 elements, in the same block";
  EXPECT_EQ(s->freeSpace, 0);
  // Too little left for a third of a step: the next block is a fresh one.
  ASSERT_NE(VxMemStorageAlloc(s.get(), 988 - 200), nullptr);
  // Pushes 1 to 29 fill the first block's 30 slots; id 30, the 31st element, needs a new block,
  // and the 200 bytes left are too few, so a new storage block supplies a full step of 79.
  for (uint32_t id = 1; id <= 30; ++id) VxSeqPush(seq, Elem(id, 12).data());
  EXPECT_EQ(BlockCount(seq), 2);
  // first->prev is the last block, sized for the full 79 elements.
  EXPECT_EQ(seq->blockEnd - seq->first->prev->data, 79 * 12);
  for (int32_t i = 0; i <= 30; ++i) ASSERT_EQ(IdOf(VxGetSeqElem(seq, i)), static_cast<uint32_t>(i));
}

TEST_F(MemStorageTest, IndexingWrapsOnceAtEachEnd) {
  StoragePtr s = NewStorage();
  VxSeq* seq = NewSeq(s.get(), 40);
  // With no blocks yet, both 0 and -1 give null.
  EXPECT_EQ(VxGetSeqElem(seq, 0), nullptr) << "empty";
  EXPECT_EQ(VxGetSeqElem(seq, -1), nullptr);
  constexpr int32_t kTotal = 60;
  for (uint32_t id = 0; id < kTotal; ++id) {
    VxSeqPush(seq, Elem(id, 40).data());
    VxMemStorageAlloc(s.get(), 4);  // no block is extended in place: 25 + 25 + 10
  }
  // 60 elements in three blocks.
  ASSERT_EQ(BlockCount(seq), 3);
  struct Case {
    int32_t index;
    int32_t id;  // -1: null
  };
  // Valid indexes run from -total to 2 * total - 1: 60 names element 0, 119 element 59, -60
  // element 0; one step past either end (-61, 120) or the int32 extremes give null.
  for (const Case c :
       {Case{0, 0}, Case{29, 29}, Case{30, 30}, Case{31, 31}, Case{59, 59}, Case{-1, 59}, Case{-60, 0}, Case{-61, -1},
        Case{60, 0}, Case{119, 59}, Case{120, -1}, Case{INT32_MIN, -1}, Case{INT32_MAX, -1}}) {
    SCOPED_TRACE(c.index);
    int8_t* e = VxGetSeqElem(seq, c.index);
    if (c.id < 0) {
      EXPECT_EQ(e, nullptr);
    } else {
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(IdOf(e), static_cast<uint32_t>(c.id));
    }
  }
}

TEST_F(MemStorageTest, EmptiedBlocksAreReusedWithoutStorageMemory) {
  StoragePtr s = NewStorage();
  VxSeq* seq = NewSeq(s.get(), 40);
  // 30 pushes grow the single block in place to 50 slots.
  for (uint32_t id = 0; id < 30; ++id) VxSeqPush(seq, Elem(id, 40).data());
  VxSeqBlock* block = seq->first;
  std::vector<uint8_t> out(40);
  // Popping from the back returns elements in reverse order, each copied whole into out.
  for (uint32_t id = 30; id-- > 0;) {
    VxSeqPop(seq, out.data());
    ASSERT_EQ(IdOf(reinterpret_cast<int8_t*>(out.data())), id);
    ASSERT_EQ(out, Elem(id, 40));
  }
  EXPECT_EQ(seq->total, 0);
  // Once empty, the sequence drops its block pointers and moves the block to freeBlocks.
  EXPECT_EQ(seq->first, nullptr);
  EXPECT_EQ(seq->writePtr, nullptr);
  EXPECT_EQ(seq->blockEnd, nullptr);
  ASSERT_EQ(seq->freeBlocks, block);
  EXPECT_EQ(FreeBlockCount(seq), 1);
  EXPECT_EQ(block->count, 50 * 40) << "a free block's count is its capacity in bytes";

  // The storage position is recorded to show the next push takes nothing from the storage.
  VxMemBlock* cur = s->curBlock;
  const int32_t freeSpace = s->freeSpace;
  // The push takes the block back from freeBlocks with its whole 50-slot capacity.
  VxSeqPush(seq, Elem(7, 40).data());
  EXPECT_EQ(seq->first, block);
  EXPECT_EQ(seq->freeBlocks, nullptr);
  EXPECT_EQ(s->curBlock, cur);
  EXPECT_EQ(s->freeSpace, freeSpace);
  EXPECT_EQ(seq->blockEnd - block->data, 50 * 40);

  // The same through the front.
  std::vector<uint8_t> front(40);
  // A front pop of the only element empties the sequence again and frees the block.
  VxSeqPopFront(seq, front.data());
  EXPECT_EQ(front, Elem(7, 40));
  EXPECT_EQ(seq->freeBlocks, block);
  // The front push reuses the freed block; the storage's free space is unchanged.
  VxSeqPushFront(seq, Elem(8, 40).data());
  EXPECT_EQ(seq->first, block);
  EXPECT_EQ(s->freeSpace, freeSpace);
  EXPECT_EQ(IdOf(VxGetSeqElem(seq, 0)), 8u);
}

TEST_F(MemStorageTest, PushFrontFillsABlockFromItsEnd) {
  StoragePtr s = NewStorage();
  VxSeq* seq = NewSeq(s.get(), 40);
  int8_t* p = VxSeqPushFront(seq, Elem(1, 40).data());
  ASSERT_NE(p, nullptr);
  VxSeqBlock* block = seq->first;
  EXPECT_EQ(p, reinterpret_cast<int8_t*>(block) + 32 + 24 * 40) << "the last slot of a 25-element block";
  EXPECT_EQ(block->startIndex, 24) << "free slots before the first element";
  // The block ends right after the element, so all its free slots lie before it.
  EXPECT_EQ(seq->writePtr, p + 40);
  EXPECT_EQ(seq->blockEnd, p + 40);
  EXPECT_EQ(VxGetSeqElem(seq, 0), p);

  // 24 more front pushes fill slots 23 down to 0.
  for (uint32_t id = 2; id <= 25; ++id) VxSeqPushFront(seq, Elem(id, 40).data());
  EXPECT_EQ(BlockCount(seq), 1);
  EXPECT_EQ(block->startIndex, 0);
  EXPECT_EQ(block->data, reinterpret_cast<int8_t*>(block) + 32);
  // The 26th front push needs a block before the first; it gets 25 slots with the element in the
  // last, and the old block's startIndex becomes 25, continuing from the new block's 24 plus its
  // one element.
  VxSeqPushFront(seq, Elem(26, 40).data());
  ASSERT_EQ(BlockCount(seq), 2);
  EXPECT_EQ(seq->first->next, block);
  EXPECT_EQ(seq->first->startIndex, 24);
  EXPECT_EQ(block->startIndex, 25);
  // Pushing at the back after front pushes: elements follow the last one.
  VxSeqPush(seq, Elem(0, 40).data());
  // Index 0 is the latest front push, id 26; index 25 is id 1, and index 26 the id 0 pushed at the
  // back.
  for (int32_t i = 0; i < 27; ++i) ASSERT_EQ(IdOf(VxGetSeqElem(seq, i)), static_cast<uint32_t>(26 - i)) << i;
}

TEST_F(MemStorageTest, SliceLengths) {
  StoragePtr s = NewStorage();
  VxSeq* seq = NewSeq(s.get(), 40);
  struct Case {
    VxSlice slice;
    int32_t length;
  };
  EXPECT_EQ(VxSliceLength(VxSlice{0, 5}, seq), 0) << "empty sequence";
  for (uint32_t id = 0; id < 10; ++id) VxSeqPush(seq, Elem(id, 40).data());
  // With 10 elements: an end of 0 means the end of the sequence ({2, 0} is 8); negative indexes
  // count from the end ({-3, -1} covers 7 and 8, so 2); an end before the start wraps ({8, 3} is 2
  // + 3 = 5, {4, -7} is 6 + 3 = 9); INT32_MAX ends give at most 10.
  for (const Case c : {Case{{0, 0}, 0}, Case{{2, 0}, 8}, Case{{-3, 0}, 3}, Case{{8, 3}, 5}, Case{{0, 10}, 10},
                       Case{{0, 4}, 4}, Case{{3, 3}, 0}, Case{{-3, -1}, 2}, Case{{0, INT32_MAX}, 10},
                       Case{{INT32_MIN, INT32_MAX}, 10}, Case{{5, -25}, 0}, Case{{4, -7}, 9}}) {
    EXPECT_EQ(VxSliceLength(c.slice, seq), c.length) << c.slice.startIndex << ", " << c.slice.endIndex;
  }
  // None of these slices logs a message.
  EXPECT_TRUE(log_.entries().empty());
}

TEST_F(MemStorageTest, CopyingSlicesOut) {
  StoragePtr s = NewStorage();
  VxSeq* seq = NewSeq(s.get(), 12);
  std::vector<uint8_t> array(12 * 400, 0xEE);
  // An empty sequence yields null and writes nothing.
  EXPECT_EQ(VxCvtSeqToArray(seq, array.data(), VxSlice{0, INT32_MAX}), nullptr) << "nothing to copy";
  for (uint32_t id = 0; id < 300; ++id) {
    VxSeqPush(seq, Elem(id, 12).data());
    // An allocation every 50 pushes stops in-place growth, so the 300 elements span several
    // blocks.
    if (id % 50 == 0) VxMemStorageAlloc(s.get(), 4);
  }
  ASSERT_GT(BlockCount(seq), 3);
  struct Case {
    VxSlice slice;
    int32_t first;
    int32_t length;
  };
  for (const Case c :
       {Case{{0, INT32_MAX}, 0, 300}, Case{{0, 300}, 0, 300}, Case{{40, 260}, 40, 220}, Case{{-10, 0}, 290, 10},
        Case{{290, 20}, 290, 30}, Case{{299, 298}, 299, 299}, Case{{-300, 5}, 0, 5}, Case{{350, 360}, 50, 10}}) {
    SCOPED_TRACE(testing::Message() << c.slice.startIndex << ", " << c.slice.endIndex);
    std::fill(array.begin(), array.end(), 0xEE);
    // On success the array pointer itself is returned.
    ASSERT_EQ(VxCvtSeqToArray(seq, array.data(), c.slice), array.data());
    for (int32_t k = 0; k < c.length; ++k) {
      // Ids are taken modulo 300 so wrapping slices are checked too.
      const std::vector<uint8_t> want = Elem(static_cast<uint32_t>((c.first + k) % 300), 12);
      ASSERT_EQ(0, std::memcmp(array.data() + 12 * k, want.data(), 12)) << k;
    }
    EXPECT_EQ(array[12 * c.length], 0xEE) << "nothing past the slice";
  }
  // A start outside -total .. 2 * total - 1 names no element: nothing is copied.
  std::fill(array.begin(), array.end(), 0xEE);
  EXPECT_EQ(VxCvtSeqToArray(seq, array.data(), VxSlice{700, 705}), nullptr);
  EXPECT_EQ(VxCvtSeqToArray(seq, array.data(), VxSlice{-700, -695}), nullptr);
  EXPECT_EQ(array[0], 0xEE);
  EXPECT_TRUE(log_.entries().empty());
}

TEST_F(MemStorageTest, ElementIndexFromAddress) {
  StoragePtr s = NewStorage();
  VxSeq* seq = NewSeq(s.get(), 40);
  VxSeqBlock* block = nullptr;
  int8_t outside[40];
  // An empty sequence has no element at any address.
  EXPECT_EQ(VxSeqElemIdx(seq, outside, &block), -1) << "empty";
  for (uint32_t id = 0; id < 60; ++id) {
    VxSeqPush(seq, Elem(id, 40).data());
    if (id % 20 == 0) VxMemStorageAlloc(s.get(), 4);
  }
  // Ten front pushes give 70 elements, with the front block partly empty at its start.
  for (uint32_t id = 100; id < 110; ++id) VxSeqPushFront(seq, Elem(id, 40).data());
  for (int32_t i = 0; i < 70; ++i) {
    block = nullptr;
    int8_t* e = VxGetSeqElem(seq, i);
    // VxSeqElemIdx reports the element's index and the block holding it; block->count * 40 is the
    // byte span of that block's elements.
    ASSERT_EQ(VxSeqElemIdx(seq, e, &block), i);
    ASSERT_NE(block, nullptr);
    EXPECT_GE(e, block->data);
    EXPECT_LT(e, block->data + block->count * 40);
    // An address inside an element counts as that element.
    EXPECT_EQ(VxSeqElemIdx(seq, e + 39, &block), i);
  }
  EXPECT_EQ(VxSeqElemIdx(seq, outside, &block), -1);
  // writePtr points one past the last element, inside no element.
  EXPECT_EQ(VxSeqElemIdx(seq, seq->writePtr, &block), -1) << "the slot after the last element";
}

TEST_F(MemStorageTest, ReadersWalkAndSeekAcrossBlocks) {
  StoragePtr s = NewStorage();
  VxSeq* seq = NewSeq(s.get(), 40);
  VxSeqReader reader;
  // The pattern fill shows VxStartReadSeq sets each checked field even for an empty sequence.
  std::memset(&reader, 0xCD, sizeof reader);
  VxStartReadSeq(seq, &reader);
  EXPECT_EQ(reader.headerSize, static_cast<int32_t>(sizeof(VxSeqReader)));
  EXPECT_EQ(reader.seq, seq);
  EXPECT_EQ(reader.block, nullptr);
  EXPECT_EQ(reader.ptr, nullptr);
  EXPECT_EQ(reader.lastElem, nullptr);
  EXPECT_EQ(reader.indexBase, 0);
  EXPECT_EQ(VxGetSeqReaderPos(&reader), 0);
  // On an empty sequence a seek, absolute or relative, leaves ptr null.
  VxSetSeqReaderPos(&reader, 3, 0);  // nothing to point at
  VxSetSeqReaderPos(&reader, 3, 1);
  EXPECT_EQ(reader.ptr, nullptr);

  constexpr int32_t kTotal = 90;
  for (uint32_t id = 0; id < 80; ++id) {
    VxSeqPush(seq, Elem(id, 40).data());
    // Allocations every 30 pushes split the elements over several blocks.
    if (id % 30 == 0) VxMemStorageAlloc(s.get(), 4);
  }
  for (uint32_t id = 1; id <= 10; ++id) VxSeqPushFront(seq, Elem(1000 + id, 40).data());
  auto idAt = [&](int32_t i) { return IdOf(VxGetSeqElem(seq, i)); };

  VxStartReadSeq(seq, &reader);
  // indexBase starts at the first block's startIndex, which the front pushes left above zero.
  EXPECT_EQ(reader.indexBase, seq->first->startIndex);
  // lastElem points at the sequence's last element.
  EXPECT_EQ(reader.lastElem, VxGetSeqElem(seq, -1));
  // Forward walk, element by element, changing blocks at their ends; it wraps to the start.
  for (int32_t i = 0; i < 2 * kTotal; ++i) {
    ASSERT_EQ(IdOf(reader.ptr), idAt(i % kTotal)) << i;
    ASSERT_EQ(VxGetSeqReaderPos(&reader), i % kTotal);
    reader.ptr += 40;
    // ChangeSeqBlock(1) moves to the next block of the ring and puts ptr on its first element.
    if (reader.ptr >= reader.blockEnd) VxChangeSeqBlock(&reader, 1);
  }
  // Backward walk from the last element.
  VxSetSeqReaderPos(&reader, -1, 0);
  for (int32_t i = kTotal - 1; i >= 0; --i) {
    ASSERT_EQ(IdOf(reader.ptr), idAt(i)) << i;
    // At a block's first element, ChangeSeqBlock(-1) moves to the previous block with ptr on its
    // last element, so no decrement follows it.
    if (reader.ptr == reader.blockStart) {
      VxChangeSeqBlock(&reader, -1);
    } else {
      reader.ptr -= 40;
    }
  }
  EXPECT_EQ(IdOf(reader.ptr), idAt(kTotal - 1)) << "stepping back from the first wraps to the last";

  // Absolute and relative seeks, wrapping round the circle.
  struct Seek {
    int32_t index;
    int32_t relative;
    int32_t want;
  };
  // Start at element 0; the seek cases run in order, and relative ones move from wherever the
  // previous case left the reader.
  VxSetSeqReaderPos(&reader, 0, 0);
  // Absolute indexes wrap once as in VxGetSeqElem (-1 is 89, 179 is 89); relative moves reduce
  // modulo the total: from 45, +1 gives 46, +30 gives 76, +14 gives 90 and so 0, and from 20, -200
  // gives -180 and so 0.
  for (const Seek k : {Seek{5, 0, 5}, Seek{-1, 0, 89}, Seek{90, 0, 0}, Seek{179, 0, 89}, Seek{45, 0, 45},
                       Seek{1, 1, 46}, Seek{30, 1, 76}, Seek{14, 1, 0}, Seek{-1, 1, 89}, Seek{-89, 1, 0}, Seek{0, 1, 0},
                       Seek{200, 1, 20}, Seek{-200, 1, 0},
                       // Outside -total .. 2 * total - 1: the reader stays where it was.
                       Seek{181, 0, 0}, Seek{-91, 0, 0}}) {
    SCOPED_TRACE(testing::Message() << k.index << (k.relative ? " relative" : " absolute"));
    VxSetSeqReaderPos(&reader, k.index, k.relative);
    ASSERT_EQ(IdOf(reader.ptr), idAt(k.want));
    EXPECT_EQ(VxGetSeqReaderPos(&reader), k.want);
    // After every seek the pointer stays within the current block.
    EXPECT_GE(reader.ptr, reader.blockStart);
    EXPECT_LT(reader.ptr, reader.blockEnd);
  }
  EXPECT_TRUE(log_.entries().empty());
}

TEST_F(MemStorageTest, PoppingAnEmptySequenceIsRefused) {
  StoragePtr s = NewStorage();
  VxSeq* seq = NewSeq(s.get(), 40);
  std::vector<uint8_t> out(40, 0xEE);
  // Each pop on an empty sequence logs and returns without touching out.
  VxSeqPop(seq, out.data());
  VxSeqPop_1(seq);
  VxSeqPopFront(seq, out.data());
  EXPECT_EQ(LogTexts(), (Texts{"veltrix-lib:VxSeqPop...seq->total <= 0\n", "veltrix-lib:VxSeqPop_1...seq->total <= 0\n",
                               "veltrix-lib:VxSeqPopFront...seq->total <= 0\n"}));
  EXPECT_EQ(out, std::vector<uint8_t>(40, 0xEE));
  EXPECT_EQ(seq->total, 0);
  EXPECT_EQ(seq->first, nullptr);
  // The refused pops leave the sequence usable.
  ASSERT_NE(VxSeqPush(seq, Elem(3, 40).data()), nullptr);
  EXPECT_EQ(IdOf(VxGetSeqElem(seq, 0)), 3u);
}

TEST_F(MemStorageTest, SequenceShapesThatCannotWorkAreRefused) {
  StoragePtr s = NewStorage();
  // A header smaller than the record, or an element size of 0 or below.
  for (const auto& [header, elem] :
       {std::pair{static_cast<int32_t>(sizeof(VxSeq)) - 1, 40}, std::pair{0, 40}, std::pair{-1, 40},
        std::pair{static_cast<int32_t>(sizeof(VxSeq)), 0}, std::pair{static_cast<int32_t>(sizeof(VxSeq)), -40}}) {
    SCOPED_TRACE(testing::Message() << header << " / " << elem);
    log_.Clear();
    // Each refused shape logs the same message and takes nothing from the storage.
    EXPECT_EQ(VxCreateSeq(header, elem, s.get()), nullptr);
    EXPECT_EQ(LogTexts(), Texts{"veltrix-lib:VxCreateSeq...(headerSize < sizeof(VxSeq)) || (elemSize <= 0)\n"});
  }
  EXPECT_EQ(s->firstBlock, nullptr) << "nothing taken from the storage";

  // A larger header is taken whole.
  VxSeq* big = VxCreateSeq(sizeof(VxSeq) + 64, 40, s.get());
  ASSERT_NE(big, nullptr);
  // The sizeof(VxSeq) + 64 header comes out of a fresh default block's 8048 data bytes.
  EXPECT_EQ(s->freeSpace, 8048 - static_cast<int32_t>(sizeof(VxSeq)) - 64);

  // An element larger than a block: the growth step is 0 and pushes fail instead of writing
  // past a block of no room.
  log_.Clear();
  // 9000 bytes exceed the 8048 data bytes of a block.
  VxSeq* huge = NewSeq(s.get(), 9000);
  ASSERT_NE(huge, nullptr);
  EXPECT_EQ(huge->growStep, 0);
  std::vector<uint8_t> e(9000, 0x11);
  // These refused pushes log nothing; the final log check shows it.
  EXPECT_EQ(VxSeqPush(huge, e.data()), nullptr);
  EXPECT_EQ(VxSeqPushFront(huge, e.data()), nullptr);
  EXPECT_EQ(huge->total, 0);
  EXPECT_EQ(huge->first, nullptr);
  // An element that just fits: one per block.
  VxSeq* one = NewSeq(s.get(), 8000);
  // 8000 bytes plus the 32-byte block header fit in 8048, so one element per block.
  EXPECT_EQ(one->growStep, 1);
  std::vector<uint8_t> e2(8000, 0x22);
  ASSERT_NE(VxSeqPush(one, e2.data()), nullptr);
  // The second push needs another storage block.
  ASSERT_NE(VxSeqPush(one, e2.data()), nullptr);
  EXPECT_EQ(one->total, 2);
  EXPECT_EQ(0, std::memcmp(VxGetSeqElem(one, 1), e2.data(), 8000));
  EXPECT_TRUE(log_.entries().empty());
}

TEST_F(MemStorageTest, SetSeqBlockSizeLimitsTheStepToABlock) {
  StoragePtr s = NewStorage(1004);
  VxSeq* seq = NewSeq(s.get(), 40);
  struct Case {
    int32_t delta;
    int32_t step;
  };
  // usable = (1004 - 48) rounded down to 4 = 956 bytes: 23 elements of 40.
  for (const Case c : {Case{0, 23}, Case{10, 10}, Case{23, 23}, Case{24, 23}, Case{INT32_MAX, 23}}) {
    // A delta of 0 gives the largest step that fits; larger requests are capped at 23.
    VxSetSeqBlockSize(seq, c.delta);
    EXPECT_EQ(seq->growStep, c.step) << c.delta;
  }
  StoragePtr d = NewStorage();
  VxSeq* wide = NewSeq(d.get(), 2000);
  VxSetSeqBlockSize(wide, 0);
  EXPECT_EQ(wide->growStep, 1) << "1024 / 2000 is 0, at least 1";
}

// Every refused heap request during growth: the push fails, and the elements pushed before are
// all still there, in order.
TEST_F(MemStorageTest, RefusedBlocksLeaveTheSequenceIntact) {
  // The body runs under ForEachAllocFailure; whenever a call returns null, VxTestAllocFaultFired
  // must confirm a refused allocation caused it.
  const int faults = vxtest::ForEachAllocFailure([] {
    StoragePtr s = NewStorage(1004);
    // Creating the storage may itself be the refused request; then there is nothing to check.
    if (!s) return;
    VxSeq* seq = NewSeq(s.get(), 40);
    if (seq == nullptr) {
      ASSERT_TRUE(VxTestAllocFaultFired());
      return;
    }
    std::deque<uint32_t> model;
    // 200 pushes over 1004-byte blocks need many storage blocks, giving growth many chances to
    // meet a refused request.
    for (uint32_t id = 0; id < 200; ++id) {
      // Every third push goes to the front, so refusals hit growth at both ends.
      const bool front = id % 3 == 0;
      int8_t* p = front ? VxSeqPushFront(seq, Elem(id, 40).data()) : VxSeqPush(seq, Elem(id, 40).data());
      if (p == nullptr) {
        ASSERT_TRUE(VxTestAllocFaultFired());
        // Stop at the first refused push; the model holds only the pushes that succeeded.
        break;
      }
      if (front) {
        model.push_front(id);
      } else {
        model.push_back(id);
      }
    }
    ASSERT_EQ(seq->total, static_cast<int32_t>(model.size()));
    // Elements pushed before the failure keep their order at both ends.
    for (int32_t i = 0; i < seq->total; ++i) ASSERT_EQ(IdOf(VxGetSeqElem(seq, i)), model[i]) << i;
  });
  // The run must meet more than five refused requests.
  EXPECT_GT(faults, 5);
}

// ---- randomised model run --------------------------------------------------------------------

// A long run of pushes and pops at both ends, with storage allocations in between (so blocks
// are not always extended in place), growing to hundreds of elements over many blocks and
// shrinking to empty again, checked against std::deque after every operation.
class SeqModelTest : public vxtest::AlgoTest, public testing::WithParamInterface<int32_t> {};

TEST_P(SeqModelTest, AgreesWithADeque) {
  const int32_t elemSize = GetParam();
  // The seed is fixed per element size, so a failing run repeats exactly.
  std::mt19937 rng(0xC0FFEEu + static_cast<uint32_t>(elemSize));
  StoragePtr s = NewStorage();
  VxSeq* seq = NewSeq(s.get(), elemSize);
  ASSERT_NE(seq, nullptr);
  std::deque<uint32_t> model;
  uint32_t nextId = 1;
  std::vector<uint8_t> out(static_cast<size_t>(elemSize));
  std::vector<uint8_t> array;
  // target is the size the run drifts toward; maxTotal, maxBlocks and emptied record what the run
  // reached, checked at the end.
  int32_t target = 0;
  int32_t maxTotal = 0;
  int32_t maxBlocks = 0;
  int emptied = 0;

  // Compares every element with the model twice, through a full copy and through a reader walk.
  auto checkAll = [&] {
    ASSERT_EQ(seq->total, static_cast<int32_t>(model.size()));
    const int32_t n = seq->total;
    if (n == 0) {
      // An empty sequence must hold no block.
      ASSERT_EQ(seq->first, nullptr);
      return;
    }
    array.assign(static_cast<size_t>(n) * elemSize, 0);
    ASSERT_EQ(VxCvtSeqToArray(seq, array.data(), VxSlice{0, INT32_MAX}), array.data());
    for (int32_t i = 0; i < n; ++i) {
      ASSERT_EQ(0, std::memcmp(array.data() + static_cast<size_t>(i) * elemSize, Elem(model[i], elemSize).data(),
                               static_cast<size_t>(elemSize)))
          << "element " << i;
    }
    VxSeqReader reader;
    VxStartReadSeq(seq, &reader);
    for (int32_t i = 0; i < n; ++i) {
      ASSERT_EQ(IdOf(reader.ptr), model[i]) << "reader at " << i;
      ASSERT_EQ(VxGetSeqReaderPos(&reader), i);
      reader.ptr += elemSize;
      if (reader.ptr >= reader.blockEnd) VxChangeSeqBlock(&reader, 1);
    }
  };

  for (int op = 0; op < 12000; ++op) {
    // Every 1500 ops the target alternates: even phases aim for a random 150 to 849 elements, odd
    // phases for 0, so the sequence drains.
    if (op % 1500 == 0) target = (op / 1500) % 2 == 0 ? 150 + static_cast<int32_t>(rng() % 700) : 0;
    const int32_t n = static_cast<int32_t>(model.size());
    // Pushes are 70 % likely below the target and 30 % above it, so the size drifts toward the
    // target with noise.
    const bool grow = n < target ? rng() % 10 < 7 : rng() % 10 < 3;
    const bool front = rng() % 2 == 0;
    // A pop on an empty sequence would log a message, so an empty sequence always pushes.
    if (grow || n == 0) {
      const std::vector<uint8_t> e = Elem(nextId, elemSize);
      int8_t* p = front ? VxSeqPushFront(seq, e.data()) : VxSeqPush(seq, e.data());
      ASSERT_NE(p, nullptr);
      // The returned pointer must hold the stored copy.
      ASSERT_EQ(0, std::memcmp(p, e.data(), static_cast<size_t>(elemSize)));
      if (front) {
        model.push_front(nextId);
      } else {
        model.push_back(nextId);
      }
      ++nextId;
    } else if (front) {
      VxSeqPopFront(seq, out.data());
      ASSERT_EQ(out, Elem(model.front(), elemSize));
      model.pop_front();
    } else if (rng() % 4 == 0) {
      // VxSeqPop_1 drops the last element without copying it out.
      VxSeqPop_1(seq);
      model.pop_back();
    } else {
      VxSeqPop(seq, out.data());
      ASSERT_EQ(out, Elem(model.back(), elemSize));
      model.pop_back();
    }
    if (rng() % 16 == 0) {
      // In about one op of 16 a storage allocation of 0 to 199 bytes moves the free point, so
      // blocks are sometimes extended in place and sometimes not.
      ASSERT_NE(VxMemStorageAlloc(s.get(), rng() % 200), nullptr);
    }
    // Counts moves to empty; n is the size before this op.
    if (model.empty() && n > 0) ++emptied;

    const int32_t total = static_cast<int32_t>(model.size());
    ASSERT_EQ(seq->total, total) << "op " << op;
    maxTotal = std::max(maxTotal, total);
    maxBlocks = std::max(maxBlocks, BlockCount(seq));
    if (total > 0) {
      // A few random indices, in all three index ranges, and their addresses back to indices.
      for (int k = 0; k < 3; ++k) {
        const int32_t i = static_cast<int32_t>(rng() % static_cast<uint32_t>(total));
        // i, i - total and i + total all name the same element, covering the three index ranges.
        const int32_t forms[] = {i, i - total, i + total};
        int8_t* e = VxGetSeqElem(seq, forms[rng() % 3]);
        ASSERT_NE(e, nullptr);
        ASSERT_EQ(IdOf(e), model[i]) << "op " << op << " index " << i;
        VxSeqBlock* block = nullptr;
        // The address maps back to i through VxSeqElemIdx.
        ASSERT_EQ(VxSeqElemIdx(seq, e, &block), i);
      }
      // A random slice, possibly wrapping past the end.
      const int32_t start = static_cast<int32_t>(rng() % static_cast<uint32_t>(total));
      const int32_t length = 1 + static_cast<int32_t>(rng() % static_cast<uint32_t>(total));
      // An end past the total wraps: total 10, start 7, length 5 gives end 2, covering 7, 8, 9, 0
      // and 1.
      const int32_t end = start + length <= total ? start + length : start + length - total;
      // A length equal to the total gives end == start, which would read as empty; start + total
      // names the same end in the upper index range, e.g. start 3 of 10 gives {3, 13}.
      const VxSlice slice{start, end == start ? start + total : end};
      ASSERT_EQ(VxSliceLength(slice, seq), length);
      array.assign(static_cast<size_t>(length) * elemSize, 0);
      ASSERT_NE(VxCvtSeqToArray(seq, array.data(), slice), nullptr);
      for (int32_t k = 0; k < length; ++k)
        ASSERT_EQ(IdOf(reinterpret_cast<int8_t*>(array.data()) + static_cast<size_t>(k) * elemSize),
                  model[(start + k) % total]);
      // A relative reader move.
      VxSeqReader reader;
      VxStartReadSeq(seq, &reader);
      VxSetSeqReaderPos(&reader, start, 0);
      // delta runs from -total to 2 * total - 1.
      const int32_t delta = static_cast<int32_t>(rng() % static_cast<uint32_t>(3 * total)) - total;
      VxSetSeqReaderPos(&reader, delta, 1);
      // The double modulo is needed because % keeps the sign in C++: start 2, delta -5, total 10
      // gives (-3 % 10 + 10) % 10 = 7.
      const int32_t want = ((start + delta) % total + total) % total;
      ASSERT_EQ(IdOf(reader.ptr), model[want]) << "op " << op;
      ASSERT_EQ(VxGetSeqReaderPos(&reader), want);
    }
    // The full comparison runs every 25 ops; the checks above run after every op.
    if (op % 25 == 0) checkAll();
    // An ASSERT inside the checkAll lambda returns only from the lambda, so the loop stops here.
    if (HasFatalFailure()) return;
  }
  checkAll();
  // The run must reach more than 300 elements.
  EXPECT_GT(maxTotal, 300);
  EXPECT_GT(maxBlocks, 5) << "the run must cross block boundaries";
  EXPECT_GE(emptied, 2) << "the run must empty the sequence";
  EXPECT_TRUE(log_.entries().empty());
}

// 40-byte elements grow by 25 per step and 12-byte ones by 85, so the two sizes exercise different
// block shapes.
INSTANTIATE_TEST_SUITE_P(ElementSizes, SeqModelTest, testing::Values(40, 12));

}  // namespace

}  // namespace mem_storage_test

// The library allocator, its live counter, the align helpers and the memory pool.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "test_support/vx_test.h"

namespace alloc_test {

namespace {

// Turns a pointer into an integer so the tests can check alignment with % 16 and measure byte
// distances between blocks and the regions below them.
uintptr_t Addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// True when the first n bytes are zero; n = 0 gives true, so the size-0 request passes this check
// without reading anything.
bool AllZero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

// Reads the pointer-sized word stored in the 8 bytes directly below p, which the tests expect to
// hold the start of the region the block was carved from. memcpy is used because that word need
// not be aligned for a pointer load.
uint8_t* RawBelow(const void* p) {
  uint8_t* raw;
  std::memcpy(&raw, static_cast<const uint8_t*>(p) - 8, sizeof raw);
  return raw;
}

// Reads the 32-bit word just below a pool block. The tests expect it to hold the block's whole
// take: the request plus 4 for a raw block (10 gives 14), or the request plus 28 for an aligned
// one (100 gives 128).
uint32_t SizeWordBelow(const uint8_t* block) {
  uint32_t word;
  std::memcpy(&word, block - 4, sizeof word);
  return word;
}

// The pool prints this text to stdout each time it refuses a request, so a test expects one copy
// for every refused call.
const std::string kPoolFull = "\xC4\xDA\xB4\xE6\xB2\xBB\xD7\xE3!!!\n";

class AllocTest : public vxtest::AlgoTest {};

// The sizes cover 0, values on each side of the 16-byte alignment, and one just past 4096.
TEST_F(AllocTest, BlocksAreAlignedZeroedAndCounted) {
  for (int32_t size : {0, 1, 7, 15, 16, 17, 24, 1000, 4097}) {
    SCOPED_TRACE(size);
    uint8_t* p = VxSafeAlloc(size);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Addr(p) % 16, 0u);
    // The heap address sits in the 8 bytes below the block, 8 to 23 bytes before it: callers
    // elsewhere free blocks inline through it.
    const uintptr_t gap = Addr(p) - Addr(RawBelow(p));
    // A gap of 8 to 23 bytes leaves room for the 8-byte address plus up to 15 bytes of padding to
    // reach the 16-byte boundary.
    EXPECT_GE(gap, 8u);
    EXPECT_LE(gap, 23u);
    EXPECT_TRUE(AllZero(p, static_cast<size_t>(size)));
    EXPECT_EQ(VxGetSafeAllocCount(), baseline_ + 1);
    // The block is dirtied before it is freed, so a later request that gets the same memory back
    // shows whether zeroing happened.
    std::memset(p, 0xA5, static_cast<size_t>(size));
    VxSafeFree(p);
    EXPECT_EQ(VxGetSafeAllocCount(), baseline_);
  }
  // Freeing null must leave the count alone, and none of these sizes, 0 included, may log
  // anything.
  VxSafeFree(nullptr);
  EXPECT_EQ(VxGetSafeAllocCount(), baseline_);
  EXPECT_TRUE(log_.entries().empty());
}

TEST_F(AllocTest, CounterFollowsEveryLiveBlock) {
  std::vector<uint8_t*> blocks;
  // The sizes are 0, 3, 6, 9 and 12; the size-0 block is counted like the others.
  for (int i = 0; i < 5; ++i) blocks.push_back(VxSafeAlloc(i * 3));
  EXPECT_EQ(VxGetSafeAllocCount(), baseline_ + 5);
  // Blocks 2 and 0 are freed out of order, which shows the counter tracks each live block on its
  // own.
  VxSafeFree(blocks[2]);
  VxSafeFree(blocks[0]);
  EXPECT_EQ(VxGetSafeAllocCount(), baseline_ + 3);
  for (uint8_t* p : {blocks[1], blocks[3], blocks[4]}) VxSafeFree(p);
  EXPECT_EQ(VxGetSafeAllocCount(), baseline_);
}

TEST_F(AllocTest, ReAllocGivesAFreshZeroBlock) {
  uint8_t* p = VxSafeAlloc(64);
  std::memset(p, 0x5A, 64);
  // The 0x5A contents are not carried over: the new block is all zero and the count stays at one,
  // so the old block was freed.
  uint8_t* q = VxSafeReAlloc(p, 128);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(VxGetSafeAllocCount(), baseline_ + 1);
  EXPECT_TRUE(AllZero(q, 128));

  // With a null old block, reallocation behaves like a plain allocation.
  uint8_t* fresh = VxSafeReAlloc(nullptr, 32);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(VxGetSafeAllocCount(), baseline_ + 2);

  // A refused reallocation has still freed the old block.
  VxTestFailNthAlloc(1);
  // The count falls from baseline + 2 to baseline + 1, so q was freed even though the new request
  // failed.
  EXPECT_EQ(VxSafeReAlloc(q, 16), nullptr);
  EXPECT_EQ(VxGetSafeAllocCount(), baseline_ + 1);
  VxSafeFree(fresh);
}

TEST_F(AllocTest, RefusedRequestLogsItsSizeAndCountsNothing) {
  // Only the first request is made to fail. -1 and INT32_MIN are refused because of their size
  // alone, and each refusal logs its size as a signed decimal.
  VxTestFailNthAlloc(1);
  EXPECT_EQ(VxSafeAlloc(100), nullptr);
  // A negative size (no caller passes one) is refused the same way.
  EXPECT_EQ(VxSafeAlloc(-1), nullptr);
  EXPECT_EQ(VxSafeAlloc(INT32_MIN), nullptr);
  EXPECT_EQ(VxGetSafeAllocCount(), baseline_);
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{"veltrix-lib:VxSafeAlloc...udata == NULL, size = 100\n",
                                                  "veltrix-lib:VxSafeAlloc...udata == NULL, size = -1\n",
                                                  "veltrix-lib:VxSafeAlloc...udata == NULL, size = -2147483648\n"}));
}

// Kept blocks: inside a keeping scope a large block given back serves the next request of its size,
// zeroed and counted like a fresh one; small blocks, blocks given back outside a scope and
// requests outside a scope go to the heap; the release gives everything back.
class KeptBlocksTest : public vxtest::AlgoTest {
 protected:
  void TearDown() override {
    // Kept blocks are not in the live count, so releasing them here returns their memory after
    // every test, including a failed one.
    VxReleaseKeptBlocks();
    AlgoTest::TearDown();
  }
};

TEST_F(KeptBlocksTest, ABlockGivenBackInAScopeServesTheNextRequestOfItsSize) {
  // Releasing first means the test starts with no kept bytes left over from earlier tests.
  VxReleaseKeptBlocks();
  const VxKeepBlocks keep;
  // 192 * 192 * 4 = 147456 bytes, a size large enough to be kept.
  constexpr int32_t kPlane = 192 * 192 * 4;  // a doubled 96 x 96 float plane
  uint8_t* p = VxSafeAlloc(kPlane);
  ASSERT_NE(p, nullptr);
  std::memset(p, 0xA5, kPlane);
  VxSafeFree(p);
  EXPECT_EQ(VxGetSafeAllocCount(), baseline_) << "a kept block counts as given back";
  // The kept total may be larger than the request, because it can include the header and padding.
  EXPECT_GE(VxKeptBlockBytes(), static_cast<size_t>(kPlane));

  uint8_t* q = VxSafeAlloc(kPlane);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(RawBelow(q), RawBelow(p)) << "the same region again";
  EXPECT_EQ(Addr(q) % 16, 0u);
  // The same region comes back zeroed even though it was filled with 0xA5, and taking it leaves
  // nothing kept.
  EXPECT_TRUE(AllZero(q, kPlane));
  EXPECT_EQ(VxKeptBlockBytes(), 0u);
  EXPECT_EQ(VxGetSafeAllocCount(), baseline_ + 1);
  VxSafeFree(q);

  // Small blocks are the heap's.
  uint8_t* small = VxSafeAlloc(1000);
  VxSafeFree(small);
  EXPECT_GE(VxKeptBlockBytes(), static_cast<size_t>(kPlane));
  // The kept total grows by less than 1000, so the 1000-byte block went back to the heap instead
  // of being kept.
  EXPECT_LT(VxKeptBlockBytes(), static_cast<size_t>(kPlane) + 1000);
  VxReleaseKeptBlocks();
  EXPECT_EQ(VxKeptBlockBytes(), 0u);
  EXPECT_EQ(VxGetSafeAllocCount(), baseline_);
}

TEST_F(KeptBlocksTest, AKeptBlockIsStillRefusedWhenTheRequestIs) {
  VxReleaseKeptBlocks();
  {
    const VxKeepBlocks keep;
    VxSafeFree(VxSafeAlloc(65536));
    ASSERT_GT(VxKeptBlockBytes(), 0u);
    const size_t kept = VxKeptBlockBytes();
    // The injected failure hits the request before any kept block is handed out: the fault fires,
    // the kept total is unchanged and nothing is counted.
    VxTestFailNthAlloc(1);
    EXPECT_EQ(VxSafeAlloc(65536), nullptr);
    EXPECT_TRUE(VxTestAllocFaultFired());
    EXPECT_EQ(VxKeptBlockBytes(), kept) << "the refused request took nothing";
    EXPECT_EQ(VxGetSafeAllocCount(), baseline_);
  }
  // Outside a scope nothing is kept or taken.
  uint8_t* p = VxSafeAlloc(65536);
  const size_t kept = VxKeptBlockBytes();
  VxSafeFree(p);
  EXPECT_EQ(VxKeptBlockBytes(), kept);
  VxReleaseKeptBlocks();
  EXPECT_EQ(VxGetSafeAllocCount(), baseline_);
}

TEST_F(KeptBlocksTest, WhatIsKeptIsBounded) {
  VxReleaseKeptBlocks();
  const VxKeepBlocks keep;
  std::vector<uint8_t*> blocks;
  // Forty blocks of 1 MiB are 40 MiB in all. Only 15 to 16 MiB of that stays kept, and the rest is
  // returned to the heap.
  for (int i = 0; i < 40; ++i) blocks.push_back(VxSafeAlloc(1 << 20));
  for (uint8_t* p : blocks) VxSafeFree(p);
  EXPECT_LE(VxKeptBlockBytes(), size_t{16} << 20);
  EXPECT_GE(VxKeptBlockBytes(), size_t{15} << 20);
  EXPECT_EQ(VxGetSafeAllocCount(), baseline_);
}

TEST_F(AllocTest, AlignPtrRoundsUpToThePowerOfTwo) {
  // The buffer is 64-aligned, so each offset is also the address's remainder against every
  // alignment tested.
  alignas(64) static uint8_t buffer[256];
  struct Case {
    size_t offset;
    uint32_t align;
    size_t want;
  };
  // For example, offset 17 with align 4 rounds up to 20, and align 1 leaves any offset as it is.
  for (const Case& c : {Case{0, 16, 0}, Case{1, 16, 16}, Case{15, 16, 16}, Case{16, 16, 16}, Case{17, 4, 20},
                        Case{3, 1, 3}, Case{5, 8, 8}, Case{33, 64, 64}, Case{64, 64, 64}}) {
    SCOPED_TRACE(testing::Message() << c.offset << " to " << c.align);
    EXPECT_EQ(alignPtr(buffer + c.offset, c.align), buffer + c.want);
  }
  // As these cases show, alignPtr64 rounds up to a multiple of 16, so 17 becomes 32.
  for (const Case& c : {Case{0, 16, 0}, Case{1, 16, 16}, Case{16, 16, 16}, Case{17, 16, 32}}) {
    EXPECT_EQ(alignPtr64(buffer + c.offset), buffer + c.want);
  }
  EXPECT_TRUE(log_.entries().empty());
  // A null pointer comes back as null and logs one line per call; the non-null cases above logged
  // nothing.
  EXPECT_EQ(alignPtr(nullptr, 16), nullptr);
  EXPECT_EQ(alignPtr64(nullptr), nullptr);
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{"veltrix-lib:alignPtr...ptr == NULL\n",
                                                  "veltrix-lib:alignPtr64...ptr == NULL\n"}));
}

// ---- memory pool -----------------------------------------------------------------------------

class PoolTest : public vxtest::AlgoTest {
 protected:
  void SetUp() override {
    AlgoTest::SetUp();
    // The flag has to be set before creation, because with the flag clear creation does nothing
    // (see the last test).
    VxSetMemoryPoolFlag(1);
    ASSERT_EQ(VxInitMemoryPool(), 0);
    // pool_ is a snapshot taken just after creation; the tests compare fresh views against it.
    pool_ = VxTestMemoryPoolView();
  }
  VxMemPoolView pool_{};
};

TEST_F(PoolTest, CreatedPoolIsZeroedWithItsFirstSizeWordReserved) {
  ASSERT_NE(pool_.base, nullptr);
  // The pool is 524288 bytes. Its first 4 bytes are a reserved size word, which leaves 524284 free
  // and the cursor starting at base + 4.
  EXPECT_EQ(pool_.size, 524288u);
  EXPECT_EQ(pool_.freeSpace, 524284);
  EXPECT_EQ(pool_.cursor, pool_.base + 4);
  EXPECT_TRUE(AllZero(pool_.base, 524288));
}

TEST_F(PoolTest, RawBlockFitsOnlyWhileFreeSpaceExceedsItsTake) {
  const int32_t free = pool_.freeSpace;
  // A raw block takes the request plus 4, so free - 4 would take all the free space. It is
  // refused, because the free space must be strictly larger than the take.
  std::string out = vxtest::CaptureStdout([&] { EXPECT_EQ(VxAllocInMemBlock(free - 4), nullptr); });
  EXPECT_EQ(out, kPoolFull);
  EXPECT_EQ(VxTestMemoryPoolView().freeSpace, free);

  uint8_t* block = nullptr;
  out = vxtest::CaptureStdout([&] { block = VxAllocInMemBlock(free - 5); });
  EXPECT_EQ(out, "");
  ASSERT_EQ(block, pool_.base + 4);
  // free - 5 takes free - 1 and leaves exactly 1 byte free.
  EXPECT_EQ(VxTestMemoryPoolView().freeSpace, 1);
  EXPECT_EQ(SizeWordBelow(block), static_cast<uint32_t>(free - 1));
  VxFreeInMemBlock(block);
  // Freeing the only block moves the cursor back to the start and restores the full free space.
  EXPECT_EQ(VxTestMemoryPoolView().cursor, pool_.base + 4);
  EXPECT_EQ(VxTestMemoryPoolView().freeSpace, 524284);
  EXPECT_TRUE(log_.entries().empty());
}

TEST_F(PoolTest, AlignedBlockTakesTwentyEightBytesMoreAndIsNotCounted) {
  const int32_t free = pool_.freeSpace;
  // An aligned block takes the request plus 28, so free - 28 is refused and free - 29 leaves 1
  // byte.
  std::string out = vxtest::CaptureStdout([&] { EXPECT_EQ(VxSafeAllocInMemBlock(free - 28), nullptr); });
  EXPECT_EQ(out, kPoolFull);
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{"veltrix-lib:VxSafeAllocInMemBlock...udata == NULL, size = " +
                                                  std::to_string(free - 28) + "\n"}));

  uint8_t* p = VxSafeAllocInMemBlock(free - 29);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(Addr(p) % 16, 0u);
  EXPECT_EQ(RawBelow(p), pool_.base + 4);
  EXPECT_EQ(SizeWordBelow(RawBelow(p)), static_cast<uint32_t>(free - 29 + 28));
  EXPECT_EQ(VxTestMemoryPoolView().freeSpace, 1);
  // Pool blocks are not in the heap's live count.
  EXPECT_EQ(VxGetSafeAllocCount(), baseline_);
  VxSafeFreeInMemBlock(p);
  VxSafeFreeInMemBlock(nullptr);
  EXPECT_EQ(VxTestMemoryPoolView().cursor, pool_.base + 4);
  EXPECT_EQ(VxTestMemoryPoolView().freeSpace, 524284);
}

TEST_F(PoolTest, BlocksLieBackToBackAndComeBackInReverseOrder) {
  // a takes 14 (10 + 4), b takes 128 (100 + 28) and c takes 11 (7 + 4). Each begins where the
  // previous take ends, leaving 524284 - 153 = 524131 free.
  uint8_t* a = VxAllocInMemBlock(10);
  uint8_t* b = VxSafeAllocInMemBlock(100);
  uint8_t* c = VxAllocInMemBlock(7);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a, pool_.base + 4);
  EXPECT_EQ(SizeWordBelow(a), 14u);
  uint8_t* bRegion = RawBelow(b);
  EXPECT_EQ(bRegion, a + 14);
  EXPECT_EQ(SizeWordBelow(bRegion), 128u);
  EXPECT_EQ(c, bRegion + 128);
  EXPECT_EQ(SizeWordBelow(c), 11u);
  EXPECT_EQ(VxTestMemoryPoolView().cursor, c + 11);
  EXPECT_EQ(VxTestMemoryPoolView().freeSpace, 524284 - 14 - 128 - 11);
  std::memset(a, 0xEE, 10);
  std::memset(b, 0xEE, 100);
  std::memset(c, 0xEE, 7);

  // Blocks are freed in reverse order of allocation; each free pops the most recent take.
  VxFreeInMemBlock(c);
  VxSafeFreeInMemBlock(b);
  VxFreeInMemBlock(a);
  EXPECT_EQ(VxTestMemoryPoolView().cursor, pool_.base + 4);
  EXPECT_EQ(VxTestMemoryPoolView().freeSpace, 524284);

  // Space given back is handed out zeroed again.
  uint8_t* again = VxAllocInMemBlock(200);
  EXPECT_TRUE(AllZero(again, 200));
  VxFreeInMemBlock(again);
  EXPECT_EQ(VxGetSafeAllocCount(), baseline_);
}

TEST_F(PoolTest, OversizedAndNegativeRequestsAreRefusedWithoutOverflow) {
  for (int32_t n :
       {INT32_MAX, INT32_MAX - 3, INT32_MAX - 4, INT32_MAX - 27, INT32_MAX - 28, -1, -4, -24, -28, INT32_MIN}) {
    SCOPED_TRACE(n);
    const std::string out = vxtest::CaptureStdout([&] {
      EXPECT_EQ(VxAllocInMemBlock(n), nullptr);
      EXPECT_EQ(VxSafeAllocInMemBlock(n), nullptr);
    });
    // The two refused calls per value print two messages.
    EXPECT_EQ(out, kPoolFull + kPoolFull);
    EXPECT_EQ(VxTestMemoryPoolView().cursor, pool_.base + 4);
    EXPECT_EQ(VxTestMemoryPoolView().freeSpace, 524284);
  }
}

#ifndef NDEBUG
TEST_F(PoolTest, FreeingOutOfOrderIsCaughtInDebugBuilds) {
  // Each death statement runs in a child process, so the parent's pool is unchanged afterwards.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  uint8_t* a = VxAllocInMemBlock(16);
  uint8_t* b = VxAllocInMemBlock(16);
  // a lies below b, so freeing a first breaks the reverse order and aborts.
  EXPECT_DEATH(VxFreeInMemBlock(a), "reverse order");
  void* p = VxSafeAllocInMemBlock(16);
  // b now lies below the aligned block p, so freeing b aborts as well. The frees that follow go in
  // the correct order.
  EXPECT_DEATH(VxFreeInMemBlock(b), "reverse order");
  VxSafeFreeInMemBlock(p);
  VxFreeInMemBlock(b);
  VxFreeInMemBlock(a);
}
#endif

TEST_F(PoolTest, PoolThatWasNeverCreatedRefusesEverything) {
  VxReleaseMemoryPool();
  const VxMemPoolView gone = VxTestMemoryPoolView();
  EXPECT_EQ(gone.base, nullptr);
  EXPECT_EQ(gone.cursor, nullptr);
  EXPECT_EQ(gone.size, 0u);
  EXPECT_EQ(gone.freeSpace, 0);
  const std::string out = vxtest::CaptureStdout([] {
    // Even a request of size 0 is refused and printed; only the aligned variant also logs.
    EXPECT_EQ(VxAllocInMemBlock(0), nullptr);
    EXPECT_EQ(VxSafeAllocInMemBlock(0), nullptr);
  });
  EXPECT_EQ(out, kPoolFull + kPoolFull);
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{"veltrix-lib:VxSafeAllocInMemBlock...udata == NULL, size = 0\n"}));
}

TEST_F(PoolTest, RefusedPoolLeavesNoPool) {
  VxReleaseMemoryPool();
  VxTestFailNthAlloc(1);
  // When the pool's own allocation fails, creation returns -1 and leaves no pool behind.
  EXPECT_EQ(VxInitMemoryPool(), -1);
  const VxMemPoolView view = VxTestMemoryPoolView();
  EXPECT_EQ(view.base, nullptr);
  EXPECT_EQ(view.size, 0u);
  EXPECT_EQ(view.freeSpace, 0);
}

// A second creation without a release must not lose the first pool (the leak checker at exit
// would report it).
TEST_F(PoolTest, CreatingAgainReplacesThePool) {
  uint8_t* a = VxAllocInMemBlock(100);
  ASSERT_NE(a, nullptr);
  // Creating again starts a fresh pool: the 100-byte take is gone from the view.
  ASSERT_EQ(VxInitMemoryPool(), 0);
  const VxMemPoolView view = VxTestMemoryPoolView();
  EXPECT_EQ(view.cursor, view.base + 4);
  EXPECT_EQ(view.freeSpace, 524284);
}

TEST_F(PoolTest, PrintShowsCursorSizeAndFreeSpace) {
  uint8_t* a = VxAllocInMemBlock(96);
  const VxMemPoolView view = VxTestMemoryPoolView();
  const std::string out = vxtest::CaptureStdout(VxPrintMemoryPool);
  char want[128];
  std::snprintf(want, sizeof want, "ptr: %d   size: %d   residual_size: %d\n",
                static_cast<int32_t>(static_cast<uint32_t>(Addr(view.cursor))), 524288, 524284 - 100);
  EXPECT_EQ(out, want);
  VxFreeInMemBlock(a);
}

TEST_F(PoolTest, FlagClearServesFromTheHeapAndLeavesThePoolAlone) {
  VxSetMemoryPoolFlag(0);
  // With the flag clear, the aligned request is served from the heap: it is counted and zeroed,
  // and the pool cursor does not move.
  uint8_t* p = VxSafeAllocInMemBlock(40);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(VxGetSafeAllocCount(), baseline_ + 1);
  EXPECT_EQ(VxTestMemoryPoolView().cursor, pool_.base + 4);
  EXPECT_TRUE(AllZero(p, 40));
  VxSafeFreeInMemBlock(p);
  EXPECT_EQ(VxGetSafeAllocCount(), baseline_);

  // With the flag clear, creating and releasing do nothing.
  EXPECT_EQ(VxInitMemoryPool(), 0);
  VxReleaseMemoryPool();
  // Release left the existing pool in place, and creation with the flag clear returned 0 without
  // creating anything.
  EXPECT_EQ(VxTestMemoryPoolView().base, pool_.base);
  // Setting the flag again puts the process-wide setting back to what SetUp chose.
  VxSetMemoryPoolFlag(1);
}

}  // namespace

}  // namespace alloc_test

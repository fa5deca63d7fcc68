// The net buffer pool, the tensor record and the classification of a net output.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "net/tests/net_test_util.h"

namespace net_pool_test {

namespace {

using nettest::NetTest;

class NetPoolTest : public NetTest {
 protected:
  bool Logged(const std::string& text) const {
    for (const std::string& t : LogTexts())
      if (t.find(text) != std::string::npos) return true;
    return false;
  }
  NetBufferPool Snapshot() const { return gNetBufferPool; }
  static void ExpectSame(const NetBufferPool& a, const NetBufferPool& b) {
    EXPECT_EQ(a.base, b.base);
    EXPECT_EQ(a.top, b.top);
    EXPECT_EQ(a.liveCount, b.liveCount);
    EXPECT_EQ(a.used, b.used);
    EXPECT_EQ(a.capacity, b.capacity);
  }
};

TEST_F(NetPoolTest, ExactFreeSpaceIsHandedOutOneByteMoreIsRefused) {
  MakePool(100);
  int32_t id1 = 0, id2 = 0, id3 = 0;
  uint8_t* a = VxNetSafeAlloc(60, &id1);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, gNetBufferPool.base);
  const NetBufferPool before = Snapshot();
  EXPECT_EQ(VxNetSafeAlloc(41, &id2), nullptr);
  EXPECT_TRUE(Logged("buffersize is not enough!"));
  ExpectSame(Snapshot(), before);
  uint8_t* b = VxNetSafeAlloc(40, &id3);
  ASSERT_EQ(b, a + 60);
  EXPECT_EQ(id1, 1);
  EXPECT_EQ(id3, 2);
  EXPECT_EQ(gNetBufferPool.used, 100);
  EXPECT_EQ(gNetBufferPool.top, gNetBufferPool.base + 100);
  EXPECT_EQ(VxNetFreeAlloc(b, 40, id3), 0);
  EXPECT_EQ(VxNetFreeAlloc(a, 60, id1), 0);
  EXPECT_EQ(gNetBufferPool.used, 0);
  EXPECT_EQ(gNetBufferPool.liveCount, 0);
}

TEST_F(NetPoolTest, BlocksGoBackOnlyFromTheTop) {
  MakePool(64);
  int32_t id1 = 0, id2 = 0;
  uint8_t* a = VxNetSafeAlloc(16, &id1);
  uint8_t* b = VxNetSafeAlloc(24, &id2);
  const NetBufferPool before = Snapshot();
  EXPECT_EQ(VxNetFreeAlloc(a, 16, id1), -1);
  EXPECT_TRUE(Logged("veltrix-lib:VxNetFreeAlloc["));
  EXPECT_TRUE(Logged("the Pool is damaged!"));
  ExpectSame(Snapshot(), before);
  // Wrong arguments are logged and change nothing; null is a no-op.
  log_.Clear();
  EXPECT_EQ(VxNetFreeAlloc(b, -1, id2), 0);
  EXPECT_EQ(VxNetFreeAlloc(b, 24, 0), 0);
  EXPECT_TRUE(Logged("input is error!"));
  EXPECT_EQ(VxNetFreeAlloc(nullptr, 24, id2), 0);
  ExpectSame(Snapshot(), before);
  EXPECT_EQ(VxNetFreeAlloc(b, 24, id2), 0);
  EXPECT_EQ(VxNetFreeAlloc(a, 16, id1), 0);
  EXPECT_EQ(gNetBufferPool.used, 0);
}

TEST_F(NetPoolTest, FreeingANonTopRecordClearsItAndTheBlockStaysCounted) {
  MakePool(1024);
  ST_CnnLayInOut lower = Take(4, 3, 2), upper = Take(2, 2, 1);
  EXPECT_EQ(lower.allocId, 1);
  EXPECT_EQ(lower.byteSize, 96);
  EXPECT_EQ(upper.allocId, 2);
  Vx_Free_ST_CnnLayInOut(&lower);
  EXPECT_EQ(lower.data, nullptr);
  EXPECT_EQ(lower.allocId, 0);
  EXPECT_EQ(lower.byteSize, 0);
  EXPECT_EQ(lower.width + lower.height + lower.channels, 0);
  EXPECT_EQ(gNetBufferPool.liveCount, 2);
  EXPECT_EQ(gNetBufferPool.used, 96 + 16);
  Vx_Free_ST_CnnLayInOut(&upper);
  EXPECT_EQ(gNetBufferPool.liveCount, 1);  // the lower block stays until the pool is re-created
  Vx_Free_ST_CnnLayInOut(&upper);          // a record without data: nothing happens
  Vx_Free_ST_CnnLayInOut(nullptr);
  EXPECT_EQ(gNetBufferPool.liveCount, 1);
}

TEST_F(NetPoolTest, RecreatedPoolCountsIdsFromOne) {
  MakePool(64);
  ST_CnnLayInOut t = Take(2, 2, 1);
  VxNetReleaseMemroyPool();
  EXPECT_EQ(gNetBufferPool.base, nullptr);
  EXPECT_EQ(gNetBufferPool.capacity, 0);
  VxNetReleaseMemroyPool();  // no pool: nothing happens
  MakePool(64);
  int32_t id1 = 0, id2 = 0;
  ASSERT_NE(VxNetSafeAlloc(8, &id1), nullptr);
  ASSERT_NE(VxNetSafeAlloc(8, &id2), nullptr);
  EXPECT_EQ(id1, 1);
  EXPECT_EQ(id2, 2);
  (void)t;
}

TEST_F(NetPoolTest, CreationAndRecall) {
  EXPECT_EQ(VxNetRecallMemroyPool(-5), 0);  // negative: nothing to do
  EXPECT_EQ(gNetBufferPool.base, nullptr);
  EXPECT_EQ(VxNetRecallMemroyPool(256), 0);  // no pool yet: created
  EXPECT_EQ(gNetBufferPool.capacity, 256);
  EXPECT_EQ(VxNetInitMemroyPool(10), -1);
  EXPECT_TRUE(Logged("the net buffer pool is not NULL!"));
  int32_t id = 0;
  ASSERT_NE(VxNetSafeAlloc(32, &id), nullptr);
  const NetBufferPool before = Snapshot();
  EXPECT_EQ(VxNetRecallMemroyPool(256), 0);  // at or below the capacity: kept, blocks out or not
  EXPECT_EQ(VxNetRecallMemroyPool(100), 0);
  ExpectSame(Snapshot(), before);
  EXPECT_EQ(VxNetRecallMemroyPool(257), -1);
  EXPECT_TRUE(Logged("the net buffer pool is occupyed!"));
  ExpectSame(Snapshot(), before);
  EXPECT_EQ(VxNetFreeAlloc(before.base, 32, id), 0);
  log_.Clear();
  EXPECT_EQ(VxNetRecallMemroyPool(512), 0);  // idle: re-created larger
  EXPECT_EQ(gNetBufferPool.capacity, 512);
  EXPECT_TRUE(Logged("veltrix-lib:[VxNetRecallMemroyPool]"));
  EXPECT_TRUE(Logged("bufferSize = 512"));
}

TEST_F(NetPoolTest, ArenaRefusedByTheAllocatorLeavesNoPool) {
  int faulted = vxtest::ForEachAllocFailure([&] {
    const int32_t ret = VxNetInitMemroyPool(4096);
    if (VxTestAllocFaultFired()) {
      EXPECT_EQ(ret, -2);
      EXPECT_EQ(gNetBufferPool.base, nullptr);
      EXPECT_EQ(gNetBufferPool.capacity, 0);
    } else {
      EXPECT_EQ(ret, 0);
    }
    VxNetReleaseMemroyPool();
  });
  EXPECT_EQ(faulted, 1);
  EXPECT_TRUE(Logged("VxSafeAlloc() failed!"));
  EXPECT_EQ(VxNetInitMemroyPool(-1), -2);
  EXPECT_EQ(gNetBufferPool.base, nullptr);
}

TEST_F(NetPoolTest, TensorAllocationCodes) {
  MakePool(256);
  ST_CnnLayInOut t;
  EXPECT_EQ(Vx_Init_ST_CnnLayInOut(nullptr), -1);
  EXPECT_EQ(Vx_Init_ST_CnnLayInOut(&t), 0);
  EXPECT_EQ(t.allocId, -1);
  EXPECT_EQ(Vx_SafeAlloc_ST_CnnLayInOut(nullptr), -1);
  EXPECT_EQ(VxSafeAllocCnnInOut(nullptr, 4), -1);
  EXPECT_EQ(Vx_Size_ST_CnnLayInOut(nullptr), 0);
  // 0 x 5 x 1: an empty shape, byte size 0 stored.
  t.width = 0;
  t.height = 5;
  t.channels = 1;
  EXPECT_EQ(Vx_SafeAlloc_ST_CnnLayInOut(&t), -2);
  EXPECT_EQ(t.byteSize, 0);
  EXPECT_EQ(t.data, nullptr);
  // Two negative sides do not make a positive size.
  t.width = -2;
  t.height = -3;
  EXPECT_EQ(Vx_SafeAlloc_ST_CnnLayInOut(&t), -2);
  // Too large for the pool: -3 from the shape allocator, -4 from the sized one.
  t = ST_CnnLayInOut{8, 8, 8, -1, 0, nullptr};
  EXPECT_EQ(Vx_SafeAlloc_ST_CnnLayInOut(&t), -3);
  ST_CnnLayInOut s;
  Vx_Init_ST_CnnLayInOut(&s);
  EXPECT_EQ(VxSafeAllocCnnInOut(&s, 0), -2);
  EXPECT_EQ(VxSafeAllocCnnInOut(&s, -8), -2);
  EXPECT_EQ(VxSafeAllocCnnInOut(&s, 4096), -4);
  EXPECT_EQ(s.byteSize, 0);
  EXPECT_EQ(VxSafeAllocCnnInOut(&s, 12), 0);
  EXPECT_EQ(s.byteSize, 12);
  EXPECT_EQ(VxSafeAllocCnnInOut(&s, 12), -2);  // already has data
  ST_CnnLayInOut u = Take(2, 3, 4);
  EXPECT_EQ(Vx_SafeAlloc_ST_CnnLayInOut(&u), -2);
  EXPECT_EQ(u.byteSize, 96);  // the block's size stays with its data
  EXPECT_EQ(Vx_Size_ST_CnnLayInOut(&u), 96);
}

// Sizes are formed in 64 bits: a 32-bit sum or product wraps to a size that looks valid.
TEST_F(NetPoolTest, SizesThatWrapIn32BitsAreRefused) {
  MakePool(100);
  int32_t id = 0;
  ASSERT_NE(VxNetSafeAlloc(50, &id), nullptr);
  const NetBufferPool before = Snapshot();
  EXPECT_EQ(VxNetSafeAlloc(std::numeric_limits<int32_t>::max() - 10, &id), nullptr);
  EXPECT_EQ(VxNetSafeAlloc(-20, &id), nullptr);
  EXPECT_TRUE(Logged("buffersize is not enough!"));
  ExpectSame(Snapshot(), before);
  // 16384 x 16384 x 5 floats: 5 GiB, 1 GiB after a 32-bit wrap.
  ST_CnnLayInOut t{16384, 16384, 5, -1, 0, nullptr};
  VxTestFailNthNetAlloc(0);
  EXPECT_EQ(Vx_SafeAlloc_ST_CnnLayInOut(&t), -2);
  EXPECT_EQ(t.byteSize, 0);
  EXPECT_EQ(VxTestNetPoolRequests(), 0u) << "the pool was asked";
  ExpectSame(Snapshot(), before);
}

struct ClassifyCase {
  std::vector<float> out;
  int32_t index;
  float rate;  // NAN: rate untouched (no data)
  float tolerance;
};

TEST_F(NetPoolTest, ClassificationTable) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<ClassifyCase> cases = {
      {{0.2f, 0.2f}, 0, 0.5f, 0.0f},      // the first of equal maxima wins
      {{-2e7f, -3e7f}, -1, 0.0f, 0.0f},   // nothing above -1e7 wins; sum 0 leaves the rate 0
      {{100.0f, 0.0f}, 0, 0.0f, 1e-30f},  // expf(100) overflows: the shifted softmax
      {{0.0f, 100.0f}, 1, 1.0f, 0.0f},
      {{nan, 0.0f}, 1, 0.0f, 0.0f},  // NaN never wins and leaves the rate 0
      {{inf, 0.0f}, 0, 0.0f, 0.0f},  // an infinite output takes all the probability
      {{1.0f, 2.0f, 0.5f}, 1, 1.0f - std::exp(1.0f) / (std::exp(1.0f) + std::exp(2.0f) + std::exp(0.5f)), 0.0f},
  };
  MakePool(64);
  for (const ClassifyCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.out[0] << ", " << c.out[1]);
    ST_CnnLayInOut t = Take(1, 1, static_cast<int32_t>(c.out.size()));
    std::copy(c.out.begin(), c.out.end(), t.data);
    gLastNetRate = 7.0f;
    EXPECT_EQ(Net_Classify_Output(&t), c.index);
    EXPECT_FALSE(std::isnan(gLastNetRate));
    EXPECT_NEAR(gLastNetRate, c.rate, c.tolerance);
    Vx_Free_ST_CnnLayInOut(&t);
  }
  ST_CnnLayInOut empty;
  Vx_Init_ST_CnnLayInOut(&empty);
  gLastNetRate = 0.25f;
  EXPECT_EQ(Net_Classify_Output(&empty), -1);
  EXPECT_EQ(Net_Classify_Output(nullptr), -1);
  EXPECT_EQ(gLastNetRate, 0.25f);
}

}  // namespace

}  // namespace net_pool_test

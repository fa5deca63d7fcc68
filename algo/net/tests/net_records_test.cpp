// Net records, setters, pool sizing and the start-up selection by chip code.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <vector>

#include "image/vx_alloc.h"
#include "net/tests/net_test_util.h"
#include "net/vx_net_predict.h"
#include "net/vx_net_weights.h"

namespace {

constexpr NetFunctionSt kLoadState = {-1, 0, 0, 0, nullptr, nullptr};

bool Same(const NetFunctionSt& a, const NetFunctionSt& b) {
  return a.mode == b.mode && a.weightCount == b.weightCount && a.layerValueCount == b.layerValueCount &&
         a.weights == b.weights && a.layerTable == b.layerTable;
}

using nettest::Record;

using NetRecordsTest = nettest::NetStateTest;

TEST_F(NetRecordsTest, RecordLayoutAndLoadValues) {
  EXPECT_EQ(sizeof(NetFunctionSt), 32u);
  EXPECT_EQ(offsetof(NetFunctionSt, weights), 16u);
  EXPECT_EQ(offsetof(NetFunctionSt, layerTable), 24u);
  EXPECT_TRUE(Same(gNoneFingerNet, kLoadState));
  EXPECT_TRUE(Same(gFakeFingerNet, kLoadState));
  EXPECT_EQ(gNoneFingerChipCode, -1);
  EXPECT_EQ(gFakeFingerChipCode, -1);
  EXPECT_EQ(gNoneFingerNetInputSize[0], 40);
  EXPECT_EQ(gNoneFingerNetInputSize[1], 120);
  EXPECT_EQ(VxNetCfgSpiChipType(), 2);
  EXPECT_EQ(VxNetCfgSideNetSet(), 0);
  EXPECT_EQ(VxNetCfgFakeFingerMode(), 0);
}

TEST_F(NetRecordsTest, SelectionAndSizingByChipCode) {
  const NetFunctionSt side1 = Record(kVxSideNet, kVxSideNetWeights1);
  const NetFunctionSt side2 = Record(kVxSideNet, kVxSideNetWeights2);
  const NetFunctionSt back = Record(kVxBackNet, kVxBackNetWeights);
  const NetFunctionSt fake = Record(kVx6151Net, kVx6151NetWeights);
  struct Case {
    uint8_t chip, byte79, byte81;
    NetFunctionSt none, fake;
    int32_t capacity;
  } cases[] = {
      {8, 0, 0, back, kLoadState, 169032},   // back net alone
      {3, 0, 2, back, kLoadState, 169032},   // 6122 net not built here: the fake record stays
      {9, 0, 2, side1, fake, 200392},        // the 6151 net is the larger
      {9, 1, 2, side2, fake, 200392},        // byte 79 picks the second side set
      {9, 0, 0, side1, kLoadState, 181832},  // side net alone
      {12, 0, 0, back, kLoadState, 0},       // installed, never sized: no pool
      {7, 0, 2, kLoadState, kLoadState, 0},  // nothing installed, no pool
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "chip " << int{c.chip} << ", byte 79 " << int{c.byte79} << ", byte 81 "
                                      << int{c.byte81});
    Reset();
    EXPECT_EQ(StartUp(c.chip, c.byte79, c.byte81), 0);
    EXPECT_TRUE(Same(gNoneFingerNet, c.none));
    EXPECT_TRUE(Same(gFakeFingerNet, c.fake));
    EXPECT_EQ(gNoneFingerChipCode, c.chip);
    EXPECT_EQ(gFakeFingerChipCode, c.chip);
    EXPECT_EQ(gNetBufferPool.capacity, c.capacity);
    EXPECT_EQ(gNetBufferPool.base != nullptr, c.capacity > 0);
  }
}

TEST_F(NetRecordsTest, SizingFigures) {
  ASSERT_EQ(StartUp(9, 0, 2), 0);
  log_.Clear();
  EXPECT_EQ(NoneFingerSiderChipNetMaxPool(), 181832);
  // The side sizing's two lines at the most verbose level, after the shape pass's trace.
  const std::vector<vxtest::LogEntry>& lines = log_.entries();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2].text.find("veltrix-lib:1.[NoneFingerSiderChipNetMaxPool]["), 0u);
  EXPECT_NE(lines[lines.size() - 2].text.find("]tmpBufferSize = 181832"), std::string::npos);
  EXPECT_NE(lines.back().text.find("]maxbufferSize = 181832, tmpBufferSize = 181832"), std::string::npos);
  EXPECT_EQ(FakeFingerFW6151NetMaxPool(), 200392);
  EXPECT_EQ(FakeFingerNetMaxPool(), 200392);
  // Mode 3 never fits the built-in tables: the first linear layer gets 160 values, not 200.
  gNoneFingerNet.mode = 3;
  EXPECT_EQ(NoneFingerSiderChipNetMaxPool(), -1);
  // A mode of 5 sizes as mode 1; mode -1 needs nothing.
  gNoneFingerNet.mode = 5;
  EXPECT_EQ(NoneFingerSiderChipNetMaxPool(), 181832);
  gNoneFingerNet.mode = -1;
  EXPECT_EQ(NoneFingerSiderChipNetMaxPool(), 0);
  gFakeFingerNet.mode = -1;
  EXPECT_EQ(FakeFingerFW6151NetMaxPool(), 0);
  // Mode 2 sizes the input from gNoneFingerNetInputSize.
  gNoneFingerNet.mode = 2;
  EXPECT_EQ(NoneFingerSiderChipNetMaxPool(), 181832);
  NoneFinger_SetNetInputSize(60, 120);
  EXPECT_EQ(NoneFingerSiderChipNetMaxPool(), -1);  // the shape pass fails on the side net

  Reset();
  ASSERT_EQ(StartUp(8, 0, 0), 0);
  EXPECT_EQ(NoneFingerBackChipNetMaxPool(), 169032);
  gNoneFingerNet.mode = 3;
  EXPECT_EQ(NoneFingerBackChipNetMaxPool(), -2);  // the back sizing passes the shape pass's code on
  EXPECT_EQ(net_init_model_v2(8), 0);             // and the need counts as 0
  EXPECT_EQ(NoneFingerNetMaxPool(), -2);
  NoneFinger_SetChipCode(12);
  EXPECT_EQ(NoneFingerNetMaxPool(), -1);
}

TEST_F(NetRecordsTest, FakeFingerDispatcherAnswersByCode) {
  for (int32_t code : {3, 6, 8, 10, 11, 12, 13, 14, 16, 99, -1}) {
    FakeFinger_SetChipCode(code);
    EXPECT_EQ(FakeFingerNetMaxPool(), -1) << code;
  }
  FakeFinger_SetChipCode(15);
  EXPECT_EQ(FakeFingerNetMaxPool(), 0);
  EXPECT_EQ(FakeFingerNoNetMaxPool(), 0);
  FakeFinger_SetChipCode(9);
  EXPECT_EQ(FakeFingerNetMaxPool(), 0);  // mode -1
  EXPECT_EQ(FakeFinger_SetChipCode(99), 0);
  EXPECT_EQ(gFakeFingerChipCode, 99);
}

TEST_F(NetRecordsTest, StructSettersCheckRecordAndLength) {
  const NetFunctionSt side = Record(kVxSideNet, kVxSideNetWeights1);
  NetFunctionSt fake = Record(kVx6151Net, kVx6151NetWeights);
  fake.reserved = 77;
  ASSERT_EQ(NoneFinger_NetStruct_Param_Set(&side, 32), 0);
  ASSERT_EQ(FakeFinger_NetStruct_Param_Set(&fake, 32), 0);
  EXPECT_EQ(gFakeFingerNet.reserved, 0u);  // the reserved word is not copied
  const NetFunctionSt other = Record(kVxBackNet, kVxBackNetWeights);
  for (uint32_t length : {24u, 31u, 33u}) {
    log_.Clear();
    EXPECT_EQ(NoneFinger_NetStruct_Param_Set(&other, length), -2) << length;
    EXPECT_EQ(FakeFinger_NetStruct_Param_Set(&other, length), -2) << length;
    EXPECT_EQ(log_.texts().at(0),
              "veltrix-lib:NoneFinger_NetStruct_Param_Set...err: Net struct convert has error, len{" +
                  std::to_string(length) + "} != sizeof(NetFunctionSt){32};ret = -2\n");
  }
  EXPECT_EQ(NoneFinger_NetStruct_Param_Set(nullptr, 32), -1);
  EXPECT_EQ(FakeFinger_NetStruct_Param_Set(nullptr, 32), -1);
  EXPECT_TRUE(Same(gNoneFingerNet, side));
  EXPECT_TRUE(Same(gFakeFingerNet, fake));
  // The record's own mode is installed, a negative one included.
  NetFunctionSt off = fake;
  off.mode = -7;
  EXPECT_EQ(FakeFinger_NetStruct_Param_Set(&off, 32), 0);
  EXPECT_EQ(gFakeFingerNet.mode, -7);
  FakeFinger_SetChipCode(9);
  EXPECT_EQ(FakeFingerNetMaxPool(), 0);
}

TEST_F(NetRecordsTest, SettersStoreOnlyOrGrowThePool) {
  // Chip code unset: only stored, no pool.
  EXPECT_EQ(NoneFinger_NetParam_Set(nullptr, kVxBackNetWeights, 11928, &kVxBackNetRecords[0][0], 336), 0);
  EXPECT_EQ(FakeFinger_NetParam_Set(nullptr, kVx6151NetWeights, 12400, &kVx6151NetRecords[0][0], 348), 0);
  EXPECT_EQ(gNetBufferPool.base, nullptr);
  EXPECT_EQ(gNoneFingerNet.mode, 1);
  EXPECT_EQ(gFakeFingerNet.mode, 1);
  // Code set: an idle pool grows to the sizing figure.
  NoneFinger_SetChipCode(8);
  EXPECT_EQ(NoneFinger_NetParam_Set(nullptr, kVxBackNetWeights, 11928, &kVxBackNetRecords[0][0], 336), 0);
  EXPECT_EQ(gNetBufferPool.capacity, 169032);
  FakeFinger_SetChipCode(9);
  EXPECT_EQ(FakeFinger_NetParam_Set(nullptr, kVx6151NetWeights, 12400, &kVx6151NetRecords[0][0], 348), 0);
  EXPECT_EQ(gNetBufferPool.capacity, 200392);
  // The default keeps the pool.
  EXPECT_EQ(FakeFinger_NetParam_Default(), 0);
  EXPECT_EQ(NoneFinger_NetParam_Default(), 0);
  EXPECT_TRUE(Same(gFakeFingerNet, kLoadState));
  EXPECT_TRUE(Same(gNoneFingerNet, kLoadState));
  EXPECT_EQ(gFakeFingerChipCode, -1);
  EXPECT_EQ(gNoneFingerChipCode, -1);
  EXPECT_EQ(gNetBufferPool.capacity, 200392);
}

TEST_F(NetRecordsTest, SetterWithBlocksOutReturnsMinusOneAndKeepsTheRecord) {
  MakePool(1000);
  int32_t id = 0;
  uint8_t* block = VxNetSafeAlloc(16, &id);
  ASSERT_NE(block, nullptr);
  NoneFinger_SetChipCode(9);
  const NetFunctionSt side = Record(kVxSideNet, kVxSideNetWeights2);
  EXPECT_EQ(NoneFinger_NetStruct_Param_Set(&side, 32), -1);
  EXPECT_TRUE(Same(gNoneFingerNet, side));
  EXPECT_EQ(gNetBufferPool.capacity, 1000);
  // The selection ignores the same refusal.
  VxNetCfgSetSpiChipType(9);
  net_select_model_by_chip();
  EXPECT_TRUE(Same(gNoneFingerNet, Record(kVxSideNet, kVxSideNetWeights1)));
  EXPECT_EQ(net_init_model_v2(9), -1);  // net_init_model_v2 returns the pool's answer
  EXPECT_EQ(VxNetFreeAlloc(block, 16, id), 0);
}

TEST_F(NetRecordsTest, DeinitRestoresTheLoadState) {
  const uint32_t live = VxGetSafeAllocCount();
  ASSERT_EQ(StartUp(9, 1, 2), 0);
  EXPECT_GT(VxGetSafeAllocCount(), live);
  NoneFinger_SetNetInputSize(7, 9);
  net_deinit_model_v2();
  EXPECT_TRUE(Same(gNoneFingerNet, kLoadState));
  EXPECT_TRUE(Same(gFakeFingerNet, kLoadState));
  EXPECT_EQ(gNoneFingerChipCode, -1);
  EXPECT_EQ(gFakeFingerChipCode, -1);
  EXPECT_EQ(gNetBufferPool.base, nullptr);
  EXPECT_EQ(gNetBufferPool.capacity, 0);
  EXPECT_EQ(VxGetSafeAllocCount(), live);
}

// A record that does not fit its model is refused by the setters (code set), not sized (-1) and
// not run (-6). The short arrays are heap blocks of exactly their size, so a read past them stops
// the sanitiser build.
TEST_F(NetRecordsTest, RecordsThatDoNotFitTheirModel) {
  const VxNetDef& side = kVxSideNet;
  const size_t n = static_cast<size_t>(side.weightCount);
  const size_t tableValues = static_cast<size_t>(side.recordCount * VX_NET_RECORD_VALUES);
  auto weightsMore = std::make_unique<float[]>(n + 1);
  auto weightsLess = std::make_unique<float[]>(n - 1);
  std::copy(kVxSideNetWeights1, kVxSideNetWeights1 + n - 1, weightsLess.get());
  std::copy(kVxSideNetWeights1, kVxSideNetWeights1 + n, weightsMore.get());
  auto shortTable = std::make_unique<int16_t[]>(tableValues - VX_NET_RECORD_VALUES);
  std::copy(&side.records[0][0], &side.records[0][0] + tableValues - VX_NET_RECORD_VALUES, shortTable.get());
  const uint32_t count = static_cast<uint32_t>(n), values = static_cast<uint32_t>(tableValues);
  struct Case {
    const char* name;
    NetFunctionSt net;
    int32_t chip;
  } cases[] = {
      {"one weight more", {1, count + 1, values, 0, weightsMore.get(), &side.records[0][0]}, 9},
      {"one weight less", {1, count - 1, values, 0, weightsLess.get(), &side.records[0][0]}, 9},
      {"one record short",
       {1, count, values - VX_NET_RECORD_VALUES, 0, kVxSideNetWeights1, shortTable.get()}, 9},
      {"null weights", {1, count, values, 0, nullptr, &side.records[0][0]}, 9},
      {"null table", {1, count, values, 0, kVxSideNetWeights1, nullptr}, 9},
      {"side record under code 8", Record(kVxSideNet, kVxSideNetWeights1), 8},
  };
  std::vector<uint8_t> image(120 * 40, 128);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    MakePool(300000);
    // Setter with the code set: refused, the previous record kept.
    NoneFinger_SetChipCode(static_cast<uint32_t>(c.chip));
    const NetFunctionSt before = gNoneFingerNet;
    log_.Clear();
    EXPECT_EQ(NoneFinger_NetStruct_Param_Set(&c.net, 32), -3);
    EXPECT_TRUE(Same(gNoneFingerNet, before));
    ASSERT_FALSE(LogTexts().empty());
    EXPECT_NE(LogTexts()[0].find("does not fit"), std::string::npos) << LogTexts()[0];
    // Stored under no code, then used under the code: neither sized nor run.
    NoneFinger_SetChipCode(static_cast<uint32_t>(-1));
    ASSERT_EQ(NoneFinger_NetStruct_Param_Set(&c.net, 32), 0);
    NoneFinger_SetChipCode(static_cast<uint32_t>(c.chip));
    EXPECT_EQ(NoneFingerNetMaxPool(), -1);
    int32_t cls = 5;
    gLastNetRate = 0.5f;
    log_.Clear();
    EXPECT_EQ(Call([&] { return predict_nonefinger_v2(image.data(), 120, 40, &cls); }), -6);
    EXPECT_EQ(cls, 0);
    EXPECT_EQ(gLastNetRate, 0.0f);
    const char* model = c.chip == 8 ? "Net_Ghostnet_504kflops_Infer() is error!" :
                                      "Net_Ghostnet_504kflops_SiderFinger_Infer() is error!";
    ASSERT_FALSE(LogTexts().empty());
    EXPECT_NE(LogTexts().back().find(model), std::string::npos) << LogTexts().back();
  }
  // The 6151 record: the fake setter and sizing check the same way.
  Reset();
  FakeFinger_SetChipCode(9);
  NetFunctionSt fake = Record(kVx6151Net, kVx6151NetWeights);
  fake.weightCount -= 1;
  EXPECT_EQ(FakeFinger_NetStruct_Param_Set(&fake, 32), -3);
  EXPECT_TRUE(Same(gFakeFingerNet, kLoadState));
  FakeFinger_SetChipCode(-1);
  ASSERT_EQ(FakeFinger_NetStruct_Param_Set(&fake, 32), 0);
  FakeFinger_SetChipCode(9);
  EXPECT_EQ(FakeFingerNetMaxPool(), -1);
}

}  // namespace

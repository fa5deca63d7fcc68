// Net records, setters, pool sizing and the start-up selection by chip code.
#include <gtest/gtest.h>

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "image/vx_alloc.h"
#include "net/tests/net_test_util.h"
#include "net/vx_net_predict.h"
#include "net/vx_net_weights.h"
#include "test_support/vx_synth.h"

namespace net_records_test {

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
  const NetFunctionSt f6122 = Record(kVx6122Net, kVx6122NetWeights);
  const NetFunctionSt f6132 = Record(kVx6132Net, kVx6132NetWeights);
  const NetFunctionSt f6113 = Record(kVx6113Net, kVx6113NetWeights);
  struct Case {
    uint8_t chip, byte79, byte81;
    NetFunctionSt none, fake;
    int32_t capacity;
  } cases[] = {
      {8, 0, 0, back, kLoadState, 169032},  // back net alone
      {3, 0, 2, back, f6122, 196424},       // the 6122 net is the larger
      {8, 0, 2, back, f6122, 196424},
      {6, 0, 2, back, f6132, 175176},  // the 6132 net is the larger
      {11, 0, 2, back, f6132, 175176},
      {12, 0, 2, back, f6113, 149768},                                   // the back net's need counts 0 for chip 12
      {10, 0, 2, side1, Record(kVx6155Net, kVx6155NetWeights), 181832},  // the side net is the larger
      {13, 0, 2, side1, Record(kVx6158Net, kVx6158NetWeights), 181832},
      {14, 0, 2, side1, Record(kVx6157Net, kVx6157NetWeights), 181832},
      {16, 1, 2, side2, Record(kVx6159Net, kVx6159NetWeights), 181832},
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

// The fake-finger members: each chip code's net, the counts its installed record carries, and
// its sizing member's figure.
struct FakeMember {
  int32_t code;
  const VxNetDef* def;
  const float* weights;
  uint32_t weightCount, layerValues;
  int32_t (*sizing)();
  int32_t need;
};

const FakeMember kFakeMembers[] = {
    {3, &kVx6122Net, kVx6122NetWeights, 12612, 360, FakeFingerFW6122NetMaxPool, 196424},
    {8, &kVx6122Net, kVx6122NetWeights, 12612, 360, FakeFingerFW6122NetMaxPool, 196424},
    {6, &kVx6132Net, kVx6132NetWeights, 8140, 360, FakeFingerFW6132NetMaxPool, 175176},
    {11, &kVx6132Net, kVx6132NetWeights, 8140, 360, FakeFingerFW6132NetMaxPool, 175176},
    {9, &kVx6151Net, kVx6151NetWeights, 12400, 348, FakeFingerFW6151NetMaxPool, 200392},
    {10, &kVx6155Net, kVx6155NetWeights, 10420, 360, FakeFingerFW6155NetMaxPool, 176456},
    {12, &kVx6113Net, kVx6113NetWeights, 6668, 264, FakeFingerFW6113NetMaxPool, 149768},
    {13, &kVx6158Net, kVx6158NetWeights, 11548, 348, FakeFingerFW6158NetMaxPool, 152712},
    {14, &kVx6157Net, kVx6157NetWeights, 11036, 348, FakeFingerFW6157NetMaxPool, 165832},
    {16, &kVx6159Net, kVx6159NetWeights, 11788, 360, FakeFingerFW6159NetMaxPool, 134376},
};

TEST_F(NetRecordsTest, FakeFingerDispatcherAnswersByCode) {
  // Mode -1: every member needs nothing; the dispatcher 0 for the member codes and 15, -1 else.
  for (const FakeMember& m : kFakeMembers) EXPECT_EQ(m.sizing(), 0) << m.code;
  for (int32_t code = -1; code <= 17; ++code) {
    FakeFinger_SetChipCode(code);
    const bool member = (code >= 8 && code <= 14) || code == 3 || code == 6 || code == 16 || code == 15;
    EXPECT_EQ(FakeFingerNetMaxPool(), member ? 0 : -1) << code;
  }
  EXPECT_EQ(FakeFingerNoNetMaxPool(), 0);
  EXPECT_EQ(FakeFinger_SetChipCode(99), 0);
  EXPECT_EQ(gFakeFingerChipCode, 99);
  EXPECT_EQ(FakeFingerNetMaxPool(), -1);
  // Each net installed by the selection: its record's counts, the member's figure, and a pool of
  // exactly that figure grown by the setter.
  for (const FakeMember& m : kFakeMembers) {
    SCOPED_TRACE(m.code);
    Reset();
    VxNetCfgSetSpiChipType(static_cast<uint8_t>(m.code));
    VxNetCfgSetFakeFingerMode(2);
    net_select_model_by_chip();
    EXPECT_EQ(gFakeFingerNet.mode, 1);
    EXPECT_EQ(gFakeFingerNet.weightCount, m.weightCount);
    EXPECT_EQ(gFakeFingerNet.layerValueCount, m.layerValues);
    EXPECT_EQ(gFakeFingerNet.weights, m.weights);
    EXPECT_EQ(gFakeFingerNet.layerTable, &m.def->records[0][0]);
    EXPECT_EQ(m.sizing(), m.need);
    FakeFinger_SetChipCode(m.code);
    EXPECT_EQ(FakeFingerNetMaxPool(), m.need);
    VxNetReleaseMemroyPool();
    EXPECT_EQ(FakeFinger_NetStruct_Param_Set(&gFakeFingerNet, 32), 0);
    EXPECT_EQ(gNetBufferPool.capacity, m.need);
  }
}

// The 6155 member traces lines 0 to 4, the last on every path; its failure names its code.
TEST_F(NetRecordsTest, Fake6155SizingTrace) {
  auto lines = [&] {
    std::vector<std::string> out;
    for (const std::string& t : LogTexts())
      if (t.find("[FakeFingerFW6155NetMaxPool][") != std::string::npos ||
          t.find("VxCompute_InOutBuffers") != std::string::npos)
        out.push_back(t);
    return out;
  };
  FakeFinger_SetChipCode(10);
  log_.Clear();
  EXPECT_EQ(FakeFingerNetMaxPool(), 0);  // off
  std::vector<std::string> got = lines();
  ASSERT_EQ(got.size(), 2u) << ::testing::PrintToString(LogTexts());
  EXPECT_EQ(got[0].rfind("veltrix-lib:0.[FakeFingerFW6155NetMaxPool][", 0), 0u);
  EXPECT_NE(got[0].find("]netVersion = -1\n"), std::string::npos);
  EXPECT_NE(got[1].find("]ret = 0\n"), std::string::npos);
  ASSERT_EQ(FakeFinger_NetStruct_Param_Set(nullptr, 32), -1);
  const NetFunctionSt net = Record(kVx6155Net, kVx6155NetWeights);
  FakeFinger_SetChipCode(-1);
  ASSERT_EQ(FakeFinger_NetStruct_Param_Set(&net, 32), 0);
  FakeFinger_SetChipCode(10);
  log_.Clear();
  EXPECT_EQ(FakeFingerNetMaxPool(), 176456);
  got = lines();
  ASSERT_EQ(got.size(), 5u) << ::testing::PrintToString(LogTexts());
  EXPECT_NE(got[0].find("]netVersion = 1\n"), std::string::npos);
  EXPECT_EQ(got[1].rfind("veltrix-lib:1.[FakeFingerFW6155NetMaxPool][", 0), 0u);
  EXPECT_NE(got[1].find("]Net_Ghostnet_504kflops_fake_6155_OutSize_Infer  tmpBufferSize = 151104\n"),
            std::string::npos);
  EXPECT_EQ(got[2], "veltrix-lib:2.VxCompute_InOutBuffers  tmpBufferSize = 176456\n");
  EXPECT_NE(got[3].find("]maxbufferSize = 176456, tmpBufferSize = 176456\n"), std::string::npos);
  EXPECT_NE(got[4].find("]ret = 176456\n"), std::string::npos);
  // A table whose head does not fit: -1, the message with its code, the last line still.
  std::vector<int16_t> table(&kVx6155NetRecords[0][0], &kVx6155NetRecords[0][0] + 360);
  table[27 * 12] = 200;  // head linear 1 expects 200 values
  NetFunctionSt bad = net;
  bad.layerTable = table.data();
  FakeFinger_SetChipCode(-1);
  ASSERT_EQ(FakeFinger_NetStruct_Param_Set(&bad, 32), 0);
  FakeFinger_SetChipCode(10);
  log_.Clear();
  EXPECT_EQ(FakeFingerNetMaxPool(), -1);
  got = lines();
  ASSERT_EQ(got.size(), 2u) << ::testing::PrintToString(LogTexts());
  EXPECT_NE(got[1].find("]ret = -1\n"), std::string::npos);
  bool message = false;
  for (const std::string& t : LogTexts())
    message |= t.find("FakeFingerFW6155NetMaxPool[") != std::string::npos &&
               t.find("...calculate buffer has error! ret = -1\n") != std::string::npos;
  EXPECT_TRUE(message) << ::testing::PrintToString(LogTexts());
  // The other members' failure: -1 without the code (the 6151's: the shape pass's own code).
  FakeFinger_SetChipCode(14);
  std::vector<int16_t> t6157(&kVx6157NetRecords[0][0], &kVx6157NetRecords[0][0] + 348);
  t6157[26 * 12] = 128;
  NetFunctionSt bad6157 = Record(kVx6157Net, kVx6157NetWeights);
  bad6157.layerTable = t6157.data();
  FakeFinger_SetChipCode(-1);
  ASSERT_EQ(FakeFinger_NetStruct_Param_Set(&bad6157, 32), 0);
  FakeFinger_SetChipCode(14);
  log_.Clear();
  EXPECT_EQ(FakeFingerNetMaxPool(), -1);
  ASSERT_FALSE(LogTexts().empty());
  EXPECT_NE(LogTexts().back().find("FakeFingerFW6157NetMaxPool["), std::string::npos);
  EXPECT_NE(LogTexts().back().find("...calculate buffer has error!\n"), std::string::npos);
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
  // Tables with the right counts whose layers do not agree with them.
  const auto changed = [](const VxNetDef& def, std::initializer_list<std::pair<int, int16_t>> edits) {
    std::vector<int16_t> t(&def.records[0][0], &def.records[0][0] + def.recordCount * VX_NET_RECORD_VALUES);
    for (const auto& [at, value] : edits) t[static_cast<size_t>(at)] = value;
    return t;
  };
  const std::vector<int16_t> backKernel = changed(kVxBackNet, {{1, 4}});              // stem kernel 3 -> 4 rows
  const std::vector<int16_t> backPoolStep = changed(kVxBackNet, {{24 * 12 + 4, 3}});  // pool row step 2 -> 3
  // The first cheap convolution of 2 channels read as 4 in 4 groups: the weights it consumes stay
  // 18, its input still has 2 channels.
  const std::vector<int16_t> sideGroups = changed(kVxSideNet, {{3 * 12 + 0, 4}, {3 * 12 + 10, 4}});
  const NetFunctionSt back = Record(kVxBackNet, kVxBackNetWeights);
  struct Case {
    const char* name;
    NetFunctionSt net;
    int32_t chip;
  } cases[] = {
      {"one weight more", {1, count + 1, values, 0, weightsMore.get(), &side.records[0][0]}, 9},
      {"one weight less", {1, count - 1, values, 0, weightsLess.get(), &side.records[0][0]}, 9},
      {"one record short", {1, count, values - VX_NET_RECORD_VALUES, 0, kVxSideNetWeights1, shortTable.get()}, 9},
      {"null weights", {1, count, values, 0, nullptr, &side.records[0][0]}, 9},
      {"null table", {1, count, values, 0, kVxSideNetWeights1, nullptr}, 9},
      {"side record under code 8", Record(kVxSideNet, kVxSideNetWeights1), 8},
      {"back stem kernel of 4 rows",
       {1, back.weightCount, back.layerValueCount, 0, back.weights, backKernel.data()},
       8},
      {"back pool row step 3", {1, back.weightCount, back.layerValueCount, 0, back.weights, backPoolStep.data()}, 8},
      {"side convolution reading channels it is not given",
       {1, count, values, 0, kVxSideNetWeights1, sideGroups.data()},
       9},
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
    // The walk's own failure comes first, then the setter's line.
    ASSERT_FALSE(LogTexts().empty());
    EXPECT_NE(LogTexts().back().find("does not fit"), std::string::npos) << LogTexts().back();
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
    const char* model = c.chip == 8 ? "Net_Ghostnet_504kflops_Infer() is error!"
                                    : "Net_Ghostnet_504kflops_SiderFinger_Infer() is error!";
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

// Every value of a model's layer table one up and one down, installed under the model's chip code
// with the model's own counts over copies of exactly its size (heap blocks, so that a read past
// them stops the sanitiser build): the setter refuses the record (-3, nothing installed), or the
// net runs inside its weights and leaves the pool as it found it. The four setters take turns. One
// case per model.
struct TableModel {
  const char* name;
  int32_t chip;
  bool fake;
};

void PrintTo(const TableModel& m, std::ostream* os) { *os << m.name; }

class NetTableEditTest : public nettest::NetStateTest, public ::testing::WithParamInterface<TableModel> {};

TEST_P(NetTableEditTest, EveryLayerValueOffByOneIsRefusedOrRunsInsideItsWeights) {
  const TableModel& m = GetParam();
  const VxFakeFingerMember* member = m.fake ? VxNetFakeFingerMember(m.chip) : nullptr;
  const VxNetDef& def = m.fake ? *member->def : *VxNetNoneFingerModel(m.chip);
  const float* builtIn = m.fake ? member->weights : m.chip == 9 ? kVxSideNetWeights1 : kVxBackNetWeights;
  const int32_t rows = m.fake ? member->rows : def.inputHeight, cols = m.fake ? member->cols : def.inputWidth;
  const auto count = static_cast<uint32_t>(def.weightCount);
  const auto values = static_cast<uint32_t>(def.recordCount * VX_NET_RECORD_VALUES);
  const std::vector<float> weights(builtIn, builtIn + count);
  std::vector<int16_t> table(&def.records[0][0], &def.records[0][0] + values);
  vxtest::SynthFrameOptions o;
  o.rows = rows;
  o.cols = cols;
  const vxtest::Plane<uint8_t> image = vxtest::SynthFingerFrame(o);
  const auto predict = [&](int32_t* cls) {
    return m.fake ? predict_fakefinger_v2(image.data.data(), rows, cols, cls)
                  : predict_nonefinger_v2(image.data.data(), rows, cols, cls);
  };
  const auto install = [&](bool structForm) {
    Reset();
    MakePool(400000);
    const NetFunctionSt net{1, count, values, 0, weights.data(), table.data()};
    if (m.fake) {
      FakeFinger_SetChipCode(m.chip);
      return structForm ? FakeFinger_NetStruct_Param_Set(&net, 32)
                        : FakeFinger_NetParam_Set(nullptr, weights.data(), count, table.data(), values);
    }
    NoneFinger_SetChipCode(static_cast<uint32_t>(m.chip));
    return structForm ? NoneFinger_NetStruct_Param_Set(&net, 32)
                      : NoneFinger_NetParam_Set(nullptr, weights.data(), count, table.data(), values);
  };
  // The table as built runs.
  ASSERT_EQ(install(true), 0);
  int32_t cls = -9;
  ASSERT_EQ(Call([&] { return predict(&cls); }), 0);
  EXPECT_EQ(cls, 0);
  int refused = 0, ran = 0;
  for (uint32_t v = 0; v < values; ++v) {
    const int16_t kept = table[v];
    for (const int delta : {-1, 1}) {
      SCOPED_TRACE(::testing::Message() << "record " << v / VX_NET_RECORD_VALUES << " value "
                                        << v % VX_NET_RECORD_VALUES << " " << kept << " -> " << kept + delta);
      table[v] = static_cast<int16_t>(kept + delta);
      const int32_t ret = install((v + (delta > 0 ? 1 : 0)) % 2 == 0);
      if (ret == -3) {
        ++refused;
        EXPECT_TRUE(Same(m.fake ? gFakeFingerNet : gNoneFingerNet, kLoadState));
      } else {
        EXPECT_EQ(ret, 0);
        ++ran;
        Call([&] { return predict(&cls); });
      }
    }
    table[v] = kept;
  }
  // Channel, kernel and head changes are refused; values the model never reads change nothing.
  EXPECT_GT(refused, 0);
  EXPECT_GT(ran, 0);
}

INSTANTIATE_TEST_SUITE_P(Models, NetTableEditTest,
                         ::testing::Values(TableModel{"Side", 9, false}, TableModel{"Back", 8, false},
                                           TableModel{"Fake6151", 9, true}, TableModel{"Fake6157", 14, true},
                                           TableModel{"Fake6158", 13, true}, TableModel{"Fake6159", 16, true},
                                           TableModel{"Fake6122", 3, true}, TableModel{"Fake6132", 6, true},
                                           TableModel{"Fake6155", 10, true}, TableModel{"Fake6113", 12, true}),
                         [](const ::testing::TestParamInfo<TableModel>& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace net_records_test

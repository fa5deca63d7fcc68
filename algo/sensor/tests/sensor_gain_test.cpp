// Chip type 7: gain registers, the factory record and its step-down, and the base-image
// correction, through the simulated chip.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <tuple>

#include "state/vx_sensor.h"
#include "sensor/vx_sensor_gain.h"
#include "sensor/tests/sensor_rig.h"

namespace sensor_gain_test {

namespace {

using namespace sensortest;

class Gain7 : public SensorTest {
 protected:
  void SetUp() override {
    SensorTest::SetUp();
    g_vxFactoryGain = {};
    g_vxAgcState = {};
  }
  // The chip's current state: registers 0x03-0x0A.
  void ChipGain(std::array<uint8_t, 8> regs) {
    for (uint8_t i = 0; i < 8; ++i) chip_.setReg(static_cast<uint8_t>(0x03 + i), regs[i]);
  }
  static Bytes Set(uint8_t reg, uint8_t val) { return {0x11, 0xEE, reg, val, 0x00}; }
  static Bytes Get(uint8_t reg) { return {0x10, 0xEF, reg, 0x00, 0x00}; }
};

TEST_F(Gain7, FixModeSendsTheEightRegisterWrites) {
  UseChip(7);
  EXPECT_EQ(velt_fp_sensor_fix_mode_set_value(1, 2, 3, 4, 0x1234, 0x0567), 0);
  EXPECT_EQ(Sent(), (std::vector<Bytes>{Set(3, 1), Set(4, 2), Set(5, 3), Set(6, 4), Set(7, 0x12), Set(8, 0x34),
                                        Set(9, 0x05), Set(10, 0x67)}));
  // Another chip type: -1, nothing sent; chip type 7 without hooks: 0, nothing sent.
  for (const auto& [chip, hooks, result] :
       {std::tuple{uint8_t{1}, uint32_t{kCommandHooks}, -1}, std::tuple{uint8_t{7}, uint32_t{kNoHooks}, 0}}) {
    UseChip(chip, hooks);
    ClearLog();
    EXPECT_EQ(velt_fp_sensor_fix_mode_set_value(1, 2, 3, 4, 5, 6), result);
    EXPECT_EQ(velt_fp_sensor_set_fix_agc_reg(1), result);
    EXPECT_TRUE(Sent().empty());
  }
}

TEST_F(Gain7, StepDownLowersAgc4ThenAgc3ThenAgc2) {
  struct Row {
    std::array<int32_t, 7> factory;
    uint8_t steps;
    std::array<uint8_t, 4> written;
  };
  const Row rows[] = {
      {{3, 1, 2, 3, 0x200, 0x201, 0}, 5, {3, 1, 0, 0}},
      {{3, 0, 0, 0, 0x200, 0x201, 0}, 10, {3, 0, 0, 0}},
      {{7, 3, 3, 3, 0x200, 0x201, 0}, 8, {7, 1, 0, 0}},
  };
  for (const Row& row : rows) {
    UseChip(7);
    SetFactordValue(row.factory.data());
    ClearLog();
    velt_AgcStepDown(row.steps);
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 16u);
    const auto& w = row.written;
    EXPECT_EQ(std::vector<Bytes>(sent.begin(), sent.begin() + 8),
              (std::vector<Bytes>{Set(3, w[0]), Set(4, w[1]), Set(5, w[2]), Set(6, w[3]), Set(7, 0x02), Set(8, 0x00),
                                  Set(9, 0x02), Set(10, 0x01)}));
    for (uint8_t i = 0; i < 8; ++i) EXPECT_EQ(sent[8 + i], Get(static_cast<uint8_t>(3 + i)));
    EXPECT_TRUE(Logged("get_Value 3 = " + std::to_string(w[3])));
  }
}

TEST_F(Gain7, FixAgcSwitch) {
  const int32_t factory[7] = {3, 1, 2, 3, 0x200, 0x201, 0};
  SetFactordValue(factory);
  UseChip(7);
  Fix_agc_switch(0, 4);
  EXPECT_EQ(Sent(), std::vector<Bytes>{Set(2, 0)});
  ClearLog();
  Fix_agc_switch(1, 1);
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 17u);
  EXPECT_EQ(sent[0], Set(2, 1));
  EXPECT_EQ(sent[4], Set(6, 2));
  // Another chip type: the step-down runs (it logs) but sends nothing.
  UseChip(1);
  ClearLog();
  Fix_agc_switch(1, 1);
  EXPECT_TRUE(Sent().empty());
  EXPECT_TRUE(Logged("velt_AgcStepDown agc 3 1 2 2"));
}

TEST_F(Gain7, GainBlockRead) {
  UseChip(7);
  ChipGain({1, 2, 3, 0, 0x12, 0x34, 0x05, 0x67});
  chip_.setDacOffset(0xBEEF);
  uint8_t out[10] = {};
  EXPECT_EQ(velt_fp_sensor_read_wb_csv_info(out), 10);
  EXPECT_EQ(Bytes(out, out + 10), (Bytes{1, 2, 3, 0, 0x12, 0x34, 0x05, 0x67, 0xBE, 0xEF}));
  EXPECT_TRUE(Logged("wb_csv_info read value = 1"));
  EXPECT_EQ(Sent().back(), (Bytes{0x10, 0xEF, 0x03, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

  uint8_t untouched[10] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
  chip_.failHook(sim::Hook::SpiWriteRead, -4);
  EXPECT_EQ(velt_fp_sensor_read_wb_csv_info(untouched), -4);
  EXPECT_EQ(Bytes(untouched, untouched + 10), Bytes(10, 9));
  RegisterHooks(kSpiWrite);
  EXPECT_EQ(velt_fp_sensor_read_wb_csv_info(untouched), 0);
  EXPECT_TRUE(Logged("wb_csv_info read failed!!!"));
  EXPECT_EQ(Bytes(untouched, untouched + 10), Bytes(10, 9));
  UseChip(2);
  EXPECT_EQ(velt_fp_sensor_read_wb_csv_info(untouched), -1);
  EXPECT_EQ(velt_fp_sensor_read_wb_csv_info(nullptr), -1);
}

// When nothing is read the previous state stays (and the caller's offset is not written).
TEST_F(Gain7, AgcStateKeepsThePreviousStateWhenNothingIsRead) {
  UseChip(7);
  ChipGain({1, 2, 3, 1, 0x02, 0x00, 0x02, 0x10});
  chip_.setDacOffset(77);
  uint16_t offset = 0;
  GetAGCState(&offset);
  EXPECT_EQ(offset, 77);
  const VxAgcState read = g_vxAgcState;
  EXPECT_EQ(read.agc2, 2);
  EXPECT_EQ(read.dac1, 0x200);
  EXPECT_EQ(read.dac2, 0x210);
  ChipGain({0, 0, 0, 0, 0, 0, 0, 0});
  for (uint32_t hooks : {uint32_t{kSpiWrite}, uint32_t{kCommandHooks}}) {
    RegisterHooks(hooks);
    if (hooks == kCommandHooks) chip_.failHook(sim::Hook::SpiWriteRead, -1);
    uint16_t kept = 5;
    GetAGCState(&kept);
    EXPECT_EQ(kept, 5);
    EXPECT_EQ(std::memcmp(&g_vxAgcState, &read, sizeof read), 0);
  }
}

// ---- base-image correction -------------------------------------------------------------------

// Factory record: agc2 1 (fa2 2.0), agc3 1 (fa3 2), dac1 512 (fd1_n 0), mv 100; the base pixel
// 100 + 4b gives VCX = 4b / 4 = b, so VCX_R = b / 10 (b of pixel 0 is 10). The chip now runs at
// agc2 0, agc3 0 (g2 = g3 = 1), dac1 = dac2 = 512 (fd1 = fd2 = 0): v = o - 100, t = v / VCX_R.
// Worked by hand:
//   pixel  b   o    t     rounded  new
//   0      10  150  50    50.5     150.5   (max)
//   1      20  150  25    25.5     125.5
//   2      5   110  20    20.5     120.5
//   3      10  0    -     -        0       (zero sample, left out)
//   4      10  90   -10   -10      90      (min; -10.5 truncated toward zero)
//   5      10  100  0     -0.5->0  100
//   6      0   130  -     -        0       (VCX_R 0: treated as a zero sample)
//   7-15   10  120  20    20.5     120.5
// scale = 1024 / 60.5; level = (new - 90) x scale x 0.95 x 4: 60.5 -> 3891.2, 35.5 -> 2283.27,
// 30.5 -> 1961.68, 10 -> 643.17, 0 and the zero samples (negative) -> 0.
struct HglassPixel {
  int32_t b;
  uint16_t o;
  uint16_t level;
};
const HglassPixel kHglass[16] = {{10, 150, 3891}, {20, 150, 2283}, {5, 110, 1961},  {10, 0, 0},
                                 {10, 90, 0},     {10, 100, 643},  {0, 130, 0},     {10, 120, 1961},
                                 {10, 120, 1961}, {10, 120, 1961}, {10, 120, 1961}, {10, 120, 1961},
                                 {10, 120, 1961}, {10, 120, 1961}, {10, 120, 1961}, {10, 120, 1961}};

class Hglass : public Gain7 {
 protected:
  void SetUpChip() {
    UseChip(7);
    velt_spi_set_sensor_cols(4);
    velt_spi_set_sensor_rows(4);
    const int32_t factory[7] = {0, 1, 1, 0, 512, 512, 100};
    SetFactordValue(factory);
    ChipGain({0, 0, 0, 0, 0x02, 0x00, 0x02, 0x00});
  }
  void SetBase(const int16_t (&base)[16]) {
    uint8_t bytes[32];
    std::memcpy(bytes, base, sizeof bytes);
    ASSERT_EQ(velt_set_hglass_base(bytes), 0);
  }
  static Bytes BigEndian(const uint16_t (&v)[16]) {
    Bytes out;
    for (uint16_t x : v) {
      out.push_back(static_cast<uint8_t>(x >> 8));
      out.push_back(static_cast<uint8_t>(x));
    }
    return out;
  }
};

TEST_F(Hglass, HandWorkedFourByFour) {
  SetUpChip();
  int16_t base[16];
  uint16_t origin[16], expected[16];
  for (int i = 0; i < 16; ++i) {
    base[i] = static_cast<int16_t>(100 + 4 * kHglass[i].b);
    expected[i] = kHglass[i].level;
  }
  SetBase(base);
  // 8-bit mode takes the samples as they are; 16-bit mode divides them by 40 first (truncated).
  for (uint32_t bit : {1u, 0u}) {
    SCOPED_TRACE(bit);
    velt_spi_set_image_bit(bit);
    for (int i = 0; i < 16; ++i) origin[i] = bit == 1 ? kHglass[i].o : static_cast<uint16_t>(kHglass[i].o * 40 + 39);
    Bytes frame = BigEndian(origin);
    App_Velt_Base_Process(frame.data());
    EXPECT_EQ(frame, BigEndian(expected));
  }
}

TEST_F(Hglass, DegenerateFramesAndBases) {
  SetUpChip();
  // A first base pixel equal to the factory mean (with dac1 512): VCX[0] = 0, the frame stays.
  int16_t flatBase[16];
  for (auto& b : flatBase) b = 100;
  SetBase(flatBase);
  uint16_t origin[16];
  for (int i = 0; i < 16; ++i) origin[i] = static_cast<uint16_t>(100 + i);
  Bytes frame = BigEndian(origin);
  App_Velt_Base_Process(frame.data());
  EXPECT_EQ(frame, BigEndian(origin));
  EXPECT_TRUE(Logged("data_VCX[0] == 0"));
  // Every considered pixel corrects to the same value: no range, every pixel 0.
  int16_t base[16];
  for (auto& b : base) b = 140;
  SetBase(base);
  for (auto& o : origin) o = 120;
  origin[3] = 0;
  frame = BigEndian(origin);
  App_Velt_Base_Process(frame.data());
  EXPECT_EQ(frame, Bytes(32, 0));
}

TEST_F(Hglass, LevelsAndRounding) {
  struct Level {
    float s;
    uint16_t level;
  };
  for (const Level& l : {Level{4092.5f, 4095}, Level{4092.0f, 4092}, Level{4091.9f, 4091}, Level{-0.5f, 0},
                         Level{4093.0f, 4095}, Level{0.0f, 0}}) {
    EXPECT_EQ(VxHglassLevel(l.s), l.level) << l.s;
  }
  struct Round {
    float x, ceilTol, roundBase;
  };
  for (const Round& r : {Round{2.5f, 3.0f, 3.0f}, Round{2.000001f, 2.0f, 2.500001f}, Round{-2.2f, -2.0f, -2.0f},
                         Round{0.0f, 0.0f, 0.0f}, Round{-0.4f, 0.0f, 0.0f}}) {
    EXPECT_FLOAT_EQ(velt_ceilf_tol(r.x), r.ceilTol) << r.x;
    EXPECT_FLOAT_EQ(velt_roundf_base(r.x), r.roundBase) << r.x;
  }
}

// The base copy takes 2 x cols x rows bytes: a window shorter than it is wide does not read past
// the caller's base (the chip is square: 2 x cols x cols would).
TEST_F(Hglass, BaseCopyTakesTheWindow) {
  velt_spi_set_sensor_cols(64);
  velt_spi_set_sensor_rows(8);
  Bytes src(2 * 64 * 8);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 7);
  ASSERT_EQ(velt_set_hglass_base(src.data()), 0);
  EXPECT_EQ(std::memcmp(data_base, src.data(), src.size()), 0);
  EXPECT_EQ(velt_set_hglass_base(nullptr), -1);
  EXPECT_EQ(u8_to_u16(src.data(), kHglassMaxSamples + 1), -1);
}

}  // namespace

}  // namespace sensor_gain_test

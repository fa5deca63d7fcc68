// The sensor command layer against the simulated chip: exact frames and hooks of every transfer,
// results by chip type with hooks present and missing, the mailbox, the alive check, the image-bit
// and interrupt modes, finger detection on the virtual clock, and the frame conversions.
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "image/vx_alloc.h"
#include "sensor/vx_identify_opt.h"
#include "state/vx_sensor.h"
#include "state/vx_sensor_cmd.h"
#include "sensor/tests/sensor_rig.h"

namespace sensor_cmd_test {

using sensortest::Bytes;
using sensortest::SensorTest;
using sim::Hook;
using Events = std::vector<std::string>;

// ---- expected chip events, as text ---------------------------------------------------------

std::string Hex(const Bytes& b) {
  // Appends each byte as a space and two uppercase hex digits, so {0x10, 0xEF} becomes " 10 EF";
  // the four-byte buffer holds the space, both digits and the terminator.
  std::string s;
  for (uint8_t v : b) {
    char h[4];
    std::snprintf(h, sizeof h, " %02X", v);
    s += h;
  }
  return s;
}
// These four formatters must produce exactly the text ChipEvents builds for the same hook, because
// every expectation is compared with it as a list of strings.
std::string W(const Bytes& b) { return "spiWrite" + Hex(b); }
std::string R(const Bytes& b) { return "spiWriteRead" + Hex(b); }
std::string D(uint32_t us) { return "delay " + std::to_string(us); }
std::string B(uint8_t chip) { return "busyCheck " + std::to_string(chip); }

// Mailbox set: 10 EF reg val, then the trigger.
Events MSet(uint8_t reg, uint8_t val) {
  // The first write carries reg and val as its last two bytes and the second is the fixed trigger
  // frame; this pair is what chip types 2 and 3 are expected to send for every mailbox set.
  return {W({0x05, 0xFA, 0x85, 0xC0, 0x00, 0x04, 0x10, 0xEF, reg, val}), W({0x09, 0xF6, 0xA4, 0x01})};
}
// Mailbox query: 11 EE reg arg, the trigger, 1 ms, the answer read with the command's 0x11 left at byte 6.
Events MQuery(uint8_t reg, uint8_t arg) {
  // Four events in order: the command write, the trigger, the wait, then the answer read.
  // Comparing the whole list also checks that the wait comes before the read.
  return {W({0x05, 0xFA, 0x85, 0xC0, 0x00, 0x04, 0x11, 0xEE, reg, arg}), W({0x09, 0xF6, 0xA4, 0x01}), D(1000),
          R({0x04, 0xFB, 0x85, 0xC0, 0x00, 0x00, 0x11})};
}
// A single status read whose fourth byte is the only part that differs between the commands served
// this way on chip types 2 and 3.
Events Status(uint8_t lo) { return {R({0x04, 0xFB, 0x85, lo, 0x00, 0x00, 0x00, 0x00})}; }

// Chip type 7 is left out of the quiet set because it has its own column in Row; for example,
// IsQuiet(9) is true and IsQuiet(7) is false.
bool IsQuiet(int t) { return (t >= 4 && t <= 6) || (t >= 8 && t <= 12); }

class SensorCmd : public SensorTest {
 protected:
  // The chip's events since the last ClearLog, as text.
  Events ChipEvents() const {
    // Only the four transfer and timing hooks carry payloads worth showing; any other hook falls
    // back to its name, so an unexpected call still shows up as a mismatch.
    Events out;
    for (const auto& e : chip_.log()) {
      switch (e.hook) {
        case Hook::SpiWrite: out.push_back(W(e.sent)); break;
        case Hook::SpiWriteRead: out.push_back(R(e.sent)); break;
        case Hook::Delay: out.push_back(D(e.arg)); break;
        case Hook::BusyCheck: out.push_back(B(static_cast<uint8_t>(e.arg))); break;
        default: out.push_back(sim::HookName(e.hook)); break;
      }
    }
    return out;
  }
  // A known register state, so that every read answers something other than zero.
  void Preset() {
    // The table results trace back to these values: 0x1F = 3 is the state-check mode read, 0x3F =
    // 9 the block number, 0x00 = 0x42 the work state, 0x3D = 4 the 0x3D read, and 0x40 = 5 the
    // interrupt mode on chip types 1, 2 and 3.
    chip_.setReg(0x00, 0x42);
    chip_.setReg(0x01, 1);
    chip_.setReg(0x1E, 0);
    chip_.setReg(0x1F, 3);
    chip_.setReg(0x3D, 4);
    chip_.setReg(0x3F, 9);
    chip_.setReg(0x40, 5);
    chip_.setReg(0x46, 0);
    chip_.setFinger(false);
  }
  bool Logged(const std::string& text) const {
    // An exact match over every captured log line, trailing newlines included, so callers must
    // spell out the full line.
    for (const auto& t : LogTexts())
      if (t == text) return true;
    return false;
  }
  // body(chip, hooks) for each chip type, with the command hooks and with none, on a preset chip
  // and an empty event log.
  void ForEachChip(const std::string& name, const std::vector<int>& chips,
                   const std::function<void(int chip, bool hooks)>& body) {
    // Each chip type runs twice, so the body sees 2 × chips.size() cases; the trace names the
    // command, chip type and hook setting of a failing case.
    for (int chip : chips) {
      for (bool hooks : {true, false}) {
        SCOPED_TRACE(name + " chip " + std::to_string(chip) + (hooks ? " hooks" : " no hooks"));
        // The order matters: UseChip first, then Preset sets registers on the chip it selected,
        // and ClearLog comes last so that body sees only its own events.
        UseChip(static_cast<uint8_t>(chip), hooks ? sensortest::kCommandHooks : sensortest::kNoHooks);
        Preset();
        ClearLog();
        body(chip, hooks);
      }
    }
  }
};

// All 17 chip types, 0 through 16, so every branch of the table's classification is reached.
const std::vector<int> kAllChips = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// ---- the chip-dependent commands over chip types 0-16 ----------------------------------------

struct Row {
  // One command and its expectations for each chip-type group; events are only listed where hooks
  // exist, since every other case expects none.
  const char* name;
  std::function<int32_t()> call;
  // With hooks: events and result for chip type 1, chip type 7, chip types 2 and 3.
  Events ev1, ev7, evMb;
  int32_t r1, r7, rMb;
  // Without hooks (nothing is ever sent): results for 1, 7, 2/3.
  int32_t n1, n7, nMb;
  // Quiet types expect no events in either hook setting, because the loop leaves expected empty
  // for them.
  int32_t quiet;                        // chip types 4-6 and 8-12
  int32_t unserved;                     // 0, 13-16
  // Only arm_finger_detect fills this, with types 9 and 10, which answer -1 where the rest of the
  // quiet set answers 0.
  std::vector<int> quietMinusOne = {};  // quiet chip types that answer -1 all the same
};

// Each of the 14 rows runs over 17 chip types and both hook settings, so 476 cases check a result
// and an exact event list.
TEST_F(SensorCmd, ChipCommandsByChipTypeWithHooksPresentAndMissing) {
  const std::vector<Row> rows = {
      {"alive_check", velt_sensor_alive_check, {B(1)}, {B(7)}, Status(0x10), 0, 0, 0, -1, -1, 1, 0, -1},
      {"set_mode_6b",
       velt_mcu_set_mode_6b,
       {W({0x11, 0xEE, 0x00, 0x6B, 0x00, 0x00})},
       {W({0x11, 0xEE, 0x00, 0x6B, 0x00, 0x00})},
       MSet(0x00, 0x6B),
       0,
       0,
       0,
       0,
       0,
       0,
       0,
       -1},
      {"set_mode_6e",
       velt_mcu_set_mode_6e,
       {W({0x11, 0xEE, 0x00, 0x6E, 0x00, 0x00})},
       {},
       MSet(0x00, 0x6E),
       0,
       -1,
       0,
       0,
       -1,
       0,
       0,
       -1},
      {"set_mode_6c",
       velt_mcu_set_mode_6c,
       {W({0x11, 0xEE, 0x00, 0x6C, 0x00})},
       {W({0x11, 0xEE, 0x00, 0x6C, 0x00})},
       MSet(0x00, 0x6C),
       0,
       0,
       0,
       0,
       0,
       0,
       0,
       -1},
      {"get_finger_status",
       velt_get_finger_status,
       {R({0x10, 0xEF, 0x1D, 0x00, 0x00, 0x00})},
       {R({0x10, 0xEF, 0x1D, 0x00, 0x00, 0x00})},
       Status(0x0E),
       1,
       1,
       1,
       1,
       1,
       1,
       0,
       -1},
      {"arm_finger_detect",
       velt_mcu_arm_finger_detect,
       {W({0x11, 0xEE, 0x1E, 0x01, 0x00, 0x00})},
       {W({0x11, 0xEE, 0x1E, 0x01, 0x00, 0x00})},
       MSet(0x1E, 0x01),
       0,
       0,
       0,
       0,
       0,
       0,
       0,
       -1,
       {9, 10}},
      {"query_1d",
       velt_mcu_query_1d,
       {R({0x10, 0xEF, 0x1D, 0x01, 0x00})},
       {},
       MQuery(0x1D, 0x01),
       0,
       -1,
       0,
       0,
       -1,
       0,
       0,
       -1},
      {"set_state_check_mode",
       [] { return int32_t{velt_mcu_set_state_check_mode(2)}; },
       {W({0x11, 0xEE, 0x1F, 0x02, 0x00})},
       {W({0x11, 0xEE, 0x1F, 0x02, 0x00})},
       MSet(0x1F, 0x02),
       0,
       0,
       0,
       0,
       0,
       0,
       0,
       255},
      {"get_state_check_mode",
       [] { return int32_t{velt_mcu_get_state_check_mode()}; },
       {R({0x10, 0xEF, 0x1F, 0x00, 0x00})},
       {R({0x10, 0xEF, 0x1F, 0x00, 0x00})},
       Status(0x0F),
       3,
       3,
       3,
       0,
       0,
       0,
       0,
       255},
      {"set_image_bit8",
       velt_mcu_set_image_bit8,
       {W({0x11, 0xEE, 0x01, 0x01, 0x00})},
       {W({0x11, 0xEE, 0x01, 0x01, 0x00})},
       MSet(0x01, 0x01),
       0,
       0,
       0,
       0,
       0,
       0,
       0,
       -1},
      {"set_image_bit16",
       velt_mcu_set_image_bit16,
       {W({0x11, 0xEE, 0x01, 0x00, 0x00})},
       {W({0x11, 0xEE, 0x01, 0x00, 0x00})},
       MSet(0x01, 0x00),
       0,
       0,
       0,
       0,
       0,
       0,
       0,
       -1},
      {"get_image_bit",
       velt_mcu_get_image_bit,
       {R({0x10, 0xEF, 0x01, 0x00, 0x00})},
       {R({0x10, 0xEF, 0x01, 0x00, 0x00})},
       Status(0x00),
       1,
       1,
       1,
       0,
       0,
       0,
       0,
       -1},
      {"set_interrupt_mode",
       [] { return velt_mcu_set_interrupt_mode(6); },
       {W({0x11, 0xEE, 0x40, 0x06, 0x00})},
       {},
       MSet(0x40, 0x06),
       0,
       -1,
       0,
       0,
       -1,
       0,
       0,
       -1},
      {"GetInterruptMode",
       [] { return int32_t{velt_fp_GetInterruptMode()}; },
       {R({0x10, 0xEF, 0x40, 0x00, 0x00})},
       {},
       Status(0x20),
       5,
       255,
       5,
       0,
       255,
       0,
       0,
       255},
  };
  // For quiet and unserved types the branches below set only want, so expected stays empty and any
  // transfer there fails the event check.
  for (const Row& row : rows) {
    ForEachChip(row.name, kAllChips, [&](int chip, bool hooks) {
      const int32_t result = row.call();
      Events expected;
      int32_t want;
      // Chip type 1 without hooks expects no events and row.n1; for example, alive_check answers 0
      // with hooks and -1 without.
      if (chip == 1) {
        expected = hooks ? row.ev1 : Events{};
        want = hooks ? row.r1 : row.n1;
      } else if (chip == 7) {
        expected = hooks ? row.ev7 : Events{};
        want = hooks ? row.r7 : row.n7;
      } else if (chip == 2 || chip == 3) {
        expected = hooks ? row.evMb : Events{};
        want = hooks ? row.rMb : row.nMb;
      } else if (IsQuiet(chip)) {
        want = row.quiet;
        for (int t : row.quietMinusOne)
          if (t == chip) want = -1;
      } else {
        want = row.unserved;
      }
      EXPECT_EQ(result, want);
      EXPECT_EQ(ChipEvents(), expected);
    });
  }
}

// Each command is served by exactly one chip type; result applies there with hooks, noHooks there
// without, and others on all 16 remaining types.
struct Chip47Row {
  const char* name;
  std::function<int32_t()> call;
  int chip;  // the only chip type served
  Events events;
  int32_t result, noHooks, others;
};

TEST_F(SensorCmd, ChipType4And7CommandsServeTheirChipOnly) {
  const std::vector<Chip47Row> rows = {
      {"fw6128_set_image_bit_reg", velt_fw6128_set_image_bit_reg, 4, {W({0x11, 0xEE, 0x01, 0x00, 0x00})}, 0, 0, -1},
      {"fw6236_set_fast_mode", velt_fw6236_set_fast_mode, 7, {W({0x11, 0xEE, 0x01, 0x02, 0x00})}, 0, 0, -1},
      {"get_reg3d", velt_fp_sensor_get_reg3d, 7, {R({0x10, 0xEF, 0x3D, 0x00, 0x00, 0x00})}, 4, 0, -1},
      {"write_1e_06", velt_fp_sensor_write_1e_06, 7, {W({0x11, 0xEE, 0x1E, 0x06, 0x00})}, 0, 0, -1},
      {"set_mode_90(1)",
       [] { return velt_fp_sensor_set_mode_90(1); },
       7,
       {W({0x11, 0xEE, 0x00, 0x90, 0x00})},
       0,
       0,
       -1},
      {"set_mode_90(0)",
       [] { return velt_fp_sensor_set_mode_90(0); },
       7,
       {W({0x11, 0xEE, 0x00, 0x00, 0x00})},
       0,
       0,
       -1},
      {"get_FW_Workstate", velt_fp_sensor_get_FW_Workstate, 7, {R({0x10, 0xEF, 0x00, 0x00, 0x00})}, 0x42, 0, -1},
      {"get_Block_Num",
       [] { return int32_t{velt_fp_sensor_get_Block_Num()}; },
       7,
       {R({0x10, 0xEF, 0x3F, 0x00, 0x00})},
       9,
       0,
       255},
      {"set_mode_73",
       [] { return int32_t{velt_fp_sensor_set_mode_73()}; },
       7,
       {W({0x11, 0xEE, 0x00, 0x73, 0x00})},
       0,
       0,
       255},
      {"send_cmd70",
       [] { return int32_t{velt_fp_sensor_send_cmd70()}; },
       7,
       {W({0x70, 0x00, 0x00, 0x00, 0x00})},
       0,
       0,
       255},
      {"Set_Force_Wake_EN",
       [] { return int32_t{velt_fp_sensor_Set_Force_Wake_EN(1)}; },
       7,
       {W({0x11, 0xEE, 0x46, 0x01, 0x00}), R({0x10, 0xEF, 0x46, 0x00, 0x00})},
       1,
       0,
       255},
  };
  for (const Chip47Row& row : rows) {
    ForEachChip(row.name, kAllChips, [&](int chip, bool hooks) {
      const int32_t result = row.call();
      const bool served = chip == row.chip;
      // The nested condition picks, for example for get_reg3d: type 7 with hooks reads Preset's 4,
      // type 7 without hooks gives 0, and every other type gives -1.
      EXPECT_EQ(result, !served ? row.others : hooks ? row.result : row.noHooks);
      // Only the served chip type with hooks may transfer anything; Set_Force_Wake_EN expects its
      // write followed by a read of the same register.
      EXPECT_EQ(ChipEvents(), served && hooks ? row.events : Events{});
    });
  }
  // Outside ForEachChip this checks that the force-wake call logs its argument and its result as
  // two separate lines.
  UseChip(7);
  velt_fp_sensor_Set_Force_Wake_EN(1);
  EXPECT_TRUE(Logged("veltrix-lib:velt_6236 velt_fp_sensor_Set_Force_Wake_EN Enable:1\n\n"));
  EXPECT_TRUE(Logged("veltrix-lib:velt_6236 velt_fp_sensor_Set_Force_Wake_EN ret:1\n\n"));
}

// ---- primitives ------------------------------------------------------------------------------

TEST_F(SensorCmd, PrimitivesSendTheirFramesOnAnyChipType) {
  // out starts at -1 in the loop, so a case that reads nothing keeps -1 and a reading case
  // overwrites it with whatever its local holds.
  struct Case {
    const char* name;
    std::function<int32_t(int32_t* out)> call;
    Events events;
    int32_t result, out;          // with hooks (out: the value read, -1 when none)
    int32_t noHooks, noHooksOut;  // without hooks
  };
  const std::vector<Case> cases = {
      {"mailbox_cmd", [](int32_t*) { return velt_mcu_mailbox_cmd(0x1F, 2); }, MSet(0x1F, 0x02), 0, -1, 0, -1},
      {"read_reg8",
       [](int32_t* out) {
         // The 0xEE seed shows whether the call wrote the output: without hooks it survives, so
         // the value was left alone.
         uint8_t v = 0xEE;
         const int32_t r = velt_spi_read_reg8(0x1F, &v);
         *out = v;
         return r;
       },
       {R({0x08, 0xF7, 0x1F, 0x00, 0x00})},
       0,
       3,
       -1,
       0xEE},
      {"read_reg8_short",
       [](int32_t* out) {
         uint8_t v = 0xEE;
         const int32_t r = velt_spi_read_reg8_short(0x40, &v);
         *out = v;
         return r;
       },
       {R({0x08, 0xF7, 0x40, 0x00})},
       0,
       5,
       0,
       0xEE},
      {"write_reg8",
       [](int32_t*) { return velt_spi_write_reg8(0x40, 7); },
       {W({0x09, 0xF6, 0x40, 0x07})},
       0,
       -1,
       0,
       -1},
      {"write_reg16",
       [](int32_t*) { return velt_spi_write_reg16(0x1234, 0xABCD); },
       {W({0x05, 0xFA, 0x12, 0x34, 0x00, 0x02, 0xAB, 0xCD})},
       0,
       -1,
       0,
       -1},
      {"read_reg16",
       [](int32_t* out) {
         uint16_t v = 0xEEEE;
         // This is the address the type 2 and 3 alive check reads with Status(0x10); here it
         // answers 0xA55A.
         const int32_t r = velt_spi_read_reg16(0x8510, &v);
         *out = v;
         return r;
       },
       {R({0x04, 0xFB, 0x85, 0x10, 0x00, 0x02, 0x00, 0x00})},
       0,
       0xA55A,
       0,
       0xEEEE},
      {"send_cmd70", [](int32_t*) { return velt_spi_send_cmd70(); }, {W({0x70})}, 0, -1, 0, -1},
      {"read_reg8_chk",
       [](int32_t* out) {
         uint8_t v = 0xEE;
         const int32_t r = velt_spi_read_reg8_chk(0x1F, &v);
         *out = v;
         return r;
       },
       {R({0x08, 0xF7, 0x1F, 0x00})},
       0,
       3,
       0,
       0xEE},
      {"write_reg8_chk",
       [](int32_t*) { return int32_t{velt_spi_write_reg8_chk(0x40, 7)}; },
       {W({0x09, 0xF6, 0x40, 0x07})},
       0,
       -1,
       0,
       -1},
      {"read_reg16_chk",
       [](int32_t* out) {
         uint16_t v = 0xEEEE;
         const int32_t r = velt_spi_read_reg16_chk(0x8500, &v);
         *out = v;
         return r;
       },
       {R({0x04, 0xFB, 0x85, 0x00, 0x00, 0x02, 0x00, 0x00})},
       0,
       1,
       0,
       0xEEEE},
      {"write_reg16_chk",
       [](int32_t*) { return int32_t{velt_spi_write_reg16_chk(0x1234, 0xABCD)}; },
       {W({0x05, 0xFA, 0x12, 0x34, 0x00, 0x02, 0xAB, 0xCD})},
       0,
       -1,
       0,
       -1},
      {"mailbox_cmd_chk", [](int32_t*) { return int32_t{velt_mcu_mailbox_cmd_chk(0x1F, 2)}; }, MSet(0x1F, 0x02), 0, -1,
       0, -1},
  };
  for (const Case& c : cases) {
    // Each primitive runs on chip types 2 and 3, with and without hooks; the two read_reg8
    // variants differ without hooks, -1 against 0.
    ForEachChip(c.name, {2, 3}, [&](int, bool hooks) {
      int32_t out = -1;
      const int32_t result = c.call(&out);
      EXPECT_EQ(result, hooks ? c.result : c.noHooks);
      EXPECT_EQ(out, hooks ? c.out : c.noHooksOut);
      EXPECT_EQ(ChipEvents(), hooks ? c.events : Events{});
    });
  }
}

TEST_F(SensorCmd, CheckedPrimitivesReportANegativeHookResultAs252) {
  // The checked primitives return uint8_t, so a negative hook result cannot pass through and is
  // expected as 252 instead.
  struct Case {
    const char* name;
    Hook hook;
    std::function<uint8_t(bool* touched)> call;
  };
  const std::vector<Case> cases = {
      {"read_reg8_chk", Hook::SpiWriteRead,
       [](bool* touched) {
         uint8_t v = 0xEE;
         const uint8_t r = velt_spi_read_reg8_chk(0x1F, &v);
         *touched = v != 0xEE;
         return r;
       }},
      {"write_reg8_chk", Hook::SpiWrite, [](bool*) { return velt_spi_write_reg8_chk(0x40, 7); }},
      {"read_reg16_chk", Hook::SpiWriteRead,
       [](bool* touched) {
         uint16_t v = 0xEEEE;
         const uint8_t r = velt_spi_read_reg16_chk(0x8500, &v);
         *touched = v != 0xEEEE;
         return r;
       }},
      {"write_reg16_chk", Hook::SpiWrite, [](bool*) { return velt_spi_write_reg16_chk(0x1234, 1); }},
      {"mailbox_cmd_chk", Hook::SpiWrite, [](bool*) { return velt_mcu_mailbox_cmd_chk(0x1F, 2); }},
  };
  UseChip(2);
  for (const Case& c : cases) {
    // -2 stands for any negative hook answer and 3 for a positive one; the positive case still
    // returns 0 but must leave the output untouched.
    for (int fault : {-2, 3}) {
      SCOPED_TRACE(std::string(c.name) + " hook answers " + std::to_string(fault));
      // kAlways makes every call to that hook fail, so clearFaults at the end of each pass is
      // needed to keep the next case from inheriting it.
      chip_.failHook(c.hook, fault, sim::SensorChip::kAlways);
      ClearLog();
      bool touched = false;
      EXPECT_EQ(c.call(&touched), fault < 0 ? 252 : 0);
      EXPECT_FALSE(touched) << "the value is written on a zero hook result only";
      // One transfer per call also covers mailbox_cmd_chk with a positive answer: a nonzero write
      // result skips the trigger even though the call returns 0.
      EXPECT_EQ(chip_.transfers().size(), 1u) << "a failed mailbox write sends no trigger";
      chip_.clearFaults();
    }
  }
  uint8_t v8 = 0;
  uint16_t v16 = 0;
  // A null output pointer gives 252 from the checked readers and -1 from the unchecked ones,
  // before any value could be stored.
  EXPECT_EQ(velt_spi_read_reg8_chk(0x1F, nullptr), 252);
  EXPECT_EQ(velt_spi_read_reg8(0x1F, nullptr), -1);
  EXPECT_EQ(velt_spi_read_reg16(0x8500, nullptr), -1);
  EXPECT_EQ(velt_spi_read_reg8_short(0x1F, nullptr), -1);
  EXPECT_EQ(velt_spi_read_reg16_chk(0x8500, nullptr), 252);
  // With the failures cleared the same reads succeed again; 0x8500 answers 1, as in the primitives
  // table.
  EXPECT_EQ(velt_spi_read_reg8_chk(0x1F, &v8), 0);
  EXPECT_EQ(velt_spi_read_reg16_chk(0x8500, &v16), 0);
  EXPECT_EQ(v16, 1);
}

// ---- mailbox ---------------------------------------------------------------------------------

TEST_F(SensorCmd, MailboxCommandFramesAndAFailedWriteSkipsTheTrigger) {
  UseChip(2);
  // A successful mailbox set reaches the simulated register, and the exact pair of frames is
  // checked.
  EXPECT_EQ(velt_mcu_mailbox_cmd(0x1F, 2), 0);
  EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x05, 0xFA, 0x85, 0xC0, 0x00, 0x04, 0x10, 0xEF, 0x1F, 0x02},
                                        {0x09, 0xF6, 0xA4, 0x01}}));
  EXPECT_EQ(chip_.reg(0x1F), 2);
  ClearLog();
  // The write hook's answer of 5 becomes the command's result, only the first frame goes out, and
  // register 0x1F keeps the 2 from before.
  chip_.failHook(Hook::SpiWrite, 5);
  EXPECT_EQ(velt_mcu_mailbox_cmd(0x1F, 3), 5);
  EXPECT_EQ(Sent().size(), 1u) << EventText();
  EXPECT_EQ(chip_.reg(0x1F), 2);
  // The trigger's result is the command's: the chip refuses a register it does not have.
  ClearLog();
  // 0x50 is not a register of the simulated chip, so both frames are sent and the -1 comes from
  // the trigger.
  EXPECT_EQ(velt_mcu_mailbox_cmd(0x50, 1), -1);
  EXPECT_EQ(Sent().size(), 2u);
}

TEST_F(SensorCmd, MailboxQueryAnswerIsReplyByte6And255WhenTheReadFails) {
  UseChip(3);
  chip_.setFinger(true);
  // The answer follows the finger state, 1 on and 0 off, while any failed step gives 255.
  EXPECT_EQ(velt_mcu_query_1d(), 1);
  chip_.setFinger(false);
  EXPECT_EQ(velt_mcu_query_1d(), 0);
  chip_.failHook(Hook::SpiWriteRead, -1);
  EXPECT_EQ(velt_mcu_query_1d(), 255);
  chip_.failHook(Hook::SpiWrite, -1);
  ClearLog();
  EXPECT_EQ(velt_mcu_query_1d(), 255);
  EXPECT_EQ(Sent().size(), 1u) << "no trigger and no read after a failed mailbox write";
}

// ---- alive check -----------------------------------------------------------------------------

TEST_F(SensorCmd, AliveCheckFollowsTheController) {
  // Each case starts from the same pattern, no busy polls and no failures, so a setup only changes
  // what its name describes.
  struct Case {
    const char* name;
    uint8_t chip;
    std::function<void(sim::SensorChip&)> setup;
    int32_t result;
  };
  const std::vector<Case> cases = {
      {"type 2 A5 5A", 2, [](sim::SensorChip&) {}, 0},
      {"type 2 A5 00", 2, [](sim::SensorChip& c) { c.setAlivePattern(0xA5, 0x00); }, 1},
      {"type 3 busy", 3, [](sim::SensorChip& c) { c.setBusyPolls(1); }, 1},
      {"type 2 read fails", 2, [](sim::SensorChip& c) { c.failHook(Hook::SpiWriteRead, -1); }, 1},
      {"type 1 busy", 1, [](sim::SensorChip& c) { c.setBusyPolls(1); }, 1},
      {"type 7 busy hook says 4", 7, [](sim::SensorChip& c) { c.failHook(Hook::BusyCheck, 4); }, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseChip(c.chip);
    chip_.setAlivePattern(0xA5, 0x5A);
    chip_.setBusyPolls(0);
    chip_.clearFaults();
    c.setup(chip_);
    EXPECT_EQ(velt_sensor_alive_check(), c.result);
  }
}

// ---- image bit, interrupt mode, state check ----------------------------------------------------

TEST_F(SensorCmd, SetImageBitByChipTypeAndBit) {
  struct Case {
    uint8_t chip, bit;
    std::vector<Bytes> sent;  // after the alive check
  };
  // The mailbox frame is assembled from this prefix plus the bit value, followed by the trigger.
  const Bytes mb = {0x05, 0xFA, 0x85, 0xC0, 0x00, 0x04, 0x10, 0xEF, 0x01};
  auto M = [&](uint8_t v) {
    Bytes b = mb;
    b.push_back(v);
    return std::vector<Bytes>{b, {0x09, 0xF6, 0xA4, 0x01}};
  };
  // An empty list means SetImageBit sends nothing for that chip type and bit, yet it still returns
  // 0 and stores the bit; for example, type 4 with bit 1, or bit 5 on type 1.
  const std::vector<Case> cases = {
      {1, 1, {{0x11, 0xEE, 0x01, 0x01, 0x00}}},
      {7, 1, {{0x11, 0xEE, 0x01, 0x01, 0x00}}},
      {2, 1, M(1)},
      {3, 1, M(1)},
      {4, 1, {}},
      {1, 2, {}},
      {7, 2, {{0x11, 0xEE, 0x01, 0x02, 0x00}}},
      {4, 2, {{0x11, 0xEE, 0x01, 0x00, 0x00}}},
      {2, 2, {}},
      {1, 0, {{0x11, 0xEE, 0x01, 0x00, 0x00}}},
      {7, 0, {{0x11, 0xEE, 0x01, 0x00, 0x00}}},
      {3, 0, M(0)},
      {8, 0, {}},
      {9, 2, {}},
      {1, 5, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("chip " + std::to_string(c.chip) + " bit " + std::to_string(c.bit));
    UseChip(c.chip);
    // Storing 7, which no case uses, beforehand proves that the imageBit check below sees the
    // value SetImageBit stored.
    velt_spi_set_image_bit(7);
    std::vector<Bytes> want = c.sent;
    // Only types 2 and 3 make their alive check as a status read; types 1 and 7 use the busy-check
    // hook, which adds no transfer.
    if (c.chip == 2 || c.chip == 3) want.insert(want.begin(), Bytes{0x04, 0xFB, 0x85, 0x10, 0, 0, 0, 0});
    ClearLog();
    EXPECT_EQ(SetImageBit(c.bit), 0);
    EXPECT_EQ(Sent(), want);
    EXPECT_EQ(g_vxSpiObj->imageBit, c.bit);
    const std::string line =
        "veltrix-lib:SetImageBit bit = " + std::to_string(c.bit) + ", imagebit = " + std::to_string(c.bit) + ":\n\n";
    // Exactly one log line is expected, and it repeats the bit twice.
    EXPECT_EQ(LogTexts(), std::vector<std::string>{line});
  }
}

TEST_F(SensorCmd, SetImageBitLeavesTheModeWhenTheControllerDoesNotAnswer) {
  struct Case {
    const char* name;
    uint8_t chip;
    uint32_t hooks;
    std::function<void(sim::SensorChip&)> setup;
  };
  // Each case makes the alive check fail in a different way: busy, wrong pattern, no hooks, or a
  // chip type without a controller.
  const std::vector<Case> cases = {
      {"type 1 busy", 1, sensortest::kCommandHooks,
       [](sim::SensorChip& c) { c.setBusyPolls(sim::SensorChip::kAlways); }},
      {"type 2 wrong pattern", 2, sensortest::kCommandHooks, [](sim::SensorChip& c) { c.setAlivePattern(0, 0x5A); }},
      {"type 7 without hooks", 7, sensortest::kNoHooks, [](sim::SensorChip&) {}},
      {"type 3 without hooks", 3, sensortest::kNoHooks, [](sim::SensorChip&) {}},
      {"type 0", 0, sensortest::kCommandHooks, [](sim::SensorChip&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseChip(c.chip, c.hooks);
    chip_.setBusyPolls(0);
    chip_.setAlivePattern(0xA5, 0x5A);
    c.setup(chip_);
    EXPECT_EQ(SetImageBit(0), -1);
    // A failed alive check leaves imageBit at 1 and the chip register at 1, and both getters then
    // answer 255.
    EXPECT_EQ(g_vxSpiObj->imageBit, 1u);
    EXPECT_EQ(LogTexts(), std::vector<std::string>{"veltrix-lib:SetImageBit...get mcu status Fail!\n"});
    EXPECT_EQ(chip_.reg(0x01), 1) << "nothing sent";
    EXPECT_EQ(velt_GetImageBit(), 255);
    EXPECT_EQ(velt_GetMcuStateCheckModeCmd(), 255);
  }
}

TEST_F(SensorCmd, ImageBitAndStateCheckGettersAfterTheAliveCheck) {
  for (uint8_t chip : {1, 2, 7}) {
    SCOPED_TRACE(chip);
    UseChip(chip);
    // The getters return the register values unchanged, 2 and 4, and each logs its own line in
    // call order.
    chip_.setReg(0x01, 2);
    chip_.setReg(0x1F, 4);
    EXPECT_EQ(velt_GetImageBit(), 2);
    EXPECT_EQ(velt_GetMcuStateCheckModeCmd(), 4);
    EXPECT_EQ(LogTexts(), (std::vector<std::string>{"veltrix-lib:velt image bit = 2:\n\n",
                                                    "veltrix-lib:velt get mcu state check mode  = 4:\n\n"}));
  }
}

TEST_F(SensorCmd, SetMcuInterrupModeStoresTheModeInEveryCase) {
  struct Case {
    uint8_t chip;
    int32_t result;
    size_t transfers;
  };
  for (const Case& c :
       {Case{1, 0, 1}, Case{2, 0, 2}, Case{3, 0, 2}, Case{7, -1, 0}, Case{5, 0, 0}, Case{0, -1, 0}, Case{14, -1, 0}}) {
    SCOPED_TRACE(static_cast<int>(c.chip));
    UseChip(c.chip);
    ClearLog();
    // Resetting to 0 first shows that the stored 3 comes from this call.
    g_vxSpiObj->interruptMode = 0;
    EXPECT_EQ(SetMcuInterrupMode(3), c.result);
    EXPECT_EQ(g_vxSpiObj->interruptMode, 3u);
    EXPECT_EQ(Sent().size(), c.transfers);
    EXPECT_EQ(LogTexts(), std::vector<std::string>{"veltrix-lib:velt SetMcuInterrupMode: 3 \n\n"});
    // Only types 1 and 2 are checked for the register value, because the other types either send
    // nothing or are not part of this check.
    if (c.chip == 1 || c.chip == 2) {
      EXPECT_EQ(chip_.reg(0x40), 3);
    }
  }
}

TEST_F(SensorCmd, ConfigurationCallsOnTheAdapterChipsSendNothingWithoutHooks) {
  for (uint8_t chip : {8, 9}) {
    SCOPED_TRACE(static_cast<int>(chip));
    // Types 8 and 9 without hooks: every call returns 0 and the chip log must stay empty for the
    // whole sequence, including the identify-level setter.
    UseChip(chip, sensortest::kNoHooks);
    EXPECT_EQ(SetImageBit(2), 0);
    EXPECT_EQ(g_vxSpiObj->imageBit, 2u);
    EXPECT_EQ(velt_sensor_alive_check(), 0);
    // The state-check setter: the alive check, then the register write.
    EXPECT_EQ(velt_mcu_set_state_check_mode(1), 0);
    velt_SetOptimizeIdentifyLevel(0, 5, 70);
    EXPECT_EQ(g_vxOptimizeIdentify.level, 0);
    EXPECT_EQ(g_vxOptimizeIdentify.a, 5);
    EXPECT_EQ(g_vxOptimizeIdentify.b, 70);
    EXPECT_TRUE(chip_.log().empty()) << EventText();
  }
}

// ---- finger detection --------------------------------------------------------------------------

std::vector<uint32_t> Delays(const std::vector<sim::SensorEvent>& log) {
  // Collects the wait lengths in call order; transfers are dropped, so the lists compare timing
  // alone.
  std::vector<uint32_t> out;
  for (const auto& e : log)
    if (e.hook == Hook::Delay) out.push_back(e.arg);
  return out;
}

TEST_F(SensorCmd, FingerDetectCountsOnlyAnAnswerWithinTheFirst19Polls) {
  struct Case {
    uint32_t busyPolls;  // polls after arming that answer busy
    int32_t result;
  };
  // 18 busy polls still find the finger (0), while 19 or a chip that is always busy give 2.
  for (const Case& c : {Case{0, 0}, Case{18, 0}, Case{19, 2}, Case{sim::SensorChip::kAlways, 2}}) {
    SCOPED_TRACE(c.busyPolls);
    UseChip(1);
    chip_.setFinger(true);
    chip_.setBusyAfterArm(0, c.busyPolls);
    chip_.setBusyPolls(0);
    ClearLog();
    int32_t result = -9;
    const uint64_t taken = Clocked([&] { result = velt_FingerDetect(); });
    EXPECT_EQ(result, c.result);
    // An always-busy chip is expected to be polled 20 times, so its wait list holds 20 extra 1000
    // µs entries and the clock advances 26 ms.
    const uint32_t failedPolls = c.busyPolls == sim::SensorChip::kAlways ? 20 : c.busyPolls;
    // The arm wait of 1000 µs and the 5000 µs settle come first, then one 1000 µs wait per busy
    // poll; for example, 19 busy polls give 21 waits and 25 ms on the clock.
    std::vector<uint32_t> want = {1000, 5000};
    want.insert(want.end(), failedPolls, 1000);
    const auto log = chip_.log();
    EXPECT_EQ(Delays(log), want);
    EXPECT_EQ(taken, 1u + 5u + failedPolls);
    // The finger register is read only after an answer that counts.
    const bool read = c.result == 0;
    // A result of 2 ends with the arm frame as the last transfer, because the finger register is
    // never read.
    EXPECT_EQ(Sent().back(),
              read ? Bytes({0x10, 0xEF, 0x1D, 0x01, 0x00}) : Bytes({0x11, 0xEE, 0x1E, 0x01, 0x00, 0x00}));
    chip_.setBusyAfterArm(0, 0);
    chip_.setBusyPolls(0);
  }
}

TEST_F(SensorCmd, FingerDetectWaitsOutABusyTimeOnThePlatformClock) {
  UseChip(2);
  // Type 2 goes through the mailbox, so every poll and the final query wait on the same virtual
  // clock.
  chip_.setBusyAfterArm(18);  // armed at 1 ms: ready at 19 ms, the 14th poll (6 ms + 13 waits)
  chip_.setFinger(true);
  int32_t result = -9;
  const uint64_t taken = Clocked([&] { result = velt_FingerDetect(); });
  EXPECT_EQ(result, 0);
  const auto delays = Delays(chip_.log());
  ASSERT_EQ(delays.size(), 2u + 13u + 1u) << EventText();  // the query's own 1 ms last
  // 20 ms in all: 1 ms arm, 5 ms settle, 13 poll waits, and the query's 1 ms.
  EXPECT_EQ(taken, 1u + 5u + 13u + 1u);
  EXPECT_EQ(LogTexts().front(), "veltrix-lib:Finger detecting :enter\n");
  EXPECT_EQ(LogTexts().back(), "veltrix-lib:Finger detecting : Finger on\n");
}

TEST_F(SensorCmd, FingerSenseAgreesAcrossTheReadersOnEveryChipType) {
  for (uint8_t chip : {1, 2, 3, 7}) {
    for (bool on : {true, false}) {
      SCOPED_TRACE("chip " + std::to_string(chip) + (on ? " finger on" : " finger off"));
      UseChip(chip);
      chip_.setFinger(on);
      // All three readers use the same convention, 0 for finger on and 1 for off, on every chip
      // type tried.
      const int32_t want = on ? 0 : 1;
      EXPECT_EQ(velt_get_finger_status(), want);
      int32_t detect = -9, factory = -9;
      // Clocked is needed because detection waits on the virtual clock; both detectors run within
      // the same clocked span.
      Clocked([&] {
        detect = velt_FingerDetect();
        factory = velt_FactoryFingerDetect();
      });
      EXPECT_EQ(detect, want);
      EXPECT_EQ(factory, want);
      EXPECT_TRUE(
          Logged(on ? "veltrix-lib:Finger detecting : Finger on\n" : "veltrix-lib:Finger detecting : Finger off\n"));
      EXPECT_TRUE(Logged(on ? "veltrix-lib:Factory Finger detecting : Finger on\n"
                            : "veltrix-lib:Factory Finger detecting : Finger off\n"));
    }
  }
}

TEST_F(SensorCmd, FingerDetectOutcomesBeyondOnAndOff) {
  struct Case {
    const char* name;
    uint8_t chip;
    uint32_t hooks;
    std::function<void(sim::SensorChip&)> setup;
    int32_t detect, factory;
    bool silent;  // no hook called
  };
  // Detect and factory diverge: force wake (register 0x3D = 8 on type 7) gives 3 and 1, a finger
  // value of 2 gives 2 and 1, and failed reads, a constant busy chip or no hooks give 2 and 2.
  const std::vector<Case> cases = {
      {"type 7 force wake", 7, sensortest::kCommandHooks, [](sim::SensorChip& c) { c.setReg(0x3D, 8); }, 3, 1, false},
      {"type 1 finger register 2", 1, sensortest::kCommandHooks, [](sim::SensorChip& c) { c.setFingerValue(2); }, 2, 1,
       false},
      {"type 7 finger register 2", 7, sensortest::kCommandHooks, [](sim::SensorChip& c) { c.setFingerValue(2); }, 2, 1,
       false},
      {"type 2 reads fail", 2, sensortest::kCommandHooks,
       [](sim::SensorChip& c) { c.failHook(Hook::SpiWriteRead, -1, sim::SensorChip::kAlways); }, 2, 2, false},
      {"type 1 always busy", 1, sensortest::kCommandHooks,
       [](sim::SensorChip& c) { c.setBusyPolls(sim::SensorChip::kAlways); }, 2, 2, false},
      {"type 1 without hooks", 1, sensortest::kNoHooks, [](sim::SensorChip&) {}, 2, 2, true},
      {"type 8", 8, sensortest::kCommandHooks, [](sim::SensorChip&) {}, 0, 0, true},
      {"type 0", 0, sensortest::kCommandHooks, [](sim::SensorChip&) {}, 0, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseChip(c.chip, c.hooks);
    // Every case undoes what an earlier setup may have changed: failures, finger value, busy polls
    // and register 0x3D.
    chip_.clearFaults();
    chip_.setFingerValue(std::nullopt);
    chip_.setBusyPolls(0);
    chip_.setReg(0x3D, 0);
    c.setup(chip_);
    ClearLog();
    int32_t detect = -9, factory = -9;
    Clocked([&] {
      detect = velt_FingerDetect();
      factory = velt_FactoryFingerDetect();
    });
    EXPECT_EQ(detect, c.detect);
    EXPECT_EQ(factory, c.factory);
    if (c.detect == 3) {
      EXPECT_TRUE(Logged("veltrix-lib:Finger detecting : force wake\n"));
    }
    // Silent cases must not call any hook at all, whatever they return.
    if (c.silent) {
      EXPECT_TRUE(chip_.log().empty()) << EventText();
    }
  }
  // Type 8 returns 0 from detection without writing a single log line.
  UseChip(8);
  EXPECT_EQ(velt_FingerDetect(), 0);
  EXPECT_TRUE(LogTexts().empty()) << "no log for a chip type without finger detection";
}

// ---- frame conversion --------------------------------------------------------------------------

TEST_F(SensorCmd, ImageSizeByChipType) {
  struct Case {
    uint8_t chip, cols, rows;
    uint8_t W, H, w, h;
  };
  // Type 4 with 56 × 56 widens the sensor window to 64 × 80 and keeps the image size; with 64 × 48
  // both match. Types 2 and 7 always give a 96 × 96 image, with the window 56 × 56 and 40 × 120.
  for (const Case& c : {Case{4, 56, 56, 64, 80, 56, 56}, Case{4, 64, 48, 64, 48, 64, 48},
                        Case{2, 56, 56, 56, 56, 96, 96}, Case{7, 40, 120, 40, 120, 96, 96}}) {
    SCOPED_TRACE(static_cast<int>(c.chip));
    // A fresh instance per case, so no size left over from the previous case can affect this one.
    ASSERT_NE(velt_create_spi_instance(), nullptr);
    velt_set_icinfo_spi(c.chip);
    velt_set_image_size(c.cols, c.rows);
    EXPECT_EQ(g_vxSpiObj->sensor_cols, c.W);
    EXPECT_EQ(g_vxSpiObj->sensor_rows, c.H);
    EXPECT_EQ(g_vxSpiObj->image_cols, c.w);
    EXPECT_EQ(g_vxSpiObj->image_rows, c.h);
  }
}

TEST_F(SensorCmd, BitConventerCutsTheCentredImage) {
  velt_set_icinfo_spi(4);
  velt_set_image_size(56, 56);
  // An 80-row by 64-column frame with a 56 × 56 image: offsets (80 − 56) / 2 = 12 rows and (64 −
  // 56) / 2 = 4 columns, so the cut starts at 12 × 64 = 768, as the log line says.
  const auto frame = vxtest::RampPlane<uint8_t>(80, 64);
  std::vector<uint8_t> buf = frame.data;
  BitConventer(buf.data());
  // The cut is packed to 56 bytes per row from the start of the buffer, overwriting the frame in
  // place.
  for (int r = 0; r < 56; ++r)
    for (int c = 0; c < 56; ++c) ASSERT_EQ(buf[r * 56 + c], frame.at(r + 12, c + 4)) << r << "," << c;
  // Beyond the image the frame keeps its bytes.
  EXPECT_TRUE(std::equal(buf.begin() + 56 * 56, buf.end(), frame.data.begin() + 56 * 56));
  EXPECT_EQ(LogTexts().back(), "veltrix-lib:BitConventer image 56 x 56, start_w = 4, start = 768\n");
}

TEST_F(SensorCmd, BitConventerLeavesTheFrameWhenItCannotCut) {
  struct Case {
    const char* name;
    uint8_t W, H, w, h;
    bool logged;
  };
  // A window smaller than the image in either direction leaves the frame as it is and logs once;
  // same width with fewer image rows leaves it as it is and logs nothing.
  for (const Case& c : {Case{"window narrower", 40, 80, 56, 56, true}, Case{"window shorter", 64, 40, 56, 56, true},
                        Case{"same width", 56, 80, 56, 40, false}}) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    velt_spi_set_sensor_cols(c.W);
    velt_spi_set_sensor_rows(c.H);
    velt_spi_set_image_cols(c.w);
    velt_spi_set_image_rows(c.h);
    // The frame is exactly W x H: a cut reading before or past it would show under ASan.
    const auto frame = vxtest::RampPlane<uint8_t>(c.H, c.W);
    std::vector<uint8_t> buf = frame.data;
    BitConventer(buf.data());
    EXPECT_EQ(buf, frame.data);
    EXPECT_EQ(LogTexts().size(), c.logged ? 1u : 0u);
  }
  // A null buffer must return without touching memory, or the test would crash here.
  BitConventer(nullptr);
}

TEST_F(SensorCmd, FastModeUnpacksGroupsOfFourTwelveBitSamples) {
  velt_spi_set_image_bit(2);
  velt_spi_set_sensor_cols(4);
  velt_spi_set_sensor_rows(2);
  // 4 × 2 = 8 samples packed into 12 bytes, with room for 16 bytes of two-byte output.
  std::vector<uint8_t> buf = {0x21, 0x43, 0x65, 0x87, 0xA9, 0xCB, 0x10, 0x32,
                              0x54, 0x76, 0x98, 0xBA, 0xEE, 0xEE, 0xEE, 0xEE};
  AppFastModeDataConvent(buf.data());
  auto sample = [&](int i) { return buf[2 * i] * 256 + buf[2 * i + 1]; };
  // Traced from the first six bytes: each of bytes 0, 2 and 4 gives its low nibble as the high
  // digit of a sample whose low byte is the next byte, so 21 43 gives 0x143; the fourth sample is
  // built from their high nibbles 2, 6, A, giving 0x26A.
  EXPECT_EQ(sample(0), 0x143);
  EXPECT_EQ(sample(1), 0x587);
  EXPECT_EQ(sample(2), 0x9CB);
  EXPECT_EQ(sample(3), 0x26A);
  EXPECT_EQ(sample(4), 0x032);
  EXPECT_EQ(sample(5), 0x476);
  EXPECT_EQ(sample(6), 0x8BA);
  EXPECT_EQ(sample(7), 0x159);
  EXPECT_EQ(LogTexts().back(), "veltrix-lib:AppFastModeDataConvent...date convent finish!\n");

  // Not in fast mode: nothing.
  velt_spi_set_image_bit(1);
  // With image bit 1 the conversion returns without changing anything, even though the buffer
  // looks like packed data.
  std::vector<uint8_t> same = {0x21, 0x43, 0x65, 0x87, 0xA9, 0xCB, 0, 0};
  const auto before = same;
  AppFastModeDataConvent(same.data());
  EXPECT_EQ(same, before);
}

TEST_F(SensorCmd, FastModeRefusesAWindowBeyondItsWorkBufferAndUnpacksWholeGroupsOnly) {
  velt_spi_set_image_bit(2);
  // 200 x 130: 52,000 unpacked bytes > 51,200.
  velt_spi_set_sensor_cols(200);
  velt_spi_set_sensor_rows(130);
  std::vector<uint8_t> big(2 * 200 * 130, 0x5A);
  const auto bigBefore = big;
  AppFastModeDataConvent(big.data());
  EXPECT_EQ(big, bigBefore);
  EXPECT_EQ(LogTexts().size(), 1u);
  // 160 x 160 fills the work buffer exactly: unpacked.
  velt_spi_set_sensor_cols(160);
  velt_spi_set_sensor_rows(160);
  std::vector<uint8_t> full(2 * 160 * 160, 0x5A);
  AppFastModeDataConvent(full.data());
  // 160 × 160 × 2 = 51,200 exactly, so it is converted. Every byte is 0x5A, so the first sample is
  // 0x0A5A, and the last, the fourth in its group, is 0x555 with low byte 0x55.
  EXPECT_EQ(full[0], 0x0A);
  EXPECT_EQ(full[2 * 160 * 160 - 1], 0x55);
  // 3 x 2 = 6 samples: one group of four; the rest of the frame keeps its bytes.
  velt_spi_set_sensor_cols(3);
  velt_spi_set_sensor_rows(2);
  std::vector<uint8_t> odd = {0x21, 0x43, 0x65, 0x87, 0xA9, 0xCB, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  AppFastModeDataConvent(odd.data());
  EXPECT_EQ(odd, (std::vector<uint8_t>{0x01, 0x43, 0x05, 0x87, 0x09, 0xCB, 0x02, 0x6A, 0x33, 0x44, 0x55, 0x66}));
  // A null buffer must return without touching memory.
  AppFastModeDataConvent(nullptr);
}

}  // namespace sensor_cmd_test

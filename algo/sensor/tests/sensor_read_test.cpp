// Frame reads through the simulated sensor chip: a window of a real print goes into the chip, the
// library reads it back in the chip type's protocol, and the two must agree byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <tuple>
#include <string>

#include "state/vx_sensor.h"
#include "state/vx_sensor_cmd.h"
#include "state/vx_sensor_proto.h"
#include "sensor/vx_sensor_read.h"
#include "sensor/tests/sensor_rig.h"
#include "sim/finger_scene.h"

namespace sensor_read_test {

namespace {

using sensortest::Bytes;
using namespace sensortest;

constexpr uint8_t kGuard = 0xA5;
constexpr uint32_t kFrameHooks = kSpiWriteRead | kImageRead | kPreRead | kReadStart | kReadEnd | kReadBase;

class SensorRead : public SensorTest {
 protected:
  Bytes Window(uint8_t cols, uint8_t rows) const { return scene_->window(cols, rows, 0); }
  size_t Count(sim::Hook hook) const {
    size_t n = 0;
    for (const auto& e : chip_.log()) n += e.hook == hook;
    return n;
  }
};

// ---- round trips ---------------------------------------------------------------------------

struct Trip {
  uint8_t chip;
  uint32_t imageBit;  // library and chip register 0x01
};

TEST_F(SensorRead, EveryChipTypeReadsTheWindowBackByteForByte) {
  const Trip trips[] = {{1, 1}, {2, 1}, {3, 1}, {5, 1},  {7, 1},  {7, 0}, {7, 2},
                        {6, 1}, {8, 1}, {9, 1}, {10, 1}, {11, 1}, {12, 1}};
  const std::pair<uint8_t, uint8_t> windows[] = {{96, 96}, {40, 196}};
  for (const auto& [cols, rows] : windows) {
    const uint32_t pixels = uint32_t{cols} * rows;
    for (const Trip& trip : trips) {
      const bool wide = trip.chip == 5 || trip.imageBit != 1;
      const uint32_t sent = trip.chip == 7 && trip.imageBit == 2 ? 6 * pixels / 4 : wide ? 2 * pixels : pixels;
      for (uint32_t tbm : {1014u, 7752u, sent / 4, 18444u}) {
        SCOPED_TRACE("chip " + std::to_string(trip.chip) + " bit " + std::to_string(trip.imageBit) + " " +
                     std::to_string(cols) + "x" + std::to_string(rows) + " tbm " + std::to_string(tbm));
        UseChip(trip.chip, kFrameHooks);
        ShowPrint(cols, rows);
        chip_.setReg(vxsensor::kRegImageBit, static_cast<uint8_t>(trip.imageBit));
        velt_spi_set_image_bit(trip.imageBit);
        velt_spi_set_transfer_bytes_max(tbm);
        ClearLog();
        Bytes buf(2 * pixels + 64, kGuard);
        ASSERT_EQ(velt_fp_sensor_read_image(buf.data(), 7), 0) << EventText();
        const Bytes window = Window(cols, rows);
        if (trip.imageBit == 1) {
          EXPECT_TRUE(std::equal(window.begin(), window.end(), buf.begin()));
        } else {
          if (trip.imageBit == 2) AppFastModeDataConvent(buf.data());
          for (uint32_t k = 0; k < pixels; ++k) {  // 16-bit samples p << 4, high byte first
            ASSERT_EQ(buf[2 * k], window[k] >> 4) << k;
            ASSERT_EQ(buf[2 * k + 1], static_cast<uint8_t>(window[k] << 4)) << k;
          }
        }
        EXPECT_TRUE(std::all_of(buf.begin() + 2 * pixels, buf.end(), [](uint8_t b) { return b == kGuard; }));
        const bool hooked = trip.chip == 6 || trip.chip >= 8;
        const size_t bursts = hooked ? 0 : (sent + tbm - 1) / tbm;
        EXPECT_EQ(chip_.transfers().size(), bursts);
        if (hooked) {
          EXPECT_EQ(Count(sim::Hook::ImageRead), 1u);
        }
      }
    }
  }
}

// The first burst of each form, byte for byte.
TEST_F(SensorRead, BurstHeadersOfEachForm) {
  struct Row {
    uint8_t chip;
    uint32_t tbm;
    Bytes first, last;  // header bytes of the first and the last burst
  };
  // 96 x 96: 9,216 bytes (18,432 for chip type 5).
  const Row rows[] = {
      {1, 1014, {0x04, 0xFB, 0x34, 0x00, 0x03, 0xF6, 0x00, 0x00}, {0x04, 0xFB, 0x57, 0xA6, 0x00, 0x5A}},
      {2, 1014, {0x04, 0xFB, 0x9A, 0x00, 0x03, 0xF6}, {0x04, 0xFB, 0xAB, 0xD3, 0x00, 0x5A}},
      {5, 7752, {0x06, 0xF9, 0x9A, 0x05, 0x0F, 0x23}, {0x06, 0xF9, 0x9A, 0x05, 0x05, 0xB7}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(int{row.chip});
    UseChip(row.chip, kFrameHooks);
    ShowPrint(96, 96);
    velt_spi_set_transfer_bytes_max(row.tbm);
    ClearLog();
    Bytes buf(2 * 96 * 96);
    ASSERT_EQ(velt_fp_sensor_read_image(buf.data(), 0), 0);
    const auto sent = Sent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(Bytes(sent.front().begin(), sent.front().begin() + row.first.size()), row.first);
    EXPECT_EQ(Bytes(sent.back().begin(), sent.back().begin() + 6), row.last);
  }
}

// ---- link check ------------------------------------------------------------------------------

TEST_F(SensorRead, LinkBytesFollowTheTransferSize) {
  UseChip(1, kFrameHooks);
  ShowPrint(96, 96);
  for (const auto& [tbm, hi, lo] : {std::tuple{1014u, 0xCC, 0x3A}, std::tuple{7752u, 0xD1, 0x99}}) {
    Bytes f(tbm + 8, 0);
    f[0] = 0x04, f[1] = 0xFB, f[2] = 0x34, f[3] = 0x00, f[4] = uint8_t(tbm >> 8), f[5] = uint8_t(tbm);
    ASSERT_EQ(chip_.spiWriteRead(f.data(), f.data(), tbm + 8), 0);
    EXPECT_EQ(f[6], hi);
    EXPECT_EQ(f[7], lo);
  }
}

TEST_F(SensorRead, AWrongLinkByteStopsAfterChunkZero) {
  for (uint8_t chip : {1, 7}) {
    UseChip(chip, kFrameHooks);
    ShowPrint(96, 96);
    chip_.setReg(vxsensor::kRegImageBit, 1);
    chip_.setLinkFault(0x01);
    velt_spi_set_transfer_bytes_max(1014);
    ClearLog();
    Bytes buf(96 * 96, kGuard);
    EXPECT_EQ(velt_fp_sensor_read_image(buf.data(), 0), -3);
    EXPECT_EQ(chip_.transfers().size(), 1u);
    const Bytes window = Window(96, 96);
    for (uint32_t k = 0; k < 1014; ++k) ASSERT_EQ(buf[k], static_cast<uint8_t>(~window[k])) << k;  // not inverted
    EXPECT_TRUE(std::all_of(buf.begin() + 1014, buf.end(), [](uint8_t b) { return b == kGuard; }));
    EXPECT_TRUE(Logged("ecc_h = 204 ecc_l = 58  buff[6] = 204 buff[7] = 59"));
    EXPECT_TRUE(Logged("velt esd check error!"));
    // A frame shorter than one chunk has no link check.
    velt_spi_set_transfer_bytes_max(18444);
    EXPECT_EQ(velt_fp_sensor_read_image(buf.data(), 0), 0);
    EXPECT_TRUE(std::equal(window.begin(), window.end(), buf.begin()));
    chip_.setLinkFault(0);
  }
}

// ---- failures -------------------------------------------------------------------------------

TEST_F(SensorRead, AFailingBurstEndsTheReadWithMinusOne) {
  for (uint8_t chip : {1, 2, 3, 5, 7}) {
    SCOPED_TRACE(int{chip});
    UseChip(chip, kFrameHooks);
    ShowPrint(96, 96);
    chip_.setReg(vxsensor::kRegImageBit, 1);
    chip_.failHook(sim::Hook::SpiWriteRead, -5, 1);
    Bytes buf(2 * 96 * 96, kGuard);
    EXPECT_EQ(velt_fp_sensor_read_image(buf.data(), 0), -1);
    EXPECT_TRUE(Logged("ret = -5"));
    EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](uint8_t b) { return b == kGuard; }));
    chip_.clearFaults();
  }
}

TEST_F(SensorRead, NoWriteReadHookIsMinusTwoForEveryChipType) {
  for (int chip = 0; chip <= 20; ++chip) {
    SCOPED_TRACE(chip);
    UseChip(static_cast<uint8_t>(chip), kAllHooks & ~kSpiWriteRead);
    ShowPrint(96, 96);
    Bytes buf(2 * 96 * 96, kGuard);
    EXPECT_EQ(velt_fp_sensor_read_image(buf.data(), 0), -2);
    EXPECT_TRUE(chip_.log().empty()) << EventText();
    EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](uint8_t b) { return b == kGuard; }));
  }
}

TEST_F(SensorRead, ChipTypesWithoutAReader) {
  struct Row {
    uint8_t chip;
    int32_t result;
  };
  for (const Row& row : {Row{0, 0}, Row{13, 0}, Row{16, 0}, Row{17, -1}, Row{255, -1}}) {
    SCOPED_TRACE(int{row.chip});
    UseChip(row.chip, kAllHooks);
    ShowPrint(96, 96);
    Bytes buf(2 * 96 * 96, kGuard);
    EXPECT_EQ(velt_fp_sensor_read_image(buf.data(), 0), row.result);
    EXPECT_TRUE(chip_.log().empty()) << EventText();
    EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](uint8_t b) { return b == kGuard; }));
  }
}

TEST_F(SensorRead, ImageBitThreeMovesNothingAndStillInverts) {
  // Chip type 5 still converts what the buffer holds: samples 0F 0F are (0x0F << 6 | 0x0F >> 2) =
  // 963, / 12 = 80, inverted 0xAF.
  for (const auto& [chip, pixel] : {std::pair<uint8_t, uint8_t>{1, 0xF0}, {2, 0xF0}, {3, 0xF0}, {5, 0xAF}}) {
    SCOPED_TRACE(int{chip});
    UseChip(chip, kFrameHooks);
    ShowPrint(40, 196);
    velt_spi_set_image_bit(3);
    ClearLog();
    Bytes buf(2 * 40 * 196, 0x0F);
    EXPECT_EQ(velt_fp_sensor_read_image(buf.data(), 0), 0);
    EXPECT_TRUE(chip_.transfers().empty());
    EXPECT_TRUE(std::all_of(buf.begin(), buf.begin() + 40 * 196, [&](uint8_t b) { return b == pixel; }));
    EXPECT_TRUE(std::all_of(buf.begin() + 40 * 196, buf.end(), [](uint8_t b) { return b == 0x0F; }));
  }
}

// The first line reports the length the dispatcher moves: chip type 5 reads 16-bit samples with the
// default imageBit 1, and its bursts follow that length.
TEST_F(SensorRead, LengthLineReportsTheBytesMoved) {
  struct Row {
    uint8_t chip;
    uint32_t imageBit;
    const char* line;
    size_t bursts;
  };
  const Row rows[] = {
      {5, 1, "image_length = 18432, loop = 18, remainder = 180: imagebit = 1", 19},
      {5, 0, "image_length = 18432, loop = 18, remainder = 180: imagebit = 0", 19},
      {2, 1, "image_length = 9216, loop = 9, remainder = 90: imagebit = 1", 10},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.chip) + " " + std::to_string(row.imageBit));
    UseChip(row.chip, kFrameHooks);
    ShowPrint(96, 96);
    chip_.setReg(vxsensor::kRegImageBit, static_cast<uint8_t>(row.imageBit));
    velt_spi_set_image_bit(row.imageBit);
    velt_spi_set_transfer_bytes_max(1014);
    ClearLog();
    log_.Clear();
    Bytes buf(2 * 96 * 96);
    ASSERT_EQ(velt_fp_sensor_read_image(buf.data(), 0), 0);
    EXPECT_TRUE(Logged(row.line));
    EXPECT_EQ(chip_.transfers().size(), row.bursts);
  }
}

// Chip type 5 moves 2 x cols x rows bytes with the default imageBit 1; its samples are 16-bit.
TEST_F(SensorRead, ScanCountScalingOf62B8H) {
  struct Row {
    uint32_t chipScans, libScans;
    uint8_t pixel, expected;
  };
  const Row rows[] = {
      {129, 12, 128, 0},  // raw FF FC: 16383 / 12 = 1365 -> 255 -> stored inverted as 0
      {1, 0, 200, 200},   // a scan count of 0 divides as 1
      {12, 12, 37, 37},
  };
  for (const Row& row : rows) {
    UseChip(5, kFrameHooks);
    ShowPattern(Bytes(16 * 16, row.pixel), 16, 16);
    chip_.setScanCount(row.chipScans);
    velt_set_fw62b8h_scan_time(row.libScans);
    Bytes buf(2 * 16 * 16 + 8, kGuard);
    ASSERT_EQ(velt_fp_sensor_read_image(buf.data(), 0), 0);
    if (row.chipScans == 129) {
      const auto sent = chip_.encodeFrame(Bytes(1, row.pixel));
      EXPECT_EQ(sent, (Bytes{0xFF, 0xFC}));
    }
    EXPECT_TRUE(std::all_of(buf.begin(), buf.begin() + 256, [&](uint8_t b) { return b == row.expected; }));
    EXPECT_TRUE(std::all_of(buf.begin() + 512, buf.end(), [](uint8_t b) { return b == kGuard; }));
  }
  velt_set_fw62b8h_scan_time(12);
}

// TransferBytesMax comes from the settings: 0 would divide by zero, and a chunk above 18,444
// bytes overruns the 18,452-byte transfer buffer (the chip answers a whole chunk).
TEST_F(SensorRead, TransferSizesThatCannotFitAreRefused) {
  for (uint8_t chip : {1, 2, 5}) {
    for (uint32_t tbm : {0u, 18445u, 30000u}) {
      SCOPED_TRACE(std::to_string(chip) + " " + std::to_string(tbm));
      UseChip(chip, kFrameHooks);
      ShowPrint(160, 160);
      velt_spi_set_transfer_bytes_max(tbm);
      ClearLog();
      Bytes buf(2 * 160 * 160, kGuard);
      EXPECT_EQ(velt_fp_sensor_read_image(buf.data(), 0), -1);
      EXPECT_TRUE(chip_.transfers().empty());
      EXPECT_TRUE(Logged("image lenth error!"));
    }
  }
}

// ---- single-frame readers ---------------------------------------------------------------------

TEST_F(SensorRead, ImageReadReadersPassTheHookResult) {
  using Reader = int32_t (*)(uint8_t*, uint32_t);
  const std::pair<Reader, const char*> readers[] = {
      {velt_fp_sensor_read_fw6131_image, "velt_fp_sensor_read_fw6131_image"},
      {velt_fp_sensor_read_fw6122_image, "velt_fp_sensor_read_fw6122_image"},
      {velt_fp_sensor_read_fw6151_image, "velt_fp_sensor_read_fw6151_image"},
      {velt_fp_sensor_read_fw6113_image, "velt_fp_sensor_read_fw6113_image"},
  };
  for (const auto& [read, name] : readers) {
    SCOPED_TRACE(name);
    UseChip(9, kNoHooks);
    ShowPrint(40, 196);
    ClearLog();
    Bytes buf(40 * 196, kGuard);
    {
      vxtest::LogCapture errors(5);  // error lines only
      EXPECT_EQ(read(buf.data(), 4), -1);
      EXPECT_EQ(errors.texts(), std::vector<std::string>{std::string("veltrix-lib:") + name + " leave\n"});
    }
    RegisterHooks(kImageRead);
    chip_.scriptImageRead(4, -7);
    EXPECT_EQ(read(buf.data(), 4), -7);
    EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](uint8_t b) { return b == kGuard; }));
    EXPECT_EQ(read(buf.data(), 5), 0);
    EXPECT_EQ(buf, Window(40, 196));
    const auto log = chip_.log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].arg, 4u);
    EXPECT_EQ(log[1].arg, 5u);
    chip_.scriptImageRead(4, 0);
  }
}

// ---- centre-block variance ----------------------------------------------------------------------

TEST_F(SensorRead, StandardDeviationOfTheCentreBlock) {
  const Bytes uniform(40 * 196, 77);
  EXPECT_EQ(velt_StandardDeviation(uniform.data(), 40, 196), 0u);
  // Half 0, half 30 inside the centre block ((40 - 16) / 2, (196 - 16) / 2); the rest is noise
  // that must not count.
  Bytes half(40 * 196);
  for (size_t i = 0; i < half.size(); ++i) half[i] = static_cast<uint8_t>(i * 37);
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 16; ++c) half[(90 + r) * 40 + 12 + c] = c < 8 ? 0 : 30;
  EXPECT_EQ(velt_StandardDeviation(half.data(), 40, 196), 225u);
  EXPECT_TRUE(Logged("pixel_average = 15"));
  EXPECT_TRUE(Logged("standard_deviation = 225"));
}

// A frame shorter or narrower than the block: 0 with an error line, nothing read outside it.
TEST_F(SensorRead, StandardDeviationOfAFrameSmallerThanTheBlockIsZero) {
  for (const auto& [cols, rows] : {std::pair{40, 10}, std::pair{10, 40}, std::pair{15, 15}}) {
    const Bytes frame(static_cast<size_t>(cols * rows), 30);
    vxtest::LogCapture errors(5);  // error lines only
    EXPECT_EQ(velt_StandardDeviation(frame.data(), static_cast<uint8_t>(cols), static_cast<uint8_t>(rows)), 0u);
    EXPECT_EQ(errors.texts().size(), 1u);
  }
}

// ---- chip type 4 ------------------------------------------------------------------------------

// 16 x 8 window whose column c shows p = 255 - 10c; gain 2, so base - frame = 20c per frame.
// Worked by hand: minimum 20 (column 1; column 0 is exempt), less the minimum -20, 0, 20 .. 280;
// maximum 280, scale = 2800 / 250 = 11; x 10 / 11 (truncated): -18 0 18 36 54 72 90 109 127 145
// 163 181 200 218 236 254; mean of the samples >= 50 over columns 1..14 = 1595 / 11 = 145, offset
// 18; clamp(v - 18): 0 0 0 18 36 54 72 91 109 127 145 163 182 200 218 236; inverted; edge repair
// copies column 1 into column 0 and column 14 into column 15.
Bytes Chip4Pattern() {
  Bytes p(16 * 8);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 16; ++c) p[r * 16 + c] = static_cast<uint8_t>(255 - 10 * c);
  return p;
}
const Bytes kChip4Row = {255, 255, 255, 237, 219, 201, 183, 164, 146, 128, 110, 92, 73, 55, 37, 37};

class Chip4Read : public SensorRead {
 protected:
  void SetUpChip(uint8_t frames, uint32_t tbm = 100) {
    UseChip(4, kFrameHooks);
    ShowPattern(Chip4Pattern(), 16, 8);
    velt_spi_set_image_bit(0);
    velt_spi_set_transfer_bytes_max(tbm);
    chip_.setRawModel(3000, 2);
    chip_.setBaseTrailer({0, 0, 0, frames, 0, 0, 0, 0});
    ClearLog();
  }
};

TEST_F(Chip4Read, PressReadGivesTheHandWorkedImage) {
  // One frame, and a trailer count of 5 that reads 3 (the base sums 3 frames, the difference
  // triples and the scale with it: the same image).
  for (const auto& [count, read] : {std::pair<uint8_t, size_t>{1, 1}, {5, 3}}) {
    SCOPED_TRACE(int{count});
    SetUpChip(count);
    Bytes buf(2 * 16 * 8 + 16, kGuard);
    ASSERT_EQ(velt_fp_sensor_read_image(buf.data(), 0), 0) << EventText();
    for (int r = 0; r < 8; ++r) EXPECT_EQ(Bytes(buf.begin() + r * 16, buf.begin() + r * 16 + 16), kChip4Row) << r;
    EXPECT_TRUE(std::all_of(buf.begin() + 256, buf.end(), [](uint8_t b) { return b == kGuard; }));
    // readStart, readBase, the bursts of each frame (256 bytes in chunks of 100), readEnd.
    const auto log = chip_.log();
    ASSERT_EQ(log.size(), 3 + 3 * read);
    EXPECT_EQ(log.front().hook, sim::Hook::ReadStart);
    EXPECT_EQ(log[1].hook, sim::Hook::ReadBase);
    EXPECT_EQ(log.back().hook, sim::Hook::ReadEnd);
    EXPECT_EQ(Bytes(log[2].sent.begin(), log[2].sent.begin() + 6), (Bytes{0x06, 0xF9, 0x99, 0x05, 0x00, 0x31}));
    EXPECT_EQ(Bytes(log[4].sent.begin(), log[4].sent.begin() + 6), (Bytes{0x06, 0xF9, 0x99, 0x05, 0x00, 0x1B}));
    EXPECT_EQ(0, std::memcmp(velt_get_spi_instance()->imageBuf, buf.data(), 256));
  }
}

TEST_F(Chip4Read, BaseLengthCases) {
  struct Row {
    std::optional<uint16_t> baseLen;
    int32_t result;
    const char* line;
  };
  const Row rows[] = {
      {0, -1, "image lenth error! vxSpiObj->baseLen = 0, image_length = 256"},  // nothing produced
      {100, -1, "image lenth error! vxSpiObj->baseLen = 100, image_length = 256"},
      {1, 0, nullptr},  // the raw base handed back
  };
  for (const Row& row : rows) {
    SetUpChip(1);
    chip_.setBaseLen(row.baseLen);
    Bytes buf(2 * 16 * 8, kGuard);
    EXPECT_EQ(velt_fp_sensor_read_image(buf.data(), 0), row.result);
    if (row.line != nullptr) {
      EXPECT_TRUE(Logged(row.line));
      EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](uint8_t b) { return b == kGuard; }));
    } else {
      EXPECT_EQ(0, std::memcmp(buf.data(), velt_get_spi_instance()->baseBuf, buf.size()));
    }
    EXPECT_EQ(chip_.log().back().hook, sim::Hook::ReadEnd);
  }
  chip_.setBaseLen(std::nullopt);
}

TEST_F(Chip4Read, MissingHooksStopWithTheirErrorLine) {
  struct Row {
    uint32_t missing;
    const char* line;
    std::vector<sim::Hook> calls;
  };
  const Row rows[] = {
      {kReadStart, "image read start error!", {}},
      {kReadBase, "image read base error!", {sim::Hook::ReadStart}},
      {kReadEnd,
       "image read end error!",
       {sim::Hook::ReadStart, sim::Hook::ReadBase, sim::Hook::SpiWriteRead, sim::Hook::SpiWriteRead,
        sim::Hook::SpiWriteRead}},
  };
  for (const Row& row : rows) {
    SetUpChip(1);
    RegisterHooks(kFrameHooks & ~row.missing);
    Bytes buf(2 * 16 * 8, kGuard);
    EXPECT_EQ(velt_fp_sensor_read_image(buf.data(), 0), -1);
    EXPECT_TRUE(Logged(row.line));
    std::vector<sim::Hook> calls;
    for (const auto& e : chip_.log()) calls.push_back(e.hook);
    EXPECT_EQ(calls, row.calls);
  }
}

// Raw frames scripted sample by sample against a flat base of 3000 (one frame per base).
class Chip4Raw : public Chip4Read {
 protected:
  void SetUpRaw(uint8_t cols, uint8_t rows, uint8_t frames, uint8_t jumpThr, uint8_t capHundreds,
                std::vector<std::vector<uint16_t>> raw) {
    UseChip(4, kFrameHooks);
    ShowPattern(Bytes(size_t{cols} * rows, 255), cols, rows);
    velt_spi_set_image_bit(0);
    velt_spi_set_transfer_bytes_max(1014);
    chip_.setRawModel(3000, 2);
    chip_.setBaseFrames(1);
    chip_.setBaseTrailer({0, 0, 0, frames, 0, 0, jumpThr, capHundreds});
    chip_.scriptRawFrames(std::move(raw));
    ClearLog();
  }
  void TearDown() override {
    chip_.setBaseFrames(std::nullopt);
    Chip4Read::TearDown();
  }
};

// The jump test compares the 8-bit difference: a change of 300 is 44 and passes a threshold of
// 50, a change of 60 does not and is replaced by the previous sample.
TEST_F(Chip4Raw, JumpTestOnTheEightBitDifference) {
  std::vector<uint16_t> first(16 * 8, 2000), second = first;
  second[40] = 2300;
  second[41] = 2060;
  SetUpRaw(16, 8, 2, 50, 0, {first, second});
  Bytes buf(2 * 16 * 8);
  ASSERT_EQ(velt_fp_sensor_read_image(buf.data(), 0), 0) << EventText();
  EXPECT_TRUE(Logged("***t:1  usMaxDiff:60 averagecont:1 TowImageSubThr:50"));
}

// Columns 0 and 55 never set the minimum; the jump threshold is its floor.
TEST_F(Chip4Raw, MinimumSkipsColumnsZeroAndFiftyFive) {
  struct Row {
    uint8_t floor;
    const char* line;
  };
  for (const Row& row : {Row{0, "usMinDiff:40  usMaxDiff:100"}, Row{60, "usMinDiff1:60"}}) {
    std::vector<uint16_t> raw(56 * 8, 2900);                            // difference 100
    for (int r = 0; r < 8; ++r) raw[r * 56] = raw[r * 56 + 55] = 2990;  // 10
    raw[3 * 56 + 20] = 2960;                                            // 40
    SetUpRaw(56, 8, 1, row.floor, 0, {raw});
    Bytes buf(2 * 56 * 8);
    ASSERT_EQ(velt_fp_sensor_read_image(buf.data(), 0), 0);
    EXPECT_TRUE(Logged(row.line)) << row.line;
  }
}

// The scale is the low byte of (max x 10) / 250, at least 10. The maximum sits in column 0 (it
// counts for the maximum, not for the minimum or the mean); one sample of difference 0 fixes the
// minimum at 0; every other sample differs by 96, which scales below 50, so the mean is 0 and the
// offset -127: the pixel is 255 - (96 x 10 / scale + 127).
TEST_F(Chip4Raw, ScaleFromTheMaximumAndItsCap) {
  struct Row {
    uint16_t maxDiff;
    uint8_t capHundreds;
    uint8_t pixel;  // scale 80: 12; cap 500 -> scale 20: 48; 7000 -> 280 -> low byte 24: 40
  };
  for (const Row& row : {Row{2000, 0, 116}, Row{2000, 5, 80}, Row{7000, 0, 88}}) {
    SCOPED_TRACE(std::to_string(row.maxDiff) + " cap " + std::to_string(row.capHundreds));
    std::vector<uint16_t> raw(16 * 8, 3000 - 96);
    raw[4 * 16] = static_cast<uint16_t>(3000 - row.maxDiff);
    raw[3 * 16 + 1] = 3000;
    SetUpRaw(16, 8, 1, 0, row.capHundreds, {raw});
    Bytes buf(2 * 16 * 8);
    ASSERT_EQ(velt_fp_sensor_read_image(buf.data(), 0), 0);
    EXPECT_EQ(buf[4 * 16 + 7], row.pixel);
    EXPECT_EQ(buf[3 * 16 + 1], 128);  // difference 0: 0 + 127, inverted
  }
}

// Sizes from the settings that the work buffers cannot hold are refused before anything is read:
// a window over 5,120 samples, a chunk over 10,254 bytes, and a window whose 16-bit base and
// trailer overrun the 25,600-byte baseBuf (the readBase hook has no capacity argument).
TEST_F(Chip4Read, SizesBeyondTheWorkBuffersAreRefused) {
  struct Row {
    uint8_t cols, rows;
    uint32_t tbm;
    bool hooksCalled;
  };
  const Row rows[] = {
      {80, 80, 1014, true},     // 6,400 samples: 12,800 bytes into a 10,260-byte frame
      {64, 80, 10255, true},    // chunk + header 10,261 bytes
      {64, 80, 0, true},        // would divide by zero
      {120, 120, 1014, false},  // base 28,800 bytes + trailer
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.cols) + "x" + std::to_string(row.rows) + " " + std::to_string(row.tbm));
    UseChip(4, kFrameHooks);
    ShowPrint(row.cols, row.rows);
    velt_spi_set_image_bit(0);
    velt_spi_set_transfer_bytes_max(row.tbm);
    chip_.setBaseTrailer({0, 0, 0, 1, 0, 0, 0, 0});
    ClearLog();
    Bytes buf(2u * row.cols * row.rows, kGuard);
    EXPECT_EQ(velt_fp_sensor_read_image(buf.data(), 0), -1);
    EXPECT_TRUE(chip_.transfers().empty());
    EXPECT_EQ(!chip_.log().empty(), row.hooksCalled);
    EXPECT_TRUE(Logged("image lenth error!"));
  }
}

}  // namespace

}  // namespace sensor_read_test

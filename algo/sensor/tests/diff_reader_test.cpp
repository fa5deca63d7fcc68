// The differencing slide readers of the raw-sample sensors, through the simulated chip: frames
// scripted sample by sample against a flat base, the saved list, and the sizes they refuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "front/vx_image_list.h"
#include "state/vx_sensor.h"
#include "state/vx_sensor_cmd.h"
#include "sensor/vx_sensor_diff.h"
#include "sensor/vx_sensor_read.h"
#include "sensor/vx_sensor_slide.h"
#include "sensor/tests/sensor_rig.h"

namespace diff_reader_test {

namespace {

using namespace sensortest;
using Samples = std::vector<uint16_t>;

constexpr uint32_t kRawHooks = kSpiWriteRead | kReadStart | kReadEnd | kReadBase;
constexpr uint16_t kLevel = 3000;

class DiffReader : public SensorTest {
 protected:
  void SetUp() override { SensorTest::SetUp(); }
  void TearDown() override {
    chip_.setBaseFrames(std::nullopt);
    SensorTest::TearDown();
  }
  // Chip type chip with a cols x rows window, 16-bit samples, a flat base of 3000 and the trailer.
  void SetUpRaw(uint8_t chip, uint8_t cols, uint8_t rows, std::vector<uint8_t> trailer) {
    UseChip(chip, kRawHooks);
    ShowPattern(Bytes(size_t{cols} * rows, 255), cols, rows);
    velt_spi_set_image_bit(0);
    chip_.setRawModel(kLevel, 2);
    chip_.setBaseFrames(1);
    chip_.setBaseTrailer(trailer);
    ClearLog();
  }
  // A frame whose difference to the base is diff[k].
  static Samples FromDiff(const std::vector<int>& diff) {
    Samples raw;
    for (int d : diff) raw.push_back(static_cast<uint16_t>(kLevel - d));
    return raw;
  }
  // The print window as differences (2 x (255 - p)): a frame with a finger pattern.
  Samples PrintFrame(uint8_t cols, uint8_t rows) {
    ShowPrint(cols, rows);
    const Bytes w = scene_->window(cols, rows, 0);
    std::vector<int> d;
    for (uint8_t p : w) d.push_back(2 * (255 - p));
    return FromDiff(d);
  }
  std::string Calls() const {
    std::string out;
    for (const auto& e : chip_.log()) out += e.hook == sim::Hook::SpiWriteRead ? 'W' : sim::HookName(e.hook)[4];
    return out;
  }
  size_t Bursts() const { return chip_.transfers().size(); }
};

// ---- chip type 4 ---------------------------------------------------------------------------------

TEST_F(DiffReader, Chip4EnrollReadsTheTrailersCountUpToTheBudget) {
  struct Row {
    uint8_t count, budget;
    size_t frames;
  };
  for (const Row& row : {Row{5, 4, 4}, Row{5, 50, 5}, Row{0, 50, 1}}) {
    SetUpRaw(4, 64, 64, {0, 0, 0, row.count, 0, 0, 0, 0});
    const Samples print = PrintFrame(64, 64);
    chip_.scriptRawFrames(std::vector<Samples>(6, print));
    velt_slide_set_get_image_cnt(row.budget);
    ClearLog();
    fw6128_SlideEnrollReadImage_X();
    EXPECT_EQ(Bursts(), row.frames * 9);  // 8,192 bytes in chunks of 1014
    EXPECT_EQ(Saved().size(), row.frames);
  }
}

// The verify reader cuts a 56 x 56 image out of the 64 x 80 window, keeps it and hands it over.
TEST_F(DiffReader, Chip4VerifyCutsSavesAndCopiesTheImage) {
  SetUpRaw(4, 64, 80, {0, 0, 0, 1, 0, 0, 0, 0});
  const Samples print = PrintFrame(64, 80);
  chip_.scriptRawFrames({print, print});
  velt_set_image_size(56, 56);
  Preload(Bytes(64 * 80, 7));
  Bytes out(56 * 56 + 8, 0xA5);
  fw6128_SlideVerifyReadImage_X(out.data());
  const auto saved = Saved();
  ASSERT_EQ(saved.size(), 2u);  // extended, not emptied
  EXPECT_EQ(Bytes(saved[1].begin(), saved[1].begin() + 56 * 56), Bytes(out.begin(), out.begin() + 56 * 56));
  EXPECT_TRUE(std::all_of(out.begin() + 56 * 56, out.end(), [](uint8_t b) { return b == 0xA5; }));
  EXPECT_EQ(Calls(), "SB" + std::string(11, 'W') + "E");  // 10,240 bytes: 11 bursts
  // Hand check of one pixel: diff - offset, clamped, inverted. The offset is the mean over the
  // columns 1 .. 62 of every row, less 127.
  int64_t sum = 0;
  for (int r = 0; r < 80; ++r)
    for (int c = 1; c <= 62; ++c) sum += kLevel - print[r * 64 + c];
  const int offset = static_cast<int>((sum / 80) / 62) - 127;
  const int k = (12 + 20) * 64 + (4 + 30);  // image pixel (30, 20)
  EXPECT_EQ(out[20 * 56 + 30], static_cast<uint8_t>(255 - std::clamp(kLevel - print[k] - offset, 0, 255)));
}

// ---- the 6131 family -------------------------------------------------------------------------------

// The host's base 1, 2, 3 .. is reordered in fours in baseBuf itself.
TEST_F(DiffReader, Sixty131BaseIsReorderedInFoursInPlace) {
  SetUpRaw(6, 56, 56, {0, 0, 0, 1, 0, 0, 0, 0});
  velt_register_read_base([](uint8_t* base, uint16_t* len) {
    const int16_t counting[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::memcpy(base, counting, sizeof counting);
    *len = 2 * 56 * 56;
  });
  Bytes out(56 * 56);
  fw6131_SlideVerifyReadImage_X(out.data());
  const int16_t* base = reinterpret_cast<const int16_t*>(velt_get_spi_instance()->baseBuf);
  EXPECT_EQ(std::vector<int16_t>(base, base + 8), (std::vector<int16_t>{4, 3, 2, 1, 8, 7, 6, 5}));
}

TEST_F(DiffReader, Sixty131DivisorDarkFrameAndSwap) {
  struct Row {
    int maxDiff;
    uint32_t imageBit;
    const char* line;
  };
  for (const Row& row : {Row{300, 0, "divTimes = 12"}, Row{100, 0, "divTimes = 10"}, Row{300, 1, "divTimes = 12"}}) {
    SetUpRaw(6, 56, 56, {0, 0, 0, 1, 0, 0, 0, 0});
    velt_spi_set_image_bit(row.imageBit);
    std::vector<int> d(56 * 56, 20);  // every interior sample far below 50: a dark frame
    d[500] = row.maxDiff;
    Samples raw = FromDiff(d);
    if (row.imageBit == 1)  // native samples: the sensor's bytes already in memory order
      for (auto& v : raw) v = static_cast<uint16_t>(v << 8 | v >> 8);
    chip_.scriptRawFrames({raw});
    Bytes out(56 * 56);
    fw6131_SlideVerifyReadImage_X(out.data());
    EXPECT_TRUE(Logged(row.line)) << row.line;
    EXPECT_TRUE(Logged("averagecnt = 1"));
    EXPECT_EQ(out, Bytes(56 * 56, 255));  // dark: every sample 0, inverted
  }
}

// Dead pixels: a sample below 10 between two with differences above 100 is rebuilt from them,
// except in columns 0, 1, 54 and 55 of a 56-column frame.
TEST_F(DiffReader, Sixty131DeadPixelRepairKeepsToTheInnerColumns) {
  // The sensor's own 56 columns, and a 40-column window (its columns 38 and 39 are the edge: not
  // column 38 of a 56-column count).
  struct Row {
    uint8_t cols;
    int col;
  };
  for (const Row& row : {Row{56, 20}, Row{56, 1}, Row{56, 54}, Row{40, 20}, Row{40, 38}}) {
    const int col = row.col, cols = row.cols;
    SCOPED_TRACE(std::to_string(cols) + " columns, column " + std::to_string(col));
    SetUpRaw(6, row.cols, 56, {0, 0, 0, 1, 0, 0, 0, 50});
    std::vector<int> d(size_t(cols) * 56, 200);
    const int k = 5 * cols + col;
    d[k] = 0;
    chip_.scriptRawFrames({FromDiff(d)});
    Bytes out(size_t(cols) * 56);
    fw6131_SlideVerifyReadImage_X(out.data());
    // divTimes 200 x 10 / 250 = 8, samples 250, mean 250, offset 123: 127 -> inverted 128; the
    // dead one: 0 - 123 clamps to 0 -> 255; repaired: (200 x 10) / 8 - 123 = 127 -> 128.
    const bool inner = col >= 2 && col <= cols - 3;
    EXPECT_EQ(out[k], inner ? 128 : 255);
    EXPECT_EQ(Logged("BadPix new:127"), inner);
  }
}

// Each dead-pixel candidate and repair is traced at the tracing threshold (a host at log level 2
// sees the lines), with the reader's own texts: the 6131 family's with the candidate's raw and base
// samples and those of its neighbours, the 6122 family's tagged BadPix2.
TEST_F(DiffReader, DeadPixelTracesOfBothFamilies) {
  struct Row {
    uint8_t chip, cols, rows;
    std::vector<uint8_t> trailer;
    int k;
    std::vector<std::string> lines;
    std::vector<std::string> formats;
  };
  // 6131: as above, the candidate at row 5, column 20 (sample 300); the neighbours' raw samples are
  // 3000 - 200. 6122 (64 x 8): differences 200, all in the first slot of both cascades, so the
  // maximum is the fifth slot's 0 and divTimes 10; mean 200, offset 73: (200 x 10) / 10 - 73 = 127.
  const Row rows[] = {
      {6,
       56,
       56,
       {0, 0, 0, 1, 0, 0, 0, 50},
       5 * 56 + 20,
       {"veltrix-lib:fw6131_SlideVerifyReadImage_X BadPix i:300 bmp:0 backraw:3000  base:3000 row:5\n",
        "veltrix-lib:fw6131_SlideVerifyReadImage_X BadPix raw:3000 bas:3000\n",
        "veltrix-lib:fw6131_SlideVerifyReadImage_X BadPix raw-1:2800 raw-1 base:3000\n",
        "veltrix-lib:fw6131_SlideVerifyReadImage_X BadPix raw+1:2800 raw+1 base:3000\n",
        "veltrix-lib:fw6131_SlideVerifyReadImage_X BadPix new:127\n"},
       {"veltrix-lib:%s BadPix i:%d bmp:%d backraw:%d  base:%d row:%d\n", "veltrix-lib:%s BadPix raw:%d bas:%d\n",
        "veltrix-lib:%s BadPix raw-1:%d raw-1 base:%d\n", "veltrix-lib:%s BadPix raw+1:%d raw+1 base:%d\n",
        "veltrix-lib:%s BadPix new:%d\n"}},
      {8,
       64,
       8,
       {0, 0, 0, 1, 1, 0, 1, 50, 0, 0, 1},
       3 * 64 + 20,
       {"veltrix-lib:fw6122_SlideVerifyReadImage_X BadPix2 i:212 bmp:0 backraw:3000  base:3000 row:3\n",
        "veltrix-lib:fw6122_SlideVerifyReadImage_X BadPix2 new:127\n"},
       {"veltrix-lib:%s BadPix2 i:%d bmp:%d backraw:%d  base:%d row:%d\n", "veltrix-lib:%s BadPix2 new:%d\n"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(int{row.chip});
    SetUpRaw(row.chip, row.cols, row.rows, row.trailer);
    std::vector<int> d(size_t{row.cols} * row.rows, 200);
    d[static_cast<size_t>(row.k)] = 0;
    chip_.scriptRawFrames({FromDiff(d)});
    std::vector<uint16_t> work(size_t{row.cols} * row.rows);
    vxtest::LogCapture trace(2);
    if (row.chip == 6)
      fw6131_SlideVerifyReadImage_X(reinterpret_cast<uint8_t*>(work.data()));
    else
      ASSERT_EQ(fw6122_SlideVerifyReadImage_X(work.data()), 0);
    std::vector<std::string> lines, formats;
    for (const auto& e : trace.entries())
      if (e.text.find(" BadPix") != std::string::npos && e.text.find("BadPixEn") == std::string::npos) {
        lines.push_back(e.text);
        formats.push_back(e.format);
      }
    EXPECT_EQ(lines, row.lines);
    EXPECT_EQ(formats, row.formats);
  }
}

// baseLen other than the frame length is refused: the differencing would run over baseLen / 2
// samples, past the frame.
TEST_F(DiffReader, Sixty131RefusesABaseLengthOtherThanTheFrame) {
  SetUpRaw(6, 56, 56, {0, 0, 0, 1, 0, 0, 0, 0});
  chip_.setBaseLen(65000);
  velt_DestroyImage();
  Bytes out(56 * 56, 0xA5);
  fw6131_SlideVerifyReadImage_X(out.data());
  EXPECT_TRUE(Logged("image lenth error!"));
  EXPECT_EQ(Calls(), "SBE");
  EXPECT_TRUE(Saved().empty());
  EXPECT_EQ(out, Bytes(56 * 56, 0xA5));
  chip_.setBaseLen(std::nullopt);
}

// ---- the 6122 family -------------------------------------------------------------------------------

std::vector<uint8_t> Trailer6122(uint8_t count, uint8_t force, uint8_t parts, uint8_t black = 0) {
  return {0, 0, 0, count, 1, black, force, 0, 0, 0, parts};
}

TEST_F(DiffReader, Sixty122MinimumCascade) {
  struct Row {
    std::vector<int> values;
    const char* array;
    const char* minMax;
  };
  const Row rows[] = {
      {{50, 40, 30}, "usMinDiffArray : 30, 10000, 10000, 10000, 10000", "usMinDiff:10000  usMaxDiff:50"},
      {{30, 40, 50, 60, 70}, "usMinDiffArray : 30, 40, 50, 60, 70", "usMinDiff:70  usMaxDiff:70"},
  };
  for (const Row& row : rows) {
    SetUpRaw(8, 64, 8, Trailer6122(1, 1, 1));
    std::vector<int> d(64 * 8, 0);
    for (size_t i = 0; i < row.values.size(); ++i) d[3 * 64 + 5 + i] = row.values[i];
    chip_.scriptRawFrames({FromDiff(d)});
    std::vector<uint16_t> work(64 * 8);
    EXPECT_EQ(fw6122_SlideVerifyReadImage_X(work.data()), 0);
    EXPECT_TRUE(Logged(row.array)) << row.array;
    EXPECT_TRUE(Logged(row.minMax)) << row.minMax;
  }
}

// A frame sent in two parts per row folds to the same image as the frame sent whole.
// The fold takes rows of the window's columns: the sensor's 64 and a 48-column window.
TEST_F(DiffReader, Sixty122TwoPartRowsFoldToTheFrame) {
  for (const auto& [cols, rows] : {std::pair<uint8_t, uint8_t>{64, 80}, {48, 40}}) {
    SCOPED_TRACE(int{cols});
    const uint32_t len = 2u * cols * rows;
    std::vector<Bytes> images;
    for (uint8_t parts : {1, 2}) {
      SetUpRaw(8, cols, rows, Trailer6122(1, 1, parts));
      const Samples print = PrintFrame(cols, rows);
      chip_.scriptRawFrames({print});
      std::vector<uint16_t> work(size_t{cols} * rows);
      ASSERT_EQ(fw6122_SlideEnrollReadImage_X(work.data()), 0);
      EXPECT_EQ(Bursts(), (parts * len + 1013) / 1014);
      const auto* bytes = reinterpret_cast<const uint8_t*>(work.data());
      images.emplace_back(bytes, bytes + size_t{cols} * rows);
      ASSERT_EQ(Saved().size(), 1u);  // a useful frame
      EXPECT_EQ(Saved()[0], images.back());
    }
    EXPECT_EQ(images[0], images[1]);
  }
}

TEST_F(DiffReader, Sixty122CountsOffsetsAndBaseLengths) {
  // Trailer +3 of 5 with a budget of 0: nothing read, readEnd called, 0.
  SetUpRaw(8, 64, 8, Trailer6122(5, 1, 1));
  velt_slide_set_get_image_cnt(0);
  std::vector<uint16_t> work(64 * 8, 0x5A5A);
  EXPECT_EQ(fw6122_SlideEnrollReadImage_X(work.data()), 0);
  EXPECT_EQ(Calls(), "SBE");
  // Trailer +3 of 0 reads one frame.
  SetUpRaw(8, 64, 8, Trailer6122(0, 1, 1));
  velt_slide_set_get_image_cnt(50);
  EXPECT_EQ(fw6122_SlideEnrollReadImage_X(work.data()), 0);
  EXPECT_EQ(Bursts(), 2u);
  // forceoffset 0 and 1 keep the computed offset; 40 replaces it.
  for (uint8_t force : {0, 1, 40}) {
    SetUpRaw(8, 64, 8, Trailer6122(1, force, 1));
    EXPECT_EQ(fw6122_SlideVerifyReadImage_X(work.data()), 0);
    EXPECT_EQ(Logged("diffOffset1 = 0x28"), force == 40);
  }
  // baseLen 1: the raw base handed back in work, nothing saved.
  SetUpRaw(8, 64, 8, Trailer6122(1, 1, 1));
  chip_.setBaseLen(1);
  velt_DestroyImage();
  EXPECT_EQ(fw6122_SlideVerifyReadImage_X(work.data()), 0);
  EXPECT_EQ(std::memcmp(work.data(), velt_get_spi_instance()->baseBuf, 2 * 64 * 8), 0);
  EXPECT_TRUE(Saved().empty());
  // Any other length: -1, nothing saved.
  chip_.setBaseLen(100);
  EXPECT_EQ(fw6122_SlideVerifyReadImage_X(work.data()), -1);
  EXPECT_TRUE(Saved().empty());
  chip_.setBaseLen(std::nullopt);
}

// The read is ucimgparts x image_length bytes: more than the 51,200-byte frame buffer is refused
// before the read (trailer byte +10 comes from the sensor).
TEST_F(DiffReader, Sixty122RefusesAReadBeyondTheFrameBuffer) {
  SetUpRaw(8, 64, 80, Trailer6122(1, 1, 6));
  std::vector<uint16_t> work(64 * 80);
  EXPECT_EQ(fw6122_SlideVerifyReadImage_X(work.data()), -1);
  EXPECT_TRUE(Logged("image lenth error!"));
  EXPECT_EQ(Bursts(), 0u);
}

// Sizes from the settings: every reader refuses them before a hook is called.
TEST_F(DiffReader, WindowsAndTransfersThatCannotFitAreRefused) {
  struct Row {
    uint8_t cols, rows;
    uint32_t tbm;
  };
  for (const Row& row : {Row{120, 120, 1014}, Row{56, 56, 0}, Row{56, 56, 51215}, Row{2, 40, 1014}}) {
    SCOPED_TRACE(std::to_string(row.cols) + "x" + std::to_string(row.rows) + " " + std::to_string(row.tbm));
    for (uint8_t chip : {4, 6, 8}) {
      SetUpRaw(chip, row.cols, row.rows, Trailer6122(1, 1, 1));
      velt_spi_set_transfer_bytes_max(row.tbm);
      Bytes out(2u * row.cols * row.rows + 16);
      if (chip == 4) fw6128_SlideVerifyReadImage_X(out.data());
      if (chip == 6) fw6131_SlideVerifyReadImage_X(out.data());
      if (chip == 8) {
        EXPECT_EQ(fw6122_SlideVerifyReadImage_X(reinterpret_cast<uint16_t*>(out.data())), -1);
      }
      EXPECT_TRUE(chip_.log().empty());
      EXPECT_TRUE(Logged("image lenth error!"));
    }
  }
}

}  // namespace

}  // namespace diff_reader_test

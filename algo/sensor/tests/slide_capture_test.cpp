// Slide captures through the simulated chip: which frames each reader keeps, when it stops, how it
// reacts to failed reads, which hooks it calls, and captures on the virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "front/vx_image_list.h"
#include "state/vx_sensor.h"
#include "state/vx_sensor_cmd.h"
#include "sensor/vx_sensor_read.h"
#include "sensor/vx_sensor_slide.h"
#include "sensor/tests/sensor_rig.h"
#include "sim/finger_scene.h"

namespace slide_capture_test {

namespace {

using namespace sensortest;

constexpr uint32_t kFrameHooks = kSpiWriteRead | kImageRead | kPreRead | kReadStart | kReadEnd | kReadBase;

class SlideCapture : public SensorTest {
 protected:
  void SetUp() override { SensorTest::SetUp(); }
  void TearDown() override { SensorTest::TearDown(); }
  // One letter per hook call: S readStart, B readBase, I imageRead, E readEnd, W spiWriteRead.
  std::string Calls() const {
    std::string out;
    for (const auto& e : chip_.log()) {
      switch (e.hook) {
        case sim::Hook::ReadStart: out += 'S'; break;
        case sim::Hook::ReadBase: out += 'B'; break;
        case sim::Hook::ImageRead: out += 'I'; break;
        case sim::Hook::ReadEnd: out += 'E'; break;
        case sim::Hook::SpiWriteRead: out += 'W'; break;
        default: out += '?'; break;
      }
    }
    return out;
  }
};

// ---- the readers as one table ----------------------------------------------------------------

using Reader = int32_t (*)(uint8_t*);

struct SlideRow {
  const char* name;
  Reader reader;
  uint8_t chip;
  uint8_t budget;       // getImageCnt (enroll) and rescanCnt (verify)
  uint8_t limit;        // uselessLimit
  const char* pattern;  // per frame index: U useful, F flat (useless), X a failed read (-4)
  const char* saved;    // kinds in the list afterwards; P the frame there before the call
  int32_t result;
  const char* calls;
};

// Frames of kind U show the print; F a flat grey frame.
char Kind(const Bytes& frame, const Bytes& print) {
  if (frame == print) return 'U';
  if (std::all_of(frame.begin(), frame.end(), [](uint8_t b) { return b == 128; })) return 'F';
  if (std::all_of(frame.begin(), frame.end(), [](uint8_t b) { return b == 0; })) return 'Z';
  return 'P';
}

TEST_F(SlideCapture, EachReaderKeepsStopsAndFailsAsItsRowSays) {
  const SlideRow rows[] = {
      // Save every frame, stop at uselessLimit (3): the last three useless end the capture.
      {"6122 enroll", fw6122_SlideEnrollReadImage, 8, 9, 3, "FFUFFFUU", "FFUFFF", 0, "IIIIII"},
      {"6131 enroll", fw6131_SlideEnrollReadImage, 6, 9, 3, "FFUFFFUU", "FFUFFF", 0, "IIIIII"},
      // A limit of 0 stops at the first useless frame, after saving it.
      {"6151 enroll limit 0", fw6151_SlideEnrollReadImage, 9, 6, 0, "UUFUUU", "UUF", 0, "III"},
      {"6113 enroll limit 0", fw6113_SlideEnrollReadImage, 12, 6, 0, "UUFUUU", "UUF", 0, "III"},
      {"6131 enroll limit 0", fw6131_SlideEnrollReadImage, 6, 6, 0, "UUFUUU", "UUF", 0, "III"},
      {"6122 enroll limit 0", fw6122_SlideEnrollReadImage, 8, 6, 0, "UUFUUU", "UUF", 0, "III"},
      // A failed read is not saved: it counts as useless and the capture goes on.
      {"6131 enroll fail", fw6131_SlideEnrollReadImage, 6, 4, 3, "UXUU", "UUU", 0, "IIII"},
      {"6113 enroll fails to the limit", fw6113_SlideEnrollReadImage, 12, 6, 2, "UXXUUU", "U", 0, "III"},
      {"6122 enroll all fail", fw6122_SlideEnrollReadImage, 8, 3, 5, "XXX", "", -4, "III"},
      {"6151 enroll budget 0", fw6151_SlideEnrollReadImage, 9, 0, 3, "", "", 0, ""},
      // Verify readers extend the list; useful frames only, 3 useless in a row stop, a failure
      // returns -1 at once (no readEnd).
      {"6151 verify", fw6151_SlideVerifyReadImage, 9, 5, 3, "UFUXU", "PUU", -1, "IIII"},
      {"6151 verify useless", fw6151_SlideVerifyReadImage, 9, 6, 3, "FFFUUU", "P", 0, "III"},
      {"6122 verify", fw6122_SlideVerifyReadImage, 8, 3, 3, "UFU", "PUU", 0, "SBIIIE"},
      {"6122 verify fail", fw6122_SlideVerifyReadImage, 8, 3, 3, "UX", "PU", -1, "SBII"},
      // The 6131 verify reader saves every frame it reads; failures are skipped.
      {"6131 verify", fw6131_SlideVerifyReadImage, 6, 4, 3, "UXFU", "PUFU", 0, "SBIIIIE"},
      {"6131 verify all fail", fw6131_SlideVerifyReadImage, 6, 2, 3, "XX", "P", -4, "SBIIE"},
      // By chip type.
      {"verify by chip 9", velt_SlideVerifyReadImage, 9, 2, 3, "UU", "PUU", 0, "II"},
      {"verify by chip 11", velt_SlideVerifyReadImage, 11, 5, 3, "UU", "P", 0, "I"},
      {"verify by chip 12", velt_SlideVerifyReadImage, 12, 5, 3, "UU", "P", 0, "I"},
      {"enroll by chip 10", velt_SlideEnrollReadImage, 10, 2, 3, "UU", "UU", 0, "II"},
      {"enroll by chip 12", velt_SlideEnrollReadImage, 12, 5, 3, "UU", "P", 0, "I"},
  };
  for (const SlideRow& row : rows) {
    SCOPED_TRACE(row.name);
    UseChip(row.chip, kFrameHooks);
    ShowPrint(96, 96);
    velt_slide_set_get_image_cnt(row.budget);
    velt_slide_set_rescan_cnt(row.budget);
    velt_slide_set_useless_limit(row.limit);
    for (uint32_t i = 0; row.pattern[i] != 0; ++i) {
      chip_.scriptImageRead(i, row.pattern[i] == 'X' ? -4 : 0);
      if (row.pattern[i] == 'F') chip_.scriptFlatFrame(i);
    }
    Preload(Bytes(96 * 96, 7));  // a frame saved before
    ClearLog();
    Bytes buf(96 * 96, 0);
    EXPECT_EQ(row.reader(buf.data()), row.result);
    const Bytes print = scene_->window(96, 96, 0);
    ASSERT_GT(velt_StandardDeviation(print.data(), 96, 96), 225u);
    std::string saved;
    for (const Bytes& f : Saved()) saved += Kind(f, print);
    EXPECT_EQ(saved, row.saved);
    Bytes numbers;
    for (size_t i = 0; i < saved.size(); ++i) numbers.push_back(static_cast<uint8_t>(i + 1));
    EXPECT_EQ(SavedIndices(), numbers);
    EXPECT_EQ(Calls(), row.calls);
    // imageRead got the frame number as its index.
    uint32_t index = 0;
    for (const auto& e : chip_.log())
      if (e.hook == sim::Hook::ImageRead) {
        EXPECT_EQ(e.arg, index++);
      }
    chip_.clearFrameScripts();
  }
}

TEST_F(SlideCapture, MissingHooksOfTheHookedReaders) {
  struct Row {
    uint32_t missing;
    const char* line;
    const char* calls;
  };
  for (const Row& row : {Row{kReadStart, "image read start error!", ""}, Row{kReadBase, "image read base error!", "S"},
                         Row{kReadEnd, "image read end error!", "SBII"}}) {
    UseChip(8, kFrameHooks & ~row.missing);
    ShowPrint(96, 96);
    velt_slide_set_rescan_cnt(2);
    ClearLog();
    Bytes buf(96 * 96);
    EXPECT_EQ(fw6122_SlideVerifyReadImage(buf.data()), -1);
    EXPECT_TRUE(Logged(row.line));
    EXPECT_EQ(Calls(), row.calls);
  }
}

// The readers that call readBase refuse, before readStart, a window whose 16-bit base and trailer
// would overrun baseBuf (the hook writes without a capacity).
TEST_F(SlideCapture, HookedReadersRefuseABaseBeyondBaseBuf) {
  for (Reader reader : {fw6128_SlideEnrollReadImage, fw6122_SlideVerifyReadImage, fw6131_SlideVerifyReadImage}) {
    UseChip(4, kFrameHooks);
    ShowPrint(120, 120);
    Bytes buf(2 * 120 * 120);
    EXPECT_EQ(reader(buf.data()), -1);
    EXPECT_TRUE(chip_.log().empty());
    EXPECT_TRUE(Logged("image lenth error!"));
  }
}

TEST_F(SlideCapture, CaptureEntryPoints) {
  UseChip(9, kFrameHooks);
  ShowPrint(96, 96);
  velt_slide_set_get_image_cnt(2);
  velt_slide_set_rescan_cnt(1);
  EXPECT_EQ(velt_GetFpImage(2, nullptr), 255);
  Bytes buf(96 * 96);
  EXPECT_EQ(velt_GetFpImage(7, buf.data()), 0);
  EXPECT_TRUE(chip_.log().empty());
  Preload(Bytes(96 * 96, 7));
  EXPECT_EQ(velt_GetFpImage(2, buf.data()), 0);  // the enroll capture empties the list first
  EXPECT_EQ(SavedIndices(), (Bytes{1, 2}));
  EXPECT_EQ(velt_GetFpImage(3, buf.data()), 0);  // the verify capture extends it
  EXPECT_EQ(SavedIndices(), (Bytes{1, 2, 3}));
  EXPECT_EQ(Saved()[0], scene_->window(96, 96, 0));
}

// ---- chip type 4 ------------------------------------------------------------------------------

class Chip4Slide : public SlideCapture {
 protected:
  // Raw frames for a window: U the print (raw = 3000 - 2 (255 - p)), F flat (no difference).
  void Script(const std::string& kinds, uint8_t cols, uint8_t rows) {
    const Bytes print = scene_->window(cols, rows, 0);
    std::vector<std::vector<uint16_t>> frames;
    for (char k : kinds) {
      std::vector<uint16_t> raw(print.size(), 3000);
      if (k == 'U')
        for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint16_t>(3000 - 2 * (255 - print[i]));
      frames.push_back(raw);
    }
    chip_.scriptRawFrames(frames);
  }
  void SetUpChip4(uint8_t cols, uint8_t rows) {
    UseChip(4, kFrameHooks);
    ShowPrint(cols, rows);
    velt_spi_set_image_bit(0);
    chip_.setRawModel(3000, 2);
    chip_.setBaseFrames(1);
    chip_.setBaseTrailer({0, 0, 0, 1, 0, 0, 0, 0});
  }
  void TearDown() override {
    chip_.setBaseFrames(std::nullopt);
    SlideCapture::TearDown();
  }
};

TEST_F(Chip4Slide, EnrollKeepsUsefulFramesAndStopsAtThreeUseless) {
  SetUpChip4(64, 64);
  velt_slide_set_get_image_cnt(9);
  velt_slide_set_useless_limit(0);  // ignored by the chip-type-4 readers
  Script("FFUFFFUU", 64, 64);
  ClearLog();
  Bytes buf(2 * 64 * 64);
  EXPECT_EQ(fw6128_SlideEnrollReadImage(buf.data()), 0);
  ASSERT_EQ(Saved().size(), 1u);
  EXPECT_GE(velt_StandardDeviation(Saved()[0].data(), 64, 64), 225u);
  // readStart, readBase, six frames of 8,192 bytes in chunks of 1014 (9 bursts each), readEnd.
  EXPECT_EQ(Calls(), "SB" + std::string(6 * 9, 'W') + "E");
  EXPECT_TRUE(Logged("read image finish! no_usefull_image = 3"));
}

TEST_F(Chip4Slide, BudgetZeroStillCallsTheHooks) {
  SetUpChip4(64, 64);
  velt_slide_set_get_image_cnt(0);
  Bytes buf(2 * 64 * 64);
  EXPECT_EQ(fw6128_SlideEnrollReadImage(buf.data()), 0);
  EXPECT_TRUE(Saved().empty());
  EXPECT_EQ(Calls(), "SBE");
}

TEST_F(Chip4Slide, AFailedReadStopsAtOnceWithoutReadEnd) {
  SetUpChip4(64, 64);
  velt_slide_set_rescan_cnt(3);
  Script("UUU", 64, 64);
  chip_.failHook(sim::Hook::SpiWriteRead, -2, 1);
  Preload(Bytes(64 * 64, 7));
  ClearLog();
  Bytes buf(2 * 64 * 64);
  EXPECT_EQ(fw6128_SlideVerifyReadImage(buf.data()), -1);
  EXPECT_EQ(Saved().size(), 1u);  // the list kept, nothing added
  EXPECT_EQ(Calls(), "SBW");
  EXPECT_TRUE(Logged("get image error = -1"));
}

// 56 x 56 on chip type 4 reads a 64 x 80 window: the frames are cut to 56 x 56 after the
// usefulness test, before they are saved, and the capture into a 56 x 56 slot keeps the cut.
TEST_F(Chip4Slide, FiftySixSquareIsCutFromTheSixtyFourByEightyWindow) {
  SetUpChip4(64, 80);
  velt_set_image_size(56, 56);
  ASSERT_EQ(velt_get_spi_instance()->sensor_rows, 80);
  velt_slide_set_get_image_cnt(2);
  Script("UU", 64, 80);
  // The expected cut: read the same frame through the press path with no cut, then crop by hand.
  Bytes slot(56 * 56 + 16, 0xA5);
  EXPECT_EQ(VxSlideEnrollCaptureToSlot(slot.data(), 56, 56), 0);
  const auto saved = Saved();
  ASSERT_EQ(saved.size(), 2u);
  // Reference: the whole 64 x 80 image of the same raw frame, cut at (4, 12).
  velt_spi_set_image_cols(64);
  velt_spi_set_image_rows(80);
  Script("U", 64, 80);
  Bytes whole(2 * 64 * 80);
  ASSERT_EQ(velt_fp_sensor_read_image(whole.data(), 0), 0);
  Bytes cut;
  for (int r = 0; r < 56; ++r)
    cut.insert(cut.end(), whole.begin() + (r + 12) * 64 + 4, whole.begin() + (r + 12) * 64 + 60);
  EXPECT_EQ(Bytes(slot.begin(), slot.begin() + 56 * 56), cut);
  EXPECT_TRUE(std::all_of(slot.begin() + 56 * 56, slot.end(), [](uint8_t b) { return b == 0xA5; }));
  EXPECT_EQ(Bytes(saved[0].begin(), saved[0].begin() + 56 * 56), cut);  // the cut at the node's start
  EXPECT_EQ(saved[0].size(), 64u * 80u);
}

// The slot capture refuses, before anything is read, a configuration whose frame is not the slot's.
TEST_F(SlideCapture, SlotCaptureRefusesAFrameOfAnotherSize) {
  struct Row {
    uint8_t chip;
    uint32_t imageBit;
    uint8_t cols, rows;  // the slot
  };
  for (const Row& row : {Row{9, 1, 96, 80}, Row{1, 0, 96, 96}, Row{7, 2, 96, 96}, Row{4, 0, 64, 96}}) {
    UseChip(row.chip, kFrameHooks);
    ShowPrint(96, 96);
    if (row.chip == 4) velt_spi_set_image_cols(100);  // wider than the window: nothing to cut
    velt_spi_set_image_bit(row.imageBit);
    ClearLog();
    Bytes slot(size_t{row.cols} * row.rows, 0xA5);
    EXPECT_EQ(VxSlideEnrollCaptureToSlot(slot.data(), row.cols, row.rows), -1);
    EXPECT_TRUE(chip_.log().empty());
    EXPECT_TRUE(std::all_of(slot.begin(), slot.end(), [](uint8_t b) { return b == 0xA5; }));
  }
  EXPECT_EQ(VxSlideEnrollCaptureToSlot(nullptr, 96, 96), -1);
}

// ---- on the virtual clock ------------------------------------------------------------------------

TEST_F(SlideCapture, ASlideAtHalfAPixelPerMillisecondAdvancesFiveRowsPerFrame) {
  UseChip(9, kFrameHooks);
  ShowPrint(40, 196);
  scene_->setOrigin(100, 0);
  scene_->moveFrom(0, 0, 0.5);
  velt_slide_set_get_image_cnt(5);
  Bytes buf(40 * 196);
  const uint64_t taken = Clocked([&] { EXPECT_EQ(fw6151_SlideEnrollReadImage(buf.data()), 0); });
  EXPECT_EQ(taken, 5u * 10u);
  const auto saved = Saved();
  ASSERT_EQ(saved.size(), 5u);
  for (size_t i = 0; i < saved.size(); ++i) {
    sim::FingerScene still(BundledPrint().data, BundledPrint().cols, BundledPrint().rows);
    still.setOrigin(100, 5.0 * static_cast<double>(i + 1));
    EXPECT_EQ(saved[i], still.window(40, 196, 0)) << i;
  }
}

TEST_F(Chip4Slide, ACaptureReadsOneBaseAndTheTrailersFrameCountPerImage) {
  SetUpChip4(64, 64);
  chip_.setBaseTrailer({0, 0, 0, 2, 0, 0, 0, 0});
  chip_.setBaseFrames(2);
  velt_slide_set_get_image_cnt(3);
  ClearLog();
  Bytes buf(2 * 64 * 64);
  EXPECT_EQ(fw6128_SlideEnrollReadImage(buf.data()), 0);
  const std::string calls = Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), 'B'), 1);
  // Three images of two frames each, 9 bursts a frame.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), 'W'), 3 * 2 * 9);
}

}  // namespace

}  // namespace slide_capture_test

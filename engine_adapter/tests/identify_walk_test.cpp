// Identification of real windows through hostmatcher's algorithm bridge, walked over the records as
// the engine walks them, compared with recorded values: for every record of every walk
// identify_image's result, match and update flag, the library's result code, the matcher's score
// and matched sub-template, the frame's figures, the match FAR level it leaves, update_template's
// result with the index it wrote, and the exported record (size and hash of the library's data)
// after a match.
//
// The walk is the engine's: per touch the sample gate (getImageQuality), then per record
// template_remove, template_import and identify_image with the same pixel buffer; the first match
// stops it, asks for update_template when the library qualifies it and rewrites the record
// (template_export) unless the update failed. The records are enrolled by the engine's road
// (enroll_image with the engine's sample count until EnrollMaxTemplates). Every touch is walked,
// those the gate refuses as well, so the library's answer to them is recorded too.
//
// Windows of FVC2002 DB3_B prints on both host window sizes (96 x 96 with the enhanced retry on,
// 40 x 196 with bad-pixel repair and the abnormal-frame test of its chip): genuine and impostor
// touches, touches walked twice, a touch with a bright strip (abnormal on 40 x 196) walked with
// abnormal detect mode 2 once (its count stays below the run that raises the match level), and a
// blank frame. The recorded values must stay bit for bit.
//
// To record them again (only when a change of results is intended and explained):
//   VX_IDENTIFY_WALK_RECORD=1 build/test/engine_adapter/hostmatcher_real_library_tests
//       --gtest_filter='*EveryRecordOfEveryWalkAsRecorded*'
// which writes engine_adapter/tests/data/identify_walk_<size>.txt in the source tree.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "state/vx_alg_infor.h"
#include "front/vx_enroll_results.h"
#include "front/vx_identify_image.h"
#include "front/vx_config.h"
#include "front/vx_match_results.h"
#include "front/vx_resources.h"
#include "front/vx_setters.h"
#include "front/vx_template_store.h"
#include "front/vx_template_update.h"
#include "image/vx_alloc.h"
#include "image/vx_test_hooks.h"
#include "quality/vx_frame_checks.h"
#include "tests/real_library_road.h"

namespace identify_walk_test {

using hmtest::Fnv1a;
using hmtest::Record;
using hmtest::TemplateData;

using hmtest::Placement;
constexpr const auto& kEnroll = hmtest::kEnrollPlacements;
const int kEnrolled[] = {101, 102, 103};

enum class Kind { Plain, BrightStrip, Blank };
struct Touch {
  const char* name;
  int finger, impression;
  Placement at;
  Kind kind;
  uint8_t abnormalMode;  // the abnormal-frame test's mode while this touch is walked
};
// Genuine touches of each enrolled finger (some far from the enrolled placement), impostors of
// fingers not enrolled, repeated touches (a second walk of the same pixels), a bright-strip touch
// and a white frame.
const Touch kTouches[] = {
    {"101_2 centre", 101, 2, {0, 0, 0}, Kind::Plain, 0},
    {"102_2 centre", 102, 2, {0, 0, 0}, Kind::Plain, 0},
    {"103_2 centre", 103, 2, {0, 0, 0}, Kind::Plain, 0},
    {"104_2 centre", 104, 2, {0, 0, 0}, Kind::Plain, 0},
    {"104_2 centre again", 104, 2, {0, 0, 0}, Kind::Plain, 0},
    {"105_2 centre", 105, 2, {0, 0, 0}, Kind::Plain, 0},
    {"101_3 shifted", 101, 3, {8, -6, 5}, Kind::Plain, 0},
    {"102_3 shifted", 102, 3, {-10, 12, -4}, Kind::Plain, 0},
    {"103_3 shifted", 103, 3, {14, 10, 6}, Kind::Plain, 0},
    {"106_2 shifted", 106, 2, {-12, -8, 3}, Kind::Plain, 0},
    {"107_2 centre", 107, 2, {0, 0, 0}, Kind::Plain, 0},
    {"101_2 centre again", 101, 2, {0, 0, 0}, Kind::Plain, 0},
    {"103_2 bright strip", 103, 2, {0, 0, 0}, Kind::BrightStrip, 2},
    {"103_2 centre, abnormal test on", 103, 2, {0, 0, 0}, Kind::Plain, 2},
    {"blank", 101, 2, {0, 0, 0}, Kind::Blank, 0},
    {"108_2 centre", 108, 2, {0, 0, 0}, Kind::Plain, 0},
};

class IdentifyWalkTest : public hmtest::RealLibraryRoadTest, public testing::WithParamInterface<int> {
 protected:
  uint8_t Cols() const { return GetParam() == 0 ? 96 : 40; }
  uint8_t Rows() const { return GetParam() == 0 ? 96 : 196; }
  std::string SizeName() const { return std::to_string(Cols()) + "x" + std::to_string(Rows()); }

  std::vector<uint8_t> Window(int finger, int impression, const Placement& p) {
    return hmtest::PrintTouch(finger, impression, Cols(), Rows(), p.dx, p.dy, p.degrees);
  }
  std::vector<uint8_t> TouchPixels(const Touch& t) {
    std::vector<uint8_t> w = Window(t.finger, t.impression, t.at);
    if (t.kind == Kind::Blank) std::fill(w.begin(), w.end(), 255);
    // The top 40 rows a flat bright strip: the 40 x 196 chip's abnormal-frame test flags it.
    if (t.kind == Kind::BrightStrip) std::fill(w.begin(), w.begin() + 40 * Cols(), uint8_t{215});
    return w;
  }

  // The engine's enrollment of the finger from impression 1, committed: its record.
  Record EnrollFinger(int finger) {
    std::vector<std::vector<uint8_t>> touches;
    for (const Placement& p : kEnroll) touches.push_back(Window(finger, 1, p));
    const Enrollment e = Enroll(touches);
    EXPECT_TRUE(e.complete()) << "finger " << finger << ": " << e.counted << " samples of " << e.wanted;
    Record record = Export();
    EndEnrollment();
    EXPECT_FALSE(record.empty());
    return record;
  }

  // template_remove, template_import and identify_image of the frame.
  Identified IdentifyOn(const Record& record, std::vector<uint8_t>& frame) {
    EXPECT_TRUE(Import(record));
    return Identify(frame);
  }

  // One touch walked over the records as the engine walks them; one line per record compared.
  void Walk(const Touch& t, std::vector<Record>& records, std::ostringstream& out) {
    velt_SetAbnormalImgDetectMode(t.abnormalMode);
    std::vector<uint8_t> pixels = TouchPixels(t);
    const std::vector<uint8_t> supplied = pixels;
    const Gate gate = Quality(pixels);
    out << "touch " << t.name << ": gate " << gate.rc << " info " << gate.result.acquired_info << " q "
        << gate.result.quality << " a " << gate.result.coverage << " c " << gate.result.humdity << "\n";
    for (size_t r = 0; r < records.size(); ++r) {
      const Identified id = IdentifyOn(records[r], pixels);
      EXPECT_EQ(pixels, supplied) << "the supplied frame is not written";
      uint8_t lq = 0, la = 0, lc = 0;
      velt_GetLastAreaQualityCond(&la, &lq, &lc);
      out << "  record " << r << ": rc " << id.rc << " match " << id.result.match_fid << " upd "
          << int{id.result.b_template_updated} << " code " << VxMatchRet() << " score " << velt_GetVerifyScore()
          << " sub " << velt_GetVerifyTemplateId() << " q " << int{lq} << " a " << int{la} << " c " << int{lc}
          << " far " << int{gAlgInfor.farLevel};
      if (id.matched()) {
        int update = 0;
        if (id.result.b_template_updated != 0) {
          update = algo_->update_template(algo_);
          out << " update " << update << " index " << velt_GetUpdateIndex();
        }
        if (update == 0) {
          records[r] = Export();
          const std::vector<uint8_t> data = TemplateData(records[r]);
          out << " export " << data.size() << " " << std::hex << Fnv1a(data) << std::dec;
        }
        out << "\n";
        return;
      }
      out << "\n";
    }
  }

  std::string GoldenPath() const { return std::string(HM_TEST_DATA_DIR) + "/identify_walk_" + SizeName() + ".txt"; }
};

TEST_P(IdentifyWalkTest, EveryRecordOfEveryWalkAsRecorded) {
  velt_SensorResourceDestroy();
  const uint32_t live = VxGetSafeAllocCount();
  ASSERT_EQ(Configure(Cols(), Rows()), 0);
  std::ostringstream out;
  std::vector<Record> records;
  for (int finger : kEnrolled) {
    records.push_back(EnrollFinger(finger));
    const std::vector<uint8_t> data = TemplateData(records.back());
    out << "enrolled " << finger << ": " << data.size() << " " << std::hex << Fnv1a(data) << std::dec << "\n";
  }
  // The walks start from a freshly configured library holding nothing but the records.
  ASSERT_EQ(Configure(Cols(), Rows()), 0);
  gVeltAbnormalImageCnt = 0;
  for (const Touch& t : kTouches) Walk(t, records, out);

  if (std::getenv("VX_IDENTIFY_WALK_RECORD") != nullptr) {
    std::ofstream(GoldenPath()) << out.str();
    GTEST_SKIP() << "recorded " << GoldenPath();
  }
  std::ifstream in(GoldenPath());
  ASSERT_TRUE(in.good()) << GoldenPath();
  std::stringstream golden;
  golden << in.rdbuf();
  // Line by line, so a difference names its touch and record.
  std::istringstream want(golden.str()), got(out.str());
  std::string w, g, touch;
  for (int line = 1; std::getline(want, w); ++line) {
    if (w.rfind("touch", 0) == 0) touch = w;
    ASSERT_TRUE(std::getline(got, g)) << "missing from line " << line;
    EXPECT_EQ(g, w) << "line " << line << " (" << touch << ")";
  }
  EXPECT_FALSE(std::getline(got, g)) << "more lines than recorded: " << g;

  velt_SensorResourceDestroy();
  EXPECT_EQ(VxGetSafeAllocCount(), live) << "every block back after destroy";
}

// What one touch's walk over several records does once: the extraction log lines come once per
// touch, while every record's answer is the one a fresh identification of the same frame gives
// (the sample gate before each record starts a new touch). A setter, a refused import of nothing
// new (the same templates identified twice) and an enrollment each start the work afresh.
TEST_P(IdentifyWalkTest, ATouchIsExtractedOncePerWalk) {
  ASSERT_EQ(Configure(Cols(), Rows()), 0);
  const Record record = EnrollFinger(101);
  const Touch touch{"104_2 shifted", 104, 2, {6, -4, 2}, Kind::Plain, 0};
  const std::vector<uint8_t> pixels = TouchPixels(touch);
  struct Answer {
    int rc;
    uint32_t match;
    int32_t code;
    uint32_t score;
    uint8_t quality, area, cond;
    bool operator==(const Answer&) const = default;
  };
  const auto answer = [](const Identified& id) {
    Answer a{id.rc, id.result.match_fid, VxMatchRet(), velt_GetVerifyScore(), 0, 0, 0};
    velt_GetLastAreaQualityCond(&a.area, &a.quality, &a.cond);
    return a;
  };
  const auto identify = [&](std::vector<uint8_t> frame) { return answer(IdentifyOn(record, frame)); };
  const auto extractions = [&] {
    size_t n = 0;
    for (const std::string& t : LogTexts()) n += t.find("VxGetTemplate...leave") != std::string::npos ? 1 : 0;
    return n;
  };
  constexpr int kRecords = 5;

  // Each record a new touch: the work done afresh every time.
  ASSERT_EQ(Configure(Cols(), Rows()), 0);
  std::vector<Answer> fresh;
  log_.Clear();
  for (int r = 0; r < kRecords; ++r) {
    std::vector<uint8_t> gated = pixels;
    Quality(gated);
    fresh.push_back(identify(pixels));
    ASSERT_EQ(fresh.back().rc, 0);
    ASSERT_EQ(fresh.back().match, 0u) << "an impostor";
  }
  const size_t perTouch = extractions() / kRecords;
  ASSERT_GE(perTouch, 1u);

  // One touch walked over the records: the same answers, the extraction made once.
  ASSERT_EQ(Configure(Cols(), Rows()), 0);
  log_.Clear();
  for (int r = 0; r < kRecords; ++r) EXPECT_EQ(identify(pixels), fresh[r]) << "record " << r;
  EXPECT_EQ(extractions(), perTouch);

  // A setter (the same value) drops the kept work; so does an identification without an import.
  log_.Clear();
  velt_SetImageVerifyQualityScore(gVeltConfigInfo->verifyQualityScore);
  EXPECT_EQ(identify(pixels), fresh[0]);
  EXPECT_EQ(extractions(), perTouch);
  log_.Clear();
  std::vector<uint8_t> again = pixels;
  EXPECT_EQ(answer(Identify(again)), fresh[0]);
  EXPECT_EQ(extractions(), perTouch) << "the same templates again: a new touch";
  // Other pixels are another touch.
  log_.Clear();
  std::vector<uint8_t> other = pixels;
  other[other.size() / 2] ^= 1;
  identify(other);
  EXPECT_EQ(extractions(), perTouch);
  // An enrollment in between: the next identification extracts again.
  log_.Clear();
  identify(other);
  EXPECT_EQ(extractions(), 0u) << "the next record of the same touch";
  Enroll({pixels});
  EndEnrollment();
  log_.Clear();
  identify(other);
  EXPECT_EQ(extractions(), perTouch);
  // A frame handed over in one of the library's own frame buffers is never kept.
  uint8_t* own = g_fp_image_buf->g_fpImageBufReserve2;
  log_.Clear();
  for (int r = 0; r < 2; ++r) {
    std::memcpy(own, pixels.data(), pixels.size());
    ASSERT_TRUE(Import(record));
    engine_image image{Cols(), Rows(), 0, own};
    Identified id;
    id.rc = algo_->identify_image(algo_, &image, 1, &id.result);
    EXPECT_EQ(answer(id), fresh[0]);
  }
  EXPECT_EQ(extractions(), 2 * perTouch);
}

// A later record of a touch works from the kept work; a block refused there (each of them, one at a
// time) ends that record cleanly: out of memory (-1) or a no-match code, never a match of an
// impostor, and the next record still gets its answer. Everything goes back at destroy. (The
// automatic levels move with each failed comparison, so the code is not compared exactly.)
TEST_P(IdentifyWalkTest, RefusedBlocksOnALaterRecordFailCleanly) {
  // 96 x 96 replays the enhanced retry as well; a replayed repair (40 x 196) takes no block.
  if (Cols() != 96) GTEST_SKIP() << "the 96 x 96 walk replays every kind of kept work that takes blocks";
  velt_SensorResourceDestroy();
  const uint32_t live = VxGetSafeAllocCount();
  ASSERT_EQ(Configure(Cols(), Rows()), 0);
  const Record record = EnrollFinger(101);
  ASSERT_EQ(Configure(Cols(), Rows()), 0);
  std::vector<uint8_t> pixels = TouchPixels({"104_2 shifted", 104, 2, {6, -4, 2}, Kind::Plain, 0});
  bool fired = false;
  const auto identify = [&](uint32_t failAt) {
    EXPECT_TRUE(Import(record));
    VxTestFailNthAlloc(failAt);
    const Identified id = Identify(pixels);
    fired = VxTestAllocFaultFired();
    VxTestFailNthAlloc(0);
    return id;
  };
  const Identified answer = identify(0);
  ASSERT_EQ(answer.rc, 0) << "no system error";
  ASSERT_FALSE(answer.matched()) << "an impostor";
  int faults = 0;
  for (uint32_t k = 1; k < 2000; ++k) {
    const Identified id = identify(k);
    if (!fired) break;
    ++faults;
    EXPECT_TRUE(id.rc == 0 || id.rc == -1) << "block " << k;
    EXPECT_FALSE(id.matched()) << "block " << k;
    EXPECT_EQ(id.result.match_fid, 0u) << "block " << k;
  }
  EXPECT_GT(faults, 5);
  const Identified after = identify(0);
  EXPECT_FALSE(after.matched());
  EXPECT_EQ(after.rc, 0) << "no refusal without a fault";
  velt_SensorResourceDestroy();
  EXPECT_EQ(VxGetSafeAllocCount(), live);
}

// An abnormal touch counts once however many records its walk compares, so one touch against many
// fingers no longer reaches the run of five that raises the match level half way through the
// walk; five abnormal touches in a row still do.
TEST_P(IdentifyWalkTest, AnAbnormalTouchCountsOnce) {
  if (Cols() != 40) GTEST_SKIP() << "the abnormal-frame test answers only on the 40 x 196 chip";
  ASSERT_EQ(Configure(Cols(), Rows()), 0);
  std::vector<Record> records(6, EnrollFinger(101));
  ASSERT_EQ(Configure(Cols(), Rows()), 0);
  ASSERT_EQ(gAlgInfor.adjustMatch, 1);
  const uint8_t base = gAlgInfor.farLevel;
  ASSERT_NE(gAutoMatchLevel.upperMatchLevel, base);
  gVeltAbnormalImageCnt = 0;
  const Touch strip{"104_2 bright strip", 104, 2, {0, 0, 0}, Kind::BrightStrip, 1};
  std::ostringstream ignored;
  for (uint32_t touch = 1; touch <= 5; ++touch) {
    Walk(strip, records, ignored);
    EXPECT_EQ(gVeltAbnormalImageCnt, touch);
    EXPECT_EQ(gAlgInfor.farLevel, touch < 5 ? base : gAutoMatchLevel.upperMatchLevel) << "touch " << touch;
  }
  // A normal touch restarts the count.
  Walk({"104_2 centre", 104, 2, {0, 0, 0}, Kind::Plain, 1}, records, ignored);
  EXPECT_EQ(gVeltAbnormalImageCnt, 0u);
  gVeltAbnormalImageCnt = 0;
}

// The bright-strip touch is an abnormal frame on the 40 x 196 chip and a normal one elsewhere; the
// touches the walks above use are what they are meant to be.
TEST_P(IdentifyWalkTest, TheTouchesAreWhatTheyAreMeantToBe) {
  ASSERT_EQ(Configure(Cols(), Rows()), 0);
  for (const Touch& t : kTouches) {
    std::vector<uint8_t> pixels = TouchPixels(t);
    const int32_t deviation = VxCalcVerticalDeviation(pixels.data(), Rows(), Cols());
    EXPECT_EQ(deviation != 0, t.kind == Kind::BrightStrip && Cols() == 40) << t.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, IdentifyWalkTest, testing::Values(0, 1), [](const auto& info) {
  return info.param == 0 ? std::string("96x96") : std::string("40x196");
});

}  // namespace identify_walk_test

// One finger used for a long time through hostmatcher's algorithm bridge, compared with recorded
// values: hundreds of genuine touches (and an impostor every tenth), each handled as the engine
// handles a touch between two others: the sample gate, template_remove and template_import of the
// stored record, identify_image, update_template when the library qualifies the match, and the
// record rewritten by template_export unless the update failed. Every step records the library's
// answer (result, match and update flag, code, score, matched sub-template), the update's result
// with the index and rule it used, the finger's sub-template count and coverage, every
// sub-template's coverage gain (as a hash), and the size and hash of the exported data.
//
// The template grows to the configured 96 sub-templates and is then refreshed by replacements, so
// the sequence reaches the state a template is in after months of use. Both host window sizes
// (96 x 96 with the general settings, 40 x 196 with its own), touches cut from impressions 2 and 3
// of the bundled FVC2002 DB3_B finger 101 (impression 1 enrolls it; impostors from finger 102).
//
// The recorded values must stay bit for bit. All 600 steps take minutes under the sanitizers, so a
// test run walks the first kCheckedSteps (160: the template reaches 96 sub-templates near step 92,
// then replacements by the static and dynamic rules follow); VX_LONG_USE_ALL=1 walks and checks all
// of them (about 20 s per window size in a Release build).
// To record them again (only when a change of results is intended and explained), in any build:
//   VX_LONG_USE_RECORD=1 build/rel/engine_adapter/hostmatcher_real_library_tests
//       --gtest_filter='*LongUse*'
// which writes engine_adapter/tests/data/long_use_<size>.txt in the source tree.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "front/vx_match_results.h"
#include "front/vx_template_update.h"
#include "match/vx_sub_template.h"
#include "tests/real_library_road.h"

namespace long_use_test {

using hmtest::Fnv1a;
using hmtest::Placement;
using hmtest::Record;
using hmtest::TemplateData;

constexpr int kRecordedSteps = 600;
constexpr int kCheckedSteps = 160;

// The step's touch: finger 101 (impression 2 or 3) at a placement drawn from a fixed sequence, or
// finger 102 on every tenth step.
struct Touch {
  int finger, impression;
  Placement at;
};
Touch TouchOf(int step) {
  const Placement at = hmtest::DrawnPlacement(2654435761u, step, 28, 10);
  if (step % 10 == 9) return {102, 2 + step / 10 % 2, at};
  return {101, 2 + step % 2, at};
}

class LongUseTest : public hmtest::RealLibraryRoadTest, public testing::WithParamInterface<int> {
 protected:
  uint8_t Cols() const { return GetParam() == 0 ? 96 : 40; }
  uint8_t Rows() const { return GetParam() == 0 ? 96 : 196; }
  std::string SizeName() const { return std::to_string(Cols()) + "x" + std::to_string(Rows()); }
  std::string GoldenPath() const { return std::string(HM_TEST_DATA_DIR) + "/long_use_" + SizeName() + ".txt"; }

  // One touch as the engine handles it with one stored record; one line.
  std::string Step(int step, Record& record) {
    const Touch t = TouchOf(step);
    std::vector<uint8_t> pixels = Window(t.finger, t.impression, t.at);
    std::ostringstream out;
    out << step << " " << t.finger << "_" << t.impression << " " << t.at.dx << "," << t.at.dy << "," << t.at.degrees;
    const Gate gate = Quality(pixels);
    out << " gate " << gate.rc << " " << gate.result.acquired_info << " q " << gate.result.quality << " a "
        << gate.result.coverage << " c " << gate.result.humdity;
    if (!Import(record)) {
      out << " import refused";
      return out.str();
    }
    const Identified id = Identify(pixels);
    out << " | rc " << id.rc << " match " << id.result.match_fid << " upd " << int{id.result.b_template_updated}
        << " code " << VxMatchRet() << " score " << velt_GetVerifyScore() << " sub " << velt_GetVerifyTemplateId();
    if (!id.matched()) return out.str();
    int update = 0;
    if (id.result.b_template_updated != 0) {
      update = algo_->update_template(algo_);
      out << " | update " << update << " index " << velt_GetUpdateIndex() << " rule " << int{gVeltUpdateCondition};
    }
    const ST_VeltEnrollTemplate* finger = gEnrolledTemplate[0];
    std::vector<uint8_t> gains;
    for (uint32_t i = 0; i < finger->currentSubtemplatesNum; ++i) {
      gains.push_back(static_cast<uint8_t>(finger->subtemplates[i].coverageShare));
      gains.push_back(static_cast<uint8_t>(finger->subtemplates[i].coverageShare >> 8));
    }
    out << " | subs " << finger->currentSubtemplatesNum << " coverage " << finger->coverage << " gains " << std::hex
        << Fnv1a(gains) << std::dec;
    if (update == 0) {
      record = Export();
      const std::vector<uint8_t> data = TemplateData(record);
      out << " | export " << data.size() << " " << std::hex << Fnv1a(data) << std::dec;
    }
    return out.str();
  }
};

TEST_P(LongUseTest, EveryStepOfALongUseAsRecorded) {
  const bool recording = std::getenv("VX_LONG_USE_RECORD") != nullptr;
  const int steps = recording || std::getenv("VX_LONG_USE_ALL") != nullptr ? kRecordedSteps : kCheckedSteps;
  ASSERT_EQ(Configure(Cols(), Rows()), 0);
  Record record = EnrollFromFirstImpression(101);
  ASSERT_FALSE(record.empty());
  std::ostringstream got;
  {
    const std::vector<uint8_t> data = TemplateData(record);
    got << "enrolled " << data.size() << " " << std::hex << Fnv1a(data) << std::dec << "\n";
  }
  // The touches start from a freshly configured library holding nothing but the record.
  ASSERT_EQ(Configure(Cols(), Rows()), 0);
  log_.Clear();
  for (int step = 0; step < steps; ++step) {
    got << Step(step, record) << "\n";
    log_.Clear();  // hundreds of touches' lines are not needed
  }

  if (recording) {
    std::ofstream(GoldenPath()) << got.str();
    GTEST_SKIP() << "recorded " << GoldenPath();
  }
  hmtest::ExpectAsRecorded(got.str(), GoldenPath(), false);
}

INSTANTIATE_TEST_SUITE_P(HostSizes, LongUseTest, testing::Values(0, 1),
                         [](const testing::TestParamInfo<int>& p) { return p.param == 0 ? "w96x96" : "w40x196"; });

}  // namespace long_use_test

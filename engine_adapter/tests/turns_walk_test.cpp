// Several fingers taking turns through hostmatcher's algorithm bridge, compared with recorded values.
// The template update's coverage refresh works out, after each replacement, what the sub-templates
// linked to each later one cover of it; the host exports, removes and imports a finger's template at
// every touch, and the fingers' templates follow one another through the library's one slot. Four
// fingers (DB3_B 101-104, each enrolled from impression 1) are touched in turn with impressions 2 and 3
// at placements drawn from a fixed sequence, an impostor (finger 105) every seventh step; each touch
// walks the records in order as the engine does (template_remove and template_import, identify_image
// until one matches), updates the matched record when the library asks and writes it back by
// template_export. The finger keeps at most kMaxSubtemplates sub-templates so that replacements (and
// the refresh) start within a few touches.
//
// Every step records the walk's answer (record matched, score, matched sub-template), the update's
// result with the index and rule it used, and the size and FNV-1a of the record written back. The
// values were recorded with the refresh that unioned every link's whole overlap (each kept between
// touches in a memo of overlap sets) and must stay bit for bit. To record them again (only when a
// change of results is intended and explained):
//   VX_TURNS_WALK_RECORD=1 build/rel/engine_adapter/hostmatcher_real_library_tests
//       --gtest_filter='*TurnsWalk*'
// which writes engine_adapter/tests/data/turns_walk_<size>.txt in the source tree.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "front/vx_match_results.h"
#include "front/vx_setters.h"
#include "front/vx_template_update.h"
#include "match/vx_sub_template.h"
#include "tests/real_library_road.h"

namespace turns_walk_test {

using hmtest::Fnv1a;
using hmtest::Placement;
using hmtest::Record;
using hmtest::TemplateData;

constexpr int kFingers = 4;
constexpr int kSteps = 120;
constexpr uint32_t kMaxSubtemplates = 24;

struct Touch {
  int finger, impression;
  Placement at;
};
Touch TouchOf(int step) {
  const Placement at = hmtest::DrawnPlacement(2246822519u, step, 24, 8);
  if (step % 7 == 6) return {105, 2, at};
  return {101 + step % kFingers, 2 + step / kFingers % 2, at};
}

class TurnsWalkTest : public hmtest::RealLibraryRoadTest, public testing::WithParamInterface<int> {
 protected:
  uint8_t Cols() const { return GetParam() == 0 ? 96 : 40; }
  uint8_t Rows() const { return GetParam() == 0 ? 96 : 196; }
  std::string GoldenPath() const {
    return std::string(HM_TEST_DATA_DIR) + "/turns_walk_" + std::to_string(Cols()) + "x" + std::to_string(Rows()) +
           ".txt";
  }
  // One touch walked over the records; one line.
  std::string Step(int step, std::vector<Record>& records) {
    const Touch t = TouchOf(step);
    std::vector<uint8_t> pixels = Window(t.finger, t.impression, t.at);
    std::ostringstream out;
    out << step << " " << t.finger << "_" << t.impression;
    const Gate gate = Quality(pixels);
    out << " gate " << gate.rc << " " << gate.result.acquired_info;
    if (!gate.passed()) return out.str();
    size_t r = 0;
    Identified id;
    for (; r < records.size(); ++r) {
      if (!Import(records[r])) return out.str() + " import refused";
      id = Identify(pixels);
      if (id.matched()) break;
    }
    if (r == records.size()) return out.str() + " no match";
    out << " | record " << r << " upd " << int{id.result.b_template_updated} << " score " << velt_GetVerifyScore()
        << " sub " << velt_GetVerifyTemplateId();
    int update = 0;
    if (id.result.b_template_updated != 0) {
      update = algo_->update_template(algo_);
      out << " | update " << update << " index " << velt_GetUpdateIndex() << " rule " << int{gVeltUpdateCondition};
    }
    if (update == 0) {
      records[r] = Export();
      const std::vector<uint8_t> data = TemplateData(records[r]);
      out << " | subs " << gEnrolledTemplate[0]->currentSubtemplatesNum << " export " << data.size() << " " << std::hex
          << Fnv1a(data) << std::dec;
    }
    return out.str();
  }
};

TEST_P(TurnsWalkTest, FingersTakingTurnsGiveTheRecordedResults) {
  const bool recording = std::getenv("VX_TURNS_WALK_RECORD") != nullptr;
  ASSERT_EQ(Configure(Cols(), Rows()), 0);
  std::vector<Record> records;
  std::ostringstream got;
  for (int f = 0; f < kFingers; ++f) {
    records.push_back(EnrollFromFirstImpression(101 + f));
    ASSERT_FALSE(records.back().empty());
    got << "enrolled " << 101 + f << " " << std::hex << Fnv1a(TemplateData(records.back())) << std::dec << "\n";
  }
  ASSERT_EQ(Configure(Cols(), Rows()), 0);
  velt_SetFpAlgMaxTpl(kMaxSubtemplates);
  log_.Clear();
  for (int step = 0; step < kSteps; ++step) {
    got << Step(step, records) << "\n";
    log_.Clear();
  }
  if (recording) {
    std::ofstream(GoldenPath()) << got.str();
    GTEST_SKIP() << "recorded " << GoldenPath();
  }
  hmtest::ExpectAsRecorded(got.str(), GoldenPath(), true);
}

INSTANTIATE_TEST_SUITE_P(HostSizes, TurnsWalkTest, testing::Values(0, 1),
                         [](const testing::TestParamInfo<int>& p) { return p.param == 0 ? "w96x96" : "w40x196"; });

}  // namespace turns_walk_test

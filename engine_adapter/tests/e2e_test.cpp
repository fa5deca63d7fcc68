// The library end to end, driven through hostmatcher's algorithm bridge as the engine drives it, on
// windows of real prints (FVC2002 DB3_B fingers 101-108) with the real extraction and matcher: each
// finger enrolled by the engine's road (the quality gate, enroll_image with the engine's sample
// count until EnrollMaxTemplates) and exported into a record of its own; every window the
// enrollment took matches again on its own record; windows of other impressions identified through
// the engine's loop over the records (template_remove, template_import, identify_image; on a match
// update_template when it qualifies and the record rewritten unless the update failed); a long
// genuine run that fills a template and replaces.
//
// Enrolling a finger is the costly step, so each finger is enrolled once per sensor set and
// executable (in a freshly configured library, so the record does not depend on which cases ran
// before) and the cases share the record and the windows it took; every case then starts its
// checks from a freshly configured library.
#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "front/vx_resources.h"
#include "front/vx_setters.h"
#include "match/vx_sub_template.h"
#include "front/vx_template_store.h"
#include "front/vx_template_update.h"
#include "image/vx_alloc.h"
#include "tests/real_library_road.h"

namespace e2e_test {

using hmtest::Record;

constexpr int kFirstFinger = 101, kFingers = 8;

using hmtest::Placement;
constexpr const auto& kEnroll = hmtest::kEnrollPlacements;
// Held-out placements on the other impressions.
const Placement kHeldOut[] = {{0, 0, 0}, {8, -6, 5}};
// Placements used per impression: both on impression 2 of fingers 101-104, the first elsewhere.
size_t HeldOutPlacements(int finger, int impression) { return finger <= 104 && impression == 2 ? 2 : 1; }

struct SensorSet {
  uint8_t cols, rows;
};
const SensorSet kSensorSets[] = {{96, 96}, {40, 196}};
std::string SensorName(const SensorSet& s) { return std::to_string(s.cols) + "x" + std::to_string(s.rows); }
void PrintTo(const SensorSet& s, std::ostream* os) { *os << SensorName(s); }

// A window the enrollment took, and whether the forced call stored it.
struct TakenWindow {
  std::vector<uint8_t> pixels;
  bool forced = false;
};
struct EnrolledFinger {
  Record record;
  std::vector<TakenWindow> taken;
};

class EndToEnd : public hmtest::RealLibraryRoadTest {
 protected:
  void Start(const SensorSet& sensor) {
    sensor_ = sensor;
    velt_SensorResourceDestroy();
    liveAtStart_ = VxGetSafeAllocCount();
    ASSERT_EQ(Configure(sensor_.cols, sensor_.rows), 0);
  }

  std::vector<uint8_t> Window(int finger, int impression, const Placement& p) const {
    return hmtest::PrintTouch(finger, impression, sensor_.cols, sensor_.rows, p.dx, p.dy, p.degrees);
  }

  // The finger enrolled on this sensor set, shared by every case of the executable; the library
  // is configured afresh when the enrollment had to run.
  const EnrolledFinger& Enrolled(int finger) {
    static std::map<std::tuple<uint8_t, uint8_t, int>, EnrolledFinger> enrolled;
    const auto key = std::make_tuple(sensor_.cols, sensor_.rows, finger);
    auto it = enrolled.find(key);
    if (it == enrolled.end()) {
      EXPECT_EQ(Configure(sensor_.cols, sensor_.rows), 0);
      EnrolledFinger e = EnrollFinger(finger);
      EXPECT_EQ(Configure(sensor_.cols, sensor_.rows), 0);
      it = enrolled.emplace(key, std::move(e)).first;
    }
    return it->second;
  }

  // The engine's enrollment of one finger: windows offered until the engine has its samples (or the
  // touches run out), the record exported as the engine commits it.
  EnrolledFinger EnrollFinger(int finger) {
    std::vector<std::vector<uint8_t>> touches;
    for (const Placement& p : kEnroll) touches.push_back(Window(finger, 1, p));
    const Enrollment e = Enroll(touches);
    // A finger whose touches run out keeps what they gave (finger 105's impression 1 is mostly below
    // the enrollment gate); the engine would ask for more touches.
    if (!e.complete()) std::printf("finger %d: %u samples of %u\n", finger, e.counted, e.wanted);
    // The window each written position holds: the last one stored there (a forced sample's position
    // is taken again by the next sample).
    std::map<uint8_t, const Offer*> held;
    for (const Offer& o : e.offers)
      if (o.stored) held[o.position] = &o;
    EnrolledFinger out;
    for (const auto& [position, o] : held) out.taken.push_back({touches[o->touch], !o->normal});
    out.record = Export();
    EndEnrollment();
    return out;
  }

  // The engine's identification loop over the records: the index of the matching record or -1.
  int IdentifyThroughRecords(std::vector<Record>& records, const std::vector<uint8_t>& window) {
    for (size_t r = 0; r < records.size(); ++r) {
      EXPECT_TRUE(Import(records[r])) << "record " << r;
      std::vector<uint8_t> image = window;
      const Identified id = Identify(image);
      EXPECT_EQ(id.rc, 0) << "no system error on record " << r;
      if (!id.matched()) continue;
      EXPECT_EQ(id.result.match_fid, 1u);
      bool failed = false;
      if (id.result.b_template_updated != 0) {
        failed = algo_->update_template(algo_) != 0;
        ++updatesTried_;
        updatesDone_ += failed ? 0 : 1;
      }
      if (!failed) {
        records[r] = Export();
        const Record again = records[r];
        EXPECT_TRUE(Import(again));
        EXPECT_EQ(Export(), again) << "the rewritten record imports and exports byte for byte";
      }
      return static_cast<int>(r);
    }
    return -1;
  }

  void ExpectEverythingReleased() {
    algo_->algo_deinit(algo_);
    EXPECT_EQ(VxGetSafeAllocCount(), liveAtStart_) << "every block back after destroy";
  }

  SensorSet sensor_{};
  uint32_t liveAtStart_ = 0;
  uint32_t updatesTried_ = 0, updatesDone_ = 0;
};

class LibraryEndToEndTest : public EndToEnd, public testing::WithParamInterface<SensorSet> {
 protected:
  void SetUp() override {
    EndToEnd::SetUp();
    Start(GetParam());
  }
};

// The enrolled fingers of one sensor set, in groups of four so each case stays short.
constexpr int kGroupSize = 4;
class EnrolledWindowsTest : public EndToEnd, public testing::WithParamInterface<std::tuple<SensorSet, int>> {
 protected:
  void SetUp() override {
    EndToEnd::SetUp();
    Start(std::get<0>(GetParam()));
  }
  int GroupFirst() const { return kFirstFinger + std::get<1>(GetParam()) * kGroupSize; }
};

// Exact checks on each finger's own record: every window the enrollment took (by the normal or
// the forced call) matches through the engine's loop, a blank frame is refused, nothing matches
// once the finger is deleted, and the record re-imports byte for byte.
TEST_P(EnrolledWindowsTest, EveryTakenWindowMatchesItsOwnRecord) {
  const std::vector<uint8_t> blank(static_cast<size_t>(sensor_.cols) * sensor_.rows, 255);
  for (int finger = GroupFirst(); finger < GroupFirst() + kGroupSize; ++finger) {
    SCOPED_TRACE(finger);
    const EnrolledFinger& e = Enrolled(finger);
    ASSERT_FALSE(e.taken.empty());
    ASSERT_FALSE(e.record.empty());
    ASSERT_TRUE(Import(e.record));
    EXPECT_EQ(Export(), e.record) << "the record re-imports byte for byte";

    for (size_t k = 0; k < e.taken.size(); ++k) {
      SCOPED_TRACE(testing::Message() << "taken window " << k << (e.taken[k].forced ? " (forced)" : ""));
      ASSERT_TRUE(Import(e.record));
      std::vector<uint8_t> image = e.taken[k].pixels;
      const Identified id = Identify(image);
      EXPECT_TRUE(id.matched()) << "a taken window matches its record";
      EXPECT_EQ(id.result.match_fid, 1u);
    }

    ASSERT_TRUE(Import(e.record));
    std::vector<uint8_t> white = blank;
    const Identified refused = Identify(white);
    EXPECT_EQ(refused.rc, 0);
    EXPECT_FALSE(refused.matched()) << "a blank frame is refused";
    ASSERT_EQ(algo_->template_remove(algo_), 0);
    for (size_t k = 0; k < e.taken.size(); ++k) {
      std::vector<uint8_t> image = e.taken[k].pixels;
      const Identified id = Identify(image);
      EXPECT_FALSE(id.matched()) << "nothing matches a deleted finger (window " << k << ")";
      EXPECT_EQ(id.result.match_fid, 0u);
    }
  }
  ExpectEverythingReleased();
}

// Held-out windows of the other impressions through the engine's loop, in one sequence per
// sensor set (the automatic levels carry from one identification to the next).
TEST_P(LibraryEndToEndTest, HeldOutWindowsThroughTheAdapterLoop) {
  std::vector<Record> records;
  for (int f = 0; f < kFingers; ++f) records.push_back(Enrolled(kFirstFinger + f).record);

  uint32_t genuine = 0, genuineTrials = 0, impostor = 0, impostorTrials = 0;
  for (int f = 0; f < kFingers; ++f) {
    const int finger = kFirstFinger + f;
    for (int impression : {2, 3}) {
      if (impression == 3 && finger > 104) continue;  // impression 3 is bundled for 101-104 only
      for (size_t k = 0; k < HeldOutPlacements(finger, impression); ++k) {
        const std::vector<uint8_t> w = Window(finger, impression, kHeldOut[k]);
        // Genuine: the finger's own record alone; impostor: every other record.
        std::vector<Record> own{records[f]};
        ++genuineTrials;
        if (IdentifyThroughRecords(own, w) == 0) {
          ++genuine;
          records[f] = own[0];
        }
        for (int o = 0; o < kFingers; ++o) {
          if (o == f) continue;
          std::vector<Record> one{records[o]};
          ++impostorTrials;
          if (IdentifyThroughRecords(one, w) == 0) ++impostor;
        }
      }
    }
  }
  std::printf("%s: genuine %u of %u (%.1f %%), impostor %u of %u, updates %u of %u\n", SensorName(sensor_).c_str(),
              genuine, genuineTrials, 100.0 * genuine / genuineTrials, impostor, impostorTrials, updatesDone_,
              updatesTried_);
  EXPECT_EQ(impostor, 0u) << "no impostor match at the engine's levels";
  // The matcher with the rule tables it has accepts 56 % (96 x 96) and 69 % (40 x 196) of these
  // held-out windows; the floor guards that level.
  EXPECT_GE(genuine * 100, genuineTrials * 50) << "genuine acceptance";
  ExpectEverythingReleased();
}

TEST_P(LibraryEndToEndTest, GenuineRunFillsTheTemplateThenReplaces) {
  std::vector<Record> record{Enrolled(kFirstFinger).record};
  ASSERT_TRUE(Import(record[0]));
  const uint16_t enrolled = gEnrolledTemplate[0]->currentSubtemplatesNum;
  // A lower limit brings the replacement rules within a short run.
  const uint32_t limit = enrolled + 2u;
  velt_SetFpAlgMaxTpl(limit);
  uint32_t matches = 0, replacements = 0;
  size_t countAtEnd = 0;
  for (int impression : {2, 3, 1}) {
    for (const Placement& p : kEnroll) {
      if (replacements >= 2) break;
      const uint32_t before = updatesDone_;
      if (IdentifyThroughRecords(record, Window(kFirstFinger, impression, p)) != 0) continue;
      ++matches;
      ASSERT_LE(record[0].size(), kTemplateBlobSize);
      ASSERT_TRUE(Import(record[0]));
      countAtEnd = gEnrolledTemplate[0]->currentSubtemplatesNum;
      EXPECT_LE(countAtEnd, limit);
      if (updatesDone_ > before && gVeltUpdateCondition >= 2) ++replacements;
    }
  }
  std::printf("%s: %u genuine matches, %u updates of %u, %u replacements, %zu sub-templates (limit %u)\n",
              SensorName(sensor_).c_str(), matches, updatesDone_, updatesTried_, replacements, countAtEnd, limit);
  EXPECT_EQ(countAtEnd, limit) << "the template grew until full";
  EXPECT_GE(replacements, 1u) << "then updates replaced";
  ExpectEverythingReleased();
}

INSTANTIATE_TEST_SUITE_P(Sensors, LibraryEndToEndTest, testing::ValuesIn(kSensorSets),
                         [](const auto& info) { return SensorName(info.param); });

INSTANTIATE_TEST_SUITE_P(Sensors, EnrolledWindowsTest,
                         testing::Combine(testing::ValuesIn(kSensorSets), testing::Range(0, kFingers / kGroupSize)),
                         [](const auto& info) {
                           const int first = kFirstFinger + std::get<1>(info.param) * kGroupSize;
                           return SensorName(std::get<0>(info.param)) + "_fingers" + std::to_string(first) + "to" +
                                  std::to_string(first + kGroupSize - 1);
                         });

}  // namespace e2e_test

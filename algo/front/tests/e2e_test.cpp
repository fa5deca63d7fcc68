// The library end to end, driven as the host engine adapter drives it, on windows of real prints
// (FVC2002 DB3_B fingers 101-108) with the real extraction and matcher: each finger enrolled into
// slot 0 by the adapter's road and exported into a record of its own; every window the enrollment
// took matches again on its own record; windows of other impressions identified through the
// adapter's loop over the records (delete, import, reset, identify; on a match the update when it
// qualifies and the record rewritten unless the update failed); a long genuine run that fills a
// template and replaces.
//
// Enrolling a finger is the costly step, so each finger is enrolled once per sensor set and
// executable (in a freshly configured library, so the record does not depend on which cases ran
// before) and the cases share the record and the windows it took; every case then starts its
// checks from a freshly configured library.
#include <cstdio>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "front/vx_config.h"
#include "front/vx_enroll_image.h"
#include "front/vx_identify_image.h"
#include "front/vx_match_results.h"
#include "front/vx_resources.h"
#include "front/vx_setters.h"
#include "front/vx_sub_template.h"
#include "front/vx_template_data.h"
#include "front/vx_template_store.h"
#include "front/vx_template_update.h"
#include "image/vx_alloc.h"
#include "test_support/vx_adapter_sequence.h"
#include "test_support/vx_print_windows.h"

namespace e2e_test {

using vxtest::Plane;

constexpr uint32_t kRecordBound = 0x100000 - 8;  // the adapter's template blob less its header
constexpr uint32_t kSamplesWanted = 12;
constexpr int kFirstFinger = 101, kFingers = 8;

struct Placement {
  float dx, dy, degrees;
};
// Enrollment placements on impression 1, as a user's successive touches.
const Placement kEnroll[] = {
    {0, 0, 0},     {10, -8, 4},   {-12, 10, -6}, {6, 14, 8},    {-8, -10, 3},  {14, -4, -3},
    {-10, -14, -4}, {-16, 4, 6},  {4, 18, -8},   {12, 8, 5},    {20, -16, -3}, {-6, -18, 7},
    {18, 12, 2},   {-20, 0, -2},
};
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
  std::vector<uint8_t> record;
  std::vector<TakenWindow> taken;
};

const Plane<uint8_t>& Print(int finger, int impression) {
  static std::map<std::pair<int, int>, Plane<uint8_t>> prints;
  auto it = prints.find({finger, impression});
  if (it == prints.end()) {
    const std::string name =
        "fingerprints/fvc2002-db3b/" + std::to_string(finger) + "_" + std::to_string(impression) + ".bmp";
    it = prints.emplace(std::make_pair(finger, impression), vxtest::LoadFingerprint(name)).first;
  }
  return it->second;
}

class EndToEnd : public vxtest::ConfiguredLibraryTest {
 protected:
  void Start(const SensorSet& sensor) {
    sensor_ = sensor;
    velt_SensorResourceDestroy();
    liveAtStart_ = VxGetSafeAllocCount();
    ASSERT_EQ(Configure(sensor_.cols, sensor_.rows), 0);
    blob_.assign(0x100000, 0);
  }

  std::vector<uint8_t> Window(int finger, int impression, const Placement& p) const {
    const Plane<uint8_t>& print = Print(finger, impression);
    return vxtest::PrintWindow(print, sensor_.rows, sensor_.cols, print.cols / 2.0f + p.dx, print.rows / 2.0f + p.dy,
                               p.degrees)
        .data;
  }

  // Slot 0 exported the way the adapter stores a record.
  std::vector<uint8_t> Export() {
    uint8_t type = 0;
    uint32_t size = 0;
    EXPECT_EQ(velt_GetTplDataWithin(0, &type, &size, blob_.data(), kRecordBound), 0);
    EXPECT_LE(size, kRecordBound);
    return {blob_.begin(), blob_.begin() + size};
  }
  bool Import(const std::vector<uint8_t>& record) {
    velt_DelFinger(0);
    return velt_IniAlgTplData(0, 'y', static_cast<uint32_t>(record.size()), record.data()) == 0;
  }

  // The finger enrolled on this sensor set, shared by every case of the executable; the library
  // is configured afresh when the enrollment had to run.
  const EnrolledFinger& Enrolled(int finger) {
    static std::map<std::tuple<uint8_t, uint8_t, int>, EnrolledFinger> enrolled;
    const auto key = std::make_tuple(sensor_.cols, sensor_.rows, finger);
    auto it = enrolled.find(key);
    if (it == enrolled.end()) {
      EXPECT_EQ(Configure(sensor_.cols, sensor_.rows), 0);
      EnrolledFinger e;
      e.taken = Enroll(finger);
      e.record = Export();
      EXPECT_EQ(Configure(sensor_.cols, sensor_.rows), 0);
      it = enrolled.emplace(key, std::move(e)).first;
    }
    return it->second;
  }

  // The adapter's enrollment of one finger: windows offered until 12 samples are stored (by the
  // normal call or the forced one).
  std::vector<TakenWindow> Enroll(int finger) {
    velt_DelFinger(0);
    vxtest::AdapterEnrollment adapter(vxtest::AdapterSettings::ForSensor(sensor_.cols, sensor_.rows));
    std::vector<TakenWindow> taken;
    uint32_t sample = 0;
    for (const Placement& p : kEnroll) {
      if (adapter.PositionsWritten() >= kSamplesWanted) break;
      std::vector<uint8_t> w = Window(finger, 1, p);
      std::vector<uint8_t> offered = w;
      if (!vxtest::AdapterEnrollment::Gate(offered.data())) continue;
      const size_t before = adapter.PositionsWritten();
      const std::pair<int32_t, int32_t> result = adapter.Offer(offered.data(), sample++);
      if (adapter.PositionsWritten() > before) taken.push_back({w, result.first != 0});
    }
    EXPECT_EQ(VxSetTplValidFlag(0), 0);
    return taken;
  }

  // The adapter's identification loop over the records: the index of the matching record or -1.
  int IdentifyThroughRecords(std::vector<std::vector<uint8_t>>& records, const std::vector<uint8_t>& window) {
    for (size_t r = 0; r < records.size(); ++r) {
      EXPECT_TRUE(Import(records[r])) << "record " << r;
      velt_ResetMatchId();
      std::vector<uint8_t> image = window;
      uint8_t fid = 255, updated = 0;
      const int32_t ret = velt_IdentifyByImage(image.data(), 2, &fid, &updated);
      EXPECT_NE(ret, -1) << "no system error on record " << r;
      if (ret != 0) continue;
      EXPECT_EQ(fid, 0);
      bool failed = false;
      if (updated != 0) {
        uint8_t updatedFinger = 255;
        failed = velt_UpdateTemplate(1, &updatedFinger) != 0;
        ++updatesTried_;
        updatesDone_ += failed ? 0 : 1;
      }
      if (!failed) {
        records[r] = Export();
        const std::vector<uint8_t> again = records[r];
        EXPECT_TRUE(Import(again));
        EXPECT_EQ(Export(), again) << "the rewritten record imports and exports byte for byte";
      }
      return static_cast<int>(r);
    }
    return -1;
  }

  void ExpectEverythingReleased() {
    velt_SensorResourceDestroy();
    EXPECT_EQ(VxGetSafeAllocCount(), liveAtStart_) << "every block back after destroy";
  }

  SensorSet sensor_{};
  uint32_t liveAtStart_ = 0;
  std::vector<uint8_t> blob_;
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
// the forced call) matches through the adapter's loop, a blank frame is refused, nothing matches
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
      velt_ResetMatchId();
      std::vector<uint8_t> image = e.taken[k].pixels;
      uint8_t fid = 255, updated = 0;
      EXPECT_EQ(velt_IdentifyByImage(image.data(), 2, &fid, &updated), 0) << "a taken window matches its record";
      EXPECT_EQ(fid, 0);
    }

    ASSERT_TRUE(Import(e.record));
    uint8_t fid = 0, updated = 0;
    std::vector<uint8_t> white = blank;
    EXPECT_NE(velt_IdentifyByImage(white.data(), 2, &fid, &updated), 0) << "a blank frame is refused";
    velt_DelFinger(0);
    for (size_t k = 0; k < e.taken.size(); ++k) {
      std::vector<uint8_t> image = e.taken[k].pixels;
      fid = 0;
      EXPECT_NE(velt_IdentifyByImage(image.data(), 2, &fid, &updated), 0)
          << "nothing matches a deleted finger (window " << k << ")";
      EXPECT_EQ(fid, 255);
    }
  }
  ExpectEverythingReleased();
}

// Held-out windows of the other impressions through the adapter's loop, in one sequence per
// sensor set (the automatic levels carry from one identification to the next).
TEST_P(LibraryEndToEndTest, HeldOutWindowsThroughTheAdapterLoop) {
  std::vector<std::vector<uint8_t>> records;
  for (int f = 0; f < kFingers; ++f) records.push_back(Enrolled(kFirstFinger + f).record);

  uint32_t genuine = 0, genuineTrials = 0, impostor = 0, impostorTrials = 0;
  for (int f = 0; f < kFingers; ++f) {
    const int finger = kFirstFinger + f;
    for (int impression : {2, 3}) {
      if (impression == 3 && finger > 104) continue;  // impression 3 is bundled for 101-104 only
      for (size_t k = 0; k < HeldOutPlacements(finger, impression); ++k) {
        const std::vector<uint8_t> w = Window(finger, impression, kHeldOut[k]);
        // Genuine: the finger's own record alone; impostor: every other record.
        std::vector<std::vector<uint8_t>> own{records[f]};
        ++genuineTrials;
        if (IdentifyThroughRecords(own, w) == 0) {
          ++genuine;
          records[f] = own[0];
        }
        for (int o = 0; o < kFingers; ++o) {
          if (o == f) continue;
          std::vector<std::vector<uint8_t>> one{records[o]};
          ++impostorTrials;
          if (IdentifyThroughRecords(one, w) == 0) ++impostor;
        }
      }
    }
  }
  std::printf("%s: genuine %u of %u (%.1f %%), impostor %u of %u, updates %u of %u\n", SensorName(sensor_).c_str(),
              genuine, genuineTrials, 100.0 * genuine / genuineTrials, impostor, impostorTrials, updatesDone_,
              updatesTried_);
  EXPECT_EQ(impostor, 0u) << "no impostor match at the adapter's levels";
  // The matcher with the rule tables it has accepts 56 % (96 x 96) and 69 % (40 x 196) of these
  // held-out windows; the floor guards that level.
  EXPECT_GE(genuine * 100, genuineTrials * 50) << "genuine acceptance";
  ExpectEverythingReleased();
}

TEST_P(LibraryEndToEndTest, GenuineRunFillsTheTemplateThenReplaces) {
  std::vector<std::vector<uint8_t>> record{Enrolled(kFirstFinger).record};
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
      ASSERT_LE(record[0].size(), kRecordBound);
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

// The host road over the real library: an enrollment that runs out of touches fails and leaves the
// library ready for the next, a pair's score is never a previous pair's, identification accepts whatever one stored
// sub-template accepts, and the road as it is used learns a finger without letting impostors in.
#include <gtest/gtest.h>

#include <algorithm>

#include "src/eval_set.h"
#include "src/host_road.h"
#include "veltalgo_diag.h"

namespace host_road_test {

namespace {

constexpr int kW = 80, kH = 128;

struct Road : ::testing::Test {
  std::vector<fpeval::Finger> fingers;
  fpeval::Options options;
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(fpeval::LoadFingers(FPEVAL_PRINTS_DIR, 2, 4, fingers, error)) << error;
    ASSERT_EQ(fingers.size(), 2u);
    ASSERT_EQ(fingers[1].name, "102");
    options.shifted = 8;
  }
  std::vector<fpeval::Window> Windows(int from, int to) const {
    return fpeval::CutFingerWindows(fingers[1], 1, from, to, kW, kH, options);
  }
  static std::vector<const fpeval::Window*> Ptrs(const std::vector<fpeval::Window>& w, std::size_t n) {
    std::vector<const fpeval::Window*> out;
    for (std::size_t i = 0; i < w.size() && i < n; ++i) out.push_back(&w[i]);
    return out;
  }
};

TEST_F(Road, EnrollmentFailsWithoutEnoughTouchesThenSucceeds) {
  fpeval::HostRoad road(kW, kH);
  ASSERT_EQ(road.failure(), "");
  ASSERT_EQ(road.enrollSamples(), 12u);
  const auto touches = Windows(2, 3);
  ASSERT_GE(touches.size(), 12u);

  const auto few = road.Enroll(Ptrs(touches, 5));
  EXPECT_FALSE(few.ok);
  EXPECT_EQ(few.offered, 5);
  EXPECT_LE(few.accepted, 5);
  EXPECT_TRUE(few.blob.empty());

  // The failed enrollment left nothing behind: all touches enroll the finger.
  const auto all = road.Enroll(Ptrs(touches, touches.size()));
  ASSERT_TRUE(all.ok);
  EXPECT_EQ(all.accepted, 12);
  EXPECT_GE(all.offered, 12);
  EXPECT_GT(all.blob.size(), 8u);
}

TEST_F(Road, AScoreIsNeverThePreviousPairs) {
  fpeval::HostRoad road(kW, kH);
  const auto touches = Windows(2, 3);
  const auto enrolled = road.Enroll(Ptrs(touches, touches.size()));
  ASSERT_TRUE(enrolled.ok);
  const auto probes = Windows(4, 4);
  ASSERT_FALSE(probes.empty());

  // A genuine touch scores; then a blank frame, which the library gives up on before comparing,
  // scores 0 rather than the genuine touch's score.
  std::vector<std::uint8_t> genuine = probes[0].pixels;
  const auto g = road.Compare(enrolled.blob, genuine);
  ASSERT_TRUE(g.imported);
  ASSERT_GT(g.score, 0);
  std::vector<std::uint8_t> blank(static_cast<std::size_t>(kW) * kH, 128);
  const auto b = road.Compare(enrolled.blob, blank);
  EXPECT_TRUE(b.imported);
  EXPECT_NE(b.code, 0);
  EXPECT_FALSE(b.accepted);
  EXPECT_EQ(b.score, 0);
  EXPECT_FALSE(road.Gate(blank));  // and the gate refuses it in the first place

  // A template cut short is refused on import and scores nothing.
  std::vector<std::uint8_t> cut(enrolled.blob.begin(),
                                enrolled.blob.begin() + static_cast<std::ptrdiff_t>(enrolled.blob.size() / 2));
  const auto c = road.Compare(cut, genuine);
  EXPECT_FALSE(c.imported);
  EXPECT_EQ(c.score, 0);
}

// Sequential use: a match rewrites the matched record with the learnt template, a record left out of the walk is
// never matched, and a touch the gate refuses changes nothing.
TEST_F(Road, IdentifyAndUpdateRewritesOnlyTheMatchedRecord) {
  fpeval::HostRoad road(kW, kH);
  std::vector<fpeval::HostRoad::Enrollment> records;
  for (std::size_t f = 0; f < 2; ++f) {
    const auto touches = fpeval::CutFingerWindows(fingers[f], f, 2, 3, kW, kH, options);
    records.push_back(road.Enroll(fpeval::OfferOrder(touches, fpeval::Protocol::Fair)));
    ASSERT_TRUE(records.back().ok) << f;
  }
  const auto before = records;
  const int subBefore = road.SubTemplates(records[1].blob);
  EXPECT_EQ(subBefore, 12);

  // Touches of finger 102's next impression until one matches with an update.
  const auto probes = Windows(4, 4);
  fpeval::HostRoad::Attempt matched;
  for (const fpeval::Window& w : probes) {
    std::vector<std::uint8_t> pixels = w.pixels;
    // Left out of the walk, its own record cannot match; the other finger's record stays as it was.
    const auto other = road.IdentifyAndUpdate(records, pixels, 1);
    EXPECT_NE(other.matched, 1u);
    EXPECT_EQ(records[0].blob, before[0].blob);
    matched = road.IdentifyAndUpdate(records, pixels, SIZE_MAX);
    if (matched.rewritten) break;
  }
  ASSERT_TRUE(matched.rewritten) << "no touch of impression 4 was learnt";
  EXPECT_EQ(matched.matched, 1u);
  EXPECT_NE(records[1].blob, before[1].blob);
  EXPECT_EQ(records[0].blob, before[0].blob);
  EXPECT_GE(road.SubTemplates(records[1].blob), subBefore);  // the learnt template loads and holds at least as much

  std::vector<std::uint8_t> blank(static_cast<std::size_t>(kW) * kH, 128);
  const auto after = records;
  const auto refused = road.IdentifyAndUpdate(records, blank, SIZE_MAX);
  EXPECT_TRUE(refused.refused);
  EXPECT_EQ(refused.matched, SIZE_MAX);
  EXPECT_EQ(records[1].blob, after[1].blob);
}

// What the measurement showed, pinned: identification never refuses a touch that a direct comparison with one of
// the finger's stored sub-templates accepts (the identification's own sample, compared one by one as the
// identification compares it).
TEST_F(Road, IdentificationAcceptsWhateverOneStoredSubTemplateAccepts) {
  const struct { int width, height; } sizes[] = {{96, 96}, {80, 128}, {40, 196}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    fpeval::HostRoad road(size.width, size.height);
    ASSERT_EQ(road.failure(), "");
    std::vector<fpeval::Window> touches =
        fpeval::CutFingerWindows(fingers[1], 1, 2, 3, size.width, size.height, options);
    const auto enrolled = road.Enroll(fpeval::OfferOrder(touches, fpeval::Protocol::Fair));
    ASSERT_TRUE(enrolled.ok);
    // Genuine touches of the next impression and the touches the enrollment did not take.
    std::vector<fpeval::Window> probes =
        fpeval::CutFingerWindows(fingers[1], 1, 4, 4, size.width, size.height, options);
    const auto order = fpeval::OfferOrder(touches, fpeval::Protocol::Fair);
    for (std::size_t i = 0; i < order.size(); ++i)
      if (std::find(enrolled.acceptedTouches.begin(), enrolled.acceptedTouches.end(), i) ==
          enrolled.acceptedTouches.end())
        probes.push_back(*order[i]);
    int direct = 0, identified = 0;
    for (const fpeval::Window& w : probes) {
      std::vector<std::uint8_t> pixels = w.pixels;
      if (!road.Gate(pixels)) continue;
      const auto c = road.Compare(enrolled.blob, pixels);
      ASSERT_TRUE(c.imported);
      const bool reaches = road.DirectBest() >= road.Threshold();
      direct += reaches ? 1 : 0;
      identified += c.accepted ? 1 : 0;
      EXPECT_TRUE(!reaches || c.accepted) << "impression " << w.impression << " window " << w.index;
    }
    EXPECT_GT(direct, 0);  // the table holds touches a sub-template accepts
    EXPECT_GE(identified, direct);
  }
}

// The floor through the library's diagnostics face: a record copied out of the slot identifies a touch its finger
// enrolled from, a frame of another size is refused before extraction, and an empty slot gives no record.
TEST_F(Road, FloorFindsTheEnrolledFingerAndRefusesAWrongFrame) {
  fpeval::HostRoad road(kW, kH);
  std::vector<fpeval::HostRoad::Enrollment> records;
  std::vector<std::vector<fpeval::Window>> touches;
  for (std::size_t f = 0; f < 2; ++f) {
    touches.push_back(fpeval::CutFingerWindows(fingers[f], f, 2, 3, kW, kH, options));
    records.push_back(road.Enroll(fpeval::OfferOrder(touches.back(), fpeval::Protocol::Fair)));
    ASSERT_TRUE(records.back().ok) << f;
  }
  EXPECT_FALSE(vxdiag::Record::FromSlot()->ok());  // the enrollment left the slot empty
  // Each record as the timing loads it: imported, then copied out of the slot.
  std::vector<std::unique_ptr<vxdiag::Record>> loaded;
  std::vector<std::uint8_t> probe = touches[1][0].pixels;
  for (const auto& r : records) {
    ASSERT_TRUE(road.Compare(r.blob, probe).imported);
    loaded.push_back(vxdiag::Record::FromSlot());
    ASSERT_TRUE(loaded.back()->ok());
    EXPECT_EQ(loaded.back()->SubTemplates(), road.SubTemplates(r.blob));
  }
  // The centred window of the second finger's first enrollment impression is in its template: the floor stops there.
  EXPECT_EQ(vxdiag::FloorIdentify(touches[1][0].pixels, loaded), 1u);
  // A blank frame extracts nothing the records accept, and a frame of another size is refused as it is.
  EXPECT_EQ(vxdiag::FloorIdentify(std::vector<std::uint8_t>(static_cast<std::size_t>(kW) * kH, 128), loaded),
            vxdiag::kFloorNotExtracted);
  EXPECT_EQ(vxdiag::FloorIdentify(std::vector<std::uint8_t>(static_cast<std::size_t>(kW) * kH / 2, 0), loaded),
            vxdiag::kFloorNotExtracted);
  vxdiag::Sample wrong;
  EXPECT_FALSE(wrong.Extract(std::vector<std::uint8_t>(100, 0)));
  EXPECT_EQ(wrong.Descriptors(), 0u);
  EXPECT_EQ(vxdiag::CompareLikeIdentification(wrong, wrong).score, 0);
  // The records are copies: the slot's next import does not change what they hold.
  ASSERT_TRUE(road.Compare(records[0].blob, probe).imported);
  EXPECT_EQ(loaded[1]->SubTemplates(), road.SubTemplates(records[1].blob));
}

}  // namespace

}  // namespace host_road_test

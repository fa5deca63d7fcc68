// The host road over the real library: an enrollment that runs out of touches fails and leaves the
// library ready for the next, and a pair's score is never a previous pair's.
#include <gtest/gtest.h>

#include "eval_set.h"
#include "host_road.h"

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
  std::vector<std::uint8_t> cut(enrolled.blob.begin(), enrolled.blob.begin() + static_cast<std::ptrdiff_t>(enrolled.blob.size() / 2));
  const auto c = road.Compare(cut, genuine);
  EXPECT_FALSE(c.imported);
  EXPECT_EQ(c.score, 0);
}

}  // namespace

// Slide-speed check: keypoints, patch costs, pairing and the decision, on windows of a real print.
#include <cfloat>
#include <cmath>
#include <random>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "image/vx_test_hooks.h"
#include "net/vx_nonfinger_mlp.h"
#include "sensor/vx_slide_speed.h"
#include "test_support/vx_test.h"
#include "test_support/vx_test_cv.h"

namespace slide_speed_test {

namespace {

using vxtest::Plane;

class SlideSpeed : public vxtest::AlgoTest {
 protected:
  void SetUp() override {
    vxtest::AlgoTest::SetUp();
    flag_ = gNonFingerFeatureFlag;
    thr_ = gNonFingerFeatureThreshold;
    print_ = vxtest::LoadFingerprint("fingerprints/fvc2002-db3b/101_1.bmp");
    ASSERT_GT(print_.rows, 200);
  }
  void TearDown() override {
    VxSetNonFingerFeatureThreshold(flag_, thr_);
    velt_SetSpeedCoverThr(20.0f);
    velt_SetSpeedMoveThr(15.0f);
    velt_SetSpeedCostThr(30.0f);
    vxtest::AlgoTest::TearDown();
  }
  // Every frame a finger (a threshold below 0), so the verdicts agree whatever the weights.
  static void AllFingers() { VxSetNonFingerFeatureThreshold(gNonFingerFeatureFlag, -1.0f); }

  // rows x cols of the print from (top, left), each pixel limited to maxValue.
  Plane<uint8_t> Window(int32_t top, int32_t left, int32_t rows, int32_t cols, uint8_t maxValue = 255) const {
    Plane<uint8_t> w(rows, cols);
    for (int32_t r = 0; r < rows; ++r)
      for (int32_t c = 0; c < cols; ++c) w.at(r, c) = std::min(print_.at(top + r, left + c), maxValue);
    return w;
  }

  struct Points {
    VxSpeedPointList list{0, nullptr};
    Points() { EXPECT_EQ(velt_PointListAlloc(&list), 0); }
    ~Points() { velt_PointListFree(&list); }
  };

  uint8_t flag_ = 0;
  float thr_ = 0.0f;
  Plane<uint8_t> print_;
};

uint32_t Pack(int32_t x, int32_t y) {
  return static_cast<uint32_t>(static_cast<uint16_t>(x)) | (static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16);
}

std::vector<VxSpeedPair> DetectAndMatch(const Plane<uint8_t>& f1, const Plane<uint8_t>& f2) {
  VxSpeedPointList a{0, nullptr};
  VxSpeedPointList b{0, nullptr};
  EXPECT_EQ(velt_PointListAlloc(&a), 0);
  EXPECT_EQ(velt_PointListAlloc(&b), 0);
  EXPECT_EQ(velt_DetectPairPoints(f1.data.data(), f1.rows, f1.cols, &a), 0);
  EXPECT_EQ(velt_DetectPairPoints(f2.data.data(), f2.rows, f2.cols, &b), 0);
  std::vector<VxSpeedPair> pairs(std::min(a.count, b.count));
  const int32_t n = velt_MatchPairPoints(f1.data.data(), f2.data.data(), f1.rows, f1.cols, &a, &b, pairs.data());
  EXPECT_EQ(n, static_cast<int32_t>(pairs.size()));
  velt_PointListFree(&a);
  velt_PointListFree(&b);
  return pairs;
}

// ---- smoothing and gradient against OpenCV -----------------------------------------------------

TEST_F(SlideSpeed, SmoothingAndSobelEqualOpenCvOnRandomFrames) {
  std::mt19937 rng(7);
  for (const auto& [rows, cols] : std::vector<std::pair<int32_t, int32_t>>{{40, 196}, {64, 80}, {3, 3}, {17, 5}}) {
    SCOPED_TRACE(testing::Message() << rows << " x " << cols);
    Plane<uint8_t> frame(rows, cols);
    for (auto& v : frame.data) v = static_cast<uint8_t>(rng() & 0xFF);

    std::vector<uint8_t> padded(static_cast<size_t>(rows + 4) * (cols + 4));
    std::vector<uint32_t> sums(cols + 4);
    Plane<uint8_t> smooth(rows, cols);
    VxSpeedSmooth5(frame.data.data(), rows, cols, padded.data(), sums.data(), smooth.data.data());
    cv::Mat box;
    cv::boxFilter(vxtest::ToMat(frame), box, CV_32S, cv::Size(5, 5), cv::Point(-1, -1), false, cv::BORDER_REFLECT_101);
    for (int32_t r = 0; r < rows; ++r)
      for (int32_t c = 0; c < cols; ++c) {
        const int32_t expect = static_cast<int32_t>(static_cast<float>(box.at<int32_t>(r, c)) * 0.04f);
        ASSERT_EQ(smooth.at(r, c), expect) << r << "," << c;
      }

    Plane<float> mag(rows, cols, -1.0f);
    ASSERT_EQ(velt_SobelMagnitude(smooth.data.data(), rows, cols, mag.data.data()), 0);
    cv::Mat gx, gy, m;
    cv::Sobel(vxtest::ToMat(smooth), gx, CV_32F, 1, 0, 3);
    cv::Sobel(vxtest::ToMat(smooth), gy, CV_32F, 0, 1, 3);
    cv::magnitude(gx, gy, m);
    const auto inner = [&](int32_t v, int32_t n) { return v == 0 ? 1 : (v == n - 1 ? n - 2 : v); };
    for (int32_t r = 0; r < rows; ++r)
      for (int32_t c = 0; c < cols; ++c) {
        // The outer ring copies its inner neighbour (rows first, then columns).
        ASSERT_EQ(mag.at(r, c), m.at<float>(inner(r, rows), inner(c, cols))) << r << "," << c;
      }
  }
}

TEST_F(SlideSpeed, FlatAreaKeepsItsValueThroughTheSmoothing) {
  Plane<uint8_t> out(8, 9);
  std::vector<uint8_t> padded(12 * 13);
  std::vector<uint32_t> sums(13);
  for (int v = 0; v < 256; ++v) {
    Plane<uint8_t> flat(8, 9, static_cast<uint8_t>(v));
    VxSpeedSmooth5(flat.data.data(), 8, 9, padded.data(), sums.data(), out.data.data());
    for (uint8_t got : out.data) ASSERT_EQ(got, v);
  }
}

TEST_F(SlideSpeed, SobelRefusesNullAndFramesBelowThreeByThree) {
  std::vector<uint8_t> f(9, 1);
  std::vector<float> out(9, 5.0f);
  EXPECT_EQ(velt_SobelMagnitude(nullptr, 3, 3, out.data()), -1);
  EXPECT_EQ(velt_SobelMagnitude(f.data(), 3, 3, nullptr), -1);
  EXPECT_EQ(velt_SobelMagnitude(f.data(), 2, 4, out.data()), -1);
  EXPECT_EQ(out, std::vector<float>(9, 5.0f));
}

// ---- patches and costs ---------------------------------------------------------------------------

TEST_F(SlideSpeed, PatchNearTheEdgesMarksOutsideSamplesInvalid) {
  Plane<uint8_t> f = Window(0, 0, 30, 40);
  uint16_t patch[225];
  velt_ExtractPatch15(f.data.data(), 30, 40, Pack(3, 10), patch);
  for (int r = 0; r < 15; ++r)
    for (int c = 0; c < 15; ++c) {
      const uint16_t expect = c < 4 ? 65535 : f.at(10 - 7 + r, 3 - 7 + c);
      ASSERT_EQ(patch[r * 15 + c], expect) << r << "," << c;
    }
  // Rows above the frame and a negative coordinate (y = -2 in the high half).
  velt_ExtractPatch15(f.data.data(), 30, 40, Pack(20, -2), patch);
  for (int r = 0; r < 15; ++r)
    for (int c = 0; c < 15; ++c) ASSERT_EQ(patch[r * 15 + c], r < 9 ? 65535 : f.at(r - 9, 13 + c)) << r << "," << c;
  // The far corner.
  velt_ExtractPatch15(f.data.data(), 30, 40, Pack(38, 28), patch);
  EXPECT_EQ(patch[0], f.at(21, 31));
  EXPECT_EQ(patch[7 * 15 + 8], f.at(28, 39));
  EXPECT_EQ(patch[7 * 15 + 9], 65535);
  EXPECT_EQ(patch[9 * 15 + 0], 65535);
}

TEST_F(SlideSpeed, PatchCostIsRootOfSumOverCount) {
  uint16_t a[225];
  uint16_t b[225];
  std::fill(a, a + 225, uint16_t{65535});
  std::fill(b, b + 225, uint16_t{100});
  // d = 1, 2, 3, 4 on the four positions valid in both: mean 2.5, S = 5, cost sqrt(5) / 4.
  a[0] = 101, a[17] = 102, a[100] = 103, a[224] = 104;
  b[224] = 100;
  EXPECT_FLOAT_EQ(velt_PatchDiffDeviation(a, b), std::sqrt(5.0f) / 4.0f);
  b[17] = 65535;  // now d = 1, 3, 4: mean 8/3
  const float mean = 8.0f / 3.0f;
  const float s = (1 - mean) * (1 - mean) + (3 - mean) * (3 - mean) + (4 - mean) * (4 - mean);
  EXPECT_FLOAT_EQ(velt_PatchDiffDeviation(a, b), std::sqrt(s) / 3.0f);
  // A constant offset costs nothing; no common valid sample or a null patch costs the most.
  std::fill(a, a + 225, uint16_t{40});
  std::fill(b, b + 225, uint16_t{90});
  EXPECT_EQ(velt_PatchDiffDeviation(a, b), 0.0f);
  std::fill(b, b + 225, uint16_t{65535});
  EXPECT_EQ(velt_PatchDiffDeviation(a, b), FLT_MAX);
  EXPECT_EQ(velt_PatchDiffDeviation(nullptr, a), FLT_MAX);

  Plane<uint8_t> f = Window(20, 20, 40, 40);
  uint16_t ref[225];
  velt_ExtractPatch15(f.data.data(), 40, 40, Pack(20, 20), ref);
  int32_t status = 7;
  EXPECT_EQ(velt_PatchDiffAt(f.data.data(), 40, 40, ref, Pack(20, 20), &status), 0.0f);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(velt_PatchDiffAt(f.data.data(), 40, 40, ref, Pack(100, 100), &status), FLT_MAX);
  EXPECT_EQ(status, -1);
}

TEST_F(SlideSpeed, PopMinCostTakesTheFirstSmallestAndBlanksItsRowAndColumn) {
  // 3 x 4, the 1.0 at (1, 2) and (2, 0): row-major order takes (1, 2) first.
  std::vector<float> cost = {5, 4, 3, 9, 7, 8, 1, 6, 1, 2, 9, 9};
  VxSpeedPoint at{};
  EXPECT_EQ(velt_PopMinCost(cost.data(), 3, 4, &at), 1.0f);
  EXPECT_EQ(at.x, 2);
  EXPECT_EQ(at.y, 1);
  for (int j = 0; j < 4; ++j) EXPECT_EQ(cost[4 + j], FLT_MAX);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(cost[i * 4 + 2], FLT_MAX);
  EXPECT_EQ(velt_PopMinCost(cost.data(), 3, 4, &at), 1.0f);
  EXPECT_EQ(at.x, 0);
  EXPECT_EQ(at.y, 2);
  EXPECT_EQ(velt_PopMinCost(cost.data(), 3, 4, &at), 4.0f);
  EXPECT_EQ(at.x, 1);
  EXPECT_EQ(at.y, 0);
  // Everything blanked: the largest float.
  EXPECT_EQ(velt_PopMinCost(cost.data(), 3, 4, &at), FLT_MAX);
}

// ---- detection -----------------------------------------------------------------------------------

// Every position velt_DetectPairPoints would take, without the limit of 50.
std::vector<std::pair<int, int>> AllMaxima(const Plane<uint8_t>& f) {
  Plane<uint8_t> smooth(f.rows, f.cols);
  std::vector<uint8_t> padded(static_cast<size_t>(f.rows + 4) * (f.cols + 4));
  std::vector<uint32_t> sums(f.cols + 4);
  VxSpeedSmooth5(f.data.data(), f.rows, f.cols, padded.data(), sums.data(), smooth.data.data());
  Plane<float> mag(f.rows, f.cols);
  velt_SobelMagnitude(smooth.data.data(), f.rows, f.cols, mag.data.data());
  std::vector<std::pair<int, int>> out;
  for (int y = 7; y <= f.rows - 8; ++y)
    for (int x = 7; x <= f.cols - 8; ++x) {
      bool peak = mag.at(y, x) >= 2.0f;
      for (int r = std::max(0, y - 10); peak && r <= std::min(f.rows - 1, y + 10); ++r)
        for (int c = std::max(0, x - 10); peak && c <= std::min(f.cols - 1, x + 10); ++c)
          peak = mag.at(r, c) <= mag.at(y, x);
      if (peak) out.emplace_back(x, y);
    }
  return out;
}

TEST_F(SlideSpeed, DetectionStoresTheFirstFiftyMaximaInScanOrder) {
  // Isolated dots 12 pixels apart: far more than 50 maxima.
  Plane<uint8_t> dots(150, 150, 200);
  for (int y = 10; y < 140; y += 12)
    for (int x = 10; x < 140; x += 12) dots.at(y, x) = 0;
  const auto all = AllMaxima(dots);
  ASSERT_GT(all.size(), 51u);
  Points p;
  ASSERT_EQ(velt_DetectPairPoints(dots.data.data(), 150, 150, &p.list), 0);
  ASSERT_EQ(p.list.count, 50u);
  for (uint32_t i = 0; i < 50; ++i) {
    EXPECT_EQ(p.list.points[i].x, all[i].first) << i;
    EXPECT_EQ(p.list.points[i].y, all[i].second) << i;
  }
  // A real print window gives its own maxima, in the same order.
  const Plane<uint8_t> w = Window(100, 80, 40, 196 > print_.cols - 80 ? print_.cols - 80 : 196);
  const auto expect = AllMaxima(w);
  ASSERT_EQ(velt_DetectPairPoints(w.data.data(), w.rows, w.cols, &p.list), 0);
  ASSERT_EQ(p.list.count, std::min<size_t>(expect.size(), 50));
  ASSERT_GT(p.list.count, 3u);
  for (uint32_t i = 0; i < p.list.count; ++i) EXPECT_EQ(p.list.points[i].x, expect[i].first) << i;
}

TEST_F(SlideSpeed, NoMaximumInsideTheMarginGivesNoPoints) {
  // A step at columns 0-1 and rows 0-1: its gradient stays within the 7-pixel margin.
  Plane<uint8_t> f(30, 40, 120);
  for (int r = 0; r < 30; ++r) f.at(r, 0) = f.at(r, 1) = 250;
  for (int c = 0; c < 40; ++c) f.at(0, c) = f.at(1, c) = 10;
  Points p;
  p.list.count = 9;
  ASSERT_EQ(velt_DetectPairPoints(f.data.data(), 30, 40, &p.list), 0);
  EXPECT_EQ(p.list.count, 0u);
  // Frames too small for a point or a gradient.
  EXPECT_EQ(velt_DetectPairPoints(f.data.data(), 14, 40, &p.list), 0);
  EXPECT_EQ(p.list.count, 0u);
  EXPECT_EQ(velt_DetectPairPoints(f.data.data(), 2, 40, &p.list), -5);
}

TEST_F(SlideSpeed, DetectionRefusesNullAndReportsEachRefusedBlock) {
  Plane<uint8_t> f = Window(50, 50, 40, 60);
  Points p;
  EXPECT_EQ(velt_DetectPairPoints(nullptr, 40, 60, &p.list), -1);
  EXPECT_EQ(velt_DetectPairPoints(f.data.data(), 40, 60, nullptr), -1);
  VxSpeedPointList empty{3, nullptr};
  EXPECT_EQ(velt_DetectPairPoints(f.data.data(), 40, 60, &empty), -1);
  std::vector<int32_t> codes;
  vxtest::ForEachAllocFailure([&] { codes.push_back(velt_DetectPairPoints(f.data.data(), 40, 60, &p.list)); });
  EXPECT_EQ(codes, (std::vector<int32_t>{-2, -3, -4, -4, 0}));
  EXPECT_EQ(velt_PointListAlloc(nullptr), -1);
  EXPECT_EQ(velt_PointListFree(nullptr), -1);
}

// ---- pairing -------------------------------------------------------------------------------------

TEST_F(SlideSpeed, BestPairOfAShiftedWindowIsDisplacedByTheShift) {
  for (int k : {2, 5, 9}) {
    for (int sign : {1, -1}) {
      for (bool alongRows : {false, true}) {
        const int dx = alongRows ? 0 : sign * k;
        const int dy = alongRows ? sign * k : 0;
        SCOPED_TRACE(testing::Message() << "dx " << dx << " dy " << dy);
        const Plane<uint8_t> f1 = Window(120, 100, 64, 80);
        const Plane<uint8_t> f2 = Window(120 + dy, 100 + dx, 64, 80);
        const auto pairs = DetectAndMatch(f1, f2);
        ASSERT_FALSE(pairs.empty());
        EXPECT_EQ(pairs[0].cost, 0.0f);
        // A feature at (x, y) of the first window lies at (x - dx, y - dy) in the second.
        EXPECT_EQ(pairs[0].a.x - pairs[0].b.x, dx);
        EXPECT_EQ(pairs[0].a.y - pairs[0].b.y, dy);
        for (size_t i = 1; i < pairs.size(); ++i) EXPECT_LE(pairs[i - 1].cost, pairs[i].cost);
      }
    }
  }
}

TEST_F(SlideSpeed, PairingDoesNothingWithoutBothFramesOrPoints) {
  const Plane<uint8_t> f = Window(60, 60, 40, 40);
  Points a, b;
  ASSERT_EQ(velt_DetectPairPoints(f.data.data(), 40, 40, &a.list), 0);
  ASSERT_EQ(velt_DetectPairPoints(f.data.data(), 40, 40, &b.list), 0);
  ASSERT_GT(a.list.count, 0u);
  VxSpeedPair out[50];
  std::fill(out, out + 50, VxSpeedPair{-1.0f, {1, 1}, {1, 1}});
  EXPECT_EQ(velt_MatchPairPoints(nullptr, f.data.data(), 40, 40, &a.list, &b.list, out), 0);
  EXPECT_EQ(velt_MatchPairPoints(f.data.data(), nullptr, 40, 40, &a.list, &b.list, out), 0);
  VxSpeedPointList none{0, a.list.points};
  EXPECT_EQ(velt_MatchPairPoints(f.data.data(), f.data.data(), 40, 40, &none, &b.list, out), 0);
  EXPECT_EQ(out[0].cost, -1.0f);
  EXPECT_EQ(velt_MatchPairPoints(f.data.data(), f.data.data(), 40, 40, &a.list, &b.list, out),
            static_cast<int32_t>(a.list.count));
  EXPECT_EQ(out[0].cost, 0.0f);
}

// ---- the decision ------------------------------------------------------------------------------

TEST_F(SlideSpeed, JudgeFromPairsTable) {
  struct Case {
    float cost;
    int16_t moveX;  // displacement of the best pair along x
    int16_t moveY;
    uint8_t finger1, finger2;
    int32_t cov1, cov2;
    uint32_t pairCount;
    int32_t expect;
  };
  const Case cases[] = {
      {0.0f, 0, 0, 1, 1, 80, 80, 1, 0},     // identical
      {0.0f, 2, 2, 1, 1, 90, 60, 1, 1},     // area changed, best pair 2.83 apart
      {0.0f, 3, 0, 1, 1, 90, 60, 1, 2},     // 3.0 apart: no longer "without motion"
      {0.0f, 9, 9, 1, 1, 90, 60, 1, 2},     // 12.7 apart, area changed
      {0.0f, 0, 0, 1, 1, 90, 70, 1, 0},     // D = 20 is not above the threshold
      {0.0f, 0, 0, 1, 1, 90, 69, 1, 1},     // D = 21
      {0.0f, 15, 0, 1, 1, 50, 50, 1, 0},    // 15.0 apart is not above the move threshold
      {0.0f, 12, 10, 1, 1, 50, 50, 1, 2},   // 15.6 apart
      {30.0f, 0, 0, 1, 1, 50, 50, 1, 0},    // a cost of 30 still matches
      {30.5f, 0, 0, 1, 1, 50, 50, 1, 2},    // above 30: infinitely displaced
      {30.5f, 0, 0, 1, 1, 90, 60, 1, 2},    // infinite displacement is not "without motion"
      {0.0f, 0, 0, 1, 0, 50, 50, 1, 2},     // the verdicts differ
      {0.0f, 0, 0, 0, 1, 90, 60, 1, 2},     // the verdicts differ before the area test
      {0.0f, 0, 0, 0, 0, 50, 50, 1, 0},     // both not a finger, same frame
      {0.0f, 0, 0, 1, 0, 50, 50, 0, 0},     // no pairs: D alone, verdicts not looked at
      {0.0f, 0, 0, 1, 0, 50, 29, 0, 2},     // no pairs, D = 21
      {FLT_MAX, 0, 0, 1, 1, 60, 60, 1, 2},  // a pair taken from a blanked matrix
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "cost " << c.cost << " move " << c.moveX << "," << c.moveY << " finger "
                                    << int(c.finger1) << int(c.finger2) << " cov " << c.cov1 << "/" << c.cov2);
    const VxSpeedPair pair{c.cost, {20, 30}, {static_cast<int16_t>(20 - c.moveX), static_cast<int16_t>(30 - c.moveY)}};
    EXPECT_EQ(velt_SpeedJudgeFromPairs(&pair, c.pairCount, {c.finger1, c.cov1}, {c.finger2, c.cov2}), c.expect);
  }
  // The thresholds are the setters' values.
  const VxSpeedPair pair{10.0f, {20, 30}, {20, 25}};
  EXPECT_EQ(velt_SpeedJudgeFromPairs(&pair, 1, {1, 50}, {1, 50}), 0);
  velt_SetSpeedMoveThr(4.0f);
  EXPECT_EQ(velt_SpeedJudgeFromPairs(&pair, 1, {1, 50}, {1, 50}), 2);
  velt_SetSpeedCostThr(9.0f);
  velt_SetSpeedMoveThr(15.0f);
  EXPECT_EQ(velt_SpeedJudgeFromPairs(&pair, 1, {1, 50}, {1, 50}), 2);
  velt_SetSpeedCoverThr(5.0f);
  EXPECT_EQ(velt_SpeedJudgeFromPairs(nullptr, 0, {1, 50}, {1, 44}), 2);
}

TEST_F(SlideSpeed, IdenticalFramesAreAcceptable) {
  AllFingers();
  const Plane<uint8_t> f = Window(100, 60, 40, 196 > print_.cols - 60 ? print_.cols - 60 : 196);
  EXPECT_EQ(VxEnrollSpeedFastJustify(f.data.data(), f.data.data(), f.cols, f.rows), 0);
  const auto pairs = DetectAndMatch(f, f);
  ASSERT_FALSE(pairs.empty());
  EXPECT_EQ(pairs[0].cost, 0.0f);
  EXPECT_EQ(pairs[0].a.x, pairs[0].b.x);
  EXPECT_EQ(pairs[0].a.y, pairs[0].b.y);
}

TEST_F(SlideSpeed, CoverageChangeWithAndWithoutMotion) {
  AllFingers();
  // The print limited to 250 covers every pixel; white rows (255) uncover 10 % and 40 %.
  const auto whiten = [](Plane<uint8_t> f, int32_t percent) {
    const int32_t rows = f.rows * percent / 100;
    for (int32_t r = f.rows - rows; r < f.rows; ++r)
      for (int32_t c = 0; c < f.cols; ++c) f.at(r, c) = 255;
    return f;
  };
  const Plane<uint8_t> f1 = whiten(Window(110, 100, 80, 64, 250), 10);
  struct Case {
    int dx, dy, expect;
  };
  for (const Case& c : {Case{0, 0, 1}, Case{2, 0, 1}, Case{0, -2, 1}, Case{5, 0, 2}, Case{-6, 6, 2}}) {
    SCOPED_TRACE(testing::Message() << "shift " << c.dx << "," << c.dy);
    const Plane<uint8_t> f2 = whiten(Window(110 + c.dy, 100 + c.dx, 80, 64, 250), 40);
    EXPECT_EQ(VxEnrollSpeedFastJustify(f1.data.data(), f2.data.data(), 64, 80), c.expect);
    // Both verdicts agree and the area alone changed by more than the threshold: the same
    // result with the coverage test reversed.
    EXPECT_EQ(VxEnrollSpeedFastJustify(f2.data.data(), f1.data.data(), 64, 80), c.expect);
  }
  // Within the coverage threshold the same motion is acceptable up to 15 pixels.
  const Plane<uint8_t> g2 = whiten(Window(110 - 6, 100 + 6, 80, 64, 250), 10);
  EXPECT_EQ(VxEnrollSpeedFastJustify(f1.data.data(), g2.data.data(), 64, 80), 0);
}

TEST_F(SlideSpeed, FramesWithoutPointsDecideOnCoverageAlone) {
  // Flat frames have no gradient: D alone decides, whatever the classifier says.
  for (float thr : {-1.0f, 2.0f}) {
    VxSetNonFingerFeatureThreshold(gNonFingerFeatureFlag, thr);
    const Plane<uint8_t> dark(40, 60, 100);
    const Plane<uint8_t> grey(40, 60, 200);
    const Plane<uint8_t> white(40, 60, 255);
    EXPECT_EQ(VxEnrollSpeedFastJustify(dark.data.data(), grey.data.data(), 60, 40), 0);
    EXPECT_EQ(VxEnrollSpeedFastJustify(dark.data.data(), white.data.data(), 60, 40), 2);
  }
}

TEST_F(SlideSpeed, NullFramesZeroSidesAndRefusedBlocksGiveMinusOne) {
  AllFingers();
  const Plane<uint8_t> f = Window(100, 100, 40, 60);
  EXPECT_EQ(VxEnrollSpeedFastJustify(nullptr, f.data.data(), 60, 40), -1);
  EXPECT_EQ(VxEnrollSpeedFastJustify(f.data.data(), nullptr, 60, 40), -1);
  EXPECT_EQ(VxEnrollSpeedFastJustify(f.data.data(), f.data.data(), 0, 40), -1);
  EXPECT_EQ(VxEnrollSpeedFastJustify(f.data.data(), f.data.data(), 60, 0), -1);
  // A refused block past the classifier ends the check with -1; the classifier's own refusals
  // only change its verdict.
  int failures = 0;
  vxtest::ForEachAllocFailure([&] {
    const int32_t r = VxEnrollSpeedFastJustify(f.data.data(), f.data.data(), 60, 40);
    EXPECT_TRUE(r == -1 || r == 0 || r == 2) << r;
    failures += r == -1 ? 1 : 0;
    if (!VxTestAllocFaultFired()) {
      EXPECT_EQ(r, 0);
    }
  });
  EXPECT_GE(failures, 9);  // two buffers, four blocks per detection, the pairs
}

}  // namespace

}  // namespace slide_speed_test

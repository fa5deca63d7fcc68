// The ground truth's two ways of aligning full prints: the masked correlation over every translation against the
// sum worked pixel by pixel, the search finding a turn and shift put on a real print, and the keypoint fit held to
// the scale two impressions of one finger can show.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <opencv2/imgproc.hpp>

#include "src/alignment.h"

namespace alignment_test {

namespace {

// Pearson correlation over the pixels both masks hold when moving's pixel x lands on fixed's x + (tx, ty): the
// definition, pixel by pixel.
double DirectCorrelation(const cv::Mat& fixed, const cv::Mat& fm, const cv::Mat& moving, const cv::Mat& mm, int tx,
                         int ty, double& shared) {
  double n = 0, sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
  for (int y = 0; y < moving.rows; ++y)
    for (int x = 0; x < moving.cols; ++x) {
      const int X = x + tx, Y = y + ty;
      if (X < 0 || Y < 0 || X >= fixed.cols || Y >= fixed.rows) continue;
      if (mm.at<std::uint8_t>(y, x) == 0 || fm.at<std::uint8_t>(Y, X) == 0) continue;
      const double a = fixed.at<float>(Y, X), b = moving.at<float>(y, x);
      n += 1;
      sa += a;
      sb += b;
      saa += a * a;
      sbb += b * b;
      sab += a * b;
    }
  shared = n;
  const double va = saa - sa * sa / n, vb = sbb - sb * sb / n;
  return (sab - sa * sb / n) / std::sqrt(va * vb);
}

TEST(MaskedCorrelation, EveryTranslationAsThePixelByPixelSum) {
  // Planes of different sizes with ragged masks: a disc in the fixed plane, a band with a hole in the moving one.
  cv::RNG rng(7);
  cv::Mat fixed(23, 31, CV_32F), moving(17, 12, CV_32F);
  rng.fill(fixed, cv::RNG::UNIFORM, -20, 20);
  rng.fill(moving, cv::RNG::UNIFORM, -5, 30);
  cv::Mat fm(fixed.size(), CV_8U, cv::Scalar(0)), mm(moving.size(), CV_8U, cv::Scalar(255));
  cv::circle(fm, {15, 11}, 10, cv::Scalar(255), cv::FILLED);
  mm.rowRange(0, 3).setTo(0);
  cv::rectangle(mm, {4, 7}, {7, 10}, cv::Scalar(0), cv::FILLED);
  const double least = 20;
  const cv::Mat map = fpeval::MaskedCorrelation(fixed, fm, moving, mm, least);
  ASSERT_EQ(map.rows, fixed.rows + moving.rows - 1);
  ASSERT_EQ(map.cols, fixed.cols + moving.cols - 1);
  int compared = 0, tooFew = 0;
  for (int i = 0; i < map.rows; ++i)
    for (int j = 0; j < map.cols; ++j) {
      const int tx = j - (moving.cols - 1), ty = i - (moving.rows - 1);
      double shared = 0;
      const double want = DirectCorrelation(fixed, fm, moving, mm, tx, ty, shared);
      if (shared < least) {
        EXPECT_EQ(map.at<float>(i, j), -1.0f) << tx << ", " << ty;
        ++tooFew;
        continue;
      }
      EXPECT_NEAR(map.at<float>(i, j), want, 1e-4) << tx << ", " << ty;
      ++compared;
    }
  EXPECT_GT(compared, 100);
  EXPECT_GT(tooFew, 100);
}

// A real print's band-passed plane and foreground.
struct Plane {
  cv::Mat band, mask;
};
Plane BandPassed(const cv::Mat& grey, const cv::Mat& mask) {
  cv::Mat f, fine, coarse;
  grey.convertTo(f, CV_32F);
  cv::GaussianBlur(f, fine, cv::Size(), 1.0);
  cv::GaussianBlur(f, coarse, cv::Size(), 4.0);
  return {fine - coarse, mask};
}

cv::Mat ReadPrint(const char* name) {
  std::vector<fpeval::Finger> fingers;
  std::string error;
  EXPECT_TRUE(fpeval::LoadFingers(FPEVAL_PRINTS_DIR, 2, 2, fingers, error)) << error;
  for (const fpeval::Finger& f : fingers)
    if (f.name == name) {
      const sim::Print& p = f.prints.at(2);
      return cv::Mat(p.height, p.width, CV_8U, const_cast<std::uint8_t*>(p.pixels.data())).clone();
    }
  ADD_FAILURE() << name;
  return {};
}

// The print's middle as a foreground: a centred ellipse, as a finger leaves it.
cv::Mat Ellipse(cv::Size size) {
  cv::Mat m(size, CV_8U, cv::Scalar(0));
  cv::ellipse(m, {size.width / 2, size.height / 2}, {size.width * 2 / 5, size.height * 2 / 5}, 0, 0, 360,
              cv::Scalar(255), cv::FILLED);
  return m;
}

TEST(SearchAlignment, FindsATurnAndShiftPutOnAPrint) {
  const cv::Mat print = ReadPrint("101");
  ASSERT_FALSE(print.empty());
  // Each case turns the print (degrees, counter-clockwise about the point given) and moves it; the moving print is
  // the original, the fixed one the turned copy, so the true fit is the turn itself.
  const struct {
    double deg, cx, cy, dx, dy;
  } cases[] = {{0, 150, 150, 0, 0}, {9, 140, 160, 17, -11}, {-23, 150, 150, -6, 25}, {14.5, 100, 200, 3, 4}};
  const Plane moving = BandPassed(print, Ellipse(print.size()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deg);
    cv::Mat truth =
        cv::getRotationMatrix2D(cv::Point2f(static_cast<float>(c.cx), static_cast<float>(c.cy)), c.deg, 1.0);
    truth.at<double>(0, 2) += c.dx;
    truth.at<double>(1, 2) += c.dy;
    cv::Mat turned, turnedMask;
    cv::warpAffine(print, turned, truth, print.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(255));
    cv::warpAffine(Ellipse(print.size()), turnedMask, truth, print.size(), cv::INTER_NEAREST);
    cv::erode(turnedMask, turnedMask, cv::Mat(), {-1, -1}, 3);  // away from the white corners brought in
    const Plane fixed = BandPassed(turned, turnedMask);
    const fpeval::SearchResult found = fpeval::SearchAlignment(fixed.band, fixed.mask, moving.band, moving.mask);
    ASSERT_FALSE(found.model.empty());
    EXPECT_GT(found.peak, 0.8);
    // Points over the print land within a pixel and a half of where the turn puts them.
    for (const cv::Point2d p : {cv::Point2d(150, 150), cv::Point2d(90, 100), cv::Point2d(210, 200)}) {
      std::vector<cv::Point2d> in{p}, want, got;
      cv::transform(in, want, truth);
      cv::transform(in, got, found.model);
      EXPECT_LT(cv::norm(want[0] - got[0]), 1.5) << p << " to " << want[0] << ", found " << got[0];
    }
  }
}

// A finger of three impressions made from one print: the print, the print at half its size on an empty sensor (no
// two impressions of one finger show that), and the print turned by 8 degrees and moved.
fpeval::Finger MadeFinger(const cv::Mat& print, const cv::Mat& truth) {
  cv::Mat half(print.size(), CV_8U, cv::Scalar(255)), small, turned;
  cv::resize(print, small, cv::Size(), 0.5, 0.5, cv::INTER_AREA);
  small.copyTo(half(cv::Rect(print.cols / 4, print.rows / 4, small.cols, small.rows)));
  cv::warpAffine(print, turned, truth, print.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(255));
  fpeval::Finger f;
  f.name = "made";
  int impression = 1;
  for (const cv::Mat& m : {print, half, turned}) {
    sim::Print p;
    p.name = "made_" + std::to_string(impression) + ".bmp";
    p.width = m.cols;
    p.height = m.rows;
    p.pixels.assign(m.data, m.data + m.total());
    f.foregrounds[impression] = sim::FindForeground(p);
    f.prints[impression] = std::move(p);
    ++impression;
  }
  return f;
}

TEST(Aligner, KeypointFitHeldToTheScaleOfOneFinger) {
  const cv::Mat print = ReadPrint("102");
  ASSERT_FALSE(print.empty());
  cv::Mat truth = cv::getRotationMatrix2D(cv::Point2f(150, 150), 8, 1.0);
  truth.at<double>(0, 2) += 12;
  truth.at<double>(1, 2) -= 9;
  const std::vector<fpeval::Finger> fingers{MadeFinger(print, truth)};
  fpeval::Aligner aligner(fingers);

  // The half-size copy: the similarity fits its keypoints at scale 0.5, which is refused, and so is the pair.
  const fpeval::PrintFit& half = aligner.Fit(0, 1, 0, 2);
  EXPECT_TRUE(half.model.empty());
  EXPECT_EQ(half.inliers, 0);
  EXPECT_NEAR(half.scale, 0.5, 0.05);
  EXPECT_EQ(aligner.scaleRefused(), 1u);
  EXPECT_FALSE(aligner.Judge(0, 1, 2).byKeypoints);

  // The turned copy: both ways fit it, agree at the print's centre and the fit carries points where the turn does.
  const fpeval::PairVerdict turned = aligner.Judge(0, 1, 3);
  EXPECT_TRUE(turned.byKeypoints);
  EXPECT_TRUE(turned.bySearch);
  EXPECT_FALSE(turned.disagree);
  EXPECT_LT(turned.centreGap, fpeval::kDisagreePx);
  ASSERT_NE(turned.fit, nullptr);
  EXPECT_NEAR(fpeval::ModelScale(turned.fit->model), 1.0, 0.02);
  std::vector<cv::Point2d> in{{150, 150}}, want, got;
  cv::transform(in, want, truth);
  cv::transform(in, got, turned.fit->model);
  EXPECT_LT(cv::norm(want[0] - got[0]), 2.0);
  EXPECT_EQ(aligner.scaleRefused(), 1u);
  EXPECT_EQ(aligner.Aligned(0, 1, 1), nullptr);  // an impression is not aligned with itself
}

// The shared FVC2002 DB3_B as the program aligns it (every print, the different-finger level over the same pairs).
// Five probe impressions find no keypoint fit of a plausible scale; three of them plainly overlap their finger's
// enrollment impressions (overlays checked by eye), and the search must place those, while it places no probe
// impression onto another finger's enrollment impressions.
TEST(Aligner, SharedPrintsPlacedByTheSearchAndOtherFingersNot) {
  const std::string folder = std::string(FPEVAL_SHARED_PRINTS) + "/fvc2002-db3b";
  if (!std::filesystem::exists(folder)) GTEST_SKIP() << "no shared prints at " << folder;
  std::vector<fpeval::Finger> fingers;
  std::string error;
  ASSERT_TRUE(fpeval::LoadFingers(folder, 1, 8, fingers, error)) << error;
  ASSERT_EQ(fingers.size(), 8u);
  const auto index = [&](const char* name) {
    const auto at =
        std::find_if(fingers.begin(), fingers.end(), [&](const fpeval::Finger& f) { return f.name == name; });
    return static_cast<std::size_t>(at - fingers.begin());
  };
  fpeval::Aligner aligner(fingers);
  const fpeval::AlignLevel& level = aligner.MeasureLevel({{1, 5}, {2, 6}, {3, 7}, {4, 8}});
  EXPECT_EQ(level.pairs, 224u);
  const struct {
    const char* finger;
    int probe;
    std::vector<int> onto;
  } placed[] = {{"103", 5, {1, 2, 3}}, {"107", 8, {1, 2, 3}}, {"108", 6, {1}}};
  for (const auto& c : placed)
    for (int e : c.onto) {
      SCOPED_TRACE(std::string(c.finger) + "_" + std::to_string(c.probe) + " onto _" + std::to_string(e));
      const fpeval::PairVerdict v = aligner.Judge(index(c.finger), c.probe, e);
      const fpeval::PrintFit& searched = aligner.SearchFit(index(c.finger), c.probe, index(c.finger), e);
      EXPECT_TRUE(v.bySearch) << "correlation " << searched.correlation << ", bar " << level.needSearchCorrelation;
      EXPECT_NE(v.fit, nullptr);
    }
  // The same probe impressions onto the enrollment impressions of every other finger.
  for (const auto& c : placed)
    for (std::size_t g = 0; g < fingers.size(); ++g) {
      if (g == index(c.finger)) continue;
      SCOPED_TRACE(std::string(c.finger) + "_" + std::to_string(c.probe) + " onto " + fingers[g].name + "_" +
                   std::to_string(c.onto.front()));
      const fpeval::PairVerdict v = aligner.Judge(index(c.finger), c.probe, g, c.onto.front());
      EXPECT_FALSE(v.bySearch);
      EXPECT_FALSE(v.byKeypoints);
      EXPECT_EQ(v.fit, nullptr);
    }
}

}  // namespace

}  // namespace alignment_test

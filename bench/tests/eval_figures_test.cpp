// The figures by class of probe, the peers' operating point, the share of a window another shows under a fit, and
// the DET steps, against cases worked out by hand.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "src/alignment.h"
#include "src/det_plot.h"
#include "src/figures.h"
#include "platform/scratch_root.h"

namespace eval_figures_test {

namespace {

using fpeval::Scores;

TEST(OperatingThreshold, LowestScoreAtOrBelowTheFmr) {
  const Scores impostor{0, 0, 1, 3, 3, 7};
  EXPECT_EQ(fpeval::OperatingThreshold(impostor, 0.0), 8);      // no impostor may pass
  EXPECT_EQ(fpeval::OperatingThreshold(impostor, 1.0 / 6), 4);  // only the 7 passes, from 4 on
  EXPECT_EQ(fpeval::OperatingThreshold(impostor, 0.5), 2);      // 3, 3 and 7
  EXPECT_EQ(fpeval::OperatingThreshold(impostor, 1.0), 0);      // everything
  EXPECT_EQ(fpeval::OperatingThreshold({}, 0.1), 1);
}

fpeval::ProbeResult Probe(std::size_t finger, int window, std::vector<std::int64_t> scores,
                          std::vector<std::int8_t> accepted = {}, bool refused = false) {
  fpeval::ProbeResult p;
  p.finger = finger;
  p.window = window;
  p.scores = std::move(scores);
  p.accepted = std::move(accepted);
  p.refused = refused;
  return p;
}

TEST(MeasureClass, OnlyTheClassGenuineAgainstEveryImpostor) {
  // A peer (no decisions) over three fingers; finger 2 failed to enroll.
  fpeval::MethodRun peer;
  peer.enrolled = {true, true, false};
  peer.probes = {Probe(0, 0, {9, 2, 0}), Probe(1, 1, {3, 3, 0}), Probe(0, 2, {4, 6, 0}), Probe(2, 0, {1, 1, 5})};
  const Scores impostors{2, 0, 3, 0, 6, 0, 1, 1};
  // Probes 0, 1 and 3 in the class, threshold 3: 9 passes, 3 passes, finger 2's 5 does not count (not enrolled).
  const auto c = fpeval::MeasureClass(peer, {true, true, false, true}, impostors, 3);
  EXPECT_EQ(c.probes, 3u);
  EXPECT_EQ(c.centred, 2u);
  EXPECT_EQ(c.accepted, 2u);
  EXPECT_EQ(c.rank1.hits, 1u);  // probe 0; probe 1 ties; probe 3's finger has no template: a miss
  EXPECT_EQ(c.rank1.ties, 1u);
  EXPECT_EQ(c.genuine, (Scores{9, 3, 5}));
  ASSERT_TRUE(c.eer.has_value());
  // Genuine {3, 5, 9} against 8 impostors: at t 3, FNMR 0 and FMR 2/8; at t 5, FNMR 1/3 and FMR 1/8.
  EXPECT_EQ(c.eer->t1, 3);

  // Ours decides: acceptance is its own decision, whatever the score.
  fpeval::MethodRun ours;
  ours.enrolled = {true, true};
  ours.probes = {Probe(0, 0, {1, 0}, {1, 0}), Probe(1, 0, {0, 9}, {0, 0}), Probe(1, 1, {0, 0}, {0, 0}, true)};
  const auto d = fpeval::MeasureClass(ours, {true, true, true}, {0, 0, 0}, 100);
  EXPECT_EQ(d.accepted, 1u);
  EXPECT_EQ(d.rank1.hits, 2u);  // the refused probe is a miss
}

TEST(WindowShare, ByHandUnderShiftsAndATurn) {
  const auto model = [](double a, double b, double c, double d, double e, double f) -> cv::Mat {
    return cv::Mat(cv::Matx23d(a, b, c, d, e, f), true);
  };
  const struct {
    const char* name;
    cv::Mat fit;
    sim::WindowPos from, to;
    int w, h;
    double share;
  } cases[] = {
      {"identity, same place", model(1, 0, 0, 0, 1, 0), {10, 20}, {10, 20}, 40, 60, 1.0},
      // Moved 10 right: 30 of the 40 columns land inside.
      {"shifted along x", model(1, 0, 10, 0, 1, 0), {0, 0}, {0, 0}, 40, 60, 0.75},
      // The print moved by (5, 15) and the window sits at (5, 0): rows 0-44 land inside 60 rows.
      {"shifted both ways", model(1, 0, 5, 0, 1, 15), {0, 0}, {5, 0}, 40, 60, 45.0 / 60},
      // A quarter turn about (50, 50) of a 40 x 40 window centred there maps onto itself.
      {"quarter turn about the centre", model(0, -1, 100, 1, 0, 0), {30, 30}, {30, 30}, 40, 40, 1.0},
      {"elsewhere", model(1, 0, 200, 0, 1, 0), {0, 0}, {0, 0}, 40, 60, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(fpeval::WindowShare(c.fit, c.from, c.to, c.w, c.h), c.share);
  }
  EXPECT_EQ(fpeval::WindowShare(cv::Mat(), {0, 0}, {0, 0}, 40, 60), 0.0);  // no fit: nothing shared
}

TEST(DetSteps, UpToTheNextFnmrThenAcrossToItsFmr) {
  // Genuine {2, 4}, impostor {1, 3, 3}: thresholds 1..5 give (FMR, FNMR) (1, 0), (2/3, 0), (2/3, 1/2), (0, 1/2),
  // (0, 1) (RateCurve's test); each corner takes the FMR of the threshold before and the FNMR of the one after.
  const auto steps = fpeval::DetSteps(fpeval::RateCurve({2, 4}, {1, 3, 3}));
  const double fmr[] = {1.0, 1.0, 2.0 / 3, 2.0 / 3, 2.0 / 3, 2.0 / 3, 0.0, 0.0, 0.0};
  const double fnmr[] = {0.0, 0.0, 0.0, 0.5, 0.5, 0.5, 0.5, 1.0, 1.0};
  ASSERT_EQ(steps.size(), std::size(fmr));
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_DOUBLE_EQ(steps[i].fmr, fmr[i]) << i;
    EXPECT_DOUBLE_EQ(steps[i].fnmr, fnmr[i]) << i;
  }
  EXPECT_TRUE(fpeval::DetSteps({}).empty());
  EXPECT_DOUBLE_EQ(fpeval::DetFloor(1120), 1e-4);  // half of one in 1,120: 4.5e-4
  EXPECT_DOUBLE_EQ(fpeval::DetFloor(160), 1e-3);
  EXPECT_DOUBLE_EQ(fpeval::DetFloor(4), 0.1);  // 0.125
}

// Score lists of the shapes the sets give: most genuine scores tied at 0 with a few high ones, impostors at 0 with
// one stray, interleaved lists, ties across the lists.
const struct DetCase {
  const char* name;
  Scores genuine, impostor;
} kDetCases[] = {
    // As ours at 96x96 on one set: from score 1 on, FMR 1/5 and FNMR 3/4; at 0, everything passes. A step drawn
    // across first would pass through (1/5, 0), which no threshold gives.
    {"tied zeros, one stray impostor", {0, 0, 0, 7}, {0, 0, 0, 0, 1}},
    {"interleaved", {2, 4}, {1, 3, 3}},
    {"ties across the lists", {1, 2, 2, 5, 5, 9}, {0, 1, 2, 2, 2, 3, 5, 8}},
    {"apart", {7, 8, 9}, {1, 2, 3}},
    {"reversed", {1, 2}, {5, 6, 7}},
    {"one of each, equal", {4}, {4}},
};

TEST(DetSteps, NoPointBelowWhatAThresholdGives) {
  for (const DetCase& c : kDetCases) {
    SCOPED_TRACE(c.name);
    const auto curve = fpeval::RateCurve(c.genuine, c.impostor);
    for (const fpeval::ErrorRates& p : fpeval::DetSteps(curve)) {
      // Some threshold is at least as good in both rates as every point drawn.
      const bool covered = std::any_of(curve.begin(), curve.end(),
                                       [&](const fpeval::ErrorRates& r) { return r.fmr <= p.fmr && r.fnmr <= p.fnmr; });
      EXPECT_TRUE(covered) << "drawn (" << p.fmr << ", " << p.fnmr << ")";
    }
  }
  // The first case by hand: (1, 0) at 0, then up to (1, 3/4) and across to (1/5, 3/4), never through (1/5, 0).
  const auto steps = fpeval::DetSteps(fpeval::RateCurve(kDetCases[0].genuine, kDetCases[0].impostor));
  ASSERT_GE(steps.size(), 3u);
  EXPECT_DOUBLE_EQ(steps[1].fmr, 1.0);
  EXPECT_DOUBLE_EQ(steps[1].fnmr, 0.75);
  EXPECT_DOUBLE_EQ(steps[2].fmr, 0.2);
  EXPECT_DOUBLE_EQ(steps[2].fnmr, 0.75);
}

TEST(DetDiagonalCrossing, OnTheStepsInsideTheEerInterval) {
  // By hand: (2/3, 1/2) lies below the diagonal and the step across to (0, 1/2) meets it at 1/2, the top of the EER
  // interval [0, 1/2]. The first case goes up from (1, 0) to (1, 3/4), still below, and across to (1/5, 3/4),
  // meeting it at 3/4 (EER interval [1/5, 3/4]).
  EXPECT_DOUBLE_EQ(*fpeval::DetDiagonalCrossing(fpeval::DetSteps(fpeval::RateCurve({2, 4}, {1, 3, 3}))), 0.5);
  EXPECT_DOUBLE_EQ(
      *fpeval::DetDiagonalCrossing(fpeval::DetSteps(fpeval::RateCurve(kDetCases[0].genuine, kDetCases[0].impostor))),
      0.75);
  EXPECT_FALSE(fpeval::DetDiagonalCrossing({}).has_value());
  for (const DetCase& c : kDetCases) {
    SCOPED_TRACE(c.name);
    const auto steps = fpeval::DetSteps(fpeval::RateCurve(c.genuine, c.impostor));
    const auto at = fpeval::DetDiagonalCrossing(steps);
    const auto eer = fpeval::EqualErrorRate(c.genuine, c.impostor);
    ASSERT_TRUE(at.has_value());
    ASSERT_TRUE(eer.has_value());
    EXPECT_GE(*at, eer->low);
    EXPECT_LE(*at, eer->high);
    // The mark is a point of the drawn polygon: on one of its upright or level segments.
    bool onSteps = false;
    for (std::size_t i = 1; i < steps.size(); ++i) {
      const auto& a = steps[i - 1];
      const auto& b = steps[i];
      const double lo = std::min(a.fnmr, b.fnmr), hi = std::max(a.fnmr, b.fnmr);
      const double left = std::min(a.fmr, b.fmr), right = std::max(a.fmr, b.fmr);
      onSteps = onSteps || (*at >= left && *at <= right && *at >= lo && *at <= hi);
    }
    EXPECT_TRUE(onSteps);
  }
}

TEST(WriteDet, EveryCurveHasItsStepsAndItsEerBlock) {
  const plat::ScratchRoot scratch("fpeval_det_test");
  const std::filesystem::path& dir = scratch.path();
  // All genuine scores tied at 0 but two: the curve must still have its steps, held on the 0 line.
  std::vector<fpeval::DetCurve> curves{{"tied", 0, 1, {0, 0, 0, 0, 9, 12}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
                                       {"peer", 0, 2, {3, 5, 8, 8, 9, 2}, {1, 2, 3, 0, 0, 0, 4, 1, 2, 2}}};
  fpeval::WriteDet(dir.string(), "det", "test", curves);
  std::ifstream dat(dir / "det.dat");
  std::stringstream text;
  text << dat.rdbuf();
  // Blocks are separated by two blank lines: steps, EER interval and EER mark per curve.
  std::size_t blocks = 0;
  for (std::size_t at = 0; (at = text.str().find("\n\n\n", at)) != std::string::npos; at += 3) ++blocks;
  EXPECT_EQ(blocks, 3 * curves.size());
  // The tied curve: thresholds 0, 9, 12 and 13 give 4 points and 3 corners; its zero rates sit on the floor, the
  // decade below half of one in ten (0.01).
  std::istringstream in(text.str());
  std::string line;
  std::getline(in, line);  // the legend line
  std::getline(in, line);  // the curve's title
  std::vector<std::pair<double, double>> points;
  while (std::getline(in, line) && !line.empty()) {
    std::istringstream row(line);
    double x = 0, y = 0;
    row >> x >> y;
    points.emplace_back(x, y);
  }
  ASSERT_EQ(points.size(), 7u);
  EXPECT_DOUBLE_EQ(points.front().first, 0.995);  // FMR 1 on the 100% line
  EXPECT_DOUBLE_EQ(points.front().second, 0.01);  // FNMR 0 on the 0 line
  EXPECT_DOUBLE_EQ(points.back().first, 0.01);
  EXPECT_DOUBLE_EQ(points.back().second, 0.995);
  std::ifstream gp(dir / "det.gp");
  std::stringstream script;
  script << gp.rdbuf();
  EXPECT_NE(script.str().find("set output 'det.png'"), std::string::npos);
  EXPECT_NE(script.str().find("dt 2"), std::string::npos);  // the peer dashed
  std::filesystem::remove_all(dir);
}

// The numbers of each block of a .dat file written by WriteDet (blocks apart by two blank lines, comments skipped).
std::vector<std::vector<std::vector<double>>> DatBlocks(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::vector<std::vector<double>>> blocks(1);
  std::string line;
  int blank = 0;
  while (std::getline(in, line)) {
    if (line.empty()) {
      if (++blank == 2 && !blocks.back().empty()) blocks.emplace_back();
      continue;
    }
    blank = 0;
    if (line[0] == '#') continue;
    std::istringstream row(line);
    std::vector<double> values;
    for (double v = 0; row >> v;) values.push_back(v);
    blocks.back().push_back(values);
  }
  if (blocks.back().empty()) blocks.pop_back();
  return blocks;
}

TEST(WriteDet, MarkAtThePrintedEerOnItsIntervalBar) {
  // Most genuine scores 0, as ours gives: the EER interval is [1/5, 3/4] and the EER printed its middle, 47.5%,
  // while the steps meet the diagonal at its top (3/4). The mark sits at the printed EER on a bar from 1/5 to 3/4
  // along the diagonal, the legend says both, and the note beside it says why the steps meet the diagonal there.
  const plat::ScratchRoot scratch("fpeval_det_mark_test");
  const std::filesystem::path& dir = scratch.path();
  const DetCase& tied = kDetCases[0];
  const auto eer = fpeval::EqualErrorRate(tied.genuine, tied.impostor);
  ASSERT_TRUE(eer.has_value());
  ASSERT_DOUBLE_EQ(eer->eer, 0.475);
  fpeval::WriteDet(dir.string(), "det", "test", {{"96x96 ours", 0, 1, tied.genuine, tied.impostor}});
  const auto blocks = DatBlocks(dir / "det.dat");
  ASSERT_EQ(blocks.size(), 3u);
  const auto& bar = blocks[1];
  ASSERT_EQ(bar.size(), 2u);
  EXPECT_DOUBLE_EQ(bar[0][0], 0.2);
  EXPECT_DOUBLE_EQ(bar[0][1], 0.2);
  EXPECT_DOUBLE_EQ(bar[1][0], 0.75);
  EXPECT_DOUBLE_EQ(bar[1][1], 0.75);
  ASSERT_EQ(blocks[2].size(), 1u);
  const auto& mark = blocks[2][0];
  ASSERT_GE(mark.size(), 2u);
  EXPECT_DOUBLE_EQ(mark[0], 0.475);
  EXPECT_DOUBLE_EQ(mark[1], 0.475);
  std::ifstream gp(dir / "det.gp");
  std::stringstream script;
  script << gp.rdbuf();
  EXPECT_NE(script.str().find("title '96x96 ours, EER 47.5% [20.0%, 75.0%]'"), std::string::npos) << script.str();
  EXPECT_NE(script.str().find("Where most genuine scores are 0\\n(ours), no threshold gives equal\\nrates: one step "
                              "takes FNMR from\\n0 to most genuine pairs and FMR\\nfrom 100% to little. The bar\\n"
                              "spans that step, its point sits\\nat its middle, and the flat curve\\nmeets the "
                              "diagonal at the bar's\\ntop, far above the point."),
            std::string::npos)
      << script.str();
  // As the note says: where the steps meet the diagonal (the mark's last number) is the bar's top.
  ASSERT_EQ(mark.size(), 6u);
  EXPECT_DOUBLE_EQ(mark[5], bar[1][1]);
}

}  // namespace

}  // namespace eval_figures_test

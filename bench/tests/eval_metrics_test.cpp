// Accuracy figures against score lists worked out by hand.
#include <gtest/gtest.h>

#include "src/eval_metrics.h"

namespace eval_metrics_test {

namespace {

using fpeval::Scores;

struct EerCase {
  const char* name;
  Scores genuine, impostor;
  int64_t t1, t2;
  double low, high;
};

TEST(EqualErrorRate, DiscreteIntervalFromTheBetterThreshold) {
  const EerCase cases[] = {
      // t=5: FNMR 1/4, FMR 2/6; t=6: FNMR 2/4, FMR 1/6. The first has the smaller sum.
      {"first threshold better", {5, 7, 9, 3}, {1, 2, 3, 4, 5, 6}, 5, 6, 0.25, 2.0 / 6},
      // At t=3 both rates are 1/2: t1 = t2 and the interval is a point.
      {"rates meet", {2, 4}, {1, 3}, 3, 3, 0.5, 0.5},
      // t=4: FNMR 1/5, FMR 6/10; t=10: FNMR 1/5, FMR 0. The second is better: [FMR, FNMR].
      {"second threshold better", {3, 10, 10, 10, 10}, {1, 1, 1, 1, 4, 4, 4, 4, 4, 4}, 4, 10, 0.0, 0.2},
      // Ties at zero (probes refused score 0 against every finger): t=0 accepts all, t=8 none of the impostors.
      {"tied zero scores", {0, 0, 8, 9}, {0, 0, 0, 0, 0, 0}, 0, 8, 0.0, 0.5},
  };
  for (const EerCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto e = fpeval::EqualErrorRate(c.genuine, c.impostor);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->t1, c.t1);
    EXPECT_EQ(e->t2, c.t2);
    EXPECT_DOUBLE_EQ(e->low, c.low);
    EXPECT_DOUBLE_EQ(e->high, c.high);
    EXPECT_DOUBLE_EQ(e->eer, (c.low + c.high) / 2);
  }
  EXPECT_FALSE(fpeval::EqualErrorRate({}, {1, 2}).has_value());
  EXPECT_FALSE(fpeval::EqualErrorRate({1, 2}, {}).has_value());
}

TEST(RateCurve, EveryDistinctScoreAndOneAbove) {
  const auto curve = fpeval::RateCurve({2, 4}, {1, 3, 3});
  ASSERT_EQ(curve.size(), 5u);  // 1, 2, 3, 4 and 5
  const int64_t thresholds[] = {1, 2, 3, 4, 5};
  const double fmr[] = {1.0, 2.0 / 3, 2.0 / 3, 0.0, 0.0};
  const double fnmr[] = {0.0, 0.0, 0.5, 0.5, 1.0};
  for (std::size_t i = 0; i < curve.size(); ++i) {
    EXPECT_EQ(curve[i].threshold, thresholds[i]) << i;
    EXPECT_DOUBLE_EQ(curve[i].fmr, fmr[i]) << i;
    EXPECT_DOUBLE_EQ(curve[i].fnmr, fnmr[i]) << i;
  }
}

TEST(FnmrAtFmr, LowestThresholdAtTheTargetOrUnresolved) {
  Scores impostor;
  for (int64_t s = 0; s < 100; ++s) impostor.push_back(s);
  const Scores genuine{50, 99, 100, 150};
  // One impostor in a hundred may pass: t=99 (only 99 passes), where 50 is refused.
  const auto at2 = fpeval::FnmrAtFmr(genuine, impostor, 1e-2);
  ASSERT_TRUE(at2.resolved);
  EXPECT_EQ(at2.threshold, 99);
  EXPECT_DOUBLE_EQ(at2.fnmr, 0.25);
  // A hundred impostors cannot show one in a thousand.
  EXPECT_FALSE(fpeval::FnmrAtFmr(genuine, impostor, 1e-3).resolved);
  // Six impostors, target 0.2: the lowest threshold with at most one passing is 6.
  const auto small = fpeval::FnmrAtFmr({5, 7, 9, 3}, {1, 2, 3, 4, 5, 6}, 0.2);
  ASSERT_TRUE(small.resolved);
  EXPECT_EQ(small.threshold, 6);
  EXPECT_DOUBLE_EQ(small.fnmr, 0.5);
  EXPECT_FALSE(fpeval::FnmrAtFmr({}, impostor, 1e-2).resolved);
}

TEST(ZeroFmr, OneAboveTheHighestImpostor) {
  EXPECT_DOUBLE_EQ(*fpeval::ZeroFmr({5, 7, 9, 3}, {1, 2, 3, 4, 5, 6}), 0.5);  // 3 and 5 fall below 7
  EXPECT_DOUBLE_EQ(*fpeval::ZeroFmr({0, 0, 8, 9}, {0, 0, 0}), 0.5);
  EXPECT_DOUBLE_EQ(*fpeval::ZeroFmr({1, 2}, {9}), 1.0);
  EXPECT_FALSE(fpeval::ZeroFmr({1}, {}).has_value());
}

TEST(RankOne, StrictWinsOnlyTiesApart) {
  const std::vector<std::vector<int64_t>> scores{
      {10, 3, 4},  // own 0 strictly highest: hit
      {5, 5, 1},   // own 1 equals another: tie
      {9, 2, 1},   // own 2 below: miss
      {0, 0, 0},   // a refused probe scores 0 everywhere: tie
      {7, 1},      // own entry 3 missing: miss
      {4},         // a gallery of one: hit
  };
  const auto r = fpeval::RankOne(scores, {0, 1, 2, 0, 3, 0});
  EXPECT_EQ(r.probes, 6u);
  EXPECT_EQ(r.hits, 2u);
  EXPECT_EQ(r.ties, 2u);
}

TEST(Percentile, NearestRank) {
  EXPECT_DOUBLE_EQ(*fpeval::Percentile({5, 1, 4, 2, 3}, 0.5), 3);
  EXPECT_DOUBLE_EQ(*fpeval::Percentile({5, 1, 4, 2, 3}, 0.9), 5);
  EXPECT_DOUBLE_EQ(*fpeval::Percentile({4, 3, 2, 1}, 0.5), 2);
  EXPECT_DOUBLE_EQ(*fpeval::Percentile({7}, 0.9), 7);
  EXPECT_FALSE(fpeval::Percentile({}, 0.5).has_value());
  EXPECT_FALSE(fpeval::Percentile({1, 2}, 0.0).has_value());
}

}  // namespace

}  // namespace eval_metrics_test

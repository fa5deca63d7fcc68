// Accuracy figures over score lists: a higher score means more alike, and a pair is accepted at
// threshold t when its score is at least t. Scores are whole numbers (the matchers' scores are).
//
// Error rates are evaluated at every distinct score and one above the highest: between two
// neighbouring distinct scores both rates are constant, so these thresholds show every value the
// rates take.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace fpeval {

using Scores = std::vector<int64_t>;

struct ErrorRates {
  int64_t threshold = 0;
  double fmr = 0;   // impostor scores >= threshold, over all impostor scores
  double fnmr = 0;  // genuine scores < threshold, over all genuine scores
};

// The rates at every candidate threshold, in ascending order of threshold. Empty when either list
// is empty.
std::vector<ErrorRates> RateCurve(const Scores& genuine, const Scores& impostor);

// Equal error rate for discrete scores: t1 is the highest threshold with FNMR <= FMR, t2 the
// lowest with FNMR >= FMR; the interval is [FNMR(t1), FMR(t1)] when FNMR(t1) + FMR(t1) <=
// FMR(t2) + FNMR(t2), else [FMR(t2), FNMR(t2)]; the EER is its midpoint.
struct Eer {
  double low = 0, high = 0, eer = 0;
  int64_t t1 = 0, t2 = 0;
};
std::optional<Eer> EqualErrorRate(const Scores& genuine, const Scores& impostor);

// FNMR at the lowest threshold whose FMR is at most `target`. Unresolved (resolved false) when
// impostors x target < 1: the list cannot show a rate that small.
struct FnmrAt {
  bool resolved = false;
  double fnmr = 0;
  int64_t threshold = 0;
};
FnmrAt FnmrAtFmr(const Scores& genuine, const Scores& impostor, double target);

// FNMR at the lowest threshold with no false match (one above the highest impostor score).
std::optional<double> ZeroFmr(const Scores& genuine, const Scores& impostor);

// Rank-1 identification. scores[p][g] is probe p's score against gallery entry g; own[p] is the
// probe's own gallery entry. A hit needs the own score strictly above every other; an own score
// that equals the highest other is a tie, counted apart and as a miss. A probe whose own entry is
// missing from its row is a miss.
struct Rank1 {
  std::size_t probes = 0, hits = 0, ties = 0;
};
Rank1 RankOne(const std::vector<std::vector<int64_t>>& scores, const std::vector<std::size_t>& own);

// Nearest-rank percentile (0 < q <= 1) of a list; the median is q = 0.5. Empty list: nullopt.
std::optional<double> Percentile(std::vector<double> values, double q);

}  // namespace fpeval

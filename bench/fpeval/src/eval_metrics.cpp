/*
 * Derives error-rate figures from genuine and impostor score lists. RateCurve sorts both lists
 * once and evaluates every candidate threshold by binary search. EqualErrorRate and FnmrAtFmr walk
 * that curve, while ZeroFmr, RankOne and Percentile work on the lists directly.
 */
#include "src/eval_metrics.h"

#include <algorithm>
#include <cmath>

namespace fpeval {

namespace {

// Count of sorted values below t.
std::size_t CountBelow(const Scores& sorted, int64_t t) {
  // lower_bound stops at the first value not below t, so its offset counts the values strictly
  // below t; the list must be sorted ascending.
  return static_cast<std::size_t>(std::lower_bound(sorted.begin(), sorted.end(), t) - sorted.begin());
}

Scores Sorted(Scores s) {
  std::sort(s.begin(), s.end());
  return s;
}

ErrorRates RatesAt(const Scores& gen, const Scores& imp, int64_t t) {
  ErrorRates r;
  r.threshold = t;
  // Needs both lists sorted and non-empty, which RateCurve checks first; without that the
  // divisions would be by zero.
  r.fnmr = static_cast<double>(CountBelow(gen, t)) / static_cast<double>(gen.size());
  r.fmr = static_cast<double>(imp.size() - CountBelow(imp, t)) / static_cast<double>(imp.size());
  return r;
}

}  // namespace

std::vector<ErrorRates> RateCurve(const Scores& genuine, const Scores& impostor) {
  std::vector<ErrorRates> curve;
  if (genuine.empty() || impostor.empty()) return curve;
  const Scores gen = Sorted(genuine), imp = Sorted(impostor);
  Scores thresholds = gen;
  thresholds.insert(thresholds.end(), imp.begin(), imp.end());
  std::sort(thresholds.begin(), thresholds.end());
  thresholds.erase(std::unique(thresholds.begin(), thresholds.end()), thresholds.end());
  // E.g. genuine {5, 7} and impostor {3, 5} give thresholds 3, 5, 7 and 8, with (FNMR, FMR) of (0,
  // 1), (0, 0.5), (0.5, 0) and (1, 0).
  thresholds.push_back(thresholds.back() + 1);
  curve.reserve(thresholds.size());
  for (int64_t t : thresholds) curve.push_back(RatesAt(gen, imp, t));
  return curve;
}

std::optional<Eer> EqualErrorRate(const Scores& genuine, const Scores& impostor) {
  const std::vector<ErrorRates> curve = RateCurve(genuine, impostor);
  if (curve.empty()) return std::nullopt;
  // At the lowest threshold FNMR is 0, at the highest FMR is 0: both thresholds exist.
  const ErrorRates* r1 = nullptr;
  const ErrorRates* r2 = nullptr;
  for (const ErrorRates& r : curve) {
    if (r.fnmr <= r.fmr) r1 = &r;
    if (r2 == nullptr && r.fnmr >= r.fmr) r2 = &r;
  }
  Eer e;
  e.t1 = r1->threshold;
  e.t2 = r2->threshold;
  // In the example above t1 is 5 and t2 is 7. Both sums are 0.5 and the tie goes to t1, giving the
  // interval [0, 0.5] and an EER of 0.25.
  if (r1->fnmr + r1->fmr <= r2->fmr + r2->fnmr) {
    e.low = r1->fnmr;
    e.high = r1->fmr;
  } else {
    e.low = r2->fmr;
    e.high = r2->fnmr;
  }
  e.eer = (e.low + e.high) / 2;
  return e;
}

FnmrAt FnmrAtFmr(const Scores& genuine, const Scores& impostor, double target) {
  FnmrAt out;
  // An empty impostor list also stops here, since 0 x target < 1. FMR never rises with the
  // threshold, so the first point at or under the target has the lowest FNMR.
  if (genuine.empty() || static_cast<double>(impostor.size()) * target < 1.0) return out;
  for (const ErrorRates& r : RateCurve(genuine, impostor)) {
    if (r.fmr <= target) {
      out.resolved = true;
      out.fnmr = r.fnmr;
      out.threshold = r.threshold;
      break;
    }
  }
  return out;
}

std::optional<double> ZeroFmr(const Scores& genuine, const Scores& impostor) {
  if (genuine.empty() || impostor.empty()) return std::nullopt;
  const int64_t t = *std::max_element(impostor.begin(), impostor.end()) + 1;
  return static_cast<double>(CountBelow(Sorted(genuine), t)) / static_cast<double>(genuine.size());
}

Rank1 RankOne(const std::vector<std::vector<int64_t>>& scores, const std::vector<std::size_t>& own) {
  Rank1 r;
  for (std::size_t p = 0; p < scores.size() && p < own.size(); ++p) {
    const std::vector<int64_t>& row = scores[p];
    ++r.probes;
    if (own[p] >= row.size()) continue;  // its own entry is missing: a miss
    bool other = false;
    int64_t best = 0;
    for (std::size_t g = 0; g < row.size(); ++g) {
      if (g == own[p]) continue;
      if (!other || row[g] > best) best = row[g];
      other = true;
    }
    if (!other || row[own[p]] > best) {
      ++r.hits;
    } else if (row[own[p]] == best) {
      ++r.ties;
    }
  }
  return r;
}

std::optional<double> Percentile(std::vector<double> values, double q) {
  if (values.empty() || !(q > 0.0) || q > 1.0) return std::nullopt;
  std::sort(values.begin(), values.end());
  // Nearest rank is ceil(q x n), 1-based: four values and q = 0.5 give rank 2, the lower of the
  // two middle values.
  auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(values.size())));
  if (rank == 0) rank = 1;
  return values[rank - 1];
}

}  // namespace fpeval

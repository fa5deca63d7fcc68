/*
 * Condenses a method's probe results into the counts, score lists and rank-1 figures of the
 * tables, and formats numbers as text. Measure covers every probe of a run. MeasureClass covers a
 * chosen subset, judged at a threshold that OperatingThreshold can supply. The text helpers turn
 * the figures into table cells.
 */
#include "src/figures.h"

#include <algorithm>
#include <cstdio>

namespace fpeval {

Figures Measure(const MethodRun& run) {
  Figures f;
  f.fingers = run.enrolled.size();
  for (bool e : run.enrolled) f.fte += e ? 0 : 1;
  std::vector<std::vector<std::int64_t>> rows;
  std::vector<std::size_t> own;
  for (const ProbeResult& p : run.probes) {
    ++f.probes;
    f.refused += p.refused ? 1 : 0;
    const bool centred = p.window == 0;
    for (std::size_t g = 0; g < p.scores.size(); ++g) {
      (g == p.finger ? f.genuine : f.impostor).push_back(p.scores[g]);
      if (centred) (g == p.finger ? f.genuineCentred : f.impostorCentred).push_back(p.scores[g]);
      if (!p.accepted.empty() && p.accepted[g]) ++(g == p.finger ? f.genuineAccepted : f.impostorAccepted);
    }
    // Rank-1 and the deciding method's outcome count centred windows only.
    if (!centred) continue;
    ++f.centred;
    f.centredRefused += p.refused ? 1 : 0;
    rows.push_back(p.scores);
    // A probe refused before any comparison, or of a finger without a template, is a miss (not a tie).
    own.push_back(p.refused || !run.enrolled[p.finger] ? SIZE_MAX : p.finger);
    if (p.accepted.empty()) continue;
    f.decides = true;
    // The first accepted finger in gallery order decides whether the result is none, right or
    // wrong.
    const auto first = std::find(p.accepted.begin(), p.accepted.end(), 1);
    if (first == p.accepted.end()) {
      ++f.none;
    } else if (static_cast<std::size_t>(first - p.accepted.begin()) == p.finger) {
      ++f.right;
    } else {
      ++f.wrong;
    }
  }
  f.rank1 = RankOne(rows, own);
  return f;
}

std::int64_t OperatingThreshold(const Scores& impostor, double fmr) {
  if (impostor.empty()) return 1;
  // The curve's last threshold (one above the highest score) has FMR 0, so one is always found. Scores are whole
  // numbers: every threshold above the previous distinct score gives the same rate, the lowest is that score + 1.
  const std::vector<ErrorRates> curve = RateCurve({0}, impostor);
  for (std::size_t i = 0; i < curve.size(); ++i)
    if (curve[i].fmr <= fmr) return i == 0 ? curve[i].threshold : curve[i - 1].threshold + 1;
  return curve.back().threshold;
}

ClassRow MeasureClass(const MethodRun& run, const std::vector<bool>& inClass, const Scores& allImpostors,
                      std::int64_t threshold) {
  ClassRow c;
  std::vector<std::vector<std::int64_t>> rows;
  std::vector<std::size_t> own;
  for (std::size_t i = 0; i < run.probes.size() && i < inClass.size(); ++i) {
    if (!inClass[i]) continue;
    const ProbeResult& p = run.probes[i];
    ++c.probes;
    c.centred += p.window == 0 ? 1 : 0;
    const std::int64_t s = p.scores[p.finger];
    c.genuine.push_back(s);
    const bool accepted =
        p.accepted.empty() ? !p.refused && run.enrolled[p.finger] && s >= threshold : p.accepted[p.finger] != 0;
    c.accepted += accepted ? 1 : 0;
    rows.push_back(p.scores);
    own.push_back(p.refused || !run.enrolled[p.finger] ? SIZE_MAX : p.finger);
  }
  c.rank1 = RankOne(rows, own);
  // The class's genuine scores are set against every impostor score, not only the class's own.
  if (!c.genuine.empty()) c.eer = EqualErrorRate(c.genuine, allImpostors);
  return c;
}

std::string Pct(double v) {
  char b[32];
  // E.g. 0.1234 gives "12.3%".
  std::snprintf(b, sizeof b, "%.1f%%", 100.0 * v);
  return b;
}

std::string Of(std::size_t a, std::size_t b) { return std::to_string(a) + " of " + std::to_string(b); }

std::string Share(std::size_t a, std::size_t b) {
  // E.g. 3 and 4 give "3 of 4 (75.0%)"; with b = 0 the percentage is left out.
  return Of(a, b) + (b > 0 ? " (" + Pct(static_cast<double>(a) / static_cast<double>(b)) + ")" : "");
}

std::string EerText(const std::optional<Eer>& e, bool interval) {
  if (!e) return "-";
  return Pct(e->eer) + (interval ? " [" + Pct(e->low) + ", " + Pct(e->high) + "]" : "");
}

std::string FnmrText(const Scores& gen, const Scores& imp, double target) {
  const FnmrAt a = FnmrAtFmr(gen, imp, target);
  if (!a.resolved) return "unresolved (" + std::to_string(imp.size()) + " impostors)";
  return Pct(a.fnmr) + " (t " + std::to_string(a.threshold) + ")";
}

std::string Median(const Scores& s) {
  std::vector<double> v(s.begin(), s.end());
  const auto m = Percentile(v, 0.5);
  // Percentile gives the lower middle value for an even count.
  return m ? std::to_string(static_cast<std::int64_t>(*m)) : "-";
}

std::string Highest(const Scores& s) { return s.empty() ? "-" : std::to_string(*std::max_element(s.begin(), s.end())); }

std::string TimesText(const std::vector<double>& ms, const char* unit) {
  const auto med = Percentile(ms, 0.5), p90 = Percentile(ms, 0.9);
  if (!med) return "-";
  // Times are in milliseconds and only "us" rescales them, e.g. 0.0125 ms prints as 12.500 us.
  const double scale = std::string(unit) == "us" ? 1000.0 : 1.0;
  char b[96];
  std::snprintf(b, sizeof b, "%.3f / %.3f %s (n %zu)", *med * scale, *p90 * scale, unit, ms.size());
  return b;
}

}  // namespace fpeval

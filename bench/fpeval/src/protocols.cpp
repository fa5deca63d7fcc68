/*
 * Runs two protocols over HostRoad. RunSequential replays the probe windows impression by
 * impression through IdentifyAndUpdate on its own copy of the records, so every touch meets the
 * templates as earlier touches left them, and it tallies genuine and impostor outcomes and
 * sub-template counts per round. RunSessionPairs takes each pair of a finger's impressions that
 * the Aligner has aligned and cuts a window from the first print. It maps that window's centre
 * into the second print by the fit and cuts windows there at a set of offsets. It then compares
 * each of these with the first window one to one and tallies results by session-group pair and
 * offset.
 */
#include "src/protocols.h"

#include <algorithm>
#include <cmath>

namespace fpeval {

namespace {

// The windows of one finger and impression among the probes, in window order.
std::vector<const Window*> WindowsOf(const std::vector<Window>& probes, std::size_t finger, int impression) {
  std::vector<const Window*> out;
  for (const Window& w : probes)
    if (w.finger == finger && w.impression == impression) out.push_back(&w);
  // Sorting by index makes touches follow window order, not the order of the probes vector.
  std::sort(out.begin(), out.end(), [](const Window* a, const Window* b) { return a->index < b->index; });
  return out;
}

}  // namespace

SequentialRun RunSequential(HostRoad& road, std::vector<HostRoad::Enrollment> records,
                            const std::vector<Window>& probes, std::size_t fingers) {
  SequentialRun run;
  // Counted only for records that enrolled, before any round changes them.
  for (const HostRoad::Enrollment& e : records)
    if (e.ok) run.enrolledSubTemplates.push_back(road.SubTemplates(e.blob));
  std::vector<int> impressions;
  for (const Window& w : probes) impressions.push_back(w.impression);
  std::sort(impressions.begin(), impressions.end());
  // The distinct impressions in ascending order; one round runs for each.
  impressions.erase(std::unique(impressions.begin(), impressions.end()), impressions.end());

  for (int imp : impressions) {
    SequentialRound round;
    round.impression = imp;
    for (std::size_t f = 0; f < fingers; ++f) {
      const std::vector<const Window*> own = WindowsOf(probes, f, imp);
      // The next finger, wrapping at the end; with a single finger other equals f and no impostor
      // touch is made.
      const std::size_t other = (f + 1) % fingers;
      const std::vector<const Window*> theirs =
          other == f ? std::vector<const Window*>{} : WindowsOf(probes, other, imp);
      for (std::size_t i = 0; i < own.size(); ++i) {
        SequentialTouch g{own[i], true, {}};
        std::vector<std::uint8_t> pixels = own[i]->pixels;
        // SIZE_MAX as the last argument leaves no record out, so a genuine touch is identified
        // against every record.
        g.attempt = road.IdentifyAndUpdate(records, pixels, SIZE_MAX);
        ++round.genuine;
        round.refused += g.attempt.refused ? 1 : 0;
        // No match leaves both right and wrong unchanged; a match counts as right only when the
        // matched record's index equals the finger's index f.
        if (g.attempt.matched != SIZE_MAX) ++(g.attempt.matched == f ? round.right : round.wrong);
        round.rewrites += g.attempt.rewritten ? 1 : 0;
        run.touches.push_back(g);
        if (theirs.empty()) continue;
        // The impostor touch: the same window of the next finger, its own record out of the walk.
        const Window* w = theirs[std::min(i, theirs.size() - 1)];
        SequentialTouch x{w, false, {}};
        std::vector<std::uint8_t> other_pixels = w->pixels;
        // Its own finger's record is left out, so any match at all is a false acceptance.
        x.attempt = road.IdentifyAndUpdate(records, other_pixels, other);
        ++round.impostor;
        round.impostorRefused += x.attempt.refused ? 1 : 0;
        round.impostorAccepted += x.attempt.matched != SIZE_MAX ? 1 : 0;
        round.rewrites += x.attempt.rewritten ? 1 : 0;
        run.touches.push_back(x);
      }
    }
    // Counted again after every round, showing how the updates grew or pruned each template.
    for (const HostRoad::Enrollment& e : records)
      if (e.ok) round.subTemplates.push_back(road.SubTemplates(e.blob));
    run.rounds.push_back(std::move(round));
  }
  return run;
}

// Impressions 1 and 2 give group 0, 3 and 4 give 1, and 7 gives 3.
int SessionGroup(int impression) { return (impression - 1) / 2; }
// Group 1 gives "3-4".
std::string GroupName(int group) { return std::to_string(2 * group + 1) + "-" + std::to_string(2 * group + 2); }

SessionPairs RunSessionPairs(HostRoad& road, Aligner& aligner, const std::vector<Finger>& fingers, int width,
                             int height, const Options& options) {
  SessionPairs out;
  for (std::size_t f = 0; f < fingers.size(); ++f) {
    const Finger& finger = fingers[f];
    for (const auto& [a, printA] : finger.prints)
      for (const auto& [b, printB] : finger.prints) {
        // Each unordered impression pair is taken once, with a < b, so the group key is never in
        // descending order.
        if (b <= a) continue;
        ++out.impressionPairs;
        const PrintFit* fit = aligner.Aligned(f, a, b);
        // An unaligned pair counts only in impressionPairs.
        if (fit == nullptr) continue;
        ++out.aligned;
        const auto placed = sim::CutWindows(printA, finger.foregrounds.at(a), width, height, 0, options.seed,
                                            options.maxShift, options.leastForeground);
        // The pair still counts as aligned when no window of a meets the foreground share.
        if (placed.empty()) continue;
        const sim::WindowPos posA = placed[0];
        const std::vector<std::uint8_t> tmpl =
            vxprint::CutWindow(printA.view(), vxprint::WindowSpec::At(posA.x, posA.y, width, height));
        // Where the centre of a's window lands in b.
        const double* m = fit->model.ptr<double>(0);
        const double* n = fit->model.ptr<double>(1);
        const double cx = posA.x + width / 2.0, cy = posA.y + height / 2.0;
        // The fit's two rows map a's window centre into b, and half the window is then subtracted
        // to give b's corner. For example, with a 96 by 96 window at (100, 120) and an identity
        // fit, the centre (148, 168) maps back to (100, 120).
        const long bx = std::lround(m[0] * cx + m[1] * cy + m[2] - width / 2.0);
        const long by = std::lround(n[0] * cx + n[1] * cy + n[2] - height / 2.0);
        std::vector<std::vector<std::uint8_t>> samples;
        std::vector<std::size_t> offsetOf;
        // Each offset is applied along +x and then along +y; offset 0 gives a single window, so at
        // most 7 samples are made.
        for (std::size_t k = 0; k < kPlaceOffsetCount; ++k) {
          const int d = kPlaceOffsets[k];
          for (const auto& [dx, dy] : {std::pair<int, int>{d, 0}, std::pair<int, int>{0, d}}) {
            if (d == 0 && dy != 0) continue;  // no offset: one window
            const long x = bx + dx, y = by + dy;
            // Windows reaching past b's edges are dropped.
            if (x < 0 || y < 0 || x + width > printB.width || y + height > printB.height) continue;
            const sim::WindowPos posB{static_cast<int>(x), static_cast<int>(y)};
            if (sim::ForegroundShare(finger.foregrounds.at(b), posB, width, height) < options.leastForeground) continue;
            samples.push_back(
                vxprint::CutWindow(printB.view(), vxprint::WindowSpec::At(posB.x, posB.y, width, height)));
            // offsetOf records each sample's offset index, so each result can be tallied in its
            // own cell.
            offsetOf.push_back(k);
          }
        }
        // operator[] creates the row of cells the first time a group pair is seen.
        auto& cells = out.byGroups[{SessionGroup(a), SessionGroup(b)}];
        const std::vector<HostRoad::OneToOne> compared = road.CompareWindows(samples, tmpl);
        for (std::size_t i = 0; i < compared.size(); ++i) {
          const HostRoad::OneToOne& c = compared[i];
          PlaceCell& cell = cells[offsetOf[i]];
          ++cell.pairs;
          // Acceptance needs a successful extraction and a score at or above the road's threshold.
          // The count without the guard applies the same threshold to scoreWithoutGuard.
          cell.accepted += c.extracted && c.score >= road.Threshold() ? 1 : 0;
          cell.acceptedWithoutGuard += c.extracted && c.scoreWithoutGuard >= road.Threshold() ? 1 : 0;
          cell.consensusFive += c.consensus >= 5 ? 1 : 0;
          cell.consensus.push_back(c.consensus);
        }
      }
  }
  return out;
}

}  // namespace fpeval

// fpeval: how well and how fast the host road recognises a finger on a small sensor, with the matcher, the data and
// the protocol told apart. Cuts sensor-sized windows out of a folder of full prints, enrolls each finger as
// hostmatcher does (the peers from the same windows), identifies and verifies the probe windows, and prints beside
// two generic keypoint peers: the figures by how much of each probe the enrolled windows show (ground truth from
// the full prints), the road as it is used (templates that learn), window pairs of one place within and across
// sessions, the near-identity guard's cost and benefit, and the times. Writes scores.csv and DET pictures.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "src/alignment.h"
#include "src/det_plot.h"
#include "src/eval_metrics.h"
#include "src/eval_set.h"
#include "src/figures.h"
#include "src/host_road.h"
#include "src/keypoint_peer.h"
#include "src/protocols.h"
#include "sim/sensor_response.h"

namespace fpeval {
namespace {

// The peer methods run beside the road. Their order here is the order of every peer column, CSV
// block and DET curve. Index k selects r.peers[k], r.pf[k] and r.peerThreshold[k], and curve style
// k + 2, since style 1 is ours.
constexpr PeerKind kPeers[] = {PeerKind::Orb, PeerKind::Sift};
// The count comes from the array itself, so a peer added to kPeers reaches every loop over the
// peers without another edit.
constexpr std::size_t kPeerCount = std::size(kPeers);

// Overlap classes of a probe window: the largest share of it that one enrolled window shows.
// A probe window that no alignment places (no enrollment impression of its finger aligns with its impression) is
// in the class of its own: its overlap is not known, whatever it is.
enum OverlapClass { kHalf, kThird, kLess, kNotPlaced, kClassCount };
// The names are indexed by OverlapClass, so their order must follow the enum. kClassCount is a
// count and has no name.
const char* const kClassNames[] = {">= 50%", "30-50%", "< 30%", "alignment failed"};
OverlapClass ClassOf(const std::optional<double>& share) {
  if (!share) return kNotPlaced;
  return *share >= 0.5 ? kHalf : *share >= 0.3 ? kThird : kLess;
}

// Prints the label padded to 34 columns, then each cell padded to `width`. Longer text is not cut,
// so it pushes the later cells of that row to the right.
void Row(const std::string& name, const std::vector<std::string>& cells, int width = 30) {
  std::printf("  %-34s", name.c_str());
  for (const std::string& c : cells) std::printf(" %-*s", width, c.c_str());
  std::printf("\n");
}

// Everything the host road gives at one size under one sensor and guard setting.
struct RoadRun {
  // The probe results and decisions that Measure and WriteCsv read.
  MethodRun run;
  // The enrollments are kept in finger order. Later steps need their accepted touches (overlap
  // shares, held impressions, the peers' windows), their templates (sequential use, timing) and
  // their blobs (the guard comparison).
  std::vector<HostRoad::Enrollment> gallery;
};

// Enrolls every finger from its offered windows in the given order, so gallery index and finger
// index agree, and the per-finger vectors of the run are filled in that same order. Scoring comes
// only after the whole gallery exists, because every probe is scored against every finger. The
// road's guard setting at the time of the call decides which run this is.
RoadRun RunRoad(HostRoad& road, const std::vector<std::vector<const Window*>>& offered,
                const std::vector<Window>& probes) {
  RoadRun r;
  r.run.method = "ours";
  for (const auto& touches : offered) {
    r.gallery.push_back(road.Enroll(touches));
    r.run.enrolled.push_back(r.gallery.back().ok);
    r.run.touchesOffered.push_back(r.gallery.back().offered);
    r.run.touchesAccepted.push_back(r.gallery.back().accepted);
  }
  road.Score(r.gallery, probes, r.run);
  return r;
}

// Copies of the windows with the sensor's fixed pattern.
std::vector<Window> WithPattern(const std::vector<Window>& windows, int width, int height, double strength) {
  // Works on copies, so the clean windows of the size stay as they were for the other runs.
  std::vector<Window> out = windows;
  for (Window& w : out) sim::ApplyFixedPattern(w.pixels, width, height, strength);
  return out;
}

// The pointers lead into `windows`. That vector must therefore outlive the result and must not be
// resized while the result is in use.
std::vector<std::vector<const Window*>> Offered(const std::vector<std::vector<Window>>& windows, Protocol protocol) {
  std::vector<std::vector<const Window*>> out;
  for (const auto& w : windows) out.push_back(OfferOrder(w, protocol));
  return out;
}

// Prints one row per figure: the first cell is ours, then one cell per peer. `peers`,
// `peerThresholds` and `peerRuns` must share the length and order of kPeers.
void PrintMain(const Figures& a, const std::vector<Figures>& peers, const std::vector<std::int64_t>& peerThresholds,
               const std::vector<MethodRun>& peerRuns) {
  std::vector<std::string> head{"ours (host road)"};
  for (const MethodRun& p : peerRuns) head.push_back(p.method);
  Row("", head);
  // `ours` formats our figures. `peer` also receives the peer's index, so that it can look up that
  // peer's operating threshold.
  auto cells = [&](auto ours, auto peer) {
    std::vector<std::string> c{ours(a)};
    for (std::size_t i = 0; i < peers.size(); ++i) c.push_back(peer(peers[i], i));
    return c;
  };
  Row("failures to enroll", cells([](const Figures& f) { return Of(f.fte, f.fingers); },
                                  [](const Figures& f, std::size_t) { return Of(f.fte, f.fingers); }));
  Row("probes refused (all / centred)",
      cells([](const Figures& f) { return Of(f.refused, f.probes) + " / " + Of(f.centredRefused, f.centred); },
            [](const Figures& f, std::size_t) {
              return Of(f.refused, f.probes) + " / " + Of(f.centredRefused, f.centred);
            }));
  Row("comparisons genuine / impostor",
      cells(
          [](const Figures& f) { return std::to_string(f.genuine.size()) + " / " + std::to_string(f.impostor.size()); },
          [](const Figures& f, std::size_t) {
            return std::to_string(f.genuine.size()) + " / " + std::to_string(f.impostor.size());
          }));
  // Ours counts its own decisions. A peer counts the genuine scores at or above its threshold;
  // with threshold 40, the scores 39, 40 and 55 give 2 of 3.
  Row("genuine accepted (all windows)",
      cells([](const Figures& f) { return Share(f.genuineAccepted, f.genuine.size()); },
            [&](const Figures& f, std::size_t i) {
              const auto n = static_cast<std::size_t>(std::count_if(
                  f.genuine.begin(), f.genuine.end(), [&](std::int64_t s) { return s >= peerThresholds[i]; }));
              return Share(n, f.genuine.size());
            }));
  // A peer's impostors are counted at the same threshold. OperatingThreshold chose that threshold
  // from ours' FMR, so this cell shows how near the peer came to it.
  Row("impostors accepted (FMR)",
      cells([&](const Figures& f) { return Share(f.impostorAccepted, f.impostor.size()); },
            [&](const Figures& f, std::size_t i) {
              const auto n = static_cast<std::size_t>(std::count_if(
                  f.impostor.begin(), f.impostor.end(), [&](std::int64_t s) { return s >= peerThresholds[i]; }));
              return Share(n, f.impostor.size()) + " at score >= " + std::to_string(peerThresholds[i]);
            }));
  Row("rank-1, centred probes (ties apart)",
      cells(
          [](const Figures& f) {
            return Of(f.rank1.hits, f.rank1.probes) + " (ties " + std::to_string(f.rank1.ties) + ")";
          },
          [](const Figures& f, std::size_t) {
            return Of(f.rank1.hits, f.rank1.probes) + " (ties " + std::to_string(f.rank1.ties) + ")";
          }));
  // Only a run that decides has the hostmatcher outcome. The peers always show "-", and so does
  // ours when `decides` is false.
  Row("hostmatcher outcome right/wrong/none",
      cells(
          [](const Figures& f) {
            return f.decides
                       ? std::to_string(f.right) + " / " + std::to_string(f.wrong) + " / " + std::to_string(f.none)
                       : std::string("-");
          },
          [](const Figures&, std::size_t) { return std::string("-"); }));
  // All probe windows, whether centred or shifted, pooled into one EER with its interval.
  Row("EER [interval], all windows",
      cells([](const Figures& f) { return EerText(EqualErrorRate(f.genuine, f.impostor)); },
            [](const Figures& f, std::size_t) { return EerText(EqualErrorRate(f.genuine, f.impostor)); }));
  Row("EER [interval], centred probes",
      cells(
          [](const Figures& f) { return EerText(EqualErrorRate(f.genuineCentred, f.impostorCentred)); },
          [](const Figures& f, std::size_t) { return EerText(EqualErrorRate(f.genuineCentred, f.impostorCentred)); }));
  Row("FNMR at FMR 1e-2", cells([](const Figures& f) { return FnmrText(f.genuine, f.impostor, 1e-2); },
                                [](const Figures& f, std::size_t) { return FnmrText(f.genuine, f.impostor, 1e-2); }));
  Row("FNMR at FMR 1e-3", cells([](const Figures& f) { return FnmrText(f.genuine, f.impostor, 1e-3); },
                                [](const Figures& f, std::size_t) { return FnmrText(f.genuine, f.impostor, 1e-3); }));
  // ZeroFmr can give no value, for example when there is nothing to measure; that cell then shows
  // "-".
  Row("ZeroFMR", cells(
                     [](const Figures& f) {
                       const auto z = ZeroFmr(f.genuine, f.impostor);
                       return z ? Pct(*z) : std::string("-");
                     },
                     [](const Figures& f, std::size_t) {
                       const auto z = ZeroFmr(f.genuine, f.impostor);
                       return z ? Pct(*z) : std::string("-");
                     }));
  Row("genuine median / highest impostor",
      cells([](const Figures& f) { return Median(f.genuine) + " / " + Highest(f.impostor); },
            [](const Figures& f, std::size_t) { return Median(f.genuine) + " / " + Highest(f.impostor); }));
}

// The median of per-touch ratios with its quartiles.
std::string RatioText(const std::vector<double>& ratios) {
  // The three percentiles come from the same list. Only the median is checked, and when Percentile
  // gives none the cell shows "-".
  const auto q1 = Percentile(ratios, 0.25), med = Percentile(ratios, 0.5), q3 = Percentile(ratios, 0.75);
  if (!med) return "-";
  // The text is cut at 95 characters if the numbers ever run longer.
  char b[96];
  std::snprintf(b, sizeof b, "median %.2f (quartiles %.2f-%.2f, n %zu)", *med, *q1, *q3, ratios.size());
  return b;
}

// Extraction is shown in ms and one comparison in us. Each peer's times come from its own run.
void PrintTimes(const HostRoad::Times& t, const std::vector<MethodRun>& peers) {
  std::printf("  times, one thread, median / p90:\n");
  std::vector<std::string> head{"ours"};
  for (const MethodRun& p : peers) head.push_back(p.method);
  Row("", head, 36);
  std::vector<std::string> ex{TimesText(t.extractMs)}, cmp{TimesText(t.compareMs, "us")};
  for (const MethodRun& p : peers) {
    ex.push_back(TimesText(p.extractMs));
    cmp.push_back(TimesText(p.compareMs, "us"));
  }
  Row("extraction", ex, 36);
  Row("one comparison", cmp, 36);
  const auto desc = Percentile(t.pairDescriptors, 0.5);
  // The descriptor row is printed only when a median exists.
  if (desc) Row("  descriptors of the pair (median)", {std::to_string(static_cast<int>(*desc))});
  char b[160];
  // The popcount figures are passed straight through from HostRoad::Times; this row only formats
  // them.
  std::snprintf(b, sizeof b, "%.3f ns per 256-bit pair over %" PRIu64 " pairs (bits %" PRIu64 ")", t.popcountNsPerPair,
                t.popcountPairs, t.popcountBits);
  Row("  popcount limit", {b});
  std::printf(
      "  identification of one touch against %zu enrolled fingers (%zu from the second folder), as "
      "hostmatcher walks them:\n",
      t.galleryFingers, t.galleryFromSecond);
  Row("matching none: total", {TimesText(t.noneTotalMs)});
  // The walk's total divided by the records walked: 12 ms over 10 fingers gives 1.2 ms per record.
  // An empty gallery skips the row rather than dividing by zero.
  if (t.galleryFingers > 0) {
    std::vector<double> per;
    for (double ms : t.noneTotalMs) per.push_back(ms / static_cast<double>(t.galleryFingers));
    Row("  per record", {TimesText(per)});
  }
  Row("  remove + import", {TimesText(t.noneImportMs)});
  Row("  identify", {TimesText(t.noneIdentifyMs)});
  Row("genuine: total", {TimesText(t.genuineTotalMs)});
  Row("  remove + import", {TimesText(t.genuineImportMs)});
  Row("  identify", {TimesText(t.genuineIdentifyMs)});
  Row("walks refused by the gate / wrong", {std::to_string(t.refusedWalks) + " / " + std::to_string(t.wrongWalks)});
  Row("floor (extract once, loaded): none", {TimesText(t.floorNoneMs)});
  Row("floor: genuine", {TimesText(t.floorGenuineMs)});
  // Each touch's walk and floor are timed one after the other, so the ratio is taken touch by touch.
  Row("walk / floor, per touch: none", {RatioText(t.noneRatio)});
  Row("walk / floor, per touch: genuine", {RatioText(t.genuineRatio)});
}

// The overlap column of scores.csv: the class the figures count the window in.
std::string OverlapText(const std::optional<double>& share) { return kClassNames[ClassOf(share)]; }

// Writes one row per probe and gallery finger, with columns in the order of the header that Run
// writes. `shares` is indexed by probe position, so the run's probes must be in the order of
// s.probes, which OverlapShares used.
void WriteCsv(std::ofstream& csv, const std::string& size, const std::string& runName, const MethodRun& run,
              const std::vector<Finger>& fingers, const char* method,
              const std::vector<std::optional<double>>& shares) {
  for (std::size_t i = 0; i < run.probes.size(); ++i) {
    const ProbeResult& p = run.probes[i];
    for (std::size_t g = 0; g < p.scores.size(); ++g) {
      // A comparison is genuine when the gallery index is the probe's finger, which relies on the
      // gallery being in finger order.
      const bool genuine = g == p.finger;
      // A refused probe is "refused" for every gallery finger. A method without decisions leaves
      // the cell empty; otherwise the per-finger decision gives "accept" or "reject".
      const char* decision = p.refused ? "refused" : p.accepted.empty() ? "" : p.accepted[g] ? "accept" : "reject";
      // The third column is filled from the probe's window index: 0 (the centred window) is
      // identified and verified, and a shifted window is verified only. The overlap is written
      // only on genuine rows.
      csv << size << ',' << runName << ',' << (p.window == 0 ? "identify+verify" : "verify") << ',' << method << ','
          << fingers[p.finger].name << ',' << p.impression << ',' << p.window << ',' << p.pos.x << ',' << p.pos.y << ','
          << fingers[g].name << ',' << (genuine ? "genuine" : "impostor") << ',' << p.scores[g] << ',' << decision
          << ',' << (genuine && i < shares.size() ? OverlapText(shares[i]) : "") << '\n';
    }
  }
}

// The probe windows' largest share inside one window the road enrolled (nullopt: no enrollment impression of the
// finger aligns with the probe's impression).
std::vector<std::optional<double>> OverlapShares(Aligner& aligner, const std::vector<Window>& probes,
                                                 const std::vector<std::vector<const Window*>>& offered,
                                                 const std::vector<HostRoad::Enrollment>& gallery, int w, int h) {
  // For each probe, takes the largest share that any window the road accepted for its finger
  // shows, as measured on the aligned full prints.
  std::vector<std::optional<double>> out;
  for (const Window& p : probes) {
    std::optional<double> best;
    // acceptedTouches are positions in the protocol's offer order, so they index `offered`, not
    // the enrollment windows as cut.
    for (std::size_t t : gallery[p.finger].acceptedTouches) {
      const Window* e = offered[p.finger][t];
      const auto s = aligner.Share(p.finger, p.impression, p.pos, e->impression, e->pos, w, h);
      // value_or starts the maximum at 0 on the first share. Shares 0.2 then 0.6 leave 0.6, and
      // shares the aligner cannot give are skipped.
      if (s) best = std::max(best.value_or(0.0), *s);
    }
    // Aligned with an enrollment impression whose windows the template does not hold: no overlap.
    if (!best)
      for (const Window* e : offered[p.finger])
        if (aligner.Aligned(p.finger, p.impression, e->impression) != nullptr) {
          // The first alignment with any enrollment impression is enough: the probe then lands in
          // the < 30% class instead of "alignment failed".
          best = 0.0;
          break;
        }
    // Holds one entry per probe, in the order of `probes`.
    out.push_back(best);
  }
  return out;
}

// Impression counts of the windows each template holds.
std::string HeldImpressions(const std::vector<std::vector<const Window*>>& offered,
                            const std::vector<HostRoad::Enrollment>& gallery) {
  // The map keeps impressions in ascending order, so the text reads for example "impression 1: 12,
  // impression 2: 9", summed over every finger.
  std::map<int, std::size_t> count;
  for (std::size_t f = 0; f < gallery.size(); ++f)
    for (std::size_t t : gallery[f].acceptedTouches) ++count[offered[f][t]->impression];
  std::string s;
  for (const auto& [imp, n] : count)
    s += (s.empty() ? "" : ", ") + std::string("impression ") + std::to_string(imp) + ": " + std::to_string(n);
  return s;
}

// Comparisons whose score the guard lowered: with the guard on against the same comparison with it off.
struct Zeroed {
  // For each label: how many comparisons the guard lowered, how many of those fell to 0, and how
  // many turned from accept (guard off) to reject (guard on). The last field counts every
  // comparison.
  std::size_t genuine = 0, genuineToZero = 0, genuineFlipped = 0, genuineAll = 0;
  std::size_t impostor = 0, impostorToZero = 0, impostorFlipped = 0, impostorAll = 0;
  // Fingers whose enrolled blob differs between the two runs. It is printed beside the counts,
  // since there the two runs did not compare against the same template.
  std::size_t templatesDiffer = 0;
};
// Pairs the two runs probe by probe and finger by finger. The loops stop at the shorter list, and
// the runs must come from the same offered windows and probes for the pairs to match.
Zeroed CountZeroed(const RoadRun& on, const RoadRun& off) {
  Zeroed z;
  for (std::size_t f = 0; f < on.gallery.size() && f < off.gallery.size(); ++f)
    z.templatesDiffer += on.gallery[f].blob != off.gallery[f].blob ? 1 : 0;
  for (std::size_t i = 0; i < on.run.probes.size() && i < off.run.probes.size(); ++i) {
    const ProbeResult& a = on.run.probes[i];
    const ProbeResult& b = off.run.probes[i];
    for (std::size_t g = 0; g < a.scores.size(); ++g) {
      const bool genuine = g == a.finger;
      ++(genuine ? z.genuineAll : z.impostorAll);
      // Only comparisons that are lower with the guard on count. With on 0 and off 35 the
      // comparison counts, also as to-zero, and if the off run accepted while the on run did not,
      // it counts as a flip.
      if (a.scores[g] >= b.scores[g]) continue;
      ++(genuine ? z.genuine : z.impostor);
      if (a.scores[g] == 0) ++(genuine ? z.genuineToZero : z.impostorToZero);
      // A flip needs decisions from both runs; if either has none, only the score counts.
      if (!a.accepted.empty() && !b.accepted.empty() && !a.accepted[g] && b.accepted[g])
        ++(genuine ? z.genuineFlipped : z.impostorFlipped);
    }
  }
  return z;
}

void PrintGuardRow(const std::string& name, const RoadRun& r) {
  // Prints a guard row: FTE, genuine accepted, rank-1, EER without interval, and the impostors'
  // nonzero count, highest score and accepted count.
  const Figures f = Measure(r.run);
  const auto nonzero = static_cast<std::size_t>(
      std::count_if(f.impostor.begin(), f.impostor.end(), [](std::int64_t s) { return s > 0; }));
  Row(name,
      {Of(f.fte, f.fingers), Share(f.genuineAccepted, f.genuine.size()), Of(f.rank1.hits, f.rank1.probes),
       EerText(EqualErrorRate(f.genuine, f.impostor), false),
       std::to_string(nonzero) + " / " + Highest(f.impostor) + " / " + std::to_string(f.impostorAccepted)},
      18);
}

// The set as given: its fingers, and the second folder's fingers that complete the timing gallery.
struct EvalInput {
  // `fingers` are the set being measured. `extra` only fills the timing gallery and is never
  // scored.
  std::vector<Finger> fingers, extra;
};

// Reads the set (and the second folder when the set has fewer than ten fingers); false after saying why.
bool LoadInput(const Options& o, EvalInput& in) {
  // Reads the union of the two impression ranges: enrollment 1-3 with probes 4-6 reads impressions
  // 1 to 6.
  const int lo = std::min(o.enrollFrom, o.probeFrom), hi = std::max(o.enrollTo, o.probeTo);
  std::string error;
  if (!LoadNamedFolder(o.folder, lo, hi, in.fingers, error)) {
    std::fprintf(stderr, "fpeval: %s\n", error.c_str());
    return false;
  }
  // With fewer than two fingers there are no impostor comparisons to measure.
  if (in.fingers.size() < 2) {
    std::fprintf(stderr, "fpeval: %s holds %zu finger(s) named <finger>_<impression>.bmp; two are needed\n",
                 o.folder.c_str(), in.fingers.size());
    return false;
  }
  // Without the second folder the timing gallery would hold fewer records and its times would not compare with
  // other runs': a folder that cannot be read stops the run ('-' asks for none).
  if (in.fingers.size() < 10 && o.timingFolder != "-" &&
      !LoadNamedFolder(o.timingFolder, o.enrollFrom, o.enrollTo, in.extra, error)) {
    // Stops the run when the timing folder, asked for, cannot be read.
    std::fprintf(stderr, "fpeval: the timing folder: %s ('--timing-folder -' for none)\n", error.c_str());
    return false;
  }
  return true;
}

void PrintRunHeader(const Options& o, const EvalInput& in) {
  // Echoes the options that decide the windows, so a printed report can be matched with its
  // settings.
  std::printf(
      "fpeval: %zu fingers in %s; enroll impressions %d-%d, probe %d-%d; %d shifted windows, shift %d, "
      "foreground %.2f, seed %" PRIu64 "\n",
      in.fingers.size(), o.folder.c_str(), o.enrollFrom, o.enrollTo, o.probeFrom, o.probeTo, o.shifted, o.maxShift,
      o.leastForeground, o.seed);
  std::printf("protocol: %s\n",
              o.protocol == Protocol::Fair
                  ? "fair (windows offered round-robin over the enrollment impressions; the peers enroll from exactly "
                    "the windows the host road took)"
                  : "impression (windows offered impression by impression; the peers keep every enrollment window)");
}

// Writes the overlay of an accepted fit (impression p onto e of finger f) into the folder; false when it cannot.
bool WriteOverlay(Aligner& aligner, std::size_t f, int p, int e, const std::string& folder) {
  // Draws the fit of impression p onto e. An empty image, or an image that cannot be written,
  // returns false before or at imwrite, and the caller leaves it out of the count.
  const cv::Mat image = aligner.Overlay(f, p, e);
  const std::string& name = aligner.fingers()[f].name;
  const std::string file =
      folder + "/" + name + "_" + std::to_string(p) + "-onto-" + name + "_" + std::to_string(e) + ".png";
  // The empty check comes first, so imwrite is called only on a drawn image.
  return !image.empty() && cv::imwrite(file, image);
}

// Ground truth of overlap on the full prints: both ways' different-finger level, then how the probe impressions
// align with the enrollment impressions of their finger, each accepted fit drawn into <out>/alignment.
void AlignPrints(const Options& o, const std::vector<Finger>& fingers, Aligner& aligner) {
  // Uses the error-code overload, so a folder that cannot be made does not throw. The overlays
  // then fail to write, and the printed count shows it.
  const std::string folder = o.out + "/alignment";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  std::size_t overlays = 0;
  // The different-finger level: each enrollment impression against the probe impression of the same rank.
  std::vector<std::pair<int, int>> levelPairs;
  // Pairs the k-th enrollment impression with the k-th probe impression, held at probeTo.
  // Enrollment 1-3 with probes 4-5 gives (1,4), (2,5) and (3,5).
  for (int k = 0; k <= o.enrollTo - o.enrollFrom; ++k)
    levelPairs.emplace_back(o.enrollFrom + k, std::min(o.probeFrom + k, o.probeTo));
  // The level is held by reference from the aligner and read by the counts and texts below.
  const AlignLevel& level = aligner.MeasureLevel(levelPairs);
  std::size_t probeImpressions = 0, alignedImpressions = 0, pairs = 0, alignedPairs = 0, byKeypoints = 0, bySearch = 0,
              byBoth = 0, disagree = 0, between = 0, bothFits = 0, farApart = 0;
  // Visits every probe impression the finger has, against every enrollment impression the finger
  // has; impressions that are missing are skipped.
  for (std::size_t f = 0; f < fingers.size(); ++f)
    for (int p = o.probeFrom; p <= o.probeTo; ++p) {
      if (!fingers[f].prints.count(p)) continue;
      ++probeImpressions;
      bool any = false;
      for (int e = o.enrollFrom; e <= o.enrollTo; ++e) {
        if (!fingers[f].prints.count(e)) continue;
        ++pairs;
        // The verdict decides. Fit and SearchFit give the two ways' own fits, which are used below
        // even when the verdict rejects them.
        const PairVerdict v = aligner.Judge(f, p, e);
        const PrintFit& kp = aligner.Fit(f, p, f, e);
        const PrintFit& se = aligner.SearchFit(f, p, f, e);
        alignedPairs += v.fit != nullptr ? 1 : 0;
        // These three counts exclude each other: keypoints alone, the search alone, or both
        // accepted.
        byKeypoints += v.byKeypoints && !v.bySearch ? 1 : 0;
        bySearch += v.bySearch && !v.byKeypoints ? 1 : 0;
        byBoth += v.byKeypoints && v.bySearch ? 1 : 0;
        disagree += v.disagree ? 1 : 0;
        // Both ways fitted the pair (accepted or not): how often they carry the centre to different places.
        if (!kp.model.empty() && !se.model.empty()) {
          ++bothFits;
          farApart += v.centreGap > kDisagreePx ? 1 : 0;
        }
        // Above what different fingers reach by keypoints, yet below both ways' thresholds: counted as not aligned.
        between += !v.byKeypoints && !v.bySearch &&
                           (kp.inliers > level.inliers || kp.correlation > level.correlation ||
                            se.correlation > level.searchCorrelation)
                       ? 1
                       : 0;
        // A probe impression counts as aligned when at least one enrollment impression of its
        // finger fits it.
        any = any || v.fit != nullptr;
        // Overlays are drawn only for fits the verdict accepted.
        if (v.fit != nullptr) overlays += WriteOverlay(aligner, f, p, e, folder) ? 1 : 0;
      }
      alignedImpressions += any ? 1 : 0;
    }
  std::printf(
      "alignment of the full prints, two ways, each confirmed by the correlation of the band-passed prints:\n"
      "  keypoints (SIFT after CLAHE, mutual nearest neighbours, RANSAC, scale held to %.2f-%.2f): different "
      "fingers (%zu pairs) reach at most %d inliers and correlation %.3f; a pair of one finger aligns with "
      "correlation %.3f or %d inliers",
      kLeastScale, kMostScale, level.pairs, level.inliers, level.correlation, level.needCorrelation, level.needInliers);
  // The scale refusals are printed only when some fit was refused for its scale.
  if (aligner.scaleRefused() > 0)
    std::printf(" (%zu fits refused for their scale, %.2f-%.2f)", aligner.scaleRefused(), aligner.leastRefusedScale(),
                aligner.mostRefusedScale());
  std::printf(
      " (%.1f s)\n  search (rotations within +-%.0f degrees every %.0f, then %.0f either side and between, masked "
      "correlation over every translation sharing at least %.0f%% of the smaller foreground, half resolution): "
      "different fingers (%zu pairs fitted) reach correlation %.3f (median %.3f, robust spread %.3f); a pair of one "
      "finger aligns from the highest plus %.0f spreads, correlation %.3f (%.1f s)\n",
      aligner.seconds(), kSearchMaxDeg, kSearchCoarseDeg, kSearchStepDeg, 100 * kLeastSearchShare, level.search.pairs,
      level.search.highest, level.search.median, level.search.spread, kSearchMarginSpreads, level.needSearchCorrelation,
      aligner.searchSeconds());
  std::printf(
      "  probe x enrollment impressions of one finger: %zu of %zu pairs aligned (by keypoints alone %zu, by the "
      "search alone %zu, by both %zu); %zu more lie above a different-finger level yet below every threshold and "
      "count as not aligned\n",
      alignedPairs, pairs, byKeypoints, bySearch, byBoth, between);
  std::printf(
      "  the two ways carry the probe print's centre more than %.0f px apart on %zu of the %zu pairs both fit; "
      "%zu of those both accept (disagreeing: counted as not aligned, neither trusted)\n",
      kDisagreePx, farApart, bothFits, disagree);
  std::printf("  %zu of %zu probe impressions align with an enrollment impression\n", alignedImpressions,
              probeImpressions);
  std::printf("  the %zu accepted fits drawn for a person to check: %s/<probe>-onto-<enrollment impression>.png\n",
              overlays, folder.c_str());
}

// What every step of one window size works on.
struct SizeStep {
  // Holds references to the options and the input, so a SizeStep must not outlive them; Run makes
  // one inside each turn of its size loop.
  const Options& o;
  const EvalInput& in;
  int w = 0, h = 0;
  std::string size;                                 // "96x96"
  // enrollWindows, probes and all are filled once by CutSizeWindows. Later steps hold pointers
  // into enrollWindows and probes, so neither may change afterwards.
  std::vector<std::vector<Window>> enrollWindows;   // by finger
  std::vector<Window> probes, all;                  // all: the enrollment windows, then the probes
  std::vector<std::vector<const Window*>> offered;  // the enrollment windows in the protocol's order
};

// Cuts the windows of one size. Enrollment windows are kept per finger, while probe windows are
// flattened finger after finger.
void CutSizeWindows(SizeStep& s) {
  const std::vector<Finger>& fingers = s.in.fingers;
  s.enrollWindows.assign(fingers.size(), {});
  for (std::size_t f = 0; f < fingers.size(); ++f) {
    // The finger's index goes with its windows, so every window knows its finger.
    s.enrollWindows[f] = CutFingerWindows(fingers[f], f, s.o.enrollFrom, s.o.enrollTo, s.w, s.h, s.o);
    for (Window& pw : CutFingerWindows(fingers[f], f, s.o.probeFrom, s.o.probeTo, s.w, s.h, s.o))
      s.probes.push_back(std::move(pw));
  }
  // `all` copies the enrollment windows and then the probes; the gate count and the timing read
  // it.
  for (const auto& ew : s.enrollWindows) s.all.insert(s.all.end(), ew.begin(), ew.end());
  s.all.insert(s.all.end(), s.probes.begin(), s.probes.end());
  // Comes last, because the offer order points into enrollWindows' final storage.
  s.offered = Offered(s.enrollWindows, s.o.protocol);
}

// The protocol's one-shot scoring: the road, then the peers from the same windows, and their figures.
struct ProtocolRun {
  // The road's clean run with the guard as configured.
  RoadRun ours;
  // A snapshot of the road's refusal measures, taken right after this run.
  HostRoad::Measures enrollRefused, probeRefused;
  std::vector<MethodRun> peers;
  Figures a;
  std::vector<Figures> pf;
  // One operating threshold per peer, in kPeers order.
  std::vector<std::int64_t> peerThreshold;
};

// The road runs first, because the fair protocol gives the peers exactly the touches the road
// accepted.
ProtocolRun RunProtocol(const SizeStep& s, HostRoad& road) {
  ProtocolRun r;
  r.ours = RunRoad(road, s.offered, s.probes);
  r.enrollRefused = road.enrollRefused;
  r.probeRefused = road.probeRefused;
  std::vector<std::vector<const Window*>> peerWindows(s.in.fingers.size());
  for (std::size_t f = 0; f < s.in.fingers.size(); ++f) {
    // The fair protocol takes only the accepted touches, in offer order. The impression protocol
    // gives the peers every offered enrollment window.
    if (s.o.protocol == Protocol::Fair) {
      for (std::size_t t : r.ours.gallery[f].acceptedTouches) peerWindows[f].push_back(s.offered[f][t]);
    } else {
      peerWindows[f] = s.offered[f];
    }
  }
  r.peers.resize(kPeerCount);
  for (std::size_t k = 0; k < kPeerCount; ++k) RunPeer(kPeers[k], peerWindows, s.probes, s.w, s.h, r.peers[k]);
  r.a = Measure(r.ours.run);
  // Ours' FMR is impostorAccepted over impostor comparisons, for example 3 of 1200 = 0.0025, or 0
  // when there are no impostors. Each peer's threshold is then chosen on its own impostor scores
  // at that FMR.
  const double oursFmr =
      r.a.impostor.empty() ? 0.0 : static_cast<double>(r.a.impostorAccepted) / static_cast<double>(r.a.impostor.size());
  for (const MethodRun& p : r.peers) {
    r.pf.push_back(Measure(p));
    r.peerThreshold.push_back(OperatingThreshold(r.pf.back().impostor, oursFmr));
  }
  return r;
}

void PrintProtocol(const SizeStep& s, HostRoad& road, const ProtocolRun& r) {
  // Recomputed just as RunProtocol did, so the printed FMR is the one behind the thresholds.
  const double oursFmr =
      r.a.impostor.empty() ? 0.0 : static_cast<double>(r.a.impostorAccepted) / static_cast<double>(r.a.impostor.size());
  std::printf("  the peers decide at the lowest score at which their FMR is at most ours (%s)\n", Pct(oursFmr).c_str());
  PrintMain(r.a, r.pf, r.peerThreshold, r.peers);
  const std::vector<Finger>& fingers = s.in.fingers;
  std::printf("  enrollment touches offered / accepted by finger:");
  // Prints offered/accepted touches per finger, and marks the fingers whose enrollment failed.
  for (std::size_t f = 0; f < fingers.size(); ++f)
    std::printf(" %s %d/%d%s", fingers[f].name.c_str(), r.ours.run.touchesOffered[f], r.ours.run.touchesAccepted[f],
                r.ours.run.enrolled[f] ? "" : " (failed)");
  std::printf("\n  windows the templates hold, by impression: %s\n",
              HeldImpressions(s.offered, r.ours.gallery).c_str());
  // The gate is asked about every window of the size, enrollment and probe windows alike.
  std::printf("  the enrollment gate passes %s of the set's windows\n",
              Share(road.EnrollGatePasses(s.all), s.all.size()).c_str());
}

// The figures by overlap with the enrolled windows; returns the >= 50% class's rows (ours, then each peer).
std::vector<ClassRow> PrintOverlapClasses(const ProtocolRun& r, const std::vector<std::optional<double>>& shares) {
  // One bool vector per class, indexed by probe. ClassOf puts each probe in exactly one class.
  std::vector<std::vector<bool>> inClass(kClassCount, std::vector<bool>(shares.size(), false));
  for (std::size_t i = 0; i < shares.size(); ++i) inClass[ClassOf(shares[i])][i] = true;
  std::printf(
      "  by the largest share of the probe inside one enrolled window (ground truth from the full prints; "
      "every window of the class, its genuine scores against all impostor scores):\n");
  Row("overlap: probes (centred)", {"accepted ours / ORB / SIFT", "rank-1 ours / ORB / SIFT", "EER ours / ORB / SIFT"},
      34);
  std::vector<ClassRow> halfRows;
  for (int c = 0; c < kClassCount; ++c) {
    // Ours has decisions, so threshold 0 is not used. The peers decide at their operating
    // thresholds, against their own impostor scores.
    const ClassRow ro = MeasureClass(r.ours.run, inClass[c], r.a.impostor, 0);
    std::vector<ClassRow> rp;
    for (std::size_t k = 0; k < kPeerCount; ++k)
      rp.push_back(MeasureClass(r.peers[k], inClass[c], r.pf[k].impostor, r.peerThreshold[k]));
    // The acceptance share is over the class's probe windows; an empty class shows 0 rather than
    // dividing by zero.
    std::string acc = Pct(ro.probes ? double(ro.accepted) / ro.probes : 0), rank = std::to_string(ro.rank1.hits),
                eer = EerText(ro.eer, false);
    for (const ClassRow& cr : rp) {
      acc += " / " + Pct(cr.probes ? double(cr.accepted) / cr.probes : 0);
      rank += " / " + std::to_string(cr.rank1.hits);
      eer += " / " + EerText(cr.eer, false);
    }
    // The rank column's "of" uses ours' probe count, which is the same class membership for every
    // method.
    std::vector<std::string> cells{acc, rank + " of " + std::to_string(ro.probes), eer};
    // Beside the row the matcher's own figure rests on: the windows whose overlap nobody knows.
    if (c == kHalf)
      cells.push_back(std::to_string(std::count(inClass[kNotPlaced].begin(), inClass[kNotPlaced].end(), true)) +
                      " probe windows could not be placed (" + kClassNames[kNotPlaced] + ")");
    Row(std::string(kClassNames[c]) + ": " + std::to_string(ro.probes) + " (" + std::to_string(ro.centred) + ")", cells,
        34);
    // Keeps ours, then the peers in kPeers order; AddCurves reads halfRows[0] and halfRows[k + 1].
    if (c == kHalf) {
      halfRows.push_back(ro);
      halfRows.insert(halfRows.end(), rp.begin(), rp.end());
    }
  }
  return halfRows;
}

// The road as it is used: touches in order, each identified and learnt on a match.
SequentialRun RunAndPrintSequential(const SizeStep& s, HostRoad& road, const ProtocolRun& r) {
  // Starts from the gallery of the protocol run, with the probe impressions taken in order.
  const SequentialRun seq = RunSequential(road, r.ours.gallery, s.probes, s.in.fingers.size());
  std::printf(
      "  sequential use (probe impressions in order; each touch identified as hostmatcher walks the records "
      "and, on a match, learnt: update_template and rewrite; an impostor touch after each genuine one):\n");
  Row("round",
      {"genuine accepted (wrong)", "refused", "impostors accepted", "rewrites", "sub-templates mean (min-max)"}, 24);
  // Formats the mean and range of sub-template counts: {3, 5, 4} gives "4.0 (3-5)", and an empty
  // list gives "-".
  auto subText = [](const std::vector<int>& v) {
    if (v.empty()) return std::string("-");
    double sum = 0;
    for (int n : v) sum += n;
    char b[64];
    std::snprintf(b, sizeof b, "%.1f (%d-%d)", sum / v.size(), *std::min_element(v.begin(), v.end()),
                  *std::max_element(v.begin(), v.end()));
    return std::string(b);
  };
  Row("after enrollment", {"", "", "", "", subText(seq.enrolledSubTemplates)}, 24);
  // Sums over the rounds for the last row. Refusals and rewrites are not summed.
  std::size_t seqGen = 0, seqRight = 0, seqImp = 0, seqImpAcc = 0;
  for (const SequentialRound& round : seq.rounds) {
    Row("impression " + std::to_string(round.impression),
        {Share(round.right, round.genuine) + " (" + std::to_string(round.wrong) + ")", std::to_string(round.refused),
         Of(round.impostorAccepted, round.impostor), std::to_string(round.rewrites), subText(round.subTemplates)},
        24);
    seqGen += round.genuine;
    seqRight += round.right;
    seqImp += round.impostor;
    seqImpAcc += round.impostorAccepted;
  }
  Row("all rounds", {Share(seqRight, seqGen), "", Of(seqImpAcc, seqImp), "", ""}, 24);
  return seq;
}

// One place in two impressions, within and across sessions.
void PrintSessionPairs(const SizeStep& s, HostRoad& road, Aligner& aligner) {
  const SessionPairs places = RunSessionPairs(road, aligner, s.in.fingers, s.w, s.h, s.o);
  std::printf(
      "  one place in two impressions, compared one to one (b's window onto a's centred window; %zu of %zu "
      "impression pairs aligned); accepted (without the near-identity guard) / consensus of 5 or more / "
      "median consensus, by offset:\n",
      places.aligned, places.impressionPairs);
  std::vector<std::string> offHead;
  // One column per place offset, in the order of kPlaceOffsets.
  for (int d : kPlaceOffsets) offHead.push_back(std::to_string(d) + " px");
  Row("sessions (pairs at 0 px)", offHead, 30);
  // Every pair of groups, then all same-session and all cross-session pairs together.
  std::vector<std::pair<std::string, std::array<PlaceCell, kPlaceOffsetCount>>> placeRows;
  // Sums every pair of groups into within-session or across-session. Consensus lists are joined,
  // so the row's median is taken over all their pairs, not over the groups' medians.
  std::array<PlaceCell, kPlaceOffsetCount> same{}, across{};
  for (const auto& [groups, cells] : places.byGroups) {
    // A pair of equal groups is named "same <group>", and two different groups "<a> x <b>".
    placeRows.emplace_back(groups.first == groups.second ? "same " + GroupName(groups.first)
                                                         : GroupName(groups.first) + " x " + GroupName(groups.second),
                           cells);
    auto& sum = groups.first == groups.second ? same : across;
    for (std::size_t k = 0; k < kPlaceOffsetCount; ++k) {
      sum[k].pairs += cells[k].pairs;
      sum[k].accepted += cells[k].accepted;
      sum[k].acceptedWithoutGuard += cells[k].acceptedWithoutGuard;
      sum[k].consensusFive += cells[k].consensusFive;
      sum[k].consensus.insert(sum[k].consensus.end(), cells[k].consensus.begin(), cells[k].consensus.end());
    }
  }
  placeRows.emplace_back("all within a session", same);
  placeRows.emplace_back("all across sessions", across);
  for (const auto& [name, cells] : placeRows) {
    std::vector<std::string> c;
    for (const PlaceCell& cell : cells) {
      std::vector<double> cons = cell.consensus;
      const auto med = Percentile(cons, 0.5);
      // A cell with pairs shows accepted (accepted without guard) / consensus of five or more /
      // median consensus. With 40 pairs, 30 accepted, 34 without the guard, 28 at five or more and
      // median 7.6, the shares are 0.75 (0.85) / 0.70, and the median prints as 7 because it is
      // truncated to int. A cell with no pairs shows "-".
      c.push_back(cell.pairs == 0 ? "-"
                                  : Pct(double(cell.accepted) / cell.pairs) + " (" +
                                        Pct(double(cell.acceptedWithoutGuard) / cell.pairs) + ") / " +
                                        Pct(double(cell.consensusFive) / cell.pairs) + " / " +
                                        std::to_string(static_cast<int>(med.value_or(0))));
    }
    // The count in the label is the 0 px column's pairs, as the header row says.
    Row(name + " (" + std::to_string(cells[0].pairs) + ")", c, 30);
  }
}

// The near-identity guard: its cost on the clean sensor, its benefit against the sensor's own pattern.
struct GuardRuns {
  // The guard-off run of the clean windows is always made. The pattern runs exist only when a
  // pattern strength above 0 is set.
  RoadRun off;
  std::optional<RoadRun> patternOn, patternOff;
};

GuardRuns RunAndPrintGuard(const SizeStep& s, HostRoad& road, const RoadRun& ours) {
  GuardRuns g;
  std::printf("  the near-identity guard (ForeignBodyAttackEn; on as configured, off only here):\n");
  Row("run", {"FTE", "genuine accepted", "rank-1", "EER", "impostors >0 / highest / accepted"}, 18);
  // The guard is turned off only for this run and turned back on at once, so later steps such as
  // the timing use the road as configured.
  road.SetGuard(false);
  g.off = RunRoad(road, s.offered, s.probes);
  road.SetGuard(true);
  PrintGuardRow("clean sensor, guard on", ours);
  PrintGuardRow("clean sensor, guard off", g.off);
  if (s.o.patternStrength > 0) {
    std::vector<std::vector<Window>> patternedEnroll;
    // Both enrollment and probe windows carry the same fixed pattern, as one sensor would give
    // them.
    for (const auto& ew : s.enrollWindows) patternedEnroll.push_back(WithPattern(ew, s.w, s.h, s.o.patternStrength));
    const std::vector<Window> patternedProbes = WithPattern(s.probes, s.w, s.h, s.o.patternStrength);
    // These pointers lead into patternedEnroll, which lives to the end of this block, and both
    // pattern runs finish inside it.
    const auto patternedOffered = Offered(patternedEnroll, s.o.protocol);
    g.patternOn = RunRoad(road, patternedOffered, patternedProbes);
    road.SetGuard(false);
    g.patternOff = RunRoad(road, patternedOffered, patternedProbes);
    road.SetGuard(true);
    char name[64];
    std::snprintf(name, sizeof name, "fixed pattern %.2f, guard on", s.o.patternStrength);
    PrintGuardRow(name, *g.patternOn);
    std::snprintf(name, sizeof name, "fixed pattern %.2f, guard off", s.o.patternStrength);
    PrintGuardRow(name, *g.patternOff);
  }
  // The suffix about differing templates appears only when some templates differ.
  auto printZeroed = [](const char* what, const Zeroed& z) {
    std::printf(
        "  comparisons the guard lowered, %s: genuine %zu of %zu (to 0: %zu; accepts lost: %zu), impostor "
        "%zu of %zu (to 0: %zu; false accepts stopped: %zu)%s\n",
        what, z.genuine, z.genuineAll, z.genuineToZero, z.genuineFlipped, z.impostor, z.impostorAll, z.impostorToZero,
        z.impostorFlipped,
        z.templatesDiffer ? (" - " + std::to_string(z.templatesDiffer) + " templates differ between the runs").c_str()
                          : "");
  };
  // `ours` is the protocol's run, guard on, so it is paired here with the guard-off run of the
  // same windows.
  printZeroed("clean sensor", CountZeroed(ours, g.off));
  if (g.patternOn) printZeroed("fixed pattern", CountZeroed(*g.patternOn, *g.patternOff));
  return g;
}

// The times, over the timing gallery: the set's enrolled fingers, completed to ten from the second folder.
void TimeAndPrint(const SizeStep& s, HostRoad& road, const ProtocolRun& r) {
  // Builds the timing gallery: the set's fingers that enrolled, then fingers from the second
  // folder until there are ten records.
  std::vector<const HostRoad::Enrollment*> timingGallery;
  std::vector<std::size_t> timingFinger;
  for (std::size_t f = 0; f < r.ours.gallery.size(); ++f)
    if (r.ours.gallery[f].ok) {
      timingGallery.push_back(&r.ours.gallery[f]);
      timingFinger.push_back(f);
    }
  std::vector<HostRoad::Enrollment> fillers;
  fillers.reserve(s.in.extra.size());
  // Stops at ten records or when the extra fingers run out. An extra finger that fails to enroll
  // is skipped, and the next one is tried.
  for (std::size_t e = 0; e < s.in.extra.size() && timingGallery.size() + fillers.size() < 10; ++e) {
    const std::vector<Window> ew = CutFingerWindows(s.in.extra[e], e, s.o.enrollFrom, s.o.enrollTo, s.w, s.h, s.o);
    HostRoad::Enrollment en = road.Enroll(OfferOrder(ew, s.o.protocol));
    if (en.ok) fillers.push_back(std::move(en));
  }
  for (const HostRoad::Enrollment& en : fillers) {
    timingGallery.push_back(&en);
    // SIZE_MAX marks a record that belongs to no finger of the set.
    timingFinger.push_back(SIZE_MAX);
  }
  std::vector<const Window*> centred;
  // Only the centred windows, those with index 0, are timed as identifications.
  for (const Window& p : s.probes)
    if (p.index == 0) centred.push_back(&p);
  const HostRoad::Times times = road.Time(s.all, s.probes, centred, timingGallery, timingFinger);
  PrintTimes(times, r.peers);
  // The notes say when the gallery falls short of ten, or how many of its records came from the
  // second folder.
  if (times.galleryFingers < 10)
    std::printf("  note: the timing gallery holds %zu fingers, not 10\n", times.galleryFingers);
  else if (times.galleryFromSecond > 0)
    std::printf("  note: %zu of the 10 timing fingers come from %s\n", times.galleryFromSecond,
                s.o.timingFolder.c_str());
}

// What the quality gate refused and the library's result codes.
void PrintRefusalsAndCodes(const ProtocolRun& r) {
  // Both lists are printed the same way; the pointer comparison picks the label.
  for (const HostRoad::Measures* m : {&r.enrollRefused, &r.probeRefused}) {
    // The median is truncated to int, or shown as "-" when Percentile gives none.
    const auto med = [](const std::vector<double>& v) {
      const auto x = Percentile(v, 0.5);
      return x ? std::to_string(static_cast<int>(*x)) : std::string("-");
    };
    std::printf("  touches refused by the quality gate, %s: %zu (median area %s, cond %s, quality %s)\n",
                m == &r.enrollRefused ? "enrollment" : "probes", m->area.size(), med(m->area).c_str(),
                med(m->cond).c_str(), med(m->quality).c_str());
  }
  // Each map pairs a result code with how many comparisons returned it.
  for (const auto* codes : {&r.ours.run.genuineCodes, &r.ours.run.impostorCodes}) {
    std::printf("  identification results, %s comparisons (code x count):",
                codes == &r.ours.run.genuineCodes ? "genuine" : "impostor");
    for (const auto& [code, n] : *codes) std::printf(" %d x %zu", code, n);
    std::printf("\n");
  }
  for (const std::string& n : r.ours.run.notes) std::printf("  note: %s\n", n.c_str());
}

// Every score of the size: the protocol's runs, the guard's and the sequential touches.
void WriteSizeScores(std::ofstream& csv, const SizeStep& s, const char* protocolName, const ProtocolRun& r,
                     const GuardRuns& g, const SequentialRun& seq, const std::vector<std::optional<double>>& shares) {
  // Writes the protocol runs (ours, then the peers), then guard off, then the pattern runs when
  // they exist, then the sequential touches.
  const std::vector<Finger>& fingers = s.in.fingers;
  WriteCsv(csv, s.size, protocolName, r.ours.run, fingers, "ours", shares);
  for (std::size_t k = 0; k < kPeerCount; ++k)
    WriteCsv(csv, s.size, protocolName, r.peers[k], fingers, PeerMethod(kPeers[k]), shares);
  WriteCsv(csv, s.size, "guard-off", g.off.run, fingers, "ours", shares);
  if (g.patternOn) {
    WriteCsv(csv, s.size, "pattern", g.patternOn->run, fingers, "ours", shares);
    WriteCsv(csv, s.size, "pattern-guard-off", g.patternOff->run, fingers, "ours", shares);
  }
  for (const SequentialTouch& t : seq.touches) {
    const Window& pw = *t.window;
    // Finds the touch's probe by its address, so t.window must point into s.probes. When it is not
    // found, i equals the probe count and the overlap stays empty.
    const auto at = std::find_if(s.probes.begin(), s.probes.end(), [&](const Window& x) { return &x == &pw; });
    const std::size_t i = static_cast<std::size_t>(at - s.probes.begin());
    // The gallery column holds the matched finger, or "-" when nothing matched. The decision is
    // refused, reject (no match) or accept.
    csv << s.size << ",sequential,identify+update,"
        << "ours," << fingers[pw.finger].name << ',' << pw.impression << ',' << pw.index << ',' << pw.pos.x << ','
        << pw.pos.y << ',' << (t.attempt.matched == SIZE_MAX ? "-" : fingers[t.attempt.matched].name) << ','
        << (t.genuine ? "genuine" : "impostor") << ',' << t.attempt.score << ','
        << (t.attempt.refused               ? "refused"
            : t.attempt.matched == SIZE_MAX ? "reject"
                                            : "accept")
        << ',' << (t.genuine && i < shares.size() ? OverlapText(shares[i]) : "") << '\n';
  }
}

// The size's curves for the DET pictures: every probe window, and the >= 50% class against all impostors.
void AddCurves(const SizeStep& s, int sizeIndex, const ProtocolRun& r, const std::vector<ClassRow>& halfRows,
               std::vector<DetCurve>& curves, std::vector<DetCurve>& curvesHalf) {
  // Style 1 is ours and k + 2 is peer k; sizeIndex tells the sizes apart within one picture.
  curves.push_back({s.size + " ours", sizeIndex, 1, r.a.genuine, r.a.impostor});
  for (std::size_t k = 0; k < kPeerCount; ++k)
    curves.push_back(
        {s.size + " " + PeerName(kPeers[k]), sizeIndex, static_cast<int>(k) + 2, r.pf[k].genuine, r.pf[k].impostor});
  // The half-overlap curves are drawn only when ours' >= 50% class has genuine scores. Each
  // method's class scores are set against all of that method's impostor scores.
  if (!halfRows.empty() && !halfRows[0].genuine.empty()) {
    curvesHalf.push_back({s.size + " ours", sizeIndex, 1, halfRows[0].genuine, r.a.impostor});
    for (std::size_t k = 0; k < kPeerCount; ++k)
      curvesHalf.push_back({s.size + " " + PeerName(kPeers[k]), sizeIndex, static_cast<int>(k) + 2,
                            halfRows[k + 1].genuine, r.pf[k].impostor});
  }
}

void DrawDet(const Options& o, const char* protocolName, const std::vector<DetCurve>& curves,
             const std::vector<DetCurve>& curvesHalf) {
  // The set is named by the last component of its folder path.
  const std::string setName = std::filesystem::path(o.folder).filename().string();
  WriteDet(o.out, "det", "DET: windows of " + setName + ", all probe windows (" + protocolName + " protocol)", curves);
  WriteDet(o.out, "det-overlap50",
           "DET: windows of " + setName + ", probes with at least half their area in one enrolled window", curvesHalf);
  std::string why;
  bool drawn = true;
  // PlotDet is called before the `&&`, so the second picture is tried even when the first fails.
  // `why` keeps the reason of the last failure.
  for (const char* name : {"det", "det-overlap50"}) drawn = PlotDet(o.out, name, why) && drawn;
  if (drawn) {
    std::printf("\nwrote %s/scores.csv, %s/det.png and %s/det-overlap50.png\n", o.out.c_str(), o.out.c_str(),
                o.out.c_str());
  } else {
    std::printf("\nwrote %s/scores.csv; DET pictures not drawn (%s): the .dat and .gp files are kept in %s\n",
                o.out.c_str(), why.c_str(), o.out.c_str());
  }
}

// Loads the input, prepares the output and the CSV header, aligns the full prints once, then runs
// every window size in turn. It returns 1 when the input or the output cannot be used.
int Run(const Options& o) {
  EvalInput in;
  if (!LoadInput(o, in)) return 1;
  std::error_code ec;
  std::filesystem::create_directories(o.out, ec);
  std::ofstream csv(o.out + "/scores.csv");
  // Fails when either the folder could not be made or the CSV could not be opened.
  if (ec || !csv) {
    std::fprintf(stderr, "fpeval: cannot write into %s\n", o.out.c_str());
    return 1;
  }
  // These columns must match the rows that WriteCsv and WriteSizeScores write.
  csv << "size,run,protocol,method,probe_finger,impression,window,x,y,gallery_finger,label,score,decision,overlap\n";
  const char* protocolName = o.protocol == Protocol::Fair ? "fair" : "impression";
  PrintRunHeader(o, in);

  // The aligner is built once over the set's fingers. AlignPrints fills it, and every size reuses
  // it for overlap shares and session pairs.
  Aligner aligner(in.fingers);
  AlignPrints(o, in.fingers, aligner);

  std::vector<DetCurve> curves, curvesHalf;
  for (std::size_t si = 0; si < o.sizes.size(); ++si) {
    SizeStep s{o, in, o.sizes[si].first, o.sizes[si].second, "", {}, {}, {}, {}};
    s.size = std::to_string(s.w) + "x" + std::to_string(s.h);
    std::printf("\n== %s\n", s.size.c_str());
    CutSizeWindows(s);
    // A size without probe windows is reported and skipped; the other sizes still run.
    if (s.probes.empty()) {
      std::printf("  no probe windows of this size (prints too small or without foreground)\n");
      continue;
    }
    // A new road is built for each size, because it is configured for one window width and height.
    HostRoad road(s.w, s.h);
    if (!road.failure().empty()) {
      std::printf("  host road not configured: %s\n", road.failure().c_str());
      continue;
    }
    // The order matters: the shares, the classes and the sequential use need the protocol run's
    // gallery, and the guard step leaves the guard on again before the timing.
    const ProtocolRun r = RunProtocol(s, road);
    PrintProtocol(s, road, r);
    const std::vector<std::optional<double>> shares =
        OverlapShares(aligner, s.probes, s.offered, r.ours.gallery, s.w, s.h);
    const std::vector<ClassRow> halfRows = PrintOverlapClasses(r, shares);
    const SequentialRun seq = RunAndPrintSequential(s, road, r);
    PrintSessionPairs(s, road, aligner);
    const GuardRuns g = RunAndPrintGuard(s, road, r.ours);
    TimeAndPrint(s, road, r);
    PrintRefusalsAndCodes(r);
    WriteSizeScores(csv, s, protocolName, r, g, seq, shares);
    AddCurves(s, static_cast<int>(si), r, halfRows, curves, curvesHalf);
  }
  // The CSV is closed before DrawDet reports it as written.
  csv.close();
  DrawDet(o, protocolName, curves, curvesHalf);
  return 0;
}

}  // namespace
}  // namespace fpeval

int main(int argc, char** argv) {
  // Line buffering lets each line appear as soon as it is complete, even when the output goes to a
  // pipe or file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // a long run shows each line as it comes
  fpeval::Options options;
  std::string error;
  // Bad options exit with 2 after the usage text; --help prints the usage and exits with 0.
  if (!fpeval::ParseOptions(argc, argv, options, error)) {
    std::fprintf(stderr, "fpeval: %s\n%s", error.c_str(), fpeval::kUsage);
    return 2;
  }
  if (options.help) {
    std::fputs(fpeval::kUsage, stdout);
    return 0;
  }
  // The run names the folders it reads; a folder that is not there stays as given, and LoadNamedFolder names every
  // place it was looked for.
  options.folder = fpeval::ResolveFolder(options.folder);
  // "-" is kept as it stands, because it asks for no timing folder.
  if (options.timingFolder != "-") options.timingFolder = fpeval::ResolveFolder(options.timingFolder);
  return fpeval::Run(options);
}

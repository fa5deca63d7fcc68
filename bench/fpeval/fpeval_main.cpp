// fpeval: how well and how fast the host road recognises a finger on a small sensor. Cuts
// sensor-sized windows out of a folder of full prints, enrolls each finger as hostmatcher does,
// identifies and verifies the probe windows, and prints the accuracy and the times beside a generic
// keypoint peer measured in the same run. Writes scores.csv and a DET curve (det.dat, det.gp, det.png).
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "eval_metrics.h"
#include "eval_set.h"
#include "host_road.h"
#include "keypoint_peer.h"

// Passed to posix_spawnp so that gnuplot inherits this program's environment.
extern char** environ;

namespace fpeval {
namespace {

// Counts and score lists for one method's run, gathered by Measure and printed side by side by
// PrintFigures; decides stays false unless some centred probe carried accept flags.
struct Figures {
  std::size_t fingers = 0, fte = 0;
  // centred counts the probes cut as window 0, and centredRefused counts the refused ones among
  // them.
  std::size_t probes = 0, refused = 0, centred = 0, centredRefused = 0;
  Scores genuine, impostor, genuineCentred, impostorCentred;
  Rank1 rank1;
  // Outcomes of centred probes with accept flags: right when the first accepted gallery finger is
  // the probe's own, wrong when it is another, none when no flag is set.
  std::size_t right = 0, wrong = 0, none = 0;
  bool decides = false;
};

// Walks every probe once. Each score goes to the genuine or the impostor list by whether its
// gallery index equals the probe's finger, and window-0 probes also feed the centred lists, the
// rank-1 table and the outcome counts. Example: a probe of finger 2 with three scores adds
// scores[2] to genuine and scores[0], scores[1] to impostor.
Figures Measure(const MethodRun& run) {
  Figures f;
  f.fingers = run.enrolled.size();
  // A finger whose enrollment flag is false counts as a failure to enroll.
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
    }
    // Only centred probes go on to rank-1 and the decision counts; shifted windows add scores
    // alone.
    if (!centred) continue;
    ++f.centred;
    f.centredRefused += p.refused ? 1 : 0;
    // rows and own stay index-aligned: the i-th centred probe's scores and the finger it should
    // rank first.
    rows.push_back(p.scores);
    // A probe refused before any comparison, or of a finger without a template, is a miss (not a tie).
    own.push_back(p.refused || !run.enrolled[p.finger] ? SIZE_MAX : p.finger);
    // A probe with no accept flags leaves decides and the outcome counts untouched.
    if (p.accepted.empty()) continue;
    f.decides = true;
    // The first accepted gallery index decides: with flags {0, 1, 1} for a probe of finger 2,
    // index 1 comes first, so the probe counts as wrong, not right.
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

// Formats a fraction as a percentage with two decimals: 0.01234 gives "1.23%".
std::string Pct(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.2f%%", 100.0 * v);
  return b;
}

// The EER and its [low, high] interval, or "-" when EqualErrorRate gives no value.
std::string EerText(const Scores& gen, const Scores& imp) {
  const auto e = EqualErrorRate(gen, imp);
  if (!e) return "-";
  return Pct(e->eer) + " [" + Pct(e->low) + ", " + Pct(e->high) + "]";
}

// When the target rate cannot be resolved, shows how many impostor scores there were instead of a
// rate.
std::string FnmrText(const Scores& gen, const Scores& imp, double target) {
  const FnmrAt a = FnmrAtFmr(gen, imp, target);
  if (!a.resolved) return "unresolved (" + std::to_string(imp.size()) + " impostors)";
  return Pct(a.fnmr) + " (t " + std::to_string(a.threshold) + ")";
}

std::string Of(std::size_t a, std::size_t b) { return std::to_string(a) + " of " + std::to_string(b); }

// Median and 90th percentile of samples given in milliseconds; the unit "us" multiplies by 1000,
// so a median of 0.0125 ms prints as 12.500 us, and any other unit text leaves the values
// unscaled.
std::string Times(const std::vector<double>& ms, const char* unit = "ms") {
  const auto med = Percentile(ms, 0.5), p90 = Percentile(ms, 0.9);
  if (!med) return "-";
  const double scale = std::string(unit) == "us" ? 1000.0 : 1.0;
  char b[96];
  std::snprintf(b, sizeof b, "%.3f / %.3f %s (n %zu)", *med * scale, *p90 * scale, unit, ms.size());
  return b;
}

// One table line: a 34-wide label, a 40-wide column for ours, then the peer's column.
void Row(const std::string& name, const std::string& ours, const std::string& peer) {
  std::printf("  %-34s %-40s %s\n", name.c_str(), ours.c_str(), peer.c_str());
}

// Scores become doubles for Percentile, and the median is truncated to an integer for printing.
std::string Median(const Scores& s) {
  std::vector<double> v(s.begin(), s.end());
  const auto m = Percentile(v, 0.5);
  return m ? std::to_string(static_cast<std::int64_t>(*m)) : "-";
}
// Gives "-" for an empty list, since max_element needs at least one score.
std::string Highest(const Scores& s) { return s.empty() ? "-" : std::to_string(*std::max_element(s.begin(), s.end())); }

void PrintFigures(const Figures& a, const Figures& b) {
  Row("", "ours (host road)", "ORB peer");
  Row("failures to enroll", Of(a.fte, a.fingers), Of(b.fte, b.fingers));
  Row("probes refused (all / centred)", Of(a.refused, a.probes) + " / " + Of(a.centredRefused, a.centred),
      Of(b.refused, b.probes) + " / " + Of(b.centredRefused, b.centred));
  Row("comparisons genuine / impostor", std::to_string(a.genuine.size()) + " / " + std::to_string(a.impostor.size()),
      std::to_string(b.genuine.size()) + " / " + std::to_string(b.impostor.size()));
  Row("rank-1 (ties apart)", Of(a.rank1.hits, a.rank1.probes) + " (ties " + std::to_string(a.rank1.ties) + ")",
      Of(b.rank1.hits, b.rank1.probes) + " (ties " + std::to_string(b.rank1.ties) + ")");
  // The peer column is always "-", and ours shows "-" when no centred probe carried accept flags.
  Row("hostmatcher outcome right/wrong/none",
      a.decides ? std::to_string(a.right) + " / " + std::to_string(a.wrong) + " / " + std::to_string(a.none) : "-", "-");
  Row("EER [interval], all windows", EerText(a.genuine, a.impostor), EerText(b.genuine, b.impostor));
  Row("EER [interval], centred probes", EerText(a.genuineCentred, a.impostorCentred),
      EerText(b.genuineCentred, b.impostorCentred));
  Row("FNMR at FMR 1e-2", FnmrText(a.genuine, a.impostor, 1e-2), FnmrText(b.genuine, b.impostor, 1e-2));
  Row("FNMR at FMR 1e-3", FnmrText(a.genuine, a.impostor, 1e-3), FnmrText(b.genuine, b.impostor, 1e-3));
  // ZeroFmr may give no value, printed as "-".
  const auto za = ZeroFmr(a.genuine, a.impostor), zb = ZeroFmr(b.genuine, b.impostor);
  Row("ZeroFMR", za ? Pct(*za) : "-", zb ? Pct(*zb) : "-");
  Row("genuine median / highest impostor", Median(a.genuine) + " / " + Highest(a.impostor),
      Median(b.genuine) + " / " + Highest(b.impostor));
}

// Host road timings beside the peer's extraction and comparison times; the popcount, gallery walk
// and floor rows have no peer figure and leave that column empty.
void PrintTimes(const HostRoad::Times& t, const MethodRun& peer) {
  std::printf("  times, one thread, median / p90:\n");
  Row("extraction", Times(t.extractMs), Times(peer.extractMs));
  // The pair's median descriptor count is printed only when Percentile has samples to give one.
  const auto desc = Percentile(t.pairDescriptors, 0.5);
  Row("one comparison", Times(t.compareMs, "us"), Times(peer.compareMs, "us"));
  if (desc) Row("  descriptors of the pair (median)", std::to_string(static_cast<int>(*desc)), "");
  char b[160];
  std::snprintf(b, sizeof b, "%.3f ns per 256-bit pair over %" PRIu64 " pairs (bits %" PRIu64 ")",
                t.popcountNsPerPair, t.popcountPairs, t.popcountBits);
  Row("  popcount limit", b, "");
  std::printf("  identification of one touch against %zu enrolled fingers (%zu from the second folder), as "
              "hostmatcher walks them:\n",
              t.galleryFingers, t.galleryFromSecond);
  Row("matching none: total", Times(t.noneTotalMs), "");
  // Per-record time divides each walk's total by the gallery size; the check keeps an empty timing
  // gallery from dividing by zero.
  if (t.galleryFingers > 0) {
    std::vector<double> per;
    for (double ms : t.noneTotalMs) per.push_back(ms / static_cast<double>(t.galleryFingers));
    Row("  per record", Times(per), "");
  }
  Row("  remove + import", Times(t.noneImportMs), "");
  Row("  identify", Times(t.noneIdentifyMs), "");
  Row("genuine: total", Times(t.genuineTotalMs), "");
  Row("  remove + import", Times(t.genuineImportMs), "");
  Row("  identify", Times(t.genuineIdentifyMs), "");
  Row("walks refused by the gate / wrong", std::to_string(t.refusedWalks) + " / " + std::to_string(t.wrongWalks), "");
  Row("floor (extract once, loaded): none", Times(t.floorNoneMs), "");
  Row("floor: genuine", Times(t.floorGenuineMs), "");
}

// Appends one row per probe and gallery finger, in the column order of the header Run writes;
// window-0 probes are labelled identify+verify, shifted ones verify.
void WriteCsv(std::ofstream& csv, const std::string& size, const MethodRun& run, const std::vector<Finger>& fingers,
              const char* method) {
  for (const ProbeResult& p : run.probes)
    for (std::size_t g = 0; g < p.scores.size(); ++g) {
      // "refused" for a refused probe, empty when the method gave no accept flags, otherwise this
      // gallery finger's flag.
      const char* decision = p.refused ? "refused" : p.accepted.empty() ? "" : p.accepted[g] ? "accept" : "reject";
      csv << size << ',' << (p.window == 0 ? "identify+verify" : "verify") << ',' << method << ','
          << fingers[p.finger].name << ',' << p.impression << ',' << p.window << ',' << fingers[g].name << ','
          << (g == p.finger ? "genuine" : "impostor") << ',' << p.scores[g] << ',' << decision << '\n';
    }
}

// Runs gnuplot on the script inside the output folder; false when it cannot be started or fails.
bool Plot(const std::string& folder, std::string& why) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // gnuplot runs with the output folder as its working directory, so the script's relative det.dat
  // and det.png resolve there.
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  char program[] = "gnuplot";
  char script[] = "det.gp";
  char* args[] = {program, script, nullptr};
  pid_t pid = 0;
  // posix_spawnp looks the program up on PATH; a non-zero result means it could not be started.
  const int rc = posix_spawnp(&pid, program, &actions, nullptr, args, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    why = "gnuplot not found (Debian package gnuplot-nox)";
    return false;
  }
  int status = 0;
  // Waits for gnuplot to end; anything but a normal exit with status 0 counts as a failure.
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    why = "gnuplot failed";
    return false;
  }
  return true;
}

// One DET curve: its legend title and the error-rate points from RateCurve.
struct Curve {
  std::string title;
  std::vector<ErrorRates> points;
};

// Writes every curve into det.dat as its own block, then a gnuplot script that draws block i as
// curve i on log axes into det.png.
void WriteDet(const std::string& folder, const std::vector<Curve>& curves) {
  std::ofstream dat(folder + "/det.dat");
  for (const Curve& c : curves) {
    dat << "# " << c.title << "\n";
    for (const ErrorRates& r : c.points) dat << r.fmr << ' ' << r.fnmr << ' ' << r.threshold << '\n';
    // Two blank lines close a block, which is what gnuplot's index counts, so block i is
    // curves[i].
    dat << "\n\n";
  }
  std::ofstream gp(folder + "/det.gp");
  gp << "set terminal png size 960,720\nset output 'det.png'\nset logscale xy\n"
        "set xrange [1e-4:1]\nset yrange [1e-3:1]\nset xlabel 'FMR'\nset ylabel 'FNMR'\nset grid\n"
        "set key outside right\nset title 'DET: windows of full prints'\nplot ";
  // Points with a zero FMR or FNMR map to 1/0, which gnuplot treats as undefined and leaves out of
  // the log plot.
  for (std::size_t i = 0; i < curves.size(); ++i)
    gp << (i ? ", \\\n  " : "") << "'det.dat' index " << i
       << " using (($1>0 && $2>0) ? $1 : 1/0):2 with linespoints pt 7 ps 0.6 title '" << curves[i].title << "'";
  gp << "\n";
}

// Loads the prints, then for each window size cuts enrollment and probe windows, enrolls and
// scores them on the host road and the peer, times the host road's identification walk, prints
// both methods' figures and appends their CSV rows and DET curves. It returns 1 only when the
// prints cannot be loaded or the output cannot be written.
int Run(const Options& o) {
  // Loads one impression range that covers both roles: enroll 1-2 with probe 3-5 loads 1-5.
  const int lo = std::min(o.enrollFrom, o.probeFrom), hi = std::max(o.enrollTo, o.probeTo);
  std::vector<Finger> fingers;
  std::string error;
  if (!LoadFingers(o.folder, lo, hi, fingers, error)) {
    std::fprintf(stderr, "fpeval: %s\n", error.c_str());
    return 1;
  }
  if (fingers.size() < 2) {
    std::fprintf(stderr, "fpeval: %s holds %zu finger(s) named <finger>_<impression>.bmp; two are needed\n",
                 o.folder.c_str(), fingers.size());
    return 1;
  }
  std::vector<Finger> extra;
  std::string extraNote;
  // A second folder is read only when the set has fewer than ten fingers and timingFolder is not
  // "-"; a failed load is noted and the run goes on without it.
  if (fingers.size() < 10 && o.timingFolder != "-") {
    if (!LoadFingers(o.timingFolder, o.enrollFrom, o.enrollTo, extra, error)) {
      extraNote = "second folder not used: " + error;
      extra.clear();
    }
  }
  std::error_code ec;
  // create_directories reports through ec rather than throwing; that error or a failed open of
  // scores.csv stops the run.
  std::filesystem::create_directories(o.out, ec);
  std::ofstream csv(o.out + "/scores.csv");
  if (ec || !csv) {
    std::fprintf(stderr, "fpeval: cannot write into %s\n", o.out.c_str());
    return 1;
  }
  csv << "size,protocol,method,probe_finger,impression,window,gallery_finger,label,score,decision\n";
  std::printf("fpeval: %zu fingers in %s; enroll impressions %d-%d, probe %d-%d; %d shifted windows, shift %d, "
              "foreground %.2f, seed %" PRIu64 "\n",
              fingers.size(), o.folder.c_str(), o.enrollFrom, o.enrollTo, o.probeFrom, o.probeTo, o.shifted,
              o.maxShift, o.leastForeground, o.seed);
  if (!extraNote.empty()) std::printf("  %s\n", extraNote.c_str());

  std::vector<Curve> curves;
  for (const auto& [w, h] : o.sizes) {
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    std::printf("\n== %s\n", size.c_str());
    // enrollWindows gets its final contents before any pointer into it is taken, so enrollPtrs
    // stays valid for the rest of this size.
    std::vector<std::vector<Window>> enrollWindows(fingers.size());
    std::vector<Window> probes, all;
    for (std::size_t f = 0; f < fingers.size(); ++f) {
      enrollWindows[f] = CutFingerWindows(fingers[f], f, o.enrollFrom, o.enrollTo, w, h, o);
      for (Window& pw : CutFingerWindows(fingers[f], f, o.probeFrom, o.probeTo, w, h, o)) probes.push_back(std::move(pw));
    }
    std::vector<std::vector<const Window*>> enrollPtrs(fingers.size());
    for (std::size_t f = 0; f < fingers.size(); ++f)
      for (const Window& ew : enrollWindows[f]) {
        enrollPtrs[f].push_back(&ew);
        all.push_back(ew);
      }
    // all holds copies of every enrollment window, then every probe window, for the timing pass.
    all.insert(all.end(), probes.begin(), probes.end());
    // A size without probe windows is skipped whole: no figures, CSV rows or curves.
    if (probes.empty()) {
      std::printf("  no probe windows of this size (prints too small or without foreground)\n");
      continue;
    }

    // A road that reports a failure skips the size the same way.
    HostRoad road(w, h);
    if (!road.failure().empty()) {
      std::printf("  host road not configured: %s\n", road.failure().c_str());
      continue;
    }
    MethodRun ours;
    ours.method = "ours";
    std::vector<HostRoad::Enrollment> gallery;
    for (std::size_t f = 0; f < fingers.size(); ++f) {
      gallery.push_back(road.Enroll(enrollPtrs[f]));
      ours.enrolled.push_back(gallery.back().ok);
      ours.touchesOffered.push_back(gallery.back().offered);
      ours.touchesAccepted.push_back(gallery.back().accepted);
    }
    const HostRoad::Measures enrollRefused = road.enrollRefused;  // the set's own, before the timing gallery's
    road.Score(gallery, probes, ours);

    MethodRun peer;
    RunPeer(enrollPtrs, probes, w, h, peer);

    // The timing gallery: the set's enrolled fingers, completed to ten from the second folder.
    std::vector<const HostRoad::Enrollment*> timingGallery;
    std::vector<std::size_t> timingFinger;
    for (std::size_t f = 0; f < gallery.size(); ++f)
      if (gallery[f].ok) {
        timingGallery.push_back(&gallery[f]);
        timingFinger.push_back(f);
      }
    std::vector<HostRoad::Enrollment> fillers;
    fillers.reserve(extra.size());
    // Extra fingers are enrolled until the gallery reaches ten or the second folder runs out, and
    // those that fail to enroll are dropped: six enrolled set fingers take at most four fillers.
    for (std::size_t e = 0; e < extra.size() && timingGallery.size() + fillers.size() < 10; ++e) {
      const std::vector<Window> ew = CutFingerWindows(extra[e], e, o.enrollFrom, o.enrollTo, w, h, o);
      std::vector<const Window*> ptrs;
      for (const Window& x : ew) ptrs.push_back(&x);
      HostRoad::Enrollment en = road.Enroll(ptrs);
      if (en.ok) fillers.push_back(std::move(en));
    }
    for (const HostRoad::Enrollment& en : fillers) {
      timingGallery.push_back(&en);
      // SIZE_MAX marks a filler as belonging to no finger of the set.
      timingFinger.push_back(SIZE_MAX);
    }
    std::vector<const Window*> centred;
    // Centred probes are the windows of index 0.
    for (const Window& p : probes)
      if (p.index == 0) centred.push_back(&p);
    const HostRoad::Times times = road.Time(all, probes, centred, timingGallery, timingFinger);

    const Figures a = Measure(ours), b = Measure(peer);
    PrintFigures(a, b);
    std::printf("  enrollment touches offered / accepted by finger:");
    for (std::size_t f = 0; f < fingers.size(); ++f)
      std::printf(" %s %d/%d%s", fingers[f].name.c_str(), ours.touchesOffered[f], ours.touchesAccepted[f],
                  ours.enrolled[f] ? "" : " (failed)");
    std::printf("\n");
    PrintTimes(times, peer);
    // Notes a timing gallery short of ten, or how many of the ten came from the second folder.
    if (times.galleryFingers < 10)
      std::printf("  note: the timing gallery holds %zu fingers, not 10\n", times.galleryFingers);
    else if (times.galleryFromSecond > 0)
      std::printf("  note: %zu of the 10 timing fingers come from %s\n", times.galleryFromSecond, o.timingFolder.c_str());
    // Reports the quality gate's refusals twice, first the enrollment measures saved before the
    // timing gallery was enrolled, then the probes'; the pointer comparison picks each label.
    for (const HostRoad::Measures* m : {&enrollRefused, static_cast<const HostRoad::Measures*>(&road.probeRefused)}) {
      const auto med = [](const std::vector<double>& v) {
        const auto x = Percentile(v, 0.5);
        return x ? std::to_string(static_cast<int>(*x)) : std::string("-");
      };
      std::printf("  touches refused by the quality gate, %s: %zu (median area %s, cond %s, quality %s)\n",
                  m == &enrollRefused ? "enrollment" : "probes", m->area.size(), med(m->area).c_str(),
                  med(m->cond).c_str(), med(m->quality).c_str());
    }
    // Counts of identification result codes, genuine comparisons first, then impostor ones.
    for (const auto* codes : {&ours.genuineCodes, &ours.impostorCodes}) {
      std::printf("  identification results, %s comparisons (code x count):", codes == &ours.genuineCodes ? "genuine" : "impostor");
      for (const auto& [code, n] : *codes) std::printf(" %d x %zu", code, n);
      std::printf("\n");
    }
    for (const std::string& n : ours.notes) std::printf("  note: %s\n", n.c_str());

    WriteCsv(csv, size, ours, fingers, "ours");
    WriteCsv(csv, size, peer, fingers, "orb");
    // Each size adds two curves, ours then the peer's, which fixes the block order in det.dat.
    curves.push_back({size + " ours", RateCurve(a.genuine, a.impostor)});
    curves.push_back({size + " ORB", RateCurve(b.genuine, b.impostor)});
  }
  // Flushes and closes scores.csv before the DET files are written and gnuplot runs.
  csv.close();
  WriteDet(o.out, curves);
  std::string why;
  // A missing or failing gnuplot still ends with 0; det.dat and det.gp stay for plotting by hand.
  if (Plot(o.out, why)) {
    std::printf("\nwrote %s/scores.csv and %s/det.png\n", o.out.c_str(), o.out.c_str());
  } else {
    std::printf("\nwrote %s/scores.csv; DET curve not drawn (%s): %s/det.dat and det.gp kept\n", o.out.c_str(),
                why.c_str(), o.out.c_str());
  }
  return 0;
}

}  // namespace
}  // namespace fpeval

// Exits with 2 and the usage text on bad options, otherwise with Run's result.
int main(int argc, char** argv) {
  fpeval::Options options;
  std::string error;
  if (!fpeval::ParseOptions(argc, argv, options, error)) {
    std::fprintf(stderr, "fpeval: %s\n%s", error.c_str(), fpeval::kUsage);
    return 2;
  }
  return fpeval::Run(options);
}

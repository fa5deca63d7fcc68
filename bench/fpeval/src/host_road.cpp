/*
 * Runs the fingerprint library the way hostmatcher drives it, for evaluation: one library instance
 * is configured for the sensor size, then used for enrollment, record-by-record identification,
 * template updates, one-to-one diagnostic comparisons and timing. Every comparison goes through
 * the library's single slot 1: template_remove, template_import of a stored blob, then
 * identify_image. Each method that fills the slot empties it again before returning, except
 * Compare. Refused touches' measures go to enrollRefused during Enroll, and to probeRefused only
 * while Score has pointed counting_ at it.
 */
#include "src/host_road.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "engine_adapter/algo_bridge.h"
#include "engine_adapter/engine_types.h"
#include "veltalgo.h"
#include "veltalgo_diag.h"

namespace fpeval {

namespace {

using Clock = std::chrono::steady_clock;
// Elapsed milliseconds from a to b; for example, 1500 microseconds gives 1.5.
double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

// The template container of the library's slot 0, cut to its stated size; empty when the export fails.
std::vector<std::uint8_t> ExportBlob(algo_interface* algo) {
  // The buffer starts at the full container size so the export always has room to write.
  std::vector<std::uint8_t> blob(kTemplateBlobSize);
  if (algo->template_export(algo, 1, blob.data()) != 0) return {};
  std::uint32_t size = 0;
  // The stated payload size is read from byte offset 4 of the exported header.
  std::memcpy(&size, blob.data() + 4, sizeof size);
  // Clamping keeps the blob within the buffer: a stated size larger than the payload room leaves
  // the blob at full size.
  blob.resize(kTemplateBlobHeader + std::min<std::uint32_t>(size, kTemplateBlobSize - kTemplateBlobHeader));
  return blob;
}

// Appends the three measures of one refused touch, index for index, so entry i of area, cond and
// quality belong to the same touch.
void Keep(HostRoad::Measures& m, const algo_result& r) {
  m.area.push_back(r.coverage);
  m.cond.push_back(r.humdity);
  m.quality.push_back(r.quality);
}

}  // namespace

HostRoad::HostRoad(int width, int height) : width_(width), height_(height) {
  // On failure the destructor and every later call depend on algo_ being null or valid, so the
  // constructor returns before touching it.
  algo_ = new_algo(1, 0);
  if (algo_ == nullptr) {
    failure_ = "new_algo failed";
    return;
  }
  engine_config config{};
  // Width and height reach the library as single bytes.
  const std::uint8_t size[2] = {static_cast<std::uint8_t>(width), static_cast<std::uint8_t>(height)};
  if (algo_->algo_init(algo_, &config, size) != 0) failure_ = "algo_init failed";
  // Takes the sample count from the config passed to algo_init, which starts zeroed; this replaces
  // the default of 12.
  enrollSamples_ = config.EnrollMaxTemplates;
}

// A failed new_algo leaves nothing to tear down. Otherwise the slot is emptied, then the library
// is deinitialised and destroyed, in that order.
HostRoad::~HostRoad() {
  if (algo_ == nullptr) return;
  algo_->template_remove(algo_);
  algo_->algo_deinit(algo_);
  algo_->algo_destroy(algo_);
}

HostRoad::Enrollment HostRoad::Enroll(const std::vector<const Window*>& touches) {
  Enrollment e;
  algo_->enroll_begin(algo_);
  std::uint32_t count = 0;
  for (const Window* w : touches) {
    // Touches beyond the needed count are never offered, so offered can be smaller than
    // touches.size().
    if (count >= enrollSamples_) break;
    ++e.offered;
    // The image holds a non-const pixel pointer, so each touch is copied rather than handed over
    // from the const window.
    std::vector<std::uint8_t> pixels = w->pixels;
    engine_image image{static_cast<std::uint8_t>(width_), static_cast<std::uint8_t>(height_), 0, pixels.data()};
    algo_result quality{};
    // A touch refused by the quality measure is recorded and skipped; it uses no sample index.
    if (algo_->getImageQuality(algo_, &image, &quality) != 0 || quality.acquired_info != 0) {
      Keep(enrollRefused, quality);
      continue;
    }
    algo_result result = quality;  // the enrollment step starts from the sample's quality record
    // count is the index of the next sample, so only accepted images advance it. A rejected
    // enroll_image just moves on to the next touch.
    if (algo_->enroll_image(algo_, &image, 1, count, &result) == 0 && result.acquired_info == 0) {
      ++count;
      // offered - 1 is this touch's position in touches, e.g. the third touch offered gives index
      // 2.
      e.acceptedTouches.push_back(static_cast<std::size_t>(e.offered - 1));
    }
  }
  e.accepted = static_cast<int>(count);
  // Running out of touches discards the open enrollment and returns with ok still false.
  if (count < enrollSamples_) {
    algo_->enroll_discard(algo_);
    return e;
  }
  // The container is exported while the enrollment is still open, before enroll_end; an empty
  // export also discards it.
  std::vector<std::uint8_t> blob = ExportBlob(algo_);
  if (blob.empty()) {
    algo_->enroll_discard(algo_);
    return e;
  }
  algo_->enroll_end(algo_);
  // The slot is emptied so later comparisons start from a clean library state.
  algo_->template_remove(algo_);
  e.ok = true;
  e.blob = std::move(blob);
  return e;
}

std::size_t HostRoad::EnrollGatePasses(const std::vector<Window>& windows) {
  std::size_t passed = 0;
  // Opening an enrollment makes getImageQuality apply its enrollment thresholds. Discarding it
  // afterwards leaves no template behind.
  algo_->enroll_begin(algo_);
  for (const Window& w : windows) {
    std::vector<std::uint8_t> pixels = w.pixels;
    engine_image image{static_cast<std::uint8_t>(width_), static_cast<std::uint8_t>(height_), 0, pixels.data()};
    algo_result quality{};
    passed += algo_->getImageQuality(algo_, &image, &quality) == 0 && quality.acquired_info == 0 ? 1 : 0;
  }
  algo_->enroll_discard(algo_);
  return passed;
}

void HostRoad::SetGuard(bool on) { vxdiag::SetGuard(on); }

int HostRoad::Threshold() const { return vxdiag::MatchThreshold(); }

bool HostRoad::Gate(std::vector<std::uint8_t>& pixels) {
  engine_image image{static_cast<std::uint8_t>(width_), static_cast<std::uint8_t>(height_), 0, pixels.data()};
  algo_result result{};
  const bool passed = algo_->getImageQuality(algo_, &image, &result) == 0 && result.acquired_info == 0;
  // Refused measures are kept only while counting_ is set, i.e. inside Score.
  if (!passed && counting_ != nullptr) Keep(*counting_, result);
  return passed;
}

HostRoad::Compared HostRoad::Compare(const std::vector<std::uint8_t>& blob, std::vector<std::uint8_t>& pixels) {
  Compared c;
  engine_image image{static_cast<std::uint8_t>(width_), static_cast<std::uint8_t>(height_), 0, pixels.data()};
  const auto t0 = Clock::now();
  // Import time covers both emptying the slot and the import.
  algo_->template_remove(algo_);
  c.imported = algo_->template_import(algo_, 1, blob.data(), static_cast<std::uint32_t>(blob.size())) == 0;
  const auto t1 = Clock::now();
  c.importMs = Ms(t0, t1);
  // When the import fails, the result keeps score 0, code 0 and accepted false.
  if (!c.imported) return c;
  // The score is read after the call; a call that ends before any comparison leaves no stale score.
  velt_ResetVerifyScore();
  algo_result result{};
  algo_->identify_image(algo_, &image, 1, &result);
  c.identifyMs = Ms(t1, Clock::now());
  c.score = velt_GetVerifyScore();
  c.code = static_cast<std::int32_t>(gVeltLastIdentifyResult[0]);
  // A positive match_fid is the match decision; the score is reported beside it, not compared
  // here.
  c.accepted = result.match_fid > 0;
  return c;
}

void HostRoad::Score(const std::vector<Enrollment>& gallery, const std::vector<Window>& probes, MethodRun& run) {
  // While scoring, every touch Gate refuses lands in probeRefused. The pointer is cleared at the
  // end so the timing passes are not counted.
  counting_ = &probeRefused;
  for (const Window& w : probes) {
    ProbeResult p = NewProbe(w, gallery.size(), true);
    std::vector<std::uint8_t> pixels = w.pixels;
    p.refused = !Gate(pixels);
    // A refused probe gets no comparisons at all. Gallery index g stands for the set finger g.
    for (std::size_t g = 0; g < gallery.size() && !p.refused; ++g) {
      if (!gallery[g].ok) continue;
      const Compared c = Compare(gallery[g].blob, pixels);
      // Scoring continues after a failed import, so that finger's score is 0 and it is not
      // accepted.
      if (!c.imported) run.notes.push_back("template of finger " + std::to_string(g) + " refused on import");
      p.scores[g] = c.score;
      p.accepted[g] = c.accepted ? 1 : 0;
      // The result code is tallied as genuine when the gallery index equals the probe's finger,
      // else as impostor.
      ++(g == w.finger ? run.genuineCodes : run.impostorCodes)[c.code];
    }
    run.probes.push_back(std::move(p));
  }
  counting_ = nullptr;
}

HostRoad::Attempt HostRoad::IdentifyAndUpdate(std::vector<Enrollment>& records, std::vector<std::uint8_t>& pixels,
                                              std::size_t skip) {
  Attempt a;
  a.refused = !Gate(pixels);
  // A refused touch skips the walk; the slot is still emptied at the end.
  for (std::size_t g = 0; g < records.size() && !a.refused; ++g) {
    if (!records[g].ok || g == skip) continue;
    engine_image image{static_cast<std::uint8_t>(width_), static_cast<std::uint8_t>(height_), 0, pixels.data()};
    algo_->template_remove(algo_);
    if (algo_->template_import(algo_, 1, records[g].blob.data(), static_cast<std::uint32_t>(records[g].blob.size())) !=
        0)
      continue;  // a template the library refuses cannot match; the walk goes on
    velt_ResetVerifyScore();
    algo_result result{};
    algo_->identify_image(algo_, &image, 1, &result);
    const std::int64_t score = velt_GetVerifyScore();
    if (result.match_fid == 0) {
      // A record that does not match only raises the best score seen. A later match overwrites
      // this with its own score.
      a.score = std::max(a.score, score);
      continue;
    }
    a.matched = g;
    a.score = score;
    // The record is rewritten only when the library flags an update, update_template succeeds and
    // the export is non-empty. Otherwise the old blob stays.
    if (result.b_template_updated == 1 && algo_->update_template(algo_) == 0) {
      std::vector<std::uint8_t> blob = ExportBlob(algo_);
      if (!blob.empty()) {
        records[g].blob = std::move(blob);
        a.rewritten = true;
      }
    }
    break;
  }
  algo_->template_remove(algo_);
  return a;
}

int HostRoad::SubTemplates(const std::vector<std::uint8_t>& blob) {
  algo_->template_remove(algo_);
  int n = 0;
  if (algo_->template_import(algo_, 1, blob.data(), static_cast<std::uint32_t>(blob.size())) == 0)
    n = vxdiag::SlotSubTemplates();
  algo_->template_remove(algo_);
  return n;
}

std::vector<HostRoad::OneToOne> HostRoad::CompareWindows(const std::vector<std::vector<std::uint8_t>>& samples,
                                                         const std::vector<std::uint8_t>& tmpl) {
  // Entries whose sample, or the template, fails to extract stay at extracted false with zero
  // scores.
  std::vector<OneToOne> out(samples.size());
  vxdiag::Sample t;
  if (t.Extract(tmpl))
    for (std::size_t i = 0; i < samples.size(); ++i) {
      vxdiag::Sample s;
      if (!s.Extract(samples[i])) continue;
      const vxdiag::OneToOne r = vxdiag::CompareLikeIdentification(s, t);
      out[i].extracted = true;
      out[i].score = r.score;
      out[i].consensus = r.consensus;
      // The caller's guard setting is saved and restored around the second comparison, so it
      // survives the call.
      const bool guard = vxdiag::Guard();
      vxdiag::SetGuard(false);
      out[i].scoreWithoutGuard = vxdiag::CompareLikeIdentification(s, t).score;
      vxdiag::SetGuard(guard);
    }
  return out;
}

std::int32_t HostRoad::DirectBest() { return vxdiag::BestOfSlot(); }

HostRoad::Times HostRoad::Time(const std::vector<Window>& windows, const std::vector<Window>& probes,
                               const std::vector<const Window*>& centred, const std::vector<const Enrollment*>& gallery,
                               const std::vector<std::size_t>& galleryFinger) {
  Times t;
  t.galleryFingers = gallery.size();
  // Counts gallery templates from the second folder, which are marked SIZE_MAX.
  for (std::size_t f : galleryFinger) t.galleryFromSecond += f == SIZE_MAX ? 1 : 0;

  // Extraction: the quality measure and the sub-template of one window.
  {
    vxdiag::Sample sub;
    for (const Window& w : windows) {
      std::vector<std::uint8_t> pixels = w.pixels;
      const auto t0 = Clock::now();
      // Gate runs on a copy and Extract on the window's own pixels. counting_ is null here, so
      // refusals are not recorded.
      Gate(pixels);
      sub.Extract(w.pixels);
      t.extractMs.push_back(Ms(t0, Clock::now()));
    }
  }

  // Every record of the gallery held apart from the slot, as the floor matches them.
  std::vector<std::unique_ptr<vxdiag::Record>> loaded;
  for (const Enrollment* e : gallery) {
    algo_->template_remove(algo_);
    // Loading stops at the first failure. floorReady is then false and the floor is never timed.
    if (algo_->template_import(algo_, 1, e->blob.data(), static_cast<std::uint32_t>(e->blob.size())) != 0) break;
    loaded.push_back(vxdiag::Record::FromSlot());
    if (!loaded.back()->ok()) break;
  }
  algo_->template_remove(algo_);
  const bool floorReady = loaded.size() == gallery.size();

  // One comparison: each centred probe's sub-template against each enrolled sub-template of the set.
  std::vector<std::unique_ptr<vxdiag::Sample>> probeSubs;
  std::vector<std::vector<std::uint64_t>> lists;
  std::vector<std::pair<std::size_t, std::size_t>> listPairs;
  for (const Window* w : centred) {
    auto s = std::make_unique<vxdiag::Sample>();
    // A probe that fails extraction adds neither lists nor a Sample. This keeps its two lists at
    // 2p and 2p+1 for its index p in probeSubs.
    if (!s->Extract(w->pixels)) continue;
    lists.push_back(s->DescriptorWords(0));
    lists.push_back(s->DescriptorWords(1));
    probeSubs.push_back(std::move(s));
  }
  for (std::size_t g = 0; g < loaded.size(); ++g) {
    // Second-folder templates take no part in the comparison timing.
    if (galleryFinger[g] == SIZE_MAX) continue;
    const vxdiag::Record& rec = *loaded[g];
    for (std::size_t p = 0; p < probeSubs.size(); ++p) {
      const vxdiag::Sample& sample = *probeSubs[p];
      for (int i = 0; i < rec.SubTemplates(); ++i) {
        const auto t0 = Clock::now();
        rec.VerifyTwo(sample, i);
        t.compareMs.push_back(Ms(t0, Clock::now()));
        t.pairDescriptors.push_back(static_cast<double>(sample.Descriptors() + rec.Descriptors(i)));
        lists.push_back(rec.DescriptorWords(i, 0));
        lists.push_back(rec.DescriptorWords(i, 1));
        listPairs.emplace_back(2 * p, lists.size() - 2);
        listPairs.emplace_back(2 * p + 1, lists.size() - 1);
        // Descriptor pairs are counted at four words per descriptor. For example, a 40-word probe
        // list (10 descriptors) against a 24-word record list (6 descriptors) adds 60 pairs.
        t.popcountPairs += static_cast<std::uint64_t>(lists[2 * p].size() / 4) * (lists[lists.size() - 2].size() / 4) +
                           static_cast<std::uint64_t>(lists[2 * p + 1].size() / 4) * (lists.back().size() / 4);
      }
    }
  }
  // The popcount limit over the same descriptor pairs: the best of five passes.
  if (t.popcountPairs > 0) {
    double best = 0;
    // The fastest of five passes is kept to damp noise. Two ms over 1,000,000 pairs gives 2 ns per
    // pair.
    for (int pass = 0; pass < 5; ++pass) {
      const auto t0 = Clock::now();
      t.popcountBits = PopcountListPairs(lists, listPairs);
      const double ms = Ms(t0, Clock::now());
      if (pass == 0 || ms < best) best = ms;
    }
    t.popcountNsPerPair = best * 1e6 / static_cast<double>(t.popcountPairs);
  }

  // Identification of one touch as hostmatcher walks the records (first match stops it), and its floor (the touch
  // extracted once, matched against each record already loaded), timed touch by touch, one after the other, the
  // first of the two taken in turn: whatever else the machine does weighs on both alike, and the ratio of each
  // touch's two times is kept.
  bool walkFirst = true;
  for (const Window& w : probes) {
    std::vector<std::uint8_t> pixels = w.pixels;
    if (!Gate(pixels)) {
      ++t.refusedWalks;
      continue;
    }
    double importMs = 0, identifyMs = 0, floorMs = 0;
    // floorMatched keeps kFloorNotExtracted when the floor does not run, so such a touch is never
    // counted as a floor genuine.
    std::size_t matched = SIZE_MAX, floorMatched = vxdiag::kFloorNotExtracted;
    const auto walk = [&] {
      for (std::size_t g = 0; g < gallery.size(); ++g) {
        const Compared c = Compare(gallery[g]->blob, pixels);
        importMs += c.importMs;
        identifyMs += c.identifyMs;
        if (c.accepted) {
          matched = g;
          break;
        }
      }
      // A matching record left in the slot by the break is removed here, before the floor or the
      // next touch runs.
      algo_->template_remove(algo_);
    };
    const auto floor = [&] {
      if (!floorReady) return;
      const auto t0 = Clock::now();
      floorMatched = vxdiag::FloorIdentify(w.pixels, loaded);
      floorMs = Ms(t0, Clock::now());
    };
    if (walkFirst) {
      walk();
      floor();
    } else {
      floor();
      walk();
    }
    // Alternating the order spreads any cost of running first or second evenly between walk and
    // floor.
    walkFirst = !walkFirst;
    const double walkMs = importMs + identifyMs;
    const bool walkNone = matched == SIZE_MAX, walkGenuine = !walkNone && galleryFinger[matched] == w.finger;
    if (walkNone) {
      t.noneTotalMs.push_back(walkMs);
      t.noneImportMs.push_back(importMs);
      t.noneIdentifyMs.push_back(identifyMs);
    } else if (walkGenuine) {
      t.genuineTotalMs.push_back(walkMs);
      t.genuineImportMs.push_back(importMs);
      t.genuineIdentifyMs.push_back(identifyMs);
    } else {
      // The walk matched a record standing for a different finger, or for a second-folder finger.
      // Such walks get no time entry.
      ++t.wrongWalks;
    }
    const bool floorNone = floorMatched == vxdiag::kFloorNone;
    const bool floorGenuine =
        !floorNone && floorMatched != vxdiag::kFloorNotExtracted && galleryFinger[floorMatched] == w.finger;
    if (floorNone) t.floorNoneMs.push_back(floorMs);
    if (floorGenuine) t.floorGenuineMs.push_back(floorMs);
    // The ratio of one touch: both found nothing, or both the same record.
    if (walkNone && floorNone && floorMs > 0) t.noneRatio.push_back(walkMs / floorMs);
    if (walkGenuine && floorGenuine && floorMatched == matched && floorMs > 0)
      t.genuineRatio.push_back(walkMs / floorMs);
  }
  return t;
}

}  // namespace fpeval

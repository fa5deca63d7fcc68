#include "src/host_road.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "engine_adapter/algo_bridge.h"
#include "bench/bench_floor.h"
#include "bench/bench_matching.h"
#include "engine_adapter/engine_types.h"
#include "state/vx_front_state.h"
#include "front/vx_match_results.h"
#include "front/vx_resources.h"
#include "front/vx_setters.h"
#include "match/vx_sub_template.h"
#include "front/vx_template_store.h"
#include "match/vx_far_table.h"
#include "state/vx_match_cfg.h"
#include "match/vx_match_records.h"
#include "match/vx_template_extract.h"
#include "match/vx_verify_by_template.h"
#include "match/vx_verify_two_template.h"

namespace fpeval {

namespace {

using Clock = std::chrono::steady_clock;
double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

// A sub-template record that frees itself.
struct Sub {
  ST_SubTemplate* t = VxCreateSubTemplate();
  ~Sub() { VxDestroySubTemplate(t); }
  Sub() = default;
  Sub(const Sub&) = delete;
  Sub& operator=(const Sub&) = delete;
};

// Extracts a copy of the window's pixels into t; false when extraction fails.
bool Extract(const std::vector<std::uint8_t>& pixels, ST_SubTemplate* t) {
  std::vector<std::uint8_t> frame = pixels;
  return t != nullptr && VxGetTemplate(frame.data(), t, nullptr) == 0;
}

// Descriptors of one list of a sub-template, four words each.
std::vector<std::uint64_t> ListWords(const ST_SubTemplate* t, int list) {
  return list == 0 ? vxbench::DescriptorWords(t, 0, t->N[0]) : vxbench::DescriptorWords(t, t->N[0], t->N[1]);
}

// The template container of the library's slot 0, cut to its stated size; empty when the export fails.
std::vector<std::uint8_t> ExportBlob(algo_interface* algo) {
  std::vector<std::uint8_t> blob(kTemplateBlobSize);
  if (algo->template_export(algo, 1, blob.data()) != 0) return {};
  std::uint32_t size = 0;
  std::memcpy(&size, blob.data() + 4, sizeof size);
  blob.resize(kTemplateBlobHeader + std::min<std::uint32_t>(size, kTemplateBlobSize - kTemplateBlobHeader));
  return blob;
}

// The sample onto one sub-template as the identification compares them (flow 2, its recall switch): a positive
// score below the threshold is tried the other way round and the better kept.
HostRoad::OneToOne CompareLikeIdentification(const ST_SubTemplate* sample, const ST_SubTemplate* tmpl, int threshold) {
  HostRoad::OneToOne r;
  r.extracted = true;
  const std::int32_t flow = VxAlgFlow();
  VxSetAlgFlow(2);
  const std::uint8_t recall = VxCfgAdjustMatch() == 1 ? VxRecallSwitch() : 1;
  ST_HMatrix H{};
  r.score = VxVerifyTwoTemplate(sample, tmpl, &H, recall, 1);
  r.consensus = gMatchDetail.matchNum;
  if (r.score > 0 && r.score < threshold) {
    ST_HMatrix reverse{};
    r.score = std::max(r.score, VxVerifyTwoTemplate(tmpl, sample, &reverse, recall, 1));
  }
  VxSetAlgFlow(flow);
  return r;
}

void Keep(HostRoad::Measures& m, const algo_result& r) {
  m.area.push_back(r.coverage);
  m.cond.push_back(r.humdity);
  m.quality.push_back(r.quality);
}

}  // namespace

HostRoad::HostRoad(int width, int height) : width_(width), height_(height) {
  algo_ = new_algo(1, 0);
  if (algo_ == nullptr) {
    failure_ = "new_algo failed";
    return;
  }
  engine_config config{};
  const std::uint8_t size[2] = {static_cast<std::uint8_t>(width), static_cast<std::uint8_t>(height)};
  if (algo_->algo_init(algo_, &config, size) != 0) failure_ = "algo_init failed";
  enrollSamples_ = config.EnrollMaxTemplates;
}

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
    if (count >= enrollSamples_) break;
    ++e.offered;
    std::vector<std::uint8_t> pixels = w->pixels;
    engine_image image{static_cast<std::uint8_t>(width_), static_cast<std::uint8_t>(height_), 0, pixels.data()};
    algo_result quality{};
    if (algo_->getImageQuality(algo_, &image, &quality) != 0 || quality.acquired_info != 0) {
      Keep(enrollRefused, quality);
      continue;
    }
    algo_result result = quality;  // the enrollment step starts from the sample's quality record
    if (algo_->enroll_image(algo_, &image, 1, count, &result) == 0 && result.acquired_info == 0) {
      ++count;
      e.acceptedTouches.push_back(static_cast<std::size_t>(e.offered - 1));
    }
  }
  e.accepted = static_cast<int>(count);
  if (count < enrollSamples_) {
    algo_->enroll_discard(algo_);
    return e;
  }
  std::vector<std::uint8_t> blob = ExportBlob(algo_);
  if (blob.empty()) {
    algo_->enroll_discard(algo_);
    return e;
  }
  algo_->enroll_end(algo_);
  algo_->template_remove(algo_);
  e.ok = true;
  e.blob = std::move(blob);
  return e;
}

std::size_t HostRoad::EnrollGatePasses(const std::vector<Window>& windows) {
  std::size_t passed = 0;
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

void HostRoad::SetGuard(bool on) { VxCfgSetForeignBodyAttackEn(on ? 1 : 0); }

int HostRoad::Threshold() const { return gFarLevelScoreTable[std::min<int>(VxCfgFarLevel(), VX_FAR_LEVEL_COUNT - 1)]; }

bool HostRoad::Gate(std::vector<std::uint8_t>& pixels) {
  engine_image image{static_cast<std::uint8_t>(width_), static_cast<std::uint8_t>(height_), 0, pixels.data()};
  algo_result result{};
  const bool passed = algo_->getImageQuality(algo_, &image, &result) == 0 && result.acquired_info == 0;
  if (!passed && counting_ != nullptr) Keep(*counting_, result);
  return passed;
}

HostRoad::Compared HostRoad::Compare(const std::vector<std::uint8_t>& blob, std::vector<std::uint8_t>& pixels) {
  Compared c;
  engine_image image{static_cast<std::uint8_t>(width_), static_cast<std::uint8_t>(height_), 0, pixels.data()};
  const auto t0 = Clock::now();
  algo_->template_remove(algo_);
  c.imported = algo_->template_import(algo_, 1, blob.data(), static_cast<std::uint32_t>(blob.size())) == 0;
  const auto t1 = Clock::now();
  c.importMs = Ms(t0, t1);
  if (!c.imported) return c;
  // The score is read after the call; a call that ends before any comparison leaves no stale score.
  velt_ResetVerifyScore();
  algo_result result{};
  algo_->identify_image(algo_, &image, 1, &result);
  c.identifyMs = Ms(t1, Clock::now());
  c.score = velt_GetVerifyScore();
  c.code = static_cast<std::int32_t>(gVeltLastIdentifyResult[0]);
  c.accepted = result.match_fid > 0;
  return c;
}

void HostRoad::Score(const std::vector<Enrollment>& gallery, const std::vector<Window>& probes, MethodRun& run) {
  counting_ = &probeRefused;
  for (const Window& w : probes) {
    ProbeResult p = NewProbe(w, gallery.size(), true);
    std::vector<std::uint8_t> pixels = w.pixels;
    p.refused = !Gate(pixels);
    for (std::size_t g = 0; g < gallery.size() && !p.refused; ++g) {
      if (!gallery[g].ok) continue;
      const Compared c = Compare(gallery[g].blob, pixels);
      if (!c.imported) run.notes.push_back("template of finger " + std::to_string(g) + " refused on import");
      p.scores[g] = c.score;
      p.accepted[g] = c.accepted ? 1 : 0;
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
      a.score = std::max(a.score, score);
      continue;
    }
    a.matched = g;
    a.score = score;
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
  if (algo_->template_import(algo_, 1, blob.data(), static_cast<std::uint32_t>(blob.size())) == 0 &&
      gEnrolledTemplate[0] != nullptr)
    n = gEnrolledTemplate[0]->currentSubtemplatesNum;
  algo_->template_remove(algo_);
  return n;
}

std::vector<HostRoad::OneToOne> HostRoad::CompareWindows(const std::vector<std::vector<std::uint8_t>>& samples,
                                                         const std::vector<std::uint8_t>& tmpl) {
  std::vector<OneToOne> out(samples.size());
  Sub t;
  const std::int32_t flow = VxAlgFlow();
  VxSetAlgFlow(2);
  if (Extract(tmpl, t.t))
    for (std::size_t i = 0; i < samples.size(); ++i) {
      Sub s;
      VxSetAlgFlow(2);
      if (!Extract(samples[i], s.t)) continue;
      out[i] = CompareLikeIdentification(s.t, t.t, Threshold());
      const std::uint8_t guard = VxCfgForeignBodyAttackEn();
      VxCfgSetForeignBodyAttackEn(0);
      out[i].scoreWithoutGuard = CompareLikeIdentification(s.t, t.t, Threshold()).score;
      VxCfgSetForeignBodyAttackEn(guard);
    }
  VxSetAlgFlow(flow);
  return out;
}

std::int32_t HostRoad::DirectBest() {
  const ST_VeltEnrollTemplate* rec = gEnrolledTemplate[0];
  if (rec == nullptr || gTemplateBackup == nullptr) return 0;
  std::int32_t best = 0;
  for (uint16_t i = 0; i < std::min<uint16_t>(rec->currentSubtemplatesNum, VX_MAX_SUBTEMPLATES); ++i)
    best = std::max(best, CompareLikeIdentification(gTemplateBackup, &rec->subtemplates[i], Threshold()).score);
  return best;
}

HostRoad::Times HostRoad::Time(const std::vector<Window>& windows, const std::vector<Window>& probes,
                               const std::vector<const Window*>& centred, const std::vector<const Enrollment*>& gallery,
                               const std::vector<std::size_t>& galleryFinger) {
  Times t;
  t.galleryFingers = gallery.size();
  for (std::size_t f : galleryFinger) t.galleryFromSecond += f == SIZE_MAX ? 1 : 0;

  // Extraction: the quality measure and the sub-template of one window.
  VxSetAlgFlow(2);
  {
    Sub sub;
    for (const Window& w : windows) {
      std::vector<std::uint8_t> pixels = w.pixels;
      const auto t0 = Clock::now();
      Gate(pixels);
      Extract(w.pixels, sub.t);
      t.extractMs.push_back(Ms(t0, Clock::now()));
    }
  }

  // One comparison: each centred probe's sub-template against each enrolled sub-template of the set.
  std::vector<std::unique_ptr<Sub>> probeSubs;
  std::vector<std::vector<std::uint64_t>> lists;
  std::vector<std::pair<std::size_t, std::size_t>> listPairs;
  for (const Window* w : centred) {
    auto s = std::make_unique<Sub>();
    VxSetAlgFlow(2);
    if (!Extract(w->pixels, s->t)) continue;
    lists.push_back(ListWords(s->t, 0));
    lists.push_back(ListWords(s->t, 1));
    probeSubs.push_back(std::move(s));
  }
  for (std::size_t g = 0; g < gallery.size(); ++g) {
    if (galleryFinger[g] == SIZE_MAX) continue;
    algo_->template_remove(algo_);
    if (algo_->template_import(algo_, 1, gallery[g]->blob.data(),
                               static_cast<std::uint32_t>(gallery[g]->blob.size())) != 0 ||
        gEnrolledTemplate[0] == nullptr)
      continue;
    const ST_VeltEnrollTemplate* rec = gEnrolledTemplate[0];
    for (std::size_t p = 0; p < probeSubs.size(); ++p) {
      const ST_SubTemplate* sample = probeSubs[p]->t;
      for (uint16_t i = 0; i < rec->currentSubtemplatesNum; ++i) {
        const ST_SubTemplate* enrolled = &rec->subtemplates[i];
        ST_HMatrix H = kVxIdentityPose;
        const auto t0 = Clock::now();
        VxVerifyTwoTemplate(sample, enrolled, &H, 1, 0);
        t.compareMs.push_back(Ms(t0, Clock::now()));
        t.pairDescriptors.push_back(static_cast<double>(sample->N[0] + sample->N[1] + enrolled->N[0] + enrolled->N[1]));
        lists.push_back(ListWords(enrolled, 0));
        lists.push_back(ListWords(enrolled, 1));
        listPairs.emplace_back(2 * p, lists.size() - 2);
        listPairs.emplace_back(2 * p + 1, lists.size() - 1);
        t.popcountPairs += static_cast<std::uint64_t>(sample->N[0]) * enrolled->N[0] +
                           static_cast<std::uint64_t>(sample->N[1]) * enrolled->N[1];
      }
    }
  }
  algo_->template_remove(algo_);
  // The popcount limit over the same descriptor pairs: the best of five passes.
  if (t.popcountPairs > 0) {
    double best = 0;
    for (int pass = 0; pass < 5; ++pass) {
      const auto t0 = Clock::now();
      t.popcountBits = PopcountListPairs(lists, listPairs);
      const double ms = Ms(t0, Clock::now());
      if (pass == 0 || ms < best) best = ms;
    }
    t.popcountNsPerPair = best * 1e6 / static_cast<double>(t.popcountPairs);
  }

  // Identification of one touch as hostmatcher walks the records, stopping at the first match.
  for (const Window& w : probes) {
    std::vector<std::uint8_t> pixels = w.pixels;
    if (!Gate(pixels)) {
      ++t.refusedWalks;
      continue;
    }
    double importMs = 0, identifyMs = 0;
    std::size_t matched = SIZE_MAX;
    for (std::size_t g = 0; g < gallery.size(); ++g) {
      const Compared c = Compare(gallery[g]->blob, pixels);
      importMs += c.importMs;
      identifyMs += c.identifyMs;
      if (c.accepted) {
        matched = g;
        break;
      }
    }
    if (matched == SIZE_MAX) {
      t.noneTotalMs.push_back(importMs + identifyMs);
      t.noneImportMs.push_back(importMs);
      t.noneIdentifyMs.push_back(identifyMs);
    } else if (galleryFinger[matched] == w.finger) {
      t.genuineTotalMs.push_back(importMs + identifyMs);
      t.genuineImportMs.push_back(importMs);
      t.genuineIdentifyMs.push_back(identifyMs);
    } else {
      ++t.wrongWalks;
    }
  }
  algo_->template_remove(algo_);

  // The floor: the touch extracted once, then each template already loaded, first match stops.
  std::vector<std::unique_ptr<vxbench::LoadedFinger>> loaded;
  for (const Enrollment* e : gallery) {
    algo_->template_remove(algo_);
    if (algo_->template_import(algo_, 1, e->blob.data(), static_cast<std::uint32_t>(e->blob.size())) != 0 ||
        gEnrolledTemplate[0] == nullptr)
      return t;
    loaded.push_back(std::make_unique<vxbench::LoadedFinger>(gEnrolledTemplate[0]));
    if (!loaded.back()->ok) return t;
  }
  algo_->template_remove(algo_);
  for (const Window& w : probes) {
    std::vector<std::uint8_t> pixels = w.pixels;
    if (!Gate(pixels)) continue;
    const auto t0 = Clock::now();
    const std::size_t matched = vxbench::FloorIdentify(w.pixels, loaded);
    const double ms = Ms(t0, Clock::now());
    if (matched == vxbench::kFloorNone) {
      t.floorNoneMs.push_back(ms);
    } else if (matched != vxbench::kFloorNotExtracted && galleryFinger[matched] == w.finger) {
      t.floorGenuineMs.push_back(ms);
    }
  }
  return t;
}

}  // namespace fpeval

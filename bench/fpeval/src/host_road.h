// The host road as hostmatcher drives it: the library configured by the bridge's algo_init for the
// sensor size, enrollment through the quality gate and enroll_image, identification record by record
// (template_remove, template_import, identify_image) with the matcher's best score beside the
// decision; and the times of its steps.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "src/eval_set.h"

struct algo_interface;

namespace fpeval {

class HostRoad {
 public:
  HostRoad(int width, int height);
  ~HostRoad();
  HostRoad(const HostRoad&) = delete;
  HostRoad& operator=(const HostRoad&) = delete;

  // Empty when the library was configured, else what failed.
  const std::string& failure() const { return failure_; }
  std::uint32_t enrollSamples() const { return enrollSamples_; }

  struct Enrollment {
    bool ok = false;
    int offered = 0, accepted = 0;
    std::vector<std::size_t> acceptedTouches;  // indices of the touches the enrollment took
    std::vector<std::uint8_t> blob;            // template_export's container, cut to its stated size
  };
  // Successive touches until the enrollment has its samples; a finger that runs out of touches fails.
  Enrollment Enroll(const std::vector<const Window*>& touches);

  // The near-identity and foreign-body guard (the library's ForeignBodyAttackEn setting; on as configured).
  void SetGuard(bool on);

  // The identification gate (the quality measure and its thresholds outside an enrollment).
  bool Gate(std::vector<std::uint8_t>& pixels);
  // How many of the windows the enrollment gate (its thresholds while an enrollment is open) would pass.
  std::size_t EnrollGatePasses(const std::vector<Window>& windows);

  // The measures (area, cond, quality) of the touches the quality gate refused during enrollment and
  // during scoring (the timing passes do not count).
  struct Measures {
    std::vector<double> area, cond, quality;
  };
  Measures enrollRefused, probeRefused;

  struct Compared {
    bool imported = false;
    bool accepted = false;
    std::int64_t score = 0;
    int code = 0;  // the library's identification result (0 match, negative the failure kind)
    double importMs = 0, identifyMs = 0;
  };
  // One stored record against the touch, as hostmatcher compares it.
  Compared Compare(const std::vector<std::uint8_t>& blob, std::vector<std::uint8_t>& pixels);

  // Scores every probe against every enrolled finger (fingers without a template score 0).
  void Score(const std::vector<Enrollment>& gallery, const std::vector<Window>& probes, MethodRun& run);

  // One touch as hostmatcher identifies it: the records in order (those without a template and `skip` left out),
  // the first match ends the walk; on a match whose result asks for it, update_template and the rewrite of the
  // record with template_export's container.
  struct Attempt {
    bool refused = false;            // by the identification gate
    std::size_t matched = SIZE_MAX;  // the record that matched
    std::int64_t score = 0;          // the matching record's score, else the best of the walk
    bool rewritten = false;          // the record was updated and rewritten
  };
  Attempt IdentifyAndUpdate(std::vector<Enrollment>& records, std::vector<std::uint8_t>& pixels, std::size_t skip);

  // The sub-templates a stored template holds (0 when it does not load).
  int SubTemplates(const std::vector<std::uint8_t>& blob);

  // The threshold a comparison must reach at the configured match level.
  int Threshold() const;

  // One comparison as the identification makes it, sample onto template (and the reverse for a positive score
  // below the threshold): the score and the consensus count of the first direction.
  struct OneToOne {
    bool extracted = false;
    std::int32_t score = 0;
    std::uint32_t consensus = 0;
    std::int32_t scoreWithoutGuard = 0;  // the same comparison with the near-identity guard off
  };
  // Each sample window onto the template window (extracted once), with the guard as set and again without it.
  std::vector<OneToOne> CompareWindows(const std::vector<std::vector<std::uint8_t>>& samples,
                                       const std::vector<std::uint8_t>& tmpl);

  // After an identification (Compare), its sample against each sub-template of the loaded record, one by one as
  // the identification compares them: the best score.
  std::int32_t DirectBest();

  // The times printed beside the accuracy.
  struct Times {
    std::vector<double> extractMs;        // quality measure and VxGetTemplate, per window
    std::vector<double> compareMs;        // one VxVerifyTwoTemplate, probe sub-template against an enrolled one
    std::vector<double> pairDescriptors;  // descriptors of both sides of each timed comparison
    double popcountNsPerPair = 0;
    std::uint64_t popcountPairs = 0;
    std::uint64_t popcountBits = 0;  // the summed differing bits (printed, so the work is kept)
    std::size_t galleryFingers = 0, galleryFromSecond = 0;
    // Identification of one touch against the timing gallery, hostmatcher's walk (first match stops it).
    std::vector<double> noneTotalMs, noneImportMs, noneIdentifyMs;
    std::vector<double> genuineTotalMs, genuineImportMs, genuineIdentifyMs;
    std::size_t wrongWalks = 0, refusedWalks = 0;
    // The floor: the touch extracted once, matched against each template already loaded; timed touch by touch
    // with the walk, in turn first and second.
    std::vector<double> floorNoneMs, floorGenuineMs;
    // Per touch, the walk's time over the floor's: both matching none, and both matching the same genuine record.
    std::vector<double> noneRatio, genuineRatio;
  };
  // windows: every window of the set (extraction); probes: the probe windows; centred: the
  // centred probe windows (comparison and popcount); gallery: the timing gallery's templates with
  // the set finger each stands for (or SIZE_MAX for a finger of the second folder).
  Times Time(const std::vector<Window>& windows, const std::vector<Window>& probes,
             const std::vector<const Window*>& centred, const std::vector<const Enrollment*>& gallery,
             const std::vector<std::size_t>& galleryFinger);

 private:
  algo_interface* algo_ = nullptr;
  int width_, height_;
  std::uint32_t enrollSamples_ = 12;
  std::string failure_;
  Measures* counting_ = nullptr;  // where Gate keeps a refused touch's measures, when set
};

// The brute-force population-count limit over descriptor pairs (built with the matcher's flags):
// XOR and popcount of every descriptor pair of each pair of lists (four 64-bit words per
// descriptor, held contiguous). Returns the summed differing bits, so the work is not optimised away.
std::uint64_t PopcountListPairs(const std::vector<std::vector<std::uint64_t>>& lists,
                                const std::vector<std::pair<std::size_t, std::size_t>>& pairs);

}  // namespace fpeval

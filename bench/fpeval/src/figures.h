// The figures of one method's run at one window size, over all its probes or over a class of them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "src/eval_metrics.h"
#include "src/eval_set.h"

namespace fpeval {

struct Figures {
  std::size_t fingers = 0, fte = 0;
  std::size_t probes = 0, refused = 0, centred = 0, centredRefused = 0;
  Scores genuine, impostor, genuineCentred, impostorCentred;
  Rank1 rank1;                                            // centred probes
  std::size_t right = 0, wrong = 0, none = 0;             // hostmatcher's outcome on the centred probes
  std::size_t genuineAccepted = 0, impostorAccepted = 0;  // the method's decisions (ours only)
  bool decides = false;
};
Figures Measure(const MethodRun& run);

// The threshold at which a method without decisions works beside ours: the lowest at which its FMR is at most
// `fmr` (ours); 1 without impostor scores.
std::int64_t OperatingThreshold(const Scores& impostor, double fmr);

// A class of probes (by overlap with the enrolled windows): every window of the class, against all impostor pairs.
struct ClassRow {
  std::size_t probes = 0, centred = 0;
  std::size_t accepted = 0;  // genuine pairs accepted: by the decision (ours) or at the operating threshold (peers)
  Rank1 rank1;               // every window of the class
  std::optional<Eer> eer;    // the class's genuine scores against every impostor score
  Scores genuine;
};
// inClass[p]: probe p belongs to the class. threshold: used when the run has no decisions.
ClassRow MeasureClass(const MethodRun& run, const std::vector<bool>& inClass, const Scores& allImpostors,
                      std::int64_t threshold);

// Text helpers for the tables.
std::string Pct(double v);
std::string Share(std::size_t a, std::size_t b);  // "a of b (x%)"
std::string Of(std::size_t a, std::size_t b);
std::string EerText(const std::optional<Eer>& e, bool interval = true);
std::string FnmrText(const Scores& gen, const Scores& imp, double target);
std::string Median(const Scores& s);
std::string Highest(const Scores& s);
std::string TimesText(const std::vector<double>& ms, const char* unit = "ms");

}  // namespace fpeval

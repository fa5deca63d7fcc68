// The protocols beside the one-shot scoring: the road as it is used (touches in order, each identified and, on a
// match, learnt by the template as hostmatcher does), and window pairs of one place compared one to one, within a
// session and across sessions.
#pragma once

#include <array>
#include <map>
#include <string>
#include <vector>

#include "src/alignment.h"
#include "src/eval_set.h"
#include "src/host_road.h"

namespace fpeval {

// Sequential use. After enrollment, the probe impressions in order; in each, every finger's windows (centred first)
// touch one after the other. Each genuine touch is identified against every record as hostmatcher walks them; after
// it, one impostor touch: the same window of the next finger (cyclically), identified against every record but its
// own finger's, as a finger nobody enrolled. Either kind of match updates and rewrites the matched record as
// hostmatcher does, so an impostor's acceptance would be learnt as well, and every later touch meets the templates
// as they have become.
struct SequentialRound {
  int impression = 0;
  std::size_t genuine = 0, right = 0, wrong = 0, refused = 0;
  std::size_t impostor = 0, impostorAccepted = 0, impostorRefused = 0;
  std::size_t rewrites = 0;       // records updated and rewritten in the round
  std::vector<int> subTemplates;  // per enrolled finger after the round
};
struct SequentialTouch {
  const Window* window = nullptr;
  bool genuine = true;
  HostRoad::Attempt attempt;
};
struct SequentialRun {
  std::vector<int> enrolledSubTemplates;  // per enrolled finger before the first round
  std::vector<SequentialRound> rounds;
  std::vector<SequentialTouch> touches;  // in order
};
// records: the enrolled templates (copied: the run changes its own copies); probes: every probe window.
SequentialRun RunSequential(HostRoad& road, std::vector<HostRoad::Enrollment> records,
                            const std::vector<Window>& probes, std::size_t fingers);

// One place in two impressions. For each finger and each pair of its impressions a < b aligned on the full prints,
// the centred window of a, and windows of b around the place a's window shows under the fit, moved by each offset
// along x and along y (kept when they lie inside the print with the least foreground share); each pair compared one
// to one as the identification compares a sample with one sub-template (b's window onto a's).
inline constexpr int kPlaceOffsets[] = {0, 10, 20, 30};
inline constexpr std::size_t kPlaceOffsetCount = std::size(kPlaceOffsets);

struct PlaceCell {
  std::size_t pairs = 0, accepted = 0, consensusFive = 0;  // consensus of at least 5 pairs
  std::size_t acceptedWithoutGuard = 0;
  std::vector<double> consensus;
};
// FVC's impression groups (sessions): 1-2, 3-4, 5-6, 7-8. Key: the two groups, lower first.
struct SessionPairs {
  std::map<std::pair<int, int>, std::array<PlaceCell, kPlaceOffsetCount>> byGroups;
  std::size_t impressionPairs = 0, aligned = 0;
};
int SessionGroup(int impression);  // 0 for 1-2, 1 for 3-4, ...
std::string GroupName(int group);  // "1-2"

SessionPairs RunSessionPairs(HostRoad& road, Aligner& aligner, const std::vector<Finger>& fingers, int width,
                             int height, const Options& options);

}  // namespace fpeval

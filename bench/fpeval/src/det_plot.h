// DET pictures as biometric evaluators draw them: FMR and FNMR on normal-deviate (probit) axes, the whole score
// range drawn as steps (every threshold at which either rate changes), rates of 0 and 1 held at the axes' edges so a
// curve of mostly tied scores still shows, and each curve's EER interval (FVC) drawn as a bar along the diagonal with
// the EER printed in the tables (the interval's middle) marked on it and written in the legend, "EER x% [lo%, hi%]";
// a note beside the legend says why, where most genuine scores are 0, the steps meet the diagonal at the bar's top,
// far above the mark.
// One colour per window size; the host road solid, each peer dashed in its own pattern. Written as <name>.dat and
// <name>.gp; gnuplot (Debian's gnuplot-nox) draws <name>.png.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "src/eval_metrics.h"

namespace fpeval {

struct DetCurve {
  std::string title;
  int colour = 0;  // the window size's index
  int dash = 1;    // 1 solid, 2 and 3 dashed
  Scores genuine, impostor;
};

// The step polygon of a rate curve (ascending thresholds). With discrete scores one threshold step moves both rates
// at once, so the points between two thresholds are reached by none; the step is drawn on the safe side: from each
// point up to the next FNMR at its own FMR, then across to the next FMR. Every corner is worse in both rates than
// the thresholds either side of it, so the curve never passes below what a threshold reaches.
std::vector<ErrorRates> DetSteps(const std::vector<ErrorRates>& curve);

// Where the steps first meet the diagonal FMR = FNMR (the rate there), walking from the lowest threshold; nullopt for
// no steps. The point lies inside the curve's EER interval (EqualErrorRate); the .dat file gives it beside the mark.
std::optional<double> DetDiagonalCrossing(const std::vector<ErrorRates>& steps);

// The lowest rate drawn for lists of the given sizes: the decade at or below half of one in the largest list.
double DetFloor(std::size_t largestList);

// Writes <folder>/<name>.dat and <folder>/<name>.gp; the script draws <name>.png with the given title.
void WriteDet(const std::string& folder, const std::string& name, const std::string& title,
              const std::vector<DetCurve>& curves);

// Runs gnuplot on <name>.gp inside the folder; false with the reason when it cannot be started or fails.
bool PlotDet(const std::string& folder, const std::string& name, std::string& why);

}  // namespace fpeval

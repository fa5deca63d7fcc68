// Ground truth of overlap: which part of one impression another impression of the same finger shows, found on the
// full prints. Each print is equalised (CLAHE) and its SIFT keypoints inside its foreground are paired with
// another's as mutual nearest neighbours; a rotation + scale + translation is fitted by RANSAC (6 px, at most 5000
// iterations, confidence 0.995: kAlignRule) and confirmed by the correlation of the two band-passed prints
// (difference of Gaussians, sigma 1 and 4) over the foregrounds they share under it.
//
// An alignment counts only when it is clearly above what prints of different fingers reach: the program first
// aligns impressions of different fingers (each enrollment impression of each finger with the probe impression of
// the same rank of up to seven other fingers) and takes their highest inliers I and correlation C as the
// different-finger level. A pair of one finger is aligned when its correlation reaches max(kLeastCorrelation, 2 C)
// or its inliers reach max(kLeastInliers, 2 I).
#pragma once

#include <map>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <tuple>
#include <utility>

#include "src/eval_set.h"
#include "src/keypoint_peer.h"

namespace fpeval {

inline constexpr FitRule kAlignRule{true, 1.0f, 6.0, 5000, 0.995};

inline constexpr int kLeastInliers = 10;
inline constexpr double kLeastCorrelation = 0.10;
inline constexpr int kDifferentFingerPartners = 7;
inline constexpr double kLeastSharedPixels = 2000;  // a correlation over fewer shared pixels counts as 0

struct PrintFit {
  int inliers = 0;
  double correlation = 0;
  cv::Mat model;  // 2 x 3, points of the first print onto the second; empty without a fit
};

struct AlignLevel {
  std::size_t pairs = 0;
  int inliers = 0;         // highest over different fingers
  double correlation = 0;  // highest over different fingers
  int needInliers = kLeastInliers;
  double needCorrelation = kLeastCorrelation;
};

class Aligner {
 public:
  // Prepares every print of the fingers (keypoints, band-passed plane, foreground mask).
  explicit Aligner(const std::vector<Finger>& fingers);
  ~Aligner();
  Aligner(const Aligner&) = delete;
  Aligner& operator=(const Aligner&) = delete;

  // The fit of impression a of finger f onto impression b of finger g (computed once, then kept).
  const PrintFit& Fit(std::size_t f, int a, std::size_t g, int b);

  // Measures the different-finger level over impression pairs (a, b) of different fingers and sets the acceptance
  // thresholds from it.
  const AlignLevel& MeasureLevel(const std::vector<std::pair<int, int>>& impressions);
  const AlignLevel& level() const { return level_; }

  // The accepted fit of impression a onto impression b of finger f, or null.
  const PrintFit* Aligned(std::size_t f, int a, int b);

  // The share of window `probe` (of impression a) that lands inside window `target` (of impression b) of the same
  // finger under the accepted fit; nullopt when the impressions are not aligned.
  std::optional<double> Share(std::size_t f, int a, sim::WindowPos probe, int b, sim::WindowPos target, int width,
                              int height);

  double seconds() const { return seconds_; }  // time spent preparing and fitting

 private:
  struct Prepared;
  const std::vector<Finger>& fingers_;
  std::map<std::pair<std::size_t, int>, std::unique_ptr<Prepared>> prepared_;
  std::map<std::tuple<std::size_t, int, std::size_t, int>, PrintFit> fits_;
  AlignLevel level_;
  double seconds_ = 0;
};

// The share of a width x height window at `from` that the 2 x 3 model carries inside the window at `to` (pixel
// centres, every pixel).
double WindowShare(const cv::Mat& model, sim::WindowPos from, sim::WindowPos to, int width, int height);

}  // namespace fpeval

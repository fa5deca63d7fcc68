// Ground truth of overlap: which part of one impression another impression of the same finger shows, found on the
// full prints in two independent ways, each confirmed by the correlation of the two band-passed prints (difference
// of Gaussians, sigma 1 and 4) over the foregrounds they share under the fit:
//   keypoints  each print equalised (CLAHE), its SIFT keypoints inside its foreground paired with the other's as
//              mutual nearest neighbours, a rotation + scale + translation fitted by RANSAC (6 px, at most 5000
//              iterations, confidence 0.995: kAlignRule); a fit whose scale lies outside what two impressions of one
//              finger on one sensor show (kLeastScale-kMostScale) is refused;
//   search     no keypoints: rotations within +-kSearchMaxDeg, and for each the masked correlation of the
//              band-passed prints over every translation at once (by Fourier transforms, at half resolution), the
//              best peak refined between rotations and pixels; translations whose shared foreground is under
//              kLeastSearchShare of the smaller foreground are not considered.
//
// An alignment counts only when it is clearly above what prints of different fingers reach: the program first
// aligns impressions of different fingers both ways (each enrollment impression of each finger with the probe
// impression of the same rank of up to seven other fingers) and takes, per way, the different-finger level.
// Keypoints: the highest inliers I and correlation C; a pair of one finger is aligned by keypoints when its
// correlation reaches max(kLeastCorrelation, 2 C) or its inliers reach max(kLeastInliers, 2 I).
// Search: the correlations of every different-finger pair it fits, their highest M and their robust spread S
// (1.4826 times the median absolute deviation from their median: the standard deviation of a normal law, unmoved by
// a few stray high values); a pair of one finger is aligned by the search when its correlation reaches
// max(kLeastCorrelation, M + kSearchMarginSpreads S). The search keeps the best of every rotation and translation,
// so its different-finger correlations are the chance level itself, and M is already the extreme of a few hundred
// of them: a further chance pair passes M alone about once in as many pairs as were measured, as often as a set
// has pairs of one finger to judge. The margin of kSearchMarginSpreads spreads takes that to well below one such
// pair per set even for the exponential tail of a maximum (Gumbel: its scale is about 0.8 S, so 3 S beyond M
// leaves about e^-3.9, 2%, of the chance of passing M), while scaling with how widely chance correlations spread on
// the set at hand. The rule is set from these reasons, not from which pairs of one finger it lets through.
// When both ways align a pair and map the probe print's centre more than kDisagreePx apart, neither is trusted: the
// pair is counted and left unaligned.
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
// The scale two impressions of one finger on one sensor can show (pressure and skin stretch, not a zoom).
inline constexpr double kLeastScale = 0.8;
inline constexpr double kMostScale = 1.25;
// The search's rotations: every kSearchCoarseDeg degrees within +-kSearchMaxDeg, then kSearchStepDeg either side of
// the best, then between those.
inline constexpr double kSearchMaxDeg = 45;
inline constexpr double kSearchCoarseDeg = 6;
inline constexpr double kSearchStepDeg = 3;
// The least shared foreground of a translation the search considers, as a share of the smaller foreground: over
// smaller overlaps the ridges of different fingers line up by chance.
inline constexpr double kLeastSearchShare = 0.5;
// The search's margin over the highest different-finger correlation, in robust spreads (see above).
inline constexpr double kSearchMarginSpreads = 3;
// Two fits of one pair that carry the probe print's centre further apart than this disagree (about a ridge period).
inline constexpr double kDisagreePx = 8;

struct PrintFit {
  int inliers = 0;
  double correlation = 0;
  cv::Mat model;     // 2 x 3, points of the first print onto the second; empty without a fit
  double scale = 0;  // the keypoint fit's scale (also when refused for it)
};

// The search's chance level: its correlations over pairs of different fingers, and the bar a pair of one finger
// must reach (the highest plus kSearchMarginSpreads robust spreads, at least kLeastCorrelation).
struct ChanceLevel {
  std::size_t pairs = 0;  // different-finger pairs the search fitted
  double highest = 0, median = 0;
  double spread = 0;  // 1.4826 x the median absolute deviation from the median
  double bar = kLeastCorrelation;
};
ChanceLevel SearchChanceLevel(std::vector<double> differentFinger);

struct AlignLevel {
  std::size_t pairs = 0;
  int inliers = 0;               // highest over different fingers, by keypoints
  double correlation = 0;        // highest over different fingers, by keypoints
  double searchCorrelation = 0;  // highest over different fingers, by the search
  ChanceLevel search;            // the search's different-finger distribution and its bar
  int needInliers = kLeastInliers;
  double needCorrelation = kLeastCorrelation;
  double needSearchCorrelation = kLeastCorrelation;
};

// How a pair of impressions of one finger came out.
struct PairVerdict {
  bool byKeypoints = false;       // the keypoint fit reaches its thresholds
  bool bySearch = false;          // the search's fit reaches its threshold
  bool disagree = false;          // both do, and they carry the probe print's centre more than kDisagreePx apart
  double centreGap = 0;           // that distance, when both ways have a fit
  const PrintFit* fit = nullptr;  // the fit used (the better correlated when both agree); null: not aligned
};

class Aligner {
 public:
  // Prepares every print of the fingers (keypoints, band-passed planes, foreground masks).
  explicit Aligner(const std::vector<Finger>& fingers);
  ~Aligner();
  Aligner(const Aligner&) = delete;
  Aligner& operator=(const Aligner&) = delete;

  // The keypoint fit of impression a of finger f onto impression b of finger g (computed once, then kept). A fit
  // whose scale is out of bounds has no model and no inliers.
  const PrintFit& Fit(std::size_t f, int a, std::size_t g, int b);
  // The search's fit of the same (computed once for both orders).
  const PrintFit& SearchFit(std::size_t f, int a, std::size_t g, int b);

  // Measures the different-finger level of both ways over impression pairs (a, b) of different fingers and sets the
  // acceptance thresholds from it.
  const AlignLevel& MeasureLevel(const std::vector<std::pair<int, int>>& impressions);
  const AlignLevel& level() const { return level_; }
  const std::vector<Finger>& fingers() const { return fingers_; }

  // Both ways' verdict on impression a of finger f onto impression b of finger g (the same finger or another).
  PairVerdict Judge(std::size_t f, int a, std::size_t g, int b);
  PairVerdict Judge(std::size_t f, int a, int b) { return Judge(f, a, f, b); }
  // The accepted fit of impression a onto impression b of finger f, or null.
  const PrintFit* Aligned(std::size_t f, int a, int b) { return Judge(f, a, b).fit; }

  // The share of window `probe` (of impression a) that lands inside window `target` (of impression b) of the same
  // finger under the accepted fit; nullopt when the impressions are not aligned.
  std::optional<double> Share(std::size_t f, int a, sim::WindowPos probe, int b, sim::WindowPos target, int width,
                              int height);

  // The aligned full prints for a person to check: impression a of finger f carried by the accepted fit onto
  // impression b, both band-passed and brought to one tone, as a two-colour overlay of their ridges (b's alone
  // magenta, a's alone green, both black) beside a checkerboard of the two (tiles alternate b and a carried onto it),
  // under a line naming the pair, the way that fitted it and its correlation. Empty when the pair is not aligned.
  cv::Mat Overlay(std::size_t f, int a, int b);

  // Keypoint fits refused for their scale, and the scales they had.
  std::size_t scaleRefused() const { return scaleRefused_; }
  double leastRefusedScale() const { return leastRefusedScale_; }
  double mostRefusedScale() const { return mostRefusedScale_; }
  double seconds() const { return seconds_; }              // time spent preparing and fitting by keypoints
  double searchSeconds() const { return searchSeconds_; }  // time spent searching

 private:
  struct Prepared;
  const Prepared* Find(std::size_t f, int a) const;
  const std::vector<Finger>& fingers_;
  std::map<std::pair<std::size_t, int>, std::unique_ptr<Prepared>> prepared_;
  std::map<std::tuple<std::size_t, int, std::size_t, int>, PrintFit> fits_, searchFits_;
  AlignLevel level_;
  std::size_t scaleRefused_ = 0;
  double leastRefusedScale_ = 0, mostRefusedScale_ = 0;
  double seconds_ = 0, searchSeconds_ = 0;
};

// The share of a width x height window at `from` that the 2 x 3 model carries inside the window at `to` (pixel
// centres, every pixel).
double WindowShare(const cv::Mat& model, sim::WindowPos from, sim::WindowPos to, int width, int height);

// The scale of a rotation + scale + translation model (the length its linear part gives a unit vector).
double ModelScale(const cv::Mat& model);

// The masked normalised cross-correlation of `moving` over `fixed` at every translation (t: moving's pixel x lands on
// fixed's pixel x + t), both CV_32F planes with CV_8U masks of their size (non-zero inside), computed by Fourier
// transforms: over the pixels both masks hold at t, the Pearson correlation of the two planes. The result has
// fixed.rows + moving.rows - 1 rows and the same for columns; row i is t.y = i - (moving.rows - 1), column j is
// t.x = j - (moving.cols - 1). Translations sharing fewer than leastOverlap pixels read -1.
cv::Mat MaskedCorrelation(const cv::Mat& fixed, const cv::Mat& fixedMask, const cv::Mat& moving,
                          const cv::Mat& movingMask, double leastOverlap);

// The search: the rotation (within +-kSearchMaxDeg) and translation that best correlate `moving` with `fixed` (both
// CV_32F band-passed planes at full resolution, masks CV_8U), worked at half resolution. Returns the 2 x 3 model
// carrying moving's points onto fixed's at full resolution (empty when no translation shares enough foreground)
// and the peak's correlation at half resolution.
struct SearchResult {
  cv::Mat model;
  double peak = -1;
};
SearchResult SearchAlignment(const cv::Mat& fixed, const cv::Mat& fixedMask, const cv::Mat& moving,
                             const cv::Mat& movingMask);

}  // namespace fpeval

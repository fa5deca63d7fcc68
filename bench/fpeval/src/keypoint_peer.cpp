/*
 * Extracts ORB or SIFT keypoints from CLAHE-equalised 8-bit windows, pairs a probe's features with
 * a gallery's, and fits a rotation, uniform scale and translation by RANSAC, scoring the pair by
 * its inlier count. RunPeer drives the benchmark: it builds each finger's gallery from its
 * enrollment windows, then extracts every probe and keeps, per finger, the best inlier count over
 * that finger's windows. Every extraction and every comparison is timed into the MethodRun. Each
 * detector is a function-level static built on its first call and reused by every later call of
 * that kind.
 */
#include "src/keypoint_peer.h"

#include <chrono>
#include <cmath>
#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

namespace fpeval {

namespace {

using Clock = std::chrono::steady_clock;
// Elapsed time from a to b in milliseconds, as a double.
double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

constexpr double kClaheClip = 2.0;
constexpr int kClaheTile = 32;
constexpr int kOrbEdge = 16;

// Tiles along one side, about 32 pixels each and never fewer than one: a 96-pixel side gives 3,
// and a 10-pixel side rounds 0.3125 to 0, which is lifted to 1.
int Tiles(int side) { return std::max(1, static_cast<int>(std::lround(side / static_cast<double>(kClaheTile)))); }

}  // namespace

const char* PeerName(PeerKind kind) { return kind == PeerKind::Orb ? "ORB" : "SIFT"; }
const char* PeerMethod(PeerKind kind) { return kind == PeerKind::Orb ? "orb" : "sift"; }

cv::Mat Equalised(const cv::Mat& frame) {
  cv::Mat out;
  // The grid is sized per axis, so a non-square frame gets a different tile count across and down.
  cv::createCLAHE(kClaheClip, cv::Size(Tiles(frame.cols), Tiles(frame.rows)))->apply(frame, out);
  return out;
}

PeerFeatures PeerExtract(PeerKind kind, const cv::Mat& equalised, const cv::Mat& mask) {
  PeerFeatures f;
  // ORB's fourth argument is its edge threshold, set to kOrbEdge; the other arguments fix the
  // first three settings.
  if (kind == PeerKind::Orb) {
    // Defaults: 500 features, scale 1.2, 8 levels, first level 0, WTA_K 2, Harris score, patch 31, FAST 20.
    static const cv::Ptr<cv::ORB> orb = cv::ORB::create(500, 1.2f, 8, kOrbEdge);
    orb->detectAndCompute(equalised, mask, f.keypoints, f.descriptors);
  } else {
    // Defaults: all features, 3 layers per octave, contrast 0.04, edge 10, sigma 1.6.
    static const cv::Ptr<cv::SIFT> sift = cv::SIFT::create();
    sift->detectAndCompute(equalised, mask, f.keypoints, f.descriptors);
  }
  return f;
}

PeerFeatures PeerExtract(PeerKind kind, const std::vector<std::uint8_t>& pixels, int width, int height) {
  // Wraps the caller's buffer without copying, so pixels must hold width*height bytes, row by row
  // with no padding; Equalised writes into its own output, so the buffer is only read.
  const cv::Mat frame(height, width, CV_8UC1, const_cast<std::uint8_t*>(pixels.data()));
  // No mask, so the whole window is searched.
  return PeerExtract(kind, Equalised(frame));
}

int MatchAndFit(const PeerFeatures& probe, const PeerFeatures& gallery, cv::Mat* model, const FitRule& rule) {
  // Released first so that every early return of 0 leaves model empty.
  if (model != nullptr) model->release();
  // Fewer than two descriptors on either side, or an ORB set against a SIFT set, scores 0 without
  // matching.
  if (probe.descriptors.rows < 2 || gallery.descriptors.rows < 2 ||
      probe.descriptors.type() != gallery.descriptors.type())
    return 0;
  // ORB's binary rows are CV_8U and use Hamming distance; SIFT's float rows use L2.
  const int norm = probe.descriptors.type() == CV_8U ? cv::NORM_HAMMING : cv::NORM_L2;
  std::vector<cv::Point2f> from, to;
  if (rule.mutual) {
    // With cross-checking on, a pair is kept only when each descriptor is the other's nearest.
    const cv::BFMatcher matcher(norm, true);
    std::vector<cv::DMatch> pairs;
    matcher.match(probe.descriptors, gallery.descriptors, pairs);
    for (const cv::DMatch& m : pairs) {
      from.push_back(probe.keypoints[static_cast<std::size_t>(m.queryIdx)].pt);
      to.push_back(gallery.keypoints[static_cast<std::size_t>(m.trainIdx)].pt);
    }
  } else {
    const cv::BFMatcher matcher(norm);
    std::vector<std::vector<cv::DMatch>> knn;
    matcher.knnMatch(probe.descriptors, gallery.descriptors, knn, 2);
    // The ratio test, then the best match of each gallery keypoint.
    std::vector<int> bestOf(static_cast<std::size_t>(gallery.descriptors.rows), -1);
    std::vector<float> bestDistance(bestOf.size(), 0.0f);
    for (const auto& m : knn) {
      // The ratio test: with ratio 0.8, nearest 40 and second 60 passes (40 < 48), while nearest
      // 50 and second 60 fails.
      if (m.size() < 2 || !(m[0].distance < rule.ratio * m[1].distance)) continue;
      const auto g = static_cast<std::size_t>(m[0].trainIdx);
      // Each gallery keypoint keeps only its closest passing probe keypoint, so several probe
      // keypoints cannot pile onto one gallery point.
      if (bestOf[g] < 0 || m[0].distance < bestDistance[g]) {
        bestOf[g] = m[0].queryIdx;
        bestDistance[g] = m[0].distance;
      }
    }
    for (std::size_t g = 0; g < bestOf.size(); ++g) {
      if (bestOf[g] < 0) continue;
      from.push_back(probe.keypoints[static_cast<std::size_t>(bestOf[g])].pt);
      to.push_back(gallery.keypoints[g].pt);
    }
  }
  // A rotation, scale and translation needs at least two correspondences.
  if (from.size() < 2) return 0;
  std::vector<uchar> inliers;
  const cv::Mat fit = cv::estimateAffinePartial2D(from, to, inliers, cv::RANSAC, rule.ransacPx,
                                                  static_cast<std::size_t>(rule.iterations), rule.confidence);
  if (fit.empty()) return 0;
  if (model != nullptr) *model = fit;
  // The score is the number of pairs RANSAC marked as inliers within ransacPx.
  return cv::countNonZero(inliers);
}

void RunPeer(PeerKind kind, const std::vector<std::vector<const Window*>>& enrollWindows,
             const std::vector<Window>& probes, int width, int height, MethodRun& run) {
  run.method = std::string(PeerName(kind)) + " peer";
  cv::setNumThreads(1);  // timed on one thread, like the host road
  std::vector<std::vector<PeerFeatures>> gallery(enrollWindows.size());
  run.enrolled.assign(enrollWindows.size(), false);
  run.touchesOffered.assign(enrollWindows.size(), 0);
  run.touchesAccepted.assign(enrollWindows.size(), 0);
  for (std::size_t f = 0; f < enrollWindows.size(); ++f) {
    for (const Window* w : enrollWindows[f]) {
      const auto t0 = Clock::now();
      PeerFeatures feat = PeerExtract(kind, w->pixels, width, height);
      run.extractMs.push_back(Ms(t0, Clock::now()));
      ++run.touchesOffered[f];
      // A window without descriptors counts as offered but not accepted and adds nothing to the
      // gallery.
      if (feat.descriptors.rows == 0) continue;
      ++run.touchesAccepted[f];
      gallery[f].push_back(std::move(feat));
    }
    run.enrolled[f] = !gallery[f].empty();  // a finger without a single keypoint cannot be enrolled
  }
  for (const Window& w : probes) {
    ProbeResult p = NewProbe(w, gallery.size(), false);
    const auto t0 = Clock::now();
    const PeerFeatures probe = PeerExtract(kind, w.pixels, width, height);
    run.extractMs.push_back(Ms(t0, Clock::now()));
    // A probe without descriptors is refused and skips every comparison, so its scores stay as
    // NewProbe set them.
    p.refused = probe.descriptors.rows == 0;
    for (std::size_t f = 0; f < gallery.size() && !p.refused; ++f)
      for (const PeerFeatures& g : gallery[f]) {
        const auto c0 = Clock::now();
        // Default arguments: no model is returned and kPeerRule is used.
        const int s = MatchAndFit(probe, g);
        run.compareMs.push_back(Ms(c0, Clock::now()));
        // A finger's score is its highest inlier count over its enrolled windows; a finger with an
        // empty gallery is never compared.
        p.scores[f] = std::max<std::int64_t>(p.scores[f], s);
      }
    run.probes.push_back(std::move(p));
  }
}

}  // namespace fpeval

// Generic keypoint peers measured on the same windows, each after CLAHE (clip 2.0, tiles of about 32 pixels):
//   ORB   256-bit descriptors, edgeThreshold 16, other settings OpenCV's defaults (Hamming distance);
//   SIFT  OpenCV's defaults (128 floats, L2 distance).
// Both pair with two nearest neighbours and the ratio test 0.8, keep one match per gallery keypoint, and fit a
// rotation + scale + translation by RANSAC (3 px, at most 2000 iterations, confidence 0.99): kPeerRule. A pair's score
// is the count of inliers; a finger's score is the best over its enrolled windows.
#pragma once

#include <opencv2/core.hpp>

#include "src/eval_set.h"

namespace fpeval {

enum class PeerKind { Orb, Sift };
const char* PeerName(PeerKind kind);    // "ORB", "SIFT"
const char* PeerMethod(PeerKind kind);  // scores.csv's method: "orb", "sift"

struct PeerFeatures {
  std::vector<cv::KeyPoint> keypoints;
  cv::Mat descriptors;  // one row per keypoint: 32 bytes (ORB) or 128 floats (SIFT)
};

// CLAHE with tiles of about 32 pixels over the 8-bit frame.
cv::Mat Equalised(const cv::Mat& frame);

PeerFeatures PeerExtract(PeerKind kind, const std::vector<std::uint8_t>& pixels, int width, int height);
PeerFeatures PeerExtract(PeerKind kind, const cv::Mat& equalised, const cv::Mat& mask = cv::Mat());

// How keypoints are paired and fitted: the peers' rule (the ratio test, then one match per gallery keypoint;
// RANSAC 3 px, at most 2000 iterations, confidence 0.99), or mutual nearest neighbours (each the other's nearest)
// with a looser RANSAC for whole prints, whose skin stretches more than a window's worth.
struct FitRule {
  bool mutual = false;
  float ratio = 0.8f;
  double ransacPx = 3.0;
  int iterations = 2000;
  double confidence = 0.99;
};
inline constexpr FitRule kPeerRule{};

// Pairs the keypoints by the rule and fits a rotation + scale + translation carrying the probe's keypoints onto
// the gallery's. Returns the inliers (0 when fewer than two pairs survive or no model is found); model receives
// the 2 x 3 fit (empty without one).
int MatchAndFit(const PeerFeatures& probe, const PeerFeatures& gallery, cv::Mat* model = nullptr,
                const FitRule& rule = kPeerRule);

// Enrolls every finger from the given windows and scores every probe (the peer has no decision).
// enrollWindows[f]: finger f's enrollment windows.
void RunPeer(PeerKind kind, const std::vector<std::vector<const Window*>>& enrollWindows,
             const std::vector<Window>& probes, int width, int height, MethodRun& run);

}  // namespace fpeval

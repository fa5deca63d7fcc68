// A generic keypoint peer measured on the same windows: ORB keypoints (256-bit descriptors,
// edgeThreshold 16, other settings OpenCV's defaults) after CLAHE (clip 2.0, tiles of about 32
// pixels), two nearest neighbours with the ratio test 0.8, one match per gallery keypoint, and a
// rotation + scale + translation fitted by RANSAC (3 px, at most 2000 iterations, confidence 0.99).
// A pair's score is the count of inliers; a finger's score is the best over its enrolled windows.
#pragma once

#include <opencv2/core.hpp>

#include "eval_set.h"

namespace fpeval {

struct PeerFeatures {
  std::vector<cv::KeyPoint> keypoints;
  cv::Mat descriptors;  // one 32-byte row per keypoint
};

PeerFeatures PeerExtract(const std::vector<std::uint8_t>& pixels, int width, int height);
// The probe's inliers against one gallery window (0 when fewer than two matches survive).
int PeerCompare(const PeerFeatures& probe, const PeerFeatures& gallery);

// Enrolls every finger from its windows and scores every probe (the peer has no decision).
// enrollWindows[f]: finger f's enrollment windows.
void RunPeer(const std::vector<std::vector<const Window*>>& enrollWindows, const std::vector<Window>& probes,
             int width, int height, MethodRun& run);

}  // namespace fpeval

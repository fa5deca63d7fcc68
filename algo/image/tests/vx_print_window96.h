// A 96 x 96 window cut from the centre of the bundled FVC2002 DB3_B print, and the mean 9 x 9
// local standard deviation that contrast enhancements are measured by.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdint>

#include "print_windows/vx_print_windows.h"
#include "test_support/vx_test.h"
#include "test_support/vx_test_cv.h"

namespace vxtest {

inline Plane<uint8_t> PrintWindow96() {
  const Plane<uint8_t> print = LoadFingerprint("fingerprints/fvc2002-db3b/101_1.bmp");
  Plane<uint8_t> window(96, 96);
  if (print.rows < 198 || print.cols < 198) return window;
  window.data = vxprint::CutWindow({print.data.data(), print.cols, print.rows, print.cols},
                                   vxprint::WindowSpec::At(102, 102, 96, 96));
  return window;
}

// Mean over the plane of the standard deviation in the 9 x 9 window around each pixel (reflect
// border).
inline double MeanLocalStd9(const Plane<uint8_t>& plane) {
  cv::Mat x, mean, meanSq;
  ToMat(plane).convertTo(x, CV_64F);
  cv::blur(x, mean, cv::Size(9, 9), cv::Point(-1, -1), cv::BORDER_REFLECT);
  cv::blur(x.mul(x), meanSq, cv::Size(9, 9), cv::Point(-1, -1), cv::BORDER_REFLECT);
  double sum = 0.0;
  for (int y = 0; y < plane.rows; ++y)
    for (int c = 0; c < plane.cols; ++c) {
      const double m = mean.at<double>(y, c);
      sum += std::sqrt(std::max(0.0, meanSq.at<double>(y, c) - m * m));
    }
  return sum / (static_cast<double>(plane.rows) * plane.cols);
}

}  // namespace vxtest

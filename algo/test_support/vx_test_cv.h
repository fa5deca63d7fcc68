// OpenCV interop for tests that take OpenCV as a reference.
#pragma once

#include <opencv2/core.hpp>

#include "test_support/vx_test.h"

namespace vxtest {

// Copies each row on its own, starting at that row's first plane element; the cols > 0 test keeps
// at(r, 0) from being taken on a plane with no columns.
template <class T>
cv::Mat ToMat(const Plane<T>& plane) {
  cv::Mat mat(plane.rows, plane.cols, cv::DataType<T>::type);
  for (int32_t r = 0; plane.cols > 0 && r < plane.rows; ++r)
    std::memcpy(mat.ptr<T>(r), &plane.at(r, 0), sizeof(T) * plane.cols);
  return mat;
}

// The reverse of ToMat, with the same row-by-row copy, after checking the Mat's element type
// against T.
template <class T>
Plane<T> FromMat(const cv::Mat& mat) {
  EXPECT_EQ(mat.type(), cv::DataType<T>::type);
  Plane<T> plane(mat.rows, mat.cols);
  for (int32_t r = 0; plane.cols > 0 && r < plane.rows; ++r)
    std::memcpy(&plane.at(r, 0), mat.ptr<T>(r), sizeof(T) * plane.cols);
  return plane;
}

}  // namespace vxtest

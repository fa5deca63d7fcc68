// Small helpers shared by the image filter tests: trace texts, a run from the memory pool and the
// transpose of a plane.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "test_support/vx_test.h"

namespace vxtest {

using Texts = std::vector<std::string>;

// The level-2 traces a library function writes on entry and on leaving.
inline std::string Enter(const std::string& function) { return "veltrix-lib:" + function + "...enter\n"; }
inline std::string Leave(const std::string& function) { return "veltrix-lib:" + function + "...leave\n"; }

// Runs body with the library's memory pool switched on and checks that every pool block came
// back (the pool hands blocks out as a stack: a block freed out of order trips its assertion).
inline void RunFromMemoryPool(const std::function<void()>& body) {
  VxSetMemoryPoolFlag(1);
  ASSERT_EQ(VxInitMemoryPool(), 0);
  const uint8_t* cursor = VxTestMemoryPoolView().cursor;
  body();
  EXPECT_EQ(VxTestMemoryPoolView().cursor, cursor) << "every pool block given back";
  VxReleaseMemoryPool();
  VxSetMemoryPoolFlag(0);
}

// The plane with rows and columns exchanged.
template <class T>
Plane<T> Transposed(const Plane<T>& p) {
  Plane<T> t(p.cols, p.rows);
  for (int32_t y = 0; y < p.rows; ++y)
    for (int32_t x = 0; x < p.cols; ++x) t.at(x, y) = p.at(y, x);
  return t;
}

}  // namespace vxtest

// Runs a body with the library's memory pool switched on and checks that every pool block came
// back (the pool hands blocks out as a stack: a block freed out of order trips its assertion).
#pragma once

#include <functional>

#include "test_support/vx_test.h"

namespace vxtest {

inline void RunFromMemoryPool(const std::function<void()>& body) {
  VxSetMemoryPoolFlag(1);
  ASSERT_EQ(VxInitMemoryPool(), 0);
  const uint8_t* cursor = VxTestMemoryPoolView().cursor;
  body();
  EXPECT_EQ(VxTestMemoryPoolView().cursor, cursor) << "every pool block given back";
  VxReleaseMemoryPool();
  VxSetMemoryPoolFlag(0);
}

}  // namespace vxtest

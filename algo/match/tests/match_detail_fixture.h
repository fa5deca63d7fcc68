// Fixture for tests of routines that read and write the global match detail: the record starts
// and ends every case zeroed.
#pragma once

#include "match/vx_match_records.h"
#include "test_support/vx_test.h"

namespace vxtest {

class MatchDetailTest : public AlgoTest {
 protected:
  void SetUp() override {
    AlgoTest::SetUp();
    VxClearMatchDetail(&gMatchDetail);
  }
  void TearDown() override {
    VxClearMatchDetail(&gMatchDetail);
    AlgoTest::TearDown();
  }
};

}  // namespace vxtest

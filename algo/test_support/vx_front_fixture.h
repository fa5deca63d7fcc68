// Fixture for tests of the library's front end.
//
//   vxtest::FrontTest   an AlgoTest whose cases start with velt_SensorResourceCreate done and end
//                       with velt_SensorResourceDestroy; the settings record, the automatic-level
//                       state and the front end's globals are put back as they were at SetUp, so
//                       one case's setters never reach the next.
#pragma once

#include "test_support/vx_test.h"

namespace vxtest {

class FrontTest : public AlgoTest {
 protected:
  void SetUp() override;
  void TearDown() override;

 private:
  struct Saved;
  std::shared_ptr<Saved> saved_;
};

}  // namespace vxtest

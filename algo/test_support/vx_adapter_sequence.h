// The host engine adapter's configuration of the library, for tests of the front end and of the
// adapter itself.
//
//   vxtest::AdapterSettings      the adapter's parameter record with its two default sets
//                                (ForSensor picks the 40 x 196 set for exactly 40 x 196, else
//                                the general one), before any registry value.
//   vxtest::RunAdapterSequence   the adapter's 75 library calls in their order, from
//                                velt_SensorResourceCreate through velt_InitFpAlg to
//                                velt_ShowSensorConfig; returns velt_InitFpAlg's result.
//   vxtest::ConfiguredLibraryTest  a FrontTest whose Configure(cols, rows) destroys the library
//                                (as a host's detach does) and runs the sequence with the test's
//                                log capture as the host callback; the library is destroyed at
//                                the end of the case (FrontTest).
//
// Usage:
//   class MyTest : public vxtest::ConfiguredLibraryTest {};
//   TEST_F(MyTest, Something) { ASSERT_EQ(Configure(96, 96), 0); ... }
// After Configure the log runs as the adapter leaves it: mode 2, level 3, the capture's callback.
#pragma once

#include <cstdint>

#include "image/vx_log.h"
#include "test_support/vx_adapter_sequence_table.h"
#include "test_support/vx_front_fixture.h"

namespace vxtest {

int32_t RunAdapterSequence(const AdapterSettings& d, VxLogCallback callback);

class ConfiguredLibraryTest : public FrontTest {
 protected:
  // Destroy, the default set for the size, then the sequence; velt_InitFpAlg's result.
  int32_t Configure(uint8_t cols, uint8_t rows);
  AdapterSettings settings_{};
};

}  // namespace vxtest

#include "test_support/vx_adapter_sequence.h"

#include "front/vx_config.h"
#include "front/vx_resources.h"
#include "front/vx_setters.h"
#include "sensor/vx_identify_opt.h"

#include <string_view>

namespace vxtest {

int32_t RunAdapterSequence(const AdapterSettings& d, VxLogCallback callback) {
  int32_t init = 0;
  int32_t ignored = 0;
#define VX_RUN_CALL(entry, ...) \
  RunAdapterCall(&entry, std::string_view(#entry) == "velt_InitFpAlg" ? &init : &ignored __VA_OPT__(, ) __VA_ARGS__);
  VX_ADAPTER_SEQUENCE(VX_RUN_CALL, d, callback)
#undef VX_RUN_CALL
  return init;
}

int32_t ConfiguredLibraryTest::Configure(uint8_t cols, uint8_t rows) {
  settings_ = AdapterSettings::ForSensor(cols, rows);
  // As the host does between two attaches: the size of an initialised library is fixed.
  velt_SensorResourceDestroy();
  return RunAdapterSequence(settings_, &LogCapture::Callback);
}

}  // namespace vxtest

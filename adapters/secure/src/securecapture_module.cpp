// securecapture as a library: the adapter's log module, its interface table (the slots of securecapture.cpp under
// the adapter's own id) and the interface query. A sensor adapter built on the same capture
// links securecapture.cpp with a unit like this one of its own.
#include "common/kq_dll.h"
#include "secure/securecapture.h"

const kq_module_t kq_module = KQ_MODULE_SECURECAPTURE;

namespace {
WINBIO_SENSOR_INTERFACE g_sensorInterface = SecureCaptureSensorInterface(KQ_SECURECAPTURE_ADAPTER_ID);
}  // namespace

extern "C" HRESULT WbioQuerySensorInterface(PWINBIO_SENSOR_INTERFACE* SensorInterface) {
  return SensorQueryInterface(&g_sensorInterface, SensorInterface);
}

KQ_DLL_KEEP_EXPORT(WbioQuerySensorInterface)

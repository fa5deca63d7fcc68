// securecapture as a library: the adapter's log module, its interface table (the slots of securecapture.cpp under
// the adapter's own id) and the interface query. A sensor adapter built on the same capture
// links securecapture.cpp with a unit like this one of its own.
#include "secure/securecapture.h"

const kq_module_t kq_module = KQ_MODULE_SECURECAPTURE;

namespace {

WINBIO_SENSOR_INTERFACE g_sensorInterface = {
    {6, 0},
    WINBIO_ADAPTER_TYPE_SENSOR,
    sizeof(WINBIO_SENSOR_INTERFACE),
    KQ_SECURECAPTURE_ADAPTER_ID,
    SensorAdapterAttach,
    SensorAdapterDetach,
    SensorAdapterClearContext,
    SensorAdapterQueryStatus,
    SensorAdapterReset,
    SensorAdapterSetMode,
    SensorAdapterSetIndicatorStatus,
    SensorAdapterGetIndicatorStatus,
    SensorAdapterStartCapture,
    SensorAdapterFinishCapture,
    SensorAdapterExportSensorData,
    SensorAdapterCancel,
    SensorAdapterPushDataToEngine,
    SensorAdapterControlUnit,
    SensorAdapterControlUnitPrivileged,
    SensorAdapterNotifyPowerChange,
    SensorAdapterPipelineInit,
    SensorAdapterPipelineCleanup,
    SensorAdapterActivate,
    SensorAdapterDeactivate,
    SensorAdapterQueryExtendedInfo,
    SensorAdapterQueryCalibrationFormats,
    SensorAdapterSetCalibrationFormat,
    SensorAdapterAcceptCalibrationData,
    SensorAdapterAsyncImportRawBuffer,
    SensorAdapterAsyncImportSecureBuffer,
    SensorAdapterQueryPrivateSensorType,
    SensorAdapterConnectSecure,
    SensorAdapterStartCaptureEx,
    SensorAdapterStartNotifyWake,
    SensorAdapterFinishNotifyWake,
};
static_assert(sizeof(g_sensorInterface) == 0x118);

}  // namespace

extern "C" HRESULT WbioQuerySensorInterface(PWINBIO_SENSOR_INTERFACE* SensorInterface) {
  return SensorQueryInterface(&g_sensorInterface, SensorInterface);
}

namespace {
// Keeps the interface query, and with it the whole adapter, in the link of the loaded library.
[[maybe_unused]] __attribute__((used)) const auto kExport = &WbioQuerySensorInterface;
}  // namespace

// securecapture as a library: the adapter's log module, its interface table (the slots of securecapture.cpp under
// the adapter's own id), the interface query and the load-time hook. A sensor adapter built on the same capture
// links securecapture.cpp with a unit like this one of its own.
#include "kq_dll.h"
#include "securecapture.h"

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
  kq_dll_attach_once<SensorDllMain>();
  KQ_LOG_I("Implementing SensorAdapter interface version %d.%d", g_sensorInterface.Version.MajorVersion,
           g_sensorInterface.Version.MinorVersion);
  if (!SensorInterface) {
    KQ_LOG_E("Null pointer.");
    return E_POINTER;
  }
  *SensorInterface = &g_sensorInterface;
  return S_OK;
}

BOOL SensorDllMain(HINSTANCE /*Module*/, DWORD Reason, LPVOID /*Reserved*/) {
  kq_event_register();
  if (Reason == DLL_PROCESS_ATTACH) {
    KQ_LOG_I("-----8<--DLL_PROCESS_ATTACH(PID:%d TID:%d)---", static_cast<int>(GetCurrentProcessId()),
             static_cast<int>(GetCurrentThreadId()));
    kq_log_init();
  } else if (Reason == DLL_PROCESS_DETACH) {
    KQ_LOG_I("----DLL_PROCESS_DETACH(PID:%d TID:%d)-->8-", static_cast<int>(GetCurrentProcessId()),
             static_cast<int>(GetCurrentThreadId()));
  }
  return TRUE;
}

namespace {
// Keeps the interface query, and with it the whole adapter, in the link of the loaded library.
[[maybe_unused]] __attribute__((used)) const auto kExport = &WbioQuerySensorInterface;
}  // namespace

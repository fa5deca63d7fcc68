// Driver-wide state.
#include "src/kq_drv_state.h"

#include <cstdio>
#include <new>

#include "src/kq_drv_log.h"

KqDriverState g_driverState;

void kq_driver_state_reset() {
  // std::atomic members cannot be assigned, so the record is destroyed and rebuilt in place; its
  // address does not change, so the named references stay valid.
  g_driverState.~KqDriverState();
  ::new (static_cast<void*>(&g_driverState)) KqDriverState();
}

void __kq_version_init__(CBiometricDevice* /*context*/) {
  DriverLog(0, KQ_DRV_TASK, "[Driver] V '%s' enter.", "__kq_version_init__");
  // snprintf cuts each text to 127 characters plus the terminator; the level 0 lines around it are
  // dropped by DriverLog.
  std::snprintf(g_versionInfo.driverVersion, sizeof g_versionInfo.driverVersion, "%s", KQ_DRIVER_VERSION);
  std::snprintf(g_versionInfo.reserved, sizeof g_versionInfo.reserved, "%s", "unknown");
  std::snprintf(g_versionInfo.mcuVersion, sizeof g_versionInfo.mcuVersion, "%s", "unknown");
  DriverLog(0, KQ_DRV_TASK, "[Driver] V '%s' leave.", "__kq_version_init__");
}

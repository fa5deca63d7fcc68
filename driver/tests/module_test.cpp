// The driver as a module: loaded by the framework host from its file, it starts against the simulated controller
// and talks to it; nothing but its entry point is visible from outside.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/kq_driver.h"
#include "src/kq_drv_state.h"
#include "tests/driver_fixture.h"

namespace module_test {

namespace {

using drvtest::DriverFixture;
using Strings = std::vector<std::string>;

class ModuleTest : public DriverFixture {};

TEST_F(ModuleTest, LoadsStartsAndTalksToTheController) {
  addDevice({drvtest::kHardwareId}, /*withUsb=*/true, /*module=*/true);
  EXPECT_EQ(logged("[Driver] I 3.95.6501.6448"), 1u);
  EXPECT_EQ(device->interfaces(), std::vector<GUID>{KQ_BIOMETRIC_READER_INTERFACE});
  ASSERT_EQ(device->start(), STATUS_SUCCESS);
  EXPECT_EQ(logged("[Driver] I Found 1 interfaces."), 1u);
  EXPECT_EQ(logged("[Driver] I hwid: USB\\VID_7C1E&PID_0001&REV_0100"), 1u);
  EXPECT_EQ(logged("[Driver] I Device init success"), 1u);
  controller.clearLog();

  // A power cycle: the suspend turns anti-mistouch off, the restart checks the controller through the link.
  ASSERT_EQ(device->powerDown(), STATUS_SUCCESS);
  ASSERT_EQ(device->powerUp(), STATUS_SUCCESS);
  EXPECT_EQ(requests(), (Strings{"02 00 04 37 01 01 01 32", "02 00 01 34 35", "02 00 02 3B 01 38",
                                 "02 00 03 80 02 01 80", "02 00 04 37 01 01 00 33"}));
  EXPECT_EQ(logged("[Driver] I SSO state: 0"), 1u);

  // The module keeps its own driver-wide state: this program's copy was not touched.
  EXPECT_EQ(g_idleFeature.load(), 0);
}

TEST_F(ModuleTest, ExportsOnlyItsEntryPoint) {
  void* module = dlopen(READERDRIVER_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  EXPECT_NE(dlsym(module, "DriverEntry"), nullptr);
  for (const char* name :
       {"g_driverState", "g_scUsbWRObj", "g_spiMutex", "_Z22kq_sc_query_st_statusv", "_Z9DriverLoghtPKcz"}) {
    EXPECT_EQ(dlsym(module, name), nullptr) << name;
  }
  dlclose(module);
}

TEST_F(ModuleTest, ModulesThatCannotLoadAreRefused) {
  struct Case {
    std::string path;
    NTSTATUS status;
  } cases[] = {
      {"/nonexistent/readerdriver.so", wdf::host::STATUS_DLL_NOT_FOUND},
      {"libm.so.6", wdf::host::STATUS_ENTRYPOINT_NOT_FOUND},  // loads, has no entry point
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    wdf::host::Host host;
    std::string error;
    EXPECT_EQ(host.loadDriverModule(c.path, &error), c.status);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(host.driver(), nullptr);
  }
}

}  // namespace

}  // namespace module_test

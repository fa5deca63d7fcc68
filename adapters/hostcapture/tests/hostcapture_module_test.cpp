// The built library as the service host loads it, beside securecapture in the same process: each exports only its
// interface query and hands out its own table.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "src/hostcapture.h"

namespace hostcapture_module_test {

namespace {

PWINBIO_SENSOR_INTERFACE TableOf(void* library) {
  auto query = reinterpret_cast<PWBIO_QUERY_SENSOR_INTERFACE_FN>(dlsym(library, "WbioQuerySensorInterface"));
  if (!query) return nullptr;
  PWINBIO_SENSOR_INTERFACE table = nullptr;
  return query(&table) == S_OK ? table : nullptr;
}

TEST(HostCaptureModuleTest, ExportsOnlyTheInterfaceQueryAndKeepsItsOwnTableBesideSecurecapture) {
  void* host = dlopen(HOSTCAPTURE_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(host, nullptr) << dlerror();
  void* secure = dlopen(SECURECAPTURE_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(secure, nullptr) << dlerror();
  for (const char* hidden : {"HostSensorAttach", "SensorAdapterAttach", "kq_module", "kq_io_ctrl_WriteReadData"}) {
    EXPECT_EQ(dlsym(host, hidden), nullptr) << hidden;
  }
  PWINBIO_SENSOR_INTERFACE hostTable = TableOf(host);
  PWINBIO_SENSOR_INTERFACE secureTable = TableOf(secure);
  ASSERT_NE(hostTable, nullptr);
  ASSERT_NE(secureTable, nullptr);
  EXPECT_EQ(hostTable->AdapterId, KQ_HOSTCAPTURE_ADAPTER_ID);
  EXPECT_EQ(secureTable->AdapterId, KQ_SECURECAPTURE_ADAPTER_ID);
  EXPECT_EQ(hostTable->Size, 0x118u);
  EXPECT_NE(hostTable->Attach, &HostSensorAttach);  // the library's own copy
  EXPECT_NE(hostTable->QueryStatus, secureTable->QueryStatus);
  EXPECT_EQ(dlclose(secure), 0);
  EXPECT_EQ(dlclose(host), 0);
}

}  // namespace

}  // namespace hostcapture_module_test

// The built library as the service host loads it: one export, and the platform of the program that loads it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>

#include "platform/testing.h"
#include "platform/winbio_sample.h"
#include "secure/securecapture.h"

namespace securecapture_module_test {

namespace {

TEST(SecureCaptureModuleTest, ExportsOnlyTheInterfaceQueryAndCapturesThroughTheHostsDevice) {
  void* library = dlopen(SECURECAPTURE_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto query = reinterpret_cast<PWBIO_QUERY_SENSOR_INTERFACE_FN>(dlsym(library, "WbioQuerySensorInterface"));
  ASSERT_NE(query, nullptr);
  for (const char* hidden : {"SensorAdapterAttach", "SensorDllMain", "kq_io_ctrl_WriteReadData", "kq_module"}) {
    EXPECT_EQ(dlsym(library, hidden), nullptr) << hidden;
  }
  PWINBIO_SENSOR_INTERFACE table = nullptr;
  ASSERT_EQ(query(&table), S_OK);
  ASSERT_NE(table, nullptr);
  EXPECT_NE(table->Attach, &SensorAdapterAttach);  // the library's own copy, not this program's
  EXPECT_EQ(table->Size, 0x118u);
  EXPECT_EQ(table->AdapterId, KQ_SECURECAPTURE_ADAPTER_ID);

  // A device opened by this program is usable by the library: it binds to this program's platform.
  plat::FakeDevice device;
  device.setHandler([](const plat::FakeDevice::Request& r) {
    if (r.code == IOCTL_BIOMETRIC_GET_SENSOR_STATUS) {
      WINBIO_DIAGNOSTICS d{20, 0, WINBIO_SENSOR_READY, {}};
      std::vector<std::uint8_t> out(sizeof(d));
      std::memcpy(out.data(), &d, sizeof(d));
      return plat::FakeDevice::Reply::Output(out);
    }
    return plat::FakeDevice::Reply::Pending();
  });
  WINBIO_PIPELINE pipeline{};
  pipeline.SensorHandle = device.open();
  pipeline.EngineHandle = INVALID_HANDLE_VALUE;
  pipeline.StorageHandle = INVALID_HANDLE_VALUE;
  pipeline.SensorInterface = table;
  ASSERT_EQ(table->Attach(&pipeline), S_OK);
  WINBIO_SENSOR_STATUS status = 0;
  EXPECT_EQ(table->QueryStatus(&pipeline, &status), S_OK);
  EXPECT_EQ(status, WINBIO_SENSOR_READY);
  EXPECT_EQ(table->Detach(&pipeline), S_OK);
  CloseHandle(pipeline.SensorHandle);
  EXPECT_EQ(dlclose(library), 0);
}

}  // namespace

}  // namespace securecapture_module_test

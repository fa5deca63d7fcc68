// The host's devices in the platform's device tree: a failed start shows problem 10, a disable stops the device and
// an enable starts it again, a re-enumeration reaches the host.
#include "platform/device_tree.h"
#include "tests/wdf_fixture.h"
#include "wdf/device_tree_binding.h"

namespace device_tree_binding_test {

using namespace wdftest;

namespace {

using wdf::host::PnpState;

// Clears the platform device tree before and after each test, so nodes bound by other tests never
// show up.
class TreeBinding : public HostedDevice {
 protected:
  void SetUp() override {
    HostedDevice::SetUp();
    plat::devices::reset();
  }
  void TearDown() override {
    plat::devices::reset();
    HostedDevice::TearDown();
  }
};

// Runs on its own thread. It finds the first present device of the Biometric setup class and
// applies a disable and then an enable through DIF_PROPERTYCHANGE. The thread's exit code is 0
// only when every call succeeded.
DWORD WINAPI Restart(LPVOID) {
  GUID g{};
  DWORD n = 0;
  SetupDiClassGuidsFromNameA("Biometric", &g, 1, &n);
  HDEVINFO list = SetupDiGetClassDevsA(&g, nullptr, nullptr, DIGCF_PRESENT);
  SP_DEVINFO_DATA d{};
  d.cbSize = sizeof d;
  BOOL ok = SetupDiEnumDeviceInfo(list, 0, &d);
  for (DWORD state : {DICS_DISABLE, DICS_ENABLE}) {
    SP_PROPCHANGE_PARAMS p{};
    p.ClassInstallHeader.cbSize = sizeof(SP_CLASSINSTALL_HEADER);
    p.ClassInstallHeader.InstallFunction = DIF_PROPERTYCHANGE;
    p.StateChange = state;
    p.Scope = DICS_FLAG_CONFIGSPECIFIC;
    // Chaining with ok means a failed step skips the calls after it.
    ok = ok && SetupDiSetClassInstallParamsA(list, &d, &p.ClassInstallHeader, sizeof p) &&
         SetupDiCallClassInstaller(DIF_PROPERTYCHANGE, list, &d);
  }
  SetupDiDestroyDeviceInfoList(list);
  return ok ? 0 : 1;
}

// Because PrepareHardware is scripted to fail, the bound node shows CM_PROB_FAILED_START until a
// disable and enable restart the device with a succeeding PrepareHardware.
TEST_F(TreeBinding, AFailedStartIsProblemTenUntilTheDeviceIsDisabledAndEnabled) {
  int reenumerated = 0;
  wdf::host::DeviceTreeBinding binding([&] { ++reenumerated; });
  Script().prepareStatus = STATUS_UNSUCCESSFUL;
  add({u"USB\\VID_1234&PID_0001&REV_0100", u"USB\\VID_1234&PID_0001"});
  EXPECT_NE(device->start(), STATUS_SUCCESS);
  const DEVINST node = binding.bind(device);
  EXPECT_EQ(plat::devices::problem(node), CM_PROB_FAILED_START);

  char id[] = "USB\\VID_1234&PID_0001\\5&0&1";
  DEVINST located = 0;
  // Locating the bound device by its instance id must return the same node that bind() gave back.
  ASSERT_EQ(CM_Locate_DevNodeA(&located, id, 0), CR_SUCCESS);
  EXPECT_EQ(located, node);

  // Disabled and enabled from another thread (a service's) while this one drives the clock.
  Script().prepareStatus = STATUS_SUCCESS;
  HANDLE thread = CreateThread(nullptr, 0, Restart, nullptr, 0, nullptr);
  // The test thread polls the worker thread's handle inside until() rather than blocking, so the
  // clock keeps advancing while the worker thread runs.
  ASSERT_TRUE(until([&] { return WaitForSingleObject(thread, 0) == WAIT_OBJECT_0; }));
  DWORD code = 1;
  GetExitCodeThread(thread, &code);
  CloseHandle(thread);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(device->pnpState(), PnpState::Started);
  EXPECT_EQ(plat::devices::problem(node), 0u);

  DEVINST root = 0;
  ASSERT_EQ(CM_Locate_DevNodeA(&root, nullptr, 0), CR_SUCCESS);
  // Re-enumerating from the root node must reach the binding's callback exactly once.
  ASSERT_EQ(CM_Reenumerate_DevNode(root, 0), CR_SUCCESS);
  EXPECT_EQ(reenumerated, 1);

  binding.unbind(device);
  // After unbind the instance id no longer resolves to any node.
  EXPECT_EQ(CM_Locate_DevNodeA(&located, id, 0), CR_NO_SUCH_DEVNODE);
}

}  // namespace

}  // namespace device_tree_binding_test

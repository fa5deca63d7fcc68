// The device tree behind the device-installation and configuration-manager calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/device_tree.h"
#include "platform/kernel.h"
#include "platform/testing.h"
#include "platform/windows.h"

namespace device_tree_test {

namespace {

class DeviceTreeTest : public ::testing::Test {
 protected:
  // The device tree is process-wide state, so it is reset both before and after each test; nodes
  // and listeners from one test stay out of the next.
  void SetUp() override { plat::devices::reset(); }
  void TearDown() override { plat::devices::reset(); }

  // Adds one node of class cls with instance id id and returns its DEVINST. With present false,
  // the node is listed only when DIGCF_PRESENT is not given.
  static DEVINST add(const std::string& cls, const std::string& id, bool present = true) {
    plat::devices::DeviceDesc desc;
    desc.className = cls;
    desc.instanceId = id;
    desc.present = present;
    return plat::devices::add(desc);
  }
  // Looks up the class GUID by name, asking for at most one GUID. An unknown name fails the
  // expectation and returns g as it was initialized.
  static GUID classOf(const char* name) {
    GUID g{};
    DWORD n = 0;
    EXPECT_TRUE(SetupDiClassGuidsFromNameA(name, &g, 1, &n)) << name;
    return g;
  }
  // The instance ids of a class's list.
  static std::vector<std::string> ids(const char* cls, DWORD flags) {
    const GUID g = classOf(cls);
    HDEVINFO list = SetupDiGetClassDevsA(&g, nullptr, nullptr, flags);
    std::vector<std::string> out;
    SP_DEVINFO_DATA d{};
    d.cbSize = sizeof d;
    // Enumerates from index 0 until SetupDiEnumDeviceInfo fails. The check after the loop requires
    // that failure to be ERROR_NO_MORE_ITEMS, so an error part way through is not taken for the
    // end of the list.
    for (DWORD i = 0; SetupDiEnumDeviceInfo(list, i, &d); ++i) {
      // The longest id these tests add is 23 characters plus its terminator, well within 64.
      char id[64];
      EXPECT_TRUE(SetupDiGetDeviceInstanceIdA(list, &d, id, sizeof id, nullptr));
      out.push_back(id);
    }
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
    // Each list is destroyed here so the helper leaks no handle.
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(list));
    return out;
  }
};

TEST_F(DeviceTreeTest, ListsTheDevicesOfAClass) {
  add("Biometric", "USB\\VID_7C1E&PID_0001\\1");
  add("usb", "USB\\VID_0000&PID_0000\\2");
  add("Biometric", "USB\\VID_7C1E&PID_0001\\3", /*present=*/false);
  // Class names match regardless of case: "biometric" finds the "Biometric" nodes. DIGCF_PRESENT
  // drops the node added with present false, while flags 0 lists both Biometric nodes.
  EXPECT_EQ(ids("biometric", DIGCF_PRESENT), std::vector<std::string>{"USB\\VID_7C1E&PID_0001\\1"});
  EXPECT_EQ(ids("Biometric", 0).size(), 2u);
  EXPECT_EQ(ids("USB", DIGCF_PRESENT), std::vector<std::string>{"USB\\VID_0000&PID_0000\\2"});
}

TEST_F(DeviceTreeTest, BadArgumentsGetClearErrors) {
  const DEVINST node = add("Biometric", "USB\\VID_7C1E&PID_0001\\1");
  GUID g{};
  // needed starts at 7 so the later check for 1 shows that the call wrote it.
  DWORD needed = 7;
  EXPECT_FALSE(SetupDiClassGuidsFromNameA("NoSuchClass", &g, 1, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_CLASS);
  EXPECT_FALSE(SetupDiClassGuidsFromNameA("Biometric", nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // With no buffer the call fails but reports the count it needs, one GUID for this class.
  EXPECT_EQ(needed, 1u);
  // A machine name other than the local one is refused as a parameter error.
  EXPECT_FALSE(SetupDiClassGuidsFromNameExA("Biometric", &g, 1, &needed, "\\\\other", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_PRESENT), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // Taken before the list is made, so the check after destroying it shows that the list kept no
  // handle open past its own lifetime.
  const std::size_t handles = plat::OpenHandleCount();
  g = classOf("Biometric");
  HDEVINFO list = SetupDiGetClassDevsA(&g, nullptr, nullptr, DIGCF_PRESENT);
  SP_DEVINFO_DATA d{};
  d.cbSize = 4;  // wrong size
  EXPECT_FALSE(SetupDiEnumDeviceInfo(list, 0, &d));
  EXPECT_EQ(GetLastError(), 1784u);  // ERROR_INVALID_USER_BUFFER
  d.cbSize = sizeof d;
  ASSERT_TRUE(SetupDiEnumDeviceInfo(list, 0, &d));
  char small[8];
  needed = 0;
  // The id "USB\VID_7C1E&PID_0001\1" is 23 characters, 24 with the terminator. That is more than
  // the 8-byte buffer, so the call fails and reports 24.
  EXPECT_FALSE(SetupDiGetDeviceInstanceIdA(list, &d, small, sizeof small, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(needed, 24u);                                                 // the id and its terminator
  EXPECT_FALSE(SetupDiCallClassInstaller(DIF_PROPERTYCHANGE, list, &d));  // no parameters set
  EXPECT_EQ(GetLastError(), ERROR_NO_CLASSINSTALL_PARAMS);
  SP_PROPCHANGE_PARAMS p{};
  p.ClassInstallHeader.cbSize = sizeof p;  // the header's size is the header alone
  p.ClassInstallHeader.InstallFunction = DIF_PROPERTYCHANGE;
  // cbSize is the size of the whole SP_PROPCHANGE_PARAMS rather than of its header, so the call
  // refuses it with ERROR_INVALID_PARAMETER.
  EXPECT_FALSE(SetupDiSetClassInstallParamsA(list, &d, &p.ClassInstallHeader, sizeof p));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(SetupDiDestroyDeviceInfoList(list));
  EXPECT_EQ(plat::OpenHandleCount(), handles);
  // A second destroy of the same list fails, and so does any enumeration through it, because the
  // handle is gone.
  EXPECT_FALSE(SetupDiDestroyDeviceInfoList(list));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(SetupDiEnumDeviceInfo(list, 0, &d));

  ULONG status = 0, problem = 0;
  // Status needs both out pointers; a null one gives CR_INVALID_POINTER.
  EXPECT_EQ(CM_Get_DevNode_Status(nullptr, &problem, node, 0), CR_INVALID_POINTER);
  // 0x7777 was not returned by add, so status reports CR_NO_SUCH_DEVNODE. Reenumerating the same
  // value below reports CR_INVALID_DEVNODE instead.
  EXPECT_EQ(CM_Get_DevNode_Status(&status, &problem, 0x7777, 0), CR_NO_SUCH_DEVNODE);
  DEVINST found = 0;
  EXPECT_EQ(CM_Locate_DevNodeA(nullptr, nullptr, 0), CR_INVALID_POINTER);
  char unknown[] = "USB\\VID_1111\\1";
  EXPECT_EQ(CM_Locate_DevNodeA(&found, unknown, 0), CR_NO_SUCH_DEVNODE);
  char known[] = "usb\\vid_7c1e&pid_0001\\1";
  // Instance ids match regardless of case: the lower-case form finds the node added in upper case.
  EXPECT_EQ(CM_Locate_DevNodeA(&found, known, 0), CR_SUCCESS);
  EXPECT_EQ(found, node);
  EXPECT_EQ(CM_Reenumerate_DevNode(0x7777, 0), CR_INVALID_DEVNODE);
}

// Enables and disables through the class installer; the owner starts and stops the device.
TEST_F(DeviceTreeTest, PropertyChangesDriveTheOwnerAndTheProblemCode) {
  // Records the order in which the owner's start and stop are called.
  std::vector<std::string> calls;
  ULONG ownerProblem = CM_PROB_FAILED_START;
  plat::devices::DeviceDesc desc;
  desc.className = "Biometric";
  desc.instanceId = "USB\\VID_7C1E&PID_0001\\1";
  // Starting sets the owner's problem to 0, so after a start the node shows no problem.
  desc.owner.start = [&] {
    calls.push_back("start");
    ownerProblem = 0;
  };
  desc.owner.stop = [&] { calls.push_back("stop"); };
  desc.owner.problem = [&] { return ownerProblem; };
  const DEVINST node = plat::devices::add(desc);
  // Before any change, the node's problem is the one its owner reports.
  EXPECT_EQ(plat::devices::problem(node), CM_PROB_FAILED_START);

  const GUID g = classOf("Biometric");
  HDEVINFO list = SetupDiGetClassDevsA(&g, nullptr, nullptr, DIGCF_PRESENT);
  SP_DEVINFO_DATA d{};
  d.cbSize = sizeof d;
  ASSERT_TRUE(SetupDiEnumDeviceInfo(list, 0, &d));
  // Sets the property-change parameters on the list, then runs the class installer; the result is
  // true only if both steps succeed. The header's cbSize is the header alone, while the whole
  // structure's size is passed as the length.
  auto change = [&](DWORD state, DWORD scope) {
    SP_PROPCHANGE_PARAMS p{};
    p.ClassInstallHeader.cbSize = sizeof(SP_CLASSINSTALL_HEADER);
    p.ClassInstallHeader.InstallFunction = DIF_PROPERTYCHANGE;
    p.StateChange = state;
    p.Scope = scope;
    return SetupDiSetClassInstallParamsA(list, &d, &p.ClassInstallHeader, sizeof p) &&
           SetupDiCallClassInstaller(DIF_PROPERTYCHANGE, list, &d);
  };
  // The config-specific disable stops the owner and leaves the node with CM_PROB_DISABLED and
  // DN_HAS_PROBLEM.
  ASSERT_TRUE(change(DICS_DISABLE, DICS_FLAG_CONFIGSPECIFIC));
  ULONG status = 0, problem = 0;
  ASSERT_EQ(CM_Get_DevNode_Status(&status, &problem, node, 0), CR_SUCCESS);
  EXPECT_EQ(problem, CM_PROB_DISABLED);
  EXPECT_NE(status & DN_HAS_PROBLEM, 0u);
  // The global disable on top of it calls no second stop.
  ASSERT_TRUE(change(DICS_DISABLE, DICS_FLAG_GLOBAL));
  ASSERT_TRUE(change(DICS_ENABLE, DICS_FLAG_CONFIGSPECIFIC));
  EXPECT_EQ(plat::devices::problem(node), CM_PROB_DISABLED);  // still off globally
  // Only once both scopes are enabled does the owner start. The start clears the owner's problem,
  // so the node reports problem 0 and DN_STARTED.
  ASSERT_TRUE(change(DICS_ENABLE, DICS_FLAG_GLOBAL));
  ASSERT_EQ(CM_Get_DevNode_Status(&status, &problem, node, 0), CR_SUCCESS);
  EXPECT_EQ(problem, 0u);
  EXPECT_NE(status & DN_STARTED, 0u);
  // Of the four changes, only the first disable stops the owner and only the last enable starts
  // it.
  EXPECT_EQ(calls, (std::vector<std::string>{"stop", "start"}));

  // The installer refuses: nothing changes, nothing is recorded.
  plat::devices::setInstallerFailure([](DEVINST, DWORD, DWORD) -> DWORD { return ERROR_ACCESS_DENIED; });
  EXPECT_FALSE(change(DICS_DISABLE, DICS_FLAG_CONFIGSPECIFIC));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // The four earlier changes are recorded; the refused one is not.
  EXPECT_EQ(plat::devices::changes().size(), 4u);
  plat::devices::setInstallerFailure(nullptr);

  // A change that asks for a reboot says so in the install parameters.
  plat::devices::setNeedsReboot(true);
  // DICS_PROPCHANGE stops and restarts the owner, as the check of calls below shows. The reboot
  // flag is set because setNeedsReboot(true) came first.
  ASSERT_TRUE(change(DICS_PROPCHANGE, DICS_FLAG_GLOBAL));
  SP_DEVINSTALL_PARAMS_A install{};
  install.cbSize = sizeof install;
  ASSERT_TRUE(SetupDiGetDeviceInstallParamsA(list, &d, &install));
  EXPECT_EQ(install.Flags & DI_NEEDREBOOT, DI_NEEDREBOOT);
  EXPECT_EQ(calls, (std::vector<std::string>{"stop", "start", "stop", "start"}));
  SetupDiDestroyDeviceInfoList(list);
}

TEST_F(DeviceTreeTest, ReenumerationReachesTheListeners) {
  std::vector<DEVINST> heard;
  // The listener receives the node of each reenumeration while it is registered; the returned id
  // removes it.
  const int id = plat::devices::addReenumerateListener([&](DEVINST n) { heard.push_back(n); });
  DEVINST root = 0;
  // A null instance id locates the root node.
  ASSERT_EQ(CM_Locate_DevNodeA(&root, nullptr, CM_LOCATE_DEVNODE_NORMAL), CR_SUCCESS);
  EXPECT_EQ(root, plat::devices::root());
  EXPECT_EQ(CM_Reenumerate_DevNode(root, 0), CR_SUCCESS);
  plat::devices::removeReenumerateListener(id);
  // After removal, reenumeration still succeeds but reaches no listener, so heard holds only the
  // first call.
  EXPECT_EQ(CM_Reenumerate_DevNode(root, 0), CR_SUCCESS);
  EXPECT_EQ(heard, std::vector<DEVINST>{root});
  // Both reenumerations are recorded as changes, whether or not a listener heard them, each with
  // state change 0 and the root's instance id.
  ASSERT_EQ(plat::devices::changes().size(), 2u);
  EXPECT_EQ(plat::devices::changes()[0].stateChange, 0u);
  EXPECT_EQ(plat::devices::changes()[0].instanceId, "HTREE\\ROOT\\0");
}

}  // namespace

}  // namespace device_tree_test

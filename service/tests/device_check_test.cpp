// The device check: a reader's restart by its problem code, the unidentified USB devices' reset after a display-on,
// and the class installer's property changes.
#include <gtest/gtest.h>

#include "watchdog_fixture.h"

namespace watchdogtest {
namespace {

using Strings = std::vector<std::string>;

class DeviceCheckTest : public WatchdogTest {
 protected:
  bool check() {
    bool found = false;
    runToEnd([&] { found = CheckReaderDevice(); });
    return found;
  }
};

TEST_F(DeviceCheckTest, RestartsAReaderByItsProblemCode) {
  struct Case {
    ULONG problem;
    const char* id;
    bool restart;
  } cases[] = {
      {10, kReaderId, true},
      {31, kReaderId, true},
      {37, kReaderId, true},
      {43, kReaderId, true},
      {43, "ACPI\\VEN_VLX&DEV_0001\\1", true},
      {0, kReaderId, false},
      {28, kReaderId, false},
      {22, kReaderId, false},  // disabled by someone else: left alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.problem) + " " + c.id);
    plat::devices::reset();
    debug_->clear();
    const DEVINST reader = addDevice("Biometric", c.id, c.problem);
    const std::uint64_t t0 = plat::clock::nowMs();
    EXPECT_TRUE(check());
    if (c.restart) {
      const std::string id = c.id;
      EXPECT_EQ(changes(t0), (Strings{"+0 disable config " + id, "+100 enable global " + id,
                                      "+100 enable config " + id}));
      EXPECT_EQ(count("[ Srvc ] W device YB happend ,errcode=" + std::to_string(c.problem) + ",restart device"), 1u);
      EXPECT_EQ(count("[ Srvc ] I restart driver succeed\n"), 2u);
      EXPECT_EQ(plat::devices::problem(reader), 0u);
    } else {
      EXPECT_EQ(changes(t0), Strings{});
      EXPECT_EQ(lines(), Strings{});
    }
  }
}

TEST_F(DeviceCheckTest, LeavesAReaderDisabledBySomeoneElse) {
  const DEVINST reader = addReader(0);
  // Disabled outside the watchdog: its problem is 22 and the watchdog does not enable it.
  runToEnd([&] {
    GUID guid{};
    DWORD size = 0;
    ASSERT_TRUE(SetupDiClassGuidsFromNameA("Biometric", &guid, 1, &size));
    HDEVINFO list = SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT);
    SP_DEVINFO_DATA data{};
    data.cbSize = sizeof data;
    ASSERT_TRUE(SetupDiEnumDeviceInfo(list, 0, &data));
    EXPECT_EQ(ChangeDeviceState(list, &data, kSrvcDisable), 0u);
    SetupDiDestroyDeviceInfoList(list);
  });
  ASSERT_EQ(plat::devices::problem(reader), CM_PROB_DISABLED);
  const std::uint64_t t0 = plat::clock::nowMs();
  EXPECT_TRUE(check());
  EXPECT_EQ(changes(t0).size(), 1u);  // only the disable above
  EXPECT_EQ(plat::devices::problem(reader), CM_PROB_DISABLED);
}

TEST_F(DeviceCheckTest, IgnoresOtherAndAbsentDevices) {
  addDevice("Biometric", "USB\\VID_1234&PID_0001\\1", 43);      // another vendor's reader
  addDevice("Biometric", kReaderId, 43, /*present=*/false);      // gone
  addDevice("usb", "USB\\VID_7C1E&PID_0001\\2", 43);             // the reader's id in another class
  EXPECT_FALSE(check());
  EXPECT_EQ(plat::devices::changes().size(), 0u);
}

TEST_F(DeviceCheckTest, AFailedEnableIsRetriedAtTheNextCheck) {
  const DEVINST reader = addReader(43);
  int failures = 1;
  plat::devices::setInstallerFailure([&](DEVINST, DWORD change, DWORD scope) -> DWORD {
    if (change == DICS_ENABLE && scope == DICS_FLAG_GLOBAL && failures > 0) {
      --failures;
      return ERROR_GEN_FAILURE;
    }
    return 0;
  });
  EXPECT_TRUE(check());
  EXPECT_EQ(plat::devices::problem(reader), CM_PROB_DISABLED);
  EXPECT_EQ(count("[ Srvc ] E  fail to invoke DIF_PROPERTYCHANGE:31\n"), 1u);

  const std::uint64_t t0 = plat::clock::nowMs();
  EXPECT_TRUE(check());
  EXPECT_EQ(changes(t0).size(), 3u);  // disable, then the retry's global and config enables
  EXPECT_EQ(changes(t0)[1], "+0 enable global " + std::string(kReaderId));
  EXPECT_EQ(changes(t0)[2], "+0 enable config " + std::string(kReaderId));
  EXPECT_EQ(plat::devices::problem(reader), 0u);

  // Enabled again: the next check leaves it alone.
  EXPECT_TRUE(check());
  EXPECT_EQ(plat::devices::changes().size(), 3u);
}

TEST_F(DeviceCheckTest, ChangeDeviceStateReportsTheFailingStep) {
  struct Case {
    const char* name;
    int state;
    DWORD failChange, failScope;
    DWORD result;
    std::vector<std::string> changes;
  } cases[] = {
      {"enable", kSrvcEnable, 0, 0, 0, {"enable global", "enable config"}},
      {"enable, global step fails", kSrvcEnable, DICS_ENABLE, DICS_FLAG_GLOBAL, ERROR_GEN_FAILURE, {}},
      {"enable, config step fails", kSrvcEnable, DICS_ENABLE, DICS_FLAG_CONFIGSPECIFIC, ERROR_GEN_FAILURE,
       {"enable global"}},
      {"disable", kSrvcDisable, 0, 0, 0, {"disable config"}},
      {"disable fails", kSrvcDisable, DICS_DISABLE, DICS_FLAG_CONFIGSPECIFIC, ERROR_ACCESS_DENIED, {}},
      {"unknown state", 3, 0, 0, ERROR_INVALID_PARAMETER, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plat::devices::reset();
    debug_->clear();
    addReader(0);
    plat::devices::setInstallerFailure([&](DEVINST, DWORD change, DWORD scope) -> DWORD {
      return change == c.failChange && scope == c.failScope ? c.result : 0;
    });
    DWORD result = 1234;
    runToEnd([&] {
      GUID guid{};
      DWORD size = 0;
      SetupDiClassGuidsFromNameA("Biometric", &guid, 1, &size);
      HDEVINFO list = SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT);
      SP_DEVINFO_DATA data{};
      data.cbSize = sizeof data;
      SetupDiEnumDeviceInfo(list, 0, &data);
      result = ChangeDeviceState(list, &data, c.state);
      SetupDiDestroyDeviceInfoList(list);
    });
    EXPECT_EQ(result, c.result);
    std::vector<std::string> got;
    for (const auto& change : plat::devices::changes()) got.push_back(ChangeText(change));
    EXPECT_EQ(got, c.changes);
    if (c.result != 0 && c.state != 3) {
      EXPECT_EQ(count("[ Srvc ] E  fail to invoke DIF_PROPERTYCHANGE:" + std::to_string(c.result) + "\n"), 1u);
    }
    if (c.result == 0) {
      EXPECT_EQ(count("[ Srvc ] I restart driver succeed\n"), 1u);
    }
  }
}

TEST_F(DeviceCheckTest, AChangeThatNeedsARebootSaysSo) {
  for (bool reboot : {true, false}) {
    SCOPED_TRACE(reboot ? "reboot" : "restart");
    plat::devices::reset();
    debug_->clear();
    addReader(43);
    plat::devices::setNeedsReboot(reboot, !reboot);
    EXPECT_TRUE(check());
    EXPECT_EQ(count("[ Srvc ] E  need to reboot"), 2u);
    EXPECT_EQ(count("[ Srvc ] I restart driver succeed\n"), 0u);
  }
}

TEST_F(DeviceCheckTest, WithoutTheBiometricClassNoReaderIsFound) {
  addReader(43);
  plat::devices::setClassLookupFails(true);
  EXPECT_FALSE(check());
  EXPECT_EQ(plat::devices::changes().size(), 0u);
}

// ---- Unidentified USB devices after a display-on ----

class UnknownUsbTest : public DeviceCheckTest {
 protected:
  void SetUp() override {
    DeviceCheckTest::SetUp();
    addDevice("usb", kUnknownUsbId);
    addDevice("usb", "USB\\VID_0000&PID_0002\\5&3C4D&0&3");
    addDevice("usb", "USB\\VID_046D&PID_C52B\\6&1");                        // identified: left alone
    addDevice("usb", "USB\\VID_0000&PID_0003\\5&3C4D&0&4", 0, false);        // not present
  }
};

TEST_F(UnknownUsbTest, EachUnknownDeviceIsResetOncePerDisplayOn) {
  plat::clock::advance(301);
  const std::uint64_t t0 = plat::clock::nowMs();
  display(1);
  const std::string a = kUnknownUsbId, b = "USB\\VID_0000&PID_0002\\5&3C4D&0&3";
  EXPECT_EQ(changes(t0), (Strings{"+0 disable config " + a, "+200 enable global " + a, "+200 enable config " + a,
                                  "+1200 disable config " + b, "+1400 enable global " + b,
                                  "+1400 enable config " + b}));
  EXPECT_EQ(plat::clock::nowMs() - t0, 2400u);  // each is given 1000 ms to come up
  EXPECT_EQ(count("[ Srvc ] I refresh deviceMgr"), 0u);

  // The pass is used up: a later check finds nothing to do.
  EXPECT_FALSE(check());
  EXPECT_EQ(plat::devices::changes().size(), 6u);

  // Another display-on allows another pass.
  display(0);
  display(1);
  EXPECT_EQ(plat::devices::changes().size(), 12u);
}

TEST_F(UnknownUsbTest, NothingWithinTheStartGraceOrWithTheDisplayOff) {
  plat::clock::advance(100);
  display(1);  // 100 ms after the start: no reset, the tree is enumerated again instead
  EXPECT_EQ(changes(0), Strings{"+" + std::to_string(kBootMs + 100) + " reenumerate HTREE\\ROOT\\0"});
  EXPECT_EQ(count("[ Srvc ] I refresh deviceMgr"), 1u);

  display(0);  // clears the permission of the display-on above
  plat::clock::advance(1000);
  EXPECT_FALSE(check());
  EXPECT_EQ(plat::devices::changes().size(), 1u);
}

TEST_F(UnknownUsbTest, AReaderPresentMeansNoReset) {
  addReader(0);
  plat::clock::advance(301);
  display(1);
  EXPECT_EQ(plat::devices::changes().size(), 0u);
}

}  // namespace
}  // namespace watchdogtest

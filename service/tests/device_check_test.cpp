// The device check: a reader's restart by its problem code, the unidentified USB devices' reset after a display-on,
// and the class installer's property changes.
#include <gtest/gtest.h>

#include "tests/watchdog_fixture.h"

namespace device_check_test {

using namespace watchdogtest;

namespace {

using Strings = std::vector<std::string>;

class DeviceCheckTest : public WatchdogTest {
 protected:
  bool check() {
    bool found = false;
    runToEnd([&] { found = CheckReaderDevice(); });
    return found;
  }
  // ChangeDeviceState on the first present reader.
  DWORD changeReader(int state) {
    DWORD result = 1234;
    runToEnd([&] {
      GUID guid{};
      DWORD size = 0;
      ASSERT_TRUE(SetupDiClassGuidsFromNameA("Biometric", &guid, 1, &size));
      HDEVINFO list = SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT);
      SP_DEVINFO_DATA data{};
      data.cbSize = sizeof data;
      ASSERT_TRUE(SetupDiEnumDeviceInfo(list, 0, &data));
      result = ChangeDeviceState(list, &data, state);
      SetupDiDestroyDeviceInfoList(list);
    });
    return result;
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
      EXPECT_EQ(changes(t0),
                (Strings{"+0 disable config " + id, "+100 enable global " + id, "+100 enable config " + id}));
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
  EXPECT_EQ(changeReader(kSrvcDisable), 0u);
  ASSERT_EQ(plat::devices::problem(reader), CM_PROB_DISABLED);
  const std::uint64_t t0 = plat::clock::nowMs();
  EXPECT_TRUE(check());
  EXPECT_EQ(changes(t0).size(), 1u);  // only the disable above
  EXPECT_EQ(plat::devices::problem(reader), CM_PROB_DISABLED);
}

TEST_F(DeviceCheckTest, IgnoresOtherAndAbsentDevices) {
  addDevice("Biometric", "USB\\VID_1234&PID_0001\\1", 43);   // another vendor's reader
  addDevice("Biometric", kReaderId, 43, /*present=*/false);  // gone
  addDevice("usb", "USB\\VID_7C1E&PID_0001\\2", 43);         // the reader's id in another class
  EXPECT_FALSE(check());
  EXPECT_EQ(plat::devices::changes().size(), 0u);
}

TEST_F(DeviceCheckTest, AFailedEnableIsRetriedAtTheNextCheck) {
  const DEVINST reader = addReader(43);
  int failures = 1;
  plat::devices::setInstallerFailure([&](DEVINST, DWORD change, DWORD scope) -> DWORD {
    if (change == DICS_ENABLE && scope == DICS_FLAG_CONFIGSPECIFIC && failures > 0) {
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
  // disable and global enable, then the retry's global and config enables
  ASSERT_EQ(changes(t0).size(), 4u);
  EXPECT_EQ(changes(t0)[2], "+0 enable global " + std::string(kReaderId));
  EXPECT_EQ(changes(t0)[3], "+0 enable config " + std::string(kReaderId));
  EXPECT_EQ(plat::devices::problem(reader), 0u);

  // Enabled again: the next check leaves it alone.
  EXPECT_TRUE(check());
  EXPECT_EQ(plat::devices::changes().size(), 4u);
}

// The restart's global enable fails (the reader was never disabled globally): the config-specific enable still
// runs, undoes the restart's own disable, and the reader is back at once.
TEST_F(DeviceCheckTest, AFailedGlobalEnableDoesNotLeaveTheReaderDisabled) {
  const DEVINST reader = addReader(43);
  plat::devices::setInstallerFailure([&](DEVINST, DWORD change, DWORD scope) -> DWORD {
    return change == DICS_ENABLE && scope == DICS_FLAG_GLOBAL ? ERROR_ACCESS_DENIED : 0;
  });
  const std::uint64_t t0 = plat::clock::nowMs();
  EXPECT_TRUE(check());
  const std::string id = kReaderId;
  EXPECT_EQ(changes(t0), (Strings{"+0 disable config " + id, "+100 enable config " + id}));
  EXPECT_EQ(plat::devices::problem(reader), 0u);
  EXPECT_EQ(count("[ Srvc ] E  fail to invoke DIF_PROPERTYCHANGE:5\n"), 0u);
  EXPECT_EQ(count("[ Srvc ] I restart driver succeed\n"), 2u);
  // Running again: the next check leaves it alone.
  EXPECT_TRUE(check());
  EXPECT_EQ(plat::devices::changes().size(), 2u);
}

// Enable runs the global step, then the config-specific one, whatever the first gave; the last step's outcome
// (and then the install parameters) decides the result and the line logged. Disable is one config-specific step.
// The reader starts disabled config-specific (as a restart leaves it) for an enable, running for a disable.
TEST_F(DeviceCheckTest, ChangeDeviceStateJudgesItsLastStep) {
  enum Reboot { kNone, kReboot, kRestart };
  struct Case {
    const char* name;
    int state;
    DWORD globalError, configError;  // the class installer's answer to each step (0: done)
    Reboot reboot;
    DWORD result;
    std::vector<std::string> changes;
    const char* line;  // the one line logged
    bool running;      // the reader afterwards
  } cases[] = {
      {"enable",
       kSrvcEnable,
       0,
       0,
       kNone,
       0,
       {"enable global", "enable config"},
       "[ Srvc ] I restart driver succeed\n",
       true},
      {"enable, global step fails",
       kSrvcEnable,
       ERROR_GEN_FAILURE,
       0,
       kNone,
       0,
       {"enable config"},
       "[ Srvc ] I restart driver succeed\n",
       true},
      {"enable, config step fails",
       kSrvcEnable,
       0,
       ERROR_GEN_FAILURE,
       kNone,
       ERROR_GEN_FAILURE,
       {"enable global"},
       "[ Srvc ] E  fail to invoke DIF_PROPERTYCHANGE:31\n",
       false},
      {"enable, both steps fail: the last one's error",
       kSrvcEnable,
       ERROR_GEN_FAILURE,
       ERROR_ACCESS_DENIED,
       kNone,
       ERROR_ACCESS_DENIED,
       {},
       "[ Srvc ] E  fail to invoke DIF_PROPERTYCHANGE:5\n",
       false},
      {"enable, global step fails, reboot asked",
       kSrvcEnable,
       ERROR_GEN_FAILURE,
       0,
       kReboot,
       0,
       {"enable config"},
       "[ Srvc ] E  need to reboot",
       true},
      {"enable, restart asked",
       kSrvcEnable,
       0,
       0,
       kRestart,
       0,
       {"enable global", "enable config"},
       "[ Srvc ] E  need to reboot",
       true},
      {"enable, config step fails, reboot asked",
       kSrvcEnable,
       0,
       ERROR_ACCESS_DENIED,
       kReboot,
       ERROR_ACCESS_DENIED,
       {"enable global"},
       "[ Srvc ] E  fail to invoke DIF_PROPERTYCHANGE:5\n",
       false},
      {"disable", kSrvcDisable, 0, 0, kNone, 0, {"disable config"}, "[ Srvc ] I restart driver succeed\n", false},
      {"disable fails",
       kSrvcDisable,
       0,
       ERROR_ACCESS_DENIED,
       kNone,
       ERROR_ACCESS_DENIED,
       {},
       "[ Srvc ] E  fail to invoke DIF_PROPERTYCHANGE:5\n",
       true},
      {"unknown state", 3, 0, 0, kNone, ERROR_INVALID_PARAMETER, {}, nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plat::devices::reset();
    const DEVINST reader = addReader(0);
    if (c.state == kSrvcEnable) {
      ASSERT_EQ(changeReader(kSrvcDisable), 0u);
    }
    const std::size_t before = plat::devices::changes().size();
    debug_->clear();
    plat::devices::setInstallerFailure([&](DEVINST, DWORD, DWORD scope) -> DWORD {
      return scope == DICS_FLAG_GLOBAL ? c.globalError : c.configError;
    });
    plat::devices::setNeedsReboot(c.reboot == kReboot, c.reboot == kRestart);
    EXPECT_EQ(changeReader(c.state), c.result);
    std::vector<std::string> got;
    const auto all = plat::devices::changes();
    for (std::size_t i = before; i < all.size(); ++i) got.push_back(ChangeText(all[i]));
    EXPECT_EQ(got, c.changes);
    EXPECT_EQ(lines(), c.line ? Strings{c.line} : Strings{});
    EXPECT_EQ(plat::devices::problem(reader) == 0, c.running);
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
    addDevice("usb", "USB\\VID_046D&PID_C52B\\6&1");                   // identified: left alone
    addDevice("usb", "USB\\VID_0000&PID_0003\\5&3C4D&0&4", 0, false);  // not present
  }
};

TEST_F(UnknownUsbTest, EachUnknownDeviceIsResetOncePerDisplayOn) {
  plat::clock::advance(301);
  const std::uint64_t t0 = plat::clock::nowMs();
  display(1);
  const std::string a = kUnknownUsbId, b = "USB\\VID_0000&PID_0002\\5&3C4D&0&3";
  EXPECT_EQ(changes(t0),
            (Strings{"+0 disable config " + a, "+200 enable global " + a, "+200 enable config " + a,
                     "+1200 disable config " + b, "+1400 enable global " + b, "+1400 enable config " + b}));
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

}  // namespace device_check_test

// The public log setters over the library's log state.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "front/vx_config.h"
#include "front/vx_setters.h"
#include "test_support/vx_front_fixture.h"

namespace front_log_test {

namespace {

struct Seen {
  std::string format;
  int firstArg;
};
std::vector<Seen> g_seen;

// Keeps the raw format and the first int argument the library passed.
int Capture(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  const bool hasInt = std::string(format).find("%d") != std::string::npos;
  g_seen.push_back({format, hasInt ? va_arg(ap, int) : -1});
  va_end(ap);
  return 0;
}

class FrontLogTest : public vxtest::FrontTest {
 protected:
  void SetUp() override {
    FrontTest::SetUp();
    g_seen.clear();
  }
  // One error line (6) and one detail line (2).
  static void EmitErrorAndDetail() { velt_set_icinfo(17); }
};

TEST_F(FrontLogTest, ModeLevelAndCallbackMatrix) {
  // Mode 1 prints whatever the level.
  velt_DebugInfoSwitch(1);
  velt_SetLogLevel(6);
  const std::string out = vxtest::CaptureStdout(EmitErrorAndDetail);
  EXPECT_EQ(out, "veltrix-lib:velt_set_icinfo 17\n\nveltrix-lib:There is no such chip!!\n");

  // Mode 2 without a callback says nothing.
  velt_DebugInfoSwitch(2);
  velt_SetLogCallback(nullptr);
  EXPECT_EQ(vxtest::CaptureStdout(EmitErrorAndDetail), "");
  EXPECT_TRUE(g_seen.empty());

  // Mode 2, level 3: the error reaches the callback with its own format and argument, the
  // detail line does not.
  velt_SetLogCallback(&Capture);
  velt_SetLogLevel(3);
  velt_SetFpSensorColsRows(36, 40);  // information line with two arguments
  EmitErrorAndDetail();
  ASSERT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(g_seen[0].format, "veltrix-lib:Image size: %d x %d\n\n");
  EXPECT_EQ(g_seen[0].firstArg, 36);
  EXPECT_EQ(g_seen[1].format, "veltrix-lib:There is no such chip!!\n");

  // The record keeps the copies.
  EXPECT_EQ(gVeltConfigInfo->debugInfoSwitch, 2);
  EXPECT_EQ(gVeltConfigInfo->logLevel, 3);

  // Mode 0 is silent.
  g_seen.clear();
  velt_DebugInfoSwitch(0);
  EXPECT_EQ(vxtest::CaptureStdout(EmitErrorAndDetail), "");
  EXPECT_TRUE(g_seen.empty());
}

// The host switches to its callback last: the configuration steps before it run on the initial
// state (mode 0) and say nothing.
TEST_F(FrontLogTest, CallbackSetLastLeavesEarlierStepsSilent) {
  VxSetLogMode(0);
  VxSetLogLevel(3);
  VxSetLogCallback(nullptr);
  const std::string out = vxtest::CaptureStdout([] {
    velt_set_icinfo(17);
    velt_SetMcuStateCheckMode(1);
    velt_DebugInfoSwitch(2);
    velt_SetLogLevel(3);
    velt_set_icinfo(17);  // mode 2, no callback yet
    velt_SetLogCallback(&Capture);
  });
  EXPECT_EQ(out, "");
  EXPECT_TRUE(g_seen.empty());
  velt_set_icinfo(17);
  EXPECT_EQ(g_seen.size(), 1u);
}

uint32_t g_clock = 0;
uint32_t Clock() { return g_clock; }

TEST_F(FrontLogTest, CostTimeLinesOnlyWithFlagAndHook) {
  velt_DebugInfoSwitch(2);
  velt_SetLogLevel(0);
  velt_SetLogCallback(&Capture);
  g_clock = 100;
  VxLogCostTime("velt_UpdateTemplate", ".........VxTemplateUpdate", 40);  // flag 0: nothing
  velt_PrintFuncTime(1);
  VxLogCostTime("velt_UpdateTemplate", ".........VxTemplateUpdate", 40);  // no hook: nothing
  EXPECT_TRUE(g_seen.empty());
  velt_SetGetTimeCallback(&Clock);
  EXPECT_EQ(VxGetTimeHook(), 100u);
  VxLogCostTime("velt_UpdateTemplate", ".........VxTemplateUpdate", 40);
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].format, "%s%s cost time = %d ms\n");
  EXPECT_EQ(gVeltConfigInfo->printFuncTime, 1);
}

}  // namespace

}  // namespace front_log_test

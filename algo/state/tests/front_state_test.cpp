// Front-end state read and written by extraction and matching.
#include "state/vx_front_state.h"
#include "test_support/vx_subtemplate_builder.h"
#include "test_support/vx_test.h"

namespace front_state_test {

namespace {

// The fixture comes from vxtest::AlgoTest and adds nothing of its own.
class FrontStateTest : public vxtest::AlgoTest {};

// A fixed clock, so the hook is non-null; its value is never checked.
uint32_t FakeClock() { return 42; }

TEST_F(FrontStateTest, DefaultsAndStoredValues) {
  // Defaults of a fresh process.
  EXPECT_EQ(VxAlgFlow(), 0);
  EXPECT_EQ(VxMatchCallTag(), 0);
  EXPECT_EQ(VxRecallSwitch(), 0);
  EXPECT_EQ(VxContinueSucessMatchNum(), 0);
  EXPECT_EQ(VxBaseFarLevel(), 15);
  EXPECT_EQ(VxPrintFuncTime(), 0);
  EXPECT_EQ(VxGetClockHook(), nullptr);
  EXPECT_EQ(VxImproveFeatureRetry(), 0);
  EXPECT_EQ(VxLastMaxFeatureNum(), 0);
  EXPECT_EQ(VxLastMinFeatureNum(), 0);
  EXPECT_EQ(VxSampleFrameArea(), 0);

  VxSetLastFeatureNum(120, 45);
  EXPECT_EQ(VxLastMaxFeatureNum(), 120);
  EXPECT_EQ(VxLastMinFeatureNum(), 45);
  // Set back to 0 by hand because this setting is not scoped.
  VxSetLastFeatureNum(0, 0);
  vxtest::ScopedSetting<int32_t> flow(VxAlgFlow, VxSetAlgFlow, 4);
  EXPECT_EQ(VxAlgFlow(), 4);
  vxtest::ScopedSetting<uint16_t> area(VxSampleFrameArea, VxSetSampleFrameArea, 9000);
  EXPECT_EQ(VxSampleFrameArea(), 9000);
}

TEST_F(FrontStateTest, TimingNeedsBothTheSwitchAndAClock) {
  struct Case {
    uint8_t on;
    VxClockHook hook;
    bool timing;
  };
  // Only a switch of exactly 1 with a non-null hook turns timing on. A switch of 2 with a hook
  // stays off, so the switch is compared with 1 rather than tested for non-zero.
  for (const Case& c : {Case{0, nullptr, false}, Case{1, nullptr, false}, Case{0, &FakeClock, false},
                        Case{2, &FakeClock, false}, Case{1, &FakeClock, true}}) {
    vxtest::ScopedSetting<uint8_t> on(VxPrintFuncTime, VxSetPrintFuncTime, c.on);
    vxtest::ScopedSetting<VxClockHook> hook(VxGetClockHook, VxSetClockHook, c.hook);
    // The switch is streamed as int so a failure prints it as a number, not as a character.
    EXPECT_EQ(VxTimingOn(), c.timing) << int{c.on};
  }
  // Timing is off again after the loop, so each scoped setting must put back the previous switch
  // and hook when it leaves scope.
  EXPECT_FALSE(VxTimingOn());
}

}  // namespace

}  // namespace front_state_test

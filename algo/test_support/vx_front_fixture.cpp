/*
 * Gives each front-end test case a freshly created sensor resource and puts back the globals and
 * settings it snapshots. SetUp takes the snapshot in Saved after the base SetUp and before
 * velt_SensorResourceCreate. TearDown destroys the resource, writes the snapshot back and runs the
 * base TearDown last.
 */
#include "test_support/vx_front_fixture.h"

#include "state/vx_alg_infor.h"
#include "front/vx_config.h"
#include "state/vx_front_state.h"
#include "front/vx_resources.h"
#include "front/vx_setters.h"
#include "image/vx_alloc.h"
#include "net/vx_net_cfg.h"
#include "net/vx_net_records.h"

namespace vxtest {

// Each default member initializer reads its global when the struct is built, so constructing a
// Saved is the snapshot.
struct FrontTest::Saved {
  ST_AlgInfor algInfor = gAlgInfor;
  ST_AutoMatchLevel autoLevel = gAutoMatchLevel;
  uint16_t moduleType = gVeltModuleType;
  uint16_t chipIdCopy = gVeltChipIdCopy;
  uint8_t farLevelSet = gVeltFarLevelSet;
  uint8_t slideFrameCnt = gVeltSlideFrameCnt;
  uint8_t nonFingerFlag = gVeltNonFingerFlag;
  float nonFingerThr = gVeltNonFingerThr;
  int32_t netInput[2] = {gNoneFingerNetInputSize[0], gNoneFingerNetInputSize[1]};
  uint8_t printFuncTime = VxPrintFuncTime();
  uint8_t netChip = VxNetCfgSpiChipType();
  uint8_t netSide = VxNetCfgSideNetSet();
  uint8_t netFake = VxNetCfgFakeFingerMode();
  VxClockHook clock = VxGetClockHook();
};

void FrontTest::SetUp() {
  AlgoTest::SetUp();
  // The snapshot is taken before the create assertion, so TearDown, which still runs when that
  // assertion fails, has values to restore.
  saved_ = std::make_shared<Saved>();
  ASSERT_EQ(velt_SensorResourceCreate(), 0);
}

void FrontTest::TearDown() {
  velt_SensorResourceDestroy();
  gAlgInfor = saved_->algInfor;
  gAutoMatchLevel = saved_->autoLevel;
  gVeltModuleType = saved_->moduleType;
  gVeltChipIdCopy = saved_->chipIdCopy;
  gVeltFarLevelSet = saved_->farLevelSet;
  gVeltSlideFrameCnt = saved_->slideFrameCnt;
  gVeltNonFingerFlag = saved_->nonFingerFlag;
  gVeltNonFingerThr = saved_->nonFingerThr;
  // The memory pool flag is not in the snapshot; every case ends with it at 0.
  VxSetMemoryPoolFlag(0);
  gNoneFingerNetInputSize[0] = saved_->netInput[0];
  gNoneFingerNetInputSize[1] = saved_->netInput[1];
  VxSetPrintFuncTime(saved_->printFuncTime);
  VxSetClockHook(saved_->clock);
  VxNetCfgSetSpiChipType(saved_->netChip);
  VxNetCfgSetSideNetSet(saved_->netSide);
  VxNetCfgSetFakeFingerMode(saved_->netFake);
  AlgoTest::TearDown();
}

}  // namespace vxtest

/*
 * Keeps five settings in file-local globals, each returned by its getter and overwritten by its
 * setter with no range check; chip type starts at 2 and the others at 0.
 */
#include "net/vx_net_cfg.h"

namespace {
// All callers share these values, and each set is seen by every later read.
uint8_t gSpiChipType = 2;
uint8_t gSideNetSet = 0;
uint8_t gFakeFingerMode = 0;
uint16_t gFeatureChipId = 0;
uint16_t gModuleType = 0;
}  // namespace

uint8_t VxNetCfgSpiChipType() { return gSpiChipType; }
void VxNetCfgSetSpiChipType(uint8_t chipType) { gSpiChipType = chipType; }
uint8_t VxNetCfgSideNetSet() { return gSideNetSet; }
void VxNetCfgSetSideNetSet(uint8_t value) { gSideNetSet = value; }
uint8_t VxNetCfgFakeFingerMode() { return gFakeFingerMode; }
void VxNetCfgSetFakeFingerMode(uint8_t value) { gFakeFingerMode = value; }
uint16_t VxNetCfgFeatureChipId() { return gFeatureChipId; }
void VxNetCfgSetFeatureChipId(uint16_t chipId) { gFeatureChipId = chipId; }
uint16_t VxNetCfgModuleType() { return gModuleType; }
void VxNetCfgSetModuleType(uint16_t moduleType) { gModuleType = moduleType; }

// The classifier records the front end keeps: the non-finger and fake-finger net descriptions,
// the chip codes that choose their models, and the non-finger input size.
//
// The library ships no model data: selection installs nothing, so both records stay at mode -1
// (no model) and initialisation succeeds without a pool. A host installs a model through the
// front end's net parameter setters.
#pragma once

#include <cstdint>

struct NetFunctionSt {
  int32_t mode;            // -1: no model
  uint32_t weightNum;      // f32 weights
  uint32_t layerNum;       // i16 layer-table values
  uint32_t reserved;
  const float* weights;
  const int16_t* layers;
};
static_assert(sizeof(NetFunctionSt) == 32, "the net parameter setters check this length");

extern NetFunctionSt gNoneFingerNet;
extern NetFunctionSt gFakeFingerNet;
extern int32_t gNoneFingerChipCode;  // -1 until net_init_model_v2
extern int32_t gFakeFingerChipCode;  // -1 until net_init_model_v2
extern int32_t gNoneFingerNetInputSize[2];  // width, height: 40, 120 at load

void NoneFinger_SetNetInputSize(uint32_t width, uint32_t height);
// Installs the models of the SPI instance's chip type; with no bundled models nothing changes.
void net_select_model_by_chip();
// Both chip codes = chip; sizes the pool for the installed nets (none: no pool, result 0).
int32_t net_init_model_v2(uint32_t chip);
// Both records and chip codes back to the load state; the pool is released.
void net_deinit_model_v2();

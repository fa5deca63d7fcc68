// The two classifier net records (non-finger and fake-finger), their chip codes, the non-finger
// input size, the setters that install a net, the pool sizing of the installed nets and the
// start-up selection of the built-in nets by chip code.
//
// A record only points at its weights and layer table: whoever installs them keeps them alive and
// unchanged while they are installed (the selection installs the library's constant arrays).
//
// Before a record whose mode is not negative is sized or run, it must fit the model that its chip
// code picks: at least 12 x (the model's highest record + 1) layer values, exactly the model's
// weight count, both pointers present, and a layer table whose shapes chain over the model's
// default input and whose layers consume exactly that weight count (VxNetRecordFits, with
// VxNetModelTableWeights). The setters refuse a record that does not fit the model of a set chip
// code (-3, previous record kept); the sizing functions answer -1 and the predictors -6 for one
// that does not fit. So no run reads past the caller's weights or table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/vx_net_defs.h"

// Input modes: negative = no net; 1 = the net's default input size, image resized; 2 = size from
// gNoneFingerNetInputSize, image used unchanged; 3 = centre cut of 30 columns x 120 rows; any other
// non-negative value = 1. The fake-finger nets only test the sign.
struct NetFunctionSt {
  int32_t mode;
  uint32_t weightCount;      // floats one run consumes
  uint32_t layerValueCount;  // i16 values of the layer table, 12 per record
  uint32_t reserved;         // never read or copied
  const float* weights;
  const int16_t* layerTable;
};
static_assert(sizeof(NetFunctionSt) == 32, "the record hosts hand in is 32 bytes");
static_assert(offsetof(NetFunctionSt, mode) == 0 && offsetof(NetFunctionSt, weightCount) == 4 &&
              offsetof(NetFunctionSt, layerValueCount) == 8 && offsetof(NetFunctionSt, reserved) == 12 &&
              offsetof(NetFunctionSt, weights) == 16 && offsetof(NetFunctionSt, layerTable) == 24);

// At load (and after the resets): {-1, 0, 0, 0, null, null}.
extern NetFunctionSt gNoneFingerNet;
extern NetFunctionSt gFakeFingerNet;
// Chip codes that pick the model for sizing and prediction; -1 = unset (at load).
extern int32_t gNoneFingerChipCode;
extern int32_t gFakeFingerChipCode;
// Width then height of the mode-2 non-finger input; 40 and 120 at load. Each value is taken as a
// signed 16-bit number where a tensor is shaped from it.
extern int32_t gNoneFingerNetInputSize[2];

// The model a non-finger chip code sizes and runs: side-mounted 9, 10, 13, 14, 16; back-mounted 3,
// 6, 8, 11; null for every other code (12 included: its back net is installed but never run).
const VxNetDef* VxNetNoneFingerModel(int32_t chipCode);
// The fake-finger member of a chip code: its net, built-in weights, the exact image its predictor
// takes, how that predictor fills the input, and the shape-pass name its messages carry.
struct VxFakeFingerMember {
  const VxNetDef* def;
  const float* weights;      // the built-in array the start-up selection installs
  int32_t rows, cols;        // the one image size the predictor accepts
  bool edgeColumns;          // columns 0 and cols - 1 take columns 1 and cols - 2
  const char* shapeMessage;  // the shape pass as the predictor's message names it
};
// Chip codes 3, 8 (6122), 6, 11 (6132), 9 (6151), 10 (6155), 12 (6113), 13 (6158), 14 (6157),
// 16 (6159); null for every other code.
const VxFakeFingerMember* VxNetFakeFingerMember(int32_t chipCode);
// The fake-finger model of a chip code, else null.
const VxNetDef* VxNetFakeFingerModel(int32_t chipCode);
// True when the record is off (mode negative) or fits the model as described above.
bool VxNetRecordFits(const NetFunctionSt& net, const VxNetDef& def);

// ---- non-finger record -----------------------------------------------------------------------

int32_t NoneFinger_SetChipCode(uint32_t code);
void NoneFinger_SetNetInputSize(uint32_t width, uint32_t height);
// Installs with mode 1; re-sizes the pool when the chip code is set (that result, else 0).
int32_t NoneFinger_NetParam_Set(void* reserved, const float* weights, uint32_t weightCount, const int16_t* layerTable,
                                uint32_t layerValueCount);
// Installs the caller's record (its own mode); -1 null record, -2 length other than 32.
int32_t NoneFinger_NetStruct_Param_Set(const NetFunctionSt* net, uint32_t length);
int32_t NoneFinger_NetParam_Default();
// Pool bytes of the non-finger net of gNoneFingerChipCode, or -1 for a code without one.
int32_t NoneFingerNetMaxPool();
// Pool bytes of the side- or back-mounted net for the record's mode: 0 when off; -1 (side) or the
// shape pass's code (back) when the shape pass fails; -1 for a record that does not fit; -2 when
// the total overflows.
int32_t NoneFingerSiderChipNetMaxPool();
int32_t NoneFingerBackChipNetMaxPool();

// ---- fake-finger record ----------------------------------------------------------------------

int32_t FakeFinger_SetChipCode(int32_t code);
int32_t FakeFinger_NetParam_Set(void* reserved, const float* weights, uint32_t weightCount, const int16_t* layerTable,
                                uint32_t layerValueCount);
int32_t FakeFinger_NetStruct_Param_Set(const NetFunctionSt* net, uint32_t length);
int32_t FakeFinger_NetParam_Default();
// Pool bytes of the fake-finger net of gFakeFingerChipCode (0 for 15); -1 for a code without a
// member.
int32_t FakeFingerNetMaxPool();
// Each member: 0 when the record is off; the model's shape-pass bytes + input + output bytes;
// -1 when the shape pass fails or the record does not fit (the 6151 member: the shape pass's own
// code); -2 when the total overflows. The 6155 member traces lines 0 to 4 at level 2.
int32_t FakeFingerFW6151NetMaxPool();
int32_t FakeFingerFW6155NetMaxPool();
int32_t FakeFingerFW6158NetMaxPool();
int32_t FakeFingerFW6157NetMaxPool();
int32_t FakeFingerFW6159NetMaxPool();
int32_t FakeFingerFW6122NetMaxPool();
int32_t FakeFingerFW6132NetMaxPool();
int32_t FakeFingerFW6113NetMaxPool();
int32_t FakeFingerNoNetMaxPool();

// ---- start-up --------------------------------------------------------------------------------

// Installs the built-in nets of the SPI chip type (configuration bytes 79 and 81 decide the side
// weight set and whether a fake-finger net is installed).
void net_select_model_by_chip();
// Sets both chip codes and sizes the pool for the larger net (negative needs count as 0); returns
// the pool's result.
int32_t net_init_model_v2(uint32_t chip);
// Both records and codes back to the load state; the pool released.
void net_deinit_model_v2();

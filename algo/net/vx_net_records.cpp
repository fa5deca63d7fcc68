// The net records, their setters, the pool sizing of the installed nets and the start-up
// selection of the built-in nets.
#include "net/vx_net_records.h"

#include <algorithm>
#include <cstdio>

#include "net/vx_net_cfg.h"
#include "net/vx_net_internal.h"
#include "net/vx_net_models.h"
#include "net/vx_net_weights.h"

namespace {

// The empty record: mode -1 makes each predictor skip and each sizing give 0, with zero counts and
// null pointers.
constexpr NetFunctionSt kNoNet = {-1, 0, 0, 0, nullptr, nullptr};

// Code 12 is neither back nor side, so it has no non-finger model here although it has a
// fake-finger member.
bool IsBackCode(int32_t code) { return code == 3 || code == 6 || code == 8 || code == 11; }
bool IsSideCode(int32_t code) { return code == 9 || code == 10 || code == 13 || code == 14 || code == 16; }

void Install(NetFunctionSt* net, const float* weights, uint32_t weightCount, const int16_t* table,
             uint32_t layerValueCount, int32_t mode) {
  // Copies the five fields without checking; the setters check fit first, and the built-in install
  // passes the model's own table and count.
  net->mode = mode;
  net->weightCount = weightCount;
  net->layerValueCount = layerValueCount;
  net->weights = weights;
  net->layerTable = table;
}

// One of the two records with its chip code, the model a code picks and the sizing of the code.
struct Slot {
  // The global record the setters write.
  NetFunctionSt* net;
  // Read to pick the model and to decide whether the pool is re-sized after a store.
  int32_t* chipCode;
  // Maps a chip code to a definition, or nullptr for a code with none.
  const VxNetDef* (*model)(int32_t);
  // Pool size for the record just stored, handed to VxNetRecallMemroyPool.
  int32_t (*need)();
};

// What the fit check found: whether the layer table was walked (it is there with enough values) and
// what the walk gave (the floats it consumes, or a negative code).
struct Fit {
  // Starts as fitting, so a negative-mode record, which CheckFit returns untouched, fits any
  // model.
  bool fits = true;
  bool walked = false;
  // Stays -1 until a walk runs; Store prints it only when it is not negative.
  int64_t consumed = -1;
};

Fit CheckFit(const NetFunctionSt& net, const VxNetDef& def) {
  Fit f;
  // A negative mode has nothing to check.
  if (net.mode < 0) return f;
  // The walk runs only on a table of at least recordCount x VX_NET_RECORD_VALUES values, so it
  // never reads a short table.
  f.walked =
      net.layerTable != nullptr && net.layerValueCount >= static_cast<uint32_t>(def.recordCount * VX_NET_RECORD_VALUES);
  if (f.walked) f.consumed = VxNetModelTableWeights(def, net.layerTable);
  // A record declaring the model's weight count whose walk consumes one float fewer is refused.
  f.fits = f.walked && net.weights != nullptr && net.weightCount == static_cast<uint32_t>(def.weightCount) &&
           f.consumed == static_cast<int64_t>(net.weightCount);
  return f;
}

// The setters' common path: refuse a record that does not fit the chip code's model, store it,
// then re-size the pool when the chip code is set.
int32_t Store(const char* who, const Slot& slot, const NetFunctionSt& from) {
  // The model comes from the slot's current chip code, so the code should be set before the
  // record; with code -1 or an unknown code the default Fit{} counts as fitting and the record is
  // stored unchecked.
  const VxNetDef* model = slot.model(*slot.chipCode);
  const Fit fit = model != nullptr ? CheckFit(from, *model) : Fit{};
  if (!fit.fits) {
    // The tail text follows the walk: a non-negative consumption is printed, a negative one means
    // the layer shapes did not chain, and no walk adds nothing.
    char table[64] = "";
    if (fit.walked && fit.consumed >= 0)
      std::snprintf(table, sizeof table, ", its layer table consumes %lld", static_cast<long long>(fit.consumed));
    else if (fit.walked)
      std::snprintf(table, sizeof table, ", the shapes of its layer table do not chain");
    VX_LOG(VX_LOG_ERROR,
           "veltrix-lib:%s...err: the net does not fit %s (weights %u of %d, layer values %u of at least %d%s), "
           "ret = -3\n",
           who, model->inferName, from.weightCount, model->weightCount, from.layerValueCount,
           model->recordCount * VX_NET_RECORD_VALUES, table);
    return -3;
  }
  // Stored before re-sizing so that the sizing reads the new record; a failing re-size is
  // returned, but the record stays installed.
  Install(slot.net, from.weights, from.weightCount, from.layerTable, from.layerValueCount, from.mode);
  return *slot.chipCode == -1 ? 0 : VxNetRecallMemroyPool(slot.need());
}

int32_t SetParam(const char* who, const Slot& slot, const float* weights, uint32_t weightCount,
                 const int16_t* layerTable, uint32_t layerValueCount) {
  // Records given as separate arrays always get mode 1.
  return Store(who, slot, NetFunctionSt{1, weightCount, layerValueCount, 0, weights, layerTable});
}

bool StructOk(const char* who, const NetFunctionSt* net, uint32_t length, int32_t* ret) {
  if (net == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...err: pNet = null, ret = -1\n", who);
    *ret = -1;
    return false;
  }
  // A null pointer gives -1 first; a length that differs from sizeof(NetFunctionSt) gives -2,
  // before the structure is read.
  if (length != sizeof(NetFunctionSt)) {
    VX_LOG(VX_LOG_ERROR,
           "veltrix-lib:%s...err: Net struct convert has error, len{%d} != sizeof(NetFunctionSt){%d};ret = -2\n", who,
           static_cast<int32_t>(length), static_cast<int32_t>(sizeof(NetFunctionSt)));
    *ret = -2;
    return false;
  }
  return true;
}

int32_t SetStruct(const char* who, const Slot& slot, const NetFunctionSt* net, uint32_t length) {
  int32_t ret = 0;
  if (!StructOk(who, net, length, &ret)) return ret;
  // The caller's structure is stored with its own mode, so a record set this way may carry mode 2,
  // 3 or a negative mode.
  return Store(who, slot, *net);
}

// Clears the record and its chip code, and leaves the pool as it is.
int32_t Reset(const Slot& slot) {
  *slot.net = kNoNet;
  *slot.chipCode = -1;
  return 0;
}

// Input bytes + the model's own need + output bytes, in 32 bits; -2 (logged, with the code when
// asked) when that overflows.
int32_t Total(const char* who, int64_t modelBytes, int64_t inputValues, const ST_CnnLayInOut& out,
              bool withCode = false) {
  // Counts are floats of 4 bytes: a model need of 10000 with a 30 x 120 input (3600) and 2 output
  // values gives 10000 + 4 x 3602 = 24408.
  const int64_t total = modelBytes + 4 * (inputValues + vxnet::Count(out));
  if (total < 0 || total > INT32_MAX) {
    if (withCode)
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s[%05d]...calculate max buffer has error! ret = %d\n", who, __LINE__, -2);
    else
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s[%05d]...calculate max buffer has error!\n", who, __LINE__);
    return -2;
  }
  return static_cast<int32_t>(total);
}

// The installed record's shape pass on `in`, without allocating; -1 for a record that does not fit.
int32_t ShapeOf(const NetFunctionSt& net, const VxNetDef& def, ST_CnnLayInOut in, ST_CnnLayInOut* out, int32_t* bytes) {
  // Checked before the walk so a record that does not fit is never walked; the final 0 asks for
  // sizes only, so out holds nothing to give back.
  if (!VxNetRecordFits(net, def)) return -1;
  return VxNetModelOutSize(def, &in, out, net.layerTable, static_cast<int32_t>(net.layerValueCount), bytes, 0);
}

// Side or back sizing of the non-finger record. failCode < 0: the code of a failing shape pass;
// 0: the shape pass's own code.
int32_t NoneFingerNeed(const char* who, const VxNetDef& def, int32_t failCode) {
  const NetFunctionSt net = gNoneFingerNet;
  if (net.mode < 0) return 0;
  // The input is sized as Predict sizes it (model size, gNoneFingerNetInputSize for mode 2, the 30
  // x 120 cut for mode 3), so the pool fits the tensor Predict will take.
  ST_CnnLayInOut in = vxnet::Shape(def.inputWidth, def.inputHeight, 1);
  if (net.mode == 2)
    in = vxnet::Shape(static_cast<int16_t>(gNoneFingerNetInputSize[0]),
                      static_cast<int16_t>(gNoneFingerNetInputSize[1]), 1);
  else if (net.mode == 3)
    in = vxnet::Shape(30, 120, 1);
  ST_CnnLayInOut out = vxnet::Shape(0, 0, 0);
  int32_t bytes = 0;
  const int32_t ret = ShapeOf(net, def, in, &out, &bytes);
  if (ret != 0) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s[%05d]...%s() is error!\n", who, __LINE__, def.shapeName);
    // Side sizing passes -1 and so fails with -1; back sizing passes 0 and returns the shape
    // pass's own code.
    return failCode < 0 ? failCode : ret;
  }
  return Total(who, bytes, vxnet::Count(in), out);
}

}  // namespace

NetFunctionSt gNoneFingerNet = kNoNet;
NetFunctionSt gFakeFingerNet = kNoNet;
int32_t gNoneFingerChipCode = -1;
int32_t gFakeFingerChipCode = -1;
// Width then height of the mode-2 input, 40 x 120 until NoneFinger_SetNetInputSize writes it
// unchecked; Predict checks it against each image.
int32_t gNoneFingerNetInputSize[2] = {40, 120};

namespace {
const Slot kNoneSlot{&gNoneFingerNet, &gNoneFingerChipCode, VxNetNoneFingerModel, NoneFingerNetMaxPool};
const Slot kFakeSlot{&gFakeFingerNet, &gFakeFingerChipCode, VxNetFakeFingerModel, FakeFingerNetMaxPool};
}  // namespace

const VxNetDef* VxNetNoneFingerModel(int32_t chipCode) {
  return IsBackCode(chipCode) ? &kVxBackNet : IsSideCode(chipCode) ? &kVxSideNet : nullptr;
}

const VxFakeFingerMember* VxNetFakeFingerMember(int32_t chipCode) {
  // Built on first use; rows and cols are the exact image size PredictFake accepts, and its tensor
  // is cols wide and rows high.
  static const VxFakeFingerMember k6151{&kVx6151Net, kVx6151NetWeights, 196, 40, false, kVx6151Net.shapeName};
  static const VxFakeFingerMember k6155{&kVx6155Net, kVx6155NetWeights, 176, 36, false, kVx6155Net.shapeName};
  static const VxFakeFingerMember k6158{&kVx6158Net, kVx6158NetWeights, 144, 36, false, kVx6158Net.shapeName};
  static const VxFakeFingerMember k6157{
      &kVx6157Net, kVx6157NetWeights, 176, 32, false, "Net_Ghostnet_504kflops_fake_6157_OutSize_Infer"};
  static const VxFakeFingerMember k6159{
      &kVx6159Net, kVx6159NetWeights, 136, 36, false, "Net_Ghostnet_504kflops_fake_6159_OutSize_Infer"};
  static const VxFakeFingerMember k6122{&kVx6122Net, kVx6122NetWeights, 80, 64, true, kVx6122Net.shapeName};
  static const VxFakeFingerMember k6132{&kVx6132Net, kVx6132NetWeights, 56, 56, true, kVx6132Net.shapeName};
  static const VxFakeFingerMember k6113{&kVx6113Net, kVx6113NetWeights, 128, 80, true, kVx6113Net.shapeName};
  // Codes 8 and 11 share the members of 3 and 6.
  switch (chipCode) {
    case 3:
    case 8: return &k6122;
    case 6:
    case 11: return &k6132;
    case 9: return &k6151;
    case 10: return &k6155;
    case 12: return &k6113;
    case 13: return &k6158;
    case 14: return &k6157;
    case 16: return &k6159;
    default: return nullptr;
  }
}

const VxNetDef* VxNetFakeFingerModel(int32_t chipCode) {
  const VxFakeFingerMember* m = VxNetFakeFingerMember(chipCode);
  return m != nullptr ? m->def : nullptr;
}

bool VxNetRecordFits(const NetFunctionSt& net, const VxNetDef& def) { return CheckFit(net, def).fits; }

// ---- non-finger record -----------------------------------------------------------------------

int32_t NoneFinger_SetChipCode(uint32_t code) {
  // Only stored: the pool is not re-sized, and a record already installed is not checked against
  // the new code's model.
  gNoneFingerChipCode = static_cast<int32_t>(code);
  return 0;
}

void NoneFinger_SetNetInputSize(uint32_t width, uint32_t height) {
  // Takes effect at the next sizing or prediction; the pool is not re-sized here.
  gNoneFingerNetInputSize[0] = static_cast<int32_t>(width);
  gNoneFingerNetInputSize[1] = static_cast<int32_t>(height);
}

int32_t NoneFinger_NetParam_Set(void* /*reserved*/, const float* weights, uint32_t weightCount,
                                const int16_t* layerTable, uint32_t layerValueCount) {
  return SetParam(__func__, kNoneSlot, weights, weightCount, layerTable, layerValueCount);
}

int32_t NoneFinger_NetStruct_Param_Set(const NetFunctionSt* net, uint32_t length) {
  return SetStruct(__func__, kNoneSlot, net, length);
}

int32_t NoneFinger_NetParam_Default() { return Reset(kNoneSlot); }

int32_t NoneFingerNetMaxPool() {
  if (IsBackCode(gNoneFingerChipCode)) return NoneFingerBackChipNetMaxPool();
  if (IsSideCode(gNoneFingerChipCode)) return NoneFingerSiderChipNetMaxPool();
  // -1 for a code with no non-finger model.
  return -1;
}

int32_t NoneFingerSiderChipNetMaxPool() {
  const int32_t total = NoneFingerNeed(__func__, kVxSideNet, -1);
  // The same total is logged twice at trace level; the value returned is not changed.
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:1.[%s][%d]tmpBufferSize = %d\n", __func__, __LINE__, total);
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:1.[%s][%d]maxbufferSize = %d, tmpBufferSize = %d\n", __func__, __LINE__, total,
         total);
  return total;
}

int32_t NoneFingerBackChipNetMaxPool() { return NoneFingerNeed(__func__, kVxBackNet, 0); }

// ---- fake-finger record ----------------------------------------------------------------------

int32_t FakeFinger_SetChipCode(int32_t code) {
  // Only stored, as with the non-finger code: no re-size and no check of the installed record.
  gFakeFingerChipCode = code;
  return 0;
}

int32_t FakeFinger_NetParam_Set(void* /*reserved*/, const float* weights, uint32_t weightCount,
                                const int16_t* layerTable, uint32_t layerValueCount) {
  return SetParam(__func__, kFakeSlot, weights, weightCount, layerTable, layerValueCount);
}

int32_t FakeFinger_NetStruct_Param_Set(const NetFunctionSt* net, uint32_t length) {
  return SetStruct(__func__, kFakeSlot, net, length);
}

int32_t FakeFinger_NetParam_Default() { return Reset(kFakeSlot); }

int32_t FakeFingerNetMaxPool() {
  switch (gFakeFingerChipCode) {
    case 3:
    case 8: return FakeFingerFW6122NetMaxPool();
    case 6:
    case 11: return FakeFingerFW6132NetMaxPool();
    case 9: return FakeFingerFW6151NetMaxPool();
    case 10: return FakeFingerFW6155NetMaxPool();
    case 12: return FakeFingerFW6113NetMaxPool();
    case 13: return FakeFingerFW6158NetMaxPool();
    case 14: return FakeFingerFW6157NetMaxPool();
    // Code 15 has no member yet sizes to 0, while other unknown codes give -1.
    case 15: return FakeFingerNoNetMaxPool();
    case 16: return FakeFingerFW6159NetMaxPool();
    default: return -1;
  }
}

namespace {

// A fake-finger sizing member on its sensor's input. ownCode: a failing shape pass gives its own
// code (else -1). traced: the level-2 lines 0 to 4 and the failure messages with their code.
int32_t FakeNeed(const char* who, int32_t chipCode, bool ownCode, bool traced) {
  // Every caller passes a code with a member (9, 10, 13, 14, 16, 3, 6, 12), so this pointer is not
  // null.
  const VxFakeFingerMember& m = *VxNetFakeFingerMember(chipCode);
  const VxNetDef& def = *m.def;
  const NetFunctionSt net = gFakeFingerNet;
  if (traced) VX_LOG(VX_LOG_TRACE, "veltrix-lib:0.[%s][%d]netVersion = %d\n", who, __LINE__, net.mode);
  int32_t result = 0;
  if (net.mode >= 0) {
    // Width is the member's cols and height its rows, the tensor PredictFake takes.
    ST_CnnLayInOut in = vxnet::Shape(m.cols, m.rows, 1);
    ST_CnnLayInOut out = vxnet::Shape(0, 0, 0);
    int32_t bytes = 0;
    const int32_t ret = ShapeOf(net, def, in, &out, &bytes);
    if (ret != 0) {
      // Of the callers only 6151 passes ownCode and only 6155 passes traced, so the others log
      // briefly and return -1.
      result = ownCode ? ret : -1;
      if (traced)
        VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s[%05d]...calculate buffer has error! ret = %d\n", who, __LINE__, result);
      else
        VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s[%05d]...calculate buffer has error!\n", who, __LINE__);
    } else {
      if (traced)
        VX_LOG(VX_LOG_TRACE, "veltrix-lib:1.[%s][%d]%s  tmpBufferSize = %d\n", who, __LINE__, def.shapeName, bytes);
      // traced also makes Total log its -2 together with the code.
      result = Total(who, bytes, vxnet::Count(in), out, traced);
      if (traced && result >= 0) {
        VX_LOG(VX_LOG_TRACE, "veltrix-lib:2.VxCompute_InOutBuffers  tmpBufferSize = %d\n", result);
        VX_LOG(VX_LOG_TRACE, "veltrix-lib:3.[%s][%d]maxbufferSize = %d, tmpBufferSize = %d\n", who, __LINE__, result,
               result);
      }
    }
  }
  if (traced) VX_LOG(VX_LOG_TRACE, "veltrix-lib:4.[%s][%d]ret = %d\n", who, __LINE__, result);
  return result;
}

}  // namespace

// Codes 8 and 11 are sized here through 3 and 6 by FakeFingerNetMaxPool.
int32_t FakeFingerFW6151NetMaxPool() { return FakeNeed(__func__, 9, true, false); }
int32_t FakeFingerFW6155NetMaxPool() { return FakeNeed(__func__, 10, false, true); }
int32_t FakeFingerFW6158NetMaxPool() { return FakeNeed(__func__, 13, false, false); }
int32_t FakeFingerFW6157NetMaxPool() { return FakeNeed(__func__, 14, false, false); }
int32_t FakeFingerFW6159NetMaxPool() { return FakeNeed(__func__, 16, false, false); }
int32_t FakeFingerFW6122NetMaxPool() { return FakeNeed(__func__, 3, false, false); }
int32_t FakeFingerFW6132NetMaxPool() { return FakeNeed(__func__, 6, false, false); }
int32_t FakeFingerFW6113NetMaxPool() { return FakeNeed(__func__, 12, false, false); }

int32_t FakeFingerNoNetMaxPool() { return 0; }

// ---- start-up --------------------------------------------------------------------------------

namespace {

void InstallBuiltIn(NetFunctionSt* net, const VxNetDef& def, const float* weights, int32_t chipCode,
                    int32_t (*need)()) {
  // The definition's records serve as the layer table, read as one flat run of recordCount x
  // VX_NET_RECORD_VALUES values, with mode 1.
  Install(net, weights, static_cast<uint32_t>(def.weightCount), &def.records[0][0],
          static_cast<uint32_t>(def.recordCount * VX_NET_RECORD_VALUES), 1);
  if (chipCode != -1) (void)VxNetRecallMemroyPool(need());  // the selection goes on either way
}

void InstallSide() {
  // VxNetCfgSideNetSet chooses between two weight sets for the same side model.
  const float* weights = VxNetCfgSideNetSet() != 0 ? kVxSideNetWeights2 : kVxSideNetWeights1;
  InstallBuiltIn(&gNoneFingerNet, kVxSideNet, weights, gNoneFingerChipCode, NoneFingerNetMaxPool);
}

void InstallBack() {
  InstallBuiltIn(&gNoneFingerNet, kVxBackNet, kVxBackNetWeights, gNoneFingerChipCode, NoneFingerNetMaxPool);
}

// The fake-finger net of a chip type (every type the selection calls this for has one).
void InstallFake(int32_t chipType) {
  const VxFakeFingerMember* m = VxNetFakeFingerMember(chipType);
  if (m != nullptr) InstallBuiltIn(&gFakeFingerNet, *m->def, m->weights, gFakeFingerChipCode, FakeFingerNetMaxPool);
}

}  // namespace

void net_select_model_by_chip() {
  // Works from the configured SPI chip type, not from the chip codes net_init_model_v2 stores; any
  // type other than side, back or 12 installs nothing.
  const int32_t chip = VxNetCfgSpiChipType();
  const bool fake = VxNetCfgFakeFingerMode() == 2;
  if (IsSideCode(chip)) {
    // For side chips the fake-finger net goes in before the non-finger net, for back chips after;
    // each install re-sizes the pool when its chip code is set.
    if (fake) InstallFake(chip);
    InstallSide();
  } else if (IsBackCode(chip) || chip == 12) {
    // Type 12 gets the back non-finger net and, in fake mode, the 6113 net.
    InstallBack();
    if (fake) InstallFake(chip);
  }
}

int32_t net_init_model_v2(uint32_t chip) {
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...chip = %d\n", __func__, static_cast<int32_t>(chip));
  // Both codes take the same value; the records themselves are not re-checked here beyond the fit
  // check inside each sizing.
  gFakeFingerChipCode = static_cast<int32_t>(chip);
  gNoneFingerChipCode = static_cast<int32_t>(chip);
  const int32_t code = gNoneFingerChipCode;
  const int32_t noneNeed = IsBackCode(code)   ? NoneFingerBackChipNetMaxPool()
                           : IsSideCode(code) ? NoneFingerSiderChipNetMaxPool()
                                              : -1;
  VX_LOG(VX_LOG_INFO, "veltrix-lib:NoneFinger max memory = %d\n", noneNeed);
  const int32_t fakeNeed = FakeFingerNetMaxPool();
  VX_LOG(VX_LOG_INFO, "veltrix-lib:FakeFinger max memory = %d\n", fakeNeed);
  // Negative sizes (-1 unknown code, -2 overflow) count as 0: none -1 and fake 24408 ask the pool
  // for 24408.
  const int32_t need = std::max({noneNeed, fakeNeed, 0});
  VX_LOG(VX_LOG_INFO, "veltrix-lib:Net max memory = %d\n", need);
  return VxNetRecallMemroyPool(need);
}

void net_deinit_model_v2() {
  // Codes are cleared before records and the pool is released last; afterwards the fixed-chip
  // predictors skip until a record is installed again.
  gFakeFingerChipCode = -1;
  gNoneFingerChipCode = -1;
  gNoneFingerNet = kNoNet;
  gFakeFingerNet = kNoNet;
  VxNetReleaseMemroyPool();
}

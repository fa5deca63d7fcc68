/*
 * Runs the installed non-finger and fake-finger nets on one 8-bit image and writes the winning
 * class. The public entry points pick a model definition by chip code and pass it to Predict or
 * PredictFake. These check the arguments, copy the installed record, check it against the model,
 * take a zeroed float input tensor from the pool and fill it from the image. RunAndClassify then
 * runs the shape pass, which allocates the output, and then the model; it sets the class only when
 * the model used exactly the record's weight count. Every block a run takes is held in a Taken and
 * given back when it goes out of scope, on success and on each later return.
 */
#include "net/vx_net_predict.h"

#include <cstring>

#include "image/vx_alloc.h"
#include "net/vx_net_input.h"
#include "net/vx_net_internal.h"
#include "net/vx_net_models.h"
#include "net/vx_net_records.h"

namespace {

// The mode-3 centre cut is 120 rows by 30 columns, so that tensor is 30 wide and 120 high;
// NoneFingerNeed in vx_net_records.cpp sizes mode 3 with the same 30 x 120.
constexpr int32_t kCutRows = 120, kCutCols = 30;

// Everything one prediction took, given back in reverse order of taking.
struct Taken {
  ST_CnnLayInOut in = vxnet::Shape(0, 0, 0);
  ST_CnnLayInOut out = vxnet::Shape(0, 0, 0);
  uint8_t* cut = nullptr;
  // Release order is the reverse of taking: out (taken by the shape pass) goes first, then in,
  // then the heap crop block; fields still at their defaults reach here unchanged when an earlier
  // step failed.
  ~Taken() {
    vxnet::Release(&out);
    vxnet::Release(&in);
    VxSafeFree(cut);
  }
};

// Fills the input tensor by the record's mode; 0 or the failure code (logged).
int32_t FillInput(const char* who, int32_t mode, const uint8_t* image, int32_t rows, int32_t cols, Taken* t) {
  float* x = t->in.data;
  const int32_t w = t->in.width, h = t->in.height;
  // Mode 2 copies the first w x h image bytes with no resize; Predict has already checked that the
  // image holds that many.
  if (mode == 2) {
    VxNetBytesToFloat(image, static_cast<int64_t>(w) * h, x);
    return 0;
  }
  int32_t ret = 0;
  if (mode == 3) {
    // The crop block is kept in t->cut rather than a local so that ~Taken frees it on the failure
    // returns too.
    t->cut = VxSafeAlloc(kCutRows * kCutCols);
    if (t->cut == nullptr) {
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s[%05d]...malloc outTmp is error!\n", who, __LINE__);
      return -1;
    }
    ret =
        VxImageCenterCrop(image, static_cast<uint16_t>(rows), static_cast<uint16_t>(cols), kCutRows, kCutCols, t->cut);
    // Conversion runs only after a successful crop; a failing crop code falls through to the
    // shared log and is returned as it is.
    if (ret == 0) VxNetBytesToFloat(t->cut, kCutRows * kCutCols, x);
  } else {
    // Any other mode resizes the whole rows x cols image straight into the h x w float tensor.
    ret = input_process_tool_no_finger_resize(image, rows, cols, 0, h, w, x);
  }
  if (ret != 0)
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s[%05d]...input_process_tool_no_finger_resize() is error!\n", who, __LINE__);
  return ret;
}

bool InputsPresent(const char* who, const uint8_t* image, const int32_t* cls) {
  // Both callers return -1 at once on failure, before the class or the score is written.
  if (image == nullptr || cls == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s[%05d].. input variable is empty\n", who, __LINE__);
    return false;
  }
  return true;
}

// A record that does not fit its model is refused before anything is read (-6).
bool RecordFits(const char* who, const NetFunctionSt& net, const VxNetDef& def) {
  if (VxNetRecordFits(net, def)) return true;
  VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s[%05d]...%s() is error!\n", who, __LINE__, def.inferName);
  return false;
}

// Takes the zeroed w x h input tensor from the pool; false (logged) when the pool refuses it.
bool TakeInput(const char* who, int32_t w, int32_t h, Taken* t) {
  // Computed in 64 bits: 30 x 120 x 4 = 14400 fits easily, but a width and height near 32767 give
  // about 4.29e9, past INT32_MAX.
  const int64_t bytes64 = static_cast<int64_t>(w) * h * 4;
  const int32_t bytes = bytes64 > INT32_MAX ? -1 : static_cast<int32_t>(bytes64);  // the pool refuses -1
  int32_t id = -1;
  uint8_t* block = VxNetSafeAlloc(bytes, &id);
  if (block == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s[%05d]...Vx_SafeAlloc_ST_CnnLayInOut() is error!\n", who, __LINE__);
    return false;
  }
  // The tensor keeps the pool id beside the block; width and height narrow to 16 bits, one
  // channel.
  t->in =
      ST_CnnLayInOut{static_cast<int16_t>(w), static_cast<int16_t>(h), 1, id, bytes, reinterpret_cast<float*>(block)};
  std::memset(block, 0, static_cast<size_t>(bytes));
  return true;
}

// The shape pass (allocating the output), the model, and the class when the run consumed the
// record's weight count; the shape pass's or the model's code.
int32_t RunAndClassify(const char* who, const VxNetDef& def, const char* shapeMessage, const NetFunctionSt& net,
                       Taken* t, int32_t* cls) {
  int32_t need = 0;
  // The final argument 1 makes this pass allocate t->out (the sizing in vx_net_records.cpp passes
  // 0), so from here Taken owns the output; need is not used further.
  int32_t ret =
      VxNetModelOutSize(def, &t->in, &t->out, net.layerTable, static_cast<int32_t>(net.layerValueCount), &need, 1);
  if (ret != 0) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s[%05d]...%s() is error!\n", who, __LINE__, shapeMessage);
    return ret;
  }
  int32_t used = 0;
  ret = VxNetModelInfer(def, &t->in, &t->out, net.layerTable, static_cast<int32_t>(net.layerValueCount), net.weights,
                        &used);
  // A model that returns 0 but used a different weight count is logged, leaves *cls as Predict or
  // PredictFake set it (0 or -1), and still gives 0.
  if (ret == 0 && static_cast<uint32_t>(used) == net.weightCount) {
    *cls = Net_Classify_Output(&t->out);
  } else {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s[%05d]...%s() is error!\n", who, __LINE__, def.inferName);
  }
  return ret;
}

int32_t Predict(const char* who, const VxNetDef& def, const uint8_t* image, int32_t rows, int32_t cols, int32_t* cls) {
  if (!InputsPresent(who, image, cls)) return -1;
  // Copied once, so the mode, table and counts checked below are the ones the run uses.
  const NetFunctionSt net = gNoneFingerNet;
  *cls = 0;
  gLastNetRate = 0.0f;
  // A negative mode means no net is installed: result 0 with class 0 and score 0, and nothing
  // taken from the pool.
  if (net.mode < 0) return 0;
  if (!RecordFits(who, net, def)) return -6;
  // The model's own input size is the default; modes 2 and 3 replace it.
  int32_t w = def.inputWidth, h = def.inputHeight;
  if (net.mode == 2) {
    w = static_cast<int16_t>(gNoneFingerNetInputSize[0]);
    h = static_cast<int16_t>(gNoneFingerNetInputSize[1]);
    // The first w x h bytes of the image are read: they must be there.
    if (w < 1 || h < 1 || rows < 1 || cols < 1 || static_cast<int64_t>(w) * h > static_cast<int64_t>(rows) * cols) {
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s[%05d]...Vx_SafeAlloc_ST_CnnLayInOut() is error!\n", who, __LINE__);
      return -2;
    }
  } else if (net.mode == 3) {
    w = kCutCols;
    h = kCutRows;
  }
  // Declared only after every check that returns without taking anything; from here each return
  // releases what t holds.
  Taken t;
  if (!TakeInput(who, w, h, &t)) return -3;
  const int32_t ret = FillInput(who, net.mode, image, rows, cols, &t);
  // A nonzero fill code is returned unchanged, with class and score still 0.
  if (ret != 0) return ret;
  return RunAndClassify(who, def, def.shapeName, net, &t, cls);
}

// A fake-finger predictor: the member's exact image size only, straight or edge-column fill.
int32_t PredictFake(const char* who, int32_t chipCode, const uint8_t* image, int32_t rows, int32_t cols, int32_t* cls) {
  if (!InputsPresent(who, image, cls)) return -1;
  // Every code the public wrappers pass (9, 10, 13, 14, 16, 3, 6, 12) has a member, so this
  // pointer is not null on those paths.
  const VxFakeFingerMember& m = *VxNetFakeFingerMember(chipCode);
  const NetFunctionSt net = gFakeFingerNet;
  gLastNetRate = 0.0f;
  *cls = -1;
  // A size mismatch is not an error: a 176 x 36 image on the 6151 path (196 x 40) returns 0 with
  // class -1.
  if (rows != m.rows || cols != m.cols || net.mode < 0) {
    // Skipped: the caller reads class -1 as "no decision"; say why.
    VX_LOG(VX_LOG_INFO, "veltrix-lib:%s[%05d]...skipped: image %d x %d (rows x cols), net takes %d x %d, mode %d\n",
           who, __LINE__, rows, cols, m.rows, m.cols, net.mode);
    return 0;
  }
  // The record is checked against this member's definition, not against the model of
  // gFakeFingerChipCode.
  if (!RecordFits(who, net, *m.def)) return -6;
  // Here rows and cols equal the member's size, so for 6151 this is 40 x 196 x 4 = 31360 bytes.
  const int32_t bytes = static_cast<int16_t>(cols) * static_cast<int16_t>(rows) * 4;
  if (bytes <= 0) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s[%05d]...Vx_SafeAlloc_ST_CnnLayInOut() is error!\n", who, __LINE__);
    return -2;
  }
  Taken t;
  if (!TakeInput(who, cols, rows, &t)) return -3;
  float* x = t.in.data;
  // Filled row by row so that each row of an edge-column member can be patched right after it is
  // converted.
  for (int32_t r = 0; r < rows; ++r) {
    const uint8_t* line = image + static_cast<size_t>(r) * static_cast<size_t>(cols);
    float* dst = x + static_cast<size_t>(r) * static_cast<size_t>(cols);
    VxNetBytesToFloat(line, cols, dst);
    if (m.edgeColumns) {
      // For 6122, 6132 and 6113 the outer columns take their inner neighbours, scaled by 1/255: a
      // row starting 0, 80 starts 80/255, 80/255.
      dst[0] = static_cast<float>(line[1]) / 255.0f;
      dst[cols - 1] = static_cast<float>(line[cols - 2]) / 255.0f;
    }
  }
  // shapeMessage names the shape pass in the log; 6157 and 6159 carry their own text instead of
  // the definition's.
  return RunAndClassify(who, *m.def, m.shapeMessage, net, &t, cls);
}

}  // namespace

int32_t predict_SiderChip_NoneFinger(const uint8_t* image, int32_t rows, int32_t cols, int32_t* cls) {
  // Each wrapper passes its own name, which every log line of the run carries.
  return Predict(__func__, kVxSideNet, image, rows, cols, cls);
}

int32_t predict_BackChip_NoneFinger(const uint8_t* image, int32_t rows, int32_t cols, int32_t* cls) {
  return Predict(__func__, kVxBackNet, image, rows, cols, cls);
}

int32_t predict_FW6151_FakeFinger(const uint8_t* image, int32_t rows, int32_t cols, int32_t* cls) {
  // The code only selects the member (size, definition, edge columns); the net run is whatever
  // gFakeFingerNet holds.
  return PredictFake(__func__, 9, image, rows, cols, cls);
}
int32_t predict_FW6155_FakeFinger(const uint8_t* image, int32_t rows, int32_t cols, int32_t* cls) {
  return PredictFake(__func__, 10, image, rows, cols, cls);
}
int32_t predict_FW6158_FakeFinger(const uint8_t* image, int32_t rows, int32_t cols, int32_t* cls) {
  return PredictFake(__func__, 13, image, rows, cols, cls);
}
int32_t predict_FW6157_FakeFinger(const uint8_t* image, int32_t rows, int32_t cols, int32_t* cls) {
  return PredictFake(__func__, 14, image, rows, cols, cls);
}
int32_t predict_FW6159_FakeFinger(const uint8_t* image, int32_t rows, int32_t cols, int32_t* cls) {
  return PredictFake(__func__, 16, image, rows, cols, cls);
}
int32_t predict_FW6122_FakeFinger(const uint8_t* image, int32_t rows, int32_t cols, int32_t* cls) {
  return PredictFake(__func__, 3, image, rows, cols, cls);
}
int32_t predict_FW6132_FakeFinger(const uint8_t* image, int32_t rows, int32_t cols, int32_t* cls) {
  return PredictFake(__func__, 6, image, rows, cols, cls);
}
int32_t predict_FW6113_FakeFinger(const uint8_t* image, int32_t rows, int32_t cols, int32_t* cls) {
  return PredictFake(__func__, 12, image, rows, cols, cls);
}

int32_t predict_fakefinger_v2(const uint8_t* image, int32_t rows, int32_t cols, int32_t* cls) {
  switch (gFakeFingerChipCode) {
    case 3:
    // Codes 8 and 11 reuse the 6122 and 6132 wrappers, which look up members 3 and 6, the same
    // members 8 and 11 map to.
    case 8: return predict_FW6122_FakeFinger(image, rows, cols, cls);
    case 6:
    case 11: return predict_FW6132_FakeFinger(image, rows, cols, cls);
    case 9: return predict_FW6151_FakeFinger(image, rows, cols, cls);
    case 10: return predict_FW6155_FakeFinger(image, rows, cols, cls);
    case 12: return predict_FW6113_FakeFinger(image, rows, cols, cls);
    case 13: return predict_FW6158_FakeFinger(image, rows, cols, cls);
    case 14: return predict_FW6157_FakeFinger(image, rows, cols, cls);
    case 16: return predict_FW6159_FakeFinger(image, rows, cols, cls);
    default: return 0;  // no fake-finger net for this code: nothing decided, nothing written
  }
}

int32_t predict_nonefinger_v2(const uint8_t* image, int32_t rows, int32_t cols, int32_t* cls) {
  // Dispatch goes through the model pointer, so the accepted codes are exactly those
  // VxNetNoneFingerModel maps.
  const VxNetDef* def = VxNetNoneFingerModel(gNoneFingerChipCode);
  if (def == &kVxBackNet) return predict_BackChip_NoneFinger(image, rows, cols, cls);
  if (def == &kVxSideNet) return predict_SiderChip_NoneFinger(image, rows, cols, cls);
  // Same -1 as a null argument, but *cls and the score are left untouched.
  return -1;
}

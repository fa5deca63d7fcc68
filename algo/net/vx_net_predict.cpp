#include "net/vx_net_predict.h"

#include <cstring>

#include "image/vx_alloc.h"
#include "net/vx_net_input.h"
#include "net/vx_net_internal.h"
#include "net/vx_net_models.h"
#include "net/vx_net_records.h"

namespace {

constexpr int32_t kCutRows = 120, kCutCols = 30;

// Everything one prediction took, given back in reverse order of taking.
struct Taken {
  ST_CnnLayInOut in = vxnet::Shape(0, 0, 0);
  ST_CnnLayInOut out = vxnet::Shape(0, 0, 0);
  uint8_t* cut = nullptr;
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
  if (mode == 2) {
    VxNetBytesToFloat(image, static_cast<int64_t>(w) * h, x);
    return 0;
  }
  int32_t ret = 0;
  if (mode == 3) {
    t->cut = VxSafeAlloc(kCutRows * kCutCols);
    if (t->cut == nullptr) {
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s[%05d]...malloc outTmp is error!\n", who, __LINE__);
      return -1;
    }
    ret = VxImageCenterCrop(image, static_cast<uint16_t>(rows), static_cast<uint16_t>(cols), kCutRows, kCutCols,
                            t->cut);
    if (ret == 0) VxNetBytesToFloat(t->cut, kCutRows * kCutCols, x);
  } else {
    ret = input_process_tool_no_finger_resize(image, rows, cols, 0, h, w, x);
  }
  if (ret != 0)
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s[%05d]...input_process_tool_no_finger_resize() is error!\n", who, __LINE__);
  return ret;
}

int32_t Predict(const char* who, const VxNetDef& def, const uint8_t* image, int32_t rows, int32_t cols,
                int32_t* cls) {
  if (image == nullptr || cls == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s[%05d].. input variable is empty\n", who, __LINE__);
    return -1;
  }
  const NetFunctionSt net = gNoneFingerNet;
  *cls = 0;
  gLastNetRate = 0.0f;
  if (net.mode < 0) return 0;
  if (!VxNetRecordFits(net, def)) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s[%05d]...%s() is error!\n", who, __LINE__, def.inferName);
    return -6;
  }
  int32_t w = def.inputWidth, h = def.inputHeight;
  if (net.mode == 2) {
    w = static_cast<int16_t>(gNoneFingerNetInputSize[0]);
    h = static_cast<int16_t>(gNoneFingerNetInputSize[1]);
    // The first w x h bytes of the image are read: they must be there.
    if (w < 1 || h < 1 || rows < 1 || cols < 1 ||
        static_cast<int64_t>(w) * h > static_cast<int64_t>(rows) * cols) {
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s[%05d]...Vx_SafeAlloc_ST_CnnLayInOut() is error!\n", who, __LINE__);
      return -2;
    }
  } else if (net.mode == 3) {
    w = kCutCols;
    h = kCutRows;
  }
  Taken t;
  const int64_t bytes64 = static_cast<int64_t>(w) * h * 4;
  const int32_t bytes = bytes64 > INT32_MAX ? -1 : static_cast<int32_t>(bytes64);  // the pool refuses -1
  int32_t id = -1;
  uint8_t* block = VxNetSafeAlloc(bytes, &id);
  if (block == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s[%05d]...Vx_SafeAlloc_ST_CnnLayInOut() is error!\n", who, __LINE__);
    return -3;
  }
  t.in = ST_CnnLayInOut{static_cast<int16_t>(w), static_cast<int16_t>(h), 1, id, bytes,
                        reinterpret_cast<float*>(block)};
  std::memset(block, 0, static_cast<size_t>(bytes));
  int32_t ret = FillInput(who, net.mode, image, rows, cols, &t);
  if (ret != 0) return ret;
  int32_t need = 0;
  ret = VxNetModelOutSize(def, &t.in, &t.out, net.layerTable, static_cast<int32_t>(net.layerValueCount), &need, 1);
  if (ret != 0) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s[%05d]...%s() is error!\n", who, __LINE__, def.shapeName);
    return ret;
  }
  int32_t used = 0;
  ret = VxNetModelInfer(def, &t.in, &t.out, net.layerTable, static_cast<int32_t>(net.layerValueCount), net.weights,
                        &used);
  if (ret == 0 && static_cast<uint32_t>(used) == net.weightCount) {
    *cls = Net_Classify_Output(&t.out);
  } else {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s[%05d]...%s() is error!\n", who, __LINE__, def.inferName);
  }
  return ret;
}

}  // namespace

int32_t predict_SiderChip_NoneFinger(const uint8_t* image, int32_t rows, int32_t cols, int32_t* cls) {
  return Predict(__func__, kVxSideNet, image, rows, cols, cls);
}

int32_t predict_BackChip_NoneFinger(const uint8_t* image, int32_t rows, int32_t cols, int32_t* cls) {
  return Predict(__func__, kVxBackNet, image, rows, cols, cls);
}

int32_t predict_nonefinger_v2(const uint8_t* image, int32_t rows, int32_t cols, int32_t* cls) {
  const VxNetDef* def = VxNetNoneFingerModel(gNoneFingerChipCode);
  if (def == &kVxBackNet) return predict_BackChip_NoneFinger(image, rows, cols, cls);
  if (def == &kVxSideNet) return predict_SiderChip_NoneFinger(image, rows, cols, cls);
  return -1;
}

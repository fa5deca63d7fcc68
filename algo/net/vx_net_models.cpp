// The network runner: a pre-pass over the step list for the working tensor, then every step in
// place in that tensor, the first reading the caller's input and the last writing the caller's
// output.
#include <cstring>

#include "net/vx_net_internal.h"
#include "net/vx_net_models.h"

static_assert(sizeof(kVxSideNetSteps) / sizeof(kVxSideNetSteps[0]) == 16);
static_assert(sizeof(kVxTwoStemSteps) / sizeof(kVxTwoStemSteps[0]) == 16);
static_assert(sizeof(kVxOneStemSteps) / sizeof(kVxOneStemSteps[0]) == 15);
static_assert(sizeof(kVxThreeStemSteps) / sizeof(kVxThreeStemSteps[0]) == 17);
static_assert(sizeof(kVx6155Steps) / sizeof(kVx6155Steps[0]) == 17);
static_assert(sizeof(kVx6113Steps) / sizeof(kVx6113Steps[0]) == 16);

namespace {

constexpr int32_t kMaxRecords = 64;

// The records the model reads, copied out of the i16 table.
struct Records {
  NetLayerParam r[kMaxRecords];
  Records(const VxNetDef& def, const int16_t* table) {
    std::memcpy(r, table, sizeof(NetLayerParam) * static_cast<size_t>(std::min(def.recordCount, kMaxRecords)));
  }
  const NetLayerParam* at(int16_t index) const { return index >= 0 && index < kMaxRecords ? &r[index] : nullptr; }
};

struct Walk {
  int32_t work = 0;     // T: largest output of the steps walked but the net's last
  int32_t scratch = 0;  // S: largest scratch of the steps walked
  ST_CnnLayInOut last = vxnet::Shape(0, 0, 0);
  // What the layers of the steps walked consume, and whether each reads the channels it is given
  // and every step gives a shape that is not empty (the model function would then consume exactly
  // `floats` in a run that succeeds).
  int64_t floats = 0;
  bool chained = true;
};

// The weight stream of the steps walked, from the records and the shapes they are given.
class Consumption {
 public:
  explicit Consumption(Walk* walk) : walk_(walk) {}

  // A convolution given `channels`; its output channels (0 when it cannot take them).
  int32_t Conv(const NetLayerParam& r, int32_t channels) {
    if (r.in_channels != channels || r.out_channels < 1 || r.groups < 1 || r.in_channels % r.groups != 0 ||
        r.kernel_h < 1 || r.kernel_w < 1)
      return Broken();
    Add(static_cast<int64_t>(r.out_channels) * (r.in_channels / r.groups) * r.kernel_h * r.kernel_w + Bias(r));
    return r.out_channels;
  }
  // A fully connected layer given `inputs` values; its outputs (0 when it cannot take them).
  int32_t Linear(const NetLayerParam& r, int64_t inputs) {
    if (r.in_channels != inputs || r.out_channels < 1) return Broken();
    Add(static_cast<int64_t>(r.out_channels) * r.in_channels + Bias(r));
    return r.out_channels;
  }
  void Norm(int32_t channels) { Add(3 * static_cast<int64_t>(channels)); }
  // Primary and cheap convolutions, each with its batch norm; the concatenation's channels.
  int32_t Ghost(const NetLayerParam* r, int32_t channels) {
    const int32_t a = Conv(r[0], channels);
    Norm(a);
    const int32_t b = Conv(r[1], a);
    Norm(b);
    return a + b;
  }
  // Ghost module, [strided depthwise convolution and its batch norm,] the SE layer's two fully
  // connected layers (its gate must give the channels back), Ghost module v1.
  int32_t Bottleneck(const NetLayerParam* r, bool strided, int32_t channels) {
    int32_t c = Ghost(r, channels);
    if (strided) {
      c = Conv(r[2], c);
      Norm(c);
    }
    const NetLayerParam* se = r + (strided ? 3 : 2);
    const int32_t squeezed = Linear(se[1], static_cast<int64_t>(se[0].kernel_h) * se[0].kernel_w * c);
    if (Linear(se[2], squeezed) != c) Broken();
    return Ghost(se + 3, c);
  }
  // A step's output shape must not be empty.
  void Shape(const ST_CnnLayInOut& t) {
    if (t.width < 1 || t.height < 1 || t.channels < 1) Broken();
  }

 private:
  static int32_t Bias(const NetLayerParam& r) { return r.flag != 0 ? r.out_channels : 0; }
  // Saturates far above any weight count: no sum of records can wrap.
  void Add(int64_t n) { walk_->floats = std::min<int64_t>(walk_->floats + std::max<int64_t>(n, 0), int64_t{1} << 40); }
  int32_t Broken() {
    walk_->chained = false;
    return 0;
  }
  Walk* walk_;
};

// The weights of one step whose shape operation succeeded on `in` and gave `out`.
void Account(const VxNetStep& step, const NetLayerParam* rec, const ST_CnnLayInOut& in, const ST_CnnLayInOut& out,
             Walk* walk) {
  Consumption c(walk);
  switch (step.op) {
    case VX_NET_CONV: c.Conv(*rec, in.channels); break;
    case VX_NET_BATCHNORM2D:
    case VX_NET_BATCHNORM1D: c.Norm(in.channels); break;
    case VX_NET_BOTTLENECK: c.Bottleneck(rec, false, in.channels); break;
    case VX_NET_BOTTLENECK_V1: c.Bottleneck(rec, true, in.channels); break;
    case VX_NET_LINEAR: c.Linear(*rec, vxnet::Count(in)); break;
    case VX_NET_LEAKYRELU:
    case VX_NET_MAXPOOL: break;  // no weights
  }
  c.Shape(out);
}

// Shapes of the first `steps` steps, with the same checks as the layers' own shape passes.
int32_t WalkShapes(const VxNetDef& def, const Records& recs, const ST_CnnLayInOut& in, int32_t steps, const char* name,
                   bool trace, Walk* walk) {
  ST_CnnLayInOut cur = vxnet::Shape(in.width, in.height, in.channels);
  for (int32_t i = 0; i < steps; ++i) {
    const VxNetStep& step = def.steps[i];
    const NetLayerParam* rec = recs.at(step.record);
    ST_CnnLayInOut next = cur;
    int32_t bytes = 0, ret = 0;
    switch (step.op) {
      case VX_NET_CONV:
        if ((ret = Net_Conv2d_OutSize_Infer(&cur, &next, rec, 0, &bytes, 0)) != 0)
          VX_NET_FAIL(name, Net_Conv2d_OutSize_Infer, ret);
        break;
      case VX_NET_BOTTLENECK:
        if ((ret = Net_GhostBottleneck_OutSize_Infer(&cur, &next, rec, 0, &bytes)) != 0)
          VX_NET_FAIL(name, Net_GhostBottleneck_OutSize_Infer, ret);
        break;
      case VX_NET_BOTTLENECK_V1:
        if ((ret = Net_GhostBottleneck_v1_OutSize_Infer(&cur, &next, rec, 0, &bytes)) != 0)
          VX_NET_FAIL(name, Net_GhostBottleneck_v1_OutSize_Infer, ret);
        break;
      case VX_NET_MAXPOOL:
        if ((ret = Net_MaxPool2d_OutSize_Infer(&cur, &next, rec, 0, &bytes, 0)) != 0)
          VX_NET_FAIL(name, Net_MaxPool2d_OutSize_Infer, ret);
        break;
      case VX_NET_LINEAR:
        if ((ret = Net_Linear_OutSize_Infer(&cur, &next, rec, 0, &bytes, 0)) != 0)
          VX_NET_FAIL(name, Net_Linear_OutSize_Infer, ret);
        break;
      case VX_NET_BATCHNORM2D:
      case VX_NET_LEAKYRELU:
      case VX_NET_BATCHNORM1D: break;  // the shape stays, no scratch
    }
    if (ret != 0) return ret;
    Account(step, rec, cur, next, walk);
    if (i < def.stepCount - 1) walk->work = std::max(walk->work, vxnet::TensorBytes(next));
    walk->scratch = std::max(walk->scratch, bytes);
    if (trace && step.trace != nullptr)
      VX_LOG(VX_LOG_TRACE, step.trace, name, __LINE__, bytes, walk->work, walk->scratch);
    cur = next;
  }
  walk->last = cur;
  return 0;
}

// Runs one step from `in` into `out`; logs a failure under the model's name.
int32_t RunStep(const char* name, const VxNetStep& step, const NetLayerParam* rec, const ST_CnnLayInOut* in,
                ST_CnnLayInOut* out, const float* w, int32_t* u) {
  int32_t ret = 0;
#define VX_NET_CASE(tag, op)                                                \
  case tag:                                                                 \
    if ((ret = op(in, out, rec, 0, w, u)) != 0) VX_NET_FAIL(name, op, ret); \
    break;
  switch (step.op) {
    VX_NET_CASE(VX_NET_CONV, Net_Conv2d_Infer)
    VX_NET_CASE(VX_NET_BATCHNORM2D, Net_BatchNorm2d_Infer)
    VX_NET_CASE(VX_NET_LEAKYRELU, Net_LeakyReLU_Infer)
    VX_NET_CASE(VX_NET_BOTTLENECK, Net_GhostBottleneck_Infer)
    VX_NET_CASE(VX_NET_BOTTLENECK_V1, Net_GhostBottleneck_v1_Infer)
    VX_NET_CASE(VX_NET_MAXPOOL, Net_MaxPool2d_Infer)
    VX_NET_CASE(VX_NET_LINEAR, Net_Linear_Infer)
    VX_NET_CASE(VX_NET_BATCHNORM1D, Net_BatchNorm1d_Infer)
  }
#undef VX_NET_CASE
  return ret;
}

}  // namespace

int32_t VxNetModelInfer(const VxNetDef& def, const ST_CnnLayInOut* in, ST_CnnLayInOut* out, const int16_t* table,
                        int32_t /*tableCount*/, const float* weights, int32_t* used) {
  const char* name = def.inferName;
  ST_CnnLayInOut work;
  Vx_Init_ST_CnnLayInOut(&work);
  if (table == nullptr) {
    // Every net starts with a convolution: its shape is the first thing that needs a record.
    VX_NET_FAIL(name, Net_Conv2d_OutSize_Infer, -1);
    return -1;
  }
  const Records recs(def, table);
  Walk walk;
  int32_t ret = WalkShapes(def, recs, *in, def.stepCount - 1, name, false, &walk);
  if (ret != 0) return ret;
  if ((ret = VxSafeAllocCnnInOut(&work, walk.work)) != 0) {
    VX_NET_FAIL(name, VxSafeAllocCnnInOut, ret);
    return ret;
  }
  const float* cursor = weights;
  for (int32_t i = 0; i < def.stepCount && ret == 0; ++i) {
    const ST_CnnLayInOut src = i == 0 ? *in : work;  // every later step runs in place
    ST_CnnLayInOut* dst = i == def.stepCount - 1 ? out : &work;
    int32_t u = 0;
    ret = RunStep(name, def.steps[i], recs.at(def.steps[i].record), &src, dst, cursor, &u);
    if (ret == 0) cursor += u;
  }
  if (ret == 0) {
    *used = static_cast<int32_t>(cursor - weights);
    VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s, len = %d\n", name, *used);
  }
  Vx_Free_ST_CnnLayInOut(&work);
  return ret;
}

int64_t VxNetModelTableWeights(const VxNetDef& def, const int16_t* table) {
  if (table == nullptr) return -1;
  const Records recs(def, table);
  Walk walk;
  const int32_t ret = WalkShapes(def, recs, vxnet::Shape(def.inputWidth, def.inputHeight, 1), def.stepCount,
                                 def.shapeName, false, &walk);
  if (ret != 0) return ret;
  return walk.chained ? walk.floats : -2;
}

namespace {

int32_t ModelOutSize(const VxNetDef& def, const ST_CnnLayInOut* in, ST_CnnLayInOut* out, const int16_t* table,
                     int32_t* bytes, int32_t allocate) {
  const char* name = def.shapeName;
  if (out == nullptr || table == nullptr || bytes == nullptr) {
    VX_NET_BAD_ARGS(name);
    return -1;
  }
  const Records recs(def, table);
  Walk walk;
  int32_t ret = WalkShapes(def, recs, *in, def.stepCount, name, def.summaryTrace != nullptr, &walk);
  if (ret != 0) return ret;
  out->width = 1;
  out->height = 1;
  out->channels = walk.last.channels;
  *bytes = vxnet::Bytes32(static_cast<int64_t>(walk.work) + walk.scratch);
  if (def.summaryTrace != nullptr)
    VX_LOG(VX_LOG_TRACE, def.summaryTrace, name, __LINE__, *bytes, walk.work, walk.scratch);
  if (allocate != 0 && (ret = Vx_SafeAlloc_ST_CnnLayInOut(out)) != 0) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s[%05d]...Vx_SafeAlloc_ST_CnnLayInOut(),ret = %d;\n", name, __LINE__, ret);
    return ret;
  }
  return 0;
}

}  // namespace

int32_t VxNetModelOutSize(const VxNetDef& def, const ST_CnnLayInOut* in, ST_CnnLayInOut* out, const int16_t* table,
                          int32_t /*tableCount*/, int32_t* bytes, int32_t allocate) {
  const int32_t ret = ModelOutSize(def, in, out, table, bytes, allocate);
  if (def.statusTrace != nullptr) VX_LOG(VX_LOG_TRACE, def.statusTrace, def.shapeName, __LINE__, ret);
  return ret;
}

// ---- the named nets --------------------------------------------------------------------------

#define VX_NET_MODEL(infer, shape, def)                                                                  \
  int32_t infer(const ST_CnnLayInOut* in, ST_CnnLayInOut* out, const int16_t* table, int32_t tableCount, \
                const float* weights, int32_t* used) {                                                   \
    return VxNetModelInfer(def, in, out, table, tableCount, weights, used);                              \
  }                                                                                                      \
  int32_t shape(const ST_CnnLayInOut* in, ST_CnnLayInOut* out, const int16_t* table, int32_t tableCount, \
                int32_t* bytes, int32_t allocate) {                                                      \
    return VxNetModelOutSize(def, in, out, table, tableCount, bytes, allocate);                          \
  }

VX_NET_MODEL(Net_Ghostnet_504kflops_SiderFinger_Infer, Net_Ghostnet_504kflops_SiderFinger_OutSize_Infer, kVxSideNet)
VX_NET_MODEL(Net_Ghostnet_504kflops_Infer, Net_Ghostnet_504kflops_OutSize_Infer, kVxBackNet)
VX_NET_MODEL(Net_Ghostnet_504kflops_fake_Infer, Net_Ghostnet_504kflops_fake_OutSize_Infer, kVx6151Net)
VX_NET_MODEL(Net_Ghostnet_504kflops_6157fake_Infer, Net_Ghostnet_504kflops_6157fake_OutSize_Infer, kVx6157Net)
VX_NET_MODEL(Net_Ghostnet_504kflops_6158fake_Infer, Net_Ghostnet_504kflops_6158fake_OutSize_Infer, kVx6158Net)
VX_NET_MODEL(Net_Ghostnet_504kflops_6159fake_Infer, Net_Ghostnet_504kflops_6159fake_OutSize_Infer, kVx6159Net)
VX_NET_MODEL(Net_Ghostnet_504kflops_6122fake_Infer, Net_Ghostnet_504kflops_6122fake_OutSize_Infer, kVx6122Net)
VX_NET_MODEL(Net_Ghostnet_504kflops_6132fake_Infer, Net_Ghostnet_504kflops_6132fake_OutSize_Infer, kVx6132Net)
VX_NET_MODEL(Net_Ghostnet_504kflops_fake_6155_Infer, Net_Ghostnet_504kflops_fake_6155_OutSize_Infer, kVx6155Net)
VX_NET_MODEL(Net_Ghostnet_228kflops_6113fake_Infer, Net_Ghostnet_228kflops_6113fake_OutSize_Infer, kVx6113Net)

#undef VX_NET_MODEL

// The classifier networks as constant data: each net's layer table (records of twelve i16 values)
// and its step list (operation + fixed record index), with the names and traces its two
// operations log under.
//
// This header depends on nothing else in the library (no log, no allocator, no engine types), so
// that a build-time weight generator and the tests compile the very same description. A net is
// run by the one runner in vx_net_models.cpp; a further net of an existing sequence is added here
// as data.
//
// Record fields, in order: in_channels, kernel_h, kernel_w, out_channels, stride_h, stride_w,
// dilation_h, dilation_w, pad_h, pad_w, groups, flag.
#pragma once

#include <cstdint>

enum VxNetOp : uint8_t {
  VX_NET_CONV,           // Net_Conv2d_Infer, one record
  VX_NET_BATCHNORM2D,    // Net_BatchNorm2d_Infer, no record
  VX_NET_LEAKYRELU,      // Net_LeakyReLU_Infer, no record
  VX_NET_BOTTLENECK,     // Net_GhostBottleneck_Infer, seven records
  VX_NET_BOTTLENECK_V1,  // Net_GhostBottleneck_v1_Infer, eight records
  VX_NET_MAXPOOL,        // Net_MaxPool2d_Infer, one record
  VX_NET_LINEAR,         // Net_Linear_Infer, one record
  VX_NET_BATCHNORM1D,    // Net_BatchNorm1d_Infer, no record
};

inline constexpr int32_t VX_NET_RECORD_VALUES = 12;

// One step of a net: the operation, the index of its first record (-1 for operations without
// one) and, for a traced shape pass, the progress line it logs after the step (null: none).
struct VxNetStep {
  VxNetOp op;
  int16_t record;
  const char* trace;
};

struct VxNetDef {
  const char* inferName;   // the model function's name, logged by it
  const char* shapeName;   // the shape pass's name, logged by it
  const int16_t (*records)[VX_NET_RECORD_VALUES];
  int32_t recordCount;     // the records the model reads (its highest index + 1)
  const VxNetStep* steps;
  int32_t stepCount;
  int32_t weightCount;     // floats one run consumes
  int16_t inputWidth;      // default input, one channel
  int16_t inputHeight;
  const char* summaryTrace;  // the traced shape pass's closing line (null: untraced)
};

// ---- shared record groups --------------------------------------------------------------------

#define VX_NET_REC_GHOST_BOTTLENECK                                                             \
  {8, 1, 1, 2, 1, 1, 1, 1, 0, 0, 1, 0},        /* Ghost module, primary 1 x 1 */               \
      {2, 3, 3, 2, 1, 1, 1, 1, 1, 1, 2, 0},    /* Ghost module, cheap depthwise 3 x 3 */       \
      {-1, 1, 1, -1, 0, 0, 1, 1, 0, 0, 1, 0},  /* SE, pooling to 1 x 1 */                      \
      {4, 0, 0, 2, 0, 0, 1, 1, 0, 0, 1, 0},    /* SE, first linear */                          \
      {2, 0, 0, 4, 0, 0, 1, 1, 0, 0, 1, 0},    /* SE, second linear */                         \
      {4, 1, 1, 4, 1, 1, 1, 1, 0, 0, 1, 0},    /* Ghost module v1, primary 1 x 1 */            \
      {4, 3, 3, 4, 1, 1, 1, 1, 1, 1, 4, 0}     /* Ghost module v1, cheap depthwise 3 x 3 */

#define VX_NET_REC_GHOST_BOTTLENECK_V1                                                          \
  {8, 1, 1, 2, 1, 1, 1, 1, 0, 0, 1, 0},        /* Ghost module, primary 1 x 1 */               \
      {2, 3, 3, 2, 1, 1, 1, 1, 1, 1, 2, 0},    /* Ghost module, cheap depthwise 3 x 3 */       \
      {4, 3, 3, 4, 2, 2, 1, 1, 1, 1, 4, 0},    /* depthwise 3 x 3, stride 2 */                 \
      {-1, 1, 1, -1, 0, 0, 1, 1, 0, 0, 1, 0},  /* SE, pooling to 1 x 1 */                      \
      {4, 0, 0, 2, 0, 0, 1, 1, 0, 0, 1, 0},    /* SE, first linear */                          \
      {2, 0, 0, 4, 0, 0, 1, 1, 0, 0, 1, 0},    /* SE, second linear */                         \
      {4, 1, 1, 4, 1, 1, 1, 1, 0, 0, 1, 0},    /* Ghost module v1, primary 1 x 1 */            \
      {4, 3, 3, 4, 1, 1, 1, 1, 1, 1, 4, 0}     /* Ghost module v1, cheap depthwise 3 x 3 */

#define VX_NET_REC_HEAD                                                                         \
  {200, 0, 0, 50, 0, 0, 1, 1, 0, 0, 1, 1}, /* head linear 1, bias */                           \
      {50, 0, 0, 20, 0, 0, 1, 1, 0, 0, 1, 1}, /* head linear 2, bias */                        \
      {20, 0, 0, 2, 0, 0, 1, 1, 0, 0, 1, 1}   /* output linear, bias */

// ---- side-mounted non-finger net: 40 x 120 in, two stems -------------------------------------

inline constexpr int16_t kVxSideNetRecords[29][VX_NET_RECORD_VALUES] = {
    {1, 5, 3, 4, 3, 1, 1, 1, 1, 1, 1, 0},  // stem 1: 5 x 3, stride 3 x 1, padding 1
    {4, 1, 1, 8, 1, 1, 1, 1, 0, 0, 1, 0},  // stem 2: 1 x 1
    VX_NET_REC_GHOST_BOTTLENECK,           // 2-8
    VX_NET_REC_GHOST_BOTTLENECK_V1,        // 9-16
    VX_NET_REC_GHOST_BOTTLENECK_V1,        // 17-24
    {-1, 2, 2, -1, 2, 2, 1, 1, 0, 0, 1, 0},  // max pool 2 x 2, stride 2
    VX_NET_REC_HEAD,                       // 26-28
};

// ---- back-mounted non-finger net: 40 x 40 in, one stem ---------------------------------------

inline constexpr int16_t kVxBackNetRecords[28][VX_NET_RECORD_VALUES] = {
    {1, 3, 3, 8, 1, 1, 1, 1, 1, 1, 1, 0},  // stem: 3 x 3, padding 1
    VX_NET_REC_GHOST_BOTTLENECK,           // 1-7
    VX_NET_REC_GHOST_BOTTLENECK_V1,        // 8-15
    VX_NET_REC_GHOST_BOTTLENECK_V1,        // 16-23
    {-1, 1, 2, -1, 2, 2, 1, 1, 0, 0, 1, 0},  // max pool 1 x 2 (rows x columns), stride 2
    VX_NET_REC_HEAD,                       // 25-27
};

// ---- 6151 fake-finger net: 40 x 196 in, two dilated stems ------------------------------------

inline constexpr int16_t kVx6151NetRecords[29][VX_NET_RECORD_VALUES] = {
    {1, 5, 3, 4, 2, 1, 4, 1, 0, 1, 1, 1},  // stem 1: 5 x 3, stride 2 x 1, dilation 4 x 1, bias
    {4, 5, 3, 8, 2, 1, 3, 1, 1, 1, 1, 0},  // stem 2: 5 x 3, stride 2 x 1, dilation 3 x 1
    VX_NET_REC_GHOST_BOTTLENECK,           // 2-8
    VX_NET_REC_GHOST_BOTTLENECK_V1,        // 9-16
    VX_NET_REC_GHOST_BOTTLENECK_V1,        // 17-24
    {-1, 2, 2, -1, 2, 2, 1, 1, 0, 0, 1, 0},  // max pool 2 x 2, stride 2
    VX_NET_REC_HEAD,                       // 26-28
};

#undef VX_NET_REC_GHOST_BOTTLENECK
#undef VX_NET_REC_GHOST_BOTTLENECK_V1
#undef VX_NET_REC_HEAD

// ---- step lists ------------------------------------------------------------------------------

#define VX_NET_TRACE(n, op)                                                                     \
  "veltrix-lib:" #n ".[%s][%d]" #op " buferSize = %d, max_net_need_buff = %d, maxbuffSize = %d\n"

// Two stems (side net, 6151 and the other two-stem fake-finger nets). The side net's shape pass
// logs the progress lines; the others share the steps without them.
#define VX_NET_TWO_STEM_STEPS(t1, t2, t3, t4, t5, t6, t7, t8, t9)                               \
  {VX_NET_CONV, 0, t1}, {VX_NET_CONV, 1, t2}, {VX_NET_BATCHNORM2D, -1, nullptr},               \
      {VX_NET_LEAKYRELU, -1, nullptr}, {VX_NET_BOTTLENECK, 2, t3},                             \
      {VX_NET_BOTTLENECK_V1, 9, t4}, {VX_NET_BOTTLENECK_V1, 17, t5},                           \
      {VX_NET_LEAKYRELU, -1, nullptr}, {VX_NET_MAXPOOL, 25, t6}, {VX_NET_LINEAR, 26, t7},      \
      {VX_NET_BATCHNORM1D, -1, nullptr}, {VX_NET_LEAKYRELU, -1, nullptr},                      \
      {VX_NET_LINEAR, 27, t8}, {VX_NET_BATCHNORM1D, -1, nullptr},                              \
      {VX_NET_LEAKYRELU, -1, nullptr}, {VX_NET_LINEAR, 28, t9}

inline constexpr VxNetStep kVxSideNetSteps[] = {VX_NET_TWO_STEM_STEPS(
    VX_NET_TRACE(1, Net_Conv2d_OutSize_Infer), VX_NET_TRACE(2, Net_Conv2d_OutSize_Infer),
    VX_NET_TRACE(3, Net_GhostBottleneck_OutSize_Infer),
    VX_NET_TRACE(4, Net_GhostBottleneck_v1_OutSize_Infer),
    VX_NET_TRACE(5, Net_GhostBottleneck_v1_OutSize_Infer), VX_NET_TRACE(6, Net_MaxPool2d_OutSize_Infer),
    VX_NET_TRACE(7, Net_Linear_OutSize_Infer), VX_NET_TRACE(8, Net_Linear_OutSize_Infer),
    VX_NET_TRACE(9, Net_Linear_OutSize_Infer))};

inline constexpr VxNetStep kVxTwoStemSteps[] = {VX_NET_TWO_STEM_STEPS(
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)};

// One stem (back net).
inline constexpr VxNetStep kVxOneStemSteps[] = {
    {VX_NET_CONV, 0, nullptr},          {VX_NET_BATCHNORM2D, -1, nullptr},
    {VX_NET_LEAKYRELU, -1, nullptr},    {VX_NET_BOTTLENECK, 1, nullptr},
    {VX_NET_BOTTLENECK_V1, 8, nullptr}, {VX_NET_BOTTLENECK_V1, 16, nullptr},
    {VX_NET_LEAKYRELU, -1, nullptr},    {VX_NET_MAXPOOL, 24, nullptr},
    {VX_NET_LINEAR, 25, nullptr},       {VX_NET_BATCHNORM1D, -1, nullptr},
    {VX_NET_LEAKYRELU, -1, nullptr},    {VX_NET_LINEAR, 26, nullptr},
    {VX_NET_BATCHNORM1D, -1, nullptr},  {VX_NET_LEAKYRELU, -1, nullptr},
    {VX_NET_LINEAR, 27, nullptr},
};

#undef VX_NET_TWO_STEM_STEPS
#undef VX_NET_TRACE

// ---- the nets --------------------------------------------------------------------------------

inline constexpr VxNetDef kVxSideNet = {
    "Net_Ghostnet_504kflops_SiderFinger_Infer", "Net_Ghostnet_504kflops_SiderFinger_OutSize_Infer",
    kVxSideNetRecords, 29, kVxSideNetSteps, 16, 11948, 40, 120,
    "veltrix-lib:10.[%s][%d]retBufSize = %d, buferSize = %d, maxbuffSize = %d\n"};

inline constexpr VxNetDef kVxBackNet = {
    "Net_Ghostnet_504kflops_Infer", "Net_Ghostnet_504kflops_OutSize_Infer",
    kVxBackNetRecords, 28, kVxOneStemSteps, 15, 11928, 40, 40, nullptr};

inline constexpr VxNetDef kVx6151Net = {
    "Net_Ghostnet_504kflops_fake_Infer", "Net_Ghostnet_504kflops_fake_OutSize_Infer",
    kVx6151NetRecords, 29, kVxTwoStemSteps, 16, 12400, 40, 196, nullptr};

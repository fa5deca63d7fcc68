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
  const char* inferName;  // the model function's name, logged by it
  const char* shapeName;  // the shape pass's name, logged by it
  const int16_t (*records)[VX_NET_RECORD_VALUES];
  int32_t recordCount;  // the records the model reads (its highest index + 1)
  const VxNetStep* steps;
  int32_t stepCount;
  int32_t weightCount;  // floats one run consumes
  int16_t inputWidth;   // default input, one channel
  int16_t inputHeight;
  const char* summaryTrace;           // the traced shape pass's closing line (null: untraced)
  const char* statusTrace = nullptr;  // a line with the shape pass's status, on every path (null: none)
};

// ---- shared record groups --------------------------------------------------------------------

#define VX_NET_REC_GHOST_BOTTLENECK                                                     \
  {8, 1, 1, 2, 1, 1, 1, 1, 0, 0, 1, 0},       /* Ghost module, primary 1 x 1 */         \
      {2, 3, 3, 2, 1, 1, 1, 1, 1, 1, 2, 0},   /* Ghost module, cheap depthwise 3 x 3 */ \
      {-1, 1, 1, -1, 0, 0, 1, 1, 0, 0, 1, 0}, /* SE, pooling to 1 x 1 */                \
      {4, 0, 0, 2, 0, 0, 1, 1, 0, 0, 1, 0},   /* SE, first linear */                    \
      {2, 0, 0, 4, 0, 0, 1, 1, 0, 0, 1, 0},   /* SE, second linear */                   \
      {4, 1, 1, 4, 1, 1, 1, 1, 0, 0, 1, 0},   /* Ghost module v1, primary 1 x 1 */      \
  {                                                                                     \
    4, 3, 3, 4, 1, 1, 1, 1, 1, 1, 4, 0                                                  \
  } /* Ghost module v1, cheap depthwise 3 x 3 */

#define VX_NET_REC_GHOST_BOTTLENECK_V1                                                  \
  {8, 1, 1, 2, 1, 1, 1, 1, 0, 0, 1, 0},       /* Ghost module, primary 1 x 1 */         \
      {2, 3, 3, 2, 1, 1, 1, 1, 1, 1, 2, 0},   /* Ghost module, cheap depthwise 3 x 3 */ \
      {4, 3, 3, 4, 2, 2, 1, 1, 1, 1, 4, 0},   /* depthwise 3 x 3, stride 2 */           \
      {-1, 1, 1, -1, 0, 0, 1, 1, 0, 0, 1, 0}, /* SE, pooling to 1 x 1 */                \
      {4, 0, 0, 2, 0, 0, 1, 1, 0, 0, 1, 0},   /* SE, first linear */                    \
      {2, 0, 0, 4, 0, 0, 1, 1, 0, 0, 1, 0},   /* SE, second linear */                   \
      {4, 1, 1, 4, 1, 1, 1, 1, 0, 0, 1, 0},   /* Ghost module v1, primary 1 x 1 */      \
  {                                                                                     \
    4, 3, 3, 4, 1, 1, 1, 1, 1, 1, 4, 0                                                  \
  } /* Ghost module v1, cheap depthwise 3 x 3 */

#define VX_NET_REC_HEAD                                                 \
  {200, 0, 0, 50, 0, 0, 1, 1, 0, 0, 1, 1},    /* head linear 1, bias */ \
      {50, 0, 0, 20, 0, 0, 1, 1, 0, 0, 1, 1}, /* head linear 2, bias */ \
  {                                                                     \
    20, 0, 0, 2, 0, 0, 1, 1, 0, 0, 1, 1                                 \
  } /* output linear, bias */

// ---- side-mounted non-finger net: 40 x 120 in, two stems -------------------------------------

inline constexpr int16_t kVxSideNetRecords[29][VX_NET_RECORD_VALUES] = {
    {1, 5, 3, 4, 3, 1, 1, 1, 1, 1, 1, 0},    // stem 1: 5 x 3, stride 3 x 1, padding 1
    {4, 1, 1, 8, 1, 1, 1, 1, 0, 0, 1, 0},    // stem 2: 1 x 1
    VX_NET_REC_GHOST_BOTTLENECK,             // 2-8
    VX_NET_REC_GHOST_BOTTLENECK_V1,          // 9-16
    VX_NET_REC_GHOST_BOTTLENECK_V1,          // 17-24
    {-1, 2, 2, -1, 2, 2, 1, 1, 0, 0, 1, 0},  // max pool 2 x 2, stride 2
    VX_NET_REC_HEAD,                         // 26-28
};

// ---- back-mounted non-finger net: 40 x 40 in, one stem ---------------------------------------

inline constexpr int16_t kVxBackNetRecords[28][VX_NET_RECORD_VALUES] = {
    {1, 3, 3, 8, 1, 1, 1, 1, 1, 1, 1, 0},    // stem: 3 x 3, padding 1
    VX_NET_REC_GHOST_BOTTLENECK,             // 1-7
    VX_NET_REC_GHOST_BOTTLENECK_V1,          // 8-15
    VX_NET_REC_GHOST_BOTTLENECK_V1,          // 16-23
    {-1, 1, 2, -1, 2, 2, 1, 1, 0, 0, 1, 0},  // max pool 1 x 2 (rows x columns), stride 2
    VX_NET_REC_HEAD,                         // 25-27
};

// ---- 6151 fake-finger net: 40 x 196 in, two dilated stems ------------------------------------

inline constexpr int16_t kVx6151NetRecords[29][VX_NET_RECORD_VALUES] = {
    {1, 5, 3, 4, 2, 1, 4, 1, 0, 1, 1, 1},    // stem 1: 5 x 3, stride 2 x 1, dilation 4 x 1, bias
    {4, 5, 3, 8, 2, 1, 3, 1, 1, 1, 1, 0},    // stem 2: 5 x 3, stride 2 x 1, dilation 3 x 1
    VX_NET_REC_GHOST_BOTTLENECK,             // 2-8
    VX_NET_REC_GHOST_BOTTLENECK_V1,          // 9-16
    VX_NET_REC_GHOST_BOTTLENECK_V1,          // 17-24
    {-1, 2, 2, -1, 2, 2, 1, 1, 0, 0, 1, 0},  // max pool 2 x 2, stride 2
    VX_NET_REC_HEAD,                         // 26-28
};

// ---- fake-finger nets of the other sensors ---------------------------------------------------
// Kernel, stride, dilation and padding are rows x columns, as in every record.

#define VX_NET_REC_POOL_2X3 \
  { -1, 2, 3, -1, 2, 2, 1, 1, 0, 0, 1, 0 } /* max pool 2 x 3, stride 2, floor */
#define VX_NET_REC_POOL_2X2 \
  { -1, 2, 2, -1, 2, 2, 1, 1, 0, 0, 1, 0 } /* max pool 2 x 2, stride 2, floor */

// 6157: 32 x 176 in, two stems, head 120-64-32-2.
inline constexpr int16_t kVx6157NetRecords[29][VX_NET_RECORD_VALUES] = {
    {1, 3, 3, 4, 2, 1, 1, 1, 1, 1, 1, 0},     // stem 1: 3 x 3, stride 2 x 1, padding 1
    {4, 3, 3, 8, 2, 1, 1, 1, 1, 1, 1, 0},     // stem 2: 3 x 3, stride 2 x 1, padding 1
    VX_NET_REC_GHOST_BOTTLENECK,              // 2-8
    VX_NET_REC_GHOST_BOTTLENECK_V1,           // 9-16
    VX_NET_REC_GHOST_BOTTLENECK_V1,           // 17-24
    VX_NET_REC_POOL_2X3,                      // 25
    {120, 0, 0, 64, 0, 0, 1, 1, 0, 0, 1, 1},  // head linear 1, bias
    {64, 0, 0, 32, 0, 0, 1, 1, 0, 0, 1, 1},   // head linear 2, bias
    {32, 0, 0, 2, 0, 0, 1, 1, 0, 0, 1, 1},    // head linear 3, bias
};

// 6158: 36 x 144 in, the 6157 design with 128 head inputs.
inline constexpr int16_t kVx6158NetRecords[29][VX_NET_RECORD_VALUES] = {
    {1, 3, 3, 4, 2, 1, 1, 1, 1, 1, 1, 0},     // stem 1: 3 x 3, stride 2 x 1, padding 1
    {4, 3, 3, 8, 2, 1, 1, 1, 1, 1, 1, 0},     // stem 2: 3 x 3, stride 2 x 1, padding 1
    VX_NET_REC_GHOST_BOTTLENECK,              // 2-8
    VX_NET_REC_GHOST_BOTTLENECK_V1,           // 9-16
    VX_NET_REC_GHOST_BOTTLENECK_V1,           // 17-24
    VX_NET_REC_POOL_2X3,                      // 25
    {128, 0, 0, 64, 0, 0, 1, 1, 0, 0, 1, 1},  // head linear 1, bias
    {64, 0, 0, 32, 0, 0, 1, 1, 0, 0, 1, 1},   // head linear 2, bias
    {32, 0, 0, 2, 0, 0, 1, 1, 0, 0, 1, 1},    // head linear 3, bias
};

// 6159: 36 x 136 in, three stems (no batch norm or rectifier between them), head 128-64-32-2.
inline constexpr int16_t kVx6159NetRecords[30][VX_NET_RECORD_VALUES] = {
    {1, 3, 3, 4, 2, 1, 1, 1, 1, 1, 1, 0},     // stem 1: 3 x 3, stride 2 x 1, padding 1
    {4, 3, 1, 4, 2, 1, 1, 1, 1, 0, 1, 0},     // stem 2: 3 x 1, stride 2 x 1, padding 1 x 0
    {4, 5, 3, 8, 1, 1, 1, 1, 0, 1, 1, 0},     // stem 3: 5 x 3, padding 0 x 1
    VX_NET_REC_GHOST_BOTTLENECK,              // 3-9
    VX_NET_REC_GHOST_BOTTLENECK_V1,           // 10-17
    VX_NET_REC_GHOST_BOTTLENECK_V1,           // 18-25
    VX_NET_REC_POOL_2X3,                      // 26
    {128, 0, 0, 64, 0, 0, 1, 1, 0, 0, 1, 1},  // head linear 1, bias
    {64, 0, 0, 32, 0, 0, 1, 1, 0, 0, 1, 1},   // head linear 2, bias
    {32, 0, 0, 2, 0, 0, 1, 1, 0, 0, 1, 1},    // head linear 3, bias
};

// 6122: 64 x 80 in, three unpadded dilated stems down to 40 x 40 x 8, head 200-50-20-2.
inline constexpr int16_t kVx6122NetRecords[30][VX_NET_RECORD_VALUES] = {
    {1, 3, 3, 4, 1, 1, 4, 4, 0, 0, 1, 0},     // stem 1: 3 x 3, dilation 4
    {4, 5, 3, 4, 1, 1, 4, 4, 0, 0, 1, 0},     // stem 2: 5 x 3, dilation 4
    {4, 5, 3, 8, 1, 1, 4, 4, 0, 0, 1, 0},     // stem 3: 5 x 3, dilation 4
    VX_NET_REC_GHOST_BOTTLENECK,              // 3-9
    VX_NET_REC_GHOST_BOTTLENECK_V1,           // 10-17
    VX_NET_REC_GHOST_BOTTLENECK_V1,           // 18-25
    VX_NET_REC_POOL_2X2,                      // 26
    {200, 0, 0, 50, 0, 0, 1, 1, 0, 0, 1, 1},  // head linear 1, bias
    {50, 0, 0, 20, 0, 0, 1, 1, 0, 0, 1, 1},   // head linear 2, bias
    {20, 0, 0, 2, 0, 0, 1, 1, 0, 0, 1, 1},    // head linear 3, bias
};

// 6132: 56 x 56 in, the 6122 procedure with other stems and head 200-32-16-2.
inline constexpr int16_t kVx6132NetRecords[30][VX_NET_RECORD_VALUES] = {
    {1, 3, 3, 4, 1, 1, 3, 3, 0, 0, 1, 0},     // stem 1: 3 x 3, dilation 3
    {4, 3, 3, 4, 1, 1, 3, 3, 0, 0, 1, 0},     // stem 2: 3 x 3, dilation 3
    {4, 3, 3, 8, 1, 1, 2, 2, 0, 0, 1, 0},     // stem 3: 3 x 3, dilation 2
    VX_NET_REC_GHOST_BOTTLENECK,              // 3-9
    VX_NET_REC_GHOST_BOTTLENECK_V1,           // 10-17
    VX_NET_REC_GHOST_BOTTLENECK_V1,           // 18-25
    VX_NET_REC_POOL_2X2,                      // 26
    {200, 0, 0, 32, 0, 0, 1, 1, 0, 0, 1, 1},  // head linear 1, bias
    {32, 0, 0, 16, 0, 0, 1, 1, 0, 0, 1, 1},   // head linear 2, bias
    {16, 0, 0, 2, 0, 0, 1, 1, 0, 0, 1, 1},    // head linear 3, bias
};

// 6155: 36 x 176 in, the 6122 procedure with strided stems, head 160-50-20-2.
inline constexpr int16_t kVx6155NetRecords[30][VX_NET_RECORD_VALUES] = {
    {1, 3, 3, 4, 2, 1, 1, 1, 1, 1, 1, 0},     // stem 1: 3 x 3, stride 2 x 1, padding 1
    {4, 3, 1, 4, 2, 1, 1, 1, 1, 0, 1, 0},     // stem 2: 3 x 1, stride 2 x 1, padding 1 x 0
    {4, 5, 3, 8, 1, 1, 1, 1, 0, 1, 1, 0},     // stem 3: 5 x 3, padding 0 x 1
    VX_NET_REC_GHOST_BOTTLENECK,              // 3-9
    VX_NET_REC_GHOST_BOTTLENECK_V1,           // 10-17
    VX_NET_REC_GHOST_BOTTLENECK_V1,           // 18-25
    VX_NET_REC_POOL_2X3,                      // 26
    {160, 0, 0, 50, 0, 0, 1, 1, 0, 0, 1, 1},  // head linear 1, bias
    {50, 0, 0, 20, 0, 0, 1, 1, 0, 0, 1, 1},   // head linear 2, bias
    {20, 0, 0, 2, 0, 0, 1, 1, 0, 0, 1, 1},    // head linear 3, bias
};

// 6113: 80 x 128 in, bottlenecks of 4 channels (each Ghost module 2 + 2), max pool between them,
// head 100-50-20-2.
#define VX_NET_REC_GHOST_4CH                                              \
  {4, 1, 1, 2, 1, 1, 1, 1, 0, 0, 1, 0}, /* Ghost module, primary 1 x 1 */ \
  {                                                                       \
    2, 3, 3, 2, 1, 1, 1, 1, 1, 1, 2, 0                                    \
  } /* Ghost module, cheap depthwise 3 x 3 */
#define VX_NET_REC_SE                                                  \
  {-1, 1, 1, -1, 0, 0, 1, 1, 0, 0, 1, 0},   /* SE, pooling to 1 x 1 */ \
      {4, 0, 0, 2, 0, 0, 1, 1, 0, 0, 1, 0}, /* SE, first linear */     \
  {                                                                    \
    2, 0, 0, 4, 0, 0, 1, 1, 0, 0, 1, 0                                 \
  } /* SE, second linear */

inline constexpr int16_t kVx6113NetRecords[22][VX_NET_RECORD_VALUES] = {
    {1, 5, 3, 2, 3, 2, 2, 1, 0, 1, 1, 0},     // stem 1: 5 x 3, stride 3 x 2, dilation 2 x 1, padding 0 x 1
    {2, 3, 3, 4, 1, 1, 1, 1, 1, 1, 1, 0},     // stem 2: 3 x 3, padding 1
    VX_NET_REC_GHOST_4CH,                     // 2-3
    VX_NET_REC_SE,                            // 4-6
    VX_NET_REC_GHOST_4CH,                     // 7-8
    VX_NET_REC_POOL_2X2,                      // 9
    VX_NET_REC_GHOST_4CH,                     // 10-11
    {4, 3, 3, 4, 2, 2, 1, 1, 1, 1, 4, 0},     // depthwise 3 x 3, stride 2
    VX_NET_REC_SE,                            // 13-15
    VX_NET_REC_GHOST_4CH,                     // 16-17
    VX_NET_REC_POOL_2X2,                      // 18
    {100, 0, 0, 50, 0, 0, 1, 1, 0, 0, 1, 1},  // head linear 1, bias
    {50, 0, 0, 20, 0, 0, 1, 1, 0, 0, 1, 1},   // head linear 2, bias
    {20, 0, 0, 2, 0, 0, 1, 1, 0, 0, 1, 1},    // head linear 3, bias
};

#undef VX_NET_REC_GHOST_4CH
#undef VX_NET_REC_SE
#undef VX_NET_REC_POOL_2X3
#undef VX_NET_REC_POOL_2X2

#undef VX_NET_REC_GHOST_BOTTLENECK
#undef VX_NET_REC_GHOST_BOTTLENECK_V1
#undef VX_NET_REC_HEAD

// ---- step lists ------------------------------------------------------------------------------

#define VX_NET_TRACE(n, op) \
  "veltrix-lib:" #n ".[%s][%d]" #op " buferSize = %d, max_net_need_buff = %d, maxbuffSize = %d\n"

// Two stems (side net, 6151 and the other two-stem fake-finger nets). The side net's shape pass
// logs the progress lines; the others share the steps without them.
#define VX_NET_TWO_STEM_STEPS(t1, t2, t3, t4, t5, t6, t7, t8, t9)                                                 \
  {VX_NET_CONV, 0, t1}, {VX_NET_CONV, 1, t2}, {VX_NET_BATCHNORM2D, -1, nullptr}, {VX_NET_LEAKYRELU, -1, nullptr}, \
      {VX_NET_BOTTLENECK, 2, t3}, {VX_NET_BOTTLENECK_V1, 9, t4}, {VX_NET_BOTTLENECK_V1, 17, t5},                  \
      {VX_NET_LEAKYRELU, -1, nullptr}, {VX_NET_MAXPOOL, 25, t6}, {VX_NET_LINEAR, 26, t7},                         \
      {VX_NET_BATCHNORM1D, -1, nullptr}, {VX_NET_LEAKYRELU, -1, nullptr}, {VX_NET_LINEAR, 27, t8},                \
      {VX_NET_BATCHNORM1D, -1, nullptr}, {VX_NET_LEAKYRELU, -1, nullptr}, {                                       \
    VX_NET_LINEAR, 28, t9                                                                                         \
  }

inline constexpr VxNetStep kVxSideNetSteps[] = {VX_NET_TWO_STEM_STEPS(
    VX_NET_TRACE(1, Net_Conv2d_OutSize_Infer), VX_NET_TRACE(2, Net_Conv2d_OutSize_Infer),
    VX_NET_TRACE(3, Net_GhostBottleneck_OutSize_Infer), VX_NET_TRACE(4, Net_GhostBottleneck_v1_OutSize_Infer),
    VX_NET_TRACE(5, Net_GhostBottleneck_v1_OutSize_Infer), VX_NET_TRACE(6, Net_MaxPool2d_OutSize_Infer),
    VX_NET_TRACE(7, Net_Linear_OutSize_Infer), VX_NET_TRACE(8, Net_Linear_OutSize_Infer),
    VX_NET_TRACE(9, Net_Linear_OutSize_Infer))};

inline constexpr VxNetStep kVxTwoStemSteps[] = {
    VX_NET_TWO_STEM_STEPS(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)};

// One stem (back net).
inline constexpr VxNetStep kVxOneStemSteps[] = {
    {VX_NET_CONV, 0, nullptr},         {VX_NET_BATCHNORM2D, -1, nullptr},  {VX_NET_LEAKYRELU, -1, nullptr},
    {VX_NET_BOTTLENECK, 1, nullptr},   {VX_NET_BOTTLENECK_V1, 8, nullptr}, {VX_NET_BOTTLENECK_V1, 16, nullptr},
    {VX_NET_LEAKYRELU, -1, nullptr},   {VX_NET_MAXPOOL, 24, nullptr},      {VX_NET_LINEAR, 25, nullptr},
    {VX_NET_BATCHNORM1D, -1, nullptr}, {VX_NET_LEAKYRELU, -1, nullptr},    {VX_NET_LINEAR, 26, nullptr},
    {VX_NET_BATCHNORM1D, -1, nullptr}, {VX_NET_LEAKYRELU, -1, nullptr},    {VX_NET_LINEAR, 27, nullptr},
};

// Three stems, no batch norm or rectifier between them (6159, 6122, 6132 and, traced, 6155).
#define VX_NET_THREE_STEM_STEPS(t1, t2, t3, t4, t5, t6, t7, t8, t9, t10)                               \
  {VX_NET_CONV, 0, t1}, {VX_NET_CONV, 1, t2}, {VX_NET_CONV, 2, t3}, {VX_NET_BATCHNORM2D, -1, nullptr}, \
      {VX_NET_LEAKYRELU, -1, nullptr}, {VX_NET_BOTTLENECK, 3, t4}, {VX_NET_BOTTLENECK_V1, 10, t5},     \
      {VX_NET_BOTTLENECK_V1, 18, t6}, {VX_NET_LEAKYRELU, -1, nullptr}, {VX_NET_MAXPOOL, 26, t7},       \
      {VX_NET_LINEAR, 27, t8}, {VX_NET_BATCHNORM1D, -1, nullptr}, {VX_NET_LEAKYRELU, -1, nullptr},     \
      {VX_NET_LINEAR, 28, t9}, {VX_NET_BATCHNORM1D, -1, nullptr}, {VX_NET_LEAKYRELU, -1, nullptr}, {   \
    VX_NET_LINEAR, 29, t10                                                                             \
  }

inline constexpr VxNetStep kVx6155Steps[] = {VX_NET_THREE_STEM_STEPS(
    VX_NET_TRACE(1, Net_Conv2d_OutSize_Infer), VX_NET_TRACE(2, Net_Conv2d_OutSize_Infer),
    VX_NET_TRACE(3, Net_Conv2d_OutSize_Infer), VX_NET_TRACE(4, Net_GhostBottleneck_OutSize_Infer),
    VX_NET_TRACE(5, Net_GhostBottleneck_v1_OutSize_Infer), VX_NET_TRACE(6, Net_GhostBottleneck_v1_OutSize_Infer),
    VX_NET_TRACE(7, Net_MaxPool2d_OutSize_Infer), VX_NET_TRACE(8, Net_Linear_OutSize_Infer),
    VX_NET_TRACE(9, Net_Linear_OutSize_Infer), VX_NET_TRACE(10, Net_Linear_OutSize_Infer))};

inline constexpr VxNetStep kVxThreeStemSteps[] = {
    VX_NET_THREE_STEM_STEPS(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)};

// The 6113 order: a max pool between the two bottlenecks, the rectifier before the second pool.
inline constexpr VxNetStep kVx6113Steps[] = {
    {VX_NET_CONV, 0, nullptr},           {VX_NET_CONV, 1, nullptr},         {VX_NET_BATCHNORM2D, -1, nullptr},
    {VX_NET_LEAKYRELU, -1, nullptr},     {VX_NET_BOTTLENECK, 2, nullptr},   {VX_NET_MAXPOOL, 9, nullptr},
    {VX_NET_BOTTLENECK_V1, 10, nullptr}, {VX_NET_LEAKYRELU, -1, nullptr},   {VX_NET_MAXPOOL, 18, nullptr},
    {VX_NET_LINEAR, 19, nullptr},        {VX_NET_BATCHNORM1D, -1, nullptr}, {VX_NET_LEAKYRELU, -1, nullptr},
    {VX_NET_LINEAR, 20, nullptr},        {VX_NET_BATCHNORM1D, -1, nullptr}, {VX_NET_LEAKYRELU, -1, nullptr},
    {VX_NET_LINEAR, 21, nullptr},
};

#undef VX_NET_THREE_STEM_STEPS
#undef VX_NET_TWO_STEM_STEPS
#undef VX_NET_TRACE

// ---- the nets --------------------------------------------------------------------------------

inline constexpr VxNetDef kVxSideNet = {"Net_Ghostnet_504kflops_SiderFinger_Infer",
                                        "Net_Ghostnet_504kflops_SiderFinger_OutSize_Infer",
                                        kVxSideNetRecords,
                                        29,
                                        kVxSideNetSteps,
                                        16,
                                        11948,
                                        40,
                                        120,
                                        "veltrix-lib:10.[%s][%d]retBufSize = %d, buferSize = %d, maxbuffSize = %d\n"};

inline constexpr VxNetDef kVxBackNet = {"Net_Ghostnet_504kflops_Infer",
                                        "Net_Ghostnet_504kflops_OutSize_Infer",
                                        kVxBackNetRecords,
                                        28,
                                        kVxOneStemSteps,
                                        15,
                                        11928,
                                        40,
                                        40,
                                        nullptr};

inline constexpr VxNetDef kVx6151Net = {"Net_Ghostnet_504kflops_fake_Infer",
                                        "Net_Ghostnet_504kflops_fake_OutSize_Infer",
                                        kVx6151NetRecords,
                                        29,
                                        kVxTwoStemSteps,
                                        16,
                                        12400,
                                        40,
                                        196,
                                        nullptr};

// Fake-finger nets of the other sensors (their predictors, sizing members and installs sit with
// the 6151's).
inline constexpr VxNetDef kVx6157Net = {"Net_Ghostnet_504kflops_6157fake_Infer",
                                        "Net_Ghostnet_504kflops_6157fake_OutSize_Infer",
                                        kVx6157NetRecords,
                                        29,
                                        kVxTwoStemSteps,
                                        16,
                                        11036,
                                        32,
                                        176,
                                        nullptr};

inline constexpr VxNetDef kVx6158Net = {"Net_Ghostnet_504kflops_6158fake_Infer",
                                        "Net_Ghostnet_504kflops_6158fake_OutSize_Infer",
                                        kVx6158NetRecords,
                                        29,
                                        kVxTwoStemSteps,
                                        16,
                                        11548,
                                        36,
                                        144,
                                        nullptr};

inline constexpr VxNetDef kVx6159Net = {"Net_Ghostnet_504kflops_6159fake_Infer",
                                        "Net_Ghostnet_504kflops_6159fake_OutSize_Infer",
                                        kVx6159NetRecords,
                                        30,
                                        kVxThreeStemSteps,
                                        17,
                                        11788,
                                        36,
                                        136,
                                        nullptr};

inline constexpr VxNetDef kVx6122Net = {"Net_Ghostnet_504kflops_6122fake_Infer",
                                        "Net_Ghostnet_504kflops_6122fake_OutSize_Infer",
                                        kVx6122NetRecords,
                                        30,
                                        kVxThreeStemSteps,
                                        17,
                                        12612,
                                        64,
                                        80,
                                        nullptr};

inline constexpr VxNetDef kVx6132Net = {"Net_Ghostnet_504kflops_6132fake_Infer",
                                        "Net_Ghostnet_504kflops_6132fake_OutSize_Infer",
                                        kVx6132NetRecords,
                                        30,
                                        kVxThreeStemSteps,
                                        17,
                                        8140,
                                        56,
                                        56,
                                        nullptr};

inline constexpr VxNetDef kVx6155Net = {"Net_Ghostnet_504kflops_fake_6155_Infer",
                                        "Net_Ghostnet_504kflops_fake_6155_OutSize_Infer",
                                        kVx6155NetRecords,
                                        30,
                                        kVx6155Steps,
                                        17,
                                        10420,
                                        36,
                                        176,
                                        "veltrix-lib:11.[%s][%d]retBufSize = %d, buferSize = %d, maxbuffSize = %d\n",
                                        "veltrix-lib:12.[%s][%d]ret = %d\n"};

inline constexpr VxNetDef kVx6113Net = {"Net_Ghostnet_228kflops_6113fake_Infer",
                                        "Net_Ghostnet_228kflops_6113fake_OutSize_Infer",
                                        kVx6113NetRecords,
                                        22,
                                        kVx6113Steps,
                                        16,
                                        6668,
                                        80,
                                        128,
                                        nullptr};

// ---- feature perceptron of the non-finger detector -------------------------------------------
// Seven parameter sets (A to G) of 478 floats each, in this order: mean 17, std 17, W1 13 x 17,
// b1 13, W2 13 x 13, b2 13, W3 2 x 13, b3 2 (weight rows per unit).
inline constexpr int32_t kVxMlpFeatures = 17;
inline constexpr int32_t kVxMlpHidden = 13;
inline constexpr int32_t kVxMlpOutputs = 2;
inline constexpr int32_t kVxMlpSetFloats = 2 * kVxMlpFeatures + kVxMlpHidden * kVxMlpFeatures + kVxMlpHidden +
                                           kVxMlpHidden * kVxMlpHidden + kVxMlpHidden + kVxMlpOutputs * kVxMlpHidden +
                                           kVxMlpOutputs;
static_assert(kVxMlpSetFloats == 478);

// Set G's standardisation (means, then deviations of features 0 to 16), the one set whose values
// are known; the placeholders use it for every set.
inline constexpr float kVxMlpSetGMean[kVxMlpFeatures] = {1.57f, 0.67f, 0.81f, 9.12f, 0.38f,  2.3f,
                                                         0.55f, 0.25f, 0.19f, 0.01f, 117.5f, 0.13f,
                                                         0.24f, 0.38f, 0.18f, 0.06f, 291.68f};
inline constexpr float kVxMlpSetGStd[kVxMlpFeatures] = {0.76f, 0.09f,  0.28f, 4.59f, 0.14f, 0.8f,  0.29f, 0.14f, 0.17f,
                                                        0.04f, 64.03f, 0.07f, 0.08f, 0.08f, 0.08f, 0.05f, 73.29f};

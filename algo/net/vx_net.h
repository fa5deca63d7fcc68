// The classifier nets' inference engine: the net buffer pool, the tensor record, the layer
// records, the layers, the Ghost blocks and the final classification.
//
// Every tensor and scratch block of a forward pass comes from the one stack-ordered pool (a
// VxSafeAlloc arena) and goes back in the reverse order of taking. Layer operations share one
// contract:
//   forward:    (in, out, record, reserved 0, weights, used)     two inputs: (a, b, out, ...)
//   shape pass: (in, out, record, reserved 0, bytes, allocate)   two inputs: (a, b, out, record,
//                                                                 reserved, bytes)
// `used` (floats consumed) is written on success only. The output must already hold data; every
// operation except the concatenation may run in place (the input a copy of the output record).
// Results: 0, or a negative code. Float arithmetic is single precision in a fixed order.
#pragma once

#include <cstdint>

struct NetBufferPool {
  uint8_t* base;
  uint8_t* top;       // first free byte; always base + used
  int32_t liveCount;  // blocks out; the id of the topmost block
  int32_t used;
  int32_t capacity;
};

extern NetBufferPool gNetBufferPool;

// Score of the last classification: 1 - softmax(output)[0]. Never NaN.
extern float gLastNetRate;

struct ST_CnnLayInOut {
  int16_t width;
  int16_t height;
  int16_t channels;
  int32_t allocId;  // -1 freshly cleared, 0 after the data went back
  int32_t byteSize;
  float* data;  // channel-planar: (c, y, x) at c * height * width + y * width + x
};

struct NetLayerParam {
  int16_t in_channels;
  int16_t kernel_h;
  int16_t kernel_w;
  int16_t out_channels;
  int16_t stride_h;
  int16_t stride_w;
  int16_t dilation_h;
  int16_t dilation_w;
  int16_t pad_h;
  int16_t pad_w;
  int16_t groups;
  int16_t flag;
};
static_assert(sizeof(NetLayerParam) == 24, "a layer record is twelve i16 values");

// ---- pool ------------------------------------------------------------------------------------

int32_t VxNetInitMemroyPool(int32_t size);
int32_t VxNetRecallMemroyPool(int32_t size);
void VxNetReleaseMemroyPool();
uint8_t* VxNetSafeAlloc(int32_t size, int32_t* id);
int32_t VxNetFreeAlloc(void* block, int32_t size, int32_t id);

// ---- tensor record ---------------------------------------------------------------------------

int32_t Vx_Init_ST_CnnLayInOut(ST_CnnLayInOut* t);
int32_t Vx_SafeAlloc_ST_CnnLayInOut(ST_CnnLayInOut* t);
int32_t VxSafeAllocCnnInOut(ST_CnnLayInOut* t, int32_t size);
void Vx_Free_ST_CnnLayInOut(ST_CnnLayInOut* t);
int32_t Vx_Size_ST_CnnLayInOut(const ST_CnnLayInOut* t);

// Index of the largest output value (first of equal maxima; -1 when none exceeds -1e7 or the
// record has no data) and gLastNetRate.
int32_t Net_Classify_Output(const ST_CnnLayInOut* output);

// ---- convolution, padding, pooling -----------------------------------------------------------

int32_t Infer_padding_layInout(const ST_CnnLayInOut* src, ST_CnnLayInOut* dst, int32_t top, int32_t left);
int32_t Net_Conv2d_Infer(const ST_CnnLayInOut* in, ST_CnnLayInOut* out, const NetLayerParam* rec, int32_t reserved,
                         const float* weights, int32_t* used);
int32_t Net_Conv2d_OutSize_Infer(const ST_CnnLayInOut* in, ST_CnnLayInOut* out, const NetLayerParam* rec,
                                 int32_t reserved, int32_t* bytes, int32_t allocate);
int32_t Net_Conv2d_Kernel(const ST_CnnLayInOut* padded, ST_CnnLayInOut* plane, int32_t channel,
                          const NetLayerParam* rec, const float* kernel);
// The general loop of Net_Conv2d_Kernel, whatever the kernel shape (the fast paths equal it).
int32_t Net_Conv2d_Kernel_General(const ST_CnnLayInOut* padded, ST_CnnLayInOut* plane, int32_t channel,
                                  const NetLayerParam* rec, const float* kernel);
int32_t Net_MaxPool2d_Infer(const ST_CnnLayInOut* in, ST_CnnLayInOut* out, const NetLayerParam* rec, int32_t reserved,
                            const float* weights, int32_t* used);
int32_t Net_MaxPool2d_OutSize_Infer(const ST_CnnLayInOut* in, ST_CnnLayInOut* out, const NetLayerParam* rec,
                                    int32_t reserved, int32_t* bytes, int32_t allocate);
int32_t Net_MaxPool2d_Kernel(const ST_CnnLayInOut* padded, ST_CnnLayInOut* out, int32_t channel,
                             const NetLayerParam* rec);
int32_t Net_AvgPool2d_Infer(const ST_CnnLayInOut* in, ST_CnnLayInOut* out, const NetLayerParam* rec, int32_t reserved,
                            const float* weights, int32_t* used);
int32_t Net_AvgPool2d_OutSize_Infer(const ST_CnnLayInOut* in, ST_CnnLayInOut* out, const NetLayerParam* rec,
                                    int32_t reserved, int32_t* bytes, int32_t allocate);
int32_t Net_AvgPool2d_Kernel(const ST_CnnLayInOut* padded, ST_CnnLayInOut* out, int32_t channel,
                             const NetLayerParam* rec);

// ---- normalisation, activation, linear, channel layers ---------------------------------------

int32_t Net_BatchNorm2d_Infer(const ST_CnnLayInOut* in, ST_CnnLayInOut* out, const NetLayerParam* rec, int32_t reserved,
                              const float* weights, int32_t* used);
int32_t Net_BatchNorm1d_Infer(const ST_CnnLayInOut* in, ST_CnnLayInOut* out, const NetLayerParam* rec, int32_t reserved,
                              const float* weights, int32_t* used);
int32_t Net_LeakyReLU_Infer(const ST_CnnLayInOut* in, ST_CnnLayInOut* out, const NetLayerParam* rec, int32_t reserved,
                            const float* weights, int32_t* used);
int32_t Net_Linear_Infer(const ST_CnnLayInOut* in, ST_CnnLayInOut* out, const NetLayerParam* rec, int32_t reserved,
                         const float* weights, int32_t* used);
int32_t Net_Linear_OutSize_Infer(const ST_CnnLayInOut* in, ST_CnnLayInOut* out, const NetLayerParam* rec,
                                 int32_t reserved, int32_t* bytes, int32_t allocate);
int32_t Net_AdaptiveAvgPool2d_Infer(const ST_CnnLayInOut* in, ST_CnnLayInOut* out, const NetLayerParam* rec,
                                    int32_t reserved, const float* weights, int32_t* used);
int32_t Net_AdaptiveAvgPool2d_OutSize_Infer(const ST_CnnLayInOut* in, ST_CnnLayInOut* out, const NetLayerParam* rec,
                                            int32_t reserved, int32_t* bytes, int32_t allocate);
int32_t Net_My_cat_2_Infer(const ST_CnnLayInOut* a, const ST_CnnLayInOut* b, ST_CnnLayInOut* out,
                           const NetLayerParam* rec, int32_t reserved, const float* weights, int32_t* used);
int32_t Net_My_cat_2_OutSize_Infer(const ST_CnnLayInOut* a, const ST_CnnLayInOut* b, ST_CnnLayInOut* out,
                                   const NetLayerParam* rec, int32_t reserved, int32_t* bytes);
int32_t Net_My_linear_mul_channel_Infer(const ST_CnnLayInOut* x, const ST_CnnLayInOut* gate, ST_CnnLayInOut* out,
                                        const NetLayerParam* rec, int32_t reserved, const float* weights,
                                        int32_t* used);
int32_t Net_My_linear_mul_channel_OutSize_Infer(const ST_CnnLayInOut* x, const ST_CnnLayInOut* gate,
                                                ST_CnnLayInOut* out, const NetLayerParam* rec, int32_t reserved,
                                                int32_t* bytes);
int32_t Net_SameShape_OutSize_Infer(const ST_CnnLayInOut* in, ST_CnnLayInOut* out, const NetLayerParam* rec,
                                    int32_t reserved, int32_t* bytes, int32_t allocate);

// ---- Ghost blocks (records: the block's first record) ----------------------------------------

int32_t Net_GhostModule_Infer(const ST_CnnLayInOut* in, ST_CnnLayInOut* out, const NetLayerParam* rec, int32_t reserved,
                              const float* weights, int32_t* used);
int32_t Net_GhostModule_v1_Infer(const ST_CnnLayInOut* in, ST_CnnLayInOut* out, const NetLayerParam* rec,
                                 int32_t reserved, const float* weights, int32_t* used);
int32_t Net_SELayer_Infer(const ST_CnnLayInOut* in, ST_CnnLayInOut* out, const NetLayerParam* rec, int32_t reserved,
                          const float* weights, int32_t* used);
int32_t Net_GhostBottleneck_Infer(const ST_CnnLayInOut* in, ST_CnnLayInOut* out, const NetLayerParam* rec,
                                  int32_t reserved, const float* weights, int32_t* used);
int32_t Net_GhostBottleneck_v1_Infer(const ST_CnnLayInOut* in, ST_CnnLayInOut* out, const NetLayerParam* rec,
                                     int32_t reserved, const float* weights, int32_t* used);
int32_t Net_GhostModule_OutSize_Infer(const ST_CnnLayInOut* in, ST_CnnLayInOut* out, const NetLayerParam* rec,
                                      int32_t reserved, int32_t* bytes);
int32_t Net_GhostModule_v1_OutSize_Infer(const ST_CnnLayInOut* in, ST_CnnLayInOut* out, const NetLayerParam* rec,
                                         int32_t reserved, int32_t* bytes);
int32_t Net_SELayer_OutSize_Infer(const ST_CnnLayInOut* in, ST_CnnLayInOut* out, const NetLayerParam* rec,
                                  int32_t reserved, int32_t* bytes);
int32_t Net_GhostBottleneck_OutSize_Infer(const ST_CnnLayInOut* in, ST_CnnLayInOut* out, const NetLayerParam* rec,
                                          int32_t reserved, int32_t* bytes);
int32_t Net_GhostBottleneck_v1_OutSize_Infer(const ST_CnnLayInOut* in, ST_CnnLayInOut* out, const NetLayerParam* rec,
                                             int32_t reserved, int32_t* bytes);

// Network definitions: one runner over a net's step list (vx_net_defs.h) and the named model
// functions and shape passes built on it.
//
// Model function (input, output, layer table, table count, weights, used): runs the net on a
// one-channel input into the caller's 1 x 1 x K output (which must already hold data), in one
// working tensor taken from the net buffer pool. It reads def.recordCount records of the table
// (the model's highest record index + 1) and exactly def.weightCount floats of a successful run;
// the table count is accepted and not consulted, so the caller checks the installed table and
// weights against those numbers, and the table's own consumption (VxNetModelTableWeights), before
// any run. `used` is written on success only.
//
// Shape pass (input, output, layer table, table count, bytes, allocate): reads the input's shape
// only; gives the output 1 x 1 x K, stores the pool bytes the model function needs beyond its
// input and output (working tensor + largest scratch), and allocates the output when asked.
#pragma once

#include <cstdint>

#include "net/vx_net.h"
#include "net/vx_net_defs.h"

int32_t VxNetModelInfer(const VxNetDef& def, const ST_CnnLayInOut* in, ST_CnnLayInOut* out, const int16_t* table,
                        int32_t tableCount, const float* weights, int32_t* used);
int32_t VxNetModelOutSize(const VxNetDef& def, const ST_CnnLayInOut* in, ST_CnnLayInOut* out, const int16_t* table,
                          int32_t tableCount, int32_t* bytes, int32_t allocate);

// The floats a layer table makes the model consume, found before anything runs on it: every step
// walked over the model's default input with the shape pass's rules and, beside that, each layer's
// channels and weights (a convolution out x in / groups x kernel rows x kernel columns, a fully
// connected layer out x in, each + out with a bias; a batch norm 3 x channels; a block the sum of
// its parts). Reads def.recordCount records of the table. The count (a run that succeeds consumes
// exactly that many floats, whatever the input's size); -1 for a null table; the failing shape
// operation's code; -2 when a layer is given other channels than its record reads or a step's
// shape is empty.
int64_t VxNetModelTableWeights(const VxNetDef& def, const int16_t* table);

// Side-mounted non-finger net (40 x 120; traced shape pass).
int32_t Net_Ghostnet_504kflops_SiderFinger_Infer(const ST_CnnLayInOut* in, ST_CnnLayInOut* out, const int16_t* table,
                                                 int32_t tableCount, const float* weights, int32_t* used);
int32_t Net_Ghostnet_504kflops_SiderFinger_OutSize_Infer(const ST_CnnLayInOut* in, ST_CnnLayInOut* out,
                                                         const int16_t* table, int32_t tableCount, int32_t* bytes,
                                                         int32_t allocate);
// Back-mounted non-finger net (40 x 40).
int32_t Net_Ghostnet_504kflops_Infer(const ST_CnnLayInOut* in, ST_CnnLayInOut* out, const int16_t* table,
                                     int32_t tableCount, const float* weights, int32_t* used);
int32_t Net_Ghostnet_504kflops_OutSize_Infer(const ST_CnnLayInOut* in, ST_CnnLayInOut* out, const int16_t* table,
                                             int32_t tableCount, int32_t* bytes, int32_t allocate);
// 6151 fake-finger net (40 x 196).
int32_t Net_Ghostnet_504kflops_fake_Infer(const ST_CnnLayInOut* in, ST_CnnLayInOut* out, const int16_t* table,
                                          int32_t tableCount, const float* weights, int32_t* used);
int32_t Net_Ghostnet_504kflops_fake_OutSize_Infer(const ST_CnnLayInOut* in, ST_CnnLayInOut* out, const int16_t* table,
                                                  int32_t tableCount, int32_t* bytes, int32_t allocate);
// Fake-finger nets of the other sensors: 6157 (32 x 176), 6158 (36 x 144), 6159 (36 x 136),
// 6122 (64 x 80), 6132 (56 x 56), 6155 (36 x 176; traced shape pass, its status line on every
// path) and 6113 (80 x 128).
int32_t Net_Ghostnet_504kflops_6157fake_Infer(const ST_CnnLayInOut* in, ST_CnnLayInOut* out, const int16_t* table,
                                              int32_t tableCount, const float* weights, int32_t* used);
int32_t Net_Ghostnet_504kflops_6157fake_OutSize_Infer(const ST_CnnLayInOut* in, ST_CnnLayInOut* out,
                                                      const int16_t* table, int32_t tableCount, int32_t* bytes,
                                                      int32_t allocate);
int32_t Net_Ghostnet_504kflops_6158fake_Infer(const ST_CnnLayInOut* in, ST_CnnLayInOut* out, const int16_t* table,
                                              int32_t tableCount, const float* weights, int32_t* used);
int32_t Net_Ghostnet_504kflops_6158fake_OutSize_Infer(const ST_CnnLayInOut* in, ST_CnnLayInOut* out,
                                                      const int16_t* table, int32_t tableCount, int32_t* bytes,
                                                      int32_t allocate);
int32_t Net_Ghostnet_504kflops_6159fake_Infer(const ST_CnnLayInOut* in, ST_CnnLayInOut* out, const int16_t* table,
                                              int32_t tableCount, const float* weights, int32_t* used);
int32_t Net_Ghostnet_504kflops_6159fake_OutSize_Infer(const ST_CnnLayInOut* in, ST_CnnLayInOut* out,
                                                      const int16_t* table, int32_t tableCount, int32_t* bytes,
                                                      int32_t allocate);
int32_t Net_Ghostnet_504kflops_6122fake_Infer(const ST_CnnLayInOut* in, ST_CnnLayInOut* out, const int16_t* table,
                                              int32_t tableCount, const float* weights, int32_t* used);
int32_t Net_Ghostnet_504kflops_6122fake_OutSize_Infer(const ST_CnnLayInOut* in, ST_CnnLayInOut* out,
                                                      const int16_t* table, int32_t tableCount, int32_t* bytes,
                                                      int32_t allocate);
int32_t Net_Ghostnet_504kflops_6132fake_Infer(const ST_CnnLayInOut* in, ST_CnnLayInOut* out, const int16_t* table,
                                              int32_t tableCount, const float* weights, int32_t* used);
int32_t Net_Ghostnet_504kflops_6132fake_OutSize_Infer(const ST_CnnLayInOut* in, ST_CnnLayInOut* out,
                                                      const int16_t* table, int32_t tableCount, int32_t* bytes,
                                                      int32_t allocate);
int32_t Net_Ghostnet_504kflops_fake_6155_Infer(const ST_CnnLayInOut* in, ST_CnnLayInOut* out, const int16_t* table,
                                               int32_t tableCount, const float* weights, int32_t* used);
int32_t Net_Ghostnet_504kflops_fake_6155_OutSize_Infer(const ST_CnnLayInOut* in, ST_CnnLayInOut* out,
                                                       const int16_t* table, int32_t tableCount, int32_t* bytes,
                                                       int32_t allocate);
int32_t Net_Ghostnet_228kflops_6113fake_Infer(const ST_CnnLayInOut* in, ST_CnnLayInOut* out, const int16_t* table,
                                              int32_t tableCount, const float* weights, int32_t* used);
int32_t Net_Ghostnet_228kflops_6113fake_OutSize_Infer(const ST_CnnLayInOut* in, ST_CnnLayInOut* out,
                                                      const int16_t* table, int32_t tableCount, int32_t* bytes,
                                                      int32_t allocate);

// Fixture and helpers of the classifier-engine tests.
//
//   NetTest       creates the net buffer pool a case needs and releases it in TearDown; Call()
//                 runs an operation and checks that the pool's used bytes and live count are back
//                 at their entry values.
//   NetStateTest  NetTest with the net records and their settings at load values around a case.
//   LoadNetFixture  a reference file of test_support/data/net (net_fixture_file.h), a test
//                   failure when it cannot be read.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "image/vx_test_hooks.h"
#include "net/tests/net_fixture_file.h"
#include "net/tests/net_reference.h"
#include "net/vx_net.h"
#include "net/vx_net_cfg.h"
#include "net/vx_net_records.h"
#include "test_support/vx_synth.h"
#include "test_support/vx_test.h"

namespace nettest {

class NetTest : public vxtest::AlgoTest {
 protected:
  void SetUp() override {
    AlgoTest::SetUp();
    VxTestFailNthNetAlloc(0);
  }
  void TearDown() override {
    VxTestFailNthNetAlloc(0);
    VxNetReleaseMemroyPool();
    AlgoTest::TearDown();
  }

  void MakePool(int32_t size) { ASSERT_EQ(VxNetInitMemroyPool(size), 0); }

  // Runs f; the pool must be as on entry afterwards.
  template <class F>
  int32_t Call(F&& f) {
    const int32_t used = gNetBufferPool.used, live = gNetBufferPool.liveCount;
    uint8_t* top = gNetBufferPool.top;
    const int32_t ret = f();
    EXPECT_EQ(gNetBufferPool.used, used) << "pool bytes not given back";
    EXPECT_EQ(gNetBufferPool.liveCount, live) << "pool blocks not given back";
    EXPECT_EQ(gNetBufferPool.top, top);
    return ret;
  }

  // A cleared w x h x c tensor from the pool (stays until the pool goes).
  ST_CnnLayInOut Take(int32_t w, int32_t h, int32_t c) {
    ST_CnnLayInOut t;
    Vx_Init_ST_CnnLayInOut(&t);
    t.width = static_cast<int16_t>(w);
    t.height = static_cast<int16_t>(h);
    t.channels = static_cast<int16_t>(c);
    EXPECT_EQ(Vx_SafeAlloc_ST_CnnLayInOut(&t), 0) << w << " x " << h << " x " << c;
    return t;
  }

  ST_CnnLayInOut Take(const netref::Tensor& from) {
    ST_CnnLayInOut t = Take(from.w, from.h, from.c);
    if (t.data != nullptr) std::memcpy(t.data, from.v.data(), from.v.size() * sizeof(float));
    return t;
  }

  // A tensor of byteSize bytes whatever its shape (for outputs and in-place work).
  ST_CnnLayInOut TakeBytes(int32_t bytes) {
    ST_CnnLayInOut t;
    Vx_Init_ST_CnnLayInOut(&t);
    EXPECT_EQ(VxSafeAllocCnnInOut(&t, bytes), 0);
    return t;
  }
};

inline netref::Tensor View(const ST_CnnLayInOut& t) {
  netref::Tensor r(t.width, t.height, t.channels);
  std::memcpy(r.v.data(), t.data, r.v.size() * sizeof(float));
  return r;
}

inline netref::Tensor RandomTensor(int32_t w, int32_t h, int32_t c, uint32_t seed, float lo = -1.0f, float hi = 1.0f) {
  netref::Tensor t(w, h, c);
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(lo, hi);
  for (float& v : t.v) v = dist(gen);
  return t;
}

inline std::vector<float> RandomWeights(size_t n, uint32_t seed, float scale = 0.5f) {
  std::vector<float> w(n);
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(-scale, scale);
  for (float& v : w) v = dist(gen);
  return w;
}

inline bool BitEqual(const std::vector<float>& a, const float* b, size_t n) {
  return a.size() == n && std::memcmp(a.data(), b, n * sizeof(float)) == 0;
}

// Runs body with the 1st, 2nd, ... net pool request refused, until a run makes fewer requests
// (the last run is the fault-free one). Returns the number of refused runs.
template <class F>
int ForEachNetPoolFailure(F&& body) {
  for (uint32_t k = 1; k < 10000; ++k) {
    SCOPED_TRACE(::testing::Message() << "pool request " << k << " refused");
    VxTestFailNthNetAlloc(k);
    body();
    const bool fired = VxTestNetAllocFaultFired();
    VxTestFailNthNetAlloc(0);
    if (!fired) return static_cast<int>(k - 1);
  }
  ADD_FAILURE() << "too many pool requests";
  return 0;
}

// A record of a built-in net, mode 1.
inline NetFunctionSt Record(const VxNetDef& def, const float* weights) {
  return NetFunctionSt{1,
                       static_cast<uint32_t>(def.weightCount),
                       static_cast<uint32_t>(def.recordCount * VX_NET_RECORD_VALUES),
                       0,
                       weights,
                       &def.records[0][0]};
}

// The net records, chip codes, input size and the settings they read back at their load values
// around every case.
class NetStateTest : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    Reset();
  }
  void TearDown() override {
    Reset();
    NetTest::TearDown();
  }
  static void Reset() {
    net_deinit_model_v2();
    NoneFinger_SetNetInputSize(40, 120);
    VxNetCfgSetSpiChipType(2);
    VxNetCfgSetSideNetSet(0);
    VxNetCfgSetFakeFingerMode(0);
  }
  // The start-up sequence of the library initialisation.
  static int32_t StartUp(uint8_t chip, uint8_t byte79, uint8_t byte81) {
    VxNetCfgSetSpiChipType(chip);
    VxNetCfgSetSideNetSet(byte79);
    VxNetCfgSetFakeFingerMode(byte81);
    net_select_model_by_chip();
    return net_init_model_v2(chip);
  }
};

// Loads a fixture of test_support/data/net; a test failure when it cannot be read.
inline std::optional<NetFixture> LoadNetFixture(const std::string& file) {
  const std::vector<uint8_t> bytes = ReadFile(vxtest::TestDataPath("net/" + file));
  std::string error;
  std::optional<NetFixture> f = ParseNetFixture(bytes, &error);
  if (!f) ADD_FAILURE() << "net fixture " << file << ": " << error;
  return f;
}

// Centre windows of the bundled FVC2002 prints that hold rows x cols, then a blank, a black and a
// synthetic finger frame.
inline std::vector<vxtest::Plane<uint8_t>> FrameWindows(int32_t rows, int32_t cols) {
  std::vector<vxtest::Plane<uint8_t>> out;
  for (int finger = 101; finger <= 108; ++finger) {
    const vxtest::Plane<uint8_t> print =
        vxtest::LoadFingerprint("fingerprints/fvc2002-db3b/" + std::to_string(finger) + "_1.bmp");
    if (print.rows < rows || print.cols < cols) continue;
    vxtest::Plane<uint8_t> w(rows, cols);
    const int32_t r0 = (print.rows - rows) / 2, c0 = (print.cols - cols) / 2;
    for (int32_t r = 0; r < rows; ++r)
      for (int32_t c = 0; c < cols; ++c) w.at(r, c) = print.at(r0 + r, c0 + c);
    out.push_back(std::move(w));
  }
  out.emplace_back(rows, cols, 255);  // blank
  out.emplace_back(rows, cols, 0);    // black
  vxtest::SynthFrameOptions o;
  o.rows = rows;
  o.cols = cols;
  o.noise = 6.0;
  out.push_back(vxtest::SynthFingerFrame(o));
  return out;
}

}  // namespace nettest

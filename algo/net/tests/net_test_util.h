// Fixture and helpers of the classifier-engine tests.
//
//   NetTest       creates the net buffer pool a case needs and releases it in TearDown; Call()
//                 runs an operation and checks that the pool's used bytes and live count are back
//                 at their entry values.
//   NetFixture    a reference file of test_support/data/net (written by
//                 tools/netref/make_net_fixtures.py): records, weights, inputs, expected output.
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
#include "net/tests/net_reference.h"
#include "net/vx_net.h"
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

// ---- reference fixtures ----------------------------------------------------------------------

struct NetFixture {
  std::string kind;  // the part of the name before ':'
  std::string name;
  std::vector<std::array<int16_t, 12>> records;
  std::vector<float> weights;
  std::vector<netref::Tensor> inputs;
  int32_t imageWidth = 0, imageHeight = 0;
  std::vector<uint8_t> image;
  netref::Tensor output;
  std::vector<std::array<double, 3>> steps;

  std::vector<NetLayerParam> Params() const {
    std::vector<NetLayerParam> p(records.size());
    for (size_t i = 0; i < records.size(); ++i) std::memcpy(&p[i], records[i].data(), sizeof(NetLayerParam));
    return p;
  }
};

class ByteReader {
 public:
  explicit ByteReader(const std::vector<uint8_t>& b) : b_(b) {}
  bool Read(void* dst, size_t n) {
    if (n > b_.size() - pos_) return false;
    if (n != 0) std::memcpy(dst, b_.data() + pos_, n);
    pos_ += n;
    return true;
  }
  template <class T>
  bool Get(T* v) { return Read(v, sizeof(T)); }
  size_t left() const { return b_.size() - pos_; }

 private:
  const std::vector<uint8_t>& b_;
  size_t pos_ = 0;
};

inline bool ReadTensor(ByteReader& r, netref::Tensor* t) {
  int32_t whc[3];
  if (!r.Read(whc, sizeof whc) || whc[0] < 0 || whc[1] < 0 || whc[2] < 0 || whc[0] > 4096 || whc[1] > 4096 ||
      whc[2] > 4096)
    return false;
  if (static_cast<uint64_t>(whc[0]) * whc[1] * whc[2] * 4 > r.left()) return false;
  *t = netref::Tensor(whc[0], whc[1], whc[2]);
  return r.Read(t->v.data(), t->v.size() * sizeof(float));
}

// Parses a fixture; nullopt and the reason for a short, long or malformed file.
inline std::optional<NetFixture> ParseNetFixture(const std::vector<uint8_t>& bytes, std::string* error) {
  auto fail = [&](const char* why) {
    *error = why;
    return std::optional<NetFixture>();
  };
  ByteReader r(bytes);
  char magic[4];
  uint32_t h[7];
  if (!r.Read(magic, 4) || !r.Read(h, sizeof h)) return fail("header truncated");
  if (std::memcmp(magic, "VXNF", 4) != 0) return fail("not a net fixture (magic)");
  if (h[0] != 1) return fail("unknown fixture version");
  const uint32_t nameLen = h[1], nRec = h[2], nW = h[3], nIn = h[4], nImg = h[5], nSteps = h[6];
  if (nameLen > 256 || nRec > 1024 || nIn > 4 || nSteps > 1024) return fail("section size out of range");
  if (static_cast<uint64_t>(nW) * 4 > bytes.size() || nImg > bytes.size()) return fail("section size out of range");
  NetFixture f;
  f.name.resize(nameLen);
  if (!r.Read(f.name.data(), nameLen)) return fail("name truncated");
  const size_t colon = f.name.find(':');
  if (colon == std::string::npos) return fail("name without kind");
  f.kind = f.name.substr(0, colon);
  f.records.resize(nRec);
  if (!r.Read(f.records.data(), nRec * sizeof(f.records[0]))) return fail("records truncated");
  f.weights.resize(nW);
  if (!r.Read(f.weights.data(), nW * sizeof(float))) return fail("weights truncated");
  f.inputs.resize(nIn);
  for (auto& t : f.inputs)
    if (!ReadTensor(r, &t)) return fail("input truncated or malformed");
  if (nImg > 0) {
    if (!r.Get(&f.imageWidth) || !r.Get(&f.imageHeight) || f.imageWidth < 1 || f.imageHeight < 1 ||
        static_cast<uint64_t>(f.imageWidth) * f.imageHeight != nImg)
      return fail("image size malformed");
    f.image.resize(nImg);
    if (!r.Read(f.image.data(), nImg)) return fail("image truncated");
  }
  if (!ReadTensor(r, &f.output)) return fail("output truncated or malformed");
  f.steps.resize(nSteps);
  if (!r.Read(f.steps.data(), nSteps * sizeof(f.steps[0]))) return fail("step figures truncated");
  if (r.left() != 0) return fail("trailing bytes");
  return f;
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Loads a fixture of test_support/data/net; a test failure when it cannot be read.
inline std::optional<NetFixture> LoadNetFixture(const std::string& file) {
  const std::vector<uint8_t> bytes = ReadFile(vxtest::TestDataPath("net/" + file));
  std::string error;
  std::optional<NetFixture> f = ParseNetFixture(bytes, &error);
  if (!f) ADD_FAILURE() << "net fixture " << file << ": " << error;
  return f;
}

// The net input of an 8-bit image: b / 255 in single precision.
inline netref::Tensor ImageInput(const std::vector<uint8_t>& image, int32_t w, int32_t h) {
  netref::Tensor t(w, h, 1);
  for (size_t i = 0; i < image.size(); ++i) t.v[i] = static_cast<float>(image[i]) / 255.0f;
  return t;
}

}  // namespace nettest

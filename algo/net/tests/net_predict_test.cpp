// Non-finger predictors: modes, failures and the pool, the shipped placeholder weights on real
// frames, and weights installed at run time.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "image/vx_alloc.h"
#include "image/vx_numeric.h"
#include "image/vx_resize_bilinear.h"
#include "net/tests/net_test_util.h"
#include "net/vx_net_models.h"
#include "net/vx_net_predict.h"
#include "net/vx_net_weights.h"
#include "test_support/vx_synth.h"

namespace net_predict_test {

namespace {

using vxtest::Plane;

class NetPredictTest : public nettest::NetStateTest {
 protected:
  // Runs the dispatcher; the pool must be as on entry afterwards.
  int32_t Predict(const Plane<uint8_t>& image, int32_t* cls) {
    return Call([&] { return predict_nonefinger_v2(image.data.data(), image.rows, image.cols, cls); });
  }

  // Installs random weights of the chip code's non-finger net (so that the score means something).
  void InstallRandom(uint32_t chip, uint32_t seed) {
    const VxNetDef& def = *VxNetNoneFingerModel(static_cast<int32_t>(chip));
    weights_ = nettest::RandomWeights(static_cast<size_t>(def.weightCount), seed, 0.4f);
    NoneFinger_SetChipCode(chip);
    ASSERT_EQ(NoneFinger_NetStruct_Param_Set(&(record_ = nettest::Record(def, weights_.data())), 32), 0);
  }

  // What the predictor should give: the model run on the prepared input, classified.
  float Expected(const VxNetDef& def, const std::vector<float>& input, int32_t w, int32_t h, int32_t* cls) {
    ST_CnnLayInOut in = Take(w, h, 1), out = Take(1, 1, 2);
    std::copy(input.begin(), input.end(), in.data);
    int32_t used = 0;
    EXPECT_EQ(VxNetModelInfer(def, &in, &out, record_.layerTable, 0, record_.weights, &used), 0);
    *cls = Net_Classify_Output(&out);
    Vx_Free_ST_CnnLayInOut(&out);
    Vx_Free_ST_CnnLayInOut(&in);
    return gLastNetRate;
  }

  static std::vector<float> Resized(const Plane<uint8_t>& image, int32_t rows, int32_t cols) {
    std::vector<uint8_t> small(static_cast<size_t>(rows * cols));
    if (rows == image.rows && cols == image.cols)
      small = image.data;
    else
      EXPECT_EQ(VxResizeBilinear_8u(image.data.data(), image.rows, image.cols, small.data(), rows, cols), 0);
    std::vector<float> f(small.size());
    for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<float>(small[i]) / 255.0f;
    return f;
  }

  std::vector<float> weights_;
  NetFunctionSt record_{};
};

TEST_F(NetPredictTest, RecordOffRunsNothing) {
  NetFunctionSt off = nettest::Record(kVxSideNet, kVxSideNetWeights1);
  off.mode = -1;
  NoneFinger_SetChipCode(9);
  ASSERT_EQ(NoneFinger_NetStruct_Param_Set(&off, 32), 0);
  const Plane<uint8_t> image(120, 40, 90);
  const uint32_t live = VxGetSafeAllocCount();
  VxTestFailNthNetAlloc(0);
  int32_t cls = 7;
  gLastNetRate = 0.3f;
  EXPECT_EQ(predict_nonefinger_v2(image.data.data(), 120, 40, &cls), 0);
  EXPECT_EQ(cls, 0);
  EXPECT_EQ(gLastNetRate, 0.0f);
  EXPECT_EQ(VxTestNetPoolRequests(), 0u);
  EXPECT_EQ(VxGetSafeAllocCount(), live);
  EXPECT_EQ(gNetBufferPool.base, nullptr);  // no pool needed at all
  EXPECT_EQ(NoneFingerNetMaxPool(), 0);
}

TEST_F(NetPredictTest, ArgumentsAndCodesWithoutANet) {
  ASSERT_EQ(StartUp(9, 0, 0), 0);
  const Plane<uint8_t> image(120, 40, 90);
  int32_t cls = 7;
  log_.Clear();
  EXPECT_EQ(predict_nonefinger_v2(nullptr, 120, 40, &cls), -1);
  EXPECT_EQ(predict_nonefinger_v2(image.data.data(), 120, 40, nullptr), -1);
  ASSERT_EQ(LogTexts().size(), 2u);
  EXPECT_EQ(LogTexts()[0].find("veltrix-lib:predict_SiderChip_NoneFinger["), 0u);
  EXPECT_NE(LogTexts()[0].find("].. input variable is empty"), std::string::npos);
  for (int32_t code : {12, -1, 7, 15}) {
    NoneFinger_SetChipCode(static_cast<uint32_t>(code));
    cls = 7;
    gLastNetRate = 0.25f;
    EXPECT_EQ(predict_nonefinger_v2(image.data.data(), 120, 40, &cls), -1) << code;
    EXPECT_EQ(cls, 7);
    EXPECT_EQ(gLastNetRate, 0.25f);
  }
}

// Mode 1 resizes to the net's input; a mode of 5 does the same; mode 2 takes the image unchanged.
TEST_F(NetPredictTest, ModesPrepareTheInput) {
  const Plane<uint8_t> image = vxtest::RandomPlane<uint8_t>(64, 80, 5, 0, 255);
  InstallRandom(8, 21);
  int32_t want = -1;
  const float rate = Expected(kVxBackNet, Resized(image, 40, 40), 40, 40, &want);
  ASSERT_GT(rate, 0.01f);  // the random weights give a score worth comparing
  for (int32_t mode : {1, 5, 0}) {
    gNoneFingerNet.mode = mode;
    int32_t cls = -5;
    EXPECT_EQ(Predict(image, &cls), 0) << mode;
    EXPECT_EQ(cls, want);
    EXPECT_EQ(gLastNetRate, rate) << mode;
  }
  // Side net: a 120 x 40 image is copied by mode 1 and taken as it is by mode 2.
  const Plane<uint8_t> tall = vxtest::RandomPlane<uint8_t>(120, 40, 6, 0, 255);
  InstallRandom(9, 22);
  const float sideRate = Expected(kVxSideNet, Resized(tall, 120, 40), 40, 120, &want);
  for (int32_t mode : {1, 2}) {
    gNoneFingerNet.mode = mode;
    int32_t cls = -5;
    EXPECT_EQ(Predict(tall, &cls), 0) << mode;
    EXPECT_EQ(cls, want);
    EXPECT_EQ(gLastNetRate, sideRate) << mode;
  }
}

TEST_F(NetPredictTest, InputsThatCannotBePrepared) {
  ASSERT_EQ(StartUp(9, 0, 0), 0);
  struct Case {
    const char* name;
    int32_t mode, sizeW, sizeH, rows, cols;
    int32_t ret;
    uint32_t poolRequests;  // before the failure
    const char* message;
  } cases[] = {
      // Mode 3 cuts 120 x 30 from the centre (row 38, column 5 of 196 x 40); with the built-in
      // table 160 values reach the first linear layer: the shape pass fails.
      {"mode 3, 196 x 40", 3, 40, 120, 196, 40, -2, 1, "Net_Ghostnet_504kflops_SiderFinger_OutSize_Infer() is error!"},
      {"mode 3, 119 rows", 3, 40, 120, 119, 40, -2, 1, "input_process_tool_no_finger_resize() is error!"},
      {"mode 2, 0 x 0", 2, 0, 0, 120, 40, -2, 0, "Vx_SafeAlloc_ST_CnnLayInOut() is error!"},
      {"mode 2, larger than the image", 2, 40, 120, 40, 40, -2, 0, "Vx_SafeAlloc_ST_CnnLayInOut() is error!"},
      {"mode 2, no image rows", 2, 40, 120, 0, 40, -2, 0, "Vx_SafeAlloc_ST_CnnLayInOut() is error!"},
      {"mode 1, one row", 1, 40, 120, 1, 4800, -1, 1, "input_process_tool_no_finger_resize() is error!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gNoneFingerNet.mode = c.mode;
    NoneFinger_SetNetInputSize(static_cast<uint32_t>(c.sizeW), static_cast<uint32_t>(c.sizeH));
    const Plane<uint8_t> image(std::max(c.rows, 1), c.cols, 100);
    const uint32_t live = VxGetSafeAllocCount();
    VxTestFailNthNetAlloc(0);
    log_.Clear();
    int32_t cls = 3;
    EXPECT_EQ(Call([&] { return predict_nonefinger_v2(image.data.data(), c.rows, c.cols, &cls); }), c.ret);
    EXPECT_EQ(cls, 0);
    EXPECT_EQ(gLastNetRate, 0.0f);
    EXPECT_EQ(VxTestNetPoolRequests(), c.poolRequests);
    EXPECT_EQ(VxGetSafeAllocCount(), live);
    ASSERT_FALSE(LogTexts().empty());
    EXPECT_NE(LogTexts().back().find(c.message), std::string::npos) << LogTexts().back();
  }
  // A mode-2 size whose byte count passes 32 bits: the pool refuses it before the image is read.
  gNoneFingerNet.mode = 2;
  NoneFinger_SetNetInputSize(32767, 32767);
  const uint8_t byte = 0;
  int32_t refused = 3;
  EXPECT_EQ(Call([&] { return predict_nonefinger_v2(&byte, 32767, 32767, &refused); }), -3);
  // The size of the image runs.
  gNoneFingerNet.mode = 2;
  NoneFinger_SetNetInputSize(40, 120);
  const Plane<uint8_t> image(120, 40, 100);
  int32_t cls = 3;
  EXPECT_EQ(Predict(image, &cls), 0);
}

// A pool of exactly the sizing figure runs a prediction; one byte less fails; every pool request
// refused in turn fails and leaves the pool as it was.
TEST_F(NetPredictTest, PoolOfTheSizingFigure) {
  struct Case {
    uint8_t chip;
    Plane<uint8_t> image;
  } cases[] = {{8, vxtest::RandomPlane<uint8_t>(96, 96, 8, 0, 255)},
               {9, vxtest::RandomPlane<uint8_t>(196, 40, 9, 0, 255)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "chip " << int{c.chip});
    Reset();
    ASSERT_EQ(StartUp(c.chip, 0, 0), 0);
    const int32_t need = NoneFingerNetMaxPool();
    EXPECT_EQ(gNetBufferPool.capacity, need);
    int32_t cls = -1;
    EXPECT_EQ(Predict(c.image, &cls), 0);
    EXPECT_EQ(cls, 0);
    VxNetReleaseMemroyPool();
    MakePool(need - 1);
    const int32_t ret = Predict(c.image, &cls);
    EXPECT_TRUE(ret == -3 || ret == -4) << ret;
    VxNetReleaseMemroyPool();
    MakePool(need);
    std::vector<int32_t> codes;
    const int refused = nettest::ForEachNetPoolFailure([&] {
      const int32_t r = Predict(c.image, &cls);
      if (VxTestNetAllocFaultFired()) {
        EXPECT_NE(r, 0);
        EXPECT_EQ(cls, 0);
        codes.push_back(r);
      } else {
        EXPECT_EQ(r, 0);
      }
    });
    ASSERT_GT(refused, 3);
    EXPECT_EQ(codes[0], -3);  // the input tensor
    EXPECT_EQ(codes[1], -3);  // the output tensor (shape pass)
    EXPECT_EQ(codes[2], -4);  // the model's working tensor
  }
}

TEST_F(NetPredictTest, TemporaryImagesRefused) {
  ASSERT_EQ(StartUp(8, 0, 0), 0);
  const Plane<uint8_t> square = vxtest::RandomPlane<uint8_t>(64, 80, 10, 0, 255);
  int32_t cls = 0;
  EXPECT_EQ(vxtest::ForEachAllocFailure([&] {
              const int32_t r = Predict(square, &cls);
              EXPECT_EQ(r, VxTestAllocFaultFired() ? -1 : 0);
            }),
            1);
  // Mode 3 takes its cut block from the library allocator too (the shape pass then fails).
  Reset();
  ASSERT_EQ(StartUp(9, 0, 0), 0);
  gNoneFingerNet.mode = 3;
  const Plane<uint8_t> tall(196, 40, 50);
  log_.Clear();
  EXPECT_EQ(vxtest::ForEachAllocFailure([&] {
              const int32_t r = Predict(tall, &cls);
              EXPECT_EQ(r, VxTestAllocFaultFired() ? -1 : -2);
            }),
            1);
  bool malloc = false;
  for (const std::string& t : LogTexts()) malloc |= t.find("...malloc outTmp is error!") != std::string::npos;
  EXPECT_TRUE(malloc);
}

// The rule of the front end: not a finger when the truncated score x 100 reaches the level.
bool NotAFinger(float rate, int32_t level) { return vx_cvtt_i32(rate * 100.0f) >= level; }

// The shipped placeholders read every frame as a finger at every level; the mirrored output
// layer reads every frame as not a finger.
TEST_F(NetPredictTest, PlaceholdersReadEveryFrameAsAFinger) {
  ASSERT_TRUE(kVxNetWeightsArePlaceholders);
  struct Case {
    uint8_t chip;
    int32_t rows, cols;
    const VxNetDef* def;
    const float* weights;
  } cases[] = {{8, 96, 96, &kVxBackNet, kVxBackNetWeights}, {9, 196, 40, &kVxSideNet, kVxSideNetWeights1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "chip " << int{c.chip});
    Reset();
    ASSERT_EQ(StartUp(c.chip, 0, 0), 0);
    const std::vector<Plane<uint8_t>> frames = nettest::FrameWindows(c.rows, c.cols);
    ASSERT_EQ(frames.size(), 11u);
    for (size_t i = 0; i < frames.size(); ++i) {
      int32_t cls = -1;
      ASSERT_EQ(Predict(frames[i], &cls), 0) << "frame " << i;
      EXPECT_EQ(cls, 0) << "frame " << i;
      EXPECT_LT(gLastNetRate, 0.001f) << "frame " << i;
      for (int32_t level : {60, 50, 40}) EXPECT_FALSE(NotAFinger(gLastNetRate, level));
    }
    std::vector<float> mirrored(c.weights, c.weights + c.def->weightCount);
    std::swap(mirrored[mirrored.size() - 2], mirrored[mirrored.size() - 1]);  // output bias -8, +8
    const NetFunctionSt net = nettest::Record(*c.def, mirrored.data());
    ASSERT_EQ(NoneFinger_NetStruct_Param_Set(&net, 32), 0);
    for (size_t i = 0; i < frames.size(); ++i) {
      int32_t cls = -1;
      ASSERT_EQ(Predict(frames[i], &cls), 0) << "frame " << i;
      EXPECT_EQ(cls, 1) << "frame " << i;
      EXPECT_GT(gLastNetRate, 0.999f) << "frame " << i;
      for (int32_t level : {60, 50, 40}) EXPECT_TRUE(NotAFinger(gLastNetRate, level));
    }
  }
}

// Weights installed at run time: the side net's PyTorch fixture through the predictor.
TEST_F(NetPredictTest, FixtureWeightsInstalledAtRunTime) {
  const std::optional<nettest::NetFixture> f = nettest::LoadNetFixture("net_side.bin");
  ASSERT_TRUE(f.has_value());
  ASSERT_EQ(f->imageWidth, 40);
  ASSERT_EQ(f->imageHeight, 120);
  std::vector<int16_t> table;
  for (const auto& rec : f->records) table.insert(table.end(), rec.begin(), rec.end());
  const NetFunctionSt net = {
      1,           static_cast<uint32_t>(f->weights.size()), static_cast<uint32_t>(table.size()), 0, f->weights.data(),
      table.data()};
  MakePool(200000);
  NoneFinger_SetChipCode(9);
  ASSERT_EQ(NoneFinger_NetStruct_Param_Set(&net, 32), 0);
  Plane<uint8_t> image(120, 40);
  image.data = f->image;
  int32_t cls = -1;
  ASSERT_EQ(Predict(image, &cls), 0);
  const float rate = gLastNetRate;
  // What the classification gives on the fixture's own outputs.
  std::vector<float> torchOut = f->output.v;
  ASSERT_EQ(torchOut.size(), 2u);
  ST_CnnLayInOut out{1, 1, 2, -1, 8, torchOut.data()};
  const int32_t torchCls = Net_Classify_Output(&out);
  EXPECT_EQ(cls, torchCls);
  EXPECT_NEAR(rate, gLastNetRate, 1e-5 + 1e-4 * gLastNetRate);
}

}  // namespace

}  // namespace net_predict_test

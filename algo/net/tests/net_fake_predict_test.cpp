// Fake-finger predictors and their dispatcher: exact sizes, skips, record checks, the edge-column
// fill, the pool, and the shipped placeholder weights.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net/tests/net_test_util.h"
#include "net/vx_net_models.h"
#include "net/vx_net_predict.h"
#include "net/vx_net_weights.h"
#include "test_support/vx_synth.h"

namespace net_fake_predict_test {

namespace {

using vxtest::Plane;
using PredictFn = int32_t (*)(const uint8_t*, int32_t, int32_t, int32_t*);

struct Member {
  const char* name;
  PredictFn fn;
  int32_t code;  // a chip code that selects it
  int32_t rows, cols;
  bool edgeColumns;
};

const Member kMembers[] = {
    {"predict_FW6151_FakeFinger", predict_FW6151_FakeFinger, 9, 196, 40, false},
    {"predict_FW6155_FakeFinger", predict_FW6155_FakeFinger, 10, 176, 36, false},
    {"predict_FW6158_FakeFinger", predict_FW6158_FakeFinger, 13, 144, 36, false},
    {"predict_FW6157_FakeFinger", predict_FW6157_FakeFinger, 14, 176, 32, false},
    {"predict_FW6159_FakeFinger", predict_FW6159_FakeFinger, 16, 136, 36, false},
    {"predict_FW6122_FakeFinger", predict_FW6122_FakeFinger, 3, 80, 64, true},
    {"predict_FW6132_FakeFinger", predict_FW6132_FakeFinger, 6, 56, 56, true},
    {"predict_FW6113_FakeFinger", predict_FW6113_FakeFinger, 12, 128, 80, true},
};

class NetFakePredictTest : public nettest::NetStateTest {
 protected:
  bool Logged(const std::string& text) const {
    for (const std::string& t : LogTexts())
      if (t.find(text) != std::string::npos) return true;
    return false;
  }

  // Installs the member's net with random weights (so that the score means something), with a
  // pool large enough for any member.
  void InstallRandom(const Member& m, uint32_t seed) {
    const VxNetDef& def = *VxNetFakeFingerModel(m.code);
    weights_ = nettest::RandomWeights(static_cast<size_t>(def.weightCount), seed, 0.4f);
    record_ = nettest::Record(def, weights_.data());
    FakeFinger_SetChipCode(-1);
    ASSERT_EQ(FakeFinger_NetStruct_Param_Set(&record_, 32), 0);
    FakeFinger_SetChipCode(m.code);
    if (gNetBufferPool.base == nullptr) MakePool(300000);
  }

  // The installed model on the given input, classified: the class, gLastNetRate set.
  int32_t Expected(const VxNetDef& def, const std::vector<float>& input, int32_t w, int32_t h) {
    ST_CnnLayInOut in = Take(w, h, 1), out = Take(1, 1, 2);
    std::copy(input.begin(), input.end(), in.data);
    int32_t used = 0;
    EXPECT_EQ(VxNetModelInfer(def, &in, &out, record_.layerTable, 0, record_.weights, &used), 0);
    const int32_t cls = Net_Classify_Output(&out);
    Vx_Free_ST_CnnLayInOut(&out);
    Vx_Free_ST_CnnLayInOut(&in);
    return cls;
  }

  std::vector<float> weights_;
  NetFunctionSt record_{};
};

// Each member on its own size runs its net on b / 255 (edge columns replaced where the member
// says so) and reports that net's class and score.
TEST_F(NetFakePredictTest, EachMemberRunsItsNetOnItsExactSize) {
  uint32_t seed = 60;
  for (const Member& m : kMembers) {
    SCOPED_TRACE(m.name);
    InstallRandom(m, ++seed);
    const Plane<uint8_t> image = vxtest::RandomPlane<uint8_t>(m.rows, m.cols, ++seed, 0, 255);
    std::vector<float> input(image.data.size());
    for (int32_t r = 0; r < m.rows; ++r)
      for (int32_t c = 0; c < m.cols; ++c) {
        const int32_t from = !m.edgeColumns ? c : c == 0 ? 1 : c == m.cols - 1 ? m.cols - 2 : c;
        input[static_cast<size_t>(r * m.cols + c)] =
            static_cast<float>(image.data[static_cast<size_t>(r * m.cols + from)]) / 255.0f;
      }
    const int32_t wantCls = Expected(*VxNetFakeFingerModel(m.code), input, m.cols, m.rows);
    const float wantRate = gLastNetRate;
    gLastNetRate = -1.0f;
    int32_t cls = 7;
    EXPECT_EQ(Call([&] { return m.fn(image.data.data(), m.rows, m.cols, &cls); }), 0);
    EXPECT_EQ(cls, wantCls);
    EXPECT_EQ(gLastNetRate, wantRate);
    // The dispatcher picks the same member.
    cls = 7;
    gLastNetRate = -1.0f;
    EXPECT_EQ(Call([&] { return predict_fakefinger_v2(image.data.data(), m.rows, m.cols, &cls); }), 0);
    EXPECT_EQ(cls, wantCls);
    EXPECT_EQ(gLastNetRate, wantRate);
    // Columns 0 and cols - 1 do not count for the edge-column members: an image with them
    // replaced by columns 1 and cols - 2 gives the same class and score.
    if (m.edgeColumns) {
      Plane<uint8_t> copy = image;
      for (int32_t r = 0; r < m.rows; ++r) {
        copy.data[static_cast<size_t>(r * m.cols)] = copy.data[static_cast<size_t>(r * m.cols + 1)];
        copy.data[static_cast<size_t>(r * m.cols + m.cols - 1)] =
            copy.data[static_cast<size_t>(r * m.cols + m.cols - 2)];
      }
      ASSERT_NE(copy.data, image.data);
      int32_t cls2 = 7;
      EXPECT_EQ(Call([&] { return m.fn(copy.data.data(), m.rows, m.cols, &cls2); }), 0);
      EXPECT_EQ(cls2, wantCls);
      EXPECT_EQ(gLastNetRate, wantRate);
    }
    Reset();
    VxNetReleaseMemroyPool();
  }
}

// Another size, or no net: 0 with class -1 and score 0, and an information line that names the
// predictor and both sizes. A null image or class: -1, nothing written.
TEST_F(NetFakePredictTest, SkipsAndNullArguments) {
  const Member& f = kMembers[0];
  InstallRandom(f, 70);
  std::vector<uint8_t> image(200 * 200, 100);
  struct Size {
    int32_t rows, cols;
  };
  for (const Size& s : {Size{195, 40}, Size{40, 196}, Size{196, 41}, Size{0, 0}}) {
    SCOPED_TRACE(::testing::Message() << s.rows << " x " << s.cols);
    int32_t cls = 4;
    gLastNetRate = 0.5f;
    log_.Clear();
    EXPECT_EQ(Call([&] { return f.fn(image.data(), s.rows, s.cols, &cls); }), 0);
    EXPECT_EQ(cls, -1);
    EXPECT_EQ(gLastNetRate, 0.0f);
    EXPECT_EQ(VxTestNetPoolRequests(), 0u);
    ASSERT_EQ(LogTexts().size(), 1u);
    const std::string line = LogTexts()[0];
    EXPECT_NE(line.find("predict_FW6151_FakeFinger"), std::string::npos) << line;
    EXPECT_NE(line.find(std::to_string(s.rows) + " x " + std::to_string(s.cols)), std::string::npos) << line;
    EXPECT_NE(line.find("196 x 40"), std::string::npos) << line;
  }
  // Every member with the record off.
  gFakeFingerNet.mode = -1;
  for (const Member& m : kMembers) {
    SCOPED_TRACE(m.name);
    int32_t cls = 4;
    gLastNetRate = 0.5f;
    log_.Clear();
    EXPECT_EQ(Call([&] { return m.fn(image.data(), m.rows, m.cols, &cls); }), 0);
    EXPECT_EQ(cls, -1);
    EXPECT_EQ(gLastNetRate, 0.0f);
    EXPECT_TRUE(Logged(m.name));
  }
  gFakeFingerNet.mode = 1;
  for (const Member& m : kMembers) {
    int32_t cls = 4;
    gLastNetRate = 0.25f;
    log_.Clear();
    EXPECT_EQ(Call([&] { return m.fn(nullptr, m.rows, m.cols, &cls); }), -1);
    EXPECT_EQ(cls, 4);
    EXPECT_EQ(gLastNetRate, 0.25f);
    EXPECT_TRUE(Logged(std::string("veltrix-lib:") + m.name + "["));
    EXPECT_TRUE(Logged(".. input variable is empty\n"));
    EXPECT_EQ(Call([&] { return m.fn(image.data(), m.rows, m.cols, nullptr); }), -1);
    EXPECT_EQ(gLastNetRate, 0.25f);
  }
}

// The dispatcher over every chip code: which predictor runs (its skip line, with the record off),
// or 0 with the class untouched.
TEST_F(NetFakePredictTest, DispatcherByChipCode) {
  std::vector<uint8_t> image(200 * 200, 100);
  std::vector<int32_t> codes;
  for (int32_t c = -1; c <= 17; ++c) codes.push_back(c);
  codes.push_back(99);
  const char* byCode[] = {nullptr, nullptr, nullptr, "6122", nullptr, nullptr, "6132",  nullptr, "6122",
                          "6151",  "6155",  "6132",  "6113", "6158",  "6157",  nullptr, "6159",  nullptr};
  for (int32_t code : codes) {
    SCOPED_TRACE(code);
    const char* want = code >= 0 && code <= 17 ? byCode[code] : nullptr;
    FakeFinger_SetChipCode(code);
    int32_t cls = 5;
    gLastNetRate = 0.5f;
    log_.Clear();
    EXPECT_EQ(Call([&] { return predict_fakefinger_v2(image.data(), 10, 10, &cls); }), 0);
    if (want == nullptr) {
      EXPECT_EQ(cls, 5);
      EXPECT_EQ(gLastNetRate, 0.5f);
      EXPECT_TRUE(LogTexts().empty());
    } else {
      EXPECT_EQ(cls, -1);
      EXPECT_EQ(gLastNetRate, 0.0f);
      EXPECT_TRUE(Logged(std::string("predict_FW") + want + "_FakeFinger")) << ::testing::PrintToString(LogTexts());
    }
  }
}

// A record that does not fit the member's model: -6 with the Infer message, class -1, score 0,
// and the arrays (heap blocks of exactly their size) never read.
TEST_F(NetFakePredictTest, RecordsThatDoNotFitAreNotRun) {
  for (const Member& m : kMembers) {
    SCOPED_TRACE(m.name);
    const VxNetDef& def = *VxNetFakeFingerModel(m.code);
    const size_t n = static_cast<size_t>(def.weightCount);
    const size_t values = static_cast<size_t>(def.recordCount * VX_NET_RECORD_VALUES);
    auto less = std::make_unique<float[]>(n - 1);
    auto more = std::make_unique<float[]>(n + 1);
    auto shortTable = std::make_unique<int16_t[]>(values - VX_NET_RECORD_VALUES);
    std::copy(&def.records[0][0], &def.records[0][0] + values - VX_NET_RECORD_VALUES, shortTable.get());
    const uint32_t count = static_cast<uint32_t>(n), v = static_cast<uint32_t>(values);
    const NetFunctionSt cases[] = {
        {1, count - 1, v, 0, less.get(), &def.records[0][0]},
        {1, count + 1, v, 0, more.get(), &def.records[0][0]},
        {1, count, v - VX_NET_RECORD_VALUES, 0, more.get(), shortTable.get()},
        {1, count, v, 0, nullptr, &def.records[0][0]},
        {1, count, v, 0, more.get(), nullptr},
    };
    MakePool(300000);
    const std::vector<uint8_t> image(static_cast<size_t>(m.rows * m.cols), 90);
    for (const NetFunctionSt& rec : cases) {
      FakeFinger_SetChipCode(-1);
      ASSERT_EQ(FakeFinger_NetStruct_Param_Set(&rec, 32), 0);
      int32_t cls = 5;
      gLastNetRate = 0.5f;
      log_.Clear();
      EXPECT_EQ(Call([&] { return m.fn(image.data(), m.rows, m.cols, &cls); }), -6);
      EXPECT_EQ(cls, -1);
      EXPECT_EQ(gLastNetRate, 0.0f);
      EXPECT_EQ(VxTestNetPoolRequests(), 0u);
      EXPECT_TRUE(Logged(std::string("...") + def.inferName + "() is error!\n"));
    }
    VxNetReleaseMemroyPool();
  }
}

// The built-in placeholders: a pool of exactly the sizing figure runs each member, every image
// reads as live; each refused pool request fails the call with the pool as on entry.
TEST_F(NetFakePredictTest, PlaceholdersInAPoolOfTheSizingFigure) {
  for (const Member& m : kMembers) {
    SCOPED_TRACE(m.name);
    Reset();
    ASSERT_EQ(StartUp(static_cast<uint8_t>(m.code), 0, 2), 0);
    const int32_t need = FakeFingerNetMaxPool();
    VxNetReleaseMemroyPool();
    MakePool(need);
    const Plane<uint8_t> image = vxtest::RandomPlane<uint8_t>(m.rows, m.cols, 80, 0, 255);
    int32_t cls = 7;
    EXPECT_EQ(Call([&] { return m.fn(image.data.data(), m.rows, m.cols, &cls); }), 0);
    EXPECT_EQ(cls, 0);
    EXPECT_LT(gLastNetRate, 1e-6f);
    std::vector<int32_t> codes;
    const int refused = nettest::ForEachNetPoolFailure([&] {
      cls = 7;
      const int32_t r = Call([&] { return m.fn(image.data.data(), m.rows, m.cols, &cls); });
      if (VxTestNetAllocFaultFired()) {
        EXPECT_NE(r, 0);
        EXPECT_EQ(cls, -1);
        codes.push_back(r);
      } else {
        EXPECT_EQ(r, 0);
      }
    });
    ASSERT_GT(refused, 3);
    EXPECT_EQ(codes[0], -3);  // the input tensor
    EXPECT_EQ(codes[1], -3);  // the output tensor (shape pass)
    EXPECT_EQ(codes[2], -4);  // the model's working tensor
    VxNetReleaseMemroyPool();
    MakePool(need - 1);
    EXPECT_NE(Call([&] { return m.fn(image.data.data(), m.rows, m.cols, &cls); }), 0);
    EXPECT_EQ(cls, -1);
    VxNetReleaseMemroyPool();
  }
}

}  // namespace

}  // namespace net_fake_predict_test

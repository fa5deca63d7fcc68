// The engine against PyTorch: fixtures written by tools/netref/make_net_fixtures.py (random
// weights, the library's layer semantics built from torch operations) for layers, blocks and
// the three nets. Each value must agree within 1e-5 absolute plus 1e-4 relative.
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "net/tests/net_test_util.h"
#include "net/vx_net_models.h"

namespace net_torch_test {

namespace {

using netref::Tensor;
using nettest::NetFixture;

using LayerFn = int32_t (*)(const ST_CnnLayInOut*, ST_CnnLayInOut*, const NetLayerParam*, int32_t, const float*,
                            int32_t*);
using PairFn = int32_t (*)(const ST_CnnLayInOut*, const ST_CnnLayInOut*, ST_CnnLayInOut*, const NetLayerParam*, int32_t,
                           const float*, int32_t*);

// Fixture kinds that take one input, mapped to the layer or block each exercises; cat and mul take
// two inputs and are handled apart in the layer test.
const std::map<std::string, LayerFn>& OneInput() {
  static const std::map<std::string, LayerFn> m = {
      {"conv", Net_Conv2d_Infer},
      {"maxpool", Net_MaxPool2d_Infer},
      {"bn2d", Net_BatchNorm2d_Infer},
      {"bn1d", Net_BatchNorm1d_Infer},
      {"lrelu", Net_LeakyReLU_Infer},
      {"linear", Net_Linear_Infer},
      {"adaptive", Net_AdaptiveAvgPool2d_Infer},
      {"ghost", Net_GhostModule_Infer},
      {"ghost_v1", Net_GhostModule_v1_Infer},
      {"se", Net_SELayer_Infer},
      {"bottleneck", Net_GhostBottleneck_Infer},
      {"bottleneck_v1", Net_GhostBottleneck_v1_Infer},
  };
  return m;
}

// Fixture base names, each read as <name>.bin; the kind stored in the file, not the name, picks
// the function, so several conv and maxpool files exercise one entry with different kernels,
// strides and dilations.
const std::vector<std::string> kLayerFiles = {
    "conv_3x3_bias",
    "conv_5x3_dilated",
    "conv_3x5_dilated",
    "conv_7x5",
    "conv_1x1_stride2",
    "conv_3x1_general",
    "conv_depthwise",
    "maxpool_2x2",
    "maxpool_1x2",
    "maxpool_3x3_s1",
    "bn2d",
    "lrelu",
    "linear_bias",
    "linear_nobias",
    "bn1d",
    "adaptive_1x1",
    "cat",
    "mul",
    "ghost",
    "ghost_v1",
    "se",
    "bottleneck",
    "bottleneck_v1",
};

// One whole net: its fixture file, the library's layer table and weight count for it, and the
// entry point that runs it.
struct NetCase {
  const char* file;
  const VxNetDef* def;
  int32_t (*model)(const ST_CnnLayInOut*, ST_CnnLayInOut*, const int16_t*, int32_t, const float*, int32_t*);
};

// Each fixture is checked both against its table in the library and by running the paired entry
// point.
const std::vector<NetCase> kNetFiles = {
    {"net_side.bin", &kVxSideNet, Net_Ghostnet_504kflops_SiderFinger_Infer},
    {"net_back.bin", &kVxBackNet, Net_Ghostnet_504kflops_Infer},
    {"net_6151.bin", &kVx6151Net, Net_Ghostnet_504kflops_fake_Infer},
    {"net_6157.bin", &kVx6157Net, Net_Ghostnet_504kflops_6157fake_Infer},
    {"net_6158.bin", &kVx6158Net, Net_Ghostnet_504kflops_6158fake_Infer},
    {"net_6159.bin", &kVx6159Net, Net_Ghostnet_504kflops_6159fake_Infer},
    {"net_6122.bin", &kVx6122Net, Net_Ghostnet_504kflops_6122fake_Infer},
    {"net_6132.bin", &kVx6132Net, Net_Ghostnet_504kflops_6132fake_Infer},
    {"net_6155.bin", &kVx6155Net, Net_Ghostnet_504kflops_fake_6155_Infer},
    {"net_6113.bin", &kVx6113Net, Net_Ghostnet_228kflops_6113fake_Infer},
};

// Largest difference beyond the tolerance, reported with its index; true when all agree.
::testing::AssertionResult Agree(const Tensor& want, const float* got, size_t n) {
  // A length mismatch fails before any element is read, so neither got nor want is indexed past
  // its size.
  if (want.v.size() != n) return ::testing::AssertionFailure() << "size " << n << ", expected " << want.v.size();
  // worstExcess starts below any ordinary excess; at then tracks the value furthest past its
  // allowed band, which is the one reported on failure.
  double worst = 0.0, worstExcess = -1.0;
  size_t at = 0;
  for (size_t i = 0; i < n; ++i) {
    const double d = std::fabs(static_cast<double>(got[i]) - want.v[i]);
    // The allowed error grows with the expected magnitude: for want 2.0 the band is 1e-5 + 2e-4 =
    // 2.1e-4, so an engine value of 2.0003 (difference 3e-4) exceeds it by 9e-5 and fails.
    const double excess = d - (1e-5 + 1e-4 * std::fabs(want.v[i]));
    worst = std::max(worst, d);
    if (excess > worstExcess) {
      worstExcess = excess;
      at = i;
    }
  }
  // Printed on success too, so the margin of every fixture shows in the log.
  std::printf("      largest difference %.3g over %zu values\n", worst, n);
  if (worstExcess > 0.0 || std::isnan(worstExcess))
    return ::testing::AssertionFailure() << "value " << at << ": torch " << want.v[at] << ", engine " << got[at];
  return ::testing::AssertionSuccess();
}

class NetTorchTest : public nettest::NetTest {
 protected:
  // The base class is set up before the pool is made.
  void SetUp() override {
    NetTest::SetUp();
    MakePool(1 << 20);
  }
};

TEST_F(NetTorchTest, LayersAndBlocksAgreeWithTorch) {
  for (const std::string& file : kLayerFiles) {
    SCOPED_TRACE(file);
    std::printf("    %s\n", file.c_str());
    const std::optional<NetFixture> f = nettest::LoadNetFixture(file + ".bin");
    ASSERT_TRUE(f.has_value());
    ASSERT_FALSE(f->inputs.empty());
    const std::vector<NetLayerParam> recs = f->Params();
    ST_CnnLayInOut a = Take(f->inputs[0]);
    // Output storage is sized for whichever of the output and first input holds more floats, four
    // bytes each; an input of 4 x 8 x 8 = 256 floats and an output of 8 x 4 x 4 = 128 floats give
    // 1024 bytes.
    const int32_t bytes = static_cast<int32_t>(std::max(f->output.v.size(), f->inputs[0].v.size()) * 4);
    ST_CnnLayInOut out = TakeBytes(bytes);
    out.width = static_cast<int16_t>(f->output.w);  // the channel multiply and the SE layer need it
    out.height = static_cast<int16_t>(f->output.h);
    out.channels = static_cast<int16_t>(f->output.c);
    // Sentinels: used is written only on success and ret only by the call, so a function that
    // never sets them fails the checks below (-1 never equals a weight count).
    int32_t used = -1, ret = -100;
    if (f->kind == "cat" || f->kind == "mul") {
      ASSERT_EQ(f->inputs.size(), 2u);
      ST_CnnLayInOut b = Take(f->inputs[1]);
      // The pair operations get no record and no weights.
      const PairFn fn = f->kind == "cat" ? Net_My_cat_2_Infer : Net_My_linear_mul_channel_Infer;
      ret = Call([&] { return fn(&a, &b, &out, nullptr, 0, nullptr, &used); });
    } else {
      const auto it = OneInput().find(f->kind);
      ASSERT_NE(it, OneInput().end()) << f->kind;
      // Kinds whose fixture holds no records, such as the normalisations and the rectifier, get a
      // null record pointer.
      ret =
          Call([&] { return it->second(&a, &out, recs.empty() ? nullptr : recs.data(), 0, f->weights.data(), &used); });
    }
    ASSERT_EQ(ret, 0);
    // Every weight in a fixture must be consumed, so a layer that reads too few or too many floats
    // is caught even when its output agrees.
    EXPECT_EQ(used, static_cast<int32_t>(f->weights.size()));
    EXPECT_EQ(out.width, f->output.w);
    EXPECT_EQ(out.height, f->output.h);
    EXPECT_EQ(out.channels, f->output.c);
    EXPECT_TRUE(Agree(f->output, out.data, f->output.v.size()));
  }
}

TEST_F(NetTorchTest, NetsAgreeWithTorchAndCarryTheLibraryTables) {
  for (const NetCase& c : kNetFiles) {
    SCOPED_TRACE(c.file);
    std::printf("    %s\n", c.file);
    const std::optional<NetFixture> f = nettest::LoadNetFixture(c.file);
    ASSERT_TRUE(f.has_value());
    // Two transcriptions of the layer tables, value by value.
    ASSERT_EQ(static_cast<int32_t>(f->records.size()), c.def->recordCount);
    for (int32_t r = 0; r < c.def->recordCount; ++r)
      for (int k = 0; k < VX_NET_RECORD_VALUES; ++k)
        EXPECT_EQ(f->records[static_cast<size_t>(r)][static_cast<size_t>(k)], c.def->records[r][k])
            << "record " << r << " value " << k;
    ASSERT_EQ(static_cast<int32_t>(f->weights.size()), c.def->weightCount);
    ASSERT_EQ(f->imageWidth, c.def->inputWidth);
    ASSERT_EQ(f->imageHeight, c.def->inputHeight);
    // The fixture's stored image becomes the one input tensor for both the reference and the
    // engine.
    const Tensor x = nettest::ImageInput(f->image, f->imageWidth, f->imageHeight);
    // Step figures of the plain reference (equal to the engine bit for bit) name the first step
    // that drifts from torch.
    netref::Weights rw{f->weights.data(), f->weights.size()};
    const std::vector<Tensor> steps = netref::Net(*c.def, x, rw);
    ASSERT_EQ(steps.size(), f->steps.size());
    // Each step is summarised by three figures (sum, sum of magnitudes, largest magnitude) and
    // compared with the fixture's torch figures in that order.
    for (size_t i = 0; i < steps.size(); ++i) {
      double sum = 0, abs = 0, mx = 0;
      for (float v : steps[i].v) {
        sum += v;
        abs += std::fabs(v);
        mx = std::max(mx, static_cast<double>(std::fabs(v)));
      }
      const auto& t = f->steps[i];
      // The tolerance for both sums scales with the step's total magnitude: a step whose torch sum
      // |x| is 250 allows 1e-4 x 251 = 0.0251.
      const double tol = 1e-4 * (1.0 + t[1]);
      if (std::fabs(sum - t[0]) > tol || std::fabs(abs - t[1]) > tol || std::fabs(mx - t[2]) > 1e-5 + 1e-4 * t[2]) {
        ADD_FAILURE() << "step " << i + 1 << " diverges: sum " << sum << " / " << t[0] << ", sum |x| " << abs << " / "
                      << t[1] << ", max |x| " << mx << " / " << t[2];
        // Only the first diverging step is reported, since every later step is computed from it.
        break;
      }
    }
    // A 1 x 1 x 2 output holds the two scores that BitEqual and Agree compare below.
    ST_CnnLayInOut in = Take(x), out = Take(1, 1, 2);
    int32_t used = 0;
    ASSERT_EQ(Call([&] {
                // Records go in as one flat i16 array of twelve values per record, so a table of
                // recordCount rows is recordCount * 12 values.
                return c.model(&in, &out, &c.def->records[0][0], c.def->recordCount * 12, f->weights.data(), &used);
              }),
              0);
    EXPECT_EQ(used, c.def->weightCount);
    // The engine must match the reference exactly; the torch comparison on the next line only
    // needs the tolerance.
    EXPECT_TRUE(nettest::BitEqual(steps.back().v, out.data, 2)) << "engine and reference differ";
    EXPECT_TRUE(Agree(f->output, out.data, 2));
    // Freed in the reverse order of taking, as the stack-ordered pool requires.
    Vx_Free_ST_CnnLayInOut(&out);
    Vx_Free_ST_CnnLayInOut(&in);
  }
}

TEST_F(NetTorchTest, ReaderRefusesShortOrMalformedFiles) {
  const std::vector<uint8_t> good = nettest::ReadFile(vxtest::TestDataPath("net/conv_3x3_bias.bin"));
  // The file must be long enough for the patch offsets and the header-only cut below to fall
  // inside it.
  ASSERT_GT(good.size(), 100u);
  std::string error;
  ASSERT_TRUE(nettest::ParseNetFixture(good, &error).has_value()) << error;
  struct Bad {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  // Copies the good file with one byte replaced, so each such case differs from a valid file in
  // exactly one place.
  auto patched = [&](size_t at, uint8_t v) {
    std::vector<uint8_t> b = good;
    b[at] = v;
    return b;
  };
  std::vector<Bad> cases = {
      {"empty", {}},
      {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 20)},
      {"one byte short", std::vector<uint8_t>(good.begin(), good.end() - 1)},
      {"half", std::vector<uint8_t>(good.begin(), good.begin() + static_cast<ptrdiff_t>(good.size() / 2))},
      {"trailing byte", good},
      {"magic", patched(0, 'X')},
      {"version", patched(4, 2)},
      {"huge weight count", patched(19, 0x7F)},
      {"name without kind", patched(32 + 4, 'x')},
  };
  // The trailing-byte case is the good file plus one zero byte, appended here because the list
  // above copies good unchanged.
  cases[4].bytes.push_back(0);
  for (const Bad& b : cases) {
    SCOPED_TRACE(b.what);
    // Cleared each time so every refused case must supply its own message.
    error.clear();
    EXPECT_FALSE(nettest::ParseNetFixture(b.bytes, &error).has_value());
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace

}  // namespace net_torch_test

// The built-in weight arrays and their build-time generator.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "net/tests/net_test_util.h"
#include "net/vx_net_models.h"
#include "net/vx_net_weights.h"
#include "test_support/vx_test.h"

namespace net_weights_test {

namespace {

namespace fs = std::filesystem;

// One built-in array: file is the stem of its .f32 input to the generator, symbol the array's name
// in the generated source, def the net it feeds or null for a perceptron set.
struct BuiltIn {
  const char* file;
  const char* symbol;
  const VxNetDef* def;
  const float* weights;
};

// The generator tests pair each entry with its written file by index, so this order is shared with
// them.
const BuiltIn kBuiltIn[] = {
    {"side_net_set1", "kVxSideNetWeights1", &kVxSideNet, kVxSideNetWeights1},
    {"side_net_set2", "kVxSideNetWeights2", &kVxSideNet, kVxSideNetWeights2},
    {"back_net", "kVxBackNetWeights", &kVxBackNet, kVxBackNetWeights},
    {"fake_6151_net", "kVx6151NetWeights", &kVx6151Net, kVx6151NetWeights},
    {"fake_6157_net", "kVx6157NetWeights", &kVx6157Net, kVx6157NetWeights},
    {"fake_6158_net", "kVx6158NetWeights", &kVx6158Net, kVx6158NetWeights},
    {"fake_6159_net", "kVx6159NetWeights", &kVx6159Net, kVx6159NetWeights},
    {"fake_6122_net", "kVx6122NetWeights", &kVx6122Net, kVx6122NetWeights},
    {"fake_6132_net", "kVx6132NetWeights", &kVx6132Net, kVx6132NetWeights},
    {"fake_6155_net", "kVx6155NetWeights", &kVx6155Net, kVx6155NetWeights},
    {"fake_6113_net", "kVx6113NetWeights", &kVx6113Net, kVx6113NetWeights},
    {"mlp_set_a", "kVxMlpSetA", nullptr, kVxMlpSetA},
    {"mlp_set_b", "kVxMlpSetB", nullptr, kVxMlpSetB},
    {"mlp_set_c", "kVxMlpSetC", nullptr, kVxMlpSetC},
    {"mlp_set_d", "kVxMlpSetD", nullptr, kVxMlpSetD},
    {"mlp_set_e", "kVxMlpSetE", nullptr, kVxMlpSetE},
    {"mlp_set_f", "kVxMlpSetF", nullptr, kVxMlpSetF},
    {"mlp_set_g", "kVxMlpSetG", nullptr, kVxMlpSetG},
};

// Floats of an array: the net's weight count, or a perceptron set's 478.
size_t Count(const BuiltIn& b) { return static_cast<size_t>(b.def != nullptr ? b.def->weightCount : kVxMlpSetFloats); }

using NetWeightsTest = nettest::NetTest;

// Each net array drives its net over a fixed ramp image; the perceptron sets are checked only by
// the generator tests.
TEST_F(NetWeightsTest, EveryArrayRunsItsNetToTheEnd) {
  MakePool(300000);
  for (const BuiltIn& b : kBuiltIn) {
    if (b.def == nullptr) continue;  // a perceptron set
    SCOPED_TRACE(b.symbol);
    const VxNetDef& def = *b.def;
    ST_CnnLayInOut in = Take(def.inputWidth, def.inputHeight, 1), out = Take(1, 1, 2);
    // Pixel i gets (i mod 251) / 255, a ramp from 0 to 250/255 repeating every 251 pixels, so the
    // input is the same on every run.
    for (int32_t i = 0; i < def.inputWidth * def.inputHeight; ++i) in.data[i] = static_cast<float>(i % 251) / 255.0f;
    int32_t used = 0;
    ASSERT_EQ(Call([&] {
                // Records go in as a flat array of twelve values each, the same layout the entry
                // points take.
                return VxNetModelInfer(def, &in, &out, &def.records[0][0], def.recordCount * 12, b.weights, &used);
              }),
              0);
    EXPECT_EQ(used, def.weightCount);
    // The result is pinned: class 0, with gLastNetRate (1 - softmax[0]) below 1e-6, so class 0
    // takes nearly all the probability.
    EXPECT_EQ(Net_Classify_Output(&out), 0);
    EXPECT_LT(gLastNetRate, 1e-6f);
    Vx_Free_ST_CnnLayInOut(&out);
    Vx_Free_ST_CnnLayInOut(&in);
  }
  // The two side net sets must differ, so each entry holds its own data.
  EXPECT_NE(std::memcmp(kVxSideNetWeights1, kVxSideNetWeights2, sizeof(kVxSideNetWeights1)), 0);
}

// ---- the generator ---------------------------------------------------------------------------

struct GenRun {
  // The raw value returned by std::system; only zero against nonzero is checked.
  int status;
  std::string errors;
};

class NetWeightGenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own scratch folder with an empty weights subfolder, the folder the
    // generator is pointed at.
    scratch_ = std::make_unique<vxtest::ScratchFolder>("vx_net_weightgen");
    dir_ = scratch_->path();
    fs::create_directory(dir_ / "weights");
  }
  void TearDown() override { scratch_.reset(); }

  // Runs the generator through the shell with single-quoted paths; without the folder argument it
  // writes placeholders. Standard error goes to a file that is read back as errors.
  GenRun Generate(const std::string& output, bool withFolder) {
    const fs::path err = dir_ / "stderr.txt";
    std::string cmd = std::string(VX_NET_WEIGHTGEN) + " '" + (dir_ / output).string() + "'";
    if (withFolder) cmd += " '" + (dir_ / "weights").string() + "'";
    cmd += " 2> '" + err.string() + "'";
    const int status = std::system(cmd.c_str());
    return {status, Read(err)};
  }

  // Writes each float as its four bytes lowest first, whatever the host order; bit_cast keeps the
  // exact bits of every value, negative zero included.
  void WriteFloats(const std::string& name, const std::vector<float>& values) {
    std::ofstream out(dir_ / "weights" / (name + ".f32"), std::ios::binary);
    for (float v : values) {
      const uint32_t bits = std::bit_cast<uint32_t>(v);
      const char b[4] = {static_cast<char>(bits), static_cast<char>(bits >> 8), static_cast<char>(bits >> 16),
                         static_cast<char>(bits >> 24)};
      out.write(b, 4);
    }
  }

  static std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // The values of one array of a generated source, as the compiler reads them.
  static std::vector<float> ArrayOf(const std::string& source, const std::string& symbol) {
    std::vector<float> values;
    // An absent symbol yields an empty vector.
    const size_t at = source.find("const float " + symbol + "[");
    if (at == std::string::npos) return values;
    size_t pos = source.find('{', at) + 1;
    const size_t end = source.find("};", pos);
    while (pos < end) {
      while (pos < end && (source[pos] == ' ' || source[pos] == '\n' || source[pos] == ',')) ++pos;
      if (pos >= end) break;
      // An element is spelled either std::bit_cast<float>( followed by the bits in hex, a prefix
      // of 21 characters, or as a plain decimal literal.
      if (source.compare(pos, 21, "std::bit_cast<float>(") == 0) {
        values.push_back(
            std::bit_cast<float>(static_cast<uint32_t>(std::strtoul(source.c_str() + pos + 21, nullptr, 16))));
      } else {
        values.push_back(std::strtof(source.c_str() + pos, nullptr));
      }
      // Moves to the next comma; after the last element that lies past end or is npos, which ends
      // the loop.
      pos = source.find(',', pos);
    }
    return values;
  }

  std::unique_ptr<vxtest::ScratchFolder> scratch_;
  fs::path dir_;
};

TEST_F(NetWeightGenTest, PlaceholdersAreTheSameOnEveryRunAndAreTheBuiltInArrays) {
  // Two runs with no weights folder must give identical sources, so the placeholders do not vary
  // between runs.
  ASSERT_EQ(Generate("a.cpp", false).status, 0);
  ASSERT_EQ(Generate("b.cpp", false).status, 0);
  const std::string a = Read(dir_ / "a.cpp");
  EXPECT_EQ(a, Read(dir_ / "b.cpp"));
  for (const BuiltIn& b : kBuiltIn) {
    const std::vector<float> values = ArrayOf(a, b.symbol);
    // Each placeholder array must have the float count the library expects and the built-in
    // array's exact bits.
    ASSERT_EQ(values.size(), Count(b)) << b.symbol;
    EXPECT_TRUE(nettest::BitEqual(values, b.weights, values.size())) << b.symbol;
  }
}

TEST_F(NetWeightGenTest, FilesOfTheExactSizeBecomeTheArrays) {
  std::vector<std::vector<float>> files;
  // Each array gets its own seed, from 40 upward, so no two files hold the same values.
  uint32_t seed = 40;
  for (const BuiltIn& b : kBuiltIn) {
    std::vector<float> v = nettest::RandomWeights(Count(b), seed++, 3.0f);
    // Values that must survive bit for bit.
    v[0] = -0.0f;
    v[1] = std::numeric_limits<float>::denorm_min();
    v[2] = std::numeric_limits<float>::infinity();
    v[3] = std::bit_cast<float>(0x7fc01234u);
    v[4] = std::numeric_limits<float>::max();
    WriteFloats(b.file, v);
    files.push_back(std::move(v));
  }
  const GenRun run = Generate("real.cpp", true);
  ASSERT_EQ(run.status, 0) << run.errors;
  const std::string source = Read(dir_ / "real.cpp");
  // A run from real files marks the source as not placeholders.
  EXPECT_NE(source.find("kVxNetWeightsArePlaceholders = false"), std::string::npos);
  for (size_t i = 0; i < std::size(kBuiltIn); ++i) {
    const std::vector<float> values = ArrayOf(source, kBuiltIn[i].symbol);
    EXPECT_TRUE(nettest::BitEqual(values, files[i].data(), files[i].size())) << kBuiltIn[i].symbol;
  }
}

TEST_F(NetWeightGenTest, AFileOfTheWrongSizeOrMissingFails) {
  for (const BuiltIn& b : kBuiltIn) WriteFloats(b.file, std::vector<float>(Count(b), 0.5f));
  // back_net wants 11928 floats, 47712 bytes (the second run restores that size); 11927 floats are
  // 47708 bytes, the figures the message must quote.
  WriteFloats("back_net", std::vector<float>(11927, 0.5f));  // one float short
  GenRun run = Generate("short.cpp", true);
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.errors.find((dir_ / "weights" / "back_net.f32").string() + " holds 47708 bytes, 47712 expected"),
            std::string::npos)
      << run.errors;
  // A failed run leaves no output file behind.
  EXPECT_FALSE(fs::exists(dir_ / "short.cpp"));
  // Second run: back_net is restored to its full size and one other file removed, so the missing
  // file is the only fault.
  fs::remove(dir_ / "weights" / "fake_6151_net.f32");
  WriteFloats("back_net", std::vector<float>(11928, 0.5f));
  run = Generate("missing.cpp", true);
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.errors.find("cannot open " + (dir_ / "weights" / "fake_6151_net.f32").string()), std::string::npos)
      << run.errors;
}

}  // namespace

}  // namespace net_weights_test

// Build-time generator of the classifier nets' built-in weight arrays, written as one C++ source of
// `const float` arrays.
//
//   vx_net_weightgen <output.cpp>            deterministic placeholders of the exact counts
//   vx_net_weightgen <output.cpp> <folder>   the files <folder>/<name>.f32 (little-endian float32)
//
// Each array's layout (which floats are kernels, biases or batch-norm parameters) is read off the
// net description in net/vx_net_defs.h, the same one the library runs. The placeholders detect
// nothing: kernels and linear weights uniform within +-1/sqrt(fan-in), batch norm as identity, every
// bias 0 except the output layer's (+8, -8) whose weights lie within +-1e-3, so every image scores
// as class 0 (finger, or live finger). The feature perceptron's seven sets: set G's standardisation,
// weights within +-0.05, hidden biases 0, output biases (+4, -4), so every image reads as a finger.
// See README.md beside this file.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "net/vx_net_defs.h"

namespace {

struct WeightArray {
  const char* symbol;   // array name in the generated source
  const char* file;     // <file>.f32 in the weights folder
  const VxNetDef* def;  // null: a parameter set of the feature perceptron
  uint32_t seed;        // placeholder generator seed
};

int32_t FloatCount(const WeightArray& array) { return array.def != nullptr ? array.def->weightCount : kVxMlpSetFloats; }

constexpr WeightArray kArrays[] = {
    {"kVxSideNetWeights1", "side_net_set1", &kVxSideNet, 0x51DE0001u},
    {"kVxSideNetWeights2", "side_net_set2", &kVxSideNet, 0x51DE0002u},
    {"kVxBackNetWeights", "back_net", &kVxBackNet, 0xBAC40001u},
    {"kVx6151NetWeights", "fake_6151_net", &kVx6151Net, 0x61510001u},
    {"kVx6157NetWeights", "fake_6157_net", &kVx6157Net, 0x61570001u},
    {"kVx6158NetWeights", "fake_6158_net", &kVx6158Net, 0x61580001u},
    {"kVx6159NetWeights", "fake_6159_net", &kVx6159Net, 0x61590001u},
    {"kVx6122NetWeights", "fake_6122_net", &kVx6122Net, 0x61220001u},
    {"kVx6132NetWeights", "fake_6132_net", &kVx6132Net, 0x61320001u},
    {"kVx6155NetWeights", "fake_6155_net", &kVx6155Net, 0x61550001u},
    {"kVx6113NetWeights", "fake_6113_net", &kVx6113Net, 0x61130001u},
    {"kVxMlpSetA", "mlp_set_a", nullptr, 0x31900001u},
    {"kVxMlpSetB", "mlp_set_b", nullptr, 0x31900002u},
    {"kVxMlpSetC", "mlp_set_c", nullptr, 0x31900003u},
    {"kVxMlpSetD", "mlp_set_d", nullptr, 0x31900004u},
    {"kVxMlpSetE", "mlp_set_e", nullptr, 0x31900005u},
    {"kVxMlpSetF", "mlp_set_f", nullptr, 0x31900006u},
    {"kVxMlpSetG", "mlp_set_g", nullptr, 0x31900007u},
};

// xorshift32: the same sequence with every toolchain.
struct Random {
  uint32_t x;
  // Uniform in [-a, a).
  float Uniform(double a) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    const double u = static_cast<double>(x >> 8) / 16777216.0;
    return static_cast<float>((2.0 * u - 1.0) * a);
  }
};

// Writes the placeholder values of one net, layer by layer in the order the net consumes them.
class Placeholder {
 public:
  Placeholder(const VxNetDef& def, uint32_t seed) : def_(def), random_{seed} {}

  std::vector<float> Make() {
    int32_t channels = 1;
    for (int32_t i = 0; i < def_.stepCount; ++i) {
      const VxNetStep& s = def_.steps[i];
      const bool last = i == def_.stepCount - 1;
      switch (s.op) {
        case VX_NET_CONV: channels = Conv(s.record); break;
        case VX_NET_BATCHNORM2D:
        case VX_NET_BATCHNORM1D: Norm(channels); break;
        case VX_NET_LEAKYRELU:
        case VX_NET_MAXPOOL: break;
        case VX_NET_LINEAR: channels = Linear(s.record, last); break;
        case VX_NET_BOTTLENECK:
        case VX_NET_BOTTLENECK_V1: channels = Bottleneck(s.record, s.op == VX_NET_BOTTLENECK_V1); break;
      }
    }
    return std::move(out_);
  }

 private:
  const int16_t* R(int32_t i) const { return def_.records[i]; }

  // Record fields: 0 in, 1 kh, 2 kw, 3 out, 10 groups, 11 flag (bias).
  int32_t Conv(int32_t r) {
    const int16_t* rec = R(r);
    const int32_t fanIn = rec[0] / rec[10] * rec[1] * rec[2];
    for (int32_t i = 0; i < rec[3] * fanIn; ++i) out_.push_back(random_.Uniform(1.0 / std::sqrt(fanIn)));
    if (rec[11] != 0) out_.insert(out_.end(), static_cast<size_t>(rec[3]), 0.0f);
    return rec[3];
  }

  void Norm(int32_t channels) {
    out_.insert(out_.end(), static_cast<size_t>(channels), 0.0f);  // subtracted
    out_.insert(out_.end(), static_cast<size_t>(channels), 1.0f);  // scale
    out_.insert(out_.end(), static_cast<size_t>(channels), 0.0f);  // added
  }

  int32_t Linear(int32_t r, bool output) {
    const int16_t* rec = R(r);
    const double a = output ? 1e-3 : 1.0 / std::sqrt(rec[0]);
    for (int32_t i = 0; i < rec[3] * rec[0]; ++i) out_.push_back(random_.Uniform(a));
    if (rec[11] != 0) {
      for (int32_t o = 0; o < rec[3]; ++o) out_.push_back(output ? (o == 0 ? 8.0f : o == 1 ? -8.0f : 0.0f) : 0.0f);
    }
    return rec[3];
  }

  int32_t Ghost(int32_t r) {
    const int32_t a = Conv(r);
    Norm(a);
    const int32_t b = Conv(r + 1);
    Norm(b);
    return a + b;
  }

  // Ghost module, (strided: depthwise convolution and batch norm), SE layer, Ghost module v1.
  int32_t Bottleneck(int32_t r, bool strided) {
    Ghost(r);
    int32_t se = r + 2;
    if (strided) {
      Norm(Conv(r + 2));
      se = r + 3;
    }
    Linear(se + 1, false);
    Linear(se + 2, false);
    return Ghost(se + 3);
  }

  const VxNetDef& def_;
  Random random_;
  std::vector<float> out_;
};

// A perceptron set that scores every feature vector above 0.99: set G's standardisation, weights
// within +-0.05, hidden biases 0, output biases +4 and -4.
std::vector<float> MlpPlaceholder(uint32_t seed) {
  Random random{seed};
  std::vector<float> v(kVxMlpSetGMean, kVxMlpSetGMean + kVxMlpFeatures);
  v.insert(v.end(), kVxMlpSetGStd, kVxMlpSetGStd + kVxMlpFeatures);
  auto layer = [&](int32_t units, int32_t inputs, bool output) {
    for (int32_t i = 0; i < units * inputs; ++i) v.push_back(random.Uniform(0.05));
    for (int32_t u = 0; u < units; ++u) v.push_back(output ? (u == 0 ? 4.0f : -4.0f) : 0.0f);
  };
  layer(kVxMlpHidden, kVxMlpFeatures, false);
  layer(kVxMlpHidden, kVxMlpHidden, false);
  layer(kVxMlpOutputs, kVxMlpHidden, true);
  return v;
}

bool ReadFile(const std::string& folder, const WeightArray& array, std::vector<float>& values) {
  const std::string path = folder + "/" + array.file + ".f32";
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "vx_net_weightgen: cannot open %s\n", path.c_str());
    return false;
  }
  const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const size_t expected = static_cast<size_t>(FloatCount(array)) * 4;
  if (bytes.size() != expected) {
    std::fprintf(stderr, "vx_net_weightgen: %s holds %zu bytes, %zu expected (%d floats)\n", path.c_str(), bytes.size(),
                 expected, FloatCount(array));
    return false;
  }
  values.resize(static_cast<size_t>(FloatCount(array)));
  for (size_t i = 0; i < values.size(); ++i) {
    const unsigned char* b = &bytes[4 * i];
    values[i] = std::bit_cast<float>(static_cast<uint32_t>(b[0] | b[1] << 8 | b[2] << 16 | uint32_t{b[3]} << 24));
  }
  return true;
}

// Finite values as exact hexadecimal literals, others by their bits.
void WriteArray(std::FILE* out, const WeightArray& array, const std::vector<float>& values) {
  std::fprintf(out, "const float %s[%zu] = {\n", array.symbol, values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    if (std::isfinite(values[i]))
      std::fprintf(out, "%af,", static_cast<double>(values[i]));
    else
      std::fprintf(out, "std::bit_cast<float>(0x%08xu),", std::bit_cast<uint32_t>(values[i]));
    std::fputs(i % 8 == 7 ? "\n" : " ", out);
  }
  std::fputs("};\n\n", out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: vx_net_weightgen <output.cpp> [<folder with the .f32 files>]\n");
    return 2;
  }
  std::vector<std::vector<float>> contents;
  for (const WeightArray& array : kArrays) {
    std::vector<float> values;
    if (argc == 3) {
      if (!ReadFile(argv[2], array, values)) return 1;
    } else {
      values = array.def != nullptr ? Placeholder(*array.def, array.seed).Make() : MlpPlaceholder(array.seed);
      if (values.size() != static_cast<size_t>(FloatCount(array))) {
        std::fprintf(stderr, "vx_net_weightgen: %s lays out %zu floats, %d expected\n", array.symbol, values.size(),
                     FloatCount(array));
        return 1;
      }
    }
    contents.push_back(std::move(values));
  }
  const std::string tmp = std::string(argv[1]) + ".tmp";
  std::FILE* out = std::fopen(tmp.c_str(), "w");
  if (out == nullptr) {
    std::fprintf(stderr, "vx_net_weightgen: cannot write %s\n", tmp.c_str());
    return 1;
  }
  std::fprintf(out, "// Generated by vx_net_weightgen (%s). Do not edit.\n#include <bit>\n\n",
               argc == 3 ? "weight files" : "placeholder weights that detect nothing");
  std::fputs("#include \"net/vx_net_weights.h\"\n\n", out);
  size_t i = 0;
  for (const WeightArray& array : kArrays) WriteArray(out, array, contents[i++]);
  std::fprintf(out, "const bool kVxNetWeightsArePlaceholders = %s;\n", argc == 3 ? "false" : "true");
  const bool ok = std::fclose(out) == 0;
  if (!ok || std::rename(tmp.c_str(), argv[1]) != 0) {
    std::fprintf(stderr, "vx_net_weightgen: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}

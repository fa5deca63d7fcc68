// The reference fixture files of test_support/data/net (written by
// tools/netref/make_net_fixtures.py): records, weights, inputs or an 8-bit image, the expected
// output and per-step figures. No test framework here: the benchmark reads them too.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "net/tests/net_reference.h"
#include "net/vx_net.h"

namespace nettest {

struct NetFixture {
  // For a name "a:b" the kind is "a"; the split is at the first colon.
  std::string kind;  // the part of the name before ':'
  std::string name;
  // Each record is 12 int16_t values, 24 bytes in the file.
  std::vector<std::array<int16_t, 12>> records;
  std::vector<float> weights;
  std::vector<netref::Tensor> inputs;
  int32_t imageWidth = 0, imageHeight = 0;
  std::vector<uint8_t> image;
  netref::Tensor output;
  std::vector<std::array<double, 3>> steps;

  std::vector<NetLayerParam> Params() const {
    std::vector<NetLayerParam> p(records.size());
    // Each copy reads sizeof(NetLayerParam) bytes from a 24-byte record, so the layout must fit
    // within 12 int16_t values.
    for (size_t i = 0; i < records.size(); ++i) std::memcpy(&p[i], records[i].data(), sizeof(NetLayerParam));
    return p;
  }
};

class ByteReader {
 public:
  explicit ByteReader(const std::vector<uint8_t>& b) : b_(b) {}
  bool Read(void* dst, size_t n) {
    // Comparing against the bytes left cannot overflow, unlike pos_ + n, and pos_ never passes the
    // end.
    if (n > b_.size() - pos_) return false;
    // A zero-length read skips memcpy, so an empty vector's data pointer is never used.
    if (n != 0) std::memcpy(dst, b_.data() + pos_, n);
    pos_ += n;
    return true;
  }
  template <class T>
  bool Get(T* v) {
    return Read(v, sizeof(T));
  }
  size_t left() const { return b_.size() - pos_; }

 private:
  // Only a reference is kept, so the byte vector must outlive the reader.
  const std::vector<uint8_t>& b_;
  size_t pos_ = 0;
};

inline bool ReadTensor(ByteReader& r, netref::Tensor* t) {
  int32_t whc[3];
  // Each dimension must lie in 0 to 4096. The product check on the next line, in uint64_t, then
  // rejects any tensor larger than the bytes left before it is allocated. For example, 96 x 96 x 1
  // needs 36864 bytes.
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
  // The header is the 4-byte magic and seven uint32_t values: version, name length, record,
  // weight, input, image byte and step counts.
  if (!r.Read(magic, 4) || !r.Read(h, sizeof h)) return fail("header truncated");
  if (std::memcmp(magic, "VXNF", 4) != 0) return fail("not a net fixture (magic)");
  if (h[0] != 1) return fail("unknown fixture version");
  const uint32_t nameLen = h[1], nRec = h[2], nW = h[3], nIn = h[4], nImg = h[5], nSteps = h[6];
  if (nameLen > 256 || nRec > 1024 || nIn > 4 || nSteps > 1024) return fail("section size out of range");
  // Weight and image sizes are bounded by the file length before any resize, so a bad header
  // cannot cause a huge allocation.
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
    // Width and height are stored only when image bytes exist, and their product must equal the
    // image byte count.
    if (!r.Get(&f.imageWidth) || !r.Get(&f.imageHeight) || f.imageWidth < 1 || f.imageHeight < 1 ||
        static_cast<uint64_t>(f.imageWidth) * f.imageHeight != nImg)
      return fail("image size malformed");
    f.image.resize(nImg);
    if (!r.Read(f.image.data(), nImg)) return fail("image truncated");
  }
  if (!ReadTensor(r, &f.output)) return fail("output truncated or malformed");
  f.steps.resize(nSteps);
  if (!r.Read(f.steps.data(), nSteps * sizeof(f.steps[0]))) return fail("step figures truncated");
  // Any bytes left after the step figures make the file invalid.
  if (r.left() != 0) return fail("trailing bytes");
  return f;
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened yields an empty vector, which ParseNetFixture rejects as a
  // truncated header.
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The net input of an 8-bit image: b / 255 in single precision.
inline netref::Tensor ImageInput(const std::vector<uint8_t>& image, int32_t w, int32_t h) {
  netref::Tensor t(w, h, 1);
  // Byte b becomes b / 255, so 0 maps to 0, 51 to 0.2 and 255 to 1.
  for (size_t i = 0; i < image.size(); ++i) t.v[i] = static_cast<float>(image[i]) / 255.0f;
  return t;
}

}  // namespace nettest

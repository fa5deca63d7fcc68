// Two sub-templates built from arbitrary bytes (record fields, feature bytes, bit images and masks
// of right or wrong sizes) compared both ways: damaged records must be refused, never read past.
//
// Input: one settings byte, then per sub-template five header bytes (N[0], N[1], list count, size
// flags, size delta), (N[0] + N[1]) x 44 feature bytes, and 64 bytes repeated over the bit image
// and the mask. Missing bytes read as 0. Every buffer is allocated with exactly the size its record
// claims, so a read past it is caught by the address sanitizer.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>

#include "state/vx_front_state.h"
#include "state/vx_match_cfg.h"
#include "state/vx_template.h"
#include "match/vx_verify_two_template.h"
#include "state/vx_quality_cfg.h"

namespace {

struct Reader {
  const uint8_t* data;
  size_t size, at = 0;
  uint8_t Byte() { return at < size ? data[at++] : 0; }
  void Bytes(uint8_t* out, size_t n) {
    for (size_t i = 0; i < n; ++i) out[i] = Byte();
  }
};

struct Built {
  ST_SubTemplate record{};
  std::vector<uint8_t> features, bits, mask;
};

void Build(Reader& in, uint32_t cols, uint32_t rows, Built* b) {
  ST_SubTemplate& t = b->record;
  t.N[0] = in.Byte();
  t.N[1] = in.Byte();
  t.listCount = in.Byte();
  const uint8_t flags = in.Byte();
  const int32_t delta = static_cast<int8_t>(in.Byte());
  const uint32_t n = static_cast<uint32_t>(t.N[0]) + t.N[1];
  std::vector<uint8_t> raw(n * sizeof(ST_Feature));
  in.Bytes(raw.data(), raw.size());
  uint8_t pattern[64];
  in.Bytes(pattern, sizeof(pattern));

  auto claimed = [&](uint32_t right, uint8_t bit) {
    const int64_t v = static_cast<int64_t>(right) + ((flags & bit) != 0 ? delta : 0);
    return static_cast<uint32_t>(v < 0 ? 0 : v);
  };
  t.featBufSize = claimed(n * sizeof(ST_Feature), 1);
  t.binBufSize = claimed(VxBinBufSizeFor(cols, rows), 2);
  t.maskBufSize = claimed(VxMaskBufSizeFor(cols, rows), 4);
  t.binWordCount = claimed((cols * rows + 63) / 64, 8);
  t.quality = pattern[0];
  // Exact sizes: the buffers the record describes end where the vectors end.
  b->features.assign(t.featBufSize, 0);
  b->bits.assign(t.binBufSize, 0);
  b->mask.assign(t.maskBufSize, 0);
  if (!b->features.empty() && !raw.empty())
    std::memcpy(b->features.data(), raw.data(), std::min<size_t>(raw.size(), t.featBufSize));
  for (size_t i = 0; i < b->bits.size(); ++i) b->bits[i] = pattern[i % 64];
  for (size_t i = 0; i < b->mask.size(); ++i)
    b->mask[i] = static_cast<uint8_t>(pattern[(i + 17) % 64] | ((flags & 0x80) != 0 ? 0xFF : 0));
  t.pTemplateFeature = b->features.empty() ? nullptr : reinterpret_cast<ST_Feature*>(b->features.data());
  t.templateBinDiscr = b->bits.empty() ? nullptr : b->bits.data();
  t.templatePixValid = b->mask.empty() ? nullptr : b->mask.data();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in{data, size};
  const uint8_t settings = in.Byte();
  const bool strip = (settings & 1) != 0;
  const uint32_t cols = strip ? 40 : 96, rows = strip ? 196 : 96;
  VxCfgSetImageSize(cols, rows);
  VxCfgSetAlgoMode(static_cast<uint8_t>(2 + ((settings >> 1) & 3) % 3));  // 2, 3 or 4
  VxCfgSetClassifierOn((settings >> 3) & 1);
  VxSetIcInfo(strip ? 9 : 8);
  VxCfgSetSmallSensor(0);
  VxCfgSetAltMatcherEn(0);
  VxCfgSetForeignBodyAttackEn(1);
  VxCfgSetFarLevel(static_cast<uint8_t>(strip ? 14 : 15));
  VxSetAlgFlow((settings & 0x10) != 0 ? 2 : 0);
  const uint8_t recallMode = static_cast<uint8_t>((settings >> 5) & 3);

  Built a, b;
  Build(in, cols, rows, &a);
  Build(in, cols, rows, &b);
  ST_HMatrix H = kVxIdentityPose;
  VxVerifyTwoTemplate(&a.record, &b.record, &H, recallMode, 0);
  H = kVxIdentityPose;
  VxVerifyTwoTemplate(&b.record, &a.record, &H, recallMode, 0);
  return 0;
}

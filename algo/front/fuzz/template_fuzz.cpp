// Fuzz target of the stored-template readers, and of comparison and identification over what they
// accept. The first input byte picks the frame size (bits 0-1: 16 x 16, 96 x 96, 40 x 196,
// 16 x 16), the reader (bits 2-3: 0 and 3 the template import into finger 0, 1 the update-buffer
// block, 2 one sub-template as the update sample) and, for the template import, whether the harness
// writes a fresh CRC first (bit 4: where the reader looks for it, so that corrupt templates with a
// sound checksum reach the reader's later checks); the rest is the data. Finger 1, the update
// buffers and the update sample hold known contents. The run aborts when a result is outside the
// reader's codes, when anything but the reader's target changed, when an accepted template with
// sub-templates does not export or its export does not import and export again to the same bytes,
// or when a library block outlives the run. An accepted template with sub-templates is then
// compared with itself and with finger 1 and identified over the store (finger 0 and finger 1);
// identification may keep a sample, so the next run starts from a new library, and the blocks of
// the old one must all come back when it is destroyed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "front/vx_resources.h"
#include "front/vx_setters.h"
#include "match/vx_sub_template.h"
#include "front/vx_template_data.h"
#include "front/vx_template_store.h"
#include "image/vx_alloc.h"
#include "match/vx_verify_by_template.h"
#include "match/vx_verify_two_template.h"

namespace {

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "template_fuzz: %s\n", what);
  std::abort();
}

std::vector<uint8_t> Export(uint16_t fingerId) {
  std::vector<uint8_t> out(VxGetTplDataSize(fingerId));
  uint8_t type = 0;
  uint32_t size = 0;
  if (out.empty() || VxGetTplData(static_cast<int16_t>(fingerId), &type, &size, out.data()) != 0) return {};
  out.resize(size);
  return out;
}

std::vector<uint8_t> Block() {
  std::vector<uint8_t> out(VxGetTempalteBufDataSize());
  uint32_t size = 0;
  Check(!out.empty() && VxGetTempalteBufData(out.data(), &size) == 0, "the known update buffers do not export");
  out.resize(size);
  return out;
}

std::vector<uint8_t> Sample() {
  const ST_VeltTempupdateInfor* s = gVeltTempupdateInfor;
  std::vector<uint8_t> out(VxGetSubTplDataSize(&s->updateVerifyTemplate) + 8);
  uint32_t offset = 8;
  Check(VxGetSubTplData(out.data(), &offset, &s->updateVerifyTemplate) == 0, "the known sample does not export");
  std::memcpy(out.data(), &s->fingerId, 2);
  std::memcpy(out.data() + 2, &s->index, 2);
  std::memcpy(out.data() + 4, &s->state, 4);
  return out;
}

bool FingerEmpty(uint16_t fingerId) {
  const ST_VeltEnrollTemplate* f = gEnrolledTemplate[fingerId];
  if (f->currentSubtemplatesNum != 0 || f->validFlg != 0) return false;
  for (const ST_SubTemplate& s : f->subtemplates)
    if (s.pTemplateFeature != nullptr || s.featBufSize != 0) return false;
  return true;
}

// Known contents: finger 1 with three touches, the update sample and two buffer slots copied from it.
struct Known {
  int sizeIndex = -1;
  std::vector<uint8_t> finger1, block, sample;
};
Known known;

void Plant(ST_SubTemplate* s, uint32_t seed, uint32_t features) {
  VxResetSubTemplate(s);
  s->N[0] = static_cast<uint8_t>(features);
  s->featBufSize = features * sizeof(ST_Feature);
  s->quality = static_cast<uint8_t>(40 + seed);
  s->condition = 70;
  s->refIndex = 255;
  s->pTemplateFeature = reinterpret_cast<ST_Feature*>(VxSafeAlloc(static_cast<int32_t>(s->featBufSize)));
  Check(s->pTemplateFeature != nullptr, "no memory for the known contents");
  auto* f = reinterpret_cast<uint8_t*>(s->pTemplateFeature);
  for (uint32_t i = 0; i < s->featBufSize; ++i) f[i] = static_cast<uint8_t>(i * seed);
  for (uint32_t i = 0; i < s->binBufSize; ++i) s->templateBinDiscr[i] = static_cast<uint8_t>(i + seed);
  for (uint32_t i = 0; i < s->maskBufSize; ++i) s->templatePixValid[i] = static_cast<uint8_t>(i ^ seed);
}

void Prepare(int sizeIndex) {
  if (known.sizeIndex == sizeIndex) return;
  static constexpr uint8_t kSizes[3][2] = {{16, 16}, {96, 96}, {40, 196}};
  static const uint32_t withoutLibrary = VxGetSafeAllocCount();
  velt_SensorResourceDestroy();
  Check(VxGetSafeAllocCount() == withoutLibrary, "library blocks outlived the library");
  Check(velt_SensorResourceCreate() == 0, "create failed");
  velt_SetFpSensorColsRows(kSizes[sizeIndex][0], kSizes[sizeIndex][1]);
  Check(velt_InitFpAlg() == 0, "init failed");
  ST_VeltEnrollTemplate* f1 = gEnrolledTemplate[1];
  for (uint32_t s = 0; s < 3; ++s) Plant(&f1->subtemplates[s], s + 1, 2 + s);
  f1->currentSubtemplatesNum = 3;
  known.finger1 = Export(1);
  Check(!known.finger1.empty(), "the known finger does not export");
  Check(VxSubTemplateCopy(&gVeltTempupdateInfor->updateVerifyTemplate, &f1->subtemplates[0]) == 0 &&
            VxSubTemplateCopy(&TempalteBuf->slots[0], &f1->subtemplates[1]) == 0 &&
            VxSubTemplateCopy(&gVeltTemplateExtraBufInfor->veltTemplateExtraInfor[0], &f1->subtemplates[2]) == 0,
        "no memory for the known contents");
  gVeltTempupdateInfor->state = 1;
  gVeltTempupdateInfor->fingerId = 1;
  TempalteBuf->slotState[0] = 1;
  TempalteBuf->slotFinger[0] = 1;
  TempalteBuf->used = 1;
  gVeltTemplateExtraBufInfor->fingerId[0] = 1;
  gVeltTemplateExtraBufInfor->count = 1;
  known.block = Block();
  known.sample = Sample();
  known.sizeIndex = sizeIndex;
}

uint32_t Rd32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Writes the CRC of the bytes before it where the reader compares it: in the current format after
// the header and the 96 entries as their size fields lay them out (nothing when they do not fit:
// the reader stops before the CRC), for any other first word over the last two bytes.
void PutCrc(std::vector<uint8_t>* t) {
  const uint64_t size = t->size();
  uint64_t at = size < 2 ? size : size - 2;
  if (size >= 4 && Rd32(t->data()) == VX_TPL_FLAG_V2) {
    constexpr uint64_t kEntryHeader = 489;
    at = 4 + VX_ENROLL_HEADER_BYTES;
    for (uint32_t slot = 0; slot < VX_MAX_SUBTEMPLATES; ++slot) {
      if (at + kEntryHeader > size) return;
      const uint8_t* e = t->data() + at;
      at += kEntryHeader + uint64_t{Rd32(e + 4)} + Rd32(e + 8) + Rd32(e + 12);
    }
  }
  if (at + 2 > size) return;
  const uint16_t crc = VxCalCrc16Bitwise(t->data(), static_cast<int32_t>(at));
  (*t)[at] = static_cast<uint8_t>(crc);
  (*t)[at + 1] = static_cast<uint8_t>(crc >> 8);
}

// The imported finger's first sub-templates compared with each other and with finger 1's, both
// ways, then identification over the store of each of them and of finger 1's first. The scores are
// not judged: the sanitizers and the checks after it are.
void CompareAndIdentify() {
  const ST_VeltEnrollTemplate* f0 = gEnrolledTemplate[0];
  const ST_SubTemplate* other = &gEnrolledTemplate[1]->subtemplates[0];
  const uint32_t count = std::min<uint32_t>(f0->currentSubtemplatesNum, 3);
  for (uint32_t a = 0; a < count; ++a) {
    const ST_SubTemplate* s = &f0->subtemplates[a];
    ST_HMatrix h{};
    VxVerifyTwoTemplate(s, other, &h, 1, 1);
    VxVerifyTwoTemplate(other, s, &h, 1, 1);
    for (uint32_t b = 0; b < count; ++b) VxVerifyTwoTemplate(s, &f0->subtemplates[b], &h, 1, 1);
  }
  for (uint32_t a = 0; a <= count; ++a) {
    uint16_t finger = 0, update = 0;
    ST_HMatrix pose{};
    const int32_t ret = VxVerifyByTemplate(a < count ? &f0->subtemplates[a] : other, &finger, &update, &pose, 1);
    Check(ret <= 0 && ret >= -7, "identification result outside its codes");
    Check(ret != 0 || finger <= 1, "identification matched a finger that is not there");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int sizeIndex = (data[0] & 3) == 3 ? 0 : data[0] & 3;
  const int reader = (data[0] >> 2) & 3;
  Prepare(sizeIndex);
  const uint8_t* p = data + 1;
  const auto n = static_cast<uint32_t>(size - 1);
  const uint32_t before = VxGetSafeAllocCount();

  bool identified = false;
  if (reader == 0 || reader == 3) {
    std::vector<uint8_t> t(p, p + n);  // exactly the data's size: a read past it is a finding
    if ((data[0] & 0x10) != 0) PutCrc(&t);
    const int32_t ret = VxIniAlgTplData(0, 'y', n, t.data());
    Check(ret == 0 || ret == -1 || ret == -2 || ret == -3, "import result outside its codes");
    if (ret != 0) Check(FingerEmpty(0), "a refused import left finger 0 loaded");
    const bool loaded = ret == 0 && gEnrolledTemplate[0]->currentSubtemplatesNum != 0;
    if (loaded) {
      const std::vector<uint8_t> first = Export(0);
      Check(!first.empty(), "an accepted template does not export");
      VxClearEnrollTemplate(0);
      Check(VxIniAlgTplData(0, 'y', static_cast<uint32_t>(first.size()), first.data()) == 0,
            "an export does not import");
      Check(Export(0) == first, "an export does not export again to the same bytes");
    }
    Check(Block() == known.block, "a template import changed the update buffers");
    Check(Sample() == known.sample, "a template import changed the update sample");
    if (loaded) {
      CompareAndIdentify();
      identified = true;
    }
    VxClearEnrollTemplate(0);
  } else if (reader == 1) {
    uint32_t out = 0;
    const int32_t ret = VxInitTempalteBufData(n, p, &out);
    Check(ret == 0 || ret == -2, "block result outside its codes");
    Check(FingerEmpty(0), "a block read changed finger 0");
    Check(Sample() == known.sample, "a block read changed the update sample");
    if (ret != 0) {
      Check(out == 0, "a refused block reports bytes");
      Check(Block() == known.block, "a refused block changed the update buffers");
    } else {
      Check(out <= n, "a block read reports more bytes than it was given");
      uint32_t again = 0;
      Check(VxInitTempalteBufData(static_cast<uint32_t>(known.block.size()), known.block.data(), &again) == 0,
            "the known block does not load back");
    }
  } else {
    const uint16_t length = n > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(n);
    const int32_t ret = VxLoadCurrentUpdateTemplate(1, 7, length, p);
    Check(ret == 0 || ret == -2, "sample result outside its codes");
    Check(FingerEmpty(0), "a sample load changed finger 0");
    Check(Block() == known.block, "a sample load changed the update buffers");
    if (ret != 0) Check(Sample() == known.sample, "a refused sample changed the update sample");
    const std::vector<uint8_t>& s = known.sample;
    Check(VxLoadCurrentUpdateTemplate(1, 0, static_cast<uint16_t>(s.size() - 8), s.data() + 8) == 0,
          "the known sample does not load back");
    Check(Sample() == known.sample, "the known sample did not come back");
  }
  Check(Export(1) == known.finger1, "a reader or identification changed finger 1");
  if (identified) {
    known.sizeIndex = -1;  // identification may have kept a sample: a new library next time
  } else {
    Check(VxGetSafeAllocCount() == before, "library blocks leaked");
  }
  return 0;
}

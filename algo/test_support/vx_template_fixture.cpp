/*
 * Sets up and inspects the library's enrolled-template state for tests. Init recreates and
 * initialises the library at a frame size. FillFinger and FillSubTemplate write seeded random
 * contents straight into gEnrolledTemplate through one shared generator, so a seed fixes the whole
 * finger. ExportFinger runs the library's export. SubTemplateBytes, FingerBytes and RestBytes
 * flatten in-memory state into byte vectors that a test compares before and after a call, and
 * FingerIsEmpty checks the cleared state.
 */
#include "test_support/vx_template_fixture.h"

#include <cstring>

#include "front/vx_resources.h"
#include "front/vx_setters.h"
#include "match/vx_sub_template.h"
#include "front/vx_template_data.h"
#include "front/vx_template_store.h"
#include "image/vx_alloc.h"

namespace vxtest {

void TemplateTest::Init(uint8_t cols, uint8_t rows) {
  // Destroying first lets Init run repeatedly within one case and always start from a fresh
  // create.
  velt_SensorResourceDestroy();
  ASSERT_EQ(velt_SensorResourceCreate(), 0);
  velt_SetFpSensorColsRows(cols, rows);
  ASSERT_EQ(velt_InitFpAlg(), 0);
}

void FillSubTemplate(ST_SubTemplate* sub, std::mt19937& rng, bool used, int32_t features) {
  VxResetSubTemplate(sub);
  auto byte = [&rng] { return static_cast<uint8_t>(rng()); };
  uint8_t* block = VxSubTemplateBlock(sub);
  // Only the bytes from the reserved position to the block's end are randomised; those before it
  // keep what VxResetSubTemplate wrote.
  for (uint32_t i = VX_SUBTPL_STORED_AT(reserved); i < VX_SUBTPL_BLOCK_SIZE; ++i) block[i] = byte();
  // One draw in four picks 255; otherwise a second draw picks a slot index, so the number of draws
  // consumed varies.
  sub->refIndex = static_cast<uint16_t>(rng() % 4 == 0 ? 255 : rng() % VX_MAX_SUBTEMPLATES);
  sub->quality = static_cast<uint8_t>(rng() % 101);
  sub->condition = static_cast<uint8_t>(rng() % 101);
  // Stale slots get no features; a used slot with features 40 gets N[0]=27 and N[1]=13.
  const uint32_t n = used ? (features >= 0 ? static_cast<uint32_t>(features) : rng() % 41) : 0;
  sub->N[0] = static_cast<uint8_t>(n - n / 3);
  sub->N[1] = static_cast<uint8_t>(n / 3);
  sub->featBufSize = n * sizeof(ST_Feature);
  if (n != 0) {
    sub->pTemplateFeature = reinterpret_cast<ST_Feature*>(VxSafeAlloc(static_cast<int32_t>(sub->featBufSize)));
    auto* f = reinterpret_cast<uint8_t*>(sub->pTemplateFeature);
    for (uint32_t i = 0; i < sub->featBufSize; ++i) f[i] = byte();
  }
  for (uint32_t i = 0; i < sub->binBufSize; ++i) sub->templateBinDiscr[i] = byte();
  for (uint32_t i = 0; i < sub->maskBufSize; ++i) sub->templatePixValid[i] = byte();
}

void FillFinger(uint16_t fingerId, uint32_t used, uint32_t seed, int32_t features) {
  std::mt19937 rng(seed);
  ST_VeltEnrollTemplate* finger = gEnrolledTemplate[fingerId];
  VxClearEnrollTemplate(fingerId);
  // Every slot is filled, so slots at or above used become stale records with image bytes but no
  // features.
  for (uint32_t s = 0; s < VX_MAX_SUBTEMPLATES; ++s) FillSubTemplate(&finger->subtemplates[s], rng, s < used, features);
  for (uint16_t& e : finger->orderTable) e = static_cast<uint16_t>(rng() % VX_MAX_SUBTEMPLATES);
  finger->currentSubtemplatesNum = static_cast<uint16_t>(used);
  finger->validFlg = 1;
  finger->carried = rng();
  finger->recordSize = VX_ENROLL_RECORD_SIZE;
  finger->coverage = rng();
}

std::vector<uint8_t> ExportFinger(uint16_t fingerId) {
  std::vector<uint8_t> out(VxGetTplDataSize(fingerId));
  uint8_t type = 0;
  uint32_t size = 0;
  if (out.empty() || VxGetTplData(static_cast<int16_t>(fingerId), &type, &size, out.data()) != 0) return {};
  EXPECT_EQ(size, out.size());
  EXPECT_EQ(type, 'y');
  return out;
}

namespace {
// A null buffer adds one 0xEE byte, while a present buffer of length 0 adds nothing, so the two
// stay distinguishable.
void Append(std::vector<uint8_t>* out, const void* p, size_t n) {
  if (p == nullptr) {
    out->push_back(0xEE);  // marks a missing buffer
    return;
  }
  // resize and copy: GCC 12's Release build misreads the range insert here as an overflow.
  const size_t at = out->size();
  out->resize(at + n);
  if (n != 0) std::memcpy(out->data() + at, p, n);
}
}  // namespace

std::vector<uint8_t> SubTemplateBytes(const ST_SubTemplate& sub) {
  std::vector<uint8_t> out;
  // The record's own bytes come first, pointer values included, so a reallocated buffer changes
  // the result even when its content does not.
  Append(&out, &sub, sizeof(sub));
  Append(&out, sub.pTemplateFeature, sub.featBufSize);
  Append(&out, sub.templateBinDiscr, sub.binBufSize);
  Append(&out, sub.templatePixValid, sub.maskBufSize);
  return out;
}

std::vector<uint8_t> FingerBytes(uint16_t fingerId) {
  std::vector<uint8_t> out;
  const ST_VeltEnrollTemplate* f = gEnrolledTemplate[fingerId];
  if (f == nullptr) return out;
  // Fields before headerSize are left out; a null finger gives an empty vector.
  Append(&out, &f->headerSize, sizeof(*f) - offsetof(ST_VeltEnrollTemplate, headerSize));
  for (const ST_SubTemplate& s : f->subtemplates) {
    const std::vector<uint8_t> b = SubTemplateBytes(s);
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

// except is compared to each index 0..VX_MAX_FINGERS-1, so -1 includes every finger; null globals
// below add no bytes at all.
std::vector<uint8_t> RestBytes(int32_t except) {
  std::vector<uint8_t> out;
  for (uint16_t f = 0; f < VX_MAX_FINGERS; ++f) {
    if (f == except) continue;
    const std::vector<uint8_t> b = FingerBytes(f);
    out.insert(out.end(), b.begin(), b.end());
  }
  auto add = [&out](const ST_SubTemplate& s) {
    const std::vector<uint8_t> b = SubTemplateBytes(s);
    out.insert(out.end(), b.begin(), b.end());
  };
  if (gVeltTempupdateInfor != nullptr) {
    Append(&out, gVeltTempupdateInfor, sizeof(*gVeltTempupdateInfor));
    add(gVeltTempupdateInfor->updateVerifyTemplate);
  }
  if (TempalteBuf != nullptr) {
    Append(&out, TempalteBuf, sizeof(*TempalteBuf));
    for (const ST_SubTemplate& s : TempalteBuf->slots) add(s);
    add(TempalteBuf->bufUpdateVerifyTemplate);
  }
  if (gVeltTemplateExtraBufInfor != nullptr) {
    Append(&out, gVeltTemplateExtraBufInfor, sizeof(*gVeltTemplateExtraBufInfor));
    for (const ST_SubTemplate& s : gVeltTemplateExtraBufInfor->veltTemplateExtraInfor) add(s);
  }
  return out;
}

bool FingerIsEmpty(uint16_t fingerId) {
  const ST_VeltEnrollTemplate* f = gEnrolledTemplate[fingerId];
  // Empty means a present record whose header fields are all zero except headerSize, and whose
  // slots hold present but all-zero image buffers and no feature buffer.
  if (f == nullptr || f->currentSubtemplatesNum != 0 || f->validFlg != 0 || f->recordSize != 0 || f->coverage != 0 ||
      f->carried != 0 || f->headerSize != VX_ENROLL_HEADER_SIZE)
    return false;
  for (uint16_t e : f->orderTable)
    if (e != 0) return false;
  for (const ST_SubTemplate& s : f->subtemplates) {
    if (s.pTemplateFeature != nullptr || s.featBufSize != 0 || s.headerSize != VX_SUBTPL_HEADER_SIZE ||
        s.templateBinDiscr == nullptr || s.templatePixValid == nullptr)
      return false;
    for (uint32_t i = 0; i < s.binBufSize; ++i)
      if (s.templateBinDiscr[i] != 0) return false;
    for (uint32_t i = 0; i < s.maskBufSize; ++i)
      if (s.templatePixValid[i] != 0) return false;
    const uint8_t* block = VxSubTemplateBlock(&s);
    for (uint32_t i = VX_SUBTPL_STORED_AT(reserved); i < VX_SUBTPL_BLOCK_SIZE; ++i)
      if (block[i] != 0) return false;
  }
  return true;
}

}  // namespace vxtest

// Reader of the older raw-record templates: images of the in-memory enrolled-template record of
// 32-bit (x86) and 64-bit (x64) builds with 48 or 96 sub-templates, after the word VELT_FLG and
// followed by the feature buffers and a CRC-16.
#include <algorithm>
#include <cstring>

#include "state/vx_alg_infor.h"
#include "match/vx_sub_template.h"
#include "front/vx_le_bytes.h"
#include "front/vx_template_data.h"
#include "image/vx_alloc.h"
#include "image/vx_log.h"
#include "state/vx_match_cfg.h"

using vxle::Fits;
using vxle::Rd16;
using vxle::Rd32;

namespace {

// Upper bound on the bytes ConvertSub copies from an old record's inline mask; a record whose
// maskBufSize is smaller takes only that many.
constexpr uint32_t kInlineMaskBytes = 1153;  // a 96 x 96 frame's mask
constexpr uint32_t kInlineBinBytes = 1160;   // and binary image
// refIndex value an old slot may carry instead of a slot index; CheckRaw accepts it or any index
// below the layout's slot count.
constexpr uint32_t kNoGroupReference = 255;

// Field positions inside one old sub-template. area, quality, condition and contrast are four
// consecutive bytes.
struct LegacyLayout {
  const char* name;
  // slots old sub-templates of stride bytes each begin the raw record. The order table of slots
  // u16 entries starts at headerOffset, just after them, and the 16-byte header follows it,
  // rawSize bytes in all.
  uint32_t slots, stride, rawSize, headerOffset;
  // Byte offsets inside one old sub-template: n is the pair of feature counts N[0] and N[1], ref a
  // u16 group reference, word a u32, and flags a run of flagsLen slot codes; list, area and gain
  // are single bytes.
  uint32_t n, list, area, gain, ref, word, flags, flagsLen;
  int32_t relByte;  // -1: none
  // mask and bin are the inline mask and binary image, pose the reference pose, kind a u32 word,
  // and rel the slots u32 relative poses that end each sub-template.
  uint32_t mask, pose, kind, bin, rel;
};

// 48 slots: 48 x 2584 = 124032 bytes of sub-templates, then 96 bytes of order table and the
// 16-byte header, 124144 in all.
constexpr LegacyLayout kX86 = {
    "VxIniAlgTplData_x86", 48, 2584, 124144, 124032, 4, 6, 7, 11, 12, 16, 20, 13, -1, 33, 1188, 1228, 1232, 2392};
constexpr LegacyLayout kX64 = {
    "VxIniAlgTplData_x64", 48, 2592, 124528, 124416, 8, 10, 11, 15, 16, 20, 24, 13, -1, 37, 1192, 1232, 1240, 2400};
// The two 96-slot layouts share stride and sizes and differ only in field offsets.
constexpr LegacyLayout kX86_96 = {
    "VxIniAlgTplData_x86_96", 96, 2792, 268240, 268032, 4, 6, 7, 11, 12, 16, 20, 24, 44, 45, 1200, 1240, 1248, 2408};
constexpr LegacyLayout kX64_96 = {
    "VxIniAlgTplData_x64_96", 96, 2792, 268240, 268032, 8, 10, 11, 15, 16, 20, 24, 24, 48, 49, 1204, 1244, 1248, 2408};

// Compile-time proof that a layout's offsets add up. Slots, order table and header fill rawSize
// exactly, and the relative poses end each sub-template. The inline mask and binary image fit
// before the next field. For kX86: rel 2392 + 48 x 4 = 2584 = stride, and mask 33 + 1153 = 1186 <=
// pose 1188.
constexpr bool Consistent(const LegacyLayout& l) {
  return l.slots * l.stride + l.slots * 2 + 16 == l.rawSize && l.slots * l.stride == l.headerOffset &&
         l.rel + l.slots * 4 == l.stride && l.mask + kInlineMaskBytes <= l.pose && l.bin + kInlineBinBytes <= l.rel;
}
static_assert(Consistent(kX86) && Consistent(kX64) && Consistent(kX86_96) && Consistent(kX64_96));

// Zeros size bytes before freeing, so the freed block holds no template bytes; null does nothing.
void ScrubFree(void* p, uint32_t size) {
  if (p == nullptr) return;
  std::memset(p, 0, size);
  VxSafeFree(p);
}

struct OldHeader {
  uint16_t count, valid;
  uint32_t carried, recordSize, coverage;
};
OldHeader ReadHeader(const LegacyLayout& l, const uint8_t* raw) {
  // The header follows the order table: count and validity flag (u16 each), then the carried word,
  // the record size and the coverage (u32 each), all little-endian.
  const uint8_t* h = raw + l.headerOffset + l.slots * 2;
  return {Rd16(h), Rd16(h + 2), Rd32(h + 4), Rd32(h + 8), Rd32(h + 12)};
}

// Header and sub-template checks on the raw record; *offset advances past the features.
int32_t CheckRaw(const LegacyLayout& l, const uint8_t* raw, uint32_t tplSize, uint32_t* offset) {
  const OldHeader h = ReadHeader(l, raw);
  // A negative configured maximum becomes 0, so only a count of 0 passes then.
  const auto maxTpl = static_cast<uint32_t>(std::max<int32_t>(gAlgInfor.algMaxTplCount, 0));
  // The header must give a count within both limits, exactly this layout's record size, and
  // validity 1.
  if (h.count > l.slots || h.count > maxTpl || h.recordSize != l.rawSize || h.valid != 1) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...header error! count = %d, size = %d, valid = %d\n", l.name,
           static_cast<int>(h.count), static_cast<int>(h.recordSize), static_cast<int>(h.valid));
    return -1;
  }
  // Every order entry, used or not, must name a slot of this layout, since TplConvert copies all
  // of them into the finger.
  for (uint32_t i = 0; i < l.slots; ++i) {
    if (Rd16(raw + l.headerOffset + 2 * i) >= l.slots) {
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...order[%d] out of range\n", l.name, static_cast<int>(i));
      return -1;
    }
  }
  // Every slot is checked for reference, quality and condition because TplConvert converts all of
  // them. Feature count, area and gain are checked only for used slots, and only used slots'
  // features take space after the record.
  for (uint32_t s = 0; s < l.slots; ++s) {
    const uint8_t* t = raw + s * l.stride;
    const uint32_t ref = Rd16(t + l.ref);
    const uint32_t features = static_cast<uint32_t>(t[l.n]) + t[l.n + 1];
    const bool used = s < h.count;
    // Every slot becomes a current sub-template, which holds quality and condition 0..100.
    bool ok = (ref < l.slots || ref == kNoGroupReference) && t[l.area + 1] <= 100 && t[l.area + 2] <= 100;
    if (used) ok = ok && features <= VxCfgMaxFeatureNum() && t[l.area] <= 100 && t[l.gain] <= 100;
    if (!ok) {
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...tpl error!\n", l.name);
      return -1;
    }
    if (!used) continue;
    *offset += features * static_cast<uint32_t>(sizeof(ST_Feature));
    // offset starts past the flag and record, so after the last used slot it is where the CRC
    // lies. For example, used slots with 10 and 5 features add 15 x 44 = 660 bytes.
    if (*offset > tplSize) {
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...tpl size error!\n", l.name);
      return -1;
    }
  }
  return 0;
}

// One old sub-template into a reset slot; slots beyond the count carry no features.
void ConvertSub(const LegacyLayout& l, const uint8_t* t, bool used, ST_SubTemplate* sub) {
  // Fields the old record does not carry keep whatever VxResetSubTemplate gives them.
  VxResetSubTemplate(sub);
  if (used) {
    sub->N[0] = t[l.n];
    sub->N[1] = t[l.n + 1];
  }
  // Derived from the counts just set: N = {10, 5} gives 15 x 44 = 660, the size Import allocates
  // and copies for that slot.
  sub->featBufSize = (static_cast<uint32_t>(sub->N[0]) + sub->N[1]) * static_cast<uint32_t>(sizeof(ST_Feature));
  sub->listCount = t[l.list];
  sub->templateArea = t[l.area];
  sub->quality = t[l.area + 1];
  sub->condition = t[l.area + 2];
  sub->contrast = t[l.area + 3];
  sub->coverageShare = t[l.gain];
  sub->refIndex = Rd16(t + l.ref);
  sub->reserved = Rd32(t + l.word);
  std::memcpy(sub->slotCodes, t + l.flags, l.flagsLen);
  if (l.relByte >= 0) sub->slotMark = t[l.relByte];
  // Both inline copies are capped by the record's buffer size and by the old inline size. A larger
  // configured buffer gets only the old bytes.
  std::memcpy(sub->templatePixValid, t + l.mask, std::min(sub->maskBufSize, kInlineMaskBytes));
  std::memcpy(&sub->refPose, t + l.pose, sizeof(sub->refPose));
  sub->binWordCount = Rd32(t + l.kind);
  std::memcpy(sub->templateBinDiscr, t + l.bin, std::min(sub->binBufSize, kInlineBinBytes));
  // l.slots relative poses are read; in a 48 layout, entries from 48 on stay as the reset left
  // them.
  for (uint32_t i = 0; i < l.slots; ++i) sub->relPoses[i] = Rd32(t + l.rel + 4 * i);
}

// Tplx86Convert / Tplx64Convert: the header and every old sub-template of the raw record into
// the finger (slots and order entries beyond a 48 layout stay as they were).
void TplConvert(const LegacyLayout& l, const uint8_t* raw, ST_VeltEnrollTemplate* finger) {
  const OldHeader h = ReadHeader(l, raw);
  for (uint32_t i = 0; i < l.slots; ++i) finger->orderTable[i] = Rd16(raw + l.headerOffset + 2 * i);
  finger->currentSubtemplatesNum = h.count;
  finger->validFlg = h.valid;
  finger->carried = h.carried;
  finger->recordSize = h.recordSize;
  finger->coverage = h.coverage;
  // Whether a slot is used depends only on its position: slots below the count take feature counts
  // from the record.
  for (uint32_t s = 0; s < l.slots; ++s) ConvertSub(l, raw + s * l.stride, s < h.count, &finger->subtemplates[s]);
  VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...sub tpl count = %d \n", l.name, static_cast<int>(h.count));
}

// Copies the raw record into scratch memory and runs CheckRaw on it, plus the CRC when the flag is
// present. It then allocates every feature buffer, and only after all of that converts into the
// finger. Every failure after the id check empties the finger.
int32_t Import(const LegacyLayout& l, int16_t fingerId, uint8_t tplType, uint32_t tplSize, const uint8_t* tplData) {
  VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...fingerId = %d, tplType = %d, tplSize = %d\n", l.name,
         static_cast<int>(fingerId), static_cast<int>(tplType), static_cast<int>(tplSize));
  if (tplData == nullptr || fingerId < 0 || static_cast<uint32_t>(fingerId) >= VX_MAX_FINGERS ||
      gEnrolledTemplate[fingerId] == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxIniAlgTplData...tplData == NULL\n");
    return -1;
  }
  ST_VeltEnrollTemplate* finger = gEnrolledTemplate[fingerId];
  // The record is checked and converted from this copy, which is scrubbed and freed on every path
  // past this point.
  uint8_t* raw = VxSafeAlloc(static_cast<int32_t>(l.rawSize));
  if (raw == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...malloc err, ret = -2\n", l.name);
    VxClearEnrollTemplate(static_cast<uint16_t>(fingerId));
    return -2;
  }
  // Data starting with VELT_FLG carries a CRC after the features. Data without the flag starts
  // directly with the record and is read with no CRC check.
  const bool withFlag = tplSize >= 4 && Rd32(tplData) == VELT_FLG;
  uint32_t offset = withFlag ? 4 : 0;
  int32_t ret = 0;
  ST_Feature* features[VX_MAX_SUBTEMPLATES] = {};
  OldHeader h{};
  // The record must lie wholly within tplSize before it is copied; otherwise h stays zero and no
  // feature loop runs.
  if (!Fits(offset, l.rawSize, tplSize)) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...tpl size error!\n", l.name);
    ret = -1;
  } else {
    std::memcpy(raw, tplData + offset, l.rawSize);
    offset += l.rawSize;
    h = ReadHeader(l, raw);
    ret = CheckRaw(l, raw, tplSize, &offset);
  }
  if (ret == 0 && withFlag) {
    if (!Fits(offset, 2, tplSize)) {
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...tpl size error!\n", l.name);
      ret = -1;
    } else {
      // The CRC covers the flag, the record and every feature. For example, a 48-slot x86 record
      // with 15 features gives 4 + 124144 + 660 = 124808 bytes, with the stored CRC at that
      // offset.
      const uint16_t crc = VxCalCrc16(tplData, static_cast<int32_t>(offset));
      const uint16_t stored = Rd16(tplData + offset);
      VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...crcCode = 0x%x\n", l.name, static_cast<unsigned>(crc));
      VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...tpl crcCode = 0x%x\n", l.name, static_cast<unsigned>(stored));
      if (crc != stored) {
        VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...code crc error!\n", l.name);
        ret = -1;
      }
    }
  }
  // The feature buffers are all made before the finger changes.
  uint32_t featureAt = withFlag ? 4 + l.rawSize : l.rawSize;
  // This walks the same used slots and counts whose sum CheckRaw bounded by tplSize, so each copy
  // from featureAt lies within the data.
  for (uint32_t s = 0; ret == 0 && s < h.count; ++s) {
    const uint8_t* t = raw + s * l.stride;
    const uint32_t bytes = (static_cast<uint32_t>(t[l.n]) + t[l.n + 1]) * static_cast<uint32_t>(sizeof(ST_Feature));
    if (bytes != 0) {
      features[s] = reinterpret_cast<ST_Feature*>(VxSafeAlloc(static_cast<int32_t>(bytes)));
      if (features[s] == nullptr) {
        VX_LOG(VX_LOG_ERROR,
               "veltrix-lib:VxIniAlgTplData...gEnrolledTemplate[%d]->subtemplates[%d].pTemplateFeature == NULL\n",
               static_cast<int>(fingerId), static_cast<int>(s));
        // The buffers made before the failed one are scrubbed and freed, each size recomputed from
        // its slot's counts, so none leaks or reaches the finger.
        for (uint32_t k = 0; k < s; ++k) {
          const uint8_t* tk = raw + k * l.stride;
          ScrubFree(features[k], (static_cast<uint32_t>(tk[l.n]) + tk[l.n + 1]) * sizeof(ST_Feature));
          features[k] = nullptr;
        }
        ret = -2;
        break;
      }
      std::memcpy(features[s], tplData + featureAt, bytes);
    }
    featureAt += bytes;
  }
  if (ret == 0) {
    TplConvert(l, raw, finger);
    // The finger takes over the buffers. Slots without features keep null because the array was
    // zero-initialised.
    for (uint32_t s = 0; s < h.count; ++s) finger->subtemplates[s].pTemplateFeature = features[s];
    VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...tpl size = %d\n", l.name, static_cast<int>(offset + (withFlag ? 2 : 0)));
  } else {
    // A CRC mismatch or a failed check also empties the finger, even when the record itself
    // parsed.
    VxClearEnrollTemplate(static_cast<uint16_t>(fingerId));
  }
  // The scratch copy is scrubbed on success and failure alike.
  ScrubFree(raw, l.rawSize);
  VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...leave ret = %d\n", l.name, static_cast<int>(ret));
  return ret;
}

}  // namespace

// Each entry point is Import with one fixed layout; nothing here detects which layout the data is
// in.
int32_t VxIniAlgTplData_x86(int16_t fingerId, uint8_t tplType, uint32_t tplSize, const uint8_t* tplData) {
  return Import(kX86, fingerId, tplType, tplSize, tplData);
}
int32_t VxIniAlgTplData_x64(int16_t fingerId, uint8_t tplType, uint32_t tplSize, const uint8_t* tplData) {
  return Import(kX64, fingerId, tplType, tplSize, tplData);
}
int32_t VxIniAlgTplData_x86_96(int16_t fingerId, uint8_t tplType, uint32_t tplSize, const uint8_t* tplData) {
  return Import(kX86_96, fingerId, tplType, tplSize, tplData);
}
int32_t VxIniAlgTplData_x64_96(int16_t fingerId, uint8_t tplType, uint32_t tplSize, const uint8_t* tplData) {
  return Import(kX64_96, fingerId, tplType, tplSize, tplData);
}

// The serialised update-buffer block (TempalteBuf and ExtraBuf) and the loading of one serialised
// sub-template as the update sample.
//
//   0   u32 block word VX_TPL_BUF_BLOCK_FLAG
//   4   16 slot states, 16 slot finger ids, 16 slot indices, 16 slot marks
//   68  slots in use, verify-template flag, update flag
//   71  16 TempalteBuf entries (the template entry form), then 64 ExtraBuf finger ids, the ExtraBuf
//       count and 64 ExtraBuf entries. No CRC.
#include <cstring>

#include "match/vx_sub_template.h"
#include "front/vx_le_bytes.h"
#include "front/vx_template_data.h"
#include "front/vx_template_store.h"
#include "image/vx_alloc.h"
#include "image/vx_log.h"

using vxle::Rd32;

namespace {

// The entries begin here: the 4-byte block word, then the 67 head bytes (four 16-byte slot arrays
// and three single bytes).
constexpr uint32_t kFixedHead = 71;
constexpr uint32_t kHeadFields = 67;  // the four slot arrays and three bytes
// One index runs over both buffers: the TempalteBuf slots first, then the ExtraBuf slots, so each
// loop below can treat them as a single list.
constexpr uint32_t kSlots = VX_TPL_BUF_SLOTS + VX_EXTRA_BUF_SLOTS;
// Written over an ExtraBuf finger id whose enrolled template is missing or invalid.
constexpr uint32_t kNoFinger = 255;

// The head fields must sit next to each other in this order, from slotState through updateFlag, so
// that one 67-byte copy moves all of them in either direction.
static_assert(offsetof(ST_TempalteBuf, slotFinger) == offsetof(ST_TempalteBuf, slotState) + 16 &&
              offsetof(ST_TempalteBuf, updateFlag) == offsetof(ST_TempalteBuf, slotState) + kHeadFields - 1);

// Indices below VX_TPL_BUF_SLOTS map to TempalteBuf; higher indices map to ExtraBuf entry i -
// VX_TPL_BUF_SLOTS.
ST_SubTemplate* Slot(uint32_t i) {
  return i < VX_TPL_BUF_SLOTS ? &TempalteBuf->slots[i]
                              : &gVeltTemplateExtraBufInfor->veltTemplateExtraInfor[i - VX_TPL_BUF_SLOTS];
}

// The feature bytes are zeroed before the memory is released. A null pointer is skipped.
void ScrubFree(void* p, uint32_t size) {
  if (p == nullptr) return;
  std::memset(p, 0, size);
  VxSafeFree(p);
}

// Both update buffers exist; otherwise the missing one is logged.
bool BuffersReady(const char* name) {
  if (TempalteBuf == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...TempalteBuf is NULL, ret = -1\n", name);
    return false;
  }
  if (gVeltTemplateExtraBufInfor == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...ExtraBuf is NULL, ret = -1\n", name);
    return false;
  }
  return true;
}

}  // namespace

// Gives 0 when either buffer is missing. Otherwise it adds each slot's serialised size to 200
// bytes that cover the 71-byte head plus the ExtraBuf ids and count.
uint32_t VxGetTempalteBufDataSize() {
  if (TempalteBuf == nullptr || gVeltTemplateExtraBufInfor == nullptr) return 0;
  uint32_t size = 200;
  for (uint32_t i = 0; i < kSlots; ++i) size += VxGetSubTplDataSize(Slot(i));
  return size;
}

// No buffer length is passed in, so the caller must size data, e.g. with VxGetTempalteBufDataSize.
// Every slot passes the export check before any byte is written.
int32_t VxGetTempalteBufData(uint8_t* data, uint32_t* size) {
  static constexpr char kName[] = "VxGetTempalteBufData";
  if (size != nullptr) *size = 0;
  if (!BuffersReady(kName)) return -1;
  if (data == nullptr || size == nullptr) return -1;
  for (uint32_t i = 0; i < kSlots; ++i)
    if (VxCheckSubTplForExport(Slot(i), i < VX_TPL_BUF_SLOTS ? -2 : -3, static_cast<int32_t>(i)) != 0) return -1;
  uint32_t offset = 0;
  vxle::Wr32(data, VX_TPL_BUF_BLOCK_FLAG);
  std::memcpy(data + 4, TempalteBuf->slotState, kHeadFields);
  offset = kFixedHead;
  // VxGetSubTplData writes one entry at offset and moves offset past it.
  for (uint32_t i = 0; i < VX_TPL_BUF_SLOTS; ++i) VxGetSubTplData(data, &offset, Slot(i));
  std::memcpy(data + offset, gVeltTemplateExtraBufInfor->fingerId, VX_EXTRA_BUF_SLOTS);
  offset += VX_EXTRA_BUF_SLOTS;
  data[offset++] = gVeltTemplateExtraBufInfor->count;
  for (uint32_t i = VX_TPL_BUF_SLOTS; i < kSlots; ++i) VxGetSubTplData(data, &offset, Slot(i));
  *size = offset;
  return 0;
}

// The block is checked, the feature memory is allocated, and only then are the buffers
// overwritten. Bad data or a failed allocation returns -2 and leaves both buffers unchanged; a
// missing buffer returns -1.
int32_t VxInitTempalteBufData(uint32_t size, const uint8_t* data, uint32_t* outSize) {
  static constexpr char kName[] = "VxInitTempalteBufData";
  if (outSize != nullptr) *outSize = 0;
  if (data == nullptr || size < 4 || Rd32(data) != VX_TPL_BUF_BLOCK_FLAG) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...ExtraBuf and TempalteBuf flag is error, ret = -2\n", kName);
    return -2;
  }
  if (!BuffersReady(kName)) return -1;
  // The whole block is checked before either buffer changes.
  uint32_t at[kSlots];
  uint32_t offset = kFixedHead;
  // A size below 71 fails before any entry is read.
  bool ok = size >= kFixedHead;
  uint32_t extraIds = 0;
  for (uint32_t i = 0; ok && i < kSlots; ++i) {
    // Between the last TempalteBuf entry and the first ExtraBuf entry sit the ExtraBuf ids and
    // count, VX_EXTRA_BUF_SLOTS + 1 bytes, which are skipped here and their position kept.
    if (i == VX_TPL_BUF_SLOTS) {
      extraIds = offset;
      // Testing offset <= size first keeps the unsigned subtraction from wrapping.
      ok = offset <= size && size - offset >= VX_EXTRA_BUF_SLOTS + 1u;
      offset += VX_EXTRA_BUF_SLOTS + 1u;
      if (!ok) break;
    }
    at[i] = offset;
    // VxCheckSubTplData checks the entry at offset against size and moves offset past it; at[i]
    // keeps where the entry starts.
    ok = VxCheckSubTplData(size, data, &offset) == 0;
  }
  if (!ok) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...ExtraBuf and TempalteBuf data is error, ret = -2\n", kName);
    return -2;
  }
  // The feature byte count is the word at offset 4 of each entry. A count of 0 leaves that slot's
  // feature pointer null.
  ST_Feature* features[kSlots] = {};
  for (uint32_t i = 0; i < kSlots; ++i) {
    const uint32_t bytes = Rd32(data + at[i] + 4);
    if (bytes == 0) continue;
    features[i] = reinterpret_cast<ST_Feature*>(VxSafeAlloc(static_cast<int32_t>(bytes)));
    if (features[i] == nullptr) {
      // On a failed allocation, the features already allocated are scrubbed and freed, using the
      // same counts.
      for (uint32_t k = 0; k < i; ++k) ScrubFree(features[k], Rd32(data + at[k] + 4));
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...malloc err, ret = -2\n", kName);
      return -2;
    }
  }
  VxClearTempalteBuf();
  TempalteBuf->verifyTemplateFlag = 0;
  TempalteBuf->updateFlag = 0;
  TempalteBuf->verifyTemplateFinger = 0;
  std::memcpy(TempalteBuf->slotState, data + 4, kHeadFields);
  // Each ExtraBuf entry is reset before the serialised values replace it.
  for (uint32_t i = 0; i < VX_EXTRA_BUF_SLOTS; ++i) VxResetSubTemplate(Slot(VX_TPL_BUF_SLOTS + i));
  std::memcpy(gVeltTemplateExtraBufInfor->fingerId, data + extraIds, VX_EXTRA_BUF_SLOTS);
  gVeltTemplateExtraBufInfor->count = data[extraIds + VX_EXTRA_BUF_SLOTS];
  for (uint32_t i = 0; i < kSlots; ++i) {
    ST_SubTemplate* sub = Slot(i);
    const uint8_t* e = data + at[i];
    // An entry holds the fixed block, then featBufSize feature bytes, binBufSize bin bytes and
    // maskBufSize mask bytes. These sizes come from the block just copied.
    std::memcpy(VxSubTemplateBlock(sub), e, VX_SUBTPL_BLOCK_SIZE);
    e += VX_SUBTPL_BLOCK_SIZE;
    sub->pTemplateFeature = features[i];
    if (sub->featBufSize != 0) std::memcpy(features[i], e, sub->featBufSize);
    e += sub->featBufSize;
    std::memcpy(sub->templateBinDiscr, e, sub->binBufSize);
    std::memcpy(sub->templatePixValid, e + sub->binBufSize, sub->maskBufSize);
  }
  // An id at or above VX_MAX_FINGERS, such as 255, is kept as it is.
  for (uint32_t i = 0; i < VX_EXTRA_BUF_SLOTS; ++i) {
    const uint8_t f = gVeltTemplateExtraBufInfor->fingerId[i];
    if (f < VX_MAX_FINGERS && (gEnrolledTemplate[f] == nullptr || gEnrolledTemplate[f]->validFlg == 0)) {
      gVeltTemplateExtraBufInfor->fingerId[i] = kNoFinger;
      VX_LOG(VX_LOG_WARN, "veltrix-lib:%s...ExtraBuf template finger %d is invalid!!!\n", kName, static_cast<int>(i));
    }
  }
  // outSize is the number of bytes read: the end of the last ExtraBuf entry.
  if (outSize != nullptr) *outSize = offset;
  VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...ExtraBuf and TempalteBuf size = %d, ret = %d\n", kName,
         static_cast<int>(offset), 0);
  return 0;
}

// The sub-template is parsed into a scratch copy and then copied into updateVerifyTemplate. The
// scratch copy is destroyed on every path. Null or unreadable data returns -2; a failed copy
// returns -1.
int32_t VxLoadCurrentUpdateTemplate(uint16_t fingerId, uint16_t index, uint16_t size, const uint8_t* data) {
  static constexpr char kName[] = "VxLoadCurrentUpdateTemplate";
  if (gVeltTempupdateInfor == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...gVeltTempupdateInfor is NULL, ret = -1\n", kName);
    return -1;
  }
  ST_SubTemplate* scratch = VxCreateSubTemplate();
  if (scratch == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...fail to creat tpl! veltTemplate = NULL, ret = %d\n", kName, -1);
    return -1;
  }
  int32_t ret = 0;
  const int32_t read = data == nullptr ? -1 : VxSubTemplateFromData(data, size, scratch);
  if (read != 0) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...fail to get sample template! VxDataToVeltTemplate() != %d, ret = %d\n",
           kName, static_cast<int>(read), -2);
    ret = -2;
  } else if (VxSubTemplateCopy(&gVeltTempupdateInfor->updateVerifyTemplate, scratch) != 0) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...gVeltTempupdateInfor->updateVerifyTemplate.pTemplateFeature == NULL\n",
           kName);
    ret = -1;
  } else {
    // The state, finger and index change only once the copy has succeeded.
    gVeltTempupdateInfor->state = 1;
    gVeltTempupdateInfor->fingerId = fingerId;
    gVeltTempupdateInfor->index = index;
  }
  VxDestroySubTemplate(scratch);
  VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...ret = %d\n", kName, static_cast<int>(ret));
  return ret;
}

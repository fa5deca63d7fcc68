/*
 * Manages the buffers behind sub-template records and the five enrolled-finger records that hold
 * them. A record is initialised with image and mask buffers sized from the configured frame. It
 * can then be copied, reset or freed, and each path that releases or reuses a buffer zeroes it
 * first through ScrubAndFree. The finger records live in gEnrolledTemplate: VxInitErollTemplate
 * makes them together and VxClearEnrollTemplate empties them one at a time. Pose packing and the
 * 2-bit flag helpers are standalone encoders that touch no shared state.
 */
#include "match/vx_sub_template.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "image/vx_alloc.h"
#include "image/vx_log.h"
#include "image/vx_numeric.h"
#include "state/vx_quality_cfg.h"

// Null entries mean the finger was never made or has been freed; VxInitErollTemplate refuses to
// run while any entry is set.
ST_VeltEnrollTemplate* gEnrolledTemplate[VX_MAX_FINGERS] = {};

namespace {

// Both sizes follow the frame size read at call time, so a record set up before the frame size
// changes keeps its old sizes.
uint32_t ConfiguredBinBufSize() { return VxBinBufSizeFor(VxCfgImageCols(), VxCfgImageRows()); }
uint32_t ConfiguredMaskBufSize() { return VxMaskBufSizeFor(VxCfgImageCols(), VxCfgImageRows()); }

// Overwrites a buffer that held template data with zeros, then frees it.
void ScrubAndFree(void* buffer, uint32_t size) {
  if (buffer == nullptr) return;
  // size must not exceed the block's allocation; callers pass the size fields stored in the
  // record.
  std::memset(buffer, 0, size);
  VxSafeFree(buffer);
}

// Restores the three size fields that VxResetSubTemplate's whole-record memset wipes; featBufSize
// is left to the caller.
void SetSizes(ST_SubTemplate* sub) {
  sub->headerSize = VX_SUBTPL_HEADER_SIZE;
  sub->binBufSize = ConfiguredBinBufSize();
  sub->maskBufSize = ConfiguredMaskBufSize();
}

}  // namespace

int32_t VxInitSubTemplate(ST_SubTemplate* sub) {
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...enter\n", "VxInitSubTemplate");
  if (sub == nullptr) return -1;
  // A set pointer means the record already owns buffers; refusing here keeps a second init from
  // orphaning them.
  if (sub->pTemplateFeature != nullptr || sub->templateBinDiscr != nullptr || sub->templatePixValid != nullptr) {
    VX_LOG(VX_LOG_ERROR,
           "veltrix-lib:%s...input err, pSubTemplate->pTemplateFeature = 0x%x, pSubTemplate->templateBinDiscr = "
           "0x%x, pSubTemplate->templatePixValid = 0x%x\n",
           "VxInitSubTemplate", static_cast<unsigned>(reinterpret_cast<uintptr_t>(sub->pTemplateFeature)),
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(sub->templateBinDiscr)),
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(sub->templatePixValid)));
    return -1;
  }
  SetSizes(sub);
  sub->featBufSize = 0;
  // Example: a 64 x 80 frame gives 5120 / 64 = 80, plus one word, so 81 64-bit words = 648 bytes.
  const uint32_t binBytes = (VxCfgImageCols() * VxCfgImageRows() / 64 + 1) * 8;
  sub->templateBinDiscr = VxSafeAlloc(static_cast<int32_t>(binBytes));
  sub->templatePixValid = VxSafeAlloc(static_cast<int32_t>(sub->maskBufSize));
  // On partial failure both are released and nulled, so the record passes the null check above
  // again and can be initialised later.
  if (sub->templateBinDiscr == nullptr || sub->templatePixValid == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...malloc err.\n", "VxInitSubTemplate");
    VxSafeFree(sub->templateBinDiscr);
    VxSafeFree(sub->templatePixValid);
    sub->templateBinDiscr = nullptr;
    sub->templatePixValid = nullptr;
    return -2;
  }
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...leave\n", "VxInitSubTemplate");
  return 0;
}

void VxFreeSubTemplate(ST_SubTemplate* sub) {
  if (sub == nullptr) return;
  // featBufSize is read before being reset, so the scrub covers the whole feature buffer.
  ScrubAndFree(sub->pTemplateFeature, sub->featBufSize);
  sub->pTemplateFeature = nullptr;
  sub->featBufSize = 0;
  ScrubAndFree(sub->templateBinDiscr, sub->binBufSize);
  sub->templateBinDiscr = nullptr;
  ScrubAndFree(sub->templatePixValid, sub->maskBufSize);
  sub->templatePixValid = nullptr;
}

void VxResetSubTemplate(ST_SubTemplate* sub) {
  if (sub == nullptr) return;
  ScrubAndFree(sub->pTemplateFeature, sub->featBufSize);
  // The image buffers are saved across the whole-record memset below and put back, so only the
  // feature buffer is given up.
  uint8_t* bin = sub->templateBinDiscr;
  uint8_t* mask = sub->templatePixValid;
  if (bin != nullptr) std::memset(bin, 0, sub->binBufSize);
  if (mask != nullptr) std::memset(mask, 0, sub->maskBufSize);
  std::memset(sub, 0, sizeof(*sub));
  sub->templateBinDiscr = bin;
  sub->templatePixValid = mask;
  SetSizes(sub);
}

int32_t VxSubTemplateCopy(ST_SubTemplate* dst, const ST_SubTemplate* src) {
  if (dst == nullptr || src == nullptr) return -1;
  // Without this early return, the scrub below would free the feature buffer that src still points
  // to.
  if (dst == src) return 0;
  if (dst->templateBinDiscr == nullptr || dst->templatePixValid == nullptr) {
    VX_LOG(VX_LOG_ERROR,
           "veltrix-lib:%s...input err, ret = -1, pDstTemplate->templateBinDiscr = 0x%x, "
           "pDstTemplate->templatePixValid = 0x%x\n",
           "VxSubTemplateCopy", static_cast<unsigned>(reinterpret_cast<uintptr_t>(dst->templateBinDiscr)),
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(dst->templatePixValid)));
    return -1;
  }
  if (src->templateBinDiscr == nullptr || src->templatePixValid == nullptr ||
      (src->featBufSize != 0 && src->pTemplateFeature == nullptr)) {
    VX_LOG(VX_LOG_ERROR,
           "veltrix-lib:%s...input err, ret = -1, pSrcTemplate->templateBinDiscr = 0x%x, "
           "pSrcTemplate->templatePixValid = 0x%x, pSrcTemplate->featBufSize = %d without features\n",
           "VxSubTemplateCopy", static_cast<unsigned>(reinterpret_cast<uintptr_t>(src->templateBinDiscr)),
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(src->templatePixValid)),
           src->pTemplateFeature == nullptr ? static_cast<int>(src->featBufSize) : 0);
    return -1;
  }
  // Equal sizes keep the two buffer memcpy calls below inside dst's buffers.
  if (dst->binBufSize != src->binBufSize || dst->maskBufSize != src->maskBufSize) {
    VX_LOG(VX_LOG_ERROR,
           "veltrix-lib:%s...input tpl size err, ret = -1, pDst->binBufSize(= %d) != pSrc->binBufSize(= %d) || "
           "pDst->maskBufSize(= %d) != pSrc->maskBufSize(= %d)\n",
           "VxSubTemplateCopy", static_cast<int>(dst->binBufSize), static_cast<int>(src->binBufSize),
           static_cast<int>(dst->maskBufSize), static_cast<int>(src->maskBufSize));
    return -1;
  }
  // The new feature buffer comes first: a refusal leaves dst exactly as it was.
  auto* features = reinterpret_cast<ST_Feature*>(VxSafeAlloc(static_cast<int32_t>(src->featBufSize)));
  if (features == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...malloc err, ret = -2\n", "VxSubTemplateCopy");
    return -2;
  }
  ScrubAndFree(dst->pTemplateFeature, dst->featBufSize);
  uint8_t* bin = dst->templateBinDiscr;
  uint8_t* mask = dst->templatePixValid;
  // The struct copy brings over every scalar field, featBufSize included; the three pointers are
  // then set back to dst's own buffers.
  std::memcpy(dst, src, sizeof(*dst));
  dst->pTemplateFeature = features;
  dst->templateBinDiscr = bin;
  dst->templatePixValid = mask;
  // featBufSize 0 means src has no features, so its possibly null pointer is never read.
  if (src->featBufSize != 0) std::memcpy(features, src->pTemplateFeature, src->featBufSize);
  std::memcpy(bin, src->templateBinDiscr, src->binBufSize);
  std::memcpy(mask, src->templatePixValid, src->maskBufSize);
  VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...featBufSize = %d, binBufSize = %d, maskBufSize = %d\n", "VxSubTemplateCopy",
         static_cast<int>(dst->featBufSize), static_cast<int>(dst->binBufSize), static_cast<int>(dst->maskBufSize));
  return 0;
}

ST_SubTemplate* VxCreateSubTemplate() {
  auto* sub = reinterpret_cast<ST_SubTemplate*>(VxSafeAlloc(static_cast<int32_t>(sizeof(ST_SubTemplate))));
  if (sub == nullptr) return nullptr;
  // Init refuses a record whose pointers are not null, so this depends on the new block reading as
  // zero; on refusal the block is freed and null is returned.
  if (VxInitSubTemplate(sub) != 0) {
    VxSafeFree(sub);
    return nullptr;
  }
  return sub;
}

void VxDestroySubTemplate(ST_SubTemplate* sub) {
  if (sub == nullptr) return;
  VxFreeSubTemplate(sub);
  // The buffers go first, while the record that points to them is still readable.
  ScrubAndFree(sub, sizeof(*sub));
}

int32_t VxPackPose(const ST_HMatrix* pose, uint32_t* packed) {
  if (pose == nullptr || packed == nullptr) return -1;
  // m[2] and m[5] are the translation entries of the row-major 3 x 3 matrix that VxUnpackPose
  // builds.
  const float tx = pose->m[2], ty = pose->m[5];
  // An out-of-range translation still reports success, with packed 0 standing for the pose.
  if (std::fabs(tx) > 127.0f || std::fabs(ty) > 127.0f) {
    *packed = 0;
    return 0;
  }
  // Example: tx -3.7, ty 10.2 and angle 0.5 give dx 0xFD (-3), dy 0x0A and angle code 4096 =
  // 0x1000, so packed is 0x10000AFD.
  const auto dx = static_cast<uint8_t>(static_cast<int8_t>(vx_cvtt_i32(tx)));
  const auto dy = static_cast<uint8_t>(static_cast<int8_t>(vx_cvtt_i32(ty)));
  // The angle has no range check; its code fits int16 only for |angle| up to 32767 / 8192, about 4
  // radians.
  const auto angle = static_cast<uint16_t>(static_cast<int16_t>(vx_cvtt_i32(pose->angle * 8192.0f)));
  *packed = static_cast<uint32_t>(dx) | (static_cast<uint32_t>(dy) << 8) | (static_cast<uint32_t>(angle) << 16);
  return 0;
}

int32_t VxUnpackPose(ST_HMatrix* pose, uint32_t packed) {
  if (pose == nullptr) return -1;
  // The int8 and int16 casts sign-extend: 0x10000AFD gives dx -3, dy 10 and code 4096, so a = 0.5.
  const auto dx = static_cast<int8_t>(packed & 0xFFu);
  const auto dy = static_cast<int8_t>((packed >> 8) & 0xFFu);
  const auto code = static_cast<int16_t>(packed >> 16);
  const float a = static_cast<float>(code) * (1.0f / 8192.0f);
  // Only translation and angle survive a round trip; any scale or shear in the packed matrix is
  // lost, and the rotation is rebuilt from the angle alone.
  const float c = std::cos(a), s = std::sin(a);
  *pose = ST_HMatrix{{c, -s, static_cast<float>(dx), s, c, static_cast<float>(dy), 0.0f, 0.0f, 1.0f}, a};
  return 0;
}

int32_t VxSet2BitFlag(uint8_t* flags, uint8_t i, uint8_t value) {
  if (flags == nullptr || i >= VX_TWO_BIT_FLAGS) return -1;
  // Four flags per byte: i = 6 lands in byte 1 at shift 4, so bits 4-5 are cleared and value & 3
  // is written there; value 5 stores 1.
  const uint32_t shift = (i & 3u) * 2u;
  flags[i >> 2] = static_cast<uint8_t>((flags[i >> 2] & ~(3u << shift)) | ((value & 3u) << shift));
  return 0;
}

uint8_t VxGet2BitFlag(const uint8_t* flags, uint8_t i) {
  if (flags == nullptr || i >= VX_TWO_BIT_FLAGS) return 0;
  return static_cast<uint8_t>((flags[i >> 2] >> ((i & 3u) * 2u)) & 3u);
}

int32_t VxInitErollTemplate() {
  // Every entry is checked before any allocation, so a repeated call makes nothing.
  for (uint32_t f = 0; f < VX_MAX_FINGERS; ++f) {
    if (gEnrolledTemplate[f] != nullptr) {
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...gEnrolledTemplate[%d] already created\n", "VxInitErollTemplate",
             static_cast<int>(f));
      return -1;
    }
  }
  for (uint32_t f = 0; f < VX_MAX_FINGERS; ++f) {
    auto* finger =
        reinterpret_cast<ST_VeltEnrollTemplate*>(VxSafeAlloc(static_cast<int32_t>(sizeof(ST_VeltEnrollTemplate))));
    if (finger == nullptr) {
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxInitAlgorithm...create gEnrolledTemplate[%d] FAIL!\n", static_cast<int>(f));
      return -1;
    }
    // Stored before its sub-templates are set up, so a failure below still leaves the finger
    // reachable by VxFreeErollTemplate.
    gEnrolledTemplate[f] = finger;
    finger->headerSize = VX_ENROLL_HEADER_SIZE;
    for (uint32_t s = 0; s < VX_MAX_SUBTEMPLATES; ++s) {
      // Each sub-template must have null buffer pointers here, which relies on the new record
      // reading as zero.
      const int32_t ret = VxInitSubTemplate(&finger->subtemplates[s]);
      if (ret != 0) return ret;
    }
  }
  return 0;
}

void VxFreeErollTemplate() {
  for (uint32_t f = 0; f < VX_MAX_FINGERS; ++f) {
    ST_VeltEnrollTemplate* finger = gEnrolledTemplate[f];
    if (finger == nullptr) continue;
    // Works on partly made fingers too: buffers that were never allocated are null and skipped.
    for (uint32_t s = 0; s < VX_MAX_SUBTEMPLATES; ++s) VxFreeSubTemplate(&finger->subtemplates[s]);
    ScrubAndFree(finger, sizeof(*finger));
    gEnrolledTemplate[f] = nullptr;
  }
}

void VxClearEnrollTemplate(uint16_t fingerId) {
  if (fingerId >= VX_MAX_FINGERS || gEnrolledTemplate[fingerId] == nullptr) return;
  ST_VeltEnrollTemplate* finger = gEnrolledTemplate[fingerId];
  // Resetting keeps each sub-template's image buffers, so the finger can be filled again without
  // VxInitErollTemplate.
  for (uint32_t s = 0; s < VX_MAX_SUBTEMPLATES; ++s) VxResetSubTemplate(&finger->subtemplates[s]);
  std::memset(finger->orderTable, 0, sizeof(finger->orderTable));
  finger->currentSubtemplatesNum = 0;
  finger->validFlg = 0;
  finger->carried = 0;
  finger->recordSize = 0;
  finger->coverage = 0;
}

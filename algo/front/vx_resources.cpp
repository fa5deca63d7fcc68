/*
 * Owns the library's life cycle and its shared buffers. velt_SensorResourceCreate builds the
 * sensor-side instances and the configuration record. velt_InitFpAlg then builds the eight-frame
 * image-buffer instance, the algorithm, the nets, the frame info buffer and gTemplateBackup, and
 * velt_SensorResourceDestroy releases all of them. The frames are sized from gAlgInfor's columns
 * and rows at creation, so the image size must be set before velt_InitFpAlg. VxLibraryReady gates
 * every entry that needs the instance, the record or the template store.
 */
#include "front/vx_resources.h"

#include <cstring>

#include "state/vx_alg_infor.h"
#include "front/vx_config.h"
#include "front/vx_enroll_image.h"
#include "front/vx_image_list.h"
#include "front/vx_setters.h"
#include "match/vx_sub_template.h"
#include "match/vx_template_extract.h"
#include "front/vx_template_store.h"
#include "front/vx_template_update.h"
#include "image/vx_alloc.h"
#include "image/vx_isa.h"
#include "image/vx_log.h"
#include "net/vx_net_cfg.h"
#include "net/vx_net_records.h"
#include "quality/vx_enhance_chain.h"
#include "state/vx_flow_mark.h"
#include "state/vx_identify_stat.h"
#include "state/vx_sensor.h"

// Set only once all eight frames exist. It is null before init, after a failed create and after a
// free.
VxFpImageBuf* g_fp_image_buf = nullptr;
uint8_t* imageInfoBuf = nullptr;
uint32_t imageInfoBufSize = 0;
ST_SubTemplate* gTemplateBackup = nullptr;

namespace {

// The eight frame slots in creation order, with their names for the log.
struct Slot {
  uint8_t* VxFpImageBuf::*member;
  const char* name;
};
// This is also the allocation order. Create, free and the failure cleanup all walk this one list,
// so a frame added to VxFpImageBuf must be added here to be allocated and freed.
constexpr Slot kSlots[] = {
    {&VxFpImageBuf::g_fpImageBuf, "g_fpImageBuf"},
    {&VxFpImageBuf::g_fpImageBufBeforeSpa, "g_fpImageBufBeforeSpa"},
    {&VxFpImageBuf::g_fpImageBufAfterSpa, "g_fpImageBufAfterSpa"},
    {&VxFpImageBuf::g_fpImageBufAlg, "g_fpImageBufAlg"},
    {&VxFpImageBuf::g_lastImageBuf, "g_lastImageBuf"},
    {&VxFpImageBuf::g_forceEnrollBuf, "g_forceEnrollBuf"},
    {&VxFpImageBuf::g_fpImageBufReserve1, "g_fpImageBufReserve1"},
    {&VxFpImageBuf::g_fpImageBufReserve2, "g_fpImageBufReserve2"},
};

// Zeroes the block before releasing it and nulls the caller's pointer, so a second call on the
// same pointer does nothing.
void ScrubFree(uint8_t*& block, uint32_t size) {
  if (block == nullptr) return;
  std::memset(block, 0, size);
  VxSafeFree(block);
  block = nullptr;
}

void FreeImageInfoBuf() {
  ScrubFree(imageInfoBuf, imageInfoBufSize);
  imageInfoBufSize = 0;
}

}  // namespace

VxFpImageBuf* velt_CreateVeltImgeBufInstance() {
  // Any existing instance is scrubbed and freed first, so a second create replaces it rather than
  // leaving the old one allocated.
  velt_FreeVeltImgeBufInstance();
  auto* buf = reinterpret_cast<VxFpImageBuf*>(VxSafeAlloc(static_cast<int32_t>(sizeof(VxFpImageBuf))));
  if (buf == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s FAIL!\n", "velt_CreateVeltImgeBufInstance");
    return nullptr;
  }
  // One byte per pixel: for example 88 x 88 gives 7744 bytes per frame, or 61952 bytes for all
  // eight.
  buf->size = gAlgInfor.imageCols * gAlgInfor.imageRows;
  for (const Slot& s : kSlots) {
    buf->*s.member = VxSafeAlloc(static_cast<int32_t>(buf->size));
    if (buf->*s.member == nullptr) {
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s  create g_fp_image_buf->%s FAIL!\n", "velt_CreateVeltImgeBufInstance",
             s.name);
      // On the first frame that cannot be made, the slots are scrubbed and the instance is freed.
      // g_fp_image_buf is still null from the free at entry.
      for (const Slot& f : kSlots) ScrubFree(buf->*f.member, buf->size);
      VxSafeFree(buf);
      return nullptr;
    }
  }
  // Set last, so VxLibraryReady never sees a partly built instance.
  g_fp_image_buf = buf;
  return buf;
}

void velt_FreeVeltImgeBufInstance() {
  if (g_fp_image_buf == nullptr) return;
  for (const Slot& s : kSlots) ScrubFree(g_fp_image_buf->*s.member, g_fp_image_buf->size);
  VxSafeFree(g_fp_image_buf);
  g_fp_image_buf = nullptr;
}

bool VxLibraryReady(const char* func) {
  // The buffer instance, the record and the store's first sub-template are all needed; if any one
  // is missing the call is refused.
  if (g_fp_image_buf != nullptr && gVeltConfigInfo != nullptr && gEnrolledTemplate[0] != nullptr) return true;
  VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...library not initialised, ret = -1\n", func);
  return false;
}

int32_t velt_SensorResourceCreate() {
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:velt_SensorResourceCreate enter.\n");
  // Instances are made in this order, and a failure returns 255 at once. The instances already
  // made stay in place for velt_SensorResourceDestroy.
  if (velt_create_spi_instance() == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:velt_get_spi_instance FAIL!\n");
    return 255;
  }
  if (velt_create_slide_enroll_instance() == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:velt_get_slide_enroll_instance FAIL!\n");
    return 255;
  }
  if (CreateSensorInstance() == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:velt_CreateSensorInstance FAIL!\n");
    return 255;
  }
  if (velt_CreateVeltConfigInfoInstance() == nullptr) return 255;
  FreeImageInfoBuf();
  VxResetIdentifyOptimize();
  // The net selection's copies of the chip type and configuration bytes 79 and 81.
  VxNetCfgSetSpiChipType(g_vxSpiObj->chipType);
  VxNetCfgSetSideNetSet(gVeltConfigInfo->enrollNonFingerNet);
  VxNetCfgSetFakeFingerMode(gVeltConfigInfo->fakeFingerMode);
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:velt_SensorResourceCreate leave.\n");
  return 0;
}

int32_t velt_InitFpAlg() {
  // Parts of the library are compiled for instruction sets beyond the processor's baseline
  // (image/vx_isa.h): a processor without one would stop the host process at its first use. Such
  // a processor is refused before anything is made, and the library stays unusable.
  char missing[160];
  if (vx_detail::MissingBuildIsa(missing, sizeof missing) != 0) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...the processor lacks %s, which this build of the library needs\n",
           "velt_InitFpAlg", missing);
    return -1;
  }
  if (gVeltConfigInfo == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...config = NULL\n", "velt_InitFpAlg");
    return -1;
  }
  // Must come after the image size setter, because the frames are sized from gAlgInfor now and a
  // later size change is refused.
  if (velt_CreateVeltImgeBufInstance() == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:velt_CreateVeltImgeBufInstance FAIL!\n");
    return -1;
  }
  if (VxInitAlgorithm() != 0) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...VxInitAlgorithm FAIL!\n", "velt_InitFpAlg");
    return -1;
  }
  VxInstallImPrepare();  // the prepared binarisation's enhancement
  net_select_model_by_chip();
  const int32_t net = net_init_model_v2(gAlgInfor.icInfo);
  if (net != 0) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...init net FAIL!, ret = %d\n", "velt_InitFpAlg", net);
    return -1;
  }
  // The slide frame count is raised to at least the rescan count before it sizes the info buffer.
  if (gVeltSlideFrameCnt < gVeltConfigInfo->imageRescanCnt) gVeltSlideFrameCnt = gVeltConfigInfo->imageRescanCnt;
  FreeImageInfoBuf();
  // 16 bytes per frame plus 5: a count of 10 gives 165 bytes. The count is a byte, so the size is
  // at most 255 x 16 + 5 = 4085.
  const uint32_t infoSize = gVeltSlideFrameCnt * 16u + 5u;
  imageInfoBuf = VxSafeAlloc(static_cast<int32_t>(infoSize));
  if (imageInfoBuf == nullptr) return -1;
  // The size is recorded only after the allocation succeeds, so a failed allocation leaves a size
  // of 0 with a null buffer.
  imageInfoBufSize = infoSize;
  // A backup from an earlier init is destroyed before the new one is made, so a repeated init does
  // not keep two.
  VxDestroySubTemplate(gTemplateBackup);
  gTemplateBackup = VxCreateSubTemplate();
  if (gTemplateBackup == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...template_backup = NULL, ret = -1\n", "velt_InitFpAlg");
    return -1;
  }
  // The first touch after configuration is extracted on planes made now.
  if (VxPrepareExtraction() != 0) return -1;
  return 0;
}

int32_t velt_SensorResourceDestroy() {
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:velt_SensorResourceDestroy enter.\n");
  velt_free_spi_instance();
  velt_DestroyImage();
  velt_free_slide_enroll_instance();
  velt_free_sensor_instance();
  velt_FreeVeltConfigInfoInstance();
  velt_FreeVeltImgeBufInstance();
  VxFreeAlgorithm();
  velt_DestroyRescanImage();
  velt_DestroyEnrollImage();
  VxMarkIdentifyFrames(false);
  velt_DestroyImageTpl();
  FreeImageInfoBuf();
  VxReleaseKeptSample();
  VxDestroySubTemplate(gTemplateBackup);
  // Nulled so that a later velt_InitFpAlg does not destroy the freed backup a second time.
  gTemplateBackup = nullptr;
  gVeltUpdateFlag = 0;
  gVeltTemplateInputFlag = 0;
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:velt_SensorResourceDestroy leave.\n");
  return 0;
}

// ---- frame copies ------------------------------------------------------------------------------

int32_t velt_CopyFrameToImageBuf(const uint8_t* frame, uint16_t length) {
  if (!VxLibraryReady(__func__)) return -1;
  // length may be shorter than a frame; the bytes beyond it keep their previous contents in both
  // frames.
  if (frame == nullptr || length == 0 || length > g_fp_image_buf->size) return -1;
  // The same bytes go to the working frame and the algorithm frame, keeping the two in step.
  std::memcpy(g_fp_image_buf->g_fpImageBuf, frame, length);
  std::memcpy(g_fp_image_buf->g_fpImageBufAlg, frame, length);
  return 0;
}

int32_t velt_CopyFrameToImageBufStride(const uint8_t* frame, uint16_t width, uint16_t height, uint16_t stride) {
  if (!VxLibraryReady(__func__)) return -1;
  // The stride may pad each row by at most 3 bytes beyond the width.
  if (frame == nullptr || width == 0 || height == 0 || stride == 0 || stride < width || stride > width + 3) return -1;
  const uint32_t packed = static_cast<uint32_t>(width) * height;
  // The packed frame, not the padded input, must fit the instance.
  if (packed > g_fp_image_buf->size) return -1;
  // The whole frame is copied at once only when rows are contiguous and the width is a multiple of
  // 4; otherwise rows are compacted one at a time. With width 90, stride 92 and height 100, each
  // row copies 90 bytes from offset r x 92 to offset r x 90, 9000 bytes in all.
  if (width % 4 == 0 && width == stride) {
    std::memcpy(g_fp_image_buf->g_fpImageBuf, frame, packed);
  } else {
    for (uint32_t r = 0; r < height; ++r)
      std::memcpy(g_fp_image_buf->g_fpImageBuf + r * width, frame + static_cast<size_t>(r) * stride, width);
  }
  // The algorithm frame takes the compacted result, not the padded input.
  std::memcpy(g_fp_image_buf->g_fpImageBufAlg, g_fp_image_buf->g_fpImageBuf, packed);
  return 0;
}

int32_t velt_CopyFrameToAlgBuf(const uint8_t* frame, uint16_t length) {
  if (!VxLibraryReady(__func__)) return -1;
  if (frame == nullptr || length == 0 || length > g_fp_image_buf->size) return -1;
  // Only the algorithm frame changes; the working frame keeps its earlier contents.
  std::memcpy(g_fp_image_buf->g_fpImageBufAlg, frame, length);
  return 0;
}

int32_t velt_GetFpSpaImageBuff(uint8_t* buffer, uint16_t length, uint8_t which) {
  if (!VxLibraryReady(__func__)) return -1;
  // A length of 0 passes and copies nothing.
  if (buffer == nullptr || length > g_fp_image_buf->size) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...input error, ret = -1\n", "velt_GetFpSpaImageBuff");
    return -1;
  }
  // A which other than 0 or 1 copies nothing and still returns 0.
  if (which == 0) {
    VX_LOG(VX_LOG_DETAIL, "veltrix-lib:velt tips : velt_GetFpSpaImageBuff before spa\n");
    std::memcpy(buffer, g_fp_image_buf->g_fpImageBufBeforeSpa, length);
  } else if (which == 1) {
    VX_LOG(VX_LOG_DETAIL, "veltrix-lib:velt tips : velt_GetFpSpaImageBuff after spa\n");
    std::memcpy(buffer, g_fp_image_buf->g_fpImageBufAfterSpa, length);
  }
  return 0;
}

int32_t velt_DelFinger(uint8_t fingerId) {
  // The lists and statistics are emptied before the readiness check, so they are cleared even when
  // the template delete is refused.
  velt_DestroyEnrollImage();
  VxMarkIdentifyFrames(false);
  velt_ResetFingerIdentifyStat(fingerId);
  velt_DestroyImageTpl();
  velt_DestroyRescanImage();
  int32_t ret = -1;
  if (VxLibraryReady(__func__)) ret = VxDelTpl(fingerId);
  VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...leave, ret = %d\n", "velt_DelFinger", ret);
  return ret;
}

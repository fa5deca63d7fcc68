/*
 * Brings a sensor frame into the algorithm slots and prunes saved slide runs. velt_GetImageData
 * saves slot 0 for rescan, optionally repairs it, measures it, and copies it into slot 3
 * (g_fpImageBufAlg), which the enrollment flows read next. PruneSavedRun, shared by
 * velt_GetSlideEnrollImageCnt and VxPruneSlideRun, runs three scans that mark frames invalid, then
 * deletes them from the sensor image list. The scans mark leading frames with zero area, frames
 * that VxCoverArea flags against the frame before, and trailing frames at or under enrollAreaThr.
 * VxSlotCopyBytes gives the length of every slot copy here.
 */
#include "sensor/vx_frame_intake.h"

#include <cstring>

#include "state/vx_alg_infor.h"
#include "front/vx_config.h"
#include "front/vx_enroll_results.h"
#include "front/vx_identify_image.h"
#include "front/vx_image_list.h"
#include "front/vx_resources.h"
#include "front/vx_setters.h"
#include "image/vx_alloc.h"
#include "image/vx_log.h"
#include "quality/vx_bad_pix.h"
#include "quality/vx_preprocess.h"
#include "quality/vx_quality_variants.h"
#include "state/vx_sensor.h"

namespace {

int32_t LeaveIntake(int32_t ret) {
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...leave, ret = %d\n", "velt_GetImageData", ret);
  return ret;
}

// Area of a saved frame by the chip's quality routine over the settings' image size; -1 when the
// measure fails.
int32_t SavedFrameArea(const uint8_t* frame) {
  // The record is local: only the area leaves this function, and quality, cond and contrast are
  // dropped.
  FpSensorImageInfo info{};
  const int32_t ret = VxImgQualityDispatch(frame, static_cast<uint16_t>(gAlgInfor.imageCols),
                                           static_cast<uint16_t>(gAlgInfor.imageRows), &info.area, &info.quality,
                                           &info.cond, &info.contrast, nullptr);
  // Any negative measure result becomes -1; otherwise the area is returned, which may be 0.
  return ret < 0 ? -1 : info.area;
}

}  // namespace

uint32_t VxSlotCopyBytes() {
  // Without config or buffer this is 0, which turns every slot copy that uses it into a no-op.
  if (gVeltConfigInfo == nullptr || g_fp_image_buf == nullptr) return 0;
  // The product is taken in 64 bits so it cannot wrap before the cap; for example, 200 x 180 =
  // 36000 bytes, unless the slot is smaller.
  const uint64_t bytes = static_cast<uint64_t>(gVeltConfigInfo->cols) * gVeltConfigInfo->rows;
  return bytes < g_fp_image_buf->size ? static_cast<uint32_t>(bytes) : g_fp_image_buf->size;
}

int32_t velt_GetImageData(uint8_t* /*unused*/, FpSensorImageInfo* info) {
  static constexpr const char* kFunc = "velt_GetImageData";
  if (info == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...input error, ret = -1\n", kFunc);
    return -1;
  }
  // -1 when the library is not ready.
  if (!VxLibraryReady(kFunc)) return -1;
  const VeltConfigInfo& cfg = *gVeltConfigInfo;
  uint8_t* slot0 = g_fp_image_buf->g_fpImageBuf;
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...interrupt_mode = %d\n", kFunc, cfg.interrupt_mode);
  // Slot 0 is handed to the rescan list before any repair touches it.
  velt_SaveRescanImage(slot0);
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...Get Image OK, ret = %d\n", kFunc, 0);
  // Repair runs only when badPixBitRef is exactly 2, and it is given slot 0 itself.
  if (cfg.badPixBitRef == 2) {
    const int32_t repair = VxBadPixRepair(slot0, static_cast<uint16_t>(cfg.cols), static_cast<uint16_t>(cfg.rows));
    if (repair != 0) {
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxBadPixRepair() = %d...error, ret = %d\n", repair, -2);
      return LeaveIntake(-2);
    }
  }
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...image_repeat_mode = %d\n", kFunc, cfg.image_repeat_mode);
  // The host's quality callback when its answer stands, else the library's measure; the last-frame
  // values change only when the intake succeeds.
  const uint8_t lastQuality = gVeltLastQuality, lastArea = gVeltLastArea, lastCond = gVeltLastCond;
  if (VxFrameQuality(kFunc, slot0, info) < 0) {
    gVeltLastQuality = lastQuality;
    gVeltLastArea = lastArea;
    gVeltLastCond = lastCond;
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...VxGetImageQuality error, ret = %d\n", kFunc, -5);
    return LeaveIntake(-5);
  }
  VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...last area = %d, quality = %d, ret = %d\n", kFunc, info->area, info->quality, 0);
  // Slot 3 is refreshed only on success; after any failure it keeps its previous contents.
  std::memcpy(g_fp_image_buf->g_fpImageBufAlg, slot0, VxSlotCopyBytes());
  return LeaveIntake(0);
}

namespace {

// The pruning; lines name func. stageLines: every frame dropped and each scan's outcome are logged
// (the slide enrollment variants). countText: the count after the deletion (func, left, index).
int32_t PruneSavedRun(const char* func, bool stageLines, const char* countText) {
  if (!VxLibraryReady(func)) return -1;
  const VeltConfigInfo& cfg = *gVeltConfigInfo;
  const uint32_t frameBytes = VxSlotCopyBytes();
  // Each saved frame holds sensor_cols * sensor_rows bytes. When that is smaller than one image
  // (or there is no image size), nothing is pruned and the result is -1.
  const uint32_t savedBytes =
      g_vxSpiObj != nullptr ? static_cast<uint32_t>(g_vxSpiObj->sensor_cols) * g_vxSpiObj->sensor_rows : 0;
  if (frameBytes == 0 || savedBytes < frameBytes) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...saved frame(= %d) smaller than image(= %d), ret = %d\n", func,
           static_cast<int32_t>(savedBytes), static_cast<int32_t>(frameBytes), -1);
    return -1;
  }
  // One scratch frame holds the second image of each comparison and the frames of scan 3; it is
  // freed before the list changes.
  uint8_t* work = VxSafeAlloc(static_cast<int32_t>(frameBytes));
  if (work == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...VxAlloc image buf error!, ret = %d\n", func, -1);
    return -1;
  }
  uint8_t* slot0 = g_fp_image_buf->g_fpImageBuf;
  uint8_t count = 0;
  // n is the number of saved frames; count receives the value logged as get_img_index.
  const uint8_t n = velt_get_sensor_image_num(&count);
  if (!stageLines)  // a variant has logged the count itself
    VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...get_img_num = %d, get_img_index = %d\n", func, n, count);

  // The verdicts are gathered first and applied at the end, so a failed measure leaves the list as
  // it was. A frame whose node holds no pixels cannot be read and is dropped.
  bool invalid[256] = {};
  int32_t ret = 0;
  // A frame whose pixels cannot be fetched is marked invalid right away.
  auto load = [&](uint8_t index, uint8_t* dst) {
    if (velt_get_sensor_image_buff(dst, static_cast<uint16_t>(frameBytes), index) == 0) return true;
    invalid[index] = true;
    return false;
  };
  // An unreadable frame gives area 0, so it counts as empty in the first and last scans.
  auto area = [&](uint8_t index, uint8_t* dst) {
    if (!load(index, dst)) return 0;
    const int32_t a = SavedFrameArea(dst);
    if (a < 0) {
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...quality of frame %d failed, ret = %d\n", func, index, -1);
      ret = -1;
    }
    return a;
  };
  auto stage = [&](const char* text, uint32_t a, uint32_t b = 0) {
    if (stageLines) VX_LOG(VX_LOG_DETAIL, text, func, static_cast<int32_t>(a), static_cast<int32_t>(b));
  };
  uint32_t first = 1;
  // Scan 1 from the front: frames with area 0 are invalid until the first nonzero area. For
  // example, areas 0, 0 and 12 make frames 1 and 2 invalid and set first to 3.
  for (; first <= n && ret == 0; ++first) {
    if (area(static_cast<uint8_t>(first), slot0) != 0) break;
    invalid[first] = true;
    stage("veltrix-lib:%s...2.1 image %d is invalid\n", first);
  }
  stage("veltrix-lib:%s...2.1...first_valid_image = %d, get_img_num = %d\n", first, n);
  // Scan 2 compares each frame with the next, starting at first. A verdict of 1 or -1 drops the
  // later frame, which is still compared with its own successor.
  for (uint32_t j = first; j < n && ret == 0; ++j) {
    const bool a = load(static_cast<uint8_t>(j), slot0);
    const bool b = load(static_cast<uint8_t>(j + 1), work);
    // A pair with an unreadable member is skipped; load has already marked it.
    if (!a || !b) continue;
    const int32_t still =
        VxCoverArea(slot0, work, static_cast<uint16_t>(cfg.rows), static_cast<uint16_t>(cfg.cols), 0, cfg.slideScale);
    if (still == 1 || still == -1) {
      invalid[j + 1] = true;
      stage("veltrix-lib:%s...2.2 image %d is invalid\n", j + 1);
    }
  }
  stage("veltrix-lib:%s...2.2...first_valid_image = %d, get_img_num = %d\n", first, n);
  uint32_t last = n;
  // Scan 3 from the back drops frames whose area is at most enrollAreaThr until one exceeds it.
  // For example, with threshold 40, trailing areas 55, 30 and 40 drop the last two.
  for (; last >= 1 && ret == 0; --last) {
    const int32_t a = area(static_cast<uint8_t>(last), work);
    if (ret != 0 || a > cfg.enrollAreaThr) break;
    invalid[last] = true;
    stage("veltrix-lib:%s...3 image %d is invalid\n", last);
  }
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...3...last_valid_image = %d\n", func, static_cast<int32_t>(last));
  VxSafeFree(work);
  if (ret != 0) return -1;

  // Marks are applied to frames 1 to n, then all of them are deleted in one call.
  for (uint32_t i = 1; i <= n; ++i)
    if (invalid[i]) velt_set_sensor_image_invalid(static_cast<uint8_t>(i));
  velt_delete_invalid_sensor_image();
  const uint8_t left = velt_get_sensor_image_num(&count);
  VX_LOG(VX_LOG_DETAIL, countText, func, left, count);
  // An empty list after pruning gives -1; otherwise the result is the number left, for example 4
  // when 3 of 7 were dropped.
  if (left == 0) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...NOT finger image, ret = %d\n", func, -1);
    return -1;
  }
  return left;
}

constexpr const char* kPrunedCount = "veltrix-lib:%s...4...get_img_num = %d, get_img_index = %d\n";

}  // namespace

int32_t velt_GetSlideEnrollImageCnt() { return PruneSavedRun("velt_GetSlideEnrollImageCnt", false, kPrunedCount); }

int32_t VxPruneSlideRun(const char* func, const char* countText) {
  // A null countText falls back to the default count line.
  return PruneSavedRun(func, true, countText != nullptr ? countText : kPrunedCount);
}

uint32_t velt_GetImagePixel(const uint8_t* frame) {
  if (frame == nullptr) return 0;
  // Sums VxSlotCopyBytes bytes (0 without config or buffer). For example, 36000 bytes sum to at
  // most 255 x 36000 = 9180000.
  const uint32_t bytes = VxSlotCopyBytes();
  uint32_t sum = 0;
  for (uint32_t i = 0; i < bytes; ++i) sum += frame[i];
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...pixel = %d\n", "velt_GetImagePixel", static_cast<int32_t>(sum));
  return sum;
}

uint8_t velt_GetDumpImageIndex(uint8_t* out) {
  static constexpr const char* kFunc = "velt_GetDumpImageIndex";
  if (out == nullptr) return 0;
  // The count comes from velt_get_sensor_image_index, and each of the first count bytes of out is
  // logged.
  const uint8_t count = velt_get_sensor_image_index(out);
  if (count == 0) {
    VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s......NO image!\n", kFunc);
    return 0;
  }
  for (uint32_t i = 0; i < count; ++i)
    VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...index %d = %d\n", kFunc, static_cast<int32_t>(i), out[i]);
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...index num = %d\n", kFunc, count);
  return count;
}

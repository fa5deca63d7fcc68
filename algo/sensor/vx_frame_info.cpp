/*
 * Fills and reads the frame info buffer imageInfoBuf: a count byte, 8-byte records, then a 4-byte
 * trailer after the last record. Both record setters go through WriteRecord, which sets byte 0 to
 * index + 1, so the trailer moves with the last record written. The trailer setters locate it from
 * byte 0, so a record written after them lands over the trailer. Clear and copy take their length
 * from gVeltSlideFrameCnt, not from byte 0.
 */
#include "sensor/vx_frame_info.h"

#include <cstring>

#include "front/vx_le_bytes.h"
#include "front/vx_resources.h"
#include "front/vx_setters.h"
#include "image/vx_log.h"

namespace {

constexpr uint32_t kRecordBytes = 8;
constexpr uint32_t kTrailerBytes = 4;

// Byte offset of record index (the trailer of k records starts at RecordAt(k)).
constexpr uint32_t RecordAt(uint32_t index) { return 1 + kRecordBytes * index; }

// True when the buffer exists; else logs the refusal.
bool BufferReady(const char* func) {
  if (imageInfoBuf != nullptr) return true;
  VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...imageInfoBuf = NULL, ret = -1\n", func);
  return false;
}

// True when bytes [offset, offset + bytes) lie inside the allocation; else logs the refusal.
bool Fits(const char* func, uint32_t offset, uint32_t bytes) {
  if (vxle::Fits(offset, bytes, imageInfoBufSize)) return true;
  VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...offset %d + %d bytes exceeds imageInfoBuf(= %d), ret = -1\n", func,
         static_cast<int32_t>(offset), static_cast<int32_t>(bytes), static_cast<int32_t>(imageInfoBufSize));
  return false;
}

int32_t WriteRecord(const char* func, uint8_t index, uint8_t area, uint8_t quality, uint8_t cond, uint8_t physicalArea,
                    uint32_t pixelValue) {
  if (!BufferReady(func)) return -1;
  // The record and the trailer that follows it once it is the last.
  if (!Fits(func, RecordAt(index), kRecordBytes + kTrailerBytes)) return -1;
  // For example, index 2 puts the record at bytes 17 to 24 and the trailer at 25 to 28, so 29
  // bytes must fit, and byte 0 becomes 3. Writing a lower index shrinks the count.
  imageInfoBuf[0] = static_cast<uint8_t>(index + 1);
  uint8_t* r = imageInfoBuf + RecordAt(index);
  r[0] = area;
  r[1] = quality;
  r[2] = cond;
  r[3] = physicalArea;
  vxle::Wr32(r + 4, pixelValue);
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...index = %d, phyArae = %d, pixelValue = %d\n", func, index, physicalArea,
         static_cast<int32_t>(pixelValue));
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...area = %d, quality = %d, cond = %d\n", func, area, quality, cond);
  return 0;
}

}  // namespace

uint32_t VxImageInfoBufUsedBytes() {
  if (imageInfoBuf == nullptr) return 0;
  // Uses the slide frame count, not byte 0: n = 3 gives 1 + 24 + 4 = 29 bytes, capped at the
  // allocation.
  const uint32_t used = RecordAt(gVeltSlideFrameCnt) + kTrailerBytes;
  return used < imageInfoBufSize ? used : imageInfoBufSize;
}

int32_t velt_SetImageInfoBuf(uint8_t index, const FpSensorImageInfo* info, uint8_t physicalArea, uint32_t pixelValue) {
  if (info == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...info = NULL, ret = -1\n", __func__);
    return -1;
  }
  return WriteRecord(__func__, index, info->area, info->quality, info->cond, physicalArea, pixelValue);
}

int32_t velt_SetImageInfoBuf_v2(uint8_t index, uint8_t area, uint8_t quality, uint8_t cond, uint8_t physicalArea,
                                uint32_t pixelValue) {
  return WriteRecord(__func__, index, area, quality, cond, physicalArea, pixelValue);
}

int32_t velt_SetValidImageInfoBuf(uint8_t n, uint8_t score) {
  if (!BufferReady(__func__)) return -1;
  // The trailer follows the last of k records, with k read from byte 0; with k = 0 it sits at byte
  // 1.
  const uint32_t t = RecordAt(imageInfoBuf[0]);
  if (!Fits(__func__, t, kTrailerBytes)) return -1;
  imageInfoBuf[t] = n;
  imageInfoBuf[t + 1] = score;
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...n = %d, score = %d\n", __func__, n, score);
  return 0;
}

int32_t velt_SetValidImageIndexInfoBuf(uint8_t areaThr, uint8_t qualityThr) {
  if (!BufferReady(__func__)) return -1;
  const uint32_t k = imageInfoBuf[0];
  const uint32_t t = RecordAt(k);
  if (!Fits(__func__, t, kTrailerBytes)) return -1;
  uint32_t count = 0;
  uint8_t lastTwo[2] = {0, 0};  // [0] second-to-last, [1] last valid frame number
  for (uint32_t i = 1; i <= k; ++i) {
    const uint8_t* r = imageInfoBuf + RecordAt(i - 1);
    // Both values must be strictly above their thresholds. Frame numbers are i, so record 0 is
    // frame 1.
    if (r[0] > areaThr && r[1] > qualityThr) {
      VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...valibTab[%d] = %d\n", __func__, static_cast<int32_t>(count),
             static_cast<int32_t>(i));
      ++count;
      // Shifts the pair so only the last two survive; for example, valid frames 1, 3 and 4 leave 3
      // and 4.
      lastTwo[0] = lastTwo[1];
      lastTwo[1] = static_cast<uint8_t>(i);
    }
  }
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...cnt = %d\n", __func__, static_cast<int32_t>(count));
  if (count >= 2) {
    imageInfoBuf[t + 2] = lastTwo[0];
    imageInfoBuf[t + 3] = lastTwo[1];
  } else {
    imageInfoBuf[t + 2] = lastTwo[1];  // the one valid frame, or 0
    imageInfoBuf[t + 3] = 0;
  }
  // Dumps every byte up to the trailer's end at detail level.
  for (uint32_t i = 0; i < t + kTrailerBytes; ++i)
    VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...imageInfoBuf[%d] = %d\n", __func__, static_cast<int32_t>(i),
           imageInfoBuf[i]);
  return 0;
}

int32_t velt_ClearImageInfoBuf() {
  if (!BufferReady(__func__)) return -1;
  // The length follows the slide count, so records past 8n + 5 bytes (a byte 0 above n) are left
  // untouched.
  std::memset(imageInfoBuf, 0, VxImageInfoBufUsedBytes());
  return 0;
}

int32_t velt_CopyImageInfoBuf(uint8_t* dst) {
  if (dst == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...dst = NULL, ret = -1\n", __func__);
    return -1;
  }
  if (!BufferReady(__func__)) return -1;
  // Nothing checks dst's size; it must hold VxImageInfoBufUsedBytes() bytes.
  std::memcpy(dst, imageInfoBuf, VxImageInfoBufUsedBytes());
  return 0;
}

/*
 * Reads slide frames from three sensor families and turns each into an 8-bit image. Begin checks
 * the hooks and sizes, allocates one DiffWork and calls readStart and readBase. Each frame is then
 * read by ReadSamples, differenced against the base copied from baseBuf, and shifted toward a grey
 * of 127 and clamped; the 6131 and 6122 readers also rescale the difference and can repair dead
 * pixels. The result is inverted and saved to the image list. Enroll readers first empty the list
 * and may save several frames; verify readers handle one frame. The 6128 and 6131 readers finish
 * with readEnd before freeing the work storage.
 */
#include "sensor/vx_sensor_diff.h"

#include <algorithm>
#include <cstring>

#include "front/vx_image_list.h"
#include "image/vx_alloc.h"
#include "image/vx_log.h"
#include "state/vx_sensor.h"
#include "state/vx_sensor_cmd.h"
#include "state/vx_sensor_proto.h"
#include "sensor/vx_sensor_read.h"
#include "sensor/vx_sensor_slide.h"

using namespace vxsensor;

namespace {

// Work storage of one call: transfer buffer, frame, samples (and their raw copy and the base).
// The frame buffer comes last: nothing may be read past its end.
struct DiffWork {
  // Bursts of the FIFO read pass through here; SizesFit requires TransferBytesMax plus the FIFO
  // header to fit.
  uint8_t xfer[kSlideXferBytes];
  // Current samples: decoded by ReadSamples, then overwritten in place by the difference, the
  // scaled value and the clamped value in turn.
  int16_t s[kSlideFrameBytes / 2];
  // Undifferenced samples kept for the dead-pixel repair, which recomputes base minus raw for a
  // pixel and for its two neighbours.
  int16_t raw[kSlideFrameBytes / 2];
  // Base samples copied once per call by LoadBase and subtracted from every frame of that call.
  int16_t base[kSlideFrameBytes / 2];
  // 8-bit result of the 6128 and 6131 readers; it is cleared after every frame.
  uint8_t image[kSlideFrameBytes];
  // Raw bytes of one frame, zeroed before each read so that bytes the burst does not deliver read
  // as 0.
  uint8_t frame[kSlideFrameBytes];
};

// A failed allocation gives null, and Begin then stops before readStart.
DiffWork* NewWork() { return reinterpret_cast<DiffWork*>(VxSafeAlloc(static_cast<int32_t>(sizeof(DiffWork)))); }
void FreeWork(DiffWork* w) { VxSafeFree(reinterpret_cast<uint8_t*>(w)); }

void Save(const uint8_t* frame) { velt_SaveImage(frame); }
void Destroy() { velt_DestroyImage(); }

// The checks every reader makes before anything is read.
bool SizesFit(const char* name, uint32_t readBytes, uint32_t trailerBytes, int32_t minCols) {
  const VxSpiObj* spi = g_vxSpiObj;
  const uint32_t tbm = spi->TransferBytesMax;
  // Bytes baseBuf must hold for the 16-bit base plus its trailer: a 64 x 80 window with an 11-byte
  // trailer needs 10,251.
  const uint32_t baseBytes = 2u * spi->sensor_cols * spi->sensor_rows + trailerBytes;
  // Any failed condition stops the reader before readStart and before the work storage exists, so
  // nothing is read or freed.
  if (spi->sensor_cols < minCols || spi->sensor_rows == 0 || readBytes > kSlideFrameBytes || tbm == 0 ||
      tbm + kFifoHeader > kSlideXferBytes || baseBytes > static_cast<uint32_t>(kFrameBufBytes)) {
    VX_LOG(VX_LOG_ERROR,
           "veltrix-lib:%s.....image lenth error! window %d x %d, read %u bytes, TransferBytesMax %u, base %u bytes\n",
           name, spi->sensor_cols, spi->sensor_rows, readBytes, tbm, baseBytes);
    return false;
  }
  return true;
}

// readStart and readBase; false (with the error line) when one is missing.
bool StartAndBase(const char* name) {
  if (g_vxHookReadStart == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s.....image read start error!\n", name);
    return false;
  }
  g_vxHookReadStart();
  if (g_vxHookReadBase == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s.....image read base error!\n", name);
    return false;
  }
  // readBase fills baseBuf with the base samples followed by the trailer and sets baseLen; the
  // readers find the trailer at baseBuf + 2 x cols x rows.
  g_vxHookReadBase(g_vxSpiObj->baseBuf, &g_vxSpiObj->baseLen);
  return true;
}

// The hook and size checks, the work storage, readStart and readBase; null when the reader stops.
DiffWork* Begin(const char* name, uint32_t readBytes, uint32_t trailerBytes) {
  // The checks run in this order: hook, sizes, allocation, start, base. The work storage is freed
  // only when the base step fails after it was allocated.
  if (g_vxHookSpiWriteRead == nullptr || !SizesFit(name, readBytes, trailerBytes, 3)) return nullptr;
  DiffWork* w = NewWork();
  if (w == nullptr) return nullptr;
  if (!StartAndBase(name)) {
    FreeWork(w);
    return nullptr;
  }
  return w;
}

void End(const char* name) {
  if (g_vxHookReadEnd == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s.....image read end error!\n", name);
    return;
  }
  g_vxHookReadEnd();
}

// One frame of len bytes into w->frame, samples (big-endian unless imageBit is 1) into w->s.
bool ReadSamples(const char* name, uint8_t fifo, DiffWork* w, uint32_t len, uint32_t samples, bool swap) {
  std::memset(w->frame, 0, sizeof w->frame);
  // VxReadRawFrame is given TransferBytesMax and w->xfer for its bursts; any nonzero result drops
  // the frame before decoding.
  if (VxReadRawFrame(name, fifo, w->xfer, g_vxSpiObj->TransferBytesMax, len, w->frame) != 0) return false;
  // With swap the first byte of each pair is the high byte: bytes 0x12, 0x34 give 0x1234 with swap
  // and 0x3412 without it.
  for (uint32_t k = 0; k < samples; ++k) {
    const uint8_t hi = swap ? w->frame[2 * k] : w->frame[2 * k + 1];
    const uint8_t lo = swap ? w->frame[2 * k + 1] : w->frame[2 * k];
    w->s[k] = static_cast<int16_t>(hi << 8 | lo);
  }
  return true;
}

// Only 2 x samples bytes are copied, in native order; the trailer after them stays in baseBuf.
void LoadBase(DiffWork* w, uint32_t samples) { std::memcpy(w->base, g_vxSpiObj->baseBuf, 2u * samples); }

void Invert(uint8_t* p, int32_t n) {
  for (int32_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(~p[i]);
}

uint8_t Clamp255(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// (max x 10) / 250, at least 10.
int32_t DivTimes(int32_t maxDiff) { return std::max((maxDiff * 10) / 250, 10); }

// Mean of the samples above 50 over rows 2 .. rows-3 and columns 2 .. cols-3 (0 with a count of 1
// when rows < 5 or none qualifies).
void InteriorMean(const int16_t* v, int32_t cols, int32_t rows, int32_t* mean, int32_t* count) {
  // The two-sample border is left out and only samples above 50 count. For example, interior
  // samples 40, 60 and 100 give a mean of 80 over a count of 2. The count of 1 on an empty set
  // keeps it nonzero, and callers blank the frame when the count is below 200.
  int32_t sum = 0, n = 0;
  if (rows >= 5)
    for (int32_t r = 2; r <= rows - 3; ++r)
      for (int32_t c = 2; c <= cols - 3; ++c)
        if (v[r * cols + c] > 50) {
          sum += v[r * cols + c];
          ++n;
        }
  *mean = n == 0 ? 0 : sum / n;
  *count = n == 0 ? 1 : n;
}

// Dead-pixel repair over the window: columns 2 .. cols-3. Every candidate (dark, with a base, inside
// the columns) is traced, the 6131 family's also with its raw and base samples and those of its two
// neighbours; every repair is traced with its new value.
enum class DeadPixTrace { Fw6131, Fw6122 };
void RepairDeadPixels(const char* name, DeadPixTrace trace, int16_t* v, const DiffWork* w, int32_t cols, int32_t n,
                      int32_t threshold, int32_t divTimes, int32_t offset) {
  // v already holds offset and clamped values, so each candidate is judged on base minus raw from
  // the kept copies.
  auto d = [&](int32_t j) { return static_cast<int16_t>(w->base[j] - w->raw[j]); };
  const bool fw6131 = trace == DeadPixTrace::Fw6131;
  for (int32_t k = 0; k < n; ++k) {
    const int32_t c = k % cols;
    // A candidate is dark (below 10), has a nonzero base, and lies in columns 2 .. cols-3, which
    // keeps k-1 and k+1 in the same row.
    if (v[k] >= 10 || w->base[k] == 0 || c < 2 || c > cols - 3) continue;
    if (fw6131) {
      VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s BadPix i:%d bmp:%d backraw:%d  base:%d row:%d\n", name, k, v[k], w->raw[k],
             w->base[k], k / cols);
      VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s BadPix raw:%d bas:%d\n", name, w->raw[k], w->base[k]);
      VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s BadPix raw-1:%d raw-1 base:%d\n", name, w->raw[k - 1], w->base[k - 1]);
      VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s BadPix raw+1:%d raw+1 base:%d\n", name, w->raw[k + 1], w->base[k + 1]);
    } else {
      VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s BadPix2 i:%d bmp:%d backraw:%d  base:%d row:%d\n", name, k, v[k], w->raw[k],
             w->base[k], k / cols);
    }
    // A candidate is repaired when its own difference stays under the trailer threshold while both
    // neighbours exceed 100. The new value runs their mean difference through the frame's scale
    // and offset: neighbours 800 and 1000 with divTimes 40 and offset 0 give 900 x 10 / 40 = 225.
    if (d(k) < threshold && d(k - 1) > 100 && d(k + 1) > 100) {
      v[k] = static_cast<int16_t>((((d(k - 1) + d(k + 1)) / 2) * 10) / divTimes - offset);
      if (fw6131)
        VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s BadPix new:%d\n", name, v[k]);
      else
        VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s BadPix2 new:%d\n", name, v[k]);
    }
  }
}

// ---- chip type 4 ---------------------------------------------------------------------------------

// base - frame, offset from the mean over columns 1 .. cols-2, clamp, cut to the image, invert.
void Diff6128(DiffWork* w, int32_t cols, int32_t rows) {
  const VxSpiObj* spi = g_vxSpiObj;
  const int32_t n = cols * rows;
  // s becomes base minus frame, with no rescaling in this family.
  for (int32_t k = 0; k < n; ++k) w->s[k] = static_cast<int16_t>(w->base[k] - w->s[k]);
  int32_t sum = 0;
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 1; c <= cols - 2; ++c) sum += w->s[r * cols + c];
  // The offset is the mean of columns 1 .. cols-2 over all rows, less 127, so that mean lands on
  // 127: a mean of 300 gives an offset of 173. SizesFit guarantees rows of at least 1 and cols of
  // at least 3, so neither divisor is 0.
  const int32_t offset = (sum / rows) / (cols - 2) - 127;
  for (int32_t k = 0; k < n; ++k) w->image[k] = Clamp255(w->s[k] - offset);
  // The cut is logged only when the image width differs from the sensor width.
  if (spi->sensor_cols != spi->image_cols)
    VX_LOG(VX_LOG_DETAIL,
           "veltrix-lib:BitConventer......sVxSensor->image_cols = %d, sVxSensor->image_rows = %d, start_w = %d, "
           "start_h = %d\n",
           spi->image_cols, spi->image_rows, (spi->sensor_cols - spi->image_cols) / 2,
           (spi->sensor_rows - spi->image_rows) / 2);
  // After BitConventer, only the first image_cols x image_rows bytes are inverted and treated as
  // the image.
  BitConventer(w->image);
  Invert(w->image, spi->image_cols * spi->image_rows);
}

void Slide6128(bool enroll, uint8_t* out) {
  const char* name = enroll ? "fw6128_SlideEnrollReadImage_X" : "fw6128_SlideVerifyReadImage_X";
  VxSpiObj* spi = g_vxSpiObj;
  const int32_t cols = spi->sensor_cols, rows = spi->sensor_rows;
  const uint32_t len = 2u * cols * rows;
  // Enroll empties the list before any check, so an enroll call that stops early still leaves the
  // list empty.
  if (enroll) Destroy();
  // An image cut larger than the sensor window stops the call before anything is read.
  if ((!enroll && out == nullptr) || spi->image_cols > cols || spi->image_rows > rows) return;
  DiffWork* w = Begin(name, len, kTrailerBytes);
  if (w == nullptr) return;
  const uint8_t* trailer = spi->baseBuf + len;
  // The frame count comes from the trailer, with 0 meaning 1. Enroll caps it at getImageCnt, and
  // verify always reads one frame.
  uint32_t frames = trailer[kTrailerFrames] == 0 ? 1 : trailer[kTrailerFrames];
  frames = enroll ? std::min<uint32_t>(frames, g_vxSlideEnrollObj->getImageCnt) : 1;
  VX_LOG(VX_LOG_INFO, "veltrix-lib:read image...baselen = %d, image_length = %d, read_image_cnt = %d\n", spi->baseLen,
         len, frames);
  VX_LOG(VX_LOG_INFO, "veltrix-lib:read image...imgCnt = %d, divCnt = %d, diffOffset = %d\n", frames,
         trailer[kTrailerDivCnt] == 0 ? 1 : trailer[kTrailerDivCnt], trailer[kTrailerOffset]);
  LoadBase(w, static_cast<uint32_t>(cols * rows));
  uint32_t useless = 0;
  for (uint32_t i = 0; i < frames; ++i) {
    // Any imageBit other than 1 selects big-endian samples.
    const bool read = ReadSamples(name, kFifoRaw, w, len, static_cast<uint32_t>(cols * rows), spi->imageBit != 1);
    VX_LOG(VX_LOG_INFO, "veltrix-lib:%s......fw6128 save %d image\n", name, enroll ? i : 0);
    // A frame is kept when it was read and, for enroll, when the cut's standard deviation reaches
    // stdDevThr; verify keeps every frame it reads.
    bool keep = read;
    if (read) {
      Diff6128(w, cols, rows);
      keep = !enroll ||
             velt_StandardDeviation(w->image, spi->image_cols, spi->image_rows) >= g_vxSlideEnrollObj->stdDevThr;
    }
    if (keep) {
      Save(w->image);
      useless = 0;
      if (!enroll) std::memcpy(out, w->image, static_cast<size_t>(spi->image_cols * spi->image_rows));
    } else if (++useless >= 3) {
      VX_LOG(VX_LOG_INFO, "veltrix-lib:%s......read image finish! no_usefull_image = %d\n", name, useless);
      break;
    }
    std::memset(w->image, 0, sizeof w->image);
  }
  End(name);
  FreeWork(w);
}

// ---- the 6131 family -------------------------------------------------------------------------------

// Samples 4g and 4g+3 change places, and so do 4g+1 and 4g+2.
void Reorder(int16_t* v, int32_t samples) {
  // For example, a group a, b, c, d becomes d, c, b, a. Samples past the last full group of four
  // stay where they are.
  for (int32_t g = 0; g < samples / 4; ++g) {
    std::swap(v[4 * g], v[4 * g + 3]);
    std::swap(v[4 * g + 1], v[4 * g + 2]);
  }
}

void Slide6131(bool enroll, uint8_t* out) {
  const char* name = enroll ? "fw6131_SlideEnrollReadImage_X" : "fw6131_SlideVerifyReadImage_X";
  VxSpiObj* spi = g_vxSpiObj;
  const int32_t cols = spi->sensor_cols, rows = spi->sensor_rows, n = cols * rows;
  const uint32_t len = 2u * static_cast<uint32_t>(n);
  const uint32_t tbm = spi->TransferBytesMax;
  if (enroll) {
    VX_LOG(VX_LOG_DETAIL,
           "veltrix-lib:read image...loop = %d, remainder = %d, image_length = %d, TransferBytesMax = %d\n",
           tbm != 0 ? len / tbm : 0, tbm != 0 ? len % tbm : 0, len, tbm);
    Destroy();
  }
  if (!enroll && out == nullptr) return;
  DiffWork* w = Begin(name, len, kTrailerBytes);
  if (w == nullptr) return;
  const uint8_t* trailer = spi->baseBuf + len;
  // Trailer byte 3 is the frame count (0 meaning 1), capped by getImageCnt for enroll. Trailer
  // byte 7 is the dead-pixel threshold, and 0 turns the repair off.
  const uint32_t frames =
      enroll ? std::min<uint32_t>(trailer[3] == 0 ? 1 : trailer[3], g_vxSlideEnrollObj->getImageCnt) : 1;
  const int32_t badPixel = trailer[7];
  if (!enroll)
    VX_LOG(VX_LOG_DETAIL, "veltrix-lib:read image...baselen = %d, image_length = %d, read_image_cnt = %d\n",
           spi->baseLen, len, frames);
  VX_LOG(VX_LOG_DETAIL,
         "veltrix-lib:%s......FW6131 imgCnt = %d, divCnt = %d, diffOffset = %d, divTimes = %d, Bad_Pixel_En = %d\n",
         name, frames, trailer[4] == 0 ? 1 : trailer[4], trailer[5], trailer[6] == 0 ? 1 : trailer[6], badPixel);
  // The base must be exactly one frame of samples. On refusal, readEnd is still called and the
  // work storage freed.
  if (spi->baseLen != len) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s.....image lenth error! baseLen = %d, image_length = %d\n", name, spi->baseLen,
           len);
    End(name);
    FreeWork(w);
    return;
  }
  // The base is reordered in place, as the frames are.
  LoadBase(w, static_cast<uint32_t>(n));
  Reorder(w->base, n);
  std::memcpy(spi->baseBuf, w->base, len);
  uint32_t useless = 0;
  for (uint32_t i = 0; i < frames; ++i) {
    // A failed read counts as useless only in enroll. In verify it ends the single pass with
    // nothing saved or copied.
    if (!ReadSamples(name, kFifo62B8H, w, len, static_cast<uint32_t>(n), spi->imageBit != 1)) {
      if (enroll && ++useless >= 3) break;  // nothing delivered: a useless frame
      continue;
    }
    Reorder(w->s, n);
    // raw keeps the reordered, undifferenced samples for the dead-pixel repair.
    std::memcpy(w->raw, w->s, len);
    // maxDiff starts at 1, so a frame with no positive difference still gets divTimes at its floor
    // of 10.
    int16_t maxDiff = 1;
    for (int32_t k = 0; k < n; ++k) {
      w->s[k] = static_cast<int16_t>(w->base[k] - w->s[k]);
      maxDiff = std::max(maxDiff, w->s[k]);
    }
    VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s......usMaxDiff = %d\n", name, maxDiff);
    // For example, maxDiff 1000 gives divTimes 40, and the largest difference then scales to 1000
    // x 10 / 40 = 250.
    const int32_t divTimes = DivTimes(maxDiff);
    VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s......divTimes = %d\n", name, divTimes);
    for (int32_t k = 0; k < n; ++k) w->s[k] = static_cast<int16_t>((w->s[k] * 10) / divTimes);
    for (int32_t k = 0; k < 10 && k < n; ++k)
      VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s......diff[%d] = %d\n", name, k, w->s[k]);
    int32_t mean = 0, count = 0;
    InteriorMean(w->s, cols, rows, &mean, &count);
    VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s......averageDiff = %d,  averagecnt = %d\n", name, mean, count);
    // The offset moves the interior mean to 127: a mean of 180 gives an offset of 53.
    const int32_t offset = mean - 127;
    VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s......diffOffset = 0x%x\n", name, static_cast<uint32_t>(offset));
    // Fewer than 200 qualifying interior samples blank the whole frame to 0, which becomes 255
    // after inversion.
    for (int32_t k = 0; k < n; ++k) w->s[k] = count < 200 ? 0 : Clamp255(w->s[k] - offset);
    VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s BadPixEn:%d\n", name, badPixel);
    if (badPixel != 0) RepairDeadPixels(name, DeadPixTrace::Fw6131, w->s, w, cols, n, badPixel, divTimes, offset);
    for (int32_t k = 0; k < n; ++k) w->image[k] = static_cast<uint8_t>(~static_cast<uint8_t>(w->s[k]));
    uint8_t* im = w->image;
    // Edge patch: each row's column 0 copies its column 2, and its last column copies column
    // cols-3. The loop sets the seam between rows r-1 and r, and the very first and last samples
    // are set on their own.
    im[0] = im[2];
    for (int32_t r = 1; r < rows; ++r) {
      im[r * cols - 1] = im[r * cols - 3];
      im[r * cols] = im[r * cols + 2];
    }
    im[n - 1] = im[n - 3];
    if (enroll) {
      // cols and rows are narrowed to 8 bits for velt_StandardDeviation.
      if (velt_StandardDeviation(im, static_cast<uint8_t>(cols), static_cast<uint8_t>(rows)) <
          g_vxSlideEnrollObj->stdDevThr) {
        if (++useless >= 3) {
          VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s......read image finish! no_usefull_image = %d\n", name, useless);
          break;
        }
      } else {
        VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s......fw6131 save %d image\n", name, i + 1);
        Save(im);
        useless = 0;
      }
    } else {
      // Verify saves its single frame and copies the whole cols x rows window, not an image_cols x
      // image_rows cut.
      VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s......fw6131 save %d image\n", name, 0);
      Save(im);
      std::memcpy(out, im, static_cast<size_t>(n));
    }
    std::memset(w->image, 0, sizeof w->image);
  }
  End(name);
  FreeWork(w);
}

// ---- the 6122 family -------------------------------------------------------------------------------

int32_t Slide6122(bool enroll, uint16_t* workOut) {
  const char* name = enroll ? "fw6122_SlideEnrollReadImage_X" : "fw6122_SlideVerifyReadImage_X";
  VxSpiObj* spi = g_vxSpiObj;
  const int32_t cols = spi->sensor_cols, rows = spi->sensor_rows, n = cols * rows;
  const uint32_t len = 2u * static_cast<uint32_t>(n);
  // As in the other readers, enroll empties the list before anything can fail.
  if (enroll) Destroy();
  if (workOut == nullptr) return -1;
  // Begin requires room for an 11-byte trailer, because trailer bytes 3 .. 10 carry the settings
  // read below.
  DiffWork* w = Begin(name, len, 11);
  if (w == nullptr) return -1;
  // finish frees the work storage and passes r through; readEnd is called only on the path that
  // reads no frame.
  auto finish = [&](int32_t r) {
    FreeWork(w);
    return r;
  };
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:read image...baselen = %d, image_length = %d, read_image_cnt = %d\n", spi->baseLen,
         len, 1);
  const uint8_t* t = spi->baseBuf + len;
  const uint32_t imgCnt = t[3] == 0 ? 1 : t[3];
  // Trailer settings: 0 stands for 1 in imgCnt, exchange, force and parts, and for 10000 in cap,
  // which is otherwise t[9] x 100. floorMin, black and badPixel keep 0.
  const int32_t exchange = t[4] == 0 ? 1 : t[4], black = t[5], force = t[6] == 0 ? 1 : t[6], badPixel = t[7];
  const int32_t floorMin = t[8], cap = t[9] == 0 ? 10000 : t[9] * 100, parts = t[10] == 0 ? 1 : t[10];
  VX_LOG(VX_LOG_DETAIL,
         "veltrix-lib:%s......FW6122 imgCnt = %d, BigSmallExchange = %d, BlackImgEn = %d, forceoffset = %d, "
         "Bad_Pixel_En = %d\n",
         name, imgCnt, exchange, black, force, badPixel);
  // All parts are read in one burst: 2 parts of a 64 x 80 window are 20,480 bytes.
  const uint32_t readLen = static_cast<uint32_t>(parts) * len;
  const uint32_t tbm = spi->TransferBytesMax;
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s......FW6122 ucimgparts:%d loop:%d, remainder:%d\n", name, parts, readLen / tbm,
         readLen % tbm);
  if (readLen > kSlideFrameBytes) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s.....image lenth error!\n", name);
    return finish(-1);
  }
  // imgCnt is at least 1, so this path is taken only when getImageCnt is 0. It calls readEnd,
  // reads no frame and returns 0.
  if (enroll && std::min<uint32_t>(imgCnt, g_vxSlideEnrollObj->getImageCnt) == 0) {
    if (g_vxHookReadEnd == nullptr) {
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s.....image read end error!\n", name);
      return finish(-1);
    }
    g_vxHookReadEnd();
    return finish(0);
  }
  // Samples in the order sent: the swap covers 2 x cols x rows samples, the fold reads two parts
  // of cols samples for each of the rows.
  const bool swap = spi->imageBit != 1 && exchange == 1;
  if (!ReadSamples(name, kFifo62B8H, w, readLen, 2u * static_cast<uint32_t>(n), swap)) return finish(-1);
  int16_t* s = w->s;
  // Each row's two halves of cols samples are summed into row r. Writing index cols x r + j never
  // overwrites a source still unread, because the sources sit at 2 x cols x r + j and beyond. Only
  // two parts are summed, whatever parts is.
  if (parts > 1)
    for (int32_t r = 0; r < rows; ++r)
      for (int32_t j = 0; j < cols; ++j)
        s[cols * r + j] = static_cast<int16_t>(s[2 * cols * r + j] + s[2 * cols * r + cols + j]);
  uint8_t* out = reinterpret_cast<uint8_t*>(workOut);
  if (g_vxHookReadBase == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s.....image base error!\n", name);
    return finish(-1);
  }
  if (spi->baseLen == 0) {  // the raw frame handed back
    std::memcpy(out, s, len);
    std::memcpy(spi->imageBuf, out, len);
    return finish(0);
  }
  if (spi->baseLen == 1) {  // the raw base handed back
    std::memcpy(out, spi->baseBuf, len);
    return finish(0);
  }
  if (spi->baseLen != len) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s.....image lenth error!\n", name);
    return finish(-1);
  }
  LoadBase(w, static_cast<uint32_t>(n));
  std::memcpy(w->raw, s, len);
  // Differences are floored at 0, so a sample above its base gives 0 rather than a negative value.
  for (int32_t k = 0; k < n; ++k) s[k] = w->base[k] > s[k] ? static_cast<int16_t>(w->base[k] - s[k]) : 0;

  int32_t m[5] = {10000, 10000, 10000, 10000, 10000};
  int32_t maxDiff = 1;
  for (int32_t k = 0; k < n; ++k) {
    // Columns 0 and 63 of every 64 and values not above floorMin are skipped. Each remaining value
    // replaces the first of the five slots it does not exceed, and the last slot only when it is
    // strictly below. Example: 50, 40, 60 leave 40, 60, 10000, 10000, 10000.
    const int32_t c = k % 64, v = s[k];
    if (c == 0 || c == 63 || v <= floorMin) continue;
    if (v <= m[0])
      m[0] = v;
    else if (v <= m[1])
      m[1] = v;
    else if (v <= m[2])
      m[2] = v;
    else if (v <= m[3])
      m[3] = v;
    else if (v < m[4])
      m[4] = v;
    // This maximum only decides below whether minDiff is subtracted.
    maxDiff = std::max(maxDiff, v);
  }
  int32_t minDiff = m[4];
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s......usMinDiffArray : %d, %d, %d, %d, %d\n", name, m[0], m[1], m[2], m[3],
         m[4]);
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s......usMinDiff:%d  usMaxDiff:%d\n", name, minDiff, maxDiff);
  if (minDiff < floorMin) {
    minDiff = floorMin;
    VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s......usMinDiff1:%d\n", name, minDiff);
  }
  // Subtraction is skipped when minDiff is not below the maximum, for example when the fifth slot
  // still holds 10000.
  if (minDiff < maxDiff)
    for (int32_t k = 0; k < n; ++k) s[k] = s[k] > minDiff ? static_cast<int16_t>(s[k] - minDiff) : 0;
  int32_t M[5] = {0, 0, 0, 0, 0};
  // Each value replaces the first slot it reaches or exceeds, scanning from slot 0: 5, 3, 7 leave
  // 7, 3, 0, 0, 0.
  for (int32_t k = 0; k < n; ++k) {
    const int32_t v = s[k];
    for (int32_t j = 0; j < 5; ++j)
      if (v >= M[j]) {
        M[j] = v;
        break;
      }
  }
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s......usMaxDiffArray : %d, %d, %d, %d, %d\n", name, M[0], M[1], M[2], M[3],
         M[4]);
  // The fifth slot becomes the scale maximum; while it is 0, divTimes falls to its floor of 10.
  maxDiff = M[4];
  // cap bounds the scale maximum: a t[9] of 20 caps it at 2000.
  if (maxDiff > cap) {
    maxDiff = cap;
    VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s......usMaxDiff1:%d\n", name, maxDiff);
  }
  const int32_t divTimes = DivTimes(maxDiff);
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s......divTimes = %d\n", name, divTimes);
  for (int32_t k = 0; k < n; ++k) s[k] = static_cast<int16_t>((s[k] * 10) / divTimes);
  int32_t mean = 0, count = 0;
  InteriorMean(s, cols, rows, &mean, &count);
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s......averageDiff = %d,  averagecnt = %d\n", name, mean, count);
  int32_t offset = mean - 127;
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s......diffOffset = 0x%x\n", name, static_cast<uint32_t>(offset));
  // A force other than 1 replaces the computed offset outright; a t[6] of 0 or 1 keeps the
  // computed offset.
  if (force != 1) {
    offset = force;
    VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s......diffOffset1 = 0x%x\n", name, static_cast<uint32_t>(offset));
  }
  // With black set, a frame with fewer than 200 interior samples is blanked; without it, the frame
  // is kept whatever the count.
  for (int32_t k = 0; k < n; ++k) s[k] = (black >= 1 && count < 200) ? 0 : Clamp255(s[k] - offset);
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s BadPixEn:%d\n", name, badPixel);
  if (badPixel != 0) RepairDeadPixels(name, DeadPixTrace::Fw6122, s, w, cols, n, badPixel, divTimes, offset);
  // The 8-bit image overwrites the start of work, taking n bytes of the 2n it holds.
  for (int32_t k = 0; k < n; ++k) out[k] = static_cast<uint8_t>(~static_cast<uint8_t>(s[k]));
  // The edge patch copies from the adjacent columns 1 and cols-2, where the 6131 reader uses
  // columns 2 and cols-3.
  out[0] = out[1];
  for (int32_t r = 1; r < rows; ++r) {
    out[r * cols - 1] = out[r * cols - 2];
    out[r * cols] = out[r * cols + 1];
  }
  out[n - 1] = out[n - 2];
  // Verify always saves. Enroll saves only when the standard deviation reaches stdDevThr and
  // returns 0 either way.
  if (!enroll) {
    Save(out);
  } else if (velt_StandardDeviation(out, static_cast<uint8_t>(cols), static_cast<uint8_t>(rows)) >=
             g_vxSlideEnrollObj->stdDevThr) {
    VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s......fw6122 save %d image\n", name, 1);
    Save(out);
  }
  return finish(0);
}

}  // namespace

// Each public entry pairs a family with its mode; the enroll entries pass no output buffer.
void fw6128_SlideEnrollReadImage_X() { Slide6128(true, nullptr); }
void fw6128_SlideVerifyReadImage_X(uint8_t* image) { Slide6128(false, image); }
void fw6131_SlideEnrollReadImage_X() { Slide6131(true, nullptr); }
void fw6131_SlideVerifyReadImage_X(uint8_t* image) { Slide6131(false, image); }
int32_t fw6122_SlideEnrollReadImage_X(uint16_t* work) { return Slide6122(true, work); }
int32_t fw6122_SlideVerifyReadImage_X(uint16_t* work) { return Slide6122(false, work); }

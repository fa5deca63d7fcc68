/*
 * Reads one frame from the sensor in the form its chip type needs, taking every setting from
 * g_vxSpiObj and every transfer from the host hooks. velt_fp_sensor_read_image checks the
 * spiWriteRead hook, then dispatches by chip type. Chip types 1, 2, 3, 5 and 7 go to
 * ReadChipBursts, which moves image_length bytes through ReadBursts and BuildHeader in
 * TransferBytesMax chunks and then inverts or converts them; chip type 4 goes to
 * fw6128_NoneSlideEnrollReadImage, and chip types 6 and 8-12 go to the host's imageRead hook. The
 * chip-type-4 path must call readBase first, because the differencing read subtracts its frames
 * from the base and trailer left in baseBuf and baseLen. velt_StandardDeviation works on a
 * finished 8-bit frame.
 */
#include "sensor/vx_sensor_read.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "image/vx_alloc.h"
#include "image/vx_log.h"
#include "state/vx_sensor.h"
#include "state/vx_sensor_cmd.h"
#include "state/vx_sensor_proto.h"

using namespace vxsensor;

namespace {

// One header layout per transfer protocol; ReadChipBursts picks it by chip type and VxReadRawFrame
// by FIFO number.
enum class BurstForm {
  ByteAddr,   // 04 FB, byte address from 0x3400, 8-byte header (chip types 1 and 7)
  WordAddr,   // 04 FB, word address from 0x9A00, 6-byte header (chip types 2 and 3)
  Fifo62B8H,  // 06 F9 9A 05, words - 1 (chip type 5)
  FifoRaw,    // 06 F9 99 05, words - 1 (raw-sample sensors)
};

// Only the byte-address form carries the two extra link-check bytes; the word-address form shares
// the FIFO header length, so chunk data always starts right after this many bytes.
uint32_t HeaderLen(BurstForm form) { return form == BurstForm::ByteAddr ? kFrameByteHeader : kFifoHeader; }

// Builds chunk i's header (len data bytes, tbm bytes per full chunk) at the start of xfer.
void BuildHeader(BurstForm form, uint8_t* xfer, uint32_t i, uint32_t tbm, uint32_t len) {
  uint32_t a = 0;
  uint32_t count = len;
  switch (form) {
    case BurstForm::ByteAddr:
      xfer[0] = kOpRead16;
      // Byte addresses advance by a full chunk each time: with tbm 1000, chunk 2 starts at
      // kFrameByteAddr + 2000.
      a = kFrameByteAddr + i * tbm;
      break;
    case BurstForm::WordAddr:
      xfer[0] = kOpRead16;
      // This address counts 16-bit words, so each chunk advances by tbm / 2: with tbm 1000, chunk
      // 2 starts at kFrameWordAddr + 1000.
      a = kFrameWordAddr + i * (tbm / 2);
      break;
    case BurstForm::Fifo62B8H:
    case BurstForm::FifoRaw:
      xfer[0] = kOpFifo;
      // The FIFO forms read from a fixed address, so i and tbm play no part in it.
      a = (form == BurstForm::Fifo62B8H ? kFifo62B8H : kFifoRaw) << 8 | kFifoTail;
      // FIFO counts are in words minus one: a 1000-byte chunk sends 499.
      count = len / 2 - 1;
      break;
  }
  // Byte 1 is the bitwise complement of the opcode byte in every form.
  xfer[1] = Complement(xfer[0]);
  xfer[2] = static_cast<uint8_t>(a >> 8);
  xfer[3] = static_cast<uint8_t>(a);
  xfer[4] = static_cast<uint8_t>(count >> 8);
  xfer[5] = static_cast<uint8_t>(count);
  // Bytes 6 and 7 go out as 0; the reply puts the link-check bytes there, which ReadBursts tests
  // after chunk 0.
  if (form == BurstForm::ByteAddr) xfer[6] = xfer[7] = 0;
}

// Moves len bytes into dst in full chunks of tbm bytes and one remainder chunk, through xfer
// (which holds a header plus tbm bytes; the caller has checked that). With linkCheck the link
// bytes after full chunk 0 are checked. 0, -1 a failed transfer, -3 a failed link check.
int32_t ReadBursts(const char* name, BurstForm form, uint8_t* xfer, uint32_t tbm, uint32_t len, uint8_t* dst,
                   bool linkCheck) {
  // Full chunks plus one partial chunk: len 2500 with tbm 1000 gives chunks of 1000, 1000 and 500.
  const uint32_t loop = len / tbm;
  const uint32_t remainder = len % tbm;
  const uint32_t head = HeaderLen(form);
  // i runs one past the full chunks so the remainder gets its own transfer.
  for (uint32_t i = 0; i <= loop; ++i) {
    const uint32_t n = i < loop ? tbm : remainder;
    // Stops at a zero remainder, so an exact multiple of tbm, or len 0, sends no empty burst.
    if (n == 0) break;
    BuildHeader(form, xfer, i, tbm, n);
    // The reply overwrites xfer in place, header included, so the header is rebuilt for every
    // chunk.
    const int r = g_vxHookSpiWriteRead(xfer, xfer, n + head);
    if (r != 0) {
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...frame burst %u failed, ret = %d\n", name, i, r);
      return -1;
    }
    // Chunk i lands at offset i x tbm, so the remainder follows the last full chunk.
    std::memcpy(dst + static_cast<size_t>(i) * tbm, xfer + head, n);
    // Only a full chunk 0 is checked; a read shorter than tbm gets no link check at all.
    if (linkCheck && i == 0 && i < loop) {
      // The expected pair follows tbm: kLinkCheck XOR its high byte, then that result XOR its low
      // byte.
      const uint8_t eccH = static_cast<uint8_t>(kLinkCheck ^ (tbm >> 8));
      const uint8_t eccL = static_cast<uint8_t>(eccH ^ tbm);
      if (xfer[6] != eccH || xfer[7] != eccL) {
        VX_LOG(VX_LOG_DETAIL, "veltrix-lib:ecc_h = %d ecc_l = %d  buff[6] = %d buff[7] = %d \n\n", eccH, eccL, xfer[6],
               xfer[7]);
        VX_LOG(VX_LOG_DETAIL, "veltrix-lib:velt esd check error!\n\n");
        return -3;
      }
    }
  }
  return 0;
}

void Invert(uint8_t* p, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(~p[i]);
}

// Swaps the two bytes of each of n samples (big-endian samples to native order).
void SwapSamples(uint8_t* p, uint32_t n) {
  for (uint32_t k = 0; k < n; ++k) std::swap(p[2 * k], p[2 * k + 1]);
}

// tbm 0 is refused because ReadBursts divides by it; the limit keeps header plus one chunk within
// the transfer buffer.
bool TransferSizeFits(const char* name, uint32_t tbm, uint32_t limit) {
  if (tbm == 0 || tbm > limit) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...image lenth error! TransferBytesMax = %u\n", name, tbm);
    return false;
  }
  return true;
}

// 62B8H: the big-endian 16-bit sample shifted right by 2, divided by the scan count (0 divides as
// 1), clamped to 255. Reads index 2j while writing j.
void Convert62B8H(uint8_t* image, uint32_t pixels) {
  // A scan count of 0 is read as 1 so the division below never divides by zero.
  const int32_t scans = g_FW62B8HScanTimes == 0 ? 1 : static_cast<int32_t>(g_FW62B8HScanTimes);
  // Works in place: the write to index j never reaches a pair not yet read, since for every j
  // after 0 the pair starts at 2j, above j.
  for (uint32_t j = 0; j < pixels; ++j) {
    // Equal to the 16-bit sample shifted right by 2: bytes 0x12 0x34 give 1165, with 4 scans 291,
    // which clamps to 255.
    const int32_t v = ((image[2 * j] << 6) | (image[2 * j + 1] >> 2)) / scans;
    image[j] = static_cast<uint8_t>(v <= 255 ? v : 255);
  }
}

// The bytes the dispatcher reads: image_length, except that chip type 5 sends 16-bit samples
// whatever imageBit says (2 x cols x rows unless imageBit makes the length 0).
uint32_t DispatchLength(const VxSpiObj* spi) {
  const uint32_t len = VxImageLength(spi->imageBit, spi->chipType, spi->sensor_cols, spi->sensor_rows);
  // Chip type 5 at imageBit 1 and 64 x 80 gets 5120 from VxImageLength but reads 10240 bytes here.
  if (spi->chipType == 5 && len != 0) return 2u * spi->sensor_cols * spi->sensor_rows;
  return len;
}

int32_t ReadChipBursts(uint8_t* image) {
  static const char kName[] = "velt_fp_sensor_read_image";
  VxSpiObj* spi = g_vxSpiObj;
  const uint8_t chip = spi->chipType;
  const uint32_t pixels = static_cast<uint32_t>(spi->sensor_cols) * spi->sensor_rows;
  const uint32_t tbm = spi->TransferBytesMax;
  const uint32_t len = DispatchLength(spi);
  // A zero length skips the size check.
  if (len != 0 && !TransferSizeFits(kName, tbm, kTransferMaxLimit)) return -1;
  uint8_t xfer[kXferBufBytes] = {};
  int32_t r = 0;
  switch (chip) {
    case 1:
    case 7:
      r = ReadBursts(kName, BurstForm::ByteAddr, xfer, tbm, len, image, true);
      if (r != 0) return r;
      // Chip type 1 is always inverted, chip type 7 only with imageBit 1; only the first cols x
      // rows bytes are inverted.
      if (chip == 1 || spi->imageBit == 1) Invert(image, pixels);
      return 0;
    case 2:
    case 3:
      // Only chip type 3 gets the optional preRead hook before its bursts.
      if (chip == 3 && g_vxHookPreRead != nullptr) g_vxHookPreRead(chip);
      r = ReadBursts(kName, BurstForm::WordAddr, xfer, tbm, len, image, false);
      if (r != 0) return r;
      Invert(image, pixels);
      return 0;
    // Only chip type 5 reaches here, since the dispatcher sends no other type to this function.
    default: {  // 5
      if (g_vxHookReadStart != nullptr) {
        VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s......FW62B8H read image start\n", kName);
        g_vxHookReadStart();
      }
      r = ReadBursts(kName, BurstForm::Fifo62B8H, xfer, tbm, len, image, false);
      // readEnd runs even after a failed read, so the host's start and end calls stay paired.
      if (g_vxHookReadEnd != nullptr) {
        VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s......FW62B8H read image end\n", kName);
        g_vxHookReadEnd();
      }
      if (r != 0) return r;
      // Also when nothing was moved (imageBit 3): the caller's buffer holds 2 x cols x rows bytes.
      for (uint32_t i = 0; i < 20 && i < 2 * pixels; ++i)
        VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s......FW62B8H buf[%d] = 0x%x\n", kName, i, image[i]);
      // Conversion packs the 2 x cols x rows bytes into cols x rows, and only those are then
      // inverted.
      Convert62B8H(image, pixels);
      Invert(image, pixels);
      return 0;
    }
  }
}

int32_t ReadThroughHook(const char* name, uint8_t* image, uint32_t index) {
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s enter\n", name);
  // Without the hook the result is -1, and the leave line is logged at error level.
  if (g_vxHookImageRead == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s leave\n", name);
    return -1;
  }
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s leave\n", name);
  return g_vxHookImageRead(image, index);
}

}  // namespace

int32_t VxReadRawFrame(const char* name, uint8_t fifo, uint8_t* xfer, uint32_t tbm, uint32_t len, uint8_t* dst) {
  // Any fifo value other than kFifo62B8H selects the raw FIFO; neither form gets a link check.
  return ReadBursts(name, fifo == kFifo62B8H ? BurstForm::Fifo62B8H : BurstForm::FifoRaw, xfer, tbm, len, dst, false);
}

uint32_t VxImageLength(uint32_t imageBit, uint8_t chipType, uint32_t cols, uint32_t rows) {
  const uint32_t cr = cols * rows;
  switch (imageBit) {
    case 1: return cr;
    case 0: return 2 * cr;
    // Chip type 7 at imageBit 2 takes 1.5 bytes a pixel: 64 x 80 gives 7680; other chips take 2.
    case 2: return chipType == 7 ? (6 * cr) / 4 : 2 * cr;
    default: return 0;
  }
}

int32_t velt_fp_sensor_read_image(uint8_t* image, uint32_t /*index*/) {
  static const char kName[] = "velt_fp_sensor_read_image";
  VxSpiObj* spi = g_vxSpiObj;
  const uint32_t len = DispatchLength(spi);
  const uint32_t tbm = spi->TransferBytesMax;
  // The trace guards its loop and remainder values because a TransferBytesMax of 0 is only refused
  // later.
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s..image_length = %d, loop = %d, remainder = %d: imagebit = %d\n", kName, len,
         tbm != 0 ? len / tbm : 0, tbm != 0 ? len % tbm : 0, spi->imageBit);
  // The hook test comes before the dispatch, so -2 holds even for chip types that read nothing or
  // use imageRead.
  if (g_vxHookSpiWriteRead == nullptr) return -2;
  switch (spi->chipType) {
    case 1:
    case 2:
    case 3:
    case 5:
    case 7: return ReadChipBursts(image);
    case 4: return fw6128_NoneSlideEnrollReadImage(image);
    case 6:
    case 11: return velt_fp_sensor_read_fw6131_image(image, 0);
    case 8: return velt_fp_sensor_read_fw6122_image(image, 0);
    case 9:
    case 10: return velt_fp_sensor_read_fw6151_image(image, 0);
    case 12: return velt_fp_sensor_read_fw6113_image(image, 0);
    case 0:
    case 13:
    case 14:
    case 15:
    // These chip types read nothing here and report success with the buffer untouched.
    case 16: return 0;
    default:
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...chip type %d has no frame reader\n", kName, spi->chipType);
      return -1;
  }
}

int32_t velt_fp_sensor_read_fw6131_image(uint8_t* image, uint32_t index) {
  return ReadThroughHook("velt_fp_sensor_read_fw6131_image", image, index);
}
int32_t velt_fp_sensor_read_fw6122_image(uint8_t* image, uint32_t index) {
  return ReadThroughHook("velt_fp_sensor_read_fw6122_image", image, index);
}
int32_t velt_fp_sensor_read_fw6151_image(uint8_t* image, uint32_t index) {
  return ReadThroughHook("velt_fp_sensor_read_fw6151_image", image, index);
}
int32_t velt_fp_sensor_read_fw6113_image(uint8_t* image, uint32_t index) {
  return ReadThroughHook("velt_fp_sensor_read_fw6113_image", image, index);
}

int32_t fw6128_NoneSlideEnrollReadImage(uint8_t* image) {
  static const char kName[] = "fw6128_NoneSlideEnrollReadImage";
  VxSpiObj* spi = g_vxSpiObj;
  // The readBase hook has no capacity argument: the 16-bit base and its trailer must fit baseBuf.
  const uint32_t baseBytes = 2u * spi->sensor_cols * spi->sensor_rows + kTrailerBytes;
  // Checked before readStart, so a refused window starts nothing on the host.
  if (baseBytes > static_cast<uint32_t>(kFrameBufBytes)) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s.....image lenth error! base of %u bytes exceeds baseBuf\n", kName, baseBytes);
    return -1;
  }
  if (g_vxHookReadStart == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s.....image read start error!\n", kName);
    return -1;
  }
  g_vxHookReadStart();
  if (g_vxHookReadBase == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s.....image read base error!\n", kName);
    return -1;
  }
  // readBase must fill baseBuf with the base and its trailer and set baseLen; the differencing
  // read depends on both.
  g_vxHookReadBase(spi->baseBuf, &spi->baseLen);
  VX_LOG(VX_LOG_INFO, "veltrix-lib:read image...baselen = %d\n", spi->baseLen);
  const int32_t r = velt_fp_sensor_read_fw6128_image(image, 0);
  // BitConventer runs only after a successful read.
  if (r == 0) BitConventer(image);  // the configured image, cut from the read window
  // A missing readEnd gives -1 even after a successful read, with the image already written.
  if (g_vxHookReadEnd == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s.....image read end error!\n", kName);
    return -1;
  }
  g_vxHookReadEnd();
  return r;
}

int32_t velt_fp_sensor_read_fw6128_image(uint8_t* image, uint32_t /*index*/) {
  static const char kName[] = "velt_fp_sensor_read_fw6128_image";
  VxSpiObj* spi = g_vxSpiObj;
  const int32_t cols = spi->sensor_cols, rows = spi->sensor_rows;
  const uint32_t pixels = static_cast<uint32_t>(cols * rows);
  // Uses VxImageLength directly, without the chip-type-5 length rule.
  const uint32_t len = VxImageLength(spi->imageBit, spi->chipType, cols, rows);
  const uint32_t tbm = spi->TransferBytesMax;
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s image_length = %d, loop = %d, remainder = %d: imagebit = %d \n\n", kName, len,
         tbm != 0 ? len / tbm : 0, tbm != 0 ? len % tbm : 0, spi->imageBit);
  if (g_vxHookSpiWriteRead == nullptr) return -2;
  // prev, acc and diff hold one entry per pixel, hence the cap on the window.
  if (pixels > kDiffMaxSamples) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...image lenth error! %d x %d exceeds %u samples\n", kName, cols, rows,
           kDiffMaxSamples);
    return -1;
  }
  // The limit leaves room for the FIFO header in xfer.
  if (!TransferSizeFits(kName, tbm, kDiffBufBytes - kFifoHeader)) return -1;

  // The trailer bytes follow the len base bytes in baseBuf.
  const uint8_t* trailer = spi->baseBuf + len;
  const uint32_t frames =
      std::min<uint32_t>(trailer[kTrailerFrames] == 0 ? 1 : trailer[kTrailerFrames], kMaxDiffFrames);
  const int32_t jumpThr = trailer[kTrailerJumpThr];
  // Cap byte 0 means 10000; otherwise it counts hundreds: a byte of 50 caps the maximum at 5000.
  const int32_t cap = trailer[kTrailerCap] == 0 ? 10000 : trailer[kTrailerCap] * 100;
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:read image...imgCnt = %d, divCnt = %d, diffOffset = %d\n", frames,
         trailer[kTrailerDivCnt] == 0 ? 1 : trailer[kTrailerDivCnt], trailer[kTrailerOffset]);

  uint8_t xfer[kDiffBufBytes] = {};
  uint8_t frame[kDiffBufBytes] = {};
  int16_t prev[kDiffMaxSamples] = {};
  int16_t acc[kDiffMaxSamples] = {};
  const uint32_t n = len / 2;
  for (uint32_t t = 0; t < frames; ++t) {
    if (ReadBursts(kName, BurstForm::FifoRaw, xfer, tbm, len, frame, false) != 0) return -1;
    // Samples arrive big-endian and are swapped to native order unless imageBit is 1.
    if (spi->imageBit != 1) SwapSamples(frame, pixels);
    int32_t maxd = 0, replaced = 0;
    for (uint32_t k = 0; k < n; ++k) {
      int16_t s;
      std::memcpy(&s, frame + 2 * k, 2);
      // Frame 0 seeds both the sum and the last accepted value.
      if (t == 0) {
        acc[k] = prev[k] = s;
        continue;
      }
      // The jump is the low byte of the 16-bit difference: a change of 300 counts as 44.
      const int32_t d = std::abs(static_cast<int16_t>(s - prev[k])) & 0xFF;
      maxd = std::max(maxd, d);
      // Threshold 0 accepts every sample and leaves prev at frame 0.
      if (jumpThr == 0) {
        acc[k] = static_cast<int16_t>(acc[k] + s);
      } else if (d <= jumpThr) {
        acc[k] = static_cast<int16_t>(acc[k] + s);
        prev[k] = s;
      } else {
        // A rejected sample is replaced by the last accepted one, so the sum keeps one term per
        // frame.
        acc[k] = static_cast<int16_t>(acc[k] + prev[k]);
        ++replaced;
      }
    }
    VX_LOG(VX_LOG_DETAIL, "veltrix-lib:***t:%d  usMaxDiff:%d averagecont:%d TowImageSubThr:%d\n", t, maxd, replaced,
           jumpThr);
    std::memset(frame, 0, sizeof frame);
  }

  // Only the presence of readBase is tested here; its data arrived before this call.
  if (g_vxHookReadBase == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s.....image read base error!\n", kName);
    return -1;
  }
  if (spi->baseLen == 0) {
    // Nothing was delivered: the caller's buffer holds no frame.
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:image lenth error! vxSpiObj->baseLen = %d, image_length = %d\n", spi->baseLen,
           len);
    return -1;
  }
  // baseLen 1 hands back the raw base bytes with no differencing.
  if (spi->baseLen == 1) {
    std::memcpy(image, spi->baseBuf, len);
    return 0;
  }
  // Otherwise the base must be exactly one frame long.
  if (spi->baseLen != len) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:image lenth error! vxSpiObj->baseLen = %d, image_length = %d\n", spi->baseLen,
           len);
    return -1;
  }

  int16_t diff[kDiffMaxSamples] = {};
  for (uint32_t k = 0; k < n; ++k) {
    int16_t b;
    std::memcpy(&b, spi->baseBuf + 2 * k, 2);
    // Base minus the accumulated sum, not the mean, of the frames read.
    diff[k] = static_cast<int16_t>(b - acc[k]);
  }
  int16_t minDiff = 10000, maxDiff = 1;
  for (uint32_t k = 0; k < n; ++k) {
    const int32_t c = static_cast<int32_t>(k % static_cast<uint32_t>(cols));
    // Columns 0 and 55 never set the minimum; the maximum takes every pixel.
    if (diff[k] < minDiff && c != 0 && c != 55) minDiff = diff[k];
    maxDiff = std::max(maxDiff, diff[k]);
  }
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s......usMinDiff:%d  usMaxDiff:%d\n", kName, minDiff, maxDiff);
  // The floor is raised to the jump threshold when the minimum lies below it.
  if (minDiff < jumpThr) {
    minDiff = static_cast<int16_t>(jumpThr);
    VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s......usMinDiff1:%d\n", kName, minDiff);
  }
  // The floor is subtracted only when it is below the maximum.
  if (minDiff < maxDiff)
    for (uint32_t k = 0; k < n; ++k) diff[k] = static_cast<int16_t>(diff[k] - minDiff);
  // The maximum is recomputed after the shift, starting from 1.
  maxDiff = 1;
  for (uint32_t k = 0; k < n; ++k) maxDiff = std::max(maxDiff, diff[k]);
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s......usMaxDiff = %d\n", kName, maxDiff);
  if (maxDiff > cap) {
    maxDiff = static_cast<int16_t>(cap);
    VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s......usMaxDiff1:%d\n", kName, maxDiff);
  }
  // Scale is the low byte of (max x 10) / 250, at least 10: max 2000 gives 80, so values are
  // divided by 8 and 2000 becomes 250; max 100 gives 4, raised to 10, leaving values unchanged.
  int32_t scale = static_cast<uint8_t>((maxDiff * 10) / 250);
  if (scale < 10) scale = 10;
  for (uint32_t k = 0; k < n; ++k) diff[k] = static_cast<int16_t>((diff[k] * 10) / scale);

  // Mean of values 50 and up, outside the first and last columns.
  int32_t sum = 0, count = 0;
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 1; c <= cols - 2; ++c) {
      const int16_t v = diff[static_cast<size_t>(r * cols + c)];
      if (v >= 50) {
        sum += v;
        ++count;
      }
    }
  // offset moves that mean to 127: a mean of 180 gives 53, so a pixel at 180 becomes 127 and,
  // inverted, 128; with no such pixel offset is -127.
  const int32_t offset = (count != 0 ? sum / count : 0) - 127;
  for (uint32_t k = 0; k < pixels; ++k) image[k] = static_cast<uint8_t>(~std::clamp(diff[k] - offset, 0, 255));

  // Edge repair, in this order.
  if (cols >= 2 && rows >= 3) {
    // Edge columns first: each row's first pixel copies its right neighbour, each last pixel its
    // left neighbour.
    image[0] = image[1];
    for (int32_t r = 1; r < rows; ++r) {
      image[r * cols - 1] = image[r * cols - 2];
      image[r * cols] = image[r * cols + 1];
    }
    image[pixels - 1] = image[pixels - 2];
    // Then rows 0 and 1 copy row 2, and the last two rows copy row rows - 3, both already carrying
    // repaired columns; this needs at least three rows.
    std::memcpy(image, image + 2 * cols, static_cast<size_t>(cols));
    std::memcpy(image + cols, image + 2 * cols, static_cast<size_t>(cols));
    std::memcpy(image + (rows - 1) * cols, image + (rows - 3) * cols, static_cast<size_t>(cols));
    std::memcpy(image + (rows - 2) * cols, image + (rows - 3) * cols, static_cast<size_t>(cols));
  }
  // Copies image_length bytes, so with imageBit 0 both image and imageBuf must hold 2 x cols x
  // rows bytes.
  std::memcpy(spi->imageBuf, image, len);
  return 0;
}

uint32_t velt_StandardDeviation(const uint8_t* image, uint8_t cols, uint8_t rows) {
  static const char kName[] = "velt_StandardDeviation";
  // Frames under 16 pixels a side have no centre block and give 0.
  if (image == nullptr || cols < 16 || rows < 16) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s......frame %d x %d has no 16 x 16 centre block\n", kName, cols, rows);
    return 0;
  }
  uint8_t* block = VxSafeAlloc(256);
  if (block == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s......no work block\n", kName);
    return 0;
  }
  // The block starts at the centre offset: with cols 64, at column 24.
  const int32_t x0 = (cols - 16) / 2, y0 = (rows - 16) / 2;
  for (int32_t r = 0; r < 16; ++r) std::memcpy(block + 16 * r, image + (y0 + r) * cols + x0, 16);
  uint32_t sum = 0;
  for (int32_t i = 0; i < 256; ++i) sum += block[i];
  // Mean and variance are floored by the shift of 8, which divides by the 256 pixels.
  const int32_t mean = static_cast<int32_t>(sum >> 8);
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s......pixel_average = %d\n", kName, mean);
  uint32_t var = 0;
  // The result is the variance, with no square root taken: a block half 0 and half 255 has mean
  // 127 and gives 16256.
  for (int32_t i = 0; i < 256; ++i) var += static_cast<uint32_t>((block[i] - mean) * (block[i] - mean));
  var >>= 8;
  // The work block is freed before the result is returned.
  VxSafeFree(block);
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s......standard_deviation = %d\n", kName, var);
  return var;
}

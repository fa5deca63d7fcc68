/*
 * Reads a slide capture frame by frame for each supported chip type. Nine public readers each pick
 * one row of a const table and pass it to one shared loop, RunSlide. A row fixes the frame reader
 * and the budget (getImageCnt for enroll rows, rescanCnt otherwise). It also fixes whether the
 * saved list is emptied first, whether the readStart/readBase/readEnd hooks wrap the run, which
 * frames are saved and when the run stops. The dispatchers choose a reader by
 * g_vxSpiObj->chipType, and VxSlideEnrollCaptureToSlot wraps the enroll dispatcher with a size
 * check and a scratch block.
 */
#include "sensor/vx_sensor_slide.h"

#include <cstring>

#include "front/vx_image_list.h"
#include "image/vx_alloc.h"
#include "image/vx_log.h"
#include "state/vx_sensor.h"
#include "state/vx_sensor_cmd.h"
#include "state/vx_sensor_proto.h"
#include "sensor/vx_sensor_read.h"

using namespace vxsensor;

namespace {

// UsefulOnly saves only frames that pass the usefulness test; Every saves every frame whose read
// succeeded.
enum class Keep : uint8_t { UsefulOnly, Every };
// ThreeUseless ends the run after three useless frames in a row (a fixed 3), UselessLimit after
// uselessLimit in a row, and BudgetOnly only when the budget is used up.
enum class Stop : uint8_t { ThreeUseless, UselessLimit, BudgetOnly };
// Abort returns -1 at the first failed read; GoOn counts the failure as a useless frame and reads
// on.
enum class OnFail : uint8_t { Abort, GoOn };

// One row of the reader table; RunSlide takes every decision from these fields and the global
// sensor and slide-enroll objects.
struct SlideReader {
  const char* name;
  int32_t (*read)(uint8_t* image, uint32_t index);
  bool enroll;  // budget getImageCnt and the list emptied first; else rescanCnt
  bool hooks;   // readStart / readBase before, readEnd after
  bool useful;  // usefulness test
  Keep keep;
  Stop stop;
  OnFail onFail;
  // failLine is formatted with the reader's name and the negative read result, and logged at
  // failLevel.
  const char* failLine;
  int failLevel;
};

constexpr const char* kFailLine = "veltrix-lib:%s...get image error = %d\n";
constexpr const char* kFailRetLine = "veltrix-lib:%s...get image error, ret = %d\n";

// Indexes into kReaders; the order must match the table's rows, because each public reader indexes
// the table by these values.
enum Row : uint8_t { k6128E, k6128V, k6122V, k6151V, k6131V, k6131E, k6122E, k6151E, k6113E };

// Example: the fw6131 verify row has useful false and BudgetOnly, so it reads rescanCnt frames and
// saves each one without computing a standard deviation.
const SlideReader kReaders[] = {
    {"fw6128_SlideEnrollReadImage", velt_fp_sensor_read_fw6128_image, true, true, true, Keep::UsefulOnly,
     Stop::ThreeUseless, OnFail::Abort, kFailLine, VX_LOG_ERROR},
    {"fw6128_SlideVerifyReadImage", velt_fp_sensor_read_fw6128_image, false, true, true, Keep::UsefulOnly,
     Stop::ThreeUseless, OnFail::Abort, kFailLine, VX_LOG_ERROR},
    {"fw6122_SlideVerifyReadImage", velt_fp_sensor_read_fw6122_image, false, true, true, Keep::UsefulOnly,
     Stop::ThreeUseless, OnFail::Abort, kFailLine, VX_LOG_ERROR},
    {"fw6151_SlideVerifyReadImage", velt_fp_sensor_read_fw6151_image, false, false, true, Keep::UsefulOnly,
     Stop::ThreeUseless, OnFail::Abort, kFailLine, VX_LOG_ERROR},
    {"fw6131_SlideVerifyReadImage", velt_fp_sensor_read_fw6131_image, false, true, false, Keep::Every, Stop::BudgetOnly,
     OnFail::GoOn, kFailLine, VX_LOG_ERROR},
    {"fw6131_SlideEnrollReadImage", velt_fp_sensor_read_fw6131_image, true, false, true, Keep::Every,
     Stop::UselessLimit, OnFail::GoOn, kFailLine, VX_LOG_ERROR},
    {"fw6122_SlideEnrollReadImage", velt_fp_sensor_read_fw6122_image, true, false, true, Keep::Every,
     Stop::UselessLimit, OnFail::GoOn, kFailRetLine, VX_LOG_WARN},
    {"fw6151_SlideEnrollReadImage", velt_fp_sensor_read_fw6151_image, true, false, true, Keep::Every,
     Stop::UselessLimit, OnFail::GoOn, kFailRetLine, VX_LOG_WARN},
    {"fw6113_SlideEnrollReadImage", velt_fp_sensor_read_fw6113_image, true, false, true, Keep::Every,
     Stop::UselessLimit, OnFail::GoOn, kFailRetLine, VX_LOG_WARN},
};

void Save(const uint8_t* frame) { velt_SaveImage(frame); }

// A frame counts as useful when its standard deviation over sensor_cols x sensor_rows reaches
// stdDevThr; a flat frame with no ridge pattern falls below it.
bool Useful(const uint8_t* image) {
  const VxSpiObj* spi = g_vxSpiObj;
  return velt_StandardDeviation(image, spi->sensor_cols, spi->sensor_rows) >= g_vxSlideEnrollObj->stdDevThr;
}

// Returns -1 for a missing hook, an oversized base or an aborting read failure. Otherwise it
// returns 0 when any read succeeded or the budget is 0, else the last negative read result.
int32_t RunSlide(const SlideReader& rd, uint8_t* image) {
  VxSpiObj* spi = g_vxSpiObj;
  const uint32_t budget = rd.enroll ? g_vxSlideEnrollObj->getImageCnt : g_vxSlideEnrollObj->rescanCnt;
  const uint32_t limit = g_vxSlideEnrollObj->uselessLimit;
  // Frames from the fw6128 reader go through BitConventer after the usefulness test, so the test
  // always sees the unconverted frame.
  const bool chip4 = rd.read == velt_fp_sensor_read_fw6128_image;
  // Enroll rows empty the saved list first so that it holds only this slide's frames.
  if (rd.enroll) velt_DestroyImage();
  if (rd.hooks) {
    // The readBase hook has no capacity argument: a 16-bit base and its trailer must fit baseBuf.
    const uint32_t baseBytes = 2u * spi->sensor_cols * spi->sensor_rows + kTrailerBytes;
    if (baseBytes > static_cast<uint32_t>(kFrameBufBytes)) {
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s.....image lenth error! base of %u bytes exceeds baseBuf\n", rd.name,
             baseBytes);
      return -1;
    }
    if (g_vxHookReadStart == nullptr) {
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s.....image read start error!\n", rd.name);
      return -1;
    }
    // readStart has already run when a missing readBase is detected, and that return skips
    // readEnd.
    g_vxHookReadStart();
    if (g_vxHookReadBase == nullptr) {
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s.....image read base error!\n", rd.name);
      return -1;
    }
    g_vxHookReadBase(spi->baseBuf, &spi->baseLen);
    VX_LOG(VX_LOG_INFO, "veltrix-lib:read image...baselen = %d\n", spi->baseLen);
  }
  VX_LOG(VX_LOG_INFO,
         rd.enroll ? "veltrix-lib:%s...enroll_image_cnt = %d\n" : "veltrix-lib:%s...identify_image_cnt = %d\n", rd.name,
         budget);

  // lastFailure holds the most recent negative read result and anyRead whether any read succeeded;
  // together they decide the result.
  int32_t lastFailure = 0;
  bool anyRead = false;
  // Counts useless frames in a row; in GoOn rows failed reads count too, and a useful frame resets
  // the count.
  uint32_t useless = 0;
  for (uint32_t i = 0; i < budget; ++i) {
    const int32_t r = rd.read(image, i);
    if (r < 0) {
      VX_LOG(rd.failLevel, rd.failLine, rd.name, r);
      if (rd.onFail == OnFail::Abort) return -1;
      // Nothing was delivered: not saved, counted as a useless frame.
      lastFailure = r;
      // Example with uselessLimit 3: three failed reads in a row return the last failure if no
      // read succeeded, else 0. The rows with UselessLimit have hooks false, so no readEnd is
      // skipped here.
      if (rd.stop == Stop::UselessLimit && ++useless >= limit) {
        VX_LOG(VX_LOG_INFO, "veltrix-lib:%s......read image finish! no_usefull_image = %d\n", rd.name, useless);
        return anyRead ? 0 : lastFailure;
      }
      if (rd.keep == Keep::Every && rd.stop != Stop::BudgetOnly)
        VX_LOG(VX_LOG_INFO, "veltrix-lib:%s......save image index = %d\n", rd.name, i);
      continue;
    }
    anyRead = true;
    // Rows with useful false treat every frame as useful and never compute the deviation.
    const bool useful = !rd.useful || Useful(image);
    if (chip4) BitConventer(image);
    if (rd.keep == Keep::Every) {
      Save(image);
      // A BudgetOnly frame is saved and never counted, so the run always reads the full budget.
      if (rd.stop == Stop::BudgetOnly) {
        VX_LOG(VX_LOG_INFO, "veltrix-lib:%s......save image index = %d\n", rd.name, i);
        continue;
      }
      // The frame is saved before it is counted, so the frame that reaches the limit is in the
      // list; with a limit of 0 or 1 the first useless frame ends the run right after it is saved.
      if (!useful) {
        if (++useless >= limit) {
          VX_LOG(VX_LOG_INFO, "veltrix-lib:%s......read image finish! no_usefull_image = %d\n", rd.name, useless);
          return 0;
        }
      } else {
        useless = 0;
      }
      VX_LOG(VX_LOG_INFO, "veltrix-lib:%s......save image index = %d\n", rd.name, i);
      continue;
    }
    // UsefulOnly rows do not save useless frames; the third in a row breaks the loop, and unlike
    // the returns above that still reaches readEnd.
    if (!useful) {
      if (++useless >= 3) {
        VX_LOG(VX_LOG_INFO, "veltrix-lib:%s......read image finish! no_usefull_image = %d\n", rd.name, useless);
        break;
      }
    } else {
      Save(image);
      useless = 0;
    }
  }
  // The result is fixed before readEnd, so a missing readEnd hook replaces it with -1.
  const int32_t result = anyRead || budget == 0 ? 0 : lastFailure;
  if (rd.hooks) {
    if (g_vxHookReadEnd == nullptr) {
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s.....image read end error!\n", rd.name);
      return -1;
    }
    g_vxHookReadEnd();
  }
  return result;
}

}  // namespace

int32_t fw6128_SlideEnrollReadImage(uint8_t* image) { return RunSlide(kReaders[k6128E], image); }
int32_t fw6128_SlideVerifyReadImage(uint8_t* image) { return RunSlide(kReaders[k6128V], image); }
int32_t fw6122_SlideVerifyReadImage(uint8_t* image) { return RunSlide(kReaders[k6122V], image); }
int32_t fw6151_SlideVerifyReadImage(uint8_t* image) { return RunSlide(kReaders[k6151V], image); }
int32_t fw6131_SlideVerifyReadImage(uint8_t* image) { return RunSlide(kReaders[k6131V], image); }
int32_t fw6131_SlideEnrollReadImage(uint8_t* image) { return RunSlide(kReaders[k6131E], image); }
int32_t fw6122_SlideEnrollReadImage(uint8_t* image) { return RunSlide(kReaders[k6122E], image); }
int32_t fw6151_SlideEnrollReadImage(uint8_t* image) { return RunSlide(kReaders[k6151E], image); }
int32_t fw6113_SlideEnrollReadImage(uint8_t* image) { return RunSlide(kReaders[k6113E], image); }

// Chip types 9 and 10 share the fw6151 reader; any other type reads one frame at index 0 through
// velt_fp_sensor_read_image.
int32_t velt_SlideVerifyReadImage(uint8_t* image) {
  switch (g_vxSpiObj->chipType) {
    case 4: return fw6128_SlideVerifyReadImage(image);
    case 6: return fw6131_SlideVerifyReadImage(image);
    case 8: return fw6122_SlideVerifyReadImage(image);
    case 9:
    case 10: return fw6151_SlideVerifyReadImage(image);
    default: return velt_fp_sensor_read_image(image, 0);
  }
}

int32_t velt_SlideEnrollReadImage(uint8_t* frame) {
  switch (g_vxSpiObj->chipType) {
    case 4: return fw6128_SlideEnrollReadImage(frame);
    case 6: return fw6131_SlideEnrollReadImage(frame);
    case 8: return fw6122_SlideEnrollReadImage(frame);
    case 9:
    case 10: return fw6151_SlideEnrollReadImage(frame);
    default: return velt_fp_sensor_read_image(frame, 0);
  }
}

// Modes other than 2 and 3 return 0 without reading, so the result alone does not tell them from a
// successful capture.
int32_t velt_GetFpImage(uint8_t mode, uint8_t* frame) {
  if (frame == nullptr) return 255;
  if (mode == 2) return velt_SlideEnrollReadImage(frame);
  if (mode == 3) return velt_SlideVerifyReadImage(frame);
  return 0;
}

// Checks that the configured frame matches the cols x rows slot before anything is read, then
// copies the frame out of a scratch block of the size the read needs.
int32_t VxSlideEnrollCaptureToSlot(uint8_t* slot, uint8_t cols, uint8_t rows) {
  static const char kName[] = "VxSlideEnrollCaptureToSlot";
  const VxSpiObj* spi = g_vxSpiObj;
  // cols and rows are 8-bit, so want is at most 255 x 255 = 65025 and cannot overflow.
  const int32_t want = cols * rows;
  const int32_t window = spi->sensor_cols * spi->sensor_rows;
  int32_t delivered = window;
  bool cut = true;
  // Example: with a 64 x 80 window and a 64 x 64 image, delivered is 4096 and a 64 x 64 slot is
  // accepted. An image larger than the window in either dimension sets cut false and is refused.
  if (spi->chipType == 4) {
    delivered = spi->image_cols * spi->image_rows;
    cut = spi->image_cols <= spi->sensor_cols && spi->image_rows <= spi->sensor_rows;
  } else if (spi->chipType == 1 || spi->chipType == 2 || spi->chipType == 3 || spi->chipType == 7) {
    delivered = static_cast<int32_t>(VxImageLength(spi->imageBit, spi->chipType, spi->sensor_cols, spi->sensor_rows));
  }
  if (slot == nullptr || want == 0 || delivered != want || !cut) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...frame of %d bytes does not fit the %d x %d slot\n", kName, delivered, cols,
           rows);
    return -1;
  }
  // Twice the window covers chip type 4's 16-bit samples, which are written before the frame is
  // cut.
  uint8_t* scratch = VxSafeAlloc(2 * window);
  if (scratch == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...no scratch block\n", kName);
    return -1;
  }
  const int32_t r = velt_SlideEnrollReadImage(scratch);
  // The slot is written only for a non-negative result, and only its first want bytes; the scratch
  // block is freed on every path after its allocation.
  if (r >= 0) std::memcpy(slot, scratch, static_cast<size_t>(want));
  VxSafeFree(scratch);
  return r;
}

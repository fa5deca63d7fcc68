// Frames already in the library, as the sensor-driven flows take them: the frame a host placed in
// slot 0 of the image-buffer instance, and the frames a slide capture saved in the saved
// sensor-image list (front/vx_image_list.h). Nothing here reads the sensor.
#pragma once

#include <cstdint>

#include "quality/vx_quality.h"

// The intake of slot 0: appends a copy to the rescan list (also when the intake then fails),
// repairs bad pixels in place when badPixBitRef is 2, measures the frame into *info (all five bytes
// 255 first) and, on success, stores quality, area and cond as the last-frame values and copies
// slot 0 into slot 3.
// The measure: the host's image-quality callback when one is registered and its answer stands
// (result not negative and none of quality, area, cond, contrast left at 255), else
// VxGetImageQuality.
// 0; -1 null info or library not initialised (nothing done); -2 the repair failed (slot 3, *info
// and the last-frame values untouched); -5 the measure failed (*info 255, or what the callback
// wrote). The first argument is not read.
int32_t velt_GetImageData(uint8_t* unused, FpSensorImageInfo* info);

// Prunes the saved sensor-image list to its usable frames: leading frames of area 0, frames that
// correlate with their predecessor above slideScale (the finger did not move; a failed comparison
// counts the same) and trailing frames whose area is not strictly above enrollAreaThr are deleted.
// Measures use the chip's quality routine over the settings' image size.
// The number of frames left (1..255); -1 when none is left (the list is then empty), or, with the
// list unchanged, when the library is not initialised, the work frame cannot be had, the saved
// frames are smaller than the configured frame or a measure fails.
int32_t velt_GetSlideEnrollImageCnt();

// The same pruning for a slide enrollment variant: its lines name func, every frame dropped and
// each scan's outcome are logged, and the count after the deletion uses countText (func, frames
// left, index; null: the entry point's "4...get_img_num" line).
int32_t VxPruneSlideRun(const char* func, const char* countText = nullptr);

// Sum of the cols x rows bytes (configuration record, at most a slot) of a slot-sized frame; 0 for
// a null frame or an uninitialised library.
uint32_t velt_GetImagePixel(const uint8_t* frame);

// Writes the dumpIndex of every saved sensor image in list order into out (one byte per frame; an
// empty list writes 0 into out[0]) and returns the count; 0 for a null out.
uint8_t velt_GetDumpImageIndex(uint8_t* out);

// Bytes of a frame copy between slots: cols x rows of the configuration record, never more than a
// slot holds; 0 before the library is initialised.
uint32_t VxSlotCopyBytes();

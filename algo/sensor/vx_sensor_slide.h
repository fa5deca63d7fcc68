// Slide captures (the saved list is the front end's saved sensor-image list: velt_SaveImage copies
// sensor_cols x sensor_rows bytes, velt_DestroyImage empties it). While a finger slides over the sensor, one touch
// yields a run of frames. A slide reader reads the run frame by frame, keeps frames in the saved sensor-image list and
// stops after its budget or after too many frames in a row without a finger pattern (centre-block variance below
// stdDevThr, taken over sensor_cols x sensor_rows).
//
// The nine readers are one engine driven by a table (see vx_sensor_slide.cpp): where the frame
// comes from, the budget (getImageCnt for enroll readers, rescanCnt for verify readers), whether
// the list is emptied first, whether the readStart/readBase/readEnd hooks are called, which frames
// are kept, the stop rule (3 useless in a row; uselessLimit for the enroll readers that save every
// frame, which save first and then count, so a limit of 0 stops at the first useless frame after
// saving it) and the reaction to a failed read.
//
// A failed read is never saved: the readers that stop at a failure return -1 at once (no readEnd);
// the others count it as a useless frame and go on. A capture whose reads all failed returns the
// last failure; one with a successful read returns 0; a budget of 0 returns 0.
//
// Buffers: every reader reads into the caller's image, which must hold what the frame reader
// writes: image_length bytes for chip type 4 (2 x sensor_cols x sensor_rows with 16-bit samples),
// sensor_cols x sensor_rows for the imageRead readers. Chip type 4 frames are cut to image_cols x
// image_rows (as BitConventer does) after the usefulness test and before they are saved or
// returned; the saved node keeps the window size, the cut image at its start.
#pragma once

#include <cstdint>

int32_t fw6128_SlideEnrollReadImage(uint8_t* image);
int32_t fw6128_SlideVerifyReadImage(uint8_t* image);
int32_t fw6131_SlideEnrollReadImage(uint8_t* image);
int32_t fw6131_SlideVerifyReadImage(uint8_t* image);
int32_t fw6122_SlideEnrollReadImage(uint8_t* image);
int32_t fw6122_SlideVerifyReadImage(uint8_t* image);
int32_t fw6151_SlideEnrollReadImage(uint8_t* image);
int32_t fw6151_SlideVerifyReadImage(uint8_t* image);
int32_t fw6113_SlideEnrollReadImage(uint8_t* image);

// By chip type: 4, 6, 8, 9 and 10 their verify reader; any other chip type one frame through
// velt_fp_sensor_read_image (not saved).
int32_t velt_SlideVerifyReadImage(uint8_t* image);
// By chip type: 4, 6, 8, 9 and 10 their enroll reader; any other chip type one frame through
// velt_fp_sensor_read_image.
int32_t velt_SlideEnrollReadImage(uint8_t* frame);
// frame null: 255; mode 2 velt_SlideEnrollReadImage, mode 3 velt_SlideVerifyReadImage; other
// modes 0 with nothing read. frame must hold what the chosen reader writes (see above).
int32_t velt_GetFpImage(uint8_t mode, uint8_t* frame);

// The capture into a frame slot of cols x rows bytes (the configured image size): the reader
// velt_SlideEnrollReadImage chooses reads into a scratch block of the size the read needs, then
// cols x rows bytes of its frame are copied into slot. -1 before anything is read when slot is
// null, when the frame the configuration delivers (image_cols x image_rows for chip type 4,
// otherwise the 8-bit read window) differs from cols x rows, or when the scratch block cannot be
// had; otherwise the reader's result (the slot is written only when it is not negative).
int32_t VxSlideEnrollCaptureToSlot(uint8_t* slot, uint8_t cols, uint8_t rows);

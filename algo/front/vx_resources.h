// The library's life cycle and its image buffers.
//
// velt_SensorResourceCreate makes the sensor instances and the configuration record with their
// defaults; the setters configure; velt_InitFpAlg makes the image buffers, the template store and
// the classifiers; velt_SensorResourceDestroy frees whatever exists. Frames are cols x rows of the
// settings' image size (gAlgInfor), the size every stage works at.
#pragma once

#include <cstdint>

#include "state/vx_template.h"

// The image-buffer instance: the frame size and eight frames of that size.
struct VxFpImageBuf {
  uint32_t size;
  uint8_t* g_fpImageBuf;           // the working frame
  uint8_t* g_fpImageBufBeforeSpa;  // before the smoothing step
  uint8_t* g_fpImageBufAfterSpa;   // after it
  uint8_t* g_fpImageBufAlg;        // the frame the algorithm stages read
  uint8_t* g_lastImageBuf;
  uint8_t* g_forceEnrollBuf;  // kept for a forced enrollment
  uint8_t* g_fpImageBufReserve1;
  uint8_t* g_fpImageBufReserve2;
};

extern VxFpImageBuf* g_fp_image_buf;
// The frame info buffer (sensor/vx_frame_info.h): slide frame count * 16 + 5 bytes after
// velt_InitFpAlg, zero-filled; imageInfoBufSize is its size as allocated (0 while there is none).
// The count can change after the allocation: users bound every access by imageInfoBufSize.
extern uint8_t* imageInfoBuf;
extern uint32_t imageInfoBufSize;
// The first extraction of the last image-based identification.
extern ST_SubTemplate* gTemplateBackup;

// 0, or 255 when an instance cannot be made (error lines name it). A second create replaces every
// instance, so the library is back at its defaults.
int32_t velt_SensorResourceCreate();
// Frees every instance, buffer and the template store; clears the update flag. Safe at any point.
int32_t velt_SensorResourceDestroy();
// 0, or -1 (logged) when a buffer, the store or the classifiers cannot be set up; what was made
// stays until velt_SensorResourceDestroy. Also -1, before anything is made, on a processor that
// lacks an instruction set the build assumes (the error line names it): the entry points then
// refuse as before any initialisation.
int32_t velt_InitFpAlg();

// The instance with its eight frames, or null (nothing left allocated, logged).
VxFpImageBuf* velt_CreateVeltImgeBufInstance();
void velt_FreeVeltImgeBufInstance();

// True when the image buffers, the configuration record and the template store exist; else logs
// "<func>...library not initialised" at error level. Every entry point that needs them asks first.
bool VxLibraryReady(const char* func);

// Empties the enroll, image-template and rescan lists and the finger's identify statistics, then
// deletes the finger's template (VxDelTpl). -1 for an id above 4 or an uninitialised library.
int32_t velt_DelFinger(uint8_t fingerId);

// Frame copies: 0, or -1 for a null frame, a length of 0 or above the frame size, or a library
// that is not initialised (nothing copied).
int32_t velt_CopyFrameToImageBuf(const uint8_t* frame, uint16_t length);
// Rows of width bytes taken every stride bytes; -1 (nothing copied) for a stride more than 3 bytes
// wider than the width, a frame above the frame size or any size of 0.
int32_t velt_CopyFrameToImageBufStride(const uint8_t* frame, uint16_t width, uint16_t height, uint16_t stride);
int32_t velt_CopyFrameToAlgBuf(const uint8_t* frame, uint16_t length);
// which 0: the frame before smoothing, 1 after it; length bytes, at most the frame size. 0, or -1
// (nothing copied) for a null buffer, a longer length or an uninitialised library.
int32_t velt_GetFpSpaImageBuff(uint8_t* buffer, uint16_t length, uint8_t which);

// The library's image lists: rescan frames (g_imageRescan, numbered from 0), enroll frames
// (g_enrollImage, from 1), image templates (tplNodeList, never appended to by the library) and
// saved sensor images (g_imageSave, from 1, each with a dumpIndex that is never renumbered).
//
// A node's number is the tail's + 1 (a byte: it wraps after 255); a lookup by index finds the
// first node with that number and skips nodes whose frame could not be allocated. Frames are
// cols x rows of the settings' image size (saved sensor images: the SPI instance's read window).
// Copies out refuse a length above the node's frame (error line, nothing copied). Frames are
// zeroed before they are freed.
#pragma once

#include <cstdint>

struct VxImageNode {
  VxImageNode* pNext;
  uint8_t* imageRescanBuf;  // null when the frame could not be allocated
  uint8_t currentCnt;
  uint8_t isValid;     // 1 saved, 0 invalidated
  uint8_t dumpIndex;   // saved-image list only
  uint32_t frameSize;  // bytes of imageRescanBuf
};
static_assert(sizeof(VxImageNode) == 24);

struct VxImageTplNode {
  VxImageTplNode* pNext;
  uint8_t* tplBuf;
  uint32_t len;
  uint8_t currentCnt;
  uint8_t isValid;
};
static_assert(sizeof(VxImageTplNode) == 24);

extern VxImageNode* g_imageRescan;
extern VxImageNode* g_enrollImage;
extern VxImageTplNode* tplNodeList;
extern VxImageNode* g_imageSave;

// ---- rescan ------------------------------------------------------------------------------------
void velt_SaveRescanImage(const uint8_t* frame);
void velt_DestroyRescanImage();
// Copies frame index into buffer and removes it from the list (the others keep their order).
// 0, or -1 for a null buffer, an empty list, a missing index or a length above the frame.
int32_t velt_GetFpImageBuff(uint8_t* buffer, uint16_t length, uint8_t index);
// The same without removing the node.
int32_t velt_GetFpImageBuffOnly(uint8_t* buffer, uint16_t length, uint8_t index);
// The tail's number (frames less one); 255 for an empty list or a null out.
uint8_t velt_GetFpImageNum(uint8_t* out);

// ---- enroll ------------------------------------------------------------------------------------
void velt_SaveEnrollImage(const uint8_t* frame);
int32_t velt_GetEnrollImageBuff(uint8_t* out, uint16_t len, uint8_t index);
int32_t velt_GetEnrollImageBuffOnly(uint8_t* out, uint16_t len, uint8_t index);
void velt_SetEnrollImageInvalid(uint8_t index);
void velt_DeleteInvalidEnrollImage();
uint8_t velt_GetEnrollImageNum();
void velt_DestroyEnrollImage();

// ---- image templates ---------------------------------------------------------------------------
int32_t velt_GetImageTplBuff(uint8_t* out, uint8_t index);
int32_t velt_GetImageTplBuffOnly(uint8_t* out, uint8_t index);
void velt_SetImageTplInvalid(uint8_t index);
void velt_DeleteInvalidImageTpl();
uint8_t velt_GetImageTplNum();
uint32_t velt_GetImageTplLen(uint8_t index);
void velt_DestroyImageTpl();

// ---- saved sensor images -----------------------------------------------------------------------
void velt_SaveImage(const uint8_t* frame);
int32_t velt_get_sensor_image_buff(uint8_t* out, uint16_t len, uint8_t index);
void velt_delete_sensor_image_buff(uint8_t index);
void velt_set_sensor_image_invalid(uint8_t index);
void velt_delete_invalid_sensor_image();
uint8_t velt_get_sensor_image_num(uint8_t* out);
// Writes every node's dumpIndex in order (out must hold one byte per node, at least one) and
// returns the count; an empty list writes 0 into out[0].
uint8_t velt_get_sensor_image_index(uint8_t* out);
void velt_DestroyImage();

/*
 * Keeps four singly linked lists of frame copies: rescan frames, enroll frames and saved sensor
 * images in VxImageNode lists, and image templates in a VxImageTplNode list. The Buf and Size
 * overloads let one set of templates append, find, copy out, remove, invalidate, compact and
 * destroy either node type. Appending numbers a node from the tail, and lookups match that number.
 * Compaction renumbers the valid survivors from 1, so an index a caller holds only stays good
 * until the next removal or compaction. Removing a node zeroes and frees its frame before the node
 * itself is freed.
 */
#include "front/vx_image_list.h"

#include <cstring>

#include "state/vx_alg_infor.h"
#include "image/vx_alloc.h"
#include "image/vx_log.h"
#include "state/vx_sensor.h"

// List heads; null means an empty list. Removing the head and Destroy rewrite them in place.
VxImageNode* g_imageRescan = nullptr;
VxImageNode* g_enrollImage = nullptr;
VxImageTplNode* tplNodeList = nullptr;
VxImageNode* g_imageSave = nullptr;

namespace {

// These overloads give the templates below the frame buffer and its byte count for either node
// type. That size is what FreeNode zeroes and what CopyOut checks a requested length against.
uint8_t*& Buf(VxImageNode* n) { return n->imageRescanBuf; }
uint8_t*& Buf(VxImageTplNode* n) { return n->tplBuf; }
uint32_t Size(const VxImageNode* n) { return n->frameSize; }
uint32_t Size(const VxImageTplNode* n) { return n->len; }

template <class Node>
void FreeNode(Node* n) {
  // A node whose frame could not be allocated has a null buffer, so only the node itself is freed.
  if (Buf(n) != nullptr) {
    std::memset(Buf(n), 0, Size(n));
    VxSafeFree(Buf(n));
  }
  VxSafeFree(n);
}

// Returns the last node, or null for an empty list. Every append walks the whole list to reach it.
template <class Node>
Node* Tail(Node* head) {
  while (head != nullptr && head->pNext != nullptr) head = head->pNext;
  return head;
}

// Appends a copy of size bytes of frame; first number firstCnt. The node, or null when it could
// not be allocated (the list unchanged).
VxImageNode* Append(VxImageNode*& head, const uint8_t* frame, uint32_t size, uint8_t firstCnt) {
  auto* node = reinterpret_cast<VxImageNode*>(VxSafeAlloc(static_cast<int32_t>(sizeof(VxImageNode))));
  if (node == nullptr) return nullptr;
  // A refused frame block still leaves the node in the list with a null buffer. Its number is
  // therefore taken, and lookups of that number fail.
  node->imageRescanBuf = VxSafeAlloc(static_cast<int32_t>(size));
  if (node->imageRescanBuf != nullptr) {
    std::memcpy(node->imageRescanBuf, frame, size);
    node->frameSize = size;
  }
  node->isValid = 1;
  VxImageNode* tail = Tail(head);
  // Numbers wrap as a byte: a tail numbered 255 gives the new node 0. Rescan nodes start at 0, the
  // other lists at 1, and dumpIndex always starts at 1.
  node->currentCnt = tail != nullptr ? static_cast<uint8_t>(tail->currentCnt + 1) : firstCnt;
  node->dumpIndex = tail != nullptr ? static_cast<uint8_t>(tail->dumpIndex + 1) : 1;
  if (tail != nullptr) {
    tail->pNext = node;
  } else {
    head = node;
  }
  return node;
}

// The first node numbered index whose buffer exists; logs for an empty list.
template <class Node>
Node* Find(Node* head, uint8_t index, const char* func) {
  if (head == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...list is empty!\n", func);
    return nullptr;
  }
  // The walk stops at the first node with the number. If that node's buffer is null, a later node
  // with the same number is never reached.
  for (Node* n = head; n != nullptr; n = n->pNext)
    if (n->currentCnt == index) return Buf(n) != nullptr ? n : nullptr;
  return nullptr;
}

template <class Node>
void Remove(Node*& head, Node* node) {
  if (head == node) {
    head = node->pNext;
  } else {
    Node* prev = head;
    while (prev != nullptr && prev->pNext != node) prev = prev->pNext;
    // When the node is not in the list, nothing is unlinked or freed.
    if (prev == nullptr) return;
    prev->pNext = node->pNext;
  }
  FreeNode(node);
}

// Copies len bytes of node index into out: 0, or -1 (nothing copied).
template <class Node>
int32_t CopyOut(Node* head, uint8_t* out, uint32_t len, uint8_t index, const char* func, Node** found) {
  Node* n = Find(head, index, func);
  if (n == nullptr || out == nullptr) return -1;
  // A request longer than the stored frame is refused whole rather than cut short.
  if (len > Size(n)) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...len(= %d) > frame size(= %d), ret = -1\n", func, len, Size(n));
    return -1;
  }
  std::memcpy(out, Buf(n), len);
  // found is set only on success; CopyOutAndRemove relies on this to remove only a node that was
  // actually copied.
  if (found != nullptr) *found = n;
  return 0;
}

template <class Node>
int32_t CopyOutAndRemove(Node*& head, uint8_t* out, uint32_t len, uint8_t index, const char* func) {
  Node* n = nullptr;
  const int32_t ret = CopyOut(head, out, len, index, func, &n);
  // The other nodes keep their numbers, so a removal from the middle leaves a gap in the
  // numbering.
  if (ret == 0) Remove(head, n);
  return ret;
}

template <class Node>
void Invalidate(Node* head, uint8_t index, const char* func) {
  // This only marks the node. It stays in the list and keeps its number until DeleteInvalid runs.
  if (Node* n = Find(head, index, func)) n->isValid = 0;
}

template <class Node>
void DeleteInvalid(Node*& head) {
  // Survivors are renumbered 1, 2, ... in list order, whatever number the list started from. For
  // example, with nodes 1, 2, 3 and node 2 invalid, the old 3 becomes 2. dumpIndex is not touched.
  uint8_t counter = 1;
  Node* prev = nullptr;
  Node* n = head;
  while (n != nullptr) {
    Node* next = n->pNext;
    if (n->isValid != 0) {
      n->currentCnt = counter++;
      prev = n;
    } else {
      if (prev == nullptr) {
        head = next;
      } else {
        prev->pNext = next;
      }
      FreeNode(n);
    }
    n = next;
  }
}

template <class Node>
uint8_t TailCnt(Node* head, const char* what) {
  // Returns the tail's number, not a node count. The two differ after a removal from the middle or
  // after a wrap.
  if (head == nullptr) {
    VX_LOG(VX_LOG_DETAIL, "veltrix-lib:NO %s\n", what);
    return 0;
  }
  return Tail(head)->currentCnt;
}

template <class Node>
void Destroy(Node*& head, const char* func) {
  if (head == nullptr) {
    VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...list is empty!\n", func);
    return;
  }
  // On return the head is null, so the list can be filled again.
  while (head != nullptr) {
    Node* next = head->pNext;
    FreeNode(head);
    head = next;
  }
}

// The byte size of every rescan and enroll frame: columns times rows of the settings record.
uint32_t FrameSize() { return gAlgInfor.imageCols * gAlgInfor.imageRows; }

void SaveFrame(VxImageNode*& head, const uint8_t* frame, uint32_t size, uint8_t firstCnt, const char* func,
               const char* nullFormat) {
  if (frame == nullptr) {
    VX_LOG(VX_LOG_ERROR, nullFormat, func);
    return;
  }
  // Append's null result is ignored, so a refused node leaves the list unchanged without a log
  // line.
  Append(head, frame, size, firstCnt);
}

}  // namespace

// ---- rescan ------------------------------------------------------------------------------------

void velt_SaveRescanImage(const uint8_t* frame) {
  SaveFrame(g_imageRescan, frame, FrameSize(), 0, __func__, "veltrix-lib:%s...buf = NULL\n");
}
void velt_DestroyRescanImage() { Destroy(g_imageRescan, __func__); }

int32_t velt_GetFpImageBuff(uint8_t* buffer, uint16_t length, uint8_t index) {
  VX_LOG(VX_LOG_DETAIL, "veltrix-lib:velt_GetFpImageBuff...g_imageRescan = %p, index = %d\n",
         static_cast<void*>(g_imageRescan), index);
  // The index is the node's number. The rest of the list keeps its numbers.
  return CopyOutAndRemove(g_imageRescan, buffer, length, index, __func__);
}

int32_t velt_GetFpImageBuffOnly(uint8_t* buffer, uint16_t length, uint8_t index) {
  return CopyOut<VxImageNode>(g_imageRescan, buffer, length, index, __func__, nullptr);
}

uint8_t velt_GetFpImageNum(uint8_t* out) {
  if (out == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:velt_GetFpImageNum......input error\n");
    return 255;
  }
  if (g_imageRescan == nullptr) {
    VX_LOG(VX_LOG_DETAIL, "veltrix-lib:velt_GetFpImageNum......NO rescan image!\n");
    *out = 255;
    return 255;
  }
  *out = Tail(g_imageRescan)->currentCnt;
  // A tail that happens to carry number 255 returns the same value as an empty list.
  return *out;
}

// ---- enroll ------------------------------------------------------------------------------------

void velt_SaveEnrollImage(const uint8_t* frame) {
  SaveFrame(g_enrollImage, frame, FrameSize(), 1, __func__, "veltrix-lib:%s...buf = NULL\n");
}
int32_t velt_GetEnrollImageBuff(uint8_t* out, uint16_t len, uint8_t index) {
  return CopyOutAndRemove(g_enrollImage, out, len, index, __func__);
}
int32_t velt_GetEnrollImageBuffOnly(uint8_t* out, uint16_t len, uint8_t index) {
  return CopyOut<VxImageNode>(g_enrollImage, out, len, index, __func__, nullptr);
}
void velt_SetEnrollImageInvalid(uint8_t index) { Invalidate(g_enrollImage, index, __func__); }
void velt_DeleteInvalidEnrollImage() { DeleteInvalid(g_enrollImage); }
uint8_t velt_GetEnrollImageNum() { return TailCnt(g_enrollImage, "enroll image"); }
void velt_DestroyEnrollImage() { Destroy(g_enrollImage, __func__); }

// ---- image templates ---------------------------------------------------------------------------

int32_t velt_GetImageTplBuff(uint8_t* out, uint8_t index) {
  VxImageTplNode* n = Find(tplNodeList, index, __func__);
  if (n == nullptr) return -1;
  // The length comes from the node itself, so the whole template is copied, and out must hold
  // velt_GetImageTplLen(index) bytes. The lookup runs twice: once here to learn the length and
  // once inside the copy.
  return CopyOutAndRemove(tplNodeList, out, n->len, index, __func__);
}
int32_t velt_GetImageTplBuffOnly(uint8_t* out, uint8_t index) {
  VxImageTplNode* n = Find(tplNodeList, index, __func__);
  if (n == nullptr) return -1;
  return CopyOut<VxImageTplNode>(tplNodeList, out, n->len, index, __func__, nullptr);
}
void velt_SetImageTplInvalid(uint8_t index) { Invalidate(tplNodeList, index, __func__); }
void velt_DeleteInvalidImageTpl() { DeleteInvalid(tplNodeList); }
uint8_t velt_GetImageTplNum() { return TailCnt(tplNodeList, "image tpls"); }
uint32_t velt_GetImageTplLen(uint8_t index) {
  // Returns 0 both for a missing number and for a node whose buffer is null.
  for (VxImageTplNode* n = tplNodeList; n != nullptr; n = n->pNext)
    if (n->currentCnt == index) return n->tplBuf != nullptr ? n->len : 0;
  return 0;
}
void velt_DestroyImageTpl() { Destroy(tplNodeList, __func__); }

// ---- saved sensor images -----------------------------------------------------------------------

void velt_SaveImage(const uint8_t* frame) {
  if (g_vxSpiObj == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...spi instance = NULL\n", __func__);
    return;
  }
  // Saved sensor images take their size from the SPI instance's read window, not from the settings
  // record.
  const uint32_t size = static_cast<uint32_t>(g_vxSpiObj->sensor_cols) * g_vxSpiObj->sensor_rows;
  SaveFrame(g_imageSave, frame, size, 1, __func__, "veltrix-lib:%s......buf = NULL\n");
}
int32_t velt_get_sensor_image_buff(uint8_t* out, uint16_t len, uint8_t index) {
  return CopyOut<VxImageNode>(g_imageSave, out, len, index, __func__, nullptr);
}
void velt_delete_sensor_image_buff(uint8_t index) {
  // Unlike Find, this removes the first node with the number even when its frame is null. Later
  // nodes keep their numbers.
  for (VxImageNode* n = g_imageSave; n != nullptr; n = n->pNext) {
    if (n->currentCnt == index) {
      Remove(g_imageSave, n);
      return;
    }
  }
}
void velt_set_sensor_image_invalid(uint8_t index) { Invalidate(g_imageSave, index, __func__); }
void velt_delete_invalid_sensor_image() { DeleteInvalid(g_imageSave); }
uint8_t velt_get_sensor_image_num(uint8_t* out) {
  const uint8_t n = TailCnt(g_imageSave, "sensor image");
  if (out != nullptr) *out = n;
  return n;
}
uint8_t velt_get_sensor_image_index(uint8_t* out) {
  if (out == nullptr) return 0;
  uint8_t count = 0;
  out[0] = 0;
  // count is a byte, so it wraps after 255 nodes.
  for (VxImageNode* n = g_imageSave; n != nullptr; n = n->pNext) out[count++] = n->dumpIndex;
  return count;
}
void velt_DestroyImage() { Destroy(g_imageSave, __func__); }

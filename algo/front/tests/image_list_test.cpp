// The image lists: numbering, lookups, invalidation, deletion and the rescan read-backs.
#include <gtest/gtest.h>

#include <vector>

#include "front/vx_image_list.h"
#include "front/vx_resources.h"
#include "front/vx_template_store.h"
#include "match/vx_sub_template.h"
#include "image/vx_test_hooks.h"
#include "sensor/vx_identify_opt.h"
#include "state/vx_sensor.h"
#include "test_support/vx_front_fixture.h"

namespace image_list_test {

constexpr uint32_t kFrame = 96 * 96;  // the settings' image size at load

// A frame whose every byte is v.
std::vector<uint8_t> Frame(uint8_t v, uint32_t size = kFrame) { return std::vector<uint8_t>(size, v); }

// A list's numbers from head to tail, read from each node's currentCnt.
template <class Node>
std::vector<int> Numbers(Node* head) {
  std::vector<int> out;
  for (Node* n = head; n != nullptr; n = n->pNext) out.push_back(n->currentCnt);
  return out;
}

// Each test frame has every byte equal, so a node's first byte names the frame it holds after
// renumbering.
std::vector<int> FirstBytes(VxImageNode* head) {
  std::vector<int> out;
  for (VxImageNode* n = head; n != nullptr; n = n->pNext) out.push_back(n->imageRescanBuf[0]);
  return out;
}

using ImageListTest = vxtest::FrontTest;

// Rescan nodes are numbered from 0, enroll and saved nodes from 1. The rescan count read-back
// gives the highest number, 2, both as its result and through num.
TEST_F(ImageListTest, RescanNumbersFromZeroEnrollAndSavedFromOne) {
  for (uint8_t v : {10, 11, 12}) {
    velt_SaveRescanImage(Frame(v).data());
    velt_SaveEnrollImage(Frame(v).data());
    velt_SaveImage(Frame(v).data());
  }
  EXPECT_EQ(Numbers(g_imageRescan), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(Numbers(g_enrollImage), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(Numbers(g_imageSave), (std::vector<int>{1, 2, 3}));
  uint8_t num = 0;
  EXPECT_EQ(velt_GetFpImageNum(&num), 2);
  EXPECT_EQ(num, 2);
  EXPECT_EQ(velt_GetEnrollImageNum(), 3);
  velt_DestroyRescanImage();
  velt_DestroyEnrollImage();
  velt_DestroyImage();
  EXPECT_EQ(g_imageRescan, nullptr);
}

// After deletion the numbers close up to 1, 2, 3, while the index read-back still gives the
// numbers the frames were saved under, 1, 3, 4.
TEST_F(ImageListTest, InvalidateAndDeleteRenumbersButKeepsDumpIndex) {
  for (uint8_t v : {1, 2, 3, 4}) velt_SaveImage(Frame(v).data());
  velt_set_sensor_image_invalid(2);
  velt_delete_invalid_sensor_image();
  EXPECT_EQ(Numbers(g_imageSave), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(FirstBytes(g_imageSave), (std::vector<int>{1, 3, 4}));
  uint8_t index[4] = {};
  EXPECT_EQ(velt_get_sensor_image_index(index), 3);
  EXPECT_EQ(std::vector<int>(index, index + 3), (std::vector<int>{1, 3, 4}));

  // Invalid nodes at the head and the tail go too.
  for (uint8_t v : {5, 6, 7, 8}) velt_SaveEnrollImage(Frame(v).data());
  velt_SetEnrollImageInvalid(1);
  velt_SetEnrollImageInvalid(4);
  velt_DeleteInvalidEnrollImage();
  EXPECT_EQ(Numbers(g_enrollImage), (std::vector<int>{1, 2}));
  EXPECT_EQ(FirstBytes(g_enrollImage), (std::vector<int>{6, 7}));
  velt_DestroyEnrollImage();
  velt_DestroyImage();
}

// GetEnrollImageBuff copies the frame and removes the node; the BuffOnly form copies it and keeps
// the node.
TEST_F(ImageListTest, TakingANodeOutLeavesTheOthersAndTheTailNumber) {
  for (uint8_t v : {1, 2, 3}) velt_SaveEnrollImage(Frame(v).data());
  std::vector<uint8_t> out(kFrame);
  EXPECT_EQ(velt_GetEnrollImageBuff(out.data(), kFrame, 2), 0);
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(FirstBytes(g_enrollImage), (std::vector<int>{1, 3}));
  EXPECT_EQ(velt_GetEnrollImageBuff(out.data(), kFrame, 1), 0);
  EXPECT_EQ(velt_GetEnrollImageNum(), 3);  // the tail's number, not a count
  EXPECT_EQ(velt_GetEnrollImageBuffOnly(out.data(), kFrame, 3), 0);
  EXPECT_EQ(Numbers(g_enrollImage), (std::vector<int>{3}));
  // A length above the frame is refused and nothing is copied.
  out[0] = 0;
  EXPECT_EQ(velt_GetEnrollImageBuffOnly(out.data(), kFrame + 1, 3), -1);
  EXPECT_EQ(out[0], 0);
  velt_DestroyEnrollImage();
}

// BuffOnly keeps the rescan node, while GetFpImageBuff removes it and leaves the others' numbers.
// An oversize length or a missing number is refused with no change.
TEST_F(ImageListTest, RescanReadBack) {
  for (uint8_t v : {20, 21, 22}) velt_SaveRescanImage(Frame(v).data());
  std::vector<uint8_t> out(kFrame);
  EXPECT_EQ(velt_GetFpImageBuffOnly(out.data(), kFrame, 2), 0);
  EXPECT_EQ(out[kFrame - 1], 22);
  EXPECT_EQ(velt_GetFpImageBuff(out.data(), kFrame, 1), 0);
  EXPECT_EQ(out[0], 21);
  EXPECT_EQ(Numbers(g_imageRescan), (std::vector<int>{0, 2}));
  EXPECT_EQ(velt_GetFpImageBuff(out.data(), kFrame + 1, 0), -1);
  EXPECT_EQ(velt_GetFpImageBuff(out.data(), kFrame, 7), -1);
  EXPECT_EQ(Numbers(g_imageRescan), (std::vector<int>{0, 2}));
  // A null out or an empty list gives 255, and num is set to 255 when it is given.
  EXPECT_EQ(velt_GetFpImageNum(nullptr), 255);
  velt_DestroyRescanImage();
  uint8_t num = 0;
  EXPECT_EQ(velt_GetFpImageNum(&num), 255);
  EXPECT_EQ(num, 255);
}

// Failing the second allocation of a save, the frame copy, still appends a node numbered 2. That
// node cannot be read back or marked invalid.
TEST_F(ImageListTest, ANodeWithoutItsFrameIsSkipped) {
  velt_SaveEnrollImage(Frame(1).data());
  VxTestFailNthAlloc(2);  // the frame copy of the second node
  velt_SaveEnrollImage(Frame(2).data());
  VxTestFailNthAlloc(0);
  velt_SaveEnrollImage(Frame(3).data());
  EXPECT_EQ(Numbers(g_enrollImage), (std::vector<int>{1, 2, 3}));
  std::vector<uint8_t> out(kFrame, 0);
  EXPECT_EQ(velt_GetEnrollImageBuffOnly(out.data(), kFrame, 2), -1);
  velt_SetEnrollImageInvalid(2);
  EXPECT_EQ(g_enrollImage->pNext->isValid, 1);
  VxTestFailNthAlloc(1);  // the node itself: not appended
  velt_SaveEnrollImage(Frame(4).data());
  VxTestFailNthAlloc(0);
  // The failed node allocation appended nothing, so the tail number stays 3.
  EXPECT_EQ(velt_GetEnrollImageNum(), 3);
  velt_DestroyEnrollImage();
}

// On empty lists the read-backs answer -1 or 0, and the deletes and destroys do nothing. out
// starts with 9, so a 0 there afterwards shows a read-back wrote the empty count.
TEST_F(ImageListTest, EmptyListsAnswerWithoutEffect) {
  uint8_t out[8] = {9};
  EXPECT_EQ(velt_GetEnrollImageBuff(out, 8, 1), -1);
  EXPECT_EQ(velt_GetEnrollImageNum(), 0);
  EXPECT_EQ(velt_GetImageTplBuff(out, 1), -1);
  EXPECT_EQ(velt_GetImageTplBuffOnly(out, 1), -1);
  EXPECT_EQ(velt_GetImageTplNum(), 0);
  EXPECT_EQ(velt_GetImageTplLen(1), 0u);
  EXPECT_EQ(velt_get_sensor_image_num(out), 0);
  EXPECT_EQ(velt_get_sensor_image_index(out), 0);
  EXPECT_EQ(out[0], 0);
  velt_SetEnrollImageInvalid(1);
  velt_DeleteInvalidEnrollImage();
  velt_DeleteInvalidImageTpl();
  velt_delete_sensor_image_buff(1);
  velt_DestroyEnrollImage();
  velt_DestroyImageTpl();
  velt_DestroyImage();
  // A null frame appends no node.
  velt_SaveEnrollImage(nullptr);
  EXPECT_EQ(g_enrollImage, nullptr);
}

// DelFinger(1) empties the rescan and enroll lists and clears finger 1's scores and samples. It
// keeps the saved images and finger 2's scores.
TEST_F(ImageListTest, DestroyAndDeleteFingerEmptyTheLists) {
  ASSERT_EQ(velt_InitFpAlg(), 0);
  velt_SaveRescanImage(Frame(1).data());
  velt_SaveEnrollImage(Frame(1).data());
  velt_SaveImage(Frame(1).data());
  g_vxIdentifyStat.fingerScore[1][0] = 40;
  g_vxIdentifyStat.fingerScore[2][0] = 41;
  gEnrolledTemplate[1]->currentSubtemplatesNum = 2;
  EXPECT_EQ(velt_DelFinger(1), 0);
  EXPECT_EQ(g_imageRescan, nullptr);
  EXPECT_EQ(g_enrollImage, nullptr);
  EXPECT_NE(g_imageSave, nullptr);
  EXPECT_EQ(g_vxIdentifyStat.fingerScore[1][0], 0);
  EXPECT_EQ(g_vxIdentifyStat.fingerScore[2][0], 41);
  EXPECT_EQ(gEnrolledTemplate[1]->currentSubtemplatesNum, 0);
  velt_SaveEnrollImage(Frame(1).data());
  // An id of 5 answers -1, yet the enroll list is still emptied.
  EXPECT_EQ(velt_DelFinger(5), -1);
  EXPECT_EQ(g_enrollImage, nullptr);
  // Destroy takes the saved images with it (the fixture's case-end check counts the blocks).
  velt_SensorResourceDestroy();
  EXPECT_EQ(g_imageSave, nullptr);
  // The identify statistics are global, so they are reset for the next case.
  g_vxIdentifyStat = VxIdentifyStat{};
}

// Without InitFpAlg, DelFinger answers -1 and logs the refusal, but still empties the enroll list.
TEST_F(ImageListTest, DeleteFingerBeforeInitAnswersMinusOne) {
  velt_SaveEnrollImage(Frame(1).data());
  log_.Clear();
  EXPECT_EQ(velt_DelFinger(0), -1);
  EXPECT_EQ(g_enrollImage, nullptr);
  bool refused = false;
  for (const std::string& t : LogTexts()) refused |= t.find("library not initialised") != std::string::npos;
  EXPECT_TRUE(refused);
}

}  // namespace image_list_test

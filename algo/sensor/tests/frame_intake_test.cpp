// The intake of the host's frame, the pruning of saved slide frames and the frame info buffer, on
// the library as the host engine adapter configures it, with windows of real prints.
#include <gtest/gtest.h>

#include <cstring>

#include "sensor/tests/flow_rig.h"
#include "state/vx_alg_infor.h"
#include "front/vx_config.h"
#include "front/vx_enroll_results.h"
#include "front/vx_image_list.h"
#include "quality/vx_quality_wrappers.h"
#include "front/vx_resources.h"
#include "front/vx_setters.h"
#include "image/vx_test_hooks.h"
#include "quality/vx_quality_variants.h"
#include "sensor/vx_frame_info.h"
#include "sensor/vx_frame_intake.h"

namespace frame_intake_test {

using namespace sensortest;

namespace {

std::vector<Frame> ListFrames(const VxImageNode* head) {
  std::vector<Frame> out;
  for (const VxImageNode* n = head; n != nullptr; n = n->pNext)
    out.emplace_back(n->imageRescanBuf, n->imageRescanBuf + n->frameSize);
  return out;
}

FpSensorImageInfo Measured(const Frame& frame) {
  FpSensorImageInfo info{};
  EXPECT_EQ(VxGetImageQuality(frame.data(), &info), 0);
  return info;
}

uint8_t SavedArea(const Frame& frame) {
  FpSensorImageInfo info{};
  EXPECT_EQ(VxImgQualityDispatch(frame.data(), static_cast<uint16_t>(gAlgInfor.imageCols),
                                 static_cast<uint16_t>(gAlgInfor.imageRows), &info.area, &info.quality, &info.cond,
                                 &info.contrast, nullptr),
            0);
  return info.area;
}

bool SameInfo(const FpSensorImageInfo& a, const FpSensorImageInfo& b) {
  return a.quality == b.quality && a.area == b.area && a.cond == b.cond && a.contrast == b.contrast;
}

class FrameIntake : public FlowTest {
 protected:
  void SetUp() override {
    FlowTest::SetUp();
    ASSERT_EQ(Configure(96, 96), 0);
    frame_ = Window("101_1", 100, 90, 96, 96);
  }
  Frame frame_;
};

// The callback counts only when it answers 0 or more and fills all four values; otherwise the
// library measures the frame itself. Either way the values become the last-frame values.
TEST_F(FrameIntake, QualityCallbackCountsOnlyWhenItsAnswerStands) {
  const FpSensorImageInfo measured = Measured(frame_);
  ASSERT_FALSE(SameInfo(measured, FpSensorImageInfo{61, 72, 43, 34, 0}));
  struct Case {
    const char* name;
    QualityAnswer answer;
    bool stands;
  };
  const Case cases[] = {
      {"answer 0, all filled", {0, 61, 72, 43, 34}, true}, {"positive answer", {3, 61, 72, 43, 34}, true},
      {"quality left 255", {0, 255, 72, 43, 34}, false},   {"area left 255", {0, 61, 255, 43, 34}, false},
      {"cond left 255", {0, 61, 72, 255, 34}, false},      {"contrast left 255", {0, 61, 72, 43, 255}, false},
      {"negative answer", {-1, 61, 72, 43, 34}, false},
  };
  UseQualityHook();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptQuality({c.answer});
    PutFrame(frame_);
    FpSensorImageInfo info{};
    ASSERT_EQ(velt_GetImageData(nullptr, &info), 0);
    EXPECT_EQ(qualityCalls_, 1);
    const FpSensorImageInfo expected =
        c.stands ? FpSensorImageInfo{c.answer.quality, c.answer.area, c.answer.cond, c.answer.contrast, 0} : measured;
    EXPECT_TRUE(SameInfo(info, expected)) << int(info.quality) << " " << int(info.area) << " " << int(info.cond);
    EXPECT_EQ(info.spare, 255);  // no measure writes it
    uint8_t area = 0, quality = 0, cond = 0;
    velt_GetLastAreaQualityCond(&area, &quality, &cond);
    EXPECT_EQ(area, expected.area);
    EXPECT_EQ(quality, expected.quality);
    EXPECT_EQ(cond, expected.cond);
  }
}

// Only badPixBitRef 2 repairs saturated pixels of slot 0 in place; after a successful intake slot
// 3 holds slot 0, and each call leaves one more frame (as placed) in the rescan list.
TEST_F(FrameIntake, RepairsOnlyForBadPixelSettingTwoAndHandsSlotZeroOn) {
  Frame spotted = frame_;
  spotted[50 * 96 + 40] = 255;  // one saturated pixel among ridges
  ASSERT_NE(frame_[50 * 96 + 40], 255);
  velt_DestroyRescanImage();
  size_t calls = 0;
  for (uint8_t setting : {0, 1, 2, 3}) {
    SCOPED_TRACE(setting);
    velt_SetBadPixBitRef(setting);
    PutFrame(spotted);
    FpSensorImageInfo info{};
    ASSERT_EQ(velt_GetImageData(nullptr, &info), 0);
    ++calls;
    const Frame slot0 = Slot(0);
    EXPECT_EQ(Slot(3), slot0);
    if (setting == 2) {
      EXPECT_NE(slot0[50 * 96 + 40], 255);
      EXPECT_TRUE(std::equal(slot0.begin(), slot0.begin() + 50 * 96 + 40, spotted.begin()));
    } else {
      EXPECT_EQ(slot0, spotted);
    }
    const std::vector<Frame> rescan = ListFrames(g_imageRescan);
    ASSERT_EQ(rescan.size(), calls);
    EXPECT_EQ(rescan.back(), spotted);  // saved before the repair
  }
}

// Out of memory at any point: the repair answers -2 and the measure -5; a failed intake leaves
// slot 3 and the last-frame values as they were, but its frame is in the rescan list.
TEST_F(FrameIntake, FailedIntakeKeepsSlotThreeAndLastValuesButSavesTheFrame) {
  velt_SetBadPixBitRef(2);
  const Frame marker(96 * 96, 7);
  std::vector<int32_t> seen;
  velt_DestroyRescanImage();
  vxtest::ForEachAllocFailure([&] {
    velt_ResetLastAreaQualityCond();
    PutFrame(frame_);  // also into slot 3: the marker goes over it
    ASSERT_EQ(velt_CopyFrameToAlgBuf(marker.data(), static_cast<uint16_t>(marker.size())), 0);
    FpSensorImageInfo info{};
    const int32_t ret = velt_GetImageData(nullptr, &info);
    seen.push_back(ret);
    uint8_t area = 1, quality = 1, cond = 1;
    velt_GetLastAreaQualityCond(&area, &quality, &cond);
    const std::vector<Frame> rescan = ListFrames(g_imageRescan);
    velt_DestroyRescanImage();
    if (ret == 0) {
      EXPECT_EQ(Slot(3), Slot(0));
      return;
    }
    EXPECT_TRUE(ret == -2 || ret == -5) << ret;
    EXPECT_EQ(Slot(3), marker);
    EXPECT_EQ(area + quality + cond, 0);
    ASSERT_EQ(rescan.size(), 1u);
    EXPECT_EQ(rescan[0], frame_);
  });
  EXPECT_NE(std::find(seen.begin(), seen.end(), -2), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), -5), seen.end());
}

TEST_F(FrameIntake, NullRecordOrUninitialisedLibraryIsRefusedWithNothingSaved) {
  velt_DestroyRescanImage();
  EXPECT_EQ(velt_GetImageData(nullptr, nullptr), -1);
  EXPECT_EQ(g_imageRescan, nullptr);
  velt_SensorResourceDestroy();
  ASSERT_EQ(velt_SensorResourceCreate(), 0);
  FpSensorImageInfo info{1, 2, 3, 4, 5};
  EXPECT_EQ(velt_GetImageData(nullptr, &info), -1);
  EXPECT_EQ(info.quality, 1);
  EXPECT_EQ(g_imageRescan, nullptr);
}

TEST_F(FrameIntake, PixelSumOfTheConfiguredFrame) {
  Frame f(96 * 96, 2);
  f[0] = 255;
  f.back() = 0;
  EXPECT_EQ(velt_GetImagePixel(f.data()), 2u * (96 * 96 - 2) + 255u);
  EXPECT_EQ(velt_GetImagePixel(nullptr), 0u);
}

// ---- pruning of saved slide frames ---------------------------------------------------------------

class SlidePruning : public FrameIntake {
 protected:
  void Save(const std::vector<Frame>& frames) {
    velt_DestroyImage();
    for (const Frame& f : frames) velt_SaveImage(f.data());
  }
  const Frame blank_ = Frame(96 * 96, 255);
};

TEST_F(SlidePruning, FramesWithoutAreaLeaveNothing) {
  Save({blank_, blank_, blank_});
  EXPECT_EQ(velt_GetSlideEnrollImageCnt(), -1);
  EXPECT_EQ(g_imageSave, nullptr);
  EXPECT_EQ(velt_GetSlideEnrollImageCnt(), -1);  // an empty list
}

// Leading blank frames, frames that did not move and trailing frames without enough area go; the
// rest keep their order and their sequence numbers.
TEST_F(SlidePruning, DropsLeadingStillAndTrailingFrames) {
  const Frame a = Window("101_1", 100, 60, 96, 96);
  const Frame b = Window("101_1", 100, 100, 96, 96);
  const Frame c = Window("101_1", 120, 150, 96, 96);
  const uint8_t thr = static_cast<uint8_t>(gVeltConfigInfo->enrollAreaThr);
  ASSERT_GT(SavedArea(c), thr);
  Frame edge = Window("101_1", 250, 150, 96, 96);  // mostly off the print
  ASSERT_GT(SavedArea(edge), 0);
  ASSERT_LE(SavedArea(edge), thr);
  Save({blank_, a, a, b, c, c, edge});
  EXPECT_EQ(velt_GetSlideEnrollImageCnt(), 3);
  EXPECT_EQ(ListFrames(g_imageSave), (std::vector<Frame>{a, b, c}));
  uint8_t indices[8] = {};
  ASSERT_EQ(velt_GetDumpImageIndex(indices), 3);
  EXPECT_EQ(indices[0], 2);
  EXPECT_EQ(indices[1], 4);
  EXPECT_EQ(indices[2], 5);
}

// The trailing scan keeps the last frame only when its area is strictly above the threshold.
TEST_F(SlidePruning, LastFrameAtTheThresholdIsDropped) {
  const Frame a = Window("101_1", 100, 60, 96, 96);
  const Frame last = Window("101_1", 235, 150, 96, 96);  // partly off the print
  const uint8_t area = SavedArea(last);
  ASSERT_GT(area, 0);
  ASSERT_GT(SavedArea(a), area);
  for (const int delta : {-1, 0}) {
    SCOPED_TRACE(delta);
    gVeltConfigInfo->enrollAreaThr = static_cast<uint16_t>(area + delta);
    Save({a, last});
    const int32_t n = velt_GetSlideEnrollImageCnt();
    if (delta < 0) {
      EXPECT_EQ(n, 2);
    } else {
      EXPECT_EQ(n, 1);
      EXPECT_EQ(ListFrames(g_imageSave), std::vector<Frame>{a});
    }
  }
  velt_DestroyImage();
}

// Out of memory anywhere in the pruning gives -1 with every saved frame still there. (The frames are
// saved before the fault is armed, so ForEachAllocFailure's whole-body runs do not fit here.)
TEST_F(SlidePruning, OutOfMemoryLosesNoFrame) {
  const Frame a = Window("101_1", 100, 60, 96, 96);
  const Frame b = Window("101_1", 120, 150, 96, 96);
  const std::vector<Frame> saved = {blank_, a, b};
  int faulted = 0;
  for (uint32_t k = 1;; ++k) {
    SCOPED_TRACE(k);
    Save(saved);
    VxTestFailNthAlloc(k);
    const int32_t ret = velt_GetSlideEnrollImageCnt();
    const bool fired = VxTestAllocFaultFired();
    VxTestFailNthAlloc(0);
    if (!fired) {
      EXPECT_EQ(ret, 2);
      EXPECT_EQ(ListFrames(g_imageSave), (std::vector<Frame>{a, b}));
      break;
    }
    ++faulted;
    EXPECT_EQ(ret, -1);
    EXPECT_EQ(ListFrames(g_imageSave), saved);
    ASSERT_LT(k, 10000u);
  }
  EXPECT_GT(faulted, 1);  // the work frame and the measures
  velt_DestroyImage();
}

TEST_F(SlidePruning, DumpIndexOfAnEmptyListOrNullOutput) {
  velt_DestroyImage();
  uint8_t out[2] = {9, 9};
  EXPECT_EQ(velt_GetDumpImageIndex(out), 0);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(velt_GetDumpImageIndex(nullptr), 0);
}

// ---- the frame info buffer -----------------------------------------------------------------------

class FrameInfo : public FlowTest {
 protected:
  // The library configured with slide get-image count and rescan count before velt_InitFpAlg.
  void Init(uint8_t slideCnt, uint8_t rescanCnt) {
    ASSERT_EQ(Configure(96, 96), 0);
    velt_SetSlideEnrollGetImageCnt(slideCnt);
    velt_SetImageRescanCnt(rescanCnt);
    ASSERT_EQ(velt_InitFpAlg(), 0);
  }
  std::vector<uint8_t> Bytes() const { return std::vector<uint8_t>(imageInfoBuf, imageInfoBuf + imageInfoBufSize); }
};

// (2, 2) is the count pair the flows were first written for, (2, 3) the host engine adapter's.
TEST_F(FrameInfo, CapacityAndTheBytesClearAndCopyActOn) {
  struct Case {
    uint8_t slideCnt, rescanCnt;
    uint32_t size, used;
  };
  for (const Case& c : {Case{2, 2, 37, 21}, Case{2, 3, 53, 29}, Case{4, 3, 69, 37}}) {
    SCOPED_TRACE(testing::Message() << int(c.slideCnt) << "/" << int(c.rescanCnt));
    Init(c.slideCnt, c.rescanCnt);
    EXPECT_EQ(imageInfoBufSize, c.size);
    EXPECT_EQ(Bytes(), std::vector<uint8_t>(c.size, 0));
    EXPECT_EQ(VxImageInfoBufUsedBytes(), c.used);
    std::memset(imageInfoBuf, 0xAB, imageInfoBufSize);
    std::vector<uint8_t> dst(c.size + 4, 0x11);
    ASSERT_EQ(velt_CopyImageInfoBuf(dst.data()), 0);
    EXPECT_EQ(std::count(dst.begin(), dst.end(), 0xAB), static_cast<long>(c.used));
    EXPECT_EQ(dst[c.used], 0x11);
    ASSERT_EQ(velt_ClearImageInfoBuf(), 0);
    const std::vector<uint8_t> after = Bytes();
    EXPECT_EQ(std::count(after.begin(), after.begin() + c.used, 0), static_cast<long>(c.used));
    EXPECT_EQ(std::count(after.begin() + c.used, after.end(), 0xAB), static_cast<long>(c.size - c.used));
  }
}

// A count raised after the allocation never takes clear or copy past the buffer.
TEST_F(FrameInfo, CountRaisedAfterInitStaysInsideTheBuffer) {
  Init(2, 3);
  velt_SetSlideEnrollGetImageCnt(50);
  EXPECT_EQ(VxImageInfoBufUsedBytes(), 53u);
  std::vector<uint8_t> dst(53 + 8, 0x11);
  EXPECT_EQ(velt_CopyImageInfoBuf(dst.data()), 0);
  EXPECT_EQ(dst[53], 0x11);
  EXPECT_EQ(velt_ClearImageInfoBuf(), 0);
}

TEST_F(FrameInfo, WritesByteForByte) {
  Init(2, 3);
  ASSERT_EQ(velt_SetImageInfoBuf_v2(0, 10, 20, 30, 40, 0x01020304u), 0);
  const FpSensorImageInfo info{50, 60, 70, 1, 2};  // quality, area, cond
  ASSERT_EQ(velt_SetImageInfoBuf(1, &info, 80, 1000), 0);
  ASSERT_EQ(velt_SetImageInfoBuf_v2(2, 90, 91, 92, 93, 0xFFFFFFFFu), 0);
  ASSERT_EQ(velt_SetValidImageInfoBuf(2, 99), 0);
  ASSERT_EQ(velt_SetValidImageIndexInfoBuf(15, 25), 0);  // frames 2 and 3 pass, frame 1 not
  std::vector<uint8_t> expected(53, 0);
  const uint8_t head[] = {3,                                                     // count
                          10, 20, 30, 40, 0x04, 0x03, 0x02, 0x01,                // area, quality, cond, physical, sum
                          60, 50, 70, 80, 0xE8, 0x03, 0x00, 0x00,                // area first, then quality
                          90, 91, 92, 93, 0xFF, 0xFF, 0xFF, 0xFF, 2, 99, 2, 3};  // n, score, second-to-last, last
  std::memcpy(expected.data(), head, sizeof head);
  EXPECT_EQ(Bytes(), expected);

  // Thresholds that only frame 3 exceeds, then none: the trailer's frame numbers follow.
  ASSERT_EQ(velt_SetValidImageIndexInfoBuf(89, 25), 0);
  EXPECT_EQ(imageInfoBuf[27], 3);
  EXPECT_EQ(imageInfoBuf[28], 0);
  ASSERT_EQ(velt_SetValidImageIndexInfoBuf(90, 25), 0);
  EXPECT_EQ(imageInfoBuf[27], 0);
  EXPECT_EQ(imageInfoBuf[28], 0);
  // Strictly above: a quality equal to its threshold does not count.
  ASSERT_EQ(velt_SetValidImageIndexInfoBuf(15, 50), 0);
  EXPECT_EQ(imageInfoBuf[27], 3);
}

// A record whose trailer would not fit is refused and nothing changes; the last fitting one is
// written.
TEST_F(FrameInfo, WriteBeyondTheBufferIsRefused) {
  Init(2, 3);  // 53 bytes: records 0..5 leave room for the trailer
  ASSERT_EQ(velt_SetImageInfoBuf_v2(5, 1, 2, 3, 4, 5), 0);
  const std::vector<uint8_t> before = Bytes();
  const FpSensorImageInfo info{9, 9, 9, 9, 9};
  EXPECT_EQ(velt_SetImageInfoBuf_v2(6, 1, 2, 3, 4, 5), -1);
  EXPECT_EQ(velt_SetImageInfoBuf(255, &info, 1, 1), -1);
  EXPECT_EQ(velt_SetImageInfoBuf(0, nullptr, 1, 1), -1);
  EXPECT_EQ(Bytes(), before);
  EXPECT_EQ(velt_SetValidImageInfoBuf(1, 2), 0);
  EXPECT_EQ(velt_SetValidImageIndexInfoBuf(0, 0), 0);
  EXPECT_EQ(imageInfoBuf[0], 6);
  EXPECT_EQ(imageInfoBuf[49], 1);
  EXPECT_EQ(imageInfoBuf[51], 6);  // the one valid frame, then 0
  EXPECT_EQ(imageInfoBuf[52], 0);
}

// More valid frames than the old 20-entry table held: the trailer names the last two.
TEST_F(FrameInfo, TwentyFiveValidFramesGiveTheLastTwo) {
  Init(13, 3);  // 213 bytes: room for 25 records and the trailer
  for (uint8_t i = 0; i < 25; ++i) ASSERT_EQ(velt_SetImageInfoBuf_v2(i, 80, 70, 60, 50, i), 0);
  ASSERT_EQ(velt_SetValidImageIndexInfoBuf(10, 10), 0);
  EXPECT_EQ(imageInfoBuf[0], 25);
  EXPECT_EQ(imageInfoBuf[203], 24);
  EXPECT_EQ(imageInfoBuf[204], 25);
}

TEST_F(FrameInfo, EveryEntryRefusesWithoutABuffer) {
  ASSERT_EQ(imageInfoBuf, nullptr);  // resources created, velt_InitFpAlg not run
  const FpSensorImageInfo info{};
  uint8_t dst[8] = {};
  EXPECT_EQ(velt_SetImageInfoBuf(0, &info, 0, 0), -1);
  EXPECT_EQ(velt_SetImageInfoBuf_v2(0, 0, 0, 0, 0, 0), -1);
  EXPECT_EQ(velt_SetValidImageInfoBuf(0, 0), -1);
  EXPECT_EQ(velt_SetValidImageIndexInfoBuf(0, 0), -1);
  EXPECT_EQ(velt_ClearImageInfoBuf(), -1);
  EXPECT_EQ(velt_CopyImageInfoBuf(dst), -1);
  Init(2, 3);
  EXPECT_EQ(velt_CopyImageInfoBuf(nullptr), -1);
}

}  // namespace

}  // namespace frame_intake_test

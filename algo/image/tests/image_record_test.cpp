// The image record: depth codes, row stride, size limits, creation and release with their
// messages, and the live counter after every failure.
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "test_support/vx_test.h"

namespace image_record_test {

namespace {

using Texts = std::vector<std::string>;

// Lists the eight depth codes that creation is expected to accept; the zeroed-buffer test below
// creates an image of each.
const uint32_t kAllDepths[] = {DEPTH_1U, DEPTH_8U, DEPTH_16U, DEPTH_32F, DEPTH_64F, DEPTH_8S, DEPTH_16S, DEPTH_32S};

// Fills every byte of a record with the same non-zero pattern, so a field the call under test
// leaves alone cannot pass for zero or null.
VxImage Garbage() {
  VxImage h;
  std::memset(&h, 0xCD, sizeof h);
  return h;
}

// Checks the six fields a refused header must come back with cleared; started from Garbage, it
// shows the refusal overwrote each of them.
bool IsZero(const VxImage& h) {
  return h.depth == 0 && h.width == 0 && h.height == 0 && h.imageSize == 0 && h.widthStep == 0 &&
         h.imageData == nullptr;
}

class ImageRecordTest : public vxtest::AlgoTest {};

// The stride is the row's bytes rounded up to a multiple of four, with 1-bit rows packed eight
// pixels to a byte: 61 bytes give 64, 100 bits give 13 bytes and then 16, 33 bits give 5 and then
// 8, and 3 columns of 16U give 6 and then 8.
TEST_F(ImageRecordTest, RowStrideIsTheRowBytesRoundedUpToFour) {
  struct Case {
    uint32_t depth;
    int32_t cols;
    int32_t stride;
  };
  const Case cases[] = {
      {DEPTH_8U, 60, 60}, {DEPTH_8U, 61, 64}, {DEPTH_1U, 100, 16},  {DEPTH_32F, 5, 20},
      {DEPTH_1U, 9, 4},   {DEPTH_1U, 1, 4},   {DEPTH_1U, 33, 8},    {DEPTH_8U, 0, 0},
      {DEPTH_8U, 1, 4},   {DEPTH_16U, 3, 8},  {DEPTH_16S, 2, 4},    {DEPTH_8S, 5, 8},
      {DEPTH_32S, 3, 12}, {DEPTH_64F, 3, 24}, {DEPTH_8U, 196, 196}, {DEPTH_32F, 13, 52},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "depth " << std::hex << c.depth << std::dec << " cols " << c.cols);
    VxImage h = Garbage();
    // VxSize is rows first, so this is 7 rows of c.cols columns, and imageSize must be seven
    // strides.
    const VxSize size{7, c.cols};
    // Initialising only fills in the record: the pointer comes back and imageData stays null, with
    // no allocation made.
    ASSERT_EQ(VxInitImageHeader(&h, &size, c.depth), &h);
    EXPECT_EQ(h.depth, c.depth);
    EXPECT_EQ(h.width, c.cols);
    EXPECT_EQ(h.height, 7);
    EXPECT_EQ(h.widthStep, c.stride);
    EXPECT_EQ(h.imageSize, c.stride * 7);
    EXPECT_EQ(h.imageData, nullptr);
  }
  EXPECT_TRUE(log_.entries().empty());
}

TEST_F(ImageRecordTest, CreatedImageHasAZeroedAlignedBufferOfEveryDepth) {
  for (uint32_t depth : kAllDepths) {
    SCOPED_TRACE(depth);
    const VxSize size{10, 61};
    VxImage* image = VxCreateImage(&size, depth);
    ASSERT_NE(image, nullptr);
    // baseline_ is the live-allocation count when the fixture starts; a created image holds two
    // allocations, the record and the pixel block.
    EXPECT_EQ(VxGetSafeAllocCount(), baseline_ + 2);
    EXPECT_EQ(image->width, 61);
    EXPECT_EQ(image->height, 10);
    EXPECT_EQ(image->imageSize, image->widthStep * 10);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(image->imageData) % 16, 0u);
    for (int32_t i = 0; i < image->imageSize; ++i) ASSERT_EQ(image->imageData[i], 0) << i;
    if (depth == DEPTH_8U) {
      // 61 bytes round up to a 64-byte stride, and 64 x 10 rows is 640.
      EXPECT_EQ(image->imageSize, 640);
    }
    VxReleaseImage(&image);
    // Release also nulls the caller's pointer, and the count drops back by both allocations.
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(VxGetSafeAllocCount(), baseline_);
  }
}

// A zero row or column count gives imageSize 0, yet a pixel block is still allocated and imageData
// is not null.
TEST_F(ImageRecordTest, EmptySizesGiveAnEmptyButRealBuffer) {
  for (const VxSize size : {VxSize{0, 0}, VxSize{0, 13}, VxSize{7, 0}}) {
    SCOPED_TRACE(testing::Message() << size.row << "x" << size.col);
    VxImage* image = VxCreateImage(&size, DEPTH_8U);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->imageSize, 0);
    EXPECT_NE(image->imageData, nullptr);
    VxReleaseImage(&image);
  }
  EXPECT_TRUE(log_.entries().empty());
}

// Each refused row holds exactly 2^32 bits (2^29 x 8, 2^28 x 16, 2^27 x 32, 2^26 x 64), or more
// for INT32_MAX columns. Both init and create refuse and log the same size message, and the
// refused init clears the whole header.
TEST_F(ImageRecordTest, RowsThatWouldWrapTheStrideAreRefused) {
  const std::string sizeMessage = "veltrix-lib:VxInitImageHeader...(SINT64)image->imageSize != imageSizeTmp\n";
  struct Case {
    uint32_t depth;
    int32_t cols;
  };
  // In 32-bit arithmetic these strides wrap to a few bytes and would pass the size check.
  for (const Case& c :
       {Case{DEPTH_8U, 1 << 29}, Case{DEPTH_32F, 1 << 27}, Case{DEPTH_16U, 1 << 28}, Case{DEPTH_16S, 1 << 28},
        Case{DEPTH_32S, 1 << 27}, Case{DEPTH_64F, 1 << 26}, Case{DEPTH_8U, INT32_MAX}, Case{DEPTH_64F, INT32_MAX}}) {
    SCOPED_TRACE(testing::Message() << "depth " << c.depth << " cols " << c.cols);
    log_.Clear();
    const VxSize size{1, c.cols};
    VxImage h = Garbage();
    EXPECT_EQ(VxInitImageHeader(&h, &size, c.depth), nullptr);
    EXPECT_TRUE(IsZero(h));
    EXPECT_EQ(VxCreateImage(&size, c.depth), nullptr);
    EXPECT_EQ(VxGetSafeAllocCount(), baseline_);
    EXPECT_EQ(LogTexts(), (Texts{sizeMessage, sizeMessage}));
  }
  // One column fewer does not wrap and keeps the usual stride.
  struct Fits {
    uint32_t depth;
    int32_t cols;
    int32_t stride;
  };
  // One column fewer keeps the row under 2^32 bits: 32F with 2^27 - 1 columns is 2^29 - 4 bytes,
  // already a multiple of four, and 1U with INT32_MAX columns packs 2^31 - 1 bits into 2^28 bytes.
  for (const Fits& c : {Fits{DEPTH_8U, (1 << 29) - 1, 1 << 29}, Fits{DEPTH_32F, (1 << 27) - 1, (1 << 29) - 4},
                        Fits{DEPTH_1U, INT32_MAX, 1 << 28}}) {
    VxImage h = Garbage();
    const VxSize size{1, c.cols};
    ASSERT_EQ(VxInitImageHeader(&h, &size, c.depth), &h);
    EXPECT_EQ(h.widthStep, c.stride);
    EXPECT_EQ(h.imageSize, c.stride);
  }
}

// With 64F, 65536 columns make a 524288-byte stride, and 4096 rows make 2^31 bytes, one more than
// INT32_MAX. The 32-bit imageSize then differs from the 64-bit product, so the header is refused.
TEST_F(ImageRecordTest, PixelDataAboveTwoGigabytesIsRefused) {
  VxImage h = Garbage();
  const VxSize tooBig{4096, 65536};
  EXPECT_EQ(VxInitImageHeader(&h, &tooBig, DEPTH_64F), nullptr);
  EXPECT_EQ(LogTexts(), (Texts{"veltrix-lib:VxInitImageHeader...(SINT64)image->imageSize != imageSizeTmp\n"}));
  // The refused header keeps its fields and the truncated size.
  EXPECT_EQ(h.width, 65536);
  EXPECT_EQ(h.height, 4096);
  EXPECT_EQ(h.widthStep, 524288);
  EXPECT_EQ(h.depth, DEPTH_64F);
  // Unlike the refusals that clear the header, this one leaves the fields written, and 2^31
  // truncated to 32 bits reads as INT32_MIN.
  EXPECT_EQ(h.imageSize, INT32_MIN);
  EXPECT_EQ(VxCreateImageHeader(&tooBig, DEPTH_64F), nullptr);
  EXPECT_EQ(VxGetSafeAllocCount(), baseline_);

  // 4095 rows come to 2^31 - 524288 bytes, which fits, so the largest accepted header is one row
  // short of the limit.
  const VxSize largest{4095, 65536};
  ASSERT_EQ(VxInitImageHeader(&h, &largest, DEPTH_64F), &h);
  EXPECT_EQ(h.imageSize, 524288 * 4095);
  // A header-only record has no pixel block, so releasing it frees just the record.
  VxImage* header = VxCreateImageHeader(&largest, DEPTH_64F);
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->imageData, nullptr);
  VxReleaseImageHeader(&header);
}

// Each case logs one identical message from each of the three calls. The last case has both a
// negative size and a bad depth and reports the size, so size is checked before depth.
TEST_F(ImageRecordTest, BadDepthOrNegativeSizeLeavesAZeroHeader) {
  struct Case {
    VxSize size;
    uint32_t depth;
    const char* message;
  };
  const char* depthError = "veltrix-lib:VxInitImageHeader...depth error\n";
  const char* negative = "veltrix-lib:VxInitImageHeader...pSize->col < 0 || pSize->row < 0\n";
  const Case cases[] = {
      {{7, 13}, 24, depthError},          {{7, 13}, 0x80000040u, depthError},
      {{7, 13}, 0, depthError},           {{7, 13}, 0x80000000u, depthError},
      {{7, 13}, 0x80000001u, depthError}, {{7, 13}, 0x7FFFFFFFu, depthError},
      {{7, 13}, 2, depthError},           {{-1, 13}, DEPTH_8U, negative},
      {{7, -1}, DEPTH_8U, negative},      {{INT32_MIN, 0}, DEPTH_8U, negative},
      {{-1, 13}, 24, negative},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size.row << "x" << c.size.col << " depth " << c.depth);
    log_.Clear();
    VxImage h = Garbage();
    EXPECT_EQ(VxInitImageHeader(&h, &c.size, c.depth), nullptr);
    EXPECT_TRUE(IsZero(h));
    EXPECT_EQ(VxCreateImageHeader(&c.size, c.depth), nullptr);
    EXPECT_EQ(VxCreateImage(&c.size, c.depth), nullptr);
    EXPECT_EQ(VxGetSafeAllocCount(), baseline_);
    EXPECT_EQ(LogTexts(), (Texts{c.message, c.message, c.message}));
  }
}

// Each null argument gives exactly one log line naming the function and the condition; init
// reports a null image and a null size with the same combined message.
TEST_F(ImageRecordTest, NullArgumentsAreReportedByName) {
  const VxSize size{7, 13};
  VxImage h{};
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* message;
  };
  const Case cases[] = {
      {"init, null image", [&] { EXPECT_EQ(VxInitImageHeader(nullptr, &size, DEPTH_8U), nullptr); },
       "veltrix-lib:VxInitImageHeader...(image == NULL) || (pSize == NULL)\n"},
      {"init, null size", [&] { EXPECT_EQ(VxInitImageHeader(&h, nullptr, DEPTH_8U), nullptr); },
       "veltrix-lib:VxInitImageHeader...(image == NULL) || (pSize == NULL)\n"},
      {"header", [] { EXPECT_EQ(VxCreateImageHeader(nullptr, DEPTH_8U), nullptr); },
       "veltrix-lib:VxCreateImageHeader...pSize == NULL\n"},
      {"image", [] { EXPECT_EQ(VxCreateImage(nullptr, DEPTH_8U), nullptr); },
       "veltrix-lib:VxCreateImage...pSize == NULL\n"},
      {"data", [] { VxCreateImageData(nullptr); }, "veltrix-lib:VxCreateImageData...img == NULL\n"},
      {"release data", [] { VxReleaseImageData(nullptr); }, "veltrix-lib:VxReleaseImageData...img == NULL\n"},
      {"release header", [] { VxReleaseImageHeader(nullptr); }, "veltrix-lib:VxReleaseImageHeader...image == NULL\n"},
      {"release image", [] { VxReleaseImage(nullptr); }, "veltrix-lib:VxReleaseImage...image == NULL\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    c.call();
    EXPECT_EQ(LogTexts(), (Texts{c.message}));
  }
  // A pointer to a null image is nothing to release, and says nothing.
  log_.Clear();
  VxImage* none = nullptr;
  VxReleaseImage(&none);
  VxReleaseImageHeader(&none);
  EXPECT_TRUE(log_.entries().empty());
  EXPECT_EQ(VxGetSafeAllocCount(), baseline_);
}

// VxCreateImageData allocates once. A second call keeps the first buffer and logs, and releasing
// the data nulls the pointer and gives back one allocation.
TEST_F(ImageRecordTest, PixelBufferIsGivenOnceAndOnlyToAConsistentHeader) {
  const VxSize size{7, 13};
  VxImage* image = VxCreateImageHeader(&size, DEPTH_16U);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->imageData, nullptr);
  EXPECT_EQ(VxGetSafeAllocCount(), baseline_ + 1);

  VxCreateImageData(image);
  ASSERT_NE(image->imageData, nullptr);
  EXPECT_EQ(VxGetSafeAllocCount(), baseline_ + 2);
  uint8_t* first = image->imageData;
  VxCreateImageData(image);
  EXPECT_EQ(image->imageData, first);
  EXPECT_EQ(LogTexts(), (Texts{"veltrix-lib:VxCreateImageData...img->imageData != 0\n"}));

  VxReleaseImageData(image);
  EXPECT_EQ(image->imageData, nullptr);
  EXPECT_EQ(VxGetSafeAllocCount(), baseline_ + 1);
  VxReleaseImageData(image);  // nothing left to free

  log_.Clear();
  // Growing imageSize by one breaks its match with stride times height, so VxCreateImageData
  // refuses and leaves imageData null.
  image->imageSize += 1;
  VxCreateImageData(image);
  EXPECT_EQ(image->imageData, nullptr);
  EXPECT_EQ(LogTexts(), (Texts{"veltrix-lib:VxCreateImageData...(SINT64)img->imageSize != imageSizeTmp\n"}));
  VxReleaseImage(&image);
}

// Releasing only the header frees the record; the pixel block stays counted until it is freed with
// VxSafeFree.
TEST_F(ImageRecordTest, ReleasingTheHeaderLeavesThePixels) {
  const VxSize size{13, 7};
  VxImage* image = VxCreateImage(&size, DEPTH_8U);
  ASSERT_NE(image, nullptr);
  uint8_t* pixels = image->imageData;
  VxReleaseImageHeader(&image);
  EXPECT_EQ(image, nullptr);
  EXPECT_EQ(VxGetSafeAllocCount(), baseline_ + 1);
  VxSafeFree(pixels);
}

TEST_F(ImageRecordTest, RefusedAllocationsFreeWhatWasTakenAndSaySo) {
  // 13 one-byte columns round up to a 16-byte stride, and 16 x 7 rows is the 112-byte pixel block
  // in the messages below.
  const VxSize size{7, 13};  // 8-bit: stride 16, 112 bytes
  std::vector<Texts> failures;
  // Two runs fault, one per allocation of VxCreateImage in order: the record of sizeof(VxImage)
  // bytes, then the 112-byte pixels. Each failure logs the allocator's line followed by the
  // caller's.
  const int faulted = vxtest::ForEachAllocFailure([&] {
    log_.Clear();
    VxImage* image = VxCreateImage(&size, DEPTH_8U);
    if (VxTestAllocFaultFired()) {
      EXPECT_EQ(image, nullptr);
      failures.push_back(LogTexts());
    } else {
      EXPECT_NE(image, nullptr);
      VxReleaseImage(&image);
    }
  });
  EXPECT_EQ(faulted, 2);
  const std::string header =
      "veltrix-lib:VxSafeAlloc...udata == NULL, size = " + std::to_string(sizeof(VxImage)) + "\n";
  EXPECT_EQ(failures, (std::vector<Texts>{{header, "veltrix-lib:VxCreateImageHeader...img == NULL\n"},
                                          {"veltrix-lib:VxSafeAlloc...udata == NULL, size = 112\n",
                                           "veltrix-lib:VxCreateImage...img->imageData malloc fail\n"}}));

  log_.Clear();
  // Failing the next allocation hits the record, as the logged size shows.
  VxTestFailNthAlloc(1);
  EXPECT_EQ(VxCreateImageHeader(&size, DEPTH_8U), nullptr);
  EXPECT_EQ(LogTexts(), (Texts{header, "veltrix-lib:VxCreateImageHeader...img == NULL\n"}));

  log_.Clear();
  VxImage* bare = VxCreateImageHeader(&size, DEPTH_8U);
  // With the record already made, the next allocation is the pixel block. VxCreateImageData logs
  // only the allocator's line and adds none of its own.
  VxTestFailNthAlloc(1);
  VxCreateImageData(bare);
  EXPECT_EQ(bare->imageData, nullptr);
  EXPECT_EQ(LogTexts(), (Texts{"veltrix-lib:VxSafeAlloc...udata == NULL, size = 112\n"}));
  VxReleaseImage(&bare);
}

}  // namespace

}  // namespace image_record_test

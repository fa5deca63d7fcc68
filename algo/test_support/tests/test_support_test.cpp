// The test support itself: the allocation fault hook, the run on each instruction set, log capture
// nesting, planes in images and the grey BMP reader.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "image/vx_isa.h"
#include "test_support/vx_test.h"
#include "test_support/vx_test_cv.h"

namespace test_support_test {

namespace {

class TestSupportTest : public vxtest::AlgoTest {};

// VxTestFailNthAlloc(2) arms the hook for the second request from now. The first and third
// requests succeed and the second returns null. VxTestAllocFaultFired turns true only once that
// second request has been made.
TEST_F(TestSupportTest, FaultHookFailsExactlyTheKthRequestOnce) {
  VxTestFailNthAlloc(2);
  uint8_t* a = VxSafeAlloc(8);
  EXPECT_FALSE(VxTestAllocFaultFired());
  uint8_t* b = VxSafeAlloc(8);
  EXPECT_TRUE(VxTestAllocFaultFired());
  uint8_t* c = VxSafeAlloc(8);
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(b, nullptr);
  EXPECT_NE(c, nullptr);
  VxSafeFree(a);
  VxSafeFree(c);

  // The body makes three requests, and ForEachAllocFailure must then report 3 and run the body
  // four times. In each run the frees take all three pointers, one of which may be the null that
  // the failing request returned.
  int calls = 0;
  EXPECT_EQ(vxtest::ForEachAllocFailure([&] {
              ++calls;
              uint8_t* x = VxSafeAlloc(1);
              uint8_t* y = VxSafeAlloc(1);
              uint8_t* z = VxSafeAlloc(1);
              for (uint8_t* p : {x, y, z}) VxSafeFree(p);
            }),
            3);
  EXPECT_EQ(calls, 4);
}

// Each set of forms the processor has runs once, widest first and the baseline last, and the
// loops pick by the processor again afterwards.
TEST_F(TestSupportTest, ForEachIsaRunsEveryDistinctSetOfForms) {
  using namespace vx_detail;
  // The expected order is every form the processor has, then only its AVX2 and CLMUL forms, then
  // none, dropping any entry equal to the one before it. A processor with exactly AVX2 and CLMUL
  // gives {have, 0}, and one with none gives {0}.
  const uint32_t have = ProcessorIsaForms();
  std::vector<uint32_t> want = {have};
  for (const uint32_t forms : {have & (kIsaFormAvx2 | kIsaFormClmul), 0u})
    if (forms != want.back()) want.push_back(forms);
  std::vector<uint32_t> seen;
  vxtest::ForEachIsa([&] { seen.push_back(IsaForms()); });
  EXPECT_EQ(seen, want);
  // After the last run the selection must be back at the processor's own forms, not left at the
  // baseline.
  EXPECT_EQ(IsaForms(), have);
}

TEST_F(TestSupportTest, NestedCaptureRestoresTheOuterOne) {
  {
    // A capture at level 5 keeps the level-6 message and drops the level-5 one.
    vxtest::LogCapture inner(5);
    VX_LOG(6, "inner %d\n", 1);
    VX_LOG(5, "dropped\n");
    EXPECT_EQ(inner.texts(), (std::vector<std::string>{"inner 1\n"}));
  }
  // Once the inner capture is gone, messages reach the fixture's capture again, and it holds none
  // of the inner capture's messages.
  VX_LOG(2, "outer %s\n", "again");
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{"outer again\n"}));
}

TEST_F(TestSupportTest, PlanesSurviveTheTripThroughPaddedImages) {
  for (const VxSize& s : vxtest::kNonSquareSizes) {
    SCOPED_TRACE(testing::Message() << s.row << "x" << s.col);
    // Each non-square size goes from plane to image and back, for bytes and for seeded random
    // floats in [−1, 1], and the floats also go through a matrix. Swapped rows and columns would
    // fail the height and width checks.
    const auto bytes = vxtest::RampPlane<uint8_t>(s.row, s.col);
    vxtest::ImagePtr image = vxtest::ImageFromPlane(bytes);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->height, s.row);
    EXPECT_EQ(image->width, s.col);
    EXPECT_EQ(vxtest::PlaneFromImage<uint8_t>(*image), bytes);
    const auto floats = vxtest::RandomPlane<float>(s.row, s.col, 7, -1.0f, 1.0f);
    EXPECT_EQ(vxtest::PlaneFromImage<float>(*vxtest::ImageFromPlane(floats)), floats);
    EXPECT_EQ(vxtest::FromMat<float>(vxtest::ToMat(floats)), floats);
  }
}

// A hand-made 3 x 2 BMP: palette of 4 grey entries, rows padded to 4 bytes.
std::vector<uint8_t> TinyBmp(bool bottomUp) {
  // 14 bytes of file header, 40 of info header, 4 palette entries of 4 bytes, and 2 rows of 3
  // index bytes each padded to 4.
  std::vector<uint8_t> b(14 + 40 + 16 + 8, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  b[0] = 'B';
  b[1] = 'M';
  put32(2, static_cast<uint32_t>(b.size()));
  put32(10, 14 + 40 + 16);
  put32(14, 40);
  put32(18, 3);
  // A negative height marks rows stored top row first; the cast stores −2 in two's complement.
  put32(22, bottomUp ? 2u : static_cast<uint32_t>(-2));
  // One plane at 8 bits per pixel; byte 46 holds the palette entry count, 4.
  b[26] = 1;
  b[28] = 8;
  put32(46, 4);
  const uint8_t greys[4] = {0, 10, 200, 255};
  // Blue, green and red are equal in each entry, and the fourth byte stays 0.
  for (int i = 0; i < 4; ++i) b[54 + 4 * i] = b[55 + 4 * i] = b[56 + 4 * i] = greys[i];
  // File rows: first stored row is indices 0 1 2, second 3 3 1.
  const uint8_t rows[8] = {0, 1, 2, 0, 3, 3, 1, 0};
  for (int i = 0; i < 8; ++i) b[70 + i] = rows[i];
  return b;
}

TEST_F(TestSupportTest, GreyBmpReaderDecodesRowsInEitherOrder) {
  std::string error;
  auto top = vxtest::ParseGreyBmpReference(TinyBmp(false), &error);
  ASSERT_TRUE(top) << error;
  // Top-down, stored rows come out in order: 0 1 2 gives 0 10 200 and 3 3 1 gives 255 255 10.
  // Bottom-up, the first stored row is the bottom one, so the same bytes give 255 255 10 and then
  // 0 10 200.
  EXPECT_EQ(top->data, (std::vector<uint8_t>{0, 10, 200, 255, 255, 10}));
  auto bottom = vxtest::ParseGreyBmpReference(TinyBmp(true), &error);
  ASSERT_TRUE(bottom) << error;
  EXPECT_EQ(bottom->data, (std::vector<uint8_t>{255, 255, 10, 0, 10, 200}));
  EXPECT_EQ(bottom->rows, 2);
  EXPECT_EQ(bottom->cols, 3);
}

TEST_F(TestSupportTest, GreyBmpReaderRefusesBrokenFiles) {
  struct Case {
    const char* name;
    void (*spoil)(std::vector<uint8_t>&);
  };
  // Each case spoils one field of the bottom-up file. Byte 30 is the compression, byte 55 the
  // green of palette entry 0, and byte 70 the first pixel index (9 against 4 entries). Byte 18 is
  // the width's low byte (3 becomes 0), and byte 47 the entry count's second byte (4 becomes 516).
  const Case cases[] = {
      {"truncated pixels", [](std::vector<uint8_t>& b) { b.resize(b.size() - 1); }},
      {"truncated header", [](std::vector<uint8_t>& b) { b.resize(30); }},
      {"signature", [](std::vector<uint8_t>& b) { b[0] = 'X'; }},
      {"24 bits", [](std::vector<uint8_t>& b) { b[28] = 24; }},
      {"compressed", [](std::vector<uint8_t>& b) { b[30] = 1; }},
      {"colour palette", [](std::vector<uint8_t>& b) { b[55] = 1; }},
      {"index outside palette", [](std::vector<uint8_t>& b) { b[70] = 9; }},
      {"zero width", [](std::vector<uint8_t>& b) { b[18] = 0; }},
      {"huge palette", [](std::vector<uint8_t>& b) { b[47] = 2; }},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = TinyBmp(true);
    c.spoil(bytes);
    std::string error;
    EXPECT_FALSE(vxtest::ParseGreyBmpReference(bytes, &error)) << c.name;
    // Each refusal must also say why.
    EXPECT_FALSE(error.empty()) << c.name;
  }
  std::string error;
  EXPECT_FALSE(vxtest::ReadGreyBmpReference(vxtest::TestDataPath("no-such-file.bmp"), &error));
}

TEST_F(TestSupportTest, BundledFingerprintsLoadWithTheirSizes) {
  const auto synthetic = vxtest::LoadFingerprint("fingerprints/fvc2000-db4b/101_1.bmp");
  EXPECT_EQ(synthetic.rows, 320);
  EXPECT_EQ(synthetic.cols, 240);
  const auto capacitive = vxtest::LoadFingerprint("fingerprints/fvc2002-db3b/101_1.bmp");
  EXPECT_EQ(capacitive.rows, 300);
  EXPECT_EQ(capacitive.cols, 300);
  // A real print has both ridges and valleys.
  for (const auto* plane : {&synthetic, &capacitive}) {
    uint8_t lo = 255, hi = 0;
    for (uint8_t v : plane->data) {
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    // A spread of more than 100 grey levels between the darkest and lightest pixel stands in for
    // ridges and valleys.
    EXPECT_GT(hi - lo, 100);
  }
}

}  // namespace

}  // namespace test_support_test

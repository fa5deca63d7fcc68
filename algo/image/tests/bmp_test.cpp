// BMP files: the written layout byte by byte, round trips (row padding), files written by
// another tool, and crafted headers that must be refused without reading or allocating beyond
// what the file holds.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "image/vx_bmp.h"
#include "test_support/vx_test.h"

namespace bmp_test {

namespace {

using vxtest::Plane;
namespace fs = std::filesystem;

using Bytes = std::vector<uint8_t>;

// Tests the library's 8-bit BMP reader and writer against bytes built or checked here,
// independently of the library. The little-endian Put/Get helpers and Crafted write and read
// header fields at fixed offsets. The BmpTest fixture gives each test a scratch folder, and Write
// and Read move byte vectors to and from it. Refused loads are checked by comparing
// VxGetSafeAllocCount before and after, which shows that a bad file is turned away before anything
// is allocated. Allocation-fault injection checks that a failed load returns null and leaves
// nothing to release.
void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// Little-endian, low byte first; only the low 16 bits of v are stored.
void Put16(Bytes& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
// The top byte is widened to uint32_t before the shift because a byte of 0x80 or more shifted left
// by 24 as an int would reach the sign bit; the lower three shifts stay within int.
uint32_t Get32(const Bytes& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
// Shifts of 8 stay far inside int, so no cast is needed here.
uint32_t Get16(const Bytes& b, size_t at) { return b[at] | (b[at + 1] << 8); }

// An 8-bit BMP built field by field, independently of the library's writer: a header of
// infoBytes, `paletteEntries` grey entries, `gap` bytes, then the rows bottom-up, each padded
// with the byte `padByte`.
struct Crafted {
  // The header's size only; Build writes the rows from the plane it is given, so tests keep these
  // equal to the plane's columns and rows.
  int32_t width = 5;
  int32_t height = 3;
  // Size of the info header; bytes of it past offset 34 stay zero.
  uint32_t infoBytes = 40;
  uint32_t bitCount = 8;
  uint32_t compression = 0;
  // Each entry takes 4 bytes, so the default table takes 1024 bytes.
  uint32_t paletteEntries = 256;
  uint32_t gap = 0;
  uint8_t padByte = 0xEE;
  // Negative means the offset field is computed; a value of 0 or more is written as the offset
  // while the rows still go where they would otherwise.
  int64_t offBitsOverride = -1;

  // Default: 14 + 40 + 4 * 256 + 0 = 1078.
  uint32_t OffBits() const {
    return offBitsOverride >= 0 ? static_cast<uint32_t>(offBitsOverride) : 14 + infoBytes + 4 * paletteEntries + gap;
  }
  Bytes Build(const Plane<uint8_t>& pixels) const {
    // Computed without the override, so an override only makes the offset field lie about where
    // the rows are.
    const uint32_t start = 14 + infoBytes + 4 * paletteEntries + gap;
    // Zero-filled, so reserved, image-size, resolution and colour-count fields all read as 0.
    Bytes b(start, 0);
    b[0] = 'B';
    b[1] = 'M';
    Put32(b, 10, OffBits());
    Put32(b, 14, infoBytes);
    Put32(b, 18, static_cast<uint32_t>(width));
    Put32(b, 22, static_cast<uint32_t>(height));
    // Planes is 1 and the bit count sits at 28, both 16-bit fields.
    Put16(b, 26, 1);
    Put16(b, 28, bitCount);
    Put32(b, 30, compression);
    // Entry i is grey (i, i, i) with its fourth byte left at zero.
    for (uint32_t i = 0; i < paletteEntries; ++i)
      for (int k = 0; k < 3; ++k) b[14 + infoBytes + 4 * i + k] = static_cast<uint8_t>(i);
    // The last plane row is written first.
    for (int32_t r = pixels.rows - 1; r >= 0; --r) {
      for (int32_t c = 0; c < pixels.cols; ++c) b.push_back(pixels.at(r, c));
      // Pads up to a multiple of 4: for 5 columns p runs 5, 6, 7, giving 3 pad bytes and 8-byte
      // rows.
      for (int32_t p = pixels.cols; p % 4 != 0; ++p) b.push_back(padByte);
    }
    // Written last, once the rows are appended; the default file is 1078 + 3 * 8 = 1102 bytes.
    Put32(b, 2, static_cast<uint32_t>(b.size()));
    return b;
  }
};

class BmpTest : public vxtest::AlgoTest {
 protected:
  void SetUp() override {
    AlgoTest::SetUp();
    scratch_ = std::make_unique<vxtest::ScratchFolder>("vx_bmp_test");
    dir_ = scratch_->path();
  }
  // The scratch folder is released before the base teardown, the reverse of SetUp.
  void TearDown() override {
    scratch_.reset();
    AlgoTest::TearDown();
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  // The stream closes as the function returns, so the bytes are on disk before the caller opens
  // the returned path.
  std::string Write(const std::string& name, const Bytes& bytes) const {
    std::ofstream out(Path(name), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return Path(name);
  }
  // Reads the whole file; a file that cannot be opened reads as no bytes.
  static Bytes Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  std::unique_ptr<vxtest::ScratchFolder> scratch_;
  fs::path dir_;
};

TEST_F(BmpTest, SavedEightBitFileHasTheDocumentedLayout) {
  Plane<uint8_t> p(2, 3);
  p.data = {1, 2, 3, 4, 5, 6};
  vxtest::ImagePtr image = vxtest::ImageFromPlane(p);
  ASSERT_EQ(VxSaveBmp(Path("a.bmp").c_str(), image.get()), 0);
  const Bytes b = Read(Path("a.bmp"));
  // 1078 = 14 + 40 + 1024; each 3-byte row is padded to 4.
  ASSERT_EQ(b.size(), 1086u);  // 1078 + 2 rows of 4
  EXPECT_EQ(b[0], 'B');
  EXPECT_EQ(b[1], 'M');
  EXPECT_EQ(Get32(b, 2), 1086u);
  // The reserved field is zero.
  EXPECT_EQ(Get32(b, 6), 0u);
  EXPECT_EQ(Get32(b, 10), 1078u);
  EXPECT_EQ(Get32(b, 14), 40u);
  EXPECT_EQ(Get32(b, 18), 3u);
  EXPECT_EQ(Get32(b, 22), 2u);
  EXPECT_EQ(Get16(b, 26), 1u);
  EXPECT_EQ(Get16(b, 28), 8u);
  EXPECT_EQ(Get32(b, 30), 0u);
  // The image-size field is the padded pixel bytes: 2 rows of 4.
  EXPECT_EQ(Get32(b, 34), 8u);
  // Resolution and colour counts (bytes 38 to 53) are all zero.
  for (size_t at = 38; at < 54; ++at) EXPECT_EQ(b[at], 0) << at;
  for (uint32_t i = 0; i < 256; ++i) {
    EXPECT_EQ(b[54 + 4 * i], i);
    EXPECT_EQ(b[54 + 4 * i + 1], i);
    EXPECT_EQ(b[54 + 4 * i + 2], i);
    EXPECT_EQ(b[54 + 4 * i + 3], 0);
  }
  EXPECT_EQ(Bytes(b.begin() + 1078, b.end()), (Bytes{4, 5, 6, 0, 1, 2, 3, 0}));  // last row first
}

TEST_F(BmpTest, SavedFloatFileHasNoPalette) {
  vxtest::ImagePtr image = vxtest::MakeImage(2, 3, DEPTH_32F);
  for (int32_t i = 0; i < image->imageSize; ++i) image->imageData[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(VxSaveBmp(Path("f.bmp").c_str(), image.get()), 0);
  const Bytes b = Read(Path("f.bmp"));
  // No palette, and each row holds 3 floats of 4 bytes, already a multiple of 4, so there is no
  // padding.
  ASSERT_EQ(b.size(), 54u + 2 * 12);
  EXPECT_EQ(Get32(b, 10), 54u);
  EXPECT_EQ(Get16(b, 28), 32u);
  // Image size is 2 rows of 12 bytes.
  EXPECT_EQ(Get32(b, 34), 24u);
  // The first row in the file is the image's second row, bytes 12 to 23.
  EXPECT_EQ(Bytes(b.begin() + 54, b.begin() + 66), Bytes(image->imageData + 12, image->imageData + 24));
}

TEST_F(BmpTest, RoundTripsKeepEveryPixel) {
  uint32_t seed = 300;
  // The widths 80, 81, 1, 2, 7, 196 and 83 leave every remainder mod 4, so every amount of padding
  // from 0 to 3 bytes is read back.
  for (const VxSize& size :
       {VxSize{3, 80}, VxSize{3, 81}, VxSize{7, 1}, VxSize{1, 2}, VxSize{13, 7}, VxSize{40, 196}, VxSize{5, 83}}) {
    SCOPED_TRACE(testing::Message() << size.row << "x" << size.col);
    const Plane<uint8_t> p = vxtest::RandomPlane<uint8_t>(size.row, size.col, seed++, 0, 255);
    vxtest::ImagePtr image = vxtest::ImageFromPlane(p);
    ASSERT_EQ(VxSaveBmp(Path("r.bmp").c_str(), image.get()), 0);
    vxtest::ImagePtr back(VxLoadBmp8u(Path("r.bmp").c_str()));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->depth, DEPTH_8U);
    EXPECT_EQ(vxtest::PlaneFromImage<uint8_t>(*back), p);
    // The independent reader agrees with what was written.
    EXPECT_EQ(vxtest::ReadGreyBmpReference(Path("r.bmp"), nullptr), p);
  }
  // Empty images are written (headers only), but the reader refuses them: no caller can use an
  // image without pixels.
  for (const VxSize& size : {VxSize{0, 0}, VxSize{5, 0}, VxSize{0, 6}}) {
    SCOPED_TRACE(::testing::Message() << size.row << " x " << size.col);
    vxtest::ImagePtr image = vxtest::MakeImage(size.row, size.col, DEPTH_8U);
    ASSERT_EQ(VxSaveBmp(Path("e.bmp").c_str(), image.get()), 0);
    // Headers and a full palette only: 14 + 40 + 1024.
    EXPECT_EQ(fs::file_size(Path("e.bmp")), 1078u);
    const uint32_t before = VxGetSafeAllocCount();
    EXPECT_EQ(VxLoadBmp8u(Path("e.bmp").c_str()), nullptr);
    // An unchanged count shows the refusal comes before any allocation.
    EXPECT_EQ(VxGetSafeAllocCount(), before);
  }
}

TEST_F(BmpTest, FilesOfAnotherToolReadPixelForPixel) {
  for (const char* name : {"fingerprints/fvc2000-db4b/101_1.bmp", "fingerprints/fvc2002-db3b/101_1.bmp"}) {
    SCOPED_TRACE(name);
    vxtest::ImagePtr image(VxLoadBmp8u(vxtest::TestDataPath(name).c_str()));
    ASSERT_NE(image, nullptr);
    // Two readers must agree on the same external files.
    EXPECT_EQ(vxtest::PlaneFromImage<uint8_t>(*image), vxtest::LoadFingerprint(name));
  }
}

TEST_F(BmpTest, RowsAreReadBottomUpFromTheOffsetThePaddingSkipped) {
  const Plane<uint8_t> p = vxtest::RandomPlane<uint8_t>(3, 5, 9, 0, 255);  // the crafted default size
  struct Case {
    const char* what;
    Crafted file;
  };
  // Every case starts from the defaults, matching the 5 x 3 plane; the edits below each change one
  // thing.
  Case cases[] = {{"40-byte header", {}},
                  {"124-byte header", {}},
                  {"16-colour palette", {}},
                  {"gap before rows", {}},
                  {"no palette", {}}};
  // The palette moves to 14 + 124, so the reader must use the header's size and not assume 40.
  cases[1].file.infoBytes = 124;
  // A short table puts the rows at 14 + 40 + 64 = 118.
  cases[2].file.paletteEntries = 16;
  // Rows start at 1078 + 37 = 1115, which only the offset field gives.
  cases[3].file.gap = 37;
  // Rows follow the headers directly, at 54.
  cases[4].file.paletteEntries = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vxtest::ImagePtr image(VxLoadBmp8u(Write("c.bmp", c.file.Build(p)).c_str()));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(vxtest::PlaneFromImage<uint8_t>(*image), p);
    // The file's padding bytes (0xEE) are not copied into the image's own padding.
    for (int32_t r = 0; r < image->height; ++r)
      for (int32_t c2 = 5; c2 < image->widthStep; ++c2) EXPECT_EQ(image->imageData[r * image->widthStep + c2], 0);
  }
}

TEST_F(BmpTest, CraftedHeadersAreRefused) {
  const Plane<uint8_t> p = vxtest::RandomPlane<uint8_t>(3, 5, 10, 0, 255);
  const Bytes good = Crafted{}.Build(p);
  struct Case {
    const char* what;
    Bytes bytes;
  };
  std::vector<Case> cases;
  // Each case copies good, so edits never build up across cases.
  const auto with = [&](const char* what, const std::function<void(Bytes&)>& edit) {
    Bytes b = good;
    edit(b);
    cases.push_back({what, b});
  };
  with("signature", [](Bytes& b) { b[1] = 'A'; });
  // Only 8 bits per pixel is read.
  for (const uint32_t bits : {1u, 4u, 16u, 24u, 32u}) with("bits per pixel", [bits](Bytes& b) { Put16(b, 28, bits); });
  with("RLE8", [](Bytes& b) { Put32(b, 30, 1); });
  with("RLE4", [](Bytes& b) { Put32(b, 30, 2); });
  // -3 is stored in two's complement, that is 0xFFFFFFFD.
  with("negative height (top-down rows)", [](Bytes& b) { Put32(b, 22, static_cast<uint32_t>(-3)); });
  with("negative width", [](Bytes& b) { Put32(b, 18, static_cast<uint32_t>(-5)); });
  with("width 0", [](Bytes& b) { Put32(b, 18, 0); });
  with("height 0", [](Bytes& b) { Put32(b, 22, 0); });
  with("width 0 and height 0, no rows", [](Bytes& b) {
    Put32(b, 18, 0);
    Put32(b, 22, 0);
    b.resize(1078);
  });
  with("width 2^29", [](Bytes& b) { Put32(b, 18, 1u << 29); });
  with("width 2^31 - 1", [](Bytes& b) { Put32(b, 18, 0x7FFFFFFFu); });
  with("width x height near 2^31", [](Bytes& b) {
    // 46340 * 46340 = 2147395600, just below 2^31; the row size, 46340, is already a multiple of
    // 4, yet the rows far exceed the file.
    Put32(b, 18, 46340);
    Put32(b, 22, 46340);
  });
  with("height 2^30", [](Bytes& b) { Put32(b, 22, 1u << 30); });
  with("12-byte core header", [](Bytes& b) { Put32(b, 14, 12); });
  // In 32-bit arithmetic 14 + 0xFFFFFFF0 wraps around to 4.
  with("header size beyond the file", [](Bytes& b) { Put32(b, 14, 0xFFFFFFF0u); });
  // Offset 20 lies inside the 54 bytes of headers.
  with("rows inside the headers", [](Bytes& b) { Put32(b, 10, 20); });
  with("rows beyond the file", [](Bytes& b) { Put32(b, 10, 0xFFFFFF00u); });
  // Drops the last pad byte of the last row in the file, the plane's top row.
  with("last row one byte short", [](Bytes& b) { b.pop_back(); });
  with("no rows", [](Bytes& b) { b.resize(1078); });
  // 600 bytes stop partway through the palette, which runs from 54 to 1078.
  with("palette cut", [](Bytes& b) { b.resize(600); });
  // One byte short of the 54 bytes of headers.
  with("header cut", [](Bytes& b) { b.resize(53); });
  with("two bytes", [](Bytes& b) { b.resize(2); });
  with("empty", [](Bytes& b) { b.clear(); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint32_t before = VxGetSafeAllocCount();
    EXPECT_EQ(VxLoadBmp8u(Write("bad.bmp", c.bytes).c_str()), nullptr);
    EXPECT_EQ(VxGetSafeAllocCount(), before);
  }
  // A null path, a missing file and a folder are all refused as well.
  EXPECT_EQ(VxLoadBmp8u(nullptr), nullptr);
  EXPECT_EQ(VxLoadBmp8u(Path("missing.bmp").c_str()), nullptr);
  EXPECT_EQ(VxLoadBmp8u(dir_.c_str()), nullptr);  // a folder
  // The untouched file does load.
  vxtest::ImagePtr image(VxLoadBmp8u(Write("good.bmp", good).c_str()));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(vxtest::PlaneFromImage<uint8_t>(*image), p);
}

TEST_F(BmpTest, HeaderParserReportsTheLayout) {
  const Plane<uint8_t> p(3, 5, 1);
  Crafted file;
  file.infoBytes = 124;
  const Bytes b = file.Build(p);
  VxBmp8uLayout layout{};
  // The arguments are the header bytes on hand, the length of the whole file and the layout to
  // fill in.
  ASSERT_EQ(VxParseBmp8uHeader(b.data(), b.size(), b.size(), &layout), 0);
  EXPECT_EQ(layout.width, 5);
  EXPECT_EQ(layout.height, 3);
  // 14 + 124 + 4 * 256 = 1162.
  EXPECT_EQ(layout.pixelOffset, 14u + 124 + 1024);
  // 5 pixels rounded up to a multiple of 4.
  EXPECT_EQ(layout.rowBytes, 8u);
  // The file's length bounds the rows: one byte less and they no longer fit.
  VxBmp8uLayout untouched{7, 7, 7, 7};
  EXPECT_EQ(VxParseBmp8uHeader(b.data(), b.size(), b.size() - 1, &untouched), -1);
  EXPECT_EQ(untouched.width, 7);
  // Only 53 bytes of header on hand, one fewer than the 54 needed.
  EXPECT_EQ(VxParseBmp8uHeader(b.data(), 53, b.size(), &layout), -1);
  EXPECT_EQ(VxParseBmp8uHeader(nullptr, 54, b.size(), &layout), -1);
}

TEST_F(BmpTest, RefusedImageOnLoadReleasesEverything) {
  const Plane<uint8_t> p = vxtest::RandomPlane<uint8_t>(6, 9, 11, 0, 255);
  // Width 9 and height 6 match the 6 x 9 plane.
  const std::string path = Write("p.bmp", Crafted{9, 6}.Build(p));
  const int faulted = vxtest::ForEachAllocFailure([&] {
    VxImage* image = VxLoadBmp8u(path.c_str());
    // A load returns null exactly when an injected fault fired; VxReleaseImage gets the pointer's
    // address whether or not the load succeeded.
    EXPECT_EQ(image == nullptr, VxTestAllocFaultFired());
    VxReleaseImage(&image);
  });
  EXPECT_EQ(faulted, 2);
}

TEST_F(BmpTest, SaveReportsWhatItCouldNotWrite) {
  vxtest::ImagePtr image = vxtest::MakeImage(3, 5, DEPTH_8U);
  EXPECT_EQ(VxSaveBmp(nullptr, image.get()), -1);
  EXPECT_EQ(VxSaveBmp(Path("n.bmp").c_str(), nullptr), -1);
  // -2 when the file cannot be opened, as opposed to -1 for bad arguments.
  EXPECT_EQ(VxSaveBmp(Path("no/such/folder/x.bmp").c_str(), image.get()), -2);
  // Writing fails on a full device: an error, not success.
  EXPECT_EQ(VxSaveBmp("/dev/full", image.get()), -3);
  // Records whose rows cannot come from the image are refused before any file is made: a signed
  // depth code gives a negative row size, a stride shorter than the row reads beyond it.
  vxtest::ImagePtr signedImage = vxtest::MakeImage(3, 5, DEPTH_8S);
  EXPECT_EQ(VxSaveBmp(Path("s.bmp").c_str(), signedImage.get()), -1);
  // A copy of the record that shares its pixel buffer; only widthStep changes, to 4, one less than
  // the 5-byte row.
  VxImage forged = *image;
  forged.widthStep = 4;
  EXPECT_EQ(VxSaveBmp(Path("s.bmp").c_str(), &forged), -1);
  forged = *image;
  forged.imageData = nullptr;
  EXPECT_EQ(VxSaveBmp(Path("s.bmp").c_str(), &forged), -1);
  // None of the refused saves left a file behind.
  EXPECT_FALSE(fs::exists(Path("s.bmp")));
  EXPECT_FALSE(fs::exists(Path("n.bmp")));
}

TEST_F(BmpTest, RawPlanesOfAnyWidthAreWrappedRowByRow) {
  // Widths 5, 8 and 1 give rows with 3, 0 and 3 bytes of padding.
  for (const auto& [w, h] : {std::pair<uint16_t, uint16_t>{5, 3}, {8, 2}, {1, 4}}) {
    const Plane<uint8_t> p = vxtest::RandomPlane<uint8_t>(h, w, w * 7u + h, 0, 255);
    VxSaveRawAsBmp(Path("raw.bmp").c_str(), w, h, p.ptr());
    vxtest::ImagePtr back(VxLoadBmp8u(Path("raw.bmp").c_str()));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(vxtest::PlaneFromImage<uint8_t>(*back), p);
  }
  // Null pixels: nothing is written.
  VxSaveRawAsBmp(Path("none.bmp").c_str(), 4, 4, nullptr);
  EXPECT_FALSE(fs::exists(Path("none.bmp")));
}

}  // namespace

}  // namespace bmp_test

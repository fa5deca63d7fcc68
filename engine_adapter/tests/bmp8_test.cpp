// The 8-bit bitmap writer and reader against hand-computed files.
#include "src/bmp8.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "image/vx_bmp.h"
#include "image/vx_image.h"
#include "platform/scratch_root.h"
#include <vector>

namespace bmp8_test {

namespace {

using Bytes = std::vector<uint8_t>;

// Splits v into four little-endian bytes, the byte order of BMP header fields.
Bytes le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

// Writes through bmp8_write into an anonymous temporary file, then returns every byte read back
// from its start.
Bytes written(const uint8_t* pixels, uint32_t width, uint32_t height) {
  std::FILE* file = std::tmpfile();
  EXPECT_NE(file, nullptr);
  EXPECT_EQ(bmp8_write(file, pixels, width, height), 0);
  std::rewind(file);
  Bytes out;
  for (int c; (c = std::fgetc(file)) != EOF;) out.push_back(static_cast<uint8_t>(c));
  std::fclose(file);
  return out;
}

// Widths 80 and 4 need no padding, while 81 and 1 are padded to the next multiple of 4 (84 and 4).
// In those two cases each row in the file is longer than the image row.
TEST(Bmp8, GoldenFilesForAlignedAndUnalignedWidths) {
  struct Row {
    uint32_t width;
    uint32_t stride;
  };
  const Row rows[] = {{80, 80}, {81, 84}, {1, 4}, {4, 4}};
  const uint32_t height = 3;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.width);
    Bytes pixels(row.width * height);
    // Pixel values run from 1 to 200 and are never 0, so a zero padding byte cannot pass for a
    // pixel.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(1 + i % 200);
    const Bytes file = written(pixels.data(), row.width, height);
    // 1078 is the 14-byte file header, the 40-byte info header and the 256-entry palette of 4
    // bytes each. For width 81 the image is 3 x 84 = 252 bytes, so the file is 1330 bytes.
    const uint32_t image = height * row.stride;
    ASSERT_EQ(file.size(), 1078u + image);

    Bytes expected = {'B', 'M'};
    // File size, reserved, pixel offset, info header size, width and a positive height, which
    // means the rows run bottom-up.
    for (const Bytes& field : {le32(1078 + image), le32(0), le32(1078), le32(40), le32(row.width), le32(height)}) {
      expected.insert(expected.end(), field.begin(), field.end());
    }
    expected.insert(expected.end(), {1, 0, 8, 0});  // planes, bits per pixel
    // No compression, then the image size, then the resolution and colour counts left at 0.
    for (const Bytes& field : {le32(0), le32(image), le32(0), le32(0), le32(0), le32(0)}) {
      expected.insert(expected.end(), field.begin(), field.end());
    }
    // A gray palette: entry i holds blue, green and red all equal to i, with a zero fourth byte.
    for (int i = 0; i < 256; ++i) expected.insert(expected.end(), {uint8_t(i), uint8_t(i), uint8_t(i), 0});
    for (uint32_t y = height; y-- > 0;) {  // bottom-up, padded with zeros
      expected.insert(expected.end(), pixels.begin() + y * row.width, pixels.begin() + (y + 1) * row.width);
      expected.insert(expected.end(), row.stride - row.width, 0);
    }
    EXPECT_EQ(file, expected);
  }
}

TEST(Bmp8, ReadsByTheFilesOwnHeader) {
  // A file with a longer information header and a pixel offset of its own: the rows are found where the header
  // says, not at a fixed offset.
  const uint32_t width = 3, height = 2, offset = 14 + 56 + 1024 + 6;
  Bytes file = {'B', 'M'};
  for (const Bytes& field : {le32(offset + 8), le32(0), le32(offset), le32(56), le32(width), le32(height)}) {
    file.insert(file.end(), field.begin(), field.end());
  }
  file.insert(file.end(), {1, 0, 8, 0});
  // Zero-fills the rest of the header, the palette and the gap up to the pixel offset; the read
  // still succeeds with this all-zero palette.
  file.resize(offset, 0);
  file.insert(file.end(), {40, 41, 42, 0, 10, 11, 12, 0});  // last row first
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  std::fwrite(file.data(), 1, file.size(), f);
  Bytes buffer(6, 0);
  // The stream is still at its end after fwrite, so bmp8_read must seek to the start by itself.
  EXPECT_EQ(bmp8_read(f, buffer.data(), 6), Bmp8Status::kOk);
  EXPECT_EQ(buffer, (Bytes{10, 11, 12, 40, 41, 42}));

  // Top-down rows (negative height) and an offset inside the headers are refused.
  const Bytes topDown = le32(static_cast<uint32_t>(-2));
  // Bytes 22 to 25 are the height field of the info header (14-byte file header, 4-byte size,
  // 4-byte width).
  file[22] = topDown[0], file[23] = topDown[1], file[24] = topDown[2], file[25] = topDown[3];
  std::rewind(f);
  std::fwrite(file.data(), 1, file.size(), f);
  EXPECT_EQ(bmp8_read(f, buffer.data(), 6), Bmp8Status::kBadHeader);
  file[22] = 2, file[23] = 0, file[24] = 0, file[25] = 0;
  // Bytes 10 and 11 begin the pixel offset field; an offset of 20 points inside the headers.
  file[10] = 20, file[11] = 0;
  std::rewind(f);
  std::fwrite(file.data(), 1, file.size(), f);
  EXPECT_EQ(bmp8_read(f, buffer.data(), 6), Bmp8Status::kBadHeader);
  std::fclose(f);
  // Both refused reads leave the buffer as the good read filled it.
  EXPECT_EQ(buffer, (Bytes{10, 11, 12, 40, 41, 42}));
}

// A width x height plane whose rows differ, so that a row-order or stride fault shows.
Bytes plane(uint32_t width, uint32_t height) {
  // The size is computed in size_t, not in 32-bit arithmetic.
  Bytes pixels(static_cast<std::size_t>(width) * height);
  // 251 is prime and larger than any width used here, so for 7 rows each row starts at a different
  // value; for width 80 the starts are 0, 80, 160, 240, 69 and so on.
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i % 251);
  return pixels;
}

TEST(Bmp8, TheLibrarysReaderAgrees) {
  const plat::ScratchRoot scratch("fp-bmp8");
  const std::string path = (scratch.path() / "p.bmp").string();
  // Widths 80 to 83 cover every padding amount from 0 to 3 bytes.
  for (uint32_t width : {80u, 81u, 82u, 83u}) {
    SCOPED_TRACE(width);
    const uint32_t height = 7;
    const Bytes pixels = plane(width, height);
    std::FILE* f = std::fopen(path.c_str(), "wb+");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(bmp8_write(f, pixels.data(), width, height), 0);
    Bytes ours(pixels.size(), 0);
    // Here too the stream is left where bmp8_write stopped, and bmp8_read has to find the start on
    // its own.
    EXPECT_EQ(bmp8_read(f, ours.data(), static_cast<uint32_t>(ours.size())), Bmp8Status::kOk);
    std::fclose(f);
    EXPECT_EQ(ours, pixels);

    // The image library's own loader reads the same file. Its rows are top-down and widthStep
    // bytes apart, so row y must equal row y of the source plane.
    VxImage* image = VxLoadBmp8u(path.c_str());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width, static_cast<int32_t>(width));
    EXPECT_EQ(image->height, static_cast<int32_t>(height));
    for (uint32_t y = 0; y < height; ++y) {
      const uint8_t* row = image->imageData + static_cast<std::size_t>(y) * static_cast<std::size_t>(image->widthStep);
      EXPECT_EQ(Bytes(row, row + width), Bytes(pixels.begin() + y * width, pixels.begin() + (y + 1) * width)) << y;
    }
    // Frees the loaded image before the next width, and each pass reopens and overwrites the same
    // file.
    VxReleaseImage(&image);
  }
}

}  // namespace

}  // namespace bmp8_test

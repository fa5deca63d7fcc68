// Code-page conversion and Windows path mapping.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/scratch_root.h"
#include "platform/testing.h"

namespace text_test {

namespace {

// Two-pass conversion. The first call, with a null buffer and size 0, returns the needed char16_t
// count. The second call fills a string of exactly that size and must return the same count. A
// count of 0 (empty or rejected input) gives an empty string and skips the second call.
std::u16string Convert(UINT cp, const std::string& bytes, DWORD flags = 0) {
  int n = MultiByteToWideChar(cp, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::u16string out(static_cast<std::size_t>(n), u'\0');
  if (n > 0) {
    EXPECT_EQ(MultiByteToWideChar(cp, flags, bytes.data(), static_cast<int>(bytes.size()), out.data(), n), n);
  }
  return out;
}

class CodePage : public ::testing::Test {
 protected:
  // Puts back 936, the default that AnsiCodePageIsAProcessSettingDefaulting936 expects to find.
  void TearDown() override { plat::SetAnsiCodePage(936); }
};

TEST_F(CodePage, ConversionsByCodePage) {
  struct Row {
    UINT cp;
    std::string bytes;
    std::u16string expected;
  };
  // Invalid input is replaced by U+FFFD and never fails the call, because Convert passes no flags.
  // In the last row the byte above 0x7F becomes U+FFFD while the ASCII letter passes through.
  const Row rows[] = {
      {CP_ACP, "12:00:01.002 [[storage] I ok\n", u"12:00:01.002 [[storage] I ok\n"},
      {936, "\xC4\xE3\xBA\xC3", u"\u4F60\u597D"},  // two GBK characters
      {936,
       "a\xB6\xCE"
       "b",
       u"a\u6BB5b"},               // mixed with ASCII
      {936, "\x80", u"\u20AC"},    // single-byte euro sign
      {936, "\xC4", u"\uFFFD"},    // lead byte cut off at the end
      {936, "\xC4 ", u"\uFFFD "},  // bad trail byte is kept as ASCII
      {936, "\xC4\x7F", u"\uFFFD\x7F"},
      {CP_UTF8, "\xE4\xBD\xA0 \xF0\x9F\x98\x80", u"\u4F60 \U0001F600"},  // BMP and a surrogate pair
      {CP_UTF8, "\xC0\xAF", u"\uFFFD\uFFFD"},                            // overlong form
      {CP_UTF8, "\xED\xA0\x80", u"\uFFFD"},                              // encoded surrogate
      {20127, "A\xC4", u"A\uFFFD"},
  };
  for (const Row& r : rows) EXPECT_EQ(Convert(r.cp, r.bytes), r.expected) << "code page " << r.cp;
}

TEST_F(CodePage, AnsiCodePageIsAProcessSettingDefaulting936) {
  // CP_ACP follows the process setting: it decodes GBK under the default 936 and decodes UTF-8
  // once the setting is CP_UTF8.
  EXPECT_EQ(plat::GetAnsiCodePage(), 936u);
  EXPECT_EQ(Convert(CP_ACP, "\xC4\xE3"), u"\u4F60");
  plat::SetAnsiCodePage(CP_UTF8);
  EXPECT_EQ(Convert(CP_ACP, "\xE4\xBD\xA0"), u"\u4F60");
}

TEST_F(CodePage, TerminatorLengthAndBufferRules) {
  // -1: up to and including the terminator; the size query and the conversion agree.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, nullptr, 0), 4);
  WCHAR out[8];
  std::fill(std::begin(out), std::end(out), u'#');
  // "ab", one two-byte character and the terminator make 4 units, and out[4] still holding '#'
  // shows nothing was written past the count.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "ab\xC4\xE3", -1, out, 8), 4);
  EXPECT_EQ(std::u16string(out, 4), std::u16string(u"ab\u4F60\0", 4));
  EXPECT_EQ(out[4], u'#');

  // Too small: nothing written, ERROR_INSUFFICIENT_BUFFER.
  std::fill(std::begin(out), std::end(out), u'#');
  // Cleared before the call so the error checked afterwards comes from this call.
  SetLastError(0);
  // "abc" with -1 needs 4 units, one more than the buffer of 3.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, out, 3), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(out[0], u'#');

  struct Bad {
    UINT cp;
    DWORD flags;
    const char* src;
    int srcLen;
    WCHAR* dst;
    int dstLen;
    DWORD error;
  };
  // Each row breaks one rule: null source, zero length, length below -1, null destination with a
  // non-zero size, unsupported code page 1252, unknown flag, or an invalid byte under
  // MB_ERR_INVALID_CHARS. All return 0 and set the listed error.
  const Bad bad[] = {{CP_ACP, 0, nullptr, -1, out, 8, ERROR_INVALID_PARAMETER},
                     {CP_ACP, 0, "a", 0, out, 8, ERROR_INVALID_PARAMETER},
                     {CP_ACP, 0, "a", -2, out, 8, ERROR_INVALID_PARAMETER},
                     {CP_ACP, 0, "a", 1, nullptr, 8, ERROR_INVALID_PARAMETER},
                     {1252, 0, "a", 1, out, 8, ERROR_INVALID_PARAMETER},
                     {CP_ACP, 0x100, "a", 1, out, 8, ERROR_INVALID_FLAGS},
                     {936, MB_ERR_INVALID_CHARS, "\xC4", 1, out, 8, ERROR_NO_UNICODE_TRANSLATION},
                     {CP_UTF8, MB_ERR_INVALID_CHARS, "\xFF", 1, out, 8, ERROR_NO_UNICODE_TRANSLATION}};
  for (const Bad& b : bad) {
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(b.cp, b.flags, b.src, b.srcLen, b.dst, b.dstLen), 0);
    EXPECT_EQ(GetLastError(), b.error) << b.cp << " " << b.flags;
  }
}

TEST(Utf8, FromUtf16) {
  EXPECT_EQ(plat::ToUtf8(u"a\u00E9\u4F60\U0001F600"), "a\xC3\xA9\xE4\xBD\xA0\xF0\x9F\x98\x80");
  // A lone surrogate cannot be encoded, so it comes out as U+FFFD, which takes three UTF-8 bytes.
  EXPECT_EQ(plat::ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");  // lone surrogate
}

class Paths : public ::testing::Test {
 protected:
  // Declared before root_ so it is constructed first, and root_ can read its path.
  plat::ScratchRoot scratch_{"fp-paths"};
  const std::string root_ = scratch_.path().string();
};

TEST_F(Paths, MapPathTable) {
  struct Row {
    const char* win;
    std::string expected;
  };
  // The rows cover these rules: drive letters are upper-cased, both slash kinds separate, empty
  // and "." parts are dropped, a trailing separator is removed, ".." stops at the drive, a path
  // without a drive gets C, and a bare drive maps to its folder.
  const Row rows[] = {
      {"C:\\ProgramData\\veltrix\\x\\y", "/C/ProgramData/veltrix/x/y"},
      {"c:\\ProgramData\\veltrix\\kq_config.ini", "/C/ProgramData/veltrix/kq_config.ini"},
      {"D:/data//a\\.\\b\\", "/D/data/a/b"},
      {"C:\\a\\..\\..\\..\\etc\\passwd", "/C/etc/passwd"},  // never above the drive
      {"\\Windows\\System32", "/C/Windows/System32"},
      {"C:", "/C"},
  };
  for (const Row& r : rows) EXPECT_EQ(plat::MapPath(r.win), root_ + r.expected) << r.win;
  struct stat st {};
  EXPECT_EQ(::stat((root_ + "/D").c_str(), &st), 0);  // drives exist
}

TEST_F(Paths, RootFallsBackToEnvironment) {
  // With no root set, FilesystemRoot takes FP_ROOT, and without that a path containing /fp-root.
  // The old variable and root_ are put back so later tests see the scratch root.
  plat::SetFilesystemRoot("");
  const char* saved = std::getenv("FP_ROOT");
  std::string keep = saved ? saved : "";
  ::setenv("FP_ROOT", root_.c_str(), 1);
  EXPECT_EQ(plat::FilesystemRoot(), root_);
  ::unsetenv("FP_ROOT");
  EXPECT_NE(plat::FilesystemRoot().find("/fp-root"), std::string::npos);
  if (saved) ::setenv("FP_ROOT", keep.c_str(), 1);
  plat::SetFilesystemRoot(root_);
}

TEST_F(Paths, AccessAndMkdirWorkOnMappedPaths) {
  // The scratch root starts with no folders under the drive, so access fails with ENOENT.
  EXPECT_EQ(_access("C:\\ProgramData", 0), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(_mkdir("C:\\ProgramData\\veltrix"), -1);  // the parent is missing
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(_mkdir("C:\\ProgramData"), 0);
  EXPECT_EQ(_mkdir("C:\\ProgramData\\veltrix"), 0);
  EXPECT_EQ(_mkdir("C:\\ProgramData\\veltrix"), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(_access("C:\\ProgramData\\veltrix", 0), 0);
  // Mode 0 checks existence, 6 read and write, 4 read. Mode 1 is rejected with EINVAL.
  EXPECT_EQ(_access("C:\\ProgramData\\veltrix", 6), 0);
  EXPECT_EQ(_access("C:\\ProgramData\\veltrix", 1), -1);  // no execute mode on Windows
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(_access(nullptr, 0), -1);
  EXPECT_EQ(_mkdir(nullptr), -1);

  // The file is created through the host path from MapPath and then seen through its Windows
  // spelling.
  std::FILE* f = std::fopen(plat::MapPath("C:\\ProgramData\\veltrix\\f.dat").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_EQ(_access("C:\\ProgramData\\veltrix\\f.dat", 4), 0);
}

TEST_F(Paths, FopenSOpensMappedPaths) {
  ASSERT_EQ(_mkdir("C:\\ProgramData"), 0);
  // Preset to a non-null value so the test can see fopen_s clear the out pointer on failure.
  std::FILE* f = reinterpret_cast<std::FILE*>(0x1);
  EXPECT_EQ(fopen_s(&f, "c:\\ProgramData\\missing\\x.dat", "wb"), ENOENT);  // no such folder
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(fopen_s(&f, "C:\\ProgramData\\x.dat", "rb"), ENOENT);

  // Written through one spelling of the path, read and updated through another.
  ASSERT_EQ(fopen_s(&f, "c:\\ProgramData\\x.dat", "wb"), 0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(std::fwrite("abcdef", 1, 6, f), 6u);
  std::fclose(f);
  ASSERT_EQ(fopen_s(&f, "C:/ProgramData//x.dat", "rb+"), 0);
  // Overwrites bytes 2 and 3 in place: "abcdef" becomes "abXYef".
  ASSERT_EQ(std::fseek(f, 2, SEEK_SET), 0);
  EXPECT_EQ(std::fwrite("XY", 1, 2, f), 2u);
  std::fclose(f);
  char back[8] = {};
  // Read through the host path under root_ to confirm that both Windows spellings reached
  // /C/ProgramData/x.dat. back is zero-filled and only 6 of its 8 bytes are read, so it stays
  // terminated for EXPECT_STREQ.
  std::FILE* raw = std::fopen((root_ + "/C/ProgramData/x.dat").c_str(), "rb");
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(std::fread(back, 1, sizeof back, raw), 6u);
  std::fclose(raw);
  EXPECT_STREQ(back, "abXYef");

  // Null arguments: EINVAL, and the out pointer is cleared when there is one.
  f = reinterpret_cast<std::FILE*>(0x1);
  // A null out pointer cannot be cleared, so in that row only the EINVAL result is checked.
  EXPECT_EQ(fopen_s(&f, nullptr, "rb"), EINVAL);
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(fopen_s(&f, "C:\\ProgramData\\x.dat", nullptr), EINVAL);
  EXPECT_EQ(fopen_s(nullptr, "C:\\ProgramData\\x.dat", "rb"), EINVAL);
}

}  // namespace

}  // namespace text_test

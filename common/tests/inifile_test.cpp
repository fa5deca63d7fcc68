// The ini reader and writer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "common/kq_inifile.h"
#include "platform/scratch_root.h"
#include "platform/testing.h"
#include "tests/test_support.h"

namespace inifile_test {

namespace {

using inifile::IniFile;

// Logical paths; plat::MapPath turns them into the real file location, as LinesOfAnyLength shows.
const std::string kIni = "C:\\ProgramData\\veltrix\\test.ini";
const std::string kCopy = "C:\\ProgramData\\veltrix\\copy.ini";

// The first item with `key` has this value and comment.
void expectItem(IniFile& ini, const std::string& section, const std::string& key, const std::string& value,
                const std::string& comment) {
  SCOPED_TRACE(section + "/" + key);
  std::string gotValue;
  std::string gotComment;
  // getValue gives the first item with the key, with its comment as stored, prefix included.
  ASSERT_EQ(ini.getValue(section, key, gotValue, gotComment), 0);
  EXPECT_EQ(gotValue, value);
  EXPECT_EQ(gotComment, comment);
}

class IniTest : public ::testing::Test {
 protected:
  // The directory must exist before any file is written or saved there.
  void SetUp() override { kqtest::makeDirectory("C:\\ProgramData\\veltrix"); }
  // Default allocation is restored even when an assertion ended the test before it did so itself.
  void TearDown() override { inifile::setMemoryHooks(nullptr); }

  // Loads `text` and returns what saveas writes back.
  std::string loadAndSave(const std::string& text, int* loadResult = nullptr) {
    // saveas writes a normalized form, so the returned text shows what the parser kept.
    kqtest::writeFile(kIni, text);
    IniFile ini;
    const int result = ini.load(kIni);
    if (loadResult != nullptr) *loadResult = result;
    EXPECT_EQ(ini.saveas(kCopy), 0);
    return kqtest::readFile(kCopy);
  }

  // Debugger lines, converted from code page 936.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    // The reader's messages are code page 936 text, and converting them lets the expectations be
    // written as UTF-8.
    for (const std::string& line : debug_.lines()) out.push_back(kqtest::gbkToUtf8(line));
    return out;
  }

  plat::ScratchRoot root_{"kqcommon"};
  plat::DebugCapture debug_;
};

// saveas trims keys and values and writes key=value with no spaces. It puts each comment on its
// own line before its item or header and drops a pending comment with no item after it. Sections
// are sorted by byte value with the unnamed one first, so "B" comes before "a", which comes before
// "b". Every row loads with result 0.
TEST_F(IniTest, ParseAndSaveBack) {
  struct Row {
    const char* name;
    std::string text;
    std::string saved;
  };
  // A comment run is kept across blank lines but is lost with a line lacking '='. Every key after
  // "[]" is skipped until the next valid header.
  const Row rows[] = {
      {"plain", "[A]\nk=v\n", "[A]\nk=v\n"},
      {"white space around everything", "  [A]  \n \t k  =  v w \t\n", "[A]\nk=v w\n"},
      {"trailing comment becomes the item's", "[A]\nkey = value ; note\n", "[A]\n; note\nkey=value\n"},
      {"trailing comment from the first prefix found", "k = v # c1 ; c2\n", "# c1 ; c2\nk=v\n"},
      {"comment lines before a header", "# one\n; two\n[FEATURE]\nx=1\n", "# one\n; two\n[FEATURE]\nx=1\n"},
      {"comment on a header line", "[A] ; hdr\nk=v\n", "; hdr\n[A]\nk=v\n"},
      {"keys before any header", "a=1\n[B]\nb=2\n", "a=1\n[B]\nb=2\n"},
      {"sections in byte order", "[b]\nx=1\n[a]\ny=2\n[B]\nz=3\n", "[B]\nz=3\n[a]\ny=2\n[b]\nx=1\n"},
      {"CRLF lines", "[A]\r\nk=v\r\n", "[A]\nk=v\n"},
      {"empty lines keep the pending comment", "# c\n\n\nk=v\n", "# c\nk=v\n"},
      {"a line without = is skipped with its comment", "# c\njunk\nk=v\n", "k=v\n"},
      {"keys after [] are skipped", "[]\nlost=1\nlost2=2\n[A]\nk=v\n", "[A]\nk=v\n"},
      {"empty value and value with =", "k=\nm=a=b\n", "k=\nm=a=b\n"},
      {"repeated keys kept in order", "[A]\nk=1\nk=2\n", "[A]\nk=1\nk=2\n"},
      {"comment at the end is dropped", "k=v\n# tail\n", "k=v\n"},
      {"header without items", "[A]\n", "[A]\n"},
      {"names are not trimmed inside the brackets", "[ A ]\nk=v\n", "[ A ]\nk=v\n"},
      {"text after ] is ignored", "[A]x\nk=v\n", "[A]\nk=v\n"},
      {"no line feed at the end", "[A]\nk=v", "[A]\nk=v\n"},
      {"empty file", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    int result = -1;
    EXPECT_EQ(loadAndSave(row.text, &result), row.saved);
    EXPECT_EQ(result, 0);
  }
}

// An unterminated header and a repeated section fail the load with -1. An empty header and a line
// without '=' only log, and the load still returns 0. Each case logs exactly one line.
TEST_F(IniTest, MessagesOfTheReaderInCodePage936) {
  const std::string at = R"(\[securestorage\] E error at inifile::IniFile::load\[kq_inifile\.cpp:\d+\]: )";
  struct Row {
    const char* name;
    std::string text;
    int result;
    std::string line;  // UTF-8 of the logged line
  };
  const Row rows[] = {
      {"header without ]", "[A]\nk=v\n[B\nm=n\n", -1, at + "没有找到匹配的!"},
      {"repeated section", "[A]\n[B]\n[A]\n", -1, at + "此段已存在:A\n"},
      {"empty header", "[]\nk=v\n", 0, at + "段为空!"},
      {"line without =", "[A]\njunk line\n", 0, at + "解析参数失败\\[junk line\\]\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    debug_.clear();
    kqtest::writeFile(kIni, row.text);
    IniFile ini;
    EXPECT_EQ(ini.load(kIni), row.result);
    const auto logged = lines();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_TRUE(std::regex_match(logged[0], std::regex(row.line))) << logged[0];
  }
}

// Keys before any header belong to the section named "", while those after either "[]" are
// dropped, comment or not; "[]" itself does not become a section.
TEST_F(IniTest, EmptyHeaderKeysAreSkippedWithoutACrash) {
  kqtest::writeFile(kIni, "a=0\n[]\nx=1\n# c\ny=2\n[]\nz=3\n[S]\nk=v\n");
  IniFile ini;
  ASSERT_EQ(ini.load(kIni), 0);
  EXPECT_EQ(ini.getStringValue("", "a"), "0");
  EXPECT_FALSE(ini.hasKey("", "x"));
  EXPECT_FALSE(ini.hasKey("", "y"));
  EXPECT_FALSE(ini.hasKey("", "z"));
  EXPECT_FALSE(ini.hasSection("[]"));
  EXPECT_EQ(ini.getStringValue("S", "k"), "v");
}

// A failed load keeps what it read before the error, and the next load starts from empty, so
// section A is gone.
TEST_F(IniTest, FailedLoadKeepsWhatWasReadAndReplacesOnTheNextLoad) {
  kqtest::writeFile(kIni, "[A]\nk=v\n[B\n");
  IniFile ini;
  EXPECT_EQ(ini.load(kIni), -1);
  EXPECT_EQ(ini.getStringValue("A", "k"), "v");
  kqtest::writeFile(kIni, "[C]\nm=n\n");
  EXPECT_EQ(ini.load(kIni), 0);
  EXPECT_FALSE(ini.hasSection("A"));
  EXPECT_TRUE(ini.hasKey("C", "m"));
}

// A missing file fails load and a directory in the target's place fails saveas, each with -1 and
// one open-failure line.
TEST_F(IniTest, OpenFailures) {
  IniFile ini;
  EXPECT_EQ(ini.load("C:\\ProgramData\\veltrix\\missing.ini"), -1);
  kqtest::makeDirectory("C:\\ProgramData\\veltrix\\folder.ini");
  EXPECT_EQ(ini.saveas("C:\\ProgramData\\veltrix\\folder.ini"), -1);
  const auto logged = lines();
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_TRUE(std::regex_match(
      logged[0],
      std::regex(R"(\[securestorage\] E error at inifile::IniFile::load\[kq_inifile\.cpp:\d+\]: Open file failed)")));
  EXPECT_TRUE(std::regex_match(
      logged[1],
      std::regex(
          R"(\[securestorage\] E error at inifile::IniFile::saveas\[kq_inifile\.cpp:\d+\]: Open file failed\.)")));
}

TEST_F(IniTest, FailedWriteIsReported) {
  IniFile ini;
  ini.setValue("A", "key", std::string(4000, 'v'));
  // Under a 100-byte file size limit the 4000-byte value cannot be written. The callback folds the
  // return value and the single fwrite failure line into one int, which is 0 when both are as
  // expected.
  const int result = kqtest::runWithFileSizeLimit(100, [&] {
    // The capture is made inside the callback so it records only what happens under the limit.
    plat::DebugCapture capture;
    const int saved = ini.saveas(kCopy);
    const bool logged = capture.lines().size() == 1 && capture.lines()[0].find(": fwrite failed") != std::string::npos;
    return saved == -1 && logged ? 0 : 1;
  });
  EXPECT_EQ(result, 0);
}

// getline returns the bytes read, line feed included, and leaves the line with its line feed. A
// line with no line feed runs on into "second\n", and at end of file getline returns 0. Lengths
// from 0 to 20000 show lines are not cut at any fixed size.
TEST_F(IniTest, LinesOfAnyLength) {
  struct Row {
    size_t length;
    bool lineFeed;
  };
  const Row rows[] = {{0, true},     {1, false},   {2046, true},  {2047, false}, {2047, true},
                      {2048, false}, {4095, true}, {4096, false}, {5000, true},  {20000, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.length << (row.lineFeed ? " with" : " without") << " line feed");
    std::string text;
    for (size_t i = 0; i < row.length; ++i) text += static_cast<char>('a' + i % 26);
    if (row.lineFeed) text += '\n';
    kqtest::writeFile(kIni, text + "second\n");
    // The logical path is mapped to the real one before the C library opens it.
    FILE* file = std::fopen(plat::MapPath(kIni).c_str(), "r");
    ASSERT_NE(file, nullptr);
    IniFile ini;
    std::string line;
    if (row.lineFeed) {
      EXPECT_EQ(ini.getline(line, file), static_cast<int>(text.size()));
      EXPECT_EQ(line, text);
      EXPECT_EQ(ini.getline(line, file), 7);
      EXPECT_EQ(line, "second\n");
    } else {
      EXPECT_EQ(ini.getline(line, file), static_cast<int>(text.size() + 7));
      EXPECT_EQ(line, text + "second\n");
    }
    EXPECT_EQ(ini.getline(line, file), 0);
    std::fclose(file);
  }
}

// A 5000-byte value survives a load and save unchanged.
TEST_F(IniTest, LongValueIsReadWhole) {
  const std::string value(5000, 'x');
  EXPECT_EQ(loadAndSave("[A]\nk=" + value + "\n"), "[A]\nk=" + value + "\n");
}

// Allocation hook that fails every call from number `failFrom` on (0-based), counting calls.
int g_calls = 0;
// Calls from index g_failFrom on return null, and earlier ones go to realloc; g_calls counts every
// call, failed or not.
int g_failFrom = 0;
void* failingRealloc(void* block, std::size_t size) {
  return g_calls++ >= g_failFrom ? nullptr : std::realloc(block, size);
}
// Only realloc is hooked to fail; free passes through.
const inifile::MemoryHooks kFailing = {&failingRealloc, &std::free};

// The rows fix the order of allocations in load on this file: call 0 for the unnamed section, call
// 1 for the first line buffer, call 2 for the section of the header, and call 4 when the 5000-byte
// line grows. Each failure makes load return -1 with one error line instead of ending the process.
TEST_F(IniTest, MemoryExhaustionReturnsInsteadOfEndingTheProcess) {
  const std::string at = R"(\[securestorage\] E error at inifile::IniFile::)";
  kqtest::writeFile(kIni, "[A]\nk=" + std::string(5000, 'x') + "\n");
  struct Row {
    const char* name;
    int failFrom;
    std::string line;
  };
  const Row rows[] = {
      {"unnamed section", 0, at + R"(load\[kq_inifile\.cpp:\d+\]: Out of memory)"},
      {"first line buffer", 1, at + R"(getline\[kq_inifile\.cpp:\d+\]: no enough memory!exit!)"},
      {"section of a header", 2, at + R"(load\[kq_inifile\.cpp:\d+\]: Out of memory)"},
      {"growing a long line", 4, at + R"(getline\[kq_inifile\.cpp:\d+\]: no enough memory!exit!)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    debug_.clear();
    g_calls = 0;
    g_failFrom = row.failFrom;
    inifile::setMemoryHooks(&kFailing);
    IniFile ini;
    EXPECT_EQ(ini.load(kIni), -1);
    // Hooks are reset before the assertions so a failed assertion does not leave allocation
    // failing.
    inifile::setMemoryHooks(nullptr);
    ASSERT_EQ(debug_.lines().size(), 1u);
    EXPECT_TRUE(std::regex_match(debug_.lines()[0], std::regex(row.line))) << debug_.lines()[0];
  }

  // With memory back the same file loads.
  IniFile ini;
  EXPECT_EQ(ini.load(kIni), 0);
  EXPECT_EQ(ini.getStringValue("A", "k").size(), 5000u);
}

// Creating section B needs an allocation, so it fails with -1 and one log line, and B is not
// created. Changing a key of the existing section A needs none.
TEST_F(IniTest, SetValueWithoutMemoryReturnsAndStoresNothing) {
  IniFile ini;
  ASSERT_EQ(ini.setValue("A", "k", "v"), 0);
  g_calls = 0;
  g_failFrom = 0;
  inifile::setMemoryHooks(&kFailing);
  EXPECT_EQ(ini.setValue("B", "k", "v"), -1);
  EXPECT_EQ(ini.setValue("A", "k", "w"), 0);  // an existing section needs no new memory
  inifile::setMemoryHooks(nullptr);
  EXPECT_FALSE(ini.hasSection("B"));
  EXPECT_EQ(ini.getStringValue("A", "k"), "w");
  ASSERT_EQ(debug_.lines().size(), 1u);
  EXPECT_TRUE(std::regex_match(
      debug_.lines()[0],
      std::regex(
          R"(\[securestorage\] E error at inifile::IniFile::setValue\[kq_inifile\.cpp:\d+\]: no enough memory!)")));
}

class IniQueryTest : public IniTest {
 protected:
  void SetUp() override {
    IniTest::SetUp();
    // Fixture data: a key before any header, a section comment, a key repeated with two comments,
    // values for numeric conversion, and a section T with no items.
    kqtest::writeFile(kIni,
                      "top=1\n"
                      "# section comment\n"
                      "[S]\n"
                      "; first\n"
                      "k=one\n"
                      "k=two ; second\n"
                      "n=12abc\n"
                      "word=x\n"
                      "d=2.5\n"
                      "neg=-7\n"
                      "[T]\n");
    ASSERT_EQ(ini_.load(kIni), 0);
  }
  IniFile ini_;
};

// On a miss, whether the section or only the key is absent, getValue returns -1 and getStringValue
// returns "" with -1 in its result; hasKey agrees with getValue.
TEST_F(IniQueryTest, Lookups) {
  struct Row {
    const char* section;
    const char* key;
    int result;
    const char* value;
    const char* comment;
  };
  const Row rows[] = {
      {"", "top", 0, "1", ""},      {"S", "k", 0, "one", "; first"}, {"S", "n", 0, "12abc", ""},
      {"S", "missing", -1, "", ""}, {"X", "k", -1, "", ""},          {"T", "k", -1, "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.section << "/" << row.key);
    std::string value = "old";
    std::string comment = "old";
    EXPECT_EQ(ini_.getValue(row.section, row.key, value, comment), row.result);
    if (row.result == 0) {
      EXPECT_EQ(value, row.value);
      EXPECT_EQ(comment, row.comment);
    }
    int result = 99;
    EXPECT_EQ(ini_.getStringValue(row.section, row.key, &result), row.value);
    EXPECT_EQ(result, row.result);
    EXPECT_EQ(ini_.hasKey(row.section, row.key), row.result == 0);
  }
}

// Conversion takes leading digits as atoi and atof do: "12abc" is 12, "x" is 0 yet counts as found
// with result 0, and "2.5" is 2 as an integer. Only a missing key gives -1.
TEST_F(IniQueryTest, NumbersAreConvertedAsTheCLibraryDoes) {
  struct Row {
    const char* key;
    int integer;
    double real;
    int result;
  };
  const Row rows[] = {
      {"n", 12, 12.0, 0}, {"word", 0, 0.0, 0}, {"d", 2, 2.5, 0}, {"neg", -7, -7.0, 0}, {"missing", 0, 0.0, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key);
    int result = 99;
    EXPECT_EQ(ini_.getIntValue("S", row.key, &result), row.integer);
    EXPECT_EQ(result, row.result);
    result = 99;
    EXPECT_DOUBLE_EQ(ini_.getDoubleValue("S", row.key, &result), row.real);
    EXPECT_EQ(result, row.result);
  }
}

TEST_F(IniQueryTest, RepeatedKeysAndSectionComments) {
  // The stale entries show getValues clears both vectors before filling them, and it leaves them
  // empty on a miss.
  std::vector<std::string> values{"stale"};
  std::vector<std::string> comments{"stale"};
  EXPECT_EQ(ini_.getValues("S", "k", values, comments), 0);
  EXPECT_EQ(values, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(comments, (std::vector<std::string>{"; first", "; second"}));
  EXPECT_EQ(ini_.getValues("S", "none", values), -1);
  EXPECT_TRUE(values.empty());
  EXPECT_EQ(ini_.getValues("X", "k", values), -1);

  // getSectionComment clears the output on a miss, and setSectionComment on an unknown section
  // fails without creating it.
  std::string comment = "stale";
  EXPECT_EQ(ini_.getSectionComment("S", comment), 0);
  EXPECT_EQ(comment, "# section comment");
  EXPECT_EQ(ini_.getSectionComment("X", comment), -1);
  EXPECT_EQ(comment, "");
  EXPECT_EQ(ini_.setSectionComment("T", "; new\n; lines"), 0);
  EXPECT_EQ(ini_.getSectionComment("T", comment), 0);
  EXPECT_EQ(comment, "; new\n; lines");
  EXPECT_EQ(ini_.setSectionComment("X", "; c"), -1);
  EXPECT_FALSE(ini_.hasSection("X"));
}

// A comment without a flag gets "#" in front, as the saved "#changed" shows. A new key goes to the
// end of its section, and the new section is written in byte order, before S. Deleting a missing
// key or section changes nothing.
TEST_F(IniQueryTest, EditsAndSave) {
  EXPECT_EQ(ini_.setValue("S", "k", "uno", "changed"), 0);  // first of the repeated keys
  EXPECT_EQ(ini_.setValue("S", "added", "a"), 0);
  EXPECT_EQ(ini_.setValue("New", "x", "1", ""), 0);
  ini_.deleteKey("S", "n");
  ini_.deleteKey("S", "missing");
  ini_.deleteKey("X", "k");
  ini_.deleteSection("T");
  ini_.deleteSection("X");
  EXPECT_EQ(ini_.save(), 0);  // to the file of the last load
  EXPECT_EQ(kqtest::readFile(kIni),
            "top=1\n"
            "[New]\n"
            "x=1\n"
            "# section comment\n"
            "[S]\n"
            "#changed\n"
            "k=uno\n"
            "; second\n"
            "k=two\n"
            "word=x\n"
            "d=2.5\n"
            "neg=-7\n"
            "added=a\n");
}

// Flags default to "#" and ";". With "//" as the only flag, "#" text stays in the value, and a
// comment given to setValue without the flag gets "//" prefixed, its leading space kept.
TEST_F(IniQueryTest, CommentFlags) {
  std::vector<std::string> flags;
  ini_.getCommentFlags(flags);
  EXPECT_EQ(flags, (std::vector<std::string>{"#", ";"}));

  kqtest::writeFile(kIni, "// about k\nk=v # not a comment\nm=w // trailing\n");
  IniFile ini;
  ini.setCommentFlags({"//"});
  ASSERT_EQ(ini.load(kIni), 0);
  expectItem(ini, "", "k", "v # not a comment", "// about k");
  expectItem(ini, "", "m", "w", "// trailing");
  ini.setValue("", "n", "1", " set");
  expectItem(ini, "", "n", "1", "// set");
}

// Saving, reloading and saving again gives the same bytes. Comments passed to setValue come back
// with "#" in front, and a two-line section comment comes back whole.
TEST_F(IniTest, SaveAndLoadRoundTrip) {
  IniFile built;
  built.setValue("", "free", "1", "unnamed item");
  built.setValue("ALGORITHM", "algorithm_mode", "4");
  built.setValue("ALGORITHM", "valid_area_scale", "50", "percent");
  built.setValue("FEATURE", "self_learning", "on");
  built.setSectionComment("FEATURE", "# first\n; second");
  ASSERT_EQ(built.saveas(kIni), 0);
  const std::string first = kqtest::readFile(kIni);

  IniFile loaded;
  ASSERT_EQ(loaded.load(kIni), 0);
  ASSERT_EQ(loaded.saveas(kCopy), 0);
  EXPECT_EQ(kqtest::readFile(kCopy), first);

  expectItem(loaded, "ALGORITHM", "valid_area_scale", "50", "#percent");
  expectItem(loaded, "", "free", "1", "#unnamed item");
  expectItem(loaded, "ALGORITHM", "algorithm_mode", "4", "");
  std::string comment;
  ASSERT_EQ(loaded.getSectionComment("FEATURE", comment), 0);
  EXPECT_EQ(comment, "# first\n; second");
  EXPECT_EQ(loaded.getStringValue("FEATURE", "self_learning"), "on");
}

// trim removes standard white space at both ends, including \v, \f, \r and \n. trimleft and
// trimright remove only the given character and can empty the string. parse splits at the first
// separator and trims both sides; it allows an empty key or value and fails with no separator.
TEST_F(IniTest, TrimAndParse) {
  struct TrimRow {
    std::string text;
    std::string trimmed;
  };
  const TrimRow trims[] = {{"", ""}, {"   ", ""}, {" \t a b \r\n", "a b"}, {"x", "x"}, {"\va\f", "a"}};
  for (const TrimRow& row : trims) {
    std::string text = row.text;
    IniFile::trim(text);
    EXPECT_EQ(text, row.trimmed);
  }
  std::string text = "xxaxx";
  IniFile::trimleft(text, 'x');
  EXPECT_EQ(text, "axx");
  IniFile::trimright(text, 'x');
  EXPECT_EQ(text, "a");
  text = "xxx";
  IniFile::trimright(text, 'x');
  EXPECT_EQ(text, "");

  struct ParseRow {
    std::string line;
    bool ok;
    std::string key;
    std::string value;
  };
  const ParseRow parses[] = {
      {"k=v", true, "k", "v"},     {" k = v ", true, "k", "v"}, {"k=", true, "k", ""}, {"=v", true, "", "v"},
      {"k=a=b", true, "k", "a=b"}, {"kv", false, "", ""},       {"", false, "", ""},
  };
  for (const ParseRow& row : parses) {
    SCOPED_TRACE(row.line);
    std::string key;
    std::string value;
    EXPECT_EQ(IniFile::parse(row.line, key, value), row.ok);
    if (row.ok) {
      EXPECT_EQ(key, row.key);
      EXPECT_EQ(value, row.value);
    }
  }
  std::string key;
  std::string value;
  // The separator can be given, so ':' splits "a:b".
  EXPECT_TRUE(IniFile::parse("a:b", key, value, ':'));
  EXPECT_EQ(key, "a");
}

// print lists the file name, the comment flags one per line, then each section with its comment
// and its indented items; the unnamed section comes first even when it is empty.
TEST_F(IniTest, PrintListsEverything) {
  kqtest::writeFile(kIni, "[S]\n; c\nk=v\n");
  IniFile ini;
  ASSERT_EQ(ini.load(kIni), 0);
  debug_.clear();
  ini.print();
  const std::string t = "[[securestorage] I ";
  EXPECT_EQ(debug_.lines(), (std::vector<std::string>{
                                t + "filename:[" + kIni + "]\n",
                                t + "flags_:[",
                                t + " # ",
                                t + " ; ",
                                t + "]\n",
                                t + "section:[]\n",
                                t + "comment:[]\n",
                                t + "section:[S]\n",
                                t + "comment:[]\n",
                                t + "    comment:; c\n",
                                t + "    parm   :k=v\n",
                            }));
}

}  // namespace

}  // namespace inifile_test

// The statistics file, its record and the folder tree.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/kq_config.h"
#include "common/kq_statistics.h"
#include "platform/scratch_root.h"
#include "platform/testing.h"
#include "tests/test_support.h"

namespace statistics_test {

// Every path the runtime is given is a Windows path; the helpers send it through plat::MapPath, so
// the file lands under the test's scratch root and not on the real drive.
const std::string kFile = "C:\\ProgramData\\veltrix\\statistics\\kq_statistics.dat";
const std::string I = "[[securestorage] I ";
const std::string W = "[[securestorage] W ";

std::string bytesOf(const kq_statistics_t& record) {
  // Copies all sizeof bytes, reserved area included, so the comparisons cover the whole record and
  // not just the named fields.
  return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

// Matches the record a reset must give: every field zero except each item's min, which starts at
// 0x7FFFFFFF so the first update always lowers it.
kq_statistics_t resetRecord() {
  kq_statistics_t record{};
  for (kq_stat_item_t& item : record.items) item.min = 0x7FFFFFFF;
  return record;
}

// Fills byte i with i*3+1 (0x01, 0x04, 0x07, ...), so a shifted, cut or partly copied record
// differs from it somewhere.
kq_statistics_t pattern() {
  kq_statistics_t record;
  auto* bytes = reinterpret_cast<uint8_t*>(&record);
  for (size_t i = 0; i < sizeof record; ++i) bytes[i] = static_cast<uint8_t>(i * 3 + 1);
  return record;
}

class StatisticsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kq_config->diagnosis.en_statistics = 1;
    // Poisons the global record, so a load that leaves it untouched fails the comparison instead
    // of passing on leftover bytes.
    std::memset(&kq_statistics, 0xAB, sizeof kq_statistics);
  }
  void TearDown() override { *kq_config = kq_config_t{}; }

  plat::ScratchRoot root_{"kqcommon"};
  plat::DebugCapture debug_;
};

TEST_F(StatisticsTest, LoadTakesOnlyA128ByteFile) {
  const std::string loading = I + "loading statistics data...";
  const std::string resetting = I + "reset all the statistics data...";
  const std::string mismatch = W + "statistics version mismatch";
  const std::string openFailed = W + "Open '" + kFile + "' failed";
  struct Row {
    const char* name;
    bool present;
    std::string content;
    std::string record;
    std::vector<std::string> lines;
  };
  // Only an exactly 128-byte file is taken as-is. One byte short, one byte long or empty each
  // count as a version mismatch and reset the record. A missing file logs the open failure and
  // resets too.
  const std::string full = bytesOf(pattern());
  const std::vector<Row> rows = {
      {"128 bytes", true, full, full, {loading}},
      {"127 bytes", true, full.substr(0, 127), bytesOf(resetRecord()), {loading, mismatch, resetting}},
      {"129 bytes", true, full + "x", bytesOf(resetRecord()), {loading, mismatch, resetting}},
      {"empty", true, "", bytesOf(resetRecord()), {loading, mismatch, resetting}},
      {"missing", false, "", bytesOf(resetRecord()), {loading, openFailed, resetting}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    debug_.clear();
    // Poisoned again for each row, so one row's record cannot satisfy the next.
    std::memset(&kq_statistics, 0xAB, sizeof kq_statistics);
    if (row.present) kqtest::writeFile(kFile, row.content);
    EXPECT_EQ(kq_load_statistics_data(), 0);
    EXPECT_EQ(bytesOf(kq_statistics), row.record);
    EXPECT_EQ(debug_.lines(), row.lines);
    // Whether the load took the file, reset or found nothing, kq_statistics_loaded must end up
    // pointing at the global record.
    EXPECT_EQ(kq_statistics_loaded, &kq_statistics);
    if (row.present) {
      EXPECT_EQ(kqtest::readFile(kFile), row.content) << "the file is never rewritten by a load";
    }
    // The file is removed after each row, so the "missing" row, which writes nothing, really finds
    // no file.
    std::remove(plat::MapPath(kFile).c_str());
  }
}

TEST_F(StatisticsTest, SwitchedOffLoadDoesNothing) {
  // With statistics switched off, a load must leave even the poisoned record alone and log
  // nothing, though a valid file is there.
  kq_config->diagnosis.en_statistics = 0;
  kqtest::writeFile(kFile, bytesOf(pattern()));
  const std::string before = bytesOf(kq_statistics);
  EXPECT_EQ(kq_load_statistics_data(), 0);
  EXPECT_EQ(bytesOf(kq_statistics), before);
  EXPECT_TRUE(debug_.lines().empty());
}

TEST_F(StatisticsTest, SaveCreatesTheTreeAndLoadReadsItBack) {
  kq_statistics = pattern();
  EXPECT_EQ(kq_save_statistics_data(), 0);  // regardless of the switch
  EXPECT_TRUE(kqtest::isDirectory("C:\\ProgramData\\veltrix\\statistics"));
  EXPECT_EQ(kqtest::readFile(kFile), bytesOf(pattern()));
  EXPECT_TRUE(debug_.lines().empty());

  // Zeroed first so the comparison proves the load read the bytes back from the file.
  std::memset(&kq_statistics, 0, sizeof kq_statistics);
  kq_load_statistics_data();
  EXPECT_EQ(bytesOf(kq_statistics), bytesOf(pattern()));

  kq_statistics.items[2].value = 77;  // saving again replaces the file
  EXPECT_EQ(kq_save_statistics_data(), 0);
  EXPECT_EQ(kqtest::readFile(kFile), bytesOf(kq_statistics));
}

TEST_F(StatisticsTest, SaveFailures) {
  kq_statistics = pattern();
  // A file where the veltrix folder should be.
  kqtest::writeFile("C:\\ProgramData\\veltrix", "not a folder");
  EXPECT_EQ(kq_save_statistics_data(), E_FAIL);
  EXPECT_EQ(debug_.lines(),
            std::vector<std::string>{I + "Directory 'C:\\ProgramData\\veltrix\\statistics' create failed."});
  // Removing the file lets the next case build the veltrix\statistics folders.
  std::remove(plat::MapPath("C:\\ProgramData\\veltrix").c_str());

  // A folder where the file should be.
  debug_.clear();
  // The folders now exist, but kq_statistics_data.dat itself is a folder, so the open fails (-6)
  // and logs a warning.
  kqtest::makeDirectory(kFile);
  EXPECT_EQ(kq_save_statistics_data(), -6);
  EXPECT_EQ(debug_.lines(), std::vector<std::string>{W + "Open '" + kFile + "' failed"});
  EXPECT_EQ(bytesOf(kq_statistics), bytesOf(pattern())) << "the record in memory stays";
}

TEST_F(StatisticsTest, FailedWriteIsReported) {
  kq_statistics = pattern();
  // A 64-byte size limit in a child process makes the write of the 128-byte record fail. The check
  // runs in the child with its own capture, because the parent's debug_ cannot see the child's
  // output. The child reports the result as exit code 0 or 1.
  const int result = kqtest::runWithFileSizeLimit(64, [] {
    plat::DebugCapture capture;
    const int saved = kq_save_statistics_data();
    const auto lines = capture.lines();
    const bool logged = lines.size() == 1 &&
                        lines[0].find("[securestorage] E error at kq_save_statistics_data[") == 0 &&
                        lines[0].find("]: fwrite failed") != std::string::npos;
    return saved == -1 && logged ? 0 : 1;
  });
  EXPECT_EQ(result, 0);
}

TEST(StatisticsUpdate, Arithmetic) {
  struct Row {
    const char* name;
    kq_stat_item_t before;  // value, average, min, max, count
    kq_stat_item_t after;
  };
  // New average = (value + count*average) / (count+1) in 32-bit unsigned arithmetic. Worked case:
  // 13 with count 2 and average 10 gives (13+20)/3 = 11. 3 gives 23/3 = 7. 11 with count 1 and
  // average 10 gives 21/2 = 10. The wrap rows show overflow being kept: 0x10000*0x10000 becomes 0,
  // and 0xFFFFFFFF+1 becomes 0. When count wraps to 0, the average becomes the value, as after a
  // reset.
  const Row rows[] = {
      {"first after a reset", {42, 0, 0x7FFFFFFF, 0, 0}, {42, 42, 42, 42, 1}},
      {"count 2 average 10 with 13", {13, 10, 9, 11, 2}, {13, 11, 9, 13, 3}},
      {"new minimum", {3, 10, 9, 11, 2}, {3, 7, 3, 11, 3}},
      {"truncating average", {11, 10, 10, 10, 1}, {11, 10, 10, 11, 2}},
      {"value between min and max", {10, 10, 5, 20, 4}, {10, 10, 5, 20, 5}},
      {"32-bit wrap of n * average", {0, 0x10000, 0, 0x10000, 0x10000}, {0, 0, 0, 0x10000, 0x10001}},
      {"wrap of value + n * average", {0xFFFFFFFF, 1, 1, 0xFFFFFFFF, 1}, {0xFFFFFFFF, 0, 1, 0xFFFFFFFF, 2}},
      {"count wraps: the average starts again", {5, 100, 1, 200, 0xFFFFFFFF}, {5, 5, 1, 200, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    kq_stat_item_t item = row.before;
    // The update returns the new average as well as storing it.
    EXPECT_EQ(kq_statistics_update(&item), row.after.average);
    EXPECT_EQ(item.value, row.after.value);
    EXPECT_EQ(item.average, row.after.average);
    EXPECT_EQ(item.min, row.after.min);
    EXPECT_EQ(item.max, row.after.max);
    EXPECT_EQ(item.count, row.after.count);
  }
}

TEST(StatisticsRecord, Layout) {
  // The file format depends on this layout: a 128-byte record, reserved from byte 120, and each
  // item's count at byte 16.
  EXPECT_EQ(sizeof(kq_statistics_t), 128u);
  EXPECT_EQ(offsetof(kq_statistics_t, reserved), 120u);
  EXPECT_EQ(offsetof(kq_stat_item_t, count), 16u);
}

TEST(MakeDirTree, Table) {
  struct Row {
    const char* name;
    std::vector<std::string> folders;  // made before
    std::vector<std::string> files;    // made before
    const char* path;
    HRESULT result;
    std::vector<std::string> existAfter;
  };
  const std::vector<Row> rows = {
      {"two missing levels",
       {"C:\\ProgramData"},
       {},
       "C:\\ProgramData\\veltrix\\statistics",
       S_OK,
       {"C:\\ProgramData\\veltrix", "C:\\ProgramData\\veltrix\\statistics"}},
      {"every level missing",
       {},
       {},
       "C:\\ProgramData\\veltrix\\statistics",
       S_OK,
       {"C:\\ProgramData\\veltrix\\statistics"}},
      {"everything exists",
       {"C:\\ProgramData\\veltrix\\statistics"},
       {},
       "C:\\ProgramData\\veltrix\\statistics",
       S_OK,
       {"C:\\ProgramData\\veltrix\\statistics"}},
      {"trailing backslash", {}, {}, "C:\\a\\b\\", S_OK, {"C:\\a\\b"}},
      {"a level is a file", {}, {"C:\\ProgramData\\veltrix"}, "C:\\ProgramData\\veltrix\\statistics", E_FAIL, {}},
      {"too short", {}, {}, "C:", E_FAIL, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh scratch root for each row, so folders and files from one row cannot make another row
    // pass.
    plat::ScratchRoot root("kqcommon");
    for (const std::string& folder : row.folders) kqtest::makeDirectory(folder);
    for (const std::string& file : row.files) kqtest::writeFile(file, "x");
    EXPECT_EQ(kq_make_dir_tree(row.path), row.result);
    for (const std::string& folder : row.existAfter) EXPECT_TRUE(kqtest::isDirectory(folder)) << folder;
  }
  EXPECT_EQ(kq_make_dir_tree(nullptr), E_FAIL);
}

}  // namespace statistics_test

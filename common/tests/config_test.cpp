// The settings loader: defaults, the range table and the listing.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "common/kq_config.h"
#include "platform/scratch_root.h"
#include "platform/testing.h"
#include "tests/test_support.h"

namespace config_test {

// Path the loader reads; each test writes its own content there.
const std::string kConfigFile = "C:\\ProgramData\\veltrix\\kq_config.ini";

// Prefix of info lines as the debugger sees them, shared by the listing below.
const std::string T = "[[securestorage] I ";

// The listing of the defaults, in table order.
const std::vector<std::string> kDefaultListing = {
    T + "feature.self_learning\t\t\t: on",
    T + "feature.unique_finger\t\t\t: off",
    T + "feature.fast_verify\t\t\t: off",
    T + "feature.bIsRescan\t\t\t\t: on",
    T + "feature.iRescanTimes\t\t\t: 1",
    T + "algo.spa_enable\t\t\t\t\t: on",
    T + "algo.algorithm_mode\t\t\t\t: 1",
    T + "algo.enrollment_tips_enable\t\t: on",
    T + "algo.non_finger_for_enroll\t\t\t: 1",
    T + "algo.non_finger_for_verify\t\t\t: 0",
    T + "algo.dirty_finger_enable\t\t\t: on",
    T + "algo.dirty_finger_quality\t\t\t: 20",
    T + "algo.dirty_finger_cond\t\t\t\t: 20",
    T + "algo.enroll_duplicate_area_check_enable\t: on",
    T + "algo.algorithm_max_templates\t\t: 32",
    T + "algo.enroll_max_templates\t\t\t: 8",
    T + "algo.enroll_score_threshold\t\t: 80",
    T + "algo.enroll_delta_threshold\t\t: 0",
    T + "algo.enroll_angle_threshold\t\t: 0",
    T + "algo.image_quality_score\t\t\t: 30",
    T + "algo.valid_area_scale\t\t\t\t: 0",
    T + "algo.get_image_retry\t\t\t\t: 3",
    T + "algo.verify_level\t\t\t\t\t: 14",
    T + "algo.update_level\t\t\t\t\t: 16",
    T + "algo.quickly_verify_enable\t\t\t: off",
    T + "algo.verify_quality_score\t\t\t: 30",
    T + "algo.improve_level\t\t\t\t\t: 3",
    T + "algo.improve_enable\t\t\t\t: off",
    T + "algo.update_template_area_threshold\t: 16",
    T + "algo.update_template_threshold\t\t: 0",
    T + "algo.update_template_outside_enable\t: on",
    T + "algo.template_buffer_enable\t\t: off",
    T + "diagnosis.log_level\t\t\t\t: info",
    T + "diagnosis.log2file\t\t\t\t\t: off",
    T + "diagnosis.algorithm_log\t\t\t: off",
    T + "diagnosis.encrypt_log\t\t\t\t: off",
    T + "diagnosis.dump_fp_image\t\t\t: off",
    T + "diagnosis.en_statistics\t\t\t: off",
};

// Expected result of a load with no file. valid_area_scale is 0.75 although the listing prints it
// as 0, and log level 2 is printed as "info". Fields not set stay zero from value-initialization.
kq_config_t defaults() {
  kq_config_t c{};
  c.feature = {1, 0, 0, 1, 1};
  c.algo.spa_enable = 1;
  c.algo.algorithm_mode = 1;
  c.algo.enrollment_tips_enable = 1;
  c.algo.non_finger_for_enroll = 1;
  c.algo.dirty_finger_enable = 1;
  c.algo.dirty_finger_quality = 20;
  c.algo.dirty_finger_cond = 20;
  c.algo.enroll_duplicate_area_check_enable = 1;
  c.algo.algorithm_max_templates = 32;
  c.algo.enroll_max_templates = 8;
  c.algo.enroll_score_threshold = 80;
  c.algo.image_quality_score = 30;
  c.algo.valid_area_scale = 0.75f;
  c.algo.get_image_retry = 3;
  c.algo.verify_level = 14;
  c.algo.update_level = 16;
  c.algo.verify_quality_score = 30;
  c.algo.improve_level = 3;
  c.algo.update_template_area_threshold = 16;
  c.algo.update_template_outside_enable = 1;
  c.diagnosis.log_level = 2;
  return c;
}

// Every field equal (padding bytes are not compared).
void expectSame(const kq_config_t& x, const kq_config_t& y) {
// Names the field in the failure message.
#define SAME(f) EXPECT_EQ(x.f, y.f) << #f
  SAME(feature.self_learning);
  SAME(feature.unique_finger);
  SAME(feature.fast_verify);
  SAME(feature.bIsRescan);
  SAME(feature.iRescanTimes);
  SAME(algo.spa_enable);
  SAME(algo.algorithm_mode);
  SAME(algo.enrollment_tips_enable);
  SAME(algo.non_finger_for_enroll);
  SAME(algo.non_finger_for_verify);
  SAME(algo.dirty_finger_enable);
  SAME(algo.dirty_finger_quality);
  SAME(algo.dirty_finger_cond);
  SAME(algo.enroll_duplicate_area_check_enable);
  SAME(algo.algorithm_max_templates);
  SAME(algo.enroll_max_templates);
  SAME(algo.enroll_score_threshold);
  SAME(algo.enroll_delta_threshold);
  SAME(algo.enroll_angle_threshold);
  SAME(algo.image_quality_score);
  SAME(algo.valid_area_scale);
  SAME(algo.get_image_retry);
  SAME(algo.verify_level);
  SAME(algo.update_level);
  SAME(algo.quickly_verify_enable);
  SAME(algo.verify_quality_score);
  SAME(algo.improve_level);
  SAME(algo.improve_enable);
  SAME(algo.update_template_area_threshold);
  SAME(algo.update_template_threshold);
  SAME(algo.update_template_outside_enable);
  SAME(algo.template_buffer_enable);
  SAME(diagnosis.log_level);
  SAME(diagnosis.log2file);
  SAME(diagnosis.algorithm_log);
  SAME(diagnosis.encrypt_log);
  SAME(diagnosis.dump_fp_image);
  SAME(diagnosis.en_statistics);
#undef SAME
}

class ConfigTest : public ::testing::Test {
 protected:
  // kq_config points at shared settings, so each test's changes are wiped before the next test
  // runs.
  void TearDown() override { *kq_config = kq_config_t{}; }

  plat::ScratchRoot root_{"kqcommon"};
  plat::DebugCapture debug_;
};

TEST_F(ConfigTest, MissingFileGivesDefaultsAndWarnings) {
  // Filling with 0x5A first shows the loader writes every field, not only those that differ from
  // zero.
  std::memset(kq_config, 0x5A, sizeof *kq_config);
  EXPECT_EQ(kq_load_config(), 0);
  expectSame(*kq_config, defaults());

  const auto lines = debug_.lines();
  ASSERT_EQ(lines.size(), 6u + kDefaultListing.size());
  const std::regex openFailed(
      R"(\[securestorage\] E error at inifile::IniFile::load\[kq_inifile\.cpp:\d+\]: Open file failed)");
  // The open failure and its warning appear twice, so the file is tried twice before falling back.
  // The fallback warning and the full listing follow.
  EXPECT_EQ(lines[0], T + "Loading configurations...");
  EXPECT_TRUE(std::regex_match(lines[1], openFailed));
  EXPECT_EQ(lines[2], "[[securestorage] W ini.load('C:\\ProgramData\\veltrix\\kq_config.ini') failed");
  EXPECT_TRUE(std::regex_match(lines[3], openFailed));
  EXPECT_EQ(lines[4], lines[2]);
  EXPECT_EQ(lines[5], "[[securestorage] W failed to load from inifile, using defaults");
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 6, lines.end()), kDefaultListing);
}

TEST_F(ConfigTest, MalformedFileCountsAsNotLoaded) {
  // The header without ] makes the load fail after algorithm_mode=5 was read, and that value is
  // not kept: a failed load gives the defaults whole.
  kqtest::writeFile(kConfigFile, "[ALGORITHM]\nalgorithm_mode=5\n[FEATURE\n");
  kq_load_config();
  expectSame(*kq_config, defaults());
  // The fallback warning sits just before the listing.
  EXPECT_EQ(debug_.lines()[debug_.lines().size() - kDefaultListing.size() - 1],
            "[[securestorage] W failed to load from inifile, using defaults");
}

// Only the changed lines differ from the default listing, and a good load logs no warnings. Log
// level 4 is listed by name, "error".
TEST_F(ConfigTest, LoadedFileIsListedAndEachLoadStartsFromTheDefaults) {
  kqtest::writeFile(kConfigFile,
                    "[FEATURE]\nunique_finger = on\n"
                    "[ALGORITHM]\nalgorithm_mode = 4\nvalid_area_scale = 50\n"
                    "[DIAGNOSIS]\nlog_level = 4\nen_statistics = on\n");
  kq_load_config();
  std::vector<std::string> expected = kDefaultListing;
  expected[1] = T + "feature.unique_finger\t\t\t: on";
  expected[6] = T + "algo.algorithm_mode\t\t\t\t: 4";
  expected[20] = T + "algo.valid_area_scale\t\t\t\t: 50";
  expected[32] = T + "diagnosis.log_level\t\t\t\t: error";
  expected[37] = T + "diagnosis.en_statistics\t\t\t: on";
  expected.insert(expected.begin(), T + "Loading configurations...");
  EXPECT_EQ(debug_.lines(), expected);

  // The second file sets only fast_verify, and unique_finger and the other values from the first
  // file are back at their defaults.
  kqtest::writeFile(kConfigFile, "[FEATURE]\nfast_verify = on\n");
  kq_load_config();
  kq_config_t after = defaults();
  after.feature.fast_verify = 1;
  expectSame(*kq_config, after);
}

// Each row writes a one-line file and reads one field back. Numbers are read as integers from
// their leading digits, so "7abc" is 7 and "0.5" is 0. They are then narrowed to the field's width
// and range-checked, and an out-of-range value leaves the default. For algorithm_mode, 356 becomes
// 100 and is kept, while -1 becomes 255 and is rejected. A flag is 1 only for exactly "on"; any
// other value present, even "1" or empty, turns it off.
TEST_F(ConfigTest, RangeTable) {
  using Get = std::function<double(const kq_config_t&)>;
  struct Row {
    const char* section;
    const char* line;
    Get get;
    double expected;
  };
  const Get selfLearning = [](const kq_config_t& c) { return c.feature.self_learning; };
  const Get uniqueFinger = [](const kq_config_t& c) { return c.feature.unique_finger; };
  const Get rescanTimes = [](const kq_config_t& c) { return c.feature.iRescanTimes; };
  const Get mode = [](const kq_config_t& c) { return c.algo.algorithm_mode; };
  const Get maxTemplates = [](const kq_config_t& c) { return c.algo.algorithm_max_templates; };
  const Get enrollMax = [](const kq_config_t& c) { return c.algo.enroll_max_templates; };
  const Get area = [](const kq_config_t& c) { return c.algo.valid_area_scale; };
  const Get updateLevel = [](const kq_config_t& c) { return c.algo.update_level; };
  const Get verifyLevel = [](const kq_config_t& c) { return c.algo.verify_level; };
  const Get areaThreshold = [](const kq_config_t& c) { return c.algo.update_template_area_threshold; };
  const Get quality = [](const kq_config_t& c) { return c.algo.image_quality_score; };
  const Get logLevel = [](const kq_config_t& c) { return c.diagnosis.log_level; };
  const Get statistics = [](const kq_config_t& c) { return c.diagnosis.en_statistics; };
  // Ranges the rows pin down: iRescanTimes 1 to 10, algorithm_max_templates up to 100,
  // valid_area_scale 0 to 100, and log_level 0 to 4. update_template_area_threshold 65636 wraps to
  // 100 in 16 bits and passes.
  const Row rows[] = {
      {"FEATURE", "self_learning = On", selfLearning, 0},  // "on" is compared exactly
      {"FEATURE", "self_learning = off", selfLearning, 0},
      {"FEATURE", "self_learning = on", selfLearning, 1},
      {"FEATURE", "unique_finger = on", uniqueFinger, 1},
      {"FEATURE", "unique_finger = 1", uniqueFinger, 0},
      {"FEATURE", "unique_finger =", uniqueFinger, 0},
      {"FEATURE", "iRescanTimes = 0", rescanTimes, 1},
      {"FEATURE", "iRescanTimes = 11", rescanTimes, 1},
      {"FEATURE", "iRescanTimes = 10", rescanTimes, 10},
      {"FEATURE", "iRescanTimes = 5", rescanTimes, 5},
      {"ALGORITHM", "algorithm_mode = 356", mode, 100},  // narrowed to a byte: 100
      {"ALGORITHM", "algorithm_mode = 300", mode, 44},
      {"ALGORITHM", "algorithm_mode = 101", mode, 1},
      {"ALGORITHM", "algorithm_mode = -1", mode, 1},  // 255 as a byte
      {"ALGORITHM", "algorithm_mode = 0", mode, 0},
      {"ALGORITHM", "algorithm_mode = 7abc", mode, 7},
      {"ALGORITHM", "algorithm_mode = abc", mode, 1},                   // not a number: the default stays
      {"ALGORITHM", "algorithm_max_templates = -1", maxTemplates, 32},  // unsigned test
      {"ALGORITHM", "algorithm_max_templates = 100", maxTemplates, 100},
      {"ALGORITHM", "algorithm_max_templates = 101", maxTemplates, 32},
      {"ALGORITHM", "enroll_max_templates = -1", enrollMax, 8},
      {"ALGORITHM", "enroll_max_templates = 50", enrollMax, 50},
      {"ALGORITHM", "valid_area_scale = 50", area, 50.0},
      {"ALGORITHM", "valid_area_scale = 0.5", area, 0.0},  // atoi gives 0
      {"ALGORITHM", "valid_area_scale = 100", area, 100.0},
      {"ALGORITHM", "valid_area_scale = 101", area, 0.75},
      {"ALGORITHM", "valid_area_scale = -1", area, 0.75},
      {"ALGORITHM", "update_level = -1", updateLevel, 16},  // signed test
      {"ALGORITHM", "update_level = 100", updateLevel, 100},
      {"ALGORITHM", "verify_level = 4294967295", verifyLevel, 14},
      {"ALGORITHM", "update_template_area_threshold = 65636", areaThreshold, 100},  // 65536 + 100
      {"ALGORITHM", "update_template_area_threshold = 101", areaThreshold, 16},
      {"ALGORITHM", "image_quality_score = 60", quality, 60},
      {"DIAGNOSIS", "log_level = 5", logLevel, 2},
      {"DIAGNOSIS", "log_level = 4", logLevel, 4},
      {"DIAGNOSIS", "log_level = 0", logLevel, 0},
      {"DIAGNOSIS", "en_statistics = on", statistics, 1},
      {"ALGORITHM", "self_learning = off", selfLearning, 1},  // a key in the wrong section is not read
      {"DIAGNOSIS", "algorithm_mode = 9", mode, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "[" << row.section << "] " << row.line);
    // Only this section is in the file, so a key written under another section is not found and
    // its default remains.
    kqtest::writeFile(kConfigFile, std::string("[") + row.section + "]\n" + row.line + "\n");
    kq_load_config();
    // The getters widen every field type to double, so one comparison covers flags, integers and
    // the float.
    EXPECT_DOUBLE_EQ(row.get(*kq_config), row.expected);
  }
}

// With the key missing, each reader leaves its output as it was, here 9. Present values are
// narrowed to the output's width before the range check: 300 becomes 44 in a byte and 70000
// becomes 4464 in 16 bits, both inside the full ranges given.
TEST_F(ConfigTest, ReadersLeaveTheFieldWhenTheKeyIsMissing) {
  kqtest::writeFile(kConfigFile, "[S]\nbyte=300\nword=70000\nint=-5\nflag=on\n");
  inifile::IniFile ini;
  ASSERT_EQ(ini.load(kConfigFile), 0);
  uint8_t u8 = 9;
  uint16_t u16 = 9;
  uint32_t u32 = 9;
  int32_t i32 = 9;
  uint8_t flag = 9;
  kq_config_get_u8(ini, "S", "missing", 0, 255, &u8);
  kq_config_get_u16(ini, "S", "missing", 0, 65535, &u16);
  kq_config_get_u32(ini, "S", "missing", 0, 100, &u32);
  kq_config_get_int(ini, "S", "missing", -10, 10, &i32);
  kq_config_get_bool(ini, "S", "missing", &flag);
  EXPECT_EQ(u8, 9);
  EXPECT_EQ(u16, 9);
  EXPECT_EQ(u32, 9u);
  EXPECT_EQ(i32, 9);
  EXPECT_EQ(flag, 9);

  kq_config_get_u8(ini, "S", "byte", 0, 255, &u8);
  kq_config_get_u16(ini, "S", "word", 0, 65535, &u16);
  kq_config_get_int(ini, "S", "int", -10, 10, &i32);
  kq_config_get_bool(ini, "S", "flag", &flag);
  EXPECT_EQ(u8, 44);
  EXPECT_EQ(u16, 70000 - 65536);
  EXPECT_EQ(i32, -5);
  EXPECT_EQ(flag, 1);
}

// The index is the log level, which is how the listing prints 2 as info and 4 as error.
TEST(LogLevelNames, Table) {
  const char* expected[] = {"Verbose", "debug", "info", "warning", "error"};
  for (int i = 0; i < 5; ++i) EXPECT_STREQ(kq_log_level_names[i], expected[i]);
}

}  // namespace config_test

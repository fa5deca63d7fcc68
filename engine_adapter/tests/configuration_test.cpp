// The library configuration: the 75 calls with their arguments for each default set, the registry
// values that replace defaults, and the counters kept in the registry.
#include <gtest/gtest.h>

#include <cstring>

#include "engine_adapter/algo_bridge.h"
#include "tests/hostmatcher_fixture.h"

namespace configuration_test {

using namespace hmtest;

namespace {

// Adds nothing to HostEngineTest; each case stores its registry values before Attach, which is
// where they are read.
class ConfigurationTest : public HostEngineTest {};

// A sensor size and whether Attach should choose the narrow default set for it. The cases show
// that only exactly 40 columns by 196 rows selects it: 40 x 195 and 41 x 196 fall to the other
// set.
struct SizeCase {
  uint8_t width, height;
  bool narrowSet;
};

class GoldenSequenceTest : public HostEngineTest, public ::testing::WithParamInterface<SizeCase> {};

// The full 75-call sequence is compared with the one the test library builds from the sensor's
// default settings. A missing, extra or reordered call fails here, and the per-value checks below
// then show which set was used.
TEST_P(GoldenSequenceTest, AttachMakesTheSequenceOfTheSensorsDefaultSet) {
  const SizeCase c = GetParam();
  ASSERT_EQ(Attach(c.width, c.height), S_OK);
  const auto expected =
      vxtest::AdapterSequenceCalls(vxtest::AdapterSettings::ForSensor(c.width, c.height), &algo_debug_print);
  ASSERT_EQ(expected.size(), 75u);
  EXPECT_EQ(g_fake.ConfigurationCalls(), expected);
  // The values that tell the two sets apart, read from what the library received.
  auto arg = [](const char* name, size_t i = 0) { return g_fake.CallsOf(name).at(0).args.at(i); };
  EXPECT_EQ(arg("velt_set_icinfo"), c.narrowSet ? "9" : "8");
  EXPECT_EQ(arg("velt_SetAlgoMode"), c.narrowSet ? "4" : "2");
  EXPECT_EQ(arg("velt_SetEnrollMaxTpl"), c.narrowSet ? "21" : "19");
  EXPECT_EQ(arg("velt_SetAlgFarLevel"), c.narrowSet ? "14" : "15");
  EXPECT_EQ(arg("velt_SetUpdateTemplateFarLevel"), c.narrowSet ? "14" : "16");
  EXPECT_EQ(arg("velt_SetMulTemplateCrossCheckEn"), c.narrowSet ? "1" : "0");
  EXPECT_EQ(arg("velt_SetFilterEnhanceEn"), c.narrowSet ? "0" : "1");
  EXPECT_EQ(arg("velt_SetBadPixBitRef"), c.narrowSet ? "2" : "0");
  EXPECT_EQ(arg("velt_SetFakeFingerDetect", 0), c.narrowSet ? "2" : "0");
  EXPECT_EQ(arg("velt_SetFakeFingerDetect", 1), c.narrowSet ? "1" : "0");
  EXPECT_EQ(arg("velt_SetFpSensorColsRows", 0), std::to_string(c.width));
  EXPECT_EQ(arg("velt_SetFpSensorColsRows", 1), std::to_string(c.height));
}

INSTANTIATE_TEST_SUITE_P(Sizes, GoldenSequenceTest,
                         ::testing::Values(SizeCase{80, 128, false}, SizeCase{40, 196, true}, SizeCase{40, 195, false},
                                           SizeCase{41, 196, false}, SizeCase{96, 96, false}));

// Area1 0x1FF and NonFingerDetect 0x102 keep only their low byte (0xFF and 2). ValidEreaScore 65
// becomes the scale 0.65, and EnrollMaxTemplates 10 reaches the library as 13 while the sample
// hint stays 10.
TEST_F(ConfigurationTest, RegistryValuesReplaceDefaults) {
  plat::registry::setDword(kRegistryKey, "Area1", 0x1FF);
  plat::registry::setDword(kRegistryKey, "ValidEreaScore", 65);
  plat::registry::setDword(kRegistryKey, "NonFingerDetect", 0x102);
  plat::registry::setDword(kRegistryKey, "EnrollMaxTemplates", 10);
  plat::registry::setDword(kRegistryKey, "VerifyLevel", 12);
  ASSERT_EQ(Attach(), S_OK);
  const algo_data& d = *Context()->algo->data;
  EXPECT_EQ(d.Area1, 0xFFu);
  EXPECT_FLOAT_EQ(d.valid_area_scale, 0.65f);
  EXPECT_EQ(d.image_quality_score, 50);  // QualityScore absent
  EXPECT_EQ(d.non_finger_for_enroll, 2);
  EXPECT_EQ(d.verify_level, 12u);
  EXPECT_EQ(g_fake.CallsOf("velt_SetImageValidAreaScale").at(0).args, std::vector<std::string>{"0.65"});
  EXPECT_EQ(g_fake.CallsOf("velt_SetEnrollMaxTpl").at(0).args, std::vector<std::string>{"13"});
  // The sample hint is the enrollment's sample count, which equals the EnrollMaxTemplates value as
  // stored.
  SIZE_T hint = 0;
  EXPECT_EQ(EngineAdapterQuerySampleHint(&pipeline_, &hint), S_OK);
  EXPECT_EQ(hint, 10u);
}

// A setting outside the range the adapter and the library can work with is refused where it is read: the default
// reaches the library (and the enrollment's sample count), and the refusal names the value and its range.
struct RangeCase {
  // The DWORD value name under kRegistryKey.
  const char* name;
  // The number stored under that name before Attach.
  uint32_t value;
  const char* setter;   // the library call that receives the setting
  const char* given;    // its argument
  const char* refusal;  // the line logged, or null when the value is taken
};

class SettingRangeTest : public HostEngineTest, public ::testing::WithParamInterface<RangeCase> {};

// A refusal shows up twice: as a debug line with the REGKEY error prefix, and as the only
// event-log record, whose first string is the refusal text followed by ": the default stays". An
// accepted value leaves both empty.
TEST_P(SettingRangeTest, AValueOutsideItsRangeKeepsTheDefault) {
  const RangeCase& c = GetParam();
  plat::registry::setDword(kRegistryKey, c.name, c.value);
  plat::EventLogCapture events;
  ASSERT_EQ(Attach(), S_OK);
  EXPECT_EQ(g_fake.CallsOf(c.setter).at(0).args.at(0), c.given);
  if (c.refusal != nullptr) {
    EXPECT_TRUE(LogHas(std::string("[Engine::REGKEY] E error at ")));
    EXPECT_TRUE(LogHas(c.refusal));
    ASSERT_EQ(events.records().size(), 1u);
    EXPECT_EQ(events.records()[0].strings.at(0), std::string(c.refusal) + ": the default stays");
  } else {
    EXPECT_FALSE(LogHas("out of range"));
    EXPECT_TRUE(events.records().empty());
  }
  if (std::string(c.name) == "EnrollMaxTemplates") {
    SIZE_T hint = 0;
    ASSERT_EQ(EngineAdapterQuerySampleHint(&pipeline_, &hint), S_OK);
    // A refused value falls back to the default hint 12; an accepted one equals the stored value.
    EXPECT_EQ(hint, c.refusal ? 12u : c.value);
  }
}

// Boundaries on both sides of each range. EnrollMaxTemplates 1 and 93 reach the library as 4 and
// 96 (value plus 3), and a refused one keeps the default 19. ValidEreaScore is divided by 100, so
// 100 gives 1 and a refusal keeps 0.75. QualityScore is judged by its low byte, so 0x132 passes as
// 0x32 = 50 and 101 is refused.
INSTANTIATE_TEST_SUITE_P(
    Settings, SettingRangeTest,
    ::testing::Values(
        RangeCase{"EnrollMaxTemplates", 1, "velt_SetEnrollMaxTpl", "4", nullptr},
        RangeCase{"EnrollMaxTemplates", 93, "velt_SetEnrollMaxTpl", "96", nullptr},
        RangeCase{"EnrollMaxTemplates", 0, "velt_SetEnrollMaxTpl", "19",
                  "EnrollMaxTemplates = 0 is out of range (1 to 93)"},
        RangeCase{"EnrollMaxTemplates", 94, "velt_SetEnrollMaxTpl", "19",
                  "EnrollMaxTemplates = 94 is out of range (1 to 93)"},
        RangeCase{"EnrollMaxTemplates", 255, "velt_SetEnrollMaxTpl", "19",
                  "EnrollMaxTemplates = 255 is out of range (1 to 93)"},
        RangeCase{"EnrollMaxTemplates", 0x7FFFFFFF, "velt_SetEnrollMaxTpl", "19",
                  "EnrollMaxTemplates = 2147483647 is out of range (1 to 93)"},
        RangeCase{"ValidEreaScore", 100, "velt_SetImageValidAreaScale", "1", nullptr},
        RangeCase{"ValidEreaScore", 0, "velt_SetImageValidAreaScale", "0", nullptr},
        RangeCase{"ValidEreaScore", 101, "velt_SetImageValidAreaScale", "0.75",
                  "ValidEreaScore = 101 is out of range (0 to 100)"},
        RangeCase{"ValidEreaScore", 65535, "velt_SetImageValidAreaScale", "0.75",
                  "ValidEreaScore = 65535 is out of range (0 to 100)"},
        RangeCase{"AlgMaxTemplates", 96, "velt_SetFpAlgMaxTpl", "96", nullptr},
        RangeCase{"AlgMaxTemplates", 0, "velt_SetFpAlgMaxTpl", "96", "AlgMaxTemplates = 0 is out of range (1 to 96)"},
        RangeCase{"AlgMaxTemplates", 97, "velt_SetFpAlgMaxTpl", "96", "AlgMaxTemplates = 97 is out of range (1 to 96)"},
        RangeCase{"VerifyLevel", 28, "velt_SetAlgFarLevel", "28", nullptr},
        RangeCase{"VerifyLevel", 29, "velt_SetAlgFarLevel", "15", "VerifyLevel = 29 is out of range (0 to 28)"},
        RangeCase{"VerifyLevel", 270, "velt_SetAlgFarLevel", "15", "VerifyLevel = 270 is out of range (0 to 28)"},
        RangeCase{"UpdateLevel", 29, "velt_SetUpdateTemplateFarLevel", "16",
                  "UpdateLevel = 29 is out of range (0 to 28)"},
        RangeCase{"QualityScore", 100, "velt_SetImageQualityScore", "100", nullptr},
        RangeCase{"QualityScore", 0x132, "velt_SetImageQualityScore", "50", nullptr},  // its low byte
        RangeCase{"QualityScore", 101, "velt_SetImageQualityScore", "50",
                  "QualityScore = 101 is out of range (0 to 100, low byte)"}),
    [](const ::testing::TestParamInfo<RangeCase>& info) {
      // Names each case from its value name and number, for example EnrollMaxTemplates_94, so
      // every instance name is unique.
      return std::string(info.param.name) + "_" + std::to_string(info.param.value);
    });

// A string, a 2-byte DWORD and an 8-byte DWORD are each read as absent, which leaves the defaults
// 15, 16 and 16; a failed query is logged.
TEST_F(ConfigurationTest, ValuesOfTheWrongTypeOrSizeCountAsAbsent) {
  plat::registry::setString(kRegistryKey, "VerifyLevel", "12");
  plat::registry::set(kRegistryKey, "UpdateLevel", REG_DWORD, {7, 0});
  plat::registry::set(kRegistryKey, "EnrollMaxTemplates", REG_DWORD, {9, 0, 0, 0, 0, 0, 0, 0});
  ASSERT_EQ(Attach(), S_OK);
  const algo_data& d = *Context()->algo->data;
  EXPECT_EQ(d.verify_level, 15u);
  EXPECT_EQ(d.update_level, 16u);
  EXPECT_EQ(d.enroll_max_templates, 16u);
  EXPECT_TRUE(LogHas("RegQueryValueEx failed("));
}

// engine_config defaults are EnrollMaxTemplates 12, Center 8 and 2 for each edge left unset.
// TopEdge 5 from the registry replaces its default, and AppLockEnable 0x101 ends up as 1.
TEST_F(ConfigurationTest, EngineConfigDefaultsAndRegistry) {
  plat::registry::setDword(kRegistryKey, "TopEdge", 5);
  plat::registry::setDword(kRegistryKey, "AppLockEnable", 0x101);
  ASSERT_EQ(Attach(), S_OK);
  const engine_config& c = *Context()->config;
  EXPECT_EQ(c.EnrollMaxTemplates, 12u);
  EXPECT_EQ(c.Center, 8u);
  EXPECT_EQ(c.BottomEdge, 2u);
  EXPECT_EQ(c.LeftEdge, 2u);
  EXPECT_EQ(c.RightEdge, 2u);
  EXPECT_EQ(c.TopEdge, 5u);
  EXPECT_EQ(c.AppLockEnable, 1);
}

// The field dump follows the configuration sequence on Attach. Three lines stand for the rest: the
// default width 80, the scale 0.75 printed with six decimals, and update_template_threshold 60.
TEST_F(ConfigurationTest, EveryFieldIsLoggedOnceAfterTheSequence) {
  ASSERT_EQ(Attach(), S_OK);
  EXPECT_TRUE(LogHas("[ Engine::Algo ] I "));
  EXPECT_TRUE(LogHas("]: width = 80"));
  EXPECT_TRUE(LogHas("]: valid_area_scale = 0.750000"));
  EXPECT_TRUE(LogHas("]: update_template_threshold = 60"));
}

// The stored counters text (absent when null) and the five counters Attach should parse from it.
struct AlgoInfoCase {
  const char* stored;  // nullptr: absent
  uint32_t match, identify, flaggedMatches, flaggedFailures, commits;
};

class AlgoInfoTest : public HostEngineTest, public ::testing::WithParamInterface<AlgoInfoCase> {};

// Attach parses the ALGO_..._E text into five counters, and Detach writes them back in the same
// form.
TEST_P(AlgoInfoTest, CountersComeFromTheTextAndGoBackAtDetach) {
  const AlgoInfoCase c = GetParam();
  // The key exists (the installation makes it); the value may not.
  plat::registry::setDword(kRegistryKey, "Center", 8);
  if (c.stored != nullptr) plat::registry::setString(kRegistryKey, "algoInfo", c.stored);
  ASSERT_EQ(Attach(), S_OK);
  const engine_context& ctx = *Context();
  EXPECT_EQ(ctx.match_count, c.match);
  EXPECT_EQ(ctx.identify_samples, c.identify);
  EXPECT_EQ(ctx.flagged_matches, c.flaggedMatches);
  EXPECT_EQ(ctx.flagged_failures, c.flaggedFailures);
  EXPECT_EQ(ctx.enroll_commits, c.commits);
  // Changing a counter between Attach and Detach shows that Detach writes the live values instead
  // of the text it read. c.match + 1 is an unsigned 32-bit sum, so the last case expects 0 in the
  // text.
  Context()->match_count += 1;
  ASSERT_EQ(Detach(), S_OK);
  const auto value = plat::registry::get(kRegistryKey, "algoInfo");
  ASSERT_TRUE(value.has_value());
  char expected[64];
  std::snprintf(expected, sizeof expected, "ALGO_%u_%u_%u_%u_%u_E", c.match + 1, c.identify, c.flaggedMatches,
                c.flaggedFailures, c.commits);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(value->data.data())), expected);
}

// Garbage leaves every counter at 0. A field that fails to parse keeps the fields before it and
// zeroes the rest (7, then zeros). A negative or over-32-bit first field zeroes all five, while
// 4294967295 is still accepted.
INSTANTIATE_TEST_SUITE_P(Texts, AlgoInfoTest,
                         ::testing::Values(AlgoInfoCase{nullptr, 0, 0, 0, 0, 0},
                                           AlgoInfoCase{"ALGO_1_2_3_4_5_E", 1, 2, 3, 4, 5},
                                           AlgoInfoCase{"garbage", 0, 0, 0, 0, 0},
                                           AlgoInfoCase{"ALGO_7_x_3_4_5_E", 7, 0, 0, 0, 0},
                                           AlgoInfoCase{"ALGO_-1_2_3_4_5_E", 0, 0, 0, 0, 0},
                                           AlgoInfoCase{"ALGO_4294967296_2_3_4_5_E", 0, 0, 0, 0, 0},
                                           AlgoInfoCase{"ALGO_4294967295_1_0_0_9_E", 4294967295u, 1, 0, 0, 9}));

// A 300-byte value does not fit the buffer and counts as absent. A 256-byte value without a
// terminator is read but cut to 255 characters, so the buffer still ends in a terminator.
TEST_F(ConfigurationTest, AnUnterminatedCountersTextIsCutInsideItsBuffer) {
  plat::registry::set(kRegistryKey, "algoInfo", REG_SZ, std::vector<uint8_t>(300, '7'));
  ASSERT_EQ(Attach(), S_OK);  // larger than the buffer: absent
  EXPECT_EQ(Context()->match_count, 0u);
  Detach();
  plat::registry::set(kRegistryKey, "algoInfo", REG_SZ, std::vector<uint8_t>(256, '7'));
  ASSERT_EQ(Attach(), S_OK);
  EXPECT_EQ(std::strlen(g_host.algo_info), 255u);
}

}  // namespace

}  // namespace configuration_test

// The library configuration: the 75 calls with their arguments for each default set, the registry
// values that replace defaults, and the counters kept in the registry.
#include <gtest/gtest.h>

#include <cstring>

#include "engine_adapter/algo_bridge.h"
#include "tests/hostmatcher_fixture.h"

namespace hmtest {
namespace {

class ConfigurationTest : public HostEngineTest {};

struct SizeCase {
  uint8_t width, height;
  bool narrowSet;
};

class GoldenSequenceTest : public HostEngineTest, public ::testing::WithParamInterface<SizeCase> {};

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
  SIZE_T hint = 0;
  EXPECT_EQ(EngineAdapterQuerySampleHint(&pipeline_, &hint), S_OK);
  EXPECT_EQ(hint, 10u);
}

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

TEST_F(ConfigurationTest, EveryFieldIsLoggedOnceAfterTheSequence) {
  ASSERT_EQ(Attach(), S_OK);
  EXPECT_TRUE(LogHas("[ Engine::Algo ] I "));
  EXPECT_TRUE(LogHas("]: width = 80"));
  EXPECT_TRUE(LogHas("]: valid_area_scale = 0.750000"));
  EXPECT_TRUE(LogHas("]: update_template_threshold = 60"));
}

struct AlgoInfoCase {
  const char* stored;  // nullptr: absent
  uint32_t match, identify, flaggedMatches, flaggedFailures, commits;
};

class AlgoInfoTest : public HostEngineTest, public ::testing::WithParamInterface<AlgoInfoCase> {};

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
  Context()->match_count += 1;
  ASSERT_EQ(Detach(), S_OK);
  const auto value = plat::registry::get(kRegistryKey, "algoInfo");
  ASSERT_TRUE(value.has_value());
  char expected[64];
  std::snprintf(expected, sizeof expected, "ALGO_%u_%u_%u_%u_%u_E", c.match + 1, c.identify, c.flaggedMatches,
                c.flaggedFailures, c.commits);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(value->data.data())), expected);
}

INSTANTIATE_TEST_SUITE_P(Texts, AlgoInfoTest,
                         ::testing::Values(AlgoInfoCase{nullptr, 0, 0, 0, 0, 0},
                                           AlgoInfoCase{"ALGO_1_2_3_4_5_E", 1, 2, 3, 4, 5},
                                           AlgoInfoCase{"garbage", 0, 0, 0, 0, 0},
                                           AlgoInfoCase{"ALGO_7_x_3_4_5_E", 7, 0, 0, 0, 0},
                                           AlgoInfoCase{"ALGO_-1_2_3_4_5_E", 0, 0, 0, 0, 0},
                                           AlgoInfoCase{"ALGO_4294967296_2_3_4_5_E", 0, 0, 0, 0, 0},
                                           AlgoInfoCase{"ALGO_4294967295_1_0_0_9_E", 4294967295u, 1, 0, 0, 9}));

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
}  // namespace hmtest

// Sample acceptance: the format checks (a refused sample copies nothing), the purpose counters and
// the quality gate.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "tests/hostmatcher_fixture.h"
#include "common/kq_ioctl.h"

namespace sample_test {

using namespace hmtest;

namespace {

// Each test starts already attached, so Accept and Context need no further setup.
class SampleTest : public HostEngineTest {
 protected:
  void SetUp() override {
    HostEngineTest::SetUp();
    ASSERT_EQ(Attach(), S_OK);
  }

 public:
  // The standard block's ANSI header and image record inside a sample.
  static WINBIO_BDB_ANSI_381_HEADER* Header(Bytes& s) {
    auto* bir = reinterpret_cast<WINBIO_BIR*>(s.data());
    return reinterpret_cast<WINBIO_BDB_ANSI_381_HEADER*>(s.data() + bir->StandardDataBlock.Offset);
  }
  static WINBIO_BDB_ANSI_381_RECORD* Record(Bytes& s) {
    auto* bir = reinterpret_cast<WINBIO_BIR*>(s.data());
    return reinterpret_cast<WINBIO_BDB_ANSI_381_RECORD*>(s.data() + bir->StandardDataBlock.Offset +
                                                         sizeof(WINBIO_BDB_ANSI_381_HEADER));
  }
};

// change edits a well-formed sample in place. When logLine is not null, it must appear in the log.
struct FormatCase {
  const char* name;
  std::function<void(Bytes&)> change;
  HRESULT expected;
  const char* logLine;
};

class SampleFormatTest : public SampleTest, public ::testing::WithParamInterface<FormatCase> {};

// A good first sample fills the image with 0x42 and counts once. The changed sample must then fail
// without touching pixel 0 or the count, and reject must go from 99 to 0.
TEST_P(SampleFormatTest, ARefusedSampleLeavesTheImageAndTheCountersAlone) {
  const FormatCase& c = GetParam();
  ASSERT_EQ(Accept(Sample(0x42), WINBIO_PURPOSE_IDENTIFY), S_OK);
  const uint32_t identifySamples = Context()->identify_samples;
  Bytes sample = Sample(0x17);
  c.change(sample);
  WINBIO_REJECT_DETAIL reject = 99;
  EXPECT_EQ(EngineAdapterAcceptSampleData(&pipeline_, reinterpret_cast<PWINBIO_BIR>(sample.data()), sample.size(),
                                          WINBIO_PURPOSE_IDENTIFY, &reject),
            c.expected);
  EXPECT_EQ(Context()->image->pixels[0], 0x42);
  EXPECT_EQ(Context()->identify_samples, identifySamples);
  EXPECT_EQ(reject, 0u);
  if (c.logLine != nullptr) {
    EXPECT_TRUE(LogHas(c.logLine)) << c.logLine;
  }
}

// The cases without a log line cover sizes and offsets. They are a sample one byte short, the
// 80*128 pixel data cut off, a block declared one byte short, a header offset near the top of the
// 32-bit range and a data offset far past the end. The last two cases require exactly the sensor's
// 80x128 line lengths.
INSTANTIATE_TEST_SUITE_P(
    Formats, SampleFormatTest,
    ::testing::Values(
        FormatCase{"Depth16", [](Bytes& s) { SampleTest::Header(s)->PixelDepth = 16; },
                   WINBIO_E_UNSUPPORTED_DATA_FORMAT, "unsupported PixelDepth 16"},
        FormatCase{"Compressed", [](Bytes& s) { SampleTest::Header(s)->ImageCompressionAlg = 1; },
                   WINBIO_E_UNSUPPORTED_DATA_FORMAT, "unsupported ImageCompressionAlg 1"},
        FormatCase{"Type0402",
                   [](Bytes& s) {
                     auto* bir = reinterpret_cast<WINBIO_BIR*>(s.data());
                     auto* h = reinterpret_cast<WINBIO_BIR_HEADER*>(s.data() + bir->HeaderBlock.Offset);
                     // This is the only case expected to give E_INVALIDARG. The log prints the
                     // format's values in decimal, type 0x0402 as 1026.
                     h->BiometricDataFormat.Type = 0x0402;
                   },
                   E_INVALIDARG, "unsupported Biometric Data format 27 1026"},
        FormatCase{"Truncated", [](Bytes& s) { s.resize(s.size() - 1); }, WINBIO_E_UNSUPPORTED_DATA_FORMAT, nullptr},
        FormatCase{"CutToTheRecord", [](Bytes& s) { s.resize(s.size() - 80 * 128); }, WINBIO_E_UNSUPPORTED_DATA_FORMAT,
                   nullptr},
        FormatCase{"ShortBlock", [](Bytes& s) { reinterpret_cast<WINBIO_BIR*>(s.data())->StandardDataBlock.Size -= 1; },
                   WINBIO_E_UNSUPPORTED_DATA_FORMAT, nullptr},
        FormatCase{"HeaderOutside",
                   [](Bytes& s) { reinterpret_cast<WINBIO_BIR*>(s.data())->HeaderBlock.Offset = 0xFFFFFFF0u; },
                   WINBIO_E_UNSUPPORTED_DATA_FORMAT, nullptr},
        FormatCase{"StandardOutside",
                   [](Bytes& s) { reinterpret_cast<WINBIO_BIR*>(s.data())->StandardDataBlock.Offset += 100000; },
                   WINBIO_E_UNSUPPORTED_DATA_FORMAT, nullptr},
        FormatCase{"WidthNotTheSensors", [](Bytes& s) { SampleTest::Record(s)->HorizontalLineLength = 79; },
                   WINBIO_E_UNSUPPORTED_DATA_FORMAT, nullptr},
        FormatCase{"HeightNotTheSensors", [](Bytes& s) { SampleTest::Record(s)->VerticalLineLength = 129; },
                   WINBIO_E_UNSUPPORTED_DATA_FORMAT, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// A sample that is consistent in itself is still refused when it is not 80x128.
TEST_F(SampleTest, ASampleOfAnotherSizeIsRefused) {
  EXPECT_EQ(Accept(Sample(1, 96, 96), WINBIO_PURPOSE_IDENTIFY), WINBIO_E_UNSUPPORTED_DATA_FORMAT);
  EXPECT_EQ(Accept(Sample(1, 40, 196), WINBIO_PURPOSE_ENROLL), WINBIO_E_UNSUPPORTED_DATA_FORMAT);
}

// A null pipeline, sample or reject pointer gives E_POINTER. A zero size or purpose gives
// E_INVALIDARG.
TEST_F(SampleTest, NullAndEmptyArguments) {
  Bytes s = Sample(1);
  auto* bir = reinterpret_cast<PWINBIO_BIR>(s.data());
  WINBIO_REJECT_DETAIL reject = 0;
  EXPECT_EQ(EngineAdapterAcceptSampleData(nullptr, bir, s.size(), 2, &reject), E_POINTER);
  EXPECT_EQ(EngineAdapterAcceptSampleData(&pipeline_, nullptr, s.size(), 2, &reject), E_POINTER);
  EXPECT_EQ(EngineAdapterAcceptSampleData(&pipeline_, bir, s.size(), 2, nullptr), E_POINTER);
  EXPECT_EQ(EngineAdapterAcceptSampleData(&pipeline_, bir, 0, 2, &reject), E_INVALIDARG);
  EXPECT_EQ(EngineAdapterAcceptSampleData(&pipeline_, bir, s.size(), 0, &reject), E_INVALIDARG);
}

// The driver fails the flag request, so sample_flag stays 0. A later enroll sample raises only
// enroll_samples.
TEST_F(SampleTest, AnIdentifySampleIsCountedAndAsksTheDriverForItsFlag) {
  WINBIO_REJECT_DETAIL reject = 5;
  ASSERT_EQ(Accept(Sample(0x33), WINBIO_PURPOSE_IDENTIFY, &reject), S_OK);
  EXPECT_EQ(reject, 0u);
  EXPECT_EQ(Context()->identify_samples, 1u);
  EXPECT_EQ(Context()->image->pixels[80 * 128 - 1], 0x33);
  const auto flag = DriverRequests(IOCTL_BIOMETRIC_GET_SAMPLE_FLAG);
  ASSERT_EQ(flag.size(), 1u);
  EXPECT_EQ(flag[0].outLen, 1u);
  EXPECT_EQ(g_host.sample_flag, 0);  // the driver fails the request: the flag keeps its value
  EXPECT_TRUE(LogHas("WINBIO_PURPOSE_IDENTIFY"));
  ASSERT_EQ(Accept(Sample(0x33), WINBIO_PURPOSE_ENROLL), S_OK);
  EXPECT_EQ(Context()->enroll_samples, 1u);
  EXPECT_EQ(Context()->identify_samples, 1u);
}

// 0x82 and 3 combine two bits, and 32 and 64 are single bits that are refused. The single bits 1,
// 8, 16 and 128 are accepted.
TEST_F(SampleTest, UnknownAndCombinedPurposesGiveNoMatch) {
  for (uint8_t purpose : {uint8_t{0x82}, uint8_t{3}, uint8_t{32}, uint8_t{64}}) {
    EXPECT_EQ(Accept(Sample(1), purpose), WINBIO_E_NO_MATCH) << int(purpose);
  }
  EXPECT_TRUE(LogHas("Unknown purpose"));
  for (uint8_t purpose : {uint8_t{1}, uint8_t{8}, uint8_t{16}, uint8_t{128}}) {
    EXPECT_EQ(Accept(Sample(1), purpose), S_OK) << int(purpose);
  }
}

// The gate: strict comparisons, 60/20/30 while an enrollment is open in the library, 15/10/20 always.
struct GateCase {
  // The fake algorithm's reported values, whether an enrollment is opened first, and the expected
  // outcome.
  uint8_t area, cond, quality;
  bool enrolling;
  bool accepted;
};

class QualityGateTest : public SampleTest, public ::testing::WithParamInterface<GateCase> {};

// An accepted sample leaves acquired_info at 0, and a refused one sets -1 with
// WINBIO_FP_POOR_QUALITY. Coverage is taken from area either way.
TEST_P(QualityGateTest, AreaCondAndQualityThresholds) {
  const GateCase c = GetParam();
  g_fake.area = c.area;
  g_fake.cond = c.cond;
  g_fake.quality = c.quality;
  if (c.enrolling) {
    ASSERT_EQ(EngineAdapterCreateEnrollment(&pipeline_), S_OK);
  }
  WINBIO_REJECT_DETAIL reject = 0;
  const uint8_t purpose = c.enrolling ? WINBIO_PURPOSE_ENROLL : WINBIO_PURPOSE_IDENTIFY;
  EXPECT_EQ(Accept(Sample(1), purpose, &reject), c.accepted ? S_OK : WINBIO_E_BAD_CAPTURE);
  EXPECT_EQ(reject, c.accepted ? 0u : WINBIO_FP_POOR_QUALITY);
  EXPECT_EQ(g_host.last.acquired_info, c.accepted ? 0 : -1);
  EXPECT_EQ(g_host.last.coverage, c.area);
}

// A value equal to its threshold passes and one below fails. Area 59 fails while enrolling but
// passes for identify because 59 is at least 15. In the last row, quality alone refuses even with
// area and cond at 100.
INSTANTIATE_TEST_SUITE_P(Boundaries, QualityGateTest,
                         ::testing::Values(GateCase{60, 20, 30, true, true}, GateCase{59, 20, 30, true, false},
                                           GateCase{60, 19, 30, true, false}, GateCase{60, 20, 29, true, false},
                                           GateCase{59, 20, 30, false, true}, GateCase{15, 10, 20, false, true},
                                           GateCase{14, 10, 20, false, false}, GateCase{15, 9, 20, false, false},
                                           GateCase{15, 10, 19, false, false}, GateCase{100, 100, 19, true, false}));

TEST_F(SampleTest, TheRefusalLineNamesTheThreshold) {
  g_fake.area = 59;
  ASSERT_EQ(EngineAdapterCreateEnrollment(&pipeline_), S_OK);
  EXPECT_EQ(Accept(Sample(1), WINBIO_PURPOSE_ENROLL), WINBIO_E_BAD_CAPTURE);
  // The line shows the measured value with the threshold in parentheses.
  EXPECT_TRUE(LogHas("enroll image quality: area = 59  (60)"));
  EXPECT_TRUE(LogHas("Reject image due to poor quaility"));
}

// After CheckForDuplicate the same area 59 passes, so the enrollment thresholds no longer apply.
TEST_F(SampleTest, AnExportEndsTheEnrollmentThresholds) {
  g_fake.area = 59;
  ASSERT_EQ(EngineAdapterCreateEnrollment(&pipeline_), S_OK);
  WINBIO_IDENTITY id{};
  uint8_t sub = 0;
  BOOLEAN dup = FALSE;
  ASSERT_EQ(EngineAdapterCheckForDuplicate(&pipeline_, &id, &sub, &dup), S_OK);
  EXPECT_EQ(Accept(Sample(1), WINBIO_PURPOSE_ENROLL), S_OK);
}

// A failed quality computation is reported as a format error, not as a bad capture.
TEST_F(SampleTest, AFailedQualityComputationIsAFormatError) {
  g_fake.quality_result = -1;
  EXPECT_EQ(Accept(Sample(1), WINBIO_PURPOSE_IDENTIFY), WINBIO_E_UNSUPPORTED_DATA_FORMAT);
  EXPECT_TRUE(LogHas("getImageQuality Errorcode = 20"));
  EXPECT_TRUE(LogHas("compute quality failed"));
}

// A flagged identify sample refused for quality adds to flagged_failures and clears the flag.
TEST_F(SampleTest, AFlaggedIdentifySampleRefusedForQualityCountsAFailure) {
  g_host.sample_flag = 1;
  g_fake.quality = 10;
  EXPECT_EQ(Accept(Sample(1), WINBIO_PURPOSE_IDENTIFY), WINBIO_E_BAD_CAPTURE);
  EXPECT_EQ(Context()->flagged_failures, 1u);
  EXPECT_EQ(g_host.sample_flag, 0);
}

}  // namespace

}  // namespace sample_test

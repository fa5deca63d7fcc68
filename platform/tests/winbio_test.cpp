// WinBio records against the byte tables the driver and the adapters exchange, the slot order of the three
// interface tables, and the Wbio call helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "platform/winbio.h"
#include "platform/winbio_sample.h"

namespace winbio_test {

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Expect {
  // A run of bytes expected at an offset in the checked buffer.
  std::size_t offset;
  Bytes bytes;
};

// Checks the listed bytes of a buffer; every byte not listed must be zero.
void ExpectImage(const std::uint8_t* data, std::size_t size, const std::vector<Expect>& expected) {
  // Marks every offset that some entry covers, and overlapping entries are each checked. ASSERT_LE
  // leaves only this helper on an out-of-range entry, and the calling test goes on.
  std::vector<bool> listed(size, false);
  for (const auto& e : expected) {
    ASSERT_LE(e.offset + e.bytes.size(), size);
    for (std::size_t i = 0; i < e.bytes.size(); ++i) {
      EXPECT_EQ(data[e.offset + i], e.bytes[i]) << "offset " << e.offset + i;
      listed[e.offset + i] = true;
    }
  }
  // Every unlisted byte must be zero, so padding and unset fields count. That is why each record
  // below is value-initialised with {} before its fields are set.
  for (std::size_t i = 0; i < size; ++i) {
    if (!listed[i]) {
      EXPECT_EQ(data[i], 0) << "unlisted offset " << i;
    }
  }
}

// The secure capture sample as the driver builds it: WINBIO_CAPTURE_DATA, then the BIR with a 48-byte header
// block, the 40-byte ANSI-381 header as the standard block and the image record plus the two state bytes as the
// vendor block. Built with the sample builders and compared with the driver's byte table.
TEST(WinBioSamples, StateSampleMatchesTheDriverTable) {
  // 80 by 128 pixels. These dimensions reappear at offsets 144 and 146 of the capture buffer.
  plat::winbio::Ansi381Image image = plat::winbio::MakeAnsi381Image(80, 128);
  image.header.CaptureDeviceId = 1;
  image.header.ImageAcquisitionLevel = 31;
  image.record.Position = 2;
  image.record.ImageQuality = 254;
  image.record.ImpressionType = 2;
  const Bytes state = {0x01, 0x00};
  const Bytes sample = plat::winbio::BuildStateSample(image, state);
  // 138 = the BIR record of four 8-byte size/offset pairs (32) + header block 48 + standard block
  // 40 + vendor block 18.
  EXPECT_EQ(sample.size(), 138u);
  const Bytes out = plat::winbio::BuildCaptureData(S_OK, WINBIO_SENSOR_ACCEPT, 0, sample);
  ASSERT_EQ(out.size(), 158u);
  // Worked layout: the capture data takes 20 bytes before the sample, so 158 - 138 = 20. The
  // sample sizes at 20 to 43 read as (48 at 32), (40 at 80) and (18 at 120) relative to the
  // sample. In the buffer the header block therefore covers 52 to 99, the standard block 100 to
  // 139 and the vendor block 140 to 157, with the two state bytes at 156 and 157.
  ExpectImage(out.data(), out.size(),
              {{0, {158, 0, 0, 0}},
               {8, {1, 0, 0, 0}},
               {16, {138, 0, 0, 0}},
               {20, {48, 0, 0, 0, 32, 0, 0, 0}},
               {28, {40, 0, 0, 0, 80, 0, 0, 0}},
               {36, {18, 0, 0, 0, 120, 0, 0, 0}},
               {92, {0x1B, 0x00, 0x01, 0x04, 0x1B, 0x00, 0x01, 0x04}},
               {100, {40}},
               {108, {0x00, 0x52, 0x49, 0x46, 0x00, 0x30, 0x31, 0x30}},
               {116, {0x1B, 0x00, 0x01, 0x04, 1, 0, 31, 0}},
               {124, {0xFC, 0x01, 0xFC, 0x01, 0xFC, 0x01, 0xFC, 0x01}},
               {132, {1, 2, 8}},
               {140, {18, 0, 0, 0, 80, 0, 128, 0, 2, 1, 1, 254, 2}},
               {156, {0x01}}});
}

// The host placement: header and record in the standard block, the pixels right after them at offset 56.
TEST(WinBioSamples, ImageSampleAndBlockBounds) {
  const Bytes pixels = {10, 20, 30, 40, 50, 60, 70, 80};
  // A 4 by 2 image with 8 pixels, placed by the host builder with no vendor block.
  const Bytes sample = plat::winbio::BuildImageSample(plat::winbio::MakeAnsi381Image(4, 2), pixels);
  WINBIO_BIR bir{};
  // Copied out instead of cast in place, so the BIR is read from a properly aligned local.
  std::memcpy(&bir, sample.data(), sizeof bir);
  const auto header = plat::winbio::SampleBlock(sample.data(), sample.size(), bir.HeaderBlock);
  ASSERT_EQ(header.size(), sizeof(WINBIO_BIR_HEADER));
  // Offset 40 of the header block holds the same four bytes that the ANSI-381 format owner and
  // type give in CaptureParametersMatchTheAdapterTable.
  EXPECT_EQ(Bytes(header.begin() + 40, header.begin() + 44), (Bytes{0x1B, 0x00, 0x01, 0x04}));
  const auto standard = plat::winbio::SampleBlock(sample.data(), sample.size(), bir.StandardDataBlock);
  ASSERT_EQ(standard.size(), 56u + pixels.size());
  EXPECT_EQ(Bytes(standard.begin() + 56, standard.end()), pixels);
  WINBIO_BDB_ANSI_381_HEADER h{};
  WINBIO_BDB_ANSI_381_RECORD r{};
  std::memcpy(&h, standard.data(), sizeof h);
  std::memcpy(&r, standard.data() + sizeof h, sizeof r);
  // Worked sizes: 64 = 40-byte header + 16-byte record + 8 pixels, and the record's BlockLength 24
  // = 16 + 8. The 56-byte pixel offset is 40 + 16.
  EXPECT_EQ(h.RecordLength, 64u);
  EXPECT_EQ(h.PixelDepth, 8);
  EXPECT_EQ(h.ImageCompressionAlg, 0);
  EXPECT_EQ(r.BlockLength, 24u);
  EXPECT_EQ(r.HorizontalLineLength, 4);
  EXPECT_EQ(r.VerticalLineLength, 2);
  EXPECT_EQ(bir.VendorDataBlock.Size, 0u);
  // A block of size 0 gives an empty span rather than an error.
  EXPECT_TRUE(plat::winbio::SampleBlock(sample.data(), sample.size(), bir.VendorDataBlock).empty());

  // Blocks that reach outside the sample, or a sample too small for its BIR, give nothing.
  const WINBIO_BIR_DATA bad[] = {
      {8, static_cast<ULONG>(sample.size() - 4)},  // runs past the end
      {1, 0xFFFFFFFFu},                            // offset beyond everything
      {0xFFFFFFFFu, 40},                           // size wraps a 32-bit sum
      {4, 16},                                     // inside the BIR record itself
  };
  // Each bad entry is a size/offset pair that would reach outside the sample or into its BIR, and
  // each one gives an empty span.
  for (const auto& b : bad) EXPECT_TRUE(plat::winbio::SampleBlock(sample.data(), sample.size(), b).empty());
  // 31 bytes is one short of the 32-byte BIR record, so no block can be read. A null sample is
  // refused the same way.
  EXPECT_TRUE(plat::winbio::SampleBlock(sample.data(), 31, bir.HeaderBlock).empty());
  EXPECT_TRUE(plat::winbio::SampleBlock(nullptr, sample.size(), bir.HeaderBlock).empty());
}

TEST(WinBioRecords, CaptureParametersMatchTheAdapterTable) {
  WINBIO_CAPTURE_PARAMETERS p{};
  p.PayloadSize = sizeof p;
  p.Purpose = WINBIO_PURPOSE_IDENTIFY;
  p.Format = {WINBIO_ANSI_381_FORMAT_OWNER, WINBIO_ANSI_381_FORMAT_TYPE};
  p.VendorFormat = {0x7A23C065, 0x7884, 0x45A4, {0x9F, 0x01, 0xCB, 0xA7, 0xFB, 0xCB, 0x01, 0x79}};
  p.Flags = WINBIO_DATA_FLAG_RAW;
  // PayloadSize 32 is the record's own size. Purpose is at 4 and Format at 6 as two 16-bit fields.
  // The GUID at 12 stores its first three fields little-endian (0x7A23C065 becomes 65 C0 23 7A)
  // and its last 8 bytes in order. Flags is at 28.
  ExpectImage(reinterpret_cast<const std::uint8_t*>(&p), sizeof p,
              {{0, {32}},
               {4, {2}},
               {6, {0x1B, 0x00, 0x01, 0x04}},
               {12, {0x65, 0xC0, 0x23, 0x7A, 0x84, 0x78, 0xA4, 0x45, 0x9F, 0x01, 0xCB, 0xA7, 0xFB, 0xCB, 0x01, 0x79}},
               {28, {0x20}}});
}

TEST(WinBioRecords, SensorAttributesPlaceTheFieldsTheDriverFills) {
  WINBIO_SENSOR_ATTRIBUTES s{};
  s.PayloadSize = sizeof s;
  s.WinBioVersion = {1, 0};
  s.SensorType = WINBIO_SENSOR_TYPE_FINGERPRINT;
  s.SensorSubType = WINBIO_FP_SENSOR_SUBTYPE_TOUCH;
  s.Capabilities = 0x701;
  s.ManufacturerName[0] = u'M';
  s.ModelName[0] = u'N';
  s.SerialNumber[0] = u'0';
  s.FirmwareVersion = {2, 1};
  s.SupportedFormatEntries = 1;
  s.SupportedFormat[0] = {WINBIO_ANSI_381_FORMAT_OWNER, WINBIO_ANSI_381_FORMAT_TYPE};
  // 0x062C = 1580 bytes. The three name fields begin at 28, 540 and 1052, 512 bytes apart.
  // FirmwareVersion at 1564 follows the last of them, the entry count is at 1572, and the first
  // format at 1576 ends the record at 1580. Capabilities 0x701 sits at 24 as 01 07.
  ExpectImage(reinterpret_cast<const std::uint8_t*>(&s), sizeof s,
              {{0, {0x2C, 0x06}},
               {8, {1}},
               {16, {8, 0, 0, 0, 2, 0, 0, 0, 0x01, 0x07}},
               {28, {'M'}},
               {540, {'N'}},
               {1052, {'0'}},
               {1564, {2, 0, 0, 0, 1, 0, 0, 0, 1}},
               {1576, {0x1B, 0x00, 0x01, 0x04}}});
}

TEST(WinBioRecords, IdentityValuesSitAtOffsetFour) {
  WINBIO_IDENTITY guid{};
  guid.Type = WINBIO_ID_TYPE_GUID;
  guid.Value.TemplateGuid = {0x11223344, 0x5566, 0x7788, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0, 0x01}};
  // Type is at 0 and the value union at 4 for every identity kind. Here the GUID is laid out as in
  // the capture parameters.
  ExpectImage(reinterpret_cast<const std::uint8_t*>(&guid), sizeof guid,
              {{0, {2}},
               {4, {0x44, 0x33, 0x22, 0x11, 0x66, 0x55, 0x88, 0x77, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0, 0x01}}});

  WINBIO_IDENTITY sid{};
  sid.Type = WINBIO_ID_TYPE_SID;
  sid.Value.AccountSid.Size = 12;
  sid.Value.AccountSid.Data[0] = 1;
  sid.Value.AccountSid.Data[WINBIO_ACCOUNT_SID_MAX_SIZE - 1] = 0xEE;
  // The SID's Size is at 4 and its Data at 8, so the last byte of WINBIO_ACCOUNT_SID_MAX_SIZE
  // bytes lands at 75, which gives a maximum of 68.
  ExpectImage(reinterpret_cast<const std::uint8_t*>(&sid), sizeof sid, {{0, {3}}, {4, {12}}, {8, {1}}, {75, {0xEE}}});

  WINBIO_IDENTITY secure{};
  secure.Type = WINBIO_ID_TYPE_SECURE_ID;
  for (ULONG i = 0; i < WINBIO_SECURE_ID_SIZE; ++i) secure.Value.SecureId[i] = static_cast<UCHAR>(i + 1);
  Bytes value;
  for (int i = 1; i <= 32; ++i) value.push_back(static_cast<std::uint8_t>(i));
  // The secure ID fills 32 bytes from offset 4, numbered 1 to 32 so that a shifted or truncated
  // copy shows.
  ExpectImage(reinterpret_cast<const std::uint8_t*>(&secure), sizeof secure, {{0, {4}}, {4, value}});

  WINBIO_IDENTITY wildcard{};
  wildcard.Type = WINBIO_ID_TYPE_WILDCARD;
  wildcard.Value.Wildcard = WINBIO_IDENTITY_WILDCARD;
  // The wildcard constant is written as a 32-bit value at 4.
  ExpectImage(reinterpret_cast<const std::uint8_t*>(&wildcard), sizeof wildcard,
              {{0, {1}}, {4, {0x82, 0x62, 0x06, 0x25}}});
}

TEST(WinBioRecords, SmallPayloadsAndExtendedRecords) {
  WINBIO_DIAGNOSTICS d{};
  d.PayloadSize = sizeof d;
  d.SensorStatus = WINBIO_SENSOR_READY;
  // A 20-byte record with SensorStatus at 8.
  ExpectImage(reinterpret_cast<const std::uint8_t*>(&d), sizeof d, {{0, {20}}, {8, {3}}});

  WINBIO_BLANK_PAYLOAD blank{8, WINBIO_E_DEVICE_FAILURE};
  // The blank payload is just its size and a 32-bit HRESULT at 4.
  ExpectImage(reinterpret_cast<const std::uint8_t*>(&blank), sizeof blank, {{0, {8}}, {4, {0x36, 0x80, 0x09, 0x80}}});

  WINBIO_EXTENDED_ENGINE_INFO e{};
  e.Factor = WINBIO_TYPE_FINGERPRINT;
  e.EnrollmentRequirements = {12, 8, 2, 3, 4, 5};
  // Factor at 4, then the six enrollment requirements as consecutive 32-bit fields from 12 to 32.
  ExpectImage(reinterpret_cast<const std::uint8_t*>(&e), sizeof e,
              {{4, {8}}, {12, {12}}, {16, {8}}, {20, {2}}, {24, {3}}, {28, {4}}, {32, {5}}});

  WINBIO_EXTENDED_ENROLLMENT_STATUS st{};
  st.TemplateStatus = WINBIO_I_MORE_DATA;
  st.Factor = WINBIO_TYPE_FINGERPRINT;
  st.SubFactor = 5;
  // TemplateStatus occupies the first 4 bytes, Factor sits at 12 and SubFactor at 16.
  ExpectImage(reinterpret_cast<const std::uint8_t*>(&st), sizeof st,
              {{0, {0x01, 0x00, 0x09, 0x00}}, {12, {8}}, {16, {5}}});

  WINBIO_EXTENDED_ENROLLMENT_PARAMETERS params{};
  params.Size = sizeof params;
  params.SubFactor = 3;
  ExpectImage(reinterpret_cast<const std::uint8_t*>(&params), sizeof params, {{0, {16}}, {8, {3}}});

  WINBIO_SECURE_CONNECTION_PARAMS connect{};
  connect.Flags = WINBIO_SECURE_CONNECTION_FLAG_RECONNECT;
  connect.Data[0] = 0xA1;
  // Only the flag at 6 and the first data byte at 8 are set, and everything else must stay zero.
  ExpectImage(reinterpret_cast<const std::uint8_t*>(&connect), sizeof connect, {{6, {1}}, {8, {0xA1}}});

  WINBIO_SECURE_CONNECTION_DATA reply{3256, 1, 1, 798, 967, 1114};
  // Worked: 3256 = 0x0CB8, 798 = 0x031E, 967 = 0x03C7 and 1114 = 0x045A, each stored low byte
  // first.
  ExpectImage(reinterpret_cast<const std::uint8_t*>(&reply), sizeof reply,
              {{0, {0xB8, 0x0C}}, {4, {1}}, {6, {1}}, {8, {0x1E, 0x03}}, {12, {0xC7, 0x03}}, {16, {0x5A, 0x04}}});
}

// ---- Interface tables: every slot at 32 + 8 * (number - 1) ----
struct Slot {
  // The member offset from offsetof and the 1-based slot number it must occupy.
  std::size_t offset;
  int number;
};
// Builds a Slot from a table type, a member name and its expected number.
#define SLOT(table, name, n) \
  Slot { offsetof(table, name), n }

// Each slot n must sit at 32 + 8 * (n - 1), and the table must end right after slot N, so nothing
// may follow the last listed slot. Example: 30 storage slots put UpdateRecordCommit at 264 and
// make the table 272 bytes.
template <std::size_t N>
void ExpectSlots(const Slot (&slots)[N], std::size_t tableSize) {
  for (const auto& s : slots) EXPECT_EQ(s.offset, 32u + 8u * (s.number - 1)) << "slot " << s.number;
  EXPECT_EQ(tableSize, 32u + 8u * N);
}

TEST(WinBioInterfaces, StorageSlotsInFrameworkOrder) {
  const Slot slots[] = {
      SLOT(WINBIO_STORAGE_INTERFACE, Attach, 1),
      SLOT(WINBIO_STORAGE_INTERFACE, Detach, 2),
      SLOT(WINBIO_STORAGE_INTERFACE, ClearContext, 3),
      SLOT(WINBIO_STORAGE_INTERFACE, CreateDatabase, 4),
      SLOT(WINBIO_STORAGE_INTERFACE, EraseDatabase, 5),
      SLOT(WINBIO_STORAGE_INTERFACE, OpenDatabase, 6),
      SLOT(WINBIO_STORAGE_INTERFACE, CloseDatabase, 7),
      SLOT(WINBIO_STORAGE_INTERFACE, GetDataFormat, 8),
      SLOT(WINBIO_STORAGE_INTERFACE, GetDatabaseSize, 9),
      SLOT(WINBIO_STORAGE_INTERFACE, AddRecord, 10),
      SLOT(WINBIO_STORAGE_INTERFACE, DeleteRecord, 11),
      SLOT(WINBIO_STORAGE_INTERFACE, QueryBySubject, 12),
      SLOT(WINBIO_STORAGE_INTERFACE, QueryByContent, 13),
      SLOT(WINBIO_STORAGE_INTERFACE, GetRecordCount, 14),
      SLOT(WINBIO_STORAGE_INTERFACE, FirstRecord, 15),
      SLOT(WINBIO_STORAGE_INTERFACE, NextRecord, 16),
      SLOT(WINBIO_STORAGE_INTERFACE, GetCurrentRecord, 17),
      SLOT(WINBIO_STORAGE_INTERFACE, ControlUnit, 18),
      SLOT(WINBIO_STORAGE_INTERFACE, ControlUnitPrivileged, 19),
      SLOT(WINBIO_STORAGE_INTERFACE, NotifyPowerChange, 20),
      SLOT(WINBIO_STORAGE_INTERFACE, PipelineInit, 21),
      SLOT(WINBIO_STORAGE_INTERFACE, PipelineCleanup, 22),
      SLOT(WINBIO_STORAGE_INTERFACE, Activate, 23),
      SLOT(WINBIO_STORAGE_INTERFACE, Deactivate, 24),
      SLOT(WINBIO_STORAGE_INTERFACE, QueryExtendedInfo, 25),
      SLOT(WINBIO_STORAGE_INTERFACE, NotifyDatabaseChange, 26),
      SLOT(WINBIO_STORAGE_INTERFACE, Reserved1, 27),
      SLOT(WINBIO_STORAGE_INTERFACE, Reserved2, 28),
      SLOT(WINBIO_STORAGE_INTERFACE, UpdateRecordBegin, 29),
      SLOT(WINBIO_STORAGE_INTERFACE, UpdateRecordCommit, 30),
  };
  // 30 slots, so the table must be 32 + 240 = 272 bytes.
  ExpectSlots(slots, sizeof(WINBIO_STORAGE_INTERFACE));
}

TEST(WinBioInterfaces, EngineSlotsInFrameworkOrder) {
  using E = WINBIO_ENGINE_INTERFACE;
  const Slot slots[] = {
      SLOT(E, Attach, 1),
      SLOT(E, Detach, 2),
      SLOT(E, ClearContext, 3),
      SLOT(E, QueryPreferredFormat, 4),
      SLOT(E, QueryIndexVectorSize, 5),
      SLOT(E, QueryHashAlgorithms, 6),
      SLOT(E, SetHashAlgorithm, 7),
      SLOT(E, QuerySampleHint, 8),
      SLOT(E, AcceptSampleData, 9),
      SLOT(E, ExportEngineData, 10),
      SLOT(E, VerifyFeatureSet, 11),
      SLOT(E, IdentifyFeatureSet, 12),
      SLOT(E, CreateEnrollment, 13),
      SLOT(E, UpdateEnrollment, 14),
      SLOT(E, GetEnrollmentStatus, 15),
      SLOT(E, GetEnrollmentHash, 16),
      SLOT(E, CheckForDuplicate, 17),
      SLOT(E, CommitEnrollment, 18),
      SLOT(E, DiscardEnrollment, 19),
      SLOT(E, ControlUnit, 20),
      SLOT(E, ControlUnitPrivileged, 21),
      SLOT(E, NotifyPowerChange, 22),
      SLOT(E, Reserved_1, 23),
      SLOT(E, PipelineInit, 24),
      SLOT(E, PipelineCleanup, 25),
      SLOT(E, Activate, 26),
      SLOT(E, Deactivate, 27),
      SLOT(E, QueryExtendedInfo, 28),
      SLOT(E, IdentifyAll, 29),
      SLOT(E, SetEnrollmentSelector, 30),
      SLOT(E, SetEnrollmentParameters, 31),
      SLOT(E, QueryExtendedEnrollmentStatus, 32),
      SLOT(E, RefreshCache, 33),
      SLOT(E, SelectCalibrationFormat, 34),
      SLOT(E, QueryCalibrationData, 35),
      SLOT(E, SetAccountPolicy, 36),
      SLOT(E, CreateKey, 37),
      SLOT(E, IdentifyFeatureSetSecure, 38),
      SLOT(E, AcceptPrivateSensorTypeInfo, 39),
      SLOT(E, CreateEnrollmentAuthenticated, 40),
      SLOT(E, IdentifyFeatureSetAuthenticated, 41),
  };
  // 41 slots, so the table must be 32 + 328 = 360 bytes.
  ExpectSlots(slots, sizeof(E));
}

TEST(WinBioInterfaces, SensorSlotsInFrameworkOrder) {
  using S = WINBIO_SENSOR_INTERFACE;
  const Slot slots[] = {
      SLOT(S, Attach, 1),
      SLOT(S, Detach, 2),
      SLOT(S, ClearContext, 3),
      SLOT(S, QueryStatus, 4),
      SLOT(S, Reset, 5),
      SLOT(S, SetMode, 6),
      SLOT(S, SetIndicatorStatus, 7),
      SLOT(S, GetIndicatorStatus, 8),
      SLOT(S, StartCapture, 9),
      SLOT(S, FinishCapture, 10),
      SLOT(S, ExportSensorData, 11),
      SLOT(S, Cancel, 12),
      SLOT(S, PushDataToEngine, 13),
      SLOT(S, ControlUnit, 14),
      SLOT(S, ControlUnitPrivileged, 15),
      SLOT(S, NotifyPowerChange, 16),
      SLOT(S, PipelineInit, 17),
      SLOT(S, PipelineCleanup, 18),
      SLOT(S, Activate, 19),
      SLOT(S, Deactivate, 20),
      SLOT(S, QueryExtendedInfo, 21),
      SLOT(S, QueryCalibrationFormats, 22),
      SLOT(S, SetCalibrationFormat, 23),
      SLOT(S, AcceptCalibrationData, 24),
      SLOT(S, AsyncImportRawBuffer, 25),
      SLOT(S, AsyncImportSecureBuffer, 26),
      SLOT(S, QueryPrivateSensorType, 27),
      SLOT(S, ConnectSecure, 28),
      SLOT(S, StartCaptureEx, 29),
      SLOT(S, StartNotifyWake, 30),
      SLOT(S, FinishNotifyWake, 31),
  };
  // 31 slots, so the table must be 32 + 248 = 280 bytes.
  ExpectSlots(slots, sizeof(S));
}
#undef SLOT

// ---- Call helpers ----

struct Seen {
  // Arguments from the last fake that ran, plus a running call count. count starts at 99 so that a
  // value that was never written is told apart from a real 0.
  PWINBIO_PIPELINE pipeline = nullptr;
  WINBIO_BIOMETRIC_SUBTYPE subFactor = 0;
  PULONG indexVector = nullptr;
  SIZE_T count = 99;
  int calls = 0;
};
Seen g_seen;

HRESULT FakeQueryByContent(PWINBIO_PIPELINE p, WINBIO_BIOMETRIC_SUBTYPE s, PULONG v, SIZE_T n) {
  // Replaces every recorded argument but carries the call count forward by one.
  g_seen = {p, s, v, n, g_seen.calls + 1};
  return WINBIO_E_DATABASE_NO_RESULTS;
}
HRESULT FakeCreateEnrollment(PWINBIO_PIPELINE p) {
  g_seen.pipeline = p;
  ++g_seen.calls;
  return WINBIO_I_MORE_DATA;
}
HRESULT FakeQueryStatus(PWINBIO_PIPELINE p, PWINBIO_SENSOR_STATUS status) {
  g_seen.pipeline = p;
  ++g_seen.calls;
  *status = WINBIO_SENSOR_BUSY;
  return S_OK;
}

// The pipeline is value-initialised, so all three interface pointers start null, and the
// interfaces start with every slot empty.
TEST(WinBioHelpers, MissingInterfaceOrSlotAndPassThrough) {
  WINBIO_STORAGE_INTERFACE storage{};
  WINBIO_ENGINE_INTERFACE engine{};
  WINBIO_SENSOR_INTERFACE sensor{};
  WINBIO_PIPELINE pipeline{};
  g_seen = {};

  // No pipeline, no interface: E_POINTER; an empty slot: E_NOTIMPL; the slot is never reached.
  EXPECT_EQ(WbioStorageQueryByContent(nullptr, WINBIO_SUBTYPE_ANY, nullptr, 0), E_POINTER);
  // The pipeline pointer is checked first, then the interface, then the slot. E_POINTER covers the
  // first two and E_NOTIMPL the third.
  EXPECT_EQ(WbioStorageQueryByContent(&pipeline, WINBIO_SUBTYPE_ANY, nullptr, 0), E_POINTER);
  EXPECT_EQ(WbioEngineCreateEnrollment(&pipeline), E_POINTER);
  WINBIO_SENSOR_STATUS status = 0;
  EXPECT_EQ(WbioSensorQueryStatus(&pipeline, &status), E_POINTER);
  pipeline.StorageInterface = &storage;
  pipeline.EngineInterface = &engine;
  pipeline.SensorInterface = &sensor;
  EXPECT_EQ(WbioStorageQueryByContent(&pipeline, WINBIO_SUBTYPE_ANY, nullptr, 0), E_NOTIMPL);
  EXPECT_EQ(WbioEngineCreateEnrollment(&pipeline), E_NOTIMPL);
  EXPECT_EQ(WbioSensorQueryStatus(&pipeline, &status), E_NOTIMPL);
  EXPECT_EQ(g_seen.calls, 0);

  // A filled slot gets the pipeline and the arguments, and its result comes back unchanged.
  storage.QueryByContent = FakeQueryByContent;
  // One call to each fake below brings calls to 3. The sensor fake also writes through the status
  // pointer.
  engine.CreateEnrollment = FakeCreateEnrollment;
  sensor.QueryStatus = FakeQueryStatus;
  ULONG index[2] = {7, 8};
  EXPECT_EQ(WbioStorageQueryByContent(&pipeline, 5, index, 2), WINBIO_E_DATABASE_NO_RESULTS);
  EXPECT_EQ(g_seen.pipeline, &pipeline);
  EXPECT_EQ(g_seen.subFactor, 5);
  EXPECT_EQ(g_seen.indexVector, index);
  EXPECT_EQ(g_seen.count, 2u);
  EXPECT_EQ(WbioEngineCreateEnrollment(&pipeline), WINBIO_I_MORE_DATA);
  EXPECT_EQ(WbioSensorQueryStatus(&pipeline, &status), S_OK);
  EXPECT_EQ(status, WINBIO_SENSOR_BUSY);
  EXPECT_EQ(g_seen.calls, 3);

  // Each helper goes to its own interface.
  pipeline.EngineInterface = nullptr;
  // Clearing only the engine interface fails the engine helper, while the storage helper still
  // reaches its fake.
  EXPECT_EQ(WbioEngineCreateEnrollment(&pipeline), E_POINTER);
  EXPECT_EQ(WbioStorageQueryByContent(&pipeline, WINBIO_SUBTYPE_ANY, nullptr, 0), WINBIO_E_DATABASE_NO_RESULTS);
}

}  // namespace

}  // namespace winbio_test

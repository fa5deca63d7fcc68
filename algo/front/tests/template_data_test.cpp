// The serialised template: CRC, layout, round trips, the reader's refusals and the bounded writer.
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "match/vx_sub_template.h"
#include "front/vx_template_data.h"
#include "front/vx_template_store.h"
#include "image/vx_alloc.h"
#include "test_support/vx_subtemplate_builder.h"
#include "test_support/vx_template_fixture.h"

namespace template_data_test {

namespace {

using vxtest::ExportFinger;
using vxtest::FillFinger;
using vxtest::FingerBytes;
using vxtest::FingerIsEmpty;
using vxtest::Le16;
using vxtest::Le32;
using vxtest::RestBytes;

// Adds nothing to vxtest::TemplateTest; Init, FillFinger, log_ and LogTexts used below come from
// there.
class TemplateDataTest : public vxtest::TemplateTest {};

// Fixed bytes of every sub-template entry ahead of its features. The entry's first word stores
// 485, four less than this. GoldenLayout reads features at entry + 489.
constexpr uint32_t kEntryHeader = 489;
// Offset of the first entry: the 4-byte flag word plus the 212-byte finger header, which holds the
// size word, the 96 order entries, the count and the later words read at 204 to 212.
constexpr uint32_t kFirstEntry = 216;

// Imports from a heap copy of exactly the given bytes, so a read past them is a sanitizer finding;
// checks the input bytes stay as they were.
int32_t Import(uint16_t fingerId, const std::vector<uint8_t>& bytes) {
  // The copy is the buffer the reader sees, so a read past its end leaves the heap block.
  // Comparing it afterwards with the caller's bytes shows any write.
  std::vector<uint8_t> copy(bytes);
  // An empty vector may have no data pointer, so a string literal's address is passed. The reader
  // then gets a non-null pointer with length 0, and the "length 0" case checks the length path
  // rather than the null-pointer one.
  const uint8_t* data = copy.empty() ? reinterpret_cast<const uint8_t*>("") : copy.data();
  const int32_t ret = VxIniAlgTplData(static_cast<int16_t>(fingerId), 'y', static_cast<uint32_t>(copy.size()), data);
  EXPECT_EQ(copy, bytes) << "the reader changed its input";
  return ret;
}

// Rewrites the trailing little-endian CRC over every byte before it. A mutated template then
// passes the CRC and reaches the structural checks, which answer -2 instead of -3. The vector must
// hold at least two bytes.
void PutCrc(std::vector<uint8_t>* t) {
  // The bitwise form is the reference the other CRC forms are tested against, so the CRC written
  // here does not depend on which form the library dispatches to.
  const uint16_t crc = VxCalCrc16Bitwise(t->data(), static_cast<int32_t>(t->size() - 2));
  (*t)[t->size() - 2] = static_cast<uint8_t>(crc);
  (*t)[t->size() - 1] = static_cast<uint8_t>(crc >> 8);
}

// The other fingers and the update buffers hold known contents, so that a reader touching them shows.
void FillTheRest(uint32_t seed) {
  // Fingers 1 and 3 and the slots below get distinct seeds. A stray write by the reader into any
  // of them then changes RestBytes.
  FillFinger(1, 5, seed + 1);
  FillFinger(3, 2, seed + 3);
  std::mt19937 rng(seed);
  vxtest::FillSubTemplate(&TempalteBuf->slots[2], rng, true, 3);
  vxtest::FillSubTemplate(&gVeltTemplateExtraBufInfor->veltTemplateExtraInfor[7], rng, true, 2);
  vxtest::FillSubTemplate(&gVeltTempupdateInfor->updateVerifyTemplate, rng, true, 4);
  // Marks the filled update slot and extra slot as held (set to 1), so a reader that clears held
  // slots would also show in RestBytes.
  TempalteBuf->slotState[2] = 1;
  gVeltTemplateExtraBufInfor->fingerId[7] = 1;
}

// "123456789" is the usual CRC check input; every form must give 0xBB3D for it, and a zero length
// gives 0.
TEST(TemplateCrcTest, CheckValueTableEqualsBitwiseAndEmptyIsZero) {
  const char* digits = "123456789";
  EXPECT_EQ(VxCalCrc16(reinterpret_cast<const uint8_t*>(digits), 9), 0xBB3D);
  EXPECT_EQ(VxCalCrc16Bitwise(reinterpret_cast<const uint8_t*>(digits), 9), 0xBB3D);
  EXPECT_EQ(VxCalCrc16(reinterpret_cast<const uint8_t*>(digits), 0), 0);
  // Negative lengths and a null pointer give 0 in every form rather than reading anything.
  for (const VxCrc16Form form : {VxCrc16Form::kTable, VxCrc16Form::kFold, VxCrc16Form::kFoldWide}) {
    EXPECT_EQ(VxCalCrc16In(form, reinterpret_cast<const uint8_t*>(digits), 9), 0xBB3D);
    EXPECT_EQ(VxCalCrc16In(form, reinterpret_cast<const uint8_t*>(digits), 0), 0);
    EXPECT_EQ(VxCalCrc16In(form, reinterpret_cast<const uint8_t*>(digits), -1), 0);
    EXPECT_EQ(VxCalCrc16In(form, nullptr, 9), 0);
  }
  // The same word opens every exported template; GoldenLayout reads it at offset 0.
  EXPECT_EQ(VxGetTplFlag(), 0x1415927Du);
}

// Every form and the dispatching entry against the bit-by-bit reference: every length to 300 and
// lengths about the folding forms' block (16 bytes) and round (64 and 256 bytes) sizes up to a
// whole template's, from every start offset within a 16-byte block, over random bytes and over
// bytes that are all ones (every fold term at work).
TEST(TemplateCrcTest, EveryFormEqualsBitwiseAtEveryLengthAndOffset) {
  // Every length up to 300 covers each tail length after a 16-byte block.
  std::vector<int32_t> lengths;
  for (int32_t len = 0; len <= 300; ++len) lengths.push_back(len);
  // Each edge also gets edge + 1 and + 2. The last, 337921 (337919 + 2), is the longest length
  // tested.
  for (int32_t edge : {319, 511, 767, 1023, 4095, 65535, 337919}) {
    for (int32_t len : {edge, edge + 1, edge + 2}) lengths.push_back(len);
  }
  constexpr size_t kOffsets = 16;
  // 337921 + 16 bytes, so the largest length still fits from offset 15.
  const size_t longest = static_cast<size_t>(lengths.back()) + kOffsets;
  std::mt19937 rng(7);
  std::vector<uint8_t> random(longest);
  for (uint8_t& b : random) b = static_cast<uint8_t>(rng());
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } inputs[] = {{"random", random}, {"ones", std::vector<uint8_t>(longest, 0xFF)}};
  const struct {
    VxCrc16Form form;
    const char* name;
  } forms[] = {{VxCrc16Form::kTable, "table"}, {VxCrc16Form::kFold, "fold"}, {VxCrc16Form::kFoldWide, "wide fold"}};
  for (const auto& form : forms) {
    // Only a report: an absent form falls back to a lower one, so the equality below must still
    // hold.
    if (!VxCrc16FormAvailable(form.form))
      std::printf("the processor lacks the %s form: it runs as the form below it\n", form.name);
  }
  for (const auto& input : inputs) {
    for (size_t offset = 0; offset < kOffsets; ++offset) {
      for (int32_t len : lengths) {
        const uint8_t* at = input.bytes.data() + offset;
        const uint16_t want = VxCalCrc16Bitwise(at, len);
        SCOPED_TRACE(std::string(input.name) + " offset " + std::to_string(offset) + " length " + std::to_string(len));
        // ASSERT stops at the first mismatch. The scoped trace names the input, offset and length,
        // and the message names the form.
        for (const auto& form : forms) ASSERT_EQ(VxCalCrc16In(form.form, at, len), want) << form.name;
        // The dispatching entry must agree too, whichever form it picks on this processor.
        ASSERT_EQ(VxCalCrc16(at, len), want);
      }
    }
  }
}

TEST_F(TemplateDataTest, RoundTripAtEverySizeAndCount) {
  struct Size {
    uint8_t cols, rows;
    uint32_t emptyFeatureBytes;
  };
  // The third value is the export size with no features. For 80 x 64 it is 4 + 212 + 96 x (489 +
  // 648 + 641) + 2 = 170906. All 96 entries are written whatever the used count.
  for (const Size size : {Size{80, 64, 170906}, Size{96, 96, 269210}, Size{40, 196, 235802}}) {
    Init(size.cols, size.rows);
    for (uint32_t used : {1u, 17u, 96u}) {
      // Only the 0 case is checked against the fixed size; -1 is passed to FillFinger as it
      // stands.
      for (int32_t features : {0, -1}) {
        SCOPED_TRACE(testing::Message() << int(size.cols) << " x " << int(size.rows) << ", " << used << " used, "
                                        << features << " features");
        FillFinger(0, used, used * 31 + size.cols, features);
        if (features == 0) {
          EXPECT_EQ(VxGetTplDataSize(0), size.emptyFeatureBytes);
        }
        const std::vector<uint8_t> before = FingerBytes(0);
        // ExportFinger returns an empty vector when the export fails, hence the check.
        const std::vector<uint8_t> first = ExportFinger(0);
        ASSERT_FALSE(first.empty());
        EXPECT_EQ(first.size(), VxGetTplDataSize(0));
        // Clearing first makes the import fill an empty finger, as the reader requires for a load.
        VxClearEnrollTemplate(0);
        ASSERT_EQ(Import(0, first), 0);
        // Every field and buffer comes back; the pointers are the finger's own.
        const std::vector<uint8_t> after = FingerBytes(0);
        // Only the lengths are compared here; the re-export below carries the byte-for-byte check.
        EXPECT_EQ(after.size(), before.size());
        EXPECT_EQ(ExportFinger(0), first);
      }
    }
  }
}

// With one used sub-template of 100 features, 80 x 64 gives 170906 + 100 x 44 = 175306 bytes.
// Imported after Init(96, 96), the same bytes no longer fit the frame: the reader answers -2 and
// empties the finger.
TEST_F(TemplateDataTest, OneTouchSizeAndAnotherImageSizeIsRefused) {
  Init(80, 64);
  FillFinger(0, 1, 3, 100);
  EXPECT_EQ(VxGetTplDataSize(0), 175306u);
  const std::vector<uint8_t> small = ExportFinger(0);
  ASSERT_EQ(small.size(), 175306u);
  Init(96, 96);
  EXPECT_EQ(Import(0, small), -2);
  EXPECT_TRUE(FingerIsEmpty(0));
}

// Pins every field's offset and byte order in the export, using distinct values so a swapped or
// shifted field shows.
TEST_F(TemplateDataTest, GoldenLayout) {
  Init(80, 64);
  ST_VeltEnrollTemplate* f = gEnrolledTemplate[0];
  FillFinger(0, 2, 11, 3);
  // A reversed order table (95 down to 0), so a table written in index order fails.
  for (uint32_t i = 0; i < 96; ++i) f->orderTable[i] = static_cast<uint16_t>(95 - i);
  f->currentSubtemplatesNum = 2;
  f->carried = 0xA1B2C3D4;
  f->coverage = 0x01020304;
  ST_SubTemplate& s = f->subtemplates[1];
  s.reserved = 0x11223344;
  s.binWordCount = 0x55667788;
  s.coverageShare = 0x99AA;
  s.refIndex = 0x0021;
  // Clears m[0..8]; the i == 9 step writes m[0] again.
  for (int i = 0; i < 10; ++i) s.refPose.m[i < 9 ? i : 0] = 0;
  s.refPose.m[4] = 1.5f;
  s.refPose.angle = -2.25f;
  for (uint32_t i = 0; i < 96; ++i) s.relPoses[i] = 0xC0000000u + i;
  s.N[0] = 2;
  s.N[1] = 1;
  s.listCount = 0x2A;
  s.templateArea = 0x2B;
  s.quality = 99;
  s.condition = 98;
  s.contrast = 0x2E;
  for (uint32_t i = 0; i < 5; ++i) s.updateMarks[i] = static_cast<uint8_t>(0x60 + i);
  for (uint32_t i = 0; i < 24; ++i) s.slotCodes[i] = static_cast<uint8_t>(0x70 + i);
  s.slotMark = 0x8F;
  for (uint32_t i = 0; i < s.featBufSize; ++i)
    reinterpret_cast<uint8_t*>(s.pTemplateFeature)[i] = static_cast<uint8_t>(i);
  for (uint32_t i = 0; i < s.binBufSize; ++i) s.templateBinDiscr[i] = static_cast<uint8_t>(i * 3);
  for (uint32_t i = 0; i < s.maskBufSize; ++i) s.templatePixValid[i] = static_cast<uint8_t>(i * 5);

  // Slot 0 keeps FillFinger's 3 features (132 bytes); slot 1 is overwritten below with N[0] + N[1]
  // = 3, so it also needs 3 x 44 bytes.
  const std::vector<uint8_t> t = ExportFinger(0);
  ASSERT_FALSE(t.empty());
  EXPECT_EQ(Le32(t, 0), 0x1415927Du);
  // The finger header's size word: 208 for a 212-byte header, the same four-byte gap as 485
  // against 489 in each entry.
  EXPECT_EQ(Le32(t, 4), 208u);
  for (uint32_t i = 0; i < 96; ++i) EXPECT_EQ(Le16(t, 8 + 2 * i), 95 - i);
  EXPECT_EQ(Le16(t, 200), 2);
  EXPECT_EQ(Le16(t, 202), 1);
  EXPECT_EQ(Le32(t, 204), 0xA1B2C3D4u);
  // 50136 is the finger record size (recordSize in the empty-finger test); it is written, not
  // taken from the filled fields.
  EXPECT_EQ(Le32(t, 208), 50136u);
  EXPECT_EQ(Le32(t, 212), 0x01020304u);
  // Image and mask byte counts of an 80 x 64 frame, taken as given.
  const uint32_t bin = 648, mask = 641;
  // Slot 0 spans 489 + 132 + 648 + 641 = 1910 bytes, so slot 1 starts at 216 + 1910 = 2126.
  const size_t e = kFirstEntry + kEntryHeader + 3 * 44 + bin + mask;  // slot 1
  EXPECT_EQ(Le32(t, kFirstEntry), 485u);
  EXPECT_EQ(Le32(t, kFirstEntry + 4), 3u * 44u);
  EXPECT_EQ(Le32(t, e + 0), 485u);
  EXPECT_EQ(Le32(t, e + 4), 132u);
  EXPECT_EQ(Le32(t, e + 8), bin);
  EXPECT_EQ(Le32(t, e + 12), mask);
  EXPECT_EQ(Le32(t, e + 16), 0x11223344u);
  EXPECT_EQ(Le32(t, e + 20), 0x55667788u);
  EXPECT_EQ(Le16(t, e + 24), 0x99AA);
  EXPECT_EQ(Le16(t, e + 26), 0x0021);
  float f4 = 0, angle = 0;
  // refPose starts at entry + 28 as ten 4-byte floats: m[4] at + 16 and angle at + 36. Copying the
  // words into floats compares the written bit patterns.
  const uint32_t w4 = Le32(t, e + 28 + 16), wa = Le32(t, e + 28 + 36);
  std::memcpy(&f4, &w4, 4);
  std::memcpy(&angle, &wa, 4);
  EXPECT_EQ(f4, 1.5f);
  EXPECT_EQ(angle, -2.25f);
  // 96 relative poses of 4 bytes fill entry + 68 up to + 452, where the byte fields begin.
  for (uint32_t i = 0; i < 96; ++i) EXPECT_EQ(Le32(t, e + 68 + 4 * i), 0xC0000000u + i);
  EXPECT_EQ(t[e + 452], 2);
  EXPECT_EQ(t[e + 453], 1);
  EXPECT_EQ(t[e + 454], 0x2A);
  EXPECT_EQ(t[e + 455], 0x2B);
  EXPECT_EQ(t[e + 456], 99);
  EXPECT_EQ(t[e + 457], 98);
  EXPECT_EQ(t[e + 458], 0x2E);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(t[e + 459 + i], 0x60 + i);
  for (uint32_t i = 0; i < 24; ++i) EXPECT_EQ(t[e + 464 + i], 0x70 + i);
  EXPECT_EQ(t[e + 488], 0x8F);
  // Features follow the 489-byte header directly, then the image, then the mask, with no padding.
  for (uint32_t i = 0; i < 132; ++i) EXPECT_EQ(t[e + 489 + i], i & 0xFF);
  for (uint32_t i = 0; i < bin; ++i) EXPECT_EQ(t[e + 489 + 132 + i], (i * 3) & 0xFF);
  for (uint32_t i = 0; i < mask; ++i) EXPECT_EQ(t[e + 489 + 132 + bin + i], (i * 5) & 0xFF);
  // Slots 2..95: headers, no features, their (stale) image bytes.
  EXPECT_EQ(t.size(), 4u + 212 + 96 * (489 + bin + mask) + 6 * 44 + 2);
  // The trailer is the CRC of every byte before it, low byte first.
  EXPECT_EQ(Le16(t, t.size() - 2), VxCalCrc16Bitwise(t.data(), static_cast<int32_t>(t.size() - 2)));
}

// Every refusal: its result, the finger emptied (or untouched for -1), nothing else changed.
TEST_F(TemplateDataTest, ReaderRefusals) {
  // A 16 x 16 frame keeps each entry small: 40 image and 33 mask bytes.
  Init(16, 16);
  FillFinger(0, 3, 5, 2);
  const std::vector<uint8_t> good = ExportFinger(0);
  ASSERT_FALSE(good.empty());
  // Two features per sub-template (88 bytes), so entry 0 spans 489 + 88 + 40 + 33 = 650 bytes and
  // entry 1 starts at 216 + 650 = 866.
  const uint32_t bin = 40, mask = 33, entry0 = kEntryHeader + 88 + bin + mask;
  const uint32_t e1 = kFirstEntry + entry0;
  // Filled after the export, so the other fingers and slots hold known bytes. Each case is checked
  // against them.
  FillTheRest(9);
  const std::vector<uint8_t> rest = RestBytes(0);

  struct Case {
    std::string name;
    std::function<void(std::vector<uint8_t>*)> mutate;
    int32_t expected;
    bool fixCrc;
  };
  auto put32 = [](std::vector<uint8_t>* t, size_t at, uint32_t v) {
    for (int b = 0; b < 4; ++b) (*t)[at + b] = static_cast<uint8_t>(v >> (8 * b));
  };
  auto truncate = [](size_t n) { return [n](std::vector<uint8_t>* t) { t->resize(n); }; };
  // Flips without a CRC fix are caught by the CRC (-3). Field changes get a fresh CRC and must be
  // refused as structural (-2). Truncations cut the CRC off and also answer -2.
  std::vector<Case> cases = {
      {"flipped feature byte", [](auto* t) { (*t)[kFirstEntry + kEntryHeader + 5] ^= 0x10; }, -3, false},
      {"flipped image byte", [](auto* t) { (*t)[kFirstEntry + kEntryHeader + 88 + 7] ^= 1; }, -3, false},
      {"flipped mask byte", [](auto* t) { (*t)[kFirstEntry + kEntryHeader + 88 + 40 + 3] ^= 0x80; }, -3, false},
      {"count 97", [](auto* t) { (*t)[200] = 97; }, -2, true},
      {"order entry 96", [](auto* t) { (*t)[8 + 2 * 17] = 96; }, -2, true},
      {"header size 207", [](auto* t) { (*t)[4] = 207; }, -2, true},
      {"entry header 484", [&](auto* t) { put32(t, e1, 484); }, -2, true},
      {"quality 101", [&](auto* t) { (*t)[e1 + 456] = 101; }, -2, true},
      {"condition 101", [&](auto* t) { (*t)[e1 + 457] = 101; }, -2, true},
      {"featBufSize is not counts x 44", [&](auto* t) { (*t)[e1 + 452] += 1; }, -2, true},
      {"group reference 96",
       [&](auto* t) {
         (*t)[e1 + 26] = 96;
         (*t)[e1 + 27] = 0;
       },
       -2, true},
      {"featBufSize wraps the sum", [&](auto* t) { put32(t, e1 + 4, 0xFFFFFFF0u); }, -2, true},
      {"image size of another frame", [&](auto* t) { put32(t, e1 + 8, bin + 8); }, -2, true},
      {"4 bytes", truncate(4), -2, false},
      {"inside the header", truncate(100), -2, false},
      {"at the first entry", truncate(kFirstEntry), -2, false},
      {"inside the first entry header", truncate(kFirstEntry + 300), -2, false},
      {"inside features", truncate(kFirstEntry + kEntryHeader + 50), -2, false},
      {"inside the image", truncate(kFirstEntry + kEntryHeader + 88 + 20), -2, false},
      {"inside the mask", truncate(kFirstEntry + kEntryHeader + 88 + 40 + 10), -2, false},
      {"at the second entry", truncate(e1), -2, false},
      {"inside the second entry header", truncate(e1 + 488), -2, false},
      {"one byte short of the CRC", truncate(good.size() - 1), -2, false},
      {"two bytes short of the CRC", truncate(good.size() - 2), -2, false},
  };
  // Lengths 0 to 3 cannot hold the first word: -1, and the held finger is untouched.
  for (size_t n = 0; n < 4; ++n) cases.push_back({"length " + std::to_string(n), truncate(n), -1, false});
  cases.push_back({"first word 0", [&](auto* t) { put32(t, 0, 0); }, -1, false});
  // Bytes after the CRC are ignored: the load succeeds and re-exports as the original.
  cases.push_back({"bytes after the CRC", [](auto* t) { t->insert(t->end(), {1, 2, 3}); }, 0, false});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> t = good;
    c.mutate(&t);
    if (c.fixCrc) PutCrc(&t);
    // Cases answering -1 refill the finger, so "untouched" compares against a held finger. The
    // others start from an empty one, so "emptied" is meaningful.
    if (c.expected == -1)
      FillFinger(0, 3, 5, 2);  // a held finger stays as it is
    else
      VxClearEnrollTemplate(0);
    const std::vector<uint8_t> finger = FingerBytes(0);
    EXPECT_EQ(Import(0, t), c.expected);
    if (c.expected == -1) {
      EXPECT_EQ(FingerBytes(0), finger);
    } else if (c.expected < -1) {
      EXPECT_TRUE(FingerIsEmpty(0));
    } else {
      EXPECT_EQ(ExportFinger(0), good);
    }
    EXPECT_EQ(RestBytes(0), rest);
  }
  // A CRC that does not fit is structural at the current-format reader too.
  std::vector<uint8_t> shortCrc(good.begin(), good.end() - 1);
  // The current-format reader also treats a one-byte-short CRC as structural (-2) and empties the
  // finger.
  EXPECT_EQ(VxIniAlgTplData_v1(0, 'y', static_cast<uint32_t>(shortCrc.size()), shortCrc.data()), -2);
  EXPECT_TRUE(FingerIsEmpty(0));
  EXPECT_EQ(VxIniAlgTplData(0, 'y', 100, nullptr), -1);
  // Finger 5 is refused with -1 before any bytes are read.
  EXPECT_EQ(VxIniAlgTplData(5, 'y', static_cast<uint32_t>(good.size()), good.data()), -1);
  EXPECT_EQ(velt_IniAlgTplData(0xFFFF, 'y', static_cast<uint32_t>(good.size()), good.data()), -1);
  // A type byte of 0 in place of 'y' still loads the good template.
  EXPECT_EQ(velt_IniAlgTplData(0, 0, static_cast<uint32_t>(good.size()), good.data()), 0);
  EXPECT_EQ(RestBytes(0), rest);
}

// A flipped byte anywhere before the CRC: never loaded, the finger empty, nothing else touched.
TEST_F(TemplateDataTest, EveryFlippedByteIsRefused) {
  Init(16, 16);
  FillFinger(0, 3, 21, 2);
  const std::vector<uint8_t> good = ExportFinger(0);
  ASSERT_FALSE(good.empty());
  FillTheRest(4);
  const std::vector<uint8_t> rest = RestBytes(0);
  // Entries 0 and 1 end at 216 + 2 x 650 = 1516. Every byte from 4 up to there is flipped,
  // covering both headers in full.
  const size_t firstTwo = kFirstEntry + 2 * (kEntryHeader + 88 + 40 + 33);
  std::vector<size_t> positions;
  // Bytes 0 to 3 are skipped: a changed first word is answered -1, not refused as a load.
  for (size_t i = 4; i < firstTwo; ++i) positions.push_back(i);
  std::mt19937 rng(3);
  // 200 random positions from the rest of the body, stopping before the two CRC bytes.
  for (int k = 0; k < 200; ++k) positions.push_back(firstTwo + rng() % (good.size() - 2 - firstTwo));
  int structural = 0;
  for (size_t at : positions) {
    std::vector<uint8_t> t = good;
    // The flipped bit moves with the position, so every bit place is hit across the run.
    t[at] ^= static_cast<uint8_t>(1u << (at % 8));
    const int32_t ret = Import(0, t);
    if (ret == -2) ++structural;
    ASSERT_TRUE(ret == -3 || ret == -2) << "byte " << at << " gives " << ret;
    ASSERT_TRUE(FingerIsEmpty(0)) << "byte " << at;
    // RestBytes is compared at every 64th position; the check after the loop covers the final
    // state.
    if (at % 64 == 0) {
      ASSERT_EQ(RestBytes(0), rest) << "byte " << at;
    }
  }
  // At least one flip must land in a checked field and be reported as structural rather than as a
  // CRC mismatch.
  EXPECT_GT(structural, 0);
  EXPECT_EQ(RestBytes(0), rest);
}

TEST_F(TemplateDataTest, WriterRefusesWhatTheReaderWouldRefuse) {
  Init(16, 16);
  FillFinger(0, 3, 8, 2);
  ST_VeltEnrollTemplate* f = gEnrolledTemplate[0];
  ST_SubTemplate& s = f->subtemplates[1];
  struct Case {
    const char* name;
    // spoil makes one field invalid; mend makes it valid again. Mend values need not be the
    // originals (quality 50, refIndex 255), only acceptable ones.
    std::function<void()> spoil, mend;
  };
  ST_Feature* features = s.pTemplateFeature;
  uint8_t* binBuf = s.templateBinDiscr;
  uint8_t* maskBuf = s.templatePixValid;
  const std::vector<Case> cases = {
      {"features missing", [&] { s.pTemplateFeature = nullptr; }, [&] { s.pTemplateFeature = features; }},
      {"featBufSize not counts x 44", [&] { s.N[1] += 1; }, [&] { s.N[1] -= 1; }},
      {"image buffer missing", [&] { s.templateBinDiscr = nullptr; }, [&] { s.templateBinDiscr = binBuf; }},
      {"mask buffer missing", [&] { s.templatePixValid = nullptr; }, [&] { s.templatePixValid = maskBuf; }},
      {"image of another size", [&] { s.binBufSize -= 8; }, [&] { s.binBufSize += 8; }},
      {"mask of another size", [&] { s.maskBufSize -= 1; }, [&] { s.maskBufSize += 1; }},
      {"quality 101", [&] { s.quality = 101; }, [&] { s.quality = 50; }},
      {"condition 101", [&] { s.condition = 101; }, [&] { s.condition = 50; }},
      {"group reference 96", [&] { s.refIndex = 96; }, [&] { s.refIndex = 255; }},
      {"header size 484", [&] { s.headerSize = 484; }, [&] { s.headerSize = 485; }},
      {"count 97", [&] { f->currentSubtemplatesNum = 97; }, [&] { f->currentSubtemplatesNum = 3; }},
      {"order entry 96", [&] { f->orderTable[4] = 96; }, [&] { f->orderTable[4] = 4; }},
  };
  // Taken before any spoiling, so every case's buffer has the valid template's size plus 64 guard
  // bytes.
  const size_t size = VxGetTplDataSize(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.spoil();
    // Filled with 0xA5 so that any byte written by a refused export shows, including past the
    // template's size.
    std::vector<uint8_t> out(size + 64, 0xA5);
    uint8_t type = 0;
    // 7 must survive: a refused export leaves the size output as it found it.
    uint32_t written = 7;
    log_.Clear();
    EXPECT_EQ(VxGetTplData(0, &type, &written, out.data()), -1);
    EXPECT_EQ(written, 7u);
    EXPECT_EQ(out, std::vector<uint8_t>(size + 64, 0xA5)) << "a refused export wrote bytes";
    bool named = false;
    // The refusal must be logged with the finger's name.
    for (const std::string& line : LogTexts()) named = named || line.find("fid_0") != std::string::npos;
    EXPECT_TRUE(named) << "the error line names the finger";
    c.mend();
    // After mending, the export must succeed again, so each case starts from a valid template.
    const std::vector<uint8_t> t = ExportFinger(0);
    ASSERT_FALSE(t.empty());
  }
  // Every template the writer accepts imports and exports again to the same bytes.
  const std::vector<uint8_t> t = ExportFinger(0);
  VxClearEnrollTemplate(0);
  ASSERT_EQ(Import(0, t), 0);
  EXPECT_EQ(ExportFinger(0), t);
}

TEST_F(TemplateDataTest, EmptyFingerExportFailsButIsMadeValid) {
  Init(16, 16);
  // Sized from VxGetTplDataSize, which first sets up the empty finger's header.
  std::vector<uint8_t> out(VxGetTplDataSize(0));
  uint8_t type = 0;
  uint32_t size = 0;
  EXPECT_EQ(velt_GetTplData(0, &type, &size, out.data()), -1);
  EXPECT_EQ(velt_GetTplData16(0, &type, &size, out.data()), -1);
  const ST_VeltEnrollTemplate* f = gEnrolledTemplate[0];
  // Though both exports refuse, the finger is left with a valid header, record size 50136 and the
  // identity order table.
  EXPECT_EQ(f->validFlg, 1);
  EXPECT_EQ(f->recordSize, 50136u);
  for (uint32_t i = 0; i < 96; ++i) EXPECT_EQ(f->orderTable[i], i);
  EXPECT_EQ(VxGetTplData(5, &type, &size, out.data()), -1);
  EXPECT_EQ(VxGetTplData(0, nullptr, &size, out.data()), -1);
  EXPECT_EQ(VxGetTplData(0, &type, nullptr, out.data()), -1);
  EXPECT_EQ(VxGetTplData(0, &type, &size, nullptr), -1);
  EXPECT_EQ(VxGetTplDataSize(5), 0u);
  EXPECT_EQ(VxGetTplSize(nullptr), -1);
  // The v0 size is just flag word + record + CRC: 4 + 50136 + 2.
  EXPECT_EQ(VxGetTplDataSize_v0(0), 4u + 50136 + 2);
}

TEST_F(TemplateDataTest, BoundedExportForTheAdaptersContainer) {
  // 0x100000 - 8 = 1048568 bytes available to the export.
  constexpr uint32_t kCapacity = 0x100000 - 8;
  constexpr size_t kGuard = 32;
  Init(40, 196);
  FillFinger(0, 96, 1, 200);
  // 235802 + 96 sub-templates x 200 features x 44 = 1080602, more than the capacity, so the export
  // is refused.
  ASSERT_EQ(VxGetTplDataSize(0), 1080602u);
  const std::vector<uint8_t> finger = FingerBytes(0);
  std::vector<uint8_t> buffer(kCapacity + 2 * kGuard, 0x5C);
  uint8_t type = 0;
  uint32_t size = 0;
  // The output starts kGuard bytes in, so writes before or after it hit the 0x5C guard bytes.
  EXPECT_EQ(velt_GetTplDataWithin(0, &type, &size, buffer.data() + kGuard, kCapacity), -1);
  EXPECT_EQ(buffer, std::vector<uint8_t>(kCapacity + 2 * kGuard, 0x5C));
  EXPECT_EQ(FingerBytes(0), finger);
  // A refused bounded export sets size to 0.
  EXPECT_EQ(size, 0u);

  Init(96, 96);
  FillFinger(0, 96, 2, 160);
  // 269210 + 96 x 160 x 44 = 945050, which fits the capacity.
  ASSERT_EQ(VxGetTplDataSize(0), 945050u);
  std::fill(buffer.begin(), buffer.end(), 0x5C);
  ASSERT_EQ(velt_GetTplDataWithin(0, &type, &size, buffer.data() + kGuard, kCapacity), 0);
  EXPECT_EQ(size, 945050u);
  for (size_t i = 0; i < kGuard; ++i) EXPECT_EQ(buffer[i], 0x5C);
  for (size_t i = kGuard + size; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0x5C);
  const std::vector<uint8_t> t(buffer.begin() + kGuard, buffer.begin() + kGuard + size);
  // Loaded into another finger (2) and exported again, it gives the same bytes.
  EXPECT_EQ(Import(2, t), 0);
  EXPECT_EQ(ExportFinger(2), t);
}

TEST_F(TemplateDataTest, AllocationFailuresOnImportAndExport) {
  Init(16, 16);
  FillFinger(0, 5, 2, 3);
  const std::vector<uint8_t> t = ExportFinger(0);
  ASSERT_FALSE(t.empty());
  VxClearEnrollTemplate(0);
  // Runs the import once per allocation request, failing that one. Each failure must give -2 with
  // the finger empty; a run without a failure must load and export the original bytes.
  const int runs = vxtest::ForEachAllocFailure([&] {
    const int32_t ret = Import(0, t);
    if (VxTestAllocFaultFired()) {
      EXPECT_EQ(ret, -2);
      EXPECT_TRUE(FingerIsEmpty(0));
    } else {
      EXPECT_EQ(ret, 0);
      std::vector<uint8_t> out(t.size());
      uint8_t type = 0;
      uint32_t size = 0;
      EXPECT_EQ(VxGetTplData(0, &type, &size, out.data()), 0);
      EXPECT_EQ(out, t);
    }
    // Each run starts from an empty finger, as a load requires.
    VxClearEnrollTemplate(0);
  });
  // The import of this five-sub-template finger makes exactly five requests.
  EXPECT_EQ(runs, 5);
  // The writer asks for no memory: under any failure it writes the same bytes.
  FillFinger(0, 5, 2, 3);
  const int exportRuns = vxtest::ForEachAllocFailure([&] {
    std::vector<uint8_t> out(t.size());
    uint8_t type = 0;
    uint32_t size = 0;
    EXPECT_EQ(VxGetTplData(0, &type, &size, out.data()), 0);
  });
  // No failure was ever injected, so the export made no requests.
  EXPECT_EQ(exportRuns, 0);
}

TEST_F(TemplateDataTest, SubTemplateToAndFromData) {
  Init(16, 16);
  std::mt19937 rng(5);
  vxtest::OwnedSubTemplate src, dst;
  ASSERT_EQ(VxInitSubTemplate(src.get()), 0);
  ASSERT_EQ(VxInitSubTemplate(dst.get()), 0);
  vxtest::FillSubTemplate(src.get(), rng, true, 4);
  std::vector<uint8_t> data(VxGetSubTplDataSize(src.get()));
  uint32_t offset = 0;
  ASSERT_EQ(VxSubTemplateToData(src.get(), &offset, data.data()), 0);
  EXPECT_EQ(offset, data.size());
  // The length is passed as 16 bits; the cast relies on one sub-template fitting in 65535 bytes.
  ASSERT_EQ(VxSubTemplateFromData(data.data(), static_cast<uint16_t>(data.size()), dst.get()), 0);
  // The first 489 bytes of the record are compared as one block; the features are compared
  // separately because the record holds only a pointer to them.
  EXPECT_EQ(std::memcmp(VxSubTemplateBlock(dst.get()), VxSubTemplateBlock(src.get()), 489), 0);
  EXPECT_EQ(std::memcmp(dst->pTemplateFeature, src->pTemplateFeature, src->featBufSize), 0);
  // A record still holding features is not read into.
  EXPECT_EQ(VxSubTemplateFromData(data.data(), static_cast<uint16_t>(data.size()), dst.get()), -5);
  VxResetSubTemplate(dst.get());
  // 488 bytes cannot hold the 489-byte header: -7. One byte short of the features and buffers
  // gives -4.
  EXPECT_EQ(VxSubTemplateFromData(data.data(), 488, dst.get()), -7);
  EXPECT_EQ(VxSubTemplateFromData(data.data(), static_cast<uint16_t>(data.size() - 1), dst.get()), -4);
  // Snapshot of the reset record, used to show that later refusals leave it unchanged.
  const std::vector<uint8_t> cleared = vxtest::SubTemplateBytes(*dst.get());
  // Failing the first request refuses the feature buffer (-6) without partly filling the record.
  VxTestFailNthAlloc(1);
  EXPECT_EQ(VxSubTemplateFromData(data.data(), static_cast<uint16_t>(data.size()), dst.get()), -6);
  VxTestFailNthAlloc(0);
  EXPECT_EQ(vxtest::SubTemplateBytes(*dst.get()), cleared) << "a refused feature buffer changed the record";
  // Byte 456 is the entry's quality, as in the golden layout. 101 is refused with -3, since a lone
  // entry carries no CRC.
  data[456] = 101;
  EXPECT_EQ(VxSubTemplateFromData(data.data(), static_cast<uint16_t>(data.size()), dst.get()), -3);
  EXPECT_EQ(vxtest::SubTemplateBytes(*dst.get()), cleared) << "a refused entry changed the record";
}

}  // namespace

}  // namespace template_data_test

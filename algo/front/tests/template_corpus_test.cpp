// The seeds written by fuzz/make_tpl_corpus.py from the layout tables alone: current-format
// templates, the four older layouts, an update-buffer block and a sample entry. Each loads as its
// name says; the damaged forms of each are refused with nothing else changed.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "front/vx_setters.h"
#include "match/vx_sub_template.h"
#include "front/vx_template_data.h"
#include "front/vx_template_store.h"
#include "image/vx_alloc.h"
#include "test_support/vx_template_fixture.h"

namespace template_corpus_test {

using vxtest::ExportFinger;
using vxtest::FillFinger;
using vxtest::FingerBytes;
using vxtest::FingerIsEmpty;
using vxtest::RestBytes;

// Uses the template fixture's Init, FillFinger and RestBytes helpers, along with its captured log.
class TemplateCorpusTest : public vxtest::TemplateTest {};

// A seed's data, without its selector byte.
std::vector<uint8_t> Seed(const std::string& name) {
  // VX_TPL_CORPUS_DIR is a compile-time path to the seed directory.
  std::ifstream in(std::string(VX_TPL_CORPUS_DIR) + "/" + name, std::ios::binary);
  // A missing seed records a failure but the function still returns, giving an empty vector.
  EXPECT_TRUE(in.good()) << name;
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The first byte selects the fuzz target and is not template data, so it is dropped.
  if (!bytes.empty()) bytes.erase(bytes.begin());
  return bytes;
}

int32_t Import(uint16_t fingerId, const std::vector<uint8_t>& bytes) {
  // The copy is exactly the data's size, with no slack after it.
  std::vector<uint8_t> copy(bytes);  // exactly the data's size: a read past it is a finding
  // The 'y' argument is passed to every importer call in this file.
  return VxIniAlgTplData(static_cast<int16_t>(fingerId), 'y', static_cast<uint32_t>(copy.size()), copy.data());
}

// Precondition: at least two bytes. The CRC covers everything before the last two bytes and is
// stored low byte first.
void PutCrc(std::vector<uint8_t>* t) {
  const uint16_t crc = VxCalCrc16Bitwise(t->data(), static_cast<int32_t>(t->size() - 2));
  (*t)[t->size() - 2] = static_cast<uint8_t>(crc);
  (*t)[t->size() - 1] = static_cast<uint8_t>(crc >> 8);
}

// Every seed named tpl_<cols>x<rows>_<used> must import at its own size and export byte for byte.
// There must be exactly five such seeds.
TEST_F(TemplateCorpusTest, CurrentFormatSeedsImportAndExportToTheSameBytes) {
  int seen = 0;
  for (const auto& file : std::filesystem::directory_iterator(VX_TPL_CORPUS_DIR)) {
    const std::string name = file.path().filename().string();
    unsigned cols = 0, rows = 0, used = 0;
    // Names without all three numbers are skipped.
    if (std::sscanf(name.c_str(), "tpl_%ux%u_%u", &cols, &rows, &used) != 3) continue;
    SCOPED_TRACE(name);
    ++seen;
    // The fixture is set up at the seed's own frame size before importing.
    Init(static_cast<uint8_t>(cols), static_cast<uint8_t>(rows));
    const std::vector<uint8_t> t = Seed(name);
    ASSERT_EQ(Import(0, t), 0);
    EXPECT_EQ(gEnrolledTemplate[0]->currentSubtemplatesNum, used);
    // The reported size and the exported bytes must both equal the seed's data.
    EXPECT_EQ(VxGetTplDataSize(0), t.size());
    EXPECT_EQ(ExportFinger(0), t);
  }
  EXPECT_EQ(seen, 5);
}

using Importer = int32_t (*)(int16_t, uint8_t, uint32_t, const uint8_t*);
// One older layout: its seed, the importer for it, the text its detection logs, and its count of
// order-table slots.
struct Layout {
  const char* seed;
  Importer importer;
  const char* line;
  uint32_t slots;
};
const Layout kLayouts[] = {
    {"legacy_x86", VxIniAlgTplData_x86, "is old 48tpls, x86", 48},
    {"legacy_x64", VxIniAlgTplData_x64, "is old 48tpls, x64", 48},
    {"legacy_x86_96", VxIniAlgTplData_x86_96, "is old 96tpls, x86", 96},
    {"legacy_x64_96", VxIniAlgTplData_x64_96, "is old 96tpls, x64", 96},
};

// Each importer accepts only its own seed and refuses the other three with -1, leaving finger 0
// empty. The general importer then detects the layout and logs its line.
TEST_F(TemplateCorpusTest, EachOlderLayoutLoadsInItsOwnAttempt) {
  Init(16, 16);
  // Finger 1 is filled so RestBytes(0) can show that nothing outside finger 0 changes.
  FillFinger(1, 4, 2);
  const std::vector<uint8_t> rest = RestBytes(0);
  for (size_t k = 0; k < 4; ++k) {
    SCOPED_TRACE(kLayouts[k].seed);
    const std::vector<uint8_t> t = Seed(kLayouts[k].seed);
    for (size_t a = 0; a < 4; ++a) {
      // Cleared per attempt, so an empty finger after a refusal shows the attempt wrote nothing.
      VxClearEnrollTemplate(0);
      EXPECT_EQ(kLayouts[a].importer(0, 'y', static_cast<uint32_t>(t.size()), t.data()), a == k ? 0 : -1)
          << "attempt " << a;
      if (a != k) {
        EXPECT_TRUE(FingerIsEmpty(0));
      }
    }
    VxClearEnrollTemplate(0);
    log_.Clear();
    ASSERT_EQ(Import(0, t), 0);
    bool logged = false;
    for (const std::string& line : LogTexts()) logged = logged || line.find(kLayouts[k].line) != std::string::npos;
    EXPECT_TRUE(logged);
    // What the generator put there, converted into the current record.
    const ST_VeltEnrollTemplate* f = gEnrolledTemplate[0];
    // Values written by the generator. Sub-template 4 holds 5+4%3 = 6 features, so its buffer is
    // 6*44 = 264 bytes. Its pose word 7 is (4<<16)|7 = 262151. Slot 10, beyond the five used, has
    // no buffer.
    EXPECT_EQ(f->currentSubtemplatesNum, 5);
    EXPECT_EQ(f->validFlg, 1);
    EXPECT_EQ(f->carried, 0x5A5Au);
    EXPECT_EQ(f->coverage, 500u);
    // The last order entry of each layout holds its own index: 47 or 95.
    EXPECT_EQ(f->orderTable[kLayouts[k].slots - 1], kLayouts[k].slots - 1);
    const ST_SubTemplate& s4 = f->subtemplates[4];
    EXPECT_EQ(s4.N[0] + s4.N[1], 5 + 4 % 3);
    EXPECT_EQ(s4.featBufSize, (5u + 4 % 3) * 44);
    EXPECT_EQ(s4.quality, 64);
    EXPECT_EQ(s4.coverageShare, 4);
    EXPECT_EQ(s4.refIndex, 3);
    EXPECT_EQ(s4.reserved, 0xBEEF0004u);
    EXPECT_EQ(s4.binWordCount, 144u);
    EXPECT_EQ(s4.refPose.m[2], 4.0f);
    EXPECT_EQ(s4.relPoses[7], (4u << 16) | 7u);
    EXPECT_EQ(f->subtemplates[10].featBufSize, 0u);
    // A converted template exports in the current format and imports again.
    const std::vector<uint8_t> current = ExportFinger(0);
    ASSERT_FALSE(current.empty());
    // The first word of the export is the current-format flag.
    EXPECT_EQ(vxtest::Le32(current, 0), VX_TPL_FLAG_V2);
    VxClearEnrollTemplate(2);
    ASSERT_EQ(Import(2, current), 0);
    EXPECT_EQ(ExportFinger(2), current);
    VxClearEnrollTemplate(2);
    VxClearEnrollTemplate(0);
    // Everything but finger 0 is byte-identical to before the loop.
    EXPECT_EQ(RestBytes(0), rest);
  }
}

TEST_F(TemplateCorpusTest, OlderLayoutRefusals) {
  Init(16, 16);
  FillFinger(1, 4, 2);
  const std::vector<uint8_t> rest = RestBytes(0);
  const std::vector<uint8_t> x86 = Seed("legacy_x86");
  std::vector<uint8_t> badCrc = x86;
  // Flipping bit 0 of the last byte breaks the stored CRC.
  badCrc[badCrc.size() - 1] ^= 1;
  std::vector<uint8_t> badOrder = Seed("legacy_x86_96");
  // Order entries start 4 + 268032 bytes in, two bytes each. Entry 3 is put to 96, one past the
  // layout's last slot 95. The CRC is then recomputed so only the order check can refuse it.
  badOrder[4 + 268032 + 2 * 3] = 96;  // order entry 3 beyond the layout's 96 slots
  PutCrc(&badOrder);
  const struct {
    const char* name;
    std::vector<uint8_t> data;
  } cases[] = {
      {"49 sub-templates under the default 48", Seed("bad_legacy_49")},
      {"a CRC that does not match", badCrc},
      {"shorter than its raw record", std::vector<uint8_t>(x86.begin(), x86.begin() + 4 + 124143)},
      {"one byte short of the CRC", std::vector<uint8_t>(x86.begin(), x86.end() - 1)},
      {"an order entry beyond the layout", badOrder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Finger 0 is filled before each import, so a refusal must also empty it.
    FillFinger(0, 3, 7);
    EXPECT_EQ(Import(0, c.data), -1);
    EXPECT_TRUE(FingerIsEmpty(0));
    EXPECT_EQ(RestBytes(0), rest);
  }
  // The count check is what refused 49: with room for 96 the same data loads.
  velt_SetFpAlgMaxTpl(96);
  EXPECT_EQ(Import(0, Seed("bad_legacy_49")), 0);
  EXPECT_EQ(gEnrolledTemplate[0]->currentSubtemplatesNum, 49);
  VxClearEnrollTemplate(0);
}

TEST_F(TemplateCorpusTest, OlderLayoutUnderAllocationFailures) {
  Init(16, 16);
  const std::vector<uint8_t> t = Seed("legacy_x64");
  // The body runs once per allocation point with that allocation failing, and the count of runs is
  // returned. The x86 attempt comes first, so a failure there still lets the x64 attempt load the
  // data.
  const int runs = vxtest::ForEachAllocFailure([&] {
    const int32_t ret = Import(0, t);
    // A failure inside the first (x86) attempt leaves the second to load the data.
    if (VxTestAllocFaultFired() && ret != 0) {
      EXPECT_TRUE(ret == -1 || ret == -2) << ret;
      EXPECT_TRUE(FingerIsEmpty(0));
    } else {
      EXPECT_EQ(ret, 0);
      EXPECT_EQ(gEnrolledTemplate[0]->currentSubtemplatesNum, 5);
    }
    VxClearEnrollTemplate(0);
  });
  EXPECT_GT(runs, 5);
  // An importer on its own reports the memory failure.
  VxTestFailNthAlloc(1);
  EXPECT_EQ(VxIniAlgTplData_x64(0, 'y', static_cast<uint32_t>(t.size()), t.data()), -2);
  VxTestFailNthAlloc(0);
  EXPECT_TRUE(FingerIsEmpty(0));
}

TEST_F(TemplateCorpusTest, UpdateBufferBlockReadAndWrittenBack) {
  Init(16, 16);
  // Finger 1 must be valid, since the block's extra slots name it; the second load below shows
  // what happens when it is not.
  FillFinger(1, 2, 3);  // the block's extra slots belong to finger 1
  const std::vector<uint8_t> block = Seed("block_16x16");
  uint32_t consumed = 0;
  // The whole block is consumed: two buffer slots in use, and three extra slots.
  ASSERT_EQ(VxInitTempalteBufData(static_cast<uint32_t>(block.size()), block.data(), &consumed), 0);
  EXPECT_EQ(consumed, block.size());
  EXPECT_EQ(TempalteBuf->used, 2);
  EXPECT_EQ(TempalteBuf->slots[1].N[0] + TempalteBuf->slots[1].N[1], 3);
  EXPECT_EQ(gVeltTemplateExtraBufInfor->count, 3);
  // The size getter may exceed the block; the written count must equal it exactly.
  EXPECT_GE(VxGetTempalteBufDataSize(), block.size());
  std::vector<uint8_t> out(VxGetTempalteBufDataSize());
  uint32_t written = 0;
  ASSERT_EQ(VxGetTempalteBufData(out.data(), &written), 0);
  EXPECT_EQ(written, block.size());
  out.resize(written);
  EXPECT_EQ(out, block);

  // Extra slots of a finger that is not valid are freed.
  VxClearEnrollTemplate(1);
  log_.Clear();
  ASSERT_EQ(VxInitTempalteBufData(static_cast<uint32_t>(block.size()), block.data(), &consumed), 0);
  EXPECT_EQ(gVeltTemplateExtraBufInfor->fingerId[0], 255);
  EXPECT_EQ(gVeltTemplateExtraBufInfor->fingerId[2], 255);
  bool logged = false;
  for (const std::string& line : LogTexts())
    logged = logged || line.find("ExtraBuf template finger 2 is invalid") != std::string::npos;
  EXPECT_TRUE(logged);
}

TEST_F(TemplateCorpusTest, UpdateBufferBlockRefusalsChangeNothing) {
  Init(16, 16);
  FillFinger(1, 2, 3);
  const std::vector<uint8_t> block = Seed("block_16x16");
  uint32_t consumed = 0;
  ASSERT_EQ(VxInitTempalteBufData(static_cast<uint32_t>(block.size()), block.data(), &consumed), 0);
  const std::vector<uint8_t> rest = RestBytes(-1);
  // Buffer slots 0 and 1 hold three features each, extra slots 0..2 one each.
  const size_t slot40 = 71 + 16 * (489 + 40 + 33) + 6 * 44 + 65 + 40 * (489 + 40 + 33) + 3 * 44;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> cases;
  std::vector<uint8_t> word = block;
  word[0] ^= 1;
  cases.push_back({"wrong word", word});
  std::vector<uint8_t> quality = block;
  // Offset 456 within a slot is the quality byte; 101 is refused.
  quality[slot40 + 456] = 101;
  cases.push_back({"quality 101 in extra slot 40", quality});
  std::vector<uint8_t> features = block;
  // Offset 452 past the header is buffer slot 0's feature count; one more than stored is refused.
  features[71 + 452] += 1;
  cases.push_back({"feature count of buffer slot 0", features});
  for (size_t cut : {size_t{0}, size_t{3}, size_t{70}, size_t{71 + 200}, size_t{71 + 16 * 562 + 30}, slot40 + 10,
                     block.size() - 1}) {
    cases.push_back({"cut at " + std::to_string(cut), std::vector<uint8_t>(block.begin(), block.begin() + cut)});
  }
  for (const auto& [name, data] : cases) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> copy(data);
    // Any refusal must reset consumed to 0.
    consumed = 99;
    EXPECT_EQ(VxInitTempalteBufData(static_cast<uint32_t>(copy.size()), copy.data(), &consumed), -2);
    EXPECT_EQ(consumed, 0u);
    // RestBytes(-1) covers all state, so no refusal may change anything.
    EXPECT_EQ(RestBytes(-1), rest);
  }
  EXPECT_EQ(VxInitTempalteBufData(10, nullptr, &consumed), -2);
  // A feature buffer refused anywhere in the block: refused whole, nothing changed.
  const int runs = vxtest::ForEachAllocFailure([&] {
    const int32_t ret = VxInitTempalteBufData(static_cast<uint32_t>(block.size()), block.data(), &consumed);
    EXPECT_EQ(ret, VxTestAllocFaultFired() ? -2 : 0);
    if (VxTestAllocFaultFired()) {
      EXPECT_EQ(RestBytes(-1), rest);
    }
  });
  // One run per feature-holding slot, so exactly five allocations can fail.
  EXPECT_EQ(runs, 5);  // two buffer slots and three extra slots hold features
}

TEST_F(TemplateCorpusTest, UpdateSampleLoadsOrStaysAsItWas) {
  Init(16, 16);
  const std::vector<uint8_t> entry = Seed("sample_16x16");
  // The entry is loaded as finger 2, index 5, with state 1, and it serializes back to the same
  // bytes.
  ASSERT_EQ(VxLoadCurrentUpdateTemplate(2, 5, static_cast<uint16_t>(entry.size()), entry.data()), 0);
  const ST_VeltTempupdateInfor* u = gVeltTempupdateInfor;
  EXPECT_EQ(u->state, 1u);
  EXPECT_EQ(u->fingerId, 2);
  EXPECT_EQ(u->index, 5);
  std::vector<uint8_t> back(entry.size());
  uint32_t offset = 0;
  ASSERT_EQ(VxSubTemplateToData(&u->updateVerifyTemplate, &offset, back.data()), 0);
  EXPECT_EQ(back, entry);
  const std::vector<uint8_t> rest = RestBytes(-1);
  std::vector<uint8_t> quality = entry;
  // Quality 101 at offset 456 is refused, as are entries one byte short and cut to 100 bytes.
  quality[456] = 101;
  const std::vector<std::vector<uint8_t>> bad = {quality, std::vector<uint8_t>(entry.begin(), entry.end() - 1),
                                                 std::vector<uint8_t>(entry.begin(), entry.begin() + 100)};
  for (const std::vector<uint8_t>& data : bad) {
    std::vector<uint8_t> copy(data);
    EXPECT_EQ(VxLoadCurrentUpdateTemplate(3, 1, static_cast<uint16_t>(copy.size()), copy.data()), -2);
    EXPECT_EQ(RestBytes(-1), rest);
  }
  // A null entry returns -2 and changes nothing.
  EXPECT_EQ(VxLoadCurrentUpdateTemplate(3, 1, 10, nullptr), -2);
  EXPECT_EQ(RestBytes(-1), rest);
  const int runs = vxtest::ForEachAllocFailure([&] {
    const int32_t ret = VxLoadCurrentUpdateTemplate(2, 5, static_cast<uint16_t>(entry.size()), entry.data());
    if (VxTestAllocFaultFired()) {
      // Under any allocation failure the load returns -1 or -2 and leaves all state as it was.
      EXPECT_TRUE(ret == -1 || ret == -2) << ret;
      EXPECT_EQ(RestBytes(-1), rest);
    } else {
      EXPECT_EQ(ret, 0);
    }
  });
  EXPECT_GT(runs, 2);
}

}  // namespace template_corpus_test

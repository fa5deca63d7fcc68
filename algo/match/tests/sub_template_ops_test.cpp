// Sub-template and enrolled-template operations: init, free, reset, copy, create, poses, flags.
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "match/vx_sub_template.h"
#include "image/vx_alloc.h"
#include "test_support/vx_subtemplate_builder.h"
#include "test_support/vx_test.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace sub_template_ops_test {

using vxtest::OwnedSubTemplate;
using vxtest::ScopedImageSize;

// Inherits the algorithm fixture, whose log_ collects library log entries so tests can check the
// exact messages.
class SubTemplateOpsTest : public vxtest::AlgoTest {};

std::vector<uint8_t> Bytes(const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  return std::vector<uint8_t>(b, b + n);
}

// The whole state of a record: its fields and the contents of its three buffers.
struct Snapshot {
  // The record bytes include the buffer pointers and sizes, so equal snapshots also show that no
  // buffer was replaced or resized.
  std::vector<uint8_t> record, features, bin, mask;
  bool operator==(const Snapshot&) const = default;
};
// A null buffer leaves its vector empty. Each non-null buffer is read for the length its size
// field claims.
Snapshot Take(const ST_SubTemplate& t) {
  Snapshot s;
  s.record = Bytes(&t, sizeof(t));
  if (t.pTemplateFeature != nullptr) s.features = Bytes(t.pTemplateFeature, t.featBufSize);
  if (t.templateBinDiscr != nullptr) s.bin = Bytes(t.templateBinDiscr, t.binBufSize);
  if (t.templatePixValid != nullptr) s.mask = Bytes(t.templatePixValid, t.maskBufSize);
  return s;
}

// Returns true for n of 0.
bool AllZero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

TEST_F(SubTemplateOpsTest, EdgeCases) {
  ScopedImageSize frame(96, 96);
  struct Case {
    const char* name;
    std::function<void()> run;
  };
  const std::vector<Case> cases = {
      {"init refuses a record that still owns a buffer",
       [this] {
         // Sets each of the three owned pointers in turn, on a record that is otherwise zero. Init
         // must refuse with -1, change no byte of the record, and log an entry that starts with
         // the given prefix, which is what rfind(..., 0) == 0 tests.
         for (int which = 0; which < 3; ++which) {
           SCOPED_TRACE(which);
           ST_SubTemplate t{};
           uint8_t dummy[8] = {};
           if (which == 0) t.pTemplateFeature = reinterpret_cast<ST_Feature*>(dummy);
           if (which == 1) t.templateBinDiscr = dummy;
           if (which == 2) t.templatePixValid = dummy;
           // A nonzero size as well, so the byte comparison would catch init zeroing fields before
           // it refuses.
           t.featBufSize = 44;
           const auto before = Bytes(&t, sizeof(t));
           log_.Clear();
           EXPECT_EQ(VxInitSubTemplate(&t), -1);
           EXPECT_EQ(Bytes(&t, sizeof(t)), before);
           bool logged = false;
           for (const auto& e : log_.entries())
             logged |=
                 e.text.rfind("veltrix-lib:VxInitSubTemplate...input err, pSubTemplate->pTemplateFeature", 0) == 0;
           EXPECT_TRUE(logged);
         }
       }},
      {"a translation of 127.5 packs to 0, one of exactly 127 packs",
       [] {
         struct P {
           float tx, ty;
           uint32_t want;
         };
         // The low byte holds the x translation and the next byte the y translation, each cut
         // toward zero: 127 and -127 give 0x7F and 0x81, and -3.7 and 2.9 give 0xFD and 0x02. A
         // value of 127.5 on either axis makes the whole word 0, while the call still returns 0.
         for (const P& p :
              {P{127.5f, 0.0f, 0u}, P{0.0f, -127.5f, 0u}, P{127.0f, -127.0f, 0x817Fu}, P{-3.7f, 2.9f, 0x02FDu}}) {
           ST_HMatrix pose = kVxIdentityPose;
           pose.m[2] = p.tx;
           pose.m[5] = p.ty;
           uint32_t packed = 1;
           EXPECT_EQ(VxPackPose(&pose, &packed), 0);
           EXPECT_EQ(packed, p.want) << p.tx << ", " << p.ty;
         }
       }},
      {"an angle of 0.5 comes back as 4096 / 8192",
       [] {
         // The angle is stored in the top 16 bits at 8192 per radian, so 0.5 becomes plus or minus
         // 4096. Unpacking rebuilds the rotation from that count and takes the cut translations,
         // 5.9 to 5 and -7.2 to -7. The test compares the floats exactly.
         for (float angle : {0.5f, -0.5f}) {
           ST_HMatrix pose = kVxIdentityPose;
           pose.m[2] = 5.9f;
           pose.m[5] = -7.2f;
           pose.angle = angle;
           uint32_t packed = 0;
           VxPackPose(&pose, &packed);
           EXPECT_EQ(static_cast<int16_t>(packed >> 16), angle > 0 ? 4096 : -4096);
           ST_HMatrix back{};
           EXPECT_EQ(VxUnpackPose(&back, packed), 0);
           const float a = std::copysign(4096.0f / 8192.0f, angle);
           const ST_HMatrix want{{std::cos(a), -std::sin(a), 5.0f, std::sin(a), std::cos(a), -7.0f, 0, 0, 1}, a};
           for (int i = 0; i < 9; ++i) EXPECT_EQ(back.m[i], want.m[i]) << i;
           EXPECT_EQ(back.angle, a);
         }
       }},
      {"copy of a source without features",
       [] {
         // A source with no features still leaves the destination a buffer of size 0 and not a
         // null pointer, and its two feature counts sum to 0.
         OwnedSubTemplate src = vxtest::BuildSubTemplate({});
         OwnedSubTemplate dst = vxtest::BuildSubTemplate(vxtest::RandomSubTemplateRecipe(3, 10, 12));
         EXPECT_EQ(VxSubTemplateCopy(dst.get(), src.get()), 0);
         EXPECT_EQ(dst->featBufSize, 0u);
         EXPECT_NE(dst->pTemplateFeature, nullptr);  // an empty feature buffer
         EXPECT_EQ(dst->N[0] + dst->N[1], 0);
       }},
      {"copy between records made for different frame sizes",
       [this] {
         // The source is made for the 96 by 96 frame and the destination for 40 by 196, so their
         // image buffer sizes differ (1160 and 1153 against 984 and 981). The copy is refused with
         // -1, the destination is unchanged, and the log names all four sizes.
         OwnedSubTemplate src = vxtest::BuildSubTemplate(vxtest::RandomSubTemplateRecipe(4, 3, 3));
         ScopedImageSize other(40, 196);
         OwnedSubTemplate dst = vxtest::BuildSubTemplate({});
         const Snapshot before = Take(*dst.get());
         log_.Clear();
         EXPECT_EQ(VxSubTemplateCopy(dst.get(), src.get()), -1);
         EXPECT_EQ(Take(*dst.get()), before);
         ASSERT_FALSE(log_.entries().empty());
         EXPECT_EQ(log_.entries().back().text,
                   "veltrix-lib:VxSubTemplateCopy...input tpl size err, ret = -1, pDst->binBufSize(= 984) != "
                   "pSrc->binBufSize(= 1160) || pDst->maskBufSize(= 981) != pSrc->maskBufSize(= 1153)\n");
       }},
      {"copy into a record without image buffers",
       [this] {
         // A zeroed destination has no image buffers, so the copy is refused before any feature
         // buffer is given to it.
         OwnedSubTemplate src = vxtest::BuildSubTemplate(vxtest::RandomSubTemplateRecipe(5, 3, 3));
         ST_SubTemplate dst{};
         log_.Clear();
         EXPECT_EQ(VxSubTemplateCopy(&dst, src.get()), -1);
         EXPECT_EQ(dst.pTemplateFeature, nullptr);
         ASSERT_FALSE(log_.entries().empty());
         EXPECT_EQ(log_.entries().back().format,
                   "veltrix-lib:%s...input err, ret = -1, pDstTemplate->templateBinDiscr = 0x%x, "
                   "pDstTemplate->templatePixValid = 0x%x\n");
       }},
      {"copy from a source that claims features it does not have",
       [] {
         // The source claims 88 bytes of features but has no buffer behind them, so the copy is
         // refused and leaves the destination unchanged. The size is then set back to 0. A null
         // source or a null destination gives -1, and copying a record onto itself gives 0 and
         // changes nothing.
         OwnedSubTemplate src = vxtest::BuildSubTemplate({});
         OwnedSubTemplate dst = vxtest::BuildSubTemplate(vxtest::RandomSubTemplateRecipe(6, 2, 2));
         VxSafeFree(src->pTemplateFeature);
         src->pTemplateFeature = nullptr;
         src->featBufSize = 88;
         const Snapshot before = Take(*dst.get());
         EXPECT_EQ(VxSubTemplateCopy(dst.get(), src.get()), -1);
         EXPECT_EQ(Take(*dst.get()), before);
         src->featBufSize = 0;
         EXPECT_EQ(VxSubTemplateCopy(dst.get(), nullptr), -1);
         EXPECT_EQ(VxSubTemplateCopy(nullptr, src.get()), -1);
         EXPECT_EQ(VxSubTemplateCopy(dst.get(), dst.get()), 0);
         EXPECT_EQ(Take(*dst.get()), before);
       }},
      {"clearing a finger keeps its image buffers",
       [] {
         // Fills slot 7 of finger 2 and sets every header field that a clear must reset.
         ASSERT_EQ(VxInitErollTemplate(), 0);
         ST_VeltEnrollTemplate* finger = gEnrolledTemplate[2];
         ST_SubTemplate& slot = finger->subtemplates[7];
         OwnedSubTemplate filled = vxtest::BuildSubTemplate(vxtest::RandomSubTemplateRecipe(7, 4, 4));
         ASSERT_EQ(VxSubTemplateCopy(&slot, filled.get()), 0);
         finger->currentSubtemplatesNum = 8;
         finger->validFlg = 1;
         finger->recordSize = VX_ENROLL_RECORD_SIZE;
         finger->coverage = 340;
         finger->carried = 9;
         finger->orderTable[3] = 5;
         uint8_t* bin = slot.templateBinDiscr;
         uint8_t* mask = slot.templatePixValid;
         const uint32_t live = VxGetSafeAllocCount();
         // Exactly one allocation is released, the feature buffer. Both image buffer pointers
         // stay, headerSize is restored, and the counters, coverage, carried count and order table
         // entry are zeroed. Every slot of that finger keeps its image buffer and header size 485.
         VxClearEnrollTemplate(2);
         EXPECT_EQ(VxGetSafeAllocCount(), live - 1);  // only the feature buffer went
         EXPECT_EQ(slot.templateBinDiscr, bin);
         EXPECT_EQ(slot.templatePixValid, mask);
         EXPECT_EQ(finger->headerSize, VX_ENROLL_HEADER_SIZE);
         EXPECT_EQ(finger->currentSubtemplatesNum + finger->validFlg + finger->recordSize + finger->coverage +
                       finger->carried + finger->orderTable[3],
                   0u);
         for (uint32_t s = 0; s < VX_MAX_SUBTEMPLATES; ++s) {
           EXPECT_NE(finger->subtemplates[s].templateBinDiscr, nullptr);
           EXPECT_EQ(finger->subtemplates[s].headerSize, 485u);
         }
         // An index with no finger makes the call do nothing. Freeing afterwards must set every
         // finger pointer to null.
         VxClearEnrollTemplate(5);  // no such finger: ignored
         VxFreeErollTemplate();
         for (auto* f : gEnrolledTemplate) EXPECT_EQ(f, nullptr);
       }},
      {"an 80 x 64 frame gives 648 and 641",
       [] {
         // A new record from an 80 by 64 frame has buffers of 648 and 641 bytes, header size 485,
         // no feature buffer, and both image buffers filled with zeros. Destroying null must do
         // nothing.
         ScopedImageSize small(80, 64);
         ST_SubTemplate* t = VxCreateSubTemplate();
         ASSERT_NE(t, nullptr);
         EXPECT_EQ(t->binBufSize, 648u);
         EXPECT_EQ(t->maskBufSize, 641u);
         EXPECT_EQ(t->headerSize, 485u);
         EXPECT_EQ(t->pTemplateFeature, nullptr);
         EXPECT_TRUE(AllZero(t->templateBinDiscr, t->binBufSize));
         EXPECT_TRUE(AllZero(t->templatePixValid, t->maskBufSize));
         VxDestroySubTemplate(t);
         VxDestroySubTemplate(nullptr);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.run();
  }
}

// The source also gets pose, slot code and reserved values, so the block comparison covers those
// fields. The destination keeps its own image buffer pointers but gets a feature buffer of its
// own, and all three buffer contents match the source.
TEST_F(SubTemplateOpsTest, CopyIsDeepAndKeepsTheDestinationsImageBuffers) {
  ScopedImageSize frame(40, 196);
  OwnedSubTemplate src = vxtest::BuildSubTemplate(vxtest::RandomSubTemplateRecipe(21, 30, 25));
  src->relPoses[4] = 0x1234;
  src->slotCodes[3] = 0x9C;
  src->reserved = 77;
  OwnedSubTemplate dst = vxtest::BuildSubTemplate(vxtest::RandomSubTemplateRecipe(22, 5, 5));
  uint8_t* bin = dst->templateBinDiscr;
  uint8_t* mask = dst->templatePixValid;
  ASSERT_EQ(VxSubTemplateCopy(dst.get(), src.get()), 0);
  EXPECT_EQ(dst->templateBinDiscr, bin);
  EXPECT_EQ(dst->templatePixValid, mask);
  EXPECT_NE(dst->pTemplateFeature, src->pTemplateFeature);
  EXPECT_EQ(std::memcmp(VxSubTemplateBlock(dst.get()), VxSubTemplateBlock(src.get()), VX_SUBTPL_BLOCK_SIZE), 0);
  Snapshot a = Take(*dst.get()), b = Take(*src.get());
  EXPECT_EQ(a.features, b.features);
  EXPECT_EQ(a.bin, b.bin);
  EXPECT_EQ(a.mask, b.mask);
}

TEST_F(SubTemplateOpsTest, RefusedFeatureBufferLeavesTheDestinationAsItWas) {
  ScopedImageSize frame(13, 7);
  OwnedSubTemplate src = vxtest::BuildSubTemplate(vxtest::RandomSubTemplateRecipe(31, 6, 7));
  OwnedSubTemplate dst = vxtest::BuildSubTemplate(vxtest::RandomSubTemplateRecipe(32, 2, 1));
  // Exactly one fault is expected to be injected, the new feature buffer. When it is refused, the
  // call returns -2 and the whole destination, including featBufSize, stays as it was.
  const int faults = vxtest::ForEachAllocFailure([&] {
    const Snapshot before = Take(*dst.get());
    const int32_t ret = VxSubTemplateCopy(dst.get(), src.get());
    if (VxTestAllocFaultFired()) {
      EXPECT_EQ(ret, -2);
      EXPECT_EQ(Take(*dst.get()), before);  // featBufSize still matches the buffer behind it
    } else {
      EXPECT_EQ(ret, 0);
      EXPECT_EQ(dst->featBufSize, src->featBufSize);
      EXPECT_EQ(Take(*dst.get()).features, Take(*src.get()).features);
    }
  });
  EXPECT_EQ(faults, 1);
}

TEST_F(SubTemplateOpsTest, RefusedAllocationsLeaveNoHalfMadeRecord) {
  ScopedImageSize frame(16, 8);
  // Init must see exactly two injected faults, and after any refusal both image pointers are null.
  // The free runs in both branches so that neither path leaks.
  const int initFaults = vxtest::ForEachAllocFailure([] {
    ST_SubTemplate t{};
    const int32_t ret = VxInitSubTemplate(&t);
    if (VxTestAllocFaultFired()) {
      EXPECT_EQ(ret, -2);
      EXPECT_EQ(t.templateBinDiscr, nullptr);
      EXPECT_EQ(t.templatePixValid, nullptr);
    } else {
      EXPECT_EQ(ret, 0);
    }
    VxFreeSubTemplate(&t);
  });
  EXPECT_EQ(initFaults, 2);
  // Create must see exactly three injected faults, and it returns null exactly when one fired.
  const int createFaults = vxtest::ForEachAllocFailure([] {
    ST_SubTemplate* made = VxCreateSubTemplate();
    EXPECT_EQ(made == nullptr, VxTestAllocFaultFired());
    VxDestroySubTemplate(made);
  });
  EXPECT_EQ(createFaults, 3);
}

TEST_F(SubTemplateOpsTest, EnrolledFingersUnderRefusedAllocations) {
  ScopedImageSize frame(16, 8);
  // A refusal may give -1, which logs the finger creation failure, or -2. Either way, every finger
  // made so far has both image buffers or neither in each slot. The expected fault count is
  // written as 5 + 5 * 96 * 2, which is 965.
  const int faults = vxtest::ForEachAllocFailure([this] {
    log_.Clear();
    const int32_t ret = VxInitErollTemplate();
    if (!VxTestAllocFaultFired()) {
      EXPECT_EQ(ret, 0);
      for (auto* f : gEnrolledTemplate) {
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->headerSize, VX_ENROLL_HEADER_SIZE);
        EXPECT_EQ(f->currentSubtemplatesNum + f->validFlg + f->recordSize, 0u);
      }
    } else {
      EXPECT_TRUE(ret == -1 || ret == -2) << ret;
      if (ret == -1) {
        ASSERT_FALSE(log_.entries().empty());
        EXPECT_EQ(log_.entries().back().format, "veltrix-lib:VxInitAlgorithm...create gEnrolledTemplate[%d] FAIL!\n");
      }
      // Every slot made so far has both image buffers or neither.
      for (auto* f : gEnrolledTemplate) {
        if (f == nullptr) continue;
        for (const ST_SubTemplate& s : f->subtemplates)
          EXPECT_EQ(s.templateBinDiscr == nullptr, s.templatePixValid == nullptr);
      }
    }
    VxFreeErollTemplate();
  });
  EXPECT_EQ(faults, 5 + 5 * 96 * 2);
}

// A second init call returns -1, allocates nothing and keeps the first finger pointer. Freeing
// twice must be harmless.
TEST_F(SubTemplateOpsTest, EnrolledFingersAreMadeOnce) {
  ScopedImageSize frame(16, 8);
  ASSERT_EQ(VxInitErollTemplate(), 0);
  ST_VeltEnrollTemplate* first = gEnrolledTemplate[0];
  const uint32_t live = VxGetSafeAllocCount();
  EXPECT_EQ(VxInitErollTemplate(), -1);  // a second call would lose the first fingers
  EXPECT_EQ(VxGetSafeAllocCount(), live);
  EXPECT_EQ(gEnrolledTemplate[0], first);
  VxFreeErollTemplate();
  VxFreeErollTemplate();  // nothing left: harmless
}

// The binary plane is set to all ones so both image buffers hold nonzero bytes before the reset.
TEST_F(SubTemplateOpsTest, ResetZeroesWhatTheRecordHeld) {
  ScopedImageSize frame(13, 7);
  vxtest::SubTemplateRecipe recipe = vxtest::RandomSubTemplateRecipe(41, 3, 2);
  recipe.binary = vxtest::Plane<uint8_t>(7, 13, 1);
  OwnedSubTemplate t = vxtest::BuildSubTemplate(recipe);
  t->slotMark = 9;
  t->relPoses[0] = 5;
  uint8_t* bin = t->templateBinDiscr;
  uint8_t* mask = t->templatePixValid;
  ASSERT_FALSE(AllZero(bin, t->binBufSize));
  ASSERT_FALSE(AllZero(mask, t->maskBufSize));
  const uint32_t binSize = t->binBufSize, maskSize = t->maskBufSize;
  // Reset keeps both image buffer pointers, zeroes their contents and drops the feature pointer.
  // It leaves a record that is byte for byte zero apart from the two buffer pointers, header size
  // 485 and the two buffer sizes. Reset of null must do nothing.
  VxResetSubTemplate(t.get());
  EXPECT_EQ(t->templateBinDiscr, bin);
  EXPECT_EQ(t->templatePixValid, mask);
  EXPECT_TRUE(AllZero(bin, binSize));  // another user's print does not stay behind
  EXPECT_TRUE(AllZero(mask, maskSize));
  EXPECT_EQ(t->pTemplateFeature, nullptr);
  ST_SubTemplate want{};
  want.templateBinDiscr = bin;
  want.templatePixValid = mask;
  want.headerSize = 485;
  want.binBufSize = binSize;
  want.maskBufSize = maskSize;
  EXPECT_EQ(Bytes(t.get(), sizeof(ST_SubTemplate)), Bytes(&want, sizeof(want)));
  VxResetSubTemplate(nullptr);
}

#if defined(__SANITIZE_ADDRESS__)
// Freed blocks stay in the address sanitizer's quarantine, so their contents can still be looked
// at (past the allocator's bookkeeping at the start of the block).
TEST_F(SubTemplateOpsTest, FreedBuffersHoldZeros) {
  ScopedImageSize frame(40, 196);
  vxtest::SubTemplateRecipe recipe = vxtest::RandomSubTemplateRecipe(51, 20, 20);
  recipe.binary = vxtest::Plane<uint8_t>(196, 40, 1);
  OwnedSubTemplate t = vxtest::BuildSubTemplate(recipe);
  struct Held {
    uint8_t* p;
    size_t n;
  };
  // The pointers and sizes are saved before the free, because the free sets the fields to null and
  // 0.
  const Held held[] = {{reinterpret_cast<uint8_t*>(t->pTemplateFeature), t->featBufSize},
                       {t->templateBinDiscr, t->binBufSize},
                       {t->templatePixValid, t->maskBufSize}};
  // Each buffer must first hold nonzero bytes past its first 16, so the zero check after the free
  // is a real test.
  for (const Held& h : held) ASSERT_FALSE(AllZero(h.p + 16, h.n - 16));
  VxFreeSubTemplate(t.get());
  EXPECT_EQ(t->pTemplateFeature, nullptr);
  EXPECT_EQ(t->featBufSize, 0u);
  EXPECT_EQ(t->templateBinDiscr, nullptr);
  EXPECT_EQ(t->templatePixValid, nullptr);
  for (const Held& h : held) {
    // Unpoisons the quarantined block just long enough to read it, then poisons it again so later
    // stray access is still reported.
    __asan_unpoison_memory_region(h.p + 16, h.n - 16);
    EXPECT_TRUE(AllZero(h.p + 16, h.n - 16));
    __asan_poison_memory_region(h.p + 16, h.n - 16);
  }
}
#endif

// 96 two-bit flags fill exactly 24 bytes. Setting flag i to i % 4 and reading it back checks the
// packing.
TEST_F(SubTemplateOpsTest, TwoBitFlagsStayInsideTheirArray) {
  // The 24-byte array sits at the start of a larger one whose tail must never be read or written.
  uint8_t flags[64];
  std::memset(flags, 0, 24);
  std::memset(flags + 24, 0xFF, 40);
  for (uint32_t i = 0; i < 96; ++i) {
    EXPECT_EQ(VxSet2BitFlag(flags, static_cast<uint8_t>(i), static_cast<uint8_t>(i % 4)), 0);
  }
  for (uint32_t i = 0; i < 96; ++i) EXPECT_EQ(VxGet2BitFlag(flags, static_cast<uint8_t>(i)), i % 4) << i;
  // Byte layout: flag i in bits 2(i % 4) of byte i / 4: 0, 1, 2, 3 -> 0b11100100.
  EXPECT_EQ(flags[0], 0xE4);
  // A value wider than two bits does not spill into the neighbours.
  VxSet2BitFlag(flags, 5, 0xFD);
  EXPECT_EQ(VxGet2BitFlag(flags, 5), 1);
  EXPECT_EQ(VxGet2BitFlag(flags, 4), 0);
  EXPECT_EQ(VxGet2BitFlag(flags, 6), 2);
  const auto before = Bytes(flags, sizeof(flags));
  // Every index from 96 to 255 is refused by set with -1 and read as 0 by get, and the 0xFF tail
  // is never touched.
  for (uint32_t i = 96; i < 256; ++i) {
    EXPECT_EQ(VxSet2BitFlag(flags, static_cast<uint8_t>(i), 0), -1);
    EXPECT_EQ(VxGet2BitFlag(flags, static_cast<uint8_t>(i)), 0) << i;  // byte i/4 would be in the 0xFF tail
  }
  EXPECT_EQ(Bytes(flags, sizeof(flags)), before);
  EXPECT_EQ(VxSet2BitFlag(nullptr, 0, 1), -1);
  EXPECT_EQ(VxGet2BitFlag(nullptr, 0), 0);
}

// Packing refuses a null pose or a null output with -1, and unpacking refuses a null pose with -1.
TEST_F(SubTemplateOpsTest, PoseFunctionsRefuseNull) {
  uint32_t packed = 0;
  ST_HMatrix pose{};
  EXPECT_EQ(VxPackPose(nullptr, &packed), -1);
  EXPECT_EQ(VxPackPose(&pose, nullptr), -1);
  EXPECT_EQ(VxUnpackPose(nullptr, 0), -1);
  // The packed word 0 unpacks to the identity.
  EXPECT_EQ(VxUnpackPose(&pose, 0), 0);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(pose.m[i], kVxIdentityPose.m[i]);
}

}  // namespace sub_template_ops_test

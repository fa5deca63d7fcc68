// The diagnostics face (veltalgo_diag.h) and the record copies with the identification floor
// (front/vx_record_copy.h).
#include <algorithm>
#include <cstring>

#include "front/vx_record_copy.h"
#include "front/vx_resources.h"
#include "match/vx_far_table.h"
#include "match/vx_match_records.h"
#include "match/vx_sub_template.h"
#include "match/vx_template_extract.h"
#include "match/vx_verify_by_template.h"
#include "match/vx_verify_two_template.h"
#include "state/vx_front_state.h"
#include "state/vx_match_cfg.h"
#include "state/vx_quality_cfg.h"
#include "state/vx_template_records.h"
#include "veltalgo_diag.h"

// Deep copy of a record: every destination slot is initialised first, then the used sub-templates
// are copied, then the header fields. On null input or the first failing init or copy it returns
// false with dst partly written, and the caller must still release dst with VxFreeRecordCopy.
bool VxCopyRecord(ST_VeltEnrollTemplate* dst, const ST_VeltEnrollTemplate* src) {
  if (dst == nullptr || src == nullptr) return false;
  for (ST_SubTemplate& t : dst->subtemplates)
    if (VxInitSubTemplate(&t) != 0) return false;
  // The count is clamped to VX_MAX_SUBTEMPLATES so that a corrupt currentSubtemplatesNum cannot
  // read past the subtemplates array.
  for (uint16_t i = 0; i < std::min<uint16_t>(src->currentSubtemplatesNum, VX_MAX_SUBTEMPLATES); ++i)
    if (VxSubTemplateCopy(&dst->subtemplates[i], &src->subtemplates[i]) != 0) return false;
  dst->headerSize = src->headerSize;
  std::memcpy(dst->orderTable, src->orderTable, sizeof dst->orderTable);
  dst->currentSubtemplatesNum = src->currentSubtemplatesNum;
  dst->validFlg = src->validFlg;
  dst->carried = src->carried;
  dst->recordSize = src->recordSize;
  dst->coverage = src->coverage;
  return true;
}

void VxFreeRecordCopy(ST_VeltEnrollTemplate* rec) {
  if (rec == nullptr) return;
  // Frees all slots, not only the used ones, because VxCopyRecord initialises all of them.
  for (ST_SubTemplate& t : rec->subtemplates) VxFreeSubTemplate(&t);
}

// Extracts one sample, then tries each record in turn as finger slot 0. It returns the index of
// the first record VxVerifyByTemplate accepts, or VX_FLOOR_NONE when none does. It returns
// VX_FLOOR_NOT_EXTRACTED when the frame has the wrong size, the sample cannot be created or
// extraction fails. Slot 0 is restored afterwards, but the flow is left at 0 rather than at its
// earlier value.
std::size_t VxFloorIdentify(const uint8_t* frame, std::size_t bytes, ST_VeltEnrollTemplate* const* records,
                            std::size_t count) {
  if (frame == nullptr || bytes != static_cast<std::size_t>(VxCfgImageCols()) * VxCfgImageRows())
    return VX_FLOOR_NOT_EXTRACTED;  // not a frame of the configured size
  ST_VeltEnrollTemplate* slot0 = gEnrolledTemplate[0];
  ST_SubTemplate* sample = VxCreateSubTemplate();
  // VxGetTemplate takes a mutable buffer, so the caller's const frame is copied first.
  std::vector<uint8_t> work(frame, frame + bytes);
  VxSetAlgFlow(2);
  std::size_t matched = VX_FLOOR_NOT_EXTRACTED;
  if (sample != nullptr && VxGetTemplate(work.data(), sample, nullptr) == 0) {
    matched = VX_FLOOR_NONE;
    for (std::size_t g = 0; g < count && matched == VX_FLOOR_NONE; ++g) {
      gEnrolledTemplate[0] = records[g];
      // The priority record is reset for every candidate: all bytes are set to 0xFF, then the
      // counts and the total are set to 0, so no ranking carries over from the previous record.
      std::memset(gVeltMatchPriority, 0xFF, sizeof(*gVeltMatchPriority));
      std::memset(gVeltMatchPriority->count, 0, sizeof(gVeltMatchPriority->count));
      gVeltMatchPriority->total = 0;
      uint16_t fid = 0, update = 0;
      ST_HMatrix pose{};
      if (VxVerifyByTemplate(sample, &fid, &update, &pose, 1) == 0) matched = g;
    }
  }
  gEnrolledTemplate[0] = slot0;
  VxSetAlgFlow(0);
  VxDestroySubTemplate(sample);
  return matched;
}

namespace vxdiag {

// Owns one sub-template made at construction. It may be null, which Extract checks. Copying is
// deleted so that the destructor destroys the sub-template exactly once.
struct Sample::Impl {
  ST_SubTemplate* t = VxCreateSubTemplate();
  ~Impl() { VxDestroySubTemplate(t); }
  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
};

// The record copy lives by value here, and its sub-templates are released through VxFreeRecordCopy
// when the handle dies.
struct Record::Impl {
  ST_VeltEnrollTemplate rec{};
  ~Impl() { VxFreeRecordCopy(&rec); }
  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
};

// The library's records behind the handles.
struct Access {
  // Returns null for a sample whose last Extract failed, so the comparison paths treat it as
  // absent. Of(Record) returns the record whatever its ok_ flag says.
  static const ST_SubTemplate* Of(const Sample& s) { return s.ok_ ? s.impl_->t : nullptr; }
  static ST_VeltEnrollTemplate* Of(const Record& r) { return &r.impl_->rec; }
  static std::unique_ptr<Record> NewRecord() { return std::unique_ptr<Record>(new Record()); }
  static void SetOk(Record& r, bool ok) { r.ok_ = ok; }
};

namespace {

// Descriptors from .. from + n - 1 of t, four words each.
std::vector<std::uint64_t> Words(const ST_SubTemplate* t, uint32_t from, uint32_t n) {
  // Each descriptor is 32 bytes, that is four 64-bit words, so n = 3 gives 12 words.
  std::vector<std::uint64_t> w(static_cast<std::size_t>(n) * 4);
  for (uint32_t i = 0; i < n; ++i) std::memcpy(&w[i * 4], t->pTemplateFeature[from + i].descriptor, 32);
  return w;
}
std::vector<std::uint64_t> ListWords(const ST_SubTemplate* t, int list) {
  if (t == nullptr) return {};
  // List 0 is the first N[0] descriptors. Any other value selects the N[1] descriptors stored
  // after them.
  return list == 0 ? Words(t, 0, t->N[0]) : Words(t, t->N[0], t->N[1]);
}

// Scores as identification does: flow 2, and recall taken from VxRecallSwitch only when
// adjust-match is 1, otherwise 1. Consensus is read from gMatchDetail after the forward pass only.
// The caller's flow is restored. With null input it returns a default OneToOne.
OneToOne Compare(const ST_SubTemplate* sample, const ST_SubTemplate* tmpl) {
  OneToOne r;
  if (sample == nullptr || tmpl == nullptr) return r;
  const std::int32_t flow = VxAlgFlow();
  VxSetAlgFlow(2);
  const std::uint8_t recall = VxCfgAdjustMatch() == 1 ? VxRecallSwitch() : 1;
  ST_HMatrix h{};
  r.score = VxVerifyTwoTemplate(sample, tmpl, &h, recall, 1);
  r.consensus = gMatchDetail.matchNum;
  const std::int32_t threshold = MatchThreshold();
  // A positive forward score below the threshold gets a reverse try, and the larger score is kept.
  // For example, with threshold 50, forward 30 and reverse 55, the result is 55. A score of 0 or
  // one at the threshold gets no reverse try.
  if (r.score > 0 && r.score < threshold) {
    ST_HMatrix reverse{};
    r.score = std::max(r.score, VxVerifyTwoTemplate(tmpl, sample, &reverse, recall, 1));
  }
  VxSetAlgFlow(flow);
  return r;
}

}  // namespace

Sample::Sample() : impl_(std::make_unique<Impl>()) {}
Sample::~Sample() = default;

bool Sample::Extract(const std::vector<std::uint8_t>& frame) {
  // ok_ is cleared first, so a failed call also invalidates an earlier good extraction.
  ok_ = false;
  // The frame must hold exactly cols x rows bytes; with the defaults 80 x 64 that is 5120.
  if (impl_->t == nullptr || frame.size() != static_cast<std::size_t>(VxCfgImageCols()) * VxCfgImageRows())
    return false;
  std::vector<std::uint8_t> work = frame;
  const std::int32_t flow = VxAlgFlow();
  VxSetAlgFlow(2);
  ok_ = VxGetTemplate(work.data(), impl_->t, nullptr) == 0;
  VxSetAlgFlow(flow);
  return ok_;
}

std::uint32_t Sample::Descriptors() const { return ok_ ? impl_->t->N[0] + impl_->t->N[1] : 0; }
std::vector<std::uint64_t> Sample::DescriptorWords(int list) const { return ListWords(Access::Of(*this), list); }

// The FAR level is clamped to the table's last index, so an out-of-range level reads the strictest
// entry present.
std::int32_t MatchThreshold() { return gFarLevelScoreTable[std::min<int>(VxCfgFarLevel(), VX_FAR_LEVEL_COUNT - 1)]; }

bool Guard() { return VxCfgForeignBodyAttackEn() != 0; }
void SetGuard(bool on) { VxCfgSetForeignBodyAttackEn(on ? 1 : 0); }

OneToOne CompareLikeIdentification(const Sample& sample, const Sample& tmpl) {
  return Compare(Access::Of(sample), Access::Of(tmpl));
}

Record::Record() : impl_(std::make_unique<Impl>()) {}
Record::~Record() = default;

// Snapshot of finger slot 0. It is marked valid only if the slot exists, its validFlg is set and
// the copy succeeds. A failed snapshot still returns an object, and it reports 0 sub-templates.
std::unique_ptr<Record> Record::FromSlot() {
  std::unique_ptr<Record> r = Access::NewRecord();
  const ST_VeltEnrollTemplate* slot = gEnrolledTemplate[0];
  Access::SetOk(*r, slot != nullptr && slot->validFlg != 0 && VxCopyRecord(Access::Of(*r), slot));
  return r;
}

int Record::SubTemplates() const { return ok_ ? impl_->rec.currentSubtemplatesNum : 0; }

std::uint32_t Record::Descriptors(int i) const {
  // The bounds go through SubTemplates, which is 0 for an invalid record, so such a record always
  // yields 0.
  if (i < 0 || i >= SubTemplates()) return 0;
  const ST_SubTemplate& t = impl_->rec.subtemplates[i];
  return t.N[0] + t.N[1];
}

std::vector<std::uint64_t> Record::DescriptorWords(int i, int list) const {
  if (i < 0 || i >= SubTemplates()) return {};
  return ListWords(&impl_->rec.subtemplates[i], list);
}

// One direction only: it starts from the identity pose, uses recall 1 and passes 0 as the last
// argument. Unlike Compare, it has no threshold and no reverse retry. It returns 0 for an absent
// sample or a bad index.
std::int32_t Record::VerifyTwo(const Sample& sample, int i) const {
  const ST_SubTemplate* s = Access::Of(sample);
  if (s == nullptr || i < 0 || i >= SubTemplates()) return 0;
  ST_HMatrix h = kVxIdentityPose;
  const std::int32_t flow = VxAlgFlow();
  VxSetAlgFlow(2);
  const std::int32_t score = VxVerifyTwoTemplate(s, &impl_->rec.subtemplates[i], &h, 1, 0);
  VxSetAlgFlow(flow);
  return score;
}

int SlotSubTemplates() { return gEnrolledTemplate[0] == nullptr ? 0 : gEnrolledTemplate[0]->currentSubtemplatesNum; }

// Highest Compare score of gTemplateBackup against each used sub-template of slot 0, including the
// reverse retry. It returns 0 when either is missing.
std::int32_t BestOfSlot() {
  const ST_VeltEnrollTemplate* rec = gEnrolledTemplate[0];
  if (rec == nullptr || gTemplateBackup == nullptr) return 0;
  std::int32_t best = 0;
  for (uint16_t i = 0; i < std::min<uint16_t>(rec->currentSubtemplatesNum, VX_MAX_SUBTEMPLATES); ++i)
    best = std::max(best, Compare(gTemplateBackup, &rec->subtemplates[i]).score);
  return best;
}

std::size_t FloorIdentify(const std::vector<std::uint8_t>& frame, const std::vector<std::unique_ptr<Record>>& records) {
  std::vector<ST_VeltEnrollTemplate*> recs;
  recs.reserve(records.size());
  // Handles are unwrapped in order, so the returned index refers to the position in records.
  // Records whose snapshot failed are still passed.
  for (const auto& r : records) recs.push_back(Access::Of(*r));
  return VxFloorIdentify(frame.data(), frame.size(), recs.data(), recs.size());
}

}  // namespace vxdiag

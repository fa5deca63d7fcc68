// The library's diagnostics face, for measuring programs beside a host (veltalgo.h holds the entry
// points a host uses): a window extracted and compared one to one as identification does it, the
// match threshold and the near-identity guard, the record a host loaded into the finger slot, and
// the identification floor (a touch extracted once, then matched against records held apart from
// the slot). No record type of the library shows here: samples and records are handles.
//
//   vxdiag::Sample a, b;
//   if (a.Extract(windowA) && b.Extract(windowB))
//     const vxdiag::OneToOne r = vxdiag::CompareLikeIdentification(a, b);  // r.score, r.consensus
//
//   ... template_import of a record into slot 1 (hostmatcher's bridge) ...
//   records.push_back(vxdiag::Record::FromSlot());  // a copy held apart from the slot
//   const std::size_t first = vxdiag::FloorIdentify(pixels, records);  // kFloorNone: none accepted
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vxdiag {

// One window's sub-template, extracted as identification's first attempt extracts it (flow 2).
class Sample {
 public:
  Sample();
  ~Sample();
  Sample(const Sample&) = delete;
  Sample& operator=(const Sample&) = delete;

  // Extracts a copy of the frame (the configured width x height, row by row); false when the frame
  // has another size or extraction fails, the sample then empty.
  bool Extract(const std::vector<std::uint8_t>& frame);
  bool ok() const { return ok_; }
  // The descriptors of both lists, and those of list 0 or 1 as four 64-bit words each.
  std::uint32_t Descriptors() const;
  std::vector<std::uint64_t> DescriptorWords(int list) const;

 private:
  friend struct Access;
  struct Impl;
  std::unique_ptr<Impl> impl_;
  bool ok_ = false;
};

// The score a comparison must reach at the configured match level.
std::int32_t MatchThreshold();

// The near-identity and foreign-body guard (ForeignBodyAttackEn; on as the configuration sets it).
bool Guard();
void SetGuard(bool on);

struct OneToOne {
  std::int32_t score = 0;
  std::uint32_t consensus = 0;  // agreeing pairs of the first direction
};
// The sample onto the template as identification compares a sample with one sub-template (flow 2
// and its recall switch; a positive score below the threshold is tried the other way round and the
// better kept). Empty samples score 0.
OneToOne CompareLikeIdentification(const Sample& sample, const Sample& tmpl);

// A finger's record copied out of the library's finger slot, held apart from it.
class Record {
 public:
  // A copy of the record in the finger slot (after a template import); ok() is false when no valid
  // record is loaded or a copy is refused.
  static std::unique_ptr<Record> FromSlot();
  ~Record();
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;

  bool ok() const { return ok_; }
  int SubTemplates() const;
  // Sub-template i's descriptors, both lists, and those of list 0 or 1 as four words each.
  std::uint32_t Descriptors(int i) const;
  std::vector<std::uint64_t> DescriptorWords(int i, int list) const;
  // The matcher's inner step alone: the sample against sub-template i from the identity pose (one
  // direction, recall on, no classifier retry). Its score.
  std::int32_t VerifyTwo(const Sample& sample, int i) const;

 private:
  friend struct Access;
  Record();
  struct Impl;
  std::unique_ptr<Impl> impl_;
  bool ok_ = false;
};

// The sub-templates of the record in the finger slot (0 when none is loaded).
int SlotSubTemplates();

// After an identification: the sample it extracted against each sub-template of the record in the
// finger slot, one by one as identification compares them (CompareLikeIdentification). The best
// score; 0 without a sample or a record.
std::int32_t BestOfSlot();

// The identification floor of one touch: the frame extracted once (as identification's first
// attempt), then each record put into the finger slot in turn with fresh match priorities and
// matched; the index of the first record that accepts, kFloorNone when none does,
// kFloorNotExtracted when the frame is not of the configured size or the extraction fails. The
// slot is put back before returning.
inline constexpr std::size_t kFloorNone = SIZE_MAX;
inline constexpr std::size_t kFloorNotExtracted = SIZE_MAX - 1;
std::size_t FloorIdentify(const std::vector<std::uint8_t>& frame, const std::vector<std::unique_ptr<Record>>& records);

}  // namespace vxdiag

/*
 * Runs the template update: the sample kept from the last identification (gVeltTempupdateInfor) is
 * matched against every sub-template of its finger, then either appended as a new slot or written
 * over a chosen existing one. VxTemplateUpdate builds an UpdateRun whose Run checks preconditions,
 * scores the sample against each slot (ScoreAll), measures how much of it those links and their
 * groups already cover (Coverage, CoverGroups), and then calls Add or Replace; Finish always
 * empties the sample, so one identification feeds at most one update. VxTemplateReplace and
 * VxRefreshTemplateIncArea keep root indexes, relative poses and coverage shares consistent after
 * a slot changes. velt_UpdateTemplate gates all of this on configuration, the template-input flag
 * or image quality.
 */
#include "front/vx_template_update.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "state/vx_alg_infor.h"
#include "front/vx_auto_level.h"
#include "front/vx_config.h"
#include "front/vx_enroll_link.h"
#include "state/vx_front_state.h"
#include "front/vx_match_results.h"
#include "quality/vx_quality_wrappers.h"
#include "front/vx_resources.h"
#include "front/vx_setters.h"
#include "match/vx_sub_template.h"
#include "front/vx_template_store.h"
#include "front/vx_update_buffers.h"
#include "image/vx_alloc.h"
#include "image/vx_block.h"
#include "image/vx_log.h"
#include "image/vx_numeric.h"
#include "match/vx_far_table.h"
#include "match/vx_match_records.h"
#include "match/vx_pose.h"
#include "match/vx_verify_two_template.h"
#include "state/vx_quality_cfg.h"

// Non-zero lets velt_UpdateTemplate skip the image-quality check.
uint8_t gVeltTemplateInputFlag = 0;
// The condition of the last update as RecordUpdated writes it: 1 for an appended slot, 2 to 6 for
// the replacement rule that chose the slot.
uint8_t gVeltUpdateCondition = 0;

namespace {

constexpr const char* kName = "VxTemplateUpdate";
constexpr uint32_t kFull = 0xFFFFu;
// A score from here up to just below the update threshold is retried with sample and slot swapped.
constexpr int32_t kSwapFrom = 5;
// In algoMode 3 a sample whose imageArea is at or below this is refused.
constexpr uint8_t kAreaFloorMode3 = 40;
constexpr uint32_t kStaticShareOf48 = 48;  // above this count the update level rises in modes 4, 5
// Condition 4 needs the sample to add at least this much more than the slot: a slot sharing 5
// needs an inc of 8 or more.
constexpr uint8_t kMaxCondition4Margin = 3;

// The level is clamped to 0..255 first, so T(L - 2) with L of 1 reads T(0).
uint8_t T(int32_t level) { return VxUpdateStepScore(static_cast<uint8_t>(std::clamp(level, 0, 255))); }
// The level is capped at VX_FAR_LEVEL_MAX before indexing the table.
int32_t M(uint8_t level) { return gFarLevelScoreTable[std::min<uint8_t>(level, VX_FAR_LEVEL_MAX)]; }

// The frame's pixel count, the 100 percent of every coverage share below.
uint32_t FramePixels() { return VxCfgImageCols() * VxCfgImageRows(); }

// The coverage of one sub-template b by the sub-templates it is linked to: b's pixels that land on a
// valid pixel of at least one of them, each under the pose of its link (b into it), counted as
// VxLinkMarkOverlap counts them into one map. It keeps b's valid pixels not yet covered, so that a
// link's overlap is worked out over those alone (VxOverlapBits over a view of b whose mask they are;
// it passes over the rows left without one): what a link would add that an earlier one covered is not
// worked out again, and the pixels covered, a union, are the same.
class Coverage {
 public:
  // The working planes for the configured frame; false when they cannot be had.
  bool Make() {
    // Words of 64 pixels, rounded up: a 160 x 160 frame has 25,600 pixels and 400 words; at least
    // one word is always taken.
    words_ = (FramePixels() + 63) / 64;
    // rest_ is kept as bytes, eight per word, so it can serve directly as a packed mask of view_.
    rest_ = blocks_.Take<uint8_t>(int64_t{std::max(words_, 1u)} * 8);
    set_ = blocks_.Take<uint64_t>(std::max(words_, 1u));
    return blocks_.ok();
  }
  // Starts over with b's valid pixels (none where b has no mask) all uncovered.
  void Reset(const ST_SubTemplate* b) {
    b_ = b;
    covered_ = 0;
    std::memset(rest_, 0, size_t{words_} * 8);
    const uint32_t pixels = FramePixels();
    if (b->templatePixValid != nullptr) {
      // Whole bytes are copied; a trailing partial byte keeps only the frame's bits, so padding
      // never counts as uncovered (25,603 pixels: 3,200 bytes, then byte 3,200 masked to its low
      // three bits).
      std::memcpy(rest_, b->templatePixValid, pixels / 8);
      if (pixels % 8 != 0)
        rest_[pixels / 8] = static_cast<uint8_t>(b->templatePixValid[pixels / 8] & ((1u << (pixels % 8)) - 1u));
    }
    // view_ is otherwise empty; its only mask is rest_, so VxOverlapBits over it sees the
    // uncovered pixels alone.
    view_ = ST_SubTemplate{};
    view_.templatePixValid = rest_;
    view_.maskBufSize = words_ * 8;
    // Without a mask nothing is left, and every non-whole Add returns 0 at once.
    left_ = b->templatePixValid != nullptr;
  }
  // Covers b's pixels that land on valid pixels of a under the pose (b into a). whole: returns how many
  // of b's pixels do so in all (VxLinkMarkOverlap's answer); otherwise only the pixels not yet covered
  // are looked at, and 0 is returned.
  uint32_t Add(const ST_SubTemplate* a, const ST_HMatrix* pose, bool whole) {
    if (!whole && !left_) return 0;
    std::memset(set_, 0, size_t{words_} * 8);
    // whole matches the full b, not the view, so the returned overlap counts pixels covered
    // earlier as well; a failed VxOverlapBits changes nothing.
    if (!VxOverlapBits(a, whole ? b_ : &view_, pose, set_)) return 0;
    uint32_t overlap = 0;
    bool left = false;
    for (uint32_t w = 0; w < words_; ++w) {
      const uint64_t set = set_[w];
      uint64_t rest = LoadBits(rest_ + 8 * w);
      if (set != 0) {
        // In one word, set 0b1110 over rest 0b0110 adds 3 to the overlap, 2 to covered_, and
        // leaves rest 0.
        if (whole) overlap += static_cast<uint32_t>(std::popcount(set));
        covered_ += static_cast<uint32_t>(std::popcount(set & rest));
        rest &= ~set;
        StoreBits(rest_ + 8 * w, rest);
      }
      // Words with no new cover still count, so left_ is true while any uncovered pixel remains
      // anywhere.
      left = left || rest != 0;
    }
    left_ = left;
    return overlap;
  }
  uint32_t covered() const { return covered_; }

 private:
  // Pixels 64 w .. 64 w + 63 of a packed mask (pixel i in bit i % 8 of byte i / 8) as one word, pixel
  // 64 w + i in bit i.
  static uint64_t LoadBits(const uint8_t* p) {
    // Byte i goes to bits 8 i..8 i + 7, so the word's layout does not depend on host byte order.
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= uint64_t{p[i]} << (8 * i);
    return v;
  }
  static void StoreBits(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
  }

  VxBlocks blocks_{VxBlocks::kHeapWiped};  // they hold mask bits
  uint32_t words_ = 0;
  uint8_t* rest_ = nullptr;  // b's valid pixels not yet covered, packed like a mask
  // The output of VxOverlapBits, zeroed before each call.
  uint64_t* set_ = nullptr;
  const ST_SubTemplate* b_ = nullptr;
  ST_SubTemplate view_{};  // b with rest_ as its mask
  uint32_t covered_ = 0;
  bool left_ = false;  // some pixel of rest_ is set
};

// Working storage of one update.
struct Work {
  // One pose per slot, freed by the destructor on every return path of Run; n must equal the count
  // allocated.
  ST_HMatrix** poses = nullptr;
  uint32_t n = 0;
  ~Work() { VxLinkFreePoses(poses, n); }
};

void RecordUpdated(uint32_t index, uint8_t condition) {
  // The index and condition go both to the globals and to gVeltMachInfo.
  gVeltUpdateIndex = index;
  gVeltMachInfo.updateIndex = index;
  gVeltUpdateCondition = condition;
  gVeltMachInfo.updataMode = condition;
}

// The pose from slot j into slot k of one group with root r (both carry poses into r).
ST_HMatrix GroupPose(const ST_VeltEnrollTemplate& finger, uint32_t j, uint32_t k, uint32_t r) {
  // Each slot's refPose maps it into root r, so j into k is j into r followed by the inverse of
  // k's pose; when j or k is the root, one of the two parts alone is the answer.
  const ST_SubTemplate& sj = finger.subtemplates[j];
  const ST_SubTemplate& sk = finger.subtemplates[k];
  ST_HMatrix rootIntoK{};
  VxInverseHMatrix(&rootIntoK, &sk.refPose);
  if (j == r) return rootIntoK;
  if (k == r) return sj.refPose;
  ST_HMatrix out{};
  VxComposeHMatrix(&out, &sj.refPose, &rootIntoK);
  return out;
}

// Candidate search of a full template: the slot with the smallest key among the accepted ones
// (strict comparison: the lowest index wins a tie); -1 when none.
template <class Accept, class Key>
int32_t Smallest(uint32_t from, uint32_t to, Accept accept, Key key) {
  int32_t chosen = -1;
  uint32_t best = 0;
  for (uint32_t i = from; i < to; ++i) {
    if (!accept(i)) continue;
    const uint32_t k = key(i);
    if (chosen < 0 || k < best) {
      chosen = static_cast<int32_t>(i);
      best = k;
    }
  }
  return chosen;
}

struct UpdateRun {
  explicit UpdateRun(ST_VeltTempupdateInfor& i) : info(i), sample(&i.updateVerifyTemplate) {}
  ST_VeltTempupdateInfor& info;
  ST_SubTemplate* sample;
  // The finger id of the sample, and the count of its slots capped at VX_MAX_SUBTEMPLATES; algMax
  // is the configured maximum clamped the same way.
  uint16_t f = 0;
  ST_VeltEnrollTemplate* finger = nullptr;
  uint32_t N = 0;
  uint32_t algMax = 0;
  // Per slot: 0 unlinked, 1 weak link, 2 strong link, 3 strong link whose overlap
  // VxLinkOverlapsMostly accepts; relation holds the same codes packed two bits each.
  uint8_t flags[VX_MAX_SUBTEMPLATES] = {};
  uint8_t relation[VX_RELATION_BYTES] = {};
  uint8_t scores[VX_MAX_SUBTEMPLATES] = {};
  uint8_t visited[VX_MAX_SUBTEMPLATES] = {};
  Coverage coverage;  // the sample's, by the slots it is linked to
  // The slot with the highest strong score and the pose of the sample into it; -1 when no slot
  // reaches T(L).
  int32_t best = -1;
  int32_t bestScore = -1;
  ST_HMatrix bestPose{};
  int32_t maxScore = 0;
  Work work;

  int32_t Run(int32_t update, uint32_t* out);
  void ScoreAll(int32_t L);
  void CoverGroups();
  int32_t Add(uint16_t inc);
  int32_t Replace(uint16_t inc, uint32_t dynMax);
};

void UpdateRun::ScoreAll(int32_t L) {
  const ST_SubTemplate* subs = finger->subtemplates;
  for (uint32_t i = 0; i < N; ++i) {
    // Slots the sample itself already codes are skipped and keep flag and score 0.
    if (VxGet2BitFlag(sample->slotCodes, static_cast<uint8_t>(i)) != 0) continue;
    ST_HMatrix* pose = work.poses[i];
    // A finger not marked valid yields score 0 and so no link for any slot.
    const int32_t s1 = finger->validFlg == 1 ? VxVerifyTwoTemplate(sample, &subs[i], pose, 0, 1) : 0;
    int32_t s2 = 0;
    if (s1 >= kSwapFrom && s1 < T(L)) {
      ST_HMatrix swapped{};
      s2 = VxVerifyTwoTemplate(&subs[i], sample, &swapped, 0, 1);
      // Only a better swapped score replaces the pose, inverted so it still maps the sample into
      // the slot.
      if (s2 > s1) VxInverseHMatrix(pose, &swapped);
    }
    const int32_t score = std::max(s1, s2);
    uint8_t flag = 0;
    // The rules in turn: T(L) or above is strong; with L above 1, T(L - 1) or above is weak; with
    // L above 2, a retried pair whose both directions reach T(L - 2) is weak too, which needs s2,
    // and s2 stays 0 unless the retry ran.
    if (L > 1 && score >= T(L - 1)) flag = 1;
    maxScore = std::max(maxScore, score);
    if (score >= T(L)) {
      flag = 2;
      if (score > bestScore) {
        bestScore = score;
        best = static_cast<int32_t>(i);
        bestPose = *pose;
      }
    } else if (L > 2 && s1 >= T(L - 2) && s2 >= T(L - 2)) {
      flag = 1;
    }
    if (flag != 0) {
      // The overlap itself decides only between 2 and 3.
      const uint32_t overlap = coverage.Add(&subs[i], pose, flag == 2);
      // Only strong links use the full overlap, and only they can become 3.
      if (flag == 2 && VxLinkOverlapsMostly(overlap)) flag = 3;
      // Each linked slot's pose is kept in the sample's relPoses at that slot's index.
      VxPackPose(pose, &sample->relPoses[i]);
    }
    scores[i] = static_cast<uint8_t>(score);
    flags[i] = flag;
    VxSet2BitFlag(relation, static_cast<uint8_t>(i), flag);
  }
}

void UpdateRun::CoverGroups() {
  // For each linked slot j, each unlinked later slot sharing j's root counts as covered through j,
  // using the sample's pose into j and the group pose from j into k; visited makes each such slot
  // count once, however many linked slots share its root.
  for (uint32_t j = 0; j < N; ++j) {
    if (flags[j] == 0) continue;
    const uint32_t r = finger->subtemplates[j].refIndex;
    for (uint32_t k = j + 1; k < N; ++k) {
      if (flags[k] != 0 || visited[k] != 0 || finger->subtemplates[k].refIndex != r) continue;
      const ST_HMatrix jk = GroupPose(*finger, j, k, r);
      ST_HMatrix intoK{};
      VxComposeHMatrix(&intoK, work.poses[j], &jk);
      coverage.Add(&finger->subtemplates[k], &intoK, false);
      visited[k] = 1;
    }
  }
}

int32_t UpdateRun::Add(uint16_t inc) {
  // The sample goes into slot N, which Run reaches only while N is below algMax; a refused copy
  // changes nothing.
  ST_SubTemplate* slot = &finger->subtemplates[N];
  if (VxSubTemplateCopy(slot, sample) != 0) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...gEnrolledTemplate[%d]->subtemplates[%d].pTemplateFeature == NULL\n", kName,
           f, N);
    return -1;
  }
  ++finger->currentSubtemplatesNum;
  VxLinkStoreRelations(slot, relation);
  slot->coverageShare = inc;
  finger->coverage += inc;
  RecordUpdated(N, 1);
  VX_LOG(VX_LOG_INFO,
         "veltrix-lib:%s...update success, condition 1 : inc tpl, fid[%d]->curSubTplNum(=%d) < max_tpls(=%d)\n", kName,
         f, finger->currentSubtemplatesNum, algMax);
  return 0;
}

int32_t UpdateRun::Replace(uint16_t inc, uint32_t dynMax) {
  ST_SubTemplate* subs = finger->subtemplates;
  // The first dynMax slots are static and the rest dynamic; conditions 2 to 6 are tried in order
  // and the first one that finds a slot decides.
  const uint32_t staticEnd = std::min(dynMax, N);
  const auto gain = [subs](uint32_t i) { return static_cast<uint32_t>(subs[i].coverageShare); };
  const auto gainBelowInc = [&](uint32_t i) { return subs[i].coverageShare < inc; };
  int32_t c = -1;
  uint8_t condition = 0;
  // 2: a static slot the sample covers mostly, adding less than the sample.
  c = Smallest(
      0, staticEnd, [&](uint32_t i) { return flags[i] == 3 && gainBelowInc(i); }, gain);
  if (c >= 0) condition = 2;
  // 3: a static slot that itself covers another static slot mostly.
  if (c < 0) {
    const auto coversStatic = [&](uint32_t i) {
      for (uint32_t j = 0; j < staticEnd; ++j) {
        if (VxGet2BitFlag(subs[i].slotCodes, static_cast<uint8_t>(j)) == 3) return true;
      }
      return false;
    };
    c = Smallest(
        0, staticEnd, [&](uint32_t i) { return gainBelowInc(i) && coversStatic(i); }, gain);
    if (c >= 0) condition = 3;
  }
  // 4: the static slot adding least, when the sample adds at least 3 points more.
  if (c < 0) {
    c = Smallest(
        0, staticEnd, [&](uint32_t i) { return subs[i].coverageShare < 100; }, gain);
    if (c >= 0 && static_cast<uint32_t>(subs[c].coverageShare) + kMaxCondition4Margin > inc) c = -1;
    if (c >= 0) condition = 4;
  }
  // 5: the static slot of the smallest area value below the sample's.
  if (c < 0) {
    c = Smallest(
        0, staticEnd,
        [&](uint32_t i) {
          // Condition 5 also needs the slot's share at most the sample's gain and its area value
          // below 100.
          return subs[i].coverageShare <= inc && subs[i].templateArea < sample->templateArea &&
                 subs[i].templateArea < 100;
        },
        [subs](uint32_t i) { return static_cast<uint32_t>(subs[i].templateArea); });
    if (c >= 0) condition = 5;
  }
  // 6: the dynamic slot adding least among those not replaced in this cycle.
  if (c < 0 && dynMax < N) {
    // When every dynamic slot already carries the replaced mark, all marks are cleared so a new
    // cycle starts with each dynamic slot eligible.
    bool allMarked = true;
    for (uint32_t i = dynMax; i < N; ++i) allMarked = allMarked && subs[i].updateMarks[0] != 0;
    if (allMarked) {
      for (uint32_t i = dynMax; i < N; ++i) subs[i].updateMarks[0] = 0;
    }
    c = Smallest(
        dynMax, N, [&](uint32_t i) { return subs[i].updateMarks[0] == 0 && subs[i].coverageShare < 100; }, gain);
    if (c >= 0) condition = 6;
  }
  if (c < 0) {
    // With no slot chosen, the sample is offered to the extra buffer when that is enabled and the
    // update fails with -1.
    if (gAlgInfor.templateExtraEn == 1) VxRefreshTemplateExtraInfor(sample, static_cast<uint8_t>(f));
    return -1;
  }
  // The chosen slot's own code is cleared so the newcomer does not link to the slot it replaces.
  VxSet2BitFlag(relation, static_cast<uint8_t>(c), 0);
  if (VxTemplateReplace(f, static_cast<uint16_t>(c), relation, work.poses) != 0) return -1;
  // Only condition 6 marks its slot, which keeps rule 6 from taking the same dynamic slot again
  // before the cycle ends.
  if (condition == 6) subs[c].updateMarks[0] = 1;
  RecordUpdated(static_cast<uint32_t>(c), condition);
  switch (condition) {
    case 2:
      VX_LOG(VX_LOG_INFO,
             "veltrix-lib:%s...update success, condition 2 : extend area is batter, replace template "
             "fid[%d]->subtemplates[%d]\n",
             kName, f, c);
      break;
    case 3:
      VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...updata success, condition 3: area is batter, replace template fid[%d]\n",
             kName, f);
      break;
    case 4:
      VX_LOG(VX_LOG_INFO,
             "veltrix-lib:%s...update success, condition 4: replace no usefull subtemplate, finger_id[%d]\n", kName, f);
      break;
    case 5:
      VX_LOG(VX_LOG_INFO,
             "veltrix-lib:%s...update success, condition 5: replace no usefull subtemplate, finger_id[%d]\n", kName, f);
      break;
    default:
      VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...update success, condition 6:  replace dynamic subtemplate, finger_id[%d]\n",
             kName, f);
      break;
  }
  return 0;
}

int32_t UpdateRun::Run(int32_t update, uint32_t* out) {
  // An already emptied sample cannot run a second update.
  if (sample->pTemplateFeature == nullptr) return -1;
  if (update == 0) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...error, update = %d, ret = %d\n", kName, update, -1);
    return -1;
  }
  // The low 16 bits of state must be non-zero for the update to be allowed.
  if ((info.state & kFull) == 0) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...error, update decision disable, ret = %d\n", kName, -1);
    return -1;
  }
  if (info.fingerId >= VX_MAX_FINGERS || gEnrolledTemplate[info.fingerId] == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...finger_id > %d, error, ret = %d\n", kName,
           static_cast<int32_t>(VX_MAX_FINGERS) - 1, -1);
    return -1;
  }
  f = info.fingerId;
  finger = gEnrolledTemplate[f];
  N = std::min<uint32_t>(finger->currentSubtemplatesNum, VX_MAX_SUBTEMPLATES);
  algMax = static_cast<uint32_t>(std::clamp<int32_t>(gAlgInfor.algMaxTplCount, 0, VX_MAX_SUBTEMPLATES));

  int32_t L = gAlgInfor.updateFarLevel;
  // In modes 4 and 5 with more than 48 slots the level rises by one, unless auto levels are on and
  // the update level already equals upperUpdateLevel: level 3 with 50 slots and auto levels off
  // gives L 4.
  if ((gAlgInfor.algoMode == 4 || gAlgInfor.algoMode == 5) &&
      (!VxAutoLevelsOn() || gAlgInfor.updateFarLevel != gAutoMatchLevel.upperUpdateLevel) && N > kStaticShareOf48) {
    L = gAlgInfor.updateFarLevel + 1;
  }
  // The static share: algMax 30 gives 20.
  const auto dynMax = static_cast<uint32_t>(static_cast<float>(algMax) * 0.6666667f);
  if (gAlgInfor.algoMode == 3 && info.imageArea <= kAreaFloorMode3) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...imageArea < %d, error, ret = %d\n", kName, kAreaFloorMode3, -1);
    return -1;
  }

  if (!coverage.Make()) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...pMatchPointFlg == NULL\n", kName);
    return -1;
  }
  coverage.Reset(sample);
  // At least one pose, and at least algMax of them, so the poses cover every slot index below both
  // N and algMax.
  const uint32_t poses = std::max<uint32_t>(std::max(N, algMax), 1);
  work.poses = VxLinkAllocPoses(kName, poses, poses);
  if (work.poses == nullptr) return -1;
  work.n = poses;
  // 255 reports no update until RecordUpdated writes one.
  gVeltUpdateIndex = 255;
  gVeltMachInfo.updateIndex = 255;

  ScoreAll(L);

  if (VxAutoLevelsOn()) {
    const ST_AutoMatchLevel& a = gAutoMatchLevel;
    VX_LOG(VX_LOG_INFO,
           "veltrix-lib:%s...ucMaxMatchPointNum = %d, continueSucessUpdateNum = %d, continueSucessMatchNum = %d\n",
           kName, maxScore, a.continueSucessUpdateNum, a.continueSucessMatchNum);
    const int32_t floor = T(gAlgInfor.updateFarLevel) + 1;
    // In mode 2 with auto levels on, a best score of at most T(update level) + 1 is no update
    // unless an update just succeeded or the last three matches or more did.
    if (gAlgInfor.algoMode == 2 && maxScore <= floor && a.continueSucessUpdateNum == 0 &&
        a.continueSucessMatchNum < 3) {
      VX_LOG(VX_LOG_INFO,
             "veltrix-lib:%s...NO need update, ucMaxMatchPointNum( = %d) <= updateFarLevel + 1( = %d), "
             "continueSucessUpdateNum( = %d) < 1, continueSucessMatchNum( = %d) < 3\n",
             kName, maxScore, floor, a.continueSucessUpdateNum, a.continueSucessMatchNum);
      return -2;
    }
  }

  // The new slot index is N only while there is room; 255 tells VxLinkAttach none will be
  // appended.
  VxLinkAttach(f, sample, best, &bestPose, static_cast<uint16_t>(N < algMax ? N : 255), relation, scores, work.poses,
               N);
  // CoverGroups reads the flags and poses ScoreAll filled, so it must come after it.
  CoverGroups();

  uint32_t cnt1 = 0, cnt2 = 0;
  for (uint32_t i = 0; i < N; ++i) {
    cnt1 += flags[i] != 0 ? 1u : 0u;
    cnt2 += flags[i] >= 2 ? 1u : 0u;
  }
  // The finger id is reported only when the links are enough for an update.
  if ((cnt1 > 1 || cnt2 > 0) && out != nullptr) *out = f;

  const int32_t area = VxCountTemplateArea(sample);
  const uint32_t covered = coverage.covered();
  uint16_t inc = 0;
  // inc is the sample's uncovered area as a percentage of the frame: area 9,000 with 6,440 covered
  // in a 25,600-pixel frame gives 2,560 * 100 / 25,600 = 10.
  if (area > 0 && static_cast<uint32_t>(area) > covered && FramePixels() != 0) {
    const float share =
        static_cast<float>(static_cast<uint32_t>(area) - covered) * 100.0f / static_cast<float>(FramePixels());
    inc = static_cast<uint16_t>(vx_trunc_add_half(share));
  }
  gVeltMachInfo.sampleExtendArea = inc;

  if (N < algMax) {
    VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...finger_id[%d]->currentSubtemplatesNum(= %d) < %d\n", kName, f, N, algMax);
  }
  // An update needs more than one link of any kind or at least one strong link.
  if (cnt1 <= 1 && cnt2 == 0) {
    VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...update FAIL, ret = %d\n", kName, -2);
    return -2;
  }
  // While the finger has room the sample is appended, otherwise a slot is replaced.
  if (N < algMax) {
    VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...MatchLevelCnt_1(= %d) > 1,or MatchLevelCnt_2(= %d) > 0\n", kName, cnt1, cnt2);
    return Add(inc);
  }
  return Replace(inc, dynMax);
}

// The end of every call: the update sample is emptied and the run counters move.
void Finish(ST_VeltTempupdateInfor& info, int32_t ret) {
  ST_SubTemplate& sample = info.updateVerifyTemplate;
  if (sample.pTemplateFeature != nullptr) {
    // The feature is zeroed before it is freed.
    std::memset(sample.pTemplateFeature, 0, sample.featBufSize);
    VxSafeFree(sample.pTemplateFeature);
  }
  sample.pTemplateFeature = nullptr;
  sample.featBufSize = 0;
  info.imageArea = 0;
  info.fingerId = 0;
  info.index = 0;
  info.state = 0;
  // updateFlag is 1 exactly when the run ended with -2.
  if (TempalteBuf != nullptr) TempalteBuf->updateFlag = ret == -2 ? 1 : 0;
  if (VxAutoLevelsOn()) {
    uint8_t& n = gAutoMatchLevel.continueSucessUpdateNum;
    // Consecutive successful updates, saturating at 255 and reset by any failure.
    n = ret == 0 ? static_cast<uint8_t>(std::min(255, n + 1)) : 0;
  }
  VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...continueSucessUpdateNum = %d\n", kName,
         gAutoMatchLevel.continueSucessUpdateNum);
}

}  // namespace

int32_t VxTemplateUpdate(int32_t update, uint32_t* out) {
  if (gVeltTempupdateInfor == nullptr) return -1;
  int32_t ret = -1;
  {
    // The run lives in its own block so its working storage is released before Finish, which
    // follows on every outcome.
    UpdateRun run(*gVeltTempupdateInfor);
    ret = run.Run(update, out);
  }
  Finish(*gVeltTempupdateInfor, ret);
  return ret;
}

int32_t VxTemplateReplace(uint16_t f, uint16_t c, const uint8_t* flags, ST_HMatrix* const* poses) {
  // The newcomer is always the update sample; flags holds its relation codes and poses the
  // sample's pose into each slot.
  const ST_SubTemplate* sample =
      gVeltTempupdateInfor != nullptr ? &gVeltTempupdateInfor->updateVerifyTemplate : nullptr;
  if (sample == nullptr || flags == nullptr || poses == nullptr) {
    VX_LOG(VX_LOG_ERROR,
           "veltrix-lib:VxTemplateReplace...(pScrTemplate == NULL) || (pCoinMatchFlg == NULL), ret = -1, leave\n");
    return -1;
  }
  if (sample->pTemplateFeature == nullptr) {
    VX_LOG(VX_LOG_ERROR,
           "veltrix-lib:VxTemplateReplace...pScrTemplate->pTemplateFeature == NULLpScrTemplate->pTemplateFeature == "
           "NULL, ret = -1, leave\n");
    return -1;
  }
  if (f >= VX_MAX_FINGERS || gEnrolledTemplate[f] == nullptr || c >= VX_MAX_SUBTEMPLATES) return -1;
  ST_VeltEnrollTemplate* finger = gEnrolledTemplate[f];
  ST_SubTemplate* subs = finger->subtemplates;
  // With the extra buffer on, the slot's old content is offered to it before being overwritten.
  if (gAlgInfor.templateExtraEn == 1) VxRefreshTemplateExtraInfor(&subs[c], static_cast<uint8_t>(f));
  // The copy is all or nothing: a refused copy leaves the slot and every link as they were.
  if (VxSubTemplateCopy(&subs[c], sample) != 0) {
    VX_LOG(VX_LOG_ERROR,
           "veltrix-lib:VxTemplateReplace...gEnrolledTemplate[%d]->subtemplates[%d].pTemplateFeature == NULL\n", f, c);
    return -1;
  }
  ST_SubTemplate& newcomer = subs[c];
  // A newcomer without a root becomes its own root.
  if (newcomer.refIndex == 255) newcomer.refIndex = c;
  VxLinkStoreRelations(&newcomer, flags);
  const uint32_t N = std::min<uint32_t>(finger->currentSubtemplatesNum, VX_MAX_SUBTEMPLATES);
  for (uint32_t j = c + 1u; j < N; ++j) {
    ST_SubTemplate& sj = subs[j];
    // A later slot that had c as its root first becomes its own root, since c's content has
    // changed.
    if (sj.refIndex == c) sj.refIndex = static_cast<uint16_t>(j);
    const uint8_t flag = VxGet2BitFlag(flags, static_cast<uint8_t>(j));
    if (flag != 2 && flag != 3) continue;
    ST_HMatrix intoNewcomer{};
    // Only strongly linked later slots are relinked: their pose into the newcomer is the inverse
    // of the sample's pose into them, and they join the newcomer's group directly or through its
    // own refPose.
    VxInverseHMatrix(&intoNewcomer, poses[j]);
    VxPackPose(&intoNewcomer, &sj.relPoses[c]);
    VxSet2BitFlag(sj.slotCodes, static_cast<uint8_t>(c), flag);
    if (newcomer.refIndex == c) {
      sj.refIndex = c;
      sj.refPose = intoNewcomer;
    } else {
      sj.refIndex = newcomer.refIndex;
      VxComposeHMatrix(&sj.refPose, &intoNewcomer, &newcomer.refPose);
    }
  }
  // Shares are recomputed from c onward, since only slots after c were relinked.
  VxRefreshTemplateIncArea(f, c);
  return 0;
}

void VxRefreshTemplateIncArea(uint16_t f, uint16_t first) {
  if (f >= VX_MAX_FINGERS || gEnrolledTemplate[f] == nullptr) return;
  ST_VeltEnrollTemplate* finger = gEnrolledTemplate[f];
  ST_SubTemplate* subs = finger->subtemplates;
  const uint32_t N = std::min<uint32_t>(finger->currentSubtemplatesNum, VX_MAX_SUBTEMPLATES);
  // The covered pixels of k: those that land on valid pixels of a linked slot j under the pose (k into j).
  Coverage coverage;
  bool made = false;
  // Each non-root slot from first on gets its coverage share anew from how much of it its root,
  // its linked earlier slots and its root's group members cover; roots are skipped and keep their
  // share.
  for (uint32_t k = first; k < N; ++k) {
    ST_SubTemplate& sk = subs[k];
    if (sk.refIndex == k) continue;
    // The working planes are taken only once a slot needs them.
    if (!made) {
      if (!coverage.Make()) {
        VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxTemplateUpdate...pMatchPointFlg == NULL\n");
        return;
      }
      made = true;
    }
    coverage.Reset(&sk);
    // Marks k's pixels that land on valid pixels of slot j under the pose (k into j).
    const auto mark = [&](uint32_t j, const ST_HMatrix& pose) { coverage.Add(&subs[j], &pose, false); };
    uint8_t visited[VX_MAX_SUBTEMPLATES] = {};
    const uint32_t r = sk.refIndex;
    if (r != 255 && r < VX_MAX_SUBTEMPLATES) {
      mark(r, sk.refPose);
      visited[r] = 1;
      for (uint32_t j = 0; j < k; ++j) {
        if (VxGet2BitFlag(sk.slotCodes, static_cast<uint8_t>(j)) != 0 && visited[j] == 0) {
          ST_HMatrix pose{};
          bool known = true;
          // A packed pose of 0 stands for none stored, so a fresh match must reach M(farLevel) and
          // its pose is inverted into k into j.
          if (sk.relPoses[j] == 0) {
            ST_HMatrix jIntoK{};
            known = finger->validFlg == 1 && VxVerifyTwoTemplate(&subs[j], &sk, &jIntoK, 0, 1) >= M(gAlgInfor.farLevel);
            if (known) VxInverseHMatrix(&pose, &jIntoK);
          } else {
            VxUnpackPose(&pose, sk.relPoses[j]);
          }
          if (known) {
            mark(j, pose);
            visited[j] = 1;
          }
        }
        // A group member not linked directly is reached through the root: k into the root, then
        // the inverse of j's pose.
        if (visited[j] == 0 && subs[j].refIndex == r && j != r) {
          ST_HMatrix rootIntoJ{}, kIntoJ{};
          VxInverseHMatrix(&rootIntoJ, &subs[j].refPose);
          VxComposeHMatrix(&kIntoJ, &sk.refPose, &rootIntoJ);
          mark(j, kIntoJ);
          visited[j] = 1;
        }
      }
    }
    sk.coverageShare = VxLinkCoverageGain(VxCountTemplateArea(&sk), coverage.covered());
    // After the loop this holds the share of the last slot refreshed.
    gVeltMachInfo.sampleExtendArea = sk.coverageShare;
  }
}

uint16_t VxGetSubtemplatesNum(uint8_t fingerId) {
  // 0 for an out-of-range id or a missing finger.
  if (fingerId >= VX_MAX_FINGERS || gEnrolledTemplate[fingerId] == nullptr) return 0;
  return gEnrolledTemplate[fingerId]->currentSubtemplatesNum;
}

void VxSetUpdateTemplateThreshold(uint16_t value) { gAlgInfor.updateThreshold = value; }
void VxSetUpdateTemplateAreaThreshold(uint16_t value) { gAlgInfor.updateAreaThreshold = value; }
void VxSetImprovedFrrEn(uint8_t on) { gAlgInfor.improvedFrrEn = on; }
void VxSetImprovedLevel(uint8_t level) { gAlgInfor.improvedLevel = level; }
void VxSetTemplateBuffEn(uint8_t on) { gAlgInfor.templateBuffEn = on; }
void VxSetTemplateExtraBuffEn(uint8_t on) { gAlgInfor.templateExtraEn = on; }

int32_t velt_UpdateTemplate(uint8_t updateEn, uint8_t* fid) {
  static constexpr const char* kGate = "velt_UpdateTemplate";
  if (fid == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s..input error\n", kGate);
    return -1;
  }
  *fid = 255;
  if (!VxLibraryReady(kGate)) return -1;
  const uint32_t start = VxTimingOn() ? VxGetTimeHook() : 0;
  // The update runs when small-area update is enabled, when the input was a template, or when the
  // stored frame's cond value exceeds verifyValidCondScale.
  bool run = gVeltConfigInfo->smallAreaImageUpdateEn == 1 || gVeltTemplateInputFlag != 0;
  if (!run) {
    // Every quality field starts at 255 before VxGetImageQuality writes them.
    FpSensorImageInfo q{255, 255, 255, 255, 255};
    VxGetImageQuality(g_fp_image_buf->g_fpImageBuf, &q);
    run = q.cond > gVeltConfigInfo->verifyValidCondScale;
  }
  int32_t ret = -1;
  if (run) {
    uint32_t out = 255;
    ret = VxTemplateUpdate(updateEn, &out);
    *fid = static_cast<uint8_t>(out);
  } else {
    VX_LOG(VX_LOG_WARN, "veltrix-lib:%s..NO Need Update Template! cond < thr\n", kGate);
  }
  // In fake-finger mode a successful update still reports no updated index.
  if (gVeltConfigInfo->fakeFingerMode == 1 && ret == 0) gVeltUpdateIndex = 255;
  VxLogCostTime(kGate, ".........VxTemplateUpdate", start);
  VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...leave, ret = %d, update_en = %d, fid = %d\n", kGate, ret, updateEn, *fid);
  return ret;
}

int32_t velt_UpdateTemplateBuffer(uint8_t enable) {
  const uint32_t start = VxTimingOn() ? VxGetTimeHook() : 0;
  // A zero enable skips the step and returns 0, though its time is still logged.
  const int32_t ret = enable != 0 ? VxTemplateUpdateEnhance() : 0;
  VxLogCostTime("velt_UpdateTemplateBuffer", "...velt_UpdateTemplateBuffer", start);
  return ret;
}

/*
 * Replaces the library's two-template matcher with a table lookup for as long as a ScriptedMatcher
 * lives. The installed static Call takes no instance, so it reaches the live matcher through
 * gActive. It keys the table on the ids carried in the records' reserved words, records each call
 * and returns the scripted score and pose.
 */
#include "test_support/vx_scripted_matcher.h"

#include <cmath>
#include <random>

#include "state/vx_front_state.h"
#include "match/vx_sub_template.h"
#include "test_support/vx_template_fixture.h"

namespace vxtest {

namespace {
ScriptedMatcher* gActive = nullptr;
}

// The previous matcher is kept so that the destructor can reinstall it.
ScriptedMatcher::ScriptedMatcher() : previous_(VxSetTwoTemplateMatcher(&ScriptedMatcher::Call)) { gActive = this; }

ScriptedMatcher::~ScriptedMatcher() {
  VxSetTwoTemplateMatcher(previous_);
  gActive = nullptr;
}

// A later Set for the same sample, template and mode replaces the earlier entry.
void ScriptedMatcher::Set(uint32_t sample, uint32_t tmpl, int32_t score, const ST_HMatrix& pose, int32_t mode) {
  script_[{sample, tmpl, mode}] = Entry{score, pose};
}

int32_t ScriptedMatcher::Call(const ST_SubTemplate* sample, const ST_SubTemplate* tmpl, ST_HMatrix* pose, uint8_t mode,
                              uint8_t flag) {
  ScriptedMatcher& m = *gActive;
  // Null records, or records without a feature buffer, get -1 and are not recorded.
  if (sample == nullptr || tmpl == nullptr || pose == nullptr || sample->pTemplateFeature == nullptr ||
      tmpl->pTemplateFeature == nullptr) {
    return -1;
  }
  ScriptedCall call{sample->reserved, tmpl->reserved, mode, flag, gMatchCallTag, gAlgFlow, 0};
  // The mode widened to int32_t can never equal kAnyMode, so the entry for this mode wins and the
  // any-mode entry is only the fallback.
  auto it = m.script_.find({call.sample, call.tmpl, static_cast<int32_t>(mode)});
  if (it == m.script_.end()) it = m.script_.find({call.sample, call.tmpl, kAnyMode});
  if (it != m.script_.end()) {
    call.score = it->second.score;
    *pose = it->second.pose;
  }
  m.calls.push_back(call);
  if (m.onCall) m.onCall(call);
  return call.score;
}

ST_HMatrix RigidPose(float angle, float dx, float dy) {
  const float c = std::cos(angle), s = std::sin(angle);
  return ST_HMatrix{{c, -s, dx, s, c, dy, 0.0f, 0.0f, 1.0f}, angle};
}

void TagSubTemplate(ST_SubTemplate* sub, uint32_t id, uint32_t features, uint32_t seed) {
  // The id is mixed into the seed, so records with the same seed but different ids get different
  // keypoints.
  std::mt19937 rng(seed * 7919u + id);
  FillSubTemplate(sub, rng, true, static_cast<int32_t>(features));
  sub->reserved = id;
  sub->refIndex = 0;
  sub->refPose = ST_HMatrix{};
  for (uint32_t& p : sub->relPoses) p = 0;
  for (uint8_t& c : sub->slotCodes) c = 0;
  sub->coverageShare = 0;
  for (uint8_t& m : sub->updateMarks) m = 0;
}

TaggedSubTemplate::TaggedSubTemplate(uint32_t id, uint32_t features, uint32_t seed) : sub_(VxCreateSubTemplate()) {
  if (sub_ != nullptr) TagSubTemplate(sub_, id, features, seed);
}

TaggedSubTemplate::~TaggedSubTemplate() { VxDestroySubTemplate(sub_); }

}  // namespace vxtest

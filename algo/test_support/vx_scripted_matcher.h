// A scripted two-template matcher for tests of the front end's callers of VxVerifyTwoTemplate.
//
//   vxtest::ScriptedMatcher  installs itself through VxSetTwoTemplateMatcher while it lives. Test
//                            sub-templates carry an id in their `reserved` word (copies keep it);
//                            Set(sample id, template id, score, pose) scripts one direction of a
//                            pair (optionally one matcher mode only). Unscripted pairs score 0
//                            with the pose untouched. Every call is recorded with the current
//                            call tag and flow code; OnCall runs after each, with the score.
//   vxtest::TaggedSubTemplate  a sub-template of the configured size with `features` seeded
//                            keypoints and the given id; freed when it goes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "state/vx_template.h"
#include "match/vx_verify_two_template.h"

namespace vxtest {

struct ScriptedCall {
  uint32_t sample, tmpl;
  uint8_t mode, flag, tag;
  uint32_t flow;
  int32_t score;
};

class ScriptedMatcher {
 public:
  static constexpr int32_t kAnyMode = -1;
  ScriptedMatcher();
  ~ScriptedMatcher();
  ScriptedMatcher(const ScriptedMatcher&) = delete;
  ScriptedMatcher& operator=(const ScriptedMatcher&) = delete;

  void Set(uint32_t sample, uint32_t tmpl, int32_t score, const ST_HMatrix& pose = kVxIdentityPose,
           int32_t mode = kAnyMode);
  std::vector<ScriptedCall> calls;
  std::function<void(const ScriptedCall&)> onCall;

 private:
  static int32_t Call(const ST_SubTemplate*, const ST_SubTemplate*, ST_HMatrix*, uint8_t, uint8_t);
  struct Entry {
    int32_t score;
    ST_HMatrix pose;
  };
  std::map<std::tuple<uint32_t, uint32_t, int32_t>, Entry> script_;
  VxTwoTemplateMatcher previous_;
};

// A pose: rotation by angle (radians) then the shift (dx, dy).
ST_HMatrix RigidPose(float angle, float dx, float dy);

class TaggedSubTemplate {
 public:
  TaggedSubTemplate(uint32_t id, uint32_t features = 12, uint32_t seed = 1);
  ~TaggedSubTemplate();
  TaggedSubTemplate(const TaggedSubTemplate&) = delete;
  TaggedSubTemplate& operator=(const TaggedSubTemplate&) = delete;
  ST_SubTemplate* get() { return sub_; }
  ST_SubTemplate* operator->() { return sub_; }

 private:
  ST_SubTemplate* sub_;
};

// Fills a record already initialised (a store slot, for example) the same way, with the id.
void TagSubTemplate(ST_SubTemplate* sub, uint32_t id, uint32_t features = 12, uint32_t seed = 1);

}  // namespace vxtest

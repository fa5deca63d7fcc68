#include "front/vx_front_matcher.h"

#include "match/vx_template_extract.h"
#include "match/vx_verify_by_template.h"

namespace {

constexpr VxFrontMatcherCalls kLibraryCalls{VxGetTemplate, VxVerifyByTemplate};
VxFrontMatcherCalls gCalls = kLibraryCalls;

}  // namespace

const VxFrontMatcherCalls& VxFrontMatcher() { return gCalls; }

#ifdef VX_TEST_HOOKS
#include "front/vx_front_test_hooks.h"

VxFrontMatcherCalls VxTestSetFrontMatcher(const VxFrontMatcherCalls& calls) {
  const VxFrontMatcherCalls before = gCalls;
  gCalls.getTemplate = calls.getTemplate != nullptr ? calls.getTemplate : kLibraryCalls.getTemplate;
  gCalls.verifyByTemplate = calls.verifyByTemplate != nullptr ? calls.verifyByTemplate : kLibraryCalls.verifyByTemplate;
  return before;
}
#endif

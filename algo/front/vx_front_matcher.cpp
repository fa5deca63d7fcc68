/*
 * Keeps the one table of extraction, identification and abnormal-frame calls that VxFrontMatcher
 * hands out, starting from the library's own functions; in VX_TEST_HOOKS builds
 * VxTestSetFrontMatcher swaps members, and a null member restores the library's call.
 */
#include "front/vx_front_matcher.h"

#include "match/vx_template_extract.h"
#include "match/vx_verify_by_template.h"
#include "quality/vx_frame_checks.h"

namespace {

constexpr VxFrontMatcherCalls kLibraryCalls{VxGetTemplate, VxVerifyByTemplate, VxCalcVerticalDeviation};
VxFrontMatcherCalls gCalls = kLibraryCalls;

}  // namespace

const VxFrontMatcherCalls& VxFrontMatcher() { return gCalls; }

#ifdef VX_TEST_HOOKS
#include "front/vx_front_test_hooks.h"

VxFrontMatcherCalls VxTestSetFrontMatcher(const VxFrontMatcherCalls& calls) {
  // The prior table is returned so a test can put it back afterwards.
  const VxFrontMatcherCalls before = gCalls;
  gCalls.getTemplate = calls.getTemplate != nullptr ? calls.getTemplate : kLibraryCalls.getTemplate;
  gCalls.verifyByTemplate = calls.verifyByTemplate != nullptr ? calls.verifyByTemplate : kLibraryCalls.verifyByTemplate;
  gCalls.calcVerticalDeviation =
      calls.calcVerticalDeviation != nullptr ? calls.calcVerticalDeviation : kLibraryCalls.calcVerticalDeviation;
  return before;
}
#endif

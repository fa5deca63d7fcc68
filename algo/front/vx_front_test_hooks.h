// Hooks for the front end's tests, compiled into the library only in builds with the tests
// (VX_TEST_HOOKS); production code never calls them.
#pragma once

#include "front/vx_front_matcher.h"

// Installs the calls the entry points make in place of extraction and identification; a null
// member puts that call back to the library's own. Returns the table in force before.
VxFrontMatcherCalls VxTestSetFrontMatcher(const VxFrontMatcherCalls& calls);

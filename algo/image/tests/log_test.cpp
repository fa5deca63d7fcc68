// Routing of the library log line: mode x level x callback.
#include <set>
#include <string>
#include <vector>

#include "test_support/vx_test.h"

namespace log_test {

namespace {

// One statement of each level, each with arguments of several kinds.
void EmitAllLevels() {
  // Levels 2 through 6 are emitted in ascending order, so both the callback list and the captured
  // stdout come out sorted by level, the same order in which the tests walk a std::set of expected
  // levels.
  for (int32_t level = 2; level <= 6; ++level)
    VX_LOG(level, "veltrix-lib:%s...L%d %05d %.2f\n", "Emit", level, 42, 0.5);
}

// The exact rendering of each EmitAllLevels statement: "%05d" of 42 gives "00042" and "%.2f" of
// 0.5 gives "0.50", so level 4 reads "veltrix-lib:Emit...L4 00042 0.50\n".
std::string Expected(int32_t level) { return "veltrix-lib:Emit...L" + std::to_string(level) + " 00042 0.50\n"; }

// One configuration of mode, level and callback, with the statement levels expected to reach the
// callback and stdout.
struct RouteCase {
  const char* name;
  uint8_t mode;
  int32_t level;
  bool callback;
  std::set<int32_t> toCallback;
  std::set<int32_t> toStdout;
};

// Every level EmitAllLevels produces.
const std::set<int32_t> kAll = {2, 3, 4, 5, 6};

// Mode 2 sends a statement to the callback only when its level is strictly above the set level,
// e.g. set level 5 lets only 6 through. Mode 1 prints every level to stdout whatever the level or
// callback. Modes 0, 3 and 255 route nothing.
const RouteCase kRoutes[] = {
    {"load state: mode 0, level 3", 0, 3, true, {}, {}},
    {"mode 0 at level 0", 0, 0, true, {}, {}},
    {"mode 1 prints level 2 at level 6", 1, 6, true, {}, kAll},
    {"mode 1 without callback", 1, 255, false, {}, kAll},
    {"mode 2 at the load level 3", 2, 3, true, {4, 5, 6}, {}},
    {"mode 2 at level 5", 2, 5, true, {6}, {}},
    {"mode 2 at level 1", 2, 1, true, kAll, {}},
    {"mode 2 at level 0", 2, 0, true, kAll, {}},
    {"mode 2 below zero, signed compare", 2, -1, true, kAll, {}},
    {"mode 2 at level 6", 2, 6, true, {}, {}},
    {"mode 2 at level 255", 2, 255, true, {}, {}},
    {"mode 2 without callback", 2, 0, false, {}, {}},
    {"mode 3", 3, 0, true, {}, {}},
    {"mode 255", 255, 0, true, {}, {}},
};

class LogRoutingTest : public vxtest::AlgoTest {};

TEST_F(LogRoutingTest, ModeLevelAndCallbackDecideWhereEachStatementGoes) {
  for (const RouteCase& route : kRoutes) {
    SCOPED_TRACE(route.name);
    // log_ is shared by all rows of the table, so it is emptied before each one.
    log_.Clear();
    VxSetLogMode(route.mode);
    VxSetLogLevel(route.level);
    VxSetLogCallback(route.callback ? &vxtest::LogCapture::Callback : nullptr);
    const std::string out = vxtest::CaptureStdout(EmitAllLevels);

    std::vector<std::string> wantCallback;
    for (int32_t level : route.toCallback) wantCallback.push_back(Expected(level));
    EXPECT_EQ(log_.texts(), wantCallback);
    std::string wantOut;
    for (int32_t level : route.toStdout) wantOut += Expected(level);
    EXPECT_EQ(out, wantOut);
  }
}

// The callback receives the caller's format string untouched alongside the rendered text, and no
// newline is added when the format has none.
TEST_F(LogRoutingTest, CallbackReceivesTheCallersFormatUnformatted) {
  VX_LOG(6, "veltrix-lib:%s[%05d]...%s\n", "Layer", 17, "bad shape");
  VX_LOG(4, "no arguments, no newline");
  ASSERT_EQ(log_.entries().size(), 2u);
  EXPECT_EQ(log_.entries()[0].format, "veltrix-lib:%s[%05d]...%s\n");
  EXPECT_EQ(log_.entries()[0].text, "veltrix-lib:Layer[00017]...bad shape\n");
  EXPECT_EQ(log_.entries()[1].format, "no arguments, no newline");
  EXPECT_EQ(log_.entries()[1].text, "no arguments, no newline");
}

// Level 6 filters out a level-6 statement, and mode 0 filters everything; any evaluation of
// count() would raise evaluated, so zero shows the arguments were skipped.
TEST_F(LogRoutingTest, DisabledStatementDoesNotEvaluateItsArguments) {
  int evaluated = 0;
  auto count = [&] { return ++evaluated; };
  VxSetLogLevel(6);
  VX_LOG(6, "%d\n", count());
  VxSetLogMode(0);
  VX_LOG(6, "%d\n", count());
  EXPECT_EQ(evaluated, 0);
  EXPECT_TRUE(log_.entries().empty());
}

}  // namespace

}  // namespace log_test

// The real library on a processor without an instruction set its build assumes (the library's start-up check
// made to answer so): the bridge's configuration is refused, and the library's own reason reaches the event log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/vx_isa.h"
#include "image/vx_test_hooks.h"
#include "platform/testing.h"
#include "tests/real_library_road.h"

namespace library_refusal_test {

namespace {

class LibraryRefusalTest : public hmtest::RealLibraryRoadTest {
 protected:
  void TearDown() override {
    VxTestForceProcessorLacks(0);
    hmtest::RealLibraryRoadTest::TearDown();
  }
};

TEST_F(LibraryRefusalTest, AProcessorWithoutWhatTheBuildAssumesIsRefusedWithTheLibrarysReason) {
  if ((vx_detail::kBuildIsa & vx_detail::kBuildPopcnt) == 0) GTEST_SKIP() << "this build assumes no POPCNT";
  plat::EventLogCapture events;
  VxTestForceProcessorLacks(vx_detail::kBuildPopcnt);
  EXPECT_EQ(Configure(96, 96), kAlgoInitRefused);
  const auto records = events.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].source, "veltFp");
  EXPECT_EQ(records[0].type, EVENTLOG_ERROR_TYPE);
  EXPECT_EQ(records[0].strings, std::vector<std::string>{"the algorithm library did not start: the processor lacks "
                                                         "POPCNT, which this build of the library needs"});
  // The same bridge starts on a processor that has it, and says nothing to the event log.
  VxTestForceProcessorLacks(0);
  events.clear();
  EXPECT_EQ(Configure(96, 96), 0);
  EXPECT_TRUE(events.records().empty());
}

}  // namespace

}  // namespace library_refusal_test

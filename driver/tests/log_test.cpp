// Driver logging: levels, descriptors, line format, cuts, registration and the stopwatch.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing.h"
#include "src/kq_drv_log.h"
#include "src/kq_drv_state.h"

namespace log_test {

namespace {

// The text of an event's one data item, checked to be UTF-16 with exactly one terminating zero.
std::string eventText(const plat::EtwEvent& event) {
  // On a count other than one, the function returns empty text after the failed check, so the
  // caller's comparison fails instead of reading past the item list.
  EXPECT_EQ(event.data.size(), 1u);
  if (event.data.size() != 1) return {};
  const std::vector<uint8_t>& item = event.data[0];
  EXPECT_EQ(item.size() % 2, 0u);
  // The byte count is halved to get UTF-16 units, so an odd byte count loses its last byte, which
  // the check above has already reported.
  std::u16string units(item.size() / 2, u'\0');
  std::memcpy(units.data(), item.data(), units.size() * 2);
  EXPECT_TRUE(!units.empty() && units.back() == u'\0') << "item is not terminated";
  // The first zero must be the last unit: any zero inside the text, or a second terminator, would
  // come first and fail this check.
  EXPECT_EQ(units.find(u'\0'), units.size() - 1) << "item size is not the text plus one terminator";
  return plat::EtwItemText(item);
}

class DriverLogTest : public ::testing::Test {
 protected:
  // The state is reset before registering so each test starts from a fresh driver. The virtual
  // tick starts at 5000 ms, which the stopwatch test reads back. The fixed local time gives every
  // stamp in these tests the time 13:05:09.042.
  void SetUp() override {
    kq_driver_state_reset();
    plat::clock::useVirtual(5000);
    plat::clock::setLocalTime(SYSTEMTIME{2024, 5, 5, 17, 13, 5, 9, 42});
    kq_event_register();
    // Captures are cleared after registering, so any lines written by registration are not counted
    // by the tests.
    debug_.clear();
    etw_.clear();
  }
  // The register result is restored because the failed-registration test sets it to an error.
  // Otherwise that error would carry into later tests.
  void TearDown() override {
    kq_event_unregister();
    plat::SetEventRegisterResult(ERROR_SUCCESS);
    plat::clock::useReal();
  }

  plat::DebugCapture debug_;
  plat::EtwCapture etw_;
};

enum class Routine { Log, LogAll };

// A row of the level table: which routine, the level passed, whether the debugger gets the line,
// and the events expected in their order.
struct LevelCase {
  Routine routine;
  uint8_t level;
  bool debugger;
  std::vector<std::pair<USHORT, UCHAR>> events;  // (id, ETW level) in order
};

TEST_F(DriverLogTest, LevelTableDecidesDebuggerLineAndEvents) {
  // Levels 0 and 1 write nothing. DriverLog writes event 105 at levels 2, 4 and 5 but none at 3.
  // DriverLogAll writes no event at 2, and from 3 up it writes 106 then 105, with the same ETW
  // level for both.
  const LevelCase cases[] = {
      {Routine::Log, 0, false, {}},
      {Routine::Log, 1, false, {}},
      {Routine::Log, 2, true, {{105, 4}}},
      {Routine::Log, 3, true, {}},
      {Routine::Log, 4, true, {{105, 3}}},
      {Routine::Log, 5, true, {{105, 2}}},
      {Routine::LogAll, 0, false, {}},
      {Routine::LogAll, 1, false, {}},
      {Routine::LogAll, 2, true, {}},
      {Routine::LogAll, 3, true, {{106, 4}, {105, 4}}},
      {Routine::LogAll, 4, true, {{106, 3}, {105, 3}}},
      {Routine::LogAll, 5, true, {{106, 2}, {105, 2}}},
  };
  for (const LevelCase& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.routine == Routine::Log ? "DriverLog" : "DriverLogAll") << " level "
                                    << int(c.level));
    // Both captures are cleared per row, so each row checks only its own call.
    debug_.clear();
    etw_.clear();
    if (c.routine == Routine::Log) {
      DriverLog(c.level, KQ_DRV_TASK, "[Driver] I line %d", 7);
    } else {
      DriverLogAll(c.level, KQ_DRV_TASK, "[Driver] I line %d", 7);
    }
    EXPECT_EQ(debug_.lines(), c.debugger ? std::vector<std::string>{"[Driver] I line 7"} : std::vector<std::string>{});
    const auto events = etw_.events();
    ASSERT_EQ(events.size(), c.events.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
      const EVENT_DESCRIPTOR& d = events[i].descriptor;
      EXPECT_EQ(d.Id, c.events[i].first);
      EXPECT_EQ(d.Level, c.events[i].second);
      EXPECT_EQ(d.Task, KQ_DRV_TASK);
      EXPECT_EQ(d.Version, 0);
      EXPECT_EQ(d.Opcode, 0);
      // Channel and keyword follow only from the event id: 105 gets 16 and the top bit, and 106
      // gets 9 and the bit below it.
      EXPECT_EQ(d.Channel, d.Id == 105 ? 16 : 9);
      EXPECT_EQ(d.Keyword, d.Id == 105 ? 0x8000000000000000ULL : 0x4000000000000000ULL);
      EXPECT_TRUE(events[i].provider == KQ_DRV_PROVIDER_GUID);
      EXPECT_EQ(eventText(events[i]), "05.17 13:05:09.042 [Driver] I line 7\n");
    }
  }
}

TEST_F(DriverLogTest, EventCarriesTheCallersTaskAndTheStampMovesWithTheClock) {
  // Advancing 61001 ms moves 09.042 s to 70.043 s, which is one minute and 10.043 s, so the stamp
  // reads 13:06:10.043.
  plat::clock::advance(61001);  // 13:06:10.043
  DriverLog(4, 9, "[Driver] W late");
  const auto events = etw_.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].descriptor.Task, 9);
  EXPECT_EQ(eventText(events[0]), "05.17 13:06:10.043 [Driver] W late\n");
}

TEST_F(DriverLogTest, LongMessageIsCutForTheDebuggerAndForTheStampedLine) {
  // The message is 11 characters of prefix plus 1989 'x', 2000 in all, well over both limits.
  const std::string message = "[Driver] E " + std::string(2000 - 11, 'x');
  DriverLogAll(5, KQ_DRV_TASK, "%s", message.c_str());
  const auto lines = debug_.lines();
  ASSERT_EQ(lines.size(), 1u);
  // The debugger line keeps only the first 1023 characters.
  EXPECT_EQ(lines[0], message.substr(0, 1023));

  const auto events = etw_.events();
  ASSERT_EQ(events.size(), 2u);
  const std::string stamp = "05.17 13:05:09.042 ";
  // The stamp takes 19 characters and the line feed 1, so 1023 - 19 - 1 = 1003 message characters
  // remain.
  const std::string expected = stamp + message.substr(0, 1023 - stamp.size() - 1) + "\n";
  ASSERT_EQ(expected.size(), 1023u);  // with its terminator, the whole 1024-byte line buffer
  for (const auto& event : events) {
    EXPECT_EQ(eventText(event), expected);
    // The 1023 characters plus one terminator make 1024 UTF-16 units, which is 2048 bytes.
    EXPECT_EQ(event.data[0].size(), 1024u * 2);
  }
}

TEST_F(DriverLogTest, MessageThatFitsKeepsItsWholeTextAndTheLineFeed) {
  // 1003 characters of message: stamp (19) + message + line feed = 1023, nothing cut.
  const std::string message = "[Driver] I " + std::string(1003 - 11, 'y');
  DriverLog(2, KQ_DRV_TASK, "%s", message.c_str());
  const auto events = etw_.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(eventText(events[0]), "05.17 13:05:09.042 " + message + "\n");
}

TEST_F(DriverLogTest, LineIsConvertedFromTheAnsiCodePage) {
  plat::SetAnsiCodePage(936);
  DriverLog(2, KQ_DRV_TASK, "[Driver] I name \xC4\xE3\xBA\xC3");  // two GBK characters
  const auto events = etw_.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(eventText(events[0]), "05.17 13:05:09.042 [Driver] I name \xE4\xBD\xA0\xE5\xA5\xBD\n");
  EXPECT_EQ(events[0].data[0].size(), (19u + 18u + 1u + 1u) * 2);  // stamp, text, line feed, terminator
}

TEST_F(DriverLogTest, FailedRegistrationIsLoggedAndLinesStillReachTheDebugger) {
  // Unregister first so the next register call runs again under the failing result, and clear the
  // capture so only its error line is counted.
  kq_event_unregister();
  plat::SetEventRegisterResult(ERROR_INVALID_PARAMETER);
  debug_.clear();
  kq_event_register();
  const auto lines = debug_.lines();
  ASSERT_EQ(lines.size(), 1u);
  // The line number is matched with \d+, so editing the driver source does not break the test.
  EXPECT_TRUE(std::regex_match(
      lines[0],
      std::regex(R"(\[Driver\] E error at kq_event_register\[kq_drv_log\.cpp:\d+\]: EventRegister error 0x57)")))
      << lines[0];
  DriverLogAll(5, KQ_DRV_TASK, "[Driver] E after");
  EXPECT_EQ(debug_.lines().back(), "[Driver] E after");
  EXPECT_TRUE(etw_.events().empty());
  kq_event_unregister();  // nothing registered: nothing to do
}

TEST_F(DriverLogTest, UnregisteredDriverWritesNoEvents) {
  kq_event_unregister();
  DriverLog(5, KQ_DRV_TASK, "[Driver] E nowhere");
  // Without registration, the level 5 line still reaches the debugger.
  EXPECT_EQ(debug_.lines().size(), 1u);
  EXPECT_TRUE(etw_.events().empty());
}

TEST_F(DriverLogTest, ErrorMacroNamesFunctionFileAndLine) {
  // The macro writes the function name it is given, the file it is used in (here log_test.cpp) and
  // a line number.
  KQ_DRV_ERR("CBiometricDevice::kq_sc_GetSCUID", "'%s'.", "kq_sc_ReadData fail.");
  const auto lines = debug_.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(std::regex_match(
      lines[0],
      std::regex(
          R"(\[Driver\] E error at CBiometricDevice::kq_sc_GetSCUID\[log_test\.cpp:\d+\]: 'kq_sc_ReadData fail\.'\.)")))
      << lines[0];
}

TEST_F(DriverLogTest, LinesOfConcurrentThreadsNeverMix) {
  constexpr int kLines = 200;
  auto writer = [](char tag) {
    const std::string body(300, tag);
    for (int i = 0; i < kLines; ++i) DriverLogAll(4, KQ_DRV_TASK, "[Driver] W %s %d", body.c_str(), i);
  };
  std::thread a(writer, 'a');
  std::thread b(writer, 'b');
  a.join();
  b.join();
  // Every line must hold 300 copies of a single tag. A line that interleaved both threads would
  // fail this match.
  const std::regex line(R"(\[Driver\] W (a{300}|b{300}) \d+)");
  const auto lines = debug_.lines();
  ASSERT_EQ(lines.size(), 2u * kLines);
  for (const auto& l : lines) EXPECT_TRUE(std::regex_match(l, line));
  const auto events = etw_.events();
  // Each level 4 DriverLogAll writes two events: 2 threads × 200 lines × 2 = 800.
  ASSERT_EQ(events.size(), 4u * kLines);
  // Pairs are checked at even offsets, so another thread's event landing between a 106 and its 105
  // would fail.
  for (std::size_t i = 0; i < events.size(); i += 2) {
    // 106 and 105 of one line follow each other with the same text.
    EXPECT_EQ(events[i].descriptor.Id, 106);
    EXPECT_EQ(events[i + 1].descriptor.Id, 105);
    const std::string text = eventText(events[i]);
    EXPECT_EQ(text, eventText(events[i + 1]));
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(05\.17 13:05:09\.042 \[Driver\] W (a{300}|b{300}) \d+\n)")));
  }
}

TEST_F(DriverLogTest, StopwatchReadsMillisecondsSinceItsStart) {
  // Reading a stopwatch that was never started counts from tick 0, so it returns the whole 5000.
  EXPECT_EQ(kq_stopwatch(1), 5000u);  // never started: since tick 0
  EXPECT_EQ(kq_stopwatch(0), 5000u);  // start returns the tick count
  plat::clock::advance(1234);
  EXPECT_EQ(kq_stopwatch(1), 1234u);
  // An argument of 7 reads the elapsed time just as 1 does.
  EXPECT_EQ(kq_stopwatch(7), 1234u);
}

TEST_F(DriverLogTest, VersionInitFillsTheThreeSlots) {
  // Filling with 'z' leaves no zero bytes, so any slot that was not written and terminated fails
  // its STREQ.
  std::memset(&g_versionInfo, 'z', sizeof g_versionInfo);
  __kq_version_init__(nullptr);
  EXPECT_STREQ(g_versionInfo.driverVersion, "3.95.6501.6448");
  EXPECT_STREQ(g_versionInfo.reserved, "unknown");
  EXPECT_STREQ(g_versionInfo.mcuVersion, "unknown");
  EXPECT_TRUE(debug_.lines().empty());  // its enter and leave lines are verbose
}

}  // namespace

}  // namespace log_test

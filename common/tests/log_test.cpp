// Adapter logging: the debugger output and the ETW events of both entry points.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/kq_log.h"
#include "platform/testing.h"
#include "tests/test_support.h"

namespace log_test {

namespace {

using plat::EtwEvent;

enum class Entry { Log, Event };

// Passing the text through "%s" keeps a row's text from being read as a format string.
void logAt(Entry entry, uint8_t level, uint16_t task, const char* text) {
  if (entry == Entry::Log) {
    AdapterLog(level, task, "%s", text);
  } else {
    AdapterLogEvent(level, task, "%s", text);
  }
}

// The UTF-16 units of a data item, checked to end with exactly one terminating zero.
std::u16string itemUnits(const std::vector<uint8_t>& item) {
  // An odd byte count would mean a torn UTF-16 item, and the copy below would then drop the last
  // byte.
  EXPECT_EQ(item.size() % 2, 0u);
  std::u16string units(item.size() / 2, u'\0');
  std::memcpy(units.data(), item.data(), units.size() * 2);
  EXPECT_FALSE(units.empty());
  if (!units.empty()) {
    EXPECT_EQ(units.back(), u'\0') << "payload is not terminated";
    // Popping the last unit and then finding no other zero shows the item holds exactly the text
    // plus one terminator; a doubled terminator or an embedded zero fails here.
    units.pop_back();
    EXPECT_EQ(units.find(u'\0'), std::u16string::npos) << "payload size is not units + 1";
  }
  return units;
}

std::string eventText(const EtwEvent& event) {
  EXPECT_EQ(event.data.size(), 1u);
  if (event.data.size() != 1) return {};
  // Called only for its terminator checks, and its result is discarded; the returned text comes
  // from plat::EtwItemText.
  itemUnits(event.data[0]);
  return plat::EtwItemText(event.data[0]);
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::clock::useVirtual(1000);
    // The hour, minute, second and millisecond fields set here give the stamp 13:05:09.042 that
    // the expected events start with.
    plat::clock::setLocalTime(SYSTEMTIME{2024, 5, 3, 17, 13, 5, 9, 42});
    // Unregistering and then registering gives every test a fresh provider registration, whatever
    // state an earlier test left behind.
    kq_event_unregister();
    kq_event_register();
  }
  void TearDown() override {
    // Restoring ERROR_SUCCESS stops a test that forced a failed registration from breaking the
    // next test's SetUp.
    kq_event_unregister();
    plat::SetEventRegisterResult(ERROR_SUCCESS);
    plat::clock::useReal();
  }

  // Holds the debugger lines and ETW events produced during a test; table-driven tests call
  // clear() before each row.
  plat::DebugCapture debug_;
  plat::EtwCapture etw_;
};

TEST_F(LogTest, LevelsBelowTwoProduceNothing) {
  for (Entry entry : {Entry::Log, Entry::Event}) {
    // Levels 0 and 1 are dropped by both entry points, with no debugger line and no event.
    for (uint8_t level : {0, 1}) logAt(entry, level, 2, "dropped");
  }
  EXPECT_TRUE(debug_.lines().empty());
  EXPECT_TRUE(etw_.events().empty());
}

TEST_F(LogTest, DroppedLevelsDoNotTakeTheLock) {
  // held tells the main thread that the holder thread owns the log lock, and release lets the
  // holder give it up.
  std::promise<void> held;
  std::promise<void> release;
  std::thread holder([&] {
    g_kq_log_lock.enter();
    held.set_value();
    release.get_future().wait();
    g_kq_log_lock.leave();
  });
  held.get_future().wait();
  // If a dropped level still entered the lock, this call would block until release is set, and
  // that only happens after the 10 second wait below.
  auto done = std::async(std::launch::async, [] {
    AdapterLog(1, 2, "dropped");
    AdapterLogEvent(0, 2, "dropped");
  });
  EXPECT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "a dropped level waited for the log lock";
  // Released after the check so the holder can leave the lock and join; done.wait() then ends the
  // async call in either outcome.
  release.set_value();
  holder.join();
  done.wait();
}

TEST_F(LogTest, LevelMapsAndDescriptors) {
  struct Row {
    Entry entry;
    uint8_t level;
    int etwLevel;  // -1: no event
  };
  // Both entry points map 4 to ETW level 3 and 5 to ETW level 2. For 2 and 3 they differ:
  // AdapterLog turns 2 into ETW level 4 and emits nothing for 3, and AdapterLogEvent does the
  // reverse. Levels 6 and above reach the debugger but never ETW.
  const Row rows[] = {
      {Entry::Log, 2, 4},   {Entry::Log, 3, -1},   {Entry::Log, 4, 3},    {Entry::Log, 5, 2},
      {Entry::Log, 6, -1},  {Entry::Log, 255, -1}, {Entry::Event, 2, -1}, {Entry::Event, 3, 4},
      {Entry::Event, 4, 3}, {Entry::Event, 5, 2},  {Entry::Event, 6, -1}, {Entry::Event, 200, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << (row.entry == Entry::Log ? "AdapterLog" : "AdapterLogEvent") << " level "
                                      << int(row.level));
    debug_.clear();
    etw_.clear();
    logAt(row.entry, row.level, 12, "[[storage] I a line");
    // Every row at level 2 or above writes the unstamped text to the debugger, even the rows that
    // produce no event.
    EXPECT_EQ(debug_.lines(), std::vector<std::string>{"[[storage] I a line"});
    const auto events = etw_.events();
    if (row.etwLevel < 0) {
      EXPECT_TRUE(events.empty());
      continue;
    }
    ASSERT_EQ(events.size(), 1u);
    const EVENT_DESCRIPTOR& d = events[0].descriptor;
    const bool log = row.entry == Entry::Log;
    EXPECT_TRUE(events[0].provider == KQ_PROVIDER_GUID);
    // The descriptor tells the two entry points apart. AdapterLog uses Id 105, channel 16 and the
    // top keyword bit, while AdapterLogEvent uses Id 106, channel 9 and the next bit down. Task is
    // the caller's argument in both.
    EXPECT_EQ(d.Id, log ? 105 : 106);
    EXPECT_EQ(d.Version, 0);
    EXPECT_EQ(d.Channel, log ? 16 : 9);
    EXPECT_EQ(d.Opcode, 0);
    EXPECT_EQ(d.Keyword, log ? 0x8000000000000000ULL : 0x4000000000000000ULL);
    EXPECT_EQ(d.Level, row.etwLevel);
    EXPECT_EQ(d.Task, 12);
    // The event text is the debugger text with the local time stamp in front and a newline at the
    // end.
    EXPECT_EQ(eventText(events[0]), "13:05:09.042 [[storage] I a line\n");
  }
}

TEST_F(LogTest, ProviderGuid) {
  // Pins the provider GUID field by field, so any change to KQ_PROVIDER_GUID fails here.
  const GUID expected = {0x771DC80D, 0xCC87, 0x462F, {0xAB, 0x19, 0x5D, 0xE0, 0xBF, 0xB1, 0x4C, 0x38}};
  EXPECT_TRUE(KQ_PROVIDER_GUID == expected);
}

TEST_F(LogTest, LocalTimeStampMovesWithTheClockAndTaskIsTheCallers) {
  AdapterLog(2, 8, "[[%s] I first %d", "securesensor", 1);
  // Adding 10,800,000 ms to 13:05:09.042 gives 16:05:09.042. Adding 61,000 ms gives 16:06:10.042,
  // and the last 958 ms reach 16:06:11.000.
  plat::clock::advance(3 * 3600 * 1000 + 61 * 1000 + 958);  // 16:06:11.000
  AdapterLogEvent(3, 2, "[[%s] I second", "secureengine");
  const auto events = etw_.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(eventText(events[0]), "13:05:09.042 [[securesensor] I first 1\n");
  EXPECT_EQ(events[0].descriptor.Task, 8);
  EXPECT_EQ(eventText(events[1]), "16:06:11.000 [[secureengine] I second\n");
  EXPECT_EQ(events[1].descriptor.Task, 2);
  // Debugger lines carry no stamp and keep the order of the calls.
  EXPECT_EQ(debug_.lines(), (std::vector<std::string>{"[[securesensor] I first 1", "[[secureengine] I second"}));
}

TEST_F(LogTest, PayloadIsUtf16WithTerminatorCounted) {
  AdapterLog(2, 4, "abc");
  const auto events = etw_.events();
  ASSERT_EQ(events.size(), 1u);
  ASSERT_EQ(events[0].data.size(), 1u);
  // "13:05:09.042 abc\n" is 17 units; the size counts the terminator too.
  EXPECT_EQ(events[0].data[0].size(), (17u + 1u) * 2u);
  // itemUnits strips the terminator, so the text is compared without it; the byte size above is
  // (17 + 1) × 2 = 36.
  EXPECT_EQ(itemUnits(events[0].data[0]), u"13:05:09.042 abc\n");
}

TEST_F(LogTest, AnsiTextIsConvertedFromCodePage936) {
  // "段为空!" in code page 936.
  AdapterLog(2, 4, "%s", "\xb6\xce\xce\xaa\xbf\xd5!");
  const auto events = etw_.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(itemUnits(events[0].data[0]), u"13:05:09.042 \u6BB5\u4E3A\u7A7A!\n");
  // The size is 13 stamp units, 4 units for the three converted characters and '!', 1 for the
  // newline and 1 for the terminator, times 2 bytes, which gives 38.
  EXPECT_EQ(events[0].data[0].size(), (13u + 4u + 1u + 1u) * 2u);
}

TEST_F(LogTest, LongMessagesAreCut) {
  struct Row {
    size_t length;
    size_t debugLength;  // 1022 at most
    size_t eventLength;  // message part of the stamped line: 1009 at most
  };
  // The debugger keeps at most 1022 characters. The event keeps at most 1009 message characters,
  // so the stamped line of 13 + 1009 + 1 = 1023 units plus the terminator fills 1024. The rows sit
  // on both sides of each limit.
  const Row rows[] = {
      {2000, 1022, 1009}, {1023, 1022, 1009}, {1022, 1022, 1009},
      {1010, 1010, 1009}, {1009, 1009, 1009}, {1008, 1008, 1008},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.length);
    debug_.clear();
    etw_.clear();
    std::string message;
    // The cycling letters make any shift or lost character in the cut text show up in the compare.
    for (size_t i = 0; i < row.length; ++i) message += static_cast<char>('a' + i % 26);
    AdapterLog(4, 4, "%s", message.c_str());

    ASSERT_EQ(debug_.lines().size(), 1u);
    EXPECT_EQ(debug_.lines()[0], message.substr(0, row.debugLength));
    const auto events = etw_.events();
    ASSERT_EQ(events.size(), 1u);
    const std::u16string units = itemUnits(events[0].data[0]);
    EXPECT_EQ(plat::ToUtf8(units), "13:05:09.042 " + message.substr(0, row.eventLength) + "\n");
    // Whatever the input length, the item with its terminator stays within 1024 units.
    EXPECT_LE(units.size() + 1, 1024u);
    EXPECT_EQ(events[0].data[0].size(), (13 + row.eventLength + 1 + 1) * 2);
  }
}

TEST_F(LogTest, RuntimeLinesUseTheThreePrefixesAndTheLibraryTask) {
  // These macros log under kqtest::kTask and map I, W and E to ETW levels 4, 3 and 2, as the loop
  // at the end checks.
  KQ_LOG_I("info %d", 1);
  KQ_LOG_W("warn %s", "x");
  KQ_LOG_E("broken %d", 3);
  KQ_LOG_E_IN("inifile::IniFile::load", "Open file failed");
  const auto lines = debug_.lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "[[securestorage] I info 1");
  EXPECT_EQ(lines[1], "[[securestorage] W warn x");
  // Error lines add a function name and the source file name with a line number. The regex accepts
  // any line number, so edits to this file don't break it. KQ_LOG_E_IN supplies the function name
  // instead of TestBody.
  EXPECT_TRUE(
      std::regex_match(lines[2], std::regex(R"(\[securestorage\] E error at TestBody\[log_test\.cpp:\d+\]: broken 3)")))
      << lines[2];
  EXPECT_TRUE(std::regex_match(
      lines[3],
      std::regex(R"(\[securestorage\] E error at inifile::IniFile::load\[log_test\.cpp:\d+\]: Open file failed)")))
      << lines[3];
  const auto events = etw_.events();
  ASSERT_EQ(events.size(), 4u);
  const int levels[] = {4, 3, 2, 2};
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].descriptor.Task, kqtest::kTask);
    EXPECT_EQ(events[i].descriptor.Level, levels[i]);
  }
}

TEST(SourceName, PartAfterTheLastSeparator) {
  // The result is the part after the last '\\' or '/', or the whole string when it has neither.
  EXPECT_STREQ(kq_source_name("C:\\build\\adapters\\kq_log.cpp"), "kq_log.cpp");
  EXPECT_STREQ(kq_source_name("/src/common/src/kq_log.cpp"), "kq_log.cpp");
  EXPECT_STREQ(kq_source_name("kq_log.cpp"), "kq_log.cpp");
}

TEST_F(LogTest, WriteFunctionsSendOneEventWithoutDebuggerOutput) {
  // The write functions take text that is already final. The payload equals the argument, the
  // level is passed through unmapped, and nothing goes to the debugger. write_log sends Id 105 and
  // write_notice sends Id 106.
  kq_event_write_log(3, 7, "line one\n");
  kq_event_write_notice(2, 9, "line two\n");
  EXPECT_TRUE(debug_.lines().empty());
  const auto events = etw_.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].descriptor.Id, 105);
  EXPECT_EQ(events[0].descriptor.Level, 3);
  EXPECT_EQ(events[0].descriptor.Task, 7);
  EXPECT_EQ(eventText(events[0]), "line one\n");
  EXPECT_EQ(events[1].descriptor.Id, 106);
  EXPECT_EQ(events[1].descriptor.Level, 2);
  EXPECT_EQ(events[1].descriptor.Task, 9);
  EXPECT_EQ(eventText(events[1]), "line two\n");
}

TEST_F(LogTest, RegistersOnceAndAgainAfterUnregister) {
  AdapterLog(2, 4, "one");
  kq_event_register();  // a second entry-point call: nothing changes
  AdapterLog(2, 4, "two");
  auto events = etw_.events();
  ASSERT_EQ(events.size(), 2u);
  // A nonzero handle shows the registration succeeded, and the equal handles show the second
  // register call kept it.
  EXPECT_NE(events[0].handle, 0u);
  EXPECT_EQ(events[1].handle, events[0].handle);

  kq_event_unregister();
  kq_event_unregister();  // nothing held: nothing to do
  etw_.clear();
  // Without a registration, lines still reach the debugger but no event is written.
  AdapterLog(2, 4, "unregistered");
  EXPECT_TRUE(etw_.events().empty());
  EXPECT_EQ(debug_.lines().back(), "unregistered");

  kq_event_register();
  AdapterLog(2, 4, "again");
  events = etw_.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(eventText(events[0]), "13:05:09.042 again\n");
}

TEST_F(LogTest, FailedRegistrationIsLoggedAndEventsGoNowhere) {
  kq_event_unregister();
  debug_.clear();
  // Forces the next registration to fail; the error line below reports ERROR_ACCESS_DENIED as 0x5.
  plat::SetEventRegisterResult(ERROR_ACCESS_DENIED);
  kq_event_register();
  AdapterLog(2, 4, "after");
  const auto lines = debug_.lines();
  // There are only two lines, the registration error and "after", so the failure is reported once
  // through the logger itself and logging goes on with no events.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(std::regex_match(
      lines[0],
      std::regex(R"(\[securestorage\] E error at kq_event_register\[kq_log\.cpp:\d+\]: EventRegister error 0x5)")))
      << lines[0];
  EXPECT_EQ(lines[1], "after");
  EXPECT_TRUE(etw_.events().empty());

  plat::SetEventRegisterResult(ERROR_SUCCESS);
  kq_event_register();  // the handle stayed 0, so this registers
  AdapterLog(2, 4, "registered");
  EXPECT_EQ(etw_.events().size(), 1u);
}

TEST_F(LogTest, ConcurrentLinesStayWhole) {
  // 8 threads × 150 lines give 1200 debugger lines and 1200 events; text interleaved inside any
  // one line breaks the parse below.
  constexpr int kThreads = 8;
  constexpr int kLines = 150;
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &go] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kLines; ++i) {
        // Lengths vary from 1 to 900 characters of the thread's own letter.
        const std::string body(static_cast<size_t>(1 + (i * 37 + t * 101) % 900), static_cast<char>('A' + t));
        // Even indices go through AdapterLog at level 2 and odd ones through AdapterLogEvent at
        // level 3. Both map to ETW level 4, which is why every event is checked against Level 4.
        if (i % 2 == 0) {
          AdapterLog(2, static_cast<uint16_t>(t), "L T%d #%04d %zu %s", t, i, body.size(), body.c_str());
        } else {
          AdapterLogEvent(3, static_cast<uint16_t>(t), "N T%d #%04d %zu %s", t, i, body.size(), body.c_str());
        }
      }
    });
  }
  go = true;
  for (std::thread& thread : threads) thread.join();

  // "<L|N> T<thread> #<index> <length> <length letters of the thread>"
  std::map<int, int> perThread;
  const auto check = [&](const std::string& text, const EtwEvent* event) {
    char kind = 0;
    int thread = -1;
    int index = -1;
    size_t length = 0;
    int bodyAt = 0;
    // sscanf does not count %n in its return value, so 4 means the header parsed; bodyAt then
    // points past the space after the length.
    ASSERT_EQ(std::sscanf(text.c_str(), "%c T%d #%d %zu %n", &kind, &thread, &index, &length, &bodyAt), 4)
        << "mixed line: " << text.substr(0, 80);
    ASSERT_TRUE(thread >= 0 && thread < kThreads) << text.substr(0, 80);
    // The rest must be exactly length copies of the thread's letter, so a line mixed with another
    // thread's text has a wrong letter or a wrong count.
    EXPECT_EQ(text.substr(static_cast<size_t>(bodyAt)), std::string(length, static_cast<char>('A' + thread)))
        << "mixed line: " << text.substr(0, 80);
    if (event != nullptr) {
      EXPECT_EQ(event->descriptor.Id, kind == 'L' ? 105 : 106);
      EXPECT_EQ(event->descriptor.Level, 4);
      EXPECT_EQ(event->descriptor.Task, thread);
      // perThread counts only events, so the final loop checks that all 150 events of each thread
      // arrived.
      ++perThread[thread];
    }
  };
  const auto lines = debug_.lines();
  EXPECT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  for (const std::string& line : lines) check(line, nullptr);

  const auto events = etw_.events();
  EXPECT_EQ(events.size(), static_cast<size_t>(kThreads * kLines));
  const std::string stamp = "13:05:09.042 ";
  for (const EtwEvent& event : events) {
    const std::string text = eventText(event);
    ASSERT_GT(text.size(), stamp.size() + 1);
    ASSERT_EQ(text.substr(0, stamp.size()), stamp);
    ASSERT_EQ(text.back(), '\n');
    // The stamp and the trailing newline are removed so the same parser serves both events and
    // debugger lines.
    check(text.substr(stamp.size(), text.size() - stamp.size() - 1), &event);
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(perThread[t], kLines);
}

}  // namespace

}  // namespace log_test

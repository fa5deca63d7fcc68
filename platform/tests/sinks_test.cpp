// Debugger output and ETW sinks.
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "platform/testing.h"

namespace sinks_test {

namespace {

// Every ETW test here uses this provider id. The stream test expects its braced text form in the
// output line.
const GUID kProvider = {0x771DC80D, 0xCC87, 0x462F, {0xAB, 0x19, 0x5D, 0xE0, 0xBF, 0xB1, 0x4C, 0x38}};

// Rewind is needed because after the sink's writes the file position sits at the end. Reads come
// in 256-byte chunks until fread returns 0, and only n bytes are appended, so a short last chunk
// adds no stale bytes.
std::string ReadAll(std::FILE* f) {
  std::rewind(f);
  std::string text;
  char buffer[256];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  return text;
}

// Each call becomes its own entry, byte for byte. An empty string still makes an entry, a trailing
// line feed is not stripped and a null pointer adds nothing. The wide call is stored in the narrow
// byte form shown in the expected list.
TEST(DebugOutput, CaptureKeepsEachCallUnmodified) {
  plat::DebugCapture capture;
  OutputDebugStringA("[[storage] I first");
  OutputDebugStringA("");
  OutputDebugStringA("with line feed\n");
  OutputDebugStringA(nullptr);  // ignored
  const char16_t wide[] = u"wide \u4F60";
  OutputDebugStringW(wide);
  EXPECT_EQ(capture.lines(),
            (std::vector<std::string>{"[[storage] I first", "", "with line feed\n", "wide \xE4\xBD\xA0"}));
  capture.clear();
  EXPECT_TRUE(capture.lines().empty());
}

// While any capture exists, every capture alive at the call receives the line and the file stream
// gets nothing. Once the last capture ends, lines go to the stream with a line feed added unless
// they already end in one. With no stream set, output is dropped.
TEST(DebugOutput, NestedCapturesBothReceiveAndStreamOnlyWithoutCapture) {
  std::FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  plat::SetDebugOutputFile(stream);
  {
    plat::DebugCapture outer;
    {
      plat::DebugCapture inner;
      OutputDebugStringA("both");
      EXPECT_EQ(inner.lines(), std::vector<std::string>{"both"});
    }
    OutputDebugStringA("outer only");
    EXPECT_EQ(outer.lines(), (std::vector<std::string>{"both", "outer only"}));
  }
  OutputDebugStringA("to the stream");
  OutputDebugStringA("ends with its own feed\n");
  // The stream is unset before it is read, so the discarded line below shows that nothing reaches
  // the file once it is unset.
  plat::SetDebugOutputFile(nullptr);
  OutputDebugStringA("discarded");
  EXPECT_EQ(ReadAll(stream), "to the stream\nends with its own feed\n");
  std::fclose(stream);
}

// The fixture restores the forced EventRegister result after every test, so a forced failure can't
// carry into the next test.
class Etw : public ::testing::Test {
 protected:
  void TearDown() override { plat::SetEventRegisterResult(ERROR_SUCCESS); }
};

TEST_F(Etw, RegisteredWritesAreCapturedWithDescriptorAndData) {
  plat::EtwCapture capture;
  REGHANDLE h = 0;
  ASSERT_EQ(EventRegister(&kProvider, nullptr, nullptr, &h), ERROR_SUCCESS);
  ASSERT_NE(h, 0u);
  // The fields in order are id, version, channel, level, opcode, task and keyword.
  EVENT_DESCRIPTOR d{105, 0, 16, 4, 0, 12, 0x8000000000000000ull};
  const char16_t text[] = u"12:00:00.000 hi\n";
  std::uint32_t number = 0x01020304;
  EVENT_DATA_DESCRIPTOR data[2];
  // Each data item is captured as a byte vector of the given size. The text item includes its
  // terminator because sizeof counts it.
  EventDataDescCreate(&data[0], text, sizeof text);
  EventDataDescCreate(&data[1], &number, sizeof number);
  EXPECT_EQ(EventWrite(h, &d, 2, data), ERROR_SUCCESS);

  auto events = capture.events();
  ASSERT_EQ(events.size(), 1u);
  const plat::EtwEvent& e = events[0];
  EXPECT_EQ(e.provider, kProvider);
  EXPECT_EQ(e.handle, h);
  EXPECT_EQ(e.descriptor.Id, 105);
  EXPECT_EQ(e.descriptor.Channel, 16);
  EXPECT_EQ(e.descriptor.Level, 4);
  EXPECT_EQ(e.descriptor.Task, 12);
  EXPECT_EQ(e.descriptor.Keyword, 0x8000000000000000ull);
  ASSERT_EQ(e.data.size(), 2u);
  EXPECT_EQ(e.data[0].size(), sizeof text);  // 17 units with the terminator: 34 bytes
  EXPECT_EQ(plat::EtwItemText(e.data[0]), "12:00:00.000 hi\n");
  // Bytes keep memory order, so 0x01020304 reads back as 4, 3, 2, 1 on a little-endian host.
  EXPECT_EQ(e.data[1], (std::vector<std::uint8_t>{4, 3, 2, 1}));
  EXPECT_EQ(EventUnregister(h), ERROR_SUCCESS);
}

// A zero handle and an unregistered handle are both refused with ERROR_INVALID_HANDLE. A second
// unregister fails the same way, EventEnabled turns false once the handle is gone, and refused
// writes reach no capture.
TEST_F(Etw, UnregisteredOrZeroHandleWritesAreRefusedAndNotDelivered) {
  plat::EtwCapture capture;
  EVENT_DESCRIPTOR d{106, 0, 9, 4, 0, 2, 0x4000000000000000ull};
  EXPECT_EQ(EventWrite(0, &d, 0, nullptr), ERROR_INVALID_HANDLE);
  REGHANDLE h = 0;
  ASSERT_EQ(EventRegister(&kProvider, nullptr, nullptr, &h), ERROR_SUCCESS);
  EXPECT_TRUE(EventEnabled(h, &d));
  EXPECT_EQ(EventUnregister(h), ERROR_SUCCESS);
  EXPECT_EQ(EventUnregister(h), ERROR_INVALID_HANDLE);
  EXPECT_EQ(EventWrite(h, &d, 0, nullptr), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(EventEnabled(h, &d));
  EXPECT_TRUE(capture.events().empty());
}

TEST_F(Etw, BadArgumentsAndForcedRegistrationFailure) {
  // The handle starts at 77, so the check after the forced failure shows that a failed register
  // writes 0 into it.
  REGHANDLE h = 77;
  EXPECT_EQ(EventRegister(nullptr, nullptr, nullptr, &h), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(EventRegister(&kProvider, nullptr, nullptr, nullptr), ERROR_INVALID_PARAMETER);

  plat::SetEventRegisterResult(ERROR_ACCESS_DENIED);
  EXPECT_EQ(EventRegister(&kProvider, nullptr, nullptr, &h), ERROR_ACCESS_DENIED);
  EXPECT_EQ(h, 0u);
  EXPECT_EQ(EventRegister(&kProvider, nullptr, nullptr, &h), ERROR_ACCESS_DENIED);  // stays until restored
  plat::SetEventRegisterResult(ERROR_SUCCESS);
  ASSERT_EQ(EventRegister(&kProvider, nullptr, nullptr, &h), ERROR_SUCCESS);

  EVENT_DESCRIPTOR d{105, 0, 16, 4, 0, 12, 0};
  // A write needs a descriptor, and a non-zero count needs a data array. A data item with a zero
  // pointer and a non-zero size is also refused.
  EXPECT_EQ(EventWrite(h, nullptr, 0, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(EventWrite(h, &d, 1, nullptr), ERROR_INVALID_PARAMETER);
  EVENT_DATA_DESCRIPTOR bad{0, 4, 0};
  EXPECT_EQ(EventWrite(h, &d, 1, &bad), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(EventUnregister(h), ERROR_SUCCESS);
}

// With no capture alive, a write becomes one text line: the braced provider id, then id, level and
// task, then the text item. The line ends with the text's own line feed and no second one.
TEST_F(Etw, WithoutCaptureEventsGoToTheStreamAsText) {
  std::FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  plat::SetEtwOutputFile(stream);
  REGHANDLE h = 0;
  ASSERT_EQ(EventRegister(&kProvider, nullptr, nullptr, &h), ERROR_SUCCESS);
  EVENT_DESCRIPTOR d{106, 0, 9, 3, 0, 8, 0};
  const char16_t text[] = u"line\n";
  EVENT_DATA_DESCRIPTOR data;
  EventDataDescCreate(&data, text, sizeof text);
  EXPECT_EQ(EventWrite(h, &d, 1, &data), ERROR_SUCCESS);
  // The stream is unset before it is read and closed, so no later write targets the closed file.
  plat::SetEtwOutputFile(nullptr);
  EXPECT_EQ(ReadAll(stream), "[etw {771DC80D-CC87-462F-AB19-5DE0BFB14C38} id=106 level=3 task=8] line\n");
  std::fclose(stream);
  EXPECT_EQ(EventUnregister(h), ERROR_SUCCESS);
}

// Four threads write 200 data-less events each. The thread index goes into Id and the loop index
// into Task, so order can be checked per writer.
TEST_F(Etw, ConcurrentWritersLoseNothing) {
  plat::EtwCapture capture;
  REGHANDLE h = 0;
  ASSERT_EQ(EventRegister(&kProvider, nullptr, nullptr, &h), ERROR_SUCCESS);
  constexpr int kThreads = 4, kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        EVENT_DESCRIPTOR d{static_cast<USHORT>(t), 0, 0, 4, 0, static_cast<USHORT>(i), 0};
        EventWrite(h, &d, 0, nullptr);
      }
    });
  }
  for (auto& t : threads) t.join();
  auto events = capture.events();
  ASSERT_EQ(events.size(), static_cast<std::size_t>(kThreads * kEach));
  std::vector<int> next(kThreads, 0);
  // Writers may interleave, but each writer's Task values must appear as 0, 1, 2 and so on. Any
  // dropped or reordered event breaks the count.
  for (const auto& e : events) EXPECT_EQ(e.descriptor.Task, next[e.descriptor.Id]++);  // per writer, in order
  EXPECT_EQ(EventUnregister(h), ERROR_SUCCESS);
}

}  // namespace

}  // namespace sinks_test

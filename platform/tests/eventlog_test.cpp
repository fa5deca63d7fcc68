// Event log sources and records, and the process heap.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "platform/testing.h"
#include "platform/windows.h"

namespace eventlog_test {

namespace {

TEST(EventLog, RecordsReachTheCaptureWithTheirSource) {
  // While a capture exists, reported records are collected in it and read back through records().
  plat::EventLogCapture capture;
  HANDLE source = RegisterEventSourceA(nullptr, "demoSource");
  ASSERT_NE(source, nullptr);
  // The null entry is recorded as an empty string, as the check of strings shows.
  LPCSTR strings[] = {"first", nullptr};
  const std::uint8_t raw[] = {1, 2, 3};
  // Two strings and the 3 bytes of raw are passed. ReportEventA takes a non-const data pointer,
  // hence the const_cast.
  ASSERT_TRUE(ReportEventA(source, EVENTLOG_ERROR_TYPE, 2, 0x50000, nullptr, 2, sizeof raw, strings,
                           const_cast<std::uint8_t*>(raw)));
  ASSERT_TRUE(DeregisterEventSource(source));

  const auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].source, "demoSource");
  EXPECT_EQ(records[0].type, EVENTLOG_ERROR_TYPE);
  EXPECT_EQ(records[0].category, 2);
  EXPECT_EQ(records[0].eventId, 0x50000u);
  EXPECT_EQ(records[0].strings, (std::vector<std::string>{"first", ""}));
  EXPECT_EQ(records[0].data, (std::vector<std::uint8_t>{1, 2, 3}));

  // A deregistered handle writes nothing.
  SetLastError(0);
  EXPECT_FALSE(ReportEventA(source, EVENTLOG_ERROR_TYPE, 2, 1, nullptr, 1, 0, strings, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(DeregisterEventSource(source));
  EXPECT_EQ(capture.records().size(), 1u);
}

TEST(EventLog, RefusalsSetTheirErrors) {
  plat::EventLogCapture capture;
  EXPECT_EQ(RegisterEventSourceA(nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // A remote server name is refused with the same code as a null source name.
  EXPECT_EQ(RegisterEventSourceA("\\\\other", "x"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // The injected error makes registration fail until it is set back to ERROR_SUCCESS.
  plat::SetRegisterEventSourceError(ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegisterEventSourceA(nullptr, "x"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  plat::SetRegisterEventSourceError(ERROR_SUCCESS);

  HANDLE source = RegisterEventSourceA(nullptr, "x");
  ASSERT_NE(source, nullptr);
  LPCSTR strings[] = {"text"};
  // Announcing one string with a null array is a parameter error.
  EXPECT_FALSE(ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 1, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  plat::SetReportEventError(ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_FALSE(ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 1, 0, strings, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  plat::SetReportEventError(ERROR_SUCCESS);
  EXPECT_TRUE(ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 1, 0, strings, nullptr));
  EXPECT_TRUE(DeregisterEventSource(source));
  // Only the successful report was recorded; the refused ones added nothing.
  EXPECT_EQ(capture.records().size(), 1u);
}

TEST(EventLog, WithoutACaptureRecordsGoToTheOutputStream) {
  std::FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  // With no capture, records are written as text lines to this stream. The stream is set back to
  // null before reading, so no later record lands in it.
  plat::SetEventLogOutputFile(stream);
  HANDLE source = RegisterEventSourceA(nullptr, "demoSource");
  LPCSTR strings[] = {"hello"};
  EXPECT_TRUE(ReportEventA(source, EVENTLOG_INFORMATION_TYPE, 2, 0x50000, nullptr, 1, 0, strings, nullptr));
  DeregisterEventSource(source);
  plat::SetEventLogOutputFile(nullptr);
  std::rewind(stream);
  char line[256] = {};
  ASSERT_NE(std::fgets(line, sizeof line, stream), nullptr);
  std::fclose(stream);
  // The type is printed as a number (EVENTLOG_INFORMATION_TYPE is 4) and the id in hex, with the
  // strings after the bar.
  EXPECT_STREQ(line, "[event] demoSource type=4 category=2 id=0x50000 | hello\n");
}

TEST(ProcessHeap, ZeroedBlocksAndForeignHeaps) {
  HANDLE heap = GetProcessHeap();
  ASSERT_NE(heap, nullptr);
  auto* block = static_cast<std::uint8_t*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 4096));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(block[i], 0) << i;
  EXPECT_TRUE(HeapFree(heap, 0, block));
  // A zero-byte request still returns a block that HeapFree accepts, and freeing null succeeds.
  void* empty = HeapAlloc(heap, 0, 0);
  EXPECT_NE(empty, nullptr);
  EXPECT_TRUE(HeapFree(heap, 0, empty));
  EXPECT_TRUE(HeapFree(heap, 0, nullptr));

  int other = 0;
  // A handle other than the one GetProcessHeap returns is refused by both calls.
  EXPECT_EQ(HeapAlloc(&other, 0, 16), nullptr);
  EXPECT_FALSE(HeapFree(&other, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace

}  // namespace eventlog_test

// Bounded formatting, the tick stopwatch, the busy-wait delay and the dump hook.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

#include "common/kq_util.h"
#include "platform/testing.h"

namespace util_test {

namespace {

TEST(Snprintf, FormatsCutsAndTerminates) {
  struct Row {
    const char* name;
    size_t size;
    const char* expected;
    int result;
  };
  // "ALGO_1_2_3_4_5_E" is 16 characters.
  const Row rows[] = {
      {"fits", 256, "ALGO_1_2_3_4_5_E", 16},
      {"exactly fits", 17, "ALGO_1_2_3_4_5_E", 16},
      {"one short", 16, "ALGO_1_2_3_4_5_", 15},
      {"tiny", 5, "ALGO", 4},
      {"terminator only", 1, "", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    char buffer[300];
    // 'x' fill shows whether any byte at or past size was written.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(kq_snprintf(buffer, row.size, "ALGO_%d_%d_%d_%d_%d_E", 1, 2, 3, 4, 5), row.result);
    EXPECT_STREQ(buffer, row.expected);
    EXPECT_EQ(buffer[row.size], 'x') << "wrote past the buffer";
  }
}

TEST(Snprintf, RefusesWhatCannotBeFormatted) {
  char buffer[16] = "untouched";
  // Size 0 writes nothing, not even a terminator, and returns 0. A null buffer returns -1.
  EXPECT_EQ(kq_snprintf(buffer, 0, "%d", 12345), 0);
  EXPECT_STREQ(buffer, "untouched");
  EXPECT_EQ(kq_snprintf(nullptr, 16, "%d", 1), -1);

  // A wide character that the "C" locale cannot encode makes the formatting fail.
  std::setlocale(LC_ALL, "C");
  // An encoding failure returns -1 and still leaves the buffer empty and terminated.
  EXPECT_EQ(kq_snprintf(buffer, sizeof buffer, "%ls", L"\u00e9t\u00e9"), -1);
  EXPECT_STREQ(buffer, "");
}

class TickTest : public ::testing::Test {
 protected:
  void TearDown() override { plat::clock::useReal(); }
};

TEST_F(TickTest, ElapsedTicksAcrossTheWrapOfTheTickCount) {
  struct Row {
    uint64_t start;
    uint64_t advance;
  };
  const Row rows[] = {
      {1000, 250},
      {0xFFFFFFFFull - 99, 300},  // the 32-bit tick count wraps in between
      {0xFFFFFFFFull, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.start);
    plat::clock::useVirtual(row.start);
    // Mode 0 stores the current tick and returns it cut to 32 bits.
    EXPECT_EQ(kq_tick_elapsed(0), static_cast<uint32_t>(row.start));
    plat::clock::advance(row.advance);
    // The elapsed ticks come from 32-bit unsigned subtraction. Starting 99 below 0xFFFFFFFF and
    // advancing 300 still gives 300 after the wrap.
    EXPECT_EQ(kq_tick_elapsed(1), row.advance);
    EXPECT_EQ(kq_tick_elapsed(7), row.advance);  // any mode but 0 reads without storing
  }
}

TEST(DelayMs, WaitsAtLeastTheGivenTime) {
  LARGE_INTEGER frequency;
  LARGE_INTEGER before;
  LARGE_INTEGER after;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&before);
  kq_delay_ms(5);
  QueryPerformanceCounter(&after);
  // Converts counter ticks to whole milliseconds (ticks*1000/frequency); truncation can only
  // shorten the measured wait.
  EXPECT_GE((after.QuadPart - before.QuadPart) * 1000 / frequency.QuadPart, 5);
  kq_delay_ms(0);  // returns at once
}

TEST(DumpHex, LogsNothing) {
  plat::DebugCapture debug;
  plat::EtwCapture etw;
  const uint8_t secret[32] = {1, 2, 3};
  // Neither real bytes nor a null, empty buffer may reach the debug output or ETW.
  kq_dump_hex(secret, sizeof secret);
  kq_dump_hex(nullptr, 0);
  EXPECT_TRUE(debug.lines().empty());
  EXPECT_TRUE(etw.events().empty());
}

}  // namespace

}  // namespace util_test

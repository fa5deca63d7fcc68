// Result codes and their conversions, control codes, and the thread-local last error.
#include <gtest/gtest.h>

#include <thread>

#include "platform/windows.h"

namespace status_test {

namespace {

// The cast to unsigned compares the exact 32-bit patterns whatever HRESULT's signedness. S_FALSE
// counts as success because only the top bit marks failure.
TEST(Status, PublicHresultValues) {
  struct Row {
    HRESULT value;
    std::uint32_t expected;
  };
  const Row rows[] = {{S_OK, 0},
                      {S_FALSE, 1},
                      {E_NOTIMPL, 0x80004001u},
                      {E_POINTER, 0x80004003u},
                      {E_ABORT, 0x80004004u},
                      {E_FAIL, 0x80004005u},
                      {E_UNEXPECTED, 0x8000FFFFu},
                      {E_OUTOFMEMORY, 0x8007000Eu},
                      {E_INVALIDARG, 0x80070057u}};
  for (const Row& r : rows) EXPECT_EQ(static_cast<std::uint32_t>(r.value), r.expected);
  EXPECT_TRUE(SUCCEEDED(S_FALSE));
  EXPECT_TRUE(FAILED(E_FAIL));
  EXPECT_FALSE(FAILED(S_OK));
}

// Zero stays zero. Any other code keeps its low 16 bits and gains the failure bit and facility 7,
// so ERROR_ACCESS_DENIED becomes 0x80070005.
TEST(Status, HresultFromWin32) {
  struct Row {
    DWORD error;
    std::uint32_t expected;
  };
  const Row rows[] = {{ERROR_SUCCESS, 0},
                      {ERROR_INVALID_FUNCTION, 0x80070001u},
                      {ERROR_ACCESS_DENIED, 0x80070005u},
                      {ERROR_INVALID_PARAMETER, 0x80070057u},
                      {ERROR_GEN_FAILURE, 0x8007001Fu},
                      {ERROR_OPERATION_ABORTED, 0x800703E3u},
                      {ERROR_NOT_FOUND, 0x80070490u},
                      {0x12345678u, 0x80075678u},   // only the low 16 bits are kept
                      {0x80004005u, 0x80004005u}};  // an HRESULT passes through unchanged
  for (const Row& r : rows) EXPECT_EQ(static_cast<std::uint32_t>(HRESULT_FROM_WIN32(r.error)), r.expected) << r.error;
  // The static_assert shows the conversion is usable in a constant expression.
  static_assert(HRESULT_FROM_WIN32(ERROR_OUTOFMEMORY) == static_cast<HRESULT>(0x8007000Eu));
}

// HRESULT_FROM_NT sets bit 0x10000000, so STATUS_CANCELLED becomes 0xD0000120 and even success
// maps to a non-zero value. NT_SUCCESS accepts success and informational statuses such as
// STATUS_PENDING. NT_ERROR is only for the error severity.
TEST(Status, HresultFromNtAndNtSuccess) {
  EXPECT_EQ(static_cast<std::uint32_t>(HRESULT_FROM_NT(STATUS_CANCELLED)), 0xD0000120u);
  EXPECT_EQ(static_cast<std::uint32_t>(HRESULT_FROM_NT(STATUS_SUCCESS)), 0x10000000u);
  EXPECT_TRUE(NT_SUCCESS(STATUS_SUCCESS));
  EXPECT_TRUE(NT_SUCCESS(STATUS_PENDING));
  EXPECT_FALSE(NT_SUCCESS(STATUS_NO_SUCH_DEVICE));
  EXPECT_FALSE(NT_SUCCESS(STATUS_BUFFER_OVERFLOW));  // a warning is not success
  EXPECT_FALSE(NT_ERROR(STATUS_BUFFER_OVERFLOW));
  EXPECT_TRUE(NT_ERROR(STATUS_INVALID_DEVICE_STATE));
}

TEST(Status, TypeWidthsFollowWindows) {
  static_assert(sizeof(DWORD) == 4 && sizeof(LONG) == 4 && sizeof(ULONG) == 4 && sizeof(BOOL) == 4);
  static_assert(sizeof(WORD) == 2 && sizeof(WCHAR) == 2 && sizeof(BOOLEAN) == 1);
  static_assert(sizeof(ULONGLONG) == 8 && sizeof(HANDLE) == sizeof(void*));
  static_assert(sizeof(GUID) == 16 && sizeof(SYSTEMTIME) == 16 && sizeof(LARGE_INTEGER) == 8);
  // LARGE_INTEGER overlays a 64-bit value with 32-bit halves: 0x0000000500000007 splits into low
  // part 7 and high part 5.
  LARGE_INTEGER li{};
  li.QuadPart = 0x0000000500000007LL;
  EXPECT_EQ(li.LowPart, 7u);
  EXPECT_EQ(li.HighPart, 5);
  // INVALID_HANDLE_VALUE has all bits set, which reads as -1 when converted to a signed integer.
  EXPECT_EQ(reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE), -1);
}

TEST(Status, CtlCodeLayout) {
  // Device type 0x44, buffered, any access: the reader's private codes.
  static_assert(CTL_CODE(0x44, 0x812, METHOD_BUFFERED, FILE_ANY_ACCESS) == 0x442048u);
  // CTL_CODE packs the device type shifted 16, access shifted 14, function shifted 2, then the
  // method. Here 0x440000 + 0x2410 + 0 gives 0x442410.
  static_assert(CTL_CODE(0x44, 0x904, METHOD_BUFFERED, FILE_ANY_ACCESS) == 0x442410u);
  // Here 0x220000 + (1 << 14) + (1 << 2) + 2 gives 0x224006.
  EXPECT_EQ(CTL_CODE(0x22, 1, METHOD_OUT_DIRECT, FILE_READ_ACCESS), 0x224006u);
}

// A new thread starts with ERROR_SUCCESS as its last error, and its SetLastError leaves the
// creating thread's value untouched.
TEST(Status, LastErrorIsPerThread) {
  SetLastError(ERROR_NOT_FOUND);
  DWORD seen = 1;
  std::thread([&] {
    seen = GetLastError();
    SetLastError(ERROR_GEN_FAILURE);
  }).join();
  EXPECT_EQ(seen, ERROR_SUCCESS);
  EXPECT_EQ(GetLastError(), ERROR_NOT_FOUND);
}

}  // namespace

}  // namespace status_test

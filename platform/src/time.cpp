// Tick count, performance counter and local time, all on the platform clock.
#include <ctime>
#include <mutex>

#include "src/platform_internal.h"
#include "platform/testing.h"

namespace plat {
namespace {

// Civil date <-> days since 1970-01-01 (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Treats January and February as months 13 and 14 of the previous year, which puts the leap day
  // at the end of the shifted year. An era is 400 years of 146097 days, and 719468 moves the epoch
  // to 1970-01-01. Tracing 1970-01-01: y=1969, era=4, yoe=369, doy=306, doe=135080, result
  // 584388+135080-719468=0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  // Inverse of DaysFromCivil. Subtracting 146096 for negative inputs makes the era division round
  // toward minus infinity.
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

// Local wall time as milliseconds since 1970-01-01 00:00 local.
std::int64_t ToLocalMs(const SYSTEMTIME& st) {
  const std::int64_t days = DaysFromCivil(st.wYear, st.wMonth, st.wDay);
  return ((days * 24 + st.wHour) * 60 + st.wMinute) * 60000 + st.wSecond * 1000 + st.wMilliseconds;
}

SYSTEMTIME FromLocalMs(std::int64_t ms) {
  // Floors the division so times before the epoch keep a non-negative remainder. For ms = -1, days
  // = -1 and rest = 86399999, which gives 1969-12-31 23:59:59.999.
  std::int64_t days = ms >= 0 ? ms / 86400000 : -((-ms + 86399999) / 86400000);
  std::int64_t rest = ms - days * 86400000;
  std::int64_t y;
  unsigned m, d;
  CivilFromDays(days, y, m, d);
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(y);
  st.wMonth = static_cast<WORD>(m);
  st.wDay = static_cast<WORD>(d);
  // Adding 11 keeps the operand positive even when days % 7 is negative. For days = -1: (-1 + 11)
  // % 7 = 3, a Wednesday.
  st.wDayOfWeek = static_cast<WORD>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday (4)
  st.wHour = static_cast<WORD>(rest / 3600000);
  st.wMinute = static_cast<WORD>(rest / 60000 % 60);
  st.wSecond = static_cast<WORD>(rest / 1000 % 60);
  st.wMilliseconds = static_cast<WORD>(rest % 1000);
  return st;
}

struct LocalTimeSetting {
  std::mutex mutex;
  bool set = false;          // else: the host's local time
  std::int64_t localMs = 0;  // local time at clock instant clockMs
  std::uint64_t clockMs = 0;
};

LocalTimeSetting& Local() {
  // Allocated once and never destroyed, so it stays usable during static destruction at exit.
  static LocalTimeSetting* s = new LocalTimeSetting();
  return *s;
}

SYSTEMTIME HostLocalTime() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm{};
  ::localtime_r(&ts.tv_sec, &tm);
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(tm.tm_year + 1900);
  st.wMonth = static_cast<WORD>(tm.tm_mon + 1);
  st.wDayOfWeek = static_cast<WORD>(tm.tm_wday);
  st.wDay = static_cast<WORD>(tm.tm_mday);
  st.wHour = static_cast<WORD>(tm.tm_hour);
  st.wMinute = static_cast<WORD>(tm.tm_min);
  // Clamps a leap second (tm_sec 60) to 59 so the result stays within the normal range.
  st.wSecond = static_cast<WORD>(tm.tm_sec > 59 ? 59 : tm.tm_sec);
  st.wMilliseconds = static_cast<WORD>(ts.tv_nsec / 1000000);
  return st;
}

}  // namespace

namespace clock {
void setLocalTime(const SYSTEMTIME& localTime) {
  LocalTimeSetting& s = Local();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.set = true;
  // Pairs the requested local time with the current clock instant. GetLocalTime then advances it
  // by the elapsed clock time, so setting 12:00:00.000 at clock 5000 and reading at clock 6500
  // gives 12:00:01.500.
  s.localMs = ToLocalMs(localTime);
  s.clockMs = detail::NowMs();
}

}  // namespace clock

namespace detail {
void UseHostLocalTime() {
  LocalTimeSetting& s = Local();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.set = false;
}
}  // namespace detail

}  // namespace plat

// Truncated to 32 bits, so it wraps after about 49.7 days of clock time.
DWORD GetTickCount() { return static_cast<DWORD>(plat::detail::NowMs()); }

ULONGLONG GetTickCount64() { return plat::detail::NowMs(); }

void GetLocalTime(LPSYSTEMTIME time) {
  if (!time) return;
  plat::LocalTimeSetting& s = plat::Local();
  std::unique_lock<std::mutex> lock(s.mutex);
  if (!s.set) {
    // The host query does not touch the setting, so the lock is dropped before making it.
    lock.unlock();
    *time = plat::HostLocalTime();
    return;
  }
  const std::int64_t elapsed = static_cast<std::int64_t>(plat::detail::NowMs() - s.clockMs);
  *time = plat::FromLocalMs(s.localMs + elapsed);
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
  if (!count) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  if (plat::clock::isVirtual()) {
    // Both branches count in 100 ns units to match the fixed frequency of 10,000,000 per second.
    // Virtual clock milliseconds are multiplied by 10000, and monotonic nanoseconds are divided by
    // 100.
    count->QuadPart = static_cast<LONGLONG>(plat::detail::NowMs() * 10000);
  } else {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    count->QuadPart = static_cast<LONGLONG>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100;
  }
  return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  if (!frequency) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  frequency->QuadPart = 10000000;
  return TRUE;
}

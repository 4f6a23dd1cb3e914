// The local clock: the machine's, or one the driver set and the setting
// thread's sleeps move on.
#include "win32/systime.h"

#include <chrono>
#include <ctime>
#include <mutex>
#include <thread>

namespace {
// The lock guards every field. The owner is the thread that set the clock, and only its sleeps
// count.
struct DrivenClock {
  std::mutex lock;
  bool driven = false;
  std::thread::id owner;
  std::int64_t msSinceEpoch = 0;  // local, as if UTC
  std::vector<DWORD> sleeps;
};
DrivenClock& drivenClock() {
  static DrivenClock c;
  return c;
}

// Days from 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t daysFromCivil(int y, unsigned m, unsigned d) {
  // Counts years from March, so January and February belong to the year before and a leap day
  // falls at the year's end.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01 the year is 1969, era 4 and yoe 369, doy is 306 and doe 135080; 4 * 146097 +
  // 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of daysFromCivil, with the same shift to eras of 400 years starting in March.
void civilFromDays(std::int64_t z, int& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

void fill(std::int64_t ms, SYSTEMTIME* t) {
  std::int64_t days = ms / 86400000, rest = ms % 86400000;
  // Division rounds toward zero, so times before 1970 need a step back: -1 ms becomes day -1 with
  // 86399999 ms, the last millisecond of 1969-12-31.
  if (rest < 0) rest += 86400000, --days;
  int y = 1970;
  unsigned m = 1, d = 1;
  civilFromDays(days, y, m, d);
  t->wYear = static_cast<WORD>(y);
  t->wMonth = static_cast<WORD>(m);
  t->wDay = static_cast<WORD>(d);
  // The 11 is 4 for Thursday plus 7, which keeps the sum positive for negative days: day -1 gives
  // 10 % 7 = 3, a Wednesday.
  t->wDayOfWeek = static_cast<WORD>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday (4)
  t->wHour = static_cast<WORD>(rest / 3600000);
  t->wMinute = static_cast<WORD>(rest / 60000 % 60);
  t->wSecond = static_cast<WORD>(rest / 1000 % 60);
  t->wMilliseconds = static_cast<WORD>(rest % 1000);
}
}  // namespace

namespace win32 {
// Called by Sleep: the driven clock follows the setting thread's waits.
void advanceDrivenClock(DWORD ms) {
  DrivenClock& c = drivenClock();
  std::lock_guard<std::mutex> g(c.lock);
  // Sleeps of other threads neither move the clock nor enter the log.
  if (!c.driven || c.owner != std::this_thread::get_id()) return;
  c.msSinceEpoch += ms;
  c.sleeps.push_back(ms);
}

// Starts a new sleep log and makes the calling thread the owner. The weekday in t is ignored,
// since fill works it out from the date.
void SetLocalClock(const SYSTEMTIME& t) {
  DrivenClock& c = drivenClock();
  std::lock_guard<std::mutex> g(c.lock);
  c.driven = true;
  c.owner = std::this_thread::get_id();
  c.sleeps.clear();
  c.msSinceEpoch = daysFromCivil(t.wYear, t.wMonth, t.wDay) * 86400000 + std::int64_t(t.wHour) * 3600000 +
                   std::int64_t(t.wMinute) * 60000 + std::int64_t(t.wSecond) * 1000 + t.wMilliseconds;
}

void UseMachineClock() {
  DrivenClock& c = drivenClock();
  std::lock_guard<std::mutex> g(c.lock);
  c.driven = false;
  c.sleeps.clear();
}

std::vector<DWORD> SleepLog() {
  DrivenClock& c = drivenClock();
  std::lock_guard<std::mutex> g(c.lock);
  // A copy, taken while the lock is held.
  return c.sleeps;
}
}  // namespace win32

void GetLocalTime(SYSTEMTIME* t) {
  if (!t) return;
  DrivenClock& c = drivenClock();
  {
    // The braces release the lock before the machine's clock is read.
    std::lock_guard<std::mutex> g(c.lock);
    if (c.driven) {
      fill(c.msSinceEpoch, t);
      return;
    }
  }
  const auto now = std::chrono::system_clock::now();
  const std::int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  localtime_r(&secs, &local);
  // The local calendar fields are counted as if they were UTC, so fill serves both clocks without
  // knowing of time zones; the milliseconds, which localtime_r does not carry, are added back.
  fill(daysFromCivil(local.tm_year + 1900, unsigned(local.tm_mon + 1), unsigned(local.tm_mday)) * 86400000 +
           std::int64_t(local.tm_hour) * 3600000 + std::int64_t(local.tm_min) * 60000 +
           std::int64_t(local.tm_sec) * 1000 + ms % 1000,
       t);
}

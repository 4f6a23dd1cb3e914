#pragma once
// The local clock as the Windows calls name it. By default it is the
// machine's; a test driver may set it (win32::SetLocalClock), after which
// it stands still except for the calling thread's own Sleep calls, which
// move it on by the time slept: a program that waits for the next
// millisecond sees it come, the same on every run.
#include <vector>

#include "win32/types.h"

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};

extern "C++" {
KWIN_API void GetLocalTime(SYSTEMTIME* time);
}

namespace win32 {
// The clock stands at `time` (its day of week is worked out); the thread
// that sets it moves it on with its Sleep calls.
KWIN_API void SetLocalClock(const SYSTEMTIME& time);
// Back to the machine's clock.
KWIN_API void UseMachineClock();
// Every Sleep of the thread that set the clock, in milliseconds, since the
// clock was last set.
KWIN_API std::vector<DWORD> SleepLog();
}  // namespace win32

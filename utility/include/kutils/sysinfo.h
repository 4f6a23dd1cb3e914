#pragma once
// Small queries of the machine, the process and the clock, and the
// high-resolution timer.
#include <cstdint>

namespace KUtils {

// Operating-system version text: "<system>, version <major>.<minor>, <rest>"
// from the kernel's name and release; "Generic Linux" when it cannot be read.
// The buffer must hold up to 200 characters.
void writeOSVersion(char* buffer);
// The same text, built once.
const char* getOSVersion();

// The process command line, its arguments separated by blanks (arguments
// with blanks in double quotes).
const char* getCommandLine();
// The full path of the process's executable; returns 1.
int getExecutablePath(char* buffer, int size);
// That path cut after its last separator, the separator kept; returns 1.
int getExecutableFolder(char* buffer, int size);
// The temporary folder (TMPDIR, else /tmp) without trailing separators.
void getTempPath(char* buffer, int size);
// The host name in lower case; size holds the buffer size and receives the
// stored length with its terminator. 0 on success; -1 (size 0) on failure.
int getComputerName(char* buffer, unsigned* size);
// Makes the C library's environment agree with the process environment; on
// this system they are one and the same, so there is nothing to copy.
void syncEnvironment();

// Visible size of the terminal on standard output; 1 on success, 0 (nothing
// written) when standard output is no terminal.
int getConsoleSize(int* columns, int* rows);
// Terminal width; 80 when standard output is no terminal.
int getConsoleWidth();

// Memory sizes in whole megabytes.
int getTotalPhysicalMemoryMB();  // rounded up to a multiple of 16
int getTotalVirtualMemoryMB();   // the process's address space, multiple of 4
int getAvailableMemoryMB();      // min(physical, address space) available, multiple of 16
// "Working set: <n> MB"; 1 when it fitted, else 0 and an empty buffer.
int getWorkingSetText(char* buffer, int size);
// The resident set in MB, -1 when it cannot be read.
std::int64_t getWorkingSetMB();

// Bounded time and version texts; each returns the safeSnprintf result.
int formatTime(char* buffer, int size, std::int64_t time);  // "%02i:%02i:%02i" local time
int formatDate(char* buffer, int size, std::int64_t time);  // "2016/Mar/7"
int formatVersion(int version, char* buffer, int size);     // 0x030402 -> "3.04.02"
// "%2ih %2im %4.1fs"; unbounded, the buffer must hold the text.
void formatDuration(int milliseconds, char* buffer);

// Time units of the timer readings.
enum TimerUnit { timerMilliseconds = 1, timerMicroseconds = 2, timerNanoseconds = 3 };

class Timer {
 public:
  Timer();
  // A timer over a counter of the given frequency (counts per second; 0 for
  // none), read from the performance counter. For counters of other rates.
  explicit Timer(std::int64_t frequency);

  int getResolution() const;
  std::int64_t getTickNanoseconds() const;
  std::int64_t elapsed(int unit) const;
  std::int64_t lap(int unit);
  std::int64_t restart(int unit);

 private:
  std::int64_t convert(std::int64_t counts, int unit) const;
  std::int64_t frequency;
  std::int64_t start;
  std::int64_t lastLap;
};

}  // namespace KUtils

// System queries, time and version texts, and the timer.
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "kutils/sysinfo.h"

using namespace KUtils;

TEST(TimeTexts, DurationDateTimeAndVersion) {
  char buf[64];
  // 3725500 ms is 3600000 + 120000 + 5500, which gives 1 h, 2 min and 5.5 s. Small numbers are
  // padded with a space.
  formatDuration(3725500, buf);
  EXPECT_STREQ(buf, " 1h  2m  5.5s");
  formatDuration(0, buf);
  EXPECT_STREQ(buf, " 0h  0m  0.0s");

  std::tm t = {};
  t.tm_year = 116;
  t.tm_mon = 2;
  t.tm_mday = 7;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 3;
  // -1 lets mktime find out whether daylight saving applies. The fields are local time, so the
  // expected texts hold in any time zone as long as the formatters use local time too.
  t.tm_isdst = -1;
  const std::int64_t when = static_cast<std::int64_t>(std::mktime(&t));
  EXPECT_EQ(formatDate(buf, sizeof(buf), when), 10);
  EXPECT_STREQ(buf, "2016/Mar/7");
  EXPECT_EQ(formatTime(buf, sizeof(buf), when), 8);
  EXPECT_STREQ(buf, "09:05:03");
  // Four bytes hold three characters and the terminator. The call reports failure but leaves the
  // cut text terminated.
  EXPECT_EQ(formatTime(buf, 4, when), -1) << "cut";
  EXPECT_STREQ(buf, "09:");

  // Each byte of the number is one part of the version, and the parts after the first have two
  // digits.
  EXPECT_GT(formatVersion(0x010203, buf, sizeof(buf)), 0);
  EXPECT_STREQ(buf, "1.02.03");
  formatVersion(0x030402, buf, sizeof(buf));
  EXPECT_STREQ(buf, "3.04.02");
}

TEST(Timer, ResolutionFollowsTheFrequency) {
  struct Case {
    std::int64_t frequency;
    int resolution;
    // The tick is 1e9 / frequency with the fraction dropped, so 999 gives 1001001. Frequency 0
    // gives 0 in place of a division by zero.
    std::int64_t tick;
  } cases[] = {{0, 0, 0}, {999, 0, 1001001}, {1000, 1, 1000000}, {10000000, 2, 100}, {1000000000, 3, 1}};
  for (const auto& c : cases) {
    Timer timer(c.frequency);
    EXPECT_EQ(timer.getResolution(), c.resolution) << c.frequency;
    EXPECT_EQ(timer.getTickNanoseconds(), c.tick) << c.frequency;
  }
  Timer none(0);
  EXPECT_EQ(none.elapsed(timerMilliseconds), 0);
  EXPECT_EQ(none.lap(timerNanoseconds), 0);
  EXPECT_EQ(none.restart(timerMicroseconds), 0);
}

TEST(Timer, MeasuresElapsedLapAndRestart) {
  Timer timer;
  EXPECT_EQ(timer.getResolution(), 3);
  // sleep_for waits at least this long, so the lower bounds below hold on a busy machine. The
  // upper bounds need less than 20 ms to pass between two neighbouring calls.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GE(timer.elapsed(timerMilliseconds), 20);
  EXPECT_GE(timer.elapsed(timerMicroseconds), 20000);
  EXPECT_GE(timer.lap(timerNanoseconds), 20000000);
  EXPECT_LT(timer.lap(timerMilliseconds), 20) << "a lap starts at the last lap";
  // Laps do not move the start of the timer, so restart still reports the whole time including the
  // sleep.
  EXPECT_GE(timer.restart(timerMilliseconds), 20);
  EXPECT_LT(timer.elapsed(timerMilliseconds), 20);
  EXPECT_EQ(timer.elapsed(7), 0) << "unknown unit";
}

TEST(SystemQueries, TemporaryFolderWithoutTrailingSeparators) {
  const char* old = std::getenv("TMPDIR");
  // The value is copied before setenv runs, since that call may invalidate the pointer getenv
  // returned.
  const std::string saved = old ? old : "";
  char buf[64];
  setenv("TMPDIR", "/x/y///", 1);
  getTempPath(buf, sizeof(buf));
  EXPECT_STREQ(buf, "/x/y");
  getTempPath(buf, 3);
  EXPECT_STREQ(buf, "/x");
  unsetenv("TMPDIR");
  getTempPath(buf, sizeof(buf));
  EXPECT_STREQ(buf, "/tmp");
  // Later tests in the same process see the original variable again.
  if (old) setenv("TMPDIR", saved.c_str(), 1);
}

TEST(SystemQueries, ExecutableCommandLineAndComputerName) {
  char path[4096], folder[4096];
  EXPECT_EQ(getExecutablePath(path, sizeof(path)), 1);
  EXPECT_EQ(access(path, X_OK), 0);
  EXPECT_EQ(getExecutableFolder(folder, sizeof(folder)), 1);
  const std::size_t n = std::strlen(folder);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(folder[n - 1], '/');
  // The folder keeps its final slash and is an exact prefix of the executable's path.
  EXPECT_EQ(std::strncmp(path, folder, n), 0);
  EXPECT_NE(std::string(getCommandLine()).find("kalo_utility_tests"), std::string::npos);

  char name[256];
  // The size goes in as the buffer's capacity and comes back as the length with the terminator, or
  // as 0 on failure.
  unsigned size = sizeof(name);
  ASSERT_EQ(getComputerName(name, &size), 0);
  EXPECT_EQ(size, std::strlen(name) + 1);
  for (const char* c = name; *c; ++c) EXPECT_FALSE(std::isupper(static_cast<unsigned char>(*c)));
  unsigned tiny = 1;
  EXPECT_EQ(getComputerName(name, &tiny), -1);
  EXPECT_EQ(tiny, 0u);

  const char* os = getOSVersion();
  EXPECT_EQ(os, getOSVersion()) << "built once";
  EXPECT_NE(std::string(os).find(", version "), std::string::npos) << os;
}

TEST(SystemQueries, MemorySizesAndWorkingSet) {
  const int total = getTotalPhysicalMemoryMB();
  EXPECT_GT(total, 0);
  // Physical sizes are reported in steps of 16 MB, the virtual size below in steps of 4.
  EXPECT_EQ(total % 16, 0);
  const int available = getAvailableMemoryMB();
  EXPECT_GT(available, 0);
  EXPECT_LE(available, total);
  EXPECT_EQ(available % 16, 0);
  const int virt = getTotalVirtualMemoryMB();
  EXPECT_GT(virt, 0);
  EXPECT_EQ(virt % 4, 0);
  EXPECT_GT(getWorkingSetMB(), 0);
  char text[64];
  ASSERT_EQ(getWorkingSetText(text, sizeof(text)), 1);
  EXPECT_EQ(std::strncmp(text, "Working set: ", 13), 0);
  EXPECT_NE(std::strstr(text, " MB"), nullptr);
  // A buffer that is too small gets an empty string, not a cut text as formatTime leaves.
  EXPECT_EQ(getWorkingSetText(text, 6), 0);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(getWorkingSetText(text, 0), 0);
}

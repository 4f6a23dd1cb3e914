// kalo-test: threads
// The system debug output: one log of everything written, readable back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "win32/module.h"

namespace {

TEST(DebugOutput, WideAndNarrowTextJoinOneLog) {
  win32::ClearDebugOutput();
  // The accented letter goes in as one UTF-16 unit, U+00E9, and is expected in the log as the two
  // UTF-8 bytes C3 A9.
  OutputDebugStringW(u"caf\u00e9\n");
  OutputDebugStringA("plain\n");
  // A null string must add nothing, not even an empty line.
  OutputDebugStringW(nullptr);
  EXPECT_EQ(win32::DebugOutput(), "caf\xc3\xa9\nplain\n");
  win32::ClearDebugOutput();
  EXPECT_EQ(win32::DebugOutput(), "");
}

TEST(DebugOutput, LinesFromManyThreadsStayWhole) {
  win32::ClearDebugOutput();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++)
    threads.emplace_back([t] {
      const std::u16string line = u"thread " + std::u16string(1, char16_t(u'0' + t)) + u" says hello\n";
      for (int i = 0; i < 500; i++) OutputDebugStringW(line.c_str());
    });
  // The log is read only after every writer has finished, so the counts below are final.
  for (std::thread& t : threads) t.join();
  const std::string log = win32::DebugOutput();
  int lines[8] = {};
  std::size_t start = 0;
  while (start < log.size()) {
    const std::size_t end = log.find('\n', start);
    // Text after the last newline fails here. Without the stop, npos + 1 would wrap to 0 and the
    // loop would start over from the front.
    ASSERT_NE(end, std::string::npos);
    const std::string line = log.substr(start, end - start);
    // "thread 3 says hello" has 19 characters without its newline, and the digit sits at index 7.
    // The length check also keeps that index inside the line.
    ASSERT_EQ(line.size(), 19u) << line;
    lines[line[7] - '0']++;
    start = end + 1;
  }
  for (int n : lines) EXPECT_EQ(n, 500);
}

TEST(DisableThreadLibraryCalls, NeedsAModule) {
  EXPECT_FALSE(DisableThreadLibraryCalls(nullptr));
  EXPECT_TRUE(DisableThreadLibraryCalls(win32::ThisModule()));
}

}  // namespace

TEST(MainProgram, ANullModuleIsTheProgramOrThePathTheHostGave) {
  char16_t buf[4096] = {};
  const DWORD n = GetModuleFileNameW(nullptr, buf, 4096);
  ASSERT_GT(n, 0u);
  char self[4096] = {};
  // readlink adds no terminator, so the comparison below uses the returned length m.
  const ssize_t m = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(m, 0);
  EXPECT_EQ(std::u16string(buf, n), std::u16string(self, self + m));
  win32::SetMainProgramPath("/opt/host/3dsmax.exe");
  EXPECT_EQ(GetModuleFileNameW(nullptr, buf, 4096), 20u);
  EXPECT_EQ(std::u16string(buf), u"/opt/host/3dsmax.exe");
  // A short buffer is cut and terminated.
  EXPECT_EQ(GetModuleFileNameW(nullptr, buf, 5), 4u);
  EXPECT_EQ(std::u16string(buf), u"/opt");
  win32::SetMainProgramPath("");
  EXPECT_EQ(GetModuleFileNameW(nullptr, buf, 4096), n);
  // A handle of no module answers nothing.
  EXPECT_EQ(GetModuleFileNameW(reinterpret_cast<HMODULE>(0x10), buf, 4096), 0u);
}

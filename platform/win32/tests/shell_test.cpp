// Shell launches are recorded; only web addresses are opened as URLs.
#include <gtest/gtest.h>

#include "win32/driver.h"
#include "win32/shell.h"
#include "win32/ui.h"

TEST(Shell, OnlyHttpAndHttpsUrlsAreOpenedAndEveryLaunchIsRecorded) {
  win32::ClearShellLog();
  const struct {
    const char* file;
    bool refused;
  } cases[] = {{"http://kalo.example/help", false}, {"HTTPS://kalo.example/help?x=1", false},
               {"file:///etc/passwd", true},        {"javascript:alert(1)", true},
               {"ms-settings:privacy", true},       {"\\\\server\\share\\tool.exe", false},
               {"C:\\docs\\readme.txt", false},     {"notes.txt", false}};
  for (const auto& c : cases) {
    const auto r = reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, "open", c.file, "-x", nullptr, SW_SHOWDEFAULT));
    if (c.refused)
      EXPECT_EQ(r, SE_ERR_ACCESSDENIED) << c.file;
    else
      EXPECT_GT(r, 32) << c.file;
  }
  const auto& log = win32::ShellLog();
  ASSERT_EQ(log.size(), std::size(cases));
  for (size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log[i].refused, cases[i].refused) << cases[i].file;
    EXPECT_EQ(log[i].verb, u"open");
    EXPECT_EQ(log[i].parameters, u"-x");
  }
  EXPECT_EQ(log[0].file, u"http://kalo.example/help");
  EXPECT_LE(reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, u"open", nullptr, nullptr, nullptr, 0)), 32);
}

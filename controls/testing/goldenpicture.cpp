// The golden pictures' folder is compiled into this one object of the test
// library, not into every test that includes the header.
#include "goldenpicture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

#include "win32/clipboard.h"
#include "win32/driver.h"

namespace goldentest {

void expectGolden(const std::vector<COLORREF>& now, int width, int height, const std::string& name) {
  const std::string path = std::string(KALO_CONTROLS_GOLDEN_DIR) + "/" + name + ".png";
  std::string error;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    ASSERT_TRUE(win32::WritePng(path, now, width, height, error)) << error;
    std::printf("wrote the golden picture %s: look at it and commit it\n", path.c_str());
    return;
  }
  std::vector<COLORREF> golden;
  int w = 0, h = 0;
  ASSERT_TRUE(win32::ReadPng(path, golden, w, h, error)) << error;
  ASSERT_EQ(w, width);
  ASSERT_EQ(h, height);
  int differ = 0;
  for (size_t i = 0; i < now.size(); ++i) differ += now[i] != golden[i];
  if (differ) {
    const std::string actual = std::string(::testing::TempDir()) + "/" + name + ".actual.png";
    win32::WritePng(actual, now, width, height, error);
    ADD_FAILURE() << differ << " pixels differ from " << path << "; this run drew " << actual;
  }
}

}  // namespace goldentest

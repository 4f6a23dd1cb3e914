// kaloimages check: the demo's range check of rendered pictures.
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "commandrun.h"
#include "kalotest/runtimepaths.h"

// The demo's range check: a picture with negative light or a value that is
// no number fails it, whichever pixel and component holds it.
TEST(CheckCommand, FailsOnAnyNegativeOrNotANumberColourValue) {
  // Writes a 5 x 3 float picture with every component at 0.25, then puts `bad` into one of them; a
  // negative badPixel leaves the picture as it is. Pixels count row by row, so pixel 14 is the
  // last, and its blue is px[14 * 4 + 2] = px[58]. The output file closes when the lambda returns,
  // before the command reads it.
  auto write = [](const std::string& path, int badPixel, int badComponent, float bad) {
    const int w = 5, h = 3;
    std::vector<float> px(std::size_t(w) * h * 4, 0.25f);
    if (badPixel >= 0) px[std::size_t(badPixel) * 4 + std::size_t(badComponent)] = bad;
    Imf::Header header(w, h);
    const char* names[4] = {"R", "G", "B", "A"};
    for (const char* n : names) header.channels().insert(n, Imf::Channel(Imf::FLOAT));
    Imf::OutputFile file(path.c_str(), header);
    Imf::FrameBuffer fb;
    // All four slices share one interleaved array: each starts c floats in and steps 16 bytes a
    // pixel and 80 a row.
    for (int c = 0; c < 4; c++)
      fb.insert(names[c], Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(px.data() + c), 4 * sizeof(float),
                                     4 * sizeof(float) * w));
    file.setFrameBuffer(fb);
    file.writePixels(h);
  };
  struct Case {
    const char* what;
    int pixel, component;
    float value;
    int status;
  } cases[] = {
      {"clean", -1, 0, 0.0f, 0},
      {"bright is fine", 14, 0, 40.0f, 0},
      {"negative red, first pixel", 0, 0, -0.001f, 1},
      {"negative blue, last pixel", 14, 2, -0.3f, 1},
      {"no number in green", 7, 1, std::nanf(""), 1},
      {"negative alpha is no colour", 3, 3, -1.0f, 0},
  };
  const std::string path = tempPath("check.exr");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write(path, c.pixel, c.component, c.value);
    int status = 0;
    const std::string out = runCommand(std::string(KALOIMAGES_EXE) + " check '" + path + "'", status);
    // runCommand hands back a wait status, so the exit code means something only after a normal
    // exit.
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), c.status) << out;
    // The size is expected in the output of failing pictures too.
    EXPECT_NE(out.find("5 x 3"), std::string::npos) << out;
  }
  // A path with no file behind it must end in an ordinary exit with 1, not a signal.
  int status = 0;
  const std::string out =
      runCommand(std::string(KALOIMAGES_EXE) + " check '" + tempPath("no such picture.exr") + "'", status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << out;
  std::remove(path.c_str());
}

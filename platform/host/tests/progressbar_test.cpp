// The console's progress bar: quiet for a short frame, then the title,
// the percent, the time taken and the time left; redrawn in place on a
// terminal, a line now and then into a file.
#include "kalohost/progressbar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Bar {
  double now = 0;
  std::vector<std::string> written;
  kalohost::ConsoleProgress bar;
  explicit Bar(bool terminal)
      : bar(
            terminal, [this] { return now; }, [this](const std::string& s) { written.push_back(s); }, 2.0, 5.0) {}
};

TEST(ConsoleProgress, AShortFrameSaysNothing) {
  for (bool terminal : {false, true}) {
    std::vector<std::string> written;
    {
      double now = 0;
      kalohost::ConsoleProgress bar(
          terminal, [&] { return now; }, [&](const std::string& s) { written.push_back(s); });
      bar.SetTitle(u"Rendering image");
      for (int d = 0; d <= 100; d += 10, now += 0.15) EXPECT_EQ(bar.Progress(d, 100), RENDPROG_CONTINUE);
    }
    EXPECT_TRUE(written.empty()) << terminal;
  }
}

TEST(ConsoleProgress, ALongFrameShowsTitlePercentElapsedAndLeft) {
  Bar b(false);
  b.bar.SetTitle(u"Rendering image (pass 3)");
  b.now = 1.0;
  b.bar.Progress(10, 100);
  EXPECT_TRUE(b.written.empty());
  b.now = 10.0;
  b.bar.Progress(25, 100);
  ASSERT_EQ(b.written.size(), 1u);
  EXPECT_EQ(b.written[0], "Rendering image (pass 3): 25%, 0:10 elapsed, about 0:30 left\n");
  // Into a file: no more than a line every five seconds...
  b.now = 12.0;
  b.bar.Progress(30, 100);
  EXPECT_EQ(b.written.size(), 1u);
  b.now = 15.5;
  b.bar.Progress(50, 100);
  ASSERT_EQ(b.written.size(), 2u);
  EXPECT_EQ(b.written[1], "Rendering image (pass 3): 50%, 0:16 elapsed, about 0:16 left\n");
  // ...whatever changed: the title of every pass would be a line each.
  b.now = 17.0;
  b.bar.SetTitle(u"Rendering image (pass 4)");
  EXPECT_EQ(b.written.size(), 2u);
  b.now = 21.0;
  b.bar.Progress(60, 100);
  ASSERT_EQ(b.written.size(), 3u);
  EXPECT_EQ(b.written[2], "Rendering image (pass 4): 60%, 0:21 elapsed, about 0:14 left\n");
  // Threads that finish out of order never move it back; an hour-long
  // frame shows hours.
  b.bar.Progress(40, 100);
  b.now = 7300.0;
  b.bar.Progress(99, 100);
  EXPECT_EQ(b.bar.line(), "Rendering image (pass 4): 99%, 2:01:40 elapsed, about 1:14 left");
  b.bar.Progress(100, 100);
  EXPECT_EQ(b.bar.line(), "Rendering image (pass 4): 100%, 2:01:40 elapsed");
}

TEST(ConsoleProgress, OnATerminalOneLineIsRedrawnAndEndedOnce) {
  std::vector<std::string> written;
  {
    double now = 3.0;
    kalohost::ConsoleProgress bar(
        true, [&] { return now; }, [&](const std::string& s) { written.push_back(s); });
    now = 5.0;
    bar.SetTitle(u"Rendering image (pass 12)");  // no total yet: no percent
    bar.Progress(5, 10);                         // too soon to redraw
    now = 5.3;
    bar.Progress(6, 10);
    now = 6.0;
    bar.SetTitle(u"Shading");
  }
  ASSERT_EQ(written.size(), 4u);
  EXPECT_EQ(written[0], "\rRendering image (pass 12): 0:02 elapsed");
  EXPECT_EQ(written[1], "\rRendering image (pass 12): 60%, 0:02 elapsed, about 0:02 left");
  // The shorter line blanks what the longer left.
  EXPECT_EQ(written[2], "\rShading: 60%, 0:03 elapsed, about 0:02 left" + std::string(18, ' '));
  EXPECT_EQ(written[3], "\n");
}

}  // namespace

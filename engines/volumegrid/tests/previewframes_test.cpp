// Preview frames saved as PNG by the user's pattern and read back.
#include "volumegrid/previewframes.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace TorvinPreview {
namespace {

// mkdtemp writes the unique name over the X characters, so the template must be a writable array
// and not a string literal. A failure gives an empty string, which the caller asserts against.
std::string tempFolder() {
  char dir[] = "/tmp/kalo_prvframes_XXXXXX";
  const char* d = mkdtemp(dir);
  return d ? d : "";
}

// RGBA rows, empty when the file is not a PNG.
std::vector<std::uint8_t> readRgba(const std::string& path, int& w, int& h) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return {};
  img.format = PNG_FORMAT_RGBA;
  // PNG_IMAGE_SIZE works from img.format, so the RGBA format has to be set first. A 3 x 2 image
  // then takes 24 bytes.
  std::vector<std::uint8_t> px(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, px.data(), 0, nullptr)) return {};
  w = int(img.width);
  h = int(img.height);
  return px;
}

TEST(PreviewFramePath, PatternsDefaultsAndSeparators) {
  const struct {
    const char* pattern;
    const char* folder;
    int frame;
    const char* want;
  } cases[] = {
      {"", "/scenes/shot", 7, "/scenes/shot/smoke_0007.png"}, {"", "C:\\scenes\\", 12, "C:/scenes/smoke_0012.png"},
      {"/out/<grid>/f##.png", "", 3, "/out/smoke/f03.png"},   {"/out/frame.png", "", 5, "/out/frame_0005.png"},
      {"/out.d/frame", "", 5, "/out.d/frame_0005"},           {"/o/x_#.png", "", 123, "/o/x_123.png"}};
  // An empty pattern falls back to folder, grid name and a four-digit frame. Otherwise the run of
  // # sets the least number of digits: ## turns 3 into 03, while a single # still writes 123 in
  // full. Without any #, the frame goes before the extension, and the dot in /out.d does not count
  // as one.
  for (auto& c : cases) EXPECT_EQ(previewFramePath(c.pattern, c.folder, "smoke", c.frame), c.want) << c.pattern;
}

TEST(PreviewFrameSave, FramesWrittenReadBackEmptyRangeAndUnwritableFolder) {
  const std::string dir = tempFolder();
  ASSERT_FALSE(dir.empty());
  auto render = [](int frame, PreviewFrameImage& img) {
    img.width = 3;
    img.height = 2;
    img.bgra.resize(24);
    for (int i = 0; i < 6; ++i) {
      img.bgra[std::size_t(i) * 4 + 0] = std::uint8_t(10 * i);   // blue
      img.bgra[std::size_t(i) * 4 + 1] = std::uint8_t(frame);    // green
      img.bgra[std::size_t(i) * 4 + 2] = std::uint8_t(200 + i);  // red
      img.bgra[std::size_t(i) * 4 + 3] = 7;
    }
    return true;
  };
  int written = -1;
  EXPECT_EQ(savePreviewFrames("", dir, "grid", 3, 5, render, false, &written), "");
  EXPECT_EQ(written, 3);
  for (int frame = 3; frame <= 5; ++frame) {
    int w = 0, h = 0;
    const auto px = readRgba(dir + "/grid_000" + std::to_string(frame) + ".png", w, h);
    ASSERT_EQ(px.size(), 24u) << frame;
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 2);
    // Pixel 4 was rendered as blue 40 and red 204. Reading red first shows that the BGRA input was
    // reordered, and the green byte ties each file to its own frame.
    EXPECT_EQ(px[4 * 4 + 0], 204);
    EXPECT_EQ(px[4 * 4 + 1], frame);
    EXPECT_EQ(px[4 * 4 + 2], 40);
    EXPECT_EQ(px[4 * 4 + 3], 255);  // alpha not kept
  }
  EXPECT_EQ(savePreviewFrames(dir + "/keep_#.png", "", "grid", 1, 1, render, true, &written), "");
  int w = 0, h = 0;
  EXPECT_EQ(readRgba(dir + "/keep_1.png", w, h)[3], 7);

  // A range that ends before it starts is a success with no frames, not an error.
  EXPECT_EQ(savePreviewFrames(dir + "/none_#.png", "", "grid", 10, 5, render, false, &written), "");
  EXPECT_EQ(written, 0);
  struct stat st;
  EXPECT_NE(stat((dir + "/none_5.png").c_str(), &st), 0);

  // Missing folders are not created; the save returns the reason as text.
  const std::string why = savePreviewFrames(dir + "/missing/sub/f_#.png", "", "grid", 1, 2, render, false, &written);
  EXPECT_NE(why.find("cannot write"), std::string::npos) << why;
  EXPECT_EQ(written, 0);
  // A renderer that returns false must also end in a non-empty message.
  EXPECT_NE(savePreviewFrames(
                "", dir, "grid", 1, 1, [](int, PreviewFrameImage&) { return false; }, false, &written),
            "");

  // rmdir removes only an empty folder, so the files written above go first.
  for (const char* f : {"grid_0003.png", "grid_0004.png", "grid_0005.png", "keep_1.png"})
    std::remove((dir + "/" + f).c_str());
  rmdir(dir.c_str());
}

}  // namespace
}  // namespace TorvinPreview

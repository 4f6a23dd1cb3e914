// kaloimages images when its own frame-buffer writes fail: a file of an
// earlier run is never read back as this run's.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "commandrun.h"
#include "kalotest/runtimepaths.h"

namespace {

// An uncompressed 24-bit TGA of a gradient, bottom row first.
void writeTGA(const std::string& path, int w, int h) {
  std::vector<unsigned char> b(18, 0);
  b[2] = 2;
  b[12] = static_cast<unsigned char>(w), b[13] = static_cast<unsigned char>(w >> 8);
  b[14] = static_cast<unsigned char>(h), b[15] = static_cast<unsigned char>(h >> 8);
  b[16] = 24;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      b.push_back(static_cast<unsigned char>(x * 2));
      b.push_back(static_cast<unsigned char>(y * 2));
      b.push_back(static_cast<unsigned char>(x + y));
    }
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<long>(b.size()));
}

bool exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

TEST(ImagesCommand, AFailedFrameBufferWriteIsNotFollowedByAnOlderFile) {
  const std::string dir = tempPath("images_cmd");
  std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "/out/images'").c_str());
  const std::string in = dir + "/in.tga";
  writeTGA(in, 128, 128);
  // What an earlier run left: files of its own.
  const std::string stale = dir + "/out/framebuffer.klimg";
  std::ofstream(stale) << "an earlier run's frame buffer";
  std::ofstream(dir + "/out/images/framebuffer.png") << "an earlier run's picture";
  // Files of at most 8 KB (the limit's signal ignored, so the writes fail
  // with EFBIG): the frame buffer's files cannot be written.
  int status = 0;
  const std::string out = runCommand(
      "sh -c \"trap '' XFSZ; ulimit -f 8; " + std::string(KALOIMAGES_EXE) + " images '" + in + "' '" + dir + "/out'\"",
      status);
  EXPECT_NE(status, 0) << out;
  EXPECT_NE(out.find("FAILED"), std::string::npos) << out;
  EXPECT_NE(out.find("read back: skipped"), std::string::npos) << out;
  EXPECT_EQ(out.find("read back: 128 x 128"), std::string::npos) << out;
  EXPECT_FALSE(exists(stale));
  EXPECT_EQ(out.find("images/framebuffer.png      "), std::string::npos) << out;
  std::system(("rm -rf '" + dir + "'").c_str());
}

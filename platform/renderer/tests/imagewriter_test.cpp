// Image files of the core's image: what a PNG holds, the refusals, and that
// a write that fails half way leaves the file that was there.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kalo/lights.h"
#include "krender/imagewriter.h"
#include "kutils/klregiondata.h"
#include "render_setup.h"
#include "scene_builder.h"
#include "test_materials.h"

#if KALO_HAVE_PNG
#include <png.h>
#endif

namespace KUtils {
using namespace testing;

namespace {

constexpr float kPi = 3.14159265f;

std::string tempPath(const char* name) {
  return ::testing::TempDir() + "kalo_imagewriter_" + std::to_string(long(getpid())) + "_" + name;
}

std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool exists(const std::string& path) { return std::ifstream(path).good(); }

// An image of w x h pixels, the middle covered by an emitter of a known
// colour (nothing else lights anything).
struct Picture : RenderSetup {
  TestEmitMtl emitter;
  Picture(int w, int h) {
    emitter.emission = Color(0.5f, 0.25f, 1.0f);
    core.getSettings().giOn = 0;
    addMesh(makeQuad(Vector(-1, -1, 0), Vector(2, 0, 0), Vector(0, 2, 0)), &emitter);
    scene.camera.setup(Vector(0, 0, 5), Vector(0, 0, -1), Vector(0, 1, 0), 60.0f * kPi / 180.0f, w, h);
    ok = !render(w, h).empty();
  }
  KLRegionData& image() { return *core.getImage(); }
  bool ok = false;
};

}  // namespace

#if KALO_HAVE_PNG
TEST(ImageWriter, PngHoldsTheColourThroughTheSrgbCurveAndTheAlpha) {
  Picture pic(8, 8);
  ASSERT_TRUE(pic.ok);
  const std::string path = tempPath("picture.png");
  std::string why;
  ASSERT_EQ(saveRegionImage(pic.image(), path.c_str(), &why), 1) << why;

  png_image img;
  std::memset(&img, 0, sizeof(img));
  img.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&img, path.c_str()));
  img.format = PNG_FORMAT_RGBA;
  ASSERT_EQ(img.width, 8u);
  ASSERT_EQ(img.height, 8u);
  std::vector<std::uint8_t> px(PNG_IMAGE_SIZE(img));
  ASSERT_TRUE(png_image_finish_read(&img, nullptr, px.data(), 0, nullptr));
  // The middle pixel: the emitter, opaque. sRGB of 0.5 is 0.7354, of 0.25
  // 0.5371; 1 stays 1.
  const std::uint8_t* c = &px[(4 * 8 + 4) * 4];
  EXPECT_EQ(c[0], 188);
  EXPECT_EQ(c[1], 137);
  EXPECT_EQ(c[2], 255);
  EXPECT_EQ(c[3], 255);
  // A corner: background, transparent.
  EXPECT_EQ(px[3], 0);
  std::remove(path.c_str());
}

// A file-size limit makes the write fail after it has begun: the file that
// was at the path stays as it was, and nothing else is left behind.
TEST(ImageWriter, AFailedWriteLeavesTheOldFile) {
  Picture pic(256, 256);
  ASSERT_TRUE(pic.ok);
  const std::string path = tempPath("kept.png");
  {
    std::ofstream old(path, std::ios::binary);
    old << "the previous picture";
  }
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 512;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string why;
  const int written = saveRegionImage(pic.image(), path.c_str(), &why);
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previousHandler);

  EXPECT_EQ(written, 0);
  EXPECT_NE(why.find("cannot write"), std::string::npos) << why;
  EXPECT_EQ(fileBytes(path), "the previous picture");
  const std::string folder = path.substr(0, path.find_last_of('/') + 1);
  const std::string staged = folder + "." + path.substr(folder.size()) + ".part-" + std::to_string(long(getpid()));
  EXPECT_FALSE(exists(staged)) << staged;
  std::remove(path.c_str());
}
#endif

// The file written beside the target has a name of its own that fits
// wherever the target's name fits.
TEST(ImageWriter, WritesUnderTheLongestNameAFolderHolds) {
  Picture pic(4, 4);
  ASSERT_TRUE(pic.ok);
  std::string folder = tempPath("longest");
  ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
  for (const char* type : {".png", ".exr"}) {
    SCOPED_TRACE(type);
    std::string path = folder + "/" + std::string(255 - std::strlen(type), 'n') + type;
    std::string why;
    EXPECT_EQ(saveRegionImage(pic.image(), path.c_str(), &why), 1) << why;
    EXPECT_TRUE(exists(path));
    std::remove(path.c_str());
  }
  EXPECT_EQ(rmdir(folder.c_str()), 0);  // nothing else was left in it
}

TEST(ImageWriter, RefusesWhatItCannotWriteWithAReason) {
  Picture pic(4, 4);
  ASSERT_TRUE(pic.ok);
  struct Case {
    std::string path;
    const char* reason;
  } cases[] = {
      {"", "no file name"},
      {tempPath("picture.tif"), "unknown image type"},
      {tempPath("no/such/folder/picture.png"), "cannot write"},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_EQ(saveRegionImage(pic.image(), c.path.c_str(), &why), 0) << c.path;
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.path << ": " << why;
    EXPECT_FALSE(c.path.empty() ? false : exists(c.path)) << c.path;
  }
}

}  // namespace KUtils

// The half-float tiled buffers: their point and interpolated lookups at the
// edges and under each wrap mode, the alpha their mono twins report, the
// environment's interpolation override, single texels, names, and the
// luminance alpha of images they hold whole.
#include <ImfRgbaFile.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kbitmaps/mipmaptiledbuf.h"
#include "testresourcemanager.h"
#include "tiledexrfixture.h"

using namespace KUtils;
using BitmapTest::TestResourceManager;

namespace {

std::string tempPath(const char* stem) {
  static int serial = 0;
  return std::string(::testing::TempDir()) + stem + "_" + std::to_string(getpid()) + "_" + std::to_string(serial++) +
         ".exr";
}

// A 4 x 4 level 0 in 2 x 2 tiles; grey (x + 4 y) / 16 + level / 2 (halves
// exactly) and alpha 0.5 + x / 8.
float gridTexel(int x, int y, int c, int level) {
  if (c == 3) return 0.5f + static_cast<float>(x) / 8.0f;
  return static_cast<float>(x + 4 * y) / 16.0f + static_cast<float>(level) / 2.0f;
}
float grid(int x, int y) { return gridTexel(x, y, 0, 0); }

struct GridFile {
  GridFile() : path(tempPath("halfgrid")) {
    kalotest::writeTiledMipmapEXR(path, 4, 4, 2, {"R", "G", "B", "A"}, false, gridTexel);
  }
  ~GridFile() { unlink(path.c_str()); }
  std::string path;
};

template <class T>
std::unique_ptr<MipMapEXRBuf<T>> open(const std::string& path, ResourceManager* cache) {
  auto b = std::make_unique<MipMapEXRBuf<T>>(cache, nullptr, nullptr);
  if (b->load(path.c_str(), nullptr, nullptr, 0).getCode() != 0) return nullptr;
  b->prepareMipMaps(1);
  return b;
}

// The lookup table every half type answers alike in its colour channel.
template <class T>
void expectLookupTable() {
  GridFile file;
  TestResourceManager cache;
  auto b = open<T>(file.path, &cache);
  ASSERT_TRUE(b);
  ASSERT_EQ(b->getLevelCount(), 3);
  AColor out, ref;
  const char* name = T::kName;
  for (int mode : {0, 1, 2}) {
    b->setInterpolationType(mode);
    // The level is clamped into the chain.
    b->getLevelColor(out, {0.3f, 0.6f}, -3, 1);
    b->getLevelColor(ref, {0.3f, 0.6f}, 0, 1);
    EXPECT_EQ(out.r, ref.r) << name << mode;
    b->getLevelColor(out, {0.3f, 0.6f}, 99, 1);
    b->getLevelColor(ref, {0.3f, 0.6f}, 2, 1);
    EXPECT_EQ(out.r, ref.r) << name << mode;
    EXPECT_NEAR(out.r, gridTexel(0, 0, 0, 2), 1e-6f) << name << mode;  // the 1 x 1 level
    // Wrap 2 wraps v = 1.5 into the window as 0.5.
    b->getLevelColor(out, {0.3f, 1.5f}, 0, 2);
    b->getLevelColor(ref, {0.3f, 0.5f}, 0, 2);
    EXPECT_EQ(out.r, ref.r) << name << mode;
    // The alpha of the mono twins: 1, or the value itself.
    b->getLevelColor(out, {0.37f, 0.71f}, 0, 1);
    if (std::string(name) == "MonoHalfBmp") {
      EXPECT_EQ(out.a, 1.0f) << mode;
    }
    if (std::string(name) == "MonoHalfBmpMaya") {
      EXPECT_EQ(out.a, out.r) << mode;
    }
  }
  // Corners without wrapping: the corner texel itself, bilinear and bicubic
  // at the first corner, bilinear at the last.
  for (int mode : {0, 1}) {
    b->setInterpolationType(mode);
    EXPECT_EQ(b->getLevelColor(out, {0.0f, 1.0f}, 0, 0).r, grid(0, 0)) << name << mode;
  }
  b->setInterpolationType(0);
  EXPECT_EQ(b->getLevelColor(out, {1.0f, 0.0f}, 0, 0).r, grid(3, 3)) << name;
  // The quadratic B-spline weighs the clamped columns 0, 0, 1 by 1/8, 3/4,
  // 1/8 at the corner: 7/8 of texel 0 and 1/8 of texel 1, rows alike.
  b->setInterpolationType(2);
  const float q = (49 * grid(0, 0) + 7 * grid(1, 0) + 7 * grid(0, 1) + grid(1, 1)) / 64;
  EXPECT_NEAR(b->getLevelColor(out, {0.0f, 1.0f}, 0, 0).r, q, 1e-6f) << name;
  // Bilinear with wrap 1 at x' = 0.99 blends column 3 with column 0.
  b->setInterpolationType(0);
  const float tx = static_cast<float>(0.99f * 4.0 - 0.5) - 3.0f;
  b->getLevelColor(out, {0.99f, 1.0f - 1.5f / 4}, 0, 1);
  EXPECT_NEAR(out.r, (1 - tx) * grid(3, 1) + tx * grid(0, 1), 1e-6f) << name;
  // At the top edge wrap 2 clamps the rows where wrap 1 takes the bottom row.
  EXPECT_NEAR(b->getLevelColor(out, {1.5f / 4, 1.0f - 0.1f / 4}, 0, 2).r, grid(1, 0), 1e-6f) << name;
  EXPECT_GT(b->getLevelColor(out, {1.5f / 4, 1.0f - 0.1f / 4}, 0, 1).r, grid(1, 0) + 0.1f) << name;
  // Single texels; outside the level or the chain nothing, not even alpha.
  EXPECT_EQ(b->getLevelPixel(2, 3, 0).r, grid(2, 3)) << name;
  EXPECT_EQ(b->getLevelPixel(1, 1, 1).r, gridTexel(1, 1, 0, 1)) << name;
  const struct { int x, y, level; } outside[] = {{4, 0, 0}, {0, -1, 0}, {0, 0, 3}, {0, 0, -1}, {2, 0, 1}};
  for (const auto& o : outside) {
    const AColor c = b->getLevelPixel(o.x, o.y, o.level);
    EXPECT_EQ(c.r, 0.0f) << name;
    EXPECT_EQ(c.a, 0.0f) << name;
  }
  EXPECT_EQ(cache.acquires, cache.releases);
}

}  // namespace

TEST(HalfFloatTiled, LookupTable) {
  expectLookupTable<HalfBmp>();
  expectLookupTable<MonoHalfBmp>();
  expectLookupTable<MonoHalfBmpMaya>();
  // The four-channel type keeps its stored alpha.
  GridFile file;
  TestResourceManager cache;
  auto b = open<HalfBmp>(file.path, &cache);
  ASSERT_TRUE(b);
  AColor out;
  EXPECT_EQ(b->getLevelColor(out, {1.0f, 0.0f}, 0, 0).a, 0.5f + 3.0f / 8);
  EXPECT_EQ(b->getNearestColor(out, {2.5f / 4, 1.0f - 0.5f / 4}, 0).a, 0.5f + 2.0f / 8);
}

TEST(HalfFloatTiled, NamesAreBounded) {
  TestResourceManager cache;
  char name[64];
  EXPECT_STREQ(MipMapEXRBuf<HalfBmp>(&cache, nullptr, nullptr).getName(name, sizeof name), "MipMapEXRBuf<HalfBmp>");
  EXPECT_STREQ(MipMapEXRBuf<MonoHalfBmp>(&cache, nullptr, nullptr).getName(name, sizeof name),
               "MipMapEXRBuf<MonoHalfBmp>");
  EXPECT_STREQ(MipMapEXRBuf<MonoHalfBmpMaya>(&cache, nullptr, nullptr).getName(name, sizeof name),
               "MipMapEXRBuf<MonoHalfBmpMaya>");
  EXPECT_STREQ(MipMapEXRBuf<MonoFPBmpMaya>(&cache, nullptr, nullptr).getName(name, sizeof name),
               "MipMapEXRBuf<MonoFPBmpMaya>");
  char small[10];
  EXPECT_STREQ(MipMapEXRBuf<HalfBmp>(&cache, nullptr, nullptr).getName(small, sizeof small), "MipMapEXR");
  small[0] = 'x';
  MipMapEXRBuf<HalfBmp>(&cache, nullptr, nullptr).getName(small, 0);
  EXPECT_EQ(small[0], 'x');
}

namespace {

struct ScanlineEXR {
  ScanlineEXR(int w, int h, const std::vector<Imf::Rgba>& px) : path(tempPath("halfscan")) {
    Imf::RgbaOutputFile out(path.c_str(), w, h, Imf::WRITE_RGBA);
    out.setFrameBuffer(px.data(), 1, w);
    out.writePixels(h);
  }
  ~ScanlineEXR() { unlink(path.c_str()); }
  std::string path;
};

}  // namespace

// An image held whole with no transparent texel gets its luminance as
// alpha; one texel below 0.999999 (0.99951172 is the largest half below 1)
// keeps them all. Mono images and tiled files are left alone.
TEST(HalfFloatTiled, LuminanceAlphaOfImagesHeldWhole) {
  TestResourceManager cache;
  struct Case {
    float oddAlpha;  // of texel (1, 1); the others have alpha 1
    float expectedAlpha;
  } cases[] = {{1.0f, 0.30004883f},
               {0.5f, 1.0f},
               {0.99951172f, 1.0f},
               // 0.9999 is stored as the half 1.0: opaque.
               {0.9999f, 0.30004883f}};
  for (const Case& c : cases) {
    std::vector<Imf::Rgba> px(9, Imf::Rgba(1.0f, 0.0f, 0.0f, 1.0f));
    px[4].a = c.oddAlpha;
    ScanlineEXR file(3, 3, px);
    auto b = open<HalfBmp>(file.path, &cache);
    ASSERT_TRUE(b);
    ASSERT_NE(b->getWholeImage(), nullptr);
    b->checkTransparency();
    EXPECT_EQ(b->getLevelPixel(0, 0, 0).a, c.expectedAlpha) << c.oddAlpha;
    EXPECT_EQ(b->getLevelPixel(0, 0, 0).r, 1.0f);
    EXPECT_EQ(b->getLevelPixel(2, 2, 0).g, 0.0f);
  }
  std::vector<Imf::Rgba> grey(4, Imf::Rgba(0.25f, 0.25f, 0.25f, 1.0f));
  ScanlineEXR file(2, 2, grey);
  auto m = open<MonoHalfBmpMaya>(file.path, &cache);
  ASSERT_TRUE(m);
  m->checkTransparency();
  const AColor v = m->getLevelPixel(1, 1, 0);
  EXPECT_EQ(v.r, 0.25f);
  EXPECT_EQ(v.a, 0.25f);
  GridFile tiledFile;
  auto t = open<HalfBmp>(tiledFile.path, &cache);
  ASSERT_TRUE(t);
  t->checkTransparency();
  EXPECT_EQ(t->getLevelPixel(0, 0, 0).a, 0.5f);
}

// The child side: prints a tiled buffer's lookups set to bicubic.
TEST(HalfFloatTiledChild, PrintLookups) {
  if (!std::getenv("KALO_TEST_FILTERING_CHILD")) GTEST_SKIP() << "run by HalfFloatTiled.FilteringOverride";
  GridFile file;
  TestResourceManager cache;
  auto b = open<HalfBmp>(file.path, &cache);
  ASSERT_TRUE(b);
  b->setInterpolationType(1);
  std::string s;
  for (float u : {0.1f, 0.45f, 0.8f}) {
    AColor c;
    b->getLevelColor(c, {u, 0.37f}, 0, 1);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%a,", c.r);
    s += buf;
  }
  std::printf("LOOKUPS %s\n", s.c_str());
}

// KALO_TEX_FILTERING=3 (any value but 1 and 2) makes a bicubic tiled buffer
// bilinear; 2 makes it quadratic.
TEST(HalfFloatTiled, FilteringOverride) {
  if (std::getenv("KALO_TEX_FILTERING")) GTEST_SKIP() << "the variable is set for the whole run";
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  GridFile file;
  TestResourceManager cache;
  auto b = open<HalfBmp>(file.path, &cache);
  ASSERT_TRUE(b);
  std::string byMode[3];
  for (int mode = 0; mode < 3; ++mode) {
    b->setInterpolationType(mode);
    for (float u : {0.1f, 0.45f, 0.8f}) {
      AColor c;
      b->getLevelColor(c, {u, 0.37f}, 0, 1);
      char buf[64];
      std::snprintf(buf, sizeof buf, "%a,", c.r);
      byMode[mode] += buf;
    }
  }
  ASSERT_NE(byMode[0], byMode[1]);
  ASSERT_NE(byMode[1], byMode[2]);
  const struct {
    const char* env;
    const std::string& expected;
  } rows[] = {{"", byMode[1]}, {"KALO_TEX_FILTERING=3", byMode[0]}, {"KALO_TEX_FILTERING=2", byMode[2]}};
  for (const auto& r : rows) {
    const std::string cmd = std::string("env -u KALO_TEX_FILTERING KALO_TEST_FILTERING_CHILD=1 ") + r.env + " '" +
                            self + "' --gtest_filter=HalfFloatTiledChild.PrintLookups";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string output;
    char line[512];
    while (std::fgets(line, sizeof line, p)) output += line;
    ASSERT_EQ(pclose(p), 0) << output;
    const size_t at = output.find("LOOKUPS ");
    ASSERT_NE(at, std::string::npos) << output;
    EXPECT_EQ(output.substr(at + 8, output.find('\n', at) - at - 8), r.expected) << r.env;
  }
}

namespace {

// Every kind of half a file can hold, different in each channel and texel:
// NaNs, both infinities and zeros, subnormals, the largest half.
float specialTexel(int x, int y, int c, int level) {
  static const float kinds[] = {std::nanf(""), -std::nanf(""), INFINITY, -INFINITY, -0.0f,  0.0f,
                                5.96e-8f,      -6.1e-5f,       65504.0f, -65504.0f, 0.333f, 1.0f};
  return kinds[(x * 5 + y * 3 + c * 7 + level) % 12];
}

std::uint32_t floatBits(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

}  // namespace

// A half RGBA buffer holds the file's halves bit for bit in every texel of
// every level, edge tiles (7 x 5 texels in tiles of 4) and absent channels
// (blue reads 0, alpha 1) included, and reads what a float buffer of the
// same file reads.
TEST(HalfFloatTiled, TilesHoldTheFilesHalvesToTheBit) {
  const std::vector<std::string> layouts[] = {{"R", "G", "B", "A"}, {"R", "G", "A"}, {"R", "G", "B"}};
  for (const std::vector<std::string>& channels : layouts) {
    const std::string path = tempPath("halfspecial");
    kalotest::writeTiledMipmapEXR(path, 7, 5, 4, channels, false, specialTexel);
    TestResourceManager cache;
    auto half = open<HalfBmp>(path, &cache);
    auto full = open<AColorBmp>(path, &cache);
    ASSERT_TRUE(half && full);
    ASSERT_EQ(half->getLevelCount(), 3);
    const char* names[4] = {"R", "G", "B", "A"};
    for (int level = 0; level < 3; ++level)
      for (int y = 0; y < half->getLevelHeights()[level]; ++y)
        for (int x = 0; x < half->getLevelWidths()[level]; ++x) {
          const AColor got = half->getLevelPixel(x, y, level);
          const AColor ref = full->getLevelPixel(x, y, level);
          const float g[4] = {got.r, got.g, got.b, got.a}, r[4] = {ref.r, ref.g, ref.b, ref.a};
          for (int k = 0; k < 4; ++k) {
            float want = k == 3 ? 1.0f : 0.0f;
            for (std::size_t i = 0; i < channels.size(); ++i)
              if (channels[i] == names[k])
                want = static_cast<float>(Imath::half(specialTexel(x, y, static_cast<int>(i), level)));
            const std::string where = std::to_string(channels.size()) + " channels, level " + std::to_string(level) +
                                      " (" + std::to_string(x) + ", " + std::to_string(y) + ") " + names[k];
            EXPECT_EQ(floatBits(g[k]), floatBits(want)) << where;
            EXPECT_EQ(floatBits(g[k]), floatBits(r[k])) << where;
          }
        }
    half.reset();
    full.reset();
    unlink(path.c_str());
  }
}

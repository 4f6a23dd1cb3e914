// Tiled buffers on files whose texels do not start at the corner of the
// texture (data windows inside a larger display window) and on files not
// tiled in mip levels, which the buffers read whole.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kbitmaps/mipmapbmpbuf.h"
#include "kbitmaps/mipmaptiledbuf.h"
#include "kimage/imagesavers.h"
#include "testresourcemanager.h"
#include "tiledexrfixture.h"

using namespace KUtils;
using BitmapTest::TestResourceManager;

namespace {

float texelValue(int x, int y, int c, int level) {
  return static_cast<float>((x * 3 + y * 17 + c * 7 + level * 5) % 64) / 32.0f;
}

struct TempFile {
  explicit TempFile(const char* name)
      : path(std::string(::testing::TempDir()) + "tbf_" + std::to_string(getpid()) + "_" + name) {}
  ~TempFile() { unlink(path.c_str()); }
  std::string path;
};

void expectSame(const AColor& a, const AColor& b, const std::string& what) {
  EXPECT_EQ(a.r, b.r) << what;
  EXPECT_EQ(a.g, b.g) << what;
  EXPECT_EQ(a.b, b.b) << what;
  EXPECT_EQ(a.a, b.a) << what;
}

// Level-0 lookups of every mode and wrap, and nearest lookups, of two
// buffers over the same texels, compared bit for bit.
void expectSameLookups(MipMapBmpFloatBuf& a, MipMapBmpFloatBuf& b, int level, const std::string& what) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-0.2f, 1.2f);
  for (int mode : {0, 1, 2}) {
    a.setInterpolationType(mode);
    b.setInterpolationType(mode);
    // The tiled rule clamps wraps 2 and 3 apart from the in-memory buffer.
    for (int wrap : {0, 1})
      for (int i = 0; i < 150; ++i) {
        const TexUV uv{u(rng), u(rng)};
        AColor x, y;
        a.getLevelColor(x, uv, level, wrap);
        b.getLevelColor(y, uv, level, wrap);
        const std::string at = what + " mode " + std::to_string(mode) + " wrap " + std::to_string(wrap) + " at " +
                               std::to_string(uv.u) + "," + std::to_string(uv.v);
        ASSERT_EQ(x.r, y.r) << at;
        ASSERT_EQ(x.a, y.a) << at;
        a.getNearestColor(x, uv, wrap);
        b.getNearestColor(y, uv, wrap);
        ASSERT_EQ(x.g, y.g) << at;
      }
  }
}

bool samePlacement(const PlacementWindow& p, const PlacementWindow& q) {
  return p.offsetX == q.offsetX && p.offsetY == q.offsetY && p.fullWidth == q.fullWidth &&
         p.fullHeight == q.fullHeight && p.dataX == q.dataX && p.dataY == q.dataY && p.dataWidth == q.dataWidth &&
         p.dataHeight == q.dataHeight;
}

}  // namespace

// 40 x 30 texels at (5, 3) of a 60 x 45 display window: with the file's
// windows uv spans the display window and finds texels only inside the data
// window, exactly as the in-memory buffer places the same file; without
// them the texels span the texture.
TEST(MipMapTiledBufFiles, FileWindowsPlaceTheTexelsOfATiledFile) {
  TempFile file("windows.exr");
  kalotest::EXRLayout layout;
  layout.tile = 16;
  layout.dataX = 5, layout.dataY = 3;
  layout.displayWidth = 60, layout.displayHeight = 45;
  kalotest::writeEXR(file.path, 40, 30, {"R", "G", "B", "A"}, layout, texelValue);

  TestResourceManager cache;
  MipMapEXRBuf<HalfBmp> tiled(&cache, nullptr, nullptr);
  ASSERT_EQ(tiled.load(file.path.c_str(), nullptr, nullptr, 1).getCode(), 0);
  EXPECT_EQ(tiled.isOnDemand(), 1);
  EXPECT_EQ(tiled.getWidth(), 40);
  EXPECT_TRUE(samePlacement(tiled.getPlacement(), PlacementWindow{0, 0, 60, 45, 5, 3, 40, 30}));
  tiled.prepareMipMaps(1);

  AColor c;
  // The display pixel (5, 3) is texel (0, 0); (4, 3) lies in the margin.
  tiled.getNearestColor(c, TexUV{5.5f / 60, 1.0f - 3.5f / 45}, 0);
  EXPECT_EQ(c.r, texelValue(0, 0, 0, 0));
  EXPECT_EQ(c.a, texelValue(0, 0, 3, 0));
  tiled.getNearestColor(c, TexUV{44.5f / 60, 1.0f - 32.5f / 45}, 0);
  EXPECT_EQ(c.g, texelValue(39, 29, 1, 0));
  for (const TexUV uv : {TexUV{4.5f / 60, 1.0f - 3.5f / 45}, TexUV{0.9f, 0.5f}, TexUV{0.5f, 1.0f - 1.0f / 45}}) {
    tiled.getNearestColor(c, uv, 0);
    expectSame(c, AColor(0.0f, 0.0f, 0.0f, 0.0f), "margin");
    tiled.getLevelColor(c, uv, 0, 1);
    expectSame(c, AColor(0.0f, 0.0f, 0.0f, 0.0f), "margin");
  }

  MipMapBmpBuf<HalfBmp> memory;
  ASSERT_EQ(memory.load(file.path.c_str(), nullptr, nullptr, 1).getCode(), 0);
  EXPECT_TRUE(samePlacement(memory.getPlacement(), tiled.getPlacement()));
  expectSameLookups(tiled, memory, 0, "windows");
  EXPECT_EQ(cache.acquires, cache.releases);

  MipMapEXRBuf<HalfBmp> whole(&cache, nullptr, nullptr);
  ASSERT_EQ(whole.load(file.path.c_str(), nullptr, nullptr, 0).getCode(), 0);
  EXPECT_TRUE(samePlacement(whole.getPlacement(), PlacementWindow{0, 0, 40, 30, 0, 0, 40, 30}));
  whole.prepareMipMaps(1);
  whole.getNearestColor(c, TexUV{0.5f / 40, 1.0f - 0.5f / 30}, 0);
  EXPECT_EQ(c.r, texelValue(0, 0, 0, 0));
}

// Scan-line and single-level EXR files and strip TIFFs hold no levels to
// read on demand: the buffer reads the image whole, registers nothing with
// the cache, and answers every lookup as the in-memory buffer of the same
// file does, its lower levels built from level 0 on first use.
TEST(MipMapTiledBufFiles, FilesNotTiledInLevelsAreReadWhole) {
  TempFile scan("scan.exr"), single("single.exr"), tif("strip.tif");
  kalotest::EXRLayout scanLayout;
  scanLayout.dataX = 2, scanLayout.dataY = 1;
  scanLayout.displayWidth = 40, scanLayout.displayHeight = 30;
  kalotest::writeEXR(scan.path, 33, 21, {"R", "G", "B", "A"}, scanLayout, texelValue);
  kalotest::EXRLayout singleLayout;
  singleLayout.tile = 8;
  singleLayout.mipmap = false;
  kalotest::writeEXR(single.path, 29, 19, {"R", "G", "B", "A"}, singleLayout, texelValue);
  IMGINFO info;
  info.width = 23, info.height = 17;
  std::vector<std::uint32_t> packed(23 * 17);
  for (std::size_t i = 0; i < packed.size(); ++i)
    packed[i] = 0xFF000000u | static_cast<std::uint32_t>(i * 2654435761u >> 8);
  ASSERT_EQ(KImage::SaveTIFFile(tif.path.c_str(), info, packed.data()).getCode(), 0);

  struct Case {
    const char* what;
    std::string path;
    int useWindows;
    std::unique_ptr<MipMapBmpFloatBuf> buffer, memory;
    const char* name;
  };
  TestResourceManager cache;
  Case cases[3] = {
      {"scan lines", scan.path, 1, std::make_unique<MipMapEXRBuf<HalfBmp>>(&cache, nullptr, nullptr),
       std::make_unique<MipMapBmpBuf<HalfBmp>>(), "MipMapEXRBuf<HalfBmp>"},
      {"one tiled level", single.path, 0, std::make_unique<MipMapEXRBuf<AColorBmp>>(&cache, nullptr, nullptr),
       std::make_unique<MipMapBmpBuf<AColorBmp>>(), "MipMapEXRBuf<AColorBmp>"},
      {"strip TIFF", tif.path, 0, std::make_unique<MipMapTIFBuf<RGB32Bmp>>(&cache, nullptr, nullptr),
       std::make_unique<MipMapBmpBuf<RGB32Bmp>>(), "MipMapTIFBuf<RBG32Bmp>"},
  };
  for (Case& c : cases) {
    MipMapBmpFloatBuf& b = *c.buffer;
    ASSERT_EQ(b.load(c.path.c_str(), nullptr, nullptr, c.useWindows).getCode(), 0) << c.what;
    ASSERT_EQ(c.memory->load(c.path.c_str(), nullptr, nullptr, c.useWindows).getCode(), 0) << c.what;
    EXPECT_EQ(b.isOnDemand(), 0) << c.what;
    EXPECT_EQ(b.getWidth(), c.memory->getWidth()) << c.what;
    EXPECT_EQ(b.getHeight(), c.memory->getHeight()) << c.what;
    EXPECT_GT(b.getMemUsage(), 0) << c.what;
    char name[64];
    EXPECT_STREQ(b.getName(name, sizeof name), c.name);
    b.prepareMipMaps(1);
    c.memory->prepareMipMaps(1);
    ASSERT_EQ(b.getLevelCount(), c.memory->getLevelCount()) << c.what;
    ASSERT_GE(b.getLevelCount(), 5) << c.what;
    EXPECT_EQ(b.getLevelWidths()[2], c.memory->getLevelWidths()[2]) << c.what;
    expectSameLookups(b, *c.memory, 0, c.what);
    expectSameLookups(b, *c.memory, 2, c.what);
    AColor x, y;
    b.getIsotropicColor(x, TexUV{0.3f, 0.6f}, TexUV{0.1f, 0.1f}, 1);
    c.memory->getIsotropicColor(y, TexUV{0.3f, 0.6f}, TexUV{0.1f, 0.1f}, 1);
    expectSame(x, y, c.what);
    b.getFilteredColor(x, TexUV{0.3f, 0.6f}, TexUV{0.1f, 0.0f}, TexUV{0.0f, 0.1f}, 1);
    EXPECT_GT(x.a, 0.0f) << c.what;
  }
  for (Case& c : cases) c.buffer->freeData();
  // Nothing of a file read whole goes through the cache.
  EXPECT_TRUE(cache.items.empty());
  EXPECT_TRUE(cache.registerLog.empty());
  EXPECT_TRUE(cache.unregisterLog.empty());
  EXPECT_EQ(cache.acquires, 0);
  // The windows of a file read whole are the file's when asked for.
  auto* scanBuffer = static_cast<MipMapEXRBuf<HalfBmp>*>(cases[0].buffer.get());
  ASSERT_EQ(scanBuffer->load(scan.path.c_str(), nullptr, nullptr, 1).getCode(), 0);
  EXPECT_TRUE(samePlacement(scanBuffer->getPlacement(), PlacementWindow{0, 0, 40, 30, 2, 1, 33, 21}));
  scanBuffer->freeData();
  EXPECT_EQ(scanBuffer->getLevelCount(), 0);
  EXPECT_EQ(scanBuffer->getWholeImage(), nullptr);
}

// A file whose header reads but whose texels do not is refused and leaves
// the buffer empty.
TEST(MipMapTiledBufFiles, AFileReadWholeThatBreaksOffIsRefused) {
  TempFile scan("cut.exr");
  kalotest::writeEXR(scan.path, 64, 64, {"R", "G", "B", "A"}, kalotest::EXRLayout{}, texelValue);
  FILE* f = fopen(scan.path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  fseek(f, 0, SEEK_END);
  const long size = ftell(f);
  fclose(f);
  ASSERT_EQ(truncate(scan.path.c_str(), size / 2), 0);
  TestResourceManager cache;
  MipMapEXRBuf<HalfBmp> b(&cache, nullptr, nullptr);
  EXPECT_NE(b.load(scan.path.c_str(), nullptr, nullptr, 0).getCode(), 0);
  EXPECT_EQ(b.getLevelCount(), 0);
  EXPECT_EQ(b.getWidth(), 0);
  AColor c;
  b.getLevelColor(c, TexUV{0.5f, 0.5f}, 0, 0);
  EXPECT_EQ(c.a, 0.0f);
}

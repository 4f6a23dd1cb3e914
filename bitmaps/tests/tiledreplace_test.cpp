// A tiled texture file replaced or written over while its buffer lives: the
// buffer never switches to the other file's texels and never reads tiles
// laid out for it, answers every lookup (zeros where a tile cannot be
// read), and reports the failure once through its log.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

#include "kbitmaps/mipmaptiledbuf.h"
#include "testlog.h"
#include "testresourcemanager.h"
#include "tiledexrfixture.h"
#include "tiledtifffixture.h"

using namespace KUtils;
using BitmapTest::TestLog;
using BitmapTest::TestResourceManager;

namespace {

float exrFirst(int x, int y, int c, int level) {
  return static_cast<float>((x + 3 * y + c + level) % 16) / 16.0f + 0.25f;
}
float exrSecond(int x, int y, int c, int) { return static_cast<float>((7 * x + y + c) % 8) / 8.0f + 4.0f; }
std::uint8_t tifFirst(int x, int y, int c, int level) {
  return static_cast<std::uint8_t>(x * 3 + y * 5 + c * 40 + level + 1);
}
std::uint8_t tifSecond(int x, int y, int c, int) { return static_cast<std::uint8_t>(200 + (x + y + c) % 50); }

// One kind of tiled file: its writer for the first file (64 x 64 in 16 x 16
// tiles) and for the one that takes its place (128 x 128 in 32 x 32 tiles,
// other texels), and a buffer over it.
struct Kind {
  const char* name;
  std::function<void(const std::string&)> writeFirst, writeSecond;
  std::function<std::unique_ptr<MipMapTiledBuf<RGB32Bmp>>(ResourceManager*)> makeBuffer;
};

Kind kinds[] = {
    {"EXR",
     [](const std::string& p) {
       kalotest::writeTiledMipmapEXR(p, 64, 64, 16, {"R", "G", "B", "A"}, false, exrFirst);
     },
     [](const std::string& p) {
       kalotest::writeTiledMipmapEXR(p, 128, 128, 32, {"R", "G", "B", "A"}, false, exrSecond);
     },
     [](ResourceManager* c) { return std::make_unique<MipMapEXRBuf<RGB32Bmp>>(c, nullptr, nullptr); }},
    {"TIFF", [](const std::string& p) { kalotest::writeTiledMipmapTIFF(p, 64, 64, 16, 4, tifFirst); },
     [](const std::string& p) { kalotest::writeTiledMipmapTIFF(p, 128, 128, 32, 4, tifSecond); },
     [](ResourceManager* c) { return std::make_unique<MipMapTIFBuf<RGB32Bmp>>(c, nullptr, nullptr); }},
};

std::string tempPath(const char* stem, const char* kind) {
  static int serial = 0;
  return std::string(::testing::TempDir()) + stem + "_" + std::to_string(getpid()) + "_" + std::to_string(serial++) +
         (std::string(kind) == "EXR" ? ".exr" : ".tif");
}

// The texel centres of the first file's level 0 in tiles (0, 0) and (3, 2).
const TexUV kFirstTile{2.5f / 64, 1.0f - 3.5f / 64};
const TexUV kOtherTile{50.5f / 64, 1.0f - 40.5f / 64};

struct Live {
  Live(const Kind& k, const std::string& p) : path(p), buffer(k.makeBuffer(&cache)) {
    buffer->setLog(&log);
    loaded = buffer->load(path.c_str(), nullptr, nullptr, 0).getCode() == 0;
    buffer->prepareMipMaps(1);
  }
  AColor nearest(const TexUV& uv) {
    AColor c;
    return buffer->getNearestColor(c, uv, 0);
  }
  // Warnings that name the replaced file.
  int replacedReports() {
    int n = 0;
    for (const auto& m : log.all())
      n += m.second.find("is not the file its header was read from") != std::string::npos &&
           m.second.find(path) != std::string::npos;
    return n;
  }
  std::string path;
  TestResourceManager cache;
  TestLog log;
  std::unique_ptr<MipMapTiledBuf<RGB32Bmp>> buffer;
  bool loaded = false;
};

void expectSame(const AColor& a, const AColor& b, const std::string& what) {
  EXPECT_EQ(a.r, b.r) << what;
  EXPECT_EQ(a.g, b.g) << what;
  EXPECT_EQ(a.b, b.b) << what;
  EXPECT_EQ(a.a, b.a) << what;
}

// Every lookup kind at every level over the whole texture, so that every
// tile of the old layout is asked for; answers whether all were zero.
bool everyLookupAnswers(MipMapTiledBuf<RGB32Bmp>& b) {
  bool zero = true;
  const auto note = [&zero](const AColor& c) { zero = zero && c.r == 0.0f && c.g == 0.0f && c.b == 0.0f; };
  for (int mode : {0, 1, 2}) {
    b.setInterpolationType(mode);
    for (int i = 0; i < 16; ++i)
      for (int j = 0; j < 16; ++j) {
        const TexUV uv{(i + 0.5f) / 16, (j + 0.5f) / 16};
        AColor c;
        for (int level = 0; level < b.getLevelCount(); ++level) note(b.getLevelColor(c, uv, level, 1));
        note(b.getIsotropicColor(c, uv, TexUV{0.05f, 0.05f}, 0));
        note(b.getNearestColor(c, uv, 1));
        b.setFilterType(1);
        note(b.getFilteredColor(c, uv, TexUV{0.03f, 0.0f}, TexUV{0.0f, 0.01f}, 1));
        b.setFilterType(0);
      }
  }
  return zero;
}

}  // namespace

// Replaced (renamed over) between the header and the first tile: the file
// found is refused, every lookup answers zeros, one warning names the file.
TEST(TiledFileReplaced, BeforeTheFirstTileTheOtherFileIsRefused) {
  for (const Kind& k : kinds) {
    const std::string path = tempPath("replaced", k.name), next = path + ".next";
    k.writeFirst(path);
    Live live(k, path);
    ASSERT_TRUE(live.loaded) << k.name;
    k.writeSecond(next);
    ASSERT_EQ(rename(next.c_str(), path.c_str()), 0);
    EXPECT_TRUE(everyLookupAnswers(*live.buffer)) << k.name;
    EXPECT_GE(live.buffer->getTileErrorCount(), 2) << k.name;
    EXPECT_EQ(live.replacedReports(), 1) << k.name;
    EXPECT_EQ(live.log.all().size(), 1u) << k.name;
    unlink(path.c_str());
  }
}

// Replaced after the file was opened for its tiles: the open file is the
// old one, whose tiles keep being served, resident or not; nothing is
// reported.
TEST(TiledFileReplaced, AfterItOpenedTheOldFileKeepsServing) {
  for (const Kind& k : kinds) {
    const std::string path = tempPath("kept", k.name), ref = tempPath("kept_ref", k.name), next = path + ".next";
    k.writeFirst(path);
    k.writeFirst(ref);
    Live live(k, path), reference(k, ref);
    ASSERT_TRUE(live.loaded && reference.loaded) << k.name;
    const AColor first = live.nearest(kFirstTile);
    expectSame(first, reference.nearest(kFirstTile), std::string(k.name) + " before");
    k.writeSecond(next);
    ASSERT_EQ(rename(next.c_str(), path.c_str()), 0);
    expectSame(live.nearest(kFirstTile), first, std::string(k.name) + " resident tile");
    expectSame(live.nearest(kOtherTile), reference.nearest(kOtherTile), std::string(k.name) + " tile read after");
    EXPECT_EQ(live.buffer->getTileErrorCount(), 0) << k.name;
    EXPECT_TRUE(live.log.all().empty()) << k.name;
    unlink(path.c_str());
    unlink(ref.c_str());
  }
}

// Written over in place while open: the next tile read sees another file
// under the same descriptor and refuses it; tiles already read stay.
TEST(TiledFileReplaced, WrittenOverInPlaceIsRefusedAndResidentTilesStay) {
  for (const Kind& k : kinds) {
    const std::string path = tempPath("overwritten", k.name);
    k.writeFirst(path);
    Live live(k, path);
    ASSERT_TRUE(live.loaded) << k.name;
    const AColor first = live.nearest(kFirstTile);
    EXPECT_GT(first.r, 0.0f) << k.name;
    k.writeSecond(path);
    expectSame(live.nearest(kOtherTile), AColor(0.0f, 0.0f, 0.0f, 0.0f), std::string(k.name) + " new tile");
    expectSame(live.nearest(kFirstTile), first, std::string(k.name) + " resident tile");
    everyLookupAnswers(*live.buffer);  // answers, whatever the tiles hold
    EXPECT_GE(live.buffer->getTileErrorCount(), 1) << k.name;
    EXPECT_EQ(live.replacedReports(), 1) << k.name;
    // Loaded again, the buffer takes the new file as its own.
    live.log.clear();
    ASSERT_EQ(live.buffer->load(path.c_str(), nullptr, nullptr, 0).getCode(), 0) << k.name;
    live.buffer->prepareMipMaps(1);
    EXPECT_EQ(live.buffer->getWidth(), 128) << k.name;
    EXPECT_GT(live.nearest(kOtherTile).r, 0.0f) << k.name;
    EXPECT_TRUE(live.log.all().empty()) << k.name;
    unlink(path.c_str());
  }
}

// Raw-image textures: conversion into a tiled copy, bucket-by-bucket
// lookups through the resource cache, and mip levels stored in the copy.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kalotest/runtimepaths.h"
#include "kbitmaps/bmpmanager.h"
#include "kbitmaps/klimgbmpbuffer.h"
#include "kimage/rawimageformat.h"
#include "kutils/filepath.h"
#include "testimages.h"
#include "testlog.h"
#include "testresourcemanager.h"
#include "testtree.h"

using namespace KUtils;
using namespace KImage;

namespace {

// A colour per pixel that tells pixels apart; alpha varies too.
std::uint32_t pattern(int x, int y) {
  const std::uint32_t r = (x * 7) & 0xFF, g = (y * 5) & 0xFF, b = (x + y) & 0xFF, a = 255 - ((x * y) & 0x7F);
  return a << 24 | r << 16 | g << 8 | b;
}

std::string bytesOf(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

struct RawFixture {
  BitmapTest::TempTree tree;
  BitmapTest::TestResourceManager cache;
  BitmapTest::TestLog log;
  std::unique_ptr<KLImgBmpBuffer> reader(int writeLevels = 1) {
    auto r = std::make_unique<KLImgBmpBuffer>(&cache, nullptr, writeLevels);
    r->setLog(&log);
    return r;
  }
};

struct Region {
  int channel, x, y, w, h, level;
};
std::vector<Region> regions(const std::string& path) {
  RIFile f;
  std::vector<Region> out;
  if (f.Open(path.c_str(), nullptr).getHead() || f.loadTagList() != 0) return out;
  for (int i = f.findNextRegionTag(0); i >= 0; i = f.findNextRegionTag(i)) {
    const auto* t = f.getTagInfo(i);
    const auto v = [&](int k) { return static_cast<int>(t->header.value[k]); };
    out.push_back({v(0), v(1), v(2), v(3), v(4), v(6)});
  }
  f.Close();
  return out;
}

}  // namespace

TEST(RawImageConversion, TiledCopyBesideTheSource) {
  RawFixture f;
  const std::string png = f.tree.path("wood.png");
  ASSERT_TRUE(BitmapTest::writePNG(png, 300, 200, pattern));
  char path[512];
  ASSERT_EQ(convertToRawImage(png.c_str(), nullptr, nullptr, path, sizeof path).getCode(), 0);
  EXPECT_EQ(std::string(path), png + ".klimg");
  ASSERT_TRUE(isRawImageFile(path));

  // 3 x 2 tiles of 128, the last column 44 wide and the last row 72 high,
  // each as an alpha region and a colour region.
  const std::vector<Region> r = regions(path);
  ASSERT_EQ(r.size(), 12u);
  int area[2] = {0, 0};
  for (const Region& g : r) {
    EXPECT_EQ(g.level, 0);
    EXPECT_EQ(g.x % 128, 0);
    EXPECT_EQ(g.y % 128, 0);
    EXPECT_EQ(g.w, g.x == 256 ? 44 : 128);
    EXPECT_EQ(g.h, g.y == 128 ? 72 : 128);
    ASSERT_TRUE(g.channel == kRawColorChannel || g.channel == kRawAlphaChannel);
    area[g.channel == kRawColorChannel] += g.w * g.h;
  }
  EXPECT_EQ(area[0], 300 * 200);
  EXPECT_EQ(area[1], 300 * 200);
  RIFile file;
  ASSERT_FALSE(file.Open(path, nullptr).getHead());
  ASSERT_EQ(file.loadTagList(), 0);
  const int res = file.findTag(kTagResolution, 0);
  ASSERT_GE(res, 0);
  EXPECT_EQ(file.getTagInfo(res)->header.value[0], 300u);
  EXPECT_EQ(file.getTagInfo(res)->header.value[1], 200u);
  EXPECT_GE(file.findTag(kTagChannelList, 0), 0);
  file.Close();

  // A second call writes nothing.
  struct stat before, after;
  ASSERT_EQ(stat(path, &before), 0);
  const std::string bytes = bytesOf(path);
  ASSERT_EQ(convertToRawImage(png.c_str(), nullptr, nullptr, path, sizeof path).getCode(), 0);
  ASSERT_EQ(stat(path, &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(bytesOf(path), bytes);
}

TEST(RawImageConversion, StaleAndForeignCopies) {
  RawFixture f;
  const std::string png = f.tree.path("a.png"), copy = png + ".klimg";
  ASSERT_TRUE(BitmapTest::writeSolidPNG(png, 10, 10, 0xFF0000FFu));
  char path[512];
  ASSERT_EQ(convertToRawImage(png.c_str(), nullptr, nullptr, path, sizeof path).getCode(), 0);
  // The source changes: the copy is made again.
  ASSERT_TRUE(BitmapTest::writeSolidPNG(png, 10, 10, 0xFFFF0000u));
  ASSERT_TRUE(setFileTime(png.c_str(), getFileTime(png.c_str()) + 5));
  ASSERT_EQ(convertToRawImage(png.c_str(), nullptr, nullptr, path, sizeof path).getCode(), 0);
  auto r = f.reader();
  ASSERT_EQ(r->load(png.c_str(), nullptr, nullptr, 0).getCode(), 0);
  AColor c;
  EXPECT_FLOAT_EQ(r->getNearestColor(c, TexUV{0.5f, 0.5f}, 0).r, 1.0f) << "the new source is served";
  r.reset();

  // A copy this library did not write is used as it is.
  const std::string other = f.tree.path("b.png");
  ASSERT_TRUE(BitmapTest::writeSolidPNG(other, 10, 10, 0xFF00FF00u));
  // A raw image without this library's source note, as a renderer writes it.
  RIFile w;
  ASSERT_FALSE(w.Create((other + ".klimg").c_str(), nullptr).getHead());
  w.WriteHeader(32);
  w.WriteResolution(1, 1, 1.0f);
  const float texel[3] = {0.25f, 0.5f, 0.75f};
  w._WT3Float(texel, kRawColorChannel, 0, 0, 1, 1, 0, 0, 0);
  ASSERT_FALSE(w.Close().getHead());
  const std::string before = bytesOf(other + ".klimg");
  ASSERT_EQ(convertToRawImage(other.c_str(), nullptr, nullptr, path, sizeof path).getCode(), 0);
  EXPECT_EQ(bytesOf(other + ".klimg"), before);
  auto fr = f.reader();
  ASSERT_EQ(fr->load(other.c_str(), nullptr, nullptr, 0).getCode(), 0);
  EXPECT_FLOAT_EQ(fr->getNearestColor(c, TexUV{0.5f, 0.5f}, 0).g, 0.5f);
  EXPECT_EQ(f.log.count("[KLImgBmpBuffer::load] No alpha information in file \"" + other + "\"\n"), 1);
  EXPECT_FLOAT_EQ(fr->getNearestColor(c, TexUV{0.5f, 0.5f}, 0).a, 1.0f) << "no alpha channel: alpha 1";
  fr->prepareMipMaps(1);
  EXPECT_FALSE(fr->hasStoredLevels()) << "no levels are added to a file this library did not write";
  EXPECT_EQ(bytesOf(other + ".klimg"), before);
}

TEST(RawImageConversion, FailuresLeaveNoCopy) {
  RawFixture f;
  char path[512];
  const std::string missing = f.tree.path("none.png");
  EXPECT_NE(convertToRawImage(missing.c_str(), nullptr, nullptr, path, sizeof path).getCode(), 0);
  EXPECT_FALSE(fileExists((missing + ".klimg").c_str()));
  // A source cut short: the loader fails part way and nothing takes the
  // copy's place.
  const std::string png = f.tree.path("cut.png");
  ASSERT_TRUE(BitmapTest::writePNG(png, 300, 200, pattern));
  const std::string bytes = bytesOf(png);
  { std::ofstream(png, std::ios::binary) << bytes.substr(0, bytes.size() / 2); }
  EXPECT_NE(convertToRawImage(png.c_str(), nullptr, nullptr, path, sizeof path).getCode(), 0);
  EXPECT_FALSE(fileExists((png + ".klimg").c_str()));
  for (auto& e : std::filesystem::directory_iterator(f.tree.root))
    EXPECT_EQ(e.path().filename().string().find(".klimg"), std::string::npos) << "no temporary left behind";
  // A name too long for its copy is refused, never cut.
  const std::string longName = f.tree.path(std::string(505 - f.tree.root.size(), 'n'));
  EXPECT_NE(convertToRawImage(longName.c_str(), nullptr, nullptr, path, sizeof path).getCode(), 0);
}

TEST(RawImageTexture, NearestLookupsEqualTheSource) {
  RawFixture f;
  const std::string png = f.tree.path("wood.png");
  ASSERT_TRUE(BitmapTest::writePNG(png, 300, 200, pattern));
  auto r = f.reader();
  ASSERT_EQ(r->load(png.c_str(), nullptr, nullptr, 0).getCode(), 0);
  EXPECT_EQ(r->getWidth(), 300);
  EXPECT_EQ(r->getHeight(), 200);
  EXPECT_EQ(r->isOnDemand(), 1);
  float worst = 0.0f;
  for (int y = 0; y < 200; y++)
    for (int x = 0; x < 300; x++) {
      AColor c;
      r->getNearestColor(c, TexUV{(x + 0.5f) / 300, 1.0f - (y + 0.5f) / 200}, 0);
      const std::uint32_t p = pattern(x, y);
      const float e[4] = {((p >> 16) & 0xFF) / 255.0f, ((p >> 8) & 0xFF) / 255.0f, (p & 0xFF) / 255.0f,
                          (p >> 24) / 255.0f};
      worst =
          std::max({worst, std::fabs(c.r - e[0]), std::fabs(c.g - e[1]), std::fabs(c.b - e[2]), std::fabs(c.a - e[3])});
    }
  EXPECT_LE(worst, 1.0f / 255);
  // Tiling: u = 1 reads the last column, v = 0 the bottom row.
  AColor c;
  const std::uint32_t last = pattern(299, 199);
  r->getNearestColor(c, TexUV{1.0f, 0.0f}, 1);
  EXPECT_NEAR(c.r, ((last >> 16) & 0xFF) / 255.0f, 1e-6);
  EXPECT_EQ(r->getNearestColor(c, TexUV{1.5f, 0.5f}, 0).a, 0.0f) << "off the image without tiling";
  KLImgBmpBuffer empty(&f.cache, nullptr, 1);
  EXPECT_EQ(empty.getNearestColor(c, TexUV{0.5f, 0.5f}, 0).a, kNoImageAlpha);
  // Every bucket leaves the cache with the reader.
  ASSERT_FALSE(f.cache.items.empty());
  r->freeData();
  EXPECT_TRUE(f.cache.items.empty());
}

TEST(RawImageTexture, MipLevelsAreStoredOnce) {
  RawFixture f;
  const std::string png = f.tree.path("levels.png");
  ASSERT_TRUE(BitmapTest::writePNG(png, 300, 200, pattern));
  auto r = f.reader();
  ASSERT_EQ(r->load(png.c_str(), nullptr, nullptr, 0).getCode(), 0);
  const std::string copy = r->getPath();
  const std::string before = bytesOf(copy);
  r->prepareMipMaps(1);
  ASSERT_TRUE(r->hasStoredLevels());
  EXPECT_EQ(r->getLevelCount(), 9);  // 200, 100, 50, 25, 13, 7, 4, 2, 1
  EXPECT_EQ(r->getLevelWidth(1), 150);
  EXPECT_EQ(r->getLevelWidth(4), 19);
  const std::string after = bytesOf(copy);
  EXPECT_GT(after.size(), before.size());
  EXPECT_EQ(after.compare(0, 32, after, 0, 32), 0);
  // Level 1 texels are the means of their 2 x 2 sources.
  for (int y = 0; y < 100; y += 13)
    for (int x = 0; x < 150; x += 17) {
      const AColor m = r->texelAt(x, y, 1, -1);
      float e = 0;
      for (int k = 0; k < 4; k++) e += ((pattern(2 * x + (k & 1), 2 * y + (k >> 1)) >> 16) & 0xFF) / 255.0f;
      EXPECT_NEAR(m.r, e / 4, 1e-5) << x << "," << y;
    }
  r.reset();

  // A second load only registers them.
  auto again = f.reader();
  ASSERT_EQ(again->load(png.c_str(), nullptr, nullptr, 0).getCode(), 0);
  again->prepareMipMaps(1);
  EXPECT_TRUE(again->hasStoredLevels());
  EXPECT_EQ(bytesOf(copy), after);
  // Level regions of one complete set.
  int level1 = 0;
  for (const Region& g : regions(copy)) level1 += g.level == 1;
  EXPECT_EQ(level1, 4) << "2 x 1 buckets of level 1, colour and alpha";
  // A large footprint reads a coarse level: the mean of the image.
  AColor c;
  double mean = 0;
  for (int y = 0; y < 200; y++)
    for (int x = 0; x < 300; x++) mean += ((pattern(x, y) >> 8) & 0xFF) / 255.0;
  mean /= 300 * 200;
  again->getIsotropicColor(c, TexUV{0.5f, 0.5f}, TexUV{4.0f, 4.0f}, 1);
  EXPECT_NEAR(c.g, mean, 0.08);
  // A footprint of a texel or less is level 0.
  AColor fine, bil;
  again->getIsotropicColor(fine, TexUV{0.3f, 0.6f}, TexUV{0.5f / 300, 0.5f / 200}, 0);
  again->getColor(bil, TexUV{0.3f, 0.6f}, 0);
  EXPECT_FLOAT_EQ(fine.g, bil.g);
  again->prepareMipMaps(0);
}

TEST(RawImageTexture, LevelCountsAndOddSizes) {
  RawFixture f;
  const std::string png = f.tree.path("strip.png");
  ASSERT_TRUE(BitmapTest::writePNG(png, 1000, 10, pattern));
  auto r = f.reader(0);
  ASSERT_EQ(r->load(png.c_str(), nullptr, nullptr, 0).getCode(), 0);
  r->prepareMipMaps(1);
  EXPECT_EQ(r->getLevelCount(), 5);
  const int widths[5] = {1000, 500, 250, 125, 63};
  for (int i = 0; i < 5; i++) EXPECT_EQ(r->getLevelWidth(i), widths[i]);
  EXPECT_FALSE(r->hasStoredLevels()) << "without write-levels the reader keeps level 0 alone";

  const std::string one = f.tree.path("one.png");
  ASSERT_TRUE(BitmapTest::writeSolidPNG(one, 1, 1, 0xFF808080u));
  auto o = f.reader();
  ASSERT_EQ(o->load(one.c_str(), nullptr, nullptr, 0).getCode(), 0);
  o->prepareMipMaps(1);
  EXPECT_EQ(o->getLevelCount(), 2);
  EXPECT_EQ(o->getLevelWidth(1), 1);
  EXPECT_NEAR(o->texelAt(0, 0, 1, -1).r, 128 / 255.0f, 1e-6);

  // An odd width takes the last column's right neighbours from column 0.
  const std::string odd = f.tree.path("odd.png");
  ASSERT_TRUE(BitmapTest::writePNG(odd, 3, 2, [](int x, int) { return 0xFF000000u | (x == 0 ? 0xFF0000u : 0u); }));
  auto d = f.reader();
  ASSERT_EQ(d->load(odd.c_str(), nullptr, nullptr, 0).getCode(), 0);
  d->prepareMipMaps(1);
  ASSERT_TRUE(d->hasStoredLevels());
  EXPECT_NEAR(d->texelAt(1, 0, 1, -1).r, 0.5f, 1e-6) << "columns 2 and 0";
  EXPECT_NEAR(d->texelAt(0, 0, 1, -1).r, 0.5f, 1e-6) << "columns 0 and 1";
}

TEST(RawImageTexture, DamagedFilesAreRefused) {
  RawFixture f;
  const std::string png = f.tree.path("d.png");
  ASSERT_TRUE(BitmapTest::writePNG(png, 300, 200, pattern));
  char path[512];
  ASSERT_EQ(convertToRawImage(png.c_str(), nullptr, nullptr, path, sizeof path).getCode(), 0);
  const std::string bytes = bytesOf(path);
  for (size_t cut : {size_t(40), bytes.size() / 3, bytes.size() - 10}) {
    const std::string damaged = f.tree.path("cut" + std::to_string(cut) + ".klimg");
    { std::ofstream(damaged, std::ios::binary) << bytes.substr(0, cut); }
    auto r = f.reader();
    ErrorCode e = r->load(damaged.c_str(), nullptr, nullptr, 0);
    AColor c;
    if (e.getHead()) {
      EXPECT_EQ(r->getNearestColor(c, TexUV{0.5f, 0.5f}, 0).a, kNoImageAlpha);
    } else {
      // Whatever was read is served without reading past it.
      for (int i = 0; i < 50; i++) r->getNearestColor(c, TexUV{i / 50.0f, 0.5f}, 0);
      r->prepareMipMaps(1);
    }
  }
}

// The bitmap manager serves the raw-image kind through this reader: the
// copy is made, its levels stored, and the buckets leave the cache with
// the bitmap.
TEST(RawImageTexture, BitmapManagerKind) {
  RawFixture f;
  const std::string png = f.tree.path("m.png");
  ASSERT_TRUE(BitmapTest::writePNG(png, 300, 200, pattern));
  std::unique_ptr<BmpManager> manager(newDefaultBmpManager(0, nullptr));
  BmpLoadParams p;
  p.fileName = png.c_str();
  p.kind = kBmpRawImage;
  BmpHandle* h = manager->getBitmapHandle(p);
  ASSERT_EQ(manager->loadBitmap(h, &f.cache, nullptr, &f.log).getCode(), 0);
  auto* reader = dynamic_cast<KLImgBmpBuffer*>(manager->getBuffer(h));
  ASSERT_NE(reader, nullptr);
  EXPECT_TRUE(reader->hasStoredLevels());
  EXPECT_TRUE(fileExists((png + ".klimg").c_str()));
  AColor c;
  EXPECT_NEAR(reader->getNearestColor(c, TexUV{0.5f / 300, 1.0f - 0.5f / 200}, 0).a, (pattern(0, 0) >> 24) / 255.0f,
              1e-6);
  manager->releaseBitmapHandle(h);
  EXPECT_EQ(manager->getBuffer(h), nullptr);
  EXPECT_TRUE(f.cache.items.empty());
}

// A copy that changed on disk after it was loaded gets no levels appended:
// the reader's view of it would no longer be the file.
TEST(RawImageTexture, NoLevelsForAFileChangedSinceLoading) {
  RawFixture f;
  const std::string png = f.tree.path("late.png");
  ASSERT_TRUE(BitmapTest::writePNG(png, 300, 200, pattern));
  auto r = f.reader();
  ASSERT_EQ(r->load(png.c_str(), nullptr, nullptr, 0).getCode(), 0);
  const std::string copy = r->getPath();
  ASSERT_TRUE(setFileTime(copy.c_str(), getFileTime(copy.c_str()) + 7));
  const std::string before = bytesOf(copy);
  r->prepareMipMaps(1);
  EXPECT_FALSE(r->hasStoredLevels());
  EXPECT_EQ(bytesOf(copy), before);
  AColor box, bil;
  r->getIsotropicColor(box, TexUV{0.4f, 0.4f}, TexUV{0.5f, 0.5f}, 0);
  r->getColor(bil, TexUV{0.4f, 0.4f}, 0);
  EXPECT_EQ(box.r, bil.r) << "level 0 alone: the box lookup is the bilinear one";
}

// A damaged header whose image and bucket sizes would make millions of
// buckets a level: the file holds a few dozen regions, so such levels are
// refused instead of taking gigabytes of bucket records.
TEST(RawImageTexture, BucketCountsAreBoundByTheFile) {
  RawFixture f;
  const std::string fixture = std::string(KALO_BITMAPS_FIXTURES) + "/manybuckets.klimg";
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  auto r = f.reader(0);
  r->load(fixture.c_str(), nullptr, nullptr, 0);
  r->prepareMipMaps(1);
  AColor c;
  r->getNearestColor(c, TexUV{0.5f, 0.5f}, 0);
  getrusage(RUSAGE_SELF, &after);
  // ru_maxrss is in kilobytes.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256 * 1024);
}

// A region whose width times its texel size passes the int range: its rows
// must not wrap to a negative stride that reads before the bucket.
TEST(RawImageTexture, RegionRowsPastTheIntRangeAreRefused) {
  RawFixture f;
  const std::string path = f.tree.path("widerow.klimg");
  RIFile w;
  ASSERT_FALSE(w.Create(path.c_str(), nullptr).getHead());
  w.WriteHeader(32);
  w.WriteResolution(1, 2, 1.0f);
  const float texels[6] = {0.25f, 0.5f, 0.75f, 0.25f, 0.5f, 0.75f};
  ASSERT_FALSE(w.WriteTagHeader(kTagData3Float, sizeof texels, kRawColorChannel, 0, 0, 0x10000000u, 2).getHead());
  int written = 0;
  ASSERT_EQ(w.getStream()->write(texels, sizeof texels, written), 0);
  ASSERT_FALSE(w.Close().getHead());
  auto r = f.reader(0);
  r->load(path.c_str(), nullptr, nullptr, 0);
  AColor c;
  for (float v : {0.75f, 0.25f}) EXPECT_EQ(r->getNearestColor(c, TexUV{0.5f, v}, 0).r, 0.0f);
}

// kalo-test: threads TIFFTileLoader
// Tile loaders on tiled, mip-mapped EXR and TIFF files the tests write: every
// tile of every level equals the same region of a whole-level load, edge
// tiles stay inside their level, and requests outside the file fail.
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfTiledOutputFile.h>
#include <gtest/gtest.h>
#include <half.h>
#include <sys/resource.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <thread>

#include "imagefile_support.h"
#include "kalotest/measured.h"
#include "kimage/imageloaders.h"
#include "kimage/tiffdecode.h"
#include "kimage/tileloaders.h"
#include "tiledexrfixture.h"

using namespace KImage;
using imagetest::RecordingBuffer;

namespace {

struct TempFile {
  explicit TempFile(const std::string& name) : path(imagetest::tempPath(name)) {}
  ~TempFile() { unlink(path.c_str()); }
  std::string path;
};

// Half values that survive the trip through float exactly.
float exrValue(int x, int y, int c, int level) {
  return static_cast<float>((x * 3 + y * 5 + c * 7 + level * 11) % 64) / 16.0f;
}

void writeTiledEXR(const std::string& path, int w, int h, int tile, const std::vector<std::string>& channels,
                   Imf::LevelRoundingMode rounding) {
  kalotest::writeTiledMipmapEXR(path, w, h, tile, channels, rounding == Imf::ROUND_UP, exrValue);
}

// Loads every tile of the level into one level-sized buffer (which refuses
// any pixel outside it) and checks that each pixel arrived exactly once.
RecordingBuffer loadLevelByTiles(MipMapTileLoaderParams& p, int level) {
  const MipMapLevel* l = p.getLevel(level);
  RecordingBuffer img;
  img.setSize(l->width, l->height);
  img.allocate();
  for (int ty = 0; ty < l->tilesY; ty++)
    for (int tx = 0; tx < l->tilesX; tx++)
      EXPECT_EQ(p.loadTile(tx, ty, level, img).getCode(), 0) << tx << "," << ty << " level " << level;
  EXPECT_EQ(img.stores, l->width * l->height) << "level " << level;
  return img;
}

}  // namespace

TEST(EXRTileLoader, EveryTileOfEveryLevelEqualsTheLevel) {
  for (auto rounding : {Imf::ROUND_DOWN, Imf::ROUND_UP}) {
    TempFile f("tiled.exr");
    writeTiledEXR(f.path, 50, 37, 16, {"A", "B", "G", "R"}, rounding);
    EXRTileLoaderParams p;
    ASSERT_EQ(readEXRTileInfo(f.path.c_str(), p).getCode(), 0);
    p.fileName = f.path.c_str();
    EXPECT_EQ(p.mipMapped, 1);
    EXPECT_EQ(p.tileWidth, 16);
    EXPECT_EQ(p.roundUp, rounding == Imf::ROUND_UP ? 1 : 0);
    ASSERT_EQ(p.getLevelCount(), rounding == Imf::ROUND_UP ? 7 : 6);
    EXPECT_EQ(p.getLevel(1)->width, 25);
    EXPECT_EQ(p.getLevel(1)->height, rounding == Imf::ROUND_UP ? 19 : 18);
    for (int level = 0; level < p.getLevelCount(); level++) {
      RecordingBuffer whole;
      ASSERT_EQ(LoadEXRTiledLevel(f.path.c_str(), whole, nullptr, level).getCode(), 0);
      ASSERT_EQ(whole.width, p.getLevel(level)->width);
      const RecordingBuffer tiles = loadLevelByTiles(p, level);
      EXPECT_EQ(tiles.pixels, whole.pixels) << "level " << level;
    }
    const MipMapLevel* last = p.getLevel(0);
    RecordingBuffer img;
    img.setSize(last->width, last->height);
    img.allocate();
    EXPECT_EQ(p.loadTile(last->tilesX, 0, 0, img).getCode(), 2);
    EXPECT_EQ(p.loadTile(0, last->tilesY, 0, img).getCode(), 2);
    EXPECT_EQ(p.loadTile(0, 0, p.getLevelCount(), img).getCode(), 2);
    EXPECT_EQ(p.loadTile(-1, 0, 0, img).getCode(), 2);
    EXPECT_EQ(img.stores, 0);
  }
}

TEST(EXRTileLoader, LuminanceMissingFileAndRetry) {
  TempFile f("lum.exr");
  writeTiledEXR(f.path, 20, 20, 8, {"A", "Y"}, Imf::ROUND_DOWN);
  EXRTileLoaderParams p;
  ASSERT_EQ(readEXRTileInfo(f.path.c_str(), p).getCode(), 0);
  p.fileName = f.path.c_str();
  EXPECT_EQ(p.channels, 2);
  RecordingBuffer img;
  img.setSize(20, 20);
  img.allocate();
  ASSERT_EQ(p.loadTile(2, 1, 0, img).getCode(), 0);
  // Channels sorted by name: A is 0, Y is 1.
  const float* px = img.at(17, 9);
  EXPECT_EQ(px[0], exrValue(17, 9, 1, 0));
  EXPECT_EQ(px[1], exrValue(17, 9, 1, 0));
  EXPECT_EQ(px[3], exrValue(17, 9, 0, 0));
  EXPECT_EQ(img.stores, 4 * 8);  // the edge tile holds 4 x 8 pixels of the level
  // A file of one colour channel is luminance under that channel's name;
  // closing the file keeps it: the next request opens the file again and
  // reads the same channel.
  TempFile red("red.exr");
  writeTiledEXR(red.path, 20, 20, 8, {"R"}, Imf::ROUND_DOWN);
  EXRTileLoaderParams r;
  ASSERT_EQ(readEXRTileInfo(red.path.c_str(), r).getCode(), 0);
  r.fileName = red.path.c_str();
  for (int pass = 0; pass < 2; pass++) {
    RecordingBuffer grey;
    grey.setSize(20, 20);
    grey.allocate();
    ASSERT_EQ(r.loadTile(1, 1, 0, grey).getCode(), 0);
    EXPECT_EQ(grey.at(9, 10)[1], exrValue(9, 10, 0, 0)) << pass;
    EXPECT_EQ(grey.at(9, 10)[3], 1.0f) << pass;
    r.freeFileData();
  }

  // A file that is not there yet: error 2, and the next request tries again.
  TempFile later("later.exr");
  EXRTileLoaderParams q;
  q.fileName = later.path.c_str();
  q.channels = 4;
  EXPECT_EQ(q.loadTile(0, 0, 0, img).getCode(), 2);
  writeTiledEXR(later.path, 20, 20, 8, {"B", "G", "R"}, Imf::ROUND_DOWN);
  RecordingBuffer again;
  again.setSize(20, 20);
  again.allocate();
  ASSERT_EQ(q.loadTile(0, 0, 0, again).getCode(), 0);
  EXPECT_EQ(again.at(3, 3)[2], exrValue(3, 3, 0, 0));
  EXPECT_EQ(again.at(3, 3)[3], 1.0f);  // no alpha channel: opaque
}

namespace {

struct TIFFLevelSpec {
  int width, height, tile;
};

// A tiled TIFF, one directory a level, with the texture-format tag on the
// first; samples from a pattern that differs per level.
void writeTiledTIFF(const std::string& path, const std::vector<TIFFLevelSpec>& levels, int samples, int bits,
                    int planar, bool textureTag = true) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  for (std::size_t level = 0; level < levels.size(); level++) {
    const TIFFLevelSpec& l = levels[level];
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, l.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, l.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    if (samples == 2 || samples == 4) {
      const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
      TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, planar);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(t, TIFFTAG_TILEWIDTH, l.tile);
    TIFFSetField(t, TIFFTAG_TILELENGTH, l.tile);
    if (level == 0 && textureTag) TIFFSetField(t, TIFFTAG_PIXAR_TEXTUREFORMAT, "Plain Texture");
    const int planes = planar == PLANARCONFIG_SEPARATE ? samples : 1;
    const int perPixel = planar == PLANARCONFIG_SEPARATE ? 1 : samples;
    const int bytes = bits / 8;
    for (int s = 0; s < planes; s++)
      for (int ty = 0; ty < l.height; ty += l.tile)
        for (int tx = 0; tx < l.width; tx += l.tile) {
          std::vector<unsigned char> buf(static_cast<std::size_t>(TIFFTileSize(t)), 0);
          for (int y = 0; y < l.tile; y++)
            for (int x = 0; x < l.tile; x++)
              for (int k = 0; k < perPixel; k++) {
                const int c = planes > 1 ? s : k;
                const unsigned v = static_cast<unsigned>((tx + x) * 13 + (ty + y) * 29 + c * 71 + level * 5);
                unsigned char* at = &buf[((static_cast<std::size_t>(y) * l.tile + x) * perPixel + k) * bytes];
                if (bytes == 1) {
                  at[0] = static_cast<unsigned char>(v);
                } else {
                  const std::uint16_t w = static_cast<std::uint16_t>(v * 257);
                  std::memcpy(at, &w, 2);
                }
              }
          TIFFWriteTile(t, buf.data(), static_cast<std::uint32_t>(tx), static_cast<std::uint32_t>(ty), 0,
                        static_cast<std::uint16_t>(s));
        }
    TIFFWriteDirectory(t);
  }
  TIFFClose(t);
}

// The whole of one directory, decoded the way the whole-file loader does.
RecordingBuffer loadTIFFLevel(const std::string& path, int level) {
  TIFF* t = TIFFOpen(path.c_str(), "r");
  EXPECT_TRUE(TIFFSetDirectory(t, static_cast<tdir_t>(level)));
  IMGINFO info;
  EXPECT_EQ(readTIFFInfo(t, info).getCode(), 0);
  const TIFFLayout layout = readTIFFLayout(t);
  RecordingBuffer img;
  const KUtils::ErrorCode e =
      useOwnTIFFDecoding(info, layout) ? readTIFFOwn(t, info, layout, img) : readTIFFRGBA(t, info, img);
  EXPECT_EQ(e.getCode(), 0);
  TIFFClose(t);
  return img;
}

const std::vector<TIFFLevelSpec> kLevels = {{128, 96, 32}, {64, 48, 32}, {32, 24, 32}, {16, 12, 16}, {8, 6, 16}};

}  // namespace

TEST(TIFFTileLoader, EveryTileOfEveryLevelEqualsTheLevel) {
  struct Case {
    const char* what;
    int samples, bits, planar;
  } cases[] = {{"rgb 8", 3, 8, PLANARCONFIG_CONTIG},
               {"rgba 16 separate planes", 4, 16, PLANARCONFIG_SEPARATE},
               {"grey 8", 1, 8, PLANARCONFIG_CONTIG},
               {"grey and alpha through the RGBA interface", 2, 8, PLANARCONFIG_CONTIG}};
  for (const Case& c : cases) {
    TempFile f("tiled.tif");
    writeTiledTIFF(f.path, kLevels, c.samples, c.bits, c.planar);
    TIFTileLoaderParams p;
    ASSERT_EQ(LoadTIFHeaderEx(f.path.c_str(), p).getCode(), 0) << c.what;
    p.fileName = f.path.c_str();
    EXPECT_EQ(p.mipMapped, 1);
    ASSERT_EQ(p.getLevelCount(), 5) << c.what;
    // The image window is the image.
    EXPECT_EQ(p.dataWindow[2], 128);
    EXPECT_EQ(p.dataWindow[3], 96);
    EXPECT_EQ(p.displayWindow[2], 128);
    EXPECT_EQ(p.getLevel(0)->tilesX, 4);
    EXPECT_EQ(p.getLevel(0)->tilesY, 3);
    EXPECT_EQ(p.levelTileSizes[3].width, 16);
    for (int level = 0; level < 5; level++) {
      const RecordingBuffer whole = loadTIFFLevel(f.path, level);
      ASSERT_EQ(whole.width, kLevels[level].width);
      const RecordingBuffer tiles = loadLevelByTiles(p, level);
      EXPECT_EQ(tiles.pixels, whole.pixels) << c.what << " level " << level;
    }
    RecordingBuffer img;
    img.setSize(128, 96);
    img.allocate();
    EXPECT_EQ(p.loadTile(4, 0, 0, img).getCode(), 2) << c.what;
    EXPECT_EQ(p.loadTile(0, 0, 5, img).getCode(), 2) << c.what;
    // A level stored with a smaller tile is one tile: the next one is a
    // layout error under the own decoding.
    if (c.samples != 2) {
      EXPECT_EQ(p.loadTile(1, 0, 3, img).getCode(), 3) << c.what;
    }
    EXPECT_EQ(img.stores, 0);
  }
}

TEST(TIFFTileLoader, HeaderRulesAndUnmappedFiles) {
  TempFile plain("plain.tif");
  writeTiledTIFF(plain.path, {{64, 64, 32}, {32, 32, 32}}, 3, 8, PLANARCONFIG_CONTIG, false);
  TIFTileLoaderParams p;
  ASSERT_EQ(LoadTIFHeaderEx(plain.path.c_str(), p).getCode(), 0);
  EXPECT_EQ(p.mipMapped, 0);
  EXPECT_EQ(p.getLevelCount(), 0);
  EXPECT_EQ(p.tileWidth, 32);
  p.fileName = plain.path.c_str();
  RecordingBuffer img;
  img.setSize(64, 64);
  img.allocate();
  // Not mip-mapped: tiles are not served, now or later.
  EXPECT_EQ(p.loadTile(0, 0, 0, img).getCode(), 2);

  TempFile big("big.tif");
  writeTiledTIFF(big.path, {{64, 64, 16}, {32, 32, 32}}, 3, 8, PLANARCONFIG_CONTIG);
  TIFTileLoaderParams q;
  EXPECT_EQ(LoadTIFHeaderEx(big.path.c_str(), q).getCode(), 3);
  TempFile split("split.tif");
  writeTiledTIFF(split.path, {{64, 64, 32}, {48, 48, 16}}, 3, 8, PLANARCONFIG_CONTIG);
  TIFTileLoaderParams r;
  EXPECT_EQ(LoadTIFHeaderEx(split.path.c_str(), r).getCode(), 3);
  TIFTileLoaderParams s;
  const KUtils::ErrorCode missing = LoadTIFHeaderEx(imagetest::tempPath("none.tif").c_str(), s);
  EXPECT_EQ(missing.getCode(), 1);
  EXPECT_STREQ(missing.getHead()->source, "LoadTIFHeaderEx");
}

TEST(TIFFTileLoader, ConcurrentRequestsOfOneFile) {
  TempFile f("shared.tif");
  writeTiledTIFF(f.path, kLevels, 3, 8, PLANARCONFIG_CONTIG);
  TIFTileLoaderParams p;
  ASSERT_EQ(LoadTIFHeaderEx(f.path.c_str(), p).getCode(), 0);
  p.fileName = f.path.c_str();
  const RecordingBuffer expected = loadLevelByTiles(p, 0);
  std::vector<RecordingBuffer> results(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++)
    threads.emplace_back([&, t] {
      RecordingBuffer& img = results[static_cast<std::size_t>(t)];
      img.setSize(128, 96);
      img.allocate();
      // Alternating levels makes every request change the directory.
      for (int i = 0; i < 12; i++) {
        const int tx = (i + t) % 4, ty = (i / 4) % 3;
        p.loadTile(tx, ty, 0, img);
        RecordingBuffer small;
        small.setSize(8, 6);
        small.allocate();
        p.loadTile(0, 0, 4, small);
      }
    });
  for (auto& t : threads) t.join();
  for (const RecordingBuffer& r : results) EXPECT_EQ(r.pixels, expected.pixels);
}

// As the EXR reader's: a file that does not open is tried again by the next
// request, not refused for good.
TEST(TIFFTileLoader, AFileThatDidNotOpenIsTriedAgain) {
  TempFile f("away.tif");
  writeTiledTIFF(f.path, kLevels, 3, 8, PLANARCONFIG_CONTIG);
  TIFTileLoaderParams p;
  ASSERT_EQ(LoadTIFHeaderEx(f.path.c_str(), p).getCode(), 0);
  p.fileName = f.path.c_str();
  const std::string aside = f.path + ".aside";
  ASSERT_EQ(std::rename(f.path.c_str(), aside.c_str()), 0);
  RecordingBuffer img;
  img.setSize(128, 96);
  img.allocate();
  EXPECT_EQ(p.loadTile(0, 0, 0, img).getCode(), KUtils::IMGERR_OPEN);
  EXPECT_EQ(img.stores, 0);
  ASSERT_EQ(std::rename(aside.c_str(), f.path.c_str()), 0);  // the same file, back
  const RecordingBuffer expected = loadLevelByTiles(p, 0);
  EXPECT_EQ(expected.stores, 128 * 96);
}

// With every descriptor the process may have in use, a texture that needs a
// file closes the handle another texture left idle the longest, and reads.
TEST(TileFileHandles, AtTheOpenFileLimitAnIdleHandleOfAnotherTextureMakesRoom) {
#ifdef KALOTEST_SANITIZED
  // A sanitizer's runtime opens descriptors of its own for its checks (a
  // pipe to test memory), which this test leaves none of. The bound itself
  // is exercised under sanitizers by the 64-texture stress test.
  GTEST_SKIP() << "no descriptor is left for the sanitizer's own checks";
#endif
  TempFile a("limit_a.exr"), b("limit_b.tif");
  writeTiledEXR(a.path, 40, 40, 16, {"B", "G", "R"}, Imf::ROUND_DOWN);
  writeTiledTIFF(b.path, kLevels, 3, 8, PLANARCONFIG_CONTIG);
  const KaloTest::Measured m = KaloTest::measureInChild([&]() -> std::string {
    EXRTileLoaderParams exr;
    if (readEXRTileInfo(a.path.c_str(), exr).getCode() != 0) return "no EXR header";
    exr.fileName = a.path.c_str();
    TIFTileLoaderParams tif;
    if (LoadTIFHeaderEx(b.path.c_str(), tif).getCode() != 0) return "no TIFF header";
    tif.fileName = b.path.c_str();
    RecordingBuffer first, second;
    first.setSize(40, 40);
    first.allocate();
    second.setSize(128, 96);
    second.allocate();
    // The EXR texture's handle is idle after its read.
    if (exr.loadTile(0, 0, 0, first).getCode() != 0) return "EXR tile not read";
    // Not one more descriptor: the lowest free one is the next to open.
    const int next = dup(0);
    if (next < 0) return "no dup";
    close(next);
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(next);
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return "no limit";
    const int code = tif.loadTile(0, 0, 0, second).getCode();
    // And back the other way: the EXR file was closed for the TIFF one.
    RecordingBuffer third;
    third.setSize(40, 40);
    third.allocate();
    const int back = exr.loadTile(1, 1, 0, third).getCode();
    return "tiff " + std::to_string(code) + " stores " + std::to_string(second.stores) + ", exr " +
           std::to_string(back) + " stores " + std::to_string(third.stores);
  });
  ASSERT_TRUE(m.finished) << m.answer;
  EXPECT_EQ(m.answer, "tiff 0 stores 1024, exr 0 stores 256");
}

// kalo-test: threads
// Large PNGs are filtered and compressed in bands of rows, on the threads a
// save scope lends: one valid stream whatever the thread count, the same
// bytes at every count, the samples exactly the source's, about the size
// one stream of libpng's makes.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "imagefile_support.h"
#include "kimage/imageload.h"
#include "kimage/imagesavers.h"
#include "kimage/imagesavesettings.h"
#include "kimage/savethreads.h"
#include "kutils/multithreadedfor.h"
#include "kutils/threadmanager.h"
#include "pixelsource_support.h"
#include "pngread_support.h"

using namespace KImage;
using imagetest::Bytes;
using imagetest::TempFolder;
using imagetest::TestPixelSource;

namespace {

using Decoded = imagetest::PNGRead;

Decoded decode(const std::string& path) { return imagetest::readPNG(path); }

// Samples of the decoded file that are not the source's (PNG's samples
// big-endian, in R G B A order).
int mismatches(TestPixelSource& src, const Decoded& d, bool alpha, int bits) {
  int bad = 0;
  const int channels = alpha ? 4 : 3;
  const int format = bits == 16 ? (alpha ? KUtils::kPixelRGBA16 : KUtils::kPixelRGB16)
                                : (alpha ? KUtils::kPixelRGBA8 : KUtils::kPixelRGB8);
  for (int y = 0; y < src.h; y++) {
    const Bytes want = src.row(y, format, alpha ? TestPixelSource::kAlpha : -1, 0);
    const Bytes& got = d.rows[std::size_t(y)];
    for (std::size_t i = 0; i < std::size_t(src.w * channels); i++) {
      unsigned w, g;
      if (bits == 16) {
        std::uint16_t s;
        std::memcpy(&s, &want[i * 2], 2);
        w = s;
        g = unsigned(got[i * 2]) << 8 | got[i * 2 + 1];
      } else {
        w = want[i];
        g = got[i];
      }
      if (w != g) bad++;
    }
  }
  return bad;
}

struct BitsGuard {
  ImageSaveSettings& s = imageSaveSettings();
  int bits = s.pngBitsPerChannel;
  ~BitsGuard() { s.pngBitsPerChannel = bits; }
};

KUtils::ErrorCode save(const std::string& path, TestPixelSource& src, bool alpha, int threads,
                       KUtils::ThreadManager* pool = nullptr) {
  SaveThreadsScope scope(pool, threads);
  return SavePNGFile_pb(path.c_str(), &src, TestPixelSource::kColor, alpha ? TestPixelSource::kAlpha : -1, 0);
}

// A pattern that compresses (smooth gradients) with noise in one channel
// (so that every filter is chosen somewhere).
void pattern(TestPixelSource& src) {
  std::uint32_t r = 12345;
  for (int y = 0; y < src.h; y++)
    for (int x = 0; x < src.w; x++) {
      r = r * 1664525u + 1013904223u;
      if ((x / 16 + y / 16) % 3 == 0) src.pixel(x, y)[2] = float(r >> 8) / float(1 << 24);
    }
}

TEST(PNGBands, EveryLayoutReadsBackExactlyAndAlikeAtEveryThreadCount) {
  TempFolder dir("pngbands");
  BitsGuard guard;
  const struct Case {
    int width, height, bits;
    bool alpha;
  } cases[] = {
      {300, 700, 8, true},    // bands of 219 rows: the last one short
      {257, 1031, 8, false},  // rows of an odd byte count
      {200, 500, 16, true},   // 16-bit samples, six bytes a pixel apart
      {190, 480, 16, false},  // three bands, the last of 20 rows
      {70000, 2, 8, true},    // two bands of a row each, each row wider than a band
      {270000, 2, 8, true},   // rows wider than the encoder takes: row by row
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " " + std::to_string(c.bits) +
                 (c.alpha ? " rgba" : " rgb"));
    imageSaveSettings().pngBitsPerChannel = c.bits;
    TestPixelSource src(c.width, c.height);
    pattern(src);
    Bytes first;
    for (int threads : {1, 2, 3, 8}) {
      SCOPED_TRACE(threads);
      const std::string path = dir / ("t" + std::to_string(threads) + ".png");
      const KUtils::ErrorCode e = save(path, src, c.alpha, threads);
      ASSERT_EQ(e.getCode(), 0) << e.getErrorString().ptr();
      const Decoded d = decode(path);
      ASSERT_TRUE(d.ok);
      EXPECT_EQ(d.width, c.width);
      EXPECT_EQ(d.height, c.height);
      EXPECT_EQ(d.bits, c.bits);
      EXPECT_EQ(d.colorType, c.alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB);
      EXPECT_EQ(mismatches(src, d, c.alpha, c.bits), 0);
      const Bytes bytes = imagetest::readFile(path);
      if (first.empty())
        first = bytes;
      else
        EXPECT_TRUE(bytes == first) << "the file changed with the thread count";
    }
    // The image library's own loader takes it too.
    imagetest::RecordingBuffer img;
    ASSERT_EQ(LoadImageFile((dir / "t8.png").c_str(), img, nullptr).getCode(), 0);
    EXPECT_EQ(img.width, c.width);
  }
}

// What libpng writes of the same rows at the same level, in one stream.
std::size_t libpngSize(TestPixelSource& src, int level, const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_compression_level(png, level);
  png_set_IHDR(png, info, png_uint_32(src.w), png_uint_32(src.h), 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < src.h; y++) {
    Bytes row = src.row(y, KUtils::kPixelRGBA8, TestPixelSource::kAlpha, 0);
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
  return imagetest::readFile(path).size();
}

// Each band starts with the window of the rows before it, so the bands
// cost next to nothing against one stream.
TEST(PNGBands, CompressAsWellAsOneStream) {
  TempFolder dir("pngbandsize");
  BitsGuard guard;
  imageSaveSettings().pngBitsPerChannel = 8;
  TestPixelSource src(640, 1200);
  // Rows that repeat further apart than a band but inside the window.
  for (int y = 0; y < src.h; y++)
    for (int x = 0; x < src.w; x++) {
      std::uint32_t h = std::uint32_t(x) * 2654435761u ^ std::uint32_t(y % 5) * 40503u;
      h ^= h >> 13;
      for (int k = 0; k < 4; k++) src.pixel(x, y)[k] = float((h >> (k * 8)) & 255) / 255.0f;
    }
  const std::string path = dir / "bands.png";
  ASSERT_EQ(save(path, src, true, 4).getCode(), 0);
  const std::size_t ours = imagetest::readFile(path).size();
  const std::size_t theirs = libpngSize(src, imageSaveSettings().pngCompressionLevel, dir / "libpng.png");
  EXPECT_LE(double(ours), double(theirs) * 1.01) << ours << " against " << theirs;
  EXPECT_TRUE(decode(path).ok);
}

// The filter type of every row of an 8-bit RGBA PNG without interlace, as
// its IDAT stream holds them (empty if the stream does not inflate).
std::vector<int> rowFilters(const std::string& path, int width, int height) {
  const Bytes file = imagetest::readFile(path);
  Bytes idat;
  for (std::size_t pos = 8; pos + 12 <= file.size();) {
    const std::size_t n = std::size_t(file[pos]) << 24 | std::size_t(file[pos + 1]) << 16 |
                          std::size_t(file[pos + 2]) << 8 | file[pos + 3];
    if (pos + 12 + n > file.size()) break;
    if (std::memcmp(&file[pos + 4], "IDAT", 4) == 0) idat.insert(idat.end(), &file[pos + 8], &file[pos + 8 + n]);
    pos += 12 + n;
  }
  const std::size_t stride = std::size_t(width) * 4 + 1;
  Bytes raw(stride * std::size_t(height));
  uLongf size = uLongf(raw.size());
  if (uncompress(raw.data(), &size, idat.data(), uLong(idat.size())) != Z_OK || size != raw.size()) return {};
  std::vector<int> types;
  for (int y = 0; y < height; y++) types.push_back(raw[std::size_t(y) * stride]);
  return types;
}

// Each band's rows take the filter libpng itself chooses for them (the
// least sum of the filtered bytes taken as signed, the first of equal
// sums), on rows where every filter wins somewhere.
TEST(PNGBands, EachRowTakesTheFilterLibpngChooses) {
  TempFolder dir("pngbandfilters");
  BitsGuard guard;
  imageSaveSettings().pngBitsPerChannel = 8;
  TestPixelSource src(640, 1200);
  std::uint32_t r = 777;
  for (int y = 0; y < src.h; y++)
    for (int x = 0; x < src.w; x++) {
      r = r * 1664525u + 1013904223u;
      float* p = src.pixel(x, y);
      // (Odd rows mix the kinds along the row.)
      const int kind = y % 2 ? (y / 7 + x / 97) % 5 : (y / 7) % 5;
      for (int k = 0; k < 4; k++) {
        const float noise = float((r >> (8 + 4 * k)) & 15) / 255.0f;
        // Black (every sum 0 but the average's: the first of equal sums),
        // along the row, down the column, both (the average's and Paeth's),
        // and noise.
        const float v = kind == 0   ? 0.0f
                        : kind == 1 ? float(x % 200) / 255.0f
                        : kind == 2 ? float(y % 200) / 255.0f
                        : kind == 3 ? float((x + y) % 230) / 255.0f + noise * 0.1f
                                    : noise * 16.0f;
        p[k] = v;
      }
    }
  const std::string ours = dir / "bands.png", theirs = dir / "libpng.png";
  ASSERT_EQ(save(ours, src, true, 4).getCode(), 0);
  libpngSize(src, imageSaveSettings().pngCompressionLevel, theirs);
  const std::vector<int> want = rowFilters(theirs, src.w, src.h), got = rowFilters(ours, src.w, src.h);
  ASSERT_EQ(want.size(), std::size_t(src.h));
  ASSERT_EQ(got.size(), std::size_t(src.h));
  bool seen[5] = {};
  for (int y = 0; y < src.h; y++) {
    ASSERT_EQ(got[std::size_t(y)], want[std::size_t(y)]) << "row " << y;
    if (want[std::size_t(y)] >= 0 && want[std::size_t(y)] < 5) seen[want[std::size_t(y)]] = true;
  }
  for (int t = 0; t < 5; t++) EXPECT_TRUE(seen[t]) << "no row takes filter " << t;
}

// A row the source refuses fails the save as a refused row does in libpng's
// path, whichever band it is in, and the file there before stays.
TEST(PNGBands, ARefusedRowFailsTheSaveAndKeepsTheOldFile) {
  TempFolder dir("pngbandfail");
  BitsGuard guard;
  imageSaveSettings().pngBitsPerChannel = 8;
  for (int failRow : {0, 450, 899}) {
    SCOPED_TRACE(failRow);
    TestPixelSource src(400, 900);
    src.failRow = failRow;
    const std::string path = dir / "kept.png";
    imagetest::writeFile(path, Bytes{'o', 'l', 'd'});
    const KUtils::ErrorCode e = save(path, src, true, 4);
    EXPECT_EQ(e.getCode(), KUtils::IMGERR_WRITE);
    EXPECT_TRUE(imagetest::readFile(path) == (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(dir.list(), std::vector<std::string>{"kept.png"});
  }
}

// The packed saver's pixels come blue first, as libpng's path takes them.
TEST(PNGBands, PackedPixelsKeepTheirChannels) {
  TempFolder dir("pngbandpacked");
  const int w = 512, h = 300;
  std::vector<std::uint32_t> pixels(std::size_t(w) * h);
  for (std::size_t i = 0; i < pixels.size(); i++)
    pixels[i] = std::uint32_t((i * 2654435761u) ^ (i << 7)) | (i % 3 == 0 ? 0xFF000000u : 0u);
  IMGINFO info;
  info.width = w;
  info.height = h;
  const std::string path = dir / "packed.png";
  SaveThreadsScope scope(nullptr, 3);
  ASSERT_EQ(SavePNGFile(path.c_str(), info, pixels.data()).getCode(), 0);
  const Decoded d = decode(path);
  ASSERT_TRUE(d.ok);
  int bad = 0;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const std::uint32_t p = pixels[std::size_t(y) * w + x];
      const unsigned char* got = &d.rows[std::size_t(y)][std::size_t(x) * 4];
      const unsigned want[4] = {p >> 16 & 255, p >> 8 & 255, p & 255, p >> 24};
      for (int k = 0; k < 4; k++) bad += got[k] != want[k];
    }
  EXPECT_EQ(bad, 0);
}

// Several threads save at once on one pool, each under its own scope; a
// scope lends its threads to its own thread's saves only and ends with it.
TEST(PNGBands, SavesOnManyThreadsShareAPool) {
  TempFolder dir("pngbandpool");
  BitsGuard guard;
  imageSaveSettings().pngBitsPerChannel = 8;
  KUtils::ThreadManager* pool = KUtils::newThreadManager();
  ASSERT_NE(pool, nullptr);
  {
    SaveThreadsScope outer(pool, 6);
    EXPECT_EQ(currentSaveThreads().count, 6);
    {
      SaveThreadsScope inner(nullptr, 1);
      EXPECT_EQ(currentSaveThreads().count, 1);
      EXPECT_EQ(currentSaveThreads().pool, nullptr);
    }
    EXPECT_EQ(currentSaveThreads().pool, pool);
    int elsewhere = 0;
    std::thread([&] { elsewhere = currentSaveThreads().count; }).join();
    EXPECT_EQ(elsewhere, 1);
  }
  EXPECT_EQ(currentSaveThreads().count, 1);
  TestPixelSource reference(333, 800);
  pattern(reference);
  ASSERT_EQ(save(dir / "reference.png", reference, true, 1).getCode(), 0);
  const Bytes want = imagetest::readFile(dir / "reference.png");
  constexpr int kSavers = 6;
  std::vector<int> good(kSavers, 0);
  std::vector<std::thread> savers;
  for (int t = 0; t < kSavers; t++)
    savers.emplace_back([&, t] {
      // Every thread its own source: the pixel sources are not shared.
      TestPixelSource src(333, 800);
      pattern(src);
      for (int i = 0; i < 3; i++) {
        const std::string path = dir / ("s" + std::to_string(t) + "_" + std::to_string(i) + ".png");
        if (save(path, src, true, 2 + t % 3, pool).getCode() == 0 && imagetest::readFile(path) == want) good[t]++;
      }
    });
  for (std::thread& s : savers) s.join();
  for (int t = 0; t < kSavers; t++) EXPECT_EQ(good[t], 3) << t;
  KUtils::deleteThreadManager(pool);
}

// A pool thread counts its share done just before it is idle: until every
// thread is idle, a new job would start threads of its own.
void waitUntilIdle(KUtils::WinThreadManager* pool) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (pool->getIdleThreadCount() < pool->getPoolThreadCount() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A source that makes its rows at the first read, on the threads of the
// pool the save is lent (as the render's display transform does): a loop
// over its rows with as many shares as the save has threads.
struct RowsMadeOnThePool : TestPixelSource {
  KUtils::WinThreadManager* pool;
  int threads;
  int poolAfterRows = -1;
  RowsMadeOnThePool(int w, int h, KUtils::WinThreadManager* pool, int threads)
      : TestPixelSource(w, h), pool(pool), threads(threads) {}
  int getPixels2(int channel, int alpha, const KUtils::RegionRect* r, int format, int size, void* dst, int byteOrder,
                 int n, KUtils::PixelMapper** mappers, int mode) override {
    if (poolAfterRows < 0) {
      struct Rows : KUtils::MultiThreadedForOf<Rows> {
        std::atomic<int> made{0};
        void process(int, int*, int, int) { made++; }
      } rows;
      KUtils::runMultiThreadedFor(&rows, pool, h, threads, nullptr, 0);
      EXPECT_EQ(rows.made.load(), h);
      waitUntilIdle(pool);
      poolAfterRows = pool->getPoolThreadCount();
    }
    return TestPixelSource::getPixels2(channel, alpha, r, format, size, dst, byteOrder, n, mappers, mode);
  }
};

// The band workers start once the first band's rows are in: a source that
// makes its rows on the save's pool at its first read finds the pool's
// threads free, and the save's workers then take those same threads. Had
// the workers started first, they would hold every thread the pool had,
// and the source's loop would start as many new ones.
TEST(PNGBands, ASourceThatMakesItsRowsOnTheSavesPoolFindsItsThreadsFree) {
  TempFolder dir("pngbandrowsonpool");
  BitsGuard guard;
  imageSaveSettings().pngBitsPerChannel = 8;
  TestPixelSource reference(300, 700);
  ASSERT_EQ(save(dir / "reference.png", reference, true, 1).getCode(), 0);
  for (int threads : {2, 4, 7}) {
    SCOPED_TRACE(threads);
    auto* pool = static_cast<KUtils::WinThreadManager*>(KUtils::newThreadManager());
    ASSERT_NE(pool, nullptr);
    // A warm pool: as many threads as the save's workers (the render's).
    {
      struct Nothing : KUtils::MultiThreadedForOf<Nothing> {
        void process(int, int*, int, int) {}
      } warm;
      pool->setupThreads(threads, &warm, nullptr, 0);
    }
    waitUntilIdle(pool);
    RowsMadeOnThePool src(300, 700, pool, threads);
    const std::string path = dir / ("t" + std::to_string(threads) + ".png");
    ASSERT_EQ(save(path, src, true, threads, pool).getCode(), 0);
    EXPECT_TRUE(imagetest::readFile(path) == imagetest::readFile(dir / "reference.png"));
    EXPECT_LE(src.poolAfterRows, threads);
    EXPECT_LE(pool->getPoolThreadCount(), threads);
    KUtils::deleteThreadManager(pool);
  }
}

}  // namespace

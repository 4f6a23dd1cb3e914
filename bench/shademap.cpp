// Shade maps of a 4K frame (3840 x 2160, 8 fragments a pixel of depth,
// colour and alpha: 16 bytes, about 1 GB of fragments) written tile by tile
// and read back region by region, at levels 0 and 3, beside OpenEXR's deep
// tiled files holding the same samples (no compression and ZIPS).
#include <ImfChannelList.h>
#include <ImfDeepFrameBuffer.h>
#include <ImfDeepTiledInputFile.h>
#include <ImfDeepTiledOutputFile.h>
#include <ImfHeader.h>
#include <ImfPartType.h>
#include <ImfThreading.h>
#include <ImfTileDescription.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ratios.h"
#include "shademap/shmapfile.h"

namespace {

// 3840 / 64 is exactly 60 tiles across, but 2160 / 64 is 33.75: the 34th tile row starts at y =
// 2112 and has only 48 rows inside the frame. That is why the tile loops below clamp y and not x;
// a width that is not a multiple of 64 would need the same clamp.
constexpr int kWidth = 3840, kHeight = 2160, kTile = 64, kFragments = 8;

// The process id keeps two runs at once from sharing a file. The caller removes the file when it
// is done.
std::string scratch(const char* name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir ? dir : "/tmp") + "/kalobench_" + std::to_string(getpid()) + "_" + name;
}

// The fragment k of pixel (x, y): float depth, half colour, half alpha.
void fragment(unsigned char* f, int x, int y, int k) {
  // The offset within a layer is at most 0.07 and layers are 1 apart, so a pixel's fragments come
  // out in rising depth. Pixel (5, 3) has 5 ^ 3 = 6, so its fragment 2 lies at 3.06.
  const float depth = 1.0f + static_cast<float>(k) + static_cast<float>((x ^ y) & 7) * 0.01f;
  std::memcpy(f, &depth, 4);
  const std::uint16_t c[6] = {Shmap::floatToHalf(static_cast<float>(x) / kWidth),
                              Shmap::floatToHalf(static_cast<float>(y) / kHeight),
                              Shmap::floatToHalf(0.125f * static_cast<float>(k)),
                              0x3800,
                              0x3800,
                              0x3800};
  // Bytes 4 to 15: three colour halves, then three alpha halves. The channel sizes given to the
  // writer and the offsets in TileSamples::point depend on this layout.
  std::memcpy(f + 4, c, 12);
}

// Times the whole life of a file, from open to close, including the making of the fragments; the
// EXR writer below makes its fragments inside the timed loop too.
void BM_ShadeMapWrite(benchmark::State& state) {
  const int level = static_cast<int>(state.range(0));
  const std::string path = scratch("write.klsm");
  for (auto _ : state) {
    ShmapWriter w;
    const int window[4] = {0, 0, kWidth, kHeight};
    w.open(path.c_str(), window, window, kTile, kTile, 1.0f, 3, level, 1, false);
    // The last arguments, 4 + 6 + 6, add up to the 16 bytes that fragment() fills, in the same
    // order.
    w.addChannel("DEEP_MIN", 138, 1, 4);
    w.addChannel("COLOR", 1, 2, 6);
    w.addChannel("ALPHA", 2, 2, 6);
    for (int ty = 0; ty < kHeight; ty += kTile)
      for (int tx = 0; tx < kWidth; tx += kTile) {
        w.beginTile(0, tx, ty);
        for (int y = ty; y < ty + kTile && y < kHeight; ++y)
          for (int x = tx; x < tx + kTile; ++x) {
            // The fragments are built directly in the writer's memory, 16 bytes apart, and handed
            // over by setPixel once all eight are filled.
            unsigned char* f = w.allocFragments(0, x, y, kFragments);
            for (int k = 0; k < kFragments; ++k) fragment(f + 16 * k, x, y, k);
            w.setPixel(0, x, y, kFragments, f);
          }
      }
    if (w.close() != 0) state.SkipWithError("write failed");
  }
  std::remove(path.c_str());
}

void BM_ShadeMapRead(benchmark::State& state) {
  const int level = static_cast<int>(state.range(0));
  const std::string path = scratch("read.klsm");
  {
    // The file is prepared outside the timed loop, and the block ends the writer's life before a
    // reader opens the path.
    ShmapWriter w;
    const int window[4] = {0, 0, kWidth, kHeight};
    w.open(path.c_str(), window, window, kTile, kTile, 1.0f, 3, level, 1, false);
    w.addChannel("DEEP_MIN", 138, 1, 4);
    w.addChannel("COLOR", 1, 2, 6);
    w.addChannel("ALPHA", 2, 2, 6);
    for (int ty = 0; ty < kHeight; ty += kTile)
      for (int tx = 0; tx < kWidth; tx += kTile) {
        w.beginTile(0, tx, ty);
        for (int y = ty; y < ty + kTile && y < kHeight; ++y)
          for (int x = tx; x < tx + kTile; ++x) {
            unsigned char* f = w.allocFragments(0, x, y, kFragments);
            for (int k = 0; k < kFragments; ++k) fragment(f + 16 * k, x, y, k);
            w.setPixel(0, x, y, kFragments, f);
          }
      }
    w.close();
  }
  // Made once before timing, so creating the pool is not charged to the reads.
  KUtils::ThreadManager* pool = KUtils::newThreadManager();
  for (auto _ : state) {
    ShmapReader r;
    if (r.open(path.c_str(), 0, pool, 0).getHead()) state.SkipWithError("open failed");
    r.setThreadSlots(1);
    // The grid is one tile row high: the loop below asks for a full-width row at a time, 34 loads
    // for the frame, rather than the whole image at once.
    r.allocateTileGrid(r.tilesAcross, 1, false);
    std::uint64_t sum = 0;
    for (int row = 0; row < r.tilesDown; ++row) {
      const int rect[4] = {0, row, r.tilesAcross, 1};
      if (r.loadTiles(rect, 0, 0, 0, true).getHead()) state.SkipWithError("load failed");
      // Uses a result of each load, which together with DoNotOptimize keeps the work from being
      // discarded.
      sum += static_cast<std::uint64_t>(r.countGrid[0]);
    }
    benchmark::DoNotOptimize(sum);
  }
  KUtils::deleteThreadManager(pool);
  std::remove(path.c_str());
}

// Describes the same 16 bytes a sample as the shade map: one float and six halves. ONE_LEVEL means
// there are no reduced levels, so the tile loops ask only for level 0.
Imf::Header exrHeader(Imf::Compression compression) {
  Imf::Header h(kWidth, kHeight, 1.0f, Imath::V2f(0, 0), 1.0f, Imf::INCREASING_Y, compression);
  h.setType(Imf::DEEPTILE);
  h.setTileDescription(Imf::TileDescription(kTile, kTile, Imf::ONE_LEVEL));
  h.channels().insert("Z", Imf::Channel(Imf::FLOAT));
  for (const char* c : {"R", "G", "B", "A.R", "A.G", "A.B"}) h.channels().insert(c, Imf::Channel(Imf::HALF));
  return h;
}

// One tile's samples as OpenEXR takes them: counts and per-pixel pointers
// into one fragment array of the same layout.
struct TileSamples {
  std::vector<unsigned int> counts = std::vector<unsigned int>(kTile * kTile, kFragments);
  // 64 x 64 pixels x 8 fragments x 16 bytes, 512 KiB, reused for each tile.
  std::vector<unsigned char> data =
      std::vector<unsigned char>(static_cast<std::size_t>(kTile) * kTile * kFragments * 16);
  std::vector<std::vector<char*>> pointers = std::vector<std::vector<char*>>(7, std::vector<char*>(kTile* kTile));
  // Builds the frame buffer for one tile. OpenEXR finds a pixel's entry from its absolute image
  // coordinates, so each base address is moved back by the tile's origin. For tile (1, 2) the
  // origin is 128 * 64 + 64 = 8256 entries, which is just what pixel (64, 128) adds again. The
  // frame buffer must be rebuilt for each tile.
  void frame(Imf::DeepFrameBuffer& fb, int tx, int ty) {
    // Rows of the tile are kTile apart: the origin puts pixel (tx * kTile,
    // ty * kTile) at entry 0.
    const std::ptrdiff_t rowOrigin = static_cast<std::ptrdiff_t>(ty * kTile) * kTile + tx * kTile;
    // Worked out on integers because the shifted base usually lies outside the array. The element
    // size must equal the slice's x stride: 4 for counts, a pointer's size for samples.
    auto at = [&](void* p, std::size_t element) {
      return reinterpret_cast<char*>(reinterpret_cast<std::intptr_t>(p) -
                                     rowOrigin * static_cast<std::ptrdiff_t>(element));
    };
    fb.insertSampleCountSlice(Imf::Slice(Imf::UINT, at(counts.data(), 4), 4, 4 * kTile));
    // In the order of the pointer arrays that point() fills: entry 0 is depth, and 1 to 6 are the
    // halves at bytes 4, 6, 8, 10, 12 and 14. The final 16 in each slice steps from one sample to
    // the next.
    const char* names[7] = {"Z", "R", "G", "B", "A.R", "A.G", "A.B"};
    for (int c = 0; c < 7; ++c)
      fb.insert(names[c], Imf::DeepSlice(c == 0 ? Imf::FLOAT : Imf::HALF, at(pointers[c].data(), sizeof(char*)),
                                         sizeof(char*), sizeof(char*) * kTile, 16));
  }
  // Call this once before the first tile is written or read. The pointers stay good for every tile
  // because data is never resized.
  void point() {
    for (int i = 0; i < kTile * kTile; ++i) {
      char* f = reinterpret_cast<char*>(data.data()) + static_cast<std::size_t>(i) * kFragments * 16;
      pointers[0][i] = f;
      for (int c = 1; c < 7; ++c) pointers[c][i] = f + 4 + 2 * (c - 1);
    }
  }
};

void BM_DeepTiledWrite(benchmark::State& state) {
  const Imf::Compression compression = state.range(0) ? Imf::ZIPS_COMPRESSION : Imf::NO_COMPRESSION;
  const std::string path = scratch("write.exr");
  // Files take the global thread count when they are constructed, so it is set first; with 0,
  // OpenEXR works on the calling thread.
  Imf::setGlobalThreadCount(0);
  TileSamples samples;
  samples.point();
  for (auto _ : state) {
    // Constructed inside the loop, so the closing work in its destructor is timed as well.
    Imf::DeepTiledOutputFile file(path.c_str(), exrHeader(compression));
    for (int ty = 0; ty < file.numYTiles(0); ++ty)
      for (int tx = 0; tx < file.numXTiles(0); ++tx) {
        // Fills all 64 rows even in the last tile row; OpenEXR stores only the pixels inside the
        // data window.
        for (int py = 0; py < kTile; ++py)
          for (int px = 0; px < kTile; ++px)
            for (int k = 0; k < kFragments; ++k)
              fragment(samples.data.data() + (static_cast<std::size_t>(py * kTile + px) * kFragments + k) * 16,
                       tx * kTile + px, ty * kTile + py, k);
        Imf::DeepFrameBuffer fb;
        samples.frame(fb, tx, ty);
        file.setFrameBuffer(fb);
        file.writeTile(tx, ty);
      }
  }
  std::remove(path.c_str());
}

void BM_DeepTiledRead(benchmark::State& state) {
  const Imf::Compression compression = state.range(0) ? Imf::ZIPS_COMPRESSION : Imf::NO_COMPRESSION;
  const std::string path = scratch("read.exr");
  TileSamples samples;
  samples.point();
  {
    Imf::DeepTiledOutputFile file(path.c_str(), exrHeader(compression));
    for (int ty = 0; ty < file.numYTiles(0); ++ty)
      for (int tx = 0; tx < file.numXTiles(0); ++tx) {
        for (int py = 0; py < kTile; ++py)
          for (int px = 0; px < kTile; ++px)
            for (int k = 0; k < kFragments; ++k)
              fragment(samples.data.data() + (static_cast<std::size_t>(py * kTile + px) * kFragments + k) * 16,
                       tx * kTile + px, ty * kTile + py, k);
        Imf::DeepFrameBuffer fb;
        samples.frame(fb, tx, ty);
        file.setFrameBuffer(fb);
        file.writeTile(tx, ty);
      }
  }
  // Raised only after the input file is written and before the first timed open, so the reads can
  // use every processor.
  Imf::setGlobalThreadCount(static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)));
  for (auto _ : state) {
    Imf::DeepTiledInputFile file(path.c_str());
    for (int ty = 0; ty < file.numYTiles(0); ++ty)
      for (int tx = 0; tx < file.numXTiles(0); ++tx) {
        Imf::DeepFrameBuffer fb;
        samples.frame(fb, tx, ty);
        file.setFrameBuffer(fb);
        // The counts must be read before the samples, since readTile relies on them to place the
        // data. Each is the 8 written above, which is exactly the room each pixel has in data.
        file.readPixelSampleCount(tx, ty);
        file.readTile(tx, ty);
      }
    benchmark::DoNotOptimize(samples.data[0]);
  }
  // The count is global to the process, so it is put back for whatever benchmark runs next.
  Imf::setGlobalThreadCount(0);
  std::remove(path.c_str());
}

}  // namespace

// Wall time is used because work done on pool threads would not show in the main thread's
// processor time. Two fixed iterations bound the run, as each pass handles about 1 GB.
BENCHMARK(BM_ShadeMapWrite)->Arg(0)->Arg(3)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DeepTiledWrite)->Arg(0)->Arg(1)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ShadeMapRead)->Arg(0)->Arg(3)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DeepTiledRead)->Arg(0)->Arg(1)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  // The names must match those the registrations above produce, including the iterations and
  // real_time suffixes; changing a registration means changing its name here. Level 0 is paired
  // with argument 0 (no compression), and level 3 with argument 1 (ZIPS).
  return kalobench::runWithRatios(
      argc, argv,
      {{"BM_ShadeMapWrite/0/iterations:2/real_time", "BM_DeepTiledWrite/0/iterations:2/real_time",
        "4K shade map written, level 0, against an uncompressed deep tiled EXR", true},
       {"BM_ShadeMapWrite/3/iterations:2/real_time", "BM_DeepTiledWrite/1/iterations:2/real_time",
        "4K shade map written, level 3, against a ZIPS deep tiled EXR", true},
       {"BM_ShadeMapRead/0/iterations:2/real_time", "BM_DeepTiledRead/0/iterations:2/real_time",
        "4K shade map read by tile rows, level 0, against an uncompressed deep tiled EXR", true},
       {"BM_ShadeMapRead/3/iterations:2/real_time", "BM_DeepTiledRead/1/iterations:2/real_time",
        "4K shade map read by tile rows, level 3, against a ZIPS deep tiled EXR", true}});
}

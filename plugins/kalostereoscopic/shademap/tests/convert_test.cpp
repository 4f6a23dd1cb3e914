// kalo-test: threads
// Tiled raw images to deep EXR, read back with OpenEXR's own reader: the
// channel names and types, the samples of every pixel, the typed
// attributes, the loader thread, and what a failed conversion leaves.
#include <ImfBoxAttribute.h>
#include <ImfChannelList.h>
#include <ImfDeepFrameBuffer.h>
#include <ImfDeepScanLineInputFile.h>
#include <ImfDoubleAttribute.h>
#include <ImfFloatAttribute.h>
#include <ImfHeader.h>
#include <ImfIntAttribute.h>
#include <ImfMatrixAttribute.h>
#include <ImfStringAttribute.h>
#include <ImfVecAttribute.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "gtest/gtest.h"
#include "kalotest/tempfolder.h"
#include "kutils/messagesink.h"
#include "shademap/klstconvert.h"
#include "shmapbytes.h"

using namespace ShmapBytes;

namespace {

// Stands in for the host: it records progress and messages, and asks for an abort after a chosen
// number of queries. Messages are added and searched under the same lock, so they may arrive from
// another thread.
class Progress final : public KUtils::MessageSink {
 public:
  int abortAfter = -1;  // queries answered 0 before answering 1
  int queries = 0;
  int total = -1, progress = 0;
  std::vector<std::pair<int, std::string>> lines;
  std::mutex lock;
  // With abortAfter at 2 the first two queries answer 0 and the third answers 1. At -1 the test
  // stops before the increment, so queries aren't counted and the conversion is never aborted.
  int queryAbort() override { return abortAfter >= 0 && queries++ >= abortAfter ? 1 : 0; }
  void setTotal(int t) override { total = t; }
  void setProgress(int p) override { progress = p; }
  bool said(const std::string& text) {
    std::lock_guard<std::mutex> g(lock);
    for (auto& l : lines)
      if (l.second.find(text) != std::string::npos) return true;
    return false;
  }

 protected:
  void received(int level, const std::string& text) override {
    std::lock_guard<std::mutex> g(lock);
    lines.push_back({level, text});
  }
};

// Owns a thread manager for the length of a test. The tests declare it before the converter, so it
// is destroyed after it.
struct Pool {
  KUtils::ThreadManager* manager = KUtils::newThreadManager();
  ~Pool() { KUtils::deleteThreadManager(manager); }
};

// Gives the message at the head of the error chain, or an empty string when there is none, so
// comparing with "" checks for success.
std::string newest(const KUtils::ErrorCode& e) { return e.getHead() ? e.getHead()->message : ""; }

// A map of the export's channels plus a second colour of alias 1 and a
// colour of alias 2 named "Alpha"; typed meta entries.
std::string writeSource(const KaloTest::TempFolder& dir, const std::string& name, int width, int height, int tile,
                        int level) {
  const std::string path = dir.file(name);
  ShmapWriter w;
  const int window[4] = {0, 0, width, height};
  // The channel count is declared at opening, so the 3 must match the addChannel calls that follow
  // the export's own. An empty path tells the caller that opening or closing failed.
  if (w.open(path.c_str(), window, window, tile, tile, 1.0f, kExportChannels + 3, level, 1, false) != 0) return "";
  addExportChannels(w);
  w.addChannel("specular", 1, 2, 6);
  w.addChannel("Alpha", 2, 2, 6);
  w.addChannel("DEEP_EXTRA", 138, 1, 4);
  for (int ty = 0; ty < height; ty += tile)
    for (int tx = 0; tx < width; tx += tile) {
      w.beginTile(0, tx, ty);
      // Tiles at the right and bottom edge are cut to the image: with 37 x 29 pixels and tiles of
      // 8 the last ones are 5 pixels wide and 5 high.
      for (int y = ty; y < ty + tile && y < height; ++y)
        for (int x = tx; x < tx + tile && x < width; ++x) {
          // The pixels hold 0, 1 or 2 fragments in diagonal stripes, so empty pixels occur
          // throughout. Those are skipped and never set.
          const int n = (x + y) % 3;
          if (!n) continue;
          // The n fragments of a pixel lie one after the other, fragmentSize bytes apart. They are
          // cleared first, so channels that nothing fills below are zero.
          unsigned char* f = w.allocFragments(0, x, y, n);
          for (int k = 0; k < n; ++k) {
            unsigned char* p = f + k * w.fragmentSize;
            std::memset(p, 0, w.fragmentSize);
            exportFragment(w, p, x, y, k);
            const float specular[3] = {1, 2, 3};
            // Index 6 is meant to be "specular", the first channel added after the export's own. A
            // change in their number has to be carried over here.
            w.getChannels()[6].setColor(p + w.getChannels()[6].offset, specular);
          }
          w.setPixel(0, x, y, n, f);
        }
    }
  w.addMetaText("text", "hello");
  w.addMetaInt("int", 7);
  const std::int32_t i2[2] = {1, 2}, i4[4] = {0, 1, 10, 11};
  w.addMetaIntArray("v2i", i2, 2);
  w.addMetaIntArray("box2i", i4, 4);
  // Five numbers match no EXR attribute type. The entry is there to show that the conversion
  // leaves it out and goes on.
  const float f5[5] = {1, 2, 3, 4, 5}, f3[3] = {1, 2, 3};
  w.addMetaFloatArray("five", f5, 5);
  w.addMetaFloatArray("v3f", f3, 3);
  float m16[16];
  // Each element equals its index, so a transposed matrix would show up: row 1, column 2 must read
  // 1 * 4 + 2 = 6.
  for (int i = 0; i < 16; ++i) m16[i] = static_cast<float>(i);
  w.addMetaFloatArray("m44f", m16, 16);
  w.addMetaDouble("double", 0.5);
  const double d4[4] = {0.5, 1.5, 2.5, 3.5};
  w.addMetaDoubleArray("box2f", d4, 4);
  return w.close() == 0 ? path : "";
}

TEST(KlstConvert, OpenEXRReadsWhatWasWritten) {
  KaloTest::TempFolder dir;
  Pool pool;
  const std::string source = writeSource(dir, "src.klst", 37, 29, 8, 3);
  ASSERT_FALSE(source.empty());
  // The same source is converted without and with the loader thread, and both must give the same
  // file content.
  for (int loadMode : {0, 2}) {
    SCOPED_TRACE(loadMode);
    const std::string target = dir.file("out" + std::to_string(loadMode) + ".exr");
    KlstConvert convert;
    Progress progress;
    KUtils::ErrorCode error;
    KUtils::ErrorCode e =
        convert.klst2scanlineexr(error, source.c_str(), target.c_str(), pool.manager, &progress, 0, 2, loadMode, 3);
    ASSERT_EQ(e.getHead(), nullptr) << newest(e);
    EXPECT_EQ(convert.usedLoader(), loadMode == 2);
    // Progress counts rows of tiles: 29 lines in tiles of 8 make 4, the last one partial.
    EXPECT_EQ(progress.total, 4);
    EXPECT_EQ(progress.progress, 4);
    // No temporary left beside the target.
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path))
      files += entry.path().extension() != ".klst";
    // The second pass finds the output of the first as well, hence 2. A temporary file of another
    // extension would raise the count.
    EXPECT_EQ(files, loadMode == 0 ? 1 : 2);

    Imf::DeepScanLineInputFile in(target.c_str());
    const Imf::Header& h = in.header();
    std::map<std::string, Imf::PixelType> channels;
    for (auto it = h.channels().begin(); it != h.channels().end(); ++it) channels[it.name()] = it.channel().type;
    // The first colour of alias 1 gets the plain names R, G and B, while the second is told apart
    // by its own name as a prefix. The second colour of alias 2, "Alpha", has no entry, and "A" is
    // the opacity the sorter adds. As whole maps are compared, an extra channel fails the test
    // just as a missing one does.
    const std::map<std::string, Imf::PixelType> expected = {
        {"Z", Imf::FLOAT},
        {"ZBack", Imf::FLOAT},
        {"R", Imf::FLOAT},
        {"G", Imf::FLOAT},
        {"B", Imf::FLOAT},
        {"ALPHA.red", Imf::HALF},
        {"ALPHA.green", Imf::HALF},
        {"ALPHA.blue", Imf::HALF},
        {"RenderID", Imf::UINT},
        {"specular.red", Imf::HALF},
        {"specular.green", Imf::HALF},
        {"specular.blue", Imf::HALF},
        {"DEEP_EXTRA", Imf::FLOAT},
        {"A", Imf::HALF},
    };
    EXPECT_EQ(channels, expected);
    // An EXR data window includes its last pixel, so a width of 37 ends at 36, while the source
    // window was given as 0 to 37.
    EXPECT_EQ(h.dataWindow().max.x, 36);
    EXPECT_EQ(h.dataWindow().max.y, 28);
    EXPECT_EQ(h.compression(), Imf::ZIPS_COMPRESSION);
    EXPECT_EQ(h.typedAttribute<Imf::StringAttribute>("text").value(), "hello");
    EXPECT_EQ(h.typedAttribute<Imf::IntAttribute>("int").value(), 7);
    EXPECT_EQ(h.typedAttribute<Imf::V2iAttribute>("v2i").value(), Imath::V2i(1, 2));
    EXPECT_EQ(h.typedAttribute<Imf::Box2iAttribute>("box2i").value().max, Imath::V2i(10, 11));
    EXPECT_EQ(h.find("five"), h.end());
    EXPECT_EQ(h.typedAttribute<Imf::V3fAttribute>("v3f").value(), Imath::V3f(1, 2, 3));
    EXPECT_EQ(h.typedAttribute<Imf::M44fAttribute>("m44f").value()[1][2], 6.0f);  // row order
    EXPECT_EQ(h.typedAttribute<Imf::DoubleAttribute>("double").value(), 0.5);
    // Four doubles are stored as a box of floats, the first two being the minimum corner.
    EXPECT_EQ(h.typedAttribute<Imf::Box2fAttribute>("box2f").value().min, Imath::V2f(0.5f, 1.5f));

    // Samples: counts as written, sorted depths, colours as written (the
    // first fragment has nothing in front of it).
    const int width = 37, height = 29;
    // Deep pixels are read in two passes. The sample counts come first, then each pixel gets
    // arrays of that length, and only then can the samples be read into them.
    std::vector<unsigned int> counts(width * height);
    Imf::DeepFrameBuffer fb;
    fb.insertSampleCountSlice(Imf::Slice(Imf::UINT, reinterpret_cast<char*>(counts.data()), 4, 4 * width));
    // The frame buffer is given the addresses of these pointer tables, not of the samples. The
    // pointers may therefore be filled in after setFrameBuffer, but must be set before readPixels,
    // and the tables must not be resized in between.
    std::vector<float*> z(width * height), red(width * height);
    std::vector<unsigned int*> ids(width * height);
    fb.insert("Z", Imf::DeepSlice(Imf::FLOAT, reinterpret_cast<char*>(z.data()), sizeof(float*), sizeof(float*) * width,
                                  sizeof(float)));
    fb.insert("R", Imf::DeepSlice(Imf::FLOAT, reinterpret_cast<char*>(red.data()), sizeof(float*),
                                  sizeof(float*) * width, sizeof(float)));
    fb.insert("RenderID", Imf::DeepSlice(Imf::UINT, reinterpret_cast<char*>(ids.data()), sizeof(unsigned*),
                                         sizeof(unsigned*) * width, sizeof(unsigned)));
    in.setFrameBuffer(fb);
    in.readPixelSampleCounts(0, height - 1);
    std::vector<std::vector<float>> zs(width * height), rs(width * height);
    std::vector<std::vector<unsigned>> is(width * height);
    for (int i = 0; i < width * height; ++i) {
      zs[i].resize(counts[i]);
      rs[i].resize(counts[i]);
      is[i].resize(counts[i]);
      z[i] = zs[i].data();
      red[i] = rs[i].data();
      ids[i] = is[i].data();
    }
    in.readPixels(0, height - 1);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const int i = x + y * width;
        ASSERT_EQ(counts[i], static_cast<unsigned>((x + y) % 3)) << x << "," << y;
        for (unsigned k = 0; k < counts[i]; ++k) {
          // For pixel (1, 1) with two samples this gives 1.5 and 2.5: depths that are already
          // apart and in order, so sorting leaves them exactly as written.
          EXPECT_EQ(zs[i][k], 1.0f + static_cast<float>(k) + 0.25f * static_cast<float>((x + y) % 3));
          EXPECT_EQ(is[i][k], static_cast<unsigned>(x * 1000 + y));
        }
        if (counts[i]) {
          // Only the first sample is checked, because the colours behind it are divided by the
          // light that gets through in front.
          EXPECT_EQ(rs[i][0], 0.01f * static_cast<float>(x));
        }
      }
  }
}

TEST(KlstConvert, OneTileRowNeedsNoLoader) {
  KaloTest::TempFolder dir;
  Pool pool;
  // Six lines fit into one row of tiles 8 high, so there is nothing to load ahead, and load mode 2
  // must work without starting the loader.
  const std::string source = writeSource(dir, "row.klst", 20, 6, 8, 0);
  KlstConvert convert;
  KUtils::ErrorCode error;
  Progress progress;
  const std::string target = dir.file("row.exr");
  ASSERT_EQ(
      convert.klst2scanlineexr(error, source.c_str(), target.c_str(), pool.manager, &progress, 1, 3, 2, 2).getHead(),
      nullptr);
  EXPECT_FALSE(convert.usedLoader());
  EXPECT_TRUE(progress.said("Invalid deep EXR compression method (3) specified, falling back to ZIPS compression."));
  Imf::DeepScanLineInputFile in(target.c_str());
  EXPECT_EQ(in.header().compression(), Imf::ZIPS_COMPRESSION);
  // Sort mode 1: the per-component opacities instead of "A".
  EXPECT_NE(in.header().channels().findChannel("RA"), nullptr);
  EXPECT_EQ(in.header().channels().findChannel("A"), nullptr);
  EXPECT_EQ(in.header().dataWindow().max.y, 5);
  convert.release();
  EXPECT_TRUE(convert.getChannels().empty());
}

TEST(KlstConvert, FailuresLeaveNoEXR) {
  KaloTest::TempFolder dir;
  Pool pool;
  const std::string source = writeSource(dir, "f.klst", 16, 40, 8, 2);
  // The target exists before the conversion, which lets the test show that a failure neither
  // removes nor overwrites it.
  const std::string target = dir.write("keep.exr", "an earlier file");
  struct Case {
    const char* name;
    std::string source;
    int abortAfter;
    const char* message;
    int code;
  };
  const std::string broken = dir.write("broken.klst", "KLST\x02\x02\x00\x00");
  // A null message means that the text and the code aren't checked, as they depend on how opening
  // fails. An abort still returns an error, but with code 0, so callers have to look at the head
  // and not at the code alone.
  const Case cases[] = {
      {"missing source", dir.file("none.klst"), -1, nullptr, -1},
      {"broken source", broken, -1, nullptr, -1},
      {"abort first", source, 0, "EXR write canceled", 0},
      {"abort later", source, 2, "EXR write canceled", 0},
  };
  for (const Case& c : cases) {
    for (int loadMode : {0, 2}) {
      SCOPED_TRACE(testing::Message() << c.name << " " << loadMode);
      KlstConvert convert;
      Progress progress;
      progress.abortAfter = c.abortAfter;
      KUtils::ErrorCode error;
      KUtils::ErrorCode e =
          convert.klst2scanlineexr(error, c.source.c_str(), target.c_str(), pool.manager, &progress, 0, 0, loadMode, 2);
      ASSERT_NE(e.getHead(), nullptr);
      // The error comes back twice, as the return value and through the first argument, and both
      // must tell the same.
      EXPECT_EQ(newest(error), newest(e));
      if (c.message) {
        EXPECT_EQ(newest(e), c.message);
        EXPECT_EQ(e.getCode(), c.code);
        EXPECT_TRUE(progress.said("EXR write canceled."));
      }
      const Bytes kept = load(target);
      EXPECT_EQ(std::string(kept.begin(), kept.end()), "an earlier file");
      int files = 0;
      for (const auto& entry : std::filesystem::directory_iterator(dir.path))
        files += entry.path().extension() == ".exr";
      // Only the earlier file may remain: a half-written EXR under another name would be counted
      // too.
      EXPECT_EQ(files, 1);
    }
  }
}

// A header may claim tiles of any size: the buffers of a row of them are
// bounded by what the file holds (this one, tiles of 2048 x 2048 none of
// which was written, is a few hundred bytes and once took 400 MB), and the
// file is refused naming it, with no EXR left.
TEST(KlstConvert, TileRowsBeyondWhatTheFileHoldsAreRefused) {
  KaloTest::TempFolder dir;
  Pool pool;
  const std::string source = dir.file("empty.klst");
  {
    ShmapWriter w;
    const int window[4] = {0, 0, 2048, 2048};
    // The image is a single tile of 2048 x 2048 that is never begun, so the header claims far more
    // pixels than the file has data for.
    ASSERT_EQ(w.open(source.c_str(), window, window, 2048, 2048, 1.0f, kExportChannels, 1, 1, false), 0);
    addExportChannels(w);
    ASSERT_EQ(w.close(), 0);
  }
  for (int loadMode : {0, 2}) {
    SCOPED_TRACE(loadMode);
    const std::string target = dir.file("empty.exr");
    KlstConvert convert;
    Progress progress;
    KUtils::ErrorCode error;
    KUtils::ErrorCode e =
        convert.klst2scanlineexr(error, source.c_str(), target.c_str(), pool.manager, &progress, 0, 0, loadMode, 2);
    ASSERT_NE(e.getHead(), nullptr);
    EXPECT_NE(newest(e).find(source), std::string::npos) << newest(e);
    EXPECT_NE(newest(e).find("more than a file of"), std::string::npos) << newest(e);
    EXPECT_TRUE(progress.said("more than a file of"));
    EXPECT_FALSE(std::filesystem::exists(target));
  }
  // The same image in tiles of 64: its rows fit, and it converts.
  const std::string small = writeSource(dir, "small.klst", 256, 128, 64, 1);
  ASSERT_FALSE(small.empty());
  KlstConvert convert;
  KUtils::ErrorCode error;
  const std::string target = dir.file("small.exr");
  // The progress sink may be null: the conversion then runs without reporting.
  EXPECT_EQ(newest(convert.klst2scanlineexr(error, small.c_str(), target.c_str(), pool.manager, nullptr, 0, 0, 2, 2)),
            "");
  EXPECT_TRUE(std::filesystem::exists(target));
}

// A damaged tile stops the conversion on either thread.
TEST(KlstConvert, DamagedTileEndsTheConversion) {
  KaloTest::TempFolder dir;
  Pool pool;
  const std::string source = writeSource(dir, "d.klst", 16, 40, 8, 2);
  Bytes bytes = load(source);
  ShmapReader r;
  ASSERT_EQ(r.open(source.c_str(), 0, nullptr, 1).getHead(), nullptr);
  // The offset is taken while the reader is open, and the reader is closed before the file is
  // written again. Aiming at the last entry of the tile map leaves the header and the other tiles
  // intact, so the source still opens and the error comes up during the conversion.
  const std::uint64_t last = r.tileMap[r.tileCount - 1];
  r.close();
  // XOR with a value other than zero changes the byte whatever it held.
  bytes[last + 12] ^= 0x55;
  bytes[last + 13] ^= 0x55;
  save(source, bytes);
  for (int loadMode : {0, 2}) {
    KlstConvert convert;
    KUtils::ErrorCode error;
    const std::string target = dir.file("d" + std::to_string(loadMode) + ".exr");
    KUtils::ErrorCode e =
        convert.klst2scanlineexr(error, source.c_str(), target.c_str(), pool.manager, nullptr, 0, 0, loadMode, 2);
    ASSERT_NE(e.getHead(), nullptr) << loadMode;
    EXPECT_FALSE(std::filesystem::exists(target));
  }
}

TEST(KlstConvert, AttributeWritersByCount) {
  Imf::Header h;
  const std::int32_t ints[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const double doubles[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  struct Case {
    int count;
    const char* intType;
    const char* floatType;
    const char* doubleType;
  };
  // OpenEXR has no integer matrices, so 9 or 16 integers are stored as double matrices, which hold
  // 32-bit integers exactly. Four doubles become a float box, there being no double one. Counts
  // without a type, such as 5 or 0, add nothing and return 0.
  const Case cases[] = {{1, "int", "float", "double"},  {2, "v2i", "v2f", "v2d"},      {3, "v3i", "v3f", "v3d"},
                        {4, "box2i", "box2f", "box2f"}, {9, "m33d", "m33f", "m33d"},   {16, "m44d", "m44f", "m44d"},
                        {5, nullptr, nullptr, nullptr}, {0, nullptr, nullptr, nullptr}};
  float floats[16];
  for (int i = 0; i < 16; ++i) floats[i] = static_cast<float>(i + 1);
  for (const Case& c : cases) {
    const std::string n = std::to_string(c.count);
    EXPECT_EQ(ShmapExr::addInts(h, ("i" + n).c_str(), ints, c.count), c.intType ? 1 : 0);
    EXPECT_EQ(ShmapExr::addFloats(h, ("f" + n).c_str(), floats, c.count), c.floatType ? 1 : 0);
    EXPECT_EQ(ShmapExr::addDoubles(h, ("d" + n).c_str(), doubles, c.count), c.doubleType ? 1 : 0);
    // Looking up a name that isn't in the header throws, so the type checks are skipped for counts
    // that added nothing.
    if (!c.intType) continue;
    EXPECT_STREQ(h["i" + n].typeName(), c.intType);
    EXPECT_STREQ(h["f" + n].typeName(), c.floatType);
    EXPECT_STREQ(h["d" + n].typeName(), c.doubleType);
  }
  // Row 2, column 0 is element 2 * 3 + 0 = 6, and as the numbers start at 1 it holds 7.
  EXPECT_EQ(h.typedAttribute<Imf::M33dAttribute>("i9").value()[2][0], 7.0);
  EXPECT_EQ(h.typedAttribute<Imf::Box2fAttribute>("d4").value().max, Imath::V2f(3, 4));
  // The text ends at the first zero byte even when the given length goes further: of these five
  // bytes only "ab" is stored.
  ShmapExr::addText(h, "t", "ab\0cd", 5);
  EXPECT_EQ(h.typedAttribute<Imf::StringAttribute>("t").value(), "ab");
}

}  // namespace

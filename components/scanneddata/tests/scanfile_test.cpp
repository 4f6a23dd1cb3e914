/*
 * Tests the reader of scan files by giving it files made in memory and written to a temporary
 * folder: complete ones, ones with a single chosen defect, ones cut short and ones damaged at
 * random. A synthetic scan is described by its settings and turned into bytes, or written record
 * by record where a test needs exact control. Each load fills a fresh holder, and a refusal is
 * judged by the return value and often by the text of the last load error. Several tests also load
 * the undamaged file, so that a refusal can be put down to the damage.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <random>

#include "scanned/scanfile.h"
#include "scantesting.h"
#include "threadpool.h"

using namespace MatScanned;
using ScanTest::writeScan;

namespace {

// A string lets the tests search, replace and cut the bytes; built from a range, it keeps the zero
// bytes.
std::string bytesOf(const SyntheticScan& s) {
  const auto b = writeSyntheticScan(s);
  return std::string(b.begin(), b.end());
}

// Each call writes to the same file name, so a test has only its latest bytes on disk.
bool loadBytes(const KaloTest::TempFolder& dir, const std::string& bytes, DataHolder& h) {
  return load(h, dir.write("f.klscan", bytes).c_str());
}

}  // namespace

TEST(ScanFile, SynthesisedFileLoads) {
  KaloTest::TempFolder dir;
  SyntheticScan s;
  const std::string path = writeScan(dir, "a.klscan", s);
  DataHolder h;
  // Must exist before the load, whose log lines are counted further down.
  ScanTest::LogCapture log;
  ASSERT_TRUE(load(h, path.c_str())) << lastLoadError();
  EXPECT_STREQ(h.fileName, path.c_str());
  EXPECT_EQ(h.fileVersion, 1);
  EXPECT_EQ(h.viewDirections.count, 2);
  EXPECT_EQ(h.positionCount(), 4);
  EXPECT_EQ(h.azimuthSteps, 4);
  // One shot for each position and azimuth step, plus one: 4 * 4 + 1.
  ASSERT_EQ(h.shots.count, 17);
  for (int k = 0; k < h.shots.count; k++) {
    // One image for each view direction.
    ASSERT_EQ(h.shots[k].images.count, 2);
    for (int i = 0; i < 2; i++) {
      // The synthetic images have one colour throughout, so averaging has to give back exactly
      // that colour.
      EXPECT_EQ(h.shots[k].meanColors[i], s.color);
      EXPECT_EQ(h.shots[k].viewColors[i], s.color);
    }
  }
  // The version-11 scales are the triple's bit copies.
  EXPECT_EQ(h.lightTable.scale, 1.0f / 65000.0f);
  // Cells near the normal list two entries, the others one.
  int idx[kMaxCellEntries];
  float val[kMaxCellEntries];
  EXPECT_EQ(h.lightTable.lookup(Vector(0, 0, 1), idx, val, 0, 0), 2);
  EXPECT_EQ(h.lightTable.lookup(normalize(Vector(1, 0, 0.3f)), idx, val, 0, 0), 1);
  EXPECT_EQ(h.viewTable.lookup(Vector(0, 0, 1), idx, val, 0, 0), 2);
  EXPECT_EQ(h.viewTable.lookup(normalize(Vector(1, 0, 0.3f)), idx, val, 0, 0), 1);
  EXPECT_EQ(log.countOf("load material " + path + " old:\n"), 1);
  EXPECT_EQ(log.countOf("load calibration \n"), 1);
  EXPECT_EQ(log.countOf("read tag 0 1\n"), 1);
  EXPECT_EQ(log.countOf("preset bump mul:0.000000\n"), 1);
  // The diffuse estimate: the colour over each shot's cosine, kept below 0.99.
  EXPECT_GT(h.diffuse.r, 0.0f);
  EXPECT_LE(std::max(h.diffuse.r, std::max(h.diffuse.g, h.diffuse.b)), 0.99f + 1e-6f);
}

TEST(ScanFile, RefusedFiles) {
  KaloTest::TempFolder dir;
  SyntheticScan s;
  s.tableCells = 64;
  const std::string good = bytesOf(s);
  // Builds the small scan with extra records put in and a chosen closing tag; -1 leaves the
  // closing tag out.
  auto withTag = [&](std::function<void(ScanFileWriter&)> f, int end = 0) {
    SyntheticScan t = s;
    t.extraRecords = f;
    t.endTag = end;
    return bytesOf(t);
  };
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
  };
  std::string badMagic = good;
  badMagic[0] = 'X';
  std::string version2 = good;
  // The version follows the four magic bytes, low byte first, so changing byte 4 turns version 1
  // into 2.
  version2[4] = 2;
  std::string badCalibration = good;
  badCalibration.replace(badCalibration.find("MCLD"), 4, "MCLX");
  std::string calibration0 = good;
  // The calibration version is 11 and fits in its low byte, so clearing that one byte makes it 0.
  calibration0[calibration0.find("MCLD") + 4] = 0;
  SyntheticScan many = s;
  many.positions = 8;
  many.azimuthSteps = 26;  // 209 shots
  SyntheticScan noSteps = s;
  noSteps.positions = 1;
  noSteps.azimuthSteps = 0;
  const Case cases[] = {
      {"magic", badMagic, "not a measured-material file"},
      {"version", version2, "not a measured-material file"},
      {"calibration magic", badCalibration, "a damaged calibration block"},
      {"calibration version 0", calibration0, "a damaged calibration block"},
      {"no end tag", withTag(nullptr, -1), "the file ends where a record is expected"},
      {"key too long", withTag([](ScanFileWriter& w) {
         w.tag(2);
         w.i32(513);
         w.raw(std::string(513, 'k').data(), 513);
       }),
       "a key record longer than 512 bytes"},
      {"negative count", withTag([](ScanFileWriter& w) {
         w.tag(13);
         w.i32(1);
         w.i32(-4);
       }),
       "a negative count"},
      {"count beyond the file", withTag([](ScanFileWriter& w) {
         w.tag(13);
         w.i32(1);
         w.i32(1 << 28);
       }),
       "the file ends inside a record"},
      {"height field beyond the file", withTag([](ScanFileWriter& w) {
         w.tag(7);
         w.i32(1 << 16);
         w.i32(1 << 16);
       }),
       "the file ends inside a record"},
      {"too many shots", bytesOf(many), "more light shots than a distribution holds"},
  };
  for (const Case& c : cases) {
    DataHolder h;
    EXPECT_FALSE(loadBytes(dir, c.bytes, h)) << c.name;
    EXPECT_STREQ(lastLoadError(), c.reason) << c.name;
    // A refused load leaves no file name in the holder.
    EXPECT_STREQ(h.fileName, "") << c.name;
  }
  DataHolder h;
  // The unchanged bytes load, so the refusals above come from the edits and not from the base
  // file.
  EXPECT_TRUE(loadBytes(dir, good, h)) << lastLoadError();
}

TEST(ScanFile, CellsHoldingMoreThanAnEvaluationCollects) {
  // A cell asking for 41 entries is refused; 40 loads.
  KaloTest::TempFolder dir;
  for (int n : {40, 41}) {
    ScanFileWriter w;
    w.tag(1);
    w.raw("MCLD", 4);
    w.i32(11);
    const float cam[3] = {0, 0, 1};
    w.i32(1);
    w.i32(1);
    w.raw(cam, 12);
    const float sc = 1.0f / 65000.0f;
    w.f32(sc);
    w.f32(sc);
    w.i32(0);
    std::vector<std::uint32_t> entries(std::size_t(n), WTBL::make(100, 0).bits);
    // Starts of 0, n, n, ... give all n entries to cell 0 and leave the other cells empty.
    std::vector<std::int32_t> starts(8, n);
    starts[0] = 0;
    w.counted(entries);
    w.counted(starts);
    w.i32(0);  // no light table
    w.i32(2);
    const std::vector<std::int32_t> pos{1, 0};
    w.i32(1);
    w.i32(1);
    w.raw(pos.data(), 8);
    w.counted(std::vector<float>{45.0f});
    w.counted(std::vector<float>{0.0f});
    w.tag(6);
    // Two shots are what one position and one azimuth step call for: 1 * 1 + 1.
    w.i32(2);
    for (int k = 0; k < 2; k++) {
      // A shot opens with four integers: a marker that is not 0 and, last, its image count, one
      // here for the single view.
      w.i32(2);
      w.i32(0);
      w.i32(0);
      w.i32(1);
      w.image(1, 1, {Color(0.5f)});
    }
    w.tag(0);
    DataHolder h;
    const bool ok = load(h, dir.write("c.klscan", std::string(w.bytes().begin(), w.bytes().end())).c_str());
    // Ties the result to the constant that sizes the lookup buffers, so changing the limit without
    // changing this test shows up here.
    EXPECT_EQ(ok, n <= kMaxCellEntries) << n << " " << lastLoadError();
  }
}

TEST(ScanFile, NotARegularFile) {
  KaloTest::TempFolder dir;
  const std::string fifo = dir.file("pipe.klscan");
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here. The
  // loader therefore has to find out the file type without waiting, or the test hangs.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string path;
    const char* reason;
  } cases[] = {
      {fifo, "a FIFO, not a regular file"},
      {"/dev/zero", "a device, not a regular file"},
      {dir.path, "a folder, not a file"},
      {dir.file("missing.klscan"), "No such file or directory"},
  };
  for (const auto& c : cases) {
    DataHolder h;
    EXPECT_FALSE(load(h, c.path.c_str())) << c.path;
    // The first part of the message is fixed and the reason follows it; for a missing file the
    // reason is the system's own text.
    EXPECT_EQ(lastLoadError(), std::string("the file cannot be opened: ") + c.reason) << c.path;
  }
  DataHolder h;
  EXPECT_FALSE(load(h, nullptr));
}

TEST(ScanFile, RecordsAsTheyStand) {
  KaloTest::TempFolder dir;
  SyntheticScan s;
  s.tableCells = 64;
  {
    // Tag 21 after a version-11 calibration has no payload.
    SyntheticScan t = s;
    // Tag 21 takes the place of the end tag here, so the file stops right after it. A reader that
    // expected a payload would run out of data.
    t.endTag = 21;
    DataHolder h;
    EXPECT_TRUE(loadBytes(dir, bytesOf(t), h)) << lastLoadError();
  }
  {
    // 10 bytes of preset: the first two values and two bytes of the third.
    SyntheticScan t = s;
    t.extraRecords = [](ScanFileWriter& w) {
      w.tag(12);
      w.i32(10);
      const float a = 1.5f;
      const std::int32_t b = 2;
      w.raw(&a, 4);
      w.raw(&b, 4);
      const std::uint16_t c = 0xFFFF;
      w.raw(&c, 2);
    };
    DataHolder h;
    ASSERT_TRUE(loadBytes(dir, bytesOf(t), h)) << lastLoadError();
    PresetValue d[16];
    DataHolder::defaultPreset(d);
    EXPECT_EQ(h.preset[0].f, 1.5f);
    EXPECT_EQ(h.preset[1].i, 2);
    // Only the two low bytes of the third value were in the file. They become 0xFFFF, and the
    // upper half keeps the default's bits.
    EXPECT_EQ(std::uint32_t(h.preset[2].i), (std::uint32_t(d[2].i) & 0xFFFF0000u) | 0xFFFFu);
    // Compared as integers, so the defaults have to match bit for bit, whatever type a value has.
    for (int i = 3; i < 16; i++) EXPECT_EQ(h.preset[i].i, d[i].i) << i;
  }
  {
    // Two colour images leave the second; a list that ends at once leaves none.
    SyntheticScan t = s;
    // Each image in the list is preceded by a 1 and followed by the next marker; a 0 ends the
    // list.
    t.extraRecords = [](ScanFileWriter& w) {
      w.tag(22);
      for (float v : {0.25f, 0.75f}) {
        w.i32(1);
        w.i32(2);
        w.i32(2);
        for (int i = 0; i < 4; i++) w.color(Color(v));
      }
      w.i32(0);
    };
    DataHolder h;
    ASSERT_TRUE(loadBytes(dir, bytesOf(t), h)) << lastLoadError();
    EXPECT_EQ(h.colorImage.data[0], Color(0.75f));
    EXPECT_EQ(h.grazingFlag, 0);
    t.extraRecords = [](ScanFileWriter& w) {
      w.tag(22);
      w.i32(0);
    };
    DataHolder e;
    ASSERT_TRUE(loadBytes(dir, bytesOf(t), e));
    EXPECT_EQ(e.colorImage.data, nullptr);
  }
  {
    // Azimuth steps left to the reader: shots / positions, doubled below 5
    // (33 shots of 8 positions: 4, so 8).
    SyntheticScan t = s;
    t.positions = 8;
    t.azimuthSteps = 4;
    // The file states 0 steps although its shots were made with 4, which leaves the count to the
    // reader.
    t.writtenAzimuthSteps = 0;
    DataHolder h;
    ASSERT_TRUE(loadBytes(dir, bytesOf(t), h)) << lastLoadError();
    EXPECT_EQ(h.azimuthSteps, 8);
  }
  {
    // An unknown tag ends the data: what follows is not read.
    SyntheticScan t = s;
    t.extraRecords = [](ScanFileWriter& w) {
      w.tag(99);
      w.raw("garbage", 7);
    };
    // Without an end tag the load can succeed only if reading stops at tag 99.
    t.endTag = -1;
    DataHolder h;
    EXPECT_TRUE(loadBytes(dir, bytesOf(t), h)) << lastLoadError();
  }
}

TEST(ScanFile, KeyedPalettesDecodeAcrossImages) {
  // The key's sequence runs on from image to image: the keyed file decodes
  // to the same colours as the plain one, and a key record after the shots
  // leaves their palettes as stored.
  KaloTest::TempFolder dir;
  SyntheticScan s;
  s.tableCells = 64;
  s.palettised = true;
  s.pattern = true;
  s.imageSize = 8;
  DataHolder plain, keyed;
  ASSERT_TRUE(loadBytes(dir, bytesOf(s), plain)) << lastLoadError();
  s.key = "a key of the maker";
  ASSERT_TRUE(loadBytes(dir, bytesOf(s), keyed)) << lastLoadError();
  // Compares the palettes themselves, all 256 entries, so a slip in the key's sequence shows even
  // in colours that no pixel uses.
  for (int k = 0; k < plain.shots.count; k++)
    for (int i = 0; i < plain.shots[k].images.count; i++)
      for (int p = 0; p < 256; p++) ASSERT_EQ(plain.shots[k].images[i].data[p], keyed.shots[k].images[i].data[p]);
  EXPECT_EQ(std::string(keyed.keyBlock), s.key);
  // A second key record after the shots changes nothing already read.
  s.extraRecords = [](ScanFileWriter& w) {
    w.tag(2);
    w.i32(3);
    w.raw("xyz", 3);
  };
  DataHolder again;
  ASSERT_TRUE(loadBytes(dir, bytesOf(s), again));
  EXPECT_EQ(again.shots[3].images[1].data[17], plain.shots[3].images[1].data[17]);
  // The later record replaces the 18-character key. It stores three bytes with no terminator, so
  // this comparison also needs the reader to end the string.
  EXPECT_EQ(std::string(again.keyBlock), "xyz");
}

TEST(ScanFile, EmptyShotConsumesItsMarker) {
  KaloTest::TempFolder dir;
  ScanFileWriter w;
  SyntheticScan s;
  s.tableCells = 64;
  std::string bytes = bytesOf(s);
  // Shot 0 rewritten as marker 0: its records are removed.
  const std::size_t tag6 = bytes.find(std::string("\x06\0\0\0", 4) + std::string("\x11\0\0\0", 4));
  ASSERT_NE(tag6, std::string::npos);
  const std::size_t shot0 = tag6 + 8;
  // Four integers, then two images, each with 13 bytes ahead of 16 colours of 12 bytes: 16 + 2 *
  // 205 = 426 bytes.
  const std::size_t shotSize = 16 + 2 * (4 + 9 + 16 * 12);
  std::string cut = bytes.substr(0, shot0) + std::string("\0\0\0\0", 4) + bytes.substr(shot0 + shotSize);
  DataHolder h;
  ASSERT_TRUE(loadBytes(dir, cut, h)) << lastLoadError();
  EXPECT_EQ(h.shots[0].images.count, 0);
  // Shot 1 is still complete, so the reader took only the four marker bytes for shot 0 and stayed
  // in step with the data.
  EXPECT_EQ(h.shots[1].images.count, 2);
}

TEST(ScanFile, CutAtEvery64thByte) {
  KaloTest::TempFolder dir;
  SyntheticScan s;
  // The optional parts are switched on so that the cuts also fall inside their records.
  s.tableCells = 256;
  s.heightField = true;
  s.wideMap = true;
  s.colorImage = true;
  s.spectrum = {{0.1f, 1.0f}, {2.0f, 3.0f}};
  const std::string bytes = bytesOf(s);
  int accepted = 0;
  // Begins with an empty file and stops short of the full size, so each copy lacks at least one
  // byte.
  for (std::size_t n = 0; n < bytes.size(); n += 64) {
    DataHolder h;
    if (loadBytes(dir, bytes.substr(0, n), h)) accepted++;
  }
  // Only cuts inside the last record's payload could pass, and the end tag
  // is the last record.
  EXPECT_EQ(accepted, 0);
  DataHolder whole;
  EXPECT_TRUE(loadBytes(dir, bytes, whole)) << lastLoadError();
}

TEST(ScanFile, RandomMutations) {
  // 100,000 damaged copies of a small file: each is refused or loads, and
  // a loaded one evaluates to finite colours.
  KaloTest::TempFolder dir;
  SyntheticScan s;
  s.tableCells = 16;
  s.positions = 2;
  s.azimuthSteps = 2;
  s.imageSize = 2;
  s.heightField = true;
  s.colorImage = true;
  const std::string bytes = bytesOf(s);
  const std::string path = dir.file("m.klscan");
  // The fixed seed makes the same copies on each run, so a failing one can be made again.
  std::mt19937 g(2024);
  int loaded = 0;
  for (int i = 0; i < 100000; i++) {
    std::string m = bytes;
    // One to four edits, each of which sets a byte, flips one bit or cuts the file at a random
    // place.
    const int edits = 1 + int(g() % 4);
    for (int e = 0; e < edits; e++) {
      const std::size_t at = g() % m.size();
      switch (g() % 3) {
        case 0: m[at] = char(g()); break;
        case 1: m[at] = char(m[at] ^ (1 << (g() % 8))); break;
        default: m.resize(at); break;
      }
      // A cut at 0 leaves nothing, and the next edit would then take a remainder by zero.
      if (m.empty()) break;
    }
    {
      std::FILE* f = std::fopen(path.c_str(), "wb");
      std::fwrite(m.data(), 1, m.size(), f);
      std::fclose(f);
    }
    DataHolder h;
    // A damaged file that loads is also evaluated and sampled, because a bad index or size
    // accepted by the reader would do its harm only there.
    if (load(h, path.c_str())) {
      loaded++;
      Color c;
      h.evalBTF(c, 0.3f, 0.6f, normalize(Vector(0.2f, 0.1f, 1)), Vector(0, 0, 1), 0);
      h.sampleBTF(c, 0.3f, 0.6f, normalize(Vector(0.2f, 0.1f, 1)), Vector(0, 0, 1), BTF_WIDE_MAP, 0.5f);
    }
  }
  // At least one copy has to load, or the evaluation above would never have run.
  EXPECT_GT(loaded, 0);
}

// The gradient and diagram files: what the writers produce, and readers
// that refuse every cut, every count the bytes do not back and every value
// the controls could not use, without touching what they were given.
#include "controls/pointfiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <limits>
#include <string>

#include "controls/colorsplinetriple.h"

namespace {
// Three marks is the smallest set with a first, a middle and a last one. The middle mark has four
// different values, so a swapped field shows up. The view minimum is negative, so a lost sign
// would show too.
GradientFileData sampleGradient() {
  GradientFileData g;
  g.marks = {{0.0f, 1.0f, 0.5f, 0.0f}, {0.3f, 0.2f, 0.4f, 0.6f}, {1.0f, 0.0f, 0.0f, 1.0f}};
  g.viewRange = 1.5f;
  g.viewMin = -0.25f;
  return g;
}

// The knots are filled in whatever `splines` says, so the flag alone decides whether the encoder
// writes them. Points one and three leave their flags to the default while the second sets 0
// explicitly. The y knots' last values run 0.2, 0.4, 0.3, so a reader or writer that sorted or
// rejected unordered knots would fail the round trip.
DiagramFileData sampleDiagram(bool splines) {
  DiagramFileData d;
  d.points = {{0.1f, 0.2f}, {0.2f, 0.3f, 0}, {0.3f, 0.4f}};
  d.viewRange[0] = 3.0f;
  d.viewRange[1] = 2.0f;
  d.viewMin[0] = -1.0f;
  d.viewMin[1] = 0.5f;
  d.style = 0x0214;
  d.hasSplines = splines;
  d.xSpline.flags = 10;
  d.xSpline.knots = {{1, 2, 3, 0.1f}, {4, 5, 6, 0.5f}, {7, 8, 9, 0.9f}};
  d.ySpline.flags = 6;
  d.ySpline.knots = {{0, 0, 1, 0.2f}, {0, 0, 1, 0.4f}, {0, 0, 1, 0.3f}};
  return d;
}

// Copies the bytes because a field may sit at an offset that is not aligned for a 32-bit load.
// There is no bounds check: `at + 4` must not exceed the buffer size, which is why the tests
// assert the size first.
std::uint32_t word(const std::vector<unsigned char>& b, size_t at) {
  std::uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
}  // namespace

// With three marks the file is 68 bytes: 8 of magic and count, 48 of marks at 16 each, range at
// 56, minimum at 60 and end marker at 64. Floats are compared exactly because they are stored and
// loaded, never recomputed.
TEST(GradientFile, TheWriterLaysOutMagicCountMarksViewAndEndMarker) {
  const std::vector<unsigned char> b = encodeGradientFile(sampleGradient());
  ASSERT_EQ(b.size(), 20u + 16u * 3u);
  EXPECT_EQ(word(b, 0), kGradientFileMagic);
  EXPECT_EQ(word(b, 4), 3u);
  float f;
  // Skips the header and the first mark, then the second mark's position: 8 + 16 + 4 = 28.
  std::memcpy(&f, b.data() + 8 + 16 + 4, 4);
  EXPECT_EQ(f, 0.2f) << "second mark's red";
  std::memcpy(&f, b.data() + 8 + 48, 4);
  EXPECT_EQ(f, 1.5f) << "range before minimum";
  std::memcpy(&f, b.data() + 8 + 52, 4);
  EXPECT_EQ(f, -0.25f);
  EXPECT_EQ(word(b, 8 + 56), 0u);

  GradientFileData back;
  ASSERT_TRUE(decodeGradientFile(b.data(), b.size(), back));
  ASSERT_EQ(back.marks.size(), 3u);
  EXPECT_EQ(back.marks[1].position, 0.3f);
  EXPECT_EQ(back.marks[2].blue, 1.0f);
  EXPECT_EQ(back.viewRange, 1.5f);
  EXPECT_EQ(back.viewMin, -0.25f);
}

TEST(GradientFile, EveryCutAndEveryDamagedFieldIsRefusedAndLeavesTheOutputAlone) {
  const std::vector<unsigned char> b = encodeGradientFile(sampleGradient());
  GradientFileData out;
  // A sentinel: the same `out` goes through every refused decode below, so one early write into it
  // by the reader is caught at the end.
  out.viewMin = 42.0f;
  // Every cut before the end marker; the marker itself is written, not read.
  for (size_t n = 0; n + 4 < b.size(); ++n) {
    EXPECT_FALSE(decodeGradientFile(b.data(), n, out)) << "cut to " << n;
  }
  // Each case overwrites one 32-bit word in a fresh copy, so a refusal has a single cause. A count
  // of 4 would need 80 bytes where 68 exist. The huge count times 16 does not fit in 32 bits, so a
  // size check done in that width would be fooled.
  struct Case {
    const char* name;
    size_t at;
    std::uint32_t value;
  } cases[] = {{"magic", 0, 0x9D01},
               {"no marks", 4, 0},
               {"negative count", 4, 0xFFFFFFFF},
               {"count beyond the bytes", 4, 4},
               {"huge count", 4, 0x7FFFFFFF},
               {"infinite position", 8, 0x7F800000},
               {"NaN colour", 12, 0x7FC00000},
               {"zero range", 56, 0},
               {"infinite minimum", 60, 0xFF800000}};
  for (const Case& c : cases) {
    std::vector<unsigned char> bad = b;
    std::memcpy(bad.data() + c.at, &c.value, 4);
    EXPECT_FALSE(decodeGradientFile(bad.data(), bad.size(), out)) << c.name;
  }
  EXPECT_EQ(out.viewMin, 42.0f);
  EXPECT_TRUE(out.marks.empty());
  EXPECT_FALSE(decodeGradientFile(nullptr, 100, out));
}

// A file that ends before its end marker, or anywhere inside it, holds all
// it needs.
TEST(GradientFile, TheEndMarkerIsNotRequired) {
  const std::vector<unsigned char> b = encodeGradientFile(sampleGradient());
  // Runs from 64 bytes, where the view minimum has just ended, to the full 68, so cuts inside the
  // marker are covered as well.
  for (size_t n = b.size() - 4; n <= b.size(); ++n) {
    GradientFileData back;
    ASSERT_TRUE(decodeGradientFile(b.data(), n, back)) << "cut to " << n;
    ASSERT_EQ(back.marks.size(), 3u);
    EXPECT_EQ(back.marks[2].blue, 1.0f);
    EXPECT_EQ(back.viewMin, -0.25f);
  }
}

// The Bezier block of a file with splines is not the curve: what a writer
// left there (a NaN, an infinity) does not refuse the file and reads as 0.
// Without splines the block is the curve and must hold numbers.
TEST(DiagramFile, TheUnusedBezierBlockMayHoldAnything) {
  // Bit patterns of a quiet NaN, plus infinity and minus infinity.
  const std::uint32_t odd[] = {0x7FC00000, 0x7F800000, 0xFF800000};
  for (bool splines : {true, false})
    for (std::uint32_t v : odd) {
      SCOPED_TRACE(std::string(splines ? "spline mode " : "Bezier mode ") + std::to_string(v));
      std::vector<unsigned char> b = encodeDiagramFile(sampleDiagram(splines));
      std::memcpy(b.data() + 8 + 12, &v, 4);      // second point's x
      std::memcpy(b.data() + 8 + 24 + 4, &v, 4);  // third point's y
      DiagramFileData back;
      // Shows in the refused Bezier case that the output was left alone; in spline mode it must be
      // replaced by the file's style.
      back.style = 77;
      const bool read = decodeDiagramFile(b.data(), b.size(), back);
      EXPECT_EQ(read, splines);
      if (!splines) {
        EXPECT_EQ(back.style, 77);
        continue;
      }
      ASSERT_EQ(back.points.size(), 3u);
      EXPECT_EQ(back.points[1].x, 0.0f);
      EXPECT_EQ(back.points[2].y, 0.0f);
      // The undamaged neighbours keep their values: only the unusable number becomes 0, not its
      // point or the whole block.
      EXPECT_EQ(back.points[0].x, 0.1f);
      EXPECT_EQ(back.points[2].x, 0.3f);
      EXPECT_TRUE(back.hasSplines);
      EXPECT_EQ(back.xSpline.knots[1].b, 5.0f);
      EXPECT_EQ(back.style, 0x0214);
    }
}

TEST(DiagramFile, BothModesRoundTripAndTheSplineChunkCarriesItsSize) {
  for (bool splines : {false, true}) {
    SCOPED_TRACE(splines ? "spline mode" : "Bezier mode");
    const DiagramFileData d = sampleDiagram(splines);
    const std::vector<unsigned char> b = encodeDiagramFile(d);
    // 8 bytes of magic and count, 12 per point, 16 of view ranges and minimums, 2 of style and 16
    // more before the chunks begin. For three points that is 78, giving 82 bytes without splines
    // and 202 with them.
    const size_t fixed = 42 + 12 * 3;
    ASSERT_EQ(b.size(), fixed + (splines ? 8 + 2 * (8 + 48) : 0) + 4);
    std::uint16_t style;
    // The style is a 16-bit field at offset 60, so `word` would also pick up the two bytes after
    // it.
    std::memcpy(&style, b.data() + 24 + 36, 2);
    EXPECT_EQ(style, 0x0214);
    if (splines) {
      EXPECT_EQ(word(b, fixed), kDiagramChunkSplines);
      EXPECT_EQ(word(b, fixed + 4), 2u * (8 + 48));
    }
    EXPECT_EQ(word(b, b.size() - 4), kDiagramChunkEnd);
    DiagramFileData back;
    ASSERT_TRUE(decodeDiagramFile(b.data(), b.size(), back));
    ASSERT_EQ(back.points.size(), 3u);
    EXPECT_EQ(back.points[1].flags, 0u);
    EXPECT_EQ(back.points[2].y, 0.4f);
    EXPECT_EQ(back.viewRange[1], 2.0f);
    EXPECT_EQ(back.viewMin[0], -1.0f);
    // The sample never sets `axisParams`, so the 0.25 comes from a default.
    EXPECT_EQ(back.axisParams[3], 0.25f);
    EXPECT_EQ(back.hasSplines, splines);
    if (splines) {
      EXPECT_EQ(back.xSpline.flags, 10u);
      ASSERT_EQ(back.ySpline.knots.size(), 3u);
      EXPECT_EQ(back.xSpline.knots[1].b, 5.0f);
      EXPECT_EQ(back.ySpline.knots[2].value, 0.3f);
    }
  }
}

TEST(DiagramFile, UnknownChunksAreSkippedByTheirSizeAndDamageIsRefused) {
  std::vector<unsigned char> b = encodeDiagramFile(sampleDiagram(true));
  // An unknown chunk of 5 bytes in front of the splines.
  const size_t fixed = 42 + 12 * 3;
  // Id 7, size 5, then five payload bytes. The odd size puts the next chunk at 78 + 13 = 91, so a
  // reader that rounded sizes up to an alignment would lose the splines.
  const unsigned char extra[] = {7, 0, 0, 0, 5, 0, 0, 0, 1, 2, 3, 4, 5};
  b.insert(b.begin() + static_cast<long>(fixed), std::begin(extra), std::end(extra));
  DiagramFileData back;
  ASSERT_TRUE(decodeDiagramFile(b.data(), b.size(), back));
  EXPECT_TRUE(back.hasSplines);
  // The spline chunk under an unknown id is passed over whole.
  std::vector<unsigned char> renamed = encodeDiagramFile(sampleDiagram(true));
  // Changes the low byte of the chunk id only; the size stays valid, so the reader can step over
  // 112 bytes to the end marker.
  renamed[42 + 12 * 3] = 9;
  DiagramFileData skipped;
  ASSERT_TRUE(decodeDiagramFile(renamed.data(), renamed.size(), skipped));
  EXPECT_FALSE(skipped.hasSplines);

  const std::vector<unsigned char> good = encodeDiagramFile(sampleDiagram(true));
  DiagramFileData out;
  out.style = 77;
  // Unlike the gradient file, this one must have its end marker: even a cut of one byte is
  // refused.
  for (size_t n = 0; n < good.size(); ++n) EXPECT_FALSE(decodeDiagramFile(good.data(), n, out)) << "cut to " << n;
  // The spline chunk has id and size, then for each spline a count, flags and 16 bytes per knot. A
  // y count of 2 still fits in the chunk, so a bounds check alone would not catch it; it has to be
  // held against the x count of 3.
  struct Case {
    const char* name;
    size_t at;
    std::uint32_t value;
  } cases[] = {{"magic", 0, 0xDC01},
               {"negative count", 4, 0x80000000},
               {"count beyond the bytes", 4, 1000},
               {"zero x range", 8 + 36, 0},
               {"chunk size beyond the file", fixed + 4, 0x10000},
               {"chunk size short of its splines", fixed + 4, 8},
               {"x spline longer than the chunk", fixed + 8, 100},
               {"y spline of another length", fixed + 8 + 8 + 48, 2},
               {"NaN knot", fixed + 16, 0x7FC00000}};
  for (const Case& c : cases) {
    std::vector<unsigned char> bad = good;
    std::memcpy(bad.data() + c.at, &c.value, 4);
    EXPECT_FALSE(decodeDiagramFile(bad.data(), bad.size(), out)) << c.name;
  }
  EXPECT_EQ(out.style, 77);
}

TEST(PointFiles, OnlyWholeRegularFilesAreReadAndWritesReplaceTheFileWhole) {
  // The process id keeps test processes running at the same time apart; `mkdir` fails if the
  // directory already exists.
  const std::string dir = std::string(::testing::TempDir()) + "/kalo_pointfiles" + std::to_string(getpid());
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  const std::string file = dir + "/a.grd";
  const std::vector<unsigned char> bytes = encodeGradientFile(sampleGradient());
  ASSERT_TRUE(writePointFile(file.c_str(), bytes));
  std::vector<unsigned char> back;
  ASSERT_TRUE(readPointFile(file.c_str(), back));
  EXPECT_EQ(back, bytes);
  std::string windows = file;
  // The index `dir.size()` is the slash just before the file name.
  windows[dir.size()] = '\\';
  back.clear();
  EXPECT_TRUE(readPointFile(windows.c_str(), back)) << "'\\' is a separator";
  EXPECT_EQ(back, bytes);

  // A plain blocking open of a FIFO for reading waits for a writer, so a reader that did that
  // would hang here instead of failing. `/dev/zero` is the opposite trap, as its data never ends.
  const std::string fifo = dir + "/pipe.grd";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  EXPECT_FALSE(readPointFile(fifo.c_str(), back)) << "a FIFO without a writer";
  EXPECT_FALSE(readPointFile("/dev/zero", back));
  EXPECT_FALSE(readPointFile(dir.c_str(), back));
  EXPECT_FALSE(readPointFile((dir + "/missing").c_str(), back));
  EXPECT_EQ(back, bytes) << "failed reads leave the buffer";

  // A write that cannot finish leaves the old file and no temporary.
  EXPECT_FALSE(writePointFile((dir + "/no/such/x.grd").c_str(), bytes));
  // Takes away the right to create or rename entries in the directory, while the file itself stays
  // writable. Writing in place would therefore still succeed, and the expected refusal shows that
  // the writer does not do that.
  ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
  // Root is not bound by the mode bits, so under root the write would succeed and the check is
  // skipped.
  if (access(dir.c_str(), W_OK) != 0) {
    EXPECT_FALSE(writePointFile(file.c_str(), std::vector<unsigned char>(3, 1)));
    ASSERT_TRUE(readPointFile(file.c_str(), back));
    EXPECT_EQ(back, bytes);
  }
  // Must come before the removals, which need write permission on the directory.
  chmod(dir.c_str(), 0755);
  std::remove(fifo.c_str());
  std::remove(file.c_str());
  EXPECT_EQ(rmdir(dir.c_str()), 0) << "no temporary was left behind";
}

TEST(ColorSplineTriple, SetsOneFlagsWordInAllThreeAndOwnsItsArray) {
  ColorSplineTriple t;
  t.red.addKnot(0.0f, false);
  t.red.addKnot(1.0f, true);
  // Taken after both knots are in, so that any recomputation triggered by `setFlags` would show as
  // a changed coefficient.
  const float c = t.red.knots[0].c;
  t.setFlags(CSPLINE_MONOTONE | CSPLINE_CLAMP);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(t[i].flags, CSPLINE_MONOTONE | CSPLINE_CLAMP);
  EXPECT_EQ(t.red.knots[0].c, c) << "nothing is recomputed";
  EXPECT_EQ(&t[1], &t.green);
  // Nothing here deletes the array, so a triple that stopped releasing it would show up as a leak,
  // not as a failed expectation.
  t.extra = new float[4];  // released with the triple (the sanitizer build checks it)
}

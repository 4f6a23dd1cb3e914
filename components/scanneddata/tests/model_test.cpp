/*
 * Checks the data model behind a measured material on small inputs whose answers can be worked out
 * by hand: directions split into cells, curves, images, shading frames and weight tables. The cell
 * number links several of these: a direction becomes band * 1024 + sector, and a weight table uses
 * that number to find its run of entries. Each test builds its own objects, and the random
 * generators have fixed seeds, so a failure repeats on the next run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "scanned/dataholder.h"

using namespace MatScanned;

// The sector comes from the azimuth, 1,024 to the turn, so +y at 90 degrees gives 256. The band
// comes from the elevation above the surface: a z of 0.5 is 30 of 90 degrees and gives band 85.
// Directions below the surface count as band 0 and keep their sector.
TEST(ScanModel, DirectionToCell) {
  struct Case {
    Vector d;
    int cell;
  };
  const float s = std::sqrt(0.5f);
  const Case cases[] = {
      {{1, 0, 0}, 0},
      {{0, 1, 0}, 256},
      {{-1, 0, 0}, 512},
      {{0, -1, 0}, 768},
      // The integer arctangent puts the diagonal just below its sector.
      {{s, s, 0}, 127},
      {{-s, -s, 0}, 639},
      // An angle that comes out as 65,536 lands in sector 0 of its band.
      {{1, -0.0001f, 0}, 0},
      {{0, 0, 1}, 255 * 1024},
      {{0.8660254f, 0, 0.5f}, 85 * 1024},
      {{1, 0, -0.5f}, 0},
      {{0, 1, -1}, 256},
  };
  for (const Case& c : cases) EXPECT_EQ(directionToCell(c.d), c.cell) << c.d.x << " " << c.d.y << " " << c.d.z;
}

TEST(ScanModel, CellDirectionsLandInTheirBand) {
  // The corner direction of a cell is in the cell's band and, up to the
  // integer arctangent's error (a few sectors), its sector; the shares cover the
  // hemisphere.
  double shares = 0.0;
  int offSector = 0;
  for (int c = 0; c < kCellCount; c++) {
    Vector d;
    float share;
    cellDirection(c, &d, &share);
    shares += share;
    const int got = directionToCell(d);
    if (c >> 10 != 255) {
      EXPECT_LE(std::abs((got >> 10) - (c >> 10)), 1) << c;
    }
    // Sectors form a ring: for 1023 against 0, ds is 1023 but 1024 - ds is 1, the true distance.
    // The sector is compared only below band 250, because the horizontal part shrinks towards the
    // normal and its azimuth gets less and less certain.
    const int ds = std::abs((got & 1023) - (c & 1023));
    if (c >> 10 < 250 && std::min(ds, 1024 - ds) > 4) offSector++;
  }
  EXPECT_EQ(offSector, 0);
  EXPECT_NEAR(shares, 1.0, 0.02);
}

TEST(ScanModel, FindInterval) {
  CCS c;
  for (float x : {0.0f, 1.0f, 2.0f, 3.0f}) c.append(Complex{x, x * 10});
  struct Case {
    Complex key;
    bool exact;
    int expected;
  };
  // An inexact search gives the interval that holds the key's re: 1.5 gives 1, between points 1
  // and 2. The last point still belongs to interval 2, a key beyond it gives 3 and one before the
  // first gives -1. An exact search needs re and im both equal, so (2, 7) misses the point (2,
  // 20).
  const Case cases[] = {
      {{1.5f, 0}, false, 1}, {{3.0f, 0}, false, 2}, {{-1, 0}, false, -1}, {{4, 0}, false, 3},    {{4, 0}, true, -1},
      {{2.0f, 20}, true, 2}, {{2.0f, 7}, true, -1}, {{0.0f, 0}, true, 0}, {{0.5f, 0}, false, 0}, {{2.99f, 0}, false, 2},
  };
  for (const Case& t : cases) EXPECT_EQ(c.findInterval(t.key, t.exact), t.expected) << t.key.re << " " << t.exact;
  CCS empty;
  EXPECT_EQ(empty.findInterval({0, 0}, false), -1);
}

TEST(ScanModel, SortByX) {
  CCS c;
  std::mt19937 g(5);
  // Forty points share at most seven x values, so the sort meets many ties. The im parts number
  // the points, and their sum, 780, is exact in a float.
  for (int i = 0; i < 40; i++) c.append(Complex{float(g() % 7), float(i)});
  c.sortByX();
  float seen = 0.0f;
  for (int i = 0; i < c.count; i++) {
    if (i) {
      ASSERT_LE(c[i - 1].re, c[i].re);
    }
    seen += c[i].im;
  }
  EXPECT_EQ(seen, 39.0f * 40.0f / 2.0f);  // every point kept
}

TEST(ScanModel, SampleWrappedAndClamped) {
  Img img;
  ASSERT_TRUE(img.setSize(4, 2));
  // Pixel i holds i in red, so a result tells which pixels it was mixed from; row 1 starts at
  // pixel 4.
  for (int i = 0; i < 8; i++) img.data[i] = Color(float(i), float(10 * i), 0.0f);
  // x = -0.25 on a 4-wide field: 0.25 of pixel 3 and 0.75 of pixel 0.
  const Color w = sampleWrapped(img, -0.25f, 0.0f);
  EXPECT_FLOAT_EQ(w.r, 0.25f * 3.0f + 0.75f * 0.0f);
  const Color w2 = sampleWrapped(img, 4.5f, 1.0f);  // wraps to column 0, row 1
  EXPECT_FLOAT_EQ(w2.r, 0.5f * 4.0f + 0.5f * 5.0f);
  EXPECT_EQ(sampleClamped(img, -3.0f, -7.0f), img.data[0]);
  const Color far = sampleClamped(img, 100.0f, 100.0f);
  EXPECT_NEAR(far.r, 7.0f, 1e-3f);
  Img none;
  EXPECT_EQ(sampleWrapped(none, 0.3f, 0.3f), Color(0.0f));
}

TEST(ScanModel, PalettisedImage) {
  Img img;
  ASSERT_TRUE(img.setSize(256, 1));
  for (int i = 0; i < 256; i++) img.data[i] = Color(float(i));
  img.indices = static_cast<std::uint8_t*>(std::malloc(4));
  const std::uint8_t idx[4] = {7, 7, 200, 1};
  std::memcpy(img.indices, idx, 4);
  // The 256 colours become the palette once indices is set, and width and height then count
  // indices, not colours. They are set by hand, after setSize has made the palette's 256 places.
  img.width = 2;
  img.height = 2;
  EXPECT_EQ(img.at(2), Color(200.0f));
  // The mean runs over the four pixels, 215 / 4 = 53.75, and not over the palette, whose own mean
  // is 127.5.
  EXPECT_FLOAT_EQ(img.averageColor().r, (7 + 7 + 200 + 1) / 4.0f);
  img.clear();
  EXPECT_EQ(img.data, nullptr);
  EXPECT_EQ(img.indices, nullptr);
  EXPECT_EQ(img.width, 0);
  EXPECT_EQ(img.height, 0);
}

TEST(ScanModel, AverageOfALargeImage) {
  // More than 65,536 pixels: the blocked sum keeps the small values.
  Img img;
  ASSERT_TRUE(img.setSize(700, 300));
  // Near 2.1e5 neighbouring floats are 1/64 apart, so adding 0.001 to a single running float sum
  // would change nothing. The small values together add about 210, which moves the mean from 1.0
  // to 1.001, ten times the tolerance below.
  for (int i = 0; i < 700 * 300; i++) img.data[i] = Color(i == 0 ? 2.1e5f : 0.001f, 0.25f, 0.0f);
  const Color m = img.averageColor();
  EXPECT_NEAR(m.r, (2.1e5 + 0.001 * (700 * 300 - 1)) / (700.0 * 300.0), 1e-4);
  EXPECT_FLOAT_EQ(m.g, 0.25f);
}

TEST(ScanModel, ImageDirection) {
  DataHolder h;
  // Two numbers per position: a signed elevation number that counts from 1, and an azimuth offset
  // index that counts from 0. So (-2, 1) means elevation 60 and offset 10. Images run through the
  // positions first and then the steps: image 3 is step 1, position 1, and four steps are 90
  // degrees apart.
  const int pos[] = {1, 0, -2, 1};
  for (int v : pos) h.positions.append(v);
  h.elevations.append(30.0f);
  h.elevations.append(60.0f);
  h.azimuthOffsets.append(0.0f);
  h.azimuthOffsets.append(10.0f);
  h.azimuthSteps = 4;
  int e = 0;
  // Position 1 (elevation -2, offset 10 degrees) in step 1: 100 degrees.
  const Vector flat = h.imageDirection(3, false, &e);
  EXPECT_EQ(e, -2);
  EXPECT_NEAR(flat.x, std::cos(100 * M_PI / 180), 1e-6);
  EXPECT_NEAR(flat.y, std::sin(100 * M_PI / 180), 1e-6);
  EXPECT_EQ(flat.z, 0.0f);
  // With the elevation, a negative elevation number turns it by 180.
  const Vector d = h.imageDirection(3, true);
  // The elevation is measured from the normal: 60 degrees leaves sin 60 for the horizontal part
  // and cos 60 = 0.5 for z.
  EXPECT_NEAR(d.x, std::cos(280 * M_PI / 180) * std::sin(60 * M_PI / 180), 1e-6);
  EXPECT_NEAR(d.y, std::sin(280 * M_PI / 180) * std::sin(60 * M_PI / 180), 1e-6);
  EXPECT_NEAR(d.z, 0.5, 1e-6);
}

TEST(ScanModel, FrameFromNormal) {
  std::mt19937 g(3);
  std::normal_distribution<float> n01;
  for (int i = 0; i < 200; i++) {
    const Vector n = normalize(Vector(n01(g), n01(g), n01(g)));
    const Vector h = normalize(Vector(n01(g), n01(g), n01(g)));
    Vector f[3];
    frameFromNormal(n, h, f);
    EXPECT_EQ(f[2], n);
    EXPECT_NEAR(dot(f[0], f[1]), 0, 1e-5);
    EXPECT_NEAR(dot(f[1], n), 0, 1e-5);
    EXPECT_NEAR(f[1].length(), 1, 1e-5);
    EXPECT_NEAR(f[0].length(), 1, 1e-5);
  }
  // A hint along the normal: the axis of the normal's smallest component.
  Vector f[3];
  frameFromNormal(Vector(0, 0, 1), Vector(0, 0, 1), f);
  // The frame is right-handed: f[0] is f[1] x f[2], here (1, 0, 0).
  EXPECT_EQ(f[1], Vector(0, 1, 0));
  EXPECT_EQ(f[0], cross(Vector(0, 1, 0), Vector(0, 0, 1)));
}

TEST(ScanModel, WeightTableLookup) {
  WeightTable t;
  t.reset();
  const int cell = directionToCell(Vector(0, 0, 1));
  t.cellStart.setCount(kCellCount);
  // A cell's run goes from its own start to the next cell's, so only the normal's cell holds
  // entries 0 and 1.
  for (int c = 0; c < kCellCount; c++) t.cellStart[c] = c <= cell ? 0 : 2;
  t.entries.append(WTBL::make(20000, 3));
  t.entries.append(WTBL::make(45000, 5));
  int idx[kMaxCellEntries];
  float val[kMaxCellEntries];
  ASSERT_EQ(t.lookup(Vector(0, 0, 1), idx, val, 0, 0.0f), 2);
  EXPECT_EQ(idx[0], 3);
  EXPECT_EQ(idx[1], 5);
  EXPECT_FLOAT_EQ(val[0], 20000 * t.scale);
  EXPECT_FLOAT_EQ(val[1], 45000 * t.scale);
  // Unnormalised directions find the same cell.
  EXPECT_EQ(t.lookup(Vector(0, 0, 7), idx, val, 0, 0.0f), 2);
  EXPECT_EQ(t.lookup(Vector(0, 0, -1), idx, val, 0, 0.0f), 0);
  struct Pick {
    float u;
    int flags;
    int index;
    float remainder;
    float coverage;
  };
  // Without an index array the lookup picks one entry in proportion to its weight; v[0] brings the
  // random number in and takes the remainder out. For 0.9 the target is 58,499 of 65,000. Past the
  // first 20,000 that leaves 38,499, which falls to index 5 with the remainder 38,499 / 45,000.
  const Pick picks[] = {
      {0.1f, 2, 3, std::int64_t(0.99999 * 65000 * 0.1f) / 20000.0f, 65000 * t.scale},
      {0.9f, 2, 5, (std::int64_t(0.99999 * 65000 * double(0.9f)) - 20000) / 45000.0f, 65000 * t.scale},
  };
  for (const Pick& p : picks) {
    float v[2] = {p.u, -1.0f};
    EXPECT_EQ(t.lookup(Vector(0, 0, 1), nullptr, v, p.flags, 0.0f), p.index) << p.u;
    EXPECT_FLOAT_EQ(v[0], p.remainder) << p.u;
    EXPECT_FLOAT_EQ(v[1], p.coverage) << p.u;
  }
  // Against 1/scale - 1 (flag bit 2) weights that fall short pick index 0.
  WeightTable shortT;
  shortT.reset();
  shortT.cellStart.setCount(kCellCount);
  for (int c = 0; c < kCellCount; c++) shortT.cellStart[c] = c <= cell ? 0 : 2;
  shortT.entries.append(WTBL::make(20000, 3));
  shortT.entries.append(WTBL::make(30000, 5));
  float v[2] = {0.9f, -1.0f};
  // The two weights add up to 50,000. At a scale of 1/65,000 the target for 0.9 is about 58,498,
  // beyond both, while 0.5 gives about 32,499 and lands in the second entry.
  EXPECT_EQ(shortT.lookup(Vector(0, 0, 1), nullptr, v, 6, 0.0f), 0);
  EXPECT_FLOAT_EQ(v[1], float(std::int64_t(1.0 / double(shortT.scale) - 1.0)) * shortT.scale);
  v[0] = 0.5f;
  EXPECT_EQ(shortT.lookup(Vector(0, 0, 1), nullptr, v, 6, 0.0f), 5);
  // A file's scale whose count 1/scale - 1 no integer holds (or no number)
  // counts nothing: the first entry, no coverage, and no conversion out of
  // range on the way.
  for (float tiny : {1e-38f, 0.0f, std::numeric_limits<float>::quiet_NaN()}) {
    shortT.scale = tiny;
    float w[2] = {0.9f, -1.0f};
    EXPECT_EQ(shortT.lookup(Vector(0, 0, 1), nullptr, w, 4 | 2, 0.0f), 3) << tiny;
    // False only for NaN, whose coverage cannot be compared with 0.
    if (tiny == tiny) {
      EXPECT_EQ(w[1], 0.0f) << tiny;
    }
  }
  // Flag bit 0 fades grazing directions' values.
  WeightTable g;
  g.reset();
  g.cellStart.setCount(kCellCount);
  for (int c = 0; c < kCellCount; c++) g.cellStart[c] = 0;
  g.cellStart[kCellCount - 1] = 0;
  g.entries.append(WTBL::make(65000, 1));
  // Starts of 0 for cell 0 and 1 for the rest give the single entry to cell 0, where the grazing
  // direction falls.
  for (int c = 1; c < kCellCount; c++) g.cellStart[c] = 1;
  const Vector low = normalize(Vector(1, 0, 0.0001f));
  ASSERT_EQ(directionToCell(low), 0);
  ASSERT_EQ(g.lookup(low, idx, val, 1, 0.0f), 1);
  EXPECT_FLOAT_EQ(val[0], 65000 * g.scale * low.z / 0.15f);
  ASSERT_EQ(g.lookup(low, idx, val, 0, 0.0f), 1);
  EXPECT_FLOAT_EQ(val[0], 65000 * g.scale);
}

TEST(ScanModel, JitterIsAFunctionOfTheDirection) {
  WeightTable t;
  t.reset();
  t.cellStart.setCount(kCellCount);
  for (int c = 0; c < kCellCount; c++) {
    t.cellStart[c] = t.entries.count;
    // The index repeats every 256 sectors and is the same in each band, so the comparison below
    // sees a move to the next sector but not one straight up or down a band.
    t.entries.append(WTBL::make(1, unsigned(c & 0xFF)));
  }
  std::mt19937 g(9);
  std::uniform_real_distribution<float> u(-1, 1);
  int moved = 0;
  for (int i = 0; i < 500; i++) {
    const Vector d = normalize(Vector(u(g), u(g), std::fabs(u(g)) + 0.05f));
    int a[40], b[40];
    float va[40], vb[40];
    t.lookup(d, a, va, 0, 0.01f);
    t.lookup(d, b, vb, 0, 0.01f);
    EXPECT_EQ(a[0], b[0]);
    int plain[40];
    t.lookup(d, plain, va, 0, 0.0f);
    if (plain[0] != a[0]) moved++;
  }
  // A jitter of 0.01 moves some lookups into a neighbouring cell.
  EXPECT_GT(moved, 10);
}

// The Bezier curve model: evaluation, the sampling table, edits with their
// ordering and clamping rules, picking; and its files.
#include "kfbcurves/beziercurve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "kutils/memorystream.h"

namespace {

// Rewinds the stream and reads its whole content, so the caller's position is lost. An empty
// stream skips the read and gives an empty vector.
std::vector<unsigned char> bytesOf(PMemStream& s) {
  std::vector<unsigned char> out(static_cast<std::size_t>(s.getSize()));
  s.seek(0);
  int n = 0;
  if (!out.empty()) s.read(out.data(), int(out.size()), n);
  return out;
}

// A stream over given bytes.
struct Bytes {
  explicit Bytes(std::vector<unsigned char> b) : data(std::move(b)) {
    // An empty vector is passed as a null pointer with length 0; the empty file among the refused
    // ones takes this path.
    stream.setBuffer(data.empty() ? nullptr : data.data(), int(data.size()));
    stream.open();
  }
  // Declared before the stream and so destroyed after it: the pointer given to setBuffer stays
  // valid for the stream's whole life. Don't resize this vector while the stream is in use.
  std::vector<unsigned char> data;
  PBufStream stream;
};

// Every block builds its own curve, so an edit in one cannot reach the next.
TEST(BezierCurveModel, Cases) {
  // The default curve is the identity inside [0, 1] and slope 1 outside.
  {
    BezierCurve c;
    for (float x : {0.0f, 0.001f, 0.25f, 0.5f, 0.777f, 0.999f, 1.0f}) EXPECT_NEAR(c.eval(x), x, 2e-6f) << x;
    // The tolerance is wider than inside the range because x goes up to 10, where neighbouring
    // floats are already about 1e-6 apart.
    for (float x : {-3.0f, -0.5f, 1.5f, 10.0f}) EXPECT_NEAR(c.eval(x), x, 1e-5f) << x;
    EXPECT_EQ(c.count(), 2);
    EXPECT_EQ(c.point(0).type, 2);
  }
  // evalCached gives its bucket's centre value: 0.5 lies in bucket 10000.
  {
    BezierCurve c;
    // With 20000 buckets over [0, 1] a bucket is 0.00005 wide. 0.5 / 0.00005 = 10000, and the
    // centre is 10000.5 * 0.00005 = 0.500025. The equality is exact because the cached value is
    // eval's own result at that centre.
    EXPECT_EQ(c.evalCached(0.5f), c.eval(0.500025f));
    EXPECT_NEAR(c.evalCached(0.5f), 0.500025f, 2e-6f);
    // One entry more than there are buckets.
    EXPECT_EQ(c.tableSize(), 20001);
  }
  // Bucket counts are bounded to [20000, 1000000].
  {
    // A step of 0.001 asks for 1000 buckets and is raised to 20000; 1e-7 asks for ten million and
    // is cut to 1000000; 2e-5 gives 50000, within the bounds. A zero step, and a negative one with
    // the ends reversed, fall back to the minimum.
    struct {
      float step, a, b;
      int buckets;
    } rows[] = {
        {0.001f, 0, 1, 20000}, {1e-7f, 0, 1, 1000000}, {0.0f, 0, 1, 20000}, {-1.0f, 1, 0, 20000}, {2e-5f, 0, 1, 50000}};
    for (const auto& r : rows) {
      BezierCurve c;
      c.setTableRange(r.step, r.a, r.b);
      // The bounded count is not read directly: the range divided by the adjusted step recovers
      // it, and half a bucket of tolerance absorbs the float rounding.
      EXPECT_NEAR((c.tableMax() - c.tableMin()) / c.getStep(), float(r.buckets), 0.5f) << r.step;
      c.prepareTable();
      EXPECT_EQ(c.tableSize(), c.expectedTableSize());
      EXPECT_LE(c.tableSize(), 1000001);
    }
    BezierCurve c;
    c.setTableRange(0.5f, 2.0f, 2.0f);  // equal ends widen by |step + 1|
    EXPECT_EQ(c.tableMin(), 2.0f);
    // |0.5 + 1| = 1.5 is added to the upper end only, 2 + 1.5 = 3.5.
    EXPECT_EQ(c.tableMax(), 3.5f);
  }
  // End keys cannot be removed; their selection is cleared.
  {
    BezierCurve c;
    // Both end keys are selected first, so the count of 0 below shows that the refused removals
    // cleared them.
    c.setSelection(0, 1);
    c.setSelection(1, 3);
    EXPECT_EQ(c.removePoint(0, true), 0);
    EXPECT_EQ(c.removePoint(1, true), 0);
    EXPECT_EQ(c.count(), 2);
    EXPECT_EQ(c.selectedCount(), 0);
    // insertPoint returns the index of the new key. Index 1 was the last key above and could not
    // be removed; now it is an inner key and can be.
    ASSERT_EQ(c.insertPoint(0.5f, 0.7f, 1, true, false), 1);
    EXPECT_EQ(c.removePoint(1, true), 1);
    EXPECT_EQ(c.count(), 2);
  }
  // A key at an existing x goes in front of it; outside the range nothing.
  {
    BezierCurve c;
    ASSERT_EQ(c.insertPoint(0.5f, 0.2f, 0, false, false), 1);
    // The second key also gets index 1 and pushes the first one to index 2, so the later insertion
    // comes first among equal x.
    ASSERT_EQ(c.insertPoint(0.5f, 0.9f, 0, false, false), 1);
    EXPECT_EQ(c.point(1).y, 0.9f);
    EXPECT_EQ(c.point(2).y, 0.2f);
    EXPECT_EQ(c.insertPoint(1.5f, 0.5f, 0, false, false), 0);
    EXPECT_EQ(c.insertPoint(-0.1f, 0.5f, 0, false, false), 0);
    // NaN compares false with both ends, so a range check written as "below or above" would let it
    // in. Here 0 means that nothing was inserted, and the count of four confirms it.
    EXPECT_EQ(c.insertPoint(NAN, 0.5f, 0, false, false), 0);
    EXPECT_EQ(c.count(), 4);
  }
  // Type 2 on an end key without freeEnds gives 1; with it, 2.
  {
    BezierCurve c;
    c.setType(0, 0, false, false);
    c.setType(0, 2, false, false);
    EXPECT_EQ(c.point(0).type, 1);
    // Going through type 0 first makes the 2 below a result of the call and not of the type the
    // key started with.
    c.setType(1, 0, false, true);
    c.setType(1, 2, false, true);
    EXPECT_EQ(c.point(1).type, 2);
  }
  // No keys, NaN and infinities pass through.
  {
    BezierCurve c;
    // Without keys eval returns its argument.
    c.clear();
    EXPECT_EQ(c.eval(0.3f), 0.3f);
    BezierCurve d;
    // NaN is unequal to itself, so EXPECT_EQ could not check this.
    EXPECT_TRUE(std::isnan(d.eval(NAN)));
    EXPECT_EQ(d.eval(INFINITY), INFINITY);
    // The table lookup has to let infinities through before it forms a bucket index: converting an
    // infinite float to an integer is undefined.
    EXPECT_EQ(d.evalCached(-INFINITY), -INFINITY);
  }
}

TEST(BezierCurveModel, AnEditNextToAnEndKeyClampsItsOutwardHandle) {
  BezierCurve c;
  // The new key takes index 1, so the last key is at index 2 in the checks below.
  ASSERT_EQ(c.insertPoint(0.9f, 0.5f, 1, true, false), 1);
  // The last key's out-handle may not pass its own x: the curve is flat
  // beyond the range.
  EXPECT_EQ(c.point(2).outHandle[0], 0.0f);
  EXPECT_EQ(c.point(2).outHandle[1], 0.0f);
  // An untouched default curve would give 2 here, as it goes on with slope 1. The zero handle
  // keeps the last key's y instead.
  EXPECT_EQ(c.eval(2.0f), 1.0f);
  // The in-handle of the moved-in neighbour does not reach past key 1.
  EXPECT_GE(c.point(2).x + c.point(2).inHandle[0], c.point(1).x);
}

TEST(BezierCurveModel, LocalInvalidationGivesTheSameValuesAsAFullOne) {
  BezierCurve local, full;
  // Fills table entries in both curves before the edits. Without them there would be no old values
  // for the local invalidation to leave behind.
  for (BezierCurve* c : {&local, &full})
    for (int i = 0; i <= 200; i++) c->evalCached(float(i) / 200.0f);
  // The fourth argument is the only difference between the two curves: true drops just the entries
  // near the edit, false the whole table.
  local.insertPoint(0.3f, 0.6f, 2, true, false);
  full.insertPoint(0.3f, 0.6f, 2, false, false);
  // A move makes entries stale around the old place, 0.3, as well as around the new one, 0.35.
  local.moveKey(1, 0.35f, 0.65f, true, false, false);
  full.moveKey(1, 0.35f, 0.65f, false, false, false);
  // Five times as dense as the filling loop, so buckets that were filled before the edits and
  // buckets first computed now are both compared.
  for (int i = 0; i <= 1000; i++) {
    const float x = float(i) / 1000.0f;
    EXPECT_EQ(local.evalCached(x), full.evalCached(x)) << x;
  }
}

TEST(BezierCurveModel, SelectionMovesKeepTheOrder) {
  BezierCurve c;
  c.insertPoint(0.4f, 0.4f, 0, false, false);
  c.insertPoint(0.5f, 0.5f, 0, false, false);
  c.insertPoint(0.7f, 0.7f, 0, false, false);
  c.setSelection(1, 1);
  c.setSelection(2, 1);
  const float delta[2] = {0.5f, 0.0f};
  // A dx of 0.5 would carry the keys to 0.9 and 1.0. The gap from 0.5 to the unselected key at 0.7
  // is 0.2, so both move by 0.2 and keep their distance.
  c.moveSelectionBy(delta, false, true, false, false);
  // Both moved by the same dx, limited by the unselected key at 0.7.
  EXPECT_FLOAT_EQ(c.point(2).x, 0.7f);
  EXPECT_FLOAT_EQ(c.point(1).x, 0.6f);
  // Equal x is allowed: the moved key and the unselected one now both lie at 0.7.
  for (int i = 1; i < c.count(); i++) EXPECT_LE(c.point(i - 1).x, c.point(i).x);
  // The box holds the first key at (0, 0) and the key at (0.6, 0.4); the one at 0.7 is outside. It
  // was selected before, so finding just two selected keys shows that the box replaced the old
  // selection.
  const float lo[2] = {0.0f, 0.0f}, hi[2] = {0.65f, 1.0f};
  EXPECT_EQ(c.selectInBox(lo, hi, true), 2);
  EXPECT_EQ(c.selectedIndex(1), 1);
  EXPECT_EQ(c.selectedIndex(2), -1);
}

TEST(BezierCurveModel, PickingFindsKeysAndTheCurve) {
  BezierCurve c;
  c.setPickParameters(0.05f, 1.0f, 1.0f);
  // The point is 0.01 from the first key, within the radius of 0.05. The next one is 0.5 from the
  // nearest key and gives -1, although 0 is a valid index.
  EXPECT_EQ(c.pick(0.01f, 0.0f, false, false), 0);
  EXPECT_EQ(c.pick(0.5f, 0.0f, false, false), -1);
  float x = 0.5f, y = 0.52f;
  // The arguments are overwritten with the point found, which on the identity curve has x equal to
  // y. (0.5, 0.52) is about 0.014 from the line; (0.5, 0.9) is about 0.28 away and is refused.
  EXPECT_TRUE(c.closestCurvePoint(x, y));
  EXPECT_NEAR(x, y, 1e-3f);
  float bx = 0.5f, by = 0.9f;
  EXPECT_FALSE(c.closestCurvePoint(bx, by));
  float mn[2], mx[2];
  c.boundingBox(mn, mx);
  EXPECT_EQ(mn[1], 0.0f);
  EXPECT_EQ(mx[1], 1.0f);
}

TEST(BezierCurveModel, CopiesAreWhole) {
  BezierCurve a;
  a.insertPoint(0.5f, 0.2f, 2, false, false);
  // Non-default values and a filled table entry, so a member left out of the copy would show
  // below.
  a.lineColor = 0xff0000, a.lineWidth = 2, a.hidden = true;
  a.evalCached(0.3f);
  BezierCurve b(a);
  EXPECT_EQ(b.count(), 3);
  EXPECT_EQ(b.lineWidth, 2u);
  EXPECT_TRUE(b.hidden);
  EXPECT_EQ(b.evalCached(0.3f), a.evalCached(0.3f));
  b.moveKey(1, 0.6f, 0.1f, false, false, false);
  EXPECT_EQ(a.point(1).x, 0.5f);  // keys are copied, not shared
  // Self-assignment must not release the keys before copying them.
  b = b;
  EXPECT_EQ(b.count(), 3);
}

// ---- Files.

TEST(CurveFiles, TheDefaultCurveSavesTo120BytesAndRoundTrips) {
  BezierCurve c;
  PMemStream s(256);
  s.open();
  ASSERT_EQ(writeBezierFile(s, {&c}), 1);
  const std::vector<unsigned char> bytes = bytesOf(s);
  // 12 bytes of file header, 44 of curve record up to and including the key count, and two keys of
  // 32 bytes: 12 + 44 + 64 = 120.
  ASSERT_EQ(bytes.size(), 120u);
  // Four little-endian words: file magic, version 0x00010000, curve count 1 and the record magic.
  const unsigned char head[] = {0x3B, 0x19, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00,
                                0x01, 0x00, 0x00, 0x00, 0x31, 0xCB, 0x44, 0x4E};
  EXPECT_EQ(std::memcmp(bytes.data(), head, sizeof head), 0);
  Bytes in(bytes);
  std::vector<std::unique_ptr<BezierCurve>> set;
  ASSERT_EQ(readBezierFile(in.stream, set), 1);
  ASSERT_EQ(set.size(), 1u);
  const BezierCurve& r = *set[0];
  ASSERT_EQ(r.count(), 2);
  for (int i = 0; i < 2; i++) {
    // Compares whole keys byte for byte, so handles and type must survive too, without rounding.
    EXPECT_EQ(std::memcmp(&r.point(i), &c.point(i), sizeof(BezierPoint)), 0) << i;
  }
  EXPECT_EQ(r.getStep(), c.getStep());
  EXPECT_EQ(r.xMax, c.xMax);
  EXPECT_EQ(r.yMin, c.yMin);
  EXPECT_EQ(r.pickRadius, c.pickRadius);
  EXPECT_EQ(r.eval(0.3f), c.eval(0.3f));
}

TEST(CurveFiles, TruncatedDamagedAndOversizedBezierFilesAreRefusedAndTheCurvesKept) {
  BezierCurve a, b;
  b.insertPoint(0.5f, 0.25f, 1, false, false);
  PMemStream s(256);
  s.open();
  writeBezierFile(s, {&a, &b});
  const std::vector<unsigned char> good = bytesOf(s);
  // Returns a copy of the good file with the four bytes at the given offset replaced. Floats
  // therefore have to be passed as their bit patterns.
  auto patched = [&](std::size_t at, std::uint32_t v) {
    std::vector<unsigned char> d = good;
    std::memcpy(&d[at], &v, 4);
    return d;
  };
  float nan = NAN, zero = 0.0f, beyondTheLastKey = 1.5f;
  std::uint32_t nanBits, zeroBits, beyondBits;
  std::memcpy(&nanBits, &nan, 4);
  std::memcpy(&zeroBits, &zero, 4);
  std::memcpy(&beyondBits, &beyondTheLastKey, 4);
  // The second curve's record starts at 120; its keys at 164, 32 bytes each.
  {
    // Checks the layout before a case relies on it: 164 + 32 = 196 is the x of the second key. If
    // the record size changes, this fails instead of the patch silently hitting another field.
    float x = 0;
    std::memcpy(&x, &good[196], 4);
    ASSERT_EQ(x, 0.5f) << "the second curve's middle key";
  }
  // Offsets below 120 damage the first curve. The file cut by one byte and the patch at 196 leave
  // the first curve whole and spoil the second, so a reader that stored curves as it went would be
  // caught.
  std::vector<std::vector<unsigned char>> bad = {
      {},
      std::vector<unsigned char>(good.begin(), good.begin() + 11),
      std::vector<unsigned char>(good.begin(), good.end() - 1),  // the last key cut short
      patched(0, 1),                                             // file magic
      patched(4, 2),                                             // file version
      patched(8, 0x7fffffff),                                    // more curves than bytes
      patched(12, 7),                                            // record magic
      patched(52, 0x40000000),                                   // key count past the end
      patched(52, 1),                                            // one key: no curve
      patched(20, zeroBits),                                     // step 0
      patched(20, nanBits),                                      // step not a number
      patched(56 + 32 + 28, 9),                                  // a key of no type
      patched(196, beyondBits),                                  // a key past the one after it
  };
  for (std::size_t i = 0; i < bad.size(); i++) {
    std::vector<std::unique_ptr<BezierCurve>> set;
    set.push_back(std::make_unique<BezierCurve>());
    // Three keys tell the kept curve from a fresh default one, which has two.
    set.back()->insertPoint(0.2f, 0.9f, 0, false, false);
    Bytes in(bad[i]);
    EXPECT_EQ(readBezierFile(in.stream, set), 0) << i;
    EXPECT_EQ(in.stream.tell(), 0) << i;
    ASSERT_EQ(set.size(), 1u) << i;
    EXPECT_EQ(set[0]->count(), 3) << i;
  }
  // The unpatched bytes must load; otherwise the refusals above would prove nothing about the
  // patches.
  Bytes in(good);
  std::vector<std::unique_ptr<BezierCurve>> set;
  ASSERT_EQ(readBezierFile(in.stream, set), 1);
  ASSERT_EQ(set.size(), 2u);
  EXPECT_EQ(set[1]->count(), 3);
}

// Builds a one-curve file with big-endian 16-bit fields. A count of -1 writes the real number of
// points; another value lets the header promise points that do not follow.
std::vector<unsigned char> acv(std::vector<std::pair<int, int>> pts, int version = 4, int count = -1) {
  std::vector<unsigned char> d = {0, static_cast<unsigned char>(version), 0, 1};
  const int n = count < 0 ? int(pts.size()) : count;
  d.push_back(static_cast<unsigned char>(n >> 8));
  d.push_back(static_cast<unsigned char>(n));
  for (auto [in, out] : pts) {
    // The pairs are (input, output), but the file stores the output first: {0, 100} becomes 0,
    // 100, 0, 0.
    d.push_back(static_cast<unsigned char>(out >> 8)), d.push_back(static_cast<unsigned char>(out));
    d.push_back(static_cast<unsigned char>(in >> 8)), d.push_back(static_cast<unsigned char>(in));
  }
  return d;
}

TEST(CurveFiles, APhotoshopIdentityLoadsAsTwoSmoothKeys) {
  Bytes in(acv({{0, 0}, {255, 255}}));
  std::vector<std::unique_ptr<BezierCurve>> set;
  ASSERT_EQ(readAcvFile(in.stream, set), 1);
  ASSERT_EQ(set.size(), 1u);
  const BezierCurve& c = *set[0];
  ASSERT_EQ(c.count(), 2);
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(c.point(i).type, 2);
    // The keys are 1 apart after scaling 255 to 1, and a handle is a third of that. The outer
    // handles of the end keys are set as well.
    EXPECT_FLOAT_EQ(c.point(i).inHandle[0], -1.0f / 3.0f);
    EXPECT_FLOAT_EQ(c.point(i).inHandle[1], -1.0f / 3.0f);
    EXPECT_FLOAT_EQ(c.point(i).outHandle[0], 1.0f / 3.0f);
    EXPECT_FLOAT_EQ(c.point(i).outHandle[1], 1.0f / 3.0f);
  }
  EXPECT_EQ(c.xMin, 0.0f);
  EXPECT_EQ(c.yMax, 1.0f);
}

TEST(CurveFiles, BadPhotoshopFilesAreRefusedWithTheStreamUnchanged) {
  std::vector<std::pair<int, int>> seventeen;
  // The inputs rise from 0 to 240 without repeats, so the number of points is the only thing
  // wrong.
  for (int i = 0; i < 17; i++) seventeen.push_back({i * 15, i * 15});
  const std::vector<std::vector<unsigned char>> bad = {
      acv({{0, 0}, {255, 255}}, 1),         // version 1
      acv(seventeen),                       // 17 points
      acv({}),                              // no points
      acv({{0, 0}}),                        // one point: no segment
      acv({{0, 0}, {0, 100}, {255, 255}}),  // two points at one input
      acv({{0, 0}, {255, 255}}, 4, 5),      // more points than bytes
      {0, 4},                               // no count
  };
  for (std::size_t i = 0; i < bad.size(); i++) {
    std::vector<std::unique_ptr<BezierCurve>> set;
    set.push_back(std::make_unique<BezierCurve>());
    Bytes in(bad[i]);
    EXPECT_EQ(readAcvFile(in.stream, set), 0) << i;
    EXPECT_EQ(in.stream.tell(), 0) << i;
    EXPECT_EQ(set.size(), 1u) << i;
    EXPECT_EQ(set[0]->count(), 2) << i;
  }
}

TEST(CurveFiles, PhotoshopSavesNeverExceed16Points) {
  struct Case {
    // The x of the inner keys, inserted with y = x; the two end keys come on top.
    std::vector<float> keys;
    std::size_t points;
  } cases[] = {
      {{}, 16},      // the default curve: 15 samples and the end
      {{0.5f}, 16},  // 8 + 8 + 1 would be 17
      {{0.1f}, 16},  // 3 + 13 + 1 would be 17
      {{0.05f, 0.1f, 0.95f}, 16},
  };
  for (const Case& c : cases) {
    BezierCurve curve;
    for (float x : c.keys) curve.insertPoint(x, x, 1, false, false);
    ASSERT_TRUE(curve.canExportAcv());
    PMemStream s(256);
    s.open();
    ASSERT_EQ(writeAcvFile(s, curve), 1);
    const std::vector<unsigned char> bytes = bytesOf(s);
    // The point count follows the version and the curve count, high byte first.
    const std::size_t n = std::size_t(bytes[4]) << 8 | bytes[5];
    EXPECT_LE(n, 16u);
    EXPECT_EQ(n, c.points);
    // Header, the curve, four identity curves.
    ASSERT_EQ(bytes.size(), 4 + 2 + 4 * n + 4 * 10);
    // Two points, (0, 0) and (255, 255), after their count: 2 + 2 * 4 = 10 bytes. With n = 16 the
    // file is 4 + 2 + 64 + 40 = 110 bytes.
    const unsigned char identity[] = {0, 2, 0, 0, 0, 0, 0, 0xFF, 0, 0xFF};
    for (int k = 0; k < 4; k++) EXPECT_EQ(std::memcmp(&bytes[6 + 4 * n + 10 * std::size_t(k)], identity, 10), 0);
    // It loads back, increasing inputs and all.
    Bytes in(bytes);
    std::vector<std::unique_ptr<BezierCurve>> set;
    EXPECT_EQ(readAcvFile(in.stream, set), 1);
  }
  // The default curve's inputs are 0, 17, ... 255, outputs within one.
  BezierCurve d;
  const auto samples = d.acvSamples();
  ASSERT_EQ(samples.size(), 16u);
  for (std::size_t i = 0; i < samples.size(); i++) {
    // The cast truncates, so an input a hair under its step would come out one too low. Inputs
    // must hit exactly; outputs may be one off.
    EXPECT_EQ(int(255.0f * samples[i].first), int(17 * i)) << i;
    EXPECT_LE(std::abs(int(255.0f * samples[i].second) - int(17 * i)), 1) << i;
  }
}

TEST(CurveFiles, WhatCannotBeAPhotoshopCurve) {
  BezierCurve many;
  // Five inner keys and the two ends make seven.
  for (int i = 1; i <= 5; i++) many.insertPoint(float(i) / 6.0f, 0.5f, 0, false, false);
  EXPECT_FALSE(many.canExportAcv());  // seven keys
  BezierCurve high;
  // Only three keys, so it is the y above 1 that rules this curve out.
  high.insertPoint(0.5f, 1.01f, 0, false, false);
  EXPECT_FALSE(high.canExportAcv());
}

}  // namespace

/*
 * Checks the knot curve and the Bezier curve against values worked out by hand. The first half
 * fills a CSpline, has the coefficients computed and compares values, slopes, the inverse search,
 * edits and file round trips, with flags choosing clamping, wrapping and monotone tangents.
 * Evaluation works on the stored coefficients, so they have to be computed after the last change
 * to the knots. The second half builds Bezier curves from triples of in-handle, key and
 * out-handle, so keys sit at indices 1, 4, 7 and on. It finds positions by x, evaluates them by
 * segment and parameter, and edits points under the x-order limits.
 */
#include "controls/spline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Knots are added with false, which puts off the coefficients, and computed once at the end. The
// flags go in before that, since they decide the tangents.
void fill(CSpline& s, const std::vector<float>& values, std::uint32_t flags) {
  s.clear();
  s.flags = flags;
  for (float v : values) s.addKnot(v, false);
  s.computeCoefficients();
}

TEST(CSplineEval, Table) {
  // A segment is ((a t + b) t + c) t + value, with t counted from its knot. For "first segment" a
  // = 0.5, b = -0.5, c = 1, so t = 0.5 gives 0.0625 - 0.125 + 0.5 = 0.4375 and the slope 0.375 -
  // 0.5 + 1 = 0.875.
  struct Case {
    const char* what;
    std::vector<float> values;
    std::uint32_t flags;
    float t, want, slope;
  } cases[] = {
      {"monotone pair start", {0, 1}, CSPLINE_MONOTONE, 0, 0, 1},
      {"monotone pair end", {0, 1}, CSPLINE_MONOTONE, 1, 1, 1},
      {"monotone pair middle", {0, 1}, CSPLINE_MONOTONE, 0.5f, 0.5f, 1},
      {"clamped beyond", {0, 1}, CSPLINE_MONOTONE | CSPLINE_CLAMP, 5, 1, 0},
      {"clamped below", {0, 1}, CSPLINE_CLAMP, -3, 0, 0},
      {"linear below the start", {0, 1, 3, 2}, 0, -2, -2, 1},
      {"first segment", {0, 1, 3, 2}, 0, 0.5f, 0.4375f, 0.875f},
      {"a knot", {0, 1, 3, 2}, 0, 2, 3, 0.5f},
      {"last segment continues", {0, 1, 3, 2}, 0, 3.5f, 1.5f, -1},
      {"linear beyond the end", {0, 1, 3, 2}, 0, 5, 0, -1},
      {"one knot", {7}, 0, 0.25f, 7, 0},
      {"cyclic wraps below 0", {0, 1, 0, -1}, CSPLINE_CYCLIC, -1, -1, 0},
      {"cyclic wraps at count", {0, 1, 0, -1}, CSPLINE_CYCLIC, 4, 0, 1},
      {"cyclic wraps far", {0, 1, 0, -1}, CSPLINE_CYCLIC, 9, 1, 0},
  };
  // Cyclic positions wrap at the number of knots, not at the last knot, because one more segment
  // joins the last knot to the first. With four knots 9 becomes 1, 4 becomes 0 and -1 becomes 3.
  for (const Case& c : cases) {
    CSpline s;
    fill(s, c.values, c.flags);
    EXPECT_NEAR(s.eval(c.t), c.want, 1e-6f) << c.what;
    EXPECT_NEAR(s.slope(c.t), c.slope, 1e-6f) << c.what;
  }
}

// Slopes given straight by the knots' coefficients, so each end rule and
// the wrap can be told apart.
TEST(CSplineSlope, EndRulesAndWrap) {
  // Writes the knots directly and does not compute coefficients, so a wrong tangent rule cannot
  // hide or cause a failure here.
  auto knots = [](CSpline& s, std::vector<CSpline::Knot> k, std::uint32_t flags) {
    s.resize(static_cast<int>(k.size()));
    for (size_t i = 0; i < k.size(); i++) s.knots[i] = k[i];
    s.flags = flags;
  };
  // The numbers of a knot are a, b, c and value, and the slope is (3 a t + 2 b) t + c. The cube
  // gives 3 * 0.25 = 0.75 at t = 0.5 and 3 at t = 1.
  const CSpline::Knot line{0, 0, 2, 5}, cube{1, 0, 0, 0};
  // The last knot's own segment is used past it while unclamped: at 2.5 the slope is (3 + 6) * 0.5
  // + 4 = 8.5. Clamped, position 2 still has the slope c = 4 and 2.01 has 0.
  const std::vector<CSpline::Knot> three = {{1, -2, 0.5f, 0}, {0.5f, 1, -1, 0}, {2, 3, 4, 0}};
  // Four different c values tell which knot was used. 5.25 wraps to 1.25, a quarter into knot 1:
  // (0.75 + 4) * 0.25 + 3 = 4.1875.
  const std::vector<CSpline::Knot> four = {{0, 0, 1, 0}, {1, 2, 3, 0}, {0, 0, -1, 0}, {0, 0, 7, 0}};
  struct Case {
    const char* what;
    std::vector<CSpline::Knot> k;
    std::uint32_t flags;
    float at, want;
  } cases[] = {
      {"line before", {line}, 0, -3, 2},
      {"line inside", {line}, 0, 0.5f, 2},
      {"line after", {line}, 0, 7, 2},
      {"cube inside", {cube}, 0, 0.5f, 0.75f},
      {"cube at the count: end slope", {cube}, 0, 1, 3},
      {"cube before: start slope", {cube}, 0, -1, 0},
      {"clamped on the last knot", three, CSPLINE_CLAMP, 2.0f, 4},
      {"clamped past the last knot", three, CSPLINE_CLAMP, 2.01f, 0},
      {"clamped before the first", three, CSPLINE_CLAMP, -0.01f, 0},
      {"clamped inside", three, CSPLINE_CLAMP, 1.5f, (3 * 0.5f * 0.5f + 2) * 0.5f - 1},
      {"free past the last knot", three, 0, 2.5f, (3 * 2.0f * 0.5f + 2 * 3) * 0.5f + 4},
      {"free at the count", three, 0, 3, 3 * 2 + 2 * 3 + 4},
      {"cyclic wraps", four, CSPLINE_CYCLIC, 5.25f, (3 * 0.25f + 4) * 0.25f + 3},
      {"cyclic inside", four, CSPLINE_CYCLIC, 1.25f, (3 * 0.25f + 4) * 0.25f + 3},
      {"empty", {}, 0, 0.5f, 0},
  };
  for (const Case& c : cases) {
    CSpline s;
    knots(s, c.k, c.flags);
    EXPECT_FLOAT_EQ(s.slope(c.at), c.want) << c.what;
  }
}

TEST(CSplineFile, NegativeCountAndFailingStream) {
  CSpline s;
  fill(s, {1, 2}, 0);
  FILE* f = std::tmpfile();
  // The record begins with the count and then the flags, four bytes each, lowest byte first. The
  // flags are 1 here so that the check for 0 below notices a header taken over before the count
  // was refused.
  const unsigned char record[8] = {0xfe, 0xff, 0xff, 0xff, 1, 0, 0, 0};  // count -2
  std::fwrite(record, 1, 8, f);
  std::rewind(f);
  EXPECT_FALSE(s.read(f));
  EXPECT_EQ(s.count, 2);
  EXPECT_EQ(s.flags, 0u);
  // The knots are still usable after the refused read, not just counted.
  EXPECT_EQ(s.eval(1), 2);
  std::fclose(f);
  // A stream open only for reading fails the write.
  FILE* ro = std::fopen("/dev/null", "rb");
  ASSERT_NE(ro, nullptr);
  EXPECT_FALSE(s.write(ro));
  std::fclose(ro);
  EXPECT_FALSE(s.write(nullptr));
  EXPECT_FALSE(s.read(nullptr));
}

TEST(CSplineEval, CoefficientsAndTangents) {
  CSpline one;
  fill(one, {4}, 0);
  EXPECT_EQ(one.knots[0].a, 0);
  EXPECT_EQ(one.knots[0].b, 0);
  EXPECT_EQ(one.knots[0].c, 0);
  // A lone knot has no neighbour, and its tangent is reported as 1 although its stored c is 0; the
  // curve itself stays constant.
  EXPECT_EQ(one.getTangent(0), 1);
  CSpline s;
  fill(s, {0, 1, 3, 2}, 0);
  // Inner tangents are half the difference of the two neighbours: (3 - 0) / 2 = 1.5 and (2 - 1) /
  // 2 = 0.5. The ends use their single difference, 1 - 0 and 2 - 3.
  const float tangents[] = {1, 1.5f, 0.5f, -1};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(s.getTangent(i), tangents[i]);
    EXPECT_EQ(s.knots[i].c, tangents[i]);
  }
  // The segment rises by 1 between tangents 1 and 1.5: a = 1 + 1.5 - 2 * 1 = 0.5 and b = 3 * 1 - 2
  // * 1 - 1.5 = -0.5.
  EXPECT_EQ(s.knots[0].a, 0.5f);
  EXPECT_EQ(s.knots[0].b, -0.5f);
  // Monotone: 0 at an extremum, the smaller slope elsewhere, and no
  // overshoot anywhere.
  CSpline m;
  // The steps between the knots are 2, -1, 0.5 and 2.5. The sign turns at knots 1 and 2, which
  // gives 0; at knot 3 the smaller of 0.5 and 2.5 is taken.
  fill(m, {0, 2, 1, 1.5f, 4}, CSPLINE_MONOTONE);
  EXPECT_EQ(m.getTangent(1), 0);
  EXPECT_EQ(m.getTangent(2), 0);
  EXPECT_EQ(m.getTangent(3), 0.5f);
  EXPECT_EQ(m.getTangent(0), 2);
  for (int seg = 0; seg < 4; seg++) {
    const float lo = std::min(m.knots[seg].value, m.knots[seg + 1].value);
    const float hi = std::max(m.knots[seg].value, m.knots[seg + 1].value);
    for (int k = 0; k <= 20; k++) {
      // k runs to 20 inclusive, so the joint with the next knot is sampled from both sides.
      const float v = m.eval(static_cast<float>(seg) + k / 20.0f);
      EXPECT_GE(v, lo - 1e-6f) << seg << " " << k;
      EXPECT_LE(v, hi + 1e-6f) << seg << " " << k;
    }
  }
  CSpline c;
  fill(c, {0, 1, 0, -1}, CSPLINE_CYCLIC | CSPLINE_MONOTONE);
  // The steps on both sides of knot 0 are 1, so its monotone tangent is 1. At knot 1 they are 1
  // and -1, an extremum, hence 0.
  EXPECT_EQ(c.getTangent(0), 1);  // neighbours -1 and 1 around the ring
  EXPECT_EQ(c.getTangent(1), 0);
}

TEST(CSplineInverse, Table) {
  // Clamped results lie 0.001 outside the ends, so a caller can tell "beyond" from "on the last
  // knot". Extrapolation follows the end slope: for {1, 2, 4} the value 6 is at 2 + (6 - 4) / 2 =
  // 3. A lone knot has no slope to follow and gives the 0.001 step even without the flag.
  struct Case {
    const char* what;
    std::vector<float> values;
    std::uint32_t flags;
    float y, want;
  } cases[] = {
      {"below, clamped", {1, 2, 4}, CSPLINE_CLAMP_INVERSE, 0, -0.001f},
      {"above, clamped", {1, 2, 4}, CSPLINE_CLAMP_INVERSE, 9, 2.001f},
      {"below, extrapolated", {1, 2, 4}, 0, 0, -1},
      {"above, extrapolated", {1, 2, 4}, 0, 6, 3},
      {"falling below the end", {4, 2, 1}, 0, 0, 3},
      {"falling above the start", {4, 2, 1}, CSPLINE_CLAMP_INVERSE, 5, -0.001f},
      {"one knot above", {3}, 0, 4, 0.001f},
      {"one knot below", {3}, 0, 2, -0.001f},
      {"one knot equal", {3}, 0, 3, 0},
      {"exact knot", {0, 1, 2, 3}, 0, 1.5f, 1.5f},
  };
  for (const Case& c : cases) {
    CSpline s;
    fill(s, c.values, c.flags);
    EXPECT_NEAR(s.findPosition(c.y), c.want, 1e-6f) << c.what;
  }
  // Without knots both directions answer 0.
  CSpline e;
  EXPECT_EQ(e.findPosition(1), 0);
  EXPECT_EQ(e.eval(1), 0);
  // Inside: the bisection lands where the curve takes the value.
  CSpline r;
  // The values rise strictly and the curve is monotone, so a value is taken at one position. The
  // check goes back through eval because that position is not known beforehand.
  fill(r, {0, 1, 3, 4, 10}, CSPLINE_MONOTONE);
  for (float y : {0.2f, 2.0f, 3.9f, 7.5f}) EXPECT_NEAR(r.eval(r.findPosition(y)), y, 1e-5f) << y;
  CSpline f;
  // The falling counterpart: the search must turn its comparison around.
  fill(f, {10, 4, 3, 1, 0}, CSPLINE_MONOTONE);
  for (float y : {0.2f, 2.0f, 3.9f, 7.5f}) EXPECT_NEAR(f.eval(f.findPosition(y)), y, 1e-5f) << y;
}

TEST(CSplineEdit, InsertRemoveAndGrowth) {
  CSpline s;
  for (int i = 0; i < 9; i++) s.addKnot(static_cast<float>(i), false);
  // Growing leaves spare room, 16 places for nine knots, while resize takes exactly the number
  // asked for. One knot more than an exact 3 makes it 8 again.
  EXPECT_EQ(s.capacity, 16);
  s.insertKnot(0, -1, true);
  // After the insertion at the front there are ten knots, so index 10 is the end and the call
  // appends. That leaves eleven, and index 12 is then out of range.
  s.insertKnot(10, 100, true);
  s.insertKnot(12, 5, true);  // out of range: ignored
  s.insertKnot(-1, 5, true);
  ASSERT_EQ(s.count, 11);
  EXPECT_EQ(s.knots[0].value, -1);
  EXPECT_EQ(s.knots[1].value, 0);
  EXPECT_EQ(s.knots[10].value, 100);
  s.removeKnot(0, true);
  s.removeKnot(42, true);
  ASSERT_EQ(s.count, 10);
  EXPECT_EQ(s.knots[0].value, 0);
  // Shows that removing with true computed the coefficients again: the tangents at values 0 and 1
  // are both 1, so the first segment is straight.
  EXPECT_NEAR(s.eval(0.5f), 0.5f, 1e-6f);
  s.resize(3);
  EXPECT_EQ(s.count, 3);
  EXPECT_EQ(s.capacity, 3);
  s.growByOne();
  EXPECT_EQ(s.count, 4);
  EXPECT_EQ(s.capacity, 8);
}

TEST(CSplineFile, RoundTripAndDamage) {
  CSpline s;
  fill(s, {0.5f, 1, -3, 2}, CSPLINE_MONOTONE | CSPLINE_CLAMP);
  FILE* f = std::tmpfile();
  ASSERT_TRUE(s.write(f));
  // Eight bytes of header and 16 bytes for a knot's four floats: 72 in total.
  EXPECT_EQ(std::ftell(f), 8 + 4 * 16);
  std::rewind(f);
  CSpline back;
  ASSERT_TRUE(back.read(f));
  EXPECT_EQ(back.count, 4);
  EXPECT_EQ(back.flags, s.flags);
  // Compared byte for byte, so the coefficients must come back exactly and not merely nearly.
  for (int i = 0; i < 4; i++) EXPECT_EQ(std::memcmp(&back.knots[i], &s.knots[i], 16), 0);
  // Cut short, and a count that the file does not hold: nothing changes.
  for (long keep : {3L, 8L, 8L + 16 * 3 + 5}) {
    std::rewind(f);
    // Three bytes end inside the header. 8 + 48 + 5 = 61 bytes hold three whole knots and five
    // bytes of the fourth.
    std::vector<unsigned char> bytes(static_cast<size_t>(keep));
    ASSERT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
    FILE* cut = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), cut);
    if (keep == 8) {
      // The count becomes 2147483647 with no knot behind it, which would ask for about 32 GiB; the
      // read has to fail and leave the four knots as they were.
      const unsigned char huge[4] = {0xff, 0xff, 0xff, 0x7f};
      std::rewind(cut);
      std::fwrite(huge, 1, 4, cut);
    }
    std::rewind(cut);
    EXPECT_FALSE(back.read(cut)) << keep;
    EXPECT_EQ(back.count, 4);
    std::fclose(cut);
  }
  std::fclose(f);
}

// Two keys, at indices 1 and 4, with evenly spaced control points. x and y then grow evenly with
// the segment's parameter, so expected values can be read off directly: half-way is (0.5, 0.5).
Bezier line(std::uint32_t flags) {
  // Knots (0.2, 0.2) and (0.8, 0.8), handles a third of the way: y = x.
  Bezier b;
  b.flags = flags;
  const float pts[][2] = {{0.0f, 0.0f}, {0.2f, 0.2f}, {0.4f, 0.4f}, {0.6f, 0.6f}, {0.8f, 0.8f}, {1.0f, 1.0f}};
  for (const auto& p : pts) b.points.append(Bezier::Point(p[0], p[1]));
  return b;
}

TEST(BezierEval, LineAndEnds) {
  const Bezier b = line(BEZIER_CONSTRAINED);
  // The samples outside 0.2 to 0.8 go along the end handles, which lie on the same line.
  for (float x : {-1.0f, 0.0f, 0.2f, 0.3f, 0.5f, 0.77f, 0.8f, 2.0f}) EXPECT_NEAR(b.eval(x), x, 2e-6f) << x;
  Bezier four = line(0);
  // Four points are not whole triples, so evaluation answers 0, and pointAtParameter overwrites
  // both outputs with 0.
  four.points.setCount(4);
  EXPECT_EQ(four.eval(0.5f), 0);
  float x = 1, y = 1;
  four.pointAtParameter(0.5f, x, y);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  b.pointAtParameter(0.5f, x, y);
  EXPECT_NEAR(x, 0.5f, 1e-6f);
  EXPECT_NEAR(y, 0.5f, 1e-6f);
  // Parameter 0 is the first key and 1 the last. One step below 0 goes one handle length back,
  // from 0.2 to 0; one step above 1 goes from 0.8 to 1.
  b.pointAtParameter(-1, x, y);  // back along the first handle
  EXPECT_NEAR(x, 0.0f, 1e-6f);
  b.pointAtParameter(2, x, y);  // on along the last handle
  EXPECT_NEAR(x, 1.0f, 1e-6f);
  EXPECT_NEAR(y, 1.0f, 1e-6f);
}

TEST(BezierSmooth, FlagCases) {
  // in and out are offsets from the knot. Their directions must be opposite while their lengths
  // may differ. A handle lying on the knot has no direction, so the knot does not count as smooth.
  struct Case {
    const char* what;
    float in[2], out[2];
    bool smooth;
  } cases[] = {
      {"opposite on one line", {-1, 0}, {1, 0}, true},
      {"opposite, unequal lengths", {-0.5f, 0.5f}, {2, -2}, true},
      {"one turned by 90 degrees", {-1, 0}, {0, 1}, false},
      {"same direction", {1, 0}, {2, 0}, false},
      {"nearly opposite within tolerance", {-1, 0}, {1, 0.00005f}, true},
      {"nearly opposite beyond tolerance", {-1, 0}, {1, 0.001f}, false},
      {"handle on the knot", {0, 0}, {1, 0}, false},
  };
  for (const Case& c : cases) {
    Bezier b;
    const float kx = 0.5f, ky = 0.5f;
    b.points.append(Bezier::Point(kx + c.in[0] * 0.1f, ky + c.in[1] * 0.1f));
    // The flag starts as the opposite of the expected result, so updateSmoothFlags must both set
    // it and clear it to pass.
    b.points.append(Bezier::Point(kx, ky, c.smooth ? 0u : BEZIER_POINT_SMOOTH));
    b.points.append(Bezier::Point(kx + c.out[0] * 0.1f, ky + c.out[1] * 0.1f));
    b.updateSmoothFlags();
    EXPECT_EQ((b.points[1].flags & BEZIER_POINT_SMOOTH) != 0, c.smooth) << c.what;
  }
}

TEST(BezierEdit, ConstrainedMoves) {
  Bezier b = line(BEZIER_CONSTRAINED);
  // A smooth knot's incoming handle moved: the outgoing one is mirrored.
  b.setPoint(3, 0.55f, 0.5f);
  EXPECT_FLOAT_EQ(b.points[5].x, 1.05f);
  EXPECT_FLOAT_EQ(b.points[5].y, 1.1f);
  // An incoming handle cannot pass the previous knot or its own.
  b.setPoint(3, 0.1f, 0.3f);
  EXPECT_FLOAT_EQ(b.points[3].x, 0.2f);
  b.setPoint(3, 0.9f, 0.3f);
  EXPECT_FLOAT_EQ(b.points[3].x, 0.8f);
  // Outgoing handle of the first knot: pulled at the next knot, and its
  // mirrored incoming handle follows.
  Bezier c = line(BEZIER_CONSTRAINED);
  // x is first cut from 0.95 to the next key's 0.8, and the cut position is what gets mirrored:
  // 0.4 - 0.8 = -0.4.
  c.setPoint(2, 0.95f, 0.5f);
  EXPECT_FLOAT_EQ(c.points[2].x, 0.8f);
  EXPECT_FLOAT_EQ(c.points[0].x, 2 * 0.2f - 0.8f);
  // A knot moves with its handles, limited by its neighbours.
  // The first knot may not pass the next incoming handle (0.6), nor may its
  // outgoing handle pass the next knot.
  Bezier fresh = line(BEZIER_CONSTRAINED);
  float dx = 0.5f;
  // dx is changed in place, and the result is 1 when it had to be shortened. Here the key may go
  // from 0.2 to the next in-handle at 0.6 and its out-handle from 0.4 to the next key at 0.8, so
  // both limits give 0.4.
  EXPECT_EQ(fresh.limitMoveX(1, dx), 1);
  EXPECT_FLOAT_EQ(dx, 0.4f);
  Bezier k = line(BEZIER_CONSTRAINED);
  // The wish is a move by (0.5, 0.1). x is limited to 0.4 while y is free, and both handles move
  // by the same (0.4, 0.1).
  k.setPoint(1, 0.7f, 0.3f);
  EXPECT_FLOAT_EQ(k.points[1].x, 0.2f + 0.4f);
  EXPECT_FLOAT_EQ(k.points[0].x, 0.4f);
  EXPECT_FLOAT_EQ(k.points[1].y, 0.3f);
  EXPECT_FLOAT_EQ(k.points[2].y, 0.5f);
  dx = 0.3f;
  EXPECT_EQ(fresh.limitMoveX(1, dx), 0);
  EXPECT_FLOAT_EQ(dx, 0.3f);
  dx = -0.5f;
  EXPECT_EQ(fresh.limitMoveX(4, dx), 1);  // its incoming handle stops at the previous knot
  EXPECT_FLOAT_EQ(dx, -0.4f);
  // Without the flag the x order is not kept, so moves are not limited.
  Bezier free = line(0);
  dx = 5;
  EXPECT_EQ(free.limitMoveX(1, dx), 0);
  free.setPoint(1, 3, 3);
  EXPECT_EQ(free.points[1].x, 3);
  free.setPoint(99, 1, 1);  // out of range: ignored
}

TEST(BezierEdit, InsertKnot) {
  Bezier b = line(BEZIER_CONSTRAINED);
  // The result is the index of the new key. With true the given y of 0.9 is replaced by the
  // curve's value at that x.
  EXPECT_EQ(b.addKey(Bezier::Point(0.5f, 0.9f), true), 4);
  ASSERT_EQ(b.points.count, 9);
  EXPECT_FLOAT_EQ(b.points[4].x, 0.5f);
  EXPECT_NEAR(b.points[4].y, 0.5f, 1e-6f);  // snapped onto the curve
  // The new handles lie a tenth of the curve's derivative away from the key. On this line the
  // derivative in x is 3 * 0.2 = 0.6, so they are 0.06 to each side.
  EXPECT_NEAR(b.points[3].x, 0.5f - 0.1f * 0.6f, 1e-6f);
  EXPECT_NEAR(b.points[5].x, 0.5f + 0.1f * 0.6f, 1e-6f);
  // The new control points are no longer evenly spaced but still lie on y = x, so the curve keeps
  // its shape here.
  for (float x : {0.3f, 0.5f, 0.7f}) EXPECT_NEAR(b.eval(x), x, 1e-5f);
  // Beyond the last key there is no segment to take a derivative from. The handle gets a quarter
  // of the distance to the neighbour: 0.1 / 4 = 0.025, and for the key put in front at 0 below,
  // 0.2 / 4 = 0.05.
  EXPECT_EQ(b.addKey(Bezier::Point(0.9f, 0.5f), false), 10);
  EXPECT_FLOAT_EQ(b.points[10].x, 0.9f);
  EXPECT_FLOAT_EQ(b.points[9].x, 0.9f - 0.025f);
  EXPECT_EQ(b.addKey(Bezier::Point(0.0f, 0.0f), false), 1);
  EXPECT_FLOAT_EQ(b.points[2].x, 0.05f);
  EXPECT_EQ(b.points.count, 15);
  for (int k = 1; k < b.points.count; k += 3) EXPECT_TRUE(b.points[k].flags & BEZIER_POINT_SMOOTH);
  Bezier loose = line(0);
  // Two different refusals: 0 when the curve is not kept in x order, -1 when the points are not
  // whole triples.
  EXPECT_EQ(loose.addKey(Bezier::Point(0.5f, 0.5f), false), 0);
  Bezier bad = line(BEZIER_CONSTRAINED);
  bad.points.setCount(5);
  EXPECT_EQ(bad.addKey(Bezier::Point(0.5f, 0.5f), false), -1);
}

}  // namespace

namespace {

// Knots (0, 0), (1, 1), (2, 0) with handles a third of the way along the
// x axis and flat in y; in-handle of the first knot at (-0.5, 0), out-handle
// of the last at (2.5, 0).
Bezier threeKeys(std::uint32_t flags) {
  Bezier b;
  b.flags = flags;
  // The last out-handle is at (2.5, 0.5), so positions past the last key move in y as well as in
  // x.
  const float pts[][2] = {{-0.5f, 0},    {0, 0},        {1.0f / 3, 0}, {2.0f / 3, 1}, {1, 1},
                          {4.0f / 3, 1}, {5.0f / 3, 0}, {2, 0},        {2.5f, 0.5f}};
  for (const auto& p : pts) b.points.append(Bezier::Point(p[0], p[1]));
  return b;
}

}  // namespace

// Outside the keys, t counts handle lengths: x = 0.1 is 0.4 before the key at 0.5, and the
// in-handle is 0.2 long, so t = 2. On the other side 0.2 / 0.4 = 0.5. A segment inside is named by
// the index of its first key, 1 or 4 here.
TEST(BezierLocate, EndsKeysAndBadCounts) {
  Bezier one;
  for (const auto& p : {Bezier::Point(0.3f, 0.1f), Bezier::Point(0.5f, 0.5f), Bezier::Point(0.9f, 0.7f)})
    one.points.append(p);
  int s = 99;
  float t = -9;
  one.locate(0.1f, s, t);
  EXPECT_EQ(s, Bezier::kBeforeFirst);
  EXPECT_FLOAT_EQ(t, 2);  // twice the in-handle's distance
  EXPECT_NEAR(one.valueAt(s, t, 1), 0.5f - 2 * 0.4f, 1e-6f);
  EXPECT_NEAR(one.eval(0.1f), 0.5f - 2 * 0.4f, 1e-6f);
  one.locate(0.7f, s, t);
  EXPECT_EQ(s, Bezier::kAfterLast);
  EXPECT_FLOAT_EQ(t, 0.5f);
  EXPECT_FLOAT_EQ(one.valueAt(s, t, 1), 0.6f);
  // The last argument picks the coordinate, 0 for x and 1 for y; asking for x must return the
  // position that was located.
  EXPECT_FLOAT_EQ(one.valueAt(s, t, 0), 0.7f);

  const Bezier b = threeKeys(BEZIER_CONSTRAINED);
  // On the middle key: the segment that ends there, t near 1.
  b.locate(1.0f, s, t);
  EXPECT_EQ(s, 1);
  EXPECT_GT(t, 0.9999f);
  EXPECT_NEAR(b.valueAt(s, t, 1), 1, 1e-5f);
  b.locate(1.5f, s, t);
  EXPECT_EQ(s, 4);
  EXPECT_NEAR(b.valueAt(s, t, 0), 1.5f, 1e-5f);

  Bezier cut = threeKeys(0);
  // Eight points are not whole triples. locate then reports kNoPosition and leaves t alone,
  // whereas for the empty curve below it leaves s alone too.
  cut.points.setCount(8);
  s = 7;
  t = 0.25f;
  cut.locate(0.5f, s, t);
  EXPECT_EQ(s, Bezier::kNoPosition);
  EXPECT_EQ(t, 0.25f);  // untouched
  EXPECT_EQ(cut.valueAt(Bezier::kNoPosition, 0.5f, 1), 0);
  float dx = 1, dy = 1;
  cut.derivativeAt(Bezier::kNoPosition, 0.5f, dx, dy);
  EXPECT_EQ(dx, 0);
  EXPECT_EQ(dy, 0);
  Bezier empty;
  s = 5;
  empty.locate(0.5f, s, t);
  EXPECT_EQ(s, 5);
}

TEST(BezierParameter, PointsAndTangents) {
  const Bezier b = threeKeys(0);
  // u counts keys: 0, 1 and 2 are the keys, and 1.5 is the middle of the second segment. There dy
  // is 0.75 * (0 + 0 - 1 - 1) = -1.5. At u = 2 the tangent already comes from the last out-handle,
  // (0.5, 0.5), and not from the segment that ends there.
  struct Case {
    float u, x, y, dx, dy;
  } cases[] = {
      // The second segment at t = 0.5.
      {1.5f, 1.5f, 0.5f, 1, -1.5f}, {0.5f, 0.5f, 0.5f, 1, 1.5f},
      {-1, -0.5f, 0, 0.5f, 0},                                    // the first key's in-handle; tangent key - handle
      {-2, -1, 0, 0.5f, 0},         {3, 2.5f, 0.5f, 0.5f, 0.5f},  // one step along the last out-handle
      {2, 2, 0, 0.5f, 0.5f},
  };
  for (const Case& c : cases) {
    float x, y, dx, dy;
    b.pointAtParameter(c.u, x, y);
    b.tangentAtParameter(c.u, dx, dy);
    EXPECT_NEAR(x, c.x, 1e-6f) << c.u;
    EXPECT_NEAR(y, c.y, 1e-6f) << c.u;
    EXPECT_NEAR(dx, c.dx, 1e-5f) << c.u;
    EXPECT_NEAR(dy, c.dy, 1e-5f) << c.u;
  }
  // The derivative is the cubic's: a central difference agrees.
  for (float t : {0.1f, 0.37f, 0.8f}) {
    float dx, dy;
    b.derivativeAt(4, t, dx, dy);
    // Dividing by 2 h = 0.002 magnifies the float rounding of the two values 500 times, hence the
    // loose tolerance.
    const float h = 1e-3f;
    EXPECT_NEAR(dy, (b.valueAt(4, t + h, 1) - b.valueAt(4, t - h, 1)) / (2 * h), 2e-3f) << t;
    EXPECT_NEAR(dx, (b.valueAt(4, t + h, 0) - b.valueAt(4, t - h, 0)) / (2 * h), 2e-3f) << t;
  }
}

TEST(BezierEdit, AddKeyKeepsNeighbourHandles) {
  Bezier b = threeKeys(BEZIER_CONSTRAINED);
  const Bezier before = threeKeys(BEZIER_CONSTRAINED);
  int s;
  float t;
  // Position and derivative are taken before addKey, because the insertion changes the curve they
  // belong to.
  b.locate(0.5f, s, t);
  float dx, dy;
  b.derivativeAt(s, t, dx, dy);
  EXPECT_EQ(b.addKey(Bezier::Point(0.5f, 7), true), 4);
  ASSERT_EQ(b.points.count, 12);
  EXPECT_NEAR(b.points[4].y, 0.5f, 1e-5f);  // on the curve
  // The derivative here is (1, 1.5), so a tenth of it puts the in-handle at x = 0.4 and the
  // out-handle at y = 0.65.
  EXPECT_NEAR(b.points[3].x, 0.5f - 0.1f * dx, 1e-6f);
  EXPECT_NEAR(b.points[5].y, 0.5f + 0.1f * dy, 1e-6f);
  // The old segment's handles stay: the shape next to the new key changes.
  for (int i : {0, 1, 2}) EXPECT_EQ(b.points[i].x, before.points[i].x) << i;
  // The three new points sit at 3 to 5, so the points that followed have moved up by three.
  for (int i : {6, 7, 8}) {
    EXPECT_EQ(b.points[i].x, before.points[i - 3].x) << i;
    EXPECT_EQ(b.points[i].y, before.points[i - 3].y) << i;
  }
  for (int k = 3; k < 6; k++) EXPECT_EQ(b.points[k].flags, BEZIER_POINT_SMOOTH);
  // A steep key close to a neighbour gets its handle pulled back, direction
  // kept.
  Bezier c = threeKeys(BEZIER_CONSTRAINED);
  // The new key at x = 0.6 lies in front of this handle. Both parts are scaled by 0.6 / 0.9, which
  // brings it to (0.6, 0.6) on the same line from the key at the origin.
  c.points[2] = Bezier::Point(0.9f, 0.9f);  // the first key's out-handle reaches to x 0.9
  EXPECT_EQ(c.addKey(Bezier::Point(0.6f, 0.2f), false), 4);
  EXPECT_FLOAT_EQ(c.points[2].x, 0.6f);
  EXPECT_FLOAT_EQ(c.points[2].y, 0.6f);

  Bezier free = threeKeys(0);
  EXPECT_EQ(free.addKey(Bezier::Point(0.5f, 0.5f), true), 0);
  EXPECT_EQ(free.points.count, 9);
}

TEST(BezierEdit, ShortenHandleCases) {
  // The handle is scaled towards its key until its x meets the neighbour key. From the key (1, 1)
  // the in-handle (-1, 2) may reach x = 0, so the factor is 1 / 2 and y becomes 1.5; the
  // out-handle (3, 2) is halved the same way to (2, 1.5). The result tells whether it was
  // shortened.
  struct Case {
    const char* what;
    int index;
    float x, y;
    std::uint32_t flags;
    int result;
    float wantX, wantY;
  } cases[] = {
      {"in-handle past the previous key", 3, -1, 2, BEZIER_CONSTRAINED, 1, 0, 1.5f},
      {"out-handle past the next key", 5, 3, 2, BEZIER_CONSTRAINED, 1, 2, 1 + 1.0f / 2},
      {"in-handle within bounds", 3, 0.5f, 2, BEZIER_CONSTRAINED, 0, 0.5f, 2},
      {"first in-handle has no neighbour", 0, -5, 0, BEZIER_CONSTRAINED, 0, -5, 0},
      {"last out-handle has no neighbour", 8, 9, 0, BEZIER_CONSTRAINED, 0, 9, 0},
      {"a key", 4, 5, 1, BEZIER_CONSTRAINED, 0, 5, 1},
      {"not x-ordered", 3, -1, 2, 0, 0, -1, 2},
  };
  for (const Case& c : cases) {
    Bezier b = threeKeys(c.flags);
    // Written straight into the point: setPoint would apply its own limits before shortenHandle is
    // reached.
    b.points[c.index].x = c.x;
    b.points[c.index].y = c.y;
    EXPECT_EQ(b.shortenHandle(c.index), c.result) << c.what;
    EXPECT_FLOAT_EQ(b.points[c.index].x, c.wantX) << c.what;
    EXPECT_FLOAT_EQ(b.points[c.index].y, c.wantY) << c.what;
  }
}

// Strand generation: the random streams and generateStrand against a
// second implementation written from the rules alone, the shape rules
// (bend, taper, curl, density), strand counts per face and the spread of
// roots over a face.
#include "furgenerate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

using namespace KaloFur;
using KUtils::Vector;

namespace {

// ---- the second implementation: plain arrays, the rules as written ----

namespace ref {

struct V {
  float x, y, z;
};
V add(V a, V b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V sub(V a, V b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V mul(V a, float s) { return {a.x * s, a.y * s, a.z * s}; }
// Divides each component instead of multiplying by 1 / s: the two round differently, and results
// are compared bit for bit.
V dv(V a, float s) { return {a.x / s, a.y / s, a.z / s}; }
V crs(V a, V b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float len(V a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }
// Returns the vector unchanged where dividing would blow up. For (1e-30, 0, 0) the square
// underflows, l is 0, and 0 > 1e-30 fails, so no division by zero happens.
V norm(V a) {
  float l = len(a);
  float m = std::fabs(a.x);
  if (std::fabs(a.y) > m) m = std::fabs(a.y);
  if (std::fabs(a.z) > m) m = std::fabs(a.z);
  return 1e18f * l > m ? dv(a, l) : a;
}
// Unlike norm, this reports a vector that is too short, and leaves it as it was. The caller then
// drops the strand.
bool normOr(V& a, float thr) {
  float l = len(a);
  if (l < thr) return false;
  a = dv(a, l);
  return true;
}

struct Stream {
  std::uint64_t x;
  static std::uint64_t mix(std::uint64_t v) {
    v = v ^ (v >> 20);
    v = v ^ (v << 41);
    v = v ^ (v >> 5);
    return v;
  }
  // The 64-bit parameters let a negative face or strand sign-extend, and the unsigned arithmetic
  // wraps. Face 7, strand 5 with multiplier 82093 gives 410472 before the xor; face -1, strand 3
  // gives 246278.
  Stream(std::int64_t face, std::int64_t strand, std::uint64_t mult) {
    std::uint64_t start = (std::uint64_t(strand) * mult + std::uint64_t(face)) ^ 0x38ecac5fb3251675ull;
    x = mix(start) * 0x6a5d39eae116586dull;
  }
  // The state advances by mix alone; the multiplication only shapes the output. Converting lo to
  // float rounds, so the highest values, such as 4294967295, give exactly 1.0.
  float draw() {
    x = mix(x);
    std::uint32_t lo = std::uint32_t((x * 0x6a5d39eae116586dull) & 0xffffffffu);
    return float(lo) / 4294967296.0f;
  }
};

// No maps, no curl.
int strand(const FurParamSnapshot& s, int face, int id, const V c[3], const V nrm[3], V* knots, V* a, V* b) {
  // Stream A serves only the root position, and B everything else in a fixed order: existence, two
  // for direction, gravity, length, thickness, axis angle. An added or moved draw changes every
  // value after it. The knot count must be at least 2, since k - 1 is a divisor and knots[1] is
  // read.
  Stream A(face, id, 82093), B(face, id, 84903249);
  const int k = s.numKnots;
  float a1 = A.draw(), a2 = A.draw();
  // The square root makes the roots uniform over the triangle's area. With a1 = 0.5 and a2 = 0.25,
  // h is 0.5 and l and m are 0.25 each, and the three weights sum to 1.
  float h = 1.0f - std::sqrt(a2), l = a1 * (1.0f - h), m = (1.0f - h) - l;
  V P = add(add(mul(c[0], m), mul(c[1], l)), mul(c[2], h));
  V N = add(add(mul(nrm[0], m), mul(nrm[1], l)), mul(nrm[2], h));
  if (!(B.draw() < 1.0f)) return 0;
  // The normalised copy is the starting heading. N itself stays as interpolated, because the
  // direction and steering terms below use it unnormalised.
  V D0 = N;
  if (!normOr(D0, 1e-8f)) return 0;
  V E = norm(sub(c[1], c[0]));
  V n = crs(sub(c[2], c[0]), sub(c[1], c[0]));
  // E and F are perpendicular directions in the face plane, E along the first edge. The operand
  // order of n fixes the sign of F, so swapping it would mirror the variation.
  V F = norm(crs(n, E));
  // Drawn in separate declarators to fix their order; two draw calls inside one expression could
  // be evaluated either way round.
  float r2 = B.draw(), r3 = B.draw();
  // Draws are centred on 0, so variation leans both ways: with directionVar 0.8 and r2 = 0.75 the
  // lean along E is 0.2.
  V D = add(add(N, mul(E, (r2 - 0.5f) * s.directionVar)), mul(F, (r3 - 0.5f) * s.directionVar));
  if (!normOr(D, 1e-8f)) return 0;
  float gf = (1.0f - s.gravityVar) + s.gravityVar * B.draw();
  // Variation only shortens: the factor runs from 1 - lengthVar to 1. With length 4, lengthVar 0.4
  // and a draw of 0.5 it is 0.8, giving 3.2. Gravity and thickness vary in the same way.
  float L = s.length * 1.0f * ((1.0f - s.lengthVar) + s.lengthVar * B.draw());
  float Bend = s.bend * 1.0f;
  if (L < 1e-12f) return 0;
  float T = s.thickness * 1.0f * ((1.0f - s.thicknessVar) + s.thicknessVar * B.draw());
  if (T < 1e-6f) return 0;
  V G = {s.gravityX, s.gravityY, s.gravity};
  // One steering vector for all knots: a (k - 1)th of gravity plus the difference between the
  // varied direction and the normal.
  V S = add(dv(mul(mul(G, gf), 1.0f), float(k - 1)), sub(D, N));
  V Q = P, H = D0;
  // The heading turns before each step, so even the first segment is bent. It is normalised again
  // each time, which keeps every segment L / (k - 1) long however strongly the strand bends. The
  // last pass stores its knot and then computes a position nobody reads, but its heading check can
  // still reject the strand.
  for (int i = 0; i < k; i++) {
    knots[i] = Q;
    H = add(H, mul(S, Bend));
    if (!normOr(H, 1e-6f)) return 0;
    Q = add(Q, dv(mul(H, L), float(k - 1)));
  }
  float alpha = 6.2831855f * B.draw();
  // A random direction in the face plane, used only to fix how the first pair of axes is turned
  // about the strand.
  V side = add(mul(sub(c[1], c[0]), std::cos(alpha)), mul(sub(c[2], c[0]), std::sin(alpha)));
  V e = sub(knots[1], knots[0]);
  a[0] = norm(crs(side, e));
  b[0] = norm(crs(e, a[0]));
  // Each frame is carried over from the previous B axis, so the axes don't spin from knot to knot.
  // Inner knots use the chord between their neighbours; the last has only its own segment.
  for (int j = 1; j < k; j++) {
    e = j == k - 1 ? sub(knots[k - 1], knots[k - 2]) : sub(knots[j + 1], knots[j - 1]);
    a[j] = norm(crs(b[j - 1], e));
    b[j] = norm(crs(e, a[j]));
  }
  // Widths are applied after all frames are built, because each frame is derived from the previous
  // B axis at unit length.
  for (int j = 0; j < k; j++) {
    float w = T;
    // With taper 0.6 and 7 knots, knot 3 has t = 0.5 and tip 0.4, so its width is 0.7 T. A taper
    // of 0.01 or less leaves the width constant.
    if (s.taper > 0.01f) {
      float t = float(j) / float(k - 1);
      float tip = 1.0f - s.taper;
      if (tip < 0.01f) tip = 0.01f;
      w = ((1.0f - t) + t * tip) * T;
    }
    a[j] = mul(a[j], w);
    b[j] = mul(b[j], w);
  }
  return 1;
}

}  // namespace ref

Vector vec(ref::V v) { return Vector(v.x, v.y, v.z); }
ref::V rv(const Vector& v) { return {v.x, v.y, v.z}; }

// Compares the bytes because == would accept 0.0 for -0.0 and reject two identical NaNs.
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool sameBits(const Vector& a, const Vector& b) {
  return sameBits(a.x, b.x) && sameBits(a.y, b.y) && sameBits(a.z, b.z);
}

// A tilted triangle with corner normals leaning apart.
const Vector kCorners[3] = {{0.5f, -1.0f, 0.25f}, {3.0f, 0.5f, 0.0f}, {0.0f, 2.0f, 1.5f}};
// None has unit length (the first is about 1.005 long), so using a normalised normal where the raw
// one belongs shows up in the results.
const Vector kNormals[3] = {{0.1f, 0.0f, 1.0f}, {0.0f, 0.2f, 0.98f}, {-0.3f, 0.1f, 0.95f}};

// Curl is not set here. ref::strand knows no curl, so the bit comparison relies on curl being off
// by default.
FurParamSnapshot varied() {
  FurParamSnapshot s;
  s.numKnots = 7;
  s.thickness = 0.3f;
  s.gravity = -2.5f;
  s.length = 4.0f;
  s.bend = 0.7f;
  s.taper = 0.6f;
  s.lengthVar = 0.4f;
  s.thicknessVar = 0.5f;
  s.gravityVar = 0.3f;
  s.directionVar = 0.8f;
  return s;
}

// Maps that answer one density everywhere.
struct Density : NoMaps {
  float d;
  explicit Density(float v) : d(v) {}
  // A strand exists when its first B draw is below this value, so 0 allows none.
  float densityFactor(int, const float*, const Vector&, const Vector&) override { return d; }
};

// Grows one strand on the test triangle on construction; ok holds generateStrand's result and
// should be checked before the knots are read.
struct Strand {
  std::vector<Vector> p, a, b;
  int ok = 0;
  Strand(const FurParamSnapshot& s, HairMapper& maps, int face, int id)
      : p(std::size_t(s.numKnots)), a(std::size_t(s.numKnots)), b(std::size_t(s.numKnots)) {
    ok = generateStrand(s, maps, face, id, kCorners, kNormals, p.data(), a.data(), b.data());
  }
};

}  // namespace

TEST(FurRandom, StreamsFollowTheirSeeds) {
  // The large, negative and limit values would expose seeds computed in 32 bits: 99999 * 82093 is
  // already beyond 2^32.
  struct Case {
    int face, strand;
  } const cases[] = {{0, 0}, {7, 5}, {-1, 3}, {123456, 99999}, {2147483647, -2147483647 - 1}};
  for (const Case& c : cases) {
    FurRandom a = FurRandom::streamA(c.face, c.strand), b = FurRandom::streamB(c.face, c.strand);
    ref::Stream ra(c.face, c.strand, 82093), rb(c.face, c.strand, 84903249);
    for (int i = 0; i < 12; i++) {
      const float x = a.next(), y = b.next();
      EXPECT_TRUE(sameBits(x, ra.draw())) << c.face << " " << c.strand << " draw " << i;
      EXPECT_TRUE(sameBits(y, rb.draw())) << c.face << " " << c.strand << " draw " << i;
      EXPECT_GE(x, 0.0f);
      // The bound includes 1 because the highest draws round up to it.
      EXPECT_LE(x, 1.0f);
    }
  }
  // Pinned: the first draws of (face 0, strand 0) and (7, 5).
  FurRandom a0 = FurRandom::streamA(0, 0);
  FurRandom b75 = FurRandom::streamB(7, 5);
  const float first = a0.next(), second = b75.next();
  ref::Stream r0(0, 0, 82093), r75(7, 5, 84903249);
  EXPECT_EQ(first, r0.draw());
  EXPECT_EQ(second, r75.draw());
  EXPECT_NE(first, second);
}

TEST(FurGenerate, StrandsAgreeWithTheRulesToTheBit) {
  FurParamSnapshot s = varied();
  NoMaps maps;
  ref::V c[3], n[3];
  for (int i = 0; i < 3; i++) {
    c[i] = rv(kCorners[i]);
    n[i] = rv(kNormals[i]);
  }
  int compared = 0;
  for (int face = 0; face < 4; face++)
    for (int id = 0; id < 40; id++) {
      Strand got(s, maps, face, id);
      // Sized by hand to the 7 knots of varied(); ref::strand writes numKnots entries, so a change
      // there must be made here and in the loop below too.
      std::vector<ref::V> p(7), a(7), b(7);
      const int ok = ref::strand(s, face, id, c, n, p.data(), a.data(), b.data());
      ASSERT_EQ(got.ok, ok) << face << " " << id;
      if (!ok) continue;
      compared++;
      for (int j = 0; j < 7; j++) {
        EXPECT_TRUE(sameBits(got.p[j], vec(p[j]))) << face << " " << id << " knot " << j;
        EXPECT_TRUE(sameBits(got.a[j], vec(a[j]))) << face << " " << id << " axis A " << j;
        EXPECT_TRUE(sameBits(got.b[j], vec(b[j]))) << face << " " << id << " axis B " << j;
      }
    }
  // Guards against passing with nothing compared: of the 160 strands tried, more than 100 must
  // exist.
  EXPECT_GT(compared, 100);
}

TEST(FurGenerate, TheSameStrandTwiceIsTheSameToTheBit) {
  FurParamSnapshot s = varied();
  s.curlOn = 1;
  s.curlRadius = 0.2f;
  s.curlAngle = 2.0f;
  NoMaps maps;
  for (int id = 0; id < 20; id++) {
    Strand one(s, maps, 3, id), two(s, maps, 3, id);
    ASSERT_EQ(one.ok, two.ok);
    EXPECT_EQ(std::memcmp(one.p.data(), two.p.data(), one.p.size() * sizeof(Vector)), 0);
    EXPECT_EQ(std::memcmp(one.a.data(), two.a.data(), one.a.size() * sizeof(Vector)), 0);
    EXPECT_EQ(std::memcmp(one.b.data(), two.b.data(), one.b.size() * sizeof(Vector)), 0);
    // Without curl the root is knot 0, and it lies where rootBarycentric
    // says.
    FurParamSnapshot plain = varied();
    Strand st(plain, maps, 3, id);
    float w[3];
    rootBarycentric(3, id, w);
    EXPECT_NEAR(w[0] + w[1] + w[2], 1.0f, 1e-6f);
    // The sum has to keep this order of terms, since the root is compared to the bit and float
    // addition depends on order.
    const Vector root = kCorners[0] * w[0] + kCorners[1] * w[1] + kCorners[2] * w[2];
    EXPECT_TRUE(sameBits(st.p[0], root)) << id;
  }
}

TEST(FurGenerate, WithoutBendAStrandIsStraightAndAsLongAsSet) {
  FurParamSnapshot s;
  s.numKnots = 9;
  // Bend scales the whole steering vector, so at 0 neither the strong gravity below nor the
  // direction variation can turn the strand.
  s.bend = 0.0f;
  s.length = 5.0f;
  s.gravity = -30.0f;
  NoMaps maps;
  for (int id = 0; id < 25; id++) {
    Strand st(s, maps, 0, id);
    ASSERT_EQ(st.ok, 1);
    float w[3];
    rootBarycentric(0, id, w);
    const Vector dir = KUtils::safeNormalize(kNormals[0] * w[0] + kNormals[1] * w[1] + kNormals[2] * w[2]);
    double total = 0;
    for (int j = 1; j < 9; j++) {
      const Vector step = st.p[j] - st.p[j - 1];
      total += step.length();
      // Every step along the initial direction (the interpolated normal).
      EXPECT_NEAR(KUtils::cross(step, dir).length(), 0.0f, 1e-5f);
      // The cross product also vanishes for a step pointing backwards, so the sign is checked
      // separately.
      EXPECT_GT(KUtils::dot(step, dir), 0.0f);
    }
    // Length varies by up to lengthVar of itself below the setting.
    EXPECT_LE(total, 5.0 * (1 + 1e-5));
    EXPECT_GE(total, 5.0 * (1 - s.lengthVar) - 1e-5);
  }
  // No variation: exactly the set length.
  s.lengthVar = 0.0f;
  Strand st(s, maps, 0, 1);
  EXPECT_NEAR((st.p[8] - st.p[0]).length(), 5.0f, 1e-5f);
}

TEST(FurGenerate, TaperThinsTheTipToAHundredthAtMost) {
  NoMaps maps;
  struct Case {
    // A taper of 0.01 still counts as none, because only larger values thin the strand. At 1.0 the
    // tip share would be 0 and is raised to 0.01.
    float taper, tipShare;
  } const cases[] = {{0.0f, 1.0f}, {0.01f, 1.0f}, {0.5f, 0.5f}, {0.99f, 0.01f}, {1.0f, 0.01f}};
  for (const Case& c : cases) {
    FurParamSnapshot s;
    s.thicknessVar = 0.0f;
    s.taper = c.taper;
    Strand st(s, maps, 2, 4);
    ASSERT_EQ(st.ok, 1);
    const int k = s.numKnots;
    EXPECT_NEAR(st.a[0].length(), s.thickness, 1e-6f) << c.taper;
    EXPECT_NEAR(st.b[0].length(), s.thickness, 1e-6f) << c.taper;
    EXPECT_NEAR(st.a[k - 1].length(), s.thickness * c.tipShare, 1e-6f) << c.taper;
    for (int j = 0; j < k; j++) {
      // The axes cross the strand and each other.
      const Vector e = st.p[j + 1 < k ? j + 1 : j] - st.p[j > 0 ? j - 1 : j];
      EXPECT_NEAR(KUtils::dot(st.a[j], st.b[j]), 0.0f, 1e-6f);
      // Normalised first: near a thin tip the raw axis is so short that its product would be close
      // to 0 at any angle.
      EXPECT_NEAR(KUtils::dot(KUtils::safeNormalize(st.a[j]), KUtils::safeNormalize(e)), 0.0f, 1e-4f);
    }
  }
}

TEST(FurGenerate, DensityDecidesWhichStrandsExist) {
  FurParamSnapshot s;
  Density none(0.0f), all(1.0f), half(0.5f);
  int kept = 0;
  constexpr int kStrands = 4000;
  for (int id = 0; id < kStrands; id++) {
    EXPECT_EQ(Strand(s, none, 1, id).ok, 0);
    // r1 < 1 holds but for a draw of exactly 1.0.
    EXPECT_EQ(Strand(s, all, 1, id).ok, FurRandom::streamB(1, id).next() < 1.0f ? 1 : 0);
    // ok is 0 or 1, so the sum counts strands. One standard deviation is sqrt(1000), about 31.6,
    // which lets the count lie within about 158 of 2000.
    kept += Strand(s, half, 1, id).ok;
  }
  // Binomial(4000, 0.5): 5 standard deviations.
  EXPECT_NEAR(kept, kStrands / 2, 5 * std::sqrt(kStrands * 0.25));
}

TEST(FurGenerate, CurlTurnsTheKnotsAboutTheSpine) {
  FurParamSnapshot s;
  // 32 segments put knot 16 exactly halfway and knot 32 at the end, where a single turn has made
  // its half and its whole.
  s.numKnots = 33;
  s.bend = 0.0f;
  s.lengthVar = 0.0f;
  s.curlOn = 1;
  s.curlRadius = 0.25f;
  s.curlAngle = 1.0f;
  s.curlVar = 0.0f;
  NoMaps maps;
  Strand st(s, maps, 0, 6);
  ASSERT_EQ(st.ok, 1);
  float w[3];
  rootBarycentric(0, 6, w);
  const Vector root = kCorners[0] * w[0] + kCorners[1] * w[1] + kCorners[2] * w[2];
  const Vector dir = KUtils::safeNormalize(kNormals[0] * w[0] + kNormals[1] * w[1] + kNormals[2] * w[2]);
  // At the curl radius from the straight spine, and one whole turn: the
  // offsets of the first and the last knot point the same way.
  Vector first(0, 0, 0), last(0, 0, 0);
  for (int j = 0; j < 33; j++) {
    const Vector q = st.p[j] - root;
    // Removes the part along the spine, leaving the offset across it. Distances start from the
    // computed root because with curl knot 0 itself lies off the spine.
    const Vector off = q - dir * KUtils::dot(q, dir);
    EXPECT_NEAR(off.length(), 0.25f, 1e-4f) << j;
    if (j == 0) first = off;
    if (j == 32) last = off;
    if (j == 16) {
      EXPECT_LT(KUtils::dot(off, first), 0.0f);  // half a turn: the other side
    }
  }
  EXPECT_NEAR(KUtils::dot(KUtils::safeNormalize(first), KUtils::safeNormalize(last)), 1.0f, 1e-3f);
}

TEST(FurGenerate, StrandCountsPerFace) {
  const Vector unit[3] = {{0, 0, 0}, {2, 0, 0}, {0, 1, 0}};  // area 1
  const Vector flat[3] = {{0, 0, 0}, {1, 1, 0}, {2, 2, 0}};  // area 0
  const float table[2] = {0.5f, 0.0f};
  // By area the count is 1 plus area times rate: 1 + 1 * 2.0 = 3, or 1 + 0.5 * 4.0 = 3 with the
  // table's area. A table whose length differs from the mesh's face count is ignored, so the real
  // area gives 1 + 1 * 4.0 = 5. Null corners stand for the huge triangle below, whose area of 5e9
  // times 1e6 overflows.
  struct Case {
    const char* what;
    int distribution, perFace;
    float perArea;
    const float* areas;
    int areaCount, meshFaces;
    const Vector* corners;
    int face, count;
    bool overflow;
  } const cases[] = {
      {"per face", 0, 17, 0.2f, nullptr, 0, 1, unit, 0, 17, false},
      {"area times rate 2.0 gives 3", 1, 1, 2.0f, nullptr, 0, 1, unit, 0, 3, false},
      {"area 0 gives 1", 1, 1, 50.0f, nullptr, 0, 1, flat, 0, 1, false},
      {"the table's area", 1, 1, 4.0f, table, 2, 2, unit, 0, 3, false},
      {"a table of another length is not read", 1, 1, 4.0f, table, 2, 3, unit, 0, 5, false},
      {"past 2^31 - 1: one strand", 1, 1, 1e6f, nullptr, 0, 1, nullptr, 0, 1, true},
  };
  const Vector huge[3] = {{0, 0, 0}, {1e5f, 0, 0}, {0, 1e5f, 0}};
  for (const Case& c : cases) {
    FurParamSnapshot s;
    s.distribution = c.distribution;
    s.perFace = c.perFace;
    s.perArea = c.perArea;
    s.faceAreas = c.areas;
    s.faceAreaCount = c.areaCount;
    const StrandCount n = strandsForFace(s, c.meshFaces, c.corners ? c.corners : huge, c.face);
    EXPECT_EQ(n.count, c.count) << c.what;
    EXPECT_EQ(n.overflow, c.overflow) << c.what;
  }
  FurParamSnapshot s;
  s.faceAreas = table;
  s.faceAreaCount = 2;
  EXPECT_TRUE(faceHasArea(s, 2, 0));
  // The table gives face 1 an area of 0, so it counts as having none.
  EXPECT_FALSE(faceHasArea(s, 2, 1));
  EXPECT_TRUE(faceHasArea(s, 3, 1));  // another topology: not skipped
}

TEST(FurGenerate, TheStrandTotalStaysIndexable) {
  EXPECT_EQ(addToStrandTotal(10, 5, 8), 15);
  // The plain int sum would overflow here. The total is capped at 2147483647 / 8 = 268435455, so
  // that strand times knots still fits an int.
  EXPECT_EQ(addToStrandTotal(2147483000, 5000, 8), 2147483647 / 8);
  // Below 2^31 strands but not their knots.
  EXPECT_EQ(addToStrandTotal(300000000, 1, 8), 2147483647 / 8);
  EXPECT_EQ(addToStrandTotal(0, 0, 2), 0);
}

TEST(FurGenerate, RootsSpreadEvenlyOverTheFace) {
  // The triangle cut into 16 triangles of equal area by a 4 x 4 grid of its
  // barycentric coordinates: each must get a 16th of the roots.
  constexpr int kN = 4, kRoots = 64000;
  std::map<int, int> cells;
  for (int id = 0; id < kRoots; id++) {
    float w[3];
    rootBarycentric(5, id, w);
    ASSERT_GE(w[0], -1e-6f);
    ASSERT_GE(w[1], -1e-6f);
    ASSERT_GE(w[2], -1e-6f);
    const float u = w[1] * kN, v = w[2] * kN;
    // The clamp keeps a weight of exactly 1 in the last row instead of opening a fifth.
    const int i = std::min(kN - 1, int(u)), j = std::min(kN - 1, int(v));
    // The diagonal halves each grid square. For w[1] = 0.3 and w[2] = 0.4, u = 1.2 and v = 1.6
    // fall in square (1, 1); 0.2 + 0.6 is below 1, so it is the lower half, key 10.
    const int upper = (u - float(i)) + (v - float(j)) >= 1.0f ? 1 : 0;
    cells[(i * kN + j) * 2 + upper]++;
  }
  // Only the n^2 cells inside the triangle are met (a root on an edge may
  // round into a neighbour, which would show as a 17th cell of a few).
  EXPECT_EQ(cells.size(), std::size_t(kN * kN));
  double chi2 = 0;
  const double expected = double(kRoots) / (kN * kN);
  // The map holds only cells that were hit, so an empty cell would add nothing here; the size
  // check above catches that case. Each cell expects 4000 roots.
  for (auto& c : cells) chi2 += (c.second - expected) * (c.second - expected) / expected;
  // 15 degrees of freedom: p < 0.001 beyond 37.7.
  EXPECT_LT(chi2, 37.7);
}

TEST(FurGenerate, RootsDoNotRepeatAcrossFacesOrStrands) {
  // Neighbouring faces and strand numbers draw unrelated roots: the roots
  // of strand s on face f and of strand s on face f + 1 are uncorrelated.
  constexpr int kN = 20000;
  // Running sums for the correlation of the second weight on the two faces, kept in double so that
  // 20000 additions lose little precision.
  double sx = 0, sy = 0, sxy = 0, sxx = 0, syy = 0;
  for (int id = 0; id < kN; id++) {
    float a[3], b[3];
    rootBarycentric(10, id, a);
    rootBarycentric(11, id, b);
    sx += a[1];
    sy += b[1];
    sxy += double(a[1]) * b[1];
    sxx += double(a[1]) * a[1];
    syy += double(b[1]) * b[1];
  }
  const double cov = sxy / kN - (sx / kN) * (sy / kN);
  const double r = cov / std::sqrt((sxx / kN - (sx / kN) * (sx / kN)) * (syy / kN - (sy / kN) * (sy / kN)));
  // For unrelated values the correlation scatters by about 1 / sqrt(n), so five times that, about
  // 0.035, is the limit.
  EXPECT_LT(std::fabs(r), 5.0 / std::sqrt(double(kN)));
}

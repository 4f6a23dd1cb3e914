/*
 * Finds the mirror flakes under a pixel without storing them anywhere: each unit cell of texture
 * space has a seed and a flake count, and both are divided down a tree of quarter squares until
 * single flakes can be drawn. computeFootprint turns the pixel into a parallelogram, findCells
 * lists the cells at its corners, and gatherFlakes walks their trees and fills the query's batches
 * and running sums. sumFlakesInCone and pickFlake then read those results, so they must follow a
 * successful gather. Every random choice comes from seeds alone, so a flake stays the same
 * whichever footprint reaches it.
 */
#include "flakesearch.h"

#include <cmath>
#include <type_traits>

#include "kalo/context.h"
#include "kalo/interface.h"
#include "kalo/objectspace.h"

namespace KaloFlakes {

namespace {

constexpr std::uint64_t kSeedBase = 0x38ecac5fb3251675ull;
// Fills the spare lanes of the last batch of four; their weights are then set to 0, so the flakes
// it yields count for nothing.
constexpr std::uint64_t kPadValue = 0x7fffffbfffffull;
// The side of a child square at each level: 2^-(L + 1).
constexpr float kHalves[kMaxLevels] = {
    0.5f,           0.25f,           0.125f,           0.0625f,          0.03125f,
    0.015625f,      0.0078125f,      0.00390625f,      0.001953125f,     0.0009765625f,
    0.00048828125f, 0.000244140625f, 0.0001220703125f, 6.103515625e-05f, 3.0517578125e-05f};

// Shift distances and multiplier of one child's seed scrambling. The four rows differ, so the
// children of one node get unlike seeds.
struct ChildShift {
  int a, b, c;
  std::uint64_t m;
};
constexpr ChildShift kChildShifts[4] = {{20, 41, 5, 0x6a5d39eae116586dull},
                                        {17, 31, 8, 0x422e19e1d95d2f0dull},
                                        {11, 29, 14, 0x106689d45497fdb5ull},
                                        {21, 35, 4, 0x2545f4914f6cdd1dull}};

float dotUV(UV a, UV b) { return a.u * b.u + a.v * b.v; }

// The interval the square covers along n. n is not of unit length, so the result may only be
// compared with projections on the same n.
void projectSquare(UV n, float x0, float y0, float h, float& lo, float& hi) {
  const float p[4] = {n.u * x0 + n.v * y0, n.u * (x0 + h) + n.v * y0, n.u * x0 + n.v * (y0 + h),
                      n.u * (x0 + h) + n.v * (y0 + h)};
  lo = hi = p[0];
  for (int i = 1; i < 4; i++) {
    lo = p[i] < lo ? p[i] : lo;
    hi = p[i] > hi ? p[i] : hi;
  }
}

bool finite4(float a, float b, float c, float d) {
  return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d);
}

}  // namespace

std::uint64_t distributionSeed(int seedParameter) {
  std::uint64_t x = kSeedBase ^ std::uint64_t(std::int64_t(seedParameter));
  x = kM0 * xorshiftStep(x);
  x = xorshiftStep(xorshiftStep(x));
  return kM0 * x;
}

// Packs j into the upper and i into the lower 32 bits, so cells (1, 2) and (2, 1) start from
// different values. The cast through 32 unsigned bits stops the sign of a negative i from
// overwriting j.
std::uint64_t cellSeed(const FlakeDistribution& d, int i, int j) {
  std::uint64_t x = kSeedBase ^ ((std::uint64_t(std::uint32_t(j)) << 32) | std::uint64_t(std::uint32_t(i)));
  x = kM0 * xorshiftStep(x);
  x = kM0 * xorshiftStep(x);
  return x ^ d.seed;
}

std::uint64_t childSeed(std::uint64_t s, int k) {
  const ChildShift& c = kChildShifts[k];
  std::uint64_t x = s;
  x ^= x >> c.a;
  x ^= x << c.b;
  x ^= x >> c.c;
  return x * c.m;
}

// Shares n flakes among four equal quarters as if each flake fell at random, using a normal
// approximation, so the cost does not grow with n. For n of 0 or more the four counts add up to
// exactly n. state is advanced, so callers pass a copy when they still need the seed.
void splitFlakeCount(std::int32_t n, FlakeNode& node, std::uint64_t& state) {
  const std::uint64_t x1 = xorshiftStep(state), x2 = xorshiftStep(x1);
  state = x2;
  const std::uint64_t m1 = kM0 * x1, m2 = kM0 * x2;
  const float u1 = float(fraction32(m1)), u2 = float(upperFraction32(m1));
  const float u3 = float(fraction32(m2)), u4 = float(upperFraction32(m2));
  constexpr float kTwoPi = 6.2831855f;
  // Two pairs of uniform numbers become three normal ones by the Box-Muller method; taking 1 - u
  // keeps u = 0 from reaching log(0).
  const float r1 = std::sqrt(-2.0f * std::log(1.0f - u1)), r2 = std::sqrt(-2.0f * std::log(1.0f - u3));
  const float z0 = r1 * std::cos(kTwoPi * u2), z1 = r1 * std::sin(kTwoPi * u2), z2 = r2 * std::cos(kTwoPi * u4);
  const float q = float(n) * 0.25f, s = std::sqrt(float(n));
  float f[4];
  // The factors give each quarter the variance 3n / 16 and each pair the covariance -n / 16, as
  // random falls would. With n = 16, z0 = 1 and z1 = z2 = 0 the shares are 5.73, 3.42, 3.42 and
  // 3.42, which round to 6, 3, 3 and 3.
  f[0] = q + s * 0.4330127f * z0;
  f[1] = q + s * (0.4082483f * z1 - 0.14433756f * z0);
  f[2] = q + s * (0.35355338f * z2 - 0.14433756f * z0 - 0.20412415f * z1);
  f[3] = float(n) - f[0] - f[1] - f[2];
  std::int64_t sum = 0;
  for (int k = 0; k < 4; k++) {
    const float c = std::floor(f[k] + 0.5f);
    // The negated test also turns NaN into 0. The upper limit is the largest float below 2^31, so
    // the conversion cannot overflow.
    node.counts[k] = !(c >= 1.0f) ? 0 : c >= 2147483520.0f ? 2147483520 : std::int32_t(c);
    sum += node.counts[k];
  }
  // What rounding lost or added: in the example above the sum is 15, so one flake is still to be
  // given out.
  std::int64_t d = std::int64_t(n) - sum;
  if (d == 0) return;
  state = xorshiftStep(state);
  const std::uint32_t r = std::uint32_t(kM0 * state);
  if (d > 0) {
    // Two bits of r name the child for each missing flake; after 16 flakes the same bits are used
    // again.
    for (std::int64_t k = 0; k < d; k++) node.counts[(r >> ((2 * k) % 32)) & 3]++;
    return;
  }
  int list[4], len = 0;
  for (int k = 0; k < 4; k++)
    if (node.counts[k] > 0) list[len++] = k;
  // Takes surplus flakes only from children that have some. A child that reaches 0 leaves the
  // list, so no count turns negative.
  for (std::int64_t k = 1; k <= -d && len > 0; k++) {
    const int at = int((r >> ((2 * k) % 32)) % std::uint32_t(len));
    const int child = list[at];
    if (--node.counts[child] == 0 && k < -d) {
      for (int i = at; i + 1 < len; i++) list[i] = list[i + 1];
      len--;
    }
  }
}

void initFlakeDistribution(FlakeDistribution& d, int n, float alpha, float coneAngle, int brdfType, int seed,
                           float blendMin, float blendMax, const Color* colours, bool whiteAverage) {
  // 46340 is the largest n whose square fits in a signed 32-bit integer. Above it the count is the
  // negative limit, whose root is NaN, and splitFlakeCount makes four zeros of that: no flakes.
  d.flakesPerCell = n <= 46340 ? n * n : std::int32_t(0x80000000u);
  d.alpha = alpha;
  d.seed = distributionSeed(seed);
  d.blendMin = blendMin;
  d.blendMax = blendMax;
  d.functions = brdfType == 0 ? &beckmannFunctions() : &ggxFunctions();
  d.coneCos = std::cos(coneAngle);
  d.averageColour = Color(1.0f);
  for (Color& c : d.colours) c = Color(1.0f);
  if (!colours) return;
  Color sum(0.0f);
  for (int k = 0; k < kColourTableSize; k++) {
    const Color c = colours[k];
    d.colours[k] = Color(std::fmin(1.0f, std::fmax(0.0f, c.r)), std::fmin(1.0f, std::fmax(0.0f, c.g)),
                         std::fmin(1.0f, std::fmax(0.0f, c.b)));
    sum += d.colours[k];
  }
  d.averageColour = sum * 0.015625f;
  if (!whiteAverage) return;
  const Color a = d.averageColour;
  // Dividing by the average keeps the hues but lifts the table's mean to white: with an average
  // red of 0.25, an entry of 0.5 becomes 2. A channel that averages almost 0 is left undivided.
  const Color div(a.r > 1e-6f ? a.r : 1.0f, a.g > 1e-6f ? a.g : 1.0f, a.b > 1e-6f ? a.b : 1.0f);
  for (Color& c : d.colours) c = Color(c.r / div.r, c.g / div.g, c.b / div.b);
  d.averageColour = Color(1.0f);
}

// Builds the parallelogram spanned by the pixel steps a and b, centred on uv. For uv (0.5, 0.5), a
// (0.2, 0), b (0, 0.1) and scale 10 it runs from 4 to 6 in u and from 4.5 to 5.5 in v, with area
// 2.
TextureFootprint footprintFrom(UV uv, UV a, UV b, float scale) {
  TextureFootprint fp;
  const UV o{(uv.u - 0.5f * (a.u + b.u)) * scale, (uv.v - 0.5f * (a.v + b.v)) * scale};
  a = {a.u * scale, a.v * scale};
  b = {b.u * scale, b.v * scale};
  const float cross = a.u * b.v - a.v * b.u;
  UV e1, e2;
  // The edges are swapped where needed so that they always turn the same way; the fixed signs in
  // pointInside depend on it.
  if (cross > 0.0f) {
    e1 = b;
    e2 = a;
    fp.area = cross;
  } else {
    e1 = a;
    e2 = b;
    fp.area = -cross;
  }
  fp.corners[0] = {o.u + e1.u, o.v + e1.v};
  fp.corners[1] = o;
  fp.corners[2] = {o.u + e2.u, o.v + e2.v};
  fp.corners[3] = {o.u + e1.u + e2.u, o.v + e1.v + e2.v};
  fp.edgeNormals[0] = {-e1.v, e1.u};
  fp.edgeNormals[1] = {-e2.v, e2.u};
  for (const UV& c : fp.corners) {
    fp.minU = std::fmin(fp.minU, c.u);
    fp.minV = std::fmin(fp.minV, c.v);
    fp.maxU = std::fmax(fp.maxU, c.u);
    fp.maxV = std::fmax(fp.maxV, c.v);
  }
  return fp;
}

TextureFootprint computeFootprint(KUtils::KaloContext& rc, int mappingType, int channel, float scale) {
  UV uv{0, 0}, a{0, 0}, b{0, 0};
  if (mappingType != 1) {
    ShadeContext& sc = rc.getInterface();
    const Point3 p = sc.UVW(channel);
    uv = {p.x, p.y};
    Point3 B[3];
    sc.DPdUVW(B, channel);
    // dP = du Bu + dv Bv + dw Bw: the columns Bu, Bv, Bw inverted by
    // cofactors in double.
    const double m[3][3] = {{B[0].x, B[1].x, B[2].x}, {B[0].y, B[1].y, B[2].y}, {B[0].z, B[1].z, B[2].z}};
    const double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1], c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2],
                 c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
    const double det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
    float inv[2][3];
    // Only the rows for u and v are worked out, as w plays no part in the footprint.
    inv[0][0] = float(c00 / det);
    inv[0][1] = float((m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det);
    inv[0][2] = float((m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det);
    inv[1][0] = float(c01 / det);
    inv[1][1] = float((m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det);
    inv[1][2] = float((m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det);
    const Vector& dx = rc.dPdx;
    const Vector& dy = rc.dPdy;
    a = {inv[0][0] * dx.x + inv[0][1] * dx.y + inv[0][2] * dx.z,
         inv[1][0] * dx.x + inv[1][1] * dx.y + inv[1][2] * dx.z};
    b = {inv[0][0] * dy.x + inv[0][1] * dy.y + inv[0][2] * dy.z,
         inv[1][0] * dy.x + inv[1][1] * dy.y + inv[1][2] * dy.z};
    // A mapping that cannot be inverted has det 0 and gives infinities or NaN. Zero steps make a
    // footprint without area, for which squareTest returns 0 everywhere, so no flakes are found.
    if (!finite4(a.u, a.v, b.u, b.v)) a = b = {0.0f, 0.0f};
  } else {
    Vector p = rc.getHitPoint(), n = rc.normal, dx = rc.dPdx, dy = rc.dPdy;
    // In object space the coordinates do not change when the object is moved, so the flakes stay
    // fixed to it.
    if (KUtils::ObjectSpaceInterface* os = KUtils::getObjectSpace(rc)) {
      p = os->pointToObject(rc, p);
      n = os->vectorToObject(rc, n);
      dx = os->vectorToObject(rc, dx);
      dy = os->vectorToObject(rc, dy);
    }
    // Projects along the normal's largest axis: (0.8, 0.6, 0) uses y and z. A tie for the largest
    // falls to the x, y plane.
    const float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    if (ax > ay && ax > az) {
      uv = {p.y, p.z};
      a = {dx.y, dx.z};
      b = {dy.y, dy.z};
    } else if (ay > ax && ay > az) {
      uv = {-p.x, p.z};
      a = {-dx.x, dx.z};
      b = {-dy.x, dy.z};
    } else {
      uv = {p.x, p.y};
      a = {dx.x, dx.y};
      b = {dy.x, dy.y};
    }
  }
  return footprintFrom(uv, a, b, scale);
}

// Returns 0 for a square outside the footprint, 1 for an overlap and 2 for a square wholly inside.
// It compares bounding boxes first, then the intervals along both edge normals; squares that
// merely touch count as outside. With u from 4 to 6 and v from 4.5 to 5.5, a square of side 0.5 at
// v = 4.75 gives 2 at u = 4.5, 1 at u = 5.75 and 0 at u = 6.
int squareTest(const TextureFootprint& fp, float x0, float y0, float h) {
  if (x0 >= fp.maxU || fp.minU >= x0 + h || y0 >= fp.maxV || fp.minV >= y0 + h) return 0;
  bool inside = true;
  const UV* pairs[2][2] = {{&fp.corners[1], &fp.corners[2]}, {&fp.corners[2], &fp.corners[3]}};
  for (int e = 0; e < 2; e++) {
    const UV n = fp.edgeNormals[e];
    float a, b;
    projectSquare(n, x0, y0, h, a, b);
    const float s = dotUV(n, *pairs[e][0]), t = dotUV(n, *pairs[e][1]);
    const float p = s < t ? s : t, q = s < t ? t : s;
    if (a >= q || p >= b) return 0;
    if (!(a >= p && q >= b)) inside = false;
  }
  return inside ? 2 : 1;
}

// Tests the point against two edges from corner 1 and the other two from corner 3. Points on an
// edge are outside.
bool pointInside(const TextureFootprint& fp, float x, float y) {
  const UV nA = fp.edgeNormals[0], nB = fp.edgeNormals[1];
  const UV d{x - fp.corners[1].u, y - fp.corners[1].v}, e{fp.corners[3].u - x, fp.corners[3].v - y};
  return dotUV(nA, d) < 0.0f && dotUV(nB, d) > 0.0f && dotUV(nA, e) < 0.0f && dotUV(nB, e) > 0.0f;
}

template <class T>
void findCells(FlakeQuery<T>& q) {
  TextureFootprint& fp = q.footprint;
  q.cellCount = 0;
  static const int order[4] = {0, 1, 2, 3};
  for (int c : order) {
    const int i = int(std::floor(fp.corners[c].u)), j = int(std::floor(fp.corners[c].v));
    bool present = false;
    for (int k = 0; k < q.cellCount; k++) present = present || (q.cellI[k] == i && q.cellJ[k] == j);
    if (present) continue;
    q.cellI[q.cellCount] = i;
    q.cellJ[q.cellCount] = j;
    // The seed needs the cell's absolute indices, so it is taken before the shift below.
    q.cellSeeds[q.cellCount] = cellSeed(*q.distribution, i, j);
    q.cellCount++;
  }
  // Moves the first cell to the origin, because floats are finer near 0: u = 1000.25 in cell 1000
  // becomes 0.25. The footprint itself is changed, so a second run on it would seed other cells.
  const int i0 = q.cellI[0], j0 = q.cellJ[0];
  const float du = float(i0), dv = float(j0);
  for (UV& c : fp.corners) {
    c.u -= du;
    c.v -= dv;
  }
  fp.minU -= du;
  fp.maxU -= du;
  fp.minV -= dv;
  fp.maxV -= dv;
  for (int k = 0; k < q.cellCount; k++) {
    q.cellI[k] -= i0;
    q.cellJ[k] -= j0;
  }
}

// Turns four random values into flakes: a normal drawn from the distribution, the mirror direction
// of wo and a weight. The running sums must already hold their leading 0, which gatherFlakes puts
// there.
template <class T>
void storeFlakeBatch(FlakeQuery<T>& q, const std::uint64_t v[4]) {
  float u0[4], u1[4], m[3][4];
  for (int k = 0; k < 4; k++) {
    u0[k] = fraction23(v[k]);
    u1[k] = secondFraction23(v[k]);
  }
  q.distribution->functions->sampleNormal4(m, u0, u1, q.alpha);
  FlakeBatch<T>& b = q.batches.newElement();
  const Vector wo = q.wo;
  for (int k = 0; k < 4; k++) {
    const Vector mk(m[0][k], m[1][k], m[2][k]);
    const float d = KUtils::dot(wo, mk);
    const Vector r = wo - mk * (2.0f * d);
    b.r[0][k] = r.x;
    b.r[1][k] = r.y;
    b.r[2][k] = r.z;
    const float w = KUtils::dot(mk, r);
    const float last = q.cdf[q.cdf.count() - 1];
    const bool below = !(r.z > 1e-6f);
    if constexpr (std::is_same_v<T, float>) {
      b.weights.w[k] = below ? 0.0f : w;
      // A flake that mirrors below the surface repeats the last sum, so it takes up no width in
      // pickFlake's search.
      q.cdf.append(below ? last : last + w);
    } else {
      const Color c = q.distribution->colours[(v[k] >> 46) & 63];
      b.weights.w[0][k] = below ? 0.0f : w * c.r;
      b.weights.w[1][k] = below ? 0.0f : w * c.g;
      b.weights.w[2][k] = below ? 0.0f : w * c.b;
      q.cdf.append(below ? last : last + (w * c.r + w * c.g + w * c.b) * 0.33333334f);
    }
  }
}

// Walks each cell's tree depth first, with nodes and next as its stack, one entry a level. Returns
// false when the flakes found have almost no weight, in which case there is nothing to pick from.
template <class T>
bool gatherFlakes(FlakeQuery<T>& q) {
  if (!q.flakesOn) return true;
  q.flakeCount = 0;
  q.batches.setCount(0);
  q.cdf.setCount(0);
  q.cdf.append(0.0f);
  std::uint64_t group[4];
  int grouped = 0;
  auto keep = [&](std::uint64_t value) {
    group[grouped++] = value;
    if (grouped == 4) {
      storeFlakeBatch(q, group);
      q.flakeCount += 4;
      grouped = 0;
    }
  };
  const TextureFootprint& fp = q.footprint;
  for (int cell = 0; cell < q.cellCount; cell++) {
    FlakeNode& root = q.nodes[0];
    root.origin = {float(q.cellI[cell]), float(q.cellJ[cell])};
    root.seed = q.cellSeeds[cell];
    // The split advances its state, while the children's seeds are derived from the node's
    // untouched seed; hence the copy.
    std::uint64_t state = root.seed;
    splitFlakeCount(q.distribution->flakesPerCell, root, state);
    int next[kMaxLevels];
    next[0] = 0;
    int insideFrom = kMaxLevels;  // nodes at this level and below lie inside
    int L = 0;
    while (L >= 0) {
      if (next[L] == 4) {
        L--;
        // Going back above the level where a wholly inside square began ends the shortcut, and
        // squares are tested again.
        if (L < insideFrom) insideFrom = kMaxLevels;
        continue;
      }
      const int c = next[L]++;
      const FlakeNode& node = q.nodes[L];
      const std::int32_t count = node.counts[c];
      if (count == 0) continue;
      const float h = kHalves[L];
      // Bit 0 of c selects the half in u and bit 1 the half in v: child 2 of the root starts at
      // (0, 0.5).
      const float x0 = node.origin.u + float(c & 1) * h, y0 = node.origin.v + float(c >> 1) * h;
      bool inside = L >= insideFrom;
      if (!inside) {
        const int t = squareTest(fp, x0, y0, h);
        if (t == 0) continue;
        inside = t == 2;
      }
      const std::uint64_t seed = childSeed(node.seed, c);
      if (count <= kLeafCount || L == kMaxLevels - 1) {
        std::uint64_t t = seed;
        for (std::int32_t f = 0; f < count; f++) {
          const std::uint64_t x1 = xorshiftStep(t);
          // Both steps are taken before the position test, so a flake outside the footprint does
          // not alter the ones after it.
          t = xorshiftStep(x1);
          if (!inside) {
            const std::uint64_t p = kM0 * x1;
            if (!pointInside(fp, x0 + h * fraction23(p), y0 + h * secondFraction23(p))) continue;
          }
          keep(kM0 * t);
        }
        continue;
      }
      FlakeNode& child = q.nodes[L + 1];
      child.origin = {x0, y0};
      child.seed = seed;
      std::uint64_t s = seed;
      splitFlakeCount(count, child, s);
      next[L + 1] = 0;
      // Everything below a square that lies inside is inside too, so its descendants skip both the
      // square and the point tests.
      if (inside && insideFrom > L + 1) insideFrom = L + 1;
      L++;
    }
  }
  if (grouped > 0) {
    const int real = grouped;
    while (grouped < 4) group[grouped++] = kPadValue;
    storeFlakeBatch(q, group);
    q.flakeCount += real;
    FlakeBatch<T>& b = q.batches[q.batches.count() - 1];
    for (int k = real; k < 4; k++) {
      if constexpr (std::is_same_v<T, float>)
        b.weights.w[k] = 0.0f;
      else
        b.weights.w[0][k] = b.weights.w[1][k] = b.weights.w[2][k] = 0.0f;
    }
    // Drops the sums of the padding, which leaves one entry for each real flake plus the leading
    // 0.
    q.cdf.setCount(q.cdf.count() - (4 - real));
  }
  return q.totalWeight() > 1e-6f;
}

template <class T>
T sumFlakesInCone(const FlakeQuery<T>& q, const Vector& l) {
  // Four lanes side by side, each summed in flake order, the lanes added
  // at the end; a lane outside the cone adds 0.
  const float cone = q.distribution->coneCos;
  constexpr int kRows = std::is_same_v<T, float> ? 1 : 3;
  float s[kRows][4] = {};
  for (const FlakeBatch<T>& b : q.batches) {
    float in[4];
    for (int k = 0; k < 4; k++) {
      const float d = l.x * b.r[0][k] + l.y * b.r[1][k] + l.z * b.r[2][k];
      in[k] = d > cone ? 1.0f : 0.0f;
    }
    for (int k = 0; k < 4; k++) {
      if constexpr (std::is_same_v<T, float>)
        s[0][k] += in[k] * b.weights.w[k];
      else
        for (int c = 0; c < 3; c++) s[c][k] += in[k] * b.weights.w[c][k];
    }
  }
  float out[kRows];
  for (int c = 0; c < kRows; c++) out[c] = (s[c][0] + s[c][1]) + (s[c][2] + s[c][3]);
  if constexpr (std::is_same_v<T, float>)
    return out[0];
  else
    return Color(out[0], out[1], out[2]);
}

// Finds the last running sum not above u times the total. Weights 1, 0 and 3 give the sums 0, 1,
// 1, 4; u = 0.25 aims at 1 and lands on index 2, past the flake without weight. At least one flake
// must have been gathered, or the result is -1.
template <class T>
int pickFlake(const FlakeQuery<T>& q, float u) {
  const int F = q.cdf.count() - 1;
  const float target = u * q.cdf[F];
  int lo = 0, hi = F;
  while (lo < hi) {
    // Rounds up, since lo = mid would otherwise repeat forever once hi is lo + 1.
    const int mid = (lo + hi + 1) / 2;
    if (q.cdf[mid] > target)
      hi = mid - 1;
    else
      lo = mid;
  }
  // Index F is the total, not a flake; a target that reaches it is taken back to the last flake.
  return lo >= F ? F - 1 : lo;
}

template void findCells(FlakeQuery<float>&);
template void findCells(FlakeQuery<Color>&);
template bool gatherFlakes(FlakeQuery<float>&);
template bool gatherFlakes(FlakeQuery<Color>&);
template void storeFlakeBatch(FlakeQuery<float>&, const std::uint64_t[4]);
template void storeFlakeBatch(FlakeQuery<Color>&, const std::uint64_t[4]);
template float sumFlakesInCone(const FlakeQuery<float>&, const Vector&);
template Color sumFlakesInCone(const FlakeQuery<Color>&, const Vector&);
template int pickFlake(const FlakeQuery<float>&, float);
template int pickFlake(const FlakeQuery<Color>&, float);

}  // namespace KaloFlakes

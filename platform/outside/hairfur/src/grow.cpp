/*
 * Grows straight or drooping strands from a triangle soup, nine floats to a triangle. A running
 * sum of triangle areas turns one random number into a triangle, two more place the root inside
 * it, and the knots then follow the face normal. The random draws happen in a fixed order per
 * strand, so adding or moving one changes the hair that a seed gives.
 */
#include "hairfur/grow.h"

#include <algorithm>
#include <cmath>

namespace HairFur {

namespace {

// A small generator of the stand-in's own: the same seed, the same strands
// on every machine.
struct Random {
  std::uint64_t state;
  // The constant keeps seed 0 from giving a zero state, which the shifts could never leave.
  explicit Random(std::uint32_t seed) : state(0x9e3779b97f4a7c15ull ^ (std::uint64_t(seed) * 0xbf58476d1ce4e5b9ull)) {}
  float next() {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    // Keeps the top 24 bits, which a float holds exactly, so the result stays below 1.
    return float((state * 0x2545f4914f6cdd1dull) >> 40) / float(1 << 24);
  }
};

struct V {
  float x, y, z;
};
V sub(V a, V b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V cross(V a, V b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float len(V a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }

}  // namespace

HairSystem growStrands(const std::vector<float>& triangles, const GrowSettings& s) {
  HairSystem h;
  const std::size_t nt = triangles.size() / 9;
  std::vector<double> cdf(nt);
  double area = 0.0;
  for (std::size_t i = 0; i < nt; i++) {
    const float* t = &triangles[9 * i];
    const V a{t[0], t[1], t[2]}, b{t[3], t[4], t[5]}, c{t[6], t[7], t[8]};
    area += 0.5 * double(len(cross(sub(b, a), sub(c, a))));
    cdf[i] = area;
  }
  const int count = std::max(0, s.count);
  // Two knots at least, or the division by knots - 1 below would be by zero.
  const int knots = std::max(2, s.knots);
  // Also catches a NaN area, and an empty mesh before nt - 1 could wrap.
  if (!(area > 0.0) || count == 0) return h;
  Random rnd(s.seed);
  h.knotCounts.assign(std::size_t(count), knots);
  h.positions.reserve(std::size_t(count) * std::size_t(knots) * 3);
  h.widths.reserve(std::size_t(count) * std::size_t(knots));
  for (int i = 0; i < count; i++) {
    const double pick = double(rnd.next()) * area;
    // Areas 1, 1, 0 give sums 1, 2, 2: a pick of 1.5 finds index 1, and the flat triangle is
    // passed over.
    const std::size_t f = std::min(nt - 1, std::size_t(std::upper_bound(cdf.begin(), cdf.end(), pick) - cdf.begin()));
    const float* t = &triangles[9 * f];
    const V a{t[0], t[1], t[2]}, b{t[3], t[4], t[5]}, c{t[6], t[7], t[8]};
    float u = rnd.next(), v = rnd.next();
    // Folds the far half of the unit square back onto the triangle: (0.75, 0.5) becomes (0.25,
    // 0.5), keeping roots evenly spread.
    if (u + v > 1.0f) {
      u = 1.0f - u;
      v = 1.0f - v;
    }
    const V root{a.x + u * (b.x - a.x) + v * (c.x - a.x), a.y + u * (b.y - a.y) + v * (c.y - a.y),
                 a.z + u * (b.z - a.z) + v * (c.z - a.z)};
    V n = cross(sub(b, a), sub(c, a));
    const float l = len(n);
    n = l > 0.0f ? V{n.x / l, n.y / l, n.z / l} : V{0, 0, 1};
    for (int k = 0; k < knots; k++) {
      const float f01 = float(k) / float(knots - 1);
      const float along = s.length * f01;
      // Quadratic, so the root stays put: length 1, droop 0.5 and three knots sag 0, 0.125 and
      // 0.5.
      const float sag = s.droop * s.length * f01 * f01;
      h.positions.push_back(root.x + n.x * along);
      h.positions.push_back(root.y + n.y * along);
      h.positions.push_back(root.z + n.z * along - sag);
      h.widths.push_back(s.rootWidth + (s.tipWidth - s.rootWidth) * f01);
    }
  }
  return h;
}

}  // namespace HairFur

// The triangles of a scene small enough for the tracer to test every one
// itself, as it tests its few spheres: a ray then costs a few dot products
// a triangle instead of a walk of Embree's structure (whose set-up alone
// costs more than testing a handful of triangles).
//
// The test is a watertight one in float, four triangles at once, from the
// ray's float origin (the one Embree's ray holds): each edge's function is
// the volume its two corners span with the ray's direction, seen from the
// origin. The edge's function in the triangle beside it is the same
// numbers negated to the bit (products and differences round
// symmetrically), so a ray through an edge or a corner that triangles
// share meets at least one of them, and no ray passes between them. The
// answers agree with Embree's but for the last bits of t, u and v.
#pragma once

#include <emmintrin.h>
#include <xmmintrin.h>

#include <cstdint>

namespace KUtils {
namespace tracer {

// A triangle of the scene's own: its corners, the geometry and primitive
// it is, Embree's mask for it, and its geometric normal as the hit gives
// it (Embree's orientation, (v1 - v0) x (v2 - v0)).
struct OwnTriangle {
  float v[3][3];
  float ng[3];
  std::uint32_t geomID, primID, mask;
};

// At most as many triangles as the tracer tests itself.
constexpr unsigned kMaxOwnTriangles = 16;

// Whether a triangle's corners are all ones the test takes: finite, and
// well inside the coordinates a ray may have (a larger one is left to
// Embree, whose structure drops what it cannot hold).
inline bool ownCorners(const float v[3][3]) {
  for (int k = 0; k < 3; k++)
    for (int a = 0; a < 3; a++)
      if (!(v[k][a] >= -1e18f && v[k][a] <= 1e18f)) return false;
  return true;
}

// Four triangles' numbers side by side, lane j of each four floats the
// quad's triangle j; lanes past the scene's last triangle hold one of no
// area, which no ray meets. Set once, when the scene is committed.
struct alignas(16) OwnQuad {
  // Corner c's coordinate x, and edge e's (its second corner less its
  // first; edges 01, 12 and 20).
  float v[3][3][4];
  float e[3][3][4];
  // The plane's normal, (v1 - v0) x (v2 - v0), rounded from double, and
  // that rounded normal in double with its offset n . v0.
  float n[3][4];
  alignas(16) double nd[3][4];
  alignas(16) double nv[4];
  std::uint32_t geom[4], prim[4], mask[4];
};

// The quad of triangles at (at, count <= 4).
inline void quadOf(const OwnTriangle* at, unsigned count, OwnQuad& q) {
  q = OwnQuad{};
  for (unsigned j = 0; j < count; j++) {
    const OwnTriangle& t = at[j];
    for (int c = 0; c < 3; c++)
      for (int x = 0; x < 3; x++) {
        q.v[c][x][j] = t.v[c][x];
        q.e[c][x][j] = t.v[(c + 1) % 3][x] - t.v[c][x];
      }
    double e1[3], e2[3];
    for (int x = 0; x < 3; x++) {
      e1[x] = double(t.v[1][x]) - double(t.v[0][x]);
      e2[x] = double(t.v[2][x]) - double(t.v[0][x]);
    }
    for (int x = 0; x < 3; x++) {
      const int y = (x + 1) % 3, z = (x + 2) % 3;
      q.n[x][j] = float(e1[y] * e2[z] - e1[z] * e2[y]);
      q.nd[x][j] = q.n[x][j];
    }
    q.nv[j] = q.nd[0][j] * t.v[0][0] + q.nd[1][j] * t.v[0][1] + q.nd[2][j] * t.v[0][2];
    q.geom[j] = t.geomID;
    q.prim[j] = t.primID;
    q.mask[j] = t.mask;
  }
}

// The triangles as seen from one origin, for rays of one mask that start
// on one surface: each edge's function's normal (the cross product of its
// corners, the origin subtracted; edges 01, 12 and 20, whose functions
// weigh corner 2, 0 and 1) and each plane's distance term. Set once for
// rays that share their start, as a fan's or a pinhole camera's packet.
struct TrianglesFrom {
  float o[3];
  std::uint32_t mask;
  unsigned quads = 0;
  struct Quad {
    __m128 c[3][3];
    __m128 n[3];
    // n . (v0 - o).
    __m128 plane;
    // The lanes rays of the mask may meet: their triangles' masks meet
    // it, and they are not the surface the rays start on.
    unsigned lanes;
    // The quad's index among the scene's.
    unsigned at;
  } quad[(kMaxOwnTriangles + 3) / 4];
};

// The start a quad is seen from: its origin in float and in double, and
// the mask and the triangle of the rays that start there.
struct QuadViewer {
  __m128 ox, oy, oz;
  __m128d odx, ody, odz;
  __m128i mask, startGeom, startPrim;
  QuadViewer(const float o[3], std::uint32_t m, std::uint32_t sg, std::uint32_t sp)
      : ox(_mm_set1_ps(o[0])), oy(_mm_set1_ps(o[1])), oz(_mm_set1_ps(o[2])), odx(_mm_set1_pd(o[0])),
        ody(_mm_set1_pd(o[1])), odz(_mm_set1_pd(o[2])), mask(_mm_set1_epi32(int(m))),
        startGeom(_mm_set1_epi32(int(sg))), startPrim(_mm_set1_epi32(int(sp))) {}
};

// The lanes of quad q the viewer's rays may meet (see TrianglesFrom::Quad).
[[gnu::always_inline]] inline unsigned quadLanes(const OwnQuad& q, const QuadViewer& w) {
  const auto load = [](const std::uint32_t* u) { return _mm_load_si128(reinterpret_cast<const __m128i*>(u)); };
  const __m128i masked = _mm_cmpeq_epi32(_mm_and_si128(load(q.mask), w.mask), _mm_setzero_si128());
  const __m128i start =
      _mm_and_si128(_mm_cmpeq_epi32(load(q.geom), w.startGeom), _mm_cmpeq_epi32(load(q.prim), w.startPrim));
  return 15u & ~unsigned(_mm_movemask_ps(_mm_castsi128_ps(_mm_or_si128(masked, start))));
}

// Quad q's edges' normals seen from the viewer's origin, in c (c[e] edge
// e's).
[[gnu::always_inline]] inline void seeEdges(const OwnQuad& q, const QuadViewer& w, __m128 c[3][3]) {
  const __m128 a[3][3] = {{_mm_sub_ps(_mm_load_ps(q.v[0][0]), w.ox), _mm_sub_ps(_mm_load_ps(q.v[0][1]), w.oy),
                           _mm_sub_ps(_mm_load_ps(q.v[0][2]), w.oz)},
                          {_mm_sub_ps(_mm_load_ps(q.v[1][0]), w.ox), _mm_sub_ps(_mm_load_ps(q.v[1][1]), w.oy),
                           _mm_sub_ps(_mm_load_ps(q.v[1][2]), w.oz)},
                          {_mm_sub_ps(_mm_load_ps(q.v[2][0]), w.ox), _mm_sub_ps(_mm_load_ps(q.v[2][1]), w.oy),
                           _mm_sub_ps(_mm_load_ps(q.v[2][2]), w.oz)}};
  // Edge e's normal, (a + b) x (b - a) of its corners a and b seen from
  // the origin (twice a x b): of the size of the edge rather than of the
  // distance, so it rounds as little as Embree's. Taken the other way
  // round, the sum is the same and the edge negated, exactly.
  // (Written out: the compiler keeps a loop over the edges, at twice
  // the instructions.)
  const auto edge = [&](int k, const __m128* p, const __m128* r, __m128* e) {
    const __m128 sx = _mm_add_ps(p[0], r[0]), sy = _mm_add_ps(p[1], r[1]), sz = _mm_add_ps(p[2], r[2]);
    const __m128 ex = _mm_load_ps(q.e[k][0]), ey = _mm_load_ps(q.e[k][1]), ez = _mm_load_ps(q.e[k][2]);
    e[0] = _mm_sub_ps(_mm_mul_ps(sy, ez), _mm_mul_ps(sz, ey));
    e[1] = _mm_sub_ps(_mm_mul_ps(sz, ex), _mm_mul_ps(sx, ez));
    e[2] = _mm_sub_ps(_mm_mul_ps(sx, ey), _mm_mul_ps(sy, ex));
  };
  edge(0, a[0], a[1], c[0]);
  edge(1, a[1], a[2], c[1]);
  edge(2, a[2], a[0], c[2]);
}

// Quad q's planes' distance terms seen from the viewer's origin,
// n . (v0 - o), in double: the origin's rounding (of the size of the
// distance) would cost the distance more than Embree's own loses.
[[gnu::always_inline]] inline __m128 seePlane(const OwnQuad& q, const QuadViewer& w) {
  const auto half = [&](int h) {
    const __m128d no = _mm_add_pd(
        _mm_add_pd(_mm_mul_pd(_mm_load_pd(q.nd[0] + 2 * h), w.odx), _mm_mul_pd(_mm_load_pd(q.nd[1] + 2 * h), w.ody)),
        _mm_mul_pd(_mm_load_pd(q.nd[2] + 2 * h), w.odz));
    return _mm_cvtpd_ps(_mm_sub_pd(_mm_load_pd(q.nv + 2 * h), no));
  };
  return _mm_movelh_ps(half(0), half(1));
}

// Quad q seen from the viewer's origin, in f (its lanes and index left as
// they are).
[[gnu::always_inline]] inline void seeQuad(const OwnQuad& q, const QuadViewer& w, TrianglesFrom::Quad& f) {
  seeEdges(q, w, f.c);
  f.n[0] = _mm_load_ps(q.n[0]);
  f.n[1] = _mm_load_ps(q.n[1]);
  f.n[2] = _mm_load_ps(q.n[2]);
  f.plane = seePlane(q, w);
}

// The quads at `at` seen from o by rays of mask `mask` that start on
// triangle (startGeom, startPrim) (none: ~0u), which they never meet.
inline void seeFrom(const OwnQuad* at, unsigned quads, const float o[3], std::uint32_t mask, std::uint32_t startGeom,
                    std::uint32_t startPrim, TrianglesFrom& from) {
  from.o[0] = o[0];
  from.o[1] = o[1];
  from.o[2] = o[2];
  from.mask = mask;
  from.quads = 0;
  const QuadViewer w(o, mask, startGeom, startPrim);
  for (unsigned k = 0; k < quads; k++) {
    const unsigned lanes = quadLanes(at[k], w);
    if (!lanes) continue;
    TrianglesFrom::Quad& f = from.quad[from.quads++];
    f.at = k;
    f.lanes = lanes;
    seeQuad(at[k], w, f);
  }
}

// A direction as the quads' tests take it.
struct OwnDirection {
  __m128 x, y, z;
  explicit OwnDirection(const float d[3]) : x(_mm_set1_ps(d[0])), y(_mm_set1_ps(d[1])), z(_mm_set1_ps(d[2])) {}
};

// What a ray meets of one quad: bit j of `lanes` for triangle j, met at
// distance t[j] in [tnear, tfar] (Embree's closed range); the weights of
// corners 1 and 2 and the sum of all three, for the barycentrics (the
// weights over their own sum, not over the plane's slope that rounds
// apart from them: a hit's barycentrics sum to one, as Embree's).
struct QuadMeeting {
  unsigned lanes;
  alignas(16) float t[4], w1[4], w2[4], sum[4];
  float u(int j) const { return w1[j] / sum[j]; }
  float v(int j) const { return w2[j] / sum[j]; }
};

// The three weights' sum, as every test adds them.
inline __m128 weightSum(__m128 w0, __m128 w1, __m128 w2) { return _mm_add_ps(_mm_add_ps(w0, w1), w2); }

// Quad k of `from` along d. A ray parallel to a triangle's plane, or a
// triangle with no area, meets nothing.
inline void meets(const TrianglesFrom& from, unsigned k, const OwnDirection& d, float tnear, float tfar,
                  QuadMeeting& m) {
  const TrianglesFrom::Quad& f = from.quad[k];
  const auto dot = [&](const __m128* c) {
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(c[0], d.x), _mm_mul_ps(c[1], d.y)), _mm_mul_ps(c[2], d.z));
  };
  // The plane's distance first: most rays that miss a triangle miss its
  // range (those leaving its plane, or pointing away), and need no edges.
  const __m128 den = dot(f.n), zero = _mm_setzero_ps();
  const __m128 t = _mm_div_ps(f.plane, den);
  const __m128 range = _mm_and_ps(_mm_cmpge_ps(t, _mm_set1_ps(tnear)), _mm_cmple_ps(t, _mm_set1_ps(tfar)));
  m.lanes = unsigned(_mm_movemask_ps(range)) & f.lanes;
  if (!m.lanes) return;
  const __m128 w2 = dot(f.c[0]), w0 = dot(f.c[1]), w1 = dot(f.c[2]);
  // All three of the plane slope's sign or zero (a NaN fails both; a zero
  // slope neither).
  const __m128 up = _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(w0, zero), _mm_cmpge_ps(w1, zero)),
                               _mm_and_ps(_mm_cmpge_ps(w2, zero), _mm_cmpgt_ps(den, zero)));
  const __m128 down = _mm_and_ps(_mm_and_ps(_mm_cmple_ps(w0, zero), _mm_cmple_ps(w1, zero)),
                                 _mm_and_ps(_mm_cmple_ps(w2, zero), _mm_cmplt_ps(den, zero)));
  // (Weights that all round to zero give no barycentrics.)
  const __m128 sum = weightSum(w0, w1, w2);
  m.lanes &= unsigned(_mm_movemask_ps(_mm_and_ps(_mm_or_ps(up, down), _mm_cmpneq_ps(sum, zero))));
  _mm_store_ps(m.t, t);
  _mm_store_ps(m.w1, w1);
  _mm_store_ps(m.w2, w2);
  _mm_store_ps(m.sum, sum);
}

// One triangle of `from`, its numbers given to each of four lanes: for
// four rays from the origin at once.
struct OwnTriangleFrom {
  __m128 c[3][3], n[3], plane;
};

// Triangle j of quad f.
inline void spread(const TrianglesFrom::Quad& f, unsigned j, OwnTriangleFrom& b) {
  const auto lane = [j](const __m128& v) { return _mm_set1_ps(reinterpret_cast<const float*>(&v)[j]); };
  // (Written out, as seeEdges' edges.)
  b.c[0][0] = lane(f.c[0][0]);
  b.c[0][1] = lane(f.c[0][1]);
  b.c[0][2] = lane(f.c[0][2]);
  b.c[1][0] = lane(f.c[1][0]);
  b.c[1][1] = lane(f.c[1][1]);
  b.c[1][2] = lane(f.c[1][2]);
  b.c[2][0] = lane(f.c[2][0]);
  b.c[2][1] = lane(f.c[2][1]);
  b.c[2][2] = lane(f.c[2][2]);
  b.n[0] = lane(f.n[0]);
  b.n[1] = lane(f.n[1]);
  b.n[2] = lane(f.n[2]);
  b.plane = lane(f.plane);
}

// A triangle's numbers as four rays' tests read them: lane j of a quad's,
// given to the four lanes as each is read (QuadLane: for rays that mostly
// stop at the plane's), or a spread triangle's, given to them once
// (SpreadLane: for rays that go on to the edges).
struct QuadLane {
  unsigned j;
  __m128 operator()(const __m128& v) const { return _mm_set1_ps(reinterpret_cast<const float*>(&v)[j]); }
};
struct SpreadLane {
  __m128 operator()(const __m128& v) const { return v; }
};

// The dot products of four directions with a triangle's vector c (c[0],
// c[1], c[2] its coordinates, read through lane).
template <class Lane>
[[gnu::always_inline]] inline __m128 dotFour(const __m128* c, Lane lane, __m128 dx, __m128 dy, __m128 dz) {
  return _mm_add_ps(_mm_add_ps(_mm_mul_ps(lane(c[0]), dx), _mm_mul_ps(lane(c[1]), dy)), _mm_mul_ps(lane(c[2]), dz));
}

// meetsFour's first steps: of four rays from the origin along (dx, dy, dz),
// the lanes (all bits set) whose distance t to a triangle's plane (its
// normal n, its distance term plane) lies in [tnear, tfar], with the
// plane's slope den.
template <class Lane>
[[gnu::always_inline]] inline __m128 rangeFour(const __m128* n, const __m128& plane, Lane lane, __m128 dx, __m128 dy,
                                               __m128 dz, __m128 tnear, __m128 tfar, __m128& t, __m128& den) {
  den = dotFour(n, lane, dx, dy, dz);
  t = _mm_div_ps(lane(plane), den);
  return _mm_and_ps(_mm_cmpge_ps(t, tnear), _mm_cmple_ps(t, tfar));
}

// meetsFour's last steps: of the lanes `range` (rangeFour's, with its den),
// those inside the triangle of edges c (seen from the origin), with their
// weights and their sum.
template <class Lane>
[[gnu::always_inline]] inline __m128 insideFour(const __m128 (*c)[3], Lane lane, __m128 dx, __m128 dy, __m128 dz,
                                                __m128 range, __m128 den, __m128& w1, __m128& w2, __m128& sum) {
  const __m128 zero = _mm_setzero_ps();
  w2 = dotFour(c[0], lane, dx, dy, dz);
  const __m128 w0 = dotFour(c[1], lane, dx, dy, dz);
  w1 = dotFour(c[2], lane, dx, dy, dz);
  const __m128 up = _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(w0, zero), _mm_cmpge_ps(w1, zero)),
                               _mm_and_ps(_mm_cmpge_ps(w2, zero), _mm_cmpgt_ps(den, zero)));
  const __m128 down = _mm_and_ps(_mm_and_ps(_mm_cmple_ps(w0, zero), _mm_cmple_ps(w1, zero)),
                                 _mm_and_ps(_mm_cmple_ps(w2, zero), _mm_cmplt_ps(den, zero)));
  sum = weightSum(w0, w1, w2);
  return _mm_and_ps(_mm_and_ps(range, _mm_or_ps(up, down)), _mm_cmpneq_ps(sum, zero));
}

// What four rays from the origin along (dx, dy, dz) meet of triangle b
// within their ranges [tnear, tfar]: the lanes that meet it (all bits set),
// with meets' distances, weights and their sum, lane for lane the same
// numbers as meets gives each ray alone.
inline __m128 meetsFour(const OwnTriangleFrom& b, __m128 dx, __m128 dy, __m128 dz, __m128 tnear, __m128 tfar, __m128& t,
                        __m128& w1, __m128& w2, __m128& sum) {
  __m128 den;
  const __m128 range = rangeFour(b.n, b.plane, SpreadLane(), dx, dy, dz, tnear, tfar, t, den);
  if (!_mm_movemask_ps(range)) return range;
  return insideFour(b.c, SpreadLane(), dx, dy, dz, range, den, w1, w2, sum);
}

}  // namespace tracer
}  // namespace KUtils

// The ribbon tests of a leaf's four segments in lanes, as the scalar
// ribbonIntersect and ribbonHalfWidth make them, bit for bit.
#pragma once

#include <cstdint>
#include <cstring>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "hairtree/hairribbon.h"
#include "hairtree/hairtree.h"

namespace KUtils {

namespace {

#if defined(__x86_64__) || defined(__i386__)

struct F4 {
  __m128 v;
};
inline F4 operator+(F4 a, F4 b) { return {_mm_add_ps(a.v, b.v)}; }
inline F4 operator-(F4 a, F4 b) { return {_mm_sub_ps(a.v, b.v)}; }
inline F4 operator*(F4 a, F4 b) { return {_mm_mul_ps(a.v, b.v)}; }
inline F4 operator/(F4 a, F4 b) { return {_mm_div_ps(a.v, b.v)}; }
inline F4 load4(const float* p) { return {_mm_load_ps(p)}; }
inline F4 splat4(float x) { return {_mm_set1_ps(x)}; }
// Flips the sign as a scalar minus does, zeros included.
inline F4 neg4(F4 a) { return {_mm_xor_ps(a.v, _mm_set1_ps(-0.0f))}; }
inline F4 select4(__m128 m, F4 yes, F4 no) { return {_mm_or_ps(_mm_and_ps(m, yes.v), _mm_andnot_ps(m, no.v))}; }

// Four doubles in one of the compiler's vectors: two pairs of SSE2
// operations in the plain build, one AVX operation each in the AVX2 one.
// The conversions are written lane by lane, which the compiler makes one
// instruction of in either build (its own vector conversion is taken apart
// for the plain build before the walks are made for AVX2).
typedef double Double4 __attribute__((vector_size(32)));
typedef float Float4 __attribute__((vector_size(16)));
typedef int Int4 __attribute__((vector_size(16)));
struct D4 {
  Double4 v;
};
inline D4 operator+(const D4& x, const D4& y) { return {x.v + y.v}; }
inline D4 operator-(const D4& x, const D4& y) { return {x.v - y.v}; }
inline D4 operator*(const D4& x, const D4& y) { return {x.v * y.v}; }
inline D4 operator/(const D4& x, const D4& y) { return {x.v / y.v}; }
inline D4 splatd(double x) { return {Double4{x, x, x, x}}; }
inline D4 widen(F4 f) {
  const Float4 v = Float4(f.v);
  return {Double4{double(v[0]), double(v[1]), double(v[2]), double(v[3])}};
}
inline F4 narrow(const D4& x) { return {__m128(Float4{float(x.v[0]), float(x.v[1]), float(x.v[2]), float(x.v[3])})}; }
// Flips the sign as a scalar minus does, zeros included.
inline D4 negd(const D4& x) { return {-x.v}; }
inline void stored(double* out, const D4& x) { std::memcpy(out, &x.v, sizeof x.v); }
// Lanes where x >= y (false for NaN), as four bits.
inline int geBits(const D4& x, const D4& y) {
  const Int4 m = __builtin_convertvector(x.v >= y.v, Int4);
  return _mm_movemask_ps(_mm_castsi128_ps(__m128i(m)));
}

struct V4 {
  F4 x, y, z;
};
inline V4 loadV(const float (*p)[4]) { return {load4(p[0]), load4(p[1]), load4(p[2])}; }
inline V4 operator+(const V4& a, const V4& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V4 operator-(const V4& a, const V4& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V4 cross4(const V4& a, const V4& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline F4 dot4(const V4& a, const V4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// ribbonHalfWidth(t, q, d) in lanes.
inline V4 halfWidth4(const V4& t, F4 q, const V4& d) {
  const V4 e = cross4(t, d);
  const F4 l2 = e.x * e.x + e.y * e.y + e.z * e.z;
  const __m128 scaled = _mm_and_ps(_mm_cmpgt_ps(q.v, _mm_setzero_ps()), _mm_cmpgt_ps(l2.v, _mm_setzero_ps()));
  const F4 k{_mm_sqrt_ps((q / l2).v)};
  return {select4(scaled, e.x * k, e.x), select4(scaled, e.y * k, e.y), select4(scaled, e.z * k, e.z)};
}

// What the ribbon test of four segments found, lane by lane; `pass` has a
// bit for each lane that meets its ribbon with the distance inside
// (lower, upper).
struct LaneHits {
  alignas(16) double num[4], den[4], t[4];
  alignas(16) float u[4], v[4], e0[3][4], e1[3][4];
  int pass;
};

// A ray as every leaf's ribbon tests take it, in lanes: made once a walk.
struct LaneRay {
  V4 d;
  D4 o[3], dir[3], lowerLanes;
  double lower;
  LaneRay(const double org[3], const Vector& v, double low)
      : d{splat4(v.x), splat4(v.y), splat4(v.z)}, o{splatd(org[0]), splatd(org[1]), splatd(org[2])},
        dir{splatd(double(v.x)), splatd(double(v.y)), splatd(double(v.z))}, lowerLanes(splatd(low)), lower(low) {}
};

// ribbonIntersect of testSegment for four segments.
__attribute__((always_inline)) inline void ribbonLanes(const LaneRay& ray, double upper, const V4& p0, const V4& p1,
                                                       const V4& s, const V4& t0, const V4& t1, F4 q0, F4 q1, int live,
                                                       LaneHits& out) {
  const V4& d = ray.d;
  const V4 e0 = halfWidth4(t0, q0, d), e1 = halfWidth4(t1, q1, d);
  const V4 w = cross4(d, s);
  const V4 n = cross4(s, w);
  const F4 den = dot4(d, n);
  const int flat = _mm_movemask_ps(_mm_cmpeq_ps(den.v, _mm_setzero_ps()));
  const D4 nx = widen(n.x), ny = widen(n.y), nz = widen(n.z), dd = widen(den);
  const D4 rx = ray.o[0] - widen(p0.x), ry = ray.o[1] - widen(p0.y), rz = ray.o[2] - widen(p0.z);
  const D4 num = negd(rx * nx + ry * ny + rz * nz);
  const D4 range = (num - ray.lowerLanes * dd) * (num - splatd(upper) * dd);
  const int beyond = geBits(range, splatd(0.0));
  int pass = live & ~flat & ~beyond;
  if (!pass) {
    out.pass = 0;
    return;
  }
  const D4 t = num / dd;
  const D4 h[3] = {ray.o[0] + ray.dir[0] * t, ray.o[1] + ray.dir[1] * t, ray.o[2] + ray.dir[2] * t};
  const auto rel = [&](const V4& p) {
    return V4{narrow(widen(p.x) - h[0]), narrow(widen(p.y) - h[1]), narrow(widen(p.z) - h[2])};
  };
  const V4 a = rel(p0 + e0), b = rel(p1 + e1), c = rel(p1 - e1), dq = rel(p0 - e0);
  const F4 sab = dot4(cross4(a, b), d);
  const F4 sbc = dot4(cross4(b, c), d);
  const F4 sca = dot4(cross4(c, a), d);
  const F4 scd = dot4(cross4(c, dq), d);
  const F4 sda = dot4(cross4(dq, a), d);
  const __m128 zero = _mm_setzero_ps();
  const __m128 first = _mm_and_ps(_mm_cmpgt_ps((sab * sbc).v, zero), _mm_cmpgt_ps((sbc * sca).v, zero));
  const __m128 second = _mm_and_ps(_mm_cmpgt_ps((neg4(sca) * scd).v, zero), _mm_cmpgt_ps((scd * sda).v, zero));
  pass &= _mm_movemask_ps(_mm_xor_ps(first, second));
  if (!pass) {
    out.pass = 0;
    return;
  }
  _mm_store_ps(out.e0[0], e0.x.v);
  _mm_store_ps(out.e0[1], e0.y.v);
  _mm_store_ps(out.e0[2], e0.z.v);
  _mm_store_ps(out.e1[0], e1.x.v);
  _mm_store_ps(out.e1[1], e1.y.v);
  _mm_store_ps(out.e1[2], e1.z.v);
  {
    // ribbonHitWithin in lanes. A lane here passed the corner tests, so its
    // knots are finite and its half-widths hold no NaN (either would make
    // the distance or a corner NaN, and fail them): no operand of minps and
    // maxps is NaN (a length may be infinite), so they are std::fmin and
    // std::fmax, and a zero's sign is lost to fabs and to the margin.
    const F4 r0{_mm_sqrt_ps(dot4(e0, e0).v)}, r1{_mm_sqrt_ps(dot4(e1, e1).v)};
    const __m128 sign = _mm_set1_ps(-0.0f);
    const F4 k0[3] = {p0.x, p0.y, p0.z}, k1[3] = {p1.x, p1.y, p1.z};
    for (int a = 0; a < 3; a++) {
      const F4 lo{_mm_min_ps((k0[a] - r0).v, (k1[a] - r1).v)}, hi{_mm_max_ps((k0[a] + r0).v, (k1[a] + r1).v)};
      const F4 big{_mm_max_ps(_mm_andnot_ps(sign, lo.v), _mm_andnot_ps(sign, hi.v))};
      const D4 margin = splatd(2.5e-6) * (widen(big) + splatd(1.0));
      pass &= geBits(h[a], widen(lo) - margin) & geBits(widen(hi) + margin, h[a]);
    }
  }
  out.pass = pass;
  if (!pass) return;
  const F4 sp = select4(_mm_cmplt_ps((sab * scd).v, zero), neg4(scd), scd);
  const F4 rp = select4(_mm_cmplt_ps((sbc * sda).v, zero), neg4(sda), sda);
  _mm_store_ps(out.u, ((sp / (sab + sp) - splat4(0.5f)) * splat4(2.0f)).v);
  _mm_store_ps(out.v, (rp / (sbc + rp)).v);
  stored(out.num, num);
  stored(out.den, dd);
  stored(out.t, t);
}

// The lanes of a leaf that are not the ray's ignored strand.
__attribute__((always_inline)) inline int liveLanes(const std::int32_t strand[4], int count, int baseId,
                                                    std::int64_t skip) {
  int live = (1 << count) - 1;
  // Strand indices are not negative: a ray that ignores no strand of this
  // tree (a camera ray's -1) has every lane live.
  if (skip < std::int64_t(baseId)) return live;
  for (int i = 0; i < count; i++)
    if (std::int64_t(baseId) + strand[i] == skip) live &= ~(1 << i);
  return live;
}

inline F4 quarterLength(const V4& t) { return splat4(0.25f) * dot4(t, t); }

// The lanes that met their ribbons, in the leaf's order, each against the
// nearest hit as it stands (as one segment after another is tested).
__attribute__((always_inline)) inline bool takeLaneHits(const LaneHits& h, double lower, double& best,
                                                        const std::int32_t strand[4], const std::int32_t* segment,
                                                        HairTreeHit& hit) {
  bool found = false;
  for (int i = 0; h.pass >> i; i++) {
    if (!(h.pass >> i & 1)) continue;
    if ((h.num[i] - lower * h.den[i]) * (h.num[i] - best * h.den[i]) >= 0.0) continue;
    hit.t = h.t[i];
    hit.u = h.u[i];
    hit.v = h.v[i];
    hit.e0 = Vector(h.e0[0][i], h.e0[1][i], h.e0[2][i]);
    hit.e1 = Vector(h.e1[0][i], h.e1[1][i], h.e1[2][i]);
    hit.strand = strand[i];
    hit.segment = segment[i];
    best = h.t[i];
    found = true;
  }
  return found;
}

// A static leaf's segments (segment: their indices in their strands)
// against one ray nearer than `best`, lowered on a hit.
template <class Leaf>
__attribute__((always_inline)) inline bool staticLeafHits(const Leaf& l, const std::int32_t* segment,
                                                          const LaneRay& ray, std::int64_t skip, int baseId,
                                                          double& best, HairTreeHit& hit) {
  const int live = liveLanes(l.strand, l.count, baseId, skip);
  if (!live) return false;
  const V4 p0 = loadV(l.p0), p1 = loadV(l.p1), t0 = loadV(l.t0), t1 = loadV(l.t1);
  LaneHits h;
  ribbonLanes(ray, best, p0, p1, p1 - p0, t0, t1, load4(l.q0), load4(l.q1), live, h);
  return takeLaneHits(h, ray.lower, best, l.strand, segment + l.first, hit);
}

#endif

}  // namespace

}  // namespace KUtils

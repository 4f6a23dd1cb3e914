#include "kmetaball/fields.h"

#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kmetaball/kernels.h"

namespace KMetaball {

#if defined(__SSE2__)
namespace {
// kernelValue on four values of s, each lane by the scalar form's
// operations in its order.
template <int Type>
inline __m128 kernelLanes(__m128 s) {
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 u = _mm_sub_ps(one, s);
  const __m128 uu = _mm_mul_ps(u, u);
  if constexpr (Type == 0) return uu;
  if constexpr (Type == 1) return _mm_mul_ps(uu, u);
  if constexpr (Type == 2) return _mm_mul_ps(uu, uu);
  if constexpr (Type == 3) return _mm_mul_ps(_mm_mul_ps(uu, uu), u);
  if constexpr (Type == 4 || Type == 5) {
    const __m128 rise = _mm_sub_ps(_mm_set1_ps(3.0f), _mm_mul_ps(_mm_set1_ps(2.0f), u));
    return _mm_mul_ps(Type == 4 ? uu : _mm_mul_ps(uu, uu), rise);
  }
  if constexpr (Type == 6) {
    const __m128 inner = _mm_add_ps(_mm_sub_ps(_mm_set1_ps(10.0f), _mm_mul_ps(_mm_set1_ps(15.0f), s)),
                                    _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(6.0f), s), s));
    return _mm_sub_ps(one, _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(s, s), s), inner));
  }
  if constexpr (Type == 7) {
    const __m128 a = _mm_sub_ps(one, _mm_mul_ps(_mm_set1_ps(2.4444444f), s));
    const __m128 b = _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(1.8888888f), s), s);
    const __m128 c = _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(_mm_set1_ps(0.44444445f), s), s), s);
    return _mm_sub_ps(_mm_add_ps(a, b), c);
  }
  return _mm_setzero_ps();
}

template <int Type>
float addNearLanes(float sum, const NearQuad* quads, int count, const KUtils::Vector& q, float h) {
  const __m128 qx = _mm_set1_ps(q.x), qy = _mm_set1_ps(q.y), qz = _mm_set1_ps(q.z), hv = _mm_set1_ps(h);
  const __m128 zero = _mm_setzero_ps(), negZero = _mm_set1_ps(-0.0f);
  for (const NearQuad* g = quads; g < quads + count; g++) {
    const __m128 x = _mm_load_ps(g->x), y = _mm_load_ps(g->y), z = _mm_load_ps(g->z), r = _mm_load_ps(g->r);
    const __m128 dx = _mm_sub_ps(x, qx), dy = _mm_sub_ps(y, qy), dz = _mm_sub_ps(z, qz);
    const __m128 d2 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)), _mm_mul_ps(dz, dz));
    const __m128 r2 = _mm_mul_ps(r, r);
    // Passed over: h outside the chord (a NaN end passes nothing over),
    // or the point not within the sphere (nor a NaN one).
    const __m128 skip = _mm_or_ps(_mm_cmplt_ps(hv, _mm_load_ps(g->from)), _mm_cmpgt_ps(hv, _mm_load_ps(g->to)));
    const __m128 keep = _mm_andnot_ps(skip, _mm_cmpgt_ps(r2, d2));
    const __m128 w = kernelLanes<Type>(_mm_div_ps(d2, r2));
    // A negative source subtracts its share.
    const __m128 positive = _mm_cmpgt_ps(r, zero);
    const __m128 share = _mm_or_ps(_mm_and_ps(positive, w), _mm_andnot_ps(positive, _mm_xor_ps(w, negZero)));
    alignas(16) float add[4];
    _mm_store_ps(add, _mm_or_ps(_mm_and_ps(keep, share), _mm_andnot_ps(keep, negZero)));
    sum += add[0];
    sum += add[1];
    sum += add[2];
    sum += add[3];
  }
  return sum;
}
}  // namespace
#endif

int packNearQuads(const NearParticle* particles, const NearChord* chords, int count, NearQuad* out) {
  const int quads = count > 0 ? (count + 3) / 4 : 0;
  for (int g = 0; g < quads; g++) {
    NearQuad& o = out[g];
    for (int k = 0; k < 4; k++) {
      const int i = 4 * g + k;
      const NearParticle p = i < count ? particles[i] : NearParticle{};
      const NearChord c = i < count ? chords[i] : NearChord{};
      o.x[k] = p.x;
      o.y[k] = p.y;
      o.z[k] = p.z;
      o.r[k] = p.r;
      o.from[k] = c.from;
      o.to[k] = c.to;
    }
  }
  return quads;
}

void FieldBase::addNearAt(const NearQuad* quads, int count, float h) {
#if defined(__SSE2__)
  switch (type) {
    case 0: value = addNearLanes<0>(value, quads, count, point, h); return;
    case 1: value = addNearLanes<1>(value, quads, count, point, h); return;
    case 2: value = addNearLanes<2>(value, quads, count, point, h); return;
    case 3: value = addNearLanes<3>(value, quads, count, point, h); return;
    case 4: value = addNearLanes<4>(value, quads, count, point, h); return;
    case 5: value = addNearLanes<5>(value, quads, count, point, h); return;
    case 6: value = addNearLanes<6>(value, quads, count, point, h); return;
    case 7: value = addNearLanes<7>(value, quads, count, point, h); return;
    default: break;
  }
#endif
  for (int g = 0; g < count; g++) {
    const NearQuad& q = quads[g];
    for (int k = 0; k < 4; k++) {
      if (h < q.from[k] || h > q.to[k]) continue;
      const NearParticle p{q.x[k], q.y[k], q.z[k], q.r[k]};
      addNear(&p, 1);
    }
  }
}

using KUtils::Color;
using KUtils::Vector;

namespace {

inline float dist2(const Vector& a, const Vector& b) {
  const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz;
}

inline Vector lerp(const Vector& start, const Vector& change, float t) {
  return Vector(start.x + t * change.x, start.y + t * change.y, start.z + t * change.z);
}

// The line's distance to each centre against the radius, in double from
// the single-precision values the visitor uses. A point the march places on
// the line is off it by a few units in the last place of its coordinates,
// and the visitor's distance is rounded too: the margin of 1e-5 of the sizes
// involved is many times both, so no particle that could reach a point of
// the line is dropped. A NaN anywhere keeps the particle.
// A kept particle's chord: a point of the sphere that the march places on
// the line at h is off the line's point at h by far less than the margin,
// so that point is within the margin-grown radius of the centre, and h
// within the half-width sqrt((lim² - q²) / |d|²) of the centre's
// projection. That half-width is the sphere's own by at least the margin
// over |d|, against which the roundings of the ends (to single precision,
// at most a few 1e-8 of |c| + |o| along the line) are nothing. A NaN stays
// a NaN.
// `at(k, c, r)` gives the k-th particle's centre and radius, `keep(j, k, c,
// r, from, to)` takes it as the j-th kept one, with its chord.
template <class CentreRadius, class Keep>
int keepNearLine(int count, const float o[3], const float d[3], CentreRadius at, Keep keep) {
  const double dx = d[0], dy = d[1], dz = d[2];
  const double dd = dx * dx + dy * dy + dz * dz;
  if (!(dd > 0.0) || !(dd < 1e300)) {
    constexpr double endless = std::numeric_limits<double>::infinity();
    for (int k = 0; k < count; k++) {
      Vector c;
      float r;
      at(k, c, r);
      keep(k, k, c, r, -endless, endless);
    }
    return count;
  }
  const double inv = 1.0 / dd;
  const double reach = std::fabs(o[0]) + std::fabs(o[1]) + std::fabs(o[2]);
  int kept = 0;
  // One particle's test, as above.
  auto test = [&](int k, const Vector& c, float r) {
    const double px = static_cast<double>(c.x) - o[0], py = static_cast<double>(c.y) - o[1],
                 pz = static_cast<double>(c.z) - o[2];
    const double s = (px * dx + py * dy + pz * dz) * inv;
    const double qx = px - s * dx, qy = py - s * dy, qz = pz - s * dz;
    const double q2 = qx * qx + qy * qy + qz * qz;
    const double ar = std::fabs(static_cast<double>(r));
    const double margin = 1e-5 * (ar + reach + std::fabs(c.x) + std::fabs(c.y) + std::fabs(c.z)) + 1e-30;
    const double lim = ar + margin;
    if (!(q2 >= lim * lim)) {
      const double w = std::sqrt((lim * lim - q2) * inv);
      keep(kept++, k, c, r, s - w, s + w);
    }
  };
  int k = 0;
#if defined(__SSE2__)
  // Four particles at a time, first in single precision, which only drops
  // particles, and only those the test above drops by far: there the sizes
  // S = |r| + |o|₁ + |c|₁ (which bound |c - o|) lie within 1e±15 and
  // |d|² within 1e±20, so nothing overflows or underflows to matter, and
  // the distance from the line is off the exact one by less than 1e-6 S
  // (a few roundings of 2^-24 of |c - o| each), the squares and the bound
  // by far less again. Dropped where the distance is at least |r| + 4e-5 S:
  // the exact distance is then beyond |r| + 1e-5 S + 1e-30, the test's
  // limit, by some 1e-5 S, far more than that test's own roundings. The
  // others (a NaN or an infinity anywhere among them) go to the test above,
  // in their order.
  const float fdx = d[0], fdy = d[1], fdz = d[2];
  const float fdd = fdx * fdx + fdy * fdy + fdz * fdz;
  if (fdd >= 1e-20f && fdd <= 1e20f) {
    const __m128 vdx = _mm_set1_ps(fdx), vdy = _mm_set1_ps(fdy), vdz = _mm_set1_ps(fdz);
    const __m128 vox = _mm_set1_ps(o[0]), voy = _mm_set1_ps(o[1]), voz = _mm_set1_ps(o[2]);
    const __m128 vinv = _mm_set1_ps(1.0f / fdd), vreach = _mm_set1_ps(static_cast<float>(reach));
    const __m128 wide = _mm_set1_ps(4e-5f), small = _mm_set1_ps(1e-15f), large = _mm_set1_ps(1e15f);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    // Particles k to k + 3, those past the last (lanes repeating the last
    // particle) not looked at.
    auto four = [&](int k, bool whole) __attribute__((always_inline)) {
      __m128 p[4];
      for (int j = 0; j < 4; j++) {
        const int i = whole || k + j < count ? k + j : count - 1;
        if constexpr (requires { at.lanes(k); }) {
          p[j] = at.lanes(i);
        } else {
          Vector c;
          float r;
          at(i, c, r);
          p[j] = _mm_set_ps(r, c.z, c.y, c.x);
        }
      }
      __m128 x = p[0], y = p[1], z = p[2], r = p[3];
      _MM_TRANSPOSE4_PS(x, y, z, r);
      const __m128 px = _mm_sub_ps(x, vox), py = _mm_sub_ps(y, voy), pz = _mm_sub_ps(z, voz);
      const __m128 sp =
          _mm_mul_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(px, vdx), _mm_mul_ps(py, vdy)), _mm_mul_ps(pz, vdz)), vinv);
      const __m128 qx = _mm_sub_ps(px, _mm_mul_ps(sp, vdx)), qy = _mm_sub_ps(py, _mm_mul_ps(sp, vdy)),
                   qz = _mm_sub_ps(pz, _mm_mul_ps(sp, vdz));
      const __m128 q2 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(qx, qx), _mm_mul_ps(qy, qy)), _mm_mul_ps(qz, qz));
      const __m128 ar = _mm_and_ps(r, magnitude);
      const __m128 sizes =
          _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_add_ps(ar, vreach), _mm_and_ps(x, magnitude)), _mm_and_ps(y, magnitude)),
                     _mm_and_ps(z, magnitude));
      const __m128 lim = _mm_add_ps(ar, _mm_mul_ps(wide, sizes));
      // Ordered comparisons: a NaN is no drop.
      const __m128 tame = _mm_and_ps(_mm_cmpgt_ps(sizes, small), _mm_cmplt_ps(sizes, large));
      const int dropped = _mm_movemask_ps(_mm_and_ps(tame, _mm_cmpge_ps(q2, _mm_mul_ps(lim, lim))));
      const int lanes = whole ? 15 : (1 << (count - k)) - 1;
      for (int near = ~dropped & lanes; near; near &= near - 1) {
        const int j = __builtin_ctz(static_cast<unsigned>(near));
        float v[4];
        _mm_storeu_ps(v, p[j]);
        test(k + j, Vector(v[0], v[1], v[2]), v[3]);
      }
    };
    for (; k + 3 < count; k += 4) four(k, true);
    if (k < count) {
      four(k, false);
      k = count;
    }
  }
#endif
  for (; k < count; k++) {
    Vector c;
    float r;
    at(k, c, r);
    test(k, c, r);
  }
  return kept;
}

auto keepIndex(const int* items, int* out) {
  return [items, out](int j, int k, const Vector&, float, double, double) { out[j] = items[k]; };
}

auto keepParticle(NearParticle* out, NearChord* chords) {
  return [out, chords](int j, int, const Vector& c, float r, double from, double to) {
    out[j] = NearParticle{c.x, c.y, c.z, r};
    if (chords) chords[j] = NearChord{static_cast<float>(from), static_cast<float>(to)};
  };
}

}  // namespace

int FieldBase::selectNearLine(const int* items, int count, const float*, const float*, double, int* out) const {
  for (int k = 0; k < count; k++) out[k] = items[k];
  return count;
}

int FieldValue::selectNearLine(const int* items, int count, const float origin[3], const float dir[3], double,
                               int* out) const {
  return keepNearLine(count, origin, dir, stillAt(items), keepIndex(items, out));
}

int FieldValue::selectNearParticles(const int* items, int count, const float origin[3], const float dir[3], double,
                                    NearParticle* out, NearChord* chords) const {
  return keepNearLine(count, origin, dir, stillAt(items), keepParticle(out, chords));
}

int FieldValueMoving::selectNearLine(const int* items, int count, const float origin[3], const float dir[3],
                                     double time, int* out) const {
  return keepNearLine(count, origin, dir, movingAt(items, static_cast<float>(time)), keepIndex(items, out));
}

int FieldValueMoving::selectNearParticles(const int* items, int count, const float origin[3], const float dir[3],
                                          double time, NearParticle* out, NearChord* chords) const {
  return keepNearLine(count, origin, dir, movingAt(items, static_cast<float>(time)), keepParticle(out, chords));
}

namespace {

// A leaf's rows as keepNearLine reads them; lanes(k) is the k-th
// particle's x, y, z, r in one quad, the same bits.
struct StillRows {
  const NearParticle* rows;
  void operator()(int k, Vector& c, float& r) const {
    c = Vector(rows[k].x, rows[k].y, rows[k].z);
    r = rows[k].r;
  }
#if defined(__SSE2__)
  __m128 lanes(int k) const { return _mm_loadu_ps(&rows[k].x); }
#endif
};

struct MovingRows {
  const NearParticle* rows;
  float t;
  // As the moving visitors interpolate them: start + t * change.
  void operator()(int k, Vector& c, float& r) const {
    const NearParticle& p = rows[2 * k];
    const NearParticle& dp = rows[2 * k + 1];
    c = lerp(Vector(p.x, p.y, p.z), Vector(dp.x, dp.y, dp.z), t);
    r = p.r + t * dp.r;
  }
#if defined(__SSE2__)
  __m128 lanes(int k) const {
    return _mm_add_ps(_mm_loadu_ps(&rows[2 * k].x), _mm_mul_ps(_mm_set1_ps(t), _mm_loadu_ps(&rows[2 * k + 1].x)));
  }
#endif
};

static_assert(sizeof(NearParticle) == 4 * sizeof(float), "a row is one quad");

}  // namespace

int selectNearRows(const NearParticle* rows, int count, const float origin[3], const float dir[3], NearParticle* out,
                   NearChord* chords) {
  return keepNearLine(count, origin, dir, StillRows{rows}, keepParticle(out, chords));
}

int selectNearMovingRows(const NearParticle* rows, int count, double time, const float origin[3], const float dir[3],
                         NearParticle* out, NearChord* chords) {
  return keepNearLine(count, origin, dir, MovingRows{rows, static_cast<float>(time)}, keepParticle(out, chords));
}

void FieldValue::accumulate(const int* items, int count, double) {
  for (int k = 0; k < count; k++) {
    const int i = items[k];
    const float r = rad[i];
    const float d2 = dist2(pos[i], point);
    const float r2 = r * r;
    if (!(r2 > d2)) continue;
    const float w = kernelValue(type, d2 / r2);
    if (r > 0.0f)
      value += w;
    else
      value -= w;
  }
}

void FieldValueMoving::accumulate(const int* items, int count, double time) {
  const float t = static_cast<float>(time);
  for (int k = 0; k < count; k++) {
    const int i = items[k];
    const float r = rad[i] + t * drad[i];
    const float d2 = dist2(lerp(pos[i], dpos[i], t), point);
    const float r2 = r * r;
    if (!(r2 > d2)) continue;
    const float w = kernelValue(type, d2 / r2);
    if (r > 0.0f)
      value += w;
    else
      value -= w;
  }
}

namespace {

// The particles from `from` to `count`; `centre(k)` and `radius(k)` give the
// k-th particle's.
template <class CentreOf, class RadiusOf>
inline void addGradientFrom(Vector& gradient, int type, const Vector& point, float scale, int from, int count,
                            CentreOf centre, RadiusOf radius) {
  for (int k = from; k < count; k++) {
    const float r = scale * radius(k);
    const Vector c = centre(k);
    const float d2 = dist2(c, point);
    const float r2 = r * r;
    if (!(r2 > d2)) continue;
    const float kd = kernelDerivative(type, d2 / r2);
    const Vector g = (point - c) * (-2.0f * kd);
    if (r > 0.0f)
      gradient += g;
    else
      gradient -= g;
  }
}

template <class CentreOf, class RadiusOf>
inline void addGradient(Vector& gradient, int type, const Vector& point, float scale, int count, CentreOf centre,
                        RadiusOf radius) {
  addGradientFrom(gradient, type, point, scale, 0, count, centre, radius);
}

// The same over a leaf's rows (StillRows or MovingRows): most of a leaf's
// particles do not reach the point, so the distance and radius are first
// measured four at a time, each lane the scalar code's operations in its
// order (the same bits, the same test), and only those within reach are
// summed, in their order, by the scalar code.
template <class Rows>
inline void addGradientRows(Vector& gradient, int type, const Vector& point, float scale, int count, Rows rows) {
  auto centre = [rows](int k) {
    Vector c;
    float r;
    rows(k, c, r);
    return c;
  };
  auto radius = [rows](int k) {
    Vector c;
    float r;
    rows(k, c, r);
    return r;
  };
  int k = 0;
#if defined(__SSE2__)
  const __m128 px = _mm_set1_ps(point.x), py = _mm_set1_ps(point.y), pz = _mm_set1_ps(point.z), vs = _mm_set1_ps(scale);
  for (; k + 3 < count; k += 4) {
    __m128 x = rows.lanes(k), y = rows.lanes(k + 1), z = rows.lanes(k + 2), r = rows.lanes(k + 3);
    _MM_TRANSPOSE4_PS(x, y, z, r);
    const __m128 dx = _mm_sub_ps(x, px), dy = _mm_sub_ps(y, py), dz = _mm_sub_ps(z, pz);
    const __m128 d2 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)), _mm_mul_ps(dz, dz));
    const __m128 rs = _mm_mul_ps(vs, r);
    for (int near = _mm_movemask_ps(_mm_cmpgt_ps(_mm_mul_ps(rs, rs), d2)); near; near &= near - 1) {
      const int j = k + __builtin_ctz(static_cast<unsigned>(near));
      addGradientFrom(gradient, type, point, scale, j, j + 1, centre, radius);
    }
  }
#endif
  addGradientFrom(gradient, type, point, scale, k, count, centre, radius);
}

}  // namespace

void FieldNormal::accumulate(const int* items, int count, double) {
  addGradient(
      gradient, type, point, radiusScale, count, [this, items](int k) { return pos[items[k]]; },
      [this, items](int k) { return rad[items[k]]; });
}

void FieldNormal::accumulateLeaf(const int* items, const NearParticle* rows, int count, double time) {
  if (!leafRows || !rows) {
    accumulate(items, count, time);
    return;
  }
  addGradientRows(gradient, type, point, radiusScale, count, StillRows{rows});
}

void FieldNormalMoving::accumulate(const int* items, int count, double time) {
  const float t = static_cast<float>(time);
  addGradient(
      gradient, type, point, radiusScale, count,
      [this, items, t](int k) { return lerp(pos[items[k]], dpos[items[k]], t); },
      [this, items, t](int k) { return rad[items[k]] + t * drad[items[k]]; });
}

void FieldNormalMoving::accumulateLeaf(const int* items, const NearParticle* rows, int count, double time) {
  if (!leafRows || !rows) {
    accumulate(items, count, time);
    return;
  }
  // A moving leaf's rows: each particle's start, then its change.
  addGradientRows(gradient, type, point, radiusScale, count, MovingRows{rows, static_cast<float>(time)});
}

void FieldColor::accumulate(const int* items, int count, double time) {
  const float t = static_cast<float>(time);
  for (int k = 0; k < count; k++) {
    const int i = items[k];
    const float r = rad[i] * radiusScale;
    if (r < 0.0f) continue;
    const Vector c = isMoving ? lerp(pos[i], dpos[i], t) : pos[i];
    const float d2 = dist2(c, point);
    const float r2 = r * r;
    if (!(d2 < r2)) continue;
    const float w = kernelValue(type, d2 / r2);
    const Color cc =
        isMoving ? Color(col[i].r + t * dcol[i].r, col[i].g + t * dcol[i].g, col[i].b + t * dcol[i].b) : col[i];
    weightSum += w;
    colorSum.r += w * cc.r;
    colorSum.g += w * cc.g;
    colorSum.b += w * cc.b;
  }
}

Color FieldColor::result() const {
  if (!(weightSum >= 1e-6f)) return Color(0.0f, 0.0f, 0.0f);
  return Color(colorSum.r / weightSum, colorSum.g / weightSum, colorSum.b / weightSum);
}

FieldVelocity::FieldVelocity(const Vector* positions, const Vector* positionChanges, const float* radii,
                             const float* radiusChanges, const Vector* velocities, const Vector* velocityChanges,
                             int moving, const Vector& p, const Vector& surfaceNormal, int kernel, float scale)
    : FieldBase(kernel, p), radiusScale(scale), isMoving(moving), normal(surfaceNormal), pos(positions),
      dpos(positionChanges), rad(radii), vel(velocities), dvel(velocityChanges) {
  (void)radiusChanges;
  present = moving ? (velocities && velocityChanges ? 1 : 0) : (velocities ? 1 : 0);
}

void FieldVelocity::accumulate(const int* items, int count, double time) {
  if (!present) return;
  const float t = static_cast<float>(time);
  for (int k = 0; k < count; k++) {
    const int i = items[k];
    const float r = rad[i] * radiusScale;
    const Vector c = isMoving ? lerp(pos[i], dpos[i], t) : pos[i];
    const Vector e = c - point;
    const float e2 = e.lengthSqr();
    const float r2 = r * r;
    if (!(r2 > e2)) continue;
    const float len = std::sqrt(e2);
    const Vector v = isMoving ? lerp(vel[i], dvel[i], t) : vel[i];
    // At the centre there is no direction towards it: the particle's motion
    // says nothing about the surface there.
    double a = 0.0;
    if (len > 0.0f) {
      const double inv = 1.0 / static_cast<double>(len);
      a = (e.x * inv) * v.x + (e.y * inv) * v.y + (e.z * inv) * v.z;
    }
    const float b = kernelDerivative(type, e2 / r2);
    if (r > 0.0f)
      speed += static_cast<float>(a * b);
    else
      speed -= static_cast<float>(a * b);
  }
}

}  // namespace KMetaball

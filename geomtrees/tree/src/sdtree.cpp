// The non-template parts of the triangle tree: clipping, the face test and
// the bound enlargement.
#include "kgeom/sdtree.h"

#include <cmath>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace KUtils {

void clipTriangleToPlane(const Vector& v0, const Vector& e1, const Vector& e2, int axis, float pos, Box& low,
                         Box& high) {
  low.init();
  high.init();
  const Vector v[3] = {v0, v0 + e1, v0 + e2};
  float d[3];
  for (int i = 0; i < 3; i++) {
    d[i] = v[i][axis] - pos;
    if (d[i] <= 0.0f) low.addPoint(v[i]);
    if (d[i] >= 0.0f) high.addPoint(v[i]);
  }
  for (int i = 0; i < 3; i++) {
    const int j = (i + 1) % 3;
    if (d[i] * d[j] < 0.0f) {
      const Vector e = v[j] - v[i];
      Vector q = v[i] + e * (-d[i] / e[axis]);
      q[axis] = pos;
      low.addPoint(q);
      high.addPoint(q);
    }
  }
}

bool intersectTreeFace(const Vector& p0, const Vector& e1, const Vector& e2, const double org[3], const Vector& dir,
                       double lo, double hi, double& t, float w[3]) {
  const double n[3] = {double(e1.y) * e2.z - double(e1.z) * e2.y, double(e1.z) * e2.x - double(e1.x) * e2.z,
                       double(e1.x) * e2.y - double(e1.y) * e2.x};
  const double d[3] = {dir.x, dir.y, dir.z};
  const double dn = n[0] * d[0] + n[1] * d[1] + n[2] * d[2];
  const double q[3] = {p0.x - org[0], p0.y - org[1], p0.z - org[2]};
  const double dist = n[0] * q[0] + n[1] * q[1] + n[2] * q[2];
  // The crossing lies inside (lo, hi) when the two ends are on opposite
  // sides of the plane. Their signs are compared, not their product: for
  // small faces the product (or each end rounded to float) underflows to 0
  // and the face could never be met.
  const double below = dist - lo * dn, above = dist - hi * dn;
  if (!((below < 0.0 && above > 0.0) || (below > 0.0 && above < 0.0))) return false;
  const double th = dist / dn;
  const double r[3] = {q[0] - d[0] * th, q[1] - d[1] * th, q[2] - d[2] * th};
  const double c[3] = {r[1] * d[2] - r[2] * d[1], r[2] * d[0] - r[0] * d[2], r[0] * d[1] - r[1] * d[0]};
  const double beta = (double(e2.x) * c[0] + double(e2.y) * c[1] + double(e2.z) * c[2]) / dn;
  if (!(beta * beta <= beta)) return false;
  const double gamma = -(double(e1.x) * c[0] + double(e1.y) * c[1] + double(e1.z) * c[2]) / dn;
  if (!((gamma - 1.0 + beta) * gamma <= 0.0)) return false;
  t = th;
  w[0] = float(1.0 - beta - gamma);
  w[1] = float(beta);
  w[2] = float(gamma);
  return true;
}

void sdBuildBounds(const SDFaceBuildData* rec, std::int64_t count, Box& u) {
#if defined(__x86_64__) || defined(__i386__)
  // Lanes 0-2 of the first load are the low corner, lanes 1-3 of the second
  // the high one; min and max pick as the box's own "if (b < m) m = b".
  __m128 lo = _mm_setr_ps(u.pmin.x, u.pmin.y, u.pmin.z, 0.0f);
  __m128 hi = _mm_setr_ps(0.0f, u.pmax.x, u.pmax.y, u.pmax.z);
  for (std::int64_t i = 0; i < count; i++) {
    lo = _mm_min_ps(_mm_loadu_ps(&rec[i].lo.x), lo);
    hi = _mm_max_ps(_mm_loadu_ps(&rec[i].lo.z), hi);
  }
  alignas(16) float l[4], h[4];
  _mm_store_ps(l, lo);
  _mm_store_ps(h, hi);
  u.pmin = Vector(l[0], l[1], l[2]);
  u.pmax = Vector(h[1], h[2], h[3]);
#else
  for (std::int64_t i = 0; i < count; i++) u += Box(rec[i].lo, rec[i].hi);
#endif
}

void sdNearestBound(const SDFaceBuildData* rec, std::int64_t count, int a, float mid, float& nearest, float& gap) {
  // The bound nearest the middle, the first in the list's order (each
  // record's low bound before its high one) among equally near ones: four
  // lanes each keep the first nearest of their records, and the lanes are
  // then compared by gap and, at equal gaps, by place.
  float best = 1e18f, bestGap = std::fabs(best - mid);
  std::int64_t bestAt = -1;
  std::int64_t i = 0;
#if defined(__x86_64__) || defined(__i386__)
  const __m128 sign = _mm_set1_ps(-0.0f), m = _mm_set1_ps(mid);
  if (count >= 4) {
    __m128 value = _mm_set1_ps(best), gap = _mm_set1_ps(bestGap);
    // The record and which bound, as 2 * record + (1 for the high one).
    __m128i at = _mm_set1_epi32(-1);
    const __m128i step = _mm_setr_epi32(0, 2, 4, 6);
    for (; i + 4 <= count && i < (std::int64_t(1) << 29); i += 4) {
      const __m128 lo = _mm_setr_ps(rec[i].lo[a], rec[i + 1].lo[a], rec[i + 2].lo[a], rec[i + 3].lo[a]);
      const __m128 hi = _mm_setr_ps(rec[i].hi[a], rec[i + 1].hi[a], rec[i + 2].hi[a], rec[i + 3].hi[a]);
      const __m128i here = _mm_add_epi32(_mm_set1_epi32(int(2 * i)), step);
      const __m128 gapLo = _mm_andnot_ps(sign, _mm_sub_ps(lo, m));
      const __m128 takeLo = _mm_cmplt_ps(gapLo, gap);
      value = _mm_or_ps(_mm_and_ps(takeLo, lo), _mm_andnot_ps(takeLo, value));
      gap = _mm_or_ps(_mm_and_ps(takeLo, gapLo), _mm_andnot_ps(takeLo, gap));
      at = _mm_or_si128(_mm_and_si128(_mm_castps_si128(takeLo), here), _mm_andnot_si128(_mm_castps_si128(takeLo), at));
      const __m128 gapHi = _mm_andnot_ps(sign, _mm_sub_ps(hi, m));
      const __m128 takeHi = _mm_cmplt_ps(gapHi, gap);
      value = _mm_or_ps(_mm_and_ps(takeHi, hi), _mm_andnot_ps(takeHi, value));
      gap = _mm_or_ps(_mm_and_ps(takeHi, gapHi), _mm_andnot_ps(takeHi, gap));
      const __m128i hereHi = _mm_add_epi32(here, _mm_set1_epi32(1));
      at =
          _mm_or_si128(_mm_and_si128(_mm_castps_si128(takeHi), hereHi), _mm_andnot_si128(_mm_castps_si128(takeHi), at));
    }
    alignas(16) float v[4], g[4];
    alignas(16) std::int32_t w[4];
    _mm_store_ps(v, value);
    _mm_store_ps(g, gap);
    _mm_store_si128(reinterpret_cast<__m128i*>(w), at);
    for (int k = 0; k < 4; k++)
      if (g[k] < bestGap || (g[k] == bestGap && w[k] < bestAt)) best = v[k], bestGap = g[k], bestAt = w[k];
  }
#endif
  for (; i < count; i++) {
    const float lo = rec[i].lo[a], hi = rec[i].hi[a];
    const float gapLo = std::fabs(lo - mid);
    if (gapLo < bestGap) best = lo, bestGap = gapLo;
    const float gapHi = std::fabs(hi - mid);
    if (gapHi < bestGap) best = hi, bestGap = gapHi;
  }
  nearest = best;
  gap = bestGap;
}

void sdPlaneCounts(const SDFaceBuildData* rec, std::int64_t count, int a, const float planes[2], std::int64_t nL[2],
                   std::int64_t nH[2]) {
  std::int64_t low[2] = {0, 0}, high[2] = {0, 0};
  std::int64_t i = 0;
#if defined(__x86_64__) || defined(__i386__)
  const __m128 p0 = _mm_set1_ps(planes[0]), p1 = _mm_set1_ps(planes[1]);
  while (i + 4 <= count) {
    // Lane sums of at most 2^28 records each before they are added up.
    __m128i l0 = _mm_setzero_si128(), l1 = l0, h0 = l0, h1 = l0;
    const std::int64_t end = count - i > (std::int64_t(1) << 30) ? i + (std::int64_t(1) << 30) : count;
    for (; i + 4 <= end; i += 4) {
      const __m128 lo = _mm_setr_ps(rec[i].lo[a], rec[i + 1].lo[a], rec[i + 2].lo[a], rec[i + 3].lo[a]);
      const __m128 hi = _mm_setr_ps(rec[i].hi[a], rec[i + 1].hi[a], rec[i + 2].hi[a], rec[i + 3].hi[a]);
      // hi <= p, or lo < p < hi; and hi > p. A true lane is -1.
      const __m128 in0 = _mm_or_ps(_mm_cmple_ps(hi, p0), _mm_and_ps(_mm_cmplt_ps(lo, p0), _mm_cmplt_ps(p0, hi)));
      const __m128 in1 = _mm_or_ps(_mm_cmple_ps(hi, p1), _mm_and_ps(_mm_cmplt_ps(lo, p1), _mm_cmplt_ps(p1, hi)));
      l0 = _mm_sub_epi32(l0, _mm_castps_si128(in0));
      l1 = _mm_sub_epi32(l1, _mm_castps_si128(in1));
      h0 = _mm_sub_epi32(h0, _mm_castps_si128(_mm_cmpgt_ps(hi, p0)));
      h1 = _mm_sub_epi32(h1, _mm_castps_si128(_mm_cmpgt_ps(hi, p1)));
    }
    alignas(16) std::int32_t s[4][4];
    _mm_store_si128(reinterpret_cast<__m128i*>(s[0]), l0);
    _mm_store_si128(reinterpret_cast<__m128i*>(s[1]), l1);
    _mm_store_si128(reinterpret_cast<__m128i*>(s[2]), h0);
    _mm_store_si128(reinterpret_cast<__m128i*>(s[3]), h1);
    for (int k = 0; k < 4; k++) {
      low[0] += std::uint32_t(s[0][k]);
      low[1] += std::uint32_t(s[1][k]);
      high[0] += std::uint32_t(s[2][k]);
      high[1] += std::uint32_t(s[3][k]);
    }
  }
#endif
  for (; i < count; i++) {
    const float lo = rec[i].lo[a], hi = rec[i].hi[a];
    for (int k = 0; k < 2; k++) {
      const float p = planes[k];
      low[k] += std::int64_t((hi <= p) | ((lo < p) & (p < hi)));
      high[k] += std::int64_t(hi > p);
    }
  }
  for (int k = 0; k < 2; k++) {
    nL[k] = low[k];
    nH[k] = high[k];
  }
}

void sdSplitCandidates(const SDFaceBuildData* rec, std::int64_t count, int a, float mid, float& nearest,
                       std::int64_t nL[2], std::int64_t nH[2]) {
  float gap;
  sdNearestBound(rec, count, a, mid, nearest, gap);
  const float planes[2] = {mid, nearest};
  sdPlaneCounts(rec, count, a, planes, nL, nH);
}

float growTreeBound(float x, float sign) {
  int e = 0;
  std::frexp(x, &e);
  return x + sign * std::ldexp(1.0f, e - 13);
}

bool finiteCorners(const Vector& v0, const Vector& v1, const Vector& v2) {
  for (int a = 0; a < 3; a++)
    if (!std::isfinite(v0[a]) || !std::isfinite(v1[a]) || !std::isfinite(v2[a])) return false;
  return true;
}

}  // namespace KUtils

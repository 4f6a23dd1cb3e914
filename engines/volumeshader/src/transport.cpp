// The transport kernels of the self-illumination job: line, edge and
// quadrant marches, specialised per direction, side or quadrant and mode,
// the table that the sampler picks them from, and the sampler itself.
#include <cmath>
#include <cstdlib>

#include "volumeshader/prepass.h"

namespace {

// March axis w, cross axes u < v and the step along w of direction d
// (-x, -y, -z, +x, +y, +z).
template <int D>
struct Axes {
  // Direction 4, for example, gives W = 1, U = 0, V = 2 and S = 1.
  static constexpr int W = D % 3;
  static constexpr int U = W == 0 ? 1 : 0;
  static constexpr int V = W == 2 ? 1 : 2;
  static constexpr int S = D < 3 ? -1 : 1;
};

inline int sgn(int v) { return (v > 0) - (v < 0); }

}  // namespace

// Both bounds of the job's box are inclusive.
#define KALO_IN(axis, value) ((value) >= lower[axis] && (value) <= upper[axis])

// Marches one line of cells away from the source, starting at cell q, whose offset from the source
// is o. Values come from lines nearer the source, so those must still be in the cache. Returns the
// 1-based number of the last significant cell, or 0, and records in faceFill how many cells from
// the start a later cleanup has to reset.
template <int D, bool Table>
int MTCalcSelfIllumMap::walkLine(const KUtils::Color& c, float csum, float* cache, int* faceReach, int* faceFill,
                                 const int q[3], const int o[3]) {
  using A = Axes<D>;
  constexpr int W = A::W, U = A::U, V = A::V, S = A::S;
  const long long face = (long long)size[U] * q[V] + q[U];
  // The reach handed over by neighbouring lines. Dim cells up to this count do not end the line:
  // with m = 5 the first five may be dim, and a dim sixth ends it.
  const int m = faceReach[face];
  int& fill = faceFill[face];
  if (!KALO_IN(W, q[W])) {
    fill = 0;
    return 0;
  }
  const int du = o[U], dv = o[V];
  const int adu = std::abs(du), adv = std::abs(dv);
  int l = std::abs(o[W]);
  unsigned stopBit = 0;
  if (du != 0 && dv != 0) stopBit = du > 0 ? (dv > 0 ? 0x1000u : 0x4000u) : (dv > 0 ? 0x2000u : 0x8000u);
  const float cross2 = float(du) * float(du) + float(dv) * float(dv);
  // Cache offsets to the lines one cell nearer the source in U and V. With a zero offset on an
  // axis the neighbour is the line itself, and its weight is 0.
  const long long offU = -(long long)sgn(du) * size[W];
  const long long offV = -(long long)sgn(dv) * size[U] * size[W];
  // The cache keeps the cells of a line next to each other, unlike the grid index gi, which
  // follows strides. With sizes 4, 5, 6 and W = 2, cell (1, 2, 3) is on face 9 and at cache
  // position 57.
  long long ci = face * size[W] + q[W];
  long long gi = (long long)q[0] * strides[0] + (long long)q[1] * strides[1] + (long long)q[2] * strides[2];
  constexpr long long cstep = S;
  const long long gstep = (long long)S * strides[W];
  const unsigned short* runs = emptyRuns ? emptyRuns[D].data : nullptr;
  int pw = q[W];
  const float thresholdPerColour = threshold / csum;
  int reach = 0, i = 0;

  // Interpolation from the four cells one step back; false when none of
  // them holds a value (table mode), which ends the line.
  auto interpolate = [&](float& value) -> bool {
    const float fl = float(l);
    // Weights for the point where the ray from the source crosses the previous slice. They add up
    // to l squared: l = 4, adu = 1, adv = 2 gives 6, 2, 6 and 2, together 16. They stay
    // non-negative only while adu and adv do not exceed l.
    const float w0 = (fl - float(adu)) * (fl - float(adv)), wu = float(adu) * (fl - float(adv)),
                wv = (fl - float(adu)) * float(adv), wuv = float(adu) * float(adv);
    const long long back = ci - cstep;
    const float s0 = cache[back], su = cache[back + offU], sv = cache[back + offV], suv = cache[back + offU + offV];
    if (Table) {
      // Here -1 marks a cell without a value, so such cells are skipped and the rest reweighted.
      // In the other mode an unset cell holds 0 and simply adds nothing.
      float sum = 0, wsum = 0;
      if (s0 != -1.0f) sum += w0 * s0, wsum += w0;
      if (su != -1.0f) sum += wu * su, wsum += wu;
      if (sv != -1.0f) sum += wv * sv, wsum += wv;
      if (suv != -1.0f) sum += wuv * suv, wsum += wuv;
      if (!(wsum > 0.0f)) return false;
      value = sum / wsum;
    } else {
      value = (w0 * s0 + wu * su + wv * sv + wuv * suv) / (fl * fl);
    }
    return true;
  };
  auto falloffAt = [&](float d2) -> float {
    if (falloff == 1) return std::sqrt(d2);
    if (falloff == 2) return d2;
    return 1.0f;
  };
  auto advance = [&]() {
    ci += cstep;
    gi += gstep;
    pw += S;
    l++;
  };

  while (KALO_IN(W, pw)) {
    const unsigned r = runs ? (runs[gi] & 0xFFFu) : 0u;
    if (r != 0) {
      // Cells of a run are passed without attenuation and without a deposit; their values are
      // still worked out because later lines interpolate from them.
      for (unsigned k = 0; k < r; k++) {
        // A run never leaves the grid; a damaged map must not make it.
        if (pw < 0 || pw >= size[W]) {
          fill = i;
          return reach;
        }
        i++;
        float value;
        if (!interpolate(value)) {
          fill = i - 1;
          return reach;
        }
        const float d2 = float(l) * float(l) + cross2;
        const float F = falloffAt(d2);
        bool significant;
        if (Table) {
          cache[ci] = value;
          const float K = value * tableScale;
          // Keeps the table index kk at 99 or below; NaN fails the comparison too. The cell is
          // already cached, so fill has to count it.
          if (!(K < 100.0f)) {
            fill = i;
            return reach;
          }
          const int kk = int(K);
          const float I = colorSum(stepTable[kk]) + (K - float(kk)) * colorSum(stepDiff[kk]);
          significant = F * thresholdPerColour < I;
        } else {
          significant = F * thresholdPerColour < value;
        }
        if (significant) {
          reach = i;
        } else if (i > m) {
          fill = i;
          return reach;
        }
        // The bit chosen for this line's diagonal quadrant ends it here. Lines with a zero offset
        // in U or V have no such bit and go on.
        if (stopBit && (runs[gi] & stopBit)) {
          fill = i;
          return reach;
        }
        if (!Table) cache[ci] = value;
        advance();
      }
    } else {
      i++;
      float value;
      if (!interpolate(value)) {
        fill = i - 1;
        return reach;
      }
      const float d2 = float(l) * float(l) + cross2;
      const float g = logTransp[gi];
      if (g != 0.0f) {
        // The ray covers sqrt(d2) / l for one slice along W, so slanted lines lose more per cell.
        // At l = 2 with cross offsets 2 and 1 the distance is 3 and the exponent 1.5 times g.
        const float t = std::exp(g * std::sqrt(d2) / float(l));
        if (Table)
          value += 1.0f - t;
        else
          value *= t;
      }
      // Cached before falloff and share are applied, since later cells must carry on from the bare
      // value.
      cache[ci] = value;
      const float F = falloffAt(d2);
      // Where a cross offset equals l, the cell also lies on the border of the march along that
      // other axis, so its light is split. Offset (3, 1, 0) has share 1, (3, 3, 1) share 2 and (3,
      // 3, 3) share 3.
      const float share = 1.0f + (adu == l ? 1.0f : 0.0f) + (adv == l ? 1.0f : 0.0f);
      KUtils::Color light;
      bool significant;
      if (Table) {
        const float K = value * tableScale;
        if (!(K < 100.0f)) {
          fill = i;
          return reach;
        }
        const int kk = int(K);
        const float f = K - float(kk);
        const float inv = 1.0f / (F * share);
        light = KUtils::Color((stepTable[kk].r + f * stepDiff[kk].r) * inv * c.r,
                              (stepTable[kk].g + f * stepDiff[kk].g) * inv * c.g,
                              (stepTable[kk].b + f * stepDiff[kk].b) * inv * c.b);
        significant = light.r + light.g + light.b > threshold;
      } else {
        const float Wt = value / (F * share);
        significant = Wt > thresholdPerColour;
        light = KUtils::Color(c.r * Wt, c.g * Wt, c.b * Wt);
      }
      if (significant) {
        const int cx = W == 0 ? pw : q[0];
        deposit(gi, cx, light);
        reach = i;
      } else if (i > m) {
        fill = i;
        return reach;
      }
      advance();
    }
  }
  fill = i;
  return reach;
}

// Walks the lines of one border of a direction's pyramid, each starting one cell further along
// both W and the side's axis. Sides 0 to 3 are +U, -U, +V and -V. Returns the number of lines
// walked, which walkQuadrant needs for its cleanup.
template <int D, int Side>
int MTCalcSelfIllumMap::walkEdgeRow(const KUtils::Color& c, float csum, float* cache, int* faceReach, int* faceFill,
                                    const int q0[3], const int o0[3]) {
  using A = Axes<D>;
  constexpr int W = A::W, U = A::U, V = A::V, S = A::S;
  constexpr int Ax = Side < 2 ? U : V;
  constexpr int B = Side < 2 ? V : U;
  constexpr int sigma = (Side % 2 == 0) ? 1 : -1;
  auto face = [&](const int p[3]) { return (long long)size[U] * p[V] + p[U]; };
  auto raise = [&](const int p[3], int r) {
    int& e = faceReach[face(p)];
    if (e < r) e = r;
  };
  int q[3] = {q0[0], q0[1], q0[2]}, o[3] = {o0[0], o0[1], o0[2]};
  int lines = 0;
  for (;;) {
    lines++;
    const int e = scattering ? walkLine<D, true>(c, csum, cache, faceReach, faceFill, q, o)
                             : walkLine<D, false>(c, csum, cache, faceReach, faceFill, q, o);
    // A line without a significant cell ends the row only if no line further out has been handed a
    // reach.
    if (e == 0) {
      bool more = false;
      int t[3] = {q[0], q[1], q[2]};
      for (; KALO_IN(Ax, t[Ax]); t[Ax] += sigma)
        if (faceReach[face(t)] > 0) {
          more = true;
          break;
        }
      if (!more) return lines;
    }
    int n[3] = {q[0], q[1], q[2]};
    n[W] += S;
    n[Ax] += sigma;
    if (!KALO_IN(W, n[W]) || !KALO_IN(Ax, n[Ax])) return lines;
    // The reach goes to the next line and to its neighbours away from the source, on both sides
    // when the row lies on the source's own plane. As the next line starts one cell later, the
    // same count takes it one cell deeper: 4 cells from 10 end at 13, 4 from 11 at 14.
    if (o[B] != 0) {
      const int sb = sgn(o[B]);
      if (KALO_IN(B, q[B] + sb)) {
        int t[3] = {n[0], n[1], n[2]};
        t[B] += sb;
        raise(t, e);
      }
    } else {
      if (q[B] < upper[B]) {
        int t[3] = {n[0], n[1], n[2]};
        t[B] += 1;
        raise(t, e);
      }
      if (q[B] > lower[B]) {
        int t[3] = {n[0], n[1], n[2]};
        t[B] -= 1;
        raise(t, e);
      }
    }
    raise(n, e);
    for (int a = 0; a < 3; a++) q[a] = n[a];
    o[W] += S;
    o[Ax] += sigma;
  }
}

// Fills one quadrant level by level: the corner line, its row along U, its row along V, then the
// next corner by recursion. Quadrants 0 to 3 are (+U, +V), (+U, -V), (-U, +V) and (-U, -V). Table
// has to equal scattering, because the side lines choose their mode from scattering while the
// corner line and the sentinel follow Table.
template <int D, int Quadrant, bool Table>
int MTCalcSelfIllumMap::walkQuadrant(const KUtils::Color& c, float csum, float* cache, int* faceReach, int* faceFill,
                                     const int q[3], const int o[3]) {
  using A = Axes<D>;
  constexpr int W = A::W, U = A::U, V = A::V, S = A::S;
  constexpr int su = (Quadrant == 0 || Quadrant == 1) ? 1 : -1;
  constexpr int sv = (Quadrant == 0 || Quadrant == 2) ? 1 : -1;
  constexpr int edgeU = su > 0 ? 0 : 1, edgeV = sv > 0 ? 2 : 3;
  constexpr float sentinel = Table ? -1.0f : 0.0f;
  auto face = [&](const int p[3]) { return (long long)size[U] * p[V] + p[U]; };
  auto raise = [&](const int p[3], int r) {
    int& e = faceReach[face(p)];
    if (e < r) e = r;
  };
  auto anyReach = [&](const int p[3], int axis, int step) {
    int t[3] = {p[0], p[1], p[2]};
    for (; KALO_IN(axis, t[axis]); t[axis] += step)
      if (faceReach[face(t)] > 0) return true;
    return false;
  };
  auto line = [&](const int p[3], const int off[3]) {
    return scattering ? walkLine<D, true>(c, csum, cache, faceReach, faceFill, p, off)
                      : walkLine<D, false>(c, csum, cache, faceReach, faceFill, p, off);
  };

  const int g = walkLine<D, Table>(c, csum, cache, faceReach, faceFill, q, o);
  const bool moreU = anyReach(q, U, su), moreV = anyReach(q, V, sv);
  int nU = 0, nV = 0;
  if (KALO_IN(W, q[W] + S)) {
    // One side: its first line, then the edge march of that side.
    auto side = [&](auto axisTag, int sigma, bool more, int& count) {
      constexpr int Ax = decltype(axisTag)::value;
      constexpr int B = Ax == U ? V : U;
      constexpr int edge = Ax == U ? edgeU : edgeV;
      int qa[3] = {q[0], q[1], q[2]}, oa[3] = {o[0], o[1], o[2]};
      qa[W] += S, oa[W] += S;
      qa[Ax] += sigma, oa[Ax] += sigma;
      if (!more || !KALO_IN(Ax, qa[Ax])) return;
      raise(qa, g);
      const int ra = line(qa, oa);
      // Counts the first side line before the early returns below, so that the cleanup includes it
      // even when no further line follows.
      count = 1;
      if (!(ra > 0 || anyReach(qa, Ax, sigma))) return;
      int q2[3] = {qa[0], qa[1], qa[2]}, o2[3] = {oa[0], oa[1], oa[2]};
      q2[W] += S, o2[W] += S;
      q2[Ax] += sigma, o2[Ax] += sigma;
      if (!KALO_IN(W, q2[W]) || !KALO_IN(Ax, q2[Ax])) return;
      const int sb = sgn(oa[B]);
      if (sb != 0) {
        if (KALO_IN(B, qa[B] + sb)) {
          int t[3] = {q2[0], q2[1], q2[2]};
          t[B] += sb;
          raise(t, ra);
        }
      } else {
        if (qa[B] < upper[B]) {
          int t[3] = {q2[0], q2[1], q2[2]};
          t[B] += 1;
          raise(t, ra);
        }
        if (qa[B] > lower[B]) {
          int t[3] = {q2[0], q2[1], q2[2]};
          t[B] -= 1;
          raise(t, ra);
        }
      }
      raise(q2, ra);
      count = 1 + walkEdgeRow<D, edge>(c, csum, cache, faceReach, faceFill, q2, o2);
    };
    side(std::integral_constant<int, U>(), su, moreU, nU);
    side(std::integral_constant<int, V>(), sv, moreV, nV);
    // The next level moves one cell along all three axes, so the box bounds the depth of the
    // recursion. It must run before the cleanup, as its lines interpolate from this level's cells.
    if ((moreU || moreV || faceReach[face(q)] > 0) && KALO_IN(U, q[U] + su) && KALO_IN(V, q[V] + sv)) {
      int qd[3] = {q[0], q[1], q[2]}, od[3] = {o[0], o[1], o[2]};
      qd[W] += S, od[W] += S;
      qd[U] += su, od[U] += su;
      qd[V] += sv, od[V] += sv;
      raise(qd, g);
      walkQuadrant<D, Quadrant, Table>(c, csum, cache, faceReach, faceFill, qd, od);
    }
  }
  // The lines of this level's row and column, back to the clean state.
  auto clean = [&](int axis, int sigma, int n) {
    // Line k starts k cells further along W, just as it was walked. The corner line, k = 0, comes
    // up in both calls; the second finds its fill at 0 and rewrites no cache cell.
    for (int k = 0; k <= n; k++) {
      int p[3] = {q[0], q[1], q[2]};
      p[axis] += sigma * k;
      p[W] += S * k;
      const long long f = face(p);
      const int count = faceFill[f];
      long long ci = f * size[W] + p[W];
      for (int e = 0; e < count; e++, ci += S) cache[ci] = sentinel;
      faceFill[f] = 0;
      faceReach[f] = 0;
    }
  };
  clean(U, su, nU);
  clean(V, sv, nV);
  // The value carries nothing; the int is there for the signature shared by the kernels in the
  // table.
  return 0;
}

#undef KALO_IN

// --- The kernel table ----------------------------------------------------------

int selfIllumLineEntry(int d, bool table) { return 2 * (5 - d) + (table ? 0 : 1); }
// Edge kernels take entries 12 to 35: direction 3, side 2 is entry 22. They have no table variant,
// since walkEdgeRow reads scattering at run time.
int selfIllumEdgeEntry(int d, int side) { return 12 + 4 * (5 - d) + side; }
// Table mode takes entries 36 to 59 and the other mode 60 to 83, so direction 0, quadrant 3
// without the table is the last of the 84.
int selfIllumQuadrantEntry(int d, int quadrant, bool table) { return (table ? 36 : 60) + 4 * (5 - d) + quadrant; }

namespace {

using M = MTCalcSelfIllumMap;

#define KALO_LINES(d) &M::walkLine<d, true>, &M::walkLine<d, false>
#define KALO_EDGES(d) &M::walkEdgeRow<d, 0>, &M::walkEdgeRow<d, 1>, &M::walkEdgeRow<d, 2>, &M::walkEdgeRow<d, 3>
#define KALO_QUADS(d, t) \
  &M::walkQuadrant<d, 0, t>, &M::walkQuadrant<d, 1, t>, &M::walkQuadrant<d, 2, t>, &M::walkQuadrant<d, 3, t>

}  // namespace

// The order must match the three entry functions: directions descend from 5 to 0 within each
// block, and line kernels alternate table and non-table.
const SelfIllumKernel selfIllumKernels[84] = {
    KALO_LINES(5),        KALO_LINES(4),        KALO_LINES(3),        KALO_LINES(2),        KALO_LINES(1),
    KALO_LINES(0),        KALO_EDGES(5),        KALO_EDGES(4),        KALO_EDGES(3),        KALO_EDGES(2),
    KALO_EDGES(1),        KALO_EDGES(0),        KALO_QUADS(5, true),  KALO_QUADS(4, true),  KALO_QUADS(3, true),
    KALO_QUADS(2, true),  KALO_QUADS(1, true),  KALO_QUADS(0, true),  KALO_QUADS(5, false), KALO_QUADS(4, false),
    KALO_QUADS(3, false), KALO_QUADS(2, false), KALO_QUADS(1, false), KALO_QUADS(0, false),
};

#undef KALO_LINES
#undef KALO_EDGES
#undef KALO_QUADS

// --- The sampler -----------------------------------------------------------------

void sampleSelfIllumCell(MTCalcSelfIllumMap& job, float* cache, iArray<int, unsigned long long, 1>* faceReach,
                         iArray<int, unsigned long long, 1>* faceFill, const KUtils::Color& c, const IntPoint& P,
                         unsigned directions) {
  // Spreads the light c of cell P in each requested direction: the axis line first, then the four
  // edge rows, then the four quadrants. That order is needed because each stage interpolates from
  // cells cached by the one before.
  const float csum = c.r + c.g + c.b;
  const bool table = job.scattering;
  const float sentinel = table ? -1.0f : 0.0f;
  const int* lo = job.lower;
  const int* hi = job.upper;
  auto in = [&](int axis, int v) { return v >= lo[axis] && v <= hi[axis]; };
  const long long gp =
      (long long)P.v[0] * job.strides[0] + (long long)P.v[1] * job.strides[1] + (long long)P.v[2] * job.strides[2];
  const float g = job.logTransp[gp];
  for (int d = 0; d < 6; d++) {
    if (!((directions >> d) & 1u)) continue;
    const int W = d % 3, U = W == 0 ? 1 : 0, V = W == 2 ? 1 : 2, S = d < 3 ? -1 : 1;
    int* reach = faceReach[d].data;
    int* fill = faceFill[d].data;
    auto face = [&](int u, int v) { return (long long)job.size[U] * v + u; };
    const long long fp = face(P.v[U], P.v[V]);
    // The source cell counts for half its thickness, since the light starts at its centre. Table
    // mode stores what is absorbed, the other mode what passes.
    const float e = std::exp(0.5f * g);
    cache[fp * job.size[W] + P.v[W]] = table ? 1.0f - e : e;
    int q[3] = {P.v[0], P.v[1], P.v[2]};
    q[W] += S;
    int o[3] = {0, 0, 0};
    o[W] = S;
    const bool qin = in(W, q[W]);
    int r = 0;
    if (qin) r = (job.*selfIllumKernels[selfIllumLineEntry(d, table)])(c, csum, cache, reach, fill, q, o);
    // walkLine counted from the cell after the source; the extra one covers the source cell, where
    // the reset starts.
    fill[fp] += 1;
    // Hands the axis line's reach to the eight lines around it, so they do not stop short of where
    // the axis was still significant.
    for (int a = -1; a <= 1; a++)
      for (int b = -1; b <= 1; b++)
        if (in(U, P.v[U] + a) && in(V, P.v[V] + b)) reach[face(P.v[U] + a, P.v[V] + b)] = r;
    if (qin) {
      for (int side = 0; side < 4; side++) {
        const int axis = side < 2 ? U : V, sigma = side % 2 == 0 ? 1 : -1;
        // A start outside the box is skipped here, as its face index could belong to another line
        // or lie outside the arrays.
        if (!in(axis, P.v[axis] + sigma)) continue;
        int s[3] = {q[0], q[1], q[2]}, so[3] = {o[0], o[1], o[2]};
        s[axis] += sigma;
        so[axis] = sigma;
        (job.*selfIllumKernels[selfIllumEdgeEntry(d, side)])(c, csum, cache, reach, fill, s, so);
      }
      for (int quadrant = 0; quadrant < 4; quadrant++) {
        const int su = quadrant < 2 ? 1 : -1, sv = quadrant % 2 == 0 ? 1 : -1;
        if (!in(U, P.v[U] + su) || !in(V, P.v[V] + sv)) continue;
        int s[3] = {q[0], q[1], q[2]}, so[3] = {o[0], o[1], o[2]};
        s[U] += su, s[V] += sv;
        so[U] = su, so[V] = sv;
        (job.*selfIllumKernels[selfIllumQuadrantEntry(d, quadrant, table)])(c, csum, cache, reach, fill, s, so);
      }
    }
    // The cross through the source: the axis line and the edge lines.
    auto reset = [&](int u, int v, int start) {
      const long long f = face(u, v);
      long long ci = f * job.size[W] + start;
      for (int k = 0; k < fill[f]; k++, ci += S) cache[ci] = sentinel;
      fill[f] = 0;
      reach[f] = 0;
    };
    // An edge line j cells from the source starts j cells further along W, hence the shifted
    // start. This waits until the quadrants are done, because they read these lines. The next
    // direction reuses the cache with another layout, so what was written has to be back at the
    // sentinel by then.
    for (int j = 0; j < job.size[U]; j++) reset(j, P.v[V], P.v[W] + S * std::abs(j - P.v[U]));
    for (int j = 0; j < job.size[V]; j++) reset(P.v[U], j, P.v[W] + S * std::abs(j - P.v[V]));
  }
}

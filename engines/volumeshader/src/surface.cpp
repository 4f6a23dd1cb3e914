// Render-time looks at the grid around a point: the displacement lookup,
// the argument gradient, heat-haze bending and the isosurface search.
#include <algorithm>
#include <cmath>

#include "volumeshader/volumeshader.h"

namespace {

using KUtils::Vector;

double dotD(const Vector& a, const Vector& b) { return double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z; }

// The trilinear blend of field over the cell of p and its upper
// neighbours; an upper corner past the grid's last cell on an axis has
// weight 0 there (cellOf), and is read from the cell itself.
Vector blendField(const VolumeShader& s, const Vector* field, const Vector& p) {
  float f[3], g[3];
  int c[3], edges = 0;
  s.cellOf(p, f, g, c, edges);
  // Fields are stored with x running fastest, then y, then z. In a 4 by 3 by 2 grid the steps are
  // 1, 4 and 12, so cell (1, 2, 0) is element 9 and its corner 5, up in x and z, is element 22.
  const long long step[3] = {1, s.gridSize[0], (long long)s.gridSize[0] * s.gridSize[1]};
  Vector out(0, 0, 0);
  for (int corner = 0; corner < 8; corner++) {
    float w = 1.0f;
    long long i = 0;
    for (int a = 0; a < 3; a++) {
      const bool up = (corner >> a) & 1;
      // Leaving the loop here abandons i half built; the zero weight keeps field[i] from being
      // read with it below.
      if (up && ((edges >> a) & 1)) {
        w = 0.0f;
        break;
      }
      w *= up ? f[a] : g[a];
      i += (long long)(c[a] + (up ? 1 : 0)) * step[a];
    }
    if (w != 0.0f) out += field[i] * w;
  }
  return out;
}

Vector texture(const VolumeShader& s, int map, const Vector& uvw, const Vector& position) {
  float t[4];
  const_cast<VolumeShader&>(s).evalTexmap(t, map, KUtils::Color(uvw.x, uvw.y, uvw.z), position);
  return Vector(t[0], t[1], t[2]);
}

float argumentAt(const VolumeShader& s, const Vector& q, int i, unsigned extra, float time) {
  GridSample g;
  s.sampleArguments(q, g, (1u << i) | extra, time, -1);
  return g.values[i];
}

// Normalised through the reciprocal square root with one Newton step.
Vector newtonNormalised(const Vector& v) {
  // A zero vector makes r infinite and the result NaN, which bendHeatHaze catches with its finite
  // test.
  const float l2 = v.x * v.x + v.y * v.y + v.z * v.z;
  float r = 1.0f / std::sqrt(l2);
  // The same as r * (3 - l2 * r * r) / 2: an exact r is left alone (l2 = 4, r = 0.5 stays 0.5) and
  // a slightly wrong one is pulled closer.
  r = r * -0.5f * (l2 * r * r - 3.0f);
  return v * r;
}

}  // namespace

// Fills out with the shift for p and with what argumentGradient needs to measure how that shift
// varies nearby. Vector results store the offset itself as direction with amount 1; scalar results
// store a normal and the signed length along it. The record is reset first, so returning early for
// want of a usable normal leaves it in its default state.
void VolumeShader::displacementLookup(const Vector& p, DisplacementRecord& out) const {
  out = DisplacementRecord();
  if (displacementMode == 3) {
    const Vector v = texture(*this, 6, p, p);
    out.offset = v * -displacementMultiplier;
    // Where the texture was read: the gradient's correction compares the
    // texture near this point with the offset, and the displaced point
    // would compare two different places.
    out.position = p;
    out.direction = out.offset;
    out.amount = 1;
    return;
  }
  Vector n(0, 0, 0), at = p;
  if (displacementPositions && cellCount() > 0) {
    const Vector P = blendField(*this, displacementPositions, p);
    // Without a direction field n stays zero, and the length test further down returns with no
    // displacement.
    if (displacementDirections) n = blendField(*this, displacementDirections, p) * -1.0f;
    if (displacementMode == 2) {
      const Vector v = texture(*this, 6, P, P);
      out.offset = v * -displacementMultiplier;
      out.position = P;
      out.direction = out.offset;
      out.amount = 1;
      return;
    }
    at = P;
  } else {
    const float s0 = argumentAt(*this, p, 3, kRequestNoDisplacement, 0.0f);
    float si[3];
    for (int a = 0; a < 3; a++) {
      Vector q = p;
      q[a] += 1.0f;
      si[a] = argumentAt(*this, q, 3, kRequestNoDisplacement, 0.0f);
    }
    n = Vector(si[0] - s0, si[1] - s0, si[2] - s0);
    const float big = std::max(std::fabs(n.x), std::max(std::fabs(n.y), std::fabs(n.z)));
    const float len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    // The squares of very small components can underflow, leaving len zero or meaningless. Such an
    // n is not scaled up, and the length test below then rejects it.
    if (1e18f * len > big && len > 0.0f) n = n * (1.0f / len);
  }
  // Blended directions are not renormalised, so this also drops places where neighbouring
  // directions largely cancel, at a length below about 0.71. The negated comparison rejects NaN as
  // well.
  if (!(n.x * n.x + n.y * n.y + n.z * n.z >= 0.5f)) return;
  const Vector v = texture(*this, 6, Vector(0, 0, 0), at);
  // The three channels are averaged to one height: (0.2, 0.4, 0.6) with a multiplier of 2 gives a
  // shift of 0.8 along n.
  const float C = (v.x + v.y + v.z) / 3.0f * displacementMultiplier;
  out.offset = n * C;
  out.position = at;
  out.direction = n;
  out.amount = C;
}

// Estimates by finite differences how argument i changes around p. With displacement on, the
// differences are taken at the shifted point and then corrected for the shift itself varying with
// p. A record passed in must belong to the same p; with null the method does its own lookup. An
// index outside 0 to 3 gives a zero vector.
Vector VolumeShader::argumentGradient(const Vector& p, const DisplacementRecord* record, int i, float time) const {
  Vector g(0, 0, 0);
  if (i < 0 || i > 3) return g;
  if (i == 3 && mode(1, 1)) {
    // One shared base sample, 0.01 below p on the three axes, saves two samples over central
    // differences. The difference is taken base first, hence the negative factor: base 1.0 and
    // sample 1.04 give -0.04, times -50 is 2. This path returns before the displacement handling
    // below.
    const Vector q0 = p - Vector(0.01f, 0.01f, 0.01f);
    const float base = argumentAt(*this, q0, 3, 0, time);
    for (int a = 0; a < 3; a++) {
      Vector q = q0;
      q[a] += 0.02f;
      g[a] = base - argumentAt(*this, q, 3, 0, time);
    }
    return g * -50.0f;
  }
  const bool displaced = mode(0, 5);
  DisplacementRecord own;
  if (displaced && !record) {
    displacementLookup(p, own);
    record = &own;
  }
  const Vector q = displaced ? p + record->offset : p;
  if (samplerKind != 0 || displaced) {
    for (int a = 0; a < 3; a++) {
      Vector hi = q, lo = q;
      // The two samples lie 0.001 apart, so the factor of about 1000 turns their difference into a
      // change per unit.
      hi[a] += 0.0005f;
      lo[a] -= 0.0005f;
      g[a] = (argumentAt(*this, hi, i, kRequestNoDisplacement, time) -
              argumentAt(*this, lo, i, kRequestNoDisplacement, time)) *
             999.99994f;
    }
  } else {
    const float dx = std::min(std::fabs(q.x - (std::floor(q.x) + 0.5f)), 2.0f);
    const float dy = std::min(std::fabs(q.y - (std::floor(q.y) + 0.5f)), 2.0f);
    const float m = std::min(dx, dy);
    int axis = (dx == m || m != m) ? 0 : 1;
    if (double(m) > std::fabs(double(q.z) - 0.5 - std::floor(double(q.z)))) axis = 2;
    Vector hi = q, lo = q;
    hi[axis] += 0.1f;
    lo[axis] -= 0.1f;
    g[axis] = 0.5f * (argumentAt(*this, hi, i, kRequestNoDisplacement, time) -
                      argumentAt(*this, lo, i, kRequestNoDisplacement, time));
  }
  if (!displaced) return g;
  // How the displaced position moves with the point, per axis.
  Vector J[3];
  for (int a = 0; a < 3; a++) {
    if (displacementPositions && cellCount() > 0) {
      float f[3], h[3];
      int c[3], edges = 0;
      cellOf(p, f, h, c, edges);
      const long long step[3] = {1, gridSize[0], (long long)gridSize[0] * gridSize[1]};
      // Forward differences of the position field along axis a, blended with the same trilinear
      // weights as in blendField. A corner with no next node on that axis is left out, and the
      // remaining weights are not rescaled.
      Vector col(0, 0, 0);
      for (int corner = 0; corner < 8; corner++) {
        float w = 1.0f;
        int cc[3];
        for (int b = 0; b < 3; b++) {
          const bool up = (corner >> b) & 1;
          if (up && ((edges >> b) & 1)) w = 0.0f;
          w *= up ? f[b] : h[b];
          cc[b] = c[b] + (up && !((edges >> b) & 1) ? 1 : 0);
        }
        if (w == 0.0f || cc[a] + 1 > gridSize[a] - 1) continue;
        const long long k = cc[0] + cc[1] * step[1] + cc[2] * step[2];
        col += (displacementPositions[k + step[a]] - displacementPositions[k]) * w;
      }
      J[a] = col;
    } else {
      J[a] = Vector(0, 0, 0);
      J[a][a] = 1.0f;
    }
    // From here J holds the movement for a 0.01 step of p. The 0.01 added to delta and the one
    // divided out of s must stay equal to it.
    J[a] = J[a] * 0.01f;
  }
  Vector s(0, 0, 0);
  for (int a = 0; a < 3; a++) {
    const Vector at = record->position + J[a];
    const Vector v = texture(*this, 6, at, at);
    Vector delta;
    if (displacementMode == 2 || displacementMode == 3)
      delta = v * -displacementMultiplier - record->offset;
    else
      delta = record->direction * ((v.x + v.y + v.z) / 3.0f * displacementMultiplier - record->amount);
    // Adds the step of p itself to the change of the offset. Where the texture is constant delta
    // is just this step, and s[a] comes out as g[a].
    delta[a] += 0.01f;
    s[a] = float(dotD(delta, g) / 0.01);
  }
  const double g2 = dotD(g, g);
  if (g2 != 0.0) {
    // Takes out of s its part along g, so that the correction adds sideways change only. With g =
    // (2, 0, 0) and s = (3, 1, 0), k is 1.5, s becomes (0, 1, 0) and the result is (2, 1, 0). A
    // zero g skips this, since it would divide by zero.
    const double k = dotD(g, s) / g2;
    s = s - g * float(k);
    g = g + s;
  }
  return g;
}

// Turns d towards the part of the gradient that is perpendicular to it; d has to be of unit length
// for that split to hold. Returns whether d moved by more than 0.001. A smaller turn is still
// written to d, so false does not mean that d is unchanged.
bool VolumeShader::bendHeatHaze(const Vector& p, Vector& d, float scale, float time) const {
  const Vector g = argumentGradient(p, nullptr, 3, time);
  const double k = dotD(g, d);
  const Vector t = g - d * float(k);
  const Vector bent = newtonNormalised(d + t * (heatHazeFactor * scale));
  // A direction of zero length stays as it was rather than turning NaN.
  if (!(std::isfinite(bent.x) && std::isfinite(bent.y) && std::isfinite(bent.z))) return false;
  const Vector diff = d - bent;
  d = bent;
  return diff.x * diff.x + diff.y * diff.y + diff.z * diff.z > 1e-6f;
}

float VolumeShader::surfaceValue(const Vector& p, int kind, float time) const {
  GridSample g;
  sampleArguments(p, g, kRequestSurface, time, kind);
  return g.values[3];
}

// Mirrors n across the plane perpendicular to the ray when it faces a side that mask leaves out,
// keeping its length and sideways part. With direction (0, 0, 1) and mask 1, the normal (0.6, 0,
// -0.8) becomes (0.6, 0, 0.8). A zero direction gives p = 0, so the division is not reached.
void faceRay(const SlabRay& ray, Vector& n, int mask) {
  const double p = double(n.x) * ray.direction[0] + double(n.y) * ray.direction[1] + double(n.z) * ray.direction[2];
  if ((!(mask & 2) && p < 0) || (!(mask & 1) && p > 0)) {
    const double d2 = double(ray.direction[0]) * ray.direction[0] + double(ray.direction[1]) * ray.direction[1] +
                      double(ray.direction[2]) * ray.direction[2];
    const double k = 2.0 * p / d2;
    for (int a = 0; a < 3; a++) n[a] = float(double(n[a]) - k * ray.direction[a]);
  }
}

namespace {

// Works in double and rounds to float last, so nearby distances far along the ray stay distinct
// for as long as float allows.
Vector pointAt(const SlabRay& r, double t) {
  return Vector(float(r.origin[0] + double(r.direction[0]) * t), float(r.origin[1] + double(r.direction[1]) * t),
                float(r.origin[2] + double(r.direction[2]) * t));
}

}  // namespace

// Narrows the bracket from ray.start to ray.end, whose values are va and vb, down to the crossing
// and leaves its distance in ray.end. Guesses come from linear interpolation, with halving as the
// fallback when the field is far from linear.
void VolumeShader::refineSurface(SlabRay& ray, float va, float vb, Vector* normal, int kind, float time) const {
  const float g = surfaceLevel;
  double result = ray.end;
  // The level is not strictly between the two values, for instance because one equals it, so the
  // end with the nearer value is taken.
  if ((va < g) != (g < vb)) {
    result = std::fabs(va - g) < std::fabs(vb - g) ? ray.start : ray.end;
  } else if (va != vb) {
    double lo = ray.start, hi = ray.end;
    float h = va, l = vb;
    float t = (g - h) / (l - h);
    const float tolerance = std::fabs(vb - va) * 1e-6f;
    for (int evaluation = 1;; evaluation++) {
      const double C = lo + (hi - lo) * double(t);
      const float G = surfaceValue(pointAt(ray, C), kind, time);
      result = C;
      if (std::fabs(G - g) < tolerance) break;
      // Compares where the sample landed between the end values with where a straight line put it.
      // For ends 0 and 1 and level 0.25 the limit is 0.075: a sample of 0.30 is off by 0.05 and
      // interpolation goes on, while 0.40 is off by 0.15 and the next guess halves the bracket.
      const float deviation = std::fabs((G - h) / (l - h) - t);
      if ((G > g) == (vb > va)) {
        hi = C;
        l = G;
      } else {
        lo = C;
        h = G;
      }
      // Equal end values would make the next interpolation divide by zero.
      if (evaluation >= 20 || h == l) break;
      t = deviation < 0.3f * std::min(t, 1.0f - t) ? (g - h) / (l - h) : 0.5f;
    }
  } else {
    result = ray.start;
  }
  if (normal) {
    const Vector p = pointAt(ray, result);
    DisplacementRecord record;
    if (mode(0, 5)) displacementLookup(p, record);
    const Vector grad = argumentGradient(p, mode(0, 5) ? &record : nullptr, 3, time);
    const float l2 = grad.x * grad.x + grad.y * grad.y + grad.z * grad.z;
    if (l2 > 0.0f && std::isfinite(l2)) {
      *normal = grad * (-1.0f / std::sqrt(l2));
    } else {
      Vector d(ray.direction[0], ray.direction[1], ray.direction[2]);
      const float dl = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
      if (dl > 0.0f) d = d * (1.0f / dl);
      *normal = vb > va ? d : d * -1.0f;
    }
  }
  ray.end = result;
}

// Clips the ray to the grid box, marches it in steps and hands the first accepted crossing to
// refineSurface. Bit 2 of mask accepts crossings to above the level, bit 1 those back down. On a
// hit the distance is in ray.end; on a miss after clipping the ray keeps the clipped interval.
bool VolumeShader::intersectSurface(SlabRay& ray, Vector* normal, int mask, float step, int kind, bool stopAtCellFaces,
                                    float time, bool* startsInside) const {
  // A zero, negative or NaN step would keep the march from moving forward.
  if (!(step > 0.0f)) return false;
  const double lo[3] = {gridBoxMin.x, gridBoxMin.y, gridBoxMin.z}, hi[3] = {gridBoxMax.x, gridBoxMax.y, gridBoxMax.z};
  double start = ray.start, end = ray.end;
  int entryAxis = -1, exitAxis = -1;
  for (int a = 0; a < 3; a++) {
    const double d = ray.direction[a];
    if (d == 0.0) {
      if (ray.origin[a] < lo[a] || ray.origin[a] > hi[a]) return false;
      continue;
    }
    double t0 = (lo[a] - ray.origin[a]) / d, t1 = (hi[a] - ray.origin[a]) / d;
    if (t0 > t1) std::swap(t0, t1);
    // The axes stay at -1 when the ray's own limits are tighter than the box, so a ray that starts
    // or ends inside the box gets no hit on a box face there.
    if (t0 > start) start = t0, entryAxis = a;
    if (t1 < end) end = t1, exitAxis = a;
    if (!(start < end)) return false;
  }
  ray.start = start;
  ray.end = end;
  const float level = surfaceLevel;
  float previous = surfaceValue(pointAt(ray, start), -1, time);
  bool inside = previous > level;
  if (startsInside) *startsInside = inside;
  // The ray comes through a box face straight into values above the level, so the face itself is
  // the surface and its outward normal is used.
  if (entryAxis >= 0 && inside && (mask & 2)) {
    if (normal) {
      *normal = Vector(0, 0, 0);
      (*normal)[entryAxis] = ray.direction[entryAxis] > 0.0f ? -1.0f : 1.0f;
    }
    ray.end = ray.start;
    return true;
  }
  double a = start, b = start + double(step);
  bool first = true;
  for (;;) {
    double f = 1e30;
    if (stopAtCellFaces) {
      for (int k = 0; k < 3; k++) {
        const double d = ray.direction[k];
        if (d == 0.0) continue;
        const double x = ray.origin[k] + d * a;
        double plane = d > 0 ? std::ceil(x) : std::floor(x);
        double distance = (plane - ray.origin[k]) / d;
        // A sample on a face stops at the next one.
        if (!(distance > a)) distance = (plane + (d > 0 ? 1.0 : -1.0) - ray.origin[k]) / d;
        if (distance > a && distance < f) f = distance;
      }
    }
    // Face stops are slipped in between the regular ones, and b moves on only when it was used
    // itself. From 0 with step 1 and faces at 0.4 and 1.4 the stops are 0.4, 1, 1.4 and 2.
    const bool faceFirst = f < b;
    const double s = faceFirst ? f : b;
    if (!(s <= end)) break;
    const float v = surfaceValue(pointAt(ray, s), kind, time);
    const bool now = v > level;
    if (now != inside) {
      if (mask & (now ? 2 : 1)) {
        ray.start = a;
        ray.end = s;
        refineSurface(ray, previous, v, normal, kind, time);
        if (normal) faceRay(ray, *normal, mask);
        return true;
      }
      // The start was sampled with kind -1 and the stops with kind. If they disagree at the first
      // stop and mask refuses the crossing, the stop's answer replaces the start's.
      if (first && startsInside) *startsInside = now;
    }
    first = false;
    inside = now;
    previous = v;
    a = s;
    if (!faceFirst) b += double(step);
  }
  const float vEnd = surfaceValue(pointAt(ray, end), kind, time);
  const bool atEnd = vEnd > level;
  if (atEnd != inside && (mask & (atEnd ? 2 : 1))) {
    // The last stop: its value is the one that brackets the crossing.
    ray.start = a;
    ray.end = end;
    refineSurface(ray, previous, vEnd, normal, kind, time);
    if (normal) faceRay(ray, *normal, mask);
    return true;
  }
  // Still above the level where the ray leaves the box: the exit face closes the surface, with its
  // normal pointing out of the box.
  if (exitAxis >= 0 && atEnd && (mask & 1)) {
    if (normal) {
      *normal = Vector(0, 0, 0);
      (*normal)[exitAxis] = ray.direction[exitAxis] > 0.0f ? 1.0f : -1.0f;
    }
    ray.end = end;
    return true;
  }
  return false;
}

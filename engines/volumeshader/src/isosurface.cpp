// The grid as a solid: where a ray crosses the surface of constant surface
// argument at the surface level, found by fixed steps through the box and a
// safeguarded false-position search inside the bracketing step.
#include <algorithm>
#include <cmath>

#include "volumeshader/volumeshader.h"

namespace {

// The sum is done in doubles and rounded to float once per axis, so nearby values of t far along
// the ray stay apart as long as the float position can tell them apart.
KUtils::Vector pointAt(const SlabRay& r, double t) {
  return KUtils::Vector(float(r.origin[0] + double(r.direction[0]) * t),
                        float(r.origin[1] + double(r.direction[1]) * t),
                        float(r.origin[2] + double(r.direction[2]) * t));
}

}  // namespace

// A negative kind makes sampleArguments take the shader's own samplerKind. The value includes
// displacement, motion blur and the argument remap, so the searches below see the same field as
// the march.
float VolumeShader::surfaceValue(const KUtils::Vector& p, int kind, float time) const {
  GridSample s;
  return sampleArguments(p, s, kRequestSurface, time, kind).arg(3);
}

KUtils::Vector VolumeShader::surfaceGradient(const KUtils::Vector& p, int kind, float time) const {
  // Central differences over half a cell.
  const float h = 0.5f;
  // Costs six samples. With h at 0.5 the divisor is 1, so each component is the plain difference
  // of two values one cell apart; the vector points towards rising values.
  KUtils::Vector g;
  for (int a = 0; a < 3; a++) {
    KUtils::Vector lo = p, hi = p;
    lo[a] -= h;
    hi[a] += h;
    g[a] = (surfaceValue(hi, kind, time) - surfaceValue(lo, kind, time)) / (2.0f * h);
  }
  return g;
}

// Mask bit 2 accepts entries into the solid and bit 1 accepts exits. When just one kind is
// accepted, a normal on the wrong side is mirrored along the ray and its sideways part is kept.
// With mask 1, direction (0,0,2) and n (0.6,0,-0.8): p = -1.6, dd = 4, f = -0.8, and n.z becomes
// 0.8.
void VolumeShader::faceRay(const SlabRay& ray, KUtils::Vector& n, int mask) {
  const double p = double(n.x) * ray.direction[0] + double(n.y) * ray.direction[1] + double(n.z) * ray.direction[2];
  if ((!(mask & 2) && p < 0.0) || (!(mask & 1) && p > 0.0)) {
    const double dd = double(ray.direction[0]) * ray.direction[0] + double(ray.direction[1]) * ray.direction[1] +
                      double(ray.direction[2]) * ray.direction[2];
    if (!(dd > 0.0)) return;
    const double f = 2.0 * p / dd;
    for (int a = 0; a < 3; a++) n[a] = float(double(n[a]) - f * ray.direction[a]);
  }
}

// Expects va and vb to be the values at ray.start and ray.end. The crossing found is returned in
// ray.end, while ray.start stays as it was.
void VolumeShader::refineSurface(SlabRay& ray, float va, float vb, KUtils::Vector* normal, int kind, float time) const {
  const float g = surfaceLevel;
  double e = ray.start, f = ray.end;
  double result;
  // True when the level does not lie strictly between the two values, so there is nothing to
  // search: the end whose value is nearer to the level is taken.
  if ((va < g) != (g < vb)) {
    result = std::fabs(va - g) < std::fabs(vb - g) ? e : f;
  } else if (va == vb) {
    result = f;
  } else {
    // h belongs to lowT and l to highT throughout. frac is where a straight line between them
    // meets the level: values 0.2 and 0.6 with level 0.5 give 0.75.
    double lowT = e, highT = f;
    float h = va, l = vb;
    double frac = double(g - h) / double(l - h);
    result = e + (f - e) * frac;
    const bool rising = vb > va;
    for (int evals = 1;; evals++) {
      const double C = lowT + (highT - lowT) * frac;
      result = C;
      const float G = surfaceValue(pointAt(ray, C), kind, time);
      if (std::fabs(G - g) < std::fabs(vb - va) * 1e-6f) break;
      // Measures how far the sample lies off that straight line. If the field were linear here,
      // the sample's own fraction would equal frac and dev would be 0.
      const double dev = std::fabs(double(G - h) / double(l - h) - frac);
      if ((G > g) == rising) {
        highT = C;
        l = G;
      } else {
        lowT = C;
        h = G;
      }
      // Equal end values would make the next fraction divide by zero, and the count bounds the
      // cost on a field that will not converge.
      if (evals >= 20 || h == l) break;
      // Interpolation goes on only while the line predicted well; otherwise the bracket is halved.
      // With frac 0.75 the limit is 0.075, so a sample of 0.4 between 0.2 and 0.6 (fraction 0.5,
      // dev 0.25) leads to a halving.
      frac = dev < 0.3 * std::min(frac, 1.0 - frac) ? double(g - h) / double(l - h) : 0.5;
    }
  }
  if (normal) {
    const KUtils::Vector grad = surfaceGradient(pointAt(ray, result), kind, time);
    const double len = std::sqrt(double(grad.x) * grad.x + double(grad.y) * grad.y + double(grad.z) * grad.z);
    if (len > 0.0 && std::isfinite(len)) {
      *normal = KUtils::Vector(float(-grad.x / len), float(-grad.y / len), float(-grad.z / len));
    } else {
      const float s = vb > va ? 1.0f : -1.0f;
      *normal = KUtils::Vector(s * ray.direction[0], s * ray.direction[1], s * ray.direction[2]);
    }
  }
  ray.end = result;
}

// On a hit the distance is in ray.end. Even on a miss the ray may have been clipped to the box, so
// a caller needing its old range must keep a copy.
bool VolumeShader::intersectSurface(SlabRay& ray, KUtils::Vector* normal, int mask, float step, int kind,
                                    bool stopAtCellFaces, float time, int* startsInside) const {
  if (!(step > 0.0f)) return false;
  const float lo[3] = {gridBoxMin.x, gridBoxMin.y, gridBoxMin.z}, hi[3] = {gridBoxMax.x, gridBoxMax.y, gridBoxMax.z};
  double start = ray.start, end = ray.end;
  int entryAxis = -1, exitAxis = -1;
  for (int a = 0; a < 3; a++) {
    const double nearFace = ray.signs[a] ? hi[a] : lo[a];
    const double farFace = ray.signs[a] ? lo[a] : hi[a];
    const double n = (nearFace - ray.origin[a]) * double(ray.reciprocal[a]);
    const double x = (farFace - ray.origin[a]) * double(ray.reciprocal[a]);
    if (n > start) {
      start = n;
      entryAxis = a;
    }
    if (x < end) {
      end = x;
      exitAxis = a;
    }
    if (!(start < end)) return false;
  }
  ray.start = start;
  ray.end = end;
  float prev = surfaceValue(pointAt(ray, start), -1, time);
  bool inside = prev > surfaceLevel;
  if (startsInside) *startsInside = inside ? 1 : 0;
  // The ray enters the box already inside the solid, so the box face itself is the surface and its
  // outward axis is the normal. entryAxis stays -1 if no face moved the start, and then no such
  // cap is reported.
  if (entryAxis >= 0 && inside && (mask & 2)) {
    if (normal) {
      *normal = KUtils::Vector(0, 0, 0);
      (*normal)[entryAxis] = ray.direction[entryAxis] > 0.0f ? -1.0f : 1.0f;
    }
    ray.end = ray.start;
    return true;
  }
  // A step too small for the stretch would sample without end: no more
  // than 2^24 stops.
  if ((end - start) / double(step) > 16777216.0) step = float((end - start) / 16777216.0);
  if (!(step > 0.0f)) return false;
  // a is the last stop sampled and b the next regular one. prev and inside describe the field at
  // a, so all of them must move together.
  double a = start, b = start + double(step);
  const double n = std::floor((end - start) / double(step));
  bool firstStop = true;
  for (;;) {
    double f = 1e30;
    if (stopAtCellFaces) {
      const KUtils::Vector last = pointAt(ray, a);
      for (int ax = 0; ax < 3; ax++) {
        const float d = ray.direction[ax];
        if (d == 0.0f) continue;
        // From 3.2 going up the next face is 4. From exactly 3.0 ceil gives 3, which is not beyond
        // a, so the plane is moved on to 4 below.
        double plane = d > 0.0f ? std::ceil(double(last[ax])) : std::floor(double(last[ax]));
        double t = (plane - ray.origin[ax]) * double(ray.reciprocal[ax]);
        if (!(t > a)) {
          plane += d > 0.0f ? 1.0 : -1.0;
          t = (plane - ray.origin[ax]) * double(ray.reciprocal[ax]);
        }
        if (t > a && t < f) f = t;
      }
    }
    const bool faceFirst = f < b;
    const double s = std::min(f, b);
    if (!(s <= end)) break;
    const float v = surfaceValue(pointAt(ray, s), kind, time);
    const bool now = v > surfaceLevel;
    if (now != inside) {
      if ((now && (mask & 2)) || (!now && (mask & 1))) {
        ray.start = a;
        ray.end = s;
        refineSurface(ray, prev, v, normal, kind, time);
        if (normal) faceRay(ray, *normal, mask);
        return true;
      }
      // A crossing the mask refuses within the first step still corrects the reported start state,
      // so a start lying just off the surface reads as the side the ray really travels in.
      if (firstStop && startsInside) *startsInside = now ? 1 : 0;
    }
    firstStop = false;
    inside = now;
    prev = v;
    a = s;
    // After a stop at a cell face the regular stop is still to come, so b must stay; moving it
    // would skip a sample.
    if (!faceFirst) b += double(step);
  }
  // The stops seldom land on the end, so the remaining stretch is checked separately.
  const float vEnd = surfaceValue(pointAt(ray, end), kind, time);
  const bool endInside = vEnd > surfaceLevel;
  if (endInside != inside && ((endInside && (mask & 2)) || (!endInside && (mask & 1)))) {
    ray.start = std::max(a, start + n * double(step));
    ray.end = end;
    refineSurface(ray, prev, vEnd, normal, kind, time);
    if (normal) faceRay(ray, *normal, mask);
    return true;
  }
  // Still inside at the box's far face: that face closes the solid. If the ray's own end came
  // first, exitAxis is -1 and the solid simply continues, which is no hit.
  if (exitAxis >= 0 && endInside && (mask & 1)) {
    if (normal) {
      *normal = KUtils::Vector(0, 0, 0);
      (*normal)[exitAxis] = ray.direction[exitAxis] > 0.0f ? 1.0f : -1.0f;
    }
    ray.end = end;
    return true;
  }
  return false;
}
